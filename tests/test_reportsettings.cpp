// The two report records in the settings file: ReportData and Report2010Data elements.
#include <gtest/gtest.h>
#include <memory>
#include <vector>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "reports/reportsettings.h"

namespace {

// The load and save functions read and write the globals g_ReportData and g_Report2010Data, so
// both are reset to defaults before and after each test and no test sees another's values.
class ReportXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_ReportData = ReportSettings();
        g_Report2010Data = Report2010Settings();
    }
    void TearDown() override { SetUp(); }
};

// A failed parse is a failed expectation rather than an assertion, so the caller still gets a
// document object back.
std::unique_ptr<wxXmlDocument> parse(const wxString& xml)
{
    auto doc = std::make_unique<wxXmlDocument>();
    wxStringInputStream in(xml);
    EXPECT_TRUE(doc->Load(in)) << xml;
    return doc;
}

// Fills every element of a fixed-size array, with N taken from its type, using a number sign and
// the characters <&" so that the save must escape them and the load must restore them.
template <size_t N>
void fill(wxString (&texts)[N], const wxString& stem)
{
    for (size_t i = 0; i < N; ++i)
        texts[i] = wxString::Format(L"%s №%zu <&\">", stem, i);
}

// Sets the fields both records share to values other than their defaults, so a key that the save
// or the load misses shows up as a difference.
template <class R>
void fill_common(R& r)
{
    r.CurrentPage = 2;
    fill(r.Header, "Header");
    fill(r.LeftHeader, "LeftHeader");
    fill(r.RightHeader, "RightHeader");
    fill(r.Approve, "Approve");
    fill(r.Main, "Main");
    fill(r.Footer, "Footer");
    fill(r.Page1_1, "Page1_1");
    fill(r.Page1_2, "Page1_2");
    fill(r.Page1_3, "Page1_3");
    // This moment must be saved as "05.03.2013 23:04:59", which is the form the load parses back.
    r.dt_begin = wxDateTime(5, wxDateTime::Mar, 2013, 23, 4, 59);
    r.n_Dayes = "5";
    fill(r.Page1_5, "Page1_5");
    fill(r.Page1_6, "Page1_6");
    fill(r.Page1_7, "Page1_7");
    fill(r.att_Header, "att_Header");
    r.Unom = 3;
    r.DB = "/home/u/db_1.db";
}

// Makes n keys of the form stem+index, counting from first: keys("Header", 4, 1) gives
// Header1..Header4, while keys("Page1_1_", 2, 0) gives Page1_1_0 and Page1_1_1.
std::vector<wxString> keys(const wxString& stem, int n, int first)
{
    std::vector<wxString> out;
    for (int i = 0; i < n; ++i)
        out.push_back(wxString::Format("%s%d", stem, i + first));
    return out;
}

// The key order of the file; page7 is the number of Page1_7 texts (6 or 4).
std::vector<wxString> head_keys(int page7)
{
    // CurrentPage comes first, and the parts follow in the order the save writes them, so the
    // comparison checks order as well as names.
    std::vector<wxString> k = {"CurrentPage"};
    for (auto part : {keys("Header", 4, 1), keys("LeftHeader", 5, 1), keys("RightHeader", 4, 1),
                      keys("Approve", 3, 1), keys("Main", 4, 1), keys("Footer", 2, 1),
                      keys("Page1_1_", 2, 0), keys("Page1_2_", 1, 0), keys("Page1_3_", 3, 0),
                      std::vector<wxString>{"dt_begin", "n_Dayes"}, keys("Page1_5_", 1, 0),
                      keys("Page1_6_", 4, 0), keys("Page1_7_", page7, 0)})
        k.insert(k.end(), part.begin(), part.end());
    return k;
}

// Lists the names of the element's direct children in document order, duplicates included.
std::vector<wxString> child_names(const wxXmlNode& element)
{
    std::vector<wxString> names;
    for (const wxXmlNode* c = element.GetChildren(); c; c = c->GetNext())
        names.push_back(c->GetName());
    return names;
}

// Returns the Value of the first child named key. "<absent>" and "<no child>" tell a missing
// attribute and a missing element apart from an empty value.
wxString value_of(const wxXmlNode& element, const wxString& key)
{
    for (const wxXmlNode* c = element.GetChildren(); c; c = c->GetNext())
        if (c->GetName() == key)
            return c->GetAttribute("Value", "<absent>");
    return "<no child>";
}

// Saves through the document text, so that escaping is part of the trip.
wxString saved_text(bool (*save)(wxXmlNode*), const char* root)
{
    // The root carries the record's element name, and the save function adds its children beneath
    // it.
    wxXmlDocument doc;
    doc.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, root));
    save(doc.GetRoot());
    wxString text;
    wxStringOutputStream out(&text);
    // Comparing the saved text covers escaping and child order as well as values.
    EXPECT_TRUE(doc.Save(out));
    return text;
}

} // namespace

TEST_F(ReportXml, ReportDataRoundTripRestoresAll63Keys)
{
    ReportSettings& r = g_ReportData;
    fill_common(r);
    fill(r.Page1_8, "Page1_8");
    for (int i = 0; i < 7; ++i) {
        r.dt_max_load_begin[i] = wxString::Format("0%d:15", i);
        r.dt_max_load_end[i] = wxString::Format("2%d:45", i % 4);
    }
    // first is the text saved from the filled values. Reloading it into defaults and saving again
    // must give the same text exactly.
    const wxString first = saved_text(SaveReportData, "ReportData");

    auto doc = parse(first);
    std::vector<wxString> expected = head_keys(6);
    for (auto part : {keys("Page1_8_", 1, 0), keys("att_Header_", 4, 0),
                      keys("dt_max_load_begin_", 7, 0), keys("dt_max_load_end_", 7, 0),
                      std::vector<wxString>{"Unom", "DB"}})
        expected.insert(expected.end(), part.begin(), part.end());
    // 63 = 42 head keys with six Page1_7 texts, plus Page1_8_0, four att_Header keys, seven
    // load-begin and seven load-end times, Unom and DB.
    ASSERT_EQ(expected.size(), 63u);
    EXPECT_EQ(child_names(*doc->GetRoot()), expected);
    EXPECT_EQ(value_of(*doc->GetRoot(), "dt_begin"), "05.03.2013 23:04:59");

    g_ReportData = ReportSettings();
    LoadReportData(doc->GetRoot());
    EXPECT_EQ(saved_text(SaveReportData, "ReportData"), first);
    // dt_begin comes back as the same moment, to the second.
    EXPECT_EQ(g_ReportData.dt_begin, wxDateTime(5, wxDateTime::Mar, 2013, 23, 4, 59));
}

TEST_F(ReportXml, Report2010DataRoundTripRestores62KeysButNotTheSerial)
{
    Report2010Settings& r = g_Report2010Data;
    fill_common(r);
    // Serial is set but is not among the expected keys, so it is not saved and the load leaves it
    // empty.
    r.Serial = "12345";
    int* shifts[] = {&r.DUML1, &r.DUML2, &r.DUML3, &r.DUPL1, &r.DUPL2, &r.DUPL3,
                     &r.F95M,  &r.F95P,  &r.F100M, &r.F100P, &r.K2U95, &r.K0U95,
                     &r.K2U100, &r.K0U100, &r.FST, &r.FLT};
    // Gives the 16 shift fields the distinct values -8..7 in array order, so a key written from
    // the wrong field shows the wrong number.
    for (int i = 0; i < 16; ++i)
        *shifts[i] = i - 8;
    const wxString first = saved_text(SaveReport2010Data, "Report2010Data");

    auto doc = parse(first);
    std::vector<wxString> expected = head_keys(4);
    for (auto part : {keys("att_Header_", 4, 0),
                      std::vector<wxString>{"Unom", "DB", "DUML1", "DUML2", "DUML3", "DUPL1",
                                            "DUPL2", "DUPL3", "F95M", "F100M", "F95P", "F100P",
                                            "K2U95", "K2U100", "K0U95", "K0U100", "FST",
                                            "FLT"}})
        expected.insert(expected.end(), part.begin(), part.end());
    // 62 = 40 head keys with four Page1_7 texts, four att_Header keys and 18 named keys. The file
    // orders F95M, F100M, F95P, F100P, which differs from the array.
    ASSERT_EQ(expected.size(), 62u);
    EXPECT_EQ(child_names(*doc->GetRoot()), expected);
    EXPECT_EQ(value_of(*doc->GetRoot(), "F95P"), "-1"); // declared 8th: each key its field
    EXPECT_EQ(value_of(*doc->GetRoot(), "DUML1"), "-8");

    g_Report2010Data = Report2010Settings();
    LoadReport2010Data(doc->GetRoot());
    EXPECT_EQ(saved_text(SaveReport2010Data, "Report2010Data"), first);
    // The reloaded record has no Serial, because the saved text never held one.
    EXPECT_EQ(g_Report2010Data.Serial, "");
}

// A default ReportSettings has an invalid dt_begin. The save writes it as an empty value, and
// loading that empty value keeps it invalid instead of parsing it.
TEST_F(ReportXml, UnsetSurveyStartIsWrittenEmptyAndKeptOnLoad)
{
    wxXmlNode element(wxXML_ELEMENT_NODE, "ReportData");
    SaveReportData(&element);
    EXPECT_EQ(value_of(element, "dt_begin"), "");
    LoadReportData(&element);
    EXPECT_FALSE(g_ReportData.dt_begin.IsValid());
}

// Each case starts from DB "old.db", n_Dayes "7", a fixed dt_begin, CurrentPage 4 and Unom 2, so a
// refused value is seen kept. For CurrentPage, " 12abc" takes its leading 12, an absent or empty
// value gives 0, and a number too large for int keeps 4. For Unom, both 7 and empty keep 2.
TEST_F(ReportXml, ReportDataLoadEdgeCases)
{
    const struct {
        const char* what;
        const char* children;
        void (*check)(const ReportSettings&);
    } cases[] = {
        {"empty DB and n_Dayes keep their values", "<DB Value=''/><n_Dayes Value=''/>",
         [](const ReportSettings& r) {
             EXPECT_EQ(r.DB, "old.db");
             EXPECT_EQ(r.n_Dayes, "7");
         }},
        {"n_Dayes outside 1..7 is not taken", "<n_Dayes Value='9'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.n_Dayes, "7"); }},
        {"n_Dayes in range", "<n_Dayes Value='3'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.n_Dayes, "3"); }},
        {"database time-stamp form does not parse", "<dt_begin Value='2012-05-01 10:00:00'/>",
         [](const ReportSettings& r) {
             EXPECT_EQ(r.dt_begin, wxDateTime(1, wxDateTime::Jan, 2011, 8, 0, 0));
         }},
        {"trailing text does not parse", "<dt_begin Value='01.05.2012 10:00:00 x'/>",
         [](const ReportSettings& r) {
             EXPECT_EQ(r.dt_begin, wxDateTime(1, wxDateTime::Jan, 2011, 8, 0, 0));
         }},
        {"survey start", "<dt_begin Value='01.05.2012 10:00:00'/>",
         [](const ReportSettings& r) {
             EXPECT_EQ(r.dt_begin, wxDateTime(1, wxDateTime::May, 2012, 10, 0, 0));
         }},
        {"later non-empty Header1 wins",
         "<Header1 Value='a'/><Header1 Value='b'/><Header2 Value='c'/><Header2 Value=''/>",
         [](const ReportSettings& r) {
             // Of the two Header1 elements the later one, "b", is taken. The empty Header2 after
             // "c" leaves "c".
             EXPECT_EQ(r.Header[0], "b");
             EXPECT_EQ(r.Header[1], "c");
         }},
        {"keys of the other record and unknown case are ignored",
         "<DUML1 Value='5'/><db Value='x'/><Serial Value='1'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.DB, "old.db"); }},
        {"CurrentPage without Value", "<CurrentPage/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.CurrentPage, 0); }},
        {"CurrentPage empty", "<CurrentPage Value=''/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.CurrentPage, 0); }},
        {"CurrentPage trailing text", "<CurrentPage Value=' 12abc'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.CurrentPage, 12); }},
        {"CurrentPage overflow", "<CurrentPage Value='99999999999'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.CurrentPage, 4); }},
        {"Unom outside the four classes", "<Unom Value='7'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.Unom, 2); }},
        {"Unom empty", "<Unom Value=''/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.Unom, 2); }},
        {"Unom", "<Unom Value='3'/>",
         [](const ReportSettings& r) { EXPECT_EQ(r.Unom, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_ReportData = ReportSettings();
        g_ReportData.DB = "old.db";
        g_ReportData.n_Dayes = "7";
        g_ReportData.dt_begin = wxDateTime(1, wxDateTime::Jan, 2011, 8, 0, 0);
        g_ReportData.CurrentPage = 4;
        g_ReportData.Unom = 2;
        // The case's children go as raw XML inside the record's root element.
        auto doc = parse(wxString("<ReportData>") + c.children + "</ReportData>");
        // The load returns true in each case, including those whose values it refuses.
        EXPECT_TRUE(LoadReportData(doc->GetRoot()));
        c.check(g_ReportData);
    }
}

// Each case starts with DUML2 at 3. A shift without Value loads 0, while an empty Value keeps 3.
// Values beyond ±20 are bounded, so 35 becomes 20 and -99 becomes -20.
TEST_F(ReportXml, Report2010DataLoadEdgeCases)
{
    const struct {
        const char* what;
        const char* children;
        void (*check)(const Report2010Settings&);
    } cases[] = {
        {"negative shift", "<DUML2 Value='-5'/>",
         [](const Report2010Settings& r) { EXPECT_EQ(r.DUML2, -5); }},
        {"shift without Value", "<DUML2/>",
         [](const Report2010Settings& r) { EXPECT_EQ(r.DUML2, 0); }},
        {"empty shift", "<DUML2 Value=''/>",
         [](const Report2010Settings& r) { EXPECT_EQ(r.DUML2, 3); }},
        {"shift bounded to the norm range", "<DUML2 Value='35'/><FST Value='-99'/>",
         [](const Report2010Settings& r) {
             EXPECT_EQ(r.DUML2, 20);
             EXPECT_EQ(r.FST, -20);
         }},
        {"keys of the GOST 13109 record are ignored",
         "<Page1_7_3 Value='68'/><Page1_7_4 Value='x'/><Page1_8_0 Value='x'/>"
         "<dt_max_load_end_3 Value='x'/><Serial Value='999'/>",
         [](const Report2010Settings& r) {
             // This record has four Page1_7 texts, so Page1_7_3 is taken. Page1_7_4, Page1_8_0,
             // the load-time keys and Serial are ignored.
             EXPECT_EQ(r.Page1_7[3], "68");
             EXPECT_EQ(r.Serial, "");
         }},
        {"each key names its field in any order",
         "<F95P Value='2'/><F100M Value='1'/><K0U95 Value='4'/><K2U100 Value='3'/>",
         [](const Report2010Settings& r) {
             EXPECT_EQ(r.F100M, 1);
             EXPECT_EQ(r.F95P, 2);
             EXPECT_EQ(r.K2U100, 3);
             EXPECT_EQ(r.K0U95, 4);
             // F95M is absent from the children and keeps its default 0, so each key sets only its
             // own field.
             EXPECT_EQ(r.F95M, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_Report2010Data = Report2010Settings();
        g_Report2010Data.DUML2 = 3;
        auto doc = parse(wxString("<Report2010Data>") + c.children + "</Report2010Data>");
        EXPECT_TRUE(LoadReport2010Data(doc->GetRoot()));
        c.check(g_Report2010Data);
    }

    // After the loop, a negative shift is saved with its sign.
    wxXmlNode element(wxXML_ELEMENT_NODE, "Report2010Data");
    g_Report2010Data.DUML2 = -5;
    SaveReport2010Data(&element);
    EXPECT_EQ(value_of(element, "DUML2"), "-5");
}
