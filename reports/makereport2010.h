// The GOST R 54149-2010 report run: the statistics sections over the journal database of
// g_Report2010Data, their cells poured into the annex and title templates, and att.htm and
// Page0.htm written beside the database. Progress goes out as text lines.
#pragma once

#include <functional>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "reports/report2010_sections.h"

// Receives one progress line.
using ReportLineSink = std::function<void(const wxString&)>;
// Asked between two sections whether the run is to end there.
using ReportStopCheck = std::function<bool()>;

enum class Report2010End {
    Written,  // both pages written
    Failed,   // the reason was posted
    Stopped,  // asked to stop: no page written
};

// One complete run on `sections` (which opens and closes its m_db itself): reads
// g_Report2010Data without a lock, takes the templates from `program_dir` (ending in a
// separator) and posts every progress line, the last one "Готово" or the reason the run
// ended. When `stop` says so after a section, the run ends there and writes no page.
// `log_line` receives what the workstation's log pane shows beside a failure: the file
// that could not be read or written, and why. The database is only read: a run on a
// name that is not a file fails without making one. Never throws.
Report2010End run_report2010(Report2010Sections& sections, const wxString& program_dir,
                             const ReportLineSink& post_line, const ReportStopCheck& stop = {},
                             const ReportLineSink& log_line = {});

// The folder of the running program, with a trailing separator.
wxString program_folder();

// The report on a detached worker thread. Progress lines go to `console`, the end line to
// the main frame (g_frame), both as queued wxEVT_LOG_LINE events. OnExit takes the
// starter's mutex, sets the starter's `finished` flag (when given), broadcasts the
// condition and releases it: the starter holds the mutex until it waits, so the signal
// cannot come before the wait, and it waits until the flag is set, so a spurious wake-up
// does not end its wait early.
class MakeReport2010Thread : public wxThread, public Report2010Sections {
public:
    // `program_dir` (ending in a separator) holds the templates; empty: the program's folder.
    MakeReport2010Thread(wxMutex* mutex, wxCondition* condition, wxEvtHandler* console,
                         const wxString& program_dir = wxString(), bool* finished = nullptr);
    ~MakeReport2010Thread() override;

    wxCriticalSection m_stopLock;
    int m_stop = 0; // set by the starter when the console closes: the run ends after the
                    // section in progress, without writing a page

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void WriteText(const wxString& text);

    wxCondition* m_condition;
    wxMutex* m_mutex;
    wxEvtHandler* m_console;
    wxString m_program_dir;
    bool* m_finished;
};
