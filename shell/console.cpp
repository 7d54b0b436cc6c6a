#include "shell/console.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "database/appstate.h"

ConsoleDialog::ConsoleDialog(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    auto* top = new wxBoxSizer(wxVERTICAL);
    // The progress is the report's own record: it can be selected and copied, not edited.
    m_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY);
    top->Add(m_text, 1, wxALL | wxEXPAND, 5);
    auto* buttons = new wxStdDialogButtonSizer();
    m_buttonOK = new wxButton(this, wxID_OK);
    buttons->AddButton(m_buttonOK);
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT, 5);
    SetSizer(top);
    Layout();
    Centre(wxBOTH);

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(ConsoleDialog::OnClose));
    Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ConsoleDialog::OnUpdateUI));
}

ConsoleDialog::~ConsoleDialog()
{
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(ConsoleDialog::OnClose));
    Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(ConsoleDialog::OnUpdateUI));
}

// clang-format off
wxBEGIN_EVENT_TABLE(ConsoleDialogWrapper, ConsoleDialog)
    EVT_COMMAND(wxID_ANY, wxEVT_LOG_LINE, ConsoleDialogWrapper::OnLogLine)
wxEND_EVENT_TABLE()
// clang-format on

ConsoleDialogWrapper::ConsoleDialogWrapper(wxWindow* parent)
    : ConsoleDialog(parent, L"Процесс", wxSize(780, 601))
{
}

void ConsoleDialogWrapper::OnLogLine(wxCommandEvent& event)
{
    // At the end, even when the user has moved the caret or selected text meanwhile.
    m_text->SetInsertionPointEnd();
    m_text->AppendText(event.GetString() + "\n");
}
