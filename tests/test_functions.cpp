// Register access with retries and the composite reads, against the simulated instrument
// on 127.0.0.32 .. 39 (TCP port 502); attempts are counted in its request log.
#include "device/functions.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/link.h"
#include "device/locks.h"
#include "device/regmap.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ctest runs every case in a process of its own, several at once: each case of the two
// fixtures below gets an instrument address of its own, 127.0.0.32 onwards, by its place
// among them (registration order, the same in every process).
int own_address()
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const ::testing::TestInfo* current = unit.current_test_info();
    int n = 0;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite* suite = unit.GetTestSuite(i);
        const std::string name = suite->name();
        if (name != "LinkTest" && name != "ScaleTest")
            continue;
        for (int j = 0; j < suite->total_test_count(); ++j) {
            if (suite->GetTestInfo(j) == current)
                return 32 + n;
            ++n;
        }
    }
    return -1;
}

using Clock = std::chrono::steady_clock;

std::string g_ip; // the running case's instrument

size_t count_function(const sim::Instrument& inst, int function)
{
    size_t n = 0;
    for (const sim::Request& r : inst.requests())
        if (r.function == function)
            ++n;
    return n;
}

int debug_entries(const testsupport::LogCapture& log, const wxString& text)
{
    int n = 0;
    for (const auto& e : log.entries())
        if (e.first == wxLOG_Debug && e.second == text)
            ++n;
    return n;
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int address = own_address();
        ASSERT_GE(address, 32);
        ASSERT_LE(address, 39) << "out of this file's addresses 127.0.0.32 .. 39";
        g_ip = testsupport::loopback(address);
        s_inst = new sim::Instrument;
        m_server = std::make_unique<sim::TcpServer>(*s_inst, g_ip, 502);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
        ASSERT_EQ(OpenModbusTcp(wxString(g_ip), 502, m_ctx), LINK_OK);
        // Attempts are counted: an answer that comes must never come too late, however
        // busy the machine. Cases that lose answers on purpose shorten it.
        SetAnswerWait(kAnswerMs);
        s_inst->clear_requests();
    }
    void SetAnswerWait(int ms) { modbus_set_response_timeout(m_ctx, ms / 1000, (ms % 1000) * 1000); }

    static constexpr int kAnswerMs = 10000;
    // Where every answer is lost, no answer can be late: lost ones cost only this.
    static constexpr int kLostMs = 50;
    // Where lost answers come before one that is given: short enough that a few lost ones
    // do not take long, long enough that the one given is not mistaken for a loss.
    static constexpr int kMixedMs = 1000;
    void TearDown() override
    {
        CloseModbus(m_ctx);
        m_server.reset();
        delete s_inst;
        s_inst = nullptr;
    }

    static sim::Instrument* s_inst;
    std::unique_ptr<sim::TcpServer> m_server;
    modbus_t* m_ctx = nullptr;
};

sim::Instrument* LinkTest::s_inst = nullptr;

// A Modbus TCP relay in front of the simulated instrument (its address, port kPort) that
// garbles the next answers it passes back, as a faulty gateway or a noisy link would: a
// read's answer under another function code, or an exception with a code no instrument
// sends. Requests pass unchanged, so the instrument logs every one. One client at a time.
class GarblingRelay {
public:
    enum How { OTHER_FUNCTION, UNKNOWN_EXCEPTION };
    static constexpr int kPort = 1502;

    ~GarblingRelay() { Stop(); }

    bool Start(const std::string& ip, std::string* error)
    {
        m_ip = ip;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in at = Address(kPort);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(m_listen, 4) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
            *error = std::string("relay: ") + std::strerror(errno);
            return false;
        }
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Garble(int answers, How how)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_left = answers;
        m_how = how;
    }

private:
    sockaddr_in Address(int port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, m_ip.c_str(), &a.sin_addr);
        return a;
    }

    void Stop()
    {
        if (m_thread.joinable()) {
            const char byte = 0;
            (void)!::write(m_wake[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    // Waits until one of the descriptors can be read; false when the relay is to end.
    bool Wait(std::vector<pollfd>& fds)
    {
        fds.push_back({m_wake[0], POLLIN, 0});
        while (::poll(fds.data(), fds.size(), -1) < 0)
            if (errno != EINTR)
                return false;
        const bool woken = fds.back().revents != 0;
        fds.pop_back();
        return !woken;
    }

    void Run()
    {
        for (;;) {
            std::vector<pollfd> fds = {{m_listen, POLLIN, 0}};
            if (!Wait(fds))
                return;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in to = Address(502);
            const bool end = upstream >= 0 &&
                             ::connect(upstream, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                             !Serve(client, upstream);
            ::close(client);
            if (upstream >= 0)
                ::close(upstream);
            if (end)
                return;
        }
    }

    // Relays one client's connection until either side closes it; false when the relay is
    // to end.
    bool Serve(int client, int upstream)
    {
        std::vector<uint8_t> answers;
        for (;;) {
            std::vector<pollfd> fds = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (!Wait(fds))
                return false;
            uint8_t buf[512];
            if (fds[0].revents) {
                const ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0 || ::write(upstream, buf, static_cast<size_t>(n)) != n)
                    return true;
            }
            if (fds[1].revents) {
                const ssize_t n = ::read(upstream, buf, sizeof buf);
                if (n <= 0)
                    return true;
                answers.insert(answers.end(), buf, buf + n);
                // Whole frames: the header's length counts the bytes after its sixth.
                while (answers.size() >= 8 && answers.size() >= 6u + (answers[4] << 8 | answers[5])) {
                    std::vector<uint8_t> frame(answers.begin(), answers.begin() + 6 + (answers[4] << 8 | answers[5]));
                    answers.erase(answers.begin(), answers.begin() + static_cast<long>(frame.size()));
                    GarbleFrame(frame);
                    if (::write(client, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
                        return true;
                }
            }
        }
    }

    void GarbleFrame(std::vector<uint8_t>& frame)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_left <= 0 || frame[7] != MODBUS_FC_READ_HOLDING_REGISTERS)
            return;
        --m_left;
        if (m_how == OTHER_FUNCTION) {
            // Laid out as a read's answer, so it is read whole.
            frame[7] = MODBUS_FC_READ_INPUT_REGISTERS;
        } else {
            frame.resize(9);
            frame[4] = 0;
            frame[5] = 3;
            frame[7] = 0x80 | MODBUS_FC_READ_HOLDING_REGISTERS;
            frame[8] = 0x20;
        }
    }

    std::string m_ip;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_mutex;
    int m_left = 0;
    How m_how = OTHER_FUNCTION;
};

} // namespace

TEST(VersionToInt, Cases)
{
    const struct {
        const char* text;
        uint32_t key;
    } cases[] = {
        {"2.0.0", 0x20000},   {"1.12.6", 0x10C06}, {"1.9.0", 0x10900}, {"2.1", 0x201},
        {"", 0},              {"2..1", 0x20001},   {"2.0.0-rc1", 0x20000},
        {"1.2.3.4", 0x1020304}, {" 2.1.0 ", 0x20100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionToInt(c.text), c.key) << c.text;
}

// ---------------------------------------------------------------------------
// Retries

// Exceptions 10 and 11 come at once from a gateway whose instrument is away: their
// retries are paced like those of an instrument whose requests time out, so however long
// a transfer took, it made at most one attempt per answer wait and one more.
void expect_paced(size_t attempts, Clock::duration took, int answer_ms, const char* name)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LE(static_cast<long long>(attempts), ms / answer_ms + 1)
        << name << ": " << attempts << " attempts in " << ms << " ms";
}

// Asked again are the requests that got no answer or a garbled one, a gateway's word that
// its instrument did not answer, and an instrument's word that it is busy; an exception
// answer is otherwise the instrument's answer, asked once.
TEST_F(LinkTest, ReadAsksAgainWhatGotNoAnswerOrAGarbledOne)
{
    GarblingRelay relay;
    std::string error;
    ASSERT_TRUE(relay.Start(g_ip, &error)) << error;
    modbus_t* relayed = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(g_ip), GarblingRelay::kPort, relayed), LINK_OK);
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool result;
        size_t attempts;
        int answer_ms;
        bool unanswered = false; // transfer_unanswered() after it
        bool paced = false;      // retried at the pace of the answer wait
        bool relay = false;      // asked through the relay
    };
    const Case cases[] = {
        {"refused (illegal address) every time", [] { s_inst->add_exception_range(1000, 1005); },
         false, 1, kAnswerMs},
        {"refused once (slave device failure): not asked again although it would answer",
         [] { s_inst->refuse_next(1, 4); }, false, 1, kAnswerMs},
        {"busy every time", [] { s_inst->add_exception_range(1000, 1005, 6); }, false, 11,
         kAnswerMs},
        {"busy twice, answers at the third", [] { s_inst->refuse_next(2, 6); }, true, 3,
         kAnswerMs},
        // A gateway answers for the instrument behind it that it got no answer.
        {"gateway: no path to the instrument", [] { s_inst->add_exception_range(1000, 1005, 10); },
         false, 11, kMixedMs, true, true},
        {"gateway: the instrument did not respond", [] { s_inst->add_exception_range(1000, 1005, 11); },
         false, 11, kMixedMs, true, true},
        {"gateway: the instrument did not respond twice, answers at the third",
         [] { s_inst->refuse_next(2, 11); }, true, 3, kMixedMs, false, true},
        {"no answer at all", [] { s_inst->drop_replies(-1); }, false, 11, kLostMs, true},
        {"three lost, answers at the fourth", [] { s_inst->drop_replies(3); }, true, 4, kMixedMs},
        {"answered under another function twice, answers at the third",
         [&] { relay.Garble(2, GarblingRelay::OTHER_FUNCTION); }, true, 3, kMixedMs, false, false,
         true},
        {"an exception no instrument sends twice, answers at the third",
         [&] { relay.Garble(2, GarblingRelay::UNKNOWN_EXCEPTION); }, true, 3, kMixedMs, false,
         false, true},
        // The first answer comes half-way through the second attempt's wait; every answer
        // takes 30 ms, longer than the pause between attempts. The late answer must not
        // leave each retry reading the answer to the one before it.
        {"one answer late, the line stays one behind no longer",
         [] {
             s_inst->set_reply_delay(std::chrono::milliseconds(30));
             s_inst->delay_next_replies(1, std::chrono::milliseconds(kMixedMs * 3 / 2));
         },
         true, 3, kMixedMs},
    };
    for (const Case& c : cases) {
        modbus_t* ctx = c.relay ? relayed : m_ctx;
        modbus_set_response_timeout(ctx, c.answer_ms / 1000, (c.answer_ms % 1000) * 1000);
        s_inst->reset_faults();
        s_inst->clear_exception_ranges();
        s_inst->set_u32(1000, 0x00010000);
        c.fault();
        s_inst->clear_requests();
        testsupport::LogCapture log;
        uint16_t words[6] = {};
        double values[3] = {};
        const double scale[3] = {10.0, 1.0, 1.0};
        const auto start = Clock::now();
        EXPECT_EQ(qmt_read_et(ctx, values, FW_2_0_0, 1000, 3, words, sizeof words, scale),
                  c.result)
            << c.name;
        const auto took = Clock::now() - start;
        EXPECT_EQ(count_function(*s_inst, 3), c.attempts) << c.name;
        if (c.paced)
            expect_paced(count_function(*s_inst, 3), took, c.answer_ms, c.name);
        EXPECT_EQ(debug_entries(log, "Read error"), static_cast<int>(c.attempts) - c.result)
            << c.name;
        EXPECT_EQ(transfer_unanswered(), c.unanswered) << c.name;
        if (c.result) {
            EXPECT_DOUBLE_EQ(values[0], 65536 / 10.0) << c.name;
        }
    }
    CloseModbus(relayed);
}

TEST_F(LinkTest, WriteRetriesFourTimes)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool result;
        size_t attempts;
        int answer_ms;
        bool unanswered = false; // transfer_unanswered() after it
        bool paced = false;      // retried at the pace of the answer wait
    };
    const Case cases[] = {
        {"fails once", [] { s_inst->drop_replies(1); }, true, 2, kMixedMs},
        {"refused every time", [] { s_inst->add_exception_range(25505, 25505); }, false, 1,
         kAnswerMs},
        {"busy every time", [] { s_inst->add_exception_range(25505, 25505, 6); }, false, 4,
         kAnswerMs},
        {"gateway: no path to the instrument", [] { s_inst->add_exception_range(25505, 25505, 10); },
         false, 4, kMixedMs, true, true},
        {"gateway: the instrument did not respond", [] { s_inst->add_exception_range(25505, 25505, 11); },
         false, 4, kMixedMs, true, true},
        {"no answer at all", [] { s_inst->drop_replies(-1); }, false, 4, kLostMs, true},
    };
    for (const Case& c : cases) {
        SetAnswerWait(c.answer_ms);
        s_inst->reset_faults();
        s_inst->clear_exception_ranges();
        c.fault();
        s_inst->clear_requests();
        testsupport::LogCapture log;
        const uint16_t word = 3;
        const auto start = Clock::now();
        EXPECT_EQ(qmt_write_et(m_ctx, &word, FW_2_0_0, 25505, 1, sizeof word), c.result)
            << c.name;
        const auto took = Clock::now() - start;
        EXPECT_EQ(count_function(*s_inst, 16), c.attempts) << c.name;
        if (c.paced)
            expect_paced(count_function(*s_inst, 16), took, c.answer_ms, c.name);
        EXPECT_EQ(debug_entries(log, "Write error"), static_cast<int>(c.attempts) - c.result)
            << c.name;
        EXPECT_EQ(transfer_unanswered(), c.unanswered) << c.name;
    }
    s_inst->reset_faults();
    EXPECT_EQ(s_inst->get(25505), 3);
}

TEST_F(LinkTest, WriteSingleRegisterUsesFunction6AnywhereWithoutLogging)
{
    testsupport::LogCapture log;
    EXPECT_TRUE(WriteSingleRegister(m_ctx, 61000, 0xBEEF)); // not in the register map
    ASSERT_EQ(s_inst->request_count(), 1u);
    const sim::Request r = s_inst->requests()[0];
    EXPECT_EQ(r.function, 6);
    EXPECT_EQ(r.address, 61000);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], 0xBEEF);

    s_inst->add_exception_range(61000, 61000);
    s_inst->clear_requests();
    EXPECT_FALSE(WriteSingleRegister(m_ctx, 61000, 1));
    EXPECT_EQ(count_function(*s_inst, 6), 1u) << "a refusal is not asked again";
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(transfer_unanswered());

    // Nor when a gateway says that the instrument behind it is silent; it is asked again
    // at the pace of the answer wait.
    SetAnswerWait(kMixedMs);
    for (int code : {10, 11}) {
        s_inst->clear_exception_ranges();
        s_inst->add_exception_range(61000, 61000, code);
        s_inst->clear_requests();
        const auto start = Clock::now();
        EXPECT_FALSE(WriteSingleRegister(m_ctx, 61000, 1)) << code;
        const auto took = Clock::now() - start;
        EXPECT_TRUE(transfer_unanswered()) << code;
        EXPECT_EQ(count_function(*s_inst, 6), 4u) << code;
        expect_paced(count_function(*s_inst, 6), took, kMixedMs, code == 10 ? "10" : "11");
    }
    s_inst->clear_exception_ranges();

    // Without an answer the failure says so.
    SetAnswerWait(kLostMs);
    s_inst->drop_replies(-1);
    EXPECT_FALSE(WriteSingleRegister(m_ctx, 61001, 1));
    EXPECT_TRUE(transfer_unanswered());
    s_inst->reset_faults();
    SetAnswerWait(kAnswerMs);
    EXPECT_TRUE(WriteSingleRegister(m_ctx, 61001, 1));
    EXPECT_FALSE(transfer_unanswered());
}

// ---------------------------------------------------------------------------
// Composite reads

TEST_F(LinkTest, ReadInfoTakesTheTextsUpToTheirFirstZeroByte)
{
    s_inst->set_text(1, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"); // 32 bytes, no terminator
    s_inst->set_text(17, 16, "12345");
    s_inst->set_text(33, 16, "2.1.0");
    s_inst->set_text(49, 8, "3");
    s_inst->set_text(57, 8, "\xC0-opt");    // an 8-bit byte becomes U+00C0
    DeviceRecord rec;
    ASSERT_TRUE(ReadInfo(m_ctx, rec));
    EXPECT_EQ(rec.m_str_devname, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    EXPECT_EQ(rec.m_str_serial, "12345");
    EXPECT_EQ(rec.m_str_swver, "2.1.0");
    EXPECT_EQ(rec.m_str_hwver, "3");
    EXPECT_EQ(rec.m_str_implementation, wxString(L"\u00C0-opt"));

    // A refused text keeps what it held, is asked once, and the others are still read, as
    // they are after a name that got no answer; the serial number, confirmed by a second
    // read when it changed, is said to be read whatever the others answered. The failure is
    // for want of an answer (transfer_unanswered) only when no text was refused.
    using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;
    struct Case {
        const char* name;
        Ranges refused;
        Ranges unanswered;
        bool serial_read;
    } const cases[] = {
        {"the firmware refused", {{33, 48}}, {}, true},
        {"the name refused", {{1, 16}}, {}, true},
        {"all but the serial number refused", {{1, 16}, {33, 64}}, {}, true},
        {"the serial number refused", {{17, 32}}, {}, false},
        {"the name unanswered", {}, {{1, 16}}, true},
        {"the name unanswered, the firmware refused", {{33, 48}}, {{1, 16}}, true},
    };
    // The name's attempts that get no answer wait only this long each.
    SetAnswerWait(50);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "6789" + std::to_string(n++);
        s_inst->reset_faults();
        s_inst->set_text(17, 16, serial);
        s_inst->set_text(49, 8, serial);
        bool hw_refused = false;
        for (const auto& r : c.refused) {
            s_inst->add_exception_range(r.first, r.second);
            hw_refused = hw_refused || (r.first <= 49 && 49 <= r.second);
        }
        for (const auto& r : c.unanswered)
            s_inst->never_answer(r.first, r.second);
        const wxString serial_before = rec.m_str_serial, name_before = rec.m_str_devname,
                       hw_before = rec.m_str_hwver;
        bool disagreed = true, serial_read = !c.serial_read;
        s_inst->clear_requests();
        EXPECT_FALSE(ReadInfo(m_ctx, rec, &disagreed, &serial_read));
        for (const auto& r : c.refused)
            for (uint16_t text : {1, 17, 33, 49, 57}) {
                if (text < r.first || text > r.second)
                    continue;
                size_t asked = 0;
                for (const sim::Request& q : s_inst->requests())
                    asked += q.address == text;
                EXPECT_EQ(asked, 1u) << "the text at " << text;
            }
        EXPECT_FALSE(disagreed);
        EXPECT_EQ(serial_read, c.serial_read);
        EXPECT_EQ(rec.m_str_serial, c.serial_read ? wxString(serial) : serial_before);
        EXPECT_EQ(rec.m_str_swver, "2.1.0");
        EXPECT_EQ(rec.m_str_devname, name_before);
        EXPECT_EQ(rec.m_str_hwver, hw_refused ? hw_before : wxString(serial))
            << "a text after a refused one";
        EXPECT_EQ(transfer_unanswered(), c.refused.empty());
    }
    s_inst->reset_faults();
}

TEST_F(LinkTest, ReadClockByFirmwareGeneration)
{
    const struct {
        const char* swver;
        uint16_t reg31000, reg31001;
        int max, min;
    } cases[] = {
        {"1.12.6", 2, 345, 2345, 2345},
        {"2.0.0", 50, 7, 50, 7},
    };
    s_inst->set_block(19000, {10, 20, 13, 5, 6, 2024});
    for (const auto& c : cases) {
        s_inst->set(31000, c.reg31000);
        s_inst->set(31001, c.reg31001);
        DeviceRecord rec;
        rec.m_str_swver = c.swver;
        ASSERT_TRUE(ReadClock(m_ctx, rec)) << c.swver;
        EXPECT_EQ(rec.m_CircleLoadMax, c.max) << c.swver;
        EXPECT_EQ(rec.m_CircleLoadMin, c.min) << c.swver;
        const int dev[6] = {10, 20, 13, 5, 6, 2024};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(rec.m_DevClock[i], dev[i]) << c.swver << " field " << i;
        EXPECT_GE(rec.m_PcClock[4], 1);
        EXPECT_LE(rec.m_PcClock[4], 12);
        EXPECT_GE(rec.m_PcClock[5], 2024);
    }

    // The load figures failing leaves the clocks read.
    s_inst->add_exception_range(31001, 31001);
    DeviceRecord rec;
    rec.m_str_swver = "2.0.0";
    bool time_read = false;
    EXPECT_FALSE(ReadClock(m_ctx, rec, &time_read));
    EXPECT_TRUE(time_read) << "a snapshot may carry this time";
    EXPECT_EQ(rec.m_DevClock[5], 2024);
    EXPECT_EQ(rec.m_CircleLoadMax, 0);
}

// ---------------------------------------------------------------------------
// Scale factors, with and without a borrowed link

namespace {

int g_acquired = 0, g_released = 0;
modbus_t* g_lent = nullptr;

int fake_acquire(modbus_t*& ctx, int)
{
    ++g_acquired;
    const int slot = LockPort(wxString(g_ip));
    if (slot < 0)
        return slot;
    const int rc = OpenModbusTcp(wxString(g_ip), 502, ctx);
    if (rc != LINK_OK) {
        UnlockPort(slot);
        return rc;
    }
    g_lent = ctx;
    return slot;
}

void fake_release(modbus_t*& ctx, int slot, int)
{
    ++g_released;
    EXPECT_EQ(ctx, g_lent);
    CloseModbus(ctx);
    UnlockPort(slot);
}

class ScaleTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        if (HasFatalFailure())
            return;
        s_inst->set_u32(25800, 3);
        s_inst->set_u32(25802, static_cast<uint32_t>(-2));
        s_inst->set_u32(25804, 6);
        s_inst->clear_requests();
        g_acquired = g_released = 0;
    }
    void TearDown() override
    {
        SetDeviceModbusHooks(nullptr, nullptr);
        delete g_devices[kIndex];
        g_devices[kIndex] = nullptr;
        LinkTest::TearDown();
    }
    static constexpr int kIndex = 5;
    double m_scale[3] = {-1, -1, -1};
};

} // namespace

TEST_F(ScaleTest, FactorsAreTenToTheExponents)
{
    ASSERT_TRUE(ReadMbScale(m_ctx, m_scale, kIndex));
    EXPECT_DOUBLE_EQ(m_scale[0], 1000.0);
    EXPECT_DOUBLE_EQ(m_scale[1], 0.01);
    EXPECT_DOUBLE_EQ(m_scale[2], 1e6);
    EXPECT_EQ(count_function(*s_inst, 3), 3u);
    EXPECT_EQ(g_acquired, 0);
}

TEST_F(ScaleTest, FirmwareBefore190KeepsTheFixedFactorsWithoutAsking)
{
    g_devices[kIndex] = new DeviceRecord;
    g_devices[kIndex]->m_str_swver = "1.8.2";
    ASSERT_TRUE(ReadMbScale(m_ctx, m_scale, kIndex));
    EXPECT_DOUBLE_EQ(m_scale[0], 1e4);
    EXPECT_DOUBLE_EQ(m_scale[1], 1e5);
    EXPECT_DOUBLE_EQ(m_scale[2], 1e4);
    EXPECT_EQ(s_inst->request_count(), 0u);

    g_devices[kIndex]->m_str_swver = "1.9.0";
    ASSERT_TRUE(ReadMbScale(m_ctx, m_scale, kIndex));
    EXPECT_DOUBLE_EQ(m_scale[0], 1000.0);
}

TEST_F(ScaleTest, WithoutAContextTheLinkIsBorrowedAndGivenBack)
{
    // No borrowing installed: the default refuses.
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(ReadMbScale(nullptr, m_scale, kIndex));
        EXPECT_EQ(log.count(L"Ошибка досупа к ресурсам модбас"), 1);
        EXPECT_EQ(m_scale[0], -1);
        EXPECT_EQ(s_inst->request_count(), 0u);
    }

    SetDeviceModbusHooks(fake_acquire, fake_release);
    ASSERT_TRUE(ReadMbScale(nullptr, m_scale, kIndex));
    EXPECT_DOUBLE_EQ(m_scale[1], 0.01);
    EXPECT_EQ(g_acquired, 1);
    EXPECT_EQ(g_released, 1);

    // A failed read gives the link back too and leaves the factors alone.
    s_inst->add_exception_range(25802, 25803);
    m_scale[0] = m_scale[1] = m_scale[2] = -1;
    testsupport::LogCapture log;
    EXPECT_FALSE(ReadMbScale(nullptr, m_scale, kIndex));
    EXPECT_EQ(log.count(L"Ошибка чтения QMTA_MBSCALE_I"), 1);
    EXPECT_EQ(m_scale[0], -1);
    EXPECT_EQ(g_acquired, 2);
    EXPECT_EQ(g_released, 2);
}
