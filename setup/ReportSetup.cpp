/*
 * Builds the survey dialog's layout in one vertical sizer, from top to bottom: the standard
 * radios, the start calendar, the day count, the collection period, the prepare button, the UDP
 * read group and the exit button. Each of the four handlers goes through a virtual method, so the
 * wrapper's overrides receive the events. The destructor disconnects exactly the four handlers
 * that the constructor connected.
 */
#include "setup/ReportSetup.h"

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

ReportSetup::ReportSetup(wxWindow* parent, wxWindowID id, const wxString& title,
                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // No minimum or maximum size is set; the dialog's size comes from Fit below.
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* standard = new wxStaticBoxSizer(wxVERTICAL, this, L"Отчет по:");
    // wxRB_GROUP starts a group, so the two radios exclude each other.
    m_radioOld = new wxRadioButton(standard->GetStaticBox(), wxID_ANY,
                                   L"ГОСТ 13109-97 (Устаревший)", wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    standard->Add(m_radioOld, 0, wxALL, 5);
    m_radioNew = new wxRadioButton(standard->GetStaticBox(), wxID_ANY, L"ГОСТ 54149-2010");
    standard->Add(m_radioNew, 0, wxALL, 5);
    top->Add(standard, 0, wxALL | wxEXPAND, 5);

    auto* from = new wxStaticBoxSizer(wxVERTICAL, this, L"Начиная с");
    // No date is given here; the wrapper's constructor sets the calendar to tomorrow.
    m_calendar = new wxCalendarCtrl(from->GetStaticBox(), wxID_ANY, wxDefaultDateTime,
                                    wxDefaultPosition, wxDefaultSize,
                                    wxCAL_SHOW_HOLIDAYS | wxCAL_MONDAY_FIRST);
    m_calendar->SetFont(m_calendar->GetFont().Bold());
    from->Add(m_calendar, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    top->Add(from, 0, wxALL | wxEXPAND, 5);

    auto* days = new wxBoxSizer(wxHORIZONTAL);
    days->Add(new wxStaticText(this, wxID_ANY, L"Кол. дней"), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // The day count can range from 1 to 7 and starts at 1.
    m_spinDays = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 1, 7, 1);
    days->Add(m_spinDays, 0, wxALL, 5);
    top->Add(days, 0, wxEXPAND, 5);

    auto* period = new wxStaticBoxSizer(wxVERTICAL, this, L"Собирать данные");
    wxWindow* box = period->GetStaticBox();
    // Two rows of three cells, with a vertical gap of 5 and a horizontal gap of 10; cells fill row
    // by row, so the first row reads "C:", time, date and the second "По:", time, date.
    auto* grid = new wxFlexGridSizer(2, 3, 5, 10);
    m_labelFrom = new wxStaticText(box, wxID_ANY, L"C:");
    m_labelFromTime = new wxStaticText(box, wxID_ANY, L"00:00:00");
    // The wrapper's OnUpdateUI rewrites this date and m_labelEnd from the calendar and the day
    // count; the two time labels never change.
    m_labelStart = new wxStaticText(box, wxID_ANY, L"15.01.2012");
    m_labelTo = new wxStaticText(box, wxID_ANY, L"По:");
    m_labelToTime = new wxStaticText(box, wxID_ANY, L"23:59:59");
    m_labelEnd = new wxStaticText(box, wxID_ANY, L"15.01.2012");
    for (wxStaticText* t : {m_labelFrom, m_labelFromTime, m_labelStart, m_labelTo, m_labelToTime,
                            m_labelEnd})
        grid->Add(t, 0, wxALIGN_CENTER_VERTICAL);
    period->Add(grid, 0, wxALL, 5);
    top->Add(period, 0, wxALL | wxEXPAND, 5);

    m_buttonPrepare = new wxButton(this, wxID_ANY, L"Настроить на отчет");
    top->Add(m_buttonPrepare, 0, wxALL | wxEXPAND, 5);

    auto* udp = new wxStaticBoxSizer(wxVERTICAL, this, L"Чтение журналов по UDP");
    m_buttonRead = new wxButton(udp->GetStaticBox(), wxID_ANY, L"Считать");
    udp->Add(m_buttonRead, 0, wxALL | wxEXPAND, 5);
    m_checkDatabase = new wxCheckBox(udp->GetStaticBox(), wxID_ANY, L"Сформировать базу данных");
    udp->Add(m_checkDatabase, 0, wxALL, 5);
    top->Add(udp, 0, wxALL | wxEXPAND, 5);

    m_buttonExit = new wxButton(this, wxID_ANY, L"Выход");
    top->Add(m_buttonExit, 0, wxALL | wxALIGN_RIGHT, 5);

    // Fit sizes the dialog to the sizer's content after layout, and only then is the dialog
    // centred.
    SetSizer(top);
    Layout();
    top->Fit(this);
    Centre(wxBOTH);

    // Update-UI events are connected on the dialog itself, so the handler runs for every control's
    // update event.
    Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ReportSetup::OnUpdateUI));
    // Each button passes this as its event sink, so the handler runs on the dialog and not on the
    // button.
    m_buttonPrepare->Connect(wxEVT_BUTTON, wxCommandEventHandler(ReportSetup::OnReportPreparing),
                             nullptr, this);
    m_buttonRead->Connect(wxEVT_BUTTON, wxCommandEventHandler(ReportSetup::OnRead), nullptr, this);
    m_buttonExit->Connect(wxEVT_BUTTON, wxCommandEventHandler(ReportSetup::OnExit), nullptr, this);
}

ReportSetup::~ReportSetup()
{
    // The mirror of the constructor's Connect calls, with the same handlers and sinks.
    Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ReportSetup::OnUpdateUI));
    m_buttonPrepare->Disconnect(wxEVT_BUTTON,
                                wxCommandEventHandler(ReportSetup::OnReportPreparing), nullptr,
                                this);
    m_buttonRead->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ReportSetup::OnRead), nullptr,
                             this);
    m_buttonExit->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ReportSetup::OnExit), nullptr,
                             this);
}
