// Form of the GOST 13109-97 report-data dialog: a notebook of five pages (title sheet,
// sheet 1 items 1-6 and 7-8, annexes, database) above OK and Cancel. Controls and event
// wiring only; HeaderWrapper binds them to the report record.
#pragma once

#include <wx/dialog.h>

#include "setup/formdefault.h"
#include "setup/reportforms.h"

class wxButton;
class wxChoice;
class wxDatePickerCtrl;
class wxNotebook;
class wxPanel;
class wxStdDialogButtonSizer;
class wxTextCtrl;

class Header : public wxDialog {
public:
    Header(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
           long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~Header() override;

    wxNotebook* m_notebook;
    wxPanel* m_pages[5];
    TitleSheetControls m_title;
    SheetControls m_sheet;
    wxTextCtrl* m_textPage1_7[6];
    wxTextCtrl* m_textPage1_8[1];
    wxTextCtrl* m_textAttHeader[4];
    wxTextCtrl* m_textMaxLoadBegin[7];
    wxTextCtrl* m_textMaxLoadEnd[7];
    wxChoice* m_choiceUnom;
    wxTextCtrl* m_textDB;
    wxButton* m_buttonChooseDB;
    wxStdDialogButtonSizer* m_buttons;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnChooseDB(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnCancel(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnOK(wxCommandEvent& event) { FormDefaultHandler(event); }

private:
    wxPanel* BuildSheetItems1to6();
    wxPanel* BuildSheetItems7to8();
    wxPanel* BuildAnnexes();
    void ConnectHandlers(bool on);
};
