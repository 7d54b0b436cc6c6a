// The survey preparation dialog under Xvfb against a simulated instrument: how it opens
// for each firmware generation, the survey period it shows, "Настроить на отчет" (the
// warning, a date in the past, too little memory, the two plans formatted into the
// instrument), the read-out of older firmware declined, and the tree's hook.
#include "tests/survey_test_support.h"

#include "device/globals.h"
#include "reports/surveyplans.h"
#include "setup/setup_dialogs.h"
#include "shell/mytree.h"

#include <gtest/gtest.h>

#include <functional>

#include <wx/calctrl.h>
#include <wx/filename.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

namespace {

using surveytest::press;
using surveytest::SurveyFixture;
using testsupport::Keys;

const wchar_t* const kWarning = L"Пожалуйста, подтвердите: Все записанные в приборе данные будут уничтожены!";
const wchar_t* const kFormat = L"Пожалуйста, подтвердите: Произвести форматирование карты?";
const wchar_t* const kFormatted = L"успешно: Форматирование завершено";

class ReportSetupTest : public SurveyFixture {};

TEST_F(ReportSetupTest, OpensOnTheStandardOfItsFirmware)
{
    struct Case {
        const char* firmware;
        bool old_selected, new_enabled;
    };
    for (const Case& c : {Case{"2.2.0", false, true}, Case{"2.0.0", false, true},
                          Case{"1.12.6", true, false}}) {
        SCOPED_TRACE(c.firmware);
        Start(c.firmware);
        ReportSetupWrapper dialog(nullptr, kSlot);
        ASSERT_TRUE(dialog.GetDevice().m_loaded);
        EXPECT_EQ(dialog.GetTitle(), L"Отчеты");
        EXPECT_EQ(dialog.m_radioOld->GetValue(), c.old_selected);
        EXPECT_EQ(dialog.m_radioNew->GetValue(), !c.old_selected);
        EXPECT_EQ(dialog.m_radioNew->IsEnabled(), c.new_enabled);
        EXPECT_TRUE(dialog.m_radioOld->IsEnabled());
        EXPECT_EQ(dialog.GetStart(), wxDateTime::Today() + wxDateSpan::Day());
        EXPECT_FALSE(dialog.m_checkDatabase->GetValue());
        EXPECT_EQ(dialog.GetDays(), 1);
    }
}

TEST_F(ReportSetupTest, ShowsTheSurveyPeriod)
{
    Start("2.2.0");
    ReportSetupWrapper dialog(nullptr, kSlot);
    EXPECT_EQ(dialog.m_labelStart->GetLabel(), L"15.01.2012");
    struct Case {
        int days;
        wxDateTime start;
        const char *from, *to;
    };
    const Case cases[] = {
        {3, wxDateTime(30, wxDateTime::Dec, 2030), "30.12.2030", "01.01.2031"},
        {1, wxDateTime(5, wxDateTime::Mar, 2031), "05.03.2031", "05.03.2031"},
        {7, wxDateTime(25, wxDateTime::Feb, 2032), "25.02.2032", "02.03.2032"},
        {9, wxDateTime(25, wxDateTime::Feb, 2032), "25.02.2032", "02.03.2032"}, // held to 7
    };
    for (const Case& c : cases) {
        dialog.SetDays(c.days);
        dialog.m_calendar->SetDate(c.start);
        dialog.UpdateWindowUI();
        EXPECT_EQ(dialog.m_labelStart->GetLabel(), c.from) << c.days;
        EXPECT_EQ(dialog.m_labelEnd->GetLabel(), c.to) << c.days;
    }
}

TEST_F(ReportSetupTest, PreparingTheInstrument)
{
    struct Case {
        const char* name;
        bool old_standard;
        bool card;
        int days;
        int start_in_days;
        std::vector<int> answers;
        std::vector<wxString> seen;
        std::vector<wxString> errors;
        int formats;
        std::vector<uint32_t> records; // the instrument's journal table afterwards
    };
    const std::vector<uint32_t> untouched = {1024, 512, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"No to the warning", false, true, 1, 1, {wxID_NO}, {kWarning}, {}, 0, untouched},
        {"today is in the past", false, true, 1, 0, {wxID_YES}, {kWarning}, {L"Дата в прошлом"}, 0,
         untouched},
        {"a week of GOST R 54149-2010 in internal memory", false, false, 7, 2, {wxID_YES}, {kWarning},
         {L"Превышен размер лога", L"Не хватает памяти"}, 0, untouched},
        {"GOST R 54149-2010 for a day", false, true, 1, 1, {wxID_YES, wxID_YES, wxID_OK},
         {kWarning, kFormat, kFormatted}, {}, 1, {145, 145, 152, 8656, 0, 0, 0, 2560}},
        {"GOST R 54149-2010, two days in internal memory", false, false, 2, 3,
         {wxID_YES, wxID_YES, wxID_OK}, {kWarning, kFormat, kFormatted}, {}, 1,
         {296, 296, 320, 17408, 0, 0, 0, 2560}},
        {"GOST 13109-97 for a day", true, true, 1, 1, {wxID_YES, wxID_YES, wxID_OK},
         {kWarning, kFormat, kFormatted}, {}, 1, {28800, 28800, 28800, 28800, 28800, 4320, 1440, 0}},
        {"No to the format question", true, true, 1, 1, {wxID_YES, wxID_NO}, {kWarning, kFormat}, {}, 0,
         untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("2.2.0", c.card);
        ReportSetupWrapper dialog(nullptr, kSlot);
        ASSERT_TRUE(dialog.GetDevice().m_loaded);
        (c.old_standard ? dialog.m_radioOld : dialog.m_radioNew)->SetValue(true);
        dialog.SetDays(c.days);
        dialog.m_calendar->SetDate(wxDateTime::Today() + wxDateSpan::Days(c.start_in_days));
        m_inst->inst.clear_requests();
        std::vector<wxString> seen;
        testsupport::LogCapture log;
        surveytest::answering(c.answers, seen, [&] { press(dialog.m_buttonPrepare); });
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(surveytest::errors(log), c.errors);
        EXPECT_EQ(m_inst->inst.formats_done(), c.formats);
        if (c.formats == 0) {
            EXPECT_EQ(surveytest::writes(m_inst->inst), 0u);
        }
        const sim::JournalLayout layout = sim::journal_layout(m_inst->inst);
        EXPECT_EQ(std::vector<uint32_t>(layout.records, layout.records + 8), c.records);
    }
}

// Both questions before the instrument's journal is erased answer No to Enter.
TEST_F(ReportSetupTest, EnterAtTheWarningErasesNothing)
{
    Start("2.2.0");
    ReportSetupWrapper dialog(nullptr, kSlot);
    ASSERT_TRUE(dialog.GetDevice().m_loaded);
    dialog.m_calendar->SetDate(wxDateTime::Today() + wxDateSpan::Days(1));
    m_inst->inst.clear_requests();
    std::vector<wxString> seen;
    wxTEST_DIALOG(press(dialog.m_buttonPrepare), testsupport::AnswerAsEnter(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{kWarning});
    EXPECT_EQ(m_inst->inst.formats_done(), 0);
    EXPECT_EQ(surveytest::writes(m_inst->inst), 0u);
}

// The format stores the plan's action points with the end time in the instrument's NTP
// count: a 2-day survey from the day after tomorrow stops at midnight 4 days from today.
TEST_F(ReportSetupTest, TheStoredPlanStopsAtTheEndOfTheSurvey)
{
    Start("2.2.0");
    ReportSetupWrapper dialog(nullptr, kSlot);
    dialog.SetDays(2);
    const wxDateTime start = wxDateTime::Today() + wxDateSpan::Days(2);
    dialog.m_calendar->SetDate(start);
    std::vector<wxString> seen;
    surveytest::answering({wxID_YES, wxID_YES, wxID_OK}, seen, [&] { press(dialog.m_buttonPrepare); });
    ASSERT_EQ(m_inst->inst.formats_done(), 1);
    const uint32_t end = SurveyEndTime(dialog.GetDevice(), start, 2);
    const long days = (wxDateTime::Today() + wxDateSpan::Days(4) -
                       wxDateTime(1, wxDateTime::Jan, 1900)).GetDays();
    EXPECT_EQ(end, static_cast<uint32_t>(days * 86400LL - 180 * 60 - 35 + 60));
    // Action point 0, ON condition 1: NTP_TIMESTAMP "<=" the end (most significant word first).
    auto& in = m_inst->inst;
    EXPECT_EQ(in.get(20022), 19040);
    EXPECT_EQ(in.get(20021), AP_LE);
    EXPECT_EQ(uint32_t(in.get(20023)) << 16 | in.get(20024), end);
    EXPECT_EQ(in.get(20090), AP_LOG1);
}

TEST_F(ReportSetupTest, OlderFirmwareReadDeclinedIsAFailedExport)
{
    Start("1.12.6");
    ReportSetupWrapper dialog(nullptr, kSlot);
    m_inst->inst.clear_requests();
    std::vector<wxString> seen;
    surveytest::answering({wxID_NO, wxID_OK}, seen, [&] { press(dialog.m_buttonRead); });
    EXPECT_EQ(seen, (std::vector<wxString>{L"Продолжить: Внимание, сбор данных будет остановлен!",
                                           L"Закончено: Экспорт неуспешен"}));
    EXPECT_EQ(m_inst->inst.request_count(), 0u);
}

// "Считать" with "Сформировать базу данных" on an instrument that was never prepared for
// a survey (its own two logs): one box says, beside "Экспорт неуспешен", the converter's
// own line that names the log it cannot open, that the journals hold no survey of the
// standard and which logs they lack; nothing else is logged for a box of its own.
TEST_F(ReportSetupTest, AReadOfAnInstrumentNotPreparedSaysItsJournalsHoldNoSurvey)
{
    const struct Case {
        bool old_standard;
        const wchar_t* standard;
        const wchar_t* lacking;
        const char* log;  // the last log the converter cannot open
    } cases[] = {
        {false, L"ГОСТ 54149-2010", L"нет журналов 3, 4, 8", "_log8.csv"},
        {true, L"ГОСТ 13109-97 (Устаревший)", L"нет журналов 3, 4, 5, 6, 7", "_log7.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        Start("2.2.0");
        sim::JournalFill fill;
        fill.filled = 0.1;
        sim::UdpJournalServer udp(sim::build_journal_memory(m_inst->inst, m_inst->inst.key(), fill),
                                  m_inst->ip, m_inst->inst.key());
        ASSERT_TRUE(udp.start());
        testsupport::TempDir dir("unprepared");
        ReportSetupWrapper dialog(nullptr, kSlot);
        (c.old_standard ? dialog.m_radioOld : dialog.m_radioNew)->SetValue(true);
        dialog.m_checkDatabase->SetValue(true);
        std::vector<wxString> seen;
        testsupport::LogCapture log;
        wxTEST_DIALOG(press(dialog.m_buttonRead), testsupport::ChooseFolder(dir.path()),
                      testsupport::AnswerBox(wxID_OK, &seen));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].StartsWith(L"Закончено: Экспорт неуспешен\n\n")) << seen[0];
        EXPECT_NE(seen[0].Find(wxString(L"Журналы прибора не содержат обследования для отчета по ") +
                               c.standard),
                  wxNOT_FOUND) << seen[0];
        EXPECT_NE(seen[0].Find(c.lacking), wxNOT_FOUND) << seen[0];
        const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
        EXPECT_NE(seen[0].Find(wxString(L"Ошибка открытия файла ") + folder + "qmt27_01" + c.log), wxNOT_FOUND)
            << seen[0];
        for (const auto& entry : log.entries()) {
            EXPECT_GT(entry.first, wxLOG_Message) << entry.second;
        }
    }
}

// The read-out plan of older firmware: action point 0 announces on the 3-second counter,
// the others are cleared, then the store command, read back until the instrument clears
// it.
TEST_F(ReportSetupTest, OlderFirmwareStoresTheReadOutPlan)
{
    struct Case {
        const char* name;
        sim::StoreCommand mode;
        bool ok;
        std::vector<wxString> errors;
    };
    const Case cases[] = {
        {"stored after three reads", sim::StoreCommand::AfterReads, true, {}},
        {"the read-back fails", sim::StoreCommand::ReadFails, false,
         {L"Ошибка чтения QMTA_SETUP_SAVECMD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("1.12.6");
        m_inst->inst.set_store_command(c.mode, 3);
        ReportSetupWrapper dialog(nullptr, kSlot);
        std::vector<wxString> seen;
        testsupport::LogCapture log;
        bool ok = !c.ok;
        surveytest::answering({wxID_YES}, seen, [&] { ok = dialog.OldStylePreparing(); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(surveytest::errors(log), c.errors);
        auto& in = m_inst->inst;
        EXPECT_EQ(in.get(20002), 16100);
        EXPECT_EQ(in.get(20001), AP_EQ);
        EXPECT_EQ(in.get(20090), AP_SEND_UDP);
        EXPECT_EQ(in.get(20102), 16100);
        EXPECT_EQ(in.get(20101), AP_NE);
        EXPECT_EQ(in.get(20200 + 90), AP_NONE); // action point 1 cleared
        EXPECT_EQ(in.stores_done(), c.ok ? 1 : 0);
    }
}

// "Отчеты" in the tree: the remembered day count goes in and comes back with "Выход" only.
TEST_F(ReportSetupTest, TheTreeRemembersTheDayCountOnExit)
{
    Start("2.2.0");
    install_setup_dialogs();
    ASSERT_NE(g_treeDialogs.report_setup, nullptr);
    class Exit : public wxExpectModalBase<ReportSetupWrapper, Exit> {
    public:
        Exit(int days, int id, std::vector<int>* presets) : m_days(days), m_id(id), m_presets(presets) {}

    protected:
        int OnInvoked(ReportSetupWrapper* dlg) const override
        {
            m_presets->push_back(dlg->GetDays());
            dlg->SetDays(m_days);
            return m_id;
        }

    private:
        int m_days, m_id;
        std::vector<int>* m_presets;
    };
    DeviceRecord edit;
    edit.m_NumberDays = 7;
    std::vector<int> presets;
    DialogResult result = DialogResult::Cancelled;
    wxTEST_DIALOG(result = g_treeDialogs.report_setup(nullptr, edit, kSlot), Exit(3, wxID_OK, &presets));
    EXPECT_EQ(result, DialogResult::Ok);
    EXPECT_EQ(edit.m_NumberDays, 3);
    wxTEST_DIALOG(result = g_treeDialogs.report_setup(nullptr, edit, kSlot),
                  Exit(5, wxID_CANCEL, &presets));
    EXPECT_EQ(result, DialogResult::Cancelled);
    EXPECT_EQ(edit.m_NumberDays, 3);
    EXPECT_EQ(presets, (std::vector<int>{7, 3}));

    // An instrument that does not answer: the dialog is not shown.
    m_record.m_IPAddress = testsupport::loopback(kHost + 1);
    NO_DIALOG(result = g_treeDialogs.report_setup(nullptr, edit, kSlot));
    EXPECT_EQ(result, DialogResult::ReadFailed);
}

// Escape closes "Отчеты" as its close box does, wherever the keyboard is: where the dialog
// puts it on opening, in the calendar, in the day count. The days changed before are not
// kept (only "Выход" keeps them).
TEST_F(ReportSetupTest, EscapeClosesTheDialogWhereverTheKeyboardIsAndKeepsNothing)
{
    Start("2.2.0");
    install_setup_dialogs();
    const struct Case {
        const char* where;
        std::function<wxWindow*(ReportSetupWrapper&)> control;
    } cases[] = {
        {"as opened", [](ReportSetupWrapper&) { return nullptr; }},
        {"calendar", [](ReportSetupWrapper& d) { return d.m_calendar; }},
        {"day count", [](ReportSetupWrapper& d) { return d.m_spinDays; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        DeviceRecord edit;
        edit.m_NumberDays = 7;
        bool pressed = false;
        bool closed = false;
        // Runs in the dialog's modal loop; a dialog that Escape leaves open is closed so that
        // the test goes on.
        wxTheApp->CallAfter([&] {
            ReportSetupWrapper* d = nullptr;
            testsupport::pump_until([&d] {
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* r = dynamic_cast<ReportSetupWrapper*>(w); r && r->IsModal())
                        d = r;
                return d && d->IsShownOnScreen();
            }, 10000);
            if (!d) {
                ADD_FAILURE() << "the dialog never showed";
                return;
            }
            Keys keys;
            if (wxWindow* control = c.control(*d)) {
                EXPECT_TRUE(keys.FocusByClick(control)) << "the control did not take the keyboard";
            } else {
                // The keyboard follows the pointer: it is put over the dialog, not clicked.
                const wxRect r = d->GetScreenRect();
                wxUIActionSimulator().MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + 8);
                EXPECT_TRUE(testsupport::pump_until([d] {
                    wxWindow* f = wxWindow::FindFocus();
                    return f && wxGetTopLevelParent(f) == d;
                }, 10000)) << "nothing in the dialog holds the keyboard";
            }
            d->SetDays(3);
            // The dialog closes on the press: its release finds no window to arrive in.
            struct Arrival : wxEventFilter {
                bool seen = false;
                int FilterEvent(wxEvent& e) override
                {
                    if (e.GetEventType() == wxEVT_CHAR_HOOK &&
                        static_cast<wxKeyEvent&>(e).GetKeyCode() == WXK_ESCAPE)
                        seen = true;
                    return Event_Skip;
                }
            } arrival;
            wxEvtHandler::AddFilter(&arrival);
            wxUIActionSimulator().Char(WXK_ESCAPE);
            pressed = testsupport::pump_until([&arrival] { return arrival.seen; }, 10000);
            wxEvtHandler::RemoveFilter(&arrival);
            closed = testsupport::pump_until([d] { return !d->IsModal(); }, 10000);
            if (!closed)
                d->EndModal(wxID_CANCEL);
        });
        const DialogResult result = g_treeDialogs.report_setup(nullptr, edit, kSlot);
        EXPECT_TRUE(pressed) << "Escape never arrived";
        EXPECT_TRUE(closed) << "Escape left the dialog open";
        EXPECT_EQ(result, DialogResult::Cancelled);
        EXPECT_EQ(edit.m_NumberDays, 7);
    }
}

} // namespace
