// Invariants of the measured-parameter table that the database, the settings file and the
// value arrays rely on.
#include "device/parmtable.h"
#include "device/regmap.h"

#include <gtest/gtest.h>
#include <wx/string.h>

#include <cwchar>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

std::string narrow(const wchar_t* s) { return std::string(wxString(s).utf8_str()); }

} // namespace

TEST(ParmTable, HasFiftyNineEntries)
{
    EXPECT_EQ(N_PARMS, 59);
    EXPECT_EQ(std::size(ParmTable), 59u);
}

// The names become SQL table names and XML element names unquoted, so they must be
// identifiers, and two parameters must never share a table.
TEST(ParmTable, NamesAreUniqueIdentifiers)
{
    std::set<std::wstring> seen;
    for (int i = 0; i < N_PARMS; ++i) {
        const wchar_t* name = ParmTable[i].name;
        ASSERT_NE(name, nullptr) << i;
        ASSERT_GT(std::wcslen(name), 0u) << i;
        EXPECT_TRUE((name[0] >= L'a' && name[0] <= L'z') || (name[0] >= L'A' && name[0] <= L'Z'))
            << i << " " << narrow(name);
        for (const wchar_t* p = name; *p; ++p) {
            const wchar_t c = *p;
            EXPECT_TRUE((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                        (c >= L'0' && c <= L'9') || c == L'_')
                << i << " " << narrow(name);
        }
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << narrow(name);
    }
}

TEST(ParmTable, TextsPresentAndWithinCapacity)
{
    for (int i = 0; i < N_PARMS; ++i) {
        const ParmDesc& p = ParmTable[i];
        ASSERT_NE(p.caption, nullptr) << i;
        ASSERT_NE(p.description, nullptr) << i;
        EXPECT_GT(std::wcslen(p.caption), 0u) << i;
        EXPECT_GT(std::wcslen(p.description), 0u) << i;
        EXPECT_LT(std::wcslen(p.name), 256u) << i;
        EXPECT_LT(std::wcslen(p.caption), 256u) << i;
        EXPECT_LT(std::wcslen(p.description), 256u) << i;
    }
}

// The value arrays of a device record are laid out from these counts in index order:
// 8 single values, 21 per-phase triples, 9 phase-and-sum quadruples, 21 harmonic sets.
TEST(ParmTable, CountsAndScaleClasses)
{
    std::map<int, int> by_count;
    int values = 0;
    std::set<int> addresses;
    for (int i = 0; i < N_PARMS; ++i) {
        const ParmDesc& p = ParmTable[i];
        EXPECT_TRUE(p.count == 1 || p.count == 3 || p.count == 4 || p.count == 50)
            << i << " count " << p.count;
        EXPECT_GE(p.scale, 0) << i;
        EXPECT_LE(p.scale, 3) << i;
        EXPECT_GT(p.address, 0) << i;
        EXPECT_LT(p.address, 65536) << i;
        EXPECT_TRUE(addresses.insert(p.address).second) << "address reused by " << i;
        ++by_count[p.count];
        values += p.count;
    }
    EXPECT_EQ(by_count[1], 8);
    EXPECT_EQ(by_count[3], 21);
    EXPECT_EQ(by_count[4], 9);
    EXPECT_EQ(by_count[50], 21);
    EXPECT_EQ(values, 8 * 1 + 21 * 3 + 9 * 4 + 21 * 50);

    // The value window's first grid holds the count-1 and count-4 parameters.
    EXPECT_EQ(by_count[1] + by_count[4], 17);
    EXPECT_EQ(N_PARMS - by_count[1], 51);
}

// Captions are the default display names kept in users' settings; the one of irms10m has
// always begun with a Latin C and must not be "corrected".
TEST(ParmTable, KeepsLatinCInIrms10mCaption)
{
    const ParmDesc& p = ParmTable[34];
    EXPECT_STREQ(p.name, L"irms10m");
    EXPECT_STREQ(p.caption, L"Cила тока (10 мин), А");
    EXPECT_EQ(p.caption[0], L'C');
    EXPECT_STREQ(ParmTable[31].caption, L"Сила тока (10 T), А");
    EXPECT_NE(ParmTable[31].caption[0], L'C');
}

// Every parameter is read from its register in both map generations: the register
// starts at the parameter's address and has exactly its value count.
TEST(ParmTable, AgreesWithBothRegisterMaps)
{
    for (uint32_t fw : {FW_1_12_6, FW_2_0_0}) {
        for (int i = 0; i < N_PARMS; ++i) {
            const ParmDesc& p = ParmTable[i];
            const RegDesc* d = reg_find(fw, static_cast<uint16_t>(p.address));
            ASSERT_NE(d, nullptr) << i << " fw " << std::hex << fw;
            EXPECT_EQ(d->address, p.address) << i;
            EXPECT_EQ(static_cast<int>(d->count), p.count) << i;
            EXPECT_EQ(d->min_fw, 0u) << i << ": read from every firmware";
            EXPECT_NE(d->name[0], L'.') << i << ": a measured register";
        }
    }
    EXPECT_STREQ(reg_find(FW_1_12_6, 16002)->name, L"AS20SDFREQ");
    EXPECT_STREQ(reg_find(FW_2_0_0, 16002)->name, L"AC10SDFREQ");
}
