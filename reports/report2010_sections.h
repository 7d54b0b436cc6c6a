// Statistics sections of the GOST R 54149-2010 report. Each section reads one quantity of
// the journal database over the survey window [start, end) inside one exclusive
// transaction and returns the texts of its table cells; most also clear a verdict when
// the quantity fails its norm. No windows: tests run them on small databases.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

class wxSQLite3Database;

// The compliance texts of the title page.
extern const wxString kComplies;     // "соответствует"
extern const wxString kNotComplies;  // "не соответствует"

// The journal tables that the report reads (names fixed by the converter).
extern const wxString g_tn_marker10m, g_tn_marker10s, g_tn_under10m, g_tn_over10m,
    g_tn_uthd10m, g_tn_harm_u_L1_10m, g_tn_harm_u_L2_10m, g_tn_harm_u_L3_10m,
    g_tn_iharm_u_L1_10m, g_tn_iharm_u_L2_10m, g_tn_iharm_u_L3_10m, g_tn_flicker10m,
    g_tn_swell, g_tn_dip, g_tn_interruption, g_tn_t_air, g_tn_u_power, g_tn_ac10sdfreq,
    g_tn_u2unbalance10m, g_tn_u0unbalance10m;

// "<b>text</b>": a failing cell.
wxString bold(const wxString& text);

// The sections run on m_db, which the owner opens and closes. A database error leaves a
// section as wxSQLite3Exception with its transaction rolled back.
class Report2010Sections {
public:
    Report2010Sections() = default;
    virtual ~Report2010Sections() = default;

    // Positive (over10m) or negative (under10m) deviation of phase 1..3: max, norm, share.
    wxArrayString VoltageDeviation(const wxDateTime& start, const wxDateTime& end,
                                   const wxString& table, int phase, bool& verdict, int shift);
    // 10-second frequency deviation: the 95 % window bounds, min, max, four norms, shares.
    wxArrayString FrequencyDeviation(const wxDateTime& start, const wxDateTime& end, bool& verdict,
                                     int shift95minus, int shift95plus, int shift100minus,
                                     int shift100plus);
    // u2unbalance10m or u0unbalance10m: 95 % value, 2 % norm, share, max, 4 % norm, share.
    wxArrayString Unbalance(const wxDateTime& start, const wxDateTime& end, const wxString& table,
                            bool& verdict, int shift95, int shift100);
    // uthd10m of phase 1..3 against the class limits of g_Report2010Data.Unom (a class
    // outside 0..3 from a settings file counts as 110-330 kV).
    wxArrayString VoltageThd(const wxDateTime& start, const wxDateTime& end, int phase,
                             bool& verdict);
    // Harmonic order 2..40 of one phase's table against its limit L and 1.5 L.
    wxArrayString Harmonic(int order, const wxDateTime& start, const wxDateTime& end,
                           const wxString& table, int phase, bool& verdict);
    // The largest interharmonic coefficient of one group; no norm.
    wxArrayString Interharmonic(int order, const wxDateTime& start, const wxDateTime& end,
                                const wxString& table, int phase);
    // The largest short-term and the largest 2-hour long-term flicker of one phase.
    wxArrayString FlickerShortTerm(const wxDateTime& start, const wxDateTime& end, int phase,
                                   bool& verdict, int shift);
    wxArrayString FlickerLongTerm(const wxDateTime& start, const wxDateTime& end, int phase,
                                  bool& verdict, int shift);
    // Event counts by duration (and magnitude) class.
    wxArrayString CountSwells(const wxDateTime& start, const wxDateTime& end);
    wxArrayString CountDips(const wxDateTime& start, const wxDateTime& end);
    wxArrayString CountInterruptions(const wxDateTime& start, const wxDateTime& end);
    // Smallest and largest Value of t_air or u_power in the window, whole units.
    wxArrayString MinMaxValue(const wxDateTime& start, const wxDateTime& end,
                              const wxString& table);

    wxSQLite3Database* m_db = nullptr;

private:
    long long count_query(const wxString& sql);
    // Whether the Base ids of the marker10m rows run with their time stamps, one way or
    // the other; checked again only when the connection or the database has changed.
    bool markers_follow_time();
    // " AND (marker10m.Base_id BETWEEN a AND b)", a range that holds every marker10m row of
    // [start, end), when the ids run with the time stamps; else empty. With it a 10-minute
    // selection costs what its window holds, not what the whole file holds.
    wxString marker_id_range(const wxDateTime& start, const wxDateTime& end);

    struct MarkerOrder {
        const wxSQLite3Database* db = nullptr;
        long long data_version = -1, schema_version = -1, changes = -1, pages = -1;
        bool monotone = false;
    };
    MarkerOrder m_markerOrder;
    wxArrayString count_events(const wxDateTime& start, const wxDateTime& end,
                               const wxString& table, const wxString& magnitude,
                               const double* mag_bounds, int mag_classes,
                               const long* dur_bounds, int dur_classes);
};
