/*
 * Installs the two report dialogs' open functions into the shell's report hooks and supplies the
 * helpers both dialogs share: the main frame as their parent, a check that the database file
 * exists, and the binding of arrays of text controls to arrays of strings through generic
 * validators.
 */
#include "setup/reportdialogs.h"

#include <wx/filefn.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "database/appstate.h"
#include "setup/HeaderWrapper.h"
#include "setup/Report2010Wrapper.h"
#include "shell/reportcommands.h"

void install_report_dialogs()
{
    g_reportDialogs.header = open_report_header;
    g_reportDialogs.report2010 = open_report2010;
}

wxWindow* report_dialog_parent()
{
    // The result is null when the frame is not set or is not a window.
    return dynamic_cast<wxWindow*>(g_frame);
}

bool report_database_exists(wxWindow* parent, const wxString& db)
{
    if (wxFileExists(db))
        return true;
    wxMessageBox(wxString::Format(L"Файл базы данных не найден:\n%s", db), L"Ошибка",
                 wxOK | wxICON_ERROR, parent);
    return false;
}

void bind_texts(wxTextCtrl** texts, wxString* fields, int count)
{
    // Each validator keeps a pointer to fields[i], so both arrays need `count` entries and the
    // strings must outlive the dialog.
    for (int i = 0; i < count; ++i)
        texts[i]->SetValidator(wxGenericValidator(&fields[i]));
}

void bind_title_sheet(TitleSheetControls& c, wxString* header, wxString* left, wxString* right,
                      wxString* approve, wxString* main, wxString* footer)
{
    bind_texts(c.header, header, 4);
    bind_texts(c.leftHeader, left, 5);
    bind_texts(c.rightHeader, right, 4);
    bind_texts(c.approve, approve, 3);
    bind_texts(c.main, main, 4);
    bind_texts(c.footer, footer, 2);
}
