// The journal database and the two journal converters, on small hand-made journal folders:
// table layouts, stored values and time stamps, events and flags, the merge of the five
// 3-second logs, the newest-first rewrite of the logs, and runs that fail or are cancelled.
#include "database/journalconv.h"
#include "device/globals.h"
#include "tests/db_test_support.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

static void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str() << '"'; }

namespace {

using testsupport::Rows;
using Lines = std::vector<std::string>;

// "Дата" and "Время" as the Windows-1251 bytes the instrument's files carry.
const std::string kTitle = "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";\"A\";";

// A record line: identifier, date, time, source, the values, each followed by ";".
std::string record(int id, const std::string& date, const std::string& time, const Lines& values)
{
    std::string line = std::to_string(id) + ";" + date + ";" + time + ";2;";
    for (const std::string& v : values)
        line += v + ";";
    return line;
}

// hh:mm:ss of 12:00:00 plus `s` seconds.
std::string at(int s)
{
    char buf[16];
    const int t = 12 * 3600 + s;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

// Records the progress calls; answers false (a confirmed cancel) to the first whose text
// begins with `cancel_on`.
struct ScriptedProgress : JournalProgress {
    std::vector<std::pair<int, wxString>> calls;
    wxString cancel_on;
    std::function<void(const wxString&)> on_update;   // runs at every update
    bool Update(int value, const wxString& text) override
    {
        calls.emplace_back(value, text);
        if (on_update)
            on_update(text);
        return cancel_on.empty() || !text.StartsWith(cancel_on);
    }
    std::vector<int> values(const wxString& text) const
    {
        std::vector<int> v;
        for (const auto& c : calls)
            if (c.second == text)
                v.push_back(c.first);
        return v;
    }
};

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (wxFileName::GetTempDir() + "/journal-XXXXXX").ToStdString();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = wxString(tmpl) + "/";
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }

    wxString log_path(int n) const { return journal_log_name(dir, "123", n); }
    wxString db_path() const { return journal_db_name(dir, "123"); }

    void write(int n, const Lines& lines, const char* eol = "\r\n") const
    {
        std::ofstream out(log_path(n).ToStdString(), std::ios::binary | std::ios::trunc);
        out << kTitle << eol;
        for (const std::string& l : lines)
            out << l << eol;
    }
    // Reorders log n newest first and writes it back.
    void rewrite(int n) const
    {
        JournalLog log;
        ASSERT_TRUE(log.Open(log_path(n)));
        ScriptedProgress progress;
        ASSERT_TRUE(f_sort_csv(progress, log));
        ASSERT_TRUE(log.Write());
    }
    static std::string bytes(const wxString& file)
    {
        std::ifstream in(file.ToStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The record lines of a log as the converter left them (title and line ends gone).
    Lines lines(int n) const
    {
        Lines out;
        std::string all = bytes(log_path(n));
        size_t pos = all.find("\r\n");
        pos = pos == std::string::npos ? all.size() : pos + 2;
        while (pos < all.size()) {
            const size_t nl = all.find("\r\n", pos);
            out.push_back(all.substr(pos, nl - pos));
            pos = nl == std::string::npos ? all.size() : nl + 2;
        }
        return out;
    }

    Rows query(const wxString& sql) const { return testsupport::query_db(db_path(), sql); }
    wxString scalar(const wxString& sql) const
    {
        const Rows r = query(sql);
        return r.empty() ? wxString("<none>") : r[0][0];
    }
    std::vector<wxString> tables() const
    {
        std::vector<wxString> names;
        for (const auto& r : query("SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence' ORDER BY name"))
            names.push_back(r[0]);
        return names;
    }
    // Every table's layout and rows (values with their storage class): two equal dumps
    // are the same database as the readers see it.
    wxString dump() const
    {
        if (!wxFileExists(db_path()))
            return "<no file>";
        wxString out;
        for (const auto& r : query("SELECT name, sql FROM sqlite_master ORDER BY name")) {
            out += r[0] + ": " + r[1] + "\n";
            if (r[1].StartsWith("CREATE TABLE")) {
                const Rows rows = query("SELECT * FROM " + r[0] + " ORDER BY rowid");
                for (const auto& row : rows) {
                    for (const wxString& v : row)
                        out += v + "|";
                    out += "\n";
                }
            }
        }
        return out;
    }

    // The 13109-97 folder: five 3-second logs of 25 values each, 10-second log 6 and
    // 1-minute log 7. Value i of log f at second s is f*100 + i + s/100, written with a
    // decimal comma in logs 2 and 4.
    static std::string value3s(int f, int i, int s)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d.%02d", f * 100 + i, s);
        std::string v = buf;
        if (f == 2 || f == 4)
            v[v.find('.')] = ',';
        return v;
    }
    static std::string line3s(int f, int s)
    {
        Lines v;
        for (int i = 1; i <= 25; ++i)
            v.push_back(value3s(f, i, s));
        return record(1000 + s, "05.03.2014", at(s), v);
    }
    // Each log's seconds in file order.
    void folder_13109(const std::vector<std::vector<int>>& seconds)
    {
        for (int f = 1; f <= 5; ++f) {
            Lines l;
            for (int s : seconds[f - 1])
                l.push_back(line3s(f, s));
            write(f, l);
        }
        write(6, {record(1, "05.03.2014", at(10), {"0,012"}), record(2, "05.03.2014", at(0), {"-0.02"})});
        write(7, {record(1, "05.03.2014", at(-60), {"1.5", "2", "3", "0,25"}),
                  record(2, "05.03.2014", at(0), {"4", "5", "6", "0.5"})});
    }
    void folder_13109() { folder_13109({{6, 9, 0, 3}, {3, 6, 0}, {9, 0, 6}, {0, 3, 6, 9}, {0, 3, 6, 9}}); }

    // The 54149-2010 folder: one 10-minute record in logs 1 to 3, two 10-second records in
    // log 4, events in log 8.
    static Lines numbers(int count, int base)
    {
        Lines v;
        for (int i = 1; i <= count; ++i)
            v.push_back(std::to_string(base + i) + ",5");
        return v;
    }
    void folder_2010(const Lines& events = {record(1, "05.03.2014", "14:07:09", {"0", "0", "1", "5", "9000", "3"})})
    {
        Lines l1 = numbers(124, 0);
        l1.push_back("291");
        write(1, {record(1, "05.03.2014", "14:10:00", l1)});
        write(2, {record(1, "05.03.2014", "14:10:00", numbers(123, 1000))});
        Lines l3 = numbers(9, 2000);
        l3[7] = "25";   // t_air
        write(3, {record(1, "05.03.2014", "14:10:00", l3)});
        write(4, {record(2, "05.03.2014", "14:09:50", {"0,011", "0"}),
                  record(1, "05.03.2014", "14:10:00", {"-0,02", "1"})});
        write(8, events);
    }

    bool convert_13109(JournalProgress* progress = nullptr)
    {
        ScriptedProgress none;
        return csv_db_converter(dir, "123", progress ? *progress : none);
    }
    bool convert_2010(JournalProgress* progress = nullptr)
    {
        ScriptedProgress none;
        return csv_db_converter_r2(dir, "123", progress ? *progress : none);
    }

    wxString dir;
};

// --- layout ---------------------------------------------------------------------------

// "name type" of every column, in order.
std::vector<wxString> value_columns(const wxString& t, const wxString& type)
{
    return {t + "_id INTEGER", "Value " + type, "Base_id INTEGER"};
}
std::vector<wxString> phase_columns(const wxString& t, const wxString& type)
{
    return {t + "_id INTEGER", "L1 " + type, "L2 " + type, "L3 " + type, "Base_id INTEGER"};
}
std::vector<wxString> harmonic_columns(const wxString& t)
{
    std::vector<wxString> c{t + "_id INTEGER"};
    for (int k = 1; k <= 50; ++k)
        c.push_back(wxString::Format("H%d REAL", k));
    c.push_back("Base_id INTEGER");
    return c;
}
std::vector<wxString> event_columns(const wxString& t, const wxString& share)
{
    return {t + "_id INTEGER", "State INTEGER", "Duration INTEGER", share + " REAL", "Queue INTEGER",
            "Base_id INTEGER"};
}

std::map<wxString, std::vector<wxString>> layout_13109()
{
    std::map<wxString, std::vector<wxString>> m;
    m["Base"] = {"Base_id INTEGER", "DateTimePC datetime", "DateTimeQMT datetime"};
    for (const char* t : {"du1m", "uthd3s"})
        m[t] = phase_columns(t, "REAL");
    for (const char* t : {"u0unbalance3s", "u2unbalance3s", "u1unbalance1m", "ac10sdfreq"})
        m[t] = value_columns(t, "REAL");
    for (const char* t : {"harm_u_L1_3s", "harm_u_L2_3s", "harm_u_L3_3s"})
        m[t] = harmonic_columns(t);
    return m;
}

std::map<wxString, std::vector<wxString>> layout_2010()
{
    std::map<wxString, std::vector<wxString>> m;
    m["Base"] = {"Base_id INTEGER", "DateTimePC datetime", "DateTimeQMT datetime"};
    m["marker10m"] = phase_columns("marker10m", "INTEGER");
    for (const char* t : {"under10m", "over10m", "uthd10m", "flicker10m"})
        m[t] = phase_columns(t, "REAL");
    for (const char* t : {"marker10s", "t_air"})
        m[t] = value_columns(t, "INTEGER");
    for (const char* t : {"u0unbalance10m", "u2unbalance10m", "ac10sdfreq", "u_power"})
        m[t] = value_columns(t, "REAL");
    for (const char* t : {"harm_u_L1_10m", "harm_u_L2_10m", "harm_u_L3_10m", "iharm_u_L1_10m",
                          "iharm_u_L2_10m", "iharm_u_L3_10m"})
        m[t] = harmonic_columns(t);
    m["dip"] = event_columns("dip", "Percent");
    m["swell"] = event_columns("swell", "Ratio");
    m["interruption"] = event_columns("interruption", "Percent");
    return m;
}

// Each converter leaves exactly its own tables, with their exact columns, even over a
// file that the other converter wrote (whose Base ids would point nowhere).
TEST_F(JournalTest, EachConversionLeavesExactlyItsOwnTables)
{
    folder_13109();
    folder_2010();
    struct Case {
        const char* name;
        bool gost2010;
        std::map<wxString, std::vector<wxString>> layout;
    } cases[] = {{"13109 first", false, layout_13109()},
                 {"2010 over 13109", true, layout_2010()},
                 {"13109 over 2010", false, layout_13109()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.gost2010 ? convert_2010() : convert_13109());
        std::vector<wxString> expected_tables;
        for (const auto& kv : c.layout)
            expected_tables.push_back(kv.first);
        std::sort(expected_tables.begin(), expected_tables.end());
        EXPECT_EQ(tables(), expected_tables);
        for (const auto& kv : c.layout) {
            std::vector<wxString> columns;
            for (const auto& r : query("PRAGMA table_info(" + kv.first + ")"))
                columns.push_back(r[1] + " " + r[2]);
            EXPECT_EQ(columns, kv.second) << kv.first;
        }
        EXPECT_EQ(scalar("SELECT sql FROM sqlite_master WHERE name='QmtDatIndex'"),
                  "CREATE INDEX QmtDatIndex ON Base(DateTimeQMT)");
        // The readers join every other table to Base: each has its link indexed.
        std::vector<wxString> linked, indexed;
        for (const wxString& t : expected_tables)
            if (t != "Base")
                linked.push_back(t);
        for (const auto& r : query("SELECT tbl_name FROM sqlite_master WHERE type='index' AND "
                                   "name = tbl_name || 'BaseIndex' AND sql LIKE '%(Base_id)' "
                                   "ORDER BY tbl_name"))
            indexed.push_back(r[0]);
        EXPECT_EQ(indexed, linked);
    }
}

// --- time stamps and numbers -------------------------------------------------------------

TEST(JournalFields, TimeStampsComeFromTheFieldsThemselves)
{
    struct Case {
        const char* date;
        const char* time;
        const char* stored;   // nullptr: not a time stamp
    } cases[] = {
        {"05.03.2014", "14:07:09", "2014-03-05 14:07:09"},
        // An hour that the test's zone skipped (clocks went forward) stays as written.
        {"27.03.2011", "02:30:00", "2011-03-27 02:30:00"},
        {"29.02.2012", "23:59:59", "2012-02-29 23:59:59"},
        {"30.02.2014", "10:00:00", nullptr},
        {"05.03.2014", "24:00:00", nullptr},
        {"5.03.2014", "10:00:00", nullptr},
        {"05.03.2014", "10:00", nullptr},
        {"05.13.2014", "10:00:00", nullptr},
        // The journal writer takes a month field of 0 for January and prints the record.
        {"05.00.2014", "10:00:00", "2014-01-05 10:00:00"},
        {"31.00.2021", "23:59:59", "2021-01-31 23:59:59"},
        {"32.00.2021", "10:00:00", nullptr},
        {"00.03.2014", "10:00:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        JournalTime t;
        ASSERT_EQ(parse_journal_time(c.date, c.time, t), c.stored != nullptr);
        if (c.stored) {
            EXPECT_STREQ(t.text, c.stored);
        }
    }
    JournalTime a, b;
    ASSERT_TRUE(parse_journal_time("31.12.2013", "23:59:59", a));
    ASSERT_TRUE(parse_journal_time("01.01.2014", "00:00:00", b));
    EXPECT_LT(a.key, b.key);
}

TEST(JournalFields, NumbersAreCheckedAndTakeEitherDecimalSeparator)
{
    struct Case {
        const char* field;
        double value;
        bool number;
    } cases[] = {
        {"12,5", 12.5, true}, {"12.5", 12.5, true}, {"-0,02", -0.02, true}, {"+7", 7, true},
        {"1e-3", 1e-3, true}, {"2,5E+2", 250, true}, {".5", 0.5, true}, {"5.", 5, true},
        {"abc", 0, false}, {"", 0, false}, {"1,2,3", 0, false}, {"1.2.3", 0, false}, {" 1", 0, false},
        {"1e", 0, false}, {"-", 0, false}, {"nan", 0, false}, {"inf", 0, false}, {"12;", 0, false},
        {"1e400", 0, false},
    };
    testsupport::ScopedLocale comma("ru_RU.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        double v = 0;
        ASSERT_EQ(journal_number(c.field, v), c.number);
        if (c.number) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The value is the correctly rounded double, as strtod gives it.
    for (const char* field : {"12,5", "0.1", "-0,3", "123456789012345678901", "9007199254740993",
                              "1e-300", "4.9e-324", "1.7976931348623157e308", "0,000123456789", "1e22", "1e23",
                              "0.30000000000000004", "-2.5E-7"}) {
        SCOPED_TRACE(field);
        std::string text = field;
        std::replace(text.begin(), text.end(), ',', '.');
        double v = 0;
        ASSERT_TRUE(journal_number(field, v));
        testsupport::ScopedLocale c("C");
        EXPECT_EQ(v, std::strtod(text.c_str(), nullptr));
    }
}

// Event words and flag words are decimal integers with at most one sign.
TEST(JournalFields, IntegersAreDecimalWithOneSign)
{
    struct Case {
        const char* field;
        long long value;
        bool integer;
    } cases[] = {
        {"291", 291, true}, {"+7", 7, true}, {"-150", -150, true}, {"0", 0, true},
        {"+-5", 0, false}, {"-+5", 0, false}, {"--5", 0, false}, {"++5", 0, false}, {"-", 0, false}, {"+", 0, false},
        {"", 0, false}, {"1.0", 0, false}, {"1,0", 0, false}, {"0x10", 0, false}, {" 1", 0, false}, {"1 ", 0, false},
        {"99999999999999999999", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        long long v = 0;
        ASSERT_EQ(journal_integer(c.field, v), c.integer);
        if (c.integer) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(JournalFields, FieldReaderKeepsEmptyMiddleFieldsAndIgnoresTrailingSeparators)
{
    FieldReader f("7;05.03.2014;14:07:09;2;1;;3;;;");
    std::string_view date, time;
    ASSERT_TRUE(f.Leading(date, time));
    EXPECT_EQ(date, "05.03.2014");
    EXPECT_EQ(time, "14:07:09");
    std::vector<std::string> rest;
    while (f.HasMore())
        rest.emplace_back(f.Next());
    EXPECT_EQ(rest, (std::vector<std::string>{"1", "", "3"}));
    EXPECT_EQ(f.Next(), "");
    FieldReader short_line("7;05.03.2014;14:07:09");
    EXPECT_FALSE(short_line.Leading(date, time));
}

// --- newest-first rewrite -------------------------------------------------------------------

TEST_F(JournalTest, LogsAreRewrittenNewestFirstAndStayPutOnceSorted)
{
    struct Case {
        const char* name;
        std::vector<int> seconds;   // file order; -1: a short line, -2: a line without a date
        std::vector<int> expected;
    } cases[] = {
        {"ring", {6, 9, 0, 3}, {9, 6, 3, 0}},
        {"rising", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"sorted", {8, 7, 6, 5, 4, 3, 2, 1}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"one record", {5}, {5}},
        {"short lines dropped", {3, -1, 9, -1, 6}, {9, 6, 3}},
        {"undated kept last", {3, -2, 9}, {9, 3, -2}},
        {"scrambled", {4, 9, 1, 7, 2}, {9, 7, 4, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [](int s) {
            if (s == -1)
                return std::string("1;2");
            if (s == -2)
                return record(99, "xx.03.2014", at(0), {"1"});
            return record(s, "05.03.2014", at(s), {"1"});
        };
        Lines in, out;
        for (int s : c.seconds)
            in.push_back(make(s));
        for (int s : c.expected)
            out.push_back(make(s));
        write(1, in);
        for (int pass = 0; pass < 2; ++pass) {
            rewrite(1);
            EXPECT_EQ(lines(1), out);
            EXPECT_EQ(bytes(log_path(1)).substr(0, kTitle.size() + 2), kTitle + "\r\n");
        }
    }
}

// Records that share a time stamp (the instrument's clock was set back) keep their file
// order, so a second rewrite changes nothing.
TEST_F(JournalTest, RecordsWithEqualTimeStampsKeepTheirOrder)
{
    Lines in, out;
    for (int k = 0; k < 60; ++k)   // ring order: 30..59, then 0..29; stamps k / 2
        in.push_back(record(k < 30 ? k + 30 : k - 30, "05.03.2014", at((k < 30 ? k + 30 : k - 30) / 2), {"1"}));
    for (int k = 59; k >= 0; --k)
        out.push_back(record(k % 2 ? k - 1 : k + 1, "05.03.2014", at(k / 2), {"1"}));
    write(1, in);
    for (int pass = 0; pass < 2; ++pass) {
        rewrite(1);
        EXPECT_EQ(lines(1), out);
    }
}

TEST_F(JournalTest, RewriteKeepsTheLineEndsOfTheFile)
{
    // LF as a Unix editor saves it, CR alone as an old Macintosh one does.
    for (const std::string eol : {"\n", "\r"}) {
        SCOPED_TRACE(eol == "\n" ? "LF" : "CR");
        write(1, {record(1, "05.03.2014", at(0), {"1"}), record(2, "05.03.2014", at(3), {"2"})}, eol.c_str());
        rewrite(1);
        EXPECT_EQ(bytes(log_path(1)), kTitle + eol + record(2, "05.03.2014", at(3), {"2"}) + eol +
                                          record(1, "05.03.2014", at(0), {"1"}) + eol);
        EXPECT_FALSE(wxFileExists(log_path(1) + ".tmp"));
    }
}

TEST_F(JournalTest, SortReportsItsProgressAndStopsOnACancel)
{
    Lines in;
    for (int s = 0; s < 2000; ++s)
        in.push_back(record(s, "05.03.2014", at(s), {"1"}));
    write(1, in);
    const std::string before = bytes(log_path(1));
    JournalLog log;
    ASSERT_TRUE(log.Open(log_path(1)));
    ScriptedProgress progress;
    ASSERT_TRUE(f_sort_csv(progress, log));
    const wxString name = wxFileName(log_path(1)).GetFullName();
    EXPECT_EQ(progress.values(wxString::FromUTF8("Сортировка ") + name), std::vector<int>{0});
    const std::vector<int> steps = progress.values(wxString::FromUTF8("Обработка ") + name);
    ASSERT_EQ(steps.size(), 1000u);
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 999);

    JournalLog again;
    ASSERT_TRUE(again.Open(log_path(1)));
    ScriptedProgress cancel;
    cancel.cancel_on = wxString::FromUTF8("Обработка");
    EXPECT_FALSE(f_sort_csv(cancel, again));
    EXPECT_EQ(bytes(log_path(1)), before);
}

// --- GOST 13109-97 ------------------------------------------------------------------------

TEST_F(JournalTest, MergeTakesOnlyTheTimeStampsAllFiveLogsShare)
{
    // Newest records 12:00:09, 12:00:06, 12:00:09, 12:00:09, 12:00:09: the merge starts at
    // 12:00:06; log 3 lacks 12:00:03, so that stamp gets no row either.
    folder_13109();
    ScriptedProgress progress;
    ASSERT_TRUE(convert_13109(&progress));

    EXPECT_EQ(query("SELECT Base_id, DateTimePC, DateTimeQMT FROM Base ORDER BY Base_id"),
              (Rows{{"1", "2014-03-05 12:00:06", "2014-03-05 12:00:06"},
                    {"2", "2014-03-05 12:00:00", "2014-03-05 12:00:00"},
                    {"3", "2014-03-05 12:00:10", "2014-03-05 12:00:10"},
                    {"4", "2014-03-05 11:59:00", "2014-03-05 11:59:00"}}));
    // Positions 1 to 125 run through logs 1 to 5, 25 values each.
    for (int s : {6, 0}) {
        SCOPED_TRACE(s);
        const wxString id = s == 6 ? "1" : "2";
        // Position p is value (p-1)%25+1 of log (p-1)/25+1.
        auto expected = [s](int p) { return ((p - 1) / 25 + 1) * 100 + (p - 1) % 25 + 1 + s / 100.0; };
        auto number = [](const wxString& text) {
            double v = -1;
            EXPECT_TRUE(text.ToCDouble(&v)) << text;
            return v;
        };
        for (int r = 0; r < 3; ++r) {
            const Rows rows = query(wxString::Format("SELECT * FROM harm_u_L%d_3s WHERE Base_id=", r + 1) + id);
            ASSERT_EQ(rows.size(), 1u);
            for (int c = 1; c <= 50; ++c)
                EXPECT_DOUBLE_EQ(number(rows[0][c]), c <= 40 ? expected(r * 40 + c) : 0.0) << "H" << c;
        }
        const Rows uthd = query("SELECT L1, L2, L3 FROM uthd3s WHERE Base_id=" + id);
        ASSERT_EQ(uthd.size(), 1u);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(number(uthd[0][k]), expected(121 + k));
        EXPECT_DOUBLE_EQ(number(scalar("SELECT Value FROM u0unbalance3s WHERE Base_id=" + id)), expected(124));
        EXPECT_DOUBLE_EQ(number(scalar("SELECT Value FROM u2unbalance3s WHERE Base_id=" + id)), expected(125));
    }
    // The 1-minute record at a merged record's time shares its Base row.
    EXPECT_EQ(query("SELECT L1, L2, L3, Base_id FROM du1m ORDER BY du1m_id"),
              (Rows{{"4.0", "5.0", "6.0", "2"}, {"1.5", "2.0", "3.0", "4"}}));
    EXPECT_EQ(query("SELECT Value, Base_id FROM u1unbalance1m ORDER BY 2"), (Rows{{"0.5", "2"}, {"0.25", "4"}}));
    EXPECT_EQ(query("SELECT Value, Base_id FROM ac10sdfreq ORDER BY 2"), (Rows{{"-0.02", "2"}, {"0.012", "3"}}));

    EXPECT_EQ(progress.values(wxString::FromUTF8("Открытие CSV файлов")),
              (std::vector<int>{0, 142, 285, 428, 571, 714, 857}));
    EXPECT_EQ(progress.values(wxString::FromUTF8("Запись CSV файлов")),
              (std::vector<int>{0, 142, 285, 428, 571, 714, 857}));
    EXPECT_EQ(progress.values("3s tables 05.03.2014 12:00:06\n"), std::vector<int>{500});
}

TEST_F(JournalTest, MergedRecordIsClearedForEveryRecordAndBounded)
{
    // Log 1 carries 63 values at 12:00:03 (the five lines then hold 163 numbers) and only
    // 5 at 12:00:00 (105 in all): nothing spills over and nothing is left from before.
    folder_13109({{0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}});
    Lines wide, narrow;
    for (int i = 1; i <= 63; ++i)
        wide.push_back(std::to_string(i));
    for (int i = 1; i <= 5; ++i)
        narrow.push_back(std::to_string(900 + i));
    write(1, {record(1, "05.03.2014", at(3), wide), record(2, "05.03.2014", at(0), narrow)});
    ASSERT_TRUE(convert_13109());
    // 12:00:03: positions 1-63 from log 1, then logs 2 to 5 up to position 160.
    EXPECT_EQ(scalar("SELECT H40 FROM harm_u_L1_3s WHERE Base_id=1"), "40.0");
    EXPECT_EQ(scalar("SELECT H23 FROM harm_u_L2_3s WHERE Base_id=1"), "63.0");
    EXPECT_EQ(scalar("SELECT H24 FROM harm_u_L2_3s WHERE Base_id=1"), "201.03");
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM uthd3s WHERE Base_id=1"), (Rows{{"408.03", "409.03", "410.03"}}));
    EXPECT_EQ(scalar("SELECT Value FROM u0unbalance3s WHERE Base_id=1"), "411.03");
    EXPECT_EQ(scalar("SELECT Value FROM u2unbalance3s WHERE Base_id=1"), "412.03");
    // 12:00:00: 105 values; rows 3 (from column 26) and 4 are zero again.
    EXPECT_EQ(scalar("SELECT H6 FROM harm_u_L1_3s WHERE Base_id=2"), "201.0");
    EXPECT_EQ(scalar("SELECT H25 FROM harm_u_L3_3s WHERE Base_id=2"), "525.0");
    EXPECT_EQ(scalar("SELECT H26 FROM harm_u_L3_3s WHERE Base_id=2"), "0.0");
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM uthd3s WHERE Base_id=2"), (Rows{{"0.0", "0.0", "0.0"}}));
}

TEST_F(JournalTest, NumbersKeepSixSignificantDigitsWithEitherSeparator)
{
    folder_13109({{0}, {0}, {0}, {0}, {0}});
    Lines v(25, "1");
    v[0] = "1,23456789";
    v[1] = "-1234567";
    v[2] = "0.000123456789";
    v[3] = "-0,000123456";
    write(1, {record(1, "05.03.2014", at(0), v)});
    testsupport::ScopedLocale comma("ru_RU.UTF-8");
    ASSERT_TRUE(convert_13109());
    EXPECT_EQ(query("SELECT H1, H2, H3, H4 FROM harm_u_L1_3s"),
              (Rows{{"1.23457", "-1234570.0", "0.000123457", "-0.000123456"}}));
}

TEST_F(JournalTest, MissingOrEmptyLogsLeaveEverythingUntouched)
{
    folder_13109();
    ASSERT_TRUE(convert_13109());
    const wxString before = dump();
    struct Case {
        const char* name;
        int log;
        bool remove;   // else: only the title line
        const char* message;
    } cases[] = {
        {"log 6 missing", 6, true, "Ошибка открытия файла %s"},
        {"log 3 empty", 3, false, "Нет записей в файле %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_13109();
        const std::string log1 = bytes(log_path(1));   // in ring order
        if (c.remove) {
            wxRemoveFile(log_path(c.log));
        } else {
            write(c.log, {});
        }
        testsupport::LogCapture capture;
        EXPECT_FALSE(convert_13109());
        EXPECT_EQ(capture.count(wxString::Format(wxString::FromUTF8(c.message), log_path(c.log))), 1);
        EXPECT_EQ(dump(), before);
        if (c.remove) {   // nothing was opened completely, so nothing was rewritten
            EXPECT_EQ(bytes(log_path(1)), log1);
        }
    }
}

// --- GOST R 54149-2010 --------------------------------------------------------------------

TEST_F(JournalTest, TenMinuteRecordsKeepTheirDigitsAndShareOneBaseRow)
{
    folder_2010();
    ScriptedProgress progress;
    ASSERT_TRUE(convert_2010(&progress));
    // One step per log, logs 1, 2, 3, 4 and 8 in turn.
    for (const char* stage : {"Открытие CSV файлов", "Запись CSV файлов", "Формирование базы данных"}) {
        EXPECT_EQ(progress.values(wxString::FromUTF8(stage)), (std::vector<int>{0, 200, 400, 600, 800})) << stage;
    }
    EXPECT_EQ(query("SELECT Base_id, DateTimeQMT FROM Base ORDER BY Base_id"),
              (Rows{{"1", "2014-03-05 14:10:00"}, {"2", "2014-03-05 14:09:50"}, {"3", "2014-03-05 14:07:09"}}));
    const Rows h3 = query("SELECT * FROM harm_u_L3_10m");
    ASSERT_EQ(h3.size(), 1u);
    EXPECT_EQ(h3[0][1], "81.5");
    EXPECT_EQ(h3[0][40], "120.5");
    EXPECT_EQ(h3[0][41], "NULL");
    EXPECT_EQ(h3[0][51], "1");
    EXPECT_EQ(query("SELECT L1, L2, L3, Base_id FROM flicker10m"), (Rows{{"121.5", "122.5", "123.5", "1"}}));
    EXPECT_EQ(scalar("SELECT Value FROM u0unbalance10m"), "124.5");
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM marker10m"), (Rows{{"3", "2", "1"}}));
    EXPECT_EQ(scalar("SELECT H40 FROM iharm_u_L3_10m"), "1120.5");
    EXPECT_EQ(query("SELECT L1, L2, L3, Base_id FROM uthd10m"), (Rows{{"1121.5", "1122.5", "1123.5", "1"}}));
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM under10m"), (Rows{{"2001.5", "2002.5", "2003.5"}}));
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM over10m"), (Rows{{"2004.5", "2005.5", "2006.5"}}));
    EXPECT_EQ(scalar("SELECT Value FROM u2unbalance10m"), "2007.5");
    EXPECT_EQ(query("SELECT Value, typeof(Value) FROM t_air"), (Rows{{"25", "integer"}}));
    EXPECT_EQ(scalar("SELECT Value FROM u_power"), "2009.5");
    EXPECT_EQ(query("SELECT Value, Base_id FROM ac10sdfreq ORDER BY Base_id"), (Rows{{"-0.02", "1"}, {"0.011", "2"}}));
    EXPECT_EQ(query("SELECT Value, typeof(Value) FROM marker10s ORDER BY Base_id"),
              (Rows{{"1", "integer"}, {"0", "integer"}}));
}

TEST_F(JournalTest, EventsGiveTheirFactorsAndDurations)
{
    struct Case {
        const char* name;
        Lines fields;    // type, state, duration high, low, factor, queue
        const char* table;
        Rows row;        // State, Duration, Percent or Ratio (as text), Queue
    } cases[] = {
        {"dip 9000", {"0", "0", "1", "5", "9000", "3"}, "dip", {{"0", "65541", "90.0", "3"}}},
        {"swell 1234", {"1", "1", "0", "320", "1234", "0"}, "swell", {{"1", "320", "1.234", "0"}}},
        {"swell 1150", {"1", "0", "0", "320", "1150", "2"}, "swell", {{"0", "320", "1.15", "2"}}},
        {"interruption 5", {"2", "0", "0", "7", "5", "1"}, "interruption", {{"0", "7", "0.05", "1"}}},
        {"dip 1", {"0", "0", "0", "0", "1", "0"}, "dip", {{"0", "0", "0.01", "0"}}},
        {"negative factor", {"0", "0", "0", "0", "-150", "0"}, "dip", {{"0", "0", "-1.5", "0"}}},
        {"type 3", {"3", "0", "0", "1", "100", "0"}, nullptr, {}},
        {"longest duration", {"0", "0", "140737488355327", "65535", "100", "0"}, "dip",
         {{"0", "9223372036854775807", "1.0", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_2010({record(1, "05.03.2014", "14:07:09", c.fields)});
        ASSERT_TRUE(convert_2010());
        for (const char* t : {"dip", "swell", "interruption"}) {
            const wxString share = std::string(t) == "swell" ? "Ratio" : "Percent";
            const Rows rows = query(wxString("SELECT State, Duration, ") + share + ", Queue FROM " + t);
            EXPECT_EQ(rows, c.table && std::string(c.table) == t ? c.row : Rows{}) << t;
        }
        if (c.table) {
            EXPECT_EQ(scalar(wxString("SELECT DateTimeQMT FROM Base JOIN ") + c.table + " USING (Base_id)"),
                      "2014-03-05 14:07:09");
        }
    }
    EXPECT_EQ(g_EventTables, (std::vector<wxString>{"dip", "swell", "interruption"}));
}

TEST_F(JournalTest, MarkerWordSplitsIntoThreePhaseFlags)
{
    struct Case {
        const char* word;
        Rows flags;
    } cases[] = {{"16", {{"0", "1", "0"}}}, {"291", {{"3", "2", "1"}}}, {"4095", {{"15", "15", "15"}}}, {"0", {{"0", "0", "0"}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        folder_2010();
        Lines l1 = numbers(124, 0);
        l1.push_back(c.word);
        write(1, {record(1, "05.03.2014", "14:10:00", l1)});
        ASSERT_TRUE(convert_2010());
        EXPECT_EQ(query("SELECT L1, L2, L3 FROM marker10m"), c.flags);
    }
}

// Logs whose lines end with CR alone hold the same records: the same database.
TEST_F(JournalTest, LogsWithCarriageReturnsAloneGiveTheSameDatabase)
{
    folder_2010();
    ASSERT_TRUE(convert_2010());
    const wxString expected = dump();
    ASSERT_TRUE(wxRemoveFile(db_path()));
    for (int n : {1, 2, 3, 4, 8}) {
        std::string text = bytes(log_path(n));
        for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1))
            text.erase(at + 1, 1);
        std::ofstream(log_path(n).ToStdString(), std::ios::binary | std::ios::trunc) << text;
    }
    ASSERT_TRUE(convert_2010());
    EXPECT_EQ(dump(), expected);
}

// Without one dated record in the measurement logs 1 to 4 there is nothing to report on,
// whatever the event log holds: said, and the previous database stays.
TEST_F(JournalTest, MeasurementLogsWithoutRecordsAreNamed)
{
    struct Case {
        const char* name;
        Lines records;   // of each of logs 1 to 4
    } cases[] = {
        {"title lines only", {}},
        {"no valid time stamp", {record(1, "5.3.2014", "14:10:00", {"1"}), "1;2;3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_2010();
        ASSERT_TRUE(convert_2010());
        const wxString before = dump();
        for (int n = 1; n <= 4; ++n)
            write(n, c.records);
        testsupport::LogCapture capture;
        EXPECT_FALSE(convert_2010());
        EXPECT_EQ(capture.count(wxString::Format(wxString::FromUTF8("Нет записей в файле %s"), log_path(1))), 1);
        EXPECT_EQ(dump(), before);
    }
}

TEST_F(JournalTest, EmptyLogsAndShortLinesAddNoRows)
{
    folder_2010();
    write(2, {});
    write(3, {"", "1;2;3", record(1, "05.03.2014", "14:10:00", numbers(9, 0))});
    write(8, {});
    // A log none of whose records passed their checks is an empty file.
    std::ofstream(log_path(4).ToStdString(), std::ios::trunc).close();
    ASSERT_TRUE(convert_2010());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ac10sdfreq"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM uthd10m"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dip"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM under10m"), "1");
    EXPECT_EQ(lines(3), Lines{record(1, "05.03.2014", "14:10:00", numbers(9, 0))});
}

// --- failures, cancels and repeated runs ------------------------------------------------

// A cancel or a bad number during the database build leaves the previous database whole.
TEST_F(JournalTest, CancelAndBadNumbersLeaveThePreviousDatabase)
{
    struct Case {
        const char* name;
        bool gost2010;
        int log;             // the log changed after the first run
        const char* value;   // its new first data value
        const char* cancel_on;
        const char* message;
    } cases[] = {
        {"13109 cancel in the merge", false, 6, "7", "3s tables", nullptr},
        {"13109 bad number in a merged log", false, 2, "abc", nullptr, "InitDB20:"},
        {"13109 bad number in log 7", false, 7, "1..2", nullptr, "InitDB20:"},
        {"13109 empty field", false, 2, "", nullptr, "InitDB20:"},
        {"2010 cancel while building", true, 4, "7", "Формирование базы данных", nullptr},
        {"2010 bad number in log 3", true, 3, "abc", nullptr, "InitDB20:"},
        {"2010 bad event field", true, 8, "x", nullptr, "InitDB20:"},
        {"2010 bad flag word", true, 1, "abc", nullptr, "InitDB20:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.gost2010 ? folder_2010() : folder_13109();
        ASSERT_TRUE(c.gost2010 ? convert_2010() : convert_13109());
        const wxString before = dump();
        // Change the first data value of the log's newest line (for log 1 of the 2010
        // folder: the flag word, its last value). In the 3-second folder only log 2's
        // newest line lies in the merged period.
        Lines l = lines(c.log);
        ASSERT_FALSE(l.empty());
        FieldReader f(l[0]);
        std::vector<std::string> fields;
        while (f.HasMore())
            fields.emplace_back(f.Next());
        fields[c.gost2010 && c.log == 1 ? fields.size() - 1 : 4] = c.value;
        std::string changed;
        for (const std::string& x : fields)
            changed += x + ";";
        l[0] = changed;
        write(c.log, l);

        ScriptedProgress progress;
        if (c.cancel_on)
            progress.cancel_on = wxString::FromUTF8(c.cancel_on);
        testsupport::LogCapture capture;
        EXPECT_FALSE(c.gost2010 ? convert_2010(&progress) : convert_13109(&progress));
        EXPECT_EQ(dump(), before);
        if (c.message) {
            bool found = false;
            for (const auto& e : capture.entries())
                found |= e.second.StartsWith(c.message);
            EXPECT_TRUE(found) << c.message;
        }
        // Nothing of the abandoned run is left, and the file is neither locked nor
        // inside a transaction.
        EXPECT_FALSE(wxFileExists(db_path() + ".new"));
        wxSQLite3Database db;
        db.Open(db_path());
        EXPECT_NO_THROW(db.ExecuteUpdate("BEGIN EXCLUSIVE;"));
        EXPECT_NO_THROW(db.ExecuteUpdate("COMMIT;"));
        db.Close();
    }
}

// Records the journal writer printed with a month field of 0 are converted (as January);
// lines without a time stamp that can be read are counted, and the count is logged.
TEST_F(JournalTest, MonthZeroRecordsAreConvertedAndUndatedLinesCounted)
{
    const std::string undated = record(9, "5.3.2014", "14:07:09", {"0", "0", "0", "5", "9000", "3"});
    {
        SCOPED_TRACE("2010");
        folder_2010({record(1, "31.00.2021", "23:59:59", {"0", "0", "0", "5", "9000", "3"}), undated,
                     record(2, "05.03.2014", "14:07:09", {"2", "0", "0", "7", "5", "1"})});
        testsupport::LogCapture capture;
        ASSERT_TRUE(convert_2010());
        EXPECT_EQ(query("SELECT DateTimeQMT, Duration FROM dip JOIN Base USING (Base_id)"),
                  (Rows{{"2021-01-31 23:59:59", "5"}}));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM interruption"), "1");
        EXPECT_EQ(capture.count(log_path(8) + wxString::FromUTF8(": строк без даты и времени, не преобразованных: 1")), 1);
        EXPECT_EQ(capture.entries().size(), 1u);
    }
    {
        SCOPED_TRACE("13109");
        folder_13109();
        write(6, {record(1, "05.03.2014", at(10), {"0,012"}), record(2, "05.00.2014", at(0), {"-0.02"}),
                  record(3, "05.03.2014", "12:00", {"1"})});
        write(7, {record(1, "05.00.2014", at(0), {"4", "5", "6", "0.5"}), record(2, "", "", {"1", "2", "3", "4"}),
                  record(3, "xx.03.2014", at(0), {"1", "2", "3", "4"})});
        testsupport::LogCapture capture;
        ASSERT_TRUE(convert_13109());
        EXPECT_EQ(query("SELECT DateTimeQMT, Value FROM ac10sdfreq JOIN Base USING (Base_id) ORDER BY 1"),
                  (Rows{{"2014-01-05 12:00:00", "-0.02"}, {"2014-03-05 12:00:10", "0.012"}}));
        EXPECT_EQ(query("SELECT DateTimeQMT, L1 FROM du1m JOIN Base USING (Base_id)"),
                  (Rows{{"2014-01-05 12:00:00", "4.0"}}));
        const wxString count = wxString::FromUTF8(": строк без даты и времени, не преобразованных: ");
        EXPECT_EQ(capture.count(log_path(6) + count + "1"), 1);
        EXPECT_EQ(capture.count(log_path(7) + count + "2"), 1);
        EXPECT_EQ(capture.entries().size(), 2u);
    }
}

// A conversion that fails says why: the database error, or the file, line and field at
// fault (shown as the Windows-1251 text it is); the previous database stays.
TEST_F(JournalTest, FailuresNameTheirCause)
{
    struct Case {
        const char* name;
        bool gost2010;
        int log;
        std::string line;      // the log's only record
        const char* message;   // UTF-8
    } cases[] = {
        {"2010 field in Windows-1251", true, 3,
         record(1, "05.03.2014", "14:10:00", {"1", "2", "\xE0\xE1\xE2", "4", "5", "6", "7", "8", "9"}),
         "InitDB20:datatype mismatch[20]: qmt123_log3.csv, строка 2: поле журнала 'абв' не является числом"},
        {"13109 field in Windows-1251", false, 7,
         record(1, "05.03.2014", at(0), {"1", "\xC0\xE1\xE2", "3", "4"}),
         "InitDB20:datatype mismatch[20]: qmt123_log7.csv, строка 2: поле журнала 'Абв' не является числом"},
        {"2010 cut record", true, 3, record(1, "05.03.2014", "14:10:00", {"1", "2", "3", "4", "5"}),
         "InitDB20:datatype mismatch[20]: qmt123_log3.csv, строка 2: запись журнала оборвана: недостает числа"},
        {"13109 cut record", false, 7, record(1, "05.03.2014", at(0), {"1", "2"}),
         "InitDB20:datatype mismatch[20]: qmt123_log7.csv, строка 2: запись журнала оборвана: недостает числа"},
        {"2010 event duration beyond 64 bits", true, 8,
         record(1, "05.03.2014", "14:07:09", {"0", "0", "140737488355328", "0", "9000", "3"}),
         "InitDB20:datatype mismatch[20]: qmt123_log8.csv, строка 2: длительность события 140737488355328 * 65536 + 0 "
         "слишком велика"},
        {"2010 event duration below 64 bits", true, 8,
         record(1, "05.03.2014", "14:07:09", {"0", "0", "-140737488355328", "-1", "9000", "3"}),
         "InitDB20:datatype mismatch[20]: qmt123_log8.csv, строка 2: длительность события -140737488355328 * 65536 + -1 "
         "слишком велика"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.gost2010 ? folder_2010() : folder_13109();
        ASSERT_TRUE(c.gost2010 ? convert_2010() : convert_13109());
        const wxString before = dump();
        write(c.log, {c.line});
        testsupport::LogCapture capture;
        EXPECT_FALSE(c.gost2010 ? convert_2010() : convert_13109());
        // The error line, then the same in the user's words, naming the database.
        ASSERT_EQ(capture.entries().size(), 2u);
        EXPECT_EQ(capture.entries()[0].second, wxString::FromUTF8(c.message));
        const wxString cause = wxString::FromUTF8(c.message).AfterFirst(']').Mid(2);
        EXPECT_EQ(capture.entries()[1].second, L"База данных " + db_path() + L" не построена: " + cause);
        EXPECT_EQ(dump(), before);
    }
}

// A full disk under the database: the error says so, and the previous database stays.
TEST_F(JournalTest, FullDiskIsNamedAndLeavesThePreviousDatabase)
{
    testsupport::SmallDisk disk(2048);
    ASSERT_TRUE(disk.mounted());
    struct Home {
        wxString& dir;
        wxString saved;
        ~Home() { dir = saved; }
    } home{dir, dir};
    dir = disk.path();
    for (bool gost2010 : {false, true}) {
        SCOPED_TRACE(gost2010 ? "2010" : "13109");
        gost2010 ? folder_2010() : folder_13109();
        // Sorted and converted once: the next run writes nothing but the database.
        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        const wxString before = dump();
        ASSERT_TRUE(disk.Fill());
        testsupport::LogCapture capture;
        EXPECT_FALSE(gost2010 ? convert_2010() : convert_13109());
        disk.Free();
        ASSERT_EQ(capture.entries().size(), 2u);
        EXPECT_TRUE(capture.entries()[0].second.StartsWith("InitDB13:")) << capture.entries()[0].second;
        EXPECT_EQ(capture.entries()[1].second, L"База данных " + db_path() + L" не построена: диск заполнен");
        EXPECT_EQ(dump(), before);
        EXPECT_FALSE(wxFileExists(db_path() + ".new"));
    }
}

TEST_F(JournalTest, SecondConversionOfTheSameFolderIsIdentical)
{
    for (bool gost2010 : {false, true}) {
        SCOPED_TRACE(gost2010 ? "2010" : "13109");
        gost2010 ? folder_2010() : folder_13109();
        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        std::vector<std::string> files;
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8})
            files.push_back(bytes(log_path(n)));
        const wxString first = dump();
        // A run that never ended left its unfinished file behind.
        {
            std::ofstream stale((db_path() + ".new").ToStdString(), std::ios::binary);
            stale << "not a database";
        }
        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        EXPECT_EQ(dump(), first);
        EXPECT_FALSE(wxFileExists(db_path() + ".new"));
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(bytes(log_path(n)), files[n - 1]) << "log " << n;
    }
}

// The serial number names the files: one that would lead out of the folder is refused
// before anything is read or written.
TEST_F(JournalTest, SerialNumberCannotLeadOutOfTheFolder)
{
    folder_13109();
    folder_2010();
    for (const char* suffix : {"/../123", "..\\123", "C:123"}) {
        SCOPED_TRACE(suffix);
        ScriptedProgress progress;
        testsupport::LogCapture capture;
        EXPECT_FALSE(csv_db_converter(dir, suffix, progress));
        EXPECT_FALSE(csv_db_converter_r2(dir, suffix, progress));
        EXPECT_TRUE(progress.calls.empty());
        EXPECT_EQ(capture.count(wxString::FromUTF8("Ошибка открытия файла ") + journal_db_name(dir, suffix)), 2);
    }
    EXPECT_FALSE(journal_suffix_ok("a/b"));
    EXPECT_TRUE(journal_suffix_ok("123"));
}

TEST_F(JournalTest, CancelBeforeTheDatabaseLeavesItUntouched)
{
    for (const char* stage : {"Открытие CSV файлов", "Запись CSV файлов", "Сортировка"}) {
        for (bool gost2010 : {false, true}) {
            SCOPED_TRACE(std::string(stage) + (gost2010 ? " 2010" : " 13109"));
            gost2010 ? folder_2010() : folder_13109();
            ScriptedProgress progress;
            progress.cancel_on = wxString::FromUTF8(stage);
            EXPECT_FALSE(gost2010 ? convert_2010(&progress) : convert_13109(&progress));
            EXPECT_FALSE(wxFileExists(db_path()));
        }
    }
}

// A termination request (the program asked to end) that comes while the converter's
// progress display answers ends the conversion where a confirmed cancel at the same step
// does: during the close the display's cancel question is refused, and the conversion
// would otherwise run to its end whatever it takes. The same steps, the same answer, the
// previous database and the logs as a cancel leaves them.
TEST_F(JournalTest, ATerminationRequestEndsAConversionAsItsCancelDoes)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    struct Seen {
        bool ok;
        size_t calls;
        std::vector<std::string> files;   // "name: bytes" of the folder, the database as its dump
    };
    for (bool gost2010 : {false, true}) {
        const char* building = gost2010 ? "Формирование базы данных" : "3s tables";
        for (const char* stage : {"Открытие CSV файлов", "Сортировка", "Запись CSV файлов", building}) {
            SCOPED_TRACE(std::string(stage) + (gost2010 ? " 2010" : " 13109"));
            const wxString at = wxString::FromUTF8(stage);
            auto run = [&](bool terminate) {
                // A previous database, and logs to sort again.
                gost2010 ? folder_2010() : folder_13109();
                EXPECT_TRUE(gost2010 ? convert_2010() : convert_13109());
                gost2010 ? folder_2010() : folder_13109();
                ScriptedProgress progress;
                if (terminate)
                    progress.on_update = [&](const wxString& text) {
                        if (text.StartsWith(at))
                            g_terminating = true;
                    };
                else
                    progress.cancel_on = at;
                Seen seen;
                seen.ok = gost2010 ? convert_2010(&progress) : convert_13109(&progress);
                g_terminating = false;
                seen.calls = progress.calls.size();
                EXPECT_TRUE(std::any_of(progress.calls.begin(), progress.calls.end(),
                                        [&](const auto& c) { return c.second.StartsWith(at); }))
                    << "the conversion never reached the step";
                for (const wxString& name : testsupport::files_in(dir))
                    seen.files.push_back((name + ": ").ToStdString() +
                                         (dir + name == db_path() ? dump().ToStdString() : bytes(dir + name)));
                return seen;
            };
            const Seen cancelled = run(false);
            const Seen terminated = run(true);
            EXPECT_FALSE(cancelled.ok);
            EXPECT_FALSE(terminated.ok);
            EXPECT_EQ(terminated.calls, cancelled.calls) << "the conversion went on after the request";
            EXPECT_EQ(terminated.files, cancelled.files);
        }
    }
}

// The database and the logs are rebuilt beside the files and renamed over them: the
// files keep their permissions, and a link stays a link to the rebuilt file.
TEST_F(JournalTest, RebuiltFilesKeepTheirPermissionsAndLinks)
{
    auto mode = [](const wxString& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.fn_str(), &st), 0) << file;
        return st.st_mode;
    };
    for (bool gost2010 : {false, true}) {
        SCOPED_TRACE(gost2010 ? "2010" : "13109");
        gost2010 ? folder_2010() : folder_13109();
        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        // The database and log 2 (in ring order, so rewritten) lie elsewhere, linked.
        const wxString away = dir + "away/";
        ASSERT_TRUE(wxFileName::Mkdir(away, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        gost2010 ? folder_2010() : folder_13109();
        write(2, gost2010 ? Lines{record(2, "05.03.2014", "14:00:00", numbers(123, 0)),
                                  record(1, "05.03.2014", "14:10:00", numbers(123, 1000))}
                          : Lines{line3s(2, 0), line3s(2, 3), line3s(2, 6)});
        for (const wxString& file : {db_path(), log_path(2)}) {
            const wxString target = away + wxFileName(file).GetFullName();
            ASSERT_TRUE(wxRenameFile(file, target));
            ASSERT_EQ(::symlink(target.fn_str(), file.fn_str()), 0);
            ASSERT_EQ(::chmod(target.fn_str(), 0640), 0);
        }
        ASSERT_EQ(::chmod(log_path(1).fn_str(), 0604), 0);
        ASSERT_EQ(::chmod(log_path(4).fn_str(), 0600), 0);
        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        EXPECT_EQ(mode(log_path(1)) & 0777, 0604u);
        EXPECT_EQ(mode(log_path(4)) & 0777, 0600u);
        for (const wxString& file : {db_path(), log_path(2)}) {
            EXPECT_TRUE(S_ISLNK(mode(file))) << file;
            EXPECT_EQ(mode(away + wxFileName(file).GetFullName()) & 0777, 0640u) << file;
        }
        EXPECT_EQ(lines(2).size(), gost2010 ? 2u : 3u);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base"), "4");
        wxFileName::Rmdir(away, wxPATH_RMDIR_RECURSIVE);
        wxRemoveFile(db_path());
        wxRemoveFile(log_path(2));
    }
}

// While a conversion runs, other connections wait for the journal database as they
// would for a rebuild in place, and afterwards they see the new one.
TEST_F(JournalTest, OtherConnectionsWaitWhileTheDatabaseIsRebuilt)
{
    for (bool gost2010 : {false, true}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(wxString(gost2010 ? "2010" : "13109") + (existing ? ", over a database" : ", first"));
            if (wxFileExists(db_path()))
                wxRemoveFile(db_path());
            gost2010 ? folder_2010() : folder_13109();
            if (existing) {
                ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
            }
            ScriptedProgress progress;
            int tried = 0, kept_out = 0;
            progress.on_update = [&](const wxString& text) {
                const wxString stage = gost2010 ? wxString::FromUTF8("Формирование базы данных") : wxString("3s tables");
                if (!text.StartsWith(stage))
                    return;
                ++tried;
                sqlite3* other = nullptr;
                ASSERT_EQ(sqlite3_open_v2(db_path().utf8_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
                const int rc = sqlite3_exec(other, "SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
                kept_out += rc == SQLITE_BUSY;
                sqlite3_close(other);
            };
            ASSERT_TRUE(gost2010 ? convert_2010(&progress) : convert_13109(&progress));
            EXPECT_GT(tried, 0);
            EXPECT_EQ(kept_out, tried);
            // The new database, whole.
            std::vector<wxString> expected;
            for (const auto& kv : gost2010 ? layout_2010() : layout_13109())
                expected.push_back(kv.first);
            EXPECT_EQ(tables(), expected);
        }
    }
}

// A database that a crash left in the middle of a transaction (its rollback journal
// beside it) is settled before it is replaced, so the journal is never played back into
// the new file.
TEST_F(JournalTest, RollbackJournalOfACrashNeverReachesTheNewDatabase)
{
    auto exec = [](sqlite3* db, const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    for (bool gost2010 : {false, true}) {
        SCOPED_TRACE(gost2010 ? "2010" : "13109");
        gost2010 ? folder_2010() : folder_13109();
        // The files as they stand at the crash: the database half written, its journal
        // holding the pages to put back.
        const wxString scratch = dir + "scratch.db";
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(scratch.utf8_str(), &db), SQLITE_OK);
        exec(db, "PRAGMA cache_size=1; CREATE TABLE t(x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM c WHERE i < 2000) INSERT INTO t SELECT randomblob(100) FROM c;");
        exec(db, "BEGIN; UPDATE t SET x = randomblob(100);");
        ASSERT_TRUE(wxCopyFile(scratch, db_path()));
        ASSERT_TRUE(wxCopyFile(scratch + "-journal", db_path() + "-journal"));
        exec(db, "ROLLBACK;");
        sqlite3_close(db);

        ASSERT_TRUE(gost2010 ? convert_2010() : convert_13109());
        EXPECT_FALSE(wxFileExists(db_path() + "-journal"));
        EXPECT_EQ(scalar("PRAGMA integrity_check"), "ok");
        std::vector<wxString> expected;
        for (const auto& kv : gost2010 ? layout_2010() : layout_13109())
            expected.push_back(kv.first);
        EXPECT_EQ(tables(), expected);
        wxRemoveFile(scratch);
    }
}

// A first conversion that fails leaves no database behind; a path taken by a folder,
// before the run or while it runs (so that the new file cannot be put in its place),
// fails the run with one error line and its Russian sentence, and leaves the folder and no
// new file.
TEST_F(JournalTest, FailedRunsLeaveNoFilesBehind)
{
    enum Way { Cancel, FolderBefore, FolderDuring };
    struct Case {
        const char* name;
        bool gost2010;
        Way way;
        const char* stage;   // where the run is cancelled or the folder appears
        const char* message;
        const char* why;     // the Russian sentence's cause
    } cases[] = {
        {"13109 first run cancelled", false, Cancel, "3s tables", nullptr, nullptr},
        {"2010 first run cancelled", true, Cancel, "Формирование базы данных", nullptr, nullptr},
        {"13109 path is a folder", false, FolderBefore, nullptr, "InitDB14:",
         "это папка, а не файл базы данных"},
        {"2010 path is a folder", true, FolderBefore, nullptr, "InitDB14:",
         "это папка, а не файл базы данных"},
        {"13109 path becomes a folder", false, FolderDuring, "3s tables", "InitDB14:",
         "не удалось заменить "},
        {"2010 path becomes a folder", true, FolderDuring, "Формирование базы данных", "InitDB14:",
         "не удалось заменить "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.gost2010 ? folder_2010() : folder_13109();
        const wxString inside = db_path() + "/inside";
        if (c.way == FolderBefore) {
            ASSERT_TRUE(wxFileName::Mkdir(inside, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        }
        ScriptedProgress progress;
        if (c.way == Cancel)
            progress.cancel_on = wxString::FromUTF8(c.stage);
        if (c.way == FolderDuring) {
            progress.on_update = [&](const wxString& text) {
                if (text.StartsWith(wxString::FromUTF8(c.stage)) && !wxDirExists(inside)) {
                    ASSERT_TRUE(wxRemoveFile(db_path()));
                    ASSERT_TRUE(wxFileName::Mkdir(inside, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
                }
            };
        }
        testsupport::LogCapture capture;
        EXPECT_FALSE(c.gost2010 ? convert_2010(&progress) : convert_13109(&progress));
        EXPECT_FALSE(wxFileExists(db_path()));
        EXPECT_EQ(wxDirExists(inside), c.way != Cancel);
        EXPECT_FALSE(wxFileName::Exists(db_path() + ".new", wxFILE_EXISTS_ANY));
        if (c.message) {
            ASSERT_EQ(capture.entries().size(), 2u);
            EXPECT_TRUE(capture.entries()[0].second.StartsWith(c.message)) << capture.entries()[0].second;
            EXPECT_TRUE(capture.entries()[1].second.StartsWith(L"База данных " + db_path() + L" не построена: " +
                                                               wxString::FromUTF8(c.why)))
                << capture.entries()[1].second;
        }
        if (wxDirExists(db_path()))
            wxFileName::Rmdir(db_path(), wxPATH_RMDIR_RECURSIVE);
    }
}

} // namespace
