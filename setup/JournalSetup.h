// Form of the setup dialog "Настройка": a notebook of ten pages (journal memory, record
// map, detectors, memory and service, instrument interface, inputs, display menu, mains,
// UDP senders, time) and the row of five buttons below it. Controls, sizers and event
// wiring only; JournalSetupWrapper binds them to the instrument's configuration image.
#pragma once

#include <wx/dialog.h>
#include <wx/listbook.h>
#include <wx/spinctrl.h>

#include "setup/formdefault.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxFlexGridSizer;
class wxPanel;
class wxRadioBox;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class wxToggleButton;

class JournalSetup : public wxDialog {
public:
    static constexpr int N_LOGS = 8;            // journals with a record-size row
    static constexpr int N_MAP_ROWS = 15;       // record-map words shown at a time
    static constexpr int N_CONDITIONS = 8;      // switch-on conditions 1-4, then switch-off
    static constexpr int N_AND_CHOICES = 6;     // three per trigger group
    static constexpr int N_ACTIONS = 8;         // four per trigger group
    static constexpr int N_UDP = 2;             // the two UDP senders

    // Notebook pages in order.
    enum Page {
        PAGE_JOURNAL = 0,
        PAGE_MAP,
        PAGE_DETECTORS,
        PAGE_MEMORY,
        PAGE_INTERFACE,
        PAGE_CONNECTION,
        PAGE_MENU,
        PAGE_MAINS,
        PAGE_UDP,
        PAGE_NTP,
        PAGE_COUNT
    };

    JournalSetup(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = L"Настройка",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~JournalSetup() override;

    // How many event connections the form makes.
    int ConnectionCount() const;

    wxListbook* m_notebook;

    // "Журнал": the distribution of the journal memory, the export and the journal actions.
    wxPanel* m_pageJournal;
    wxStaticText* m_labelLogNumber[N_LOGS];
    wxChoice* m_choiceRecordSize[N_LOGS];
    wxSpinCtrl* m_spinRecordCount[N_LOGS];
    wxStaticText* m_labelWaveNumber;
    wxStaticText* m_labelWave;
    wxSpinCtrl* m_spinWaveCount;
    wxStaticText* m_labelFreeStorage;
    wxStaticText* m_valueFreeStorage;
    wxStaticText* m_labelFreeRam;
    wxStaticText* m_valueFreeRam;
    wxComboBox* m_comboExportStart;
    wxComboBox* m_comboExportEnd;
    wxRadioBox* m_radioSeparator;
    wxChoice* m_choiceExportJournal;
    wxButton* m_buttonExportCsv;
    wxButton* m_buttonClearJournal;
    wxCheckBox* m_checkUseSD;
    wxButton* m_buttonReadUdp;
    wxButton* m_buttonDumpRegisters;

    // "Карта": one journal's record map, fifteen words a page.
    wxPanel* m_pageMap;
    wxChoice* m_choiceMapJournal;
    wxChoice* m_choiceMapPage;
    wxChoice* m_choiceMapRegister[N_MAP_ROWS];
    wxChoice* m_choiceMapElement[N_MAP_ROWS];
    wxSpinCtrl* m_spinMapNumber[N_MAP_ROWS];
    wxSpinCtrl* m_spinMapLength[N_MAP_ROWS];
    wxStaticText* m_labelMapNote[N_MAP_ROWS];

    // "Детекторы": one detector's switch-on group, then its switch-off group.
    wxPanel* m_pageDetectors;
    wxChoice* m_choiceDetector;
    wxChoice* m_choiceDetectorAnd[N_AND_CHOICES];
    wxChoice* m_choiceDetectorRegister[N_CONDITIONS];
    wxChoice* m_choiceDetectorElement[N_CONDITIONS];
    wxSpinCtrl* m_spinDetectorNumber[N_CONDITIONS];
    wxChoice* m_choiceDetectorCompare[N_CONDITIONS];
    wxTextCtrl* m_textDetectorValue[N_CONDITIONS];
    wxSpinCtrl* m_spinDetectorDelay[2];
    wxChoice* m_choiceDetectorAction[N_ACTIONS];

    // "Память": memory dumps, the real-time waveform, the analysis switch, the work cycle.
    wxPanel* m_pageMemory;
    wxTextCtrl* m_textStartAddress;
    wxTextCtrl* m_textLength;
    wxButton* m_buttonReadEeprom;
    wxButton* m_buttonReadSD;
    wxButton* m_buttonReadWaveRT;
    wxCheckBox* m_checkCsvExport;
    wxStaticText* m_labelAnalyseWarning;
    wxToggleButton* m_toggleAnalyseOff;
    wxToggleButton* m_toggleAnalyseOn;
    wxButton* m_buttonResetCircle;

    // "Прибор"
    wxPanel* m_pageInterface;
    wxChoice* m_choiceIface;
    wxTextCtrl* m_textIpAddress;
    wxTextCtrl* m_textNetmask;
    wxTextCtrl* m_textGateway;
    wxTextCtrl* m_textDns;
    wxTextCtrl* m_textRtuAddress;
    wxChoice* m_choiceRtuBaud;
    wxChoice* m_choiceRtuParity;

    // "Подключение"
    wxPanel* m_pageConnection;
    wxChoice* m_choiceURange;
    wxChoice* m_choiceIRange;
    wxChoice* m_choiceConnType;
    wxTextCtrl* m_textKtu;
    wxTextCtrl* m_textKti;

    // "Меню"
    wxPanel* m_pageMenu;
    wxChoice* m_choiceDefaultMenu;
    wxChoice* m_choiceDefaultMenuItem;
    wxChoice* m_choiceIScale;
    wxChoice* m_choiceUScale;
    wxChoice* m_choicePScale;
    wxChoice* m_choiceEScale;

    // "Параметры сети"
    wxPanel* m_pageMains;
    wxTextCtrl* m_textULowSetpoint;
    wxTextCtrl* m_textUHighSetpoint;
    wxTextCtrl* m_textAcFreqNom;
    wxTextCtrl* m_textUdin;

    // "Настройка UDP": sender 1, then sender 2; only sender 1 has a host name.
    wxPanel* m_pageUdp;
    wxStaticText* m_labelUdpInterval[N_UDP];
    wxTextCtrl* m_textUdpInterval[N_UDP];
    wxCheckBox* m_checkUdpOn1[N_UDP];
    wxCheckBox* m_checkUdpOn2[N_UDP];
    wxTextCtrl* m_textUdpAddress[N_UDP];
    wxSpinCtrl* m_spinUdpPort[N_UDP];
    wxTextCtrl* m_textHostName;

    // "NTP"
    wxPanel* m_pageNtp;
    wxChoice* m_choiceTimeZone;
    wxTextCtrl* m_textLeapSeconds;
    wxCheckBox* m_checkGps;
    wxButton* m_buttonRtcReset;

    // The row below the notebook.
    wxButton* m_buttonSave;
    wxButton* m_buttonSaveToFile;
    wxButton* m_buttonReadSettings;
    wxButton* m_buttonLoadFromFile;
    wxButton* m_buttonExit;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnJExportToCSV(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnClearJournal(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnUseSD(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnReadJournalsUdp(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDumpRegisters(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnMapViewChoice(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnMapChoice(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnMapChar(wxKeyEvent& event) { FormDefaultHandler(event); }
    virtual void OnMapKillFocus(wxFocusEvent& event) { FormDefaultHandler(event); }
    virtual void OnMapSpin(wxSpinEvent& event) { FormDefaultHandler(event); }
    virtual void OnDetectorChoice(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDetectorChar(wxKeyEvent& event) { FormDefaultHandler(event); }
    virtual void OnDetectorKillFocus(wxFocusEvent& event) { FormDefaultHandler(event); }
    virtual void OnDetectorValue(wxSpinEvent& event) { FormDefaultHandler(event); }
    virtual void OnDetectorValue(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnReadEeprom(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnReadSD(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnReadWaveRT(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnAnalyseOff(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnAnalyseOn(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnResetCircle(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDefaultMenu(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnRTC_Reset(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnSave(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnSaveToFile(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnReadSettings(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnLoadFromFile(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnExit(wxCommandEvent& event) { FormDefaultHandler(event); }

    // Fits the dialog to its screen: where the pages as built are wider than the screen
    // gives them, the map's notes and the detectors' comparisons go on lines of their own
    // first, so that the pages scroll downwards only.
    void FitToScreen();

private:
    // The sizers that FitToScreen rearranges on a narrow screen.
    struct Stackable {
        wxFlexGridSizer* mapRows = nullptr;
        wxSizer* mapHeading = nullptr;
        wxWindow* mapNoteHeading = nullptr;
        wxSizer* mapNames[N_MAP_ROWS] = {};
        wxFlexGridSizer* conditions[2] = {};
        bool stacked = false;
    };
    void StackRows();
    Stackable m_stackable;

    void BuildJournalPage();
    void BuildMapPage();
    void BuildDetectorsPage();
    void BuildMemoryPage();
    void BuildInterfacePage();
    void BuildConnectionPage();
    void BuildMenuPage();
    void BuildMainsPage();
    void BuildUdpPage();
    void BuildNtpPage();
    void ConnectHandlers(bool connect);
};
