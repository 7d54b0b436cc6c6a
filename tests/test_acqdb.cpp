// The acquisition database: layout and version check, snapshots and their Base ids,
// batching, value forms, file names and name locks, and recovery after write errors.
// Every test works in a folder of its own that stands in for the documents folder.
#include "database/acqdb.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "tests/test_support.h"
#include "tests/db_test_support.h"
#include "tests/small_disk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// Readable failure output for rows of texts.
static void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str() << '"'; }

namespace {

using Rows = std::vector<std::vector<wxString>>;

int parm_index(const wxString& name)
{
    for (int i = 0; i < N_PARMS; ++i)
        if (name == ParmTable[i].name)
            return i;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// What the writers do to their database files while it is watched: connections opened
// and Base rows inserted, committed or not. SQLite runs the hook on every connection that
// opens in the process; a connection keeps it, but counts only under a watch.
class WriterWatch {
public:
    WriterWatch()
    {
        s_watch = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Attach));
    }
    ~WriterWatch()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Attach));
        s_watch = nullptr;
    }
    WriterWatch(const WriterWatch&) = delete;
    WriterWatch& operator=(const WriterWatch&) = delete;

    int opens = 0;
    int base_inserts = 0;
    // Runs at each open, on the opening thread, before the connection is used.
    std::function<void()> on_open;

private:
    static int Attach(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        if (s_watch) {
            ++s_watch->opens;
            if (s_watch->on_open)
                s_watch->on_open();
        }
        sqlite3_update_hook(db, &Row, nullptr);
        return SQLITE_OK;
    }
    static void Row(void*, int op, const char*, const char* table, sqlite3_int64)
    {
        if (s_watch && op == SQLITE_INSERT && std::strcmp(table, "Base") == 0)
            ++s_watch->base_inserts;
    }
    static WriterWatch* s_watch;
};
WriterWatch* WriterWatch::s_watch = nullptr;

class AcqDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (wxFileName::GetTempDir() + "/acqdb-XXXXXX").ToStdString();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = wxString(tmpl) + "/";
        m_savedUserDir = g_user_dir;
        g_user_dir = m_dir;
        rec.m_DB_suffix = "_T";
    }
    void TearDown() override
    {
        g_user_dir = m_savedUserDir;
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    wxString path(const wxString& suffix = "_T") const { return m_dir + "qmt880" + suffix + ".db"; }

    std::function<void(const wxString&)> logger()
    {
        return [this](const wxString& line) { log.push_back(line); };
    }
    std::function<void(const wxString&)> alerter()
    {
        return [this](const wxString& line) { alerts.push_back(line); };
    }
    int logged_starting(const wxString& head) const
    {
        return static_cast<int>(std::count_if(log.begin(), log.end(),
                                              [&](const wxString& l) { return l.StartsWith(head); }));
    }
    // Lines for the log pane, which name the instrument.
    int told(const wxString& line) const
    {
        return static_cast<int>(std::count(alerts.begin(), alerts.end(), line));
    }
    int told_starting(const wxString& head) const
    {
        return static_cast<int>(std::count_if(
            alerts.begin(), alerts.end(), [&](const wxString& l) { return l.StartsWith(head); }));
    }
    int logged(const wxString& line) const
    {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }

    // Another connection, as the export dialog or a fault would use it. NULL reads "NULL".
    Rows query(const wxString& sql, const wxString& file = wxString()) const
    {
        return testsupport::query_db(file.empty() ? path() : file, sql);
    }
    wxString scalar(const wxString& sql, const wxString& file = wxString()) const
    {
        const Rows rows = query(sql, file);
        return rows.empty() ? wxString("<none>") : rows[0][0];
    }
    void execute(const wxString& sql) const
    {
        wxSQLite3Database db;
        db.Open(path());
        db.ExecuteUpdate(sql);
        db.Close();
    }

    void fresh_all()
    {
        for (int i = 0; i < N_PARMS; ++i)
            rec.m_Fresh.Set(i);
    }
    // Stores only the named parameters (all read at least once).
    void store_only(std::initializer_list<const wchar_t*> names)
    {
        rec.m_StoreParms.fill(false);
        for (const wchar_t* n : names) {
            rec.m_StoreParms[parm_index(n)] = true;
            rec.m_Fresh.Set(parm_index(n));
        }
    }
    // Marks snapshot k: its PC clock seconds and the frequency both say k.
    void mark(int k)
    {
        rec.m_PcClock[0] = k;
        rec.m_Values[parm_index(L"ac10sfreq")][0] = k;
    }

    static std::string bytes(const wxString& file)
    {
        std::ifstream in(static_cast<const char*>(file.fn_str()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    DeviceRecord rec;
    std::vector<wxString> log;
    std::vector<wxString> alerts;

private:
    wxString m_dir, m_savedUserDir;
};

// --- layout ----------------------------------------------------------------------------

struct Column {
    wxString name, type;
};

std::vector<Column> expected_columns(const ParmDesc& p)
{
    std::vector<Column> cols{{wxString(p.name) + "_id", "INTEGER"}};
    if (p.count == 1)
        cols.push_back({"Value", "REAL"});
    else if (p.count == 50)
        for (int k = 1; k <= 50; ++k)
            cols.push_back({wxString::Format("H%d", k), "REAL"});
    else {
        for (int k = 1; k <= 3; ++k)
            cols.push_back({wxString::Format("L%d", k), "REAL"});
        if (p.count == 4)
            cols.push_back({"SUM", "REAL"});
    }
    cols.push_back({"Base_id", "INTEGER"});
    return cols;
}

TEST_F(AcqDbTest, NewFileGetsTheLayoutAndASecondOpenChangesNothing)
{
    {
        AcquisitionDb db(logger());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        EXPECT_GE(db.DbSlot(), 0);
    }
    EXPECT_TRUE(log.empty());
    auto columns = [&](const wxString& table) {
        std::vector<Column> cols;
        for (const auto& row : query("PRAGMA table_info(" + table + ");"))
            cols.push_back({row[1], row[2]});
        return cols;
    };
    auto check = [&](const wxString& table, const std::vector<Column>& want) {
        const std::vector<Column> got = columns(table);
        ASSERT_EQ(got.size(), want.size()) << table;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name) << table << " column " << i;
            EXPECT_EQ(got[i].type, want[i].type) << table << " column " << i;
        }
    };
    check("Version", {{"DBVersionMajor", "INTEGER"}, {"DBVersionMinor", "INTEGER"}});
    check("Base", {{"Base_id", "INTEGER"},
                   {"Rejim", "char(256)"},
                   {"DateTimePC", "datetime"},
                   {"DateTimeQMT", "datetime"}});
    check("Events", {{"Events_id", "INTEGER"},
                     {"Base_id", "INTEGER"},
                     {"EventType", "INTEGER(4)"},
                     {"EventData", "INTEGER(4)"}});
    check("QMT", {{"QMT_id", "INTEGER"}, {"Base_id", "INTEGER"}, {"VersionQMT", "char(32)"}});
    for (const ParmDesc& p : ParmTable)
        check(p.name, expected_columns(p));
    // One of each shape by name, independent of the table's counts.
    EXPECT_EQ(columns("ac10sdfreq").size(), 3u);
    EXPECT_EQ(columns("flicker").size(), 5u);
    EXPECT_EQ(columns("fullergy").size(), 6u);
    EXPECT_EQ(columns("harm_ii_L3").size(), 52u);

    EXPECT_EQ(query("SELECT * FROM Version;"), (Rows{{"1", "1"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                     "name <> 'sqlite_sequence';"),
              wxString::Format("%d", 4 + N_PARMS));
    // The time-stamp index, and the link to Base of every table that refers to it.
    Rows indexes{{"QmtDatIndex", "Base"}};
    for (const wxString t : {"Events", "QMT"})
        indexes.push_back({t + "BaseIndex", t});
    for (const ParmDesc& p : ParmTable)
        indexes.push_back({wxString(p.name) + "BaseIndex", p.name});
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(query("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                    "ORDER BY name;"),
              indexes);
    EXPECT_EQ(query("PRAGMA index_info(QmtDatIndex);"), (Rows{{"0", "3", "DateTimeQMT"}}));
    EXPECT_EQ(query("PRAGMA index_info(ac10sdfreqBaseIndex);"), (Rows{{"0", "2", "Base_id"}}));

    const std::string before = bytes(path());
    {
        AcquisitionDb db(logger());
        db.InitDB(rec);
        EXPECT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(bytes(path()), before);
    EXPECT_EQ(query("SELECT * FROM Version;"), (Rows{{"1", "1"}}));
}

// A file written before its tables had their Base_id index gets it at its next open, with
// its rows as they were; later opens change nothing.
TEST_F(AcqDbTest, OlderFileGetsTheBaseIdIndexOnce)
{
    fresh_all();
    {
        AcquisitionDb db(logger());
        db.InitDB(rec);
        db.FillSqlBuf(rec, true);
        ASSERT_EQ(db.Pending(), 0);
    }
    for (const auto& row : query("SELECT name FROM sqlite_master WHERE name LIKE '%BaseIndex';"))
        execute("DROP INDEX " + row[0] + ";");
    const Rows rows = query("SELECT * FROM flicker;");
    ASSERT_EQ(rows.size(), 1u);
    {
        AcquisitionDb db(logger());
        db.InitDB(rec);
        EXPECT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%BaseIndex';"),
              wxString::Format("%d", 2 + N_PARMS));
    EXPECT_EQ(query("SELECT * FROM flicker;"), rows);
    const std::string indexed = bytes(path());
    {
        AcquisitionDb db(logger());
        db.InitDB(rec);
        EXPECT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(bytes(path()), indexed);
    EXPECT_TRUE(log.empty());
}

TEST_F(AcqDbTest, FileOfAnotherVersionIsNeverWritten)
{
    execute("CREATE TABLE Version (DBVersionMajor INTEGER, DBVersionMinor INTEGER);"
            "INSERT INTO Version VALUES (2, 0);");
    const std::string before = bytes(path());
    fresh_all();
    AcquisitionDb db(logger());
    for (int gate = 0; gate < 2; ++gate) {
        db.InitDB(rec);
        EXPECT_FALSE(db.IsOpen());
        db.FillSqlBuf(rec, true);
        EXPECT_EQ(db.Pending(), 0);
    }
    db.Shutdown();
    EXPECT_EQ(logged("Abort not correct DB version"), 2);
    EXPECT_EQ(bytes(path()), before);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master;"), "1");
}

// --- snapshots -------------------------------------------------------------------------

// The doubt files of qmt880_T.db in the test folder.
std::vector<wxString> doubt_files(const wxString& dir)
{
    std::vector<wxString> found;
    for (const wxString& f : testsupport::files_in(dir))
        if (f.StartsWith("qmt880_T.unconfirmed-") && f.EndsWith(".db"))
            found.push_back(dir + f);
    return found;
}

// Snapshots taken in doubt are on disk at once in a file of their own; the same instrument
// confirmed moves them into its file after what it already holds, each parameter row with
// its own Base row under an id the file never gave (a deleted newest row included), and
// removes the emptied doubt file. Another instrument confirmed keeps the file and says it,
// and a later writer of the instrument file names the file it left and never moves it.
// The log pane hears of the doubt file, and of its move, only once the doubt is said
// (before its file is made, or after); a file that is kept is said whatever the doubt was.
TEST_F(AcqDbTest, DoubtFileIsMovedForTheSameInstrumentAndKeptForAnother)
{
    store_only({L"ac10sfreq", L"urms", L"harm_u_L1"});
    rec.m_Values[parm_index(L"harm_u_L1")][0] = 7;
    enum Said { QUIET, SAID_BEFORE_THE_FILE, SAID_AFTER_THE_FILE };
    const struct Case {
        const char* name;
        bool same;
        Said said;
    } cases[] = {
        {"the same instrument, a short doubt", true, QUIET},
        {"the same instrument, a doubt said once its file is there", true, SAID_AFTER_THE_FILE},
        {"another one, a short doubt", false, QUIET},
        {"another one, a doubt said before its file is made", false, SAID_BEFORE_THE_FILE},
    };
    for (const Case& c : cases) {
        const bool same = c.same;
        SCOPED_TRACE(c.name);
        wxRemoveFile(path());
        alerts.clear();
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        for (int k = 1; k <= 3; ++k) {
            mark(k);
            db.FillSqlBuf(rec, true);
        }
        execute("DELETE FROM Base WHERE Base_id = 3;");
        execute("DELETE FROM ac10sfreq WHERE Base_id = 3;");
        execute("DELETE FROM urms WHERE Base_id = 3;");
        execute("DELETE FROM harm_u_L1 WHERE Base_id = 3;");
        db.BeginDoubt();
        if (c.said == SAID_BEFORE_THE_FILE)
            db.SayDoubt();
        for (int k = 4; k <= 5; ++k) {
            mark(k);
            db.FillSqlBuf(rec, false);
        }
        const std::vector<wxString> doubt = doubt_files(g_user_dir);
        ASSERT_EQ(doubt.size(), 1u);
        const wxString doubt_line = L"не установлено, какой прибор отвечает (связь прерывалась, "
                                    L"прибор молчал или его серийный номер не совпал при "
                                    L"повторном чтении): срезы данных записываются в " +
                                    doubt[0] + L", пока прибор не подтвердит свой серийный номер";
        if (c.said == SAID_AFTER_THE_FILE) {
            EXPECT_TRUE(alerts.empty());
            db.SayDoubt();
        }
        // Said once, however often the doubt is found to last.
        if (c.said != QUIET)
            db.SayDoubt();
        EXPECT_EQ(told(doubt_line), c.said == QUIET ? 0 : 1);
        EXPECT_EQ(alerts.size(), c.said == QUIET ? 0u : 1u);
        EXPECT_EQ(doubt[0], db.UnconfirmedPath());
        EXPECT_TRUE(doubt[0].Matches(g_user_dir + "qmt880_T.unconfirmed-2*-*.db"))
            << doubt[0];
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM ac10sfreq;", doubt[0]), "2");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "2");
        db.EndDoubt(same ? "_T" : "_U");
        EXPECT_FALSE(db.InDoubt());
        mark(6);
        db.FillSqlBuf(rec, true);
        if (same) {
            EXPECT_TRUE(doubt_files(g_user_dir).empty());
            EXPECT_FALSE(wxFileExists(doubt[0] + "-journal"));
            EXPECT_EQ(query("SELECT b.Base_id, CAST(f.Value AS INTEGER) FROM Base b JOIN "
                            "ac10sfreq f ON f.Base_id = b.Base_id ORDER BY b.Base_id;"),
                      (Rows{{"1", "1"}, {"2", "2"}, {"4", "4"}, {"5", "5"}, {"6", "6"}}));
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base b JOIN urms u ON u.Base_id = b.Base_id "
                             "JOIN harm_u_L1 h ON h.Base_id = b.Base_id WHERE h.H1 = 7;"),
                      "5");
            EXPECT_EQ(told(L"серийный номер прибора подтверждён: срезы данных (2) перенесены из " +
                           doubt[0] + L" в " + path()),
                      c.said == QUIET ? 0 : 1);
            EXPECT_EQ(alerts.size(), c.said == QUIET ? 0u : 2u);
            continue;
        }
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "3");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;", doubt[0]), "2");
        EXPECT_EQ(told(L"отвечает другой прибор: срезы данных (2), о которых не установлено, "
                       L"какой прибор их дал, оставлены в " + doubt[0]),
                  1);
        db.Shutdown();
        AcquisitionDb next(logger(), alerter());
        next.InitDB(rec);
        EXPECT_EQ(told(doubt[0] + L" остался от прошлого сбора данных: срезы данных (2), о "
                                  L"которых не установлено, какой прибор их дал; файл оставлен "
                                  L"как есть"),
                  1);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;", doubt[0]), "2");
        next.Shutdown();
        wxRemoveFile(doubt[0]);
        wxRemoveFile(doubt[0] + "-journal");
    }
}

// The snapshots a file holds, in the order of their Base ids: the frequency and the PC
// clock's seconds of each (both say k for snapshot k, see mark()); none when there is no
// file.
Rows marks_in(const wxString& file)
{
    if (!wxFileExists(file))
        return {};
    return testsupport::query_db(
        file, "SELECT CAST(f.Value AS INTEGER), CAST(substr(b.DateTimePC, 18) AS INTEGER) FROM "
              "Base b LEFT JOIN ac10sfreq f ON f.Base_id = b.Base_id ORDER BY b.Base_id;");
}

Rows marks(std::initializer_list<int> ks)
{
    Rows rows;
    for (int k : ks)
        rows.push_back({wxString::Format("%d", k), wxString::Format("%d", k)});
    return rows;
}

// A move that has to wait (another program writes the instrument file or the doubt file)
// belongs to the file it is for: another instrument confirmed meanwhile writes only its own
// file, however many store ticks pass. The instrument's snapshots reach its file in the
// order they were taken: those that waited from before the doubt, the doubtful ones, those
// taken after the confirmation; at the first store tick once the lock is gone, whatever the
// answering instrument stores, or at the latest at the end. A move that cannot be done by
// the end leaves the doubt file as it was, and says it.
TEST_F(AcqDbTest, MoveThatWaitsGoesOnlyIntoItsOwnFileInOrder)
{
    enum class Held { Instrument, Doubt };
    enum class Until { ATick, TheEnd, AfterTheEnd };
    struct Case {
        const char* name;
        Held held;
        Until until;
        bool other_instrument;   // another instrument is confirmed while the move waits
    };
    const Case cases[] = {
        {"instrument file, free before a tick, another instrument", Held::Instrument, Until::ATick, true},
        {"instrument file, free before the end, another instrument", Held::Instrument, Until::TheEnd, true},
        {"instrument file held past the end, another instrument", Held::Instrument, Until::AfterTheEnd, true},
        {"doubt file, free before a tick, another instrument", Held::Doubt, Until::ATick, true},
        {"doubt file held past the end, another instrument", Held::Doubt, Until::AfterTheEnd, true},
        {"instrument file, free before a tick, the same instrument", Held::Instrument, Until::ATick, false},
        {"doubt file, free before the end, the same instrument", Held::Doubt, Until::TheEnd, false},
    };
    store_only({L"ac10sfreq"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const wxString& f : testsupport::files_in(g_user_dir))
            wxRemoveFile(g_user_dir + f);
        alerts.clear();
        rec.m_DB_suffix = "_T";
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        mark(1);
        db.FillSqlBuf(rec, true);
        wxSQLite3Database other;
        if (c.held == Held::Instrument) {
            other.Open(path());
            other.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
            other.ExecuteUpdate("INSERT INTO Events (EventType) VALUES (1);");
        }
        mark(2);
        db.FillSqlBuf(rec, true);
        ASSERT_EQ(db.Pending(), c.held == Held::Instrument ? 1 : 0);
        // A doubt that lasts, so that its lines reach the log pane.
        db.BeginDoubt();
        db.SayDoubt();
        for (int k = 3; k <= 4; ++k) {
            mark(k);
            db.FillSqlBuf(rec, true);
        }
        const wxString doubt = db.UnconfirmedPath();
        ASSERT_EQ(marks_in(doubt), marks({3, 4}));
        if (c.held == Held::Doubt) {
            // Not even read while the other program has it.
            other.Open(doubt);
            other.ExecuteUpdate("BEGIN EXCLUSIVE;");
        }
        db.EndDoubt("_T");
        EXPECT_EQ(told(L"серийный номер прибора подтверждён: срезы данных из " + doubt +
                       L" будут перенесены в " + path() + L", когда его можно будет записать"),
                  1);
        mark(5);
        db.FillSqlBuf(rec, true);
        db.StoreTick();
        if (c.other_instrument)
            rec.m_DB_suffix = "_U";
        for (int k = 6; k <= 7; ++k) {
            db.InitDB(rec);
            ASSERT_TRUE(db.IsOpen());
            mark(k);
            db.FillSqlBuf(rec, true);
            db.StoreTick();
        }
        EXPECT_TRUE(wxFileExists(doubt));
        if (c.other_instrument) {
            EXPECT_EQ(marks_in(path("_U")), marks({6, 7}));
            EXPECT_EQ(db.WaitingFiles(), 1);
        }
        if (c.held == Held::Doubt) {
            EXPECT_EQ(marks_in(path()), marks({1, 2}));
        }

        if (c.until == Until::ATick) {
            other.Commit();
            other.Close();
            // Nothing stored at this tick: the answering instrument's clock is refused.
            db.StoreTick();
            EXPECT_EQ(db.WaitingFiles(), 0);
            EXPECT_FALSE(wxFileExists(doubt));
            EXPECT_EQ(marks_in(path()),
                      c.other_instrument ? marks({1, 2, 3, 4, 5}) : marks({1, 2, 3, 4, 5, 6, 7}));
        } else if (c.until == Until::TheEnd) {
            other.Commit();
            other.Close();
        }
        db.Shutdown();
        if (c.until == Until::AfterTheEnd) {
            other.Rollback();
            other.Close();
        }

        if (c.other_instrument)
            EXPECT_EQ(marks_in(path("_U")), marks({6, 7}));
        else
            EXPECT_FALSE(wxFileExists(path("_U")));
        if (c.until != Until::AfterTheEnd) {
            EXPECT_TRUE(doubt_files(g_user_dir).empty());
            EXPECT_EQ(marks_in(path()),
                      c.other_instrument ? marks({1, 2, 3, 4, 5}) : marks({1, 2, 3, 4, 5, 6, 7}));
            EXPECT_EQ(told_starting(L"Срезов данных, не записанных"), 0);
            continue;
        }
        // Every snapshot in exactly one file, the doubtful ones where they were.
        EXPECT_EQ(marks_in(doubt), marks({3, 4}));
        EXPECT_EQ(told(L"сбор данных завершён, а срезы данных не удалось перенести в " + path() +
                       L": срезы данных (2), о которых не установлено, какой прибор их дал, "
                       L"оставлены в " + doubt),
                  1);
        if (c.held == Held::Instrument) {
            EXPECT_EQ(marks_in(path()), marks({1}));
            EXPECT_EQ(told(L"Срезов данных, не записанных в " + path() + L": 2"), 1);
        } else {
            EXPECT_EQ(marks_in(path()), marks({1, 2, 5}));
        }
    }
}

// A doubt file's name is never given twice, also when the file of the same name was moved
// back and removed within the same second, and by another writer of the same instrument.
TEST_F(AcqDbTest, DoubtFileNameIsNeverGivenTwice)
{
    store_only({L"ac10sfreq"});
    // One snapshot in doubt, moved back at once: the doubt file's name.
    const auto short_doubt = [&](AcquisitionDb& db, int k) {
        db.InitDB(rec);
        EXPECT_TRUE(db.IsOpen());
        db.BeginDoubt();
        mark(k);
        db.FillSqlBuf(rec, true);
        const wxString name = db.UnconfirmedPath();
        db.EndDoubt("_T");
        EXPECT_FALSE(wxFileExists(name));
        return name;
    };
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "no three doubts within one second";
        wxRemoveFile(path());
        const time_t start = time(nullptr);
        std::vector<wxString> names;
        {
            AcquisitionDb first(logger(), alerter());
            names.push_back(short_doubt(first, 1));
            names.push_back(short_doubt(first, 2));
        }
        {
            AcquisitionDb next(logger(), alerter());
            names.push_back(short_doubt(next, 3));
        }
        if (time(nullptr) != start)
            continue;
        EXPECT_NE(names[0], names[1]);
        EXPECT_NE(names[0], names[2]);
        EXPECT_NE(names[1], names[2]);
        EXPECT_EQ(marks_in(path()), marks({1, 2, 3}));
        break;
    }
}

TEST_F(AcqDbTest, ParameterRowsCarryTheIdTheirBaseRowGot)
{
    const wxString add_base = "INSERT INTO Base (Rejim) VALUES ('other');";
    const std::vector<std::pair<const char*, std::function<void()>>> before_open = {
        {"empty file", [] {}},
        {"rows already there",
         [&] {
             for (int i = 0; i < 5; ++i)
                 execute(add_base);
         }},
        {"newest row deleted",
         [&] {
             for (int i = 0; i < 3; ++i)
                 execute(add_base);
             execute("DELETE FROM Base WHERE Base_id = 3;");
         }},
        {"row added while pending", [] {}},
    };
    for (size_t c = 0; c < before_open.size(); ++c) {
        SCOPED_TRACE(before_open[c].first);
        wxRemoveFile(path());
        {
            AcquisitionDb db(logger());
            db.InitDB(rec); // creates the layout
            db.Shutdown();
        }
        before_open[c].second();
        store_only({L"ac10sfreq", L"urms"});
        AcquisitionDb db(logger());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        for (int k = 1; k <= 3; ++k) {
            mark(k);
            db.FillSqlBuf(rec, false);
            if (c == 3 && k == 2)
                execute(add_base);
        }
        EXPECT_EQ(db.Pending(), 3);
        db.WriteSqlBufToDB(true);
        EXPECT_EQ(db.Pending(), 0);
        // Each frequency row points at the Base row of its own snapshot.
        EXPECT_EQ(query("SELECT CAST(p.Value AS INTEGER), substr(b.DateTimePC, 18) "
                        "FROM ac10sfreq p JOIN Base b ON b.Base_id = p.Base_id "
                        "ORDER BY p.Value;"),
                  (Rows{{"1", "01"}, {"2", "02"}, {"3", "03"}}));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM urms p JOIN Base b ON b.Base_id = p.Base_id "
                         "JOIN ac10sfreq f ON f.Base_id = b.Base_id;"),
                  "3");
        if (c == 0) {
            EXPECT_EQ(query("SELECT Base_id FROM ac10sfreq ORDER BY Base_id;"),
                      (Rows{{"1"}, {"2"}, {"3"}}));
        }
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(AcqDbTest, BatchIsWrittenAfterTheEleventhSnapshotOrWhenForced)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb db(logger());
    db.InitDB(rec);
    for (int k = 1; k <= 10; ++k) {
        mark(k);
        db.FillSqlBuf(rec, false);
    }
    EXPECT_EQ(db.Pending(), 10);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "0");
    mark(11);
    db.FillSqlBuf(rec, false);
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "11");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ac10sfreq;"), "11");

    mark(12);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "12");

    // A gate writes what is pending even with a single snapshot.
    mark(13);
    db.FillSqlBuf(rec, false);
    EXPECT_EQ(db.Pending(), 1);
    db.InitDB(rec);
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "13");
}

TEST_F(AcqDbTest, BaseRowKeepsModeTextAndClocksAsWritten)
{
    store_only({L"ac10sfreq"});
    rec.m_Rejim = wxString::FromUTF8("Режим 'A' -- it''s; DROP TABLE Base;");
    const int pc[6] = {9, 8, 7, 5, 3, 2024};
    const int dev[6] = {59, 0, 23, 31, 12, 999};
    std::copy(pc, pc + 6, rec.m_PcClock);
    std::copy(dev, dev + 6, rec.m_DevClock);
    AcquisitionDb db(logger());
    db.InitDB(rec);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT Rejim, DateTimePC, DateTimeQMT FROM Base;"),
              (Rows{{rec.m_Rejim, "2024-03-05 07:08:09", "0999-12-31 23:00:59"}}));
}

TEST_F(AcqDbTest, ValuesAreStoredAsNumbersWhateverTheLocale)
{
    const char* locpath = std::getenv("LOCPATH");
    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    if (!ru.available())
        GTEST_SKIP() << "ru_RU.UTF-8 missing (LOCPATH=" << (locpath ? locpath : "") << ")";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ(probe, "0,5");

    store_only({L"ac10sfreq", L"actpwr"});
    rec.m_Values[parm_index(L"ac10sfreq")][0] = 0.5;
    rec.m_Values[parm_index(L"actpwr")] = {0.1234567, -1.5e-7, 2.5e12, 1234567.0};
    AcquisitionDb db(logger());
    db.InitDB(rec);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT typeof(Value), Value FROM ac10sfreq;"), (Rows{{"real", "0.5"}}));
    // Six significant digits, as "%g" with a point gives them.
    wxSQLite3Database check;
    check.Open(path());
    wxSQLite3ResultSet rs = check.ExecuteQuery("SELECT L1, L2, L3, SUM FROM actpwr;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetDouble(0), 0.123457);
    EXPECT_EQ(rs.GetDouble(1), -1.5e-7);
    EXPECT_EQ(rs.GetDouble(2), 2.5e12);
    EXPECT_EQ(rs.GetDouble(3), 1.23457e6);
    rs.Finalize();
    check.Close();
    EXPECT_TRUE(log.empty());
}

// The program takes the user's whole locale at start: the file it writes must not change.
TEST_F(AcqDbTest, TheFileIsTheSameUnderTheUsersLocale)
{
    {
        testsupport::ScopedLocale probe("ru_RU.UTF-8");
        if (!probe.available())
            GTEST_SKIP() << "ru_RU.UTF-8 missing (set LOCPATH, see scripts/locale.sh)";
    }
    store_only({L"ac10sfreq", L"actpwr", L"harm_u_L1"});
    rec.m_Values[parm_index(L"ac10sfreq")][0] = 50.0125;
    rec.m_Values[parm_index(L"actpwr")] = {0.1234567, -1.5e-7, 2.5e12, 1234567.0};
    rec.m_Values[parm_index(L"harm_u_L1")][1] = 2.75;
    const int clock[6] = {9, 8, 7, 5, 3, 2024};
    std::copy(clock, clock + 6, rec.m_PcClock);
    std::copy(clock, clock + 6, rec.m_DevClock);

    const auto file_under = [&](const char* locale) {
        const std::string old = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, locale);
        wxRemoveFile(path());
        {
            AcquisitionDb db(logger());
            db.InitDB(rec);
            db.FillSqlBuf(rec, false);
            db.FillSqlBuf(rec, true);
            db.Shutdown();
        }
        std::setlocale(LC_ALL, old.c_str());
        std::ifstream in(path().ToStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string c = file_under("C");
    const std::string ru = file_under("ru_RU.UTF-8");
    EXPECT_FALSE(c.empty());
    EXPECT_TRUE(c == ru) << "the database differs between C and ru_RU.UTF-8";
    EXPECT_TRUE(log.empty());
}

TEST_F(AcqDbTest, HarmonicRowsHoldTheOrdersInUse)
{
    const struct {
        const char* setting;
        int filled;
    } cases[] = {{"5", 5}, {"50", 50}, {"99", 50}, {"1", 1}};
    store_only({L"harm_u_L1"});
    std::vector<double>& h = rec.m_Values[parm_index(L"harm_u_L1")];
    for (int k = 0; k < 50; ++k)
        h[k] = k + 1;
    AcquisitionDb db(logger());
    db.InitDB(rec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        rec.m_NHarmonics = c.setting;
        db.FillSqlBuf(rec, true);
        wxString cols = "H1";
        for (int k = 2; k <= 50; ++k)
            cols += wxString::Format(", H%d", k);
        const Rows rows =
            query("SELECT " + cols + " FROM harm_u_L1 ORDER BY harm_u_L1_id DESC LIMIT 1;");
        ASSERT_EQ(rows.size(), 1u);
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(rows[0][k], k < c.filled ? wxString::Format("%d.0", k + 1) : "NULL")
                << "H" << k + 1;
    }
}

TEST_F(AcqDbTest, OnlyStoredParametersReadAtLeastOnceGetRows)
{
    const int freq = parm_index(L"ac10sfreq"), urms = parm_index(L"urms"),
              actpwr = parm_index(L"actpwr"), harm = parm_index(L"harm_i_L2");
    rec.m_StoreParms.fill(false);
    rec.m_StoreParms[freq] = rec.m_StoreParms[urms] = rec.m_StoreParms[harm] = true;
    rec.m_Fresh.Set(freq);
    rec.m_Fresh.Set(actpwr); // read but not stored
    rec.m_Fresh.Set(harm);
    AcquisitionDb db(logger());
    db.InitDB(rec);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "1");
    int with_rows = 0;
    for (int i = 0; i < N_PARMS; ++i) {
        const wxString n = scalar(wxString("SELECT COUNT(*) FROM ") + ParmTable[i].name + ";");
        EXPECT_EQ(n, (i == freq || i == harm) ? "1" : "0") << ParmTable[i].name;
        with_rows += n == "1";
    }
    EXPECT_EQ(with_rows, 2);

    // Nothing stored at all: no snapshot, not even a Base row.
    rec.m_StoreParms.fill(false);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "1");
}

TEST_F(AcqDbTest, ValuesThatAreNotNumbersAreStoredAsNull)
{
    store_only({L"urms", L"ac10sfreq"});
    rec.m_Values[parm_index(L"urms")] = {230.5, NAN, 229.0};
    rec.m_Values[parm_index(L"ac10sfreq")][0] = INFINITY;
    AcquisitionDb db(logger());
    db.InitDB(rec);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT L1, L2, L3 FROM urms;"), (Rows{{"230.5", "NULL", "229.0"}}));
    EXPECT_EQ(query("SELECT Value FROM ac10sfreq;"), (Rows{{"NULL"}}));
    EXPECT_TRUE(log.empty());
}

// --- names and locks -------------------------------------------------------------------

TEST_F(AcqDbTest, SuffixThatLeavesTheFolderOpensNoFile)
{
    const char* suffixes[] = {"", "/x", "_1/..", "..\\x", "C:x", "_a:b"};
    fresh_all();
    for (const char* suffix : suffixes) {
        SCOPED_TRACE(suffix);
        rec.m_DB_suffix = suffix;
        AcquisitionDb db(logger());
        db.InitDB(rec);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.DbSlot(), -1);
        db.FillSqlBuf(rec, true);
        EXPECT_EQ(db.Pending(), 0);
    }
    wxArrayString files;
    EXPECT_EQ(wxDir::GetAllFiles(g_user_dir, &files), 0u);
    EXPECT_TRUE(log.empty());
}

TEST_F(AcqDbTest, SecondWriterOfTheSameFileIsRefused)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb first(logger()), second(logger());
    first.InitDB(rec);
    ASSERT_TRUE(first.IsOpen());
    second.InitDB(rec);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_LT(second.DbSlot(), 0);
    mark(2);
    second.FillSqlBuf(rec, true);
    mark(1);
    first.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq;"), (Rows{{"1"}}));

    // Once the first lets go, the second gets the name at its next gate.
    first.Shutdown();
    EXPECT_EQ(first.DbSlot(), -1);
    second.InitDB(rec);
    ASSERT_TRUE(second.IsOpen());
    mark(2);
    second.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;"),
              (Rows{{"1"}, {"2"}}));
}

TEST_F(AcqDbTest, GateFollowsTheSuffixAndTheFileOnDisk)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb db(logger());
    db.InitDB(rec);
    mark(1);
    db.FillSqlBuf(rec, false);

    // A new suffix: what is pending goes to the old file, the old name is free again.
    rec.m_DB_suffix = "_U";
    db.InitDB(rec);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "1");
    EXPECT_EQ(query("SELECT * FROM Version;", path("_U")), (Rows{{"1", "1"}}));
    {
        DeviceRecord other;
        other.m_DB_suffix = "_T";
        AcquisitionDb old_file(logger());
        old_file.InitDB(other);
        EXPECT_TRUE(old_file.IsOpen());
    }

    // The file removed behind the writer's back is created again at the next gate, and
    // what was pending lands there, not in the removed file.
    mark(2);
    db.FillSqlBuf(rec, false);
    ASSERT_TRUE(wxRemoveFile(path("_U")));
    db.InitDB(rec);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq;", path("_U")), (Rows{{"2"}}));
    EXPECT_TRUE(log.empty());
}

// --- a killed program -----------------------------------------------------------------

// The program killed at any moment loses nothing it committed and leaves a file that the
// next open repairs. A child stores three snapshots, then is killed in the middle of a
// transaction large enough to spill pages into the file before its commit. Every file
// goes through the gathered writes (database/gathered_writes.h): a wrapper that held
// committed bytes, or wrote pages before their journal was synced, fails here.
TEST_F(AcqDbTest, KilledWriterLosesNothingCommittedAndTheFileKeepsItsFormat)
{
    store_only({L"ac10sfreq", L"urms", L"harm_u_L1"});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AcquisitionDb db(nullptr);
        db.InitDB(rec);
        for (int k = 1; k <= 3; ++k) {
            mark(k);
            db.FillSqlBuf(rec, true);
        }
        if (db.Pending() != 0)
            _exit(3);
        sqlite3* raw = nullptr;
        if (sqlite3_open(path().utf8_str(), &raw) != SQLITE_OK)
            _exit(4);
        sqlite3_exec(raw, "PRAGMA cache_size=2; BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        for (int i = 0; i < 2000; ++i)
            sqlite3_exec(raw,
                         "INSERT INTO Base (Rejim, DateTimePC, DateTimeQMT) VALUES "
                         "(hex(randomblob(100)), '2026-01-01 00:00:00', '2026-01-01 00:00:00');",
                         nullptr, nullptr, nullptr);
        raise(SIGKILL);
        _exit(5);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; (done = waitpid(child, &status, WNOHANG)) == 0 && waited < 60000;
         waited += 10)
        usleep(10000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the writing child did not end within 60 s";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended otherwise: status " << status;
    // The journal of the killed transaction is still there to be rolled back.
    ASSERT_TRUE(wxFileExists(path() + "-journal"));

    // A rollback journal, not a write-ahead log: bytes 18 and 19 of the header are 1.
    const std::string head = bytes(path()).substr(0, 20);
    ASSERT_EQ(head.size(), 20u);
    EXPECT_EQ(head[18], 1);
    EXPECT_EQ(head[19], 1);
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(query("SELECT CAST(f.Value AS INTEGER), u.Base_id = f.Base_id, "
                    "h.Base_id = f.Base_id FROM ac10sfreq f JOIN urms u ON u.Base_id = f.Base_id "
                    "JOIN harm_u_L1 h ON h.Base_id = f.Base_id ORDER BY 1;"),
              (Rows{{"1", "1", "1"}, {"2", "1", "1"}, {"3", "1", "1"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "3");
}

// --- a move killed --------------------------------------------------------------------

// In a child process only: the process kills itself right before the k-th change that the
// database library makes to a file from now on (a write, a truncation, a file created or
// removed), k >= 1. Every state that a kill leaves on the disk is reached by some k.
namespace kill_at {
long g_left = 0;
sqlite3_syscall_ptr g_next[6];

void change()
{
    if (--g_left == 0)
        raise(SIGKILL);
}
int open_(const char* path, int flags, int mode)
{
    if (flags & O_CREAT)
        change();
    return reinterpret_cast<int (*)(const char*, int, int)>(g_next[0])(path, flags, mode);
}
ssize_t write_(int fd, const void* buf, size_t n)
{
    change();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(g_next[1])(fd, buf, n);
}
ssize_t pwrite_(int fd, const void* buf, size_t n, off_t at)
{
    change();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(g_next[2])(fd, buf, n,
                                                                                      at);
}
ssize_t pwrite64_(int fd, const void* buf, size_t n, off64_t at)
{
    change();
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(g_next[3])(fd, buf, n,
                                                                                        at);
}
int ftruncate_(int fd, off_t size)
{
    change();
    return reinterpret_cast<int (*)(int, off_t)>(g_next[4])(fd, size);
}
int unlink_(const char* path)
{
    change();
    return reinterpret_cast<int (*)(const char*)>(g_next[5])(path);
}

void arm(long k)
{
    g_left = k;
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    const std::pair<const char*, sqlite3_syscall_ptr> mine[6] = {
        {"open", reinterpret_cast<sqlite3_syscall_ptr>(&open_)},
        {"write", reinterpret_cast<sqlite3_syscall_ptr>(&write_)},
        {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&pwrite_)},
        {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&pwrite64_)},
        {"ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(&ftruncate_)},
        {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(&unlink_)},
    };
    // The library was built to use some of the writes only; the calls it has are taken over.
    int taken = 0;
    for (int i = 0; i < 6; ++i) {
        g_next[i] = vfs->xGetSystemCall(vfs, mine[i].first);
        if (g_next[i] && vfs->xSetSystemCall(vfs, mine[i].first, mine[i].second) == SQLITE_OK)
            ++taken;
    }
    if (!g_next[0] || !g_next[4] || !g_next[5] || taken < 4)
        _exit(20 + taken);
}
} // namespace kill_at

// The status of the child, which must end within 60 s; -1 (with a failure) when it did not.
int wait_for(pid_t child)
{
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; (done = waitpid(child, &status, WNOHANG)) == 0 && waited < 60000;
         waited += 5)
        usleep(5000);
    if (done == child)
        return status;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the child did not end within 60 s";
    return -1;
}

class AcqDbMoveTest : public AcqDbTest {
protected:
    void SetUp() override
    {
        AcqDbTest::SetUp();
        // A documents folder whose name a file name in a URI would take otherwise.
        g_user_dir += wxString::FromUTF8("Документы %41 #1?/");
        ASSERT_TRUE(wxFileName::Mkdir(g_user_dir));
        m_copy = g_user_dir.substr(0, g_user_dir.length() - 1) + "-copy/";
        ASSERT_TRUE(wxFileName::Mkdir(m_copy));
        store_only({L"ac10sfreq", L"urms", L"harm_u_L1"});
        rec.m_Values[parm_index(L"harm_u_L1")][0] = 7;
    }
    void TearDown() override
    {
        wxFileName::Rmdir(m_copy, wxPATH_RMDIR_RECURSIVE);
        AcqDbTest::TearDown();
    }

    // Snapshot k as the instrument served it: its PC clock's seconds and frequency k, its
    // phase voltage 100 + k, its first voltage harmonic 7.
    void feed(AcquisitionDb& db, int k)
    {
        mark(k);
        rec.m_Values[parm_index(L"urms")][0] = 100 + k;
        db.FillSqlBuf(rec, true);
    }

    // Snapshots 1..3 in the instrument file, then 4..5 in doubt, the move not begun.
    void doubt_before_move(AcquisitionDb& db)
    {
        db.InitDB(rec);
        for (int m = 1; m <= 3; ++m)
            feed(db, m);
        db.BeginDoubt();
        for (int m = 4; m <= 5; ++m)
            feed(db, m);
    }

    static void clear(const wxString& dir)
    {
        for (const wxString& f : testsupport::files_in(dir))
            wxRemoveFile(dir + f);
    }
    static void copy_folder(const wxString& from, const wxString& to)
    {
        for (const wxString& f : testsupport::files_in(from))
            ASSERT_TRUE(wxCopyFile(from + f, to + f)) << f;
    }

    // The snapshots a file holds, as the number k each was fed with, in Base id order; each
    // checked for the values fed with it, in one row of every table it has rows in.
    std::vector<int> snapshots_in(const wxString& file, bool ids_are_marks)
    {
        const Rows rows = testsupport::query_db(
            file, "SELECT b.Base_id, CAST(substr(b.DateTimePC, 18) AS INTEGER), "
                  "(SELECT group_concat(CAST(Value AS INTEGER)) FROM ac10sfreq WHERE Base_id = "
                  "b.Base_id), (SELECT group_concat(CAST(L1 AS INTEGER)) FROM urms WHERE "
                  "Base_id = b.Base_id), (SELECT group_concat(CAST(H1 AS INTEGER)) FROM "
                  "harm_u_L1 WHERE Base_id = b.Base_id) FROM Base b ORDER BY b.Base_id;");
        std::vector<int> marks;
        for (const auto& r : rows) {
            const int k = wxAtoi(r[1]);
            EXPECT_EQ(r[2], wxString::Format("%d", k)) << file;
            EXPECT_EQ(r[3], wxString::Format("%d", 100 + k)) << file;
            EXPECT_EQ(r[4], "7") << file;
            if (ids_are_marks) {
                EXPECT_EQ(r[0], wxString::Format("%d", k)) << file;
            }
            marks.push_back(k);
        }
        for (const char* table : {"ac10sfreq", "urms", "harm_u_L1"})
            EXPECT_EQ(testsupport::query_db(file, wxString("SELECT count(*) FROM ") + table)[0][0],
                      wxString::Format("%zu", rows.size()))
                << file << " " << table;
        return marks;
    }

    // The next start in `dir` (the instrument file opened), then: snapshots 1..5 each in
    // exactly one file with the values fed, the instrument file's own ids unchanged and the
    // moved ones after them in their order; a doubt file that is left said with its true
    // count, one that is gone said as moved; no other file.
    void expect_every_snapshot_once(const wxString& dir)
    {
        SCOPED_TRACE(dir);
        const wxString saved = g_user_dir;
        g_user_dir = dir;
        const std::vector<wxString> before = doubt_files(dir);
        alerts.clear();
        {
            AcquisitionDb next(logger(), alerter());
            next.InitDB(rec);
            EXPECT_TRUE(next.IsOpen());
            next.Shutdown();
        }
        std::vector<wxString> allowed = {"qmt880_T.db", "qmt880_T.db-journal"};
        std::vector<int> all = snapshots_in(dir + "qmt880_T.db", true);
        for (const wxString& d : before) {
            const wxString kept = d + L" остался от прошлого сбора данных: срезы данных (2), о "
                                      L"которых не установлено, какой прибор их дал; файл "
                                      L"оставлен как есть";
            const wxString moved = d + L" остался от прошлого сбора данных: его срезы данных (2) "
                                       L"уже были перенесены в " + dir + L"qmt880_T.db; файл удалён";
            if (!wxFileExists(d)) {
                EXPECT_EQ(told(moved), 1);
                continue;
            }
            EXPECT_EQ(told(kept), 1);
            allowed.push_back(wxFileNameFromPath(d));
            allowed.push_back(wxFileNameFromPath(d) + "-journal");
            const std::vector<int> there = snapshots_in(d, false);
            EXPECT_EQ(there, (std::vector<int>{4, 5})) << d;
            all.insert(all.end(), there.begin(), there.end());
        }
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4, 5}));
        for (const wxString& f : testsupport::files_in(dir))
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), f), allowed.end())
                << "left behind: " << f;
        for (const wxString& line : alerts)
            EXPECT_EQ(line.Find("(?)"), wxNOT_FOUND) << line;
        g_user_dir = saved;
    }

    wxString m_copy;
};

// A move killed at any change it makes to a file: the next start finds each snapshot in
// exactly one file, with its values, and counts it truly; it removes the doubt file when
// its rows are already in the instrument file, and no other file of the move is left. So
// does a start in a copy of the folder taken right after the kill (a backup, the
// documents moved), after the start in the folder itself.
TEST_F(AcqDbMoveTest, MoveKilledAtAnyStepLeavesEverySnapshotInExactlyOneFile)
{
    bool ended = false;
    for (long k = 1; !ended && !HasFatalFailure(); ++k) {
        SCOPED_TRACE(testing::Message() << "killed at change " << k);
        ASSERT_LT(k, 5000) << "the move never ended";
        clear(g_user_dir);
        clear(m_copy);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AcquisitionDb db(nullptr);
            doubt_before_move(db);
            if (db.Pending() != 0 || doubt_files(g_user_dir).size() != 1)
                _exit(3);
            kill_at::arm(k);
            db.EndDoubt("_T");
            _exit(db.InDoubt() ? 4 : 0);
        }
        const int status = wait_for(child);
        ASSERT_NE(status, -1);
        ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(ended || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            << "the child ended otherwise: status " << status;
        copy_folder(g_user_dir, m_copy);
        expect_every_snapshot_once(g_user_dir);
        expect_every_snapshot_once(m_copy);
        if (ended) {
            EXPECT_TRUE(doubt_files(g_user_dir).empty());
        }
    }
}

// What the next start does with a doubt file an earlier run left beside the instrument
// file, by what it holds: removed when it holds nothing or only rows the instrument file
// holds under the same ids with the same values (a move's copy), else said with its true
// count and left as it is.
TEST_F(AcqDbMoveTest, LeftoverDoubtFileIsRemovedOnlyWhenItHoldsNothingOrACopy)
{
    const wxString doubt = g_user_dir + "qmt880_T.unconfirmed-20250101-000000.db";
    // The doubt file written as a file of its own, snapshots `from`..5, the rows before
    // `keep_from` taken out again.
    const auto write_doubt = [&](int from, int keep_from) {
        rec.m_DB_suffix = "_T.unconfirmed-20250101-000000";
        {
            AcquisitionDb d(logger());
            d.InitDB(rec);
            for (int m = from; m <= 5; ++m)
                feed(d, m);
            d.Shutdown();
        }
        rec.m_DB_suffix = "_T";
        wxSQLite3Database db;
        db.Open(doubt);
        for (const char* t : {"Base", "ac10sfreq", "urms", "harm_u_L1"})
            db.ExecuteUpdate(wxString::Format("DELETE FROM %s WHERE Base_id < %d;", t, keep_from));
        db.Close();
    };
    const wxString kept_line = doubt + L" остался от прошлого сбора данных: срезы данных (2), о "
                                       L"которых не установлено, какой прибор их дал; файл "
                                       L"оставлен как есть";
    const wxString instrument = g_user_dir + "qmt880_T.db";
    const wxString moved_line = doubt + L" остался от прошлого сбора данных: его срезы данных "
                                        L"(2) уже были перенесены в " +
                                  instrument + L"; файл удалён";
    struct Case {
        const char* name;
        int instrument_rows;           // snapshots 1.. in the instrument file
        std::function<void()> make;    // the leftover
        bool removed;
        wxString line;                 // said at the start; empty: nothing
    };
    const std::vector<Case> cases = {
        {"emptied", 3, [&] { write_doubt(4, 6); }, true, wxString()},
        {"made, no table yet", 3,
         [&] {
             std::ofstream(static_cast<const char*>(doubt.fn_str()));
             ASSERT_TRUE(wxFileExists(doubt));
         },
         true, wxString()},
        {"its journal alone", 3,
         [&] {
             std::ofstream(static_cast<const char*>((doubt + "-journal").fn_str())) << "x";
             ASSERT_TRUE(wxFileExists(doubt + "-journal"));
         },
         true, wxString()},
        {"the move's copy", 5, [&] { write_doubt(1, 4); }, true, moved_line},
        {"the same ids, other snapshots", 3, [&] { write_doubt(4, 1); }, false, kept_line},
        {"the copy, a value row of it gone from the instrument file", 5,
         [&] {
             write_doubt(1, 4);
             wxSQLite3Database db;
             db.Open(instrument);
             db.ExecuteUpdate("DELETE FROM urms WHERE Base_id = 5;");
             db.Close();
         },
         false, kept_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear(g_user_dir);
        {
            AcquisitionDb db(logger());
            db.InitDB(rec);
            for (int m = 1; m <= c.instrument_rows; ++m)
                feed(db, m);
            db.Shutdown();
        }
        c.make();
        alerts.clear();
        AcquisitionDb next(logger(), alerter());
        next.InitDB(rec);
        EXPECT_EQ(wxFileExists(doubt), !c.removed);
        if (c.removed) {
            EXPECT_FALSE(wxFileExists(doubt + "-journal"));
        }
        EXPECT_EQ(alerts, c.line.empty() ? std::vector<wxString>{} : std::vector<wxString>{c.line});
        next.Shutdown();
    }
}

// Another program writes a row into the instrument file after the move has read the ids
// it gave: the moved snapshots still get ids above every id the file gave, in their
// order, and every row stays.
TEST_F(AcqDbMoveTest, RowWrittenByAnotherProgramDuringTheMoveKeepsItsIdAndTheMovedOnesFollow)
{
    AcquisitionDb db(logger(), alerter());
    doubt_before_move(db);
    bool written = false;
    {
        // The first open after this is the move's own, of the doubt file.
        WriterWatch watch;
        watch.on_open = [&] {
            if (!written) {
                written = true;
                wxSQLite3Database other;
                other.Open(g_user_dir + "qmt880_T.db");
                other.ExecuteUpdate("INSERT INTO Base (Rejim) VALUES ('other');");
                other.Close();
            }
        };
        db.EndDoubt("_T");
    }
    EXPECT_TRUE(written);
    EXPECT_FALSE(db.InDoubt());
    EXPECT_TRUE(doubt_files(g_user_dir).empty());
    const wxString file = g_user_dir + "qmt880_T.db";
    EXPECT_EQ(query("SELECT Base_id, ifnull(CAST(substr(DateTimePC, 18) AS INTEGER), Rejim) FROM "
                    "Base ORDER BY Base_id;",
                    file),
              (Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "other"}, {"5", "4"}, {"6", "5"}}));
    EXPECT_EQ(query("SELECT Base_id, CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY Base_id;",
                    file),
              (Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"5", "4"}, {"6", "5"}}));
}

// A doubt file is named by the second its first snapshot came; a name that is taken, by a
// doubt file or by its journal alone (another doubt of the same second, a kept or a
// leftover one), is never written into: "-2" is added. Every name of the next two minutes
// is taken here, so whenever the doubt begins its name is one of them.
TEST_F(AcqDbMoveTest, DoubtFileNeverTakesTheNameOfAnotherOfTheSameSecond)
{
    for (const char* taken_by : {".db", ".db-journal"}) {
        SCOPED_TRACE(taken_by);
        clear(g_user_dir);
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        const wxDateTime now = wxDateTime::Now();
        std::vector<wxString> stems;
        for (int t = -1; t < 120; ++t) {
            stems.push_back(g_user_dir + "qmt880_T.unconfirmed-" +
                            (now + wxTimeSpan::Seconds(t)).Format("%Y%m%d-%H%M%S"));
            std::ofstream(static_cast<const char*>((stems.back() + taken_by).fn_str())) << "other";
        }
        db.BeginDoubt();
        feed(db, 1);
        const wxString made = db.UnconfirmedPath();
        // "-2" or, where this run gave that name before, a later number.
        ASSERT_TRUE(std::any_of(stems.begin(), stems.end(), [&](const wxString& stem) {
            wxString rest;
            long n = 0;
            return made.StartsWith(stem + "-", &rest) && rest.EndsWith(".db", &rest) &&
                   rest.ToLong(&n) && n >= 2;
        })) << made;
        EXPECT_EQ(snapshots_in(made, false), std::vector<int>{1});
        for (const wxString& stem : stems)
            EXPECT_EQ(bytes(stem + taken_by), "other") << stem;
        db.EndDoubt("_U");
    }
}

// --- write errors ----------------------------------------------------------------------

TEST_F(AcqDbTest, FailedWriteKeepsTheBatchUntilTheNextOpen)
{
    store_only({L"ac10sfreq", L"urms"});
    AcquisitionDb db(logger());
    db.InitDB(rec);
    mark(1);
    db.FillSqlBuf(rec, false);
    execute("DROP TABLE urms;");
    mark(2);
    db.FillSqlBuf(rec, true);

    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].StartsWith("WriteSqlBufToDB1:")) << log[0];
    EXPECT_TRUE(log[1].StartsWith("insert into urms ( Base_id, L1, L2, L3 ) values ( ")) << log[1];
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Pending(), 2);
    // All or nothing: the Base rows inserted before the failure are gone as well.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Base;"), "0");

    // The gates leave the failing file alone; the next store tick opens it again (which
    // restores the table) and writes everything, its own snapshot included.
    for (int gate = 0; gate < 3; ++gate)
        db.InitDB(rec);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(db.Failing());
    mark(3);
    db.FillSqlBuf(rec, false);
    ASSERT_TRUE(db.IsOpen());
    EXPECT_FALSE(db.Failing());
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_EQ(query("SELECT CAST(f.Value AS INTEGER), u.Base_id = f.Base_id FROM ac10sfreq f "
                    "JOIN urms u ON u.Base_id = f.Base_id ORDER BY 1;"),
              (Rows{{"1", "1"}, {"2", "1"}, {"3", "1"}}));
    EXPECT_EQ(log.size(), 2u);
}

// A full disk: the gates of a cycle leave the file alone, a store tick tries it at most
// once and no harder however many snapshots wait (one open, one snapshot's rows), and not
// at all while the disk has gained no room; the failure is logged and told once however
// long it lasts, and every snapshot taken meanwhile lands once there is room again.
TEST_F(AcqDbTest, FullDiskKeepsEverySnapshotAndIsToldOnce)
{
    testsupport::SmallDisk disk(1024);
    ASSERT_TRUE(disk.mounted());
    g_user_dir = disk.path();
    const wxString file = disk.path() + "qmt880_T.db";
    store_only({L"ac10sfreq", L"harm_u_L1"});
    {
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        mark(1);
        db.FillSqlBuf(rec, true);
        ASSERT_EQ(db.Pending(), 0);
        // The journal kept between commits holds room of its own, which would take the
        // next small commits: given up, so that the next commit needs new room.
        ASSERT_TRUE(wxRemoveFile(file + "-journal"));
        ASSERT_TRUE(disk.Fill());

        constexpr int kTicks = 40;
        int most_opens = 0, most_inserts = 0;   // in one tick
        int opens = 0;
        for (int k = 2; k <= kTicks; ++k) {
            WriterWatch watch;
            for (int gate = 0; gate < 4; ++gate)
                db.InitDB(rec);
            mark(k);
            db.FillSqlBuf(rec, false);
            most_opens = std::max(most_opens, watch.opens);
            opens += watch.opens;
            most_inserts = std::max(most_inserts, watch.base_inserts);
            // What a failed write gave back (its journal, pages of the file) is taken
            // again, as the program that filled the disk would.
            ASSERT_TRUE(disk.Fill());
        }
        EXPECT_LE(most_opens, 1);
        EXPECT_LE(most_inserts, 1);
        // The disk was filled again after every tick: a free-space probe tells that.
        EXPECT_LE(opens, 1);
        EXPECT_TRUE(db.Failing());
        EXPECT_EQ(db.Pending(), kTicks - 1);
        // The error and its statement, once.
        EXPECT_EQ(logged_starting("WriteSqlBufToDB13:"), 1);
        EXPECT_LE(log.size(), 2u);
        ASSERT_EQ(alerts.size(), 1u);
        // In Russian, with SQLite's own words after it.
        EXPECT_EQ(alerts[0], g_user_dir + L"qmt880_T.db не записывается: диск заполнен (database "
                                          L"or disk is full[13]: database or disk is full)");

        disk.Free();
        mark(kTicks + 1);
        db.FillSqlBuf(rec, false);
        EXPECT_FALSE(db.Failing());
        EXPECT_EQ(db.Pending(), 0);
        ASSERT_EQ(alerts.size(), 2u);
        EXPECT_EQ(alerts[1], g_user_dir + L"qmt880_T.db: данные снова сохраняются");
        db.Shutdown();
    }
    Rows expected;
    for (int k = 1; k <= 41; ++k)
        expected.push_back({wxString::Format("%d", k), "1"});
    EXPECT_EQ(query("SELECT CAST(f.Value AS INTEGER), u.Base_id = f.Base_id FROM ac10sfreq f "
                    "JOIN harm_u_L1 u ON u.Base_id = f.Base_id ORDER BY f.Base_id;",
                    file),
              expected);
}

// Snapshots waiting for a file on a full disk belong to it: when the gates name another
// file meanwhile (another instrument answers), they wait on for their own, and the new
// file gets none of them once the disk has room.
TEST_F(AcqDbTest, SnapshotsWaitingForAFullDiskGoOnlyIntoTheirOwnFile)
{
    // Room for two files once it is freed.
    testsupport::SmallDisk disk(4096);
    ASSERT_TRUE(disk.mounted());
    g_user_dir = disk.path();
    const wxString first = disk.path() + "qmt880_T.db", second = disk.path() + "qmt880_U.db";
    store_only({L"ac10sfreq"});
    AcquisitionDb db(logger(), alerter());
    db.InitDB(rec);
    ASSERT_TRUE(db.IsOpen());
    mark(1);
    db.FillSqlBuf(rec, true);
    ASSERT_TRUE(wxRemoveFile(first + "-journal"));
    ASSERT_TRUE(disk.Fill());
    for (int k = 2; k <= 3; ++k) {
        mark(k);
        db.FillSqlBuf(rec, true);
        ASSERT_TRUE(disk.Fill());
    }
    ASSERT_TRUE(db.Failing());
    ASSERT_EQ(db.Pending(), 2);

    disk.Free();
    rec.m_DB_suffix = "_U";
    db.InitDB(rec);
    ASSERT_TRUE(db.IsOpen()) << "the premise: the next file opens";
    EXPECT_EQ(db.WaitingFiles(), 1);
    mark(4);
    db.FillSqlBuf(rec, true);
    db.StoreTick();
    EXPECT_EQ(db.WaitingFiles(), 0);
    db.Shutdown();
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;", first),
              (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;", second),
              (Rows{{"4"}}));
}

// The line that says how many snapshots of qmt880_T.db in `dir` were never written.
wxString lost(const wxString& dir, int snapshots)
{
    return wxString::Format(L"Срезов данных, не записанных в %sqmt880_T.db: %d", dir, snapshots);
}

// Full at the end: the last try writes what it can; what it cannot is said.
TEST_F(AcqDbTest, FullDiskAtTheEndSaysWhatIsLost)
{
    testsupport::SmallDisk disk(1024);
    ASSERT_TRUE(disk.mounted());
    g_user_dir = disk.path();
    store_only({L"ac10sfreq"});
    {
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        ASSERT_TRUE(disk.Fill());
        for (int k = 1; k <= 3; ++k) {
            mark(k);
            db.FillSqlBuf(rec, true);
            ASSERT_TRUE(disk.Fill());
        }
        ASSERT_TRUE(db.Failing());
        db.Shutdown();
        // The whole path: the user sees which folder's file lacks them.
        EXPECT_EQ(told(lost(disk.path(), 3)), 1);
        EXPECT_EQ(db.DbSlot(), -1);
        // The thread's end, then the writer's own: the loss is said once.
    }
    EXPECT_EQ(told(lost(disk.path(), 3)), 1);
}

// A file that cannot be written is told in the user's words, with SQLite's after them; the
// error line keeps the code.
TEST_F(AcqDbTest, FileThatCannotBeWrittenIsToldInRussian)
{
    struct Case {
        const char* name;
        std::function<void(testsupport::SmallDisk&, const wxString& file)> spoil;
        const wchar_t* told;   // after the file's path
        const char* logged;    // the error line's start
    } const cases[] = {
        {"a disk mounted read-only",
         [](testsupport::SmallDisk& disk, const wxString&) { ASSERT_TRUE(disk.ReadOnly()); },
         L" не записывается: файл доступен только для чтения (attempt to write a readonly "
         L"database[8]: attempt to write a readonly database)",
         "WriteSqlBufToDB8:"},
        {"a damaged table",
         [](testsupport::SmallDisk&, const wxString& file) { testsupport::damage_table(file, "Version"); },
         L" не открывается: файл базы данных поврежден (database disk image is malformed[11]: "
         L"database disk image is malformed)",
         "InitDB11:"},
    };
    store_only({L"ac10sfreq"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::SmallDisk disk(1024);
        ASSERT_TRUE(disk.mounted());
        g_user_dir = disk.path();
        const wxString file = disk.path() + "qmt880_T.db";
        {
            AcquisitionDb first(logger());
            first.InitDB(rec);
            ASSERT_TRUE(first.IsOpen());
        }
        c.spoil(disk, file);
        log.clear();
        alerts.clear();
        AcquisitionDb db(logger(), alerter());
        db.InitDB(rec);
        mark(1);
        db.FillSqlBuf(rec, true);
        EXPECT_TRUE(db.Failing());
        EXPECT_EQ(db.Pending(), 1);
        EXPECT_EQ(alerts, std::vector<wxString>{file + c.told});
        EXPECT_EQ(logged_starting(c.logged), 1);
    }
}

TEST_F(AcqDbTest, BatchThatKeepsFailingDropsItsOldestSnapshots)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb db(logger());
    db.SetPendingLimits(3, 1000);
    db.InitDB(rec);
    execute("CREATE TRIGGER refuse BEFORE INSERT ON Base BEGIN SELECT RAISE(ABORT, 'no'); END;");
    for (int k = 1; k <= 5; ++k) {
        db.InitDB(rec);
        mark(k);
        db.FillSqlBuf(rec, true);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(db.Failing());
        EXPECT_EQ(db.Pending(), std::min(k, 3));
    }
    EXPECT_EQ(logged(path() + L": буфер полон, самые старые срезы данных отбрасываются"), 1);
    // The failure itself was logged when it began, not at every store tick.
    EXPECT_EQ(logged_starting("WriteSqlBufToDB19:"), 1);
    execute("DROP TRIGGER refuse;");
    db.InitDB(rec);
    EXPECT_FALSE(db.IsOpen());
    db.Shutdown();
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;"),
              (Rows{{"3"}, {"4"}, {"5"}}));
    EXPECT_EQ(logged(path() + L": отброшено срезов данных: 2"), 1);
}

// --- another program holds the file --------------------------------------------------

// A write transaction of another program (a long export, a sqlite3 shell): the snapshots
// wait in the buffer, each store tick tries once (the gates in between do not wait for the
// lock), the user is told once, and everything lands when the lock goes.
TEST_F(AcqDbTest, LockedFileKeepsTheSnapshotsForALaterStoreTick)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb db(logger(), alerter());
    db.InitDB(rec);
    mark(1);
    db.FillSqlBuf(rec, true);
    ASSERT_EQ(db.Pending(), 0);

    wxSQLite3Database other;
    other.Open(path());
    other.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    other.ExecuteUpdate("INSERT INTO Events (EventType) VALUES (1);");
    for (int k = 2; k <= 4; ++k) {
        for (int gate = 0; gate < 5; ++gate)
            db.InitDB(rec);
        mark(k);
        db.FillSqlBuf(rec, k != 3);   // once locked, forced or not, tried at once
        EXPECT_TRUE(db.IsOpen());
        EXPECT_TRUE(db.Busy());
        EXPECT_EQ(db.Pending(), k - 1);
    }
    EXPECT_EQ(logged_starting("WriteSqlBufToDB5:"), 3);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], path() + L" заблокирован другой программой: данные накапливаются и "
                                  L"будут записаны, когда он освободится");

    other.Commit();
    mark(5);
    db.FillSqlBuf(rec, false);
    EXPECT_EQ(db.Pending(), 0);
    EXPECT_FALSE(db.Busy());
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;"),
              (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1], path() + L": данные снова сохраняются");

    // The end does not wait for a lock that stays: what cannot be written is said.
    other.Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    other.ExecuteUpdate("INSERT INTO Events (EventType) VALUES (2);");
    mark(6);
    db.FillSqlBuf(rec, true);
    db.Shutdown();
    EXPECT_EQ(db.DbSlot(), -1);
    EXPECT_EQ(told(lost(g_user_dir, 1)), 1);
    other.Rollback();
    other.Close();
}

// A file that cannot even be read while another program writes it out: the instrument's
// snapshots wait as well, and the file is opened at a later gate.
TEST_F(AcqDbTest, FileLockedAtItsOpenIsOpenedLater)
{
    store_only({L"ac10sfreq"});
    {
        AcquisitionDb first(logger());
        first.InitDB(rec);
    }
    wxSQLite3Database other;
    other.Open(path());
    other.ExecuteUpdate("BEGIN EXCLUSIVE;");
    AcquisitionDb db(logger(), alerter());
    db.InitDB(rec);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_TRUE(db.Busy());
    mark(1);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(db.Pending(), 1);
    EXPECT_EQ(alerts.size(), 1u);
    other.ExecuteUpdate("COMMIT;");
    other.Close();
    db.InitDB(rec);
    ASSERT_TRUE(db.IsOpen());
    mark(2);
    db.FillSqlBuf(rec, true);
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;"),
              (Rows{{"1"}, {"2"}}));
}

// A new instrument's file that another program holds locked from before the first open:
// the snapshots wait as they do for a lock met later, and the end's last wait stores them
// once the lock goes. The other program lets go the moment the end opens the file.
TEST_F(AcqDbTest, FileLockedFromItsFirstOpenIsWrittenAtTheEnd)
{
    store_only({L"ac10sfreq"});
    wxSQLite3Database other;
    other.Open(path());
    other.ExecuteUpdate("BEGIN EXCLUSIVE;");
    AcquisitionDb db(logger(), alerter());
    constexpr int kSnapshots = 5;
    for (int k = 1; k <= kSnapshots; ++k) {
        db.InitDB(rec);
        mark(k);
        db.FillSqlBuf(rec, true);
    }
    ASSERT_FALSE(db.IsOpen());
    ASSERT_TRUE(db.Busy()) << "the lock must be met at the open";
    ASSERT_EQ(db.Pending(), kSnapshots);
    EXPECT_EQ(alerts, std::vector<wxString>{path() + L" заблокирован другой программой: данные "
                                                     L"накапливаются и будут записаны, когда он "
                                                     L"освободится"});

    {
        WriterWatch watch;
        watch.on_open = [&] {
            if (!other.GetAutoCommit())
                other.ExecuteUpdate("COMMIT;");
        };
        db.Shutdown();
        EXPECT_EQ(watch.opens, 1) << "the end did not open the file";
    }
    other.Close();
    EXPECT_EQ(db.DbSlot(), -1);
    EXPECT_EQ(told_starting(L"Срезов данных, не записанных"), 0);
    EXPECT_EQ(query("SELECT CAST(Value AS INTEGER) FROM ac10sfreq ORDER BY 1;"),
              (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}));
}

// An instrument whose file another instrument already writes (the same serial, or one that
// cleans to the same name), or whose suffix is no file name: told once, whatever the
// number of gates; a file is never written by two.
TEST_F(AcqDbTest, InstrumentWithoutAFileOfItsOwnIsToldOnce)
{
    store_only({L"ac10sfreq"});
    AcquisitionDb first(logger());
    first.InitDB(rec);
    ASSERT_TRUE(first.IsOpen());
    AcquisitionDb second(logger(), alerter());
    for (int gate = 0; gate < 3; ++gate) {
        second.InitDB(rec);
        mark(gate);
        second.FillSqlBuf(rec, true);
    }
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Pending(), 0);
    EXPECT_EQ(alerts, std::vector<wxString>{
                          path() + L" уже записывает другой прибор (тот же серийный номер или "
                                   L"номер, дающий то же имя файла): данные этого прибора не "
                                   L"сохраняются"});

    // A file that is no database: told once, however often the gates try it again.
    alerts.clear();
    first.Shutdown();
    rec.m_DB_suffix = "_G";
    {
        std::ofstream junk(path("_G").ToStdString(), std::ios::binary);
        junk << std::string(4096, 'g');
    }
    for (int gate = 0; gate < 3; ++gate)
        second.InitDB(rec);
    EXPECT_FALSE(second.IsOpen());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], path("_G") + L" не открывается: файл не является базой данных или "
                                      L"поврежден (file is not a database[26]: file is not a "
                                      L"database)");
    // Tried at the first gate only; the store ticks try it again, silently.
    EXPECT_EQ(logged_starting("InitDB26:"), 1);
    for (int tick = 0; tick < 3; ++tick) {
        mark(tick);
        second.FillSqlBuf(rec, false);
    }
    EXPECT_EQ(second.Pending(), 3);
    EXPECT_EQ(logged_starting("InitDB26:"), 1);
    EXPECT_EQ(alerts.size(), 1u);

    alerts.clear();
    rec.m_DB_suffix = "_A/B";
    for (int gate = 0; gate < 3; ++gate)
        second.InitDB(rec);
    EXPECT_EQ(alerts, std::vector<wxString>{L"суффикс базы данных \"_A/B\" не годится для имени "
                                            L"файла: данные не сохраняются"});
}

} // namespace
