// The windows of the storage format under Xvfb, around a real Device::Format against the
// simulated instrument: the confirmation, the abort question on the progress window's
// cancel button (No goes on, Yes stops) and the closing message.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include "tests/gui_test_support.h"

#include "database/borrow.h"
#include "device/device.h"
#include "device/globals.h"
#include "device/locks.h"
#include "setup/FormatDialogs.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

namespace {

std::string g_formatIp;

int acquire_sim(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return OpenModbusTcp(wxString(g_formatIp), 502, ctx) == LINK_OK ? LINK_OK
                                                                           : LINK_CONNECT_FAILED;
}

void release_sim(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

using Answer = testsupport::AnswerBox;

// Presses the progress window's cancel button at the given updates.
class PressingCancel : public FormatDialogs {
public:
    PressingCancel(std::vector<int> at) : FormatDialogs(nullptr), m_at(std::move(at)) {}
    int updates = 0;
    wxString shown; // the progress window's title and message

    bool UpdateProgress(unsigned value) override
    {
        ++updates;
        if (std::find(m_at.begin(), m_at.end(), updates) != m_at.end())
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* progress = dynamic_cast<wxProgressDialog*>(w)) {
                    shown = progress->GetTitle() + ": " + progress->GetMessage();
                    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
                    press.SetEventObject(progress);
                    progress->GetEventHandler()->ProcessEvent(press);
                }
        return FormatDialogs::UpdateProgress(value);
    }

private:
    std::vector<int> m_at;
};

class FormatDialogsTest : public ::testing::Test {
protected:
    void Start(sim::FormatMode mode)
    {
        sim::Qmt880Options o;
        o.firmware = "2.2.0";
        o.format_mode = mode;
        o.format_ms = 300;
        g_formatIp = testsupport::loopback(40);
        m_inst = std::make_unique<sim::Qmt880>(o);
        m_server = std::make_unique<sim::TcpServer>(*m_inst, g_formatIp, 502);
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
        SetDeviceModbusHooks(acquire_sim, release_sim);
        m_device = std::make_unique<Device>(0, nullptr);
        ASSERT_TRUE(m_device->m_loaded);
        m_inst->clear_requests();
    }
    void TearDown() override
    {
        SetDeviceModbusHooks(borrow_device_link, return_device_link);
        if (m_server)
            m_server->stop();
    }

    std::unique_ptr<sim::Qmt880> m_inst;
    std::unique_ptr<sim::TcpServer> m_server;
    std::unique_ptr<Device> m_device;
    std::vector<wxString> m_seen;
};

} // namespace

TEST_F(FormatDialogsTest, NoToTheQuestionSendsNothing)
{
    Start(sim::FormatMode::Normal);
    FormatDialogs ui(nullptr);
    wxTEST_DIALOG(m_device->Format(ui), Answer(wxID_NO, &m_seen));
    EXPECT_EQ(m_seen, std::vector<wxString>{L"Пожалуйста, подтвердите: Произвести форматирование карты?"});
    EXPECT_EQ(m_inst->request_count(), 0u);
}

TEST_F(FormatDialogsTest, AFinishedFormatSaysSo)
{
    Start(sim::FormatMode::Normal);
    FormatDialogs ui(nullptr);
    wxTEST_DIALOG(m_device->Format(ui), Answer(wxID_YES, &m_seen), Answer(wxID_OK, &m_seen));
    EXPECT_EQ(m_seen, (std::vector<wxString>{L"Пожалуйста, подтвердите: Произвести форматирование карты?",
                                             L"успешно: Форматирование завершено"}));
    EXPECT_EQ(m_inst->formats_done(), 1);
    for (wxWindow* w : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxProgressDialog*>(w), nullptr) << "the progress window stays";
}

TEST_F(FormatDialogsTest, CancelAsksAndOnlyYesStops)
{
    Start(sim::FormatMode::Never);
    PressingCancel ui({3, 6});
    const wxString abort = L"Вопрос процесса: Вы действительно хотите прервать форматирование?";
    wxTEST_DIALOG(m_device->Format(ui), Answer(wxID_YES, &m_seen), Answer(wxID_NO, &m_seen),
                  Answer(wxID_YES, &m_seen));
    ASSERT_EQ(m_seen.size(), 3u);
    EXPECT_EQ(m_seen[1], abort);
    EXPECT_EQ(m_seen[2], abort);
    EXPECT_EQ(ui.updates, 6);
    EXPECT_EQ(ui.shown, wxString(L"Процесс: Идет форматирование"));
    EXPECT_EQ(m_inst->get(23205), 7); // the instrument goes on formatting
}

// A termination signal during the format (a logout): the progress window's redraw handles
// it, and the format ends there as a confirmed abort does, with no question and no box;
// the instrument goes on formatting on its own.
TEST_F(FormatDialogsTest, ATerminationSignalEndsTheFormatAsAnAbortDoes)
{
    Start(sim::FormatMode::Never);
    class Terminated : public FormatDialogs {
    public:
        Terminated() : FormatDialogs(nullptr) {}
        int updates = 0;
        bool UpdateProgress(unsigned value) override
        {
            ++updates;
            if (updates == 3)
                raise(SIGTERM);
            // A format that does not stop is ended here, and fails below.
            return updates < 10 && FormatDialogs::UpdateProgress(value);
        }
    } ui;
    testsupport::TerminationHandler handler;
    wxTEST_DIALOG(m_device->Format(ui), Answer(wxID_YES, &m_seen));
    EXPECT_EQ(m_seen, std::vector<wxString>{L"Пожалуйста, подтвердите: Произвести форматирование карты?"});
    EXPECT_EQ(ui.updates, 3) << "the format went on after the signal";
    EXPECT_EQ(m_inst->get(23205), 7); // the instrument goes on formatting
    for (wxWindow* w : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxProgressDialog*>(w), nullptr) << "the progress window stays";
}
