// qmt-report over a 7-day survey, first in a database of exactly those 7 days, then in one
// that holds 60 days around the same survey. Each database has the acquisition's layout
// with six 3-second tables (28800 rows a day), the 1-minute tables and the frequency
// deviation. The program runs as the workstation starts it (a child process); the
// benchmark prints its run time and peak memory: the median of several runs and their
// range. The quantity tables carry their Base_id index, as the acquisition writes them;
// the report only reads.
//
// bench_generator [folder] [runs]: the databases are built in folder (default
// /tmp/qmt-bench-generator) once and kept for later runs.
#include "tests/acq_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::AcqDbBuilder;
using testsupport::sql_time;

const char* const kQuantityTables[] = {"du1m",          "u1unbalance1m", "uthd3s",
                                       "u0unbalance3s", "u2unbalance3s", "ac10sdfreq",
                                       "harm_u_L1_3s",  "harm_u_L2_3s",  "harm_u_L3_3s"};

// Deterministic values that look like a supply: small deviations, a few percent THD.
struct Noise {
    unsigned long long state = 88172645463325252ULL;
    double next()  // in [0, 1)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

void build(const std::string& path, int first_day, int days)
{
    std::fprintf(stderr, "building %s (%d days)...\n", path.c_str(), days);
    AcqDbBuilder b(path);
    Noise noise;
    std::vector<double> h(50);
    for (int day = first_day; day < first_day + days; ++day) {
        for (int i = 0; i < 28800; ++i) {
            const long long id = b.base(sql_time(day, 3LL * i));
            const double thd = 2.0 + 2.0 * noise.next();
            b.phases("uthd3s", id, thd, thd + 0.1, thd - 0.1);
            b.value("u0unbalance3s", id, 2.2 * noise.next());
            b.value("u2unbalance3s", id, 2.1 * noise.next());
            for (const char* t : {"harm_u_L1_3s", "harm_u_L2_3s", "harm_u_L3_3s"}) {
                h[0] = 100.0;
                for (int n = 2; n <= 50; ++n)
                    h[n - 1] = 4.0 / n * noise.next();
                b.harmonics(t, id, h);
            }
            if (i % 3 == 0)
                b.value("ac10sdfreq", id, 0.5 * (noise.next() - 0.5));
            if (i % 20 == 0) {
                const double du = 12.0 * (noise.next() - 0.5);
                b.phases("du1m", id, du, du + 0.5, du - 0.5);
                b.value("u1unbalance1m", id, du);
            }
        }
        b.commit();
    }
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file kept from an older run of this benchmark gets the index its writer now gives it.
void index_like_the_writer(const std::string& db_path)
{
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    for (const char* t : kQuantityTables)
        sqlite3_exec(db, (std::string("CREATE INDEX IF NOT EXISTS ") + t + "BaseIndex ON " + t +
                          "(Base_id);").c_str(),
                     nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void write_settings(const std::string& path, const std::string& db, const std::string& pages)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-report-settings>\n"
                    "<ReportData>\n<dt_begin Value=\"01.12.2014 00:00:00\"/>\n"
                    "<n_Dayes Value=\"7\"/>\n<Unom Value=\"0\"/>\n<DB Value=\"%s\"/>\n",
                 db.c_str());
    for (int i = 0; i < 7; ++i)
        std::fprintf(f, "<dt_max_load_begin_%d Value=\"07:00\"/><dt_max_load_end_%d "
                        "Value=\"23:00\"/>\n", i, i);
    std::fprintf(f, "</ReportData>\n<UserDirectory Dir=\"%s\"/>\n</qmt-report-settings>\n",
                 pages.c_str());
    std::fclose(f);
}

struct Sample {
    double seconds;
    long peak_kb;
    bool ok;
};

Sample run_report(const std::string& settings, const std::string& out_path)
{
    std::fflush(stdout);  // the child must not repeat what the parent has buffered
    std::fflush(stderr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out_path.c_str(), "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(QMT_REPORT_BIN, QMT_REPORT_BIN, settings.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::FILE* f = std::fopen(out_path.c_str(), "r");
    char buf[16] = {0};
    const bool ok = f && std::fgets(buf, sizeof buf, f) && std::strcmp(buf, "ok!\n") == 0;
    if (f)
        std::fclose(f);
    return {seconds, usage.ru_maxrss, ok};
}

void report(const char* name, const std::string& db, const std::string& folder, int runs)
{
    const std::string settings = folder + "/" + name + ".xml";
    const std::string pages = folder + "/pages-" + name + "/";
    mkdir(pages.c_str(), 0755);
    write_settings(settings, db, pages);

    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i)
        samples.push_back(run_report(settings, folder + "/out.txt"));
    std::vector<double> t;
    std::vector<long> m;
    bool ok = true;
    for (const Sample& s : samples) {
        t.push_back(s.seconds);
        m.push_back(s.peak_kb);
        ok = ok && s.ok;
    }
    std::sort(t.begin(), t.end());
    std::sort(m.begin(), m.end());
    struct stat st {};
    stat(db.c_str(), &st);
    std::printf("%-8s db %6.0f MB  |  %d runs: "
                "median %6.2f s [%.2f .. %.2f]  peak memory median %ld KB [%ld .. %ld]  %s\n",
                name, st.st_size / 1048576.0, runs,
                t[t.size() / 2], t.front(), t.back(), m[m.size() / 2], m.front(), m.back(),
                ok ? "ok!" : "FAILED");
}

void print_plan(const std::string& db_path)
{
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    const char* sql =
        "EXPLAIN QUERY PLAN SELECT harm_u_L1_3s.H2 FROM Base LEFT JOIN harm_u_L1_3s ON "
        "harm_u_L1_3s.Base_id=Base.Base_id WHERE ((Base.DateTimeQMT>='2014-12-03 00:00:00' AND "
        "Base.DateTimeQMT<'2014-12-04 00:00:00'));";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    std::printf("query plan of one day's harmonic query:\n");
    while (sqlite3_step(st) == SQLITE_ROW)
        std::printf("  %s\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp/qmt-bench-generator";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    mkdir(folder.c_str(), 0755);
    const std::string db7 = folder + "/survey7.db", db60 = folder + "/survey60.db";
    if (!exists(db7))
        build(db7, 0, 7);
    if (!exists(db60))
        build(db60, -26, 60);  // 26 days before the survey, 27 after it
    index_like_the_writer(db7);
    index_like_the_writer(db60);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    report("7days", db7, folder, runs);
    report("60days", db60, folder, runs);
    print_plan(db60);
    return 0;
}
