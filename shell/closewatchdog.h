// The bound on a close that a termination signal asked for: the process ends if the close
// has not ended within it. Work that must not be cut does not count against the bound, so
// the watchdog never ends the process while it runs: the settings file being written (with
// a thousand instruments that takes seconds on a busy machine, and a write cut short keeps
// nothing of the session) and a firmware update writing the instrument (a half-written
// instrument is worse than a late exit).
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
    // when `bound`, not counting the time spent inside Uncut sections, has passed.
    void Start(std::chrono::milliseconds bound, std::function<void()> expire);

    // Work that must not be cut runs for as long as one lives. Sections may nest (the
    // settings written at a signal that came during a firmware update): the bound resumes
    // when the outermost one ends.
    class Uncut {
    public:
        explicit Uncut(CloseWatchdog& watchdog);
        ~Uncut();
        Uncut(const Uncut&) = delete;
        Uncut& operator=(const Uncut&) = delete;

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
        int uncut = 0;               // sections open now
        Clock::time_point uncutBegan; // when the outermost one began
        Clock::duration paused{0};   // time spent inside sections since the start
    };
    std::shared_ptr<State> m_state;
};
