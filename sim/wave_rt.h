// The instrument's real-time waveform: a freeze command takes the waveform being sampled
// (2048 samples of six signed channels and three frequency words), a part command places
// one part of it in the read window, an unlock releases it; with fault switches. Also
// the service registers beside it: the analysis code and the work-cycle counter reset.
#pragma once

#include "sim/command_register.h"
#include "sim/qmt880.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

struct WaveRtFaults {
    bool never_clear = false;  // commands stay in .QMTA_WAVE_RT_CMD
    int clear_at_read = 0;     // a command clears at this read of the register (0: at once)
    bool refuse_lock = false;  // the freeze command ends with result 1
    bool refuse_unlock = false;
    int error_at_part = 0;     // the n-th part command ends with result 1
};

class WaveRt : public Qmt880Part {
public:
    // The part size follows the firmware: 32 words before 2.0.0, 64 from it.
    explicit WaveRt(uint32_t fw_key);

    void set_faults(const WaveRtFaults& faults);
    // Back to a fresh instrument: no faults, nothing frozen, nothing counted.
    void reset();
    // Freezes a waveform as if another client had (lock state 1).
    void freeze();
    bool locked() const;
    // The waveform of the last freeze: 12288 words, then the three frequency words.
    std::vector<uint16_t> frozen() const;
    int locks() const;
    int unlocks() const;
    int part_commands() const;
    // Writes of .QMTA_RESET_CIRCLE and the values written.
    std::vector<uint16_t> cycle_resets() const;

    void before_read(Qmt880& q, unsigned first, unsigned end) override;
    void after_write(Qmt880& q, unsigned first, unsigned end) override;

private:
    void take_snapshot();

    unsigned m_part_words;
    mutable std::mutex m_mutex;
    WaveRtFaults m_faults;
    bool m_locked = false;
    std::vector<uint16_t> m_wave;
    int m_locks = 0, m_unlocks = 0, m_parts = 0, m_snapshots = 0;
    CommandRegister m_command{23300}; // .QMTA_WAVE_RT_CMD
    std::vector<uint16_t> m_resets;
};

} // namespace sim
