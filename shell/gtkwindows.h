// What the workstation asks of GTK itself, beneath the toolkit: GTK's own windows (the
// choosers, the system's message boxes) take no size, position or answer from the toolkit,
// and the toolkit leaves a window's layout to GTK's next frame. Every call into GTK is here.
#pragma once

#include <wx/gdicmn.h>

class wxWindow;

namespace gtkwindows {

// The size GTK gives the top-level `window` (its client area), and a new size and
// position for it.
wxSize size(const wxWindow* window);
void resize(wxWindow* window, const wxSize& size);
void move(wxWindow* window, const wxPoint& at);

// Calls `resized(window)` each time the top-level `window` has taken a new size or place,
// GTK's own later resizes included (a chooser resizes itself to its remembered size once
// its contents are loaded, which may be after it shows). For as long as the window lives.
void when_configured(wxWindow* window, void (*resized)(wxWindow* window));

// Lays the top-level `window` out at once rather than at GTK's next frame.
void lay_out(wxWindow* window);

// The width the notebook `book` needs to show every tab of its strip at once, without the
// strip's arrows (0 for any other window).
int tabs_width(const wxWindow* book);

// Ends the system's message box `widget` (run by GTK outside the toolkit's modal loop) as a
// closed box ends; any other widget is left alone.
void close_message_box(void* widget);

} // namespace gtkwindows
