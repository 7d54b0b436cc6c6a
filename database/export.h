// CSV export of an acquisition database: the overview of what a file holds, the queries
// for a set of ticked parameters and an interval, and the writer of the CSV file. No
// windows: the export dialog asks, shows progress and reports.
#pragma once

#include "device/texts.h" // export_separator

#include <wx/datetime.h>
#include <wx/fontenc.h>
#include <wx/string.h>

class wxSQLite3Exception;

// A database error of the export as the user is told it: `text`, in Russian, names the file
// and what is wrong with it (database/dbfile.h); `detail` is what SQLite said, as
// "<database>: <result code>:<message>", for the box's details (none when the file is
// missing, a folder or unreadable: SQLite then only says that it could not open it).
struct ExportDbError {
    wxString text;
    wxString detail;
};
ExportDbError export_db_error(const wxString& database, const wxSQLite3Exception& e);

// What an acquisition database holds, read in this order; `info` gains one line per
// query that succeeded. `complete` is false when a database error stopped the reading
// (its text in `error`).
struct ExportOverview {
    wxString info;
    long long count = 0;
    wxString earliest, latest;           // as stored; empty when there is no snapshot
    wxDateTime earliestTime, latestTime; // invalid when empty or not a time
    bool complete = false;
    wxString error;
    wxString errorDetail;   // export_db_error
};
ExportOverview read_export_overview(const wxString& database);

// The pieces of the queries, for 59 export flags in ParmTable order.
wxString export_column_list(const bool* flags);
wxString export_join_list(const bool* flags);
// " where Base.DateTimeQMT between '<start>' and '<end>';" (texts as DateTimeToSqlStr
// gives them).
wxString export_interval_clause(const wxString& start, const wxString& end);
wxString export_data_query(const bool* flags, const wxString& clause);
wxString export_count_query(const wxString& clause);

// The CSV file named is the database itself (under any name) or its journal, WAL or
// shared-memory file: the export refuses it.
bool export_target_is_database(const wxString& csv, const wxString& database);

struct ExportJob {
    wxString database;
    wxString csv;            // replaced by a complete export only; never the database
    const bool* flags;       // 59, ParmTable order
    wxString clause;         // export_interval_clause
    char separator = ';';
    wxFontEncoding encoding = wxFONTENCODING_CP1251;   // of the CSV file's text
    // SQLite steps between two Waiting calls while the first row is prepared.
    int waitSteps = 100000;
};

// Told how the export goes; a false from Waiting or Row breaks the export off, as does a
// termination request (g_terminating), which is asked beside each of them.
class ExportObserver {
public:
    virtual ~ExportObserver() = default;
    // The count of snapshots in the interval, before the first row.
    virtual void Begin(long long /*count*/) {}
    // Now and then while the first row is being prepared (on a large file that never got
    // its Base_id index that takes seconds: SQLite indexes the parameter tables for the
    // joins first).
    virtual bool Waiting() { return true; }
    // After each row, with the number of rows written so far.
    virtual bool Row(long long /*written*/) { return true; }
};

enum class ExportStatus {
    Done,        // every row of the interval written
    Cancelled,   // broken off by the observer
    NoResult,    // the count query gave no row
    NoRows,      // no snapshot in the interval
    FileError,   // the target is the database or its journal, not a plain file, or could
                 // not be created or written
    DbError,     // a database error
};

struct ExportOutcome {
    ExportStatus status = ExportStatus::Done;
    long long count = 0;   // snapshots in the interval
    long long rows = 0;    // rows written
    wxString error;        // FileError and DbError
    wxString errorDetail;  // DbError: export_db_error
};

// The database is opened for writing where it can be (never created), so that a hot
// rollback journal is rolled back; nothing else is written to it. It is opened and counted
// before the file is touched. The rows go to a temporary file beside the target, which
// replaces the target only when every row is written (a link to a file stays a link, the
// file it leads to is replaced); every other outcome leaves the target as it was and no
// file of the export behind. A target that is not a plain file is refused.
// The file holds a header line (the column names) and one line per snapshot in the
// interval, fields joined by the separator, CR LF line ends, nothing quoted; an absent
// value is an empty field. The header comes with the first row. Rows are streamed: memory
// does not grow with their number.
ExportOutcome export_csv(const ExportJob& job, ExportObserver& observer);
