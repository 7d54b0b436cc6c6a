// The live value window of one instrument: three grids of the shown parameters, the
// instrument's identification and clock, and its processing-cycle load.
#pragma once

#include <vector>
#include <wx/mdi.h>

class DeviceRecord;
class wxButton;
class wxGrid;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;

// The clock dialog that the set-clock button opens with the instrument clock preset
// ("dd-mm-yyyy hh:mm:ss"); it sets the clock itself. Until it exists the button does nothing.
using ClockDialogFn = void (*)(wxWindow* parent, int device, const wxString& clock);
extern ClockDialogFn g_clockDialog;

class MyChild : public wxMDIChildFrame {
public:
    // Adds itself to g_child_frames; removes itself when destroyed.
    MyChild(wxMDIParentFrame* parent, const wxString& title, int device);
    ~MyChild() override;

    // Rebuilds the three grids from the record's display settings.
    void FillGrids(DeviceRecord& rec);
    // Writes the record's current values and texts into the window; does nothing while
    // the record's m_Changed is set.
    void UpdateValues(DeviceRecord& rec);
    // Colours the caption cell and the value cell `col` of a row.
    void ColourCell(const DeviceRecord& rec, int row, wxGrid* grid, int col);

    void OnSetClock(wxCommandEvent& event);

    int GetDevice() const { return m_device; }
    int GetMode() const { return m_mode; }

    // wxGTK's MDI children are notebook pages without a status bar; this window keeps
    // a status line of its own below its contents and these three serve it.
    wxStatusBar* CreateStatusBar(int number = 1, long style = 0, wxWindowID id = 0,
                                 const wxString& name = wxEmptyString) override;
    wxStatusBar* GetStatusBar() const override { return m_statusLine; }
    void SetStatusText(const wxString& text, int number = 0) override;

    wxGrid* GetValueGrid() const { return m_valueGrid; }
    wxGrid* GetPhaseGrid() const { return m_phaseGrid; }
    wxGrid* GetHarmonicGrid() const { return m_harmonicGrid; }
    wxTextCtrl* GetInfoText() const { return m_infoText; }
    wxTextCtrl* GetClockText() const { return m_clockText; }

private:
    wxStaticText* m_infoLabel;
    wxStaticText* m_clockLabel;
    wxGrid* m_valueGrid;
    wxGrid* m_phaseGrid;
    wxTextCtrl* m_infoText;
    wxTextCtrl* m_clockText;
    wxGrid* m_harmonicGrid;
    wxButton* m_setClock;
    wxStatusBar* m_statusLine = nullptr;
    // What FillGrids laid out: the parameter of each row and the value columns, so that
    // an update writes only where the grids have cells.
    std::vector<int> m_valueRows, m_phaseRows, m_harmonicRows;
    int m_phaseCols = 0;
    int m_harmonicCols = 0;
    int m_device;
    int m_mode = 0;  // 0 value window; the chart window carries 1
};
