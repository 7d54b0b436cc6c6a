// The live chart window of one instrument: one plot window with a date-time scale, a
// value scale per band and one series per assigned plot slot of the instrument's record;
// each finished acquisition cycle adds the current value of every series, stamped with
// the instrument's clock. GUI thread only.
#pragma once

#include <vector>
#include <wx/mdi.h>

class DeviceRecord;
class qmWindow;
class wxStatusBar;

// A plot slot that names a parameter value: the chart's series, in slot order.
struct PlottedSlot {
    int slot;
    int parm;
    int element;
    wxString name;
};
// The caller holds rec.m_Mutex. Slots that name nothing in the parameter table are left
// out, so that no series reads past a parameter's values.
std::vector<PlottedSlot> plotted_slots(const DeviceRecord& rec);

class plotChild : public wxMDIChildFrame {
public:
    // Adds itself to g_child_frames; removes itself when destroyed.
    plotChild(wxMDIParentFrame* parent, const wxString& title, int device);
    ~plotChild() override;

    // Rebuilds the series from the record's plot slots; the points so far are dropped.
    void SetupSeries(qmWindow* window, DeviceRecord& rec);
    void SetupSeries(DeviceRecord& rec) { SetupSeries(m_plot, rec); }
    // One point per series: the record's current values at the instrument's clock.
    // Nothing while the record's m_Changed is set or before the clock was read.
    void AppendData(qmWindow* window, DeviceRecord& rec);
    void AppendData(DeviceRecord& rec) { AppendData(m_plot, rec); }

    int GetDevice() const { return m_device; }
    int GetMode() const { return m_mode; }
    qmWindow* GetPlot() const { return m_plot; }

    // wxGTK's MDI children are notebook pages without a status bar; this window keeps
    // a status line of its own below the plot.
    wxStatusBar* CreateStatusBar(int number = 1, long style = 0, wxWindowID id = 0,
                                 const wxString& name = wxEmptyString) override;
    wxStatusBar* GetStatusBar() const override { return m_statusLine; }
    void SetStatusText(const wxString& text, int number = 0) override;

private:
    int m_device;
    int m_mode = 1;  // the value window carries 0
    qmWindow* m_plot;
    wxStatusBar* m_statusLine = nullptr;
};
