// The mouse wheel over a page that scrolls: a choice, spin or combo control that does not
// have the keyboard focus lets the wheel scroll the page it lies on instead of changing its
// value, so that a user scrolling through a long page never rewrites what it shows without
// seeing it. A control that has the focus takes the wheel as the toolkit gives it (the user
// chose to work in it), but only when the user aimed the wheel at it: the pointer was over
// it when the turns began, not brought there by the page scrolling under a resting pointer.
// A control on a window that does not scroll keeps the toolkit's behaviour too.
#pragma once

#include <cstdint>

#include <wx/eventfilter.h>
#include <wx/gdicmn.h>
#include <wx/weakref.h>
#include <wx/window.h>

class WheelScrollsPages : public wxEventFilter {
public:
    // Installed for every window of the program while it lives.
    WheelScrollsPages();
    ~WheelScrollsPages() override;
    WheelScrollsPages(const WheelScrollsPages&) = delete;
    WheelScrollsPages& operator=(const WheelScrollsPages&) = delete;

    int FilterEvent(wxEvent& event) override;

    // How long the wheel rests before its next turn aims anew at what lies under the
    // pointer: about the time a tooltip takes to show, longer than the pause between the
    // turns of a hand scrolling through a page.
    static constexpr std::uint32_t kRestMs = 500;
    // For tests that turn the wheel step by step on a busy machine, where the pause between
    // two of their steps can be as long as a user's rest.
    static void SetRestMs(std::uint32_t ms) { s_restMs = ms; }

private:
    // Wheel turns left over from smooth scrolling, counted toward the next whole step.
    int m_rotation = 0;
    wxWindow* m_lastPage = nullptr;
    // The turns of one gesture come over the same window, each with the pointer within the
    // drag threshold of where it was at the turn before and less than the rest after it; a
    // click starts another. `m_aim` is the control the first turn came over (none when it
    // came over something else).
    static inline std::uint32_t s_restMs = kRestMs;
    bool m_inGesture = false;
    wxPoint m_pointer;
    std::uint32_t m_time = 0;   // of the last turn, in the X server's milliseconds
    wxWeakRef<wxWindow> m_top;
    wxWeakRef<wxWindow> m_aim;
};
