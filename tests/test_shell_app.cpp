// The application object, the settings file, the main frame, the device slots and the log
// pane, in-process under Xvfb with the real MyApp. Modal prompts are answered through the
// toolkit's dialog hook; a prompt nobody expected is cancelled and fails the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/sstream.h>
#include <wx/stdpaths.h>
#include "tests/gui_test_support.h"
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/xml/xml.h>

#include "shell/app.h"
#include "database/appstate.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mylog.h"
#include "shell/mytree.h"
#include "reports/reportsettings.h"
#include "shell/settingsfile.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {


// A message box with this text and caption, answered with `answer` (wxID_YES, ...).
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    ExpectMessage(const wxString& message, const wxString& caption, int answer)
        : m_message(message), m_caption(caption), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        EXPECT_EQ(dlg->GetCaption(), m_caption);
        return m_answer;
    }

private:
    wxString m_message, m_caption;
    int m_answer;
};

ExpectMessage exit_prompt(int answer)
{
    return ExpectMessage(L"Выйти корректно?", L"Пожалуйста, подтвердите", answer);
}

// The interval prompt: checks what it offers, then answers a number or (-1) cancels.
class ExpectNumber : public wxExpectModalBase<wxNumberEntryDialog, ExpectNumber> {
public:
    ExpectNumber(long shown, long min, long max, long answer)
        : m_shown(shown), m_min(min), m_max(max), m_answer(answer) {}

protected:
    struct Access : wxNumberEntryDialog {
        static constexpr long wxNumberEntryDialog::*value = &Access::m_value;
        static constexpr long wxNumberEntryDialog::*min = &Access::m_min;
        static constexpr long wxNumberEntryDialog::*max = &Access::m_max;
    };
    int OnInvoked(wxNumberEntryDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetTitle(), L"Интервал, сек");
        EXPECT_EQ(dlg->GetValue(), m_shown);
        EXPECT_EQ(dlg->*Access::min, m_min);
        EXPECT_EQ(dlg->*Access::max, m_max);
        if (m_answer < 0)
            return wxID_CANCEL;
        dlg->*Access::value = m_answer;
        return wxID_OK;
    }

private:
    long m_shown, m_min, m_max, m_answer;
};

// The rename prompt: checks the default text, then answers (a null answer cancels).
class ExpectName : public wxExpectModalBase<wxTextEntryDialog, ExpectName> {
public:
    ExpectName(const wxString& shown, const wxString* answer)
        : m_shown(shown), m_cancel(!answer), m_answer(answer ? *answer : wxString()) {}

protected:
    int OnInvoked(wxTextEntryDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetTitle(), L"Вопрос qmt-desk");
        EXPECT_EQ(dlg->GetValue(), m_shown);
        if (m_cancel)
            return wxID_CANCEL;
        dlg->SetValue(m_answer);
        return wxID_OK;
    }

private:
    wxString m_shown;
    bool m_cancel;
    wxString m_answer;
};

MyApp& app()
{
    return wxGetApp();
}

void pump()
{
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
}

// Runs the event loop until pred holds; false when it did not within the limit (a
// safety net against hangs, not a measurement).
template <class Pred>
bool pump_until(Pred pred, long limit_ms = 20000)
{
    const wxLongLong end = wxGetLocalTimeMillis() + limit_ms;
    while (!pred()) {
        if (wxGetLocalTimeMillis() > end)
            return false;
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(5);
    }
    return true;
}

wxString read_file(const wxString& path)
{
    wxFFile f(path, "rb");
    wxString text;
    if (f.IsOpened())
        f.ReadAll(&text, wxConvUTF8);
    return text;
}

void write_file(const wxString& path, const wxString& text)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFFile f(path, "wb");
    ASSERT_TRUE(f.IsOpened()) << path;
    ASSERT_TRUE(f.Write(text, wxConvUTF8));
}

std::vector<wxString> files_in(const wxString& dir)
{
    std::vector<wxString> names;
    wxDir d(dir);
    wxString name;
    for (bool ok = d.IsOpened() && d.GetFirst(&name); ok; ok = d.GetNext(&name))
        names.push_back(name);
    return names;
}

int count_children(const wxXmlNode* node, const wxString& name)
{
    int n = 0;
    for (const wxXmlNode* c = node ? node->GetChildren() : nullptr; c; c = c->GetNext())
        n += c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name;
    return n;
}

const wxXmlNode* child_named(const wxXmlNode* node, const wxString& name)
{
    for (const wxXmlNode* c = node ? node->GetChildren() : nullptr; c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name)
            return c;
    return nullptr;
}

// A folder of its own below the test home, removed afterwards.
class TempDir {
public:
    explicit TempDir(const wxString& name = "dir")
    {
        static int serial = 0;
        m_path = wxString::Format("%s/%s-%d-%d/", wxGetHomeDir(), name, static_cast<int>(getpid()),
                                  ++serial);
        wxFileName::Mkdir(m_path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    ~TempDir() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    const wxString& path() const { return m_path; }

private:
    wxString m_path;
};

wxString settings_xml(const wxString& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-desk-settings>" + body +
           "</qmt-desk-settings>\n";
}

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

// ---------------------------------------------------------------------------------------
// The settings file, without windows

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

// ---------------------------------------------------------------------------------------
// The log pane

class LogPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "log");
        m_log = new MyLog(m_frame);
    }
    void TearDown() override { delete m_frame; }

    // The message lines of the pane, newest first (each entry: stamp line, message).
    std::vector<wxString> Messages() const
    {
        std::vector<wxString> out;
        for (int age = 0; age < m_log->Count(); ++age) {
            const wxString entry = m_log->EntryText(age);
            out.push_back(entry.Contains("\n") ? entry.AfterFirst('\n') : entry);  // "ok"
        }
        return out;
    }

    wxFrame* m_frame = nullptr;
    MyLog* m_log = nullptr;
};

TEST_F(LogPane, ShowsTheLastTenStampedEntriesNewestFirst)
{
    EXPECT_EQ(m_log->GetValue(), "ok");
    m_log->Append("first");
    const wxString entry = m_log->EntryText(0);
    const wxDateTime now = wxDateTime::Now();
    EXPECT_TRUE(entry.StartsWith(now.FormatTime().Left(2))) << entry;
    EXPECT_EQ(entry.AfterFirst('\n'), "first");
    EXPECT_EQ(entry.BeforeFirst('\n').Freq(' '), now.FormatTime().Freq(' ') + 1 + now.FormatDate().Freq(' '));
    EXPECT_EQ(m_log->GetValue(), entry + "\nok\n");

    for (int i = 2; i <= 11; ++i)
        m_log->Append(wxString::Format("m%d", i));
    std::vector<wxString> expected;
    for (int i = 11; i >= 2; --i)
        expected.push_back(wxString::Format("m%d", i));
    EXPECT_EQ(Messages(), expected);
    EXPECT_EQ(m_log->GetValue().Find("\nok\n"), wxNOT_FOUND);

    m_log->Append("");
    m_log->Append("two\nlines");
    EXPECT_EQ(m_log->EntryText(0).AfterFirst('\n'), "two\nlines");
    EXPECT_EQ(m_log->EntryText(1).AfterFirst('\n'), "");
    EXPECT_TRUE(m_log->GetValue().StartsWith(m_log->EntryText(0) + "\n" + m_log->EntryText(1) + "\n"));
}

TEST_F(LogPane, LinesArrivingWhileItYieldsAreKept)
{
    // Log lines that a thread posted are handled during the pane's own yield: the pane
    // adds them after the line it was showing.
    m_frame->Bind(wxEVT_LOG_LINE, [this](wxCommandEvent& e) { m_log->Append(e.GetString()); });
    for (const char* text : {"a", "b", "c"}) {
        auto* e = new wxCommandEvent(wxEVT_LOG_LINE, 0);
        e->SetString(text);
        wxQueueEvent(m_frame, e);
    }
    m_frame->Show();
    m_log->Append("direct");
    // Handled inside the call (its yield), not afterwards.
    const std::vector<wxString> expected = {"c", "b", "a", "direct", "ok"};
    EXPECT_EQ(Messages(), expected);
}

// ---------------------------------------------------------------------------------------
// The main frame without start-up: menus, prompts, layout, windows

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (DeviceRecord* rec : g_devices)
            ASSERT_EQ(rec, nullptr);
        g_exiting = false;
        app().m_collector_interval = 2000;
        app().m_store_interval = 2000;
        app().m_force_interval = 60;
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        m_frame->SetMenuBar(make_menu_bar());
        m_frame->Show();
    }
    void TearDown() override
    {
        for (int slot = 0; slot < N_DEVICES; ++slot)
            if (g_devices[slot])
                m_frame->DeleteNode(slot);
        pump();
        delete m_frame;
        for (DeviceRecord*& rec : g_devices) {
            delete rec;
            rec = nullptr;
        }
        g_exiting = false;
    }

    void Command(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(e);
    }

    void Post(wxEventType type, int slot)
    {
        auto* e = new wxCommandEvent(type, 0);
        e->SetInt(slot);
        wxQueueEvent(m_frame, e);
        pump();
    }

    // A record in slot with its tree node and no thread.
    DeviceRecord& Place(int slot, const wxString& name = "qmt-880")
    {
        g_devices[slot] = new DeviceRecord;
        g_devices[slot]->m_Rejim = name;
        g_devices[slot]->m_Changed = false;
        m_frame->GetTree()->AppendDevice(slot, name);
        return *g_devices[slot];
    }

    std::vector<MyChild*> ValueWindows(int slot) const
    {
        std::vector<MyChild*> out;
        for (wxMDIChildFrame* w : g_child_frames) {
            auto* c = dynamic_cast<MyChild*>(w);
            if (c && c->GetDevice() == slot && !c->IsBeingDeleted())
                out.push_back(c);
        }
        return out;
    }

    MyFrame* m_frame = nullptr;
};

TEST_F(Frame, MenusCarryTheirTextsAndIds)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const wxString titles[] = {L"Файлы", L"Конверторы", L"Правка", L"Помощь"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar->GetMenuLabelText(i), titles[i]);

    struct Item {
        int id;
        const wchar_t* text;
        const wchar_t* help;
    } items[] = {
        {6004, L"Экспорт из БД", L"Экспорт из БД"},
        {6005, L"Отчет из БД по ГОСТ 13109-97", L"Отчет из БД по ГОСТ 13109-97"},
        {6006, L"Отчет из БД по ГОСТ Р 54149-2010", L"Отчет из БД по ГОСТ Р 54149-2010"},
        {5006, L"Выход\tAlt-X", L"Выход из программы"},
        {6013, L"Конвертация журнала Волна", L"Конвертация журнала Волна"},
        {6001, L"Интервал сбора данных", L"Интервал сбора данных"},
        {6002, L"Интервал сохранения данных", L"Интервал сохранения данных"},
        {6003, L"Превентивный интервал сохранения данных", L"Превентивный интервал сохранения данных"},
        {1004, L"Переименовать", L"Переименовать"},
        {5014, L"О программе\tF1", nullptr},  // the toolkit fills in its stock help
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        wxMenuItem* mi = bar->FindItem(item.id);
        ASSERT_NE(mi, nullptr);
        EXPECT_EQ(mi->GetItemLabel(), item.text);
        if (item.help) {
            EXPECT_EQ(mi->GetHelp(), item.help);
        }
    }
    EXPECT_EQ(wxID_EXIT, 5006);
    EXPECT_EQ(wxID_ABOUT, 5014);
    wxToolBarToolBase* tool = m_frame->GetToolBar()->FindById(wxID_ABOUT);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetLabel(), "About");
    EXPECT_EQ(tool->GetShortHelp(), "Help");

    // Commands whose dialogs are not there yet open nothing (an unexpected dialog fails).
    {
        testsupport::CancelUnexpected hook(__FILE__, __LINE__, __func__);
        for (int id : {6004, 6005, 6006, 6013})
            Command(id);
        hook.CheckUnmetExpectations();
    }
    wxTEST_DIALOG(Command(wxID_ABOUT),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe(L"Аннотация qmt-desk"));
}

TEST_F(Frame, TimersRunWithTheIntervalsAndPromptsChangeThem)
{
    EXPECT_TRUE(m_frame->CollectTimerRunning());
    EXPECT_EQ(m_frame->CollectTimerInterval(), 2000);
    EXPECT_EQ(m_frame->StoreTimerInterval(), 2000);
    EXPECT_TRUE(m_frame->ForceTimerRunning());
    EXPECT_EQ(m_frame->ForceTimerInterval(), 60);

    wxTEST_DIALOG(Command(ID_COLLECT_INTERVAL), ExpectNumber(2, 1, 100, 100));
    EXPECT_EQ(app().m_collector_interval, 100000);
    EXPECT_EQ(m_frame->CollectTimerInterval(), 100000);

    wxTEST_DIALOG(Command(ID_STORE_INTERVAL), ExpectNumber(2, 0, 3600, 0));
    EXPECT_EQ(app().m_store_interval, 0);
    EXPECT_FALSE(m_frame->StoreTimerRunning());
    wxTEST_DIALOG(Command(ID_STORE_INTERVAL), ExpectNumber(0, 0, 3600, 5));
    EXPECT_TRUE(m_frame->StoreTimerRunning());
    EXPECT_EQ(m_frame->StoreTimerInterval(), 5000);

    // The default forced interval of 60 ms shows as 0 seconds; cancelling keeps it.
    wxTEST_DIALOG(Command(ID_FORCE_INTERVAL), ExpectNumber(0, 0, 3600, -1));
    EXPECT_EQ(app().m_force_interval, 60);
    EXPECT_EQ(m_frame->ForceTimerInterval(), 60);

    const int store = g_tick_store;
    const int collect = g_tick_collect;
    wxTimerEvent tick(*new wxTimer);  // any timer: the handlers only count
    m_frame->OnStoreTimer(tick);
    m_frame->OnCollectTimer(tick);
    EXPECT_EQ(g_tick_store, store + 1);
    EXPECT_EQ(g_tick_collect, collect + 1);
    delete &tick.GetTimer();
}

TEST_F(Frame, StorageIntervalZeroAtStartLeavesItsTimerStopped)
{
    delete m_frame;
    app().m_store_interval = 0;
    app().m_force_interval = 0;
    m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
    EXPECT_TRUE(m_frame->CollectTimerRunning());
    EXPECT_FALSE(m_frame->StoreTimerRunning());
    EXPECT_FALSE(m_frame->ForceTimerRunning());
}

TEST_F(Frame, LeftPanelStaysTwoHundredFiftyWide)
{
    for (wxSize size : {wxSize(900, 700), wxSize(600, 400)}) {
        m_frame->SetSize(size);
        wxSizeEvent e(size, m_frame->GetId());
        m_frame->ProcessWindowEvent(e);
        const wxSize client = m_frame->GetClientSize();
        EXPECT_EQ(m_frame->GetPanel()->GetRect(), wxRect(0, 0, 250, client.y));
        EXPECT_EQ(m_frame->GetClientWindow()->GetRect(),
                  wxRect(250, 0, client.x - 250, client.y));
    }
}

TEST_F(Frame, RenameNeedsAnInstrumentNodeAndRemembersTheLastName)
{
    DeviceRecord& rec = Place(3);
    MyTreeCtrl* tree = m_frame->GetTree();
    const wxTreeItemId node = tree->FindItem(tree->GetRootItem(), NODE_DEVICE, 3);

    tree->SelectItem(tree->FindItem(tree->GetRootItem(), NODE_VALUES, 3));
    wxTEST_DIALOG(Command(ID_RENAME),
                  ExpectMessage(L"Пожалуйста выберите вначале прибор", L"Ошибка qmt-desk", wxID_OK));
    EXPECT_EQ(rec.m_Rejim, "qmt-880");

    tree->SelectItem(node);
    const wxString first = L"Подстанция 1";
    wxTEST_DIALOG(Command(ID_RENAME), ExpectName("", &first));
    EXPECT_EQ(rec.m_Rejim, first);
    EXPECT_TRUE(rec.m_Changed);
    EXPECT_EQ(tree->GetItemText(node), first);

    rec.m_Changed = false;
    wxTEST_DIALOG(Command(ID_RENAME), ExpectName(first, nullptr));
    EXPECT_EQ(rec.m_Rejim, first) << "a cancelled prompt changes nothing";
    EXPECT_FALSE(rec.m_Changed);
    wxTEST_DIALOG(Command(ID_RENAME), ExpectName("", nullptr));
}

TEST_F(Frame, ValueWindowsOpenOncePerSlotAndFollowTheirRecord)
{
    Place(3);
    Post(wxEVT_OPEN_VALUES, 3);
    Post(wxEVT_OPEN_VALUES, 3);
    ASSERT_EQ(ValueWindows(3).size(), 1u);
    MyChild* child = ValueWindows(3)[0];
    EXPECT_EQ(child->GetTitle(), "Values 3");
    EXPECT_EQ(child->GetMode(), 0);

    Post(wxEVT_OPEN_VALUES, 4);   // an empty slot
    Post(wxEVT_OPEN_CHART, 3);    // no chart window yet
    EXPECT_EQ(g_child_frames.size(), 1u);

    // A collector event updates the slot's window (its title becomes the serial); one for
    // a slot without windows or without a record does nothing.
    g_devices[3]->m_str_serial = "777";
    Post(wxEVT_COLLECTOR_DATA, 5);
    EXPECT_EQ(child->GetTitle(), "Values 3");
    Post(wxEVT_COLLECTOR_DATA, 3);
    EXPECT_EQ(child->GetTitle(), "777");

    // Deleting the instrument closes its window; a late collector event is ignored.
    m_frame->DeleteNode(3);
    EXPECT_EQ(g_devices[3], nullptr);
    Post(wxEVT_COLLECTOR_DATA, 3);
    EXPECT_TRUE(ValueWindows(3).empty());
    EXPECT_FALSE(m_frame->GetTree()->FindItem(m_frame->GetTree()->GetRootItem(), NODE_DEVICE, 3).IsOk());
}

TEST_F(Frame, LogLinesShowUntilClosingBegins)
{
    auto post_line = [&](const wxString& text) {
        auto* e = new wxCommandEvent(wxEVT_LOG_LINE, 0);
        e->SetString(text);
        wxQueueEvent(m_frame, e);
        pump();
    };
    post_line(L"Срез записан 0");
    EXPECT_EQ(m_frame->GetLog()->EntryText(0).AfterFirst('\n'), L"Срез записан 0");
    g_exiting = true;
    post_line("late");
    EXPECT_EQ(m_frame->GetLog()->EntryText(0).AfterFirst('\n'), L"Срез записан 0");
}

TEST_F(Frame, AddWithEverySlotFilledChangesNothing)
{
    for (DeviceRecord*& rec : g_devices)
        rec = new DeviceRecord;
    m_frame->AddNode(-1);
    MyTreeCtrl* tree = m_frame->GetTree();
    EXPECT_EQ(tree->GetChildrenCount(tree->GetRootItem(), false), 2u);
    for (CollectorThread* t : app().m_threads)
        EXPECT_EQ(t, nullptr);
    for (DeviceRecord*& rec : g_devices) {
        delete rec;
        rec = nullptr;
    }
}

TEST_F(Frame, DeleteStopsTheThreadAndFreesTheSlot)
{
    m_frame->AddNode(-1);
    ASSERT_NE(g_devices[0], nullptr);
    ASSERT_NE(app().m_threads[0], nullptr);
    EXPECT_TRUE(m_frame->GetLog()->EntryText(0).AfterFirst('\n').StartsWith("Thread "));
    m_frame->DeleteNode(0);
    EXPECT_EQ(app().m_threads[0], nullptr);
    EXPECT_EQ(g_devices[0], nullptr);
    EXPECT_FALSE(m_frame->StopThread(0)) << "no thread any more";
    EXPECT_FALSE(m_frame->StopThread(N_DEVICES));
    // The slot is reused with a new thread.
    m_frame->AddNode(-1);
    EXPECT_NE(app().m_threads[0], nullptr);
}

// ---------------------------------------------------------------------------------------
// Start-up and exit of the whole program

// Runs MyApp's start-up under a home folder of its own and undoes what it set.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (DeviceRecord* rec : g_devices)
            ASSERT_EQ(rec, nullptr);
        m_oldHome = wxGetHomeDir();
        m_saved = {g_exe_dir, g_temp_dir, g_settings_dir, g_user_dir};
        wxSetEnv("HOME", m_home.path().BeforeLast('/'));
        MyApp& a = app();
        a.m_collector_interval = 2000;
        a.m_store_interval = 2000;
        a.m_force_interval = 60;
        a.m_ExportParms.fill(true);
        g_exiting = false;
    }

    void TearDown() override
    {
        if (g_frame) {
            wxTEST_DIALOG(static_cast<MyFrame*>(g_frame)->Close(), exit_prompt(wxID_YES));
            wxTheApp->ProcessIdle();
        }
        for (int i = 0; i < N_DEVICES; ++i) {
            delete g_devices[i];
            g_devices[i] = nullptr;
            app().KeepRecord(i, false);
        }
        wxSetEnv("HOME", m_oldHome);
        g_exe_dir = m_saved[0];
        g_temp_dir = m_saved[1];
        g_settings_dir = m_saved[2];
        g_user_dir = m_saved[3];
        g_exiting = false;
        AssignReportDefaults();
    }

    wxString SettingsPath() const { return m_home.path() + ".qmt-desk/qmt_desk_ini.xml"; }

    MyFrame* Start()
    {
        EXPECT_TRUE(app().OnInit());
        auto* frame = dynamic_cast<MyFrame*>(g_frame);
        EXPECT_NE(frame, nullptr);
        return frame;
    }

    // Closes the main window with the answer, lets it be destroyed, then runs the exit.
    void Close(MyFrame* frame, int answer)
    {
        wxTEST_DIALOG(frame->Close(), exit_prompt(answer));
        wxTheApp->ProcessIdle();
        EXPECT_EQ(g_frame, nullptr) << "the frame is gone";
        app().OnExit();
    }

    static int DeviceNodes(MyFrame* frame, std::vector<wxString>* labels = nullptr)
    {
        MyTreeCtrl* tree = frame->GetTree();
        int n = 0;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(tree->GetRootItem(), cookie); c.IsOk();
             c = tree->GetNextChild(tree->GetRootItem(), cookie)) {
            const auto* data = dynamic_cast<MyTreeItemData*>(tree->GetItemData(c));
            if (data && data->GetType() == NODE_DEVICE) {
                ++n;
                if (labels)
                    labels->push_back(tree->GetItemText(c));
            }
        }
        return n;
    }

    static int Threads()
    {
        int n = 0;
        for (CollectorThread* t : app().m_threads)
            n += t != nullptr;
        return n;
    }

    TempDir m_home{"home"};
    wxString m_oldHome;
    std::vector<wxString> m_saved;
};

TEST_F(Program, FirstStartUsesDefaultsAndExitWritesTheSettings)
{
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(g_settings_dir, m_home.path() + ".qmt-desk/");
    EXPECT_TRUE(g_user_dir.EndsWith("/"));
    EXPECT_TRUE(wxFileName::DirExists(g_user_dir));
    EXPECT_EQ(g_exe_dir, wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath() + "/");
    EXPECT_TRUE(g_temp_dir.EndsWith("/"));
    EXPECT_EQ(app().m_FWDir, g_user_dir);
    EXPECT_EQ(app().m_LogDir, g_user_dir);
    EXPECT_EQ(app().m_BinDir, g_user_dir);
    EXPECT_EQ(app().m_systemEncoding, wxFONTENCODING_CP1251);
    EXPECT_EQ(g_ReportData.Main[0], L"ПРОТОТОКОЛ № 123");

    EXPECT_EQ(frame->GetTitle(), "qmt-desk");
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0), "ok");
    EXPECT_EQ(frame->GetMenuBar()->GetMenuCount(), 4u);
    EXPECT_EQ(wxTheApp->GetTopWindow(), frame);
    EXPECT_EQ(DeviceNodes(frame), 0);
    EXPECT_EQ(frame->CollectTimerInterval(), 2000);
    EXPECT_EQ(frame->ForceTimerInterval(), 60);

    Close(frame, wxID_YES);
    wxXmlDocument doc(SettingsPath());
    ASSERT_TRUE(doc.IsOk());
    EXPECT_EQ(doc.GetRoot()->GetName(), "qmt-desk-settings");
    EXPECT_EQ(count_children(child_named(doc.GetRoot(), "Data"), "Data_Item"), 0);
}

TEST_F(Program, FileWithAnotherRootRestoresNothingAndIsReplaced)
{
    write_file(SettingsPath(), "<other><m_collector_interval Value=\"5000\"/>"
                               "<Data><Data_Item/></Data></other>");
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app().m_collector_interval, 2000);
    EXPECT_EQ(DeviceNodes(frame), 0);
    Close(frame, wxID_YES);
    wxXmlDocument doc(SettingsPath());
    ASSERT_TRUE(doc.IsOk());
    EXPECT_EQ(doc.GetRoot()->GetName(), "qmt-desk-settings");
}

// Instruments that cannot be reached: 100 slots on an address where nobody listens.
TEST_F(Program, UnreachableInstrumentsStartAndStopWithEitherAnswer)
{
    const std::string ip = testsupport::loopback(9);
    for (int answer : {wxID_YES, wxID_NO}) {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        wxString items;
        for (int i = 0; i < 100; ++i)
            items << wxString::Format("<Data_Item><m_Rejim Value=\"dev%d\"/><m_Connection Value=\"1\"/>"
                                      "<m_IPAddress Value=\"%s\"/></Data_Item>",
                                      i, ip);
        write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"50\"/><Data>" + items +
                                                "</Data>"));
        MyFrame* frame = Start();
        ASSERT_NE(frame, nullptr);
        int left = 0;
        frame->m_leaveProcess = [&] { ++left; };
        std::vector<wxString> labels;
        EXPECT_EQ(DeviceNodes(frame, &labels), 100);
        EXPECT_EQ(labels.front(), "dev0");
        EXPECT_EQ(labels.back(), "dev99");
        EXPECT_EQ(Threads(), 100);
        // Let every thread try its link a few times.
        const int ticks = g_tick_collect;
        EXPECT_TRUE(pump_until([&] { return g_tick_collect >= ticks + 3; }));

        Close(frame, answer);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(Threads(), 0);
        for (DeviceRecord* rec : g_devices)
            EXPECT_EQ(rec, nullptr);
        wxXmlDocument doc(SettingsPath());
        ASSERT_TRUE(doc.IsOk());
        EXPECT_EQ(count_children(child_named(doc.GetRoot(), "Data"), "Data_Item"), 100);
    }
}

using testsupport::TcpInstrument;

sim::Qmt880Options with_serial(const std::string& serial)
{
    sim::Qmt880Options o;
    o.serial = serial;
    return o;
}

wxString instrument_item(const wxString& name, const std::string& ip)
{
    return wxString::Format("<Data_Item><m_Rejim Value=\"%s\"/><m_Connection Value=\"1\"/>"
                            "<m_IPAddress Value=\"%s\"/></Data_Item>",
                            name, ip);
}

wxString serial_of(int slot)
{
    DeviceRecord* rec = g_devices[slot];
    if (!rec)
        return wxString();
    wxMutexLocker lock(rec->m_Mutex);
    return rec->m_str_serial;
}

TEST_F(Program, ConnectedInstrumentsShowValuesAndStopWithEitherAnswer)
{
    TcpInstrument near(1, with_serial("41001"));
    ASSERT_TRUE(near.started);
    const std::string far = testsupport::loopback(2);   // nobody listens there

    for (int answer : {wxID_YES, wxID_NO}) {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        write_file(SettingsPath(),
                   settings_xml("<m_collector_interval Value=\"100\"/><m_store_interval Value=\"100\"/>"
                                "<Data>" + instrument_item("near", near.ip) +
                                instrument_item("far", far) + "</Data>"));
        MyFrame* frame = Start();
        ASSERT_NE(frame, nullptr);
        int left = 0;
        frame->m_leaveProcess = [&] { ++left; };
        EXPECT_EQ(Threads(), 2);
        EXPECT_EQ(app().m_collector_interval, 100);

        ASSERT_TRUE(pump_until([] { return serial_of(0) == "41001"; }));
        auto* open = new wxCommandEvent(wxEVT_OPEN_VALUES, 0);
        open->SetInt(0);
        wxQueueEvent(frame, open);
        // The window takes the serial number as its title at its first update.
        EXPECT_TRUE(pump_until([&] {
            for (wxMDIChildFrame* w : g_child_frames)
                if (w->GetTitle() == "41001")
                    return true;
            return false;
        }));

        Close(frame, answer);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(Threads(), 0);
        EXPECT_TRUE(wxFileName::FileExists(g_user_dir + "qmt880_41001.db"));
        wxXmlDocument doc(SettingsPath());
        ASSERT_TRUE(doc.IsOk());
        const wxXmlNode* data = child_named(doc.GetRoot(), "Data");
        ASSERT_EQ(count_children(data, "Data_Item"), 2);
        const wxXmlNode* first = child_named(child_named(data, "Data_Item"), "m_str_serial");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->GetAttribute("Value"), "41001");
        EXPECT_EQ(near.inst.open_connections(), 0) << "every link was closed";
    }
}

// A thread that cannot end within the "No" answer's wait (here: blocked on its record,
// which the test holds) keeps its record; the program then leaves without it.
TEST_F(Program, NoAnswerLeavesWithoutFreeingARecordStillInUse)
{
    TcpInstrument near(3, with_serial("41003"));
    ASSERT_TRUE(near.started);
    write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"50\"/><Data>" +
                                            instrument_item("near", near.ip) + "</Data>"));
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(pump_until([] { return serial_of(0) == "41003"; }));

    DeviceRecord* rec = g_devices[0];
    rec->m_Mutex.Lock();
    // The thread's next hand-over of values waits for the record: its requests stop, and
    // stay stopped while collection ticks go by (an idle thread would start a cycle).
    size_t seen = 0;
    int still = 0;
    int tick_at_stop = g_tick_collect;
    ASSERT_TRUE(pump_until([&] {
        const size_t n = near.inst.requests().size();
        if (n != seen) {
            still = 0;
            tick_at_stop = g_tick_collect;
        } else {
            ++still;
        }
        seen = n;
        wxMilliSleep(20);
        return still >= 15 && g_tick_collect - tick_at_stop >= 3;
    }));

    int left = 0;
    bool kept = false;
    frame->m_leaveProcess = [&] {
        ++left;
        kept = app().RecordKept(0);
        // What the process end would have done for the test: let the thread finish.
        rec->m_Mutex.Unlock();
        wxMutexLocker end(app().m_slotMutexes[0]);
        while (!app().m_slotFinished[0])
            app().m_slotConditions[0]->Wait();
        app().m_slotFinished[0] = false;
        app().m_threads[0] = nullptr;
    };
    Close(frame, wxID_NO);
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(kept);
    EXPECT_EQ(g_devices[0], rec) << "the kept record is written but not freed";
    EXPECT_EQ(count_children(child_named(wxXmlDocument(SettingsPath()).GetRoot(), "Data"),
                             "Data_Item"),
              1);
}

} // namespace
