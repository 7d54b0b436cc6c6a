// The log pane: a ring of the last ten entries, redrawn newest first.
#include "shell/mylog.h"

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
    const wxDateTime now = wxDateTime::Now();
    m_newest = (m_newest + 1) % N_LINES;
    m_lines[m_newest] = now.FormatTime() + " " + now.FormatDate() + "\n" + text;
    if (m_count < N_LINES)
        ++m_count;
    Redraw();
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
