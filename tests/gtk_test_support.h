// What the window tests ask of GTK itself, beneath the toolkit: where GTK put a widget,
// whether a notebook's tab shows, a window's frame as the screen has it, where the keyboard
// goes, whether a choice's list is open, whether a window manager runs, and what a box
// shows. Every call of the tests into GTK is here.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxNotebook;
class wxTopLevelWindow;
class wxWindow;

namespace testsupport {

// The area GTK gave `window` in its parent: what it shows, which can lag behind the size
// the toolkit set until GTK lays the window out again.
wxRect gtk_allocation(wxWindow* window);

// Where the tab of page `page` lies against the notebook's tab strip, and whether it shows
// (a scrolling tab strip hides the tabs behind its arrows); nothing for a page without tab.
struct TabPlace {
    wxRect tab;
    wxRect strip;
    bool visible = false;
};
std::optional<TabPlace> tab_place(wxNotebook* notebook, size_t page);

// The frame of the top-level `window` on the screen (a window manager's frame included)
// once it is mapped; nothing while it is not (an unmapped window has a 1 x 1 frame).
std::optional<wxRect> mapped_frame(wxWindow* window);

// Calls `seen(frame)` with the frame of the top-level `window` on the screen (as
// mapped_frame gives it) each time it shows anew: as GTK maps it, where and as large as GTK
// asks the screen to show it first, and at each new size or place while it is mapped. For
// as long as the window lives.
void watch_frames(wxWindow* window, std::function<void(const wxRect& frame)> seen);

// Whether the keyboard input of `frame` goes to `window` or into it as GTK keeps it
// (whether or not the frame is the active window).
bool keyboard_is_in(wxTopLevelWindow* frame, wxWindow* window);

// Whether GTK hands what the pointer does where it rests now to `window` or to a widget
// inside it (GTK finds the widget by where it last laid the windows out, not by where the
// toolkit has just moved them).
bool under_pointer(wxWindow* window);

// Whether the list of the choice `choice` is open (GTK shows it in a window of its own,
// which takes the pointer and the keyboard while it is open).
bool list_shown(wxWindow* choice);

// A window manager runs on the screen (it names itself there).
bool under_window_manager();

// What the box `box` shows while it is mapped (a system message box, a wxMessageDialog that
// GTK runs itself, or a dialog of the toolkit's): every text of it that is no button's, in
// the order GTK keeps them (a message box's main text first), each with whether it shows
// whole (or, in an area of the box that scrolls, can be scrolled to whole), whether its OK
// button shows within it, and where the keyboard goes. Nothing while the box is not mapped.
struct ShownText {
    wxString text;
    wxString cut;           // empty when the text shows whole, else how it does not
    bool scrolls = false;   // it lies in an area of the box that scrolls, taller than the area
};
struct BoxView {
    std::vector<ShownText> texts;
    wxSize size;                // the size GTK gave the box
    wxSize natural;             // the size its contents ask for
    bool ok_shown = false;      // its OK button shows, within the box
    bool focus_on_ok = false;   // the keyboard's focus is on its OK button
};
std::optional<BoxView> box_view(wxWindow* box);

// Presses and releases Return in the box `box`, as the keyboard hands it the key.
void press_return(wxWindow* box);

} // namespace testsupport
