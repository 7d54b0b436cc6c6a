// The converters' progress dialog: the cancel button asks "Вопрос процесса" first; only
// Yes stops the conversion, No lets it go on. Runs under Xvfb.
#include "tests/gui_test_support.h"
#include "tests/test_support.h"
#include "database/journalconv.h"
#include "shell/journalprogress.h"

#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>
#include <wx/filefn.h>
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

// A GOST R 54149-2010 journal folder of serial "5": one 10-minute record in logs 1 to 3,
// two 10-second records in log 4, an event in log 8.
void journal_folder(const wxString& folder)
{
    auto record = [](int id, const char* time, std::vector<std::string> values) {
        std::string line = std::to_string(id) + ";05.03.2014;" + time + ";2;";
        for (const std::string& v : values)
            line += v + ";";
        return line;
    };
    auto write = [&](int n, const std::vector<std::string>& lines) {
        std::ofstream out(journal_log_name(folder, "5", n).ToStdString(), std::ios::binary);
        out << "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";\"A\";\r\n";
        for (const std::string& l : lines)
            out << l << "\r\n";
    };
    std::vector<std::string> l1(124, "0,5");
    l1.push_back("291");
    write(1, {record(1, "14:10:00", l1)});
    write(2, {record(1, "14:10:00", std::vector<std::string>(123, "0,1"))});
    std::vector<std::string> l3(9, "1,5");
    l3[7] = "25";
    write(3, {record(1, "14:10:00", l3)});
    write(4, {record(2, "14:09:50", {"0,011", "0"}), record(1, "14:10:00", {"-0,02", "1"})});
    write(8, {record(1, "14:07:09", {"0", "0", "1", "5", "9000", "3"})});
}

// A termination signal that comes while a conversion runs is handled as the window redraws
// and ends the conversion as a confirmed cancel does (during the close the cancel question
// is refused, so it is the signal or nothing): no database. Without the signal the same
// folder converts.
TEST(JournalProgressDialog, ATerminationSignalEndsTheConversionAsItsCancelDoes)
{
    class Terminated : public JournalProgressDialog {
    public:
        using JournalProgressDialog::JournalProgressDialog;
        int signal_at = -1;
        int calls = 0;
        bool Update(int value, const wxString& text) override
        {
            if (calls++ == signal_at)
                raise(SIGTERM);
            return JournalProgressDialog::Update(value, text);
        }
    };
    testsupport::TerminationHandler handler;
    for (bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "a signal at the second step" : "no signal");
        testsupport::TempDir dir("conversion");
        const wxString folder = dir.path();
        journal_folder(folder);
        wxProgressDialog dlg("Conversion", "Start", 1000, nullptr, wxPD_CAN_ABORT | wxPD_APP_MODAL);
        Terminated progress(dlg);
        progress.signal_at = signalled ? 1 : -1;
        bool ok = !signalled;
        NO_DIALOG(ok = csv_db_converter_r2(folder, "5", progress));
        g_terminating = false;
        EXPECT_EQ(ok, !signalled);
        EXPECT_EQ(wxFileExists(journal_db_name(folder, "5")), !signalled);
        if (signalled) {
            EXPECT_LE(progress.calls, 3) << "the conversion went on after the signal";
        }
    }
}

} // namespace
