// The charts' arithmetic without a display: view fit, bands, clipping, ticks and labels,
// the instrument clock as a time value, and the rolling series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "shell/plotmath.h"
#include "tests/test_support.h"

using namespace plotmath;

namespace {

// Sets TZ for the scope.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz()
    {
        setenv("TZ", m_old.c_str(), 1);
        tzset();
    }

private:
    std::string m_old = "UTC";
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(PlotView, FitPutsTheRangeOnThePlotArea)
{
    const struct {
        const char* name;
        double a, b;
        int width, left, right;
        double scale;
        int pixel_a, pixel_b;
    } cases[] = {
        {"range 100..200 in 620 px with margins 100/120", 100, 200, 620, 100, 120, 4.0, 100, 500},
        {"single value lands in the middle", 50, 50, 620, 100, 120, 1.0, 300, 300},
        // The plot area's centre is halved in integers: half a pixel to the left.
        {"odd plot width", 0, 10, 321, 100, 120, 10.1, 99, 200},
    };
    for (const auto& c : cases) {
        const XView v = fit_x(c.a, c.b, c.width, Margins{30, c.right, 50, c.left});
        EXPECT_DOUBLE_EQ(v.scale, c.scale) << c.name;
        EXPECT_EQ(x_to_pixel(v, c.a), c.pixel_a) << c.name;
        EXPECT_EQ(x_to_pixel(v, c.b), c.pixel_b) << c.name;
    }
    // No plot width at all: the scale is 0 and the view stays at 0.
    const XView none = fit_x(0, 10, 220, Margins{30, 120, 50, 100});
    EXPECT_EQ(none.scale, 0.0);
    EXPECT_EQ(none.pos, 0.0);
    // The view before any fit.
    EXPECT_EQ(XView{}.scale, 1.0);
    EXPECT_EQ(XView{}.pos, 0.0);
}

TEST(PlotView, PixelsOfValuesFarOffScreenStayFarOffScreen)
{
    const XView v{1.0e6, 0.0};
    EXPECT_GT(x_to_pixel(v, 1.0e9), 1000000);
    EXPECT_LT(x_to_pixel(v, -1.0e9), -1000000);
    EXPECT_EQ(to_pixel(kNaN), 0);
    EXPECT_GT(to_pixel(kInf), 1000000);
}

TEST(PlotBands, ThreeLayersShareThePlotAreaEvenly)
{
    // Plot area 300 rows high from row 30.
    const int top = 30, plot_h = 300, n = 3;
    const int expected[3][2] = {{30, 130}, {130, 230}, {230, 330}};
    for (int k = 0; k < n; ++k) {
        const Band b = band_of(top, plot_h, n, k);
        EXPECT_EQ(b.top, expected[k][0]) << k;
        EXPECT_EQ(b.bottom, expected[k][1]) << k;
    }
    // The second layer, values 10 to 20: the midpoint on row 180, the range over 90 rows.
    const YMap m = y_map(10, 20, top, plot_h, n, 1);
    EXPECT_EQ(m.row(15), 180);
    EXPECT_EQ(m.row(20), 135);
    EXPECT_EQ(m.row(10), 225);
    // All values equal: a flat line through the band centre.
    const YMap flat = y_map(7, 7, top, plot_h, n, 2);
    EXPECT_DOUBLE_EQ(flat.scale, 0.9);
    EXPECT_EQ(flat.row(7), band_centre(top, plot_h, n, 2));
    EXPECT_EQ(band_centre(top, plot_h, n, 2), 280);
    // Bands of uneven height (301 rows for 2 layers): the centre is halved in integers.
    EXPECT_EQ(band_centre(0, 301, 2, 0), 75);
    EXPECT_EQ(band_centre(0, 301, 2, 1), 225);
}

TEST(PlotBands, ValueLabelsStandOnTheEdgesOfTheRangeAndStayInLowBands)
{
    // Labels 17 rows high: half a label is 8 whole rows, not 8.5.
    const struct {
        const char* name;
        int top;
        double band_h;
        int k;
        BandLabelRows rows;
    } cases[] = {
        // Room for half a label above and below the range: centred on the ticks.
        {"tall band", 0, 401.0, 0, {20, 12, 380, 372}},
        // The second of three bands 100 rows high from row 30: 5 rows beyond the range,
        // so both labels move 3 rows towards the band's middle.
        {"low band", 30, 100.0, 1, {135, 130, 225, 214}},
    };
    for (const auto& c : cases) {
        const BandLabelRows r = band_label_rows(c.top, c.band_h, c.k, 17);
        EXPECT_EQ(r.upper_tick, c.rows.upper_tick) << c.name;
        EXPECT_EQ(r.upper_text, c.rows.upper_text) << c.name;
        EXPECT_EQ(r.lower_tick, c.rows.lower_tick) << c.name;
        EXPECT_EQ(r.lower_text, c.rows.lower_text) << c.name;
    }
}

TEST(PlotBands, SegmentsAreCutAtTheBandAndThePlotArea)
{
    // Band rows 100..200, plot columns 50..450.
    const struct {
        const char* name;
        int x0, y0, x1, y1;
        bool drawn;
        int cx0, cy0, cx1, cy1;
    } cases[] = {
        {"inside", 60, 120, 160, 180, true, 60, 120, 160, 180},
        {"wholly above", 60, 10, 160, 90, false, 60, 10, 160, 90},
        {"wholly below", 60, 210, 160, 290, false, 60, 210, 160, 290},
        {"ends left of the plot area", 0, 150, 40, 150, false, 0, 150, 40, 150},
        {"starts right of the plot area", 460, 150, 500, 150, false, 460, 150, 500, 150},
        {"leaves through the top", 100, 150, 200, 50, true, 100, 150, 150, 100},
        {"comes in from below", 100, 300, 200, 150, true, 166, 200, 200, 150},
        {"crosses the whole band", 100, 0, 200, 300, true, 133, 100, 166, 200},
        {"starts left of the plot area", 0, 150, 100, 150, true, 50, 150, 100, 150},
        {"ends right of the plot area", 400, 100, 500, 200, true, 400, 100, 450, 150},
    };
    for (const auto& c : cases) {
        int x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
        EXPECT_EQ(clip_segment(x0, y0, x1, y1, 100, 200, 50, 450), c.drawn) << c.name;
        EXPECT_EQ(x0, c.cx0) << c.name;
        EXPECT_EQ(y0, c.cy0) << c.name;
        EXPECT_EQ(x1, c.cx1) << c.name;
        EXPECT_EQ(y1, c.cy1) << c.name;
    }
    // A band of no height crossed from above to below: no division by zero.
    int x0 = 10, y0 = 0, x1 = 20, y1 = 50;
    EXPECT_TRUE(clip_segment(x0, y0, x1, y1, 25, 25, 0, 100));
    EXPECT_EQ(y0, 25);
    EXPECT_EQ(y1, 25);
}

TEST(PlotLabels, ValueLabelsPickTheirFormatByMagnitude)
{
    const struct {
        double ymin, ymax;
        const char* format;
    } cases[] = {
        {0, 12.345, "%.2f"}, {0, 12345, "%.1e"}, {0, 0.001, "%.1e"}, {-0.0005, 0.0005, "%.1e"},
        {-20000, 5, "%.1e"}, {0.0005, 0.002, "%.2f"}, {-9999, 0, "%.2f"}, {kNaN, kNaN, "%.1e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(y_label_format(c.ymin, c.ymax), c.format) << c.ymin << ".." << c.ymax;
    EXPECT_EQ(y_label_format(0, 12345, "%.0f"), "%.0f");
    EXPECT_EQ(format_label("%.2f", 12.345), "12.35");
    EXPECT_EQ(format_label("%.1e", 12345), "1.2e+04");
    EXPECT_EQ(format_label("%.1e", -20000), "-2.0e+04");

    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    if (ru.available()) {
        EXPECT_EQ(format_label("%.2f", 49.987), "49.99");
    }
}

TEST(PlotTicks, TicksAtEverySecondLabelsWhereTheyFit)
{
    // 15 pixels per second, labels about 150 pixels wide.
    const XView v{15.0, 1000.0};
    XTicks t;
    ASSERT_TRUE(x_ticks(v, 900, t));
    EXPECT_DOUBLE_EQ(t.step, 1.0);
    EXPECT_DOUBLE_EQ(t.first, 1000.0);
    EXPECT_DOUBLE_EQ(t.end, 1060.0);
    EXPECT_DOUBLE_EQ(label_step(v, t.step, 150), 15.0);
    EXPECT_EQ(tick_values(t.first, t.step, t.end).size(), 60u);
    EXPECT_EQ(tick_values(t.first, 15.0, t.end), (std::vector<double>{1000, 1015, 1030, 1045}));

    // Coarser and finer views: a tick at least every 128 pixels, at most ten per 128.
    const struct {
        double scale, step;
    } steps[] = {{1.0, 100.0}, {0.1, 1000.0}, {128.0, 1.0}, {200.0, 0.1}};
    for (const auto& s : steps) {
        ASSERT_TRUE(x_ticks(XView{s.scale, 0.0}, 800, t)) << s.scale;
        EXPECT_DOUBLE_EQ(t.step, s.step) << s.scale;
    }
    // The first tick is the step's multiple at or before the view's left edge.
    ASSERT_TRUE(x_ticks(XView{1.0, -250.0}, 800, t));
    EXPECT_DOUBLE_EQ(t.first, -300.0);
}

TEST(PlotTicks, UnusableScalesNeverStepTheGrid)
{
    for (double scale : {0.0, -4.0, kInf, -kInf, kNaN}) {
        XTicks t;
        EXPECT_FALSE(usable_scale(scale)) << scale;
        EXPECT_FALSE(x_ticks(XView{scale, 0.0}, 800, t)) << scale;
    }
    XTicks t;
    EXPECT_FALSE(x_ticks(XView{1.0, kNaN}, 800, t));
    EXPECT_TRUE(tick_values(0, 0, 10).empty());
    EXPECT_TRUE(tick_values(0, -1, 10).empty());
    EXPECT_TRUE(tick_values(0, kNaN, 10).empty());
    // A step too small to move a large value along ends the list instead of looping.
    EXPECT_EQ(tick_values(1.7e9, 1e-9, 1.7e9 + 1).size(), 1u);
    EXPECT_EQ(tick_values(0, 1, 1e12, 50).size(), 50u);
}

TEST(PlotLabels, TimeLabelsReadInLocalTime)
{
    {
        ScopedTz utc("UTC");
        EXPECT_EQ(date_time_label(0), "1970-01-01T00:00:00");
        EXPECT_EQ(date_time_label(1718452800.9), "2024-06-15T12:00:00");
    }
    {
        ScopedTz moscow("Europe/Moscow");
        EXPECT_EQ(date_time_label(1718452800), "2024-06-15T15:00:00");
    }
    EXPECT_EQ(date_time_label(kNaN), "error");
    EXPECT_EQ(date_time_label(kInf), "error");
    EXPECT_EQ(date_time_label(1e300), "error");
}

TEST(PlotClock, TheInstrumentClockBecomesSecondsWhenItIsADate)
{
    ScopedTz moscow("Europe/Moscow");
    const struct {
        const char* name;
        int clock[6];  // second, minute, hour, day, month, year
        bool valid;
        double seconds;
    } cases[] = {
        {"a summer noon", {0, 0, 15, 15, 6, 2024}, true, 1718452800},
        {"last second of a year", {59, 59, 23, 31, 12, 2023}, true, 1704056399},
        {"never read (all zero)", {0, 0, 0, 0, 0, 0}, false, 0},
        {"31st of February", {0, 0, 12, 31, 2, 2024}, false, 0},
        {"29th of February, leap year", {0, 0, 3, 29, 2, 2024}, true, 1709164800},
        {"29th of February, common year", {0, 0, 12, 29, 2, 2023}, false, 0},
        {"month 13", {0, 0, 12, 1, 13, 2024}, false, 0},
        {"hour 24", {0, 0, 24, 1, 1, 2024}, false, 0},
        {"second 60", {60, 0, 12, 1, 1, 2024}, false, 0},
        {"negative minute", {0, -1, 12, 1, 1, 2024}, false, 0},
        {"year before 1970", {0, 0, 12, 1, 1, 1969}, false, 0},
    };
    for (const auto& c : cases) {
        double s = -1;
        EXPECT_EQ(clock_seconds(c.clock, s), c.valid) << c.name;
        EXPECT_DOUBLE_EQ(s, c.valid ? c.seconds : -1) << c.name;
    }
    // Read back by the time scale as the instrument's clock.
    const int clock[6] = {7, 6, 5, 4, 3, 2025};
    double s = 0;
    ASSERT_TRUE(clock_seconds(clock, s));
    EXPECT_EQ(date_time_label(s), "2025-03-04T05:06:07");
}

TEST(PlotSeries, KeepsTheLast21PointsAndTheirBounds)
{
    RollingSeries s;
    EXPECT_EQ(s.MinX(), -1.0);
    EXPECT_EQ(s.MaxX(), 1.0);
    EXPECT_EQ(s.MinY(), -1.0);
    EXPECT_EQ(s.MaxY(), 1.0);

    s.Append(5, 3);
    EXPECT_EQ(s.MinX(), 5.0);
    EXPECT_EQ(s.MaxX(), 5.0);
    EXPECT_EQ(s.MinY(), 3.0);
    EXPECT_EQ(s.MaxY(), 3.0);

    // Points 1..22; point 1 carries the extremes of Y, so they go with it.
    s.Clear();
    for (int i = 1; i <= 22; ++i)
        s.Append(100 + i, i == 1 ? 1000.0 : double(i % 5));
    ASSERT_EQ(s.size(), 21u);
    EXPECT_EQ(s.xs().front(), 102.0);
    EXPECT_EQ(s.xs().back(), 122.0);
    EXPECT_EQ(s.ys().size(), 21u);
    EXPECT_EQ(s.MinX(), 102.0);
    EXPECT_EQ(s.MaxX(), 122.0);
    EXPECT_EQ(s.MinY(), 0.0);
    EXPECT_EQ(s.MaxY(), 4.0);

    s.Clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.MaxY(), 1.0);
}
