// The workstation's other windows on a 1024 x 768 screen (the test runs on an X server of
// that size): the file and folder choosers open within the screen, the value window's
// lower part shows in a maximised main window, the parameter grid of "Настройки
// интерфейса" shows its column labels whole, and the journal read's progress window shows
// each of its messages whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/listbook.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/HeaderWrapper.h"
#include "setup/JournalReadDialogs.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/Report2010Wrapper.h"
#include "setup/ReportSetupWrapper.h"
#include "shell/DataSetsWrapper.h"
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

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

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

// A chooser as the user saw it: its title, every frame the screen showed it in (from its
// first as it was mapped), and its frame once it had settled (or as it was when the wait
// ran out: `settled` false).
struct Seen {
    wxString title;
    std::vector<wxRect> frames;
    wxRect frame;
    bool settled = false;
};

// Watches the choosers that a command opens modally (they are shown, not answered by the
// test hook): each frame the screen shows each in is kept, and each is looked at until its
// frame is mapped and has settled, for at most kWaitMs, and then closed, a file chooser
// with `path` and OK when one is given. GTK's choosers are no top-level windows of the
// toolkit: the modal hook names them before they show.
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
        // A file chooser's own ShowModal and its base's each call the hook.
        if (dialog != m_current && (dynamic_cast<wxFileDialog*>(dialog) || dynamic_cast<wxDirDialog*>(dialog))) {
            m_current = dialog;
            m_since = std::chrono::steady_clock::now();
            m_settling = Settling();
            m_frames = std::make_shared<std::vector<wxRect>>();
            testsupport::watch_frames(dialog, [frames = m_frames](const wxRect& f) { frames->push_back(f); });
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
        s.frames = *m_frames;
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
    std::shared_ptr<std::vector<wxRect>> m_frames;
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

    // Each chooser the command showed lay within the work area in every frame the screen
    // showed it in, its first included, and settled centred in it.
    void ExpectWithinScreen(const std::vector<Seen>& seen, const std::vector<wxString>& titles)
    {
        std::vector<wxString> shown;
        for (const Seen& s : seen)
            shown.push_back(s.title);
        EXPECT_EQ(shown, titles);
        const wxRect area = work_area();
        for (const Seen& s : seen) {
            EXPECT_FALSE(s.frames.empty()) << s.title << " was never seen mapped";
            for (size_t i = 0; i < s.frames.size(); ++i)
                EXPECT_TRUE(area.Contains(s.frames[i]))
                    << s.title << " at " << rect_text(s.frames[i]) << " in frame " << i + 1 << " of "
                    << s.frames.size() << " leaves the work area " << rect_text(area);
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

// "Настройки интерфейса", page of parameters: the descriptions and the user names share the
// grid's width by need, opened with the record's names or with names of a few letters, and
// after either button: a column shown whole beside one that is cut takes no more than it
// needs, nor more than half; where both are cut, each has half; and the columns fill the
// grid without scrolling sideways.
TEST_F(DialogsOnSmallScreen, ParameterGridSharesItsWidthByNeed)
{
    // What the cell margins and the grid's own rounding may add to a column's widest text.
    constexpr int kSlack = 12;
    const struct {
        const char* name;
        std::function<wxString(int)> name_of;  // the user name of parameter i, none to keep
    } openings[] = {
        {"the record's names", nullptr},
        {"names of a few letters", [](int i) { return wxString::Format("P%d", i + 1); }},
    };
    for (const auto& o : openings) {
        SCOPED_TRACE(o.name);
        if (o.name_of)
            for (int i = 0; i < N_PARMS; ++i)
                m_record->m_ParamNames[i] = o.name_of(i);
        auto* d = new GlobalSetupWrapper(m_record, 0);
        std::shared_ptr<void> owner(d, [](void* w) { static_cast<GlobalSetupWrapper*>(w)->Destroy(); });
        d->InitDialog();
        d->Show();
        wxGrid* grid = d->m_gridParms;
        // Judged once the dialog has settled on the screen and GTK has laid the grid out there.
        Settling frame, cells;
        ASSERT_TRUE(pump_until([&] {
            const bool framed = frame.Look(testsupport::mapped_frame(d));
            const bool laid = cells.Look(testsupport::gtk_allocation(grid->GetGridWindow()));
            return framed && laid;
        }, kWaitMs)) << "the dialog never settled on the screen: last seen at "
                     << rect_text(frame.rect().value_or(wxRect()));
        wxTheApp->Yield(true);
        // The widest text of column `col`, its label among them, each in its own font.
        const auto widest = [grid](int col) {
            wxClientDC dc(grid->GetGridWindow());
            dc.SetFont(grid->GetDefaultCellFont());
            int width = 0;
            for (int row = 0; row < grid->GetNumberRows(); ++row)
                width = std::max(width, dc.GetTextExtent(grid->GetCellValue(row, col)).x);
            dc.SetFont(grid->GetLabelFont());
            return std::max(width, dc.GetTextExtent(grid->GetColLabelValue(col)).x);
        };
        const auto check = [&](const char* when) {
            SCOPED_TRACE(when);
            const int visible = grid->GetGridWindow()->GetClientSize().x;
            const int parms = grid->GetColSize(0), names = grid->GetColSize(3);
            const int ticks = grid->GetColSize(1) + grid->GetColSize(2);
            const int all = parms + ticks + names;
            const int half = visible - ticks - (visible - ticks) / 2;
            const int parmsText = widest(0), namesText = widest(3);
            EXPECT_LE(all, visible) << "the columns scroll sideways";
            EXPECT_GE(all, visible - 2) << "the columns leave the grid's right part blank";
            const bool parmsCut = parms < parmsText, namesCut = names < namesText;
            // A column shown whole beside one that is cut takes no more than it needs, nor more
            // than half.
            if (parmsCut && !namesCut) {
                EXPECT_LE(names, std::min(namesText + kSlack, half))
                    << "descriptions cut at " << parms << " of " << parmsText << " px while the names keep "
                    << names << " px for " << namesText << " (half is " << half << ")";
            }
            if (namesCut && !parmsCut) {
                EXPECT_LE(parms, std::min(parmsText + kSlack, half))
                    << "names cut at " << names << " of " << namesText << " px while the descriptions keep "
                    << parms << " px for " << parmsText << " (half is " << half << ")";
            }
            if (parmsCut && namesCut) {
                EXPECT_LE(std::abs(parms - names), 1) << parms << " and " << names << " px";
            }
        };
        check("as opened");
        testsupport::press(d->m_buttonFullNames);
        check("with the full names");
        testsupport::press(d->m_buttonShortNames);
        check("with the short names");
        d->Hide();
    }
}

// The journal read's progress window, opened with a short message: each message of the
// read, in the order it comes, shows whole at once (the read then waits on the instrument
// without serving the window), within the window and the window within the screen.
TEST_F(DialogsOnSmallScreen, JournalReadProgressShowsEachMessageWholeAtOnce)
{
    // A window manager sizes the progress window a while after the toolkit asks, so what is
    // measured at each message is the manager's pace, not the window's layout.
    if (testsupport::under_window_manager())
        GTEST_SKIP() << "measured on the plain screen";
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

// ---------------------------------------------------------------------------------------
// The mouse wheel

// Real wheel turns through the X server (XTest's buttons 4 and 5), as a mouse gives them:
// GTK hands each to the widget under the pointer as the program runs. The steps go one at
// a time, each once the program has taken the one before, as a user's hand turns it.
class Wheel {
public:
    Wheel() : m_display(XOpenDisplay(nullptr))
    {
        int event = 0, error = 0, major = 0, minor = 0;
        m_ready = m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    ~Wheel()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Wheel(const Wheel&) = delete;
    Wheel& operator=(const Wheel&) = delete;
    bool ready() const { return m_ready; }

    // Puts the pointer on `window`, `across` of its width from its left edge (its middle by
    // default) and half its height down, once more wherever the window has gone meanwhile,
    // until the X server has it there; false when it never did within the limit. The pointer
    // comes onto it from beside it, as a hand brings it: GTK finds the widget under the
    // pointer as the pointer moves, and one that showed under a resting pointer does not get
    // the wheel.
    bool PointAt(wxWindow* window, double across = 0.5)
    {
        bool beside = false;
        return pump_until([this, window, across, &beside] {
            const wxRect r = window->GetScreenRect();
            if (!r.Contains(wxGetMousePosition()))
                beside = true;
            else if (beside)
                return testsupport::under_pointer(window);
            const wxPoint to = beside ? wxPoint(r.x + int(r.width * across), r.y + r.height / 2)
                                      : wxPoint(r.x - 1, r.y + r.height / 2);
            XTestFakeMotionEvent(m_display, -1, to.x, to.y, CurrentTime);
            XSync(m_display, False);
            return false;
        }, kWaitMs);
    }

    // Turns the wheel one step down (toward the end of a page) where the pointer rests; the
    // window the toolkit handed the step to (the first, when it goes on to the page beneath),
    // or none when it did not come within the limit.
    wxObject* StepDown() { return Step(kDown); }
    // The same one step up.
    wxObject* StepUp() { return Step(kUp); }
    // The X server's time of the last step StepDown saw come (in milliseconds).
    std::uint32_t time() const { return m_time; }

    // Puts the pointer on `window` and turns the wheel one step down or up; true once the
    // program has taken the step over `window` or a part of it. The pointer goes a quarter
    // across: on a spin's text, not in the gap between its text and its buttons, where GTK
    // hands the pointer to what holds the spin.
    bool Turn(wxWindow* window, bool down)
    {
        if (!PointAt(window, dynamic_cast<wxComboBox*>(window) ? 0.9 : 0.25))
            return false;
        auto* to = wxDynamicCast(down ? StepDown() : StepUp(), wxWindow);
        return to && (to == window || window->IsDescendant(to));
    }

    // Presses and releases Escape; true once `done` is, within the limit.
    bool Escape(const std::function<bool()>& done) { return Key(XK_Escape, {}, done); }

    // Gives `control` of `dialog` the keyboard as the user's Tab key does (with Control held
    // down when `withControl`): the keyboard put on it as the program puts it, then moved
    // away by Shift+Tab and back by Tab; true once the Tab has brought it back, within the
    // limit. The keys go where the keyboard goes: without a window manager, to the window
    // under the pointer.
    bool TabOnto(wxTopLevelWindow* dialog, wxWindow* control, bool withControl = false)
    {
        const auto in = [dialog, control] { return testsupport::keyboard_is_in(dialog, control); };
        std::vector<KeySym> held;
        if (withControl)
            held.push_back(XK_Control_L);
        control->SetFocus();
        if (!pump_until(in, kWaitMs))
            return false;
        held.push_back(XK_Shift_L);
        if (!Key(XK_Tab, held, [&in] { return !in(); }))
            return false;
        held.pop_back();
        return Key(XK_Tab, held, in);
    }

    // Gives `control` of `dialog` the keyboard as the user's Up arrow does (with the keys
    // `held` held down): the keyboard put on it as the program puts it, then moved away by
    // Tab to what lies beneath and back by Up; true once Up has brought it back, within the
    // limit.
    bool ArrowOnto(wxTopLevelWindow* dialog, wxWindow* control, const std::vector<KeySym>& held = {})
    {
        const auto in = [dialog, control] { return testsupport::keyboard_is_in(dialog, control); };
        control->SetFocus();
        return pump_until(in, kWaitMs) && Key(XK_Tab, {}, [&in] { return !in(); }) && Key(XK_Up, held, in);
    }

    // Presses and releases `keysym` with the keys `held` held down; true once `done` is,
    // within the limit.
    bool Keys(KeySym keysym, const std::vector<KeySym>& held, const std::function<bool()>& done)
    {
        return Key(keysym, held, done);
    }

    // Moves the pointer by `by` from where it rests; true once the X server has it there.
    bool MoveBy(const wxPoint& by)
    {
        const wxPoint to = wxGetMousePosition() + by;
        XTestFakeMotionEvent(m_display, -1, to.x, to.y, CurrentTime);
        XSync(m_display, False);
        return pump_until([to] { return wxGetMousePosition() == to; }, kWaitMs);
    }

    // Clicks the left button where the pointer rests; true once the program has taken the
    // release.
    bool Click()
    {
        return Press(1, [](wxEvent& e) { return e.GetEventType() == wxEVT_LEFT_UP; });
    }

    // Clicks the left button where the pointer rests; true once `done` is, within the limit.
    // (A choice's list, which opens as the button goes down, takes the release itself.)
    bool ClickUntil(const std::function<bool()>& done)
    {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
        return pump_until(done, kWaitMs);
    }

    // Turns the wheel down once for each of `moves`, each turn after moving the pointer by
    // its move, while the program is busy: the hand turns from a thread of its own while
    // this thread waits for it and handles no event, so that every move and turn waits in
    // the program's queue until the program takes them all. The windows the toolkit handed
    // the turns to (each turn's first, as StepDown), in order; fewer when not all came
    // within the limit.
    std::vector<wxObject*> TurnDownWhileBusy(const std::vector<wxPoint>& moves)
    {
        struct Turns : wxEventFilter {
            std::vector<std::pair<std::uint32_t, wxObject*>> seen;
            int FilterEvent(wxEvent& e) override
            {
                if (e.GetEventType() == wxEVT_MOUSEWHEEL) {
                    const auto time = static_cast<std::uint32_t>(static_cast<wxMouseEvent&>(e).GetTimestamp());
                    if (seen.empty() || seen.back().first != time)
                        seen.emplace_back(time, e.GetEventObject());
                }
                return Event_Skip;
            }
        } turns;
        wxEvtHandler::AddFilter(&turns);
        // The connection is the hand's alone until it is done: this thread does not use it.
        std::thread hand([this, &moves, at = wxGetMousePosition()]() mutable {
            for (const wxPoint& by : moves) {
                if (by != wxPoint()) {
                    at += by;
                    XTestFakeMotionEvent(m_display, -1, at.x, at.y, CurrentTime);
                }
                XTestFakeButtonEvent(m_display, 5, True, CurrentTime);
                XTestFakeButtonEvent(m_display, 5, False, CurrentTime);
                XSync(m_display, False);
                // Each turn in a millisecond of the X server's clock of its own, by which the
                // program's events of one turn are told from the next turn's.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        hand.join();
        pump_until([&turns, &moves] { return turns.seen.size() >= moves.size(); }, kWaitMs);
        wxEvtHandler::RemoveFilter(&turns);
        std::vector<wxObject*> to;
        for (const auto& turn : turns.seen)
            to.push_back(turn.second);
        return to;
    }

    // Puts the pointer on `window` and turns the wheel `clicks` steps down; true once the
    // program has taken every step, the first over `window`.
    bool TurnDown(wxWindow* window, int clicks)
    {
        if (!PointAt(window))
            return false;
        for (int i = 0; i < clicks; ++i) {
            wxObject* to = StepDown();
            if (!to || (i == 0 && to != window))
                return false;
        }
        return true;
    }

private:
    // Presses and releases `keysym` with the keys `held` held down (Shift, Control); true once
    // `done` is, within the limit.
    bool Key(KeySym keysym, const std::vector<KeySym>& held, const std::function<bool()>& done)
    {
        for (KeySym h : held)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, h), True, CurrentTime);
        const KeyCode key = XKeysymToKeycode(m_display, keysym);
        XTestFakeKeyEvent(m_display, key, True, CurrentTime);
        XTestFakeKeyEvent(m_display, key, False, CurrentTime);
        for (auto h = held.rbegin(); h != held.rend(); ++h)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, *h), False, CurrentTime);
        XSync(m_display, False);
        return pump_until(done, kWaitMs);
    }

    // The X server's buttons of the wheel.
    static constexpr unsigned kUp = 4;
    static constexpr unsigned kDown = 5;

    // One step of the wheel by `button`, as StepDown.
    wxObject* Step(unsigned button)
    {
        wxObject* object = nullptr;
        Press(button, [this, &object](wxEvent& e) {
            if (e.GetEventType() != wxEVT_MOUSEWHEEL)
                return false;
            object = e.GetEventObject();
            m_time = static_cast<std::uint32_t>(static_cast<wxMouseEvent&>(e).GetTimestamp());
            return true;
        });
        return object;
    }

    // Presses and releases `button` where the pointer rests, then runs the program until
    // `seen` is true of an event it handles, looked at before any filter of the program does
    // (registered last); false when none came within the limit.
    bool Press(unsigned button, const std::function<bool(wxEvent&)>& seen)
    {
        struct Watch : wxEventFilter {
            explicit Watch(const std::function<bool(wxEvent&)>& s) : seen(s) {}
            const std::function<bool(wxEvent&)>& seen;
            bool done = false;
            int FilterEvent(wxEvent& e) override
            {
                done = done || seen(e);
                return Event_Skip;
            }
        } watch(seen);
        wxEvtHandler::AddFilter(&watch);
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XSync(m_display, False);
        const bool done = pump_until([&watch] { return watch.done; }, kWaitMs);
        wxEvtHandler::RemoveFilter(&watch);
        return done;
    }

    Display* m_display;
    bool m_ready = false;
    std::uint32_t m_time = 0;
};

// Shows `dialog` and runs the program until it has settled on the screen: a window manager
// places a dialog a while after it shows, and where its controls lie counts once it has.
void show_settled(wxDialog* dialog)
{
    dialog->Show();
    Settling frame;
    ASSERT_TRUE(pump_until([dialog, &frame] { return frame.Look(testsupport::mapped_frame(dialog)); }, kWaitMs))
        << "the dialog never settled on the screen: last seen at "
        << rect_text(frame.rect().value_or(wxRect()));
}

// Dialogs on the small screen and a hand on the wheel.
class WheelOnSmallScreen : public DialogsOnSmallScreen {
protected:
    void SetUp() override
    {
        DialogsOnSmallScreen::SetUp();
        ASSERT_TRUE(m_wheel.ready()) << "no XTest on the test's X server";
    }

    Wheel m_wheel;
};

// "Настройка" on page "Карта", which is taller than the small screen: its record map as the
// instrument's image holds it, and its controls' values.
class WheelOnMapPage : public WheelOnSmallScreen {
protected:
    void TearDown() override { Close(); }
    // A move that puts the pointer somewhere on purpose: beyond the drag threshold.
    static constexpr int kMove = 16;

    // Opens the dialog on page "Карта" at its top, with the keyboard on the page's journal
    // choice, away from the rows.
    void Open()
    {
        Close();
        m_dialog = new JournalSetupWrapper(0);
        m_dialog->InitDialog();
        ASSERT_TRUE(m_dialog->m_Device.m_loaded);
        ASSERT_NO_FATAL_FAILURE(show_settled(m_dialog));
        m_dialog->m_notebook->SetSelection(JournalSetup::PAGE_MAP);
        m_page = dynamic_cast<wxScrolledWindow*>(m_dialog->m_pageMap);
        ASSERT_NE(m_page, nullptr);
        ASSERT_TRUE(pump_until([this] { return m_page->IsShownOnScreen(); }, kWaitMs));
        wxTheApp->Yield(true);
        ASSERT_GT(m_page->GetVirtualSize().y, m_page->GetClientSize().y)
            << "the page does not scroll on this screen";
        ASSERT_EQ(view_start(), 0);
        m_dialog->m_choiceMapJournal->SetFocus();
        ASSERT_TRUE(pump_until([this] { return wxWindow::FindFocus() == m_dialog->m_choiceMapJournal; },
                               kWaitMs));
    }
    void Close()
    {
        if (m_dialog)
            m_dialog->Destroy();
        m_dialog = nullptr;
        m_page = nullptr;
        safe_yield();
    }

    int view_start() const { return m_page->GetViewStart().y; }
    std::vector<uint16_t> record_map() const
    {
        const auto& map = m_dialog->m_Device.m_recordMap;
        return std::vector<uint16_t>(&map[0][0], &map[0][0] + sizeof map / sizeof map[0][0]);
    }
    // What the rows of the page show.
    std::vector<int> row_values() const
    {
        std::vector<int> values;
        for (int r = 0; r < JournalSetup::N_MAP_ROWS; ++r) {
            values.push_back(m_dialog->m_choiceMapRegister[r]->GetSelection());
            values.push_back(m_dialog->m_choiceMapElement[r]->GetSelection());
            values.push_back(m_dialog->m_spinMapNumber[r]->GetValue());
            values.push_back(m_dialog->m_spinMapLength[r]->GetValue());
        }
        return values;
    }

    // The keyboard in row 7's register number, given by the user's Tab key, the map and the
    // rows kept as they are, the pointer brought onto row 1's number: on its text, left of
    // its buttons, where a click changes nothing.
    void StartOnRow1()
    {
        m_focused = m_dialog->m_spinMapNumber[6];
        wxSpinCtrl* aimed = m_dialog->m_spinMapNumber[0];
        ASSERT_TRUE(m_focused->IsShownOnScreen() && m_focused->IsEnabled());
        ASSERT_TRUE(aimed->IsShownOnScreen() && aimed->IsEnabled());
        m_map = record_map();
        m_rows = row_values();
        ASSERT_TRUE(m_wheel.PointAt(aimed, 0.25)) << "the pointer never came onto row 1";
        ASSERT_TRUE(m_wheel.TabOnto(m_dialog, m_focused)) << "the Tab key never gave row 7 the keyboard";
        ASSERT_EQ(record_map(), m_map) << "the keys changed the map";
        ASSERT_EQ(row_values(), m_rows) << "the keys changed the rows";
    }
    // The `step`th step of the wheel since the pointer came onto row 1 (the first over row 1,
    // none over row 7's field); `came` once the page's scrolling has brought row 7's field
    // under the pointer.
    void StepTowardRow7(int step, bool* came)
    {
        wxObject* to = m_wheel.StepDown();
        ASSERT_NE(to, nullptr) << "step " << step << " of the wheel never came";
        if (step == 1) {
            ASSERT_EQ(to, m_dialog->m_spinMapNumber[0]) << "the wheel's first step did not reach row 1";
        }
        ASSERT_NE(to, m_focused) << "the pointer passed over row 7's field unseen";
        *came = m_focused->GetScreenRect().Contains(wxGetMousePosition());
    }
    // StartOnRow1, then steps of the wheel, at most `most`, until the page's scrolling has
    // brought row 7's field under the pointer; how many it took.
    void ScrollRow7UnderThePointer(int most, int* steps)
    {
        *steps = 0;
        ASSERT_NO_FATAL_FAILURE(StartOnRow1());
        for (int step = 1; step <= most; ++step) {
            bool came = false;
            ASSERT_NO_FATAL_FAILURE(StepTowardRow7(step, &came));
            if (came) {
                *steps = step;
                return;
            }
        }
        FAIL() << "row 7's field never came under the pointer (the page scrolled to "
               << view_start() << ")";
    }
    // The dialog opened at its top, then ScrollRow7UnderThePointer in at most twenty steps.
    void OpenWithRow7UnderThePointer(int* steps)
    {
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(ScrollRow7UnderThePointer(20, steps));
    }
    // The dialog opened and scrolled as OpenWithRow7UnderThePointer does, then opened anew and
    // scrolled a step short: as many steps as brought row 7's field the first time, but one.
    // Where the page was once the field had come.
    void ScrollToAStepBeforeRow7(int* arrival)
    {
        int steps = 0;
        ASSERT_NO_FATAL_FAILURE(OpenWithRow7UnderThePointer(&steps));
        *arrival = view_start();
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_NO_FATAL_FAILURE(StartOnRow1());
        for (int step = 1; step < steps; ++step) {
            bool came = false;
            ASSERT_NO_FATAL_FAILURE(StepTowardRow7(step, &came));
            ASSERT_FALSE(came) << "row 7's field came after " << step << " steps, not " << steps;
        }
    }
    // Nothing changed since ScrollRow7UnderThePointer began: the map, the rows, the keyboard.
    void ExpectNothingChanged()
    {
        EXPECT_EQ(record_map(), m_map);
        EXPECT_EQ(row_values(), m_rows);
        EXPECT_EQ(wxWindow::FindFocus(), m_focused);
    }

    JournalSetupWrapper* m_dialog = nullptr;
    wxScrolledWindow* m_page = nullptr;
    wxSpinCtrl* m_focused = nullptr;
    std::vector<uint16_t> m_map;
    std::vector<int> m_rows;
};

// Ten steps of the wheel over a row's control that does not have the keyboard scroll the
// page and leave the map and every row as they were: a register choice, a number field.
TEST_F(WheelOnMapPage, OverAControlWithoutTheKeyboardScrollsThePageAndChangesNothing)
{
    const struct {
        const char* name;
        std::function<wxWindow*(JournalSetup&)> control;
    } cases[] = {
        {"register choice", [](JournalSetup& f) { return f.m_choiceMapRegister[0]; }},
        {"register number", [](JournalSetup& f) { return f.m_spinMapNumber[0]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        wxWindow* control = c.control(*m_dialog);
        ASSERT_TRUE(control->IsShownOnScreen() && control->IsEnabled());
        const std::vector<uint16_t> map = record_map();
        const std::vector<int> rows = row_values();
        ASSERT_TRUE(m_wheel.TurnDown(control, 10)) << "the wheel's steps did not reach the control";
        EXPECT_GT(view_start(), 0) << "the page did not scroll";
        EXPECT_EQ(record_map(), map);
        EXPECT_EQ(row_values(), rows);
    }
}

// A control the user tabbed into takes the wheel as the toolkit gives it: the user works
// in it, and the register choice steps to the next register.
TEST_F(WheelOnMapPage, OverTheControlWithTheKeyboardTurnsItsValue)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    wxChoice* choice = m_dialog->m_choiceMapRegister[0];
    ASSERT_TRUE(choice->IsShownOnScreen() && choice->IsEnabled());
    const int before = choice->GetSelection();
    ASSERT_TRUE(m_wheel.PointAt(choice)) << "the pointer never came onto the choice";
    ASSERT_TRUE(m_wheel.TabOnto(m_dialog, choice)) << "the Tab key never gave the choice the keyboard";
    ASSERT_EQ(choice->GetSelection(), before) << "the keys changed the choice";
    ASSERT_TRUE(m_wheel.TurnDown(choice, 1)) << "the wheel's step did not reach the choice";
    EXPECT_NE(choice->GetSelection(), before);
    EXPECT_EQ(view_start(), 0);
}

// The keyboard in row 7's register number, the pointer resting on row 1's: twenty steps of
// the wheel scroll the page until row 7's field comes under the pointer, and the steps after
// that still scroll the page and change nothing, for the wheel was aimed at row 1. So they do
// however long the pointer rests between two of them: a user who reads a line between two
// turns has aimed at nothing (turns every 0.6 s, then every 1 s, took 1100-1105 out of the
// map and freed the row).
TEST_F(WheelOnMapPage, AFocusedControlTheScrollingBringsUnderThePointerChangesNothing)
{
    const struct {
        const char* name;
        std::uint32_t restMs;   // between two steps after the field came
    } cases[] = {
        {"one step after another", 0},
        {"a step every 0.6 s", 600},
        {"a step every second", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int steps = 0;
        ASSERT_NO_FATAL_FAILURE(OpenWithRow7UnderThePointer(&steps));
        const int start = view_start();
        for (int step = steps + 1; step <= 20; ++step) {
            const std::uint32_t before = m_wheel.time();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.restMs);
            while (std::chrono::steady_clock::now() < until) {
                wxTheApp->Yield(true);
                wxMilliSleep(10);
            }
            wxObject* to = m_wheel.StepDown();
            ASSERT_NE(to, nullptr) << "step " << step << " of the wheel never came";
            if (step == steps + 1) {
                ASSERT_EQ(to, m_focused) << "the step did not come over row 7's field";
            }
            ASSERT_GE(m_wheel.time() - before, c.restMs) << "the wheel did not rest";
        }
        EXPECT_GT(view_start(), start) << "the page did not scroll on";
        ExpectNothingChanged();
    }
}

// A hand on the wheel moves the pointer a pixel or two as it turns: row 7's field, which the
// scrolling brought under the pointer, does not take the wheel for that. A pixel, then three
// more steps, took 1100-1105 out of the map and freed the row.
TEST_F(WheelOnMapPage, APixelOrTwoMovedOverAFocusedFieldTheScrollingBroughtChangesNothing)
{
    const struct {
        const char* name;
        std::vector<wxPoint> moves;   // before each step after the field came
    } cases[] = {
        {"a pixel to the right", {{1, 0}, {0, 0}, {0, 0}}},
        {"a pixel or two each way", {{0, 1}, {-2, 0}, {1, -2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int steps = 0;
        ASSERT_NO_FATAL_FAILURE(OpenWithRow7UnderThePointer(&steps));
        for (size_t i = 0; i < c.moves.size(); ++i) {
            ASSERT_TRUE(m_wheel.MoveBy(c.moves[i])) << "the pointer did not move";
            wxObject* to = m_wheel.StepDown();
            ASSERT_NE(to, nullptr) << "step " << i + 1 << " after the move never came";
            if (i == 0) {
                ASSERT_EQ(to, m_focused) << "the pointer left row 7's field";
            }
        }
        ExpectNothingChanged();
    }
}

// A hand drifts a pixel a turn while the program is busy and the turns wait in its queue:
// the twelve pixels it drifted by the time the program gets to them aim at nothing, for each
// turn counts where the pointer was as it turned. Row 7's field, under the pointer at the
// first of them, changes nothing.
TEST_F(WheelOnMapPage, ADriftWhileTheProgramIsBusyChangesNothing)
{
    constexpr int kTurns = 12;
    int steps = 0;
    ASSERT_NO_FATAL_FAILURE(OpenWithRow7UnderThePointer(&steps));
    const int start = view_start();
    const wxPoint from = wxGetMousePosition();
    const std::vector<wxObject*> to = m_wheel.TurnDownWhileBusy(std::vector<wxPoint>(kTurns, wxPoint(1, 0)));
    ASSERT_EQ(to.size(), size_t(kTurns)) << "not every turn came";
    ASSERT_EQ(to[0], m_focused) << "the first turn did not come over row 7's field";
    ASSERT_EQ(wxGetMousePosition(), from + wxPoint(kTurns, 0)) << "the pointer did not drift";
    EXPECT_GT(view_start(), start) << "the page did not scroll on";
    ExpectNothingChanged();
}

// The user puts the pointer on the field the scrolling brought: moves it there farther than
// the toolkit's drag threshold (or away and back), or clicks it where the pointer rests. The
// field takes the next turn and the page stays where it was.
TEST_F(WheelOnMapPage, AFocusedFieldThePointerIsPutOnTakesTheWheel)
{
    ASSERT_LT(wxSystemSettings::GetMetric(wxSYS_DRAG_X), kMove) << "the drag threshold is larger than the move";
    ASSERT_LT(wxSystemSettings::GetMetric(wxSYS_DRAG_Y), kMove) << "the drag threshold is larger than the move";
    const struct {
        const char* name;
        std::function<bool(Wheel&)> put;
    } cases[] = {
        {"moved onto it", [](Wheel& w) { return w.MoveBy({-kMove, 0}); }},
        {"moved away and back", [](Wheel& w) { return w.MoveBy({0, -kMove}) && w.MoveBy({0, kMove}); }},
        {"clicked where it rests", [](Wheel& w) { return w.Click(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int steps = 0;
        ASSERT_NO_FATAL_FAILURE(OpenWithRow7UnderThePointer(&steps));
        const int start = view_start();
        const int value = m_focused->GetValue();
        ASSERT_TRUE(c.put(m_wheel)) << "the pointer did not do it";
        ASSERT_EQ(m_focused->GetValue(), value) << "the pointer changed the field before the wheel";
        ASSERT_EQ(m_wheel.StepDown(), m_focused) << "the pointer left row 7's field";
        EXPECT_NE(m_focused->GetValue(), value);
        EXPECT_EQ(view_start(), start);
        EXPECT_EQ(wxWindow::FindFocus(), m_focused);
    }
}

// The same while the program is busy: the turn that brings row 7's field under the pointer,
// the move onto the field and the next turn all wait in the program's queue. The field takes
// the turn after the move, for the move counts between where the pointer was at each turn,
// not where it is when the program gets to them.
TEST_F(WheelOnMapPage, AFocusedFieldThePointerIsPutOnWhileTheProgramIsBusyTakesTheWheel)
{
    int arrival = 0;
    ASSERT_NO_FATAL_FAILURE(ScrollToAStepBeforeRow7(&arrival));
    const int value = m_focused->GetValue();
    const std::vector<wxObject*> to = m_wheel.TurnDownWhileBusy({{0, 0}, {-kMove, 0}});
    ASSERT_EQ(to.size(), 2u) << "not every turn came";
    ASSERT_NE(to[0], m_focused) << "row 7's field was under the pointer before the last step";
    ASSERT_EQ(to[1], m_focused) << "the last step did not bring row 7's field under the pointer";
    EXPECT_NE(m_focused->GetValue(), value);
    EXPECT_EQ(view_start(), arrival);
    EXPECT_EQ(wxWindow::FindFocus(), m_focused);
}

// ---------------------------------------------------------------------------------------
// The mouse wheel in every dialog

// The controls whose value GTK turns with the wheel.
bool turns_with_wheel(wxWindow* w)
{
    return dynamic_cast<wxChoice*>(w) || dynamic_cast<wxSpinCtrl*>(w) ||
           dynamic_cast<wxCalendarCtrl*>(w) || dynamic_cast<wxDatePickerCtrl*>(w) ||
           dynamic_cast<wxSlider*>(w);
}

// What the control shows (a combo box is a choice with a text of its own).
wxString value_of(wxWindow* w)
{
    if (auto* c = dynamic_cast<wxComboBox*>(w))
        return c->GetValue();
    if (auto* c = dynamic_cast<wxChoice*>(w))
        return c->GetStringSelection();
    if (auto* s = dynamic_cast<wxSpinCtrl*>(w))
        return wxString::Format("%d", s->GetValue());
    if (auto* c = dynamic_cast<wxCalendarCtrl*>(w))
        return c->GetDate().FormatISODate();
    if (auto* p = dynamic_cast<wxDatePickerCtrl*>(w))
        return p->GetValue().FormatISODate();
    if (auto* s = dynamic_cast<wxSlider*>(w))
        return wxString::Format("%d", s->GetValue());
    return wxString();
}

// The controls inside `area` that turn with the wheel (not their own parts), in the order of
// the window tree; only those the user can reach when `reachable`: shown and enabled.
void wheel_controls(wxWindow* area, bool reachable, std::vector<wxWindow*>& out)
{
    for (wxWindow* child : area->GetChildren()) {
        if (child->IsTopLevel() || (reachable && !child->IsShownOnScreen()))
            continue;
        if (!turns_with_wheel(child))
            wheel_controls(child, reachable, out);
        else if (!reachable || child->IsEnabled())
            out.push_back(child);
    }
}

using Shown = std::vector<std::pair<wxWindow*, wxString>>;

// What every such control of `dialog` shows, on every page.
Shown shown_by(wxWindow* dialog)
{
    std::vector<wxWindow*> controls;
    wheel_controls(dialog, false, controls);
    Shown shown;
    for (wxWindow* c : controls)
        shown.emplace_back(c, value_of(c));
    return shown;
}

// The controls whose value changed from `before` to `after`, a line each; empty when none did.
wxString changes(const Shown& before, const Shown& after)
{
    if (before.size() != after.size())
        return wxString::Format("%d controls became %d", int(before.size()), int(after.size()));
    wxString out;
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i])
            out += wxString::Format("%s %d: \"%s\" became \"%s\"\n", before[i].first->GetClassInfo()->GetClassName(),
                                    int(i), before[i].second, after[i].second);
    return out;
}

// Scrolls the page that holds `control` (if one does) until the whole control shows on it;
// false when it never did within the limit.
bool bring_into_view(wxWindow* control)
{
    wxScrolledWindow* page = nullptr;
    for (wxWindow* w = control->GetParent(); w && !page && !w->IsTopLevel(); w = w->GetParent())
        page = dynamic_cast<wxScrolledWindow*>(w);
    if (!page)
        return control->IsShownOnScreen();
    const auto shows = [page, control] {
        const wxRect view(page->ClientToScreen(wxPoint(0, 0)), page->GetClientSize());
        return view.Contains(control->GetScreenRect());
    };
    if (!shows()) {
        int ppux = 0, ppuy = 0;
        page->GetScrollPixelsPerUnit(&ppux, &ppuy);
        const int top = page->CalcUnscrolledPosition(page->ScreenToClient(control->GetScreenPosition())).y;
        const int margin = (page->GetClientSize().y - control->GetSize().y) / 2;
        page->Scroll(-1, std::max(0, top - margin) / std::max(ppuy, 1));
    }
    return pump_until(shows, kWaitMs);
}

// The way a control's value can go with the wheel: down, toward the next item or the lower
// number, unless it is at that end already.
bool room_down(wxWindow* control)
{
    if (auto* c = dynamic_cast<wxChoice*>(control))
        return c->GetSelection() + 1 < static_cast<int>(c->GetCount());
    if (auto* s = dynamic_cast<wxSpinCtrl*>(control))
        return s->GetValue() > s->GetMin();
    return true;
}

// A dialog of the workstation opened over the simulated instrument's record, and where the
// user puts the keyboard: a button beneath its pages, which stays on screen whatever page shows.
struct WheelDialog {
    std::shared_ptr<wxDialog> dialog;
    wxWindow* keyboard = nullptr;
};

template <class D>
std::shared_ptr<wxDialog> initialised(D* dialog)
{
    dialog->InitDialog();
    return std::shared_ptr<wxDialog>(dialog, [](wxDialog* d) { d->Destroy(); });
}

// Every dialog with a choice, spin, combo, calendar or date picker.
const struct {
    const char* name;
    std::function<WheelDialog(DeviceRecord* record, const wxString& dir)> open;
} kWheelDialogs[] = {
    {"GlobalSetup", [](DeviceRecord* record, const wxString&) {
         auto* d = new GlobalSetupWrapper(record, 0);
         return WheelDialog{initialised(d), d->m_buttonOK};
     }},
    {"DataSets", [](DeviceRecord* record, const wxString&) {
         auto* d = new DataSetsWrapper(record);
         return WheelDialog{initialised(d), d->m_buttons->GetAffirmativeButton()};
     }},
    {"ReportSetup", [](DeviceRecord*, const wxString&) {
         auto* d = new ReportSetupWrapper(nullptr, 0);
         return WheelDialog{initialised(d), d->m_buttonExit};
     }},
    {"JournalSetup", [](DeviceRecord*, const wxString&) {
         auto* d = new JournalSetupWrapper(0);
         return WheelDialog{initialised(d), d->m_buttonExit};
     }},
    {"Header", [](DeviceRecord*, const wxString&) {
         auto* d = new HeaderWrapper();
         return WheelDialog{initialised(d), d->m_buttonOK};
     }},
    {"Report2010", [](DeviceRecord*, const wxString&) {
         auto* d = new Report2010Wrapper();
         return WheelDialog{initialised(d), d->m_buttonOK};
     }},
    {"DBExport", [](DeviceRecord*, const wxString& dir) {
         static bool flags[N_PARMS] = {};
         auto* d = new DBExportWrapper(nullptr, flags, wxFileName(dir, "none.db"));
         return WheelDialog{initialised(d), d->m_buttonExit};
     }},
};

class WheelInEveryDialog : public WheelOnSmallScreen {
protected:
    void TearDown() override { safe_yield(); }

    // The pages of `dialog`'s book, or the dialog itself where it has none.
    static std::vector<wxWindow*> pages_of(wxWindow* dialog, wxBookCtrlBase** book)
    {
        *book = nullptr;
        for (wxWindow* w : dialog->GetChildren())
            if (auto* b = dynamic_cast<wxBookCtrlBase*>(w))
                *book = b;
        if (!*book)
            return {dialog};
        std::vector<wxWindow*> pages;
        for (size_t i = 0; i < (*book)->GetPageCount(); ++i)
            pages.push_back((*book)->GetPage(i));
        return pages;
    }

    // The dialog of kWheelDialogs named `name`; none where none is.
    WheelDialog Open(const std::string& name)
    {
        for (const auto& w : kWheelDialogs)
            if (w.name == name)
                return w.open(m_record, m_dir.path());
        return WheelDialog{};
    }

    // A notch down and one up over `control` of `dialog`, brought into view on its page,
    // change nothing anywhere in the dialog and leave the keyboard in `keyboard`.
    void NotchesChangeNothing(wxDialog* dialog, wxWindow* control, wxWindow* keyboard)
    {
        ASSERT_TRUE(bring_into_view(control)) << "the control never showed on its page";
        for (const bool down : {true, false}) {
            const Shown before = shown_by(dialog);
            ASSERT_TRUE(m_wheel.Turn(control, down))
                << "the notch " << (down ? "down" : "up") << " did not come over the control";
            EXPECT_EQ(changes(before, shown_by(dialog)), "") << "a notch " << (down ? "down" : "up");
            EXPECT_TRUE(testsupport::keyboard_is_in(dialog, keyboard))
                << "a notch " << (down ? "down" : "up") << " took the keyboard from where it was";
        }
    }

    testsupport::TempDir m_dir{"wheel"};
};

// With the keyboard on a button, a notch of the wheel down and one up over each choice, spin,
// combo, calendar and date picker of every page of every dialog change nothing anywhere in
// the dialog and leave the keyboard where it was: the user did not aim at the control. Nor
// over the control the dialog or the page gave the keyboard to as it showed (carried from
// the page before as the page changes, or put on the page's first control): the toolkit
// chose it, not the user.
TEST_F(WheelInEveryDialog, ANotchOverAControlWithoutTheKeyboardChangesNothing)
{
    size_t defaults = 0;   // controls that had the keyboard as their page showed
    for (const auto& c : kWheelDialogs) {
        SCOPED_TRACE(c.name);
        const WheelDialog o = c.open(m_record, m_dir.path());
        wxDialog* d = o.dialog.get();
        ASSERT_NO_FATAL_FAILURE(show_settled(d));
        wxBookCtrlBase* book = nullptr;
        const std::vector<wxWindow*> pages = pages_of(d, &book);
        size_t aimed = 0;
        for (size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(book ? book->GetPageText(p).utf8_string() : std::string("dialog"));
            // The keyboard in the page before, where that page hands it out, goes with the
            // page's change as GTK carries it.
            if (book && p > 0)
                pages[p - 1]->SetFocus();
            if (book)
                book->ChangeSelection(p);
            ASSERT_TRUE(pump_until([&] { return pages[p]->IsShownOnScreen(); }, kWaitMs));
            if (book && !pages[p]->IsDescendant(wxWindow::FindFocus()))
                pages[p]->SetFocus();
            // The page shows what the dialog's idle updates give it before the wheel turns.
            d->UpdateWindowUI(wxUPDATE_UI_RECURSE);
            std::vector<wxWindow*> controls;
            wheel_controls(pages[p], true, controls);
            const auto given = std::find_if(controls.begin(), controls.end(),
                                            [d](wxWindow* w) { return testsupport::keyboard_is_in(d, w); });
            if (given != controls.end()) {
                wxWindow* control = *given;
                SCOPED_TRACE(wxString::Format("%s %d of the page (\"%s\"), given the keyboard as the page showed",
                                              control->GetClassInfo()->GetClassName(),
                                              int(given - controls.begin()), value_of(control))
                                 .utf8_string());
                ASSERT_NO_FATAL_FAILURE(NotchesChangeNothing(d, control, control));
                ++defaults;
            }
            for (size_t i = 0; i < controls.size(); ++i) {
                wxWindow* control = controls[i];
                const wxString what = wxString::Format("%s %d of the page (\"%s\")",
                                                       control->GetClassInfo()->GetClassName(), int(i),
                                                       value_of(control));
                SCOPED_TRACE(what.utf8_string());
                if (!testsupport::keyboard_is_in(d, o.keyboard)) {
                    o.keyboard->SetFocus();
                    ASSERT_TRUE(pump_until([&] { return testsupport::keyboard_is_in(d, o.keyboard); }, kWaitMs))
                        << "the keyboard never came to the button";
                }
                ASSERT_NO_FATAL_FAILURE(NotchesChangeNothing(d, control, o.keyboard));
                ++aimed;
            }
        }
        EXPECT_GT(aimed, 0u) << "no control of the dialog was aimed at";
    }
    EXPECT_GT(defaults, 0u) << "no dialog or page gave a control the keyboard as it showed";
}

// The keyboard carried onto a control by a key or a click that did not aim at it: a notch
// over the control changes nothing. In "Настройки интерфейса" with the keyboard in the page
// before, page "Подключение" is turned to by a click on its tab, by Ctrl+Page Down or by
// Ctrl+Alt+Page Down, and GTK carries the keyboard to the page's first control, the
// connection's choice: the user turned the page, not aimed at the choice. In "Отчеты",
// Ctrl+Up moves the keyboard from the control beneath onto the day count as Up does, but
// an arrow with Control is no move from control to control that the user means (in a
// notebook it turns pages).
TEST_F(WheelInEveryDialog, ANotchOverAControlTheKeyboardWasCarriedToChangesNothing)
{
    enum How { kTabClick, kCtrlPageDown, kCtrlAltPageDown, kCtrlUp };
    const struct {
        const char* name;
        How how;
    } cases[] = {
        {"a click on the page's tab", kTabClick},
        {"Ctrl+Page Down", kCtrlPageDown},
        {"Ctrl+Alt+Page Down", kCtrlAltPageDown},
        {"Ctrl+Up", kCtrlUp},
    };
    constexpr size_t kPage = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how == kCtrlUp) {
            const WheelDialog o = Open("ReportSetup");
            auto* report = static_cast<ReportSetup*>(o.dialog.get());
            ASSERT_NO_FATAL_FAILURE(show_settled(report));
            ASSERT_TRUE(bring_into_view(report->m_spinDays));
            ASSERT_TRUE(m_wheel.ArrowOnto(report, report->m_spinDays, {XK_Control_L}))
                << "the Up arrow never gave the day count the keyboard";
            ASSERT_NO_FATAL_FAILURE(NotchesChangeNothing(report, report->m_spinDays, report->m_spinDays));
            continue;
        }
        auto* setup = new GlobalSetupWrapper(m_record, 0);
        const std::shared_ptr<wxDialog> owner = initialised(setup);
        ASSERT_NO_FATAL_FAILURE(show_settled(setup));
        wxNotebook* book = setup->m_notebook;
        wxChoice* choice = setup->m_choiceConnection;
        ASSERT_EQ(book->GetPageText(kPage), wxString::FromUTF8("Подключение"));
        if (c.how != kTabClick)
            book->ChangeSelection(kPage - 1);
        wxWindow* shown = book->GetCurrentPage();
        ASSERT_NE(shown, book->GetPage(kPage));
        shown->SetFocus();
        ASSERT_TRUE(pump_until([&] { return shown->IsDescendant(wxWindow::FindFocus()); }, kWaitMs))
            << "the shown page never took the keyboard";
        const auto turned = [book] { return book->GetSelection() == int(kPage); };
        if (c.how == kTabClick) {
            const std::optional<testsupport::TabPlace> place = testsupport::tab_place(book, kPage);
            ASSERT_TRUE(place && place->visible) << "the page's tab does not show";
            const wxPoint tab = book->GetScreenPosition() + place->tab.GetPosition() - place->strip.GetPosition() +
                                wxPoint(place->tab.width / 2, place->tab.height / 2);
            ASSERT_TRUE(m_wheel.MoveBy(tab - wxGetMousePosition())) << "the pointer never came onto the tab";
            ASSERT_TRUE(m_wheel.ClickUntil(turned)) << "the click on the tab never turned to the page";
        } else {
            std::vector<KeySym> held = {XK_Control_L};
            if (c.how == kCtrlAltPageDown)
                held.push_back(XK_Alt_L);
            ASSERT_TRUE(m_wheel.Keys(XK_Page_Down, held, turned)) << "the keys never turned to the page";
        }
        ASSERT_TRUE(pump_until([&] { return choice->IsShownOnScreen() && testsupport::keyboard_is_in(setup, choice); },
                               kWaitMs))
            << "the page's turn did not give the connection's choice the keyboard";
        ASSERT_NO_FATAL_FAILURE(NotchesChangeNothing(setup, choice, choice));
    }
}

// A control the user clicked, tabbed into (by Tab or Ctrl+Tab) or moved the keyboard onto
// with an arrow has the keyboard and takes the wheel, a choice as a spin does, on a page that
// scrolls and where none does: a notch turns its value and the page stays where it is.
TEST_F(WheelInEveryDialog, AClickedOrTabbedControlTakesTheWheel)
{
    // How the user gave the control the keyboard.
    enum How { kClick, kTab, kCtrlTab, kArrow };
    const struct {
        const char* name;
        const char* dialog;   // in kWheelDialogs
        int page;        // of its book, -1 where it has none
        std::function<wxWindow*(wxDialog*)> control;
        How given;
    } cases[] = {
        {"the connection's choice", "GlobalSetup", 2,
         [](wxDialog* d) { return static_cast<GlobalSetup*>(d)->m_choiceConnection; }, kClick},
        {"a register choice on the scrolling map page", "JournalSetup", JournalSetup::PAGE_MAP,
         [](wxDialog* d) { return static_cast<JournalSetup*>(d)->m_choiceMapRegister[0]; }, kClick},
        {"the day count", "ReportSetup", -1, [](wxDialog* d) { return static_cast<ReportSetup*>(d)->m_spinDays; },
         kClick},
        {"a norm shift", "Report2010", 4, [](wxDialog* d) { return static_cast<Report2010*>(d)->m_spinShift[0]; },
         kClick},
        {"the connection's choice, tabbed into", "GlobalSetup", 2,
         [](wxDialog* d) { return static_cast<GlobalSetup*>(d)->m_choiceConnection; }, kTab},
        {"a norm shift, tabbed into", "Report2010", 4,
         [](wxDialog* d) { return static_cast<Report2010*>(d)->m_spinShift[0]; }, kTab},
        // (In a notebook's page Ctrl+Tab leaves the notebook.)
        {"the day count, Ctrl+Tabbed into", "ReportSetup", -1,
         [](wxDialog* d) { return static_cast<ReportSetup*>(d)->m_spinDays; }, kCtrlTab},
        {"the day count, moved onto by the Up arrow", "ReportSetup", -1,
         [](wxDialog* d) { return static_cast<ReportSetup*>(d)->m_spinDays; }, kArrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WheelDialog o = Open(c.dialog);
        ASSERT_TRUE(o.dialog) << "no such dialog";
        wxDialog* d = o.dialog.get();
        wxWindow* control = c.control(d);
        ASSERT_NO_FATAL_FAILURE(show_settled(d));
        wxBookCtrlBase* book = nullptr;
        const std::vector<wxWindow*> pages = pages_of(d, &book);
        if (c.page >= 0) {
            ASSERT_NE(book, nullptr);
            book->ChangeSelection(static_cast<size_t>(c.page));
        }
        ASSERT_TRUE(pump_until([control] { return control->IsShownOnScreen(); }, kWaitMs));
        d->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        ASSERT_TRUE(bring_into_view(control)) << "the control never showed on its page";
        auto* page = dynamic_cast<wxScrolledWindow*>(c.page >= 0 ? pages[static_cast<size_t>(c.page)] : d);
        const wxPoint start = page ? page->GetViewStart() : wxPoint();
        const wxString value = value_of(control);
        // A click on a choice opens its list, which Escape closes; on a spin's text, it only
        // puts the keyboard there.
        ASSERT_TRUE(m_wheel.PointAt(control, 0.25)) << "the pointer never came onto the control";
        if (c.given == kArrow) {
            ASSERT_TRUE(m_wheel.ArrowOnto(d, control)) << "the Up arrow never gave the control the keyboard";
        } else if (c.given != kClick) {
            ASSERT_TRUE(m_wheel.TabOnto(d, control, c.given == kCtrlTab))
                << "the Tab key never gave the control the keyboard";
        } else if (dynamic_cast<wxChoice*>(control)) {
            ASSERT_TRUE(m_wheel.ClickUntil([control] { return testsupport::list_shown(control); }))
                << "the choice's list never opened";
            ASSERT_TRUE(m_wheel.Escape([control] { return !testsupport::list_shown(control); }))
                << "the choice's list never closed";
        } else {
            ASSERT_TRUE(m_wheel.ClickUntil([d, control] { return testsupport::keyboard_is_in(d, control); }))
                << "the click never gave the spin the keyboard";
        }
        ASSERT_TRUE(d->IsShown()) << "the dialog closed";
        ASSERT_TRUE(testsupport::keyboard_is_in(d, control)) << "the control does not have the keyboard";
        ASSERT_EQ(value_of(control), value) << "the click or the keys changed the value";
        const bool down = room_down(control);
        wxObject* to = down ? m_wheel.StepDown() : m_wheel.StepUp();
        ASSERT_TRUE(to == control || control->IsDescendant(wxDynamicCast(to, wxWindow)))
            << "the notch did not come over the control";
        EXPECT_NE(value_of(control), value) << "a notch " << (down ? "down" : "up") << " changed nothing";
        if (page) {
            EXPECT_EQ(page->GetViewStart(), start) << "the page scrolled";
        }
        EXPECT_TRUE(testsupport::keyboard_is_in(d, control));
    }
}

// The combo that pops the calendar of the date picker `picker` up.
wxComboCtrl* calendar_combo(wxWindow* picker)
{
    for (wxWindow* child : picker->GetChildren())
        if (auto* combo = dynamic_cast<wxComboCtrl*>(child))
            return combo;
    return nullptr;
}

// In either report-data dialog, the survey's first day edited and its date picker's calendar
// opened by a click on the picker's button: Escape closes the calendar alone. The dialog
// stays open with the edit in it.
TEST_F(WheelInEveryDialog, EscapeInADatePickersCalendarClosesTheCalendarAlone)
{
    const struct {
        const char* dialog;   // in kWheelDialogs
        std::function<wxDatePickerCtrl*(wxDialog*)> picker;
    } cases[] = {
        {"Header", [](wxDialog* d) { return static_cast<Header*>(d)->m_sheet.begin; }},
        {"Report2010", [](wxDialog* d) { return static_cast<Report2010*>(d)->m_sheet.begin; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const WheelDialog o = Open(c.dialog);
        ASSERT_TRUE(o.dialog) << "no such dialog";
        wxDialog* d = o.dialog.get();
        wxDatePickerCtrl* picker = c.picker(d);
        wxComboCtrl* combo = calendar_combo(picker);
        ASSERT_NE(combo, nullptr) << "the date picker pops no calendar up";
        ASSERT_NO_FATAL_FAILURE(show_settled(d));
        wxBookCtrlBase* book = nullptr;
        const std::vector<wxWindow*> pages = pages_of(d, &book);
        ASSERT_NE(book, nullptr);
        for (size_t p = 0; p < pages.size(); ++p)
            if (pages[p]->IsDescendant(picker))
                book->ChangeSelection(p);
        ASSERT_TRUE(pump_until([picker] { return picker->IsShownOnScreen(); }, kWaitMs));
        ASSERT_TRUE(bring_into_view(picker)) << "the date picker never showed on its page";
        const wxDateTime edited = picker->GetValue().Add(wxDateSpan::Days(3));
        picker->SetValue(edited);
        ASSERT_TRUE(m_wheel.PointAt(picker, 0.95)) << "the pointer never came onto the picker's button";
        ASSERT_TRUE(m_wheel.ClickUntil([combo] { return combo->IsPopupShown(); })) << "the calendar never opened";
        ASSERT_TRUE(m_wheel.Escape([combo, d] { return !combo->IsPopupShown() || !d->IsShown(); }))
            << "Escape changed nothing";
        // Whatever else the key did is done once the program has nothing left to do.
        safe_yield();
        EXPECT_TRUE(d->IsShown()) << "Escape closed the dialog";
        EXPECT_FALSE(combo->IsPopupShown()) << "Escape left the calendar open";
        EXPECT_EQ(picker->GetValue().FormatISODate(), edited.FormatISODate()) << "the edit was lost";
    }
}

} // namespace
