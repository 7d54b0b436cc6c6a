// What the window tests ask of GTK itself, beneath the toolkit: where GTK put a widget,
// whether a notebook's tab shows, a window's frame as the screen has it, where the keyboard
// goes, and whether a window manager runs. Every call of the tests into GTK is here.
#pragma once

#include <functional>
#include <optional>

#include <wx/gdicmn.h>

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

// A window manager runs on the screen (it names itself there).
bool under_window_manager();

} // namespace testsupport
