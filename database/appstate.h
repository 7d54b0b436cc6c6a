// Program-wide objects that the worker threads share with the workstation: the
// application event types, the tick counters that pace every acquisition thread, the
// closing flag and the handler that receives what the threads post. No windows here.
#pragma once

#include <atomic>
#include <chrono>
#include <wx/event.h>

// Command events with id 0 (created in this order at start-up).
wxDECLARE_EVENT(wxEVT_OPEN_VALUES, wxCommandEvent);    // int: device slot
wxDECLARE_EVENT(wxEVT_OPEN_CHART, wxCommandEvent);     // int: device slot
wxDECLARE_EVENT(wxEVT_COLLECTOR_DATA, wxCommandEvent); // int: device slot
wxDECLARE_EVENT(wxEVT_LOG_LINE, wxCommandEvent);       // string: one log line
wxDECLARE_EVENT(wxEVT_ALARM_SOUND, wxCommandEvent);    // nothing

// Destination of every event that worker threads post; null: nothing is posted. Set
// before the first thread starts and cleared only after the last one has ended.
extern wxEvtHandler* g_frame;
// Set when closing begins; log lines are no longer shown from then on.
extern std::atomic<bool> g_exiting;

// Tick counters: only a change of value matters to a reader. The collection counter is
// advanced with tick_collect(), which also wakes the waiting threads; the others are
// plain increments.
extern std::atomic<int> g_tick_collect;
extern std::atomic<int> g_tick_store;
extern std::atomic<int> g_tick_force;
extern std::atomic<int> g_tick_slice;

// One collection tick: increments g_tick_collect and wakes every wait_collect_tick().
void tick_collect();

// Wakes the wait_collect_tick() that watches `stop`, so that its caller looks at its
// flags again (after a stop request, for instance).
void wake_collector(const std::atomic<bool>& stop);
// Wakes every wait_collect_tick().
void wake_collectors();

// Blocks until g_tick_collect differs from `seen`, `stop` is set, a wake-up for this wait,
// or `fallback` has passed (a counter or flag changed without a wake-up is seen within
// that time). Returns the counter's value at the end of the wait.
int wait_collect_tick(int seen, const std::atomic<bool>& stop,
                      std::chrono::milliseconds fallback);

// Posts a command event of `type` with id 0 to `sink`; `text` and `number` become its
// string and integer. Nothing happens when `sink` is null. Any thread.
void post_event(wxEvtHandler* sink, wxEventType type, int number,
                const wxString& text = wxString());
// post_event to g_frame.
void post_to_frame(wxEventType type, int number, const wxString& text = wxString());
