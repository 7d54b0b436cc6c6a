// Escape in a dialog without a Cancel button for the toolkit to press: it closes the dialog
// as the close box does, so that nothing the user did not confirm is kept.
#pragma once

#include <wx/combo.h>
#include <wx/dialog.h>

// True when `event` was Escape and closed `dialog`; any other key goes on as usual.
inline bool close_on_escape(wxDialog& dialog, const wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_ESCAPE || event.GetModifiers() != wxMOD_NONE)
        return false;
    dialog.Close();
    return true;
}

// Makes Escape close `dialog` wherever the keyboard is in it, for a dialog that handles no
// other key of its own.
inline void escape_closes(wxDialog& dialog)
{
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (!close_on_escape(dialog, event))
            event.Skip();
    });
}

// Escape pressed in the open popup of a combo in `dialog` (a date picker's calendar) closes
// the popup alone: the dialog, whose Escape would cancel it and lose its edits, never sees
// it. (The key comes to the dialog through the popup, which shows it to nobody else.)
inline void escape_closes_popups_first(wxDialog& dialog)
{
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            for (auto* w = dynamic_cast<wxWindow*>(event.GetEventObject()); w && w != &dialog;
                 w = w->GetParent())
                if (auto* combo = dynamic_cast<wxComboCtrl*>(w); combo && combo->IsPopupShown()) {
                    combo->Dismiss();
                    return;
                }
        event.Skip();
    });
}
