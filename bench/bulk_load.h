// The floor of a journal conversion: the rows of a converted database read back into
// memory, then loaded through prepared statements in one transaction into a fresh file.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>
#include <wx/filefn.h>

namespace benchutil {

// 16 bytes a cell, so that the reference's own copy of the rows stays small; a text is
// an index into the table's texts.
struct Cell {
    // A Null cell leaves the union unset; a Text cell keeps its index into the table's texts in
    // `i`.
    enum Type : char { Null, Int, Real, Text } type = Null;
    union {
        long long i;
        double d;
    };
};
// One table as read back: its own CREATE statement, an insert over every column but the first, and
// its rows.
struct Table {
    std::string create;
    std::string insert;
    int columns = 0;
    // Cell of row r, column c is at r * columns + c; with 3 columns, row 2 column 1 is cell 7.
    std::vector<Cell> cells;   // row after row
    std::vector<std::string> texts;
};

// Every table of a converted database with its rows, and its index statements.
inline std::vector<Table> read_back(const std::string& file, std::vector<std::string>& indexes)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::vector<Table> tables;
    sqlite3_stmt* st = nullptr;
    // Index statements are kept apart so that they run only after the rows are loaded; every other
    // entry is read back as a table.
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", -1, &st,
                       nullptr);
    std::vector<std::pair<std::string, std::string>> names;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        if (type == "index")
            indexes.push_back(sql);
        else
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sql);
    }
    sqlite3_finalize(st);
    for (const auto& [name, sql] : names) {
        Table t;
        t.create = sql;
        // Rows come in rowid order, so they are inserted again in the order they were written.
        sqlite3_prepare_v2(db, ("SELECT * FROM " + name + " ORDER BY rowid").c_str(), -1, &st, nullptr);
        const int n = sqlite3_column_count(st);
        // The key is left to SQLite, as a converter does.
        std::string columns, marks;
        // For columns X_id, Value, Base_id this builds "INSERT INTO X (Value, Base_id) VALUES (?,
        // ?)", and columns becomes 2.
        for (int c = 1; c < n; ++c) {
            columns += std::string(c > 1 ? ", " : "") + sqlite3_column_name(st, c);
            marks += c > 1 ? ", ?" : "?";
        }
        t.insert = "INSERT INTO " + name + " (" + columns + ") VALUES (" + marks + ")";
        t.columns = n - 1;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 1; c < n; ++c) {
                Cell cell;
                // The default branch also takes blobs, which are read through their text form.
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    cell.type = Cell::Int;
                    cell.i = sqlite3_column_int64(st, c);
                    break;
                case SQLITE_FLOAT:
                    cell.type = Cell::Real;
                    cell.d = sqlite3_column_double(st, c);
                    break;
                case SQLITE_NULL:
                    break;
                default:
                    cell.type = Cell::Text;
                    // The size is taken before the text is added, so it is the index the new text
                    // gets.
                    cell.i = static_cast<long long>(t.texts.size());
                    t.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                }
                t.cells.push_back(cell);
            }
        }
        sqlite3_finalize(st);
        tables.push_back(std::move(t));
    }
    sqlite3_close(db);
    return tables;
}

inline bool bulk_load(const std::string& file, const std::vector<Table>& tables, const std::vector<std::string>& indexes)
{
    // Any earlier file is removed first, so each load creates a fresh database.
    if (wxFileExists(file))
        wxRemoveFile(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        return false;
    // All tables, rows and indexes go into one exclusive transaction. `ok` gathers every step with
    // &=, so the load goes on after a failed step and still returns false.
    bool ok = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const Table& t : tables) {
        ok &= sqlite3_exec(db, t.create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_stmt* st = nullptr;
        ok &= sqlite3_prepare_v2(db, t.insert.c_str(), -1, &st, nullptr) == SQLITE_OK;
        // Each pass takes one row of `columns` cells.
        for (size_t row = 0; row < t.cells.size(); row += static_cast<size_t>(t.columns)) {
            for (int c = 0; c < t.columns; ++c) {
                const Cell& cell = t.cells[row + static_cast<size_t>(c)];
                switch (cell.type) {
                case Cell::Int: sqlite3_bind_int64(st, c + 1, cell.i); break;
                case Cell::Real: sqlite3_bind_double(st, c + 1, cell.d); break;
                case Cell::Text: {
                    const std::string& text = t.texts[static_cast<size_t>(cell.i)];
                    // SQLITE_STATIC is enough because the caller's tables, and so the texts,
                    // outlive every step of this statement.
                    sqlite3_bind_text(st, c + 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
                    break;
                }
                // Null cells, and any other type, are bound as NULL.
                default: sqlite3_bind_null(st, c + 1);
                }
            }
            ok &= sqlite3_step(st) == SQLITE_DONE;
            // The reset lets the same prepared statement run for the next row; every column is
            // bound again on each row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    // Indexes are built on the loaded rows inside the same transaction, before the commit.
    for (const std::string& i : indexes)
        ok &= sqlite3_exec(db, i.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    ok &= sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace benchutil
