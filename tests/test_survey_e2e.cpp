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
#include "device/instrumenttools.h"
#include "device/udpjournal.h"
#include "setup/JournalReadDialogs.h"
#include "sim/journal_window.h"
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
#include <wx/calctrl.h>
#include <wx/radiobut.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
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
        ASSERT_NO_FATAL_FAILURE(ReadIntoDatabase(dialog, sim::run_survey(m_inst->inst, run)));
    }

    // How the instrument's journal memory reaches the folder: fetched over UDP, or, for a
    // survey whose checks lie beyond the transfer, laid there beforehand as the image the
    // transfer would write (a kilobyte per request and 2 ms between requests make days of
    // 3-second records minutes long) and reused when "Считать" offers it.
    enum class Delivery { Udp, ReusedImage };

    // "Считать" with "Сформировать базу данных" over the UDP side serving `memory`; on
    // return m_db names the journal database in m_folder, open in m_sql.
    void ReadIntoDatabase(ReportSetupWrapper& dialog, std::vector<uint8_t> memory,
                          Delivery delivery = Delivery::Udp)
    {
        m_folder = wxFileName::DirName(m_dir.path()).GetPathWithSep();
        std::vector<wxString> expected{L"Закончено: Экспорт успешен"};
        if (delivery == Delivery::ReusedImage) {
            memory.resize(JournalImageKilobytes(dialog.GetDevice()) * 1024, 0);
            std::ofstream image((m_folder + "dump.bin").fn_str(), std::ios::binary);
            image.write(reinterpret_cast<const char*>(memory.data()), std::streamsize(memory.size()));
            ASSERT_TRUE(image.flush()) << "the image was not written";
            expected.insert(expected.begin(), L"Дамп существует: Использовать его?");
        }
        sim::UdpJournalServer udp(std::move(memory), m_inst->ip, m_inst->inst.key());
        ASSERT_TRUE(udp.start());

        dialog.m_checkDatabase->SetValue(true);
        std::vector<wxString> seen;
        if (delivery == Delivery::ReusedImage) {
            wxTEST_DIALOG(press(dialog.m_buttonRead), ChooseFolder(m_dir.path()),
                          testsupport::AnswerBox(wxID_YES, &seen), testsupport::AnswerBox(wxID_OK, &seen));
            // The image was taken as it lay: nothing was asked of the UDP side.
            EXPECT_EQ(udp.requests(), 0u);
        } else {
            wxTEST_DIALOG(press(dialog.m_buttonRead), ChooseFolder(m_dir.path()),
                          testsupport::AnswerBox(wxID_OK, &seen));
        }
        EXPECT_EQ(seen, expected);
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
        // The simulator runs a survey of days in fast time, which takes seconds of CPU: a
        // sanitized build on a busy machine needs far more than a quiet one.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (watch.surveys() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(watch.surveys(), 1) << "no survey 120 s after the format";
    }

    // qmt-sim's survey switch started and "Настроить на отчет" pressed for the GOST R
    // 54149-2010 plan, until the survey that the format sets off has run.
    void PrepareNewStyle(ReportSetupWrapper& dialog, sim::SurveyWatch& watch)
    {
        ASSERT_TRUE(dialog.GetDevice().m_loaded);
        std::string error;
        ASSERT_TRUE(watch.start(&error)) << error;
        dialog.m_radioNew->SetValue(true);
        ASSERT_NO_FATAL_FAILURE(PrepareAndWait(dialog, watch));
    }

    // Rows of `table` whose time stamp lies on the survey day (or on `day`).
    int RowsOnTheDay(const char* table) { return RowsOn(table, m_start); }
    int RowsOn(const char* table, const wxDateTime& day)
    {
        return m_sql.ExecuteScalar(wxString::Format(
            "SELECT COUNT(*) FROM %s JOIN Base ON Base.Base_id = %s.Base_id WHERE "
            "DateTimeQMT >= '%s' AND DateTimeQMT < '%s'",
            table, table, sql_day(day), sql_day(day + wxDateSpan::Day())));
    }

    // qmt-report over m_db for `days` days from m_start, with the templates it ships and
    // the settings file that the workstation writes; the pages go to m_pages. Returns what
    // it wrote to its standard output.
    std::string Generate(int days)
    {
        const wxString prog = wxFileName::DirName(m_program.path()).GetPathWithSep();
        m_pages = wxFileName::DirName(m_pages_dir.path()).GetPathWithSep();
        for (const char* name : {"Title.htm", "tbl1.htm"})
            EXPECT_TRUE(wxCopyFile(wxString(QMT_TEMPLATE_DIR "/") + name, prog + name));
        const ReportSettings saved = g_ReportData;
        g_ReportData.DB = m_db;
        g_ReportData.dt_begin = m_start;
        g_ReportData.n_Dayes = wxString::Format("%d", days);
        g_ReportData.Unom = 0;
        for (int i = 0; i < 7; ++i) {
            g_ReportData.dt_max_load_begin[i] = "07:00";
            g_ReportData.dt_max_load_end[i] = "23:00";
        }
        const bool written = write_generator_settings(m_pages + "inifile.xml", m_pages);
        g_ReportData = saved;
        EXPECT_TRUE(written);

        std::FILE* stdout_copy = std::tmpfile();
        EXPECT_NE(stdout_copy, nullptr);
        if (!stdout_copy)
            return std::string();
        MakeReport(std::string((m_pages + "inifile.xml").fn_str()), std::string(prog.fn_str()),
                   stdout_copy);
        std::rewind(stdout_copy);
        char said[16] = {};
        const size_t n = std::fread(said, 1, sizeof said - 1, stdout_copy);
        std::fclose(stdout_copy);
        return std::string(said, n);
    }

    testsupport::TempDir m_dir{"survey"}, m_program{"survey-program"}, m_pages_dir{"survey-pages"};
    wxString m_folder, m_db, m_pages;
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
    EXPECT_EQ(Generate(1), "ok!\n");
    EXPECT_TRUE(wxFileName::FileExists(m_pages + "Page0.htm"));
    const std::string page = bytes_of(m_pages + "day_1.htm");
    EXPECT_NE(page.find(m_start.Format("%d.%m.%Y").ToStdString()), std::string::npos);
}

// A two-day GOST 13109-97 survey whose second day opens a new month, prepared from the
// dialog: the database holds the dialog's whole period and nothing else, and the report
// finds a whole day of values on each day. The instrument's clock is set two hours before
// the start, so that the survey runs in fast time without the weeks until then (in which
// the plan records nothing the ring keeps).
TEST_F(SurveyEndToEnd, Gost13109TwoDaysAcrossAMonthBoundary)
{
    Start("2.2.0");
    // The last day of next month: the second day is the first of the month after.
    wxDateTime start = wxDateTime::Today();
    start.SetDay(1);
    start += wxDateSpan::Months(2);
    start -= wxDateSpan::Day();
    const wxDateTime second = start + wxDateSpan::Day();
    ASSERT_NE(second.GetMonth(), start.GetMonth());
    m_inst->inst.set_clock_offset(std::chrono::seconds(
        (start - wxTimeSpan::Hours(2) - wxDateTime::Now()).GetSeconds().ToLong()));

    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_TRUE(dialog.GetDevice().m_loaded);
    dialog.m_radioOld->SetValue(true);
    dialog.SetDays(2);
    dialog.m_calendar->SetDate(start);
    m_start = dialog.GetStart();
    ASSERT_EQ(m_start, start);
    dialog.UpdateWindowUI();
    EXPECT_EQ(dialog.m_labelEnd->GetLabel(), second.Format("%d.%m.%Y"));
    std::vector<wxString> seen;
    surveytest::answering({wxID_YES, wxID_YES, wxID_OK}, seen,
                          [&] { press(dialog.m_buttonPrepare); });
    ASSERT_EQ(m_inst->inst.formats_done(), 1);

    // From the instrument's clock now to two minutes after the period.
    const wxDateTime clock =
        wxDateTime::Now() + wxTimeSpan::Seconds(m_inst->inst.clock_offset().count());
    sim::SurveyRun run;
    run.seconds = (start + wxDateSpan::Days(2) - clock).GetSeconds().ToLong() + 120;
    ASSERT_GT(run.seconds, 2 * 86400);
    // The transfer itself is the one-day surveys' part.
    ASSERT_NO_FATAL_FAILURE(
        ReadIntoDatabase(dialog, sim::run_survey(m_inst->inst, run), Delivery::ReusedImage));

    struct Case {
        const char* table;
        int per_day;
    };
    for (const Case& c : {Case{"uthd3s", 28800}, Case{"harm_u_L3_3s", 28800},
                          Case{"u2unbalance3s", 28800}, Case{"du1m", 1440}}) {
        EXPECT_EQ(RowsOn(c.table, start - wxDateSpan::Day()), 0) << c.table;
        EXPECT_EQ(RowsOn(c.table, start), c.per_day) << c.table;
        EXPECT_EQ(RowsOn(c.table, second), c.per_day) << c.table;
        EXPECT_EQ(RowsOn(c.table, second + wxDateSpan::Day()), 0) << c.table;
    }

    testsupport::LogCapture log;
    EXPECT_EQ(Generate(2), "ok!\n");
    // Every statistic of both days found its whole day of values.
    int incomplete = 0;
    for (const auto& e : log.entries())
        incomplete += e.second.Contains("Input is incomplete");
    EXPECT_EQ(incomplete, 0);
    EXPECT_NE(bytes_of(m_pages + "day_1.htm").find(start.Format("%d.%m.%Y").ToStdString()),
              std::string::npos);
    EXPECT_NE(bytes_of(m_pages + "day_2.htm").find(second.Format("%d.%m.%Y").ToStdString()),
              std::string::npos);
}

} // namespace

namespace {

// qmt-sim's survey switch: the format sets off the survey, whose journal the instrument
// then hands out over UDP.
TEST_F(SurveyEndToEnd, AFormatSetsOffTheSurveyOfTheSwitch)
{
    Start("2.2.0");
    sim::SurveyWatch watch;
    watch.add(m_inst->inst, std::make_shared<sim::JournalMemory>(), m_inst->ip, "127.0.0.1",
              2 * 86400);
    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_NO_FATAL_FAILURE(PrepareNewStyle(dialog, watch));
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
    watch.add(m_inst->inst, std::make_shared<sim::JournalMemory>(), m_inst->ip, workstation,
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

namespace {

// Export over Modbus as the setup dialog's tool does it, answering every question with Yes.
struct ExportUi : ToolUi {
    std::vector<wxString> errors, done;
    void Begin(const wxString&, uint64_t) override {}
    bool Progress(uint64_t) override { return true; }
    void End() override {}
    bool Ask(const wxString&, const wxString&) override { return true; }
    void Error(const wxString& text) override { errors.push_back(text); }
    void Done(const wxString& text, const wxString& caption) override
    {
        done.push_back(caption + ": " + text);
    }
};

// One journal memory: after the survey of qmt-sim's switch, an export over Modbus finds the
// survey's records, not the memory the instrument started with.
TEST_F(SurveyEndToEnd, TheSurveyOfTheSwitchReachesTheModbusExport)
{
    Start("2.2.0");
    sim::JournalFill fill;
    fill.filled = 0.7;
    auto journal = std::make_shared<sim::JournalMemory>(
        sim::build_journal_memory(m_inst->inst, m_inst->inst.key(), fill));
    m_inst->inst.attach(std::make_shared<sim::JournalWindow>(journal, sim::make_eeprom(4096)));
    const wxDateTime start = wxDateTime::Today() + wxDateSpan::Day();
    sim::SurveyWatch watch;
    // To two minutes into the day after the survey day, so that the seeded dip, swell and
    // interruption all fall before the plan's end.
    watch.add(m_inst->inst, journal, m_inst->ip, "127.0.0.1",
              (start + wxDateSpan::Day() - wxDateTime::Now()).GetSeconds().ToLong() + 120);
    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_NO_FATAL_FAILURE(PrepareNewStyle(dialog, watch));
    watch.stop();

    struct Case {
        int log;
        size_t lines; // data lines after the title line; 0: not counted
        size_t dated; // lines dated the survey day; 0: not counted
    };
    // The 10-minute log of deviations, a whole day of it, and the event log: the dip, the
    // swell and the interruption.
    for (const Case& c : {Case{2, 0, 144}, Case{7, 3, 0}}) {
        SCOPED_TRACE(c.log);
        JournalExportRequest request;
        request.journal = c.log;
        request.path = m_dir.path() + wxString::Format("log%d.csv", c.log);
        ExportUi ui;
        EXPECT_EQ(export_journal(dialog.GetDevice(), request, ui), ToolOutcome::Succeeded)
            << (ui.errors.empty() ? wxString() : ui.errors.front());
        const std::string text = bytes_of(request.path);
        size_t lines = 0;
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
            ++lines;
        if (c.lines) {
            EXPECT_EQ(lines, c.lines + 1);
        }
        if (c.dated) {
            EXPECT_EQ(lines_dated(request.path, start), c.dated);
        }
    }
}

} // namespace
