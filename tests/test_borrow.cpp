// Lending an instrument's link to the GUI thread while real acquisition threads run,
// without windows or display: what the simulated instrument hears, which threads stand
// aside, what is given back, and what a failed or timed-out borrowing leaves behind.
#include <gtest/gtest.h>

#include <modbus.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "database/borrow.h"
#include "database/collector.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/instrumenttools.h"
#include "device/link.h"
#include "device/locks.h"
#include "device/transfertexts.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"

// Readable failure output for the lines of a box.
static void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str() << '"'; }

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
        bool unanswered; // the borrowing says the instrument does not answer
    } const cases[] = {
        {"no connection configured", 0, t.ip, LINK_NO_CONTEXT, false},
        {"nothing listens at the address", 1, loopback(4), LINK_CONNECT_FAILED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord& rec = AddRecord(0, c.ip);
        rec.m_Connection = c.connection;
        CollectorThread& thread = StartThread(0);
        Settle();

        modbus_t* ctx = nullptr;
        // What an earlier transfer left is not taken for the borrowing's finding.
        set_transfer_unanswered(!c.unanswered);
        EXPECT_EQ(AcquireDeviceModbus(ctx, 0), c.code);
        EXPECT_EQ(transfer_unanswered(), c.unanswered);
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

// The serial branch: the borrower's own context reaches the record's slave address on the
// record's line settings, while the thread on that line stands aside.
TEST_F(LinkTest, ASerialLinkIsLentWithTheRecordsAddressBaudAndParity)
{
    struct Case {
        int speed;          // index into the baud-rate table
        int parity;         // index into "NOE"
        const char* id;     // read by its leading digits
        speed_t baud;
        bool odd;
        int slave;
    } const cases[] = {
        {7, 1, "17", B9600, true, 17},
        {11, 2, " 5 (panel)", B115200, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        sim::PtyPair pty;
        std::string error;
        ASSERT_TRUE(pty.start(&error)) << error;
        sim::Instrument inst;
        sim::RtuServer line(pty.a(), baud_rate(c.speed), parity_letter(c.parity));
        line.add(c.slave, inst);
        ASSERT_TRUE(line.start(&error)) << error;

        DeviceRecord& rec = AddRecord(0, "");
        rec.m_Connection = CONNECTION_SERIAL;
        rec.m_PortName = wxString(pty.b());
        rec.m_Speed = c.speed;
        rec.m_Parity = c.parity;
        rec.m_ID = c.id;
        CollectorThread& thread = StartThread(0);
        ASSERT_TRUE(wait_until([&] { return inst.request_count() > 3; }));

        modbus_t* ctx = nullptr;
        const int slot = AcquireDeviceModbus(ctx, 0);
        ASSERT_GE(slot, 0);
        ASSERT_NE(ctx, nullptr);
        EXPECT_TRUE(thread.m_paused);
        termios tio{};
        ASSERT_EQ(tcgetattr(modbus_get_socket(ctx), &tio), 0);
        // A pseudo-terminal keeps the baud rate, the stop bits and the odd-parity bit that
        // the link set; it always clears the parity enable and forces 8 data bits.
        EXPECT_EQ(cfgetospeed(&tio), c.baud);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);

        // The requests are counted: the answer must not come too late on a busy machine.
        modbus_set_response_timeout(ctx, 10, 0);
        const size_t before = inst.request_count();
        uint16_t clock[6] = {};
        EXPECT_TRUE(qmt_read_et(ctx, nullptr, 0, REG_DATETIME, 6, clock, sizeof clock, nullptr));
        const std::vector<sim::Request> seen = inst.requests();
        ASSERT_EQ(seen.size(), before + 1) << "only the borrower talks while the link is lent";
        EXPECT_EQ(seen.back().slave, c.slave);
        EXPECT_EQ(seen.back().address, REG_DATETIME);
        ReleaseDeviceModbus(ctx, slot, 0);
        EXPECT_FALSE(thread.m_paused);
        EXPECT_TRUE(wait_until([&] { return inst.request_count() > before + 3; }))
            << "the thread reads again";

        EXPECT_TRUE(StopThread(0));
        EXPECT_TRUE(port_free(rec.m_PortName));
        m_link.RemoveRecord(0);
    }
}

// Slave addresses the RTU library refuses fail the borrowing with the reason in the log.
TEST_F(LinkTest, ARefusedSlaveAddressFailsTheBorrowingAndSaysWhy)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    DeviceRecord& rec = AddRecord(0, "");
    rec.m_Connection = CONNECTION_SERIAL;
    rec.m_PortName = wxString(pty.b());
    rec.m_ID = "250";

    LogCapture log;
    modbus_t* ctx = nullptr;
    EXPECT_EQ(AcquireDeviceModbus(ctx, 0), LINK_CONNECT_FAILED);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(port_free(rec.m_PortName));
    int errors = 0;
    for (const auto& e : log.entries())
        if (e.first == wxLOG_Error) {
            ++errors;
            EXPECT_TRUE(e.second.Contains(L"адрес ведомого 250 ")) << e.second;
        }
    EXPECT_EQ(errors, 1);
}

// What a tool tells its user: the lines of its one box.
class ToolBox : public ToolUi {
public:
    void Begin(const wxString&, uint64_t) override {}
    bool Progress(uint64_t) override { return true; }
    void End() override {}
    bool Ask(const wxString&, const wxString&) override { return true; }
    void Error(const wxString& text) override { errors.push_back(text); }
    void Done(const wxString&, const wxString&) override {}
    std::vector<wxString> errors;
};

// A tool on an instrument whose acquisition thread is inside a stretch of reads that get no
// answer, each read lasting seconds with its attempts, or only the refusal of a gateway
// whose instrument failed (exception 4): the thread lends the link after the attempt on the
// line, and the tool alone says what became of its request, in its one box.
TEST_F(LinkTest, AToolOnAnInstrumentThatDoesNotAnswerSaysSoInItsOneBox)
{
    struct Case {
        const char* name;
        bool refuse;           // exception 4 rather than silence
        const wchar_t* cause;  // the tool's second line
    } const cases[] = {
        {"a gateway that never answers", false, kNoAnswer},
        {"a gateway whose instrument failed", true, kInstrumentRefused},
    };
    int host = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpInstrument& t = Serve(host++);
        ASSERT_TRUE(t.started);
        AddRecord(0, t.ip);
        StartThread(0);
        ASSERT_TRUE(wait_until([&] { return t.inst.request_count() > 3; }));
        Device device(0, nullptr);
        ASSERT_TRUE(device.m_loaded);

        // The scale exponents are read one after another without a gate between them: the
        // thread is held there for the reads' whole length unless the request ends them.
        t.inst.clear_requests();
        if (c.refuse)
            t.inst.add_exception_range(REG_MBSCALE_U, REG_MBSCALE_P + 1, 4);
        else
            t.inst.fall_silent_at(REG_MBSCALE_U);
        ASSERT_TRUE(wait_until([&] {
            for (const sim::Request& r : t.inst.requests())
                if (r.address == REG_MBSCALE_U)
                    return true;
            return false;
        })) << "the thread never read the scale";
        if (c.refuse)
            t.inst.add_exception_range(0, 0xFFFF, 4);

        LogCapture log;
        ToolBox box;
        EXPECT_FALSE(ResetCircle(device, box));
        EXPECT_EQ(box.errors, (std::vector<wxString>{L"Ошибка записи команды", c.cause}));
        for (const auto& e : log.entries())
            EXPECT_GT(e.first, wxLOG_Warning) << "a second box: " << e.second;
        // The thread reads again on its own link.
        EXPECT_FALSE(m_link.Thread(0)->m_paused);
        EXPECT_TRUE(StopThread(0));
        EXPECT_TRUE(port_free(wxString(t.ip)));
        m_link.RemoveRecord(0);
    }
}

// Another thread holds a port, from construction to destruction.
class PortHeldElsewhere {
public:
    explicit PortHeldElsewhere(const wxString& name)
    {
        m_thread = std::thread([this, name] {
            const int slot = LockPort(name, &m_giveUp);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_slot = slot;
            m_answered = true;
            m_cond.notify_all();
            m_cond.wait(lock, [this] { return m_release; });
            lock.unlock();
            UnlockPort(slot);
        });
    }
    ~PortHeldElsewhere()
    {
        m_giveUp = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_cond.notify_all();
        m_thread.join();
    }
    // Whether the thread holds the port; it gives up waiting for it after `ms`.
    bool Taken(long ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_answered; }))
            m_giveUp = true;
        return m_answered && m_slot >= 0;
    }

private:
    std::atomic<bool> m_giveUp{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_answered = false, m_release = false;
    int m_slot = LINK_NO_LOCK;
    std::thread m_thread;
};

// A wait that reaches its limit says so in the log.
TEST_F(LinkTest, ABorrowingThatTimesOutSaysSo)
{
    TcpInstrument& t = Serve(6);
    ASSERT_TRUE(t.started);
    AddRecord(0, t.ip);
    const long limit = borrow_wait_limit_ms();

    // A borrowing that must wait in vain; a link it gets anyway is given back at once.
    auto expect_timeout = [&](const wchar_t* says, bool unanswered) {
        LogCapture log;
        modbus_t* ctx = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const int slot = AcquireDeviceModbus(ctx, 0);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (slot >= 0) {
            ReleaseDeviceModbus(ctx, slot, 0);
            ADD_FAILURE() << "the borrowing got the link";
            return;
        }
        EXPECT_EQ(slot, LINK_NO_LOCK);
        EXPECT_EQ(transfer_unanswered(), unanswered);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_GE(waited.count(), limit);
        int errors = 0;
        for (const auto& e : log.entries())
            if (e.first == wxLOG_Error) {
                ++errors;
                EXPECT_TRUE(e.second.StartsWith(L"Связь с прибором 0 не получена за")) << e.second;
                EXPECT_TRUE(e.second.Contains(says)) << e.second;
            }
        EXPECT_EQ(errors, 1);
    };
    {
        SCOPED_TRACE("a thread that does not pause");
        // A thread started while the ticks are held has no cycle to run: it waits idle and
        // never reaches a gate, where alone it could pause.
        m_link.HoldTicks(true);
        StartThread(0);
        expect_timeout(L"поток опроса не остановился", true);
        m_link.HoldTicks(false);
        EXPECT_TRUE(StopThread(0));
    }
    {
        SCOPED_TRACE("a port that stays taken");
        PortHeldElsewhere holder(wxString(t.ip));
        ASSERT_TRUE(holder.Taken(LinkSlots::kWaitMs)) << "the port was not free";
        expect_timeout(L"остается занят", false);
    }
}

} // namespace
