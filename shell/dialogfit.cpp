#include "shell/dialogfit.h"

#include <algorithm>
#include <unordered_set>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/toplevel.h>

#include "shell/gtkwindows.h"

namespace {

// Room left around the dialog for the frame and title bar that the window manager adds.
const wxSize kFrameAllowance(16, 48);
// A page scrolls by this many pixels a step.
constexpr int kScrollStep = 10;
// The smallest size a resizable dialog may be shrunk to.
const wxSize kSmallest(480, 360);

// The work area of the screen a window opens on (its parent's, if it has one), and the
// largest size the window may take there with the window manager's frame around it.
struct ScreenRoom {
    wxRect area;
    wxSize room;
};
ScreenRoom room_on_screen(const wxTopLevelWindow* window)
{
    const wxWindow* anchor = window->GetParent() ? window->GetParent() : window;
    int screen = wxDisplay::GetFromWindow(anchor);
    if (screen == wxNOT_FOUND)
        screen = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(screen)).GetClientArea();
    return {area, wxSize(area.width - kFrameAllowance.x, area.height - kFrameAllowance.y)};
}

// The client size the dialog's contents ask for, with room for a page's vertical scrollbar
// where the screen is too low for them. GTK draws that scrollbar narrow, and wide while the
// pointer is near it or the page has just scrolled: the width of a wide one is kept, so the
// controls at a page's right edge never end up under it or past the page's edge.
wxSize fitting_client_size(wxTopLevelWindow* dialog, wxSizer* sizer)
{
    wxSize best = sizer->ComputeFittingClientSize(dialog);
    if (best.y > room_on_screen(dialog).room.y)
        best.x += std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, dialog));
    return best;
}

// Choices and spin controls are as wide as their longest item or number: a fixed width
// set by the form only ever adds to that.
void widen_to_items(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (dynamic_cast<wxChoice*>(child) || dynamic_cast<wxSpinCtrl*>(child)) {
            const wxSize min = child->GetMinSize();
            const int best = child->GetBestSize().x;
            if (min.x != wxDefaultCoord && min.x < best)
                child->SetMinSize(wxSize(best, min.y));
            continue;
        }
        if (!child->IsTopLevel())
            widen_to_items(child);
    }
}

// A notebook is as wide as its tabs, none hidden behind the strip's arrows, where its
// pages ask for less. Measured while the pages ask for all they hold.
void widen_to_tabs(wxWindow* window)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (dynamic_cast<wxNotebook*>(child)) {
            child->SetMinSize(wxDefaultSize);
            const int tabs = gtkwindows::tabs_width(child);
            if (child->GetBestSize().x < tabs)
                child->SetMinSize(wxSize(tabs, wxDefaultCoord));
        }
        widen_to_tabs(child);
    }
}

// Scrolled pages ask for their whole contents while the dialog is sized, and scroll
// from then on (a page that scrolls asks for no size of its own) over all they now hold.
void set_scrolling(wxWindow* window, bool on)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (auto* page = dynamic_cast<wxScrolledWindow*>(child)) {
            page->SetScrollRate(on ? kScrollStep : 0, on ? kScrollStep : 0);
            page->InvalidateBestSize();
            if (on)
                page->FitInside();
        }
        set_scrolling(child, on);
    }
}

// A dialog fitted while hidden is fitted once more as it first shows.
void fit_when_shown(wxShowEvent& event)
{
    event.Skip();
    auto* dialog = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
    if (!event.IsShown() || !dialog)
        return;
    dialog->Unbind(wxEVT_SHOW, &fit_when_shown);
    fit_to_screen(dialog);
}

} // namespace

wxPanel* new_scrolled_page(wxWindow* book)
{
    return new wxScrolledWindow(book, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL);
}

void finish_scrolled_page(wxPanel* page, wxSizer* sizer)
{
    page->SetSizer(sizer);
    page->Layout();
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(page))
        scrolled->FitInside();
    else
        sizer->Fit(page);
}

void widen_for(wxControl* control, const wxString& longest)
{
    const wxSize min = control->GetMinSize();
    // Measured before the window is realized, GTK leaves part of a field's padding out:
    // two digits more keep the text clear of the border and the caret.
    const int need = control->GetSizeFromText(longest + "00").x;
    if (min.x < need)
        control->SetMinSize(wxSize(need, min.y));
}

wxString widest_text(const wxWindow* window, const wxArrayString& texts)
{
    // Lists of register elements repeat the same few names thousands of times; measuring
    // a text costs a layout, so each is measured once.
    std::unordered_set<wxString> seen;
    wxString widest;
    int width = 0;
    for (const wxString& t : texts) {
        if (!seen.insert(t).second)
            continue;
        const int w = window->GetTextExtent(t).x;
        if (w > width) {
            width = w;
            widest = t;
        }
    }
    return widest;
}

wxSize largest_client_size(const wxTopLevelWindow* window)
{
    return room_on_screen(window).room;
}

void widen_within_screen(wxTopLevelWindow* dialog, wxWindow* window, int width)
{
    wxSizer* sizer = dialog->GetSizer();
    const wxSize min = window->GetMinSize();
    if (!sizer || width <= min.x)
        return;
    widen_to_items(dialog);
    set_scrolling(dialog, false);
    widen_to_tabs(dialog);
    // Measured with the window as wide as asked: what the dialog then lacks of the screen
    // is taken from the window alone, whatever else (another page) sets the dialog's width.
    window->SetMinSize(wxSize(width, min.y));
    const int over = fitting_client_size(dialog, sizer).x - largest_client_size(dialog).x;
    set_scrolling(dialog, true);
    if (over > 0)
        window->SetMinSize(wxSize(std::max(min.x, width - over), min.y));
}

bool fits_screen_width(wxTopLevelWindow* dialog)
{
    wxSizer* sizer = dialog->GetSizer();
    if (!sizer)
        return true;
    widen_to_items(dialog);
    set_scrolling(dialog, false);
    widen_to_tabs(dialog);
    const int best = fitting_client_size(dialog, sizer).x;
    set_scrolling(dialog, true);
    return best <= largest_client_size(dialog).x;
}

void fit_to_screen(wxTopLevelWindow* dialog)
{
    wxSizer* sizer = dialog->GetSizer();
    if (!sizer)
        return;
    widen_to_items(dialog);
    set_scrolling(dialog, false);
    widen_to_tabs(dialog);
    dialog->SetMinSize(wxDefaultSize);
    dialog->Layout();
    // Measured, not wxSizer::Fit: GTK fits a dialog that was fitted while hidden once more
    // from its sizer as it is shown, and by then the pages scroll and ask for no size of
    // their own, so the dialog opened at its smallest size wherever it needed no clipping.
    const wxSize best = fitting_client_size(dialog, sizer);

    const wxSize room = room_on_screen(dialog).room;
    const wxSize size(std::min(best.x, room.x), std::min(best.y, room.y));

    set_scrolling(dialog, true);
    dialog->SetMinSize(wxSize(std::min(size.x, kSmallest.x), std::min(size.y, kSmallest.y)));
    // The client size, not the window's: a window manager puts its frame around the client
    // area once the dialog shows, and a size set for the whole window would lose the
    // frame's height from the pages.
    dialog->SetClientSize(size);
    dialog->Layout();
    dialog->Centre(wxBOTH);
    // GTK gives a field its true height (its theme's padding) only once the dialog shows:
    // the dialog is fitted again then, before it is drawn at the first measure.
    if (!dialog->IsShown()) {
        dialog->Unbind(wxEVT_SHOW, &fit_when_shown);
        dialog->Bind(wxEVT_SHOW, &fit_when_shown);
    }
}

namespace {

// GTK's own windows (the choosers) take no size or position from the toolkit: GTK is asked.
// Centred on the size GTK is about to show the window at.
void centre_native_window(wxWindow* window)
{
    const ScreenRoom screen = room_on_screen(static_cast<wxTopLevelWindow*>(window));
    const wxRect& area = screen.area;
    const wxSize size = gtkwindows::size(window);
    gtkwindows::move(window, wxPoint(area.x + (area.width - size.x - kFrameAllowance.x) / 2,
                                     area.y + (area.height - size.y - kFrameAllowance.y) / 2));
}

} // namespace

void keep_within_screen(wxTopLevelWindow* window)
{
    // Limited and placed before GTK first maps it: a chooser resized or moved once shown is
    // seen off the screen until then, which on a busy machine is long enough to see.
    gtkwindows::limit_size(window, room_on_screen(window).room);
    gtkwindows::before_showing(window, &centre_native_window);
}

void lay_out_now(wxTopLevelWindow* window)
{
    gtkwindows::lay_out(window);
    window->Update();
}
