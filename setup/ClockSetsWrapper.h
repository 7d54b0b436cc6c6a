// The clock dialog "Установка часов": the PC's time or a typed time into the instrument's
// clock, over a link borrowed from the instrument's acquisition thread.
#pragma once

#include <cstdint>
#include <wx/string.h>

#include "ClockSets.h"

class wxDateTime;

// "dd-mm-yyyy hh:mm:ss" (day, month, year, hour, minute, second).
wxString clock_text_of(const wxDateTime& time);

// The clock text as the six words of .DATETIME_SET: second, minute, hour, day, month, year.
// The text is split at spaces (runs count once, further pieces are ignored) into date and
// time, those at every "-" and ":"; each piece reads by its leading digits after blanks
// and a sign, low 16 bits kept, no range test. False when a piece is missing or has no
// digits.
bool clock_words_from_text(const wxString& text, uint16_t words[6]);

enum class ClockResult {
    Ok,
    NoLink,              // the link could not be borrowed
    DateWriteFailed,     // .DATETIME_SET
    CommandWriteFailed,  // .DATETIME_CMD
    ReadFailed,          // polling .DATETIME_CMD
    Timeout,             // the instrument did not clear the command within 100 polls
};

// Writes the words to .DATETIME_SET of device `index`, gives the set command (63 in
// .DATETIME_CMD) and polls every 50 ms until the instrument has cleared it. The link is
// borrowed for the whole operation and given back on every path.
ClockResult write_device_clock(int index, const uint16_t words[6]);

class ClockSetsWrapper : public ClockSets {
public:
    ClockSetsWrapper(wxWindow* parent, int index);

    int GetDeviceIndex() const { return m_index; }

protected:
    void OnUpdateUI(wxUpdateUIEvent& event) override;
    void OnRead(wxCommandEvent& event) override;
    void OnSave(wxCommandEvent& event) override;
    void OnExit(wxCommandEvent& event) override;

private:
    int m_index;
};

// The value window's set-clock button: the dialog for `device`, its field preset with
// `clock`, shown modally.
void open_clock_dialog(wxWindow* parent, int device, const wxString& clock);
