// The GOST R 54149-2010 report's statistics sections on small journal databases, the
// derived cells, and pages filled from small templates.
#include "reports/report2010_pages.h"
#include "reports/report2010_sections.h"
#include "reports/reportsettings.h"
#include "reports/template.h"

#include "tests/journal_db.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Lets googletest print a wxString as quoted UTF-8 in failure messages instead of as raw bytes. A
// global function works here because wxString is in the global namespace, where argument-dependent
// lookup looks for PrintTo.
static void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str() << '"'; }

namespace {

using journaldb::JournalDb;
using journaldb::TempDir;

// Converts each cell to a UTF-8 std::string so that whole section results can be compared with V
// literals in one EXPECT_EQ, and a mismatch prints every cell.
std::vector<std::string> texts(const wxArrayString& list)
{
    std::vector<std::string> out;
    for (const wxString& s : list)
        out.push_back(std::string(s.utf8_str()));
    return out;
}
using V = std::vector<std::string>;

// Survey window of the tests: 1 December 2014 00:00, one day.
// Built when used: the test main sets the time zone after static initialisation.
wxDateTime day0() { return wxDateTime(1, wxDateTime::Dec, 2014, 0, 0, 0); }
// The window's end. The tests show that a row stamped exactly here (at(24 * 60)) is left out,
// while a row at day0() is counted.
wxDateTime day1() { return day0() + wxDateSpan::Days(1); }

// Offsets are in minutes and may be negative; for example, at(-10) is 23:50 on the day before the
// window.
wxDateTime at(int minutes) { return day0() + wxTimeSpan::Minutes(minutes); }

// Gives each test a fresh journal database in a temporary directory, with a Report2010Sections
// pointed at it. The global Unom is saved and set to 0, so the class-dependent limits always start
// from class 0 and later tests see the original value.
class SectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path means no temporary directory exists. The assertion ends the test before a
        // database is opened at a relative path.
        ASSERT_FALSE(m_dir.path().empty());
        m_j.reset(new JournalDb(m_dir.path() + "j.db"));
        // A raw pointer into m_j. It remains valid because m_j is only reset in SetUp, before any
        // section runs.
        r.m_db = &m_j->db;
        // g_Report2010Data is shared by every test in the binary, so TearDown must put its value
        // back.
        m_saved = g_Report2010Data.Unom;
        g_Report2010Data.Unom = 0;
    }
    void TearDown() override { g_Report2010Data.Unom = m_saved; }

    // A 10-minute record at `minutes` after the start with unmarked phases.
    long long rec(int minutes, int m1 = 0, int m2 = 0, int m3 = 0)
    {
        // Each call makes a new Base row, even for a time that is already used. A nonzero marker
        // on a phase keeps that phase's value out of the statistics, as
        // RowsOutsideTheWindowOrMarkedTakeNoPart shows.
        const long long id = m_j->base(at(minutes));
        m_j->markers(id, m1, m2, m3);
        return id;
    }
    // Phase-table rows: value v on phase `phase`, 0 on the others.
    void phase_rows(const wxString& table, int phase, const std::vector<double>& values)
    {
        // All rows go into one transaction, so a week of 1008 intervals is written in a single
        // commit.
        m_j->begin();
        int minute = 0;
        for (double v : values) {
            // Records are 10 minutes apart from the window's start. For example, {3.0, 10.0, 7.5}
            // lands at 00:00, 00:10 and 00:20.
            const long long id = rec(minute);
            minute += 10;
            // Only the chosen phase gets the value. The other two get 0, which never exceeds a
            // norm, so they cannot change a maximum or a share.
            m_j->phase(table, id, phase == 1 ? v : 0, phase == 2 ? v : 0, phase == 3 ? v : 0);
        }
        m_j->commit();
    }
    // Same timing as phase_rows, for tables that hold a single value per record instead of three
    // phases.
    void value_rows(const wxString& table, const std::vector<double>& values)
    {
        m_j->begin();
        int minute = 0;
        for (double v : values) {
            m_j->value(table, rec(minute), v);
            minute += 10;
        }
        m_j->commit();
    }

    TempDir m_dir;
    std::unique_ptr<JournalDb> m_j;
    Report2010Sections r;
    // An output parameter of the sections. Several tests set it to true first, to prove that a
    // section clears it.
    bool verdict = false;
    int m_saved = 0;
};

// n values: `high` of them equal to `hi`, the rest `lo`.
std::vector<double> spread(int n, int high, double lo, double hi)
{
    // The high values come first. For example, spread(20, 1, 1.0, 5.0) is one 5.0 followed by
    // nineteen 1.0. Order does not matter to the sections, because rows are written at increasing
    // times.
    std::vector<double> v(n, lo);
    for (int i = 0; i < high; ++i)
        v[i] = hi;
    return v;
}

TEST_F(SectionTest, VoltageDeviationMaximumNormAndShare)
{
    // The three cells are the maximum, the norm shifted by the last argument in percent, and the
    // percentage of intervals above that norm.
    phase_rows("over10m", 2, {3.0, 10.0, 7.5});
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "over10m", 2, verdict, 0)),
              (V{"10.00", "10.00", "0.00"}))
        << "a value equal to the norm is not above it";
    EXPECT_TRUE(verdict);

    // A shift of -20 gives 10 × 0.8 = 8. Only 10 is above 8, so 1 of 3 intervals gives 33.33. The
    // maximum is bold because it exceeds the norm.
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "over10m", 2, verdict, -20)),
              (V{"<b>10.00</b>", "8.00", "33.33"}));
    EXPECT_FALSE(verdict);
    // A shift of +20 gives a norm of 12. No value is above it, so there is no bold and the verdict
    // is true.
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "over10m", 2, verdict, 20)),
              (V{"10.00", "12.00", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, VoltageDeviationNoRowsFailsWithBoldPlaceholder)
{
    // An empty list writes nothing, so the window holds no rows at all.
    phase_rows("under10m", 1, {});
    verdict = true;
    // With no rows, the cells keep their "n.xx" placeholders, the first one in bold, and the
    // verdict becomes false even though it started as true.
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "under10m", 1, verdict, 0)),
              (V{"<b>0.xx</b>", "1.xx", "2.xx"}));
    EXPECT_FALSE(verdict);
}

TEST_F(SectionTest, VoltageDeviationShareOverAWeekOfIntervals)
{
    // 1008 = 7 × 144 ten-minute intervals. One value of 11 above the norm of 10 gives 1 / 1008 =
    // 0.099 %, shown as 0.10. The maximum is still bold because it alone exceeds the norm.
    phase_rows("under10m", 3, spread(1008, 1, 1.0, 11.0));
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day0() + wxDateSpan::Days(7), "under10m", 3,
                                       verdict, 0)),
              (V{"<b>11.00</b>", "10.00", "0.10"}));
}

TEST_F(SectionTest, RowsOutsideTheWindowOrMarkedTakeNoPart)
{
    m_j->begin();
    // This row and the one at minute 20 are the only counted rows on phase 1, so the maximum is 6.
    // Each of the other values is larger and would show if it were counted.
    m_j->phase("over10m", rec(0), 5, 0, 0);                      // at the start: counts
    m_j->phase("over10m", rec(10, 1, 0, 0), 50, 0, 0);          // phase 1 flagged
    m_j->phase("over10m", rec(20, 0, 3, 0), 6, 0, 0);           // another phase flagged
    // This Base row gets no markers row, so it is missed even though it lies inside the window.
    m_j->phase("over10m", m_j->base(at(30)), 60, 0, 0);          // no marker row
    m_j->phase("over10m", rec(24 * 60), 70, 0, 0);                // at the end: outside
    m_j->phase("over10m", rec(-10), 80, 0, 0);                    // before the start
    m_j->commit();
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "over10m", 1, verdict, 0)),
              (V{"6.00", "10.00", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, DecimalCommaInCellsButPointInQueries)
{
    // The ru_RU locale makes the cells use a decimal comma. The swell and dip magnitudes must
    // still reach the database queries with a point, or the events would not be classified and
    // counted.
    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    if (!ru.available())
        GTEST_SKIP() << "ru_RU.UTF-8 not installed";
    phase_rows("over10m", 1, {9.5});
    // 9.5 is above the shifted norm of 8, so the one interval gives a share of 100 %.
    EXPECT_EQ(texts(r.VoltageDeviation(day0(), day1(), "over10m", 1, verdict, -20)),
              (V{"<b>9,50</b>", "8,00", "100,00"}));
    m_j->begin();
    m_j->event("swell", m_j->base(at(5)), 0, 20, 1.15);
    m_j->event("dip", m_j->base(at(6)), 0, 20, 12.5);
    m_j->commit();
    EXPECT_EQ(r.CountSwells(day0(), day1())[0], "1");
    EXPECT_EQ(r.CountDips(day0(), day1())[0], "1");
    // Cell 7 holds the longest interruption in seconds. With none, it is 0 formatted in the
    // locale, which gives 0,00.
    EXPECT_EQ(r.CountInterruptions(day0(), day1())[7], "0,00");
}

// --- Frequency deviation -------------------------------------------------------------

class FrequencyTest : public SectionTest {
protected:
    // Writes 10-second frequency records. The time is advanced before each one, so the first
    // record is 10 s after the start. Each extra record holds 0.9, outside both bands, and carries
    // marker 1. If such rows were counted, the maximums and shares would show it.
    void freq_rows(const std::vector<double>& values, int flagged_extra = 0)
    {
        m_j->begin();
        int s = 0;
        for (double v : values) {
            const long long id = m_j->base(day0() + wxTimeSpan::Seconds(s += 10));
            m_j->value("ac10sdfreq", id, v);
            m_j->value("marker10s", id, 0);
        }
        for (int i = 0; i < flagged_extra; ++i) {
            const long long id = m_j->base(day0() + wxTimeSpan::Seconds(s += 10));
            m_j->value("ac10sdfreq", id, 0.9);
            m_j->value("marker10s", id, 1);
        }
        m_j->commit();
    }
};

TEST_F(FrequencyTest, NoRowsKeepsPlaceholdersAndShowsTheNorms)
{
    // Only flagged rows are written, so no frequency value is selected.
    freq_rows({}, 3);
    verdict = true;
    // The 12 cells are four groups of three: the value, norm and share for the lower and upper
    // narrow limits (±0.20), then the same for the wide limits (±0.40). With no data, only the
    // norms are filled in.
    EXPECT_EQ(texts(r.FrequencyDeviation(day0(), day1(), verdict, 0, 0, 0, 0)),
              (V{"0.xx", "-0.20", "2.xx", "3.xx", "0.20", "5.xx", "6.xx", "-0.40", "8.xx", "9.xx",
                 "0.40", "11.xx"}));
    EXPECT_FALSE(verdict);
}

TEST_F(FrequencyTest, FewValuesInsideTheBand)
{
    // 20 values -0.10 .. 0.09: l = 0 (no lower bound shown), h = 19.
    std::vector<double> v;
    for (int i = 0; i < 20; ++i)
        v.push_back(-0.10 + 0.01 * i);
    freq_rows(v, 2);
    // The first shift of 10 % widens only the lower narrow norm, to -0.20 × 1.1 = -0.22. The
    // wide-band extremes are -0.10 and 0.09, which shows that the two flagged 0.9 rows were
    // skipped.
    EXPECT_EQ(texts(r.FrequencyDeviation(day0(), day1(), verdict, 10, 0, 0, 0)),
              (V{"0.xx", "-0.22", "0.00", "0.08", "0.20", "0.00", "-0.10", "-0.40", "0.00",
                 "0.09", "0.40", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(FrequencyTest, FivePercentOutsideStillComplies)
{
    // 40 values: -0.30 and -0.25 below the band (5 %), 38 values 0.000 .. 0.037.
    // q = 2, r = 0 (case r = 0): l = trunc((2 - 2) / 2) = 0, h = trunc(38) = 38.
    std::vector<double> v{-0.30, -0.25};
    for (int i = 0; i < 38; ++i)
        v.push_back(0.001 * i);
    freq_rows(v);
    // 2 of 40 values below -0.20 is exactly 5 %. That is shown unbolded and still complies. -0.30
    // lies inside the wide band, so the wide lower share is 0.
    EXPECT_EQ(texts(r.FrequencyDeviation(day0(), day1(), verdict, 0, 0, 0, 0)),
              (V{"0.xx", "-0.20", "5.00", "0.04", "0.20", "0.00", "-0.30", "-0.40", "0.00",
                 "0.04", "0.40", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(FrequencyTest, OutsideTheWideBandFailsAtOnce)
{
    // 39 values at 0.01 and one at 0.5: r = 1, l = trunc((2 + 1) / 2) = 1, h = 38 + 1 = 39.
    std::vector<double> v(39, 0.01);
    v.push_back(0.5);
    freq_rows(v);
    // One value of 40 above 0.40 gives 2.50 % for both upper shares. Only the wide share is bold
    // and fails, because any value outside the wide band fails, whereas the narrow band allows up
    // to 5 %.
    EXPECT_EQ(texts(r.FrequencyDeviation(day0(), day1(), verdict, 0, 0, 0, 0)),
              (V{"0.01", "-0.20", "0.00", "0.01", "0.20", "2.50", "0.01", "-0.40", "0.00",
                 "0.50", "0.40", "<b>2.50</b>"}));
    EXPECT_FALSE(verdict);
}

TEST_F(FrequencyTest, MoreThanFivePercentOutsideFailsBothShares)
{
    // 10 values, 1 below -0.2 and 1 above 0.2 (20 %): both shares bold.
    freq_rows({-0.3, 0, 0, 0, 0, 0, 0, 0, 0, 0.3});
    const V got = texts(r.FrequencyDeviation(day0(), day1(), verdict, 0, 0, 0, 0));
    EXPECT_EQ(got[2], "<b>10.00</b>");
    EXPECT_EQ(got[5], "<b>10.00</b>");
    EXPECT_EQ(got[8], "0.00");
    EXPECT_FALSE(verdict);
}

// --- Unbalance --------------------------------------------------------------------------

TEST_F(SectionTest, UnbalanceOneIntervalShowsOnlyTheMaximum)
{
    value_rows("u2unbalance10m", {1.5});
    // The cells are the first value, norm 2 and share above it, then the maximum, norm 4 and share
    // above it. With a single interval, the first value stays a placeholder and only the maximum,
    // 1.50, is shown.
    EXPECT_EQ(texts(r.Unbalance(day0(), day1(), "u2unbalance10m", verdict, 0, 0)),
              (V{"0.xx", "2.00", "0.00", "1.50", "4.00", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, UnbalanceFivePercentBoundary)
{
    // 50 of 1000 values above the norm of 2 is exactly 5 %, which complies. The first cell is
    // still 1.00.
    value_rows("u0unbalance10m", spread(1000, 50, 1.0, 3.0));
    EXPECT_EQ(texts(r.Unbalance(day0(), day0() + wxDateSpan::Days(7), "u0unbalance10m", verdict, 0, 0)),
              (V{"1.00", "2.00", "5.00", "3.00", "4.00", "0.00"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, UnbalanceFailsAboveFivePercent)
{
    // 51 of 1000 gives 5.10 %, which is bold and fails. The first cell moves up to 3.00.
    value_rows("u0unbalance10m", spread(1000, 51, 1.0, 3.0));
    EXPECT_EQ(texts(r.Unbalance(day0(), day0() + wxDateSpan::Days(7), "u0unbalance10m", verdict, 0, 0)),
              (V{"3.00", "2.00", "<b>5.10</b>", "3.00", "4.00", "0.00"}));
    EXPECT_FALSE(verdict);
}

TEST_F(SectionTest, UnbalanceHundredPercentNormTakesItsOwnShift)
{
    value_rows("u2unbalance10m", {1.0, 4.0, 3.5});
    // Each norm has its own shift. The first shift of +20 gives 2 × 1.2 = 2.4; 4 and 3.5 exceed
    // it, which is 2 of 3, or 66.67 %. The second norm stays at 4.
    EXPECT_EQ(texts(r.Unbalance(day0(), day1(), "u2unbalance10m", verdict, 20, 0)),
              (V{"3.50", "2.40", "<b>66.67</b>", "4.00", "4.00", "0.00"}))
        << "4 is not above a 4 % norm";
    // A second shift of -20 gives 4 × 0.8 = 3.2, which both 4 and 3.5 exceed.
    EXPECT_EQ(texts(r.Unbalance(day0(), day1(), "u2unbalance10m", verdict, 0, -20)),
              (V{"3.50", "2.00", "<b>66.67</b>", "4.00", "3.20", "<b>66.67</b>"}));
    // A first shift of -20 gives 2 × 0.8 = 1.6.
    EXPECT_EQ(texts(r.Unbalance(day0(), day1(), "u2unbalance10m", verdict, -20, 20))[1], "1.60");
}

TEST_F(SectionTest, UnbalanceNeedsAllThreePhasesUnmarked)
{
    m_j->begin();
    // A mark on phase 3 alone removes this single-value unbalance row, so the maximum is the 0.5
    // of the next row.
    m_j->value("u2unbalance10m", rec(10, 0, 0, 2), 9.0);
    m_j->value("u2unbalance10m", rec(20), 0.5);
    m_j->commit();
    EXPECT_EQ(texts(r.Unbalance(day0(), day1(), "u2unbalance10m", verdict, 0, 0))[3], "0.50");
}

// --- THD, harmonics, interharmonics -----------------------------------------------------

TEST_F(SectionTest, ThdLimitsFollowTheVoltageClass)
{
    // Nineteen values of 1 and one of 5 on phase 1. Across the cases below, this shows which norms
    // each voltage class uses.
    phase_rows("uthd10m", 1, spread(20, 1, 1.0, 5.0));
    struct Case {
        int unom;
        V cells;
        bool ok;
    };
    const Case cases[] = {
        {1, {"1.00", "5.00", "0.00", "5.00", "8.00", "0.00"}, true}, // 5 equals N
        {3, {"1.00", "2.00", "5.00", "5.00", "3.00", "<b>5.00</b>"}, false},
        {7, {"1.00", "2.00", "5.00", "5.00", "3.00", "<b>5.00</b>"}, false}, // unknown: as 3
        {0, {"1.00", "8.00", "0.00", "5.00", "12.00", "0.00"}, true},
    };
    for (const Case& c : cases) {
        g_Report2010Data.Unom = c.unom;
        EXPECT_EQ(texts(r.VoltageThd(day0(), day1(), 1, verdict)), c.cells) << "Unom " << c.unom;
        EXPECT_EQ(verdict, c.ok) << "Unom " << c.unom;
    }
}

TEST_F(SectionTest, HarmonicLimitsByOrderAndClass)
{
    m_j->begin();
    // Every order holds 0.1, below every limit, so the verdict is true in every case and only the
    // limit cells (4 and 5) are checked. Cell 5 is always 1.5 × cell 4.
    for (int i = 0; i < 20; ++i)
        m_j->harmonics("harm_u_L2_10m", rec(10 * (i + 1)), [](int) { return 0.1; });
    m_j->commit();
    struct Case {
        int unom, order;
        const char *limit, *limit15;
    };
    const Case cases[] = {
        {1, 5, "4.00", "6.00"}, {1, 29, "0.89", "1.33"}, {3, 29, "0.37", "0.56"},
        {0, 3, "5.00", "7.50"}, // the full table value, not halved
        {0, 9, "1.50", "2.25"}, {2, 40, "0.20", "0.30"},
    };
    for (const Case& c : cases) {
        g_Report2010Data.Unom = c.unom;
        const V got = texts(r.Harmonic(c.order, day0(), day1(), "harm_u_L2_10m", 2, verdict));
        EXPECT_EQ(got[4], c.limit) << c.order << " class " << c.unom;
        EXPECT_EQ(got[5], c.limit15) << c.order << " class " << c.unom;
        EXPECT_TRUE(verdict);
    }
}

TEST_F(SectionTest, HarmonicShares)
{
    // Class 0, order 5: L = 6, 1.5 L = 9. 20 values: one above L (5 %), then one above 1.5 L.
    std::vector<double> v = spread(20, 1, 1.0, 7.0);
    m_j->begin();
    // Records start at minute 10, one per interval, for order 5 only.
    for (size_t i = 0; i < v.size(); ++i)
        m_j->harmonic("harm_u_L1_10m", rec(10 * int(i + 1)), 5, v[i]);
    m_j->commit();
    // The cells are the first value, the maximum, the share above L, the share above 1.5 L, and
    // then L and 1.5 L. One value of 20 above 6 is 5 %, which complies.
    EXPECT_EQ(texts(r.Harmonic(5, day0(), day1(), "harm_u_L1_10m", 1, verdict)),
              (V{"1.00", "7.00", "5.00", "0.00", "6.00", "9.00"}));
    EXPECT_TRUE(verdict);

    // This adds a 21st record, outside any transaction. Now 2 of 21 values exceed 6, giving 9.52
    // %, and 1 of 21 exceeds 9, giving 4.76 %. Both shares are bold and the verdict fails.
    m_j->harmonic("harm_u_L1_10m", rec(500), 5, 9.5);
    EXPECT_EQ(texts(r.Harmonic(5, day0(), day1(), "harm_u_L1_10m", 1, verdict)),
              (V{"1.00", "9.50", "<b>9.52</b>", "<b>4.76</b>", "6.00", "9.00"}));
    EXPECT_FALSE(verdict);
}

TEST_F(SectionTest, HarmonicWithoutRowsOrWithOneRow)
{
    verdict = true;
    // With no rows, all six cells stay placeholders and the verdict is cleared.
    EXPECT_EQ(texts(r.Harmonic(7, day0(), day1(), "harm_u_L3_10m", 3, verdict)),
              (V{"0.xx", "1.xx", "2.xx", "3.xx", "4.xx", "5.xx"}));
    EXPECT_FALSE(verdict);
    m_j->harmonic("harm_u_L3_10m", rec(10), 7, 0.3);
    // With one row, the first cell stays a placeholder. The order-7 limits for class 0 are 5.00
    // and 7.50.
    EXPECT_EQ(texts(r.Harmonic(7, day0(), day1(), "harm_u_L3_10m", 3, verdict)),
              (V{"0.xx", "0.30", "0.00", "0.00", "5.00", "7.50"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, InterharmonicShowsTheLargestOrZero)
{
    // Unlike the other sections, an empty interharmonic result shows 0.00, not a placeholder.
    EXPECT_EQ(texts(r.Interharmonic(2, day0(), day1(), "iharm_u_L1_10m", 1)), (V{"0.00"}));
    m_j->begin();
    m_j->harmonic("iharm_u_L1_10m", rec(10), 2, 0.25);
    m_j->harmonic("iharm_u_L1_10m", rec(20), 2, 0.75);
    // The 5.0 is marked on phase 1, so the largest value read is 0.75.
    m_j->harmonic("iharm_u_L1_10m", rec(30, 1, 0, 0), 2, 5.0); // flagged
    m_j->commit();
    EXPECT_EQ(texts(r.Interharmonic(2, day0(), day1(), "iharm_u_L1_10m", 1)), (V{"0.75"}));
}

// --- Flicker --------------------------------------------------------------------------

TEST_F(SectionTest, ShortTermFlicker)
{
    verdict = true;
    // The cell is the largest short-term flicker value on the phase, compared with the norm of 1.0
    // shifted by the last argument.
    EXPECT_EQ(texts(r.FlickerShortTerm(day0(), day1(), 1, verdict, 0)), (V{"0.xx"}))
        << "no data: placeholder, fails";
    EXPECT_FALSE(verdict);

    phase_rows("flicker10m", 1, {0.4, 1.0});
    // 1.0 equals the norm and is not above it.
    EXPECT_EQ(texts(r.FlickerShortTerm(day0(), day1(), 1, verdict, 0)), (V{"1.00"}));
    EXPECT_TRUE(verdict);
    // A second call starts at minute 0 again. It adds a new record at 00:00 alongside the earlier
    // ones.
    phase_rows("flicker10m", 1, {1.01});
    EXPECT_EQ(texts(r.FlickerShortTerm(day0(), day1(), 1, verdict, 0)), (V{"<b>1.01</b>"}));
    EXPECT_FALSE(verdict);
    // A shift of 10 raises the norm to 1.1, so 1.01 passes.
    EXPECT_EQ(texts(r.FlickerShortTerm(day0(), day1(), 1, verdict, 10)), (V{"1.01"}));
    EXPECT_TRUE(verdict);
}

TEST_F(SectionTest, LongTermFlickerBlocks)
{
    // Block 1 (00:00-02:00): 12 values 0.5. Block 2: 11 selected values 0.9 and one flagged
    // (skipped). Block 3: 13 values, 12 of 0.6 and one of 0.6 * 13^(1/3) → cube mean
    // (12 * 0.216 + 13 * 0.216) / 13 = 0.216 * 25 / 13.
    m_j->begin();
    for (int i = 0; i < 12; ++i)
        m_j->phase("flicker10m", rec(i * 10), 0, 0.5, 0);
    for (int i = 0; i < 12; ++i)
        m_j->phase("flicker10m", rec(120 + i * 10, 0, i == 0 ? 1 : 0, 0), 0, 0.9, 0);
    for (int i = 0; i < 13; ++i)
        m_j->phase("flicker10m", rec(240 + i * 9), 0, i == 0 ? 0.6 * std::cbrt(13.0) : 0.6, 0);
    m_j->commit();
    // Block 3's value: the cube root of the mean of the cubes of its 13 values.
    const double plt3 = std::cbrt(0.216 * 25 / 13); // 0.7463
    ASSERT_NEAR(plt3, 0.746, 0.001);

    // Block 1 alone: cbrt(0.125) = 0.5, which is below the norm.
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), at(120), 2, verdict, 0)), (V{"0.50"}));
    EXPECT_TRUE(verdict);
    EXPECT_EQ(texts(r.FlickerLongTerm(at(120), at(240), 2, verdict, 0)), (V{"0.xx"}))
        << "a block with 11 values is skipped";
    EXPECT_FALSE(verdict);
    // Over the whole day, the largest block value is 0.746, shown as 0.75 and in bold. Block 2 is
    // not counted.
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), day1(), 2, verdict, 0)), (V{"<b>0.75</b>"}));
    EXPECT_FALSE(verdict);
    // A 20 % higher norm lets 0.75 pass.
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), day1(), 2, verdict, 20)), (V{"0.75"}));
    EXPECT_TRUE(verdict);
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), at(119), 2, verdict, 0)), (V{"0.xx"}))
        << "a window shorter than 2 hours has no block";
    EXPECT_FALSE(verdict);
}

TEST_F(SectionTest, LongTermFlickerNormBoundary)
{
    m_j->begin();
    for (int i = 0; i < 12; ++i)
        m_j->phase("flicker10m", rec(i * 10), 0, 0, 0.65);
    for (int i = 0; i < 12; ++i)
        m_j->phase("flicker10m", rec(120 + i * 10), 0, 0, 0.66);
    m_j->commit();
    // 0.65 passes and 0.66 fails, so the long-term norm lies between them. With both blocks in the
    // window, the larger block value is shown.
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), at(120), 3, verdict, 0)), (V{"0.65"}));
    EXPECT_TRUE(verdict);
    EXPECT_EQ(texts(r.FlickerLongTerm(day0(), at(240), 3, verdict, 0)), (V{"<b>0.66</b>"}));
    EXPECT_FALSE(verdict);
}

// --- Voltage events ----------------------------------------------------------------------

TEST_F(SectionTest, EventClasses)
{
    m_j->begin();
    // The arguments are event table, minute, state, duration in ms and magnitude. The comments on
    // the following lines name the cell each event lands in.
    auto ev = [&](const char* t, int minutes, int state, long long ms, double mag) {
        m_j->event(t, m_j->base(at(minutes)), state, ms, mag);
    };
    ev("swell", 1, 0, 20, 1.2);        // text 0
    ev("swell", 2, 0, 20, 1.1);        // ratio on the lower bound: nowhere
    ev("swell", 3, 0, 0, 1.15);        // duration 0: nowhere
    ev("swell", 4, 0, 21, 1.7);        // class 3, duration class 1: text 19
    ev("swell", 5, 1, 21, 1.7);        // state 1: not counted
    ev("swell", 0, 0, 500, 1.3);       // at the start: class 1, duration 1: text 7
    ev("swell", 24 * 60, 0, 500, 1.3); // at the end: outside
    ev("dip", 6, 0, 60000, 100);       // last class: text 29
    ev("dip", 7, 0, 60001, 50);        // too long: nowhere
    ev("dip", 8, 0, 1000, 15);         // class 0, duration 2: text 2
    ev("interruption", 9, 0, 180001, 0);
    ev("interruption", 10, 0, 500, 0);
    ev("interruption", 11, 1, 900000, 0); // state 1: not the longest either
    m_j->commit();

    // 24 swell cells and 30 dip cells. Only the cells named above hold 1.
    V swells(24, "0");
    swells[0] = swells[19] = swells[7] = "1";
    EXPECT_EQ(texts(r.CountSwells(day0(), day1())), swells);
    V dips(30, "0");
    dips[29] = dips[2] = "1";
    EXPECT_EQ(texts(r.CountDips(day0(), day1())), dips);
    // The longest counted interruption, 180001 ms, is shown as 180.00 seconds. The 900000 ms
    // interruption has state 1, so it is ignored here as well.
    EXPECT_EQ(texts(r.CountInterruptions(day0(), day1())),
              (V{"1", "0", "0", "0", "0", "0", "1", "180.00"}));
}

TEST_F(SectionTest, NoEvents)
{
    // With no events, every counter is 0 and the longest duration is 0.00.
    EXPECT_EQ(texts(r.CountSwells(day0(), day1())), V(24, "0"));
    EXPECT_EQ(texts(r.CountInterruptions(day0(), day1())),
              (V{"0", "0", "0", "0", "0", "0", "0", "0.00"}));
}

TEST_F(SectionTest, MinMaxValueInWholeUnits)
{
    // A table with no rows gives 0 for both the minimum and the maximum.
    EXPECT_EQ(texts(r.MinMaxValue(day0(), day1(), "t_air")), (V{"0", "0"}));
    m_j->begin();
    m_j->value("u_power", m_j->base(at(10)), -3.7);
    m_j->value("u_power", m_j->base(at(20)), 229.9);
    m_j->value("u_power", m_j->base(at(24 * 60)), 500); // outside
    m_j->commit();
    // Values are cut toward zero: -3.7 gives -3 and 229.9 gives 229. The row at the window's end
    // is left out.
    EXPECT_EQ(texts(r.MinMaxValue(day0(), day1(), "u_power")), (V{"-3", "229"}));
}

TEST_F(SectionTest, MissingTableRaisesTheDatabaseError)
{
    // Removing the table makes the section's query fail inside its transaction.
    m_j->db.ExecuteUpdate("DROP TABLE over10m;");
    try {
        r.VoltageDeviation(day0(), day1(), "over10m", 1, verdict, 0);
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        // The wxSQLite3Exception reaches the caller unchanged, with SQLite's generic error code 1.
        EXPECT_EQ(e.GetErrorCode(), 1);
    }
    // Autocommit being on again shows that the section did not leave its transaction open after
    // the throw.
    EXPECT_TRUE(m_j->db.GetAutoCommit()) << "the section's transaction was rolled back";
}

// Another connection holds the file beyond the busy time-out: no section can begin its
// exclusive transaction, and each runs its queries without one, to the same cells.
TEST_F(SectionTest, SectionsRunWithoutTheirTransactionWhileAnotherConnectionWrites)
{
    m_j->begin();
    for (int i = 0; i < 12; ++i) {
        const long long id = rec(10 * i);
        m_j->phase("over10m", id, 1, 2, 3);
        m_j->phase("uthd10m", id, 1, 2, 3);
        m_j->phase("flicker10m", id, 0.5, 0.5, 0.5);
        m_j->harmonic("harm_u_L1_10m", id, 5, 0.5);
        m_j->harmonic("iharm_u_L1_10m", id, 5, 0.25);
        m_j->value("u2unbalance10m", id, 1.0);
        m_j->value("t_air", id, 20 + i);
        m_j->value("ac10sdfreq", id, 0.01 * i);
        m_j->value("marker10s", id, 0);
    }
    m_j->event("swell", m_j->base(at(1)), 0, 100, 1.15);
    m_j->event("dip", m_j->base(at(2)), 0, 100, 50);
    m_j->event("interruption", m_j->base(at(3)), 0, 700, 0);
    m_j->commit();

    const wxDateTime s = day0(), e = day1();
    // The closures capture s, e, r and verdict by reference, so each one can be called twice with
    // identical inputs.
    const std::function<wxArrayString()> sections[] = {
        [&] { return r.VoltageDeviation(s, e, "over10m", 1, verdict, 0); },
        [&] { return r.FrequencyDeviation(s, e, verdict, 0, 0, 0, 0); },
        [&] { return r.Unbalance(s, e, "u2unbalance10m", verdict, 0, 0); },
        [&] { return r.VoltageThd(s, e, 2, verdict); },
        [&] { return r.Harmonic(5, s, e, "harm_u_L1_10m", 1, verdict); },
        [&] { return r.Interharmonic(5, s, e, "iharm_u_L1_10m", 1); },
        [&] { return r.FlickerShortTerm(s, e, 3, verdict, 0); },
        [&] { return r.FlickerLongTerm(s, e, 3, verdict, 0); },
        [&] { return r.CountSwells(s, e); },
        [&] { return r.CountDips(s, e); },
        [&] { return r.CountInterruptions(s, e); },
        [&] { return r.MinMaxValue(s, e, "t_air"); },
    };
    // Reference results, taken while no other connection holds the file.
    std::vector<V> free;
    for (const auto& section : sections)
        free.push_back(texts(section()));

    wxSQLite3Database writer;
    writer.Open(m_dir.path() + "j.db");
    // An immediate transaction takes the write lock on the file and keeps it until the Rollback
    // below.
    writer.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    // A 20 ms busy time-out makes the failing Begin below return quickly instead of waiting.
    m_j->db.SetBusyTimeout(20);
    ASSERT_THROW(m_j->db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE), wxSQLite3Exception);
    // Every section must produce the same cells as without contention, and must leave the
    // connection in autocommit mode.
    for (size_t i = 0; i < std::size(sections); ++i) {
        EXPECT_EQ(texts(sections[i]()), free[i]) << "section " << i;
        EXPECT_TRUE(m_j->db.GetAutoCommit()) << "section " << i;
    }
    writer.Rollback();
}

// A 10-minute quantity is read from the same rows whatever order its Base ids run in:
// with the time stamps, against them, or in none; and rows that another connection adds
// later, out of that order, are read too.
TEST_F(SectionTest, TenMinuteRowsAreFoundByTimeWhateverTheOrderOfTheirIds)
{
    // (minutes from the window's start, value): 50 outside the window, which holds 1, 2, 3
    // and 11 (above the norm of 10).
    const std::pair<int, double> rows[] = {{-30, 50}, {-10, 50}, {0, 1},     {10, 2},
                                           {720, 3},  {1430, 11}, {1440, 50}, {1450, 50}};
    const struct {
        const char* name;
        std::vector<int> order;   // indexes into rows, in the order they are written
    } cases[] = {{"ids with the time stamps", {0, 1, 2, 3, 4, 5, 6, 7}},
                 {"ids against the time stamps", {7, 6, 5, 4, 3, 2, 1, 0}},
                 {"ids in no order", {3, 0, 6, 1, 7, 2, 5, 4}}};
    const wxDateTime s = day0(), e = day1();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate file per case gives each write order fresh ids.
        const wxString path = m_dir.path() + c.name + ".db";
        JournalDb j(path);
        Report2010Sections sections;
        sections.m_db = &j.db;
        j.begin();
        for (int i : c.order) {
            const long long id = j.base(at(rows[i].first));
            j.markers(id, 0, 0, 0);
            const double v = rows[i].second;
            j.phase("over10m", id, v, v, v);
            // Flicker holds one tenth of the value, so 11 becomes 1.1, above the short-term norm
            // of 1.0.
            j.phase("flicker10m", id, v / 10, v / 10, v / 10);
            j.value("u2unbalance10m", id, v);
            j.harmonics("harm_u_L1_10m", id, [v](int) { return v; });
        }
        j.commit();
        // Inside the window are 1, 2, 3 and 11. Only 11 is above 10, so 1 of 4 is 25 %.
        EXPECT_EQ(texts(sections.VoltageDeviation(s, e, "over10m", 1, verdict, 0)),
                  (V{"<b>11.00</b>", "10.00", "25.00"}));
        // 3 and 11 exceed 2 (2 of 4, 50 %), and 11 alone exceeds 4 (25 %). The first cell is 3.00.
        EXPECT_EQ(texts(sections.Unbalance(s, e, "u2unbalance10m", verdict, 0, 0)),
                  (V{"3.00", "2.00", "<b>50.00</b>", "11.00", "4.00", "<b>25.00</b>"}));
        EXPECT_EQ(texts(sections.Harmonic(7, s, e, "harm_u_L1_10m", 1, verdict))[1], "11.00");
        // Interharmonic reads the harmonic table here, since both have the same per-order layout,
        // and finds the largest value, 11.
        EXPECT_EQ(texts(sections.Interharmonic(7, s, e, "harm_u_L1_10m", 1)), (V{"11.00"}));
        EXPECT_EQ(texts(sections.FlickerShortTerm(s, e, 2, verdict, 0)), (V{"<b>1.10</b>"}));
        // An empty part of the window.
        EXPECT_EQ(texts(sections.VoltageDeviation(at(20), at(700), "over10m", 1, verdict, 0)),
                  (V{"<b>0.xx</b>", "1.xx", "2.xx"}));

        // Another connection adds an interval inside the window with the highest id, which
        // breaks whatever order the ids had.
        wxSQLite3Database other;
        other.Open(path);
        // 06:00 lies inside the window. The new Base id is the largest in the file, whatever order
        // the earlier ids followed.
        other.ExecuteUpdate("INSERT INTO Base (DateTimePC, DateTimeQMT) VALUES "
                            "('2014-12-01 06:00:00', '2014-12-01 06:00:00');");
        const long long id = other.GetLastRowId().GetValue();
        other.ExecuteUpdate(wxString::Format(
            "INSERT INTO marker10m (L1, L2, L3, Base_id) VALUES (0, 0, 0, %lld);"
            "INSERT INTO over10m (L1, L2, L3, Base_id) VALUES (12, 12, 12, %lld);",
            id, id));
        other.Close();
        // Now 1, 2, 3, 11 and 12 are counted: the maximum is 12, and 2 of 5 values exceed 10,
        // giving 40 %.
        EXPECT_EQ(texts(sections.VoltageDeviation(s, e, "over10m", 1, verdict, 0)),
                  (V{"<b>12.00</b>", "10.00", "40.00"}));
    }
}

// --- Derived cells ------------------------------------------------------------------------

TEST(Report2010Derived, CellsFromFixedValuesAndFilledCells)
{
    wxArrayString slots;
    // After a reset, unfilled slots read as "A" followed by their index, as the page tests show
    // for slots 2 and 3.
    ResetValueSlots(slots);
    // Every slot read holds a number, as after a run (placeholders "n.xx" read as n).
    for (int i = 0; i < 1000; ++i)
        slots[i] = "0.40";
    // The bold markup is removed before reading, so 9 is used as the value.
    slots[57] = "<b>9.00</b>"; // a failing THD cell counts too
    slots[63] = "2.00";
    slots[316] = "2.4";        // phase 2, order 3, largest coefficient
    // A decimal comma is read like a point, so this slot is read as 1.2.
    slots[899] = "1,20";
    slots[906] = "3.xx";
    FillDerivedValues(slots);
    struct Case {
        int slot;
        const char* text;
    };
    const Case cases[] = {
        {27, "0.10"},   {46, "0.10"},   {53, "0.10"},   {72, "0.45"},   {307, "0.025"},
        {308, "0.025"}, {543, "0.060"}, {544, "0.060"}, {779, "0.025"}, {902, "0.030"},
        {903, "0.030"}, {908, "0.075"}, {909, "0.075"}, {934, "0.10"},  {965, "0.10"},
        {974, "0.10"},  {26, "0.40"},   {975, "0.40"},
    };
    // Slots 26 and 975 keep the 0.40 that was written, so FillDerivedValues leaves them alone.
    for (const Case& c : cases)
        EXPECT_EQ(slots[c.slot], c.text) << "slot " << c.slot;

    // Slot 72 moves from 0.45 (when slot 57 held 9) to 0.15 (when all three slots hold 3). Both
    // equal 0.05 times the largest of slots 57, 63 and 69.
    for (int s : {57, 63, 69})
        slots[s] = "3.xx";
    FillDerivedValues(slots);
    EXPECT_EQ(slots[72], "0.15");
}

// --- Pages --------------------------------------------------------------------------------

TEST(Report2010Pages, FillsMarkersInOrderAndCopiesTheRestByteForByte)
{
    wxArrayString slots;
    ResetValueSlots(slots);
    slots[0] = wxString::FromUTF8("Провал");
    slots[1] = "x";
    struct Case {
        std::string tmpl, page;
    };
    // Each "##" takes the next slot in order, starting at slot 0, converted by to_cp1251. A lone
    // "#" is copied as it stands: "###" is one marker followed by "#", and "####." is two markers
    // followed by ".".
    const Case cases[] = {
        {"", ""},
        {"no markers", "no markers"},
        {"a##b##c", "a\xCF\xF0\xEE\xE2\xE0\xEB" "bxc"},
        {"##", "\xCF\xF0\xEE\xE2\xE0\xEB"},
        {"###", "\xCF\xF0\xEE\xE2\xE0\xEB#"},
        {"####.", "\xCF\xF0\xEE\xE2\xE0\xEBx."},
        {"##|##|##|##", "\xCF\xF0\xEE\xE2\xE0\xEB|x|A2|A3"},
        {"\x98\xFF##", "\x98\xFF\xCF\xF0\xEE\xE2\xE0\xEB"}, // a byte without a character survives
    };
    for (const Case& c : cases)
        EXPECT_EQ(fill_page(c.tmpl, slots), c.page) << c.tmpl;
}

TEST(Report2010Pages, CharactersWithoutACodeAndMarkersBeyondTheSlots)
{
    wxArrayString slots;
    ResetValueSlots(slots);
    slots[0] = wxString::FromUTF8("a€b☃c");
    // A character with no code in the target encoding becomes '?', while the one that has a code
    // becomes a single byte.
    EXPECT_EQ(to_cp1251(slots[0]), "a\x88" "b?c");

    std::string tmpl, page;
    // 1002 markers. Every one after the first is expected as "A" and its index, up to A1001,
    // however many slots ResetValueSlots made.
    for (int i = 0; i < 1002; ++i)
        tmpl += "##;";
    for (int i = 0; i < 1002; ++i)
        page += (i == 0 ? std::string("a\x88" "b?c") : "A" + std::to_string(i)) + ";";
    EXPECT_EQ(fill_page(tmpl, slots), page);
}

TEST(Report2010Pages, WritePageReplacesOrFails)
{
    TempDir dir;
    const wxString path = dir.path() + "p.htm";
    // The second write is shorter than the first. Reading back "2nd" shows that the old content is
    // replaced entirely, not overwritten in place.
    ASSERT_TRUE(write_page(path, "first, longer"));
    ASSERT_TRUE(write_page(path, "2nd"));
    std::string back;
    ASSERT_TRUE(ReadTemplateBytes(std::string(path.fn_str()), back));
    EXPECT_EQ(back, "2nd");
    // A page in a directory that does not exist is not created, and write_page reports false.
    EXPECT_FALSE(write_page(dir.path() + "missing/p.htm", "x"));
}

} // namespace
