// The application object, the settings file, the main frame, the device slots and the log
// pane, in-process under Xvfb with the real MyApp. Modal prompts are answered through the
// toolkit's dialog hook; a prompt nobody expected is cancelled and fails the test.
#include <gtest/gtest.h>


#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <clocale>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/textctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/regex.h>
#include <wx/numdlg.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/sstream.h>
#include <wx/stdpaths.h>
#include "tests/gui_test_support.h"
#include <wx/textdlg.h>
#include <wx/toolbar.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <wx/weakref.h>
#include <wx/xml/xml.h>

#include "shell/app.h"
#include "database/appstate.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/link.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mylog.h"
#include "shell/mytree.h"
#include "reports/reportsettings.h"
#include "shell/settingsfile.h"
#include "shell/DataSetsWrapper.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/ReportSetupWrapper.h"
#include "setup/setup_dialogs.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/db_test_support.h"
#include "tests/file_faults.h"
#include "tests/file_size_limit.h"
#include "tests/test_support.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::child_named;
using testsupport::count_children;
using testsupport::settings_xml;
using testsupport::TempDir;
using testsupport::write_file;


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

// A message box answered with `answer` after `meanwhile` ran while it was open.
class AnswerAfter : public wxExpectModalBase<wxMessageDialog, AnswerAfter> {
public:
    AnswerAfter(int answer, std::function<void(wxMessageDialog&)> meanwhile)
        : m_answer(answer), m_meanwhile(std::move(meanwhile)) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_meanwhile(*dlg);
        return m_answer;
    }

private:
    int m_answer;
    std::function<void(wxMessageDialog&)> m_meanwhile;
};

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

// Adding a line runs no event loop: what was posted before it (lines of the threads, a
// call) waits for the loop, and a close of the window that holds the pane cannot free the
// pane under the call. The loop then adds the posted lines after it, none lost.
TEST_F(LogPane, AppendingRunsNoEventLoop)
{
    m_frame->Bind(wxEVT_LOG_LINE, [this](wxCommandEvent& e) { m_log->Append(e.GetString()); });
    for (const char* text : {"a", "b", "c"}) {
        auto* e = new wxCommandEvent(wxEVT_LOG_LINE, 0);
        e->SetString(text);
        wxQueueEvent(m_frame, e);
    }
    bool called = false;
    m_frame->CallAfter([&called] { called = true; });
    m_frame->Show();
    m_log->Append("direct");
    EXPECT_FALSE(called) << "a posted call ran inside Append";
    EXPECT_EQ(Messages(), (std::vector<wxString>{"direct", "ok"}));
    ASSERT_TRUE(pump_until([&] { return called && Messages().size() == 5; }));
    EXPECT_EQ(Messages(), (std::vector<wxString>{"c", "b", "a", "direct", "ok"}));

    // A window closed (destroyed, as the main frame's close does) by a call posted before
    // the line: it goes only when the loop runs, after Append has returned.
    auto* doomed = new wxFrame(nullptr, wxID_ANY, "doomed");
    auto* pane = new MyLog(doomed);
    doomed->Show();
    const wxWeakRef<wxFrame> alive(doomed);
    doomed->CallAfter([doomed] { doomed->Destroy(); });
    pane->Append("last");
    ASSERT_TRUE(alive) << "the pane's window was deleted inside Append";
    EXPECT_EQ(pane->EntryText(0).AfterFirst('\n'), "last");
    EXPECT_TRUE(pump_until([&] { return !alive; }));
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

// Every item of the menu bar, found by its text, reaches its own handler: each check
// sees what only that handler does. An item without a check fails the test.
TEST_F(Frame, EveryMenuCommandReachesItsHandler)
{
    wxMenuBar* bar = m_frame->GetMenuBar();
    const wxString titles[] = {L"Файлы", L"Конверторы", L"Правка", L"Помощь"};
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar->GetMenuLabelText(i), titles[i]);

    // Commands whose dialogs are not there yet open nothing (an unexpected dialog fails).
    const auto opens_nothing = [this](int id) {
        testsupport::CancelUnexpected hook(__FILE__, __LINE__, __func__);
        Command(id);
        hook.CheckUnmetExpectations();
    };
    // The export and the wave-journal conversion start by choosing a file; a cancel there
    // ends them (their own tests follow them further).
    const auto asks_for_a_file = [this](int id) {
        wxTEST_DIALOG(Command(id), wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    };
    const auto asks_interval = [this](long shown, long min, long max) {
        return [this, shown, min, max](int id) {
            wxTEST_DIALOG(Command(id), ExpectNumber(shown, min, max, -1));
        };
    };
    struct Item {
        const wchar_t* menu;
        const wchar_t* text;   // the label with its accelerator
        const wchar_t* help;   // null: the toolkit fills in its stock help
        std::function<void(int id)> reaches;
    } const items[] = {
        {L"Файлы", L"Экспорт из БД", L"Экспорт из БД", asks_for_a_file},
        {L"Файлы", L"Отчет из БД по ГОСТ 13109-97", L"Отчет из БД по ГОСТ 13109-97", opens_nothing},
        {L"Файлы", L"Отчет из БД по ГОСТ Р 54149-2010", L"Отчет из БД по ГОСТ Р 54149-2010",
         opens_nothing},
        {L"Файлы", L"Выход\tAlt-X", L"Выход из программы",
         [this](int id) {
             // The close request is refused here, before the frame's own prompt.
             bool asked = false;
             const auto veto = [&asked](wxCloseEvent& e) {
                 asked = true;
                 e.Veto();
             };
             m_frame->Bind(wxEVT_CLOSE_WINDOW, veto);
             Command(id);
             m_frame->Unbind(wxEVT_CLOSE_WINDOW, veto);
             EXPECT_TRUE(asked) << "the frame was asked to close";
         }},
        {L"Конверторы", L"Конвертация журнала Волна", L"Конвертация журнала Волна",
         asks_for_a_file},
        {L"Правка", L"Интервал сбора данных", L"Интервал сбора данных", asks_interval(2, 1, 100)},
        {L"Правка", L"Интервал сохранения данных", L"Интервал сохранения данных",
         asks_interval(2, 0, 3600)},
        {L"Правка", L"Превентивный интервал сохранения данных",
         L"Превентивный интервал сохранения данных", asks_interval(0, 0, 3600)},
        {L"Правка", L"Переименовать", L"Переименовать",
         [this](int id) {
             wxTEST_DIALOG(Command(id), ExpectMessage(L"Пожалуйста выберите вначале прибор",
                                                      L"Ошибка qmt-desk", wxID_OK));
         }},
        {L"Помощь", L"О программе\tF1", nullptr,
         [this](int id) {
             wxTEST_DIALOG(Command(id), wxExpectModal<wxMessageDialog>(wxID_OK).Describe(
                                            L"Аннотация qmt-desk"));
         }},
    };

    size_t shown = 0;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m)
        for (wxMenuItem* mi : bar->GetMenu(m)->GetMenuItems())
            shown += !mi->IsSeparator();
    EXPECT_EQ(shown, std::size(items)) << "every item has its check";

    for (const Item& item : items) {
        SCOPED_TRACE(wxString(item.text).utf8_str().data());
        const int id = bar->FindMenuItem(item.menu, wxMenuItem::GetLabelText(item.text));
        ASSERT_NE(id, wxNOT_FOUND);
        wxMenuItem* mi = bar->FindItem(id);
        EXPECT_EQ(mi->GetItemLabel(), item.text);
        if (item.help) {
            EXPECT_EQ(mi->GetHelp(), item.help);
        }
        item.reaches(id);
    }
    // The stock identifiers keep their numbers; the tool bar's button is the About command.
    EXPECT_EQ(wxID_EXIT, 5006);
    EXPECT_EQ(wxID_ABOUT, 5014);
    wxToolBarToolBase* tool = m_frame->GetToolBar()->FindById(wxID_ABOUT);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->GetLabel(), "About");
    EXPECT_EQ(tool->GetShortHelp(), "Help");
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
    EXPECT_EQ(g_child_frames.size(), 1u);
    Post(wxEVT_OPEN_CHART, 3);    // the chart window opens beside the value window
    EXPECT_EQ(g_child_frames.size(), 2u);
    EXPECT_EQ(ValueWindows(3).size(), 1u);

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

TEST_F(Frame, AValueWindowAskedForAgainComesToTheFront)
{
    Place(3);
    Place(4);
    Post(wxEVT_OPEN_VALUES, 3);
    Post(wxEVT_OPEN_VALUES, 4);
    ASSERT_EQ(ValueWindows(3).size(), 1u);
    ASSERT_EQ(ValueWindows(4).size(), 1u);
    MyChild* three = ValueWindows(3)[0];
    MyChild* four = ValueWindows(4)[0];
    ASSERT_EQ(m_frame->GetActiveChild(), four);

    for (MyChild* wanted : {three, four, three}) {
        Post(wxEVT_OPEN_VALUES, wanted->GetDevice());
        EXPECT_EQ(m_frame->GetActiveChild(), wanted) << wanted->GetDevice();
    }
    EXPECT_EQ(g_child_frames.size(), 2u);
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

wxString instrument_item(const wxString& name, const std::string& ip)
{
    return wxString::Format("<Data_Item><m_Rejim Value=\"%s\"/><m_Connection Value=\"1\"/>"
                            "<m_IPAddress Value=\"%s\"/></Data_Item>",
                            name, ip);
}

// What one run of the program under a locale showed and stored.
struct LocaleRun {
    wxString logStamp;   // the stamp line of the newest log entry
    wxString cell;       // the first value cell of the value window
    wxString settings;   // the settings file written at exit
    wxString progress;   // the labels of a toolkit progress window, one a line
    wxString errorBox;   // "caption: message" of the toolkit's box for a logged error
};

// The toolkit's box for a logged error, answered OK; "caption: message" is kept.
class ErrorBox : public wxExpectModalBase<wxMessageDialog, ErrorBox> {
public:
    explicit ErrorBox(wxString* seen) : m_seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        *m_seen = dlg->GetCaption() + ": " + dlg->GetMessage();
        return wxID_OK;
    }

private:
    wxString* m_seen;
};

// The toolkit's own texts as the running program shows them: the labels of a progress
// window with its time lines, and the box of an error logged through the toolkit's log.
void toolkit_texts(wxWindow* parent, LocaleRun& run)
{
    {
        wxProgressDialog progress("p", "m", 10, parent,
                                  wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                      wxPD_REMAINING_TIME | wxPD_CAN_ABORT);
        for (wxWindow* w : progress.GetChildren())
            if (auto* label = dynamic_cast<wxStaticText*>(w))
                run.progress += label->GetLabel() + "\n";
    }
    wxLogGui gui;
    wxLog* old = wxLog::SetActiveTarget(&gui);
    wxLogError("e");
    wxTEST_DIALOG(gui.Flush(), ErrorBox(&run.errorBox));
    wxLog::SetActiveTarget(old);
}

class UserLocale : public Program {
protected:
    void TearDown() override
    {
        Program::TearDown();
        wxUnsetEnv("LC_ALL");
        std::setlocale(LC_ALL, "C");
        wxTranslations::Set(nullptr);
    }

    // Starts the program with LC_ALL=`locale` and one instrument that does not answer,
    // shows a log line and a value, and closes it again.
    LocaleRun RunUnder(const char* locale)
    {
        LocaleRun run;
        wxSetEnv("LC_ALL", locale);
        write_file(SettingsPath(),
                   settings_xml("<Data>" + instrument_item("far", testsupport::loopback(9)) +
                                "</Data>"));
        MyFrame* frame = Start();
        if (!frame)
            return run;
        frame->GetLog()->Append("line");
        run.logStamp = frame->GetLog()->EntryText(0).BeforeFirst('\n');
        toolkit_texts(frame, run);

        wxCommandEvent open(wxEVT_OPEN_VALUES, 0);
        open.SetInt(0);
        frame->ProcessWindowEvent(open);
        MyChild* child = nullptr;
        for (wxMDIChildFrame* w : g_child_frames)
            child = dynamic_cast<MyChild*>(w) ? dynamic_cast<MyChild*>(w) : child;
        if (child) {
            DeviceRecord& rec = *g_devices[0];
            wxMutexLocker lock(rec.m_Mutex);
            rec.m_Changed = false;
            rec.m_str_swver = "2.2.0";
            std::fill(std::begin(rec.m_Scale), std::end(rec.m_Scale), 1e4);
            for (int i = 0; i < N_PARMS; ++i) {
                std::fill(rec.m_Values[i].begin(), rec.m_Values[i].end(), 6.875);
                rec.m_Fresh.Set(i);
            }
            child->UpdateValues(rec);
            run.cell = child->GetValueGrid()->GetCellValue(0, 1);
        }
        Close(frame, wxID_YES);
        run.settings = testsupport::read_file(SettingsPath());
        return run;
    }
};

TEST_F(UserLocale, ShownTextsFollowItAndStoredFilesDoNot)
{
    {
        testsupport::ScopedLocale probe("ru_RU.UTF-8");
        if (!probe.available())
            GTEST_SKIP() << "ru_RU.UTF-8 missing (LOCPATH, see scripts/locale.sh)";
    }
    const LocaleRun ru = RunUnder("ru_RU.UTF-8");
    const LocaleRun c = RunUnder("C");

    EXPECT_TRUE(wxRegEx("^[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}$")
                    .Matches(ru.logStamp))
        << ru.logStamp;
    EXPECT_TRUE(wxRegEx("^[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{2}/[0-9]{2}/[0-9]{2}$").Matches(c.logStamp))
        << c.logStamp;
    EXPECT_TRUE(ru.cell.Contains(",") && !ru.cell.Contains(".")) << ru.cell;
    EXPECT_TRUE(c.cell.Contains(".") && !c.cell.Contains(",")) << c.cell;
    // The toolkit's own texts follow the locale as GTK's buttons do (its Russian catalog
    // comes with the packages scripts/setup.sh installs).
    for (const wchar_t* label : {L"Прошло времени:", L"Расчётное время:", L"Оставшееся время:"})
        EXPECT_TRUE(ru.progress.Contains(label)) << label << " in\n" << ru.progress;
    EXPECT_EQ(ru.errorBox, wxString(L"Ошибка qmt-desk: e"));
    for (const char* label : {"Elapsed time:", "Estimated time:", "Remaining time:"})
        EXPECT_TRUE(c.progress.Contains(label)) << label << " in\n" << c.progress;
    EXPECT_EQ(c.errorBox, "qmt-desk Error: e");
    // The report records start at the time of start-up, which may differ by a second.
    const auto without_start_time = [](wxString text) {
        wxRegEx("<dt_begin Value=\"[^\"]*\"/>").ReplaceAll(&text, "<dt_begin/>");
        return text;
    };
    EXPECT_FALSE(ru.settings.empty());
    EXPECT_EQ(without_start_time(ru.settings), without_start_time(c.settings));
}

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

// The settings file cannot be written when the close begins: the user is told in the
// workstation's words that the settings were not saved, why, and where the previous ones
// are, once (the exit does not try again); the previous file stays as it was.
TEST_F(Program, ASettingsWriteFailureAtExitSaysWhereThePreviousFileIs)
{
    struct Case {
        const char* what;
        bool previous;        // a settings file was there before
        const wchar_t* reason; // in the text shown
    } const cases[] = {
        {"a first start, the disk takes no more", false, L"новый файл не удалось записать: File too large"},
        {"the disk takes no more", true, L"новый файл не удалось записать: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString before = settings_xml("<m_collector_interval Value=\"3000\"/>");
        if (c.previous)
            write_file(SettingsPath(), before);
        else if (wxFileName::FileExists(SettingsPath()))
            wxRemoveFile(SettingsPath());
        MyFrame* frame = Start();
        ASSERT_NE(frame, nullptr);

        // A file-size limit far below the document: the write fails half-way, as on a
        // full disk.
        wxString message, caption;
        {
            testsupport::FileSizeLimit small(256);
            ASSERT_TRUE(small.set());
            wxTEST_DIALOG(frame->Close(), exit_prompt(wxID_YES),
                          testsupport::ExpectBox(&message, &caption));
        }
        wxTheApp->ProcessIdle();
        app().OnExit();   // a second box would fail the test as unexpected

        EXPECT_EQ(caption, L"Настройки не сохранены");
        EXPECT_TRUE(message.StartsWith(wxString::Format(
            L"Настройки не сохранены: файл %s не удалось записать (%s).", SettingsPath(),
            c.reason)))
            << message;
        if (c.previous) {
            EXPECT_NE(message.Find(wxString::Format(L"Прежний файл настроек %s сохранен без изменений",
                                                    SettingsPath())),
                      wxNOT_FOUND)
                << message;
            EXPECT_EQ(testsupport::read_file(SettingsPath()), before);
        } else {
            EXPECT_NE(message.Find(L"Файла настроек на этом месте нет"), wxNOT_FOUND) << message;
        }
        // Every word of it is the workstation's own language, as in every other box.
        for (const char* english : {"The settings", "could not be written", "previous settings", "There was"})
            EXPECT_EQ(message.Find(english), wxNOT_FOUND) << english << " in " << message;
    }
}

// A settings path that cannot be looked at (the settings folder is a file) is said in the
// start's box, and the exit writes nothing there and says so, not that there was no file.
TEST_F(Program, ASettingsPathThatCannotBeLookedAtIsSaidAtStartAndExit)
{
    const wxString folder = m_home.path() + ".qmt-desk";
    write_file(folder, "the user's");
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    wxString message, caption;
    wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), testsupport::ExpectBox(&message, &caption));
    EXPECT_EQ(caption, L"Файл настроек");
    EXPECT_EQ(message, L"Не удалось проверить, есть ли файл настроек " + SettingsPath() +
                           L": Not a directory");
    wxTEST_DIALOG(frame->Close(), exit_prompt(wxID_YES), testsupport::ExpectBox(&message, &caption));
    wxTheApp->ProcessIdle();
    app().OnExit();   // a second box would fail the test as unexpected
    EXPECT_EQ(caption, L"Настройки не сохранены");
    EXPECT_EQ(message, L"Настройки не сохранены: не удалось проверить, что находится на месте "
                       L"файла " + SettingsPath() + L" (Not a directory). Там ничего не изменено.");
    EXPECT_EQ(testsupport::read_file(folder), "the user's");
}

// The settings folder cannot be synced after the save of a confirmed change (another
// program's file stood at the path): the new file is in place, so one box, titled as for a
// file written, says where the other file went and that a power cut may bring back the
// earlier one, never that the settings or the file were not written; and the windows that
// close later do not save the same settings again.
TEST_F(Program, ASaveWhoseFolderCannotBeSyncedSaysItWroteInOneBoxAndOnce)
{
    write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"2000\"/>"));
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    const wxString other = settings_xml("<m_collector_interval Value=\"5000\"/><Other/>");
    write_file(SettingsPath(), other);

    const std::string path(SettingsPath().fn_str());
    int placed = 0;   // new files put at the path
    testsupport::SyscallHooks hooks;
    hooks.fsync_error = [](int fd) {
        struct stat st {};
        return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EIO : 0;
    };
    const auto count = [&](const char* from, const char* to) {
        placed += path == to && std::strstr(from, ".qmt-tmp-") != nullptr;
        return 0;
    };
    hooks.renameat2 = [&](const char* from, const char* to, unsigned) { return count(from, to); };
    hooks.rename = count;
    wxString message, caption;
    {
        testsupport::ScopedSyscallHooks in_force(hooks);
        wxCommandEvent interval(wxEVT_MENU, ID_COLLECT_INTERVAL);
        interval.SetEventObject(frame);
        wxTEST_DIALOG(frame->ProcessWindowEvent(interval), ExpectNumber(2, 1, 100, 7),
                      testsupport::ExpectBox(&message, &caption));
        // What the end of every later modal window asks for.
        NO_DIALOG(app().SaveSettingsNow());
        NO_DIALOG(app().SaveSettingsNow());
        NO_DIALOG(wxTheApp->ProcessPendingEvents());
    }
    EXPECT_EQ(placed, 1) << "the same settings were saved again";
    std::vector<wxString> asides;
    for (const wxString& name : testsupport::files_in(m_home.path() + ".qmt-desk"))
        if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
            asides.push_back(m_home.path() + ".qmt-desk/" + name);
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(testsupport::read_file(asides[0]), other);
    EXPECT_NE(testsupport::read_file(SettingsPath()).Find("<m_collector_interval Value=\"7000\"/>"), wxNOT_FOUND);
    EXPECT_EQ(caption, L"Файл настроек");
    EXPECT_EQ(message, L"Файл настроек " + SettingsPath() + L" изменен после запуска программы; он "
                       L"переименован в " + asides[0] + L", а настройки записаны в новый файл. "
                       L"Настройки записаны в файл " + SettingsPath() + L", но его папку не удалось "
                       L"сохранить на диске (Input/output error): после сбоя питания там может "
                       L"оказаться прежний файл.");
    for (const wchar_t* untrue : {L"Файл не записан", L"не сохранены"})
        EXPECT_EQ(message.Find(untrue), wxNOT_FOUND) << message;
    Close(frame, wxID_YES);
}

// A settings file of another program (or another shape) restores nothing, is moved aside
// and said in a box once the main window shows; the exit writes the program's own file
// beside it, and the user's file keeps its bytes.
TEST_F(Program, FileWithAnotherRootIsSetAsideAndSaidAndTheExitWritesItsOwn)
{
    const wxString other = "<other-settings><m_collector_interval Value=\"5000\"/>"
                           "<Data><Data_Item/></Data></other-settings>";
    write_file(SettingsPath(), other);
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app().m_collector_interval, 2000);
    EXPECT_EQ(DeviceNodes(frame), 0);
    wxString message, caption;
    wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), testsupport::ExpectBox(&message, &caption));
    EXPECT_EQ(caption, L"Файл настроек");
    EXPECT_EQ(message, L"Файл настроек не подходит этой программе: его корневой элемент "
                       L"<other-settings>, а не <qmt-desk-settings>");
    Close(frame, wxID_YES);
    wxXmlDocument doc(SettingsPath());
    ASSERT_TRUE(doc.IsOk());
    EXPECT_EQ(doc.GetRoot()->GetName(), "qmt-desk-settings");
    std::vector<wxString> kept;
    for (const wxString& name : testsupport::files_in(m_home.path() + ".qmt-desk"))
        if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
            kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testsupport::read_file(m_home.path() + ".qmt-desk/" + kept[0]), other);
}

// A file set aside by a run that ended before it could say so (a termination signal shows
// no box; a kill) is named in a box by the next start, and by that start only.
TEST_F(Program, AFileSetAsideByARunThatEndedFirstIsNamedByTheNextStart)
{
    // That run, as far as the settings go: it read the file, another program changed it,
    // its save set that file aside, and it ended.
    write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"3000\"/>"));
    {
        DeskSettings s("/docs/");
        DeviceRecord* none[N_DEVICES] = {};
        SettingsOrigin origin;
        ASSERT_TRUE(read_settings_file(SettingsPath(), "/docs/", s, none, nullptr, nullptr, &origin, true));
        write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"5000\"/>"));
        ASSERT_TRUE(save_settings_file(SettingsPath(), origin, s, none, nullptr, true));
    }
    std::vector<wxString> asides;
    for (const wxString& name : testsupport::files_in(m_home.path() + ".qmt-desk"))
        if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
            asides.push_back(m_home.path() + ".qmt-desk/" + name);
    ASSERT_EQ(asides.size(), 1u);

    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    wxString caption, text;
    wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), AnswerAfter(wxID_OK, [&](wxMessageDialog& box) {
                      caption = box.GetCaption();
                      text = box.GetMessage() + "\n" + box.GetExtendedMessage();
                  }));
    EXPECT_EQ(caption, L"Файл настроек");
    EXPECT_NE(text.Find(asides[0]), wxNOT_FOUND) << text;
    Close(frame, wxID_YES);

    g_exiting = false;   // a new run
    frame = Start();
    ASSERT_NE(frame, nullptr);
    NO_DIALOG(wxTheApp->ProcessPendingEvents());
}

// Instruments that cannot be reached: 100 slots on an address where nobody listens.
// A change the user confirms is in the settings file as soon as its command returns, with
// no exit that writes it: an interval's prompt, an instrument added, renamed or removed. A
// prompt cancelled writes nothing.
TEST_F(Program, EachConfirmedChangeIsOnDiskAtOnce)
{
    const std::string ip = testsupport::loopback(9);
    write_file(SettingsPath(), settings_xml("<m_collector_interval Value=\"2000\"/><Data>" +
                                            instrument_item("first", ip) + instrument_item("second", ip) +
                                            "</Data>"));
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    MyTreeCtrl* tree = frame->GetTree();
    const auto command = [&](int id) {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(frame);
        frame->ProcessWindowEvent(e);
    };
    const auto node = [&](int type, int slot) { return tree->FindItem(tree->GetRootItem(), type, slot); };
    const auto items = [&] {
        const wxXmlDocument doc(SettingsPath());
        return doc.IsOk() ? count_children(child_named(doc.GetRoot(), "Data"), "Data_Item") : -1;
    };
    const wxString written_by_test = testsupport::read_file(SettingsPath());

    wxTEST_DIALOG(command(ID_COLLECT_INTERVAL), ExpectNumber(2, 1, 100, -1));
    EXPECT_EQ(testsupport::read_file(SettingsPath()), written_by_test) << "a cancelled prompt wrote";
    wxTEST_DIALOG(command(ID_COLLECT_INTERVAL), ExpectNumber(2, 1, 100, 2));
    EXPECT_EQ(testsupport::read_file(SettingsPath()), written_by_test) << "an OK without a change wrote";

    // Each interval's prompt.
    struct Interval {
        int command;
        long shown, max, answer;
        const char* saved;
    } const intervals[] = {
        {ID_COLLECT_INTERVAL, 2, 100, 7, "\n  <m_collector_interval Value=\"7000\"/>"},
        {ID_STORE_INTERVAL, 2, 3600, 5, "\n  <m_store_interval Value=\"5000\"/>"},
        {ID_FORCE_INTERVAL, 0, 3600, 30, "\n  <m_force_interval Value=\"30000\"/>"},
    };
    for (const Interval& i : intervals) {
        SCOPED_TRACE(i.saved);
        wxTEST_DIALOG(command(i.command), ExpectNumber(i.shown, i.command == ID_COLLECT_INTERVAL ? 1 : 0,
                                                       i.max, i.answer));
        EXPECT_NE(testsupport::read_file(SettingsPath()).Find(i.saved), wxNOT_FOUND)
            << testsupport::read_file(SettingsPath());
    }

    // A dialog of the tree's, OK.
    static std::string other_ip;
    other_ip = testsupport::loopback(10);
    TreeDialogs dialogs;
    dialogs.interface_settings = [](wxWindow*, DeviceRecord& edit, int) {
        edit.m_IPAddress = other_ip;
        return DialogResult::Ok;
    };
    tree->SetDialogs(dialogs);
    tree->ActivateItem(node(NODE_INTERFACE, 0));
    EXPECT_NE(testsupport::read_file(SettingsPath()).Find("<m_IPAddress Value=\"" + other_ip + "\"/>"),
              wxNOT_FOUND)
        << testsupport::read_file(SettingsPath());

    tree->ActivateItem(tree->FindItem(tree->GetRootItem(), NODE_ADD, -1));
    EXPECT_EQ(items(), 3) << "the instrument added";

    tree->SelectItem(node(NODE_DEVICE, 1));
    wxTEST_DIALOG(command(ID_RENAME), testsupport::ExpectText(L"ввод 2"));
    EXPECT_NE(testsupport::read_file(SettingsPath()).Find(wxString(L"<m_Rejim Value=\"ввод 2\"/>")), wxNOT_FOUND)
        << testsupport::read_file(SettingsPath());

    wxTEST_DIALOG(tree->ActivateItem(node(NODE_DELETE, 0)), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_EQ(items(), 2) << "the instrument removed";
    EXPECT_EQ(testsupport::read_file(SettingsPath()).Find("<m_Rejim Value=\"first\"/>"), wxNOT_FOUND);

    // What a modal window keeps as it closes (the export dialog's columns), with no save of
    // its caller's: on disk once the window has returned.
    const wxString column = wxString("<") + ParmTable[0].name + " Value=\"0\"/>";
    ASSERT_EQ(testsupport::read_file(SettingsPath()).Find(column), wxNOT_FOUND);
    {
        wxDialog window(frame, wxID_ANY, "window");
        window.CallAfter([&window] {
            app().m_ExportParms[0] = false;
            window.EndModal(wxID_OK);
        });
        window.ShowModal();
    }
    EXPECT_TRUE(pump_until([&] { return testsupport::read_file(SettingsPath()).Contains(column); }, 10000))
        << testsupport::read_file(SettingsPath());

    // Once the close has begun only its own save writes: one asked for while its question
    // is open (a window that ended just before) does nothing.
    app().m_collector_interval = 9000;
    const wxString nine = "\n  <m_collector_interval Value=\"9000\"/>";
    wxString during;
    wxTEST_DIALOG(frame->Close(), AnswerAfter(wxID_YES, [&](wxMessageDialog&) {
                      app().SaveSettingsNow();
                      during = testsupport::read_file(SettingsPath());
                  }));
    wxTheApp->ProcessIdle();
    EXPECT_EQ(during.Find(nine), wxNOT_FOUND) << "a save ran after the close had begun";
    EXPECT_NE(testsupport::read_file(SettingsPath()).Find(nine), wxNOT_FOUND) << "the close's own save";
    app().OnExit();
}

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
                   settings_xml("<m_collector_interval Value=\"1000\"/><m_store_interval Value=\"100\"/>"
                                "<Data>" + instrument_item("near", near.ip) +
                                instrument_item("far", far) + "</Data>"));
        MyFrame* frame = Start();
        ASSERT_NE(frame, nullptr);
        int left = 0;
        frame->m_leaveProcess = [&] { ++left; };
        EXPECT_EQ(Threads(), 2);
        EXPECT_EQ(app().m_collector_interval, 1000);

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
        // The simulator sees a closed link once its own thread has read the end of it.
        EXPECT_TRUE(pump_until([&] { return near.inst.open_connections() == 0; }, 10000))
            << "a link was left open: " << near.inst.open_connections();
    }
}

// A thread that cannot end within the "No" answer's wait (here: held at its last line on
// standard error, which the test keeps locked) keeps its record; the program then leaves
// without it, the settings already written by then.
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
    // A thread writes its end to standard error before it tells that it has ended; the
    // lock is this thread's own, so the close itself still writes there.
    struct HeldStderr {
        bool held = true;
        HeldStderr() { flockfile(stderr); }
        void Release()
        {
            if (held)
                funlockfile(stderr);
            held = false;
        }
        ~HeldStderr() { Release(); }
    } stderr_held;

    int left = 0;
    bool kept = false;
    wxString written;
    frame->m_leaveProcess = [&] {
        ++left;
        kept = app().RecordKept(0);
        written = testsupport::read_file(SettingsPath());
        // What the process end would have done for the test: let the thread finish.
        stderr_held.Release();
        wxMutexLocker end(app().m_slotMutexes[0]);
        const wxLongLong deadline = wxGetLocalTimeMillis() + 30000;
        while (!app().m_slotFinished[0] && wxGetLocalTimeMillis() < deadline)
            app().m_slotConditions[0]->WaitTimeout(100);
        EXPECT_TRUE(app().m_slotFinished[0]) << "the thread did not end once it could write";
        app().m_slotFinished[0] = false;
        app().m_threads[0] = nullptr;
    };
    Close(frame, wxID_NO);
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(kept);
    EXPECT_EQ(g_devices[0], rec) << "the kept record is written but not freed";
    // Written as the close began, in the program's own layout, with what the thread read.
    EXPECT_NE(written.Find("\n  <m_collector_interval Value=\""), wxNOT_FOUND) << written;
    EXPECT_NE(written.Find("<m_str_serial Value=\"41003\"/>"), wxNOT_FOUND) << written;
    EXPECT_EQ(count_children(child_named(wxXmlDocument(SettingsPath()).GetRoot(), "Data"),
                             "Data_Item"),
              1);
}

// ---------------------------------------------------------------------------------------
// A dialog of the tree confirmed after the instrument was swapped

// Collection ticks, each asking for a snapshot, until `done` holds; false after 30 s. It
// runs no event loop, so that it may wait inside a dialog.
bool cycles_until(const std::function<bool()>& done)
{
    const wxLongLong end = wxGetLocalTimeMillis() + 30000;
    while (!done()) {
        if (wxGetLocalTimeMillis() > end)
            return false;
        ++g_tick_force;
        tick_collect();
        wxMilliSleep(20);
    }
    return true;
}

// Until the slot's thread has ended the cycle of the last tick, with no tick meanwhile;
// false after 30 s.
bool between_cycles(int slot)
{
    const wxLongLong end = wxGetLocalTimeMillis() + 30000;
    for (;;) {
        const CollectorThread* thread = app().m_threads[slot];
        if (thread && thread->TickDone() == g_tick_collect.load())
            return true;
        if (wxGetLocalTimeMillis() > end)
            return false;
        wxMilliSleep(10);
    }
}

// Rows of an acquisition database taken with the instrument's clock an hour ahead of the
// PC's (`ahead`) or not; 0 when there is no such file.
long long rows_in(const wxString& file, bool ahead)
{
    if (!wxFileName::FileExists(file))
        return 0;
    const testsupport::Rows rows = testsupport::query_db(
        file, wxString::Format("SELECT COUNT(*) FROM Base WHERE abs(strftime('%%s', DateTimeQMT) "
                               "- strftime('%%s', DateTimePC)) %s 1800;",
                               ahead ? ">" : "<="));
    return rows.empty() ? -1 : wxAtol(rows[0][0]);
}

// A dialog of the tree as the toolkit opens it modally: `meanwhile` runs while it is open,
// then the user's change and OK.
template <class T>
class WhileOpen : public wxExpectModalBase<T, WhileOpen<T>> {
public:
    WhileOpen(std::function<void()> meanwhile, std::function<void(T&)> change)
        : m_meanwhile(std::move(meanwhile)), m_change(std::move(change)) {}

protected:
    int OnInvoked(T* dlg) const override
    {
        m_meanwhile();
        m_change(*dlg);
        return wxID_OK;
    }

private:
    std::function<void()> m_meanwhile;
    std::function<void(T&)> m_change;
};

// The instrument behind a record is swapped for another while a dialog of the tree is
// open, and the acquisition adopts the new one meanwhile. The dialog's OK keeps what the
// user changed and leaves the rest as the acquisition made it: the record and the settings
// file written at the OK name the new instrument, and none of its snapshots goes into the
// old one's file.
TEST_F(Program, ADialogsOkAfterASwapKeepsTheNewInstrument)
{
    const TreeDialogs before = g_treeDialogs;
    struct Restore {
        const TreeDialogs& dialogs;
        ~Restore() { g_treeDialogs = dialogs; }
    } restore{before};
    install_setup_dialogs();
    g_treeDialogs.chart_settings = open_chart_settings;

    using Open = std::function<void(MyTreeCtrl*, const wxTreeItemId&, std::function<void()>)>;
    const struct Case {
        const char* name;
        int node;
        Open open;
        std::function<bool(const DeviceRecord&)> kept;  // the user's change in the record
        const char* written;                             // and in the settings file
    } cases[] = {
        {"interface", NODE_INTERFACE,
         [](MyTreeCtrl* tree, const wxTreeItemId& node, std::function<void()> meanwhile) {
             wxTEST_DIALOG(tree->ActivateItem(node),
                           WhileOpen<GlobalSetupWrapper>(meanwhile, [](GlobalSetupWrapper& d) {
                               d.InitDialog();
                               d.m_textLabelSize->SetValue("17");
                               d.UpdateWindowUI(wxUPDATE_UI_RECURSE);
                               testsupport::press(d.m_buttonOK);
                           }));
         },
         [](const DeviceRecord& r) { return r.m_LabelSize == "17"; }, "<m_LabelSize Value=\"17\"/>"},
        {"chart settings", NODE_CHART_SETTINGS,
         [](MyTreeCtrl* tree, const wxTreeItemId& node, std::function<void()> meanwhile) {
             wxTEST_DIALOG(tree->ActivateItem(node),
                           WhileOpen<DataSetsWrapper>(meanwhile, [](DataSetsWrapper& d) {
                               d.m_groupChoice[0]->SetSelection(1);
                               d.FillItemChoice(0);
                               d.m_itemChoice[0]->SetSelection(2);
                               testsupport::press(d.FindWindow(wxID_OK));
                           }));
         },
         [](const DeviceRecord& r) { return r.m_Plots[0] == PlotItem{1, 2}; },
         "<PlotItems group=\"1\" number=\"2\"/>"},
        {"device setup", NODE_SETUP,
         [](MyTreeCtrl* tree, const wxTreeItemId& node, std::function<void()> meanwhile) {
             wxTEST_DIALOG(tree->ActivateItem(node), testsupport::ExpectPassword(1),
                           WhileOpen<JournalSetupWrapper>(meanwhile, [](JournalSetupWrapper& d) {
                               d.m_textLength->SetValue("4096");
                           }));
         },
         [](const DeviceRecord& r) { return r.m_js.Length == "4096"; }, "<Length Value=\"4096\"/>"},
        {"report setup", NODE_REPORTS,
         [](MyTreeCtrl* tree, const wxTreeItemId& node, std::function<void()> meanwhile) {
             wxTEST_DIALOG(tree->ActivateItem(node), testsupport::ExpectPassword(1),
                           WhileOpen<ReportSetupWrapper>(meanwhile,
                                                         [](ReportSetupWrapper& d) { d.SetDays(3); }));
         },
         [](const DeviceRecord& r) { return r.m_NumberDays == 3; }, "<m_NumberDays Value=\"3\"/>"},
    };
    // One instrument per dialog, each in a slot of its own, swapped for a second one.
    const int n = static_cast<int>(std::size(cases));
    std::vector<std::unique_ptr<sim::Qmt880>> seconds;  // outlive the servers that serve them
    std::vector<std::unique_ptr<TcpInstrument>> firsts;
    wxString items;
    for (int k = 0; k < n; ++k) {
        firsts.push_back(std::make_unique<TcpInstrument>(20 + k, with_serial("4301" + std::to_string(k))));
        ASSERT_TRUE(firsts.back()->started);
        sim::Qmt880Options later = with_serial("4302" + std::to_string(k));
        later.clock_offset = 3600;
        seconds.push_back(std::make_unique<sim::Qmt880>(later));
        items += instrument_item(wxString::Format("swapped %d", k), firsts.back()->ip);
    }
    // Snapshots only as the test asks for them.
    write_file(SettingsPath(),
               settings_xml("<m_collector_interval Value=\"1000\"/><m_store_interval Value=\"3600000\"/>"
                            "<m_force_interval Value=\"3600000\"/><Data>" + items + "</Data>"));
    MyFrame* frame = Start();
    ASSERT_NE(frame, nullptr);
    MyTreeCtrl* tree = frame->GetTree();
    for (int k = 0; k < n; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const wxString first = wxString::Format("4301%d", k), second = wxString::Format("4302%d", k);
        const wxString first_file = g_user_dir + "qmt880_" + first + ".db";
        const wxString second_file = g_user_dir + "qmt880_" + second + ".db";
        ASSERT_TRUE(cycles_until([&] { return serial_of(k) == first && rows_in(first_file, false) > 0; }))
            << "the first instrument was not stored";

        bool adopted = false;
        c.open(tree, tree->FindItem(tree->GetRootItem(), c.node, k), [&] {
            // Between two cycles: a cycle that a tick (the program's timer while the dialog
            // was built) started has ended, and no tick comes until the swap is made.
            if (!between_cycles(k))
                return;
            firsts[k]->server.swap_in(*seconds[k]);
            adopted = cycles_until([&] { return serial_of(k) == second && rows_in(second_file, true) > 0; });
        });
        ASSERT_TRUE(adopted) << "the second instrument was not swapped in between two cycles and "
                                "adopted while the dialog was open";
        {
            DeviceRecord& rec = *g_devices[k];
            wxMutexLocker lock(rec.m_Mutex);
            EXPECT_EQ(rec.m_str_serial, second);
            EXPECT_EQ(rec.m_DB_suffix, "_" + second);
            EXPECT_TRUE(c.kept(rec)) << "the user's change was lost";
        }
        const wxString written = testsupport::read_file(SettingsPath());
        EXPECT_NE(written.Find("<m_str_serial Value=\"" + second + "\"/>"), wxNOT_FOUND);
        EXPECT_NE(written.Find("<m_DB_suffix Value=\"_" + second + "\"/>"), wxNOT_FOUND);
        EXPECT_NE(written.Find(c.written), wxNOT_FOUND) << "the user's change is not in the settings file";

        // The settings handed over at the OK, the acquisition goes on.
        const long long stored = rows_in(second_file, true);
        EXPECT_TRUE(cycles_until([&] { return rows_in(second_file, true) >= stored + 2; }))
            << "the second instrument was not stored after the OK";
        EXPECT_EQ(rows_in(first_file, true), 0) << "the second instrument's snapshot in the first one's file";
    }
    Close(frame, wxID_YES);
}

} // namespace
