#include "reports/report2010_sections.h"

#include <cmath>
#include <wx/wxsqlite3.h>

#include "device/decimal.h"
#include "device/texts.h"
#include "reports/reportsettings.h"
#include "reports/harmlimits.h"
#include "reports/quantile.h"

const wxString kComplies = wxString::FromUTF8("соответствует");
const wxString kNotComplies = wxString::FromUTF8("не соответствует");

const wxString g_tn_marker10m = "marker10m";
const wxString g_tn_marker10s = "marker10s";
const wxString g_tn_under10m = "under10m";
const wxString g_tn_over10m = "over10m";
const wxString g_tn_uthd10m = "uthd10m";
const wxString g_tn_harm_u_L1_10m = "harm_u_L1_10m";
const wxString g_tn_harm_u_L2_10m = "harm_u_L2_10m";
const wxString g_tn_harm_u_L3_10m = "harm_u_L3_10m";
const wxString g_tn_iharm_u_L1_10m = "iharm_u_L1_10m";
const wxString g_tn_iharm_u_L2_10m = "iharm_u_L2_10m";
const wxString g_tn_iharm_u_L3_10m = "iharm_u_L3_10m";
const wxString g_tn_flicker10m = "flicker10m";
const wxString g_tn_swell = "swell";
const wxString g_tn_dip = "dip";
const wxString g_tn_interruption = "interruption";
const wxString g_tn_t_air = "t_air";
const wxString g_tn_u_power = "u_power";
const wxString g_tn_ac10sdfreq = "ac10sdfreq";
const wxString g_tn_u2unbalance10m = "u2unbalance10m";
const wxString g_tn_u0unbalance10m = "u0unbalance10m";

wxString bold(const wxString& text) { return "<b>" + text + "</b>"; }

namespace {

// One placeholder per cell, "0.xx" .. "<n-1>.xx": a cell that stays unfilled shows it.
wxArrayString placeholders(int n)
{
    wxArrayString list;
    for (int i = 0; i < n; ++i)
        list.Add(wxString::Format("%d.xx", i));
    return list;
}

// The exclusive transaction of one section, rolled back when an error leaves the section.
// When it cannot begin (another connection keeps the file locked beyond the busy
// time-out) the queries run without one; the wrapper's Commit must not be called then,
// as it needs an active transaction.
class SectionTransaction {
public:
    explicit SectionTransaction(wxSQLite3Database* db) : m_tr(db, WXSQLITE_TRANSACTION_EXCLUSIVE) {}
    void Commit()
    {
        if (m_tr.IsActive())
            m_tr.Commit();
    }

private:
    wxSQLite3Transaction m_tr;
};

// Time stamps are compared as texts: this form sorts in time order.
wxString sql_time(const wxDateTime& t) { return t.Format("%Y-%m-%d %H:%M:%S"); }

wxString cell(double value, int decimals = 2) { return FormatFixed(decimals, value); }

// The rows of one quantity in the window: `table.column` not NULL, the time stamp in
// [start, end), and the marker condition. Table and column names are the program's own.
struct Selection {
    wxString table, column, marker, marker_cond;
    wxString start, end;
    // " AND (<marker>.Base_id BETWEEN a AND b)": every marker row of the window lies in it
    // (Report2010Sections::marker_id_range); empty when the ids cannot bound the window.
    wxString id_range;

    wxString from_where() const
    {
        const wxString where = wxString::Format(
            " WHERE (%s.%s is NOT NULL) AND ((Base.DateTimeQMT>='%s' AND "
            "Base.DateTimeQMT<'%s') AND (%s))",
            table, column, start, end, marker_cond);
        // Base holds sixty 10-second time stamps for every 10-minute one: a 10-minute
        // quantity is walked from its marker rows, each of which finds its Base row by key
        // and its quantity row through the Base_id index, rather than through Base's time
        // index. CROSS JOIN keeps that order; the rows are the same. The 10-second
        // quantities fill Base: they are walked through its time index.
        if (marker == g_tn_marker10m)
            return wxString::Format(" FROM %s CROSS JOIN Base ON Base.Base_id=%s.Base_id "
                                    "CROSS JOIN %s ON %s.Base_id=%s.Base_id",
                                    marker, marker, table, table, marker) +
                   where + id_range;
        return wxString::Format(" FROM Base LEFT JOIN %s ON Base.Base_id=%s.Base_id LEFT JOIN "
                                "%s ON Base.Base_id=%s.Base_id",
                                table, table, marker, marker) +
               where;
    }
    wxString value() const { return table + "." + column; }
    wxString count_sql() const { return "SELECT COUNT(" + value() + ")" + from_where() + ";"; }
    wxString max_sql() const { return "SELECT MAX(" + value() + ")" + from_where() + ";"; }
    wxString values_sql() const
    {
        return "SELECT " + value() + from_where() + " ORDER BY " + value() + " ASC;";
    }
    // In the order of the marker rows, as the marker table is stored (a sum over them
    // rounds the same way every time, whichever index the walk takes).
    wxString unordered_values_sql() const
    {
        const wxString order = marker == g_tn_marker10m ? " ORDER BY " + marker + ".rowid" : "";
        return "SELECT " + value() + from_where() + order + ";";
    }
};

// Rows of one phase: that phase's marker flag is 0.
Selection phase_selection(const wxString& table, const wxString& column, int phase,
                          const wxDateTime& start, const wxDateTime& end, const wxString& id_range)
{
    const wxString flag = wxString::Format("L%d", phase);
    return Selection{table,           column,        g_tn_marker10m,
                     g_tn_marker10m + "." + flag + " == 0",
                     sql_time(start), sql_time(end), id_range};
}

// Streams the sorted values of a query; `f(position from 1, value)` returns false to stop.
// A NULL reads as 0. Nothing is kept: a second pass runs the query again.
template <class F>
void for_each_value(wxSQLite3Database* db, const wxString& sql, F f)
{
    wxSQLite3ResultSet rs = db->ExecuteQuery(sql);
    long long i = 0;
    while (rs.NextRow())
        if (!f(++i, rs.GetDouble(0)))
            break;
}

// The first column of a one-row aggregate: false when no row came back.
bool single_double(wxSQLite3Database* db, const wxString& sql, double& out)
{
    wxSQLite3ResultSet rs = db->ExecuteQuery(sql);
    if (!rs.NextRow())
        return false;
    out = rs.GetDouble(0);
    return true;
}

double percent(long long part, long long n) { return 100.0 * static_cast<double>(part) / static_cast<double>(n); }

// A share of more than 5 % fails the 95 % criterion.
bool over_5_percent(long long part, long long n)
{
    return static_cast<double>(part) / static_cast<double>(n) > 0.05;
}

// Where the cells of a 95 %-and-maximum table go.
struct LimitCells {
    int value95, maximum, share_normal, share_maximum;
};

// The 95 %-and-maximum table of n selected values against a normal and a maximum limit:
// the value at position trunc(0.95 n) (none for n = 1), the maximum, and the shares above
// each limit. More than 5 % above the normal limit, or any value above the maximum limit,
// fails the quantity and marks that share bold.
void limit_table(wxSQLite3Database* db, const Selection& sel, long long n, double normal,
                 double maximum, const LimitCells& at, wxArrayString& list, bool& verdict)
{
    const long long k = static_cast<long long>(0.95 * static_cast<double>(n));
    double last = 0;
    for_each_value(db, sel.values_sql(), [&](long long i, double v) {
        if (i == k)
            list[at.value95] = cell(v);
        last = v;
        return true;
    });
    list[at.maximum] = cell(last);

    long long c1 = 0, c2 = 0;
    for_each_value(db, sel.values_sql(), [&](long long, double v) {
        c1 += v > normal;
        c2 += v > maximum;
        return true;
    });
    list[at.share_normal] = cell(percent(c1, n));
    list[at.share_maximum] = cell(percent(c2, n));
    if (over_5_percent(c1, n)) {
        verdict = false;
        list[at.share_normal] = bold(list[at.share_normal]);
    }
    if (c2 != 0) {
        verdict = false;
        list[at.share_maximum] = bold(list[at.share_maximum]);
    }
}

// "%g" of a class bound with a point, whatever the user's locale.
wxString sql_number(double v)
{
    wxString s = wxString::Format("%g", v);
    s.Replace(",", ".");
    return s;
}

} // namespace

bool Report2010Sections::markers_follow_time()
{
    // While the connection, the other connections' commits, its own changes, the layout and
    // the file's size stay the same, so does the order of the marker rows: it is checked once.
    MarkerOrder now;
    now.db = m_db;
    now.data_version = m_db->ExecuteScalar("PRAGMA data_version;");
    now.schema_version = m_db->ExecuteScalar("PRAGMA schema_version;");
    now.changes = m_db->ExecuteScalar("SELECT total_changes();");
    now.pages = m_db->ExecuteScalar("PRAGMA page_count;");
    if (now.db == m_markerOrder.db && now.data_version == m_markerOrder.data_version &&
        now.schema_version == m_markerOrder.schema_version &&
        now.changes == m_markerOrder.changes && now.pages == m_markerOrder.pages)
        return m_markerOrder.monotone;
    // Against the time stamps (ties in the given order of ids): how often the ids go back.
    const wxString& m = g_tn_marker10m;
    auto reversals = [&](const char* ties, const char* back) {
        return count_query(wxString::Format(
            "SELECT COUNT(*) FROM (SELECT %s.Base_id AS id, LAG(%s.Base_id) OVER (ORDER BY "
            "Base.DateTimeQMT, %s.Base_id %s) AS previous FROM %s CROSS JOIN Base ON "
            "Base.Base_id=%s.Base_id) WHERE id %s previous;",
            m, m, m, ties, m, m, back));
    };
    now.monotone = reversals("ASC", "<") == 0 || reversals("DESC", ">") == 0;
    m_markerOrder = now;
    return now.monotone;
}

wxString Report2010Sections::marker_id_range(const wxDateTime& start, const wxDateTime& end)
{
    if (!markers_follow_time())
        return wxString();
    // The marker rows at the window's first and at its last marked time stamp, each found
    // along Base's time index from its end of the window: when the ids run with the time
    // stamps, every marker row in between has an id between theirs.
    const wxString& m = g_tn_marker10m;
    const wxString s = sql_time(start), e = sql_time(end);
    auto edge = [&](const char* direction) {
        return wxString::Format("(SELECT b.DateTimeQMT FROM Base AS b CROSS JOIN %s AS x ON "
                                "x.Base_id=b.Base_id WHERE b.DateTimeQMT>='%s' AND "
                                "b.DateTimeQMT<'%s' ORDER BY b.DateTimeQMT %s LIMIT 1)",
                                m, s, e, direction);
    };
    wxSQLite3ResultSet rs = m_db->ExecuteQuery(wxString::Format(
        "SELECT MIN(%s.Base_id), MAX(%s.Base_id) FROM Base CROSS JOIN %s ON "
        "%s.Base_id=Base.Base_id WHERE Base.DateTimeQMT IN (%s, %s);",
        m, m, m, m, edge("ASC"), edge("DESC")));
    // No marker row in the window: the selection is empty.
    if (!rs.NextRow() || rs.IsNull(0) || rs.IsNull(1))
        return " AND 0";
    return wxString::Format(" AND (%s.Base_id BETWEEN %s AND %s)", m, rs.GetAsString(0),
                            rs.GetAsString(1));
}

long long Report2010Sections::count_query(const wxString& sql)
{
    wxSQLite3ResultSet rs = m_db->ExecuteQuery(sql);
    if (!rs.NextRow())
        return 0;
    return leading_decimal(rs.GetAsString(0));
}

wxArrayString Report2010Sections::VoltageDeviation(const wxDateTime& start, const wxDateTime& end,
                                                   const wxString& table, int phase,
                                                   bool& verdict, int shift)
{
    wxArrayString list = placeholders(3);
    verdict = true;
    SectionTransaction tr(m_db);
    const Selection sel =
        phase_selection(table, wxString::Format("L%d", phase), phase, start, end,
                        marker_id_range(start, end));
    const long long n = count_query(sel.count_sql());
    if (n <= 0) {
        verdict = false;
        list[0] = bold(list[0]);
        tr.Commit();
        return list;
    }
    const double norm = 10.0 * (1.0 + shift / 100.0);
    long long above = 0;
    double last = 0;
    for_each_value(m_db, sel.values_sql(), [&](long long, double v) {
        above += v > norm;
        last = v;
        return true;
    });
    verdict = above == 0;
    list[0] = verdict ? cell(last) : bold(cell(last));
    list[1] = cell(norm);
    list[2] = cell(percent(above, n));
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::FrequencyDeviation(const wxDateTime& start,
                                                     const wxDateTime& end, bool& verdict,
                                                     int shift95minus, int shift95plus,
                                                     int shift100minus, int shift100plus)
{
    wxArrayString list = placeholders(12);
    verdict = true;
    SectionTransaction tr(m_db);
    const Selection sel{g_tn_ac10sdfreq, "Value", g_tn_marker10s, g_tn_marker10s + ".Value == 0",
                        sql_time(start), sql_time(end), wxString()};
    const long long n = count_query(sel.count_sql());
    const double lo95 = -0.2 * (1.0 + shift95minus / 100.0);
    const double hi95 = 0.2 * (1.0 + shift95plus / 100.0);
    const double lo100 = -0.4 * (1.0 + shift100minus / 100.0);
    const double hi100 = 0.4 * (1.0 + shift100plus / 100.0);

    if (n <= 0) {
        verdict = false;
    } else {
        long long below = 0, above = 0;
        for_each_value(m_db, sel.values_sql(), [&](long long i, double v) {
            if (v < lo95)
                below = i;
            if (v > hi95) {
                above = n - i + 1;
                return false;
            }
            return true;
        });
        const QuantileWindow w = SelectQuantileWindow(n, below, above);
        double last = 0;
        for_each_value(m_db, sel.values_sql(), [&](long long i, double v) {
            if (i == 1)
                list[6] = cell(v);
            if (i == w.low)
                list[0] = cell(v);
            if (i == w.high)
                list[3] = cell(v);
            last = v;
            return true;
        });
        list[9] = cell(last);

        long long c1 = 0, c2 = 0, c3 = 0, c4 = 0;
        for_each_value(m_db, sel.values_sql(), [&](long long, double v) {
            c1 += v < lo95;
            c2 += v > hi95;
            c3 += v < lo100;
            c4 += v > hi100;
            return true;
        });
        list[2] = cell(percent(c1, n));
        list[5] = cell(percent(c2, n));
        list[8] = cell(percent(c3, n));
        list[11] = cell(percent(c4, n));
        if (over_5_percent(c1 + c2, n)) {
            verdict = false;
            list[2] = bold(list[2]);
            list[5] = bold(list[5]);
        }
        if (c3 != 0) {
            verdict = false;
            list[8] = bold(list[8]);
        }
        if (c4 != 0) {
            verdict = false;
            list[11] = bold(list[11]);
        }
    }
    list[1] = cell(lo95);
    list[4] = cell(hi95);
    list[7] = cell(lo100);
    list[10] = cell(hi100);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::Unbalance(const wxDateTime& start, const wxDateTime& end,
                                            const wxString& table, bool& verdict, int shift95,
                                            int shift100)
{
    wxArrayString list = placeholders(6);
    verdict = true;
    SectionTransaction tr(m_db);
    // The factor concerns all three phases: an interval counts only when none is flagged.
    const wxString& m = g_tn_marker10m;
    const Selection sel{table, "Value", m,
                        m + ".L1 == 0  AND " + m + ".L2 == 0 AND " + m + ".L3 == 0",
                        sql_time(start), sql_time(end), marker_id_range(start, end)};
    const long long n = count_query(sel.count_sql());
    const double norm95 = 2.0 * (1.0 + shift95 / 100.0);
    const double norm100 = 4.0 * (1.0 + shift100 / 100.0);
    if (n <= 0) {
        verdict = false;
    } else {
        limit_table(m_db, sel, n, norm95, norm100, LimitCells{0, 3, 2, 5}, list, verdict);
    }
    list[1] = cell(norm95);
    list[4] = cell(norm100);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::VoltageThd(const wxDateTime& start, const wxDateTime& end,
                                             int phase, bool& verdict)
{
    wxArrayString list = placeholders(6);
    verdict = true;
    SectionTransaction tr(m_db);
    const Selection sel =
        phase_selection(g_tn_uthd10m, wxString::Format("L%d", phase), phase, start, end,
                        marker_id_range(start, end));
    const long long n = count_query(sel.count_sql());
    if (n <= 0) {
        verdict = false;
        tr.Commit();
        return list;
    }
    const ThdLimits lim = ThdLimitsOf(BoundedVoltageClass(g_Report2010Data.Unom));
    limit_table(m_db, sel, n, lim.normal, lim.maximum, LimitCells{0, 3, 2, 5}, list, verdict);
    list[1] = cell(lim.normal);
    list[4] = cell(lim.maximum);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::Harmonic(int order, const wxDateTime& start,
                                           const wxDateTime& end, const wxString& table,
                                           int phase, bool& verdict)
{
    wxArrayString list = placeholders(6);
    verdict = true;
    SectionTransaction tr(m_db);
    const Selection sel =
        phase_selection(table, wxString::Format("H%d", order), phase, start, end,
                        marker_id_range(start, end));
    const long long count = count_query(sel.count_sql());
    if (count <= 0) {
        verdict = false;
        tr.Commit();
        return list;
    }
    // Orders 3 and 9 are judged by their full table values here.
    double limit = 0;
    HarmonicTableLimit(BoundedVoltageClass(g_Report2010Data.Unom), order, limit);
    limit_table(m_db, sel, count, limit, 1.5 * limit, LimitCells{0, 1, 2, 3}, list, verdict);
    list[4] = cell(limit);
    list[5] = cell(1.5 * limit);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::Interharmonic(int order, const wxDateTime& start,
                                                const wxDateTime& end, const wxString& table,
                                                int phase)
{
    wxArrayString list = placeholders(1);
    SectionTransaction tr(m_db);
    const Selection sel =
        phase_selection(table, wxString::Format("H%d", order), phase, start, end,
                        marker_id_range(start, end));
    double v = 0;
    if (single_double(m_db, sel.max_sql(), v))
        list[0] = cell(v);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::FlickerShortTerm(const wxDateTime& start,
                                                   const wxDateTime& end, int phase,
                                                   bool& verdict, int shift)
{
    wxArrayString list = placeholders(1);
    verdict = true;
    SectionTransaction tr(m_db);
    const Selection sel =
        phase_selection(g_tn_flicker10m, wxString::Format("L%d", phase), phase, start, end,
                        marker_id_range(start, end));
    // The maximum of no rows is NULL: a phase without data fails like every other section
    // instead of showing 0 and complying.
    wxSQLite3ResultSet rs = m_db->ExecuteQuery(sel.max_sql());
    if (rs.NextRow() && !rs.IsNull(0)) {
        const double v = rs.GetDouble(0);
        list[0] = cell(v);
        if (v > 1.0 * (1.0 + shift / 100.0)) {
            verdict = false;
            list[0] = bold(list[0]);
        }
    } else {
        verdict = false;
    }
    rs.Finalize();
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::FlickerLongTerm(const wxDateTime& start, const wxDateTime& end,
                                                  int phase, bool& verdict, int shift)
{
    wxArrayString list = placeholders(1);
    verdict = true;
    SectionTransaction tr(m_db);
    const wxString column = wxString::Format("L%d", phase);
    const wxTimeSpan block = wxTimeSpan::Hours(2);
    double largest = 0;
    bool found = false;
    // Blocks are laid from the survey start; a last part shorter than 2 hours is not used.
    for (wxDateTime b = start; b + block <= end; b += block) {
        const Selection sel = phase_selection(g_tn_flicker10m, column, phase, b,
                                              b + block, marker_id_range(b, b + block));
        const long long c = count_query(sel.count_sql());
        if (c < 12)
            continue;
        found = true;
        double sum = 0;
        for_each_value(m_db, sel.unordered_values_sql(), [&](long long, double v) {
            sum += v * v * v;
            return true;
        });
        const double plt = std::pow(sum / static_cast<double>(c), 1.0 / 3.0);
        if (plt > largest)
            largest = plt;
    }
    if (found) {
        list[0] = cell(largest);
        if (largest > 0.65 * (1.0 + shift / 100.0)) {
            verdict = false;
            list[0] = bold(list[0]);
        }
    } else {
        verdict = false;
    }
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::count_events(const wxDateTime& start, const wxDateTime& end,
                                               const wxString& t, const wxString& magnitude,
                                               const double* mag_bounds, int mag_classes,
                                               const long* dur_bounds, int dur_classes)
{
    const wxString s = sql_time(start), e = sql_time(end);
    // An event table holds a few rows a day: it is walked itself, each row finding its Base
    // row by key, rather than Base's time index with all its 10-second rows.
    wxArrayString list;
    for (int m = 0; m < mag_classes; ++m)
        for (int d = 0; d < dur_classes; ++d) {
            wxString sql = wxString::Format(
                "SELECT COUNT(%s.Duration) FROM %s CROSS JOIN Base ON Base.Base_id=%s.Base_id "
                "WHERE (%s.Duration is NOT NULL) AND ((Base.DateTimeQMT>='%s' AND "
                "Base.DateTimeQMT<'%s') AND (%s.Duration > %ld  AND %s.Duration <= %ld)",
                t, t, t, t, s, e, t, dur_bounds[d], t, dur_bounds[d + 1]);
            if (!magnitude.empty())
                sql += wxString::Format(" AND (%s.%s > %s  AND %s.%s <= %s)", t, magnitude,
                                        sql_number(mag_bounds[m]), t, magnitude,
                                        sql_number(mag_bounds[m + 1]));
            sql += wxString::Format(" AND (%s.State == 0));", t);
            list.Add(wxString::Format("%lld", count_query(sql)));
        }
    return list;
}

namespace {
// Class bounds: every class is (lower, upper].
const long kEventDurations[] = {0, 20, 500, 1000, 5000, 20000, 60000};
const double kSwellRatios[] = {1.1, 1.2, 1.4, 1.6, 1.8};
const double kDipPercents[] = {10, 15, 30, 60, 90, 100};
const long kInterruptionDurations[] = {0, 500, 1000, 5000, 20000, 60000, 180000, 2147483647};
} // namespace

wxArrayString Report2010Sections::CountSwells(const wxDateTime& start, const wxDateTime& end)
{
    SectionTransaction tr(m_db);
    wxArrayString list =
        count_events(start, end, g_tn_swell, "Ratio", kSwellRatios, 4, kEventDurations, 6);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::CountDips(const wxDateTime& start, const wxDateTime& end)
{
    SectionTransaction tr(m_db);
    wxArrayString list =
        count_events(start, end, g_tn_dip, "Percent", kDipPercents, 5, kEventDurations, 6);
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::CountInterruptions(const wxDateTime& start,
                                                     const wxDateTime& end)
{
    SectionTransaction tr(m_db);
    wxArrayString list = count_events(start, end, g_tn_interruption, wxString(), nullptr, 1,
                                      kInterruptionDurations, 7);
    const wxString& t = g_tn_interruption;
    double longest = 0;
    single_double(m_db,
                  wxString::Format("SELECT MAX(%s.Duration) FROM %s CROSS JOIN Base ON "
                                   "Base.Base_id=%s.Base_id WHERE (%s.Duration is NOT NULL) AND "
                                   "((Base.DateTimeQMT>='%s' AND Base.DateTimeQMT<'%s') AND "
                                   "(%s.State == 0));",
                                   t, t, t, t, sql_time(start), sql_time(end), t),
                  longest);
    list.Add(cell(longest / 1000.0));
    tr.Commit();
    return list;
}

wxArrayString Report2010Sections::MinMaxValue(const wxDateTime& start, const wxDateTime& end,
                                              const wxString& table)
{
    wxArrayString list = placeholders(2);
    SectionTransaction tr(m_db);
    // Rows of 10-minute tables: walked from the table itself, see Selection.
    const wxString where = wxString::Format(
        "(%s.Value) FROM %s CROSS JOIN Base ON Base.Base_id=%s.Base_id WHERE (%s.Value is NOT "
        "NULL) AND ((Base.DateTimeQMT>='%s' AND Base.DateTimeQMT<'%s'));",
        table, table, table, table, sql_time(start), sql_time(end));
    double v = 0;
    if (single_double(m_db, "SELECT MIN" + where, v))
        list[0] = cell(v, 0);
    if (single_double(m_db, "SELECT MAX" + where, v))
        list[1] = cell(v, 0);
    tr.Commit();
    return list;
}
