// The workstation's start-up and exit, in-process with the real application object. Run
// under a display (xvfb-run) and as root (the simulated instruments listen on port 502):
//   BM_StartupToFirstPaint: start-up with 1024 stored instruments, none reachable, until
//     the device tree has painted once;
//   BM_ExitWithConnected/<answer>: 100 instruments connected and acquiring; closing with
//     "Yes" (1) or "No" (0) until the settings file is written.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/utils.h>

#include "shell/app.h"
#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "shell/mdi.h"
#include "shell/mytree.h"
#include "sim/qmt880.h"
#include "sim/sim.h"

// wxIMPLEMENT_APP_NO_MAIN supplies wxGetApp() for MyApp without a main of its own. main below
// creates the instance with wxApp::SetInstance and starts wxWidgets through wxEntryStart.
wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

using Clock = std::chrono::steady_clock;

// Answers the exit question.
class Answer : public wxModalDialogHook {
public:
    // The hook is registered as soon as the object is built and unregistered when it is destroyed.
    // While it lives, any modal dialog returns m_id from Enter instead of being shown, because
    // wxWidgets shows a dialog only when Enter returns wxID_NONE.
    explicit Answer(int id) : m_id(id) { Register(); }
    ~Answer() override { Unregister(); }

protected:
    int Enter(wxDialog*) override { return m_id; }
    void Exit(wxDialog*) override {}

private:
    int m_id;
};

// Yield(true) handles waiting GUI events and does not complain if a yield is already in progress.
// ProcessPendingEvents then handles events queued with wxQueueEvent or CallAfter, which Yield
// alone may leave behind.
void pump()
{
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
}

// The predicate is checked before each pump, so a condition that is already true returns at once
// without pumping. Otherwise the loop pumps and sleeps 2 ms per round, and gives up with false
// once limit_s seconds have passed.
template <class Pred>
bool pump_until(Pred pred, int limit_s = 120)
{
    const auto end = Clock::now() + std::chrono::seconds(limit_s);
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        pump();
        wxMilliSleep(2);
    }
    return true;
}

// Overwrites qmt_desk_ini.xml under $HOME/.qmt-desk, which main points at a throwaway folder.
// collect_ms goes into m_collector_interval, and the items sit inside Data; the text is written as
// UTF-8.
void write_settings(const wxString& items, int collect_ms)
{
    const wxString dir = wxGetHomeDir() + "/.qmt-desk";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFFile f(dir + "/qmt_desk_ini.xml", "wb");
    f.Write(wxString::Format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-desk-settings>"
                             "<m_collector_interval Value=\"%d\"/><Data>",
                             collect_ms) +
                items + "</Data></qmt-desk-settings>\n",
            wxConvUTF8);
}

wxString tcp_item(int n, const std::string& ip)
{
    return wxString::Format("<Data_Item><m_Rejim Value=\"dev%d\"/><m_Connection Value=\"1\"/>"
                            "<m_IPAddress Value=\"%s\"/></Data_Item>",
                            n, ip);
}

// The cast is only valid once OnInit has created the main frame and set g_frame.
MyFrame* frame()
{
    return static_cast<MyFrame*>(g_frame);
}

// Closes the main window with the answer and runs the exit (the settings file is written).
void close_program(int answer)
{
    {
        Answer hook(answer);
        frame()->Close();
    }
    // ProcessIdle runs the idle pass, in which wxWidgets deletes objects queued for deletion.
    // OnExit is called directly because no main loop returns to call it; it is what writes the
    // settings file.
    wxTheApp->ProcessIdle();
    wxGetApp().OnExit();
}

void BM_StartupToFirstPaint(benchmark::State& state)
{
    wxString items;
    // An address of its own for each (nobody listens there), as real instruments have.
    for (int i = 0; i < N_DEVICES; ++i)
        items << tcp_item(i, "127.98." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    write_settings(items, 2000);
    for (auto _ : state) {
        // Reset before each start, so every iteration begins with the same flag whatever the
        // previous exit left in it.
        g_exiting = false;
        bool painted = false;
        const auto start = Clock::now();
        wxGetApp().OnInit();
        MyTreeCtrl* tree = frame()->GetTree();
        // Skip lets the tree's own paint handler still run. painted only records that a paint
        // event has reached the tree since the Refresh.
        tree->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
            painted = true;
            e.Skip();
        });
        tree->Refresh();
        pump_until([&] { return painted; });
        // Only start-up up to the first paint is timed; the close that follows is excluded.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        close_program(wxID_YES);
    }
}
BENCHMARK(BM_StartupToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExitWithConnected(benchmark::State& state)
{
    constexpr int count = 100;
    std::vector<std::unique_ptr<sim::Qmt880>> instruments;
    std::vector<std::unique_ptr<sim::TcpServer>> servers;
    wxString items;
    for (int i = 0; i < count; ++i) {
        sim::Qmt880Options o;
        o.serial = wxString::Format("%05d", 50000 + i).ToStdString();
        const std::string ip = "127.0.97." + std::to_string(i + 1);
        instruments.push_back(std::make_unique<sim::Qmt880>(o));
        servers.push_back(std::make_unique<sim::TcpServer>(*instruments.back(), ip));
        std::string error;
        if (!servers.back()->start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        items << tcp_item(i, ip);
    }
    write_settings(items, 200);
    for (auto _ : state) {
        g_exiting = false;
        wxGetApp().OnInit();
        // Every instrument connected and its values handed over at least once.
        const bool connected = pump_until([&] {
            for (int i = 0; i < count; ++i) {
                DeviceRecord* rec = g_devices[i];
                wxMutexLocker lock(rec->m_Mutex);
                if (rec->m_str_serial.empty())
                    return false;
            }
            return true;
        });
        // On a timeout the application is still closed, so the next benchmark starts from a
        // shut-down state.
        if (!connected) {
            state.SkipWithError("instruments did not connect");
            close_program(wxID_YES);
            break;
        }
        const auto start = Clock::now();
        close_program(state.range(0) ? wxID_YES : wxID_NO);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // The exit rewrites the settings file, so it is written again with the 100 items before
        // the next OnInit reads it.
        write_settings(items, 200);
    }
}
// Arg 1 closes with wxID_YES and Arg 0 with wxID_NO, as close_program's answer.
BENCHMARK(BM_ExitWithConnected)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // mkdtemp replaces the XXXXXX in place. Pointing HOME there keeps the settings written by the
    // benchmarks out of the real home folder; the folder is removed at the end.
    char home[] = "/tmp/qmt-bench-shell-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);
    wxApp::SetInstance(new MyApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv))
        return 1;
    // Without this, closing the frame would end the application, and later iterations could not
    // call OnInit again.
    wxTheApp->SetExitOnFrameDelete(false);
    wxLog::SetLogLevel(wxLOG_Warning);   // no per-thread debug lines
    {
        // An active event loop is required for Yield and pending-event processing to work inside
        // the benchmarks.
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        benchmark::RunSpecifiedBenchmarks();
    }
    wxEntryCleanup();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
