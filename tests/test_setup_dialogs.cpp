// The dialogs that reach the instrument, in-process under Xvfb: the lending of an
// instrument's link as a simulated instrument sees it while real acquisition threads run,
// the clock dialog's hand-shake and its failures, and the interface-settings dialog's
// bindings, buttons and refusals. Modal boxes are answered by wxTEST_DIALOG; one that
// nobody expected is cancelled and fails the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/datetime.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include "tests/gui_test_support.h"
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "shell/app.h"
#include "database/appstate.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/parmtable.h"
#include "device/tftpserver.h"
#include "shell/mychild.h"
#include "shell/mytree.h"
#include "shell/pipedialog.h"
#include "setup/ClockSetsWrapper.h"
#include "setup/FormatDialogs.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/setup_dialogs.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"
#include "tests/tool_fixture.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::ExpectBox;
using testsupport::LogCapture;
using testsupport::loopback;



// A dialog of the system's own, answered with `code` without being shown.
template <class T>
class Answer : public wxExpectModalBase<T, Answer<T>> {
public:
    explicit Answer(int code) : m_code(code) {}

protected:
    // Called by wxTEST_DIALOG in place of showing the dialog, so the dialog never appears and the
    // code under test receives m_code as the result of ShowModal.
    int OnInvoked(T*) const override { return m_code; }

private:
    int m_code;
};

// Default limit in milliseconds for pump_until. A wait that reaches it returns false, and the
// callers' ASSERT or EXPECT turns that into a failure.
constexpr int kWaitMs = 30000;
// Register addresses used to pick the clock dialog's requests out of the simulator's log: the
// six-word date block is written at kDatetimeSet.
constexpr uint16_t kDatetimeSet = 19010;
// The dialog writes its command word here and then polls this address until the instrument reads
// zero there.
constexpr uint16_t kDatetimeCmd = 19020;

using testsupport::press;

// Forwards to testsupport::pump_until with kWaitMs as the default limit and returns its result.
// The tests use true to mean that `done` held before the limit.
bool pump_until(const std::function<bool()>& done, int ms = kWaitMs)
{
    return testsupport::pump_until(done, ms);
}

using testsupport::connection_runs;
using testsupport::each_once;
using testsupport::LinkSlots;
using testsupport::port_free;
using testsupport::TcpInstrument;

// The dialog's waits for the link let the event loop go on, as in the program.
void safe_yield() { wxSafeYield(nullptr, true); }

// ---------------------------------------------------------------------------------------
// Clock dialog

TEST(ClockText, PiecesAreReadAsTyped)
{
    // The rows show that pieces are kept as typed. Ranges are not checked (31-13-2013 25:61:99 is
    // accepted), and a "-1" minute is stored as 65535 in the uint16_t word. Leading blanks and
    // trailing text are skipped. A piece with no digits, a missing seconds field, an empty piece
    // or an empty string makes the call return false.
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint16_t> words;  // second, minute, hour, day, month, year
    } const cases[] = {
        {"07-03-2013 14:05:09", true, {9, 5, 14, 7, 3, 2013}},
        {"  07-03-2013   14:05:09 and more", true, {9, 5, 14, 7, 3, 2013}},
        {"31-13-2013 25:61:99", true, {99, 61, 25, 31, 13, 2013}},
        {"12x-03-2013 14:05:09-1", true, {9, 5, 14, 12, 3, 2013}},
        {"07-03-2013-5 +14:-1:09", true, {9, 65535, 14, 7, 3, 2013}},
        {"07--2013 14:05:09", false, {}},
        {"07-03-2013", false, {}},
        {"07-03-2013 14:05", false, {}},
        {"07-03-2013 14::09", false, {}},
        {"ab-03-2013 14:05:09", false, {}},
        {"07-03-2013 14:05:+", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Zeroed so that a row which should fail does not compare stale words. The words are
        // compared only when parsing succeeded.
        uint16_t words[6] = {};
        // ASSERT stops the whole test at the first row whose success flag is wrong, so no words
        // are compared for it.
        ASSERT_EQ(clock_words_from_text(c.text, words), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::vector<uint16_t>(words, words + 6), c.words);
        }
    }
}

// Serves one simulated TCP instrument and registers it as slot 0's record. Every test below opens
// ClockSetsWrapper on device index 0, which reaches that instrument.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_link keeps the served instrument. The fixture keeps only a pointer to it, and that
        // pointer is used for the request log and the port checks.
        m_instrument = &m_link.Serve(5);
        ASSERT_TRUE(m_instrument->started);
        // Slot 0 is the index that both ClockSetsWrapper(nullptr, 0) and g_devices[0] refer to.
        m_link.AddRecord(0, m_instrument->ip);
    }

    sim::Qmt880& Inst() { return m_instrument->inst; }

    // Filters the simulator's request log by register address. The tests use it to count date
    // writes and command requests for each case.
    std::vector<sim::Request> RequestsOn(uint16_t address) const
    {
        std::vector<sim::Request> out;
        for (const sim::Request& r : m_instrument->inst.requests())
            if (r.address == address)
                out.push_back(r);
        return out;
    }

    // safe_yield lets the dialog's waits for the link keep the event loop running, so the
    // acquisition thread's hand-back can be processed.
    LinkSlots m_link{safe_yield};
    TcpInstrument* m_instrument = nullptr;
};

TEST_F(ClockTest, SaveSetsTheInstrumentClockWhileTheThreadStandsAside)
{
    // A running acquisition thread makes the dialog borrow the link from it. Waiting for more than
    // three requests ensures the thread is really polling before Save is pressed.
    CollectorThread& thread = m_link.StartThread(0);
    ASSERT_TRUE(pump_until([&] { return Inst().request_count() > 3; }));

    ClockSetsWrapper dialog(nullptr, 0);
    EXPECT_EQ(dialog.GetTitle(), L"Установка часов");
    dialog.m_textClock->SetValue("07-03-2013 14:05:09");
    wxString message, caption;
    // The press runs inside wxTEST_DIALOG, which answers the one expected message box and records
    // its message and caption. Any other modal box fails the test.
    wxTEST_DIALOG(press(dialog.m_buttonSave), ExpectBox(&message, &caption));
    EXPECT_EQ(message, L"Успешно");
    EXPECT_EQ(caption, L"Успешно");
    EXPECT_EQ(dialog.m_textClock->GetValue(), "07-03-2013 14:05:09");
    // After the dialog has finished, the thread must not be left paused.
    EXPECT_FALSE(thread.m_paused);

    // The date block, then the command, then polls until the instrument cleared it - all
    // on one connection of the dialog's own, between the thread's connections.
    const std::vector<sim::Request> log = Inst().requests();
    // The first write to the date block identifies the dialog's own connection. Every request on
    // that connection is then taken as the dialog's.
    const auto date = std::find_if(log.begin(), log.end(),
                                   [](const sim::Request& r) { return r.address == kDatetimeSet; });
    ASSERT_NE(date, log.end());
    std::vector<sim::Request> mine;
    for (const sim::Request& r : log)
        if (r.connection == date->connection)
            mine.push_back(r);
    // Exactly three requests: the block write, the command write and a single poll. There is only
    // one poll because the command word already reads zero at the first poll, as the get below
    // confirms.
    ASSERT_EQ(mine.size(), 3u);
    // Function 16 is a multiple-register write. The six words arrive in the order second, minute,
    // hour, day, month, year, matching the ClockText table.
    EXPECT_EQ(mine[0].function, 16);
    EXPECT_EQ(mine[0].values, (std::vector<uint16_t>{9, 5, 14, 7, 3, 2013}));
    EXPECT_EQ(mine[1].address, kDatetimeCmd);
    EXPECT_EQ(mine[1].values, std::vector<uint16_t>{63});
    EXPECT_EQ(mine[2].function, 3);
    EXPECT_EQ(mine[2].address, kDatetimeCmd);
    EXPECT_EQ(Inst().get(kDatetimeCmd), 0);

    // A request on another connection after the dialog's means the thread took the link back once
    // the dialog was done.
    ASSERT_TRUE(pump_until([&] { return Inst().requests().back().connection != date->connection; }));
    EXPECT_TRUE(each_once(connection_runs(Inst()))) << "two connections were in use at once";

    // mktime reads tm_mon from zero and tm_year from 1900, so 2 and 113 give March 2013. tm_isdst
    // of -1 lets mktime decide daylight saving for itself.
    std::tm tm{};
    tm.tm_mday = 7;
    tm.tm_mon = 2;
    tm.tm_year = 113;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    // The expected offset is the set local time minus now. The simulator's clock_offset should be
    // within 5 seconds of it, which absorbs the time spent between the save and this line.
    const long long expected = std::mktime(&tm) - std::time(nullptr);
    EXPECT_LE(std::llabs(Inst().clock_offset().count() - expected), 5);
}

TEST_F(ClockTest, ReadPutsThePcTimeIntoTheField)
{
    ClockSetsWrapper dialog(nullptr, 0);
    // Reading the time before and after the press brackets it, so a second that ticks over during
    // the press still matches one of the two.
    const wxString before = clock_text(wxDateTime::Now());
    press(dialog.m_buttonRead);
    const wxString after = clock_text(wxDateTime::Now());
    const wxString shown = dialog.m_textClock->GetValue();
    EXPECT_TRUE(shown == before || shown == after) << shown;
    // Read takes the PC's time only: the instrument receives no request.
    EXPECT_EQ(Inst().request_count(), 0u);
}

TEST_F(ClockTest, FailuresAreLoggedAndTheLinkIsGivenBack)
{
    // Each row gives the one error text expected in the log and how many requests reach the date
    // block and the command word. For example, in the refused-command row one date write is
    // followed by one refused command write, with no poll.
    struct Case {
        const char* message;
        std::function<void(sim::Qmt880&, DeviceRecord&)> fault;
        const char* text;
        size_t dateWrites, commandRequests;
    } const cases[] = {
        {"Ошибка формата", nullptr, "07-03-2013 14:05", 0, 0},
        {"Ошибка доступа к ресурсам", [](sim::Qmt880&, DeviceRecord& r) { r.m_Connection = 0; },
         "07-03-2013 14:05:09", 0, 0},
        {"Ошибка записи даты",
         [](sim::Qmt880& i, DeviceRecord&) { i.add_exception_range(kDatetimeSet, kDatetimeSet + 5); },
         "07-03-2013 14:05:09", 1, 0},
        {"Ошибка записи команды\nПрибор отказал в выполнении запроса",
         [](sim::Qmt880& i, DeviceRecord&) { i.add_exception_range(kDatetimeCmd, kDatetimeCmd); },
         "07-03-2013 14:05:09", 1, 1},
        {"Ошибка чтения результата",
         [](sim::Qmt880& i, DeviceRecord&) { i.set_clock_command(sim::ClockCommand::ReadFails); },
         "07-03-2013 14:05:09", 1, 1 + 1},
        // Cleared only by the 100th poll: too late all the same.
        {"Тайаут выполнения команды",
         [](sim::Qmt880& i, DeviceRecord&) {
             // The command word clears only after 100 reads, so the expected count is the one
             // command write plus 100 polls, after which the dialog gives up.
             i.set_clock_command(sim::ClockCommand::AfterReads, 100);
         },
         "07-03-2013 14:05:09", 1, 1 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from the same simulator state: an empty log, no exceptions, a command
        // word of zero that clears immediately, and connection 1. The access case leaves the
        // connection at 0, which is why it is reset here.
        Inst().clear_requests();
        Inst().reset_faults();
        Inst().clear_exception_ranges();
        Inst().set_clock_command(sim::ClockCommand::Immediate);
        Inst().set(kDatetimeCmd, 0);
        g_devices[0]->m_Connection = 1;
        if (c.fault)
            c.fault(Inst(), *g_devices[0]);

        // The fault is applied before the dialog is built, so the dialog meets it on its first use
        // of the link.
        ClockSetsWrapper dialog(nullptr, 0);
        dialog.m_textClock->SetValue(c.text);
        // Collects the wx log entries written during the press. Failures are reported through the
        // log, not through boxes.
        LogCapture log;
        // NO_DIALOG makes any modal box that appears during the press fail the test.
        NO_DIALOG(press(dialog.m_buttonSave));
        int errors = 0;
        for (const auto& e : log.entries())
            if (e.first == wxLOG_Error) {
                ++errors;
                EXPECT_EQ(e.second, wxString::FromUTF8(c.message));
            }
        // Exactly one error entry, and its text must be the case's message.
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(RequestsOn(kDatetimeSet).size(), c.dateWrites);
        EXPECT_EQ(RequestsOn(kDatetimeCmd).size(), c.commandRequests);
        // A failed save keeps what the user typed in the field.
        EXPECT_EQ(dialog.m_textClock->GetValue(), c.text);
        // Both checks confirm the link was given back: the port is free and the simulator has no
        // connection left open.
        EXPECT_TRUE(port_free(m_instrument->ip));
        EXPECT_TRUE(pump_until([&] { return Inst().open_connections() == 0; }));
    }
}

// The clock's and the format's command, not written, are told with their cause, as every
// tool's command is: an exception of the instrument (2, or 4: it failed) is its refusal,
// requests left unanswered are its silence.
TEST(CommandNotWritten, ClockAndFormatSayWhetherTheInstrumentRefusedOrWasSilent)
{
    // A simulated device loaded through the tool fixture; `device` is what the format command runs
    // on.
    toolfix::SimDevice sim(41, sim::Qmt880Options());
    ASSERT_TRUE(sim.started());
    Device& device = sim.Load();
    const wxString refused = L"Прибор отказал в выполнении запроса";
    const wxString silent = L"Прибор не отвечает";
    // Each command runs through its own user interface. `address` is the register whose answer is
    // withheld or refused, and `text` is the first line of the expected error.
    const struct Command {
        const char* name;
        uint16_t address;
        const wchar_t* text;
        std::function<void()> run;
    } commands[] = {
        {"clock", kDatetimeCmd, L"Ошибка записи команды",
         [] {
             ClockSetsWrapper dialog(nullptr, 0);
             dialog.m_textClock->SetValue("07-03-2013 14:05:09");
             NO_DIALOG(press(dialog.m_buttonSave));
         }},
        {"format", 23205, L"Ошибка записи команды форматирования",
         [&device] {
             FormatDialogs ui(nullptr);
             std::vector<wxString> seen;
             // The format question is answered Yes so that the command is actually sent. `seen`
             // collects the texts of the boxes that were answered.
             wxTEST_DIALOG(device.Format(ui), testsupport::AnswerBox(wxID_YES, &seen));
         }},
    };
    // A refusal must never be taken for a silence however busy the machine: its answer is
    // waited for long, and it is asked once; a request that is never answered is given up
    // after 200 ms, four times.
    const struct Fault {
        const char* name;
        int code;   // 0: no answer
        int answer_ms;
        // A reference to one of the two local strings, which outlive both loops.
        const wxString& cause;
        size_t attempts;
    } faults[] = {
        {"exception 2", 2, 10000, refused, 1},
        {"exception 4", 4, 10000, refused, 1},
        {"no answer", 0, 200, silent, 4},
    };
    for (const Command& command : commands) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(command.name) + ", " + fault.name);
            sim.inst().reset_faults();
            sim.inst().clear_exception_ranges();
            sim.inst().clear_requests();
            // A nonzero code makes the command's register answer with that exception; a code of 0
            // makes it never answer at all.
            if (fault.code)
                sim.inst().add_exception_range(command.address, command.address, fault.code);
            else
                sim.inst().never_answer(command.address);
            // Sets how long the fixture lets the tool wait for an answer in this case. It is reset
            // to 0 after the loops.
            toolfix::g_answer_ms = fault.answer_ms;
            testsupport::LogCapture log;
            command.run();
            // As text, so that a failure shows the words.
            std::vector<std::string> errors;
            for (const auto& e : log.entries())
                if (e.first == wxLOG_Error)
                    errors.push_back(e.second.utf8_string());
            // Exactly one error line: the command's text, a newline, then the cause.
            EXPECT_EQ(errors, std::vector<std::string>{(wxString(command.text) + "\n" + fault.cause).utf8_string()});
            size_t asked = 0;
            for (const sim::Request& r : sim.inst().requests())
                asked += r.address == command.address;
            EXPECT_EQ(asked, fault.attempts) << "the command's attempts";
            // Every acquisition of the device by the command is released again, whether the
            // instrument refused or stayed silent.
            EXPECT_EQ(toolfix::g_released, toolfix::g_acquired);
        }
    }
    // Restores the defaults so that later tests do not meet this test's wait or exception
    // settings.
    toolfix::g_answer_ms = 0;
    sim.inst().reset_faults();
    sim.inst().clear_exception_ranges();
}

TEST_F(ClockTest, TheValueWindowsButtonOpensItPreset)
{
    // install_setup_dialogs fills the global hooks, including g_clockDialog, which this test calls
    // directly.
    install_setup_dialogs();
    ASSERT_NE(g_clockDialog, nullptr);
    wxString shown, title;
    class Peek : public wxExpectModalBase<ClockSetsWrapper, Peek> {
    public:
        Peek(wxString* text, wxString* title) : m_text(text), m_title(title) {}

    protected:
        // Reads the field and the title while the dialog is modal, without showing it, then
        // answers OK.
        int OnInvoked(ClockSetsWrapper* dlg) const override
        {
            *m_text = dlg->m_textClock->GetValue();
            *m_title = dlg->GetTitle();
            return wxID_OK;
        }

    private:
        wxString* m_text;
        wxString* m_title;
    };
    // Calls through the hook with a preset text, which must appear in the field as given.
    wxTEST_DIALOG(g_clockDialog(nullptr, 0, "01-02-2003 04:05:06"), Peek(&shown, &title));
    EXPECT_EQ(shown, "01-02-2003 04:05:06");
    EXPECT_EQ(title, L"Установка часов");
}

// Escape closes "Установка часов" as its close box does, wherever the keyboard is in it,
// and writes nothing into the instrument.
TEST_F(ClockTest, EscapeClosesTheDialogWhereverTheKeyboardIs)
{
    // Each row names the window that has the keyboard when Escape is sent.
    const struct Case {
        const char* where;
        std::function<wxWindow*(ClockSetsWrapper&)> control;
    } cases[] = {
        {"the dialog", [](ClockSetsWrapper& d) -> wxWindow* { return &d; }},
        {"the clock field", [](ClockSetsWrapper& d) -> wxWindow* { return d.m_textClock; }},
        {"the save button", [](ClockSetsWrapper& d) -> wxWindow* { return d.m_buttonSave; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ClockSetsWrapper dialog(nullptr, 0);
        dialog.m_textClock->SetValue("07-03-2013 14:05:09");
        // escape_in_modal shows the dialog modally, sends Escape to the chosen control, and
        // reports whether the dialog closed and with what answer.
        const testsupport::EscapeOutcome out = testsupport::escape_in_modal(dialog, c.control(dialog));
        EXPECT_TRUE(out.closed) << "Escape left the dialog open";
        EXPECT_EQ(out.answer, wxID_CANCEL);
        // Closing by Escape writes no date to the instrument.
        EXPECT_TRUE(RequestsOn(kDatetimeSet).empty());
    }
}

// ---------------------------------------------------------------------------------------
// Interface settings dialog

class InterfaceDialog : public ::testing::Test {
protected:
    // Opened as the toolkit opens a modal dialog: the record's values into the controls,
    // then one update-UI pass.
    std::unique_ptr<GlobalSetupWrapper> Open()
    {
        // Device index 7 is arbitrary; it is checked only through GetDeviceIndex. The dialog edits
        // m_rec directly.
        auto dlg = std::make_unique<GlobalSetupWrapper>(&m_rec, 7);
        dlg->InitDialog();
        return dlg;
    }

    // OK as the user presses it, after the update-UI pass that the idle time would run.
    // Returns what the refusal box said, if one came.
    wxString PressOK(GlobalSetupWrapper& dlg)
    {
        // Recomputes the enabled states first, because OK validates only the fields that are
        // currently in use.
        dlg.UpdateWindowUI(wxUPDATE_UI_RECURSE);
        wxString message, caption;
        // Optional, because an accepted OK shows no box and `message` stays empty. Any box that
        // does appear must carry the validation caption.
        wxTEST_DIALOG(press(dlg.m_buttonOK), ExpectBox(&message, &caption).Optional());
        if (!message.empty()) {
            EXPECT_EQ(caption, "Validation conflict");
        }
        return message;
    }

    // Compares the record with a default DeviceRecord and with the suffix and page saved when the
    // fixture was built.
    void ExpectRecordUnchanged()
    {
        DeviceRecord fresh;
        EXPECT_EQ(m_rec.m_DB_suffix, m_suffix);
        EXPECT_EQ(m_rec.m_CurPage, m_page);
        EXPECT_EQ(m_rec.m_ShownParms, fresh.m_ShownParms);
        EXPECT_EQ(m_rec.m_ParamNames, fresh.m_ParamNames);
    }

    DeviceRecord m_rec;
    // These are declared after m_rec, so they are initialised from the record's defaults.
    wxString m_suffix = m_rec.m_DB_suffix;
    int m_page = m_rec.m_CurPage;
};

TEST_F(InterfaceDialog, OpensOnTheRecordAndStoresTheControlsAtOk)
{
    m_rec.m_CurPage = 2;
    m_rec.m_Connection = 1;
    m_rec.m_IPAddress = "10.0.0.5";
    m_rec.m_PortName = "/dev/ttyUSB1";
    // Several fields are stored as indices into the choices: speed 7 shows "9600", parity 1 shows
    // "Odd", and phase index 1 shows "2".
    m_rec.m_Speed = 7;
    m_rec.m_Parity = 1;
    m_rec.m_ID = "17";
    m_rec.m_LabelSize = "12";
    m_rec.m_ValueSize = "20";
    m_rec.m_NHarmonics = "9";
    m_rec.m_Interlive = false;
    m_rec.m_SameColors = true;
    m_rec.m_NPh = 1;
    m_rec.m_DepricatedMode = true;
    m_rec.m_colourValueFG2 = wxColour(1, 2, 3);
    m_rec.m_ShownParms[3] = false;
    m_rec.m_StoreParms[4] = false;
    m_rec.m_ParamNames[5] = "Name five";
    m_rec.m_log_name[9] = "Relay off";
    auto dlg = Open();

    EXPECT_EQ(dlg->GetTitle(), L"Настройки интерфейса");
    EXPECT_EQ(dlg->GetDeviceIndex(), 7);
    EXPECT_EQ(dlg->m_notebook->GetSelection(), 2);
    EXPECT_EQ(dlg->m_choiceConnection->GetSelection(), 1);
    EXPECT_EQ(dlg->m_textIP->GetValue(), "10.0.0.5");
    EXPECT_EQ(dlg->m_textPort->GetValue(), "/dev/ttyUSB1");
    EXPECT_EQ(dlg->m_choiceSpeed->GetStringSelection(), "9600");
    EXPECT_EQ(dlg->m_choiceParity->GetStringSelection(), "Odd");
    EXPECT_EQ(dlg->m_textAddress->GetValue(), "17");
    EXPECT_EQ(dlg->m_choicePhases->GetStringSelection(), "2");
    EXPECT_EQ(dlg->m_pickValueFG2->GetColour(), wxColour(1, 2, 3));
    EXPECT_TRUE(dlg->m_checkLegacyMode->GetValue());
    EXPECT_EQ(dlg->m_gridParms->GetNumberRows(), N_PARMS);
    // The grid's columns are the read-only description, then shown, stored and the user name. A
    // true flag appears as "1" and a false one as "".
    EXPECT_EQ(dlg->m_gridParms->GetCellValue(0, 0), ParmTable[0].description);
    EXPECT_TRUE(dlg->m_gridParms->IsReadOnly(0, 0));
    EXPECT_EQ(dlg->m_gridParms->GetCellValue(3, 1), "");
    EXPECT_EQ(dlg->m_gridParms->GetCellValue(3, 2), "1");
    EXPECT_EQ(dlg->m_gridParms->GetCellValue(4, 2), "");
    EXPECT_EQ(dlg->m_gridParms->GetCellValue(5, 3), "Name five");
    EXPECT_EQ(dlg->m_textLog[9]->GetValue(), "Relay off");
    // Bound to nothing: the same at every opening.
    EXPECT_TRUE(dlg->m_checkHighlight->GetValue());
    EXPECT_EQ(dlg->m_choiceHighlightKind->GetSelection(), 0);
    EXPECT_FALSE(dlg->m_checkReserveArea->GetValue());

    // Edits one control on each page kind (page, suffix, grid cell and journal field) so that OK
    // must carry all of them back.
    dlg->m_notebook->SetSelection(3);
    dlg->m_textSuffix->SetValue("_edited");
    dlg->m_gridParms->SetCellValue(3, 1, "1");
    dlg->m_textLog[0]->SetValue("Journal one");
    EXPECT_EQ(PressOK(*dlg), "");
    // An accepted OK closes the dialog.
    EXPECT_FALSE(dlg->IsShown());
    EXPECT_EQ(m_rec.m_CurPage, 3);
    EXPECT_EQ(m_rec.m_DB_suffix, "_edited");
    EXPECT_TRUE(m_rec.m_ShownParms[3]);
    EXPECT_FALSE(m_rec.m_StoreParms[4]);
    EXPECT_EQ(m_rec.m_log_name[0], "Journal one");
    EXPECT_EQ(m_rec.m_log_name[9], "Relay off");
    // What was not touched comes back as it was.
    EXPECT_EQ(m_rec.m_Connection, 1);
    EXPECT_EQ(m_rec.m_IPAddress, "10.0.0.5");
    EXPECT_EQ(m_rec.m_Speed, 7);
    EXPECT_EQ(m_rec.m_Parity, 1);
    EXPECT_EQ(m_rec.m_ID, "17");
    EXPECT_EQ(m_rec.m_NHarmonics, "9");
    EXPECT_EQ(m_rec.m_NPh, 1);
    EXPECT_TRUE(m_rec.m_SameColors);
    EXPECT_FALSE(m_rec.m_Interlive);
    EXPECT_TRUE(m_rec.m_DepricatedMode);
    EXPECT_EQ(m_rec.m_colourValueFG2, wxColour(1, 2, 3));
    EXPECT_EQ(m_rec.m_ParamNames[5], "Name five");
}

TEST_F(InterfaceDialog, CancelStoresNothing)
{
    // The buttons and the edits change only the controls. Cancel must leave m_rec as the fixture
    // saved it.
    auto dlg = Open();
    press(dlg->m_buttonAllOff);
    press(dlg->m_buttonFullNames);
    dlg->m_textSuffix->SetValue("_edited");
    dlg->m_notebook->SetSelection(1);
    NO_DIALOG(press(dlg->m_buttonCancel));
    ExpectRecordUnchanged();
}

// The user-name column, the only one a user edits, is in view at the dialog's size, with
// the short or the full names, as opened and after either button.
TEST_F(InterfaceDialog, TheUserNameColumnNeedsNoSidewaysScrolling)
{
    // The user-name column's right edge must fall inside the visible grid window, with at least
    // half its header's width. The description column keeps at least 96 pixels, and the view must
    // not be scrolled sideways.
    const auto check = [](GlobalSetupWrapper& dlg, const char* when) {
        SCOPED_TRACE(when);
        wxGrid* grid = dlg.m_gridParms;
        const int visible = grid->GetGridWindow()->GetClientSize().x;
        ASSERT_GT(visible, 0);
        EXPECT_LE(grid->CellToRect(0, 3).GetRight(), visible);
        EXPECT_GE(grid->GetColSize(3), grid->GetTextExtent(L"Пользовательское название").x / 2);
        EXPECT_GE(grid->GetColSize(0), 96);
        int x = 0, y = 0;
        grid->GetViewStart(&x, &y);
        EXPECT_EQ(x, 0);
    };
    // Each name set is tried both as the record's starting state and through both buttons, so a
    // wider set cannot push the column out of view.
    for (bool full : {false, true}) {
        for (int i = 0; i < N_PARMS; ++i)
            m_rec.m_ParamNames[i] = full ? ParmTable[i].description : ParmTable[i].caption;
        auto dlg = Open();
        check(*dlg, full ? "opened with the full names" : "opened with the short names");
        press(dlg->m_buttonFullNames);
        check(*dlg, "after the full names");
        press(dlg->m_buttonShortNames);
        check(*dlg, "after the short names");
    }
}

TEST_F(InterfaceDialog, ParameterButtonsFillTheGrid)
{
    struct Case {
        const char* name;
        // A pointer to a button member of the GlobalSetup base, so one loop can press each button.
        wxButton* GlobalSetup::*button;
        std::function<void(const DeviceRecord&)> check;
    } const cases[] = {
        {"all off", &GlobalSetup::m_buttonAllOff,
         [](const DeviceRecord& r) {
             for (int i = 0; i < N_PARMS; ++i)
                 EXPECT_FALSE(r.m_ShownParms[i] || r.m_StoreParms[i]) << i;
         }},
        {"all on", &GlobalSetup::m_buttonAllOn,
         [](const DeviceRecord& r) {
             for (int i = 0; i < N_PARMS; ++i)
                 EXPECT_TRUE(r.m_ShownParms[i] && r.m_StoreParms[i]) << i;
         }},
        {"full names", &GlobalSetup::m_buttonFullNames,
         [](const DeviceRecord& r) {
             for (int i = 0; i < N_PARMS; ++i)
                 EXPECT_EQ(r.m_ParamNames[i], ParmTable[i].description);
         }},
        {"short names", &GlobalSetup::m_buttonShortNames,
         [](const DeviceRecord& r) {
             for (int i = 0; i < N_PARMS; ++i)
                 EXPECT_EQ(r.m_ParamNames[i], ParmTable[i].caption);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting state differs from every expected result: every parameter hidden except
        // number 2, every one stored, and every name "x". Each check therefore sees what the
        // button itself wrote.
        m_rec.m_ShownParms.fill(false);
        m_rec.m_StoreParms.fill(true);
        m_rec.m_ShownParms[2] = true;
        m_rec.m_ParamNames.fill("x");
        auto dlg = Open();
        press((*dlg).*c.button);
        EXPECT_EQ(PressOK(*dlg), "");
        // Checked on the record after OK, which proves the button's result passed through the grid
        // into the record.
        c.check(m_rec);
    }
}

TEST_F(InterfaceDialog, ColourSetsFillTheTableGroup)
{
    const wxColour black(0, 0, 0), white(255, 255, 255), yellow(255, 255, 0), grey(192, 192, 192),
        green(0, 255, 0);
    struct Case {
        wxButton* GlobalSetup::*button;
        wxColour colours[8];  // names Фон1, Текст1, Фон2, Текст2, then values
        bool interlive, same;
    } const cases[] = {
        {&GlobalSetup::m_buttonColours1, {black, yellow, grey, black, black, green, grey, black},
         false, false},
        {&GlobalSetup::m_buttonColours2, {black, yellow, grey, black, black, green, grey, black},
         true, true},
        {&GlobalSetup::m_buttonColours3, {white, black, grey, black, white, black, grey, black},
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        // Sizes and both flags start opposite to what each colour set stores, so every expected
        // value must come from the button.
        m_rec.m_LabelSize = "9";
        m_rec.m_ValueSize = "10";
        m_rec.m_Interlive = !c.interlive;
        m_rec.m_SameColors = !c.same;
        auto dlg = Open();
        press((*dlg).*c.button);
        EXPECT_EQ(PressOK(*dlg), "");
        const wxColour stored[8] = {m_rec.m_colourLabelBG1, m_rec.m_colourLabelFG1,
                                    m_rec.m_colourLabelBG2, m_rec.m_colourLabelFG2,
                                    m_rec.m_colourValueBG1, m_rec.m_colourValueFG1,
                                    m_rec.m_colourValueBG2, m_rec.m_colourValueFG2};
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(stored[k], c.colours[k]) << k;
        // Every colour set also writes the two font sizes, 14 and 21.
        EXPECT_EQ(m_rec.m_LabelSize, "14");
        EXPECT_EQ(m_rec.m_ValueSize, "21");
        EXPECT_EQ(m_rec.m_Interlive, c.interlive);
        EXPECT_EQ(m_rec.m_SameColors, c.same);
    }
}

TEST_F(InterfaceDialog, DefaultConnectionIsTheSerialLine)
{
    // Every link field starts away from its default, so each value stored after OK comes from the
    // default-link button.
    m_rec.m_Connection = 0;
    m_rec.m_PortName = "x";
    m_rec.m_Speed = 0;
    m_rec.m_ID = "1";
    m_rec.m_IPAddress = "1.2.3.4";
    m_rec.m_Parity = 0;
    m_rec.m_DepricatedMode = true;
    auto dlg = Open();
    dlg->m_checkReserveArea->SetValue(true);
    press(dlg->m_buttonDefaultLink);
    // The default-link button also clears the reserve-area box.
    EXPECT_FALSE(dlg->m_checkReserveArea->GetValue());
    EXPECT_EQ(PressOK(*dlg), "");
    EXPECT_EQ(m_rec.m_PortName, "/dev/ttyS0");
    // Connection 2 is the serial line, as the link table in the enabling test shows.
    EXPECT_EQ(m_rec.m_Speed, 11);
    EXPECT_EQ(m_rec.m_ID, "10");
    EXPECT_EQ(m_rec.m_IPAddress, "192.168.12.247");
    EXPECT_EQ(m_rec.m_Parity, 2);
    EXPECT_FALSE(m_rec.m_DepricatedMode);
    EXPECT_EQ(m_rec.m_Connection, 2);
}

TEST_F(InterfaceDialog, ControlsAreUsableOnlyWhereTheyMeanSomething)
{
    auto dlg = Open();
    // Expected enabled states of the colour rows for each pair of flags. For example, interlive on
    // with same colours off enables every row, while same colours on disables both value rows
    // whatever interlive is.
    struct Colours {
        bool interlive, same;
        bool namesRow2, valuesRow1, valuesRow2;
    } const colours[] = {
        {false, false, false, true, false},
        {true, false, true, true, true},
        {false, true, false, false, false},
        {true, true, true, false, false},
    };
    for (const Colours& c : colours) {
        SCOPED_TRACE(testing::Message() << c.interlive << c.same);
        dlg->m_checkInterlive->SetValue(c.interlive);
        dlg->m_checkSameColors->SetValue(c.same);
        dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        // One picker and one label per row are checked. The first names row stays enabled in every
        // case.
        for (wxWindow* w : {(wxWindow*)dlg->m_pickLabelBG2, (wxWindow*)dlg->m_labelLabelFG2})
            EXPECT_EQ(w->IsEnabled(), c.namesRow2);
        for (wxWindow* w : {(wxWindow*)dlg->m_pickValueBG1, (wxWindow*)dlg->m_labelValueFG1})
            EXPECT_EQ(w->IsEnabled(), c.valuesRow1);
        for (wxWindow* w : {(wxWindow*)dlg->m_pickValueFG2, (wxWindow*)dlg->m_labelValueBG2})
            EXPECT_EQ(w->IsEnabled(), c.valuesRow2);
        EXPECT_TRUE(dlg->m_pickLabelBG1->IsEnabled());
    }
    struct Link {
        int connection;
        bool serial, tcp;
    } const links[] = {{0, false, false}, {1, false, true}, {2, true, false}};
    for (const Link& l : links) {
        SCOPED_TRACE(l.connection);
        dlg->m_choiceConnection->SetSelection(l.connection);
        dlg->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        for (wxWindow* w : {(wxWindow*)dlg->m_textPort, (wxWindow*)dlg->m_choiceSpeed,
                            (wxWindow*)dlg->m_textAddress, (wxWindow*)dlg->m_choiceParity,
                            (wxWindow*)dlg->m_labelAddress})
            EXPECT_EQ(w->IsEnabled(), l.serial);
        EXPECT_EQ(dlg->m_textIP->IsEnabled(), l.tcp);
        EXPECT_EQ(dlg->m_labelIP->IsEnabled(), l.tcp);
        // The firmware button stays enabled even without a connection. The firmware tests show
        // that pressing it then does nothing.
        EXPECT_TRUE(dlg->m_buttonFirmware->IsEnabled());
    }
}

// Values that came from the settings file and were never typed: OK refuses them where the
// field is in use, and stores them unchanged where it is not.
TEST_F(InterfaceDialog, OkChecksTheFieldsInUse)
{
    struct Case {
        const char* name;
        std::function<void(DeviceRecord&)> load;
        // An empty text means OK is accepted. Otherwise it is the refusal box's exact message.
        const char* refusal;  // empty: accepted
    } const cases[] = {
        {"names size below range", [](DeviceRecord& r) { r.m_LabelSize = "7"; },
         "'7' is invalid input ( 8 - 25 )"},
        {"values size above range", [](DeviceRecord& r) { r.m_ValueSize = "26"; },
         "'26' is invalid input ( 8 - 25 )"},
        {"names size empty", [](DeviceRecord& r) { r.m_LabelSize = ""; },
         "'' is invalid input ( 8 - 25 )"},
        {"no harmonics", [](DeviceRecord& r) { r.m_NHarmonics = "0"; },
         "'0' is invalid input ( 1 - 50 )"},
        {"too many harmonics", [](DeviceRecord& r) { r.m_NHarmonics = "51"; },
         "'51' is invalid input ( 1 - 50 )"},
        {"serial address out of range",
         [](DeviceRecord& r) {
             r.m_Connection = 2;
             r.m_ID = "300";
         },
         "'300' is invalid input ( 0 - 255 )"},
        {"IP address out of range",
         [](DeviceRecord& r) {
             r.m_Connection = 1;
             r.m_IPAddress = "300.1.1.1";
         },
         "'300' is invalid input"},
        {"serial address unused over TCP",
         [](DeviceRecord& r) {
             r.m_Connection = 1;
             r.m_ID = "300";
         },
         ""},
        {"nothing checked without a connection",
         [](DeviceRecord& r) {
             r.m_Connection = 0;
             r.m_ID = "300";
             r.m_IPAddress = "999.1.1";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord fresh;
        fresh.CopySettings(m_rec);
        c.load(m_rec);
        auto dlg = Open();
        // The suffix edit shows whether OK stored anything: it is stored only when OK is accepted.
        dlg->m_textSuffix->SetValue("_edited");
        EXPECT_EQ(PressOK(*dlg), wxString(c.refusal));
        if (*c.refusal) {
            EXPECT_TRUE(m_rec.m_DB_suffix.empty()) << "a refused OK stores nothing";
        } else {
            EXPECT_EQ(m_rec.m_DB_suffix, "_edited");
            // A serial address of 300 is kept unchanged where the connection does not use it.
            EXPECT_EQ(m_rec.m_ID, "300");
        }
        // Clears the suffix so that the next case's refusal check starts from an empty suffix.
        m_rec.m_DB_suffix.clear();
    }
}

// Each action field is labelled with the action whose name it holds.
TEST_F(InterfaceDialog, LogNamesPageLabelsMatchTheirFields)
{
    auto dlg = Open();
    // Page 3 is the journal page that the earlier test selects.
    EXPECT_EQ(dlg->m_notebook->GetPageText(3), L"Логи");
    const wchar_t* const labels[GlobalSetup::N_LOG_FIELDS] = {
        L"Первый", L"Второй", L"Третий", L"Четвертый", L"Пятый", L"Шестой", L"Седьмой",
        L"Восьмой", L"Волна", L"Реле выкл.", L"Реле вкл.", L"Сброс", L"Послать UDP",
        L"Выключить Alarm", L"Включить Alarm"};
    const wchar_t* const defaults[] = {L"Волна",       L"Реле выкл.", L"Реле вкл.",
                                       L"Ресет",       L"Послать UDP", L"Alarm выкл.",
                                       L"Alarm вкл."};
    for (int i = 0; i < GlobalSetup::N_LOG_FIELDS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dlg->m_labelLog[i]->GetLabel(), labels[i]);
        EXPECT_EQ(dlg->m_textLog[i]->GetValue(), m_rec.m_log_name[i]);
        // Only fields 8 and on are checked against their default names.
        if (i >= 8) {
            EXPECT_EQ(m_rec.m_log_name[i], defaults[i - 8]);
        }
    }
}

TEST_F(InterfaceDialog, TheTreesCommandShowsItModally)
{
    install_setup_dialogs();
    ASSERT_NE(g_treeDialogs.interface_settings, nullptr);
    // Preset to a value that neither answer produces, so each EXPECT shows that the hook set the
    // result itself.
    DialogResult result = DialogResult::ReadFailed;
    wxTEST_DIALOG(result = g_treeDialogs.interface_settings(nullptr, m_rec, 0),
                  Answer<GlobalSetupWrapper>(wxID_OK));
    EXPECT_EQ(result, DialogResult::Ok);
    wxTEST_DIALOG(result = g_treeDialogs.interface_settings(nullptr, m_rec, 0),
                  Answer<GlobalSetupWrapper>(wxID_CANCEL));
    EXPECT_EQ(result, DialogResult::Cancelled);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Firmware update

namespace {

// Answers the firmware update's windows: the file chooser with `image` (Cancel when it is
// empty), message boxes with `answer` when they ask and OK when they tell (each kept with
// the lines of the window it belongs to), and the external-program dialog by letting its
// program run to the end and pressing its OK.
class UpdateDialogs : public wxModalDialogHook {
public:
    // One answered box: its message and caption, plus the text of the external-program dialog it
    // was shown over.
    struct Box {
        wxString message, caption, log;
    };

    // Registering in the constructor routes every modal dialog shown during the object's life
    // through Enter. The destructor unregisters it.
    explicit UpdateDialogs(const wxString& image, int answer = wxID_YES)
        : m_image(image), m_answer(answer)
    {
        Register();
    }
    ~UpdateDialogs() override { Unregister(); }

    // What the update showed, in order, kept for the test to inspect after the press.
    std::vector<Box> boxes;
    int choosers = 0;
    wxString chooserFolder;
    wxString programText;
    // Runs while a box is being answered, so that the test can act while the update is still in
    // progress.
    std::function<void()> onBox;   // runs inside each box, while the update goes on

protected:
    // A value other than wxID_NONE returned from a wxModalDialogHook's Enter is returned by
    // ShowModal without the dialog being shown.
    int Enter(wxDialog* dlg) override
    {
        if (auto* chooser = dynamic_cast<wxFileDialog*>(dlg)) {
            ++choosers;
            EXPECT_EQ(chooser->GetMessage(), L"Выберите файл");
            EXPECT_EQ(chooser->GetWildcard(), L"Файл с прошивкой (*.bin)|*.bin");
            chooserFolder = chooser->GetDirectory();
            if (m_image.empty())
                return wxID_CANCEL;
            // Calls the base class's SetPath, so GetPath reports the image even though no native
            // chooser was ever shown.
            chooser->wxFileDialogBase::SetPath(m_image);
            return wxID_OK;
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dlg)) {
            Box b{box->GetMessage(), box->GetCaption(), wxString()};
            // A box whose parent is the external-program dialog keeps that dialog's text as it
            // stood when the box came up.
            if (auto* log = dynamic_cast<MyPipeDialogWrapper*>(box->GetParent()))
                b.log = log->m_text->GetValue();
            boxes.push_back(b);
            if (onBox)
                onBox();
            // Question boxes get the answer chosen in the constructor; informational boxes get OK.
            return (box->GetMessageDialogStyle() & wxYES_NO) ? m_answer : wxID_OK;
        }
        if (auto* program = dynamic_cast<MyPipeDialogWrapper*>(dlg)) {
            EXPECT_EQ(program->GetTitle(), L"Обновление прошивки прибора");
            // The program's OK button is enabled when its run is over. The program's whole output
            // is read only after that.
            EXPECT_TRUE(pump_until([program] { return program->m_buttonOK->IsEnabled(); }));
            programText = program->m_text->GetValue();
            return wxID_OK;
        }
        // Any other window fails the test and is cancelled.
        ADD_FAILURE() << "unexpected dialog " << dlg->GetTitle().utf8_str();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    wxString m_image;
    int m_answer;
};

// A deterministic 1500-byte pattern, so the bytes the instrument fetched can be compared exactly.
// The i / 512 term makes each 512-byte block differ from the previous one.
std::string image_bytes(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 13 + i / 512) & 0xFF);
    return s;
}

} // namespace

// A running acquisition thread on slot 0 and the interface dialog of that slot; the image
// lies in a folder of its own.
class FirmwareUpdate : public ::testing::Test {
protected:
    static MyApp& app() { return wxGetApp(); }
    TcpInstrument& Serve(int n) { return m_link.Serve(n); }
    DeviceRecord& AddRecord(int slot, const std::string& ip) { return m_link.AddRecord(slot, ip); }
    CollectorThread& StartThread(int slot) { return m_link.StartThread(slot); }
    bool StopThread(int slot) { return m_link.StopThread(slot); }

    void SetUp() override
    {
        // The trailing slash is dropped so that paths built below contain a single separator.
        m_dir = m_link.UserDir().ToStdString();
        if (!m_dir.empty() && m_dir.back() == '/')
            m_dir.pop_back();
        m_fwDir = wxString(m_dir) + "/images";
        ASSERT_TRUE(wxFileName::Mkdir(m_fwDir));
        m_image = m_fwDir + "/qmt880.bin";
        // The image in its own folder, written as 1500 bytes of the pattern.
        std::ofstream(m_image.ToStdString(), std::ios::binary) << image_bytes(1500);
        // The firmware folder is pointed at the test's directory so the chooser opens there. A
        // successful choice moves it to the image's folder, and TearDown restores the saved value.
        m_savedFWDir = app().m_FWDir;
        app().m_FWDir = wxString(m_dir);
    }
    void TearDown() override
    {
        app().m_FWDir = m_savedFWDir;
        // Undone only when UseStandInLoader changed the program folder and the environment.
        if (m_loader) {
            g_exe_dir = m_savedExeDir;
            wxUnsetEnv("QMT_FWFLASH_RECORD");
        }
    }

    // The stand-in loader in a program folder of the test's own, recording its arguments
    // into the file returned (empty when the loader is not there); undone at the end.
    std::string UseStandInLoader()
    {
        // The loader's path comes from QMT_FWFLASH_BIN. It is linked under the name fwflash in a
        // folder of the test's own, because the update runs g_exe_dir + "fwflash".
        const char* loader = std::getenv("QMT_FWFLASH_BIN");
        const std::string exe_dir = m_dir + "/exe";
        if (!loader || !wxFileName::Mkdir(exe_dir) ||
            symlink(loader, (exe_dir + "/fwflash").c_str()) != 0)
            return std::string();
        m_loader = true;
        m_savedExeDir = g_exe_dir;
        g_exe_dir = exe_dir + "/";
        const std::string record = m_dir + "/fwflash.args";
        // The loader writes its arguments into this file, one per line. The tests read them back
        // from there.
        wxSetEnv("QMT_FWFLASH_RECORD", record);
        return record;
    }

    LinkSlots m_link{safe_yield};
    std::string m_dir;

    // The dialog over an edit copy that reaches the instrument as slot 0's record does.
    std::unique_ptr<GlobalSetupWrapper> Open(const DeviceRecord& rec)
    {
        // Only the link fields are copied, because they are all the update needs to reach the
        // instrument.
        m_edit.m_Connection = rec.m_Connection;
        m_edit.m_IPAddress = rec.m_IPAddress;
        m_edit.m_PortName = rec.m_PortName;
        m_edit.m_Speed = rec.m_Speed;
        m_edit.m_Parity = rec.m_Parity;
        m_edit.m_ID = rec.m_ID;
        auto dlg = std::make_unique<GlobalSetupWrapper>(&m_edit, 0);
        dlg->InitDialog();
        return dlg;
    }

    // The thread is back at work: it is not paused and the instrument hears from it again.
    void ExpectThreadRuns(CollectorThread& thread, const sim::Instrument& inst)
    {
        // Both pause flags must be clear, and the instrument must receive more than two new
        // requests within the wait.
        EXPECT_FALSE(thread.m_pauseRequest);
        EXPECT_FALSE(thread.m_paused);
        const size_t before = inst.request_count();
        EXPECT_TRUE(pump_until([&] { return inst.request_count() > before + 2; }));
    }

    testsupport::LoopbackTftpPort m_port69;
    DeviceRecord m_edit;
    wxString m_fwDir, m_image, m_savedFWDir, m_savedExeDir;
    bool m_loader = false;
};

TEST_F(FirmwareUpdate, OverTcpTheInstrumentFetchesItsImageTwiceAndTheThreadRunsAgain)
{
    TcpInstrument& t = Serve(1);
    ASSERT_TRUE(t.started);
    AddRecord(0, t.ip);
    CollectorThread& thread = StartThread(0);
    ASSERT_TRUE(pump_until([&] { return t.inst.request_count() > 3; }));
    auto dlg = Open(*g_devices[0]);

    UpdateDialogs dialogs(m_image);
    bool again_refused = false;
    // Runs while the success box is up. choosers still equal to 1 after the second press means
    // that press opened no chooser.
    dialogs.onBox = [&] {
        // A second press while the first update runs starts nothing.
        press(dlg->m_buttonFirmware);
        again_refused = dialogs.choosers == 1;
    };
    press(dlg->m_buttonFirmware);

    // The chooser opens at the folder set in SetUp. After the success, the firmware folder is the
    // image's own folder.
    EXPECT_EQ(dialogs.chooserFolder, wxString(m_dir));
    EXPECT_EQ(app().m_FWDir, m_fwDir);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].message, L"Обновление завершено");
    EXPECT_EQ(dialogs.boxes[0].caption, L"успешно");
    // One read request and one OK line for each of the instrument's two fetches.
    const wxString rrq = wxString(t.ip) + ": RRQ qmt880.bin\n";
    EXPECT_EQ(dialogs.boxes[0].log,
              wxString(L"Запуск TFTP сервера\nTFTP сервер запущен...\n") + rrq +
                  L"OK, 1500 байт\n" + rrq + L"OK, 1500 байт\nОбновление завершено\n");
    EXPECT_TRUE(again_refused);

    ASSERT_TRUE(t.inst.wait_boot(std::chrono::seconds(5)));
    const std::vector<sim::BootFetch> fetches = t.inst.boot_fetches();
    ASSERT_EQ(fetches.size(), 2u);
    for (const sim::BootFetch& f : fetches) {
        EXPECT_EQ(f.server, "127.0.0.1");
        EXPECT_EQ(f.file, "qmt880.bin");
        EXPECT_TRUE(f.result.ok) << f.result.failure;
        EXPECT_EQ(f.result.data, image_bytes(1500));
    }

    // On a connection of the update's own: the server address, the name, the request.
    const std::vector<sim::Request> log = t.inst.requests();
    // The first request to 27001 marks the update's own connection, in the same way the date block
    // does for the clock.
    const auto first = std::find_if(log.begin(), log.end(),
                                    [](const sim::Request& r) { return r.address == 27001; });
    ASSERT_NE(first, log.end());
    std::vector<sim::Request> mine;
    for (const sim::Request& r : log)
        if (r.connection == first->connection)
            mine.push_back(r);
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0].values, std::vector<uint16_t>(4, 0));
    EXPECT_EQ(mine[1].address, 27005);
    // The name fills 32 registers with two characters per word, low byte first: "qmt880.bin" has
    // 10 characters, so it fills words 0 to 4, and word 5 holds zero.
    EXPECT_EQ(mine[1].count, 32);
    EXPECT_EQ(mine[1].values[0], 'q' | ('m' << 8));
    EXPECT_EQ(mine[1].values[5], 0);
    EXPECT_EQ(mine[2].address, 27000);
    EXPECT_EQ(mine[2].values, std::vector<uint16_t>{1});

    ExpectThreadRuns(thread, t.inst);
    EXPECT_TRUE(each_once(connection_runs(t.inst))) << "two connections were in use at once"
        << ::testing::PrintToString(connection_runs(t.inst));
}

TEST_F(FirmwareUpdate, OverTcpEveryFailureLetsTheThreadRunAgain)
{
    TcpInstrument& t = Serve(2);
    ASSERT_TRUE(t.started);
    // 60 "n" characters plus ".bin" make 64 characters, one more than the limit in the error text.
    const wxString long_name = m_fwDir + "/" + wxString('n', 60) + ".bin";
    std::ofstream(long_name.ToStdString()) << "x";
    // Opened only in the port-69 case to hold the TFTP port. It is closed after every case.
    TftpSocket taken;
    struct Case {
        const char* name;
        std::function<void(DeviceRecord& edit)> fault;
        wxString image;
        wxString error;                         // logged
        std::vector<std::pair<wxString, wxString>> boxes;  // message, caption
        bool boot_requested;
    } const cases[] = {
        {"a name of 64 characters", nullptr, long_name, L"Имя файла длиннее 63 символов", {},
         false},
        {"the TFTP registers refuse the write",
         [&](DeviceRecord&) { t.inst.add_exception_range(27005, 27036); }, m_image,
         L"Ошибка записи параметров TFTP", {}, false},
        {"port 69 is taken",
         [&](DeviceRecord&) { ASSERT_TRUE(taken.Open("127.0.0.1", TFTP_PORT)) << taken.Reason(); },
         m_image, L"TFTP: не удалось занять 127.0.0.1:69: Address already in use",
         {{L"Не удалось запустить TFTP сервер: Cannot create socket", L"НЕ успешно!"},
          {L"Ошибка! Обновление по TFTP", L"НЕ успешно!"}},
         false},
        {"nothing answers at the dialog's address",
         [&](DeviceRecord& edit) { edit.m_IPAddress = loopback(5); }, m_image,
         L"Ошибка доступа к ресурсам модбас", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddRecord(0, t.ip);
        CollectorThread& thread = StartThread(0);
        ASSERT_TRUE(pump_until([&] { return t.inst.request_count() > 3; }));
        t.inst.clear_requests();
        auto dlg = Open(*g_devices[0]);
        // Changes the edit copy after opening the dialog and then transfers it to the controls, so
        // that the press uses the changed values.
        if (c.fault) {
            c.fault(m_edit);
            dlg->TransferDataToWindow();
        }
        LogCapture log;
        UpdateDialogs dialogs(c.image);
        press(dlg->m_buttonFirmware);

        // Each case logs its error exactly once and shows exactly the boxes listed in its row.
        EXPECT_EQ(log.count(c.error), 1);
        ASSERT_EQ(dialogs.boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(dialogs.boxes[i].message, c.boxes[i].first);
            EXPECT_EQ(dialogs.boxes[i].caption, c.boxes[i].second);
        }
        const auto log_of = t.inst.requests();
        // No case ever writes the boot request, since each one fails before that step.
        EXPECT_EQ(std::count_if(log_of.begin(), log_of.end(),
                                [](const sim::Request& r) { return r.address == 27000; }),
                  c.boot_requested ? 1 : 0);
        ExpectThreadRuns(thread, t.inst);

        // Per-case teardown: stop the thread, check the port is free, clear the exceptions,
        // release port 69 and remove the record, so the next case starts anew.
        EXPECT_TRUE(StopThread(0));
        EXPECT_TRUE(port_free(t.ip));
        t.inst.clear_exception_ranges();
        taken.Close();
        m_link.RemoveRecord(0);
    }
}

TEST_F(FirmwareUpdate, NothingHappensWithoutAConnectionOrAChosenFile)
{
    TcpInstrument& t = Serve(3);
    ASSERT_TRUE(t.started);
    AddRecord(0, t.ip);
    auto dlg = Open(*g_devices[0]);
    {
        // The question about the reserve area comes first; only Yes goes on.
        dlg->m_checkReserveArea->SetValue(true);
        // Answering No to the reserve-area question ends the update before the chooser is ever
        // opened.
        UpdateDialogs dialogs(m_image, wxID_NO);
        press(dlg->m_buttonFirmware);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].message,
                  L"Вы уверены, что хотите обновить РЕЗЕРВНУЮ копию прошивки?");
        EXPECT_EQ(dialogs.boxes[0].caption, L"Запись резервной копии");
        EXPECT_EQ(dialogs.choosers, 0);
        dlg->m_checkReserveArea->SetValue(false);
    }
    {
        // An empty image makes the chooser answer Cancel, and no box follows.
        UpdateDialogs dialogs{wxString()};  // the chooser is cancelled
        press(dlg->m_buttonFirmware);
        EXPECT_EQ(dialogs.choosers, 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    {
        // Selection 0 is no connection: the press opens nothing, not even the chooser.
        dlg->m_choiceConnection->SetSelection(0);
        UpdateDialogs dialogs(m_image);
        press(dlg->m_buttonFirmware);
        EXPECT_EQ(dialogs.choosers, 0);
    }
    // No file was chosen in any of the three attempts, so the firmware folder stays where SetUp
    // put it.
    EXPECT_EQ(app().m_FWDir, wxString(m_dir));
    EXPECT_EQ(t.inst.request_count(), 0u);
}

// The serial path on a simulated line: the boot request goes out with the page's line
// settings, then the stand-in loader runs in the external-program dialog.
TEST_F(FirmwareUpdate, OverTheSerialLineTheLoaderRunsWithItsArguments)
{
    const std::string record = UseStandInLoader();
    ASSERT_FALSE(record.empty()) << "the stand-in loader is not there";

    // One side of the pseudo-terminal is served by the simulated RTU line at 115200 baud with even
    // parity. The other side is the port name given to the update and to the loader.
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880 inst;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(10, inst);
    ASSERT_TRUE(line.start(&error)) << error;

    struct Case {
        const char* name;
        bool legacy, reserve;
        int speed;             // selection on the page
        // Passed to the loader through QMT_FWFLASH_EXIT. The second row's nonzero code must
        // produce the process-error verdict.
        const char* exit_code;
        std::vector<std::string> tail;   // the loader's arguments after the port
        const wchar_t* verdict;
    } const cases[] = {
        {"as the page says", false, false, 8, "0",
         {"--mb-baudrate=19200", "--mb-addr=10"}, L"Завершено успешно"},
        {"legacy mode, reserve area, loader fails", true, true, 8, "3",
         {"--mb-baudrate=115200", "--mb-addr=192"}, L"Ошибка процесса"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord& rec = AddRecord(0, "");
        rec.m_Connection = 2;
        rec.m_PortName = pty.b();
        rec.m_Speed = 11;
        rec.m_Parity = 2;
        rec.m_ID = "10";
        CollectorThread& thread = StartThread(0);
        ASSERT_TRUE(pump_until([&] { return inst.request_count() > 3; }));
        auto dlg = Open(rec);
        // A pseudo-terminal takes any speed: the boot request is heard at the page's.
        dlg->m_choiceSpeed->SetSelection(c.speed);
        dlg->m_checkLegacyMode->SetValue(c.legacy);
        dlg->m_checkReserveArea->SetValue(c.reserve);
        wxSetEnv("QMT_FWFLASH_EXIT", c.exit_code);
        // Removing the record file ensures the arguments read back below come from this run only.
        std::remove(record.c_str());
        inst.clear_requests();

        UpdateDialogs dialogs(m_image);
        press(dlg->m_buttonFirmware);

        // The expected order: program path, mode, output format, port, the case's tail, the image,
        // and "-r" only for the reserve area.
        std::vector<std::string> expected = {(g_exe_dir + "fwflash").ToStdString(), "mbrtu", "--output-fmt=plain",
                                             "--mb-port=" + pty.b()};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        expected.push_back(m_image.ToStdString());
        if (c.reserve)
            expected.push_back("-r");
        std::vector<std::string> got;
        std::ifstream in(record);
        for (std::string a; std::getline(in, a);)
            got.push_back(a);
        EXPECT_EQ(got, expected);
        EXPECT_NE(dialogs.programText.Find("Writing 100%"), wxNOT_FOUND) << dialogs.programText;
        EXPECT_TRUE(dialogs.programText.EndsWith(wxString(c.verdict) + "\n"))
            << dialogs.programText;

        // Word 46, then the boot request, to the page's slave address.
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> writes;
        for (const sim::Request& r : inst.requests()) {
            // Function 6 writes are the only single-register writes, and each must go to slave 10.
            if (r.function == 6) {
                writes.emplace_back(r.address, r.values);
                EXPECT_EQ(r.slave, 10);
            }
        }
        EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, std::vector<uint16_t>>>{
                              {46, {1}}, {27000, {1}}}));
        ExpectThreadRuns(thread, inst);

        EXPECT_TRUE(StopThread(0));
        m_link.RemoveRecord(0);
    }
    wxUnsetEnv("QMT_FWFLASH_EXIT");
}

// A termination signal handled while the update's borrowing waits for the acquisition
// thread starts no update: nothing reaches the instrument (no boot request: over TCP it
// would wait in its boot loader for a server the close takes away, over the serial line the
// close would end the loader mid-write), no loader runs and no window opens. The thread,
// started while the ticks are held, has no cycle in which to pause: the borrowing waits
// until the test has seen the request raised.
TEST_F(FirmwareUpdate, ATerminationWhileTheBorrowingWaitsStartsNoUpdate)
{
    const std::string record = UseStandInLoader();
    ASSERT_FALSE(record.empty()) << "the stand-in loader is not there";

    TcpInstrument& t = Serve(4);
    ASSERT_TRUE(t.started);
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Qmt880 on_line;
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(10, on_line);
    ASSERT_TRUE(line.start(&error)) << error;

    struct Case {
        const char* name;
        bool serial;
    } const cases[] = {{"over TCP", false}, {"over the serial line", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Qmt880& inst = c.serial ? on_line : t.inst;
        DeviceRecord& rec = AddRecord(0, c.serial ? "" : t.ip);
        if (c.serial) {
            rec.m_Connection = CONNECTION_SERIAL;
            rec.m_PortName = pty.b();
            rec.m_Speed = 11;
            rec.m_Parity = 2;
            rec.m_ID = "10";
        }
        // Holding the ticks leaves the new thread no cycle in which to pause, so the borrowing's
        // pause request stays unanswered until the timer releases it.
        m_link.HoldTicks(true);
        CollectorThread& thread = StartThread(0);
        auto dlg = Open(rec);
        std::remove(record.c_str());
        inst.clear_requests();

        bool raised = false, released = false;
        {
            testsupport::TerminationHandler handler;
            // Runs in the borrowing's passes of the event loop: the request first, the thread
            // let go only once it has been handled.
            wxTimer steps;
            steps.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                // The signal is raised only while the request is pending and not yet met. The
                // ticks are released only after the handler has set g_terminating.
                if (!raised && thread.m_pauseRequest && !thread.m_paused) {
                    raised = true;
                    raise(SIGTERM);
                } else if (raised && !released && g_terminating) {
                    released = true;
                    m_link.HoldTicks(false);
                }
            });
            // Fires every 10 ms inside the event-loop passes that the borrowing runs while it
            // waits.
            steps.Start(10);
            LogCapture log;
            UpdateDialogs dialogs(m_image);
            press(dlg->m_buttonFirmware);
            // The ticks are released here as well, so a run in which the timer never acted still
            // lets the thread go.
            steps.Stop();
            m_link.HoldTicks(false);
            ASSERT_TRUE(raised && released) << "the request did not come while the borrowing waited";
            // The borrowing had the link (a failed one says so): the update sent nothing.
            for (const auto& e : log.entries())
                EXPECT_GT(e.first, wxLOG_Error) << e.second;
            EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().message;
            EXPECT_TRUE(dialogs.programText.empty()) << dialogs.programText;
        }
        // The thread only reads, once it runs again.
        for (const sim::Request& r : inst.requests())
            EXPECT_TRUE(r.function != 6 && r.function != 16) << "a write to " << r.address;
        // Besides the check on writes, the simulator has counted no boot request at all.
        EXPECT_EQ(inst.boot_requests(), 0);
        // The record file exists only if the loader ran.
        EXPECT_FALSE(wxFileExists(record)) << "the loader ran";
        ExpectThreadRuns(thread, inst);

        EXPECT_TRUE(StopThread(0));
        m_link.RemoveRecord(0);
    }
}

// A termination signal ends every modal window as cancelled. The loader's dialog does not
// end while the loader writes the instrument (gone, it would leave the loader to die of a
// broken pipe at its next line), nor between the loader's end and its queue's last step,
// which says how the update went: it ends with its queue, and the loader runs to its end.
// The dialog of another program ends at once, as any window does.
TEST(PipeDialogAtTheClose, TheLoaderRunsToItsEndOtherProgramsEndWithTheirDialog)
{
    using std::chrono::steady_clock;
    const char* loader = std::getenv("QMT_FWFLASH_BIN");
    ASSERT_NE(loader, nullptr);
    testsupport::TempDir dir("loader");
    const wxString record = dir.path() + "fwflash.args";
    const wxString gate = dir.path() + "go";
    // Sets QMT_FWFLASH_RECORD for the test's scope, so the loader records into the temporary
    // folder.
    const testsupport::EnvFor recorded("QMT_FWFLASH_RECORD", record);
    enum When {
        WRITING,   // the loader has written "Writing 0%" and waits for the test's gate
        ENDED,     // its whole output and its end are in, the queue's last step is not
    };
    struct Case {
        const char* what;
        bool loader;   // the firmware loader's dialog
        When when;     // where the close comes
    } const cases[] = {
        {"the firmware loader, closed while it writes", true, WRITING},
        {"the firmware loader, closed before its queue's last step", true, ENDED},
        {"another program, closed while it writes", false, WRITING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears any files left from the previous case, so their presence means something in this
        // one.
        for (const wxString& file : {record, gate})
            if (wxFileExists(file))
                wxRemoveFile(file);
        std::optional<testsupport::EnvFor> gated;
        // Only in WRITING cases does the loader stop after "Writing 0%" and wait for the gate
        // file.
        if (c.when == WRITING)
            gated.emplace("QMT_FWFLASH_GATE", gate);
        // However the case ends, a loader held at its gate is let go.
        struct Release {
            wxString gate;
            ~Release()
            {
                if (!gate.empty() && !wxFileExists(gate))
                    testsupport::write_file(gate, "");
            }
        } const release{c.when == WRITING ? gate : wxString()};
        MyPipeDialogWrapper dialog(nullptr, L"Обновление прошивки прибора");
        // Only the loader's dialog is told never to cut its program. The third case shows what
        // happens to a dialog that was not told so.
        if (c.loader)
            dialog.NeverCutThePrograms();
        wxArrayString argv;
        argv.Add(loader);
        argv.Add("/fw/qmt880.bin");
        ASSERT_TRUE(dialog.AddCommand(argv));
        ASSERT_TRUE(dialog.StartExec());
        if (c.when == WRITING) {
            ASSERT_TRUE(pump_until([&] { return dialog.m_text->GetValue().Contains("Writing 0%"); },
                                   20000))
                << dialog.m_text->GetValue();
        } else {
            // One event at a time, so that nothing that comes after the loader's end (its
            // queue's next step waits for idle time) is handled yet.
            ASSERT_NE(wxEventLoopBase::GetActive(), nullptr);
            const auto give_up = steady_clock::now() + std::chrono::seconds(20);
            // Dispatches one event at a time until the loader has ended, so that the idle-time
            // step which appends the verdict is not handled yet.
            while (dialog.Queue().Running() > 0 && steady_clock::now() < give_up)
                wxEventLoopBase::GetActive()->DispatchTimeout(100);
            ASSERT_EQ(dialog.Queue().Running(), 0u) << "the loader never ended";
        }
        const auto step_pending = [&] {
            // In the ENDED case, a missing success verdict in the text means the queue's last step
            // has not run yet. In other cases it always returns true.
            return c.when != ENDED || !dialog.m_text->GetValue().Contains(L"Завершено успешно");
        };
        ASSERT_TRUE(step_pending()) << "the queue's last step came before the close";
        // The close is the first thing that the dialog's loop does: a timer due before the
        // loop starts comes before anything that waits for idle time.
        bool asked = false, pending_at_close = false, open_after = false;
        wxTimer close;
        close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Acts once, and only while the dialog is modal. It records whether the dialog stayed
            // modal right after EndModal.
            if (asked || !dialog.IsModal())
                return;
            asked = true;
            pending_at_close = step_pending();
            dialog.EndModal(wxID_CANCEL);
            open_after = dialog.IsModal();
            // Only the loader's WRITING case opens the gate here, so that the kept loader can
            // finish.
            if (c.loader && c.when == WRITING)
                testsupport::write_file(gate, "");
        });
        // The 1 ms timer and the 5 ms sleep make the close due before ShowModal's loop starts.
        close.Start(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A dialog that never ends is ended by the test.
        wxTimer limit;
        limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (dialog.IsModal())
                dialog.wxDialog::EndModal(wxID_ABORT);
        });
        limit.StartOnce(30000);
        const int answer = dialog.ShowModal();
        close.Stop();
        limit.Stop();
        ASSERT_TRUE(asked) << "the dialog ended before the close";
        ASSERT_TRUE(pending_at_close) << "the queue's last step came before the close";
        EXPECT_EQ(answer, wxID_CANCEL);
        const wxString text = dialog.m_text->GetValue();
        if (c.loader) {
            EXPECT_TRUE(open_after) << "the dialog ended at the close";
            // The loader's whole output and the queue's success verdict arrived even though the
            // close was asked for.
            EXPECT_TRUE(text.EndsWith(L"Done\n\n\nЗавершено успешно\n")) << text;
            if (c.when == WRITING) {
                // "finished" in the record file shows the loader ran to its end before the dialog
                // closed.
                EXPECT_TRUE(testsupport::read_file(record).Contains("finished"))
                    << "the dialog ended while the loader wrote";
            }
        } else {
            EXPECT_FALSE(open_after) << "the dialog waited for its program";
            EXPECT_FALSE(testsupport::read_file(record).Contains("finished"));
            // The program left behind ends before its folder goes.
            testsupport::write_file(gate, "");
            EXPECT_TRUE(pump_until(
                [&] { return testsupport::read_file(record).Contains("finished"); }, 20000));
        }
    }
}
