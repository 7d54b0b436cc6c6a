#include "reports/surveyplans.h"

#include "device/device.h"
#include "device/regmap.h"
#include "device/texts.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Registers the plans record or compare (addresses of the map generation named).
// Both generations.
constexpr uint16_t k3sCounter = 16100;  // 3SCounter
constexpr uint16_t k20sCounter = 16101; // 20SCounter
constexpr uint16_t kSecond = 19000;     // DATETIME element 0
constexpr uint16_t kDay = 19003;        // DATETIME element 3
constexpr uint16_t kMonth = 19004;      // DATETIME element 4
// From 2.0.0.
constexpr uint16_t kReady10s = 16121;   // DataReady element 1
constexpr uint16_t kReady10m = 16124;   // DataReady element 4
constexpr uint16_t kReadyEvent = 16125; // DataReady element 5
constexpr uint16_t kNtpTime = 19040;    // NTP_TIMESTAMP

// A run of consecutive record words starting at a register address.
struct Run {
    uint16_t first;
    uint16_t words;
};
struct LogMap {
    int log;
    std::initializer_list<Run> runs;
};

// GOST 13109-97, registers of the map before 2.0.0; harmonic elements 0-39 only.
const LogMap kOldMaps[] = {
    {0, {{7000, 54}}},                                     // UHARMSUBGROUP_L1_3S 0-26
    {1, {{7054, 26}, {7450, 28}}},                         // L1 27-39, L2 0-13
    {2, {{7478, 52}, {7900, 2}}},                          // L2 14-39, L3 0
    {3, {{7902, 54}}},                                     // L3 1-27
    {4, {{7956, 24}, {6018, 6}, {6024, 2}, {6026, 2}}},    // L3 28-39, 3SUTHD, U0, U2
    {5, {{16002, 2}}},                                     // AS20SDFREQ
    {6, {{8000, 6}, {8006, 2}}},                           // 1MDU, 1MKU1
};

// GOST R 54149-2010, registers of the map from 2.0.0.
const LogMap kNewMaps[] = {
    {0, {{12000, 80}, {12450, 80}, {12900, 80}, {16004, 3}, {11024, 2}, {16155, 1}}},
    {1, {{12150, 80}, {12600, 80}, {13050, 80}, {11018, 6}}},
    {2, {{11028, 6}, {11034, 6}, {11026, 2}, {16013, 1}, {16014, 1}}},
    {3, {{16002, 2}, {16152, 1}}},
    {7, {{16240, 6}}},
};

constexpr uint32_t kOldRecordsPerDay[JOURNAL_LOGS] = {28800, 28800, 28800, 28800,
                                                       28800, 4320,  1440,  0};
constexpr uint16_t kOldRecordSize = 54;

struct NewLog {
    int log;
    uint16_t size;       // words
    uint32_t per_day;    // 0: a fixed count
    uint32_t fixed;
    uint32_t card_spare; // spare records on the memory card
    uint32_t ram_spare;  // on internal memory; 0: fill the last 4096-byte block
};
const NewLog kNewLogs[] = {
    {0, 246, 144, 0, 1, 8},
    {1, 246, 144, 0, 1, 8},
    {2, 22, 144, 0, 8, 0},
    {3, 6, 8640, 0, 16, 0},
    {7, 6, 0, 2560, 0, 0},
};
constexpr uint32_t kRamBlock = 4096;

void fill_maps(Device& device, const LogMap* maps, size_t count)
{
    for (auto& map : device.m_recordMap)
        std::fill(std::begin(map), std::end(map), 0);
    for (size_t i = 0; i < count; ++i) {
        int w = 0;
        for (const Run& r : maps[i].runs)
            for (uint16_t k = 0; k < r.words; ++k)
                device.m_recordMap[maps[i].log][w++] = static_cast<uint16_t>(r.first + k);
    }
    for (int b = 0; b < JOURNAL_LOGS; ++b)
        device.GroupLogMap(b);
}

void clear_action_points(Device& device)
{
    for (ActionPoint& ap : device.m_actionPoints)
        ap = ActionPoint();
}

void set_condition(TriggerGroup& g, int k, uint16_t reg, uint16_t function, uint32_t value)
{
    g.conditions[k].operation = 0; // AND
    g.conditions[k].function = function;
    g.conditions[k].register_address = reg;
    g.conditions[k].value = value;
}

void set_actions(TriggerGroup& g, std::initializer_list<uint16_t> actions)
{
    int k = 0;
    for (uint16_t a : actions)
        g.actions[k++] = a;
}

// An action point that fires when `reg` holds `on_value` (by `on`) and re-arms when it
// stops doing so (by `off`).
void set_edge(ActionPoint& ap, uint16_t reg, uint16_t on, uint16_t off, uint32_t value,
              std::initializer_list<uint16_t> actions)
{
    set_condition(ap.on, 0, reg, on, value);
    set_condition(ap.off, 0, reg, off, value);
    set_actions(ap.on, actions);
}

} // namespace

void OldStylePlan(Device& device, int days, const wxDateTime& start, const wxDateTime& now)
{
    const uint32_t n = static_cast<uint32_t>(days);
    for (int b = 0; b < JOURNAL_LOGS; ++b)
        device.m_journal[b] = {kOldRecordsPerDay[b] * n, kOldRecordSize};
    device.m_waveRecords = 0;
    fill_maps(device, kOldMaps, std::size(kOldMaps));

    clear_action_points(device);
    struct Row {
        uint16_t reg;
        std::initializer_list<uint16_t> actions;
    };
    const Row rows[4] = {
        {k3sCounter, {AP_LOG1, AP_LOG1 + 1, AP_LOG1 + 2, AP_LOG1 + 3}},
        {k3sCounter, {AP_LOG1 + 4}},
        {k20sCounter, {AP_LOG1 + 5}},
        {kSecond, {AP_LOG1 + 6}},
    };
    // The instrument records while the day of month is not past the survey's last day, so
    // that its logs, sized for `days` days, end holding the start day to the last day.
    const wxDateTime last = start.GetDateOnly() + wxDateSpan::Days(days - 1);
    const int last_month = static_cast<int>(last.GetMonth()) + 1; // 1..12
    const uint32_t last_day = last.GetDay();
    const bool same_month = now.GetMonth() == last.GetMonth();
    for (int i = 0; i < 4; ++i) {
        ActionPoint& ap = device.m_actionPoints[i];
        set_edge(ap, rows[i].reg, AP_EQ, AP_NE, 0, rows[i].actions);
        if (same_month) {
            set_condition(ap.on, 1, kDay, AP_LE, last_day);
            continue;
        }
        // Across a month boundary the rows run twice: in the month before the last day's,
        // and in the last day's month up to that day.
        set_condition(ap.on, 1, kMonth, AP_EQ, last_month == 1 ? 12u : last_month - 1u);
        ActionPoint& next = device.m_actionPoints[i + 4];
        set_edge(next, rows[i].reg, AP_EQ, AP_NE, 0, rows[i].actions);
        set_condition(next.on, 1, kDay, AP_LE, last_day);
        set_condition(next.on, 2, kMonth, AP_EQ, static_cast<uint32_t>(last_month));
    }
}

uint32_t NewStyleRecords(int log, int days, bool card)
{
    for (const NewLog& l : kNewLogs) {
        if (l.log != log)
            continue;
        if (l.per_day == 0)
            return l.fixed;
        const uint32_t base = l.per_day * static_cast<uint32_t>(days);
        if (card)
            return base + l.card_spare;
        if (l.ram_spare != 0)
            return base + l.ram_spare;
        const uint32_t bytes = 2u * l.size + 20;
        const uint32_t rest = static_cast<uint32_t>((uint64_t(base) * bytes) % kRamBlock);
        return base + (rest == 0 ? kRamBlock / bytes : (kRamBlock - rest) / bytes);
    }
    return 0;
}

uint32_t SurveyEndTime(const Device& device, const wxDateTime& start, int days)
{
    const wxDateTime end = start.GetDateOnly() + wxDateSpan::Days(days);
    const wxString text = wxString::Format("%02d.%02d.%04d %02d:%02d:%02d", end.GetDay(),
                                           static_cast<int>(end.GetMonth()) + 1, end.GetYear(),
                                           0, 0, 0);
    uint32_t seconds = 0;
    StrToSeconds1900(text, seconds,
                     TimeOffset{device.m_QMTA_NTP_TIME_ZONE, device.m_QMTA_NTP_LEEP_SECONDS});
    return seconds + 60;
}

bool NewStylePlan(Device& device, const wxDateTime& start, int days)
{
    if (device.m_fw < FW_2_0_0)
        return false;
    for (JournalTableEntry& j : device.m_journal)
        j = JournalTableEntry();
    device.m_waveRecords = 0;
    const bool card = device.m_SD_MODE != 0;
    for (const NewLog& l : kNewLogs)
        device.m_journal[l.log] = {NewStyleRecords(l.log, days, card), l.size};
    if (!device.CheckJournal())
        return false;

    const uint32_t end = SurveyEndTime(device, start, days);
    fill_maps(device, kNewMaps, std::size(kNewMaps));
    clear_action_points(device);
    struct Row {
        uint16_t reg;
        uint16_t on, off;
        std::initializer_list<uint16_t> actions;
    };
    const Row rows[3] = {
        // A ready flag of 2 marks a closed 10-minute or 10-second interval.
        {kReady10m, AP_GT, AP_LT, {AP_LOG1, AP_LOG1 + 1, AP_LOG1 + 2}},
        {kReady10s, AP_GT, AP_LT, {AP_LOG1 + 3}},
        {kReadyEvent, AP_NE, AP_EQ, {AP_LOG1 + 7}},
    };
    for (int i = 0; i < 3; ++i) {
        ActionPoint& ap = device.m_actionPoints[i];
        const Row& r = rows[i];
        set_condition(ap.on, 0, r.reg, r.on, r.on == AP_GT ? 1 : 0);
        set_condition(ap.off, 0, r.reg, r.off, r.off == AP_LT ? 2 : 0);
        set_actions(ap.on, r.actions);
        set_condition(ap.on, 1, kNtpTime, AP_LE, end);
    }
    return true;
}

void ReadOutPlan(Device& device)
{
    clear_action_points(device);
    set_edge(device.m_actionPoints[0], k3sCounter, AP_EQ, AP_NE, 0, {AP_SEND_UDP});
}
