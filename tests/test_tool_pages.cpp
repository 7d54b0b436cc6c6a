// Pages "Карта", "Детекторы" and "Память" of the setup dialog bound to the form and to the
// Device of a simulated instrument, under Xvfb: what the refreshes show, that showing a
// value never stores it, that a stored value no choice has stays stored, the row
// handlers reached through the form's own events; and the tools' progress dialog, which
// must not block at its end.
#include "device/device.h"
#include "device/journalregs.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/ToolDialogs.h"
#include "tests/gui_test_support.h"
#include "tests/small_disk.h"
#include "tests/tool_fixture.h"
#include "database/appstate.h"
#include "shell/app.h"
#include "device/globals.h"
#include "sim/journal.h"
#include "sim/journal_window.h"
#include "sim/wave_rt.h"

#include <gtest/gtest.h>
#include <csignal>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

namespace {

constexpr uint16_t kUrms = 1000, kCrest = 1028, kPhase = 2300;

int visible_of(const Device& d, uint16_t address)
{
    for (size_t v = 1; v < d.m_visibleAddress.size(); ++v)
        if (d.m_visibleAddress[v] == address)
            return static_cast<int>(v);
    return 0;
}

template <class Control>
void fire(Control* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(control->GetSelection());
    control->ProcessWindowEvent(event);
}

void fire_spin(wxSpinCtrl* spin, int value)
{
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(value);
    spin->ProcessWindowEvent(event);
}

class ToolPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Qmt880Options o;
        o.hwver = "3";
        o.serial = "S/7";
        m_sim = std::make_unique<toolfix::SimDevice>(3, o);
        ASSERT_TRUE(m_sim->started());
        m_form = new JournalSetupWrapper(0);
        ASSERT_TRUE(m_form->m_Device.m_loaded);
    }
    void TearDown() override
    {
        if (m_form)
            m_form->Destroy();
    }
    Device& device() { return m_form->m_Device; }

    std::unique_ptr<toolfix::SimDevice> m_sim;
    JournalSetupWrapper* m_form = nullptr;
};

TEST_F(ToolPages, RefreshesRunFromTheDialogsUpdatePass)
{
    // Each page's refresh runs while its page is shown.
    m_form->m_notebook->ChangeSelection(JournalSetup::PAGE_MAP);
    wxUpdateUIEvent update(m_form->GetId());
    update.SetEventObject(m_form);
    m_form->ProcessWindowEvent(update);
    EXPECT_EQ(m_form->m_choiceMapRegister[0]->GetSelection(), visible_of(device(), kUrms));
    device().m_analyseCode = ANALYSE_SERVICE_CODE;
    m_form->m_notebook->ChangeSelection(JournalSetup::PAGE_MEMORY);
    m_form->ProcessWindowEvent(update);
    EXPECT_TRUE(m_form->m_toggleAnalyseOff->GetValue());
}

TEST_F(ToolPages, MapRowsShowTheImageAndTheirHandlersChangeIt)
{
    // Log 1 of the instrument: the three voltages, the three currents, the frequency.
    m_form->m_tools.UpdateMapPage();
    wxChoice* reg0 = m_form->m_choiceMapRegister[0];
    EXPECT_EQ(reg0->GetSelection(), visible_of(device(), kUrms));
    EXPECT_EQ(m_form->m_choiceMapElement[0]->GetCount(), 3u);
    EXPECT_EQ(m_form->m_spinMapNumber[0]->GetValue(), kUrms);
    EXPECT_EQ(m_form->m_spinMapLength[0]->GetValue(), 3);
    EXPECT_TRUE(reg0->IsEnabled());
    EXPECT_FALSE(m_form->m_choiceMapRegister[1]->IsEnabled());
    EXPECT_EQ(m_form->m_labelMapNote[0]->GetLabel(), L"Использован");

    // A length above the register's elements is set back.
    fire_spin(m_form->m_spinMapLength[0], 9);
    EXPECT_EQ(m_form->m_spinMapLength[0]->GetValue(), 3);
    // "---" empties the row.
    reg0->SetSelection(0);
    fire(reg0, wxEVT_CHOICE);
    m_form->m_tools.UpdateMapPage();
    EXPECT_EQ(device().m_recordMap[0][0], 0);
    EXPECT_EQ(m_form->m_labelMapNote[0]->GetLabel(), L"Свободен");
    EXPECT_EQ(m_form->m_spinMapLength[0]->GetValue(), 6);
    // A typed register address lays the register.
    fire_spin(m_form->m_spinMapNumber[0], kCrest);
    m_form->m_tools.UpdateMapPage();
    EXPECT_EQ(reg0->GetSelection(), visible_of(device(), kCrest));
    EXPECT_EQ(device().m_recordMap[0][2], kCrest + 2);

    // The last page shows only the words of the map; a remembered page beyond it is held.
    m_form->m_choiceMapPage->SetSelection(16);
    m_form->m_tools.UpdateMapPage();
    for (int r = 0; r < MAP_ROWS; ++r)
        EXPECT_EQ(m_form->m_choiceMapRegister[r]->IsShown(), r < 6) << r;
    EXPECT_EQ(m_form->m_labelMapNote[0]->GetLabel(), L"Вне карты");
}

TEST_F(ToolPages, DetectorRefreshShowsWithoutStoring)
{
    ActionPoint& ap = device().m_actionPoints[0];
    ap.on.conditions[1] = {0, 9, kPhase, 100};  // a comparison no item stands for
    ap.on.actions[3] = 40;
    m_form->m_tools.UpdateDetectorsPage();
    m_form->m_tools.UpdateDetectorsPage();
    // The instrument's own detector: above 253 V on L1 after 5 s, a waveform.
    EXPECT_EQ(m_form->m_spinDetectorNumber[0]->GetValue(), kUrms);
    EXPECT_EQ(m_form->m_choiceDetectorRegister[0]->GetSelection(), visible_of(device(), kUrms));
    EXPECT_EQ(m_form->m_choiceDetectorCompare[0]->GetSelection(), 2);
    EXPECT_EQ(m_form->m_choiceDetectorAnd[0]->GetSelection(), 0);
    EXPECT_EQ(m_form->m_spinDetectorDelay[0]->GetValue(), 5);
    EXPECT_EQ(m_form->m_choiceDetectorAction[0]->GetSelection(), 9);
    // Shown, not stored: 5.7 degrees would read back as 99.
    EXPECT_EQ(m_form->m_textDetectorValue[1]->GetValue(), "5.7");
    EXPECT_EQ(ap.on.conditions[1].value, 100u);
    EXPECT_EQ(m_form->m_choiceDetectorCompare[1]->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(ap.on.conditions[1].function, 9);
    EXPECT_EQ(m_form->m_choiceDetectorAction[3]->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(ap.on.actions[3], 40);

    // What the user does is stored: a comparison, a register, a typed value.
    m_form->m_choiceDetectorCompare[1]->SetSelection(4);
    fire(m_form->m_choiceDetectorCompare[1], wxEVT_CHOICE);
    EXPECT_EQ(ap.on.conditions[1].function, 4);
    wxChoice* reg = m_form->m_choiceDetectorRegister[1];
    reg->SetSelection(visible_of(device(), kCrest));
    fire(reg, wxEVT_CHOICE);
    m_form->m_tools.UpdateDetectorsPage();
    EXPECT_EQ(ap.on.conditions[1].register_address, kCrest);
    m_form->m_textDetectorValue[1]->SetValue("2,5");
    EXPECT_EQ(ap.on.conditions[1].value, 2500u);
    m_form->m_textDetectorValue[1]->SetValue("no number");
    EXPECT_EQ(ap.on.conditions[1].value, 2500u);
}

TEST_F(ToolPages, MemoryPageFollowsTheAnalysisWord)
{
    const struct { uint16_t code; bool off; } cases[] = {{ANALYSE_SERVICE_CODE, true}, {0, false}, {1234, false}};
    for (const auto& c : cases) {
        device().m_analyseCode = c.code;
        m_form->m_tools.UpdateMemoryPage();
        EXPECT_EQ(m_form->m_toggleAnalyseOff->GetValue(), c.off) << c.code;
        EXPECT_EQ(m_form->m_toggleAnalyseOn->GetValue(), !c.off) << c.code;
    }
    EXPECT_TRUE(m_form->m_buttonReadWaveRT->IsEnabled());
    device().m_hwVersion = 0;
    m_form->m_tools.UpdateMemoryPage();
    EXPECT_FALSE(m_form->m_buttonReadWaveRT->IsEnabled());
    EXPECT_FALSE(m_form->m_checkCsvExport->IsEnabled());
    EXPECT_FALSE(m_form->m_buttonReadSD->IsEnabled());
    EXPECT_TRUE(m_form->m_buttonReadEeprom->IsEnabled());
}

// A new empty folder of its own under the temporary folder, with its separator.
wxString temp_folder(const char* prefix)
{
    const wxString path = wxFileName::CreateTempFileName(prefix);
    wxRemoveFile(path);
    wxFileName::Mkdir(path, 0700);
    return wxFileName::DirName(path).GetPathWithSep();
}

// A message box with this caption and text, answered.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(const wchar_t* caption, const wchar_t* message, int answer)
        : m_caption(caption), m_message(message), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetCaption(), m_caption);
        EXPECT_EQ(dlg->GetMessage(), m_message);
        return m_answer;
    }

private:
    wxString m_caption, m_message;
    int m_answer;
};

// A message box with this caption, text and icon, answered.
class ExpectIconBox : public wxExpectModalBase<wxMessageDialog, ExpectIconBox> {
public:
    ExpectIconBox(const wchar_t* caption, const wchar_t* message, long icon, int answer)
        : m_caption(caption), m_message(message), m_icon(icon), m_answer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetCaption(), m_caption);
        EXPECT_EQ(dlg->GetMessage(), m_message);
        EXPECT_EQ(dlg->GetMessageDialogStyle() & (wxICON_INFORMATION | wxICON_QUESTION), m_icon);
        return m_answer;
    }

private:
    wxString m_caption, m_message;
    long m_icon;
    int m_answer;
};

// A waveform found frozen is reported as a notice; Yes releases it and the capture runs.
TEST_F(ToolPages, AWaveformFoundFrozenIsANoticeBeforeTheCapture)
{
    sim::Qmt880& q = m_sim->inst();
    auto wave = std::make_shared<sim::WaveRt>(q.key());
    q.attach(wave);
    wave->freeze();
    const wxString folder = temp_folder("qmtfrozen");
    SetToolFileChooser([&](wxWindow*, const wxString&, const wxString& name, const wxString&) {
        return folder + name;
    });
    wxTEST_DIALOG(CaptureWaveRtCommand(m_form, device(), false),
                  ExpectIconBox(L"Ошибка", L"Волна уже заблокирована, разблокировать?",
                                wxICON_INFORMATION, wxID_YES),
                  ExpectBox(L"успешно", L"Чтение волны RT завершено", wxID_OK));
    SetToolFileChooser(nullptr);
    EXPECT_EQ(wxFileName::GetSize(folder + "qmtS_7_wave_rt.bin"), 24582u);
    EXPECT_FALSE(wave->locked());
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// The commands behind the buttons, from the first question to the closing box.
TEST_F(ToolPages, ButtonCommandsRunFromQuestionToResult)
{
    sim::Qmt880& q = m_sim->inst();
    auto window = std::make_shared<sim::JournalWindow>(sim::build_journal_memory(q, q.key()), sim::make_eeprom(8192));
    q.attach(window);
    q.attach(std::make_shared<sim::WaveRt>(q.key()));
    const wxString folder = temp_folder("qmttools");
    MyApp& app = wxGetApp();
    app.m_LogDir = app.m_BinDir = "/";
    // The chooser answers with the folder of the test and records what it was offered.
    std::vector<wxString> offered;
    SetToolFileChooser([&](wxWindow*, const wxString& from, const wxString& name, const wxString& filter) {
        offered.push_back(from + "|" + name + "|" + filter);
        return folder + name;
    });

    bool shown = false;
    wxTEST_DIALOG(ExportJournalCommand(m_form, device(), 0, "-1", "0", 3, [&] { shown = true; }),
                  ExpectBox(L"Пожалуйста, подтвердите продолжение операции!!!",
                            L"Экспорт журнала во время сбора данных может привести к пропуску записи", wxID_YES),
                  ExpectBox(L"Экспорт завершен", L"Успешно", wxID_OK));
    EXPECT_TRUE(shown);
    EXPECT_EQ(app.m_LogDir, folder);
    EXPECT_TRUE(wxFileName::FileExists(folder + "qmtS_7_log1.csv"));
    // No to the warning: nothing at all.
    wxTEST_DIALOG(ExportJournalCommand(m_form, device(), 0, "-1", "0", 3, nullptr),
                  ExpectBox(L"Пожалуйста, подтвердите продолжение операции!!!",
                            L"Экспорт журнала во время сбора данных может привести к пропуску записи", wxID_NO));

    wxTEST_DIALOG(DumpMemoryCommand(m_form, device(), MemoryKind::Eeprom, "0", "1024"),
                  ExpectBox(L"успешно", L"Чтение EEPROM завершено", wxID_OK));
    EXPECT_EQ(app.m_BinDir, folder);
    EXPECT_EQ(wxFileName::GetSize(folder + "qmtS_7_log_eeprom.bin"), 1024u);

    wxTEST_DIALOG(CaptureWaveRtCommand(m_form, device(), false),
                  ExpectBox(L"успешно", L"Чтение волны RT завершено", wxID_OK));
    EXPECT_EQ(wxFileName::GetSize(folder + "qmtS_7_wave_rt.bin"), 24582u);

    wxTEST_DIALOG(ResetCircleCommand(m_form, device()), ExpectBox(L"Отлично", L"Завершено", wxID_OK));
    device().m_analyseCode = ANALYSE_SERVICE_CODE;
    NO_DIALOG(AnalyseOnCommand(m_form, device()));
    EXPECT_EQ(device().m_analyseCode, 0);
    EXPECT_EQ(q.get(REG_ANALYSE_CODE), 0);
    // Analysis already on: no question.
    NO_DIALOG(AnalyseOnCommand(m_form, device()));
    SetToolFileChooser(nullptr);
    const std::vector<wxString> expected = {
        L"/|qmtS_7_log1.csv|CSV файлы (*.csv)|*.csv", L"/|qmtS_7_log_eeprom.bin|BIN файлы (*.bin)|*.bin",
        g_user_dir + L"|qmtS_7_wave_rt.bin|BIN файлы (*.bin)|*.bin"};
    EXPECT_EQ(offered, expected);
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// A tool that fails says so in one box: its first line is the operation that failed, the
// next its cause. No bare "Ошибка" box follows it, and nothing goes to the error log for
// a box of its own (whose several lines showed only the last). "Перечитать" with nothing
// at the instrument's address is one box too.
TEST_F(ToolPages, AFailureIsOneBoxWithTheOperationFirst)
{
    sim::Qmt880& q = m_sim->inst();
    q.attach(std::make_shared<sim::JournalWindow>(sim::build_journal_memory(q, q.key()), sim::make_eeprom(8192)));
    const wxString folder = temp_folder("qmtfailures");
    SetToolFileChooser([&](wxWindow*, const wxString&, const wxString& name, const wxString&) {
        return folder + name;
    });
    // A lost answer is given up after 200 ms rather than the library's half second.
    toolfix::g_answer_ms = 200;
    const std::string ip = toolfix::g_ip;
    testsupport::LogCapture log;

    q.add_exception_range(REG_RESET_CIRCLE, REG_RESET_CIRCLE);
    wxTEST_DIALOG(ResetCircleCommand(m_form, device()),
                  ExpectBox(L"Ошибка", L"Ошибка записи команды\nПрибор отказал в выполнении запроса", wxID_OK));
    q.clear_exception_ranges();

    // The connection taken, nothing answered.
    q.drop_replies(-1);
    wxTEST_DIALOG(DumpMemoryCommand(m_form, device(), MemoryKind::Card, "0", "1024"),
                  ExpectBox(L"Ошибка", L"Ошибка досупа к ресурсам модбас\nПрибор не отвечает. Файл не записан", wxID_OK));
    q.reset_faults();

    toolfix::g_ip = testsupport::loopback(9);  // nothing listens there
    wxTEST_DIALOG(testsupport::press(m_form->m_buttonReadSettings),
                  ExpectBox(L"Ошибка", L"Чтение настроек не завершено\nПрибор не отвечает", wxID_OK));
    toolfix::g_ip = ip;
    toolfix::g_answer_ms = 0;
    SetToolFileChooser(nullptr);
    for (const auto& entry : log.entries()) {
        EXPECT_NE(entry.first, wxLOG_Error) << entry.second;
    }
    EXPECT_TRUE(testsupport::files_in(folder).empty());
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// A target folder on a read-only mount: "Ошибка создания файла" with the path and the
// reason under it, which the log pane keeps too, and the export stops before the settings
// re-read borrows the instrument's link.
TEST_F(ToolPages, AnExportWhoseFileCannotBeMadeStopsBeforeBorrowingTheLink)
{
    testsupport::SmallDisk disk(64);
    ASSERT_TRUE(disk.mounted());
    ASSERT_TRUE(disk.ReadOnly());
    SetToolFileChooser([&](wxWindow*, const wxString&, const wxString& name, const wxString&) {
        return disk.path() + name;
    });
    wxEvtHandler pane;
    std::vector<wxString> pane_lines;
    pane.Bind(wxEVT_LOG_LINE, [&](wxCommandEvent& e) { pane_lines.push_back(e.GetString()); });
    wxEvtHandler* saved = g_frame;
    g_frame = &pane;
    toolfix::g_acquired = 0;
    bool shown = false;
    const wxString cause = wxString(L"Не удалось создать файл ") + disk.path() + "qmtS_7_log1.csv: " +
                           wxSysErrorMsgStr(EROFS);
    {
        wxTEST_DIALOG(ExportJournalCommand(m_form, device(), 0, "-1", "0", 3, [&] { shown = true; }),
                      ExpectBox(L"Пожалуйста, подтвердите продолжение операции!!!",
                                L"Экспорт журнала во время сбора данных может привести к пропуску записи", wxID_YES),
                      ExpectBox(L"Ошибка", L"Ошибка создания файла\n" + cause, wxID_OK));
    }
    pane.ProcessPendingEvents();
    g_frame = saved;
    SetToolFileChooser(nullptr);
    EXPECT_EQ(toolfix::g_acquired, 0) << "the settings were re-read over the link";
    EXPECT_FALSE(shown);
    EXPECT_EQ(pane_lines, std::vector<wxString>{cause});
}

// A termination signal while a tool runs (a logout): the progress window's redraw handles
// it, and the tool ends there as a confirmed cancel does, its file left as it was and its
// closing words those of a cancel.
TEST_F(ToolPages, ATerminationSignalEndsAToolAsItsCancelDoes)
{
    sim::Qmt880& q = m_sim->inst();
    q.attach(std::make_shared<sim::JournalWindow>(sim::build_journal_memory(q, q.key()), sim::make_eeprom(8192)));
    q.attach(std::make_shared<sim::WaveRt>(q.key()));
    const wxString folder = temp_folder("qmtterm");
    const wxString path = folder + "out";
    const wxString dump = register_dump_name(device().m_serial);
    class Terminated : public ToolDialogs {
    public:
        Terminated() : ToolDialogs(nullptr) {}
        int calls = 0;
        bool Progress(uint64_t value) override
        {
            ++calls;
            if (calls == 3)
                raise(SIGTERM);
            // A tool that does not stop is ended here, and fails below.
            return calls < 10 && ToolDialogs::Progress(value);
        }
    };
    testsupport::TerminationHandler handler;
    struct Case {
        const char* name;
        std::function<bool(ToolUi&)> run;
        bool box;   // the cancel's closing box
        wxString file = "out";
    } const cases[] = {
        {"CSV export", [&](ToolUi& ui) {
             JournalExportRequest r;
             r.path = path;
             return export_journal(device(), r, ui) == ToolOutcome::Succeeded;
         }, true},
        {"EEPROM dump", [&](ToolUi& ui) { return dump_memory(device(), MemoryKind::Eeprom, "0", "2048", path, ui); }, false},
        {"waveform capture", [&](ToolUi& ui) { return capture_wave_rt(device(), false, path, ui); }, false},
        // No window of its own: the signal is handled between its reads all the same.
        {"register dump", [&](ToolUi& ui) { return dump_registers(device(), folder, ui); }, false, dump},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_terminating = false;
        testsupport::write_file(folder + c.file, "kept");
        bool ok = true;
        int calls = 0;
        {
            Terminated ui;
            if (c.box) {
                wxTEST_DIALOG(ok = c.run(ui), ExpectBox(L"Экспорт завершен", L"Не успешно", wxID_OK));
            } else {
                NO_DIALOG(ok = c.run(ui));
            }
            calls = ui.calls;
        }
        EXPECT_FALSE(ok);
        EXPECT_LE(calls, 4) << "the tool went on after the signal";
        EXPECT_EQ(testsupport::read_file(folder + c.file), "kept");
        EXPECT_EQ(testsupport::files_in(folder), std::vector<wxString>{c.file});
        wxRemoveFile(folder + c.file);
    }
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

TEST(ToolProgress, ScalesLongRangesAndDoesNotBlockAtItsEnd)
{
    const struct { uint64_t value, range; int shown; } cases[] = {
        {5, 10, 5}, {10, 10, 10}, {11, 10, 10}, {0, 0, 0},
        {2500000000ull, 5000000000ull, 500000}, {5000000000ull, 5000000000ull, 1000000},
        {UINT64_MAX / 2, UINT64_MAX, 499999}};
    for (const auto& c : cases)
        EXPECT_EQ(ToolDialogs::Scaled(c.value, c.range), c.shown) << c.value << "/" << c.range;
    ToolDialogs ui(nullptr);
    ui.Begin("progress", 5000000000ull);
    for (uint64_t v = 0; v < 5000000000ull; v += 1000000000ull)
        NO_DIALOG(EXPECT_TRUE(ui.Progress(v)));
    NO_DIALOG(ui.End());
    ui.Begin("progress", 0);
    NO_DIALOG(EXPECT_TRUE(ui.Progress(0)));
    NO_DIALOG(ui.End());
}

} // namespace
