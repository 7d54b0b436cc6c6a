// Journal read benchmarks (plain main, run by hand):
//   bench_journal transfer 2010|13109 [runs]   the image over UDP on loopback against the
//                                              simulated instrument, 7-day survey plans;
//                                              compared with the pacing of the protocol
//                                              (one request per kilobyte every 2 ms)
//   bench_journal csv 13109 [days] [runs]      the CSV files of a reused image: time and
//                                              peak memory of the writing process
// Prints every run and the median with its range.
#include "device/device.h"
#include "device/journalfiles.h"
#include "device/regmap.h"
#include "device/udpjournal.h"
#include "sim/journal.h"
#include "sim/qmt880.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>
#include <wx/init.h>

namespace {

// Answers yes to every progress report and question, so a run never waits for input; only errors
// are printed.
struct QuietUi : JournalReadUi {
    bool Progress(int, const wxString&) override { return true; }
    bool Ask(const wxString&, const wxString&) override { return true; }
    void Error(const wxString& text) override { std::fprintf(stderr, "error: %s\n", text.utf8_str().data()); }
};

// The Device as the instrument's registers describe it.
void load_table(const sim::Instrument& inst, uint32_t fw, Device& d)
{
    d.m_fw = fw;
    d.m_serial = "00001";
    d.m_scale[0] = d.m_scale[2] = 10000;
    d.m_scale[1] = 100000;
    // Each log's table entry sits 50 registers after the previous one, and the record count is two
    // words, high word first: words 1 and 5 give 65541 records.
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        d.m_journal[b].records = uint32_t(inst.get(22000 + 50 * b)) << 16 | inst.get(22001 + 50 * b);
        d.m_journal[b].record_size = inst.get(22002 + 50 * b);
        const auto m1 = inst.get_block(22400 + 100 * b, 54);
        const auto m2 = inst.get_block(32000 + 500 * b, 100);
        const auto m3 = inst.get_block(32100 + 500 * b, 92);
        std::copy(m1.begin(), m1.end(), d.m_recordMap[b]);
        // Below FW_2_0_0 only the first 54 words of each record map are filled from the
        // instrument.
        if (fw >= FW_2_0_0) {
            std::copy(m2.begin(), m2.end(), d.m_recordMap[b] + 54);
            std::copy(m3.begin(), m3.end(), d.m_recordMap[b] + 154);
        }
    }
    d.m_waveRecords = inst.get(22380);
}

struct Setup {
    std::unique_ptr<sim::Qmt880> inst;
    uint32_t fw = 0;
};

// Only "2010" selects firmware 2.2.0 and the 2010 plan; any other text gets firmware 1.12.6 and
// the 13109 plan.
Setup make(const std::string& plan, unsigned days)
{
    Setup s;
    sim::Qmt880Options o;
    o.firmware = plan == "2010" ? "2.2.0" : "1.12.6";
    s.inst = std::make_unique<sim::Qmt880>(o);
    s.fw = s.inst->key();
    if (plan == "2010")
        sim::set_survey_plan_2010(*s.inst, days);
    else
        sim::set_survey_plan_13109(*s.inst, days);
    return s;
}

// Takes the vector by value, so sorting leaves the caller's order alone; for an even count the
// median is the upper middle, index 2 of 4.
void summary(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.3f %s (range %.3f .. %.3f, %zu runs)\n", what, v[v.size() / 2], unit,
                v.front(), v.back(), v.size());
}

// Reserves a unique name as a file, then swaps the file for a directory of that name; the trailing
// separator lets callers append "dump.bin".
wxString temp_folder()
{
    wxString base = wxFileName::CreateTempFileName("qmtbench");
    wxRemoveFile(base);
    wxFileName::Mkdir(base, 0700);
    return wxFileName::DirName(base).GetPathWithSep();
}

int transfer(const std::string& plan, int runs)
{
    Setup s = make(plan, 7);
    Device device(0, nullptr);
    load_table(*s.inst, s.fw, device);
    sim::JournalFill fill;
    fill.filled = 0.9;
    // The image size in KiB comes from the Device's table, so load_table must run first.
    const uint64_t n = JournalImageKilobytes(device);
    const std::string ip = "127.0.77.1";
    sim::UdpJournalServer server(sim::build_journal_memory(*s.inst, s.fw, fill), ip, s.fw);
    UdpJournalPorts ports;
    ports.local_ip = "127.0.77.2";
    server.set_announce(ports.local_ip, ports.announce_port, 20);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the UDP side\n");
        return 1;
    }
    // One request per KiB every 2 ms: a 5000 KiB image gives 10 s, and each run's time is reported
    // as a multiple of that.
    const double pacing = n * 0.002;
    std::printf("image %llu KiB, pacing %.3f s\n", static_cast<unsigned long long>(n), pacing);
    std::vector<double> ratios;
    const wxString folder = temp_folder();
    for (int r = 0; r < runs; ++r) {
        QuietUi ui;
        const wxString dump = folder + "dump.bin";
        // A dump left by the previous run is removed so every run transfers the whole image.
        if (wxFileName::FileExists(dump))
            wxRemoveFile(dump);
        bool fetch = true;
        const auto t0 = std::chrono::steady_clock::now();
        // The timed span covers opening the dump as well as the UDP read.
        if (!OpenJournalDump(dump, fetch, n, ui) || !ReadJournalUdp(ui, dump, device, ip, n, ports))
            return 1;
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("run %d: %.3f s, %.3f x pacing\n", r + 1, t, t / pacing);
        std::fflush(stdout);
        ratios.push_back(t / pacing);
        // The old firmware announces itself again for the next run.
        server.stop();
        server.start();
    }
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    summary("transfer time / pacing", ratios, "x");
    return 0;
}

// Writes one image to disk and then times only ReadJournalFiles on it in forked children.
int csv(const std::string& plan, unsigned days, int runs)
{
    const wxString folder = temp_folder();
    Device device(0, nullptr);
    {
        Setup s = make(plan, days);
        load_table(*s.inst, s.fw, device);
        sim::JournalFill fill;
        fill.filled = 0.95;
        std::vector<uint8_t> memory = sim::build_journal_memory(*s.inst, s.fw, fill);
        // Pads with zeros, or cuts, to exactly the size the Device's table gives, in bytes.
        memory.resize(JournalImageKilobytes(device) * 1024, 0);
        std::ofstream((folder + "dump.bin").fn_str(), std::ios::binary)
            .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    }
    std::printf("image %llu KiB (%u days)\n",
                static_cast<unsigned long long>(JournalImageKilobytes(device)), days);
    std::vector<double> times, peaks;
    for (int r = 0; r < runs; ++r) {
        // The writing runs in a process of its own, so its peak memory is its own.
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            QuietUi ui;
            // _exit ends the child without running the parent's cleanup; the exit code carries the
            // result.
            _exit(ReadJournalFiles(folder, device, "127.0.0.1", ";", ui) ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Any failed or abnormal child ends the benchmark with 1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
        // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
        std::printf("run %d: %.3f s, peak %.1f MiB\n", r + 1, t, usage.ru_maxrss / 1024.0);
        std::fflush(stdout);
        times.push_back(t);
        peaks.push_back(usage.ru_maxrss / 1024.0);
    }
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    summary("CSV writing", times, "s");
    summary("peak memory of the writer", peaks, "MiB");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Sets up wxWidgets for the file and string calls used by both modes.
    wxInitializer init;
    const std::string what = argc > 1 ? argv[1] : "";
    const std::string plan = argc > 2 ? argv[2] : "2010";
    // Defaults: 3 runs for transfer; 7 days and 3 runs for csv. Any other mode prints the usage
    // and returns 2.
    if (what == "transfer")
        return transfer(plan, argc > 3 ? std::atoi(argv[3]) : 3);
    if (what == "csv")
        return csv(plan, argc > 3 ? std::atoi(argv[3]) : 7, argc > 4 ? std::atoi(argv[4]) : 3);
    std::fprintf(stderr, "usage: bench_journal transfer 2010|13109 [runs] | csv 2010|13109 [days] [runs]\n");
    return 2;
}
