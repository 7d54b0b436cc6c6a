#include "database/export.h"

#include "device/parmtable.h"
#include "database/sqlite_startup.h"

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
// SQLite's UTF-8 into the file's 8-bit encoding.
class CsvWriter {
public:
    CsvWriter(FILE* file, wxFontEncoding encoding) : m_file(file), m_conv(encoding)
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
        if (!m_failed && !m_buf.empty() &&
            std::fwrite(m_buf.data(), 1, m_buf.size(), m_file) != m_buf.size()) {
            m_failed = true;
            m_errno = errno;
        }
        m_buf.clear();
        return !m_failed;
    }
    // Flushes the stream and closes the file; false at a write error (its errno kept).
    bool Close()
    {
        Flush();
        if (std::fflush(m_file) != 0 && !m_failed) {
            m_failed = true;
            m_errno = errno;
        }
        if (std::fclose(m_file) != 0 && !m_failed) {
            m_failed = true;
            m_errno = errno;
        }
        m_file = nullptr;
        return !m_failed;
    }
    bool Failed() const { return m_failed; }
    int Errno() const { return m_errno; }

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

    FILE* m_file;
    wxCSConv m_conv;
    std::string m_buf;
    bool m_failed = false;
    int m_errno = 0;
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
    if (c->started || c->observer->Waiting())
        return 0;
    c->cancelled = true;
    return 1;   // interrupts the statement
}

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

wxString export_error_text(const wxSQLite3Exception& e)
{
    return wxString::Format("%d:%s", e.GetErrorCode(), e.GetMessage());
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
            o.info += wxString::Format(L"Всего в базе данных %lld записей\n", o.count);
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
        o.error = export_error_text(e);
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

char export_separator(int choice)
{
    switch (choice) {
    case 0:
        return ' ';
    case 1:
        return '\t';
    case 2:
        return ',';
    default:
        return ';';
    }
}

bool export_target_is_database(const wxString& csv, const wxString& database)
{
    // The same file under any name: a link, another spelling of the path.
    struct stat target, source;
    return ::stat(csv.fn_str(), &target) == 0 && ::stat(database.fn_str(), &source) == 0 &&
           target.st_dev == source.st_dev && target.st_ino == source.st_ino;
}

ExportOutcome export_csv(const ExportJob& job, ExportObserver& observer)
{
    ExportOutcome out;
    // Opening the target for writing would truncate the database before a row is read.
    if (export_target_is_database(job.csv, job.database)) {
        out.status = ExportStatus::FileError;
        out.error = wxString::Format(L"Файл экспорта %s \u2014 это сама база данных: экспорт не выполнен",
                                     job.csv);
        return out;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(job.csv.fn_str(), "wb"));
    if (!file) {
        out.status = ExportStatus::FileError;
        out.error = wxString::Format(L"Не удалось создать файл экспорта %s", job.csv);
        return out;
    }
    CsvWriter csv(file.get(), job.encoding);
    WaitContext wait{&observer};
    try {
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
        observer.Begin(out.count);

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
            if (!observer.Row(out.rows)) {
                out.status = ExportStatus::Cancelled;
                break;
            }
        }
    } catch (const wxSQLite3Exception& e) {
        if (wait.cancelled) {
            out.status = ExportStatus::Cancelled;
        } else {
            out.status = ExportStatus::DbError;
            out.error = export_error_text(e);
        }
    }
    file.release();
    if (!csv.Close()) {
        // A partial file would only keep the disk full: it goes, whatever else happened.
        const bool removed = wxRemoveFile(job.csv);
        out.status = ExportStatus::FileError;
        out.error = wxString::Format(L"Ошибка записи файла экспорта %s: %s. %s", job.csv,
                                     wxSysErrorMsgStr(static_cast<unsigned long>(csv.Errno())),
                                     removed ? L"Неполный файл удален" : L"Неполный файл удалить не удалось");
    }
    return out;
}
