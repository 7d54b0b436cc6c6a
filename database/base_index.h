// The index on Base_id of every table that refers to Base.
#pragma once

#include <wx/wxsqlite3.h>

// Every reader joins its quantity tables to Base by Base_id. Without an index on that
// column SQLite builds a temporary one for each statement, so a read of one hour costs as
// much as the whole file. The writers own the index: each table that has a Base_id
// column (Base itself aside) gets "<table>BaseIndex" unless it has it already; a file
// that already has them is not changed. Throws the database layer's exception.
void create_base_id_indexes(wxSQLite3Database& db);
