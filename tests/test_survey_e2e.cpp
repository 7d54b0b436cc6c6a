// A one-day survey of each standard from start to report: "Настроить на отчет" in the
// dialog formats the plan into the simulated instrument, the instrument runs through the
// survey in fast time (with a dip, a swell and an interruption), "Считать" with
// "Сформировать базу данных" fetches its journal over UDP and builds the journal
// database, and the report of the standard makes its pages from that database.
#include "tests/survey_test_support.h"

#include "database/journaldb.h"
#include "generator/report.h"
#include "reports/makereport2010.h"
#include "reports/report2010_pages.h"
#include "reports/reportfiles.h"
#include "reports/reportsettings.h"
#include "reports/template.h"
#include "setup/JournalReadDialogs.h"
#include "sim/survey_watch.h"
#include "tests/journal_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/radiobut.h>
#include <wx/checkbox.h>
#include <wx/wxsqlite3.h>

namespace {

using surveytest::press;

using testsupport::ChooseFolder;

std::string bytes_of(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of a journal CSV file dated `day`.
size_t lines_dated(const wxString& path, const wxDateTime& day)
{
    const std::string text = bytes_of(path);
    const std::string date = day.Format(";%d.%m.%Y;").ToStdString();
    size_t lines = 0;
    for (size_t at = text.find(date); at != std::string::npos; at = text.find(date, at + 1))
        ++lines;
    return lines;
}

wxString sql_day(const wxDateTime& day) { return day.Format("%Y-%m-%d %H:%M:%S"); }

class SurveyEndToEnd : public surveytest::SurveyFixture {
protected:
    // Prepares, runs and reads a one-day survey from tomorrow; on return m_db names the
    // journal database in m_folder.
    void Survey(bool old_standard)
    {
        Start("2.2.0");
        ReportSetupWrapper dialog(nullptr, kSlot);
        ASSERT_TRUE(dialog.GetDevice().m_loaded);
        (old_standard ? dialog.m_radioOld : dialog.m_radioNew)->SetValue(true);
        dialog.SetDays(1);
        m_start = dialog.GetStart();
        ASSERT_EQ(m_start, wxDateTime::Today() + wxDateSpan::Day());
        std::vector<wxString> seen;
        surveytest::answering({wxID_YES, wxID_YES, wxID_OK}, seen,
                              [&] { press(dialog.m_buttonPrepare); });
        ASSERT_EQ(m_inst->inst.formats_done(), 1);

        // From now to two minutes into the day after the survey; the events fall on the
        // survey day.
        const wxDateTime now = wxDateTime::Now();
        sim::SurveyRun run;
        run.seconds = (m_start + wxDateSpan::Day() - now).GetSeconds().ToLong() + 120;
        run.events = sim::seeded_events(86400);
        for (sim::SurveyEvent& e : run.events)
            e.at += (m_start - now).GetSeconds().ToLong();
        sim::UdpJournalServer udp(sim::run_survey(m_inst->inst, run), m_inst->ip,
                                  m_inst->inst.key());
        ASSERT_TRUE(udp.start());

        dialog.m_checkDatabase->SetValue(true);
        seen.clear();
        wxTEST_DIALOG(press(dialog.m_buttonRead), ChooseFolder(m_dir.path()),
                      testsupport::AnswerBox(wxID_OK, &seen));
        EXPECT_EQ(seen, std::vector<wxString>{L"Закончено: Экспорт успешен"});
        m_folder = wxFileName::DirName(m_dir.path()).GetPathWithSep();
        // The files carry the serial number "27/01" in its file-name form.
        m_db = journal_db_name(m_folder, file_name_part(dialog.GetDevice().m_serial));
        ASSERT_TRUE(wxFileName::FileExists(m_db)) << m_db;
        m_sql.Open(m_db);
        ASSERT_TRUE(m_sql.IsOpen());
    }
    void TearDown() override
    {
        if (m_sql.IsOpen())
            m_sql.Close();
        SurveyFixture::TearDown();
    }

    // "Настроить на отчет" answered through to the format, then the survey that the
    // format sets off, waited for within a bound.
    void PrepareAndWait(ReportSetupWrapper& dialog, const sim::SurveyWatch& watch)
    {
        std::vector<wxString> seen;
        surveytest::answering({wxID_YES, wxID_YES, wxID_OK}, seen,
                              [&] { press(dialog.m_buttonPrepare); });
        ASSERT_EQ(m_inst->inst.formats_done(), 1);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (watch.surveys() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(watch.surveys(), 1) << "no survey 20 s after the format";
    }

    // Rows of `table` whose time stamp lies on the survey day.
    int RowsOnTheDay(const char* table)
    {
        return m_sql.ExecuteScalar(wxString::Format(
            "SELECT COUNT(*) FROM %s JOIN Base ON Base.Base_id = %s.Base_id WHERE "
            "DateTimeQMT >= '%s' AND DateTimeQMT < '%s'",
            table, table, sql_day(m_start), sql_day(m_start + wxDateSpan::Day())));
    }

    testsupport::TempDir m_dir{"survey"};
    wxString m_folder, m_db;
    wxDateTime m_start;
    wxSQLite3Database m_sql;
};

TEST_F(SurveyEndToEnd, Gost54149OneDay)
{
    ASSERT_NO_FATAL_FAILURE(Survey(false));
    EXPECT_EQ(RowsOnTheDay("over10m"), 144);
    EXPECT_EQ(RowsOnTheDay("harm_u_L1_10m"), 144);
    EXPECT_EQ(RowsOnTheDay("ac10sdfreq"), 8640);
    EXPECT_EQ(RowsOnTheDay("dip"), 1);
    EXPECT_EQ(RowsOnTheDay("swell"), 1);
    EXPECT_EQ(RowsOnTheDay("interruption"), 1);
    EXPECT_EQ(m_sql.ExecuteScalar("SELECT Duration FROM dip"), 3000);
    wxSQLite3ResultSet dip = m_sql.ExecuteQuery("SELECT Percent FROM dip");
    ASSERT_FALSE(dip.Eof());
    EXPECT_DOUBLE_EQ(dip.GetDouble(0), 45.0);
    dip.Finalize();

    // The report on slot-marker templates: every slot of both pages readable.
    testsupport::TempDir program("survey-program");
    const wxString prog = wxFileName::DirName(program.path()).GetPathWithSep();
    ASSERT_TRUE(write_page(prog + kAnnexTemplate, journaldb::markers(1000)));
    ASSERT_TRUE(write_page(prog + kTitleTemplate, journaldb::markers(56)));
    const Report2010Settings saved = g_Report2010Data;
    g_Report2010Data.DB = m_db;
    g_Report2010Data.dt_begin = m_start;
    g_Report2010Data.n_Dayes = "1";
    g_Report2010Data.Unom = 0;
    std::vector<std::string> lines;
    Report2010Sections sections;
    run_report2010(sections, prog,
                   [&](const wxString& l) { lines.push_back(std::string(l.utf8_str())); });
    g_Report2010Data = saved;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Готово");

    std::string bytes;
    ASSERT_TRUE(ReadTemplateBytes(std::string((m_folder + kAnnexPage).fn_str()), bytes));
    const std::vector<std::string> annex = journaldb::split_page(bytes);
    ASSERT_EQ(annex.size(), 1000u);
    const std::string day = m_start.Format("%d-%m-%Y").ToStdString();
    const std::string next = (m_start + wxDateSpan::Day()).Format("%d-%m-%Y").ToStdString();
    EXPECT_EQ(annex[5], day);
    EXPECT_EQ(annex[7], next);
    // The swell of 1.15 for 100 ms, the dip to 45 % for 3 s and the interruption of 200 s
    // in their classes.
    EXPECT_EQ(annex[911], "1");
    EXPECT_EQ(annex[950], "1");
    EXPECT_EQ(annex[972], "1");
    ASSERT_TRUE(ReadTemplateBytes(std::string((m_folder + kTitlePage).fn_str()), bytes));
    const std::vector<std::string> title = journaldb::split_page(bytes);
    ASSERT_EQ(title.size(), 56u);
    EXPECT_EQ(title[29], day);
}

TEST_F(SurveyEndToEnd, Gost13109OneDay)
{
    ASSERT_NO_FATAL_FAILURE(Survey(true));
    EXPECT_EQ(RowsOnTheDay("uthd3s"), 28800);
    EXPECT_EQ(RowsOnTheDay("harm_u_L3_3s"), 28800);
    EXPECT_EQ(RowsOnTheDay("du1m"), 1440);

    // qmt-report over the database, with the settings file the workstation writes.
    testsupport::TempDir program("survey-program"), pages("survey-pages");
    const wxString prog = wxFileName::DirName(program.path()).GetPathWithSep();
    const wxString out = wxFileName::DirName(pages.path()).GetPathWithSep();
    for (const char* name : {"Title.htm", "tbl1.htm"})
        ASSERT_TRUE(wxCopyFile(wxString(QMT_TEMPLATE_DIR "/") + name, prog + name));
    const ReportSettings saved = g_ReportData;
    g_ReportData.DB = m_db;
    g_ReportData.dt_begin = m_start;
    g_ReportData.n_Dayes = "1";
    g_ReportData.Unom = 0;
    for (int i = 0; i < 7; ++i) {
        g_ReportData.dt_max_load_begin[i] = "07:00";
        g_ReportData.dt_max_load_end[i] = "23:00";
    }
    // The same settings file as the workstation's report command writes for qmt-report.
    const bool written = write_generator_settings(out + "inifile.xml", out);
    g_ReportData = saved;
    ASSERT_TRUE(written);

    std::FILE* stdout_copy = std::tmpfile();
    ASSERT_NE(stdout_copy, nullptr);
    MakeReport(std::string((out + "inifile.xml").fn_str()), std::string(prog.fn_str()), stdout_copy);
    std::rewind(stdout_copy);
    char said[16] = {};
    const size_t n = std::fread(said, 1, sizeof said - 1, stdout_copy);
    std::fclose(stdout_copy);
    EXPECT_EQ(std::string(said, n), "ok!\n");
    EXPECT_TRUE(wxFileName::FileExists(out + "Page0.htm"));
    const std::string page = bytes_of(out + "day_1.htm");
    EXPECT_NE(page.find(m_start.Format("%d.%m.%Y").ToStdString()), std::string::npos);
}

} // namespace

namespace {

// qmt-sim's survey switch: the format sets off the survey, whose journal the instrument
// then hands out over UDP.
TEST_F(SurveyEndToEnd, AFormatSetsOffTheSurveyOfTheSwitch)
{
    Start("2.2.0");
    sim::SurveyWatch watch;
    watch.add(m_inst->inst, m_inst->ip, "127.0.0.1", 2 * 86400);
    std::string error;
    ASSERT_TRUE(watch.start(&error)) << error;
    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_TRUE(dialog.GetDevice().m_loaded);
    dialog.m_radioNew->SetValue(true);
    ASSERT_NO_FATAL_FAILURE(PrepareAndWait(dialog, watch));
    std::vector<wxString> seen;

    seen.clear();
    wxTEST_DIALOG(press(dialog.m_buttonRead), ChooseFolder(m_dir.path()),
                  testsupport::AnswerBox(wxID_OK, &seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Закончено: Экспорт успешен"});
    watch.stop();
    // A whole day of 10-second records of tomorrow in the fourth log.
    const wxString log = journal_log_name(wxFileName::DirName(m_dir.path()).GetPathWithSep(),
                                          file_name_part(dialog.GetDevice().m_serial), 4);
    EXPECT_EQ(lines_dated(log, wxDateTime::Today() + wxDateSpan::Day()), 8640u);
    // "Сформировать базу данных" was clear: the files only.
    EXPECT_FALSE(wxFileName::FileExists(journal_db_name(
        wxFileName::DirName(m_dir.path()).GetPathWithSep(), file_name_part(dialog.GetDevice().m_serial))));
}

} // namespace

namespace {

// Firmware before 2.0.0: the GOST 13109-97 survey, then the read-out plan stored by the
// dialog, after which the instrument announces itself and hands out its journal.
TEST_F(SurveyEndToEnd, OlderFirmwareAnnouncesItselfOnceTheReadOutPlanIsStored)
{
    Start("1.12.6");
    const std::string workstation = testsupport::loopback(kHost + 2);
    const wxDateTime start = wxDateTime::Today() + wxDateSpan::Day();
    sim::SurveyWatch watch;
    watch.add(m_inst->inst, m_inst->ip, workstation,
              (start + wxDateSpan::Day() - wxDateTime::Now()).GetSeconds().ToLong() + 120);
    std::string error;
    ASSERT_TRUE(watch.start(&error)) << error;
    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_TRUE(dialog.GetDevice().m_loaded);
    ASSERT_TRUE(dialog.m_radioOld->GetValue());
    ASSERT_NO_FATAL_FAILURE(PrepareAndWait(dialog, watch));
    std::vector<wxString> seen;

    bool stored = false;
    surveytest::answering({wxID_YES}, seen, [&] { stored = dialog.OldStylePreparing(); });
    ASSERT_TRUE(stored);
    // The workstation's side of the read on an address of this test's own.
    UdpJournalPorts ports;
    ports.local_ip = workstation;
    const wxString folder = wxFileName::DirName(m_dir.path()).GetPathWithSep();
    JournalReadDialogs ui(nullptr);
    EXPECT_TRUE(ReadJournalFiles(folder, dialog.GetDevice(), m_inst->ip, ";", ui, ports));
    watch.stop();
    const wxString suffix = file_name_part(dialog.GetDevice().m_serial);
    struct Case {
        int log;
        size_t records;
    };
    for (const Case& c : {Case{1, 28800}, Case{5, 28800}, Case{6, 4320}, Case{7, 1440}})
        EXPECT_EQ(lines_dated(journal_log_name(folder, suffix, c.log), start), c.records)
            << "log " << c.log;
}

} // namespace
