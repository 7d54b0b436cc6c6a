// The acquisition thread against simulated instruments: what the instrument sees per
// cycle, what reaches the GUI-side record, the database and the posted events, and how
// pause, resume and stop behave, also on a shared port.
#include "database/collector.h"
#include "database/sqlite_startup.h"
#include "device/descriptors.h"
#include "device/decimal.h"

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/parmtable.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"
#include "tests/thread_slot.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

// The databases in a folder; each keeps its rollback journal beside it between commits.
std::vector<wxString> database_files(const wxString& dir)
{
    std::vector<wxString> files;
    for (const wxString& f : testsupport::files_in(dir))
        if (!f.EndsWith("-journal"))
            files.push_back(f);
    return files;
}

using Clock = std::chrono::steady_clock;
using testsupport::loopback;

// Generous bounds: only a thread that never gets there takes this long.
constexpr int kWaitMs = 30000;
// A stop reaches a thread within about a second (an attempt on the line runs out its
// time-outs first); the margin is for a busy machine.
constexpr long kStopWithinMs = 4000;
// How long "nothing more happens" is watched for.
constexpr int kQuietMs = 400;
// Attempts of one read (device/functions.h).
constexpr int kReadAttempts = 11;

constexpr int P_FREQ = 0;       // ac10sfreq, 16000, one value
constexpr int P_URMS = 16;      // urms, 1000, L1..L3
constexpr int P_DU = 17;        // du, never flagged here
constexpr int P_HARM_U1 = 41;   // harm_u_L1, 2000, harmonic orders

// How much of its cycles an instrument answered, as the pane lines end.
const wchar_t* const kAnsweredSome = L": прибор отвечает не на все запросы: часть значений отсутствует";
const wchar_t* const kAnsweredNone = L": прибор не отвечает: значения не считываются";
const wchar_t* const kAnsweredAll = L": прибор снова отвечает на все запросы";

// The main frame's stand-in: collects what the threads post.
class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        Bind(wxEVT_COLLECTOR_DATA, [this](wxCommandEvent& e) { data.push_back(e.GetInt()); });
        Bind(wxEVT_LOG_LINE, [this](wxCommandEvent& e) {
            lines.push_back(e.GetString());
            line_times.push_back(Clock::now());
            line_data.push_back(data.size());
        });
    }
    int DataOf(int slot) const
    {
        int n = 0;
        for (int s : data)
            n += s == slot;
        return n;
    }
    // Lines that end with `text` (pane lines begin with the instrument).
    int LinesEnding(const wxString& text) const
    {
        int n = 0;
        for (const wxString& l : lines)
            n += l.EndsWith(text);
        return n;
    }
    int LinesEqual(const wxString& text) const
    {
        int n = 0;
        for (const wxString& l : lines)
            n += l == text;
        return n;
    }

    // Pane lines of `slot` that end with `text`.
    int SlotLinesEnding(int slot, const wxString& text) const
    {
        int n = 0;
        for (const wxString& l : lines)
            n += OfSlot(l, slot) && l.EndsWith(text);
        return n;
    }
    // The first pane line of `slot` ending with `text` from line `from` on; -1: none.
    int FindSlotLine(int slot, const wxString& text, size_t from = 0) const
    {
        for (size_t i = from; i < lines.size(); ++i)
            if (OfSlot(lines[i], slot) && lines[i].EndsWith(text))
                return static_cast<int>(i);
        return -1;
    }
    // Values events of `slot` among the first `n` events of all slots.
    int DataOfBefore(int slot, size_t n) const
    {
        int count = 0;
        for (size_t i = 0; i < n && i < data.size(); ++i)
            count += data[i] == slot;
        return count;
    }
    static bool OfSlot(const wxString& line, int slot)
    {
        const wxString who = wxString::Format(wxString::FromUTF8("Прибор %d"), slot);
        return line.StartsWith(who) && line.length() > who.length() &&
               !wxIsdigit(line[who.length()]);
    }

    std::vector<int> data;
    std::vector<wxString> lines;
    // When each line was handed over (no earlier than it was posted), and how many values
    // events had come before it.
    std::vector<Clock::time_point> line_times;
    std::vector<size_t> line_data;
};

// A device slot with its end signal, kept as the application object keeps it.
// `hold`: the main frame's way, the mutex held from before the start until the wait for
// the end. Without it the mutex is taken only around that wait, which the end flag makes
// just as safe; cases with two live slots use that, since a thread that holds two slot
// mutexes and waits on one of them makes ThreadSanitizer report a lock-order cycle.
using Slot = ThreadSlot;

struct Call {
    uint16_t address;
    uint16_t count;
    bool operator==(const Call& o) const { return address == o.address && count == o.count; }
};

std::ostream& operator<<(std::ostream& out, const Call& c)
{
    return out << "{" << c.address << ", " << c.count << "}";
}

std::vector<Call> reads_of(const sim::Instrument& inst)
{
    std::vector<Call> calls;
    for (const sim::Request& r : inst.requests()) {
        EXPECT_EQ(r.function, 3) << "only holding registers are read";
        calls.push_back({r.address, r.count});
    }
    return calls;
}

long long query_int(const wxString& path, const char* sql)
{
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(path.utf8_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/qmt-collector-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        g_user_dir = wxString(dir) + "/";
        // A slice counted by an earlier case would be one for every new thread.
        g_tick_slice = 0;
    }

    void TearDown() override
    {
        for (auto& s : m_slots) {
            if (s->thread) {
                EXPECT_TRUE(Stop(*s));
            }
        }
        Pump();
        for (auto& s : m_slots) {
            delete g_devices[s->index];
            g_devices[s->index] = nullptr;
        }
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    // A GUI-side record reaching an instrument over TCP at ip, reading only `parms`
    // (shown), with the database named after the instrument's serial.
    DeviceRecord& AddRecord(int slot, std::vector<int> parms)
    {
        auto* rec = new DeviceRecord;
        rec->m_Connection = 1;
        rec->m_ShownParms.fill(false);
        rec->m_StoreParms.fill(false);
        rec->m_PlottedParms.fill(false);
        for (int p : parms)
            rec->m_ShownParms[p] = true;
        rec->m_str_serial = "00001";
        rec->m_DB_suffix = "_00001";
        g_devices[slot] = rec;
        return *rec;
    }

    Slot& Start(int index, bool hold = true)
    {
        m_slots.push_back(std::make_unique<Slot>(index, hold));
        Slot& s = *m_slots.back();
        EXPECT_TRUE(s.Start(&m_receiver));
        return s;
    }

    // Asks for the end and waits on the end signal as the main frame does.
    bool Stop(Slot& s) { return s.Stop(kWaitMs); }

    void Pump()
    {
        // The application object is the console stand-in here (not a wxApp); it hands the
        // queued events to the receiver.
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        wxLog::FlushActive();
    }

    bool PumpUntil(const std::function<bool()>& done, int ms = kWaitMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done())
                return true;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Until no collector event has come for a while.
    void Settle()
    {
        size_t seen = m_receiver.data.size();
        auto quiet_since = Clock::now();
        while (Clock::now() - quiet_since < std::chrono::milliseconds(kQuietMs)) {
            Pump();
            if (m_receiver.data.size() != seen) {
                seen = m_receiver.data.size();
                quiet_since = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The running thread of a device slot; null when none runs.
    CollectorThread* ThreadOf(int slot) const
    {
        for (auto it = m_slots.rbegin(); it != m_slots.rend(); ++it)
            if ((*it)->index == slot && (*it)->thread)
                return (*it)->thread;
        return nullptr;
    }

    // The slot's thread has ended the cycle of the last tick (or has taken the counter
    // at its start) and waits for the next one: a tick now starts exactly one cycle.
    bool Idle(int slot) const
    {
        const CollectorThread* thread = ThreadOf(slot);
        return thread && thread->TickDone() == g_tick_collect.load();
    }

    // Ticks, one at a time and each once the thread has ended the cycle it started, until
    // a cycle of the slot has completed (a cycle that could not connect posts nothing).
    // The thread is then idle: the test's next tick starts the next cycle.
    bool FirstCycle(int slot)
    {
        const int before = m_receiver.DataOf(slot);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (!PumpUntil([&] { return Idle(slot); }, static_cast<int>(left.count())))
                return false;
            Pump();
            if (m_receiver.DataOf(slot) > before)
                return true;
            tick_collect();
        }
        return false;
    }

    // One tick, and the slot's cycle that it starts, to its end: the thread is idle again.
    bool Cycle(int slot)
    {
        const int before = m_receiver.DataOf(slot);
        tick_collect();
        return PumpUntil([&] { return m_receiver.DataOf(slot) > before && Idle(slot); });
    }

    // One tick after which nothing may be posted.
    void QuietTick()
    {
        const size_t before = m_receiver.data.size();
        tick_collect();
        Settle();
        EXPECT_EQ(m_receiver.data.size(), before);
    }

    // Slots 0..n-1, without holding their mutexes. The first thread runs alone until it
    // has logged: wx sets up its worker-thread logging in the first thread that logs,
    // which ThreadSanitizer must see before the others.
    bool StartAll(int n)
    {
        Start(0, false);
        if (!PumpUntil([&] { return !m_log.entries().empty(); }))
            return false;
        for (int k = 1; k < n; ++k)
            Start(k, false);
        return true;
    }

    // Ticks until each of the slots 0..n-1 has completed one more cycle.
    bool CycleAll(int n)
    {
        std::vector<int> before;
        for (int k = 0; k < n; ++k)
            before.push_back(m_receiver.DataOf(k));
        const auto all_done = [&] {
            for (int k = 0; k < n; ++k)
                if (m_receiver.DataOf(k) == before[k])
                    return false;
            return true;
        };
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!all_done() && Clock::now() < deadline) {
            tick_collect();
            PumpUntil(all_done, 300);
        }
        Settle();
        return all_done();
    }

    int Logged(const wxString& text) const { return m_log.count(text); }

    // The pane lines so far that say how much of its cycles the instrument answered.
    void ExpectAnswered(int some, int none, int all) const
    {
        EXPECT_EQ(m_receiver.LinesEnding(kAnsweredSome), some);
        EXPECT_EQ(m_receiver.LinesEnding(kAnsweredNone), none);
        EXPECT_EQ(m_receiver.LinesEnding(kAnsweredAll), all);
    }

    wxString DbPath() const { return g_user_dir + "qmt880_00001.db"; }

    static bool PortFree(const wxString& name)
    {
        const std::atomic<bool> no_wait{true};
        const int slot = LockPort(name, &no_wait);
        if (slot < 0)
            return false;
        UnlockPort(slot);
        return true;
    }

    // Ticks until the slot's thread has taken the GUI-side settings (its first gate ran).
    bool TookSettings(int slot)
    {
        return PumpUntil([&] {
            tick_collect();
            wxMutexLocker lock(g_devices[slot]->m_Mutex);
            return !g_devices[slot]->m_Changed;
        });
    }

    static bool DbNameFree(const wxString& file)
    {
        const int slot = TryLockResource(file);
        if (slot < 0)
            return false;
        UnlockResource(slot);
        return true;
    }

    wxString m_dir;
    Receiver m_receiver;
    testsupport::LogCapture m_log;
    std::vector<std::unique_ptr<Slot>> m_slots;
};

// An instrument of its own on this process's loopback address n, port 502.
using testsupport::TcpInstrument;

// ---------------------------------------------------------------------------------------

TEST(CollectorSettings, SerialTablesClampHandEditedIndexes)
{
    for (int i = 1; i < N_BAUD_RATES; ++i)
        EXPECT_LT(g_BaudRates[i - 1], g_BaudRates[i]);
    struct Case {
        int speed;
        int baud;
        int parity;
        char letter;
    } const cases[] = {
        {0, 110, 0, 'N'}, {7, 9600, 1, 'O'}, {11, 115200, 2, 'E'},
        {12, 115200, 3, 'E'}, {-1, 110, -1, 'N'}, {1000, 115200, 99, 'E'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(baud_rate(c.speed), c.baud) << c.speed;
        EXPECT_EQ(parity_letter(c.parity), c.letter) << c.parity;
    }
    EXPECT_EQ(leading_decimal(" 192abc"), 192);
    EXPECT_EQ(leading_decimal("abc"), 0);
    EXPECT_EQ(leading_decimal("-7"), -7);
}

// Each firmware generation gets exactly the requests it can answer (a strict instrument
// rejects any register its firmware lacks).
struct Generation {
    const char* firmware;
    bool scale;
    bool alarm;
};

void PrintTo(const Generation& g, std::ostream* out) { *out << g.firmware; }

class CollectorGeneration : public CollectorTest,
                            public ::testing::WithParamInterface<Generation> {};

TEST_P(CollectorGeneration, CycleReadsWhatTheFirmwareHas)
{
    const Generation g = GetParam();
    sim::Qmt880Options o;
    o.firmware = g.firmware;
    o.strict = true;
    o.exp_u = 3;
    o.exp_i = 4;
    o.exp_p = 3;
    TcpInstrument t(1, o);
    ASSERT_TRUE(t.started);
    t.inst.set_alarm(1);

    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    gui.m_IPAddress = t.ip;
    gui.m_PlottedParms[P_URMS] = true;   // plotted only: still read
    gui.m_StoreParms[P_HARM_U1] = true;  // stored only: read too
    gui.m_NHarmonics = "5";
    Start(0);
    ASSERT_TRUE(FirstCycle(0));

    t.inst.clear_requests();
    ASSERT_TRUE(Cycle(0));
    std::vector<Call> expected = {{1, 16}, {17, 16}, {33, 16}, {49, 8}, {57, 8}};
    if (g.scale)
        expected.insert(expected.end(), {{25800, 2}, {25802, 2}, {25804, 2}});
    if (g.alarm)
        expected.push_back({30150, 1});
    expected.insert(expected.end(), {{16000, 2}, {1000, 6}, {2000, 10}});
    expected.insert(expected.end(), {{19000, 6}, {31000, 1}, {31001, 1}});
    EXPECT_EQ(reads_of(t.inst), expected);
    EXPECT_EQ(Logged(wxString::Format("Thread 0x%lx read pqe error.", m_slots[0]->id)), 0);

    wxMutexLocker lock(gui.m_Mutex);
    const double factors[3] = {g.scale ? 1e3 : 1e4, g.scale ? 1e4 : 1e5, g.scale ? 1e3 : 1e4};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(gui.m_Scale[k], factors[k]) << k;
    EXPECT_EQ(gui.m_IsAlarm, g.alarm);
    EXPECT_EQ(gui.m_str_swver, g.firmware);
    for (int p : {P_FREQ, P_URMS, P_HARM_U1})
        EXPECT_TRUE(gui.m_Fresh.Get(p)) << p;
    EXPECT_FALSE(gui.m_Fresh.Get(P_DU));
    EXPECT_NEAR(gui.m_Values[P_URMS][0], 232.0, 5.0);
    EXPECT_NEAR(gui.m_Values[P_FREQ][0], 50.0, 0.5);
    EXPECT_GT(gui.m_Values[P_HARM_U1][0], 200.0);  // the fundamental
    EXPECT_GT(gui.m_DevClock[5], 2000);
}

INSTANTIATE_TEST_SUITE_P(Firmware, CollectorGeneration,
                         ::testing::Values(Generation{"1.8.0", false, false},
                                           Generation{"2.1.0", true, false},
                                           Generation{"2.2.0", true, true}),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                             std::string name = info.param.firmware;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return "fw" + name;
                         });

// A hand-edited harmonic count never asks for more than the 50 orders the arrays hold.
TEST_F(CollectorTest, HarmonicCountIsKeptWithinTheArrays)
{
    TcpInstrument t(2);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(0, {P_HARM_U1});
    gui.m_IPAddress = t.ip;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));

    struct Case {
        const char* setting;
        uint16_t registers;
    } const cases[] = {{"5", 10}, {"50", 100}, {"99", 100}, {"0", 2}, {"-3", 2}, {"x", 2}};
    for (const Case& c : cases) {
        {
            wxMutexLocker lock(gui.m_Mutex);
            gui.m_NHarmonics = c.setting;
            gui.m_Changed = true;
        }
        // The first cycle takes the setting over, the next one reads with it.
        ASSERT_TRUE(Cycle(0));
        Settle();
        t.inst.clear_requests();
        ASSERT_TRUE(Cycle(0));
        uint16_t asked = 0;
        for (const Call& call : reads_of(t.inst))
            if (call.address == 2000)
                asked = call.count;
        EXPECT_EQ(asked, c.registers) << c.setting;
    }
}

// Storage, forced and slice ticks each add a snapshot; a slice asked for before the
// start gives one in the first cycle.
TEST_F(CollectorTest, TicksStoreSnapshots)
{
    TcpInstrument t(3);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(4, {P_FREQ, P_URMS});
    gui.m_IPAddress = t.ip;
    gui.m_StoreParms[P_FREQ] = true;
    gui.m_StoreParms[P_URMS] = true;
    gui.m_Rejim = "Feeder 'A'";
    ++g_tick_slice;
    Start(4);
    ASSERT_TRUE(FirstCycle(4));
    // Forced: on file at once.
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 1);
    EXPECT_EQ(m_receiver.LinesEqual(L"Срез записан 4"), 1);

    ++g_tick_store;
    ++g_tick_store;  // counts once
    ++g_tick_force;
    ASSERT_TRUE(Cycle(4));
    Settle();
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 3);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(DISTINCT DateTimeQMT) FROM Base "
                                  "WHERE Base_id > 1;"),
              1);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM urms;"), 3);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM ac10sfreq;"), 3);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base WHERE Rejim = 'Feeder ''A''';"), 3);

    // A cycle without a storage tick stores nothing; a stored snapshot reaches the file
    // at the end of its own cycle, without another tick, so that a crash before the next
    // one loses nothing.
    ASSERT_TRUE(Cycle(4));
    ++g_tick_store;
    ASSERT_TRUE(Cycle(4));
    EXPECT_TRUE(PumpUntil([&] { return query_int(DbPath(), "SELECT COUNT(*) FROM Base;") == 4; }))
        << "the snapshot was not written by its own cycle";
    ASSERT_TRUE(Cycle(4));
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 4);
    ++g_tick_store;
    ASSERT_TRUE(Cycle(4));
    ASSERT_TRUE(Stop(*m_slots[0]));
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 5);
    EXPECT_EQ(m_receiver.LinesEqual(L"Срез записан 4"), 1);
}

// A parameter whose read failed is neither fresh nor stored in that cycle; the others are.
TEST_F(CollectorTest, FailedReadClearsFreshAndStoresNoRow)
{
    TcpInstrument t(4);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(0, {P_FREQ, P_URMS});
    gui.m_IPAddress = t.ip;
    gui.m_StoreParms[P_FREQ] = true;
    gui.m_StoreParms[P_URMS] = true;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));
    EXPECT_TRUE(gui.m_Fresh.Get(P_URMS));

    t.inst.add_exception_range(1000, 1005);
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    Settle();
    EXPECT_FALSE(gui.m_Fresh.Get(P_URMS));
    EXPECT_TRUE(gui.m_Fresh.Get(P_FREQ));
    EXPECT_GE(Logged(wxString::Format("Thread 0x%lx read pqe error.", m_slots[0]->id)), 1);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM ac10sfreq;"), 1);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM urms;"), 0);

    // Readable again: fresh and stored again.
    t.inst.clear_exception_ranges();
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    Settle();
    EXPECT_TRUE(gui.m_Fresh.Get(P_URMS));
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM urms;"), 1);
}

// A cycle whose clock read failed stores nothing: a snapshot would carry an earlier
// instrument time. The user is told once; the next cycle that reads the clock stores.
TEST_F(CollectorTest, NoSnapshotWithoutTheInstrumentsTime)
{
    TcpInstrument t(11);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    gui.m_IPAddress = t.ip;
    gui.m_StoreParms[P_FREQ] = true;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));
    ASSERT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 0);

    t.inst.add_exception_range(19000, 19005);
    for (int i = 0; i < 3; ++i) {
        ++g_tick_store;
        ++g_tick_force;
        ASSERT_TRUE(Cycle(0));
    }
    Settle();
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 0);
    EXPECT_EQ(m_receiver.LinesEnding(L": часы прибора не считаны: данные не сохраняются, пока "
                                     L"часы не будут считаны"),
              1);

    t.inst.clear_exception_ranges();
    ASSERT_TRUE(Cycle(0));
    Settle();
    // The ticks seen meanwhile count once each, with this cycle's time.
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 2);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base WHERE DateTimeQMT LIKE '0000%';"), 0);
    EXPECT_EQ(m_receiver.LinesEnding(L": часы прибора снова считываются: данные сохраняются"), 1);
}

// The log pane says how much of its cycle the instrument answered, once at each change:
// some requests refused is "not all"; none answered is an instrument that does not answer
// (here one that takes every connection and drops it at its first request); all answered
// again is said so.
TEST_F(CollectorTest, AnInstrumentThatAnswersNothingIsSaidNotToAnswer)
{
    TcpInstrument t(30);
    ASSERT_TRUE(t.started);
    AddRecord(0, {P_FREQ}).m_IPAddress = t.ip;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));
    struct Step {
        const char* name;
        std::function<void()> fault;
        int some, none, all; // the lines told so far
    };
    const Step steps[] = {
        {"nothing answered", [&] { t.inst.close_every_request(); }, 0, 1, 0},
        {"nothing answered again", [] {}, 0, 1, 0},
        {"one value refused",
         [&] {
             t.inst.reset_faults();
             t.inst.add_exception_range(16000, 16000);
         },
         1, 1, 0},
        {"everything answered", [&] { t.inst.reset_faults(); }, 1, 1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.fault();
        ASSERT_TRUE(Cycle(0));
        Settle();
        ExpectAnswered(step.some, step.none, step.all);
    }
}

// Silence is said while the cycle (minutes of reads without answers) goes on; a silence
// that ends is never said as a partial answer, and the instrument is said to answer again
// only at the end of a cycle in which every read was answered. One read's attempts lost and
// the next read's first is one register missing on a lossy link, not a silence.
TEST_F(CollectorTest, SilenceIsSaidWhenItBeginsAndItsEndIsNoPartialAnswer)
{
    TcpInstrument t(32);
    ASSERT_TRUE(t.started);
    AddRecord(0, {P_FREQ}).m_IPAddress = t.ip;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));

    // Silent from the cycle's first read on, for as long as the test keeps it so: said
    // before the cycle ends. No tick comes meanwhile, so the answers after the silence are
    // this cycle's; its reads were not all answered, so its end says nothing.
    t.inst.drop_replies(-1);
    const int cycles = m_receiver.DataOf(0);
    tick_collect();
    ASSERT_TRUE(PumpUntil([&] { return m_receiver.LinesEnding(kAnsweredNone) == 1; }))
        << "the silence was not said";
    EXPECT_EQ(m_receiver.DataOf(0), cycles) << "the silence was said only at the cycle's end";
    t.inst.reset_faults();
    ASSERT_TRUE(PumpUntil([&] { return m_receiver.DataOf(0) > cycles; }));
    Settle();
    EXPECT_EQ(m_receiver.DataOf(0), cycles + 1);
    ExpectAnswered(0, 1, 0);
    ASSERT_TRUE(Cycle(0));
    Settle();
    ExpectAnswered(0, 1, 1);

    // One read's attempts and the next read's first unanswered, the rest of the cycle
    // answered: a register missing in that cycle, answered in the next.
    t.inst.drop_replies(kReadAttempts + 1);
    ASSERT_TRUE(Cycle(0));
    Settle();
    ExpectAnswered(1, 1, 1);
    ASSERT_TRUE(Cycle(0));
    Settle();
    ExpectAnswered(1, 1, 2);

    // The same value unanswered in every cycle, the rest answered: a partial answer from the
    // first such cycle on, told once, and never taken for silence.
    t.inst.never_answer(16000);
    const struct {
        int some, none, all;
    } told[] = {{2, 1, 2}, {2, 1, 2}, {2, 1, 2}};
    for (const auto& expected : told) {
        ASSERT_TRUE(Cycle(0));
        Settle();
        ExpectAnswered(expected.some, expected.none, expected.all);
    }
}

// An instrument that leaves one register unanswered in every cycle, wherever the cycle
// reads it, answers in part from its first cycle on: the register's silence (all its
// attempts) is followed by answers, so it is never said as an instrument that does not
// answer. The cycle's last read is decided by the next cycle's first. One instrument and
// slot per case, all at once.
TEST_F(CollectorTest, OneRegisterNeverAnsweredIsAPartialAnswerFromTheFirstCycle)
{
    const struct Case {
        const char* name;
        uint16_t address;
        int told_from; // the cycle that says it
    } cases[] = {
        {"the alarm word, early in the cycle", REG_ALARM, 1},
        {"a value", 16000, 1},
        {"the clock's load word, the cycle's last read", REG_CIRCLE_LOAD_2, 2},
    };
    constexpr int kCases = static_cast<int>(std::size(cases));
    std::vector<std::unique_ptr<TcpInstrument>> instruments;
    for (int k = 0; k < kCases; ++k) {
        instruments.push_back(std::make_unique<TcpInstrument>(34 + k));
        ASSERT_TRUE(instruments.back()->started);
        instruments.back()->inst.never_answer(cases[k].address);
        DeviceRecord& rec = AddRecord(k, {P_FREQ});
        rec.m_IPAddress = instruments.back()->ip;
        rec.m_DB_suffix = wxString::Format("_part%d", k);
    }
    ASSERT_TRUE(StartAll(kCases));
    const auto cycle_all = [&] { return CycleAll(kCases); };
    const auto told = [&](int k, const wchar_t* text) {
        return m_receiver.SlotLinesEnding(k, text);
    };
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(cycle_all());
        for (int k = 0; k < kCases; ++k) {
            SCOPED_TRACE(cases[k].name);
            // The premise: the register was asked, with all its attempts, in every cycle.
            int asked = 0;
            for (const sim::Request& r : instruments[k]->inst.requests())
                asked += r.address <= cases[k].address && cases[k].address < r.address + r.count;
            ASSERT_GE(asked, cycle * kReadAttempts);
            EXPECT_EQ(told(k, kAnsweredSome), cycle >= cases[k].told_from ? 1 : 0);
            EXPECT_EQ(told(k, kAnsweredNone), 0);
            EXPECT_EQ(told(k, kAnsweredAll), 0);
        }
    }
}

// A silence that begins at a cycle's last read and goes on: that cycle tells nothing, its
// last read being undecided; the silence is said in the next cycle while that cycle runs,
// and its end as the instrument answering again at the end of the first cycle answered
// throughout, never as a partial answer.
TEST_F(CollectorTest, ASilenceThatBeginsPartWayIsSaidInTheNextCycleWhileItRuns)
{
    TcpInstrument t(37);
    ASSERT_TRUE(t.started);
    AddRecord(0, {P_FREQ}).m_IPAddress = t.ip;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));
    ExpectAnswered(0, 0, 0);

    // The clock's time is answered, its load words and everything after them are not.
    t.inst.fall_silent_at(REG_CIRCLE_LOAD_1);
    ASSERT_TRUE(Cycle(0));
    Settle();
    ExpectAnswered(0, 0, 0);

    const int cycles = m_receiver.DataOf(0);
    tick_collect();
    ASSERT_TRUE(PumpUntil([&] { return m_receiver.LinesEnding(kAnsweredNone) == 1; }))
        << "the silence was not said";
    // Silent still, so the cycle cannot have ended.
    EXPECT_EQ(m_receiver.DataOf(0), cycles) << "the silence was said only at the cycle's end";
    t.inst.reset_faults();
    ASSERT_TRUE(PumpUntil([&] { return m_receiver.DataOf(0) > cycles; }));
    Settle();
    // Its reads were not all answered: said at the end of the next cycle.
    ExpectAnswered(0, 1, 0);
    ASSERT_TRUE(Cycle(0));
    Settle();
    ExpectAnswered(0, 1, 1);
    EXPECT_TRUE(m_receiver.lines.back().EndsWith(kAnsweredAll));
}

// ---------------------------------------------------------------------------------------
// How much the instrument answers, read with a new record's settings (every parameter),
// over either link, with the link's own response time-out.

// A record's link: Modbus TCP to `ip`, or, with `ip` empty, Modbus RTU at slave 1 of
// `port` (115200 baud, even parity).
void point_record(DeviceRecord& rec, const std::string& ip, const std::string& port)
{
    if (!ip.empty()) {
        rec.m_Connection = CONNECTION_TCP;
        rec.m_IPAddress = ip;
        return;
    }
    rec.m_Connection = CONNECTION_SERIAL;
    rec.m_PortName = port;
    rec.m_Speed = 11;
    rec.m_Parity = 2;
    rec.m_ID = "1";
}

// An instrument reached over Modbus TCP on a loopback address of its own, or over Modbus
// RTU (115200 baud, even parity, slave 1) on a pty pair of its own.
class LinkedInstrument {
public:
    LinkedInstrument(bool rtu, int n)
    {
        if (!rtu) {
            m_tcp = std::make_unique<TcpInstrument>(n);
            started = m_tcp->started;
            return;
        }
        m_pty = std::make_unique<sim::PtyPair>();
        m_inst = std::make_unique<sim::Qmt880>();
        if (!m_pty->start(&error))
            return;
        m_line = std::make_unique<sim::RtuServer>(m_pty->a(), 115200, 'E');
        m_line->add(1, *m_inst);
        started = m_line->start(&error);
    }
    sim::Qmt880& inst() { return m_tcp ? m_tcp->inst : *m_inst; }
    void Point(DeviceRecord& rec) const
    {
        point_record(rec, m_tcp ? m_tcp->ip : std::string(), m_pty ? m_pty->b() : std::string());
    }

    bool started = false;
    std::string error;

private:
    std::unique_ptr<TcpInstrument> m_tcp;
    std::unique_ptr<sim::PtyPair> m_pty;
    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::RtuServer> m_line;
};

class CollectorAnswers : public CollectorTest, public ::testing::WithParamInterface<bool> {
protected:
    // An instrument for slot k and the slot's GUI-side record as a new one is.
    LinkedInstrument& AddInstrument(int slot)
    {
        m_instruments.push_back(std::make_unique<LinkedInstrument>(GetParam(), 40 + slot));
        auto* rec = new DeviceRecord;
        m_instruments.back()->Point(*rec);
        rec->m_str_serial = "00001";
        rec->m_DB_suffix = wxString::Format("_slot%d", slot);
        g_devices[slot] = rec;
        return *m_instruments.back();
    }

    // Ticks every second, as the workstation's timer does, until each of the slots
    // 0..n-1 has completed `cycles` more cycles than `before` gives; false after `limit`.
    // Further cycles that the ticks start meanwhile are left to run.
    bool CyclesDone(int n, const std::vector<int>& before, int cycles, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            bool done = true;
            for (int k = 0; k < n; ++k)
                done = done && m_receiver.DataOf(k) >= before[k] + cycles;
            if (done)
                return true;
            if (Clock::now() >= deadline)
                return false;
            tick_collect();
            PumpUntil([] { return false; }, 1000);
        }
    }

    // Instruments and slots 0..n-1 with a small record (the frequency only, so that a cycle
    // with its losses stays short), started and through a first cycle, which reads the
    // firmware: without it neither the scale exponents nor the alarm word would be read.
    // Every thread then waits for its next tick, so the next tick starts each one's cycle.
    void StartSmall(int n)
    {
        for (int k = 0; k < n; ++k) {
            LinkedInstrument& li = AddInstrument(k);
            ASSERT_TRUE(li.started) << li.error;
            wxMutexLocker lock(g_devices[k]->m_Mutex);
            g_devices[k]->m_ShownParms.fill(false);
            g_devices[k]->m_StoreParms.fill(false);
            g_devices[k]->m_ShownParms[P_FREQ] = true;
        }
        ASSERT_TRUE(StartAll(n));
        ASSERT_TRUE(CycleAll(n));
        ASSERT_TRUE(PumpUntil([&] {
            for (int k = 0; k < n; ++k)
                if (!Idle(k))
                    return false;
            return true;
        }));
    }

    // Outlive the threads, which TearDown stops.
    std::vector<std::unique_ptr<LinkedInstrument>> m_instruments;
};

// One register that the instrument never answers or refuses, wherever the cycle reads it
// (its first read, the alarm word, its last read), the rest answered: a partial answer,
// told once, never as an instrument that does not answer, never taken back. One
// instrument and slot per case, all at once.
TEST_P(CollectorAnswers, OneRegisterMissingOrRefusedIsAPartialAnswer)
{
    const struct Place {
        const char* name;
        uint16_t address;
    } places[] = {
        {"the identification's first register", REG_DEVNAME},
        {"the alarm word", REG_ALARM},
        {"the cycle's last read", REG_CIRCLE_LOAD_2},
    };
    const struct Fault {
        const char* name;
        int exception; // 0: no answer at all
    } faults[] = {{"never answered", 0}, {"refused (2)", 2}, {"refused (4)", 4}};
    struct Case {
        std::string name;
        uint16_t address;
        int exception;
        int told_from; // the cycle that tells it
    };
    std::vector<Case> cases;
    for (const Place& p : places)
        for (const Fault& f : faults)
            // The cycle's last read, left unanswered, is told apart from a silence by the
            // next cycle's first.
            cases.push_back({std::string(f.name) + " at " + p.name, p.address, f.exception,
                             !f.exception && p.address == REG_CIRCLE_LOAD_2 ? 2 : 1});
    const int n = static_cast<int>(cases.size());
    for (int k = 0; k < n; ++k) {
        LinkedInstrument& li = AddInstrument(k);
        ASSERT_TRUE(li.started) << li.error;
        if (cases[k].exception)
            li.inst().add_exception_range(cases[k].address, cases[k].address, cases[k].exception);
        else
            li.inst().never_answer(cases[k].address);
    }
    ASSERT_TRUE(StartAll(n));
    // Two cycles of each, counted by the thread's own values events: the line that tells
    // it comes just before the values of the cycle that tells it.
    constexpr int kCycles = 2;
    ASSERT_TRUE(CyclesDone(n, std::vector<int>(n, 0), kCycles, std::chrono::seconds(90)))
        << "the cycles did not end";
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].name);
        // The premise: the register was asked in every cycle, with all its attempts when
        // it goes unanswered (a refusal is asked once).
        int asked = 0;
        for (const sim::Request& r : m_instruments[k]->inst().requests())
            asked += r.address <= cases[k].address && cases[k].address < r.address + r.count;
        ASSERT_GE(asked, kCycles * (cases[k].exception ? 1 : kReadAttempts));
        // A refusal is an answer: the link that carried it is kept (a TCP connection is
        // told by the simulator; a serial line is not).
        if (cases[k].exception && !GetParam()) {
            std::set<int> connections;
            for (const sim::Request& r : m_instruments[k]->inst().requests())
                connections.insert(r.connection);
            EXPECT_EQ(connections.size(), 1u) << "the link was opened again";
        }
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredSome), 1);
        const int told = m_receiver.FindSlotLine(k, kAnsweredSome);
        if (told >= 0) {
            EXPECT_EQ(m_receiver.DataOfBefore(k, m_receiver.line_data[told]) + 1,
                      cases[k].told_from)
                << "told at the end of another cycle";
        }
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredNone), 0);
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredAll), 0);
    }
}

// An instrument that falls silent, wherever in a cycle, is said not to answer within 30 s
// of the first request it left unanswered (by the simulator's log), and never as a partial
// answer; once it answers again that is said within one cycle: all answered, or in part
// where a register is still missing. The workstation's timer ticks every second meanwhile.
// One instrument and slot per case, all at once.
TEST_P(CollectorAnswers, SilenceIsSaidWithinThirtySecondsWhereverItBegins)
{
    constexpr auto kSaidWithin = std::chrono::seconds(30);
    constexpr int kLastRead = -1;
    const struct Case {
        const char* name;
        int answered;         // requests of the cycle answered before the silence
        uint16_t missing;     // a register still unanswered once the silence ends; 0: none
    } cases[] = {
        {"at a cycle's start", 0, 0},
        {"part-way, after 35 answered requests", 35, 0},
        {"at the cycle's last read", kLastRead, 0},
        {"at a cycle's start, answering again without one value", 0, 16000},
    };
    constexpr int n = static_cast<int>(std::size(cases));
    for (int k = 0; k < n; ++k) {
        LinkedInstrument& li = AddInstrument(k);
        ASSERT_TRUE(li.started) << li.error;
    }
    ASSERT_TRUE(StartAll(n));
    ASSERT_TRUE(CycleAll(n));

    // One whole cycle of each, as the simulator's log has it: the requests from one
    // identification read to the next (nothing fails yet, so only a cycle's start reads
    // it), however many cycles the ticks have started meanwhile.
    std::vector<std::vector<sim::Request>> clean(n);
    for (auto& li : m_instruments)
        li->inst().clear_requests();
    const auto whole_by = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (bool all = false; !all;) {
        all = true;
        for (int k = 0; k < n; ++k) {
            const std::vector<sim::Request> log = m_instruments[k]->inst().requests();
            std::vector<size_t> starts;
            for (size_t i = 0; i < log.size() && starts.size() < 2; ++i)
                if (log[i].address == REG_DEVNAME)
                    starts.push_back(i);
            if (starts.size() == 2)
                clean[k].assign(log.begin() + starts[0], log.begin() + starts[1]);
            all = all && !clean[k].empty();
        }
        if (!all) {
            ASSERT_LT(Clock::now(), whole_by) << "no whole cycle in the log";
            tick_collect();
            PumpUntil([] { return false; }, 1000);
        }
    }

    // Each falls silent at the first request for the register that its place in a clean
    // cycle reads, whatever its thread is doing when the switch is made.
    uint16_t silent_at[n];
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].name);
        const std::vector<sim::Request>& cycle = clean[k];
        if (cases[k].answered == kLastRead) {
            silent_at[k] = REG_CIRCLE_LOAD_2;
        } else {
            ASSERT_LT(static_cast<size_t>(cases[k].answered), cycle.size());
            silent_at[k] = cycle[cases[k].answered].address;
        }
        int reads = 0;
        for (const sim::Request& r : cycle)
            reads += r.address == silent_at[k];
        ASSERT_EQ(reads, 1) << "the register is not read once a cycle: " << silent_at[k];
    }
    for (int k = 0; k < n; ++k) {
        m_instruments[k]->inst().clear_requests();
        m_instruments[k]->inst().fall_silent_at(silent_at[k]);
    }

    // Each is set to answer again as soon as its silence has been said.
    std::vector<size_t> lines_at_answer(n, 0), data_at_answer(n, 0);
    std::vector<Clock::time_point> answer_time(n);
    std::vector<bool> answering(n, false);
    const auto said_after_answer = [&](int k) {
        return m_receiver.FindSlotLine(k, cases[k].missing ? kAnsweredSome : kAnsweredAll,
                                       lines_at_answer[k]) >= 0;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(3 * kWaitMs);
    auto next_tick = Clock::now();
    for (bool done = false; !done && Clock::now() < deadline;) {
        if (Clock::now() >= next_tick) {
            tick_collect();
            next_tick += std::chrono::seconds(1);
        }
        Pump();
        done = true;
        for (int k = 0; k < n; ++k) {
            if (!answering[k] && m_receiver.FindSlotLine(k, kAnsweredNone) >= 0) {
                sim::Qmt880& inst = m_instruments[k]->inst();
                inst.reset_faults();
                if (cases[k].missing)
                    inst.never_answer(cases[k].missing);
                answering[k] = true;
                answer_time[k] = Clock::now();
                lines_at_answer[k] = m_receiver.lines.size();
                data_at_answer[k] = m_receiver.data.size();
            }
            done = done && answering[k] && said_after_answer(k);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].name);
        ASSERT_TRUE(answering[k]) << "the silence was not said";
        const std::vector<sim::Request> log = m_instruments[k]->inst().requests();
        const auto first = std::find_if(log.begin(), log.end(), [&](const sim::Request& r) {
            return r.address <= silent_at[k] && silent_at[k] < r.address + r.count;
        });
        ASSERT_NE(first, log.end());
        const int none = m_receiver.FindSlotLine(k, kAnsweredNone);
        const auto said_after = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_receiver.line_times[none] - first->time);
        EXPECT_LE(said_after, kSaidWithin) << said_after.count() << " ms";
        RecordProperty("silence_said_after_ms_" + std::to_string(k), said_after.count());
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredNone), 1);

        ASSERT_TRUE(said_after_answer(k)) << "answering again was not said";
        const int again = m_receiver.FindSlotLine(
            k, cases[k].missing ? kAnsweredSome : kAnsweredAll, lines_at_answer[k]);
        // Within one cycle: the cycle of its first answer or the next one ends with it.
        EXPECT_LE(m_receiver.DataOfBefore(k, m_receiver.line_data[again]) -
                      m_receiver.DataOfBefore(k, data_at_answer[k]),
                  1);
        if (cases[k].missing) {
            // The premise: the value was asked after the instrument answered again.
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const sim::Request& r) {
                return r.address == cases[k].missing && r.time > answer_time[k];
            }));
            EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredAll), 0);
            EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredSome), 1);
        } else {
            EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredAll), 1);
            EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredSome), 0);
        }
    }
}

// One to three neighbouring reads (nothing read between them) never answered or refused
// in every cycle, on a link that also loses or holds up the request after them or loses
// answers at random (the simulator's draws are seeded: the same answers are lost in every
// run): a partial answer, told once, never as an instrument that does not answer nor as
// one that answers everything. The same random loss with every read answered in the end
// tells nothing at all. A small record, so that a cycle with its losses stays short; the
// workstation's timer ticks every second. One instrument and slot per case, all at once.
TEST_P(CollectorAnswers, NeighbouringRegistersMissingOnALossyLinkAreAPartialAnswer)
{
    using Range = std::pair<uint16_t, uint16_t>;
    const struct Gap {
        const char* name;
        std::vector<Range> registers;
    } gaps[] = {
        {"no register missing", {}},
        {"the alarm word", {{REG_ALARM, REG_ALARM}}},
        {"the last scale exponent and the alarm word", {{25804, REG_ALARM}}},
        {"two scale exponents and the alarm word", {{25802, REG_ALARM}}},
        {"the cycle's last read, the next one's identification and first exponent",
         {{REG_CIRCLE_LOAD_2, REG_CIRCLE_LOAD_2}, {REG_DEVNAME, REG_DEVNAME}, {25800, 25800}}},
    };
    const struct Link {
        const char* name;
        int delay_ms;   // the request after the gap: its answer lost (0) or this late; -1: no such fault
        int percent;    // answers lost at random
    } links[] = {
        {"the request after them unanswered", 0, 0},
        {"the request after them answered late", 800, 0},
        {"10 % of answers lost", -1, 10},
        {"30 % of answers lost", -1, 30},
    };
    struct Case {
        std::string name;
        const Gap* gap;
        int exception; // 0: never answered
        const Link* link;
    };
    std::vector<Case> cases;
    for (const Gap& g : gaps)
        for (int exception : {0, 2})
            for (const Link& l : links)
                if (!g.registers.empty() || (!exception && l.percent))
                    cases.push_back({std::string(g.name) +
                                         (g.registers.empty() ? ", "
                                          : exception         ? " refused, "
                                                              : " unanswered, ") +
                                         l.name,
                                     &g, exception, &l});
    const int n = static_cast<int>(cases.size());
    ASSERT_NO_FATAL_FAILURE(StartSmall(n));
    std::vector<int> before(n);
    for (int k = 0; k < n; ++k) {
        const Case& c = cases[k];
        sim::Qmt880& inst = m_instruments[k]->inst();
        before[k] = m_receiver.DataOf(k);
        for (const Range& r : c.gap->registers) {
            if (c.exception)
                inst.add_exception_range(r.first, r.second, c.exception);
            else
                inst.never_answer(r.first, r.second);
        }
        if (c.link->delay_ms >= 0)
            inst.fault_request_after_missing(std::chrono::milliseconds(c.link->delay_ms));
        if (c.link->percent)
            inst.lose_randomly(c.link->percent, 5400u + static_cast<unsigned>(k));
    }

    // Three more cycles of each, the first of which may have begun before the faults: two
    // whole ones, and the gap that runs across a cycle's end between them. A cycle that
    // misses three reads and a third of the other answers takes some 25 s over a serial line.
    constexpr int kCycles = 3;
    ASSERT_TRUE(CyclesDone(n, before, kCycles, std::chrono::seconds(kCycles * 60)))
        << "the cycles did not end";
    for (int k = 0; k < n; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // The premise: the gap's first register was asked in every cycle, with all its
        // attempts when it goes unanswered, and the link lost or held up answers.
        const sim::Qmt880& inst = m_instruments[k]->inst();
        if (!c.gap->registers.empty()) {
            const uint16_t first = c.gap->registers.front().first;
            int asked = 0;
            for (const sim::Request& r : inst.requests())
                asked += r.address <= first && first < r.address + r.count;
            EXPECT_GE(asked, (kCycles - 1) * (c.exception ? 1 : kReadAttempts));
        }
        EXPECT_GE(inst.lossy_faults(), kCycles - 1);
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredSome), c.gap->registers.empty() ? 0 : 1);
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredNone), 0);
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredAll), 0);
    }
}

// Falls silent after the first read of `from`, and answers again at the next read of the
// serial number, the name before it still unanswered: a silence that ends within the
// identification, at its serial read. `faults` puts back the faults meant to stay; `then`
// adds those that come with the serial read (the requests after it).
class SilentUntilSerial : public sim::Qmt880Part {
public:
    using Faults = std::function<void(sim::Qmt880&)>;
    SilentUntilSerial(uint16_t from, Faults faults, Faults then)
        : m_from(from), m_faults(std::move(faults)), m_then(std::move(then))
    {
    }
    void before_read(sim::Qmt880& instrument, unsigned first, unsigned end) override
    {
        const auto reads = [&](uint16_t address) { return first <= address && address < end; };
        if (m_step == Step::Armed && reads(m_from)) {
            instrument.drop_replies(-1);
            m_step = Step::Silent;
        } else if (m_step == Step::Silent && reads(REG_DEVNAME)) {
            instrument.reset_faults();
            m_faults(instrument);
            instrument.never_answer(REG_DEVNAME);
            m_step = Step::Name;
        } else if (m_step == Step::Name && reads(REG_SERIAL)) {
            instrument.reset_faults();
            m_faults(instrument);
            if (m_then)
                m_then(instrument);
            m_step = Step::Done;
        }
    }

private:
    enum class Step { Armed, Silent, Name, Done };
    const uint16_t m_from;
    const Faults m_faults, m_then;
    Step m_step = Step::Armed; // the image lock held
};

// The first time a read of `at` follows a read of `after`, the `n` requests after the
// last of its attempts lose their answers (`at` never answered, so that its attempts keep
// them): a burst of losses on the link right after registers that are never answered.
class LossAfter : public sim::Qmt880Part {
public:
    LossAfter(uint16_t after, uint16_t at, int n) : m_after(after), m_at(at), m_n(n) {}
    void before_read(sim::Qmt880& instrument, unsigned first, unsigned end) override
    {
        const auto reads = [&](uint16_t address) { return first <= address && address < end; };
        if (m_step == Step::Armed && reads(m_after)) {
            m_step = Step::Primed;
        } else if (m_step == Step::Primed && reads(m_at)) {
            instrument.drop_replies(m_n);
            m_step = Step::Done;
        }
    }

private:
    enum class Step { Armed, Primed, Done };
    const uint16_t m_after, m_at;
    const int m_n;
    Step m_step = Step::Armed; // the image lock held
};

// The answer lines of the log pane, each with the cycle that tells it (1: the first cycle
// of the faults).
struct Told {
    const wchar_t* line;
    int cycle;
    bool operator==(const Told& o) const { return wxString(line) == o.line && cycle == o.cycle; }
};

std::ostream& operator<<(std::ostream& out, const Told& t)
{
    return out << "{\"" << wxString(t.line).utf8_str().data() << "\", cycle " << t.cycle << "}";
}

// What the log pane says, line by line and cycle by cycle, of an instrument that leaves
// registers unanswered or falls silent for a while: the silence said once it is longer
// than three neighbouring reads never answered and six attempts lost after them can make,
// its end never said as a partial answer when all it left unanswered was part of it (the
// identification's name included, the serial number after it answered). A small record,
// so that a cycle with its losses stays short; the workstation's timer ticks every second.
// Over a serial line, where every unanswered attempt costs a second, only the cases marked
// so. One instrument and slot per case, all at once.
TEST_P(CollectorAnswers, AnswerLinesTellWhatTheInstrumentDid)
{
    using Range = std::pair<uint16_t, uint16_t>;
    using Faults = std::function<void(sim::Qmt880&)>;
    using Part = std::function<std::shared_ptr<sim::Qmt880Part>(Faults)>;
    const Range last_load{REG_CIRCLE_LOAD_2, REG_CIRCLE_LOAD_2};
    const Range name_and_serial{REG_DEVNAME, REG_SERIAL + 15};
    // Silent from the first scale exponent on: its read and the three after it, the gate
    // then reading the identification on the link opened again, where the silence is said
    // at the name and ends at the serial number.
    const auto silent_from_scale_to_serial = [](Faults then) -> Part {
        return [then](Faults faults) {
            return std::make_shared<SilentUntilSerial>(REG_IMPLEMENTATION, std::move(faults),
                                                       then);
        };
    };
    const Faults refusing_firmware = [](sim::Qmt880& i) {
        i.add_exception_range(REG_SWVER, REG_SWVER, 2);
    };
    const Faults losing_one = [](sim::Qmt880& i) { i.drop_replies(1); };
    const struct Case {
        const char* name;
        bool rtu;                  // over a serial line too
        std::vector<Range> never;  // never answered
        std::vector<Range> refused; // refused with exception 2
        int lose_percent;          // answers lost at random, drawn from `seed`
        unsigned seed;
        Part part;                 // a fault tied to the reads; null: none
        int cycles;                // the cycles watched
        std::vector<Told> told;
    } cases[] = {
        {"a silence said from the scale exponents on, ending at the serial read with the "
         "name unanswered",
         true, {}, {}, 0, 0, silent_from_scale_to_serial(nullptr), 3,
         {{kAnsweredNone, 1}, {kAnsweredAll, 2}}},
        {"the same, the firmware text refused from the serial read on",
         false, {}, {}, 0, 0, silent_from_scale_to_serial(refusing_firmware), 3,
         {{kAnsweredNone, 1}, {kAnsweredSome, 1}}},
        {"the same, the request after the serial read lost",
         false, {}, {}, 0, 0, silent_from_scale_to_serial(losing_one), 3,
         {{kAnsweredNone, 1}, {kAnsweredAll, 2}}},
        {"the last load word, the name and the serial number never answered, the six "
         "requests after them lost once",
         true, {last_load, name_and_serial}, {}, 0, 0,
         [](Faults) { return std::make_shared<LossAfter>(REG_CIRCLE_LOAD_2, REG_SERIAL, 6); },
         3, {{kAnsweredSome, 1}}},
        // The seed loses five answers in a row right after the missing reads of the
        // second cycle.
        {"the last load word, the name and the serial number never answered, 30 % of "
         "answers lost",
         false, {last_load, name_and_serial}, {}, 30, 6014, nullptr, 3, {{kAnsweredSome, 1}}},
    };
    std::vector<const Case*> run;
    for (const Case& c : cases)
        if (c.rtu || !GetParam())
            run.push_back(&c);
    const int n = static_cast<int>(run.size());
    // The next cycle of each is the first with its faults.
    ASSERT_NO_FATAL_FAILURE(StartSmall(n));
    std::vector<int> before(n);
    int cycles = 0;
    for (int k = 0; k < n; ++k) {
        const Case& c = *run[k];
        sim::Qmt880& inst = m_instruments[k]->inst();
        const Faults faults = [&c](sim::Qmt880& i) {
            for (const Range& r : c.never)
                i.never_answer(r.first, r.second);
            for (const Range& r : c.refused)
                i.add_exception_range(r.first, r.second, 2);
        };
        faults(inst);
        if (c.lose_percent)
            inst.lose_randomly(c.lose_percent, c.seed);
        if (c.part)
            inst.attach(c.part(faults));
        before[k] = m_receiver.DataOf(k);
        cycles = std::max(cycles, c.cycles);
    }
    ASSERT_TRUE(CyclesDone(n, before, cycles, std::chrono::seconds(cycles * 60)))
        << "the cycles did not end";
    Pump();
    for (int k = 0; k < n; ++k) {
        const Case& c = *run[k];
        SCOPED_TRACE(c.name);
        std::vector<Told> told;
        for (size_t i = 0; i < m_receiver.lines.size(); ++i) {
            const int cycle =
                m_receiver.DataOfBefore(k, m_receiver.line_data[i]) - before[k] + 1;
            if (!Receiver::OfSlot(m_receiver.lines[i], k) || cycle > c.cycles)
                continue;
            for (const wchar_t* line : {kAnsweredNone, kAnsweredSome, kAnsweredAll})
                if (m_receiver.lines[i].EndsWith(line))
                    told.push_back({line, cycle});
        }
        EXPECT_EQ(told, c.told);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, CollectorAnswers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RTU" : "TCP";
                         });

// ---------------------------------------------------------------------------------------
// Whose file a snapshot goes to. An instrument replaced by another at the same address or
// slave id: every snapshot goes into the file of the instrument whose serial number was
// read and confirmed on the link it came over, never into the other's; no file is named
// by a serial number that was not confirmed.

// Two instruments that take turns at one address (Modbus TCP on a loopback address of its
// own) or at slave 1 of a serial line (a pty pair of its own): the first keeps the PC's
// time, the second runs an hour ahead, so that each row tells by its two times whose it is.
class SwappedInstruments {
public:
    SwappedInstruments(bool rtu, int n, const std::string& first, const std::string& second)
        : m_first(Options(first, 0)), m_second(Options(second, kHour))
    {
        if (!rtu) {
            ip = loopback(n);
            m_tcp = std::make_unique<sim::TcpServer>(m_first, ip);
            started = m_tcp->start(&error);
            return;
        }
        m_pty = std::make_unique<sim::PtyPair>();
        if (!m_pty->start(&error))
            return;
        m_line = std::make_unique<sim::RtuServer>(m_pty->a(), 115200, 'E');
        m_line->add(1, m_first);
        started = m_line->start(&error);
    }
    sim::Qmt880& first() { return m_first; }
    sim::Qmt880& second() { return m_second; }
    // The second answers from the next request on.
    void SwapIn()
    {
        if (m_tcp)
            m_tcp->swap_in(m_second);
        else
            m_line->swap_in(1, m_second);
    }
    void Point(DeviceRecord& rec) const
    {
        point_record(rec, ip, m_pty ? m_pty->b() : std::string());
    }
    // Point(), and the record stores the frequency into the file of `serial`, its
    // instrument's.
    void Store(DeviceRecord& rec, const std::string& serial) const
    {
        Point(rec);
        rec.m_StoreParms[P_FREQ] = true;
        rec.m_str_serial = serial;
        rec.m_DB_suffix = "_" + serial;
    }
    // Over TCP: nothing listens at the address any more, or listens again.
    void Cut() { m_tcp->stop(); }
    // Over TCP: the connections open now are closed.
    void DropConnections() { m_tcp->drop_connections(); }
    bool Restore() { return m_tcp->start(&error); }

    static constexpr long long kHour = 3600;
    bool started = false;
    std::string ip, error;

private:
    static sim::Qmt880Options Options(const std::string& serial, long long clock_offset)
    {
        sim::Qmt880Options o;
        o.serial = serial;
        o.clock_offset = clock_offset;
        return o;
    }

    sim::Qmt880 m_first, m_second;   // outlive the servers
    std::unique_ptr<sim::TcpServer> m_tcp;
    std::unique_ptr<sim::PtyPair> m_pty;
    std::unique_ptr<sim::RtuServer> m_line;
};

// Rows of a database whose instrument time is (`ahead`) or is not an hour ahead of the
// PC's; -1 when the file cannot be read.
long long rows_of_clock(const wxString& file, bool ahead)
{
    return query_int(file, ahead ? "SELECT COUNT(*) FROM Base WHERE abs(strftime('%s', DateTimeQMT) "
                                   "- strftime('%s', DateTimePC)) > 1800;"
                                 : "SELECT COUNT(*) FROM Base WHERE abs(strftime('%s', DateTimeQMT) "
                                   "- strftime('%s', DateTimePC)) <= 1800;");
}

// The doubt files beside the instrument files: "qmt880<suffix>.unconfirmed-<time>.db".
std::vector<wxString> unconfirmed_files(const wxString& dir)
{
    std::vector<wxString> files;
    for (const wxString& f : database_files(dir))
        if (f.Contains(".unconfirmed-"))
            files.push_back(dir + "/" + f);
    return files;
}

// The instrument times an instrument answered its clock reads with, as a database keeps
// them, sorted.
std::vector<std::string> clocks_answered(const sim::Instrument& inst)
{
    std::vector<std::string> clocks;
    for (const sim::Request& r : inst.answered()) {
        if (r.function != 3 || r.address != REG_DATETIME || r.values.size() != 6)
            continue;
        char text[64];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(r.values[5]),
                      unsigned(r.values[4]), unsigned(r.values[3]), unsigned(r.values[2]),
                      unsigned(r.values[1]), unsigned(r.values[0]));
        clocks.push_back(text);
    }
    std::sort(clocks.begin(), clocks.end());
    return clocks;
}

// The instrument times of a database's rows, added to `clocks`, which is kept sorted; a
// file that is not there adds none.
void add_clocks_in(const wxString& path, std::vector<std::string>& clocks)
{
    sqlite3* db = nullptr;
    if (wxFileExists(path) &&
        sqlite3_open_v2(path.utf8_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT DateTimeQMT FROM Base;", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                clocks.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    std::sort(clocks.begin(), clocks.end());
}

// Runs `action` once, when armed, as the instrument is asked for `address`, before it
// answers or not (kOutsideNames: for any register after its identification texts).
class ActAtRead : public sim::Qmt880Part {
public:
    static constexpr int kOutsideNames = -1;
    ActAtRead(int address, std::function<void()> action)
        : m_address(address), m_action(std::move(action))
    {
    }
    void before_read(sim::Qmt880&, unsigned first, unsigned end) override
    {
        const bool hit = m_address == kOutsideNames
                             ? first >= REG_IMPLEMENTATION + 8
                             : first <= unsigned(m_address) && unsigned(m_address) < end;
        if (hit && armed.exchange(false))
            m_action();
    }
    std::atomic<bool> armed{false};

private:
    const int m_address;
    const std::function<void()> m_action;
};

class CollectorSwap : public CollectorTest, public ::testing::WithParamInterface<bool> {
protected:
    // One forced cycle of slot k, silent from its first request on until the silence is
    // said; `then` runs at once (the rest of the cycle is answered when it makes the
    // instrument answer again). False, said, when the silence or the cycle's end is not seen.
    bool SilentCycle(sim::Qmt880& instrument, int k, const std::function<void()>& then)
    {
        instrument.drop_replies(-1);
        const int cycles = m_receiver.DataOf(k);
        ++g_tick_force;
        tick_collect();
        if (!PumpUntil([&] { return m_receiver.SlotLinesEnding(k, kAnsweredNone) > 0; },
                       3 * kWaitMs)) {
            ADD_FAILURE() << "the silence was not said";
            return false;
        }
        then();
        if (!PumpUntil([&] { return m_receiver.DataOf(k) > cycles && Idle(k); }, 3 * kWaitMs)) {
            ADD_FAILURE() << "the silent cycle did not end";
            return false;
        }
        return true;
    }
};

// With a forced snapshot at every cycle, the first instrument answers for three cycles,
// then the second takes its place: between two cycles; after a silence that the log pane
// has said (the snapshot of that cycle, whose serial number read after the silence is
// another one, is kept in a doubt file, and the pane names it); or answering its name late
// at every read (its serial number is asked all the same). A new record, without a serial
// number, whose instrument answers its very first request late (on a serial line only:
// over TCP a late answer is refused). And the first instrument back after a silence,
// refusing its name for two cycles: its serial number, read after the silence, keeps
// every snapshot in its file.
TEST_P(CollectorSwap, EverySnapshotGoesToItsOwnInstrumentsFile)
{
    enum Kind { BETWEEN_CYCLES, AFTER_SILENCE, LATE_NAME, NEW_RECORD_FIRST_ANSWER_LATE, SAME_BACK };
    const bool rtu = GetParam();
    const struct Case {
        const char* name;
        Kind kind;
        bool rtu_only;
        bool named;   // a second instrument's serial number can be confirmed
        int kept;     // snapshots kept in a doubt file: which instrument gave them is not known
    } cases[] = {
        {"swapped between two cycles", BETWEEN_CYCLES, false, true, 0},
        {"swapped after a silence", AFTER_SILENCE, false, true, 1},
        {"swapped for one whose name answer comes late every time", LATE_NAME, false, true, 0},
        {"a new record whose first answer comes late", NEW_RECORD_FIRST_ANSWER_LATE, true, false, 0},
        {"the same one back after a silence, its name refused for two cycles", SAME_BACK, false,
         false, 0},
    };
    // A doubt that lasts no more than two cycles is not said while it lasts.
    const wxString waiting = L": не установлено, какой прибор отвечает (связь прерывалась, "
                             L"прибор молчал или его серийный номер не совпал при повторном "
                             L"чтении): срезы данных записываются в ";
    const wxString kept_line = L": отвечает другой прибор: срезы данных (1), о которых не "
                               L"установлено, какой прибор их дал, оставлены в ";
    std::vector<wxString> confirmed;   // the files that may exist
    for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
        const Case& c = cases[k];
        if (c.rtu_only && !rtu)
            continue;
        SCOPED_TRACE(c.name);
        const std::string first = "A" + std::to_string(k), second = "B" + std::to_string(k);
        const wxString first_file = g_user_dir + "qmt880_" + first + ".db";
        const wxString second_file = g_user_dir + "qmt880_" + second + ".db";
        SwappedInstruments pair(rtu, 60 + k, first, second);
        ASSERT_TRUE(pair.started) << pair.error;
        DeviceRecord& gui = AddRecord(k, {P_FREQ});
        pair.Store(gui, first);
        if (c.kind == NEW_RECORD_FIRST_ANSWER_LATE) {
            gui.m_str_serial.clear();
            gui.m_DB_suffix.clear();
            pair.first().hold_next_reply();
        }
        confirmed.push_back("qmt880_" + first + ".db");
        Slot& slot = Start(k);
        ASSERT_TRUE(FirstCycle(k));
        for (int i = 0; i < 3; ++i) {
            ++g_tick_force;
            ASSERT_TRUE(Cycle(k));
        }
        int first_rows = 3;
        if (c.kind == NEW_RECORD_FIRST_ANSWER_LATE) {
            // The premise: the first request, the name, was asked again before the rest.
            const std::vector<Call> asked = reads_of(pair.first());
            ASSERT_GE(asked.size(), 3u);
            EXPECT_EQ(asked[0], (Call{REG_DEVNAME, 16}));
            EXPECT_EQ(asked[1], (Call{REG_DEVNAME, 16}));
        } else if (c.kind == AFTER_SILENCE || c.kind == SAME_BACK) {
            ASSERT_EQ(rows_of_clock(first_file, false), 3);
            ASSERT_TRUE(SilentCycle(pair.first(), k, [&] {
                if (c.kind == AFTER_SILENCE) {
                    pair.SwapIn();
                } else {
                    pair.first().reset_faults();
                    pair.first().add_exception_range(REG_DEVNAME, REG_DEVNAME);
                }
            }));
        } else {
            ASSERT_EQ(rows_of_clock(first_file, false), 3);
            if (c.kind == LATE_NAME)
                pair.second().hold_replies_at(REG_DEVNAME);
            pair.SwapIn();
        }
        if (c.kind == SAME_BACK) {
            for (int i = 0; i < 3; ++i) {
                if (i == 2)
                    pair.first().clear_exception_ranges();
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
            // Every cycle's snapshot: the silent one's and those of the two cycles without
            // a name, whose serial number answered.
            first_rows += 4;
        } else if (c.kind != NEW_RECORD_FIRST_ANSWER_LATE) {
            // Until the second instrument's own file has rows (when it can), or for as
            // many cycles as a confirmed one needs.
            for (int i = 0; i < 6 && (!c.named || rows_of_clock(second_file, true) < 2); ++i) {
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
        }
        if (c.named)
            confirmed.push_back("qmt880_" + second + ".db");
        ASSERT_TRUE(Stop(slot));

        // No row of one instrument in the other's file, no file named by anything else.
        long long kept = 0;
        for (const wxString& f : database_files(m_dir)) {
            if (f.StartsWith("qmt880_" + first + ".unconfirmed-")) {
                kept += query_int(m_dir + "/" + f, "SELECT COUNT(*) FROM Base;");
                wxRemoveFile(m_dir + "/" + f);
                wxRemoveFile(m_dir + "/" + f + "-journal");
                continue;
            }
            EXPECT_TRUE(std::find(confirmed.begin(), confirmed.end(), f) != confirmed.end())
                << "a file named by no confirmed serial number: " << f;
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(rows_of_clock(first_file, true), 0);
        EXPECT_EQ(rows_of_clock(first_file, false), first_rows);
        int doubts = 0, kept_said = 0;
        for (const wxString& l : m_receiver.lines) {
            doubts += Receiver::OfSlot(l, k) && l.Contains(waiting);
            kept_said += Receiver::OfSlot(l, k) && l.Contains(kept_line);
        }
        EXPECT_EQ(doubts, 0);
        EXPECT_EQ(kept_said, c.kept);
        wxMutexLocker lock(gui.m_Mutex);
        if (c.named) {
            EXPECT_EQ(rows_of_clock(second_file, false), 0);
            EXPECT_GE(rows_of_clock(second_file, true), 2);
            EXPECT_EQ(gui.m_str_serial, second);
            EXPECT_EQ(gui.m_DB_suffix, "_" + second);
        } else {
            EXPECT_FALSE(wxFileExists(second_file));
            EXPECT_EQ(gui.m_str_serial, first);
            EXPECT_EQ(gui.m_DB_suffix, "_" + first);
        }
    }
}

// Another instrument put in after a break that the link saw, the identification of its
// cycle not answered or read before the break, its answers following at once: whatever the
// break (the connection reset, the new one's identification unanswered, a silence of a few
// seconds, one attempt lost between the parameters and the clock), no snapshot of the new
// instrument goes into the first one's file. Each cycle stores a snapshot, and each
// instrument's clock stands at a time of its own in each cycle.
TEST_P(CollectorSwap, AnotherInstrumentAfterABreakIsNeverFiledAsTheFirst)
{
    enum Kind { RESET, NAME_UNANSWERED, SHORT_SILENCE, CLOCK_ATTEMPT_LOST };
    const bool rtu = GetParam();
    const struct Case {
        const char* name;
        Kind kind;
        bool tcp_only;
    } cases[] = {
        {"its connection reset: the identification fails, the link is opened again", RESET, true},
        {"its identification unanswered, the link opened again", NAME_UNANSWERED, false},
        {"a silence of a few seconds over the identification", SHORT_SILENCE, false},
        {"after the identification, one attempt of the clock lost", CLOCK_ATTEMPT_LOST, false},
    };
    long long at = 1700000000;
    for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
        const Case& c = cases[k];
        if (c.tcp_only && rtu)
            continue;
        SCOPED_TRACE(c.name);
        const std::string first = "S" + std::to_string(k), second = "T" + std::to_string(k);
        SwappedInstruments pair(rtu, 90 + k, first, second);
        ASSERT_TRUE(pair.started) << pair.error;
        DeviceRecord& gui = AddRecord(k, {P_FREQ});
        pair.Store(gui, first);
        Slot& slot = Start(k);
        ASSERT_TRUE(FirstCycle(k));
        pair.first().clear_requests();
        const auto cycle = [&] {
            at += 60;
            pair.first().set_clock_at(at);
            pair.second().set_clock_at(at + 1000000);
            ++g_tick_force;
            return Cycle(k);
        };
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(cycle());

        std::shared_ptr<ActAtRead> act;
        switch (c.kind) {
        case RESET:
            pair.SwapIn();
            pair.DropConnections();
            break;
        case NAME_UNANSWERED:
            // Until it has answered a register outside its identification.
            pair.second().never_answer(REG_DEVNAME, REG_IMPLEMENTATION + 7);
            act = std::make_shared<ActAtRead>(ActAtRead::kOutsideNames,
                                              [&] { pair.second().reset_faults(); });
            pair.second().attach(act);
            pair.SwapIn();
            break;
        case SHORT_SILENCE:
            pair.first().drop_replies(-1);
            act = std::make_shared<ActAtRead>(ActAtRead::kOutsideNames, [&] { pair.SwapIn(); });
            pair.first().attach(act);
            break;
        case CLOCK_ATTEMPT_LOST:
            pair.first().never_answer(REG_DATETIME, REG_DATETIME + 5);
            act = std::make_shared<ActAtRead>(REG_DATETIME, [&] { pair.SwapIn(); });
            pair.first().attach(act);
            break;
        }
        if (act)
            act->armed = true;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(cycle());
        ASSERT_TRUE(Stop(slot));
        Pump();
        // The premises: the swap came in the first of those cycles, and no silence was said.
        EXPECT_FALSE(act && act->armed);
        EXPECT_EQ(m_receiver.SlotLinesEnding(k, kAnsweredNone), 0);
        ASSERT_EQ(clocks_answered(pair.second()).size(), 3u);

        std::vector<std::string> firsts, seconds;
        add_clocks_in(g_user_dir + "qmt880_" + first + ".db", firsts);
        add_clocks_in(g_user_dir + "qmt880_" + second + ".db", seconds);
        for (const wxString& f : unconfirmed_files(m_dir))
            add_clocks_in(f, seconds);
        EXPECT_EQ(firsts, clocks_answered(pair.first()));
        EXPECT_EQ(seconds, clocks_answered(pair.second()));
        for (const wxString& f : unconfirmed_files(m_dir)) {
            wxRemoveFile(f);
            wxRemoveFile(f + "-journal");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Link, CollectorSwap, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RTU" : "TCP";
                         });

// Each read of the serial number gives another one, while `on`: the reads never agree.
class WanderingSerial : public sim::Qmt880Part {
public:
    void before_read(sim::Qmt880& instrument, unsigned first, unsigned end) override
    {
        if (on && first <= REG_SERIAL && REG_SERIAL < end)
            instrument.set_text(REG_SERIAL, 16, "W" + std::to_string(++m_reads));
    }
    void Stop(sim::Qmt880& instrument, const std::string& serial)
    {
        on = false;
        instrument.set_text(REG_SERIAL, 16, serial);
    }
    std::atomic<bool> on{false};

private:
    int m_reads = 0;
};

// Every snapshot of every cycle is in exactly one file: the instrument's own when its serial
// number was read and confirmed after the link's last break, whatever its other
// identification texts answer; a doubt file of its own while it was not (a silence or a
// lost link, the serial number refused after it; serial reads that disagree), moved into
// the instrument's file once the same serial number is confirmed, and kept and named when
// the acquisition ends first. A doubt is said, with its move, only once it has lasted more
// than two cycles.
// The cases with a silence, which takes half a minute on a serial line, run apart.
class CollectorDoubt : public CollectorSwap {
protected:
    void EveryCycleInExactlyOneFile(bool silences);
};

TEST_P(CollectorDoubt, EverySnapshotOfEveryCycleIsInExactlyOneFile)
{
    EveryCycleInExactlyOneFile(false);
}

TEST_P(CollectorDoubt, EverySnapshotOfEveryCycleAfterASilenceIsInExactlyOneFile)
{
    EveryCycleInExactlyOneFile(true);
}

// A lossy link: one attempt of a cycle's clock lost, and then every attempt of the serial
// number read after it. The doubt it raises, ended by the same serial number at the next
// cycle, says nothing in the log pane; its snapshot is in the instrument's file with every
// other one, and no doubt file is left.
TEST_P(CollectorDoubt, AShortDoubtThatTheSameInstrumentEndsIsNotSaid)
{
    SwappedInstruments pair(GetParam(), 95, "Q1", "Q2");
    ASSERT_TRUE(pair.started) << pair.error;
    sim::Qmt880& inst = pair.first();
    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    pair.Store(gui, "Q1");
    const wxString file = g_user_dir + "qmt880_Q1.db";
    Slot& slot = Start(0);
    ASSERT_TRUE(FirstCycle(0));
    inst.clear_requests();
    long long at = 1700000000;
    const auto cycle = [&] {
        inst.set_clock_at(at += 60);
        ++g_tick_force;
        return Cycle(0);
    };
    ASSERT_TRUE(cycle());
    inst.never_answer(REG_DATETIME, REG_DATETIME + 5);
    auto lose = std::make_shared<ActAtRead>(REG_DATETIME, [&] {
        inst.reset_faults();
        inst.never_answer(REG_SERIAL, REG_SERIAL + 15);
    });
    inst.attach(lose);
    lose->armed = true;
    const size_t asked_before = inst.requests().size();
    ASSERT_TRUE(cycle());
    inst.reset_faults();
    // The premise: after the clock, the serial number was asked and never answered, and
    // the cycle's snapshot went into a doubt file.
    ASSERT_FALSE(lose->armed);
    const std::vector<sim::Request> asked = inst.requests();
    const auto clock = std::find_if(asked.begin() + asked_before, asked.end(),
                                    [](const sim::Request& r) { return r.address == REG_DATETIME; });
    ASSERT_NE(clock, asked.end());
    ASSERT_TRUE(std::any_of(clock, asked.end(),
                            [](const sim::Request& r) { return r.address == REG_SERIAL; }));
    for (const sim::Request& r : inst.answered())
        ASSERT_FALSE(r.address == REG_SERIAL && r.time >= clock->time);
    const std::vector<wxString> doubt = unconfirmed_files(m_dir);
    ASSERT_EQ(doubt.size(), 1u);
    EXPECT_EQ(query_int(doubt.front(), "SELECT COUNT(*) FROM Base;"), 1);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(cycle());
    ASSERT_TRUE(Stop(slot));
    Pump();

    std::vector<std::string> stored;
    add_clocks_in(file, stored);
    EXPECT_EQ(stored, clocks_answered(inst));
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_TRUE(unconfirmed_files(m_dir).empty());
    for (const wxString& l : m_receiver.lines)
        EXPECT_FALSE(Receiver::OfSlot(l, 0) && l.Contains(".unconfirmed-")) << l;
}

INSTANTIATE_TEST_SUITE_P(Link, CollectorDoubt, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RTU" : "TCP";
                         });

void CollectorDoubt::EveryCycleInExactlyOneFile(bool silences)
{
    enum Kind { TEXTS_REFUSED_SILENCE, TEXTS_REFUSED_SWAP, NAME_REFUSED, NAME_REFUSED_AFTER_SILENCE,
                EXIT_IN_DOUBT, SERIALS_DISAGREE, LINK_LOST };
    const bool rtu = GetParam();
    const struct Case {
        const char* name;
        Kind kind;
        int first_rows;    // in the first instrument's file at the end
        int second_rows;   // in the second's; -1: it has no file
        int doubt_rows;    // in the doubt file kept at the end; -1: none is left
        int moved;         // snapshots moved from a doubt file; 0: none
        bool said;         // the doubt and its move said in the log pane
    } cases[] = {
        {"texts after the serial number refused, a silence", TEXTS_REFUSED_SILENCE, 7, -1, -1, 0,
         false},
        {"texts after the serial number refused by both, swapped", TEXTS_REFUSED_SWAP, 3, 3, -1, 0,
         false},
        {"the whole name refused for good", NAME_REFUSED, 6, -1, -1, 0, false},
        {"the whole name refused for two cycles after a silence", NAME_REFUSED_AFTER_SILENCE, 7,
         -1, -1, 3, true},
        {"the acquisition ends in a doubt", EXIT_IN_DOUBT, 3, -1, 3, 0, true},
        {"serial reads that disagree for two cycles", SERIALS_DISAGREE, 6, -1, -1, 2, false},
        {"the whole name refused for two cycles after a lost link", LINK_LOST, 6, -1, -1, 2, false},
    };
    const wxString doubt_begins = L"не установлено, какой прибор отвечает";
    for (int k = 0; k < static_cast<int>(std::size(cases)); ++k) {
        const Case& c = cases[k];
        // A serial line cannot be taken away here.
        if ((c.kind == LINK_LOST && rtu) ||
            silences != (c.kind == TEXTS_REFUSED_SILENCE || c.kind == NAME_REFUSED_AFTER_SILENCE ||
                         c.kind == EXIT_IN_DOUBT))
            continue;
        SCOPED_TRACE(c.name);
        const std::string first = "D" + std::to_string(k), second = "E" + std::to_string(k);
        const wxString first_file = g_user_dir + "qmt880_" + first + ".db";
        const wxString second_file = g_user_dir + "qmt880_" + second + ".db";
        SwappedInstruments pair(rtu, 70 + k, first, second);
        ASSERT_TRUE(pair.started) << pair.error;
        auto wandering = std::make_shared<WanderingSerial>();
        pair.first().attach(wandering);
        DeviceRecord& gui = AddRecord(k, {P_FREQ});
        pair.Store(gui, first);
        Slot& slot = Start(k);
        // A case that fails part-way ends with its thread stopped before its instruments
        // and their line go: what the thread would say of a line gone ("нет связи") is no
        // fault of the link.
        struct StopBeforeTheLine {
            CollectorDoubt& test;
            Slot& slot;
            ~StopBeforeTheLine()
            {
                if (slot.thread) {
                    EXPECT_TRUE(test.Stop(slot));
                }
            }
        } stop_before_the_line{*this, slot};
        ASSERT_TRUE(FirstCycle(k));
        for (int i = 0; i < 3; ++i) {
            ++g_tick_force;
            ASSERT_TRUE(Cycle(k));
        }
        ASSERT_EQ(rows_of_clock(first_file, false), 3);
        // Once the firmware is known (a firmware never read picks the older map).
        if (c.kind == TEXTS_REFUSED_SILENCE || c.kind == TEXTS_REFUSED_SWAP) {
            pair.first().add_exception_range(REG_SWVER, 64);
            pair.second().add_exception_range(REG_SWVER, 64);
        }
        wxString doubt;   // the doubt file while it is there
        const auto find_doubt = [&] {
            const std::vector<wxString> found = unconfirmed_files(m_dir);
            EXPECT_LE(found.size(), 1u);
            doubt = found.empty() ? wxString() : found.front();
        };
        if (c.kind == TEXTS_REFUSED_SILENCE || c.kind == NAME_REFUSED_AFTER_SILENCE ||
            c.kind == EXIT_IN_DOUBT) {
            ASSERT_TRUE(SilentCycle(pair.first(), k, [&] {
                pair.first().reset_faults();
                pair.first().add_exception_range(
                    c.kind == TEXTS_REFUSED_SILENCE ? REG_SWVER : REG_DEVNAME, 64);
            }));
            for (int i = 0; i < 2; ++i) {
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
            if (c.kind != TEXTS_REFUSED_SILENCE) {
                // The premise: the silent cycle's and the two unnamed cycles' snapshots are
                // on disk beside the instrument's file, none in it.
                find_doubt();
                ASSERT_FALSE(doubt.empty());
                EXPECT_EQ(rows_of_clock(doubt, false), 3);
                EXPECT_EQ(rows_of_clock(first_file, false), 3);
                EXPECT_EQ(m_receiver.SlotLinesEnding(
                              k, L"срезы данных записываются в " + doubt +
                                     L", пока прибор не подтвердит свой серийный номер"),
                          1);
            }
            if (c.kind != EXIT_IN_DOUBT) {
                pair.first().clear_exception_ranges();
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
        } else if (c.kind == LINK_LOST) {
            pair.Cut();
            // Cycles until one could not connect: the link is lost.
            ASSERT_TRUE(PumpUntil([&] {
                if (Idle(k))
                    tick_collect();
                return m_receiver.SlotLinesEnding(
                           k, L": ничего не считывается и не сохраняется") > 0;
            }));
            ASSERT_TRUE(PumpUntil([&] { return Idle(k); }));
            pair.first().add_exception_range(REG_DEVNAME, 64);
            ASSERT_TRUE(pair.Restore()) << pair.error;
            for (int i = 0; i < 2; ++i) {
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
            find_doubt();
            ASSERT_FALSE(doubt.empty()) << "no doubt after a lost link";
            EXPECT_EQ(rows_of_clock(doubt, false), 2);
            pair.first().clear_exception_ranges();
            ++g_tick_force;
            ASSERT_TRUE(Cycle(k));
        } else if (c.kind == SERIALS_DISAGREE) {
            wandering->on = true;
            for (int i = 0; i < 2; ++i) {
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
            find_doubt();
            ASSERT_FALSE(doubt.empty()) << "no doubt for serial reads that disagree";
            EXPECT_EQ(rows_of_clock(doubt, false), 2);
            wandering->Stop(pair.first(), first);
            ++g_tick_force;
            ASSERT_TRUE(Cycle(k));
        } else {
            if (c.kind == TEXTS_REFUSED_SWAP)
                pair.SwapIn();
            else
                pair.first().add_exception_range(REG_DEVNAME, 64);
            for (int i = 0; i < 3; ++i) {
                ++g_tick_force;
                ASSERT_TRUE(Cycle(k));
            }
        }
        ASSERT_TRUE(Stop(slot));
        Pump();

        EXPECT_EQ(rows_of_clock(first_file, true), 0);
        EXPECT_EQ(rows_of_clock(first_file, false), c.first_rows);
        if (c.second_rows < 0) {
            EXPECT_FALSE(wxFileExists(second_file));
        } else {
            EXPECT_EQ(rows_of_clock(second_file, false), 0);
            EXPECT_EQ(rows_of_clock(second_file, true), c.second_rows);
        }
        const std::vector<wxString> left = unconfirmed_files(m_dir);
        if (c.doubt_rows < 0) {
            EXPECT_TRUE(left.empty()) << left.front();
        } else {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left.front(), doubt);
            EXPECT_EQ(query_int(doubt, "SELECT COUNT(*) FROM Base;"), c.doubt_rows);
            EXPECT_EQ(query_int(doubt, "SELECT COUNT(*) FROM ac10sfreq;"), c.doubt_rows);
            EXPECT_EQ(m_receiver.SlotLinesEnding(
                          k, wxString::Format(L": сбор данных завершён, а серийный номер прибора "
                                              L"не подтверждён: срезы данных (%d), о которых не "
                                              L"установлено, какой прибор их дал, оставлены в %s",
                                              c.doubt_rows, doubt)),
                      1);
            wxRemoveFile(doubt);
            wxRemoveFile(doubt + "-journal");
        }
        if (c.moved > 0) {
            // The doubt file is named in the line; it is gone once moved.
            const wxString moved = wxString::Format(
                L": серийный номер прибора подтверждён: срезы данных (%d) перенесены из %s",
                c.moved, g_user_dir + "qmt880_" + first + ".unconfirmed-");
            int said = 0;
            for (const wxString& l : m_receiver.lines)
                said += Receiver::OfSlot(l, k) && l.Contains(moved) &&
                        l.EndsWith(L".db в " + first_file);
            EXPECT_EQ(said, c.said ? 1 : 0);
            // Every parameter row went with its Base row.
            EXPECT_EQ(query_int(first_file, "SELECT COUNT(*) FROM ac10sfreq f JOIN Base b ON "
                                            "b.Base_id = f.Base_id;"),
                      c.first_rows);
        }
        int doubts = 0;
        for (const wxString& l : m_receiver.lines)
            doubts += Receiver::OfSlot(l, k) && l.Contains(doubt_begins);
        EXPECT_EQ(doubts, c.said ? 1 : 0);
    }
}

// Sets the GUI-side record's changed flag when the instrument is asked for its alarm word,
// while armed: a settings hand-over at the next gate, within the cycle that read the serial
// number.
class ChangeAtAlarmRead : public sim::Qmt880Part {
public:
    explicit ChangeAtAlarmRead(DeviceRecord& gui) : m_gui(gui) {}
    void before_read(sim::Qmt880&, unsigned first, unsigned end) override
    {
        if (first <= REG_ALARM && REG_ALARM < end && armed.exchange(false)) {
            wxMutexLocker lock(m_gui.m_Mutex);
            m_gui.m_Changed = true;
        }
    }
    std::atomic<bool> armed{false};

private:
    DeviceRecord& m_gui;
};

// Another instrument confirmed, then a settings hand-over before the cycle's end, when the
// GUI-side record still names the first one: the cycle's snapshot goes to the new
// instrument's file all the same.
TEST_F(CollectorTest, AHandOverWithinTheCycleKeepsTheSerialNumberJustConfirmed)
{
    SwappedInstruments pair(false, 85, "H1", "H2");
    ASSERT_TRUE(pair.started) << pair.error;
    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    pair.Store(gui, "H1");
    auto change = std::make_shared<ChangeAtAlarmRead>(gui);
    pair.second().attach(change);
    Slot& slot = Start(0);
    ASSERT_TRUE(FirstCycle(0));
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    pair.SwapIn();
    change->armed = true;
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    ASSERT_FALSE(change->armed) << "the premise: the hand-over came within the cycle";
    ASSERT_TRUE(Stop(slot));
    EXPECT_EQ(rows_of_clock(g_user_dir + "qmt880_H1.db", true), 0);
    EXPECT_EQ(rows_of_clock(g_user_dir + "qmt880_H2.db", true), 1);
}

// A thread started in a slot whose earlier thread reached the same instrument (acquisition
// stopped and started again) has no link of its own yet: it connects at its first cycle
// rather than reading without one and telling troubles that are not there.
TEST_F(CollectorTest, ANewThreadConnectsAtItsFirstCycleWhateverTheSlotServedBefore)
{
    TcpInstrument t(33);
    ASSERT_TRUE(t.started);
    AddRecord(0, {P_FREQ}).m_IPAddress = t.ip;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Slot& slot = Start(0);
        ASSERT_TRUE(FirstCycle(0));
        ASSERT_TRUE(Stop(slot));
        Pump();
        ExpectAnswered(0, 0, 0);
    }
}

// Another program holding a write transaction on the database does not hold up the
// cycles: the snapshots wait in the buffer and all of them land once the lock goes.
TEST_F(CollectorTest, LockedDatabaseDoesNotStallAcquisition)
{
    TcpInstrument t(12);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    gui.m_IPAddress = t.ip;
    gui.m_StoreParms[P_FREQ] = true;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().utf8_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO Events (EventType) VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    constexpr int kLocked = 5;
    for (int i = 0; i < kLocked; ++i) {
        ++g_tick_force;
        ASSERT_TRUE(Cycle(0));   // each within the generous bound, far below a stall
    }
    Settle();
    EXPECT_EQ(m_receiver.LinesEnding(DbPath() + L" заблокирован другой программой: данные "
                                                L"накапливаются и будут записаны, когда он "
                                                L"освободится"),
              1);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    Settle();
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), kLocked + 1);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM ac10sfreq;"), kLocked + 1);
    EXPECT_EQ(m_receiver.LinesEnding(DbPath() + L": данные снова сохраняются"), 1);
}

// The first instrument's file write-locked by another program while its snapshots wait,
// then another instrument answers at the same address and its own file opens: the waiting
// snapshots go only into their own file, at the first store tick once the lock goes, also
// when the instrument that answers stores nothing then (its clock refused).
TEST_P(CollectorSwap, SnapshotsWaitingForALockedFileGoOnlyIntoIt)
{
    const bool rtu = GetParam();
    SwappedInstruments pair(rtu, 80, "L1", "L2");
    ASSERT_TRUE(pair.started) << pair.error;
    const wxString first_file = g_user_dir + "qmt880_L1.db";
    const wxString second_file = g_user_dir + "qmt880_L2.db";
    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    pair.Store(gui, "L1");
    Slot& slot = Start(0);
    ASSERT_TRUE(FirstCycle(0));
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    ASSERT_EQ(rows_of_clock(first_file, false), 1);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(first_file.utf8_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO Events (EventType) VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = 0; i < 2; ++i) {
        ++g_tick_force;
        ASSERT_TRUE(Cycle(0));
    }
    pair.SwapIn();
    for (int i = 0; i < 3; ++i) {
        ++g_tick_force;
        ASSERT_TRUE(Cycle(0));
    }
    // The premise: the second instrument's file is open and written while the first's
    // snapshots still wait.
    ASSERT_EQ(rows_of_clock(second_file, true), 3);
    EXPECT_EQ(rows_of_clock(second_file, false), 0);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    pair.second().add_exception_range(19000, 19005);
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(rows_of_clock(first_file, false), 3);
    EXPECT_EQ(rows_of_clock(second_file, true), 3);
    pair.second().clear_exception_ranges();
    ++g_tick_force;
    ASSERT_TRUE(Cycle(0));
    ASSERT_TRUE(Stop(slot));
    EXPECT_EQ(rows_of_clock(first_file, false), 3);
    EXPECT_EQ(rows_of_clock(first_file, true), 0);
    EXPECT_EQ(rows_of_clock(second_file, false), 0);
    EXPECT_EQ(rows_of_clock(second_file, true), 4);
    Pump();
    EXPECT_EQ(m_receiver.LinesEnding(first_file + L": данные снова сохраняются"), 1);
}

// Instruments that cannot have a file of their own: two serials that clean to the same
// file name, and an instrument without a serial. One line names each of them; the file
// is written for one instrument only.
TEST_F(CollectorTest, InstrumentsWithoutAFileOfTheirOwnAreNamed)
{
    const char* serials[] = {"A/B", "A.B", ""};
    std::vector<std::unique_ptr<TcpInstrument>> instruments;
    for (int slot = 0; slot < 3; ++slot) {
        sim::Qmt880Options o;
        o.serial = serials[slot];
        instruments.push_back(std::make_unique<TcpInstrument>(13 + slot, o));
        ASSERT_TRUE(instruments.back()->started);
        DeviceRecord& gui = AddRecord(slot, {P_FREQ});
        gui.m_IPAddress = instruments.back()->ip;
        gui.m_StoreParms[P_FREQ] = true;
        gui.m_str_serial.clear();
        gui.m_DB_suffix.clear();
        gui.m_Rejim = wxString::Format("feeder %d", slot);
    }
    Slot& first = Start(0, false);
    ASSERT_TRUE(FirstCycle(0));
    ASSERT_TRUE(FirstCycle(0));   // the suffix taken from the serial, the file opened
    Start(1, false);
    Start(2, false);
    ASSERT_TRUE(FirstCycle(1));
    ASSERT_TRUE(FirstCycle(2));
    for (int i = 0; i < 3; ++i) {
        const int before[3] = {m_receiver.DataOf(0), m_receiver.DataOf(1), m_receiver.DataOf(2)};
        ++g_tick_force;
        tick_collect();
        ASSERT_TRUE(PumpUntil([&] {
            for (int slot = 0; slot < 3; ++slot)
                if (m_receiver.DataOf(slot) <= before[slot])
                    return false;
            return true;
        }));
    }
    Settle();
    EXPECT_EQ(database_files(m_dir), std::vector<wxString>{"qmt880_A_B.db"});
    const wxString file = g_user_dir + "qmt880_A_B.db";
    EXPECT_GE(query_int(file, "SELECT COUNT(*) FROM Base;"), 1);
    EXPECT_EQ(query_int(file, "SELECT COUNT(*) FROM Base WHERE Rejim <> 'feeder 0';"), 0);
    EXPECT_EQ(m_receiver.LinesEqual(L"Прибор 1 \"feeder 1\", серийный номер A.B: " + file +
                                    L" уже записывает другой прибор (тот же серийный номер или "
                                    L"номер, дающий то же имя файла): данные этого прибора не "
                                    L"сохраняются"),
              1);
    EXPECT_EQ(m_receiver.LinesEqual(L"Прибор 2 \"feeder 2\": прибор не сообщает серийный номер: "
                                    L"его данные не сохраняются"),
              1);
    EXPECT_TRUE(Stop(first));
}

// Pause releases link and port, posts and stores nothing; resume reconnects; the log
// lines carry the thread's identifier.
TEST_F(CollectorTest, PauseResumeStop)
{
    TcpInstrument t(5);
    ASSERT_TRUE(t.started);
    DeviceRecord& gui = AddRecord(2, {P_FREQ});
    gui.m_IPAddress = t.ip;
    gui.m_StoreParms[P_FREQ] = true;
    Slot& s = Start(2);
    ASSERT_TRUE(FirstCycle(2));
    EXPECT_EQ(t.inst.open_connections(), 1);
    EXPECT_FALSE(PortFree(t.ip));

    s.thread->RequestPause();
    EXPECT_FALSE(s.thread->m_paused);  // acknowledged only in a cycle
    tick_collect();
    ASSERT_TRUE(PumpUntil([&] { return s.thread->m_paused.load(); }));
    EXPECT_TRUE(PumpUntil([&] { return t.inst.open_connections() == 0; }));
    EXPECT_TRUE(PortFree(t.ip));
    t.inst.clear_requests();
    ++g_tick_force;
    QuietTick();
    EXPECT_EQ(t.inst.request_count(), 0u);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 0);

    s.thread->ResumeAcquire();
    ASSERT_TRUE(Cycle(2));
    EXPECT_FALSE(s.thread->m_paused);
    EXPECT_EQ(t.inst.open_connections(), 1);
    ASSERT_TRUE(Stop(s));
    EXPECT_TRUE(PumpUntil([&] { return t.inst.open_connections() == 0; }));
    EXPECT_TRUE(PortFree(t.ip));
    EXPECT_TRUE(DbNameFree("qmt880_00001.db"));
    // The forced tick of the pause was seen by the cycle after it.
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), 1);

    Pump();
    const wxString tcp = wxString::Format("%s acquire done. TCP-IP.", t.ip);
    EXPECT_EQ(Logged(wxString::Format("Thread 0x%lx started (priority = %u)", s.id,
                                      static_cast<unsigned>(wxPRIORITY_DEFAULT))),
              1);
    EXPECT_EQ(Logged(wxString::Format("Thread 0x%lx %s", s.id, tcp)), 2);
    EXPECT_EQ(Logged(wxString::Format("Thread 0x%lx ResourceIsolated done.", s.id)), 1);
    EXPECT_EQ(Logged(wxString::Format("Thread 0x%lx finished.", s.id)), 1);
    EXPECT_EQ(m_receiver.LinesEqual(wxString::Format("Thread %ld finished",
                                                     static_cast<long>(s.id))),
              1);
}

// Stop ends the thread however the link stands, and leaves no lock held: no instrument
// at the address, paused, or an instrument that stopped answering in the middle of a cycle.
TEST_F(CollectorTest, StopsWhateverTheLinkDoes)
{
    enum Case { UNREACHABLE, PAUSED, SILENT };
    for (Case c : {UNREACHABLE, PAUSED, SILENT}) {
        SCOPED_TRACE(c == UNREACHABLE ? "unreachable" : c == PAUSED ? "paused" : "silent");
        const int slot = static_cast<int>(c);
        std::unique_ptr<TcpInstrument> t;
        if (c == SILENT)
            t = std::make_unique<TcpInstrument>(10);
        const std::string ip = t ? t->ip : loopback(6 + slot);  // nobody listens there
        AddRecord(slot, {P_FREQ}).m_IPAddress = ip;
        Slot& s = Start(slot);
        // Thread identifiers may come back for a later thread.
        const wxString finished = wxString::Format("Thread 0x%lx finished.", s.id);
        const int finished_before = Logged(finished);
        const size_t data_before = m_receiver.data.size();

        if (c == UNREACHABLE) {
            const wxString error =
                wxString::Format("Thread 0x%lx %s acquire error. TCP-IP.", s.id, ip);
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(PumpUntil([&] {
                    tick_collect();
                    return Logged(error) > i;
                }));
            }
            // The user is told once, not at every attempt.
            Pump();
            EXPECT_EQ(m_receiver.LinesEnding(wxString::Format(
                          L": нет связи с %s: ничего не считывается и не сохраняется", ip)),
                      1);
        } else if (c == PAUSED) {
            s.thread->RequestPause();
            ASSERT_TRUE(PumpUntil([&] {
                tick_collect();
                return s.thread->m_paused.load();
            }));
        } else {
            ASSERT_TRUE(FirstCycle(slot));
            t->inst.drop_replies(-1);
            const size_t asked = t->inst.request_count();
            tick_collect();
            ASSERT_TRUE(PumpUntil([&] { return t->inst.request_count() > asked; }));
        }
        ASSERT_TRUE(Stop(s));
        Pump();
        if (c != SILENT) {
            EXPECT_EQ(m_receiver.data.size(), data_before);  // no cycle got through
        }
        EXPECT_TRUE(PortFree(ip));
        EXPECT_TRUE(DbNameFree("qmt880_00001.db"));
        EXPECT_EQ(Logged(finished), finished_before + 1);
    }
}

// A serial line that never falls silent (noise, a chattering device) fails every
// transfer slowly: each failed attempt drains the line for seconds and is retried. A stop
// request still reaches the thread within about a second, not after every retry.
TEST_F(CollectorTest, StopReachesAThreadOnAChatteringLine)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    const int line = ::open(pty.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    std::atomic<bool> quiet{false};
    std::atomic<long> heard{0};   // bytes the workstation sent
    std::thread chatter([&] {
        uint8_t noise[32];
        for (unsigned n = 0; !quiet; ++n) {
            for (uint8_t& b : noise)
                b = static_cast<uint8_t>(n * 131 + (&b - noise) * 29);
            (void)!::write(line, noise, sizeof noise);
            uint8_t in[256];
            const ssize_t got = ::read(line, in, sizeof in);
            if (got > 0)
                heard += got;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    gui.m_Connection = 2;
    gui.m_PortName = pty.b();
    gui.m_Speed = 11;
    gui.m_Parity = 2;
    gui.m_ID = "1";
    Slot& s = Start(0);
    // The thread is in its transfers: it has sent several requests into the noise.
    EXPECT_TRUE(PumpUntil([&] {
        tick_collect();
        return heard.load() >= 3 * 8;
    }));

    const auto asked = Clock::now();
    const bool ended = s.Stop(kStopWithinMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    if (!ended) {
        EXPECT_TRUE(s.WaitEnd(kWaitMs * 4)) << "the thread must end before its slot goes";
    }
    quiet = true;
    chatter.join();
    ::close(line);
    EXPECT_TRUE(ended) << "the stop took " << took.count() << " ms";
    EXPECT_TRUE(PortFree(gui.m_PortName));
}

// Two instruments on one line: the second waits for the port until the first ends, a
// waiting thread still stops, and the line never carries both at once.
// An address the RTU library refuses fails each connection attempt with its reason, and the
// thread never talks on the line with another address.
TEST_F(CollectorTest, ARefusedSlaveAddressIsLoggedAndNothingIsSent)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880 inst;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(247, inst);
    ASSERT_TRUE(line.start(&error)) << error;

    DeviceRecord& gui = AddRecord(0, {P_FREQ});
    gui.m_Connection = 2;
    gui.m_PortName = pty.b();
    gui.m_ID = "251";
    Slot& s = Start(0);
    const wxString refused = wxString::Format(
        L"Thread 0x%lx адрес ведомого 251 не принят: адреса Modbus RTU от 0 до 247", s.id);
    const wxString failed = wxString::Format("Thread 0x%lx %s acquire error. RS232_RS485.", s.id,
                                             gui.m_PortName);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PumpUntil([&] {
            tick_collect();
            return Logged(refused) > i && Logged(failed) > i;
        }));
    }
    ASSERT_TRUE(Stop(s));
    EXPECT_EQ(inst.request_count(), 0u);
    EXPECT_TRUE(PortFree(gui.m_PortName));
}

// A serial line where one answer comes after its request has timed out and after the
// retry has gone out: the retry takes it, and the retry's own answer waits in the line for
// the next request, the serial number's, which reads as many registers as the name. The
// name never passes for the serial number: no snapshot goes to another database, and
// every value stored is the instrument's own.
TEST_F(CollectorTest, LateAnswerOnASerialLineIsNeverTakenForTheNext)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880 inst;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(1, inst);
    ASSERT_TRUE(line.start(&error)) << error;

    DeviceRecord& gui = AddRecord(0, {P_FREQ, P_URMS});
    gui.m_Connection = 2;
    gui.m_PortName = pty.b();
    gui.m_Speed = 11;
    gui.m_Parity = 2;
    gui.m_ID = "1";
    gui.m_StoreParms[P_FREQ] = true;
    gui.m_StoreParms[P_URMS] = true;
    Start(0);
    ASSERT_TRUE(FirstCycle(0));

    // The next request, the name (the first of a cycle), is answered only when its retry
    // has come.
    inst.clear_requests();
    inst.hold_next_reply();
    constexpr int kCycles = 6;
    for (int i = 0; i < kCycles; ++i) {
        ++g_tick_force;
        ASSERT_TRUE(Cycle(0));
    }
    ASSERT_TRUE(Stop(*m_slots[0]));
    // The premise: the name was asked twice before anything else.
    const std::vector<Call> asked = reads_of(inst);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[0], (Call{REG_DEVNAME, 16}));
    EXPECT_EQ(asked[1], (Call{REG_DEVNAME, 16}));

    EXPECT_EQ(database_files(m_dir), std::vector<wxString>{"qmt880_00001.db"});
    EXPECT_GE(query_int(DbPath(), "SELECT COUNT(*) FROM Base;"), kCycles);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM ac10sfreq;"),
              query_int(DbPath(), "SELECT COUNT(*) FROM Base;"));
    // Mains frequency and phase voltages as the instrument serves them, nothing else.
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM ac10sfreq "
                                  "WHERE NOT Value BETWEEN 45 AND 55;"),
              0);
    EXPECT_EQ(query_int(DbPath(), "SELECT COUNT(*) FROM urms WHERE NOT (L1 BETWEEN 200 AND 260 "
                                  "AND L2 BETWEEN 200 AND 260 AND L3 BETWEEN 200 AND 260);"),
              0);
    wxMutexLocker lock(gui.m_Mutex);
    EXPECT_EQ(gui.m_str_serial, "00001");
    EXPECT_EQ(gui.m_str_devname, "QMT-880");
}

// An answer that reached the line after the workstation that asked was killed waits in the
// port's input; a new link throws it away before its first request.
TEST_F(CollectorTest, AnswerLeftInTheLineIsThrownAwayByTheNextLink)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880 inst;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(1, inst);
    ASSERT_TRUE(line.start(&error)) << error;

    // The killed workstation: it asks for the name and is gone before the answer comes.
    modbus_t* killed = modbus_new_rtu(pty.b().c_str(), 115200, 'E', 8, 1);
    ASSERT_TRUE(killed);
    modbus_set_slave(killed, 1);
    ASSERT_EQ(modbus_connect(killed), 0);
    modbus_set_response_timeout(killed, 0, 50000);
    inst.delay_next_replies(1, std::chrono::milliseconds(300));
    uint16_t words[16];
    EXPECT_EQ(modbus_read_registers(killed, 1, 16, words), -1);
    modbus_close(killed);
    modbus_free(killed);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusRtu(pty.b(), 115200, 'E', 1, ctx), LINK_OK);
    DeviceRecord rec;
    EXPECT_TRUE(ReadInfo(ctx, rec));
    CloseModbus(ctx);
    EXPECT_EQ(rec.m_str_devname, "QMT-880");
    EXPECT_EQ(rec.m_str_serial, "00001");
}

TEST_F(CollectorTest, SharedSerialLineTakesTurns)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880Options oa, ob;
    oa.serial = "A1";
    ob.serial = "B2";
    sim::Qmt880 a(oa), b(ob);
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(1, a);
    line.add(2, b);
    ASSERT_TRUE(line.start(&error)) << error;

    for (int slot : {0, 1}) {
        DeviceRecord& gui = AddRecord(slot, {P_FREQ});
        gui.m_Connection = 2;
        gui.m_PortName = pty.b();
        gui.m_Speed = 11;
        gui.m_Parity = 2;
        gui.m_ID = slot == 0 ? "1" : "2";
        gui.m_str_serial = slot == 0 ? "A1" : "B2";
        gui.m_DB_suffix = slot == 0 ? "_A1" : "_B2";
    }
    Slot& first = Start(0, false);
    ASSERT_TRUE(FirstCycle(0));
    Slot& second = Start(1, false);
    ASSERT_TRUE(TookSettings(1));  // its first gate ran; now it waits for the line
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Cycle(0));
    Settle();
    EXPECT_EQ(m_receiver.DataOf(1), 0);
    EXPECT_EQ(b.request_count(), 0u);

    // A borrowing pauses every thread on the line: the waiting one answers at once.
    second.thread->RequestPause();
    ASSERT_TRUE(PumpUntil([&] { return second.thread->m_paused.load(); }));
    second.thread->ResumeAcquire();
    ASSERT_TRUE(PumpUntil([&] {
        tick_collect();
        return !second.thread->m_paused.load();
    }));

    ASSERT_TRUE(Stop(first));
    ASSERT_TRUE(FirstCycle(1));
    const auto last_a = a.requests().back().time;
    const auto first_b = b.requests().front().time;
    EXPECT_LT(last_a, first_b);

    // Now the first one waits for the line; stopping it must still end it.
    const size_t a_before = a.request_count();
    {
        wxMutexLocker lock(g_devices[0]->m_Mutex);
        g_devices[0]->m_Changed = true;
    }
    Slot& again = Start(0, false);
    ASSERT_TRUE(TookSettings(0));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(Cycle(1));
    EXPECT_EQ(a.request_count(), a_before);
    ASSERT_TRUE(Stop(again));
    ASSERT_TRUE(Cycle(1));
    ASSERT_TRUE(Stop(second));
    EXPECT_TRUE(PortFree(pty.b()));
}

// Two slots on one IP address (the same instrument twice) never hold two connections.
TEST_F(CollectorTest, SharedAddressHoldsOneConnection)
{
    TcpInstrument t(8);
    ASSERT_TRUE(t.started);
    for (int slot : {0, 1})
        AddRecord(slot, {P_FREQ}).m_IPAddress = t.ip;
    Slot& first = Start(0, false);
    ASSERT_TRUE(FirstCycle(0));
    Start(1, false);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(m_receiver.DataOf(1), 0);
    ASSERT_TRUE(Stop(first));
    ASSERT_TRUE(FirstCycle(1));
    EXPECT_EQ(t.inst.max_open_connections(), 1);
}

// ---------------------------------------------------------------------------------------
// Descriptor numbers. The Modbus library waits with select(), which cannot take a number
// of 1024 or more; a workstation with many instruments has used up the low ones.

// Every free number below select()'s limit taken by a duplicate of /dev/null for the
// scope, except the `left` highest of them.
class LowNumbersTaken {
public:
    explicit LowNumbersTaken(int left)
    {
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
            if (fd >= SELECT_FD_LIMIT) {
                close(fd);
                break;
            }
            m_fds.push_back(fd);
        }
        for (int i = 0; i < left && !m_fds.empty(); ++i) {
            close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~LowNumbersTaken() { Release(); }
    void Release()
    {
        for (int fd : m_fds)
            close(fd);
        m_fds.clear();
    }
    size_t Taken() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

// Descriptor numbers of this process's open files whose path contains `part`.
// The descriptors open on files whose path holds `part` (and, if given, ends with `end`).
std::vector<int> descriptors_of(const std::string& part, const std::string& end = "")
{
    std::vector<int> found;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir)) {
            char target[512];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            const std::string path(target, n > 0 ? n : 0);
            if (e->d_name[0] != '.' && path.find(part) != std::string::npos &&
                path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0)
                found.push_back(std::atoi(e->d_name));
        }
        closedir(dir);
    }
    return found;
}

class CollectorDescriptorTest : public CollectorTest {
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        // The links are parked, and the databases opened, above the low numbers.
        if (raise_open_files_limit() < 2 * SELECT_FD_LIMIT)
            GTEST_SKIP() << "the open-files limit leaves no room above " << SELECT_FD_LIMIT;
        sqlite_startup();
    }

    void TearDown() override
    {
        // The threads end first, then the instruments' servers, whose threads the base
        // waits out with the collectors'.
        for (auto& s : m_slots) {
            if (s->thread) {
                EXPECT_TRUE(Stop(*s));
            }
        }
        m_instruments.clear();
        CollectorTest::TearDown();
    }

    // Instruments 20.. with a slot and a database each, reading one value.
    void AddInstruments(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_instruments.push_back(std::make_unique<TcpInstrument>(20 + i));
            ASSERT_TRUE(m_instruments.back()->started);
            DeviceRecord& rec = AddRecord(i, {P_FREQ});
            rec.m_IPAddress = m_instruments.back()->ip;
            rec.m_StoreParms[P_FREQ] = true;
            rec.m_DB_suffix = wxString::Format("_fd%d", i);
        }
    }

    // Starts slots 0 .. n-1, the first alone until it has logged: wx builds its
    // worker-thread logging in the first thread that logs, and ThreadSanitizer (which
    // does not see into wx) must find that ordered before the other threads.
    void StartAll(int n)
    {
        Start(0, false);
        ASSERT_TRUE(PumpUntil([&] { return !m_log.entries().empty(); }));
        for (int i = 1; i < n; ++i)
            Start(i, false);
    }

    std::vector<std::unique_ptr<TcpInstrument>> m_instruments;
};

// Three instruments whose sockets on the instrument's side hold three of five free low
// numbers: the workstation's three links take turns with the other two, one cycle at a
// time, and their databases stay out of the low numbers.
TEST_F(CollectorDescriptorTest, FewLowNumbersAreSharedByTheLinksInTurn)
{
    constexpr int kInstruments = 3;
    AddInstruments(kInstruments);
    LowNumbersTaken taken(kInstruments + 2);
    ASSERT_GT(taken.Taken(), 0u);
    StartAll(kInstruments);
    for (int i = 0; i < kInstruments; ++i)
        ASSERT_TRUE(FirstCycle(i)) << i;

    for (int round = 0; round < 3; ++round) {
        int before[kInstruments];
        for (int i = 0; i < kInstruments; ++i)
            before[i] = m_receiver.DataOf(i);
        ++g_tick_store;
        tick_collect();
        ASSERT_TRUE(PumpUntil([&] {
            for (int i = 0; i < kInstruments; ++i)
                if (m_receiver.DataOf(i) == before[i])
                    return false;
            return true;
        })) << round;
    }
    Settle();
    // A store tick that came late on a busy machine may still hold a rollback journal
    // open: journals count for the range, not as databases.
    EXPECT_EQ(descriptors_of("/qmt880_fd", ".db").size(), size_t(kInstruments));
    for (int fd : descriptors_of("/qmt880_fd"))
        EXPECT_GE(fd, SELECT_FD_LIMIT);
    for (auto& s : m_slots)
        ASSERT_TRUE(Stop(*s));
    for (int i = 0; i < kInstruments; ++i)
        EXPECT_GE(query_int(g_user_dir + wxString::Format("qmt880_fd%d.db", i),
                            "SELECT COUNT(*) FROM Base;"),
                  1)
            << i;
}

// No low number at all: every connection attempt fails with a line that names the
// instrument and the reason, nothing is read, and once numbers are free again the next
// cycle connects.
TEST_F(CollectorDescriptorTest, WithoutALowNumberTheLinkFailsCleanlyAndIsRetried)
{
    constexpr int kInstruments = 2;
    AddInstruments(kInstruments);
    auto taken = std::make_unique<LowNumbersTaken>(0);
    StartAll(kInstruments);
    for (int i = 0; i < kInstruments; ++i)
        ASSERT_TRUE(TookSettings(i)) << i;
    for (int i = 0; i < kInstruments; ++i) {
        const wxString ip = m_instruments[i]->ip;
        const unsigned long id = m_slots[i]->id;
        ASSERT_TRUE(PumpUntil([&] {
            tick_collect();
            return Logged(wxString::Format("Thread 0x%lx %s acquire error. TCP-IP.", id, ip)) > 0;
        })) << i;
        EXPECT_GT(Logged(wxString::Format(L"Thread 0x%lx %s: для связи нет свободного "
                                          L"дескриптора ниже %d",
                                          id, ip, SELECT_FD_LIMIT)),
                  0)
            << i;
        EXPECT_EQ(m_instruments[i]->inst.request_count(), 0u) << i;
    }
    EXPECT_TRUE(m_receiver.data.empty());

    taken.reset();
    for (int i = 0; i < kInstruments; ++i)
        EXPECT_TRUE(FirstCycle(i)) << i;
}

} // namespace
