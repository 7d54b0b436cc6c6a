// Value texts under a decimal-point and a decimal-comma locale; time texts against the
// fixed zone that the test main sets.
#include "device/texts.h"

#include "device/regmap.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

std::string u8(const wxString& s) { return std::string(s.utf8_str()); }

// Scale factors U, I, P as the instrument reports them: U = 10^4 shows voltages with
// four decimals.
const double kScale[3] = {10000.0, 1000.0, 100.0};

constexpr uint16_t ADDR_URMS = 1000;
constexpr uint16_t ADDR_UHARM_L1 = 2000;    // divisor 1000, order 1 scaled by U
constexpr uint16_t ADDR_ACTERGYIMP = 17000; // u32 energy counter, divisor 1
constexpr uint16_t ADDR_DATETIME = 19000;   // no divisor
constexpr uint16_t ADDR_ULOWSETPOINT = 25004; // divisor 100
constexpr uint16_t ADDR_UNMAPPED = 500;

const uint32_t kKeys[] = {FW_1_9_0, FW_2_0_0};

// Every value-text test runs under the C locale and under a decimal-comma locale.
class LocaleTexts : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        m_locale.reset(new testsupport::ScopedLocale(GetParam()));
        if (!m_locale->available())
            GTEST_SKIP() << GetParam() << " not installed (set LOCPATH, see scripts/locale.sh)";
        m_sep = std::string(GetParam()) == "C" ? '.' : ',';
    }
    void TearDown() override { m_locale.reset(); }

    // The expected text written with a point, put into the locale's notation.
    std::string local(std::string s) const
    {
        for (char& c : s)
            if (c == '.')
                c = m_sep;
        return s;
    }

    std::unique_ptr<testsupport::ScopedLocale> m_locale;
    char m_sep = '.';
};

TEST_P(LocaleTexts, DecimalSeparatorFollowsLocale)
{
    EXPECT_EQ(f_GetDecimalSeparator(), wxChar(m_sep));
}

TEST_P(LocaleTexts, FormatFixed)
{
    struct Case {
        int decimals;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {3, 1.9996, "2.000"},      // rounding carries into the integer part
        {0, 2.7, "2"},             // no decimals: truncated, not rounded
        {0, -2.7, "-2"},
        {3, -0.0001, "-0.000"},    // keeps its sign
        {2, 2.5, "2.50"},
        {1, -0.25, "-0.3"},        // halves away from zero
        {2, 0.0, "0.00"},
        {1, 123.04, "123.0"},
        {3, 4000000000.0, "4000000000.000"}, // u32 energy counter
        {3, 4294967.295, "4294967.295"},
        {0, 4294967295.0, "4294967295"},
        // Ties are those of the shortest decimal form, whatever the binary value lies
        // below or above: 2.675 and 1.005 are both just below their halves as doubles.
        {2, 2.675, "2.68"},
        {2, 1.005, "1.01"},
        {2, -1.005, "-1.01"},
        {3, 0.025 * 0.30, "0.008"},   // Pst limit cells: 0.0075 and 0.014499999999999999
        {3, 0.025 * 0.58, "0.015"},
        {3, 0.0144999, "0.014"},
        {2, 0.125, "0.13"},
        {2, 0.005, "0.01"},        // the carry reaches a digit the value did not have
        {2, 0.0049999, "0.00"},
        {1, 9.95, "10.0"},
        {2, 99.995, "100.00"},
        {4, 1e-9, "0.0000"},
        {0, 0.999, "0"},
        {2, 1e20, "100000000000000000000.00"},   // beyond 64-bit integers
        {3, -123456.0005, "-123456.001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(FormatFixed(c.decimals, c.value)), local(c.text))
            << c.decimals << " " << c.value;

    // Every tie as written, whichever side of it its double lies: j.jj5 gives j.jj + 0.01.
    int wrong = 0;
    for (int j = 0; j < 100000 && wrong < 5; ++j) {
        for (const char* sign : {"", "-"}) {
            char text[32], expected[32];
            std::snprintf(text, sizeof text, "%s%d.%02d5", sign, j / 100, j % 100);
            std::snprintf(expected, sizeof expected, "%s%d.%02d", sign, (j + 1) / 100, (j + 1) % 100);
            double value = 0;
            std::from_chars(text, text + std::strlen(text), value);
            if (u8(FormatFixed(2, value)) != local(expected)) {
                ADD_FAILURE() << text << " gives " << u8(FormatFixed(2, value));
                ++wrong;
            }
        }
    }
}

TEST_P(LocaleTexts, ParseFixedTakesEitherSeparator)
{
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1,5", 1.5}, {"1.5", 1.5}, {"<b>-2,25</b>", -2.25}, {"<b>7</b>", 7.0},
        {"", 0.0},    {"abc", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ParseFixed(c.text), c.value) << c.text;
}

TEST_P(LocaleTexts, FormatRegValue)
{
    struct Case {
        uint16_t address;
        int64_t raw;
        const char* text;
    };
    const Case cases[] = {
        {ADDR_URMS, 2200000, "220.0000"},     // divisor U
        {ADDR_URMS + 4, 2200000, "220.0000"}, // L3 element
        {ADDR_UHARM_L1, 2200000, "220.0000"}, // order 1: first divisor U
        {ADDR_UHARM_L1 + 2, 1234, "1.234"},   // order 2: divisor 1000
        {ADDR_ULOWSETPOINT, -150, "-1.50"},   // read as signed
        {ADDR_ACTERGYIMP, 4000000000, "4000000000"},
        {ADDR_DATETIME, 2024, "2024"},        // no divisor
        {ADDR_UNMAPPED, -42, "-42"},
    };
    for (uint32_t key : kKeys)
        for (const Case& c : cases)
            EXPECT_EQ(u8(FormatRegValue(key, c.raw, kScale, c.address)), local(c.text))
                << std::hex << key << std::dec << " @" << c.address;
}

TEST_P(LocaleTexts, FormatRegDouble)
{
    for (uint32_t key : kKeys) {
        EXPECT_EQ(u8(FormatRegDouble(key, ADDR_URMS, 220.12346, kScale)), local("220.1235"));
        // Every harmonic order shows the decimals of the common divisor, order 1 too.
        for (uint16_t order = 0; order < 50; ++order)
            EXPECT_EQ(u8(FormatRegDouble(key, ADDR_UHARM_L1 + 2 * order, 1.5, kScale)),
                      local("1.500"))
                << "order " << order + 1;
        EXPECT_EQ(u8(FormatRegDouble(key, ADDR_ULOWSETPOINT, 1.5, kScale)), local("1.50"));

        struct Case {
            double value;
            const char* text;
        };
        const Case rounded[] = {
            {12.5, "13"}, {-12.5, "-13"}, {12.4, "12"}, {-12.4, "-12"}, {0.0, "0"},
            {4000000000.0, "4000000000"}, // beyond 32 bits
        };
        for (const Case& c : rounded) {
            EXPECT_EQ(u8(FormatRegDouble(key, ADDR_DATETIME, c.value, kScale)), c.text) << c.value;
            EXPECT_EQ(u8(FormatRegDouble(key, ADDR_UNMAPPED, c.value, kScale)), c.text) << c.value;
        }
    }
}

TEST_P(LocaleTexts, ParseRegValue)
{
    struct Case {
        uint16_t address;
        const char* text; // written with a point; the locale's separator is put in
        int64_t raw;
    };
    const Case cases[] = {
        {ADDR_ULOWSETPOINT, "1.5", 150},
        {ADDR_ULOWSETPOINT, "-1.5", -150},
        {ADDR_ULOWSETPOINT, "2.345", 235}, // half away from zero
        {ADDR_ULOWSETPOINT, "-2.345", -235},
        {ADDR_ULOWSETPOINT, " 3 ", 300},
        {ADDR_URMS, "220.5", 2205000},
        {ADDR_UHARM_L1 + 2, "0.25", 250},
        {ADDR_DATETIME, "42", 42},
        {ADDR_DATETIME, "-42", -42},
        {ADDR_UNMAPPED, "9000000000", 9000000000},
        {ADDR_ULOWSETPOINT, "abc", 0},
        {ADDR_DATETIME, "4x", 0},
    };
    for (uint32_t key : kKeys)
        for (const Case& c : cases) {
            int64_t out = -1;
            ParseRegValue(kScale, c.address, out, key, wxString::FromUTF8(local(c.text)));
            EXPECT_EQ(out, c.raw) << std::hex << key << std::dec << " @" << c.address << " "
                                  << local(c.text);
        }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTexts, ::testing::Values("C", "ru_RU.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "C" ? "C" : "ru_RU";
                         });

// The noun after a count takes the form its last two digits ask for.
TEST(Texts, RussianPluralFollowsTheCount)
{
    const struct {
        long long n;
        const wchar_t* form;
    } cases[] = {
        {0, L"записей"},   {1, L"запись"},    {2, L"записи"},   {4, L"записи"},
        {5, L"записей"},   {11, L"записей"},  {12, L"записей"}, {14, L"записей"},
        {21, L"запись"},   {22, L"записи"},   {25, L"записей"}, {62, L"записи"},
        {101, L"запись"},  {111, L"записей"}, {112, L"записей"}, {121, L"запись"},
        {1002, L"записи"}, {-1, L"запись"},   {-62, L"записи"},
        {9223372036854775807LL, L"записей"}, {-9223372036854775807LL - 1, L"записей"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wxString(russian_plural(c.n, L"запись", L"записи", L"записей")), wxString(c.form)) << c.n;
}

TEST(Texts, StrToIP)
{
    struct Case {
        const char* text;
        bool ok;
        uint16_t parts[4];
    };
    const Case cases[] = {
        {"192.168.1.10", true, {192, 168, 1, 10}},
        {"10.0.0", false, {10, 0, 0, 0xBEEF}}, // the parts seen are stored
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"300.0.0.1", true, {300, 0, 0, 1}},   // no range test
        {"", false, {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF}},
    };
    for (const Case& c : cases) {
        uint16_t out[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
        EXPECT_EQ(StrToIP(c.text, out), c.ok) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.parts[i]) << c.text << " part " << i;
    }
}

TEST(Texts, TimeAndSqlTexts)
{
    const wxDateTime dt(5, wxDateTime::Jan, 2020, 7, 8, 9);
    EXPECT_EQ(u8(TimeToStr(dt)), "07:08:09");

    const wxDateTime day(31, wxDateTime::Dec, 2012, 0, 0, 0);
    struct Case {
        const char* time;
        const char* text;
    };
    const Case cases[] = {
        {"", "2012-12-31 00:00:00"},
        {"13:45", "2012-12-31 13:45:00"},
        {"7:8:9", "2012-12-31 07:08:09"},
        {"23:59:59", "2012-12-31 23:59:59"},
        {"5", "2012-12-31 05:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(u8(DateTimeToSqlStr(day, c.time)), c.text) << c.time;
    EXPECT_EQ(u8(DateTimeToSqlStr(dt, "")), "2020-01-05 07:08:09");
}

TEST(Texts, LeapYearsAndDaysSince1900)
{
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2012));
    EXPECT_FALSE(IsLeapYear(2013));
    EXPECT_FALSE(IsLeapYear(2100));

    struct Case {
        int year, day, month, days;
    };
    const Case cases[] = {
        {1900, 1, 1, 0},      {1900, 1, 3, 59},     {1901, 1, 1, 365},
        {1904, 1, 3, 1520},   {2000, 29, 2, 36583}, {2000, 1, 3, 36584},
        {2012, 31, 12, 41272}, {2013, 1, 1, 41273}, {2099, 31, 12, 73048},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DaysSince1900(c.year, c.day, c.month), c.days)
            << c.day << "." << c.month << "." << c.year;
}

TEST(Texts, StrToDT)
{
    DateTimeFields f{};
    {
        testsupport::LogCapture log;
        ASSERT_TRUE(StrToDT("31.12.2012 03:04:05", f));
        EXPECT_TRUE(log.entries().empty());
    }
    EXPECT_EQ(f.year, 2012);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 31);
    EXPECT_EQ(f.hour, 3);
    EXPECT_EQ(f.minute, 4);
    EXPECT_EQ(f.second, 5);

    const char* malformed[] = {
        "31.12.2012 00:00", // no seconds
        "31.12.2012",
        "",
        "31.12. 00:00:00",
        "31.12.2012 00::00",
        "aa.12.2012 00:00:00",
        "31.13.2012 00:00:00",
        "31.12.2012 24:00:00",
    };
    for (const char* text : malformed) {
        testsupport::LogCapture log;
        DateTimeFields g = f;
        EXPECT_FALSE(StrToDT(text, g)) << text;
        EXPECT_EQ(g.year, f.year) << text;
        EXPECT_EQ(g.second, f.second) << text;
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(entries[0].first, wxLOG_Error) << text;
        EXPECT_EQ(entries[0].second, wxString(L"Ошибка формата")) << text;
    }
}

TEST(Texts, NtpSecondsAndTexts)
{
    struct Case {
        const char* text;
        TimeOffset offset;
        uint32_t seconds;
    };
    const Case cases[] = {
        {"31.12.2012 03:00:00", {180, 0}, 3565900800u},
        {"31.12.2012 00:00:00", {0, 0}, 3565900800u},
        {"01.01.2013 00:00:00", {0, 0}, 3565987200u},
        {"01.01.2013 00:00:35", {0, 35}, 3565987200u},      // leap seconds
        {"31.12.2012 19:00:00", {-300, 0}, 3565987200u},    // west of Greenwich
        {"07.02.2036 06:28:16", {0, 0}, 0u},                // the next NTP era begins
        {"07.02.2036 09:28:15", {180, 0}, 4294967295u},
        {"29.02.2048 12:00:00", {180, 0}, 380601104u},
    };
    for (const Case& c : cases) {
        uint32_t s = 1;
        ASSERT_TRUE(StrToSeconds1900(c.text, s, c.offset)) << c.text;
        EXPECT_EQ(s, c.seconds) << c.text;
        EXPECT_EQ(u8(DTToStr(c.seconds, c.offset)), c.text) << c.seconds;
    }

    uint32_t kept = 7;
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(StrToSeconds1900("31.12.2012 00:00", kept, TimeOffset{180, 0}));
        EXPECT_EQ(log.count(L"Ошибка формата"), 1);
    }
    EXPECT_EQ(kept, 7u);
}

// DTToStr against the C library's calendar, across month, leap-day and year ends of
// both NTP eras, with the offset that Moscow time uses.
TEST(Texts, DTToStrAgreesWithCalendar)
{
    const TimeOffset msk{180, 0};
    const int64_t kUnixOf1900 = -2208988800LL;
    for (int64_t s = 3565900800LL; s < (int64_t(1) << 32) + 3565900800LL; s += 86400LL * 7 + 3607) {
        const uint32_t ntp = uint32_t(s);
        const time_t unix_time = time_t(s + kUnixOf1900 + 180 * 60);
        struct tm tm {};
        ASSERT_NE(gmtime_r(&unix_time, &tm), nullptr);
        char want[64];
        std::snprintf(want, sizeof want, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday,
                      tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        ASSERT_EQ(u8(DTToStr(ntp, msk)), want) << ntp;
        if (tm.tm_year + 1900 > 2099)
            continue; // the day count of StrToSeconds1900 ends with 2099
        uint32_t back = 0;
        ASSERT_TRUE(StrToSeconds1900(want, back, msk));
        ASSERT_EQ(back, ntp) << want;
    }
}

} // namespace
