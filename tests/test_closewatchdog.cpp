// The bound of a close asked for by a termination signal, and the work that it never cuts
// (the settings write, a firmware update writing the instrument).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <vector>

#include "shell/closewatchdog.h"

static void PrintTo(CloseWatchdog::Moved moved, std::ostream* os)
{
    const char* const names[] = {"WAITS", "EXPIRED", "UNSEEN"};
    *os << names[static_cast<int>(moved)];
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// When the watchdog ended the close, as a future the test can wait on with a bound.
struct Expiry {
    std::promise<Clock::time_point> promise;
    std::future<Clock::time_point> when = promise.get_future();
    std::function<void()> Callback()
    {
        // The watchdog's thread may outlive a failed test: it holds the promise, not this.
        auto shared = std::make_shared<std::promise<Clock::time_point>>(std::move(promise));
        return [shared] { shared->set_value(Clock::now()); };
    }
    bool Expired(milliseconds within) { return when.wait_for(within) == std::future_status::ready; }
};

TEST(CloseWatchdog, EndsTheCloseAfterItsBound)
{
    CloseWatchdog watchdog;
    Expiry expiry;
    const Clock::time_point start = Clock::now();
    watchdog.Start(milliseconds(100), expiry.Callback());
    ASSERT_TRUE(expiry.Expired(milliseconds(10000)));
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(expiry.when.get() - start).count(), 100);
}

// Work that must not be cut and lasts past the bound (the settings of a thousand
// instruments on a busy machine, a firmware update writing the instrument) is never cut,
// whether it began before the bound started or after, or nests another section that ends
// first (the settings written at a signal that came during an update); the time it took is
// added to the bound. The watchdog's time is moved by hand, and each move says what the
// watchdog made of it.
TEST(CloseWatchdog, NeverEndsTheCloseInsideAnUncutSection)
{
    using Moved = CloseWatchdog::Moved;
    constexpr Moved WAITS = Moved::WAITS, EXPIRED = Moved::EXPIRED;
    enum Op { START, OPEN, CLOSE, MOVE };
    struct Step {
        Op op;
        int ms = 0;          // MOVE: by how much
        Moved moved = WAITS; // MOVE: what the watchdog made of it
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The bound is 100 ms throughout.
    const Case cases[] = {
        {"no section", {{START}, {MOVE, 99}, {MOVE, 1, EXPIRED}}},
        {"section begun after the start",
         {{START}, {OPEN}, {MOVE, 400}, {CLOSE}, {MOVE, 99}, {MOVE, 1, EXPIRED}}},
        {"section begun before the start",
         {{OPEN}, {MOVE, 1000}, {START}, {MOVE, 400}, {CLOSE}, {MOVE, 99}, {MOVE, 1, EXPIRED}}},
        {"settings written inside an update",
         {{START}, {MOVE, 50}, {OPEN}, {MOVE, 200}, {OPEN}, {MOVE, 200}, {CLOSE}, {MOVE, 200},
          {CLOSE}, {MOVE, 49}, {MOVE, 1, EXPIRED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseWatchdog watchdog(CloseWatchdog::Time::MANUAL);
        Expiry expiry;
        std::vector<std::unique_ptr<CloseWatchdog::Uncut>> open;
        int at = 0;   // ms of manual time moved so far
        for (const Step& s : c.steps) {
            switch (s.op) {
            case START:
                watchdog.Start(milliseconds(100), expiry.Callback());
                break;
            case OPEN:
                open.push_back(std::make_unique<CloseWatchdog::Uncut>(watchdog));
                break;
            case CLOSE:
                open.pop_back();
                break;
            case MOVE:
                at += s.ms;
                ASSERT_EQ(watchdog.MoveTime(milliseconds(s.ms)), s.moved) << "at " << at << " ms";
                break;
            }
        }
        EXPECT_TRUE(expiry.Expired(milliseconds(10000))) << "the close was never ended";
    }
}

} // namespace
