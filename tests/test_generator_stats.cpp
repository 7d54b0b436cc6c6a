// The day statistics of the GOST 13109-97 report over small acquisition-style databases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <wx/wxsqlite3.h>

#include "tests/acq_fixture.h"
#include "generator/stats.h"
#include "tests/generator_fixture.h"
#include "tests/test_support.h"

using testsupport::AcqDbBuilder;
using testsupport::sql_time;
using testsupport::survey_day;

namespace {

// The log text written when a window holds fewer values than its span calls for; the tests count
// how often it appears.
const wxString kIncomplete = "Input is incomplete!\n";
// NaN is passed to the builder where a row should hold no value; the tests below treat such
// columns as NULL.
const double kNull = std::nan("");

// Day 0 of the fixture holds what fill writes; the statistics run on it.
class DayStats : public ::testing::Test {
protected:
    // The builder lives in its own block, so it is gone before m_db opens the same file; ac20 and
    // version are passed through to the builder unchanged.
    void build(const std::function<void(AcqDbBuilder&)>& fill, bool ac20 = false, int version = 1)
    {
        {
            AcqDbBuilder b(m_dir.file("survey.db"), ac20, version);
            fill(b);
        }
        m_db.Open(wxString::FromUTF8(m_dir.file("survey.db")));
    }
    // Minute values of du1m (L1 = L2 = L3 = value(i)) at minute i of day 0, in an order
    // other than the values' own so that the sorting is the statistics' work.
    void minutes(int count, const std::function<double(int)>& value, AcqDbBuilder& b)
    {
        for (int k = 0; k < count; ++k) {
            // Multiplying by 7 modulo count visits each minute once when count is not a multiple
            // of 7, as with 1440 and 20; for 20 the minutes come as 0, 7, 14, 1, 8 and so on.
            const int i = (k * 7) % count;
            // Each Base row at minute i carries both the du1m phases and the u1unbalance1m value,
            // linked by its id.
            const long long id = b.base(sql_time(0, 60LL * i));
            b.phases("du1m", id, value(i), value(i), value(i));
            b.value("u1unbalance1m", id, value(i));
        }
    }
    // Reads phase index 0 (L1) of du1m over day 0 with no load intervals; the flag is passed by
    // reference and read afterwards.
    Results whole_day(bool& flag)
    {
        return VoltageDeviationStatsWholeDay("du1m", 0, m_db, {}, {}, flag, survey_day(0),
                                             survey_day(1), 5.0);
    }

    testsupport::ScratchDir m_dir;
    wxSQLite3Database m_db;
};

TEST_F(DayStats, WholeDayInsideTheBand)
{
    // Sorted, the values run from -719/250 = -2.876 to 720/250 = 2.88. The window rows are 2.5 %
    // and 97.5 % of 1440, rows 36 and 1404 counting from 1, so the lower bound is (36 - 720)/250 =
    // -2.736, shown as "-2,74" with a decimal comma and two places.
    build([&](AcqDbBuilder& b) { minutes(1440, [](int i) { return (i + 1 - 720) / 250.0; }, b); });
    testsupport::LogCapture log;
    bool flag = true;
    // rows 36 and 1404 bound the window; smallest and largest; no share outside
    EXPECT_EQ(whole_day(flag), (Results{"-2,74", "2,74", "-2,88", "2,88", "0,00", "0,00",
                                        "0,00", "0,00"}));
    // Every value lies within ±2.88, so all four shares are zero and the flag stays set; 1440
    // minute values make a complete day, so no incomplete message is logged.
    EXPECT_TRUE(flag);
    EXPECT_EQ(log.count(kIncomplete), 0);
    EXPECT_EQ(log.count("Whole day regim du1m L1"), 1);
}

// Shares are percentages of 1440: 36 values give 2.50, 37 give 37/1440 = 2.569 (shown as "2,57"),
// and a single value gives 0.069 (shown as "0,07").
TEST_F(DayStats, DeviationVerdicts)
{
    const struct {
        const char* name;
        int below5, above5, above10;
        bool complies;
        const char* share_below5;
        const char* share_above10;
    } cases[] = {
        {"exactly 5 % outside +-5", 36, 36, 0, true, "2,50", "0,00"},
        {"one more outside +-5", 37, 36, 0, false, "2,57", "0,00"},
        {"one value above +10", 0, 0, 1, false, "0,00", "0,07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        {
            AcqDbBuilder b(dir.file("d.db"));
            for (int i = 0; i < 1440; ++i) {
                // The first minutes hold the values below -5, then those above +5, then those
                // above +10; the rest hold 0.5.
                double v = 0.5;
                if (i < c.below5)
                    v = -6.0;
                else if (i < c.below5 + c.above5)
                    v = 6.0;
                else if (i < c.below5 + c.above5 + c.above10)
                    v = 10.5;
                const long long id = b.base(sql_time(0, 60LL * i));
                b.phases("du1m", id, v, v, v);
            }
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        bool flag = true;
        // Phase index 2 is used. A day complies with at most 5 % outside ±5, so 72 of 1440 passes
        // and 73 fails, while any single value above +10 clears the flag.
        const Results r = VoltageDeviationStatsWholeDay("du1m", 2, db, {}, {}, flag,
                                                        survey_day(0), survey_day(1), 5.0);
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[4], c.share_below5);
        EXPECT_EQ(r[7], c.share_above10);
        EXPECT_EQ(flag, c.complies);
    }
}

TEST_F(DayStats, ValuesOnTheBandEdgesAreInside)
{
    build([&](AcqDbBuilder& b) {
        // Only 10.0 falls outside the ±5 band, 1 of 1440 values or 0.069 %, so the day still
        // complies.
        minutes(1440, [](int i) { return i == 0 ? -5.0 : i == 1 ? 5.0 : i == 2 ? 10.0 : 1.0; }, b);
    });
    bool flag = true;
    const Results r = whole_day(flag);
    EXPECT_EQ(r[4], "0,00");  // -5 is not below -5
    EXPECT_EQ(r[5], "0,07");  // +10 is above +5 ...
    EXPECT_EQ(r[7], "0,00");  // ... but not above +10
    EXPECT_TRUE(flag);
}

TEST_F(DayStats, CompletenessAllowance)
{
    // A day calls for 1440 minute values: 1435 (five missing) gives no message, while 1434 (six
    // missing) logs it once.
    for (int count : {1434, 1435}) {
        testsupport::ScratchDir dir;
        {
            AcqDbBuilder b(dir.file("d.db"));
            // The minutes are written from 0 onward, so the missing ones fall at the end of the
            // day.
            for (int i = 0; i < count; ++i)
                b.phases("du1m", b.base(sql_time(0, 60LL * i)), 1, 1, 1);
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        testsupport::LogCapture log;
        bool flag = true;
        VoltageDeviationStatsWholeDay("du1m", 0, db, {}, {}, flag, survey_day(0), survey_day(1),
                                      5.0);
        EXPECT_EQ(log.count(kIncomplete), count == 1434 ? 1 : 0) << count;
    }
}

TEST_F(DayStats, FewValuesLeaveTheLowerBoundAtZero)
{
    // 20 values: the window rule gives rows 0 and 19; row 0 never occurs.
    build([&](AcqDbBuilder& b) { minutes(20, [](int i) { return 0.1 * (i + 1); }, b); });
    bool flag = true;
    const Results r = whole_day(flag);
    // With row 0 absent, the lower bound stays "0,00". The upper bound is the 19th smallest value,
    // 0.1 * 19 = 1.90, and the extremes are 0.10 and 2.00.
    EXPECT_EQ(r[0], "0,00");
    EXPECT_EQ(r[1], "1,90");
    EXPECT_EQ(r[2], "0,10");
    EXPECT_EQ(r[3], "2,00");
    EXPECT_TRUE(flag);
}

TEST_F(DayStats, DayWithoutValuesDoesNotComply)
{
    build([&](AcqDbBuilder& b) {
        // rows of the day before and after the window, and NULL phases inside it
        b.phases("du1m", b.base(sql_time(-1, 86399)), 1, 1, 1);
        // A row at exactly the start of day 1 is left out, so the window excludes its end; the
        // previous day's last second lies before its start.
        b.phases("du1m", b.base(sql_time(1, 0)), 1, 1, 1);
        b.phases("du1m", b.base(sql_time(0, 60)), kNull, kNull, kNull);
    });
    testsupport::LogCapture log;
    bool flag = true;
    // With no usable values every result is "0,00", the flag is cleared and the incomplete message
    // is logged once.
    EXPECT_EQ(whole_day(flag), Results(8, "0,00"));
    EXPECT_FALSE(flag);
    EXPECT_EQ(log.count(kIncomplete), 1);
}

TEST_F(DayStats, MaximumLoadAndRestOfDay)
{
    // +1 inside 07:00-23:00, -1 outside: each window sees only its own values.
    build([&](AcqDbBuilder& b) {
        // 07:00 to 23:00 is 960 minutes of +1; the other 480 minutes hold -1.
        minutes(1440, [](int i) { return i >= 7 * 60 && i < 23 * 60 ? 1.0 : -1.0; }, b);
    });
    const Times begins{survey_day(0, 7)}, ends{survey_day(0, 23)};
    testsupport::LogCapture log;
    bool flag = true;
    // The maximum-load window of phase index 1 sees only +1, and the minimum-load statistics of
    // u1unbalance1m see only -1; positions 2 and 3 hold the smallest and the largest value.
    const Results max = VoltageDeviationStatsMaxLoad("du1m", 1, m_db, begins, ends, flag,
                                                     survey_day(0), survey_day(1), 5.0);
    const Results min = SingleValueDeviationStatsMinLoad("u1unbalance1m", m_db, begins, ends, flag,
                                                         survey_day(0), survey_day(1), 5.0);
    EXPECT_EQ(max[2], "1,00");
    EXPECT_EQ(max[3], "1,00");
    EXPECT_EQ(min[2], "-1,00");
    EXPECT_EQ(min[3], "-1,00");
    EXPECT_EQ(log.count(kIncomplete), 0);  // 960 and 480 values, as expected
    EXPECT_EQ(log.count("Max power regim du1m L2"), 1);
    EXPECT_EQ(log.count("Min power regim, single u1unbalance1m"), 1);
    EXPECT_TRUE(flag);

    // Two intervals: the rest of the day is 00-07, 12-17 and 23-24 (780 minutes), of
    // which only 00-07 and 23-24 hold -1 here.
    const Times b2{survey_day(0, 7), survey_day(0, 17)}, e2{survey_day(0, 12), survey_day(0, 23)};
    testsupport::LogCapture log2;
    // The rest of day is 420 + 300 + 60 = 780 minutes for phase index 0. Its 12:00 to 17:00 part
    // holds +1, so the extremes are -1 and +1.
    const Results rest = VoltageDeviationStatsMinLoad("du1m", 0, m_db, b2, e2, flag,
                                                      survey_day(0), survey_day(1), 5.0);
    EXPECT_EQ(rest[2], "-1,00");
    EXPECT_EQ(rest[3], "1,00");
    EXPECT_EQ(log2.count(kIncomplete), 0);
    // An interval ending before it begins selects nothing and expects nothing.
    testsupport::LogCapture log3;
    bool flag3 = true;
    // The interval from 23:00 to 07:00 selects nothing, so nothing is expected and no message is
    // logged, yet the flag is cleared.
    VoltageDeviationStatsMaxLoad("du1m", 0, m_db, {survey_day(0, 23)}, {survey_day(0, 7)}, flag3,
                                 survey_day(0), survey_day(1), 5.0);
    EXPECT_EQ(log3.count(kIncomplete), 0);
    EXPECT_FALSE(flag3);
}

TEST_F(DayStats, FrequencyBands)
{
    const struct {
        const char* name;
        double odd;  // one value among 4320 every 20 s
        bool complies;
    } cases[] = {
        {"on the 0.2 Hz edge", -0.2, true},
        {"beyond 0.4 Hz", 0.41, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        {
            AcqDbBuilder b(dir.file("d.db"), true);
            // 4320 values, one every 20 s, fill the 86400 s of the day; value 100 is the odd one
            // and all others are 0.01.
            for (int i = 0; i < 4320; ++i)
                b.value("ac20sdfreq", b.base(sql_time(0, 20LL * i)), i == 100 ? c.odd : 0.01);
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        testsupport::LogCapture log;
        bool flag = true;
        // A deviation of exactly 0.2 Hz complies, while one value of 0.41 Hz clears the flag; r[1]
        // stays 0.01 because a single odd value out of 4320 does not reach the upper window row.
        const Results r = FrequencyStats("ac20sdfreq", db, {}, {}, flag, survey_day(0),
                                         survey_day(1), 5.0);
        EXPECT_EQ(flag, c.complies);
        EXPECT_EQ(log.count(kIncomplete), 0);
        EXPECT_EQ(log.count("AC, single ac20sdfreq"), 1);
        EXPECT_EQ(r[1], "0,01");
    }
}

TEST_F(DayStats, ThdNinetyFifthValueAndCompleteness)
{
    // 28800 values, one every 3 s, fill the day. 28700 (100 missing) gives no message, 28699 logs
    // the incomplete message once, and the flag stays set in every case.
    for (int count : {28800, 28699, 28700}) {
        testsupport::ScratchDir dir;
        {
            AcqDbBuilder b(dir.file("d.db"));
            for (int k = 0; k < count; ++k) {
                const int i = (k * 7) % count;
                // Phase L2 holds (i + 1)/10000, running from 0.0001 to 2.88.
                b.phases("uthd3s", b.base(sql_time(0, 3LL * i)), 1, (i + 1) / 10000.0, 1);
            }
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        testsupport::LogCapture log;
        bool flag = true;
        // ThdStats is called with phase index 1 and class 0. 28800 * 0.95 gives row 27360, whose
        // value 27360/10000 = 2.736 shows as "2,74"; the last two results are the limits of class
        // 0.
        const Results r = ThdStats("uthd3s", 1, db, {}, {}, 0, flag, survey_day(0),
                                   survey_day(1), 5.0);
        EXPECT_EQ(log.count(kIncomplete), count == 28699 ? 1 : 0) << count;
        EXPECT_TRUE(flag);
        EXPECT_EQ(log.count("Uthd uthd3s L2"), 1);
        if (count == 28800) {
            // row 27360 of the ascending values, the largest, the shares, class 0 limits
            EXPECT_EQ(r, (Results{"2,74", "2,88", "0,00", "0,00", "8,00", "12,00"}));
        }
    }
}

TEST_F(DayStats, ThdAndUnbalanceLimits)
{
    const struct {
        const char* name;
        int cls;
        int above_normal;  // of 1000 values, set just above the normal limit
        bool above_max;    // one more value above the maximum limit
        bool complies;
    } cases[] = {
        {"class 1, exactly 5 % above 5", 1, 50, false, true},
        {"class 1, one above 8", 1, 0, true, false},
        {"class 7 judged as class 3", 7, 51, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        // Class 1 limits are 5 and 8; the class 7 case expects 2 and 3, the limits this table
        // gives for class 3.
        const double normal = c.cls == 1 ? 5.0 : 2.0, maximum = c.cls == 1 ? 8.0 : 3.0;
        {
            AcqDbBuilder b(dir.file("d.db"));
            for (int i = 0; i < 1000; ++i) {
                double v = i == 0 ? normal : 0.5;  // the limit itself is not above it
                // The values from 1 to above_normal sit just over the normal limit: 50 of 1000 is
                // exactly 5 % and complies, while 51 does not.
                if (i >= 1 && i <= c.above_normal)
                    v = normal + 0.1;
                if (i == 999 && c.above_max)
                    v = maximum + 0.1;
                b.phases("uthd3s", b.base(sql_time(0, 3LL * i)), v, v, v);
            }
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        bool flag = true;
        const Results r =
            ThdStats("uthd3s", 0, db, {}, {}, c.cls, flag, survey_day(0), survey_day(1), 5.0);
        // A single value above the maximum limit clears the flag; results 4 and 5 report the
        // limits used.
        EXPECT_EQ(flag, c.complies);
        EXPECT_EQ(r[4], c.cls == 1 ? "5,00" : "2,00");
        EXPECT_EQ(r[5], c.cls == 1 ? "8,00" : "3,00");
    }
}

TEST_F(DayStats, UnbalanceIgnoresTheVoltageClass)
{
    build([&](AcqDbBuilder& b) {
        for (int i = 0; i < 100; ++i) {
            const long long id = b.base(sql_time(0, 3LL * i));
            b.value("u2unbalance3s", id, i < 5 ? 3.0 : 1.0);   // 5 % above 2
            b.value("u0unbalance3s", id, i == 0 ? 4.5 : 1.0);  // one above 4
        }
    });
    bool k2 = true, k0 = true;
    // The unbalance statistics take no class argument; the four results are the 95 % row, the
    // largest value and two shares.
    const Results r2 = UnbalanceStats("u2unbalance3s", m_db, {}, {}, k2, survey_day(0),
                                      survey_day(1), 5.0);
    const Results r0 = UnbalanceStats("u0unbalance3s", m_db, {}, {}, k0, survey_day(0),
                                      survey_day(1), 5.0);
    EXPECT_EQ(r2, (Results{"1,00", "3,00", "5,00", "0,00"}));  // row 95 is the last 1.0
    EXPECT_TRUE(k2);
    // One value of 100 is 1 %, and that single value above 4 clears the flag, while 5 % above 2
    // still complies.
    EXPECT_EQ(r0[3], "1,00");
    EXPECT_FALSE(k0);
}

TEST_F(DayStats, HarmonicOrders)
{
    // Ten rows; order n holds 0.01 * n in every row but order 40, which has none, and
    // order 5, whose last row is above 1.5 times its class 0 limit of 6.
    build([&](AcqDbBuilder& b) {
        for (int i = 0; i < 10; ++i) {
            std::vector<double> h(50);
            for (int n = 1; n <= 50; ++n)
                h[n - 1] = 0.01 * n;
            h[39] = kNull;
            if (i == 9)
                h[4] = 9.5;
            b.harmonics("harm_u_L2_3s", b.base(sql_time(0, 3LL * i)), h);
        }
    });
    testsupport::LogCapture log;
    bool flag = true;
    // Class 0, orders 2 to 40: 39 orders of six results each, 234 in all, with order n at position
    // 6 * (n - 2).
    const Results r = HarmonicStats("harm_u_L2_3s", m_db, 0, 40, flag, survey_day(0),
                                    survey_day(1), 5.0);
    ASSERT_EQ(r.size(), 234u);
    // Order 2: the 95 % row and the largest value are 0.02, no value lies outside, and the limits
    // are 2 and 3.
    EXPECT_EQ(Results(r.begin(), r.begin() + 6),
              (Results{"0,02", "0,02", "0,00", "0,00", "2,00", "3,00"}));
    EXPECT_EQ(r[6 + 4], "2,50");  // order 3, class 0: half of 5
    EXPECT_EQ(r[6 + 5], "3,75");
    EXPECT_EQ(r[18 + 1], "9,50");  // order 5: largest
    EXPECT_EQ(r[18 + 3], "10,00");  // one of ten above 9
    EXPECT_EQ(Results(r.begin() + 228, r.begin() + 232), Results(4, "0,00"));  // order 40
    // The one value of order 5 above 9 clears the flag.
    EXPECT_FALSE(flag);
    EXPECT_EQ(log.count(kIncomplete), 39);  // once per order
    EXPECT_EQ(log.count("HarmL harm_u_L2_3s"), 1);
    // With the highest order set to 1, no order is in range and the result is empty.
    bool untouched = true;
    EXPECT_TRUE(HarmonicStats("harm_u_L2_3s", m_db, 0, 1, untouched, survey_day(0),
                              survey_day(1), 5.0)
                    .empty());
}

TEST_F(DayStats, HarmonicOrdersOutOfUse)
{
    // Values far below every limit; orders above `measured` are not stored at all.
    const struct {
        const char* name;
        int rows;
        int measured;
        bool complies;
    } cases[] = {
        {"every order", 10, 50, true},
        {"orders up to 25 only", 10, 25, true},
        {"no harmonic value in the day", 0, 50, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        {
            AcqDbBuilder b(dir.file("d.db"));
            for (int i = 0; i < c.rows; ++i) {
                // Orders above measured stay NULL in every row.
                std::vector<double> h(50, kNull);
                for (int n = 1; n <= c.measured; ++n)
                    h[n - 1] = 0.01;
                b.harmonics("harm_u_L3_3s", b.base(sql_time(0, 3LL * i)), h);
            }
            // The du1m row at 7 s shows that another quantity in the day does not make up for
            // missing harmonics.
            b.phases("du1m", b.base(sql_time(0, 7)), 1, 1, 1);
        }
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(dir.file("d.db")));
        bool flag = true;
        const Results r = HarmonicStats("harm_u_L3_3s", db, 1, 40, flag, survey_day(0),
                                        survey_day(1), 5.0);
        EXPECT_EQ(flag, c.complies);
        // Position 6 * 38 + 1 is the largest value of order 40. Measuring orders only up to 25
        // leaves it at "0,00" and still complies, while a day with no harmonic row clears the
        // flag.
        EXPECT_EQ(r[6 * 38 + 1], c.measured >= 40 && c.rows > 0 ? "0,01" : "0,00");  // order 40
    }
}

TEST_F(DayStats, SurveyExtremes)
{
    build([&](AcqDbBuilder& b) {
        const double freq[] = {-0.12, 0.08, 0.0};
        const double l1[] = {-3.5, 1.0, 2.0}, l2[] = {-4.0, 0.0, 1.0}, l3[] = {-6.0, 3.0, 0.5};
        for (int i = 0; i < 3; ++i) {
            // One Base row per day, at 01:00 of days 0 to 2.
            const long long id = b.base(sql_time(i, 3600));
            b.value("ac20sdfreq", id, freq[i]);
            b.phases("du1m", id, l1[i], l2[i], l3[i]);
        }
        b.value("ac20sdfreq", b.base(sql_time(3, 0)), 1.0);  // after the window
    }, true);
    std::string low, high;
    // The frequency extremes are 50 plus the deviation: 50 - 0.12 = 49.88 and 50 + 0.08 = 50.08.
    // The 1.0 at the start of day 3 lies past the window.
    EXPECT_TRUE(FrequencyMinMax("ac20sdfreq", m_db, low, high, survey_day(0), survey_day(3)));
    EXPECT_EQ(low, "49,88");
    EXPECT_EQ(high, "50,08");
    // The voltage extremes look at all three phases and scale 220 by the deviation in percent: -6
    // gives 220 * 0.94 = 206.80, and +3 gives 226.60.
    EXPECT_TRUE(VoltageMinMax("du1m", m_db, low, high, survey_day(0), survey_day(3)));
    EXPECT_EQ(low, "206,80");
    EXPECT_EQ(high, "226,60");
    // A window without values reads as no deviation.
    EXPECT_TRUE(FrequencyMinMax("ac20sdfreq", m_db, low, high, survey_day(5), survey_day(6)));
    EXPECT_EQ(low + " " + high, "50,00 50,00");
    EXPECT_TRUE(VoltageMinMax("du1m", m_db, low, high, survey_day(5), survey_day(6)));
    EXPECT_EQ(low + " " + high, "220,00 220,00");
}

TEST_F(DayStats, SurveyDatabasePreparation)
{
    build([](AcqDbBuilder&) {});
    // The default layout names its frequency table ac10sdfreq and the ac20 layout ac20sdfreq; a
    // version 2 file throws runtime_error.
    EXPECT_EQ(PrepareSurveyDatabase(m_db), "ac10sdfreq");
    m_db.Close();
    testsupport::ScratchDir dir;
    { AcqDbBuilder b(dir.file("ac20.db"), true); }
    { AcqDbBuilder b(dir.file("v2.db"), false, 2); }
    wxSQLite3Database ac20, v2;
    ac20.Open(wxString::FromUTF8(dir.file("ac20.db")));
    EXPECT_EQ(PrepareSurveyDatabase(ac20), "ac20sdfreq");
    v2.Open(wxString::FromUTF8(dir.file("v2.db")));
    EXPECT_THROW(PrepareSurveyDatabase(v2), std::runtime_error);
}

// A day's rows are found through the time-stamp index, then each quantity row through
// its link to Base, so a survey costs the same in a file of many more days.
TEST_F(DayStats, DayQueriesUseTheTimeStampIndex)
{
    build([](AcqDbBuilder& b) {
        for (int day = 0; day < 3; ++day)
            for (int i = 0; i < 100; ++i) {
                const long long id = b.base(sql_time(day, 3LL * i));
                b.harmonics("harm_u_L1_3s", id, std::vector<double>(50, 0.1));
                b.phases("du1m", id, 1, 1, 1);
            }
    });
    PrepareSurveyDatabase(m_db);
    const std::pair<const char*, std::vector<std::string>> reads[] = {
        {"harm_u_L1_3s", {"H2", "H3"}}, {"du1m", {"L1"}}};
    for (const auto& [table, columns] : reads) {
        // The SQL selects the given columns of the table within day 1 of the three stored days;
        // EXPLAIN QUERY PLAN returns the plan with its detail text in column 3.
        const std::string sql = WindowValuesQuery(table, columns, survey_day(1), survey_day(2));
        wxSQLite3ResultSet plan =
            m_db.ExecuteQuery(wxString::FromUTF8("EXPLAIN QUERY PLAN " + sql));
        wxString text;
        while (plan.NextRow())
            text += plan.GetAsString(3) + "\n";
        // The plan must read Base rows through the covering QmtDatIndex and reach each quantity
        // row through the table's BaseIndex, with no full scan anywhere.
        EXPECT_NE(text.Find("USING COVERING INDEX QmtDatIndex"), wxNOT_FOUND) << text;
        EXPECT_NE(text.Find(wxString(table) + "BaseIndex"), wxNOT_FOUND) << text;
        EXPECT_EQ(text.Find("SCAN"), wxNOT_FOUND) << text;
    }
}

} // namespace
