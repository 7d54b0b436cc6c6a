// Pages "Карта", "Детекторы" and "Память" of the setup dialog and the tool buttons of page
// "Журнал", bound to the dialog's form and its Device image: their refreshes, their row
// handlers, the register choices' context menu and the tool commands. JournalSetupWrapper
// fills the pages' lists, owns one of these and hands it the form's events for these
// controls; the rules themselves live in setup/journalpages.h and device/instrumenttools.h.
#pragma once

#include <array>
#include <functional>

#include "setup/JournalSetup.h"
#include "setup/journalpages.h"

class Device;
class wxContextMenuEvent;

class JournalToolPages {
public:
    // `settings_to_controls` puts a re-read image into every page (the journal export
    // re-reads the instrument's settings before it starts).
    JournalToolPages(JournalSetup& form, Device& device, std::function<void()> settings_to_controls);
    ~JournalToolPages();
    JournalToolPages(const JournalToolPages&) = delete;
    JournalToolPages& operator=(const JournalToolPages&) = delete;

    // Refreshes: each control is written only where it shows something else.
    void UpdateMapPage();
    void UpdateDetectorsPage();
    void UpdateMemoryPage();

    // Handlers of the form's events for these pages; each passes its event on.
    void OnMapChoice(wxCommandEvent& event);
    void OnMapChar(wxKeyEvent& event);
    void OnMapKillFocus(wxFocusEvent& event);
    void OnMapSpin(wxSpinEvent& event);
    void OnDetectorChoice(wxCommandEvent& event);
    void OnDetectorChar(wxKeyEvent& event);
    void OnDetectorKillFocus(wxFocusEvent& event);
    void OnDetectorValue(wxSpinEvent& event);
    void OnDetectorValue(wxCommandEvent& event);
    void OnRegisterPopup(wxContextMenuEvent& event);

    void OnJExportToCSV(wxCommandEvent& event);
    void OnDumpRegisters(wxCommandEvent& event);
    void OnReadEeprom(wxCommandEvent& event);
    void OnReadSD(wxCommandEvent& event);
    void OnReadWaveRT(wxCommandEvent& event);
    void OnAnalyseOff(wxCommandEvent& event);
    void OnAnalyseOn(wxCommandEvent& event);
    void OnResetCircle(wxCommandEvent& event);

private:
    int MapJournal() const;
    int MapPage() const;
    int Detector() const;
    void ShowElements(wxChoice* choice, int name_list) const;

    JournalSetup& m_form;
    Device& m_device;
    std::function<void()> m_settingsToControls;

    // Row state of page "Карта".
    std::array<bool, MAP_ROWS> m_RowRegisterChanged{};
    std::array<bool, MAP_ROWS> m_RowNumberEditing{};
    std::array<bool, MAP_ROWS> m_RowLengthEditing{};
    // Condition state of page "Детекторы" (0-3 switch-on, 4-7 switch-off) and the delays.
    std::array<bool, DETECTOR_CONDITIONS> m_CondValueEditing{};
    std::array<bool, DETECTOR_CONDITIONS> m_CondNumberEditing{};
    std::array<bool, DETECTOR_CONDITIONS> m_CondRegisterChanged{};
    std::array<bool, 2> m_DelayEditing{};
};
