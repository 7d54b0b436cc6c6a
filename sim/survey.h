// A survey in fast time: the instrument's clock runs ahead second by second while its
// action points watch the clock, the 3- and 20-second counters, the NTP time and the
// data-ready flags, and write time-stamped records of the simulated mains into the logs
// of its journal table (each log a ring buffer) and its voltage events into the event log.
//
// How the instrument reads an action point:
// - a condition compares "register OP value" (register on the left), unsigned, the 32-bit
//   element where the register starts one (NTP_TIMESTAMP);
// - conditions switched OFF are left out; condition k joins the ones before it by its
//   operation (0 AND, 1 OR); a trigger without a condition never holds;
// - the ON trigger acts once, on its false-to-true edge: the action point switches on and
//   runs its ON actions; the OFF trigger switches it off again (running its OFF actions),
//   which re-arms the ON trigger;
// - "LOG1" to "LOG8" write one record to log 0 to 7, "Send UDP" announces the instrument
//   for the journal read-out; delays and the other actions are not simulated.
//
// The clock-driven registers of a simulated second t (instrument local time):
// DATETIME, NTP_TIMESTAMP (local time less the time zone and leap seconds of
// .QMTA_NTP_TIME_ZONE / .QMTA_NTP_LEEP_SECONDS), 3SCounter = t mod 3, 20SCounter = t mod 20,
// DataReady element 1 = 2 when a 10-second interval closes at t, element 4 = 2 when a
// 10-minute interval closes, element 5 = 1 when an event ends at t (0 otherwise).
// A record holds the values of the interval that has just closed.
#pragma once

#include "sim/qmt880.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

enum class EventType : uint16_t { Dip = 0, Swell = 1, Interruption = 2 };

// A voltage event; its record is written when it ends.
struct SurveyEvent {
    long long at = 0;          // seconds after the start of the run
    EventType type = EventType::Dip;
    uint32_t duration_ms = 0;
    // Dip and interruption: residual voltage in hundredths of a percent; swell: the
    // ratio to the nominal in thousandths.
    uint16_t factor = 0;
    uint16_t phase = 1;        // 1..3: where the markers of its intervals go
};

struct SurveyRun {
    long long seconds = 0;     // how far the clock runs from the instrument's time now
    std::vector<SurveyEvent> events;
};

// A few events over a run of `seconds`: a dip to 45 % for 3 s at a quarter of it, a swell
// of 1.15 for 100 ms at half of it and an interruption of 200 s at three quarters.
std::vector<SurveyEvent> seeded_events(long long seconds);

// The byte layout of the journal memory of an instrument's table: the offset of each log
// (0..7) and the total with the waveform records.
struct JournalLayout {
    uint64_t offset[8] = {};
    uint32_t records[8] = {};
    unsigned size[8] = {};      // data words per record
    uint64_t total = 0;
};
JournalLayout journal_layout(const Instrument& instrument);

// Runs the survey: the memory laid out erased from the instrument's journal table,
// filled as the action points write, and returned. The instrument's clock is left at the
// end of the run. `on_announce` is called for each "Send UDP" action.
std::vector<uint8_t> run_survey(Qmt880& instrument, const SurveyRun& run,
                                const std::function<void()>& on_announce = {});

} // namespace sim
