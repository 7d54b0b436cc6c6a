#include "setup/GlobalSetupWrapper.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/gdicmn.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "device/devicerecord.h"
#include "device/parmtable.h"
#include "setup/validators.h"
#include "database/appstate.h"
#include "device/link.h"
#include "shell/val.h"
#include "shell/valfilt.h"

namespace {

// The buttons "Установить по умолчанию 1" to "3": colours by the names of the toolkit's
// colour database (not the platform's CSS names, whose "green" and "light grey" differ),
// names column first (Фон1, Текст1, Фон2, Текст2), then the values column.
struct ColourSet {
    const char* colours[8];
    const char* labelSize;
    const char* valueSize;
    bool interlive;
    bool sameColours;
};

const ColourSet kColourSets[3] = {
    {{"black", "yellow", "light grey", "black", "black", "green", "light grey", "black"},
     "14", "21", false, false},
    {{"black", "yellow", "light grey", "black", "black", "green", "light grey", "black"},
     "14", "21", true, true},
    {{"white", "black", "light grey", "black", "white", "black", "light grey", "black"},
     "14", "21", false, true},
};

// "Установить по умолчанию" on the connection page.
const char* const kDefaultPort = "/dev/ttyS0";
constexpr int kDefaultSpeed = 11;   // 115200
const char* const kDefaultAddress = "10";
const char* const kDefaultIP = "192.168.12.247";
constexpr int kDefaultParity = 2;   // even

void enable(wxWindow* window, bool on)
{
    if (window->IsEnabled() != on)
        window->Enable(on);
}

wxWindow* main_frame()
{
    return dynamic_cast<wxWindow*>(g_frame);
}

} // namespace

GlobalSetupWrapper::GlobalSetupWrapper(DeviceRecord* record, int index, wxWindow* parent)
    : GlobalSetup(parent ? parent : main_frame(), wxID_ANY, L"Настройки интерфейса"),
      m_index(index)
{
    BindRecord(*record);
    PrepareGrid(*record);
}

void GlobalSetupWrapper::BindRecord(DeviceRecord& rec)
{
    m_notebook->SetValidator(wxNotebookValidator(&rec.m_CurPage));
    m_pickLabelBG1->SetValidator(wxColorValidator(&rec.m_colourLabelBG1));
    m_pickLabelFG1->SetValidator(wxColorValidator(&rec.m_colourLabelFG1));
    m_pickLabelBG2->SetValidator(wxColorValidator(&rec.m_colourLabelBG2));
    m_pickLabelFG2->SetValidator(wxColorValidator(&rec.m_colourLabelFG2));
    m_pickValueBG1->SetValidator(wxColorValidator(&rec.m_colourValueBG1));
    m_pickValueFG1->SetValidator(wxColorValidator(&rec.m_colourValueFG1));
    m_pickValueBG2->SetValidator(wxColorValidator(&rec.m_colourValueBG2));
    m_pickValueFG2->SetValidator(wxColorValidator(&rec.m_colourValueFG2));
    m_textLabelSize->SetValidator(wxRangeValidator(8, 25, &rec.m_LabelSize));
    m_textValueSize->SetValidator(wxRangeValidator(8, 25, &rec.m_ValueSize));
    m_textHarmonics->SetValidator(wxRangeValidator(1, 50, &rec.m_NHarmonics));
    m_checkInterlive->SetValidator(wxGenericValidator(&rec.m_Interlive));
    m_checkSameColors->SetValidator(wxGenericValidator(&rec.m_SameColors));
    m_choicePhases->SetValidator(wxGenericValidator(&rec.m_NPh));
    m_choiceConnection->SetValidator(wxGenericValidator(&rec.m_Connection));
    m_textPort->SetValidator(wxGenericValidator(&rec.m_PortName));
    m_choiceSpeed->SetValidator(wxGenericValidator(&rec.m_Speed));
    m_textAddress->SetValidator(wxRangeValidator(0, 255, &rec.m_ID));
    m_choiceParity->SetValidator(wxGenericValidator(&rec.m_Parity));
    m_textIP->SetValidator(wxIPValidator(&rec.m_IPAddress));
    m_checkLegacyMode->SetValidator(wxGenericValidator(&rec.m_DepricatedMode));
    m_textSuffix->SetValidator(wxGenericValidator(&rec.m_DB_suffix));
    for (int i = 0; i < N_LOG_FIELDS; ++i)
        m_textLog[i]->SetValidator(wxGenericValidator(&rec.m_log_name[i]));
}

void GlobalSetupWrapper::PrepareGrid(DeviceRecord& rec)
{
    m_gridParms->AppendRows(N_PARMS);
    m_gridParms->SetColFormatBool(1);
    m_gridParms->SetColFormatBool(2);
    for (int i = 0; i < N_PARMS; ++i) {
        m_gridParms->SetCellValue(i, 0, ParmTable[i].description);
        m_gridParms->SetReadOnly(i, 0);
        for (int col : {1, 2}) {
            m_gridParms->SetCellRenderer(i, col, new wxGridCellBoolRenderer);
            m_gridParms->SetCellEditor(i, col, new wxGridCellBoolEditor);
        }
    }
    m_gridParms->AutoSizeColumn(0, true);
    m_gridParms->SetValidator(wxParamsValidator(rec.m_ShownParms.data(), rec.m_StoreParms.data(),
                                                rec.m_ParamNames.data(), N_PARMS));
}

// Runs at every update-UI pass: a control and its label are usable only where the other
// settings give them a meaning.
void GlobalSetupWrapper::OnUpdateUI(wxUpdateUIEvent&)
{
    const bool interlive = m_checkInterlive->GetValue();
    const bool same = m_checkSameColors->GetValue();
    for (wxWindow* w : {(wxWindow*)m_labelLabelBG2, (wxWindow*)m_pickLabelBG2,
                        (wxWindow*)m_labelLabelFG2, (wxWindow*)m_pickLabelFG2})
        enable(w, interlive);
    for (wxWindow* w : {(wxWindow*)m_labelValueBG1, (wxWindow*)m_pickValueBG1,
                        (wxWindow*)m_labelValueFG1, (wxWindow*)m_pickValueFG1})
        enable(w, !same);
    for (wxWindow* w : {(wxWindow*)m_labelValueBG2, (wxWindow*)m_pickValueBG2,
                        (wxWindow*)m_labelValueFG2, (wxWindow*)m_pickValueFG2})
        enable(w, interlive && !same);

    const int connection = m_choiceConnection->GetSelection();
    if (connection == wxNOT_FOUND)
        return;
    const bool serial = connection == CONNECTION_SERIAL;
    const bool tcp = connection == CONNECTION_TCP;
    for (wxWindow* w : {(wxWindow*)m_labelPort, (wxWindow*)m_textPort, (wxWindow*)m_labelSpeed,
                        (wxWindow*)m_choiceSpeed, (wxWindow*)m_labelAddress,
                        (wxWindow*)m_textAddress, (wxWindow*)m_labelParity,
                        (wxWindow*)m_choiceParity})
        enable(w, serial);
    enable(m_labelIP, tcp);
    enable(m_textIP, tcp);
}

bool GlobalSetupWrapper::TransferDataToWindow()
{
    const bool ok = GlobalSetup::TransferDataToWindow();
    FitNameColumn();
    return ok;
}

// The user names (column 3) are the only cells a user edits: they stay in view without
// scrolling sideways. The descriptions of column 0 give up width to them first, down to the
// column's own width; only when that is not enough does column 3 narrow as well.
void GlobalSetupWrapper::FitNameColumn()
{
    constexpr int kParmMinWidth = 96;
    wxGrid* grid = m_gridParms;
    const int visible = grid->GetGridWindow()->GetClientSize().x;
    if (visible <= 0)
        return;
    const int ticks = grid->GetColSize(1) + grid->GetColSize(2);
    const int names = grid->GetColSize(3);
    const int parms = grid->GetColSize(0);
    if (parms + ticks + names <= visible)
        return;
    const int fitted = std::clamp(visible - ticks - names, kParmMinWidth, parms);
    grid->SetColMinimalWidth(0, fitted);
    grid->SetColSize(0, fitted);
    if (fitted + ticks + names > visible) {
        const int narrowed = std::max(visible - fitted - ticks, grid->GetColMinimalAcceptableWidth());
        grid->SetColMinimalWidth(3, narrowed);
        grid->SetColSize(3, narrowed);
    }
    grid->ForceRefresh();
}

void GlobalSetupWrapper::SetAllTicks(bool on)
{
    for (int row = 0; row < N_PARMS; ++row)
        for (int col : {1, 2})
            put_tick(m_gridParms, row, col, on);
    Refresh();
}

void GlobalSetupWrapper::SetAllNames(bool full)
{
    for (int row = 0; row < N_PARMS; ++row)
        m_gridParms->SetCellValue(row, 3, full ? ParmTable[row].description : ParmTable[row].caption);
    m_gridParms->AutoSizeColumn(3, true);
    FitNameColumn();
    Refresh();
}

void GlobalSetupWrapper::SetDefaultColours(int set)
{
    const ColourSet& s = kColourSets[set];
    wxColourPickerCtrl* const pickers[8] = {m_pickLabelBG1, m_pickLabelFG1, m_pickLabelBG2,
                                            m_pickLabelFG2, m_pickValueBG1, m_pickValueFG1,
                                            m_pickValueBG2, m_pickValueFG2};
    for (int k = 0; k < 8; ++k)
        pickers[k]->SetColour(wxTheColourDatabase->Find(s.colours[k]));
    m_textLabelSize->SetValue(s.labelSize);
    m_textValueSize->SetValue(s.valueSize);
    m_checkInterlive->SetValue(s.interlive);
    m_checkSameColors->SetValue(s.sameColours);
}

void GlobalSetupWrapper::OnAllParmsOn(wxCommandEvent&) { SetAllTicks(true); }

void GlobalSetupWrapper::OnAllParmsOff(wxCommandEvent&) { SetAllTicks(false); }

void GlobalSetupWrapper::OnAllFullNames(wxCommandEvent&) { SetAllNames(true); }

void GlobalSetupWrapper::OnAllShortNames(wxCommandEvent&) { SetAllNames(false); }

void GlobalSetupWrapper::OnDefaultColours1(wxCommandEvent&) { SetDefaultColours(0); }

void GlobalSetupWrapper::OnDefaultColours2(wxCommandEvent&) { SetDefaultColours(1); }

void GlobalSetupWrapper::OnDefaultColours3(wxCommandEvent&) { SetDefaultColours(2); }

void GlobalSetupWrapper::OnDefaultConnection(wxCommandEvent&)
{
    m_textPort->SetValue(kDefaultPort);
    m_choiceSpeed->SetSelection(kDefaultSpeed);
    m_textAddress->SetValue(kDefaultAddress);
    m_textIP->SetValue(kDefaultIP);
    m_choiceParity->SetSelection(kDefaultParity);
    m_checkLegacyMode->SetValue(false);
    m_checkReserveArea->SetValue(false);
    m_choiceConnection->SetSelection(CONNECTION_SERIAL);
}

DialogResult open_interface_settings(wxWindow* parent, DeviceRecord& edit, int device)
{
    // The tree hands in itself; the dialog belongs to the main window.
    GlobalSetupWrapper dialog(&edit, device, parent ? wxGetTopLevelParent(parent) : nullptr);
    return dialog.ShowModal() == wxID_OK ? DialogResult::Ok : DialogResult::Cancelled;
}
