// Every dialog of the workstation on a 1024 x 768, a 1280 x 1024 and a 1920 x 1080 screen
// (the test runs on an X server of one of these sizes): the dialog lies on the screen with
// its bottom buttons inside it, every tab of a notebook shows in the tab strip, every
// control of every page can be seen or scrolled to (downwards: no page is wider than it
// shows), and each field is wide enough for the
// longest value it is made for. Where the screen has room for it, a dialog that is fitted
// to the screen opens at the size its contents ask, no page of it scrolls, and its grids
// show their text cells whole. Run under a
// window manager (scripts/xvfb_screen.sh --wm), the fitted dialogs are checked once the
// manager has framed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/grid.h>
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/setupvalues.h"
#include "reports/reportsettings.h"
#include "setup/ClockSetsWrapper.h"
#include "setup/FormatDialogs.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/HeaderWrapper.h"
#include "setup/JournalReadDialogs.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/Report2010Wrapper.h"
#include "setup/ReportSetupWrapper.h"
#include "setup/ToolDialogs.h"
#include "shell/DataSetsWrapper.h"
#include "shell/console.h"
#include "shell/dbexport.h"
#include "shell/dialogfit.h"
#include "shell/pipedialog.h"
#include "sim/qmt880.h"
#include "tests/gtk_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/link_slots.h"
#include "tests/test_support.h"

namespace {

using testsupport::pump_until;

constexpr int kWaitMs = 30000;
const wxString kLongestAddress = "255.255.255.255";

void safe_yield() { wxSafeYield(nullptr, true); }

// An open dialog and what keeps it (the dialog itself, or the tool object that owns a
// progress window), and the fields whose longest value the case names.
struct Opened {
    std::shared_ptr<void> owner;
    wxDialog* dialog = nullptr;
    std::vector<std::pair<wxWindow*, wxString>> longest;
    // Grids whose text cells show whole where the screen has room for all their columns.
    std::vector<wxGrid*> grids = {};
};

struct Env {
    testsupport::LinkSlots link{safe_yield};
    DeviceRecord* record = nullptr;
    testsupport::TempDir dir{"sizes"};
};

template <class D>
std::shared_ptr<void> owned(D* dialog)
{
    return std::shared_ptr<void>(dialog, [](void* d) { static_cast<D*>(d)->Destroy(); });
}

// The progress window that the last step opened: the newest top-level progress dialog.
wxDialog* newest_progress()
{
    wxDialog* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<wxGenericProgressDialog*>(w))
            found = p;
    return found;
}

wxString widest(wxWindow* w, const wxArrayString& texts)
{
    std::set<wxString> seen;
    wxString out;
    int width = 0;
    for (const wxString& t : texts)
        if (!seen.insert(t).second)
            continue;
        else if (const int x = w->GetTextExtent(t).x; x > width) {
            width = x;
            out = t;
        }
    return out;
}

struct Case {
    const char* name;
    std::function<Opened(Env&)> open;
    // Sized by the fit to the screen (the others keep the size their own code gives them).
    bool fitted = false;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kDialogs[] = {
    {"JournalSetup", [](Env&) {
         auto* d = new JournalSetupWrapper(0);
         d->InitDialog();
         Opened o{owned(d), d, {}};
         for (wxTextCtrl* t : {d->m_textIpAddress, d->m_textNetmask, d->m_textGateway,
                               d->m_textDns, d->m_textUdpAddress[0], d->m_textUdpAddress[1]})
             o.longest.emplace_back(t, kLongestAddress);
         // Choices refilled as the user picks a register or a menu: the longest item any
         // pick gives.
         wxArrayString elements, items;
         for (const wxArrayString& list : d->m_Device.m_elementNames)
             for (const wxString& e : list)
                 elements.Add(e);
         for (int k = 0; k < DISPLAY_MENUS; ++k)
             for (int i = 0; i < menu_item_count(k); ++i)
                 items.Add(menu_item_text(static_cast<uint16_t>(k), static_cast<uint16_t>(i)));
         for (int r = 0; r < JournalSetup::N_MAP_ROWS; ++r)
             o.longest.emplace_back(d->m_choiceMapElement[r], widest(d, elements));
         for (int c = 0; c < JournalSetup::N_CONDITIONS; ++c)
             o.longest.emplace_back(d->m_choiceDetectorElement[c], widest(d, elements));
         o.longest.emplace_back(d->m_choiceDefaultMenuItem, widest(d, items));
         return o;
     }, true},
    {"Header", [](Env&) {
         auto* d = new HeaderWrapper();
         d->InitDialog();
         return Opened{owned(d), d, {}};
     }, true},
    {"Report2010", [](Env&) {
         auto* d = new Report2010Wrapper();
         d->InitDialog();
         return Opened{owned(d), d, {}};
     }, true},
    {"ReportSetup", [](Env&) {
         auto* d = new ReportSetupWrapper(nullptr, 0);
         d->InitDialog();
         return Opened{owned(d), d, {}};
     }},
    {"GlobalSetup", [](Env& env) {
         auto* d = new GlobalSetupWrapper(env.record, 0);
         d->InitDialog();
         return Opened{owned(d), d, {{d->m_textIP, kLongestAddress}}, {d->m_gridParms}};
     }, true},
    {"ClockSets", [](Env&) {
         auto* d = new ClockSetsWrapper(nullptr, 0);
         d->InitDialog();
         return Opened{owned(d), d, {}};
     }},
    {"DataSets", [](Env& env) {
         auto* d = new DataSetsWrapper(env.record);
         d->InitDialog();
         // The user turns a row to the main parameters: its item choice takes their names.
         wxChoice* group = d->m_groupChoice[0];
         group->SetSelection(1);
         wxCommandEvent event(wxEVT_CHOICE, group->GetId());
         event.SetEventObject(group);
         event.SetInt(1);
         group->ProcessWindowEvent(event);
         return Opened{owned(d), d, {}};
     }, true},
    {"DBExport", [](Env& env) {
         static bool flags[N_PARMS] = {};
         auto* d = new DBExportWrapper(nullptr, flags, wxFileName(env.dir.path(), "none.db"));
         d->InitDialog();
         return Opened{owned(d), d, {}};
     }},
    {"Pipe", [](Env&) {
         auto* d = new MyPipeDialogWrapper(nullptr, L"Обновление прошивки прибора");
         return Opened{owned(d), d, {}};
     }},
    {"Console", [](Env&) {
         auto* d = new ConsoleDialogWrapper(nullptr);
         return Opened{owned(d), d, {}};
     }},
    {"FormatProgress", [](Env&) {
         auto ui = std::make_shared<FormatDialogs>(nullptr);
         ui->BeginProgress();
         return Opened{ui, newest_progress(), {}};
     }},
    {"ToolProgress", [](Env&) {
         auto ui = std::make_shared<ToolDialogs>(nullptr);
         ui->Begin(L"Чтение SD", 1000000);
         return Opened{ui, newest_progress(), {}};
     }},
    {"JournalReadProgress", [](Env&) {
         auto ui = std::make_shared<JournalReadDialogs>(nullptr);
         return Opened{ui, newest_progress(), {}};
     }},
};

wxString describe(wxWindow* w)
{
    wxString label = w->GetLabel();
    if (auto* t = dynamic_cast<wxTextCtrl*>(w))
        label = t->GetValue();
    return wxString::Format("%s \"%s\"", w->GetClassInfo()->GetClassName(), label);
}

wxString rect_text(const wxRect& r)
{
    return wxString::Format("(%d,%d %dx%d)", r.x, r.y, r.width, r.height);
}

// The controls inside `area` that the user works with: panels and group boxes are looked
// into, a control's own parts are not.
void controls_of(wxWindow* area, std::vector<wxWindow*>& out)
{
    for (wxWindow* child : area->GetChildren()) {
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        if (dynamic_cast<wxStaticBox*>(child) || (dynamic_cast<wxPanel*>(child) &&
                                                   !dynamic_cast<wxScrolledWindow*>(child))) {
            controls_of(child, out);
            continue;
        }
        out.push_back(child);
    }
}

// The name of page `i` shows: a notebook's tab lies in its strip (not behind the strip's
// arrows), a list of pages shows the item whole.
void expect_tab_shows(wxBookCtrlBase* book, size_t i)
{
    const wxString where = book->GetPageText(i);
    if (auto* list = dynamic_cast<wxListbook*>(book)) {
        wxListView* view = list->GetListView();
        wxRect item;
        ASSERT_TRUE(view->GetItemRect(static_cast<long>(i), item)) << where;
        EXPECT_TRUE(wxRect(wxPoint(0, 0), view->GetClientSize()).Contains(item))
            << "page " << where << " at " << rect_text(item) << " out of its list";
        return;
    }
    auto* notebook = dynamic_cast<wxNotebook*>(book);
    ASSERT_NE(notebook, nullptr) << "a book control of an unknown kind";
    const std::optional<testsupport::TabPlace> place = testsupport::tab_place(notebook, i);
    ASSERT_TRUE(place) << where << " has no tab";
    EXPECT_TRUE(place->visible && place->strip.Contains(place->tab))
        << "tab " << where << " hidden behind the tab strip's arrows: " << rect_text(place->tab)
        << " in " << rect_text(place->strip);
}

// Where the user can bring the controls of `area` into view: its client area, or, where
// it may scroll, all it scrolls over downwards (never sideways: the whole width of a page
// is in view). Otherwise every control is in view as the page opens, without scrolling.
void expect_reachable(wxWindow* area, const wxString& where, bool may_scroll)
{
    auto* scroll = dynamic_cast<wxScrollHelper*>(area);
    int ppux = 0, ppuy = 0;
    if (scroll)
        scroll->GetScrollPixelsPerUnit(&ppux, &ppuy);
    wxSize reach = area->GetClientSize();
    if (scroll && !may_scroll) {
        EXPECT_EQ(scroll->GetViewStart(), wxPoint(0, 0)) << where << " opens scrolled";
        scroll = nullptr;
    }
    if (scroll && ppuy > 0)
        reach.y = std::max(reach.y, area->GetVirtualSize().y);
    const wxRect space(wxPoint(0, 0), reach);
    std::vector<wxWindow*> controls;
    controls_of(area, controls);
    for (wxWindow* c : controls) {
        wxPoint at = area->ScreenToClient(c->GetScreenPosition());
        if (scroll)
            at = scroll->CalcUnscrolledPosition(at);
        const wxRect r(at, c->GetSize());
        EXPECT_TRUE(space.Contains(r)) << where << ": " << describe(c) << " at " << rect_text(r)
                                       << " out of reach " << rect_text(space);
    }
}

// Each choice shows its longest item, each spin control its widest number, each text its
// value (the record's, just transferred).
void expect_readable(wxWindow* area, const wxString& where)
{
    std::vector<wxWindow*> controls;
    controls_of(area, controls);
    for (wxWindow* c : controls) {
        int need = 0;
        if (auto* t = dynamic_cast<wxTextCtrl*>(c)) {
            if (t->IsMultiLine())
                continue;
            need = t->GetSizeFromText(t->GetValue()).x;
        } else if (dynamic_cast<wxChoice*>(c) || dynamic_cast<wxSpinCtrl*>(c)) {
            need = c->GetBestSize().x;
        } else {
            continue;
        }
        EXPECT_GE(c->GetSize().x, need) << where << ": " << describe(c) << " is cut";
    }
}

// The scrolled pages of `window` (a page of a notebook scrolls over its contents).
void scrolled_pages(wxWindow* window, std::vector<wxScrolledWindow*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (auto* page = dynamic_cast<wxScrolledWindow*>(child))
            out.push_back(page);
        scrolled_pages(child, out);
    }
}

// The client size the dialog's contents ask for: its sizer's minimum while each page asks
// for all it holds (a page that scrolls asks for no size of its own).
wxSize natural_client_size(wxDialog* d)
{
    std::vector<wxScrolledWindow*> pages;
    scrolled_pages(d, pages);
    std::vector<wxPoint> rates;
    for (wxScrolledWindow* page : pages) {
        wxPoint rate;
        page->GetScrollPixelsPerUnit(&rate.x, &rate.y);
        rates.push_back(rate);
        page->SetScrollRate(0, 0);
        page->InvalidateBestSize();
    }
    const wxSize natural = d->GetSizer()->GetMinSize();
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->SetScrollRate(rates[i].x, rates[i].y);
        pages[i]->InvalidateBestSize();
    }
    return natural;
}

// A text cell is drawn inside a margin of two pixels each side.
constexpr int kCellMargins = 4;

// The width each column of `grid` needs: its widest text cell whole, or the width it has
// where it holds no text (ticks).
std::vector<int> column_needs(wxGrid* grid)
{
    wxClientDC dc(grid->GetGridWindow());
    std::vector<int> need;
    for (int c = 0; c < grid->GetNumberCols(); ++c) {
        int widest = -1;
        for (int r = 0; r < grid->GetNumberRows(); ++r) {
            wxGridCellRendererPtr renderer(grid->GetCellRenderer(r, c));
            if (dynamic_cast<wxGridCellBoolRenderer*>(renderer.get()))
                continue;
            dc.SetFont(grid->GetCellFont(r, c));
            widest = std::max(widest, dc.GetTextExtent(grid->GetCellValue(r, c)).x);
        }
        need.push_back(widest < 0 ? grid->GetColSize(c) : widest + kCellMargins);
    }
    return need;
}

// The narrowest screen on which a grid shows every text cell whole: a smaller one narrows
// the columns.
constexpr int kWholeCellsFrom = 1280;

// On a screen at least kWholeCellsFrom wide, the dialog, its grid as wide as all the grid's
// columns need, fits the screen's work area (with a window manager's frame around it), and
// every column shows its cells whole.
void expect_cells_whole(wxDialog* d, wxGrid* grid)
{
    if (wxDisplay(0u).GetGeometry().width < kWholeCellsFrom)
        return;
    const std::vector<int> need = column_needs(grid);
    int whole = d->GetClientSize().x - grid->GetGridWindow()->GetClientSize().x;
    for (int n : need)
        whole += n;
    const int room = largest_client_size(d).x;
    EXPECT_LE(whole, room) << "the dialog needs " << whole << " pixels for its grid's cells "
                           << "whole, the screen gives " << room;
    for (int c = 0; c < grid->GetNumberCols(); ++c)
        EXPECT_GE(grid->GetColSize(c), need[c])
            << "column \"" << grid->GetColLabelValue(c) << "\" cuts its cells where the dialog "
            << "could be " << whole << " wide, within " << room;
}

// The screens the dialogs are checked on: a small laptop's and two ordinary monitors'.
const wxSize kScreens[] = {{1024, 768}, {1280, 1024}, {1920, 1080}};

class DialogOnScreen : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        sim::Qmt880Options o;
        o.firmware = "2.2.0";
        o.format_ms = 0;
        testsupport::TcpInstrument& inst = m_env.link.Serve(1, o);
        ASSERT_TRUE(inst.started);
        m_env.record = &m_env.link.AddRecord(0, inst.ip);
        // The report records as the program starts them.
        AssignReportDefaults();
    }
    Env m_env;
};

TEST_P(DialogOnScreen, FitsAtItsNaturalSizeWithItsButtonsAndEveryPageControlReachable)
{
    const wxSize screen = wxDisplay(0u).GetGeometry().GetSize();
    ASSERT_NE(std::find(std::begin(kScreens), std::end(kScreens), screen), std::end(kScreens))
        << "run on a 1024 x 768, 1280 x 1024 or 1920 x 1080 screen, not " << screen.x << " x "
        << screen.y;

    const bool managed = testsupport::under_window_manager();
    if (managed && !GetParam().fitted)
        GTEST_SKIP() << "under a window manager only the dialogs fitted to the screen are checked";

    Opened o = GetParam().open(m_env);
    ASSERT_NE(o.dialog, nullptr);
    wxDialog* d = o.dialog;
    d->Show();
    // Where and how large the dialog asked to be as it showed: a window manager frames,
    // places and sizes it a while later, maybe at the size it was mapped with first.
    const wxPoint asked_at = d->GetPosition();
    const wxSize asked = d->GetClientSize();
    ASSERT_TRUE(pump_until([d] { return d->IsShownOnScreen(); }, kWaitMs)) << "never shown";
    if (managed) {
        ASSERT_TRUE(pump_until([&] {
            return d->GetSize() != d->GetClientSize() && d->GetClientSize() == asked &&
                   d->GetPosition() == asked_at && d->GetSizer()->GetSize() == asked;
        }, kWaitMs)) << "the window manager never framed the dialog where and as large as it "
                        "asked, laid out: asked for "
                     << rect_text(wxRect(asked_at, asked)) << ", framed "
                     << rect_text(d->GetRect()) << " around " << d->GetClientSize().x << " x "
                     << d->GetClientSize().y;
    }
    wxTheApp->Yield(true);

    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxRect frame = d->GetScreenRect();
    EXPECT_TRUE(area.Contains(frame)) << "dialog " << rect_text(frame) << " leaves the screen";
    const wxRect client(d->ClientToScreen(wxPoint(0, 0)), d->GetClientSize());

    // Where the screen has room, the dialog is as large as its contents ask and its pages
    // show all they hold.
    bool room = false;
    if (GetParam().fitted) {
        const wxSize natural = natural_client_size(d);
        const wxSize outer = d->ClientToWindowSize(natural);
        room = outer.x <= area.width && outer.y <= area.height;
        if (room) {
            EXPECT_EQ(d->GetClientSize(), natural)
                << "opens at " << d->GetClientSize().x << " x " << d->GetClientSize().y
                << ", its contents ask for " << natural.x << " x " << natural.y;
        }
    }

    // The buttons of the dialog itself (not of a page) inside its client area.
    int buttons = 0;
    for (wxWindow* w : d->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(w); b && b->IsShown()) {
            ++buttons;
            EXPECT_TRUE(client.Contains(b->GetScreenRect()))
                << describe(b) << " at " << rect_text(b->GetScreenRect()) << " outside "
                << rect_text(client);
        }
    EXPECT_GT(buttons, 0);

    wxBookCtrlBase* book = nullptr;
    for (wxWindow* w : d->GetChildren())
        if (auto* n = dynamic_cast<wxBookCtrlBase*>(w))
            book = n;
    if (!book) {
        expect_reachable(d, "dialog", false);
        expect_readable(d, "dialog");
    } else {
        EXPECT_TRUE(client.Contains(book->GetScreenRect()));
        for (size_t i = 0; i < book->GetPageCount(); ++i) {
            wxWindow* page = book->GetPage(i);
            const wxString where = book->GetPageText(i);
            book->ChangeSelection(i);
            ASSERT_TRUE(pump_until([page] { return page->IsShownOnScreen(); }, kWaitMs)) << where;
            // A window manager's first size for the dialog may still be on its way to the
            // page: the checks below tell what the page shows if it never takes all it holds.
            if (managed && room && page->GetSizer()) {
                pump_until([page] {
                    const wxSize need = page->GetSizer()->GetMinSize();
                    const wxSize has = page->GetClientSize();
                    return has.x >= need.x && has.y >= need.y;
                }, kWaitMs);
            }
            wxTheApp->Yield(true);
            expect_tab_shows(book, i);
            const wxRect shown(page->ClientToScreen(wxPoint(0, 0)), page->GetClientSize());
            EXPECT_TRUE(client.Contains(shown)) << where << " " << rect_text(shown);
            // Pages are laid out to the width even a small screen gives them: where they
            // scroll, they scroll downwards only, never sideways.
            expect_reachable(page, where, !room);
            expect_readable(page, where);
        }
    }
    for (wxGrid* grid : o.grids)
        expect_cells_whole(d, grid);
    for (const auto& [field, text] : o.longest) {
        auto* c = static_cast<wxControl*>(field);
        EXPECT_GE(field->GetSize().x, c->GetSizeFromText(text).x)
            << describe(field) << " cuts \"" << text << "\"";
    }
    d->Hide();
}

INSTANTIATE_TEST_SUITE_P(Workstation, DialogOnScreen, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
namespace {

// The report-data dialogs as the menu's commands open them, reopened after a run: the run
// leaves the record on the page where OK was pressed (the database page, last), and the
// dialog opens there at the same size as on its first page.
TEST(ReportDataDialogs, ReopenAtTheSizeTheyFirstHadOnThePageTheRunLeft)
{
    if (testsupport::under_window_manager())
        GTEST_SKIP() << "the sizes compared are those the dialogs ask for, without a frame";
    const struct {
        const char* name;
        int (*open)(wxWindow*);
        int* page;
    } cases[] = {
        {"GOST 13109-97", open_report_header, &g_ReportData.CurrentPage},
        {"GOST R 54149-2010", open_report2010, &g_Report2010Data.CurrentPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AssignReportDefaults();
        // Opens the dialog modally as the command does; what it showed once laid out.
        struct Seen {
            wxSize client;
            int page = -1;
            int pages = 0;
        };
        auto open = [&c] {
            Seen seen;
            wxTheApp->CallAfter([&seen] {
                wxDialog* d = nullptr;
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog->IsModal())
                        d = dialog;
                if (!d)
                    return;
                if (pump_until([d] { return d->IsShownOnScreen(); }, kWaitMs)) {
                    wxTheApp->Yield(true);
                    seen.client = d->GetClientSize();
                    for (wxWindow* w : d->GetChildren())
                        if (auto* book = dynamic_cast<wxBookCtrlBase*>(w)) {
                            seen.page = book->GetSelection();
                            seen.pages = static_cast<int>(book->GetPageCount());
                        }
                }
                d->EndModal(wxID_CANCEL);
            });
            c.open(nullptr);
            return seen;
        };
        *c.page = 0;
        const Seen first = open();
        ASSERT_EQ(first.page, 0) << "the dialog was not seen";
        *c.page = first.pages - 1;
        const Seen again = open();
        EXPECT_EQ(again.page, first.pages - 1) << "the dialog does not open on the page left";
        EXPECT_EQ(again.client, first.client)
            << "reopens at " << again.client.x << " x " << again.client.y << ", first "
            << first.client.x << " x " << first.client.y;
    }
}

} // namespace
