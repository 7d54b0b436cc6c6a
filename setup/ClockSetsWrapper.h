// The clock dialog "Установка часов": the PC's time or a typed time into the instrument's
// clock, over a link borrowed from the instrument's acquisition thread.
#pragma once

#include <cstdint>
#include <wx/string.h>

#include "device/link.h"
#include "device/texts.h"
#include "setup/ClockSets.h"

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
