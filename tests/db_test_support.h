// Reading a database in the tests through a connection of its own.
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <string>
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

// Fills the first page of `table` with garbage: the file still opens, and reading the
// table finds it damaged.
inline void damage_table(const wxString& file, const wxString& table)
{
    const Rows page = query_db(file, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "';");
    const Rows size = query_db(file, "PRAGMA page_size;");
    ASSERT_EQ(page.size(), 1u) << "no table " << table;
    long number = 0, bytes = 0;
    ASSERT_TRUE(page[0][0].ToLong(&number) && number > 1 && size[0][0].ToLong(&bytes));
    std::fstream out(file.ToStdString(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp((number - 1) * bytes);
    out << std::string(static_cast<size_t>(bytes), '\xff');
    ASSERT_TRUE(out.good());
}

} // namespace testsupport
