// Form of the clock dialog: the clock text field and the buttons "Считать", "Сохранить"
// and "Выход". Controls and event wiring only; ClockSetsWrapper gives them their meaning.
#pragma once

#include <wx/dialog.h>

#include "setup/formdefault.h"

class wxButton;
class wxTextCtrl;

class ClockSets : public wxDialog {
public:
    ClockSets(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE);
    ~ClockSets() override;

    wxTextCtrl* m_textClock;
    wxButton* m_buttonRead;
    wxButton* m_buttonSave;
    wxButton* m_buttonExit;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnRead(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnSave(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnExit(wxCommandEvent& event) { FormDefaultHandler(event); }
};
