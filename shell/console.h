// The console window: shows the progress lines that a worker thread posts (wxEVT_LOG_LINE)
// while the user waits. The form ConsoleDialog builds the controls; ConsoleDialogWrapper
// receives the lines.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxTextCtrl;

class ConsoleDialog : public wxDialog {
public:
    ConsoleDialog(wxWindow* parent, const wxString& title, const wxSize& size);
    ~ConsoleDialog() override;

    wxTextCtrl* m_text;
    wxButton* m_buttonOK;

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { event.Skip(); }
};

// Workers post their lines to it (never call it): each wxEVT_LOG_LINE command event's
// string is appended as one line. Only the OK button ends it; its owner destroys it after
// the worker has ended.
class ConsoleDialogWrapper : public ConsoleDialog {
public:
    explicit ConsoleDialogWrapper(wxWindow* parent);

protected:
    void OnClose(wxCloseEvent&) override {}
    void OnUpdateUI(wxUpdateUIEvent&) override {}
    void OnLogLine(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
