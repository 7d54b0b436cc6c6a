// Acquisition threads against simulated instruments, run by hand:
//
//   bench_collector cycle [cycles]        one instrument, all 59 parameters, 50 harmonics:
//                                         transactions and ms per cycle against bare
//                                         libmodbus round trips of the same requests
//   bench_collector fleet [n] [seconds]   n instruments (256) on their own loopback
//                                         addresses, ticked every 2000 ms as the toolkit's
//                                         timer does (a tick due while the main thread is
//                                         busy is not made up): once every instrument has
//                                         delivered and resident memory and the cycles'
//                                         times are steady, seconds / 2 ticks measured:
//                                         cycles on time, tick-to-event latency, CPU; the
//                                         databases' file system is printed with them
//                                         (QMT_BENCH_DIR chooses the folder, /tmp by default);
//                                         then the request floor: the same requests from
//                                         bare libmodbus, one thread per instrument, same
//                                         pacing, every failed request counted, and the
//                                         ratio of the two CPU figures (none when a request
//                                         failed); the exit status is 3 for such a run
//   bench_collector idle [n] [seconds]    n idle threads (1024): CPU while waiting, and
//                                         how soon a tick starts every thread's cycle
//   bench_collector refusing [cycles] [rounds]
//                                         a new record's cycle (every parameter) against an
//                                         instrument that answers everything, one that
//                                         refuses texts 33-64 and one that refuses 1-64,
//                                         over TCP and over RTU (a pty pair): requests and
//                                         ms per cycle (10 cycles per case and round), and
//                                         the refusing one's time to the healthy one's, the
//                                         median of the rounds (5) with their range
//
// The fleet's instruments run in child processes, so the CPU figures are the workstation's;
// with CPUs enough they run on CPUs of their own (QMT_BENCH_INSTRUMENT_CPUS), and their CPU
// and the rest of the machine's are printed beside the workstation's.
#include "database/sqlite_startup.h"
#include "device/descriptors.h"
#include "database/collector.h"

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/link.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/thread_slot.h"

using testsupport::live_threads;

#include <modbus.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/time.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory of this process, MB.
double resident_mb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

// Counts what the threads log instead of printing it, and keeps the times (UTC ms, taken
// in the logging thread) of the lines that end with `mark`.
class CountingLog : public wxLog {
public:
    std::atomic<long> lines{0};
    // Failed attempts of the acquisition threads' reads, and reads that failed at every
    // attempt ("Thread 0x… read … error.").
    long read_errors = 0, failed_reads = 0;
    wxString mark = "\x01";
    std::vector<long long> marked;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo& info) override
    {
        ++lines;
        if (msg == "Read error")
            ++read_errors;
        else if (msg.StartsWith("Thread 0x") && msg.Contains(" read ") && msg.EndsWith(" error."))
            ++failed_reads;
        if (msg.EndsWith(mark))
            marked.push_back(info.timestampMS);
    }
};

void pump()
{
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->ProcessPendingEvents();
    wxLog::FlushActive();
}

// Lets the main thread sleep until a thread has posted or finished something, so that
// waiting for a cycle costs the machine nothing (a polling main thread takes a core and
// the toolkit's queue locks from the threads it measures).
class Wakeup {
public:
    void notify()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_all();
    }
    // Handles what is queued, then sleeps until the next notify() or `limit`, until done().
    template <class Done>
    bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::hours(1))
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const unsigned long seen = m_count;
            lock.unlock();
            pump();
            if (done())
                return true;
            lock.lock();
            if (!m_cv.wait_until(lock, deadline, [&] { return m_count != seen; }))
                return done();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_count = 0;
};

// The main frame's stand-in.
class Receiver : public wxEvtHandler {
public:
    Wakeup wakeup;

    void QueueEvent(wxEvent* event) override
    {
        wxEvtHandler::QueueEvent(event);
        wakeup.notify();
    }

    explicit Receiver(int slots) : last(slots, Clock::time_point()), count(slots, 0)
    {
        Bind(wxEVT_COLLECTOR_DATA, [this](wxCommandEvent& e) {
            const int slot = e.GetInt();
            last[slot] = Clock::now();
            ++count[slot];
            ++total;
        });
    }
    std::vector<Clock::time_point> last;
    std::vector<long> count;
    long total = 0;
};



// Stops every thread and waits until the last has really gone (a detached thread runs a
// little toolkit code after its end signal).
void stop_all(std::vector<std::unique_ptr<ThreadSlot>>& slots)
{
    const size_t others = live_threads() - slots.size();
    for (auto& s : slots)
        if (s->thread)
            s->thread->RequestStop();
    for (auto& s : slots)
        if (s->thread)
            s->WaitEnd(-1);
    const auto t0 = Clock::now();
    while (live_threads() > others && ms_since(t0) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DeviceRecord* tcp_record(const std::string& ip, const wxString& suffix)
{
    auto* rec = new DeviceRecord;
    rec->m_Connection = 1;
    rec->m_IPAddress = ip;
    rec->m_DB_suffix = suffix;
    return rec;
}

// "<type> (<device> on <mount point>)" of the file system that holds `path`: the longest
// mount point of /proc/self/mounts that contains it. Database timings depend on it.
std::string file_system_of(const std::string& path)
{
    char real[PATH_MAX];
    const std::string p = realpath(path.c_str(), real) ? std::string(real) + "/" : path;
    std::string best, found = "unknown";
    if (FILE* f = std::fopen("/proc/self/mounts", "r")) {
        char dev[512], mount[512], type[64];
        while (std::fscanf(f, "%511s %511s %63s %*[^\n]", dev, mount, type) == 3) {
            std::string m = mount;
            if (m.back() != '/')
                m += '/';
            if (p.compare(0, m.size(), m) == 0 && m.size() >= best.size()) {
                best = m;
                found = std::string(type) + " (" + dev + " on " + mount + ")";
            }
        }
        std::fclose(f);
    }
    return found;
}

wxString make_user_dir()
{
    const char* base = std::getenv("QMT_BENCH_DIR");
    std::string templ = std::string(base ? base : "/tmp") + "/qmt-bench-XXXXXX";
    std::vector<char> dir(templ.begin(), templ.end());
    dir.push_back(0);
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return wxString(dir.data()) + "/";
}

// The fleet's addresses: 127.<o>.<1..5>.<1..250>, with <o> taken from the benchmark's
// process id, so that fleets of benchmarks run at the same time do not meet.
int fleet_octet()
{
    static const int octet = 201 + static_cast<int>(getpid() % 50);
    return octet;
}

std::string fleet_ip(int i)
{
    return "127." + std::to_string(fleet_octet()) + "." + std::to_string(1 + i / 250) + "." +
           std::to_string(1 + i % 250);
}

// ---------------------------------------------------------------------------------------
// 1. One instrument, every parameter

struct Read {
    int address;
    int count;
};

// The requests of one acquisition cycle of `rec` (taken over), as a simulated instrument
// in this process logs them, in order. Empty when no cycle completed.
std::vector<Read> requests_of_one_cycle(DeviceRecord* rec, int slot)
{
    const std::string ip = "127.254.0.2";
    sim::Qmt880Options o;
    o.serial = std::string(rec->m_str_serial.utf8_str());
    sim::Qmt880 inst(o);
    sim::TcpServer server(inst, ip);
    std::vector<Read> reads;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        delete rec;
        return reads;
    }
    rec->m_IPAddress = ip;
    Receiver receiver(slot + 1);
    wxEvtHandler* frame = g_frame;
    g_frame = &receiver;
    g_devices[slot] = rec;
    std::vector<std::unique_ptr<ThreadSlot>> slots;
    slots.push_back(std::make_unique<ThreadSlot>(slot));
    if (slots[0]->Start(g_frame)) {
        // The first cycles connect and take the settings; the last one is the steady one.
        for (int i = 0; i < 10 && receiver.total < 3; ++i) {
            if (receiver.total == 2)
                inst.clear_requests();
            const long before = receiver.total;
            tick_collect();
            receiver.wakeup.pump_until([&] { return receiver.total != before; },
                                       std::chrono::milliseconds(2000));
        }
        if (receiver.total >= 3)
            for (const sim::Request& r : inst.requests())
                reads.push_back({r.address, r.count});
        stop_all(slots);
        pump();
    }
    g_frame = frame;
    g_devices[slot] = nullptr;
    delete rec;
    server.stop();
    return reads;
}

int bench_cycle(int cycles)
{
    // Every thread of the run on one CPU (threads inherit it), unless QMT_BENCH_UNPINNED
    // is set. The instrument is simulated in this process: when the scheduler puts a
    // requesting thread and the instrument's serving thread on two CPUs, every request
    // and answer wakes the other CPU (on a virtual machine about 10 µs each way), and
    // whether the collector's pair or the bare pair is split that way is chance. On one
    // CPU both pay the same, and the ratio measures the collector's own work.
    int cpu = -1;
    if (!std::getenv("QMT_BENCH_UNPINNED")) {
        cpu = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            cpu = -1;
    }
    const std::string ip = "127.254.0.1";
    sim::Qmt880Options o;
    o.serial = "BENCH1";
    sim::Qmt880 inst(o);
    sim::TcpServer server(inst, ip);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    g_user_dir = make_user_dir();
    Receiver receiver(1);
    g_frame = &receiver;
    delete wxLog::SetActiveTarget(new CountingLog);

    DeviceRecord* rec = tcp_record(ip, "_BENCH1");
    rec->m_str_serial = "BENCH1";
    rec->m_NHarmonics = "50";
    rec->m_ShownParms.fill(true);
    rec->m_StoreParms.fill(true);
    g_devices[0] = rec;
    std::vector<std::unique_ptr<ThreadSlot>> slots;
    slots.push_back(std::make_unique<ThreadSlot>(0));
    if (!slots[0]->Start(g_frame))
        return 1;

    auto run_cycle = [&](bool store) {
        const long before = receiver.total;
        if (store)
            ++g_tick_store;
        const auto t0 = Clock::now();
        tick_collect();
        receiver.wakeup.pump_until([&] { return receiver.total != before; });
        return ms_since(t0);
    };
    // The first cycles connect, take the settings and create the database.
    for (int i = 0; i < 5 && receiver.total == 0; ++i) {
        tick_collect();
        receiver.wakeup.pump_until([&] { return receiver.total != 0; },
                                   std::chrono::milliseconds(2000));
    }
    if (receiver.total == 0) {
        std::fprintf(stderr, "no cycle completed\n");
        return 1;
    }
    for (int i = 0; i < 5; ++i)
        run_cycle(true);

    // The requests of one cycle, for the bare round trips.
    inst.clear_requests();
    run_cycle(false);
    std::vector<Read> reads;
    for (const sim::Request& r : inst.requests())
        reads.push_back({r.address, r.count});
    modbus_t* ctx = modbus_new_tcp(ip.c_str(), 502);
    modbus_set_slave(ctx, 255);
    if (modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "bare connect failed\n");
        return 1;
    }
    uint16_t words[125];
    // CPU time of a thread, for the work each side does apart from waiting.
    auto thread_cpu_ms = [](clockid_t clock) {
        timespec ts{};
        clock_gettime(clock, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    clockid_t collector_clock;
    pthread_getcpuclockid(static_cast<pthread_t>(slots[0]->thread->GetId()), &collector_clock);
    double bare_cpu_last = 0;
    auto run_bare = [&] {
        const double cpu0 = thread_cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = Clock::now();
        for (const Read& r : reads)
            if (modbus_read_registers(ctx, r.address, r.count, words) != r.count)
                std::fprintf(stderr, "bare read %d/%d failed\n", r.address, r.count);
        const double wall = ms_since(t0);
        bare_cpu_last = thread_cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        return wall;
    };

    std::mutex bare_mutex;
    std::condition_variable bare_cv;
    std::atomic<bool> bare_go{false}, bare_done{false}, bare_quit{false};
    double bare_wall = 0;
    std::thread bare_thread([&] {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(bare_mutex);
                bare_cv.wait(lock, [&] { return bare_go.load() || bare_quit.load(); });
            }
            if (bare_quit)
                return;
            bare_go = false;
            bare_wall = run_bare();
            bare_done = true;
            receiver.wakeup.notify();
        }
    });

    // Interleaved, so that all see the same load of the machine. A snapshot is added at
    // the end of a storage tick's cycle and written at the first gate of the next one;
    // `stored` is the time of both less one plain cycle.
    // The instrument's log also gives the span from the first to the last request.
    auto span = [&] {
        const std::vector<sim::Request> log = inst.requests();
        return log.empty() ? 0.0
                           : std::chrono::duration<double, std::milli>(log.back().time -
                                                                       log.front().time)
                                 .count();
    };
    std::vector<double> plain, stored, bare, plain_span, bare_span, plain_cpu, bare_cpu,
        stored_cpu;
    size_t transactions = 0;
    for (int i = 0; i < cycles; ++i) {
        run_cycle(false);
        // Bare requests first and second by turns: the instrument refreshes its values
        // every 100 ms, and whoever asks first after that pays for it.
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0) {
                inst.clear_requests();
                const double cpu0 = thread_cpu_ms(collector_clock);
                const double a = run_cycle(false);
                plain_cpu.push_back(thread_cpu_ms(collector_clock) - cpu0);
                plain.push_back(a);
                plain_span.push_back(span());
                transactions += inst.request_count();
            } else {
                inst.clear_requests();
                // From a long-lived thread of its own, woken for each round like the
                // collector, while this one waits for it as in a cycle.
                bare_go = true;
                bare_cv.notify_one();
                receiver.wakeup.pump_until([&] { return bare_done.load(); });
                bare_done = false;
                bare.push_back(bare_wall);
                bare_cpu.push_back(bare_cpu_last);
                bare_span.push_back(span());
            }
        }
        const double a = plain.back();
        const double cpu0 = thread_cpu_ms(collector_clock);
        const double b = run_cycle(true);
        const double c = run_cycle(false);
        stored.push_back(b + c - a);
        stored_cpu.push_back(thread_cpu_ms(collector_clock) - cpu0 - plain_cpu.back());
    }
    {
        std::lock_guard<std::mutex> lock(bare_mutex);
        bare_quit = true;
    }
    bare_cv.notify_one();
    bare_thread.join();
    modbus_close(ctx);
    modbus_free(ctx);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return sum / v.size();
    };
    std::printf("one instrument, 59 parameters, 50 harmonics, %d cycles each, %s\n", cycles,
                cpu >= 0 ? "all threads on one CPU" : "threads placed by the scheduler");
    std::printf("transactions per cycle: %.1f\n", double(transactions) / cycles);
    std::printf("cycle, no snapshot:        median %.3f ms, mean %.3f ms\n", median(plain),
                mean(plain));
    std::printf("cycle with its snapshot written: median %.3f ms, mean %.3f ms\n", median(stored),
                mean(stored));
    std::printf("bare libmodbus, same %zu requests: median %.3f ms, mean %.3f ms\n",
                reads.size(), median(bare), mean(bare));
    std::printf("ratio to bare (medians): no snapshot %.2f, snapshot stored %.2f\n",
                median(plain) / median(bare), median(stored) / median(bare));
    std::printf("first to last request as the instrument saw them (medians): cycle %.3f ms, "
                "bare %.3f ms, ratio %.2f\n",
                median(plain_span), median(bare_span), median(plain_span) / median(bare_span));
    std::printf("CPU of the requesting thread (medians): cycle %.3f ms, bare %.3f ms, ratio %.2f\n",
                median(plain_cpu), median(bare_cpu), median(plain_cpu) / median(bare_cpu));
    // The rest of a stored cycle's time is the commit's wait for the disk (its syncs).
    std::printf("CPU of the cycle with its snapshot written (median): %.3f ms, %.2f of the "
                "cycle without\n",
                median(stored_cpu), median(stored_cpu) / median(plain_cpu));

    stop_all(slots);
    g_frame = nullptr;
    delete g_devices[0];
    g_devices[0] = nullptr;
    wxFileName::Rmdir(g_user_dir, wxPATH_RMDIR_RECURSIVE);
    return 0;
}

// ---------------------------------------------------------------------------------------
// 2. A fleet at the workstation's pace

// Instruments per serving process: libmodbus waits with select(), which cannot watch a
// descriptor above 1023, and each served instrument holds four.
constexpr int kInstrumentsPerProcess = 64;

// The serving processes, for their CPU time while the fleet runs.
std::vector<pid_t> g_instrument_pids;

// Where the two sides run. The simulated instruments take as much CPU as the workstation
// does; sharing the CPUs with it, their bursts at each tick would count as the
// workstation's lateness. So, when the machine has CPUs enough, they get CPUs of their
// own and the workstation (and the request floor after it) the rest.
struct CpuSplit {
    cpu_set_t workstation, instruments;
    bool own = false; // the instruments have CPUs of their own
    std::string text;
};

std::string cpu_list(const cpu_set_t& set)
{
    std::string text;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set))
            continue;
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
            ++last;
        text += (text.empty() ? "" : ",") + std::to_string(c) +
                (last > c ? "-" + std::to_string(last) : "");
        c = last;
    }
    return text;
}

// QMT_BENCH_INSTRUMENT_CPUS=k gives the instruments k CPUs (0: all CPUs shared); by
// default half of those allowed, when that leaves the workstation four or more: serving a
// request costs an instrument about what asking it costs the workstation (mostly the
// kernel's socket and scheduler work), so at the tick's burst each side needs as much.
CpuSplit split_cpus()
{
    CpuSplit s;
    CPU_ZERO(&s.workstation);
    if (sched_getaffinity(0, sizeof s.workstation, &s.workstation) != 0) {
        s.instruments = s.workstation;
        s.text = "CPUs shared by the workstation and the instruments (affinity unknown)";
        return s;
    }
    s.instruments = s.workstation;
    const int allowed = CPU_COUNT(&s.workstation);
    int own = allowed / 2;
    if (allowed - own < 4)
        own = 0;
    if (const char* e = std::getenv("QMT_BENCH_INSTRUMENT_CPUS"))
        own = std::clamp(std::atoi(e), 0, allowed - 1);
    if (own == 0) {
        s.text = "CPUs " + cpu_list(s.workstation) + " shared by the workstation and the "
                 "instruments";
        return s;
    }
    CPU_ZERO(&s.instruments);
    for (int c = CPU_SETSIZE - 1, left = own; c >= 0 && left > 0; --c)
        if (CPU_ISSET(c, &s.workstation)) {
            CPU_CLR(c, &s.workstation);
            CPU_SET(c, &s.instruments);
            --left;
        }
    s.own = true;
    s.text = "workstation and request floor on CPUs " + cpu_list(s.workstation) +
             ", instruments on CPUs " + cpu_list(s.instruments);
    return s;
}

// CPU seconds the serving processes have used so far (all their threads).
double instruments_cpu_seconds()
{
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double sum = 0;
    for (pid_t pid : g_instrument_pids) {
        const std::string path = "/proc/" + std::to_string(pid) + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        char line[1024];
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        const char* p = got ? std::strrchr(line, ')') : nullptr;
        unsigned long utime = 0, stime = 0;
        // After the name: state and ten fields, then user and system time.
        if (p && std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                             &utime, &stime) == 2)
            sum += (utime + stime) / tick;
    }
    return sum;
}

// CPU seconds the machine's CPUs have been busy so far (time stolen by a hypervisor
// left out). Less this process's and the instruments', it tells how quiet the machine was.
double machine_busy_seconds()
{
    static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                       softirq = 0;
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f)
        return 0;
    const int got = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                                &system, &idle, &iowait, &irq, &softirq);
    std::fclose(f);
    return got == 7 ? (user + nice + system + irq + softirq) / tick : 0;
}

std::string load_average()
{
    double load[3] = {};
    if (getloadavg(load, 3) != 3)
        return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// A process serving instruments first .. first + n - 1 until its parent closes the pipe.
// With `in_order`, its threads (each connection has one) run under the round-robin real-time
// policy: a woken thread then serves its request after those that woke before it. Under the
// fair scheduler, the 1024 threads of the fleet's instruments share four CPUs, and a thread
// that has run a few milliseconds at the tick's burst (its share of the CPU overdrawn) is
// put behind every other runnable thread of its CPU until their CPU time catches up: a
// quarter of the fleet times those milliseconds, its request unanswered for half a second
// while the CPUs are busy. A real instrument answers its own requests on its own.
// The byte sent on `ready_fd` tells whether the policy was taken.
[[noreturn]] void serve_fleet(int first, int n, int ready_fd, int quit_fd, bool in_order)
{
    char ready = 'F';
    if (in_order) {
        sched_param param{};
        param.sched_priority = 1;
        if (sched_setscheduler(0, SCHED_RR, &param) == 0)
            ready = 'R';
    }
    std::vector<std::unique_ptr<sim::Qmt880>> insts;
    std::vector<std::unique_ptr<sim::TcpServer>> servers;
    for (int i = first; i < first + n; ++i) {
        sim::Qmt880Options o;
        o.serial = "F" + std::to_string(i);
        insts.push_back(std::make_unique<sim::Qmt880>(o));
        servers.push_back(std::make_unique<sim::TcpServer>(*insts.back(), fleet_ip(i)));
        std::string error;
        if (!servers.back()->start(&error)) {
            std::fprintf(stderr, "instrument %d: %s\n", i, error.c_str());
            _exit(1);
        }
    }
    (void)!::write(ready_fd, &ready, 1);
    char b;
    while (::read(quit_fd, &b, 1) != 0) {
    }
    for (auto& s : servers)
        s->stop();
    _exit(0);
}

double median_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double p99_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * 99 / 100];
}

// Why the floor's requests failed, counted over all its threads.
struct FloorFailures {
    long timed_out = 0;    // no answer within the response time-out
    long other_answer = 0; // an answer to an earlier request (a late one) came instead
    long other = 0;        // any other error of the library
    long no_descriptor = 0; // no descriptor within select()'s range for a cycle
    long no_connection = 0;
    long given_up = 0;     // requests that failed at every attempt
    long total() const { return timed_out + other_answer + other + no_descriptor + no_connection; }
};

struct FloorResult {
    double cpu = 0, wall = 0, instruments_cpu = 0, others_cpu = 0;
    long on_time = 0, counted = 0;
    FloorFailures failures;   // in the measured ticks, and links that never connected
    FloorFailures connecting; // in the tick that connects, which is not measured
    std::vector<std::string> first_failures; // the first few, in detail
};

// At most 11 attempts, as the workstation's reads. After a failed one: a 10 ms pause,
// then whatever has arrived is thrown away, so that an answer that came late (during the
// pause, as it mostly does) is not taken for the retry's and fails it too.
constexpr int kFloorAttempts = 11;
constexpr int kFloorPauseMs = 10;

// The request floor: the same requests from bare libmodbus, one thread per instrument,
// at the same 2000 ms pacing, for `ticks` ticks after one tick that connects. A link
// takes a number within select()'s range only for its requests and is parked above it
// between them (device/descriptors.h), as a thousand links must: select() cannot take
// a higher number. Every failed attempt is counted: a floor that fails does less work
// than the workstation, whose requests succeed.
FloorResult request_floor(int n, const std::vector<Read>& reads, int ticks)
{
    using namespace std::chrono;
    const auto interval = milliseconds(2000);
    const auto start = Clock::now() + milliseconds(200);
    std::vector<long> late(n, 0), ok(n, 0);
    std::vector<FloorFailures> failures(n), connecting(n);
    std::mutex detail_mutex;
    std::vector<std::string> details;
    auto note = [&](int i, int k, const std::string& what) {
        std::lock_guard<std::mutex> lock(detail_mutex);
        if (details.size() < 10)
            details.push_back("instrument " + std::to_string(i) + ", tick " + std::to_string(k) +
                              ": " + what);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            const std::string ip = fleet_ip(i);
            modbus_t* ctx = modbus_new_tcp(ip.c_str(), 502);
            modbus_set_slave(ctx, 255);
            std::this_thread::sleep_until(start);
            if (!connect_tcp_in_select_range(ctx, ip.c_str(), 502, nullptr)) {
                ++failures[i].no_connection;
                note(i, 0, std::string("does not connect: ") + std::strerror(errno));
                modbus_free(ctx);
                return;
            }
            park_link(ctx);
            uint16_t words[125];
            for (int k = 1; k <= ticks + 1; ++k) {
                const auto tick = start + k * interval;
                // The connecting tick is the floor's warm-up: a thousand links that have
                // just connected send their first requests at once, as the workstation's
                // do in its own warm-up, which is not measured either.
                FloorFailures& failed = k > 1 ? failures[i] : connecting[i];
                // A cycle that ran past a whole tick: that tick's cycle is not made, as
                // an acquisition thread makes one cycle however many ticks it missed.
                if (Clock::now() >= tick + interval) {
                    if (k > 1)
                        ++late[i];
                    continue;
                }
                std::this_thread::sleep_until(tick);
                if (!link_into_select_range(ctx, 2000, nullptr)) {
                    ++failed.no_descriptor;
                    note(i, k, "no descriptor below 1024 within 2000 ms");
                    if (k > 1)
                        ++late[i];
                    continue;
                }
                bool all_read = true;
                for (size_t q = 0; q < reads.size(); ++q) {
                    const Read& r = reads[q];
                    int attempt = 0;
                    for (; attempt < kFloorAttempts; ++attempt) {
                        const auto t0 = Clock::now();
                        if (modbus_read_registers(ctx, r.address, r.count, words) == r.count)
                            break;
                        const int e = errno;
                        ++(e == ETIMEDOUT ? failed.timed_out
                                          : e == EMBBADDATA ? failed.other_answer : failed.other);
                        char what[200];
                        std::snprintf(what, sizeof what,
                                      "request %zu (%d/%d), attempt %d: %s after %.1f ms, "
                                      "%.1f ms after the tick",
                                      q + 1, r.address, r.count, attempt + 1, modbus_strerror(e),
                                      ms_since(t0),
                                      duration<double, std::milli>(Clock::now() - tick).count());
                        if (k > 1)
                            note(i, k, what);
                        std::this_thread::sleep_for(milliseconds(kFloorPauseMs));
                        drain_input(ctx, 0);
                    }
                    if (attempt == kFloorAttempts) {
                        ++failed.given_up;
                        all_read = false;
                    }
                }
                park_link(ctx);
                if (k > 1)
                    ++(all_read && Clock::now() < tick + interval ? ok[i] : late[i]);
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    FloorResult f;
    // Measured from the first tick after the connecting one to the end of the last.
    std::this_thread::sleep_until(start + 2 * interval);
    const double cpu0 = cpu_seconds();
    const double inst0 = instruments_cpu_seconds();
    const double busy0 = machine_busy_seconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_until(start + (ticks + 2) * interval);
    f.cpu = cpu_seconds() - cpu0;
    f.instruments_cpu = instruments_cpu_seconds() - inst0;
    f.others_cpu = std::max(0.0, machine_busy_seconds() - busy0 - f.cpu - f.instruments_cpu);
    f.wall = ms_since(wall0) / 1000;
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < n; ++i) {
        f.on_time += ok[i];
        f.counted += ok[i] + late[i];
        f.failures.timed_out += failures[i].timed_out;
        f.failures.other_answer += failures[i].other_answer;
        f.failures.other += failures[i].other;
        f.failures.no_descriptor += failures[i].no_descriptor;
        f.failures.no_connection += failures[i].no_connection;
        f.failures.given_up += failures[i].given_up;
        f.connecting.timed_out += connecting[i].timed_out;
        f.connecting.other_answer += connecting[i].other_answer;
        f.connecting.other += connecting[i].other;
        f.connecting.no_descriptor += connecting[i].no_descriptor;
        f.connecting.given_up += connecting[i].given_up;
    }
    f.first_failures = details;
    return f;
}

// What happened in one tick of the fleet: cycles whose values came before the next tick,
// and the time from the tick to each of those events.
struct TickFigures {
    double gap_ms = 0; // since the previous tick
    long on_time = 0;
    double median = 0, p99 = 0;
    double rss = 0;
};

// The warm-up ends once every instrument has delivered, resident memory grew by less than
// 1 % over each of the last three ticks (links, databases and their caches are open), and
// the cycles' own times no longer move: over the last three ticks and the three before
// them, the mean on-time counts within 2 % of the fleet, the mean medians within 15 % and
// the mean p99s within 20 % (one tick's figures vary more than that on their own).
bool steady(const std::vector<TickFigures>& t, int n, bool all_delivered)
{
    if (!all_delivered || t.size() < 7)
        return false;
    const size_t last = t.size() - 1;
    for (size_t k = last - 2; k <= last; ++k)
        if (t[k].rss >= t[k - 1].rss * 1.01 || t[k].on_time == 0)
            return false;
    auto mean = [&](size_t from, auto field) {
        double sum = 0;
        for (size_t k = from; k < from + 3; ++k)
            sum += field(t[k]);
        return sum / 3;
    };
    auto within = [](double a, double b, double part) {
        return std::max(a, b) <= std::min(a, b) * (1 + part);
    };
    const auto on = [](const TickFigures& f) { return double(f.on_time); };
    const auto med = [](const TickFigures& f) { return f.median; };
    const auto p99 = [](const TickFigures& f) { return f.p99; };
    return std::abs(mean(last - 2, on) - mean(last - 5, on)) * 50 <= n &&
           within(mean(last - 2, med), mean(last - 5, med), 0.15) &&
           within(mean(last - 2, p99), mean(last - 5, p99), 0.20);
}

int bench_fleet(int n, int seconds, const std::string& placement)
{
    const std::string load_before = load_average();
    g_user_dir = make_user_dir();
    CountingLog* log = new CountingLog;
    delete wxLog::SetActiveTarget(log);
    // The requests of one cycle of an instrument as the fleet's are set up, for the floor.
    DeviceRecord* probe = tcp_record("", "_PROBE");
    probe->m_str_serial = "PROBE";
    const std::vector<Read> reads = requests_of_one_cycle(probe, 0);
    if (reads.empty()) {
        std::fprintf(stderr, "no cycle completed for the request floor\n");
        return 1;
    }
    const double rss_base = resident_mb();
    log->lines = 0;
    Receiver receiver(n);
    g_frame = &receiver;

    std::vector<std::unique_ptr<ThreadSlot>> slots;
    for (int i = 0; i < n; ++i) {
        DeviceRecord* rec = tcp_record(fleet_ip(i), wxString::Format("_F%d", i));
        rec->m_str_serial = wxString::Format("F%d", i);
        g_devices[i] = rec;  // defaults: all 59 parameters shown and stored, 5 harmonics
        slots.push_back(std::make_unique<ThreadSlot>(i));
        if (!slots.back()->Start(g_frame))
            return 1;
    }

    const double rss_start = resident_mb();
    double rss_connected = 0;
    const bool force_every_cycle = std::getenv("QMT_BENCH_FORCE") != nullptr;
    const auto interval = std::chrono::milliseconds(2000);
    // At most a minute of warm-up: a fleet whose cycle times never settle is reported so.
    constexpr int kMaxWarmup = 30;
    int warmup = -1;
    const int measured = std::max(1, seconds * 1000 / 2000);
    long on_time = 0, counted = 0;
    std::vector<double> latency;
    std::vector<TickFigures> ticks;
    double cpu0 = 0, inst0 = 0, busy0 = 0;
    long failed_attempts0 = 0, failed_requests0 = 0;
    Clock::time_point wall0, fired = Clock::now();
    for (int k = 0; warmup < 0 || k < warmup + measured; ++k) {
        // The storage timer runs at the same 2000 ms. QMT_BENCH_FORCE: the forced timer as
        // well, at its default 60 ms, which has always moved when a cycle looks, so each
        // cycle stores a second, forced snapshot.
        ++g_tick_store;
        if (force_every_cycle)
            ++g_tick_force;
        const std::vector<long> before = receiver.count;
        const auto previous = fired;
        fired = Clock::now();
        if (k == warmup) {
            cpu0 = cpu_seconds();
            inst0 = instruments_cpu_seconds();
            busy0 = machine_busy_seconds();
            failed_attempts0 = log->read_errors;
            failed_requests0 = log->failed_reads;
            wall0 = fired;
        }
        tick_collect();
        // As the toolkit's timer: the next tick is due one interval after this one fired,
        // and a tick that fell due while the main thread was busy is not made up, so
        // ticks never come closer than the interval. Until then the main thread sleeps
        // until an event is posted, as the main frame's event loop does.
        const auto due = fired + interval;
        receiver.wakeup.pump_until([&] { return Clock::now() >= due; },
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       due - Clock::now()) +
                                       std::chrono::milliseconds(1));
        TickFigures t;
        t.gap_ms = k == 0 ? 0 : std::chrono::duration<double, std::milli>(fired - previous).count();
        std::vector<double> times;
        for (int i = 0; i < n; ++i)
            if (receiver.count[i] > before[i])
                times.push_back(
                    std::chrono::duration<double, std::milli>(receiver.last[i] - fired).count());
        t.on_time = static_cast<long>(times.size());
        t.median = median_of(times);
        t.p99 = p99_of(times);
        t.rss = resident_mb();
        ticks.push_back(t);
        if (warmup < 0) {
            const bool all_delivered = std::all_of(receiver.count.begin(), receiver.count.end(),
                                                   [](long c) { return c > 0; });
            if (steady(ticks, n, all_delivered) || k + 1 == kMaxWarmup) {
                warmup = k + 1;
                rss_connected = t.rss;
            }
            continue;
        }
        counted += n;
        on_time += t.on_time;
        latency.insert(latency.end(), times.begin(), times.end());
    }
    const bool was_steady = steady(std::vector<TickFigures>(ticks.begin(), ticks.begin() + warmup),
                                   n, true);
    const double cpu = cpu_seconds() - cpu0;
    const double inst_cpu = instruments_cpu_seconds() - inst0;
    const double others_cpu = std::max(0.0, machine_busy_seconds() - busy0 - cpu - inst_cpu);
    const double wall = ms_since(wall0) / 1000;
    const long ws_failed_attempts = log->read_errors - failed_attempts0;
    const long ws_failed_requests = log->failed_reads - failed_requests0;
    const double rss_after = resident_mb();
    std::sort(latency.begin(), latency.end());
    stop_all(slots);
    pump();
    // The workstation's links are closed: the floor's threads take their place.
    const FloorResult floor = request_floor(n, reads, measured);
    const std::string load_after = load_average();

    std::printf("fleet: %d instruments, %d ticks of 2000 ms measured in %.2f s after %d "
                "warm-up ticks%s, %s\n",
                n, measured, wall, warmup, was_steady ? "" : " (cycle times NOT steady)",
                force_every_cycle ? "a stored and a forced snapshot per cycle"
                                  : "a stored snapshot per cycle");
    std::printf("%s\n", placement.c_str());
    std::printf("databases in %s: %s\n", static_cast<const char*>(g_user_dir.utf8_str()),
                file_system_of(std::string(g_user_dir.utf8_str())).c_str());
    std::printf("load average before the run %s, after it %s\n", load_before.c_str(),
                load_after.c_str());
    std::printf("ticks (ms since the previous tick; cycles done before the next tick; their "
                "tick-to-event median / p99 ms):\n");
    for (size_t k = 0; k < ticks.size(); ++k)
        std::printf("  %s %2zu: %7.1f ms  %4ld  %6.1f / %6.1f\n",
                    static_cast<int>(k) < warmup ? "warm-up " : "measured", k + 1, ticks[k].gap_ms,
                    ticks[k].on_time, ticks[k].median, ticks[k].p99);
    std::printf("cycles completed before the next tick: %ld of %ld (%.2f %%)\n", on_time, counted,
                100.0 * on_time / std::max(1L, counted));
    if (!latency.empty())
        std::printf("tick to collector event: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    latency[latency.size() / 2], latency[latency.size() * 99 / 100],
                    latency.back());
    std::printf("workstation process CPU: %.2f s in %.2f s = %.1f %% of one core\n", cpu, wall,
                100 * cpu / wall);
    std::printf("workstation reads: %ld failed attempts, %ld requests failed at every attempt\n",
                ws_failed_attempts, ws_failed_requests);
    std::printf("instruments' processes meanwhile: %.2f s CPU = %.1f %% of one core; the rest "
                "of the machine: %.1f %% of one core\n",
                inst_cpu, 100 * inst_cpu / wall, 100 * others_cpu / wall);
    std::printf("request floor (bare libmodbus, the same %zu requests per instrument, one "
                "thread each, same pacing, same instruments): %.2f s in %.2f s = %.1f %% of "
                "one core; cycles done with every request answered before the next tick: "
                "%ld of %ld\n",
                reads.size(), floor.cpu, floor.wall, 100 * floor.cpu / floor.wall,
                floor.on_time, floor.counted);
    std::printf("instruments' processes during the floor: %.2f s CPU = %.1f %% of one core; the "
                "rest of the machine: %.1f %% of one core\n",
                floor.instruments_cpu, 100 * floor.instruments_cpu / floor.wall,
                100 * floor.others_cpu / floor.wall);
    const FloorFailures& ff = floor.failures;
    std::printf("floor failures in the measured ticks: %ld (%ld timed out, %ld answers to an earlier request, %ld "
                "other errors, %ld cycles without a descriptor below 1024, %ld links not "
                "connected); %ld requests failed at every attempt\n",
                ff.total(), ff.timed_out, ff.other_answer, ff.other, ff.no_descriptor,
                ff.no_connection, ff.given_up);
    std::printf("floor, the connecting tick (not measured): %ld failed attempts (%ld timed "
                "out, %ld answers to an earlier request, %ld other errors); %ld requests "
                "failed at every attempt\n",
                floor.connecting.total(), floor.connecting.timed_out,
                floor.connecting.other_answer, floor.connecting.other, floor.connecting.given_up);
    for (const std::string& d : floor.first_failures)
        std::printf("  floor failure: %s\n", d.c_str());
    const double ratio = (cpu / wall) / std::max(1e-9, floor.cpu / floor.wall);
    const bool valid = ff.total() == 0 && ws_failed_requests == 0;
    if (valid)
        std::printf("workstation CPU / request floor: %.2f\n", ratio);
    else
        std::printf("workstation CPU / request floor: none, the run is invalid (%ld floor "
                    "failures, %ld workstation requests failed)\n",
                    ff.total(), ws_failed_requests);
    std::printf("debug log lines: %ld\n", log->lines.load());
    std::printf("resident memory: %.1f MB before the threads, %.1f MB with the threads started, "
                "%.1f MB after the warm-up (links and databases open), %.1f MB after the run\n",
                rss_base, rss_start, rss_connected, rss_after);
    std::printf("per instrument: CPU %.3f %% of one core (floor %.3f %%), resident memory "
                "%.3f MB (after the run, less the process before its threads)\n",
                100 * cpu / wall / n, 100 * floor.cpu / floor.wall / n,
                (rss_after - rss_base) / n);
    // One line with every figure of the run, for putting runs side by side.
    char ratio_text[32];
    std::snprintf(ratio_text, sizeof ratio_text, valid ? "%.2f" : "invalid", ratio);
    std::printf("run: warm-up %d%s | %d ticks in %.2f s | on time %.2f %% | median/p99 %.0f/%.0f "
                "ms | workstation %.0f %% | floor %.0f %% | ratio %s | floor failures %ld | "
                "workstation failed attempts %ld | instruments %.0f %% (floor %.0f %%) | "
                "rest of the machine %.0f %% (floor %.0f %%) | load %s\n",
                warmup, was_steady ? "" : " (not steady)", measured, wall,
                100.0 * on_time / std::max(1L, counted),
                latency.empty() ? 0.0 : latency[latency.size() / 2],
                latency.empty() ? 0.0 : latency[latency.size() * 99 / 100], 100 * cpu / wall,
                100 * floor.cpu / floor.wall, ratio_text, ff.total(), ws_failed_attempts,
                100 * inst_cpu / wall, 100 * floor.instruments_cpu / floor.wall,
                100 * others_cpu / wall, 100 * floor.others_cpu / floor.wall, load_before.c_str());
    std::fflush(stdout);

    g_frame = nullptr;
    for (int i = 0; i < n; ++i) {
        delete g_devices[i];
        g_devices[i] = nullptr;
    }
    wxFileName::Rmdir(g_user_dir, wxPATH_RMDIR_RECURSIVE);
    return valid ? 0 : 3;
}

// ---------------------------------------------------------------------------------------
// 3. Idle threads

int bench_idle(int n, int seconds)
{
    g_user_dir = make_user_dir();
    CountingLog* log = new CountingLog;
    delete wxLog::SetActiveTarget(log);
    std::vector<std::unique_ptr<ThreadSlot>> slots;
    for (int i = 0; i < n; ++i) {
        auto* rec = new DeviceRecord;
        rec->m_Connection = 0;  // a cycle ends at its first gate: only the start is timed
        g_devices[i] = rec;
        slots.push_back(std::make_unique<ThreadSlot>(i));
        if (!slots.back()->Start(g_frame))
            return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double cpu0 = cpu_seconds();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = ms_since(wall0) / 1000;
    std::printf("idle: %d waiting threads, CPU %.3f s in %.1f s = %.2f %% of one core\n", n, cpu,
                wall, 100 * cpu / wall);

    // A thread without a connection logs one line at the first gate of each cycle; the
    // time the line was logged is when that thread began its cycle.
    log->mark = "NONE acquire error.";
    std::vector<double> each, last_of_round;
    for (int round = 0; round < 10; ++round) {
        pump();
        log->marked.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long long t0 = wxGetUTCTimeMillis().GetValue();
        tick_collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pump();
        long long last = 0;
        for (long long t : log->marked) {
            each.push_back(double(t - t0));
            last = std::max(last, t - t0);
        }
        if (log->marked.size() != size_t(n))
            std::printf("round %d: %zu of %d threads logged\n", round, log->marked.size(), n);
        last_of_round.push_back(double(last));
    }
    std::sort(each.begin(), each.end());
    std::sort(last_of_round.begin(), last_of_round.end());
    std::printf("tick until a thread began its cycle (1 ms steps): median %.0f ms, p90 %.0f ms, "
                "p99 %.0f ms; until the last of %d: median %.0f ms, max %.0f ms\n",
                each[each.size() / 2], each[each.size() * 9 / 10], each[each.size() * 99 / 100],
                n, last_of_round[last_of_round.size() / 2], last_of_round.back());

    const auto t_stop = Clock::now();
    stop_all(slots);
    std::printf("stopping all %d threads: %.1f ms\n", n, ms_since(t_stop));
    pump();
    for (int i = 0; i < n; ++i) {
        delete g_devices[i];
        g_devices[i] = nullptr;
    }

    // For comparison: the same number of threads polling a counter every 10 ms.
    std::atomic<bool> quit{false};
    std::vector<std::thread> pollers;
    for (int i = 0; i < n; ++i)
        pollers.emplace_back([&] {
            const int seen = g_tick_collect.load();
            while (!quit && g_tick_collect.load() == seen)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double pcpu0 = cpu_seconds();
    const auto pwall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double pcpu = cpu_seconds() - pcpu0;
    const double pwall = ms_since(pwall0) / 1000;
    quit = true;
    for (auto& t : pollers)
        t.join();
    std::printf("for comparison, %d threads polling every 10 ms: %.2f %% of one core\n", n,
                100 * pcpu / pwall);
    wxFileName::Rmdir(g_user_dir, wxPATH_RMDIR_RECURSIVE);
    return 0;
}


// ---------------------------------------------------------------------------------------
// 4. An instrument that refuses its texts, beside a healthy one

struct RefusalCase {
    const char* name;
    int first, last;   // the registers refused; 0, 0: none
};

const RefusalCase kRefusalCases[] = {
    {"healthy", 0, 0},
    {"texts 33-64 refused", 33, 64},
    {"texts 1-64 refused", 1, 64},
};

struct CycleFigures {
    double ms = 0;        // median time from the tick to the cycle's values
    double requests = 0;  // requests per cycle as the instrument saw them
};

// `cycles` cycles of a new record (every parameter) whose instrument refuses what `c`
// says, over Modbus TCP or over RTU (115200 baud, even parity, slave 1, on a pty pair);
// each measured from its tick to its values, after the cycles that connect, settle and
// read the firmware.
bool measure_refusal(bool rtu, const RefusalCase& c, int cycles, CycleFigures& out)
{
    sim::Qmt880Options o;
    o.serial = "REFUSE1";
    sim::Qmt880 inst(o);
    std::unique_ptr<sim::TcpServer> tcp;
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::RtuServer> line;
    std::string error;
    auto* rec = new DeviceRecord;
    rec->m_str_serial = "REFUSE1";
    rec->m_DB_suffix = "_REFUSE1";
    if (!rtu) {
        const std::string ip = "127.254.0.3";
        tcp = std::make_unique<sim::TcpServer>(inst, ip);
        if (!tcp->start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            delete rec;
            return false;
        }
        rec->m_Connection = CONNECTION_TCP;
        rec->m_IPAddress = ip;
    } else {
        pty = std::make_unique<sim::PtyPair>();
        line = pty->start(&error) ? std::make_unique<sim::RtuServer>(pty->a(), 115200, 'E')
                                  : nullptr;
        if (line)
            line->add(1, inst);
        if (!line || !line->start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            delete rec;
            return false;
        }
        rec->m_Connection = CONNECTION_SERIAL;
        rec->m_PortName = pty->b();
        rec->m_Speed = 11;
        rec->m_Parity = 2;
        rec->m_ID = "1";
    }
    Receiver receiver(1);
    g_frame = &receiver;
    g_devices[0] = rec;
    std::vector<std::unique_ptr<ThreadSlot>> slots;
    slots.push_back(std::make_unique<ThreadSlot>(0));
    bool ok = slots[0]->Start(g_frame);
    auto run_cycle = [&] {
        const long before = receiver.total;
        const auto t0 = Clock::now();
        tick_collect();
        if (!receiver.wakeup.pump_until([&] { return receiver.total != before; },
                                        std::chrono::seconds(120)))
            return -1.0;
        return ms_since(t0);
    };
    // The first cycles connect, take the settings and learn the firmware; a tick made
    // before the thread took the counter starts none, so the first ticks are repeated.
    for (int i = 0; ok && receiver.total < 3 && i < 60; ++i) {
        const long before = receiver.total;
        tick_collect();
        receiver.wakeup.pump_until([&] { return receiver.total != before; },
                                   std::chrono::milliseconds(2000));
    }
    // Until the thread has ended the cycle of the last tick: each measured tick starts one.
    const auto settled = Clock::now() + std::chrono::seconds(120);
    ok = ok && receiver.total >= 3;
    while (ok && slots[0]->thread->TickDone() != g_tick_collect.load()) {
        ok = Clock::now() < settled;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pump();
    }
    // Refused once the firmware is known, so that every case reads the same registers.
    if (c.first > 0)
        inst.add_exception_range(static_cast<uint16_t>(c.first), static_cast<uint16_t>(c.last));
    std::vector<double> ms;
    size_t requests = 0;
    for (int i = 0; ok && i < cycles; ++i) {
        inst.clear_requests();
        const double t = run_cycle();
        ok = t >= 0;
        ms.push_back(t);
        requests += inst.request_count();
    }
    if (!ok)
        std::fprintf(stderr, "%s over %s: a cycle did not end\n", c.name, rtu ? "RTU" : "TCP");
    stop_all(slots);
    pump();
    g_frame = nullptr;
    g_devices[0] = nullptr;
    delete rec;
    if (line)
        line->stop();
    if (tcp)
        tcp->stop();
    if (!ok)
        return false;
    out.ms = median_of(ms);
    out.requests = double(requests) / cycles;
    return true;
}

int bench_refusing(int cycles, int rounds)
{
    g_user_dir = make_user_dir();
    delete wxLog::SetActiveTarget(new CountingLog);
    std::printf("a new record's cycle (every parameter), %d cycles per case and round, %d "
                "rounds, the cases interleaved in each; load average %s\n",
                cycles, rounds, load_average().c_str());
    int rc = 0;
    for (bool rtu : {false, true}) {
        const char* link = rtu ? "RTU, 115200 baud, pty pair" : "TCP, loopback";
        constexpr size_t n = std::size(kRefusalCases);
        std::vector<double> ms[n], requests[n], ratio[n];
        for (int r = 0; r < rounds; ++r) {
            CycleFigures f[n];
            for (size_t k = 0; k < n; ++k)
                if (!measure_refusal(rtu, kRefusalCases[k], cycles, f[k]))
                    return 1;
            for (size_t k = 0; k < n; ++k) {
                ms[k].push_back(f[k].ms);
                requests[k].push_back(f[k].requests);
                ratio[k].push_back(f[k].ms / f[0].ms);
            }
        }
        std::printf("%s\n", link);
        for (size_t k = 0; k < n; ++k) {
            const auto [lo, hi] = std::minmax_element(ratio[k].begin(), ratio[k].end());
            std::printf("  %-20s requests per cycle %6.1f, ms per cycle (median of rounds) %8.1f",
                        kRefusalCases[k].name, median_of(requests[k]), median_of(ms[k]));
            if (k > 0)
                std::printf(", to healthy %.3f (%.3f .. %.3f)", median_of(ratio[k]), *lo, *hi);
            std::printf("\n");
        }
    }
    std::printf("load average %s\n", load_average().c_str());
    wxFileName::Rmdir(g_user_dir, wxPATH_RMDIR_RECURSIVE);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "cycle";
    const int a = argc > 2 ? std::atoi(argv[2]) : 0;
    const int b = argc > 3 ? std::atoi(argv[3]) : 0;

    // As the workstation starts (a desktop session allows only 1024 open files).
    raise_open_files_limit();

    // The fleet's instruments are forked before any thread exists.
    std::vector<pid_t> children;
    int quit_pipe[2] = {-1, -1};
    std::string placement;
    if (what == "fleet") {
        fleet_octet();   // before the fork: the children serve the parent's addresses
        const CpuSplit cpus = split_cpus();
        placement = cpus.text;
        const int n = a > 0 ? a : 256;
        // On CPUs of their own, the instruments serve in order (serve_fleet);
        // QMT_BENCH_FAIR_INSTRUMENTS leaves them to the fair scheduler, for comparison.
        const bool in_order = cpus.own && !std::getenv("QMT_BENCH_FAIR_INSTRUMENTS");
        bool taken = true;
        if (pipe(quit_pipe) < 0) {
            std::perror("pipe");
            return 1;
        }
        for (int first = 0; first < n; first += kInstrumentsPerProcess) {
            int ready[2];
            if (pipe(ready) < 0) {
                std::perror("pipe");
                return 1;
            }
            const pid_t child = fork();
            if (child == 0) {
                close(ready[0]);
                close(quit_pipe[1]);
                sched_setaffinity(0, sizeof cpus.instruments, &cpus.instruments);
                serve_fleet(first, std::min(kInstrumentsPerProcess, n - first), ready[1],
                            quit_pipe[0], in_order);
            }
            children.push_back(child);
            close(ready[1]);
            char byte;
            if (read(ready[0], &byte, 1) != 1) {
                std::fprintf(stderr, "the instruments did not start\n");
                return 1;
            }
            close(ready[0]);
            taken = taken && byte == 'R';
        }
        if (in_order)
            placement += taken ? "; the instruments' threads serve in the order they woke "
                                 "(round-robin real-time policy)"
                               : "; the instruments' threads under the fair scheduler (the "
                                 "real-time policy was refused)";
        else
            placement += "; the instruments' threads under the fair scheduler";
        close(quit_pipe[0]);
        g_instrument_pids = children;
        // Before any thread: every thread of the workstation and of the floor inherits it.
        if (sched_setaffinity(0, sizeof cpus.workstation, &cpus.workstation) != 0)
            placement += " (the workstation's affinity could not be set: CPUs shared)";
    }

    // SQLite as the workstation starts it.
    sqlite_startup();

    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    int rc = 2;
    if (what == "cycle")
        rc = bench_cycle(a > 0 ? a : 200);
    else if (what == "fleet")
        rc = bench_fleet(a > 0 ? a : 256, b > 0 ? b : 20, placement);
    else if (what == "idle")
        rc = bench_idle(a > 0 ? a : 1024, b > 0 ? b : 10);
    else if (what == "refusing")
        rc = bench_refusing(a > 0 ? a : 10, b > 0 ? b : 5);
    else
        std::fprintf(stderr, "usage: bench_collector cycle|fleet|idle|refusing [count] [seconds|rounds]\n");

    if (!children.empty()) {
        close(quit_pipe[1]);
        double cpu = 0;
        for (pid_t child : children) {
            int status = 0;
            rusage u{};
            wait4(child, &status, 0, &u);
            cpu += u.ru_utime.tv_sec + u.ru_stime.tv_sec +
                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        }
        std::printf("instruments' processes, whole run: %.1f s CPU\n", cpu);
    }
    return rc;
}
