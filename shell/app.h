// The workstation's application object: program-wide settings (intervals, remembered
// folders, export flags, text encoding) and the per-slot end signals of the acquisition
// threads. Reads qmt_desk_ini.xml at start-up and writes it back at a termination signal
// or when the main window's close begins.
#pragma once

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "device/globals.h"
#include "device/parmtable.h"
#include "shell/closewatchdog.h"
#include "shell/settingsfile.h"
#include "shell/wheelscroll.h"

class CollectorThread;
class MyFrame;

class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;

    // As soon as GTK is up, before any window: every message box the program shows, its own
    // and the toolkit's, wraps and scrolls its text within the screen.
    bool OnInitGui() override;
    // The log target that the toolkit makes when the program logs first: BoxLog, whose box
    // wraps and scrolls as every other box does.
    wxAppTraits* CreateTraits() override;
    bool OnInit() override;
    int OnExit() override;
    // The program (not a test that hosts the application) ends its process at the end of
    // OnExit, without the toolkit's and the libraries' clean-up: an acquisition thread that
    // has said it ended is still leaving the toolkit's thread code for a moment, and that
    // clean-up frees what this code still uses.
    static void EndProcessAtExit() { s_endProcessAtExit = true; }
    // The program's first act: a termination signal that comes before OnInit (the toolkit's
    // start takes long on a busy machine) is remembered instead of killing the process, and
    // OnInit closes in order once its event loop runs.
    static void CatchSignalsEarly();
    static constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

    // SIGTERM, SIGINT and SIGHUP: run by the event loop (wx's self-pipe), never inside the
    // signal handler. Writes the settings file at once (once they were read), then ends
    // every modal window that is open (the toolkit's own, GTK's
    // choosers and the system's message boxes alike) as cancelled, answers any opened later
    // with Cancel, and closes the main frame without its question (also when the question
    // is the window open) once every one of those windows has returned to its caller; a
    // watchdog ends the process if that has not happened within CLOSE_WATCHDOG_S, not
    // counting the time the settings take to write or a firmware update writes the
    // instrument (whose loader's window ends only once the loader has exited).
    static constexpr int CLOSE_WATCHDOG_S = 30;
    void CloseOnSignal(int sig);
    // Its bound: a firmware update holds a CloseWatchdog::Uncut while it writes the
    // instrument.
    CloseWatchdog& Watchdog() { return m_watchdog; }
    // How often the close asked for by a signal looks whether the windows have unwound.
    static constexpr int UNWIND_POLL_MS = 20;

    // Start-up pieces, in the order OnInit runs them.
    void FindFolders();          // g_exe_dir, g_temp_dir, g_settings_dir, g_user_dir
    // One copy of the program per settings file, checked before anything reads the
    // settings or opens a link: false for a second start, which has then told the user in a
    // box and called the running copy's window forward. The lock is held until OnExit has
    // written the settings.
    bool TakeSettingsLock();
    // A second start asks the copy that holds the lock for its window, and tells the user
    // in a box that it runs; true when that copy is ending (found so, or its exit began
    // while the box was open, which then closes): this start takes the lock once the exit
    // is over, waiting up to SECOND_START_WAIT_S, the longest an exit takes (the watchdog's
    // bound after a signal, with the settings' write and the threads' last writes it does
    // not count), and says that the program is closing if it is still not over.
    bool AskRunningCopy(const wxString& settings_path);
    static constexpr int SECOND_START_WAIT_S = 2 * CLOSE_WATCHDOG_S;
    // How long a second start waits for the running copy's answer before its box says
    // only that it runs (a copy whose main loop is busy answers later, or begins to end).
    static constexpr int SECOND_START_ANSWER_MS = 5000;
    // The running copy's side: a second start asked for the window.
    void AnswerSecondStarts();
    // The exit has begun (a termination signal, or the exit question answered): a second
    // start from here on waits for its end instead of taking this copy's window for its own.
    void BeginExit();
    void ReadSettingsFile();     // g_settings_dir + qmt_desk_ini.xml
    // What the read found to tell the user (a file it moved aside, instruments it left
    // out), written to standard error as it is read and shown in one box over the main
    // window once the main loop runs: the last, short line as the box's text, the others
    // (the file's new name, the parser's words) beneath it, each whole.
    void ShowSettingsNotices();
    // Exit pieces: the settings file (false when it could not be written; anything at its
    // place but the file the start read is moved aside first, or kept and nothing written,
    // and the user told), then the GUI-side records. The settings are written once: at a
    // termination signal, else when the main window's close begins, else at the exit.
    bool WriteSettingsFile();
    bool SettingsWritten() const { return m_settingsWritten; }
    // A change the user confirmed (a dialog's OK, an instrument added, renamed or removed)
    // goes to disk at once, by the exit's own save: whatever ends the program afterwards
    // (the display gone, which ends it through the toolkit without any exit of ours, a kill,
    // a power cut) loses nothing confirmed. Writes only when the settings differ from what
    // was read or saved last; nothing once the close has begun (it writes them itself) or
    // before they were read. Called where a change is confirmed, and after every modal
    // window (a chooser remembers its folder as it closes).
    void SaveSettingsNow();
    void ReleaseRecords();
    DeskSettings Settings() const;

    // Records of slots whose thread did not end in time at a "No" exit: the thread may
    // still read them, so they are written but never freed.
    void KeepRecord(int slot, bool keep = true) { m_keepRecord[slot] = keep; }
    bool RecordKept(int slot) const { return m_keepRecord[slot]; }

    // Milliseconds; 0 leaves the storage timers stopped.
    int m_collector_interval = 2000;
    int m_store_interval = 2000;
    int m_force_interval = 60;
    wxString m_FWDir;
    wxString m_LogDir;
    wxString m_BinDir;
    std::array<bool, N_PARMS> m_ExportParms;   // one per ParmTable entry, table order
    int m_systemEncoding = 0;                   // wxFontEncoding of the 8-bit text files
    std::array<CollectorThread*, N_DEVICES> m_threads;
    // Slot i's end signal: as its last act a thread sets finished[i] under mutex i and
    // broadcasts condition i. The flag, not the wake-up, tells the end (a wake-up can be
    // spurious, and a signal given before the GUI thread waits is not lost), so the GUI
    // thread takes mutex i only while it waits.
    std::unique_ptr<wxMutex[]> m_slotMutexes;
    std::array<std::unique_ptr<wxCondition>, N_DEVICES> m_slotConditions;
    std::array<bool, N_DEVICES> m_slotFinished;

private:
    // The modal windows open now, innermost last; after a termination signal every new
    // one is answered with Cancel without being shown.
    class ModalWindows : public wxModalDialogHook {
    public:
        std::vector<wxDialog*> open;
        bool refuse = false;
        std::function<void()> ended;   // after each window, while the program runs on
        // Ends the innermost window as cancelled, unless it is ending already; true when
        // none is open. One at a time: a window's end quits the innermost loop that runs,
        // so the end of an outer window asked for while an inner one still runs its loop
        // would be lost, and that window would stay open (hidden) for good.
        bool EndInnermost();

    protected:
        int Enter(wxDialog* dialog) override;
        void Exit(wxDialog* dialog) override;

    private:
        wxDialog* m_ending = nullptr;   // told to end, has not returned yet
    };

    // A box about the settings file. The set-aside names it holds are forgotten only once
    // the user has answered it: one a termination signal closed, or kept from showing,
    // leaves them for the next start.
    void TellSettings(wxWindow* parent, const wxString& text, const wxString& rest,
                      const wxString& title, long icon);
    // The box after a save that had something to say: `written` (the settings are in the
    // file), `unsynced` (but its folder could not be synced).
    void TellSaved(wxWindow* parent, const wxString& text, bool written, bool unsynced);

    // The close that a signal asked for, run from the main event loop itself (no modal
    // window open, no yield under way): a frame deleted from a loop that a dialog or a
    // chooser still runs would take that window away under its caller.
    void CloseWhenUnwound(wxTimerEvent& event);

    std::array<bool, N_DEVICES> m_keepRecord;
    bool m_signalled = false;
    static inline bool s_endProcessAtExit = false;
    bool m_settingsWritten = false;   // by this run, successfully or not
    bool m_settingsRead = false;      // a write before would replace them with the defaults
    std::vector<wxString> m_settingsNotices;   // for ShowSettingsNotices
    SettingsOrigin m_settingsOrigin;   // what the start found, or the file saved last
    unsigned long long m_settingsPrint = 0;   // settings_fingerprint of what was read or saved last
    wxString m_settingsToldNow;   // what SaveSettingsNow said last, not said again
    CloseWatchdog m_watchdog;
    std::unique_ptr<wxTimer> m_unwound;
    ModalWindows m_modal;
    WheelScrollsPages m_wheel;
    bool m_modalHooked = false;
    SettingsLock m_lock;
    unsigned int m_lockWatch = 0;   // the main loop's watch of m_lock's socket
};

wxDECLARE_APP(MyApp);
