// Writing the settings file of 1024 fully configured instruments (every parameter shown
// and stored, every plot slot in use, Cyrillic names), run by hand:
//
//   bench_settings_write [runs] [folder]
//
// Each run writes the file as the exit does (write_settings_file: the temporary beside it,
// every write checked, fsync, rename, the folder synced), then the same bytes as a floor:
// one plain write() into a new file beside it, the same fsync, rename and folder sync.
// Prints every run, then the median with its range of the writer's time, the floor's time
// (wall and CPU of the writing thread) and their ratio, and the load average. Then what a
// change the user confirms costs: the digest that tells whether the settings changed, and
// the save (save_settings_file over the file it wrote last). The folder defaults to the temporary folder.
#include "shell/settingsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>

#include "device/devicerecord.h"
#include "device/globals.h"
#include "reports/reportsettings.h"

namespace {

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall time of the run; *cpu gets the CPU time this thread spent in it.
double seconds_of(const std::function<bool()>& run, bool& ok, double* cpu)
{
    const double cpu_start = thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    ok = run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = thread_cpu_seconds() - cpu_start;
    return wall;
}

struct Stats {
    double median, low, high;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// An instrument as the user leaves it after setting it up: everything shown and stored,
// all 20 plot slots in use, names of its own.
void configure(DeviceRecord& r, int i)
{
    r.m_str_devname = wxString::Format(L"QMT-880 Фидер №%d", i);
    r.m_str_serial = wxString::Format("%05d", 10000 + i);
    r.m_str_swver = "2.3.1";
    r.m_str_hwver = "1.4";
    r.m_str_implementation = "6";
    r.m_DB_suffix = wxString::Format("_%05d", 10000 + i);
    r.m_IPAddress = wxString::Format("10.%d.%d.%d", i / 65536, i / 256 % 256, i % 256 + 1);
    r.m_ID = wxString::Format("%d", 1 + i % 247);
    r.m_Connection = 1;
    r.m_NHarmonics = "40";
    r.m_ShownParms.fill(true);
    r.m_StoreParms.fill(true);
    for (int k = 0; k < N_PARMS; ++k)
        r.m_ParamNames[k] = wxString::Format(L"%s, ввод %d", ParmTable[k].caption, i);
    for (int k = 0; k < N_PLOT_ITEMS; ++k)
        r.m_Plots[k] = PlotItem{2 + k % 10, k % 4};
    r.m_js.StartAddress = "4096";
    r.m_js.cur_jn = 3;
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The floor: the same bytes in one write() call, with the steps that make the file safe
// as the product's writer takes them.
bool plain_write(const std::string& path, const std::string& dir, const std::string& bytes)
{
    const std::string temp = path + ".plain-tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0)
        ::close(dfd);
    return ok;
}

std::string file_bytes(const wxString& path)
{
    wxFFile in(path, "rb");
    std::string bytes(static_cast<size_t>(in.Length()), '\0');
    if (in.Read(bytes.data(), bytes.size()) != bytes.size())
        bytes.clear();
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    wxString dir = argc > 2 ? wxString(argv[2]) : wxFileName::GetTempDir();
    dir += "/bench_settings_write";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxString path = dir + "/qmt_desk_ini.xml";
    const wxString plain = dir + "/plain_qmt_desk_ini.xml";

    AssignReportDefaults();
    DeskSettings settings(wxString::FromUTF8("/home/оператор/Документы"));
    std::vector<DeviceRecord> records(N_DEVICES);
    DeviceRecord* devices[N_DEVICES] = {};
    for (int i = 0; i < N_DEVICES; ++i) {
        configure(records[i], i);
        devices[i] = &records[i];
    }

    wxString why;
    if (!write_settings_file(path, settings, devices, &why)) {
        std::fprintf(stderr, "not written: %s\n", why.utf8_str().data());
        return 1;
    }
    const std::string bytes = file_bytes(path);
    std::printf("%zu bytes, %.1f KB per instrument\n", bytes.size(), bytes.size() / 1024.0 / N_DEVICES);

    std::vector<double> ours, floor, ratio, ours_cpu, floor_cpu;
    for (int run = 0; run < runs; ++run) {
        bool ok = false, floor_ok = false;
        double a_cpu = 0, b_cpu = 0;
        const double a = seconds_of([&] { return write_settings_file(path, settings, devices); }, ok, &a_cpu);
        const double b = seconds_of([&] { return plain_write(plain.ToStdString(), dir.ToStdString(), bytes); },
                                    floor_ok, &b_cpu);
        if (!ok || !floor_ok) {
            std::fprintf(stderr, "run %d: a write failed\n", run + 1);
            return 1;
        }
        ours.push_back(a);
        floor.push_back(b);
        ratio.push_back(a / b);
        ours_cpu.push_back(a_cpu);
        floor_cpu.push_back(b_cpu);
        std::printf("run %d: writer %.4f s (CPU %.4f s), plain write %.4f s (CPU %.4f s), ratio %.2f\n", run + 1,
                    a, a_cpu, b, b_cpu, a / b);
        std::fflush(stdout);
    }
    if (file_bytes(path) != bytes)
        std::fprintf(stderr, "the writer's bytes changed between runs\n");
    // The save after a change the user confirms, on the GUI thread: the digest that tells
    // whether anything changed, then the exit's own save over the file it wrote last.
    // The program holds no file it did not read or write itself: the first save goes where
    // nothing is, and every later one over the file it wrote. An empty origin over the
    // file of the runs above would set that file aside as another program's, at every run.
    wxRemoveFile(path);
    SettingsOrigin origin;
    std::vector<double> digest, save;
    wxString first;
    if (!save_settings_file(path, origin, settings, devices, &first) || !first.empty()) {
        std::fprintf(stderr, "the first save failed or set a file aside: %s\n", first.utf8_str().data());
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        bool ok = false;
        double cpu = 0;
        digest.push_back(seconds_of([&] { return settings_fingerprint(settings, devices) != 0; }, ok, &cpu));
        wxString told;
        save.push_back(seconds_of([&] { return save_settings_file(path, origin, settings, devices, &told) && told.empty(); },
                                  ok, &cpu));
        if (!ok) {
            std::fprintf(stderr, "run %d: the save failed or set a file aside: %s\n", run + 1, told.utf8_str().data());
            return 1;
        }
    }
    const Stats d = stats(digest), v = stats(save);
    std::printf("a confirmed change: digest median %.4f s (%.4f-%.4f), save median %.4f s (%.4f-%.4f)\n",
                d.median, d.low, d.high, v.median, v.low, v.high);
    const Stats o = stats(ours), f = stats(floor), r = stats(ratio);
    const Stats oc = stats(ours_cpu), fc = stats(floor_cpu);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("writer      median %.4f s (%.4f-%.4f), CPU %.4f s (%.4f-%.4f)\n", o.median, o.low, o.high,
                oc.median, oc.low, oc.high);
    std::printf("plain write median %.4f s (%.4f-%.4f), CPU %.4f s (%.4f-%.4f)\n", f.median, f.low, f.high,
                fc.median, fc.low, fc.high);
    std::printf("ratio       median %.2f (%.2f-%.2f) over %d runs; load average %.2f %.2f %.2f\n", r.median,
                r.low, r.high, runs, load[0], load[1], load[2]);
    wxRemoveFile(path);
    wxRemoveFile(plain);
    wxRmdir(dir);
    return 0;
}
