// The whole report run: settings file, database and templates in, pages and "ok!" out;
// the program's command line; its answers to bad input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <algorithm>
#include <map>
#include <wx/dir.h>
#include <wx/filename.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/acq_fixture.h"
#include "tests/db_test_support.h"
#include "generator/report.h"
#include "generator/settings.h"
#include "tests/generator_fixture.h"
#include "reports/harmlimits.h"
#include "tests/test_support.h"

using testsupport::AcqDbBuilder;
using testsupport::read_file;
using testsupport::ScratchDir;
using testsupport::sql_time;
using testsupport::write_file;

namespace {

using Keys = std::map<std::string, std::string>;

// Turns wide text into the Windows-1251 bytes that the report pages hold, so expected page text
// can be compared byte for byte.
std::string cp1251(const wchar_t* text)
{
    std::string out;
    ToWindows1251(wxString(text), out);
    return out;
}

// Formats with two decimals and swaps the point for a comma, the way the pages print numbers; for
// example 0.004 * 40 gives "0,16" and 0.008 gives "0,01".
std::string two(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    std::string s(buf);
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s;
}

// The settings file as the workstation writes it: ReportData with the given keys (over
// a one-day survey from 1 December 2014 00:00), then UserDirectory.
std::string settings_xml(const Keys& overrides, const std::string& dir,
                         const std::string& extra = "")
{
    // Defaults: a one-day survey from 1 December 2014 00:00, voltage class 0 and "1-7" for
    // Page1_8_0; any key in overrides replaces its default or adds a new one.
    Keys keys = {{"dt_begin", "01.12.2014 00:00:00"}, {"n_Dayes", "1"}, {"Unom", "0"},
                 {"Page1_8_0", "1-7"}};
    // Every one of the seven maximum-load windows, indexes 0 to 6, runs from 07:00 to 23:00 unless
    // a test overrides it.
    for (int i = 0; i < 7; ++i) {
        keys["dt_max_load_begin_" + std::to_string(i)] = "07:00";
        keys["dt_max_load_end_" + std::to_string(i)] = "23:00";
    }
    // att_Header_0 to att_Header_3 become att0 to att3; the day page test expects them in slots 1
    // to 4.
    for (int i = 0; i < 4; ++i)
        keys["att_Header_" + std::to_string(i)] = "att" + std::to_string(i);
    for (const auto& kv : overrides)
        keys[kv.first] = kv.second;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-report-settings>\n"
                      "  <ReportData>\n";
    // Keys come out of the std::map in alphabetical order, not insertion order. Values go in as
    // they are, so a value must hold no quote or ampersand if the XML is to stay well-formed.
    for (const auto& kv : keys)
        xml += "    <" + kv.first + " Value=\"" + kv.second + "\"/>\n";
    // Extra elements go after ReportData and before UserDirectory.
    xml += "  </ReportData>\n" + extra;
    // An empty dir leaves out the UserDirectory element altogether.
    if (!dir.empty())
        xml += "  <UserDirectory Dir=\"" + dir + "\"/>\n";
    return xml + "</qmt-report-settings>\n";
}

// One survey day: minute values of 1 % in du1m and u1unbalance1m, ten 3-second rows of
// THD 1 %, K0U 0.5 %, K2U 3 % (above its limit all day), harmonic order n at 0.004 n %
// (below every limit), and ten frequency deviations of 0.01 Hz.
void one_day(const std::string& path, int days = 1)
{
    AcqDbBuilder b(path, true);
    // Each day's rows are offset by sql_time(day, ...), so day d covers the d-th 24 hours after
    // the first row.
    for (int day = 0; day < days; ++day) {
        // 1440 rows, one per minute at 60 * i seconds, fill the whole day.
        for (int i = 0; i < 1440; ++i) {
            const long long id = b.base(sql_time(day, 60LL * i));
            b.phases("du1m", id, 1, 1, 1);
            b.value("u1unbalance1m", id, 1);
        }
        // h[n - 1] holds order n, so order 40 is 0.16 and order 2 is 0.008, which prints as
        // "0,01".
        std::vector<double> h(50);
        for (int n = 1; n <= 50; ++n)
            h[n - 1] = 0.004 * n;
        for (int i = 0; i < 10; ++i) {
            // The ten 3-second rows sit at seconds 1, 4, ..., 28 of the day.
            const long long id = b.base(sql_time(day, 3LL * i + 1));
            b.phases("uthd3s", id, 1, 1, 1);
            b.value("u0unbalance3s", id, 0.5);
            b.value("u2unbalance3s", id, 3);
            b.value("ac20sdfreq", id, 0.01);
            // All three phases get the same harmonic vector, so the three harmonic tables on a day
            // page match.
            for (const char* t : {"harm_u_L1_3s", "harm_u_L2_3s", "harm_u_L3_3s"})
                b.harmonics(t, id, h);
        }
    }
}

// Fixture for one report run: a fresh scratch folder holding a program folder with copies of the
// shipped templates, an empty pages folder and the survey database path.
class ReportRun : public ::testing::Test {
public:
    void SetUp() override
    {
        // The generator keeps its settings in a global, so it is reset here and after every run to
        // keep one run's settings out of the next.
        g_GeneratorSettings = GeneratorSettings();
        // The return value is ignored. BadInput calls SetUp again while the program folder already
        // exists, and there mkdir fails without harm.
        mkdir(m_program.c_str(), 0755);
        mkdir(m_pages.c_str(), 0755);
        // Each SetUp copies the shipped templates again, which undoes any template a previous
        // BadInput case rewrote.
        for (const char* name : {"Title.htm", "tbl1.htm"})
            write_file(m_program + name, read_file(std::string(QMT_TEMPLATE_DIR "/") + name));
    }
    void TearDown() override { g_GeneratorSettings = GeneratorSettings(); }

    // Runs the report; returns what it wrote to its standard output.
    std::string run(const std::string& xml, bool* result = nullptr)
    {
        write_file(m_dir.file("inifile.xml"), xml);
        // A temporary file takes the place of the program's standard output. It is rewound and
        // read back after MakeReport returns.
        std::FILE* out = std::tmpfile();
        const bool r = MakeReport(m_dir.file("inifile.xml"), m_program, out);
        if (result)
            *result = r;
        std::rewind(out);
        std::string text;
        char buf[256];
        // Lines are joined as read, so the result is the whole output, for example "ok!\n".
        while (std::fgets(buf, sizeof buf, out))
            text += buf;
        std::fclose(out);
        // Reset after each run, so tests that call run several times start every call from default
        // settings.
        g_GeneratorSettings = GeneratorSettings();
        return text;
    }
    std::string page(const std::string& name) { return read_file(m_pages + name); }
    // Tells whether a page file exists in the pages folder, without opening it.
    bool exists(const std::string& name) { return access((m_pages + name).c_str(), F_OK) == 0; }

    ScratchDir m_dir;
    // These initialisers use m_dir, which works only because m_dir is declared above them and so
    // is built first.
    std::string m_program = m_dir.file("program/");
    std::string m_pages = m_dir.file("pages/");
    std::string m_db = m_dir.file("survey.db");
};

// A day template whose pieces make every marker visible: "|" between plain markers, the
// interval sample row around marker 10, a harmonic sample row per phase.
std::string day_template()
{
    // Marker s is followed by the text of piece s + 1. Marker 10 opens the interval sample row and
    // marker 11 closes it. After markers 147, 159 and 171 a harmonic sample row opens, holding the
    // six markers 148-153, 160-165 or 172-177.
    std::string t = "<p>";
    for (int s = 0; s <= 176; ++s) {
        t += "##";
        // Pieces are numbered from 1, so piece 10 is the text after the tenth marker, s == 9.
        const int piece = s + 1;
        if (piece == 10)
            t += "/<tr i>Friday:";
        else if (piece == 11)
            t += ";</tr>|";
        else if (piece == 147 || piece == 159 || piece == 171)
            t += "|<tr h>Friday=";
        else if ((piece > 147 && piece < 153) || (piece > 159 && piece < 165) ||
                 (piece > 171 && piece < 177))
            t += ",";
        else if (piece == 153 || piece == 165 || piece == 177)
            t += ".</tr>|";
        else
            t += "|";
    }
    return t;
}

TEST_F(ReportRun, DayPageByteForByte)
{
    // With the custom template every value lands between "|" signs, so the expected page is built
    // slot by slot below.
    one_day(m_db);
    write_file(m_program + "tbl1.htm", day_template());
    testsupport::LogCapture log;
    EXPECT_EQ(run(settings_xml({{"DB", m_db}}, m_pages)), "ok!\n");

    std::vector<std::string> slot(177);
    // Slot 0 holds the header text the report puts there when the settings give none. Slots 5 to 8
    // hold the window start and end, 01.12.2014 00:00 to 02.12.2014 00:00.
    slot[0] = cp1251(L"QMT Приборы");
    for (int i = 0; i < 4; ++i)
        slot[1 + i] = "att" + std::to_string(i);
    slot[5] = "01.12.2014", slot[6] = "00:00", slot[7] = "02.12.2014", slot[8] = "00:00";
    // Twelve groups of eight cells, slots 11 to 106. The values alternate 1,00 and 0,00, matching
    // the constant 1 % minute values of du1m and u1unbalance1m.
    const char* flat[] = {"1,00", "0,00", "1,00", "0,00", "1,00", "0,00", "1,00", "0,00"};
    for (int base = 11; base < 107; base += 8)
        for (int i = 0; i < 8; ++i)
            slot[base + i] = flat[i];
    // Three THD groups, one per phase. Each repeats the value 1,00 with limits 8,00 and 12,00 for
    // voltage class 0.
    const char* thd[] = {"1,00", "8,00", "0,00", "1,00", "12,00", "0,00"};
    for (int base = 107; base < 125; base += 6)
        for (int i = 0; i < 6; ++i)
            slot[base + i] = thd[i];
    // K0U and K2U side by side. The 100,00 cell falls in the K2U group, which one_day keeps above
    // its limit in every row.
    const char* unbalance[] = {"0,50", "0,00", "0,50", "0,00", "3,00", "100,00", "3,00", "0,00"};
    for (int i = 0; i < 8; ++i)
        slot[125 + i] = unbalance[i];
    // ten values: the lower window row is 0, so its cell keeps 0
    const char* freq[] = {"0,00", "0,00", "0,01", "0,00", "0,01", "0,00", "0,01", "0,00"};
    for (int i = 0; i < 8; ++i)
        slot[133 + i] = freq[i];
    // Six cells per harmonic order: the value twice, two zeros, then the class 0 limit and 1.5
    // times it. For order 2 the value is 0.008, printed "0,01".
    auto order = [](int n) {
        double limit = 0;
        HarmonicLimit(0, n, limit);
        const std::string v = two(0.004 * n);
        return std::vector<std::string>{v, v, "0,00", "0,00", two(limit), two(1.5 * limit)};
    };
    std::string expected = "<p>";
    for (int s = 0; s <= 176; ++s) {
        // Slots 141 to 176 form three harmonic tables of twelve markers each. table is the phase
        // and in_table the marker's place in it; table is -1 for the slots before them.
        const int table = s >= 141 ? (s - 141) / 12 : -1;
        const int in_table = s >= 141 ? (s - 141) % 12 : -1;
        // Marker 9 carries the single interval 07:00 - 23:00, followed by the "/" the template
        // puts there.
        if (s == 9) {
            expected += "07:00 - 23:00/";
        } else if (s == 10) {
            expected += "|";  // the sample row is gone; the day has one interval
        } else if (table >= 0 && in_table < 6) {
            expected += order(2)[in_table] + "|";
        } else if (table >= 0 && in_table == 6) {
            for (int m = 3; m <= 40; ++m) {
                const auto v = order(m);
                expected += "<tr h>" + std::to_string(m) + "=" + v[0] + "," + v[1] + "," + v[2] +
                            "," + v[3] + "," + v[4] + "," + v[5] + ".</tr>";
            }
        } else if (table >= 0 && in_table == 11) {
            expected += "|";
        } else if (table < 0) {
            expected += slot[s] + "|";
        }
    }
    EXPECT_EQ(page("day_1.htm"), expected);
    // Each window is logged once, as the day number and then its start and end.
    EXPECT_EQ(log.count("Day number 1 of 1."), 1);
    EXPECT_EQ(log.count("01.12.2014 00:00 - 02.12.2014 00:00"), 1);

    // The statistics run in a fixed order: the phase voltages of the three regimes, the
    // single values of the three regimes, THD, unbalance, frequency, harmonics; then the
    // survey extremes of the title page.
    std::vector<wxString> progress;
    // "Input is incomplete!" lines may appear any number of times, so they are dropped before the
    // order of the other lines is compared.
    for (const auto& entry : log.entries())
        if (entry.second != "Input is incomplete!\n")
            progress.push_back(entry.second);
    std::vector<wxString> want = {"Day number 1 of 1.", "01.12.2014 00:00 - 02.12.2014 00:00"};
    for (const char* regime : {"Max", "Min"})
        for (const char* phase : {"L1", "L2", "L3"})
            want.push_back(wxString(regime) + " power regim du1m " + phase);
    for (const char* phase : {"L1", "L2", "L3"})
        want.push_back(wxString("Whole day regim du1m ") + phase);
    for (const char* regime : {"Max power", "Min power", "Whole day"})
        want.push_back(wxString(regime) + " regim, single u1unbalance1m");
    for (const char* phase : {"L1", "L2", "L3"})
        want.push_back(wxString("Uthd uthd3s ") + phase);
    for (const char* line : {"Kx, single u0unbalance3s", "Kx, single u2unbalance3s",
                             "AC, single ac20sdfreq", "HarmL harm_u_L1_3s", "HarmL harm_u_L2_3s",
                             "HarmL harm_u_L3_3s", "Fr, min max ac20sdfreq", "U min max du1m"})
        want.push_back(line);
    EXPECT_EQ(progress, want);
}

TEST_F(ReportRun, TitlePageByteForByte)
{
    // Two survey days, so the title page's dates run from 01-12-2014 to 03-12-2014 and both day
    // pages are written.
    one_day(m_db, 2);
    std::string title = "<t>";
    // 54 markers, each followed by "|". Slots that no setting or statistic fills stay empty.
    for (int s = 0; s < 54; ++s)
        title += "##|";
    write_file(m_program + "Title.htm", title);
    Keys keys{{"DB", m_db}, {"n_Dayes", "2"}, {"Header1", "Организация"}, {"Page1_7_5", "68"},
              {"Page1_8_0", "1-2"}, {"LeftHeader5", "mail"}, {"RightHeader1", "acc"}};
    EXPECT_EQ(run(settings_xml(keys, m_pages)), "ok!\n");

    std::vector<std::string> slot(54);
    slot[0] = cp1251(L"QMT Приборы");
    slot[1] = cp1251(L"Организация");
    slot[13] = "mail";
    slot[6] = "acc";
    slot[29] = "01-12-2014";
    slot[30] = "03-12-2014";
    // The two survey extremes are expected to show the same value twice.
    slot[41] = "68";
    slot[42] = slot[43] = "50,01";
    slot[44] = slot[45] = "222,20";
    slot[46] = slot[47] = "1-2";
    // Slots 48 to 53 are verdicts. All are "соответствует" except slot 52, which is set below.
    for (int i = 48; i < 54; ++i)
        slot[i] = cp1251(L"соответствует");
    slot[52] = cp1251(L"не соответствует");  // K2U above its limit
    std::string expected = "<t>";
    for (const auto& s : slot)
        expected += s + "|";
    EXPECT_EQ(page("Page0.htm"), expected);
    EXPECT_TRUE(exists("day_1.htm") && exists("day_2.htm"));
}

TEST_F(ReportRun, ShippedTemplates)
{
    one_day(m_db);
    EXPECT_EQ(run(settings_xml({{"DB", m_db}}, m_pages)), "ok!\n");
    const std::string day = page("day_1.htm");
    // The shipped templates must leave no marker and no sample-row word behind.
    EXPECT_EQ(day.find("##"), std::string::npos);
    EXPECT_EQ(day.find("Friday"), std::string::npos);
    size_t rows = 0;
    for (size_t at = day.find("<tr class=\"h\">"); at != std::string::npos;
         at = day.find("<tr class=\"h\">", at + 1))
        ++rows;
    EXPECT_EQ(rows, 3u * 39u);  // orders 2..40 of each phase
    // Order 40 at 0.004 * 40 = 0.16 is the last harmonic row.
    EXPECT_NE(day.find("<td>40</td><td>0,16</td>"), std::string::npos);
    EXPECT_NE(day.find("<td>07:00 - 23:00</td>"), std::string::npos);
    EXPECT_EQ(day.find("<td class=\"name\"></td>"), std::string::npos);  // no interval row
    // The day page is expected to name its Windows-1251 character set, and the title page to keep
    // CRLF line ends.
    EXPECT_NE(day.find("windows-1251"), std::string::npos);
    const std::string title = page("Page0.htm");
    EXPECT_EQ(title.find("##"), std::string::npos);
    EXPECT_NE(title.find(cp1251(L"не соответствует")), std::string::npos);
    EXPECT_NE(title.find("\r\n"), std::string::npos);
}

TEST_F(ReportRun, SurveyDays)
{
    // Three days of data from 1 December; with a 12:00 start the third window ends on 4 December,
    // after the last data.
    one_day(m_db, 3);
    testsupport::LogCapture log;
    const Keys keys{{"DB", m_db}, {"n_Dayes", "3"}, {"dt_begin", "01.12.2014 12:00:00"},
                    {"dt_max_load_begin_1", "07:00"}, {"dt_max_load_end_1", "11:30"}};
    EXPECT_EQ(run(settings_xml(keys, m_pages)), "ok!\n");
    // Each window starts at 12:00 and lasts exactly 24 hours.
    for (const char* window : {"01.12.2014 12:00 - 02.12.2014 12:00",
                               "02.12.2014 12:00 - 03.12.2014 12:00",
                               "03.12.2014 12:00 - 04.12.2014 12:00"})
        EXPECT_EQ(log.count(window), 1) << window;
    // The interval lies on the date of the window start, before its time of day.
    EXPECT_NE(page("day_2.htm").find("07:00 - 11:30"), std::string::npos);
    // The title page dates run from the first window start to the last window end.
    EXPECT_NE(page("Page0.htm").find("01-12-2014"), std::string::npos);
    EXPECT_NE(page("Page0.htm").find("04-12-2014"), std::string::npos);
    // No fourth page is made, even though the data would allow one.
    EXPECT_FALSE(exists("day_4.htm"));
}

TEST_F(ReportRun, BadInput)
{
    // One bad-input case: how it sets up the files, whether the run reports success, which pages
    // must exist and one log line that proves which path the run took.
    struct Case {
        const char* name;
        std::function<std::string(ReportRun&)> prepare;  // returns the settings file text
        bool ok;                                          // "ok!" written
        std::vector<std::string> pages;                   // pages that must exist
        std::string message;                              // a log line that must appear
    };
    const Case cases[] = {
        {"settings file missing", [](ReportRun&) { return std::string(); }, false, {},
         "Ini file problem!\n"},
        {"settings not XML", [](ReportRun&) { return std::string("<qmt-report-settings>"); },
         false, {}, "Ini file problem!\n"},
        {"another root",
         [](ReportRun& t) {
             std::string xml = settings_xml({{"DB", t.m_db}}, t.m_pages);
             // The lengths 21 and 22 are those of the opening and closing root tags, so both are
             // replaced whole.
             return xml.replace(xml.find("<qmt-report-settings>"), 21, "<settings>")
                 .replace(xml.find("</qmt-report-settings>"), 22, "</settings>");
         },
         false, {}, "Ini file problem!\n"},
        {"no ReportData",
         [](ReportRun& t) {
             return "<qmt-report-settings><UserDirectory Dir=\"" + t.m_pages +
                    "\"/></qmt-report-settings>";
         },
         false, {}, "Wrong datetime in ini file!\n"},
        {"a text that does not convert is left out",
         [](ReportRun& t) {
             one_day(t.m_db);
             return settings_xml({{"DB", t.m_db}, {"Header1", "中"}}, t.m_pages);
         },
         true, {"day_1.htm", "Page0.htm"}, "Fr, min max ac20sdfreq"},
        {"database missing",
         [](ReportRun& t) { return settings_xml({{"DB", t.m_db}}, t.m_pages); }, false, {},
         "Файла базы данных " + m_db + " нет: он удален, переименован или не был создан"},
        {"not a database",
         [](ReportRun& t) {
             write_file(t.m_db, std::string(4096, 'x'));
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {}, "InitDB26:file is not a database[26]: file is not a database"},
        {"a folder given as its database",
         [](ReportRun& t) {
             EXPECT_EQ(mkdir(t.m_db.c_str(), 0755), 0);
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {}, m_db + " — это папка, а не файл базы данных"},
        {"database of another version",
         [](ReportRun& t) {
             { AcqDbBuilder b(t.m_db, false, 2); }
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {}, "Abort not correct DB version"},
        {"a table missing",
         [](ReportRun& t) {
             one_day(t.m_db);
             AcqDbBuilder(t.m_db).exec("DROP TABLE uthd3s;");
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {}, "InitDB1:SQL logic error[1]: no such table: uthd3s"},
        {"day template without markers",
         [](ReportRun& t) {
             one_day(t.m_db);
             write_file(t.m_program + "tbl1.htm", "<p>plain</p>");
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         true, {"day_1.htm", "Page0.htm"}, "Day number 1 of 1."},
        {"title template with more markers than slots",
         [](ReportRun& t) {
             one_day(t.m_db);
             // 2002 '#' characters make 1001 markers, one more than the 1000 the message names.
             // The day page is still written, but the title page is not.
             write_file(t.m_program + "Title.htm", std::string(2002, '#'));
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {"day_1.htm"}, "В шаблоне Title.htm больше 1000 меток"},
        {"day template with more markers than slots",
         [](ReportRun& t) {
             one_day(t.m_db);
             write_file(t.m_program + "tbl1.htm", std::string(2002, '#'));
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         false, {}, "В шаблоне tbl1.htm больше 1000 меток"},
        {"day template not readable",
         [](ReportRun& t) {
             one_day(t.m_db);
             std::remove((t.m_program + "tbl1.htm").c_str());
             return settings_xml({{"DB", t.m_db}}, t.m_pages);
         },
         true, {"day_1.htm", "Page0.htm"}, "Day number 1 of 1."},
        {"harmonic sample row without its order word",
         [](ReportRun& t) {
             one_day(t.m_db, 2);
             std::string tbl = read_file(t.m_program + "tbl1.htm");
             // Only the last "Friday" is replaced, which is in a harmonic sample row of the
             // shipped template.
             tbl.replace(tbl.rfind("Friday"), 6, "Monday");
             write_file(t.m_program + "tbl1.htm", tbl);
             return settings_xml({{"DB", t.m_db}, {"n_Dayes", "2"}}, t.m_pages);
         },
         false, {}, "Abort not correct DB version"},
        {"output folder missing",
         [](ReportRun& t) {
             one_day(t.m_db);
             return settings_xml({{"DB", t.m_db}}, t.m_pages + "nowhere/");
         },
         false, {}, "Не записано страниц отчета: 2"},
        {"output folder is a file",
         [](ReportRun& t) {
             one_day(t.m_db);
             write_file(t.m_dir.file("file"), "x");
             return settings_xml({{"DB", t.m_db}}, t.m_dir.file("file/"));
         },
         false, {}, "Не записано страниц отчета: 2"},
        {"a maximum-load time without minutes ends the run",
         [](ReportRun& t) {
             one_day(t.m_db, 2);
             // The bad end time is at index 1, the second day, so day_1.htm is written before the
             // run stops.
             return settings_xml({{"DB", t.m_db}, {"n_Dayes", "2"}, {"dt_max_load_end_1", "7:"}},
                                 t.m_pages);
         },
         false, {"day_1.htm"}, "Wrong datetime in ini file!\n"},
        {"no survey day",
         [](ReportRun& t) {
             one_day(t.m_db);
             // A day count that is not a number gives no day pages; only the title page is made.
             return settings_xml({{"DB", t.m_db}, {"n_Dayes", "none"}}, t.m_pages);
         },
         true, {"Page0.htm"}, "Fr, min max ac20sdfreq"},
        {"a day count followed by a word",
         [](ReportRun& t) {
             one_day(t.m_db, 2);
             return settings_xml({{"DB", t.m_db}, {"n_Dayes", "2 дня"}}, t.m_pages);
         },
         true, {"day_2.htm", "Page0.htm"}, "Day number 2 of 2."},
        {"more than seven days are seven",
         [](ReportRun& t) {
             // One day of data is enough; the run still makes seven day pages, as the test
             // expects.
             one_day(t.m_db, 1);
             return settings_xml({{"DB", t.m_db}, {"n_Dayes", "12"}}, t.m_pages);
         },
         true, {"day_7.htm", "Page0.htm"}, "Day number 7 of 7."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and SetUp reset the settings and copy the templates again. The database and
        // pages folder are removed in between, so each case starts from nothing.
        TearDown();
        std::remove(m_db.c_str());
        wxFileName::Rmdir(wxString::FromUTF8(m_pages), wxPATH_RMDIR_RECURSIVE);
        SetUp();
        const std::string xml = c.prepare(*this);
        // inifile.xml is left over from the previous case, so an empty text means it must be
        // deleted to reach the missing-file path.
        if (xml.empty())
            std::remove(m_dir.file("inifile.xml").c_str());
        testsupport::LogCapture log;
        std::string out;
        bool result = false;
        // run() would write the file again, so the missing-file case calls MakeReport directly. It
        // then checks that nothing at all was written to its output.
        if (xml.empty()) {
            std::FILE* f = std::tmpfile();
            result = MakeReport(m_dir.file("inifile.xml"), m_program, f);
            std::fseek(f, 0, SEEK_END);
            EXPECT_EQ(std::ftell(f), 0);
            std::fclose(f);
        } else {
            out = run(xml, &result);
        }
        EXPECT_EQ(out, c.ok ? "ok!\n" : "");
        EXPECT_EQ(result, c.ok) << "the result tells what \"ok!\" tells";
        // The log line must appear at least once, not exactly once.
        EXPECT_GE(log.count(wxString::FromUTF8(c.message)), 1) << c.message;
        for (const auto& p : c.pages)
            EXPECT_TRUE(exists(p)) << p;
        if (c.pages.empty()) {
            EXPECT_FALSE(exists("day_1.htm") || exists("Page0.htm"));
        }
        // Page0.htm must exist only when a case lists it. A case that lists no page may leave no
        // day_1.htm either.
        if (std::find(c.pages.begin(), c.pages.end(), "Page0.htm") == c.pages.end()) {
            EXPECT_FALSE(exists("Page0.htm"));
        }
        // no page is ever left half-written
        wxArrayString leftovers;
        // GetAllFiles searches the scratch folder and its subfolders for any leftover .part file.
        wxDir::GetAllFiles(wxString::FromUTF8(m_dir.path()), &leftovers, "*.part");
        EXPECT_TRUE(leftovers.empty());
    }
}

TEST_F(ReportRun, ConversionsOfTheSettings)
{
    one_day(m_db);
    // Header text that Windows-1251 lacks is left out; a voltage class beyond the table
    // is judged as 110-330 kV; day template without markers is copied as it is.
    std::string tbl = "<p>\xc4\xe5\xed\xfc plain</p>";
    write_file(m_program + "tbl1.htm", tbl);
    std::string title = "<t>";
    for (int s = 0; s < 54; ++s)
        title += "##|";
    write_file(m_program + "Title.htm", title);
    EXPECT_EQ(run(settings_xml({{"DB", m_db}, {"Header1", "Лаб 中"}, {"Unom", "9"}}, m_pages)),
              "ok!\n");
    EXPECT_EQ(page("day_1.htm"), tbl);
    // Only the start is compared. The header text holding a character outside Windows-1251 is
    // dropped entirely, leaving slot 1 empty between two "|" signs.
    EXPECT_EQ(page("Page0.htm").substr(0, 3 + cp1251(L"QMT Приборы").size() + 2),
              "<t>" + cp1251(L"QMT Приборы") + "||");
}

TEST_F(ReportRun, ClassBeyondTheTableUsesItsLastColumn)
{
    one_day(m_db);
    write_file(m_program + "tbl1.htm", day_template());
    // Unom 9 is beyond the limit table, yet the THD limits are expected to be 2,00 and 3,00.
    EXPECT_EQ(run(settings_xml({{"DB", m_db}, {"Unom", "9"}}, m_pages)), "ok!\n");
    // THD limits of L1 sit at markers 108 and 111
    EXPECT_NE(page("day_1.htm").find("|1,00|2,00|0,00|1,00|3,00|0,00|"), std::string::npos);
}

TEST_F(ReportRun, CyrillicFolders)
{
    // Both the database and the pages folder use Cyrillic path names.
    const std::string folder = m_dir.file("Документы/");
    mkdir(folder.c_str(), 0755);
    one_day(folder + "база.db");
    EXPECT_EQ(run(settings_xml({{"DB", folder + "база.db"}}, folder)), "ok!\n");
    EXPECT_FALSE(read_file(folder + "day_1.htm").empty());
    EXPECT_FALSE(read_file(folder + "Page0.htm").empty());
}

// The report only reads its database: the file stays byte for byte as it was, whether or
// not its writers gave it the Base_id index, and a file it may not write gives the same
// pages.
TEST_F(ReportRun, TheDatabaseIsOnlyRead)
{
    one_day(m_db);
    const std::string xml = settings_xml({{"DB", m_db}}, m_pages);
    // The first run gives the reference pages that the later runs must match exactly.
    ASSERT_EQ(run(xml), "ok!\n");
    const std::string title = page("Page0.htm"), day = page("day_1.htm");
    ASSERT_FALSE(title.empty());
    ASSERT_FALSE(day.empty());

    // The first pass reads the file as built. The second removes the Base_id indexes first and
    // must still leave the file unchanged and the pages identical.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "a file without the Base_id index" : "indexed by its writer");
        if (older) {
            ASSERT_TRUE(testsupport::drop_base_id_indexes(wxString::FromUTF8(m_db)));
        }
        const std::string before = read_file(m_db);
        EXPECT_EQ(run(xml), "ok!\n");
        EXPECT_TRUE(read_file(m_db) == before);
        EXPECT_EQ(page("Page0.htm"), title);
        EXPECT_EQ(page("day_1.htm"), day);
    }

    // A file without write permission, for a user who cannot override it.
    const std::string before = read_file(m_db);
    // inifile.xml is written again and the pages are deleted, so the child must rebuild them from
    // scratch.
    write_file(m_dir.file("inifile.xml"), xml);
    for (const char* name : {"Page0.htm", "day_1.htm"})
        std::remove((m_pages + name).c_str());
    // The database becomes read-only, the scratch folder can be searched and the pages folder
    // becomes writable for everyone. An unprivileged child can then write pages but not the
    // database.
    ASSERT_EQ(chmod(m_db.c_str(), 0444), 0);
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_pages.c_str(), 0777), 0);
    EXPECT_TRUE(testsupport::as_unprivileged_child([&] {
        std::FILE* out = std::tmpfile();
        if (!out)
            return false;
        // Success needs both MakeReport's result and "ok!" on the child's output.
        const bool done = MakeReport(m_dir.file("inifile.xml"), m_program, out);
        char line[16] = {};
        std::rewind(out);
        const bool ok = std::fgets(line, sizeof line, out) && std::string(line) == "ok!\n";
        std::fclose(out);
        return done && ok;
    }));
    EXPECT_TRUE(read_file(m_db) == before);
    EXPECT_EQ(page("Page0.htm"), title);
    EXPECT_EQ(page("day_1.htm"), day);
}

// The program itself, started as the workstation starts it.
struct Process {
    // Stays -1 when the child did not end with a normal exit.
    int code = -1;
    std::string out, err;
};

Process run_program(const std::vector<std::string>& args, const std::string& cwd,
                    const char* locale = nullptr)
{
    // Created in the parent before fork. The child leaves by exec or _exit, so no destructor runs
    // in the child and the folder is removed only by the parent.
    ScratchDir io;
    Process p;
    const pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 126 and 127 mark a child that could not change folder or could not start the
        // program.
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // LC_ALL is set only in the child, so the test process keeps its own locale.
        if (locale)
            setenv("LC_ALL", locale, 1);
        const int out = open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File descriptors 1 and 2 now point at the out and err files, so the program's standard
        // output and error land there.
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        std::string bin = QMT_REPORT_BIN;
        argv.push_back(&bin[0]);
        // execv needs writable char pointers, so the arguments are copied. The copy lives until
        // execv replaces the process.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // The files are read only after the child has ended, so they hold everything it wrote.
    waitpid(pid, &status, 0);
    p.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    p.out = read_file(io.file("out"));
    p.err = read_file(io.file("err"));
    return p;
}

// The report only reads its database: one that is not there is an error naming it, the
// program ends with 1, and neither a page nor a database file is made.
TEST_F(ReportRun, MissingDatabaseIsAnErrorAndNothingIsMade)
{
    // One database path in an existing folder and one in a folder that does not exist. Starting in
    // "/" keeps relative paths from reaching either.
    for (const std::string& db : {m_db, m_dir.file("nowhere/survey.db")}) {
        SCOPED_TRACE(db);
        write_file(m_dir.file("inifile.xml"), settings_xml({{"DB", db}}, m_pages));
        const Process p = run_program({m_dir.file("inifile.xml")}, "/");
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.out, "");
        EXPECT_NE(p.err.find("Error: Файла базы данных " + db + " нет: "), std::string::npos)
            << p.err;
        // access returning -1 shows that the failed run created no file at that path.
        EXPECT_EQ(access(db.c_str(), F_OK), -1) << "no database is made there";
        EXPECT_FALSE(exists("day_1.htm") || exists("Page0.htm"));
    }
}

// A file that is no measurement database: the error line with SQLite's code and message,
// then the file and what is wrong with it in Russian; exit code 1 and no page.
TEST_F(ReportRun, DatabaseThatIsNoneIsNamedInRussian)
{
    const struct {
        const char* name;
        std::function<void(const std::string& db)> make;
        const char* sqlite;   // the error line
        const char* why;      // after "Не удалось прочитать базу данных <db>: "
    } cases[] = {
        {"a text file", [](const std::string& db) { write_file(db, std::string(4096, 'x')); },
         "InitDB26:file is not a database[26]: file is not a database",
         "файл не является базой данных или поврежден"},
        {"an empty file", [](const std::string& db) { write_file(db, ""); },
         "InitDB1:SQL logic error[1]: no such table: Base", "файл пуст"},
        {"a database without the day tables",
         [](const std::string& db) {
             one_day(db);
             AcqDbBuilder(db).exec("DROP TABLE uthd3s;");
         },
         "InitDB1:SQL logic error[1]: no such table: uthd3s", "в файле нет таблицы uthd3s"},
        {"damaged pages",
         [](const std::string& db) {
             one_day(db);
             testsupport::damage_table(wxString::FromUTF8(db), "du1m");
         },
         "InitDB11:database disk image is malformed[11]: database disk image is malformed",
         "файл базы данных поврежден"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_db.c_str());
        c.make(m_db);
        write_file(m_dir.file("inifile.xml"), settings_xml({{"DB", m_db}}, m_pages));
        const Process p = run_program({m_dir.file("inifile.xml")}, "/");
        EXPECT_EQ(p.code, 1);
        EXPECT_EQ(p.out, "");
        // The SQLite line must come before the Russian explanation in standard error, and both
        // must end their lines.
        const size_t code = p.err.find(std::string(": ") + c.sqlite + "\n");
        const size_t russian =
            p.err.find(": Error: Не удалось прочитать базу данных " + m_db + ": " + c.why + "\n");
        EXPECT_NE(code, std::string::npos) << p.err;
        EXPECT_NE(russian, std::string::npos) << p.err;
        EXPECT_LT(code, russian) << p.err;
        EXPECT_FALSE(exists("day_1.htm") || exists("Page0.htm"));
    }
}

TEST_F(ReportRun, CommandLine)
{
    one_day(m_db);
    mkdir(m_dir.file("work").c_str(), 0755);
    write_file(m_dir.file("inifile.xml"), settings_xml({{"DB", m_db}}, m_pages));
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool report;
        std::vector<const char*> err_has;
    } cases[] = {
        {"help", {"-h"}, false, {"Input files: \n", "Usage: console [-h]"}},
        {"long help", {"--help"}, false, {"Usage: "}},
        {"no parameter", {}, false, {"\"input file.xml\"", "Usage: "}},
        {"unknown switch", {"-x", "a.xml"}, false, {"Usage: "}},
        {"version", {"-v", "../inifile.xml"}, true,
         {"Input files: ../inifile.xml \nVersion:\t1.3.0\n"}},
        {"quiet and two files", {"-q", "../work/../inifile.xml", "other.xml"}, true,
         {"Input files: ../work/../inifile.xml other.xml \n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pages folder is emptied for each case, so exists("Page0.htm") tells whether this run
        // made a report.
        wxFileName::Rmdir(wxString::FromUTF8(m_pages), wxPATH_RMDIR_RECURSIVE);
        mkdir(m_pages.c_str(), 0755);
        // From the work folder, "../inifile.xml" and "../work/../inifile.xml" both reach the
        // settings file.
        const Process p = run_program(c.args, m_dir.file("work"));
        // Every command line here, help and unknown switch included, exits with 0.
        EXPECT_EQ(p.code, 0);
        EXPECT_EQ(p.out, c.report ? "ok!\n" : "");
        EXPECT_EQ(exists("Page0.htm"), c.report);
        for (const char* text : c.err_has)
            EXPECT_NE(p.err.find(text), std::string::npos) << text << "\n" << p.err;
        // every log line carries its time of day
        if (c.report) {
            // Positions 2, 5 and 8-9 must hold ':', ':' and ": ", as in a line starting "12:34:56:
            // ".
            EXPECT_EQ(p.err.substr(2, 1) + p.err.substr(5, 1) + p.err.substr(8, 2), "::: ")
                << p.err;
        }
    }
    // A settings path in "/" form is a file, not a switch.
    const Process absolute = run_program({m_dir.file("inifile.xml")}, "/");
    EXPECT_EQ(absolute.out, "ok!\n");
    // A Cyrillic settings path names its file whatever the locale.
    const std::string folder = m_dir.file("Документы/");
    mkdir(folder.c_str(), 0755);
    write_file(folder + "inifile.xml", read_file(m_dir.file("inifile.xml")));
    // The same Cyrillic path must work under the plain C locale and under C.UTF-8.
    for (const char* locale : {"C", "C.UTF-8"}) {
        const Process cyrillic = run_program({folder + "inifile.xml"}, "/", locale);
        EXPECT_EQ(cyrillic.out, "ok!\n") << locale << "\n" << cyrillic.err;
    }
    // A failed run exits with 1 and says why on standard error; so does a run that could
    // not write its pages, whatever it computed.
    const Process missing = run_program({"missing.xml"}, m_dir.path());
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find(": Ini file problem!\n\n"), std::string::npos) << missing.err;
    // The pages folder named here does not exist, so the database is read but neither page can be
    // written.
    write_file(m_dir.file("nowhere.xml"), settings_xml({{"DB", m_db}}, m_pages + "nowhere/"));
    const Process unwritable = run_program({m_dir.file("nowhere.xml")}, "/");
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_EQ(unwritable.out, "");
    EXPECT_NE(unwritable.err.find("Не записано страниц отчета: 2"), std::string::npos) << unwritable.err;
}

} // namespace
