// Invariants of the two register-map tables that the bisection, the block transfers and
// the setup dialogs rely on.
#include "device/regmap.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

namespace {

// Pairs a table's entries with its length and a label that SCOPED_TRACE prints, so every check
// below can run over either table in the same loop.
struct Table {
    const char* label;
    const RegDesc* regs;
    size_t count;
};

const Table kTableA{"A", g_RegisterMapA.entries, g_RegisterMapA.count};
const Table kTableB{"B", g_RegisterMapB.entries, g_RegisterMapB.count};

// Scans linearly for the descriptor whose span of registers covers the address, so an address
// inside a later element still returns its descriptor. It does not rely on the sort order that
// SortedWithoutOverlapAndUniqueNames checks, and it returns null for a gap.
const RegDesc* find_at(const Table& t, unsigned address)
{
    for (size_t i = 0; i < t.count; ++i)
        if (address >= t.regs[i].address && address < t.regs[i].address + t.regs[i].span())
            return &t.regs[i];
    return nullptr;
}

// Scans linearly for the first descriptor whose name matches exactly, and returns null when the
// table has no such name.
const RegDesc* find_named(const Table& t, const wchar_t* name)
{
    for (size_t i = 0; i < t.count; ++i)
        if (std::wcscmp(t.regs[i].name, name) == 0)
            return &t.regs[i];
    return nullptr;
}

// Setup registers are those whose name begins with '.'. Names beginning with '_', as table A's
// detector states do, count as visible.
bool is_setup(const RegDesc& r) { return r.name[0] == L'.'; }

} // namespace

// Pins both table sizes, so an added or dropped descriptor shows up here before it shifts the
// counts checked further down.
TEST(RegMapTables, DescriptorCounts)
{
    EXPECT_EQ(g_RegisterMapA.count, 486u);
    EXPECT_EQ(g_RegisterMapB.count, 527u);
}

// The bisection and the run-on of block transfers both assume this order.
TEST(RegMapTables, SortedWithoutOverlapAndUniqueNames)
{
    for (const Table& t : {kTableA, kTableB}) {
        SCOPED_TRACE(t.label);
        std::set<std::wstring> names;
        for (size_t i = 0; i < t.count; ++i) {
            const RegDesc& r = t.regs[i];
            // An element is 1, 2 or 4 registers wide; no other width is accepted.
            EXPECT_TRUE(r.words() == 1 || r.words() == 2 || r.words() == 4) << r.address;
            EXPECT_GT(r.count, 0u) << r.address;
            // The second member of insert's result is false when this table already held the name.
            EXPECT_TRUE(names.insert(r.name).second) << r.address;
            if (i > 0) {
                // A register must start at or after the end of the previous one. For example,
                // three u32 elements at 1000 span six registers, so the next register starts at
                // 1006 at the earliest.
                EXPECT_GE(r.address, t.regs[i - 1].address + t.regs[i - 1].span())
                    << t.regs[i - 1].address << " runs into " << r.address;
            }
        }
    }
}

TEST(RegMapTables, LowestFirmware)
{
    // Only table B gates registers on firmware; no descriptor of table A needs any.
    EXPECT_EQ(find_named(kTableB, L".GPS_MODE")->min_fw, FW_2_1_0);
    EXPECT_EQ(find_named(kTableB, L"ALARM")->min_fw, FW_2_2_0);
    for (size_t i = 0; i < g_RegisterMapA.count; ++i)
        EXPECT_EQ(g_RegisterMapA.entries[i].min_fw, 0u) << g_RegisterMapA.entries[i].address;
}

// Older firmware does not have the newer registers, except the two work-cycle words that it
// holds under other names.
TEST(RegMapTables, NewerRegistersAreMissingFromTableA)
{
    int newer = 0;
    for (size_t i = 0; i < g_RegisterMapB.count; ++i) {
        const RegDesc& b = g_RegisterMapB.entries[i];
        // Only descriptors with min_fw at or above FW_2_0_0 are counted as newer.
        if (b.min_fw < FW_2_0_0)
            continue;
        ++newer;
        EXPECT_EQ(find_named(kTableA, b.name), nullptr) << b.address;
        // Beyond the name check, a newer register must not overlap any register of table A by
        // address.
        const RegDesc* a = find_at(kTableA, b.address);
        // For the two exceptions, table A must have a register that starts at the same address and
        // has the same type.
        if (b.address == 31000 || b.address == 31001) {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->address, b.address);
            EXPECT_EQ(a->type, b.type);
        } else {
            EXPECT_EQ(a, nullptr) << b.address;
        }
    }
    EXPECT_EQ(newer, 41 + 2); // 41 lacking in table A, 31000 and 31001
    EXPECT_STREQ(find_at(kTableA, 31000)->name, L".QMTA_CIRCLE_LOAD_SEC");
    EXPECT_STREQ(find_at(kTableA, 31001)->name, L".QMTA_CIRCLE_LOAD_MSEC");
}

// Apart from the listed differences, a register of table A lies where its namesake in
// table B does and has the same layout.
TEST(RegMapTables, TableAMatchesItsNamesakesInTableB)
{
    // Collects the names of table A that table B lacks; they must be exactly the eleven listed
    // below.
    std::set<std::wstring> own;
    for (size_t i = 0; i < g_RegisterMapA.count; ++i) {
        const RegDesc& a = g_RegisterMapA.entries[i];
        const RegDesc* b = find_named(kTableB, a.name);
        if (b == nullptr) {
            own.insert(a.name);
            continue;
        }
        // Divisor and caption are not compared here because they may differ; TableADifferences
        // checks those.
        EXPECT_EQ(a.address, b->address) << b->address;
        EXPECT_EQ(a.type, b->type) << b->address;
        EXPECT_EQ(a.count, b->count) << b->address;
        EXPECT_EQ(a.kind, b->kind) << b->address;
        EXPECT_EQ(a.first_divisor, b->first_divisor) << b->address;
    }
    const std::set<std::wstring> expected{
        L"AS20SDFREQ", L".QMTA_CIRCLE_LOAD_SEC", L".QMTA_CIRCLE_LOAD_MSEC",
        L"_DET0_STATE", L"_DET1_STATE", L"_DET2_STATE", L"_DET3_STATE",
        L"_DET4_STATE", L"_DET5_STATE", L"_DET6_STATE", L"_DET7_STATE"};
    EXPECT_EQ(own, expected);
}

TEST(RegMapTables, TableADifferences)
{
    struct Case {
        unsigned address;
        const wchar_t* name;
        double divisor_a;
        double divisor_b;
        const wchar_t* caption_a;
    };
    // Each case is a register found at the same address in both tables whose table-A divisor or
    // caption is its own. The two divisors may be equal when only the caption differs.
    const Case cases[] = {
        {16002, L"AS20SDFREQ", 100000, 100000, L"Отклонение частоты, Гц"},
        {2150, L"UIHARMSUBGROUP_L1", DIV_U, 1000, L"Напряжения интергармоник (L1)"},
        {3050, L"UIHARMSUBGROUP_L3", DIV_U, 1000, L"Напряжения интергармоник (L3)"},
        {4600, L"IIHARMSUBGROUP_L2", DIV_I, 1000, L"Токи интергармоник (L2)"},
        {1024, L"U0UNBALANCE", 1000, 1000, L"Коэф. несимметрии u0"},
        {6026, L"3SU2UNBALANCE", 1000, 1000, L"Коэф. несимметрии u2 (3 сек)"},
        {11012, L"10MDU", 10000, 10000, L"Отклонения напряжений (10 мин.), %"},
        {16004, L"10MFLICKER", 1000, 1000, L"Кратковременная доза фликера"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const RegDesc* a = find_at(kTableA, c.address);
        const RegDesc* b = find_at(kTableB, c.address);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(a->name, c.name);
        EXPECT_EQ(a->divisor, c.divisor_a);
        EXPECT_EQ(b->divisor, c.divisor_b);
        EXPECT_STREQ(a->caption, c.caption_a);
        // Table B must word the caption differently, so that each case is a real difference.
        EXPECT_STRNE(b->caption, c.caption_a);
    }
    EXPECT_STREQ(find_at(kTableA, 16002)->description,
                 L"Отклонение частоты тока в сети усредненное за последние 20 секунд, Гц");
}

// Visible registers are offered to the user by caption and description; setup registers
// are not, except the clock-zone settings and the detector states of newer firmware.
TEST(RegMapTables, CaptionsOfVisibleAndSetupRegisters)
{
    // Setup registers that still carry a caption and description; all of them are names in table
    // B.
    const std::set<std::wstring> captioned_setup{
        L".QMTA_NTP_TIME_ZONE", L".QMTA_NTP_LEEP_SECONDS",
        L".DET0_STATE", L".DET1_STATE", L".DET2_STATE", L".DET3_STATE",
        L".DET4_STATE", L".DET5_STATE", L".DET6_STATE", L".DET7_STATE"};
    struct Case {
        Table table;
        int visible;
        int captioned_setup;
    };
    // Table A has 0 captioned setup registers because its detector states begin with '_'. is_setup
    // treats them as visible, so they are counted among its 91.
    for (const Case& c : {Case{kTableA, 91, 0}, Case{kTableB, 103, 10}}) {
        SCOPED_TRACE(c.table.label);
        int visible = 0, setup = 0;
        for (size_t i = 0; i < c.table.count; ++i) {
            const RegDesc& r = c.table.regs[i];
            const bool captioned = !is_setup(r) || captioned_setup.count(r.name) > 0;
            if (captioned) {
                // A captioned register needs a non-null, non-empty caption and description.
                EXPECT_TRUE(r.caption && *r.caption) << r.address;
                EXPECT_TRUE(r.description && *r.description) << r.address;
                ++(is_setup(r) ? setup : visible);
            } else {
                EXPECT_EQ(r.caption, nullptr) << r.address;
                EXPECT_EQ(r.description, nullptr) << r.address;
            }
        }
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(setup, c.captioned_setup);
    }
    EXPECT_STREQ(find_named(kTableB, L"NTP_TIMESTAMP")->description,
                 L"Кол. секунд с начала эпохи NTP (1 Января 1900г)");
    EXPECT_STREQ(find_named(kTableB, L"ALARM")->description, L"Индикация сигнализация");
    EXPECT_STREQ(find_named(kTableA, L"_DET3_STATE")->caption, L"Детектор #3");
    EXPECT_STREQ(find_named(kTableB, L".DET3_STATE")->description, L"Состояние детектора #3");
}

TEST(RegMapTables, FamiliesByAddress)
{
    struct Case {
        Table table;
        unsigned address;
        const wchar_t* name;
        uint32_t type;
        uint32_t count;
        uint32_t min_fw;
    };
    // One probe per family of setup registers, each at the family's first address, with the table
    // and firmware it belongs to.
    const Case cases[] = {
        {kTableB, 20000, L".AP0_ON_COND0_OPER", REG_U16, 1, 0},
        {kTableB, 20003, L".AP0_ON_COND0_VAL", REG_U32, 1, 0},
        {kTableB, 20062, L".AP0_ON_COND3_REG", REG_U16, 1, 0},
        {kTableB, 20080, L".AP0_ON_DELAY", REG_U16, 1, 0},
        {kTableB, 20090, L".AP0_ON_ACTION", REG_U16, 4, 0},
        {kTableB, 20100, L".AP0_OFF_COND0_OPER", REG_U16, 1, 0},
        {kTableB, 20341, L".AP1_OFF_COND2_FUNC", REG_U16, 1, 0},
        {kTableB, 21590, L".AP7_OFF_ACTION", REG_U16, 4, 0},
        {kTableB, 21599, L".DET7_STATE", REG_U16, 1, 0},
        {kTableA, 20199, L"_DET0_STATE", REG_U16, 1, 0},
        {kTableA, 21599, L"_DET7_STATE", REG_U16, 1, 0},
        {kTableA, 21543, L".AP7_OFF_COND2_VAL", REG_U32, 1, 0},
        {kTableB, 22000, L".LOGTABLE_0", REG_U32, 1, 0},
        {kTableA, 22352, L".LOGTABLE_7_PL", REG_U16, 1, 0},
        {kTableA, 23100, L".LOGMAP1_7", REG_U16, 54, 0},
        {kTableB, 32000, L".LOGMAP2_0", REG_U16, 100, FW_2_0_0},
        {kTableB, 35600, L".LOGMAP3_7", REG_U16, 92, FW_2_0_0},
        {kTableA, 26050, L".CALIB_57V_U1", REG_U16, 2, 0},
        {kTableB, 26200, L".CALIB_1A_I1", REG_U16, 2, 0},
        {kTableB, 26325, L".CALIB_5A_I3", REG_U16, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table.label << " " << c.address);
        const RegDesc* r = find_at(c.table, c.address);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->address, c.address);
        EXPECT_STREQ(r->name, c.name);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->count, c.count);
        EXPECT_EQ(r->min_fw, c.min_fw);
        // Every probed register is plain and carries no divisor.
        EXPECT_EQ(r->kind, unsigned(KIND_PLAIN));
        EXPECT_EQ(r->divisor, 0.0);
    }
    // The log-map registers from 32000 need FW_2_0_0, so table A has nothing at that address.
    EXPECT_EQ(find_at(kTableA, 32000), nullptr);
}

// Element 0 of a harmonic subgroup is the fundamental in volts or amperes; the other
// orders are in thousandths of a percent of it.
TEST(RegMapTables, HarmonicFirstDivisors)
{
    for (const Table& t : {kTableA, kTableB}) {
        SCOPED_TRACE(t.label);
        int fundamentals = 0;
        for (size_t i = 0; i < t.count; ++i) {
            const RegDesc& r = t.regs[i];
            if (r.kind != KIND_HARMONIC)
                continue;
            // Every harmonic-kind descriptor holds 50 orders.
            EXPECT_EQ(r.count, 50u) << r.address;
            const std::wstring name = r.name;
            // rfind at position 0 is a prefix test. Only the voltage and current harmonic
            // subgroups take the factor for element 0; any other harmonic-kind name must have a
            // first_divisor of 0.
            if (name.rfind(L"UHARMSUBGROUP", 0) == 0 || name.rfind(L"IHARMSUBGROUP", 0) == 0) {
                ++fundamentals;
                EXPECT_EQ(r.first_divisor, name[0] == L'U' ? DIV_U : DIV_I) << r.address;
                EXPECT_EQ(r.divisor, 1000.0) << r.address;
            } else {
                EXPECT_EQ(r.first_divisor, 0.0) << r.address;
            }
        }
        // The table is identified by comparing its entries pointer: table A must have 9
        // fundamentals and table B 12.
        EXPECT_EQ(fundamentals, t.regs == g_RegisterMapA.entries ? 9 : 12);
    }
}
