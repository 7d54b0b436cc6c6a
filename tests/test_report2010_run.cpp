// The GOST R 54149-2010 report run end to end: progress lines, both pages byte for byte
// from small templates, every way the run can end, and the report thread with its
// end signal.
#include "reports/makereport2010.h"
#include "database/appstate.h"
#include "reports/report2010_pages.h"
#include "reports/reportsettings.h"
#include "reports/template.h"

#include "tests/journal_db.h"
#include "tests/test_support.h"
#include "tests/thread_slot.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/filename.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <wx/filefn.h>
#include <vector>

namespace {

using journaldb::JournalDb;
using journaldb::TempDir;
using journaldb::markers;
using journaldb::split_page;
using V = std::vector<std::string>;

std::string u8(const wxString& s) { return std::string(s.utf8_str()); }
std::string cp(const char* utf8) { return to_cp1251(wxString::FromUTF8(utf8)); }

// Built when used: the test main sets the time zone after static initialisation.
wxDateTime day0() { return wxDateTime(1, wxDateTime::Dec, 2014, 0, 0, 0); }
wxDateTime at(int minutes) { return day0() + wxTimeSpan::Minutes(minutes); }

const V kSectionLines = {
    "Обработано: положительное отклонение напряжения",
    "Обработано: отрицательное отклонение напряжения",
    "Обработано: коэффициент искажения синусоидальности напряжения",
    "Обработано: коэффициент n-й гармонической составляющей напряжения",
    "Обработано: коэффициент n-й интергармонической составляющей напряжения",
    "Обработано: коэффициент несимметрии по обратной последовательности",
    "Обработано: коэффициент несимметрии по нулевой последовательности",
    "Обработано: отклонение частоты",
    "Обработано: перенапряжения",
    "Обработано: провалы напряжения",
    "Обработано: прерывания напряжения",
    "Обработано: кратковременная доза фликера",
    "Обработано: долговременная доза фликера",
};

V with(V head, const V& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class ReportRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_prog.path().empty());
        ASSERT_FALSE(m_data.path().empty());
        m_saved = g_Report2010Data;
        Report2010Settings& r = g_Report2010Data;
        auto fill = [](wxString* f, int n, const char* stem) {
            for (int i = 0; i < n; ++i)
                f[i] = wxString::Format("%s%d", stem, i + 1);
        };
        fill(r.Header, 4, "H");
        fill(r.LeftHeader, 5, "L");
        fill(r.RightHeader, 4, "R");
        fill(r.Approve, 3, "Ap");
        fill(r.Main, 4, "M");
        fill(r.Footer, 2, "F");
        fill(r.Page1_1, 2, "C");
        fill(r.Page1_2, 1, "P");
        fill(r.Page1_3, 3, "S");
        fill(r.Page1_5, 1, "Me");
        fill(r.Page1_6, 4, "I");
        r.Page1_6[2] = wxString::FromUTF8("2012г.");
        fill(r.Page1_7, 4, "W");
        fill(r.att_Header, 4, "At");
        r.Serial = "10501";
        r.dt_begin = day0();
        r.n_Dayes = "1";
        r.Unom = 0;
        r.DB = m_data.path() + "qmt880_10501_events.db";
        r.DUML1 = -20;
        r.DUML2 = r.DUML3 = 0;
        r.DUPL1 = r.DUPL3 = 0;
        r.DUPL2 = 20;
        r.F95M = r.F95P = r.F100M = r.F100P = 0;
        r.K2U95 = r.K0U95 = r.K2U100 = r.K0U100 = 0;
        r.FST = r.FLT = 0;
        annex_template = markers(54);
        title_template = markers(56);
    }
    void TearDown() override { g_Report2010Data = m_saved; }

    // One survey hour of data: record 0 carries every quantity, records 0..11 flicker.
    void fill_db(const wxString& skip = "")
    {
        JournalDb j(g_Report2010Data.DB, true, skip);
        j.begin();
        const long long id = j.base(at(0));
        j.markers(id, 0, 0, 0);
        auto has = [&](const char* t) { return !("," + skip + ",").Contains(wxString(",") + t + ","); };
        if (has("over10m"))
            j.phase("over10m", id, 3.0, 11.0, 2.0);
        j.phase("under10m", id, 9.0, 1.0, 0.5);
        j.phase("uthd10m", id, 1, 2, 3);
        j.harmonics("harm_u_L1_10m", id, [](int n) { return n / 1000.0; });
        j.harmonics("harm_u_L2_10m", id, [](int) { return 0.1; });
        j.harmonics("harm_u_L3_10m", id, [](int n) { return n == 2 ? 3.0 : 0.1; });
        for (int k = 1; k <= 3; ++k)
            j.harmonics(wxString::Format("iharm_u_L%d_10m", k), id, [k](int n) { return k + n / 100.0; });
        j.value("u2unbalance10m", id, 1.0);
        j.value("u0unbalance10m", id, 0.5);
        if (has("t_air")) {
            j.value("t_air", id, 21);
            j.value("t_air", j.base(at(30)), 25);
        }
        j.value("u_power", id, 229.9);
        j.value("u_power", j.base(at(40)), 231.2);
        int s = 0;
        for (double f : {0.07, -0.05, 0.02}) {
            const long long fid = j.base(at(0) + wxTimeSpan::Seconds(s += 10));
            j.value("ac10sdfreq", fid, f);
            j.value("marker10s", fid, 0);
        }
        for (int i = 0; i < 12; ++i) {
            const long long fid = i == 0 ? id : j.base(at(10 * i));
            if (i > 0)
                j.markers(fid, 0, 0, 0);
            if (has("flicker10m"))
                j.phase("flicker10m", fid, 0.4, 0.4, 0.4);
        }
        j.event("swell", j.base(at(1)), 0, 100, 1.15);
        j.event("dip", j.base(at(2)), 0, 2000, 50);
        j.event("interruption", j.base(at(3)), 0, 700, 0);
        j.commit();
    }

    void write_templates()
    {
        if (!annex_template.empty()) {
            ASSERT_TRUE(write_page(m_prog.path() + kAnnexTemplate, annex_template));
        }
        if (!title_template.empty()) {
            ASSERT_TRUE(write_page(m_prog.path() + kTitleTemplate, title_template));
        }
    }

    // The progress lines; the log pane's lines go to `log` when given.
    V run(V* log = nullptr)
    {
        write_templates();
        V lines;
        Report2010Sections sections;
        run_report2010(
            sections, m_prog.path(), [&](const wxString& l) { lines.push_back(u8(l)); }, {},
            [&](const wxString& l) {
                if (log)
                    log->push_back(u8(l));
            });
        EXPECT_EQ(sections.m_db, nullptr);
        return lines;
    }

    bool page(const wxString& name, std::string& bytes) const
    {
        return ReadTemplateBytes(std::string((m_data.path() + name).fn_str()), bytes);
    }
    // The slot texts of a page made from a template of markers; none when it is missing.
    std::vector<std::string> page_slots(const wxString& name) const
    {
        std::string bytes;
        return page(name, bytes) ? split_page(bytes) : std::vector<std::string>();
    }

    TempDir m_prog{"report2010-prog"}, m_data{"report2010-data"};
    std::string annex_template, title_template;
    Report2010Settings m_saved;
};

const V kAllLines = with(with({"Началось построение отчета"}, kSectionLines), {"Готово"});

TEST_F(ReportRunTest, CompleteRunWritesBothPagesByteForByte)
{
    fill_db();
    EXPECT_EQ(run(), kAllLines);

    const std::string annex =
        cp("QMT Приборы;At1;At2;At3;At4;01-12-2014;00:00:00;02-12-2014;00:00:00;"
           // negative deviation takes DUML (-20: norm 8), positive DUPL (L2: 20, norm 12)
           "<b>9.00</b>;8.00;100.00;3.00;10.00;0.00;"
           "1.00;10.00;0.00;11.00;12.00;0.00;"
           "0.50;10.00;0.00;2.00;10.00;0.00;0.10;"
           "0.xx;-0.20;0.00;0.02;0.20;0.00;-0.05;-0.40;0.00;0.07;0.40;0.00;"
           "0.xx;2.00;0.00;1.00;4.00;0.00;0.10;"
           "0.xx;2.00;0.00;0.50;4.00;0.00;0.10;");
    std::string got;
    ASSERT_TRUE(page(kAnnexPage, got));
    EXPECT_EQ(got, annex);

    const std::string title =
        cp("QMT Приборы;H1;H2;H3;H4;L1;R1;L2;R2;L3;R3;L4;R4;L5;Ap1;Ap2;Ap3;M1;M2;M3;M4;F1;F2;"
           "C1;C2;P1;S1;S2;S3;01-12-2014;02-12-2014;Me1;I1;I2;10501, 2012г.;I4;21;25;"
           "W1;W2;W3;W4;49.95;50.07;229;231;At3;"
           "соответствует;не соответствует;соответствует;не соответствует;соответствует;"
           "соответствует;соответствует;соответствует;соответствует;");
    ASSERT_TRUE(page(kTitlePage, got));
    EXPECT_EQ(got, title);
}

// The report only reads the journal database: the file stays byte for byte as it was,
// whether or not the converter gave it the Base_id index, and a file it may not write
// gives the same pages.
TEST_F(ReportRunTest, TheJournalIsOnlyRead)
{
    fill_db();
    const std::string db(g_Report2010Data.DB.fn_str());
    auto bytes = [&] {
        std::string b;
        EXPECT_TRUE(ReadTemplateBytes(db, b));
        return b;
    };
    ASSERT_EQ(run(), kAllLines);
    std::string annex, title, got;
    ASSERT_TRUE(page(kAnnexPage, annex));
    ASSERT_TRUE(page(kTitlePage, title));

    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a file without the Base_id index" : "indexed by its writer");
        if (older) {
            ASSERT_TRUE(testsupport::drop_base_id_indexes(g_Report2010Data.DB));
        }
        const std::string before = bytes();
        EXPECT_EQ(run(), kAllLines);
        EXPECT_TRUE(bytes() == before);
        ASSERT_TRUE(page(kAnnexPage, got));
        EXPECT_EQ(got, annex);
        ASSERT_TRUE(page(kTitlePage, got));
        EXPECT_EQ(got, title);
    }

    // A file without write permission, for a user who cannot override it.
    const std::string before = bytes();
    wxRemoveFile(m_data.path() + kAnnexPage);
    wxRemoveFile(m_data.path() + kTitlePage);
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    ASSERT_EQ(chmod(std::string(m_data.path().fn_str()).c_str(), 0777), 0);
    ASSERT_EQ(chmod(std::string(m_prog.path().fn_str()).c_str(), 0755), 0);
    EXPECT_TRUE(testsupport::as_unprivileged_child([&] {
        bool done = false;
        Report2010Sections sections;
        run_report2010(sections, m_prog.path(), [&](const wxString& l) {
            done = l == wxString::FromUTF8("Готово");
        });
        return done;
    }));
    EXPECT_TRUE(bytes() == before);
    ASSERT_TRUE(page(kAnnexPage, got));
    EXPECT_EQ(got, annex);
    ASSERT_TRUE(page(kTitlePage, got));
    EXPECT_EQ(got, title);
}

TEST_F(ReportRunTest, EverySlotOfTheAnnexLandsWhereItsTableExpectsIt)
{
    fill_db();
    annex_template = markers(1000);
    title_template = markers(60);
    EXPECT_EQ(run(), kAllLines);
    const std::vector<std::string> s = page_slots(kAnnexPage);
    ASSERT_EQ(s.size(), 1000u);
    struct Case {
        int slot;
        const char* text;
    };
    const Case cases[] = {
        // harmonic order 2 of phase 1 (one value: no 95 % value), order 40 of phase 2,
        // order 2 of phase 3 above its limit
        {73, "0.xx"}, {74, "0.00"}, {77, "2.00"}, {78, "3.00"},
        {537, "0.xx"}, {538, "0.10"}, {541, "0.20"}, {542, "0.30"},
        {545, "0.xx"}, {546, "3.00"}, {547, "<b>100.00</b>"}, {548, "0.00"},
        {54, "0.xx"}, {57, "1.00"}, {69, "3.00"}, {72, "0.15"},
        {307, "0.025"}, {308, "0.025"}, {543, "0.025"}, {779, "0.075"}, {780, "0.075"},
        // interharmonics: 774 + 3n + k
        {781, "1.02"}, {782, "2.02"}, {783, "3.02"}, {896, "2.40"}, {897, "3.40"},
        {898, "0.40"}, {900, "0.40"}, {901, "1.00"}, {902, "0.010"}, {903, "0.010"},
        {904, "0.40"}, {906, "0.40"}, {907, "0.65"}, {908, "0.010"},
        {910, "0"}, {911, "1"}, {933, "0"}, {934, "0.10"},
        {935, "0"}, {950, "1"}, {964, "0"}, {965, "0.10"},
        {966, "0"}, {967, "1"}, {972, "0"}, {973, "0.70"}, {974, "0.10"},
        {975, "A975"}, {999, "A999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s[c.slot], c.text) << "slot " << c.slot;

    const std::vector<std::string> t = page_slots(kTitlePage);
    ASSERT_EQ(t.size(), 60u);
    EXPECT_EQ(t[56], "A56") << "nothing of the annex reaches the title page";
    EXPECT_EQ(t[59], "A59");
}

// Each of the record's sixteen norm shifts moves the norm of its own cell only.
TEST_F(ReportRunTest, EveryNormShiftReachesItsOwnCell)
{
    fill_db();
    Report2010Settings& r = g_Report2010Data;
    r.DUML1 = -20, r.DUML2 = -10, r.DUML3 = 0;
    r.DUPL1 = 20, r.DUPL2 = 10, r.DUPL3 = 5;
    r.F95M = 10, r.F95P = -10, r.F100M = 20, r.F100P = -20;
    r.K2U95 = 10, r.K2U100 = -10, r.K0U95 = 20, r.K0U100 = -20;
    r.FST = 10, r.FLT = -20;
    annex_template = markers(1000);
    EXPECT_EQ(run(), kAllLines);
    const std::vector<std::string> s = page_slots(kAnnexPage);
    ASSERT_EQ(s.size(), 1000u);
    struct Case {
        int slot;
        const char* norm;
    };
    const Case cases[] = {
        {10, "8.00"},  {16, "9.00"},  {22, "10.00"}, // negative deviation: DUML1..3
        {13, "12.00"}, {19, "11.00"}, {25, "10.50"}, // positive deviation: DUPL1..3
        {29, "-0.22"}, {32, "0.18"},  {35, "-0.48"}, {38, "0.32"}, // F95M, F95P, F100M, F100P
        {41, "2.20"},  {44, "3.60"},  {48, "2.40"},  {51, "3.20"}, // K2U95, K2U100, K0U95, K0U100
        {901, "1.10"}, {907, "0.52"},                                 // FST, FLT
    };
    for (const Case& c : cases)
        EXPECT_EQ(s[c.slot], c.norm) << "slot " << c.slot;
}

TEST_F(ReportRunTest, WindowFromTheDayCount)
{
    fill_db();
    struct Case {
        const char* days;
        const char* end_date;
        const char* t_air; // smallest and largest
    };
    const Case cases[] = {
        {"7", "08-12-2014", "21;25"},
        {" 2 days", "03-12-2014", "21;25"},
        {"", "01-12-2014", "0;0"},      // empty window: no rows, still both pages
        {"abc", "01-12-2014", "0;0"},
        {"30", "08-12-2014", "21;25"},  // a survey lasts at most 7 days
        {"-3", "01-12-2014", "0;0"},     // nor fewer than none
        {"-9999999999", "01-12-2014", "0;0"},
    };
    for (const Case& c : cases) {
        g_Report2010Data.n_Dayes = c.days;
        EXPECT_EQ(run(), kAllLines) << c.days;
        std::string bytes;
        ASSERT_TRUE(page(kTitlePage, bytes));
        const std::vector<std::string> t = split_page(bytes);
        EXPECT_EQ(t[30], c.end_date) << c.days;
        EXPECT_EQ(t[36] + ";" + t[37], c.t_air) << c.days;
    }
}

TEST_F(ReportRunTest, EndsWithTheReasonAndOnlyThePagesWrittenBeforeIt)
{
    const std::string open_error = "Не могу открыть входной файл!!!";
    const std::string write_error = "Не могу записать выходной файл!!!";
    // What the log pane gets beside the console's line: the file and the system's reason.
    const std::string no_file = std::strerror(ENOENT), is_folder = std::strerror(EISDIR);
    const std::string annex_in = u8(m_prog.path() + kAnnexTemplate);
    const std::string title_in = u8(m_prog.path() + kTitleTemplate);
    struct Case {
        const char* name;
        const char* skip_table;
        bool annex_template, title_template;
        const wxString* blocked; // a folder where this page should be written
        V tail;               // lines after the first (and before SQLite's words)
        std::string last;     // the page's folder stands for "%s"
        bool att, page0;
        std::string log;      // the log pane's line; the page's folder stands for "%s"
    };
    const Case cases[] = {
        {"no over10m", "over10m", true, true, nullptr, {},
         "Отчет не построен. Не удалось прочитать базу данных %sj.db: в файле нет таблицы over10m",
         false, false, ""},
        {"no flicker10m", "flicker10m", true, true, nullptr, V(kSectionLines.begin(), kSectionLines.end() - 2),
         "Отчет не построен. Не удалось прочитать базу данных %sj.db: в файле нет таблицы flicker10m",
         false, false, ""},
        // The title page's queries come after the annex page is written: that page stays.
        {"no t_air", "t_air", true, true, nullptr, kSectionLines,
         "Отчет построен не полностью: att.htm записан, Page0.htm не записан. "
         "Не удалось прочитать базу данных %sj.db: в файле нет таблицы t_air",
         true, false, ""},
        {"no annex template", "", false, true, nullptr, kSectionLines, open_error, false, false,
         "Не могу открыть входной файл " + annex_in + ": " + no_file},
        {"no title template", "", true, false, nullptr, kSectionLines, open_error, true, false,
         "Не могу открыть входной файл " + title_in + ": " + no_file},
        {"annex cannot be written", "", true, true, &kAnnexPage, kSectionLines, write_error, false, false,
         "Не могу записать выходной файл %satt.htm: " + is_folder},
        {"title cannot be written", "", true, true, &kTitlePage, kSectionLines, write_error, true, false,
         "Не могу записать выходной файл %sPage0.htm: " + is_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data("report2010-case");
        g_Report2010Data.DB = data.path() + "j.db";
        fill_db(c.skip_table);
        for (const wxString& t : {kAnnexTemplate, kTitleTemplate})
            if (wxFileName::FileExists(m_prog.path() + t))
                wxRemoveFile(m_prog.path() + t);
        annex_template = c.annex_template ? markers(3) : "";
        title_template = c.title_template ? markers(3) : "";
        if (c.blocked) {
            ASSERT_TRUE(wxMkdir(data.path() + *c.blocked));
        }
        V log;
        const V lines = run(&log);
        const auto in_data = [&](std::string text) {
            if (text.find("%s") != std::string::npos)
                text.replace(text.find("%s"), 2, u8(data.path()));
            return text;
        };
        const std::string want_log = in_data(c.log);
        EXPECT_EQ(log, want_log.empty() ? V{} : V{want_log});
        const size_t sqlite = c.skip_table[0] ? 1 : 0;   // SQLite's own words before the last
        ASSERT_EQ(lines.size(), c.tail.size() + 2 + sqlite);
        EXPECT_EQ(lines[0], "Началось построение отчета");
        EXPECT_EQ(V(lines.begin() + 1, lines.end() - 1 - sqlite), c.tail);
        if (sqlite) {
            EXPECT_EQ(lines[lines.size() - 2].rfind("InitDB1:", 0), 0u) << lines[lines.size() - 2];
        }
        EXPECT_EQ(lines.back(), in_data(c.last));
        EXPECT_EQ(wxFileName::FileExists(data.path() + kAnnexPage), c.att);
        EXPECT_EQ(wxFileName::FileExists(data.path() + kTitlePage), c.page0);
    }
}

// The report only reads: a database that is not there is named, and nothing is made in
// its place.
TEST_F(ReportRunTest, MissingDatabaseIsNamedAndNotCreated)
{
    for (const wxString& db : {m_data.path() + "qmt880_10501_events.db",
                               m_data.path() + "nowhere/qmt880_10501_events.db"}) {
        SCOPED_TRACE(u8(db));
        g_Report2010Data.DB = db;
        EXPECT_EQ(run(), (V{"Началось построение отчета", "Файл базы данных не найден: " + u8(db)}));
        EXPECT_FALSE(wxFileName::Exists(db));
        EXPECT_FALSE(wxFileName::FileExists(m_data.path() + kAnnexPage));
        EXPECT_FALSE(wxFileName::FileExists(m_data.path() + kTitlePage));
    }
}

// A file that is no journal database: after SQLite's words, the console names the file,
// says what is wrong with it and that the report was not built; no page is written.
TEST_F(ReportRunTest, FileThatIsNoDatabaseIsNamedAndTheReportNotBuilt)
{
    const struct Case {
        const char* name;
        std::string bytes;
        const char* code;   // the line SQLite's words start
        const char* reason;
    } cases[] = {
        {"text", "not a database at all, just text: " + std::string(512, 'x'), "InitDB26:",
         "файл не является базой данных или поврежден"},
        {"empty", "", "InitDB1:", "файл пуст"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data("report2010-nodb");
        const wxString db = data.path() + "qmt880_10501_events.db";
        ASSERT_EQ(wxFFile(db, "wb").Write(c.bytes.data(), c.bytes.size()), c.bytes.size());
        g_Report2010Data.DB = db;
        const V lines = run();
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Началось построение отчета");
        EXPECT_EQ(lines[1].rfind(c.code, 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "Отчет не построен. Не удалось прочитать базу данных " + u8(db) + ": " +
                                c.reason);
        EXPECT_FALSE(wxFileName::FileExists(data.path() + kAnnexPage));
        EXPECT_FALSE(wxFileName::FileExists(data.path() + kTitlePage));
    }
}

// A record without a survey start (a settings file can leave it unset) has no window.
TEST_F(ReportRunTest, WithoutASurveyStartTheRunEndsBeforeTheDatabase)
{
    fill_db();
    g_Report2010Data.dt_begin = wxInvalidDateTime;
    EXPECT_EQ(run(), (V{"Началось построение отчета", "Не задано начало измерений"}));
    EXPECT_FALSE(wxFileName::FileExists(m_data.path() + kAnnexPage));
    EXPECT_FALSE(wxFileName::FileExists(m_data.path() + kTitlePage));
}

// The thread: progress lines reach the console only as queued events, the end line the
// frame; the starter's wait ends only after the thread has signalled, also when the
// console is closed at once.
// A run asked to stop ends after the section in progress: the lines up to there, no page
// (not even the annex of a run that stopped after its last section), and it says so.
TEST_F(ReportRunTest, StopRequestEndsTheRunBetweenSectionsWithoutAPage)
{
    fill_db();
    write_templates();
    const size_t sections = kSectionLines.size();
    for (size_t stop_after : {size_t(1), size_t(5), sections}) {
        SCOPED_TRACE(stop_after);
        wxRemoveFile(m_data.path() + kAnnexPage);
        wxRemoveFile(m_data.path() + kTitlePage);
        V lines;
        size_t asked = 0;
        Report2010Sections r;
        const Report2010End end = run_report2010(
            r, m_prog.path(), [&](const wxString& l) { lines.push_back(u8(l)); },
            [&] { return ++asked == stop_after; });
        EXPECT_EQ(end, Report2010End::Stopped);
        EXPECT_EQ(asked, stop_after);
        EXPECT_EQ(lines, V(kAllLines.begin(), kAllLines.begin() + 1 + stop_after));
        EXPECT_EQ(r.m_db, nullptr);
        std::string bytes;
        EXPECT_FALSE(page(kAnnexPage, bytes));
        EXPECT_FALSE(page(kTitlePage, bytes));
    }
    // Asked after every section and never told to stop: the whole report.
    V lines;
    size_t asked = 0;
    Report2010Sections r;
    EXPECT_EQ(run_report2010(r, m_prog.path(), [&](const wxString& l) { lines.push_back(u8(l)); },
                             [&] { return ++asked == 0; }),
              Report2010End::Written);
    EXPECT_EQ(asked, sections);
    EXPECT_EQ(lines, kAllLines);
}

// The thread: progress to the console, its end line to the frame, the starter's flag set
// and the condition signalled under the starter's mutex. A stop set before the run makes
// it end after the first section, with a line for the log pane instead of pages.
TEST_F(ReportRunTest, ThreadSignalsItsEndAndHonoursTheStopFlag)
{
    fill_db();
    write_templates();
    struct FrameGuard {
        wxEvtHandler* saved = g_frame;
        ~FrameGuard() { g_frame = saved; }
    } frame_guard;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "to the end");
        wxRemoveFile(m_data.path() + kAnnexPage);
        wxRemoveFile(m_data.path() + kTitlePage);
        wxMutex mutex;
        mutex.Lock();
        wxCondition condition(mutex);
        bool finished = false;
        wxEvtHandler console, frame;
        V lines, frame_lines;
        console.Bind(wxEVT_LOG_LINE, [&](wxCommandEvent& e) { lines.push_back(u8(e.GetString())); });
        frame.Bind(wxEVT_LOG_LINE, [&](wxCommandEvent& e) { frame_lines.push_back(u8(e.GetString())); });
        g_frame = &frame;

        std::atomic<long> task{0};
        auto* thread = new testsupport::Numbered<MakeReport2010Thread>(
            task, &mutex, &condition, &console, m_prog.path(), &finished);
        ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
        {
            wxCriticalSectionLocker lock(thread->m_stopLock);
            thread->m_stop = stop ? 1 : 0;  // before the run: seen at the first section's end
        }
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        const unsigned long id = static_cast<unsigned long>(thread->GetId());
        // A thread that never signals still uses what this test holds: nothing can be
        // given back, so the run stops here, loudly, instead of waiting for ever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            condition.WaitTimeout(200);
        if (!finished) {
            ADD_FAILURE() << "the report thread did not signal its end within 120 s";
            std::fflush(stdout);
            std::abort();
        }
        mutex.Unlock();
        // Its last toolkit steps after the signal too, before the toolkit may end.
        EXPECT_TRUE(testsupport::task_gone(task, 30000)) << "the report thread did not go";

        EXPECT_TRUE(lines.empty()) << "nothing is delivered without the event loop";
        ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        const V finished_line{"MakeReport2010Thread " + std::to_string(long(id)) + " finished"};
        std::string bytes;
        if (stop) {
            EXPECT_EQ(lines, V(kAllLines.begin(), kAllLines.begin() + 2));
            EXPECT_EQ(frame_lines, with({"Построение отчета по ГОСТ Р 54149-2010 прервано: окно "
                                         "процесса закрыто"},
                                        finished_line));
            EXPECT_FALSE(page(kAnnexPage, bytes));
            EXPECT_FALSE(page(kTitlePage, bytes));
        } else {
            EXPECT_EQ(lines, kAllLines);
            EXPECT_EQ(frame_lines, finished_line);
            EXPECT_TRUE(page(kAnnexPage, bytes));
            EXPECT_TRUE(page(kTitlePage, bytes));
        }
    }
}

} // namespace

namespace {

// The templates that ship beside the program hold exactly the markers of the slot maps.
TEST(Report2010Templates, ShippedTemplatesHoldEveryMarkerOfTheirMaps)
{
    struct Case {
        const wxString& file;
        size_t markers;
    };
    const Case cases[] = {{kAnnexTemplate, 975}, {kTitleTemplate, 56}};
    for (const Case& c : cases) {
        std::string bytes;
        ASSERT_TRUE(ReadTemplateBytes(std::string((wxString(QMT_REPORT2010_TEMPLATES) + "/" + c.file).fn_str()), bytes))
            << c.file;
        EXPECT_EQ(SplitTemplate(bytes, "##").size() - 1, c.markers) << c.file;
        EXPECT_EQ(bytes.find("###"), std::string::npos) << c.file;
        EXPECT_NE(bytes.find(cp("charset=windows-1251")), std::string::npos) << c.file;
    }
}

} // namespace
