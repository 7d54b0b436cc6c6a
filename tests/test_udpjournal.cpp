// The journal image over UDP against the simulated instrument on loopback: the check sum
// and the request form, the image size, a dump that arrives whole through lost, doubled,
// reordered, cut, damaged and foreign datagrams, the announcement of older firmware, and
// what becomes of an image that is already in the folder.
#include "tests/journal_test_support.h"

#include "device/crc16.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace journaltest;

namespace {

std::string g_ip;

int acquire_sim(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return OpenModbusTcp(wxString(g_ip), 502, ctx) == LINK_OK ? LINK_OK
                                                                     : LINK_CONNECT_FAILED;
}

void release_sim(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

TEST(Crc16Ccitt, KnownValuesAndPieces)
{
    EXPECT_EQ(Crc16Ccitt(9, "123456789", 0), 0x31C3);
    EXPECT_EQ(Crc16Ccitt(0, "", 0x1234), 0x1234);
    // A long record checked in pieces gives the CRC of the whole.
    EXPECT_EQ(Crc16Ccitt(4, "6789", Crc16Ccitt(5, "12345", 0)), 0x31C3);

    uint8_t request[UDP_REQUEST_BYTES];
    BuildBlockRequest(6, request); // kilobyte 3
    const uint8_t expected[] = {0x02, 0x06, 0x00, 0x00, 0x00, 0x1A, 0x63};
    EXPECT_EQ(0, std::memcmp(request, expected, sizeof expected));
}

TEST(JournalImage, SizeIsRoundedUpInSixtyFourBits)
{
    Device device(0, nullptr);
    for (auto& j : device.m_journal)
        j = JournalTableEntry();
    device.m_waveRecords = 0;
    EXPECT_EQ(JournalImageKilobytes(device), 0u);
    device.m_journal[0] = {3, 1}; // 66 bytes: the one partial kilobyte is fetched
    EXPECT_EQ(JournalImageKilobytes(device), 1u);
    device.m_journal[1] = {5, 0}; // a log of size 0 takes no room
    device.m_journal[2] = {1000, 54}; // 128000 bytes
    EXPECT_EQ(JournalImageKilobytes(device), (66 + 128000 + 1023) / 1024u);
    device.m_journal[3] = {0xFFFFFFFFu, 246};
    device.m_waveRecords = 2;
    const uint64_t bytes = 66 + 128000 + 512ull * 0xFFFFFFFFu + 2 * 24576;
    EXPECT_EQ(JournalImageKilobytes(device), (bytes + 1023) / 1024);
}

class UdpJournal : public ::testing::Test {
protected:
    void SetUp() override { SetDeviceModbusHooks(acquire_sim, release_sim); }
    void TearDown() override
    {
        m_udp.reset();
        m_tcp.reset();
        SetDeviceModbusHooks(nullptr, nullptr);
    }

    // An instrument with the GOST R 54149-2010 plan for one day (or the given firmware's
    // own journal table), its memory partly written, served on a fresh address.
    void Start(const std::string& firmware, bool survey_plan = true, double filled = 0.7)
    {
        g_ip = testsupport::loopback(++m_host);
        sim::Qmt880Options o;
        o.firmware = firmware;
        o.serial = "A-17/3";
        m_inst = std::make_unique<sim::Qmt880>(o);
        if (survey_plan)
            sim::set_survey_plan_2010(*m_inst, 1);
        m_tcp = std::make_unique<sim::TcpServer>(*m_inst, g_ip, 502);
        std::string error;
        ASSERT_TRUE(m_tcp->start(&error)) << error;
        sim::JournalFill fill;
        fill.filled = filled;
        fill.bad_crc_every = 11;
        fill.waves = 3;
        m_udp = std::make_unique<sim::UdpJournalServer>(
            sim::build_journal_memory(*m_inst, m_inst->key(), fill), g_ip, m_inst->key());
        m_device = std::make_unique<Device>(0, nullptr);
        ASSERT_TRUE(m_device->m_loaded);
        m_ports.local_ip = testsupport::loopback(200);
    }

    bool Fetch(ScriptedUi& ui, bool* fetched = nullptr)
    {
        const uint64_t n = JournalImageKilobytes(*m_device);
        bool fetch = false;
        if (!OpenJournalDump(dump(), fetch, n, ui))
            return false;
        if (fetched)
            *fetched = fetch;
        return !fetch || ReadJournalUdp(ui, dump(), *m_device, wxString(g_ip), n, m_ports);
    }

    // The instrument's memory as the image holds it: whole kilobytes, zeros past its end.
    std::string expected_image() const
    {
        const auto& m = m_udp->memory();
        std::string s(m.begin(), m.end());
        s.resize(JournalImageKilobytes(*m_device) * 1024, '\0');
        return s;
    }

    wxString dump() const { return m_folder.path() + "dump.bin"; }

    int m_host = 0;
    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::TcpServer> m_tcp;
    std::unique_ptr<sim::UdpJournalServer> m_udp;
    std::unique_ptr<Device> m_device;
    UdpJournalPorts m_ports;
    TempFolder m_folder;
};

TEST_F(UdpJournal, DumpArrivesWholeThroughEveryFault)
{
    Start("2.2.0");
    sim::UdpFaults f;
    f.lose = 0.15;
    f.duplicate = 0.15;
    f.reorder = 0.15;
    f.truncate = 0.05;
    f.bad_crc = 0.05;
    f.wrong_sender = 0.05;
    f.odd_block = 0.05;
    f.seed = 7;
    m_udp->set_faults(f, testsupport::loopback(99));
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    ASSERT_TRUE(Fetch(ui));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.questions.empty());
    const std::string got = read_bytes(dump());
    ASSERT_EQ(got.size(), expected_image().size());
    EXPECT_TRUE(got == expected_image());
    EXPECT_FALSE(wxFileName::FileExists(dump() + ".part"));
    // Lost answers were asked for again; nothing received was asked for twice in one go.
    EXPECT_GT(m_udp->requests(), got.size() / 1024);
}

TEST_F(UdpJournal, OlderFirmwareAnnouncesItselfFirst)
{
    Start("1.12.6", false);
    m_udp->set_announce(testsupport::loopback(200), m_ports.announce_port, 20);
    sim::UdpFaults f;
    f.lose = 0.1;
    f.wrong_sender = 0.1;
    m_udp->set_faults(f, testsupport::loopback(99));
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    ASSERT_TRUE(Fetch(ui));
    EXPECT_TRUE(read_bytes(dump()) == expected_image());
    ASSERT_FALSE(ui.texts.empty());
    EXPECT_EQ(ui.texts.front(), L"Ожидание входного UDP, на порту 30000");
    EXPECT_GE(m_udp->announcements(), 1u);
}

TEST_F(UdpJournal, DamagedAnnouncementEndsTheRead)
{
    Start("1.12.6", false);
    m_udp->set_announce(testsupport::loopback(200), m_ports.announce_port, 20, true);
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    EXPECT_FALSE(Fetch(ui));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], L"Ошибка CRC принятого сообщения");
    EXPECT_EQ(m_udp->requests(), 0u);
    EXPECT_FALSE(wxFileName::FileExists(dump()));
}

TEST_F(UdpJournal, AnExistingImageIsReusedOrFetchedAnew)
{
    Start("2.2.0");
    ASSERT_TRUE(m_udp->start());
    const std::string whole = expected_image();
    const std::string shorter(whole.size() - 2048, '\x11');
    struct Case {
        const char* name;
        std::string existing;
        std::vector<bool> answers; // "Дамп существует", then "Разные размеры дампа"
        bool fetched;
        std::string after;
    } cases[] = {
        {"same size, reused", std::string(whole.size(), '\x22'), {true}, false,
         std::string(whole.size(), '\x22')},
        {"same size, refused", std::string(whole.size(), '\x22'), {false}, true, whole},
        {"other size, reused", shorter, {true, true}, false, shorter},
        {"other size, refused", shorter, {true, false}, true, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dump(), c.existing);
        const size_t before = m_udp->requests();
        ScriptedUi ui;
        ui.answers = c.answers;
        bool fetched = !c.fetched;
        ASSERT_TRUE(Fetch(ui, &fetched));
        EXPECT_EQ(fetched, c.fetched);
        EXPECT_EQ(ui.questions.size(), c.answers.size());
        EXPECT_EQ(m_udp->requests() > before, c.fetched);
        EXPECT_TRUE(read_bytes(dump()) == c.after);
    }
}

TEST_F(UdpJournal, ACancelledTransferNeverLooksComplete)
{
    Start("2.2.0");
    sim::UdpFaults f;
    f.lose = 1.0; // the instrument stops answering: only the user ends the passes
    m_udp->set_faults(f);
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    ui.cancel_at = 600;
    EXPECT_FALSE(Fetch(ui));
    EXPECT_TRUE(ui.errors.empty());
    // More requests than kilobytes: the passes went on until the cancel.
    EXPECT_GT(m_udp->requests(), JournalImageKilobytes(*m_device));
    EXPECT_FALSE(wxFileName::FileExists(dump()));
    EXPECT_TRUE(wxFileName::FileExists(dump() + ".part"));
}

TEST_F(UdpJournal, JournalFromTheInstrumentIntoFiles)
{
    Start("2.2.0");
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_TRUE(read_bytes(dump()) == expected_image());
    // 145 slots of log 1, 70 % written, every 11th with a bad CRC: 101 - 9 lines and the title.
    const std::string log1 = read_bytes(m_folder.path() + "qmtA-17_3_log1.csv");
    EXPECT_EQ(std::count(log1.begin(), log1.end(), '\n'), 1 + 101 - 9);
    for (const char* name : {"qmtA-17_3_log2.csv", "qmtA-17_3_log3.csv", "qmtA-17_3_log4.csv",
                             "qmtA-17_3_log8.csv", "qmt_settings.xml", "qmt_device_settings.xml"})
        EXPECT_TRUE(wxFileName::FileExists(m_folder.path() + name)) << name;
    EXPECT_FALSE(wxFileName::FileExists(m_folder.path() + "qmtA-17_3_log5.csv"));
}

// The simulator program hands out the journal of its instruments too.
TEST_F(UdpJournal, SimProgramServesTheJournal)
{
    const char* bin = std::getenv("QMT_SIM_BIN");
    if (!bin)
        GTEST_SKIP() << "QMT_SIM_BIN not set";
    g_ip = testsupport::loopback(60);
    m_ports.local_ip = testsupport::loopback(200);
    std::vector<std::string> args = {bin, "--journal", m_ports.local_ip, "--tcp", g_ip,
                                     "--serial", "00042"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, bin, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(rc, 0);
    FILE* listing = fdopen(out[0], "r");
    char line[512];
    bool ready = false;
    while (!ready && std::fgets(line, sizeof line, listing))
        ready = std::string(line) == "ready\n";
    std::fclose(listing);
    bool read = false;
    if (ready) {
        Device device(0, nullptr);
        ScriptedUi ui;
        read = device.m_loaded &&
               ReadJournalFiles(m_folder.path(), device, wxString(g_ip), ";", ui, m_ports);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(read);
    // The instrument's own table: 1024 records in log 1, 70 % of them written.
    const std::string log1 = read_bytes(m_folder.path() + "qmt00042_log1.csv");
    EXPECT_EQ(std::count(log1.begin(), log1.end(), '\n'), 1 + 716);
    const std::string wave = read_bytes(m_folder.path() + "qmt00042_log_wave.csv");
    EXPECT_EQ(std::count(wave.begin(), wave.end(), '\n'), 1 + 3);
}

TEST_F(UdpJournal, AddressThatIsNoIpv4IsRefused)
{
    Start("2.2.0");
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    const uint64_t n = JournalImageKilobytes(*m_device);
    bool fetch = false;
    ASSERT_TRUE(OpenJournalDump(dump(), fetch, n, ui));
    EXPECT_FALSE(ReadJournalUdp(ui, dump(), *m_device, "127.0.0.300", n, m_ports));
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], L"Ошибка создания сокета");
}

} // namespace
