// The database export dialog: what an acquisition database holds, which parameters go
// into the CSV file, the interval and the separator. The form DBExport builds the controls;
// DBExportWrapper fills them and exports through database/export.h.
#pragma once

#include <wx/calctrl.h>
#include <wx/dialog.h>
#include <wx/filename.h>

struct ExportOverview;
class wxButton;
class wxGrid;
class wxRadioBox;
class wxTextCtrl;

class DBExport : public wxDialog {
public:
    DBExport(wxWindow* parent, const wxString& title, const wxSize& size);
    ~DBExport() override;

    wxTextCtrl* m_textInfo;
    wxTextCtrl* m_textStartTime;
    wxCalendarCtrl* m_calendarStart;
    wxTextCtrl* m_textEndTime;
    wxCalendarCtrl* m_calendarEnd;
    wxRadioBox* m_radioSeparator;
    wxGrid* m_gridParms;
    wxButton* m_buttonExport;
    wxButton* m_buttonExit;

protected:
    virtual void OnUpdateUI(wxUpdateUIEvent& event) { event.Skip(); }
    virtual void OnExport(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExit(wxCommandEvent& event) { event.Skip(); }
};

// Shown modally over one database; every way out from inside ends it with wxID_OK, and
// the grid's ticks go back into the export flags whenever "Экспорт" or "Выход" is pressed.
class DBExportWrapper : public DBExport {
public:
    // flags: the application's 59 export flags (ParmTable order), kept up to date. The
    // dialog shows the overview of the database (read here when not given); an overview
    // that a database error cut short leaves it empty.
    DBExportWrapper(wxWindow* parent, bool* flags, const wxFileName& database);
    DBExportWrapper(wxWindow* parent, bool* flags, wxFileName database,
                    const ExportOverview& overview);

    const wxFileName& Database() const { return m_database; }

protected:
    void OnUpdateUI(wxUpdateUIEvent&) override {}
    void OnExport(wxCommandEvent& event) override;
    void OnExit(wxCommandEvent& event) override;

private:
    // Ends the dialog with wxID_OK (hides it when it was not shown modally).
    void Finish();

    wxFileName m_database;
    bool* m_flags;
};

// The main frame's "Экспорт из БД": asks for a database and shows the dialog over it, or
// only the error box when the database cannot be read.
void export_db_command(wxWindow* parent, bool* flags);
