// CSV export of an acquisition database: the overview, the queries for the ticked
// parameters, and the file written for a small database with absent values, a quoted
// mode text, Cyrillic, interval bounds, cancelling and files or databases that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wxsqlite3.h>

#include "database/acqdb.h"
#include "database/export.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "tests/db_test_support.h"
#include "tests/file_targets.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using Flags = std::array<bool, N_PARMS>;

int parm(const wchar_t* name)
{
    for (int i = 0; i < N_PARMS; ++i)
        if (wxString(name) == ParmTable[i].name)
            return i;
    ADD_FAILURE() << "no parameter";
    return 0;
}

Flags only(std::initializer_list<const wchar_t*> names)
{
    Flags f{};
    for (const wchar_t* n : names)
        f[parm(n)] = true;
    return f;
}

std::string bytes_of(const wxString& path)
{
    wxFFile f(path, "rb");
    std::string s;
    if (!f.IsOpened())
        return "<missing>";
    s.resize(f.Length());
    f.Read(s.data(), s.size());
    return s;
}

// Counts the rows and breaks off after `stop_after` (0: never). With `terminate` the break
// is the program asked to end (g_terminating) while the observer answers "go on".
struct Counter : ExportObserver {
    long long begun = -1;
    std::vector<long long> rows;
    long long stop_after = 0;
    int waits = 0;
    int waits_after_rows = 0;
    bool stop_waiting = false;
    bool terminate = false;
    void Begin(long long count) override { begun = count; }
    bool Waiting() override
    {
        ++waits;
        waits_after_rows += !rows.empty();
        return Go(!stop_waiting);
    }
    bool Row(long long written) override
    {
        rows.push_back(written);
        return Go(stop_after == 0 || written < stop_after);
    }
    bool Go(bool go)
    {
        if (go || !terminate)
            return go;
        g_terminating = true;
        return true;
    }
    ~Counter() override { g_terminating = false; }
};

class Export : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (wxFileName::GetTempDir() + "/export-XXXXXX").ToStdString();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = wxString(tmpl) + "/";
        m_savedUserDir = g_user_dir;
        g_user_dir = m_dir;
        // The acquisition thread's own writer lays the file out.
        DeviceRecord rec;
        rec.m_DB_suffix = "_E";
        AcquisitionDb db([](const wxString&) {});
        db.InitDB(rec);
        ASSERT_TRUE(db.IsOpen());
        db.Shutdown();
        m_db = m_dir + "qmt880_E.db";
        m_csv = m_dir + "out.csv";
    }
    void TearDown() override
    {
        g_user_dir = m_savedUserDir;
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    void execute(const wxString& sql)
    {
        wxSQLite3Database db;
        db.Open(m_db);
        db.ExecuteUpdate(sql);
        db.Close();
    }

    // Three snapshots: two on 1 March 10:00 (the second without parameter rows), one on
    // 2 March. Values as the acquisition thread stores them (REAL, NULL for absent).
    void fill()
    {
        execute(wxString(L"insert into Base (Rejim, DateTimePC, DateTimeQMT) values "
                         L"('Подстанция', '2026-03-01 10:00:01', '2026-03-01 10:00:00'), "
                         L"('o''k', '2026-03-01 10:00:03', '2026-03-01 10:00:02'), "
                         L"('x', '2026-03-02 00:00:01', '2026-03-02 00:00:00');"));
        execute("insert into ac10sfreq (Base_id, Value) values (1, 50.01), (3, 49.98);");
        execute("insert into actpwr (Base_id, L1, L2, L3, SUM) values (1, 1.5, 2.5, NULL, 4);");
        execute("insert into harm_u_L1 (Base_id, H1, H2) values (1, 1, 0.25);");
    }

    // 2000 snapshots: some 2.5 kB a row with every parameter ticked, a few megabytes in all.
    void fill_many()
    {
        execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO Base (Rejim, DateTimePC, DateTimeQMT) "
                "SELECT 'r', '2026-03-01 10:00:00', '2026-03-01 10:00:00' FROM n;");
    }

    // A copy of the filled database with a hot rollback journal, as the workstation killed
    // during a commit leaves it: a transaction whose pages spill into the file before its
    // commit, copied with its journal.
    wxString hot_copy()
    {
        const wxString copy = m_dir + "copy.db";
        wxSQLite3Database writer;
        writer.Open(m_db);
        writer.ExecuteUpdate("PRAGMA cache_size=1;");
        writer.Begin();
        writer.ExecuteUpdate("UPDATE Base SET Rejim = 'uncommitted';");
        writer.ExecuteUpdate("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                             "INSERT INTO Base (Rejim, DateTimePC, DateTimeQMT) "
                             "SELECT hex(randomblob(100)), '2026-03-01 11:00:00', '2026-03-01 11:00:00' FROM n;");
        EXPECT_TRUE(wxCopyFile(m_db, copy));
        EXPECT_TRUE(wxCopyFile(m_db + "-journal", copy + "-journal"));
        writer.Rollback();
        writer.Close();
        return copy;
    }

    ExportOutcome run(const Flags& flags, const wxString& start, const wxString& end,
                      char sep = ';', ExportObserver* observer = nullptr, int wait_steps = 100000)
    {
        m_flags = flags;
        ExportJob job;
        job.database = m_db;
        job.csv = m_csv;
        job.flags = m_flags.data();
        job.clause = export_interval_clause(start, end);
        job.separator = sep;
        job.waitSteps = wait_steps;
        Counter none;
        return export_csv(job, observer ? *observer : none);
    }

    wxString m_dir, m_savedUserDir, m_db, m_csv;
    Flags m_flags{};
};

const char* const kDay1 = "2026-03-01 00:00:00";
const char* const kAll = "2026-12-31 23:59:59";

} // namespace

TEST(ExportQueries, ColumnsAndJoinsFollowTheTickedParametersInTableOrder)
{
    const wxString clause = export_interval_clause("2026-03-01 00:00:00", "2026-03-02 00:00:00");
    EXPECT_EQ(clause, " where Base.DateTimeQMT between '2026-03-01 00:00:00' and '2026-03-02 00:00:00';");

    const Flags none{};
    EXPECT_EQ(export_data_query(none.data(), clause),
              "select Base.DateTimePC as DTPC, Base.DateTimeQMT as DTQMT, Base.Rejim as Rejim "
              "from Base" + clause);
    EXPECT_EQ(export_count_query(clause), "SELECT COUNT (*) FROM Base" + clause);

    // Ticked in another order: the table's order counts (frequency, power, voltage).
    const Flags two = only({L"urms", L"actpwr", L"ac10sfreq"});
    EXPECT_EQ(export_column_list(two.data()),
              "ac10sfreq.Value as ac10sfreq_Value, actpwr.L1 as actpwr_L1, actpwr.L2 as actpwr_L2, "
              "actpwr.L3 as actpwr_L3, actpwr.SUM as actpwr_SUM, urms.L1 as urms_L1, "
              "urms.L2 as urms_L2, urms.L3 as urms_L3");
    EXPECT_EQ(export_join_list(two.data()),
              "left join ac10sfreq on ac10sfreq.Base_id=Base.Base_id "
              "left join actpwr on actpwr.Base_id=Base.Base_id "
              "left join urms on urms.Base_id=Base.Base_id");

    const Flags harm = only({L"harm_u_L1"});
    const wxArrayString columns = wxSplit(export_column_list(harm.data()), ',', '\0');
    ASSERT_EQ(columns.size(), 50u);
    EXPECT_EQ(columns[0], "harm_u_L1.H1 as harm_u_L1_H1");
    EXPECT_EQ(columns[49], " harm_u_L1.H50 as harm_u_L1_H50");
    EXPECT_EQ(export_join_list(harm.data()), "left join harm_u_L1 on harm_u_L1.Base_id=Base.Base_id");

    Flags all;
    all.fill(true);
    EXPECT_EQ(wxSplit(export_column_list(all.data()), ',', '\0').size(), 8u + 21 * 3 + 9 * 4 + 21 * 50);
    EXPECT_EQ(export_join_list(all.data()).Freq('j'), N_PARMS);

    const char expected[] = {' ', '\t', ',', ';', ';', ';'};
    for (int choice = 0; choice < 6; ++choice)
        EXPECT_EQ(export_separator(choice == 5 ? -1 : choice), expected[choice]) << choice;
}

TEST_F(Export, FileHoldsHeaderAndOneLinePerSnapshotInTheInterval)
{
    fill();
    Counter seen;
    const ExportOutcome out =
        run(only({L"ac10sfreq", L"actpwr"}), "2026-03-01 10:00:00", "2026-03-01 10:00:02", ';', &seen);
    EXPECT_EQ(out.status, ExportStatus::Done);
    EXPECT_EQ(out.count, 2);
    EXPECT_EQ(out.rows, 2);
    EXPECT_EQ(seen.begun, 2);
    EXPECT_EQ(seen.rows, (std::vector<long long>{1, 2}));
    // Both bounds belong to the interval; the mode text goes out in Windows-1251, unquoted;
    // a snapshot without a parameter row, and a NULL value, give empty fields.
    EXPECT_EQ(bytes_of(m_csv),
              "DTPC;DTQMT;Rejim;ac10sfreq_Value;actpwr_L1;actpwr_L2;actpwr_L3;actpwr_SUM\r\n"
              "2026-03-01 10:00:01;2026-03-01 10:00:00;\xCF\xEE\xE4\xF1\xF2\xE0\xED\xF6\xE8\xFF;"
              "50.01;1.5;2.5;;4.0\r\n"
              "2026-03-01 10:00:03;2026-03-01 10:00:02;o'k;;;;;\r\n");
}

TEST_F(Export, SeparatorsAndHarmonicColumns)
{
    fill();
    // No ticked parameter: the three columns only.
    ASSERT_EQ(run(Flags{}, "2026-03-02 00:00:00", kAll, '\t').status, ExportStatus::Done);
    EXPECT_EQ(bytes_of(m_csv), "DTPC\tDTQMT\tRejim\r\n2026-03-02 00:00:01\t2026-03-02 00:00:00\tx\r\n");

    ASSERT_EQ(run(only({L"harm_u_L1"}), kDay1, "2026-03-01 10:00:00", ',').status, ExportStatus::Done);
    std::string header = "DTPC,DTQMT,Rejim", row = "2026-03-01 10:00:01,2026-03-01 10:00:00,";
    row += "\xCF\xEE\xE4\xF1\xF2\xE0\xED\xF6\xE8\xFF,1.0,0.25";
    for (int k = 1; k <= 50; ++k)
        header += ",harm_u_L1_H" + std::to_string(k);
    row += std::string(48, ',');
    EXPECT_EQ(bytes_of(m_csv), header + "\r\n" + row + "\r\n");
}

TEST_F(Export, NothingInTheIntervalLeavesTheFileAsItWas)
{
    fill();
    struct Case {
        const char* name;
        const char* start;
        const char* end;
    } cases[] = {
        {"start later than end", kAll, kDay1},
        {"before the first snapshot", "2020-01-01 00:00:00", "2020-01-02 00:00:00"},
        {"invalid dates give empty texts", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::put_bytes(m_csv, "kept");
        Counter seen;
        const ExportOutcome out = run(only({L"actpwr"}), c.start, c.end, ';', &seen);
        EXPECT_EQ(out.status, ExportStatus::NoRows);
        EXPECT_EQ(out.rows, 0);
        EXPECT_EQ(seen.begun, -1);
        EXPECT_EQ(bytes_of(m_csv), "kept");
    }
}

// Only a complete export replaces the file: a cancelled one leaves it as it was.
TEST_F(Export, CancelledExportLeavesTheFileAsItWas)
{
    fill();
    // A termination request (the program asked to end) breaks it off as a cancel does.
    for (bool terminate : {false, true})
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "terminate " << terminate << ", existing " << existing);
            wxRemoveFile(m_csv);
            if (existing)
                testsupport::put_bytes(m_csv, "kept");
            Counter stop;
            stop.stop_after = 1;
            stop.terminate = terminate;
            const ExportOutcome out = run(Flags{}, kDay1, kAll, ';', &stop);
            EXPECT_EQ(out.status, ExportStatus::Cancelled);
            EXPECT_EQ(out.count, 3);
            EXPECT_EQ(out.rows, 1);
            EXPECT_EQ(testsupport::what_is_at(m_csv), existing ? "file:kept" : "none");
        }
}

TEST_F(Export, CancelledWhileTheFirstRowIsPreparedLeavesTheFileAsItWas)
{
    fill();
    Flags all;
    all.fill(true);
    Counter going;
    ASSERT_EQ(run(all, kDay1, kAll, ';', &going, 1).status, ExportStatus::Done);
    EXPECT_GT(going.waits, 0) << "the observer hears from the export before the first row";
    EXPECT_EQ(going.waits_after_rows, 0) << "rows report by themselves";

    const std::string before = testsupport::what_is_at(m_csv);
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "termination request" : "cancel");
        Counter stop;
        stop.stop_waiting = true;
        stop.terminate = terminate;
        const ExportOutcome out = run(all, kDay1, kAll, ';', &stop, 1);
        EXPECT_EQ(out.status, ExportStatus::Cancelled);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.rows, 0);
        EXPECT_EQ(stop.waits, 1);
        EXPECT_EQ(testsupport::what_is_at(m_csv), before) << "the complete export before stays";
    }
}

TEST_F(Export, FilesAndDatabasesThatFail)
{
    fill();
    // A file that cannot be created is an error, not an empty success.
    m_csv = m_dir + "no-such-folder/out.csv";
    ExportOutcome out = run(Flags{}, kDay1, kAll);
    EXPECT_EQ(out.status, ExportStatus::FileError);
    EXPECT_EQ(out.error, wxString(L"Не удалось создать файл экспорта ") + m_csv + ": " + wxSysErrorMsgStr(ENOENT));
    EXPECT_EQ(out.rows, 0);

    // The database is opened and read before the file is touched: an existing file stays
    // as it was.
    m_csv = m_dir + "out.csv";
    testsupport::put_bytes(m_csv, "kept");
    const std::vector<wxString> files = testsupport::files_in(m_dir);

    // Files that are no measurement database: what is wrong with each in the user's words,
    // naming the file; SQLite's code and message beside it, for the box's details.
    const wxString measured = m_db;
    const struct {
        const char* name;
        std::function<wxString()> make;   // the database file
        const wchar_t* why;
        const char* sqlite;               // the detail after "<file>: "
    } databases[] = {
        {"damaged pages",
         [&] {
             const wxString damaged = m_dir + "damaged.db";
             EXPECT_TRUE(wxCopyFile(measured, damaged));
             testsupport::damage_table(damaged, "Base");
             return damaged;
         },
         L"файл базы данных поврежден",
         "11:database disk image is malformed[11]: database disk image is malformed"},
        {"no Base table",
         [&] {
             execute("drop table Base;");
             return measured;
         },
         L"в файле нет таблицы Base", "1:SQL logic error[1]: no such table: Base"},
        {"a text file",
         [&] {
             testsupport::put_bytes(m_dir + "text.db", "not a database at all, just some text");
             return m_dir + "text.db";
         },
         L"файл не является базой данных или поврежден",
         "26:file is not a database[26]: file is not a database"},
        {"an empty file",
         [&] {
             testsupport::put_bytes(m_dir + "empty.db", "");
             return m_dir + "empty.db";
         },
         L"файл пуст", "1:SQL logic error[1]: no such table: Base"},
    };
    for (const auto& d : databases) {
        SCOPED_TRACE(d.name);
        m_db = measured;   // what execute() changes
        m_db = d.make();
        out = run(Flags{}, kDay1, kAll);
        EXPECT_EQ(out.status, ExportStatus::DbError);
        EXPECT_EQ(out.error, L"Не удалось прочитать базу данных " + m_db + L": " + d.why);
        EXPECT_EQ(out.errorDetail, m_db + ": " + d.sqlite);
        EXPECT_EQ(bytes_of(m_csv), "kept");
        if (m_db != measured)
            wxRemoveFile(m_db);
    }

    // A database file that is not there is not created by the export; the user is told,
    // once, that it is missing.
    m_db = m_dir + "missing.db";
    out = run(Flags{}, kDay1, kAll);
    EXPECT_EQ(out.status, ExportStatus::DbError);
    EXPECT_EQ(out.error, L"Файла базы данных " + m_db + L" нет: он удален, переименован или не "
                                                       L"был создан");
    EXPECT_EQ(out.errorDetail, "");
    EXPECT_FALSE(wxFileName::FileExists(m_db));
    EXPECT_EQ(bytes_of(m_csv), "kept");
    EXPECT_EQ(testsupport::files_in(m_dir), files);
}

// The database's own name typed in the save dialog, or a name that leads to the same
// file: refused before anything is opened for writing, the database left byte for byte.
TEST_F(Export, TargetThatIsTheDatabaseItselfIsRefused)
{
    fill();
    const std::string before = bytes_of(m_db);
    ASSERT_EQ(::symlink(m_db.fn_str(), (m_dir + "link.csv").fn_str()), 0);
    ASSERT_EQ(::link(m_db.fn_str(), (m_dir + "hard.csv").fn_str()), 0);
    const struct {
        const char* name;
        wxString csv;
    } cases[] = {
        {"the same path", m_db},
        {"another spelling", m_dir + "./qmt880_E.db"},
        {"a symbolic link", m_dir + "link.csv"},
        {"a hard link", m_dir + "hard.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_csv = c.csv;
        Counter seen;
        const ExportOutcome out = run(Flags{}, kDay1, kAll, ';', &seen);
        EXPECT_EQ(out.status, ExportStatus::FileError);
        EXPECT_NE(out.error.Find(wxString(L"это сама база данных")), wxNOT_FOUND) << out.error;
        EXPECT_EQ(seen.begun, -1);
        EXPECT_EQ(bytes_of(m_db), before);
    }
    EXPECT_TRUE(export_target_is_database(m_dir + "link.csv", m_db));
    EXPECT_FALSE(export_target_is_database(m_dir + "out.csv", m_db));
}

// A target disk that fills up: the export stops at the first failed write, removes its
// partial file and says why, and what the user finds under the name: no file, or the one
// that was there, as it was.
TEST_F(Export, FullTargetStopsAndRemovesThePartialFile)
{
    fill_many();
    testsupport::SmallDisk disk(256);
    ASSERT_TRUE(disk.mounted());
    m_csv = disk.path() + "out.csv";
    const struct {
        const char* name;
        const char* before; // null: no file
        const wchar_t* says;
        const wchar_t* never;
    } cases[] = {
        {"no file before", nullptr, L"Неполный файл удален", L"Прежний файл сохранен"},
        {"a file before", "kept", L"Прежний файл сохранен", L"удален"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(m_csv.fn_str());
        if (c.before)
            testsupport::put_bytes(m_csv, c.before);
        Flags all;
        all.fill(true);
        Counter seen;
        const ExportOutcome out = run(all, kDay1, kAll, ';', &seen);
        EXPECT_EQ(out.status, ExportStatus::FileError);
        EXPECT_EQ(out.count, 2000);
        EXPECT_LT(out.rows, 1000) << "the export went on after the disk was full";
        EXPECT_LT(seen.rows.size(), 1000u);
        if (c.before) {
            EXPECT_EQ(bytes_of(m_csv), c.before);
        } else {
            EXPECT_FALSE(wxFileName::Exists(m_csv, wxFILE_EXISTS_ANY));
        }
        EXPECT_EQ(testsupport::files_in(disk.path()).size(), c.before ? 1u : 0u);
        EXPECT_TRUE(out.error.StartsWith(wxString(L"Ошибка записи файла экспорта ") + m_csv)) << out.error;
        EXPECT_NE(out.error.Find(wxSysErrorMsgStr(ENOSPC)), wxNOT_FOUND) << out.error;
        EXPECT_NE(out.error.Find(wxString(c.says)), wxNOT_FOUND) << out.error;
        EXPECT_EQ(out.error.Find(wxString(c.never)), wxNOT_FOUND) << out.error;
    }
}

// The export replaces only a plain file: a device node, a folder or a database is refused
// and left as it was; a link keeps being a link and the file it leads to gets the rows.
TEST_F(Export, OnlyAPlainFileIsReplaced)
{
    using testsupport::Target;
    fill();
    const std::string rows = "DTPC;DTQMT;Rejim\r\n2026-03-02 00:00:01;2026-03-02 00:00:00;x\r\n";
    int n = 0;
    for (const testsupport::TargetCase& c : testsupport::kTargetCases) {
        SCOPED_TRACE(c.name);
        const wxString folder = m_dir + wxString::Format("t%d/", n++);
        ASSERT_TRUE(wxFileName::Mkdir(folder, 0700));
        m_csv = testsupport::make_target(c.target, folder, wxString("out.csv") + c.suffix);
        const std::string before = testsupport::what_is_at(m_csv);
        const std::vector<wxString> files = testsupport::files_in(folder);
        const ExportOutcome out = run(Flags{}, "2026-03-02 00:00:00", kAll);
        EXPECT_EQ(testsupport::files_in(folder), files) << "nothing of the export's own is left";
        if (c.refused) {
            EXPECT_EQ(out.status, ExportStatus::FileError);
            EXPECT_NE(out.error.Find(c.refused), wxNOT_FOUND) << out.error;
            EXPECT_EQ(testsupport::what_is_at(m_csv), before);
        } else if (c.target == Target::Link) {
            EXPECT_EQ(out.status, ExportStatus::Done) << out.error;
            EXPECT_EQ(testsupport::what_is_at(m_csv), before);
            EXPECT_EQ(bytes_of(folder + "linked-file"), rows);
        } else {
            EXPECT_EQ(out.status, ExportStatus::Done) << out.error;
            EXPECT_EQ(testsupport::what_is_at(m_csv), "file:" + rows);
        }
    }
}

// The rollback journal of the database being exported, named as the target while it is
// hot: refused, so the database still rolls back to its committed rows.
TEST_F(Export, TheDatabasesOwnJournalIsNeverTheTarget)
{
    fill();
    m_db = hot_copy();
    const std::string journal = bytes_of(m_db + "-journal");
    for (const wxString& target : {m_db + "-journal", m_db + "-wal", m_dir + "./copy.db-shm"}) {
        SCOPED_TRACE(target.ToStdString());
        m_csv = target;
        Counter seen;
        const ExportOutcome out = run(Flags{}, kDay1, kAll, ';', &seen);
        EXPECT_EQ(out.status, ExportStatus::FileError);
        EXPECT_NE(out.error.Find(wxString(L"это сама база данных или ее журнал")), wxNOT_FOUND) << out.error;
        EXPECT_EQ(seen.begun, -1);
        EXPECT_EQ(bytes_of(m_db + "-journal"), journal);
    }
    EXPECT_FALSE(wxFileName::Exists(m_db + "-wal", wxFILE_EXISTS_ANY));
    m_csv = m_dir + "out.csv";
    const ExportOutcome out = run(Flags{}, kDay1, kAll);
    EXPECT_EQ(out.status, ExportStatus::Done) << out.error;
    EXPECT_EQ(out.rows, 3);
    EXPECT_EQ(bytes_of(m_csv).find("uncommitted"), std::string::npos);
}

// A full disk behind a link: the link and the file it leads to stay as they were.
TEST_F(Export, AFailedWriteThroughALinkLeavesLinkAndFile)
{
    fill_many();
    testsupport::SmallDisk disk(256);
    ASSERT_TRUE(disk.mounted());
    testsupport::put_bytes(disk.path() + "out.csv", "kept");
    m_csv = m_dir + "link.csv";
    ASSERT_EQ(::symlink((disk.path() + "out.csv").fn_str(), m_csv.fn_str()), 0);
    Flags all;
    all.fill(true);
    const ExportOutcome out = run(all, kDay1, kAll);
    EXPECT_EQ(out.status, ExportStatus::FileError);
    EXPECT_NE(out.error.Find(wxSysErrorMsgStr(ENOSPC)), wxNOT_FOUND) << out.error;
    EXPECT_EQ(testsupport::what_is_at(m_csv), "link:" + (disk.path() + "out.csv").ToStdString());
    EXPECT_EQ(bytes_of(disk.path() + "out.csv"), "kept");
    EXPECT_EQ(testsupport::files_in(disk.path()), std::vector<wxString>{"out.csv"});
}

// The workstation killed during a commit leaves a hot rollback journal: the export rolls
// it back and reads the committed rows, and leaves no file of its own beside them.
TEST_F(Export, HotRollbackJournalIsRolledBack)
{
    fill();
    const wxString copy = hot_copy();
    // The premise: a read-only connection cannot read the copy.
    {
        wxSQLite3Database reader;
        reader.Open(copy, wxEmptyString, WXSQLITE_OPEN_READONLY);
        EXPECT_THROW(reader.ExecuteScalar("SELECT COUNT(*) FROM Base;"), wxSQLite3Exception);
        reader.Close();
    }
    const std::vector<wxString> files_before = testsupport::files_in(m_dir);

    m_db = copy;
    const ExportOverview o = read_export_overview(copy);
    EXPECT_TRUE(o.complete) << o.error;
    EXPECT_EQ(o.count, 3);
    const ExportOutcome out = run(only({L"ac10sfreq"}), kDay1, kAll);
    EXPECT_EQ(out.status, ExportStatus::Done) << out.error;
    EXPECT_EQ(out.rows, 3);
    EXPECT_EQ(bytes_of(m_csv).find("uncommitted"), std::string::npos);
    EXPECT_NE(bytes_of(m_csv).find("2026-03-02 00:00:01;2026-03-02 00:00:00;x;49.98"), std::string::npos)
        << bytes_of(m_csv);
    // The journal is rolled back and gone; the only new file is the CSV.
    std::vector<wxString> expected = files_before;
    expected.erase(std::remove(expected.begin(), expected.end(), wxString("copy.db-journal")), expected.end());
    expected.push_back("out.csv");
    std::vector<wxString> after = testsupport::files_in(m_dir);
    std::sort(expected.begin(), expected.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected);
}

TEST_F(Export, OverviewCountsAndDates)
{
    ExportOverview o = read_export_overview(m_db);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.info, wxString(L"Всего в базе данных 0 записей\nСамая ранняя запись имеет дату \n"
                               L"Самая свежая запись имеет дату \n"));
    EXPECT_FALSE(o.earliestTime.IsValid());
    EXPECT_FALSE(o.latestTime.IsValid());

    fill();
    o = read_export_overview(m_db);
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(o.count, 3);
    EXPECT_EQ(o.info, wxString(L"Всего в базе данных 3 записи\n"
                               L"Самая ранняя запись имеет дату 2026-03-01 10:00:00\n"
                               L"Самая свежая запись имеет дату 2026-03-02 00:00:00\n"));
    EXPECT_EQ(o.earliestTime, wxDateTime(1, wxDateTime::Mar, 2026, 10, 0, 0));
    EXPECT_EQ(o.latestTime, wxDateTime(2, wxDateTime::Mar, 2026, 0, 0, 0));

    // A time that is not one stays text and gives no date.
    execute("insert into Base (Rejim, DateTimePC, DateTimeQMT) values ('y', '', 'zzz');");
    o = read_export_overview(m_db);
    EXPECT_EQ(o.latest, "zzz");
    EXPECT_FALSE(o.latestTime.IsValid());

    execute("drop table Base;");
    o = read_export_overview(m_db);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.info, "");
    EXPECT_EQ(o.error, L"Не удалось прочитать базу данных " + m_db + L": в файле нет таблицы Base");
    EXPECT_EQ(o.errorDetail, m_db + ": 1:SQL logic error[1]: no such table: Base");

    // A database that went away while the dialog was open, or a folder in its place: the
    // file it was is named, and what became of it.
    const wxString gone = m_dir + "gone.db";
    o = read_export_overview(gone);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.error, L"Файла базы данных " + gone + L" нет: он удален, переименован или не был "
                                                     L"создан");
    EXPECT_FALSE(wxFileName::FileExists(gone));
    ASSERT_TRUE(wxFileName::Mkdir(gone));
    o = read_export_overview(gone);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.error, gone + L" — это папка, а не файл базы данных");
    wxFileName::Rmdir(gone);
}
