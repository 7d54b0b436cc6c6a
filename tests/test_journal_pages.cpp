// The record-map and detector pages' row operations as tables, on the register image of
// both map generations as the simulated instrument's Device reads it: laying, cutting and
// clearing runs, rows that start inside an element, and the value texts of a condition.
#include "device/regmap.h"
#include "setup/journalpages.h"
#include "tests/tool_fixture.h"

#include <cmath>
#include <limits>

namespace {

// The row cases below expect this register's six words, 1000 to 1005, laid in order from the row's
// first word, and its run to count 3 elements, not 6 words.
constexpr uint16_t kUrms = 1000;       // 3 elements of 2 words, scaled by U
constexpr uint16_t kCrest = 1028;      // 3 elements of 1 word, divisor 1000
constexpr uint16_t kIrms = 1100;
// The value test expects a stored -12345 to show as "-1.2345", four decimals for the divisor of
// 10000.
constexpr uint16_t kDu = 1012;         // signed, divisor 10000
// A stored 100 is 0.1 radian, about 5.73 degrees, which shows as "5.7"; typing "5.7" stores 99.
constexpr uint16_t kPhase = 2300;      // signed, thousandths of a radian shown in degrees
constexpr uint16_t kSaveCmd = 25000;   // a setup register: not in the visible list

// The visible index of the register at `address`; 0 ("---") for address 0.
int visible_of(const Device& d, uint16_t address)
{
    // Rows that were cleared hold address 0 and map to the "---" item without a search.
    if (address == 0)
        return 0;
    // Index 0 is the "---" entry, so the scan starts at 1 and returns the first visible index
    // whose address matches.
    for (size_t v = 1; v < d.m_visibleAddress.size(); ++v)
        if (d.m_visibleAddress[v] == address)
            return static_cast<int>(v);
    // An address that is not in the list records a non-fatal failure and gives "---", so the case
    // fails on its own expectations instead of stopping the whole table.
    ADD_FAILURE() << "no visible register at " << address;
    return 0;
}

// Each test runs once for each firmware string given to INSTANTIATE_TEST_SUITE_P, so the same
// expectations must hold for both map lengths.
class Pages : public ::testing::TestWithParam<const char*> {
public:
    void SetUp() override
    {
        // Only the firmware changes between the two runs; the other simulator options keep their
        // defaults.
        sim::Qmt880Options o;
        o.firmware = GetParam();
        m_sim = std::make_unique<toolfix::SimDevice>(2, o);
        // ASSERT in SetUp ends the test before its body runs if the simulator did not start.
        ASSERT_TRUE(m_sim->started());
        m_sim->Load();
        // Load fills journal 0's map from the instrument, and Clear then empties it, so every test
        // starts from an empty map whose runs have been rebuilt.
        Clear();
    }
    Device& d() { return m_sim->device(); }
    // The map length in words for this generation; AnEmptyMapIsOneRun treats 54 as the older map.
    // Expectations use L() and not a constant so that they hold for both.
    int L() { return d().m_mapLength; }
    void Clear()
    {
        // Only journal 0's map is zeroed. GroupLogMap(0) must follow because Run() reads the run
        // table, which is built from the map and is not kept in step with writes to the map.
        std::fill(d().m_recordMap[0], d().m_recordMap[0] + RECORD_MAP_WORDS, 0);
        d().GroupLogMap(0);
    }
    std::vector<uint16_t> Map(int from, int n)
    {
        // Copies n words of journal 0's map starting at word `from`; from + n must stay within
        // RECORD_MAP_WORDS.
        return std::vector<uint16_t>(d().m_recordMap[0] + from, d().m_recordMap[0] + from + n);
    }
    // The tests read a run entry at the word where the run starts. A register's run counts its
    // elements, so kUrms gives 3. An empty run counts words, so an empty map gives L(). A word
    // inside a run reads 0.
    uint16_t Run(int s) { return d().m_runTable[0][s]; }

private:
    std::unique_ptr<toolfix::SimDevice> m_sim;
};

TEST_P(Pages, AnEmptyMapIsOneRun)
{
    // An empty map is one run of L() empty words, starting at word 0.
    EXPECT_EQ(Run(0), L());
    for (int s = 1; s < L(); ++s)
        EXPECT_EQ(Run(s), 0) << s;
    // The fourth argument is the record size in words: at size 6, word 6 is reported out of the
    // map. Row 0 begins the only run, so it is the one editable row.
    const MapRowView first = map_row_view(d(), 0, 0, 54, 0);
    EXPECT_TRUE(first.shown && first.enabled);
    EXPECT_EQ(first.note, MapNote::Free);
    // Row 1 lies inside the run that begins at row 0, so it is shown but cannot be edited.
    EXPECT_FALSE(map_row_view(d(), 0, 1, 54, 0).enabled);
    // The last page ends with the map.
    const bool old = L() == 54;
    // The 54-word map fills 4 pages and the longer map fills 17.
    EXPECT_EQ(map_page_count(d()), old ? 4 : 17);
    const int last = map_page_count(d()) - 1;
    // Only rows whose word is below L() are shown, so the rows on the last page that lie past the
    // end of the map stay hidden.
    for (int r = 0; r < MAP_ROWS; ++r)
        EXPECT_EQ(map_row_view(d(), 0, map_word(last, r), 0, 0).shown, map_word(last, r) < L()) << r;
    // Pages are clamped to 0 to last (3 or 16) and journals to 0 to 7, so a negative or oversized
    // remembered value still selects an item.
    EXPECT_EQ(clamp_map_page(d(), 16), old ? 3 : 16);
    EXPECT_EQ(clamp_map_page(d(), -2), 0);
    EXPECT_EQ(clamp_map_journal(9), 7);
    EXPECT_EQ(clamp_map_journal(-1), 0);
}

TEST_P(Pages, RowOperations)
{
    // Each case starts from Clear(), applies `before` and then `op`, compares `words` from word
    // `from`, and checks only the run entries it lists.
    struct Case {
        const char* name;
        std::function<void(Pages&)> before; // the map the row starts from
        std::function<void(Pages&)> op;
        int from;                           // words compared from here
        std::vector<uint16_t> words;
        std::vector<std::pair<int, int>> runs; // (word, run) afterwards
    };
    auto empty = [](Pages& t) { t.Clear(); };
    // Builds a step that chooses, for row s, the visible register at `address`. Address 0 chooses
    // "---", which clears the row.
    auto reg_at = [](int s, uint16_t address) {
        return [=](Pages& t) { SetRowRegister(t.d(), 0, s, visible_of(t.d(), address)); };
    };
    // Four words remain from `end`, enough for two of kUrms's 2-word elements, so laying the
    // register there stops after 1003 with a run of 2.
    const int end = L() - 4;
    const Case cases[] = {
        {"a register fills its words; the rest is one empty run", empty, reg_at(0, kUrms), 0,
         {1000, 1001, 1002, 1003, 1004, 1005, 0}, {{0, 3}, {6, L() - 6}}},
        {"a register at the end of the map is cut by whole elements", empty, reg_at(end, kUrms), end,
         {1000, 1001, 1002, 1003}, {{end, 2}}},
        {"element 1 keeps what is left of a 3-element run", reg_at(0, kCrest),
         [](Pages& t) { SetRowElement(t.d(), 0, 0, visible_of(t.d(), kCrest), 1); }, 0,
         {1029, 1030, 0}, {{0, 2}, {2, L() - 2}}},
        {"a typed later element runs past the register's end", empty,
         [](Pages& t) { SetRowAddress(t.d(), 0, 0, kCrest + 1); }, 0, {1029, 1030, 1031, 0}, {}},
        {"an address inside a 2-word element empties the row", reg_at(0, kUrms),
         [](Pages& t) { SetRowAddress(t.d(), 0, 0, kUrms + 1); }, 0, {0, 0, 0, 0, 0, 0}, {{0, L()}}},
        {"a register outside the visible list lays one word", empty,
         [](Pages& t) { SetRowAddress(t.d(), 0, 0, kSaveCmd); }, 0, {kSaveCmd, 0}, {{0, L()}}},
        {"\"---\" empties the run, which joins its empty neighbours", reg_at(6, kUrms), reg_at(6, 0), 0,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, L()}}},
        {"a length above what is left is cut",
         [](Pages& t) {
             // The row first holds all three elements. Choosing element 1 then moves its start to
             // 1002, leaving two elements before the register ends, so the length of 9 asked for
             // next is cut to 2.
             SetRowRegister(t.d(), 0, 0, visible_of(t.d(), kUrms));
             SetRowElement(t.d(), 0, 0, visible_of(t.d(), kUrms), 1);
         },
         [](Pages& t) { EXPECT_EQ(SetRowLength(t.d(), 0, 0, visible_of(t.d(), kUrms), 1, 9), 2); }, 0,
         {1002, 1003, 1004, 1005, 0}, {{0, 2}}},
        {"a shorter length", reg_at(0, kUrms),
         [](Pages& t) { EXPECT_EQ(SetRowLength(t.d(), 0, 0, visible_of(t.d(), kUrms), 0, 1), 1); }, 0,
         {1000, 1001, 0, 0, 0, 0}, {{0, 1}, {2, L() - 2}}},
        {"a length on an empty row changes nothing", empty,
         [](Pages& t) { SetRowLength(t.d(), 0, 0, 0, 0, 5); }, 0, {0, 0}, {{0, L()}}},
    };
    // Each case starts again from an empty map, so an earlier case cannot leave runs behind that a
    // later case would count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        c.before(*this);
        c.op(*this);
        // Only the listed words are compared. A 0 after the register's words shows that the write
        // stopped at the register's end.
        EXPECT_EQ(Map(c.from, static_cast<int>(c.words.size())), c.words);
        for (const auto& r : c.runs)
            EXPECT_EQ(Run(r.first), r.second) << "word " << r.first;
    }
}

// A 6-word register laid over the first word of a 2-word element leaves a row that starts
// inside an element: its length, register and address still work and divide by nothing.
TEST_P(Pages, ARowInsideAnElement)
{
    // Puts kIrms's first 2-word element at words 5 and 6, then rebuilds the runs so that word 5
    // begins a run.
    d().m_recordMap[0][5] = kIrms;
    d().m_recordMap[0][6] = kIrms + 1;
    d().GroupLogMap(0);
    // kUrms's six words overwrite word 5. Word 6, the second word of a kIrms element, is left
    // standing alone as a 1-word run.
    SetRowRegister(d(), 0, 0, visible_of(d(), kUrms));
    EXPECT_EQ(Map(0, 8), (std::vector<uint16_t>{1000, 1001, 1002, 1003, 1004, 1005, kIrms + 1, 0}));
    EXPECT_EQ(Run(6), 1);
    // The row that starts inside an element still reports itself editable.
    const MapRowView inside = map_row_view(d(), 0, 6, 54, visible_of(d(), kIrms));
    EXPECT_TRUE(inside.enabled);
    // A length of 3 is cut to the single word that remains, and the word itself is kept.
    EXPECT_EQ(SetRowLength(d(), 0, 6, visible_of(d(), kIrms), 0, 3), 1);
    EXPECT_EQ(Map(6, 2), (std::vector<uint16_t>{kIrms + 1, 0}));
    // Choosing "---" empties word 6, which joins the empty words after it into one run of L() - 6.
    SetRowRegister(d(), 0, 6, 0);
    EXPECT_EQ(Map(6, 2), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(Run(6), L() - 6);
}

TEST_P(Pages, RowViewFollowsTheMapAndTheRecordSize)
{
    SetRowRegister(d(), 0, 0, visible_of(d(), kUrms));
    // With 6-word records, kUrms's six words fill the record: the row is Used, its length is 3
    // elements, and it has a name list.
    const MapRowView used = map_row_view(d(), 0, 0, 6, visible_of(d(), kUrms));
    EXPECT_EQ(used.note, MapNote::Used);
    EXPECT_EQ(used.visible, visible_of(d(), kUrms));
    EXPECT_EQ(used.address, kUrms);
    EXPECT_EQ(used.length, 3);
    EXPECT_GE(used.name_list, 0);
    // Word 2 is the first word of element 1. It lies inside row 0's run, so it cannot be edited.
    const MapRowView second = map_row_view(d(), 0, 2, 6, visible_of(d(), kUrms));
    EXPECT_EQ(second.element, 1);
    EXPECT_FALSE(second.enabled);
    // At record size 6, word 6 is past the record, yet an empty row there can still be edited.
    const MapRowView out = map_row_view(d(), 0, 6, 6, 0);
    EXPECT_EQ(out.note, MapNote::OutOfMap);
    EXPECT_TRUE(out.enabled);
    EXPECT_EQ(map_note_text(MapNote::OutOfMap), L"Вне карты");
    // Size choices: the older firmware's list has no "0".
    const struct { uint32_t fw; int item; int size; } sizes[] = {
        {0x20200, 0, 0}, {0x20200, 5, 246}, {0x20200, 6, 0}, {0x10C06, 0, 6}, {0x10C06, 4, 246}, {0x10C06, -1, 0}};
    // The list whose item 0 is 6 has one item fewer, so 246 is item 4 in that list and item 5 in
    // the other. Items past either end, here 6 and -1, give size 0.
    for (const auto& s : sizes)
        EXPECT_EQ(record_size_for_choice(s.fw, s.item), s.size) << s.fw << " " << s.item;
}

TEST_P(Pages, ConditionRegistersPointAtAnElementsFirstWord)
{
    // Each case writes the register of condition 5 of action point 3, then checks the stored
    // address.
    const struct { const char* name; std::function<void(Device&)> op; uint16_t reg; } cases[] = {
        {"register chosen", [](Device& d) { set_condition_register(d, 3, 5, visible_of(d, kUrms)); }, kUrms},
        {"element 2 of 2-word elements", [](Device& d) { SetConditionElement(d, 3, 5, visible_of(d, kUrms), 2); }, kUrms + 4},
        {"second word of an element typed", [](Device& d) { SetConditionAddress(d, 3, 5, kUrms + 3); }, kUrms + 2},
        {"1-word element typed", [](Device& d) { SetConditionAddress(d, 3, 5, kCrest + 2); }, kCrest + 2},
        {"outside every visible register", [](Device& d) { SetConditionAddress(d, 3, 5, kSaveCmd); }, 0},
        {"\"---\"", [](Device& d) { set_condition_register(d, 3, 5, 0); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding 77 separates a case that stores 0 from one that stores nothing.
        d().m_actionPoints[3].off.conditions[1].register_address = 77;
        c.op(d());
        // Condition 5 is the second switch-off condition.
        EXPECT_EQ(d().m_actionPoints[3].off.conditions[1].register_address, c.reg);
    }
    // A value the list can show selects its item by index; every other value gives -1, no
    // selection.
    const struct { unsigned value, count; int shown; } choices[] = {
        {6, DETECTOR_FUNCTIONS, 6}, {7, DETECTOR_FUNCTIONS, -1}, {2, DETECTOR_OPERATIONS, -1},
        {15, DETECTOR_ACTIONS, 15}, {16, DETECTOR_ACTIONS, -1}};
    for (const auto& c : choices)
        EXPECT_EQ(choice_selection(c.value, c.count), c.shown) << c.value;
}

TEST_P(Pages, ConditionValuesToTextAndBack)
{
    Device& dev = d();
    // The voltage factor is read once so it can be restored after the factor checks below.
    const double u = dev.m_scale[0];
    const struct { const char* name; uint16_t reg; uint32_t raw; const char* text; } shown[] = {
        {"divisor 1000", kCrest, 1000, "1.000"},
        {"signed with a divisor, below zero", kDu, static_cast<uint32_t>(-12345), "-1.2345"},
        {"the voltage factor", kUrms, 2200000, nullptr},
        {"degrees, one decimal", kPhase, 100, "5.7"},
        {"no divisor, unsigned", kUrms + 1, 7, "7"}, // not an element's first word
    };
    // Each value is formatted with its register's rule: a divisor sets the decimals, "1.000" for
    // 1000; signed registers read the stored word as negative; kPhase turns thousandths of a
    // radian into degrees.
    for (const auto& c : shown) {
        SCOPED_TRACE(c.name);
        const wxString text = FormatRegisterValue(dev, c.reg, c.raw);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        } else {
            // The decimals are log10 of the factor, rounded. A factor of 1000, for example, gives
            // 3 decimals and shows 2200000 as "2200.000".
            EXPECT_EQ(text, wxString::Format("%.*f", int(std::log10(u) + 0.5), 2200000 / u));
        }
    }
    // Scale factors that make no usable divisor or too many decimals.
    dev.m_scale[0] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(FormatRegisterValue(dev, kUrms, 2200000), "2200000");
    // A factor of 1e20 would ask for 20 decimals. The expected length of 17 is a leading digit,
    // the point and 15 decimals.
    dev.m_scale[0] = 1e20;
    EXPECT_EQ(FormatRegisterValue(dev, kUrms, 5).length(), 2u + 15u);
    // A factor below 1 gives no decimals and multiplies: 5 / 0.1 shows as "50".
    dev.m_scale[0] = 0.1;
    EXPECT_EQ(FormatRegisterValue(dev, kUrms, 5), "50");
    dev.m_scale[0] = u;

    // Parsing accepts a comma as the decimal point, leading spaces and trailing text after the
    // number. Text with no number fails. A register with no divisor takes integers, negative ones
    // included.
    const struct { const char* text; uint16_t reg; bool ok; int64_t raw; } parsed[] = {
        {"1", kCrest, true, 1000}, {"1.5", kCrest, true, 1500}, {"1,5", kCrest, true, 1500},
        {"-0.5", kCrest, true, -500}, {" 2.5 V", kCrest, true, 2500}, {"abc", kCrest, false, 0},
        {"", kCrest, false, 0}, {"42", kUrms + 1, true, 42}, {"-3", kUrms + 1, true, -3},
        {"x", kUrms + 1, false, 0}, {"5.7", kPhase, true, 99}};
    // raw is compared only when parsing succeeds; on failure its value is not part of the
    // contract.
    for (const auto& c : parsed) {
        int64_t raw = 0;
        EXPECT_EQ(ParseRegisterValue(dev, c.reg, c.text, raw), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(raw, c.raw) << c.text;
        }
    }
    // A text with no number keeps the stored value; a negative one is kept as its complement.
    ApCondition& cond = dev.m_actionPoints[0].on.conditions[2];
    cond.value = 1234;
    // "-" alone is not a number, so false is returned and the stored 1234 stays.
    EXPECT_FALSE(SetConditionValue(dev, 0, 2, kCrest, "-"));
    EXPECT_EQ(cond.value, 1234u);
    // -1.2345 at divisor 10000 is -12345, stored as its 32-bit complement, and it formats back to
    // the same text.
    EXPECT_TRUE(SetConditionValue(dev, 0, 2, kDu, "-1.2345"));
    EXPECT_EQ(cond.value, static_cast<uint32_t>(-12345));
    EXPECT_EQ(FormatRegisterValue(dev, kDu, cond.value), "-1.2345");
}

TEST_P(Pages, TimestampConditionsTakeTheDateAtFocusLoss)
{
    Device& dev = d();
    ApCondition& cond = dev.m_actionPoints[1].off.conditions[0];
    // The stored value is a timestamp in seconds; its text, dd.mm.yyyy hh:mm:ss, is 19 characters
    // long.
    cond.value = 3900000000u;
    const wxString shown = FormatRegisterValue(dev, NTP_TIMESTAMP_REGISTER, cond.value);
    EXPECT_EQ(shown.length(), 19u);
    // Typing does not store; leaving the text stores the shown date back unchanged.
    EXPECT_FALSE(SetConditionValue(dev, 1, 4, NTP_TIMESTAMP_REGISTER, "01.01.2030 00:00:00"));
    EXPECT_EQ(cond.value, 3900000000u);
    // When focus leaves with the date shown, the date is stored back. The text it came from is
    // unchanged, so the value is too.
    EXPECT_TRUE(condition_value_left(dev, 1, 4, NTP_TIMESTAMP_REGISTER, shown));
    EXPECT_EQ(cond.value, 3900000000u);
    // A date without the time is refused and the value stays.
    EXPECT_FALSE(condition_value_left(dev, 1, 4, NTP_TIMESTAMP_REGISTER, "01.01.2030"));
    EXPECT_EQ(cond.value, 3900000000u);
    // condition_value_left acts only on the timestamp register; any other register gives false.
    EXPECT_FALSE(condition_value_left(dev, 1, 4, kCrest, "5"));
}

// Firmware "1.12.6" gives the 54-word map and "2.2.0" the longer one.
INSTANTIATE_TEST_SUITE_P(BothMaps, Pages, ::testing::Values("1.12.6", "2.2.0"));

} // namespace
