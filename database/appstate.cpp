// The event types are defined in the order the workstation creates them.
#include "database/appstate.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

wxDEFINE_EVENT(wxEVT_OPEN_VALUES, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_OPEN_CHART, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_COLLECTOR_DATA, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_LOG_LINE, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_ALARM_SOUND, wxCommandEvent);

wxEvtHandler* g_frame = nullptr;
std::atomic<bool> g_exiting{false};
std::atomic<int> g_tick_collect{0};
std::atomic<int> g_tick_store{0};
std::atomic<int> g_tick_force{0};
std::atomic<int> g_tick_slice{0};

namespace {

// Idle acquisition threads sleep here instead of polling the counter: a thousand threads
// waking every 10 ms would cost more than a core doing nothing. The waits are spread over
// shards, so that a tick does not make every woken thread queue for one mutex and a stop
// request wakes only the few threads of one shard.
struct Shard {
    std::mutex mutex;
    std::condition_variable cond;
    unsigned long wakes = 0;   // wake-ups other than ticks, under mutex
};

constexpr size_t kShards = 32;

// Never destroyed: a thread that was left running at exit may still wait here.
Shard* shards()
{
    static Shard* all = new Shard[kShards];
    return all;
}

Shard& shard_of(const std::atomic<bool>& stop)
{
    return shards()[(reinterpret_cast<uintptr_t>(&stop) / 64) % kShards];
}

void wake_shard(Shard& s, bool count)
{
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (count)
            ++s.wakes;
    }
    s.cond.notify_all();
}

} // namespace

void tick_collect()
{
    // A wait either sees the new value in its test (made under its shard's mutex) or is
    // already waiting when its shard is notified: the shard's mutex is taken in between.
    ++g_tick_collect;
    for (size_t i = 0; i < kShards; ++i)
        wake_shard(shards()[i], false);
}

void wake_collector(const std::atomic<bool>& stop) { wake_shard(shard_of(stop), true); }

void wake_collectors()
{
    for (size_t i = 0; i < kShards; ++i)
        wake_shard(shards()[i], true);
}

int wait_collect_tick(int seen, const std::atomic<bool>& stop,
                      std::chrono::milliseconds fallback)
{
    Shard& s = shard_of(stop);
    std::unique_lock<std::mutex> lock(s.mutex);
    const unsigned long wakes = s.wakes;
    s.cond.wait_for(lock, fallback, [&] {
        return g_tick_collect.load() != seen || stop.load() || s.wakes != wakes;
    });
    return g_tick_collect.load();
}

void post_to_frame(wxEventType type, int number, const wxString& text)
{
    post_event(g_frame, type, number, text);
}

void post_event(wxEvtHandler* sink, wxEventType type, int number, const wxString& text)
{
    if (!sink)
        return;
    auto* event = new wxCommandEvent(type, 0);
    event->SetInt(number);
    // A copy of the characters: the event crosses threads and must share no buffer.
    if (!text.empty())
        event->SetString(wxString(text.wc_str(), text.length()));
    wxQueueEvent(sink, event);
}
