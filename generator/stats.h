// Day statistics of the GOST 13109-97 report. Each reads one quantity of the measurement
// database over a window of one survey day, returns its result texts (numbers with a
// decimal comma, "%04.2f") and clears the compliance flag when the day does not comply;
// nothing here ever sets a flag back to true. A database error leaves the call with
// wxSQLite3Exception.
#pragma once

#include <string>
#include <vector>
#include <wx/datetime.h>

class wxSQLite3Database;

using Results = std::vector<std::string>;
using Times = std::vector<wxDateTime>;

// Steady-state deviations: eight results r0..r7 = lower and upper bound of the 95 % window,
// smallest and largest value, shares below -N and above +N, below -M and above +M (percent).
// The voltage members read column "L<phase+1>" (phase 0..2) of du1m-shaped tables, the
// single-value members column Value; both use the bands 5 and 10 percent. "MaxLoad" covers
// the maximum-load intervals [begins[i], ends[i]), "MinLoad" the rest of the day,
// "WholeDay" the whole window [day_start, day_end). tolerance: minutes of values that may
// be missing before "Input is incomplete!" is logged.
Results VoltageDeviationStatsMaxLoad(const std::string& table, int phase, wxSQLite3Database& db,
                                     Times begins, Times ends, bool& flag,
                                     const wxDateTime& day_start, const wxDateTime& day_end,
                                     double tolerance);
Results VoltageDeviationStatsMinLoad(const std::string& table, int phase, wxSQLite3Database& db,
                                     Times begins, Times ends, bool& flag,
                                     const wxDateTime& day_start, const wxDateTime& day_end,
                                     double tolerance);
Results VoltageDeviationStatsWholeDay(const std::string& table, int phase, wxSQLite3Database& db,
                                      Times begins, Times ends, bool& flag,
                                      const wxDateTime& day_start, const wxDateTime& day_end,
                                      double tolerance);
Results SingleValueDeviationStatsMaxLoad(const std::string& table, wxSQLite3Database& db,
                                         Times begins, Times ends, bool& flag,
                                         const wxDateTime& day_start, const wxDateTime& day_end,
                                         double tolerance);
Results SingleValueDeviationStatsMinLoad(const std::string& table, wxSQLite3Database& db,
                                         Times begins, Times ends, bool& flag,
                                         const wxDateTime& day_start, const wxDateTime& day_end,
                                         double tolerance);
Results SingleValueDeviationStatsWholeDay(const std::string& table, wxSQLite3Database& db,
                                          Times begins, Times ends, bool& flag,
                                          const wxDateTime& day_start, const wxDateTime& day_end,
                                          double tolerance);
// Frequency deviation in Hz (column Value), whole day, bands 0.2 and 0.4 Hz.
Results FrequencyStats(const std::string& table, wxSQLite3Database& db, Times begins, Times ends,
                       bool& flag, const wxDateTime& day_start, const wxDateTime& day_end,
                       double tolerance);

// Voltage THD of one phase over the whole day: r0 95 % value, r1 largest value, r2 and r3
// shares above the normal and the maximum limit of the voltage class, r4 and r5 the limits.
Results ThdStats(const std::string& table, int phase, wxSQLite3Database& db, Times begins,
                 Times ends, int voltage_class, bool& flag, const wxDateTime& day_start,
                 const wxDateTime& day_end, double tolerance);

// An unbalance coefficient (column Value) over the whole day: r0 95 % value, r1 largest
// value, r2 and r3 shares above 2 and 4 percent.
Results UnbalanceStats(const std::string& table, wxSQLite3Database& db, Times begins, Times ends,
                       bool& flag, const wxDateTime& day_start, const wxDateTime& day_end,
                       double tolerance);

// Harmonic voltage coefficients of orders 2..highest_order (columns "H<n>"), six results per
// order at 6(n-2): 95 % value, largest value, shares above the limit and 1.5 times the
// limit, the limit and 1.5 times it.
Results HarmonicStats(const std::string& table, wxSQLite3Database& db, int voltage_class,
                      int highest_order, bool& flag, const wxDateTime& day_start,
                      const wxDateTime& day_end, double tolerance);

// Survey range of the supply frequency (50 Hz plus the smallest and largest deviation,
// "%04.2f") and of the phase voltage (220 V scaled by the smallest and largest deviation of
// L1..L3, "%6.2f") over [start, end); a window without values reads as deviation 0.
bool FrequencyMinMax(const std::string& table, wxSQLite3Database& db, std::string& lowest,
                     std::string& highest, const wxDateTime& start, const wxDateTime& end);
bool VoltageMinMax(const std::string& table, wxSQLite3Database& db, std::string& lowest,
                   std::string& highest, const wxDateTime& start, const wxDateTime& end);

// Time stamps as the database compares them.
std::string SqlTime(const wxDateTime& t);

// The query that reads columns of table over the rows of Base in [start, end).
std::string WindowValuesQuery(const std::string& table, const std::vector<std::string>& columns,
                              const wxDateTime& start, const wxDateTime& end);

// Checks an open measurement database for the statistics and returns the name of its
// frequency-deviation table: "ac20sdfreq" where a journal provides 20-second values, else
// the acquisition's own "ac10sdfreq". Never writes: the file's writers index each quantity
// table's link to Base. Throws std::runtime_error for a measurement database of another
// layout version, wxSQLite3Exception when the file is no database.
std::string PrepareSurveyDatabase(wxSQLite3Database& db);
