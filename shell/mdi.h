// The main frame: an MDI parent with the left panel (log pane and device tree) and the
// value and chart windows; owns the three pacing timers, dispatches menu commands and the
// events that threads and child windows post, and fills, empties and stops device slots.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <wx/mdi.h>
#include <wx/timer.h>

class MyWindow;
class MyTreeCtrl;
class MyLog;
class wxIcon;
class wxMenuBar;
class wxSound;

enum {
    ID_TIMER_COLLECT = 1001,
    ID_TIMER_STORE = 1002,
    ID_TIMER_FORCE = 1003,
    ID_RENAME = 1004,
    ID_COLLECT_INTERVAL = 6001,
    ID_STORE_INTERVAL = 6002,
    ID_FORCE_INTERVAL = 6003,
    ID_EXPORT_DB = 6004,
    ID_REPORT_13109 = 6005,
    ID_REPORT_2010 = 6006,
    ID_CONVERT_WAVE = 6013,
};

// Open value (MyChild, mode 0) and chart (mode 1) windows; each adds itself when built
// and removes itself when destroyed.
extern std::list<wxMDIChildFrame*> g_child_frames;

// The menu bar "Файлы", "Конверторы", "Правка", "Помощь".
wxMenuBar* make_menu_bar();
// The main window's icon and the value windows' icon.
wxIcon sample_icon();
wxIcon chart_icon();

class MyFrame : public wxMDIParentFrame {
public:
    static constexpr int PANEL_WIDTH = 250;
    // How long the "No" answer at closing waits for all threads together.
    static constexpr long NO_ANSWER_WAIT_MS = 2000;
    // How long the "Yes" answer waits for all threads together: a stop reaches a thread
    // within about a second whatever its line does, and its last write waits at most a
    // second for a lock; a thread that still has not ended is left behind as at "No".
    static constexpr long YES_ANSWER_WAIT_MS = 15000;
    // How long a close asked for by a signal waits for the threads to write what they hold.
    static constexpr long SIGNAL_WAIT_MS = 10000;

    MyFrame(const wxString& title, const wxSize& size);
    ~MyFrame() override;

    // Slot -1: the first free slot with a new record; otherwise a slot that has a record.
    void AddNode(int slot);
    void DeleteNode(int slot);
    bool CreateThread(unsigned slot);
    bool StopThread(unsigned slot);
    // The orderly close without the question (a termination signal): the settings are
    // written, every thread ends and writes what it holds within SIGNAL_WAIT_MS, then the
    // program exits as usual.
    // Nothing happens when closing has already begun.
    void CloseWithoutQuestion();
    // The close that has begun or begins next asks nothing: a signal came while the exit
    // question may be open, and its end is not the user's answer.
    void SkipQuestion() { m_noQuestion = true; }

    MyWindow* GetPanel() const { return m_panel; }
    MyTreeCtrl* GetTree() const;
    MyLog* GetLog() const;
    bool StoreTimerRunning() const { return m_storeTimer.IsRunning(); }
    bool ForceTimerRunning() const { return m_forceTimer.IsRunning(); }
    bool CollectTimerRunning() const { return m_collectTimer.IsRunning(); }
    int CollectTimerInterval() const { return m_collectTimer.GetInterval(); }
    int StoreTimerInterval() const { return m_storeTimer.GetInterval(); }
    int ForceTimerInterval() const { return m_forceTimer.GetInterval(); }

    void OnAbout(wxCommandEvent& event);
    void OnExportDB(wxCommandEvent& event);
    void On_Make_Report(wxCommandEvent& event);
    void On_Make_Report2010(wxCommandEvent& event);
    void OnWaveLogConvert(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnCollectInterval(wxCommandEvent& event);
    void OnStoreInterval(wxCommandEvent& event);
    void OnForceInterval(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnCollectTimer(wxTimerEvent& event);
    void OnStoreTimer(wxTimerEvent& event);
    void OnForceTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnOpenValues(wxCommandEvent& event);
    void OnOpenChart(wxCommandEvent& event);
    void OnCollectorData(wxCommandEvent& event);
    void OnLogLine(wxCommandEvent& event);
    void OnAlarmSound(wxCommandEvent& event);

    // What closing does when threads are still running after its wait (either answer):
    // by default it ends the process at once (the settings were written as it began).
    std::function<void()> m_leaveProcess;

private:
    // Sets every stop flag first, then waits for each end; with a limit (ms, -1 none)
    // the slots whose thread has not ended by then keep their records for good. Returns
    // the number of threads still running.
    int StopAllThreads(long limit_ms);
    // Waits for slot's end signal; false when the limit passed first.
    bool WaitThreadEnd(unsigned slot, long limit_ms);
    void RequestStop(unsigned slot);

    bool m_closing = false;        // OnClose has begun
    bool m_noQuestion = false;     // the close needs no answer

    wxTimer m_collectTimer;
    wxTimer m_storeTimer;
    wxTimer m_forceTimer;
    MyWindow* m_panel = nullptr;
    std::unique_ptr<wxSound> m_alarm;   // kept while it plays

    wxDECLARE_EVENT_TABLE();
};
