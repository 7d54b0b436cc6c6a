// Form of the interface-settings dialog: four notebook pages ("Параметры",
// "Визуализация", "Подключение", "Логи") and OK / Cancel. Controls, sizers and event
// wiring only; GlobalSetupWrapper binds them to a device record and gives them behaviour.
#pragma once

#include <wx/dialog.h>

#include "setup/formdefault.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxColourPickerCtrl;
class wxGrid;
class wxNotebook;
class wxPanel;
class wxStaticText;
class wxStdDialogButtonSizer;
class wxTextCtrl;

class GlobalSetup : public wxDialog {
public:
    // Sizes m_labelLog and m_textLog; each m_textLog[i] is bound to the device record's
    // m_log_name[i], so the record must hold at least this many names.
    static constexpr int N_LOG_FIELDS = 15;  // eight journals, then seven actions

    // GlobalSetupWrapper passes the title explicitly and substitutes the main frame for a null
    // parent.
    GlobalSetup(wxWindow* parent, wxWindowID id = wxID_ANY,
                const wxString& title = L"Настройки интерфейса",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~GlobalSetup() override;

    // Bound to the record's m_CurPage, so the page shown when the dialog opens, and the page saved
    // on OK, follow that field.
    wxNotebook* m_notebook;

    // "Параметры"
    wxPanel* m_pageParms;
    // Column 0 holds read-only parameter descriptions, columns 1 and 2 hold tick boxes, and column
    // 3 holds the names a user edits; the wrapper appends one row per parameter.
    wxGrid* m_gridParms;
    wxButton* m_buttonAllOn;
    wxButton* m_buttonAllOff;
    wxButton* m_buttonFullNames;
    wxButton* m_buttonShortNames;
    wxStaticText* m_labelSuffix;
    wxTextCtrl* m_textSuffix;

    // "Визуализация": the names column (Label) and the values column (Value).
    wxPanel* m_pageView;
    wxStaticText* m_labelLabelBG1;
    wxColourPickerCtrl* m_pickLabelBG1;
    wxStaticText* m_labelLabelFG1;
    wxColourPickerCtrl* m_pickLabelFG1;
    wxStaticText* m_labelLabelBG2;
    wxColourPickerCtrl* m_pickLabelBG2;
    wxStaticText* m_labelLabelFG2;
    wxColourPickerCtrl* m_pickLabelFG2;
    wxStaticText* m_labelLabelSize;
    // Accepted only within 8 to 25, as is m_textValueSize.
    wxTextCtrl* m_textLabelSize;
    wxStaticText* m_labelValueBG1;
    wxColourPickerCtrl* m_pickValueBG1;
    wxStaticText* m_labelValueFG1;
    wxColourPickerCtrl* m_pickValueFG1;
    wxStaticText* m_labelValueBG2;
    wxColourPickerCtrl* m_pickValueBG2;
    wxStaticText* m_labelValueFG2;
    wxColourPickerCtrl* m_pickValueFG2;
    wxStaticText* m_labelValueSize;
    wxTextCtrl* m_textValueSize;
    // Unticked, the second colour pair of each column is disabled; m_checkSameColors disables the
    // values column's pickers.
    wxCheckBox* m_checkInterlive;
    wxCheckBox* m_checkSameColors;
    wxStaticText* m_labelHarmonics;
    // Accepted only within 1 to 50.
    wxTextCtrl* m_textHarmonics;
    wxStaticText* m_labelPhases;
    wxChoice* m_choicePhases;
    wxCheckBox* m_checkHighlight;
    wxStaticText* m_labelHighlightKind;
    wxChoice* m_choiceHighlightKind;
    wxButton* m_buttonColours1;
    wxButton* m_buttonColours2;
    wxButton* m_buttonColours3;

    // "Подключение"
    wxPanel* m_pageLink;
    wxStaticText* m_labelConnection;
    // Its selection is compared with CONNECTION_SERIAL and CONNECTION_TCP: serial enables the
    // port, speed, address and parity controls, and TCP enables the IP field. Any other selection
    // enables neither set and makes the firmware button do nothing.
    wxChoice* m_choiceConnection;
    wxStaticText* m_labelPort;
    wxTextCtrl* m_textPort;
    wxStaticText* m_labelSpeed;
    // Holds a list index, not a rate: the default is index 11, and firmware update converts the
    // index with baud_rate.
    wxChoice* m_choiceSpeed;
    wxStaticText* m_labelAddress;
    wxTextCtrl* m_textAddress;
    wxStaticText* m_labelParity;
    wxChoice* m_choiceParity;
    wxStaticText* m_labelIP;
    wxTextCtrl* m_textIP;
    wxStaticText* m_labelWarning;
    // When ticked, a serial firmware update ignores the page's speed and address and uses the
    // loader's fixed values.
    wxCheckBox* m_checkLegacyMode;
    // Bound to no record field; only the firmware update reads it, after a confirmation question.
    wxCheckBox* m_checkReserveArea;
    // Disabled for the whole of an update, so a second press cannot start another.
    wxButton* m_buttonFirmware;
    wxButton* m_buttonDefaultLink;

    // "Логи": journals 1 to 8, then the actions, in page order.
    wxPanel* m_pageLogs;
    wxStaticText* m_labelLog[N_LOG_FIELDS];
    wxTextCtrl* m_textLog[N_LOG_FIELDS];

    wxStdDialogButtonSizer* m_buttons;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { FormDefaultHandler(event); }
    virtual void OnAllParmsOn(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnAllParmsOff(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnAllFullNames(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnAllShortNames(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDefaultColours1(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDefaultColours2(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDefaultColours3(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void UpdateFirmware(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnDefaultConnection(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnCancelButton(wxCommandEvent& event) { FormDefaultHandler(event); }
    virtual void OnOKButton(wxCommandEvent& event) { FormDefaultHandler(event); }

private:
    void BuildParmsPage();
    void BuildViewPage();
    void BuildLinkPage();
    void BuildLogsPage();
    void ConnectHandlers(bool connect);
};
