// The firmware update's steps without a window: the file-name block of .TFTPFILENAME, the
// boot requests and TFTP parameters as the simulated instrument receives them over
// Modbus TCP, the serial loader's argument array and where it is found, and the TFTP
// service against the simulated instrument's client on loopback addresses of this process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <modbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>
#include <wx/filename.h>
#include <wx/utils.h>

#include "device/globals.h"
#include "device/link.h"
#include "device/locks.h"
#include "setup/firmware.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "sim/tftp.h"
#include "tests/test_support.h"
#include "tests/udp_flood.h"

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::loopback;

std::string temp_dir()
{
    char dir[] = "/tmp/qmt-firmware-XXXXXX";
    return mkdtemp(dir) ? std::string(dir) : std::string();
}

void make_program(const std::string& path)
{
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    chmod(path.c_str(), 0755);
}

// The bytes of the 32 words, register by register, low byte first.
std::string block_bytes(const uint16_t* words)
{
    std::string bytes;
    for (unsigned k = 0; k < TFTP_NAME_WORDS; ++k) {
        bytes.push_back(static_cast<char>(words[k] & 0xFF));
        bytes.push_back(static_cast<char>(words[k] >> 8));
    }
    return bytes;
}

TEST(FirmwareName, BlockHoldsTheNameInTheCodePageAndEndsInZero)
{
    const std::string name63(59, 'a');  // + ".bin": 63 characters
    struct Case {
        const char* what;
        wxString path;
        bool accepted;
        std::string bytes;
    } const cases[] = {
        {"plain", "/home/u/fw/qmt880_2.2.0.bin", true, "qmt880_2.2.0.bin"},
        {"63 characters", "/fw/" + name63 + ".bin", true, name63 + ".bin"},
        {"64 characters", "/fw/" + name63 + "a.bin", false, ""},
        {"Cyrillic", wxString::FromUTF8("/fw/прошивка.bin"), true,
         "\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin"},
        {"outside the code page", wxString::FromUTF8("/fw/固件.bin"), true, "??.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        ASSERT_EQ(firmware_request_name(c.path, wxFONTENCODING_CP1251, bytes), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(bytes, c.bytes);
        uint16_t words[TFTP_NAME_WORDS];
        firmware_name_block(bytes, words);
        std::string expected = c.bytes;
        expected.resize(2 * TFTP_NAME_WORDS, '\0');
        EXPECT_EQ(block_bytes(words), expected);
    }
    uint16_t words[TFTP_NAME_WORDS];
    firmware_name_block("ab", words);
    EXPECT_EQ(words[0], 'a' | ('b' << 8));
}

TEST(FirmwareLoader, ArgumentsKeepThePortInOnePiece)
{
    const wxArrayString plain =
        fwflash_arguments("/opt/qmt/fwflash", "/fw/my fw.bin", "/dev/ttyUSB0", 57600, 10, false);
    const wxString expected_plain[] = {"/opt/qmt/fwflash", "mbrtu", "--output-fmt=plain",
                                       "--mb-port=/dev/ttyUSB0", "--mb-baudrate=57600",
                                       "--mb-addr=10", "/fw/my fw.bin"};
    ASSERT_EQ(plain.size(), 7u);
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(plain[i], expected_plain[i]);

    const wxArrayString odd = fwflash_arguments("fwflash", "/fw/a.bin", "/dev/tty S0; rm -rf ~",
                                                115200, 192, true);
    ASSERT_EQ(odd.size(), 8u);
    EXPECT_EQ(odd[3], "--mb-port=/dev/tty S0; rm -rf ~");
    EXPECT_EQ(odd[7], "-r");
}

TEST(FirmwareLoader, FoundInTheProgramFolderFirstThenOnPath)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string exe = dir + "/exe", path = dir + "/path";
    mkdir(exe.c_str(), 0755);
    mkdir(path.c_str(), 0755);
    wxString old_path;
    wxGetEnv("PATH", &old_path);
    wxSetEnv("PATH", path);

    EXPECT_EQ(find_fwflash(exe + "/"), "fwflash");  // nowhere: the bare name
    make_program(path + "/fwflash");
    EXPECT_EQ(find_fwflash(exe + "/"), path + "/fwflash");
    make_program(exe + "/fwflash");
    EXPECT_EQ(find_fwflash(exe + "/"), exe + "/fwflash");

    wxSetEnv("PATH", old_path);
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// A simulated instrument on a loopback address, reached over Modbus TCP.
class FirmwareLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The boot loader fetches nothing here: no server waits for it.
        sim::BootOptions boot;
        boot.transfers = 0;
        m_inst.set_boot(boot);
        std::string error;
        ASSERT_TRUE(m_server.start(&error)) << error;
        ASSERT_EQ(OpenModbusTcp(m_ip, 502, m_ctx), LINK_OK);
    }
    void TearDown() override
    {
        CloseModbus(m_ctx);
        m_server.stop();
    }

    // The writes the instrument received: (address, values).
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> Writes() const
    {
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> writes;
        for (const sim::Request& r : m_inst.requests())
            if (r.function == 6 || r.function == 16)
                writes.emplace_back(r.address, r.values);
        return writes;
    }

    std::string m_ip = loopback(1);
    sim::Qmt880 m_inst;
    sim::TcpServer m_server{m_inst, m_ip};
    modbus_t* m_ctx = nullptr;
};

TEST_F(FirmwareLink, SerialBootRequestIsWord46ThenBootreq)
{
    request_serial_boot(m_ctx);
    using W = std::vector<std::pair<uint16_t, std::vector<uint16_t>>>;
    EXPECT_EQ(Writes(), (W{{46, {1}}, {27000, {1}}}));
    EXPECT_EQ(m_inst.boot_requests(), 1);
}

TEST_F(FirmwareLink, TftpParametersThenBootRequest)
{
    std::string bytes;
    ASSERT_TRUE(firmware_request_name("/fw/fw.bin", wxFONTENCODING_CP1251, bytes));
    uint16_t words[TFTP_NAME_WORDS];
    firmware_name_block(bytes, words);
    EXPECT_TRUE(write_tftp_parameters(m_ctx, words));
    EXPECT_EQ(m_inst.boot_requests(), 0);
    request_tftp_boot(m_ctx);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], std::make_pair(uint16_t(27001), std::vector<uint16_t>(4, 0)));
    EXPECT_EQ(writes[1].first, 27005);
    EXPECT_EQ(writes[1].second, std::vector<uint16_t>(words, words + TFTP_NAME_WORDS));
    EXPECT_EQ(writes[2], std::make_pair(uint16_t(27000), std::vector<uint16_t>{1}));
    EXPECT_EQ(m_inst.get(27005), 'f' | ('w' << 8));

    EXPECT_EQ(link_peer_address(m_ctx), m_ip);
    EXPECT_EQ(link_local_address(m_ctx), "127.0.0.1");
    EXPECT_EQ(link_local_address(nullptr), "");
}

// Once the program is asked to end, no step of an update sends anything: the request may
// have been handled in the event loop that ran while the link was borrowed, and an update
// begun then would be cut by the close.
TEST_F(FirmwareLink, ATerminationRequestLetsNoStepSendAnything)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    uint16_t words[TFTP_NAME_WORDS] = {};
    const struct {
        const char* what;
        std::function<bool()> step;
    } cases[] = {
        {"serial boot request", [&] { return request_serial_boot(m_ctx); }},
        {"TFTP parameters", [&] { return write_tftp_parameters(m_ctx, words); }},
        {"TFTP boot request", [&] { return request_tftp_boot(m_ctx); }},
    };
    m_inst.clear_requests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int boots = m_inst.boot_requests();
        g_terminating = true;
        EXPECT_FALSE(c.step());
        g_terminating = false;
        EXPECT_EQ(m_inst.request_count(), 0u);
        EXPECT_EQ(m_inst.boot_requests(), boots);
        // Without the request the step goes out.
        EXPECT_TRUE(c.step());
        EXPECT_GT(m_inst.request_count(), 0u);
        m_inst.clear_requests();
    }
}

TEST_F(FirmwareLink, FailedParameterWriteStopsBeforeTheName)
{
    m_inst.add_exception_range(27001, 27004);
    uint16_t words[TFTP_NAME_WORDS] = {};
    EXPECT_FALSE(write_tftp_parameters(m_ctx, words));
    for (const auto& w : Writes())
        EXPECT_EQ(w.first, 27001);
}

// The whole network path without a window: the simulated boot loader fetches from the
// address of its Modbus client, which the server binds to.
TEST_F(FirmwareLink, TheInstrumentFetchesFromWhereItsModbusClientSits)
{
    testsupport::LoopbackTftpPort port69;  // a loopback client's address is 127.0.0.1
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/fw.bin", std::ios::binary) << std::string(900, 'f');
    std::string bytes;
    ASSERT_TRUE(firmware_request_name(dir + "/fw.bin", wxFONTENCODING_CP1251, bytes));
    uint16_t words[TFTP_NAME_WORDS];
    firmware_name_block(bytes, words);
    const std::string instrument = link_peer_address(m_ctx).ToStdString();
    struct Case {
        const char* what;
        int transfers;
        bool bad_packets;
        bool ok;
        int request_errors;   // lines "Ошибка в запросе: ..."
    } const cases[] = {
        {"two transfers", 2, false, true, 0},
        {"one transfer, then silence", 1, false, false, 1},
        {"malformed datagrams before each request", 2, true, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::BootOptions boot;
        boot.transfers = c.transfers;
        boot.fetch.bad_packets = c.bad_packets;
        m_inst.set_boot(boot);
        TftpServer server;
        ASSERT_EQ(server.Init(dir, link_local_address(m_ctx)), 0) << server.m_socket.Reason();
        server.RestrictTo(instrument, bytes, "fw.bin");
        ASSERT_TRUE(write_tftp_parameters(m_ctx, words));
        request_tftp_boot(m_ctx);
        int request_errors = 0;
        const bool ok = run_tftp_service(
            server, instrument,
            [&](const wxString& line) {
                request_errors += line.StartsWith(wxString::FromUTF8("Ошибка в запросе"));
            },
            1000);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(request_errors, c.request_errors);
        ASSERT_TRUE(m_inst.wait_boot(std::chrono::seconds(10)));
        const std::vector<sim::BootFetch> fetches = m_inst.boot_fetches();
        ASSERT_EQ(fetches.size(), static_cast<size_t>(c.transfers));
        for (const sim::BootFetch& f : fetches) {
            EXPECT_EQ(f.server, "127.0.0.1");
            EXPECT_EQ(f.result.data, std::string(900, 'f')) << f.result.failure;
        }
    }
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// Whether a datagram waits in the receive queue of the UDP socket bound to ip:port, as the
// kernel lists its sockets; waits up to `ms` for one.
bool datagram_waits(const std::string& ip, int port, int ms)
{
    in_addr address{};
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return false;
    char local[32];
    std::snprintf(local, sizeof local, "%08X:%04X", address.s_addr, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        std::ifstream table("/proc/net/udp");
        std::string line;
        std::getline(table, line);   // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, own, peer, state, queues;
            fields >> slot >> own >> peer >> state >> queues;
            if (own == local && queues.find(':') != std::string::npos &&
                std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The service on a loopback address of this process; the instrument's client fetches from
// another one, as often as a case says.
class FirmwareService : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = temp_dir();
        ASSERT_FALSE(m_dir.empty());
        std::ofstream(m_dir + "/fw.bin", std::ios::binary) << std::string(700, 'x');
        m_server_ip = loopback(1);
        m_instrument = loopback(2);
        ASSERT_EQ(m_server.Init(m_dir, m_server_ip), 0) << m_server.m_socket.Reason();
        m_server.RestrictTo(m_instrument, "fw.bin", "fw.bin");
    }
    void TearDown() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    using Fetch = std::pair<std::string, sim::TftpFetchOptions>;  // client address, how

    // Fetches one after another, on a thread of their own.
    std::future<std::vector<sim::TftpFetchResult>> Clients(std::vector<Fetch> fetches)
    {
        const std::string server = m_server_ip;
        return std::async(std::launch::async, [=] {
            std::vector<sim::TftpFetchResult> results;
            for (const auto& f : fetches)
                results.push_back(sim::tftp_fetch(f.first, server, TFTP_PORT, "fw.bin", f.second));
            return results;
        });
    }

    bool Run(int wait_ms = 3000)
    {
        return run_tftp_service(m_server, m_instrument,
                                [this](const wxString& line) { m_lines.push_back(line); }, wait_ms);
    }

    std::string m_dir, m_server_ip, m_instrument;
    TftpServer m_server;
    std::vector<wxString> m_lines;
};

TEST_F(FirmwareService, TwoTransfersCompleteTheUpdate)
{
    auto instrument = Clients({{m_instrument, {}}, {m_instrument, {}}});
    EXPECT_TRUE(Run());
    const wxString rrq = wxString(m_instrument) + ": RRQ fw.bin";
    EXPECT_EQ(m_lines, (std::vector<wxString>{rrq, wxString::FromUTF8("OK, 700 байт"), rrq,
                                              wxString::FromUTF8("OK, 700 байт"),
                                              wxString::FromUTF8("Обновление завершено")}));
    for (const auto& r : instrument.get())
        EXPECT_EQ(r.data, std::string(700, 'x'));
    EXPECT_FALSE(m_server.m_socket.IsOk()) << "the server is closed at the end";
}

TEST_F(FirmwareService, OneTransferThenSilenceFails)
{
    auto instrument = Clients({{m_instrument, {}}});
    EXPECT_FALSE(Run(500));
    ASSERT_EQ(m_lines.size(), 3u);
    EXPECT_EQ(m_lines[2], wxString::FromUTF8("Ошибка в запросе: Recv failed (The timeout for this "
                                             "operation expired.)"));
    EXPECT_TRUE(instrument.get()[0].ok);
}

// A termination request (the program asked to end) ends the wait for the instrument while
// nothing has been written to it: whether it comes while the window idles, is there
// before the wait, or is handled while the instrument's first request waits to be
// received (that request is left unanswered). Once the instrument has been served its
// image the update runs to its end.
TEST_F(FirmwareService, ATerminationRequestEndsOnlyTheWaitBeforeTheInstrumentAsks)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    const wxString rrq = wxString(m_instrument) + ": RRQ fw.bin";
    const wxString ok = wxString::FromUTF8("OK, 700 байт");
    enum When { WHILE_IDLE, BEFORE, AS_THE_FIRST_REQUEST_WAITS, AT_THE_FIRST_REQUEST };
    struct Case {
        const char* what;
        When when;
        bool instrument;   // the instrument's client fetches
        bool served;
    } const cases[] = {
        // First: the server's first wait runs the idle hook at once.
        {"while the instrument's first request waits", AS_THE_FIRST_REQUEST_WAITS, true, false},
        {"while the window idles, nobody asking", WHILE_IDLE, false, false},
        {"before the wait, the instrument about to ask", BEFORE, true, false},
        {"at the instrument's first request", AT_THE_FIRST_REQUEST, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_server.Init(m_dir, m_server_ip), 0) << m_server.m_socket.Reason();
        m_server.RestrictTo(m_instrument, "fw.bin", "fw.bin");
        m_lines.clear();
        g_terminating = c.when == BEFORE;
        // What the window's idle hook does when a signal comes in while it waits; in the
        // third case once the instrument's request is in the server's queue.
        bool queued = true;
        m_server.m_idle = [&] {
            if (c.when == AS_THE_FIRST_REQUEST_WAITS && !g_terminating)
                queued = datagram_waits(m_server_ip, TFTP_PORT, 10000);
            if (c.when == WHILE_IDLE || c.when == AS_THE_FIRST_REQUEST_WAITS)
                g_terminating = true;
        };
        sim::TftpFetchOptions quick;
        quick.wait_ms = 300;
        quick.attempts = 2;
        auto instrument = Clients(c.instrument ? std::vector<Fetch>{{m_instrument, quick}, {m_instrument, quick}}
                                               : std::vector<Fetch>{});
        // The wait is long: only the request can end it in time.
        auto service = std::async(std::launch::async, [&] {
            return run_tftp_service(m_server, m_instrument,
                                    [&](const wxString& line) {
                                        m_lines.push_back(line);
                                        if (c.when == AT_THE_FIRST_REQUEST && line == rrq)
                                            g_terminating = true;
                                    },
                                    20000);
        });
        const bool ended = service.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the wait did not end on the request";
        const bool served = service.get();
        g_terminating = false;
        m_server.m_idle = nullptr;
        EXPECT_TRUE(queued) << "the instrument's request never reached the server";
        EXPECT_EQ(served, c.served);
        const std::vector<sim::TftpFetchResult> fetched = instrument.get();
        if (c.served) {
            EXPECT_EQ(m_lines, (std::vector<wxString>{rrq, ok, rrq, ok,
                                                      wxString::FromUTF8("Обновление завершено")}));
            for (const auto& r : fetched)
                EXPECT_EQ(r.data, std::string(700, 'x'));
        } else {
            EXPECT_TRUE(m_lines.empty()) << m_lines.front();
            for (const auto& r : fetched)
                EXPECT_FALSE(r.ok) << "the instrument got its image";
        }
        EXPECT_FALSE(m_server.m_socket.IsOk()) << "the server is closed at the end";
    }
}

TEST_F(FirmwareService, StrayDatagramsAndRefusalsDoNotEndTheWait)
{
    sim::TftpFetchOptions bad, write;
    bad.bad_packets = true;
    write.opcode = 2;
    auto clients = Clients({{loopback(3), {}}, {m_instrument, bad}, {m_instrument, write},
                            {m_instrument, {}}});
    EXPECT_TRUE(Run());
    const std::vector<wxString> expected = {
        wxString(loopback(3)) + ": RRQ fw.bin",
        wxString::FromUTF8("Ошибка: Access violation"),
        wxString::FromUTF8("Ошибка в запросе: Request too short (1 bytes)"),
        wxString::FromUTF8("Ошибка в запросе: Invalid opcode 9"),
        wxString::FromUTF8("Ошибка в запросе: File mode missing"),
        wxString(m_instrument) + ": RRQ fw.bin",
        wxString::FromUTF8("OK, 700 байт"),
        wxString(m_instrument) + ": WRQ fw.bin",
        wxString::FromUTF8("Ошибка: Write not allowed"),
        wxString(m_instrument) + ": RRQ fw.bin",
        wxString::FromUTF8("OK, 700 байт"),
        wxString::FromUTF8("Обновление завершено"),
    };
    EXPECT_EQ(m_lines, expected);
    EXPECT_EQ(clients.get()[0].error_code, 2);
}

// A stream of datagrams from another host, faster than the window takes lines, keeps the
// service neither beyond its time after the instrument's last request nor line by line in
// the window.
TEST_F(FirmwareService, AStreamOfStrayDatagramsEndsNeitherTheWaitNorTheWindow)
{
    struct Case {
        const char* what;
        std::string payload;
        wxString shown;   // the first line of each stray datagram
    } const cases[] = {
        {"read requests of another host", std::string("\0\1fw.bin\0octet\0", 15),
         wxString(loopback(3)) + ": RRQ fw.bin"},
        {"malformed datagrams", std::string("\0\x09\0\0", 4),
         wxString::FromUTF8("Ошибка в запросе: Invalid opcode 9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_server.Init(m_dir, m_server_ip), 0) << m_server.m_socket.Reason();
        m_server.RestrictTo(m_instrument, "fw.bin", "fw.bin");
        testsupport::UdpFlood flood(loopback(3), m_server_ip, TFTP_PORT, c.payload,
                                    std::chrono::seconds(20));
        ASSERT_TRUE(flood.Started());
        // The stream is on before the wait begins.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (flood.Sent() < 200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(flood.Sent(), 200);

        std::vector<wxString> lines;
        const bool ok = run_tftp_service(
            m_server, m_instrument,
            [&](const wxString& line) {
                lines.push_back(line);
                // A window takes its time for each line.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            500);
        const bool flooding = flood.Running();
        flood.Stop();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(flooding) << "the service waited as long as the stream lasted";
        ASSERT_LE(lines.size(), static_cast<size_t>(FIRMWARE_STRAYS_SHOWN + 3));
        EXPECT_EQ(lines.front(), c.shown);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             wxString::FromUTF8("Дальнейшие посторонние запросы не показываются")),
                  1);
        EXPECT_EQ(lines[lines.size() - 2],
                  wxString::FromUTF8("Ошибка в запросе: Recv failed (The timeout for this "
                                     "operation expired.)"));
        EXPECT_TRUE(lines.back().StartsWith(wxString::FromUTF8("Посторонних запросов: ")))
            << lines.back();
    }
}

} // namespace
