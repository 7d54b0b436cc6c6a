// A measuring QMT-880: identification, clock, scale exponents and live mains values
// encoded as the register map of its firmware generation says.
#pragma once

#include "sim.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct RegDesc;

namespace sim {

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
};

// "a.b.c" as (a << 16) | (b << 8) | c; each part counts by its leading digits (none: 0).
uint32_t firmware_key(const std::string& version);

class Qmt880 : public Instrument {
public:
    explicit Qmt880(const Qmt880Options& options = Qmt880Options());
    ~Qmt880() override;

    const Qmt880Options& options() const { return m_options; }
    uint32_t key() const { return m_key; }
    // Whether this firmware has the register at all.
    bool has_register(uint16_t address) const;

    // Strict: a request touching a register this firmware lacks gets an exception;
    // otherwise such registers read as zeros.
    void set_strict(bool strict);
    bool strict() const;

    // The instrument clock runs this far from the PC's local time.
    void set_clock_offset(std::chrono::seconds offset);
    std::chrono::seconds clock_offset() const;

    // ALARM (firmware 2.2.0 and later).
    void set_alarm(uint16_t value);
    // Work-cycle load; firmware below 2.0.0 reports only the maximum, as seconds and ms.
    void set_cycle_load(unsigned max_ms, unsigned min_ms);

protected:
    void before_read(uint16_t address, uint16_t count) override;
    void after_write(uint16_t address, uint16_t count) override;
    bool rejects(uint16_t address, uint16_t count) const override;

private:
    void write_identification();
    void refresh_clock();
    void encode_block(size_t index, double now);
    double scale_factor(double divisor) const;

    Qmt880Options m_options;
    uint32_t m_key;
    const RegDesc* m_table;
    size_t m_table_count;
    std::vector<bool> m_present; // per register: this firmware has it
    std::atomic<bool> m_strict;
    std::atomic<long long> m_clock_offset; // seconds
    double m_factor[3];                    // U, I, P
    double m_seed;                         // per-instrument phase of the slow variations
    double m_load;                         // per-instrument share of the nominal currents
    // Per measured block: its descriptor and when it was last encoded (image lock held).
    std::vector<const RegDesc*> m_desc;
    std::vector<std::chrono::steady_clock::time_point> m_stamp;
};

} // namespace sim
