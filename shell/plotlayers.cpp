/*
 * Draws the chart layers of a qmWindow onto a device context: an X scale with date-time ticks and
 * a dotted grid, a Y scale that splits the plot area into one equal horizontal band per plot layer
 * and labels each with its layer's range, and polylines drawn inside their own band. Every layer
 * reads the window's screen size, margins and view on each Draw. The bands come from the window's
 * plot layer count and each layer's index, so the scale and the plots agree on which band belongs
 * to which layer.
 */
#include "shell/plotlayers.h"

#include <algorithm>
#include <cmath>
#include <wx/dc.h>

#include "shell/qmwindow.h"

// Run-time type information for wxObject; qmLayer is registered as abstract, the other three as
// dynamically creatable.
wxIMPLEMENT_ABSTRACT_CLASS(qmLayer, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(qmScaleX, qmLayer);
wxIMPLEMENT_DYNAMIC_CLASS(qmScaleY, qmLayer);
wxIMPLEMENT_DYNAMIC_CLASS(qmFXYVector, qmLayer);

namespace {

// Draws a line with the layer's pen in another style, then restores the pen.
void styled_line(wxDC& dc, const wxPen& pen, wxPenStyle style, int x1, int y1, int x2, int y2)
{
    // The copy keeps colour and width; restoring afterwards keeps later lines solid.
    wxPen styled(pen);
    styled.SetStyle(style);
    dc.SetPen(styled);
    dc.DrawLine(x1, y1, x2, y2);
    dc.SetPen(pen);
}

} // namespace

// ---------------------------------------------------------------------------------------

qmLayer::qmLayer() : m_font(*wxNORMAL_FONT), m_pen(*wxBLACK_PEN) {}

// ---------------------------------------------------------------------------------------

qmScaleX::qmScaleX(const wxString& name, int align, bool ticks, int labelType)
    : m_align(align), m_ticks(ticks), m_labelType(labelType)
{
    m_name = name;
    m_font = *wxSMALL_FONT;
    m_pen = *wxGREY_PEN;
    m_type = qmLAYER_AXIS;
}

void qmScaleX::Draw(wxDC& dc, qmWindow& w)
{
    if (!m_visible)
        return;
    dc.SetPen(m_pen);
    dc.SetFont(m_font);
    const int W = w.GetScrX(), H = w.GetScrY();
    const plotmath::Margins& m = w.GetMargins();
    // a is the row of the plot area's bottom edge, where the axis line and tick marks go.
    const int a = H - m.bottom;
    dc.DrawLine(m.left, a, W - m.right, a);
    dc.DrawLine(m.left, m.top, W - m.right, m.top);

    // First pass: a 4-pixel mark at every tick inside the plot and the largest label extent, no
    // text yet.
    wxCoord labelW = 0, labelH = 0;
    plotmath::XTicks ticks;
    if (plotmath::x_ticks(w.GetView(), W, ticks)) {
        auto label = [&](double v) { return wxString(plotmath::date_time_label(v)); };
        for (double v : plotmath::tick_values(ticks.first, ticks.step, ticks.end)) {
            const int p = plotmath::x_to_pixel(w.GetView(), v);
            if (p < m.left || p > W - m.right)
                continue;
            dc.DrawLine(p, a, p, a + 4);
            wxCoord tw = 0, th = 0;
            dc.GetTextExtent(label(v), &tw, &th);
            labelW = std::max(labelW, tw);
            labelH = std::max(labelH, th);
        }
        // The second pass uses a step that label_step derives from the tick step and the widest
        // label width, so labels and grid lines may fall on fewer ticks than the marks.
        const double L = plotmath::label_step(w.GetView(), ticks.step, labelW);
        for (double v : plotmath::tick_values(ticks.first, L, ticks.end)) {
            const int p = plotmath::x_to_pixel(w.GetView(), v);
            if (p < m.left || p > W - m.right)
                continue;
            const wxString text = label(v);
            styled_line(dc, m_pen, wxPENSTYLE_DOT, p, a + 4, p, m.top);
            wxCoord tw = 0, th = 0;
            dc.GetTextExtent(text, &tw, &th);
            dc.DrawText(text, p - tw / 2, a + 4);
        }
    }

    wxCoord nw = 0, nh = 0;
    dc.GetTextExtent(m_name, &nw, &nh);
    // The name goes under the labels when the bottom margin has room: labelH 12 and nh 12 need a
    // margin above 32; otherwise it sits at the right end just above the axis. labelH stays 0 when
    // x_ticks failed.
    if (m.bottom > nh + labelH + 8)
        dc.DrawText(m_name, (W - m.right - m.left - nw) >> 1, a + 6 + labelH);
    else
        dc.DrawText(m_name, W - nw - 4, a - 4 - nh);
}

// ---------------------------------------------------------------------------------------

qmScaleY::qmScaleY(const wxString& name, int align, bool ticks) : m_align(align), m_ticks(ticks)
{
    m_name = name;
    m_font = *wxSMALL_FONT;
    m_pen = *wxGREY_PEN;
    m_type = qmLAYER_AXIS;
}

void qmScaleY::Draw(wxDC& dc, qmWindow& w)
{
    if (!m_visible)
        return;
    dc.SetPen(m_pen);
    dc.SetFont(m_font);
    const int W = w.GetScrX(), H = w.GetScrY();
    const plotmath::Margins& m = w.GetMargins();
    const int g = m.left;
    dc.DrawLine(g, m.top, g, H - m.bottom);
    dc.DrawLine(W - m.right, m.top, W - m.right, H - m.bottom);

    // Without plot layers only the two border lines are drawn.
    const int n = w.PlotLayerCount();
    if (n == 0)
        return;
    const int P = H - m.top - m.bottom;
    // Example: P = 300 and n = 3 give h = 100 and dotted separators at top + 100 and top + 200.
    const double h = static_cast<double>(P) / n;
    for (int k = 1; k < n; ++k) {
        const int row = plotmath::to_pixel(k * h + m.top);
        styled_line(dc, m_pen, wxPENSTYLE_DOT, m.left, row, W - m.right, row);
    }

    const std::string custom = m_labelFormat.ToStdString();
    for (int k = 0; k < n; ++k) {
        // Band k is labelled with layer k's maximum at its top and minimum at its bottom, in a
        // format chosen from that range or the custom format.
        const double ymax = w.PlotLayerMaxY(k), ymin = w.PlotLayerMinY(k);
        const std::string format = plotmath::y_label_format(ymin, ymax, custom);
        const wxString upper(plotmath::format_label(format, ymax));
        const wxString lower(plotmath::format_label(format, ymin));
        wxCoord tw = 0, th = 0;
        dc.GetTextExtent(upper, &tw, &th);
        const plotmath::BandLabelRows upper_rows = plotmath::band_label_rows(m.top, h, k, th);
        dc.DrawLine(g, upper_rows.upper_tick, g - 4, upper_rows.upper_tick);
        dc.DrawText(upper, g - tw - 4, upper_rows.upper_text);

        dc.GetTextExtent(lower, &tw, &th);
        // Computed again with the lower text's height, which may differ from the upper one's.
        const plotmath::BandLabelRows lower_rows = plotmath::band_label_rows(m.top, h, k, th);
        dc.DrawLine(m.left, lower_rows.lower_tick, m.left - 4, lower_rows.lower_tick);
        dc.DrawText(lower, g - tw - 4, lower_rows.lower_text);
    }
}

// ---------------------------------------------------------------------------------------

qmFXYVector::qmFXYVector(const wxString& name)
{
    m_name = name;
    m_type = qmLAYER_PLOT;
}

void qmFXYVector::AppendPoint(double x, double y)
{
    m_points.Append(x, y);
}

void qmFXYVector::Draw(wxDC& dc, qmWindow& w)
{
    const int n = w.PlotLayerCount();
    // A layer the window does not count among its plot layers gets an index below 0 and draws
    // nothing.
    const int k = w.PlotLayerIndex(this);
    if (!m_visible || k < 0 || n == 0)
        return;
    dc.SetPen(m_pen);
    const int W = w.GetScrX(), H = w.GetScrY();
    const plotmath::Margins& m = w.GetMargins();
    const int P = H - m.top - m.bottom;
    const plotmath::Band band = plotmath::band_of(m.top, P, n, k);
    // The layer's Y range maps onto band k only, the same band the Y scale labels for index k.
    const plotmath::YMap ymap = plotmath::y_map(MinY(), MaxY(), m.top, P, n, k);

    const std::vector<double>& xs = m_points.xs();
    const std::vector<double>& ys = m_points.ys();
    int px0 = 0, py0 = 0;
    for (m_index = 0; m_index < xs.size(); ++m_index) {
        int px = plotmath::x_to_pixel(w.GetView(), xs[m_index]);
        int py = ymap.row(ys[m_index]);
        // The first point only starts the line; each later one draws the segment from the previous
        // point, clipped to the band and the plot's horizontal range, or skipped when clip_segment
        // finds nothing inside.
        if (m_index > 0) {
            int sx = px0, sy = py0;
            if (plotmath::clip_segment(sx, sy, px, py, band.top, band.bottom, m.left,
                                       W - m.right))
                dc.DrawLine(sx, sy, px, py);
        }
        px0 = px;
        py0 = py;
    }

    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(m_name, &tw, &th);
    // Name in the right margin, vertically centred on the band.
    dc.DrawText(m_name, W - m.right + 4, (band.top + band.bottom) / 2 - th / 2);
}
