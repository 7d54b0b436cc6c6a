// The workstation's settings file and the report defaults, without windows or display:
// reading what hand-edited and damaged files hold, and writing it back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>
#include <wx/filename.h>
#include <wx/xml/xml.h>

#include "device/devicerecord.h"
#include "device/globals.h"
#include "reports/reportsettings.h"
#include "shell/settingsfile.h"
#include "tests/test_support.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::child_named;
using testsupport::count_children;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::settings_xml;
using testsupport::TempDir;
using testsupport::write_file;

// A device table of its own: the records the reader creates are freed afterwards.
struct Devices {
    DeviceRecord* slots[N_DEVICES] = {};
    ~Devices()
    {
        for (DeviceRecord*& rec : slots) {
            delete rec;
            rec = nullptr;
        }
    }
    int count() const
    {
        int n = 0;
        for (DeviceRecord* rec : slots)
            n += rec != nullptr;
        return n;
    }
};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { AssignReportDefaults(); }
    void TearDown() override { AssignReportDefaults(); }

    // Reads a file holding `body` under the right root.
    bool Read(const wxString& body, DeskSettings& s, Devices& d, int* records = nullptr)
    {
        write_file(m_path, settings_xml(body));
        return read_settings_file(m_path, "/docs/", s, d.slots, records);
    }

    TempDir m_dir{"settings"};
    wxString m_path = m_dir.path() + "qmt_desk_ini.xml";
};

TEST_F(SettingsFile, UnusableFilesChangeNothing)
{
    struct Case {
        const char* name;
        const char* text;   // null: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"other root", "<other><m_collector_interval Value=\"5\"/><Data><Data_Item/></Data></other>"},
        {"not well-formed", "<qmt-desk-settings><m_collector_interval Value=\"5\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (wxFileName::FileExists(m_path))
            wxRemoveFile(m_path);
        if (c.text)
            write_file(m_path, c.text);
        DeskSettings s("/docs/");
        Devices d;
        int records = -1;
        wxLogNull quiet;   // the XML reader's own parse error
        EXPECT_FALSE(read_settings_file(m_path, "/docs/", s, d.slots, &records));
        EXPECT_EQ(records, 0);
        EXPECT_EQ(d.count(), 0);
        EXPECT_EQ(s.m_collector_interval, 2000);
        EXPECT_EQ(s.m_store_interval, 2000);
        EXPECT_EQ(s.m_force_interval, 60);
        EXPECT_EQ(s.m_FWDir, "/docs/");
    }
}

TEST_F(SettingsFile, IntervalsReadTheLeadingNumberWithinTheirRange)
{
    using Member = int DeskSettings::*;
    const Member collect = &DeskSettings::m_collector_interval;
    const Member store = &DeskSettings::m_store_interval;
    const Member force = &DeskSettings::m_force_interval;
    struct Case {
        const char* body;
        Member member;
        int expected;
    } cases[] = {
        {"<m_collector_interval Value=\"12abc\"/>", collect, 12},
        {"<m_store_interval Value=\"\"/>", store, 0},
        {"<m_store_interval/>", store, 1},
        {"<m_force_interval Value=\"+30000\"/>", force, 30000},
        {"<m_force_interval Value=\"7\"/><m_force_interval Value=\"8\"/>", force, 8},
        // Bounded to what the timers and the prompts can use.
        {"<m_store_interval Value=\"-5\"/>", store, 0},
        {"<m_collector_interval Value=\"0\"/>", collect, 1},
        {"<m_collector_interval Value=\"99999999999\"/>", collect, MAX_COLLECT_INTERVAL_MS},
        {"<m_force_interval Value=\"99999999\"/>", force, MAX_STORE_INTERVAL_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        DeskSettings s("/docs/");
        Devices d;
        ASSERT_TRUE(Read(c.body, s, d));
        EXPECT_EQ(s.*c.member, c.expected);
    }
}

TEST_F(SettingsFile, FoldersAndExportFlags)
{
    DeskSettings s("/docs/");
    s.m_ExportParms[2] = false;
    Devices d;
    const wxString body = wxString::Format(
        "<m_FWDir/><m_LogDir Value=\"%s\"/><m_ExportParms><%s Value=\"0\"/><%s Value=\"5\"/>"
        "<%s/><NoSuchParm Value=\"0\"/>abc</m_ExportParms>",
        wxString(L"/дом/журналы/"), ParmTable[0].name, ParmTable[1].name, ParmTable[2].name);
    ASSERT_TRUE(Read(body, s, d));
    EXPECT_EQ(s.m_FWDir, "/docs/") << "a missing Value stands for the documents folder";
    EXPECT_EQ(s.m_LogDir, L"/дом/журналы/");
    EXPECT_FALSE(s.m_ExportParms[0]);
    EXPECT_TRUE(s.m_ExportParms[1]);
    EXPECT_TRUE(s.m_ExportParms[2]) << "a missing Value stands for 1";
    for (int i = 3; i < N_PARMS; ++i)
        EXPECT_TRUE(s.m_ExportParms[i]) << ParmTable[i].name;
}

TEST_F(SettingsFile, ReportElementsOverrideTheDefaultsKeyByKey)
{
    DeskSettings s("/docs/");
    Devices d;
    ASSERT_TRUE(Read(L"<ReportData><Main1 Value=\"Протокол 7\"/><Main2 Value=\"\"/></ReportData>"
                     L"<Report2010Data><Main3 Value=\"x\"/></Report2010Data>",
                     s, d));
    EXPECT_EQ(g_ReportData.Main[0], L"Протокол 7");
    EXPECT_EQ(g_ReportData.Main[1], L"испытаний электрической энергии");
    EXPECT_EQ(g_ReportData.Main[2], L"по показателям качества, установленным ГОСТ 13109-97");
    EXPECT_EQ(g_Report2010Data.Main[2], "x");
    EXPECT_EQ(g_Report2010Data.Main[0], L"ПРОТОТОКОЛ № 123");
}

TEST_F(SettingsFile, DataItemsFillAtMost1024SlotsAcrossDataElements)
{
    wxString body;
    for (int part = 0; part < 2; ++part) {
        body << "<Data>";
        for (int i = 0; i < 700; ++i)
            body << wxString::Format("<Data_Item><m_Rejim Value=\"%d\"/></Data_Item>", part * 700 + i);
        body << "<Other/></Data>";
    }
    DeskSettings s("/docs/");
    Devices d;
    int records = 0;
    ASSERT_TRUE(Read(body, s, d, &records));
    EXPECT_EQ(records, N_DEVICES);
    ASSERT_EQ(d.count(), N_DEVICES);
    EXPECT_EQ(d.slots[0]->m_Rejim, "0");
    EXPECT_EQ(d.slots[700]->m_Rejim, "700");
    EXPECT_EQ(d.slots[1023]->m_Rejim, "1023");
}

TEST_F(SettingsFile, HandEditedDisplayCountsAreBounded)
{
    struct Case {
        const char* nph;
        const char* harmonics;
        int expectedNPh;
        const char* expectedHarmonics;
    } cases[] = {
        {"7", "500", 2, "50"},
        {"-1", "0", 0, "1"},
        {"1", "abc", 1, "1"},
        {"2", "17", 2, "17"},
        {"0", " 7x", 0, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harmonics);
        DeskSettings s("/docs/");
        Devices d;
        ASSERT_TRUE(Read(wxString::Format("<Data><Data_Item><m_NPh Value=\"%s\"/>"
                                          "<m_NHarmonics Value=\"%s\"/></Data_Item></Data>",
                                          c.nph, c.harmonics),
                         s, d));
        ASSERT_NE(d.slots[0], nullptr);
        EXPECT_EQ(d.slots[0]->m_NPh, c.expectedNPh);
        EXPECT_EQ(d.slots[0]->m_NHarmonics, c.expectedHarmonics);
    }
}

TEST_F(SettingsFile, WrittenFileReadsBackWithSlotsRenumbered)
{
    DeskSettings s("/docs/");
    s.m_collector_interval = 3000;
    s.m_store_interval = 0;
    s.m_force_interval = 5000;
    s.m_FWDir = L"/home/Пользователь/Документы/прошивки/";
    s.m_ExportParms[4] = false;
    g_ReportData.Header[0] = L"Лаборатория";
    Devices before;
    const int slots[] = {0, 5, 9};
    for (int slot : slots) {
        before.slots[slot] = new DeviceRecord;
        before.slots[slot]->m_Rejim = wxString::Format(L"прибор %d", slot);
    }
    // A folder with a Cyrillic name, created by the write.
    const wxString path = m_dir.path() + L"настройки/qmt_desk_ini.xml";
    ASSERT_TRUE(write_settings_file(path, s, before.slots));

    const wxString text = read_file(path);
    EXPECT_TRUE(text.StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.Left(60);
    EXPECT_NE(text.Find("\n  <m_collector_interval Value=\"3000\"/>"), wxNOT_FOUND);
    EXPECT_EQ(files_in(wxFileName(path).GetPath()), std::vector<wxString>{"qmt_desk_ini.xml"})
        << "no temporary file is left behind";

    wxXmlDocument doc(path);
    ASSERT_TRUE(doc.IsOk());
    std::vector<wxString> order;
    for (const wxXmlNode* c = doc.GetRoot()->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE)
            order.push_back(c->GetName());
    const std::vector<wxString> expected = {"m_collector_interval", "m_store_interval",
                                            "m_force_interval", "m_FWDir", "m_LogDir", "m_BinDir",
                                            "m_ExportParms", "ReportData", "Report2010Data", "Data"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(count_children(child_named(doc.GetRoot(), "m_ExportParms"), ParmTable[4].name), 1);
    EXPECT_EQ(count_children(child_named(doc.GetRoot(), "Data"), "Data_Item"), 3);

    AssignReportDefaults();
    DeskSettings back("/docs/");
    Devices after;
    ASSERT_TRUE(read_settings_file(path, "/docs/", back, after.slots));
    EXPECT_EQ(back.m_collector_interval, 3000);
    EXPECT_EQ(back.m_store_interval, 0);
    EXPECT_EQ(back.m_force_interval, 5000);
    EXPECT_EQ(back.m_FWDir, s.m_FWDir);
    EXPECT_EQ(back.m_ExportParms, s.m_ExportParms);
    EXPECT_EQ(g_ReportData.Header[0], L"Лаборатория");
    ASSERT_EQ(after.count(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(after.slots[i], nullptr) << i;
        EXPECT_EQ(after.slots[i]->m_Rejim, before.slots[slots[i]]->m_Rejim);
    }
}

TEST_F(SettingsFile, FailedWriteKeepsThePreviousFile)
{
    write_file(m_path, "previous");
    Devices d;
    // A file-size limit far below the document: the write fails half-way, as on a full
    // disk.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = write_settings_file(m_path, DeskSettings("/docs/"), d.slots);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(m_path), "previous");
    EXPECT_EQ(files_in(m_dir.path()), std::vector<wxString>{"qmt_desk_ini.xml"});
}

TEST(ReportDefaults, StartUpTextsOfBothRecords)
{
    g_ReportData = ReportSettings();
    g_Report2010Data = Report2010Settings();
    const wxDateTime before = wxDateTime::Now();
    AssignReportDefaults();
    const ReportSettings& r = g_ReportData;
    const Report2010Settings& q = g_Report2010Data;
    EXPECT_EQ(r.Main[0], L"ПРОТОТОКОЛ № 123");
    EXPECT_EQ(r.Header[2], L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ");
    EXPECT_EQ(q.Main[2], L"по показателям качества, установленным ГОСТ Р 54149-2010");
    EXPECT_EQ(q.Page1_2[0], L"Испытания на соответствие требованиям  ГОСТ Р 54149 -2010, пункты "
                            L"4.2.1, 4.2.2, 4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2.");
    EXPECT_EQ(r.Page1_6[2].empty(), false);
    EXPECT_EQ(q.Page1_6[2], L"2012г.");
    const wxString seven13109[] = {"+18", "+22", "733", "737", "28", "68"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.Page1_7[i], seven13109[i]);
    const wxString seven2010[] = {"733", "737", "28", "68"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q.Page1_7[i], seven2010[i]);
    EXPECT_EQ(r.Page1_8[0], "1-7");
    for (int day = 0; day < 7; ++day) {
        EXPECT_EQ(r.dt_max_load_begin[day], "07:00");
        EXPECT_EQ(r.dt_max_load_end[day], "23:00");
    }
    EXPECT_EQ(r.n_Dayes, "7");
    EXPECT_EQ(q.n_Dayes, "7");
    EXPECT_EQ(r.RightHeader[3], "");
    EXPECT_EQ(r.att_Header[3], "123");
    EXPECT_TRUE(r.dt_begin.IsValid() && r.dt_begin >= before - wxTimeSpan::Seconds(1));
    EXPECT_TRUE(q.dt_begin.IsValid());
    EXPECT_EQ(q.FLT, 0);
}

} // namespace
