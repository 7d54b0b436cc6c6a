#include "shell/closewatchdog.h"

#include <algorithm>
#include <thread>

CloseWatchdog::CloseWatchdog() : m_state(std::make_shared<State>()) {}

void CloseWatchdog::Start(std::chrono::milliseconds bound, std::function<void()> expire)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->started)
            return;
        m_state->started = true;
        m_state->startedAt = Clock::now();
    }
    std::thread([state = m_state, bound, expire = std::move(expire)] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            if (state->uncut > 0) {
                state->changed.wait(lock);
                continue;
            }
            const Clock::time_point due = state->startedAt + bound + state->paused;
            if (Clock::now() >= due)
                break;
            state->changed.wait_until(lock, due);
        }
        lock.unlock();
        expire();
    }).detach();
}

CloseWatchdog::Uncut::Uncut(CloseWatchdog& watchdog) : m_watchdog(watchdog)
{
    std::lock_guard<std::mutex> lock(m_watchdog.m_state->mutex);
    if (m_watchdog.m_state->uncut++ == 0)
        m_watchdog.m_state->uncutBegan = Clock::now();
}

CloseWatchdog::Uncut::~Uncut()
{
    State& state = *m_watchdog.m_state;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (--state.uncut > 0)
            return;
        // A section that began before the bound started counts from the start on.
        if (state.started)
            state.paused += Clock::now() - std::max(state.uncutBegan, state.startedAt);
    }
    state.changed.notify_all();
}
