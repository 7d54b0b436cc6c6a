// Form of the plotted-parameter dialog: 20 rows of a group choice and an item choice (the
// left column slots 0 to 9, the right one slots 10 to 19) and OK / Cancel. Controls,
// sizers and event wiring only; DataSetsWrapper binds them to a device record.
#pragma once

#include <array>
#include <wx/dialog.h>

class wxChoice;
class wxPanel;
class wxStdDialogButtonSizer;

class DataSets : public wxDialog {
public:
    static constexpr int N_ROWS = 20;

    DataSets(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~DataSets() override;

    wxPanel* m_panel;
    // In slot order.
    std::array<wxChoice*, N_ROWS> m_groupChoice;
    std::array<wxChoice*, N_ROWS> m_itemChoice;
    wxStdDialogButtonSizer* m_buttons;

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnGroupChoice(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancel(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOK(wxCommandEvent& event) { event.Skip(); }
};
