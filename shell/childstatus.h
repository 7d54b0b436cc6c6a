// The status line of an MDI child window. Under GTK the children are notebook pages
// without a frame of their own, so each child keeps its line at the bottom of its sizer.
#pragma once

#include <algorithm>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/window.h>

// Creates `line` in `child` on first use and gives it `number` fields (at least one).
inline wxStatusBar* child_status_line(wxWindow* child, wxStatusBar*& line, int number,
                                      wxWindowID id)
{
    if (!line) {
        // No size grip: the line sits inside a notebook page, not at a window corner.
        line = new wxStatusBar(child, id == 0 ? wxID_ANY : id,
                               wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE,
                               "statusBar");
        child->GetSizer()->Add(line, 0, wxEXPAND);
    }
    line->SetFieldsCount(std::max(number, 1));
    child->Layout();
    return line;
}

// Shows `text` in field `number` of `line`, when both exist.
inline void child_status_text(wxStatusBar* line, const wxString& text, int number)
{
    if (line && number >= 0 && number < line->GetFieldsCount())
        line->SetStatusText(text, number);
}
