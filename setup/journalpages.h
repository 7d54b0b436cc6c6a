// The row operations of the setup dialog's pages "Карта" (record maps) and "Детекторы"
// (action points) and what their refreshes show, on the Device image only: no windows,
// so the tables of cases run without a display.
#pragma once

#include <cstdint>
#include <wx/string.h>

#include "device/device.h"

// ---- record map page ----

constexpr int MAP_ROWS = 15;

// Journal and page selections held to what exists (a remembered page of a newer firmware
// must not reach past the map).
int clamp_map_journal(int journal);
int map_page_count(const Device& device);
int clamp_map_page(const Device& device, int page);
// The map word that row r (0-based) of page p shows.
inline int map_word(int page, int row) { return MAP_ROWS * page + row; }

// Record size in words for item k of a size choice on page "Журнал": {0, 6, 22, 54, 118,
// 246}, starting at 6 below firmware 2.0.0 (whose choice has no "0").
int record_size_for_choice(uint32_t fw, int item);

// The four operations on the row at map word s of journal j. Each clears the row's old
// run, lays the new stretch (cut back by whole elements at the end of the map) and
// regroups the journal's runs. Words outside the map are left alone.
// The register chosen in the row (visible index; 0 "---" empties the row).
void SetRowRegister(Device& device, int j, int s, int visible);
// Element g of the register chosen in the row; the stretch keeps the row's run length
// as far as the register has elements left.
void SetRowElement(Device& device, int j, int s, int visible, int element);
// A typed address: the register's element count from there on; an address inside a
// multi-word element lays nothing.
void SetRowAddress(Device& device, int j, int s, uint16_t address);
// A new run length from the register and element the row shows; returns the length
// applied, which the spin then shows (held to the register's remaining elements).
int SetRowLength(Device& device, int j, int s, int visible, int element, int length);

enum class MapNote { Used, Free, OutOfMap };

// What one row shows.
struct MapRowView {
    bool shown = false;      // the word lies inside the map
    MapNote note = MapNote::OutOfMap;
    uint16_t address = 0;    // the "Номер регистра" spin
    int visible = 0;         // register choice selection
    int name_list = -1;      // element names (index into Device::m_elementNames), -1 none
    int element = 0;         // element choice selection where there are names
    bool enabled = false;    // the row begins a run (or is an empty word that does)
    int length = 0;          // the "Длина" spin
};
// `record_size`: the journal's record size from page "Журнал"; `selected`: the register
// choice's current selection (which the note follows).
MapRowView map_row_view(const Device& device, int j, int s, int record_size, int selected);
wxString map_note_text(MapNote note);

// ---- detectors page ----

constexpr int DETECTOR_CONDITIONS = 8; // 0-3 switch-on conditions 1-4, 4-7 switch-off
constexpr uint16_t NTP_TIMESTAMP_REGISTER = 19040;
// Sizes of the page's choices: comparisons "OFF" .. "!=", AND/OR, actions "---" .. 15.
constexpr unsigned DETECTOR_FUNCTIONS = 7;
constexpr unsigned DETECTOR_OPERATIONS = 2;
constexpr unsigned DETECTOR_ACTIONS = 16;

int clamp_detector(int detector);
TriggerGroup& detector_group(ActionPoint& ap, int group); // 0 switch-on, 1 switch-off
ApCondition& detector_condition(ActionPoint& ap, int i);
const ApCondition& detector_condition(const ActionPoint& ap, int i);

// The selection a choice of `count` items shows for a stored value: none (-1) for a value
// the choice has no item for, which then stays stored as it is.
int choice_selection(unsigned value, unsigned count);

// REG := the start address of the chosen register ("---": 0).
void set_condition_register(Device& device, int detector, int i, int visible);
// REG := the element's first word.
void SetConditionElement(Device& device, int detector, int i, int visible, int element);
// REG := the first word of the element holding the typed address; 0 outside every visible
// register.
void SetConditionAddress(Device& device, int detector, int i, uint16_t address);
// VAL from the value text on register `shown_address` (the number spin's value): false,
// with VAL as it was, for the timestamp register (taken at focus loss) and for a text
// with no number.
bool SetConditionValue(Device& device, int detector, int i, uint16_t shown_address,
                         const wxString& text);
// Focus leaves the value text: on the timestamp register the date is stored; false when
// it does not split into its six fields.
bool condition_value_left(Device& device, int detector, int i, uint16_t shown_address,
                          const wxString& text);

// Raw register value to text by the image's type and divisor (the instrument's scale
// factors for negative divisors), the timestamp register as a date and time; and back.
wxString FormatRegisterValue(const Device& device, uint16_t address, uint32_t raw);
// False when the text holds no number (either decimal separator is taken).
bool ParseRegisterValue(const Device& device, uint16_t address, const wxString& text,
                        int64_t& raw);
