// Puts the two report-data dialogs behind the menu's report commands, and what the two
// dialogs share: their parent and the binding of the title sheet and of text arrays.
#pragma once

#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/notebook.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "setup/datevalidator.h"
#include "setup/reportforms.h"
#include "setup/validators.h"
#include "shell/valfilt.h"

class wxWindow;

void install_report_dialogs();

// The main frame, the parent of both dialogs.
wxWindow* report_dialog_parent();

// True when the report's database file `db` exists; otherwise a box over `parent` names
// it and the result is false. The reports only read their database: a name that is not a
// file would leave nothing to report on.
bool report_database_exists(wxWindow* parent, const wxString& db);

// Each text control bound to its string (the toolkit's generic validator).
void bind_texts(wxTextCtrl** texts, wxString* fields, int count);
void bind_title_sheet(TitleSheetControls& c, wxString* header, wxString* left, wxString* right,
                      wxString* approve, wxString* main, wxString* footer);

// What both forms bind alike: the notebook (to `page`), the title sheet, sheet 1 items 1
// to 6 with the date and the day count (1 to 7), the annex heading, the voltage class (to
// `unom`) and the database path.
template <class Form, class Record>
void bind_report_form(Form& f, Record& r, int* page, int* unom)
{
    f.m_notebook->SetValidator(wxNotebookValidator(page));
    bind_title_sheet(f.m_title, r.Header, r.LeftHeader, r.RightHeader, r.Approve, r.Main, r.Footer);
    SheetControls& s = f.m_sheet;
    bind_texts(s.page1_1, r.Page1_1, 2);
    bind_texts(s.page1_2, r.Page1_2, 1);
    bind_texts(s.page1_3, r.Page1_3, 3);
    s.begin->SetValidator(wxDateValidator(&r.dt_begin));
    s.days->SetValidator(wxRangeValidator(1, 7, &r.n_Dayes));
    bind_texts(s.page1_5, r.Page1_5, 1);
    bind_texts(s.page1_6, r.Page1_6, 4);
    bind_texts(f.m_textAttHeader, r.att_Header, 4);
    f.m_choiceUnom->SetValidator(wxGenericValidator(unom));
    f.m_textDB->SetValidator(wxGenericValidator(&r.DB));
}
