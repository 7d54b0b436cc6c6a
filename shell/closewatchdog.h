// The bound on a close that a termination signal asked for: the process ends if the close
// has not ended within it. Writing the settings file does not count against the bound (with
// a thousand instruments that takes seconds on a busy machine, and a write cut short keeps
// nothing of the session), so the watchdog never ends the process while they are written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CloseWatchdog {
public:
    CloseWatchdog();

    // Starts the bound (once; later calls do nothing): `expire` runs on a thread of its own
    // when `bound`, not counting the time spent inside Writing sections, has passed.
    void Start(std::chrono::milliseconds bound, std::function<void()> expire);

    // The settings file is being written for as long as one lives (on one thread at a time).
    class Writing {
    public:
        explicit Writing(CloseWatchdog& watchdog);
        ~Writing();
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;

    private:
        CloseWatchdog& m_watchdog;
    };

private:
    using Clock = std::chrono::steady_clock;
    // Shared with the watchdog's thread, which the process may leave running at its end.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        Clock::time_point startedAt;
        bool writing = false;
        Clock::time_point writeBegan;
        Clock::duration paused{0};   // time spent writing since the start
    };
    std::shared_ptr<State> m_state;
};
