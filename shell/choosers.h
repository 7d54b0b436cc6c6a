// File and folder choosers. GTK's choosers size themselves, from the font or from the size
// they were last closed at, whatever the screen; every chooser is shown through
// show_chooser, which keeps it within the screen's work area, centred, as the dialogs are.
#pragma once

#include <wx/filedlg.h>

#include "shell/dialogfit.h"

// Shows `chooser` (a wxFileDialog or a wxDirDialog) modally within the screen; its answer.
inline int show_chooser(wxDialog& chooser)
{
    keep_within_screen(&chooser);
    return chooser.ShowModal();
}

// The path a file chooser was closed with. GTK's chooser reports it from its native
// widget, which knows it only once it has been shown; a chooser answered without being
// shown (the dialog hook of the GUI tests) carries it in the toolkit's own fields.
inline wxString chosen_path(const wxFileDialog& chooser)
{
    const wxString path = chooser.GetPath();
    return path.empty() ? chooser.wxFileDialogBase::GetPath() : path;
}
