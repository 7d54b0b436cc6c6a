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
#include "setup/JournalToolPages.h"
#include "shell/mytree.h"

class wxControl;
struct ConfigFileWrite;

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

    // Pages "Карта", "Детекторы", "Память" and the tool buttons of page "Журнал", with the
    // state of the map and detector pages.
    JournalToolPages m_tools;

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
    // The tools' pages handle their own events; the focus comes back after each tool.
    void OnJExportToCSV(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnJExportToCSV(e); }); }
    void OnDumpRegisters(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnDumpRegisters(e); }); }
    void OnMapChoice(wxCommandEvent& e) override { m_tools.OnMapChoice(e); }
    void OnMapChar(wxKeyEvent& e) override { m_tools.OnMapChar(e); }
    void OnMapKillFocus(wxFocusEvent& e) override { m_tools.OnMapKillFocus(e); }
    void OnMapSpin(wxSpinEvent& e) override { m_tools.OnMapSpin(e); }
    void OnDetectorChoice(wxCommandEvent& e) override { m_tools.OnDetectorChoice(e); }
    void OnDetectorChar(wxKeyEvent& e) override { m_tools.OnDetectorChar(e); }
    void OnDetectorKillFocus(wxFocusEvent& e) override { m_tools.OnDetectorKillFocus(e); }
    void OnDetectorValue(wxSpinEvent& e) override { m_tools.OnDetectorValue(e); }
    void OnDetectorValue(wxCommandEvent& e) override { m_tools.OnDetectorValue(e); }
    void OnReadEeprom(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnReadEeprom(e); }); }
    void OnReadSD(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnReadSD(e); }); }
    void OnReadWaveRT(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnReadWaveRT(e); }); }
    void OnAnalyseOff(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnAnalyseOff(e); }); }
    void OnAnalyseOn(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnAnalyseOn(e); }); }
    void OnResetCircle(wxCommandEvent& e) override { AfterTool(e, [&] { m_tools.OnResetCircle(e); }); }

private:
    // A tool's progress and message windows disable the dialog while they run, and when
    // they close nothing in it holds the keyboard: the focus goes back to the control that
    // started the tool (or the notebook), so that Escape and the keys work again.
    template <class Tool>
    void AfterTool(wxCommandEvent& event, Tool&& tool)
    {
        tool();
        RestoreFocus(event.GetEventObject());
    }
    void RestoreFocus(wxObject* used);
    void ReadJournalsUdp();
    void Save();

    // The record-count arrows: each moves the count to the next (previous) whole block.
    // GTK's spin control reports no arrow presses, only value changes: OnRecordsSpin tells
    // an arrow's change of one from a typed value and calls these with the value before it.
    void OnRecordsSpinUp(wxSpinEvent& event);
    void OnRecordsSpinDown(wxSpinEvent& event);
    void OnRecordsSpin(wxSpinEvent& event);
    void OnRecordsSpinText(wxCommandEvent& event);
    void OnRecordsSpinChar(wxKeyEvent& event);
    void OnRecordsSpinKillFocus(wxFocusEvent& event);
    void StepRecordCount(wxSpinEvent& event, bool up);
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
    // A saved file's result: a failure's path and reason go to the log pane beside the box.
    void ReportSaveResult(const ConfigFileWrite& written);

    int m_device;
    // The value each record-count spin last reported (or was set to), and whether text
    // typed into it waits to be committed: GTK commits typed text as one value change just
    // before it applies an arrow's step, and reports no change when the text says the
    // value the spin already holds.
    std::array<long long, N_LOGS> m_recordCountShown{};
    std::array<bool, N_LOGS> m_recordCountTyping{};
};

// The tree's "Настройка" command: the dialog for `device` on the heap, preset from and,
// after "Выход", remembered into the edit record's m_js. ReadFailed when the instrument's
// configuration could not be read (no dialog is shown then).
DialogResult open_device_setup(wxWindow* parent, DeviceRecord& edit, int device);
