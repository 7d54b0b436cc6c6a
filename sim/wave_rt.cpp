// The simulated instrument's real-time waveform and service registers.
#include "sim/wave_rt.h"

#include <cmath>

namespace sim {

namespace {

// A write whose range [first, end) covers kCmd runs a command; one covering kResetCircle is
// logged.
constexpr uint16_t kCmd = 23300, kError = 23301, kLockMode = 23302, kPart = 23303, kFreq = 23304;
constexpr uint16_t kWindow = 23210;
constexpr uint16_t kResetCircle = 31002;
constexpr unsigned kWords = 12288, kChannels = 6;
constexpr uint32_t kFw200 = 0x20000;

} // namespace

// Firmware keys below kFw200 get 32-word parts, the rest 64, so the 12288 words make 384 or 192
// parts.
WaveRt::WaveRt(uint32_t fw_key) : m_part_words(fw_key < kFw200 ? 32 : 64) {}

void WaveRt::set_faults(const WaveRtFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults = faults;
    // The part counter restarts so error_at_part counts from the new fault set.
    m_parts = 0;
    m_command.configure(faults.never_clear, faults.clear_at_read);
}

void WaveRt::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_snapshots is kept, so a later freeze still differs from earlier ones.
    m_faults = WaveRtFaults();
    m_locked = false;
    m_locks = m_unlocks = m_parts = 0;
    m_command.configure(false, 0);
    m_resets.clear();
}

void WaveRt::take_snapshot()
{
    // Voltages and currents with both signs; each freeze a little different.
    ++m_snapshots;
    // Caller holds m_mutex. Word k is sample k/6 of channel k%6; a period is 409.6 samples, so the
    // 2048 samples hold five, and channel c is shifted by c*1.0472 rad. Amplitudes 30000 and 12000
    // drop by 50 per snapshot: 29950 and 11950 at the first.
    m_wave.assign(kWords + 3, 0);
    for (unsigned k = 0; k < kWords; ++k) {
        const unsigned sample = k / kChannels, channel = k % kChannels;
        const double amp = (channel % 2 == 0 ? 30000.0 : 12000.0) - 50.0 * m_snapshots;
        const double v = amp * std::sin(2 * M_PI * sample / 409.6 + channel * 2.0944 / 2);
        // Negative values keep their two's-complement bits: -100 is stored as 65436.
        m_wave[k] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v)));
    }
    m_wave[kWords] = 50012;
    m_wave[kWords + 1] = 49990;
    m_wave[kWords + 2] = static_cast<uint16_t>(40000 + m_snapshots);
}

void WaveRt::freeze()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    take_snapshot();
    m_locked = true;
}

bool WaveRt::locked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locked;
}

std::vector<uint16_t> WaveRt::frozen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wave;
}

int WaveRt::locks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locks;
}

int WaveRt::unlocks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlocks;
}

int WaveRt::part_commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parts;
}

std::vector<uint16_t> WaveRt::cycle_resets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

void WaveRt::after_write(Qmt880& q, unsigned first, unsigned end)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (first <= kResetCircle && end > kResetCircle)
        m_resets.push_back(q.get(kResetCircle));
    if (first > kCmd || end <= kCmd)
        return;
    const uint16_t command = q.get(kCmd);
    uint16_t result = 0;
    switch (command) {
    case 1:
        ++m_locks;
        if (m_faults.refuse_lock) {
            result = 1;
            break;
        }
        take_snapshot();
        m_locked = true;
        q.set_block(kFreq, {m_wave[kWords], m_wave[kWords + 1], m_wave[kWords + 2]});
        break;
    case 2: {
        const unsigned part = q.get(kPart);
        // The && chain stops before the increment, so m_parts counts only locked, in-range part
        // commands; error_at_part 3 fails the third of those.
        if (!m_locked || part >= kWords / m_part_words || ++m_parts == m_faults.error_at_part) {
            result = 1;
            break;
        }
        // Part p is words p*m_part_words up to the next part: with 64-word parts, part 2 is words
        // 128 to 191.
        q.set_block(kWindow, std::vector<uint16_t>(m_wave.begin() + part * m_part_words,
                                                   m_wave.begin() + (part + 1) * m_part_words));
        break;
    }
    case 3:
        ++m_unlocks;
        if (m_faults.refuse_unlock) {
            result = 1;
            break;
        }
        m_locked = false;
        break;
    // Any other word, 0 included, leaves the result, lock mode and command register as they are.
    default:
        return;
    }
    q.set(kError, result);
    q.set(kLockMode, m_locked ? 1 : 0);
    m_command.taken(q);
}

void WaveRt::before_read(Qmt880& q, unsigned first, unsigned end)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Updated only when the read covers it, so a freeze() made without a register write still
    // reads as 1.
    if (first <= kLockMode && end > kLockMode)
        q.set(kLockMode, m_locked ? 1 : 0);
    m_command.reading(q, first, end);
}

} // namespace sim
