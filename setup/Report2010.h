// Form of the GOST R 54149-2010 report-data dialog: a notebook of five pages (title
// sheet, sheet 1 items 1-7, annexes, database, norm shifts) above OK and Cancel. Controls
// and event wiring only; Report2010Wrapper binds them to the report record.
#pragma once

#include <wx/dialog.h>

#include "setup/formdefault.h"
#include "setup/reportforms.h"

class wxButton;
class wxChoice;
class wxDatePickerCtrl;
class wxNotebook;
class wxPanel;
class wxSpinCtrl;
class wxStdDialogButtonSizer;
class wxTextCtrl;

// The norm shifts in the order of the page "Множитель".
enum Report2010Shift {
    SHIFT_DUML1, SHIFT_DUPL1, SHIFT_DUML2, SHIFT_DUPL2, SHIFT_DUML3, SHIFT_DUPL3,
    SHIFT_F95M, SHIFT_F95P, SHIFT_F100M, SHIFT_F100P,
    SHIFT_K2U95, SHIFT_K0U95, SHIFT_K2U100, SHIFT_K0U100,
    SHIFT_FST, SHIFT_FLT,
    N_SHIFTS
};

class Report2010 : public wxDialog {
public:
    static constexpr int kShiftLimit = 20;

    Report2010(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~Report2010() override;

    wxNotebook* m_notebook;
    wxPanel* m_pages[5];
    TitleSheetControls m_title;
    SheetControls m_sheet;
    wxTextCtrl* m_textPage1_7[4];
    wxTextCtrl* m_textAttHeader[4];
    wxChoice* m_choiceUnom;
    wxTextCtrl* m_textDB;
    wxButton* m_buttonChooseDB;
    wxSpinCtrl* m_spinShift[N_SHIFTS];
    wxStdDialogButtonSizer* m_buttons;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnChooseDB(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnCancel(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnOK(wxCommandEvent& event) { FormDefaultHandler(event); }

private:
    wxPanel* BuildSheetItems1to7();
    wxPanel* BuildAnnexes();
    wxPanel* BuildShifts();
    void ConnectHandlers(bool on);
};
