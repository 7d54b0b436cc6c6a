// The log pane: a ring of the last ten entries, redrawn newest first.
#include "shell/mylog.h"

#include <wx/app.h>
#include <wx/datetime.h>

MyLog::MyLog(wxWindow* parent)
    : wxTextCtrl(parent, wxID_ANY, "ok", wxDefaultPosition, wxSize(100, 60), wxTE_MULTILINE,
                 wxDefaultValidator, "text")
{
    m_lines[0] = "ok";
}

wxString MyLog::EntryText(int age) const
{
    if (age < 0 || age >= m_count)
        return wxString();
    return m_lines[(m_newest - age + N_LINES) % N_LINES];
}

void MyLog::Append(const wxString& text)
{
    m_queued.push_back(text);
    // A call made from inside the yield below (a log line handled meanwhile) leaves its
    // text to the outer call, which adds it after the yield: no line is lost.
    if (m_inAppend)
        return;
    m_inAppend = true;
    for (int pass = 0; pass < 2 && !m_queued.empty(); ++pass) {
        while (!m_queued.empty()) {
            const wxDateTime now = wxDateTime::Now();
            m_newest = (m_newest + 1) % N_LINES;
            m_lines[m_newest] = now.FormatTime() + " " + now.FormatDate() + "\n" + m_queued.front();
            m_queued.pop_front();
            if (m_count < N_LINES)
                ++m_count;
        }
        Redraw();
        // Let the pane paint; only the first pass yields, so a stream of lines cannot keep
        // this call from returning. A pane not on screen yet (the main frame is being
        // built) has nothing to paint and its half-built frame must not see events.
        if (pass == 0 && wxTheApp && IsShownOnScreen())
            wxTheApp->Yield(true);
    }
    m_inAppend = false;
}

void MyLog::Redraw()
{
    wxString all;
    for (int age = 0; age < m_count; ++age)
        all << EntryText(age) << "\n";
    // One replacement of the whole text (so nothing flickers), also of what the user
    // typed; no text event, the pane is only a display.
    ChangeValue(all);
    SetInsertionPointEnd();
}
