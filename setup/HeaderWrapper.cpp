/*
 * Runs the report-data dialog over the global report record. The constructor binds every control
 * to a field of g_ReportData through validators, so the toolkit's transfers move the values. The
 * two transfer overrides move the page and voltage-class values through clamped copies. OK is let
 * through only when the database file exists. open_report_header shows a dialog on the stack and
 * returns its modal result.
 */
#include "setup/HeaderWrapper.h"

#include <algorithm>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "database/appstate.h"
#include "device/globals.h"
#include "reports/reportsettings.h"
#include "setup/datevalidator.h"
#include "setup/reportdialogs.h"
#include "setup/validators.h"
#include "shell/choosers.h"
#include "shell/val.h"
#include "shell/valfilt.h"

HeaderWrapper::HeaderWrapper(wxWindow* parent)
    : Header(parent ? parent : report_dialog_parent(), wxID_ANY, L"Данные для отчета")
{
    ReportSettings& r = g_ReportData;
    bind_report_form(*this, r, &m_page, &m_unom);
    bind_texts(m_textPage1_7, r.Page1_7, 6);
    bind_texts(m_textPage1_8, r.Page1_8, 1);
    for (int d = 0; d < 7; ++d) {
        m_textMaxLoadBegin[d]->SetValidator(wxTimeValidator(&r.dt_max_load_begin[d]));
        m_textMaxLoadEnd[d]->SetValidator(wxTimeValidator(&r.dt_max_load_end[d]));
    }
    fit_report_form(this, m_sheet);
}

bool HeaderWrapper::TransferDataToWindow()
{
    // The clamps keep a stored value in range. With five pages, a stored page of 9 shows as page
    // 4, and -2 shows as page 0.
    m_page = std::clamp(g_ReportData.CurrentPage, 0, static_cast<int>(m_notebook->GetPageCount()) - 1);
    m_unom = std::clamp(g_ReportData.Unom, 0, static_cast<int>(m_choiceUnom->GetCount()) - 1);
    return Header::TransferDataToWindow();
}

bool HeaderWrapper::TransferDataFromWindow()
{
    if (!Header::TransferDataFromWindow())
        return false;
    g_ReportData.CurrentPage = m_page;
    // A choice with no selection would give -1, which is stored as 0.
    g_ReportData.Unom = m_unom < 0 ? 0 : m_unom;
    return true;
}

void HeaderWrapper::OnChooseDB(wxCommandEvent&)
{
    wxFileDialog chooser(this, L"Выберите файл", g_user_dir, "qmt*.db", L"DB файлы (*.db)|*.db",
                         wxFD_SAVE);
    if (show_chooser(chooser) == wxID_OK)
        m_textDB->SetValue(chosen_path(chooser));
}

void HeaderWrapper::OnOK(wxCommandEvent& event)
{
    // Returning without Skip keeps the toolkit's OK handling from running, so nothing is validated
    // or stored and the dialog stays open.
    if (!report_database_exists(this, m_textDB->GetValue()))
        return;
    event.Skip();  // the toolkit validates, transfers and ends the dialog
}

int open_report_header(wxWindow* parent)
{
    // The dialog lives on the stack and is destroyed once the modal loop returns.
    HeaderWrapper dialog(parent);
    return dialog.ShowModal();
}
