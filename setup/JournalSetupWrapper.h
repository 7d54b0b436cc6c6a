// The setup dialog "Настройка" over one instrument: it embeds the instrument's
// configuration image (Device), shows it on the ten pages, writes and stores the device
// settings, formats the journal memory with a new distribution, reads the journals over
// UDP and saves and loads the configuration as files. Every exchange with the instrument
// borrows its link from the acquisition thread and gives it back.
#pragma once

#include <array>
#include <vector>

#include "device/device.h"
#include "setup/JournalSetup.h"
#include "shell/mytree.h"

class wxControl;

class JournalSetupWrapper : public JournalSetup {
public:
    // The dialog of the instrument in slot `device`; parent: the main window when null.
    // Reads the instrument's configuration; m_Device.m_loaded tells whether it could.
    explicit JournalSetupWrapper(int device, wxWindow* parent = nullptr);
    ~JournalSetupWrapper() override;

    // The image into the controls of pages 0 and 4 to 9, and back.
    bool SettingsToControls();
    bool ControlsToSettings();
    // Writes the device settings into the instrument and stores them there; status 1 to 3
    // and the register that failed (0: none to blame) tell where it stopped.
    bool WriteAllSettings(int& status, uint16_t& failed_register);
    // The text of one item of one of the instrument's display menus.
    static wxString ItemText(uint16_t kind, uint16_t index);

    // The journal table of the image into page "Журнал".
    void JournalTableToControls();
    // Empties the distribution, the record maps and the detectors; always true.
    bool ResetJournalTable();

    // The four setup-file commands: the journal configuration (pages 0 to 2) and the
    // device settings, saved to or loaded from a file the user chooses.
    void SaveJournalSettingsAs();
    void LoadJournalSettingsFrom();
    void SaveDeviceSettingsAs();
    void LoadDeviceSettingsFrom();

    // Page refreshes, run on update-UI passes while their page is shown.
    void UpdateJournalPage();
    void UpdateMapPage();
    void UpdateDetectorsPage();
    void UpdateMemoryPage();
    void UpdateInterfacePage();
    void UpdateUdpPage();
    void UpdateNtpPage();

    Device m_Device;
    // Minutes of each item of the time-zone choice.
    std::vector<int> m_TimeZoneMinutes;

    // Rows of like controls, in display order.
    std::vector<wxSpinCtrl*> m_RecordCountSpins;
    std::vector<wxChoice*> m_RecordSizeChoices;
    std::vector<wxChoice*> m_MapRegisterChoices;
    std::vector<wxChoice*> m_MapElementChoices;
    std::vector<wxSpinCtrl*> m_MapNumberSpins;
    std::vector<wxSpinCtrl*> m_MapLengthSpins;
    std::vector<wxStaticText*> m_MapNotes;
    std::vector<wxChoice*> m_DetectorAndChoices;
    std::vector<wxChoice*> m_DetectorRegisterChoices;
    std::vector<wxChoice*> m_DetectorElementChoices;
    std::vector<wxSpinCtrl*> m_DetectorNumberSpins;
    std::vector<wxChoice*> m_DetectorCompareChoices;
    std::vector<wxTextCtrl*> m_DetectorValueTexts;
    std::vector<wxChoice*> m_DetectorActionChoices;
    std::vector<wxSpinCtrl*> m_DetectorDelaySpins;

    // State of the map and detector pages: all clear after construction.
    std::array<bool, N_MAP_ROWS> m_RowRegisterChanged{};
    std::array<bool, N_MAP_ROWS> m_RowNumberEditing{};
    std::array<bool, N_MAP_ROWS> m_RowLengthEditing{};
    std::array<bool, N_CONDITIONS> m_CondValueEditing{};
    std::array<bool, N_CONDITIONS> m_CondNumberEditing{};
    std::array<bool, N_CONDITIONS> m_CondRegisterChanged{};
    std::array<bool, 2> m_DelayEditing{};

protected:
    void OnUpdateUI(wxUpdateUIEvent& event) override;
    void OnClearJournal(wxCommandEvent& event) override;
    void OnUseSD(wxCommandEvent& event) override;
    void OnReadJournalsUdp(wxCommandEvent& event) override;
    void OnDefaultMenu(wxCommandEvent& event) override;
    void OnRTC_Reset(wxCommandEvent& event) override;
    void OnSave(wxCommandEvent& event) override;
    void OnSaveToFile(wxCommandEvent& event) override;
    void OnReadSettings(wxCommandEvent& event) override;
    void OnLoadFromFile(wxCommandEvent& event) override;
    void OnExit(wxCommandEvent& event) override;

private:
    // The record-count spins: GTK's spin control reports no arrow presses, so an arrow is
    // told from the value change it makes (one up or down, or a wrap, with no typing since).
    void OnRecordsSpin(wxSpinEvent& event);
    void OnRecordsSpinChar(wxKeyEvent& event);
    void OnRecordsSpinKillFocus(wxFocusEvent& event);
    // Escape closes the dialog as its close box does.
    void OnCharHook(wxKeyEvent& event);
    void ConnectOwn(bool connect);
    void SetRecordCount(int log, long long value);
    int RowOf(const wxObject* control) const;

    void FillChoices();
    void SetSaveLabel();
    bool JournalPages() const;
    // The journal page's distribution from its controls.
    unsigned ShownRecordSize(int log) const;
    void JournalControlsToTable();
    // Time-zone choice: the instrument's own zone as one more item when the list lacks it.
    void SelectTimeZone(int minutes);

    // A file dialog for one of the setup files; the folder is remembered whatever follows.
    bool ChooseSetupFile(const wxString& name, bool save, wxString& chosen);
    void ReportFileResult(bool ok);

    int m_device;
    // The value each record-count spin last showed, and whether it is being typed into.
    std::array<long long, N_LOGS> m_recordCountShown{};
    std::array<bool, N_LOGS> m_recordCountTyping{};
};

// The tree's "Настройка" command: the dialog for `device` on the heap, preset from and,
// after "Выход", remembered into the edit record's m_js. ReadFailed when the instrument's
// configuration could not be read (no dialog is shown then).
DialogResult open_device_setup(wxWindow* parent, DeviceRecord& edit, int device);
