/*
 * Binds the GOST R 54149-2010 dialog's controls to the global record g_Report2010Data through
 * validators on member copies. TransferDataToWindow clamps the record's page, voltage choice and
 * shifts into the controls' ranges before the base transfer shows them, and TransferDataFromWindow
 * clamps them again on the way back. OnOK reads the instrument's serial number from the chosen
 * database's folder and lets the default OK handling run only when that and the database check
 * succeed.
 */
#include "setup/Report2010Wrapper.h"

#include <algorithm>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "reports/reportfiles.h"
#include "reports/reportsettings.h"
#include "setup/datevalidator.h"
#include "setup/reportdialogs.h"
#include "setup/validators.h"
#include "shell/choosers.h"
#include "shell/valfilt.h"

namespace {

// The record's shift behind each spin control, in the page's order.
int* shift_field(Report2010Settings& r, int i)
{
    // The array's order must match Report2010Shift, and i must lie in [0, N_SHIFTS); for example,
    // SHIFT_F95M (6) yields &r.F95M.
    int* const fields[N_SHIFTS] = {&r.DUML1, &r.DUPL1, &r.DUML2, &r.DUPL2, &r.DUML3, &r.DUPL3,
                                   &r.F95M,  &r.F95P,  &r.F100M, &r.F100P, &r.K2U95, &r.K0U95,
                                   &r.K2U100, &r.K0U100, &r.FST, &r.FLT};
    return fields[i];
}

wxString folder_of(const wxString& path)
{
    // A full path such as "C:\data\qmt.db" gives "C:\data\" with its separator, while a bare
    // "qmt.db" gives an empty string, which OnOK relies on.
    return wxFileName(path).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

} // namespace

Report2010Wrapper::Report2010Wrapper(wxWindow* parent)
    : Report2010(parent ? parent : report_dialog_parent(), wxID_ANY,
                 L"Данные для отчета по ГОСТ Р 54149-2010")
{
    Report2010Settings& r = g_Report2010Data;
    // The validators point at m_page, m_unom and m_shift, so TransferDataToWindow must fill these
    // members before the base transfer runs.
    bind_report_form(*this, r, &m_page, &m_unom);
    bind_texts(m_textPage1_7, r.Page1_7, 4);
    for (int i = 0; i < N_SHIFTS; ++i)
        m_spinShift[i]->SetValidator(wxGenericValidator(&m_shift[i]));
    fit_report_form(this, m_sheet);
}

bool Report2010Wrapper::TransferDataToWindow()
{
    Report2010Settings& r = g_Report2010Data;
    // Holds the stored page within the notebook; for example, a CurrentPage of 9 with five pages
    // opens page 4.
    m_page = std::clamp(r.CurrentPage, 0, static_cast<int>(m_notebook->GetPageCount()) - 1);
    m_unom = std::clamp(r.Unom, 0, static_cast<int>(m_choiceUnom->GetCount()) - 1);
    for (int i = 0; i < N_SHIFTS; ++i)
        m_shift[i] = std::clamp(*shift_field(r, i), -kShiftLimit, kShiftLimit);
    return Report2010::TransferDataToWindow();
}

bool Report2010Wrapper::TransferDataFromWindow()
{
    // The validators copy the controls into the members first; if they fail, the record is left
    // untouched.
    if (!Report2010::TransferDataFromWindow())
        return false;
    Report2010Settings& r = g_Report2010Data;
    r.CurrentPage = m_page;
    // A choice with no selection yields -1, which is stored as 0.
    r.Unom = m_unom < 0 ? 0 : m_unom;
    for (int i = 0; i < N_SHIFTS; ++i)
        *shift_field(r, i) = std::clamp(m_shift[i], -kShiftLimit, kShiftLimit);
    return true;
}

void Report2010Wrapper::OnChooseDB(wxCommandEvent&)
{
    // The dialog opens in the folder of the path typed so far.
    wxFileDialog chooser(this, L"Выберите файл", folder_of(m_textDB->GetValue()), "qmt*.db",
                         L"DB файлы (*.db)|*.db", wxFD_SAVE);
    if (show_chooser(chooser) == wxID_OK)
        m_textDB->SetValue(chosen_path(chooser));
}

void Report2010Wrapper::OnOK(wxCommandEvent& event)
{
    const wxString db = m_textDB->GetValue();
    // The instrument's settings lie beside its journal database; a bare file name names
    // no folder to look in.
    const wxString folder = folder_of(db);
    wxString serial;
    if (folder.empty() || !read_instrument_serial(folder, serial)) {
        wxMessageBox(L"В рабочей директории нет файлов настроек прибора!", L"Ошибка",
                     wxOK | wxICON_ERROR, this);
        return;
    }
    // A false result keeps the dialog open.
    if (!report_database_exists(this, db))
        return;
    g_Report2010Data.Serial = serial;
    event.Skip();  // the toolkit validates, transfers and ends the dialog
}

int open_report2010(wxWindow* parent)
{
    // The dialog lives on the stack and is destroyed when the modal loop returns.
    Report2010Wrapper dialog(parent);
    return dialog.ShowModal();
}
