/*
 * Builds small SQLite measurement databases in the acquisition layout for tests. The constructor
 * opens the file, starts one transaction and creates Version, Base and the quantity tables with
 * their indexes. base() adds a time-stamped Base row, and value(), phases() and harmonics() add
 * rows linked to its id through prepared statements cached by SQL text. commit() splits the work
 * into transactions; the destructor finalizes the statements, commits and closes. sql_time() makes
 * the time stamps.
 */
#include "tests/acq_fixture.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

void check(int rc, sqlite3* db, const std::string& what)
{
    // DONE and ROW count as success so step results pass too; any other code throws with the
    // SQLite message.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

std::string phase_table(const std::string& name)
{
    return "CREATE TABLE IF NOT EXISTS " + name + " ( " + name +
           "_id INTEGER PRIMARY KEY AUTOINCREMENT, L1 REAL, L2 REAL, L3 REAL, Base_id INTEGER );";
}

std::string value_table(const std::string& name)
{
    return "CREATE TABLE IF NOT EXISTS " + name + " ( " + name +
           "_id INTEGER PRIMARY KEY AUTOINCREMENT, Value REAL, Base_id INTEGER );";
}

std::string harmonic_table(const std::string& name)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS " + name + " ( " + name +
                      "_id INTEGER PRIMARY KEY AUTOINCREMENT, ";
    // Fixed at H1..H50: harmonics() with more than 50 values fails to prepare and throws.
    for (int k = 1; k <= 50; ++k)
        sql += "H" + std::to_string(k) + " REAL, ";
    return sql + "Base_id INTEGER );";
}

void bind_number(sqlite3_stmt* st, int index, double v)
{
    if (std::isnan(v))
        sqlite3_bind_null(st, index);
    else
        sqlite3_bind_double(st, index, v);
}

} // namespace

AcqDbBuilder::AcqDbBuilder(const std::string& path, bool with_ac20, int version_major)
{
    check(sqlite3_open(path.c_str(), &m_db), m_db, "open " + path);
    // No rollback journal and no fsync: fast to fill, not meant to survive a crash.
    exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    exec("BEGIN;");
    exec("CREATE TABLE IF NOT EXISTS Version (DBVersionMajor INTEGER, DBVersionMinor INTEGER );");
    exec("INSERT INTO Version VALUES (" + std::to_string(version_major) + ", 1);");
    exec("CREATE TABLE IF NOT EXISTS Base (Base_id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "Rejim char(256),DateTimePC datetime,DateTimeQMT datetime );");
    // Every quantity table made is collected here, so each gets an index named like du1mBaseIndex.
    std::vector<std::string> tables;
    for (const char* t : {"du1m", "uthd3s"}) {
        exec(phase_table(t));
        tables.push_back(t);
    }
    for (const char* t : {"u1unbalance1m", "u0unbalance3s", "u2unbalance3s", "ac10sdfreq"}) {
        exec(value_table(t));
        tables.push_back(t);
    }
    if (with_ac20) {
        exec(value_table("ac20sdfreq"));
        tables.push_back("ac20sdfreq");
    }
    for (const char* t : {"harm_u_L1_3s", "harm_u_L2_3s", "harm_u_L3_3s"}) {
        exec(harmonic_table(t));
        tables.push_back(t);
    }
    exec("CREATE INDEX IF NOT EXISTS QmtDatIndex ON Base(DateTimeQMT);");
    // The writers index every quantity table's link to Base.
    for (const std::string& t : tables)
        exec("CREATE INDEX IF NOT EXISTS " + t + "BaseIndex ON " + t + "(Base_id);");
}

AcqDbBuilder::~AcqDbBuilder()
{
    // Statements are finalized first, since SQLite will not close a connection that still has
    // unfinalized statements; a failing COMMIT here is not reported.
    for (auto& s : m_statements)
        sqlite3_finalize(s.second);
    sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

void AcqDbBuilder::exec(const std::string& sql)
{
    check(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), m_db, sql);
}

void AcqDbBuilder::commit()
{
    exec("COMMIT; BEGIN;");
}

sqlite3_stmt* AcqDbBuilder::statement(const std::string& sql)
{
    // Keyed by the full SQL text and owned by the map until the destructor; a reused statement is
    // reset, and each caller binds all its parameters again.
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        sqlite3_reset(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr), m_db, sql);
    m_statements[sql] = st;
    return st;
}

long long AcqDbBuilder::base(const std::string& time)
{
    // ?1 appears twice, so both time columns get the same text; SQLITE_TRANSIENT makes SQLite copy
    // it.
    sqlite3_stmt* st = statement(
        "INSERT INTO Base (Rejim, DateTimePC, DateTimeQMT) VALUES ('fixture', ?1, ?1);");
    sqlite3_bind_text(st, 1, time.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), m_db, "insert Base");
    return sqlite3_last_insert_rowid(m_db);
}

void AcqDbBuilder::value(const std::string& table, long long base_id, double v)
{
    sqlite3_stmt* st = statement("insert into " + table + " ( Base_id, Value) values (?1, ?2);");
    sqlite3_bind_int64(st, 1, base_id);
    bind_number(st, 2, v);
    check(sqlite3_step(st), m_db, "insert " + table);
}

void AcqDbBuilder::phases(const std::string& table, long long base_id, double l1, double l2,
                          double l3)
{
    sqlite3_stmt* st = statement("insert into " + table +
                                 " ( Base_id, L1, L2, L3 ) values (?1, ?2, ?3, ?4);");
    sqlite3_bind_int64(st, 1, base_id);
    bind_number(st, 2, l1);
    bind_number(st, 3, l2);
    bind_number(st, 4, l3);
    check(sqlite3_step(st), m_db, "insert " + table);
}

void AcqDbBuilder::harmonics(const std::string& table, long long base_id,
                             const std::vector<double>& h)
{
    // For two values the SQL is insert into T ( Base_id, H1, H2 ) values ( ?1, ?2, ?3 ); with h[k]
    // bound to ?k+2, and an empty h inserts only Base_id.
    std::string sql = "insert into " + table + " ( Base_id";
    for (size_t k = 1; k <= h.size(); ++k)
        sql += ", H" + std::to_string(k);
    sql += " ) values ( ?1";
    for (size_t k = 1; k <= h.size(); ++k)
        sql += ", ?" + std::to_string(k + 1);
    sqlite3_stmt* st = statement(sql + " );");
    sqlite3_bind_int64(st, 1, base_id);
    for (size_t k = 0; k < h.size(); ++k)
        bind_number(st, static_cast<int>(k + 2), h[k]);
    check(sqlite3_step(st), m_db, "insert " + table);
}

std::string sql_time(int day, long long seconds)
{
    // Calendar arithmetic only: the texts are local times, whatever the zone.
    std::tm t{};
    t.tm_year = 2014 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 1;
    // day is widened before multiplying by 86400, and timegm with gmtime_r keeps the arithmetic in
    // UTC, so no daylight-saving shift enters: day 1 with 3661 seconds gives the next day at
    // 01:01:01.
    const std::time_t at = timegm(&t) + static_cast<std::time_t>(day) * 86400 + seconds;
    gmtime_r(&at, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace testsupport
