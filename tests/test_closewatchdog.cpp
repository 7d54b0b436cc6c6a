// The bound of a close asked for by a termination signal, and the work that it never cuts
// (the settings write, a firmware update writing the instrument).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "shell/closewatchdog.h"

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
// added to the bound.
TEST(CloseWatchdog, NeverEndsTheCloseInsideAnUncutSection)
{
    enum When { AFTER_START, BEFORE_START, NESTED };
    struct Case {
        const char* what;
        When when;
    } const cases[] = {
        {"section begun after the start", AFTER_START},
        {"section begun before the start", BEFORE_START},
        {"settings written inside an update", NESTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseWatchdog watchdog;
        Expiry expiry;
        Clock::time_point start;
        {
            std::optional<CloseWatchdog::Uncut> outer;
            if (c.when == BEFORE_START)
                outer.emplace(watchdog);
            start = Clock::now();
            watchdog.Start(milliseconds(100), expiry.Callback());
            if (c.when != BEFORE_START)
                outer.emplace(watchdog);
            if (c.when == NESTED) {
                const CloseWatchdog::Uncut inner(watchdog);
                EXPECT_FALSE(expiry.Expired(milliseconds(50))) << "ended during the inner one";
            }
            EXPECT_FALSE(expiry.Expired(milliseconds(400))) << "ended during the section";
        }
        const Clock::time_point ended_section = Clock::now();
        ASSERT_TRUE(expiry.Expired(milliseconds(10000))) << "never ended after the section";
        const Clock::time_point ended = expiry.when.get();
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended - start).count(), 500);
        EXPECT_TRUE(ended > ended_section) << "ended before the section did";
    }
}

} // namespace
