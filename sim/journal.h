// The instrument's journal memory and its UDP side: the memory is laid out from the
// instrument's own journal table and record maps (logs 0 to 7, then the waveform records)
// and filled with records as the instrument writes them; the server hands it out a
// kilobyte per request, or announces itself first as firmware before 2.0.0 does.
#pragma once

#include "sim/sim.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Qmt880;

// How the journal memory is filled.
struct JournalFill {
    double filled = 1.0;         // share of each log's slots written; the rest stay erased
    uint64_t first_id = 1;       // record identifier of each log's first record
    int bad_crc_every = 0;       // every n-th record carries a wrong CRC (0: none)
    int waves = -1;              // waveform records written (-1: all)
    unsigned step_seconds = 3;   // time between two records of a log
};

// A log record as the instrument stores it: words most significant byte first, the CRC
// over everything before it. `data` holds the record's data words.
struct LogRecordFields {
    uint64_t id = 0;
    uint16_t source = 0;
    unsigned year = 2024, month = 3, day = 5, hour = 14, minute = 7, second = 9;
    std::vector<uint16_t> data;
};
std::vector<uint8_t> encode_log_record(const LogRecordFields& r);

// A waveform record: words least significant byte first, CRC over the first 24574 bytes.
struct WaveRecordFields {
    uint64_t id = 0;
    uint16_t event = 0;
    std::vector<int16_t> samples;  // 12270, interleaved u1 i1 u2 i2 u3 i3
    uint16_t selector = 0;         // low byte: voltage scale, high byte: current scale
    unsigned year = 2024, month = 3, day = 5, hour = 14, minute = 7, second = 9;
    uint16_t freq_mhz[3] = {50012, 49990, 50000};
};
std::vector<uint8_t> encode_wave_record(const WaveRecordFields& r);

// The memory of an instrument from its journal-table and record-map registers (read
// with the map of firmware `fw_key`): records with valid CRCs and data words that fit the
// registers of the map, erased (0xFF) slots after the filled share.
std::vector<uint8_t> build_journal_memory(const Instrument& instrument, uint32_t fw_key,
                                          const JournalFill& fill = JournalFill());

// The journal table and record maps of the two survey plans, written into the
// instrument's registers (a log whose size is not given is cleared): the GOST 13109-97
// plan (3-second, 20-second and 1-minute logs of 54 words) and the GOST R 54149-2010
// plan (10-minute, 10-second and event logs; the spare records of the memory card).
void set_survey_plan_13109(Instrument& instrument, unsigned days);
void set_survey_plan_2010(Instrument& instrument, unsigned days);
// One log of the journal table; `map` is the record map (at most 246 addresses).
void set_journal_log(Instrument& instrument, unsigned log, uint32_t records, uint16_t size,
                     const std::vector<uint16_t>& map);

// The instrument's one journal memory, which every side reads (the UDP side, the Modbus
// journal and card windows) and a format or a survey replaces. A reader takes the bytes of
// the moment: a replacement never changes bytes that a reader holds.
class JournalMemory {
public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    explicit JournalMemory(std::vector<uint8_t> bytes = {});
    Bytes bytes() const;
    void replace(std::vector<uint8_t> bytes);
    // Every byte erased (0xFF), the size kept.
    void erase();

private:
    mutable std::mutex m_mutex;
    Bytes m_bytes;
};

// Fault switches of the UDP side, each a share of the answers (0 to 1).
struct UdpFaults {
    double lose = 0;         // the answer is not sent
    double duplicate = 0;    // sent twice
    double reorder = 0;      // held back and sent after the next answer
    double truncate = 0;     // sent one byte short
    double bad_crc = 0;      // a damaged copy with a wrong CRC goes first
    double wrong_sender = 0; // a copy with other data comes from another address first
    double odd_block = 0;    // the second half of the kilobyte comes first as block 2k + 1
    unsigned seed = 1;
    // Answers sent before the instrument falls silent: requests are still counted but no
    // longer answered, as an instrument that hangs mid-read (-1: never).
    long silent_after = -1;
};

class UdpJournalServer;
// From now on every completed format of the instrument lays its journal memory out anew
// from the journal table it then holds, every slot erased; every side serving `memory`
// (or the server's memory) hands that out.
void serve_formatted_memory(Qmt880& instrument, std::shared_ptr<JournalMemory> memory);
void serve_formatted_memory(Qmt880& instrument, UdpJournalServer& server);

class UdpJournalServer {
public:
    // Firmware 2.0.0 and later: answers requests on ip:port. Older firmware: sends an
    // announcement from ip (a port of its own) to announce_to every announce_ms until the
    // first request, then answers requests there. `foreign_ip` is the address of the
    // wrong-sender fault.
    UdpJournalServer(std::vector<uint8_t> memory, std::string ip, uint32_t fw_key);
    // Serves the instrument's journal memory as it stands at each request.
    UdpJournalServer(std::shared_ptr<JournalMemory> memory, std::string ip, uint32_t fw_key);
    ~UdpJournalServer();
    UdpJournalServer(const UdpJournalServer&) = delete;
    UdpJournalServer& operator=(const UdpJournalServer&) = delete;

    void set_port(uint16_t port);
    void set_announce(std::string to_ip, uint16_t to_port, int every_ms,
                      bool damaged = false);
    void set_faults(const UdpFaults& faults, std::string foreign_ip = std::string());
    bool start(std::string* error = nullptr);
    void stop();

    // Valid requests received, and the blocks asked for most often.
    size_t requests() const;
    size_t announcements() const;
    // Returns once every datagram that had reached the server when it was called has been
    // taken and counted; false when that takes longer than `limit`.
    bool settle(std::chrono::milliseconds limit);
    // A copy of the memory served now.
    std::vector<uint8_t> memory() const;
    // Serves this memory from the next request on.
    void set_memory(std::vector<uint8_t> memory);
    const std::shared_ptr<JournalMemory>& journal_memory() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
