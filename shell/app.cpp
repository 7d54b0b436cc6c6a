// Start-up and exit of the workstation.
#include "shell/app.h"
#include "database/sqlite_startup.h"

#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>
#include <iterator>
#include <optional>
#include <thread>
#include <cstdio>
#include <unistd.h>
#include <vector>
#include <wx/apptrait.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/fontenc.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>
#include <wx/utils.h>
#include <wx/wxsqlite3.h>

#include "database/appstate.h"
#include "database/borrow.h"
#include "database/collector.h"
#include "device/atomicfile.h"
#include "device/descriptors.h"
#include "device/devicerecord.h"
#include "shell/boxlog.h"
#include "shell/gtkwindows.h"
#include "shell/mdi.h"
#include "reports/reportsettings.h"
#include "shell/settingsfile.h"


namespace {

void on_stop_signal(int sig)
{
    wxGetApp().CloseOnSignal(sig);
}

// A termination signal that came before the toolkit's handlers were installed: the first
// thing OnInit does is to install them and act on it.
volatile std::sig_atomic_t s_earlySignal = 0;

extern "C" void remember_signal(int sig)
{
    s_earlySignal = sig;
}

// The toolkit's own texts (its error boxes' titles and "Details", the progress windows' time
// labels and buttons) in the language of the messages locale the user's environment set, as
// GTK shows its own buttons: under C, or a locale the system does not have, they stay
// English. Only the toolkit's catalog is loaded; the workstation's texts are its own.
void use_toolkit_translations()
{
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    const wxString language = wxString(messages ? messages : "C").BeforeFirst('.').BeforeFirst('@');
    if (language.empty() || language == "C" || language == "POSIX") {
        wxTranslations::Set(nullptr);
        return;
    }
    auto* translations = new wxTranslations;
    translations->SetLanguage(language);
    translations->AddStdCatalog();
    wxTranslations::Set(translations);
}

// GTK's own box, which wraps its lines: the toolkit's box for several logged messages cuts
// each at two thirds of the screen's width, file names and line numbers included.
void show_message_box(wxWindow* parent, const wxString& text, const wxString& rest,
                      const wxString& title, long icon)
{
    wxMessageDialog box(parent, text, title, wxOK | icon);
    if (!rest.empty())
        box.SetExtendedMessage(rest);
    box.ShowModal();
}

wxString with_separator(const wxString& dir)
{
    if (dir.empty() || dir.EndsWith(wxFILE_SEP_PATH))
        return dir;
    return dir + wxFILE_SEP_PATH;
}

} // namespace

MyApp::MyApp() : m_slotMutexes(new wxMutex[N_DEVICES])
{
    // The user-data folder is named after the application: ~/.qmt-desk.
    SetAppName("qmt-desk");
    m_ExportParms.fill(true);
    m_threads.fill(nullptr);
    m_slotFinished.fill(false);
    m_keepRecord.fill(false);
    for (int i = 0; i < N_DEVICES; ++i)
        m_slotConditions[i] = std::make_unique<wxCondition>(m_slotMutexes[i]);
}

MyApp::~MyApp()
{
    if (m_lockWatch)
        g_source_remove(m_lockWatch);
    for (int i = 0; i < N_DEVICES; ++i)
        m_slotConditions[i].reset();
}

void MyApp::CatchSignalsEarly()
{
    struct sigaction action {};
    action.sa_handler = remember_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : STOP_SIGNALS)
        sigaction(sig, &action, nullptr);
}

void MyApp::FindFolders()
{
    wxStandardPaths& paths = wxStandardPaths::Get();
    g_exe_dir = with_separator(wxFileName(paths.GetExecutablePath()).GetPath());
    g_temp_dir = with_separator(wxFileName::GetTempDir());
    g_settings_dir = with_separator(paths.GetUserDataDir());
    g_user_dir = with_separator(paths.GetDocumentsDir());
    // The acquisition databases are created there.
    if (!wxFileName::DirExists(g_user_dir))
        wxFileName::Mkdir(g_user_dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
}

bool MyApp::TakeSettingsLock()
{
    const wxString path = g_settings_dir + g_settingsFileName;
    if (m_lockWatch) {
        g_source_remove(m_lockWatch);
        m_lockWatch = 0;
    }
    // From when a copy that is ending was found holding the lock.
    std::optional<std::chrono::steady_clock::time_point> waited_since;
    for (;;) {
        wxString why;
        switch (m_lock.Take(path, &why)) {
        case SettingsLock::Result::Held:
            // Signals were left to end the process while it held nothing.
            if (waited_since)
                CatchSignalsEarly();
            if (m_lock.Listener() >= 0)
                m_lockWatch = g_unix_fd_add(
                    m_lock.Listener(), G_IO_IN,
                    [](gint, GIOCondition, gpointer app) -> gboolean {
                        static_cast<MyApp*>(app)->AnswerSecondStarts();
                        return G_SOURCE_CONTINUE;
                    },
                    this);
            return true;
        case SettingsLock::Result::Failed:
            // Not a reason to refuse the user's work; the program runs as it did before.
            fprintf(stderr, "qmt-desk: %s\n", static_cast<const char*>(why.utf8_str()));
            return true;
        case SettingsLock::Result::Busy:
            break;
        }
        if (!waited_since) {
            // This copy holds nothing to save: a signal ends it at once, box and all.
            for (int sig : STOP_SIGNALS)
                std::signal(sig, SIG_DFL);
            if (s_earlySignal || !AskRunningCopy(path))
                return false;
            waited_since = std::chrono::steady_clock::now();
            fprintf(stderr, "qmt-desk: %s\n",
                    static_cast<const char*>(wxString(L"Программа qmt-desk закрывается: запуск, "
                                                      L"когда она закроется").utf8_str()));
        } else if (std::chrono::steady_clock::now() - *waited_since >=
                   std::chrono::seconds(SECOND_START_WAIT_S)) {
            const wxString text = L"Программа qmt-desk закрывается";
            fprintf(stderr, "qmt-desk: %s (%s)\n", static_cast<const char*>(text.utf8_str()),
                    static_cast<const char*>(path.utf8_str()));
            show_message_box(nullptr, text, L"Запустите ее снова, когда она закроется.",
                             L"qmt-desk", wxICON_INFORMATION);
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

bool MyApp::AskRunningCopy(const wxString& path)
{
    RunningCopyCall call;
    const RunningCopyCall::Answer answer = call.Call(path, SECOND_START_ANSWER_MS);
    if (answer == RunningCopyCall::Answer::Ending)
        return true;
    const wxString text = L"Программа qmt-desk уже запущена";
    fprintf(stderr, "qmt-desk: %s (%s)\n", static_cast<const char*>(text.utf8_str()),
            static_cast<const char*>(path.utf8_str()));
    wxMessageDialog box(nullptr, text, L"qmt-desk", wxOK | wxICON_INFORMATION);
    box.SetExtendedMessage(answer == RunningCopyCall::Answer::Shown
                               ? wxString(L"Ее главное окно выведено на передний план.")
                               : wxString(L"Найдите ее главное окно на экране."));
    // The box is true only while the copy runs: once its exit begins, the box goes and this
    // start waits for the exit to end.
    struct Watch {
        RunningCopyCall& call;
        wxMessageDialog& box;
        bool ending = false;
    } watch{call, box};
    const guint source =
        call.Fd() < 0 ? 0
                      : g_unix_fd_add(
                            call.Fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            [](gint, GIOCondition, gpointer data) -> gboolean {
                                auto& w = *static_cast<Watch*>(data);
                                if (w.call.Heard() != RunningCopyCall::Answer::Ending)
                                    return G_SOURCE_CONTINUE;
                                w.ending = true;
                                gtkwindows::close_message_box(w.box.GetHandle());
                                return G_SOURCE_REMOVE;
                            },
                            &watch);
    box.ShowModal();
    if (source && !watch.ending)
        g_source_remove(source);
    // The box goes from the screen now: no event loop runs while this start waits.
    gtkwindows::flush_display();
    return watch.ending || call.Heard() == RunningCopyCall::Answer::Ending;
}

void MyApp::AnswerSecondStarts()
{
    if (!m_lock.Answer())
        return;
    CallAfter([this] {
        if (auto* frame = dynamic_cast<wxTopLevelWindow*>(g_frame)) {
            if (frame->IsIconized())
                frame->Iconize(false);
            gtkwindows::bring_forward(frame);
        }
        m_lock.Shown();
    });
}

void MyApp::BeginExit()
{
    // The socket goes: nothing may watch its number, which the system gives out again.
    if (m_lockWatch) {
        g_source_remove(m_lockWatch);
        m_lockWatch = 0;
    }
    m_lock.Ending();
}

DeskSettings MyApp::Settings() const
{
    DeskSettings s;
    s.m_collector_interval = m_collector_interval;
    s.m_store_interval = m_store_interval;
    s.m_force_interval = m_force_interval;
    s.m_FWDir = m_FWDir;
    s.m_LogDir = m_LogDir;
    s.m_BinDir = m_BinDir;
    s.m_ExportParms = m_ExportParms;
    return s;
}

void MyApp::ReadSettingsFile()
{
    const wxString path = g_settings_dir + g_settingsFileName;
    // A save that was cut short leaves its temporary file; the settings file itself is whole.
    remove_stale_temporaries(path);
    DeskSettings s = Settings();
    std::vector<wxString> notices;
    // Files an earlier run set aside and ended before it could say so (a kill, a signal).
    const std::vector<wxString> untold = untold_set_asides(path);
    for (const wxString& aside : untold)
        notices.push_back(wxString::Format(L"Файл, который был на месте файла настроек %s, "
                                           L"сохранен как %s.",
                                           path, aside));
    if (!untold.empty())
        notices.push_back(L"Прошлый запуск программы переименовал файл настроек, но не успел "
                          L"сообщить об этом");
    const bool read =
        read_settings_file(path, g_user_dir, s, g_devices, nullptr, &notices, &m_settingsOrigin,
                           true);
    for (const wxString& text : notices)
        fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
    m_settingsNotices = std::move(notices);
    if (read) {
        m_collector_interval = s.m_collector_interval;
        m_store_interval = s.m_store_interval;
        m_force_interval = s.m_force_interval;
        m_FWDir = s.m_FWDir;
        m_LogDir = s.m_LogDir;
        m_BinDir = s.m_BinDir;
        m_ExportParms = s.m_ExportParms;
    }
    // What the run changes from here on is saved as it is confirmed.
    m_settingsPrint = settings_fingerprint(Settings(), g_devices);
}

void MyApp::ShowSettingsNotices()
{
    std::vector<wxString> notices;
    notices.swap(m_settingsNotices);
    // A close that has begun waits for no answer.
    if (notices.empty() || g_exiting)
        return;
    const wxString text = notices.back();
    notices.pop_back();
    wxString rest;
    for (const wxString& line : notices)
        rest << (rest.empty() ? "" : "\n") << line;
    TellSettings(dynamic_cast<wxWindow*>(g_frame), text, rest, L"Файл настроек", wxICON_WARNING);
}

void MyApp::TellSettings(wxWindow* parent, const wxString& text, const wxString& rest,
                         const wxString& title, long icon)
{
    show_message_box(parent, text, rest, title, icon);
    // A box that a termination signal closed, or kept from showing, was read by nobody: the
    // names it held wait for the next start's box.
    if (!m_signalled)
        forget_told(g_settings_dir + g_settingsFileName, rest.empty() ? text : rest + "\n" + text);
}

bool MyApp::WriteSettingsFile()
{
    m_settingsWritten = true;
    const wxString path = g_settings_dir + g_settingsFileName;
    wxString text;
    bool written = false, unsynced = false;
    {
        const CloseWatchdog::Uncut writing(m_watchdog);
        written = save_settings_file(path, m_settingsOrigin, Settings(), g_devices, &text, true,
                                     &unsynced);
    }
    if (text.empty())
        return written;
    fprintf(stderr, "qmt-desk: %s\n", static_cast<const char*>(text.utf8_str()));
    // Nobody waits at the screen after a termination signal: the box would only hold the
    // exit up.
    if (!m_signalled)
        TellSaved(nullptr, text, written, unsynced);
    return written;
}

void MyApp::TellSaved(wxWindow* parent, const wxString& text, bool written, bool unsynced)
{
    TellSettings(parent, text, wxString(), written ? L"Файл настроек" : L"Настройки не сохранены",
                 !written ? wxICON_ERROR : unsynced ? wxICON_WARNING : wxICON_INFORMATION);
}

void MyApp::SaveSettingsNow()
{
    if (!m_settingsRead || m_settingsWritten || m_signalled || g_exiting)
        return;
    const unsigned long long print = settings_fingerprint(Settings(), g_devices);
    if (print == m_settingsPrint)
        return;
    const wxString path = g_settings_dir + g_settingsFileName;
    wxString text;
    bool unsynced = false;
    // Settings in the file are saved, also where its folder could not be synced: saving
    // them again would only say the same.
    const bool written = save_settings_file(path, m_settingsOrigin, Settings(), g_devices, &text, true,
                                            &unsynced);
    if (written)
        m_settingsPrint = print;
    if (text.empty()) {
        m_settingsToldNow.clear();
        return;
    }
    fprintf(stderr, "qmt-desk: %s\n", static_cast<const char*>(text.utf8_str()));
    // A save that keeps failing says so once, not after every window the user closes.
    if (text == m_settingsToldNow)
        return;
    m_settingsToldNow = text;
    TellSaved(dynamic_cast<wxWindow*>(g_frame), text, written, unsynced);
}

wxAppTraits* MyApp::CreateTraits()
{
    class ProgramTraits : public wxGUIAppTraits {
    public:
        wxLog* CreateLogTarget() override { return new BoxLog; }
    };
    return new ProgramTraits;
}

bool MyApp::OnInitGui()
{
    gtkwindows::wrap_message_boxes_anywhere();
    return wxApp::OnInitGui();
}

bool MyApp::OnInit()
{
    // The user's locale from the environment: dates, times and the decimal separator of
    // the shown values follow it, and the toolkit's own texts are translated where it has
    // translations. Stored files do not depend on it: numbers reach SQL and the settings
    // file in locale-free forms. First, for a second start's box is shown before the rest.
    wxUILocale::UseDefault();
    use_toolkit_translations();
    FindFolders();
    if (!TakeSettingsLock())
        return false;
    // Before anything that can take long (the settings of a thousand instruments, SQLite, a
    // busy machine at a logout): a termination signal from here on closes in order. One
    // that came earlier was remembered and is acted on once the event loop runs.
    for (int sig : STOP_SIGNALS)
        SetSignalHandler(sig, on_stop_signal);
    if (const int sig = s_earlySignal) {
        s_earlySignal = 0;
        CallAfter([this, sig] { CloseOnSignal(sig); });
    }
    AssignReportDefaults();
    m_FWDir = m_LogDir = m_BinDir = g_user_dir;
    // The 8-bit code page of the instrument's and the reports' text files.
    m_systemEncoding = wxFONTENCODING_CP1251;

    // Every instrument holds a link and a database file; the number of open files that a
    // desktop session allows by default (1024) is not enough for a full workstation.
    const long files_limit = raise_open_files_limit();
    const int rc = sqlite_startup();
    if (rc != 0) {
        const wxString text = wxSQLite3Exception(rc, "Initialization of SQLite failed").GetMessage();
        fprintf(stderr, "%d:%s\n", rc & 0xff, static_cast<const char*>(text.utf8_str()));
    }

    m_settingsRead = false;
    ReadSettingsFile();
    m_settingsRead = true;
    m_settingsWritten = false;
    // A signal handled before they were read could not write them (that would have put
    // the defaults in place of the user's file): they are written now.
    if (m_signalled)
        WriteSettingsFile();
    // Dialogs that talk to an instrument borrow its link from its acquisition thread.
    install_link_borrowing(m_threads.data(), &m_collector_interval,
                           [] { wxSafeYield(nullptr, true); });

    // A window that changed the settings (a chooser remembers its folder) has them saved
    // once its caller has taken what it gave.
    m_modal.ended = [this] { CallAfter(&MyApp::SaveSettingsNow); };
    if (!m_modalHooked) {
        m_modal.Register();
        m_modalHooked = true;
    }

    auto* frame = new MyFrame("qmt-desk", wxSize(1024, 768));
    frame->SetIcon(sample_icon());
    frame->SetMenuBar(make_menu_bar());
    frame->CreateStatusBar(1);
    frame->SetStatusText("ok");
    frame->Show(true);
    SetTopWindow(frame);
    // Once the main loop runs, over the window just shown.
    if (!m_settingsNotices.empty())
        CallAfter(&MyApp::ShowSettingsNotices);
    const int instruments = static_cast<int>(
        std::count_if(std::begin(g_devices), std::end(g_devices),
                      [](const DeviceRecord* d) { return d != nullptr; }));
    const wxString shortfall = open_files_shortfall(files_limit, instruments);
    if (!shortfall.empty())
        post_event(frame, wxEVT_LOG_LINE, 0, shortfall);
    return true;
}

int MyApp::ModalWindows::Enter(wxDialog* dialog)
{
    if (refuse)
        return wxID_CANCEL;
    open.push_back(dialog);
    return wxID_NONE;
}

void MyApp::ModalWindows::Exit(wxDialog* dialog)
{
    const auto it = std::find(open.rbegin(), open.rend(), dialog);
    if (it != open.rend())
        open.erase(std::next(it).base());
    if (dialog == m_ending)
        m_ending = nullptr;
    if (!refuse && ended)
        ended();
}

bool MyApp::ModalWindows::EndInnermost()
{
    if (open.empty())
        return true;
    wxDialog* dialog = open.back();
    if (dialog == m_ending)
        return false;
    m_ending = dialog;
    if (dialog->IsModal())
        dialog->EndModal(wxID_CANCEL);
    else    // a system message box, run by GTK outside the toolkit's modal loop
        gtkwindows::close_message_box(dialog->GetHandle());
    return false;
}

void MyApp::CloseOnSignal(int sig)
{
    if (m_signalled)
        return;
    m_signalled = true;
    // A journal read under way ends as a cancel does and removes its new file.
    g_terminating = true;
    BeginExit();
    fprintf(stderr, "qmt-desk: signal %d: closing\n", sig);
    m_watchdog.Start(std::chrono::seconds(CLOSE_WATCHDOG_S), [] {
        static const char text[] = "qmt-desk: closing did not end in time\n";
        (void)!::write(2, text, sizeof text - 1);
        _exit(1);
    });
    // The settings at once, before any window or tool unwinds: a tool that goes on running
    // (a format takes up to a minute, a firmware update is never cut) must not hold them
    // up, and a kill that follows the signal must find them on disk. They are the records
    // as they stand: a dialog's edit copy that the signal cancels was never applied. The
    // close that follows does not write them again.
    if (m_settingsRead && !m_settingsWritten)
        WriteSettingsFile();
    // The close needs no answer: the exit question, if it is the window open, ends as
    // such, and nothing opened from here on waits for one.
    if (auto* frame = dynamic_cast<MyFrame*>(g_frame))
        frame->SkipQuestion();
    m_modal.refuse = true;
    // Every modal window's loop must unwind before the frame goes, innermost first; the
    // poll below ends each outer one once the one inside it has returned.
    m_modal.EndInnermost();
    // Modal windows that some code shows without the hooks (none here) still end.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal() &&
            std::find(m_modal.open.begin(), m_modal.open.end(), dialog) == m_modal.open.end())
            dialog->EndModal(wxID_CANCEL);
    // The frame closes from the main loop itself: a close run by an idle pass of a loop
    // that a dialog or a chooser still runs would delete that window under its caller.
    if (!m_unwound) {
        m_unwound = std::make_unique<wxTimer>(this);
        Bind(wxEVT_TIMER, &MyApp::CloseWhenUnwound, this, m_unwound->GetId());
    }
    m_unwound->Start(UNWIND_POLL_MS);
}

void MyApp::CloseWhenUnwound(wxTimerEvent&)
{
    if (!m_modal.EndInnermost())
        return;
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop || loop != GetMainLoop() || loop->IsYielding())
        return;
    m_unwound->Stop();
    if (auto* frame = dynamic_cast<MyFrame*>(g_frame))
        frame->CloseWithoutQuestion();
}

void MyApp::ReleaseRecords()
{
    for (int i = 0; i < N_DEVICES; ++i) {
        if (g_devices[i] && !m_keepRecord[i]) {
            delete g_devices[i];
            g_devices[i] = nullptr;
        }
    }
}

int MyApp::OnExit()
{
    m_unwound.reset();
    if (!m_settingsWritten)
        WriteSettingsFile();
    // Another start may run from here on: nothing of this run touches the settings again.
    if (m_lockWatch) {
        g_source_remove(m_lockWatch);
        m_lockWatch = 0;
    }
    m_lock.Release();
    ReleaseRecords();
    if (s_endProcessAtExit) {
        fflush(nullptr);
        _exit(0);
    }
    return wxApp::OnExit();
}
