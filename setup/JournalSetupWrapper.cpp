/*
 * Binds the setup form's controls to the instrument's configuration image held in m_Device, moving
 * values between the two and running the actions behind its buttons. The constructor fills the
 * choices from the image and the firmware, loads the controls if the image was read, connects the
 * record-count spin handlers and sizes the dialog. SettingsToControls and ControlsToSettings are
 * the two directions of the binding: the second checks every typed entry first and stores nothing
 * when one is refused. Each UpdateUI pass refreshes only the visible page and relabels Save. On
 * the first three pages Save and the file buttons format or use journal files; on the other pages
 * they write or use device settings.
 */
#include "setup/JournalSetupWrapper.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/devicesettings.h"
#include "device/globals.h"
#include "device/link.h"
#include "device/journalsettings.h"
#include "device/regmap.h"
#include "device/settingswrite.h"
#include "device/texts.h"
#include "device/setupvalues.h"
#include "setup/FormatDialogs.h"
#include "setup/JournalReadDialogs.h"
#include "shell/escapeclose.h"
#include "shell/app.h"
#include "shell/choosers.h"
#include "shell/dialogfit.h"

namespace {

// Indices 0-7 name the journals in the map-journal choice and the export choice; the export choice
// also offers index 8 (kWaveName) when the hardware version is non-zero.
constexpr int kLogNames = 8;        // journals among the 15 log and action names
constexpr int kWaveName = 8;        // the wave journal's name
// Bounds the renaming of the detector action choices: item 0 becomes "---" and items 1-15 take log
// names 0-14.
constexpr int kActionItems = 16;    // "---" and the 15 names
// Index of the interface choice that enables the IP fields and disables the bus fields. The
// journal UDP read button compares the image's m_IFACE against it.
constexpr int kIfaceTcp = 2;
// The map page count is rounded up. For example, a map of 31 words gives (31 + 14) / 15 = 3 pages,
// and a map of 0 words gives no pages.
constexpr int kMapRowsPerPage = 15;
// Default names offered by the file chooser: this one on the journal pages, kDeviceFile on the
// others.
const wchar_t* const kJournalFile = L"qmt_settings.xml";
const wchar_t* const kDeviceFile = L"qmt_device_settings.xml";

// One OK box serves both successes and errors; only the caption tells them apart.
void info(wxWindow* parent, const wxString& message, const wxString& caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_INFORMATION, parent);
}

// A control's state is written only when it differs: the refreshes run on every pass.
void set_enabled(wxWindow* w, bool enabled)
{
    if (w->IsEnabled() != enabled)
        w->Enable(enabled);
}

void set_label(wxControl* c, const wxString& label)
{
    if (c->GetLabel() != label)
        c->SetLabel(label);
}

// The item with the field's index, or none when the field lies beyond the items.
void select(wxChoice* c, unsigned value)
{
    // For example, a field of 5 against a choice of 3 items leaves nothing selected instead of
    // failing.
    c->SetSelection(value < c->GetCount() ? static_cast<int>(value) : wxNOT_FOUND);
}

// A free-memory figure: rewritten, and recoloured when `colour`, only when the number it
// shows differs; red when the memory is short (`short_of`).
void show_figure(wxStaticText* label, long long value, bool colour, bool short_of)
{
    // A label that does not parse as a number, such as the form's initial text, never matches and
    // is rewritten. After that, an unchanged figure costs no repaint on the per-pass refresh.
    const auto shown = integer_entry(label->GetLabel());
    if (shown && *shown == value)
        return;
    label->SetLabel(wxString::Format("%lld", value));
    // When colour is false, the figure keeps whatever colour it last had.
    if (colour)
        label->SetForegroundColour(wxColour(short_of ? "#FF0000" : "#000000"));
}

// Any index outside 0..N_DEVICES-1 gives null, so callers fall back to plain numbers.
const DeviceRecord* record_of(int device)
{
    return device >= 0 && device < N_DEVICES ? g_devices[device] : nullptr;
}

// Without a device record the name is the 1-based index; for example, k = 3 gives "4".
wxString log_name(int device, int k)
{
    const DeviceRecord* rec = record_of(device);
    return rec ? rec->m_log_name[k] : wxString::Format("%d", k + 1);
}

} // namespace

// With no parent, the dialog hangs off the application's top window. m_tools gets the image and a
// callback that reloads every control from it.
JournalSetupWrapper::JournalSetupWrapper(int device, wxWindow* parent)
    : JournalSetup(parent ? parent : wxTheApp->GetTopWindow()),
      m_Device(device, this),
      m_tools(*this, m_Device, [this] { SettingsToControls(); }),
      m_device(device)
{
    // The progress box lives until the constructor returns. It only ever reaches 40 of 100.
    wxProgressDialog progress(L"Прогресс...", L"Идет загрузка данных из прибора", 100, this,
                              wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                  wxPD_REMAINING_TIME);
    // This has to come before SettingsToControls and ConnectOwn, because it fills the record-size,
    // record-count and time-zone lists that both of them use.
    FillChoices();
    progress.Update(40);
    // An unread image leaves the controls as built; open_device_setup then destroys the dialog
    // without showing it.
    if (m_Device.m_loaded)
        SettingsToControls();
    // The char hook and the four record-count spin handlers are connected here and disconnected in
    // the destructor.
    ConnectOwn(true);
    // The element and menu-item choices are refilled as the user picks a register or a
    // menu: each is made as wide as the longest item a pick can give it. The other choices
    // now hold the instrument's register names and record sizes.
    wxArrayString elements, items;
    // Every element name of every register goes into one pool, so a single width fits whichever
    // register is picked later.
    for (const wxArrayString& list : m_Device.m_elementNames)
        elements.insert(elements.end(), list.begin(), list.end());
    for (int k = 0; k < DISPLAY_MENUS; ++k)
        for (int i = 0; i < menu_item_count(k); ++i)
            items.Add(menu_item_text(static_cast<uint16_t>(k), static_cast<uint16_t>(i)));
    // The widest candidate is worked out once and applied to all fifteen map rows and all eight
    // detector conditions.
    const wxString element = widest_text(this, elements);
    for (wxChoice* c : m_choiceMapElement)
        widen_for(c, element);
    for (wxChoice* c : m_choiceDetectorElement)
        widen_for(c, element);
    widen_for(m_choiceDefaultMenuItem, widest_text(this, items));
    // The fit runs last, after every choice has reached its final width, so that the decision to
    // stack rows sees the true page widths.
    FitToScreen();
}

JournalSetupWrapper::~JournalSetupWrapper()
{
    ConnectOwn(false);
}

void JournalSetupWrapper::FillChoices()
{
    // These vectors mirror the form's fixed arrays so that RowOf can find a control's row with
    // std::find.
    m_RecordCountSpins.assign(m_spinRecordCount, m_spinRecordCount + N_LOGS);
    m_RecordSizeChoices.assign(m_choiceRecordSize, m_choiceRecordSize + N_LOGS);
    // From firmware 2.0.0 the record sizes come from RECORD_SIZES, with the first selected; older
    // firmware keeps the sizes the form was built with.
    if (m_Device.m_fw >= FW_2_0_0)
        for (wxChoice* c : m_RecordSizeChoices) {
            c->Clear();
            for (uint16_t s : RECORD_SIZES)
                c->Append(wxString::Format("%d", s));
            c->SetSelection(0);
        }

    m_choiceTimeZone->Clear();
    m_TimeZoneMinutes.clear();
    // One entry per whole hour, both ends included. m_TimeZoneMinutes keeps the same order, so
    // choice index i stands for m_TimeZoneMinutes[i] minutes; for example, hour -3 is stored as
    // -180.
    for (int h = TIME_ZONE_FIRST_HOUR; h <= TIME_ZONE_LAST_HOUR; ++h) {
        m_choiceTimeZone->Append(time_zone_text(h * 60));
        m_TimeZoneMinutes.push_back(h * 60);
    }
    m_choiceTimeZone->SetSelection(0);

    m_choiceMapJournal->Clear();
    for (int k = 0; k < kLogNames; ++k)
        m_choiceMapJournal->Append(log_name(m_device, k));
    m_choiceMapJournal->SetSelection(0);

    m_choiceExportJournal->Clear();
    // The wave journal (index 8) can be exported only on hardware that UpdateJournalPage also lets
    // keep waves.
    for (int k = 0; k < (m_Device.m_hwVersion != 0 ? kWaveName + 1 : kLogNames); ++k)
        m_choiceExportJournal->Append(log_name(m_device, k));
    m_choiceExportJournal->SetSelection(0);

    m_choiceMapPage->Clear();
    // The pages are labelled from 1: "Page 01", "Page 02" and so on.
    const int pages = (m_Device.m_mapLength + kMapRowsPerPage - 1) / kMapRowsPerPage;
    for (int p = 1; p <= pages; ++p)
        m_choiceMapPage->Append(wxString::Format("Page %02d", p));
    m_choiceMapPage->SetSelection(0);

    m_MapRegisterChoices.assign(m_choiceMapRegister, m_choiceMapRegister + N_MAP_ROWS);
    m_MapElementChoices.assign(m_choiceMapElement, m_choiceMapElement + N_MAP_ROWS);
    m_MapNumberSpins.assign(m_spinMapNumber, m_spinMapNumber + N_MAP_ROWS);
    m_MapLengthSpins.assign(m_spinMapLength, m_spinMapLength + N_MAP_ROWS);
    m_MapNotes.assign(m_labelMapNote, m_labelMapNote + N_MAP_ROWS);

    int count = 0;
    wxSortedArrayString names;
    // The first argument is 1 on firmware 2.0.0 and later, 0 before. The names arrive sorted, and
    // the same list goes to the map rows and the detector conditions.
    m_Device.FillRegisterNames(m_Device.m_fw >= FW_2_0_0 ? 1 : 0, count, names);
    const wxArrayString list(names);
    for (wxChoice* c : m_MapRegisterChoices) {
        c->Append(list);
        c->SetSelection(0);
    }

    m_DetectorAndChoices.assign(m_choiceDetectorAnd, m_choiceDetectorAnd + N_AND_CHOICES);
    m_DetectorRegisterChoices.assign(m_choiceDetectorRegister,
                                     m_choiceDetectorRegister + N_CONDITIONS);
    m_DetectorElementChoices.assign(m_choiceDetectorElement, m_choiceDetectorElement + N_CONDITIONS);
    m_DetectorNumberSpins.assign(m_spinDetectorNumber, m_spinDetectorNumber + N_CONDITIONS);
    m_DetectorCompareChoices.assign(m_choiceDetectorCompare, m_choiceDetectorCompare + N_CONDITIONS);
    m_DetectorValueTexts.assign(m_textDetectorValue, m_textDetectorValue + N_CONDITIONS);
    m_DetectorActionChoices.assign(m_choiceDetectorAction, m_choiceDetectorAction + N_ACTIONS);
    m_DetectorDelaySpins.assign(m_spinDetectorDelay, m_spinDetectorDelay + 2);
    for (wxChoice* c : m_DetectorRegisterChoices) {
        c->Append(list);
        c->SetSelection(0);
    }
    // Only existing items are renamed: the bound also stops at GetCount, so a choice with fewer
    // than 16 items keeps its length.
    for (wxChoice* c : m_DetectorActionChoices) {
        c->SetString(0, L"---");
        for (int k = 1; k < kActionItems && k < static_cast<int>(c->GetCount()); ++k)
            c->SetString(k, log_name(m_device, k - 1));
    }
    // Seeds the last value seen for each row, so the first arrow event compares against what the
    // spin holds now.
    for (int i = 0; i < N_LOGS; ++i)
        m_recordCountShown[i] = m_RecordCountSpins[i]->GetValue();
}

// Connect and disconnect take the same arguments, so passing false undoes exactly what true did.
void JournalSetupWrapper::ConnectOwn(bool connect)
{
    if (connect)
        Connect(wxEVT_CHAR_HOOK, wxKeyEventHandler(JournalSetupWrapper::OnCharHook), nullptr, this);
    else
        Disconnect(wxEVT_CHAR_HOOK, wxKeyEventHandler(JournalSetupWrapper::OnCharHook), nullptr,
                   this);
    for (wxSpinCtrl* s : m_RecordCountSpins) {
        if (connect) {
            s->Connect(wxEVT_SPINCTRL, wxSpinEventHandler(JournalSetupWrapper::OnRecordsSpin),
                       nullptr, this);
            s->Connect(wxEVT_CHAR, wxKeyEventHandler(JournalSetupWrapper::OnRecordsSpinChar),
                       nullptr, this);
            s->Connect(wxEVT_TEXT, wxCommandEventHandler(JournalSetupWrapper::OnRecordsSpinText),
                       nullptr, this);
            s->Connect(wxEVT_KILL_FOCUS,
                       wxFocusEventHandler(JournalSetupWrapper::OnRecordsSpinKillFocus), nullptr,
                       this);
        } else {
            s->Disconnect(wxEVT_SPINCTRL, wxSpinEventHandler(JournalSetupWrapper::OnRecordsSpin),
                          nullptr, this);
            s->Disconnect(wxEVT_CHAR, wxKeyEventHandler(JournalSetupWrapper::OnRecordsSpinChar),
                          nullptr, this);
            s->Disconnect(wxEVT_TEXT,
                          wxCommandEventHandler(JournalSetupWrapper::OnRecordsSpinText), nullptr,
                          this);
            s->Disconnect(wxEVT_KILL_FOCUS,
                          wxFocusEventHandler(JournalSetupWrapper::OnRecordsSpinKillFocus),
                          nullptr, this);
        }
    }
}

// Falls back to the notebook when the object is not a window of this dialog, or is hidden or
// disabled, so focus is never left on a control that cannot take it.
void JournalSetupWrapper::RestoreFocus(wxObject* used)
{
    auto* control = wxDynamicCast(used, wxWindow);
    if (!control || wxGetTopLevelParent(control) != this || !control->IsShownOnScreen() ||
        !control->IsEnabled())
        control = m_notebook;
    control->SetFocus();
}

// Keys that the escape handler does not take travel on to the controls.
void JournalSetupWrapper::OnCharHook(wxKeyEvent& event)
{
    if (!close_on_escape(*this, event))
        event.Skip();
}

// ---- device settings pages ----

bool JournalSetupWrapper::SettingsToControls()
{
    // Index 0 of each local array is sender 1 and index 1 is sender 2, matching the form's arrays.
    Device& d = m_Device;
    m_checkUseSD->SetValue(d.m_SD_MODE != 0);
    const uint16_t tout[N_UDP] = {d.m_UDP1_TOUT, d.m_UDP2_TOUT};
    const uint16_t* addr[N_UDP] = {d.m_UDP1_ADDR, d.m_UDP2_ADDR};
    const uint16_t* map[N_UDP] = {d.m_UDP1_MAP, d.m_UDP2_MAP};
    const uint16_t port[N_UDP] = {d.m_UDP1_PORT, d.m_UDP2_PORT};
    for (int k = 0; k < N_UDP; ++k)
        m_textUdpInterval[k]->SetValue(wxString::Format("%i", tout[k]));
    for (int k = 0; k < N_UDP; ++k)
        m_textUdpAddress[k]->SetValue(address_text(addr[k]));
    for (int k = 0; k < N_UDP; ++k) {
        // The two map words act as flags: the first counts as on only when it is 1, the second
        // only when it is 2. ControlsToSettings writes back 1 or 2, and 0 when the box is cleared.
        m_checkUdpOn1[k]->SetValue(map[k][0] == 1);
        m_checkUdpOn2[k]->SetValue(map[k][1] == 2);
    }
    for (int k = 0; k < N_UDP; ++k)
        m_spinUdpPort[k]->SetValue(port[k]);
    select(m_choiceIface, d.m_IFACE);
    select(m_choiceRtuBaud, d.m_RTUBAUD);
    m_textRtuAddress->SetValue(wxString::Format("%i", d.m_RTUADDR));
    select(m_choiceRtuParity, d.m_RTUPARITY);
    m_textIpAddress->SetValue(address_text(d.m_IPADDR));
    m_textNetmask->SetValue(address_text(d.m_NETMASK));
    m_textGateway->SetValue(address_text(d.m_GWADDR));
    m_textDns->SetValue(address_text(d.m_DNSADDR));
    // The host name is limited to twice the element count of m_LOOKUP_NAME_P1.
    m_textHostName->SetValue(device_host_name(d, 2 * std::size(d.m_LOOKUP_NAME_P1)));
    select(m_choiceURange, d.m_SETUP_URANGE);
    select(m_choiceIRange, d.m_SETUP_IRANGE);
    select(m_choiceConnType, d.m_SETUP_CONNTYPE);
    // The register number passed here has to match the one given to typed.scaled for the same
    // field in ControlsToSettings, or values would be formatted and parsed with different rules.
    m_textKtu->SetValue(FormatRegValue(d.m_fw, d.m_SETUP_KTU, d.m_scale, 25009));
    m_textKti->SetValue(FormatRegValue(d.m_fw, d.m_SETUP_KTI, d.m_scale, 25010));
    select(m_choiceDefaultMenu, d.m_SETUP_DEFAULTMENU);
    // The item list is rebuilt for the image's menu before the item index is applied; otherwise
    // the index would land in the previous menu's list.
    wxCommandEvent none;
    OnDefaultMenu(none);
    select(m_choiceDefaultMenuItem, d.m_SETUP_DEFAULTMENUITEM);
    select(m_choiceIScale, d.m_SETUP_ISCALE);
    select(m_choiceUScale, d.m_SETUP_USCALE);
    select(m_choicePScale, d.m_SETUP_PSCALE);
    select(m_choiceEScale, d.m_SETUP_ESCALE);
    m_textAcFreqNom->SetValue(FormatRegValue(d.m_fw, d.m_SETUP_ACFREQNOM, d.m_scale, 25007));
    m_textUdin->SetValue(FormatRegValue(d.m_fw, d.m_SETUP_UDIN, d.m_scale, 25011));
    m_textULowSetpoint->SetValue(FormatRegValue(d.m_fw, d.m_SETUP_ULOWSETPOINT, d.m_scale, 25004));
    m_textUHighSetpoint->SetValue(
        FormatRegValue(d.m_fw, d.m_SETUP_UHIGHSETPOINT, d.m_scale, 25005));
    // A zone outside the offered hours is still shown, through an extra item.
    SelectTimeZone(d.m_QMTA_NTP_TIME_ZONE);
    // Shown as an unsigned 16-bit number, whatever the field's own type is.
    m_textLeapSeconds->SetValue(
        wxString::Format("%u", static_cast<uint16_t>(d.m_QMTA_NTP_LEEP_SECONDS)));
    m_checkGps->SetValue(d.m_GPS_MODE != 0);
    JournalTableToControls();
    return true;
}

// At most one extra item exists, after the offered hours. It is removed first, so repeated reads
// never pile up zones. For example, a zone of 330 minutes, which is not a whole hour, is appended
// with 330 stored beside it; a later read of 180 deletes that item and selects the offered hour.
void JournalSetupWrapper::SelectTimeZone(int minutes)
{
    // A zone of the instrument's own from an earlier read goes first.
    const size_t offered = TIME_ZONE_LAST_HOUR - TIME_ZONE_FIRST_HOUR + 1;
    while (m_TimeZoneMinutes.size() > offered) {
        m_choiceTimeZone->Delete(static_cast<unsigned>(m_TimeZoneMinutes.size() - 1));
        m_TimeZoneMinutes.pop_back();
    }
    const wxString text = time_zone_text(minutes);
    // The search is case-sensitive and compares the formatted text, not minutes.
    int found = m_choiceTimeZone->FindString(text, true);
    if (found == wxNOT_FOUND) {
        // Not among the zones offered: shown as it is and written back unchanged.
        found = m_choiceTimeZone->Append(text);
        m_TimeZoneMinutes.push_back(minutes);
    }
    m_choiceTimeZone->SetSelection(found);
}

bool JournalSetupWrapper::ControlsToSettings()
{
    Device& d = m_Device;
    uint16_t* tout[N_UDP] = {&d.m_UDP1_TOUT, &d.m_UDP2_TOUT};
    uint16_t* addr[N_UDP] = {d.m_UDP1_ADDR, d.m_UDP2_ADDR};
    uint16_t* map[N_UDP] = {d.m_UDP1_MAP, d.m_UDP2_MAP};
    uint16_t* port[N_UDP] = {&d.m_UDP1_PORT, &d.m_UDP2_PORT};
    // The typed numbers first: one that its register cannot hold keeps all of them, and
    // everything else, out of the image.
    SettingsEntries typed;
    // The intervals are read although UpdateUdpPage hides their fields; the fields still hold the
    // values SettingsToControls put there, so the image's values go back unchanged.
    for (int k = 0; k < N_UDP; ++k)
        typed.integer(wxString::Format(L"UDP %d: Интервал передачи UDP сообщения (сек)", k + 1),
                      m_textUdpInterval[k]->GetValue(), *tout[k]);
    for (int k = 0; k < N_UDP; ++k)
        typed.address(wxString::Format(L"UDP %d: IP адрес хоста назначения", k + 1),
                      m_textUdpAddress[k]->GetValue(), addr[k]);
    typed.integer(L"Адрес прибора на шине ModBus", m_textRtuAddress->GetValue(), d.m_RTUADDR);
    typed.address(L"IP Адрес", m_textIpAddress->GetValue(), d.m_IPADDR);
    typed.address(L"Маска", m_textNetmask->GetValue(), d.m_NETMASK);
    typed.address(L"GW", m_textGateway->GetValue(), d.m_GWADDR);
    typed.address(L"DNS", m_textDns->GetValue(), d.m_DNSADDR);
    typed.scaled(d.m_fw, 25009, L"Коэффициент передачи напряжения", m_textKtu->GetValue(),
                 d.m_scale, d.m_SETUP_KTU);
    typed.scaled(d.m_fw, 25010, L"Коэффициент передачи по току", m_textKti->GetValue(), d.m_scale,
                 d.m_SETUP_KTI);
    typed.scaled(d.m_fw, 25007, L"Номинальная частота сети в Гц", m_textAcFreqNom->GetValue(),
                 d.m_scale, d.m_SETUP_ACFREQNOM);
    typed.scaled(d.m_fw, 25011, L"Номинальное напряжение в В", m_textUdin->GetValue(), d.m_scale,
                 d.m_SETUP_UDIN);
    typed.scaled(d.m_fw, 25004, L"Уставка для провала напряжения в %Udin",
                 m_textULowSetpoint->GetValue(), d.m_scale, d.m_SETUP_ULOWSETPOINT);
    typed.scaled(d.m_fw, 25005, L"Уставка для перенапряжения в %Udin",
                 m_textUHighSetpoint->GetValue(), d.m_scale, d.m_SETUP_UHIGHSETPOINT);
    typed.integer(L"Кол. високосных секунд с 1972г.", m_textLeapSeconds->GetValue(),
                  d.m_QMTA_NTP_LEEP_SECONDS);
    // apply stores nothing unless every entry parses and fits. The refusal text goes into the
    // error box and the method returns before any other field is touched.
    if (!typed.apply()) {
        info(this, typed.refusal(), L"Ошибка");
        return false;
    }

    for (int k = 0; k < N_UDP; ++k) {
        map[k][0] = m_checkUdpOn1[k]->GetValue() ? 1 : 0;
        map[k][1] = m_checkUdpOn2[k]->GetValue() ? 2 : 0;
    }
    for (int k = 0; k < N_UDP; ++k)
        *port[k] = static_cast<uint16_t>(m_spinUdpPort[k]->GetValue());
    // Choices are stored as their selected index; SettingsToControls reads them back with select.
    store_choice(m_choiceIface->GetSelection(), d.m_IFACE);
    store_choice(m_choiceRtuBaud->GetSelection(), d.m_RTUBAUD);
    store_choice(m_choiceRtuParity->GetSelection(), d.m_RTUPARITY);
    set_device_host_name(d, m_textHostName->GetValue());
    store_choice(m_choiceURange->GetSelection(), d.m_SETUP_URANGE);
    store_choice(m_choiceIRange->GetSelection(), d.m_SETUP_IRANGE);
    store_choice(m_choiceConnType->GetSelection(), d.m_SETUP_CONNTYPE);
    store_choice(m_choiceDefaultMenu->GetSelection(), d.m_SETUP_DEFAULTMENU);
    store_choice(m_choiceDefaultMenuItem->GetSelection(), d.m_SETUP_DEFAULTMENUITEM);
    store_choice(m_choiceIScale->GetSelection(), d.m_SETUP_ISCALE);
    store_choice(m_choiceUScale->GetSelection(), d.m_SETUP_USCALE);
    store_choice(m_choicePScale->GetSelection(), d.m_SETUP_PSCALE);
    store_choice(m_choiceEScale->GetSelection(), d.m_SETUP_ESCALE);
    // The record sizes, record counts and wave count go to the image here, with no check of their
    // own.
    JournalControlsToTable();
    d.m_SD_MODE = m_checkUseSD->GetValue() ? 1 : 0;
    // The checks and the format judge the medium the format will use.
    d.SetJournalStorage(d.JournalOnCard());
    // The range check covers the case of no selection (-1), which leaves the stored zone
    // unchanged. The minutes are narrowed to 16 bits.
    const int zone = m_choiceTimeZone->GetSelection();
    if (zone >= 0 && zone < static_cast<int>(m_TimeZoneMinutes.size()))
        d.m_QMTA_NTP_TIME_ZONE = static_cast<int16_t>(m_TimeZoneMinutes[zone]);
    d.m_GPS_MODE = m_checkGps->GetValue() ? 1 : 0;
    return true;
}

wxString JournalSetupWrapper::ItemText(uint16_t kind, uint16_t index)
{
    return menu_item_text(kind, index);
}

// Clearing first drops the old menu's items. The first item is selected only when the menu has
// any; a menu with no items leaves the choice empty and unselected.
void JournalSetupWrapper::OnDefaultMenu(wxCommandEvent& event)
{
    const int k = m_choiceDefaultMenu->GetSelection();
    m_choiceDefaultMenuItem->Clear();
    const int n = menu_item_count(k);
    wxArrayString items;
    for (int i = 0; i < n; ++i)
        items.Add(ItemText(static_cast<uint16_t>(k), static_cast<uint16_t>(i)));
    m_choiceDefaultMenuItem->Append(items);
    if (n > 0)
        m_choiceDefaultMenuItem->SetSelection(0);
    event.Skip();
}

void JournalSetupWrapper::UpdateInterfacePage()
{
    // Exactly one of the two field groups is editable: the bus fields unless TCP is chosen, the
    // address fields only when it is.
    const bool tcp = m_choiceIface->GetSelection() == kIfaceTcp;
    for (wxWindow* w : {static_cast<wxWindow*>(m_textRtuAddress), static_cast<wxWindow*>(m_choiceRtuBaud),
                        static_cast<wxWindow*>(m_choiceRtuParity)})
        set_enabled(w, !tcp);
    for (wxWindow* w : {m_textIpAddress, m_textNetmask, m_textGateway, m_textDns})
        set_enabled(w, tcp);
}

// Sender 1's address can be edited only while the host name is empty.
void JournalSetupWrapper::UpdateUdpPage()
{
    set_enabled(m_textUdpAddress[0], m_textHostName->GetValue().empty());
    bool hidden = false;
    for (int k = 0; k < N_UDP; ++k) {
        if (m_textUdpInterval[k]->IsShown()) {
            // The interval fields are hidden on every pass, but the layout is redone only on the
            // pass that actually hid one.
            m_textUdpInterval[k]->Hide();
            hidden = true;
        }
        set_label(m_labelUdpInterval[k], L"Настройка передачи UDP сообщения");
    }
    if (hidden)
        m_pageUdp->Layout();
}

void JournalSetupWrapper::UpdateNtpPage()
{
    // GPS needs firmware 2.1.0 or later. On older firmware the box is also cleared, so
    // ControlsToSettings stores 0. Time zone and leap seconds need 2.0.0 or later.
    const bool gps = m_Device.m_fw >= FW_2_1_0;
    set_enabled(m_checkGps, gps);
    if (!gps && m_checkGps->GetValue())
        m_checkGps->SetValue(false);
    const bool ntp = m_Device.m_fw >= FW_2_0_0;
    set_enabled(m_choiceTimeZone, ntp);
    set_enabled(m_textLeapSeconds, ntp);
}

// ---- writing the settings ----

bool JournalSetupWrapper::WriteAllSettings(int& status, uint16_t& failed_register)
{
    // A refused entry has been reported; nothing is written (status 0).
    status = 0;
    failed_register = 0;
    if (!ControlsToSettings())
        return false;
    const SettingsWriteResult r = write_all_settings(m_Device);
    status = r.status;
    failed_register = r.failed_register;
    return r.ok;
}

// The question asks whether to abort, so Yes returns at once and only No goes on.
void JournalSetupWrapper::OnRTC_Reset(wxCommandEvent&)
{
    if (wxMessageBox(L"Сбой питания, при записи калибровочного регистра приведет\n"
                     L"к неработоспособности прибора. Прервать действие?",
                     L"Внимание!!!", wxYES_NO | wxICON_QUESTION, this) == wxYES)
        return;
    // The image is brought up to date from the controls first; a refused entry stops the reset
    // before anything is written.
    if (!ControlsToSettings())
        return;
    const RtcResetResult r = reset_rtc_calibration(m_Device);
    // Without a link it returns without a message.
    if (!r.linked)
        return;
    if (r.failed_register == 0)
        info(this, L"Успешно", L"Успешно");
    else
        info(this, settings_failure_text(SETTINGS_WRITE_FAILED, r.failed_register, m_Device.m_fw),
             L"Ошибка");
}

// ---- journal memory page ----

unsigned JournalSetupWrapper::ShownRecordSize(int log) const
{
    // Reads the size from the text of the selected item, so it works with both the RECORD_SIZES
    // list and the form's own list. It gives 0 with no selection or with text that is not a
    // number, and otherwise truncates to 16 bits.
    const wxChoice* c = m_RecordSizeChoices[log];
    const int sel = c->GetSelection();
    if (sel < 0)
        return 0;
    const auto size = integer_entry(c->GetString(sel));
    return size ? static_cast<uint16_t>(*size) : 0;
}

void JournalSetupWrapper::JournalTableToControls()
{
    for (int i = 0; i < N_LOGS; ++i) {
        wxChoice* c = m_RecordSizeChoices[i];
        // If no item equals the image's record size, the last item is selected. For example, a
        // size missing from the list shows the last size, and a later save stores that size.
        int match = static_cast<int>(c->GetCount()) - 1;
        for (unsigned k = 0; k < c->GetCount(); ++k)
            if (integer_entry(c->GetString(k)) == m_Device.m_journal[i].record_size) {
                match = static_cast<int>(k);
                break;
            }
        c->SetSelection(match);
        SetRecordCount(i, m_Device.m_journal[i].records);
    }
    m_spinWaveCount->SetValue(m_Device.m_waveRecords);
}

void JournalSetupWrapper::JournalControlsToTable()
{
    for (int i = 0; i < N_LOGS; ++i) {
        m_Device.m_journal[i].record_size = static_cast<uint16_t>(ShownRecordSize(i));
        m_Device.m_journal[i].records = static_cast<uint32_t>(m_RecordCountSpins[i]->GetValue());
    }
    m_Device.m_waveRecords = static_cast<uint16_t>(m_spinWaveCount->GetValue());
}

void JournalSetupWrapper::SetRecordCount(int log, long long value)
{
    // The value is clamped to 0..MAX_RECORD_COUNT; for example, -5 becomes 0. The value seen is
    // then taken back from the spin, so it matches what the spin actually accepted.
    m_RecordCountSpins[log]->SetValue(static_cast<int>(std::clamp<long long>(value, 0, MAX_RECORD_COUNT)));
    m_recordCountShown[log] = m_RecordCountSpins[log]->GetValue();
}

int JournalSetupWrapper::RowOf(const wxObject* control) const
{
    // Gives -1 for any control that is not a record-count spin, which every handler below treats
    // as "not mine".
    const auto it = std::find(m_RecordCountSpins.begin(), m_RecordCountSpins.end(), control);
    return it == m_RecordCountSpins.end() ? -1 : static_cast<int>(it - m_RecordCountSpins.begin());
}

// Tells an arrow step from a committed typed value.
void JournalSetupWrapper::OnRecordsSpin(wxSpinEvent& event)
{
    const int row = RowOf(event.GetEventObject());
    if (row < 0) {
        event.Skip();
        return;
    }
    const long long before = m_recordCountShown[row];
    const long long now = m_RecordCountSpins[row]->GetValue();
    // A committed typed value, or an event that changed nothing, is accepted as it stands.
    if (m_recordCountTyping[row] || now == before) {
        // The typed text committed: taken as typed.
        m_recordCountTyping[row] = false;
        m_recordCountShown[row] = now;
        event.Skip();
        return;
    }
    // A change of exactly one, or the wrap between the two ends, counts as an arrow. For example,
    // 100 to 101 is up, MAX_RECORD_COUNT to 0 is up, and 0 to MAX_RECORD_COUNT is down. A jump
    // such as 100 to 250 is passed on unchanged.
    const bool up = now == before + 1 || (before == MAX_RECORD_COUNT && now == 0);
    const bool down = now == before - 1 || (before == 0 && now == MAX_RECORD_COUNT);
    m_recordCountShown[row] = now;
    if (up)
        OnRecordsSpinUp(event);
    else if (down)
        OnRecordsSpinDown(event);
    else
        event.Skip();
}

void JournalSetupWrapper::OnRecordsSpinUp(wxSpinEvent& event) { StepRecordCount(event, true); }

void JournalSetupWrapper::OnRecordsSpinDown(wxSpinEvent& event) { StepRecordCount(event, false); }

// Replaces the control's own step of one with a step that depends on block bytes and the row's
// record size.
void JournalSetupWrapper::StepRecordCount(wxSpinEvent& event, bool up)
{
    event.Skip();
    const int row = RowOf(event.GetEventObject());
    if (row < 0)
        return;
    // The control has applied its own step already: the arrow started one below or above.
    const long long now = m_RecordCountSpins[row]->GetValue();
    // Undoes the one-step change, including the wrap. For example, going up to 0 means the spin
    // wrapped from MAX_RECORD_COUNT, and going down to MAX_RECORD_COUNT means it wrapped from 0.
    long long before = up ? now - 1 : now + 1;
    if (up && now == 0)
        before = MAX_RECORD_COUNT;
    else if (!up && now == MAX_RECORD_COUNT)
        before = 0;
    const uint32_t step = records_step(m_Device.m_blockBytes, ShownRecordSize(row));
    SetRecordCount(row, records_after_arrow(before, up, step, MAX_RECORD_COUNT));
}

void JournalSetupWrapper::OnRecordsSpinChar(wxKeyEvent& event)
{
    const int row = RowOf(event.GetEventObject());
    // Keys that edit the text; the arrow keys step like the arrows, and keys that only move
    // the caret or the focus commit nothing.
    switch (event.GetKeyCode()) {
    case WXK_UP: case WXK_DOWN: case WXK_TAB: case WXK_RETURN: case WXK_NUMPAD_ENTER:
    case WXK_ESCAPE: case WXK_LEFT: case WXK_RIGHT: case WXK_HOME: case WXK_END:
    case WXK_PAGEUP: case WXK_PAGEDOWN: case WXK_SHIFT: case WXK_CONTROL: case WXK_ALT:
        break;
    default:
        // Any other key, digits and deletion included, marks the row as typing, so the next value
        // change is taken as typed and not as an arrow.
        if (row >= 0)
            m_recordCountTyping[row] = true;
        break;
    }
    event.Skip();
}

void JournalSetupWrapper::OnRecordsSpinText(wxCommandEvent& event)
{
    const int row = RowOf(event.GetEventObject());
    // Text that says the value the spin holds commits to no change, so no value change
    // will come for it: the next change is an arrow's again.
    if (row >= 0 && m_recordCountTyping[row]) {
        const auto typed = integer_entry(event.GetString());
        if (typed && *typed == m_recordCountShown[row])
            m_recordCountTyping[row] = false;
    }
    event.Skip();
}

// Leaving the spin ends any typing and resynchronises the value seen, so the next arrow compares
// against what the spin holds.
void JournalSetupWrapper::OnRecordsSpinKillFocus(wxFocusEvent& event)
{
    const int row = RowOf(event.GetEventObject());
    if (row >= 0) {
        m_recordCountTyping[row] = false;
        m_recordCountShown[row] = m_RecordCountSpins[row]->GetValue();
    }
    event.Skip();
}

// Recomputes the free storage and RAM from the shown sizes and counts on every pass, so the
// figures follow unsaved edits.
void JournalSetupWrapper::UpdateJournalPage()
{
    unsigned sizes[N_LOGS];
    long long counts[N_LOGS];
    for (int i = 0; i < N_LOGS; ++i) {
        sizes[i] = ShownRecordSize(i);
        counts[i] = m_RecordCountSpins[i]->GetValue();
    }
    const bool waves = m_Device.m_hwVersion != 0;
    const JournalFree f = journal_free(sizes, counts, waves ? m_spinWaveCount->GetValue() : 0,
                                       m_Device.m_storageBytes, m_Device.m_jbufSize);
    // Storage is shown in KiB and turns red when negative. Because division truncates, a shortfall
    // of 512 bytes shows 0 in red.
    show_figure(m_valueFreeStorage, f.storage_bytes / 1024, true, f.storage_bytes < 0);
    const bool fw2 = m_Device.m_fw >= FW_2_0_0;
    if (fw2)
        show_figure(m_valueFreeRam, f.ram_bytes, true, f.ram_bytes < 0);
    else
        show_figure(m_valueFreeRam, 0, false, false);
    for (wxWindow* w : {static_cast<wxWindow*>(m_labelWaveNumber), static_cast<wxWindow*>(m_labelWave),
                        static_cast<wxWindow*>(m_spinWaveCount)})
        set_enabled(w, waves);
    // Without waves the count is forced to 0, matching the 0 passed to journal_free above.
    if (!waves && m_spinWaveCount->GetValue() != 0)
        m_spinWaveCount->SetValue(0);
    set_enabled(m_checkUseSD, fw2);
    // This follows the image's interface, not the unsaved choice, so a change of interface affects
    // the button only after it reaches the image.
    set_enabled(m_buttonReadUdp, m_Device.m_IFACE == kIfaceTcp);
}

void JournalSetupWrapper::OnUseSD(wxCommandEvent& event)
{
    event.Skip();
    // Only the page's own box acts; any other source is ignored.
    if (event.GetEventObject() != m_checkUseSD)
        return;
    // On firmware 2.0.0 and later the switch reaches the image at once, without waiting for Save.
    if (m_Device.m_fw >= FW_2_0_0) {
        m_Device.m_SD_MODE = m_checkUseSD->GetValue() ? 1 : 0;
        m_Device.SetJournalStorage(m_checkUseSD->GetValue());
        return;
    }
    // Older firmware puts the tick back and says why.
    m_checkUseSD->SetValue(!m_checkUseSD->GetValue());
    info(this, L"Обновите FW прибора для использования этого параметра", L"Ошибка");
}

// Resets the image's action points and record maps and the page's sizes and counts, then regroups
// each journal's map. Nothing is sent to the instrument.
bool JournalSetupWrapper::ResetJournalTable()
{
    for (ActionPoint& ap : m_Device.m_actionPoints)
        ap = ActionPoint();
    for (auto& map : m_Device.m_recordMap)
        std::fill(std::begin(map), std::end(map), 0);
    for (int i = 0; i < N_LOGS; ++i) {
        m_RecordSizeChoices[i]->SetSelection(0);
        SetRecordCount(i, 0);
        m_Device.GroupLogMap(i);
    }
    m_spinWaveCount->SetValue(0);
    return true;
}

void JournalSetupWrapper::OnClearJournal(wxCommandEvent&)
{
    ResetJournalTable();
}

void JournalSetupWrapper::OnReadJournalsUdp(wxCommandEvent& event)
{
    AfterTool(event, [this] { ReadJournalsUdp(); });
}

void JournalSetupWrapper::ReadJournalsUdp()
{
    // Separator items 0-2 are space, tab and comma; any other selection, including none (-1),
    // gives ";".
    static const wchar_t* const separators[] = {L" ", L"\t", L","};
    const int sel = m_radioSeparator->GetSelection();
    const wxString separator = sel >= 0 && sel < 3 ? separators[sel] : L";";
    wxString folder;
    const bool ok = ReadJournal(folder, m_Device, separator);
    // The read loads the instrument's settings again but leaves the page as the user set
    // it; the storage switch is the page's one edit that lives in the image: kept.
    if (m_Device.m_fw >= FW_2_0_0) {
        m_Device.m_SD_MODE = m_checkUseSD->GetValue() ? 1 : 0;
        m_Device.SetJournalStorage(m_Device.JournalOnCard());
    }
    info(this, L"Чтение завершено", ok ? L"Успешно" : L"Не успешно");
}

// ---- the dialog ----

bool JournalSetupWrapper::JournalPages() const
{
    // Pages 0-2 (journal, map, detectors) make Save format and make the file buttons use journal
    // files.
    const int page = m_notebook->GetSelection();
    return page >= PAGE_JOURNAL && page <= PAGE_DETECTORS;
}

void JournalSetupWrapper::SetSaveLabel()
{
    set_label(m_buttonSave, JournalPages() ? L"Форматировать" : L"Сохранить");
}

// Only the visible page is refreshed. The connection, menu and mains pages need no refresh.
void JournalSetupWrapper::OnUpdateUI(wxUpdateUIEvent& event)
{
    switch (m_notebook->GetSelection()) {
    case PAGE_JOURNAL:
        UpdateJournalPage();
        break;
    case PAGE_MAP:
        UpdateMapPage();
        break;
    case PAGE_DETECTORS:
        UpdateDetectorsPage();
        break;
    case PAGE_MEMORY:
        UpdateMemoryPage();
        break;
    case PAGE_INTERFACE:
        UpdateInterfacePage();
        break;
    case PAGE_UDP:
        UpdateUdpPage();
        break;
    case PAGE_NTP:
        UpdateNtpPage();
        break;
    default:
        break;
    }
    SetSaveLabel();
    event.Skip();
}

void JournalSetupWrapper::OnSave(wxCommandEvent& event)
{
    // A format runs under a progress window.
    AfterTool(event, [this] { Save(); });
}

void JournalSetupWrapper::Save()
{
    // A format begins with the same controls-to-image step as a write, so a refused entry stops it
    // too.
    if (JournalPages()) {
        if (!ControlsToSettings())
            return;
        FormatDialogs ui(this);
        m_Device.Format(ui);
        return;
    }
    int status = 0;
    uint16_t failed = 0;
    if (WriteAllSettings(status, failed))
        info(this, L"Запись настроек завершена", L"успешно");
    else if (status != 0)
        info(this, settings_failure_text(status, failed, m_Device.m_fw),
             L"Запись настроек незавершена");
}

void JournalSetupWrapper::OnReadSettings(wxCommandEvent&)
{
    // Only a successful read reloads the controls; a failed one leaves the user's edits on screen.
    if (m_Device.ReadAllSettings(nullptr)) {
        SettingsToControls();
        info(this, L"Чтение настроек завершено успешно", L"Без ошибок");
    } else {
        info(this, with_failure_cause(L"Чтение настроек не завершено"), L"Ошибка");
    }
}

void JournalSetupWrapper::OnExit(wxCommandEvent&)
{
    // Exit ends with wxID_OK, which is the result open_device_setup needs before it keeps the page
    // state.
    EndModal(wxID_OK);
}

// ---- setup files ----

void JournalSetupWrapper::OnSaveToFile(wxCommandEvent&)
{
    if (JournalPages())
        SaveJournalSettingsAs();
    else
        SaveDeviceSettingsAs();
}

void JournalSetupWrapper::OnLoadFromFile(wxCommandEvent&)
{
    if (JournalPages())
        LoadJournalSettingsFrom();
    else
        LoadDeviceSettingsFrom();
}

bool JournalSetupWrapper::ChooseSetupFile(const wxString& name, bool save, wxString& chosen)
{
    // Starts in the last folder used, with the default name filled in.
    wxFileDialog dialog(this, L"Выберите файл", wxGetApp().m_LogDir, name,
                        L"XML файлы (*.xml)|*.xml", save ? wxFD_SAVE : wxFD_OPEN);
    if (show_chooser(dialog) != wxID_OK)
        return false;
    const wxFileName path(chosen_path(dialog));
    // The chosen folder becomes the new m_LogDir and is saved at once. Callers get only the file
    // name and join it with m_LogDir again.
    wxGetApp().m_LogDir = path.GetPathWithSep();
    wxGetApp().SaveSettingsNow();
    chosen = path.GetFullName();
    return true;
}

void JournalSetupWrapper::ReportFileResult(bool ok)
{
    if (ok)
        info(this, L"Завершено", L"Отлично");
    else
        info(this, L"Ошибка", L"Ошибка");
}

void JournalSetupWrapper::ReportSaveResult(const ConfigFileWrite& written)
{
    // The failure reason goes to the main frame's log; the box only says that the save failed.
    if (!written)
        post_to_frame(wxEVT_LOG_LINE, 0, written.reason);
    ReportFileResult(static_cast<bool>(written));
}

void JournalSetupWrapper::SaveJournalSettingsAs()
{
    wxString name;
    if (!ChooseSetupFile(kJournalFile, true, name))
        return;
    // Only the journal table is taken from the controls; the map and detector edits are already in
    // the image.
    JournalControlsToTable();
    ReportSaveResult(SaveJournalSettingsXml(wxGetApp().m_LogDir, m_Device, name));
}

void JournalSetupWrapper::LoadJournalSettingsFrom()
{
    wxString name;
    if (!ChooseSetupFile(kJournalFile, false, name))
        return;
    const bool ok = LoadJournalSettingsXml(wxGetApp().m_LogDir, m_Device, name);
    if (ok) {
        // The map and detector pages edit runs: they follow the loaded maps.
        for (int i = 0; i < N_LOGS; ++i)
            m_Device.GroupLogMap(i);
        JournalTableToControls();
    }
    ReportFileResult(ok);
}

void JournalSetupWrapper::SaveDeviceSettingsAs()
{
    wxString name;
    if (!ChooseSetupFile(kDeviceFile, true, name))
        return;
    // The controls are checked only after a file has been chosen; a refused entry cancels the save
    // without writing the file.
    if (!ControlsToSettings())
        return;
    ReportSaveResult(SaveDeviceSettingsXml(wxGetApp().m_LogDir, m_Device, name));
}

void JournalSetupWrapper::LoadDeviceSettingsFrom()
{
    wxString name;
    if (!ChooseSetupFile(kDeviceFile, false, name))
        return;
    wxString refusal;
    const bool ok = LoadDeviceSettingsXml(wxGetApp().m_LogDir, m_Device, name, &refusal);
    // The file, element and value are for the log pane; the box below is the one the user
    // answers.
    if (!refusal.empty())
        post_to_frame(wxEVT_LOG_LINE, 0, refusal);
    if (ok) {
        // The file may name another medium: the free figures and the arrows follow it.
        m_Device.SetJournalStorage(m_Device.JournalOnCard());
        SettingsToControls();
    }
    ReportFileResult(ok);
}

// ---- pages of the setup tools ----

void JournalSetupWrapper::UpdateMapPage() { m_tools.UpdateMapPage(); }
void JournalSetupWrapper::UpdateDetectorsPage() { m_tools.UpdateDetectorsPage(); }
void JournalSetupWrapper::UpdateMemoryPage() { m_tools.UpdateMemoryPage(); }

// ---- the tree's command ----

DialogResult open_device_setup(wxWindow* parent, DeviceRecord& edit, int device)
{
    // Several megabytes of register image: on the heap, as a window is anyway.
    auto* dialog = new JournalSetupWrapper(device, parent ? wxGetTopLevelParent(parent) : nullptr);
    // An image that could not be read is never shown.
    if (!dialog->m_Device.m_loaded) {
        dialog->Destroy();
        return DialogResult::ReadFailed;
    }
    // Remembered state comes from a file: only what the controls offer is set.
    JournalPage& js = edit.m_js;
    // ChangeSelection switches the page without sending page-change events.
    dialog->m_notebook->ChangeSelection(
        static_cast<size_t>(clamp_index(js.CurPage, static_cast<int>(dialog->m_notebook->GetPageCount()))));
    dialog->m_textStartAddress->SetValue(js.StartAddress);
    dialog->m_textLength->SetValue(js.Length);
    dialog->m_choiceMapJournal->SetSelection(
        clamp_index(js.cur_jn, static_cast<int>(dialog->m_choiceMapJournal->GetCount())));
    dialog->m_choiceMapPage->SetSelection(
        clamp_index(js.cur_pn, static_cast<int>(dialog->m_choiceMapPage->GetCount())));
    // Only an OK result, as given by Exit, stores the page, addresses and map position back.
    const int result = dialog->ShowModal();
    if (result == wxID_OK) {
        js.CurPage = dialog->m_notebook->GetSelection();
        js.StartAddress = dialog->m_textStartAddress->GetValue();
        js.Length = dialog->m_textLength->GetValue();
        js.cur_jn = dialog->m_choiceMapJournal->GetSelection();
        js.cur_pn = dialog->m_choiceMapPage->GetSelection();
    }
    // Destroy rather than delete, as wxWidgets expects for a window.
    dialog->Destroy();
    return result == wxID_OK ? DialogResult::Ok : DialogResult::Cancelled;
}
