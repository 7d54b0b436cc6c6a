// The arithmetic of the live charts: the horizontal view transform, the stacked bands of
// the series, the clipping of one segment, the tick spacing of the time scale, the label
// texts and the rolling series of the last points. No windows: the plot window and its
// layers call these, and the tests check them without a display.
#pragma once

#include <string>
#include <vector>

namespace plotmath {

// Pixel margins around the plot area.
struct Margins {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;
};

// Data X to pixel column: x is drawn at (int)((x - pos) * scale).
struct XView {
    double scale = 1.0;  // pixels per X unit
    double pos = 0.0;    // X value at column 0
};

// Double to pixel coordinate, truncating toward zero. Values outside what a pixel
// coordinate can be (far off-screen, infinite, not a number) are held at a bound far
// outside any window, so they stay off-screen instead of wrapping round.
int to_pixel(double v);

int x_to_pixel(const XView& view, double x);

// Fits [a, b] into the plot area of a window `width` pixels wide: a at the left edge and b
// at the right one; a single value (a = b) lands in the middle.
XView fit_x(double a, double b, int width, const Margins& m);

// True when a scale may step a grid: a positive finite number.
bool usable_scale(double scale);

// The band of data layer k of n in a plot area of height `plot_h` starting at row `top`.
struct Band {
    int top = 0;
    int bottom = 0;
};
Band band_of(int top, int plot_h, int n, int k);

// Vertical map of one data layer into its band: y is drawn at (int)((offset - y) * scale);
// the layer's value range fills 90 % of the band, its middle on the band centre.
struct YMap {
    double scale = 0.0;
    double offset = 0.0;
    int row(double y) const { return to_pixel((offset - y) * scale); }
};
YMap y_map(double ymin, double ymax, int top, int plot_h, int n, int k);
// Centre row of band k of n.
int band_centre(int top, int plot_h, int n, int k);

// Rows of the value scale's two labels of band k (bands `band_h` high from row `top`): the
// ticks at the top and bottom of the 90 % the series covers, and the top rows of labels
// `text_h` high centred on them, pushed into the band when the band is too low for that.
struct BandLabelRows {
    int upper_tick = 0;
    int upper_text = 0;
    int lower_tick = 0;
    int lower_text = 0;
};
BandLabelRows band_label_rows(int top, double band_h, int k, int text_h);

// One segment from (x0, y0) to (x1, y1) against a band [top, bottom] and the columns
// [left, right]. False: the segment lies wholly outside and is not drawn (the points are
// then untouched). True: the points are moved onto the edges they crossed.
bool clip_segment(int& x0, int& y0, int& x1, int& y1, int top, int bottom, int left,
                  int right);

// printf format of a band's Y labels: "%.2f" for magnitudes between 0.001 and 10000
// (exclusive), "%.1e" otherwise; `custom` wins when it is not empty.
std::string y_label_format(double ymin, double ymax, const std::string& custom = {});
// One number in that format, always with a decimal point.
std::string format_label(const std::string& format, double v);

// Time-scale ticks: every `step` from `first` while below `end`.
struct XTicks {
    double step = 0.0;
    double first = 0.0;
    double end = 0.0;
};
// False when the scale cannot step a grid (not a positive finite number).
bool x_ticks(const XView& view, int width, XTicks& out);
// Spacing of the labelled ticks: enough for the widest label plus 64 pixels.
double label_step(const XView& view, double step, int widest_label);
// The values v = first + i * step below end, at most `limit` of them (a step too small to
// advance the value ends the list).
std::vector<double> tick_values(double first, double step, double end, size_t limit = 10000);

// Seconds since 1970 (UTC) as local calendar time, "YYYY-MM-DDThh:mm:ss"; "error" when the
// value cannot be converted.
std::string date_time_label(double seconds);

// An instrument clock (second, minute, hour, day, month, year) read as local time, in
// seconds since 1970-01-01 00:00 UTC. False when it is not a valid date and time (all
// zeros before the first read, a 31st of February, ...).
bool clock_seconds(const int clock[6], double& seconds);

// The last points of a series with their bounds.
class RollingSeries {
public:
    static constexpr size_t CAPACITY = 21;

    // Drops the oldest point when CAPACITY are held, then appends.
    void Append(double x, double y);
    void Clear();

    size_t size() const { return m_x.size(); }
    const std::vector<double>& xs() const { return m_x; }
    const std::vector<double>& ys() const { return m_y; }
    // -1, 1, -1, 1 while empty.
    double MinX() const { return m_minX; }
    double MaxX() const { return m_maxX; }
    double MinY() const { return m_minY; }
    double MaxY() const { return m_maxY; }

private:
    std::vector<double> m_x, m_y;
    double m_minX = -1.0, m_maxX = 1.0, m_minY = -1.0, m_maxY = 1.0;
};

} // namespace plotmath
