// The path a file chooser was closed with. GTK's chooser reports it from its native
// widget, which knows it only once it has been shown; a chooser answered without being
// shown (the dialog hook of the GUI tests) carries it in the toolkit's own fields.
#pragma once

#include <wx/filedlg.h>

inline wxString chosen_path(const wxFileDialog& chooser)
{
    const wxString path = chooser.GetPath();
    return path.empty() ? chooser.wxFileDialogBase::GetPath() : path;
}
