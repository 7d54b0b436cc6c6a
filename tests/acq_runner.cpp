// The acquisition of the workstation without its windows, for a test that must end it the
// hard way: one collector thread per record given on the command line, driven by lines on
// standard input, each answered by one line on standard output once it is done.
//
//   acq_runner FOLDER LINK...     LINK: tcp:IP:SERIAL or rtu:DEVICE:SERIAL (slave 1);
//                                 an empty SERIAL: a record without a file yet
//   cycle        a store tick and a collection tick; "done" once every thread has ended
//                the cycle it started, then "record K SERIAL" for each record
//   dieat N      the process ends at once (as if killed) at the N-th call that pushes a
//                file to the disk or changes a name (fsync, rename, link, unlink) during
//                the next cycle; "ok"
//   handover K   the record's settings handed over as a dialog's OK does; "ok"
//   exit         every thread stopped as at the program's end; "bye"
//
// Every wait is bounded: a thread that does not get there ends the program with a line
// that says so, which the test reports.
#include "database/appstate.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "tests/file_faults.h"
#include "tests/test_support.h"
#include "tests/thread_slot.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/init.h>
#include <wx/log.h>

namespace {

// A cycle in a silence over a serial line runs out every attempt of every read.
constexpr long kWaitMs = 300000;

bool all_idle(const std::vector<std::unique_ptr<ThreadSlot>>& slots)
{
    for (const auto& s : slots)
        if (!s->thread || s->thread->TickDone() != g_tick_collect.load())
            return false;
    return true;
}

// The state letter of a thread of this process ('S': asleep); 0 when it cannot be read.
char task_state(long task)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", task);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the
    // last ')'.
    const char* end = std::strrchr(text, ')');
    return n > 0 && end && end[1] == ' ' ? end[2] : 0;
}

// A thread takes the tick counters as it starts, after its constructor: a tick given before
// that is taken for one already seen, and its first cycle would not run or not store.
// Waits (bounded) until every thread has taken them: it has taken the collection counter
// (TickDone() says so) and then the store counters, after which the first thing that can
// put it to sleep is its wait for the next tick.
bool all_started(const std::vector<std::unique_ptr<ThreadSlot>>& slots, long limit_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        bool started = true;
        for (const auto& s : slots)
            started = started && s->thread && s->thread->TickDone() == g_tick_collect.load() &&
                      task_state(s->tid.load()) == 'S';
        if (started)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::atomic<int> g_dieAt{0};   // dieat: file steps left; 0: none

void fail(const std::string& why)
{
    std::printf("failed %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    wxInitializer init(argc, argv);
    if (!init.IsOk() || argc < 3)
        return 2;
    wxSetAssertHandler(testsupport::fail_on_wx_assert);
    wxLog::SetActiveTarget(new wxLogStderr);
    testsupport::warm_up_worker_logging();
    g_user_dir = wxString::FromUTF8(argv[1]) + "/";

    std::vector<std::unique_ptr<ThreadSlot>> slots;
    for (int i = 2; i < argc && i - 2 < N_DEVICES; ++i) {
        const std::string link = argv[i];
        const size_t a = link.find(':'), b = link.rfind(':');
        if (a == std::string::npos || b == a)
            return 2;
        const std::string kind = link.substr(0, a), where = link.substr(a + 1, b - a - 1);
        const wxString serial = wxString::FromUTF8(link.substr(b + 1));
        auto* rec = new DeviceRecord;
        rec->m_ShownParms.fill(false);
        rec->m_StoreParms.fill(false);
        rec->m_PlottedParms.fill(false);
        rec->m_ShownParms[0] = rec->m_StoreParms[0] = true;    // the frequency
        if (kind == "tcp") {
            rec->m_Connection = CONNECTION_TCP;
            rec->m_IPAddress = wxString::FromUTF8(where);
        } else {
            rec->m_Connection = CONNECTION_SERIAL;
            rec->m_PortName = wxString::FromUTF8(where);
            rec->m_Speed = 11;
            rec->m_Parity = 2;
            rec->m_ID = "1";
        }
        rec->m_str_serial = serial;
        rec->m_DB_suffix = serial.empty() ? wxString() : db_suffix_for(serial);
        g_devices[i - 2] = rec;
        slots.push_back(std::make_unique<ThreadSlot>(i - 2));
        if (!slots.back()->Start(nullptr))
            fail("start");
    }

    testsupport::SyscallHooks hooks;
    hooks.step = [](const char*) {
        int left = g_dieAt.load();
        while (left > 0 && !g_dieAt.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 1)
            ::_exit(9);
    };
    const testsupport::ScopedSyscallHooks die_at_step(hooks);

    bool first = true;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "cycle") {
            if (first && !all_started(slots, kWaitMs))
                fail("a thread did not start within five minutes");
            first = false;
            ++g_tick_force;
            tick_collect();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            while (!all_idle(slots)) {
                if (std::chrono::steady_clock::now() >= deadline)
                    fail("a cycle did not end within five minutes");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            g_dieAt = 0;
            std::printf("done\n");
            for (const auto& s : slots) {
                DeviceRecord* rec = g_devices[s->index];
                wxMutexLocker lock(rec->m_Mutex);
                std::printf("record %d %s\n", s->index,
                            static_cast<const char*>(rec->m_str_serial.utf8_str()));
            }
        } else if (line.rfind("dieat ", 0) == 0) {
            g_dieAt = std::atoi(line.c_str() + 6);
            std::printf("ok\n");
        } else if (line.rfind("handover ", 0) == 0) {
            const int k = std::atoi(line.c_str() + 9);
            if (k < 0 || k >= static_cast<int>(slots.size()))
                fail("no such record");
            DeviceRecord* rec = g_devices[k];
            wxMutexLocker lock(rec->m_Mutex);
            rec->m_Changed = true;
            std::printf("ok\n");
        } else if (line == "exit") {
            for (auto& s : slots)
                if (s->thread)
                    s->thread->RequestStop();
            for (auto& s : slots)
                if (!s->WaitEnd(kWaitMs))
                    fail("a thread did not end");
            std::printf("bye\n");
            std::fflush(stdout);
            for (auto& s : slots) {
                delete g_devices[s->index];
                g_devices[s->index] = nullptr;
            }
            return 0;
        } else {
            fail("unknown command");
        }
        std::fflush(stdout);
    }
    return 1;
}
