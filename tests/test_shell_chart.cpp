// The live charts in-process under Xvfb: the plot window and its layers drawn into a
// bitmap and read back pixel by pixel, the chart window fed from a record and from the
// simulated instrument, and the plotted-parameter dialog with what OK and Cancel store.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include "tests/gui_test_support.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "shell/DataSetsWrapper.h"
#include "database/appstate.h"
#include "shell/chartwindow.h"
#include "device/devicerecord.h"
#include "device/link.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mytree.h"
#include "shell/plotlayers.h"
#include "shell/qmwindow.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

namespace {

// Five passes over the pending-event queue, so that events queued by handlers of earlier events,
// such as a deferred window deletion, are also handled before the test goes on.
void pump()
{
    for (int i = 0; i < 5; ++i)
        wxTheApp->ProcessPendingEvents();
}

// Finds the index in ParmTable by linear search on the name. An unknown name adds a non-fatal
// failure and yields 0, so the test carries on with the first parameter instead of indexing out of
// range.
int parm_index(const wchar_t* name)
{
    for (int i = 0; i < N_PARMS; ++i)
        if (wxString(ParmTable[i].name) == name)
            return i;
    ADD_FAILURE() << "no parameter " << wxString(name);
    return 0;
}

// Group of a parameter with more than one value in the plot slots.
int group_of(const wchar_t* name)
{
    // Numbers groups the way the plot slots store them: 0 is no parameter and 1 is the
    // main-parameter group, so every parameter whose count is not one is numbered from 2 in table
    // order. The dialog tests below find "actpwr" at choice position 2. A name that is not found
    // also yields 0, the empty group.
    int g = 2;
    for (int i = 0; i < N_PARMS; ++i) {
        if (ParmTable[i].count == 1)
            continue;
        if (wxString(ParmTable[i].name) == name)
            return g;
        ++g;
    }
    ADD_FAILURE() << "no multi-value parameter " << wxString(name);
    return 0;
}

// Draws a plot window into a bitmap of its current client size.
wxImage render(qmWindow* plot)
{
    const wxSize size = plot->GetClientSize();
    wxBitmap bitmap(size.x, size.y);
    {
        // The DC lives in its own block so that it lets go of the bitmap before ConvertToImage
        // reads it.
        wxMemoryDC dc(bitmap);
        plot->Render(dc, size.x, size.y);
    }
    return bitmap.ConvertToImage();
}

bool blue(const wxImage& img, int x, int y)
{
    // The thresholds are loose so that the blended edge pixels of the 2-pixel wxBLUE pen still
    // count. White and the grey 0x80 scale lines both fail this test.
    return img.GetBlue(x, y) > 150 && img.GetRed(x, y) < 120 && img.GetGreen(x, y) < 120;
}

bool colour_is(const wxImage& img, int x, int y, unsigned char r, unsigned char g,
               unsigned char b)
{
    // An exact match on all three channels, used for the flat fills of the margins, the plot area
    // and the scale lines.
    return img.GetRed(x, y) == r && img.GetGreen(x, y) == g && img.GetBlue(x, y) == b;
}

// Rows of column x between y0 and y1 (exclusive) that are blue.
std::vector<int> blue_rows(const wxImage& img, int x, int y0, int y1)
{
    std::vector<int> rows;
    for (int y = y0; y < y1; ++y)
        if (blue(img, x, y))
            rows.push_back(y);
    return rows;
}

bool near(const std::vector<int>& rows, int row, int tolerance = 3)
{
    // Returns false on an empty list, so a line that was never drawn fails. Otherwise every blue
    // row must lie within the tolerance: rows {189, 190, 191} pass near 190, but one stray row at
    // 200 fails it.
    return !rows.empty() &&
           std::all_of(rows.begin(), rows.end(),
                       [&](int r) { return r >= row - tolerance && r <= row + tolerance; });
}

// ---- the plot window on its own -----------------------------------------------------

// Counts the right-click menus instead of opening them (a pop-up would wait for a click).
class CountingPlot : public qmWindow {
public:
    using qmWindow::qmWindow;
    // Counts how many right clicks reached ShowPopup.
    int popups = 0;

protected:
    // Overrides the hook that would otherwise open the menu and wait.
    void ShowPopup(const wxPoint&) override { ++popups; }
};

class PlotWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "plot");
        m_plot = new CountingPlot(m_frame, wxID_ANY, wxPoint(0, 0), wxSize(100, 100), 0);
        // The margins go in the order top, right, bottom, left, as the later tests read them back.
        // With the 620 by 400 size set next, the plot area runs from x 100 to 500 and from y 30 to
        // 350, which is 400 by 320 pixels.
        m_plot->SetMargins(30, 120, 50, 100);
        m_plot->SetSize(0, 0, 620, 400);
        // Every pixel position in these tests depends on the client area being exactly this size.
        ASSERT_EQ(m_plot->GetClientSize(), wxSize(620, 400));
    }
    void TearDown() override
    {
        // Destroy only schedules the deletion; the pump lets it run before the next test builds
        // its own frame.
        m_frame->Destroy();
        pump();
    }

    qmFXYVector* AddSeries(std::initializer_list<std::pair<double, double>> points)
    {
        auto* layer = new qmFXYVector("series");
        // Each series gets a blue 2-pixel pen so that blue() and blue_rows() can pick it out from
        // the grey scales.
        layer->SetPen(wxPen(*wxBLUE, 2));
        for (const auto& p : points)
            layer->AppendPoint(p.first, p.second);
        m_plot->AddLayer(layer);
        return layer;
    }

    void Mouse(wxEventType type, int x, int y, bool right_down)
    {
        // Builds the mouse event by hand, with its position and right-button state, and hands it
        // straight to the plot. No real pointer is needed, and motion events carry m_rightDown so
        // that they count as a drag.
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_rightDown = right_down;
        e.SetEventObject(m_plot);
        m_plot->ProcessWindowEvent(e);
    }

    wxFrame* m_frame = nullptr;
    CountingPlot* m_plot = nullptr;
};

TEST_F(PlotWindow, WithoutDataTheViewStaysAndOnlyMarginsAndScalesShow)
{
    // Scales are layers but not data layers, so the count stays 0. With no data there are no X
    // bounds, and Fit keeps the default view of scale 1 at position 0.
    m_plot->AddLayer(new qmScaleX("X"));
    m_plot->AddLayer(new qmScaleY("Y"));
    EXPECT_EQ(m_plot->PlotLayerCount(), 0);
    EXPECT_FALSE(m_plot->ComputeXBounds());
    m_plot->Fit();
    EXPECT_EQ(m_plot->GetXscl(), 1.0);
    EXPECT_EQ(m_plot->GetXpos(), 0.0);

    const wxImage img = render(m_plot);
    // Pixels in all four margins show the 0xd4d0c8 fill, while the middle of the plot area is
    // white.
    for (const wxPoint& p : {wxPoint(5, 5), wxPoint(50, 200), wxPoint(610, 200),
                             wxPoint(300, 390)})
        EXPECT_TRUE(colour_is(img, p.x, p.y, 0xd4, 0xd0, 0xc8)) << p.x << "," << p.y;
    EXPECT_TRUE(colour_is(img, 300, 200, 255, 255, 255));
    // The scales' lines in grey: bottom axis, top border, left axis, right border.
    for (const wxPoint& p : {wxPoint(300, 350), wxPoint(300, 30), wxPoint(100, 200),
                             wxPoint(500, 200)})
        EXPECT_TRUE(colour_is(img, p.x, p.y, 0x80, 0x80, 0x80)) << p.x << "," << p.y;
}

TEST_F(PlotWindow, FitSpansTheDataOverThePlotAreaAndFollowsResizes)
{
    AddSeries({{100, 1}, {150, 1.5}, {200, 2}});
    m_plot->Fit();
    // Fit spreads X 100..200 over the 400-pixel plot area at 400 / 100 = 4 pixels per unit, so X
    // 100 lands on pixel 100 and X 200 on pixel 500.
    EXPECT_DOUBLE_EQ(m_plot->GetXscl(), 4.0);
    EXPECT_EQ(plotmath::x_to_pixel(m_plot->GetView(), 100), 100);
    EXPECT_EQ(plotmath::x_to_pixel(m_plot->GetView(), 200), 500);
    EXPECT_EQ(m_plot->GetMinX(), 100.0);
    EXPECT_EQ(m_plot->GetMaxX(), 200.0);

    // One band from row 30 to 350, centre 190; the range covers 90 % of it: rows 334 to 46.
    const wxImage img = render(m_plot);
    // Column 300 is X 150, where the series is at 1.5, the middle of its Y range, so the line
    // crosses the band centre at row 190.
    EXPECT_TRUE(near(blue_rows(img, 300, 30, 350), 190));
    EXPECT_TRUE(near(blue_rows(img, 102, 30, 350), 333));
    EXPECT_TRUE(near(blue_rows(img, 498, 30, 350), 47));
    EXPECT_TRUE(blue_rows(img, 90, 0, 400).empty()) << "nothing drawn in the left margin";
    EXPECT_TRUE(blue_rows(img, 510, 0, 400).empty()) << "nothing drawn in the right margin";

    // The size event is sent by hand so that the window's resize handling runs at once. The plot
    // area is now 820 - 120 - 100 = 600 pixels wide, so the scale becomes 6 pixels per unit: X 100
    // stays at pixel 100 and X 200 moves to 700.
    m_plot->SetSize(0, 0, 820, 400);
    wxSizeEvent resized(wxSize(820, 400));
    m_plot->ProcessWindowEvent(resized);
    EXPECT_EQ(plotmath::x_to_pixel(m_plot->GetView(), 100), 100);
    EXPECT_EQ(plotmath::x_to_pixel(m_plot->GetView(), 200), 700);
}

TEST_F(PlotWindow, ASinglePointSitsInTheMiddle)
{
    // A single point gives no X span to divide by, so Fit keeps scale 1 and places the point at
    // the centre of the plot area, (100 + 500) / 2 = 300.
    AddSeries({{1.7e9, 230.0}});
    m_plot->Fit();
    EXPECT_EQ(m_plot->GetXscl(), 1.0);
    EXPECT_EQ(plotmath::x_to_pixel(m_plot->GetView(), 1.7e9), 300);
}

TEST_F(PlotWindow, RightClickOpensTheMenuRightDragPansMenuEntriesDoNothing)
{
    AddSeries({{100, 1}, {200, 2}});
    m_plot->Fit();
    const double pos = m_plot->GetXpos();

    // A right press and release at the same place counts as a click. It opens the menu once,
    // remembers where the click was, and leaves the view alone.
    Mouse(wxEVT_RIGHT_DOWN, 300, 200, true);
    Mouse(wxEVT_RIGHT_UP, 300, 200, false);
    EXPECT_EQ(m_plot->popups, 1);
    EXPECT_EQ(m_plot->GetClickedPosition(), wxPoint(300, 200));
    EXPECT_EQ(m_plot->GetXpos(), pos);

    // Dragged 40 pixels to the left at 4 pixels per unit: the view moves 10 units right.
    Mouse(wxEVT_RIGHT_DOWN, 300, 200, true);
    Mouse(wxEVT_MOTION, 280, 210, true);
    Mouse(wxEVT_MOTION, 260, 220, true);
    Mouse(wxEVT_RIGHT_UP, 260, 220, false);
    // The drag released the right button without opening the menu.
    EXPECT_EQ(m_plot->popups, 1);
    EXPECT_DOUBLE_EQ(m_plot->GetXpos(), pos + 10);
    // The wanted X range moves by the same 10 units, from 100..200 to 110..210.
    EXPECT_DOUBLE_EQ(m_plot->GetDesiredXmin(), 110);
    EXPECT_DOUBLE_EQ(m_plot->GetDesiredXmax(), 210);

    // The menu's entries, in order, and none of them changes the view.
    wxMenu* menu = m_plot->GetPopupMenu();
    const int ids[] = {qmID_CENTER, qmID_FIT, qmID_ZOOM_IN, qmID_ZOOM_OUT, qmID_HELP_MOUSE};
    ASSERT_EQ(menu->GetMenuItemCount(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(menu->FindItemByPosition(i)->GetId(), ids[i]);
    EXPECT_EQ(menu->FindItemByPosition(1)->GetItemLabelText(), "Fit");
    // Each entry is sent as the menu event that choosing it would produce.
    for (int id : ids) {
        wxCommandEvent chosen(wxEVT_MENU, id);
        m_plot->ProcessWindowEvent(chosen);
    }
    EXPECT_DOUBLE_EQ(m_plot->GetXpos(), pos + 10);
}

TEST_F(PlotWindow, DataLayersAreCountedAndDeletedApartFromTheScales)
{
    // Scales and data layers are added interleaved, to show that data-layer indices skip the
    // scales.
    auto* x = new qmScaleX("X");
    m_plot->AddLayer(x);
    qmFXYVector* a = AddSeries({{1, 5}, {2, -3}});
    m_plot->AddLayer(new qmScaleY("Y"));
    qmFXYVector* b = AddSeries({{0, 10}});
    EXPECT_EQ(m_plot->PlotLayerCount(), 2);
    // A scale has no data-layer index. Data layers are numbered 0 and 1 in the order they were
    // added, and an index past the last one gives null.
    EXPECT_EQ(m_plot->PlotLayerIndex(x), -1);
    EXPECT_EQ(m_plot->PlotLayerIndex(a), 0);
    EXPECT_EQ(m_plot->PlotLayerIndex(b), 1);
    EXPECT_EQ(m_plot->PlotLayerAt(1), b);
    EXPECT_EQ(m_plot->PlotLayerAt(2), nullptr);
    // These are the Y extremes of the first series, taken from its points (1, 5) and (2, -3).
    EXPECT_EQ(m_plot->PlotLayerMaxY(0), 5.0);
    EXPECT_EQ(m_plot->PlotLayerMinY(0), -3.0);
    // The X bounds cover all data layers together: 0 comes from the second series and 2 from the
    // first.
    ASSERT_TRUE(m_plot->ComputeXBounds());
    EXPECT_EQ(m_plot->GetMinX(), 0.0);
    EXPECT_EQ(m_plot->GetMaxX(), 2.0);

    // Only the data layers go; both scales stay in Layers().
    m_plot->DeletePlotLayers();
    EXPECT_EQ(m_plot->PlotLayerCount(), 0);
    EXPECT_EQ(m_plot->Layers().size(), 2u);
}

// ---- the chart window -----------------------------------------------------------------

class ChartWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every device slot must be empty at the start, so that a record left over by an earlier
        // test shows up here instead of feeding this one.
        for (DeviceRecord*& rec : g_devices)
            ASSERT_EQ(rec, nullptr);
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        m_tree = m_frame->GetTree();
    }

    void TearDown() override
    {
        // Deleting each occupied slot's node closes that slot's windows while the frame still
        // exists. The records are freed only after the frame is gone, and the slots are set back
        // to null so that the next SetUp assertion holds.
        for (int slot = 0; slot < N_DEVICES; ++slot)
            if (g_devices[slot])
                m_frame->DeleteNode(slot);
        pump();
        delete m_frame;
        for (DeviceRecord*& rec : g_devices) {
            delete rec;
            rec = nullptr;
        }
    }

    // A slot with a record but no thread: the tests write the values themselves.
    DeviceRecord& Place(int slot)
    {
        // The record goes into the global slot table, where the frame and the chart look it up by
        // slot number.
        g_devices[slot] = new DeviceRecord;
        DeviceRecord& rec = *g_devices[slot];
        // While m_Changed is true the chart ignores new cycles (see
        // EachAssignedSlotFeedsItsOwnSeries), so the record starts with it false.
        rec.m_Changed = false;
        m_tree->AppendDevice(slot, rec.m_Rejim);
        return rec;
    }

    void Open(int slot)
    {
        // Sends the same event that opens a chart, with the slot number carried in its int.
        wxCommandEvent open(wxEVT_OPEN_CHART, 0);
        open.SetInt(slot);
        m_frame->ProcessWindowEvent(open);
    }

    std::vector<plotChild*> Charts(int slot) const
    {
        // Collects every chart of the slot, so that a second chart for the same slot can be
        // counted.
        std::vector<plotChild*> found;
        for (wxMDIChildFrame* w : g_child_frames)
            if (auto* c = dynamic_cast<plotChild*>(w); c && c->GetDevice() == slot)
                found.push_back(c);
        return found;
    }

    plotChild* Chart(int slot)
    {
        const std::vector<plotChild*> charts = Charts(slot);
        // Returns null both when the slot has no chart and when it has more than one.
        return charts.size() == 1 ? charts[0] : nullptr;
    }

    // One finished cycle: the clock at 12:00:00 + t seconds on 1 June 2026.
    void Cycle(int slot, DeviceRecord& rec, int t)
    {
        {
            // The clock is written under the record's mutex. The entries run seconds, minutes,
            // hour, day, month, year, so t = 75 gives 12:01:15.
            wxMutexLocker lock(rec.m_Mutex);
            const int clock[6] = {t % 60, t / 60, 12, 1, 6, 2026};
            std::copy(clock, clock + 6, rec.m_DevClock);
        }
        // Then the frame is told that the slot has finished a cycle.
        wxCommandEvent data(wxEVT_COLLECTOR_DATA, 0);
        data.SetInt(slot);
        m_frame->ProcessWindowEvent(data);
    }

    static const plotmath::RollingSeries& Points(plotChild* chart, int k)
    {
        // An empty series for the case of a missing layer, so that the returned reference stays
        // valid and the test goes on after the failed expectation.
        static const plotmath::RollingSeries none;
        auto* layer = dynamic_cast<qmFXYVector*>(chart->GetPlot()->PlotLayerAt(k));
        EXPECT_NE(layer, nullptr) << "no data layer " << k;
        return layer ? layer->Points() : none;
    }

    MyFrame* m_frame = nullptr;
    MyTreeCtrl* m_tree = nullptr;
};

TEST_F(ChartWindow, OpensOncePerSlotBesideTheValueWindowAndClosesWithItsNode)
{
    m_frame->Show();
    Place(3);
    Open(3);
    plotChild* chart = Chart(3);
    ASSERT_NE(chart, nullptr);
    // A new chart starts in mode 1. Its title and both status fields read "Values 3" because the
    // record has no serial number yet.
    EXPECT_EQ(chart->GetMode(), 1);
    EXPECT_EQ(chart->GetTitle(), "Values 3");
    ASSERT_NE(chart->GetStatusBar(), nullptr);
    EXPECT_EQ(chart->GetStatusBar()->GetStatusText(0), "Values 3");
    EXPECT_EQ(chart->GetStatusBar()->GetStatusText(1), "Values 3");
    // All slots empty: both scales, no band and no series.
    EXPECT_EQ(chart->GetPlot()->Layers().size(), 2u);
    EXPECT_EQ(chart->GetPlot()->PlotLayerCount(), 0);
    // The chart's own margins are 100 on the left and 120 on the right.
    EXPECT_EQ(chart->GetPlot()->GetMarginLeft(), 100);
    EXPECT_EQ(chart->GetPlot()->GetMarginRight(), 120);

    // A second request for the same slot opens no second chart.
    Open(3);
    EXPECT_EQ(Charts(3).size(), 1u);
    wxCommandEvent values(wxEVT_OPEN_VALUES, 0);
    values.SetInt(3);
    m_frame->ProcessWindowEvent(values);
    // Yield lets the new value window be shown and activated before the active child is checked.
    wxTheApp->Yield(true);
    EXPECT_EQ(g_child_frames.size(), 2u);
    // Asked for again while the value window is in front: the chart comes to the front.
    ASSERT_NE(m_frame->GetActiveChild(), chart);
    Open(3);
    wxTheApp->Yield(true);
    EXPECT_EQ(m_frame->GetActiveChild(), chart);
    EXPECT_EQ(g_child_frames.size(), 2u);
    Open(7);  // no instrument there
    EXPECT_TRUE(Charts(7).empty());

    // Deleting the slot's node closes both of its windows; the pump lets the deferred closing
    // finish.
    m_frame->DeleteNode(3);
    pump();
    EXPECT_TRUE(g_child_frames.empty());
}

TEST_F(ChartWindow, EachAssignedSlotFeedsItsOwnSeries)
{
    DeviceRecord& rec = Place(2);
    const int freq = parm_index(L"ac10sfreq"), urms = parm_index(L"urms");
    rec.m_Plots[0] = PlotItem{1, 0};                  // ac10sfreq
    rec.m_Plots[3] = PlotItem{group_of(L"urms"), 3};  // a sum urms does not have
    rec.m_Plots[5] = PlotItem{group_of(L"urms"), 1};  // urms L2
    rec.m_Plots[7] = PlotItem{60, 0};                 // beyond the table
    rec.m_str_serial = "00077";
    Open(2);
    plotChild* chart = Chart(2);
    ASSERT_NE(chart, nullptr);
    qmWindow* plot = chart->GetPlot();
    // Of the four assigned slots only 0 and 5 name a value that exists, so two layers result, in
    // slot order. Each layer is named after its parameter, plus the value for a multi-value
    // parameter.
    ASSERT_EQ(plot->PlotLayerCount(), 2);
    EXPECT_EQ(plot->PlotLayerAt(0)->GetName(), "ac10sfreq");
    EXPECT_EQ(plot->PlotLayerAt(1)->GetName(), "urms_L2");

    // Before the instrument's clock was read nothing is plotted; the title still follows.
    wxCommandEvent unread(wxEVT_COLLECTOR_DATA, 0);
    unread.SetInt(2);
    m_frame->ProcessWindowEvent(unread);
    EXPECT_EQ(Points(chart, 0).size(), 0u);
    // The title already follows the serial number, even though no point is plotted yet.
    EXPECT_EQ(chart->GetTitle(), "00077");

    for (int t = 0; t <= 24; ++t) {
        // Each cycle the frequency rises by 0.01 and urms L2 by 1, so the last readings, at t =
        // 24, are 50.24 and 244.
        rec.m_Values[freq][0] = 50.0 + t / 100.0;
        rec.m_Values[urms][1] = 220.0 + t;
        Cycle(2, rec, t);
    }
    // 25 cycles: the last 21 readings, the X range from the oldest to the newest stamp.
    const plotmath::RollingSeries& f = Points(chart, 0);
    const plotmath::RollingSeries& u = Points(chart, 1);
    ASSERT_EQ(f.size(), 21u);
    ASSERT_EQ(u.size(), 21u);
    EXPECT_DOUBLE_EQ(f.ys().back(), 50.24);
    EXPECT_DOUBLE_EQ(u.ys().back(), 244.0);
    // The oldest kept reading is from t = 4, since 25 cycles were run and 21 are kept, which gives
    // 220 + 4 = 224.
    EXPECT_DOUBLE_EQ(u.ys().front(), 224.0);
    // There is one cycle per clock second, so 21 readings span 20 seconds.
    EXPECT_DOUBLE_EQ(f.xs().back() - f.xs().front(), 20.0);
    // The plot's X bounds follow the series as it rolls.
    EXPECT_EQ(plot->GetMinX(), f.xs().front());
    EXPECT_EQ(plot->GetMaxX(), f.xs().back());

    // New settings not yet taken by the thread: the chart keeps what it shows.
    {
        wxMutexLocker lock(rec.m_Mutex);
        rec.m_Changed = true;
        rec.m_str_serial = "00078";
    }
    Cycle(2, rec, 40);
    // The cycle at t = 40 was dropped: the newest X is still the one from t = 24.
    EXPECT_EQ(Points(chart, 0).xs().back(), f.xs().back());
    EXPECT_EQ(chart->GetTitle(), "00077");
}

TEST_F(ChartWindow, BandsAndSeriesLandWhereTheyBelong)
{
    DeviceRecord& rec = Place(1);
    const int freq = parm_index(L"ac10sfreq"), urms = parm_index(L"urms");
    rec.m_Plots[0] = PlotItem{1, 0};
    rec.m_Plots[5] = PlotItem{group_of(L"urms"), 0};
    Open(1);
    plotChild* chart = Chart(1);
    ASSERT_NE(chart, nullptr);
    qmWindow* plot = chart->GetPlot();
    plot->SetSize(0, 0, 820, 580);
    const wxSize size = plot->GetClientSize();

    // The first series flat, the second rising evenly over 20 seconds.
    for (int t = 0; t <= 20; ++t) {
        rec.m_Values[freq][0] = 50.0;
        rec.m_Values[urms][0] = 200.0 + t;
        Cycle(1, rec, t);
    }
    // Fit runs after the feeding, so that the view spans all 21 points.
    plot->Fit();
    const wxImage img = render(plot);
    const int W = size.x, H = size.y, ml = 100, mr = 120, mt = 30, mb = 50;
    // P is the height of the plot area, which is split into one band per series; there are two
    // bands here.
    const int P = H - mt - mb;
    // c0 and c1 are the centres of the upper and lower bands, a quarter and three quarters of the
    // way down the plot area, and mid is its middle column. With an 820 by 580 client area, P =
    // 500, c0 = 155, c1 = 405 and mid = 400.
    const int c0 = mt + P / 4, c1 = mt + (P * 3 / 2) / 2, mid = ml + (W - ml - mr) / 2;

    // Margins and plot area.
    EXPECT_TRUE(colour_is(img, 5, 5, 0xd4, 0xd0, 0xc8));
    EXPECT_TRUE(colour_is(img, W - 5, H - 5, 0xd4, 0xd0, 0xc8));
    // A point just off the middle column and 20 rows above the band boundary is plain white.
    EXPECT_TRUE(colour_is(img, mid + 7, mt + P / 2 - 20, 255, 255, 255));
    // Mid-plot: the flat line on the upper band's centre, the rising one through the lower
    // band's centre, and no other blue in the column.
    const std::vector<int> rows = blue_rows(img, mid, mt, H - mb);
    ASSERT_FALSE(rows.empty());
    std::vector<int> upper, lower;
    // Rows above the middle of the plot area belong to the upper band and the rest to the lower
    // band.
    for (int r : rows)
        (r < mt + P / 2 ? upper : lower).push_back(r);
    EXPECT_TRUE(near(upper, c0)) << "upper band";
    EXPECT_TRUE(near(lower, c1)) << "lower band";
    // The rising series starts at the bottom of its range and ends at the top of it.
    const double h = P / 2.0;
    EXPECT_TRUE(near(blue_rows(img, ml + 2, mt + P / 2, H - mb), int(c1 + 0.45 * h)));
    EXPECT_TRUE(near(blue_rows(img, W - mr - 2, mt + P / 2, H - mb), int(c1 - 0.45 * h)));
    // The dotted separator between the bands and the series names in the right margin.
    int separator = 0;
    // Counts the non-blue pixels darker than red 200 along the band boundary. The separator is
    // dotted, so only more than 20 of them are required, not the whole row.
    for (int x = ml + 1; x < W - mr; ++x)
        separator += img.GetRed(x, mt + P / 2) < 200 && !blue(img, x, mt + P / 2);
    EXPECT_GT(separator, 20);
    // Counts near-black pixels in the right margin, from 4 pixels past the plot area, between rows
    // y0 and y1; this is where the series names are written.
    auto dark_in = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = W - mr + 4; x < W; ++x)
                n += img.GetRed(x, y) < 80 && img.GetGreen(x, y) < 80 && img.GetBlue(x, y) < 80;
        return n;
    };
    EXPECT_GT(dark_in(c0 - 12, c0 + 12), 10) << "name of the first series";
    EXPECT_GT(dark_in(c1 - 12, c1 + 12), 10) << "name of the second series";
    // Nothing dark appears above the first name, because each name sits level with its band centre
    // rather than at the top of the margin.
    EXPECT_EQ(dark_in(mt, c0 - 30), 0);
}

// ---- the plotted-parameter dialog -----------------------------------------------------

int main_position(const wchar_t* name)
{
    int k = 0;
    for (int i = 0; i < N_PARMS; ++i) {
        // Gives the position in the item list of the main-parameter group, which counts the
        // parameters whose count is 1 or 4, in table order. It returns -1 when the name is not
        // among them.
        if (ParmTable[i].count != 1 && ParmTable[i].count != 4)
            continue;
        if (wxString(ParmTable[i].name) == name)
            return k;
        ++k;
    }
    return -1;
}

void choose(wxChoice* choice, const wxString& text)
{
    // SetSelection alone sends no event, so the wxEVT_CHOICE that a user's choice would send is
    // built and processed by hand. The ASSERT returns early when the text is not offered.
    const int index = choice->FindString(text);
    ASSERT_NE(index, wxNOT_FOUND) << text;
    choice->SetSelection(index);
    wxCommandEvent e(wxEVT_CHOICE, choice->GetId());
    e.SetEventObject(choice);
    e.SetInt(index);
    choice->ProcessWindowEvent(e);
}

void press(wxDialog& dialog, int id)
{
    // Finds the button by id and sends it a click, so the dialog's own OK or Cancel handling runs
    // without any modal loop.
    auto* button = wxDynamicCast(dialog.FindWindow(id), wxButton);
    ASSERT_NE(button, nullptr);
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(button);
    button->ProcessWindowEvent(e);
}

std::vector<wxString> items_of(wxChoice* choice)
{
    std::vector<wxString> items;
    for (unsigned i = 0; i < choice->GetCount(); ++i)
        items.push_back(choice->GetString(i));
    return items;
}

class PlotDialog : public ::testing::Test {
protected:
    // The record starts unchanged, so that the tests can see whether OK marked it.
    void SetUp() override { m_rec.m_Changed = false; }
    DeviceRecord m_rec;
};

TEST_F(PlotDialog, OffersTheGroupsAndTheirValues)
{
    // The harmonic count sets how many H entries a harmonic group offers: five here.
    m_rec.m_NHarmonics = "5";
    DataSetsWrapper dialog(&m_rec);
    EXPECT_EQ(dialog.GetTitle(), wxString::FromUTF8("Отображаемые графические параметры"));
    // Nothing assigned: "---" in all 40 choices.
    for (int slot = 0; slot < 20; ++slot) {
        EXPECT_EQ(dialog.m_groupChoice[slot]->GetStringSelection(), "---") << slot;
        EXPECT_EQ(dialog.m_itemChoice[slot]->GetStringSelection(), "---") << slot;
    }
    wxChoice* group = dialog.m_groupChoice[4];
    // 53 entries: "---", the main-parameter group, and then the 51 multi-value groups.
    ASSERT_EQ(group->GetCount(), 53u);
    EXPECT_EQ(group->GetString(1), wxString::FromUTF8("Основные параметры"));
    EXPECT_EQ(group->GetString(2), "actpwr");
    EXPECT_EQ(group->GetString(52), "harm_ii_L3");

    const struct {
        const wchar_t* group;
        std::vector<wxString> items;
    } cases[] = {
        {L"actpwr", {"L1", "L2", "L3", "SUM"}},
        {L"urms", {"L1", "L2", "L3"}},
        {L"harm_u_L1", {"H1", "H2", "H3", "H4", "H5"}},
    };
    for (const auto& c : cases) {
        // Choosing a group refills that row's item list with the group's values and selects the
        // first one.
        choose(group, c.group);
        EXPECT_EQ(items_of(dialog.m_itemChoice[4]), c.items) << wxString(c.group);
        EXPECT_EQ(dialog.m_itemChoice[4]->GetSelection(), 0) << "reset to the first entry";
    }
    choose(group, wxString::FromUTF8("Основные параметры"));
    const std::vector<wxString> main = items_of(dialog.m_itemChoice[4]);
    ASSERT_EQ(main.size(), 17u);
    EXPECT_EQ(main.front(), "ac10sfreq");
    EXPECT_EQ(main[2], "actpwr");
    EXPECT_EQ(main.back(), "i_n");
    // The other rows are untouched by a row's change.
    EXPECT_EQ(dialog.m_groupChoice[3]->GetStringSelection(), "---");
}

TEST_F(PlotDialog, OkStoresTheChoicesAndCancelNothing)
{
    m_rec.m_NHarmonics = "5";
    // The same record goes first through Cancel and then through OK, so Cancel is shown to store
    // nothing before OK stores the same choices.
    for (int ok = 0; ok <= 1; ++ok) {
        DataSetsWrapper dialog(&m_rec);
        choose(dialog.m_groupChoice[3], L"harm_u_L1");
        choose(dialog.m_itemChoice[3], "H3");
        choose(dialog.m_groupChoice[12], wxString::FromUTF8("Основные параметры"));
        choose(dialog.m_itemChoice[12], "i_n");
        press(dialog, ok ? wxID_OK : wxID_CANCEL);
        if (!ok) {
            EXPECT_FALSE(m_rec.m_Changed);
            for (const PlotItem& p : m_rec.m_Plots)
                EXPECT_EQ(p.group, 0);
            EXPECT_EQ(std::count(m_rec.m_PlottedParms.begin(), m_rec.m_PlottedParms.end(), true), 0);
        }
    }
    EXPECT_TRUE(m_rec.m_Changed);
    EXPECT_EQ(m_rec.m_Plots[3].group, group_of(L"harm_u_L1"));
    // Item numbers are zero-based positions in the item list: H3 is 2, and i_n is position 16 of
    // the main list.
    EXPECT_EQ(m_rec.m_Plots[3].number, 2);
    EXPECT_EQ(m_rec.m_Plots[12].group, 1);
    EXPECT_EQ(m_rec.m_Plots[12].number, 16);
    EXPECT_EQ(main_position(L"i_n"), 16);
    // The plotted flags mark exactly the parameters behind the two chosen slots.
    for (int i = 0; i < N_PARMS; ++i)
        EXPECT_EQ(m_rec.m_PlottedParms[i], i == parm_index(L"harm_u_L1") || i == parm_index(L"i_n"))
            << i;

    // Reopened: the stored choices are shown again.
    DataSetsWrapper again(&m_rec);
    EXPECT_EQ(again.m_groupChoice[3]->GetStringSelection(), "harm_u_L1");
    EXPECT_EQ(again.m_itemChoice[3]->GetStringSelection(), "H3");
    EXPECT_EQ(again.m_itemChoice[12]->GetStringSelection(), "i_n");
}

TEST_F(PlotDialog, SlotsThatCannotBeShownAreStoredEmpty)
{
    m_rec.m_NHarmonics = "5";
    m_rec.m_Plots[0] = PlotItem{group_of(L"harm_u_L1"), 9};  // order 10 of 5 read
    m_rec.m_Plots[1] = PlotItem{70, 0};                      // beyond the groups
    m_rec.m_Plots[2] = PlotItem{group_of(L"urms"), 2};
    DataSetsWrapper dialog(&m_rec);
    EXPECT_EQ(dialog.m_groupChoice[0]->GetStringSelection(), "harm_u_L1");
    // The group of a value that cannot be shown is still displayed, but no item is selected. A
    // group number beyond the list shows "---".
    EXPECT_EQ(dialog.m_itemChoice[0]->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(dialog.m_groupChoice[1]->GetStringSelection(), "---");

    // The close box leaves the dialog open and stores nothing.
    dialog.Show();
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog.GetId());
    close.SetEventObject(&dialog);
    // A close that can be vetoed, as the close box sends; the dialog vetoes it.
    close.SetCanVeto(true);
    dialog.ProcessWindowEvent(close);
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_FALSE(m_rec.m_Changed);

    press(dialog, wxID_OK);
    // On OK, the slots the dialog could not show are stored as empty, and the flag of the
    // parameter they named stays off.
    EXPECT_EQ(m_rec.m_Plots[0].group, 0);
    EXPECT_EQ(m_rec.m_Plots[1].group, 0);
    EXPECT_EQ(m_rec.m_Plots[2].group, group_of(L"urms"));
    EXPECT_EQ(m_rec.m_Plots[2].number, 2);
    EXPECT_FALSE(m_rec.m_PlottedParms[parm_index(L"harm_u_L1")]);
    EXPECT_TRUE(m_rec.m_PlottedParms[parm_index(L"urms")]);
}

// Chooses in the dialog as a user would and confirms it.
class ChooseAndConfirm : public wxExpectModalBase<DataSetsWrapper, ChooseAndConfirm> {
public:
    // act makes the choices; OnInvoked then presses OK through the dialog's own handler and
    // reports wxID_OK as the modal result.
    explicit ChooseAndConfirm(std::function<void(DataSetsWrapper&)> act) : m_act(std::move(act)) {}

protected:
    int OnInvoked(DataSetsWrapper* dlg) const override
    {
        m_act(*dlg);
        press(*dlg, wxID_OK);
        return wxID_OK;
    }

private:
    std::function<void(DataSetsWrapper&)> m_act;
};

TEST_F(ChartWindow, ChartSettingsOkRestartsTheOpenChartWithTheNewSeries)
{
    DeviceRecord& rec = Place(4);
    rec.m_Plots[0] = PlotItem{1, 0};
    // The tree opens the chart-settings dialog through this hook.
    TreeDialogs dialogs;
    dialogs.chart_settings = &open_chart_settings;
    m_tree->SetDialogs(dialogs);
    Open(4);
    plotChild* chart = Chart(4);
    ASSERT_NE(chart, nullptr);
    // One point is taken before the settings change, so that the restart can be seen to clear it.
    Cycle(4, rec, 1);
    ASSERT_EQ(Points(chart, 0).size(), 1u);

    // The chart-settings node of slot 4 in the tree.
    const wxTreeItemId node = m_tree->FindItem(m_tree->GetRootItem(), NODE_CHART_SETTINGS, 4);
    wxTEST_DIALOG(m_tree->ActivateItem(node), ChooseAndConfirm([](DataSetsWrapper& d) {
                      choose(d.m_groupChoice[0], "urms");
                      choose(d.m_itemChoice[0], "L3");
                      choose(d.m_groupChoice[19], "actpwr");
                      choose(d.m_itemChoice[19], "SUM");
                  }));
    // OK stores the choices, marks the record as changed and rebuilds the open chart with the new
    // series, starting empty.
    EXPECT_TRUE(rec.m_Changed);
    EXPECT_EQ(rec.m_Plots[0].group, group_of(L"urms"));
    EXPECT_EQ(rec.m_Plots[19].number, 3);
    EXPECT_TRUE(rec.m_PlottedParms[parm_index(L"actpwr")]);
    // ac10sfreq is no longer flagged, since slot 0 now holds urms.
    EXPECT_FALSE(rec.m_PlottedParms[parm_index(L"ac10sfreq")]);
    qmWindow* plot = chart->GetPlot();
    ASSERT_EQ(plot->PlotLayerCount(), 2);
    EXPECT_EQ(plot->PlotLayerAt(0)->GetName(), "urms_L3");
    EXPECT_EQ(plot->PlotLayerAt(1)->GetName(), "actpwr_SUM");
    EXPECT_EQ(Points(chart, 0).size(), 0u);

    // Cancel: nothing copied back, the chart keeps its series.
    rec.m_Changed = false;
    // Cancel answers the dialog without touching any choice.
    wxTEST_DIALOG(m_tree->ActivateItem(node), wxExpectDismissableModal<DataSetsWrapper>(wxID_CANCEL));
    EXPECT_FALSE(rec.m_Changed);
    EXPECT_EQ(plot->PlotLayerCount(), 2);
}

// ---- against the simulated instrument -------------------------------------------------

TEST_F(ChartWindow, LivePointsArriveFromTheInstrument)
{
    // A simulated instrument reachable over TCP; the test cannot run unless it started.
    testsupport::TcpInstrument instrument(41);
    ASSERT_TRUE(instrument.started);
    testsupport::TempDir dir("chart");
    const wxString oldUserDir = g_user_dir;
    // The user directory points at a temporary folder for the length of the test and is set back
    // at the end.
    g_user_dir = dir.path();

    g_devices[0] = new DeviceRecord;
    DeviceRecord& rec = *g_devices[0];
    rec.m_Connection = CONNECTION_TCP;
    rec.m_IPAddress = instrument.ip;
    // No parameter is shown or stored. The plotted flags are taken from the slots as the record
    // itself reports them.
    rec.m_ShownParms.fill(false);
    rec.m_StoreParms.fill(false);
    rec.m_Plots[0] = PlotItem{1, 0};                  // ac10sfreq
    rec.m_Plots[1] = PlotItem{group_of(L"urms"), 0};  // urms L1
    for (int i = 0; i < N_PARMS; ++i)
        rec.m_PlottedParms[i] = rec.IsParmPlotted(i);
    // The slot is added through the frame rather than Place, so that its thread, not the test,
    // supplies the cycles.
    m_frame->AddNode(0);
    Open(0);
    plotChild* chart = Chart(0);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->GetPlot()->PlotLayerCount(), 2);

    // More cycles than a series keeps; the thread reports each finished one to the frame.
    auto layer_points = [&](int k) {
        auto* layer = dynamic_cast<qmFXYVector*>(chart->GetPlot()->PlotLayerAt(k));
        return layer ? layer->Points().size() : 0u;
    };
    int cycles = 0;
    // The counter is bound on the frame. Skip passes each event on to the frame's own handler,
    // which feeds the chart.
    m_frame->Bind(wxEVT_COLLECTOR_DATA, [&](wxCommandEvent& e) {
        ++cycles;
        e.Skip();
    });
    // Runs at most 3000 rounds of about 10 ms each, stopping once 25 cycles have been reported and
    // the first series holds its 21 points.
    for (int i = 0; i < 3000 && (cycles < 25 || layer_points(0) < 21); ++i) {
        tick_collect();
        wxMilliSleep(10);
        wxYield();
    }
    EXPECT_GE(cycles, 25);
    const plotmath::RollingSeries& f = Points(chart, 0);
    const plotmath::RollingSeries& u = Points(chart, 1);
    EXPECT_EQ(f.size(), 21u);
    EXPECT_EQ(u.size(), 21u);
    // X values are clock stamps, so the rolling series must keep them in increasing order.
    EXPECT_TRUE(std::is_sorted(f.xs().begin(), f.xs().end()));
    EXPECT_GT(f.xs().front(), 1.7e9);
    for (double v : f.ys())
        EXPECT_TRUE(v > 40 && v < 60) << "frequency " << v;
    for (double v : u.ys())
        EXPECT_GT(v, 100) << "phase voltage " << v;
    // The title is the serial number the instrument reported.
    EXPECT_EQ(chart->GetTitle(), "00001");
    EXPECT_EQ(chart->GetPlot()->GetMaxX(), f.xs().back());

    // The node is deleted and the pump run before the user directory is set back.
    m_frame->DeleteNode(0);
    pump();
    g_user_dir = oldUserDir;
}

} // namespace
