// The survey in fast time (see survey.h for how the instrument reads its action points).
#include "sim/survey.h"
#include "sim/journal_registers.h"

#include "sim/journal.h"
#include "sim/mains.h"

#include "device/regmap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

namespace sim {

namespace {

using namespace journal_registers;
// Action point i takes kActionPointStep registers from kActionPoints + 200 * i, with its ON
// trigger at the start of that block and its OFF trigger kOffGroup registers further on. For
// example, action point 2 has its ON trigger at 20400 and its OFF trigger at 20500.
constexpr uint16_t kActionPoints = 20000, kActionPointStep = 200, kOffGroup = 100;
// Inside a trigger, condition k starts at base + 20 * k, and the four action codes sit at base +
// 90 to base + 93.
constexpr uint16_t kActions = 90, kConditionStep = 20;

// Clock-driven registers.
constexpr uint16_t kDatetime = 19000;
constexpr uint16_t kNtpTime = 19040;
constexpr uint16_t kNtpZone = 19042, kNtpLeap = 19043;
constexpr uint16_t k3sCounter = 16100, k20sCounter = 16101;
constexpr uint16_t kDataReady = 16120;
constexpr uint16_t kMarker = 16150;
constexpr uint16_t kEvent = 16240;
constexpr uint16_t kScaleExponents = 25800;

// Added to Unix-epoch seconds to count from 1900, the epoch of NTP time.
constexpr long long kSecondsTo1970 = 2208988800LL; // from 1900-01-01
constexpr double kUnom = 230.0;
constexpr double kFnom = 50.0;
// Act turns codes 1 to 8 into a record in log 0 to 7 and code 13 into a call of the announce
// callback; every other code does nothing.
constexpr uint16_t kLog1 = 1, kLog8 = 8, kSendUdp = 13;

uint32_t u32_at(const Instrument& in, uint16_t address)
{
    // Two consecutive registers read as one 32-bit value, high word first: 0x0001 followed by
    // 0x0002 gives 0x00010002.
    return uint32_t(in.get(address)) << 16 | in.get(static_cast<uint16_t>(address + 1));
}

// What fills one record word: a measured quantity of the interval just closed, a marker,
// the last event, or the register as the image holds it.
enum class Source : uint8_t {
    // Zero leaves the word 0, Image copies the instrument's register, Clock goes through Register,
    // and Marker and Event are built in Word; the rest come from the simulated mains through
    // Value.
    Zero, Image, Harm, IHarm, Thd, U0, U2, DFreq, Du, Ku1, Flicker, Under, Over, TAir, UPower,
    Marker, Event, Clock,
};

struct Quantity {
    uint16_t address;
    Source source;
    int phase;
    int window; // seconds averaged
};

// The registers a survey records, by their first address (both map generations).
constexpr Quantity kQuantities[] = {
    {7000, Source::Harm, 0, 3},    {7450, Source::Harm, 1, 3},    {7900, Source::Harm, 2, 3},
    {12000, Source::Harm, 0, 600}, {12450, Source::Harm, 1, 600}, {12900, Source::Harm, 2, 600},
    {12150, Source::IHarm, 0, 600}, {12600, Source::IHarm, 1, 600}, {13050, Source::IHarm, 2, 600},
    {6018, Source::Thd, 0, 3},     {11018, Source::Thd, 0, 600},
    {6024, Source::U0, 0, 3},      {11024, Source::U0, 0, 600},
    {6026, Source::U2, 0, 3},      {11026, Source::U2, 0, 600},
    {16002, Source::DFreq, 0, 10},
    {8000, Source::Du, 0, 60},     {8006, Source::Ku1, 0, 60},
    {16004, Source::Flicker, 0, 600},
    {11028, Source::Under, 0, 600}, {11034, Source::Over, 0, 600},
    {16013, Source::TAir, 0, 600}, {16014, Source::UPower, 0, 600},
    {kMarker, Source::Marker, 0, 0}, {kEvent, Source::Event, 0, 0},
    {kDatetime, Source::Clock, 0, 0}, {kNtpTime, Source::Clock, 0, 0},
    {k3sCounter, Source::Clock, 0, 0}, {k20sCounter, Source::Clock, 0, 0},
    {kDataReady, Source::Clock, 0, 0},
};

// Worked out once per data word when the survey is built, so WriteRecord only has to evaluate it
// each time a record is written.
struct WordPlan {
    Source source = Source::Zero;
    const RegDesc* desc = nullptr;
    uint16_t address = 0;
    unsigned element = 0;
    unsigned part = 0;
    int phase = 0;
    int window = 0;
};

// Finds the descriptor whose range holds the mapped address and splits the offset into an array
// element and a 16-bit part within it. For example, a two-word register at 16004 mapped at 16007
// gives element 1, part 1. Address 0, an unknown register, one newer than the firmware, or one of
// zero words gives a Zero plan.
WordPlan plan_word(uint32_t fw, uint16_t address)
{
    WordPlan p;
    p.address = address;
    if (address == 0)
        return p;
    const RegDesc* d = reg_find(fw, address);
    if (!d || d->min_fw > fw || d->words() == 0)
        return p;
    p.desc = d;
    p.element = (address - d->address) / d->words();
    p.part = (address - d->address) % d->words();
    p.source = Source::Image;
    // Matched on the descriptor's first address, so every element of an array register, such as
    // each harmonic order, gets the same source; registers that are not listed keep Image.
    for (const Quantity& q : kQuantities)
        if (q.address == d->address) {
            p.source = q.source;
            p.phase = q.phase;
            p.window = q.window;
        }
    return p;
}

// The low byte of type is the width in 16-bit words; the value is clamped into that signed or
// unsigned range before rounding, so a one-word unsigned type turns -3.2 into 0 and 70000 into
// 65535.
long long clamp_raw(double value, uint32_t type)
{
    const unsigned bits = 16 * (type & 0xFF);
    const bool is_signed = (type & REG_SIGNED) != 0;
    const double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
    const double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    return std::llround(std::min(hi, std::max(lo, value)));
}

// The constructor reads everything the run needs from the instrument: journal layout, log maps,
// action points, scale exponents and NTP offsets. Run then steps the clock and returns the memory,
// which it moves out, so each Survey runs once.
class Survey {
public:
    Survey(Qmt880& instrument, const SurveyRun& run, const std::function<void()>& announce)
        : m_in(instrument), m_fw(instrument.key()), m_run(run), m_announce(announce)
    {
        m_layout = journal_layout(instrument);
        // Every byte starts at 0xFF, the erased state, until a record is written over it.
        m_memory.assign(m_layout.total, 0xFF);
        // Before 2.0.0 a log map has 54 words; later firmware appends 100 and 92 words from two
        // further map blocks, giving 246.
        const unsigned map_words = m_fw < FW_2_0_0 ? 54 : 246;
        for (unsigned b = 0; b < 8; ++b) {
            std::vector<uint16_t> map = instrument.get_block(kMap1 + kMap1Step * b, 54);
            if (map_words > 54) {
                const auto m2 = instrument.get_block(kMap2 + kMap23Step * b, 100);
                const auto m3 = instrument.get_block(kMap3 + kMap23Step * b, 92);
                map.insert(map.end(), m2.begin(), m2.end());
                map.insert(map.end(), m3.begin(), m3.end());
            }
            // One plan per data word of a record; words past the end of the map stay Zero and
            // record 0.
            m_plan[b].resize(m_layout.size[b]);
            for (unsigned i = 0; i < m_layout.size[b] && i < map.size(); ++i)
                m_plan[b][i] = plan_word(m_fw, map[i]);
        }
        for (int i = 0; i < 8; ++i) {
            const uint16_t base = static_cast<uint16_t>(kActionPoints + kActionPointStep * i);
            read_trigger(base, m_ap[i].on);
            read_trigger(static_cast<uint16_t>(base + kOffGroup), m_ap[i].off);
        }
        // m_factor[k] is 10 to the power of an exponent: fixed at 4, 5, 4 before 1.9.0, otherwise
        // read from the 32-bit registers at 25800, 25802 and 25804. An exponent of 4 gives 10000.
        const int exps[3] = {4, 5, 4};
        for (int k = 0; k < 3; ++k)
            m_factor[k] = std::pow(10.0, m_fw >= FW_1_9_0
                                             ? double(u32_at(instrument, uint16_t(kScaleExponents + 2 * k)))
                                             : double(exps[k]));
        // Ntp treats the zone as minutes and leap as seconds, both signed.
        m_offset = {static_cast<int16_t>(instrument.get(kNtpZone)),
                    static_cast<int16_t>(instrument.get(kNtpLeap))};

        // The instrument's local time now, as calendar seconds.
        const std::time_t now = std::time(nullptr) + instrument.clock_offset().count();
        std::tm tm{};
        localtime_r(&now, &tm);
        // localtime_r followed by timegm stores the local calendar time as if it were UTC, so the
        // gmtime_r calls in Run give the instrument's local fields directly.
        m_start = timegm(&tm);
        for (const SurveyEvent& e : m_run.events) {
            // The end rounds the duration up to whole seconds: a 100 ms event at 50 ends at start
            // + 51, and a 3000 ms one at start + at + 3.
            const long long end = m_start + e.at + (e.duration_ms + 999) / 1000;
            m_events.push_back({m_start + e.at, end, e});
        }
        // Sorted by end so that Run can pass through them with a single cursor.
        std::sort(m_events.begin(), m_events.end(),
                  [](const Timed& a, const Timed& b) { return a.end < b.end; });
    }

    std::vector<uint8_t> Run()
    {
        size_t next_event = 0;
        // Seconds 1 to run.seconds inclusive, so the first evaluated second is one past the start.
        for (long long s = 1; s <= m_run.seconds; ++s) {
            m_t = m_start + s;
            const time_t t = static_cast<time_t>(m_t);
            gmtime_r(&t, &m_tm);
            m_event_ended = false;
            // Events that end at or before m_t are passed; only one ending exactly at m_t raises
            // DataReady element 5 and becomes the last event. An event of at 0 and duration 0 ends
            // at m_start and is skipped without a flag.
            while (next_event < m_events.size() && m_events[next_event].end <= m_t) {
                if (m_events[next_event].end == m_t) {
                    m_event_ended = true;
                    m_last_event = m_events[next_event].event;
                }
                ++next_event;
            }
            for (ActionPoint& ap : m_ap) {
                // Only the trigger for the current state is checked, OFF while on and ON while
                // off. A condition that stays true therefore fires once, and the point waits for
                // OFF to re-arm.
                const Trigger& trigger = ap.on_state ? ap.off : ap.on;
                if (!Holds(trigger))
                    continue;
                ap.on_state = !ap.on_state;
                for (uint16_t a : trigger.actions)
                    Act(a);
            }
        }
        // The instrument's clock is left at the end of the run.
        m_in.set_clock_offset(m_in.clock_offset() + std::chrono::seconds(m_run.seconds));
        return std::move(m_memory);
    }

private:
    struct Condition {
        // operation joins the condition to the earlier ones (1 OR, otherwise AND); function picks
        // the comparison, with 0 switching it off; value is the right-hand operand.
        uint16_t operation = 0, function = 0, reg = 0;
        uint32_t value = 0;
    };
    struct Trigger {
        Condition conditions[4];
        uint16_t actions[4] = {};
    };
    struct ActionPoint {
        Trigger on, off;
        bool on_state = false;
    };
    struct Timed {
        long long begin, end;
        SurveyEvent event;
    };

    void read_trigger(uint16_t base, Trigger& t)
    {
        for (int k = 0; k < 4; ++k) {
            const uint16_t a = static_cast<uint16_t>(base + kConditionStep * k);
            // Each condition is five registers: operation, function, register, then a 32-bit
            // value.
            t.conditions[k] = {m_in.get(a), m_in.get(uint16_t(a + 1)), m_in.get(uint16_t(a + 2)),
                               u32_at(m_in, uint16_t(a + 3))};
        }
        for (int k = 0; k < 4; ++k)
            t.actions[k] = m_in.get(static_cast<uint16_t>(base + kActions + k));
    }

    bool Holds(const Trigger& t) const
    {
        bool any = false, result = false;
        for (const Condition& c : t.conditions) {
            if (c.function == 0)
                continue;
            const uint32_t v = Register(c.reg);
            bool r = false;
            switch (c.function) {
            case 1: r = v < c.value; break;
            case 2: r = v <= c.value; break;
            case 3: r = v == c.value; break;
            case 4: r = v >= c.value; break;
            case 5: r = v > c.value; break;
            case 6: r = v != c.value; break;
            default: r = false; break;
            }
            // Conditions fold left to right with no precedence: A AND B OR C is (A AND B) OR C.
            // The first active condition's operation is ignored, and an unknown function code
            // counts as false.
            result = !any ? r : c.operation == 1 ? (result || r) : (result && r);
            any = true;
        }
        // A trigger with every function 0 never holds.
        return any && result;
    }

    void Act(uint16_t action)
    {
        if (action >= kLog1 && action <= kLog8)
            WriteRecord(action - kLog1);
        else if (action == kSendUdp && m_announce)
            m_announce();
    }

    // A register as a condition sees it in the current second.
    uint32_t Register(uint16_t address) const
    {
        // Clock-driven registers are computed from m_t; others come from the image, and a two-word
        // register read at its first address gives its full 32 bits.
        if (address >= kDatetime && address < kDatetime + 6)
            return Clock(address - kDatetime);
        if (address == kNtpTime)
            return Ntp();
        if (address == kNtpTime + 1)
            return Ntp() & 0xFFFF;
        if (address == k3sCounter)
            return static_cast<uint32_t>(m_t % 3);
        if (address == k20sCounter)
            return static_cast<uint32_t>(m_t % 20);
        if (address >= kDataReady && address < kDataReady + 6)
            return Ready(address - kDataReady);
        const RegDesc* d = reg_find(m_fw, address);
        if (d && d->address == address && d->words() == 2)
            return u32_at(m_in, address);
        return m_in.get(address);
    }

    uint32_t Clock(int field) const
    {
        switch (field) {
        case 0: return static_cast<uint32_t>(m_tm.tm_sec);
        case 1: return static_cast<uint32_t>(m_tm.tm_min);
        case 2: return static_cast<uint32_t>(m_tm.tm_hour);
        case 3: return static_cast<uint32_t>(m_tm.tm_mday);
        case 4: return static_cast<uint32_t>(m_tm.tm_mon + 1);
        default: return static_cast<uint32_t>(m_tm.tm_year + 1900);
        }
    }

    // At zone 60 and leap 37, the result is 3637 less than local seconds plus 2208988800,
    // truncated to 32 bits.
    uint32_t Ntp() const
    {
        return static_cast<uint32_t>(m_t + kSecondsTo1970 - m_offset.zone * 60LL - m_offset.leap);
    }

    uint32_t Ready(int element) const
    {
        switch (element) {
        // At m_t divisible by 600 both element 1 and element 4 read 2.
        case 1: return m_t % 10 == 0 ? 2 : 0;
        case 4: return m_t % 600 == 0 ? 2 : 0;
        case 5: return m_event_ended ? 1 : 0;
        default: return 0;
        }
    }

    // The marker bits of the events that touch the interval of `length` seconds that has
    // just closed: one 4-bit field per phase.
    uint16_t Marker(int length) const
    {
        // An event touches the interval (m_t - length, m_t] when it began before m_t and ends at
        // or after its start. At m_t 1000 and length 10, an event from 995 to 1003 counts. Phase 1
        // sets bit 0, phase 2 bit 4, phase 3 bit 8.
        const long long begin = m_t - length;
        uint16_t bits = 0;
        for (const Timed& e : m_events)
            if (e.begin < m_t && e.end >= begin)
                bits |= static_cast<uint16_t>(1u << (4 * (e.event.phase - 1)));
        return bits;
    }

    const Mains& MainsOf(int window)
    {
        // The interval that has just closed.
        const long long start = (m_t - 1) / window * window;
        for (Cached& c : m_cache)
            if (c.window == window && c.start == start)
                return c.mains;
        // Six slots replaced in turn; words of one record that share a window reuse one mains_at
        // result taken at the interval's start.
        Cached& c = m_cache[m_next_cache++ % m_cache.size()];
        c = {window, start, mains_at(static_cast<double>(start), m_in.mains_seed(), m_in.mains_load())};
        return c.mains;
    }

    double Value(const WordPlan& p)
    {
        const Mains& m = MainsOf(p.window);
        const unsigned e = p.element;
        // Element 0 to 2 picks the phase for Thd and Flicker; higher elements fall back to phase
        // 0.
        const int k = e < 3 ? static_cast<int>(e) : 0;
        // Percent deviation from 230 V: 233 V gives about 1.30, which Over reports and Under
        // clamps to 0.
        const double du = (m.u[k] - kUnom) / kUnom * 100;
        switch (p.source) {
        // Element e is harmonic order e + 1: element 0 gives the fundamental, and element 4 of
        // phase 1 gives hu[1] / 5.
        case Source::Harm: return e == 0 ? m.u1[p.phase] : m.hu[p.phase] / (e + 1);
        case Source::IHarm: return 0.2 / (e + 1);
        case Source::Thd: return m.uthd[k];
        case Source::U0: return m.v0 / m.v1 * 100;
        case Source::U2: return m.v2 / m.v1 * 100;
        case Source::DFreq: return m.f - kFnom;
        case Source::Du: return du;
        case Source::Ku1: return (m.v1 - kUnom) / kUnom * 100;
        case Source::Flicker: return m.flicker[k];
        case Source::Under: return std::max(0.0, -du);
        case Source::Over: return std::max(0.0, du);
        // Swings between 17 and 25 over each day of m_t.
        case Source::TAir: return 21 + 4 * std::sin(2 * M_PI * double(m_t % 86400) / 86400);
        case Source::UPower: return 12.1;
        default: return 0;
        }
    }

    uint16_t Word(const WordPlan& p)
    {
        long long raw = 0;
        switch (p.source) {
        case Source::Zero: return 0;
        case Source::Image: return m_in.get(p.address);
        case Source::Clock: {
            // Reads the whole element through Register, then keeps its high word for part 0 of a
            // two-word register and its low word otherwise.
            const uint32_t v = Register(static_cast<uint16_t>(p.desc->address + p.element * p.desc->words()));
            return static_cast<uint16_t>(p.desc->words() == 2 && p.part == 0 ? v >> 16 : v & 0xFFFF);
        }
        case Source::Marker:
            // Element 2 marks the 10-second interval and element 5 the 10-minute one; other
            // elements are 0.
            raw = p.element == 2 ? Marker(10) : p.element == 5 ? Marker(600) : 0;
            break;
        case Source::Event: {
            const SurveyEvent& e = m_last_event;
            // Before any event has ended this uses a default SurveyEvent.
            const uint32_t words[6] = {static_cast<uint32_t>(e.type), 0, e.duration_ms >> 16,
                                       e.duration_ms & 0xFFFF, e.factor, 0};
            raw = p.element < 6 ? words[p.element] : 0;
            break;
        }
        default: {
            const RegDesc& d = *p.desc;
            // Element 0 may have its own divisor. A divisor of -n selects m_factor[n - 1], capped
            // at index 2; a positive one scales directly, and 0 counts as 1. A value of 1.304 with
            // divisor 100 becomes raw 130.
            const double div = p.element == 0 && d.first_divisor != 0 ? d.first_divisor : d.divisor;
            const double scale = div < 0 ? m_factor[std::min(2, int(-div) - 1)] : div > 0 ? div : 1.0;
            raw = clamp_raw(Value(p) * scale, d.type);
        }
        }
        const unsigned w = p.desc ? p.desc->words() : 1;
        // Picks word part of raw, high word first: a two-word raw 0x00012345 gives 0x0001 for part
        // 0 and 0x2345 for part 1.
        return static_cast<uint16_t>(static_cast<uint64_t>(raw) >> (16 * (w - 1 - p.part)));
    }

    void WriteRecord(unsigned log)
    {
        // A log with no data words or no records is skipped, and its id does not advance.
        const uint32_t records = m_layout.records[log];
        if (m_layout.size[log] == 0 || records == 0)
            return;
        LogRecordFields r;
        r.id = ++m_ids[log];
        r.source = static_cast<uint16_t>(log + 1);
        r.year = static_cast<unsigned>(m_tm.tm_year + 1900);
        r.month = static_cast<unsigned>(m_tm.tm_mon + 1);
        r.day = static_cast<unsigned>(m_tm.tm_mday);
        r.hour = static_cast<unsigned>(m_tm.tm_hour);
        r.minute = static_cast<unsigned>(m_tm.tm_min);
        r.second = static_cast<unsigned>(m_tm.tm_sec);
        r.data.resize(m_layout.size[log]);
        for (size_t i = 0; i < r.data.size(); ++i)
            r.data[i] = Word(m_plan[log][i]);
        const std::vector<uint8_t> bytes = encode_log_record(r);
        // Ring buffer: ids count from 1 and go into slot (id - 1) % records, so with 5 records the
        // sixth record overwrites slot 0.
        const uint64_t at = m_layout.offset[log] + ((r.id - 1) % records) * bytes.size();
        std::copy(bytes.begin(), bytes.end(), m_memory.begin() + static_cast<std::ptrdiff_t>(at));
    }

    struct Cached {
        int window = 0;
        // Interval starts are epoch seconds, so -1 never matches an unused slot.
        long long start = -1;
        Mains mains{};
    };

    Qmt880& m_in;
    uint32_t m_fw;
    SurveyRun m_run;
    std::function<void()> m_announce;
    JournalLayout m_layout;
    std::vector<uint8_t> m_memory;
    std::vector<WordPlan> m_plan[8];
    ActionPoint m_ap[8];
    // The last id written to each log.
    uint64_t m_ids[8] = {};
    double m_factor[3] = {1, 1, 1};
    struct {
        int16_t zone, leap;
    } m_offset{};
    long long m_start = 0;
    long long m_t = 0;
    std::tm m_tm{};
    std::vector<Timed> m_events;
    bool m_event_ended = false;
    SurveyEvent m_last_event;
    std::array<Cached, 6> m_cache{};
    size_t m_next_cache = 0;
};

} // namespace

// Integer fractions of the run: for 3600 s the dip at 900 on phase 1, the swell at 1800 on phase
// 2, and the interruption at 2700 on phase 3 lasting 200 s.
std::vector<SurveyEvent> seeded_events(long long seconds)
{
    SurveyEvent dip;
    dip.at = seconds / 4;
    dip.type = EventType::Dip;
    dip.duration_ms = 3000;
    dip.factor = 4500;
    SurveyEvent swell;
    swell.at = seconds / 2;
    swell.type = EventType::Swell;
    swell.duration_ms = 100;
    swell.factor = 1150;
    swell.phase = 2;
    SurveyEvent interruption;
    interruption.at = seconds / 4 * 3;
    interruption.type = EventType::Interruption;
    interruption.duration_ms = 200000;
    interruption.factor = 0;
    interruption.phase = 3;
    return {dip, swell, interruption};
}

JournalLayout journal_layout(const Instrument& instrument)
{
    JournalLayout l;
    uint64_t at = 0;
    for (unsigned b = 0; b < 8; ++b) {
        l.offset[b] = at;
        l.records[b] = u32_at(instrument, static_cast<uint16_t>(kLogTable + kLogTableStep * b));
        l.size[b] = instrument.get(static_cast<uint16_t>(kLogSize + kLogTableStep * b));
        if (l.size[b] != 0)
            at += uint64_t(l.records[b]) * 2 * (l.size[b] + 10);
    }
    // Waveform records follow the eight logs.
    l.total = at + uint64_t(instrument.get(kWaveCount)) * kWaveBytes;
    return l;
}

std::vector<uint8_t> run_survey(Qmt880& instrument, const SurveyRun& run,
                                const std::function<void()>& on_announce)
{
    // A temporary Survey, built and run once.
    return Survey(instrument, run, on_announce).Run();
}

} // namespace sim
