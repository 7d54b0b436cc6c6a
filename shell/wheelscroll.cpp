#include "shell/wheelscroll.h"

#include <algorithm>
#include <cstdlib>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/timectrl.h>
#include <wx/utils.h>

#include "shell/gtkwindows.h"

namespace {

// The drag threshold where the toolkit does not say it (GTK's own default).
constexpr int kDragPx = 8;

// Controls whose value the toolkit turns with the wheel.
bool turns_with_wheel(const wxWindow* w)
{
    return dynamic_cast<const wxChoice*>(w) || dynamic_cast<const wxComboBox*>(w) ||
           dynamic_cast<const wxComboCtrl*>(w) || dynamic_cast<const wxSpinCtrl*>(w) ||
           dynamic_cast<const wxSpinCtrlDouble*>(w) || dynamic_cast<const wxSpinButton*>(w) ||
           dynamic_cast<const wxSlider*>(w) || dynamic_cast<const wxDatePickerCtrl*>(w) ||
           dynamic_cast<const wxTimePickerCtrl*>(w) || dynamic_cast<const wxCalendarCtrl*>(w);
}

// A move counts as GTK counts a drag: beyond its threshold on either axis.
bool beyond_drag(const wxPoint& from, const wxPoint& to, wxWindow* window)
{
    const int dragX = wxSystemSettings::GetMetric(wxSYS_DRAG_X, window);
    const int dragY = wxSystemSettings::GetMetric(wxSYS_DRAG_Y, window);
    return std::abs(to.x - from.x) > (dragX > 0 ? dragX : kDragPx) ||
           std::abs(to.y - from.y) > (dragY > 0 ? dragY : kDragPx);
}

} // namespace

WheelScrollsPages::WheelScrollsPages()
{
    wxEvtHandler::AddFilter(this);
}

WheelScrollsPages::~WheelScrollsPages()
{
    wxEvtHandler::RemoveFilter(this);
}

int WheelScrollsPages::FilterEvent(wxEvent& event)
{
    // GTK is up by the first event the program handles, before any window shows.
    gtkwindows::note_keyboard_given();
    const wxEventType type = event.GetEventType();
    // A click aims anew, even where the pointer rests.
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MIDDLE_DOWN || type == wxEVT_RIGHT_DOWN ||
        type == wxEVT_AUX1_DOWN || type == wxEVT_AUX2_DOWN) {
        m_inGesture = false;
        return Event_Skip;
    }
    // So does a move between two turns that takes the pointer beyond the drag threshold of
    // where it was at the turn before, even where it comes back before the next.
    if (type == wxEVT_MOTION) {
        if (m_inGesture) {
            const auto at = gtkwindows::pointer_event_position();
            if (at && beyond_drag(m_pointer, *at, wxDynamicCast(event.GetEventObject(), wxWindow)))
                m_inGesture = false;
        }
        return Event_Skip;
    }
    // GTK turns a combo box from its button, which the toolkit does not watch.
    if (type == wxEVT_CREATE) {
        if (auto* combo = dynamic_cast<wxComboBox*>(event.GetEventObject()))
            gtkwindows::wheel_over_parts(combo);
        return Event_Skip;
    }
    if (type != wxEVT_MOUSEWHEEL)
        return Event_Skip;
    auto* under = wxDynamicCast(event.GetEventObject(), wxWindow);
    // The outermost control that turns (a picker's inner field belongs to the picker), and
    // the scrolled window that holds it.
    wxWindow* control = nullptr;
    wxScrollHelper* page = nullptr;
    wxWindow* pageWindow = nullptr;
    for (wxWindow* w = under; w && !w->IsTopLevel(); w = w->GetParent()) {
        if (turns_with_wheel(w)) {
            control = w;
        } else if (auto* scrolled = dynamic_cast<wxScrollHelper*>(w); scrolled && control) {
            page = scrolled;
            pageWindow = w;
            break;
        }
    }
    const auto& wheel = static_cast<const wxMouseEvent&>(event);
    // The pointer's place on the screen, not in the window under it: a page scrolling under
    // a resting pointer brings other windows there, and the gesture goes on. It is where the
    // turn happened, not where the pointer is when a busy program gets to the turn: a hand
    // that drifts a pixel a turn while turns wait in the queue has put the pointer nowhere.
    // (Only a wheel event the program made itself comes without a place of its own.)
    const wxPoint pointer = gtkwindows::pointer_event_position().value_or(wxGetMousePosition());
    wxWindow* top = under ? wxGetTopLevelParent(under) : nullptr;
    // The move is measured from the turn before, not from the gesture's first: a hand drifts
    // a pixel now and then while it turns, and over a long scroll those pixels add up to any
    // distance, so that the drifted pointer would aim at whatever field the page happens to
    // bring under it. A pointer put somewhere on purpose moves farther between two turns.
    if (!m_inGesture || beyond_drag(m_pointer, pointer, top) || !m_top || top != m_top) {
        m_inGesture = true;
        m_top = top;
        m_aim = control;
    }
    m_pointer = pointer;
    if (!control || (control == m_aim && gtkwindows::keyboard_given(control)))
        return Event_Skip;
    // Taken here, the turn never reaches the control, nor GTK's own handling of it.
    if (!page)
        return Event_Processed;

    if (pageWindow != m_lastPage)
        m_rotation = 0;
    m_lastPage = pageWindow;
    m_rotation += wheel.GetWheelRotation();
    const int delta = std::max(wheel.GetWheelDelta(), 1);
    const int steps = m_rotation / delta;
    m_rotation -= steps * delta;
    int x = 0;
    int y = 0;
    page->GetViewStart(&x, &y);
    // Wheel up (a positive turn) shows what lies above; a sideways turn to the right, what
    // lies right.
    if (wheel.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        x = std::max(0, x + steps * wheel.GetColumnsPerAction());
    else
        y = std::max(0, y - steps * wheel.GetLinesPerAction());
    page->Scroll(x, y);
    return Event_Processed;
}
