// The setup dialog's rules without a window: entries read into register values, the
// time-zone and display-menu texts, the journal page's arithmetic; and the settings write
// with its store hand-shake and the clock-calibration reset against the simulated
// instrument, as its request log shows them.
#include "device/device.h"
#include "device/functions.h"
#include "device/regmap.h"
#include "device/settingswrite.h"
#include "device/setupstore.h"
#include "device/setupvalues.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Lets GoogleTest print wxString values in failure messages as quoted UTF-8 instead of raw bytes,
// so the Russian texts compared below stay readable.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

// ---------------------------------------------------------------------------------------
// Entries

TEST(SetupEntries, IntegerEntriesReadTheirLeadingNumberOrKeepTheField)
{
    // An empty value means the text has no leading number, as with "", "abc" or a lone "-";
    // trailing letters after a number are ignored, so "12abc" and "+5x" still read.
    struct Case {
        const char* text;
        std::optional<long long> value;
    } const cases[] = {
        {"12", 12},      {"12abc", 12}, {"  -7", -7}, {"+5x", 5},     {"", std::nullopt},
        {"abc", std::nullopt},          {"-", std::nullopt},          {" 0", 0},
        {"65535", 65535},
    };
    // Each case is checked twice: through integer_entry directly, and through a SettingsEntries
    // lot, where an unreadable text is not a refusal (apply still returns true) but leaves the
    // field at its old 4321.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integer_entry(c.text), c.value);
        int32_t field = 4321;
        SettingsEntries entries;
        entries.integer("field", wxString(c.text), field);
        EXPECT_TRUE(entries.apply());
        EXPECT_EQ(field, c.value ? *c.value : 4321);
    }
}

// A number its register cannot hold keeps every entry of the lot out, and names itself.
TEST(SetupEntries, ANumberItsRegisterCannotHoldKeepsEveryEntryOut)
{
    // The zone field is an int16_t, so taken is true exactly for texts inside -32768..32767;
    // "-32769" and "32768" fall one past either end.
    struct Case {
        const char* text;
        bool taken;
    } const cases[] = {
        {"-32768", true}, {"32767", true}, {"-32769", false}, {"32768", false},
        {"99999", false}, {"+0", true},
    };
    // The zone entry sits between two entries that would be taken on their own, so the checks
    // below show that apply stores nothing at all when any one entry is refused: volts stays 220
    // and words[0] stays 9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int16_t zone = 180;
        uint32_t volts = 220;
        uint16_t words[4] = {9, 9, 9, 9};
        SettingsEntries entries;
        entries.integer("volts", "230", volts);
        entries.integer("zone", c.text, zone);
        entries.address("ip", "10.0.0.1", words);
        EXPECT_EQ(entries.apply(), c.taken);
        EXPECT_EQ(volts, c.taken ? 230u : 220u);
        EXPECT_EQ(words[0], c.taken ? 10 : 9);
        if (!c.taken) {
            // The refusal text quotes the entry's own text and the field name given to integer(),
            // so a failing case names exactly the offending entry.
            EXPECT_EQ(entries.refusal(),
                      wxString::Format(L"Значение \"%s\" поля \"zone\" не помещается в регистр прибора", c.text));
        }
    }
    // Unsigned registers take no sign, each address part is a register word of its own.
    uint32_t u32 = 7;
    // A lone failing entry per lot: "-1" into an unsigned field, and an address whose fourth part,
    // 65536, does not fit a 16-bit word; both leave the target untouched.
    uint16_t words[4] = {9, 9, 9, 9};
    SettingsEntries first, second;
    first.integer("u32", "-1", u32);
    EXPECT_FALSE(first.apply());
    second.address("ip", "1.2.3.65536", words);
    EXPECT_FALSE(second.apply());
    EXPECT_EQ(second.refused_field(), "ip");
    EXPECT_EQ(second.refused_text(), "1.2.3.65536");
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(words[0], 9);
}

// Each dotted part goes into its own word and a missing part keeps the word it had, so "10.0.0"
// leaves the fourth word at 9 and "10..2.3" leaves the second; 300 is taken because the limit is
// the 16-bit word, not a byte; spaces and trailing letters are skipped, and a fifth part is
// ignored.
TEST(SetupEntries, AddressEntriesFillTheWordsOfThePartsTheyHave)
{
    struct Case {
        const char* text;
        std::vector<uint16_t> words; // from 9.9.9.9
    } const cases[] = {
        {"192.168.1.20", {192, 168, 1, 20}},
        {"300.1.1.1", {300, 1, 1, 1}},
        {"10.0.0", {10, 0, 0, 9}},
        {" 10 . 1 .2. 3 ", {10, 1, 2, 3}},
        {"10..2.3", {10, 9, 2, 3}},
        {"1x.2y.3.4.5", {1, 2, 3, 4}},
        {"", {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t words[4] = {9, 9, 9, 9};
        SettingsEntries entries;
        entries.address("address", c.text, words);
        EXPECT_TRUE(entries.apply());
        EXPECT_EQ(std::vector<uint16_t>(words, words + 4), c.words);
    }
    // address_text joins the four words with dots, the reverse of address().
    const uint16_t shown[4] = {192, 168, 12, 247};
    EXPECT_EQ(address_text(shown), "192.168.12.247");
}

// The raw value is the entry times the register's scale, rounded: the cases imply 100 for 25004
// (90.5 gives 9050, 12.345 gives 1234.5 rounded to 1235), 10 for 25009 (1.04 gives 10, 1.05 gives
// 11), 100000 for 25007, and whole numbers for 25010 and 25011, where "2.5" reads only its leading
// 2. A comma works as the decimal point, and "-0.005" rounds to -1.
TEST(SetupEntries, ScaledEntriesFollowTheRegistersDivisor)
{
    struct Case {
        uint16_t address;
        const char* text;
        std::optional<long long> raw;
    } const cases[] = {
        {25004, "90", 9000},          {25004, "90.5", 9050},      {25004, "90,5", 9050},
        {25004, " 12.345abc", 1235},  {25004, "-0.005", -1},      {25009, "2", 20},
        {25009, "1.04", 10},          {25009, "1.05", 11},        {25007, "50", 5000000},
        {25007, "49.99999", 4999999}, {25010, "12abc", 12},       {25011, "220", 220},
        {25010, "2.5", 2},            {25004, "", std::nullopt},  {25004, "x", std::nullopt},
        {25010, "", std::nullopt},
    };
    // The same expectations hold under both firmware values, so none of these registers is scaled
    // differently between them.
    for (uint32_t fw : {0x10C06u, 0x20200u})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.address) + " " + c.text);
            EXPECT_EQ(scaled_entry(fw, c.address, c.text, nullptr), c.raw);
        }
}

// A selection index of -1 means nothing is chosen and the field keeps 3; any other index is stored
// as it is.
TEST(SetupEntries, ChoicesWithoutSelectionKeepTheField)
{
    uint16_t field = 3;
    store_choice(-1, field);
    EXPECT_EQ(field, 3);
    store_choice(1, field);
    EXPECT_EQ(field, 1);
}

// The offset is in minutes, printed as a sign and hours:minutes; the sign comes from the minutes
// themselves, so -30 gives "-00:30" and 0 prints with "+".
TEST(SetupTexts, TimeZones)
{
    struct Case {
        int minutes;
        const char* text;
    } const cases[] = {{120, "GMT +02:00"}, {180, "GMT +03:00"}, {720, "GMT +12:00"},
                       {-90, "GMT -01:30"}, {330, "GMT +05:30"}, {-30, "GMT -00:30"},
                       {0, "GMT +00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(time_zone_text(c.minutes), c.text) << c.minutes;
}

TEST(SetupTexts, DisplayMenus)
{
    // Item counts per display menu; in every menu item 0 is the main menu and the index one past
    // the last item yields the error text "Ошибка".
    const int counts[DISPLAY_MENUS] = {14, 21, 50, 50, 50, 50, 50, 50, 10, 18};
    for (int k = 0; k < DISPLAY_MENUS; ++k) {
        EXPECT_EQ(menu_item_count(k), counts[k]) << k;
        EXPECT_EQ(menu_item_text(k, 0), L"Главное меню") << k;
        EXPECT_NE(menu_item_text(k, counts[k] - 1), L"Ошибка") << k;
        EXPECT_EQ(menu_item_text(k, counts[k]), L"Ошибка") << k;
    }
    // Menu indices outside 0..DISPLAY_MENUS-1 have no items and give the error text for any item.
    EXPECT_EQ(menu_item_count(10), 0);
    EXPECT_EQ(menu_item_count(-1), 0);
    EXPECT_EQ(menu_item_text(10, 0), L"Ошибка");
    EXPECT_EQ(menu_item_text(0, 13), L"К-фактор по фазам");
    EXPECT_EQ(menu_item_text(1, 20), L"Накопленная полная энергия по фазе L3");
    EXPECT_EQ(menu_item_text(8, 9), L"Размерность энергий по включению");
    EXPECT_EQ(menu_item_text(9, 17), L"Коэффициент передачи по току");
    // In the harmonic menus item n names harmonic n+1: menus 2 to 4 hold voltage phases L1 to L3
    // and menus 5 to 7 current phases L1 to L3, as the texts checked here show.
    EXPECT_EQ(menu_item_text(2, 1),
              L"Коэффициент гармонической составляющей 2-й гармоники напряжения фазы L1");
    EXPECT_EQ(menu_item_text(4, 49),
              L"Коэффициент гармонической составляющей 50-й гармоники напряжения фазы L3");
    EXPECT_EQ(menu_item_text(5, 1),
              L"Коэффициент гармонической составляющей 2-й гармоники тока фазы L1");
    EXPECT_EQ(menu_item_text(7, 2),
              L"Коэффициент гармонической составляющей 3-й гармоники тока фазы L3");
}

// ---------------------------------------------------------------------------------------
// Journal page arithmetic

TEST(JournalPage, StepsAreRecordsPerBlock)
{
    // The step is how many records of the given size fit one block: a size-54 record takes 128
    // bytes, so a 4096-byte block holds 32 and a 512-byte block 4; a zero size or zero block gives
    // 0.
    struct Case {
        uint32_t block;
        unsigned size;
        uint32_t step;
    } const cases[] = {
        {4096, 6, 128}, {4096, 22, 64}, {4096, 54, 32}, {4096, 118, 16}, {4096, 246, 8},
        {512, 6, 16},   {512, 22, 8},   {512, 54, 4},   {512, 118, 2},   {512, 246, 1},
        {4096, 0, 0},   {0, 54, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(records_step(c.block, c.size), c.step) << c.block << " " << c.size;
    EXPECT_EQ(record_bytes(0), 0u);
    // Size 246 takes 512 bytes, so one record fills a 512-byte block and the step there is 1.
    EXPECT_EQ(record_bytes(246), 512u);
}

// Up moves to the next whole multiple of the step above the count (33 goes to 64, 31 to 32), down
// to the one below (40 goes to 32, 20 to 0). Down from 0 wraps to kMax, up from kMax wraps to 0,
// up near the top stops at kMax (kMax-3 by 8), and a step of 0 moves by one.
TEST(JournalPage, ArrowsMoveBetweenWholeBlocks)
{
    constexpr long long kMax = MAX_RECORD_COUNT;
    struct Case {
        long long before;
        bool up;
        uint32_t step;
        long long after;
    } const cases[] = {
        {0, true, 32, 32},          {33, true, 32, 64},        {31, true, 32, 32},
        {64, false, 32, 32},        {40, false, 32, 32},       {20, false, 32, 0},
        {32, false, 32, 0},         {0, false, 32, kMax},      {kMax, true, 32, 0},
        {kMax, false, 32, kMax - 32}, {5, true, 1, 6},         {5, false, 1, 4},
        {5, true, 0, 6},            {0, false, 0, kMax},       {kMax - 3, true, 8, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(records_after_arrow(c.before, c.up, c.step, kMax), c.after)
            << c.before << (c.up ? " up " : " down ") << c.step;
}

// Each log uses storage for all its records and RAM for one record, and each wave takes 24576
// bytes of storage: sizes 54 and 6 take 128 and 32 bytes, so 32 and 128 records use 4096 storage
// bytes each while RAM loses 128 + 32. Free RAM can go negative, as 512 + 512 + 32 against 1024
// gives -32, and a size-0 log takes nothing however many records it claims.
TEST(JournalPage, FreeStorageAndRam)
{
    struct Case {
        const char* name;
        unsigned sizes[8];
        long long counts[8];
        long long waves;
        uint64_t storage;
        uint32_t ram;
        long long free_storage, free_ram;
    } const cases[] = {
        {"empty", {}, {}, 0, 1523712, 4096, 1523712, 4096},
        {"unused log takes nothing", {0}, {1000}, 0, 1523712, 4096, 1523712, 4096},
        {"two logs and waves", {54, 6}, {32, 128}, 2, 1523712, 4096,
         1523712 - 32 * 128 - 128 * 32 - 2 * 24576, 4096 - 128 - 32},
        {"RAM short", {246, 246, 6}, {8, 8, 16}, 0, 1523712, 1024, 1523712 - 8192 - 512, -32},
        {"100 bytes over", {54}, {0}, 0, 0, 4096, 0, 3968},
        {"beyond 32 bits", {246}, {MAX_RECORD_COUNT}, 0, 2000000000ULL, 4096,
         2000000000LL - 512LL * MAX_RECORD_COUNT, 4096 - 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JournalFree f = journal_free(c.sizes, c.counts, c.waves, c.storage, c.ram);
        EXPECT_EQ(f.storage_bytes, c.free_storage);
        EXPECT_EQ(f.ram_bytes, c.free_ram);
    }
}

// A remembered index is held to 0..count-1, and an empty choice list gives 0.
TEST(SetupState, RememberedIndicesAreHeldToTheChoices)
{
    EXPECT_EQ(clamp_index(3, 10), 3);
    EXPECT_EQ(clamp_index(-5, 10), 0);
    EXPECT_EQ(clamp_index(99, 17), 16);
    EXPECT_EQ(clamp_index(2, 0), 0);
}

// ---------------------------------------------------------------------------------------
// Writing and storing the settings

namespace {

// The hooks below are plain functions, so the address of the current simulator and the link
// counters have to be namespace-level state shared with the fixture.
std::string g_ip;
int g_acquired = 0, g_released = 0;

// Opens a Modbus TCP link to the simulator on port 502 and maps any failure to
// LINK_CONNECT_FAILED; counting calls lets tests check that every acquire is matched by a release.
int acquire_sim(modbus_t*& ctx, int)
{
    ++g_acquired;
    ctx = nullptr;
    return OpenModbusTcp(wxString(g_ip), 502, ctx) == LINK_OK ? LINK_OK : LINK_CONNECT_FAILED;
}

void release_sim(modbus_t*& ctx, int, int)
{
    ++g_released;
    CloseModbus(ctx);
}

// Stands in for a link that cannot be made, without touching the simulator.
int refuse(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return LINK_CONNECT_FAILED;
}

class SettingsWrite : public ::testing::Test {
protected:
    // Each call gets a new loopback address, so a case never reaches the server of the previous
    // one. The old server is dropped before the instrument it serves is replaced, and the hooks
    // are installed before the Device is built so it connects to this simulator. The request log
    // and counters are cleared last, so only the test's own traffic is counted.
    void Start(const char* fw, int password = 0)
    {
        g_ip = testsupport::loopback(++m_host);
        m_server.reset();
        sim::Qmt880Options o;
        o.firmware = fw;
        o.password = password;
        m_inst = std::make_unique<sim::Qmt880>(o);
        m_server = std::make_unique<sim::TcpServer>(*m_inst, g_ip, 502);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
        SetDeviceModbusHooks(acquire_sim, release_sim);
        m_device = std::make_unique<Device>(0, nullptr);
        ASSERT_TRUE(m_device->m_loaded);
        m_device->m_password = password;
        m_inst->clear_requests();
        g_acquired = g_released = 0;
    }
    // Removes the hooks so later tests do not reach this fixture's globals or a stopped server.
    void TearDown() override
    {
        SetDeviceModbusHooks(nullptr, nullptr);
        if (m_server)
            m_server->stop();
    }
    // Writes (functions 6 and 16): address and values, in order.
    std::vector<sim::Request> Writes() const
    {
        // Only function 6 (single register) and 16 (multiple registers) requests are kept; reads
        // are left out.
        std::vector<sim::Request> out;
        for (const sim::Request& r : m_inst->requests())
            if (r.function == 6 || r.function == 16)
                out.push_back(r);
        return out;
    }

    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::TcpServer> m_server;
    std::unique_ptr<Device> m_device;
    // Counts Start calls to pick the next loopback host.
    int m_host = 0;
};

} // namespace

// Every register of SETTINGS_WRITE_ORDER that the firmware has is written in order, then the
// password at 24990, then the store command; earlier firmware skips the registers listed for it,
// and the store must complete exactly once over a single link.
TEST_F(SettingsWrite, EveryRegisterInOrderThenThePasswordThenTheStore)
{
    struct Case {
        const char* fw;
        std::vector<uint16_t> skipped; // registers this firmware lacks
    } const cases[] = {
        {"1.12.6", {19042, 19043, 30100}},
        {"2.0.0", {30100}},
        {"2.2.0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        Start(c.fw, 4321);
        Device& d = *m_device;
        // A value above 16 bits, so both words of the register pair are checked: 76 * 65536 +
        // 19387 = 5000123, high word first.
        d.m_SETUP_ACFREQNOM = 5000123;
        d.m_UDP1_MAP[0] = 1;
        d.m_UDP1_MAP[1] = 2;
        d.m_QMTA_NTP_TIME_ZONE = -90;
        d.m_GPS_MODE = 1;
        const SettingsWriteResult r = write_all_settings(d);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.failed_register, 0);
        EXPECT_EQ(m_inst->stores_done(), 1);
        EXPECT_EQ(g_acquired, 1);
        EXPECT_EQ(g_released, 1);

        std::vector<uint16_t> expected;
        for (const SettingsRegister& reg : SETTINGS_WRITE_ORDER)
            if (std::find(c.skipped.begin(), c.skipped.end(), reg.address) == c.skipped.end())
                expected.push_back(reg.address);
        expected.push_back(24990);
        expected.push_back(REG_SETUP_SAVECMD);
        const std::vector<sim::Request> w = Writes();
        std::vector<uint16_t> addresses;
        for (const sim::Request& q : w)
            addresses.push_back(q.address);
        EXPECT_EQ(addresses, expected);
        EXPECT_EQ(m_inst->get_block(25007, 2), (std::vector<uint16_t>{76, 19387})); // 5000123
        EXPECT_EQ(m_inst->get_block(24201, 2), (std::vector<uint16_t>{1, 2}));
        // 19042 is written only on firmware 2.0 and later, where -90 arrives as its
        // two's-complement 16-bit word.
        if (d.m_fw >= 0x20000) {
            EXPECT_EQ(m_inst->get(19042), static_cast<uint16_t>(-90));
        }
        EXPECT_EQ(w.back().values, std::vector<uint16_t>{SETUP_STORE_CODE});
    }
}

// The case's fault range makes the simulator answer those registers with an exception; status 1 is
// a failed link, 2 a refused write and 3 a failed read-back. A failed password write names no
// register and its text has no name, and no case may finish a store.
TEST_F(SettingsWrite, TheFirstFailureEndsTheWriteAndNamesItsRegister)
{
    struct Case {
        const char* name;
        uint16_t fault_first, fault_last;
        sim::StoreCommand store;
        bool link = true;
        int status;
        uint16_t failed;
        const char* text;
        bool password_sent, store_sent; // asked for, answered or not
    } const cases[] = {
        {"no link", 0, 0, sim::StoreCommand::Immediate, false, 1, 0,
         "Ошибка доступа к ресурсам модбас", false, false},
        {"first register", 24200, 24200, sim::StoreCommand::Immediate, true, 2, 24200,
         "Ошибка записи регистра name:.UDP1_TOUT", false, false},
        {"interface", 24000, 24000, sim::StoreCommand::Immediate, true, 2, 24000,
         "Ошибка записи регистра name:.IFACE", false, false},
        {"password", 24990, 24993, sim::StoreCommand::Immediate, true, 2, 0,
         "Ошибка записи регистра", true, false},
        {"store code", 25000, 25000, sim::StoreCommand::Immediate, true, 2, 25000,
         "Ошибка записи регистра name:.SETUP_SAVECMD", true, true},
        {"read back", 0, 0, sim::StoreCommand::ReadFails, true, 3, 25000,
         "Ошибка чтения регистра name:.SETUP_SAVECMD", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("2.2.0");
        m_inst->set_store_command(c.store);
        if (c.fault_first)
            m_inst->add_exception_range(c.fault_first, c.fault_last);
        // Swapping in the refusing acquire hook leaves the simulator running but never reached, so
        // no write goes out.
        if (!c.link)
            SetDeviceModbusHooks(refuse, release_sim);
        testsupport::LogCapture log;
        const SettingsWriteResult r = write_all_settings(*m_device);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.failed_register, c.failed);
        EXPECT_EQ(settings_failure_text(r.status, r.failed_register, m_device->m_fw),
                  wxString::FromUTF8(c.text));
        EXPECT_EQ(m_inst->stores_done(), 0);
        bool password = false, store = false, after_fault = false;
        for (const sim::Request& q : Writes()) {
            password = password || q.address == 24990;
            store = store || q.address == REG_SETUP_SAVECMD;
            // Only the case faulting 24200 checks that nothing at all is written after the
            // failure, since 24200 is the first register written and no other write may follow it.
            if (c.fault_first == 24200)
                after_fault = after_fault || q.address != 24200;
        }
        EXPECT_EQ(password, c.password_sent);
        EXPECT_EQ(store, c.store_sent);
        EXPECT_FALSE(after_fault) << "nothing is written after the failing register";
        // Every link taken is given back, whichever step failed.
        EXPECT_EQ(g_released, g_acquired);
    }
}

// When the store never finishes, the wait is bounded and ends as a failed read of the store
// register. A register of 0 gives the text with no name, and 26004 has no name here, so its text
// shows the number.
TEST_F(SettingsWrite, AStoreThatNeverEndsIsAFailedReadBackAfterItsBound)
{
    Start("2.2.0");
    m_inst->set_store_command(sim::StoreCommand::Never);
    const SettingsWriteResult r = write_all_settings(*m_device);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, SETTINGS_READ_FAILED);
    EXPECT_EQ(r.failed_register, REG_SETUP_SAVECMD);
    EXPECT_EQ(settings_failure_text(r.status, 0, m_device->m_fw), L"Ошибка чтения регистра");
    EXPECT_EQ(settings_failure_text(2, 26004, m_device->m_fw), L"Ошибка записи регистра #:26004");
}

// The four registers go out in a fixed order whatever happens to the others, and failed_register
// names the one that was refused. A fault at 26004 still leaves one calibration store, a fault at
// 26000 leaves none, and the interval register carries the device's m_UDP1_TOUT, here 17, unless
// it is the one refused.
TEST_F(SettingsWrite, TheClockCalibrationResetWritesItsFourRegisters)
{
    struct Case {
        const char* name;
        uint16_t fault;
        uint16_t failed;
        int calibration_stores;
    } const cases[] = {
        {"all written", 0, 0, 1},
        {"first calibration register", 26004, 26004, 1},
        {"calibration store", 26000, 26000, 0},
        {"interval", 24200, 24200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("2.2.0");
        m_device->m_UDP1_TOUT = 17;
        if (c.fault)
            m_inst->add_exception_range(c.fault, c.fault);
        const RtcResetResult r = reset_rtc_calibration(*m_device);
        EXPECT_TRUE(r.linked);
        EXPECT_EQ(r.failed_register, c.failed);
        EXPECT_EQ(m_inst->calibration_stores(), c.calibration_stores);
        // Every write goes out once, whatever became of the others: a refused one is the
        // instrument's answer, not asked again.
        std::vector<uint16_t> order;
        for (const sim::Request& q : Writes())
            order.push_back(q.address);
        EXPECT_EQ(order, (std::vector<uint16_t>{26004, 26005, 26000, 24200}));
        if (c.fault != 24200) {
            EXPECT_EQ(m_inst->get(24200), 17);
        }
        EXPECT_EQ(g_released, g_acquired);
    }
}
