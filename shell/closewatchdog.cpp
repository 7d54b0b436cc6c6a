/*
 * Runs the close bound on a detached thread that shares State through a shared_ptr. The thread
 * sleeps on `changed`, which the end of an Uncut section and MoveTime signal. After each look it
 * answers MoveTime on `looked`. Sections opened before Start pause nothing until Start is called.
 */
#include "shell/closewatchdog.h"

#include <algorithm>
#include <thread>

CloseWatchdog::CloseWatchdog(Time time) : m_state(std::make_shared<State>())
{
    m_state->manual = time == Time::MANUAL;
}

void CloseWatchdog::Start(std::chrono::milliseconds bound, std::function<void()> expire)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->started)
            return;
        m_state->started = true;
        m_state->startedAt = m_state->Now();
    }
    std::thread([state = m_state, bound, expire = std::move(expire)] {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            // Recorded before the check, so a MoveTime waiting on `looked` knows this look covered
            // every move so far.
            state->movesSeen = state->moves;
            const bool inside = state->uncut > 0;
            // Paused time pushes the deadline out: a bound of 5 s with 2 s spent in sections
            // expires 7 s after the start.
            const Clock::time_point due = state->startedAt + bound + state->paused;
            if (!inside && state->Now() >= due)
                break;
            state->looked.notify_all();
            // Manual time wakes it when it moves.
            if (inside || state->manual)
                state->changed.wait(lock);
            else
                state->changed.wait_until(lock, due);
        }
        state->expired = true;
        state->looked.notify_all();
        // expire runs without the mutex held, so it can call into the watchdog without blocking on
        // it.
        lock.unlock();
        expire();
    }).detach();
}

CloseWatchdog::Moved CloseWatchdog::MoveTime(std::chrono::milliseconds by,
                                             std::chrono::milliseconds within)
{
    State& state = *m_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.manual)
        return Moved::UNSEEN;
    state.manualNow += by;
    ++state.moves;
    state.changed.notify_all();
    if (!state.started)
        return Moved::WAITS;
    if (!state.looked.wait_for(lock, within,
                               [&] { return state.expired || state.movesSeen == state.moves; }))
        return Moved::UNSEEN;
    return state.expired ? Moved::EXPIRED : Moved::WAITS;
}

CloseWatchdog::Uncut::Uncut(CloseWatchdog& watchdog) : m_watchdog(watchdog)
{
    State& state = *m_watchdog.m_state;
    std::lock_guard<std::mutex> lock(state.mutex);
    // Only the outermost section records when it began.
    if (state.uncut++ == 0)
        state.uncutBegan = state.Now();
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
            state.paused += state.Now() - std::max(state.uncutBegan, state.startedAt);
    }
    // Notified after unlocking, so the thread wakes to a deadline that includes the new pause.
    state.changed.notify_all();
}
