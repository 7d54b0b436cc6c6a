// The wave-journal converter on a waveform journal of 100 records, run by hand:
//
//   bench_waveconv [runs] [folder]
//
// Each conversion runs in a child process of its own, so its peak resident memory
// (ru_maxrss) is its alone, and writes into an empty folder. Median with range.
#include "database/waveconv.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>

namespace {

constexpr int kRecords = 100;
constexpr int kSamples = 2045;

// Sample values as the journal read writes them ("%g" of a 16-bit sample times a factor).
std::string journal()
{
    std::string text = "\"ID\";\"Id \xF1\xEE\xE1\xFB\xF2\xE8\xFF\";\"F1\";\"F2\";\"F3\";\"D\";\"T\";"
                       "\"\xC4\xE0\xED\xED\xFB\xE5 u1 i1 u2 i2 u3 i3\";\r\n";
    char buf[64];
    for (int r = 0; r < kRecords; ++r) {
        text += std::to_string(r + 1) + ";3;50.012;49.990;50.000;05.03.2014;14:07:09;";
        for (int c = 0; c < 6; ++c) {
            const double factor = c % 2 ? 0.00018072509765625 : 0.032214294433593756;
            for (int k = 0; k < kSamples; ++k) {
                const int raw = static_cast<int>(10000 * ((k * 37 + c * 101 + r) % 2000 - 1000) / 1000);
                std::snprintf(buf, sizeof buf, "%g;", raw * factor);
                text += buf;
            }
        }
        text += "\r\n";
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const wxString folder = wxFileName::DirName(argc > 2 ? argv[2] : "bench-wave").GetFullPath();
    const wxString out = folder + "out";
    wxFileName::Mkdir(out, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxString input = folder + "qmt123_log_wave.csv";
    const std::string text = journal();
    wxFFile(input, "wb").Write(text.data(), text.size());

    std::vector<double> seconds;
    std::vector<long> rss;
    for (int r = 0; r < runs; ++r) {
        // Into an empty folder, as a user converts: rewriting the files of the previous run
        // would time the file system's flush of truncated files instead.
        wxFileName::Rmdir(out, wxPATH_RMDIR_RECURSIVE);
        wxFileName::Mkdir(out, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            WaveConvertObserver quiet;
            const WaveConvertResult res = convert_wave_journal(input, out, quiet);
            _exit(res.status == WaveConvertStatus::Done && res.files == kRecords ? 0 : 1);
        }
        int status = 0;
        rusage u{};
        wait4(pid, &status, 0, &u);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        seconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        rss.push_back(u.ru_maxrss);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(rss.begin(), rss.end());
    const size_t m = seconds.size() / 2;
    std::printf("wave journal of %d records (%.1f MB), %d runs\n", kRecords, text.size() / 1048576.0, runs);
    std::printf("  time %.1f ms (%.1f .. %.1f)   peak RSS %.1f MB (%.1f .. %.1f)\n", seconds[m],
                seconds.front(), seconds.back(), rss[m] / 1024.0, rss.front() / 1024.0, rss.back() / 1024.0);
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
