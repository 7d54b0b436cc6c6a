// The journal-read window of the simulated instrument.
#include "sim/journal_window.h"

#include <algorithm>

namespace sim {

namespace {

// Roles as the code below uses them: the journal type to read, four words of record id from kRecId
// upward, the command register (.LOG_CMD, the same address m_command watches), the status a
// command ends with, the part to read, and the 64-word window that a part or a memory window is
// copied into.
constexpr uint16_t kRecType = 23200, kRecId = 23201, kCmd = 23205, kCmdErr = 23206;
constexpr uint16_t kPartId = 23207, kWindow = 23210;
constexpr unsigned kWindowWords = 64;
constexpr uint16_t kLogTable = 22000, kLogTableStep = 50, kLogSize = 22002, kWaveCount = 22380;
constexpr size_t kWaveBytes = 24576;
// A slot holds a record only when its first word equals kMarker. For logs that word is read
// big-endian, for waveforms little-endian.
constexpr uint16_t kMarker = 0x5A5A;
// Command status values: kStatusEmpty means the journal has no visible record, and kStatusNoRecord
// means the type, id, part or address does not lead to anything.
constexpr uint16_t kStatusEmpty = 4, kStatusNoRecord = 5;
constexpr uint16_t kFormatRam = 2, kFormatCard = 7;
constexpr unsigned kWaveType = 8;

// Log slots are stored big-endian. Waveform slots, the EEPROM and memory windows are read
// little-endian.
uint16_t be(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The id is read most significant register first. For example, registers 0, 0, 1, 2 give
// 0x0000000000010002.
uint64_t record_id_register(const Qmt880& q)
{
    uint64_t id = 0;
    for (unsigned i = 0; i < 4; ++i)
        id = id << 16 | q.get(static_cast<uint16_t>(kRecId + i));
    return id;
}

// This is the inverse of record_id_register. It writes the top 16 bits to kRecId and the lowest 16
// bits to kRecId + 3.
void set_record_id_register(Qmt880& q, uint64_t id)
{
    for (unsigned i = 0; i < 4; ++i)
        q.set(static_cast<uint16_t>(kRecId + i), static_cast<uint16_t>(id >> (16 * (3 - i))));
}

} // namespace

// The byte value depends on its index and on i >> 7, its 128-byte window, so equal offsets in
// different windows differ. For example, byte 0 is 0x5B, and byte 128 is (3968 + 17 + 91) mod 256
// = 0xEC.
std::vector<uint8_t> make_eeprom(size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(i * 31 + (i >> 7) * 17 + 0x5B);
    return out;
}

JournalWindow::JournalWindow(std::vector<uint8_t> memory, std::vector<uint8_t> eeprom)
    : JournalWindow(std::make_shared<JournalMemory>(std::move(memory)), std::move(eeprom))
{
}

JournalWindow::JournalWindow(std::shared_ptr<JournalMemory> memory, std::vector<uint8_t> eeprom)
    : m_memory(std::move(memory)), m_bytes(m_memory->bytes()), m_eeprom(std::move(eeprom))
{
}

// Called with m_mutex held. When the memory's bytes differ from those the indexes were built from,
// every cached journal index is dropped, so journal() rebuilds it against the new bytes.
void JournalWindow::take_memory()
{
    JournalMemory::Bytes now = m_memory->bytes();
    if (now == m_bytes)
        return;
    m_bytes = std::move(now);
    m_journals.clear();
}

// Resetting the counters makes error_at_record, error_at_part and error_at_window count from this
// call. Clearing the indexes recomputes `hidden` under the new arrive_between_parts.
void JournalWindow::set_faults(const JournalWindowFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    m_records = m_parts = m_windows = 0;
    m_command.configure(faults.never_clear, faults.clear_at_read);
    m_journals.clear();
}

int JournalWindow::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// The cache key is the whole block from kLogTable through kWaveCount plus the type, so any change
// to the table yields a fresh index. Logs 0 to 7 lie back to back, each taking records × 2 × (size
// + 10) bytes when both are nonzero. The waveforms start after all of them. For example, log 0
// with 100 records of size 20 takes 6000 bytes, so log 1 starts at byte 6000.
JournalWindow::Journal& JournalWindow::journal(Qmt880& q, unsigned type)
{
    std::vector<uint16_t> key = q.get_block(kLogTable, kWaveCount - kLogTable + 1);
    key.push_back(static_cast<uint16_t>(type));
    auto found = m_journals.find(key);
    if (found != m_journals.end())
        return found->second;
    Journal& j = m_journals[key];
    uint64_t offset = 0;
    for (unsigned b = 0; b < 8; ++b) {
        const uint32_t records = uint32_t(q.get(kLogTable + kLogTableStep * b)) << 16 |
                                 q.get(kLogTable + kLogTableStep * b + 1);
        const unsigned size = q.get(kLogSize + kLogTableStep * b);
        const size_t bytes = 2 * (size_t(size) + 10);
        if (b == type) {
            j.offset = offset;
            j.slot_bytes = bytes;
            j.slots = size == 0 ? 0 : records;
            // The window carries size + 8 words of a log record, counted from the word after its
            // marker.
            j.words = size + 8;
        }
        if (size != 0 && records != 0)
            offset += uint64_t(records) * bytes;
    }
    if (type == kWaveType) {
        j.offset = offset;
        j.slot_bytes = kWaveBytes;
        j.slots = q.get(kWaveCount);
        j.words = kWaveBytes / 2;
        j.wave = true;
    }
    // The scan stops at the first slot that would run past the end of memory. It skips slots
    // without a marker. The id is taken from the four words after the marker, most significant
    // first.
    for (uint32_t s = 0; s < j.slots; ++s) {
        const uint64_t at = j.offset + uint64_t(s) * j.slot_bytes;
        if (at + j.slot_bytes > m_bytes->size())
            break;
        const uint8_t* p = m_bytes->data() + at;
        if ((j.wave ? le(p) : be(p)) != kMarker)
            continue;
        uint64_t id = 0;
        for (unsigned i = 1; i <= 4; ++i)
            id = id << 16 | (j.wave ? le(p + 2 * i) : be(p + 2 * i));
        j.ids.emplace_back(id, s);
    }
    // Pairs sort by id, then slot, so lower_bound lands on the lowest slot of a repeated id.
    std::sort(j.ids.begin(), j.ids.end());
    // Only the single newest record is ever held back, and only when the journal has one.
    j.hidden = m_faults.arrive_between_parts && !j.ids.empty() ? 1 : 0;
    return j;
}

uint16_t JournalWindow::record_word(const Journal& j, uint32_t slot, unsigned i) const
{
    // Words past the record's length read as 0, so the last part of a record is padded with zeros.
    if (i >= j.words)
        return 0;
    const uint8_t* p = m_bytes->data() + j.offset + uint64_t(slot) * j.slot_bytes;
    // A log record leaves out its marker word (and its CRC after the data).
    return j.wave ? le(p + 2 * i) : be(p + 2 * (i + 1));
}

// An id of all ones asks for the newest visible record. Any other id must match exactly among the
// visible records, so a held-back record cannot be named. Command 1 leaves the id register as it
// is, so the same record can be read part by part. Command 3 steps it to the next older id, or to
// 0 after the oldest.
uint16_t JournalWindow::place_record(Qmt880& q, uint16_t command)
{
    const unsigned type = q.get(kRecType);
    if (type > kWaveType)
        return kStatusNoRecord;
    Journal& j = journal(q, type);
    const size_t visible = j.ids.size() - j.hidden;
    if (visible == 0)
        return kStatusEmpty;
    const uint64_t id = record_id_register(q);
    const bool newest = id == ~uint64_t(0);
    size_t index = visible - 1;
    if (!newest) {
        const auto end = j.ids.begin() + static_cast<long>(visible);
        const auto it = std::lower_bound(j.ids.begin(), end, std::make_pair(id, uint32_t(0)));
        if (it == end || it->first != id)
            return kStatusNoRecord;
        index = static_cast<size_t>(it - j.ids.begin());
    }
    // The record is split into ceil(words / 64) parts. For example, a log record of size 20
    // carries 28 words in 1 part, and a waveform of 12288 words has 192 parts.
    const unsigned parts = (j.words + kWindowWords - 1) / kWindowWords;
    // A record of one part ignores the part register.
    const unsigned part = parts == 1 ? 0 : q.get(kPartId);
    if (part >= parts)
        return kStatusNoRecord;
    // m_records counts only command 3, while m_parts counts every command 1 or 3 that gets this
    // far. A fault returns its status before the window is written.
    if (command == 3 && ++m_records == m_faults.error_at_record)
        return m_faults.error_status;
    if (++m_parts == m_faults.error_at_part)
        return m_faults.error_status;
    std::vector<uint16_t> window(kWindowWords);
    for (unsigned i = 0; i < kWindowWords; ++i)
        window[i] = record_word(j, j.ids[index].second, part * kWindowWords + i);
    q.set_block(kWindow, window);
    // Placing part 0 of the newest record releases the held one. A reader that keeps asking for
    // "newest" then gets its later parts from the new record.
    if (newest && part == 0 && j.hidden > 0)
        j.hidden = 0;
    if (command == 3)
        set_record_id_register(q, index > 0 ? j.ids[index - 1].first : 0);
    return 0;
}

// The id registers serve here as a byte address, and a full 128 bytes must fit. In a 32768-byte
// EEPROM, address 32640 is read, while address 32641 gets kStatusNoRecord.
uint16_t JournalWindow::place_memory(Qmt880& q, const std::vector<uint8_t>& bytes)
{
    const uint64_t address = record_id_register(q);
    if (address >= bytes.size() || bytes.size() - address < 2 * kWindowWords)
        return kStatusNoRecord;
    if (++m_windows == m_faults.error_at_window)
        return m_faults.error_status;
    std::vector<uint16_t> window(kWindowWords);
    for (unsigned i = 0; i < kWindowWords; ++i)
        window[i] = le(bytes.data() + address + 2 * i);
    q.set_block(kWindow, window);
    return 0;
}

// This acts only when the written range [first, end) covers the command register. A format erases
// the memory, and take_memory then sees new bytes and drops every index.
void JournalWindow::after_write(Qmt880& q, unsigned first, unsigned end)
{
    if (first > kCmd || end <= kCmd)
        return;
    const uint16_t command = q.get(kCmd);
    if (command == kFormatRam || command == kFormatCard) {
        // A format the instrument took (a refused one is already cleared) erases the memory.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_memory->erase();
        take_memory();
        return;
    }
    // Command 5 reads the EEPROM, command 6 reads the journal memory as the card, and commands 1
    // and 3 read a record. Other values are left alone.
    if (command != 1 && command != 3 && command != 5 && command != 6)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_commands;
    take_memory();
    uint16_t status = 0;
    if (command == 5)
        status = place_memory(q, m_eeprom);
    else if (command == 6)
        status = place_memory(q, *m_bytes);
    else
        status = place_record(q, command);
    // The status is written before the command register is told the command was taken.
    q.set(kCmdErr, status);
    m_command.taken(q);
}

// Every read range goes to the command register under the same lock that commands run under.
void JournalWindow::before_read(Qmt880& q, unsigned first, unsigned end)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_command.reading(q, first, end);
}

} // namespace sim
