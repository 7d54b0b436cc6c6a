// The converters' progress dialog: the cancel button asks "Вопрос процесса" first; only
// Yes stops the conversion, No lets it go on. Runs under Xvfb.
#include "tests/gui_test_support.h"
#include "shell/journalprogress.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

static void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str() << '"'; }

namespace {

class ExpectQuestion : public wxExpectModalBase<wxMessageDialog, ExpectQuestion> {
public:
    explicit ExpectQuestion(int answer) : m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), wxString::FromUTF8("Вы действительно хотите прервать процесс"));
        EXPECT_EQ(dlg->GetCaption(), wxString::FromUTF8("Вопрос процесса"));
        EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxYES_NO);
        EXPECT_TRUE(dlg->GetMessageDialogStyle() & wxICON_QUESTION);
        return m_answer;
    }

private:
    int m_answer;
};

void press_cancel(wxProgressDialog& dlg)
{
    wxWindow* button = dlg.FindWindow(wxID_CANCEL);
    ASSERT_NE(button, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

TEST(JournalProgressDialog, CancelAsksAndOnlyYesStops)
{
    struct Case {
        int answer;
        bool goes_on;
    } cases[] = {{wxID_YES, false}, {wxID_NO, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        wxProgressDialog dlg("Conversion", "Start", 1000, nullptr, wxPD_CAN_ABORT | wxPD_APP_MODAL);
        JournalProgressDialog progress(dlg);
        NO_DIALOG(EXPECT_TRUE(progress.Update(10, "step")));
        press_cancel(dlg);
        bool result = !c.goes_on;
        wxTEST_DIALOG(result = progress.Update(20, "step"), ExpectQuestion(c.answer));
        EXPECT_EQ(result, c.goes_on);
        if (c.goes_on) {   // resumed: the next steps run without a question
            NO_DIALOG(EXPECT_TRUE(progress.Update(30, "next")));
            EXPECT_EQ(dlg.GetValue(), 30);
        }
    }
}

} // namespace
