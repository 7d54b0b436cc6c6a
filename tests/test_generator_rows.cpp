// The report generator's settings reader and the day template's sample rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "generator/rows.h"
#include "generator/settings.h"
#include "reports/reportsettings.h"
#include "tests/test_support.h"

namespace {

// Converts a wide literal to Windows-1251 bytes through ToWindows1251 and records a test failure
// if a character has no Windows-1251 form; the bytes in out are returned either way.
std::string cp1251(const wchar_t* text)
{
    std::string out;
    EXPECT_TRUE(ToWindows1251(wxString(text), out));
    return out;
}

// Loads XML text from memory; a parse failure is recorded together with the text, but the document
// is still returned, so a caller cannot count on a root after such a failure.
std::unique_ptr<wxXmlDocument> parse(const wxString& xml)
{
    auto doc = std::make_unique<wxXmlDocument>();
    wxStringInputStream in(xml);
    EXPECT_TRUE(doc->Load(in)) << xml;
    return doc;
}

// The settings live in globals, so each test starts from default GeneratorSettings. TearDown
// resets both globals, including the ReportSettings that the round-trip test fills, before the
// next test runs.
class GeneratorSettingsXml : public ::testing::Test {
protected:
    void SetUp() override { g_GeneratorSettings = GeneratorSettings(); }
    void TearDown() override
    {
        g_GeneratorSettings = GeneratorSettings();
        g_ReportData = ReportSettings();
    }
    // Wraps the given child elements in a ReportData root, the element ReadReportData reads, and
    // requires the read to report success.
    void read(const wxString& children)
    {
        auto doc = parse("<ReportData>" + children + "</ReportData>");
        EXPECT_TRUE(ReadReportData(doc->GetRoot()));
    }
};

// Everything the workstation writes arrives in the field of the same name.
TEST_F(GeneratorSettingsXml, ReadsWhatTheWorkstationWrites)
{
    // The round trip runs through the globals themselves: g_ReportData is saved, and the read
    // fills g_GeneratorSettings.
    ReportSettings& r = g_ReportData;
    int k = 0;
    // k keeps counting across every array, so no two texts are alike (Header gets Текст 0 to 3,
    // LeftHeader Текст 4 to 8, and so on). Each text carries <, &, " and >, so the saved
    // attributes must be escaped and read back unescaped.
    auto fill = [&k](wxString* texts, int n) {
        for (int i = 0; i < n; ++i)
            texts[i] = wxString::Format(L"Текст %d <&\">", k++);
    };
    // The counts given to fill are the array lengths that the comparisons below check; the comma
    // operator only strings the calls together.
    fill(r.Header, 4), fill(r.LeftHeader, 5), fill(r.RightHeader, 4), fill(r.Approve, 3);
    fill(r.Main, 4), fill(r.Footer, 2), fill(r.Page1_1, 2), fill(r.Page1_2, 1);
    fill(r.Page1_3, 3), fill(r.Page1_5, 1), fill(r.Page1_6, 4), fill(r.Page1_7, 6);
    fill(r.Page1_8, 1), fill(r.att_Header, 4), fill(r.dt_max_load_begin, 7);
    fill(r.dt_max_load_end, 7);
    r.CurrentPage = 3;
    // A time with non-zero seconds shows whether dt_begin keeps its seconds through the save and
    // the read.
    r.dt_begin = wxDateTime(5, wxDateTime::Mar, 2013, 23, 4, 59);
    r.n_Dayes = "5";
    r.Unom = 2;
    // The path holds Cyrillic given as UTF-8; unlike every other text it is compared below with
    // its UTF-8 bytes, not with Windows-1251.
    r.DB = wxString::FromUTF8("/home/u/Документы/qmt880_1.db");
    // The element is written and read in memory, with no file; ReadReportData's return value is
    // not checked here, only the fields it fills.
    wxXmlNode element(wxXML_ELEMENT_NODE, "ReportData");
    SaveReportData(&element);
    ReadReportData(&element);

    const GeneratorSettings& g = g_GeneratorSettings;
    // Converts each expected wide text with ToWindows1251 and compares the bytes. An ASSERT inside
    // the lambda leaves only the lambda, and the name with the index marks which element differs.
    auto same = [](const wxString* texts, const std::string* got, int n, const char* name) {
        for (int i = 0; i < n; ++i) {
            std::string want;
            ASSERT_TRUE(ToWindows1251(texts[i], want));
            EXPECT_EQ(got[i], want) << name << i;
        }
    };
    same(r.Header, g.Header, 4, "Header"), same(r.LeftHeader, g.LeftHeader, 5, "LeftHeader");
    same(r.RightHeader, g.RightHeader, 4, "RightHeader"), same(r.Approve, g.Approve, 3, "Approve");
    same(r.Main, g.Main, 4, "Main"), same(r.Footer, g.Footer, 2, "Footer");
    same(r.Page1_1, g.Page1_1, 2, "Page1_1"), same(r.Page1_2, g.Page1_2, 1, "Page1_2");
    same(r.Page1_3, g.Page1_3, 3, "Page1_3"), same(r.Page1_5, g.Page1_5, 1, "Page1_5");
    same(r.Page1_6, g.Page1_6, 4, "Page1_6"), same(r.Page1_7, g.Page1_7, 6, "Page1_7");
    same(r.Page1_8, g.Page1_8, 1, "Page1_8"), same(r.att_Header, g.att_Header, 4, "att_Header");
    same(r.dt_max_load_begin, g.dt_max_load_begin, 7, "begin");
    same(r.dt_max_load_end, g.dt_max_load_end, 7, "end");
    EXPECT_EQ(g.CurrentPage, 3);
    EXPECT_EQ(g.dt_begin, r.dt_begin);
    EXPECT_EQ(g.n_Dayes, "5");
    EXPECT_EQ(g.Unom, 2);
    EXPECT_EQ(g.DB, "/home/u/Документы/qmt880_1.db");  // the path's own bytes
}

TEST_F(GeneratorSettingsXml, Values)
{
    // Each case gives a trace name, the child elements to read and a check. Elements of the same
    // name are read in document order, so a later usable value overwrites an earlier one; the
    // "keeps" and "refuses" cases are observed through that.
    const struct {
        const char* name;
        const wchar_t* children;
        std::function<void(const GeneratorSettings&)> check;
    } cases[] = {
        {"Cyrillic text in Windows-1251", L"<Header1 Value=\"Лаборатория\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Header[0], cp1251(L"Лаборатория")); }},
        {"a character Windows-1251 lacks refuses the value",
         L"<Header1 Value=\"old\"/><Header1 Value=\"Лаб 中\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Header[0], "old"); }},
        {"an empty value keeps the field", L"<Main2 Value=\"x\"/><Main2 Value=\"\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Main[1], "x"); }},
        {"the later usable value wins", L"<Footer2 Value=\"a\"/><Footer2 Value=\"b\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Footer[1], "b"); }},
        {"a path keeps a character Windows-1251 lacks", L"<DB Value=\"/d/中/база.db\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.DB, "/d/中/база.db"); }},
        {"CurrentPage empty or absent reads 0",
         L"<CurrentPage Value=\"4\"/><CurrentPage Value=\"\"/><Unom Value=\"2\"/><CurrentPage/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.CurrentPage, 0); }},
        {"CurrentPage ignores what follows its digits", L"<CurrentPage Value=\"12abc\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.CurrentPage, 12); }},
        {"Unom empty keeps, no digits give 0",
         L"<Unom Value=\"2\"/><Unom Value=\"\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Unom, 2); }},
        {"Unom without digits", L"<Unom Value=\"2\"/><Unom Value=\"x\"/>",
         [](const GeneratorSettings& g) { EXPECT_EQ(g.Unom, 0); }},
        {"no range test here", L"<Unom Value=\"9\"/><n_Dayes Value=\"12\"/>",
         [](const GeneratorSettings& g) {
             // Reading applies no bounds: Unom 9 and n_Dayes 12 are stored as written.
             EXPECT_EQ(g.Unom, 9);
             EXPECT_EQ(g.n_Dayes, "12");
         }},
        {"dt_begin in its own form", L"<dt_begin Value=\"10.01.2013 12:00:00\"/>",
         [](const GeneratorSettings& g) {
             // Only day.month.year hour:minute:second is accepted; the ISO form in the next case
             // leaves dt_begin invalid.
             EXPECT_EQ(g.dt_begin, wxDateTime(10, wxDateTime::Jan, 2013, 12, 0, 0));
         }},
        {"dt_begin in the database form stays invalid",
         L"<dt_begin Value=\"2013-01-10 12:00:00\"/>",
         [](const GeneratorSettings& g) { EXPECT_FALSE(g.dt_begin.IsValid()); }},
        {"other names are skipped", L"<DUML1 Value=\"5\"/><UserDirectory Dir=\"/x/\"/>",
         [](const GeneratorSettings& g) {
             // Unknown names change nothing, so the fields keep the defaults the loop reset them
             // to.
             EXPECT_EQ(g.Unom, 0);
             EXPECT_EQ(g.DB, "");
         }},
        {"the interval texts of all seven days",
         L"<dt_max_load_begin_6 Value=\"08:15\"/><dt_max_load_end_3 Value=\"21:00\"/>",
         [](const GeneratorSettings& g) {
             // The suffix after the last underscore is the day index from 0 to 6, so _6 fills the
             // seventh entry and _3 the fourth.
             EXPECT_EQ(g.dt_max_load_begin[6], "08:15");
             EXPECT_EQ(g.dt_max_load_end[3], "21:00");
         }},
    };
    // The global is reset before every case so no value leaks from one case into the next, and
    // SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_GeneratorSettings = GeneratorSettings();
        read(wxString(c.children));
        c.check(g_GeneratorSettings);
    }
}

// Hours and minutes are required and seconds are optional; a trailing colon reads as 0 seconds,
// and anything after a third field is ignored. Non-digit fields read as 0 ("ab:cd" gives 00:00),
// but an empty hour or minute fails. Hours must be 0 to 23, minutes and seconds 0 to 59.
TEST(ParseTimeOfDay, Texts)
{
    const struct {
        const char* text;
        bool ok;
        int h, m, s;
    } cases[] = {
        {"7:30", true, 7, 30, 0},       {"07:30:15", true, 7, 30, 15},
        {"7:30:", true, 7, 30, 0},      {"7:30:15:99", true, 7, 30, 15},
        {"ab:cd", true, 0, 0, 0},       {" 7:05x", true, 7, 5, 0},
        {":30", false, 0, 0, 0},        {"7", false, 0, 0, 0},
        {"7::15", false, 0, 0, 0},      {"", false, 0, 0, 0},
        {"7:", false, 0, 0, 0},         {"24:00", false, 0, 0, 0},
        {"7:60", false, 0, 0, 0},       {"7:30:60", false, 0, 0, 0},
        {"-1:30", false, 0, 0, 0},
        // Windows-1251 letters after the digits are ignored like any other
        {"7\xf7:30\xec\xe8\xed", true, 7, 30, 0},
    };
    for (const auto& c : cases) {
        // A late start: the new time of day lies before it, the date stays.
        const wxDateTime before(3, wxDateTime::Feb, 2014, 18, 45, 10);
        wxDateTime dt = before;
        // LogCapture collects the records logged during this iteration, so each case counts only
        // its own messages.
        testsupport::LogCapture log;
        // Only the time of day of dt changes; the expected value keeps 3 February 2014 with the
        // parsed hour, minute and second.
        EXPECT_EQ(ParseTimeOfDay(c.text, dt), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(dt, wxDateTime(3, wxDateTime::Feb, 2014, c.h, c.m, c.s)) << c.text;
            EXPECT_EQ(log.count("Wrong date"), 0);
        } else {
            // On failure dt is left as it was and exactly one error record, "Wrong date", is
            // logged. The ASSERT stops the test there, so entries()[0] is never read from an empty
            // list.
            EXPECT_EQ(dt, before) << c.text;
            ASSERT_EQ(log.entries().size(), 1u) << c.text;
            EXPECT_EQ(log.entries()[0].first, wxLOG_Error);
            EXPECT_EQ(log.entries()[0].second, "Wrong date");
        }
    }
}

// Fills twelve pieces with "|" and sets pieces 10 and 11, the two that ExtractIntervalRow cuts the
// sample row from.
Pieces interval_pieces(const std::string& p10, const std::string& p11)
{
    Pieces p(12, "|");
    p[10] = p10;
    p[11] = p11;
    return p;
}

// The sample row runs from the last "<tr" before Friday in piece 10 up to the first "</tr>" in
// piece 11. Its first part drops the word Friday ("<tr i>:"), its second part is piece 11 through
// "</tr>", and each piece keeps only what lies outside the row.
TEST(ExtractIntervalRow, Cases)
{
    const struct {
        const char* name;
        Pieces pieces;
        bool ok;
        std::string p10, p11;
        RowTemplate row;
    } cases[] = {
        {"sample row cut", interval_pieces("a<tr x>b<tr i>Friday:", ";</tr>c</tr>d"), true,
         "a<tr x>b", "c</tr>d", {"<tr i>:", ";</tr>"}},
        {"Friday twice", interval_pieces("<tr i>FridayFriday", "</tr>"), false,
         "<tr i>FridayFriday", "</tr>", {}},
        {"no row tag", interval_pieces("<td>Friday", "</tr>"), false, "<td>Friday", "</tr>", {}},
        {"row never closed", interval_pieces("a<tr i>Friday", "no end"), false, "a", "no end",
         {"<tr i>"}},
        {"too few pieces", Pieces(11, "<tr Friday</tr>"), false, "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces p = c.pieces;
        RowTemplate row;
        EXPECT_EQ(ExtractIntervalRow(p, row), c.ok);
        EXPECT_EQ(row, c.row);
        // Once the row start is found, piece 10 and the first part are changed even if piece 11
        // has no "</tr>" ("row never closed"). With fewer than twelve pieces, the whole vector
        // must come back unchanged.
        if (p.size() >= 12) {
            EXPECT_EQ(p[10], c.p10);
            EXPECT_EQ(p[11], c.p11);
        } else {
            EXPECT_EQ(p, c.pieces);
        }
    }
}

TEST(ExtractTableRow, Cases)
{
    // base 2: order 2 at markers 2..7, the sample row at markers 8..13
    Pieces good(15, ",");
    // The row starts at "<tr" in piece 8 and ends after the first "</tr>" in piece 14; unlike the
    // interval row, Friday stays in the first part.
    good[8] = "</tr><tr h>Friday=";
    good[14] = ".</tr>rest";
    Pieces row_ok = good;
    RowTemplate row;
    // The template holds seven parts: the tail of piece 8, pieces 9 to 13 whole, and piece 14
    // through "</tr>". Piece 8 keeps "</tr>" and piece 14 keeps "rest".
    EXPECT_TRUE(ExtractTableRow(2, row_ok, row));
    EXPECT_EQ(row, (RowTemplate{"<tr h>Friday=", ",", ",", ",", ",", ",", ".</tr>"}));
    EXPECT_EQ(row_ok[8], "</tr>");
    EXPECT_EQ(row_ok[14], "rest");

    // With base 2 the last piece read is 14, so fourteen pieces fail before any cut is made, and
    // the row stays empty.
    Pieces short_by_one(good.begin(), good.end() - 1);
    RowTemplate none;
    EXPECT_FALSE(ExtractTableRow(2, short_by_one, none));
    EXPECT_TRUE(none.empty());

    // A row without a closing tag fails after six parts are taken and after piece 8 has already
    // been cut.
    Pieces unclosed = good;
    unclosed[14] = "no end";
    RowTemplate cut;
    EXPECT_FALSE(ExtractTableRow(2, unclosed, cut));
    EXPECT_EQ(cut.size(), 6u);
    EXPECT_EQ(unclosed[8], "</tr>");
}

// One row is written per order from 3 to 40. Each row is the first part with Friday replaced by
// the order number, then, in turn, one value and the next part.
TEST(HarmonicRows, OneRowPerOrder)
{
    // The 234 values are six per order for orders 2 to 40. Order n starts at value 6 * (n - 2), so
    // order 3 starts at v6 and order 40 at v228, and the six values of order 2 are not written.
    std::vector<std::string> results(234);
    for (size_t i = 0; i < results.size(); ++i)
        results[i] = "v" + std::to_string(i);
    const std::string rows =
        HarmonicRows({"<tr>Friday:", ",", ",", ",", ",", ",", ";"}, results);
    EXPECT_EQ(rows.substr(0, 33), "<tr>3:v6,v7,v8,v9,v10,v11;<tr>4:v");
    EXPECT_EQ(rows.substr(rows.size() - 37), "<tr>40:v228,v229,v230,v231,v232,v233;");

    // A row template cut short takes five values per order.
    const std::string shorter = HarmonicRows({"Friday:", ",", ",", ",", ",", ";"}, results);
    // The start stays at v6 while the stride follows the template's length: order 3 takes v6 to
    // v10, and order 4 begins at v11.
    EXPECT_EQ(shorter.substr(0, 34), "3:v6,v7,v8,v9,v10;4:v11,v12,v13,v1");

    // An empty template, a first part without Friday or with it twice, and too few values for
    // order 40 each throw DataError.
    EXPECT_THROW(HarmonicRows({}, results), DataError);
    EXPECT_THROW(HarmonicRows({"<tr>:", ","}, results), DataError);
    EXPECT_THROW(HarmonicRows({"FridayFriday", ","}, results), DataError);
    EXPECT_THROW(HarmonicRows({"Friday", ",", ",", ",", ",", ",", ";"},
                              std::vector<std::string>(100, "x")),
                 DataError);
}

} // namespace
