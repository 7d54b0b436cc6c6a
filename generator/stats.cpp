// Every statistic reads its window's values once, in one exclusive transaction so that a
// concurrent writer cannot change them while it runs, and derives all of its results from
// that one list: at most one day of one quantity is held at a time.
#include "generator/stats.h"

#include "generator/numtext.h"
#include "reports/harmlimits.h"
#include "reports/quantile.h"

#include <algorithm>
#include <stdexcept>
#include <wx/log.h>
#include <wx/wxsqlite3.h>

namespace {

// Logged, not thrown: a short window still yields its statistics.
const char* const kIncomplete = "Input is incomplete!\n";
constexpr double kWholeDayMinutes = 1440.0;
// The number of three-second values in a day: 86400 s / 3.
constexpr double kThreeSecondValuesPerDay = 28800.0;

// "begin exclusive transaction" when the database allows it; otherwise the queries run
// without one. Rolled back unless committed.
class ExclusiveTransaction {
public:
    // When Begin throws, for instance while another transaction is open or the lock cannot be
    // taken, the object stays inactive and commit and rollback do nothing.
    explicit ExclusiveTransaction(wxSQLite3Database& db) : m_db(db)
    {
        try {
            m_db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
            m_active = true;
        } catch (const wxSQLite3Exception&) {
        }
    }
    // Any way out without a commit, an exception included, rolls back.
    ~ExclusiveTransaction() { rollback(); }
    void commit()
    {
        if (!m_active)
            return;
        try {
            m_db.Commit();
            m_active = false;
        } catch (const wxSQLite3Exception&) {
            rollback();
        }
    }
    void rollback()
    {
        if (!m_active)
            return;
        // Marked inactive before the call, so a failing rollback is not tried again by the
        // destructor.
        m_active = false;
        try {
            m_db.Rollback();
        } catch (const wxSQLite3Exception&) {
        }
    }

private:
    wxSQLite3Database& m_db;
    bool m_active = false;
};

std::string time_pair(const wxDateTime& from, const wxDateTime& to)
{
    // A half-open range, so a value stamped exactly at a window's end counts in the next window.
    // SqlTime's fixed-width text sorts in time order, so comparing the texts compares the times.
    return "(Base.DateTimeQMT>='" + SqlTime(from) + "' AND Base.DateTimeQMT<'" + SqlTime(to) +
           "')";
}

enum class Window { WholeDay, MaxLoad, MinLoad };

// The WHERE condition that selects the window's rows of Base.
std::string window_condition(Window window, const wxDateTime& start, const wxDateTime& end,
                             const Times& begins, const Times& ends)
{
    // Unequal lists are paired only up to the shorter one. With no interval, every window is the
    // whole day.
    const size_t c = std::min(begins.size(), ends.size());
    if (c == 0 || window == Window::WholeDay)
        return "(" + time_pair(start, end) + ")";
    std::string sql;
    if (window == Window::MaxLoad) {
        sql = "(" + time_pair(start, end) + " AND ( " + time_pair(begins[0], ends[0]) + " ";
        for (size_t i = 1; i < c; ++i)
            sql += " OR " + time_pair(begins[i], ends[i]) + " ";
        return sql + " ))";
    }
    // Min load is the rest of the day: with one interval 08:00..12:00, it selects start..08:00 or
    // 12:00..end. Max load selects the rows of the day that also lie in 08:00..12:00.
    sql = "(" + time_pair(start, begins[0]);
    for (size_t i = 1; i < c; ++i)
        sql += " OR " + time_pair(ends[i - 1], begins[i]) + " ";
    return sql + " OR " + time_pair(ends[c - 1], end) + " )";
}

// Minutes covered by the intervals, truncated.
long long interval_minutes(const Times& begins, const Times& ends)
{
    long long ms = 0;
    const size_t c = std::min(begins.size(), ends.size());
    for (size_t i = 0; i < c; ++i)
        ms += (ends[i] - begins[i]).GetMilliseconds().GetValue();
    return ms / 60000;
}

// The query of the non-null values of each column over the rows of Base that condition
// selects, read in no particular order. Base leads the join so that the time-stamp index
// bounds the rows read.
std::string values_query(const std::string& table, const std::vector<std::string>& columns,
                         const std::string& condition)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + table + "." + columns[i];
    // The LEFT JOIN keeps Base rows that have no row in table; their columns read as NULL and are
    // dropped by load_values.
    return sql + " FROM Base LEFT JOIN " + table + " ON " + table +
           ".Base_id=Base.Base_id WHERE " + condition + ";";
}

std::vector<std::vector<double>> load_values(wxSQLite3Database& db, const std::string& table,
                                             const std::vector<std::string>& columns,
                                             const std::string& condition)
{
    // One list per column, in column order. Null cells are skipped, so the lists can differ in
    // length.
    std::vector<std::vector<double>> values(columns.size());
    wxSQLite3ResultSet rows =
        db.ExecuteQuery(wxString::FromUTF8(values_query(table, columns, condition)));
    const int n = static_cast<int>(columns.size());
    while (rows.NextRow()) {
        for (int i = 0; i < n; ++i)
            if (!rows.IsNull(i))
                values[i].push_back(rows.GetDouble(i));
    }
    return values;
}

Results final_texts(const std::vector<double>& numbers)
{
    Results r;
    r.reserve(numbers.size());
    for (double x : numbers)
        r.push_back(FormatComma("%04.2f", x));
    return r;
}

// A percentage of n, rounded through six decimals: 3 of 1440 gives 0.208333, shown as "0,21". With
// no values the share is 0.
double share(long long count, size_t n)
{
    return n ? ThroughSixDecimals(100.0 * static_cast<double>(count) / static_cast<double>(n))
             : 0.0;
}

// v must be sorted; counts the values strictly below limit.
long long count_below(const std::vector<double>& v, double limit)
{
    return std::lower_bound(v.begin(), v.end(), limit) - v.begin();
}

// v must be sorted; counts the values strictly above limit.
long long count_above(const std::vector<double>& v, double limit)
{
    return v.end() - std::upper_bound(v.begin(), v.end(), limit);
}

// A window, the expected values per minute, and symmetric limits: values outside ±normal or
// ±maximum count against the day.
struct Deviation {
    const char* progress;
    Window window;
    double values_per_minute;
    double normal;
    double maximum;
};

const Deviation kVoltageMax{"Max power regim ", Window::MaxLoad, 1, 5, 10};
const Deviation kVoltageMin{"Min power regim ", Window::MinLoad, 1, 5, 10};
const Deviation kVoltageDay{"Whole day regim ", Window::WholeDay, 1, 5, 10};
const Deviation kSingleMax{"Max power regim, single ", Window::MaxLoad, 1, 5, 10};
const Deviation kSingleMin{"Min power regim, single ", Window::MinLoad, 1, 5, 10};
const Deviation kSingleDay{"Whole day regim, single ", Window::WholeDay, 1, 5, 10};
const Deviation kFrequency{"AC, single ", Window::WholeDay, 3, 0.2, 0.4};

Results deviation(const Deviation& d, const std::string& table, int phase, wxSQLite3Database& db,
                  const Times& begins, const Times& ends, bool& flag, const wxDateTime& start,
                  const wxDateTime& end, double tolerance)
{
    ExclusiveTransaction tx(db);
    // phase < 0 reads the single column Value; phases 0..2 read L1..L3.
    const std::string column = phase < 0 ? "Value" : "L" + std::to_string(phase + 1);
    wxLogMessage("%s", wxString::FromUTF8(d.progress + table + (phase < 0 ? "" : " " + column)));

    std::vector<double> v =
        load_values(db, table, {column}, window_condition(d.window, start, end, begins, ends))[0];
    // Sorted once, so the counts are binary searches and the quantile ranks index v directly.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();

    // Max load without intervals expects no values, and min load expects the day minus the
    // intervals. With 08:00..12:00, max load expects 240 minutes and min load 1200, each times
    // values_per_minute. Frequency expects 3 × 1440 = 4320 for a whole day.
    double expected = kWholeDayMinutes;
    const bool intervals = std::min(begins.size(), ends.size()) > 0;
    if (d.window == Window::MaxLoad)
        expected = intervals ? static_cast<double>(interval_minutes(begins, ends)) : 0.0;
    else if (d.window == Window::MinLoad && intervals)
        expected = kWholeDayMinutes - static_cast<double>(interval_minutes(begins, ends));
    expected *= d.values_per_minute;
    // The tolerance is in minutes: max load over 08:00..12:00 warns below 240 - 5 = 235 values.
    if (expected - d.values_per_minute * tolerance > static_cast<double>(n))
        wxLogMessage("%s", kIncomplete);

    const long long below_n = count_below(v, -d.normal);
    const long long above_n = count_above(v, d.normal);
    const long long below_m = count_below(v, -d.maximum);
    const long long above_m = count_above(v, d.maximum);
    // The window's ranks are 1-based positions in v; a rank outside 1..n leaves its result at 0.
    const QuantileWindow w = SelectQuantileWindow(static_cast<long long>(n), below_n, above_n);

    // r0 and r1 are the quantile values, r2 the smallest, r3 the largest, and r4..r7 the shares
    // below -normal, above normal, below -maximum and above maximum.
    std::vector<double> r(8, 0.0);
    if (n > 0) {
        r[2] = v.front();
        r[3] = v.back();
    }
    if (w.low >= 1 && w.low <= static_cast<long long>(n))
        r[0] = v[w.low - 1];
    if (w.high >= 1 && w.high <= static_cast<long long>(n))
        r[1] = v[w.high - 1];
    // The flag is cleared when more than 5 % of the values lie outside ±normal or any lies outside
    // ±maximum. Of 1440 values, 72 outside normal still comply and 73 do not.
    r[4] = share(below_n, n);
    r[5] = share(above_n, n);
    r[6] = share(below_m, n);
    r[7] = share(above_m, n);

    // A day without values is not evidence of compliance.
    if (n == 0 ||
        static_cast<double>(below_n + above_n) / static_cast<double>(n) > 0.05 || below_m > 0 ||
        above_m > 0)
        flag = false;
    // An exception before this point leaves the transaction to roll back.
    tx.commit();
    return final_texts(r);
}

// Works on an unsorted v, so upper_stat needs no full sort.
long long count_over(const std::vector<double>& v, double limit)
{
    return std::count_if(v.begin(), v.end(), [limit](double x) { return x > limit; });
}

// 95 % value, largest value, shares above normal and maximum: the shape shared by THD,
// unbalance and each harmonic order. Needs the values only partly ordered (v is reordered).
// Writes r[at .. at+3]; false when the day does not comply.
bool upper_stat(std::vector<double>& v, double normal, double maximum, std::vector<double>& r,
                size_t at)
{
    const size_t n = v.size();
    // Rank of the 95 % value, truncated: n = 28800 gives 27360. n = 1 gives 0, which leaves r[at]
    // at 0.
    const long long p = static_cast<long long>(0.95 * static_cast<double>(n));
    if (p >= 1) {
        // nth_element only partly orders v; the maximum and the counts below do not depend on the
        // order.
        std::nth_element(v.begin(), v.begin() + (p - 1), v.end());
        r[at] = v[p - 1];
    }
    if (n > 0)
        r[at + 1] = *std::max_element(v.begin(), v.end());
    const long long above_n = count_over(v, normal);
    const long long above_m = count_over(v, maximum);
    r[at + 2] = share(above_n, n);
    r[at + 3] = share(above_m, n);
    // Complies when at least one value exists, no more than 5 % exceed normal, and none exceeds
    // maximum.
    return n > 0 && static_cast<double>(above_n) / static_cast<double>(n) <= 0.05 &&
           above_m == 0;
}

void check_complete_day(size_t n, double tolerance)
{
    // Twenty three-second values per minute of tolerance: with tolerance 5, a day warns below
    // 28700 values.
    if (kThreeSecondValuesPerDay - 20.0 * tolerance > static_cast<double>(n))
        wxLogMessage("%s", kIncomplete);
}

} // namespace

std::string SqlTime(const wxDateTime& t)
{
    // Fixed-width text, the form in which the time stamps are compared.
    return t.Format("%Y-%m-%d %H:%M:%S").ToStdString();
}

std::string WindowValuesQuery(const std::string& table, const std::vector<std::string>& columns,
                              const wxDateTime& start, const wxDateTime& end)
{
    // The whole-day condition, with no intervals.
    return values_query(table, columns, window_condition(Window::WholeDay, start, end, {}, {}));
}

std::string PrepareSurveyDatabase(wxSQLite3Database& db)
{
    // A measurement database carries its layout version; a journal database has none.
    if (db.TableExists("Version")) {
        // An empty Version table passes. A first row with another major version throws, which
        // execute reports in its catch-all handler.
        wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT DBVersionMajor FROM Version;");
        if (rows.NextRow() && rows.GetInt(0) != 1)
            throw std::runtime_error("database layout version");
    }
    // Only read: the file's writers give its quantity tables their Base_id index.
    return db.TableExists("ac20sdfreq") ? "ac20sdfreq" : "ac10sdfreq";
}

Results VoltageDeviationStatsMaxLoad(const std::string& table, int phase, wxSQLite3Database& db,
                                     Times begins, Times ends, bool& flag,
                                     const wxDateTime& day_start, const wxDateTime& day_end,
                                     double tolerance)
{
    return deviation(kVoltageMax, table, phase, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

Results VoltageDeviationStatsMinLoad(const std::string& table, int phase, wxSQLite3Database& db,
                                     Times begins, Times ends, bool& flag,
                                     const wxDateTime& day_start, const wxDateTime& day_end,
                                     double tolerance)
{
    return deviation(kVoltageMin, table, phase, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

Results VoltageDeviationStatsWholeDay(const std::string& table, int phase, wxSQLite3Database& db,
                                      Times begins, Times ends, bool& flag,
                                      const wxDateTime& day_start, const wxDateTime& day_end,
                                      double tolerance)
{
    return deviation(kVoltageDay, table, phase, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

Results SingleValueDeviationStatsMaxLoad(const std::string& table, wxSQLite3Database& db,
                                         Times begins, Times ends, bool& flag,
                                         const wxDateTime& day_start, const wxDateTime& day_end,
                                         double tolerance)
{
    return deviation(kSingleMax, table, -1, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

Results SingleValueDeviationStatsMinLoad(const std::string& table, wxSQLite3Database& db,
                                         Times begins, Times ends, bool& flag,
                                         const wxDateTime& day_start, const wxDateTime& day_end,
                                         double tolerance)
{
    return deviation(kSingleMin, table, -1, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

Results SingleValueDeviationStatsWholeDay(const std::string& table, wxSQLite3Database& db,
                                          Times begins, Times ends, bool& flag,
                                          const wxDateTime& day_start, const wxDateTime& day_end,
                                          double tolerance)
{
    return deviation(kSingleDay, table, -1, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

// Frequency uses three values per minute over the whole day, with limits ±0.2 and ±0.4, whatever
// intervals are passed.
Results FrequencyStats(const std::string& table, wxSQLite3Database& db, Times begins, Times ends,
                       bool& flag, const wxDateTime& day_start, const wxDateTime& day_end,
                       double tolerance)
{
    return deviation(kFrequency, table, -1, db, begins, ends, flag, day_start, day_end,
                     tolerance);
}

// THD reads the whole day whatever intervals are passed. Its limits come from ThdLimitsOf for the
// voltage class.
Results ThdStats(const std::string& table, int phase, wxSQLite3Database& db, Times, Times,
                 int voltage_class, bool& flag, const wxDateTime& day_start,
                 const wxDateTime& day_end, double tolerance)
{
    ExclusiveTransaction tx(db);
    const std::string column = "L" + std::to_string(phase + 1);
    wxLogMessage("%s", wxString::FromUTF8("Uthd " + table + " " + column));
    std::vector<double> v =
        load_values(db, table, {column}, window_condition(Window::WholeDay, day_start, day_end,
                                                          {}, {}))[0];
    check_complete_day(v.size(), tolerance);
    const ThdLimits limits = ThdLimitsOf(voltage_class);
    std::vector<double> r(6, 0.0);
    if (!upper_stat(v, limits.normal, limits.maximum, r, 0))
        flag = false;
    // r0 95 %, r1 largest, r2/r3 shares: upper_stat's order; r4/r5 the limits.
    r[4] = ThroughSixDecimals(limits.normal);
    r[5] = ThroughSixDecimals(limits.maximum);
    tx.commit();
    return final_texts(r);
}

// Reads the whole day, with fixed limits 2 and 4. The results are upper_stat's four values.
Results UnbalanceStats(const std::string& table, wxSQLite3Database& db, Times, Times, bool& flag,
                       const wxDateTime& day_start, const wxDateTime& day_end, double tolerance)
{
    ExclusiveTransaction tx(db);
    wxLogMessage("%s", wxString::FromUTF8("Kx, single " + table));
    std::vector<double> v =
        load_values(db, table, {"Value"},
                    window_condition(Window::WholeDay, day_start, day_end, {}, {}))[0];
    check_complete_day(v.size(), tolerance);
    std::vector<double> r(4, 0.0);
    if (!upper_stat(v, 2.0, 4.0, r, 0))
        flag = false;
    tx.commit();
    return final_texts(r);
}

Results HarmonicStats(const std::string& table, wxSQLite3Database& db, int voltage_class,
                      int highest_order, bool& flag, const wxDateTime& day_start,
                      const wxDateTime& day_end, double tolerance)
{
    // Below order 2 there is no column to read and the result is empty, which HarmonicRows refuses
    // with DataError.
    if (highest_order < 2)
        return {};
    ExclusiveTransaction tx(db);
    wxLogMessage("%s", wxString::FromUTF8("HarmL " + table));
    std::vector<std::string> columns;
    for (int n = 2; n <= highest_order; ++n)
        columns.push_back("H" + std::to_string(n));
    // One pass over the day's rows reads every order.
    std::vector<std::vector<double>> values = load_values(
        db, table, columns, window_condition(Window::WholeDay, day_start, day_end, {}, {}));
    // Six results per order, starting at order 2: order n starts at 6 × (n - 2), so a highest
    // order of 40 gives 234.
    std::vector<double> r(6 * static_cast<size_t>(highest_order - 1), 0.0);
    // The instrument stores only the orders it is set to measure: an order without values
    // says nothing, but a day without any harmonic value does not comply.
    bool any = false;
    for (int n = 2; n <= highest_order; ++n) {
        const size_t g = 6 * static_cast<size_t>(n - 2);
        double normal = 0.0;
        HarmonicLimit(voltage_class, n, normal);
        // The maximum is half again the normal limit: normal 2.0 gives maximum 3.0.
        const double maximum = 1.5 * normal;
        std::vector<double>& v = values[n - 2];
        // Checked per order, so an order the instrument does not store also logs the warning.
        check_complete_day(v.size(), tolerance);
        any = any || !v.empty();
        if (!upper_stat(v, normal, maximum, r, g) && !v.empty())
            flag = false;
        r[g + 4] = ThroughSixDecimals(normal);
        r[g + 5] = ThroughSixDecimals(maximum);
    }
    if (!any)
        flag = false;
    tx.commit();
    return final_texts(r);
}

namespace {

// MIN or MAX of one column over the window; a window without values reads as 0.
double aggregate(wxSQLite3Database& db, const char* function, const std::string& table,
                 const std::string& column, const wxDateTime& start, const wxDateTime& end)
{
    // The NOT NULL test drops Base rows without values. MIN or MAX over no rows is NULL, which
    // reads as 0.
    const std::string sql = std::string("SELECT ") + function + "(" + table + "." + column +
                            ") FROM Base LEFT JOIN " + table + " ON " + table +
                            ".Base_id=Base.Base_id WHERE " + table + "." + column +
                            " is NOT NULL AND (" + time_pair(start, end) + ");";
    wxSQLite3ResultSet rows = db.ExecuteQuery(wxString::FromUTF8(sql));
    return rows.NextRow() && !rows.IsNull(0) ? rows.GetDouble(0) : 0.0;
}

} // namespace

bool FrequencyMinMax(const std::string& table, wxSQLite3Database& db, std::string& lowest,
                     std::string& highest, const wxDateTime& start, const wxDateTime& end)
{
    ExclusiveTransaction tx(db);  // only reads: never committed
    wxLogMessage("%s", wxString::FromUTF8("Fr, min max " + table));
    // The stored value is added to 50: a MIN of -0.12 gives "49,88".
    lowest = FormatComma("%04.2f", 50.0 + aggregate(db, "MIN", table, "Value", start, end));
    highest = FormatComma("%04.2f", 50.0 + aggregate(db, "MAX", table, "Value", start, end));
    return true;
}

bool VoltageMinMax(const std::string& table, wxSQLite3Database& db, std::string& lowest,
                   std::string& highest, const wxDateTime& start, const wxDateTime& end)
{
    ExclusiveTransaction tx(db);
    wxLogMessage("%s", wxString::FromUTF8("U min max " + table));
    double low = 0.0, high = 0.0;
    // The lowest MIN over the three phases; a phase without values counts as 0.
    for (int phase = 1; phase <= 3; ++phase) {
        const std::string column = "L" + std::to_string(phase);
        const double m = aggregate(db, "MIN", table, column, start, end);
        if (phase == 1 || m < low)
            low = m;
    }
    for (int phase = 1; phase <= 3; ++phase) {
        const std::string column = "L" + std::to_string(phase);
        const double m = aggregate(db, "MAX", table, column, start, end);
        if (phase == 1 || m > high)
            high = m;
    }
    // Percent values become volts around 220: a lowest of -3.5 gives 212.3, written "212,30".
    // %6.2f pads to six characters.
    lowest = FormatComma("%6.2f", 220.0 * (1.0 + low / 100.0));
    highest = FormatComma("%6.2f", 220.0 * (1.0 + high / 100.0));
    return true;
}
