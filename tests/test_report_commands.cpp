// The menu's report commands end to end, in-process under Xvfb with the workstation's
// main frame: the report-data dialog accepted, then qmt-report run in the external-program
// dialog (GOST 13109-97) or the report thread with its console (GOST R 54149-2010), each
// over a journal database that the converters built from a folder of journal logs. The
// modal dialogs are met through the toolkit's dialog hook; the program dialog and the
// console are then run by pumping the event loop, with a bound on every wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/regex.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include "tests/gui_test_support.h"

#include "database/appstate.h"
#include "database/journalconv.h"
#include "device/globals.h"
#include "reports/reportsettings.h"
#include "setup/HeaderWrapper.h"
#include "setup/Report2010Wrapper.h"
#include "setup/reportdialogs.h"
#include "shell/console.h"
#include "shell/mdi.h"
#include "shell/mylog.h"
#include "shell/pipedialog.h"
#include "shell/reportcommands.h"
#include "tests/test_support.h"

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::press;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using Lines = std::vector<std::string>;

constexpr int kWaitMs = 60000;

bool pump_until(const std::function<bool()>& done, int ms = kWaitMs)
{
    return testsupport::pump_until(done, ms);
}

bool exists(const wxString& path) { return wxFileName::Exists(path); }

// The names in a folder that begin with `prefix`.
std::vector<wxString> named(const wxString& folder, const wxString& prefix)
{
    std::vector<wxString> out;
    for (const wxString& name : testsupport::files_in(folder))
        if (name.StartsWith(prefix))
            out.push_back(name);
    return out;
}

// --- Journal folders as the instrument's logs fill them (Windows-1251 titles, CR LF) ---

const std::string kTitle = "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";\"A\";";

std::string record(int id, const std::string& time, const Lines& values)
{
    std::string line = std::to_string(id) + ";05.03.2014;" + time + ";2;";
    for (const std::string& v : values)
        line += v + ";";
    return line;
}

void write_log(const wxString& folder, int n, const Lines& lines)
{
    std::ofstream out(journal_log_name(folder, "5", n).ToStdString(), std::ios::binary);
    out << kTitle << "\r\n";
    for (const std::string& l : lines)
        out << l << "\r\n";
}

Lines numbers(int count, const std::string& value)
{
    return Lines(static_cast<size_t>(count), value);
}

struct NoCancel : JournalProgress {
    bool Update(int, const wxString&) override { return true; }
};

// GOST 13109-97: a minute of 3-second records in logs 1 to 5, log 6 and log 7.
wxString journal_13109(const wxString& folder)
{
    for (int f = 1; f <= 5; ++f) {
        Lines l;
        for (int s = 0; s < 60; s += 3)
            l.push_back(record(s + 1, wxString::Format("12:00:%02d", s).ToStdString(),
                               numbers(32, "0,5")));
        write_log(folder, f, l);
    }
    write_log(folder, 6, {record(1, "12:00:10", {"0,012"}), record(2, "12:00:20", {"-0.02"})});
    write_log(folder, 7, {record(1, "12:00:00", {"1.5", "2", "3", "0,25"}),
                          record(2, "12:01:00", {"4", "5", "6", "0.5"})});
    NoCancel progress;
    EXPECT_TRUE(csv_db_converter(folder, "5", progress));
    return journal_db_name(folder, "5");
}

// GOST R 54149-2010: one 10-minute record in logs 1 to 3, two 10-second records in log 4,
// an event in log 8; and the instrument's settings file beside them.
wxString journal_2010(const wxString& folder)
{
    Lines l1 = numbers(124, "0,5");
    l1.push_back("291");
    write_log(folder, 1, {record(1, "14:10:00", l1)});
    write_log(folder, 2, {record(1, "14:10:00", numbers(123, "0,1"))});
    Lines l3 = numbers(9, "1,5");
    l3[7] = "25";
    write_log(folder, 3, {record(1, "14:10:00", l3)});
    write_log(folder, 4, {record(2, "14:09:50", {"0,011", "0"}), record(1, "14:10:00", {"-0,02", "1"})});
    write_log(folder, 8, {record(1, "14:07:09", {"0", "0", "1", "5", "9000", "3"})});
    write_file(folder + "qmt_settings.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Serial Value=\"5\"/>\n</Settings>\n");
    NoCancel progress;
    EXPECT_TRUE(csv_db_converter_r2(folder, "5", progress));
    return journal_db_name(folder, "5");
}

// --- The dialogs as the user meets them ---

// The report-data dialog accepted after the database, the survey day (05.03.2014) and one
// day were filled in; `accepted` tells whether OK closed it.
template <class Dialog>
class Accept : public wxExpectModalBase<Dialog, Accept<Dialog>> {
public:
    Accept(const wxString& db, bool* accepted) : m_db(db), m_accepted(accepted) {}

protected:
    int OnInvoked(Dialog* dlg) const override
    {
        dlg->Show();
        dlg->InitDialog();
        dlg->m_textDB->SetValue(m_db);
        dlg->m_sheet.begin->SetValue(wxDateTime(5, wxDateTime::Mar, 2014));
        dlg->m_sheet.days->SetValue("1");
        press(dlg->m_buttonOK);
        *m_accepted = !dlg->IsShown();
        return *m_accepted ? wxID_OK : wxID_CANCEL;
    }

private:
    wxString m_db;
    bool* m_accepted;
};

template <class Dialog>
class Refuse : public wxExpectModalBase<Dialog, Refuse<Dialog>> {
protected:
    int OnInvoked(Dialog*) const override { return wxID_CANCEL; }
};

// The external-program dialog, run until its OK button opens.
struct ProgramRun {
    std::vector<wxString> settings_files;  // in the documents folder while it ran
    wxString settings_root, output_dir;
    wxString text;
    bool ended = false;
};
class RunProgram : public wxExpectModalBase<MyPipeDialogWrapper, RunProgram> {
public:
    RunProgram(const wxString& folder, ProgramRun* run) : m_folder(folder), m_run(run) {}

protected:
    int OnInvoked(MyPipeDialogWrapper* dlg) const override
    {
        m_run->settings_files = named(m_folder, "qmt-report-settings-");
        if (m_run->settings_files.size() == 1) {
            wxXmlDocument doc;
            if (doc.Load(m_folder + m_run->settings_files[0]) && doc.GetRoot()) {
                m_run->settings_root = doc.GetRoot()->GetName();
                for (wxXmlNode* n = doc.GetRoot()->GetChildren(); n; n = n->GetNext())
                    if (n->GetName() == "UserDirectory")
                        m_run->output_dir = n->GetAttribute("Dir");
            }
        }
        dlg->Show();
        m_run->ended = pump_until([dlg] { return dlg->m_buttonOK->IsEnabled(); });
        m_run->text = dlg->m_text->GetValue();
        dlg->Hide();
        return wxID_OK;
    }

private:
    wxString m_folder;
    ProgramRun* m_run;
};

// The console: closed at once (`until` empty), or once the report has shown `until`.
struct ConsoleRun {
    wxString text;
    bool done = false;
};
class RunConsole : public wxExpectModalBase<ConsoleDialogWrapper, RunConsole> {
public:
    RunConsole(const wxString& until, ConsoleRun* run) : m_until(until), m_run(run) {}

protected:
    int OnInvoked(ConsoleDialogWrapper* dlg) const override
    {
        if (!m_until.empty()) {
            const wxString until = m_until;
            m_run->done = pump_until([dlg, until] { return dlg->m_text->GetValue().Contains(until); });
        }
        m_run->text = dlg->m_text->GetValue();
        return wxID_OK;
    }

private:
    wxString m_until;
    ConsoleRun* m_run;
};

class ReportCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved13109 = g_ReportData;
        m_saved2010 = g_Report2010Data;
        m_savedUserDir = g_user_dir;
        m_savedExeDir = g_exe_dir;
        m_savedDialogs = g_reportDialogs;
        g_user_dir = m_docs.path();
        AssignReportDefaults();  // as the program starts
        install_report_dialogs();
        g_exiting = false;
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        m_frame->SetMenuBar(make_menu_bar());
        m_frame->Show();
        m_savedFrame = g_frame;
        g_frame = m_frame;
    }
    void TearDown() override
    {
        pump_until([] { return false; }, 100);
        g_frame = m_savedFrame;
        delete m_frame;
        g_ReportData = m_saved13109;
        g_Report2010Data = m_saved2010;
        g_user_dir = m_savedUserDir;
        g_exe_dir = m_savedExeDir;
        g_reportDialogs = m_savedDialogs;
    }

    void Command(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(e);
    }
    wxString LogPane() const { return m_frame->GetLog()->GetValue(); }

    TempDir m_docs{"report-docs"}, m_journal{"report-journal"};
    MyFrame* m_frame = nullptr;
    wxEvtHandler* m_savedFrame = nullptr;
    ReportSettings m_saved13109;
    Report2010Settings m_saved2010;
    wxString m_savedUserDir, m_savedExeDir;
    ReportDialogs m_savedDialogs;
};

// ---------------------------------------------------------------------------------------
// GOST 13109-97

TEST_F(ReportCommands, Gost13109RunsQmtReportOnItsOwnSettingsFileAndWritesThePages)
{
    g_exe_dir = wxFileName(QMT_REPORT_BIN).GetPath(wxPATH_GET_SEPARATOR);
    const wxString db = journal_13109(m_journal.path());
    // A file of the user's own by the name the generator's settings once had.
    write_file(m_docs.path() + "inifile.xml", "mine");
    bool accepted = false;
    ProgramRun run;
    wxTEST_DIALOG(Command(ID_REPORT_13109), Accept<HeaderWrapper>(db, &accepted),
                  RunProgram(m_docs.path(), &run));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(g_ReportData.DB, db);
    ASSERT_TRUE(run.ended) << "the program did not end within the wait\n" << run.text;
    ASSERT_EQ(run.settings_files.size(), 1u);
    EXPECT_EQ(run.settings_root, "qmt-report-settings");
    EXPECT_EQ(run.output_dir, m_docs.path());
    EXPECT_TRUE(run.text.Contains("ok!\n")) << run.text;
    EXPECT_TRUE(run.text.EndsWith(L"\n\nЗавершено успешно\n")) << run.text;
    EXPECT_TRUE(exists(m_docs.path() + "day_1.htm"));
    EXPECT_TRUE(exists(m_docs.path() + "Page0.htm"));
    EXPECT_TRUE(named(m_docs.path(), "qmt-report-settings-").empty()) << "the settings file is gone";
    EXPECT_EQ(read_file(m_docs.path() + "inifile.xml"), "mine");
}

TEST_F(ReportCommands, Gost13109ShowsTheFailureWhenThePagesCannotBeWritten)
{
    g_exe_dir = wxFileName(QMT_REPORT_BIN).GetPath(wxPATH_GET_SEPARATOR);
    const wxString db = journal_13109(m_journal.path());
    // Folders where the pages would go: no page can be written, whoever runs the test.
    for (const char* page : {"day_1.htm", "Page0.htm"})
        ASSERT_TRUE(wxFileName::Mkdir(m_docs.path() + page));
    bool accepted = false;
    ProgramRun run;
    wxTEST_DIALOG(Command(ID_REPORT_13109), Accept<HeaderWrapper>(db, &accepted),
                  RunProgram(m_docs.path(), &run));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(run.ended) << run.text;
    EXPECT_TRUE(run.text.EndsWith(L"\n\nОшибка процесса\n")) << run.text;
    EXPECT_FALSE(run.text.Contains(L"Завершено успешно"));
    EXPECT_FALSE(run.text.Contains("ok!"));
    EXPECT_TRUE(named(m_docs.path(), "qmt-report-settings-").empty());
}

// qmt-report neither beside the workstation nor on PATH: the toolkit's line stays, and the
// dialog's output says where it was looked for.
TEST_F(ReportCommands, Gost13109SaysWhereQmtReportWasLookedFor)
{
    TempDir program("report-program"), on_path("report-path");
    g_exe_dir = program.path();
    const wxString db = journal_13109(m_journal.path());
    wxString saved_path;
    const bool had_path = wxGetEnv("PATH", &saved_path);
    wxSetEnv("PATH", on_path.path());
    testsupport::LogCapture log;
    bool accepted = false;
    ProgramRun run;
    wxTEST_DIALOG(Command(ID_REPORT_13109), Accept<HeaderWrapper>(db, &accepted),
                  RunProgram(m_docs.path(), &run));
    if (had_path)
        wxSetEnv("PATH", saved_path);
    else
        wxUnsetEnv("PATH");
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(run.ended) << run.text;
    ASSERT_EQ(run.settings_files.size(), 1u);
    EXPECT_EQ(log.count("Execution of 'qmt-report " + m_docs.path() + run.settings_files[0] +
                        "' failed."),
              1);
    EXPECT_TRUE(run.text.EndsWith(L"Программа qmt-report не найдена: искали в папке " +
                                  program.path() + L" и в папках PATH (" + on_path.path() +
                                  L")\n\nОшибка процесса\n"))
        << run.text;
    EXPECT_TRUE(named(m_docs.path(), "qmt-report-settings-").empty());
}

// A documents folder that cannot take the settings file: said in the log, nothing run.
TEST_F(ReportCommands, Gost13109WithoutItsSettingsFileRunsNothing)
{
    g_exe_dir = wxFileName(QMT_REPORT_BIN).GetPath(wxPATH_GET_SEPARATOR);
    const wxString db = m_journal.path() + "qmt880_5.db";
    write_file(db, "");
    g_user_dir = m_docs.path() + "missing/";
    testsupport::LogCapture log;
    bool accepted = false;
    wxTEST_DIALOG(Command(ID_REPORT_13109), Accept<HeaderWrapper>(db, &accepted));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(log.count(wxString(L"Не удалось создать файл настроек отчета в папке ") + g_user_dir), 1);
    EXPECT_FALSE(wxFileName::DirExists(g_user_dir));
}

TEST_F(ReportCommands, CancelledDialogsStartNothing)
{
    g_exe_dir = wxFileName(QMT_REPORT_BIN).GetPath(wxPATH_GET_SEPARATOR);
    g_ReportData.DB = "/before.db";
    // Any other dialog would be unexpected and fail the test.
    wxTEST_DIALOG(Command(ID_REPORT_13109), Refuse<HeaderWrapper>());
    wxTEST_DIALOG(Command(ID_REPORT_2010), Refuse<Report2010Wrapper>());
    EXPECT_TRUE(testsupport::files_in(m_docs.path()).empty());
    EXPECT_EQ(g_ReportData.DB, "/before.db");
    EXPECT_FALSE(LogPane().Contains("MakeReport2010Thread"));
}

// ---------------------------------------------------------------------------------------
// GOST R 54149-2010

TEST_F(ReportCommands, Gost2010ShowsTheProgressAndWritesThePagesBesideTheDatabase)
{
    g_exe_dir = wxString(QMT_REPORT2010_TEMPLATES) + "/";
    const wxString db = journal_2010(m_journal.path());
    bool accepted = false;
    ConsoleRun console;
    wxTEST_DIALOG(Command(ID_REPORT_2010), Accept<Report2010Wrapper>(db, &accepted),
                  RunConsole(L"Готово", &console));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(g_Report2010Data.Serial, "5");
    ASSERT_TRUE(console.done) << console.text;
    EXPECT_TRUE(console.text.StartsWith(L"Началось построение отчета\n")) << console.text;
    EXPECT_TRUE(console.text.Contains(L"Обработано: долговременная доза фликера\nГотово\n"));
    EXPECT_TRUE(exists(m_journal.path() + "att.htm"));
    EXPECT_TRUE(exists(m_journal.path() + "Page0.htm"));
    wxRegEx started("MakeReport2010Thread ([0-9]+) started");
    ASSERT_TRUE(started.Matches(LogPane())) << LogPane();
    const wxString id = started.GetMatch(LogPane(), 1);
    EXPECT_TRUE(pump_until([&] {
        return LogPane().Contains("MakeReport2010Thread " + id + " finished");
    })) << LogPane();
    EXPECT_FALSE(LogPane().Contains(L"прервано"));
}

// The templates missing beside the workstation: the console keeps the report's own line,
// the log pane names the file and why.
TEST_F(ReportCommands, Gost2010NamesAMissingTemplateInTheLogPane)
{
    TempDir program("report-program");
    g_exe_dir = program.path();
    const wxString db = journal_2010(m_journal.path());
    bool accepted = false;
    ConsoleRun console;
    wxTEST_DIALOG(Command(ID_REPORT_2010), Accept<Report2010Wrapper>(db, &accepted),
                  RunConsole(L"Не могу открыть входной файл!!!", &console));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(console.done) << console.text;
    ASSERT_TRUE(pump_until([&] { return LogPane().Contains(" finished"); })) << LogPane();
    const wxString cause = L"Не могу открыть входной файл " + program.path() +
                           L"ATT GOST 54149-2010.htm: " + wxString(std::strerror(ENOENT));
    EXPECT_TRUE(LogPane().Contains(cause)) << LogPane();
    EXPECT_FALSE(exists(m_journal.path() + "att.htm"));
    EXPECT_FALSE(exists(m_journal.path() + "Page0.htm"));
}

// The console closed at once: the command returns once the thread has ended, and the
// report is either whole (it ended before the stop was seen) or not written at all, which
// the log pane then says. Where the stop lands is the thread's business (its own tests
// place it); here no page is ever half made and no line reaches a destroyed console.
TEST_F(ReportCommands, Gost2010ClosedEarlyEndsWithoutAPartialReport)
{
    g_exe_dir = wxString(QMT_REPORT2010_TEMPLATES) + "/";
    const wxString db = journal_2010(m_journal.path());
    bool accepted = false;
    ConsoleRun console;
    wxTEST_DIALOG(Command(ID_REPORT_2010), Accept<Report2010Wrapper>(db, &accepted),
                  RunConsole("", &console));
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(pump_until([&] { return LogPane().Contains(" finished"); })) << LogPane();
    const bool annex = exists(m_journal.path() + "att.htm");
    const bool title = exists(m_journal.path() + "Page0.htm");
    EXPECT_EQ(annex, title);
    EXPECT_EQ(LogPane().Contains(L"Построение отчета по ГОСТ Р 54149-2010 прервано: окно процесса закрыто"),
              !title)
        << LogPane();
}

} // namespace
