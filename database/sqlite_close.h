// Giving up a connection after an error.
#pragma once

#include <wx/wxsqlite3.h>

// Rolls back an open transaction and closes, ignoring errors: the error being handled is
// the one to report. Statements must be finalized first.
inline void rollback_and_close(wxSQLite3Database& db)
{
    try {
        if (db.IsOpen() && !db.GetAutoCommit())
            db.Rollback();
    } catch (const wxSQLite3Exception&) {
    }
    try {
        db.Close();
    } catch (const wxSQLite3Exception&) {
    }
}
