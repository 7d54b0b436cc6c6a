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
#include <set>
#include <sstream>
#include <sys/statvfs.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>
// After the wrapper, whose enumerations reuse names that sqlite3.h defines as macros.
#include <sqlite3.h>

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

// The value columns of a parameter table, in their order.
std::vector<wxString> value_columns(const ParmDesc& p)
{
    std::vector<wxString> cols;
    if (p.count == 1) {
        cols.push_back("Value");
    } else if (p.count == kMaxHarmonics) {
        for (int k = 1; k <= kMaxHarmonics; ++k)
            cols.push_back(wxString::Format("H%d", k));
    } else {
        for (int k = 1; k <= 3; ++k)
            cols.push_back(wxString::Format("L%d", k));
        if (p.count == 4)
            cols.push_back("SUM");
    }
    return cols;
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

// Takes a doubt file's name for this run; false when it was handed out before. A name is
// never given twice, also once its file was moved and removed: the log pane names every
// doubt file, and another doubt within the same second would otherwise get the same name.
bool take_doubt_name(const wxString& path)
{
    static std::mutex guard;
    static std::set<wxString> taken;
    const std::lock_guard<std::mutex> lock(guard);
    return taken.insert(path).second;
}

void initialize_sqlite()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite_startup();
        wxSQLite3Database::InitializeSQLite();
    });
}

// Every table whose rows belong to a Base row, with its columns besides its own id and
// Base_id.
struct BaseTable {
    wxString name;
    std::vector<wxString> cols;
};

const std::vector<BaseTable>& base_tables()
{
    static const std::vector<BaseTable> tables = [] {
        std::vector<BaseTable> t{{"Events", {"EventType", "EventData"}}, {"QMT", {"VersionQMT"}}};
        for (const ParmDesc& p : ParmTable)
            t.push_back({p.name, value_columns(p)});
        return t;
    }();
    return tables;
}

// The highest Base id the file at `schema` ever gave: a deleted newest row counts.
wxString last_base_id_sql(const char* schema)
{
    return wxString::Format("SELECT max(ifnull((SELECT seq FROM %s.sqlite_sequence WHERE name = "
                            "'Base'), 0), ifnull((SELECT max(Base_id) FROM %s.Base), 0));",
                            schema, schema);
}

long long scalar64(wxSQLite3Database& db, const wxString& sql)
{
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    return rs.NextRow() ? rs.GetInt64(0).GetValue() : 0;
}

// A doubt file attached only to be read: it takes no part in the commit, so a transaction
// that writes the instrument file alone is a transaction of that file alone (no journal
// across files, which a kill or a copy of the folder could leave half done).
void attach_for_reading(wxSQLite3Database& db, const wxString& path)
{
    wxString uri = path.StartsWith("/") ? "file://" : "file:";
    for (const wxUniChar c : path) {
        if (c == '%')
            uri += "%25";
        else if (c == '?')
            uri += "%3f";
        else if (c == '#')
            uri += "%23";
        else
            uri += c;
    }
    db.ExecuteUpdate("ATTACH DATABASE " + sql_literal(uri + "?mode=ro") + " AS doubt;");
}

// A doubt file opened for writing: a journal that a kill left is rolled back at its first
// read.
void open_doubt(wxSQLite3Database& d, const wxString& path, int busy_ms)
{
    d.Open(path, wxEmptyString, WXSQLITE_OPEN_READWRITE);
    d.SetBusyTimeout(busy_ms);
}

// The first step of a move, in one transaction of the doubt file alone: its Base ids (and
// the Base_id of every row that belongs to one) above `last`, in their order, unless they
// already are. Throws the library's error.
void renumber_above(const wxString& path, long long last, int busy_ms)
{
    wxSQLite3Database d;
    try {
        open_doubt(d, path, busy_ms);
        d.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        if (scalar64(d, wxString::Format("SELECT count(*) FROM Base WHERE Base_id <= %lld;",
                                         last)) > 0) {
            d.ExecuteUpdate("CREATE TEMP TABLE renumbered (old INTEGER PRIMARY KEY, new INTEGER);");
            d.ExecuteUpdate(wxString::Format("INSERT INTO temp.renumbered SELECT Base_id, %lld + "
                                             "row_number() OVER (ORDER BY Base_id) FROM Base;",
                                             last));
            // Through negative ids, so that no new id meets an old one still in place.
            d.ExecuteUpdate("UPDATE Base SET Base_id = -(SELECT new FROM temp.renumbered WHERE "
                            "old = Base.Base_id);");
            d.ExecuteUpdate("UPDATE Base SET Base_id = -Base_id;");
            for (const BaseTable& t : base_tables())
                d.ExecuteUpdate(wxString::Format(
                    "UPDATE %s SET Base_id = (SELECT new FROM temp.renumbered WHERE old = "
                    "%s.Base_id) WHERE Base_id IN (SELECT old FROM temp.renumbered);",
                    t.name, t.name));
        }
        d.Commit();
        d.Close();
    } catch (const wxSQLite3Exception&) {
        rollback_and_close(d);
        throw;
    }
}

// Whether every row of the attached doubt file is in `main` under the same Base id with
// the same content: the copy that a move made before it could remove the file.
bool copied_into_main(wxSQLite3Database& db)
{
    if (scalar64(db, "SELECT count(*) FROM doubt.Base d WHERE NOT EXISTS (SELECT 1 FROM "
                     "main.Base m WHERE m.Base_id = d.Base_id AND m.Rejim IS d.Rejim AND "
                     "m.DateTimePC IS d.DateTimePC AND m.DateTimeQMT IS d.DateTimeQMT);") > 0)
        return false;
    for (const BaseTable& t : base_tables()) {
        wxString same;
        for (const wxString& c : t.cols)
            same += wxString::Format(" AND m.%s IS d.%s", c, c);
        // Each row there, and no more rows of those snapshots here than there.
        if (scalar64(db, wxString::Format("SELECT count(*) FROM doubt.%s d WHERE NOT EXISTS "
                                          "(SELECT 1 FROM main.%s m WHERE m.Base_id = "
                                          "d.Base_id%s);",
                                          t.name, t.name, same)) > 0 ||
            scalar64(db, wxString::Format("SELECT (SELECT count(*) FROM doubt.%s) != (SELECT "
                                          "count(*) FROM main.%s WHERE Base_id IN (SELECT "
                                          "Base_id FROM doubt.Base));",
                                          t.name, t.name)) != 0)
            return false;
    }
    return true;
}

// A doubt file and its journal, the journal first: a file left alone by a kill in
// between is still whole, and the next start knows it. Removed through the library's file
// layer under the names it opened them by, as every other change of a move; false when
// one stays.
bool remove_doubt_file(const wxString& path)
{
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    bool removed = true;
    for (const wxString& name : {path + "-journal", path})
        if (wxFileExists(name) && vfs->xDelete(vfs, name.utf8_str(), 0) != SQLITE_OK)
            removed = false;
    return removed;
}

// What the log pane is told of a doubt file.
wxString doubt_line(const wxString& path)
{
    return wxString::Format(wxString::FromUTF8("не установлено, какой прибор отвечает (связь "
                                               "прерывалась, прибор молчал или его серийный "
                                               "номер не совпал при повторном чтении): срезы "
                                               "данных записываются в %s, пока прибор не "
                                               "подтвердит свой серийный номер"),
                            path);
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
        // Snapshots and moves waiting for this file belong to it, whatever file is asked
        // for now.
        if (!same && Waits())
            Retire();
        else
            Drop();
    } else if (Waits() && (m_dbSlot >= 0 || !m_moves.empty()) &&
               !(named && path == m_failedPath)) {
        Retire();
    }
    ReleaseName();
    if (!named) {
        if (!suffix.empty())
            State("suffix",
                  wxString::Format(wxString::FromUTF8("суффикс базы данных \"%s\" не годится для "
                                                      "имени файла: данные не сохраняются"),
                                   suffix));
        return;
    }
    m_path = path;
    if (Adopt(path)) {
        if (!m_db && !m_failing)
            Open(path);
        WriteSqlBufToDB(true);
        return;
    }
    Claim(name, path);
    if (vanished)
        WriteSqlBufToDB(true);
    if (m_db)
        TellLeftovers();
}

void AcquisitionDb::Claim(const wxString& name, const wxString& path)
{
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
}

void AcquisitionDb::SwapFile(AcquisitionDb& o)
{
    std::swap(m_state, o.m_state);
    std::swap(m_path, o.m_path);
    std::swap(m_busy, o.m_busy);
    std::swap(m_failing, o.m_failing);
    std::swap(m_failedPath, o.m_failedPath);
    std::swap(m_roomAtFull, o.m_roomAtFull);
    std::swap(m_sqlBuf, o.m_sqlBuf);
    std::swap(m_dbSlot, o.m_dbSlot);
    std::swap(m_dropped, o.m_dropped);
    std::swap(m_db, o.m_db);
    std::swap(m_committed, o.m_committed);
    std::swap(m_moves, o.m_moves);
}

void AcquisitionDb::Retire()
{
    auto w = std::make_unique<AcquisitionDb>(m_log, m_alert);
    w->m_maxSnapshots = m_maxSnapshots;
    w->m_maxValues = m_maxValues;
    w->SwapFile(*this);
    m_left.push_back(std::move(w));
}

bool AcquisitionDb::Adopt(const wxString& path)
{
    if (Waits() || m_db || m_dbSlot >= 0)
        return false;
    for (auto it = m_left.begin(); it != m_left.end(); ++it) {
        if ((*it)->m_path != path)
            continue;
        SwapFile(**it);
        m_left.erase(it);
        return true;
    }
    return false;
}

void AcquisitionDb::Retry()
{
    if (!m_db && m_dbSlot >= 0 && (m_busy || (m_failing && MoreRoom())))
        Open(m_failedPath);
    // A move writes what goes before it first.
    if (m_moves.empty())
        WriteSqlBufToDB(true);
    while (TryMove(false)) {
    }
}

void AcquisitionDb::RetryLeft()
{
    for (auto it = m_left.begin(); it != m_left.end();) {
        (*it)->Retry();
        if (!(*it)->Waits()) {
            (*it)->Shutdown();
            it = m_left.erase(it);
        } else {
            ++it;
        }
    }
}

void AcquisitionDb::StoreTick()
{
    RetryLeft();
    if (!m_moves.empty())
        Retry();
}

void AcquisitionDb::Tell(const wxString& line) const
{
    if (m_alert)
        m_alert(line);
    else
        Log(line);
}

wxString AcquisitionDb::UnconfirmedPath() const
{
    return m_unconfirmed ? m_unconfirmed->m_path : wxString();
}

void AcquisitionDb::BeginDoubt()
{
    // A move still due stays with its file; this doubt gets a file of its own.
    // A new episode is not said until it lasts.
    if (!m_unconfirmed)
        m_doubtSaid = false;
    m_doubting = true;
}

void AcquisitionDb::EndDoubt(const wxString& suffix)
{
    if (!m_doubting)
        return;
    m_doubting = false;
    if (!m_unconfirmed)
        return;
    if (g_user_dir + wxString::Format("qmt880%s.db", suffix) == m_doubtTarget &&
        m_path == m_doubtTarget) {
        // From now on the move is this file's: a file opened later never takes it.
        m_moves.push_back({std::move(m_unconfirmed), 0});
        while (TryMove(true)) {
        }
        if (!m_moves.empty()) {
            const AcquisitionDb& u = *m_moves.back().from;
            const wxString line = wxString::Format(
                wxString::FromUTF8("серийный номер прибора подтверждён: срезы данных из %s "
                                   "будут перенесены в %s, когда его можно будет записать"),
                u.m_path, m_path);
            if (u.m_said)
                Tell(line);
            else
                Log(line);
        }
        return;
    }
    KeepUnconfirmed(wxString::FromUTF8("отвечает другой прибор"));
}

void AcquisitionDb::StartUnconfirmed()
{
    // "qmt880<suffix>" of the instrument file; a serial's suffix has no ".", so these
    // names never pass for an instrument's.
    const wxString base = m_path.substr(0, m_path.length() - 3);
    const wxString stem = base + ".unconfirmed-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S");
    wxString path = stem + ".db";
    for (int n = 2; wxFileExists(path) || wxFileExists(path + "-journal") || !take_doubt_name(path);
         ++n)
        path = wxString::Format("%s-%d.db", stem, n);
    m_unconfirmed = std::make_unique<AcquisitionDb>(m_log, m_alert);
    m_unconfirmed->m_maxSnapshots = m_maxSnapshots;
    m_unconfirmed->m_maxValues = m_maxValues;
    m_unconfirmed->m_path = path;
    m_unconfirmed->Claim(wxFileNameFromPath(path), path);
    m_doubtTarget = m_path;
    m_unconfirmed->m_said = m_doubtSaid;
    const wxString line = doubt_line(path);
    if (m_doubtSaid)
        Tell(line);
    else
        Log(line);
}

void AcquisitionDb::SayDoubt()
{
    if (m_doubtSaid)
        return;
    m_doubtSaid = true;
    if (m_unconfirmed) {
        m_unconfirmed->m_said = true;
        Tell(doubt_line(m_unconfirmed->m_path));
    }
}

bool AcquisitionDb::TryMove(bool confirmed_now)
{
    if (m_moves.empty())
        return false;
    // The instrument's own snapshots from before the doubt go first; those taken after the
    // confirmation wait behind the doubtful ones.
    WriteSqlBufToDB(true);
    if (!m_db || m_sqlBuf.pending > m_moves.front().after)
        return false;
    AcquisitionDb& u = *m_moves.front().from;
    const bool u_said = u.m_said;
    u.WriteSqlBufToDB(true);
    const wxString from = u.m_path;
    const bool on_disk = wxFileExists(from);
    int moved = 0;
    if (on_disk) {
        const bool was_open = u.m_db != nullptr;
        u.Drop();
        moved = MoveRows(from);
        if (moved < 0) {
            if (was_open)
                u.Open(from);
            return false;
        }
    }
    // What the doubt file could not take follows its rows, in order, ahead of what was
    // taken after the confirmation.
    const int waiting = u.m_sqlBuf.pending;
    m_sqlBuf.snapshots.insert(m_sqlBuf.snapshots.begin(),
                              std::make_move_iterator(u.m_sqlBuf.snapshots.begin()),
                              std::make_move_iterator(u.m_sqlBuf.snapshots.end()));
    m_sqlBuf.pending += waiting;
    m_sqlBuf.values += u.m_sqlBuf.values;
    u.m_sqlBuf = SqlBuffer();
    // Its rows are in this file now: the program made it, and it holds only a copy. A kill
    // before it is gone leaves that copy to the next start, which knows it as one. The
    // name is let go after, so that no other writer of the program meets the copy.
    if (on_disk && !remove_doubt_file(from))
        Log("MoveRows: " + from + " not removed");
    u.ReleaseName();
    m_moves.erase(m_moves.begin());
    const wxString line = wxString::Format(
        wxString::FromUTF8("%sсрезы данных (%d) перенесены из %s в %s"),
        confirmed_now ? wxString::FromUTF8("серийный номер прибора подтверждён: ") : wxString(),
        moved + waiting, from, m_path);
    // A short doubt, never said, ends as quietly.
    if (u_said)
        Tell(line);
    else
        Log(line);
    Bound(m_sqlBuf);
    WriteSqlBufToDB(true);
    return true;
}

int AcquisitionDb::MoveRows(const wxString& path)
{
    wxSQLite3Database& db = m_db->db;
    // Two steps, each a transaction of one file: the doubt file's ids are made new, then
    // its rows are copied into this file under them. A kill between the steps or in one
    // leaves each file whole; the next start knows a finished copy by its ids and content.
    // Rows that another program wrote here between the steps send the move back to the
    // first: the ids must stay above every id this file ever gave.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            renumber_above(path, scalar64(db, last_base_id_sql("main")), kBusyTimeoutMs);
            attach_for_reading(db, path);
        } catch (const wxSQLite3Exception& e) {
            Log(wxString::Format("MoveRows%d:%s", e.GetErrorCode(), e.GetMessage()));
            return -1;
        }
        int moved = -1;
        bool taken = false;
        try {
            db.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
            taken = scalar64(db, wxString::Format("SELECT count(*) FROM doubt.Base WHERE Base_id "
                                                  "<= %lld;",
                                                  scalar64(db, last_base_id_sql("main")))) > 0;
            if (taken) {
                db.Rollback();
            } else {
                moved = static_cast<int>(scalar64(db, "SELECT count(*) FROM doubt.Base;"));
                db.ExecuteUpdate("INSERT INTO main.Base (Base_id, Rejim, DateTimePC, DateTimeQMT) "
                                 "SELECT Base_id, Rejim, DateTimePC, DateTimeQMT FROM doubt.Base "
                                 "ORDER BY Base_id;");
                for (const BaseTable& t : base_tables()) {
                    wxString names;
                    for (const wxString& c : t.cols)
                        names += c + ", ";
                    db.ExecuteUpdate(wxString::Format("INSERT INTO main.%s (%sBase_id) SELECT "
                                                      "%sBase_id FROM doubt.%s ORDER BY %s_id;",
                                                      t.name, names, names, t.name, t.name));
                }
                db.Commit();
            }
        } catch (const wxSQLite3Exception& e) {
            Log(wxString::Format("MoveRows%d:%s", e.GetErrorCode(), e.GetMessage()));
            try {
                if (!db.GetAutoCommit())
                    db.Rollback();
            } catch (const wxSQLite3Exception&) {
            }
            moved = -1;
        }
        try {
            db.ExecuteUpdate("DETACH DATABASE doubt;");
        } catch (const wxSQLite3Exception& e) {
            Log(wxString::Format("MoveRows%d:%s", e.GetErrorCode(), e.GetMessage()));
        }
        if (!taken)
            return moved;
    }
    Log("MoveRows: the file keeps taking the new ids");
    return -1;
}

void AcquisitionDb::KeepUnconfirmed(const wxString& why)
{
    m_doubting = false;
    Keep(std::move(m_unconfirmed), why);
}

void AcquisitionDb::Keep(std::unique_ptr<AcquisitionDb> doubt, const wxString& why)
{
    if (!doubt)
        return;
    doubt->Shutdown();
    const wxString path = doubt->m_path;
    const int rows = doubt->m_committed;
    doubt.reset();
    m_toldFiles.push_back(path);
    Tell(wxString::Format(wxString::FromUTF8("%s: срезы данных (%d), о которых не установлено, "
                                             "какой прибор их дал, оставлены в %s"),
                          why, rows, path));
}

void AcquisitionDb::TellLeftovers()
{
    if (std::find(m_leftoversSeen.begin(), m_leftoversSeen.end(), m_path) != m_leftoversSeen.end())
        return;
    m_leftoversSeen.push_back(m_path);
    const wxString dir = wxPathOnly(m_path);
    const wxString pattern =
        wxFileNameFromPath(m_path.substr(0, m_path.length() - 3)) + ".unconfirmed-*.db";
    wxArrayString found, journals;
    wxDir::GetAllFiles(dir, &found, pattern, wxDIR_FILES);
    wxDir::GetAllFiles(dir, &journals, pattern + "-journal", wxDIR_FILES);
    // A journal whose doubt file is gone holds nothing: a kill between their removals.
    for (const wxString& journal : journals) {
        const wxString file = journal.substr(0, journal.length() - 8);
        if (found.Index(file) == wxNOT_FOUND)
            found.Add(file);
    }
    found.Sort();
    for (const wxString& file : found) {
        if ((m_unconfirmed && file == m_unconfirmed->m_path) ||
            std::find(m_toldFiles.begin(), m_toldFiles.end(), file) != m_toldFiles.end())
            continue;
        // A doubt file that a writer of this program still has is none of this.
        const int slot = AcquireResource(wxFileNameFromPath(file), true);
        if (slot < 0)
            continue;
        m_toldFiles.push_back(file);
        RecoverLeftover(file);
        UnlockResource(slot);
    }
}

void AcquisitionDb::RecoverLeftover(const wxString& file)
{
    if (!wxFileExists(file)) {
        if (!remove_doubt_file(file))
            Log("TellLeftovers: " + file + "-journal not removed");
        return;
    }
    long long rows = -1;
    {
        wxSQLite3Database other;
        try {
            open_doubt(other, file, kBusyTimeoutMs);
            // No table at all: killed while its layout was being made.
            rows = scalar64(other, "SELECT count(*) FROM sqlite_master;") > 0
                       ? scalar64(other, "SELECT count(*) FROM Base;")
                       : 0;
        } catch (const wxSQLite3Exception&) {
            rows = -1;
        }
        rollback_and_close(other);
    }
    // Made by the program and holding nothing (killed before its first snapshot was in,
    // or emptied by a move of an earlier version).
    if (rows == 0) {
        if (!remove_doubt_file(file))
            Log("TellLeftovers: " + file + " not removed");
        return;
    }
    bool copied = false;
    if (rows > 0 && m_db) {
        wxSQLite3Database& db = m_db->db;
        try {
            attach_for_reading(db, file);
            try {
                copied = copied_into_main(db);
            } catch (const wxSQLite3Exception& e) {
                Log(wxString::Format("TellLeftovers%d:%s", e.GetErrorCode(), e.GetMessage()));
            }
            db.ExecuteUpdate("DETACH DATABASE doubt;");
        } catch (const wxSQLite3Exception& e) {
            Log(wxString::Format("TellLeftovers%d:%s", e.GetErrorCode(), e.GetMessage()));
        }
    }
    if (copied) {
        if (!remove_doubt_file(file)) {
            Log("TellLeftovers: " + file + " not removed");
            return;
        }
        Tell(wxString::Format(wxString::FromUTF8("%s остался от прошлого сбора данных: его срезы "
                                                 "данных (%lld) уже были перенесены в %s; файл "
                                                 "удалён"),
                              file, rows, m_path));
        return;
    }
    Tell(wxString::Format(wxString::FromUTF8("%s остался от прошлого сбора данных: срезы "
                                             "данных (%s), о которых не установлено, какой "
                                             "прибор их дал; файл оставлен как есть"),
                          file, rows < 0 ? wxString("?") : wxString::Format("%lld", rows)));
}

void AcquisitionDb::Open(const wxString& path, int busy_ms)
{
    auto conn = std::make_unique<Connection>();
    conn->path = path;
    try {
        wxSQLite3Database& db = conn->db;
        // URIs only for the doubt file a move reads (attach_for_reading); an absolute path
        // is never taken for one.
        db.Open(path, wxEmptyString,
                WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE | WXSQLITE_OPEN_URI);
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
    for (auto& w : m_left)
        w->Shutdown();
    m_left.clear();
    // A file that failed, or that another program held locked when it was to be opened,
    // gets one more try with what is pending, waiting for the lock as a lock met in a
    // write does. The name must still be this writer's.
    if ((m_failing || m_busy) && !m_db && m_dbSlot >= 0 && Waits())
        Open(m_failedPath, kFinalBusyTimeoutMs);
    if (m_db) {
        // One longer wait for a lock, so that leaving stays quick whatever holds the file.
        try {
            m_db->db.SetBusyTimeout(kFinalBusyTimeoutMs);
        } catch (const wxSQLite3Exception&) {
        }
        m_busy = false;
    }
    while (TryMove(false)) {
    }
    // A move that cannot be done by now leaves its doubt file as it is; the snapshots that
    // waited behind it go into the file as any others.
    for (DueMove& m : m_moves)
        Keep(std::move(m.from),
             wxString::Format(wxString::FromUTF8("сбор данных завершён, а срезы данных не "
                                                 "удалось перенести в %s"),
                              m_path));
    m_moves.clear();
    // A lock met in the last wait is not waited for again.
    if (m_busy)
        Drop();
    if (m_unconfirmed)
        KeepUnconfirmed(wxString::FromUTF8("сбор данных завершён, а серийный номер прибора не "
                                           "подтверждён"));
    m_doubting = false;
    CloseDB();
    // Said once, and given up: a second Shutdown (the destructor's after the thread's)
    // neither says it again nor opens the file to try once more.
    if (m_sqlBuf.pending > 0)
        Tell(wxString::Format(wxString::FromUTF8("Срезов данных, не записанных в %s: %d"), m_path,
                              m_sqlBuf.pending));
    m_sqlBuf = SqlBuffer();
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
    if (!m_doubting) {
        Add(std::move(s), forced);
        return;
    }
    if (!m_unconfirmed)
        StartUnconfirmed();
    m_unconfirmed->m_sqlBuf.values += s.values.size();
    m_unconfirmed->m_sqlBuf.snapshots.push_back(std::move(s));
    ++m_unconfirmed->m_sqlBuf.pending;
    m_unconfirmed->Bound(m_unconfirmed->m_sqlBuf);
    m_unconfirmed->Retry();
    // The instrument's own snapshots from before the doubt still go to its file.
    if (m_failing && !m_db && MoreRoom())
        Open(m_failedPath);
    WriteSqlBufToDB(true);
}

void AcquisitionDb::Add(SqlSnapshot s, bool forced)
{
    m_sqlBuf.values += s.values.size();
    m_sqlBuf.snapshots.push_back(std::move(s));
    ++m_sqlBuf.pending;
    // Until its moves are done, no snapshot overtakes the doubtful ones into the file.
    for (DueMove& m : m_moves)
        ++m.after;
    Bound(m_sqlBuf);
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
            Tell(wxString::Format(wxString::FromUTF8("%s: буфер полон, самые старые срезы данных "
                                                    "отбрасываются"),
                                 m_path));
        buf.values -= buf.snapshots.front().values.size();
        buf.snapshots.pop_front();
        --buf.pending;
        ++m_dropped;
    }
    for (DueMove& m : m_moves)
        m.after = std::min(m.after, m_sqlBuf.pending);
}

void AcquisitionDb::WriteSqlBufToDB(bool forced)
{
    // Snapshots taken after a confirmation wait until the doubt file due before them has
    // moved in.
    const int held = m_moves.empty() ? 0 : m_moves.front().after;
    const int ready = m_sqlBuf.pending - held;
    if (!m_db || ready <= 0 || (ready <= 10 && !forced))
        return;
    // A file that failed is tried with its oldest snapshot alone: while the disk stays
    // full a store tick then costs one snapshot's inserts, however many wait. The parts
    // that follow double while they succeed, so that on a disk with a little room a
    // failed part costs at most twice what was just stored.
    int part = m_failing ? 1 : kMaxSnapshotsPerCommit;
    while (m_sqlBuf.pending > held) {
        if (!Commit(std::min(part, m_sqlBuf.pending - held)))
            return;
        part = std::min(2 * part, kMaxSnapshotsPerCommit);
    }
    if (m_dropped > 0) {
        Tell(wxString::Format(wxString::FromUTF8("%s: отброшено срезов данных: %d"), m_path,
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
    m_committed += count;
    return true;
}
