// Snapshot writing of the acquisition database against plain prepared SQLite inserts of
// the same rows: all 59 parameters stored, 50 harmonic orders, batches of 11 snapshots
// (the 11th unforced snapshot writes the batch). Prints both times and their ratio.
#include "database/acqdb.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <wx/filename.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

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

void BM_AcqDbSnapshots(benchmark::State& state)
{
    DeviceRecord rec;
    fill_record(rec, "_bench");
    AcquisitionDb db(nullptr);
    db.InitDB(rec);
    if (!db.IsOpen()) {
        state.SkipWithError("database did not open");
        return;
    }
    for (auto _ : state)
        for (int k = 0; k < kBatch; ++k)
            db.FillSqlBuf(rec, false);
    if (db.Pending() != 0)
        state.SkipWithError("batch not written");
    state.SetItemsProcessed(state.iterations() * kBatch);
    db.Shutdown();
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
        for (int s = 0; s < kBatch; ++s) {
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
    state.SetItemsProcessed(state.iterations() * kBatch);
    for (sqlite3_stmt* st : parm)
        sqlite3_finalize(st);
    sqlite3_finalize(base);
    sqlite3_close(db);
}

BENCHMARK(BM_AcqDbSnapshots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreparedInserts)->Unit(benchmark::kMillisecond);

// Keeps the time per batch of each benchmark for the ratio: the median when repetitions
// are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
                medians.insert(name);
            } else if (r.run_type == Run::RT_Iteration && !medians.count(name)) {
                times[name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> times;   // real, CPU
    std::set<std::string> medians;
};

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
    const auto ours = reporter.times.find("BM_AcqDbSnapshots");
    const auto raw = reporter.times.find("BM_RawPreparedInserts");
    // The commit's disk sync dominates the real time; the CPU time shows the writer's own cost.
    if (ours != reporter.times.end() && raw != reporter.times.end() && raw->second.first > 0 &&
        raw->second.second > 0)
        std::printf("batch of %d snapshots: real writer %.3f ms, raw %.3f ms, ratio %.2f; "
                    "CPU writer %.3f ms, raw %.3f ms, ratio %.2f\n",
                    kBatch, ours->second.first, raw->second.first,
                    ours->second.first / raw->second.first, ours->second.second,
                    raw->second.second, ours->second.second / raw->second.second);
    return 0;
}
