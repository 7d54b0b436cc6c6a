// Modal dialogs in the GUI tests: a dialog that no expectation answers is cancelled (and
// reported by wx/testing.h as unexpected) instead of hanging the test under Xvfb.
#pragma once

#include <vector>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace testsupport {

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

} // namespace testsupport

#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS testsupport::CancelUnexpected

// Runs code that must show no modal dialog at all.
#define NO_DIALOG(code)                                                   \
    do {                                                                  \
        testsupport::CancelUnexpected hook_(__FILE__, __LINE__, __func__); \
        code;                                                             \
    } while (0)
