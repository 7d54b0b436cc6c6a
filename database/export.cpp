#include "database/export.h"
#include "database/dbfile.h"

#include "device/parmtable.h"
#include "database/sqlite_startup.h"
#include "device/atomicfile.h"
#include "device/globals.h"
#include "device/texts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>
// The wrapper's enumerations reuse names that sqlite3.h defines as macros: it goes first.
#include <wx/wxsqlite3.h>
#include <sqlite3.h>

namespace {

constexpr int kBusyTimeoutMs = 60000;
constexpr size_t kFlushBytes = 1 << 20;

// The wrapper's connection with its raw handle, for streaming rows without a text object
// per field.
class ExportDb : public wxSQLite3Database {
public:
    explicit ExportDb(const wxString& path)
    {
        sqlite_startup();
        // The export only reads, and a file that is not there is not created; but a file
        // left with a hot rollback journal (the workstation killed during a commit) can
        // only be read once the journal is rolled back, which takes write access. SQLite
        // falls back to reading a file that cannot be written.
        Open(path, wxEmptyString, WXSQLITE_OPEN_READWRITE);
        SetBusyTimeout(kBusyTimeoutMs);
    }
    ~ExportDb() override
    {
        if (IsOpen())
            Close();
    }
    sqlite3* Handle() { return static_cast<sqlite3*>(GetDatabaseHandle()); }
};

[[noreturn]] void raise(sqlite3* db, int rc)
{
    throw wxSQLite3Exception(rc, wxString::FromUTF8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const wxString& sql) : m_db(db)
    {
        const wxScopedCharBuffer text = sql.utf8_str();
        const int rc = sqlite3_prepare_v2(db, text.data(), -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK)
            raise(db, rc);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // True at a row, false at the end.
    bool Step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        raise(m_db, rc);
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

wxString column_text(wxSQLite3ResultSet& rs)
{
    return rs.IsNull(0) ? wxString() : rs.GetAsString(0);
}

wxDateTime stored_time(const wxString& text)
{
    wxDateTime dt;
    wxString::const_iterator end;
    if (text.empty() || !dt.ParseFormat(text, "%Y-%m-%d %H:%M:%S", &end) || end != text.end())
        return wxDateTime();
    return dt;
}

// Writes the CSV text: ASCII goes through as it is, anything else is converted from
// SQLite's UTF-8 into the file's 8-bit encoding. The text is gathered and handed to the
// file a megabyte at a time; the first write that fails stops every later one.
class CsvWriter {
public:
    CsvWriter(AtomicFile& file, wxFontEncoding encoding) : m_file(file), m_conv(encoding)
    {
        m_buf.reserve(kFlushBytes + 64 * 1024);
    }

    void Field(const unsigned char* text, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            if (text[i] >= 0x80) {
                Convert(reinterpret_cast<const char*>(text), size);
                return;
            }
        }
        m_buf.append(reinterpret_cast<const char*>(text), size);
    }
    void Char(char c) { m_buf.push_back(c); }
    void EndLine()
    {
        m_buf.append("\r\n");
        if (m_buf.size() >= kFlushBytes)
            Flush();
    }
    bool Flush()
    {
        const bool ok = m_file.Write(m_buf.data(), m_buf.size()) && m_file.Check();
        m_buf.clear();
        return ok;
    }
    bool Failed() const { return m_file.fault() != AtomicFile::Fault::None; }

private:
    void Convert(const char* utf8, size_t size)
    {
        const wxString text = wxString::FromUTF8(utf8, size);
        const wxCharBuffer bytes = text.mb_str(m_conv);
        if (bytes.length() > 0 || text.empty()) {
            m_buf.append(bytes.data(), bytes.length());
            return;
        }
        // A character the 8-bit encoding lacks: that character becomes "?".
        for (const wxUniChar c : text) {
            const wxCharBuffer one = wxString(c).mb_str(m_conv);
            if (one.length() > 0)
                m_buf.append(one.data(), one.length());
            else
                m_buf.push_back('?');
        }
    }

    AtomicFile& m_file;
    wxCSConv m_conv;
    std::string m_buf;
};

// Lets the observer answer while SQLite prepares the first row.
struct WaitContext {
    ExportObserver* observer;
    bool started = false;     // the first row is there: rows report from now on
    bool cancelled = false;
};

int on_sqlite_progress(void* p)
{
    auto* c = static_cast<WaitContext*>(p);
    if (c->started || carry_on([c] { return c->observer->Waiting(); }))
        return 0;
    c->cancelled = true;
    return 1;   // interrupts the statement
}

} // namespace

ExportDbError export_db_error(const wxString& database, const wxSQLite3Exception& e)
{
    ExportDbError error;
    error.text = database_read_error(database, e.GetErrorCode(), e.GetMessage());
    // A file that went away, or a folder under its name: SQLite only says, twice over, that
    // it could not open it.
    if (database_file_problem(database).empty())
        error.detail = wxString::Format("%s: %d:%s", database, e.GetErrorCode(), e.GetMessage());
    return error;
}

ExportOverview read_export_overview(const wxString& database)
{
    ExportOverview o;
    try {
        ExportDb db(database);
        {
            wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT COUNT (*) FROM Base;");
            if (!rs.NextRow())
                return o;
            o.count = rs.IsNull(0) ? 0 : rs.GetInt64(0).GetValue();
            o.info += wxString::Format(L"Всего в базе данных %lld %s\n", o.count,
                                       russian_plural(o.count, L"запись", L"записи", L"записей"));
        }
        {
            wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT MIN(DateTimeQMT) FROM Base;");
            if (!rs.NextRow())
                return o;
            o.earliest = column_text(rs);
            o.earliestTime = stored_time(o.earliest);
            o.info += wxString::Format(L"Самая ранняя запись имеет дату %s\n", o.earliest);
        }
        {
            wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT MAX(DateTimeQMT) FROM Base;");
            if (!rs.NextRow())
                return o;
            o.latest = column_text(rs);
            o.latestTime = stored_time(o.latest);
            o.info += wxString::Format(L"Самая свежая запись имеет дату %s\n", o.latest);
        }
        o.complete = true;
    } catch (const wxSQLite3Exception& e) {
        const ExportDbError error = export_db_error(database, e);
        o.error = error.text;
        o.errorDetail = error.detail;
    }
    return o;
}

wxString export_column_list(const bool* flags)
{
    wxString list;
    auto add = [&list](const wxString& column) {
        if (!list.empty())
            list += ", ";
        list += column;
    };
    for (int i = 0; i < N_PARMS; ++i) {
        if (!flags[i])
            continue;
        const wxString n = ParmTable[i].name;
        switch (ParmTable[i].count) {
        case 1:
            add(n + ".Value as " + n + "_Value");
            break;
        case 50:
            for (int k = 1; k <= 50; ++k)
                add(wxString::Format("%s.H%d as %s_H%d", n, k, n, k));
            break;
        default:
            for (const char* c : {"L1", "L2", "L3", "SUM"}) {
                if (c[0] == 'S' && ParmTable[i].count != 4)
                    break;
                add(n + "." + c + " as " + n + "_" + c);
            }
            break;
        }
    }
    return list;
}

wxString export_join_list(const bool* flags)
{
    wxString list;
    for (int i = 0; i < N_PARMS; ++i) {
        if (!flags[i])
            continue;
        const wxString n = ParmTable[i].name;
        if (!list.empty())
            list += " ";
        list += "left join " + n + " on " + n + ".Base_id=Base.Base_id";
    }
    return list;
}

wxString export_interval_clause(const wxString& start, const wxString& end)
{
    return wxString::Format(" where Base.DateTimeQMT between '%s' and '%s';", start, end);
}

wxString export_data_query(const bool* flags, const wxString& clause)
{
    wxString sql = "select Base.DateTimePC as DTPC, Base.DateTimeQMT as DTQMT, Base.Rejim as Rejim";
    const wxString columns = export_column_list(flags);
    if (!columns.empty())
        sql += ", " + columns;
    sql += " from Base";
    const wxString joins = export_join_list(flags);
    if (!joins.empty())
        sql += " " + joins;
    return sql + clause;
}

wxString export_count_query(const wxString& clause)
{
    return "SELECT COUNT (*) FROM Base" + clause;
}

bool export_target_is_database(const wxString& csv, const wxString& database)
{
    // The file under any name (a link, another spelling, a hard link), or a side file that
    // SQLite keeps beside it under the name given or the file's real name: writing to the
    // journal of a database left by a crash destroys what it needs to roll back.
    const wxString target = canonical_file_name(csv);
    struct stat t {};
    const bool target_exists = ::stat(csv.fn_str(), &t) == 0;
    for (const wxString& base : {database, canonical_file_name(database)}) {
        for (const char* side : {"", "-journal", "-wal", "-shm"}) {
            const wxString name = base + side;
            if (target == canonical_file_name(name))
                return true;
            struct stat s {};
            if (target_exists && ::stat(name.fn_str(), &s) == 0 && t.st_dev == s.st_dev && t.st_ino == s.st_ino)
                return true;
        }
    }
    return false;
}

ExportOutcome export_csv(const ExportJob& job, ExportObserver& observer)
{
    ExportOutcome out;
    if (export_target_is_database(job.csv, job.database)) {
        out.status = ExportStatus::FileError;
        out.error = wxString::Format(L"Файл экспорта %s \u2014 это сама база данных или ее журнал: экспорт не выполнен",
                                     job.csv);
        return out;
    }
    AtomicFile file;
    WaitContext wait{&observer};
    try {
        // The database first: a file that is not there or not a database, or an interval
        // without rows, leaves the target as it was.
        ExportDb db(job.database);
        {
            Statement count(db.Handle(), export_count_query(job.clause));
            if (!count.Step()) {
                out.status = ExportStatus::NoResult;
                return out;
            }
            out.count = sqlite3_column_int64(count.get(), 0);
        }
        if (out.count <= 0) {
            out.status = ExportStatus::NoRows;
            return out;
        }
        if (!file.Open(job.csv)) {
            out.status = ExportStatus::FileError;
            out.error = file.fault() == AtomicFile::Fault::Create
                            ? wxString::Format(L"Не удалось создать файл экспорта %s: %s", job.csv,
                                               wxSysErrorMsgStr(static_cast<unsigned long>(file.error_number())))
                            : file.Reason();
            return out;
        }
        observer.Begin(out.count);

        CsvWriter csv(file, job.encoding);
        Statement data(db.Handle(), export_data_query(job.flags, job.clause));
        sqlite3_progress_handler(db.Handle(), std::max(1, job.waitSteps), on_sqlite_progress, &wait);
        sqlite3_stmt* s = data.get();
        const int columns = sqlite3_column_count(s);
        while (data.Step()) {
            wait.started = true;
            if (out.rows == 0) {
                for (int i = 0; i < columns; ++i) {
                    if (i)
                        csv.Char(job.separator);
                    const char* name = sqlite3_column_name(s, i);
                    csv.Field(reinterpret_cast<const unsigned char*>(name ? name : ""),
                              name ? std::char_traits<char>::length(name) : 0);
                }
                csv.EndLine();
            }
            for (int i = 0; i < columns; ++i) {
                if (i)
                    csv.Char(job.separator);
                if (sqlite3_column_type(s, i) == SQLITE_NULL)
                    continue;
                const unsigned char* text = sqlite3_column_text(s, i);
                csv.Field(text, static_cast<size_t>(sqlite3_column_bytes(s, i)));
            }
            csv.EndLine();
            // A full disk stays full: nothing after the first failed write can land.
            if (csv.Failed())
                break;
            ++out.rows;
            if (!carry_on([&] { return observer.Row(out.rows); })) {
                out.status = ExportStatus::Cancelled;
                break;
            }
        }
        csv.Flush();
    } catch (const wxSQLite3Exception& e) {
        if (wait.cancelled) {
            out.status = ExportStatus::Cancelled;
        } else {
            out.status = ExportStatus::DbError;
            const ExportDbError error = export_db_error(job.database, e);
            out.error = error.text;
            out.errorDetail = error.detail;
        }
    }
    // Only a complete export replaces the target; anything else leaves it as it was.
    if (out.status == ExportStatus::Done && file.Commit())
        return out;
    if (file.fault() != AtomicFile::Fault::None)
        out.errorDetail.clear();
    if (file.fault() == AtomicFile::Fault::Replace) {
        out.status = ExportStatus::FileError;
        out.error = file.Reason();
    } else if (file.fault() != AtomicFile::Fault::None) {
        out.status = ExportStatus::FileError;
        // What the user finds under the name: no file, or the one that was there, as it was.
        out.error = wxString::Format(L"Ошибка записи файла экспорта %s: %s. %s", job.csv,
                                     wxSysErrorMsgStr(static_cast<unsigned long>(file.error_number())),
                                     file.replaces() ? wxString(L"Прежний файл сохранен")
                                                     : wxString(L"Неполный файл удален"));
    }
    file.Discard();
    return out;
}
