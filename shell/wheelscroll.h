// The mouse wheel in every window of the program: a choice, spin, combo, calendar, date or
// time picker or slider changes with the wheel only where the user aimed it. Elsewhere the
// wheel scrolls the page the control lies on, or, where none scrolls, does nothing, so that
// a user scrolling through a long page or resting the pointer on a dialog never rewrites
// what it shows without seeing it. A control takes the wheel as the toolkit gives it when
// the user gave it the keyboard (chose to work in it: clicked it or a part of it, or moved
// the keyboard onto it with Tab or Ctrl+Tab, an arrow or a mnemonic, a choice as much as a
// spin; not where a window or a page put the keyboard as it showed, nor where the program
// put it), the keyboard is still there, and the user aimed the wheel at it: the pointer was
// over it when the turns began, or the user put it there since, not brought there by the
// page scrolling under a pointer that stays where it is, however long it stays between
// turns.
#pragma once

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

private:
    // Wheel turns left over from smooth scrolling, counted toward the next whole step.
    int m_rotation = 0;
    wxWindow* m_lastPage = nullptr;
    // The turns of one gesture come over the same window, the pointer never farther than the
    // drag threshold from where it was at the turn before, at the turns or between them; a
    // click starts another. Time ends none: a user who reads between two turns has not
    // aimed anywhere. `m_aim` is the control the first turn came over (none when it came
    // over something else); `m_pointer` where on the screen the pointer was at the last turn.
    bool m_inGesture = false;
    wxPoint m_pointer;
    wxWeakRef<wxWindow> m_top;
    wxWeakRef<wxWindow> m_aim;
};
