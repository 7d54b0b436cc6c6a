/*
 * Drives pages "Карта", "Детекторы" and "Память" and the journal tools of the setup form against
 * one Device image. The Update*Page refreshes run on every update-UI pass and copy the image into
 * the controls, writing a control only where it differs. The On* handlers copy a change back into
 * the image through the row setters and set per-row flags for the next refresh. The Editing flags
 * are set by a key press and cleared by a committed value or a focus loss, and they keep a refresh
 * from overwriting text being typed. The Changed flags make the next refresh re-select the
 * register and refill its element list.
 */
#include "setup/JournalToolPages.h"

#include "device/device.h"
#include "device/journalregs.h"
#include "device/regmap.h"
#include "setup/ToolDialogs.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

namespace {

// Index of `source` within one column of N row controls, or -1 when it is not there. It compares
// pointers only, so handlers chain these lookups to find which column, and which row, an event
// came from.
template <class T, size_t N>
int row_of(T* const (&controls)[N], const wxObject* source)
{
    for (size_t i = 0; i < N; ++i)
        if (controls[i] == source)
            return static_cast<int>(i);
    return -1;
}

// Each setter writes only a difference: the refresh runs at every update-UI event.
void select(wxChoice* c, int selection)
{
    if (c->GetSelection() != selection)
        c->SetSelection(selection);
}

void set_value(wxSpinCtrl* s, int value)
{
    if (s->GetValue() != value)
        s->SetValue(value);
}

void enable(wxWindow* w, bool on)
{
    if (w->IsEnabled() != on)
        w->Enable(on);
}

void show(wxWindow* w, bool on)
{
    if (w->IsShown() != on)
        w->Show(on);
}

void set_label(wxWindow* w, const wxString& text)
{
    if (w->GetLabel() != text)
        w->SetLabel(text);
}

void press(wxToggleButton* t, bool on)
{
    if (t->GetValue() != on)
        t->SetValue(on);
}

} // namespace

// Hooks the right-click of every register choice on both pages to OnRegisterPopup. The destructor
// unbinds the same choices, so this object has to go before the form's controls do.
JournalToolPages::JournalToolPages(JournalSetup& form, Device& device,
                                   std::function<void()> settings_to_controls)
    : m_form(form), m_device(device), m_settingsToControls(std::move(settings_to_controls))
{
    for (wxChoice* c : m_form.m_choiceMapRegister)
        c->Bind(wxEVT_CONTEXT_MENU, &JournalToolPages::OnRegisterPopup, this);
    for (wxChoice* c : m_form.m_choiceDetectorRegister)
        c->Bind(wxEVT_CONTEXT_MENU, &JournalToolPages::OnRegisterPopup, this);
}

JournalToolPages::~JournalToolPages()
{
    for (wxChoice* c : m_form.m_choiceDetectorRegister)
        c->Unbind(wxEVT_CONTEXT_MENU, &JournalToolPages::OnRegisterPopup, this);
    for (wxChoice* c : m_form.m_choiceMapRegister)
        c->Unbind(wxEVT_CONTEXT_MENU, &JournalToolPages::OnRegisterPopup, this);
}

// The raw selection of each page selector passes through its clamp helper before it is used to
// index the image; the page's clamp also takes the device.
int JournalToolPages::MapJournal() const { return clamp_map_journal(m_form.m_choiceMapJournal->GetSelection()); }

int JournalToolPages::MapPage() const { return clamp_map_page(m_device, m_form.m_choiceMapPage->GetSelection()); }

int JournalToolPages::Detector() const { return clamp_detector(m_form.m_choiceDetector->GetSelection()); }

// Empties the element choice, then appends the name list `name_list` of the image. An index
// outside the lists, such as a negative one, leaves the choice empty.
void JournalToolPages::ShowElements(wxChoice* choice, int name_list) const
{
    choice->Clear();
    if (name_list >= 0 && name_list < static_cast<int>(m_device.m_elementNames.size()))
        choice->Append(m_device.m_elementNames[name_list]);
}

// ---- page "Карта" ----

void JournalToolPages::UpdateMapPage()
{
    // The record size comes from this journal's size choice as read by the firmware's rule, and
    // map_row_view uses it to judge each row against the record.
    const int j = MapJournal(), p = MapPage();
    const int size_choice = m_form.m_choiceRecordSize[j]->GetSelection();
    const int record_size = record_size_for_choice(m_device.m_fw, size_choice);
    for (int r = 0; r < MAP_ROWS; ++r) {
        wxChoice* reg = m_form.m_choiceMapRegister[r];
        wxChoice* element = m_form.m_choiceMapElement[r];
        wxSpinCtrl* number = m_form.m_spinMapNumber[r];
        wxSpinCtrl* length = m_form.m_spinMapLength[r];
        wxStaticText* note = m_form.m_labelMapNote[r];
        // map_word(p, r) is the map word that row r shows on page p; the view gives its
        // visibility, register, element, address, length, note and whether it may be edited.
        const MapRowView v = map_row_view(m_device, j, map_word(p, r), record_size, reg->GetSelection());
        for (wxWindow* w : std::initializer_list<wxWindow*>{reg, element, number, length, note})
            show(w, v.shown);
        if (!v.shown)
            continue;
        // The register is re-selected and the element list refilled only when the register differs
        // or a handler flagged the row. Ordinary passes therefore keep the list and its selection,
        // while a flagged row is refilled even if its visible index did not change.
        if (reg->GetSelection() != v.visible || m_RowRegisterChanged[r]) {
            m_RowRegisterChanged[r] = false;
            reg->SetSelection(v.visible);
            ShowElements(element, v.name_list);
        }
        // The note follows the register the row shows now, not the one before this pass.
        const MapNote n = map_row_view(m_device, j, map_word(p, r), record_size, reg->GetSelection()).note;
        // An OutOfMap note stays on screen but greyed.
        enable(note, n != MapNote::OutOfMap);
        set_label(note, map_note_text(n));
        if (v.name_list >= 0 && v.element < static_cast<int>(element->GetCount()))
            select(element, v.element);
        // While the user is typing into the number spin, the refresh leaves its text alone.
        if (!m_RowNumberEditing[r])
            set_value(number, v.address);
        for (wxWindow* w : std::initializer_list<wxWindow*>{reg, element, number, length})
            enable(w, v.enabled);
        if (!m_RowLengthEditing[r])
            set_value(length, v.length);
    }
}

// A register choice stores that register into the row's map word and flags the row, so the next
// refresh reloads the element list. An element choice stores the element together with the row's
// current register.
void JournalToolPages::OnMapChoice(wxCommandEvent& event)
{
    const wxObject* source = event.GetEventObject();
    const int j = MapJournal(), p = MapPage();
    int r = row_of(m_form.m_choiceMapRegister, source);
    if (r >= 0) {
        SetRowRegister(m_device, j, map_word(p, r), m_form.m_choiceMapRegister[r]->GetSelection());
        m_RowRegisterChanged[r] = true;
    } else if ((r = row_of(m_form.m_choiceMapElement, source)) >= 0) {
        SetRowElement(m_device, j, map_word(p, r), m_form.m_choiceMapRegister[r]->GetSelection(),
                        m_form.m_choiceMapElement[r]->GetSelection());
    }
    // Skip lets the event go on to any other handler after the image has been updated.
    event.Skip();
}

void JournalToolPages::OnMapSpin(wxSpinEvent& event)
{
    const wxObject* source = event.GetEventObject();
    const int j = MapJournal(), p = MapPage();
    int r = row_of(m_form.m_spinMapNumber, source);
    if (r >= 0) {
        m_RowNumberEditing[r] = false;
        // A committed address ends the editing state and goes into the map word. The row is
        // flagged because the address can change which register and elements the row shows.
        SetRowAddress(m_device, j, map_word(p, r), static_cast<uint16_t>(m_form.m_spinMapNumber[r]->GetValue()));
        m_RowRegisterChanged[r] = true;
    } else if ((r = row_of(m_form.m_spinMapLength, source)) >= 0) {
        m_RowLengthEditing[r] = false;
        wxSpinCtrl* spin = m_form.m_spinMapLength[r];
        // SetRowLength returns the length it actually applied, which can differ from what was
        // typed. Writing it back shows that value at once.
        const int applied = SetRowLength(m_device, j, map_word(p, r), m_form.m_choiceMapRegister[r]->GetSelection(),
                                           m_form.m_choiceMapElement[r]->GetSelection(), spin->GetValue());
        set_value(spin, applied);
    }
    event.Skip();
}

void JournalToolPages::OnMapChar(wxKeyEvent& event)
{
    const wxObject* source = event.GetEventObject();
    // Any key in a number or length spin marks it as being edited, so refreshes stop overwriting
    // what is typed.
    int r = row_of(m_form.m_spinMapNumber, source);
    if (r >= 0)
        m_RowNumberEditing[r] = true;
    else if ((r = row_of(m_form.m_spinMapLength, source)) >= 0)
        m_RowLengthEditing[r] = true;
    event.Skip();
}

void JournalToolPages::OnMapKillFocus(wxFocusEvent& event)
{
    const wxObject* source = event.GetEventObject();
    int r = row_of(m_form.m_spinMapNumber, source);
    if (r >= 0)
        m_RowNumberEditing[r] = false;
    else if ((r = row_of(m_form.m_spinMapLength, source)) >= 0)
        m_RowLengthEditing[r] = false;
    event.Skip();
}

void JournalToolPages::OnRegisterPopup(wxContextMenuEvent& event)
{
    auto* choice = wxDynamicCast(event.GetEventObject(), wxChoice);
    if (!choice)
        return;
    const int v = choice->GetSelection();
    // Selection 0, none, or an index outside the visible list looks up address 0.
    const uint16_t address =
        v > 0 && v < static_cast<int>(m_device.m_visibleAddress.size()) ? m_device.m_visibleAddress[v] : 0;
    const RegDesc* desc = reg_find(m_device.m_fw, address);
    // The menu's title carries the register's description, or "Нет описания" when reg_find finds
    // no register or it has no text.
    const wxString title = desc && desc->description ? wxString::Format("%s", desc->description)
                                                     : wxString(L"Нет описания");
    wxMenu menu(title);
    menu.Append(wxID_ABOUT, "&About...");
    m_form.PopupMenu(&menu);
}

// ---- page "Детекторы" ----

void JournalToolPages::UpdateDetectorsPage()
{
    const ActionPoint& ap = m_device.m_actionPoints[Detector()];
    // Choices 0 to 2 set the operators of the switch-on group and later ones those of the
    // switch-off group. Each choice sets condition k % 3 + 1, so condition 0 gets no operator
    // choice: for example k = 4 sets condition 2 of the switch-off group.
    for (int k = 0; k < JournalSetup::N_AND_CHOICES; ++k) {
        const TriggerGroup& g = k < 3 ? ap.on : ap.off;
        select(m_form.m_choiceDetectorAnd[k], choice_selection(g.conditions[k % 3 + 1].operation, DETECTOR_OPERATIONS));
    }
    for (int i = 0; i < DETECTOR_CONDITIONS; ++i) {
        const ApCondition& c = detector_condition(ap, i);
        if (!m_CondNumberEditing[i])
            set_value(m_form.m_spinDetectorNumber[i], c.register_address);
        // The image is indexed by register address and gives the register's visible index, its
        // element list and its element.
        const RegImageEntry& e = m_device.m_image[c.register_address];
        wxChoice* reg = m_form.m_choiceDetectorRegister[i];
        wxChoice* element = m_form.m_choiceDetectorElement[i];
        if (reg->GetSelection() != e.visible_index || m_CondRegisterChanged[i]) {
            m_CondRegisterChanged[i] = false;
            reg->SetSelection(e.visible_index);
            ShowElements(element, e.name_list);
        }
        if (e.name_list >= 0 && e.element_index < static_cast<int>(element->GetCount()))
            select(element, e.element_index);
        select(m_form.m_choiceDetectorCompare[i], choice_selection(c.function, DETECTOR_FUNCTIONS));
        wxTextCtrl* text = m_form.m_textDetectorValue[i];
        const wxString shown = FormatRegisterValue(m_device, c.register_address, c.value);
        // A value being edited is left as typed. Otherwise the caret is restored and kept within
        // the new text, so a refresh does not jump it to the end.
        if (!m_CondValueEditing[i] && text->GetValue() != shown) {
            // Without a text event: showing a value must never store it back.
            const long caret = text->GetInsertionPoint();
            text->ChangeValue(shown);
            text->SetInsertionPoint(std::min<long>(caret, text->GetLastPosition()));
        }
    }
    // Delay spin 0 belongs to the switch-on group and spin 1 to the switch-off group.
    for (int g = 0; g < 2; ++g)
        if (!m_DelayEditing[g])
            set_value(m_form.m_spinDetectorDelay[g], g == 0 ? ap.on.delay : ap.off.delay);
    // Choices 0 to 3 are the switch-on group's actions and later ones are the switch-off group's,
    // at action k % 4; for example k = 5 is switch-off action 1.
    for (int k = 0; k < JournalSetup::N_ACTIONS; ++k) {
        const TriggerGroup& g = k < 4 ? ap.on : ap.off;
        select(m_form.m_choiceDetectorAction[k], choice_selection(g.actions[k % 4], DETECTOR_ACTIONS));
    }
}

void JournalToolPages::OnDetectorChoice(wxCommandEvent& event)
{
    const wxObject* source = event.GetEventObject();
    const int d = Detector();
    ActionPoint& ap = m_device.m_actionPoints[d];
    // Each column writes into the image with the same row split that UpdateDetectorsPage reads,
    // and a negative selection stores nothing.
    int i;
    if ((i = row_of(m_form.m_choiceDetectorRegister, source)) >= 0) {
        set_condition_register(m_device, d, i, m_form.m_choiceDetectorRegister[i]->GetSelection());
        m_CondRegisterChanged[i] = true;
    } else if ((i = row_of(m_form.m_choiceDetectorElement, source)) >= 0) {
        SetConditionElement(m_device, d, i, m_form.m_choiceDetectorRegister[i]->GetSelection(),
                              m_form.m_choiceDetectorElement[i]->GetSelection());
    } else if ((i = row_of(m_form.m_choiceDetectorCompare, source)) >= 0) {
        const int s = m_form.m_choiceDetectorCompare[i]->GetSelection();
        if (s >= 0)
            detector_condition(ap, i).function = static_cast<uint16_t>(s);
    } else if ((i = row_of(m_form.m_choiceDetectorAction, source)) >= 0) {
        const int s = m_form.m_choiceDetectorAction[i]->GetSelection();
        if (s >= 0)
            detector_group(ap, i / 4).actions[i % 4] = static_cast<uint16_t>(s);
    } else if ((i = row_of(m_form.m_choiceDetectorAnd, source)) >= 0) {
        const int s = m_form.m_choiceDetectorAnd[i]->GetSelection();
        if (s >= 0)
            detector_group(ap, i / 3).conditions[i % 3 + 1].operation = static_cast<uint16_t>(s);
    }
    event.Skip();
}

void JournalToolPages::OnDetectorValue(wxSpinEvent& event)
{
    const wxObject* source = event.GetEventObject();
    const int d = Detector();
    int i;
    // A committed spin value ends the editing state. The register number goes through
    // SetConditionAddress, while a delay is stored directly into its group, with 0 for switch-on
    // and 1 for switch-off.
    if ((i = row_of(m_form.m_spinDetectorNumber, source)) >= 0) {
        SetConditionAddress(m_device, d, i, static_cast<uint16_t>(m_form.m_spinDetectorNumber[i]->GetValue()));
        m_CondNumberEditing[i] = false;
    } else if ((i = row_of(m_form.m_spinDetectorDelay, source)) >= 0) {
        detector_group(m_device.m_actionPoints[d], i).delay =
            static_cast<uint16_t>(m_form.m_spinDetectorDelay[i]->GetValue());
        m_DelayEditing[i] = false;
    }
    event.Skip();
}

void JournalToolPages::OnDetectorValue(wxCommandEvent& event)
{
    // The text is read against the register number shown in the spin. Editing ends only when
    // SetConditionValue accepts it, so rejected text stays on screen instead of being replaced by
    // the next refresh.
    const int i = row_of(m_form.m_textDetectorValue, event.GetEventObject());
    if (i >= 0) {
        const uint16_t shown = static_cast<uint16_t>(m_form.m_spinDetectorNumber[i]->GetValue());
        if (SetConditionValue(m_device, Detector(), i, shown, m_form.m_textDetectorValue[i]->GetValue()))
            m_CondValueEditing[i] = false;
    }
    event.Skip();
}

void JournalToolPages::OnDetectorChar(wxKeyEvent& event)
{
    const wxObject* source = event.GetEventObject();
    int i;
    if ((i = row_of(m_form.m_spinDetectorNumber, source)) >= 0)
        m_CondNumberEditing[i] = true;
    else if ((i = row_of(m_form.m_spinDetectorDelay, source)) >= 0)
        m_DelayEditing[i] = true;
    else if ((i = row_of(m_form.m_textDetectorValue, source)) >= 0)
        m_CondValueEditing[i] = true;
    event.Skip();
}

void JournalToolPages::OnDetectorKillFocus(wxFocusEvent& event)
{
    const wxObject* source = event.GetEventObject();
    int i;
    if ((i = row_of(m_form.m_spinDetectorNumber, source)) >= 0) {
        m_CondNumberEditing[i] = false;
    } else if ((i = row_of(m_form.m_spinDetectorDelay, source)) >= 0) {
        m_DelayEditing[i] = false;
    } else if ((i = row_of(m_form.m_textDetectorValue, source)) >= 0) {
        const uint16_t shown = static_cast<uint16_t>(m_form.m_spinDetectorNumber[i]->GetValue());
        condition_value_left(m_device, Detector(), i, shown, m_form.m_textDetectorValue[i]->GetValue());
        m_CondValueEditing[i] = false;
    }
    event.Skip();
}

// ---- page "Память" ----

void JournalToolPages::UpdateMemoryPage()
{
    // The two analyse toggles always show opposite states: the service code counts as off and any
    // other code as on.
    const bool off = m_device.m_analyseCode == ANALYSE_SERVICE_CODE;
    press(m_form.m_toggleAnalyseOn, !off);
    press(m_form.m_toggleAnalyseOff, off);
    // A hardware version of 0 disables wave capture, its CSV option and the card read.
    const bool hardware = m_device.m_hwVersion != 0;
    enable(m_form.m_buttonReadWaveRT, hardware);
    enable(m_form.m_checkCsvExport, hardware);
    enable(m_form.m_buttonReadSD, hardware);
}

void JournalToolPages::OnReadEeprom(wxCommandEvent&)
{
    // Start and length are passed as raw text; the command reads and checks them.
    DumpMemoryCommand(&m_form, m_device, MemoryKind::Eeprom, m_form.m_textStartAddress->GetValue(),
                      m_form.m_textLength->GetValue());
}

void JournalToolPages::OnReadSD(wxCommandEvent&)
{
    DumpMemoryCommand(&m_form, m_device, MemoryKind::Card, m_form.m_textStartAddress->GetValue(),
                      m_form.m_textLength->GetValue());
}

void JournalToolPages::OnReadWaveRT(wxCommandEvent&)
{
    CaptureWaveRtCommand(&m_form, m_device, m_form.m_checkCsvExport->GetValue());
}

void JournalToolPages::OnAnalyseOff(wxCommandEvent&) { AnalyseOffCommand(&m_form, m_device); }

void JournalToolPages::OnAnalyseOn(wxCommandEvent&) { AnalyseOnCommand(&m_form, m_device); }

void JournalToolPages::OnResetCircle(wxCommandEvent&) { ResetCircleCommand(&m_form, m_device); }

// ---- page "Журнал": the tools ----

void JournalToolPages::OnJExportToCSV(wxCommandEvent&)
{
    // m_settingsToControls goes along so that, after the export re-reads the instrument's
    // settings, every page shows the new image.
    ExportJournalCommand(&m_form, m_device, m_form.m_choiceExportJournal->GetSelection(),
                         m_form.m_comboExportStart->GetValue(), m_form.m_comboExportEnd->GetValue(),
                         m_form.m_radioSeparator->GetSelection(), m_settingsToControls);
}

void JournalToolPages::OnDumpRegisters(wxCommandEvent&) { DumpRegistersCommand(&m_form, m_device); }
