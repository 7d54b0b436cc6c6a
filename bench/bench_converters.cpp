// The two journal converters on a generated 7-day journal, run by hand:
//
//   bench_converters [runs] [folder]
//
// 13109: five 3-second logs of 201,600 records (25 values each, 125 per merged record) in
// ring order, a 10-second and a 1-minute log. 2010: 1,008 10-minute records in logs 1 to
// 3, 60,480 10-second records in log 4 and 500 events in log 8. Each run starts from the
// logs as the instrument wrote them and converts in a child process of its own, so the
// peak resident memory (ru_maxrss) is the conversion's. The reference is a plain load of
// the same rows (read back from the converted database beforehand) through prepared
// statements in one transaction into a fresh file, also in a child of its own.
#include "database/journalconv.h"
// After the wxSQLite3 header, which defines names that sqlite3.h also defines.
#include "bench/bulk_load.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

using Clock = std::chrono::steady_clock;
using benchutil::bulk_load;
using benchutil::read_back;
using benchutil::Table;

const char* const kSuffix = "777";

struct Journal {
    int log;
    int records;
    int period;    // seconds
    int values;
};

// 7 days from 01.03.2014 00:00:00.
const Journal k13109[] = {{1, 201600, 3, 25}, {2, 201600, 3, 25}, {3, 201600, 3, 25}, {4, 201600, 3, 25},
                          {5, 201600, 3, 25}, {6, 60480, 10, 1},  {7, 10080, 60, 4}};
const Journal k2010[] = {{1, 1008, 600, 125}, {2, 1008, 600, 123}, {3, 1008, 600, 9}, {4, 60480, 10, 2}};

std::string stamp(long s)
{
    // 2014 is no leap year; March has 31 days, so 7 days stay inside it.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02ld.03.2014;%02ld:%02ld:%02ld", 1 + s / 86400, s / 3600 % 24, s / 60 % 60,
                  s % 60);
    return buf;
}

// The instrument's ring: rising times starting at a random record.
void generate(const std::string& dir, const Journal& j, std::mt19937& rng)
{
    std::ofstream out(dir + "/qmt" + kSuffix + "_log" + std::to_string(j.log) + ".csv", std::ios::binary);
    out << "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";";
    for (int v = 0; v < j.values; ++v)
        out << "\"V" << v << "\";";
    out << "\r\n";
    const int start = static_cast<int>(rng() % j.records);
    std::uniform_int_distribution<int> value(0, 99999);
    std::string line;
    for (int k = 0; k < j.records; ++k) {
        const int r = (start + k) % j.records;
        line = std::to_string(r + 1) + ";" + stamp(static_cast<long>(r) * j.period) + ";2;";
        for (int v = 0; v < j.values; ++v) {
            const int x = value(rng);
            // Flag words (2010 log 1, last value; log 4, second) are integers.
            if ((j.values == 125 && v == 124) || (j.values == 2 && v == 1))
                line += std::to_string(x % 4096) + ";";
            else
                line += std::to_string(x / 1000) + "," + std::to_string(x % 1000) + ";";
        }
        line += "\r\n";
        out << line;
    }
}

void generate_events(const std::string& dir, std::mt19937& rng)
{
    std::ofstream out(dir + "/qmt" + kSuffix + "_log8.csv", std::ios::binary);
    out << "\"ID\";\"\xc4\xe0\xf2\xe0\";\"\xc2\xf0\xe5\xec\xff\";\"ID source\";\"T\";\"S\";\"H\";\"L\";\"F\";\"Q\";\r\n";
    for (int k = 0; k < 500; ++k)
        out << k + 1 << ";" << stamp(k * 1200L + 7) << ";2;" << rng() % 3 << ";" << rng() % 2 << ";0;"
            << rng() % 65536 << ";" << 5000 + rng() % 6000 << ";" << k << ";\r\n";
}

void copy_logs(const std::string& from, const std::string& to)
{
    for (int n = 1; n <= 8; ++n) {
        const std::string name = std::string("/qmt") + kSuffix + "_log" + std::to_string(n) + ".csv";
        if (wxFileExists(to + name))
            wxRemoveFile(to + name);
        if (wxFileExists(from + name))
            wxCopyFile(from + name, to + name);
    }
}

struct Sample {
    double ms = 0;
    double mb = 0;
    bool ok = false;
};

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Runs `work` in a child: it returns the milliseconds of its timed part, negative on a
// failure; with them the child's peak resident memory.
template <class Work>
Sample in_child(Work work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const double ms = work();
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%d %.3f", ms >= 0 ? 1 : 0, ms);
        if (write(fds[1], buf, static_cast<size_t>(n)) < 0)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    char buf[64] = {};
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Sample s;
    int ok = 0;
    if (got > 0 && std::sscanf(buf, "%d %lf", &ok, &s.ms) == 2)
        s.ok = ok == 1;
    s.mb = usage.ru_maxrss / 1024.0;
    return s;
}

struct NullProgress : JournalProgress {
    bool Update(int, const wxString&) override { return true; }
};

void report(const char* what, std::vector<Sample> s)
{
    auto median_range = [&](auto key, const char* unit) {
        std::vector<double> v;
        for (const Sample& x : s)
            v.push_back(key(x));
        std::sort(v.begin(), v.end());
        const double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        std::printf("  %-8s median %9.1f %s  (range %.1f .. %.1f)\n", unit, med, unit, v.front(), v.back());
        return med;
    };
    bool ok = std::all_of(s.begin(), s.end(), [](const Sample& x) { return x.ok; });
    std::printf("%s%s, %zu runs\n", what, ok ? "" : " (FAILED)", s.size());
    median_range([](const Sample& x) { return x.ms; }, "ms");
    median_range([](const Sample& x) { return x.mb; }, "MB");
}

double median_ms(std::vector<Sample> s)
{
    std::sort(s.begin(), s.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    return s.size() % 2 ? s[s.size() / 2].ms : (s[s.size() / 2 - 1].ms + s[s.size() / 2].ms) / 2;
}

void run(const char* name, bool gost2010, const std::string& pristine, const std::string& work, int runs)
{
    const wxString folder = wxString(work) + "/";
    const std::string db = journal_db_name(folder, kSuffix).ToStdString();
    std::vector<Sample> conv, second, load;
    auto convert = [&] {
        NullProgress p;
        const auto t0 = Clock::now();
        const bool ok = gost2010 ? csv_db_converter_r2(folder, kSuffix, p) : csv_db_converter(folder, kSuffix, p);
        return ok ? ms_since(t0) : -1.0;
    };
    // The three in turn, so that a change in the machine's load falls on all of them.
    for (int r = 0; r < runs; ++r) {
        copy_logs(pristine, work);
        conv.push_back(in_child(convert));
        // The logs are sorted now: a repeated conversion of the same folder.
        second.push_back(in_child(convert));
        load.push_back(in_child([&] {
            std::vector<std::string> indexes;
            const std::vector<Table> tables = read_back(db, indexes);
            // Only the load is timed, not the reading of the rows.
            const auto t0 = Clock::now();
            const bool ok = bulk_load(work + "/bulk.db", tables, indexes);
            return ok ? ms_since(t0) : -1.0;
        }));
    }
    std::printf("== %s\n", name);
    report("conversion of the instrument's files", conv);
    report("conversion again (logs already newest first)", second);
    report("prepared-statement bulk load of the same rows (memory includes the rows read back)", load);
    std::printf("  ratio conversion / bulk load: %.2f (again: %.2f)\n", median_ms(conv) / median_ms(load),
                median_ms(second) / median_ms(load));
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    wxLog::SetActiveTarget(new wxLogStderr);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string base = argc > 2 ? argv[2] : (wxFileName::GetTempDir() + "/bench-conv").ToStdString();
    wxFileName::Mkdir(base, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    for (const char* sub : {"/src13109", "/src2010", "/work13109", "/work2010"})
        wxFileName::Mkdir(base + sub, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    std::mt19937 rng(13109);
    const auto t0 = Clock::now();
    for (const Journal& j : k13109)
        generate(base + "/src13109", j, rng);
    for (const Journal& j : k2010)
        generate(base + "/src2010", j, rng);
    generate_events(base + "/src2010", rng);
    std::printf("journals generated in %.1f s under %s\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), base.c_str());
    run("GOST 13109-97, 7 days", false, base + "/src13109", base + "/work13109", runs);
    run("GOST R 54149-2010, 7 days", true, base + "/src2010", base + "/work2010", runs);
    return 0;
}
