// The instrument's register image, request log and fault switches; the servers hand every
// received frame to Instrument::serve, which answers it with libmodbus against the image.
#include "sim/sim.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <random>
#include <thread>

namespace sim {

namespace {

// The image holds this many holding registers, one for every 16-bit address; make_range and
// get_block check and clamp against it, in unsigned arithmetic so that address plus count cannot
// wrap.
constexpr unsigned kRegisters = 65536;

// Modbus fields are big-endian: bytes 0x01 0x02 give 0x0102. The caller must have checked that
// both bytes lie inside the PDU.
uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The IPv4 address text of one end of a socket; empty for anything else (a serial line).
std::string socket_address(int fd, bool peer)
{
    // Both socket calls write at most len bytes here; a failed call, as on a serial descriptor, or
    // any family other than IPv4 gives the empty string.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (rc < 0 || a.sin_family != AF_INET)
        return std::string();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// A register range [address, address + count) that a request reads or writes.
struct Range {
    // A range with count 0 means the request reads or writes no holding registers, and it then
    // matches no fault or exception range.
    unsigned address = 0;
    unsigned count = 0;
    bool valid = false; // libmodbus will carry it out (count and address within bounds)
};

// What a request asks for, taken from its PDU.
struct Decoded {
    Request request;
    Range read;
    Range write;
    bool broadcast = false; // RTU slave 0: carried out, never answered
};

// Valid means libmodbus will carry the range out. For example, address 65530 with count 10 reaches
// 65540, which exceeds 65536, so it is invalid; a count of 0, or one above max_count, is invalid
// too.
Range make_range(unsigned address, unsigned count, unsigned max_count)
{
    Range r;
    r.address = address;
    r.count = count;
    r.valid = count >= 1 && count <= max_count && address + count <= kRegisters;
    return r;
}

// Returns false when the frame is too short to hold a function code.
bool decode(modbus_t* ctx, const uint8_t* req, int length, Decoded& d)
{
    // The header length is 1 on RTU, the slave byte, and 7 on TCP, the MBAP header. In both cases
    // the unit or slave address is the last byte of the header.
    const int header = modbus_get_header_length(ctx);
    // RTU frames end with a two-byte CRC; TCP frames carry none.
    const int checksum = header == 1 ? 2 : 0;
    // The smallest frame is a header, a function code and the CRC: on RTU that is 1 + 1 + 2 = 4
    // bytes.
    if (header < 1 || length < header + 1 + checksum)
        return false;
    const uint8_t* pdu = req + header;
    // The CRC is left out, so the length checks below count only PDU bytes.
    const int pdu_length = length - header - checksum;
    Request& r = d.request;
    r.slave = req[header - 1];
    r.function = pdu[0];
    d.broadcast = header == 1 && r.slave == 0;

    // Only function 3 gets a read range. The other bit and register reads, and the coil writes,
    // only record their address and count for the log, so register-keyed faults, exception ranges
    // and hooks never apply to them.
    switch (r.function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
        // These requests need a function code, an address and a count: 5 bytes. A shorter PDU
        // leaves both fields at 0.
        if (pdu_length >= 5) {
            r.address = word_at(pdu + 1);
            r.count = word_at(pdu + 3);
        }
        if (r.function == MODBUS_FC_READ_HOLDING_REGISTERS)
            d.read = make_range(r.address, r.count, MODBUS_MAX_READ_REGISTERS);
        break;
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        if (pdu_length >= 5) {
            r.address = word_at(pdu + 1);
            r.count = 1;
            if (r.function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
                r.values.push_back(word_at(pdu + 3));
                // Any 16-bit address plus 1 fits in the image, so this range is valid whenever the
                // PDU was long enough.
                d.write = make_range(r.address, 1, 1);
            }
        }
        break;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // The minimum is the function code, the address, the count and the byte count: 6 bytes.
        if (pdu_length >= 6) {
            r.address = word_at(pdu + 1);
            r.count = word_at(pdu + 3);
            const unsigned bytes = pdu[5];
            // The loop stops at the count or at the end of the PDU, whichever comes first. For
            // example, a count of 3 in a 10-byte PDU yields only 2 values, and the check below
            // then marks the write invalid.
            for (int i = 6; i + 1 < pdu_length && r.values.size() < r.count; i += 2)
                r.values.push_back(word_at(pdu + i));
            d.write = make_range(r.address, r.count, MODBUS_MAX_WRITE_REGISTERS);
            // The byte count must match the register count exactly: a count of 2 needs a byte
            // count of 4.
            d.write.valid = d.write.valid && bytes == 2u * r.count && r.values.size() == r.count;
        }
        break;
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        // The fixed part is the function code, the read address and count, the write address and
        // count, and the byte count: 10 bytes. Here address and count in the Request describe the
        // read; write_address describes the write.
        if (pdu_length >= 10) {
            r.address = word_at(pdu + 1);
            r.count = word_at(pdu + 3);
            r.write_address = word_at(pdu + 5);
            const unsigned write_count = word_at(pdu + 7);
            const unsigned bytes = pdu[9];
            for (int i = 10; i + 1 < pdu_length && r.values.size() < write_count; i += 2)
                r.values.push_back(word_at(pdu + i));
            d.read = make_range(r.address, r.count, MODBUS_MAX_WR_READ_REGISTERS);
            d.write = make_range(r.write_address, write_count, MODBUS_MAX_WR_WRITE_REGISTERS);
            d.write.valid = d.write.valid && bytes == 2u * write_count &&
                            r.values.size() == write_count;
            // libmodbus carries out neither half when one of them is out of bounds.
            const bool both = d.read.valid && d.write.valid;
            d.read.valid = d.write.valid = both;
        }
        break;
    default:
        break;
    }
    // An unknown function code still counts as decoded. It is logged and handed to libmodbus like
    // any other request.
    return true;
}

} // namespace

// Every member is read and written only under mutex; serve takes the lock in two phases, around
// the sleep of a delayed answer.
struct Instrument::Impl {
    // Recursive so that the hooks, called with the lock held, may use get() and set().
    mutable std::recursive_mutex mutex;
    // The image is owned by the instrument, allocated in the constructor and freed in the
    // destructor.
    modbus_mapping_t* image = nullptr;
    // Every decoded request, in order of arrival; a request's seq is its index here.
    std::vector<Request> log;
    std::vector<Request> answered;

    std::chrono::milliseconds delay{0};
    int late = 0;                          // answers still to come late
    std::chrono::milliseconds late_delay{0};
    // The range is inclusive at both ends, as passed to add_exception_range.
    struct ExceptionRange {
        unsigned first, last;
        int code;
    };
    std::vector<ExceptionRange> exception_ranges;
    // drop counts down while above 0; below 0 it drops every answer; 0 switches it off.
    int drop = 0;
    int silent_at = -1;                    // the register whose request silences it; -1: no such fault
    bool silent = false;                   // that request came
    bool hold = false;                     // the next answer is to be held
    int hold_at = -1;                      // the register whose answers are all held; -1: none
    std::vector<uint8_t> held;             // the request whose answer is held; empty: none
    // The held answer goes out only before a request on this same connection.
    int held_connection = 0;
    Request held_request;                  // its entry in the log
    std::vector<std::pair<unsigned, unsigned>> unanswered; // ranges whose requests go unanswered
    bool follow = false;                   // the request after a missing register is faulted
    std::chrono::milliseconds follow_delay{0}; // how: 0 drops its answer, else this much later
    bool after_missing = false;            // the last request was one of those
    int loss_percent = 0;                  // random loss of answers
    // This generator draws only while loss_percent is above 0; lose_randomly reseeds it.
    std::mt19937 loss_draw;
    int lossy_faults = 0;                  // answers the two switches above took or held up
    int refuse = 0;                        // requests still to be refused
    int refuse_code = 0;
    // close_next is cleared by the request it closes, while close_all stays set until
    // reset_faults.
    bool close_next = false;
    bool close_all = false;
    bool reset_next = false;
    int trigger_in = 0;                    // on_request: requests to the one that calls
    std::function<void()> trigger;

    // The number of connections open now, and the highest value it has reached.
    int open = 0;
    int max_open = 0;

    // The two ends of the connection whose request is being served (empty on a serial line).
    std::string client_address;
    std::string own_address;

    // A half-open test: a range at 100 with count 3 touches 100, 101 and 102. A range with count 0
    // touches nothing.
    static bool touches(const Range& r, unsigned address)
    {
        return r.address <= address && address < r.address + r.count;
    }
    // An inclusive bound [first, last] against the half-open range: the range 100 (count 3)
    // overlaps [102, 200] but not [103, 200].
    static bool overlaps(const Range& r, unsigned first, unsigned last)
    {
        return r.count > 0 && r.address <= last && first < r.address + r.count;
    }
    bool never_answered(const Range& r) const
    {
        for (const auto& u : unanswered)
            if (overlaps(r, u.first, u.second))
                return true;
        return false;
    }
    // Exception code for a range touched by the request; 0 when none applies.
    int exception_for(const Range& r) const
    {
        // An empty range never gets an exception. Otherwise the first exception range added that
        // overlaps wins: a read of 10..19 with a range [15, 15] gets that range's code.
        if (r.count == 0)
            return 0;
        const unsigned last = r.address + r.count - 1;
        for (const auto& e : exception_ranges)
            if (r.address <= e.last && e.first <= last)
                return e.code;
        return 0;
    }
};

Instrument::Instrument() : m_impl(std::make_unique<Impl>())
{
    // Only holding registers are allocated, 65536 of them from address 0; the coil, discrete input
    // and input register tables are empty.
    m_impl->image = modbus_mapping_new_start_address(0, 0, 0, 0, 0, kRegisters, 0, 0);
    if (!m_impl->image)
        throw std::bad_alloc();
}

Instrument::~Instrument() { modbus_mapping_free(m_impl->image); }

uint16_t Instrument::get(uint16_t address) const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->image->tab_registers[address];
}

std::vector<uint16_t> Instrument::get_block(uint16_t address, unsigned count) const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // The count is clamped at the end of the image: address 65530 with count 10 returns 6
    // registers.
    count = std::min(count, kRegisters - address);
    const uint16_t* p = m_impl->image->tab_registers + address;
    return std::vector<uint16_t>(p, p + count);
}

void Instrument::set(uint16_t address, uint16_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->image->tab_registers[address] = value;
}

void Instrument::set_block(uint16_t address, const std::vector<uint16_t>& values)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // Values past the end of the image are ignored, using the same clamp as get_block.
    const size_t count = std::min<size_t>(values.size(), kRegisters - address);
    std::copy_n(values.begin(), count, m_impl->image->tab_registers + address);
}

void Instrument::set_text(uint16_t address, unsigned registers, const std::string& text)
{
    // Text longer than 2 × registers is cut off; shorter text leaves the remaining bytes 0. For
    // example, "AB" becomes 'A' | 'B' << 8 = 0x4241.
    std::vector<uint16_t> words(registers, 0);
    for (size_t i = 0; i < text.size() && i / 2 < registers; ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        words[i / 2] |= static_cast<uint16_t>(i % 2 == 0 ? c : c << 8);
    }
    set_block(address, words);
}

void Instrument::set_u32(uint16_t address, uint32_t value)
{
    // The high half goes first: 0x00012345 becomes the registers 0x0001 and 0x2345.
    set_block(address, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)});
}

std::vector<Request> Instrument::requests() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // The log is copied under the lock, so a caller can read it while serving goes on.
    return m_impl->log;
}

size_t Instrument::request_count() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->log.size();
}

void Instrument::clear_requests()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // seq is taken from the log's size, so after this call numbering starts again at 0.
    m_impl->log.clear();
    m_impl->answered.clear();
}

std::vector<Request> Instrument::answered() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->answered;
}

void Instrument::set_reply_delay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->delay = delay;
}

void Instrument::delay_next_replies(int n, std::chrono::milliseconds delay)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // A negative n counts as 0.
    m_impl->late = std::max(n, 0);
    m_impl->late_delay = delay;
}

void Instrument::add_exception_range(uint16_t first, uint16_t last, int exception_code)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->exception_ranges.push_back({first, last, exception_code});
}

void Instrument::clear_exception_ranges()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->exception_ranges.clear();
}

void Instrument::drop_replies(int n)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // A negative n is stored as it is and drops every answer until reset_faults.
    m_impl->drop = n;
}

void Instrument::fall_silent_at(uint16_t address)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->silent_at = address;
    // The latch is cleared, so only a request from now on touching the new address silences the
    // instrument.
    m_impl->silent = false;
}

void Instrument::hold_next_reply()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->hold = true;
}

void Instrument::hold_replies_at(uint16_t address)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->hold_at = address;
}

void Instrument::never_answer(uint16_t first, uint16_t last)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->unanswered.emplace_back(first, last);
}

void Instrument::fault_request_after_missing(std::chrono::milliseconds delay)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->follow = true;
    m_impl->follow_delay = delay;
    // The chain starts fresh: a request that went missing before this call does not fault the next
    // one.
    m_impl->after_missing = false;
}

int Instrument::lossy_faults() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->lossy_faults;
}

void Instrument::lose_randomly(int percent, unsigned seed)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->loss_percent = percent;
    m_impl->loss_draw.seed(seed);
}

void Instrument::refuse_next(int n, int exception_code)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->refuse = n;
    m_impl->refuse_code = exception_code;
}

void Instrument::close_on_next_request()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->close_next = true;
}

void Instrument::close_every_request()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->close_all = true;
}

void Instrument::reset_on_next_request()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->reset_next = true;
}

void Instrument::on_request(int n, std::function<void()> f)
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->trigger_in = n;
    m_impl->trigger = std::move(f);
}

// Only the switches are reset. Both logs, the lossy_faults count, the connection counts and the
// loss generator keep their state. A held answer is discarded unsent, so a held write never
// reaches the image.
void Instrument::reset_faults()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    m_impl->reset_next = false;
    m_impl->trigger_in = 0;
    m_impl->trigger = nullptr;
    m_impl->delay = std::chrono::milliseconds(0);
    m_impl->late = 0;
    m_impl->exception_ranges.clear();
    m_impl->drop = 0;
    m_impl->silent_at = -1;
    m_impl->silent = false;
    m_impl->hold = false;
    m_impl->hold_at = -1;
    m_impl->held.clear();
    m_impl->unanswered.clear();
    m_impl->follow = false;
    m_impl->after_missing = false;
    m_impl->loss_percent = 0;
    m_impl->refuse = 0;
    m_impl->close_next = false;
    m_impl->close_all = false;
}

int Instrument::open_connections() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->open;
}

int Instrument::max_open_connections() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->max_open;
}

void Instrument::connection_opened()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // The open count is raised before the comparison: going from 2 to 3 open connections lifts
    // max_open to 3 if it was lower.
    m_impl->max_open = std::max(m_impl->max_open, ++m_impl->open);
}

void Instrument::connection_closed()
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    --m_impl->open;
}

bool Instrument::serve(void* modbus_ctx, const uint8_t* request, int length, int connection)
{
    auto* ctx = static_cast<modbus_t*>(modbus_ctx);
    Decoded d;
    // A frame too short to decode is neither logged nor answered, and the connection stays open.
    if (!decode(ctx, request, length, d))
        return true;
    d.request.connection = connection;
    {
        // The callback is taken out under the lock but called after the lock is released, so it
        // may use this instrument or stop servers that other threads serve from. With n = 1, the
        // next request fires it, and trigger_in then stays at 0.
        std::function<void()> fire;
        {
            std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
            if (m_impl->trigger_in > 0 && --m_impl->trigger_in == 0)
                fire = std::move(m_impl->trigger);
        }
        if (fire)
            fire();
    }
    // The timestamp is taken after the callback, so the callback's own time does not count.
    d.request.time = std::chrono::steady_clock::now();

    bool dropped = false;
    int refused = 0;
    bool after_late = false;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
        d.request.seq = m_impl->log.size();
        m_impl->log.push_back(d.request);
        // A held answer is sent before anything else for this request, whatever faults apply to
        // it. modbus_reply builds the answer only now, so a held write reaches the image now, and
        // a held read reports the registers as they are at release; that is why the values are
        // copied here. A request on another connection discards the held answer.
        if (!m_impl->held.empty()) {
            if (m_impl->held_connection == connection &&
                modbus_reply(ctx, m_impl->held.data(), static_cast<int>(m_impl->held.size()),
                             m_impl->image) >= 0) {
                Request late = m_impl->held_request;
                late.late = true;
                late.time = d.request.time;
                if (late.function == MODBUS_FC_READ_HOLDING_REGISTERS &&
                    late.address + late.count <= kRegisters)
                    late.values.assign(m_impl->image->tab_registers + late.address,
                                       m_impl->image->tab_registers + late.address + late.count);
                m_impl->answered.push_back(std::move(late));
                after_late = true;
            }
            m_impl->held.clear();
        }
        // A linger time of zero makes the socket's close send a reset instead of an orderly end.
        // Returning false has the server close the socket. The request stays in the log but never
        // in answered.
        if (m_impl->reset_next) {
            m_impl->reset_next = false;
            // Closed with a reset rather than an orderly end (a serial line just stays
            // silent).
            if (modbus_get_header_length(ctx) > 1) {
                const linger now{1, 0};
                ::setsockopt(modbus_get_socket(ctx), SOL_SOCKET, SO_LINGER, &now, sizeof now);
                return false;
            }
            return true;
        }
        if (m_impl->close_next || m_impl->close_all) {
            m_impl->close_next = false;
            return false;
        }
        // Once set, silent stays set until fall_silent_at or reset_faults, so every later request
        // is dropped as well.
        if (m_impl->silent_at >= 0 &&
            (Impl::touches(d.read, unsigned(m_impl->silent_at)) || Impl::touches(d.write, unsigned(m_impl->silent_at))))
            m_impl->silent = true;
        // Drawn for every request, so that each one's fate depends only on its place.
        const bool lost = m_impl->loss_percent > 0 &&
                          static_cast<int>(m_impl->loss_draw() % 100) < m_impl->loss_percent;
        const bool unanswered = m_impl->never_answered(d.read) || m_impl->never_answered(d.write);
        // Only never_answer ranges and exception ranges count as missing; refusals and rejects()
        // do not.
        const bool missing = unanswered || m_impl->exception_for(d.read) ||
                             m_impl->exception_for(d.write);
        bool follows = false;
        // For example, request A hits an unanswered range and sets after_missing. Request B
        // touches none, so B is faulted and the flag is cleared. C is then served normally. A run
        // of missing requests keeps the flag set until the first clean one.
        if (m_impl->follow) {
            follows = m_impl->after_missing && !missing;
            m_impl->after_missing = missing;
        }
        // A lost answer on a request that would have gone unanswered anyway is not counted.
        m_impl->lossy_faults += (lost && !unanswered) || follows;
        // The conditions are checked in order: the silence, unanswered, random-loss and follow
        // faults come first, then the drop counter, then refusals. A request dropped by an earlier
        // cause therefore uses up neither drop nor refuse.
        if (m_impl->silent || unanswered || lost ||
            (follows && m_impl->follow_delay.count() == 0)) {
            dropped = true;
        } else if (m_impl->drop != 0) {
            dropped = true;
            if (m_impl->drop > 0)
                --m_impl->drop;
        } else if (m_impl->refuse > 0) {
            --m_impl->refuse;
            refused = m_impl->refuse_code;
        }
        // hold_replies_at looks only at the read range, so writes to that address are answered at
        // once.
        const bool held_here = m_impl->hold_at >= 0 && Impl::touches(d.read, unsigned(m_impl->hold_at));
        // Returning here skips the delay, the exception checks and the hooks. A broadcast is never
        // held because it gets no answer.
        if (!dropped && !refused && (m_impl->hold || held_here) && !d.broadcast) {
            m_impl->hold = false;
            m_impl->held.assign(request, request + length);
            m_impl->held_connection = connection;
            m_impl->held_request = d.request;
            return true;
        }
        // The delays add up: a reply delay of 100 ms, a follow delay of 200 ms and a late delay of
        // 50 ms give 350 ms. A dropped request does not use up one of the late answers.
        delay = m_impl->delay;
        if (follows)
            delay += m_impl->follow_delay;
        if (!dropped && m_impl->late > 0) {
            --m_impl->late;
            delay += m_impl->late_delay;
        }
    }
    // A slow instrument must not hold up the other connections' requests.
    if (!dropped && delay.count() > 0)
        std::this_thread::sleep_for(delay);

    // The lock is taken again after the sleep; switches may have changed meanwhile, so the
    // exception state is read now.
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // The highest code wins: a refusal code of 4 and an exception range code of 2 give 4.
    int exception = std::max({refused, m_impl->exception_for(d.read), m_impl->exception_for(d.write)});
    // The rejects() hook is asked only when no other exception applies, and only for non-empty
    // ranges.
    if (!exception &&
        ((d.read.count > 0 && rejects(d.read.address, d.read.count)) ||
         (d.write.count > 0 && rejects(d.write.address, d.write.count))))
        exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    if (exception) {
        // A dropped or broadcast request with an exception is neither answered nor carried out:
        // its write never reaches the image.
        if (dropped || d.broadcast)
            return true;
        // A failed send returns false, so the server closes the connection.
        const bool sent = modbus_reply_exception(ctx, request, exception) >= 0;
        if (sent) {
            Request done = d.request;
            done.exception = exception;
            done.after_late = after_late;
            m_impl->answered.push_back(std::move(done));
        }
        return sent;
    }

    // The addresses are stored before the hooks run, so the hooks can read them through
    // client_address() and own_address().
    const bool tcp = modbus_get_header_length(ctx) > 1;
    m_impl->client_address = tcp ? socket_address(modbus_get_socket(ctx), true) : std::string();
    m_impl->own_address = tcp ? socket_address(modbus_get_socket(ctx), false) : std::string();
    // This runs before modbus_reply, so the hook can update the registers that the answer then
    // reads.
    if (d.read.valid)
        before_read(d.read.address, d.read.count);
    int rc = 0;
    // Without modbus_reply, nothing applies the write, so this copy does it. Only a valid register
    // write gets here, and its values were all collected by decode.
    if (dropped) {
        // The request is carried out; only its answer is lost on the way back.
        if (d.write.valid)
            std::copy(d.request.values.begin(), d.request.values.end(),
                      m_impl->image->tab_registers + d.write.address);
    } else {
        rc = modbus_reply(ctx, request, length, m_impl->image);
        if (rc >= 0 && !d.broadcast) {
            Request done = d.request;
            done.after_late = after_late;
            // The values are read back after the reply; for function 23 they therefore show the
            // image after its own write. A write keeps the values it wrote.
            if (d.read.valid)
                done.values.assign(m_impl->image->tab_registers + d.read.address,
                                   m_impl->image->tab_registers + d.read.address + d.read.count);
            m_impl->answered.push_back(std::move(done));
        }
    }
    // This runs for a dropped answer as well as a sent one, after the image holds the new values.
    if (d.write.valid)
        after_write(d.write.address, d.write.count);
    return rc >= 0;
}

std::string Instrument::client_address() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    // This returns the address stored by the latest request that reached the reply stage, so it is
    // meaningful inside the hooks.
    return m_impl->client_address;
}

std::string Instrument::own_address() const
{
    std::lock_guard<std::recursive_mutex> lock(m_impl->mutex);
    return m_impl->own_address;
}

// By default the hooks do nothing, and rejects() refuses nothing, so only the fault switches
// produce exceptions.
void Instrument::before_read(uint16_t, uint16_t) {}

void Instrument::after_write(uint16_t, uint16_t) {}

bool Instrument::rejects(uint16_t, uint16_t) const { return false; }

void Instrument::attached(bool) {}

// This is the same recursive mutex that serve and every accessor lock, so a hook that locks it
// again cannot deadlock itself.
std::recursive_mutex& Instrument::image_mutex() const { return m_impl->mutex; }

} // namespace sim
