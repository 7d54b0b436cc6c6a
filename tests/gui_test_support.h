// Modal dialogs in the GUI tests: a dialog that no expectation answers is cancelled (and
// reported by wx/testing.h as unexpected) instead of hanging the test under Xvfb.
#pragma once

#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace testsupport {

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

} // namespace testsupport

#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS testsupport::CancelUnexpected

// Runs code that must show no modal dialog at all.
#define NO_DIALOG(code)                                                   \
    do {                                                                  \
        testsupport::CancelUnexpected hook_(__FILE__, __LINE__, __func__); \
        code;                                                             \
    } while (0)
