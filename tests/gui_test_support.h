// Modal dialogs in the GUI tests: a dialog that no expectation answers is cancelled (and
// reported by wx/testing.h as unexpected) instead of hanging the test under Xvfb.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <gtest/gtest.h>
#include <vector>
#include <wx/numdlg.h>
#include <wx/testing.h>
#include <wx/textdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "device/globals.h"

namespace testsupport {

// While it lives, SIGTERM does for a running tool what the workstation's handler
// (MyApp::CloseOnSignal) does: it asks the program to end. The signal reaches the handler
// only through the event loop, as it does in the workstation. Undone at the end.
struct TerminationHandler {
    TerminationHandler() { wxTheApp->SetSignalHandler(SIGTERM, [](int) { g_terminating = true; }); }
    ~TerminationHandler()
    {
        wxTheApp->SetSignalHandler(SIGTERM, SIG_DFL);
        g_terminating = false;
    }
    TerminationHandler(const TerminationHandler&) = delete;
    TerminationHandler& operator=(const TerminationHandler&) = delete;
};

// A button click as the user makes it: the command event through the button's handlers.
inline void press(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// A folder chooser answered with OK and `path`.
class ChooseFolder : public wxExpectModalBase<wxDirDialog, ChooseFolder> {
public:
    explicit ChooseFolder(const wxString& path) : m_path(path) {}

protected:
    int OnInvoked(wxDirDialog* dlg) const override
    {
        dlg->wxDirDialogBase::SetPath(m_path);
        return wxID_OK;
    }

private:
    wxString m_path;
};

// A text prompt answered with OK and `answer`, whatever it offered.
class ExpectText : public wxExpectModalBase<wxTextEntryDialog, ExpectText> {
public:
    explicit ExpectText(const wxString& answer) : m_answer(answer) {}

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override
    {
        dlg->SetValue(m_answer);
        return wxID_OK;
    }

private:
    wxString m_answer;
};

// Runs the event loop until `done` or the limit (ms); false when the limit came first.
inline bool pump_until(const std::function<bool()>& done, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return true;
}

// Escape as the toolkit hands it to a dialog while `control` has the keyboard (a key hook
// event that goes up from the control to its dialog), pressed inside the modal loop of
// `dialog` after `before`. The tests that need the X server's own keyboard use Keys below,
// on a screen of their own.
struct EscapeOutcome {
    bool closed = false;  // the press ended the modal loop
    int answer = 0;       // what ShowModal returned (wxID_ABORT when the test had to end it)
};
inline EscapeOutcome escape_in_modal(wxDialog& dialog, wxWindow* control,
                                     const std::function<void()>& before = {})
{
    EscapeOutcome out;
    wxTheApp->CallAfter([&] {
        if (before)
            before();
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(control);
        control->HandleWindowEvent(key);
        out.closed = !dialog.IsModal();
        if (!out.closed)
            dialog.EndModal(wxID_ABORT);
    });
    out.answer = dialog.ShowModal();
    return out;
}

// Real key presses through the X server: the toolkit's own handling of Enter (its default
// button) and Escape is what these tests look at. Clicking a control gives it the keyboard.
class Keys {
public:
    // Puts the pointer on `control` (without a window manager the keyboard follows the
    // pointer), clicks into it and waits until it has the focus.
    bool FocusByClick(wxWindow* control)
    {
        const wxRect r = control->GetScreenRect();
        m_sim.MouseMove(r.x + std::min(r.width / 4, 20), r.y + r.height / 2);
        m_sim.MouseClick();
        control->SetFocus();
        return pump_until([control] { return wxWindow::FindFocus() == control; }, 10000);
    }
    // Presses and releases `key` and waits until the release has arrived in any window
    // (a button that Enter activates takes the release), so that whatever the press set off
    // has run.
    bool Press(int key)
    {
        struct Release : wxEventFilter {
            int key = 0;
            bool seen = false;
            int FilterEvent(wxEvent& e) override
            {
                if (e.GetEventType() == wxEVT_KEY_UP && static_cast<wxKeyEvent&>(e).GetKeyCode() == key)
                    seen = true;
                return Event_Skip;
            }
        } release;
        release.key = key;
        wxEvtHandler::AddFilter(&release);
        m_sim.Char(key);
        const bool ok = pump_until([&release] { return release.seen; }, 10000);
        wxEvtHandler::RemoveFilter(&release);
        return ok;
    }

private:
    wxUIActionSimulator m_sim;
};

// Answers one message box with `id` and keeps "caption: message".
class AnswerBox : public wxExpectModalBase<wxMessageDialog, AnswerBox> {
public:
    AnswerBox(int id, std::vector<wxString>* seen) : m_id(id), m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->push_back(dlg->GetCaption() + ": " + dlg->GetMessage());
        return m_id;
    }

private:
    int m_id;
    std::vector<wxString>* m_seen;
};

// Answers one message box as Enter does: with its default button (No where the box says
// so, else Yes or OK); "caption: message" is kept.
class AnswerAsEnter : public wxExpectModalBase<wxMessageDialog, AnswerAsEnter> {
public:
    explicit AnswerAsEnter(std::vector<wxString>* seen) : m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->push_back(dlg->GetCaption() + ": " + dlg->GetMessage());
        const long style = dlg->GetMessageDialogStyle();
        if (!(style & wxYES_NO))
            return wxID_OK;
        return (style & wxNO_DEFAULT) ? wxID_NO : wxID_YES;
    }

private:
    std::vector<wxString>* m_seen;
};

class CancelUnexpected : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dlg) override
    {
        const int result = wxTestingModalHook::Enter(dlg);
        return result == wxID_NONE ? wxID_CANCEL : result;
    }
};

// One message box, answered with OK; its text and caption are kept.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(wxString* message, wxString* caption) : m_message(message), m_caption(caption) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        *m_message = dlg->GetMessage();
        *m_caption = dlg->GetCaption();
        return wxID_OK;
    }

private:
    wxString* m_message;
    wxString* m_caption;
};

// Answers the password prompt: a number, or -1 to cancel. Checks that the prompt starts
// from 0 whatever was entered before.
class ExpectPassword : public wxExpectModalBase<wxNumberEntryDialog, ExpectPassword> {
public:
    explicit ExpectPassword(long answer) : m_answer(answer) {}

protected:
    struct Access : wxNumberEntryDialog {
        static constexpr long wxNumberEntryDialog::*value = &Access::m_value;
    };
    int OnInvoked(wxNumberEntryDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetValue(), 0) << "the prompt must not offer the last password";
        EXPECT_EQ(dlg->GetTitle(), L"Пароль");
        if (m_answer < 0)
            return wxID_CANCEL;
        dlg->*Access::value = m_answer;
        return wxID_OK;
    }

private:
    long m_answer;
};

} // namespace testsupport

#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS testsupport::CancelUnexpected

// Runs code that must show no modal dialog at all.
#define NO_DIALOG(code)                                                   \
    do {                                                                  \
        testsupport::CancelUnexpected hook_(__FILE__, __LINE__, __func__); \
        code;                                                             \
    } while (0)
