// The simulated survey in fast time: action points on their edges, ring-buffer logs,
// the NTP stop time, events and the read-out announcement, read back from the memory.
#include "device/regmap.h"
#include "sim/journal.h"
#include "sim/mains.h"
#include "sim/qmt880.h"
#include "sim/survey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace {

struct Cond {
    uint16_t reg, function;
    uint32_t value;
    uint16_t operation = 0;
};

// Action point `ap` of the instrument, as the workstation would write it.
void set_ap(sim::Instrument& in, int ap, std::vector<Cond> on, std::vector<uint16_t> actions,
            std::vector<Cond> off)
{
    const uint16_t base = static_cast<uint16_t>(20000 + 200 * ap);
    in.set_block(base, std::vector<uint16_t>(200, 0));
    auto put = [&](uint16_t group, const std::vector<Cond>& conds) {
        for (size_t k = 0; k < conds.size(); ++k) {
            const uint16_t a = static_cast<uint16_t>(base + group + 20 * k);
            in.set_block(a, {conds[k].operation, conds[k].function, conds[k].reg});
            in.set_u32(static_cast<uint16_t>(a + 3), conds[k].value);
        }
    };
    put(0, on);
    put(100, off);
    in.set_block(static_cast<uint16_t>(base + 90), actions);
}

void clear_aps(sim::Instrument& in)
{
    for (int ap = 0; ap < 8; ++ap)
        set_ap(in, ap, {}, {}, {});
}

struct Record {
    uint64_t id;
    unsigned hour, minute, second;
    std::vector<uint16_t> data;
};

// The filled slots of log `b`, in slot order.
std::vector<Record> records_of(const std::vector<uint8_t>& memory, const sim::JournalLayout& l,
                               unsigned b)
{
    std::vector<Record> out;
    const size_t length = 2 * (l.size[b] + 10);
    for (uint32_t j = 0; j < l.records[b]; ++j) {
        const uint8_t* p = memory.data() + l.offset[b] + j * length;
        auto word = [&](size_t i) { return static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]); };
        if (word(0) != 0x5A5A)
            continue;
        Record r;
        r.id = uint64_t(word(1)) << 48 | uint64_t(word(2)) << 32 | uint64_t(word(3)) << 16 | word(4);
        r.hour = word(7) & 0x1F;
        r.minute = word(8) >> 8 & 0x3F;
        r.second = word(8) & 0x3F;
        for (unsigned i = 0; i < l.size[b]; ++i)
            r.data.push_back(word(9 + i));
        out.push_back(r);
    }
    return out;
}

std::vector<uint64_t> ids(const std::vector<Record>& records)
{
    std::vector<uint64_t> v;
    for (const Record& r : records)
        v.push_back(r.id);
    return v;
}

sim::Qmt880Options options(const char* firmware)
{
    sim::Qmt880Options o;
    o.firmware = firmware;
    o.serial = "30301";
    return o;
}

TEST(SimSurvey, ActionPointsActOnceOnTheirEdge)
{
    struct Case {
        const char* name;
        std::vector<Cond> on;
        std::vector<Cond> off;
        size_t records; // over 60 simulated seconds
    };
    const Case cases[] = {
        {"counter == 0, re-armed by != 0", {{16100, 3, 0}}, {{16100, 6, 0}}, 20},
        {"never re-armed", {{16100, 3, 0}}, {}, 1},
        {"20-second counter", {{16101, 3, 0}}, {{16101, 6, 0}}, 3},
        {"seconds == 0", {{19000, 3, 0}}, {{19000, 6, 0}}, 1},
        {"AND a false condition", {{16100, 3, 0}, {16101, 5, 100}}, {{16100, 6, 0}}, 0},
        {"OR a false condition", {{16100, 3, 0}, {16101, 5, 100, 1}}, {{16100, 6, 0}}, 20},
        {"a switched-off condition is left out", {{16100, 0, 7}, {16100, 3, 0}}, {{16100, 6, 0}}, 20},
        {"no condition never holds", {}, {{16100, 6, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Qmt880 in(options("2.2.0"));
        sim::set_journal_log(in, 0, 100, 2, {16013, 16014});
        for (unsigned b = 1; b < 8; ++b)
            sim::set_journal_log(in, b, 0, 0, {});
        in.set(22380, 0);
        clear_aps(in);
        set_ap(in, 0, c.on, {1}, c.off);
        sim::SurveyRun run;
        run.seconds = 60;
        const auto memory = sim::run_survey(in, run);
        EXPECT_EQ(records_of(memory, sim::journal_layout(in), 0).size(), c.records);
    }
}

TEST(SimSurvey, LogsAreRingBuffersAndTheClockMovesOn)
{
    sim::Qmt880 in(options("2.2.0"));
    sim::set_journal_log(in, 0, 4, 1, {16013});
    sim::set_journal_log(in, 1, 3, 0, {16013}); // no size: no area, no records
    sim::set_journal_log(in, 2, 5, 1, {16014});
    for (unsigned b = 3; b < 8; ++b)
        sim::set_journal_log(in, b, 0, 0, {});
    in.set(22380, 1);
    clear_aps(in);
    set_ap(in, 0, {{16100, 3, 0}}, {1, 2, 3}, {{16100, 6, 0}});
    sim::SurveyRun run;
    run.seconds = 30;
    const auto before = in.clock_offset();
    const auto memory = sim::run_survey(in, run);
    EXPECT_EQ(in.clock_offset() - before, std::chrono::seconds(30));
    const sim::JournalLayout l = sim::journal_layout(in);
    EXPECT_EQ(l.offset[2], 4u * 22);
    EXPECT_EQ(l.total, 4u * 22 + 5 * 22 + 24576);
    ASSERT_EQ(memory.size(), l.total);
    EXPECT_EQ(memory.back(), 0xFF);
    EXPECT_EQ(ids(records_of(memory, l, 0)), (std::vector<uint64_t>{9, 10, 7, 8}));
    EXPECT_EQ(ids(records_of(memory, l, 2)), (std::vector<uint64_t>{6, 7, 8, 9, 10}));
    // Records three seconds apart; U_POWER (hundredths of a volt).
    const auto r = records_of(memory, l, 2);
    EXPECT_EQ(r[0].data[0], 1210);
    EXPECT_EQ((r[1].second + 60 - r[0].second) % 60, 3u);
}

// The GOST R 54149-2010 survey: 10-minute records while the NTP time is before T, the
// 10-second ones likewise, an event record per event with its markers.
TEST(SimSurvey, TenMinuteRecordsUntilTheStopTime)
{
    sim::Qmt880 in(options("2.2.0"));
    sim::set_survey_plan_2010(in, 1);
    clear_aps(in);
    // The instrument's NTP time now, from its clock and time zone.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const long long local = timegm(&tm);
    const uint32_t ntp_now = static_cast<uint32_t>(local + 2208988800LL - 180 * 60 - 35);
    const uint32_t stop = ntp_now + 3 * 3600;
    set_ap(in, 0, {{16124, 5, 1}, {19040, 2, stop}}, {1, 2, 3}, {{16124, 1, 2}});
    set_ap(in, 1, {{16121, 5, 1}, {19040, 2, stop}}, {4}, {{16121, 1, 2}});
    set_ap(in, 2, {{16125, 6, 0}, {19040, 2, stop}}, {8}, {{16125, 3, 0}});
    sim::SurveyRun run;
    run.seconds = 5 * 3600;
    sim::SurveyEvent dip;
    // 100 s into a 10-minute interval an hour on, so that its markers land in one.
    dip.at = 600 - local % 600 + 3600 + 100;
    dip.duration_ms = 2500;
    dip.factor = 4500;
    sim::SurveyEvent late = dip;
    late.at = 4 * 3600; // after the stop time: not recorded
    run.events = {dip, late};
    const auto memory = sim::run_survey(in, run);
    const sim::JournalLayout l = sim::journal_layout(in);

    const auto ten_minutes = records_of(memory, l, 0);
    EXPECT_GE(ten_minutes.size(), 17u);
    EXPECT_LE(ten_minutes.size(), 18u);
    for (const Record& r : ten_minutes) {
        EXPECT_EQ(r.minute % 10, 0u);
        EXPECT_EQ(r.second, 0u);
    }
    EXPECT_EQ(records_of(memory, l, 1).size(), ten_minutes.size());
    const auto ten_seconds = records_of(memory, l, 3);
    EXPECT_GE(ten_seconds.size(), 3 * 360u - 1);
    EXPECT_LE(ten_seconds.size(), 3 * 360u);

    // Word 240 onwards of the 10-minute record: flicker (thousandths) as the mains had it.
    const Record& first = ten_minutes.front();
    EXPECT_GT(first.data[240], 200);
    EXPECT_LT(first.data[240], 600);
    // The harmonic of order 2 of L1 (thousandths of a percent): level / 2.
    const uint32_t h2 = uint32_t(first.data[2]) << 16 | first.data[3];
    EXPECT_GT(h2, 1600u);
    EXPECT_LT(h2, 2400u);

    const auto events = records_of(memory, l, 7);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (std::vector<uint16_t>{0, 0, 0, 2500, 4500, 0}));
    // The 10-minute and 10-second intervals of the dip carry the marker of phase 1.
    int marked_10m = 0, marked_10s = 0;
    for (const Record& r : ten_minutes)
        marked_10m += r.data[245] != 0;
    for (const Record& r : ten_seconds)
        marked_10s += r.data[2] != 0;
    EXPECT_EQ(marked_10m, 1);
    EXPECT_GE(marked_10s, 1);
    EXPECT_LE(marked_10s, 2);
}

TEST(SimSurvey, SendUdpAnnouncesTheInstrument)
{
    sim::Qmt880 in(options("1.12.6"));
    for (unsigned b = 0; b < 8; ++b)
        sim::set_journal_log(in, b, 0, 0, {});
    clear_aps(in);
    set_ap(in, 0, {{16100, 3, 0}}, {13}, {{16100, 6, 0}});
    sim::SurveyRun run;
    run.seconds = 9;
    int announcements = 0;
    sim::run_survey(in, run, [&] { ++announcements; });
    EXPECT_EQ(announcements, 3);
}

} // namespace
