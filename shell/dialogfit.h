// Dialogs that fit the screen they open on: a dialog as large as its contents ask, but
// never larger than the screen's work area, whose notebook pages scroll when the dialog is
// smaller than they are, so that its bottom buttons always show. Fields are sized from the
// texts they are made for rather than from fixed pixels, which fonts and themes outgrow.
#pragma once

#include <wx/arrstr.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class wxControl;
class wxPanel;
class wxSizer;
class wxTopLevelWindow;
class wxWindow;

// A notebook page that scrolls over its contents once its dialog is fitted.
wxPanel* new_scrolled_page(wxWindow* book);
// Lays a page out by its sizer (a scrolled page over the sizer's whole area).
void finish_scrolled_page(wxPanel* page, wxSizer* sizer);

// Makes `control` at least as wide as it must be to show `longest` whole.
void widen_for(wxControl* control, const wxString& longest);
// The text of `texts` that is widest in `window`'s font.
wxString widest_text(const wxWindow* window, const wxArrayString& texts);

// The largest client size `window` may take within the work area of the screen it opens
// on (its parent's, if it has one), with a window manager's frame around it.
wxSize largest_client_size(const wxTopLevelWindow* window);

// Widens `window` toward `width` as far as `dialog`, fitted to its contents, still lies
// within the work area of its screen: a window that shows more where the screen has room
// (a grid whose columns are narrowed on a small screen) but never makes its dialog leave it.
// The dialog is fitted to the screen afterwards.
void widen_within_screen(wxTopLevelWindow* dialog, wxWindow* window, int width);

// Whether `dialog`, as wide as its contents ask, lies within the work area of its screen.
bool fits_screen_width(wxTopLevelWindow* dialog);

// Sizes the dialog to its contents, within the screen, and centres it; a dialog not shown
// yet is sized again as it first shows, when its fields' heights are known. Every choice
// and spin control is made wide enough for its longest item or number first, so a wrapper
// that fills controls after the form was built calls this again.
void fit_to_screen(wxTopLevelWindow* dialog);

// A window that the toolkit sizes on its own, as GTK's file and folder choosers (from the
// font, or from the size they last had on whatever screen), called before it is shown: it
// is never larger than the work area of its screen, and each time it shows it is centred
// there, both from its first frame.
void keep_within_screen(wxTopLevelWindow* window);

// GTK gives a window the sizes the toolkit set only when it next lays it out, from the event
// loop: a window that stays on screen while the program works (a progress window) is laid
// out and drawn at once, so that it shows whole what it was just given.
void lay_out_now(wxTopLevelWindow* window);
