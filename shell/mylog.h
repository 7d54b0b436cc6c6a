// The log pane: the last ten messages of the workstation, each under a time stamp,
// newest first.
#pragma once

#include <array>
#include <deque>
#include <wx/textctrl.h>

class MyLog : public wxTextCtrl {
public:
    explicit MyLog(wxWindow* parent);

    // Adds one entry stamped with the current local time and date, and redraws.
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
    bool m_inAppend = false;
    std::deque<wxString> m_queued;   // texts that arrived while an Append was yielding
};
