// Named locks across threads, and opening Modbus links to the simulated instrument over
// TCP (127.0.0.30 and .31) and RTU (a pseudo-terminal pair).
#include "device/devicerecord.h"
#include "device/link.h"
#include "device/locks.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>
#include <thread>

namespace {

// Polls until the condition holds; a hang would otherwise stall the whole run.
bool eventually(const std::function<bool()>& condition)
{
    // The 20-second limit is only a safety net; the condition is checked every millisecond, so a
    // condition that already holds returns at once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        // Returning false instead of looping on lets the caller's ASSERT report a stuck condition
        // and end the test.
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// These cases count requests and are not about time-outs: an answer must never come too
// late, however busy the machine.
void patient(modbus_t* ctx)
{
    // libmodbus takes the response time-out as seconds plus microseconds, so this is ten seconds.
    modbus_set_response_timeout(ctx, 10, 0);
}

// A thread that locks a port name, reports the slot and lets go again when told.
class PortWaiter {
public:
    PortWaiter(PortLockTable& table, wxString name, const std::atomic<bool>* stop = nullptr)
    {
        // The name is captured by value because the constructor's parameter ends when it returns.
        // The table is captured by reference and must outlive the waiter.
        m_thread = std::thread([this, &table, name, stop] {
            // Blocks until the name's slot is free or the stop flag is set. A stopped wait gives
            // LINK_NO_LOCK, as StopFlagEndsAWait checks.
            const int slot = table.Lock(name, stop);
            // The slot is stored before m_done is set, so a test that sees done() true also reads
            // the final slot.
            m_slot = slot;
            m_done = true;
            // Keeps the lock until release() fulfils the promise, so a test can inspect the table
            // while this thread still owns the slot.
            m_release.get_future().wait();
            table.Unlock(slot);
        });
    }
    ~PortWaiter()
    {
        // Releasing before the join is required: otherwise the thread would wait on the promise
        // forever and join would never return.
        release();
        m_thread.join();
    }
    bool done() const { return m_done; }
    int slot() const { return m_slot; }
    void release()
    {
        // exchange makes release idempotent. A second set_value on the same promise throws
        // std::future_error, so an early release() followed by the destructor's call must not
        // reach it twice.
        if (!m_released.exchange(true))
            m_release.set_value();
    }

private:
    std::atomic<bool> m_done{false};
    // -100 only marks "not written yet". Tests read slot() after done() is true.
    std::atomic<int> m_slot{-100};
    std::atomic<bool> m_released{false};
    std::promise<void> m_release;
    std::thread m_thread;
};

// Holds many names at once, spread over threads as acquisition threads would hold them
// (ThreadSanitizer also follows at most 64 held locks per thread).
class ManyHolders {
public:
    static const int PER_THREAD = 32;

    // m_release is taken from m_go before any thread starts, so every thread waits on one shared
    // future and a single set_value frees them all.
    ManyHolders(int count, std::function<int(int)> lock, std::function<void(int)> unlock)
        : m_slots(count, -100), m_release(m_go.get_future().share())
    {
        // With count 70, the loop starts three threads over indexes 0–31, 32–63 and 64–69. min
        // keeps the last range from running past count.
        for (int first = 0; first < count; first += PER_THREAD) {
            const int last = std::min(count, first + PER_THREAD);
            // first and last are copied because the loop variables change. Each thread gets its
            // own copies of lock and unlock.
            m_threads.emplace_back([this, first, last, lock, unlock] {
                for (int i = first; i < last; ++i)
                    m_slots[i] = lock(i);
                // Counted only after every slot of this range is written, so the constructor's
                // wait also orders those writes before any read of slots().
                ++m_ready;
                m_release.wait();
                for (int i = first; i < last; ++i)
                    unlock(m_slots[i]);
            });
            // One thread after the other: the resource table refuses while its guard is
            // busy, and the slots come out in order.
            const int threads = static_cast<int>(m_threads.size());
            // The result is ignored. If a thread never gets ready, construction goes on after the
            // time limit, and the caller's slot checks fail instead.
            eventually([&] { return m_ready == threads; });
        }
    }
    ~ManyHolders()
    {
        release();
        for (std::thread& t : m_threads)
            t.join();
    }
    void release()
    {
        if (!m_released.exchange(true))
            m_go.set_value();
    }
    // Valid once built: each thread wrote its part before counting itself ready.
    const std::vector<int>& slots() const { return m_slots; }

private:
    // Element i holds the slot of name i. Each thread writes only its own range, so no element is
    // written by two threads.
    std::vector<int> m_slots;
    std::promise<void> m_go;
    std::shared_future<void> m_release;
    std::atomic<int> m_ready{0};
    std::atomic<bool> m_released{false};
    std::vector<std::thread> m_threads;
};

} // namespace

// ---------------------------------------------------------------------------
// Port locks

TEST(PortLocks, SecondUserOfAPortWaitsForTheFirstAndGetsTheSameSlot)
{
    // LockPort works on the shared g_portLocks table, which the test then inspects directly.
    const int first = LockPort("COM3");
    ASSERT_GE(first, 0);
    {
        PortWaiter second(g_portLocks, "COM3");
        // A user count of 2 proves the waiter has registered on the held slot. Checking done()
        // alone could pass only because the thread had not started yet.
        ASSERT_TRUE(eventually([&] { return g_portLocks.UsersOf(first) == 2; }));
        EXPECT_FALSE(second.done());

        // The waiter takes the same slot rather than a fresh one, because the name stays on the
        // slot while it still has a user.
        UnlockPort(first);
        ASSERT_TRUE(eventually([&] { return second.done(); }));
        EXPECT_EQ(second.slot(), first);
        EXPECT_EQ(g_portLocks.NameOf(first), "COM3"); // still held by the second
    }
    // The PortWaiter's destructor has let go, so the slot now has no users and its name is
    // cleared.
    EXPECT_EQ(g_portLocks.NameOf(first), "");
    EXPECT_EQ(g_portLocks.UsersOf(first), 0);
}

TEST(PortLocks, ANameWaitsOnItsOwnSlotNotOnAFreedOne)
{
    auto table = std::make_unique<PortLockTable>();
    ASSERT_EQ(table->Lock("COM1"), 0);
    ASSERT_EQ(table->Lock("COM2"), 1);
    // Freeing slot 0 leaves an empty slot ahead of COM2's. The waiter must still queue on slot 1,
    // where COM2 is held, and must not take slot 0.
    table->Unlock(0);

    PortWaiter other(*table, "COM2");
    ASSERT_TRUE(eventually([&] { return table->UsersOf(1) == 2; }));
    EXPECT_FALSE(other.done());
    EXPECT_EQ(table->NameOf(0), "");

    table->Unlock(1);
    ASSERT_TRUE(eventually([&] { return other.done(); }));
    EXPECT_EQ(other.slot(), 1);
}

TEST(PortLocks, RefusalsComeAtOnce)
{
    auto table = std::make_unique<PortLockTable>();
    ASSERT_EQ(table->Lock("mine"), 0);
    {
        // The other names are held from other threads, because the table refuses a name that the
        // calling thread already holds.
        ManyHolders others(
            LOCK_SLOTS - 1,
            [&](int i) { return table->Lock(wxString::Format("port%d", i)); },
            [&](int slot) { table->Unlock(slot); });
        // The slots come out as 1, 2, 3 and so on because ManyHolders starts each thread only
        // after the previous one holds all its names.
        for (int i = 0; i < LOCK_SLOTS - 1; ++i)
            ASSERT_EQ(others.slots()[i], i + 1);

        EXPECT_EQ(table->Lock("one more"), LINK_NO_LOCK); // table full
        EXPECT_EQ(table->Lock("mine"), LINK_NO_LOCK);     // this thread holds it already
        EXPECT_EQ(table->UsersOf(0), 1);
        EXPECT_EQ(table->Lock(""), LINK_NO_LOCK);

        // Only the holder lets go of a port; indexes outside the table are ignored.
        const wxString seventh = table->NameOf(7);
        // Slot 7 is held by a ManyHolders thread, so this thread's Unlock must leave the slot's
        // name and user count as they were.
        table->Unlock(7);
        EXPECT_EQ(table->NameOf(7), seventh);
        EXPECT_EQ(table->UsersOf(7), 1);
        table->Unlock(-1);
        table->Unlock(LOCK_SLOTS);
    }
    // Once ManyHolders has let go, slot 1 is the lowest free slot again, so the next name lands
    // there.
    EXPECT_EQ(table->Lock("one more"), 1);
    table->Unlock(1);
    table->Unlock(0);
}

TEST(PortLocks, StopFlagEndsAWait)
{
    auto table = std::make_unique<PortLockTable>();
    const int held = table->Lock("COM5");
    ASSERT_EQ(held, 0);
    std::atomic<bool> stop{false};
    {
        PortWaiter waiter(*table, "COM5", &stop);
        ASSERT_TRUE(eventually([&] { return table->UsersOf(held) == 2; }));
        // The holder still has the port, so only the flag can end the waiter's wait.
        stop = true;
        ASSERT_TRUE(eventually([&] { return waiter.done(); }));
        EXPECT_EQ(waiter.slot(), LINK_NO_LOCK);
        EXPECT_EQ(table->UsersOf(held), 1); // counted itself off, name kept for the holder
        EXPECT_EQ(table->NameOf(held), "COM5");
    }
    table->Unlock(held);
    EXPECT_EQ(table->NameOf(held), "");

    // A free port is taken even with a stop flag.
    std::atomic<bool> go{false};
    EXPECT_EQ(table->Lock("COM6", &go), 0);
    table->Unlock(0);
}

// ---------------------------------------------------------------------------
// Resource locks

TEST(ResourceLocks, HeldNameIsRefusedAndFreeSlotsAreReused)
{
    auto table = std::make_unique<ResourceLockTable>();
    std::promise<int> taken;
    std::promise<void> release;
    // The holder runs on its own thread, so the test thread's TryLock of the same name comes from
    // another user and is refused.
    std::thread holder([&] {
        const int slot = table->TryLock("qmt880_1.db");
        taken.set_value(slot);
        release.get_future().wait();
        table->Unlock(slot);
    });
    ASSERT_EQ(taken.get_future().get(), 0);

    // TryLock does not block: the refusal comes back at once, while the holder still waits.
    EXPECT_EQ(table->TryLock("qmt880_1.db"), LINK_NO_LOCK);
    EXPECT_EQ(table->Used(), 1);

    ASSERT_EQ(table->TryLock("qmt880_2.db"), 1);
    EXPECT_EQ(table->TryLock("qmt880_2.db"), LINK_NO_LOCK); // not recursive
    EXPECT_EQ(table->Used(), 2);
    table->Unlock(1);
    EXPECT_EQ(table->TryLock("qmt880_3.db"), 1); // reuses the freed slot
    EXPECT_EQ(table->Used(), 2);
    table->Unlock(1);

    release.set_value();
    holder.join();
    // The holder thread unlocked before joining, so slot 0 is free again and the same name gets
    // it.
    EXPECT_EQ(table->TryLock("qmt880_1.db"), 0);
    table->Unlock(0);
}

TEST(ResourceLocks, FullTableRefusesAndKeepsWorking)
{
    auto table = std::make_unique<ResourceLockTable>();
    ASSERT_EQ(table->TryLock("db-mine"), 0);
    {
        ManyHolders others(
            LOCK_SLOTS - 1,
            [&](int i) { return table->TryLock(wxString::Format("db%d", i)); },
            [&](int slot) { table->Unlock(slot); });
        for (int i = 0; i < LOCK_SLOTS - 1; ++i)
            ASSERT_EQ(others.slots()[i], i + 1);
        EXPECT_EQ(table->TryLock("db-extra"), LINK_NO_LOCK);
        // Used() counts the slots in use; here every one of the LOCK_SLOTS slots is taken.
        EXPECT_EQ(table->Used(), LOCK_SLOTS);
        table->Unlock(0);
        EXPECT_EQ(table->TryLock("db-extra"), 0); // the guard was given back on refusal
        table->Unlock(0);
    }
}

TEST(ResourceLocks, DifferentNamesTakenAtOnceAreNeverRefused)
{
    // Acquisition threads start together and each takes its own file name: a busy table
    // is no reason to report the name as held by another instrument.
    auto table = std::make_unique<ResourceLockTable>();
    // Eight threads each running 2000 rounds make it likely that calls meet on the table's guard.
    // The names never collide, so every refusal would be wrong.
    const int threads = 8, rounds = 2000;
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const wxString name = wxString::Format("qmt880_%d.db", t);
            // Spinning on go makes all threads start their rounds together, which raises the
            // contention the test is after.
            while (!go.load())
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                const int slot = table->TryLock(name);
                // Any negative slot counts as a refusal. With distinct names the test expects none
                // at all.
                if (slot < 0)
                    ++refused;
                else
                    table->Unlock(slot);
            }
        });
    go = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(refused.load(), 0);
}

TEST(ResourceLocks, AcquireMarksTheSlotInUse)
{
    const int used = g_resourceLocks.Used();
    // With false, AcquireResource returns LINK_OK without taking a slot, so Used() stays the same.
    EXPECT_EQ(AcquireResource("qmt880_9.db", false), LINK_OK);
    EXPECT_EQ(g_resourceLocks.Used(), used);

    // With true, the result is the slot index now held.
    const int slot = AcquireResource("qmt880_9.db", true);
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(ResourceInUse(slot));
    // A second acquire of a held name is refused, because resource locks are not recursive.
    EXPECT_EQ(AcquireResource("qmt880_9.db", true), LINK_NO_LOCK);

    UnlockResource(g_resourceLocks.Used()); // outside 0 .. used - 1: ignored
    EXPECT_TRUE(ResourceInUse(slot));
    UnlockResource(slot);
    EXPECT_FALSE(ResourceInUse(slot));
    // After the unlock, the same name gets the same slot back.
    EXPECT_EQ(TryLockResource("qmt880_9.db"), slot);
    UnlockResource(slot);
}

// ---------------------------------------------------------------------------
// Modbus links

TEST(ModbusLink, TcpOpensWithSlave255AndCloses)
{
    sim::Instrument inst;
    // Register 100 gets a known value so the read can be checked against it.
    inst.set(100, 0x1234);
    sim::TcpServer server(inst, testsupport::loopback(30), 502);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    modbus_t* ctx = nullptr;
    // On success ctx is filled in. FailedOpensLeaveNoContext checks that a failed open leaves it
    // null.
    ASSERT_EQ(OpenModbusTcp(wxString(testsupport::loopback(30)), 502, ctx), LINK_OK);
    ASSERT_NE(ctx, nullptr);
    patient(ctx);
    uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(ctx, 100, 1, &word), 1);
    EXPECT_EQ(word, 0x1234);
    // CloseModbus takes the pointer by reference and resets it to null.
    CloseModbus(ctx);
    EXPECT_EQ(ctx, nullptr);

    const auto seen = inst.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The simulator records the slave and function of each request. Function 3 is the Modbus
    // read-holding-registers code that modbus_read_registers sends.
    EXPECT_EQ(seen[0].slave, 255);
    EXPECT_EQ(seen[0].function, 3);
}

TEST(ModbusLink, RtuReachesItsSlaveOnASharedLine)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Instrument seven, nine;
    seven.set(100, 7);
    nine.set(100, 9);
    // Both simulated instruments answer on one RTU server on the pty's a side; the client opens
    // the b side.
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(7, seven);
    line.add(9, nine);
    ASSERT_TRUE(line.start(&error)) << error;

    modbus_t* ctx = nullptr;
    // Addressing slave 9, and checking below that seven saw nothing, proves that only the
    // addressed slave answered and not simply the first one added.
    ASSERT_EQ(OpenModbusRtu(wxString(pty.b()), 115200, 'E', 9, ctx), LINK_OK);
    ASSERT_NE(ctx, nullptr);
    patient(ctx);
    uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(ctx, 100, 1, &word), 1);
    EXPECT_EQ(word, 9);
    CloseModbus(ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(seven.request_count(), 0u);
    ASSERT_EQ(nine.request_count(), 1u);
    EXPECT_EQ(nine.requests()[0].slave, 9);
}

// The RTU library refuses slave addresses above 247; left unnoticed, every request would
// go out to the address of the context's last accepted setting.
TEST(ModbusLink, RtuSlaveAddressesAbove247FailTheOpenAndSayWhy)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Instrument last;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(247, last);
    ASSERT_TRUE(line.start(&error)) << error;

    modbus_t* ctx = nullptr;
    wxString why;
    // 247 is the highest accepted address, so this open succeeds and why stays empty.
    ASSERT_EQ(OpenModbusRtu(wxString(pty.b()), 115200, 'E', 247, ctx, &why), LINK_OK);
    patient(ctx);
    uint16_t word = 0;
    EXPECT_EQ(modbus_read_registers(ctx, 100, 1, &word), 1);
    CloseModbus(ctx);
    EXPECT_TRUE(why.empty()) << why;

    // 248, 250 and 255 test the first refused address, a value in between and the highest byte
    // value.
    for (int slave : {248, 250, 255}) {
        SCOPED_TRACE(slave);
        why.clear();
        EXPECT_EQ(OpenModbusRtu(wxString(pty.b()), 115200, 'E', slave, ctx, &why),
                  LINK_CONNECT_FAILED);
        EXPECT_EQ(ctx, nullptr);
        // The blank after %d makes the number match exactly, so 25 could not pass by matching
        // inside 250.
        EXPECT_TRUE(why.Contains(wxString::Format(L"адрес ведомого %d ", slave))) << why;
        EXPECT_TRUE(why.Contains(L"от 0 до 247")) << why;
    }
    // Only the open with 247 sent a request; the refused opens reached no instrument.
    ASSERT_EQ(last.request_count(), 1u);
    EXPECT_EQ(last.requests()[0].slave, 247);
}

// The one open of a record's link: its lock first, the lock given back when the open
// fails.
TEST(ModbusLink, DeviceLinkOpensUnderItsLockAndGivesItBackOnFailure)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    DeviceRecord rec;
    // No simulator serves this line. Only the port open, the slave-address check and the lock
    // handling are under test.
    rec.m_Connection = CONNECTION_SERIAL;
    rec.m_PortName = wxString(pty.b());
    struct Case {
        const char* id;
        int expected;
    } const cases[] = {{"17", 0}, {"250", LINK_CONNECT_FAILED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        rec.m_ID = c.id;
        std::vector<wxString> locked;
        modbus_t* ctx = nullptr;
        wxString why;
        // The callback records each name it is asked to lock. This shows that open_device_link
        // locks the record's port exactly once, also when the open then fails.
        const int slot = open_device_link(
            rec,
            [&locked](const wxString& name) {
                locked.push_back(name);
                return LockPort(name);
            },
            ctx, &why);
        EXPECT_EQ(locked, std::vector<wxString>{rec.m_PortName});
        if (c.expected == 0) {
            ASSERT_GE(slot, 0);
            EXPECT_NE(ctx, nullptr);
            CloseModbus(ctx);
            UnlockPort(slot);
        } else {
            // On failure the result is the error code, not a slot, and the port lock must already
            // have been given back.
            EXPECT_EQ(slot, c.expected);
            EXPECT_EQ(ctx, nullptr);
            EXPECT_TRUE(why.Contains("250")) << why;
        }
        // With the stop flag already set, LockPort takes a free port but gives up instead of
        // waiting. A lock left behind therefore fails this check at once rather than hanging.
        static const std::atomic<bool> one_try{true};
        const int again = LockPort(rec.m_PortName, &one_try);
        EXPECT_GE(again, 0) << "the port is free again";
        UnlockPort(again);
    }
    rec.m_Connection = CONNECTION_NONE;
    modbus_t* ctx = nullptr;
    // With no connection type the open returns LINK_NO_CONTEXT. The callback's 0 would pass for a
    // slot, so only the error code proves the open stopped.
    EXPECT_EQ(open_device_link(rec, [](const wxString&) { return 0; }, ctx), LINK_NO_CONTEXT);
}

TEST(ModbusLink, FailedOpensLeaveNoContext)
{
    struct Case {
        const char* name;
        std::function<int(modbus_t*&)> open;
        int expected;
    };
    // An empty name or address and an unknown parity must give LINK_NO_CONTEXT. A missing port, or
    // no server at the address, must give LINK_CONNECT_FAILED.
    const Case cases[] = {
        {"missing serial port",
         [](modbus_t*& c) { return OpenModbusRtu("/dev/qmt-no-such-port", 115200, 'E', 1, c); },
         LINK_CONNECT_FAILED},
        {"empty port name",
         [](modbus_t*& c) { return OpenModbusRtu("", 115200, 'N', 1, c); }, LINK_NO_CONTEXT},
        {"unknown parity",
         [](modbus_t*& c) { return OpenModbusRtu("/dev/ttyS0", 9600, 'X', 1, c); },
         LINK_NO_CONTEXT},
        {"nobody listening",
         [](modbus_t*& c) {
             // Nothing is started on this address, so the connect finds no server.
             return OpenModbusTcp(wxString(testsupport::loopback(31)), 502, c);
         },
         LINK_CONNECT_FAILED},
        {"empty address", [](modbus_t*& c) { return OpenModbusTcp("", 502, c); },
         LINK_NO_CONTEXT},
    };
    for (const Case& c : cases) {
        // ctx starts as a non-null pointer (its own address), so the check below proves the failed
        // open wrote null rather than leaving a null that was already there.
        modbus_t* ctx = reinterpret_cast<modbus_t*>(&ctx); // must be overwritten
        EXPECT_EQ(c.open(ctx), c.expected) << c.name;
        EXPECT_EQ(ctx, nullptr) << c.name;
    }

    modbus_t* none = nullptr;
    // Closing a null context is allowed and leaves it null.
    CloseModbus(none);
    EXPECT_EQ(none, nullptr);
}
