// The windows of a journal read under Xvfb, around a real read of an image in the folder:
// the reuse question, the cancel button's question (No goes on, Yes stops) and the error box.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include "tests/gui_test_support.h"

#include "database/appstate.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/link.h"
#include "setup/JournalReadDialogs.h"
#include "shell/app.h"
#include "sim/journal.h"
#include "tests/file_targets.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

#include <wx/dirdlg.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

namespace {

using Answer = testsupport::AnswerBox;

// Presses the progress window's cancel button at the given progress reports.
class PressingCancel : public JournalReadDialogs {
public:
    explicit PressingCancel(std::vector<int> at) : JournalReadDialogs(nullptr), m_at(std::move(at)) {}
    int updates = 0;

    bool Progress(int, const wxString& text) override
    {
        ++updates;
        if (std::find(m_at.begin(), m_at.end(), updates) != m_at.end())
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* progress = dynamic_cast<wxProgressDialog*>(w)) {
                    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
                    press.SetEventObject(progress);
                    progress->GetEventHandler()->ProcessEvent(press);
                }
        // Each press is seen at a report of its own: a new value is always shown.
        return JournalReadDialogs::Progress(updates % 1000, text);
    }

private:
    std::vector<int> m_at;
};

class JournalDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxString base = wxFileName::CreateTempFileName("qmtjdlg");
        wxRemoveFile(base);
        wxFileName::Mkdir(base, 0700);
        m_folder = wxFileName::DirName(base).GetPathWithSep();
        for (auto& j : m_device.m_journal)
            j = JournalTableEntry();
        m_device.m_fw = 0x20200;
        m_device.m_serial = "7";
        m_device.m_waveRecords = 0;
        m_device.m_journal[0] = {400, 1};
        m_device.m_recordMap[0][0] = 16013;
        sim::LogRecordFields r;
        r.data = {5};
        std::string image;
        for (int i = 0; i < 400; ++i) {
            r.id = i;
            const auto b = sim::encode_log_record(r);
            image.append(b.begin(), b.end());
        }
        image.resize(JournalImageKilobytes(m_device) * 1024, '\0');
        std::ofstream out((m_folder + "dump.bin").fn_str(), std::ios::binary);
        out << image;
    }
    void TearDown() override { wxFileName::Rmdir(m_folder, wxPATH_RMDIR_RECURSIVE); }

    Device m_device{0, nullptr};
    wxString m_folder;
    std::vector<wxString> m_seen;
};

class ChooseFolder : public wxExpectModalBase<wxDirDialog, ChooseFolder> {
public:
    explicit ChooseFolder(const wxString& path) : m_path(path) {}

protected:
    int OnInvoked(wxDirDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), L"Выберите директорию для создаваемых файлов");
        dlg->wxDirDialogBase::SetPath(m_path);
        return wxID_OK;
    }

private:
    wxString m_path;
};

// The instrument of slot 5 is reached at the address of its GUI-side record.
int acquire_slot(modbus_t*& ctx, int index)
{
    ctx = nullptr;
    return OpenModbusTcp(g_devices[index]->m_IPAddress, 502, ctx) == LINK_OK ? LINK_OK
                                                                             : LINK_CONNECT_FAILED;
}

void release_slot(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

// A link another user holds: nothing is lent and nothing is asked of the instrument.
int busy_slot(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return LINK_NO_LOCK;
}

// Stands in for the main frame for a test: the lines sent to its log pane.
struct LogPane : wxEvtHandler {
    std::vector<wxString> lines;
    wxEvtHandler* const frame = g_frame;
    LogPane()
    {
        Bind(wxEVT_LOG_LINE, [this](wxCommandEvent& e) { lines.push_back(e.GetString()); });
        g_frame = this;
    }
    ~LogPane() override { g_frame = frame; }
    LogPane(const LogPane&) = delete;
    LogPane& operator=(const LogPane&) = delete;
};

const wchar_t* const kReuse = L"Дамп существует: Использовать его?";
const wchar_t* const kStop = L"Вопрос процесса: Вы действительно хотите прервать экспорт?";

} // namespace

TEST_F(JournalDialogsTest, CancelAsksAndOnlyYesStops)
{
    PressingCancel ui({10, 50});
    bool ok = true;
    wxTEST_DIALOG(ok = ReadJournalFiles(m_folder, m_device, "127.0.0.1", ";", ui),
                  Answer(wxID_YES, &m_seen), Answer(wxID_NO, &m_seen), Answer(wxID_YES, &m_seen));
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_seen, (std::vector<wxString>{kReuse, kStop, kStop}));
    EXPECT_EQ(ui.updates, 50);
    EXPECT_FALSE(wxFileName::FileExists(m_folder + "qmt_settings.xml"));
}

TEST_F(JournalDialogsTest, AReadToTheEndAndAnErrorBox)
{
    {
        JournalReadDialogs ui(nullptr);
        bool ok = false;
        wxTEST_DIALOG(ok = ReadJournalFiles(m_folder, m_device, "127.0.0.1", ";", ui),
                      Answer(wxID_YES, &m_seen));
        EXPECT_TRUE(ok);
        EXPECT_TRUE(wxFileName::FileExists(m_folder + "qmt7_log1.csv"));
    }
    {
        m_seen.clear();
        m_device.m_journal[1] = {1, 300};
        JournalReadDialogs ui(nullptr);
        bool ok = true;
        wxTEST_DIALOG(ok = ReadJournalFiles(m_folder, m_device, "127.0.0.1", ";", ui),
                      Answer(wxID_OK, &m_seen));
        EXPECT_FALSE(ok);
        EXPECT_EQ(m_seen, std::vector<wxString>{L"Ошибка: Размер записи журнала больше 246 слов"});
    }
}

// Older firmware waits for the instrument on its UDP port; another program holds it. The
// box says which address and port and why, in the user's language, and the log pane keeps it.
TEST_F(JournalDialogsTest, APortThatCannotBeBoundIsNamedInTheBox)
{
    wxRemoveFile(m_folder + "dump.bin");
    m_device.m_fw = 0x10c06;
    UdpJournalPorts ports;
    ports.local_ip = testsupport::loopback(33);
    ports.announce_port = static_cast<uint16_t>(testsupport::own_udp_port(ports.local_ip));
    ASSERT_NE(ports.announce_port, 0) << "no UDP port free on " << ports.local_ip;
    const testsupport::HeldUdpPort other(ports.local_ip, ports.announce_port);
    ASSERT_TRUE(other.held) << other.reason;
    // The system's messages in Russian, as the workstation has them under ru_RU.UTF-8.
    struct Messages {
        std::string ctype = std::setlocale(LC_CTYPE, nullptr);
        std::string messages = std::setlocale(LC_MESSAGES, nullptr);
        bool ok = std::setlocale(LC_CTYPE, "ru_RU.UTF-8") && std::setlocale(LC_MESSAGES, "ru_RU.UTF-8");
        ~Messages()
        {
            std::setlocale(LC_CTYPE, ctype.c_str());
            std::setlocale(LC_MESSAGES, messages.c_str());
        }
    } russian;
    ASSERT_TRUE(russian.ok);

    LogPane pane;
    bool ok = true;
    {
        JournalReadDialogs ui(nullptr);
        wxTEST_DIALOG(ok = ReadJournalFiles(m_folder, m_device, "127.0.0.1", ";", ui, ports),
                      Answer(wxID_OK, &m_seen));
    }
    pane.ProcessPendingEvents();
    EXPECT_FALSE(ok);
    const wxString cause =
        wxString::Format(L"Не удалось открыть UDP %s:%u: Адрес уже используется", ports.local_ip,
                         unsigned(ports.announce_port));
    EXPECT_EQ(m_seen, std::vector<wxString>{L"Ошибка: Ошибка создания сокета\n" + cause});
    EXPECT_EQ(pane.lines, std::vector<wxString>{cause});
}

// A folder that takes no file (a read-only disk) holding the dump of an earlier read, which
// the user does not reuse: the box names the path and the system's reason under its text,
// as the log pane does, and the earlier dump is kept as it was.
TEST_F(JournalDialogsTest, AFolderThatTakesNoFileIsNamedInTheLogPane)
{
    testsupport::SmallDisk disk(256);
    ASSERT_TRUE(disk.mounted());
    const wxString dump = disk.path() + "dump.bin";
    const std::string earlier = testsupport::bytes_at(m_folder + "dump.bin");
    testsupport::put_bytes(dump, earlier);
    ASSERT_TRUE(testsupport::bytes_at(dump) == earlier);
    ASSERT_TRUE(disk.ReadOnly());

    LogPane pane;
    bool ok = true;
    {
        JournalReadDialogs ui(nullptr);
        wxTEST_DIALOG(ok = ReadJournalFiles(disk.path(), m_device, "127.0.0.1", ";", ui),
                      Answer(wxID_NO, &m_seen), Answer(wxID_OK, &m_seen));
    }
    pane.ProcessPendingEvents();
    EXPECT_FALSE(ok);
    ASSERT_EQ(pane.lines.size(), 1u);
    EXPECT_EQ(m_seen, (std::vector<wxString>{kReuse, wxString(L"Ошибка: Ошибка создания файла\n") + pane.lines[0]}));
    EXPECT_NE(pane.lines[0].Find(dump), wxNOT_FOUND) << pane.lines[0];
    EXPECT_NE(pane.lines[0].Find(wxString(strerror(EROFS))), wxNOT_FOUND) << pane.lines[0];
    EXPECT_TRUE(testsupport::bytes_at(dump) == earlier);
}

// A termination signal while the progress window waits (older firmware, no announcement
// coming): the application's handler runs from the window's event processing and the read
// ends at once as a cancel does, saying nothing and leaving no file of its own.
TEST_F(JournalDialogsTest, ATerminationSignalEndsTheRead)
{
    struct Reads : JournalReadDialogs {
        int updates = 0;
        Reads() : JournalReadDialogs(nullptr) {}
        bool Progress(int value, const wxString& text) override
        {
            ++updates;
            if (updates == 2)
                raise(SIGTERM);
            // A read that does not stop is ended here, and fails below.
            return updates < 10 && JournalReadDialogs::Progress(value, text);
        }
    };
    testsupport::TerminationHandler handler;
    const std::string earlier = testsupport::bytes_at(m_folder + "dump.bin");
    m_device.m_fw = 0x10c06;
    UdpJournalPorts ports;
    ports.local_ip = testsupport::loopback(34);
    ports.announce_port = static_cast<uint16_t>(testsupport::own_udp_port(ports.local_ip));
    ASSERT_NE(ports.announce_port, 0) << "no UDP port free on " << ports.local_ip;
    bool ok = true;
    int updates = 0;
    {
        Reads ui;
        wxTEST_DIALOG(ok = ReadJournalFiles(m_folder, m_device, "127.0.0.1", ";", ui, ports),
                      Answer(wxID_NO, &m_seen));
        updates = ui.updates;
    }
    EXPECT_FALSE(ok);
    EXPECT_LE(updates, 4) << "the read went on after the signal";
    EXPECT_EQ(m_seen, std::vector<wxString>{kReuse});
    EXPECT_TRUE(testsupport::bytes_at(m_folder + "dump.bin") == earlier);
    EXPECT_EQ(testsupport::files_in(m_folder), std::vector<wxString>{"dump.bin"});
}

// The whole read from the instrument's slot: its settings over Modbus, the folder (which
// the application then remembers as its journal folder), the image over UDP
// from the address of the slot's record and the files; an instrument that cannot be
// reached stops the read before the folder is asked for.
TEST(ReadJournalTest, FromTheSlotIntoTheChosenFolder)
{
    testsupport::TcpInstrument instrument(31);
    ASSERT_TRUE(instrument.started);
    sim::set_survey_plan_2010(instrument.inst, 1);
    sim::JournalFill fill;
    fill.filled = 0.2;
    sim::UdpJournalServer udp(sim::build_journal_memory(instrument.inst, instrument.inst.key(), fill),
                              instrument.ip, instrument.inst.key());
    ASSERT_TRUE(udp.start());
    DeviceRecord record;
    record.m_IPAddress = instrument.ip;
    constexpr int kSlot = 5;
    g_devices[kSlot] = &record;
    SetDeviceModbusHooks(acquire_slot, release_slot);

    wxString base = wxFileName::CreateTempFileName("qmtjread");
    wxRemoveFile(base);
    wxFileName::Mkdir(base, 0700);
    const wxString start = wxFileName::DirName(base).GetPathWithSep();
    wxGetApp().m_LogDir = wxFileName::GetTempDir() + "/";
    std::vector<wxString> seen;
    {
        Device device(kSlot, nullptr);
        ASSERT_TRUE(device.m_loaded);
        wxString folder;
        bool ok = false;
        wxTEST_DIALOG(ok = ReadJournal(folder, device, ";"), ChooseFolder(base));
        EXPECT_TRUE(ok);
        EXPECT_EQ(folder, start);
        EXPECT_EQ(wxGetApp().m_LogDir, start);
        const wxString serial = file_name_part(device.m_serial);
        EXPECT_EQ(wxFileName::GetSize(folder + "dump.bin"),
                  wxULongLong((udp.memory().size() + 1023) / 1024 * 1024));
        for (const wxString& name : {"qmt" + serial + "_log1.csv", "qmt" + serial + "_log8.csv",
                                     wxString("qmt_settings.xml")})
            EXPECT_TRUE(wxFileName::FileExists(folder + name)) << name;

        // The settings cannot be read: the box says why below its own text.
        struct Case {
            const char* name;
            std::function<void()> set, undo;
            const wchar_t* cause;
        };
        const std::string ip = instrument.ip;
        const Case cases[] = {
            {"the instrument is gone", [&] { record.m_IPAddress = testsupport::loopback(32); },
             [&] { record.m_IPAddress = ip; }, L"Прибор не отвечает"},
            {"the link is busy", [] { SetDeviceModbusHooks(busy_slot, release_slot); },
             [] { SetDeviceModbusHooks(acquire_slot, release_slot); }, L"Ошибка досупа к ресурсам модбас"},
            {"the instrument refuses a register", [&] { instrument.inst.add_exception_range(24200, 24200); },
             [&] { instrument.inst.clear_exception_ranges(); }, L"Прибор отказал в выполнении запроса"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            seen.clear();
            // Whatever a transfer before left is not this read's finding.
            set_transfer_unanswered(!transfer_unanswered());
            c.set();
            wxTEST_DIALOG(ok = ReadJournal(folder, device, ";"), Answer(wxID_OK, &seen));
            c.undo();
            EXPECT_FALSE(ok);
            EXPECT_EQ(seen, std::vector<wxString>{wxString(L"Ошибка: Ошибка чтения настроек\n") + c.cause});
        }
    }
    SetDeviceModbusHooks(nullptr, nullptr);
    g_devices[kSlot] = nullptr;
    wxFileName::Rmdir(start, wxPATH_RMDIR_RECURSIVE);
}
