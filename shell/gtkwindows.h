// What the workstation asks of GTK itself, beneath the toolkit: GTK's own windows (the
// choosers, the system's message boxes) take no size, position or answer from the toolkit,
// and the toolkit leaves a window's layout to GTK's next frame. Every call into GTK is here.
#pragma once

#include <optional>

#include <wx/gdicmn.h>

class wxWindow;

namespace gtkwindows {

// The size GTK gives the top-level `window` (its client area; while it is not shown, the
// size it will show at), and a new position for it.
wxSize size(const wxWindow* window);
void move(wxWindow* window, const wxPoint& at);

// GTK never gives the top-level `window` a larger client size than `most`, whatever size
// it takes on its own (a chooser's from its font or from the size it was last closed at),
// from its first frame on.
void limit_size(wxWindow* window, const wxSize& most);

// Calls `placing(window)` each time the top-level `window` is about to show, once GTK has
// settled the size it shows at and before it is mapped: a move made then is where the
// window shows from its first frame. For as long as the window lives.
void before_showing(wxWindow* window, void (*placing)(wxWindow* window));

// Lays the top-level `window` out at once rather than at GTK's next frame.
void lay_out(wxWindow* window);

// The width the notebook `book` needs to show every tab of its strip at once, without the
// strip's arrows (0 for any other window).
int tabs_width(const wxWindow* book);

// Brings the top-level `window` in front of the user: onto the desktop the user is on, where
// a window manager has several, and given the keyboard as GTK's present asks the manager.
void bring_forward(wxWindow* window);

// Sends the X server what GTK has asked of it so far (a box's close), for a program that
// runs no event loop for a while.
void flush_display();

// Ends the system's message box `widget` (run by GTK outside the toolkit's modal loop) as a
// closed box ends; any other widget is left alone.
void close_message_box(void* widget);

// From now on, the labels of every GTK message box the program shows wrap anywhere within
// a word too long for a line (a long folder name), rather than widening the box past the
// screen, and a text taller than the screen scrolls within the box, which stays on the
// screen with its OK button. Once is enough; later calls do nothing.
void wrap_message_boxes_anywhere();

// Where on the screen the pointer was at the pointer event (a move, a click, a wheel turn)
// that GTK is handing the toolkit now, as the X server gave it with the event; nothing
// outside such an event. An event that waited in a busy program's queue tells where it
// happened, not where the pointer has gone since.
std::optional<wxPoint> pointer_event_position();

// GTK hands the wheel turns over the parts of `window` that the toolkit does not watch (a
// combo box's button: the toolkit watches its text alone) to the toolkit as turns over
// `window`, before GTK turns the value itself; what the toolkit takes, GTK does not. Once
// for each window, however often it is asked.
void wheel_over_parts(wxWindow* window);

// Whether the keyboard is in `window`: GTK's focus lies on its widget or on one inside it,
// and its top-level window has the keyboard. A choice keeps its focus on an inner button
// of GTK's own, which the toolkit does not know of.
bool has_keyboard(const wxWindow* window);

// From now on GTK notes in every top-level window where the user put the keyboard: on the
// widget a click landed on (a button of the mouse pressed on it), whether the click moved
// the keyboard there or found it there already, or where a key of the keyboard's own
// navigation moved it (Tab or Ctrl+Tab, an arrow, a mnemonic with Alt). The keyboard given
// any other way (to a window's or a page's first control as it shows, by the program) is no
// user's and ends what was noted, as does the keyboard leaving for anywhere else. Once is
// enough; later calls do nothing.
void note_keyboard_given();

// Whether the keyboard is in `window` (as has_keyboard) because the user put it there, as
// note_keyboard_given notes: by a click on `window` or a part of it, or by the keyboard's
// navigation onto it, and it has not moved since. False before anything is noted.
bool keyboard_given(const wxWindow* window);

} // namespace gtkwindows
