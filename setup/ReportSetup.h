// Form of the survey preparation dialog "Отчеты": the standard, the start date and the
// day count, the survey period, "Настроить на отчет", the UDP read with its database
// check box and "Выход". Controls and event wiring only; ReportSetupWrapper gives them
// their meaning.
#pragma once

#include <wx/calctrl.h> // wxCalendarCtrl names the port's own class
#include <wx/dialog.h>

#include "setup/formdefault.h"

class wxButton;
class wxCheckBox;
class wxRadioButton;
class wxSpinCtrl;
class wxStaticText;

class ReportSetup : public wxDialog {
public:
    ReportSetup(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = L"Отчеты",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~ReportSetup() override;

    wxRadioButton* m_radioOld;  // "ГОСТ 13109-97 (Устаревший)"
    wxRadioButton* m_radioNew;  // "ГОСТ 54149-2010"
    wxCalendarCtrl* m_calendar;
    wxSpinCtrl* m_spinDays;
    wxStaticText* m_labelFrom;
    wxStaticText* m_labelFromTime;
    wxStaticText* m_labelStart;
    wxStaticText* m_labelTo;
    wxStaticText* m_labelToTime;
    wxStaticText* m_labelEnd;
    wxButton* m_buttonPrepare;
    wxButton* m_buttonRead;
    wxCheckBox* m_checkDatabase;
    wxButton* m_buttonExit;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnReportPreparing(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnRead(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnExit(wxCommandEvent& event) { FormDefaultHandler(event); }
};
