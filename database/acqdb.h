// The acquisition database of one instrument: "qmt880<suffix>.db" in the documents
// folder, fixed layout version 1.1, written in buffered transactions by the instrument's
// acquisition thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <wx/string.h>

class DeviceRecord;
class wxSQLite3Database;

// Pending SQL statements and the snapshots they hold.
struct SqlBuffer {
    std::vector<wxString> statements;
    int pending = 0;
};

class AcquisitionDb {
public:
    // `log` receives every line the writer reports (the thread's WriteText).
    explicit AcquisitionDb(std::function<void(const wxString&)> log);
    ~AcquisitionDb();
    AcquisitionDb(const AcquisitionDb&) = delete;
    AcquisitionDb& operator=(const AcquisitionDb&) = delete;

    // Closes the current database and opens the one named by the record's m_DB_suffix
    // (in g_user_dir), creating the layout. The record is the thread-side record.
    void InitDB(const DeviceRecord& rec);
    // Writes what is pending (forced) and closes; the file name stays claimed.
    void CloseDB();
    // Adds one snapshot of the thread-side record, then WriteSqlBufToDB(forced).
    void FillSqlBuf(const DeviceRecord& rec, bool forced);
    // Executes the buffer in one transaction when more than 10 snapshots are pending
    // or when forced.
    void WriteSqlBufToDB(bool forced);
    // At the thread's end: write pending (forced), close, release the file name.
    void Shutdown();

    bool IsOpen() const;
    int Pending() const { return m_sqlBuf.pending; }
    int DbSlot() const { return m_dbSlot; }

private:
    std::function<void(const wxString&)> m_log;
    SqlBuffer m_sqlBuf;
    int m_dbSlot = -1;
    std::unique_ptr<wxSQLite3Database> m_db;
};
