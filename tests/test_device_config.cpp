// The configuration image of an instrument against the simulated QMT-880 on loopback: what
// it reads for each firmware generation and storage, how it groups record maps, checks a
// journal table and formats the storage, as the instrument's request log shows it.
#include "device/device.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/regmap.h"
#include "device/setupstore.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The borrowing hooks of the tests: a fresh TCP link to the running case's instrument.
std::string g_ip;
// Counts calls of the acquire hook. Tests reset it together with g_released and compare the two,
// so each borrowed link must be given back exactly once, even on a failing path.
int g_acquired = 0;
int g_released = 0;

// Hook that Device calls to borrow a link. The int argument is ignored. Each call opens a new TCP
// link to the current case's address on port 502, so each borrowing is its own connection. Any
// open result other than LINK_OK is reported as LINK_CONNECT_FAILED.
int acquire_sim(modbus_t*& ctx, int)
{
    ++g_acquired;
    // Cleared first so the out-parameter never carries a pointer from an earlier borrowing into
    // the open call.
    ctx = nullptr;
    return OpenModbusTcp(wxString(g_ip), 502, ctx) == LINK_OK ? LINK_OK
                                                                     : LINK_CONNECT_FAILED;
}

// Hook that gives a borrowed link back. Both int arguments are ignored. It counts the call and
// then closes the context that acquire_sim opened.
void release_sim(modbus_t*& ctx, int, int)
{
    ++g_released;
    CloseModbus(ctx);
}

// Keeps only the text of error-level log entries, in the order they were logged, so other levels
// never disturb an expectation. Callers compare the whole vector, so both the number and the order
// of messages are checked.
std::vector<wxString> errors(const testsupport::LogCapture& log)
{
    std::vector<wxString> out;
    for (const auto& e : log.entries())
        if (e.first == wxLOG_Error)
            out.push_back(e.second);
    return out;
}

// The instrument's answers to Format's questions, and what Format showed.
struct ScriptedUi : FormatUi {
    // The answer Confirm gives. The "answered No" case sets it false and expects Format to stop
    // before borrowing a link.
    bool confirm = true;
    int abort_at = 0; // the UpdateProgress call (from 1) at which the user aborts
    // The UpdateProgress call (from 1) during which the program is asked to end; the window
    // itself answers "go on".
    int terminate_at = 0;
    // One counter per callback, so tests can check that each BeginProgress is paired with one
    // EndProgress and that Succeeded is reached at most once.
    int confirms = 0, begins = 0, ends = 0, successes = 0;
    // Every progress value, in the order shown. Its size is the 1-based call number that abort_at
    // and terminate_at are compared with.
    std::vector<unsigned> updates;

    bool Confirm() override { ++confirms; return confirm; }
    void BeginProgress() override { ++begins; }
    // Records the value first, so the size is this call's number. At terminate_at it sets
    // g_terminating but still returns true. It returns false only at abort_at. With abort_at left
    // at 0 it never aborts, because the size is at least 1 here.
    bool UpdateProgress(unsigned value) override
    {
        updates.push_back(value);
        if (static_cast<int>(updates.size()) == terminate_at)
            g_terminating = true;
        return static_cast<int>(updates.size()) != abort_at;
    }
    void EndProgress() override { ++ends; }
    void Succeeded() override { ++successes; }
};

// Fixture in which each case runs one simulated instrument behind a TCP server and installs the
// borrowing hooks. Device objects built afterwards read over those hooks. TearDown removes the
// hooks and stops the server.
class DeviceConfig : public ::testing::Test {
protected:
    void Start(const sim::Qmt880Options& options)
    {
        // A fresh address for every instrument of a case.
        g_ip = testsupport::loopback(++m_host);
        // The old server was built on the old instrument, so it is destroyed before that
        // instrument is replaced on the next line.
        m_server.reset();
        m_inst = std::make_unique<sim::Qmt880>(options);
        m_server = std::make_unique<sim::TcpServer>(*m_inst, g_ip, 502);
        std::string error;
        // A fatal assertion inside this helper returns only from Start. Callers continue into
        // their own checks, which then fail as well.
        ASSERT_TRUE(m_server->start(&error)) << error;
        // Reset here so the counts describe only the instrument started now, including the reads
        // done by a Device constructor.
        g_acquired = g_released = 0;
        // Installed only after the server is listening, so the first borrowing can already
        // connect.
        SetDeviceModbusHooks(acquire_sim, release_sim);
    }
    void TearDown() override
    {
        // Clearing the hooks restores the default borrowing, which always fails. Tests that do not
        // use this fixture therefore get no link.
        SetDeviceModbusHooks(nullptr, nullptr);
        // m_server is null only if Start was never reached.
        if (m_server)
            m_server->stop();
    }

    // Options for one instrument. The tests vary only the firmware string, the card size in
    // sectors and the storage mode. Everything else keeps the simulator's defaults.
    static sim::Qmt880Options Firmware(const char* fw, uint32_t card_sectors = 3862528,
                                       uint16_t sd_mode = 1)
    {
        sim::Qmt880Options o;
        o.firmware = fw;
        o.card_sectors = card_sectors;
        o.sd_mode = sd_mode;
        return o;
    }

    // Addresses written (functions 6 and 16), in order.
    std::vector<uint16_t> Writes() const
    {
        // Only the start address of each write is kept, so a multi-register write (function 16)
        // appears once, however many words it carries.
        std::vector<uint16_t> out;
        for (const sim::Request& r : m_inst->requests())
            if (r.function == 6 || r.function == 16)
                out.push_back(r.address);
        return out;
    }

    // Holds each request the tests inspect through requests(), clear_requests() and
    // request_count().
    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::TcpServer> m_server;
    // Number of loopback addresses used so far in this test.
    int m_host = 0;
};

// Position of the first request at the address, or -1.
int first_at(const std::vector<uint16_t>& addresses, uint16_t address)
{
    // Returns the index of the first match. Returning -1 lets callers assert that an address is
    // absent, and the index itself supports before-and-after comparisons of write order.
    const auto it = std::find(addresses.begin(), addresses.end(), address);
    return it == addresses.end() ? -1 : static_cast<int>(it - addresses.begin());
}

} // namespace

// ---------------------------------------------------------------------------
// Reading the configuration

TEST_F(DeviceConfig, ReadsWhatEachGenerationAndStorageHas)
{
    // One instrument setup and the image values expected after the Device constructor reads it.
    struct Case {
        const char* name;
        const char* fw;
        uint32_t sectors;
        uint16_t sd_mode;
        uint32_t sd_present;
        uint64_t sd_bytes;
        uint16_t mode_field;
        uint64_t storage;
        uint32_t block;
        uint16_t jbuf;
        int map_length;
        bool time_read; // NTP registers transferred
        bool gps_read;
    };
    // Storage follows the card only when the card is in use. At 1000 sectors, 1000 × 512 gives
    // 512000 bytes. At 16777216 sectors, 16777216 × 512 gives 8589934592. Otherwise the internal
    // size applies: 1564672 before 2.0.0 and 1523712 from 2.0.0, including 2.0.0 with sd_mode 0
    // and a card present.
    const Case cases[] = {
        {"1.12.5: no card registers", "1.12.5", 1000, 1, 0, 0, 0, 1564672, 4096, 0, 54, false, false},
        {"1.12.6 with a card", "1.12.6", 1000, 1, 2, 512000, 1, 512000, 4096, 0, 54, false, false},
        {"1.12.6 without a card", "1.12.6", 0, 1, 0, 0, 0, 1564672, 4096, 0, 54, false, false},
        {"2.0.0 card not used", "2.0.0", 1000, 0, 2, 512000, 0, 1523712, 4096, 4096, 246, true, false},
        {"2.0.5 card used", "2.0.5", 1000, 1, 2, 512000, 1, 512000, 512, 4096, 246, true, false},
        {"2.1.0 card of 8 GiB", "2.1.0", 16777216, 1, 2, 8589934592ull, 1, 8589934592ull, 512, 4096, 246, true, true},
        {"2.2.0 internal memory", "2.2.0", 0, 1, 0, 0, 0, 1523712, 4096, 4096, 246, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new instrument and address, so no state carries over from the previous
        // firmware.
        Start(Firmware(c.fw, c.sectors, c.sd_mode));
        // GPS off and a time zone of its own, so that a skipped register keeps 180 / 0.
        m_inst->set(19042, static_cast<uint16_t>(-120));
        m_inst->set(30100, 1);
        // Cleared after the set calls, so the request log holds only what the constructor reads.
        m_inst->clear_requests();
        testsupport::LogCapture log;
        // The constructor reads the whole configuration over a single borrowed link, which is why
        // each counter must end at exactly 1.
        Device d(0, nullptr);

        EXPECT_TRUE(d.m_loaded);
        EXPECT_TRUE(errors(log).empty());
        EXPECT_EQ(g_acquired, 1);
        EXPECT_EQ(g_released, 1);
        EXPECT_EQ(d.m_fw, VersionToInt(c.fw));
        EXPECT_EQ(d.m_serial, "00001");
        EXPECT_EQ(d.m_hwVersion, 3);
        EXPECT_EQ(d.m_sdPresent, c.sd_present);
        EXPECT_EQ(d.m_sdBytes, c.sd_bytes);
        EXPECT_EQ(d.m_SD_MODE, c.mode_field);
        EXPECT_EQ(d.m_storageBytes, c.storage);
        EXPECT_EQ(d.m_blockBytes, c.block);
        EXPECT_EQ(d.m_jbufSize, c.jbuf);
        EXPECT_EQ(d.m_mapLength, c.map_length);
        // -120 appears only when the time-zone register was read. Otherwise the image keeps its
        // default of 180.
        EXPECT_EQ(d.m_QMTA_NTP_TIME_ZONE, c.time_read ? -120 : 180);
        EXPECT_EQ(d.m_QMTA_NTP_LEEP_SECONDS, 35);
        EXPECT_EQ(d.m_GPS_MODE, c.gps_read ? 1 : 0);

        // The settings image holds the instrument's raw words.
        EXPECT_EQ(std::vector<uint16_t>(d.m_IPADDR, d.m_IPADDR + 4),
                  (std::vector<uint16_t>{192, 168, 11, 247}));
        EXPECT_EQ(d.m_RTUBAUD, 11);
        EXPECT_EQ(d.m_RTUADDR, 10);
        EXPECT_EQ(d.m_RTUPARITY, 2);
        EXPECT_EQ(d.m_SETUP_ULOWSETPOINT, 9000);
        EXPECT_EQ(d.m_SETUP_UHIGHSETPOINT, 11000);
        EXPECT_EQ(d.m_SETUP_DEFAULTMENUITEM, 9);
        EXPECT_EQ(d.m_UDP1_TOUT, 1);
        EXPECT_EQ(d.m_UDP2_TOUT, 0);
        EXPECT_EQ(std::vector<uint16_t>(d.m_UDP2_ADDR, d.m_UDP2_ADDR + 4),
                  (std::vector<uint16_t>{192, 168, 12, 19}));
        EXPECT_EQ(d.m_SETUP_ACFREQNOM, 5000000u);
        EXPECT_EQ(d.m_SETUP_UDIN, 220u);
        EXPECT_EQ(d.m_SETUP_KTU, 10);
        EXPECT_EQ(d.m_UDP1_MAP[1], 2);
        EXPECT_EQ(d.m_UDP2_PORT, 55000);
        // Names are packed two characters per word, the first character in the low byte.
        EXPECT_EQ(d.m_LOOKUP_NAME_P1[0], 'q' | ('m' << 8));
        EXPECT_EQ(d.m_journal[0].records, 1024u);
        EXPECT_EQ(d.m_journal[1].record_size, 22);
        EXPECT_EQ(d.m_recordMap[0][12], 16000);
        EXPECT_EQ(d.m_waveRecords, 10);
        EXPECT_EQ(d.m_actionPoints[0].on.conditions[0].register_address, 1000);
        EXPECT_EQ(d.m_actionPoints[0].on.conditions[0].value, 25300u);
        EXPECT_EQ(d.m_actionPoints[0].on.delay, 5);
        EXPECT_EQ(d.m_actionPoints[0].on.actions[0], 9);
        EXPECT_DOUBLE_EQ(d.m_scale[1], 1e5);

        // The order of the reads, by the first request of each step.
        std::vector<uint16_t> reads;
        for (const sim::Request& r : m_inst->requests())
            if (r.function == 3)
                reads.push_back(r.address);
        // From 2.0.0 on, the mode registers, the further journal-map parts and the time registers
        // are read as well.
        const bool b = d.m_fw >= FW_2_0_0;
        // Each step is identified by the address of its first request. Identification comes first:
        // 33, then 49, then 17.
        std::vector<uint16_t> steps = {33, 49, 17};
        // Card registers are read only from 1.12.6 on. 30001 is read only when 30000 reports a
        // card (sd_present 2).
        if (d.m_fw >= FW_1_12_6)
            steps.push_back(30000);
        if (c.sd_present == 2)
            steps.push_back(30001);
        if (b)
            steps.insert(steps.end(), {30005, 30004});
        steps.insert(steps.end(), {24200, 24210, 24201, 24211, 24203, 24213, 24207, 24217, 24000,
                                   24050, 24051, 24052, 24100, 24104, 24108, 24112, 24300, 24364,
                                   25002, 25003, 25006, 25009, 25010, 25500, 25501, 25502, 25503,
                                   25504, 25505, 25007, 25011, 25005, 25004, 22000, 22002, 22400});
        if (b)
            steps.insert(steps.end(), {32000, 32100});
        steps.insert(steps.end(), {22050, 22380, 20000, 20080, 20090, 20100, 21590, 31100, 25800});
        if (b)
            steps.insert(steps.end(), {19042, 19043});
        if (c.gps_read)
            steps.push_back(30100);
        // Keeps the first appearance of each step address in reading order and ignores all other
        // addresses. The comparison therefore checks the order of steps, not how many requests
        // each step took.
        std::vector<uint16_t> seen;
        for (uint16_t a : reads)
            if (std::find(steps.begin(), steps.end(), a) != steps.end() &&
                std::find(seen.begin(), seen.end(), a) == seen.end())
                seen.push_back(a);
        EXPECT_EQ(seen, steps);
        // A register that belongs to an optional step must not be read at all when that step is
        // not expected for the case.
        for (uint16_t absent : {30000, 30001, 30004, 30005, 32000, 19042, 30100})
            if (std::find(steps.begin(), steps.end(), absent) == steps.end()) {
                EXPECT_EQ(first_at(reads, absent), -1) << absent;
            }
        // The last request is the GPS mode when it is read, otherwise the second time register on
        // 2.x, otherwise 25804 at the end of the block read from 25800.
        EXPECT_EQ(reads.back(), c.gps_read ? 30100 : b ? 19043 : 25804);
        // Stopped here because the next case's Start replaces the instrument and the server.
        m_server->stop();
    }
}

TEST_F(DeviceConfig, ALinkThatCannotBeBorrowedLeavesAnEmptyImage)
{
    Start(Firmware("2.2.0"));
    SetDeviceModbusHooks(nullptr, nullptr); // the default borrowing always fails
    m_inst->clear_requests();
    // Borrowing fails inside the constructor, so nothing reaches the simulator. The image falls
    // back to the older 54-word map length with no visible registers.
    Device d(3, nullptr);
    EXPECT_FALSE(d.m_loaded);
    EXPECT_EQ(d.m_visibleCount, 0);
    EXPECT_TRUE(d.m_visibleAddress.empty());
    EXPECT_EQ(d.m_mapLength, 54);
    EXPECT_EQ(m_inst->request_count(), 0u);

    // Captured only after construction, so any message logged by the failed constructor is not
    // counted.
    testsupport::LogCapture log;
    // The settings read leaves the link to its caller's one box (with_failure_cause).
    EXPECT_FALSE(d.ReadAllSettings(nullptr));
    EXPECT_TRUE(errors(log).empty());
    // GetFW, unlike ReadAllSettings, logs the access failure itself, and exactly once.
    EXPECT_FALSE(d.GetFW(nullptr));
    EXPECT_EQ(errors(log), std::vector<wxString>(1, L"Ошибка досупа к ресурсам модбас"));
}

TEST_F(DeviceConfig, AFailedFirmwareReadBuildsTheOldImageAndReadsNothingMore)
{
    Start(Firmware("2.2.0"));
    // Any read that touches 33 to 48 fails, so the firmware version is never obtained.
    m_inst->add_exception_range(33, 48);
    m_inst->clear_requests();
    Device d(0, nullptr);
    EXPECT_FALSE(d.m_loaded);
    EXPECT_EQ(d.m_fw, 0u);
    EXPECT_EQ(d.m_mapLength, 54);
    // With m_fw at 0 the image is built for the older map. That gives 54 words and 92 visible
    // entries.
    EXPECT_EQ(d.m_visibleCount, 92); // "---" and the 91 captions of the older map
    EXPECT_EQ(g_released, 1);
    // Every request went to 33, so no read is tried after the firmware read fails.
    for (const sim::Request& r : m_inst->requests())
        EXPECT_EQ(r.address, 33);
}

TEST_F(DeviceConfig, ReadFailuresNameTheirRegister)
{
    struct Case {
        uint16_t first, last;
        std::vector<wxString> messages; // none: the caller reports it
    };
    // Each fault affects one register. An empty list means ReadAllSettings returns false without
    // logging anything itself. For 25802, two messages come in order: first from the scale read,
    // then from the settings read around it.
    const Case cases[] = {
        {30005, 30005, {L"Ошибка чтения sd_mode"}},
        {30004, 30004, {}},
        {24300, 24300, {}},
        {32500, 32500, {}}, // the journal table: log 1's second map part
        {20500, 20500, {L"Ошибка чтения QMT_AP_NUM"}},
        {31100, 31100, {L"Ошибка чтения analyse_on_off"}},
        // The scale factors' own message first, then the settings read's.
        {25802, 25802, {L"Ошибка чтения QMTA_MBSCALE_I", L"Ошибка чтения mb_scale"}},
        {19042, 19042, {L"Ошибка чтения NTP_TIME_ZONE"}},
        {19043, 19043, {L"Ошибка чтения QMTA_NTP_LEEP_SECONDS"}},
        {30100, 30100, {L"Ошибка чтения QMTA_GPS"}},
    };
    Start(Firmware("2.2.0"));
    // A single loaded Device is reused. Each case re-reads all settings with only its own fault
    // active.
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // Clears fault state left by the previous case before a new range is added.
        m_inst->reset_faults();
        m_inst->clear_exception_ranges();
        m_inst->add_exception_range(c.first, c.last);
        testsupport::LogCapture log;
        // Even when the read fails, ReadAllSettings borrows the link once and gives it back once.
        const int released = g_released;
        EXPECT_FALSE(d.ReadAllSettings(nullptr));
        EXPECT_EQ(g_released, released + 1);
        EXPECT_EQ(errors(log), c.messages);
    }
}

// A failed identification read ends GetFW quietly; what was read before it stays, the
// serial number only changes when it was read itself.
TEST_F(DeviceConfig, AFailedIdentificationReadKeepsWhatCameBefore)
{
    struct Case {
        uint16_t failing; // .SWVER, .HWVER, .SERIAL
        uint32_t fw;
        int hw;
    };
    // When the firmware read fails, m_fw stays 0. Once the firmware is read, it is 0x20200. Only
    // when 17 fails has the hardware read at 49 succeeded, so hw changes from 3 to 7.
    const Case cases[] = {{33, 0, 3}, {49, 0x20200, 3}, {17, 0x20200, 7}};
    Start(Firmware("2.2.0"));
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    ASSERT_EQ(d.m_hwVersion, 3);
    // Puts the text "7" into the hardware-version registers, 8 words from 49, so a successful
    // hardware read shows up as a change from 3.
    m_inst->set_text(49, 8, "7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Both fields are reset before each case, so a value can only change through this GetFW
        // call.
        d.m_hwVersion = 3;
        d.m_serial = "kept";
        m_inst->clear_exception_ranges();
        m_inst->add_exception_range(c.failing, c.failing);
        testsupport::LogCapture log;
        const int released = g_released;
        EXPECT_FALSE(d.GetFW(nullptr));
        EXPECT_EQ(g_released, released + 1);
        EXPECT_TRUE(errors(log).empty());
        EXPECT_EQ(d.m_fw, c.fw);
        EXPECT_EQ(d.m_hwVersion, c.hw);
        EXPECT_EQ(d.m_serial, "kept");
    }
    m_inst->clear_exception_ranges();
    // With all faults gone, the serial read runs again and replaces "kept".
    EXPECT_TRUE(d.GetFW(nullptr));
    EXPECT_EQ(d.m_serial, "00001");
}

// ---------------------------------------------------------------------------
// Register image and run tables

TEST_F(DeviceConfig, TheRegisterImageCoversEveryElementOfTheVisibleRegisters)
{
    Start(Firmware("2.2.0"));
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);

    wxSortedArrayString names;
    int count = 0;
    // Map 1 is the newer record map. The count it returns must equal the image's visible count,
    // 104 on this firmware.
    d.FillRegisterNames(1, count, names);
    EXPECT_EQ(count, d.m_visibleCount);
    EXPECT_EQ(static_cast<int>(names.size()), count);
    // Index 0 is the "---" placeholder. Its address is 0.
    EXPECT_EQ(names[0], "---");
    EXPECT_EQ(count, 104);
    EXPECT_EQ(d.m_visibleAddress[0], 0);
    EXPECT_EQ(d.m_image[0].name_list, -1);
    // A visible_index of 0 marks a register that is not visible, which shares the placeholder's
    // slot.
    EXPECT_EQ(d.m_image[25000].visible_index, 0); // a setup register is never visible

    // URMS: three 32-bit elements from 1000.
    const int v = d.m_image[1000].visible_index;
    EXPECT_EQ(d.m_visibleAddress[v], 1000);
    EXPECT_EQ(names[v], reg_find(d.m_fw, 1000)->caption);
    // URMS spans six words at 1000. Word k belongs to element k / 2, so 0,0,1,1,2,2. The first
    // word of each element has start_words 2 and the divisor DIV_U. The second word has
    // start_words 0 and divisor 0.
    const int element[] = {0, 0, 1, 1, 2, 2}, start[] = {2, 0, 2, 0, 2, 0};
    for (int k = 0; k < 6; ++k) {
        const RegImageEntry& e = d.m_image[1000 + k];
        EXPECT_EQ(e.element_index, element[k]) << k;
        EXPECT_EQ(e.start_words, start[k]) << k;
        EXPECT_EQ(e.base_address, 1000);
        EXPECT_EQ(e.element_count, 3);
        EXPECT_EQ(e.divisor, k % 2 ? 0.0 : DIV_U) << k;
    }
    // The element-name list of URMS. Its third suffix, for element 2, is "L3".
    const wxArrayString& suffixes = d.m_elementNames[d.m_image[1004].name_list];
    ASSERT_EQ(suffixes.size(), 3u);
    EXPECT_EQ(suffixes[2], "L3");

    // The older map has fewer captions, and older firmware of one map fewer still.
    wxSortedArrayString old_names;
    // Map 0, the older map, yields 92 captions.
    d.FillRegisterNames(0, count, old_names);
    EXPECT_EQ(count, 92);
    EXPECT_EQ(old_names[0], "---");
}

TEST_F(DeviceConfig, GroupLogMapCountsRunsInElements)
{
    struct Case {
        const char* name;
        // The run table holds a count at the word where each run starts and 0 on the words the run
        // covers. For 1028,1029,1030 there are three 16-bit elements, giving 3,0,0. The pair
        // 16000,16001 is one 32-bit element, giving 1,0. Three empty words give a run of 3 counted
        // in words.
        std::vector<uint16_t> map;   // the first words; the rest stay 0
        std::vector<uint16_t> runs;  // the first run words expected
    };
    const Case cases[] = {
        {"16-bit elements, then one 32-bit element", {1028, 1029, 1030, 16000, 16001}, {3, 0, 0, 1, 0}},
        {"two 32-bit registers back to back", {1000, 1001, 1002, 1003, 1100, 1101},
         {2, 0, 0, 0, 1, 0}},
        {"words of one register in any order", {1002, 1000, 1001, 1003}, {2, 0, 0, 0}},
        {"a run of empty words counts words", {1000, 1001, 0, 0, 0, 1100, 1101}, {1, 0, 3, 0, 0, 1, 0}},
    };
    Start(Firmware("2.2.0"));
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the whole map 5 before copying the case's first words, so nothing is left from
        // the previous case.
        std::fill(std::begin(d.m_recordMap[5]), std::end(d.m_recordMap[5]), 0);
        std::copy(c.map.begin(), c.map.end(), d.m_recordMap[5]);
        d.GroupLogMap(5);
        EXPECT_EQ(std::vector<uint16_t>(d.m_runTable[5], d.m_runTable[5] + c.runs.size()), c.runs);
        // The empty tail is one run of words up to the map length.
        EXPECT_EQ(d.m_runTable[5][c.map.size()], RECORD_MAP_WORDS - c.map.size());
    }
}

TEST_F(DeviceConfig, GroupLogMapStopsAtTheOlderMapLength)
{
    Start(Firmware("1.12.6"));
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    // Filling with 7 shows which run words GroupLogMap writes. Word 54 keeps 7, so nothing past
    // the older map length is touched.
    std::fill(std::begin(d.m_runTable[1]), std::end(d.m_runTable[1]), 7);
    d.GroupLogMap(1); // the simulator's log 1: URMS in its first six words
    EXPECT_EQ(d.m_runTable[1][0], 3);
    // The six URMS words form one run of 3 elements. The remaining 54 - 6 = 48 empty words are one
    // run.
    EXPECT_EQ(d.m_runTable[1][6], 54 - 6);
    EXPECT_EQ(d.m_runTable[1][54], 7);
}

// A re-read replaces a map loaded from a file; the older map has no words beyond 54, so
// they read as 0 rather than keeping the loaded ones.
TEST_F(DeviceConfig, ReadingTheJournalTableReplacesEveryMapWord)
{
    // Once for each map generation, with a new instrument each time.
    for (const char* fw : {"1.12.6", "2.2.0"}) {
        SCOPED_TRACE(fw);
        Start(Firmware(fw));
        Device d(0, nullptr);
        ASSERT_TRUE(d.m_loaded);
        if (d.m_fw >= FW_2_0_0)
            m_inst->set(32000 + 500 * 2 + 46, 1100); // log 2, map word 100
        // Words set here, as if loaded from a file, so the re-read can be seen overwriting them.
        d.m_recordMap[2][100] = 1200;
        d.m_recordMap[2][0] = 1200;
        // Cleared so the re-read must restore the instrument's 10 wave records.
        d.m_waveRecords = 0;
        EXPECT_TRUE(d.ReadJournalTable(nullptr));
        EXPECT_EQ(d.m_recordMap[2][0], 0);
        EXPECT_EQ(d.m_recordMap[2][100], d.m_fw >= FW_2_0_0 ? 1100 : 0);
        EXPECT_EQ(d.m_waveRecords, 10);
        m_server->stop();
    }
}

// ---------------------------------------------------------------------------
// Checking a journal table against the storage

TEST(CheckJournal, Cases)
{
    struct Log {
        int index;
        uint32_t records;
        uint16_t size;
    };
    struct Case {
        const char* name;
        uint32_t fw;
        uint64_t storage;
        uint32_t block;
        uint16_t jbuf;
        uint16_t waves;
        std::vector<Log> logs;
        const wchar_t* message; // null: accepted
    };
    // 512000000 bytes of card. The case names give the byte slot per record: 22 words take 64
    // bytes, 54 take 128 and 246 take 512. So 1000 × 128 = 128000 is 250 blocks of 512 and fits.
    // 1001 × 64 = 64064 is no block multiple. Two 512-byte records exceed a 1000-byte buffer. Two
    // logs of 8192 × 128 = 2097152 bytes exceed 1523712.
    const uint64_t card = 512000000;
    const Case cases[] = {
        {"card: 1000 records of 128 bytes", FW_2_0_0, card, 512, 4096, 0, {{0, 1000, 54}}, nullptr},
        {"card: 64 064 bytes is no block multiple", FW_2_0_0, card, 512, 4096, 0, {{0, 1001, 22}},
         L"Таблица распределения журнала некорректна"},
        {"RAM buffer of 1000 bytes for two 512-byte records", FW_2_0_0, card, 512, 1000, 0,
         {{0, 100, 246}, {1, 100, 246}}, L"Превышен размер буфера оперативной памяти"},
        {"unused log with records is ignored", FW_2_0_0, card, 512, 4096, 0, {{3, 5, 0}}, nullptr},
        {"logs beyond the storage", FW_2_0_0, 1523712, 4096, 4096, 0,
         {{0, 8192, 54}, {1, 8192, 54}}, L"Превышен размер лога"},
        {"no room left for the waveforms", FW_2_0_0, 1523712, 4096, 4096, 10, {{0, 11776, 54}},
         L"Таблица распределения журнала некорректна"},
        {"a card of 8 GiB holds 5 GB of records", FW_2_1_0, 8589934592ull, 512, 4096, 10,
         {{0, 40000000, 54}}, nullptr},
        {"no storage read", FW_2_0_0, 0, 0, 0, 0, {}, L"Таблица распределения журнала некорректна"},
        {"old: 1024 records of 54 words", FW_1_12_6, 1564672, 4096, 0, 10, {{0, 1024, 54}}, nullptr},
        {"old: an unused log still takes its words", FW_1_12_6, 1564672, 4096, 0, 0, {{2, 5, 0}},
         L"Таблица распределения журнала некорректна"},
        {"old: logs beyond the storage", FW_1_12_6, 1564672, 4096, 0, 0,
         {{0, 8192, 54}, {1, 8192, 54}}, L"Превышен размер лога"},
        {"old: no room left for the waveforms", FW_1_12_6, 1564672, 4096, 0, 10, {{0, 12224, 54}},
         L"Первышен размер лога"},
        {"old: block size 0", FW_1_12_6, 1564672, 0, 0, 0, {}, L"Таблица распределения журнала некорректна"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built while the default failing borrowing is installed, so only the fields set below
        // feed CheckJournal.
        Device d(0, nullptr); // not loaded: no link in this test
        d.m_fw = c.fw;
        d.m_storageBytes = c.storage;
        d.m_blockBytes = c.block;
        d.m_jbufSize = c.jbuf;
        d.m_waveRecords = c.waves;
        // Only the listed logs are filled. The rest keep what the unloaded image holds.
        for (const Log& l : c.logs)
            d.m_journal[l.index] = {l.records, l.size};
        testsupport::LogCapture log;
        // The result must be true exactly when no message is expected. A rejection logs exactly
        // one error.
        EXPECT_EQ(d.CheckJournal(), c.message == nullptr);
        const std::vector<wxString> expected =
            c.message ? std::vector<wxString>{c.message} : std::vector<wxString>{};
        EXPECT_EQ(errors(log), expected);
    }
}

// ---------------------------------------------------------------------------
// Writing back and formatting

TEST_F(DeviceConfig, FormatWritesTheConfigurationThenCommandsAndFollowsTheProgress)
{
    sim::Qmt880Options o = Firmware("2.2.0");
    o.password = 4321;
    // The format lasts 150 ms, so several progress reads happen before it ends.
    o.format_ms = 150;
    Start(o);
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    d.m_password = 4321;
    // Log 2 is given 512 records of 22 words, plus map words at positions 0 and 200, so the
    // written table and map parts can be found on the instrument afterwards.
    d.m_journal[2] = {512, 22};
    d.m_recordMap[2][0] = 1100;
    d.m_recordMap[2][200] = 1101;
    d.m_actionPoints[7].off.actions[3] = 14;
    m_inst->clear_requests();
    // Reset after construction, so only Format's own borrowing is counted.
    g_acquired = g_released = 0;

    ScriptedUi ui;
    testsupport::LogCapture log;
    d.Format(ui);

    EXPECT_TRUE(errors(log).empty());
    EXPECT_EQ(ui.confirms, 1);
    EXPECT_EQ(ui.begins, 1);
    EXPECT_EQ(ui.ends, 1);
    EXPECT_EQ(ui.successes, 1);
    EXPECT_EQ(g_acquired, 1);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(m_inst->formats_done(), 1);
    ASSERT_GE(ui.updates.size(), 3u);
    // Progress never goes down and rises at least once between the first and last update.
    EXPECT_TRUE(std::is_sorted(ui.updates.begin(), ui.updates.end()));
    EXPECT_LT(ui.updates.front(), ui.updates.back());

    // Mode, journal table and maps, action points, password, then the command, last.
    const std::vector<uint16_t> w = Writes();
    // Index of the first write to each area, used to check the order: mode, table, map part,
    // waves, the action points from first to last, then the password.
    const int mode = first_at(w, 30005), table = first_at(w, 22000), map3 = first_at(w, 35600),
              wave = first_at(w, 22380), ap = first_at(w, 20000), ap_end = first_at(w, 21590),
              pwd = first_at(w, 24990);
    EXPECT_EQ(mode, 0);
    EXPECT_LT(mode, table);
    EXPECT_LT(table, map3);
    EXPECT_LT(map3, wave);
    EXPECT_LT(wave, ap);
    EXPECT_LT(ap, ap_end);
    EXPECT_LT(ap_end, pwd);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), 23205);
    // The first single-register write (function 6) is the format command. If there is none, a
    // default Request is returned so the expectations fail cleanly.
    const sim::Request command = [&] {
        for (const sim::Request& r : m_inst->requests())
            if (r.function == 6)
                return r;
        return sim::Request();
    }();
    EXPECT_EQ(command.address, 23205);
    // Command 7 is sent because this instrument has a card in use.
    EXPECT_EQ(command.values, std::vector<uint16_t>{7});
    // The instrument keeps what was written.
    EXPECT_EQ(m_inst->get_block(22100, 3), (std::vector<uint16_t>{0, 512, 22}));
    EXPECT_EQ(m_inst->get(22600), 1100);
    EXPECT_EQ(m_inst->get(33000 + 146), 1101); // word 200 lies in the third map register
    EXPECT_EQ(m_inst->get(21593), 14);
    // The result register reads 0 after a successful format.
    EXPECT_EQ(m_inst->get(23206), 0);
}

TEST_F(DeviceConfig, FormatCommandFollowsTheStorageInUse)
{
    struct Case {
        const char* fw;
        uint32_t sectors;
        uint16_t sd_mode;
        uint16_t command;
    };
    // 7 is sent only when a card is in use. 2.0.0 with sd_mode 0, 1.12.6 with no card, and 1.12.5,
    // which has no card registers, all get 2.
    const Case cases[] = {
        {"2.0.0", 1000000, 1, 7}, {"2.0.0", 1000000, 0, 2}, {"1.12.6", 1000000, 1, 7},
        {"1.12.6", 0, 1, 2},      {"1.12.5", 1000000, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fw) + " sectors " + std::to_string(c.sectors));
        Start(Firmware(c.fw, c.sectors, c.sd_mode));
        Device d(0, nullptr);
        ASSERT_TRUE(d.m_loaded);
        m_inst->clear_requests();
        ScriptedUi ui;
        d.Format(ui);
        EXPECT_EQ(ui.successes, 1);
        std::vector<uint16_t> values;
        // Keeps the values of the last single-register write, which is the command.
        for (const sim::Request& r : m_inst->requests())
            if (r.function == 6)
                values = r.values;
        EXPECT_EQ(values, std::vector<uint16_t>{c.command});
        // The older map has no mode register and no further map parts to write.
        const bool b = d.m_fw >= FW_2_0_0;
        EXPECT_EQ(first_at(Writes(), 30005) >= 0, b);
        EXPECT_EQ(first_at(Writes(), 32000) >= 0, b);
        m_server->stop();
    }
}

TEST_F(DeviceConfig, FormatFailuresEndWithOneMessageAndGiveTheLinkBack)
{
    struct Case {
        const char* name;
        std::function<void(sim::Qmt880&, Device&, ScriptedUi&)> arrange;
        const wchar_t* message; // null: none
        bool borrowed;          // the link was taken
        bool progress;          // the progress window opened
        bool command;           // the format command was sent
    };
    // Cases are ordered by how far Format gets. A refusal, a table that does not fit, or a link
    // that cannot be borrowed ends before any borrowing. A refused write ends before progress
    // starts. From the command on, the command has been sent. A wrong password gives status 3 and
    // a failed format gives status 1, both after progress has started.
    const Case cases[] = {
        {"answered No", [](sim::Qmt880&, Device&, ScriptedUi& ui) { ui.confirm = false; },
         nullptr, false, false, false},
        {"table does not fit", [](sim::Qmt880&, Device& d, ScriptedUi&) { d.m_journal[0].records = 1; },
         L"Таблица распределения журнала некорректна", false, false, false},
        {"link not available",
         [](sim::Qmt880&, Device&, ScriptedUi&) { SetDeviceModbusHooks(nullptr, nullptr); },
         L"Ошибка досупа к ресурсам модбас", false, false, false},
        {"mode refused", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(30005, 30005); },
         L"Ошибка записи QMTA_SD_MODE", true, false, false},
        {"table refused", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(22150, 22150); },
         L"Ошибка записи карты", true, false, false},
        {"action point refused", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(20590, 20590); },
         L"Ошибка записи QMT_AP_NUM", true, false, false},
        {"password refused", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(24990, 24993); },
         L"Ошибка записи пароля", true, false, false},
        {"command refused", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(23205, 23205); },
         L"Ошибка записи команды форматирования\nПрибор отказал в выполнении запроса", true, false, true},
        {"progress unreadable", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(23208, 23208); },
         L"Ошибка чтения процентов форматирования", true, true, true},
        {"result unreadable", [](sim::Qmt880& s, Device&, ScriptedUi&) { s.add_exception_range(23206, 23206); },
         L"Ошибка чтения результата", true, true, true},
        {"wrong password", [](sim::Qmt880&, Device& d, ScriptedUi&) { d.m_password = 1; },
         L"Ошибка выполнения команды, status #3", true, true, true},
        {"format failed",
         [](sim::Qmt880& s, Device&, ScriptedUi&) { s.set_format(sim::FormatMode::Fails, std::chrono::milliseconds(30)); },
         L"Ошибка выполнения команды, status #1", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(Firmware("2.1.0"));
        Device d(0, nullptr);
        ASSERT_TRUE(d.m_loaded);
        ScriptedUi ui;
        // Runs after the Device has loaded, so faults and edits affect only Format, not the image
        // reading.
        c.arrange(*m_inst, d, ui);
        m_inst->clear_requests();
        g_acquired = g_released = 0;
        testsupport::LogCapture log;
        d.Format(ui);

        const std::vector<wxString> expected =
            c.message ? std::vector<wxString>{c.message} : std::vector<wxString>{};
        EXPECT_EQ(errors(log), expected);
        EXPECT_EQ(g_acquired, c.borrowed ? 1 : 0);
        // Every path that borrows gives the link back exactly once.
        EXPECT_EQ(g_released, g_acquired);
        EXPECT_EQ(ui.begins, c.progress ? 1 : 0);
        // Each opened progress window is closed once, and no failure reaches Succeeded.
        EXPECT_EQ(ui.ends, ui.begins);
        EXPECT_EQ(ui.successes, 0);
        EXPECT_EQ(first_at(Writes(), 23205) >= 0, c.command);
        if (!c.borrowed) {
            EXPECT_EQ(m_inst->request_count(), 0u);
        }
        if (!c.command) {
            EXPECT_EQ(m_inst->formats_done(), 0);
        }
        // Puts the hooks back after arrange may have cleared them.
        SetDeviceModbusHooks(acquire_sim, release_sim);
        m_server->stop();
    }
}

// A confirmed abort, and a termination request (the program asked to end) that comes in
// while the progress window answers, end the wait alike.
TEST_F(DeviceConfig, AnAbortedFormatLetsTheInstrumentGoOnAndSaysNothing)
{
    struct Clear {
        // The destructor clears the flag even if an assertion leaves the test early, so
        // g_terminating does not carry into later tests.
        ~Clear() { g_terminating = false; }
    } clear;
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "termination request" : "abort");
        sim::Qmt880Options o = Firmware("2.2.0");
        // The simulated format never finishes, so only the abort or the termination request can
        // end the wait.
        o.format_mode = sim::FormatMode::Never;
        Start(o);
        Device d(0, nullptr);
        ASSERT_TRUE(d.m_loaded);
        ScriptedUi ui;
        (terminate ? ui.terminate_at : ui.abort_at) = 4;
        // A format that does not stop is ended here, and fails below.
        if (terminate)
            ui.abort_at = 10;
        testsupport::LogCapture log;
        d.Format(ui);
        // Cleared right after Format, so the checks and the next iteration run without the flag.
        g_terminating = false;
        const size_t requests = m_inst->request_count();

        // The wait ends at the fourth update in both modes. In the termination run, abort_at 10 is
        // never reached.
        EXPECT_EQ(ui.updates.size(), 4u);
        EXPECT_EQ(ui.ends, 1);
        EXPECT_EQ(ui.successes, 0);
        EXPECT_TRUE(errors(log).empty());
        EXPECT_EQ(g_released, g_acquired);
        EXPECT_EQ(m_inst->get(23205), 7); // still formatting
        // The last request was a progress read: nothing was sent after the abort.
        EXPECT_EQ(m_inst->requests().back().address, 23208);
        // After 30 ms the request count is unchanged, so no polling continues after Format
        // returns.
        wxMilliSleep(30);
        EXPECT_EQ(m_inst->request_count(), requests);
    }
}

TEST_F(DeviceConfig, WritesBorrowTheLinkThemselves)
{
    Start(Firmware("2.0.0"));
    Device d(0, nullptr);
    ASSERT_TRUE(d.m_loaded);
    g_acquired = g_released = 0;

    // The password is written as four decimal digits, thousands first. For example, 42 becomes
    // 0,0,4,2 and 9999 becomes 9,9,9,9.
    for (int p : {0, 42, 907, 9999}) {
        d.m_password = p;
        EXPECT_TRUE(d.WritePWD(nullptr));
        EXPECT_EQ(m_inst->get_block(24990, 4),
                  (std::vector<uint16_t>{uint16_t(p / 1000), uint16_t(p / 100 % 10),
                                         uint16_t(p / 10 % 10), uint16_t(p % 10)}))
            << p;
    }
    // A condition is written as its three words followed by the 32-bit value, high word first:
    // 0x1234, then 0x5678.
    d.m_actionPoints[3].on.conditions[2] = {5, 6, 1100, 0x12345678};
    d.m_actionPoints[3].off.delay = 77;
    EXPECT_TRUE(d.WriteAP(nullptr));
    EXPECT_EQ(m_inst->get_block(20640, 5), (std::vector<uint16_t>{5, 6, 1100, 0x1234, 0x5678}));
    EXPECT_EQ(m_inst->get(20780), 77);
    // 70000 records do not fit in one word. The count is written as a high word of 1 and a low
    // word of 70000 - 65536 = 4464.
    d.m_journal[4].records = 70000;
    EXPECT_TRUE(d.WriteJournalTable(nullptr));
    EXPECT_EQ(m_inst->get_block(22200, 2), (std::vector<uint16_t>{1, 70000 - 65536}));

    // A second image reads the instrument back, to show the values survived the writes.
    Device back(0, nullptr);
    ASSERT_TRUE(back.m_loaded);
    EXPECT_EQ(back.m_actionPoints[3].on.conditions[2].value, 0x12345678u);
    EXPECT_EQ(back.m_journal[4].records, 70000u);
    // Seven borrowings: four WritePWD calls, WriteAP, WriteJournalTable and the constructor of
    // back.
    EXPECT_EQ(g_acquired, 7);
    EXPECT_EQ(g_released, 7);

    // Fault ranges accumulate here, so after 20000 is added both the action-point write and the
    // read fail, each with its own message.
    m_inst->add_exception_range(24990, 24990);
    testsupport::LogCapture log;
    EXPECT_FALSE(d.WritePWD(nullptr));
    m_inst->add_exception_range(22000, 22000);
    EXPECT_FALSE(d.WriteJournalTable(nullptr));
    m_inst->add_exception_range(20000, 20000);
    EXPECT_FALSE(d.WriteAP(nullptr));
    EXPECT_FALSE(d.ReadAP(nullptr));
    EXPECT_EQ(errors(log), (std::vector<wxString>{L"Ошибка записи пароля", L"Ошибка записи карты",
                                                  L"Ошибка записи QMT_AP_NUM",
                                                  L"Ошибка чтения QMT_AP_NUM"}));
    EXPECT_EQ(g_released, g_acquired);
}

TEST_F(DeviceConfig, AnImageTakesThePasswordLastConfirmed)
{
    sim::Qmt880Options o = Firmware("2.2.0");
    o.password = 4321;
    Start(o);
    const int saved = g_last_password;
    // The constructor takes the last confirmed password. The global is restored right after, so it
    // does not carry into other tests.
    g_last_password = 4321;
    Device d(0, nullptr);
    g_last_password = saved;
    ASSERT_TRUE(d.m_loaded);
    EXPECT_EQ(d.m_password, 4321);
    ASSERT_TRUE(d.WritePWD(nullptr));
    // 4321 is written as the digits 4, 3, 2, 1.
    EXPECT_EQ(m_inst->get_block(24990, 4), (std::vector<uint16_t>{4, 3, 2, 1}));
}

// The store hand-shake: the code written once, then the register read until it is clear.
TEST_F(DeviceConfig, StoreHandShakeEndsAsTheInstrumentAnswers)
{
    using sim::StoreCommand;
    struct Case {
        const char* name;
        StoreCommand mode;
        int reads;          // AfterReads
        int password;       // written before the command; the instrument's is 907
        int limit_ms;
        StoreResult result;
        int stores;
        int min_reads, max_reads; // reads of .SETUP_SAVECMD the workstation made
    };
    // Immediate clears on the first read, and AfterReads with 3 clears on the third. Never with a
    // 300 ms limit gives Timeout after 2 to 40 reads. A refused read gives ReadFailed after 1 to
    // 11 reads. With the wrong password 1, the register reads clear at once and the result is Ok,
    // yet nothing is stored.
    const Case cases[] = {
        {"at once", StoreCommand::Immediate, 0, 907, 2000, StoreResult::Ok, 1, 1, 1},
        {"after three reads", StoreCommand::AfterReads, 3, 907, 2000, StoreResult::Ok, 1, 3, 3},
        {"never", StoreCommand::Never, 0, 907, 300, StoreResult::Timeout, 0, 2, 40},
        {"read refused", StoreCommand::ReadFails, 0, 907, 2000, StoreResult::ReadFailed, 0, 1, 11},
        {"wrong password", StoreCommand::Never, 0, 1, 2000, StoreResult::Ok, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Qmt880Options o = Firmware("2.2.0");
        o.password = 907;
        Start(o);
        m_inst->set_store_command(c.mode, c.reads);
        modbus_t* ctx = nullptr;
        // store_setup works on a given context, so the link is opened directly rather than through
        // the hooks.
        ASSERT_EQ(OpenModbusTcp(wxString(g_ip), 502, ctx), LINK_OK);
        const uint16_t digits[4] = {uint16_t(c.password / 1000), uint16_t(c.password / 100 % 10),
                                    uint16_t(c.password / 10 % 10), uint16_t(c.password % 10)};
        // The password digits are written with the instrument's key before the store command.
        ASSERT_TRUE(qmt_write_et(ctx, digits, m_inst->key(), 24990, 4, sizeof digits));
        // Cleared so the log starts with the store code write.
        m_inst->clear_requests();

        const auto start = std::chrono::steady_clock::now();
        const StoreResult r = store_setup(ctx, m_inst->key(), c.limit_ms);
        const auto took = std::chrono::steady_clock::now() - start;
        CloseModbus(ctx);

        EXPECT_EQ(r, c.result);
        EXPECT_EQ(m_inst->stores_done(), c.stores);
        const std::vector<sim::Request> log = m_inst->requests();
        ASSERT_FALSE(log.empty());
        // The first request writes the store code. Every later request must be a read of the same
        // register.
        EXPECT_EQ(log[0].address, REG_SETUP_SAVECMD);
        EXPECT_EQ(log[0].values, std::vector<uint16_t>{SETUP_STORE_CODE});
        int reads = 0;
        for (size_t i = 1; i < log.size(); ++i) {
            EXPECT_EQ(log[i].function, 3);
            EXPECT_EQ(log[i].address, REG_SETUP_SAVECMD);
            ++reads;
        }
        EXPECT_GE(reads, c.min_reads);
        EXPECT_LE(reads, c.max_reads);
        // A timeout is reported only after at least the full limit has passed.
        if (c.result == StoreResult::Timeout) {
            EXPECT_GE(took, std::chrono::milliseconds(c.limit_ms));
        }
    }
}

TEST_F(DeviceConfig, AStoreCodeThatCannotBeWrittenIsAWriteFailure)
{
    Start(Firmware("1.12.6"));
    // The store-code write itself is refused, so store_setup must report WriteFailed and the
    // instrument stores nothing.
    m_inst->add_exception_range(REG_SETUP_SAVECMD, REG_SETUP_SAVECMD);
    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(g_ip), 502, ctx), LINK_OK);
    EXPECT_EQ(store_setup(ctx, m_inst->key(), 1000), StoreResult::WriteFailed);
    CloseModbus(ctx);
    EXPECT_EQ(m_inst->stores_done(), 0);
}
