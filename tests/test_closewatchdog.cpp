// The bound of a close asked for by a termination signal, and the settings write that it
// never cuts.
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

// A write of the settings that lasts past the bound (a thousand instruments on a busy
// machine) is never cut, whether it began before the bound started or after; the time it
// took is added to the bound.
TEST(CloseWatchdog, NeverEndsTheCloseWhileTheSettingsAreWritten)
{
    for (const bool beforeStart : {false, true}) {
        SCOPED_TRACE(beforeStart ? "write begun before the start" : "write begun after the start");
        CloseWatchdog watchdog;
        Expiry expiry;
        Clock::time_point start;
        {
            std::optional<CloseWatchdog::Writing> writing;
            if (beforeStart)
                writing.emplace(watchdog);
            start = Clock::now();
            watchdog.Start(milliseconds(100), expiry.Callback());
            if (!beforeStart)
                writing.emplace(watchdog);
            EXPECT_FALSE(expiry.Expired(milliseconds(400))) << "ended during the write";
        }
        const Clock::time_point written = Clock::now();
        ASSERT_TRUE(expiry.Expired(milliseconds(10000))) << "never ended after the write";
        const Clock::time_point ended = expiry.when.get();
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(ended - start).count(), 500);
        EXPECT_TRUE(ended > written) << "ended before the write did";
    }
}

} // namespace
