#include "shell/DataSetsWrapper.h"

#include "shell/dialogfit.h"

#include <algorithm>
#include <wx/choice.h>

#include "database/appstate.h"
#include "device/decimal.h"
#include "device/devicerecord.h"
#include "device/parmtable.h"

namespace {

// Group 1 lists the parameters taken as a whole (one value, or the sum of four); groups 2
// and up are the parameters with more than one value, one group each, in table order.
bool main_parameter(int parm)
{
    return ParmTable[parm].count == 1 || ParmTable[parm].count == 4;
}

bool multi_value(int parm)
{
    return ParmTable[parm].count != 1;
}

// Harmonic orders offered: what the record reads, never more than a parameter holds.
int harmonic_orders(const DeviceRecord& rec)
{
    return std::clamp(leading_int(rec.m_NHarmonics), 0, 50);
}

// Selects `index` when the choice has it; otherwise leaves the choice without selection.
void select_if_present(wxChoice* choice, int index)
{
    choice->SetSelection(index >= 0 && index < int(choice->GetCount()) ? index : wxNOT_FOUND);
}

} // namespace

DataSetsWrapper::DataSetsWrapper(DeviceRecord* record, wxWindow* parent)
    : DataSets(parent ? parent : wxDynamicCast(g_frame, wxWindow), wxID_ANY,
               wxString::FromUTF8("Отображаемые графические параметры")),
      m_record(record)
{
    wxArrayString groups;
    groups.Add("---");
    groups.Add(wxString::FromUTF8("Основные параметры"));
    for (int i = 0; i < N_PARMS; ++i)
        if (multi_value(i))
            groups.Add(ParmTable[i].name);

    for (int slot = 0; slot < N_ROWS; ++slot) {
        m_groupChoice[slot]->Append(groups);
        // A group beyond the list (hand-edited settings) shows as an empty slot.
        const int group = record->m_Plots[slot].group;
        m_groupChoice[slot]->SetSelection(group >= 0 && group < int(groups.size()) ? group : 0);
    }
    for (int slot = 0; slot < N_ROWS; ++slot) {
        FillItemChoice(slot);
        select_if_present(m_itemChoice[slot], record->m_Plots[slot].number);
    }
    // An item choice may come to hold any main parameter's name, the longest item a group
    // gives; the group choices now hold the groups' names.
    wxArrayString names;
    for (int i = 0; i < N_PARMS; ++i)
        if (main_parameter(i))
            names.Add(ParmTable[i].name);
    const wxString widest = widest_text(this, names);
    for (wxChoice* items : m_itemChoice)
        widen_for(items, widest);
    fit_to_screen(this);
}

void DataSetsWrapper::FillItemChoice(int row)
{
    if (row < 0 || row >= N_ROWS)
        return;
    wxChoice* items = m_itemChoice[row];
    items->Clear();
    const int group = m_groupChoice[row]->GetSelection();
    if (group <= 0) {
        items->Append("---");
        return;
    }
    if (group == 1) {
        for (int i = 0; i < N_PARMS; ++i)
            if (main_parameter(i))
                items->Append(ParmTable[i].name);
        return;
    }
    const wxString name = m_groupChoice[row]->GetString(group);
    for (int i = 0; i < N_PARMS; ++i) {
        if (!multi_value(i) || name != ParmTable[i].name)
            continue;
        const int count = ParmTable[i].count;
        if (count == 50) {
            for (int order = 1; order <= harmonic_orders(*m_record); ++order)
                items->Append(wxString::Format("H%d", order));
        } else {
            items->Append("L1");
            items->Append("L2");
            items->Append("L3");
            if (count == 4)
                items->Append("SUM");
        }
        return;
    }
}

void DataSetsWrapper::OnClose(wxCloseEvent&)
{
    // Not passed on: the close box leaves the dialog open, OK or Cancel ends it.
}

void DataSetsWrapper::OnGroupChoice(wxCommandEvent& event)
{
    const auto it = std::find(m_groupChoice.begin(), m_groupChoice.end(), event.GetEventObject());
    if (it == m_groupChoice.end())
        return;
    const int row = int(it - m_groupChoice.begin());
    FillItemChoice(row);
    select_if_present(m_itemChoice[row], 0);
}

void DataSetsWrapper::OnOK(wxCommandEvent& event)
{
    {
        wxMutexLocker lock(m_record->m_Mutex);
        for (int slot = 0; slot < N_ROWS; ++slot) {
            PlotItem& item = m_record->m_Plots[slot];
            item.group = std::max(m_groupChoice[slot]->GetSelection(), 0);
            item.number = m_itemChoice[slot]->GetSelection();
            // A row without a chosen value plots nothing: kept as an empty slot rather
            // than as an item that names no value.
            if (item.number < 0)
                item = PlotItem{0, 0};
        }
        for (int i = 0; i < N_PARMS; ++i)
            m_record->m_PlottedParms[i] = m_record->IsParmPlotted(i);
        m_record->m_Changed = true;
    }
    event.Skip();
}

DialogResult open_chart_settings(wxWindow* parent, DeviceRecord& edit, int)
{
    // The tree hands in itself; the dialog belongs to the main window.
    DataSetsWrapper dialog(&edit, parent ? wxGetTopLevelParent(parent) : nullptr);
    return dialog.ShowModal() == wxID_OK ? DialogResult::Ok : DialogResult::Cancelled;
}
