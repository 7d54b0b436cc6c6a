// The TFTP firmware server against real clients on a loopback address of this test
// process: Debian's tftp-hpa client (as a child process) for whole transfers, refusals and
// file names, and the simulated instrument's client for what tftp-hpa cannot be made to
// do (duplicate and missing ACKs, other modes, malformed datagrams). The server runs
// step by step in the test's own thread, as the workstation runs it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <wx/filename.h>

#include "device/tftpserver.h"
#include "sim/tftp.h"
#include "tests/test_support.h"
#include "tests/udp_flood.h"

extern char** environ;

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::loopback;

constexpr int kRequestWaitMs = 10000;

// Makes a deterministic test file of `size` bytes. The block index i/512 is added so equal offsets
// in different blocks differ: byte 1 is 7, byte 512 is (3584+1)&0xFF = 1, byte 513 is 8. A block
// that is resent, dropped or misplaced therefore changes the compared content.
std::string pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 512) & 0xFF);
    return s;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the text "<missing>" when the file cannot be opened. Tests compare against this text to
// prove that no file was created.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// tftp-hpa run with `command` against host:69; its output lands in a file.
class TftpHpa {
public:
    // Builds the argument list "tftp -m binary <host> -c <words of command>". It splits the
    // command on whitespace, so neither paths nor file names may contain spaces. The argv pointers
    // point into `args`, which must outlive the spawn call.
    TftpHpa(const std::string& host, const std::string& command, const std::string& output)
        : m_output(output)
    {
        std::vector<std::string> args = {"tftp", "-m", "binary", host, "-c"};
        std::istringstream words(command);
        for (std::string w; words >> w;)
            args.push_back(w);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The output file is opened on fd 1 and then duplicated onto fd 2. The file therefore
        // holds both stdout and stderr, which is where tftp-hpa prints its "Error code" lines.
        // O_TRUNC clears what an earlier client left in a reused log.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawnp searches PATH for "tftp", and the child gets this process's environment.
        // Started() reports only whether the spawn succeeded, not whether the transfer did.
        m_started = posix_spawnp(&m_pid, "tftp", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // The destructor waits as well, so a test that returns early through ASSERT still reaps the
    // child. Calling Wait() twice is harmless because the first call sets m_pid to 0.
    ~TftpHpa() { Wait(); }

    bool Started() const { return m_started; }
    // Ends the client (killed after 20 s) and returns what it printed.
    std::string Wait()
    {
        if (m_started && m_pid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int status = 0;
            // Polls every 10 ms with WNOHANG instead of blocking. A client that hangs is then
            // killed at the deadline and reaped, and the test goes on.
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Cleared so that a later Wait() or the destructor only rereads the output file.
            m_pid = 0;
        }
        return read_file(m_output);
    }

private:
    std::string m_output;
    pid_t m_pid = 0;
    bool m_started = false;
};

class Tftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place and returns null on failure. The served root "fw"
        // is a subfolder, so files placed in m_dir beside it lie outside what the server may
        // serve.
        char dir[] = "/tmp/qmt-tftp-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_root = m_dir + "/fw";
        ASSERT_TRUE(wxFileName::Mkdir(m_root, 0755, wxPATH_MKDIR_FULL));
        // The sizes cover an empty file, exactly one 512-byte block, one byte past a block, and
        // two whole blocks. The whole-block cases also need a final empty DATA packet.
        for (size_t size : {0, 512, 513, 1024})
            write_file(Path("b" + std::to_string(size) + ".bin"), pattern(size));
        // The server binds loopback(1). Simulated clients use loopback(2), and stray senders use
        // loopback(3) or loopback(9), so source addresses stay distinct.
        m_ip = loopback(1);
        ASSERT_EQ(m_server.Init(m_root, m_ip), 0) << m_server.m_error << " "
                                                  << m_server.m_socket.Reason();
    }

    void TearDown() override
    {
        m_server.Close();
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    std::string Path(const std::string& name) const { return m_root + "/" + name; }

    // One request received and processed; its result.
    int Serve(TftpRequest& request)
    {
        // Waits at most kRequestWaitMs for one datagram on the server socket. A nonzero result is
        // a receive or parse failure, and its text is left in request.m_error.
        const int received = m_server.ReceiveRequest(request, kRequestWaitMs);
        EXPECT_EQ(received, 0) << request.m_error;
        // -1 marks a request that never arrived, so callers' expected codes (0, 2, 7) cannot match
        // by accident.
        return received == 0 ? m_server.ProcessRequest(request) : -1;
    }

    // The simulated client run against the server while the test thread serves it.
    std::future<sim::TftpFetchResult> Fetch(const std::string& file,
                                            const sim::TftpFetchOptions& options = {})
    {
        const std::string client = loopback(2), server = m_ip;
        // The server runs in the calling thread, so the client must run on another thread, which
        // std::launch::async guarantees. The lambda copies the addresses, the file name and the
        // options, so it does not depend on the caller's arguments after Fetch returns.
        return std::async(std::launch::async, [=] {
            return sim::tftp_fetch(client, server, TFTP_PORT, file, options);
        });
    }

    std::string m_dir, m_root, m_ip;
    TftpServer m_server;
};

TEST(TftpTexts, NamesAndStandardMessages)
{
    EXPECT_STREQ(TftpOpcodeName(1), "RRQ");
    EXPECT_STREQ(TftpOpcodeName(5), "ERROR");
    // Opcodes past the five defined ones are named "INVALID".
    EXPECT_STREQ(TftpOpcodeName(6), "INVALID");
    EXPECT_STREQ(TftpErrorMessage(1), "File not found");
    EXPECT_STREQ(TftpErrorMessage(7), "No such user");
    EXPECT_STREQ(TftpErrorMessage(8), "General failure");
    // A null socket and a socket with no error yet give different texts.
    EXPECT_EQ(SocketErrorText(nullptr), wxString::FromUTF8("Ошибка сокета"));
    TftpSocket fresh;
    EXPECT_EQ(SocketErrorText(&fresh), wxString::FromUTF8("Ошибки нет"));
}

TEST(TftpTexts, CheckPath)
{
    struct Case {
        const char* name;
        bool ok;
    } const cases[] = {
        {"fw.bin", true},       {"sub/fw.bin", true},     {"fw..bin", true},
        {"", false},            {"../fw.bin", false},     {"sub/../fw.bin", false},
        {"sub/..", false},      {"..", false},            {"/etc/passwd", false},
        {"..\\fw.bin", false},  {"sub\\fw.bin", false},   {"x../fw.bin", false},
        {"sub/x../fw.bin", false}, {"sub/fw..", true},
    };
    // The cases show that a ".." inside a name is accepted unless a separator follows it. Empty
    // names, absolute paths, a ".." component, a trailing "/..", and any backslash are refused.
    for (const Case& c : cases)
        EXPECT_EQ(TftpServer::CheckPath(c.name), c.ok) << c.name;
}

TEST(TftpInit, RefusesWhatCannotBeServed)
{
    TftpServer server;
    // Root folder problems return 1 from Init, while a socket failure returns 2 (see below).
    EXPECT_EQ(server.Init(""), 1);
    EXPECT_EQ(server.m_error, "root_dir is null");
    EXPECT_EQ(server.Init("/nonexistent/qmt"), 1);
    EXPECT_EQ(server.m_error, "root_dir /nonexistent/qmt does not exist");
    // Texts are cut to 255 characters, whatever the folder's length.
    const wxString deep = "/nonexistent/" + wxString('q', 300);
    EXPECT_EQ(server.Init(deep), 1);
    // The expected text is built the same way the message is built and then cut at 255 characters.
    // The 300 extra characters therefore prove that the cut happens.
    EXPECT_EQ(server.m_error, ("root_dir " + deep).Left(255));

    // A port that another socket holds: the update's message, and the reason beside it.
    TftpServer first, second;
    ASSERT_EQ(first.Init("/tmp", loopback(3)), 0) << first.m_socket.Reason();
    // Init adds a trailing separator to the root, and it sets defaults of a 4 s transfer time-out,
    // reads allowed and writes refused.
    EXPECT_EQ(first.m_root, "/tmp/");
    EXPECT_EQ(first.m_transferTimeoutMs, 4000);
    EXPECT_TRUE(first.m_readAllowed);
    EXPECT_FALSE(first.m_writeAllowed);
    // The same address and TFTP port are already bound by `first`, so the bind fails while the
    // reason text keeps the system's message.
    EXPECT_EQ(second.Init("/tmp", loopback(3)), 2);
    EXPECT_EQ(second.m_error, "Cannot create socket");
    EXPECT_NE(second.m_socket.Reason().Find("Address already in use"), wxNOT_FOUND)
        << second.m_socket.Reason();
}

TEST_F(Tftp, TftpHpaFetchesFilesOfEverySize)
{
    for (size_t size : {0, 512, 513, 1024}) {
        SCOPED_TRACE(size);
        const std::string name = "b" + std::to_string(size) + ".bin";
        const std::string out = m_dir + "/got-" + name;
        // Every size writes to the same log file, which O_TRUNC empties for each client.
        TftpHpa client(m_ip, "get " + name + " " + out, m_dir + "/tftp.log");
        ASSERT_TRUE(client.Started());
        TftpRequest request;
        EXPECT_EQ(Serve(request), 0) << request.m_error;
        EXPECT_EQ(request.m_opcode, TFTP_RRQ);
        EXPECT_EQ(request.m_mode, TFTP_MODE_OCTET);
        EXPECT_EQ(request.m_fileName, name);
        // tftp-hpa is not bound to a chosen loopback address, so its requests are recorded from
        // 127.0.0.1. Simulated clients bound to loopback(2) are recorded differently.
        EXPECT_EQ(request.m_clientAddress, "127.0.0.1");
        EXPECT_EQ(request.m_bytes, size);
        // The served file is compared only after the client has exited, because the client writes
        // it as blocks arrive.
        client.Wait();
        EXPECT_EQ(read_file(out), pattern(size));
    }
}

TEST_F(Tftp, RefusalsReachTheClientAsErrorPackets)
{
    write_file(m_dir + "/secret.bin", "secret");
    // A link inside the root that leads out of it. It is refused as an illegal name even though
    // the target exists.
    ASSERT_EQ(symlink((m_dir + "/secret.bin").c_str(), Path("link.bin").c_str()), 0);
    write_file(m_dir + "/upload.bin", "upload");
    struct Case {
        const char* command;
        const char* text;    // the request's error text, also sent to the client
        int code;
    } const cases[] = {
        {"get missing.bin", "File not found", 1},
        {"put UPLOAD fw.bin", "Write not allowed", 2},
        {"get ../secret.bin", "Illegal file name", 2},
        {"get sub/../b512.bin", "Illegal file name", 2},
        {"get ..\\secret.bin", "Illegal file name", 2},
        {"get /etc/hostname", "Illegal file name", 2},
        {"get link.bin", "Illegal file name", 2},
        {"get x../b512.bin", "Illegal file name", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::string command = c.command;
        const size_t upload = command.find("UPLOAD");
        // A "put" needs an existing local file to send, so UPLOAD is replaced by one. A "get"
        // needs a local target instead, so one is appended.
        if (upload != std::string::npos)
            command.replace(upload, 6, m_dir + "/upload.bin");
        else
            command += " " + m_dir + "/got.bin";
        TftpHpa client(m_ip, command, m_dir + "/tftp.log");
        ASSERT_TRUE(client.Started());
        TftpRequest request;
        // Every refusal makes ProcessRequest return 7 with no bytes sent. The same text reaches
        // the client in an ERROR packet, under codes 1 or 2 as listed.
        EXPECT_EQ(Serve(request), 7);
        EXPECT_EQ(request.m_error, c.text);
        EXPECT_EQ(request.m_bytes, 0u);
        const std::string printed = client.Wait();
        EXPECT_NE(printed.find("Error code " + std::to_string(c.code) + ": " + c.text),
                  std::string::npos)
            << printed;
    }
    // The refused "put" must not have created fw.bin in the served root.
    EXPECT_EQ(read_file(m_root + "/fw.bin"), "<missing>");
}

TEST_F(Tftp, ModesAreTakenInAnyCaseAndOthersRefused)
{
    struct Case {
        const char* mode;
        bool served;
    } const cases[] = {{"OCTET", true}, {"NetAscii", true}, {"mail", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        sim::TftpFetchOptions options;
        options.mode = c.mode;
        auto fetch = Fetch("b513.bin", options);
        TftpRequest request;
        const int result = Serve(request);
        const sim::TftpFetchResult got = fetch.get();
        if (c.served) {
            EXPECT_EQ(result, 0) << request.m_error;
            EXPECT_EQ(got.data, pattern(513));
        } else {
            EXPECT_EQ(result, 7);
            // The refusal of a mode travels under ERROR code 0, which carries only the message
            // text.
            EXPECT_EQ(got.error_code, 0);
            EXPECT_EQ(got.error_message, "Transfer mode not supported");
        }
    }
}

TEST_F(Tftp, DuplicateAckSendsTheCurrentBlockAgain)
{
    sim::TftpFetchOptions options;
    // The client acknowledges block 1 twice. The server answers the duplicate by resending block
    // 2, which gives the trace 1, 2, 2, 3. The bytes still total 1024, because the repeat is not
    // counted twice.
    options.duplicate_ack = 1;
    auto fetch = Fetch("b1024.bin", options);
    TftpRequest request;
    EXPECT_EQ(Serve(request), 0) << request.m_error;
    EXPECT_EQ(request.m_bytes, 1024u);
    const sim::TftpFetchResult got = fetch.get();
    EXPECT_TRUE(got.ok) << got.failure;
    EXPECT_EQ(got.data, pattern(1024));
    // Block 3 is the empty one that ends a file of whole blocks.
    EXPECT_EQ(got.blocks, (std::vector<uint16_t>{1, 2, 2, 3}));
}

TEST_F(Tftp, MissingAckEndsTheTransferAfterTheTimeOut)
{
    // The time-out is shortened from the 4 s default so the test ends quickly.
    m_server.m_transferTimeoutMs = 300;
    sim::TftpFetchOptions options;
    options.withhold_ack = 1;
    auto fetch = Fetch("b1024.bin", options);
    TftpRequest request;
    // ReceiveRequest succeeded, so the 2 comes from ProcessRequest, which stops waiting for an
    // ACK. m_bytes is 512 because only block 1 went out before the client fell silent.
    EXPECT_EQ(Serve(request), 2);
    EXPECT_EQ(request.m_error, "Recv failed on ACK (The timeout for this operation expired.)");
    EXPECT_EQ(request.m_bytes, 512u);
    EXPECT_EQ(fetch.get().failure, "withheld");
}

TEST_F(Tftp, MalformedRequestsAreReportedOneByOne)
{
    sim::TftpFetchOptions options;
    options.bad_packets = true;
    auto fetch = Fetch("b512.bin", options);
    TftpRequest request;
    // Each malformed datagram uses up one ReceiveRequest call and returns its own code. A datagram
    // too short to parse returns 3, and a bad opcode or a missing mode returns 4. The good request
    // that follows is therefore still waiting in the queue.
    EXPECT_EQ(m_server.ReceiveRequest(request, kRequestWaitMs), 3);
    EXPECT_EQ(request.m_error, "Request too short (1 bytes)");
    EXPECT_EQ(m_server.ReceiveRequest(request, kRequestWaitMs), 4);
    EXPECT_EQ(request.m_error, "Invalid opcode 9");
    EXPECT_EQ(m_server.ReceiveRequest(request, kRequestWaitMs), 4);
    EXPECT_EQ(request.m_error, "File mode missing");
    // The request itself is served as usual.
    EXPECT_EQ(Serve(request), 0) << request.m_error;
    EXPECT_TRUE(fetch.get().ok);

    // With no datagram left, a 100 ms wait ends with 2 and a time-out reason.
    EXPECT_EQ(m_server.ReceiveRequest(request, 100), 2);
    EXPECT_EQ(request.m_error, "Recv failed (The timeout for this operation expired.)");
}

TEST_F(Tftp, RestrictedServerAnswersOnlyTheInstrumentAndItsFile)
{
    // The image's name on disk is UTF-8; the instrument asks for it in its 8-bit code page.
    const wxString image = wxString::FromUTF8("прошивка.bin");
    write_file(Path(image.ToStdString(wxConvUTF8)), pattern(700));
    // `requested` holds the CP1251 bytes the instrument sends, while `image` is the UTF-8 name on
    // disk. RestrictTo takes both, so the server matches the 8-bit request and opens the UTF-8
    // file.
    const wxCharBuffer cp1251 = image.mb_str(wxCSConv(wxFONTENCODING_CP1251));
    const std::string requested(cp1251.data());
    struct Case {
        const char* what;
        std::string client;    // the only client served
        std::string file;      // what the client asks for
        int result;
        int error_code;
        const char* error;
    } const cases[] = {
        {"the instrument and its image", loopback(2), requested, 0, -1, ""},
        {"another client", loopback(9), requested, 7, 2, "Access violation"},
        {"another file", loopback(2), "b512.bin", 7, 1, "File not found"},
        {"a traversal name", loopback(2), "../b512.bin", 7, 2, "Illegal file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The restriction is set again on each pass, and it names only loopback(2) as the client.
        // With loopback(9) the name is right but the sender is wrong, which gives code 2. With
        // "b512.bin" the sender is right but the file is wrong, which gives code 1 even though
        // that file exists.
        m_server.RestrictTo(c.client, requested, image);
        auto fetch = Fetch(c.file);
        TftpRequest request;
        EXPECT_EQ(Serve(request), c.result) << request.m_error;
        const sim::TftpFetchResult got = fetch.get();
        EXPECT_EQ(got.error_code, c.error_code);
        EXPECT_EQ(got.error_message, c.error);
        if (c.result == 0) {
            EXPECT_EQ(request.FileName(), image);
            EXPECT_EQ(got.data, pattern(700));
        }
    }
}

// The image the user chose through a link that leads out of its folder is what the
// instrument gets; a link the instrument names by itself stays refused.
TEST_F(Tftp, TheChosenImageIsServedThroughALinkOutOfItsFolder)
{
    write_file(m_dir + "/elsewhere.bin", pattern(600));
    ASSERT_EQ(symlink((m_dir + "/elsewhere.bin").c_str(), Path("chosen.bin").c_str()), 0);
    struct Case {
        const char* what;
        bool restricted;   // the server serves the chosen image only
        int result;
        const char* error;
    } const cases[] = {
        {"the chosen image", true, 0, ""},
        {"a name the client makes up", false, 7, "Illegal file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restricted, the chosen link is served although it leads out of the root. The empty
        // arguments give the unrestricted case, in which the same name is refused as illegal.
        if (c.restricted)
            m_server.RestrictTo(loopback(2), "chosen.bin", "chosen.bin");
        else
            m_server.RestrictTo("", "", "");
        auto fetch = Fetch("chosen.bin");
        TftpRequest request;
        EXPECT_EQ(Serve(request), c.result) << request.m_error;
        const sim::TftpFetchResult got = fetch.get();
        EXPECT_EQ(got.error_message, c.error);
        if (c.result == 0) {
            EXPECT_EQ(got.data, pattern(600));
        }
    }
}

// A stream of datagrams from another host to the transfer's port does not hold the wait
// for an ACK beyond the transfer's time-out: the time-out counts from the DATA packet,
// whatever arrives meanwhile.
TEST_F(Tftp, AStreamOfStrayDatagramsDoesNotHoldTheAckWait)
{
    m_server.m_transferTimeoutMs = 300;
    // The client asks for a file, takes its first block and falls silent.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in me{}, server{};
    me.sin_family = server.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, loopback(2).c_str(), &me.sin_addr), 1);
    ASSERT_EQ(inet_pton(AF_INET, m_ip.c_str(), &server.sin_addr), 1);
    server.sin_port = htons(TFTP_PORT);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    // The length is given explicitly because the request contains embedded zero bytes, which would
    // end a construction from a C string early.
    const std::string rrq("\0\1b1024.bin\0octet\0", 19);
    ASSERT_EQ(::sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr*>(&server),
                       sizeof server),
              static_cast<ssize_t>(rrq.size()));
    TftpRequest request;
    ASSERT_EQ(m_server.ReceiveRequest(request, kRequestWaitMs), 0) << request.m_error;
    // ProcessRequest blocks while it waits for ACKs. It runs on another thread so this thread can
    // read the DATA packet and start the flood.
    auto served = std::async(std::launch::async, [&] { return m_server.ProcessRequest(request); });

    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kRequestWaitMs), 1);
    uint8_t block[TFTP_PACKET];
    sockaddr_in transfer{};
    socklen_t length = sizeof transfer;
    // A full TFTP_PACKET means block 1 of the 1024-byte file. The sender's port in `transfer` is
    // the transfer's own port, which is the flood's target.
    ASSERT_EQ(::recvfrom(fd, block, sizeof block, 0, reinterpret_cast<sockaddr*>(&transfer),
                         &length),
              static_cast<ssize_t>(TFTP_PACKET));
    // The flood sends ACK packets (opcode 4, block 1) from loopback(3), a host that is not the
    // client. It runs for 20 s, far longer than the 300 ms transfer time-out.
    testsupport::UdpFlood flood(loopback(3), m_ip, ntohs(transfer.sin_port),
                                std::string("\0\4\0\1", 4), std::chrono::seconds(20), 500);
    ASSERT_TRUE(flood.Started());
    ASSERT_EQ(served.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The flood's state is read before Stop(). If the flood was still running when the server
    // returned, the ACK wait ended on its time-out and not when the stream stopped.
    const bool flooding = flood.Running();
    flood.Stop();
    ::close(fd);
    EXPECT_EQ(served.get(), 2);
    EXPECT_EQ(request.m_error, "Recv failed on ACK (The timeout for this operation expired.)");
    EXPECT_TRUE(flooding) << "the transfer waited as long as the stream lasted";
}

} // namespace
