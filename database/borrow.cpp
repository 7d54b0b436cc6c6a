#include "database/borrow.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>
#include <wx/log.h>
#include <wx/utils.h>

#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/locks.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kStepMs = 50;
// One read with all its attempts on a link whose instrument stopped answering, rounded up.
constexpr long kReadMarginMs = 8000;
constexpr long kDefaultIntervalMs = 2000;

// What install_link_borrowing was given; GUI thread only.
CollectorThread* const* s_threads = nullptr;
const int* s_interval = nullptr;
void (*s_idle)() = nullptr;

// GUI thread only. Several borrowings may pause the same thread (instruments on one
// line); it is asked to resume when the last of them lets go.
std::array<int, N_DEVICES> s_holds{};
// Per borrowed device, innermost last: the slots whose threads that borrowing paused.
std::array<std::vector<std::vector<int>>, N_DEVICES> s_paused;
// Ports that the GUI thread holds for a borrowing: asking for one of them again can only
// wait on itself.
std::vector<std::pair<int, wxString>> s_heldPorts;

CollectorThread* thread_of(int slot) { return s_threads ? s_threads[slot] : nullptr; }

// The device's own slot first, then every other slot that reaches its instrument over the
// port name or address `name`.
std::vector<int> sharing_slots(int index, const wxString& name)
{
    std::vector<int> slots{index};
    if (name.empty())
        return slots;
    for (int j = 0; j < N_DEVICES; ++j)
        if (j != index && g_devices[j] && link_name(*g_devices[j]) == name)
            slots.push_back(j);
    return slots;
}

void hold_pause(int slot)
{
    if (s_holds[slot]++ == 0)
        if (CollectorThread* t = thread_of(slot))
            t->RequestPause();
}

// True when that was the last hold, so the thread was asked to resume.
bool drop_pause(int slot)
{
    if (s_holds[slot] > 0 && --s_holds[slot] > 0)
        return false;
    if (CollectorThread* t = thread_of(slot))
        t->ResumeAcquire();
    return true;
}

bool all_paused(const std::vector<int>& slots)
{
    return std::all_of(slots.begin(), slots.end(), [](int s) {
        CollectorThread* t = thread_of(s);
        return !t || t->m_paused;
    });
}

bool none_paused(const std::vector<int>& slots)
{
    return std::none_of(slots.begin(), slots.end(), [](int s) {
        CollectorThread* t = thread_of(s);
        return t && t->m_paused;
    });
}

// Sleeps in 50 ms steps until done(), each step followed by the installed idle work (in
// the workstation one pass of the event loop with every window closed to input, so that
// paints, timers - the collection tick that moves the threads on - and posted events go
// on). False when the limit passed first.
template <class Done>
bool wait_steps(Done done, long limit_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        wxMilliSleep(kStepMs);
        if (s_idle)
            s_idle();
    }
    return true;
}

bool port_held_here(const wxString& name)
{
    return std::any_of(s_heldPorts.begin(), s_heldPorts.end(),
                       [&name](const std::pair<int, wxString>& p) { return p.second == name; });
}

// LockPort without its endless wait: one try per step until the limit.
int lock_port_bounded(const wxString& name, long limit_ms, int index)
{
    static const std::atomic<bool> one_try{true};
    if (name.empty() || port_held_here(name))
        return LINK_NO_LOCK;
    int slot = LINK_NO_LOCK;
    if (!wait_steps([&] { return (slot = LockPort(name, &one_try)) >= 0; }, limit_ms))
        wxLogError(L"Связь с прибором %d не получена за %ld мс: порт %s остается занят", index,
                   limit_ms, name);
    return slot;
}

int open_link(const DeviceRecord& rec, modbus_t*& ctx, long limit_ms, int index)
{
    wxString why;
    const int slot = open_device_link(
        rec, [&](const wxString& name) { return lock_port_bounded(name, limit_ms, index); },
        ctx, &why);
    if (!why.empty())
        wxLogError(L"Связь с прибором %d: %s", index, why);
    if (slot >= 0)
        s_heldPorts.emplace_back(slot, link_name(rec));
    return slot;
}

void give_back_pauses(const std::vector<int>& slots, int index, long limit_ms)
{
    std::vector<int> resumed;
    for (int s : slots)
        if (drop_pause(s))
            resumed.push_back(s);
    if (!wait_steps([&] { return none_paused(resumed); }, limit_ms))
        wxLogDebug("Link of device %d given back; an acquisition thread has not resumed yet",
                   index);
}

} // namespace

long borrow_wait_limit_ms()
{
    const long interval = s_interval ? std::max(*s_interval, 0) : kDefaultIntervalMs;
    return 3 * interval + kReadMarginMs;
}

int borrow_device_link(modbus_t*& ctx, int index)
{
    ctx = nullptr;
    if (index < 0 || index >= N_DEVICES || !g_devices[index])
        return LINK_NO_CONTEXT;
    return borrow_device_link_as(ctx, index, *g_devices[index]);
}

int borrow_device_link_as(modbus_t*& ctx, int index, const DeviceRecord& rec)
{
    ctx = nullptr;
    if (index < 0 || index >= N_DEVICES)
        return LINK_NO_CONTEXT;
    const long limit = borrow_wait_limit_ms();
    const std::vector<int> slots = sharing_slots(index, link_name(rec));
    for (int s : slots)
        hold_pause(s);

    int result;
    if (wait_steps([&] { return all_paused(slots); }, limit)) {
        result = open_link(rec, ctx, limit, index);
    } else {
        wxLogError(L"Связь с прибором %d не получена за %ld мс: поток опроса не остановился",
                   index, limit);
        // The limit holds three collection intervals and a whole read with its attempts: a
        // thread still not at a gate is held by transfers that get no answer.
        set_transfer_unanswered(true);
        result = LINK_NO_LOCK;
    }
    // A failed borrowing leaves no thread frozen.
    if (result < 0) {
        give_back_pauses(slots, index, limit);
        return result;
    }
    s_paused[index].push_back(slots);
    return result;
}

void return_device_link(modbus_t*& ctx, int slot, int index)
{
    CloseModbus(ctx);
    if (slot >= 0 && slot < LOCK_SLOTS) {
        UnlockPort(slot);
        s_heldPorts.erase(std::remove_if(s_heldPorts.begin(), s_heldPorts.end(),
                                         [slot](const std::pair<int, wxString>& p) {
                                             return p.first == slot;
                                         }),
                          s_heldPorts.end());
    }
    if (index < 0 || index >= N_DEVICES)
        return;
    std::vector<int> slots;
    if (!s_paused[index].empty()) {
        slots = std::move(s_paused[index].back());
        s_paused[index].pop_back();
    } else if (s_holds[index] == 0) {
        // Nothing of ours holds this thread: withdraw whatever request is left.
        slots = {index};
    }
    give_back_pauses(slots, index, borrow_wait_limit_ms());
}

void install_link_borrowing(CollectorThread* const* threads, const int* collector_interval_ms,
                            void (*idle)())
{
    s_threads = threads;
    s_interval = collector_interval_ms;
    s_idle = idle;
    SetDeviceModbusHooks(borrow_device_link, return_device_link);
}
