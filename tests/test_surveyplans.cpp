// The survey plans on a Device image without an instrument: the journal tables, the
// record maps named through the register map of their generation, the action points and
// the end time; and the days a plan stored into the simulated instrument records.
#include "device/device.h"
#include "device/regmap.h"
#include "reports/surveyplans.h"
#include "sim/qmt880.h"
#include "sim/survey.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// The firmware numbers hold one byte per part of the version, so 0x10C06 reads as 1, 0x0C = 12 and
// 6.
constexpr uint32_t kFwOld = 0x10C06; // 1.12.6
constexpr uint32_t kFwNew = 0x20200; // 2.2.0
// The card capacity in bytes that an Image with a card reports to the plans.
constexpr uint64_t kCardBytes = 3862528ull * 512;

// A Device as the constructor leaves it after reading an instrument's storage.
struct Image {
    // The Device under test has no instrument behind it; the Image constructor sets by hand the
    // fields the plans read.
    Device device{0, nullptr};
    // Firmware below FW_2_0_0 gets the 54-word record map and newer firmware the full
    // RECORD_MAP_WORDS. A card sets presence, capacity and mode together. SetJournalStorage(card)
    // runs last, after every field it could depend on is set.
    explicit Image(uint32_t fw, bool card, uint16_t jbuf = 4096)
    {
        device.m_fw = fw;
        device.m_mapLength = fw < FW_2_0_0 ? 54 : RECORD_MAP_WORDS;
        device.m_sdPresent = card ? 2 : 0;
        device.m_sdBytes = card ? kCardBytes : 0;
        device.m_SD_MODE = card ? 1 : 0;
        device.m_jbufSize = jbuf;
        device.SetJournalStorage(card);
    }
    // Record counts of the journal tables in table order, so a test can compare a whole plan
    // against one vector.
    std::vector<uint32_t> counts() const
    {
        std::vector<uint32_t> c;
        for (const JournalTableEntry& j : device.m_journal)
            c.push_back(j.records);
        return c;
    }
    // Record sizes in 16-bit words, in table order: a record takes 2 * size + 20 bytes, as the
    // one-day memory test and records_by_day count it.
    std::vector<uint16_t> sizes() const
    {
        std::vector<uint16_t> s;
        for (const JournalTableEntry& j : device.m_journal)
            s.push_back(j.record_size);
        return s;
    }
};

// The register, and its element, that a record-map word names in the map of `fw`.
std::string word_name(uint32_t fw, uint16_t address)
{
    // The name is "none" when no register covers the address, or when the register only exists
    // from a later firmware than `fw`.
    const RegDesc* d = reg_find(fw, address);
    if (!d || d->min_fw > fw)
        return "none";
    // The offset into the register is split into element and word. For example, address A + 5 in a
    // two-word register starting at A gives element 2, word 1, "NAME[2].1"; a one-word register
    // omits the word part.
    const unsigned element = (address - d->address) / d->words();
    const unsigned part = (address - d->address) % d->words();
    return wxString(d->name).ToStdString() + "[" + std::to_string(element) + "]" +
           (d->words() > 1 ? "." + std::to_string(part) : "");
}

// An all-zero condition prints "-". Any other prints register, operator and value, with " OR" when
// its operation is set; a function past the seven known operators prints "?".
std::string condition_text(uint32_t fw, const ApCondition& c)
{
    if (c.function == AP_OFF && c.register_address == 0 && c.value == 0 && c.operation == 0)
        return "-";
    static const char* const kOps[] = {"OFF", "<", "<=", "==", ">=", ">", "!="};
    return word_name(fw, c.register_address) + " " +
           (c.function < 7 ? kOps[c.function] : "?") + " " + std::to_string(c.value) +
           (c.operation ? " OR" : "");
}

// One trigger as text: its four conditions, delay and actions.
std::string trigger_text(uint32_t fw, const TriggerGroup& g)
{
    std::string s;
    for (const ApCondition& c : g.conditions)
        s += condition_text(fw, c) + "; ";
    s += "delay " + std::to_string(g.delay) + "; actions";
    for (uint16_t a : g.actions)
        s += " " + std::to_string(a);
    return s;
}

// Both triggers must print as four "-" conditions, delay 0 and four zero actions. Firmware 0 is
// enough here because a cleared condition prints "-" without naming a register, and any other
// condition cannot print "-".
bool cleared(const ActionPoint& ap)
{
    return trigger_text(0, ap.on) == "-; -; -; -; delay 0; actions 0 0 0 0" &&
           trigger_text(0, ap.off) == "-; -; -; -; delay 0; actions 0 0 0 0";
}

// Words used of a map and the words it names, as runs "first..last" of register words.
std::vector<std::string> map_runs(uint32_t fw, const uint16_t* map, int length, int& used)
{
    // Zero words are unused and skipped, and consecutive addresses join one run. `used` ends one
    // past the last nonzero word. For example, map {0, 10, 11, 12, 0, 20} gives runs for 10..12
    // and 20..20 with used = 6.
    std::vector<std::string> runs;
    used = 0;
    for (int w = 0; w < length; ++w) {
        if (map[w] == 0)
            continue;
        int end = w;
        // A run grows while each next word is the previous address plus one; setting w to end then
        // makes the loop resume after the run.
        while (end + 1 < length && map[end + 1] == map[end] + 1)
            ++end;
        used = end + 1;
        runs.push_back(word_name(fw, map[w]) + ".." + word_name(fw, map[end]));
        w = end;
    }
    return runs;
}

// What a log's record map holds: the words up to the last one used, and its runs.
struct MapCase {
    int log;
    int used;
    std::vector<std::string> runs;
};

// Each listed log's map is read over all RECORD_MAP_WORDS words, so a stray nonzero word past the
// expected ones changes `used` and fails.
void expect_maps(uint32_t fw, const Device& device, const std::vector<MapCase>& cases)
{
    for (const MapCase& c : cases) {
        int used = 0;
        EXPECT_EQ(map_runs(fw, device.m_recordMap[c.log], RECORD_MAP_WORDS, used), c.runs)
            << "log " << c.log;
        EXPECT_EQ(used, c.used) << "log " << c.log;
    }
}

// A local date at midnight, in the form the plans take for start and current dates.
wxDateTime date(int day, wxDateTime::Month month, int year)
{
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), month, year);
}

// m_waveRecords is set to 9 so the test sees the plan reset it to 0. The counts and sizes are
// written even when the plan does not fit and returns false. The size message must then appear
// exactly once.
TEST(SurveyPlans, NewStyleCountsByDaysAndStorage)
{
    struct Case {
        const char* name;
        int days;
        bool card;
        bool fits;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {"1 day, internal memory", 1, false, true, {152, 152, 192, 8704, 0, 0, 0, 2560}},
        {"7 days, internal memory", 7, false, false, {1016, 1016, 1024, 60544, 0, 0, 0, 2560}},
        {"1 day, card", 1, true, true, {145, 145, 152, 8656, 0, 0, 0, 2560}},
        {"7 days, card", 7, true, true, {1009, 1009, 1016, 60496, 0, 0, 0, 2560}},
        {"2 days, internal memory", 2, false, true, {296, 296, 320, 17408, 0, 0, 0, 2560}},
        {"4 days, internal memory", 4, false, false, {584, 584, 640, 34688, 0, 0, 0, 2560}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(kFwNew, c.card);
        image.device.m_waveRecords = 9;
        testsupport::LogCapture log;
        EXPECT_EQ(NewStylePlan(image.device, date(1, wxDateTime::Mar, 2030), c.days), c.fits);
        EXPECT_EQ(image.counts(), c.counts);
        EXPECT_EQ(image.sizes(), (std::vector<uint16_t>{246, 246, 22, 6, 0, 0, 0, 6}));
        EXPECT_EQ(image.device.m_waveRecords, 0);
        EXPECT_EQ(log.count(L"Превышен размер лога"), c.fits ? 0 : 1);
    }
}

// On internal memory every log ends on a 4096-byte block with at least one spare record.
TEST(SurveyPlans, NewStyleInternalLogsEndOnABlock)
{
    // Bytes per record are 512 for logs 0 and 1, 64 for log 2 and 32 for log 3 (2 * 246 + 20, 2 *
    // 22 + 20, 2 * 6 + 20). The base is 144 ten-minute records or 8640 ten-second records per day.
    // The count must fill whole 4096-byte blocks, exceed the base, and spare at most one block.
    for (int days = SURVEY_MIN_DAYS; days <= SURVEY_MAX_DAYS; ++days)
        for (int log : {0, 1, 2, 3}) {
            const uint32_t bytes = log < 2 ? 512 : log == 2 ? 64 : 32;
            const uint32_t base = (log == 3 ? 8640u : 144u) * days;
            const uint32_t n = NewStyleRecords(log, days, false);
            EXPECT_EQ(uint64_t(n) * bytes % 4096, 0u) << days << " days, log " << log;
            EXPECT_GT(n, base) << days << " days, log " << log;
            EXPECT_LE(n - base, 4096 / bytes) << days << " days, log " << log;
        }
    // For 4 days of log 2, 576 records are exactly 9 blocks of 64, so the spare record costs a
    // whole block: 640. Likewise log 3 over 2 days gives 17280 = 135 * 128, hence + 128.
    EXPECT_EQ(NewStyleRecords(2, 4, false), 144u * 4 + 64);
    EXPECT_EQ(NewStyleRecords(3, 2, false), 8640u * 2 + 128);
}

TEST(SurveyPlans, NewStyleOneDayFillsAQuarterOfTheInternalMemory)
{
    Image image(kFwNew, false);
    ASSERT_TRUE(NewStylePlan(image.device, date(1, wxDateTime::Mar, 2030), 1));
    // With the one-day counts: 2 * 152 * 512 + 192 * 64 + 8704 * 32 + 2560 * 32 = 528384 bytes.
    uint64_t bytes = 0;
    for (const JournalTableEntry& j : image.device.m_journal)
        if (j.record_size)
            bytes += uint64_t(j.records) * (2u * j.record_size + 20);
    EXPECT_EQ(bytes, 528384u);
}

TEST(SurveyPlans, NewStyleRecordMapsNameTheTenMinuteRegisters)
{
    Image image(kFwNew, true);
    ASSERT_TRUE(NewStylePlan(image.device, date(1, wxDateTime::Mar, 2030), 1));
    expect_maps(kFwNew, image.device, {
        {0, 246,
         {"UHARMSUBGROUP_L1_10M[0].0..UHARMSUBGROUP_L1_10M[39].1",
          "UHARMSUBGROUP_L2_10M[0].0..UHARMSUBGROUP_L2_10M[39].1",
          "UHARMSUBGROUP_L3_10M[0].0..UHARMSUBGROUP_L3_10M[39].1",
          "10MFLICKER[0]..10MFLICKER[2]", "10MU0UNBALANCE[0].0..10MU0UNBALANCE[0].1",
          "MARKER[5]..MARKER[5]"}},
        {1, 246,
         {"UIHARMSUBGROUP_L1_10M[0].0..UIHARMSUBGROUP_L1_10M[39].1",
          "UIHARMSUBGROUP_L2_10M[0].0..UIHARMSUBGROUP_L2_10M[39].1",
          "UIHARMSUBGROUP_L3_10M[0].0..UIHARMSUBGROUP_L3_10M[39].1",
          "10MUTHD[0].0..10MUTHD[2].1"}},
        {2, 16,
         {"10MUNDER[0].0..10MOVER[2].1", "10MU2UNBALANCE[0].0..10MU2UNBALANCE[0].1",
          "T_AIR[0]..U_POWER[0]"}},
        {3, 3, {"AC10SDFREQ[0].0..AC10SDFREQ[0].1", "MARKER[2]..MARKER[2]"}},
        {4, 0, {}},
        {5, 0, {}},
        {6, 0, {}},
        {7, 6, {"EVENT[0]..EVENT[5]"}},
    });
    // The unbalance, temperature and supply words in their order.
    EXPECT_EQ(word_name(kFwNew, image.device.m_recordMap[2][13]), "10MU2UNBALANCE[0].1");
    // Word 13 ends the two-word negative-sequence unbalance, and word 14 starts the temperature
    // and supply run.
    EXPECT_EQ(word_name(kFwNew, image.device.m_recordMap[2][14]), "T_AIR[0]");
}

TEST(SurveyPlans, NewStyleActionPointsRecordUntilTheEnd)
{
    Image image(kFwNew, true);
    image.device.m_QMTA_NTP_TIME_ZONE = 180;
    image.device.m_QMTA_NTP_LEEP_SECONDS = 35;
    ASSERT_TRUE(NewStylePlan(image.device, date(30, wxDateTime::Dec, 2030), 3));
    // Midnight of 2031-01-02 since 1900-01-01, three hours and 35 s earlier, plus a minute.
    const long days = (date(2, wxDateTime::Jan, 2031) - date(1, wxDateTime::Jan, 1900)).GetDays();
    const uint32_t end = static_cast<uint32_t>(days * 86400LL - 180 * 60 - 35 + 60);
    ASSERT_EQ(SurveyEndTime(image.device, date(30, wxDateTime::Dec, 2030), 3), end);
    const std::string t = std::to_string(end);
    struct Case {
        int ap;
        std::string on, off;
    };
    // Action points 0 to 2 each switch on while their DataReady element is set and the clock is at
    // or before the end time. They switch off when that element drops, with no extra time
    // condition.
    const Case cases[] = {
        {0, "DataReady[4] > 1; NTP_TIMESTAMP[0].0 <= " + t + "; -; -; delay 0; actions 1 2 3 0",
         "DataReady[4] < 2; -; -; -; delay 0; actions 0 0 0 0"},
        {1, "DataReady[1] > 1; NTP_TIMESTAMP[0].0 <= " + t + "; -; -; delay 0; actions 4 0 0 0",
         "DataReady[1] < 2; -; -; -; delay 0; actions 0 0 0 0"},
        {2, "DataReady[5] != 0; NTP_TIMESTAMP[0].0 <= " + t + "; -; -; delay 0; actions 8 0 0 0",
         "DataReady[5] == 0; -; -; -; delay 0; actions 0 0 0 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trigger_text(kFwNew, image.device.m_actionPoints[c.ap].on), c.on);
        EXPECT_EQ(trigger_text(kFwNew, image.device.m_actionPoints[c.ap].off), c.off);
    }
    // Every action point past the three of the plan is cleared.
    for (int ap = 3; ap < ACTION_POINTS; ++ap)
        EXPECT_TRUE(cleared(image.device.m_actionPoints[ap])) << ap;
}

// A week from a week ahead ends at midnight two weeks from today.
TEST(SurveyPlans, EndTimeOfAWeekStartingInAWeek)
{
    // A zone of -300 minutes adds 18000 s instead of subtracting. The week that starts today + 7
    // ends at midnight of today + 14, minus 37 leap seconds, plus a minute.
    Image image(kFwNew, true);
    image.device.m_QMTA_NTP_TIME_ZONE = -300;
    image.device.m_QMTA_NTP_LEEP_SECONDS = 37;
    const wxDateTime today = wxDateTime::Today();
    const long days = (today + wxDateSpan::Days(14) - date(1, wxDateTime::Jan, 1900)).GetDays();
    EXPECT_EQ(SurveyEndTime(image.device, today + wxDateSpan::Days(7), 7),
              static_cast<uint32_t>(days * 86400LL + 300 * 60 - 37 + 60));
}

// A plan that does not fit and older firmware leave the maps and action points alone.
TEST(SurveyPlans, NewStyleRejectedLeavesMapsAndActionPoints)
{
    // Each case first marks table 5, map 5 and action point 6. The size rejections of 2.0.0
    // firmware still rewrite the journal table, so table 5 reads 0 records, yet they leave the
    // maps and action points as marked. Firmware 1.12.6 is refused silently and keeps even the
    // table.
    struct Case {
        const char* name;
        uint32_t fw;
        bool card;
        uint16_t jbuf;
        const wchar_t* message;
        bool table_changed;
    };
    const Case cases[] = {
        {"a week in internal memory", kFwNew, false, 4096, L"Превышен размер лога", true},
        {"a small RAM buffer", kFwNew, true, 1000, L"Превышен размер буфера оперативной памяти", true},
        {"firmware 1.12.6", kFwOld, true, 4096, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(c.fw, c.card, c.jbuf);
        // The table is marked with 77 records so the test can see whether the plan rewrote the
        // table.
        image.device.m_journal[5] = {77, 11};
        image.device.m_recordMap[5][0] = 1000;
        image.device.m_actionPoints[6].on.conditions[0].function = AP_GT;
        image.device.m_actionPoints[6].on.actions[0] = AP_WAVE;
        testsupport::LogCapture log;
        EXPECT_FALSE(NewStylePlan(image.device, date(1, wxDateTime::Mar, 2030), 7));
        if (c.message)
            EXPECT_EQ(log.count(c.message), 1);
        else
            EXPECT_TRUE(log.entries().empty());
        EXPECT_EQ(image.device.m_journal[5].records, c.table_changed ? 0u : 77u);
        EXPECT_EQ(image.device.m_recordMap[5][0], 1000);
        EXPECT_EQ(image.device.m_recordMap[0][0], 0);
        EXPECT_EQ(image.device.m_actionPoints[6].on.actions[0], AP_WAVE);
        EXPECT_EQ(image.device.m_actionPoints[0].on.actions[0], AP_NONE);
    }
}

// 28800 three-second records per day fill logs 0 to 4, 4320 twenty-second records fill log 5, 1440
// one-minute records fill log 6, and log 7 stays empty. Seven days give seven times each.
TEST(SurveyPlans, OldStyleTableAndMapsOfThreeSecondRecords)
{
    struct Case {
        int days;
        std::vector<uint32_t> counts;
    };
    const Case cases[] = {
        {1, {28800, 28800, 28800, 28800, 28800, 4320, 1440, 0}},
        {7, {201600, 201600, 201600, 201600, 201600, 30240, 10080, 0}},
    };
    for (const Case& c : cases) {
        Image image(kFwOld, true);
        // Set to 4 so the test sees the plan reset it to 0.
        image.device.m_waveRecords = 4;
        OldStylePlan(image.device, c.days, date(10, wxDateTime::Mar, 2030),
                     date(2, wxDateTime::Mar, 2030));
        EXPECT_EQ(image.counts(), c.counts);
        EXPECT_EQ(image.sizes(), std::vector<uint16_t>(8, 54));
        EXPECT_EQ(image.device.m_waveRecords, 0);
        // Older firmware wants each log to be whole 2048-word units (54 words + header).
        for (uint32_t n : c.counts)
            EXPECT_EQ(uint64_t(n) * 64 % 2048, 0u) << n;
        // The capture keeps CheckJournal's messages out of the test output while the check runs.
        testsupport::LogCapture log;
        EXPECT_TRUE(image.device.CheckJournal()) << c.days << " days";
    }

    Image image(kFwOld, true);
    OldStylePlan(image.device, 1, date(10, wxDateTime::Mar, 2030), date(2, wxDateTime::Mar, 2030));
    // The three phases' 3-second harmonic words run on across logs 0 to 4 in 54-word pieces. Log 4
    // ends after 34 words with the distortion and unbalance run.
    expect_maps(kFwOld, image.device, {
        {0, 54, {"UHARMSUBGROUP_L1_3S[0].0..UHARMSUBGROUP_L1_3S[26].1"}},
        {1, 54,
         {"UHARMSUBGROUP_L1_3S[27].0..UHARMSUBGROUP_L1_3S[39].1",
          "UHARMSUBGROUP_L2_3S[0].0..UHARMSUBGROUP_L2_3S[13].1"}},
        {2, 54,
         {"UHARMSUBGROUP_L2_3S[14].0..UHARMSUBGROUP_L2_3S[39].1",
          "UHARMSUBGROUP_L3_3S[0].0..UHARMSUBGROUP_L3_3S[0].1"}},
        {3, 54, {"UHARMSUBGROUP_L3_3S[1].0..UHARMSUBGROUP_L3_3S[27].1"}},
        {4, 34,
         {"UHARMSUBGROUP_L3_3S[28].0..UHARMSUBGROUP_L3_3S[39].1",
          "3SUTHD[0].0..3SU2UNBALANCE[0].1"}},
        {5, 2, {"AS20SDFREQ[0].0..AS20SDFREQ[0].1"}},
        {6, 8, {"1MDU[0].0..1MKU1[0].1"}},
        {7, 0, {}},
    });
    // Word 29 ends the three-element THD register, and word 30 starts the zero-sequence unbalance.
    EXPECT_EQ(word_name(kFwOld, image.device.m_recordMap[4][29]), "3SUTHD[2].1");
    EXPECT_EQ(word_name(kFwOld, image.device.m_recordMap[4][30]), "3SU0UNBALANCE[0].0");
    // The same registers under the map from 2.0.0 name the frequency deviation otherwise.
    EXPECT_EQ(word_name(kFwNew, image.device.m_recordMap[5][0]), "AC10SDFREQ[0].0");
}

TEST(SurveyPlans, OldStyleActionPointsByMonth)
{
    // Four rows, each an on trigger and its actions; action points i and i + 4 share row i % 4.
    // The day is compared in DATETIME[3] and the month in DATETIME[4].
    const std::string rows[4][2] = {
        {"3SCounter[0] == 0", "actions 1 2 3 4"},
        {"3SCounter[0] == 0", "actions 5 0 0 0"},
        {"20SCounter[0] == 0", "actions 6 0 0 0"},
        {"DATETIME[0] == 0", "actions 7 0 0 0"},
    };
    const std::string offs[4] = {"3SCounter[0] != 0", "3SCounter[0] != 0", "20SCounter[0] != 0",
                                 "DATETIME[0] != 0"};
    // The rows record up to the end of the survey's last day (start + days - 1); whether
    // the month is compared too depends on the current month and that day's.
    struct Case {
        const char* name;
        int days;
        wxDateTime start, now;
        std::string first;  // action points 0 to 3: the date condition(s)
        std::string second; // action points 4 to 7; empty: cleared
    };
    // When the last day's month equals the current month (year aside), one group compares only the
    // day. Otherwise the first group records while the month is the current one, and the second
    // records in the last day's month up to its day. For example, 25 Feb 2032 plus six days ends
    // on 2 March of the leap year.
    const Case cases[] = {
        {"one day, same month", 1, date(20, wxDateTime::Mar, 2030), date(2, wxDateTime::Mar, 2030),
         "DATETIME[3] <= 20; -; -", ""},
        {"two days, same month", 2, date(20, wxDateTime::Mar, 2030), date(2, wxDateTime::Mar, 2030),
         "DATETIME[3] <= 21; -; -", ""},
        {"same month of another year", 2, date(5, wxDateTime::Apr, 2031), date(1, wxDateTime::Apr, 2030),
         "DATETIME[3] <= 6; -; -", ""},
        {"a week to the month's last day", 7, date(25, wxDateTime::Jan, 2031),
         date(20, wxDateTime::Jan, 2031), "DATETIME[3] <= 31; -; -", ""},
        {"one day, December to January", 1, date(3, wxDateTime::Jan, 2031),
         date(28, wxDateTime::Dec, 2030), "DATETIME[4] == 12; -; -",
         "DATETIME[3] <= 3; DATETIME[4] == 1; -"},
        {"two days, December to January", 2, date(3, wxDateTime::Jan, 2031),
         date(28, wxDateTime::Dec, 2030), "DATETIME[4] == 12; -; -",
         "DATETIME[3] <= 4; DATETIME[4] == 1; -"},
        {"May to June", 2, date(1, wxDateTime::Jun, 2030), date(31, wxDateTime::May, 2030),
         "DATETIME[4] == 5; -; -", "DATETIME[3] <= 2; DATETIME[4] == 6; -"},
        // Started in the current month, the survey ends in the next one.
        {"two days from the month's last day", 2, date(31, wxDateTime::Mar, 2030),
         date(30, wxDateTime::Mar, 2030), "DATETIME[4] == 3; -; -",
         "DATETIME[3] <= 1; DATETIME[4] == 4; -"},
        {"a week into the new year", 7, date(29, wxDateTime::Dec, 2030),
         date(28, wxDateTime::Dec, 2030), "DATETIME[4] == 12; -; -",
         "DATETIME[3] <= 4; DATETIME[4] == 1; -"},
        {"a week in February of a leap year", 7, date(25, wxDateTime::Feb, 2032),
         date(20, wxDateTime::Feb, 2032), "DATETIME[4] == 2; -; -",
         "DATETIME[3] <= 2; DATETIME[4] == 3; -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(kFwOld, true);
        // Every off delay is set to 9, so the expected delay 0 proves the plan rewrote each off
        // trigger, the cleared ones too.
        for (ActionPoint& ap : image.device.m_actionPoints)
            ap.off.delay = 9;
        OldStylePlan(image.device, c.days, c.start, c.now);
        for (int i = 0; i < ACTION_POINTS; ++i) {
            const ActionPoint& ap = image.device.m_actionPoints[i];
            const int row = i % 4;
            const std::string& dates = i < 4 ? c.first : c.second;
            if (dates.empty()) {
                EXPECT_TRUE(cleared(ap)) << i;
                continue;
            }
            EXPECT_EQ(trigger_text(kFwOld, ap.on),
                      rows[row][0] + "; " + dates + "; delay 0; " + rows[row][1])
                << i;
            EXPECT_EQ(trigger_text(kFwOld, ap.off),
                      offs[row] + "; -; -; -; delay 0; actions 0 0 0 0")
                << i;
        }
    }
}

// Calendar seconds (as timegm counts them) of a local date and time.
long long calendar_seconds(int year, int month, int day, int hour, int minute = 0)
{
    // timegm reads the fields as UTC, so the result counts wall-clock seconds with no zone shift.
    // Offsets between two such values are then plain differences.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<long long>(timegm(&tm));
}

// Records of each date ("2031-01-04") in log `b` of a journal memory.
std::map<std::string, uint32_t> records_by_day(const std::vector<uint8_t>& memory,
                                                const sim::JournalLayout& l, unsigned b)
{
    std::map<std::string, uint32_t> days;
    // A record takes its size in words plus 10 more words, two bytes each; records whose first
    // word is not 0x5A5A are skipped.
    const size_t length = 2 * (l.size[b] + 10);
    for (uint32_t j = 0; j < l.records[b]; ++j) {
        const uint8_t* p = memory.data() + l.offset[b] + j * length;
        // Words are stored high byte first. The year is word 6, and word 7 holds the month in bits
        // 10 to 13 and the day in bits 5 to 9.
        auto word = [&](size_t i) { return static_cast<unsigned>(p[2 * i] << 8 | p[2 * i + 1]); };
        if (word(0) != 0x5A5A)
            continue;
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", word(6), word(7) >> 10 & 0xF,
                      word(7) >> 5 & 0x1F);
        ++days[text];
    }
    return days;
}

// A GOST 13109-97 week from 29 December, prepared on the 28th: stored into the simulated
// instrument through the Device's own writes and run in fast time from the evening before
// the start to just after the last day, its logs hold the seven days of the survey, each
// whole, and nothing else.
TEST(SurveyPlans, OldStyleWeekAcrossTheNewYearRecordsItsSevenDays)
{
    sim::Qmt880Options o;
    o.firmware = "1.12.6";
    testsupport::TcpInstrument inst(1, o);
    ASSERT_TRUE(inst.started);
    Image image(kFwOld, true);
    // The plan is prepared at 20:00 on the 28th for a week from the 29th, so it runs into the next
    // year.
    OldStylePlan(image.device, 7, date(29, wxDateTime::Dec, 2030), wxDateTime(28, wxDateTime::Dec, 2030, 20));
    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(inst.ip), 502, ctx), LINK_OK);
    // The table is written before the action points, and the action points are skipped when the
    // table write fails.
    const bool stored = image.device.WriteJournalTable(ctx) && image.device.WriteAP(ctx);
    CloseModbus(ctx);
    ASSERT_TRUE(stored);

    // The instrument's clock at 22:00 on the 28th, its local time; the run ends two
    // minutes into 5 January.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long long from = calendar_seconds(2030, 12, 28, 22);
    // Subtracting the local wall time, counted the same way, gives the offset that sets the
    // instrument's local clock to 22:00 on 28 December.
    inst.inst.set_clock_offset(std::chrono::seconds(from - timegm(&local)));
    sim::SurveyRun run;
    // The run lasts from that clock to 00:02 on 5 January, so the seventh day is recorded whole.
    run.seconds = calendar_seconds(2031, 1, 5, 0, 2) - from;
    const std::vector<uint8_t> memory = sim::run_survey(inst.inst, run);
    const sim::JournalLayout layout = sim::journal_layout(inst.inst);
    // The returned memory must cover the whole layout, or records_by_day would read outside it.
    ASSERT_EQ(memory.size(), layout.total);

    const char* const week[] = {"2030-12-29", "2030-12-30", "2030-12-31", "2031-01-01",
                                "2031-01-02", "2031-01-03", "2031-01-04"};
    // Records per survey day expected in each log, in log order; 0 means the log must hold no
    // dated records at all.
    const uint32_t per_day[JOURNAL_LOGS] = {28800, 28800, 28800, 28800, 28800, 4320, 1440, 0};
    for (unsigned b = 0; b < JOURNAL_LOGS; ++b) {
        std::map<std::string, uint32_t> expected;
        if (per_day[b])
            for (const char* day : week)
                expected[day] = per_day[b];
        EXPECT_EQ(records_by_day(memory, layout, b), expected) << "log " << b;
    }
}

TEST(SurveyPlans, ReadOutPlanAnnouncesOnTheThreeSecondCounter)
{
    Image image(kFwOld, false);
    OldStylePlan(image.device, 1, date(10, wxDateTime::Jan, 2031), date(30, wxDateTime::Dec, 2030));
    // The read-out plan replaces the survey's action points with a single one that fires action 13
    // each time the 3-second counter is zero.
    ReadOutPlan(image.device);
    EXPECT_EQ(trigger_text(kFwOld, image.device.m_actionPoints[0].on),
              "3SCounter[0] == 0; -; -; -; delay 0; actions 13 0 0 0");
    EXPECT_EQ(trigger_text(kFwOld, image.device.m_actionPoints[0].off),
              "3SCounter[0] != 0; -; -; -; delay 0; actions 0 0 0 0");
    for (int ap = 1; ap < ACTION_POINTS; ++ap)
        EXPECT_TRUE(cleared(image.device.m_actionPoints[ap])) << ap;
    // The survey's table stays: the journal is read as it was recorded.
    EXPECT_EQ(image.device.m_journal[0].records, 28800u);
}

} // namespace
