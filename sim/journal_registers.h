// Where the instrument keeps its journal table and record maps in its register image: the
// registers that the journal memory's layout is read from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {
namespace journal_registers {

constexpr uint16_t kLogTable = 22000, kLogTableStep = 50, kLogSize = 22002;
constexpr uint16_t kWaveCount = 22380;
constexpr uint16_t kMap1 = 22400, kMap1Step = 100;
constexpr uint16_t kMap2 = 32000, kMap3 = 32100, kMap23Step = 500;
constexpr size_t kWaveBytes = 24576;   // one waveform record

} // namespace journal_registers
} // namespace sim
