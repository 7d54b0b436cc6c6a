/*
 * Builds the clock dialog's form: a centred text field above a row of three buttons, with the
 * window sized to fit and centred on the screen. The constructor connects the update-UI event and
 * each button's click to virtual handlers, and the destructor disconnects the same four. A derived
 * class therefore gives the buttons their work by overriding those handlers.
 */
#include "setup/ClockSets.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

ClockSets::ClockSets(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* top = new wxBoxSizer(wxVERTICAL);
    // Width 160 and height -1, so the field's height stays at its default.
    m_textClock = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxSize(160, -1), wxTE_CENTER);
    top->Add(m_textClock, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonRead = new wxButton(this, wxID_ANY, L"Считать");
    buttons->Add(m_buttonRead, 0, wxALL, 5);
    m_buttonSave = new wxButton(this, wxID_ANY, L"Сохранить");
    buttons->Add(m_buttonSave, 0, wxALL, 5);
    m_buttonExit = new wxButton(this, wxID_ANY, L"Выход");
    buttons->Add(m_buttonExit, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 5);

    SetSizer(top);
    Layout();
    top->Fit(this);
    Centre(wxBOTH);

    // The handlers are reached through pointers to virtual members with this as the sink, so a
    // derived class's overrides receive the events.
    Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ClockSets::OnUpdateUI));
    m_buttonRead->Connect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnRead), nullptr, this);
    m_buttonSave->Connect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnSave), nullptr, this);
    m_buttonExit->Connect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnExit), nullptr, this);
}

ClockSets::~ClockSets()
{
    Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ClockSets::OnUpdateUI));
    m_buttonRead->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnRead), nullptr, this);
    m_buttonSave->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnSave), nullptr, this);
    m_buttonExit->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ClockSets::OnExit), nullptr, this);
}
