// The mouse wheel over a page that scrolls: a choice, spin or combo control that does not
// have the keyboard focus lets the wheel scroll the page it lies on instead of changing its
// value, so that a user scrolling through a long page never rewrites what it shows without
// seeing it. A control that has the focus takes the wheel as the toolkit gives it (the user
// chose to work in it). A control on a window that does not scroll keeps the toolkit's
// behaviour too.
#pragma once

#include <wx/eventfilter.h>

class wxWindow;

class WheelScrollsPages : public wxEventFilter {
public:
    // Installed for every window of the program while it lives.
    WheelScrollsPages();
    ~WheelScrollsPages() override;
    WheelScrollsPages(const WheelScrollsPages&) = delete;
    WheelScrollsPages& operator=(const WheelScrollsPages&) = delete;

    int FilterEvent(wxEvent& event) override;

private:
    // Wheel turns left over from smooth scrolling, counted toward the next whole step.
    int m_rotation = 0;
    wxWindow* m_lastPage = nullptr;
};
