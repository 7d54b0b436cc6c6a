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
    // The time the bound is counted in: the steady clock, or time that stands still until
    // MoveTime moves it (for tests: what the watchdog does on either side of its bound then
    // never depends on how busy the machine is).
    enum class Time { STEADY, MANUAL };
    explicit CloseWatchdog(Time time = Time::STEADY);

    // Starts the bound (once; later calls do nothing): `expire` runs on a thread of its own
    // when `bound`, not counting the time spent inside Uncut sections, has passed.
    void Start(std::chrono::milliseconds bound, std::function<void()> expire);

    // What the watchdog's thread made of the time it was moved to.
    enum class Moved {
        WAITS,     // the close goes on (also when the bound has not started)
        EXPIRED,   // the bound has passed: `expire` runs or has run
        UNSEEN,    // the thread did not look at the new time within the limit
    };
    // Manual time only: moves the time on by `by` and returns once the watchdog's thread
    // has looked at the new time, or after `within` of real time.
    Moved MoveTime(std::chrono::milliseconds by,
                   std::chrono::milliseconds within = std::chrono::seconds(10));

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
        bool expired = false;
        // Manual time: where it stands, how often it was moved and how many of those moves
        // the watchdog's thread has looked at (it tells `looked` each time).
        bool manual = false;
        Clock::time_point manualNow;
        unsigned moves = 0;
        unsigned movesSeen = 0;
        std::condition_variable looked;

        Clock::time_point Now() const { return manual ? manualNow : Clock::now(); }
    };
    std::shared_ptr<State> m_state;
};
