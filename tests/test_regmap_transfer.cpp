// Register-map lookups and block transfers, checked against a simulated instrument on a
// loopback address of its own (127.0.0.21..29, port 502) by what it received.
#include "device/regmap.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Factors passed as the scale argument: index 0 divides voltages, 1 currents and 2 powers. The
// cases below confirm this, with URMS divided by 100, IRMS by 1000 and ACTPWR_PHASE by 10.
const double kScale[3] = {100.0, 1000.0, 10.0}; // U, I, P

// What the instrument saw: function, address, register count, written values.
using Seen = std::tuple<int, int, int, std::vector<uint16_t>>;

// Each test gets a simulated instrument of its own on the first free address of
// 127.0.0.21..29 (ctest runs the cases as parallel processes).
class TransferTest : public ::testing::Test {
protected:
    // Tries the addresses in turn until a server starts. If none starts, the ASSERT ends the test
    // and reports the last error.
    void SetUp() override
    {
        std::string error;
        for (int n = 21; n <= 29 && !m_server; ++n) {
            m_ip = testsupport::loopback(n);
            m_server = std::make_unique<sim::TcpServer>(m_inst, m_ip, 502);
            // A failed start, for example on an address another process holds, drops the server so
            // that the loop moves on to the next address.
            if (!m_server->start(&error))
                m_server.reset();
        }
        ASSERT_TRUE(m_server) << error;
        m_ctx = modbus_new_tcp(m_ip.c_str(), 502);
        ASSERT_NE(m_ctx, nullptr);
        // Requests are counted: an answer must never come too late, however busy the
        // machine. A case that loses its answer on purpose shortens the wait.
        modbus_set_response_timeout(m_ctx, 10, 0);
        ASSERT_EQ(modbus_connect(m_ctx), 0) << modbus_strerror(errno);
        // Empties the instrument's log, so each test's expectations count only the requests that
        // test makes.
        m_inst.clear_requests();
    }
    // Closes the client before stopping the server. m_ctx stays null when SetUp stopped before
    // creating it.
    void TearDown() override
    {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
        m_server.reset();
    }
    // Converts the instrument's log into tuples, so a whole sequence of requests can be compared
    // with one EXPECT_EQ.
    std::vector<Seen> seen() const
    {
        std::vector<Seen> out;
        for (const sim::Request& r : m_inst.requests())
            out.emplace_back(r.function, r.address, r.count, r.values);
        return out;
    }

    sim::Instrument m_inst;
    std::unique_ptr<sim::TcpServer> m_server;
    std::string m_ip;
    modbus_t* m_ctx = nullptr;
};

// An expected read uses function 3 (read holding registers) and carries no values.
Seen rd(int address, int count) { return Seen(3, address, count, {}); }

// ---------------------------------------------------------------------------
// Lookups

TEST(RegFind, SpansAndGaps)
{
    // URMS is three u32 elements from 1000, so 1000 and 1005 fall inside it and 1006 belongs to
    // the next register. The same address can map to a different name, or to nothing, depending on
    // the firmware key.
    const struct {
        uint32_t key;
        uint16_t address;
        const wchar_t* name; // null: not mapped
    } cases[] = {
        {FW_2_0_0, 1000, L"URMS"},
        {FW_2_0_0, 1005, L"URMS"},
        {FW_2_0_0, 1006, L"IURMS"},
        {FW_2_0_0, 999, nullptr},
        {FW_2_0_0, 1031, nullptr},
        {FW_2_0_0, 0, nullptr},
        {FW_2_0_0, 1, L".DEVNAME"},
        {FW_2_0_0, 65535, nullptr},
        {FW_2_0_0, 30150, L"ALARM"},
        {FW_1_12_6, 30150, nullptr},
        {FW_1_12_6, 11018, nullptr},
        {FW_1_12_6, 16002, L"AS20SDFREQ"},
        {FW_2_0_0, 16002, L"AC10SDFREQ"},
        {FW_2_0_0, 35691, L".LOGMAP3_7"},
    };
    for (const auto& c : cases) {
        const RegDesc* d = reg_find(c.key, c.address);
        SCOPED_TRACE(c.address);
        if (!c.name)
            EXPECT_EQ(d, nullptr);
        else
            EXPECT_TRUE(d && wxString(d->name) == c.name);
    }
    const RegDesc* urms = reg_find(FW_2_0_0, 1000);
    ASSERT_NE(urms, nullptr);
    // reg_compare places an address below (-1), inside (0) or above (1) a descriptor's span.
    EXPECT_EQ(reg_compare(999, urms), -1);
    EXPECT_EQ(reg_compare(1000, urms), 0);
    EXPECT_EQ(reg_compare(1005, urms), 0);
    EXPECT_EQ(reg_compare(1006, urms), 1);
}

TEST(RegScale, DivisorAndDecimals)
{
    // Factor-scaled registers take their divisor from the scale array: URMS at element 1002 uses
    // kScale[0] = 100 with 2 decimals. Harmonic order 1 at 2000 also needs the U factor, while
    // later orders use the fixed 1000. That is why 2002 succeeds without a scale and 2000 fails.
    const struct {
        uint32_t key;
        uint16_t desc_address, element_address;
        const double* scale;
        bool ok;
        double divisor;
        int decimals;
    } cases[] = {
        {FW_2_0_0, 1018, 1018, kScale, true, 1000, 3},   // UTHD
        {FW_2_0_0, 16000, 16000, kScale, true, 100000, 5}, // AC10SFREQ
        {FW_2_0_0, 25009, 25009, kScale, true, 10, 1},   // .SETUP_KTU
        {FW_2_0_0, 17000, 17000, kScale, true, 1, 0},    // ACTERGYIMPORT
        {FW_2_0_0, 2300, 2300, kScale, true, 1000 * M_PI / 180, 1}, // UPHASEHARM_L1
        {FW_2_0_0, 1000, 1002, kScale, true, 100, 2},    // URMS: U
        {FW_2_0_0, 1100, 1100, kScale, true, 1000, 3},   // IRMS: I
        {FW_2_0_0, 1200, 1200, kScale, true, 10, 1},     // ACTPWR_PHASE: P
        {FW_2_0_0, 2000, 2000, kScale, true, 100, 2},    // harmonic order 1: U
        {FW_2_0_0, 2000, 2002, kScale, true, 1000, 3},   // other orders
        {FW_2_0_0, 2000, 2002, nullptr, true, 1000, 3},
        {FW_2_0_0, 2000, 2000, nullptr, false, 0, 0},    // factor not given
        {FW_2_0_0, 1000, 1000, nullptr, false, 0, 0},
        {FW_2_0_0, 19000, 19000, kScale, false, 0, 0},   // DATETIME: not scaled
        {FW_1_12_6, 2150, 2150, kScale, true, 100, 2},   // table A interharmonics: U
        {FW_2_0_0, 2150, 2150, kScale, true, 1000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element_address);
        // Both outputs start at -7, so a refused call can be seen to leave them untouched.
        double divisor = -7;
        int decimals = -7;
        EXPECT_EQ(reg_scale(c.scale, reg_find(c.key, c.desc_address), &divisor,
                            c.element_address, &decimals),
                  c.ok);
        EXPECT_DOUBLE_EQ(divisor, c.ok ? c.divisor : -7);
        EXPECT_EQ(decimals, c.ok ? c.decimals : -7);
    }
    // Null output pointers are accepted, and the call still reports success.
    EXPECT_TRUE(reg_scale(kScale, reg_find(FW_2_0_0, 1000), nullptr, 1000, nullptr));
}

TEST(RegNames, ColumnNamesAndSuffixes)
{
    // Each element gets its own suffix. For example, 2098 is order (2098 - 2000) / 2 + 1 = 50 of
    // the first harmonic subgroup. Address 1001 lies inside element 0, so it takes the L1 name. An
    // unmapped address, or one the firmware's table lacks, gives an empty name.
    const struct {
        uint32_t key;
        uint16_t address;
        const wchar_t* name;
    } cases[] = {
        {FW_2_0_0, 1000, L"URMS_L1"},
        {FW_2_0_0, 1001, L"URMS_L1"}, // inside element 0: whole division
        {FW_2_0_0, 1002, L"URMS_L2"},
        {FW_2_0_0, 1206, L"ACTPWR_PHASE_\u043e\u0431\u0449"},
        {FW_2_0_0, 19000, L"DATETIME_\u0441\u0435\u043a"},
        {FW_2_0_0, 19005, L"DATETIME_\u0433\u043e\u0434"},
        {FW_2_0_0, 24100, L".IPADDR_[0]"},
        {FW_2_0_0, 97, L".DEVMODE"},
        {FW_2_0_0, 2098, L"UHARMSUBGROUP_L1_(H50)"},
        {FW_2_0_0, 16125, L"DataReady_event"},
        {FW_2_0_0, 16150, L"MARKER_10p"},
        {FW_2_0_0, 16242, L"EVENT_\u0434\u043b\u0438\u0442\u0435\u043b\u044c\u043d\u043e\u0441\u0442\u044c_H"},
        {FW_2_0_0, 23216, L".LOG_RECORD_[6]"},
        {FW_2_0_0, 500, L""},
        {FW_1_12_6, 19040, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reg_column_name(c.address, c.key), wxString(c.name)) << c.address;

    EXPECT_EQ(reg_element_suffix(0, nullptr), L"null");
    EXPECT_EQ(reg_element_suffix(4, reg_find(FW_2_0_0, 1000)), L"???");
    EXPECT_EQ(reg_element_suffix(6, reg_find(FW_2_0_0, 19000)), L"???");
    EXPECT_EQ(reg_element_suffix(6, reg_find(FW_2_0_0, 16240)), L"???");
    EXPECT_EQ(reg_element_suffix(0, reg_find(FW_2_0_0, 97)), L"");
}

// ---------------------------------------------------------------------------
// Block reads

TEST_F(TransferTest, ReadIsOneTransactionPerDescriptorPart)
{
    // The call sends one read per descriptor part, sized by element width, and count is in
    // elements. At 1024, five elements become 1 + 1 + 3 over three reads, and a sixth element runs
    // past the run and fails after those reads. Starting at order 2 of the harmonics reads the
    // remaining 49 orders as 98 registers. Registers gated to newer firmware and unmapped
    // addresses are skipped without a request or a failure, but starting inside an element fails
    // before any request.
    const struct {
        const char* name;
        uint32_t key;
        uint16_t address;
        unsigned count;
        bool ok;
        std::vector<Seen> seen;
    } cases[] = {
        {"URMS, three u32", FW_2_0_0, 1000, 3, true, {rd(1000, 6)}},
        {"adjacent run", FW_2_0_0, 1024, 5, true, {rd(1024, 2), rd(1026, 2), rd(1028, 3)}},
        {"past the run", FW_2_0_0, 1024, 6, false, {rd(1024, 2), rd(1026, 2), rd(1028, 3)}},
        {"from inside a register", FW_2_0_0, 2002, 49, true, {rd(2002, 98)}},
        {"inside an element", FW_2_0_0, 2001, 1, false, {}},
        {"ALARM before 2.2.0", FW_2_1_0, 30150, 1, true, {}},
        {"ALARM not in table A", FW_1_12_6, 30150, 1, true, {}},
        {"ALARM from 2.2.0", FW_2_2_0, 30150, 1, true, {rd(30150, 1)}},
        {"not mapped", FW_2_0_0, 500, 4, true, {}},
        {"no elements", FW_2_0_0, 1000, 0, true, {}},
        {"table A has a gap at 11018", FW_1_9_0, 11012, 4, false, {rd(11012, 6)}},
        {"table B does not", FW_2_0_0, 11012, 4, true, {rd(11012, 6), rd(11018, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_inst.clear_requests();
        // The buffer is zeroed, large enough for every case, and passed at its full size.
        uint16_t words[128] = {};
        EXPECT_EQ(read_regs_scaled(c.key, m_ctx, c.address, c.count, words, sizeof words,
                                   nullptr, nullptr),
                  c.ok);
        EXPECT_EQ(seen(), c.seen);
    }
}

TEST_F(TransferTest, ReadPutsElementsInHostOrderAndScales)
{
    // The instrument holds each u32 high word first, and the call returns it low word first. For
    // example, 0x0001,0x0000 comes back as 0x0000,0x0001, which is the value 65536, and 65536 /
    // 100 = 655.36.
    m_inst.set_block(1000, {0x0001, 0x0000, 0x0000, 0x0002, 0x0001, 0x0001}); // URMS
    m_inst.set_u32(1012, static_cast<uint32_t>(-12345));                      // DU L1
    m_inst.set(1224, static_cast<uint16_t>(-1000));                           // COEFFPWR L1
    m_inst.set_block(19000, {5, 6, 7, 8, 9, 2024});                           // DATETIME
    for (unsigned k = 0; k < 50; ++k)
        m_inst.set_u32(2000 + 2 * k, 1000 * (k + 1)); // UHARMSUBGROUP_L1

    // Worked values for the cases below. The signed 32 at 1012 is -12345, returned as
    // 0xCFC7,0xFFFF and divided by 10000 to give -1.2345. The signed 16 0xFC18 is -1000, divided
    // by 1000. Harmonic order 1 is 1000 / kScale[0] = 10.0, and order 2 is 2000 / 1000 = 2.0.
    // DATETIME has no divisor, so its values stay 0 while its words are still copied.
    const struct {
        const char* name;
        uint16_t address;
        unsigned count;
        std::vector<uint16_t> words;
        std::vector<double> values;
    } cases[] = {
        {"URMS by U, registers swapped", 1000, 3,
         {0x0000, 0x0001, 0x0002, 0x0000, 0x0001, 0x0001}, {655.36, 0.02, 655.37}},
        {"signed 32", 1012, 1, {0xCFC7, 0xFFFF}, {-1.2345}},
        {"signed 16", 1224, 1, {0xFC18}, {-1.0}},
        {"no divisor: value 0, words kept", 19000, 6, {5, 6, 7, 8, 9, 2024}, {0, 0, 0, 0, 0, 0}},
        {"order 1 by U, order 2 by 1000", 2000, 2, {1000, 0, 2000, 0}, {10.0, 2.0}},
        {"from order 2 all by 1000", 2002, 2, {2000, 0, 3000, 0}, {2.0, 3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each buffer gets one extra slot holding a marker. The call must fill exactly the given
        // words and count values and write nothing beyond them.
        std::vector<uint16_t> words(c.words.size() + 1, 0xEEEE);
        std::vector<double> values(c.count + 1, 99.0);
        ASSERT_TRUE(read_regs_scaled(FW_2_0_0, m_ctx, c.address, c.count, words.data(),
                                     2 * c.words.size(), values.data(), kScale));
        EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.end() - 1), c.words);
        EXPECT_EQ(words.back(), 0xEEEE);
        for (unsigned i = 0; i < c.count; ++i)
            EXPECT_DOUBLE_EQ(values[i], c.values[i]) << i;
        EXPECT_EQ(values.back(), 99.0);
    }

    // All 50 orders in one call: only order 1 uses the factor.
    uint16_t words[100];
    // Order k+1 was stored as 1000·(k+1), so orders from 2 on read back as k+1 and order 1 as 1000
    // / 100 = 10.
    double values[50];
    ASSERT_TRUE(read_regs_scaled(FW_2_0_0, m_ctx, 2000, 50, words, sizeof words, values, kScale));
    EXPECT_DOUBLE_EQ(values[0], 10.0);
    for (unsigned k = 1; k < 50; ++k)
        EXPECT_DOUBLE_EQ(values[k], k + 1.0) << k;
}

TEST_F(TransferTest, ReadRefusals)
{
    // These buffers are shared by all cases; the call must respect the byte count passed, not the
    // array size.
    uint16_t words[16] = {};
    double values[8];
    // The buffer size is checked part by part as the call proceeds. Three u32 elements need 12
    // bytes, so 11 is refused before any read. With 8 bytes, the reads at 1024 and 1026 go out and
    // the third part fails. Asking for values without a scale fails before any request whenever a
    // part needs a factor.
    const struct {
        const char* name;
        uint16_t address;
        unsigned count;
        size_t bytes;
        bool with_values;
        bool ok;
        std::vector<Seen> seen;
    } cases[] = {
        {"buffer one byte short", 1000, 3, 11, false, false, {}},
        {"buffer exact", 1000, 3, 12, false, true, {rd(1000, 6)}},
        {"buffer ends inside the run", 1024, 5, 8, false, false, {rd(1024, 2), rd(1026, 2)}},
        {"factor U not given", 1000, 1, sizeof words, true, false, {}},
        {"order 1 needs U", 2000, 1, sizeof words, true, false, {}},
        {"fixed divisor needs no factor", 2002, 1, sizeof words, true, true, {rd(2002, 2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_inst.clear_requests();
        EXPECT_EQ(read_regs_scaled(FW_2_0_0, m_ctx, c.address, c.count, words, c.bytes,
                                   c.with_values ? values : nullptr, nullptr),
                  c.ok);
        EXPECT_EQ(seen(), c.seen);
    }
    m_inst.clear_requests();
    // A null context or a null word buffer is refused, and the count below shows no request was
    // sent.
    EXPECT_FALSE(read_regs_scaled(FW_2_0_0, nullptr, 1000, 1, words, sizeof words, nullptr, nullptr));
    EXPECT_FALSE(read_regs_scaled(FW_2_0_0, m_ctx, 1000, 1, nullptr, sizeof words, nullptr, nullptr));
    EXPECT_EQ(m_inst.request_count(), 0u);
}

TEST_F(TransferTest, FailedTransferFailsTheCallAndKeepsEarlierParts)
{
    // The value is stored as 0x00010002, so a kept first part shows 0x0002 and then 0x0001 in
    // words.
    m_inst.set_u32(1024, 0x00010002);
    const struct {
        const char* name;
        std::function<void(sim::Instrument&)> fault;
        size_t requests;
        bool first_part_kept;
        int answer_ms;   // the only answer is lost: none can come late
    } cases[] = {
        {"exception on the second part",
         [](sim::Instrument& i) { i.add_exception_range(1026, 1027); }, 2, true, 10000},
        {"no reply", [](sim::Instrument& i) { i.drop_replies(1); }, 1, false, 500},
        {"connection closed", [](sim::Instrument& i) { i.close_on_next_request(); }, 1, false,
         10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reconnects before each case, because the previous fault may have closed the connection.
        modbus_close(m_ctx);
        ASSERT_EQ(modbus_connect(m_ctx), 0);
        m_inst.clear_requests();
        c.fault(m_inst);
        // Splits answer_ms into seconds and microseconds; for example, 500 becomes 0 s and 500000
        // µs.
        modbus_set_response_timeout(m_ctx, c.answer_ms / 1000, (c.answer_ms % 1000) * 1000);
        uint16_t words[8] = {};
        EXPECT_FALSE(read_regs_scaled(FW_2_0_0, m_ctx, 1024, 5, words, sizeof words, nullptr, nullptr));
        // Restores the long wait before anything else is sent, so later requests are not cut
        // short.
        modbus_set_response_timeout(m_ctx, 10, 0);
        EXPECT_EQ(m_inst.request_count(), c.requests);
        EXPECT_EQ(words[0], c.first_part_kept ? 0x0002 : 0);
        EXPECT_EQ(words[1], c.first_part_kept ? 0x0001 : 0);
        // Clears the faults and the exception ranges, so the next case starts with a working
        // instrument.
        m_inst.reset_faults();
        m_inst.clear_exception_ranges();
    }
}

// ---------------------------------------------------------------------------
// Block writes

TEST_F(TransferTest, WriteIsFunction16PerPartAndKeepsTheCallersBuffer)
{
    // Each part goes out as one function-16 write, with u32 elements sent high word first; for
    // example, 0x5678,0x1234 goes out as 0x1234,0x5678. Newer-firmware and unmapped registers are
    // skipped with success. Starting inside an element, or a buffer too small for a part, fails
    // with nothing sent. Running past the run fails after the earlier parts were written:
    // {1,2,3,...} at 30000 writes 1 and then 3,2.
    const struct {
        const char* name;
        uint32_t key;
        uint16_t address;
        unsigned count;
        std::vector<uint16_t> words;
        size_t bytes; // 0: the whole buffer
        bool ok;
        std::vector<Seen> seen;
    } cases[] = {
        {".TFTPSERVER as it stands", FW_2_0_0, 27001, 4, {192, 168, 1, 10}, 0, true,
         {Seen(16, 27001, 4, {192, 168, 1, 10})}},
        {"u32 swapped", FW_2_0_0, 30001, 1, {0x5678, 0x1234}, 0, true,
         {Seen(16, 30001, 2, {0x1234, 0x5678})}},
        {"u16 then u32", FW_2_0_0, 30000, 2, {1, 0x5678, 0x1234}, 0, true,
         {Seen(16, 30000, 1, {1}), Seen(16, 30001, 2, {0x1234, 0x5678})}},
        {"ALARM before 2.2.0", FW_2_1_0, 30150, 1, {1}, 0, true, {}},
        {".GPS_MODE before 2.1.0", FW_2_0_0, 30100, 1, {1}, 0, true, {}},
        {"not mapped", FW_2_0_0, 500, 1, {1}, 0, true, {}},
        {"inside an element", FW_2_0_0, 30002, 1, {1, 2}, 0, false, {}},
        {"past the run", FW_2_0_0, 30000, 3, {1, 2, 3, 4, 5}, 0, false,
         {Seen(16, 30000, 1, {1}), Seen(16, 30001, 2, {3, 2})}},
        {"buffer short", FW_2_0_0, 30001, 1, {1, 2}, 2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_inst.clear_requests();
        // The copy is compared after the call: the word swap must not be left in the caller's
        // buffer.
        std::vector<uint16_t> words = c.words;
        EXPECT_EQ(write_regs_scaled(c.key, m_ctx, c.address, words.data(), c.count,
                                    c.bytes ? c.bytes : 2 * words.size()),
                  c.ok);
        EXPECT_EQ(seen(), c.seen);
        EXPECT_EQ(words, c.words);
    }
    uint16_t one = 1;
    EXPECT_FALSE(write_regs_scaled(FW_2_0_0, nullptr, 30000, &one, 1, 2));
    EXPECT_FALSE(write_regs_scaled(FW_2_0_0, m_ctx, 30000, nullptr, 1, 2));
}

TEST_F(TransferTest, WrittenWordsReadBackInTheSameOrder)
{
    const uint16_t out[3] = {7, 0xBEEF, 0x0102}; // .SD_PRESENT, .SD_SIZE = 0x0102BEEF
    ASSERT_TRUE(write_regs_scaled(FW_2_0_0, m_ctx, 30000, out, 2, sizeof out));
    // The instrument holds .SD_SIZE high word first. Reading it back restores low-first order, so
    // in matches out byte for byte.
    EXPECT_EQ(m_inst.get_block(30000, 3), (std::vector<uint16_t>{7, 0x0102, 0xBEEF}));
    uint16_t in[3] = {};
    ASSERT_TRUE(read_regs_scaled(FW_2_0_0, m_ctx, 30000, 2, in, sizeof in, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(in, out, sizeof out));
}

// ---------------------------------------------------------------------------
// CSV records

// A text as the instrument holds it: two characters per register, the first low.
std::vector<uint16_t> text_words(const std::string& s, unsigned registers)
{
    std::vector<uint16_t> w(registers, 0);
    // Even-indexed characters fill the low byte and odd-indexed ones the high byte; for example,
    // "AB" becomes 0x4241. Characters beyond 2·registers are dropped, and registers with no
    // characters stay zero.
    for (size_t i = 0; i < s.size() && i < 2 * registers; ++i)
        w[i / 2] |= static_cast<uint16_t>(static_cast<unsigned char>(s[i]) << (i % 2 ? 8 : 0));
    return w;
}

// Parallel lists in the form regs_to_csv takes them: one address for each word.
struct Record {
    std::vector<uint16_t> addrs, words;
    // Appends the values at consecutive addresses starting from the given one.
    void add(uint16_t address, std::vector<uint16_t> values)
    {
        for (uint16_t v : values) {
            addrs.push_back(address++);
            words.push_back(v);
        }
    }
};

// Every kind of column, plus words that must not make one.
Record sample_record()
{
    Record r;
    r.add(19000, {5, 6, 7, 8, 9, 2024});                        // DATETIME
    r.add(17, text_words("QMT;880\r\nABCDEFG", 8));             // .SERIAL, 8 of 16 registers
    r.add(24100, {192, 168, 1, 10});                            // .IPADDR
    r.add(24105, {0});                                          // not the first: alone, skipped
    r.add(1000, {0x0000, 23012, 0x0001, 0x0000, 0x0000, 100});  // URMS
    r.add(1012, {0xFFFF, 0xCFC7});                              // DU L1
    r.add(2000, {0, 23000, 0, 1500});                           // UHARMSUBGROUP_L1 H1, H2
    r.add(1025, {7});                                           // second word of a u32
    r.add(500, {7});                                            // not mapped
    r.add(1026, {7});                                           // u32 cut short
    r.add(16100, {65535});                                      // 3SCounter u16
    r.add(25800, {0xFFFF, 0xFFFD});                             // MBSCALE_U s32
    r.add(16013, {0xFFF6});                                     // T_AIR s16
    r.add(23201, {0x0001, 0, 0, 0});                            // .LOGREAD_RECID u64
    r.add(16002, {0xFFFF, 0xFF38});                             // AC10SDFREQ s32 / 100000
    r.add(1024, {7});                                           // u32 at the record's end
    return r;
}

// One quoted column per element, with multi-element registers ending in their element suffix; the
// text and address registers each give a single [0] column. Words that make no column add nothing
// to the header.
const wchar_t* const kHeader =
    L"\"DATETIME \u0441\u0435\u043a\";\"DATETIME \u043c\u0438\u043d\";"
    L"\"DATETIME \u0447\u0430\u0441\";\"DATETIME \u0434\u0435\u043d\u044c\";"
    L"\"DATETIME \u043c\u0435\u0441\";\"DATETIME \u0433\u043e\u0434\";"
    L"\"SERIAL\"[0];\"IPADDR\"[0];\"URMS L1\";\"URMS L2\";\"URMS L3\";\"DU L1\";"
    L"\"UHARMSUBGROUP_L1 (H1)\";\"UHARMSUBGROUP_L1 (H2)\";\"3SCounter \";\"MBSCALE_U \";"
    L"\"T_AIR \";\"LOGREAD_RECID \";\"AC10SDFREQ \"";

TEST(RegsToCsv, HeaderAndValues)
{
    const Record r = sample_record();
    // Worked values: URMS L1 is 23012 / 100 = 230.12 and L2 is 0x00010000 / 100 = 655.36. Harmonic
    // H1 is 23000 / 100 = 230.00 and H2 is 1500 / 1000 = 1.500. MBSCALE_U 0xFFFFFFFD is -3,
    // LOGREAD_RECID with 0x0001 in its top word is 2^48, and AC10SDFREQ is -200 / 100000 =
    // -0.00200. The expected serial shows ';', CR and LF as spaces. The decimal separator follows
    // the locale.
    const struct {
        const char* locale;
        const wchar_t* line;
    } cases[] = {
        {"C", L"5;6;7;8;9;2024;QMT 880  ABCDEF;\"192.168.1.10\";230.12;655.36;1.00;-1.2345;"
              L"230.00;1.500;65535;-3;-10;281474976710656;-0.00200"},
        {"ru_RU.UTF-8",
         L"5;6;7;8;9;2024;QMT 880  ABCDEF;\"192.168.1.10\";230,12;655,36;1,00;-1,2345;"
         L"230,00;1,500;65535;-3;-10;281474976710656;-0,00200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Switches the process locale for this scope only.
        testsupport::ScopedLocale locale(c.locale);
        if (!locale.available()) {
            // A missing locale fails the case instead of letting it pass unchecked.
            ADD_FAILURE() << "locale missing (set LOCPATH, see scripts/locale.sh)";
            continue;
        }
        // Both outputs start non-empty, so the checks show that regs_to_csv replaces them.
        wxString header = L"old", line = L"old";
        regs_to_csv(L";", r.addrs.data(), FW_2_0_0, r.words.data(),
                    static_cast<unsigned>(r.words.size()), kScale, true, header, line);
        EXPECT_EQ(header, wxString(kHeader));
        EXPECT_EQ(line, wxString(c.line));
    }
}

TEST(RegsToCsv, PartialRegistersAndOptionalParts)
{
    // Only the second register of a u32: no column at all.
    const uint16_t lone_addr[] = {1025};
    const uint16_t lone_word[] = {1};
    wxString header = L"old", line = L"old";
    regs_to_csv(L";", lone_addr, FW_2_0_0, lone_word, 1, kScale, true, header, line);
    EXPECT_EQ(header, L"");
    EXPECT_EQ(line, L"");

    // An address register cut to two words.
    const uint16_t ip_addr[] = {24104, 24105};
    const uint16_t ip_words[] = {255, 255};
    regs_to_csv(L",", ip_addr, FW_2_0_0, ip_words, 2, kScale, true, header, line);
    EXPECT_EQ(header, L"\"NETMASK\"[0]");
    EXPECT_EQ(line, L"???");

    // Header only; then values only, which leave the header alone.
    const uint16_t addrs[] = {16100, 16101};
    const uint16_t words[] = {3, 4};
    // With a null word buffer, only the header is built and the line is emptied.
    regs_to_csv(L",", addrs, FW_2_0_0, nullptr, 2, kScale, true, header, line);
    EXPECT_EQ(header, L"\"3SCounter \",\"20SCounter \"");
    EXPECT_EQ(line, L"");
    // Passing false leaves the header as it was; only the line is rebuilt.
    regs_to_csv(L",", addrs, FW_2_0_0, words, 2, kScale, false, header, line);
    EXPECT_EQ(header, L"\"3SCounter \",\"20SCounter \"");
    EXPECT_EQ(line, L"3,4");

    // No address list: nothing but the emptied value line.
    regs_to_csv(L",", nullptr, FW_2_0_0, words, 2, kScale, false, header, line);
    EXPECT_EQ(line, L"");
}

} // namespace
