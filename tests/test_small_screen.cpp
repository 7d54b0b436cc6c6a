// The workstation's other windows on a 1024 x 768 screen (the test runs on an X server of
// that size): the file and folder choosers open within the screen, the value window's
// lower part shows in a maximised main window, the parameter grid of "Настройки
// интерфейса" shows its column labels whole, and the journal read's progress window shows
// each of its messages whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/modalhook.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/JournalReadDialogs.h"
#include "setup/JournalSetupWrapper.h"
#include "shell/app.h"
#include "shell/dbexport.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mytree.h"
#include "shell/wavelog.h"
#include "sim/qmt880.h"
#include "tests/gtk_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"

namespace {

using testsupport::pump_until;

constexpr int kWaitMs = 30000;

void safe_yield() { wxSafeYield(nullptr, true); }

wxString rect_text(const wxRect& r)
{
    return wxString::Format("(%d,%d %dx%d)", r.x, r.y, r.width, r.height);
}

wxRect work_area() { return wxDisplay(0u).GetClientArea(); }

// A window's place on the screen settles once it has been mapped (before, GTK gives it a
// 1 x 1 frame) and no window manager has moved or resized it for this long.
constexpr std::chrono::milliseconds kSettled(300);

// Follows a rectangle that GTK reports (nothing while the window is not mapped) until it has
// stayed the same for kSettled.
class Settling {
public:
    // Takes a new look; true once the rectangle has settled.
    bool Look(const std::optional<wxRect>& now)
    {
        const auto t = std::chrono::steady_clock::now();
        if (!now || now->width <= 1 || now->height <= 1 || now != m_rect) {
            m_rect = now;
            m_since = t;
            return false;
        }
        return t - m_since >= kSettled;
    }
    const std::optional<wxRect>& rect() const { return m_rect; }

private:
    std::optional<wxRect> m_rect;
    std::chrono::steady_clock::time_point m_since;
};

// ---------------------------------------------------------------------------------------
// Choosers

// A chooser as the user saw it: its title and its frame once it was mapped and had settled
// (or as it was when the wait ran out: `settled` false).
struct Seen {
    wxString title;
    wxRect frame;
    bool settled = false;
};

// Watches the choosers that a command opens modally (they are shown, not answered by the
// test hook): each is looked at until its frame is mapped and has settled, for at most
// kWaitMs, and then closed, a file chooser with `path` and OK when one is given. GTK's
// choosers are no top-level windows of the toolkit: the modal hook names them.
class ChooserWatch : public wxTimer, public wxModalDialogHook {
public:
    explicit ChooserWatch(const wxString& path = wxString()) : m_path(path)
    {
        Register();
        Start(20);
    }
    ~ChooserWatch() override
    {
        Stop();
        Unregister();
    }
    const std::vector<Seen>& seen() const { return m_seen; }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (dynamic_cast<wxFileDialog*>(dialog) || dynamic_cast<wxDirDialog*>(dialog)) {
            m_current = dialog;
            m_since = std::chrono::steady_clock::now();
            m_settling = Settling();
        }
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == m_current)
            m_current = nullptr;
    }

    void Notify() override
    {
        wxDialog* chooser = m_current;
        if (!chooser || !chooser->IsShown())
            return;
        const bool settled = m_settling.Look(testsupport::mapped_frame(chooser));
        if (!settled && std::chrono::steady_clock::now() - m_since < std::chrono::milliseconds(kWaitMs))
            return;
        Seen s;
        auto* file = dynamic_cast<wxFileDialog*>(chooser);
        s.title = file ? file->GetMessage() : static_cast<wxDirDialog*>(chooser)->GetMessage();
        s.frame = m_settling.rect().value_or(wxRect());
        s.settled = settled;
        m_seen.push_back(s);
        m_current = nullptr;
        if (file && !m_path.empty()) {
            file->wxFileDialogBase::SetPath(m_path);
            chooser->EndModal(wxID_OK);
        } else {
            chooser->EndModal(wxID_CANCEL);
        }
    }

private:
    wxString m_path;
    std::vector<Seen> m_seen;
    wxDialog* m_current = nullptr;
    std::chrono::steady_clock::time_point m_since;
    Settling m_settling;
};

class SmallScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(wxDisplay(0u).GetGeometry().GetSize(), wxSize(1024, 768))
            << "run on a 1024 x 768 screen";
    }
};

// Dialogs and commands against a simulated instrument in slot 0.
class DialogsOnSmallScreen : public SmallScreen {
protected:
    void SetUp() override
    {
        SmallScreen::SetUp();
        sim::Qmt880Options o;
        o.firmware = "2.2.0";
        testsupport::TcpInstrument& inst = m_link.Serve(1, o);
        ASSERT_TRUE(inst.started);
        m_record = &m_link.AddRecord(0, inst.ip);
    }

    testsupport::LinkSlots m_link{safe_yield};
    DeviceRecord* m_record = nullptr;
};

class Choosers : public DialogsOnSmallScreen {
protected:
    void SetUp() override
    {
        DialogsOnSmallScreen::SetUp();
        m_frame = new wxFrame(nullptr, wxID_ANY, "qmt-desk", wxDefaultPosition, wxSize(1024, 768));
        m_frame->Show();
        ASSERT_TRUE(pump_until([this] { return m_frame->IsShownOnScreen(); }, kWaitMs));
        wxGetApp().m_LogDir = wxFileName::DirName(m_dir.path()).GetPathWithSep();
    }
    void TearDown() override
    {
        if (m_frame)
            m_frame->Destroy();
        safe_yield();
    }

    // Each chooser the command showed lay within the work area, centred in it.
    void ExpectWithinScreen(const std::vector<Seen>& seen, const std::vector<wxString>& titles)
    {
        std::vector<wxString> shown;
        for (const Seen& s : seen)
            shown.push_back(s.title);
        EXPECT_EQ(shown, titles);
        const wxRect area = work_area();
        for (const Seen& s : seen) {
            if (!s.settled) {
                ADD_FAILURE() << s.title << " never settled on the screen within " << kWaitMs
                              << " ms, last seen at " << rect_text(s.frame);
                continue;
            }
            EXPECT_TRUE(area.Contains(s.frame)) << s.title << " at " << rect_text(s.frame)
                                                << " leaves the work area " << rect_text(area);
            // Centred, but for the room a window manager's frame would take.
            const wxPoint off = s.frame.GetPosition() + s.frame.GetSize() / 2 -
                                (area.GetPosition() + area.GetSize() / 2);
            EXPECT_LE(std::abs(off.x), 32) << s.title << " at " << rect_text(s.frame);
            EXPECT_LE(std::abs(off.y), 32) << s.title << " at " << rect_text(s.frame);
        }
    }

    testsupport::TempDir m_dir{"choosers"};
    wxFrame* m_frame = nullptr;
};

// An open chooser: "Экспорт из БД" asks for the database.
TEST_F(Choosers, OpenFileChooserOpensWithinTheScreen)
{
    static bool flags[N_PARMS] = {};
    ChooserWatch watch;
    export_db_command(m_frame, flags);
    ExpectWithinScreen(watch.seen(), {L"Выберите базу данных"});
}

// A file and then a folder chooser: "Конвертация журнала Волна".
TEST_F(Choosers, FileThenFolderChooserOpenWithinTheScreen)
{
    const wxString journal = m_dir.path() + "/wave.csv";
    testsupport::write_file(journal, "");
    ChooserWatch watch(journal);
    wave_log_convert_command(m_frame);
    ExpectWithinScreen(watch.seen(), {L"Выберите журнал Волны для конвертации",
                                      L"Выберите директорию для преобразованных файлов"});
}

// A save chooser: the setup dialog's device settings saved to a file.
TEST_F(Choosers, SaveFileChooserOpensWithinTheScreen)
{
    std::unique_ptr<JournalSetupWrapper, void (*)(JournalSetupWrapper*)> d(
        new JournalSetupWrapper(0, m_frame), [](JournalSetupWrapper* w) { w->Destroy(); });
    d->InitDialog();
    ASSERT_TRUE(d->m_Device.m_loaded);
    d->Show();
    ASSERT_TRUE(pump_until([&d] { return d->IsShownOnScreen(); }, kWaitMs));
    ChooserWatch watch;
    testsupport::press(d->m_buttonSaveToFile);
    ExpectWithinScreen(watch.seen(), {L"Выберите файл"});
    d->Hide();
}

// ---------------------------------------------------------------------------------------
// The value window

// Room for the title bar of a window manager above a maximised main window.
constexpr int kTitleBar = 48;

// The main window, maximised on the screen, with the value window of an instrument that
// shows every parameter, opened as the device tree opens it.
class ValueWindowOnSmallScreen : public SmallScreen {
protected:
    static constexpr int kSlot = 3;

    void SetUp() override
    {
        SmallScreen::SetUp();
        for (DeviceRecord*& rec : g_devices)
            ASSERT_EQ(rec, nullptr);
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        m_frame->SetMenuBar(make_menu_bar());
        m_frame->CreateStatusBar(1);
        // Without a window manager the toolkit cannot maximise: the frame takes what a
        // maximised one gets.
        const wxRect area = work_area();
        m_frame->SetSize(area.x, area.y + kTitleBar, area.width, area.height - kTitleBar);
        m_frame->Show();
        g_devices[kSlot] = new DeviceRecord;
        DeviceRecord& rec = *g_devices[kSlot];
        rec.m_Changed = false;
        rec.m_str_devname = "QMT-880";
        rec.m_ShownParms.fill(true);
        m_frame->GetTree()->AppendDevice(kSlot, rec.m_Rejim);
        wxCommandEvent open(wxEVT_OPEN_VALUES);
        open.SetInt(kSlot);
        m_frame->ProcessWindowEvent(open);
        for (wxMDIChildFrame* w : g_child_frames)
            if (auto* c = dynamic_cast<MyChild*>(w); c && c->GetDevice() == kSlot)
                m_child = c;
        ASSERT_NE(m_child, nullptr);
        ASSERT_TRUE(pump_until([this] { return m_child->IsShownOnScreen(); }, kWaitMs));
        ASSERT_TRUE(pump_until([this, area] { return m_frame->GetSize().y == area.height - kTitleBar; },
                               kWaitMs));
        // The main window mapped and settled (a window manager frames and places it), and
        // the value window laid out in it as GTK shows it.
        Settling frame, child;
        ASSERT_TRUE(pump_until([&] {
            const bool framed = frame.Look(testsupport::mapped_frame(m_frame));
            const bool shown = child.Look(testsupport::gtk_allocation(m_child));
            return framed && shown;
        }, kWaitMs)) << "the main window never settled on the screen: last seen at "
                     << rect_text(frame.rect().value_or(wxRect())) << ", the value window at "
                     << rect_text(child.rect().value_or(wxRect()));
        wxTheApp->Yield(true);
    }

    void TearDown() override
    {
        if (m_frame) {
            for (int slot = 0; slot < N_DEVICES; ++slot)
                if (g_devices[slot])
                    m_frame->DeleteNode(slot);
            for (int i = 0; i < 5; ++i)
                wxTheApp->ProcessPendingEvents();
            delete m_frame;
        }
        for (DeviceRecord*& rec : g_devices) {
            delete rec;
            rec = nullptr;
        }
    }

    MyFrame* m_frame = nullptr;
    MyChild* m_child = nullptr;
};

TEST_F(ValueWindowOnSmallScreen, ItsLowerPartShowsAboveItsStatusLine)
{
    const wxRect client(wxPoint(0, 0), m_child->GetClientSize());
    const wxRect screen = work_area();
    EXPECT_TRUE(screen.Contains(m_child->GetScreenRect()))
        << "value window " << rect_text(m_child->GetScreenRect()) << " leaves the screen";
    wxStatusBar* status = m_child->GetStatusBar();
    ASSERT_NE(status, nullptr);
    const int bottom = m_child->ScreenToClient(status->GetScreenPosition()).y;
    auto* button = wxWindow::FindWindowByLabel(L"Установить часы", m_child);
    ASSERT_NE(button, nullptr);
    for (wxWindow* w : std::vector<wxWindow*>{m_child->GetInfoText(), m_child->GetClockText(), button}) {
        const wxRect r(m_child->ScreenToClient(w->GetScreenPosition()), w->GetSize());
        EXPECT_TRUE(client.Contains(r) && r.GetBottom() < bottom)
            << w->GetClassInfo()->GetClassName() << " at " << rect_text(r) << " outside "
            << rect_text(client) << " above the status line at " << bottom;
        EXPECT_GE(r.height, w->GetBestSize().y) << w->GetClassInfo()->GetClassName() << " squeezed";
    }
    // The grids above keep room for a few rows.
    for (wxGrid* grid : {m_child->GetValueGrid(), m_child->GetPhaseGrid(), m_child->GetHarmonicGrid()})
        EXPECT_GE(grid->GetSize().y, 3 * grid->GetDefaultRowSize()) << "grid squeezed";
}

// "Настройки интерфейса", page of parameters: each column is as wide as its label. (The
// descriptions give up width to the user names, which are edited, rather than scroll.)
TEST_F(DialogsOnSmallScreen, ParameterGridColumnsShowTheirLabels)
{
    auto* d = new GlobalSetupWrapper(m_record, 0);
    std::shared_ptr<void> owner(d, [](void* w) { static_cast<GlobalSetupWrapper*>(w)->Destroy(); });
    d->InitDialog();
    d->Show();
    ASSERT_TRUE(pump_until([d] { return d->IsShownOnScreen(); }, kWaitMs));
    wxGrid* grid = d->m_gridParms;
    ASSERT_EQ(grid->GetNumberCols(), 4);
    wxClientDC dc(grid->GetGridColLabelWindow());
    dc.SetFont(grid->GetLabelFont());
    for (int c = 0; c < grid->GetNumberCols(); ++c) {
        const wxString label = grid->GetColLabelValue(c);
        // The label is drawn inside a margin of two pixels each side.
        EXPECT_GE(grid->GetColSize(c), dc.GetTextExtent(label).x + 4)
            << "column \"" << label << "\" cuts its label";
    }
    d->Hide();
}

// The journal read's progress window, opened with a short message: each message of the
// read, in the order it comes, shows whole at once (the read then waits on the instrument
// without serving the window), within the window and the window within the screen.
TEST_F(DialogsOnSmallScreen, JournalReadProgressShowsEachMessageWholeAtOnce)
{
    const wxString messages[] = {
        L"Ожидание входного UDP, на порту 30000",
        L"Процесс",
        L"Процесс формирования дампа",
        L"Сбор данных",
        L"Формирование qmt12345678_log1.csv",
        L"Формирование qmt12345678_log_wave.csv",
    };
    JournalReadDialogs ui(nullptr);
    wxDialog* progress = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<wxGenericProgressDialog*>(w))
            progress = p;
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(pump_until([progress] { return progress->IsShownOnScreen(); }, kWaitMs));
    for (const wxString& text : messages) {
        ASSERT_TRUE(ui.Progress(0, text));
        wxStaticText* label = nullptr;
        for (wxWindow* w : progress->GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(w); t && t->GetLabel() == text)
                label = t;
        ASSERT_NE(label, nullptr) << text;
        EXPECT_GE(testsupport::gtk_allocation(label).width, label->GetTextExtent(text).x) << "\"" << text << "\" is cut";
        const wxRect client(progress->ClientToScreen(wxPoint(0, 0)), progress->GetClientSize());
        EXPECT_TRUE(client.Contains(label->GetScreenRect()))
            << "\"" << text << "\" at " << rect_text(label->GetScreenRect()) << " outside "
            << rect_text(client);
        EXPECT_TRUE(work_area().Contains(progress->GetScreenRect()))
            << "progress window " << rect_text(progress->GetScreenRect()) << " leaves the screen";
    }
}

} // namespace
