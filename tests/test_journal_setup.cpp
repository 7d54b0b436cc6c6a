// The setup dialog "Настройка" in-process under Xvfb against simulated instruments of both
// firmware generations: the form's pages and wiring, the wrapper's construction, the
// settings pages' round trip through the configuration image, the writing and storing of
// the settings as the instrument's request log shows them, the journal page, the setup
// files and the device tree's opener. Modal boxes are answered by wxTEST_DIALOG; one that
// nobody expected is cancelled and fails the test.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/numdlg.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/appstate.h"
#include "database/collector.h"
#include "device/devicesettings.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/link.h"
#include "device/regmap.h"
#include "device/settingswrite.h"
#include "device/setupstore.h"
#include "device/setupvalues.h"
#include "setup/JournalSetup.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/setup_dialogs.h"
#include "shell/app.h"
#include "shell/mytree.h"
#include "sim/journal.h"
#include "sim/qmt880.h"
#include "tests/file_targets.h"
#include "tests/gui_test_support.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"

// Lets gtest print compared wxString values as quoted UTF-8 text in failure messages.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::ExpectPassword;
using testsupport::LinkSlots;
using testsupport::TcpInstrument;

using testsupport::press;

// SetSelection raises no event, so the wxEVT_CHOICE that a user's pick would send is built and
// handed to the control. The dialog's handlers then run as they would after a real choice.
void choose(wxChoice* choice, int item)
{
    choice->SetSelection(item);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(item);
    choice->ProcessWindowEvent(event);
}

// Checks or clears the box and then sends the wxEVT_CHECKBOX a click would send, so handlers that
// switch the storage medium or show a box run.
void tick(wxCheckBox* box, bool on)
{
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on);
    box->ProcessWindowEvent(event);
}

// The value change a spin control reports after the user changed it to `value`.
void spin_to(wxSpinCtrl* spin, int value)
{
    // SetValue raises no spin event. The event carries the new value as its position, and spin
    // handlers read it from there.
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(value);
    spin->ProcessWindowEvent(event);
}

// One message box, answered with `answer`; "caption: message" is kept.
class Box : public wxExpectModalBase<wxMessageDialog, Box> {
public:
    // Each box the dialog shows appends one entry to *seen and is answered with `answer`, which
    // defaults to OK.
    Box(std::vector<wxString>* seen, int answer = wxID_OK) : m_seen(seen), m_answer(answer) {}

protected:
    // Several Box objects given to one wxTEST_DIALOG can share one vector, so the order of the
    // entries is the order in which the boxes appeared.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->push_back(dlg->GetCaption() + ": " + dlg->GetMessage());
        return m_answer;
    }

private:
    std::vector<wxString>* m_seen;
    int m_answer;
};

class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
public:
    ExpectFile(const wxString& path, const wxString& name, int answer = wxID_OK)
        : m_path(path), m_name(name), m_answer(answer) {}

protected:
    // Checks the chooser's message, proposed file name and XML filter before answering.
    int OnInvoked(wxFileDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), L"Выберите файл");
        EXPECT_EQ(dlg->GetFilename(), m_name) << "the proposed name";
        EXPECT_EQ(dlg->GetWildcard(), L"XML файлы (*.xml)|*.xml");
        // A path is set only when OK is the answer. On cancel the dialog must not act on any path.
        if (m_answer == wxID_OK)
            dlg->wxFileDialogBase::SetPath(m_path);
        return m_answer;
    }

private:
    wxString m_path, m_name;
    int m_answer;
};

using testsupport::ChooseFolder;

// Given to LinkSlots as the way to pump events while it waits. wxSafeYield keeps input from
// reaching other windows during the wait.
void safe_yield() { wxSafeYield(nullptr, true); }

// Collects the start address of each Modbus write (function 6, one register; function 16, several
// registers) in the instrument's request log, in order.
std::vector<uint16_t> addresses_written(const sim::Instrument& inst)
{
    std::vector<uint16_t> out;
    for (const sim::Request& r : inst.requests())
        if (r.function == 6 || r.function == 16)
            out.push_back(r.address);
    return out;
}

// Deletes the wrapper directly instead of through Destroy, so it is gone when the Dialog handle is
// reset or leaves scope.
struct DialogDeleter {
    void operator()(JournalSetupWrapper* d) const { delete d; }
};
using Dialog = std::unique_ptr<JournalSetupWrapper, DialogDeleter>;

// One instrument in slot 0 with its GUI-side record; the dialogs borrow its link.
class SetupDialog : public ::testing::Test {
protected:
    // GTK's choosers start worker threads that stay; started before any slot table counts
    // the threads it must see end, they are not taken for acquisition threads.
    static void SetUpTestSuite()
    {
        // Creating and deleting one chooser of each kind starts their worker threads now.
        delete new wxFileDialog(nullptr);
        delete new wxDirDialog(nullptr);
        // Twenty yields 10 ms apart, about 200 ms in all, let the threads start before any test
        // counts threads.
        for (int i = 0; i < 20; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(10);
        }
    }
    // Clears the remembered password so a later test does not inherit one from this test.
    void TearDown() override { g_last_password = 0; }

    // Each call starts a new simulated instrument on a new host number and points slot 0's record
    // at it. format_ms = 0 means a simulated format takes no time.
    sim::Qmt880& Serve(const char* fw, const char* hwver = "3", int password = 0)
    {
        sim::Qmt880Options o;
        o.firmware = fw;
        o.hwver = hwver;
        o.password = password;
        o.format_ms = 0;
        m_instrument = &m_link.Serve(++m_host, o);
        EXPECT_TRUE(m_instrument->started);
        // Removes the previous record first, so slot 0 holds only the newest instrument's address.
        if (m_record)
            m_link.RemoveRecord(0);
        m_record = &m_link.AddRecord(0, m_instrument->ip);
        // The tests look for these log names in choice lists, for example "name8" as item 7 of the
        // export journal list.
        for (int k = 0; k < N_LOG_NAMES; ++k)
            m_record->m_log_name[k] = wxString::Format("name%d", k + 1);
        return m_instrument->inst;
    }
    Dialog Open()
    {
        // Constructs the dialog for slot 0 without showing it. InitDialog sends the init event, so
        // the controls are filled as they would be when the dialog appears.
        Dialog d(new JournalSetupWrapper(0));
        d->InitDialog();
        return d;
    }
    // The refresh of the page shown, as an idle pass runs it.
    static void Show(JournalSetupWrapper& d, int page)
    {
        // ChangeSelection sends no page-change events. The recursive UI update then runs every
        // update-UI handler, as an idle pass would, so enabled states and labels reflect the page.
        d.m_notebook->ChangeSelection(static_cast<size_t>(page));
        d.UpdateWindowUI(wxUPDATE_UI_RECURSE);
    }
    sim::Qmt880& Inst() { return m_instrument->inst; }

    // The link yields through safe_yield whenever a test waits on it.
    LinkSlots m_link{safe_yield};
    TcpInstrument* m_instrument = nullptr;
    DeviceRecord* m_record = nullptr;
    // Incremented by each Serve, so every instrument in a test gets its own host.
    int m_host = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------
// The form

TEST(JournalSetupForm, TenPagesOpenOnTheTimePageAndEveryHandlerPassesItsEventOn)
{
    // The form on its own, without the wrapper, tests only its layout and the handlers' default
    // pass-through.
    auto* form = new JournalSetup(nullptr);
    const wchar_t* const labels[] = {L"Журнал", L"Карта", L"Детекторы", L"Память", L"Прибор",
                                     L"Подключение", L"Меню", L"Параметры сети",
                                     L"Настройка UDP", L"NTP"};
    // ASSERT, because the label loop below would index pages that are not there.
    ASSERT_EQ(form->m_notebook->GetPageCount(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i)
        EXPECT_EQ(form->m_notebook->GetPageText(i), labels[i]) << i;
    // The form opens on the NTP page.
    EXPECT_EQ(form->m_notebook->GetSelection(), JournalSetup::PAGE_NTP);
    EXPECT_EQ(form->GetTitle(), L"Настройка");
    EXPECT_EQ(form->ConnectionCount(), 233);
    EXPECT_EQ(form->m_buttonSave->GetLabel(), L"Сохранить");
    EXPECT_EQ(form->m_choiceRtuBaud->GetString(0), L"110 бит/с");
    // The form alone does nothing: no box, no end of a modal loop.
    NO_DIALOG(for (wxButton* b : {form->m_buttonSave, form->m_buttonSaveToFile,
                                  form->m_buttonReadSettings, form->m_buttonLoadFromFile,
                                  form->m_buttonExit, form->m_buttonClearJournal,
                                  form->m_buttonRtcReset}) press(b));
    // Destroy and not delete, because a top-level window is removed by wx once pending events are
    // done.
    form->Destroy();
}

// ---------------------------------------------------------------------------------------
// Construction

TEST_F(SetupDialog, TheConstructorFollowsTheFirmwareAndTheHardware)
{
    // Each case gives a firmware and a hardware version, the record sizes offered, the map page
    // count, the export journal count, which of NTP, GPS and card controls are usable, and the
    // free RAM text expected, if any.
    struct Case {
        const char* fw;
        const char* hwver;
        std::vector<wxString> sizes;
        unsigned pages, exportJournals;
        bool ntp, gps, sd;
        const wchar_t* ram;
    } const cases[] = {
        {"1.12.6", "0", {"6", "22", "54"}, 4, 8, false, false, false, L"0"},
        {"2.0.0", "3", {"0", "6", "22", "54", "118", "246"}, 17, 9, true, false, true, nullptr},
        {"2.2.0", "1", {"0", "6", "22", "54", "118", "246"}, 17, 9, true, true, true, nullptr},
    };
    // Each case starts a new instrument, so nothing is carried over from the firmware before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        Serve(c.fw, c.hwver);
        Dialog d = Open();
        ASSERT_TRUE(d->m_Device.m_loaded);
        // Opening only reads: the request log must hold no Modbus write.
        EXPECT_TRUE(addresses_written(Inst()).empty()) << "opening writes nothing";
        // Every journal's size choice lists the same sizes.
        for (wxChoice* size : d->m_RecordSizeChoices) {
            ASSERT_EQ(size->GetCount(), c.sizes.size());
            for (size_t k = 0; k < c.sizes.size(); ++k)
                EXPECT_EQ(size->GetString(k), c.sizes[k]);
        }
        EXPECT_EQ(d->m_choiceMapPage->GetCount(), c.pages);
        // The last page is labelled with its number in two digits, for example "Page 04".
        EXPECT_EQ(d->m_choiceMapPage->GetString(c.pages - 1), wxString::Format("Page %02u", c.pages));
        EXPECT_EQ(d->m_choiceExportJournal->GetCount(), c.exportJournals);
        EXPECT_EQ(d->m_choiceExportJournal->GetString(7), L"name8");
        EXPECT_EQ(d->m_choiceMapJournal->GetCount(), 8u);
        EXPECT_EQ(d->m_choiceTimeZone->GetString(0), L"GMT +02:00");
        EXPECT_EQ(d->m_choiceTimeZone->GetString(10), L"GMT +12:00");
        EXPECT_EQ(d->m_DetectorActionChoices[7]->GetString(0), L"---");
        EXPECT_EQ(d->m_DetectorActionChoices[7]->GetString(15), L"name15");
        int count = 0;
        wxSortedArrayString names;
        // The register names depend on whether the firmware is at least 2.0.0; the map's register
        // choices hold one entry per name.
        d->m_Device.FillRegisterNames(d->m_Device.m_fw >= FW_2_0_0, count, names);
        EXPECT_EQ(d->m_MapRegisterChoices[14]->GetCount(), static_cast<unsigned>(count));
        EXPECT_EQ(d->m_DetectorRegisterChoices[0]->GetString(0), L"---");

        // The settings shown are the instrument's.
        EXPECT_EQ(d->m_textIpAddress->GetValue(), "192.168.11.247");
        // Item 2 of the interface choice is the TCP link the test connects over.
        EXPECT_EQ(d->m_choiceIface->GetSelection(), 2) << "reached over TCP";
        EXPECT_EQ(d->m_textKtu->GetValue(), "1.0");
        EXPECT_EQ(d->m_textULowSetpoint->GetValue(), "90.00");
        EXPECT_EQ(d->m_textAcFreqNom->GetValue(), "50.00000");
        EXPECT_EQ(d->m_choiceTimeZone->GetStringSelection(), L"GMT +03:00");
        EXPECT_EQ(d->m_textLeapSeconds->GetValue(), "35");

        // On the NTP page the zone and leap-second controls follow NTP support, and the GPS box
        // follows GPS support.
        Show(*d, JournalSetup::PAGE_NTP);
        EXPECT_EQ(d->m_choiceTimeZone->IsEnabled(), c.ntp);
        EXPECT_EQ(d->m_textLeapSeconds->IsEnabled(), c.ntp);
        EXPECT_EQ(d->m_checkGps->IsEnabled(), c.gps);
        EXPECT_EQ(d->m_buttonSave->GetLabel(), L"Сохранить");
        // On the journal page the Save button turns into the format command.
        Show(*d, JournalSetup::PAGE_JOURNAL);
        EXPECT_EQ(d->m_buttonSave->GetLabel(), L"Форматировать");
        EXPECT_EQ(d->m_checkUseSD->IsEnabled(), c.sd);
        // Wave count can be edited on every hardware except version "0".
        EXPECT_EQ(d->m_spinWaveCount->IsEnabled(), std::string(c.hwver) != "0");
        // Only the older firmware case expects a fixed free RAM text.
        if (c.ram) {
            EXPECT_EQ(d->m_valueFreeRam->GetLabel(), c.ram);
        }
        EXPECT_TRUE(d->m_buttonReadUdp->IsEnabled());
    }
}

TEST_F(SetupDialog, EscapeClosesAsTheCloseBoxAndNoOtherKeyCloses)
{
    Serve("2.2.0");
    Dialog d = Open();
    // With no default item, Enter cannot press Save, Exit or another bottom-row button.
    EXPECT_EQ(d->GetDefaultItem(), nullptr) << "Enter presses no bottom-row command";
    int closes = 0;
    // Vetoing the close counts close requests while keeping the dialog for later checks.
    d->Bind(wxEVT_CLOSE_WINDOW, [&closes](wxCloseEvent& e) {
        ++closes;
        e.Veto();
    });
    // Three char-hook events come from a text field. Only Escape may ask to close, so one close is
    // expected.
    for (int key : {int('a'), int(WXK_RETURN), int(WXK_ESCAPE)}) {
        wxKeyEvent hook(wxEVT_CHAR_HOOK);
        hook.m_keyCode = key;
        hook.SetEventObject(d->m_textKti);
        d->ProcessWindowEvent(hook);
    }
    EXPECT_EQ(closes, 1);
}

using testsupport::Keys;

// Enter in a field of a journal page starts no format, and the format question, answered
// by Enter, says No: the journal memory is erased only on purpose.
TEST_F(SetupDialog, EnterNeverFormatsTheJournalMemory)
{
    Serve("2.2.0");
    Dialog d = Open();
    // Real key presses need the dialog on screen with its controls mapped, so it is shown and the
    // test waits until it is.
    d->Show();
    ASSERT_TRUE(testsupport::pump_until([&d] { return d->IsShownOnScreen(); }, 10000));
    Keys keys;
    // A bottom-row command pressed by Enter is caught before it runs: a format would wait
    // for its question.
    std::vector<wxString> pressed;
    // The catcher does not call Skip, so a button press it sees records the label and goes no
    // further.
    auto catcher = [&pressed](wxCommandEvent& e) {
        pressed.push_back(static_cast<wxButton*>(e.GetEventObject())->GetLabel());
    };
    const std::vector<wxButton*> row = {d->m_buttonSave, d->m_buttonSaveToFile,
                                        d->m_buttonReadSettings, d->m_buttonLoadFromFile,
                                        d->m_buttonExit};
    for (wxButton* b : row)
        b->Bind(wxEVT_BUTTON, catcher);
    struct Field {
        int page;
        wxWindow* control;
    } const fields[] = {
        {JournalSetup::PAGE_JOURNAL, d->m_RecordCountSpins[0]},
        {JournalSetup::PAGE_JOURNAL, d->m_comboExportStart},
        {JournalSetup::PAGE_MAP, d->m_MapNumberSpins[0]},
        {JournalSetup::PAGE_DETECTORS, d->m_DetectorValueTexts[0]},
        {JournalSetup::PAGE_DETECTORS, d->m_DetectorDelaySpins[0]},
    };
    // For each field the page is selected and the field is clicked to take the keyboard, then
    // Enter is pressed. No bottom-row button may be pressed as a result.
    for (const Field& f : fields) {
        SCOPED_TRACE(f.page);
        d->m_notebook->SetSelection(static_cast<size_t>(f.page));
        ASSERT_TRUE(testsupport::pump_until([&f] { return f.control->IsShownOnScreen(); }, 10000));
        ASSERT_TRUE(keys.FocusByClick(f.control)) << "the control did not take the keyboard";
        NO_DIALOG(ASSERT_TRUE(keys.Press(WXK_RETURN)) << "Enter never arrived");
        EXPECT_EQ(pressed, std::vector<wxString>{});
        pressed.clear();
    }
    d->Hide();
    // Unbind must find each catcher, so the later Save press reaches the button's own handler.
    for (wxButton* b : row)
        ASSERT_TRUE(b->Unbind(wxEVT_BUTTON, catcher));

    std::vector<wxString> seen;
    // On the journal page Save asks the format question. AnswerAsEnter answers it as Enter would,
    // and the instrument must see no format.
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_JOURNAL);
    wxTEST_DIALOG(press(d->m_buttonSave), testsupport::AnswerAsEnter(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Пожалуйста, подтвердите: Произвести форматирование карты?"});
    EXPECT_EQ(Inst().formats_done(), 0);
}

TEST_F(SetupDialog, AnInstrumentThatCannotBeReadGivesNoDialog)
{
    Serve("2.2.0");
    // Nothing answers at this loopback address, so the read before the dialog fails.
    m_record->m_IPAddress = testsupport::loopback(250);
    DeviceRecord edit;
    edit.m_js.CurPage = 4;
    DialogResult result = DialogResult::Ok;
    // A read that fails shows no dialog and no box, returns ReadFailed and leaves the remembered
    // page untouched.
    NO_DIALOG(result = open_device_setup(nullptr, edit, 0));
    EXPECT_EQ(result, DialogResult::ReadFailed);
    EXPECT_EQ(edit.m_js.CurPage, 4);
}

// ---------------------------------------------------------------------------------------
// Settings pages through the image

namespace {

// Every settings field of the image, for comparisons.
std::vector<long long> settings_of(const Device& d)
{
    // Every setting is widened to long long, so signed and unsigned fields compare in one vector
    // and a mismatch is reported by its index.
    std::vector<long long> v = {d.m_IFACE, d.m_RTUBAUD, d.m_RTUADDR, d.m_RTUPARITY,
                                d.m_SETUP_URANGE, d.m_SETUP_IRANGE, d.m_SETUP_KTU, d.m_SETUP_KTI,
                                d.m_SETUP_CONNTYPE, d.m_SETUP_DEFAULTMENU,
                                d.m_SETUP_DEFAULTMENUITEM, d.m_SETUP_ISCALE, d.m_SETUP_USCALE,
                                d.m_SETUP_PSCALE, d.m_SETUP_ESCALE, d.m_SETUP_ACFREQNOM,
                                d.m_SETUP_UDIN, d.m_SETUP_UHIGHSETPOINT, d.m_SETUP_ULOWSETPOINT,
                                d.m_UDP1_TOUT, d.m_UDP2_TOUT, d.m_UDP1_PORT, d.m_UDP2_PORT,
                                d.m_QMTA_NTP_TIME_ZONE, d.m_QMTA_NTP_LEEP_SECONDS, d.m_GPS_MODE,
                                d.m_SD_MODE};
    // Each address takes four words, one per part.
    for (const uint16_t* words : {d.m_IPADDR, d.m_NETMASK, d.m_GWADDR, d.m_DNSADDR,
                                  d.m_UDP1_ADDR, d.m_UDP2_ADDR})
        v.insert(v.end(), words, words + 4);
    v.insert(v.end(), d.m_UDP1_MAP, d.m_UDP1_MAP + 2);
    v.insert(v.end(), d.m_UDP2_MAP, d.m_UDP2_MAP + 2);
    // Only the first 64 words of the host name are compared; m_LOOKUP_NAME_P2 is not part of this
    // list.
    v.insert(v.end(), d.m_LOOKUP_NAME_P1, d.m_LOOKUP_NAME_P1 + 64);
    return v;
}

} // namespace

TEST_F(SetupDialog, EveryFieldGoesThroughTheControlsUnchanged)
{
    // The round trip is run for both firmware generations.
    for (const char* fw : {"1.12.6", "2.2.0"}) {
        SCOPED_TRACE(fw);
        Serve(fw);
        Dialog d = Open();
        ASSERT_TRUE(d->m_Device.m_loaded);
        Device& img = d->m_Device;
        img.m_IFACE = 1;
        img.m_RTUBAUD = 11;
        img.m_RTUADDR = 247;
        img.m_RTUPARITY = 2;
        img.m_SETUP_URANGE = 1;
        img.m_SETUP_IRANGE = 1;
        img.m_SETUP_CONNTYPE = 7;
        img.m_SETUP_KTU = 35;
        img.m_SETUP_KTI = 600;
        img.m_SETUP_DEFAULTMENU = 9;
        img.m_SETUP_DEFAULTMENUITEM = 17;
        img.m_SETUP_ISCALE = 3;
        img.m_SETUP_ESCALE = 2;
        img.m_SETUP_ACFREQNOM = 6000000;
        img.m_SETUP_UDIN = 57;
        img.m_SETUP_UHIGHSETPOINT = 11050;
        img.m_SETUP_ULOWSETPOINT = 8525;
        img.m_UDP1_TOUT = 60;
        img.m_UDP2_TOUT = 65535;
        img.m_UDP2_PORT = 1001;
        img.m_UDP1_MAP[0] = 1;
        img.m_UDP2_MAP[1] = 2;
        img.m_QMTA_NTP_TIME_ZONE = 600;
        img.m_QMTA_NTP_LEEP_SECONDS = 37;
        img.m_GPS_MODE = 1;
        // The host name is packed two characters a word, low byte first, and ends at the zero high
        // byte of the third word: "qmt88".
        const uint16_t host[3] = {'q' | 'm' << 8, 't' | '8' << 8, '8'};
        std::fill(std::begin(img.m_LOOKUP_NAME_P1), std::end(img.m_LOOKUP_NAME_P1), 0);
        std::copy(host, host + 3, img.m_LOOKUP_NAME_P1);
        const std::vector<long long> before = settings_of(img);
        // The image goes to the controls; the texts checked next show the scaling: 35 tenths as
        // "3.5" and 11050 hundredths as "110.50".
        d->SettingsToControls();
        EXPECT_EQ(d->m_textHostName->GetValue(), "qmt88");
        EXPECT_EQ(d->m_choiceDefaultMenuItem->GetStringSelection(), L"Коэффициент передачи по току");
        EXPECT_EQ(d->m_textKtu->GetValue(), "3.5");
        EXPECT_EQ(d->m_textUHighSetpoint->GetValue(), "110.50");
        // Back from the controls, every field must match its value before the trip.
        d->ControlsToSettings();
        const std::vector<long long> after = settings_of(img);
        // Comparing element by element names the index of the first field that changed.
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i], before[i]) << "field " << i;
    }
}

TEST_F(SetupDialog, EdgeCasesOfTheSettingsPages)
{
    // A null image or edit step is skipped; the check always runs after ControlsToSettings.
    struct Case {
        const char* name;
        std::function<void(Device&)> image;               // before SettingsToControls
        std::function<void(JournalSetupWrapper&)> edit;   // what the user does
        std::function<void(JournalSetupWrapper&, Device&)> check; // after ControlsToSettings
    };
    const Case cases[] = {
        {"a zone not offered is one more item, written back unchanged",
         [](Device& d) { d.m_QMTA_NTP_TIME_ZONE = -90; }, nullptr,
         [](JournalSetupWrapper& w, Device& d) {
             // -90 minutes is not one of the 11 zones offered, so it is appended as a 12th item,
             // selected, and written back as -90.
             EXPECT_EQ(w.m_choiceTimeZone->GetStringSelection(), L"GMT -01:30");
             EXPECT_EQ(w.m_choiceTimeZone->GetCount(), 12u);
             EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, -90);
         }},
        {"the zone chosen", nullptr,
         [](JournalSetupWrapper& w) { choose(w.m_choiceTimeZone, 8); },
         [](JournalSetupWrapper&, Device& d) { EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, 600); }},
        {"a 128-byte host name without zero shows whole and is cut to 127",
         [](Device& d) {
             // Sixty-four words of "ab" fill 128 bytes with no zero. The text shows all 128
             // characters; written back, the last byte is cleared, so P1[63] keeps only 'a' and
             // P2[0] becomes 0.
             for (uint16_t& w : d.m_LOOKUP_NAME_P1)
                 w = 'a' | 'b' << 8;
             d.m_LOOKUP_NAME_P2[0] = 'z';
         },
         nullptr,
         [](JournalSetupWrapper& w, Device& d) {
             EXPECT_EQ(w.m_textHostName->GetValue().length(), 128u);
             EXPECT_EQ(d.m_LOOKUP_NAME_P1[63], 'a');
             EXPECT_EQ(d.m_LOOKUP_NAME_P2[0], 0);
         }},
        {"a host-name character outside Windows-1251", nullptr,
         [](JournalSetupWrapper& w) { w.m_textHostName->SetValue(wxString::FromUTF8("h€ω")); },
         [](JournalSetupWrapper&, Device& d) {
             // The omega has no Windows-1251 code and is stored as '?'.
             EXPECT_EQ(d.m_LOOKUP_NAME_P1[0], 'h' | 0x88 << 8); // the euro sign is 0x88
             EXPECT_EQ(d.m_LOOKUP_NAME_P1[1], '?');
         }},
        {"map words other than 1 and 2",
         [](Device& d) {
             // Map words other than 1 and 2 tick no box, and the pair is written back as 0 and 0.
             d.m_UDP1_MAP[0] = 3;
             d.m_UDP1_MAP[1] = 1;
         },
         nullptr,
         [](JournalSetupWrapper& w, Device& d) {
             EXPECT_FALSE(w.m_checkUdpOn1[0]->GetValue());
             EXPECT_FALSE(w.m_checkUdpOn2[0]->GetValue());
             EXPECT_EQ(d.m_UDP1_MAP[0], 0);
             EXPECT_EQ(d.m_UDP1_MAP[1], 0);
         }},
        {"addresses: 300.1.1.1 and 10.0.0", nullptr,
         [](JournalSetupWrapper& w) {
             // Each part is stored as typed, so 300 survives. The gateway has only three parts,
             // and its fourth word ends as 1.
             w.m_textIpAddress->SetValue("300.1.1.1");
             w.m_textGateway->SetValue("10.0.0");
         },
         [](JournalSetupWrapper&, Device& d) {
             EXPECT_EQ(std::vector<uint16_t>(d.m_IPADDR, d.m_IPADDR + 4),
                       (std::vector<uint16_t>{300, 1, 1, 1}));
             EXPECT_EQ(std::vector<uint16_t>(d.m_GWADDR, d.m_GWADDR + 4),
                       (std::vector<uint16_t>{10, 0, 0, 1}));
         }},
        {"typed numbers: 12abc, 90, a ratio of 2", nullptr,
         [](JournalSetupWrapper& w) {
             // "12abc" reads as 12. "90" becomes 9000 hundredths and "2" becomes 20 tenths; shown
             // again, the set point reads "90.00".
             w.m_textRtuAddress->SetValue("12abc");
             w.m_textULowSetpoint->SetValue("90");
             w.m_textKtu->SetValue("2");
         },
         [](JournalSetupWrapper& w, Device& d) {
             EXPECT_EQ(d.m_RTUADDR, 12);
             EXPECT_EQ(d.m_SETUP_ULOWSETPOINT, 9000);
             EXPECT_EQ(d.m_SETUP_KTU, 20);
             w.SettingsToControls();
             EXPECT_EQ(w.m_textULowSetpoint->GetValue(), "90.00");
         }},
        {"entries without a number keep the image", nullptr,
         [](JournalSetupWrapper& w) {
             // Empty text or text with no number keeps the image's value for that field: 10, 220,
             // 35 and 192 are the simulator's values.
             w.m_textRtuAddress->SetValue("");
             w.m_textUdin->SetValue("abc");
             w.m_textLeapSeconds->SetValue("-");
             w.m_textDns->SetValue("");
         },
         [](JournalSetupWrapper&, Device& d) {
             EXPECT_EQ(d.m_RTUADDR, 10);
             EXPECT_EQ(d.m_SETUP_UDIN, 220u);
             EXPECT_EQ(d.m_QMTA_NTP_LEEP_SECONDS, 35);
             EXPECT_EQ(d.m_DNSADDR[0], 192);
         }},
        {"a value beyond the items leaves the choice empty and the field as it was",
         [](Device& d) {
             // Values beyond the items leave the choice with no selection, and the image keeps
             // them as they were.
             d.m_SETUP_CONNTYPE = 12;
             d.m_RTUBAUD = 40;
         },
         nullptr,
         [](JournalSetupWrapper& w, Device& d) {
             EXPECT_EQ(w.m_choiceConnType->GetSelection(), wxNOT_FOUND);
             EXPECT_EQ(d.m_SETUP_CONNTYPE, 12);
             EXPECT_EQ(d.m_RTUBAUD, 40);
         }},
        {"another power-on menu starts at its main menu",
         [](Device& d) {
             // Choosing menu 4 refills the item list, 50 items for that menu, and resets the item
             // to 0, the menu's main page.
             d.m_SETUP_DEFAULTMENU = 0;
             d.m_SETUP_DEFAULTMENUITEM = 5;
         },
         [](JournalSetupWrapper& w) { choose(w.m_choiceDefaultMenu, 4); },
         [](JournalSetupWrapper& w, Device& d) {
             EXPECT_EQ(w.m_choiceDefaultMenuItem->GetCount(), 50u);
             EXPECT_EQ(d.m_SETUP_DEFAULTMENU, 4);
             EXPECT_EQ(d.m_SETUP_DEFAULTMENUITEM, 0);
         }},
    };
    // One instrument serves every case, and each case opens a fresh dialog so that no edit carries
    // over.
    Serve("2.2.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d = Open();
        ASSERT_TRUE(d->m_Device.m_loaded);
        // A change to the image reaches the controls only through SettingsToControls, so it must
        // come before the edit.
        if (c.image) {
            c.image(d->m_Device);
            d->SettingsToControls();
        }
        if (c.edit)
            c.edit(*d);
        d->ControlsToSettings();
        c.check(*d, d->m_Device);
    }
}

TEST_F(SetupDialog, PagesEnableWhatTheirChoicesMakeUsable)
{
    Serve("2.2.0");
    Dialog d = Open();
    // Item 2 is TCP: the RTU settings are disabled and the network settings are enabled.
    choose(d->m_choiceIface, 2);
    Show(*d, JournalSetup::PAGE_INTERFACE);
    EXPECT_FALSE(d->m_choiceRtuBaud->IsEnabled());
    EXPECT_TRUE(d->m_textIpAddress->IsEnabled());
    // Item 0 is RTU: its bus address is enabled and the network settings, DNS among them, are
    // disabled.
    choose(d->m_choiceIface, 0);
    Show(*d, JournalSetup::PAGE_INTERFACE);
    EXPECT_TRUE(d->m_textRtuAddress->IsEnabled());
    EXPECT_FALSE(d->m_textDns->IsEnabled());

    // With a host name set, the first UDP target is reached by name, so its address is disabled
    // and its interval is hidden, while the second target stays editable.
    d->m_textHostName->SetValue("collector.local");
    Show(*d, JournalSetup::PAGE_UDP);
    EXPECT_FALSE(d->m_textUdpAddress[0]->IsEnabled());
    EXPECT_TRUE(d->m_textUdpAddress[1]->IsEnabled());
    EXPECT_FALSE(d->m_textUdpInterval[0]->IsShown());
    EXPECT_EQ(d->m_labelUdpInterval[1]->GetLabel(), L"Настройка передачи UDP сообщения");
    // The hidden intervals still carry the instrument's values back.
    d->ControlsToSettings();
    EXPECT_EQ(d->m_Device.m_UDP1_TOUT, 1);
}

// ---------------------------------------------------------------------------------------
// Writing and storing

TEST_F(SetupDialog, SaveWritesEverySettingThenThePasswordThenStoresWhileTheThreadWaits)
{
    for (const char* fw : {"1.12.6", "2.2.0"}) {
        SCOPED_TRACE(fw);
        Serve(fw, "3", 907);
        // The password is placed where the tree's prompt would leave it, so the store command can
        // be sent with it.
        g_last_password = 907;  // as the tree's prompt leaves it
        // A running acquisition thread checks that the dialog pauses it during the save and
        // resumes it afterwards.
        CollectorThread& thread = m_link.StartThread(0);
        Dialog d = Open();
        ASSERT_TRUE(d->m_Device.m_loaded);
        d->m_textRtuAddress->SetValue("33");
        // The store command completes after three reads of its register, so the save must poll
        // until it does.
        Inst().set_store_command(sim::StoreCommand::AfterReads, 3);
        // Clears the request log so only the save's requests are counted.
        Inst().clear_requests();
        d->m_notebook->ChangeSelection(JournalSetup::PAGE_MEMORY); // saves, does not format
        std::vector<wxString> seen;
        // The one box is the success box, answered OK.
        wxTEST_DIALOG(press(d->m_buttonSave), Box(&seen));
        EXPECT_EQ(seen, std::vector<wxString>{L"успешно: Запись настроек завершена"});
        EXPECT_EQ(Inst().stores_done(), 1) << "stored with the password typed at the prompt";
        EXPECT_EQ(Inst().refused_commands(), 0);
        EXPECT_EQ(Inst().formats_done(), 0);
        // The RTU bus address typed in the dialog lands in register 24050.
        EXPECT_EQ(Inst().get(24050), 33);
        const std::vector<uint16_t> w = addresses_written(Inst());
        ASSERT_FALSE(w.empty());
        // The writes start at 24200, write the password block at 24990 second to last, and end
        // with the store command.
        EXPECT_EQ(w.front(), 24200);
        EXPECT_EQ(w[w.size() - 2], 24990);
        EXPECT_EQ(w.back(), REG_SETUP_SAVECMD);
        // Every connection run in the log appears once, so the thread's and the dialog's traffic
        // never overlapped.
        EXPECT_TRUE(testsupport::each_once(testsupport::connection_runs(Inst())))
            << "the thread and the dialog never talked at once";
        EXPECT_FALSE(thread.m_paused);
        // The dialog is destroyed before the thread is stopped, so StopThread sees a thread that
        // has been resumed.
        d.reset();
        ASSERT_TRUE(m_link.StopThread(0));
    }
}

TEST_F(SetupDialog, AFailedSaveNamesWhereItStopped)
{
    // Each case makes one step fail: the interface register, the password block, or the store,
    // which never completes. The box names the step.
    struct Case {
        const char* name;
        std::function<void(sim::Qmt880&)> fault;
        const char* box;
    } const cases[] = {
        {"interface register", [](sim::Qmt880& i) { i.add_exception_range(24000, 24000); },
         "Запись настроек незавершена: Ошибка записи регистра name:.IFACE"},
        {"password", [](sim::Qmt880& i) { i.add_exception_range(24990, 24993); },
         "Запись настроек незавершена: Ошибка записи регистра"},
        {"store never ends", [](sim::Qmt880& i) { i.set_store_command(sim::StoreCommand::Never); },
         "Запись настроек незавершена: Ошибка чтения регистра name:.SETUP_SAVECMD"},
    };
    // One dialog serves every case; the connection page makes Save write the settings instead of
    // formatting.
    Serve("2.2.0");
    Dialog d = Open();
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_CONNECTION);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's faults and sets an immediate store, so only this case's fault
        // acts.
        Inst().clear_exception_ranges();
        Inst().set_store_command(sim::StoreCommand::Immediate);
        c.fault(Inst());
        std::vector<wxString> seen;
        testsupport::LogCapture log;
        wxTEST_DIALOG(press(d->m_buttonSave), Box(&seen));
        EXPECT_EQ(seen, std::vector<wxString>{wxString::FromUTF8(c.box)});
        // No store is counted when any step fails.
        EXPECT_EQ(Inst().stores_done(), 0);
        // After a failure the dialog has let go of the instrument's port.
        EXPECT_TRUE(testsupport::port_free(m_instrument->ip));
    }
}

// A typed number that its register cannot hold would reach the instrument wrapped (a dip
// set point of 700 % as 44.64 %) and be called a success: it is refused before anything is
// written, naming the field and the value, and the dialog stays as it was. The extremes
// each register holds go through.
TEST_F(SetupDialog, ANumberItsRegisterCannotHoldIsRefusedBeforeAnythingIsWritten)
{
    // Each case gives a value its register cannot hold, the field it is typed in and that field's
    // caption, then the extreme value the register does hold, its register address and the word
    // expected there.
    struct Case {
        const char* typed;
        std::function<wxTextCtrl*(JournalSetupWrapper&)> field;
        const wchar_t* caption;
        uint16_t address; // where the extreme lands
        const char* edge;
        uint16_t edge_word;
    } const cases[] = {
        {"700", [](JournalSetupWrapper& w) { return w.m_textULowSetpoint; },
         L"Уставка для провала напряжения в %Udin", 25004, "655.35", 65535},
        {"50000", [](JournalSetupWrapper& w) { return w.m_textAcFreqNom; },
         L"Номинальная частота сети в Гц", 25007, "42949.67295", 0xFFFF},
        {"-5", [](JournalSetupWrapper& w) { return w.m_textUdin; }, L"Номинальное напряжение в В",
         25011, "0", 0},
        {"70000", [](JournalSetupWrapper& w) { return w.m_textRtuAddress; },
         L"Адрес прибора на шине ModBus", 24050, "65535", 65535},
        {"192.168.1.70000", [](JournalSetupWrapper& w) { return w.m_textIpAddress; }, L"IP Адрес",
         24103, "192.168.1.65535", 65535},
        {"40000", [](JournalSetupWrapper& w) { return w.m_textLeapSeconds; },
         L"Кол. високосных секунд с 1972г.", 19043, "-32768", 0x8000},
    };
    Serve("2.2.0");
    Dialog d = Open();
    // On the mains page, Save writes the settings and does not format.
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_MAINS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Showing the image again restores every field before each case.
        d->SettingsToControls();
        const std::vector<long long> before = settings_of(d->m_Device);
        wxTextCtrl* field = c.field(*d);
        const wxString shown = field->GetValue();
        field->SetValue(c.typed);
        // The Kti text fits, but the refusal must keep it out of the image too.
        d->m_textKti->SetValue("7"); // an edit that fits stays out of the image too
        // Clears the request log and notes the store count so the refused save can be shown to
        // write and store nothing.
        Inst().clear_requests();
        const int stores = Inst().stores_done();
        std::vector<wxString> seen;
        wxTEST_DIALOG(press(d->m_buttonSave), Box(&seen));
        // The box names the value as typed and the field's caption.
        EXPECT_EQ(seen, std::vector<wxString>{wxString::Format(
                            L"Ошибка: Значение \"%s\" поля \"%s\" не помещается в регистр прибора",
                            c.typed, c.caption)});
        EXPECT_TRUE(addresses_written(Inst()).empty()) << "nothing written";
        EXPECT_EQ(Inst().stores_done(), stores);
        EXPECT_EQ(settings_of(d->m_Device), before) << "the image as it was";
        EXPECT_EQ(field->GetValue(), c.typed) << "the entry stays for the user to mend";

        // The extreme goes through and lands whole, for example "655.35" as 65535 at 25004.
        // "42949.67295" is 4294967295 in the frequency's hundred-thousandths, and its word at
        // 25007 reads 0xFFFF.
        field->SetValue(c.edge);
        seen.clear();
        wxTEST_DIALOG(press(d->m_buttonSave), Box(&seen));
        EXPECT_EQ(seen, std::vector<wxString>{L"успешно: Запись настроек завершена"});
        EXPECT_EQ(Inst().get(c.address), c.edge_word);
        // Puts back the text the field showed, so the next case starts from the instrument's
        // value.
        field->SetValue(shown);
    }
    // The same refusal keeps a settings file from being written with the value.
    testsupport::TempDir dir("setuprefused");
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    // 1000 % is too large for the overvoltage set point, so saving to a file must be refused
    // before the file is made.
    d->m_textUHighSetpoint->SetValue("1000");
    std::vector<wxString> seen;
    wxTEST_DIALOG(press(d->m_buttonSaveToFile),
                  ExpectFile(folder + "dev.xml", L"qmt_device_settings.xml"), Box(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{wxString(
                        L"Ошибка: Значение \"1000\" поля \"Уставка для перенапряжения в %Udin\" "
                        L"не помещается в регистр прибора")});
    EXPECT_FALSE(wxFileName::FileExists(folder + "dev.xml"));
}

// A device settings file with a value its register cannot hold is refused; the dialog keeps
// what it showed. The user answers one box; the file, element and value go to the log
// pane, not into a toolkit box of their own.
TEST_F(SetupDialog, ASettingsFileWithAValueItsRegisterCannotHoldChangesNothing)
{
    Serve("2.2.0");
    testsupport::TempDir dir("setupbadfile");
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    // The udin value would fit, but the whole file is refused because tz does not, so udin is not
    // applied either.
    testsupport::write_file(folder + "tz.xml", "<?xml version=\"1.0\"?>\n<DeviceSettings>"
                                               "<udin Value=\"100\"/><tz Value=\"99999\"/>"
                                               "</DeviceSettings>\n");
    Dialog d = Open();
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_NTP);
    const std::vector<long long> before = settings_of(d->m_Device);
    std::vector<wxString> seen;
    // A bare handler stands in for the main frame and receives the log pane's lines, which are
    // posted as events.
    wxEvtHandler pane;
    std::vector<wxString> pane_lines;
    pane.Bind(wxEVT_LOG_LINE, [&](wxCommandEvent& e) { pane_lines.push_back(e.GetString()); });
    // The frame pointer is restored after the load, so later tests log to the real frame.
    wxEvtHandler* const saved = g_frame;
    g_frame = &pane;
    std::vector<std::pair<wxLogLevel, wxString>> logged;
    {
        // What the toolkit's log would show as a box of its own: errors, warnings, messages.
        testsupport::LogCapture log;
        wxTEST_DIALOG(press(d->m_buttonLoadFromFile),
                      ExpectFile(folder + "tz.xml", L"qmt_device_settings.xml"), Box(&seen));
        logged = log.entries();
    }
    // The lines are posted and not sent, so they arrive only when pending events are processed.
    pane.ProcessPendingEvents();
    g_frame = saved;
    EXPECT_EQ(seen, std::vector<wxString>{L"Ошибка: Ошибка"});
    EXPECT_EQ(pane_lines, std::vector<wxString>{folder + L"tz.xml: tz=\"99999\" не помещается в регистр прибора"})
        << "the log pane names the file, the element and the value";
    // wx shows levels up to wxLOG_Message as boxes; every captured entry must be less severe than
    // that.
    for (const auto& entry : logged)
        EXPECT_GT(entry.first, wxLOG_Message) << "a box of its own: " << entry.second;
    // The dialog still shows the zone and udin it had before the load.
    EXPECT_EQ(d->m_choiceTimeZone->GetStringSelection(), L"GMT +03:00");
    EXPECT_EQ(d->m_textUdin->GetValue(), "220");
    EXPECT_EQ(settings_of(d->m_Device), before);
}

TEST_F(SetupDialog, TheClockResetAsksFirstAndReportsEachWrite)
{
    Serve("2.2.0");
    Dialog d = Open();
    // The interval is typed and not read, so the reset must write the value shown.
    d->m_textUdpInterval[0]->SetValue("42");
    std::vector<wxString> seen;
    Inst().clear_requests();
    // The warning's Yes breaks off before anything is written.
    wxTEST_DIALOG(press(d->m_buttonRtcReset), Box(&seen, wxID_YES));
    EXPECT_TRUE(addresses_written(Inst()).empty()) << "Yes breaks off";

    // No goes on: three clock registers are written, then the interval at 24200, then one
    // calibration store; a second box reports the result.
    wxTEST_DIALOG(press(d->m_buttonRtcReset), Box(&seen, wxID_NO), Box(&seen));
    EXPECT_EQ(addresses_written(Inst()), (std::vector<uint16_t>{26004, 26005, 26000, 24200}));
    EXPECT_EQ(Inst().get(24200), 42) << "the interval shown, not the one read";
    EXPECT_EQ(Inst().calibration_stores(), 1);

    // A fault at 26005 makes the third run fail at that register. seen holds, in order, the first
    // warning, the second warning, its success box, the third warning and its error.
    Inst().add_exception_range(26005, 26005);
    wxTEST_DIALOG(press(d->m_buttonRtcReset), Box(&seen, wxID_NO), Box(&seen));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].BeforeFirst(':'), L"Внимание!!!");
    EXPECT_EQ(seen[2], L"Успешно: Успешно");
    EXPECT_EQ(seen[4], L"Ошибка: Ошибка записи регистра #:26005");
}

TEST_F(SetupDialog, ReadAgainShowsTheInstrumentsSettings)
{
    Serve("2.2.0");
    Dialog d = Open();
    // The instrument holds 5 while the dialog shows 99, so the read must replace the text.
    d->m_textKti->SetValue("99");
    Inst().set(25010, 5);
    std::vector<wxString> seen;
    wxTEST_DIALOG(press(d->m_buttonReadSettings), Box(&seen));
    EXPECT_EQ(d->m_textKti->GetValue(), "5");
    EXPECT_EQ(seen, std::vector<wxString>{L"Без ошибок: Чтение настроек завершено успешно"});

    // A read that fails says why below its own text, and the controls keep what they showed.
    struct Case {
        const char* name;
        std::function<void()> set, undo;
        const wchar_t* cause;
    };
    // The address and connection are copied so each case can undo its change.
    const std::string ip = m_instrument->ip;
    const int connection = m_record->m_Connection;
    const Case cases[] = {
        {"nothing answers at the address", [&] { m_record->m_IPAddress = testsupport::loopback(251); },
         [&] { m_record->m_IPAddress = ip; }, L"Прибор не отвечает"},
        {"the link is not lent", [&] { m_record->m_Connection = CONNECTION_NONE; },
         [&] { m_record->m_Connection = connection; }, L"Ошибка досупа к ресурсам модбас"},
        {"the instrument refuses a register", [&] { Inst().add_exception_range(25010, 25010); },
         [&] { Inst().clear_exception_ranges(); }, L"Прибор отказал в выполнении запроса"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // Whatever a transfer before left is not this read's finding.
        set_transfer_unanswered(!transfer_unanswered());
        c.set();
        d->m_textKti->SetValue("99");
        wxTEST_DIALOG(press(d->m_buttonReadSettings), Box(&seen));
        // The fault is undone at once, so the next case starts from an instrument that answers.
        c.undo();
        EXPECT_EQ(d->m_textKti->GetValue(), "99");
        EXPECT_EQ(seen, std::vector<wxString>{wxString(L"Ошибка: Чтение настроек не завершено\n") + c.cause});
    }
}

// ---------------------------------------------------------------------------------------
// Journal memory page

TEST_F(SetupDialog, TheFreeFiguresFollowTheDistributionAndTheMedium)
{
    Serve("2.2.0");
    Dialog d = Open();
    Device& img = d->m_Device;
    // Every journal takes size item 0 and no records, so only the medium is counted.
    for (int i = 0; i < 8; ++i) {
        d->m_RecordSizeChoices[i]->SetSelection(0);
        d->m_RecordCountSpins[i]->SetValue(0);
    }
    d->m_spinWaveCount->SetValue(0);
    tick(d->m_checkUseSD, false); // internal memory: 1523712 bytes
    img.m_jbufSize = 1024;
    Show(*d, JournalSetup::PAGE_JOURNAL);
    // 1523712 bytes free show as 1488 kilobytes.
    EXPECT_EQ(d->m_valueFreeStorage->GetLabel(), "1488");
    EXPECT_EQ(d->m_valueFreeRam->GetLabel(), "1024");

    // 246, 246 and 6 words: 1056 bytes of RAM, 32 short.
    d->m_RecordSizeChoices[0]->SetSelection(5);
    d->m_RecordSizeChoices[1]->SetSelection(5);
    d->m_RecordSizeChoices[2]->SetSelection(1);
    Show(*d, JournalSetup::PAGE_JOURNAL);
    // A shortfall shows as a negative figure in red.
    EXPECT_EQ(d->m_valueFreeRam->GetLabel(), "-32");
    EXPECT_EQ(d->m_valueFreeRam->GetForegroundColour(), wxColour("#FF0000"));

    // Storage: 2976 records of 512 bytes leave 0; two waves more put it short.
    d->m_RecordCountSpins[0]->SetValue(2976);
    Show(*d, JournalSetup::PAGE_JOURNAL);
    // 2976 records of 512 bytes use all 1523712 bytes; zero is shown in black.
    EXPECT_EQ(d->m_valueFreeStorage->GetLabel(), "0");
    EXPECT_EQ(d->m_valueFreeStorage->GetForegroundColour(), wxColour("#000000"));
    d->m_spinWaveCount->SetValue(2);
    Show(*d, JournalSetup::PAGE_JOURNAL);
    // Two waves take 48 more kilobytes than there are, so 24576 bytes a wave.
    EXPECT_EQ(d->m_valueFreeStorage->GetLabel(), "-48");
    EXPECT_EQ(d->m_valueFreeStorage->GetForegroundColour(), wxColour("#FF0000"));

    // The card: its size at once, and its smaller blocks for the arrows.
    tick(d->m_checkUseSD, true);
    Show(*d, JournalSetup::PAGE_JOURNAL);
    EXPECT_EQ(img.m_SD_MODE, 1);
    EXPECT_EQ(d->m_valueFreeStorage->GetLabel(),
              wxString::Format("%lld", (3862528LL * 512 - 2976 * 512 - 2 * 24576) / 1024));
    EXPECT_EQ(img.m_blockBytes, 512u);
}

TEST_F(SetupDialog, OlderFirmwareKeepsTheStorageItReports)
{
    Serve("1.12.6");
    Dialog d = Open();
    // With a card present, the older firmware stores its journals on it.
    ASSERT_TRUE(d->m_checkUseSD->GetValue()) << "a card is present: older firmware uses it";
    std::vector<wxString> seen;
    // The older firmware cannot move to internal memory: a box says so, and the box stays checked.
    wxTEST_DIALOG(tick(d->m_checkUseSD, false), Box(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Ошибка: Обновите FW прибора для использования этого параметра"});
    EXPECT_TRUE(d->m_checkUseSD->GetValue());
    EXPECT_EQ(d->m_Device.m_SD_MODE, 1);
    EXPECT_EQ(d->m_Device.m_blockBytes, 4096u);
}

// A device settings file can name the other medium: the free figures, the arrows and the
// check before a format then judge the medium the format will use (on older firmware the
// card whenever there is one, whatever the file says).
TEST_F(SetupDialog, ALoadedDeviceFileMovesTheStorageToTheMediumTheFormatUses)
{
    // The card's size in bytes: 3862528 blocks of 512 bytes.
    const uint64_t card = 3862528ULL * 512;
    const struct {
        const char* fw;
        uint16_t file_flag;
        uint64_t storage;
        uint32_t block;
    } cases[] = {
        {"2.2.0", 1, card, 512},      // internal memory shown, the file names the card
        {"2.2.0", 0, 1523712, 4096},  // the card shown, the file names internal memory
        {"1.12.6", 0, card, 4096},    // older firmware formats the card it has
    };
    testsupport::TempDir dir("setupmedium");
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    for (const auto& c : cases) {
        SCOPED_TRACE(wxString::Format("%s, file flag %u", c.fw, unsigned(c.file_flag)).utf8_string());
        Serve(c.fw);
        Dialog d = Open();
        Device& img = d->m_Device;
        // Only firmware 2.0.0 and later can switch, so the page is made to show the medium the
        // file does not name.
        if (img.m_fw >= FW_2_0_0)
            tick(d->m_checkUseSD, c.file_flag == 0);
        // The flag is changed only long enough to write the file, so only the file names the other
        // medium.
        const uint16_t shown = img.m_SD_MODE;
        img.m_SD_MODE = c.file_flag;
        ASSERT_TRUE(SaveDeviceSettingsXml(folder, img, "medium.xml"));
        img.m_SD_MODE = shown;

        std::vector<wxString> seen;
        d->m_notebook->ChangeSelection(JournalSetup::PAGE_MEMORY);
        wxTEST_DIALOG(press(d->m_buttonLoadFromFile),
                      ExpectFile(folder + "medium.xml", L"qmt_device_settings.xml"), Box(&seen));
        EXPECT_EQ(seen, std::vector<wxString>{L"Отлично: Завершено"});
        EXPECT_EQ(d->m_checkUseSD->GetValue(), c.file_flag != 0);
        EXPECT_EQ(img.m_storageBytes, c.storage) << "after the load";
        EXPECT_EQ(img.m_blockBytes, c.block) << "after the load";
        // ControlsToSettings computes the medium again and must agree with the load, since the
        // format judges by it.
        d->ControlsToSettings();
        EXPECT_EQ(img.m_storageBytes, c.storage) << "as the format judges it";
        EXPECT_EQ(img.m_blockBytes, c.block) << "as the format judges it";
    }
}

TEST_F(SetupDialog, RecordCountArrowsStepWholeBlocks)
{
    Serve("2.2.0");
    Dialog d = Open();
    // With 4096-byte blocks and 54-word records, one block holds 32 records.
    tick(d->m_checkUseSD, false); // 4096-byte blocks
    wxSpinCtrl* spin = d->m_RecordCountSpins[2];
    d->m_RecordSizeChoices[2]->SetSelection(3); // 54 words: 32 records a block
    spin->SetValue(0);
    // Losing focus takes the shown 0 as the starting point for the arrows.
    wxFocusEvent out(wxEVT_KILL_FOCUS, spin->GetId());
    out.SetEventObject(spin);
    spin->ProcessWindowEvent(out);  // the value shown is taken as the start
    struct Step {
        int arrow_gives;  // what the control shows after its own +1 / -1 or wrap
        int shown;
    } const steps[] = {
        {1, 32}, {33, 64}, {63, 32}, {31, 0}, {MAX_RECORD_COUNT, MAX_RECORD_COUNT},
        {0, 0},
    };
    // An arrow's own +1 or -1 becomes a whole block: 1 from 0 gives 32, 33 from 32 gives 64, 63
    // gives 32 and 31 gives 0. The largest count and 0 stay.
    for (const Step& s : steps) {
        spin_to(spin, s.arrow_gives);
        EXPECT_EQ(spin->GetValue(), s.shown) << s.arrow_gives;
    }
    // Typed values are taken as typed.
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = '3';
    key.SetEventObject(spin);
    spin->ProcessWindowEvent(key);
    spin_to(spin, 1);
    EXPECT_EQ(spin->GetValue(), 1);
}

namespace {

// What GTK's spin control reports while the user works it, as an experiment under Xvfb
// showed: each typed key is a key press and a text change; the typed text is committed as
// one value change when an arrow is clicked (or the arrow key, Enter or Tab pressed), and
// the arrow's own step follows as a text change and a value change. Text that says the
// value the spin already holds commits to no value change.
struct SpinInput {
    // Key is a typed key, Text a change in the spin's text, Value a committed value change, and
    // FocusLost the focus leaving the control.
    enum Kind { Key, Text, Value, FocusLost } kind;
    int number; // the key code, the text's number or the value reported
};

// Sends each input to the spin as the event its kind stands for, in order.
void play(wxSpinCtrl* spin, const std::vector<SpinInput>& inputs)
{
    for (const SpinInput& in : inputs) {
        switch (in.kind) {
        case SpinInput::Key: {
            wxKeyEvent key(wxEVT_CHAR);
            key.m_keyCode = in.number;
            key.SetEventObject(spin);
            spin->ProcessWindowEvent(key);
            break;
        }
        case SpinInput::Text: {
            wxCommandEvent text(wxEVT_TEXT, spin->GetId());
            text.SetEventObject(spin);
            text.SetString(wxString::Format("%d", in.number));
            spin->ProcessWindowEvent(text);
            break;
        }
        case SpinInput::Value:
            spin_to(spin, in.number);
            break;
        case SpinInput::FocusLost: {
            wxFocusEvent out(wxEVT_KILL_FOCUS, spin->GetId());
            out.SetEventObject(spin);
            spin->ProcessWindowEvent(out);
            break;
        }
        }
    }
}

// Typing the digits of `typed` over a spin, key by key.
std::vector<SpinInput> typing(int typed)
{
    // For 33 this gives key '3', text 3, key '3', text 33: the text after each key.
    std::vector<SpinInput> out;
    const std::string digits = std::to_string(typed);
    for (size_t n = 1; n <= digits.size(); ++n) {
        out.push_back({SpinInput::Key, digits[n - 1]});
        out.push_back({SpinInput::Text, std::stoi(digits.substr(0, n))});
    }
    return out;
}

// Joins two input lists so a case can be written as typing, then commits, then arrows.
std::vector<SpinInput> operator+(std::vector<SpinInput> a, const std::vector<SpinInput>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(SetupDialog, AnArrowRightAfterTypingStepsWholeBlocks)
{
    using In = SpinInput;
    // An arrow's step as GTK reports it: the text, then the value.
    auto arrow = [](int gives) { return std::vector<In>{{In::Text, gives}, {In::Value, gives}}; };
    struct Case {
        const char* name;
        int held;                 // the count shown before
        std::vector<In> inputs;
        int shown;                // with 54-word records: 32 a block
    } const cases[] = {
        {"type 33, click +", 0, typing(33) + std::vector<In>{{In::Value, 33}} + arrow(34), 64},
        {"type 40, click -", 0, typing(40) + std::vector<In>{{In::Value, 40}} + arrow(39), 32},
        {"type 50, arrow key up", 0,
         typing(50) + std::vector<In>{{In::Key, WXK_UP}, {In::Value, 50}} + arrow(51), 64},
        {"type the count held, click +", 32, typing(32) + arrow(33), 64},
        {"type 60, Enter, click +", 0,
         typing(60) + std::vector<In>{{In::Key, WXK_RETURN}, {In::Value, 60}} + arrow(61), 64},
        {"Backspace to 6, click +", 64,
         std::vector<In>{{In::Key, WXK_END}, {In::Key, WXK_BACK}, {In::Text, 6}, {In::Value, 6}} +
             arrow(7),
         32},
        {"caret keys only, click +", 64,
         std::vector<In>{{In::Key, WXK_HOME}, {In::Key, WXK_RIGHT}} + arrow(65), 96},
        {"type 70, Tab", 0,
         typing(70) + std::vector<In>{{In::Key, WXK_TAB}, {In::Value, 70}, {In::FocusLost, 0}}, 70},
        {"type 33 and leave, then click +", 0,
         typing(33) + std::vector<In>{{In::Value, 33}, {In::FocusLost, 0}} + arrow(34), 64},
    };
    // 4096-byte blocks and 54-word records give 32 records a block, as the cases expect.
    Serve("2.2.0");
    Dialog d = Open();
    tick(d->m_checkUseSD, false); // 4096-byte blocks
    d->m_RecordSizeChoices[0]->SetSelection(3); // 54 words
    wxSpinCtrl* spin = d->m_RecordCountSpins[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the table and sending it to the controls makes the spin show the held count
        // before each case.
        d->m_Device.m_journal[0].records = static_cast<uint32_t>(c.held);
        d->m_Device.m_journal[0].record_size = 54;
        d->JournalTableToControls();
        ASSERT_EQ(spin->GetValue(), c.held);
        play(spin, c.inputs);
        EXPECT_EQ(spin->GetValue(), c.shown);
    }
}

TEST_F(SetupDialog, ClearingEmptiesTheTableMapsAndDetectors)
{
    Serve("2.2.0");
    Dialog d = Open();
    // The instrument's map and delays are not empty, so the clearing can be seen.
    ASSERT_NE(d->m_Device.m_recordMap[0][0], 0);
    ASSERT_NE(d->m_Device.m_actionPoints[0].on.delay, 0);
    NO_DIALOG(press(d->m_buttonClearJournal));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(d->m_RecordSizeChoices[i]->GetStringSelection(), "0");
        EXPECT_EQ(d->m_RecordCountSpins[i]->GetValue(), 0);
    }
    EXPECT_EQ(d->m_spinWaveCount->GetValue(), 0);
    EXPECT_EQ(d->m_Device.m_recordMap[0][0], 0);
    EXPECT_EQ(d->m_Device.m_actionPoints[0].on.delay, 0);
    // The cleared map is one run of 246 empty words.
    EXPECT_EQ(d->m_Device.m_runTable[0][0], 246) << "one run of empty words";
}

TEST_F(SetupDialog, FormatLaysOutTheNewDistributionAndTheUdpReadFetchesIt)
{
    // The UDP server serves the instrument's journal memory; serve_formatted_memory makes a format
    // lay out that memory again.
    sim::Qmt880& inst = Serve("2.2.0");
    sim::UdpJournalServer udp(sim::build_journal_memory(inst, inst.key()), m_instrument->ip,
                              inst.key());
    sim::serve_formatted_memory(inst, udp);
    ASSERT_TRUE(udp.start());
    Dialog d = Open();
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_JOURNAL);
    // Clearing first means only journal 0 and one wave count in the new layout.
    NO_DIALOG(press(d->m_buttonClearJournal));
    d->m_RecordSizeChoices[0]->SetSelection(1); // 6 words
    d->m_RecordCountSpins[0]->SetValue(64);
    d->m_spinWaveCount->SetValue(1);
    std::vector<wxString> seen;
    // Yes answers the format question, and OK answers the result.
    wxTEST_DIALOG(press(d->m_buttonSave), Box(&seen, wxID_YES), Box(&seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], L"успешно: Форматирование завершено");
    EXPECT_EQ(inst.formats_done(), 1);
    // Journal 0's record size, 6, lands in register 22002.
    EXPECT_EQ(inst.get(22002), 6);
    EXPECT_EQ(udp.memory().size(), 64u * 32 + 24576);

    testsupport::TempDir dir("udpread");
    seen.clear();
    d->m_radioSeparator->SetSelection(2);
    wxTEST_DIALOG(press(d->m_buttonReadUdp), ChooseFolder(dir.path()), Box(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Успешно: Чтение завершено"});
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    // 64 records of 32 bytes plus one wave of 24576 bytes make 26624 bytes in the dump.
    EXPECT_EQ(wxFileName::GetSize(folder + "dump.bin"), wxULongLong(26624));
    EXPECT_TRUE(wxFileName::FileExists(folder + "qmt_settings.xml"));
    EXPECT_TRUE(wxFileName::FileExists(folder + "qmt_device_settings.xml"));
    // The chosen folder is remembered as the log folder.
    EXPECT_EQ(wxGetApp().m_LogDir, folder);
    udp.stop();
}

// The UDP read loads the instrument's settings again; the storage switch made on the page
// stays in the image, so the free figure keeps judging the medium the box shows.
TEST_F(SetupDialog, TheUdpReadKeepsTheStorageSwitchOfThePage)
{
    sim::Qmt880& inst = Serve("2.2.0");
    sim::UdpJournalServer udp(sim::build_journal_memory(inst, inst.key()), m_instrument->ip,
                              inst.key());
    ASSERT_TRUE(udp.start());
    Dialog d = Open();
    ASSERT_TRUE(d->m_checkUseSD->GetValue()) << "the instrument keeps its journals on the card";
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_JOURNAL);
    // The page switches to internal memory before the read; the read must not undo the switch.
    tick(d->m_checkUseSD, false);
    testsupport::TempDir dir("udpswitch");
    std::vector<wxString> seen;
    wxTEST_DIALOG(press(d->m_buttonReadUdp), ChooseFolder(dir.path()), Box(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Успешно: Чтение завершено"});
    EXPECT_FALSE(d->m_checkUseSD->GetValue());
    EXPECT_EQ(d->m_Device.m_SD_MODE, 0);
    // The free figure keeps judging internal memory, 1523712 bytes in 4096-byte blocks.
    EXPECT_EQ(d->m_Device.m_storageBytes, 1523712u);
    EXPECT_EQ(d->m_Device.m_blockBytes, 4096u);
    udp.stop();
}

// A tool's progress window disables the dialog; when it has gone, the keyboard is the
// dialog's again, so that Escape closes it without a click first.
TEST_F(SetupDialog, AfterAToolEscapeClosesTheDialogAtOnce)
{
    sim::Qmt880& inst = Serve("2.2.0");
    sim::UdpJournalServer udp(sim::build_journal_memory(inst, inst.key()), m_instrument->ip,
                              inst.key());
    ASSERT_TRUE(udp.start());
    Dialog d = Open();
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_JOURNAL);
    d->Show();
    // Real focus and keys need the dialog on screen.
    ASSERT_TRUE(testsupport::pump_until([&d] { return d->m_buttonReadUdp->IsShownOnScreen(); }, 10000));
    Keys keys;
    ASSERT_TRUE(keys.FocusByClick(d->m_buttonReadUdp)) << "the button did not take the keyboard";
    testsupport::TempDir dir("udpfocus");
    std::vector<wxString> seen;
    wxTEST_DIALOG(press(d->m_buttonReadUdp), ChooseFolder(dir.path()), Box(&seen));
    EXPECT_EQ(seen, std::vector<wxString>{L"Успешно: Чтение завершено"});
    int closes = 0;
    d->Bind(wxEVT_CLOSE_WINDOW, [&closes](wxCloseEvent& e) {
        ++closes;
        e.Veto();
    });
    // Waits until a window in the dialog holds the keyboard after the tool's progress window has
    // gone.
    EXPECT_TRUE(testsupport::pump_until(
        [&d] {
            wxWindow* f = wxWindow::FindFocus();
            return f && wxGetTopLevelParent(f) == d.get();
        },
        10000))
        << "nothing in the dialog holds the keyboard";
    // Escape sent once the keyboard is back must ask to close, with no click first.
    ASSERT_TRUE(keys.Press(WXK_ESCAPE)) << "Escape never arrived";
    EXPECT_EQ(closes, 1);
    d->Hide();
    udp.stop();
}

// ---------------------------------------------------------------------------------------
// Setup files

TEST_F(SetupDialog, BothFilesAreSavedAndLoadedBack)
{
    Serve("2.2.0");
    testsupport::TempDir dir("setupfiles");
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    // The log folder starts elsewhere, so the save must move it to the chosen folder.
    wxGetApp().m_LogDir = wxFileName::GetTempDir() + "/";
    Dialog d = Open();
    std::vector<wxString> seen;

    // Device settings, from page "Память".
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_MEMORY);
    // The device settings file is saved with 230; 100 is then typed over it, and the load must
    // bring 230 back.
    d->m_textUdin->SetValue("230");
    wxTEST_DIALOG(press(d->m_buttonSaveToFile),
                  ExpectFile(folder + "dev.xml", L"qmt_device_settings.xml"), Box(&seen));
    EXPECT_EQ(wxGetApp().m_LogDir, folder);
    d->m_textUdin->SetValue("100");
    wxTEST_DIALOG(press(d->m_buttonLoadFromFile),
                  ExpectFile(folder + "dev.xml", L"qmt_device_settings.xml"), Box(&seen));
    EXPECT_EQ(d->m_textUdin->GetValue(), "230");

    // Journal configuration, from page "Карта".
    d->m_notebook->ChangeSelection(JournalSetup::PAGE_MAP);
    // Item 4 is 118 words. Journal 3's map starts with kUrms's first 2-word element.
    d->m_RecordSizeChoices[3]->SetSelection(4);  // 118
    d->m_RecordCountSpins[3]->SetValue(48);
    d->m_Device.m_recordMap[3][0] = 1000;
    d->m_Device.m_recordMap[3][1] = 1001;
    wxTEST_DIALOG(press(d->m_buttonSaveToFile), ExpectFile(folder + "j.xml", L"qmt_settings.xml"),
                  Box(&seen));
    NO_DIALOG(press(d->m_buttonClearJournal));
    wxTEST_DIALOG(press(d->m_buttonLoadFromFile), ExpectFile(folder + "j.xml", L"qmt_settings.xml"),
                  Box(&seen));
    EXPECT_EQ(d->m_RecordSizeChoices[3]->GetStringSelection(), "118");
    EXPECT_EQ(d->m_RecordCountSpins[3]->GetValue(), 48);
    EXPECT_EQ(d->m_Device.m_recordMap[3][1], 1001);
    // The two words form one kUrms element, so the rebuilt run at word 0 counts 1.
    EXPECT_EQ(d->m_Device.m_runTable[3][0], 1) << "the loaded maps' runs are rebuilt";

    // A file that is no settings file changes nothing; the folder is remembered all the same.
    testsupport::TempDir other("setupother");
    const wxString junk = wxFileName::DirName(other.path()).GetPathWithSep() + "junk.xml";
    testsupport::write_file(junk, "not xml");
    // A file that is not a settings file shows the error box and changes nothing, yet its folder
    // is remembered.
    wxTEST_DIALOG(press(d->m_buttonLoadFromFile), ExpectFile(junk, L"qmt_settings.xml"), Box(&seen));
    EXPECT_EQ(wxGetApp().m_LogDir, wxFileName::DirName(other.path()).GetPathWithSep());
    EXPECT_EQ(d->m_RecordCountSpins[3]->GetValue(), 48);
    // A cancelled choice changes nothing, not even the folder.
    wxTEST_DIALOG(press(d->m_buttonSaveToFile),
                  ExpectFile(folder + "x.xml", L"qmt_settings.xml", wxID_CANCEL));
    EXPECT_EQ(wxGetApp().m_LogDir, wxFileName::DirName(other.path()).GetPathWithSep());
    EXPECT_EQ(seen, (std::vector<wxString>{L"Отлично: Завершено", L"Отлично: Завершено",
                                           L"Отлично: Завершено", L"Отлично: Завершено",
                                           L"Ошибка: Ошибка"}));
}

// A settings file is saved only over a plain file: a device node, a folder, a database or a
// link to nothing is refused and left as it was. The user answers the command's one box;
// the path and the reason go to the log pane, not into a toolkit box of their own.
TEST_F(SetupDialog, ASaveToFileThatCannotBeWrittenLeavesWhatIsThere)
{
    Serve("2.2.0");
    testsupport::TempDir dir("setupsavefail");
    const wxString folder = wxFileName::DirName(dir.path()).GetPathWithSep();
    Dialog d = Open();
    wxEvtHandler pane;
    std::vector<wxString> pane_lines;
    pane.Bind(wxEVT_LOG_LINE, [&](wxCommandEvent& e) { pane_lines.push_back(e.GetString()); });
    // Restores the frame pointer on every exit from the test, an ASSERT's early return included.
    struct Restore {
        wxEvtHandler* const frame = g_frame;
        ~Restore() { g_frame = frame; }
    } restore;
    g_frame = &pane;
    const struct {
        int page;
        const wchar_t* proposed;
    } commands[] = {
        {JournalSetup::PAGE_MEMORY, L"qmt_device_settings.xml"},
        {JournalSetup::PAGE_MAP, L"qmt_settings.xml"},
    };
    int n = 0;
    for (const auto& command : commands) {
        // Only the targets a save must refuse are tried.
        for (const testsupport::TargetCase& c : testsupport::kTargetCases) {
            if (!c.refused)
                continue;
            SCOPED_TRACE(wxString(command.proposed).utf8_string() + ", " + c.name);
            // Each target gets its own numbered name so earlier cases do not interfere.
            const wxString path = testsupport::make_target(
                c.target, folder, wxString::Format("target%d.xml%s", ++n, c.suffix));
            // A snapshot of what is at the path, compared after the refused save.
            const std::string before = testsupport::what_is_at(path);
            d->m_notebook->ChangeSelection(command.page);
            std::vector<wxString> seen;
            pane_lines.clear();
            std::vector<std::pair<wxLogLevel, wxString>> logged;
            {
                testsupport::LogCapture log;
                wxTEST_DIALOG(press(d->m_buttonSaveToFile), ExpectFile(path, command.proposed),
                              Box(&seen));
                logged = log.entries();
            }
            pane.ProcessPendingEvents();
            // One error box per attempt; the path and reason go to the pane as one line.
            EXPECT_EQ(seen, std::vector<wxString>{L"Ошибка: Ошибка"});
            ASSERT_EQ(pane_lines.size(), 1u);
            EXPECT_NE(pane_lines[0].Find(path), wxNOT_FOUND) << pane_lines[0];
            EXPECT_NE(pane_lines[0].Find(c.refused), wxNOT_FOUND) << pane_lines[0];
            for (const auto& entry : logged)
                EXPECT_GT(entry.first, wxLOG_Message) << "a box of its own: " << entry.second;
            EXPECT_EQ(testsupport::what_is_at(path), before);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The tree's command

namespace {

// The setup dialog as the tree shows it: what it opened on, then how it is left.
class ExpectSetup : public wxExpectModalBase<JournalSetupWrapper, ExpectSetup> {
public:
    // `look` runs with the modal dialog before it is answered, and `answer` ends it.
    ExpectSetup(std::function<void(JournalSetupWrapper&)> look, int answer)
        : m_look(std::move(look)), m_answer(answer) {}

protected:
    int OnInvoked(JournalSetupWrapper* dlg) const override
    {
        m_look(*dlg);
        return m_answer;
    }

private:
    std::function<void(JournalSetupWrapper&)> m_look;
    int m_answer;
};

} // namespace

TEST_F(SetupDialog, TheTreeOpensItWithTheRememberedStateHeldToTheControls)
{
    // The instrument wants password 4321, so the tree asks for it before opening the setup.
    Serve("1.12.6", "3", 4321);
    install_setup_dialogs();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tree");
    auto* window = new MyWindow(frame);
    MyTreeCtrl* tree = window->GetTree();
    tree->AppendDevice(0, "QMT");
    const wxTreeItemId node = tree->FindItem(tree->GetRootItem(), NODE_SETUP, 0);
    ASSERT_TRUE(node.IsOk());

    // Remembered values from outside the ranges: page 99 opens the NTP page, journal -4 becomes 0,
    // and map page 50 becomes 3, the older firmware's last page.
    m_record->m_js.CurPage = 99;  // from a hand-edited settings file
    m_record->m_js.cur_jn = -4;
    m_record->m_js.cur_pn = 50;
    m_record->m_js.StartAddress = "4096";
    wxTEST_DIALOG(tree->ActivateItem(node), ExpectPassword(4321),
                  ExpectSetup(
                      [](JournalSetupWrapper& d) {
                          EXPECT_EQ(d.m_Device.m_password, 4321);
                          EXPECT_EQ(d.m_notebook->GetSelection(), JournalSetup::PAGE_NTP);
                          EXPECT_EQ(d.m_choiceMapJournal->GetSelection(), 0);
                          EXPECT_EQ(d.m_choiceMapPage->GetSelection(), 3);
                          EXPECT_EQ(d.m_textStartAddress->GetValue(), "4096");
                          d.m_notebook->ChangeSelection(JournalSetup::PAGE_UDP);
                      },
                      wxID_OK));
    // OK keeps the page left on and the clamped map page, and marks the record changed.
    EXPECT_EQ(m_record->m_js.CurPage, JournalSetup::PAGE_UDP);
    EXPECT_EQ(m_record->m_js.cur_pn, 3);
    EXPECT_TRUE(m_record->m_Changed);

    // The close box keeps nothing.
    m_record->m_Changed = false;
    // Closing with cancel keeps neither the page nor a change mark.
    wxTEST_DIALOG(tree->ActivateItem(node), ExpectPassword(4321),
                  ExpectSetup([](JournalSetupWrapper& d) {
                      d.m_notebook->ChangeSelection(JournalSetup::PAGE_MAP);
                  }, wxID_CANCEL));
    EXPECT_EQ(m_record->m_js.CurPage, JournalSetup::PAGE_UDP);
    EXPECT_FALSE(m_record->m_Changed);
    frame->Destroy();
    // Resets the dialogs installed for the tree, so later tests start without them.
    g_treeDialogs = TreeDialogs();
}
