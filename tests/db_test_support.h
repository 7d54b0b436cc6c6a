// Reading a database in the tests through a connection of its own.
#pragma once

#include <vector>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

namespace testsupport {

using Rows = std::vector<std::vector<wxString>>;

// The rows of `sql` as texts; NULL reads "NULL".
inline Rows query_db(const wxString& file, const wxString& sql)
{
    wxSQLite3Database db;
    db.Open(file);
    db.SetBusyTimeout(5000);
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    Rows rows;
    while (rs.NextRow()) {
        std::vector<wxString> row;
        for (int c = 0; c < rs.GetColumnCount(); ++c)
            row.push_back(rs.IsNull(c) ? wxString("NULL") : rs.GetAsString(c));
        rows.push_back(row);
    }
    rs.Finalize();
    db.Close();
    return rows;
}

} // namespace testsupport
