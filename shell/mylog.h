// The log pane: the last ten messages of the workstation, each under a time stamp,
// newest first.
#pragma once

#include <array>
#include <wx/textctrl.h>

class MyLog : public wxTextCtrl {
public:
    explicit MyLog(wxWindow* parent);

    // Adds one entry stamped with the current local time and date, and redraws. Runs no
    // event loop: the pane paints when its caller returns to the loop, and nothing (a close
    // of the main window among them) can happen under the call.
    void Append(const wxString& text);

    static constexpr int N_LINES = 10;
    // Entries as shown, newest first (for the tests and the redraw).
    wxString EntryText(int age) const;
    int Count() const { return m_count; }

private:
    void Redraw();

    std::array<wxString, N_LINES> m_lines;
    int m_count = 1;
    int m_newest = 0;
};
