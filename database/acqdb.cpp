// Writer of the acquisition database: layout, version check and buffered snapshots
// written with prepared statements.
#include "database/acqdb.h"
#include "database/base_index.h"
#include "database/dbfile.h"
#include "database/sqlite_startup.h"
#include "database/sqlite_close.h"
#include "device/decimal.h"

#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/parmtable.h"
#include "device/texts.h"

#include <algorithm>
#include <charconv>
#include <array>
#include <cmath>
#include <cstdio>
#include <locale>
#include <mutex>
#include <sstream>
#include <sys/statvfs.h>
#include <wx/filefn.h>
#include <wx/wxsqlite3.h>

namespace {

const char* const kCreateVersion = "CREATE TABLE IF NOT EXISTS Version ("
                                   "DBVersionMajor INTEGER, "
                                   "DBVersionMinor INTEGER );";
const char* const kCreateBase = "CREATE TABLE IF NOT EXISTS Base ("
                                "Base_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "Rejim char(256),"
                                "DateTimePC datetime,"
                                "DateTimeQMT datetime );";
const char* const kCreateEvents = "CREATE TABLE IF NOT EXISTS Events ("
                                  "Events_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "Base_id INTEGER, "
                                  "EventType INTEGER(4), "
                                  "EventData INTEGER(4) );";
const char* const kCreateQmt = "CREATE TABLE IF NOT EXISTS QMT ("
                               "QMT_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                               "Base_id INTEGER, "
                               "VersionQMT char(32) );";
const char* const kCreateIndex = "CREATE INDEX IF NOT EXISTS QmtDatIndex ON Base(DateTimeQMT);";
const char* const kJournalMode = "PRAGMA journal_mode=PERSIST;";
const char* const kJournalSizeLimit = "PRAGMA journal_size_limit=2097152;";
const char* const kInsertBase =
    "insert into Base ( Rejim, DateTimePC, DateTimeQMT ) values ( ?, ?, ? );";

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 1;
constexpr int kMaxHarmonics = 50;

// Raised by the version check; reported apart from database errors.
struct WrongVersion {};

// Another connection holds a lock that the busy time-out did not see released.
bool locked(const wxSQLite3Exception& e)
{
    const int code = e.GetErrorCode() & 0xff;
    return code == sqlite_code::busy || code == sqlite_code::locked;
}

// The file system is full.
bool full(const wxSQLite3Exception& e) { return (e.GetErrorCode() & 0xff) == sqlite_code::full; }

// The file's trouble for the user: `what` ("не открывается", "не записывается"), why in
// Russian, then the library's own words.
wxString failure_text(const wxString& path, const char* what, const wxSQLite3Exception& e)
{
    return wxString::Format("%s %s: %s (%s)", path, wxString::FromUTF8(what),
                            database_error_reason(e.GetErrorCode(), e.GetMessage(), path),
                            e.GetMessage());
}

wxString create_parm_table(const ParmDesc& p)
{
    if (p.count == 1)
        return wxString::Format(
            "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "Value REAL, Base_id INTEGER );",
            p.name, p.name);
    wxString sql = wxString::Format(
        "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY AUTOINCREMENT, ", p.name,
        p.name);
    if (p.count == kMaxHarmonics) {
        for (int k = 1; k <= kMaxHarmonics; ++k)
            sql += wxString::Format("H%d REAL, ", k);
    } else {
        for (int k = 1; k <= 3; ++k)
            sql += wxString::Format("L%d REAL, ", k);
        if (p.count == 4)
            sql += "SUM REAL, ";
    }
    return sql + "Base_id INTEGER );";
}

// The insert of one parameter row with `n` values; `value` renders the k-th value.
template <class Value>
wxString insert_text(int parm, int n, wxString base_id, Value value)
{
    const ParmDesc& p = ParmTable[parm];
    if (p.count == 1)
        return wxString::Format("insert into %s ( Base_id, Value) values ( %s, %s );", p.name,
                                base_id, value(0));
    if (p.count == kMaxHarmonics) {
        wxString sql = wxString::Format("insert into %s ( Base_id", p.name);
        for (int k = 1; k <= n; ++k)
            sql += wxString::Format(", H%d", k);
        sql += " ) values ( " + base_id;
        for (int k = 0; k < n; ++k)
            sql += ", " + value(k);
        return sql + " );";
    }
    wxString sql = wxString::Format("insert into %s ( Base_id, L1, L2, L3", p.name);
    if (p.count == 4)
        sql += ", SUM";
    sql += " ) values ( " + base_id;
    for (int k = 0; k < n; ++k)
        sql += ", " + value(k);
    return sql + ");";
}

wxString prepared_insert(int parm, int n)
{
    return insert_text(parm, n, "?", [](int) { return wxString("?"); });
}

wxString sql_literal(const wxString& text)
{
    wxString quoted = text;
    quoted.Replace("'", "''");
    return "'" + quoted + "'";
}

// Stored values keep six significant digits ("%g"), as the file has always held them;
// to_chars/from_chars are locale-free, so a decimal comma never enters.
double stored_value(double v)
{
    if (!std::isfinite(v))
        return v;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
    double r = v;
    std::from_chars(text, end.ptr, r);
    return r;
}

wxString value_literal(double v)
{
    if (!std::isfinite(v))
        return "NULL";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << v;
    return wxString::FromAscii(out.str().c_str());
}

// The statement the log shows for a failure: the snapshot's Base insert (row -1) or one
// of its parameter rows, with the values written out.
wxString statement_text(const SqlSnapshot& s, int row, long long base_id)
{
    if (row < 0)
        return wxString::Format(
            "insert into Base ( Rejim, DateTimePC, DateTimeQMT ) values ( %s, %s, %s );",
            sql_literal(s.rejim), sql_literal(s.pc_time), sql_literal(s.dev_time));
    const SqlSnapshot::Row& r = s.rows[row];
    return insert_text(r.parm, r.count, wxString::Format("%lld", base_id),
                       [&](int k) { return value_literal(s.values[r.first + k]); });
}

void initialize_sqlite()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite_startup();
        wxSQLite3Database::InitializeSQLite();
    });
}

} // namespace

// The open file with its prepared inserts; statements are finalized before the close.
struct AcquisitionDb::Connection {
    wxSQLite3Database db;
    wxString path;
    wxStructStat id{};
    wxSQLite3Statement base;
    std::array<wxSQLite3Statement, N_PARMS> parm;
    std::array<int, N_PARMS> parm_n{};   // values the prepared statement takes, 0 = none

    wxSQLite3Statement& Insert(int p, int n)
    {
        if (parm_n[p] != n) {
            parm[p] = db.PrepareStatement(prepared_insert(p, n));
            parm_n[p] = n;
        }
        return parm[p];
    }

    // Still the file that was opened: not deleted or replaced behind our back.
    bool SameFile() const
    {
        wxStructStat now;
        return wxStat(path, &now) == 0 && now.st_dev == id.st_dev && now.st_ino == id.st_ino;
    }

    void Close()
    {
        base = wxSQLite3Statement();
        parm.fill(wxSQLite3Statement());
        parm_n.fill(0);
        rollback_and_close(db);
    }
};

AcquisitionDb::AcquisitionDb(std::function<void(const wxString&)> log,
                             std::function<void(const wxString&)> alert)
    : m_log(std::move(log)), m_alert(std::move(alert))
{
    initialize_sqlite();
}

AcquisitionDb::~AcquisitionDb() { Shutdown(); }

void AcquisitionDb::SetPendingLimits(int snapshots, size_t values)
{
    m_maxSnapshots = std::max(snapshots, 1);
    m_maxValues = values;
    Bound(m_sqlBuf);
    Bound(m_held);
}

void AcquisitionDb::HoldSnapshots() { m_holding = true; }

int AcquisitionDb::EndHolding(bool keep)
{
    m_holding = false;
    const int held = m_held.pending;
    if (keep && held > 0) {
        for (SqlSnapshot& s : m_held.snapshots)
            m_sqlBuf.snapshots.push_back(std::move(s));
        m_sqlBuf.pending += held;
        m_sqlBuf.values += m_held.values;
        Bound(m_sqlBuf);
    }
    m_held = SqlBuffer();
    return held;
}

bool AcquisitionDb::IsOpen() const { return m_db != nullptr; }

void AcquisitionDb::Log(const wxString& line) const
{
    if (m_log)
        m_log(line);
}

void AcquisitionDb::State(const wxString& kind, const wxString& text)
{
    if (kind == m_state)
        return;
    m_state = kind;
    if (m_alert)
        m_alert(text);
}

wxString AcquisitionDb::LockedText() const
{
    return wxString::Format(wxString::FromUTF8("%s заблокирован другой программой: данные "
                                               "накапливаются и будут записаны, когда он "
                                               "освободится"),
                            m_path);
}

void AcquisitionDb::Drop()
{
    if (m_db) {
        m_db->Close();
        m_db.reset();
    }
}

void AcquisitionDb::ReleaseName()
{
    // The failing file was this name's: another one starts afresh.
    m_failing = false;
    if (m_dbSlot != -1) {
        if (m_dbSlot >= 0 && m_dbSlot < LOCK_SLOTS && ResourceInUse(m_dbSlot))
            UnlockResource(m_dbSlot);
        m_dbSlot = -1;
    }
}

void AcquisitionDb::InitDB(const DeviceRecord& rec)
{
    const wxString suffix = rec.m_DB_suffix;
    // The file always lies directly in the documents folder.
    const bool named = !suffix.empty() && suffix.find_first_of("/\\:") == wxString::npos;
    const wxString name = named ? wxString::Format("qmt880%s.db", suffix) : wxString();
    const wxString path = g_user_dir + name;
    if (named) {
        m_path = path;
    } else if (!suffix.empty()) {
        State("suffix", wxString::Format(wxString::FromUTF8("суффикс базы данных \"%s\" не годится "
                                                            "для имени файла: данные не сохраняются"),
                                         suffix));
    }
    // A file that failed is tried again at a store tick (FillSqlBuf), not at every gate:
    // on a full disk each try costs an open, a failed write and its rollback.
    if (m_failing && !m_db && named && path == m_failedPath)
        return;
    bool vanished = false;
    if (m_db) {
        const bool same = named && m_db->path == path;
        vanished = same && !m_db->SameFile();
        // A file that another program keeps locked is tried again at a store tick, not at
        // every gate: each try waits for the lock.
        if (same && !vanished && m_busy)
            return;
        // Rows written into a removed file would be lost: they wait for the new one.
        if (!vanished) {
            WriteSqlBufToDB(true);
            // A write that failed dropped the connection: the file is tried again at the
            // next store tick.
            if (same && (m_db || m_failing))
                return;
        }
        Drop();
    }
    ReleaseName();
    if (!named)
        return;
    m_dbSlot = AcquireResource(name, true);
    if (m_dbSlot < 0) {
        State("held", wxString::Format(wxString::FromUTF8(
                                           "%s уже записывает другой прибор (тот же серийный "
                                           "номер или номер, дающий то же имя файла): данные "
                                           "этого прибора не сохраняются"),
                                       path));
        return;
    }
    Open(path);
    if (vanished)
        WriteSqlBufToDB(true);
}

void AcquisitionDb::Open(const wxString& path, int busy_ms)
{
    auto conn = std::make_unique<Connection>();
    conn->path = path;
    try {
        wxSQLite3Database& db = conn->db;
        db.Open(path, wxEmptyString, WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
        db.SetBusyTimeout(busy_ms);
        // Every storage tick commits one snapshot. The default rollback journal is created,
        // its folder synced and the file removed at each commit; a kept journal whose
        // header is zeroed at the commit saves those system calls and syncs, with the
        // same guarantees after a crash or a power loss (the header decides whether a
        // journal is rolled back). The file itself is unchanged: readers of any journal
        // mode open it as before. A large batch (after a locked spell) does not leave a
        // large journal behind.
        db.ExecuteQuery(kJournalMode).Finalize();
        db.ExecuteQuery(kJournalSizeLimit).Finalize();
        db.Begin();
        db.ExecuteUpdate(kCreateVersion);
        {
            wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT DBVersionMajor FROM Version;");
            if (rs.NextRow()) {
                if (leading_decimal(rs.GetAsString(0)) != kVersionMajor)
                    throw WrongVersion();
            } else {
                rs.Finalize();
                db.ExecuteUpdate(wxString::Format("INSERT INTO Version VALUES (%d, %d);",
                                                  kVersionMajor, kVersionMinor));
            }
        }
        db.ExecuteUpdate(kCreateBase);
        db.ExecuteUpdate(kCreateEvents);
        db.ExecuteUpdate(kCreateQmt);
        for (const ParmDesc& p : ParmTable)
            db.ExecuteUpdate(create_parm_table(p));
        db.ExecuteUpdate(kCreateIndex);
        // Added once to a file written before the readers needed it.
        create_base_id_indexes(db);
        db.Commit();
        conn->base = db.PrepareStatement(kInsertBase);
    } catch (const wxSQLite3Exception& e) {
        // A failing file is said once, not at every try.
        if (!Failing())
            Log(wxString::Format("InitDB%d:%s", e.GetErrorCode(), e.GetMessage()));
        conn->Close();
        // The name stays claimed: snapshots wait in the buffer for the lock to go, or for
        // the file to be writable again.
        m_busy = locked(e);
        m_failing = !m_busy;
        m_failedPath = path;
        NoteRoom(full(e));
        if (m_busy)
            State("busy", LockedText());
        else
            State("error", failure_text(m_path, "не открывается", e));
        return;
    } catch (...) {
        Log("Abort not correct DB version");
        conn->Close();
        m_busy = false;
        m_failing = false;
        State("version", wxString::Format(wxString::FromUTF8(
                                              "%s не является базой данных измерений этой "
                                              "версии: данные не сохраняются"),
                                          m_path));
        return;
    }
    m_busy = false;
    // Without an identity the file simply counts as changed at the next gate.
    if (wxStat(path, &conn->id) != 0)
        conn->id = {};
    m_db = std::move(conn);
}

void AcquisitionDb::CloseDB()
{
    if (!m_db)
        return;
    WriteSqlBufToDB(true);
    Drop();
}

void AcquisitionDb::Shutdown()
{
    // A file that failed, or that another program held locked when it was to be opened,
    // gets one more try with what is pending, waiting for the lock as a lock met in a
    // write does. The name must still be this writer's.
    if ((m_failing || m_busy) && !m_db && m_dbSlot >= 0 && m_sqlBuf.pending > 0)
        Open(m_failedPath, kFinalBusyTimeoutMs);
    if (m_db) {
        // One longer wait for a lock, so that leaving stays quick whatever holds the file.
        try {
            m_db->db.SetBusyTimeout(kFinalBusyTimeoutMs);
        } catch (const wxSQLite3Exception&) {
        }
        m_busy = false;
    }
    CloseDB();
    // Said once, and given up: a second Shutdown (the destructor's after the thread's)
    // neither says it again nor opens the file to try once more.
    if (m_sqlBuf.pending > 0)
        Log(wxString::Format(wxString::FromUTF8("Срезов данных, не записанных в %s: %d"), m_path,
                             m_sqlBuf.pending));
    m_sqlBuf = SqlBuffer();
    if (m_held.pending > 0)
        Log(wxString::Format(wxString::FromUTF8("Срезов данных, отложенных до подтверждения "
                                                "серийного номера прибора и не записанных: %d"),
                             m_held.pending));
    EndHolding(false);
    ReleaseName();
}

void AcquisitionDb::FillSqlBuf(const DeviceRecord& rec, bool forced)
{
    if (!m_db && !m_busy && !m_failing)
        return;
    if (std::none_of(rec.m_StoreParms.begin(), rec.m_StoreParms.end(), [](bool b) { return b; }))
        return;
    SqlSnapshot s;
    s.rejim = rec.m_Rejim;
    s.pc_time = clock_sql_text(rec.m_PcClock);
    s.dev_time = clock_sql_text(rec.m_DevClock);
    const int harmonics = rec.HarmonicsInUse();
    for (int i = 0; i < N_PARMS; ++i) {
        if (!rec.m_StoreParms[i] || !rec.m_Fresh.Get(i))
            continue;
        const std::vector<double>& v = rec.m_Values[i];
        const int count = ParmTable[i].count == kMaxHarmonics
                              ? std::min(harmonics, static_cast<int>(v.size()))
                              : ParmTable[i].count;
        s.rows.push_back({i, static_cast<int>(s.values.size()), count});
        for (int k = 0; k < count; ++k)
            s.values.push_back(k < static_cast<int>(v.size()) ? stored_value(v[k]) : NAN);
    }
    SqlBuffer& buf = m_holding ? m_held : m_sqlBuf;
    buf.values += s.values.size();
    buf.snapshots.push_back(std::move(s));
    ++buf.pending;
    Bound(buf);
    if (m_holding)
        return;
    // A failing file is tried once per store tick (its oldest snapshot first); on a full
    // disk only once it has more room than when the last try failed.
    if (m_failing && !m_db && MoreRoom())
        Open(m_failedPath);
    WriteSqlBufToDB(forced || m_busy || m_failing);
}

AcquisitionDb::Room AcquisitionDb::RoomNow() const
{
    // The file itself, which may be a link to another file system; its folder when the
    // full disk did not let it be created.
    struct statvfs fs;
    if (statvfs(m_failedPath.fn_str(), &fs) != 0 &&
        statvfs(wxPathOnly(m_failedPath).fn_str(), &fs) != 0)
        return {};
    return {true, static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize,
            static_cast<unsigned long long>(fs.f_bfree) * fs.f_frsize};
}

void AcquisitionDb::NoteRoom(bool full)
{
    m_roomAtFull = full ? RoomNow() : Room();
}

bool AcquisitionDb::MoreRoom() const
{
    if (!m_roomAtFull.known)
        return true;
    const Room now = RoomNow();
    // Free for the user or for the superuser's reserve, whichever this process may use.
    return !now.known || now.user > m_roomAtFull.user || now.all > m_roomAtFull.all;
}

void AcquisitionDb::Bound(SqlBuffer& buf)
{
    // The newest snapshot always stays.
    while (buf.pending > 1 && (buf.pending > m_maxSnapshots || buf.values > m_maxValues)) {
        if (m_dropped == 0)
            Log(wxString::Format(wxString::FromUTF8("%s: буфер полон, самые старые срезы данных "
                                                    "отбрасываются"),
                                 m_path));
        buf.values -= buf.snapshots.front().values.size();
        buf.snapshots.pop_front();
        --buf.pending;
        ++m_dropped;
    }
}

void AcquisitionDb::WriteSqlBufToDB(bool forced)
{
    if (!m_db || m_sqlBuf.pending == 0 || (m_sqlBuf.pending <= 10 && !forced))
        return;
    // A file that failed is tried with its oldest snapshot alone: while the disk stays
    // full a store tick then costs one snapshot's inserts, however many wait. The parts
    // that follow double while they succeed, so that on a disk with a little room a
    // failed part costs at most twice what was just stored.
    int part = m_failing ? 1 : kMaxSnapshotsPerCommit;
    while (m_sqlBuf.pending > 0) {
        if (!Commit(std::min(part, m_sqlBuf.pending)))
            return;
        part = std::min(2 * part, kMaxSnapshotsPerCommit);
    }
    if (m_dropped > 0) {
        Log(wxString::Format(wxString::FromUTF8("%s: отброшено срезов данных: %d"), m_path,
                             m_dropped));
        m_dropped = 0;
    }
}

bool AcquisitionDb::Commit(int count)
{
    Connection& c = *m_db;
    const SqlSnapshot* at = &m_sqlBuf.snapshots.front();
    int row = -1;              // -1: the Base insert
    long long base_id = 0;
    bool committing = false;
    try {
        c.db.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        for (int n = 0; n < count; ++n) {
            const SqlSnapshot& s = m_sqlBuf.snapshots[n];
            at = &s;
            row = -1;
            c.base.Bind(1, s.rejim);
            c.base.Bind(2, s.pc_time);
            c.base.Bind(3, s.dev_time);
            c.base.ExecuteUpdate();
            // The id Base really gave the row, whatever other rows exist or were deleted.
            base_id = c.db.GetLastRowId().GetValue();
            for (row = 0; row < static_cast<int>(s.rows.size()); ++row) {
                const SqlSnapshot::Row& r = s.rows[row];
                wxSQLite3Statement& st = c.Insert(r.parm, r.count);
                st.Bind(1, wxLongLong(base_id));
                for (int k = 0; k < r.count; ++k) {
                    const double v = s.values[r.first + k];
                    if (std::isfinite(v))
                        st.Bind(k + 2, v);
                    else
                        st.BindNull(k + 2);
                }
                st.ExecuteUpdate();
            }
        }
        committing = true;
        c.db.Commit();
    } catch (const wxSQLite3Exception& e) {
        const bool told = Failing();
        if (!told || locked(e))
            Log(wxString::Format("WriteSqlBufToDB%d:%s", e.GetErrorCode(), e.GetMessage()));
        if (locked(e)) {
            // Another program's transaction: keep the connection and the batch.
            try {
                if (!c.db.GetAutoCommit())
                    c.db.Rollback();
            } catch (const wxSQLite3Exception&) {
            }
            m_busy = true;
            State("busy", LockedText());
            return false;
        }
        if (!committing && !told)
            Log(statement_text(*at, row, base_id));
        m_failedPath = c.path;
        Drop();
        // The batch stays; the file is tried again at the next store tick.
        m_busy = false;
        m_failing = true;
        NoteRoom(full(e));
        State("error", failure_text(m_path, "не записывается", e));
        return false;
    }
    m_busy = false;
    m_failing = false;
    m_roomAtFull = Room();
    State(wxString(), wxString::Format(wxString::FromUTF8("%s: данные снова сохраняются"), m_path));
    for (int n = 0; n < count; ++n) {
        m_sqlBuf.values -= m_sqlBuf.snapshots.front().values.size();
        m_sqlBuf.snapshots.pop_front();
    }
    m_sqlBuf.pending -= count;
    return true;
}
