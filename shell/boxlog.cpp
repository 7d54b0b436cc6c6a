/*
 * Shows each flushed batch of log messages in one modal box over the application's top window, if
 * there is one.
 */
#include "shell/boxlog.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

void BoxLog::DoShowMultipleLogMessages(const wxArrayString& messages, const wxArrayInt&,
                                       const wxArrayLong&, const wxString& title, int style)
{
    if (messages.empty())
        return;
    wxString earlier;
    // Collects every message but the last, separated by newlines, with none before the first.
    for (size_t i = 0; i + 1 < messages.size(); ++i)
        earlier << (earlier.empty() ? "" : "\n") << messages[i];
    wxMessageDialog box(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, messages.Last(), title,
                        wxOK | style);
    box.SetExtendedMessage(earlier);
    box.ShowModal();
}
