/*
 * Shows one instrument's live readings in an MDI child window: a value grid and a phase grid side
 * by side above, and below them a column with the identification text, clock and set-clock button
 * next to a harmonic grid. FillGrids lays the grids out from the record's display settings and
 * remembers which parameter each row holds. UpdateValues then writes only fresh values into those
 * rows, so it shows nothing until FillGrids has run. Both take the record's mutex, which the
 * acquisition thread shares. Each window stays in g_child_frames for its lifetime, and
 * RebuildWindows finds it there.
 */
#include "shell/mychild.h"

#include <algorithm>
#include <cstdlib>
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "device/texts.h"
#include "shell/childstatus.h"
#include "shell/mdi.h"
#include "shell/mytree.h"

// Stays null until a clock dialog is installed; OnSetClock returns early while it is.
ClockDialogFn g_clockDialog = nullptr;

namespace {

// Counts from the settings file, kept within what the value arrays hold: a hand-edited
// file must not make the grids read past them.
int phase_columns(const DeviceRecord& rec)
{
    // Example: m_NPh of 2 gives 3 columns, 7 also gives 3, and -1 gives 1, so PHASE_LABELS and the
    // value index c - 1 in UpdateValues stay within three.
    return std::clamp(rec.m_NPh, 0, 2) + 1;
}


// A grid scrolls over its rows and columns, so it asks only for room to show a few of them;
// asked for all, the grids would take the whole window and leave none to the instrument's
// information and clock below them.
const wxSize kGridMinSize(200, 120);

// Starts a grid with no rows and `cols` columns; users may resize rows and columns but may not
// move columns or drag the grid's size.
void setup_grid(wxGrid* grid, int cols)
{
    grid->SetMinSize(kGridMinSize);
    grid->CreateGrid(0, cols);
    grid->EnableGridLines(true);
    grid->EnableDragGridSize(false);
    grid->EnableDragColMove(false);
    grid->EnableDragColSize(true);
    grid->EnableDragRowSize(true);
    grid->SetColLabelSize(30);
    grid->SetColLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    grid->SetRowLabelSize(80);
    grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
}

// Empties a grid completely so FillGrids can lay it out from scratch; each delete runs only when
// there is something to delete.
void clear_grid(wxGrid* grid)
{
    if (grid->GetNumberRows() > 0)
        grid->DeleteRows(0, grid->GetNumberRows());
    if (grid->GetNumberCols() > 0)
        grid->DeleteCols(0, grid->GetNumberCols());
}

// A caption cell: the parameter's display name, word-wrapped, read-only.
void caption_cell(wxGrid* grid, int row, const wxString& caption)
{
    grid->SetCellValue(row, 0, caption);
    // The wrapping renderer lets a long name take several lines, and the AutoSizeRow calls in
    // FillGrids then make room for them.
    grid->SetCellRenderer(row, 0, new wxGridCellAutoWrapStringRenderer);
    grid->SetReadOnly(row, 0);
    grid->SetRowLabelValue(row, wxEmptyString);
}

// Writes only text that changed, so a periodic update leaves cells that already show the value
// alone.
void set_if_differs(wxGrid* grid, int row, int col, const wxString& text)
{
    if (grid->GetCellValue(row, col) != text)
        grid->SetCellValue(row, col, text);
}

// True only for a parameter the user chose to show whose value count is one of `counts`; a 4-value
// parameter therefore gets a row in both the value grid {1, 4} and the phase grid {3, 4}.
bool shown_with_count(const DeviceRecord& rec, int parm, std::initializer_list<int> counts)
{
    if (!rec.m_ShownParms[parm])
        return false;
    return std::find(counts.begin(), counts.end(), ParmTable[parm].count) != counts.end();
}

} // namespace

MyChild::MyChild(wxMDIParentFrame* parent, const wxString& title, int device)
    : wxMDIChildFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                      wxDEFAULT_FRAME_STYLE | wxMAXIMIZE, "frame"),
      m_device(device)
{
    // The frame registers before any widget exists, and the destructor takes it out again.
    g_child_frames.push_back(this);
    SetMinSize(wxSize(300, 300));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    // Equal proportions: the upper row with the value and phase grids and the lower row with the
    // info column and harmonic grid each get half the height.
    main->Add(upper, 1, wxEXPAND);
    main->Add(lower, 1, wxEXPAND);

    m_valueGrid = new wxGrid(this, wxID_ANY);
    setup_grid(m_valueGrid, 2);
    m_valueGrid->SetColSize(0, 140);
    m_valueGrid->SetColSize(1, 80);
    // Wider than kGridMinSize while keeping its height; added with proportion 0, the value grid
    // keeps this width, and the phase grid, at proportion 1, takes the rest of the row.
    m_valueGrid->SetMinSize(wxSize(320, kGridMinSize.y));
    upper->Add(m_valueGrid, 0, wxEXPAND | wxALL, 5);

    m_phaseGrid = new wxGrid(this, wxID_ANY);
    setup_grid(m_phaseGrid, 3);
    upper->Add(m_phaseGrid, 1, wxEXPAND | wxALL, 5);

    auto* column = new wxBoxSizer(wxVERTICAL);
    m_infoLabel = new wxStaticText(this, wxID_ANY, L"Информация о блоке");
    column->Add(m_infoLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_infoText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, wxTE_MULTILINE);
    m_infoText->SetMinSize(wxSize(160, 160));
    column->Add(m_infoText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_clockLabel = new wxStaticText(this, wxID_ANY, L"Часы блока");
    column->Add(m_clockLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_clockText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxTE_CENTRE);
    m_clockText->SetMinSize(wxSize(160, -1));
    column->Add(m_clockText, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_setClock = new wxButton(this, wxID_ANY, L"Установить часы");
    m_setClock->SetMinSize(wxSize(160, -1));
    column->Add(m_setClock, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Proportion 0: the info column keeps the width of its 160-pixel controls and the harmonic
    // grid stretches across the rest.
    lower->Add(column, 0, wxEXPAND);

    m_harmonicGrid = new wxGrid(this, wxID_ANY);
    setup_grid(m_harmonicGrid, 5);
    lower->Add(m_harmonicGrid, 1, wxEXPAND | wxALL, 5);

    SetSizer(main);
    Layout();
    Centre(wxBOTH);
    m_setClock->Bind(wxEVT_BUTTON, &MyChild::OnSetClock, this);
}

MyChild::~MyChild()
{
    // Keeps g_child_frames free of frames that no longer exist, since RebuildWindows walks the
    // list.
    g_child_frames.remove(this);
}

wxStatusBar* MyChild::CreateStatusBar(int number, long, wxWindowID id, const wxString&)
{
    // Style and name are not passed on.
    return child_status_line(this, m_statusLine, number, id);
}

void MyChild::SetStatusText(const wxString& text, int number)
{
    child_status_text(m_statusLine, text, number);
}

void MyChild::ColourCell(const DeviceRecord& rec, int row, wxGrid* grid, int col)
{
    // With m_Interlive set, odd rows use the second palette and even rows the first, e.g. row 3
    // gets the *2 colours and row 0 the *1 colours; without it every row uses the first.
    const bool second = rec.m_Interlive && row % 2 == 1;
    const wxColour& label_fg = second ? rec.m_colourLabelFG2 : rec.m_colourLabelFG1;
    const wxColour& label_bg = second ? rec.m_colourLabelBG2 : rec.m_colourLabelBG1;
    const wxColour& value_fg = second ? rec.m_colourValueFG2 : rec.m_colourValueFG1;
    const wxColour& value_bg = second ? rec.m_colourValueBG2 : rec.m_colourValueBG1;
    grid->SetCellTextColour(row, 0, label_fg);
    grid->SetCellBackgroundColour(row, 0, label_bg);
    // The caption cell always takes the label colours; the value cell takes them too when
    // m_SameColors is set, and otherwise takes the value colours.
    grid->SetCellTextColour(row, col, rec.m_SameColors ? label_fg : value_fg);
    grid->SetCellBackgroundColour(row, col, rec.m_SameColors ? label_bg : value_bg);
}

void MyChild::FillGrids(DeviceRecord& rec)
{
    // The mutex is held for the whole rebuild so names and shown flags cannot change midway; the
    // update lockers are declared after it, so they are released before the mutex is.
    wxMutexLocker lock(rec.m_Mutex);
    wxGridUpdateLocker batch_values(m_valueGrid);
    wxGridUpdateLocker batch_phases(m_phaseGrid);
    wxGridUpdateLocker batch_harmonics(m_harmonicGrid);

    // One value per row: single values and the sum of 4-value parameters.
    clear_grid(m_valueGrid);
    // Cleared along with the grid: row r of the grid shows parameter m_valueRows[r], which
    // UpdateValues relies on.
    m_valueRows.clear();
    m_valueGrid->AppendCols(2);
    m_valueGrid->SetColLabelValue(0, L"Параметр");
    m_valueGrid->SetColLabelValue(1, L"Значение");
    m_valueGrid->SetColSize(0, 200);
    // A one-pixel row label column hides the labels; caption_cell also blanks them.
    m_valueGrid->SetRowLabelSize(1);
    for (int i = 0; i < N_PARMS; ++i) {
        if (!shown_with_count(rec, i, {1, 4}))
            continue;
        m_valueGrid->AppendRows(1);
        const int row = m_valueGrid->GetNumberRows() - 1;
        caption_cell(m_valueGrid, row, rec.m_ParamNames[i]);
        m_valueGrid->SetReadOnly(row, 1);
        m_valueGrid->AutoSizeRow(row, false);
        ColourCell(rec, row, m_valueGrid, 1);
        // Pushed once per appended row, which keeps the vector index equal to the grid row.
        m_valueRows.push_back(i);
    }

    // Phases L1..L3 of 3- and 4-value parameters.
    static const wchar_t* const PHASE_LABELS[] = {L"Фаза L1", L"Фаза L2", L"Фаза L3"};
    clear_grid(m_phaseGrid);
    m_phaseRows.clear();
    // Example: m_NPh of 2 gives 3 phase columns and, with the caption column, 4 grid columns.
    m_phaseCols = phase_columns(rec);
    m_phaseGrid->AppendCols(m_phaseCols + 1);
    m_phaseGrid->SetColLabelValue(0, L"Параметр");
    for (int c = 1; c <= m_phaseCols; ++c)
        m_phaseGrid->SetColLabelValue(c, PHASE_LABELS[c - 1]);
    m_phaseGrid->SetColSize(0, 200);
    m_phaseGrid->SetRowLabelSize(1);
    for (int i = 0; i < N_PARMS; ++i) {
        if (!shown_with_count(rec, i, {3, 4}))
            continue;
        m_phaseGrid->AppendRows(1);
        const int row = m_phaseGrid->GetNumberRows() - 1;
        caption_cell(m_phaseGrid, row, rec.m_ParamNames[i]);
        m_phaseGrid->AutoSizeRow(row, false);
        for (int c = 1; c <= m_phaseCols; ++c) {
            m_phaseGrid->SetReadOnly(row, c);
            ColourCell(rec, row, m_phaseGrid, c);
        }
        m_phaseRows.push_back(i);
    }

    // Harmonic orders 1..n of the 50-value parameters.
    clear_grid(m_harmonicGrid);
    m_harmonicRows.clear();
    // A count of 0 leaves only the caption column; the rows are still added, and UpdateValues
    // writes nothing to them.
    m_harmonicCols = rec.HarmonicsInUse();
    m_harmonicGrid->AppendCols(m_harmonicCols + 1);
    m_harmonicGrid->SetRowLabelSize(1);
    m_harmonicGrid->SetColSize(0, 200);
    for (int i = 0; i < N_PARMS; ++i) {
        if (!shown_with_count(rec, i, {50}))
            continue;
        m_harmonicGrid->AppendRows(1);
        const int row = m_harmonicGrid->GetNumberRows() - 1;
        caption_cell(m_harmonicGrid, row, rec.m_ParamNames[i]);
        for (int k = 1; k <= m_harmonicCols; ++k) {
            m_harmonicGrid->SetReadOnly(row, k);
            ColourCell(rec, row, m_harmonicGrid, k);
        }
        m_harmonicGrid->AutoSizeRow(row, false);
        m_harmonicRows.push_back(i);
    }
    m_harmonicGrid->SetColLabelValue(0, L"Параметр");
    // Column k is labelled with the harmonic order k, matching element k - 1, which UpdateValues
    // writes there.
    for (int k = 1; k <= m_harmonicCols; ++k)
        m_harmonicGrid->SetColLabelValue(k, wxString::Format("%d", k));
}

void MyChild::UpdateValues(DeviceRecord& rec)
{
    // Held across the whole update, alarm handling and text formatting included, so everything
    // shown comes from one state of the record.
    wxMutexLocker lock(rec.m_Mutex);
    // New settings not yet taken by the acquisition thread: the values still follow the
    // old ones, so the window keeps what it shows.
    if (rec.m_Changed)
        return;

    // Each update made while the alarm is set swaps the instrument node between the normal and
    // alarm pictures, so the node blinks at the update rate, and queues one sound event to the
    // main frame; without a tree or node only the sound is queued.
    if (rec.m_IsAlarm) {
        MyFrame* frame = dynamic_cast<MyFrame*>(GetMDIParent());
        MyTreeCtrl* tree = frame ? frame->GetTree() : nullptr;
        if (tree) {
            const wxTreeItemId node = tree->FindItem(tree->GetRootItem(), NODE_DEVICE, m_device);
            if (node.IsOk()) {
                const int image = tree->GetItemImage(node) == TREE_IMAGE_NORMAL
                                      ? TREE_IMAGE_ALARM
                                      : TREE_IMAGE_NORMAL;
                tree->SetItemImage(node, image, wxTreeItemIcon_Normal);
                tree->SetItemImage(node, image, wxTreeItemIcon_Selected);
            }
        }
        wxQueueEvent(GetMDIParent(), new wxCommandEvent(wxEVT_ALARM_SOUND, 0));
    }

    // Computed once per update and passed, with each parameter's register address and the record's
    // scale, to FormatRegDouble.
    const uint32_t key = VersionToInt(rec.m_str_swver);
    auto text = [&](int parm, size_t element) {
        const std::vector<double>& values = rec.m_Values[parm];
        // An element the values vector lacks shows as 0 instead of being read past the vector's
        // end.
        const double v = element < values.size() ? values[element] : 0.0;
        return FormatRegDouble(key, static_cast<uint16_t>(ParmTable[parm].address), v,
                               rec.m_Scale);
    };

    {
        wxGridUpdateLocker batch_values(m_valueGrid);
        wxGridUpdateLocker batch_phases(m_phaseGrid);
        wxGridUpdateLocker batch_harmonics(m_harmonicGrid);
        for (size_t row = 0; row < m_valueRows.size(); ++row) {
            const int parm = m_valueRows[row];
            // Only parameters flagged fresh are rewritten; the others keep the text of the last
            // update. A 4-value parameter shows element 3 here, its sum, while its phases go to
            // the phase grid.
            if (rec.m_Fresh.Get(parm))
                set_if_differs(m_valueGrid, int(row), 1,
                               text(parm, ParmTable[parm].count == 4 ? 3 : 0));
        }
        // Phase column c shows element c - 1: L1 is values[0] and L3 is values[2].
        for (size_t row = 0; row < m_phaseRows.size(); ++row) {
            const int parm = m_phaseRows[row];
            if (rec.m_Fresh.Get(parm))
                for (int c = 1; c <= m_phaseCols; ++c)
                    set_if_differs(m_phaseGrid, int(row), c, text(parm, size_t(c - 1)));
        }
        // Harmonic column k shows element k - 1, so order 1 is values[0].
        for (size_t row = 0; row < m_harmonicRows.size(); ++row) {
            const int parm = m_harmonicRows[row];
            if (rec.m_Fresh.Get(parm))
                for (int k = 1; k <= m_harmonicCols; ++k)
                    set_if_differs(m_harmonicGrid, int(row), k, text(parm, size_t(k - 1)));
        }
    }

    wxString info = wxString::Format(L"Название=%s\n\n", rec.m_str_devname);
    info += wxString::Format(L"Серийный номер=%s\n\n", rec.m_str_serial);
    info += wxString::Format(L"Версия ПО=%s\n", rec.m_str_swver);
    info += wxString::Format(L"Версия аппаратуры=%s\n", rec.m_str_hwver);
    info += wxString::Format(L"Опции=%s", rec.m_str_implementation);
    // The whole text is built and compared first, so the control is rewritten only on a change;
    // Freeze and Thaw keep the clear-and-append from being painted in two steps.
    if (m_infoText->GetValue() != info) {
        m_infoText->Freeze();
        m_infoText->Clear();
        m_infoText->AppendText(info);
        m_infoText->Thaw();
    }

    // The title follows the serial number and replaces the title given at construction.
    if (GetTitle() != rec.m_str_serial)
        SetTitle(rec.m_str_serial);

    const wxString clock = clock_text(rec.m_DevClock);
    if (m_clockText->GetValue() != clock)
        m_clockText->SetValue(clock);

    const wxString load = wxString::Format("Circle max %d msec, min %d msec",
                                           rec.m_CircleLoadMax, rec.m_CircleLoadMin);
    // Skipped when no status line has been created, since GetStatusBar then returns null.
    if (GetStatusBar() && GetStatusBar()->GetStatusText(0) != load)
        SetStatusText(load, 0);
}

void MyChild::OnSetClock(wxCommandEvent&)
{
    // Checks the device index against N_DEVICES and the slot before dereferencing it; with no
    // dialog installed the button does nothing.
    if (!g_clockDialog || m_device < 0 || m_device >= N_DEVICES || !g_devices[m_device])
        return;
    wxString clock;
    {
        // Under the mutex: the acquisition thread writes the clock while it runs.
        DeviceRecord& rec = *g_devices[m_device];
        wxMutexLocker lock(rec.m_Mutex);
        clock = clock_text(rec.m_DevClock);
    }
    // Called after the lock's scope closes, so the dialog runs without holding the record's mutex.
    g_clockDialog(this, m_device, clock);
}
