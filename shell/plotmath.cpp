/*
 * Pure arithmetic for the charts, with no window state. The plot window calls fit_x to place its
 * time scale, and x_ticks, label_step and tick_values to step it. band_of, y_map and
 * band_label_rows stack each series in its own band, and clip_segment with the label formatters
 * draws it. to_pixel bounds every double it turns into a coordinate. RollingSeries recomputes its
 * bounds on each Append, so they always match the points it holds.
 */
#include "shell/plotmath.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace plotmath {

namespace {

// Far outside any window, yet far from the int limits, so differences of two such
// coordinates cannot overflow either.
constexpr double kPixelLimit = 1.0e8;

// Moves (cx, cy) - one end of the segment from (x0, y0) to (x1, y1) - onto `edge` of the
// coordinate `c`, the other coordinate moved along the segment.
void to_edge(int& moved_c, int& moved_o, int c0, int o0, int c1, int o1, int edge)
{
    // Callers reach this only with c1 != c0; the guard keeps the division defined anyway, and a
    // segment parallel to the edge keeps its other coordinate.
    if (c1 != c0)
        moved_o = o0 + to_pixel(static_cast<double>(edge - c0) / (c1 - c0) * (o1 - o0));
    moved_c = edge;
}

} // namespace

int to_pixel(double v)
{
    // NaN must be caught before the clamp: every comparison with it is false, so std::clamp would
    // hand it back and the cast would be undefined. Infinities clamp to the limit; 3.7 gives 3 and
    // -3.7 gives -3.
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -kPixelLimit, kPixelLimit));
}

int x_to_pixel(const XView& view, double x)
{
    return to_pixel((x - view.pos) * view.scale);
}

XView fit_x(double a, double b, int width, const Margins& m)
{
    const int plot_w = width - m.left - m.right;
    XView v;
    // A zero-width range gets scale 1 instead of a division by zero. Width 800 with margins 50 and
    // 50 gives plot_w 700; a = 0, b = 70 gives scale 10 and pos 35 - (50 + 350) / 10 = -5, so 0
    // lands on column 50 and 70 on column 750. plot_w / 2 is integer division.
    v.scale = (b - a == 0) ? 1.0 : plot_w / (b - a);
    v.pos = (v.scale == 0) ? 0.0 : (a + b) * 0.5 - (m.left + plot_w / 2) / v.scale;
    return v;
}

bool usable_scale(double scale)
{
    return std::isfinite(scale) && scale > 0;
}

Band band_of(int top, int plot_h, int n, int k)
{
    // h stays a double and both edges come from the same expression, so band k ends exactly where
    // band k + 1 begins: top 10, plot_h 100, n 3 gives 10-43, 43-76 and 76-110.
    const double h = static_cast<double>(plot_h) / n;
    return Band{to_pixel(top + k * h), to_pixel(top + (k + 1) * h)};
}

int band_centre(int top, int plot_h, int n, int k)
{
    // Integer arithmetic throughout: top 10, plot_h 100, n 3, k 1 gives 10 + 150 / 3 = 60.
    return top + (plot_h * (2 * k + 1) / 2) / n;
}

YMap y_map(double ymin, double ymax, int top, int plot_h, int n, int k)
{
    const double r = ymax - ymin;
    YMap map;
    // row(y) works out to centre + (mid - y) * scale, so ymax sits 0.45 of a band above the centre
    // and ymin 0.45 below. With ymin 0, ymax 10, plot_h 100, n 1, top 0: scale 9, centre 50,
    // offset 50/9 + 5, rows 5 for 10 and 95 for 0. A flat series gets 0.9 pixels per unit.
    map.scale = 0.9 * (r == 0 ? 1.0 : plot_h / r / n);
    const int c = band_centre(top, plot_h, n, k);
    map.offset = map.scale == 0 ? 0.0 : c / map.scale + (ymax + ymin) * 0.5;
    return map;
}

BandLabelRows band_label_rows(int top, double band_h, int k, int text_h)
{
    // d is the gap between each tick and its band edge. When half a label does not fit in it, both
    // labels move inward by the shortfall: band_h 100, text_h 14, k 0, top 0 give d 5, half 7,
    // shift 2, ticks 5 and 95, label tops 0 and 86, so both labels end on the band's edges.
    const double d = (0.5 - 0.45) * band_h;
    // Half a label in whole pixels: labels stand on whole rows.
    const int half = text_h / 2;
    const int shift = d > half ? 0 : to_pixel(half - d);
    const double yu = (k + 0.5 - 0.45) * band_h + top;
    const double yl = (k + 0.5 + 0.45) * band_h + top;
    return BandLabelRows{to_pixel(yu), to_pixel(yu - half + shift), to_pixel(yl),
                         to_pixel(yl - half - shift)};
}

bool clip_segment(int& x0, int& y0, int& x1, int& y1, int top, int bottom, int left, int right)
{
    // The column test reads (x0, y0) as the left end, so this early rejection holds only for x0 <=
    // x1.
    if (x1 < left || x0 > right)
        return false;
    if ((y0 > bottom && y1 > bottom) || (y0 < top && y1 < top))
        return false;
    // Equal rows that passed the tests above already lie inside [top, bottom], so only a sloping
    // segment is cut.
    if (y1 != y0) {
        // The start first, then the end, each measured from the start as it stands.
        if (y0 < top)
            to_edge(y0, x0, y0, x0, y1, x1, top);
        if (y0 > bottom)
            to_edge(y0, x0, y0, x0, y1, x1, bottom);
        // From (0, 0) to (10, 20) with top 5 and bottom 15: the start moves to (2, 5), then the
        // end to (2 + 10/15 * 8, 15) = (7, 15); truncation leaves it half a pixel short of the
        // exact 7.5.
        if (y1 < top)
            to_edge(y1, x1, y0, x0, y1, x1, top);
        if (y1 > bottom)
            to_edge(y1, x1, y0, x0, y1, x1, bottom);
    }
    // Only the left end is cut at left and only the right end at right, which again takes x0 as
    // the left end.
    if (x1 != x0) {
        if (x0 < left)
            to_edge(x0, y0, x0, y0, x1, y1, left);
        if (x1 > right)
            to_edge(x1, y1, x0, y0, x1, y1, right);
    }
    return true;
}

std::string y_label_format(double ymin, double ymax, const std::string& custom)
{
    if (!custom.empty())
        return custom;
    const double m = std::max(std::fabs(ymin), std::fabs(ymax));
    // The magnitude is the larger end: 12.5 gives "%.2f" (12.50), while 0.0005 and 0, neither
    // above 0.001, give "%.1e".
    return (m > 0.001 && m < 10000) ? "%.2f" : "%.1e";
}

std::string format_label(const std::string& format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format.c_str(), v);
    std::string text(buf);
    // A decimal-comma locale must not change what the scale shows.
    const char* point = std::localeconv()->decimal_point;
    // Only a one-character separator other than '.' is swapped, so "3,14" becomes "3.14"; a longer
    // separator stays as printed.
    if (point && point[0] && point[0] != '.' && point[1] == '\0')
        std::replace(text.begin(), text.end(), point[0], '.');
    return text;
}

bool x_ticks(const XView& view, int width, XTicks& out)
{
    if (!usable_scale(view.scale) || !std::isfinite(view.pos))
        return false;
    // step is the power of ten at or below 128 pixels of X, so ticks fall 12.8 to 128 pixels
    // apart: at 0.5 pixels per second, log10(256) = 2.41 gives a step of 100 s, every 50 pixels.
    const double dig = std::floor(std::log10(128.0 / view.scale));
    out.step = std::pow(10.0, dig);
    out.end = view.pos + width / view.scale;
    // end is the X at the right column; first is rounded down to a multiple of step, so it may lie
    // left of column 0.
    out.first = std::floor(view.pos / out.step) * out.step;
    return out.step > 0 && std::isfinite(out.step) && std::isfinite(out.first);
}

double label_step(const XView& view, double step, int widest_label)
{
    // Rounds up to whole ticks: 50 pixels per tick and a 120-pixel label give (120 + 64) / 50 =
    // 3.68, so every 4th tick, a step of 400 at step 100.
    return std::ceil((widest_label + 64) / (view.scale * step)) * step;
}

std::vector<double> tick_values(double first, double step, double end, size_t limit)
{
    std::vector<double> values;
    if (!(step > 0) || !std::isfinite(step))
        return values;
    for (size_t i = 0; i < limit; ++i) {
        const double v = first + static_cast<double>(i) * step;
        // !(v < end) also stops on NaN; a v equal to the last means step is below first's
        // precision, which would otherwise repeat one value up to limit times.
        if (!(v < end) || (!values.empty() && v == values.back()))
            break;
        values.push_back(v);
    }
    return values;
}

std::string date_time_label(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e15)
        return "error";
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return "error";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04.0f-%02.0f-%02.0fT%02.0f:%02.0f:%02.0f",
                  double(local.tm_year + 1900), double(local.tm_mon + 1), double(local.tm_mday),
                  double(local.tm_hour), double(local.tm_min), double(local.tm_sec));
    return buf;
}

bool clock_seconds(const int clock[6], double& seconds)
{
    const int sec = clock[0], min = clock[1], hour = clock[2];
    const int day = clock[3], month = clock[4], year = clock[5];
    if (sec < 0 || sec > 59 || min < 0 || min > 59 || hour < 0 || hour > 23 || day < 1 ||
        day > 31 || month < 1 || month > 12 || year < 1970 || year > 9999)
        return false;
    struct tm t {};
    t.tm_sec = sec;
    t.tm_min = min;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    // -1 lets mktime decide daylight saving for that date itself.
    t.tm_isdst = -1;
    const time_t value = std::mktime(&t);
    // mktime rolls a day the month does not have into the next month: such a date was
    // never the instrument's.
    if (value == static_cast<time_t>(-1) || t.tm_mday != day || t.tm_mon != month - 1)
        return false;
    seconds = static_cast<double>(value);
    return true;
}

void RollingSeries::Append(double x, double y)
{
    // At CAPACITY the oldest point is dropped first, so no more than 21 points are ever held.
    if (m_x.size() >= CAPACITY) {
        m_x.erase(m_x.begin());
        m_y.erase(m_y.begin());
    }
    m_x.push_back(x);
    m_y.push_back(y);
    // The bounds are rescanned over all points, as the dropped point may have held an extreme.
    const auto [minx, maxx] = std::minmax_element(m_x.begin(), m_x.end());
    const auto [miny, maxy] = std::minmax_element(m_y.begin(), m_y.end());
    m_minX = *minx;
    m_maxX = *maxx;
    m_minY = *miny;
    m_maxY = *maxy;
}

void RollingSeries::Clear()
{
    m_x.clear();
    m_y.clear();
    // Back to the bounds a new series starts with.
    m_minX = m_minY = -1.0;
    m_maxX = m_maxY = 1.0;
}

} // namespace plotmath
