// The program's log target for what the toolkit and the program log as errors and warnings
// shown to the user (the default one's texts, titles and icons), in GTK's message box, as
// every other box of the program: its lines wrap within a name too long for a line and a
// text taller than the screen scrolls (gtkwindows::wrap_message_boxes_anywhere). Several
// messages pending at once show in one box: the last as its text, the earlier ones beneath
// it, each whole; the toolkit's own dialog for them cuts each line at the screen's width.
#pragma once

#include <wx/log.h>

class BoxLog : public wxLogGui {
private:
    void DoShowMultipleLogMessages(const wxArrayString& messages, const wxArrayInt& severities,
                                   const wxArrayLong& times, const wxString& title, int style) override;
};
