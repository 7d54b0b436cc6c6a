// What both reports share: template splitting and filling, the 95 % window rule and the
// voltage-waveform limit tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <wx/filename.h>

#include "reports/harmlimits.h"
#include "reports/quantile.h"
#include "reports/template.h"

namespace {

using Pieces = std::vector<std::string>;

// SplitTemplate cuts at each case-sensitive occurrence of the separator, scanning left to right
// without overlap, so k separators give k+1 pieces and empty text gives one empty piece. "###" at
// "##" matches the first two characters and leaves "#".
TEST(SplitTemplate, PiecesBetweenSeparators)
{
    const struct {
        const char* text;
        const char* separator;
        Pieces pieces;
    } cases[] = {
        {"a##b##c", "##", {"a", "b", "c"}},
        {"", "##", {""}},
        {"no marker", "##", {"no marker"}},
        {"##x", "##", {"", "x"}},
        {"x##", "##", {"x", ""}},
        {"####", "##", {"", "", ""}},
        {"###", "##", {"", "#"}},
        {"<tr a><tr b>", "<tr ", {"", "a>", "b>"}},
        {"xFridayy", "Friday", {"x", "y"}},
        {"xfridayy", "Friday", {"xfridayy"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitTemplate(std::string(c.text), std::string(c.separator)), c.pieces)
            << '"' << c.text << "\" at \"" << c.separator << '"';
}

// The wxString overload splits by characters, so the Cyrillic pieces come back intact in a
// wxArrayString.
TEST(SplitTemplate, WideTextKeepsCyrillic)
{
    const wxArrayString pieces =
        SplitTemplate(wxString(L"Отчёт##за##день"), wxString("##"));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], wxString(L"Отчёт"));
    EXPECT_EQ(pieces[1], wxString(L"за"));
    EXPECT_EQ(pieces[2], wxString(L"день"));
}

// ResetValueSlots fills kValueSlotCount slots with their own names, "A0" to "A999". FillTemplate
// replaces the i-th "##" with slot i, so "a##b##c" with slot 1 set to "one" becomes "aA0bonec".
TEST(FillTemplate, MarkersTakeTheirSlots)
{
    std::vector<std::string> slots;
    ResetValueSlots(slots);
    ASSERT_EQ(slots.size(), kValueSlotCount);
    EXPECT_EQ(slots[0], "A0");
    EXPECT_EQ(slots[999], "A999");
    slots[1] = "one";

    const struct {
        std::string text;
        std::string page;
    } cases[] = {
        {"plain text, no marker", "plain text, no marker"},
        {"", ""},
        {"a##b##c", "aA0bonec"},
        {"##", "A0"},
        {"###", "A0#"},
    };
    for (const auto& c : cases) {
        // Starting from "stale" shows that a successful fill replaces the page rather than
        // appending to it.
        std::string page = "stale";
        EXPECT_TRUE(FillTemplate(c.text, slots, page)) << c.text;
        EXPECT_EQ(page, c.page) << c.text;
    }
}

// With 1000 markers each slot is used once, in order, so every unset slot shows its own name and
// the page ends in "|A999".
TEST(FillTemplate, UnfilledMarkersShowTheirSlotNames)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "|##";
    std::vector<std::string> slots;
    ResetValueSlots(slots);
    std::string page;
    ASSERT_TRUE(FillTemplate(text, slots, page));
    EXPECT_NE(page.find("|A975|A976"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 5), "|A999");
}

// One marker more than there are slots makes FillTemplate return false and leave the page as it
// was, in both the narrow and the wide overloads.
TEST(FillTemplate, MoreMarkersThanSlotsLeavesThePageAlone)
{
    std::string text;
    for (int i = 0; i < 1001; ++i)
        text += "##";
    std::vector<std::string> slots;
    ResetValueSlots(slots);
    std::string page = "untouched";
    EXPECT_FALSE(FillTemplate(text, slots, page));
    EXPECT_EQ(page, "untouched");

    wxArrayString wide;
    ResetValueSlots(wide);
    wxString wpage = "untouched";
    EXPECT_FALSE(FillTemplate(wxString(text), wide, wpage));
    EXPECT_EQ(wpage, "untouched");
    // After the failed fill, the wide overload still works on the same slots and keeps the
    // Cyrillic text around the marker.
    EXPECT_TRUE(FillTemplate(wxString(L"Ж##"), wide, wpage));
    EXPECT_EQ(wpage, wxString(L"ЖA0"));
}

// ReadTemplateBytes takes the raw bytes up to the first zero byte, and the non-ASCII bytes before
// it must come through unchanged.
TEST(ReadTemplateBytes, StopsAtTheFirstZeroByte)
{
    const std::string path = wxFileName::CreateTempFileName("qmt").ToStdString();
    // The explicit length of 11 keeps the embedded zero byte and "tail" in the string, which a
    // plain literal would cut off.
    const std::string bytes("\xc4\xe5\xed\xfc##\x00tail", 11);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    std::string text = "stale";
    EXPECT_TRUE(ReadTemplateBytes(path, text));
    EXPECT_EQ(text, "\xc4\xe5\xed\xfc##");
    std::remove(path.c_str());

    text = "stale";
    // A file that is gone, or a folder, makes ReadTemplateBytes return false without touching its
    // output.
    EXPECT_FALSE(ReadTemplateBytes(path, text));
    EXPECT_EQ(text, "stale");
    EXPECT_FALSE(ReadTemplateBytes(wxFileName::GetTempDir().ToStdString(), text));
}

// Each row gives n, the counts below and above the band, and the expected window. With nothing
// outside, 2.5 % is cut from each end: 60480 * 0.025 = 1512, giving 1512..58968. A few outside
// shift both bounds by half their imbalance: 1000 above and 0 below move 1512..58968 by 500 to
// 2012..59468, and 10 below with 20 above move 36..1404 by 5 to 41..1409.
TEST(SelectQuantileWindow, Cases)
{
    const struct {
        long long n, below, above, low, high;
    } cases[] = {
        // nothing outside the band: the symmetric window
        {60480, 0, 0, 1512, 58968},
        {1440, 0, 0, 36, 1404},
        {20, 0, 0, 0, 19},  // 0.95 * 20 gives 19, not 18
        {1, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},
        // few outside: the window moves by their imbalance
        {60480, 0, 1000, 2012, 59468},
        {60480, 1000, 0, 1012, 58468},
        {1440, 10, 20, 41, 1409},
        {1000, 0, 50, 50, 1000},  // exactly 5 % belongs here
        // many outside
        {60480, 0, 4000, 1, 57456},
        {60480, 4000, 0, 3024, 60480},
        {1000, 30, 50, 18, 968},
        {100, 40, 60, 2, 97},  // every value outside: symmetric again
    };
    for (const auto& c : cases) {
        const QuantileWindow w = SelectQuantileWindow(c.n, c.below, c.above);
        EXPECT_EQ(w.low, c.low) << "n=" << c.n << " below=" << c.below << " above=" << c.above;
        EXPECT_EQ(w.high, c.high) << "n=" << c.n << " below=" << c.below << " above=" << c.above;
    }
}

// HarmonicTableLimit gives the printed table value and HarmonicLimit the value the report judges
// by. In these rows the two differ only at orders 3 and 9, where the judged value is half the
// printed one.
TEST(HarmonicLimits, TellingRows)
{
    const struct {
        int n;
        double printed[4];
        double judged[4];  // GOST 13109-97 report
    } rows[] = {
        {2, {2.0, 1.5, 1.0, 0.5}, {2.0, 1.5, 1.0, 0.5}},
        {3, {5.0, 3.0, 3.0, 1.5}, {2.5, 1.5, 1.5, 0.75}},
        {5, {6.0, 4.0, 3.0, 1.5}, {6.0, 4.0, 3.0, 1.5}},
        {9, {1.5, 1.0, 1.0, 0.4}, {0.75, 0.5, 0.5, 0.2}},
        {15, {0.3, 0.3, 0.3, 0.2}, {0.3, 0.3, 0.3, 0.2}},
        {25, {1.5, 1.0, 1.0, 0.4}, {1.5, 1.0, 1.0, 0.4}},
        {29, {1.3207, 0.8897, 0.7172, 0.3724}, {1.3207, 0.8897, 0.7172, 0.3724}},
        {40, {0.2, 0.2, 0.2, 0.2}, {0.2, 0.2, 0.2, 0.2}},
    };
    for (const auto& row : rows) {
        for (int cls = 0; cls < 4; ++cls) {
            double printed = -1, judged = -1;
            EXPECT_TRUE(HarmonicTableLimit(cls, row.n, printed));
            EXPECT_TRUE(HarmonicLimit(cls, row.n, judged));
            EXPECT_NEAR(printed, row.printed[cls], 5e-5) << "n=" << row.n << " class " << cls;
            EXPECT_NEAR(judged, row.judged[cls], 5e-5) << "n=" << row.n << " class " << cls;
        }
    }
    // For class 3 at order 29 the judged limit is 0.2 + 0.2 * 25 / 29, which the row above shows
    // rounded to 0.3724.
    double exact = 0;
    HarmonicLimit(3, 29, exact);
    EXPECT_DOUBLE_EQ(exact, 0.2 + 0.2 * 25 / 29);
}

// A class outside 0..3 gives the same limits as class 3, both per harmonic and for total
// distortion.
TEST(HarmonicLimits, ClassesAndOrdersOutsideTheTable)
{
    for (int cls : {-1, 4, 7}) {
        double outside = 0, three = 0;
        HarmonicLimit(cls, 29, outside);
        HarmonicLimit(3, 29, three);
        EXPECT_EQ(outside, three) << cls;
        EXPECT_EQ(ThdLimitsOf(cls).normal, 2.0) << cls;
        EXPECT_EQ(ThdLimitsOf(cls).maximum, 3.0) << cls;
    }
    // For orders outside the table, both calls leave the output untouched: HarmonicLimit still
    // returns true, while HarmonicTableLimit returns false.
    for (int n : {-1, 0, 1, 51}) {
        double limit = 42;
        EXPECT_TRUE(HarmonicLimit(0, n, limit)) << n;
        EXPECT_FALSE(HarmonicTableLimit(0, n, limit)) << n;
        EXPECT_EQ(limit, 42) << n;
    }
}

// Every table value is at least 0.2, and no class allows more than the class before it.
TEST(HarmonicLimits, TableInvariants)
{
    for (int n = kFirstHarmonicOrder; n <= kLastHarmonicOrder; ++n) {
        double col[4];
        for (int cls = 0; cls < 4; ++cls) {
            ASSERT_TRUE(HarmonicTableLimit(cls, n, col[cls]));
            EXPECT_GE(col[cls], 0.2) << "n=" << n;
        }
        // A higher voltage class never tolerates more distortion.
        EXPECT_GE(col[0], col[1]) << n;
        EXPECT_GE(col[1], col[2]) << n;
        EXPECT_GE(col[2], col[3]) << n;
        // Even orders from 12 up, and odd multiples of 3 from 21 up, sit at the 0.2 floor in all
        // four classes.
        const bool floor = (n % 2 == 0 && n >= 12) || (n % 2 == 1 && n % 3 == 0 && n >= 21);
        if (floor) {
            for (double v : col)
                EXPECT_EQ(v, 0.2) << "n=" << n;
        }
    }
}

TEST(ThdLimits, ByClass)
{
    // Normal and maximum total-distortion limits for classes 0 to 3, in that order.
    const ThdLimits expected[4] = {{8, 12}, {5, 8}, {4, 6}, {2, 3}};
    for (int cls = 0; cls < 4; ++cls) {
        EXPECT_EQ(ThdLimitsOf(cls).normal, expected[cls].normal) << cls;
        EXPECT_EQ(ThdLimitsOf(cls).maximum, expected[cls].maximum) << cls;
    }
}

} // namespace
