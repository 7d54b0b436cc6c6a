// The instrument's journal memory read over Modbus: the journal-read window (commands 1
// and 3 of .LOG_CMD over the same records as the UDP side), the EEPROM and the memory card
// (commands 5 and 6, 128 bytes at a byte address), with fault switches. A format that the
// instrument takes erases the memory.
#pragma once

#include "sim/command_register.h"
#include "sim/journal.h"
#include "sim/qmt880.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sim {

struct JournalWindowFaults {
    bool never_clear = false;     // commands stay in .LOG_CMD
    int clear_at_read = 0;        // a command clears at this read of .LOG_CMD (0: at once)
    int error_at_record = 0;      // the n-th command 3 ends with `error_status`, placing nothing
    int error_at_part = 0;        // the n-th command 1 or 3 does
    int error_at_window = 0;      // the n-th command 5 or 6 does
    uint16_t error_status = 9;
    // The newest record of each journal is held back until the first part 0 of the newest
    // record has been placed, and arrives then: a reader that does not pin the record
    // gets the rest of the new one.
    bool arrive_between_parts = false;
};

class JournalWindow : public Qmt880Part {
public:
    // `memory`: the journal memory as build_journal_memory lays it out from the
    // instrument's journal table (the card holds it from address 0); `eeprom`: the EEPROM.
    JournalWindow(std::vector<uint8_t> memory, std::vector<uint8_t> eeprom);
    // The instrument's journal memory, shared with its UDP side and its survey.
    JournalWindow(std::shared_ptr<JournalMemory> memory, std::vector<uint8_t> eeprom);

    void set_faults(const JournalWindowFaults& faults);
    // A copy of the journal memory as it stands.
    std::vector<uint8_t> memory() const { return *m_memory->bytes(); }
    const std::shared_ptr<JournalMemory>& journal_memory() const { return m_memory; }
    const std::vector<uint8_t>& eeprom() const { return m_eeprom; }
    // Commands 1, 3, 5 and 6 taken.
    int commands() const;

    void before_read(Qmt880& q, unsigned first, unsigned end) override;
    void after_write(Qmt880& q, unsigned first, unsigned end) override;

private:
    struct Journal {
        uint64_t offset = 0;     // bytes into the memory
        size_t slot_bytes = 0;
        uint32_t slots = 0;
        unsigned words = 0;      // words the window carries of a record
        bool wave = false;
        std::vector<std::pair<uint64_t, uint32_t>> ids; // (id, slot), by id
        unsigned hidden = 0;     // newest records not yet arrived
    };
    // Takes the memory as it stands now; a replaced memory is indexed afresh.
    void take_memory();
    Journal& journal(Qmt880& q, unsigned type);
    uint16_t place_record(Qmt880& q, uint16_t command);
    uint16_t place_memory(Qmt880& q, const std::vector<uint8_t>& bytes);
    uint16_t record_word(const Journal& j, uint32_t slot, unsigned i) const;

    std::shared_ptr<JournalMemory> m_memory;
    JournalMemory::Bytes m_bytes; // what the indexes in m_journals were made from
    std::vector<uint8_t> m_eeprom;
    mutable std::mutex m_mutex;
    JournalWindowFaults m_faults;
    int m_commands = 0, m_records = 0, m_parts = 0, m_windows = 0;
    CommandRegister m_command{23205}; // .LOG_CMD
    std::map<std::vector<uint16_t>, Journal> m_journals; // by the table that laid it out
};

// An EEPROM image that tells every 128-byte window apart.
std::vector<uint8_t> make_eeprom(size_t bytes);

} // namespace sim
