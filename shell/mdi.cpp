// The main frame: menus, timers, event dispatch and the device slots with their threads.
#include "shell/mdi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/platinfo.h>
#include <wx/sound.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "shell/app.h"
#include "database/appstate.h"
#include "database/collector.h"
#include "shell/chartwindow.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "shell/mychild.h"
#include "shell/mylog.h"
#include "shell/mytree.h"
#include "shell/dbexport.h"
#include "shell/wavelog.h"

// The handlers below walk this list to find a slot's open windows; DeleteNode copies it first,
// because a closed window leaves it only when destroyed.
std::list<wxMDIChildFrame*> g_child_frames;

namespace {

// 16 x 16 pictures: the main window (a mains sine over a grid) and the value windows
// (a bar chart); the toolbar's about tool is 16 x 15.
const char* const SAMPLE_XPM[] = {
    "16 16 3 1", "  c None", ". c #003C8F", "+ c #E8A000",
    "................", ".              .", ".   ++         .", ".  +  +        .",
    ". +    +       .", ".+      +      .", ".        +     .", ".         +    .",
    ".          +   .", ".           +  .", ".            + .", ".             +.",
    ".              .", ".              .", ".              .", "................"};

// chart_icon builds from this; it serves both the value windows and the chart windows.
const char* const CHART_XPM[] = {
    "16 16 3 1", "  c None", ". c #202020", "+ c #2E8B57",
    "                ", ".               ", ".           ++  ", ".           ++  ",
    ".       ++  ++  ", ".       ++  ++  ", ".       ++  ++  ", ".   ++  ++  ++  ",
    ".   ++  ++  ++  ", ".   ++  ++  ++  ", ".   ++  ++  ++  ", ".   ++  ++  ++  ",
    ".   ++  ++  ++  ", ".   ++  ++  ++  ", "................", "                "};

const char* const ABOUT_XPM[] = {
    "16 15 3 1", "  c None", ". c #003C8F", "+ c #FFFFFF",
    "     ......     ", "   ..........   ", "  .....++.....  ", " ......++...... ",
    " .............. ", "......+++.......", "......+++.......", ".......++.......",
    ".......++.......", ".......++.......", " ......++...... ", " .....++++..... ",
    "  ............  ", "   ..........   ", "     ......     "};

// The alarm: a complete RIFF/WAVE file of 7944 bytes, 8-bit mono PCM at 11025 Hz, 7900
// samples of a 1 kHz tone that fades in and out (about 0.72 s).
const std::vector<unsigned char>& alarm_wave()
{
    // Built once, on the first call, and kept for the program's life, so the pointer handed to
    // wxSound stays valid while a sound plays from it.
    static const std::vector<unsigned char> wave = [] {
        // At 8 bits and one channel each sample is one byte, so samples is also the data chunk's
        // byte count.
        const unsigned rate = 11025, samples = 7900;
        std::vector<unsigned char> w;
        // Copies exactly the four characters of a chunk tag, without the terminating zero.
        auto text = [&](const char* s) { w.insert(w.end(), s, s + 4); };
        // Little-endian, low byte first: 11025 (0x2B11) becomes 11 2B 00 00.
        auto u32 = [&](unsigned v) {
            for (int i = 0; i < 4; ++i)
                w.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        auto u16 = [&](unsigned v) {
            w.push_back(static_cast<unsigned char>(v));
            w.push_back(static_cast<unsigned char>(v >> 8));
        };
        text("RIFF");
        // The RIFF size counts everything after its own 8-byte header: 4 for "WAVE", 24 for the
        // fmt chunk with its header, 8 for the data header, then the samples, so 36 + 7900 = 7936
        // of the 7944 bytes.
        u32(36 + samples);
        text("WAVE");
        text("fmt ");
        // The fmt chunk's body is 16 bytes for plain PCM.
        u32(16);
        u16(1);       // PCM
        u16(1);       // mono
        u32(rate);
        // Byte rate is rate × channels × bytes per sample, here 11025 × 1 × 1.
        u32(rate);    // bytes per second
        u16(1);       // block alignment
        u16(8);       // bits per sample
        text("data");
        u32(samples);
        for (unsigned i = 0; i < samples; ++i) {
            // A linear ramp over the first and last 400 samples (about 36 ms each at 11025 Hz): i
            // = 200 gives 0.5, i = 7700 gives (7900 − 7700) / 400 = 0.5, and the middle stays at
            // 1.0.
            const double edge = std::min({1.0, i / 400.0, (samples - i) / 400.0});
            // The peak of ±100 keeps every sample between 28 and 228, so nothing clips in 8 bits.
            const double s = std::sin(2 * M_PI * 1000.0 * i / rate) * 100.0 * edge;
            // 8-bit PCM is unsigned, with silence at 128.
            w.push_back(static_cast<unsigned char>(128 + std::lround(s)));
        }
        return w;
    }();
    return wave;
}

// Shorthand for the application object, whose settings, thread table and slot locks this file uses
// throughout.
MyApp& app()
{
    return wxGetApp();
}

// The name last entered at the rename prompt.
wxString g_lastRename;

} // namespace

wxIcon sample_icon()
{
    return wxIcon(SAMPLE_XPM);
}

wxIcon chart_icon()
{
    return wxIcon(CHART_XPM);
}

// The menus and the bar are created here with new; each menu passes to the bar as it is appended,
// and the bar to whoever installs it. The items reach MyFrame through the IDs in the event table.
wxMenuBar* make_menu_bar()
{
    auto* files = new wxMenu;
    files->Append(ID_EXPORT_DB, L"Экспорт из БД", L"Экспорт из БД");
    files->Append(ID_REPORT_13109, L"Отчет из БД по ГОСТ 13109-97", L"Отчет из БД по ГОСТ 13109-97");
    files->Append(ID_REPORT_2010, L"Отчет из БД по ГОСТ Р 54149-2010",
                  L"Отчет из БД по ГОСТ Р 54149-2010");
    files->Append(wxID_EXIT, L"Выход\tAlt-X", L"Выход из программы");

    auto* converters = new wxMenu;
    converters->Append(ID_CONVERT_WAVE, L"Конвертация журнала Волна", L"Конвертация журнала Волна");

    auto* edit = new wxMenu;
    edit->Append(ID_COLLECT_INTERVAL, L"Интервал сбора данных", L"Интервал сбора данных");
    edit->Append(ID_STORE_INTERVAL, L"Интервал сохранения данных", L"Интервал сохранения данных");
    edit->Append(ID_FORCE_INTERVAL, L"Превентивный интервал сохранения данных",
                 L"Превентивный интервал сохранения данных");
    edit->Append(ID_RENAME, L"Переименовать", L"Переименовать");

    auto* help = new wxMenu;
    help->Append(wxID_ABOUT, L"О программе\tF1", wxEmptyString);

    auto* bar = new wxMenuBar;
    bar->Append(files, L"Файлы");
    bar->Append(converters, L"Конверторы");
    bar->Append(edit, L"Правка");
    bar->Append(help, L"Помощь");
    return bar;
}

// clang-format off
wxBEGIN_EVENT_TABLE(MyFrame, wxMDIParentFrame)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(ID_EXPORT_DB, MyFrame::OnExportDB)
    EVT_MENU(ID_REPORT_13109, MyFrame::On_Make_Report)
    EVT_MENU(ID_REPORT_2010, MyFrame::On_Make_Report2010)
    EVT_MENU(ID_CONVERT_WAVE, MyFrame::OnWaveLogConvert)
    EVT_MENU(wxID_EXIT, MyFrame::OnQuit)
    EVT_MENU(ID_COLLECT_INTERVAL, MyFrame::OnCollectInterval)
    EVT_MENU(ID_STORE_INTERVAL, MyFrame::OnStoreInterval)
    EVT_MENU(ID_FORCE_INTERVAL, MyFrame::OnForceInterval)
    EVT_TIMER(ID_TIMER_COLLECT, MyFrame::OnCollectTimer)
    EVT_TIMER(ID_TIMER_STORE, MyFrame::OnStoreTimer)
    EVT_TIMER(ID_TIMER_FORCE, MyFrame::OnForceTimer)
    EVT_MENU(ID_RENAME, MyFrame::OnRename)
    EVT_CLOSE(MyFrame::OnClose)
    EVT_SIZE(MyFrame::OnSize)
    EVT_COMMAND(wxID_ANY, wxEVT_OPEN_VALUES, MyFrame::OnOpenValues)
    EVT_COMMAND(wxID_ANY, wxEVT_OPEN_CHART, MyFrame::OnOpenChart)
    EVT_COMMAND(wxID_ANY, wxEVT_COLLECTOR_DATA, MyFrame::OnCollectorData)
    EVT_COMMAND(wxID_ANY, wxEVT_LOG_LINE, MyFrame::OnLogLine)
    EVT_COMMAND(wxID_ANY, wxEVT_ALARM_SOUND, MyFrame::OnAlarmSound)
wxEND_EVENT_TABLE()
// clang-format on

MyFrame::MyFrame(const wxString& title, const wxSize& size)
    : wxMDIParentFrame(nullptr, wxID_ANY, title, wxDefaultPosition, size,
                       wxDEFAULT_FRAME_STYLE | wxHSCROLL | wxVSCROLL, "frame"),
      m_collectTimer(this, ID_TIMER_COLLECT), m_storeTimer(this, ID_TIMER_STORE),
      m_forceTimer(this, ID_TIMER_FORCE)
{
    // Before the first thread starts: threads post to g_frame from their first cycle on.
    g_frame = this;
    // _exit skips the stdio buffers and atexit handlers, so every open stream is flushed first.
    m_leaveProcess = [] {
        fflush(nullptr);
        // Threads that did not end still use their records, the lock tables and the
        // frame: leave without running any destructor (the close wrote the settings).
        _exit(0);
    };

    // The panel must exist before AddNode, which uses GetTree() and GetLog() without checking them
    // for null.
    m_panel = new MyWindow(this);
    // Each slot that already holds a record when the frame is built gets its tree node and its
    // thread.
    for (int i = 0; i < N_DEVICES; ++i)
        if (g_devices[i])
            AddNode(i);

    // The collect timer always runs; for the store and force timers an interval of 0 means off,
    // and they stay stopped.
    m_collectTimer.Start(app().m_collector_interval);
    if (app().m_store_interval != 0)
        m_storeTimer.Start(app().m_store_interval);
    if (app().m_force_interval != 0)
        m_forceTimer.Start(app().m_force_interval);

    wxToolBar* toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxRAISED_BORDER, wxID_ANY,
                                       "toolbar");
    toolbar->AddTool(wxID_ABOUT, "About", wxBitmap(ABOUT_XPM), "Help");
    toolbar->Realize();

    // Ctrl+X and Ctrl+A, beside the menus' Alt-X and F1.
    wxAcceleratorEntry entries[2];
    entries[0].Set(wxACCEL_CTRL, 'X', wxID_EXIT);
    entries[1].Set(wxACCEL_CTRL, 'A', wxID_ABOUT);
    SetAcceleratorTable(wxAcceleratorTable(2, entries));
}

MyFrame::~MyFrame()
{
    m_collectTimer.Stop();
    m_storeTimer.Stop();
    m_forceTimer.Stop();
    // Every thread has ended by now (closing waited for each), so none posts any more.
    if (g_frame == this)
        g_frame = nullptr;
}

// Null until the panel is built; GetLog likewise.
MyTreeCtrl* MyFrame::GetTree() const
{
    return m_panel ? m_panel->GetTree() : nullptr;
}

MyLog* MyFrame::GetLog() const
{
    return m_panel ? m_panel->GetLog() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Device slots and threads

void MyFrame::AddNode(int slot)
{
    // With -1 the first empty entry is taken and given a new record: with slots 0 and 1 filled and
    // 2 empty, slot becomes 2. A full table adds nothing.
    if (slot == -1) {
        const auto free = std::find(g_devices, g_devices + N_DEVICES, nullptr);
        if (free == g_devices + N_DEVICES)
            return;
        slot = static_cast<int>(free - g_devices);
        g_devices[slot] = new DeviceRecord;
    }
    // An explicit slot outside the table is refused.
    if (slot < 0 || slot >= N_DEVICES)
        return;
    DeviceRecord* rec = g_devices[slot];
    // A slot without a record still gets a node, labelled "qmt-880", but no thread.
    GetTree()->AppendDevice(slot, rec ? rec->m_Rejim : wxString("qmt-880"));

    // No thread for a slot without a record or with a thread already, or when creation fails.
    if (!rec || app().m_threads[slot] || !CreateThread(slot))
        return;
    CollectorThread* thread = app().m_threads[slot];
    // A thread that would not run is deleted and its entry cleared, so a later AddNode for the
    // slot can try again.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        wxLogError("Can't start thread!");
        delete thread;
        app().m_threads[slot] = nullptr;
        return;
    }
    GetLog()->Append(wxString::Format("Thread %ld started", static_cast<long>(thread->GetId())));
}

// Creates the thread without running it; false for a slot out of range, one that already has a
// thread, or a failed Create.
bool MyFrame::CreateThread(unsigned slot)
{
    if (slot >= N_DEVICES || app().m_threads[slot])
        return false;
    {
        // The flag is reset under the slot's mutex before the thread exists, so a true left by the
        // slot's previous thread is not taken as this one's end.
        wxMutexLocker lock(app().m_slotMutexes[slot]);
        app().m_slotFinished[slot] = false;
    }
    // The thread is handed the slot's mutex, condition and flag, which belong to the application
    // and outlive it; WaitThreadEnd waits on these for the flag.
    auto* thread = new CollectorThread(this, static_cast<int>(slot), &app().m_slotMutexes[slot],
                                       app().m_slotConditions[slot].get(),
                                       &app().m_slotFinished[slot]);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        wxLogError("Can't create thread!");
        delete thread;
        return false;
    }
    // Recorded only once Create succeeded; the caller runs it.
    app().m_threads[slot] = thread;
    return true;
}

void MyFrame::RequestStop(unsigned slot)
{
    if (slot < N_DEVICES && app().m_threads[slot])
        app().m_threads[slot]->RequestStop();
}

bool MyFrame::WaitThreadEnd(unsigned slot, long limit_ms)
{
    // A wake-up without the flag (spurious, or a timeout) is not the end: the thread may
    // still use its records.
    using clock = std::chrono::steady_clock;
    // A negative limit means no limit in the loop below; the clamp only keeps the deadline from
    // lying in the past.
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0L));
    // The flag is read only under the slot's mutex; Wait and WaitTimeout release it while they
    // sleep.
    wxMutexLocker lock(app().m_slotMutexes[slot]);
    wxCondition& cond = *app().m_slotConditions[slot];
    bool& finished = app().m_slotFinished[slot];
    while (!finished) {
        if (limit_ms < 0) {
            cond.Wait();
            continue;
        }
        // The rest of the time is worked out again on every wake, so a wake without the flag does
        // not stretch the total: with 2000 ms and a wake at 700 ms, at most 1300 ms more.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            return false;
        cond.WaitTimeout(static_cast<unsigned long>(left.count()));
    }
    // The end signal is used up, leaving the slot ready for its next thread.
    finished = false;
    return true;
}

// Waits with no limit, so the caller blocks until the thread has ended; the entry is cleared only
// then.
bool MyFrame::StopThread(unsigned slot)
{
    if (slot >= N_DEVICES || !app().m_threads[slot])
        return false;
    RequestStop(slot);
    WaitThreadEnd(slot, -1);
    app().m_threads[slot] = nullptr;
    return true;
}

int MyFrame::StopAllThreads(long limit_ms)
{
    // Every request first: a thread waiting for a port that another slot holds gets it
    // as soon as that slot ends, and then sees its own request. The flags are set directly
    // with one wake-up for all (one per thread would wake every idle thread once per slot).
    for (unsigned i = 0; i < N_DEVICES; ++i)
        if (g_devices[i] && app().m_threads[i])
            app().m_threads[i]->m_stop = true;
    wake_collectors();
    using clock = std::chrono::steady_clock;
    // One deadline for all slots: with 2000 ms, a first thread that takes 1500 leaves the second
    // 500, and once it has passed each later slot counts only if its flag is already set.
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(limit_ms, 0L));
    int running = 0;
    for (unsigned i = 0; i < N_DEVICES; ++i) {
        if (!g_devices[i] || !app().m_threads[i])
            continue;
        // -1 hands WaitThreadEnd no limit.
        long left = -1;
        if (limit_ms >= 0)
            left = std::max(0L, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - clock::now()).count()));
        if (WaitThreadEnd(i, left)) {
            app().m_threads[i] = nullptr;
        } else {
            // The slot's thread entry stays set and KeepRecord is called, since a thread still
            // running may use the record.
            app().KeepRecord(static_cast<int>(i));
            ++running;
        }
    }
    return running;
}

// The thread stops (waiting with no limit) before its record is deleted, because the thread uses
// it; a slot with no device node in the tree is left entirely alone.
void MyFrame::DeleteNode(int slot)
{
    MyTreeCtrl* tree = GetTree();
    if (slot < 0 || slot >= N_DEVICES || !tree)
        return;
    const wxTreeItemId node = tree->FindItem(tree->GetRootItem(), NODE_DEVICE, slot);
    if (!node.IsOk())
        return;
    if (g_devices[slot]) {
        StopThread(static_cast<unsigned>(slot));
        delete g_devices[slot];
        g_devices[slot] = nullptr;
    }
    tree->Delete(node);
    // Closing removes a window from the list (later, when it is destroyed): walk a copy.
    const std::vector<wxMDIChildFrame*> windows(g_child_frames.begin(), g_child_frames.end());
    for (wxMDIChildFrame* w : windows) {
        auto* child = dynamic_cast<MyChild*>(w);
        auto* chart = dynamic_cast<plotChild*>(w);
        // Close(false) lets a window refuse.
        if ((child && child->GetDevice() == slot) || (chart && chart->GetDevice() == slot))
            w->Close(false);
    }
}

// ---------------------------------------------------------------------------------------
// Commands

void MyFrame::OnAbout(wxCommandEvent&)
{
    // Shows the toolkit's version string, the program's version, the system's description and the
    // build date that __DATE__ gives.
    const wxString text = wxString::Format(
        L"Создано при помощи %s!\n\nРаботает qmt-desk %s\nпод управлением %s.\nКомпиляция от %s.\n",
        wxVERSION_STRING, "2.33.0", wxGetOsDescription(), __DATE__);
    wxMessageBox(text, L"Аннотация qmt-desk", wxOK | wxICON_INFORMATION, this);
}

void MyFrame::OnExportDB(wxCommandEvent&)
{
    // Exports with the application's stored export parameters.
    export_db_command(this, app().m_ExportParms.data());
}

void MyFrame::OnWaveLogConvert(wxCommandEvent&)
{
    wave_log_convert_command(this);
}

void MyFrame::OnQuit(wxCommandEvent&)
{
    Close(false);
}

namespace {

// The number prompt of the interval commands: seconds in, milliseconds out; false when
// the prompt was cancelled.
bool ask_interval(wxWindow* parent, const wchar_t* message, int current_ms, int min_s, int max_s,
                  int& new_ms)
{
    // The current value becomes whole seconds clamped into the allowed range, so the prompt's
    // default is always valid: 1500 ms gives 1, and 0 with a minimum of 1 gives 1.
    const long initial = std::clamp(current_ms / 1000, min_s, max_s);
    const long n = wxGetNumberFromUser(message, wxEmptyString, L"Интервал, сек", initial, min_s,
                                       max_s, parent);
    // wxGetNumberFromUser returns -1 when the prompt is cancelled.
    if (n < 0)
        return false;
    // At most 3600 s, 3600000 ms, which fits an int.
    new_ms = static_cast<int>(n) * 1000;
    return true;
}

// The collect timer passes always = true; for the others an interval of 0 leaves the timer
// stopped.
void restart(wxTimer& timer, int interval_ms, bool always)
{
    if (timer.IsRunning())
        timer.Stop();
    if (always || interval_ms != 0)
        timer.Start(interval_ms);
}

} // namespace

void MyFrame::OnCollectInterval(wxCommandEvent&)
{
    int ms = 0;
    // Collecting takes 1 to 100 s and is never 0, so its timer always restarts.
    if (!ask_interval(this, L"Интервал сбора данных ", app().m_collector_interval, 1, 100, ms))
        return;
    // Each interval command stores the value, restarts the timer and writes the settings at once,
    // so the change outlives the session.
    app().m_collector_interval = ms;
    restart(m_collectTimer, ms, true);
    app().SaveSettingsNow();
}

void MyFrame::OnStoreInterval(wxCommandEvent&)
{
    int ms = 0;
    // Storing takes 0 to 3600 s; 0 stops the store timer.
    if (!ask_interval(this, L"Интервал сохранения данных ", app().m_store_interval, 0, 3600, ms))
        return;
    app().m_store_interval = ms;
    restart(m_storeTimer, ms, false);
    app().SaveSettingsNow();
}

void MyFrame::OnForceInterval(wxCommandEvent&)
{
    int ms = 0;
    if (!ask_interval(this, L"Интервал превентивного сохранения данных ",
                      app().m_force_interval, 0, 3600, ms))
        return;
    app().m_force_interval = ms;
    restart(m_forceTimer, ms, false);
    app().SaveSettingsNow();
}

void MyFrame::OnRename(wxCommandEvent&)
{
    MyTreeCtrl* tree = GetTree();
    const wxTreeItemId item = tree ? tree->GetSelection() : wxTreeItemId();
    const auto* data = item.IsOk() ? dynamic_cast<MyTreeItemData*>(tree->GetItemData(item)) : nullptr;
    // Only a selected device node can be renamed; anything else, or nothing selected, gets the
    // warning.
    if (!data || data->GetType() != NODE_DEVICE) {
        wxMessageBox(L"Пожалуйста выберите вначале прибор", L"Ошибка qmt-desk",
                     wxOK | wxICON_WARNING, this);
        return;
    }
    // The prompt offers the name last entered; a cancel returns an empty string, which also clears
    // the remembered name, and an empty name changes nothing.
    g_lastRename = wxGetTextFromUser(L"Новое название:", L"Вопрос qmt-desk", g_lastRename, this,
                                     wxDefaultCoord, wxDefaultCoord, true);
    if (g_lastRename.empty())
        return;
    const int slot = data->GetDevice();
    // The record's name is changed under its mutex, as the slot's thread works on the same record;
    // m_Changed marks it.
    if (slot >= 0 && slot < N_DEVICES && g_devices[slot]) {
        DeviceRecord* rec = g_devices[slot];
        wxMutexLocker lock(rec->m_Mutex);
        rec->m_Rejim = g_lastRename;
        rec->m_Changed = true;
    }
    // The node's text changes even when the slot has no record.
    tree->SetItemText(item, g_lastRename);
    app().SaveSettingsNow();
}

void MyFrame::CloseWithoutQuestion()
{
    // A second request (another signal during the close) does nothing.
    if (m_closing)
        return;
    m_noQuestion = true;
    // Close(true) gives a close event that cannot be vetoed.
    Close(true);
}

void MyFrame::OnClose(wxCloseEvent& event)
{
    // g_exiting stops OnLogLine appending from here on.
    m_closing = true;
    g_exiting = true;
    const int answer = m_noQuestion ? wxYES
                                    : wxMessageBox(L"Выйти корректно?", L"Пожалуйста, подтвердите",
                                                   wxYES_NO | wxICON_QUESTION, this);
    // Either answer ends the program: a second start waits for the end from here on.
    app().BeginExit();
    // The settings before the threads: a close that takes long, or that a watchdog or a
    // kill ends, keeps what the session changed. A termination signal wrote them already.
    if (!app().SettingsWritten())
        app().WriteSettingsFile();
    // A signal that came while the question (or the box of a failed write) was open has
    // ended it: that is no answer, and nobody is there to wait for. No thread can be
    // killed safely here: those that did not end in time are left running, and the
    // program goes without them.
    const long wait = m_noQuestion     ? SIGNAL_WAIT_MS
                      : answer == wxYES ? YES_ANSWER_WAIT_MS
                                        : NO_ANSWER_WAIT_MS;
    // Threads still running after the wait end the process through m_leaveProcess, so with the
    // default the lines below run only when every thread has ended.
    if (StopAllThreads(wait) > 0)
        m_leaveProcess();
    m_collectTimer.Stop();
    m_storeTimer.Stop();
    m_forceTimer.Stop();
    // The close is never vetoed: Skip lets the default handling destroy the frame, after Yes and
    // after No alike.
    event.Skip();
}

// ---------------------------------------------------------------------------------------
// Timers, layout and application events

void MyFrame::OnCollectTimer(wxTimerEvent&)
{
    tick_collect();
}

void MyFrame::OnStoreTimer(wxTimerEvent&)
{
    // This timer and the force timer only count their ticks in shared counters.
    ++g_tick_store;
}

void MyFrame::OnForceTimer(wxTimerEvent&)
{
    ++g_tick_force;
}

void MyFrame::OnSize(wxSizeEvent&)
{
    // The panel keeps a fixed PANEL_WIDTH of 250 at the left and the MDI client window takes the
    // rest; the max keeps its width at 0 when the frame is narrower, as w = 200 gives 0.
    int w = 0, h = 0;
    GetClientSize(&w, &h);
    if (m_panel)
        m_panel->SetSize(0, 0, PANEL_WIDTH, h);
    if (GetClientWindow())
        GetClientWindow()->SetSize(PANEL_WIDTH, 0, std::max(0, w - PANEL_WIDTH), h);
}

void MyFrame::OnOpenValues(wxCommandEvent& event)
{
    // The event's int carries the slot number.
    const int slot = event.GetInt();
    for (wxMDIChildFrame* w : g_child_frames) {
        auto* child = dynamic_cast<MyChild*>(w);
        // An open value window (mode 0) for the slot is brought forward instead of opening a
        // second.
        if (child && child->GetMode() == 0 && child->GetDevice() == slot) {
            // On GTK the children are notebook pages: focus alone leaves another in front.
            child->Activate();
            child->SetFocus();
            return;
        }
    }
    // Checked only after the search, so no window opens for a slot without a record.
    if (slot < 0 || slot >= N_DEVICES || !g_devices[slot])
        return;
    const wxString title = wxString::Format("Values %d", slot);
    auto* child = new MyChild(this, title, slot);
    // Filled from the slot's record before it shows.
    child->FillGrids(*g_devices[slot]);
    child->SetIcon(chart_icon());
    child->CreateStatusBar(2);
    child->SetStatusText(title, 1);
    child->SetStatusText(title, 0);
    child->Show(true);
}

void MyFrame::OnOpenChart(wxCommandEvent& event)
{
    const int slot = event.GetInt();
    for (wxMDIChildFrame* w : g_child_frames) {
        auto* chart = dynamic_cast<plotChild*>(w);
        if (chart && chart->GetDevice() == slot) {
            chart->Activate();
            chart->SetFocus();
            return;
        }
    }
    if (slot < 0 || slot >= N_DEVICES || !g_devices[slot])
        return;
    // Chart windows take the same "Values N" title as the value windows.
    const wxString title = wxString::Format("Values %d", slot);
    auto* chart = new plotChild(this, title, slot);
    chart->SetupSeries(*g_devices[slot]);
    chart->SetIcon(chart_icon());
    chart->CreateStatusBar(2);
    chart->SetStatusText(title, 1);
    chart->SetStatusText(title, 0);
    chart->Show(true);
}

void MyFrame::OnCollectorData(wxCommandEvent& event)
{
    // Every value window (mode 0) and every chart of the slot is updated from the same record.
    const int slot = event.GetInt();
    if (slot < 0 || slot >= N_DEVICES || !g_devices[slot])
        return;
    for (wxMDIChildFrame* w : g_child_frames) {
        auto* child = dynamic_cast<MyChild*>(w);
        if (child && child->GetMode() == 0 && child->GetDevice() == slot)
            child->UpdateValues(*g_devices[slot]);
        if (auto* chart = dynamic_cast<plotChild*>(w); chart && chart->GetDevice() == slot)
            chart->AppendData(*g_devices[slot]);
    }
}

void MyFrame::OnLogLine(wxCommandEvent& event)
{
    // Log lines are dropped once exiting has begun.
    if (!g_exiting && GetLog())
        GetLog()->Append(event.GetString());
}

void MyFrame::OnAlarmSound(wxCommandEvent&)
{
    const std::vector<unsigned char>& wave = alarm_wave();
    // Kept in m_alarm while it plays asynchronously; a new alarm replaces the sound kept before.
    auto sound = std::make_unique<wxSound>();
    // When the sound cannot be built from memory nothing plays and the sound kept before stays.
    if (!sound->Create(wave.size(), wave.data()))
        return;
    sound->Play(wxSOUND_ASYNC);
    m_alarm = std::move(sound);
}
