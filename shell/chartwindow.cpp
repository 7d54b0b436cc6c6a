/*
 * Builds the chart child frame and feeds it from a device record, reading the record under its
 * mutex. SetupSeries replaces the plot layers with one series per usable slot. AppendData adds one
 * point to each series, pairing the k-th plot layer with the k-th slot as they stood at the last
 * SetupSeries.
 */
#include "shell/chartwindow.h"

#include <algorithm>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include "device/devicerecord.h"
#include "shell/childstatus.h"
#include "shell/mdi.h"
#include "shell/plotlayers.h"
#include "shell/plotmath.h"
#include "shell/qmwindow.h"

std::vector<PlottedSlot> plotted_slots(const DeviceRecord& rec)
{
    std::vector<PlottedSlot> slots;
    for (int i = 0; i < N_PLOT_ITEMS; ++i) {
        PlottedSlot s{i, -1, -1, wxString()};
        // A slot is kept only when GetPlotItem succeeds and the element index lies within the
        // parameter's values, so AppendData can read m_Values directly.
        if (rec.GetPlotItem(i, s.parm, s.element, &s.name) && s.parm >= 0 &&
            s.element >= 0 && size_t(s.element) < rec.m_Values[s.parm].size())
            slots.push_back(s);
    }
    return slots;
}

plotChild::plotChild(wxMDIParentFrame* parent, const wxString& title, int device)
    : wxMDIChildFrame(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
                      wxDEFAULT_FRAME_STYLE | wxMAXIMIZE, "frame"),
      m_device(device)
{
    g_child_frames.push_back(this);
    SetMinSize(wxSize(300, 300));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    const wxFont font(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL);
    m_plot = new qmWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(100, 100), wxSUNKEN_BORDER);
    auto* xscale = new qmScaleX("X", qmALIGN_BOTTOM, true);
    xscale->SetLabelType(qmX_DATETIME);
    auto* yscale = new qmScaleY("Y", qmALIGN_LEFT, true);
    xscale->SetFont(font);
    yscale->SetFont(font);
    // The series names stand in the right margin, the band labels in the left one.
    m_plot->SetMargins(30, 120, 50, 100);
    m_plot->AddLayer(xscale);
    m_plot->AddLayer(yscale);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_plot, 1, wxEXPAND, 0);
    SetAutoLayout(true);
    SetSizer(sizer);
    m_plot->Fit();
}

plotChild::~plotChild()
{
    g_child_frames.remove(this);
}

void plotChild::SetupSeries(qmWindow* window, DeviceRecord& rec)
{
    if (!window)
        return;
    wxMutexLocker lock(rec.m_Mutex);
    // Old layers go first and new ones are added in slot order, which is the order AppendData
    // pairs them in.
    window->DeletePlotLayers();
    const wxPen pen(*wxBLUE, 2, wxPENSTYLE_SOLID);
    for (const PlottedSlot& s : plotted_slots(rec)) {
        auto* layer = new qmFXYVector(s.name);
        layer->SetPen(pen);
        window->AddLayer(layer);
    }
    window->Refresh(false);
}

void plotChild::AppendData(qmWindow* window, DeviceRecord& rec)
{
    if (!window)
        return;
    wxMutexLocker lock(rec.m_Mutex);
    // New settings not yet taken by the acquisition thread: the values still follow the
    // old plot slots, so the chart keeps what it shows.
    if (rec.m_Changed)
        return;
    // Before the instrument's clock was read there is no time to plot a value at.
    double x = 0.0;
    if (plotmath::clock_seconds(rec.m_DevClock, x)) {
        int k = 0;
        for (const PlottedSlot& s : plotted_slots(rec)) {
            // Layers pair with slots by position: with slots 0 and 3 plotted, layer 0 takes slot
            // 0's value and layer 1 takes slot 3's; a layer of another type leaves its slot
            // unplotted.
            auto* layer = dynamic_cast<qmFXYVector*>(window->PlotLayerAt(k++));
            if (!layer)
                continue;
            layer->AppendPoint(x, rec.m_Values[s.parm][s.element]);
            window->Fit();
        }
    }
    // This runs even when no point was added; the title changes only when the serial differs.
    if (GetTitle() != rec.m_str_serial)
        SetTitle(rec.m_str_serial);
}

wxStatusBar* plotChild::CreateStatusBar(int number, long, wxWindowID id, const wxString&)
{
    return child_status_line(this, m_statusLine, number, id);
}

void plotChild::SetStatusText(const wxString& text, int number)
{
    // Text for a missing field, or sent before the line exists, is dropped.
    child_status_text(m_statusLine, text, number);
}
