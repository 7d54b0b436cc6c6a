// The simulated QMT-880 as the workstation meets it: a libmodbus client on loopback
// against a real TcpServer, values taken through the register map.
#include "device/parmtable.h"
#include "sim/journal.h"
#include "sim/qmt880.h"
#include "device/regmap.h"
#include "device/setupstore.h"
#include "sim/sim.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// Tests a simulated QMT-880 the way a Modbus TCP client sees it. Live puts one sim::Qmt880 behind
// a sim::TcpServer on a loopback host and connects a libmodbus client to it. Tests read raw
// registers, decode text and clock words, and scale measured values with factors read from the
// instrument. Two tests launch the external simulator named by QMT_SIM_BIN, wait for its "ready"
// line and stop it with SIGTERM. The later tests drive the password-guarded format and store
// commands by polling the command register. The in-process servers listen on kPort; the spawned
// program gets kPort + 1 and kPort + 2.
constexpr int kPort = 1502;

// One instrument served on its own loopback address, with a connected client.
struct Live {
    sim::Qmt880 instrument;
    // Members are built in declaration order, so instrument exists before server is given a
    // reference to it; swapping these two lines would hand the server an unbuilt object.
    sim::TcpServer server;
    // Stays null when the server did not start or the connection failed; every test asserts on it
    // before issuing requests.
    modbus_t* ctx = nullptr;

    // A failed server start or connect leaves ctx null rather than throwing, so start() can report
    // the host. Responses time out after 2 s.
    Live(int host, const sim::Qmt880Options& options)
        : instrument(options), server(instrument, testsupport::loopback(host), kPort)
    {
        if (!server.start())
            return;
        ctx = modbus_new_tcp(testsupport::loopback(host).c_str(), kPort);
        if (ctx) {
            modbus_set_response_timeout(ctx, 2, 0);
            if (modbus_connect(ctx) != 0) {
                modbus_free(ctx);
                ctx = nullptr;
            }
        }
    }
    // Closes the client before stopping the server, so the server never sees a connection that
    // belongs to no test.
    ~Live()
    {
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        server.stop();
    }

    // Raw registers; empty when the instrument answered with an error.
    std::vector<uint16_t> raw(uint16_t address, int count, int* error = nullptr)
    {
        std::vector<uint16_t> words(count);
        // errno is cleared first so the value reported through error belongs to this request only;
        // libmodbus leaves the Modbus exception code there, for example EMBXILADD for a missing
        // register.
        errno = 0;
        const int rc = modbus_read_registers(ctx, address, count, words.data());
        if (error)
            *error = rc == count ? 0 : errno;
        if (rc != count)
            words.clear();
        return words;
    }

    // Scale factors the way the acquisition takes them: fixed below 1.9.0.
    bool factors(double scale[3])
    {
        // Default exponents 4, 5, 4 give factors 1e4, 1e5, 1e4. From FW_1_9_0 the instrument
        // reports three signed 32-bit exponents at 25800..25805, high word first. For example,
        // words {0, 3} give exponent 3 and factor 1e3.
        int exps[3] = {4, 5, 4};
        if (instrument.key() >= FW_1_9_0) {
            const std::vector<uint16_t> w = raw(25800, 6);
            if (w.empty())
                return false;
            for (int i = 0; i < 3; ++i)
                exps[i] = static_cast<int32_t>((uint32_t(w[2 * i]) << 16) | w[2 * i + 1]);
        }
        for (int i = 0; i < 3; ++i)
            scale[i] = std::pow(10.0, exps[i]);
        return true;
    }

    // Four words of room per value; the buffer size is passed in bytes (words.size() * 2). On any
    // failure the result is empty, which the size assertions in the tests catch.
    std::vector<double> values(uint16_t address, unsigned count, const double scale[3])
    {
        std::vector<uint16_t> words(4 * count);
        std::vector<double> v(count);
        if (!read_regs_scaled(instrument.key(), ctx, address, count, words.data(),
                              words.size() * 2, v.data(), scale))
            v.clear();
        return v;
    }
};

// Returns the fixture even when no client connected; callers must still ASSERT on ctx, since
// ADD_FAILURE does not stop the test.
std::unique_ptr<Live> start(int host, const sim::Qmt880Options& options)
{
    auto live = std::make_unique<Live>(host, options);
    if (!live->ctx)
        ADD_FAILURE() << "no simulator on " << testsupport::loopback(host);
    return live;
}

// Each register holds two characters, the low byte first, and the text ends at the first NUL byte.
// Without a NUL, all 2 * count characters are kept; a 32-character name fills 16 registers
// exactly. Example: 0x3030 gives "00".
std::string text_of(const std::vector<uint16_t>& words, size_t first, size_t count)
{
    std::string s;
    for (size_t i = first; i < first + count; ++i)
        for (char c : {char(words[i] & 0xFF), char(words[i] >> 8)}) {
            if (!c)
                return s;
            s += c;
        }
    return s;
}

// DATETIME words (second .. year) as local time.
std::time_t clock_of(const std::vector<uint16_t>& w)
{
    // Words are second, minute, hour, day, month from 1, full year. tm_isdst = -1 lets mktime
    // decide daylight saving, so the result is comparable with std::time.
    std::tm tm{};
    tm.tm_sec = w[0];
    tm.tm_min = w[1];
    tm.tm_hour = w[2];
    tm.tm_mday = w[3];
    tm.tm_mon = w[4] - 1;
    tm.tm_year = w[5] - 1900;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The identification block starts at register 1: name 1..16, serial 17..32, firmware 33..48,
// hardware version 49..56, implementation 57..64. The test checks all of it with one 64-register
// read.
TEST(Qmt880, IdentificationTextsReadBack)
{
    sim::Qmt880Options o;
    o.firmware = "2.1.0";
    o.serial = "00123";
    o.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"; // fills all 16 registers
    o.hwver = "7";
    o.implementation = "QMT-880B";
    auto live = start(40, o);
    ASSERT_TRUE(live->ctx);

    const std::vector<uint16_t> w = live->raw(1, 64);
    ASSERT_EQ(w.size(), 64u);
    EXPECT_EQ(text_of(w, 0, 16), o.name);
    EXPECT_EQ(text_of(w, 16, 16), "00123");
    EXPECT_EQ(text_of(w, 32, 16), "2.1.0");
    EXPECT_EQ(text_of(w, 48, 8), "7");
    EXPECT_EQ(text_of(w, 56, 8), "QMT-880B");
    // w[16] is the first serial register; "00" puts '0' (0x30) in both bytes.
    EXPECT_EQ(w[16], '0' | ('0' << 8)); // first character in the low byte
}

// What each firmware answers; in strict mode a register it lacks is an exception.
TEST(Qmt880, FirmwareProfilesAnswerOnlyTheirRegisters)
{
    // A probe reads count registers from address; what is only a label for SCOPED_TRACE.
    struct Probe {
        const char* what;
        uint16_t address;
        int count;
    };
    const Probe probes[] = {
        {"MBSCALE_U..P", 25800, 6}, {"ALARM", 30150, 1},          {"10MUTHD", 11018, 6},
        {".GPS_MODE", 30100, 1},    {".SD_PRESENT", 30000, 1},    {"URMS", 1000, 6},
        {"DATETIME", 19000, 6},     {"cycle load", 31000, 2},     {"unmapped", 999, 1},
    };
    struct Case {
        const char* fw;
        bool has[9];            // per probe
        uint16_t load[2];       // 31000, 31001 after set_cycle_load(2345, 7)
    };
    // has[p] belongs to probes[p] in the order above. Below 2.0.0 the cycle load is expected as
    // {2, 345}; from 2.0.0 it reads back as the two arguments given.
    const Case cases[] = {
        {"1.8.0", {false, false, false, false, false, true, true, true, false}, {2, 345}},
        {"1.12.6", {true, false, false, false, true, true, true, true, false}, {2, 345}},
        {"2.0.0", {true, false, true, false, true, true, true, true, false}, {2345, 7}},
        {"2.1.0", {true, false, true, true, true, true, true, true, false}, {2345, 7}},
        {"2.2.0", {true, true, true, true, true, true, true, true, false}, {2345, 7}},
    };
    // Each firmware gets a fresh loopback host, 41 to 45.
    int host = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        sim::Qmt880Options o;
        o.firmware = c.fw;
        o.strict = true;
        auto live = start(host++, o);
        ASSERT_TRUE(live->ctx);
        for (size_t p = 0; p < sizeof(probes) / sizeof(probes[0]); ++p) {
            SCOPED_TRACE(probes[p].what);
            int error = 0;
            live->raw(probes[p].address, probes[p].count, &error);
            // Strict mode refuses an absent register with an illegal data address exception; a
            // present one reads without error.
            EXPECT_EQ(error, c.has[p] ? 0 : EMBXILADD);
        }
        // A block reaching into a missing register is refused as a whole.
        int error = 0;
        // 1040 + 61 reaches register 1100. The read spans registers the firmware lacks, so even
        // registers that exist in the span give no partial answer.
        live->raw(1040, 61, &error); // DURMS_MIN .. IRMS with the gap 1046..1099
        EXPECT_EQ(error, EMBXILADD);

        // The instrument object is changed directly, in the same process, while the client is
        // still connected.
        live->instrument.set_cycle_load(2345, 7);
        const std::vector<uint16_t> load = live->raw(31000, 2);
        ASSERT_EQ(load.size(), 2u);
        EXPECT_EQ(load[0], c.load[0]);
        EXPECT_EQ(load[1], c.load[1]);
    }
}

// Without strict mode, a register the firmware lacks reads as zero. Writes to it are accepted and
// setters have no visible effect. set_strict switches the same instance to refusing it.
TEST(Qmt880, LenientProfileReadsMissingRegistersAsZeros)
{
    sim::Qmt880Options o;
    o.firmware = "1.8.0";
    // Configured, yet 25800.. still reads zeros because 1.8.0 does not expose the exponents.
    o.exp_u = 2; // not reported by this firmware
    auto live = start(46, o);
    ASSERT_TRUE(live->ctx);

    EXPECT_EQ(live->raw(25800, 6), std::vector<uint16_t>(6, 0));
    ASSERT_EQ(modbus_write_register(live->ctx, 30150, 1), 1);
    EXPECT_EQ(live->raw(30150, 1), std::vector<uint16_t>{0});
    live->instrument.set_alarm(1);
    EXPECT_EQ(live->raw(30150, 1), std::vector<uint16_t>{0});

    live->instrument.set_strict(true);
    int error = 0;
    live->raw(30150, 1, &error);
    EXPECT_EQ(error, EMBXILADD);
}

TEST(Qmt880, ClockRunsWithThePcClockAndCanBeSet)
{
    sim::Qmt880Options o;
    o.firmware = "2.2.0";
    auto live = start(47, o);
    ASSERT_TRUE(live->ctx);

    std::vector<uint16_t> w = live->raw(19000, 6);
    ASSERT_EQ(w.size(), 6u);
    // A 3 s tolerance covers the read itself and crossing a second boundary.
    EXPECT_LE(std::labs(long(clock_of(w) - std::time(nullptr))), 3);

    // A 2 h offset must show as 7200 s ahead of the PC clock.
    live->instrument.set_clock_offset(std::chrono::hours(2));
    w = live->raw(19000, 6);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_LE(std::labs(long(clock_of(w) - std::time(nullptr) - 7200)), 3);

    // The clock dialog's way: the time into .DATETIME_SET, then command 63.
    const std::vector<uint16_t> target = {9, 5, 14, 7, 3, 2013};
    ASSERT_EQ(modbus_write_registers(live->ctx, 19010, 6, target.data()), 6);
    ASSERT_EQ(modbus_write_register(live->ctx, 19020, 63), 1);
    // The command register reading 0 afterwards shows the command was taken and finished.
    EXPECT_EQ(live->raw(19020, 1), std::vector<uint16_t>{0});
    w = live->raw(19000, 6);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_LE(std::labs(long(clock_of(w) - clock_of(target))), 3);
}

// The workstation's view: scale exponents as the acquisition takes them, values through
// the map of the firmware's generation.
TEST(Qmt880, ValuesArePlausibleAfterScaling)
{
    // exps is what the instrument is configured with. want is what factors() must return, so it
    // differs from exps where the firmware does not report exponents.
    struct Case {
        const char* fw;
        int exps[3];         // configured
        double want[3];      // factors the values must be scaled with
        double interharmonic; // UIHARMSUBGROUP_L1 element 0
    };
    const Case cases[] = {
        {"2.2.0", {3, 4, 2}, {1e3, 1e4, 1e2}, 0.2}, // percent
        // Exponents not reported: the defaults hold; interharmonics in volts.
        {"1.8.0", {2, 3, 1}, {1e4, 1e5, 1e4}, 0.46},
    };
    int host = 48;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        sim::Qmt880Options o;
        o.firmware = c.fw;
        o.exp_u = c.exps[0];
        o.exp_i = c.exps[1];
        o.exp_p = c.exps[2];
        o.strict = true;
        auto live = start(host++, o);
        ASSERT_TRUE(live->ctx);
        double scale[3];
        // 1.8.0 is below FW_1_9_0, so its factors stay at the defaults whatever exps holds.
        ASSERT_TRUE(live->factors(scale));
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(scale[i], c.want[i]);

        // Most significant register first on the wire.
        const std::vector<uint16_t> w = live->raw(1000, 2);
        ASSERT_EQ(w.size(), 2u);
        // The first URMS value is decoded by hand as a 32-bit value, high word first, divided by
        // the voltage factor, as a check on read_regs_scaled.
        EXPECT_NEAR(((uint32_t(w[0]) << 16) | w[1]) / scale[0], 231, 5);

        for (double u : live->values(1000, 3, scale)) // URMS
            EXPECT_NEAR(u, 231, 5);
        for (double u : live->values(1006, 3, scale)) // IURMS
            EXPECT_NEAR(u, 400, 10);
        for (double du : live->values(1012, 3, scale)) // DU, %
            EXPECT_NEAR(du, 0.8, 1.5);
        for (double i : live->values(1100, 3, scale)) // IRMS
            EXPECT_TRUE(i > 1 && i < 60) << i;
        const std::vector<double> f = live->values(16000, 2, scale); // AC10SFREQ, AC10SDFREQ
        ASSERT_EQ(f.size(), 2u);
        EXPECT_NEAR(f[0], 50, 0.1);
        EXPECT_NEAR(f[1], f[0] - 50, 1e-4);

        // Per phase and total: the total is the sum of the phases.
        const std::vector<double> pwr = live->values(1200, 12, scale); // P, Q, S
        const std::vector<double> pf = live->values(1224, 4, scale);
        ASSERT_EQ(pwr.size(), 12u);
        ASSERT_EQ(pf.size(), 4u);
        for (int q = 0; q < 3; ++q)
            EXPECT_NEAR(pwr[4 * q + 3], pwr[4 * q] + pwr[4 * q + 1] + pwr[4 * q + 2], 3 / scale[2]);
        // k = 3 is the total. Real power is positive, never above apparent power, and the power
        // factor matches P / S within 0.002.
        for (int k = 0; k < 4; ++k) {
            EXPECT_GT(pwr[k], 0);
            EXPECT_LE(pwr[k], pwr[8 + k]);
            EXPECT_NEAR(pf[k], pwr[k] / pwr[8 + k], 0.002);
        }
        // The energy total must equal the phase sum exactly. A second read may only be the same or
        // larger, since energy only accumulates.
        std::vector<double> energy = live->values(17000, 4, scale);
        ASSERT_EQ(energy.size(), 4u);
        EXPECT_EQ(energy[3], energy[0] + energy[1] + energy[2]);
        const std::vector<double> later = live->values(17000, 4, scale);
        ASSERT_EQ(later.size(), 4u);
        EXPECT_GE(later[3], energy[3]);

        // Harmonics: order 1 in volts (the fundamental), then falling with the order.
        const std::vector<double> h = live->values(2000, 50, scale);
        ASSERT_EQ(h.size(), 50u);
        EXPECT_NEAR(h[0], 230, 6);
        for (size_t n = 2; n < h.size(); ++n)
            EXPECT_LE(h[n], h[n - 1]);
        EXPECT_LT(h[1], 5);
        const std::vector<double> thd = live->values(1018, 3, scale);
        ASSERT_EQ(thd.size(), 3u);
        EXPECT_TRUE(thd[0] > 1 && thd[0] < 8) << thd[0];
        // Phase angle of the L2 voltage fundamental relative to L1, in degrees.
        const std::vector<double> angles = live->values(2750, 1, scale); // U(L2), order 1
        ASSERT_EQ(angles.size(), 1u);
        EXPECT_NEAR(angles[0], -120, 0.1);
        // The expected value depends on the generation: percent for 2.2.0, volts for 1.8.0.
        const std::vector<double> ih = live->values(2150, 1, scale);
        ASSERT_EQ(ih.size(), 1u);
        EXPECT_NEAR(ih[0], c.interharmonic, 0.03);

        // Every measured parameter reads and carries data.
        for (int p = 0; p < N_PARMS; ++p) {
            const ParmDesc& d = ParmTable[p];
            SCOPED_TRACE(p);
            std::vector<uint16_t> words(4 * d.count);
            ASSERT_TRUE(read_regs_scaled(live->instrument.key(), live->ctx, d.address, d.count,
                                         words.data(), words.size() * 2, nullptr, nullptr));
            EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](uint16_t x) { return x != 0; }));
        }
    }
}

// Starts qmt-sim with `args` (args[0] the program) and waits for its "ready" line; the
// process id, or -1 when it did not start or never got ready (it is then ended).
pid_t spawn_sim(std::vector<std::string> args)
{
    // argv points into the strings of args; args is a by-value parameter, so those pointers stay
    // valid until the spawn is done.
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does no PATH search, so QMT_SIM_BIN must name the
    // file itself.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so fgets sees end of file once the child exits or closes
    // stdout. Without this, a child that dies before printing "ready" would hang the loop.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    FILE* listing = fdopen(out[0], "r");
    char line[512];
    bool ready = false;
    // Only a line that is exactly "ready" with its newline counts; lines longer than the buffer
    // arrive in pieces and do not match.
    while (!ready && std::fgets(line, sizeof line, listing))
        ready = std::string(line) == "ready\n";
    std::fclose(listing);
    // A child that never got ready is terminated and reaped, so no process outlives the test.
    if (!ready) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The program's command line: settings before the first instrument are defaults, settings
// after an instrument are its own.
TEST(Qmt880, SimProgramAppliesSettingsToTheirInstrument)
{
    const char* bin = std::getenv("QMT_SIM_BIN");
    if (!bin)
        GTEST_SKIP() << "QMT_SIM_BIN not set";
    // kPort + 1 keeps the program off the port used by the in-process servers.
    const int port = kPort + 1;
    const std::string a = testsupport::loopback(40), b = testsupport::loopback(41),
                      c = testsupport::loopback(42);
    const std::string at = ":" + std::to_string(port);
    // Settings up to the first --tcp are defaults: firmware 1.8.0, serial 00098. Everything
    // between --tcp b and --tcp c belongs to b. c takes the defaults again, except that the serial
    // counts on: a has 00098, so c, the third instrument, gets 00100.
    std::vector<std::string> args = {bin,     "--fw",     "1.8.0", "--serial", "00098",
                                     "--tcp", a + at,     "--tcp", b + at,     "--fw",
                                     "2.2.0", "--serial", "00123", "--strict", "--card",
                                     "0",     "--jbuf",   "1024",  "--password", "12",
                                     "--format", "fail:0", "--store", "never", "--hwver", "0",
                                     "--tcp", c + at};
    const pid_t pid = spawn_sim(args);
    ASSERT_GT(pid, 0);

    struct Want {
        std::string ip, swver, serial;
        bool has_alarm, strict;
    };
    // Registers 17..48 hold serial and firmware. The connection is closed and freed before any
    // ASSERT, because a failing ASSERT returns from the lambda.
    auto check = [&](const Want& w) {
        SCOPED_TRACE(w.ip);
        modbus_t* ctx = modbus_new_tcp(w.ip.c_str(), port);
        ASSERT_TRUE(ctx);
        modbus_set_response_timeout(ctx, 2, 0);
        std::vector<uint16_t> id(32);
        uint16_t alarm = 0xFFFF;
        const bool connected = modbus_connect(ctx) == 0;
        const bool id_read = connected && modbus_read_registers(ctx, 17, 32, id.data()) == 32;
        const bool alarm_read = connected && modbus_read_registers(ctx, 30150, 1, &alarm) == 1;
        modbus_close(ctx);
        modbus_free(ctx);
        ASSERT_TRUE(id_read);
        EXPECT_EQ(text_of(id, 0, 16), w.serial);
        EXPECT_EQ(text_of(id, 16, 16), w.swver);
        // The alarm register answers when the firmware has it, or when the instrument is lenient.
        // It then reads 0, and otherwise alarm keeps its 0xFFFF marker.
        EXPECT_EQ(alarm_read, w.has_alarm || !w.strict);
        EXPECT_EQ(alarm, alarm_read ? 0 : 0xFFFF);
    };
    {
        check(Want{a, "1.8.0", "00098", false, false});
        check(Want{b, "2.2.0", "00123", true, true});
        check(Want{c, "1.8.0", "00100", false, false}); // the default serial counts on

        // b's storage, password and format mode.
        // No ASSERT here: the instrument program must still be stopped below.
        modbus_t* ctx = modbus_new_tcp(b.c_str(), port);
        if (ctx)
            modbus_set_response_timeout(ctx, 2, 0);
        // A strict instrument: 30003 is in no register, so two reads.
        uint16_t storage[6] = {}, status[2] = {}, store = 0;
        std::vector<uint16_t> hwver(8);
        // Password 12 written as decimal digits, one per register, most significant first; the
        // same layout as {0, 9, 0, 7} for 907 below.
        const uint16_t password[4] = {0, 0, 1, 2};
        // The password is written twice because each command consumes it. The format is run with
        // command 2, and its command and result are read back at 23205..23206.
        const bool done = ctx && modbus_connect(ctx) == 0 &&
                          modbus_read_registers(ctx, 30000, 3, storage) == 3 &&
                          modbus_read_registers(ctx, 30004, 2, storage + 4) == 2 &&
                          modbus_write_registers(ctx, 24990, 4, password) == 4 &&
                          modbus_write_register(ctx, 23205, 2) == 1 &&
                          modbus_read_registers(ctx, 23205, 2, status) == 2 &&
                          modbus_write_registers(ctx, 24990, 4, password) == 4 &&
                          modbus_write_register(ctx, 25000, SETUP_STORE_CODE) == 1 &&
                          modbus_read_registers(ctx, 25000, 1, &store) == 1 &&
                          modbus_read_registers(ctx, 49, 8, hwver.data()) == 8;
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(storage[0], 0);    // no card
        EXPECT_EQ(storage[4], 1024); // .JBUF_SIZE
        EXPECT_EQ(status[0], 0);     // the format ended at once ...
        EXPECT_EQ(status[1], sim::LOG_ERR_FAILED); // ... and failed, not for the password
        EXPECT_EQ(store, SETUP_STORE_CODE);         // a store that never ends
        EXPECT_EQ(text_of(hwver, 0, 8), "0");       // no wave journal
    }
    // SIGTERM must end the program with exit status 0.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The fault switches on the command line, each on an instrument of its own: what a client
// meets at its first and at its second request.
TEST(Qmt880, SimProgramFaultSwitches)
{
    const char* bin = std::getenv("QMT_SIM_BIN");
    if (!bin)
        GTEST_SKIP() << "QMT_SIM_BIN not set";
    // Its own port, apart from the other spawned run and the in-process servers.
    const int port = kPort + 2;
    const std::string at = ":" + std::to_string(port);
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        uint16_t first_reg;     // the first request reads this register
        int first_errno;        // 0: the first read succeeds; -1: fails somehow
        long first_min_ms;      // the first answer comes at least this late
        // Default member initializer, so only the empty-serial case needs to give its own serial.
        std::string serial = "S-77";
    } const cases[] = {
        {"late answer", {"--delay", "600:1"}, 17, 0, 600},
        {"exception range", {"--exception", "30150-30151:3"}, 30150, EMBXILVAL, 0},
        {"dropped answer", {"--drop", "1"}, 17, ETIMEDOUT, 0},
        {"closed connection", {"--close"}, 17, -1, 0},
        {"empty serial", {"--serial", ""}, 17, 0, 0, ""},
    };
    // Each instrument gets --tcp, --serial S-77 and then its own switches on hosts 43 onwards. The
    // empty-serial case's later --serial overrides S-77 because it comes after it.
    std::vector<std::string> args = {bin};
    for (size_t i = 0; i < std::size(cases); ++i) {
        args.push_back("--tcp");
        args.push_back(testsupport::loopback(43 + static_cast<int>(i)) + at);
        args.push_back("--serial");
        args.push_back("S-77");
        args.insert(args.end(), cases[i].switches.begin(), cases[i].switches.end());
    }
    const pid_t pid = spawn_sim(args);
    ASSERT_GT(pid, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        modbus_t* ctx = modbus_new_tcp(testsupport::loopback(43 + static_cast<int>(i)).c_str(), port);
        ASSERT_TRUE(ctx);
        // A 400 ms timeout is enough for the dropped answer to fail as ETIMEDOUT. The late-answer
        // case gets 2 s so its 600 ms answer still arrives.
        modbus_set_response_timeout(ctx, 0, 400000);
        if (c.first_min_ms > 0)
            modbus_set_response_timeout(ctx, 2, 0);
        ASSERT_EQ(modbus_connect(ctx), 0);
        std::vector<uint16_t> id(16);
        const auto start = std::chrono::steady_clock::now();
        const int first = modbus_read_registers(ctx, c.first_reg, 1, id.data());
        // errno is saved at once; the clock call and the EXPECTs could change it.
        const int error = errno;
        const auto took = std::chrono::steady_clock::now() - start;
        // first_errno 0 requires success no sooner than first_min_ms. A positive value must match
        // errno, and -1 only requires failure, as for the closed connection.
        if (c.first_errno == 0) {
            EXPECT_EQ(first, 1);
            EXPECT_GE(took, std::chrono::milliseconds(c.first_min_ms));
        } else {
            EXPECT_EQ(first, -1);
            if (c.first_errno > 0) {
                EXPECT_EQ(error, c.first_errno);
            }
        }
        // The second request is served at once (a closed connection is opened again).
        modbus_close(ctx);
        ASSERT_EQ(modbus_connect(ctx), 0);
        modbus_set_response_timeout(ctx, 0, 400000);
        EXPECT_EQ(modbus_read_registers(ctx, 17, 16, id.data()), 16);
        EXPECT_EQ(text_of(id, 0, 16), c.serial);
        modbus_close(ctx);
        modbus_free(ctx);
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration side: storage registers, format and store commands with the password

namespace {

bool write_words(Live& live, uint16_t address, std::vector<uint16_t> words)
{
    // True only when every word was written in the one request.
    return modbus_write_registers(live.ctx, address, static_cast<int>(words.size()), words.data()) ==
           static_cast<int>(words.size());
}

// Polls .LOG_CMD until the instrument clears it or the time is up; the last progress read.
uint16_t wait_for_command(Live& live, int max_ms, std::vector<uint16_t>* progress = nullptr)
{
    uint16_t percent = 0;
    for (int waited = 0; waited <= max_ms; waited += 10) {
        const std::vector<uint16_t> w = live.raw(23205, 4); // command, result, -, progress
        if (w.size() != 4)
            break;
        percent = w[3];
        if (progress)
            progress->push_back(percent);
        if (w[0] == 0)
            break;
        usleep(10000);
    }
    return percent;
}

} // namespace

TEST(Qmt880, FormatCommandsWantThePasswordAndReportTheirEnd)
{
    // command 7 formats the card and command 2 the internal memory, as the case names show.
    // formats and refused are the instrument's counters expected afterwards.
    struct Case {
        const char* name;
        uint32_t card_sectors;
        sim::FormatMode mode;
        std::vector<uint16_t> password; // written before the command; empty: none
        uint16_t command;
        bool ends;           // the instrument clears the command within twice the duration
        uint16_t result;     // .LOG_CMDERR at the end
        int formats, refused;
    };
    const std::vector<uint16_t> right = {1, 2, 3, 4}, wrong = {4, 3, 2, 1};
    const Case cases[] = {
        {"card format", 1000, sim::FormatMode::Normal, right, 7, true, 0, 1, 0},
        {"internal memory without a card", 0, sim::FormatMode::Normal, right, 2, true, 0, 1, 0},
        {"wrong password", 1000, sim::FormatMode::Normal, wrong, 7, true, sim::LOG_ERR_PASSWORD, 0, 1},
        {"no password written", 1000, sim::FormatMode::Normal, {}, 2, true, sim::LOG_ERR_PASSWORD, 0, 1},
        {"card format without a card", 0, sim::FormatMode::Normal, right, 7, true, sim::LOG_ERR_NO_CARD, 0, 0},
        {"format fails", 1000, sim::FormatMode::Fails, right, 2, true, sim::LOG_ERR_FAILED, 0, 0},
        {"format never ends", 1000, sim::FormatMode::Never, right, 7, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Qmt880Options o;
        o.firmware = "2.0.0";
        o.password = 1234;
        o.card_sectors = c.card_sectors;
        o.format_mode = c.mode;
        o.format_ms = 100;
        // Every case reuses host 41; the Live of the previous iteration has already been
        // destroyed.
        auto live = start(41, o);
        ASSERT_TRUE(live->ctx);
        // Register 30000 reads 2 with a card present and 0 without.
        EXPECT_EQ(live->raw(30000, 1), std::vector<uint16_t>{uint16_t(c.card_sectors ? 2 : 0)});
        if (!c.password.empty()) {
            ASSERT_TRUE(write_words(*live, 24990, c.password));
        }
        ASSERT_EQ(modbus_write_register(live->ctx, 23205, c.command), 1);
        std::vector<uint16_t> progress;
        // A 200 ms wait is twice the 100 ms format_ms, which is the limit for ends.
        const uint16_t last = wait_for_command(*live, 200, &progress);
        EXPECT_EQ(live->raw(23205, 1)[0] == 0, c.ends);
        EXPECT_EQ(live->raw(23206, 1)[0], c.result);
        EXPECT_EQ(live->instrument.formats_done(), c.formats);
        EXPECT_EQ(live->instrument.refused_commands(), c.refused);
        // For a completed format, progress never went back, started below its final value and
        // ended at 65535.
        if (c.formats) {
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_LT(progress.front(), last);
            EXPECT_EQ(last, 65535);
        }
        // A format that never ends stopped somewhere above 0 and no higher than 32767.
        if (!c.ends) {
            EXPECT_GT(last, 0);
            EXPECT_LE(last, 32767);
        }
        // Each command takes the password written for it.
        EXPECT_EQ(live->raw(24990, 4), std::vector<uint16_t>(4, 0));
    }
}

// Password 907 is written as digits {0, 9, 0, 7}. The store register reads 0 once the store is
// done, and refusals appear in 23206.
TEST(Qmt880, StoreCommandStoresOnlyWithThePassword)
{
    sim::Qmt880Options o;
    o.password = 907;
    auto live = start(42, o);
    ASSERT_TRUE(live->ctx);
    ASSERT_TRUE(write_words(*live, 24990, {0, 9, 0, 7}));
    ASSERT_EQ(modbus_write_register(live->ctx, 25000, SETUP_STORE_CODE), 1);
    EXPECT_EQ(live->raw(25000, 1)[0], 0);
    EXPECT_EQ(live->instrument.stores_done(), 1);
    EXPECT_EQ(live->raw(23206, 1)[0], 0);

    // No password was written since the last command, so this store is refused with
    // LOG_ERR_PASSWORD.
    ASSERT_EQ(modbus_write_register(live->ctx, 25000, SETUP_STORE_CODE), 1); // password used
    EXPECT_EQ(live->raw(25000, 1)[0], 0);
    EXPECT_EQ(live->instrument.stores_done(), 1);
    EXPECT_EQ(live->instrument.refused_commands(), 1);
    EXPECT_EQ(live->raw(23206, 1)[0], sim::LOG_ERR_PASSWORD);

    // Any other value is no command: nothing stored, and the password stays for the next.
    ASSERT_TRUE(write_words(*live, 24990, {0, 9, 0, 7}));
    ASSERT_EQ(modbus_write_register(live->ctx, 25000, 1), 1);
    EXPECT_EQ(live->raw(25000, 1)[0], 0);
    EXPECT_EQ(live->instrument.stores_done(), 1);
    EXPECT_EQ(live->instrument.refused_commands(), 2);
    ASSERT_EQ(modbus_write_register(live->ctx, 25000, SETUP_STORE_CODE), 1);
    EXPECT_EQ(live->instrument.stores_done(), 2);
}

// card_registers marks 30000..30002 present (from 1.12.6); new_registers marks 30004..30005,
// 19042.. and 32000.. present (from 2.0.0).
TEST(Qmt880, ConfigurationRegistersFollowTheGeneration)
{
    struct Case {
        const char* fw;
        bool card_registers, new_registers;
    };
    for (const Case& c : {Case{"1.12.5", false, false}, Case{"1.12.6", true, false},
                          Case{"2.0.0", true, true}}) {
        SCOPED_TRACE(c.fw);
        sim::Qmt880Options o;
        o.firmware = c.fw;
        o.card_sectors = 70000;
        o.jbuf_size = 2048;
        o.sd_mode = 1;
        auto live = start(43, o);
        ASSERT_TRUE(live->ctx);
        const std::vector<uint16_t> storage = live->raw(30000, 6);
        ASSERT_EQ(storage.size(), 6u);
        EXPECT_EQ(storage[0], c.card_registers ? 2 : 0);
        // 70000 sectors as 32 bits, high word first: 70000 = 1 * 65536 + 4464.
        EXPECT_EQ(storage[1], c.card_registers ? 1 : 0); // 70000 sectors, most significant first
        EXPECT_EQ(storage[2], c.card_registers ? 70000 - 65536 : 0);
        EXPECT_EQ(storage[4], c.new_registers ? 2048 : 0);
        EXPECT_EQ(storage[5], c.new_registers ? 1 : 0);
        EXPECT_EQ(live->raw(19042, 2), c.new_registers ? (std::vector<uint16_t>{180, 35})
                                                       : (std::vector<uint16_t>{0, 0}));
        EXPECT_EQ(live->raw(24100, 4), (std::vector<uint16_t>{192, 168, 11, 247}));
        EXPECT_EQ(live->raw(22000, 3), (std::vector<uint16_t>{0, 1024, 54}));
        // The further record-map registers exist from 2.0.0 only.
        ASSERT_TRUE(write_words(*live, 32000, {1000, 1001}));
        EXPECT_EQ(live->raw(32000, 2), c.new_registers ? (std::vector<uint16_t>{1000, 1001})
                                                       : (std::vector<uint16_t>{0, 0}));
    }
}

namespace {

// A format to its end, with the instrument's password.
bool format_now(Live& live, uint16_t command)
{
    // Writes an all-zero password, issues the command and waits up to 5 s. The comma operator
    // discards the progress, so the result is only whether the command register is 0 again.
    return write_words(live, 24990, {0, 0, 0, 0}) &&
           modbus_write_register(live.ctx, 23205, command) == 1 &&
           (wait_for_command(live, 5000), live.raw(23205, 1) == std::vector<uint16_t>{0});
}

} // namespace

TEST(Qmt880, AFormatLaysTheJournalMemoryOutAgainErasedFromTheNewTable)
{
    sim::Qmt880Options o;
    // format_ms 0 makes a format finish without delay.
    o.format_ms = 0;
    auto live = start(44, o);
    ASSERT_TRUE(live->ctx);
    // The UDP journal server starts from memory built for this instrument's firmware key.
    // serve_formatted_memory links the instrument to it, so a format is meant to change the memory
    // udp serves.
    sim::UdpJournalServer udp(sim::build_journal_memory(live->instrument, live->instrument.key()),
                              testsupport::loopback(44), live->instrument.key());
    sim::serve_formatted_memory(live->instrument, udp);
    EXPECT_EQ(live->raw(24000, 1), std::vector<uint16_t>{2}); // .IFACE: reached over TCP
    const std::vector<uint8_t> before = udp.memory();
    ASSERT_FALSE(before.empty());
    // Erased memory reads 0xFF, so a first byte other than 0xFF shows the first log's first record
    // is written.
    ASSERT_NE(before[0], 0xFF); // the first log's first record is written

    // Log 1 becomes 64 records of 6 words, the others go; 2 waves.
    ASSERT_TRUE(write_words(*live, 22000, {0, 64, 6}));
    ASSERT_TRUE(write_words(*live, 22050, {0, 0, 0}));
    ASSERT_TRUE(write_words(*live, 22380, {2}));
    ASSERT_TRUE(format_now(*live, 7));
    const std::vector<uint8_t> after = udp.memory();
    // 64 records * (6 + 10) words * 2 bytes = 2048 bytes, plus 2 waves * 24576 bytes = 49152, so
    // 51200 bytes in all, every byte erased.
    EXPECT_EQ(after.size(), 64u * (6 + 10) * 2 + 2u * 24576);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));

    // A format that fails keeps the memory as it was.
    live->instrument.set_format(sim::FormatMode::Fails, std::chrono::milliseconds(0));
    ASSERT_TRUE(write_words(*live, 22380, {0}));
    format_now(*live, 7);
    EXPECT_EQ(udp.memory().size(), after.size());
}
