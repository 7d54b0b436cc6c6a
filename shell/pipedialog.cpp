#include "shell/pipedialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "device/globals.h"

MyPipeDialog::MyPipeDialog(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE);
    top->Add(m_text, 1, wxALL | wxEXPAND, 5);
    auto* buttons = new wxStdDialogButtonSizer();
    m_buttonOK = new wxButton(this, wxID_OK, wxEmptyString);
    buttons->AddButton(m_buttonOK);
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT, 5);
    SetSizer(top);
    Layout();
    Centre(wxBOTH);

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(MyPipeDialog::OnClose));
    Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(MyPipeDialog::OnUpdateUI));
}

MyPipeDialog::~MyPipeDialog()
{
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(MyPipeDialog::OnClose));
    Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(MyPipeDialog::OnUpdateUI));
}

// ---------------------------------------------------------------------------------------

// clang-format off
wxBEGIN_EVENT_TABLE(MyPipeDialogWrapper, MyPipeDialog)
    EVT_IDLE(MyPipeDialogWrapper::OnIdle)
wxEND_EVENT_TABLE()
// clang-format on

MyPipeDialogWrapper::MyPipeDialogWrapper(wxWindow* parent, const wxString& title)
    : MyPipeDialog(parent, title), m_queue(*this, g_exe_dir)
{
    m_buttonOK->Enable(false);
}

MyPipeDialogWrapper::~MyPipeDialogWrapper() = default;

bool MyPipeDialogWrapper::AddCommand(const wxArrayString& argv)
{
    return m_queue.AddCommand(argv);
}

bool MyPipeDialogWrapper::StartExec()
{
    return m_queue.StartExec();
}

void MyPipeDialogWrapper::AddLine(const wxString& text, bool newline)
{
    m_text->AppendText(newline ? text + "\n" : text);
}

void MyPipeDialogWrapper::QueueFinished(bool)
{
    m_buttonOK->Enable(true);
    if (const int code = m_endAsked) {
        m_endAsked = 0;
        EndModal(code);
    }
}

void MyPipeDialogWrapper::EndModal(int retCode)
{
    // The loader dies of a broken pipe at its next line once its dialog is gone. Its end
    // is not yet the queue's: the last step, which says how it went, follows from the
    // event loop.
    if (m_uncut && m_queue.Busy()) {
        m_endAsked = retCode;
        return;
    }
    MyPipeDialog::EndModal(retCode);
}

void MyPipeDialogWrapper::OnClose(wxCloseEvent& event)
{
    // Only OK ends the dialog, and only once the programs have ended.
    if (event.CanVeto())
        event.Veto();
}

void MyPipeDialogWrapper::OnIdle(wxIdleEvent& event)
{
    if (m_queue.Poll())
        event.RequestMore();
    event.Skip();
}
