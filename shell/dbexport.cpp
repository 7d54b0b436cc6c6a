/*
 * Builds the CSV export dialog and runs an export from it. export_db_command has the user choose a
 * database and shows DBExportWrapper only when the database's overview was read without error. The
 * wrapper fills the interval and a parameter grid whose validator is bound to the caller's flags
 * array. OnExport turns the controls into an ExportJob, runs export_csv with ExportProgress as its
 * observer, reports the outcome through a message box or the log, and ends the dialog.
 */
#include "shell/dbexport.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include "shell/app.h"
#include "shell/choosers.h"
#include "shell/escapeclose.h"
#include "database/export.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "device/texts.h"
#include "shell/val.h"

namespace {

wxCalendarCtrl* make_calendar(wxWindow* parent)
{
    // With wxDefaultDateTime the calendar starts on today's date; the wrapper sets it from the
    // database when the overview is complete.
    auto* cal = new wxCalendarCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition,
                                   wxDefaultSize, wxCAL_SHOW_HOLIDAYS);
    cal->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                        wxFONTWEIGHT_BOLD));
    return cal;
}

// The box shows its last message; SQLite's own words go before it, into the box's details.
void log_error(const wxString& text, const wxString& detail)
{
    if (!detail.empty())
        wxLogMessage("%s", detail);
    wxLogError("%s", text);
}

} // namespace

DBExport::DBExport(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE)
{
    // Lets Validate and TransferDataFromWindow reach the validator set on the parameter grid,
    // which is a child of a static box, not of the dialog.
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                   wxFONTWEIGHT_NORMAL));
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Read-only; the wrapper fills it with the overview's info text.
    m_textInfo = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY);
    top->Add(m_textInfo, 1, wxALL | wxEXPAND, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* interval = new wxStaticBoxSizer(wxHORIZONTAL, this, L"Интервал экспорта");
    auto* from = new wxStaticBoxSizer(wxVERTICAL, interval->GetStaticBox(), L"От");
    m_textStartTime = new wxTextCtrl(from->GetStaticBox(), wxID_ANY, wxEmptyString,
                                     wxDefaultPosition, wxSize(100, -1));
    from->Add(m_textStartTime, 0, wxALL, 5);
    m_calendarStart = make_calendar(from->GetStaticBox());
    from->Add(m_calendarStart, 0, wxALL, 5);
    interval->Add(from, 1, wxALL | wxEXPAND, 5);
    auto* to = new wxStaticBoxSizer(wxVERTICAL, interval->GetStaticBox(), L"До");
    m_textEndTime = new wxTextCtrl(to->GetStaticBox(), wxID_ANY, wxEmptyString,
                                   wxDefaultPosition, wxSize(100, -1));
    to->Add(m_textEndTime, 0, wxALL, 5);
    m_calendarEnd = make_calendar(to->GetStaticBox());
    to->Add(m_calendarEnd, 0, wxALL, 5);
    interval->Add(to, 1, wxALL | wxEXPAND, 5);
    row->Add(interval, 1, wxALL | wxEXPAND, 5);
    const wxString separators[] = {L"Пробел", L"Табулятор", L"Запятая", L"Точка с запятой"};
    m_radioSeparator = new wxRadioBox(this, wxID_ANY, L"Разделитель", wxDefaultPosition,
                                      wxDefaultSize, 4, separators, 1, wxRA_SPECIFY_COLS);
    // export_separator receives the selected index, so this order fixes which separator each index
    // means; index 3 is preselected.
    m_radioSeparator->SetSelection(3);
    row->Add(m_radioSeparator, 0, wxEXPAND, 0);
    top->Add(row, 1, wxALL | wxEXPAND, 5);

    auto* parms = new wxStaticBoxSizer(wxVERTICAL, this, L"Установка экспортируемых параметров:");
    m_gridParms = new wxGrid(parms->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(600, 200));
    // The grid starts with no rows: the wrapper appends one per parameter, and only for a complete
    // overview.
    m_gridParms->CreateGrid(0, 2);
    m_gridParms->EnableEditing(true);
    m_gridParms->EnableGridLines(true);
    m_gridParms->EnableDragGridSize(false);
    m_gridParms->SetMargins(0, 0);
    m_gridParms->SetColSize(0, 307);
    m_gridParms->SetColSize(1, 138);
    m_gridParms->EnableDragColMove(false);
    m_gridParms->EnableDragColSize(true);
    m_gridParms->SetColLabelSize(30);
    m_gridParms->SetColLabelValue(0, L"Параметр");
    m_gridParms->SetColLabelValue(1, L"Экспортировать");
    m_gridParms->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_gridParms->EnableDragRowSize(true);
    m_gridParms->SetRowLabelSize(80);
    m_gridParms->SetRowLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_gridParms->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);
    parms->Add(m_gridParms, 1, wxALL | wxEXPAND, 5);
    top->Add(parms, 0, wxALL | wxEXPAND, 5);

    auto* buttons = new wxGridSizer(1, 2, 0, 0);
    m_buttonExport = new wxButton(this, wxID_ANY, L"Экспорт");
    buttons->Add(m_buttonExport, 0, wxALL | wxALIGN_CENTER, 5);
    m_buttonExit = new wxButton(this, wxID_ANY, L"Выход");
    buttons->Add(m_buttonExit, 0, wxALL | wxALIGN_CENTER, 5);
    top->Add(buttons, 0, wxEXPAND, 5);

    SetSizer(top);
    Layout();
    Centre(wxBOTH);

    Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(DBExport::OnUpdateUI));
    m_buttonExport->Connect(wxEVT_BUTTON, wxCommandEventHandler(DBExport::OnExport), nullptr, this);
    m_buttonExit->Connect(wxEVT_BUTTON, wxCommandEventHandler(DBExport::OnExit), nullptr, this);
}

DBExport::~DBExport()
{
    Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(DBExport::OnUpdateUI));
    m_buttonExport->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(DBExport::OnExport), nullptr, this);
    m_buttonExit->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(DBExport::OnExit), nullptr, this);
}

// ---------------------------------------------------------------------------------------

DBExportWrapper::DBExportWrapper(wxWindow* parent, bool* flags, const wxFileName& database)
    : DBExportWrapper(parent, flags, database, read_export_overview(database.GetFullPath()))
{
}

// Takes an overview that was already read, so export_db_command reads the file once and can refuse
// it before any dialog exists.
DBExportWrapper::DBExportWrapper(wxWindow* parent, bool* flags, wxFileName database,
                                 const ExportOverview& o)
    : DBExport(parent, L"Настройки экспорта", wxSize(908, 669)),
      m_database(std::move(database)), m_flags(flags)
{
    // "Выход" keeps the ticked parameters; Escape, as the close box, keeps nothing.
    escape_closes(*this);
    // The info is shown for any overview; an incomplete one leaves the calendars on today and the
    // grid without rows, so there is nothing to tick.
    m_textInfo->AppendText(o.info);
    if (o.complete) {
        // A missing earliest or latest time falls back to now, so both calendars and both time
        // fields get a valid date.
        const wxDateTime start = o.earliestTime.IsValid() ? o.earliestTime : wxDateTime::Now();
        const wxDateTime end = o.latestTime.IsValid() ? o.latestTime : wxDateTime::Now();
        m_calendarStart->SetDate(start);
        m_textStartTime->SetValue(TimeToStr(start));
        m_calendarEnd->SetDate(end);
        m_textEndTime->SetValue(TimeToStr(end));

        // Row i shows ParmTable[i]: there are N_PARMS rows, the same count the validator is given.
        m_gridParms->AppendRows(N_PARMS);
        m_gridParms->SetColFormatBool(1);
        for (int i = 0; i < N_PARMS; ++i) {
            m_gridParms->SetCellValue(i, 0, ParmTable[i].description);
            m_gridParms->SetReadOnly(i, 0);
            // Each cell of column 1 gets its own renderer and editor, which draw and edit it as a
            // check box.
            m_gridParms->SetCellRenderer(i, 1, new wxGridCellBoolRenderer);
            m_gridParms->SetCellEditor(i, 1, new wxGridCellBoolEditor);
        }
        // Widens the column to the longest description and keeps it at least that wide, overriding
        // the fixed width set in DBExport.
        m_gridParms->AutoSizeColumn(0, true);
        m_gridParms->SetValidator(wxExportParamsValidator(m_flags, N_PARMS));
    }
}

namespace {

// The progress dialog of one export: created when the count is known, updated at most
// every 50 ms (each update lets the toolkit repaint, which costs more than a row).
class ExportProgress : public ExportObserver {
public:
    explicit ExportProgress(wxWindow* parent) : m_parent(parent) {}

    void Begin(long long count) override
    {
        // The dialog's range is an int: a count of 3,000,000,000 is capped at INT_MAX, and Row
        // caps its value at the same maximum.
        m_max = static_cast<int>(std::min<long long>(count, INT_MAX));
        // wxPD_AUTO_HIDE hides the dialog when its value reaches the maximum, before Close
        // destroys it.
        m_dialog = std::make_unique<wxProgressDialog>(
            L"Прогресс...", L"Идет экспорт CSV", m_max, m_parent,
            wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME |
                wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME);
    }

    // Before the first row the bar only shows that the export is alive.
    bool Waiting() override
    {
        // Between due updates it answers "go on" without touching the dialog.
        if (!Due(false))
            return true;
        // Pulse returns false once the cancel button was pressed; Cancel then asks, and a No keeps
        // the export going.
        return m_dialog->Pulse() || !Cancel();
    }

    bool Row(long long written) override
    {
        // The acquisition thread may add rows after the count: the bar stops at its end.
        const int value = static_cast<int>(std::min<long long>(written, m_max));
        // Reaching the maximum is always due, so the bar ends full: with m_max 200, Update(200)
        // runs even 10 ms after the previous update.
        if (!Due(value == m_max))
            return true;
        return m_dialog->Update(value) || !Cancel();
    }

    // Destroys the dialog so it is gone before the outcome box appears.
    void Close() { m_dialog.reset(); }

private:
    bool Due(bool last)
    {
        const wxMilliClock_t now = wxGetLocalTimeMillis().GetValue();
        if (!last && now - m_last < 50)
            return false;
        m_last = now;
        return true;
    }

    // The user pressed the cancel button: true when the export is to end. A progress
    // dialog cannot own a modal box (the toolkit hands it to the main window instead, which
    // then covers both dialogs): the question goes over the export dialog, and the progress
    // dialog is brought back on top when the export goes on.
    bool Cancel()
    {
        const int answer = wxMessageBox(L"Вы действительно хотите прервать экспорт?",
                                        L"Вопрос процесса", wxYES_NO | wxICON_QUESTION, m_parent);
        if (answer == wxYES)
            return true;
        // Resume clears the aborted state the cancel button set, so later Update and Pulse calls
        // return true again.
        m_dialog->Resume();
        m_dialog->Raise();
        return false;
    }

    wxWindow* m_parent;
    std::unique_ptr<wxProgressDialog> m_dialog;
    int m_max = 0;
    wxMilliClock_t m_last = 0;
};

} // namespace

void DBExportWrapper::OnExport(wxCommandEvent&)
{
    // A grid that does not validate stops the export before any file is chosen.
    if (!Validate())
        return;
    // Moves the ticks into the flags array that the job carries.
    TransferDataFromWindow();

    // Proposes the database's own name with a csv extension, in the database's folder.
    wxFileName proposed(m_database);
    proposed.SetExt("csv");
    wxFileDialog chooser(this, L"Выберите файл экспорта", proposed.GetPath(wxPATH_GET_VOLUME),
                         proposed.GetFullName(), L"файл экспорта (*.csv)|*.csv", wxFD_SAVE);
    if (show_chooser(chooser) != wxID_OK)
        return;

    ExportJob job;
    job.database = m_database.GetFullPath();
    job.csv = chosen_path(chooser);
    job.flags = m_flags;
    // Each bound joins its calendar's date with its text field's time into an SQL value for the
    // query's clause.
    job.clause = export_interval_clause(
        DateTimeToSqlStr(m_calendarStart->GetDate(), m_textStartTime->GetValue()),
        DateTimeToSqlStr(m_calendarEnd->GetDate(), m_textEndTime->GetValue()));
    job.separator = export_separator(m_radioSeparator->GetSelection());
    job.encoding = static_cast<wxFontEncoding>(wxGetApp().m_systemEncoding);

    ExportProgress progress(this);
    // export_csv reports through progress and returns its outcome; Close removes the progress
    // dialog before any message box appears.
    const ExportOutcome out = export_csv(job, progress);
    progress.Close();
    switch (out.status) {
    case ExportStatus::Done:
        wxMessageBox(L"Экспорт завершен", L"успешно", wxOK | wxICON_INFORMATION, this);
        break;
    case ExportStatus::Cancelled:
        // Only a complete export replaces the file: a broken-off one leaves it as it was.
        wxMessageBox(wxString::Format(L"Экспорт прерван, файл %s не записан", job.csv), L"Сообщение",
                     wxOK | wxICON_INFORMATION, this);
        break;
    case ExportStatus::NoResult:
        wxLogError(L"Вернулся нулевой результат запроса");
        break;
    case ExportStatus::NoRows:
        wxLogError(L"В базе данных нет записей");
        break;
    case ExportStatus::FileError:
    case ExportStatus::DbError:
        // File and database errors carry their own text, with SQLite's detail when there is any.
        log_error(out.error, out.errorDetail);
        break;
    }
    // Every outcome, failures and cancels included, ends the dialog.
    Finish();
}

void DBExportWrapper::Finish()
{
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}

void DBExportWrapper::OnExit(wxCommandEvent&)
{
    // Validate's result is not checked: leaving moves the grid's ticks into the flags whatever it
    // reports.
    Validate();
    TransferDataFromWindow();
    Finish();
}

void export_db_command(wxWindow* parent, bool* flags)
{
    // Opens in the user's directory with *.db proposed as the file name.
    wxFileDialog chooser(parent, L"Выберите базу данных", g_user_dir, "*.db",
                         L"файлы БД (*.db)|*.db", wxFD_OPEN);
    if (show_chooser(chooser) != wxID_OK)
        return;
    const wxFileName database(chosen_path(chooser));
    // A file that cannot be read has nothing to export: the box says why, and no dialog
    // follows it.
    const ExportOverview overview = read_export_overview(database.GetFullPath());
    if (!overview.error.empty()) {
        log_error(overview.error, overview.errorDetail);
        return;
    }
    // Reuses the overview read above, so the file is not read again.
    DBExportWrapper dialog(parent, flags, database, overview);
    // Returns when OnExport or OnExit ends the dialog, or when Escape closes it.
    dialog.ShowModal();
}
