// A measuring QMT-880: identification, clock, scale exponents and live mains values
// encoded as the register map of its firmware generation says.
#pragma once

#include "sim/sim.h"
#include "sim/tftp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RegDesc;

namespace sim {

// How the instrument carries out a format command (2 or 7 written to .LOG_CMD).
enum class FormatMode {
    Normal, // .QMTA_LOG_PERCENT rises over the duration, then the command ends well
    Never,  // the progress stops half-way and the command never ends
    Fails,  // runs its duration, then ends with LOG_ERR_FAILED
};

// How the instrument answers the store command (the store code written to .SETUP_SAVECMD
// with the right password); a refused command clears the register at once.
enum class StoreCommand {
    Immediate,   // stores and clears the command as it is written
    AfterReads,  // stores and clears the command at the n-th read of the register
    Never,       // takes the command and never clears it
    ReadFails,   // takes the command, then answers reads of the register with an exception
};

struct Qmt880Options {
    std::string firmware = "2.2.0"; // "a.b.c": picks the map generation and the gates
    std::string serial = "00001";
    std::string name = "QMT-880";
    std::string hwver = "3";
    std::string implementation = "QMT-880";
    bool strict = false;
    // Exponents reported in MBSCALE_U/I/P from 1.9.0; older firmware always scales
    // with 10^4, 10^5, 10^4, which is what the workstation assumes for it.
    int exp_u = 4;
    int exp_i = 5;
    int exp_p = 4;
    long long clock_offset = 0; // seconds off the PC's local time
    // Configuration and journal storage.
    int password = 0;                // 0..9999: the format and store commands check it
    uint32_t card_sectors = 3862528; // memory card in 512-byte sectors; 0 = no card
    uint16_t sd_mode = 1;            // journals on the card (firmware 2.0.0 and later)
    uint16_t jbuf_size = 4096;       // RAM buffer for journal records, bytes
    FormatMode format_mode = FormatMode::Normal;
    long format_ms = 200;            // how long a format takes
    StoreCommand store_mode = StoreCommand::Immediate;
    int store_reads = 0;             // AfterReads: the read of .SETUP_SAVECMD that ends it
};

// Results in .LOG_CMDERR of the format and store commands.
constexpr uint16_t LOG_ERR_FAILED = 1;   // the storage could not be formatted
constexpr uint16_t LOG_ERR_NO_CARD = 2;  // card format without a card
constexpr uint16_t LOG_ERR_PASSWORD = 3; // the password digits were not the instrument's

// How the instrument answers the clock command (63 written to .DATETIME_CMD).
enum class ClockCommand {
    Immediate,   // sets the clock and clears the command as it is written
    AfterReads,  // sets the clock and clears the command at the n-th read of the register
    Never,       // takes the command and never clears it
    ReadFails,   // takes the command, then answers reads of the register with an exception
};

// How the instrument answers a boot request (1 written to .BOOTREQ) over TCP: it takes the
// file name from .TFTPFILENAME and fetches the file from the TFTP server at its Modbus
// client's address, acknowledging every block.
struct BootOptions {
    int transfers = 2;             // fetches of the file, one after another
    TftpFetchOptions fetch;        // how each fetch behaves
    int port = 69;
};

struct BootFetch {
    std::string server;            // where the file was asked for
    std::string file;
    TftpFetchResult result;
};

// "a.b.c" as (a << 16) | (b << 8) | c; each part counts by its leading digits (none: 0).
uint32_t firmware_key(const std::string& version);

class Qmt880;

// A side of the instrument that lives in a file of its own (the journal window, the
// real-time waveform): called with the image lock held, after the instrument's own hooks,
// with the register range [first, end) of the request.
class Qmt880Part {
public:
    virtual ~Qmt880Part() = default;
    virtual void before_read(Qmt880& instrument, unsigned first, unsigned end);
    virtual void after_write(Qmt880& instrument, unsigned first, unsigned end);
};

class Qmt880 : public Instrument {
public:
    explicit Qmt880(const Qmt880Options& options = Qmt880Options());
    ~Qmt880() override;

    uint32_t key() const { return m_key; }
    // What makes this instrument's mains its own (sim/mains.h).
    double mains_seed() const { return m_seed; }
    double mains_load() const { return m_load; }
    // Whether this firmware has the register at all.
    bool has_register(uint16_t address) const;

    // Strict: a request touching a register this firmware lacks gets an exception;
    // otherwise such registers read as zeros.
    void set_strict(bool strict);
    bool strict() const;

    // The instrument clock runs this far from the PC's local time.
    void set_clock_offset(std::chrono::seconds offset);
    std::chrono::seconds clock_offset() const;
    // The clock stands still at `local` (seconds since the epoch, shown as local time)
    // until set again, whatever the offset says; 0: it runs again. Lets a test give each
    // cycle a time of its own without waiting for the seconds to pass.
    void set_clock_at(long long local);

    // Measured values stay as they are in the image (set() and set_block() change them)
    // while held, instead of following the simulated mains: a test gives a cycle values of
    // its own.
    void hold_values(bool held);

    // ALARM (firmware 2.2.0 and later).
    void set_alarm(uint16_t value);
    // Work-cycle load; firmware below 2.0.0 reports only the maximum, as seconds and ms.
    void set_cycle_load(unsigned max_ms, unsigned min_ms);
    // Applies from the next clock command on (one still pending is forgotten); `reads`
    // counts for AfterReads only.
    void set_clock_command(ClockCommand mode, int reads = 0);

    // Format commands from the next one on; `duration` is how long a format takes (Slow is
    // Normal with a long duration).
    void set_format(FormatMode mode, std::chrono::milliseconds duration);
    // Called, with the instrument's image lock held, whenever a format command has ended
    // well: the journal memory is to be laid out anew, erased, from the journal table.
    void set_format_listener(std::function<void()> formatted);
    // Applies from the next store command on (one still pending is forgotten); `reads`
    // counts for AfterReads only.
    void set_store_command(StoreCommand mode, int reads = 0);
    // Format commands carried out to the end, and store commands (.SETUP_SAVECMD) carried
    // out; commands refused for a wrong password or a value that is not the store code.
    int formats_done() const;
    int stores_done() const;
    int refused_commands() const;
    // Calibration store commands (1 written to .CALIB_SAVECMD).
    int calibration_stores() const;
    // Applies from the next boot request on.
    void set_boot(const BootOptions& options);
    // Boot requests taken (over either link), and the fetches that have ended so far.
    int boot_requests() const;
    std::vector<BootFetch> boot_fetches() const;
    // Waits until the fetches of the last boot request have ended; false after `limit`.
    bool wait_boot(std::chrono::milliseconds limit) const;
    // Serves the part's registers from now on, as long as the instrument lives.
    void attach(std::shared_ptr<Qmt880Part> part);

protected:
    void before_read(uint16_t address, uint16_t count) override;
    void after_write(uint16_t address, uint16_t count) override;
    bool rejects(uint16_t address, uint16_t count) const override;
    // .IFACE tells how the instrument is reached: 2 over TCP, 1 (RS485) over a serial line.
    void attached(bool tcp) override;

private:
    void write_identification();
    // Configuration, storage and command side (qmt880_config.cpp).
    void write_configuration();
    void config_after_write(unsigned first, unsigned end);
    void config_before_read(unsigned first, unsigned end);
    bool password_matches();
    void finish_store();
    bool store_read_fails(unsigned first, unsigned end) const;
    void advance_format();
    void refresh_clock();
    void set_clock_from_command();
    void start_boot();
    void encode_block(size_t index, double now);
    double scale_factor(double divisor) const;

    Qmt880Options m_options;
    uint32_t m_key;
    std::vector<bool> m_present; // per register: this firmware has it
    std::atomic<bool> m_strict;
    std::atomic<long long> m_clock_offset; // seconds
    std::atomic<long long> m_clock_at{0};  // set_clock_at
    std::atomic<bool> m_values_held{false}; // hold_values
    std::atomic<ClockCommand> m_clock_mode{ClockCommand::Immediate};
    std::atomic<int> m_clock_reads_due{0};
    // A clock command taken and not yet cleared, and the reads of it since (image lock held).
    std::atomic<bool> m_clock_pending{false};
    int m_clock_reads = 0;
    double m_factor[3];                    // U, I, P
    double m_seed;                         // per-instrument phase of the slow variations
    double m_load;                         // per-instrument share of the nominal currents
    // Per measured block: its descriptor and when it was last encoded (image lock held).
    std::vector<const RegDesc*> m_desc;
    std::vector<std::chrono::steady_clock::time_point> m_stamp;
    // Format command (image lock held): mode, duration and the one under way.
    FormatMode m_format_mode = FormatMode::Normal;
    std::chrono::milliseconds m_format_duration{200};
    bool m_formatting = false;
    FormatMode m_running_mode = FormatMode::Normal;
    std::chrono::milliseconds m_running_duration{200};
    std::chrono::steady_clock::time_point m_format_start;
    int m_formats_done = 0;
    std::function<void()> m_formatted;
    // Store command (image lock held): mode, and the one under way with its reads so far.
    StoreCommand m_store_mode = StoreCommand::Immediate;
    int m_store_reads_due = 0;
    bool m_store_pending = false;
    int m_store_reads = 0;
    int m_stores_done = 0;
    int m_calibration_stores = 0;
    int m_refused = 0;

    // The boot loader's fetches run on a thread of their own (image lock held to start it).
    mutable std::mutex m_boot_mutex;
    BootOptions m_boot;
    int m_boot_requests = 0;
    std::vector<BootFetch> m_boot_fetches;
    std::thread m_boot_thread;
    std::atomic<bool> m_boot_running{false};
    std::atomic<bool> m_boot_stop{false};
    std::vector<std::shared_ptr<Qmt880Part>> m_parts; // image lock held
};

} // namespace sim
