// The body of every virtual event handler of the generated forms: the event goes on to the
// toolkit's own processing. A wrapper that does not override a handler inherits this.
#pragma once

#include <wx/event.h>

inline void FormDefaultHandler(wxEvent& event)
{
    event.Skip();
}
