// The external-program dialog: runs a queue of external programs one after another and
// shows what they print. The form MyPipeDialog only builds the controls; the wrapper
// MyPipeDialogWrapper runs the queue (shell/pipes.h) and owns the handlers.
#pragma once

#include <wx/dialog.h>

#include "shell/pipes.h"

class wxButton;
class wxTextCtrl;

class MyPipeDialog : public wxDialog {
public:
    MyPipeDialog(wxWindow* parent, const wxString& title, const wxSize& size = wxSize(780, 601));
    ~MyPipeDialog() override;

    wxTextCtrl* m_text;
    wxButton* m_buttonOK;

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { event.Skip(); }
};

// Two ways of use.
//
// Modal, running programs: construct (on the stack) with the parent and the title; call
// AddCommand for each program (an argument array: the program, then its arguments; at
// most nine; a bare program name is looked for in the workstation's folder, then on
// PATH), StartExec, then ShowModal. The output text shows a start line per program,
// its standard output and error as they arrive, and at the end "Завершено успешно" or
// "Ошибка процесса"; the OK button, disabled until then, ends the dialog.
//
// Modeless, as a log window: construct on the heap, Show(), and append lines with
// AddLine(text) (yield to the event loop afterwards so that it repaints). Without a queue
// the OK button stays disabled and the close box is refused, so only the owner ends it:
// Destroy() (or delete) it when done.
class MyPipeDialogWrapper : public MyPipeDialog, public PipeSink {
public:
    MyPipeDialogWrapper(wxWindow* parent, const wxString& title);
    ~MyPipeDialogWrapper() override;

    // False (nothing queued) for an empty program name or when nine are queued already.
    bool AddCommand(const wxArrayString& argv);
    // Starts the queue; the result tells whether a program was started.
    bool StartExec();
    // Appends text to the end of the output, followed by "\n" when newline is set.
    void AddLine(const wxString& text, bool newline = true) override;

    const PipeQueue& Queue() const { return m_queue; }

    // The programs write an instrument (the firmware loader), which a cut leaves
    // half-written: while the queue runs, an end as cancelled (the close after a
    // termination signal ends every modal window so) waits for the queue's end, with its
    // last line, and then takes place. Programs of other dialogs end with their dialog.
    void NeverCutThePrograms() { m_uncut = true; }
    void EndModal(int retCode) override;

protected:
    void QueueFinished(bool success) override;
    void OnClose(wxCloseEvent& event) override;
    void OnUpdateUI(wxUpdateUIEvent&) override {}
    void OnIdle(wxIdleEvent& event);

private:
    PipeQueue m_queue;
    bool m_uncut = false;
    int m_endAsked = 0;   // an end that waits for the programs (its code), else 0

    wxDECLARE_EVENT_TABLE();
};
