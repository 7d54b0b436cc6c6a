// Snapshot writing of the acquisition database against plain prepared SQLite inserts of
// the same rows into the same layout (tables and indexes): all 59 parameters stored, 50
// harmonic orders. Two patterns: each snapshot committed on its own, as acquisition writes
// (the gate of the next cycle writes what the last cycle stored), and batches of 11 (the
// 11th unforced snapshot writes the batch, as while the file was locked). Prints the
// ratios, per repetition paired, as median and range:
//
//   bench_acqdb --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//
// BM_AcqDbFullDiskTick: the cost of one store tick while the file's disk stays full (a
// small tmpfs of its own, so run as root), with `pending` snapshots waiting, all
// parameters stored or all but the harmonics; the same for every count when a tick costs
// one attempt.
#include "database/acqdb.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 11;

void fill_record(DeviceRecord& rec, const wxString& suffix)
{
    rec.m_DB_suffix = suffix;
    rec.m_NHarmonics = "50";
    rec.m_StoreParms.fill(true);
    std::srand(1);
    for (int i = 0; i < N_PARMS; ++i) {
        rec.m_Fresh.Set(i);
        for (double& v : rec.m_Values[i])
            v = std::rand() / 1000.0;
    }
    const int clock[6] = {9, 8, 7, 5, 3, 2024};
    std::copy(clock, clock + 6, rec.m_PcClock);
    std::copy(clock, clock + 6, rec.m_DevClock);
}

// range(0): snapshots per commit.
void BM_AcqDbSnapshots(benchmark::State& state)
{
    const int per_commit = static_cast<int>(state.range(0));
    DeviceRecord rec;
    fill_record(rec, "_bench");
    AcquisitionDb db(nullptr);
    db.InitDB(rec);
    if (!db.IsOpen()) {
        state.SkipWithError("database did not open");
        return;
    }
    for (auto _ : state) {
        if (per_commit == 1) {
            db.FillSqlBuf(rec, false);
            db.InitDB(rec);   // the next cycle's gate
        } else {
            for (int k = 0; k < per_commit; ++k)
                db.FillSqlBuf(rec, false);
        }
    }
    if (db.Pending() != 0)
        state.SkipWithError("snapshots not written");
    state.SetItemsProcessed(state.iterations() * per_commit);
    db.Shutdown();
}

// A tmpfs of a few megabytes on a folder of its own, and a filler that takes its room.
class FullDisk {
public:
    FullDisk()
    {
        std::string dir = (wxFileName::GetTempDir() + "/bench-full-XXXXXX").ToStdString();
        if (!mkdtemp(dir.data()))
            return;
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0) {
            ::rmdir(dir.c_str());
            return;
        }
        m_dir = dir;
    }
    ~FullDisk()
    {
        if (m_dir.empty())
            return;
        if (::umount2(m_dir.c_str(), 0) != 0)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        ::rmdir(m_dir.c_str());
    }
    bool mounted() const { return !m_dir.empty(); }
    wxString path() const { return wxString(m_dir) + "/"; }
    // Takes every free byte; false when the disk never refused one.
    bool Fill() const
    {
        const int fd = ::open((m_dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0)
            return false;
        static const char block[64 * 1024] = {};
        bool full = false;
        for (size_t size : {sizeof block, size_t(4096), size_t(1)})
            for (int n = 0; n < 4096 && !full; ++n)
                if (::write(fd, block, size) < 0) {
                    full = size == 1 && errno == ENOSPC;
                    break;
                }
        ::close(fd);
        return full;
    }

private:
    std::string m_dir;
};

// range(0): snapshots pending. The bound keeps the count steady: each tick adds one and
// drops the oldest. range(1): 1 when the harmonics are stored.
void BM_AcqDbFullDiskTick(benchmark::State& state)
{
    const int pending = static_cast<int>(state.range(0));
    const bool harmonics = state.range(1) != 0;
    FullDisk disk;
    if (!disk.mounted()) {
        state.SkipWithError("no tmpfs (root needed)");
        return;
    }
    const wxString saved = g_user_dir;
    g_user_dir = disk.path();
    DeviceRecord rec;
    fill_record(rec, "_full");
    for (int i = 0; i < N_PARMS; ++i)
        rec.m_StoreParms[i] = harmonics || ParmTable[i].count != 50;
    {
        AcquisitionDb db(nullptr);
        db.SetPendingLimits(pending, AcquisitionDb::kMaxPendingValues);
        db.InitDB(rec);
        db.FillSqlBuf(rec, true);
        // The journal kept between commits would take the next commit: gone, so that it
        // needs new room.
        wxRemoveFile(g_user_dir + "qmt880_full.db-journal");
        if (!db.IsOpen() || db.Pending() != 0 || !disk.Fill()) {
            state.SkipWithError("the disk did not fill");
        } else {
            // A tick's snapshot is written at once (the cycle forces it), so each tick tries.
            while (db.Pending() < pending) {
                db.FillSqlBuf(rec, true);
                disk.Fill();
            }
            for (auto _ : state) {
                db.FillSqlBuf(rec, true);
                state.PauseTiming();
                disk.Fill();
                state.ResumeTiming();
            }
            if (!db.Failing() || db.Pending() != pending)
                state.SkipWithError("the file did not stay failing");
        }
    }
    g_user_dir = saved;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    return st;
}

void BM_RawPreparedInserts(benchmark::State& state)
{
    const int per_commit = static_cast<int>(state.range(0));
    DeviceRecord rec;
    fill_record(rec, "_raw");
    {
        AcquisitionDb layout(nullptr); // the same tables and index
        layout.InitDB(rec);
    }
    sqlite3* db = nullptr;
    const std::string file = (g_user_dir + "qmt880_raw.db").ToStdString();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("raw database did not open");
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* base =
        prepare(db, "insert into Base ( Rejim, DateTimePC, DateTimeQMT ) values ( ?, ?, ? );");
    sqlite3_stmt* parm[N_PARMS];
    for (int i = 0; i < N_PARMS; ++i) {
        const std::string name = wxString(ParmTable[i].name).ToStdString();
        const int n = ParmTable[i].count;
        std::string cols, marks;
        for (int k = 1; k <= n; ++k) {
            cols += n == 1 ? ", Value" : n == 50 ? ", H" + std::to_string(k)
                                                 : k == 4 ? ", SUM" : ", L" + std::to_string(k);
            marks += ", ?";
        }
        parm[i] = prepare(db, "insert into " + name + " ( Base_id" + cols + " ) values ( ?" +
                                  marks + " );");
    }
    const std::string rejim = rec.m_Rejim.ToStdString(), when = "2024-03-05 07:08:09";
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        for (int s = 0; s < per_commit; ++s) {
            sqlite3_bind_text(base, 1, rejim.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(base, 2, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(base, 3, when.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(base);
            sqlite3_reset(base);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            for (int i = 0; i < N_PARMS; ++i) {
                sqlite3_bind_int64(parm[i], 1, id);
                for (int k = 0; k < ParmTable[i].count; ++k)
                    sqlite3_bind_double(parm[i], k + 2, rec.m_Values[i][k]);
                sqlite3_step(parm[i]);
                sqlite3_reset(parm[i]);
            }
        }
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * per_commit);
    for (sqlite3_stmt* st : parm)
        sqlite3_finalize(st);
    sqlite3_finalize(base);
    sqlite3_close(db);
}

BENCHMARK(BM_AcqDbSnapshots)->ArgName("per_commit")->Arg(1)->Arg(kBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreparedInserts)->ArgName("per_commit")->Arg(1)->Arg(kBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcqDbFullDiskTick)
    ->ArgNames({"pending", "harmonics"})
    ->ArgsProduct({{10, 100, 300}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Keeps the real and CPU time of every repetition (or the single run) per benchmark and
// argument.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name][r.run_name.args].push_back(
                    {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()});
        ConsoleReporter::ReportRuns(runs);
    }
    // function name → argument text → (real, CPU) per repetition
    std::map<std::string, std::map<std::string, std::vector<std::pair<double, double>>>> times;
};

// "median m (lo .. hi)" of ours[i] / raw[i].
std::string ratio_text(const std::vector<double>& ours, const std::vector<double>& raw)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(ours.size(), raw.size()); ++i)
        if (raw[i] > 0)
            r.push_back(ours[i] / raw[i]);
    if (r.empty())
        return "n/a";
    std::sort(r.begin(), r.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.2f (%.2f .. %.2f, %zu runs)", r[r.size() / 2],
                  r.front(), r.back(), r.size());
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string dir = (wxFileName::GetTempDir() + "/bench-acqdb-XXXXXX").ToStdString();
    if (!mkdtemp(dir.data()))
        return 1;
    g_user_dir = wxString(dir) + "/";
    RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    wxFileName::Rmdir(g_user_dir, wxPATH_RMDIR_RECURSIVE);
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // The commit's disk sync dominates the real time; the CPU time shows the writer's own cost.
    for (const auto& [args, ours] : reporter.times["BM_AcqDbSnapshots"]) {
        const auto& raw = reporter.times["BM_RawPreparedInserts"][args];
        std::vector<double> our_real, our_cpu, raw_real, raw_cpu;
        for (const auto& [real, cpu] : ours) {
            our_real.push_back(real);
            our_cpu.push_back(cpu);
        }
        for (const auto& [real, cpu] : raw) {
            raw_real.push_back(real);
            raw_cpu.push_back(cpu);
        }
        std::printf("%s: real writer %.3f ms, raw %.3f ms, ratio %s\n"
                    "%*s  CPU writer %.3f ms, raw %.3f ms, ratio %s\n",
                    args.c_str(), median(our_real), median(raw_real),
                    ratio_text(our_real, raw_real).c_str(), static_cast<int>(args.size()), "",
                    median(our_cpu), median(raw_cpu), ratio_text(our_cpu, raw_cpu).c_str());
    }
    return 0;
}
