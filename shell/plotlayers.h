// The layers of a plot window: a horizontal date-time scale, a vertical scale that labels
// each series' band with the series' own range, and one data layer per series. The plot
// area is cut into equal horizontal bands, one per data layer in list order; each data
// layer scales its own value range into 90 % of its band. GUI thread only.
#pragma once

#include <wx/font.h>
#include <wx/object.h>
#include <wx/pen.h>
#include <wx/string.h>

#include "shell/plotmath.h"

class wxDC;
class qmWindow;

enum qmLayerType { qmLAYER_UNDEF = 0, qmLAYER_AXIS = 1, qmLAYER_PLOT = 2 };

// Alignment of the scales: the time scale along the bottom, the value scale at the left.
enum { qmALIGN_BOTTOM = 2, qmALIGN_LEFT = 2 };
// Label kind of the time scale: date and time of day.
enum { qmX_DATETIME = 4 };

class qmLayer : public wxObject {
public:
    qmLayer();

    // Whether the layer's X range counts for the window's fit.
    virtual bool HasBounds() { return true; }
    virtual bool IsMovableBox() { return false; }
    virtual double MinX() { return -1.0; }
    virtual double MaxX() { return 1.0; }
    virtual double MinY() { return -1.0; }
    virtual double MaxY() { return 1.0; }
    virtual void Draw(wxDC& dc, qmWindow& w) = 0;

    const wxString& GetName() const { return m_name; }
    void SetName(const wxString& name) { m_name = name; }
    int GetLayerType() const { return m_type; }
    const wxFont& GetFont() const { return m_font; }
    void SetFont(const wxFont& font) { m_font = font; }
    const wxPen& GetPen() const { return m_pen; }
    void SetPen(const wxPen& pen) { m_pen = pen; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }

protected:
    wxFont m_font;
    wxPen m_pen;
    wxString m_name;
    int m_type = qmLAYER_UNDEF;
    bool m_visible = true;

    wxDECLARE_ABSTRACT_CLASS(qmLayer);
};

// The horizontal time scale: axis line, top border, a tick at every step and a dotted grid
// line with a label where the labels have room.
class qmScaleX : public qmLayer {
public:
    qmScaleX(const wxString& name = "X", int align = qmALIGN_BOTTOM, bool ticks = true,
             int labelType = qmX_DATETIME);

    bool HasBounds() override { return false; }
    void Draw(wxDC& dc, qmWindow& w) override;

    void SetLabelType(int kind) { m_labelType = kind; }
    int GetLabelType() const { return m_labelType; }

protected:
    int m_align;
    bool m_ticks;
    int m_labelType;
    wxString m_labelFormat;

    wxDECLARE_DYNAMIC_CLASS(qmScaleX);
};

// The vertical scale: axis and right border, dotted separators between the bands, and per
// band the series' maximum and minimum at the rows they are drawn at.
class qmScaleY : public qmLayer {
public:
    qmScaleY(const wxString& name = "Y", int align = qmALIGN_LEFT, bool ticks = true);

    bool HasBounds() override { return false; }
    void Draw(wxDC& dc, qmWindow& w) override;

protected:
    int m_align;
    bool m_ticks;
    wxString m_labelFormat;

    wxDECLARE_DYNAMIC_CLASS(qmScaleY);
};

// One series: its last 21 points, drawn as a polyline inside its own band, and its name
// in the right margin beside the band.
class qmFXYVector : public qmLayer {
public:
    explicit qmFXYVector(const wxString& name = wxEmptyString);

    void AppendPoint(double x, double y);
    const plotmath::RollingSeries& Points() const { return m_points; }

    double MinX() override { return m_points.MinX(); }
    double MaxX() override { return m_points.MaxX(); }
    double MinY() override { return m_points.MinY(); }
    double MaxY() override { return m_points.MaxY(); }
    void Draw(wxDC& dc, qmWindow& w) override;

protected:
    plotmath::RollingSeries m_points;
    unsigned m_index = 0;  // read position while drawing

    wxDECLARE_DYNAMIC_CLASS(qmFXYVector);
};
