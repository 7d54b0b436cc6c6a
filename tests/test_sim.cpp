// The simulator seen from the wire: libmodbus clients (and Debian's mbpoll) on loopback
// and on a pty pair, checked against what the instrument logged.
// Loopback addresses used here: 127.0.0.50 to 127.0.0.58.
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using testsupport::loopback;

namespace {

// Deleter for a libmodbus context: it closes the connection before freeing the context, so a
// Client that is reset, reassigned or goes out of scope never leaves a socket or serial line open.
struct ModbusCloser {
    void operator()(modbus_t* ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using Client = std::unique_ptr<modbus_t, ModbusCloser>;

// Generous: the answer never takes this long unless it is not coming at all.
constexpr int kAnswerMs = 5000;
// For requests that must go unanswered.
constexpr int kNoAnswerMs = 300;

void set_timeout(modbus_t* ctx, int ms)
{
    // libmodbus takes the timeout as seconds plus microseconds: 5000 ms becomes 5 s and 0 µs, and
    // 300 ms becomes 0 s and 300000 µs.
    modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
}

// Returns an empty Client when no context can be made or the connection on port 502 fails, so
// every caller checks it with ASSERT_TRUE before use.
Client tcp_client(const std::string& ip, int timeout_ms = kAnswerMs)
{
    Client c(modbus_new_tcp(ip.c_str(), 502));
    if (!c)
        return c;
    modbus_set_slave(c.get(), 255); // the workstation's unit id
    set_timeout(c.get(), timeout_ms);
    if (modbus_connect(c.get()) < 0)
        c.reset();
    return c;
}

// Gives the values read, or an empty vector when libmodbus returns anything but the full count (a
// timeout, an exception reply, a closed connection); errno is left as libmodbus set it, so callers
// can check it afterwards.
std::vector<uint16_t> read(modbus_t* ctx, int address, int count)
{
    std::vector<uint16_t> values(count);
    if (modbus_read_registers(ctx, address, count, values.data()) != count)
        values.clear();
    return values;
}

// Polls up to 500 times at 10 ms intervals, about five seconds, then checks once more; this is for
// state the server changes on its own thread, such as the open connection count after a client
// goes away.
bool wait_for(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// One instrument served over TCP on its own loopback address.
class TcpInstrument : public ::testing::Test {
protected:
    // A failed ASSERT here returns only from this helper; the test then stops at its own
    // ASSERT_TRUE on the client, which cannot connect.
    void start(int n)
    {
        m_ip = loopback(n);
        m_server = std::make_unique<sim::TcpServer>(m_instrument, m_ip);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }

    // Served by m_server while tests seed and inspect it directly from the test thread.
    sim::Instrument m_instrument;
    std::string m_ip;
    std::unique_ptr<sim::TcpServer> m_server; // after the instrument: stops first
};

TEST(SimImage, TextAndDoubleWordLayout)
{
    sim::Instrument inst;
    inst.set_text(10, 3, "ABC");
    // Two characters per register with the first in the low byte; the odd third character sits
    // alone in the second register, and the spare third register is zero.
    EXPECT_EQ(inst.get_block(10, 3), (std::vector<uint16_t>{0x4241, 0x0043, 0}));
    inst.set_text(20, 1, "XYZ"); // cut to what the registers hold
    // One register holds two characters, so only the first two are kept and register 21 stays 0.
    EXPECT_EQ(inst.get_block(20, 2), (std::vector<uint16_t>{0x5958, 0}));
    inst.set_u32(30, 0x12345678);
    // High word first: 0x1234 lands in register 30 and 0x5678 in 31.
    EXPECT_EQ(inst.get_block(30, 2), (std::vector<uint16_t>{0x1234, 0x5678}));
    inst.set_block(65534, {1, 2, 3}); // what does not fit is left out
    // 65534 and 65535 are the last two addresses, so only two values are stored and reading five
    // from there returns only those two.
    EXPECT_EQ(inst.get_block(65534, 5), (std::vector<uint16_t>{1, 2}));
}

TEST_F(TcpInstrument, ReadsAndWritesReachImageAndLog)
{
    start(50);
    m_instrument.set_block(100, {1, 2, 3});
    Client c = tcp_client(m_ip);
    ASSERT_TRUE(c);

    EXPECT_EQ(read(c.get(), 100, 3), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(modbus_write_register(c.get(), 200, 7), 1);
    const uint16_t pair[] = {4, 5};
    EXPECT_EQ(modbus_write_registers(c.get(), 300, 2, pair), 2);
    const uint16_t nine = 9;
    uint16_t got[2] = {};
    // Function 23 writes 9 to register 101 and then reads 100..101, so got[1] sees the value just
    // written.
    EXPECT_EQ(modbus_write_and_read_registers(c.get(), 101, 1, &nine, 100, 2, got), 2);
    EXPECT_EQ(got[1], 9);

    EXPECT_EQ(m_instrument.get(200), 7);
    EXPECT_EQ(m_instrument.get_block(300, 2), (std::vector<uint16_t>{4, 5}));

    struct Expected {
        int function;
        uint16_t address, count;
        std::vector<uint16_t> values;
    };
    // The log in order; for function 23, address and count describe the read part and values the
    // written part, while write_address, checked below, holds 101.
    const Expected expected[] = {
        {3, 100, 3, {}},
        {6, 200, 1, {7}},
        {16, 300, 2, {4, 5}},
        {23, 100, 2, {9}},
    };
    const auto log = m_instrument.requests();
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].slave, 255);
        EXPECT_EQ(log[i].function, expected[i].function);
        EXPECT_EQ(log[i].address, expected[i].address);
        EXPECT_EQ(log[i].count, expected[i].count);
        EXPECT_EQ(log[i].values, expected[i].values);
        // All four requests came over one TCP connection, so each carries the same connection
        // number.
        EXPECT_EQ(log[i].connection, log[0].connection);
    }
    EXPECT_EQ(log[3].write_address, 101);
}

TEST_F(TcpInstrument, ExceptionRangesAnswerTheirCode)
{
    start(51);
    // The range is inclusive, 1000..1009, and without a code it answers illegal data address,
    // which libmodbus reports as EMBXILADD.
    m_instrument.add_exception_range(1000, 1009);
    m_instrument.add_exception_range(2000, 2000, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    Client c = tcp_client(m_ip);
    ASSERT_TRUE(c);

    struct Case {
        const char* name;
        int address, count;
        bool write;
        int error; // 0: answered normally
    };
    // Each case's span is address..address+count-1: 990+10 ends at 999, 995+6 reaches 1000, 1009+5
    // starts on the last register, 1010+5 starts after it, and 1999+2 covers 2000, which answers
    // the server failure code instead.
    const Case cases[] = {
        {"ends just before", 990, 10, false, 0},
        {"touches the first register", 995, 6, false, EMBXILADD},
        {"touches the last register", 1009, 5, false, EMBXILADD},
        {"starts just after", 1010, 5, false, 0},
        {"write inside", 1005, 2, true, EMBXILADD},
        {"other code", 1999, 2, false, EMBXSFAIL},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<uint16_t> values(tc.count, 0xBEEF);
        // Cleared so a value left from an earlier call cannot satisfy the check.
        errno = 0;
        const int rc = tc.write ? modbus_write_registers(c.get(), tc.address, tc.count, values.data())
                                : modbus_read_registers(c.get(), tc.address, tc.count, values.data());
        if (tc.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, tc.error);
        } else {
            EXPECT_EQ(rc, tc.count);
        }
    }
    EXPECT_EQ(m_instrument.get(1005), 0); // the refused write was not carried out
    // Refused requests are logged too, so all six cases count.
    EXPECT_EQ(m_instrument.request_count(), std::size(cases));

    m_instrument.reset_faults();
    // Clearing the faults makes the whole former range answer again.
    EXPECT_EQ(read(c.get(), 1000, 10).size(), 10u);
}

TEST_F(TcpInstrument, DroppedRepliesTimeOutButWritesLand)
{
    start(52);
    Client c = tcp_client(m_ip, kNoAnswerMs);
    ASSERT_TRUE(c);
    // The next request is carried out but its answer is never sent.
    m_instrument.drop_replies(1);
    errno = 0;
    EXPECT_EQ(modbus_write_register(c.get(), 10, 42), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(m_instrument.get(10), 42);

    set_timeout(c.get(), kAnswerMs);
    EXPECT_EQ(read(c.get(), 10, 1), (std::vector<uint16_t>{42})); // only one was dropped
    // The unanswered write and the later read both count.
    EXPECT_EQ(m_instrument.request_count(), 2u);
}

// Falling silent at a register: what comes before it is answered however often it is
// asked again; the request that touches it and every one after it, whatever it asks, are not.
TEST_F(TcpInstrument, AnInstrumentFallsSilentAtTheRegisterAskedFor)
{
    start(56);
    Client c = tcp_client(m_ip);
    ASSERT_TRUE(c);
    m_instrument.fall_silent_at(20);
    // Registers 10..14 lie below 20, so this is answered, and it still is when asked again.
    EXPECT_EQ(read(c.get(), 10, 5).size(), 5u);
    EXPECT_EQ(read(c.get(), 10, 5).size(), 5u);

    set_timeout(c.get(), kNoAnswerMs);
    // 18 with a count of 3 covers 18..20 and touches 20, so it goes unanswered; 10 with a count of
    // 1, answered before, now goes unanswered too.
    for (const int address : {18, 10}) {
        SCOPED_TRACE(address);
        uint16_t values[3] = {};
        errno = 0;
        EXPECT_EQ(modbus_read_registers(c.get(), address, address == 18 ? 3 : 1, values), -1);
        EXPECT_EQ(errno, ETIMEDOUT);
    }

    m_instrument.reset_faults();
    set_timeout(c.get(), kAnswerMs);
    // After the reset even register 20 itself is answered.
    EXPECT_EQ(read(c.get(), 20, 1).size(), 1u);
}

TEST_F(TcpInstrument, ReplyDelayAnswersLate)
{
    start(53);
    const auto delay = std::chrono::milliseconds(200);
    m_instrument.set_reply_delay(delay);
    Client c = tcp_client(m_ip);
    ASSERT_TRUE(c);
    m_instrument.set(5, 77);
    EXPECT_EQ(read(c.get(), 5, 1), (std::vector<uint16_t>{77}));
    const auto answered = std::chrono::steady_clock::now();
    const auto log = m_instrument.requests();
    ASSERT_EQ(log.size(), 1u);
    // The log time marks when the request arrived, so at least 200 ms between that and the
    // client's return shows the answer was held back by the delay.
    EXPECT_GE(answered - log[0].time, delay);
}

TEST_F(TcpInstrument, ClosingFaultsEndTheConnection)
{
    start(54);
    Client c = tcp_client(m_ip);
    ASSERT_TRUE(c);
    ASSERT_EQ(read(c.get(), 0, 1).size(), 1u);

    m_instrument.close_on_next_request();
    EXPECT_TRUE(read(c.get(), 0, 1).empty());
    EXPECT_EQ(m_instrument.request_count(), 2u); // logged, then closed instead of answered
    // The server notices the close on its own thread, so the count is polled rather than checked
    // once.
    EXPECT_TRUE(wait_for([&] { return m_instrument.open_connections() == 0; }));

    c = tcp_client(m_ip);
    ASSERT_TRUE(c);
    ASSERT_EQ(read(c.get(), 0, 1).size(), 1u);
    // Closes the established connections from the server side while the listening socket stays.
    m_server->drop_connections();
    EXPECT_TRUE(read(c.get(), 0, 1).empty());
    EXPECT_EQ(m_instrument.request_count(), 3u); // the request after the drop never arrived

    c = tcp_client(m_ip); // the listening socket stays
    ASSERT_TRUE(c);
    EXPECT_EQ(read(c.get(), 0, 1).size(), 1u);
}

TEST_F(TcpInstrument, ServesSimultaneousConnections)
{
    start(55);
    std::vector<Client> clients;
    // All four are connected before any read, so the four connections are open at the same time.
    for (int i = 0; i < 4; ++i) {
        clients.push_back(tcp_client(m_ip));
        ASSERT_TRUE(clients.back());
    }
    // Every connection is answered while all of them stay open.
    for (auto& c : clients)
        EXPECT_EQ(read(c.get(), 0, 2).size(), 2u);
    EXPECT_EQ(m_instrument.open_connections(), 4);
    EXPECT_EQ(m_instrument.max_open_connections(), 4);
    // Four distinct connection numbers in the log show each client was served on its own
    // connection.
    std::set<int> numbers;
    for (const auto& r : m_instrument.requests())
        numbers.insert(r.connection);
    EXPECT_EQ(numbers.size(), 4u);

    clients.clear();
    EXPECT_TRUE(wait_for([&] { return m_instrument.open_connections() == 0; }));
    // The peak count is kept after every connection has closed.
    EXPECT_EQ(m_instrument.max_open_connections(), 4);
}

TEST(SimTcp, TwoInstrumentsOnTheirOwnAddresses)
{
    sim::Instrument first, second;
    first.set(0, 1);
    second.set(0, 2);
    // Each server serves only its own instrument, which the reads and the write below confirm.
    sim::TcpServer a(first, loopback(56)), b(second, loopback(57));
    std::string error;
    ASSERT_TRUE(a.start(&error)) << error;
    ASSERT_TRUE(b.start(&error)) << error;
    Client ca = tcp_client(loopback(56)), cb = tcp_client(loopback(57));
    ASSERT_TRUE(ca && cb);
    EXPECT_EQ(read(ca.get(), 0, 1), (std::vector<uint16_t>{1}));
    EXPECT_EQ(read(cb.get(), 0, 1), (std::vector<uint16_t>{2}));
    EXPECT_EQ(modbus_write_register(cb.get(), 1, 9), 1);
    EXPECT_EQ(first.request_count(), 1u);
    // The second instrument saw one read and one write; the first saw only its read.
    EXPECT_EQ(second.request_count(), 2u);
    EXPECT_EQ(first.get(1), 0);
    EXPECT_EQ(second.get(1), 9);

    // A restart on the same address works at once.
    a.stop();
    ASSERT_TRUE(a.start(&error)) << error;
    ca = tcp_client(loopback(56));
    ASSERT_TRUE(ca);
    EXPECT_EQ(read(ca.get(), 0, 1), (std::vector<uint16_t>{1}));
}

TEST(SimRtu, SlavesShareOneLine)
{
    // The server listens on one end of the pair and the client opens the other end as a serial
    // line.
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Instrument one, other;
    one.set(10, 111);
    other.set(10, 222);
    // The client below must use the same 115200 baud and even parity to read the frames.
    sim::RtuServer line(pty.a(), 115200, 'E');
    // Slave ids route requests on the single line to the instrument added under them.
    line.add(1, one);
    line.add(192, other);
    ASSERT_TRUE(line.start(&error)) << error;

    Client c(modbus_new_rtu(pty.b().c_str(), 115200, 'E', 8, 1));
    ASSERT_TRUE(c);
    ASSERT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
    set_timeout(c.get(), kAnswerMs);

    modbus_set_slave(c.get(), 1);
    EXPECT_EQ(read(c.get(), 10, 1), (std::vector<uint16_t>{111}));
    modbus_set_slave(c.get(), 192);
    EXPECT_EQ(read(c.get(), 10, 1), (std::vector<uint16_t>{222}));
    const uint16_t values[] = {5, 6};
    EXPECT_EQ(modbus_write_registers(c.get(), 20, 2, values), 2);

    // No instrument is added under id 7, so this read gets no answer and times out.
    modbus_set_slave(c.get(), 7);
    set_timeout(c.get(), kNoAnswerMs);
    errno = 0;
    EXPECT_TRUE(read(c.get(), 10, 1).empty());
    EXPECT_EQ(errno, ETIMEDOUT);

    // The ignored request must not make the line swallow the next one.
    set_timeout(c.get(), kAnswerMs);
    modbus_set_slave(c.get(), 1);
    EXPECT_EQ(read(c.get(), 10, 1), (std::vector<uint16_t>{111}));

    // The request to id 7 is logged by neither instrument: one saw two reads, the other a read and
    // the write.
    EXPECT_EQ(one.request_count(), 2u);
    EXPECT_EQ(other.request_count(), 2u);
    const auto log = other.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].slave, 192);
    EXPECT_EQ(log[1].function, 16);
    EXPECT_EQ(log[1].values, (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(other.get_block(20, 2), (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(one.get(20), 0);
    // The test expects the shared line to count as one open connection for an instrument on it.
    EXPECT_EQ(one.open_connections(), 1);
}

// A held answer comes only after the next request has come, just before that one's own:
// a client that gave it up for lost takes it for the next request's when both read as
// many registers, and every answer after it is one behind.
TEST(SimRtu, AHeldAnswerIsTakenForTheNextRequests)
{
    sim::PtyPair pty;
    std::string error;
    ASSERT_TRUE(pty.start(&error)) << error;
    sim::Instrument inst;
    const std::vector<uint16_t> name = {1, 2, 3}, serial = {4, 5, 6};
    inst.set_block(1, name);
    inst.set_block(17, serial);
    sim::RtuServer line(pty.a(), 115200, 'E');
    line.add(1, inst);
    ASSERT_TRUE(line.start(&error)) << error;

    Client c(modbus_new_rtu(pty.b().c_str(), 115200, 'E', 8, 1));
    ASSERT_TRUE(c);
    ASSERT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
    modbus_set_slave(c.get(), 1);
    // The answer to the next request is held back rather than sent.
    inst.hold_next_reply();
    set_timeout(c.get(), kNoAnswerMs);
    errno = 0;
    // The read of 1..3 times out because its answer is held.
    EXPECT_TRUE(read(c.get(), 1, 3).empty());
    EXPECT_EQ(errno, ETIMEDOUT);

    set_timeout(c.get(), kAnswerMs);
    // This read gets the held answer to registers 1..3; both requests ask for three registers, so
    // the client accepts it.
    EXPECT_EQ(read(c.get(), 17, 3), name);
    // Taken at once from the line, before the instrument has even heard this request.
    EXPECT_EQ(read(c.get(), 17, 3), serial);
}

// Runs a program with an argument array and returns its exit status and standard output.
std::pair<int, std::string> run(const std::vector<std::string>& args)
{
    // execv takes char* const[], hence the const_cast; the strings in args outlive the call, and
    // the trailing null ends the array.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) < 0)
        return {-1, ""};
    const pid_t pid = fork();
    // In the child, standard output is pointed at the pipe and both pipe ends are closed before
    // exec; 127 is the exit status when exec fails.
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so the read loop sees end of file once the child exits.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    // A read interrupted by a signal is retried; the loop ends at end of file or on any other
    // error.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when a signal killed it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// mbpoll prints one "[reference]: <tab>value" line per register.
std::vector<std::pair<int, int>> mbpoll_values(const std::string& output)
{
    std::vector<std::pair<int, int>> values;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        int ref = 0, value = 0;
        // Lines that do not match, such as mbpoll's header, are skipped; the space in the format
        // also matches the tab, so "[1]: \t10" gives (1, 10).
        if (std::sscanf(line.c_str(), "[%d]: %d", &ref, &value) == 2)
            values.emplace_back(ref, value);
    }
    return values;
}

TEST(SimTcp, IndependentClientReadsAndWrites)
{
    const std::string mbpoll = "/usr/bin/mbpoll";
    // The test is skipped rather than failed where mbpoll is absent.
    if (access(mbpoll.c_str(), X_OK) != 0)
        GTEST_SKIP() << "mbpoll is not installed";
    sim::Instrument inst;
    inst.set_block(1, {10, 20, 30, 40});
    sim::TcpServer server(inst, loopback(58));
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    // -0: references are register addresses; -1: poll once.
    auto [status, output] = run({mbpoll, "-m", "tcp", "-a", "255", "-r", "1", "-c", "4", "-1",
                                 "-0", "-o", "5", loopback(58)});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(mbpoll_values(output),
              (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));

    // Values given after the host make mbpoll write them, here 11 and 12 to registers 100 and 101,
    // which the log shows as one function 16 request.
    std::tie(status, output) =
        run({mbpoll, "-m", "tcp", "-a", "255", "-r", "100", "-0", "-o", "5", loopback(58), "11", "12"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(inst.get_block(100, 2), (std::vector<uint16_t>{11, 12}));

    const auto log = inst.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].slave, 255);
    EXPECT_EQ(log[0].function, 3);
    EXPECT_EQ(log[0].address, 1);
    EXPECT_EQ(log[0].count, 4);
    EXPECT_EQ(log[1].function, 16);
    EXPECT_EQ(log[1].values, (std::vector<uint16_t>{11, 12}));
}

} // namespace
