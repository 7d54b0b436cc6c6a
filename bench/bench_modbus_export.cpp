// Journal export over Modbus TCP (plain main, run by hand, as root):
//   bench_modbus_export [days] [runs]
// Every log of a GOST R 54149-2010 survey plan of `days` days (default 7) exported from the
// simulated instrument, against bare libmodbus round trips of the same requests (with the
// same 1 ms pause before each poll of the command register, which the protocol asks for),
// and the peak resident memory of the exporting process (run it for 1 and for 7 days to
// see that it does not grow with the journal). The instrument runs in a process of its
// own, each export in a fresh one.
// Most of the peer's time is that mandated pause, which makes the ratio of times close to
// 1 whatever the export costs; so the CPU time of the exporting thread is set against the
// peer's as well.
// Prints every run and the median with its range.
#include "device/device.h"
#include "device/instrumenttools.h"
#include "device/journalregs.h"
#include "device/link.h"
#include "sim/journal.h"
#include "sim/journal_window.h"
#include "sim/qmt880.h"
#include "sim/sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <modbus.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

const char* const kIp = "127.0.0.91";

struct QuietUi : ToolUi {
    void Begin(const wxString&, uint64_t) override {}
    bool Progress(uint64_t) override { return true; }
    void End() override {}
    bool Ask(const wxString&, const wxString&) override { return false; }
    void Error(const wxString& text) override { std::fprintf(stderr, "error: %s\n", text.utf8_str().data()); }
    void Done(const wxString&, const wxString&) override {}
};

int acquire(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return OpenModbusTcp(kIp, MODBUS_TCP_PORT, ctx) == LINK_OK ? LINK_OK : LINK_CONNECT_FAILED;
}

void release(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

// The instrument: a process serving the plan until its pipe closes. Returns its pid.
pid_t start_instrument(unsigned days)
{
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0)
        std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        sim::Qmt880 q;
        sim::set_survey_plan_2010(q, days);
        q.attach(std::make_shared<sim::JournalWindow>(sim::build_journal_memory(q, q.key()),
                                                      sim::make_eeprom(8192)));
        sim::TcpServer server(q, kIp, 502);
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "instrument: %s\n", error.c_str());
            _exit(3);
        }
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        char c;
        while (read(hold[0], &c, 1) > 0) {
        }
        server.stop();
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        std::fprintf(stderr, "the instrument did not start\n");
        std::exit(3);
    }
    close(ready[0]);
    // The write end stays open in this process until it ends; closing it stops the child.
    return pid;
}

// Wall and CPU seconds of the calling thread over a piece of work.
struct Span {
    double seconds = -1;
    double cpu = 0;
};

double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs `work` in a fresh process: its span (written back through a pipe) and peak RSS.
struct Measure {
    double seconds = 0;
    double cpu = 0;
    long peak_kib = 0;
};

template <class Work>
Measure in_child(Work work)
{
    int p[2];
    if (pipe(p) != 0)
        std::exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const Span s = work();
        if (write(p[1], &s, sizeof s) != sizeof s)
            _exit(5);
        _exit(s.seconds < 0 ? 1 : 0);
    }
    close(p[1]);
    Measure m;
    Span s;
    if (read(p[0], &s, sizeof s) != sizeof s)
        s.seconds = -1;
    m.seconds = s.seconds;
    m.cpu = s.cpu;
    close(p[0]);
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    m.peak_kib = use.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        m.seconds = -1;
    return m;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The workstation's export of every configured log.
Span export_all(const wxString& folder)
{
    SetDeviceModbusHooks(acquire, release);
    Device device(0, nullptr);
    if (!device.m_loaded)
        return {};
    QuietUi ui;
    const double start = now();
    const double cpu = thread_cpu();
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        if (device.m_journal[b].record_size == 0 || device.m_journal[b].records == 0)
            continue;
        JournalExportRequest r;
        r.journal = b;
        r.path = folder + wxString::Format("log%d.csv", b + 1);
        if (export_journal(device, r, ui) != ToolOutcome::Succeeded)
            return {};
    }
    return {now() - start, thread_cpu() - cpu};
}

bool command(modbus_t* ctx, uint16_t cmd)
{
    if (modbus_write_register(ctx, REG_LOG_CMD, cmd) != 1)
        return false;
    uint16_t v = 1;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (modbus_read_registers(ctx, REG_LOG_CMD, 1, &v) != 1)
            return false;
    } while (v != 0);
    uint16_t status;
    return modbus_read_registers(ctx, REG_LOG_CMDERR, 1, &status) == 1 && status == 0;
}

int64_t read_id(modbus_t* ctx)
{
    uint16_t w[4];
    if (modbus_read_registers(ctx, REG_LOGREAD_RECID, 4, w) != 4)
        return -1;
    return static_cast<int64_t>(uint64_t(w[0]) << 48 | uint64_t(w[1]) << 32 | uint64_t(w[2]) << 16 | w[3]);
}

// The same requests with nothing but libmodbus: no retries, no CSV.
Span bare_all()
{
    modbus_t* ctx = modbus_new_tcp(kIp, 502);
    modbus_set_slave(ctx, 255);
    if (modbus_connect(ctx) != 0)
        return {};
    // The journal table as the workstation has read it before the export.
    uint16_t table[400];
    modbus_read_registers(ctx, 22000, 100, table);
    modbus_read_registers(ctx, 22100, 100, table + 100);
    modbus_read_registers(ctx, 22200, 100, table + 200);
    modbus_read_registers(ctx, 22300, 100, table + 300);
    const double start = now();
    const double cpu = thread_cpu();
    uint16_t window[LOG_RECORD_WORDS];
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        const uint32_t records = uint32_t(table[50 * b]) << 16 | table[50 * b + 1];
        const unsigned size = table[50 * b + 2];
        if (size == 0 || records == 0)
            continue;
        const unsigned parts = log_record_parts(size);
        const uint16_t newest[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
        if (modbus_write_register(ctx, REG_LOGREAD_RECTYPE, b) != 1 ||
            modbus_write_registers(ctx, REG_LOGREAD_RECID, 4, newest) != 4)
            return {};
        int64_t id = -1;
        for (uint32_t n = 0; n < records; ++n) {
            for (unsigned part = 0; part < parts; ++part) {
                const uint16_t p = static_cast<uint16_t>(part);
                if (parts > 1 && modbus_write_registers(ctx, REG_LOG_WAVE_PART_ID, 1, &p) != 1)
                    return {};
                if (parts > 1 && part == 1) {
                    const uint16_t pin[4] = {uint16_t(id >> 48), uint16_t(id >> 32), uint16_t(id >> 16), uint16_t(id)};
                    if (modbus_write_registers(ctx, REG_LOGREAD_RECID, 4, pin) != 4)
                        return {};
                }
                if (!command(ctx, part + 1 == parts ? LOG_CMD_RECORD : LOG_CMD_PART))
                    return {};
                const int words = parts > 1 ? int(LOG_RECORD_WORDS) : int(size + LOG_HEADER_WORDS);
                if (modbus_read_registers(ctx, REG_LOG_RECORD, words, window) != words)
                    return {};
                if (part == 0)
                    id = int64_t(uint64_t(window[0]) << 48 | uint64_t(window[1]) << 32 |
                                 uint64_t(window[2]) << 16 | window[3]);
            }
            id = read_id(ctx);
            if (id <= 0)
                break;
        }
    }
    const Span t{now() - start, thread_cpu() - cpu};
    modbus_close(ctx);
    modbus_free(ctx);
    return t;
}

void summary(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %.3f %s, range %.3f .. %.3f (%zu runs)\n", what, v[v.size() / 2], unit,
                v.front(), v.back(), v.size());
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned days = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 7;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    signal(SIGPIPE, SIG_IGN);
    const pid_t instrument = start_instrument(days);
    wxInitializer wx;
    wxLog::SetLogLevel(wxLOG_Warning);
    wxString folder = wxFileName::CreateTempFileName("qmtbench");
    wxRemoveFile(folder);
    wxFileName::Mkdir(folder, 0700);
    folder = wxFileName::DirName(folder).GetPathWithSep();

    std::vector<double> ours, bare, ratio, ours_cpu, bare_cpu, cpu_ratio;
    std::vector<double> peak;
    for (int r = 0; r < runs; ++r) {
        const Measure o = in_child([&] { return export_all(folder); });
        const Measure b = in_child([] { return bare_all(); });
        if (o.seconds < 0 || b.seconds < 0) {
            std::fprintf(stderr, "run %d failed\n", r + 1);
            kill(instrument, SIGTERM);
            return 1;
        }
        std::printf("run %d: export %.3f s (peak %ld KiB), bare libmodbus %.3f s, ratio %.3f; "
                    "CPU of the requesting thread: export %.3f s, bare %.3f s, ratio %.3f\n",
                    r + 1, o.seconds, o.peak_kib, b.seconds, o.seconds / b.seconds, o.cpu, b.cpu,
                    o.cpu / b.cpu);
        std::fflush(stdout);
        ours.push_back(o.seconds);
        bare.push_back(b.seconds);
        ratio.push_back(o.seconds / b.seconds);
        ours_cpu.push_back(o.cpu);
        bare_cpu.push_back(b.cpu);
        cpu_ratio.push_back(o.cpu / b.cpu);
        peak.push_back(static_cast<double>(o.peak_kib));
    }
    std::printf("%u-day GOST R 54149-2010 journal over Modbus TCP\n", days);
    summary("export, s", ours, "s");
    summary("bare libmodbus, s", bare, "s");
    summary("ratio export / bare", ratio, "x");
    summary("export thread CPU, s", ours_cpu, "s");
    summary("bare thread CPU, s", bare_cpu, "s");
    summary("CPU ratio export / bare", cpu_ratio, "x");
    summary("export peak RSS, KiB", peak, "KiB");
    kill(instrument, SIGTERM);
    waitpid(instrument, nullptr, 0);
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    return 0;
}
