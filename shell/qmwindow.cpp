/*
 * A wx window that owns an ordered deque of layers and paints them through an off-screen bitmap.
 * OnPaint recreates the bitmap when the size changes, Render paints margins, plot area and each
 * layer in list order into it, and the result is blitted in one piece. Every size event refits the
 * X view to the layers' X bounds, and right-button drags shift it; a right click without a drag
 * opens the popup menu. Data layers are numbered among themselves in list order, a numbering that
 * PlotLayerIndex, PlotLayerAt and the Y bound getters share.
 */
#include "shell/qmwindow.h"

#include <cmath>
#include <wx/dcclient.h>

#include "shell/plotlayers.h"

wxIMPLEMENT_DYNAMIC_CLASS(qmWindow, wxWindow);

wxBEGIN_EVENT_TABLE(qmWindow, wxWindow)
    EVT_PAINT(qmWindow::OnPaint)
    EVT_SIZE(qmWindow::OnSize)
    EVT_RIGHT_DOWN(qmWindow::OnRightDown)
    EVT_RIGHT_UP(qmWindow::OnRightUp)
    EVT_MOTION(qmWindow::OnMouseMove)
    EVT_LEFT_DOWN(qmWindow::OnLeftDown)
    EVT_LEFT_UP(qmWindow::OnLeftUp)
wxEND_EVENT_TABLE()

qmWindow::qmWindow() = default;

qmWindow::qmWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
    : wxWindow(parent, id, pos, size, style, "qmplot")
{
    Init();
}

void qmWindow::Init()
{
    m_popmenu.Append(qmID_CENTER, "Center", "Center plot view to this position");
    m_popmenu.Append(qmID_FIT, "Fit", "Set plot view to show all items");
    m_popmenu.Append(qmID_ZOOM_IN, "Zoom in", "Zoom in plot view.");
    m_popmenu.Append(qmID_ZOOM_OUT, "Zoom out", "Zoom out plot view.");
    m_popmenu.Append(qmID_HELP_MOUSE, "Show mouse commands...",
                     "Show help about the mouse commands.");

    m_bgColour = *wxWHITE;
    m_fgColour = *wxBLACK;
    SetBackgroundColour(m_bgColour);
    SetForegroundColour(m_fgColour);
    SetMinSize(wxSize(128, 128));
    // Every pixel comes from the off-screen bitmap: the toolkit erases nothing.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Refresh(false);
}

qmWindow::~qmWindow()
{
    DeleteAllLayers();
    // The bitmap leaves the memory DC before it is deleted, as in OnPaint.
    m_buff_dc.SelectObject(wxNullBitmap);
    delete m_buff_bmp;
}

void qmWindow::AddLayer(qmLayer* layer)
{
    // A null layer is ignored; an added one is deleted by DeleteAllLayers, DeletePlotLayers or the
    // destructor.
    if (layer)
        m_layers.push_back(layer);
}

void qmWindow::DeleteAllLayers()
{
    for (qmLayer* layer : m_layers)
        delete layer;
    m_layers.clear();
}

void qmWindow::DeletePlotLayers()
{
    // A new deque is built so the kept layers stay in order and nothing is erased while iterating.
    std::deque<qmLayer*> kept;
    for (qmLayer* layer : m_layers) {
        if (layer->GetLayerType() == qmLAYER_PLOT)
            delete layer;
        else
            kept.push_back(layer);
    }
    m_layers.swap(kept);
}

int qmWindow::PlotLayerCount() const
{
    int n = 0;
    for (const qmLayer* layer : m_layers)
        n += layer->GetLayerType() == qmLAYER_PLOT;
    return n;
}

int qmWindow::PlotLayerIndex(const qmLayer* layer) const
{
    if (!layer || layer->GetLayerType() != qmLAYER_PLOT)
        return -1;
    int k = 0;
    // k counts the data layers before the match: in [scale X, scale Y, A, B] layer B gets 1. A
    // data layer of another window walks the whole list and gets -1.
    for (const qmLayer* l : m_layers) {
        if (l == layer)
            return k;
        k += l->GetLayerType() == qmLAYER_PLOT;
    }
    return -1;  // not one of this window's layers
}

qmLayer* qmWindow::PlotLayerAt(int k) const
{
    if (k < 0)
        return nullptr;
    for (qmLayer* layer : m_layers)
        if (layer->GetLayerType() == qmLAYER_PLOT && k-- == 0)
            return layer;
    return nullptr;
}

double qmWindow::PlotLayerMaxY(int k) const
{
    qmLayer* layer = PlotLayerAt(k);
    // No layer at k gives the 1 an empty series reports; PlotLayerMinY likewise gives -1.
    return layer ? layer->MaxY() : 1.0;
}

double qmWindow::PlotLayerMinY(int k) const
{
    qmLayer* layer = PlotLayerAt(k);
    return layer ? layer->MinY() : -1.0;
}

bool qmWindow::ComputeXBounds()
{
    bool any = false;
    double lo = 0.0, hi = 0.0;
    for (qmLayer* layer : m_layers) {
        if (!layer->HasBounds())
            continue;
        // The first counting layer seeds lo and hi, so the range need not include 0; an empty data
        // layer still counts, with its -1 to 1.
        if (!any) {
            lo = layer->MinX();
            hi = layer->MaxX();
            any = true;
        } else {
            lo = std::min(lo, layer->MinX());
            hi = std::max(hi, layer->MaxX());
        }
    }
    if (any) {
        m_minX = lo;
        m_maxX = hi;
    }
    return any;
}

void qmWindow::FitX(double xmin, double xmax)
{
    m_desiredXmin = xmin;
    m_desiredXmax = xmax;
    // The client size is read now, so the fit uses the current width and GetScrX and GetScrY
    // follow it before the next paint.
    GetClientSize(&m_scrX, &m_scrY);
    m_view = plotmath::fit_x(xmin, xmax, m_scrX, m_margin);
    Refresh(false);
}

void qmWindow::Fit()
{
    if (ComputeXBounds())
        FitX(m_minX, m_maxX);
}

void qmWindow::SetMargins(int top, int right, int bottom, int left)
{
    // Neither refits nor repaints: the plot area moves at the next Render, the X view only at the
    // next FitX or Fit.
    m_margin = plotmath::Margins{top, right, bottom, left};
}

void qmWindow::Render(wxDC& dc, int width, int height)
{
    // Stored first, so the size is current while the layers draw below.
    m_scrX = width;
    m_scrY = height;
    const plotmath::Margins& m = m_margin;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetTextForeground(m_fgColour);
    dc.SetBrush(wxBrush(wxColour("#d4d0c8"), wxBRUSHSTYLE_SOLID));
    // Four margin strips in one fixed grey, then the plot area in the background colour; the
    // layers then paint in list order, each over the ones before.
    dc.DrawRectangle(0, 0, width, m.top);
    dc.DrawRectangle(0, height - m.bottom, width, m.bottom);
    dc.DrawRectangle(0, m.top, m.left, height - m.bottom - m.top);
    dc.DrawRectangle(width - m.right, m.top, m.right, height - m.bottom - m.top);
    dc.SetBrush(wxBrush(m_bgColour, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(m.left, m.top, width - m.left - m.right, height - m.bottom - m.top);
    for (qmLayer* layer : m_layers)
        layer->Draw(dc, *this);
}

void qmWindow::OnPaint(wxPaintEvent&)
{
    wxPaintDC paint(this);
    int width = 0, height = 0;
    paint.GetSize(&width, &height);
    // A zero-sized window has nothing to show and would need a zero-sized bitmap.
    if (width <= 0 || height <= 0)
        return;
    // Recreated only when the size changes or no bitmap exists yet.
    if (width != m_last_lx || height != m_last_ly || !m_buff_bmp) {
        m_buff_dc.SelectObject(wxNullBitmap);
        delete m_buff_bmp;
        m_buff_bmp = new wxBitmap(width, height);
        m_buff_dc.SelectObject(*m_buff_bmp);
        m_last_lx = width;
        m_last_ly = height;
    }
    Render(m_buff_dc, width, height);
    // The frame is built off screen and copied at once, so partial drawing is not seen.
    paint.Blit(0, 0, width, height, &m_buff_dc, 0, 0);
}

void qmWindow::OnSize(wxSizeEvent&)
{
    // Fit repaints through FitX; this Refresh covers the case where no layer has bounds and Fit
    // does nothing.
    Fit();
    Refresh(false);
}

void qmWindow::OnRightDown(wxMouseEvent& event)
{
    // A new right press starts with no drag; OnRightUp reads the flag to choose between pan and
    // popup.
    m_mouseMovedAfterRightClick = false;
    m_mouseRClick_X = event.GetX();
    m_mouseRClick_Y = event.GetY();
    SetCursor(*wxHOURGLASS_CURSOR);
    event.Skip();
}

void qmWindow::OnMouseMove(wxMouseEvent& event)
{
    if (event.m_rightDown) {
        m_mouseMovedAfterRightClick = true;
        // dx is the previous column minus the current one, and the start follows the cursor, so
        // each motion event pans only its own step. Dragging 10 pixels right at scale 2 gives dx
        // -10, d -5: the view starts 5 units earlier, the data following the cursor, and the
        // desired range moves with it.
        const int dx = m_mouseRClick_X - event.GetX();
        m_mouseRClick_X = event.GetX();
        m_mouseRClick_Y = event.GetY();
        // A view without a usable scale has no pixel size to pan by.
        if (plotmath::usable_scale(m_view.scale)) {
            const double d = dx / m_view.scale;
            m_view.pos += d;
            m_desiredXmin += d;
            m_desiredXmax += d;
        }
        Refresh(false);
    } else if (event.m_leftDown) {
        // A left drag only repaints.
        Refresh(false);
    }
    event.Skip();
}

void qmWindow::OnRightUp(wxMouseEvent& event)
{
    SetCursor(*wxSTANDARD_CURSOR);
    // Only a click without a drag opens the menu, and its position is kept for GetClickedPosition.
    if (!m_mouseMovedAfterRightClick) {
        m_clickedX = event.GetX();
        m_clickedY = event.GetY();
        ShowPopup(event.GetPosition());
    }
    event.Skip();
}

void qmWindow::ShowPopup(const wxPoint& at)
{
    PopupMenu(&m_popmenu, at);
}

void qmWindow::OnLeftDown(wxMouseEvent& event)
{
    m_mouseLClick_X = event.GetX();
    m_mouseLClick_Y = event.GetY();
    event.Skip();
}

void qmWindow::OnLeftUp(wxMouseEvent& event)
{
    // The release passes on to other handlers; the window acts on no left release itself.
    event.Skip();
}
