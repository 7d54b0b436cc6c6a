// The GOST R 54149-2010 report over a 7-day survey: wall time of one whole run (all
// sections, both pages) and the run's peak memory, with the survey inside a journal
// database of 7 days and inside one of 28 days (memory and time must not grow with the
// rows outside the survey).
//
//   bench_report2010 [runs] [pages]   (default 7 runs per database)
//
// With a pages folder, the pages of each database's last run are kept there as
// att-<days>.htm and Page0-<days>.htm, so that two builds can be compared byte for byte.
// The journal databases carry the Base_id index of every table, as the converter builds
// them.
//
// Every run happens in a child process of its own, so that its peak resident memory
// (ru_maxrss) is the run's alone; a child that only starts up gives the baseline.
#include "reports/makereport2010.h"
#include "reports/reportsettings.h"

#include "tests/journal_db.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wx/filefn.h>
#include <wx/init.h>

namespace {

using journaldb::JournalDb;

wxDateTime survey_start() { return wxDateTime(1, wxDateTime::Dec, 2014, 0, 0, 0); }

// `days` of journal from the survey start: 10-minute records with every 10-minute table,
// 10-second frequency records, and a few voltage events a day.
void build(const wxString& path, int days)
{
    JournalDb j(path);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    j.begin();
    const wxDateTime t0 = survey_start();
    for (int m = 0; m < days * 144; ++m) {
        const wxDateTime t = t0 + wxTimeSpan::Minutes(10 * m);
        const long long id = j.base(t);
        j.markers(id, u(rng) < 0.01, 0, 0);
        j.phase("over10m", id, 5 * u(rng), 5 * u(rng), 11 * u(rng));
        j.phase("under10m", id, 5 * u(rng), 5 * u(rng), 5 * u(rng));
        j.phase("uthd10m", id, 3 * u(rng), 3 * u(rng), 9 * u(rng));
        j.phase("flicker10m", id, u(rng), u(rng), 0.5 * u(rng));
        for (int k = 1; k <= 3; ++k) {
            j.harmonics(wxString::Format("harm_u_L%d_10m", k), id,
                        [&](int n) { return 3.0 * u(rng) / n; });
            j.harmonics(wxString::Format("iharm_u_L%d_10m", k), id,
                        [&](int) { return 0.2 * u(rng); });
        }
        j.value("u2unbalance10m", id, 2.5 * u(rng));
        j.value("u0unbalance10m", id, 2.5 * u(rng));
        j.value("t_air", id, static_cast<int>(15 + 10 * u(rng)));
        j.value("u_power", id, 220 + 15 * u(rng));
        for (int s = 0; s < 60; ++s) {
            const long long fid = j.base(t + wxTimeSpan::Seconds(10 * s));
            j.value("ac10sdfreq", fid, 0.25 * (2 * u(rng) - 1));
            j.value("marker10s", fid, 0);
        }
        if (m % 24 == 0) {
            j.event("swell", id, 0, static_cast<long long>(60000 * u(rng)), 1.1 + 0.7 * u(rng));
            j.event("dip", id, 0, static_cast<long long>(60000 * u(rng)), 10 + 90 * u(rng));
            j.event("interruption", id, 0, static_cast<long long>(200000 * u(rng)), 0);
        }
    }
    j.commit();
}

struct Result {
    double seconds;
    long maxrss_kb;
};

// Runs `work` in a child; its wall time (sent back through a pipe) and peak memory.
template <class F>
Result in_child(F work)
{
    int fd[2];
    if (pipe(fd) != 0)
        return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = work();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const ssize_t w = write(fd[1], &s, sizeof s);
        _exit(ok && w == sizeof s ? 0 : 1);
    }
    close(fd[1]);
    double s = -1;
    if (read(fd[0], &s, sizeof s) != sizeof s)
        s = -1;
    close(fd[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        s = -1;
    return {s, ru.ru_maxrss};
}

void report(const char* name, std::vector<Result> r)
{
    std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    std::vector<long> mem;
    for (const Result& x : r)
        mem.push_back(x.maxrss_kb);
    std::sort(mem.begin(), mem.end());
    std::printf("%-34s time median %.3f s (%.3f .. %.3f), peak RSS median %ld KiB (%ld .. %ld), %zu runs\n",
                name, r[r.size() / 2].seconds, r.front().seconds, r.back().seconds,
                mem[mem.size() / 2], mem.front(), mem.back(), r.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const wxString pages = argc > 2 ? wxString(argv[2]) + "/" : wxString();
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    journaldb::TempDir dir("bench-report2010");
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    std::vector<Result> base;
    for (int i = 0; i < runs; ++i)
        base.push_back(in_child([] { return true; }));
    report("child start-up (baseline)", base);

    for (int days : {7, 28}) {
        const wxString db = dir.path() + wxString::Format("j%d.db", days);
        const Result b = in_child([&] {
            build(db, days);
            return true;
        });
        std::printf("built %d-day journal (%d ten-minute, %d ten-second rows) in %.1f s\n", days,
                    days * 144, days * 8640, b.seconds);

        g_Report2010Data.DB = db;
        g_Report2010Data.dt_begin = survey_start();
        g_Report2010Data.n_Dayes = "7";
        g_Report2010Data.Unom = 0;
        std::vector<Result> r;
        for (int i = 0; i < runs; ++i)
            r.push_back(in_child([] {
                bool done = false;
                Report2010Sections sections;
                run_report2010(sections, QMT_REPORT2010_TEMPLATES "/", [&](const wxString& line) {
                    done = line == wxString::FromUTF8("Готово");
                });
                return done;
            }));
        report(wxString::Format("7-day report in a %d-day journal", days).c_str(), r);
        for (const Result& x : r)
            if (x.seconds < 0)
                std::printf("  a run failed\n");
        if (!pages.empty())
            for (const char* page : {"att", "Page0"})
                wxCopyFile(dir.path() + page + ".htm",
                           pages + wxString::Format("%s-%d.htm", page, days));
    }
    return 0;
}
