// Lending an instrument's link to the GUI thread while real acquisition threads run,
// without windows or display: what the simulated instrument hears, which threads stand
// aside, what is given back, and what a failed or timed-out borrowing leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/borrow.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/link.h"
#include "device/locks.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"

namespace {

using testsupport::connection_runs;
using testsupport::each_once;
using testsupport::LinkSlots;
using testsupport::LogCapture;
using testsupport::loopback;
using testsupport::port_free;
using testsupport::TcpInstrument;

bool wait_until(const std::function<bool()>& done, long ms = LinkSlots::kWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LinkTest : public ::testing::Test {
protected:
    TcpInstrument& Serve(int n) { return m_link.Serve(n); }
    DeviceRecord& AddRecord(int slot, const std::string& ip) { return m_link.AddRecord(slot, ip); }
    CollectorThread& StartThread(int slot) { return m_link.StartThread(slot); }
    bool StopThread(int slot) { return m_link.StopThread(slot); }
    // Lets the collection ticks and the threads run for a while.
    static void Settle()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * LinkSlots::kTickMs));
    }

    LinkSlots m_link;
};

TEST_F(LinkTest, TheThreadLetsGoBeforeTheBorrowerConnectsAndReconnectsAfter)
{
    TcpInstrument& t = Serve(1);
    ASSERT_TRUE(t.started);
    AddRecord(0, t.ip);
    CollectorThread& thread = StartThread(0);
    ASSERT_TRUE(wait_until([&] { return t.inst.request_count() > 3; }));

    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, 0);
    ASSERT_GE(slot, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(thread.m_paused);
    // Only the borrower's connection stays open.
    EXPECT_TRUE(wait_until([&] { return t.inst.open_connections() == 1; }));
    const size_t mine = t.inst.request_count();
    uint16_t clock[6] = {};
    EXPECT_TRUE(qmt_read_et(ctx, nullptr, 0, 19000, 6, clock, sizeof clock, nullptr));
    EXPECT_TRUE(qmt_read_et(ctx, nullptr, 0, 19000, 6, clock, sizeof clock, nullptr));
    EXPECT_TRUE(thread.m_paused) << "the thread must not come back while the link is lent";

    ReleaseDeviceModbus(ctx, slot, 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_FALSE(thread.m_pauseRequest);
    EXPECT_FALSE(thread.m_paused);
    const int borrower = t.inst.requests().at(mine).connection;
    ASSERT_TRUE(wait_until([&] {
        const std::vector<sim::Request> log = t.inst.requests();
        return log.back().connection != borrower;
    }));

    const std::vector<int> runs = connection_runs(t.inst);
    EXPECT_TRUE(each_once(runs)) << "two connections were in use at once";
    ASSERT_GE(runs.size(), 3u);
    EXPECT_NE(std::find(runs.begin(), runs.end(), borrower), runs.begin());
    EXPECT_NE(runs.back(), borrower);
}

// Two slots on one address (the same instrument twice): the second thread waits for the
// port while the first holds it. Borrowing either must end with the link, and neither
// thread may slip in while it is lent.
TEST_F(LinkTest, BorrowingOnASharedAddressPausesEveryThreadOnIt)
{
    TcpInstrument& t = Serve(2);
    ASSERT_TRUE(t.started);
    AddRecord(0, t.ip);
    AddRecord(1, t.ip);
    CollectorThread& first = StartThread(0);
    ASSERT_TRUE(wait_until([&] { return t.inst.request_count() > 3; }));
    CollectorThread& second = StartThread(1);
    Settle();

    for (int device : {1, 0}) {
        SCOPED_TRACE(device);
        modbus_t* ctx = nullptr;
        const int slot = AcquireDeviceModbus(ctx, device);
        ASSERT_GE(slot, 0);
        EXPECT_TRUE(first.m_paused);
        EXPECT_TRUE(second.m_paused);
        const size_t mine = t.inst.request_count();
        uint16_t word = 0;
        EXPECT_TRUE(qmt_read_et(ctx, nullptr, 0, 19000, 1, &word, sizeof word, nullptr));
        const int borrower = t.inst.requests().at(mine).connection;
        ReleaseDeviceModbus(ctx, slot, device);
        EXPECT_FALSE(first.m_paused);
        EXPECT_FALSE(second.m_paused);
        ASSERT_TRUE(wait_until([&] { return t.inst.requests().back().connection != borrower; }));
    }
    EXPECT_TRUE(each_once(connection_runs(t.inst))) << "two connections were in use at once";
}

// A borrowing that fails leaves no thread frozen and no port locked.
TEST_F(LinkTest, AFailedBorrowingWithdrawsItsPause)
{
    TcpInstrument& t = Serve(3);
    ASSERT_TRUE(t.started);
    struct Case {
        const char* name;
        int connection;
        std::string ip;
        int code;
    } const cases[] = {
        {"no connection configured", 0, t.ip, LINK_NO_CONTEXT},
        {"nothing listens at the address", 1, loopback(4), LINK_CONNECT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord& rec = AddRecord(0, c.ip);
        rec.m_Connection = c.connection;
        CollectorThread& thread = StartThread(0);
        Settle();

        modbus_t* ctx = nullptr;
        EXPECT_EQ(AcquireDeviceModbus(ctx, 0), c.code);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_FALSE(thread.m_pauseRequest);
        EXPECT_FALSE(thread.m_paused);

        // A give-back without a link only withdraws a pause, and waits for its end.
        thread.RequestPause();
        ASSERT_TRUE(wait_until([&] { return thread.m_paused.load(); }));
        ReleaseDeviceModbus(ctx, -1, 0);
        EXPECT_FALSE(thread.m_pauseRequest);
        EXPECT_FALSE(thread.m_paused);

        // The thread itself takes the port at each attempt; once it has ended, nothing may
        // hold it.
        EXPECT_TRUE(StopThread(0));
        EXPECT_TRUE(port_free(c.ip));
        m_link.RemoveRecord(0);
    }
}

} // namespace
