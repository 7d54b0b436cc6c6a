// CSV export of an acquisition database against a plain SQLite C-API loop that writes the
// same query's rows through the same kind of buffered output (1 MB, then one fwrite), run
// by hand:
//
//   bench_export [runs] [folder]
//
// The database is one week of 2-second snapshots (302,400 Base rows), every parameter
// stored with 5 harmonics (the record's default), laid out by the acquisition writer (with
// the Base_id index of every table) and kept in the folder (default bench-export/) for
// later runs. Every parameter is ticked. One hour, one day and the whole week are exported
// from that same file: an interval must cost in proportion to its rows, not to the file.
// The export and the loop each run in a child process of their own, so the peak resident
// memory (ru_maxrss) is theirs alone. Medians with ranges.
#include "database/acqdb.h"
#include "database/export.h"
#include "database/sqlite_startup.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/init.h>

namespace {

using Clock = std::chrono::steady_clock;

// One Base row per 2-second snapshot over 7 days; snapshot s gets Base_id s + 1 and device time 2s
// seconds after the start.
constexpr int kSnapshots = 7 * 24 * 3600 / 2;   // 302,400
// Parameters whose ParmTable count is 50 get only this many harmonic columns filled (H1 to H5);
// the other harmonic columns are left unset.
constexpr int kHarmonics = 5;

// seconds is wall time measured in the parent from before fork to after wait4, so it includes
// process start and exit; rss_kb is ru_maxrss from wait4, which report divides by 1024 to print
// MB.
struct Sample {
    double seconds;
    long rss_kb;
};

// SQLITE_DONE and SQLITE_ROW count as success so step results can go through it; any other code
// prints the connection's message and ends the whole program with status 1.
void check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Formats in UTC so the text does not depend on the local time zone; an offset of 3661 gives one
// hour, one minute and one second past the start.
wxString time_text(long long seconds)
{
    const wxDateTime t(static_cast<time_t>(1772323200 + seconds));   // 2026-03-01 00:00 UTC
    return t.Format("%Y-%m-%d %H:%M:%S", wxDateTime::UTC);
}

// The acquisition writer lays out the tables and indexes; the rows are then inserted directly with
// prepared statements in one transaction.
void build_database(const wxString& folder)
{
    g_user_dir = folder;
    DeviceRecord rec;
    rec.m_DB_suffix = "_week";
    {
        AcquisitionDb layout([](const wxString& line) { std::fprintf(stderr, "%s\n", (const char*)line.utf8_str()); });
        layout.InitDB(rec);
        layout.Shutdown();
    }
    const std::string path = (folder + "qmt880_week.db").ToStdString();
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    // Syncing and the rollback journal are off and everything up to the COMMIT is a single
    // transaction, which keeps the 302,400-snapshot build fast.
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* base = nullptr;
    check(sqlite3_prepare_v2(db, "insert into Base (Base_id, Rejim, DateTimePC, DateTimeQMT) values (?, ?, ?, ?);",
                             -1, &base, nullptr), db, "prepare");
    // One prepared insert per parameter, and the number of value columns each one binds.
    std::array<sqlite3_stmt*, N_PARMS> parm{};
    std::array<int, N_PARMS> values{};
    for (int p = 0; p < N_PARMS; ++p) {
        const ParmDesc& d = ParmTable[p];
        // Column names follow the count: 1 gives Value, 50 gives H1..H5, anything else gives L1,
        // L2, L3, then SUM in place of L4; a count of 4 yields "(Base_id, L1, L2, L3, SUM) values
        // (?, ?, ?, ?, ?)".
        values[p] = d.count == 50 ? kHarmonics : d.count;
        std::string sql = "insert into " + wxString(d.name).ToStdString() + " (Base_id";
        std::string marks = "?";
        for (int k = 0; k < values[p]; ++k) {
            if (d.count == 1)
                sql += ", Value";
            else if (d.count == 50)
                sql += ", H" + std::to_string(k + 1);
            else
                sql += k == 3 ? ", SUM" : ", L" + std::to_string(k + 1);
            marks += ", ?";
        }
        sql += ") values (" + marks + ");";
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &parm[p], nullptr), db, "prepare");
    }
    std::printf("building %s: %d snapshots ...\n", path.c_str(), kSnapshots);
    std::fflush(stdout);
    // The same mode text goes into every Base row.
    const std::string rejim = "\xD0\x9F\xD0\xBE\xD0\xB4\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD1\x86\xD0\xB8\xD1\x8F 1";
    for (int s = 0; s < kSnapshots; ++s) {
        // The PC time is one second after the device time: snapshot 0 gets device 00:00:00 and PC
        // 00:00:01.
        const std::string pc = time_text(2LL * s + 1).ToStdString();
        const std::string dev = time_text(2LL * s).ToStdString();
        sqlite3_bind_int(base, 1, s + 1);
        sqlite3_bind_text(base, 2, rejim.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(base, 3, pc.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(base, 4, dev.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(base), db, "base");
        // Reset before the next snapshot; the bindings stay and are overwritten on the next pass.
        sqlite3_reset(base);
        for (int p = 0; p < N_PARMS; ++p) {
            sqlite3_bind_int(parm[p], 1, s + 1);
            for (int k = 0; k < values[p]; ++k)
                sqlite3_bind_double(parm[p], k + 2, 220.0 + 0.001 * ((s * 7 + p * 13 + k) % 10007));
            check(sqlite3_step(parm[p]), db, "parameter");
            sqlite3_reset(parm[p]);
        }
    }
    for (sqlite3_stmt* st : parm)
        sqlite3_finalize(st);
    sqlite3_finalize(base);
    check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// The child leaves by _exit with body's result as its status, skipping atexit handlers and stdio
// flushing; a signal or any nonzero status ends the benchmark with status 1.
template <class Body>
Sample in_child(Body body)
{
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child failed (%d)\n", status);
        std::exit(1);
    }
    return {s, u.ru_maxrss};
}

// The export counts as successful only when its outcome status is Done; the observer is a default
// one that reports nothing.
Sample run_export(const wxString& db, const wxString& csv, const wxString& clause, const bool* flags)
{
    return in_child([&] {
        ExportJob job;
        job.database = db;
        job.csv = csv;
        job.flags = flags;
        job.clause = clause;
        ExportObserver quiet;
        const ExportOutcome out = export_csv(job, quiet);
        return out.status == ExportStatus::Done ? 0 : 1;
    });
}

// The floor: the same query stepped with the C API, each column's text copied into a
// 1 MB buffer with the separator and CR LF, the buffer written out when full.
Sample run_plain_loop(const wxString& db, const wxString& csv, const wxString& query)
{
    // Open, prepare and file-open failures return 1 from the child, which in_child turns into a
    // stopped benchmark.
    return in_child([&] {
        sqlite3* h = nullptr;
        const std::string file = db.ToStdString(), sql = query.ToStdString();
        if (sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return 1;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return 1;
        FILE* out = std::fopen(csv.ToStdString().c_str(), "wb");
        if (!out)
            return 1;
        std::string buf;
        // The buffer is written once it reaches 1 MB, checked only after a whole row is appended,
        // so 2 MB of reserve leaves room for the overshoot without reallocating.
        buf.reserve(2 << 20);
        const int columns = sqlite3_column_count(st);
        bool header = true;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // The header comes from the first row's statement, so a query with no rows leaves an
            // empty file.
            if (header) {
                for (int i = 0; i < columns; ++i) {
                    if (i)
                        buf.push_back(';');
                    buf.append(sqlite3_column_name(st, i));
                }
                buf.append("\r\n");
                header = false;
            }
            for (int i = 0; i < columns; ++i) {
                if (i)
                    buf.push_back(';');
                // A NULL leaves an empty field between separators.
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    continue;
                const unsigned char* text = sqlite3_column_text(st, i);
                buf.append(reinterpret_cast<const char*>(text),
                           static_cast<size_t>(sqlite3_column_bytes(st, i)));
            }
            buf.append("\r\n");
            if (buf.size() >= (1u << 20)) {
                if (std::fwrite(buf.data(), 1, buf.size(), out) != buf.size())
                    return 1;
                buf.clear();
            }
        }
        // Success needs the step loop to end with SQLITE_DONE, the remainder to be written in full
        // and the close to succeed.
        const bool ok = rc == SQLITE_DONE &&
                        std::fwrite(buf.data(), 1, buf.size(), out) == buf.size() &&
                        std::fclose(out) == 0;
        sqlite3_finalize(st);
        sqlite3_close(h);
        return ok ? 0 : 1;
    });
}

void report(const char* what, std::vector<Sample> v)
{
    // Separate copies sorted by time and by memory, so each median is taken on its own.
    auto by_time = v, by_rss = v;
    std::sort(by_time.begin(), by_time.end(), [](auto a, auto b) { return a.seconds < b.seconds; });
    std::sort(by_rss.begin(), by_rss.end(), [](auto a, auto b) { return a.rss_kb < b.rss_kb; });
    // For an even count this is the upper middle: 4 runs give index 2, with no averaging.
    const size_t m = v.size() / 2;
    std::printf("%-34s time %8.3f s (%.3f .. %.3f)   peak RSS %7.1f MB (%.1f .. %.1f)\n", what,
                by_time[m].seconds, by_time.front().seconds, by_time.back().seconds,
                by_rss[m].rss_kb / 1024.0, by_rss.front().rss_kb / 1024.0, by_rss.back().rss_kb / 1024.0);
    // Before the next fork: a child's freopen would write the buffer out a second time.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    // At least one run, so the median indexes in report are always valid.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // DirName makes the path end in a separator, so the file names below can be appended directly.
    const wxString folder = wxFileName::DirName(argc > 2 ? argv[2] : "bench-export").GetFullPath();
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    sqlite_startup();
    const wxString db = folder + "qmt880_week.db";
    // Built only when missing; later runs reuse the file in the same folder.
    if (!wxFileName::FileExists(db))
        build_database(folder);

    std::array<bool, N_PARMS> flags;
    flags.fill(true);
    // At one row per 2 seconds an inclusive hour holds 3,600 / 2 = 1,800 rows and a day 86,400 / 2
    // = 43,200.
    struct Interval {
        const char* name;
        wxString clause;
    } intervals[] = {
        {"one hour (1,800 rows)", export_interval_clause("2026-03-03 12:00:00", "2026-03-03 12:59:59")},
        {"one day (43,200 rows)", export_interval_clause("2026-03-03 00:00:00", "2026-03-03 23:59:59")},
        {"one week (302,400 rows)", export_interval_clause("2026-03-01 00:00:00", "2026-03-07 23:59:59")},
    };
    const wxString csv = folder + "out.csv";
    // What a child of this program holds before it does anything (the libraries).
    std::vector<Sample> idle;
    // A baseline for ru_maxrss: memory a child holds before doing any work.
    for (int r = 0; r < runs; ++r)
        idle.push_back(in_child([] { return 0; }));
    report("child that only exits", idle);
    double load[3] = {};
    // Printed only when all three averages are available.
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
                    sysconf(_SC_NPROCESSORS_ONLN));
    for (const Interval& iv : intervals) {
        // The plain loop gets the query built from the same flags and clause as the export job.
        const wxString query = export_data_query(flags.data(), iv.clause);
        std::vector<Sample> ours, plain;
        // Interleaved so a change in machine load falls on both measurements alike.
        for (int r = 0; r < runs; ++r) {
            ours.push_back(run_export(db, csv, iv.clause, flags.data()));
            plain.push_back(run_plain_loop(db, csv + ".plain", query));
        }
        std::vector<double> ratios;
        // Ratios are taken per run pair, where both ran under the same conditions.
        for (int r = 0; r < runs; ++r)
            ratios.push_back(ours[r].seconds / plain[r].seconds);
        std::sort(ratios.begin(), ratios.end());
        std::printf("%s, every parameter ticked, %d runs\n", iv.name, runs);
        report("  export_csv", ours);
        report("  C-API loop (same query)", plain);
        std::printf("  ratio export / loop: median %.2f (%.2f .. %.2f)\n", ratios[ratios.size() / 2],
                    ratios.front(), ratios.back());
        std::fflush(stdout);
    }
    // Both outputs are removed; the database stays for later runs.
    wxRemoveFile(csv);
    wxRemoveFile(csv + ".plain");
    return 0;
}
