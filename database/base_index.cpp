/*
 * Builds one "<table>BaseIndex" per table with a Base_id column, Base aside: the table names are
 * read first, then each gets CREATE INDEX IF NOT EXISTS.
 */
#include "database/base_index.h"

#include <vector>

void create_base_id_indexes(wxSQLite3Database& db)
{
    std::vector<wxString> tables;
    {
        // The result set ends with its block, so no index is created while sqlite_master is still
        // being read.
        wxSQLite3ResultSet rows = db.ExecuteQuery(
            "SELECT m.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
            "WHERE m.type = 'table' AND m.name <> 'Base' AND c.name = 'Base_id';");
        while (rows.NextRow())
            tables.push_back(rows.GetString(0));
    }
    for (const wxString& t : tables) {
        wxString quoted = t;
        // Doubling quotes keeps the name one identifier: a"b gives "a""bBaseIndex".
        quoted.Replace("\"", "\"\"");
        db.ExecuteUpdate("CREATE INDEX IF NOT EXISTS \"" + quoted + "BaseIndex\" ON \"" + quoted +
                         "\"(Base_id);");
    }
}
