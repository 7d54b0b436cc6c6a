// The drawing surface of the chart window: an ordered list of plot layers painted through
// an off-screen bitmap, the horizontal view transform (data X to pixels) fitted to the
// data layers, and panning with the right mouse button. Each data layer maps its values
// into its own band, so the window keeps no vertical transform. GUI thread only.
#pragma once

#include <deque>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/window.h>

#include "shell/plotmath.h"

class qmLayer;

// Entries of the right-click menu; the system gives them no action.
enum {
    qmID_FIT = 2000,
    qmID_ZOOM_IN = 2001,
    qmID_ZOOM_OUT = 2002,
    qmID_CENTER = 2003,
    qmID_HELP_MOUSE = 2005,
};

class qmWindow : public wxWindow {
public:
    qmWindow();
    qmWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0);
    ~qmWindow() override;

    // Appends a layer at the end of the drawing order; the window owns it.
    void AddLayer(qmLayer* layer);
    const std::deque<qmLayer*>& Layers() const { return m_layers; }
    void DeleteAllLayers();
    // Deletes the data layers; the scales stay.
    void DeletePlotLayers();

    int PlotLayerCount() const;
    // -1 for a layer that is not a data layer; else the data layers before it.
    int PlotLayerIndex(const qmLayer* layer) const;
    qmLayer* PlotLayerAt(int k) const;
    double PlotLayerMaxY(int k) const;
    double PlotLayerMinY(int k) const;

    // X bounds over the layers whose bounds count; false (members untouched) when none.
    bool ComputeXBounds();
    void FitX(double xmin, double xmax);
    // Refits X to the data layers; nothing when there is none.
    void Fit() override;

    // Paints the margins, the plot area and every layer for a surface of width x height
    // (the window's size from then on).
    void Render(wxDC& dc, int width, int height);

    void SetMargins(int top, int right, int bottom, int left);
    int GetMarginTop() const { return m_margin.top; }
    int GetMarginRight() const { return m_margin.right; }
    int GetMarginBottom() const { return m_margin.bottom; }
    int GetMarginLeft() const { return m_margin.left; }
    const plotmath::Margins& GetMargins() const { return m_margin; }

    double GetXscl() const { return m_view.scale; }
    double GetXpos() const { return m_view.pos; }
    const plotmath::XView& GetView() const { return m_view; }
    int GetScrX() const { return m_scrX; }
    int GetScrY() const { return m_scrY; }
    double GetDesiredXmin() const { return m_desiredXmin; }
    double GetDesiredXmax() const { return m_desiredXmax; }
    double GetMinX() const { return m_minX; }
    double GetMaxX() const { return m_maxX; }
    wxMenu* GetPopupMenu() { return &m_popmenu; }
    // Where the popup menu was last opened.
    wxPoint GetClickedPosition() const { return wxPoint(m_clickedX, m_clickedY); }

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnRightDown(wxMouseEvent& event);
    void OnRightUp(wxMouseEvent& event);
    void OnMouseMove(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

protected:
    // Opens the right-click menu at a point (a test stands in for the pop-up).
    virtual void ShowPopup(const wxPoint& at);

private:
    void Init();

    std::deque<qmLayer*> m_layers;
    wxMenu m_popmenu;
    wxColour m_bgColour;
    wxColour m_fgColour;
    wxColour m_axColour;
    int m_last_lx = 0, m_last_ly = 0;
    wxMemoryDC m_buff_dc;
    wxBitmap* m_buff_bmp = nullptr;
    plotmath::Margins m_margin;
    double m_desiredXmin = 0.0, m_desiredXmax = 1.0;
    double m_minX = 0.0, m_maxX = 0.0;
    plotmath::XView m_view;
    int m_scrX = 64, m_scrY = 64;
    bool m_mouseMovedAfterRightClick = false;
    int m_mouseRClick_X = 0, m_mouseRClick_Y = 0;
    int m_mouseLClick_X = 0, m_mouseLClick_Y = 0;
    int m_clickedX = 0, m_clickedY = 0;

    wxDECLARE_DYNAMIC_CLASS(qmWindow);
    wxDECLARE_EVENT_TABLE();
};
