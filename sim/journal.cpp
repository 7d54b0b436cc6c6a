// Journal memory of the simulated instrument and the UDP side that hands it out.
#include "sim/journal.h"
#include "sim/journal_registers.h"

#include "device/crc16.h"
#include "device/regmap.h"
#include "sim/qmt880.h"

#include <arpa/inet.h>
#include <cmath>
#include <ctime>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using namespace journal_registers;
constexpr size_t kKilobyte = 1024;

// Appends the word high byte first, as log records store their words.
void put_be(std::vector<uint8_t>& out, uint16_t w)
{
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w & 0xFF));
}

// Writes the word low byte first in place, for waveform records and datagrams; the caller must
// leave two bytes of room at `p`.
void put_le(uint8_t* p, uint16_t w)
{
    p[0] = static_cast<uint8_t>(w & 0xFF);
    p[1] = static_cast<uint8_t>(w >> 8);
}

// Per map word: how to make it (the register's element it belongs to).
struct WordPlan {
    unsigned words = 0;   // words of the element; 0 = no register here
    unsigned part = 0;    // which of them, most significant first
    bool is_signed = false;
    uint16_t element = 0; // address of the element's first word
};

// Makes the word of a record from the record number and the element address, so equal inputs
// always give equal data. For a signed two-word element holding -3, part 0 shifts by 16 and gives
// 0xFFFF, part 1 gives 0xFFFD, and the two words read together give -3 again.
uint16_t plan_word(const WordPlan& p, uint64_t record)
{
    if (p.words == 0)
        return 0;
    // Small values that every type holds; signed registers go negative now and then.
    int64_t v = static_cast<int64_t>((record * 7919 + p.element * 104729) % 50000);
    if (p.is_signed)
        v -= 25000;
    const uint64_t raw = static_cast<uint64_t>(v);
    return static_cast<uint16_t>(raw >> (16 * (p.words - 1 - p.part)));
}

} // namespace

// The record is 9 header words (marker, four identifier words, source, year, packed
// month/day/hour, packed minute/second), then the data words, then the CRC. That makes 10 words
// beyond the data, which is why the reserve here and the slot length in build_journal_memory are
// both 2 * (size + 10).
std::vector<uint8_t> encode_log_record(const LogRecordFields& r)
{
    std::vector<uint8_t> out;
    out.reserve(2 * (r.data.size() + 10));
    put_be(out, 0x5A5A);
    for (int i = 3; i >= 0; --i)
        put_be(out, static_cast<uint16_t>(r.id >> (16 * i)));
    put_be(out, r.source);
    put_be(out, static_cast<uint16_t>(r.year));
    // Month takes bits 10 to 13, day bits 5 to 9 and hour bits 0 to 4. For example, month 1, day 2
    // and hour 3 pack to 1024 + 64 + 3 = 1091.
    put_be(out, static_cast<uint16_t>((r.month & 0xF) << 10 | (r.day & 0x1F) << 5 | (r.hour & 0x1F)));
    put_be(out, static_cast<uint16_t>((r.minute & 0x3F) << 8 | (r.second & 0x3F)));
    for (uint16_t w : r.data)
        put_be(out, w);
    // The CRC covers every byte appended so far and is itself appended high byte first.
    put_be(out, Crc16Ccitt(out.size(), out.data(), 0));
    return out;
}

std::vector<uint8_t> encode_wave_record(const WaveRecordFields& r)
{
    std::vector<uint8_t> out(kWaveBytes, 0);
    // Counts the record in 128-byte pieces. Piece 0 runs straight on past its own 128 bytes, so
    // the samples at word 6 and up fill pieces 1 to 190 too; word(191, 63) is byte 191 * 128 + 126
    // = 24574.
    auto word = [&](unsigned piece, unsigned i) { return out.data() + piece * 128 + 2 * i; };
    put_le(word(0, 0), 0x5A5A);
    for (unsigned i = 0; i < 4; ++i)
        put_le(word(0, 1 + i), static_cast<uint16_t>(r.id >> (16 * (3 - i))));
    put_le(word(0, 5), r.event);
    // Samples past 12270 are dropped; with fewer, the rest of their words stay 0.
    for (size_t k = 0; k < r.samples.size() && k < 12270; ++k)
        put_le(word(0, 6 + static_cast<unsigned>(k)), static_cast<uint16_t>(r.samples[k]));
    put_le(word(191, 56), r.selector);
    put_le(word(191, 57), static_cast<uint16_t>(r.year));
    put_le(word(191, 58), static_cast<uint16_t>((r.month & 0xF) << 10 | (r.day & 0x1F) << 5 | (r.hour & 0x1F)));
    put_le(word(191, 59), static_cast<uint16_t>((r.minute & 0x3F) << 8 | (r.second & 0x3F)));
    for (unsigned i = 0; i < 3; ++i)
        put_le(word(191, 60 + i), r.freq_mhz[i]);
    put_le(word(191, 63), Crc16Ccitt(kWaveBytes - 2, out.data(), 0));
    return out;
}

// Lays out logs 0 to 7 in order, one slot of 2 * (size + 10) bytes per record, then the waveform
// records. Logs with no size or no records take no bytes.
std::vector<uint8_t> build_journal_memory(const Instrument& instrument, uint32_t fw_key,
                                          const JournalFill& fill)
{
    std::vector<uint8_t> memory;
    // A fixed start, read as UTC through timegm and gmtime_r, so the timestamps do not depend on
    // the host's time zone.
    const std::tm start_tm = {9, 7, 14, 5, 2, 124, 0, 0, 0, 0, nullptr};
    std::tm base = start_tm;
    const time_t start = timegm(&base);
    for (unsigned b = 0; b < 8; ++b) {
        // The record count spans two registers, high word first.
        const uint32_t records = uint32_t(instrument.get(kLogTable + kLogTableStep * b)) << 16 |
                                 instrument.get(kLogTable + kLogTableStep * b + 1);
        const unsigned size = instrument.get(kLogSize + kLogTableStep * b);
        if (size == 0 || records == 0)
            continue;
        std::vector<uint16_t> map = instrument.get_block(kMap1 + kMap1Step * b, 54);
        // Newer firmware has 54 + 100 + 92 = 246 map words, matching the split made by
        // set_journal_log; older firmware has only the first 54.
        if (fw_key >= FW_2_0_0) {
            const auto m2 = instrument.get_block(kMap2 + kMap23Step * b, 100);
            const auto m3 = instrument.get_block(kMap3 + kMap23Step * b, 92);
            map.insert(map.end(), m2.begin(), m2.end());
            map.insert(map.end(), m3.begin(), m3.end());
        }
        // Pads the map to at least `size` so that map[i] below never reads past its end. Padded
        // words are address 0.
        map.resize(std::max<size_t>(map.size(), size), 0);
        std::vector<WordPlan> plan(size);
        for (unsigned i = 0; i < size; ++i) {
            const RegDesc* d = reg_find(fw_key, map[i]);
            if (!d || d->words() == 0)
                continue;
            const unsigned w = d->words();
            plan[i].words = w;
            // The offset inside one element of a multi-element register. For example, a register
            // of two-word elements at 12000 asked for 12003 gives part 1 and element 12002.
            plan[i].part = (map[i] - d->address) % w;
            plan[i].is_signed = (d->type & REG_SIGNED) != 0;
            plan[i].element = static_cast<uint16_t>(map[i] - plan[i].part);
        }
        // For example, 28800 records at filled 0.5 give 14400 written records; the remaining slots
        // stay, erased to 0xFF, so every later log keeps its offset.
        const uint64_t filled = static_cast<uint64_t>(std::floor(records * fill.filled));
        const size_t length = 2 * (size_t(size) + 10);
        LogRecordFields r;
        r.source = static_cast<uint16_t>(b + 1);
        r.data.resize(size);
        for (uint64_t j = 0; j < records; ++j) {
            if (j >= filled) {
                memory.insert(memory.end(), length, 0xFF);
                continue;
            }
            r.id = fill.first_id + j;
            // Record j is stamped step_seconds * j after the start.
            const time_t t = start + static_cast<time_t>(j * fill.step_seconds);
            std::tm tm{};
            gmtime_r(&t, &tm);
            r.year = tm.tm_year + 1900;
            r.month = tm.tm_mon + 1;
            r.day = tm.tm_mday;
            r.hour = tm.tm_hour;
            r.minute = tm.tm_min;
            r.second = tm.tm_sec;
            for (unsigned i = 0; i < size; ++i)
                r.data[i] = plan_word(plan[i], j);
            std::vector<uint8_t> bytes = encode_log_record(r);
            // Counts from 1, so every 3 damages records j = 2, 5, 8 and so on. Flipping the low
            // CRC byte breaks only the check and leaves the data intact.
            if (fill.bad_crc_every > 0 && (j + 1) % fill.bad_crc_every == 0)
                bytes.back() ^= 0x5A;
            memory.insert(memory.end(), bytes.begin(), bytes.end());
        }
    }
    const unsigned waves = instrument.get(kWaveCount);
    // A negative `fill.waves` writes every waveform; otherwise at most that many are written. The
    // rest are erased slots of kWaveBytes each.
    const unsigned written = fill.waves < 0 ? waves : std::min<unsigned>(waves, fill.waves);
    WaveRecordFields w;
    w.samples.resize(12270);
    for (unsigned n = 0; n < waves; ++n) {
        if (n >= written) {
            memory.insert(memory.end(), kWaveBytes, 0xFF);
            continue;
        }
        w.id = fill.first_id + n;
        w.event = static_cast<uint16_t>(n + 1);
        for (unsigned k = 0; k < 12270; ++k) {
            // Even indexes are the voltages and odd ones the currents, each record 100 larger than
            // the one before. k / 6 is the time step shared by the six interleaved channels, and k
            // % 6 shifts each channel's phase by that many radians.
            const double amp = (k % 2 == 0 ? 9000.0 : 3000.0) + 100.0 * n;
            w.samples[k] = static_cast<int16_t>(amp * std::sin(2 * M_PI * (k / 6) / 409.0 + k % 6));
        }
        const std::vector<uint8_t> bytes = encode_wave_record(w);
        memory.insert(memory.end(), bytes.begin(), bytes.end());
    }
    return memory;
}

// Pads the map with address 0 up to 246 words and splits it 54 / 100 / 92 over the three map
// blocks, the same split build_journal_memory reads back.
void set_journal_log(Instrument& instrument, unsigned log, uint32_t records, uint16_t size,
                     const std::vector<uint16_t>& map)
{
    instrument.set_u32(static_cast<uint16_t>(kLogTable + kLogTableStep * log), records);
    instrument.set(static_cast<uint16_t>(kLogSize + kLogTableStep * log), size);
    std::vector<uint16_t> m = map;
    m.resize(246, 0);
    instrument.set_block(static_cast<uint16_t>(kMap1 + kMap1Step * log),
                         std::vector<uint16_t>(m.begin(), m.begin() + 54));
    instrument.set_block(static_cast<uint16_t>(kMap2 + kMap23Step * log),
                         std::vector<uint16_t>(m.begin() + 54, m.begin() + 154));
    instrument.set_block(static_cast<uint16_t>(kMap3 + kMap23Step * log),
                         std::vector<uint16_t>(m.begin() + 154, m.end()));
}

namespace {

// Returns `map` extended by `words` consecutive addresses from `first`, so nested calls chain
// ranges. For example, run(run({}, 7054, 26), 7450, 28) gives 7054 to 7079, then 7450 to 7477: 54
// words.
std::vector<uint16_t> run(std::vector<uint16_t> map, uint16_t first, unsigned words)
{
    for (unsigned i = 0; i < words; ++i)
        map.push_back(static_cast<uint16_t>(first + i));
    return map;
}

} // namespace

void set_survey_plan_13109(Instrument& instrument, unsigned days)
{
    const uint32_t n = days;
    // 28800 records per day is one every 3 seconds (86400 / 3). Log 5 holds 4320 per day (every 20
    // seconds) and log 6 holds 1440 per day (every minute).
    set_journal_log(instrument, 0, 28800 * n, 54, run({}, 7000, 54));
    set_journal_log(instrument, 1, 28800 * n, 54, run(run({}, 7054, 26), 7450, 28));
    set_journal_log(instrument, 2, 28800 * n, 54, run(run({}, 7478, 52), 7900, 2));
    set_journal_log(instrument, 3, 28800 * n, 54, run({}, 7902, 54));
    set_journal_log(instrument, 4, 28800 * n, 54, run(run({}, 7956, 24), 6018, 10));
    set_journal_log(instrument, 5, 4320 * n, 54, run({}, 16002, 2));
    set_journal_log(instrument, 6, 1440 * n, 54, run({}, 8000, 8));
    // Zero records, so build_journal_memory lays out no bytes for log 7.
    set_journal_log(instrument, 7, 0, 54, {});
    instrument.set(kWaveCount, 0);
}

void set_survey_plan_2010(Instrument& instrument, unsigned days)
{
    const uint32_t n = days;
    // 3 × 80 + 3 + 2 + 1 = 246 addresses, the whole map. Log 1's map below is 3 × 80 + 6 = 246 as
    // well.
    std::vector<uint16_t> m0 = run(run(run({}, 12000, 80), 12450, 80), 12900, 80);
    m0 = run(run(m0, 16004, 3), 11024, 2);
    m0.push_back(16155);
    const std::vector<uint16_t> m1 =
        run(run(run(run({}, 12150, 80), 12600, 80), 13050, 80), 11018, 6);
    std::vector<uint16_t> m2 = run(run(run({}, 11028, 6), 11034, 6), 11026, 2);
    m2.push_back(16013);
    m2.push_back(16014);
    std::vector<uint16_t> m3 = run({}, 16002, 2);
    m3.push_back(16152);
    // 144 records per day is one every 10 minutes and 8640 per day one every 10 seconds, each with
    // a few spare records on top. Log 2's map has 16 addresses against a size of 22, so its last
    // six words map to address 0.
    set_journal_log(instrument, 0, 144 * n + 1, 246, m0);
    set_journal_log(instrument, 1, 144 * n + 1, 246, m1);
    set_journal_log(instrument, 2, 144 * n + 8, 22, m2);
    set_journal_log(instrument, 3, 8640 * n + 16, 6, m3);
    for (unsigned b = 4; b < 7; ++b)
        set_journal_log(instrument, b, 0, 0, {});
    set_journal_log(instrument, 7, 2560, 6, run({}, 16240, 6));
    instrument.set(kWaveCount, 0);
}

JournalMemory::JournalMemory(std::vector<uint8_t> bytes)
    : m_bytes(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)))
{
}

// Hands out the pointer rather than the bytes. A reader keeps the vector it got alive and
// unchanged even after replace() swaps in another.
JournalMemory::Bytes JournalMemory::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

void JournalMemory::replace(std::vector<uint8_t> bytes)
{
    // Built before the lock is taken, so the lock covers only the pointer swap.
    auto fresh = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes = std::move(fresh);
}

void JournalMemory::erase() { replace(std::vector<uint8_t>(bytes()->size(), 0xFF)); }

struct UdpJournalServer::Impl {
    std::shared_ptr<JournalMemory> memory; // replaced while the server runs
    std::string ip;
    uint32_t fw = 0;
    uint16_t port = 4000;
    std::string announce_ip;
    uint16_t announce_port = 30000;
    int announce_ms = 50;
    bool announce_damaged = false;
    UdpFaults faults;
    std::string foreign_ip;
    int fd = -1, foreign_fd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> requests{0}, announcements{0};
    // settle(): the latest call's number, and the latest the server has caught up with.
    std::atomic<uint64_t> settle_wanted{0}, settled{0};
    // Counts answer() calls while silent_after is set, including calls that are no longer
    // answered.
    long answered = 0;
    bool announcing = true; // until the first request after a start

    std::mt19937 rng;
    // At most one answer held back for the reorder fault, together with its destination.
    std::vector<uint8_t> held;
    sockaddr_in held_to{};

    bool chance(double p)
    {
        // A probability of 0 draws no number, so switching a fault off does not shift the random
        // sequence of the others for a given seed.
        return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p;
    }

    void send_to(int s, const std::vector<uint8_t>& d, const sockaddr_in& to)
    {
        ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The datagram is 0x03, the block number low byte first, 1024 bytes of memory, then a CRC over
    // the first 1029 bytes. Blocks count 512-byte steps, so block 4 carries bytes 2048 to 3071 and
    // overlaps block 5 by half. Bytes past the end of memory are sent as 0.
    std::vector<uint8_t> data_datagram(uint32_t block) const
    {
        std::vector<uint8_t> d(1031, 0);
        d[0] = 0x03;
        for (int i = 0; i < 4; ++i)
            d[1 + i] = static_cast<uint8_t>(block >> (8 * i));
        const uint64_t at = uint64_t(block) * 512;
        const JournalMemory::Bytes bytes = memory->bytes();
        for (size_t i = 0; i < kKilobyte && at + i < bytes->size(); ++i)
            d[5 + i] = (*bytes)[at + i];
        put_le(d.data() + 1029, Crc16Ccitt(1029, d.data(), 0));
        return d;
    }

    void answer(uint32_t block, const sockaddr_in& to)
    {
        // Once `answered` reaches silent_after, every later request goes unanswered.
        if (faults.silent_after >= 0 && answered++ >= faults.silent_after)
            return;
        std::vector<uint8_t> d = data_datagram(block);
        if (chance(faults.bad_crc)) {
            std::vector<uint8_t> bad = d;
            // Byte 100 lies in the data and the CRC is left as it was, so this copy fails the
            // check.
            bad[100] ^= 0xFF;
            send_to(fd, bad, to);
        }
        if (foreign_fd >= 0 && chance(faults.wrong_sender)) {
            std::vector<uint8_t> other = d;
            for (size_t i = 5; i < 1029; ++i)
                other[i] ^= 0x33;
            // The CRC is recomputed, so this copy passes the check and only the sending address
            // tells it apart.
            put_le(other.data() + 1029, Crc16Ccitt(1029, other.data(), 0));
            send_to(foreign_fd, other, to);
        }
        if (chance(faults.odd_block))
            send_to(fd, data_datagram(block + 1), to);
        if (chance(faults.lose))
            return;
        if (chance(faults.truncate))
            d.pop_back();
        // Holds an answer only when none is held already; the held one goes out after the next
        // answer sent, or on the next idle poll.
        if (chance(faults.reorder) && held.empty()) {
            held = d;
            held_to = to;
            return;
        }
        send_to(fd, d, to);
        if (chance(faults.duplicate))
            send_to(fd, d, to);
        flush_held();
    }

    void flush_held()
    {
        if (!held.empty())
            send_to(fd, held, held_to);
        held.clear();
    }

    void announce()
    {
        std::vector<uint8_t> a = {0x01, 'Q', 'M', 'T'};
        const uint16_t crc = Crc16Ccitt(a.size(), a.data(), 0);
        a.push_back(static_cast<uint8_t>(crc & 0xFF));
        // The damaged flag inverts the high CRC byte, so the announcement fails its check.
        a.push_back(static_cast<uint8_t>((crc >> 8) ^ (announce_damaged ? 0xFF : 0)));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(announce_port);
        ::inet_pton(AF_INET, announce_ip.c_str(), &to.sin_addr);
        send_to(fd, a, to);
        ++announcements;
    }

    void run()
    {
        const bool old = fw < FW_2_0_0;
        auto next_announce = std::chrono::steady_clock::now();
        uint8_t buf[64];
        while (!stopping) {
            // Nothing waits on the socket and what came before has been counted.
            const uint64_t wanted = settle_wanted;
            int pending = 0;
            if (settled < wanted && ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0)
                settled = wanted;
            if (old && announcing && std::chrono::steady_clock::now() >= next_announce) {
                announce();
                // Steps from the planned time rather than from now, so the announcements keep
                // their cadence.
                next_announce += std::chrono::milliseconds(announce_ms);
            }
            pollfd p{fd, POLLIN, 0};
            // A short wait while announcing keeps the announcements on time. On a timeout the held
            // answer is released, so it is not stranded when no further request comes.
            if (::poll(&p, 1, old && announcing ? 5 : 20) <= 0) {
                flush_held();
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            // A request is exactly 7 bytes: 0x02, the block number low byte first, and a CRC over
            // the first 5 bytes, also low byte first. Longer datagrams are cut to the 64-byte
            // buffer and fail the length test.
            if (n != 7 || buf[0] != 0x02 ||
                Crc16Ccitt(5, buf, 0) != static_cast<uint16_t>(buf[5] | buf[6] << 8))
                continue;
            ++requests;
            // The first valid request ends the announcements until the next start().
            announcing = false;
            answer(uint32_t(buf[1]) | uint32_t(buf[2]) << 8 | uint32_t(buf[3]) << 16 |
                       uint32_t(buf[4]) << 24,
                   from);
        }
    }
};

UdpJournalServer::UdpJournalServer(std::vector<uint8_t> memory, std::string ip, uint32_t fw_key)
    : UdpJournalServer(std::make_shared<JournalMemory>(std::move(memory)), std::move(ip), fw_key)
{
}

UdpJournalServer::UdpJournalServer(std::shared_ptr<JournalMemory> memory, std::string ip,
                                   uint32_t fw_key)
    : m_impl(new Impl)
{
    m_impl->memory = std::move(memory);
    m_impl->ip = std::move(ip);
    m_impl->fw = fw_key;
}

UdpJournalServer::~UdpJournalServer() { stop(); }

void UdpJournalServer::set_port(uint16_t port) { m_impl->port = port; }

void UdpJournalServer::set_announce(std::string to_ip, uint16_t to_port, int every_ms, bool damaged)
{
    m_impl->announce_ip = std::move(to_ip);
    m_impl->announce_port = to_port;
    m_impl->announce_ms = every_ms;
    m_impl->announce_damaged = damaged;
}

void UdpJournalServer::set_faults(const UdpFaults& faults, std::string foreign_ip)
{
    m_impl->faults = faults;
    m_impl->foreign_ip = std::move(foreign_ip);
}

namespace {

// Port 0 lets the system choose the port. On any failure the socket is closed, -1 is returned and
// `error`, when given, names the address.
int udp_socket(const std::string& ip, uint16_t port, std::string* error)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (error)
            *error = "cannot bind UDP " + ip + ":" + std::to_string(port);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Room for the answers of a whole pass when the workstation reads slowly.
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return fd;
}

} // namespace

bool UdpJournalServer::start(std::string* error)
{
    Impl& m = *m_impl;
    // Seeded at every start, so the same faults and seed repeat the same sequence. set_faults()
    // must therefore come before start().
    m.rng.seed(m.faults.seed);
    // Older firmware answers from a port of its own, the one its announcements come from; newer
    // firmware uses the configured port.
    m.fd = udp_socket(m.ip, m.fw < FW_2_0_0 ? 0 : m.port, error);
    if (m.fd < 0)
        return false;
    if (!m.foreign_ip.empty()) {
        m.foreign_fd = udp_socket(m.foreign_ip, 0, error);
        if (m.foreign_fd < 0)
            return false;
    }
    m.stopping = false;
    m.announcing = true;
    m.answered = 0;
    // The thread works on `m` by reference. The Impl lives as long as the server, whose destructor
    // stops and joins the thread.
    m.thread = std::thread([&m] { m.run(); });
    return true;
}

void UdpJournalServer::stop()
{
    Impl& m = *m_impl;
    // The thread is joined before the sockets close, so it never polls or sends on a closed
    // descriptor.
    m.stopping = true;
    if (m.thread.joinable())
        m.thread.join();
    for (int* fd : {&m.fd, &m.foreign_fd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

size_t UdpJournalServer::requests() const { return m_impl->requests; }
size_t UdpJournalServer::announcements() const { return m_impl->announcements; }

bool UdpJournalServer::settle(std::chrono::milliseconds limit)
{
    // Each call takes a new ticket and waits until the server thread has reached it, checking
    // every millisecond.
    const uint64_t ticket = ++m_impl->settle_wanted;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (m_impl->settled < ticket) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
std::vector<uint8_t> UdpJournalServer::memory() const { return *m_impl->memory->bytes(); }

void UdpJournalServer::set_memory(std::vector<uint8_t> memory)
{
    m_impl->memory->replace(std::move(memory));
}

const std::shared_ptr<JournalMemory>& UdpJournalServer::journal_memory() const
{
    return m_impl->memory;
}

void serve_formatted_memory(Qmt880& instrument, std::shared_ptr<JournalMemory> memory)
{
    // The listener holds the memory by shared pointer, so it stays alive with the listener. Filled
    // 0 and waves 0 give a layout sized from the table current at the format, every byte 0xFF.
    instrument.set_format_listener([&instrument, memory] {
        JournalFill erased;
        erased.filled = 0;
        erased.waves = 0;
        memory->replace(build_journal_memory(instrument, instrument.key(), erased));
    });
}

void serve_formatted_memory(Qmt880& instrument, UdpJournalServer& server)
{
    serve_formatted_memory(instrument, server.journal_memory());
}

} // namespace sim
