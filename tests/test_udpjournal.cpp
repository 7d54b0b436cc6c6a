// The journal image over UDP against the simulated instrument on loopback: the check sum
// and the request form, the image size, a dump that arrives whole through lost, doubled,
// reordered, cut, damaged and foreign datagrams, the announcement of older firmware, and
// what becomes of an image that is already in the folder, and of what a killed read left.
#include "tests/journal_test_support.h"

#include "database/journalconv.h"
#include "device/crc16.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "tests/file_faults.h"
#include "tests/file_targets.h"
#include "tests/small_disk.h"
#include "tests/udp_flood.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <wx/arrstr.h>
#include <wx/xml/xml.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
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

// The names in a folder, sorted: what a read left there.
std::vector<wxString> entries(const wxString& folder)
{
    std::vector<wxString> names = testsupport::files_in(folder);
    std::sort(names.begin(), names.end());
    return names;
}

using Names = std::vector<wxString>;

Names entries_of(const std::map<wxString, std::string>& state)
{
    Names names;
    for (const auto& e : state)
        names.push_back(e.first);
    return names;
}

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

    enum class Plan { Own, Gost2010, Gost13109 };

    // An instrument with a survey plan for one day (or the given firmware's own journal
    // table), its memory partly written, served on a fresh address.
    void Start(const std::string& firmware, Plan plan = Plan::Gost2010, double filled = 0.7)
    {
        // The servers of an earlier start serve its instrument: they go before it does.
        m_udp.reset();
        m_tcp.reset();
        g_ip = testsupport::loopback(++m_host);
        sim::Qmt880Options o;
        o.firmware = firmware;
        o.serial = "A-17/3";
        m_inst = std::make_unique<sim::Qmt880>(o);
        if (plan == Plan::Gost2010)
            sim::set_survey_plan_2010(*m_inst, 1);
        else if (plan == Plan::Gost13109)
            sim::set_survey_plan_13109(*m_inst, 1);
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
        // Not the instrument's 30000, which a workstation reading older firmware holds.
        m_ports.announce_port = static_cast<uint16_t>(testsupport::own_udp_port(m_ports.local_ip));
        ASSERT_NE(m_ports.announce_port, 0) << "no UDP port free on " << m_ports.local_ip;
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

    // The image in the folder of the read: m_at, or the fixture's own folder.
    wxString dump() const { return (m_at.empty() ? m_folder.path() : m_at) + "dump.bin"; }

    int m_host = 0;
    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::TcpServer> m_tcp;
    std::unique_ptr<sim::UdpJournalServer> m_udp;
    std::unique_ptr<Device> m_device;
    UdpJournalPorts m_ports;
    TempFolder m_folder;
    wxString m_at;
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
    EXPECT_EQ(entries(m_folder.path()), Names{"dump.bin"});
    // Lost answers were asked for again; nothing received was asked for twice in one go.
    EXPECT_GT(m_udp->requests(), got.size() / 1024);
}

TEST_F(UdpJournal, OlderFirmwareAnnouncesItselfFirst)
{
    Start("1.12.6", Plan::Own);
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
    EXPECT_EQ(ui.texts.front(), wxString::Format(L"Ожидание входного UDP, на порту %u",
                                                 unsigned(m_ports.announce_port)));
    EXPECT_GE(m_udp->announcements(), 1u);
}

TEST_F(UdpJournal, DamagedAnnouncementEndsTheRead)
{
    Start("1.12.6", Plan::Own);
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
    f.lose = 1.0; // the instrument stops answering; the user cancels before the limit
    m_udp->set_faults(f);
    ASSERT_TRUE(m_udp->start());
    ScriptedUi ui;
    ui.cancel_at = 600;
    EXPECT_FALSE(Fetch(ui));
    EXPECT_TRUE(ui.errors.empty());
    // More requests than kilobytes: the passes went on until the cancel.
    EXPECT_GT(m_udp->requests(), JournalImageKilobytes(*m_device));
    EXPECT_EQ(entries(m_folder.path()), Names{});
}

// An instrument that stops answering mid-read (hung, unplugged, stopped) ends the read
// once a run of requests has brought nothing, with nothing left in the folder; one never
// heard is named with the address and port the requests went to, older firmware that never
// announces itself with the address and the port its announcement was awaited on. One that
// loses half its answers is still read whole.
TEST_F(UdpJournal, AnInstrumentThatFallsSilentEndsTheRead)
{
    constexpr unsigned kLimit = 1000;
    enum Named { Nothing, Target, Announcement };
    auto silent_after = [](long answers) {
        sim::UdpFaults f;
        f.silent_after = answers;
        return f;
    };
    sim::UdpFaults lossy;
    lossy.lose = 0.5;
    const struct Case {
        const char* name;
        const char* firmware;
        sim::UdpFaults faults;
        const wchar_t* error;  // none: the image arrives whole
        Named named = Nothing; // what the error goes on with
        bool announces = true; // older firmware: it announces itself
    } cases[] = {
        {"silent after 40 answers", "2.2.0", silent_after(40), L"Прибор перестал отвечать"},
        {"older firmware, silent after its announcement and 40 answers", "1.12.6",
         silent_after(40), L"Прибор перестал отвечать"},
        {"never answers", "2.2.0", silent_after(0), L"Прибор не отвечает", Target},
        {"older firmware, never announces itself", "1.8.0", {}, L"Прибор не отвечает",
         Announcement, false},
        {"half the answers lost", "2.2.0", lossy, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.firmware, std::string(c.firmware) < "2" ? Plan::Own : Plan::Gost2010, 0.1);
        if (std::string(c.firmware) < "2" && c.announces)
            m_udp->set_announce(testsupport::loopback(200), m_ports.announce_port, 20);
        m_udp->set_faults(c.faults);
        ASSERT_TRUE(m_udp->start());
        m_ports.silent_requests = kLimit;
        m_ports.announce_wait_ms = 2000;
        ScriptedUi ui;
        // A read that never ends is cancelled here, and the test fails on it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool gave_up = false;
        ui.on_progress = [&](long) {
            if (!gave_up && std::chrono::steady_clock::now() > give_up) {
                gave_up = true;
                ui.cancel_at = ui.progress_calls;
            }
        };
        const bool ok = Fetch(ui);
        ASSERT_FALSE(gave_up) << "the read did not end by itself";
        EXPECT_EQ(ok, c.error == nullptr);
        if (!c.error) {
            EXPECT_TRUE(ui.errors.empty());
            EXPECT_TRUE(read_bytes(dump()) == expected_image());
            wxRemoveFile(dump());
        } else {
            const wxString named[] = {
                wxString(),
                wxString::Format(": %s:%u", g_ip, unsigned(m_ports.instrument_port)),
                wxString::Format(L": от %s нет UDP на порт %u", g_ip, unsigned(m_ports.announce_port)),
            };
            EXPECT_EQ(ui.errors, std::vector<wxString>{c.error + named[c.named]});
            // It kept asking through the silence before it gave up; nothing is asked of an
            // instrument that never announced where to.
            if (c.announces) {
                EXPECT_GE(m_udp->requests(), size_t(c.faults.silent_after) + kLimit / 2);
            } else {
                EXPECT_EQ(m_udp->requests(), 0u);
            }
        }
        EXPECT_EQ(entries(m_folder.path()), Names{});
    }
}

// Older firmware that never announces itself while another host sends the port something
// that looks like an announcement every half millisecond: the box comes once the waits have
// had their 15 s (time for several of the instrument's three-second announcements), not
// later. The waits are of a second each and only their own time counts (a busy machine
// that draws one out does not shorten the whole): the box comes after the fifteenth, which
// the reports between them count without reading a clock.
TEST_F(UdpJournal, StrangersDatagramsDoNotStretchTheAnnouncementWait)
{
    constexpr long kWaits = 15;
    Start("1.8.0", Plan::Own, 0.1);
    ASSERT_TRUE(m_udp->start());
    std::string announcement = "\x01QMT";
    const uint16_t crc = Crc16Ccitt(announcement.size(),
                                    reinterpret_cast<const uint8_t*>(announcement.data()), 0);
    announcement += static_cast<char>(crc & 0xFF);
    announcement += static_cast<char>(crc >> 8);
    testsupport::UdpFlood flood(testsupport::loopback(99), m_ports.local_ip, m_ports.announce_port,
                                announcement, std::chrono::seconds(120), 1,
                                std::chrono::microseconds(500));
    ASSERT_TRUE(flood.Started());
    ScriptedUi ui;
    // Report 0 says what is awaited; each later one comes after a wait. A wait past the
    // fifteenth, or one that does not end, is cancelled here and the test fails on it.
    const auto began = std::chrono::steady_clock::now();
    bool gave_up = false;
    ui.on_progress = [&](long call) {
        if (!gave_up && (call > kWaits || std::chrono::steady_clock::now() - began > std::chrono::seconds(120))) {
            gave_up = true;
            ui.cancel_at = ui.progress_calls;
        }
    };
    const bool ok = Fetch(ui);
    const auto took = std::chrono::steady_clock::now() - began;
    const bool flooded = flood.Running();
    flood.Stop();
    EXPECT_EQ(ui.progress_calls, 1 + kWaits) << "waits of a second before the box";
    ASSERT_FALSE(gave_up) << "the wait did not end";
    EXPECT_TRUE(flooded) << "the flood ended before the wait";
    EXPECT_FALSE(ok);
    EXPECT_EQ(ui.errors, std::vector<wxString>{wxString::Format(
                             L"Прибор не отвечает: от %s нет UDP на порт %u", g_ip,
                             unsigned(m_ports.announce_port))});
    EXPECT_GE(took, std::chrono::seconds(kWaits)) << "the wait ended before its 15 s";
    EXPECT_EQ(m_udp->requests(), 0u);
    EXPECT_EQ(entries(m_folder.path()), Names{});
}

// The workstation stalls between two waits for older firmware's announcement for longer
// than the whole wait (a long redraw, a suspended session), and the instrument announces
// itself only after that: it is read, since only the time spent waiting counts.
TEST_F(UdpJournal, AStallBetweenTheWaitsIsNotCountedAsWaiting)
{
    Start("1.12.6", Plan::Own, 0.1);
    m_udp->set_announce(m_ports.local_ip, m_ports.announce_port, 20);
    // Four of the six seconds are left for the announcement once the instrument is up.
    m_ports.announce_wait_ms = 6000;
    ScriptedUi ui;
    ui.on_progress = [&](long call) {
        // Reports 1 and 2 come after the first and the second wait of a second each.
        if (call == 1)
            std::this_thread::sleep_for(std::chrono::seconds(7));
        if (call == 2) {
            EXPECT_TRUE(m_udp->start());
        }
    };
    EXPECT_TRUE(Fetch(ui));
    EXPECT_EQ(ui.errors, std::vector<wxString>{});
    EXPECT_TRUE(read_bytes(dump()) == expected_image());
    EXPECT_GE(m_udp->announcements(), 1u);
}

// A read into a folder that holds a complete dump, the user not reusing it, that does not
// complete: the instrument falls silent, the user cancels, the disk fills up, the folder
// takes no file. The previous dump is the only copy of its survey once the instrument is
// formatted again: it stays byte for byte, with nothing beside it. A file that cannot be
// made or written is named with the system's reason in the box and in the log pane.
TEST_F(UdpJournal, AReadThatDoesNotCompleteKeepsThePreviousDump)
{
    enum class Fault { Silent, Cancel, DiskFull, ReadOnly };
    const struct Case {
        const char* name;
        Fault fault;
        const wchar_t* error;  // none: the cancel shows no error
        int reason;            // the errno named in the log pane (0: no line)
    } cases[] = {
        {"the instrument falls silent", Fault::Silent, L"Прибор перестал отвечать", 0},
        {"the user cancels", Fault::Cancel, nullptr, 0},
        {"the disk fills up", Fault::DiskFull, L"Ошибка записи", ENOSPC},
        {"the folder takes no file", Fault::ReadOnly, L"Ошибка создания файла", EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("2.2.0", Plan::Gost2010, 0.1);
        sim::UdpFaults f;
        if (c.fault == Fault::Silent)
            f.silent_after = 40;
        m_udp->set_faults(f);
        ASSERT_TRUE(m_udp->start());
        m_ports.silent_requests = 1000;
        const uint64_t n = JournalImageKilobytes(*m_device);
        ASSERT_GT(n, 100u);
        std::unique_ptr<testsupport::SmallDisk> disk;
        m_at.clear();
        if (c.fault == Fault::DiskFull || c.fault == Fault::ReadOnly) {
            // Room for the previous dump, not for a second one once filled.
            disk = std::make_unique<testsupport::SmallDisk>(static_cast<unsigned>(n) + 256);
            ASSERT_TRUE(disk->mounted());
            m_at = disk->path();
        }
        std::string previous(n * 1024, '\0');
        for (size_t i = 0; i < previous.size(); ++i)
            previous[i] = static_cast<char>(i % 251);
        write_bytes(dump(), previous);
        ASSERT_TRUE(read_bytes(dump()) == previous);
        if (c.fault == Fault::DiskFull) {
            ASSERT_TRUE(disk->Fill());
        } else if (c.fault == Fault::ReadOnly) {
            ASSERT_TRUE(disk->ReadOnly());
        }
        ScriptedUi ui;
        ui.answers = {false};  // "Дамп существует": not reused
        if (c.fault == Fault::Cancel)
            ui.cancel_at = 60; // the transfer is under way: the image has hundreds of kilobytes
        EXPECT_FALSE(Fetch(ui));
        EXPECT_EQ(ui.questions, std::vector<wxString>{L"Дамп существует: Использовать его?"});
        // A file that cannot be made or written: the box names it and why under the error,
        // as the log pane does.
        std::vector<wxString> box;
        if (c.error)
            box.push_back(c.reason != 0 && ui.lines.size() == 1 ? wxString(c.error) + "\n" + ui.lines[0]
                                                                : wxString(c.error));
        EXPECT_EQ(ui.errors, box);
        if (c.reason != 0) {
            EXPECT_EQ(ui.lines.size(), 1u);
            for (const wxString& line : ui.lines) {
                EXPECT_NE(line.Find(dump()), wxNOT_FOUND) << line;
                EXPECT_NE(line.Find(wxString(strerror(c.reason))), wxNOT_FOUND) << line;
            }
            // Refused before the instrument is asked for anything: a folder without room
            // for the new dump is found when the read starts, not when the disk fills.
            EXPECT_EQ(m_udp->requests(), 0u);
        } else {
            EXPECT_EQ(ui.lines, std::vector<wxString>{});
            EXPECT_GT(m_udp->requests(), 0u);
        }
        EXPECT_TRUE(read_bytes(dump()) == previous);
        if (c.fault == Fault::DiskFull)
            disk->Free();
        EXPECT_EQ(entries(m_at.empty() ? m_folder.path() : m_at), Names{"dump.bin"});
        if (!disk)
            wxRemoveFile(dump());
    }
}

// The program asked to end (a termination signal) while a read transfers or waits for the
// older firmware's announcement: the read stops at once, as a confirmed cancel does, says
// nothing, removes its new file and keeps the previous dump.
TEST_F(UdpJournal, ATerminationRequestEndsTheReadAtOnce)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    const struct Case {
        const char* name;
        const char* firmware;
        long at;   // the progress report at which the request comes
    } cases[] = {
        {"the transfer under way", "2.2.0", 60},
        {"waiting for the announcement", "1.12.6", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_terminating = false;
        Start(c.firmware, std::string(c.firmware) < "2" ? Plan::Own : Plan::Gost2010, 0.1);
        ASSERT_TRUE(m_udp->start());
        const std::string previous = "the previous survey";
        write_bytes(dump(), previous);
        ScriptedUi ui;
        ui.answers = {false};   // "Дамп существует": not reused
        ui.cancel_at = c.at + 5;   // a read that does not stop is ended here, and fails below
        size_t asked = 0;
        // The requests are counted once the server has taken all that were sent: on a busy
        // machine it may still hold some sent before the termination when it comes.
        ui.on_progress = [&](long call) {
            if (call == c.at) {
                g_terminating = true;
                EXPECT_TRUE(m_udp->settle(std::chrono::seconds(30))) << "the server fell behind";
                asked = m_udp->requests();
            }
        };
        EXPECT_FALSE(Fetch(ui));
        EXPECT_LE(ui.progress_calls, c.at + 1) << "the read went on";
        EXPECT_TRUE(m_udp->settle(std::chrono::seconds(30))) << "the server fell behind";
        EXPECT_LE(m_udp->requests(), asked + 1);
        EXPECT_EQ(ui.errors, std::vector<wxString>{});
        EXPECT_EQ(ui.lines, std::vector<wxString>{});
        EXPECT_TRUE(read_bytes(dump()) == previous);
        EXPECT_EQ(entries(m_folder.path()), Names{"dump.bin"});
    }
}

// dump.bin is a file of the user's folder like any other the read writes: a link is
// followed (the file it leads to gets the image, the link stays); a device node, a folder,
// a database or a link to nothing is refused before the transfer and kept as it was.
TEST_F(UdpJournal, ADumpReplacesOnlyAFileOrWhatALinkLeadsTo)
{
    using namespace testsupport;
    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    for (const TargetCase& c : kTargetCases) {
        // The image's name is fixed: it is never a database's journal.
        if (*c.suffix != '\0')
            continue;
        SCOPED_TRACE(c.name);
        TempFolder folder;
        m_at = folder.path();
        make_target(c.target, m_at, "dump.bin");
        const std::string before = what_is_at(dump());
        const size_t requests = m_udp->requests();
        ScriptedUi ui;
        ui.answers = {false};  // an image that is there is not reused
        const bool ok = Fetch(ui);
        if (!c.refused) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(ui.errors, std::vector<wxString>{});
            if (c.target == Target::Link) {
                // (a file in its place would be the whole image: only its start is shown)
                EXPECT_EQ(what_is_at(dump()).substr(0, 40), before);
                EXPECT_TRUE(bytes_at(m_at + "linked-file") == expected_image());
            } else {
                EXPECT_TRUE(what_is_at(dump()) == "file:" + expected_image());
            }
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(ui.lines.size(), 1u);
            if (ui.lines.size() == 1) {
                EXPECT_EQ(ui.errors, std::vector<wxString>{wxString(L"Ошибка создания файла\n") + ui.lines[0]});
            }
            for (const wxString& line : ui.lines) {
                EXPECT_NE(line.Find(c.refused), wxNOT_FOUND) << line;
                EXPECT_NE(line.Find("dump.bin"), wxNOT_FOUND) << line;
            }
            EXPECT_EQ(what_is_at(dump()).substr(0, 200), before);
            EXPECT_EQ(m_udp->requests(), requests);
        }
        const Names left = c.target == Target::Link ? Names{"dump.bin", "linked-file"}
                                                    : Names{"dump.bin"};
        EXPECT_EQ(entries(m_at), left);
    }
    m_at.clear();
}

// The socket of the transfer cannot be bound: under its text the box names the address,
// the port and the system's reason, so the user can find the program that holds the port,
// and the log pane keeps them.
TEST_F(UdpJournal, ASocketThatCannotBeBoundIsNamedWithItsReason)
{
    const struct Case {
        const char* name;
        const char* firmware;
        bool hold_announce_port;  // another program holds the announcement port
        std::string local_ip;
        int reason;               // errno of the failed bind
    } cases[] = {
        {"older firmware, port 30000 taken", "1.12.6", true, testsupport::loopback(200), EADDRINUSE},
        {"no such local address", "2.2.0", false, "192.0.2.1", EADDRNOTAVAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.firmware, Plan::Own);
        m_ports.local_ip = c.local_ip;
        std::unique_ptr<testsupport::HeldUdpPort> other;
        if (c.hold_announce_port) {
            other = std::make_unique<testsupport::HeldUdpPort>(c.local_ip, m_ports.announce_port);
            ASSERT_TRUE(other->held) << other->reason;
        }
        ScriptedUi ui;
        const bool ok = Fetch(ui);
        other.reset();
        EXPECT_FALSE(ok);
        ASSERT_EQ(ui.lines.size(), 1u);
        EXPECT_EQ(ui.errors, std::vector<wxString>{L"Ошибка создания сокета\n" + ui.lines[0]});
        const wxString where = wxString::Format("UDP %s:%d", c.local_ip,
                                                c.hold_announce_port ? m_ports.announce_port : 0);
        EXPECT_NE(ui.lines[0].Find(where), wxNOT_FOUND) << ui.lines[0];
        EXPECT_NE(ui.lines[0].Find(wxString(strerror(c.reason))), wxNOT_FOUND) << ui.lines[0];
        EXPECT_EQ(entries(m_folder.path()), Names{});
    }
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

struct NoCancel : JournalProgress {
    bool Update(int, const wxString&) override { return true; }
};

// The record lines of a journal CSV file (the title line left out), split at ";".
std::vector<std::vector<std::string>> record_fields(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    size_t end = text.find("\r\n");
    while (end != std::string::npos && end + 2 < text.size()) {
        const size_t start = end + 2;
        end = text.find("\r\n", start);
        std::vector<std::string> fields;
        std::stringstream line(text.substr(start, end - start));
        for (std::string f; std::getline(line, f, ';');)
            fields.push_back(f);
        lines.push_back(fields);
    }
    return lines;
}

// The serial number as the folder's qmt_settings.xml gives it.
wxString folder_serial(const wxString& folder)
{
    wxXmlDocument doc;
    if (!doc.Load(folder + "qmt_settings.xml"))
        return wxString();
    for (wxXmlNode* n = doc.GetRoot()->GetChildren(); n; n = n->GetNext())
        if (n->GetName() == "Serial")
            return n->GetAttribute("Value");
    return wxString();
}

// What a journal read writes is what the converters read: the serial of the folder's
// qmt_settings.xml names the logs, and every record line of a log becomes a row, at its
// own time stamp, with the values of its line.
TEST_F(UdpJournal, ConvertersBuildTheirDatabasesFromTheFilesOfARead)
{
    using Convert = bool (*)(const wxString&, const wxString&, JournalProgress&);
    struct Table {
        int log;           // file number
        const char* name;  // a table filled from it
        const char* value; // its column that holds the line's first data field
    };
    const struct Case {
        const char* firmware;
        Plan plan;
        double filled;
        Convert convert;
        std::vector<Table> tables;
    } cases[] = {
        {"2.2.0", Plan::Gost2010, 0.7, csv_db_converter_r2,
         {{1, "harm_u_L1_10m", "H1"}, {2, "iharm_u_L1_10m", "H1"}, {3, "under10m", "L1"},
          {4, "ac10sdfreq", "Value"}}},
        // Logs 1 to 5 are merged by time stamp: the instrument wrote them side by side.
        {"1.12.6", Plan::Gost13109, 0.01, csv_db_converter,
         {{1, "harm_u_L1_3s", "H1"}, {6, "ac10sdfreq", "Value"}, {7, "du1m", "L1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        Start(c.firmware, c.plan, c.filled);
        TempFolder folder;
        write_bytes(folder.path() + "dump.bin", expected_image()); // reused: no transfer
        ScriptedUi ui;
        ASSERT_TRUE(ReadJournalFiles(folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
        const wxString serial = folder_serial(folder.path());
        ASSERT_EQ(serial, "A-17/3");
        const wxString suffix = file_name_part(serial);

        // The logs as the read wrote them (the converter rewrites them newest first).
        std::map<int, std::vector<std::vector<std::string>>> logs;
        std::set<std::string> stamps;
        for (int n = 1; n <= 8; ++n) {
            const wxString name = journal_log_name(folder.path(), suffix, n);
            if (!wxFileName::FileExists(name))
                continue;
            logs[n] = record_fields(read_bytes(name));
            for (const auto& f : logs[n])
                if (n <= 7 || c.plan == Plan::Gost2010)
                    stamps.insert(f.at(1) + " " + f.at(2));
        }
        NoCancel progress;
        ASSERT_TRUE(c.convert(folder.path(), suffix, progress));

        wxSQLite3Database db;
        db.Open(journal_db_name(folder.path(), suffix));
        EXPECT_EQ(db.ExecuteScalar("SELECT COUNT(*) FROM Base;"), static_cast<int>(stamps.size()));
        for (const Table& t : c.tables) {
            SCOPED_TRACE(t.name);
            const auto& lines = logs[t.log];
            ASSERT_GT(lines.size(), 10u);
            EXPECT_EQ(db.ExecuteScalar(wxString::Format("SELECT COUNT(*) FROM %s;", t.name)),
                      static_cast<int>(lines.size()));
            // The oldest record's first value, found by its time stamp.
            const std::vector<std::string>& first = lines.front();
            const std::string& d = first.at(1);
            const wxString stamp = wxString::Format("%s-%s-%s %s", d.substr(6, 4), d.substr(3, 2),
                                                    d.substr(0, 2), first.at(2));
            wxSQLite3ResultSet r = db.ExecuteQuery(wxString::Format(
                "SELECT t.%s FROM %s t JOIN Base b ON t.Base_id = b.Base_id "
                "WHERE b.DateTimeQMT = '%s';",
                t.value, t.name, stamp));
            ASSERT_TRUE(r.NextRow()) << stamp;
            EXPECT_DOUBLE_EQ(r.GetDouble(0), std::stod(first.at(4)));
        }
        db.Close();
    }
}

// Everything in a folder, name by name: what is there, and for a file every byte.
std::map<wxString, std::string> folder_state(const wxString& folder)
{
    std::map<wxString, std::string> state;
    for (const wxString& name : entries(folder))
        state[name] = testsupport::what_is_at(folder + name);
    return state;
}

// A read into a folder that holds the files of an earlier read (of another plan, so with
// logs the new one has none for) stopped at each of its stages: the transfer, the forming
// of each log, of the waveform file and of the two settings files, by a cancel or by a
// termination request (a signal handled while the progress is shown). The earlier read's
// files stay byte for byte, with nothing beside them; only the read that completes puts its
// own set in place, the logs it has no file for gone.
TEST_F(UdpJournal, AStoppedReadLeavesTheEarlierReadsFilesWhole)
{
    Start("2.2.0", Plan::Gost2010, 0.1);
    write_bytes(dump(), expected_image());
    {
        ScriptedUi ui;  // the image is reused: no transfer
        ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    }
    const std::map<wxString, std::string> earlier = folder_state(m_folder.path());
    ASSERT_EQ(earlier.count("qmtA-17_3_log3.csv"), 1u) << "a log the new read has none of";

    Start("2.2.0", Plan::Own, 0.5);
    ASSERT_TRUE(m_udp->start());
    const char* const stages[] = {
        "Сбор данных",
        "Формирование qmtA-17_3_log1.csv",
        "Формирование qmtA-17_3_log2.csv",
        "Формирование qmtA-17_3_log_wave.csv",
        "Формирование qmt_settings.xml",
        "Формирование qmt_device_settings.xml",
    };
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    for (const bool terminate : {false, true}) {
        for (const char* stage : stages) {
            SCOPED_TRACE(stage);
            SCOPED_TRACE(terminate ? "a termination request" : "a cancel");
            g_terminating = false;
            ScriptedUi ui;
            ui.answers = {false};  // "Дамп существует": fetched anew
            const wxString text = wxString::FromUTF8(stage);
            // The stage's report: the user cancels there, or the program is asked to end while
            // the window shows it.
            long stopped_at = -1;
            ui.on_progress = [&](long call) {
                if (stopped_at < 0 && !ui.texts.empty() && ui.texts.back() == text) {
                    stopped_at = call;
                    if (terminate)
                        g_terminating = true;
                    else
                        ui.cancel_at = call;
                }
            };
            EXPECT_FALSE(
                ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
            ASSERT_GE(stopped_at, 0) << "the read never reached the stage";
            EXPECT_EQ(ui.progress_calls, stopped_at + 1) << "the read went on";
            EXPECT_EQ(ui.errors, std::vector<wxString>{});
            EXPECT_TRUE(folder_state(m_folder.path()) == earlier);
            EXPECT_EQ(entries(m_folder.path()), entries_of(earlier));
        }
    }
    g_terminating = false;

    ScriptedUi ui;
    ui.answers = {false};
    ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_TRUE(read_bytes(dump()) == expected_image());
    EXPECT_FALSE(read_bytes(dump()) == earlier.at("dump.bin").substr(5)) << "the reads differ";
    EXPECT_EQ(entries(m_folder.path()),
              (Names{"dump.bin", "qmtA-17_3_log1.csv", "qmtA-17_3_log2.csv",
                     "qmtA-17_3_log_wave.csv", "qmt_device_settings.xml", "qmt_settings.xml"}));
}

// A read after a read with more logs (a GOST 13109-97 survey, logs 1 to 7, then a GOST R
// 54149-2010 one, logs 1 to 4 and 8): the folder holds the new read's logs alone, so the
// GOST 13109-97 converter finds no log 5 to 7 and builds nothing from the earlier survey.
// The earlier waveform file goes too when the new read has no waveform records.
// Only this instrument's log files go: the user's own files, another instrument's logs
// and what is not a plain file stay; a link goes, the file it leads to stays.
TEST_F(UdpJournal, AReadLeavesOnlyItsOwnLogs)
{
    Start("1.12.6", Plan::Gost13109, 0.01);
    write_bytes(dump(), expected_image());  // reused: no transfer
    {
        ScriptedUi ui;
        ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    }
    const wxString f = m_folder.path();
    for (int n = 1; n <= 7; ++n)
        ASSERT_TRUE(wxFileName::FileExists(wxString::Format("%sqmtA-17_3_log%d.csv", f, n))) << n;
    ASSERT_TRUE(wxRenameFile(f + "qmtA-17_3_log7.csv", f + "elsewhere.csv"));
    ASSERT_EQ(symlink("elsewhere.csv", (f + "qmtA-17_3_log7.csv").fn_str()), 0);
    write_bytes(f + "qmtA-17_3_log5.csv.bak", "the user's copy");
    write_bytes(f + "qmtB_log5.csv", "another instrument");
    write_bytes(f + "notes.txt", "the user's notes");
    // An earlier read's waveforms: the new one has none.
    write_bytes(f + "qmtA-17_3_log_wave.csv", "earlier waveforms");
    wxRemoveFile(f + "qmtA-17_3_log6.csv");
    ASSERT_TRUE(wxFileName::Mkdir(f + "qmtA-17_3_log6.csv", 0700));
    const std::string elsewhere = read_bytes(f + "elsewhere.csv");

    Start("2.2.0", Plan::Gost2010, 0.1);
    write_bytes(dump(), expected_image());
    ScriptedUi ui;
    ASSERT_TRUE(ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_EQ(entries(f),
              (Names{"dump.bin", "elsewhere.csv", "notes.txt", "qmtA-17_3_log1.csv",
                     "qmtA-17_3_log2.csv", "qmtA-17_3_log3.csv", "qmtA-17_3_log4.csv",
                     "qmtA-17_3_log5.csv.bak", "qmtA-17_3_log6.csv",
                     "qmtA-17_3_log8.csv", "qmtB_log5.csv",
                     "qmt_device_settings.xml", "qmt_settings.xml"}));
    EXPECT_TRUE(wxFileName::DirExists(f + "qmtA-17_3_log6.csv"));
    EXPECT_TRUE(read_bytes(f + "elsewhere.csv") == elsewhere);
    EXPECT_EQ(read_bytes(f + "qmtA-17_3_log5.csv.bak"), "the user's copy");
    EXPECT_EQ(read_bytes(f + "qmtB_log5.csv"), "another instrument");
    EXPECT_EQ(read_bytes(f + "notes.txt"), "the user's notes");

    testsupport::LogCapture log;
    NoCancel progress;
    EXPECT_FALSE(csv_db_converter(f, "A-17_3", progress));
    EXPECT_FALSE(wxFileName::FileExists(journal_db_name(f, "A-17_3")));
    EXPECT_EQ(log.count(wxString::FromUTF8("Ошибка открытия файла ") + f + "qmtA-17_3_log5.csv"), 1);
    EXPECT_EQ(missing_journal_logs(f, "A-17_3", csv_db_converter_logs()), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(missing_journal_logs(f, "A-17_3", csv_db_converter_r2_logs()), std::vector<int>{});
}

// The kilobytes of `image` that hold something and that `left` holds as they are: what
// reached a killed read's temporary of the image.
size_t kilobytes_arrived(const std::string& left, const std::string& image)
{
    size_t arrived = 0;
    for (size_t kb = 0; kb < image.size() && kb < left.size(); kb += 1024)
        if (left.compare(kb, 1024, image, kb, 1024) == 0 &&
            image.find_first_not_of('\0', kb) < kb + 1024)
            ++arrived;
    return arrived;
}

// The temporary a read writes beside `folder` + `target`, one not among `before`; empty when
// there is none.
wxString new_temporary(const wxString& folder, const wxString& target, const Names& before)
{
    for (const wxString& name : entries(folder))
        if (name.StartsWith(target + ".qmt-tmp-") &&
            std::find(before.begin(), before.end(), name) == before.end())
            return folder + name;
    return wxString();
}

// A read into `folder` in a child process, held for good at the first report at least
// `after` reports past the one that shows `stage` where `ready` (if given) holds, and killed
// there with SIGKILL: nothing of it runs on, as when the workstation is killed mid-read.
// False (the child killed all the same) when the child did not reach that report within
// 60 s. With `reuse` the read reuses the image there.
bool kill_read_at(const wxString& folder, const Device& device, const UdpJournalPorts& ports,
                  const wxString& stage, long after, bool reuse = false,
                  const std::function<bool()>& ready = {})
{
    int up[2], go[2];
    if (pipe(up) != 0 || pipe(go) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(up[0]);
        ::close(go[1]);
        ScriptedUi ui;
        ui.answers = {reuse};  // an image that is there is fetched anew, or reused
        long from = -1;
        ui.on_progress = [&](long call) {
            if (from < 0 && !ui.texts.empty() && ui.texts.back() == stage)
                from = call;
            if (from >= 0 && call >= from + after && (!ready || ready())) {
                (void)!::write(up[1], "1", 1);
                // Never answered: the parent kills the child here (or is gone itself).
                char c = 0;
                (void)!::read(go[0], &c, 1);
                _exit(2);
            }
        };
        ReadJournalFiles(folder, device, wxString(g_ip), ";", ui, ports);
        _exit(1);
    }
    ::close(up[1]);
    ::close(go[0]);
    char reported = 0;
    pollfd p{up[0], POLLIN, 0};
    const bool held = pid > 0 && ::poll(&p, 1, 60000) == 1 && ::read(up[0], &reported, 1) == 1;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ::close(up[0]);
    ::close(go[1]);
    EXPECT_TRUE(held) << "the read never reached " << stage << " + " << after
                      << (ready ? " with its premise" : "");
    return held;
}

// A workstation killed during a read, in the transfer or while forming the logs, leaves the
// temporaries of the files it was writing, the image's as large as the whole image. The next
// read into the folder that completes removes every one of them and leaves its own files
// alone; a user's files that only look like temporaries stay.
TEST_F(UdpJournal, AKilledReadsTemporariesGoAtTheNextRead)
{
    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    const wxString f = m_folder.path();
    write_bytes(f + "dump.bin.backup", "the user's copy");
    write_bytes(f + "qmtA-17_3_log1.csv.old123", "the user's log");
    const std::string image = expected_image();
    const struct Case {
        const char* stage;
        long after;        // reports past the stage's own: the kilobytes asked for, the lines
        Names targets;     // the files whose temporaries the killed read leaves
    } cases[] = {
        {"Сбор данных", 50, {"dump.bin"}},
        {"Формирование qmtA-17_3_log2.csv", 5,
         {"dump.bin", "qmtA-17_3_log1.csv", "qmtA-17_3_log2.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const Names before = entries(f);
        // The read is killed only once its image's temporary holds something the instrument
        // sent: how much has arrived after so many requests is up to the scheduler.
        const auto part_arrived = [&] {
            const wxString temp = new_temporary(f, "dump.bin", before);
            return !temp.empty() && kilobytes_arrived(read_bytes(temp), image) > 0;
        };
        ASSERT_TRUE(kill_read_at(f, *m_device, m_ports, wxString::FromUTF8(c.stage), c.after,
                                 false, part_arrived));
        Names targets;
        wxString dump_temp;
        for (const wxString& name : entries(f)) {
            if (std::find(before.begin(), before.end(), name) != before.end())
                continue;
            const int at = name.Find(".qmt-tmp-");
            ASSERT_NE(at, wxNOT_FOUND) << name;
            targets.push_back(name.Left(at));
            if (targets.back() == "dump.bin")
                dump_temp = f + name;
        }
        ASSERT_EQ(targets, c.targets);
        // The premise: the image's temporary holds what the instrument sent before the kill.
        const std::string left = read_bytes(dump_temp);
        ASSERT_EQ(left.size(), image.size());
        ASSERT_GT(kilobytes_arrived(left, image), 0u)
            << "no kilobyte of the image arrived before the kill";
    }

    ScriptedUi ui;
    ui.answers = {false};
    ASSERT_TRUE(ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_TRUE(read_bytes(dump()) == image);
    EXPECT_EQ(entries(f),
              (Names{"dump.bin", "dump.bin.backup", "qmtA-17_3_log1.csv",
                     "qmtA-17_3_log1.csv.old123", "qmtA-17_3_log2.csv", "qmtA-17_3_log3.csv",
                     "qmtA-17_3_log4.csv", "qmtA-17_3_log8.csv",
                     "qmt_device_settings.xml", "qmt_settings.xml"}));
    EXPECT_EQ(read_bytes(f + "dump.bin.backup"), "the user's copy");
    EXPECT_EQ(read_bytes(f + "qmtA-17_3_log1.csv.old123"), "the user's log");
}

// A GOST R 54149-2010 read (logs 1 to 4 and 8) after a GOST 13109-97 one (logs 1 to 7)
// into the same folder, when a step of its set cannot be done: log5 of the earlier read is
// immutable, so it cannot be dropped (found before anything is renamed), or the fourth
// rename fails (met after three). The earlier read's files stay whole with nothing of the
// new read beside them, and the box says which file failed, why, and what was kept.
TEST_F(UdpJournal, ASetThatFailsPartWayLeavesTheEarlierReadWhole)
{
    Start("2.2.0", Plan::Gost13109, 0.01);
    write_bytes(dump(), expected_image());
    {
        ScriptedUi ui;  // the image is reused: no transfer
        ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    }
    const wxString f = m_folder.path();
    const std::map<wxString, std::string> earlier = folder_state(f);
    for (const char* name : {"qmtA-17_3_log5.csv", "qmtA-17_3_log7.csv", "qmt_settings.xml"})
        ASSERT_EQ(earlier.count(name), 1u) << name;

    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    const struct {
        const char* name;
        const char* immutable;  // a file of the earlier read made immutable, or null
        int failing;            // the rename (from 1) that fails, or 0
        const char* failed;     // the file the box names
        int renames;            // the renames that reach the folder
    } cases[] = {
        {"log5 of the earlier read is immutable", "qmtA-17_3_log5.csv", 0, "qmtA-17_3_log5.csv", 0},
        // dump.bin, log1, log2, then log3 fails; log2, log1 and dump.bin are put back.
        {"the fourth rename fails", nullptr, 4, "qmtA-17_3_log3.csv", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testsupport::ImmutableFile> immutable;
        if (c.immutable) {
            immutable = std::make_unique<testsupport::ImmutableFile>(f + c.immutable);
            ASSERT_TRUE(immutable->made());
        }
        int renames = 0;
        testsupport::SyscallHooks hooks;
        hooks.rename = [&](const char*, const char* to) {
            if (!wxString(to, *wxConvFileName).StartsWith(f))
                return 0;
            return ++renames == c.failing ? EPERM : 0;
        };
        ScriptedUi ui;
        ui.answers = {false};  // "Дамп существует": fetched anew
        bool read;
        {
            testsupport::ScopedSyscallHooks scoped(hooks);
            read = ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports);
        }
        immutable.reset();
        EXPECT_FALSE(read);
        EXPECT_EQ(renames, c.renames);
        ASSERT_EQ(ui.errors.size(), 1u);
        const wxArrayString box = wxSplit(ui.errors[0], '\n', 0);
        ASSERT_EQ(box.size(), 3u) << ui.errors[0];
        EXPECT_EQ(box[0], wxString(L"Ошибка записи"));
        EXPECT_TRUE(box[1].Contains(f + c.failed)) << box[1];
        EXPECT_TRUE(box[1].Contains(wxString(std::strerror(EPERM)))) << box[1];
        EXPECT_EQ(box[2], wxString(L"Ни один файл не заменен: прежние файлы сохранены"));
        EXPECT_TRUE(folder_state(f) == earlier);
        EXPECT_EQ(entries(f), entries_of(earlier));
    }
}

// A read whose set fails part-way and cannot put log1 of the earlier read back either: the
// box names the copy that keeps it, and that copy is still there after the next read,
// which cleans up beside every file it makes and writes log1 anew.
TEST_F(UdpJournal, TheCopyTheBoxNamesSurvivesTheNextRead)
{
    Start("2.2.0", Plan::Gost13109, 0.01);
    write_bytes(dump(), expected_image());
    {
        ScriptedUi ui;  // the image is reused: no transfer
        ASSERT_TRUE(ReadJournalFiles(m_folder.path(), *m_device, wxString(g_ip), ";", ui, m_ports));
    }
    const wxString f = m_folder.path();
    const std::string earlier_log1 = read_bytes(f + "qmtA-17_3_log1.csv");
    ASSERT_FALSE(earlier_log1.empty());

    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    // dump.bin, log1, log2, then log3 fails; log2 goes back, log1 cannot, dump.bin goes back.
    int renames = 0;
    testsupport::SyscallHooks hooks;
    hooks.rename = [&](const char*, const char* to) {
        if (!wxString(to, *wxConvFileName).StartsWith(f))
            return 0;
        ++renames;
        return renames == 4 || renames == 6 ? EPERM : 0;
    };
    ScriptedUi ui;
    ui.answers = {false};  // "Дамп существует": fetched anew
    bool read;
    {
        testsupport::ScopedSyscallHooks scoped(hooks);
        read = ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports);
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(renames, 7);
    ASSERT_EQ(ui.errors.size(), 1u);
    const wxArrayString box = wxSplit(ui.errors[0], '\n', 0);
    ASSERT_EQ(box.size(), 3u) << ui.errors[0];
    const wxString head = wxString(L"Прежние файлы сохранены, кроме: ") + f +
                          L"qmtA-17_3_log1.csv (прежний файл остался под именем " + f;
    ASSERT_TRUE(box[2].StartsWith(head)) << box[2];
    const wxString copy = f + box[2].Mid(head.length()).BeforeLast(')');
    ASSERT_TRUE(read_bytes(copy) == earlier_log1) << "the copy the box names holds something else";

    ScriptedUi next;
    next.answers = {false};  // fetched anew
    ASSERT_TRUE(ReadJournalFiles(f, *m_device, wxString(g_ip), ";", next, m_ports));
    EXPECT_TRUE(read_bytes(f + "qmtA-17_3_log1.csv") != earlier_log1) << "log1 was not written anew";
    EXPECT_TRUE(read_bytes(copy) == earlier_log1) << "the copy the box named is gone";
}

// A folder that takes no change, append-only or immutable, is found before the instrument
// is asked for anything, whether the image is fetched or an earlier one reused: the box
// names the file and the system's reason, and the read leaves nothing in the folder (in an
// append-only one, nothing it made could ever be removed).
TEST_F(UdpJournal, AFolderThatTakesNoChangeIsRefusedBeforeTheTransfer)
{
    using How = testsupport::FixedFile::How;
    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    const struct Case {
        const char* name;
        How how;
        bool reuse;         // an earlier image is there and reused
        const char* named;  // the file the box names
    } cases[] = {
        {"append-only", How::AppendOnly, false, "dump.bin"},
        {"immutable", How::Immutable, false, "dump.bin"},
        {"append-only, the image reused", How::AppendOnly, true, "qmtA-17_3_log1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        m_at = folder.path();
        if (c.reuse)
            write_bytes(dump(), expected_image());
        const Names before = entries(m_at);
        const size_t requests = m_udp->requests();
        ScriptedUi ui;
        ui.answers = {c.reuse};  // "Дамп существует"
        bool read;
        {
            testsupport::FixedFile fixed(m_at, c.how);
            ASSERT_TRUE(fixed.made());
            read = ReadJournalFiles(m_at, *m_device, wxString(g_ip), ";", ui, m_ports);
        }
        EXPECT_FALSE(read);
        EXPECT_TRUE(m_udp->settle(std::chrono::seconds(30))) << "the server fell behind";
        EXPECT_EQ(m_udp->requests(), requests) << "the instrument was asked";
        ASSERT_EQ(ui.errors.size(), 1u);
        const wxArrayString box = wxSplit(ui.errors[0], '\n', 0);
        ASSERT_EQ(box.size(), 2u) << ui.errors[0];
        EXPECT_EQ(box[0], wxString(L"Ошибка создания файла"));
        EXPECT_TRUE(box[1].Contains(m_at + c.named)) << box[1];
        EXPECT_TRUE(box[1].Contains(wxString(std::strerror(EPERM)))) << box[1];
        EXPECT_EQ(entries(m_at), before);
    }
    m_at.clear();
}

// A folder where a log file must go, found once the image has arrived: the box names the
// file and why under "Ошибка создания файла", and the read's set goes whole, the
// transferred image with it, so the folder stays as it was.
TEST_F(UdpJournal, AFolderWhereALogMustGoIsNamedInTheBox)
{
    Start("2.2.0", Plan::Gost2010, 0.1);
    ASSERT_TRUE(m_udp->start());
    const wxString f = m_folder.path();
    write_bytes(dump(), "an earlier image");
    ASSERT_TRUE(wxFileName::Mkdir(f + "qmtA-17_3_log2.csv", 0700));
    const std::map<wxString, std::string> before = folder_state(f);
    ScriptedUi ui;
    ui.answers = {false};  // "Дамп существует": fetched anew
    EXPECT_FALSE(ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_GT(m_udp->requests(), 0u) << "the image was not transferred";
    ASSERT_EQ(ui.errors.size(), 1u);
    const wxArrayString box = wxSplit(ui.errors[0], '\n', 0);
    ASSERT_EQ(box.size(), 2u) << ui.errors[0];
    EXPECT_EQ(box[0], wxString(L"Ошибка создания файла"));
    EXPECT_TRUE(box[1].Contains(f + "qmtA-17_3_log2.csv")) << box[1];
    EXPECT_TRUE(box[1].Contains(L"не обычный файл")) << box[1];
    EXPECT_TRUE(folder_state(f) == before);
}

// A killed read leaves the temporaries of the files it was writing: one killed while
// forming log7 those of the logs, and a writer of the image killed in the transfer the
// image's. A read that reuses the image ("Да") and has no records for log5 to log7 writes
// none of those files, and still removes every one of the temporaries.
TEST_F(UdpJournal, AReuseReadRemovesAKilledReadsTemporaries)
{
    Start("2.2.0", Plan::Gost13109, 0.01);
    const wxString f = m_folder.path();
    write_bytes(f + "dump.bin.backup", "the user's copy");
    write_bytes(dump(), expected_image());
    ASSERT_TRUE(kill_read_at(f, *m_device, m_ports, wxString::FromUTF8("Формирование qmtA-17_3_log7.csv"),
                             2, true));
    wxRemoveFile(dump());
    {
        testsupport::ChildWriter transfer(dump());
        ASSERT_FALSE(transfer.temporary().empty());
        transfer.Kill();
    }
    Names targets;
    for (const wxString& name : entries(f))
        if (name.Contains(".qmt-tmp-"))
            targets.push_back(name.Left(name.Find(".qmt-tmp-")));
    for (const char* name : {"dump.bin", "qmtA-17_3_log5.csv", "qmtA-17_3_log6.csv", "qmtA-17_3_log7.csv"})
        ASSERT_NE(std::find(targets.begin(), targets.end(), wxString(name)), targets.end())
            << "the killed read left no temporary of " << name;

    Start("2.2.0", Plan::Gost2010, 0.1);
    write_bytes(dump(), expected_image());
    ScriptedUi ui;  // "Использовать его?": yes
    ASSERT_TRUE(ReadJournalFiles(f, *m_device, wxString(g_ip), ";", ui, m_ports));
    EXPECT_EQ(entries(f),
              (Names{"dump.bin", "dump.bin.backup", "qmtA-17_3_log1.csv", "qmtA-17_3_log2.csv",
                     "qmtA-17_3_log3.csv", "qmtA-17_3_log4.csv", "qmtA-17_3_log8.csv",
                     "qmt_device_settings.xml", "qmt_settings.xml"}));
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

TEST_F(UdpJournal, TransfersThatCannotStart)
{
    Start("2.2.0");
    ASSERT_TRUE(m_udp->start());
    const uint64_t n = JournalImageKilobytes(*m_device);
    const struct {
        std::string ip;
        uint64_t kilobytes;
        const wchar_t* error;
    } cases[] = {
        {"127.0.0.300", n, L"Ошибка создания сокета"},  // no IPv4 address
        {g_ip, 0, L"Общий размер журнала меньше 1KB"}, // no configured log
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        ScriptedUi ui;
        bool fetch = false;
        ASSERT_TRUE(OpenJournalDump(dump(), fetch, c.kilobytes, ui));
        EXPECT_FALSE(ReadJournalUdp(ui, dump(), *m_device, wxString(c.ip), c.kilobytes, m_ports));
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ui.errors[0], c.error);
        EXPECT_EQ(m_udp->requests(), 0u);
    }
}

// Older firmware: what reaches port 30000 before the instrument's announcement does not
// end the wait: an announcement from another host, one whose first byte is 0 and one too
// short to carry a CRC. The damaged announcement that follows from the instrument then
// ends the read.
TEST_F(UdpJournal, OnlyTheInstrumentsAnnouncementEndsTheWait)
{
    Start("1.12.6", Plan::Own);
    auto with_crc = [](std::vector<uint8_t> d, uint16_t flip = 0) {
        const uint16_t crc = Crc16Ccitt(d.size(), d.data(), 0) ^ flip;
        d.push_back(static_cast<uint8_t>(crc & 0xFF));
        d.push_back(static_cast<uint8_t>(crc >> 8));
        return d;
    };
    const struct {
        std::string from;
        std::vector<uint8_t> datagram;
    } sent[] = {
        {testsupport::loopback(99), with_crc({0x01, 'Q', 'M', 'T'})},
        {g_ip, with_crc({0x00, 'Q', 'M', 'T'})},
        {g_ip, {0x01, 0x02}},
        {g_ip, with_crc({0x01, 'Q', 'M', 'T'}, 0x0100)},
    };
    ScriptedUi ui;
    ui.cancel_at = 3000; // a wait ended by a wrong datagram would go on to the collection
    ui.on_progress = [&](long call) {
        // The first report after the announcement socket is bound.
        if (call != 1)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_ports.announce_port);
        inet_pton(AF_INET, m_ports.local_ip.c_str(), &to.sin_addr);
        for (const auto& s : sent) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, s.from.c_str(), &from.sin_addr);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            sendto(fd, s.datagram.data(), s.datagram.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(fd);
        }
    };
    EXPECT_FALSE(Fetch(ui));
    EXPECT_EQ(ui.errors, std::vector<wxString>{L"Ошибка CRC принятого сообщения"});
    EXPECT_LT(ui.progress_calls, 10);
}

} // namespace
