// The stored data over the whole way, under schedules drawn from a seed: what each link
// does step by step (instruments swapped with or without a silence, silences, refused and
// missing registers, the serial's answer late, random loss and delay), settings handed
// over, a database locked by another program, a full disk, the acquisition killed or ended
// at any point. The acquisition runs in a program of its own (tests/acq_runner.cpp) so that
// it can be killed; the simulated instruments log every answer they gave, and from those
// logs alone the stored files are checked:
//  - every cycle whose clock an instrument answered is stored exactly once (a kill may take
//    those of the cycle under way, and what a locked file or a full disk held in memory);
//  - in that instrument's own file, or in a file of snapshots kept in doubt
//    (qmt880_SERIAL.unconfirmed-...), never in another instrument's file (but for an
//    instrument that never gave its serial number while it answered there: the one that
//    named itself at the link next may take what was kept in doubt, as the same one; and
//    for a cycle in which the instrument did not give its serial number: the one that gave
//    it last at the link);
//  - no file is named by anything but a serial number an instrument gave;
//  - every file passes integrity_check.
// A failing schedule is printed as a case for the table of kept schedules below.
//
// QMT_WHOLEWAY_SEEDS=N runs N longer seeds instead of the fixed list (the wholeway_long
// target), from QMT_WHOLEWAY_FIRST on, or from one taken from the clock.
#include "device/link.h"
#include "device/parmtable.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/small_disk.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

enum Kind {
    SWAP,         // instrument a (0 or 1 of the slot) answers at the link from this step on
    SILENCE,      // the link answers nothing: the step's first a requests, or (a 0) the
                  // whole steps
    REFUSE,       // registers a..b refused with an exception
    MISSING,      // registers a..b never answered
    SERIAL_LATE,  // every answer of the serial number comes late (held to the next request)
    LOSS,         // a percent of the answers lost
    DELAY,        // every answer a ms late
    HANDOVER,     // the record's settings handed over, as a dialog's OK does
    LOCK,         // another program holds a write transaction on the record's file
    FULL_DISK,    // the disk of the files is full (any slot)
    KILL,         // the acquisition killed (SIGKILL) a ms into the step's cycle, and started
                  // again before the next (a 0: between two cycles)
    EXIT,         // the acquisition ended as at the program's end after the step's cycle, and
                  // started again
};
const char* const kKindNames[] = {"SWAP",     "SILENCE", "REFUSE", "MISSING", "SERIAL_LATE", "LOSS",
                                  "DELAY",    "HANDOVER", "LOCK",  "FULL_DISK", "KILL",
                                  "EXIT"};

struct Event {
    int step;
    int slot;
    Kind kind;
    int a;
    int b;
    int steps;   // how many steps a spell lasts, from `step` on
};

struct Schedule {
    std::string name;
    bool rtu;
    int slots;
    int steps;   // the acquisition ends after the last
    std::vector<Event> events;
};

std::string to_text(const Schedule& s)
{
    std::ostringstream out;
    out << "{\"" << s.name << "\", " << (s.rtu ? "true" : "false") << ", " << s.slots << ", "
        << s.steps << ", {\n";
    for (const Event& e : s.events)
        out << "    {" << e.step << ", " << e.slot << ", " << kKindNames[e.kind] << ", " << e.a
            << ", " << e.b << ", " << e.steps << "},\n";
    out << "}},";
    return out.str();
}

// The first steps name every record's instrument before anything goes wrong: an instrument
// that never names itself keeps the file of the record it answers for.
constexpr int kCalmSteps = 2;
const uint16_t kFreq = static_cast<uint16_t>(ParmTable[0].address);
// Register ranges worth refusing or missing: the identification and its parts, the clock,
// the value read, and the alarm word.
const std::pair<uint16_t, uint16_t> kRanges[] = {
    {REG_DEVNAME, 64}, {REG_SWVER, 64},     {REG_DEVNAME, 16},
    {REG_SERIAL, REG_SERIAL + 15},         {REG_DATETIME, REG_DATETIME + 5},
    {kFreq, kFreq},    {REG_ALARM, REG_ALARM},
};

// `whole`: silences of whole cycles too, and missing registers of any range. Every read
// in a silence runs out all its attempts, so a silent cycle takes about a minute, too long
// for the suite.
Schedule draw(unsigned seed, bool rtu, int steps, bool whole)
{
    std::mt19937 g(seed);
    auto chance = [&](int percent) { return static_cast<int>(g() % 100) < percent; };
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(g() % unsigned(hi - lo + 1)); };
    Schedule s{"seed " + std::to_string(seed) + (rtu ? " RTU" : " TCP"), rtu, 2, steps, {}};
    int at[2] = {0, 0};   // the instrument at each link
    for (int step = kCalmSteps; step < steps; ++step) {
        for (int k = 0; k < s.slots; ++k) {
            if (chance(12)) {
                at[k] = 1 - at[k];
                s.events.push_back({step, k, SWAP, at[k], 0, 0});
            }
            if (chance(8)) {
                const int requests = whole && chance(40) ? 0 : pick(1, 12);
                s.events.push_back({step, k, SILENCE, requests, 0, requests ? 1 : pick(1, 2)});
            }
            if (chance(10)) {
                const auto& r = kRanges[g() % std::size(kRanges)];
                s.events.push_back({step, k, REFUSE, r.first, r.second, pick(1, 6)});
            }
            if (chance(5)) {
                // Without `whole`: the serial number, the clock, the value or the alarm.
                const size_t n = std::size(kRanges);
                const auto& r = whole ? kRanges[g() % n] : kRanges[n - 4 + g() % 4];
                s.events.push_back({step, k, MISSING, r.first, r.second, pick(1, 2)});
            }
            if (chance(5))
                s.events.push_back({step, k, SERIAL_LATE, 0, 0, pick(1, 4)});
            if (chance(7))
                s.events.push_back({step, k, LOSS, pick(5, 25), 0, pick(1, 3)});
            if (chance(7))
                s.events.push_back({step, k, DELAY, pick(5, 60), 0, pick(1, 3)});
            if (chance(8))
                s.events.push_back({step, k, HANDOVER, 0, 0, 1});
            if (chance(7))
                s.events.push_back({step, k, LOCK, 0, 0, pick(1, 4)});
        }
        if (chance(4))
            s.events.push_back({step, 0, FULL_DISK, 0, 0, pick(1, 3)});
        if (chance(6))
            s.events.push_back({step, 0, KILL, chance(30) ? 0 : pick(1, 600), 0, 1});
    }
    // Drawn apart, so that the schedules above stay what they were before these came.
    std::mt19937 ends(seed + 7919);
    for (int step = kCalmSteps; step + 1 < steps; ++step)
        if (ends() % 100 < 5)
            s.events.push_back({step, 0, EXIT, 0, 0, 1});
    return s;
}

// Kept schedules: faults the random ones found, each a case of its own.
const Schedule kKept[] = {
    // The instrument named itself, then refuses its version texts while its serial number
    // answers, up to the end: its snapshots must not wait in memory for a confirmation.
    {"version texts refused after the name, TCP", false, 1, 6, {{2, 0, REFUSE, REG_SWVER, 64, 4}}},
    {"identification refused after the name, TCP", false, 1, 6, {{2, 0, REFUSE, REG_DEVNAME, 64, 4}}},
    // Another instrument takes the link between two cycles and its serial number's answer
    // comes late for two cycles: taken for the one before until it names itself, then in
    // its own file.
    {"swap to one whose serial answers late, TCP", false, 1, 7, {{3, 0, SWAP, 1, 0, 0}, {3, 0, SERIAL_LATE, 0, 0, 2}}},
    {"swap to one whose serial answers late, RTU", true, 1, 7, {{3, 0, SWAP, 1, 0, 0}, {3, 0, SERIAL_LATE, 0, 0, 2}}},
    // Another instrument at the link after a short silence.
    {"swap after a silence", false, 1, 6, {{2, 0, SILENCE, 8, 0, 1}, {3, 0, SWAP, 1, 0, 0}}},
    // Snapshots waiting for a locked file when another instrument takes the link.
    {"swap under a locked file, TCP", false, 1, 7, {{2, 0, LOCK, 0, 0, 3}, {3, 0, SWAP, 1, 0, 0}}},
    {"swap under a locked file, RTU", true, 1, 7, {{2, 0, LOCK, 0, 0, 3}, {3, 0, SWAP, 1, 0, 0}}},
    // The same, killed before the lock goes: what the lock held is lost, nothing else.
    {"killed under a locked file", false, 1, 7, {{2, 0, LOCK, 0, 0, 4}, {4, 0, KILL, 0, 0, 1}}},
    // A silence the log pane says, then the serial number refused: the snapshots taken in
    // doubt are in a file of their own when the acquisition is killed or ends, and stay
    // there (named), never in the instrument's file as well.
    {"killed in a doubt", false, 1, 7, {{2, 0, SILENCE, 0, 0, 1}, {3, 0, REFUSE, REG_SERIAL, REG_SERIAL + 15, 2}, {4, 0, KILL, 0, 0, 1}}},
    {"ended in a doubt", false, 1, 7, {{2, 0, SILENCE, 0, 0, 1}, {3, 0, REFUSE, REG_SERIAL, REG_SERIAL + 15, 2}, {4, 0, EXIT, 0, 0, 1}}},
};

// ---------------------------------------------------------------------------------------
// The acquisition program, driven line by line.

class Runner {
public:
    ~Runner() { Kill(); }

    bool Start(const std::string& folder, const std::vector<std::string>& links,
               const std::string& err_file, std::string* why)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<std::string> args{QMT_ACQ_RUNNER, folder};
        args.insert(args.end(), links.begin(), links.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, QMT_ACQ_RUNNER, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (rc != 0) {
            m_pid = 0;
            *why = std::string("cannot start the acquisition: ") + std::strerror(rc);
            return false;
        }
        return true;
    }

    bool Send(const std::string& line)
    {
        const std::string text = line + "\n";
        return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line of the program's answer; false when none came within `ms`.
    bool Line(std::string& line, int ms = 400000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buf.append(chunk, static_cast<size_t>(n));
        }
    }

    void Kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
        if (m_in >= 0)
            ::close(m_in);
        if (m_out >= 0)
            ::close(m_out);
        m_in = m_out = -1;
        m_buf.clear();
    }

    // Waits for the program's own end; its exit status, -1 if killed or not in time.
    int Wait(int ms)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = 0;
                Kill();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (Clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t m_pid = 0;
    int m_in = -1, m_out = -1;
    std::string m_buf;
};

// ---------------------------------------------------------------------------------------
// The world of one schedule.

constexpr long long kEpoch = 1924981200;   // 2031-01-01 00:00 in Moscow
// Each instrument's clock lies in a band of its own, and stands still for a step, so
// that the instrument time of a row tells whose cycle it was.
constexpr long long kBand = 1000000;
constexpr long long kStepSeconds = 15;

std::string serial_of(int slot, int which) { return "W" + std::to_string(slot) + (which ? "B" : "A"); }

struct Link {
    std::unique_ptr<sim::Qmt880> inst[2];
    std::unique_ptr<sim::TcpServer> tcp;
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::RtuServer> line;
    std::string link_head;   // "tcp:IP:" or "rtu:DEVICE:"
    int at = 0;
    size_t seen[2] = {0, 0};   // answers already read from each instrument's log
};

struct Answered {
    int instrument;   // slot * 2 + which
    int step;
};

class World {
public:
    World(const Schedule& s, int base) : m_s(s), m_disk(8192)
    {
        // A program that died leaves its pipe without a reader: the write must fail, not
        // end the test.
        std::signal(SIGPIPE, SIG_IGN);
        if (!m_disk.mounted())
            return;
        m_folder = (m_disk.path() + "data").ToStdString();
        ::mkdir(m_folder.c_str(), 0755);
        static int runs = 0;
        m_err = (wxFileName::GetTempDir() + "/qmt-wholeway-" + std::to_string(::getpid()) + "-" +
                 std::to_string(++runs) + ".log").ToStdString();
        for (int k = 0; k < s.slots; ++k) {
            auto l = std::make_unique<Link>();
            for (int w = 0; w < 2; ++w) {
                sim::Qmt880Options o;
                o.serial = serial_of(k, w);
                l->inst[w] = std::make_unique<sim::Qmt880>(o);
            }
            if (!s.rtu) {
                const std::string ip = testsupport::loopback(base + k);
                l->tcp = std::make_unique<sim::TcpServer>(*l->inst[0], ip);
                if (!l->tcp->start(&m_error))
                    return;
                l->link_head = "tcp:" + ip + ":";
            } else {
                l->pty = std::make_unique<sim::PtyPair>();
                if (!l->pty->start(&m_error))
                    return;
                l->line = std::make_unique<sim::RtuServer>(l->pty->a(), 115200, 'E');
                l->line->add(1, *l->inst[0]);
                if (!l->line->start(&m_error))
                    return;
                l->link_head = "rtu:" + l->pty->b() + ":";
            }
            m_records.push_back(serial_of(k, 0));
            m_links.push_back(std::move(l));
        }
        m_ready = true;
    }

    ~World()
    {
        m_runner.Kill();
        if (!keep_log && !m_err.empty())
            ::unlink(m_err.c_str());
        for (auto& l : m_locks)
            sqlite3_close(l.second);
        if (m_full)
            m_disk.Free();
        for (auto& l : m_links) {
            if (l->tcp)
                l->tcp->stop();
            if (l->line)
                l->line->stop();
        }
    }

    // Runs the schedule to its end; false (with `m_error`) when the acquisition program
    // failed on its own.
    bool Run()
    {
        if (!m_ready)
            return false;
        if (!StartRunner())
            return false;
        for (int step = 0; step < m_s.steps; ++step) {
            const auto began = Clock::now();
            struct Timed {
                World& w;
                int step;
                Clock::time_point began;
                ~Timed()
                {
                    const double s = std::chrono::duration<double>(Clock::now() - began).count();
                    if (s > w.m_slowest.second)
                        w.m_slowest = {step, s};
                }
            } timed{*this, step, began};
            Apply(step);
            const Event* kill = nullptr;
            const Event* ending = nullptr;
            for (const Event& e : m_s.events)
                if (e.step == step && e.kind == HANDOVER && !Ask("handover " + std::to_string(e.slot), "ok"))
                    return false;
            for (const Event& e : m_s.events) {
                if (e.step == step && e.kind == KILL)
                    kill = &e;
                if (e.step == step && e.kind == EXIT)
                    ending = &e;
            }
            if (kill && kill->a > 0) {
                m_runner.Send("cycle");
                std::this_thread::sleep_for(std::chrono::milliseconds(kill->a));
                m_runner.Kill();
                Collect(step, true);
                if (!StartRunner())
                    return false;
                continue;
            }
            if (!Cycle())
                return false;
            Collect(step, false);
            if (kill) {
                m_runner.Kill();
                KillTakes();
                if (!StartRunner())
                    return false;
            } else if (ending) {
                if (!End())
                    return false;
                // What another program's lock or a full disk kept in memory cannot be
                // written at the end either.
                KillTakes();
                if (!StartRunner())
                    return false;
            }
        }
        // Another program's lock and the full disk go before the end, which then writes
        // what they held.
        for (auto& l : m_locks)
            sqlite3_close(l.second);
        m_locks.clear();
        if (m_full)
            m_disk.Free();
        m_full = false;
        if (!End())
            return false;
        Collect(m_s.steps, false);
        return true;
    }

    // Ends the acquisition as the program's end does.
    bool End()
    {
        if (!Ask("exit", "bye"))
            return false;
        if (m_runner.Wait(60000) != 0) {
            m_error = "the acquisition did not end well";
            return false;
        }
        return true;
    }

    // Every fault found, one line each.
    std::vector<std::string> Check() const
    {
        std::vector<std::string> faults;
        // Rows by instrument time, and where they lie.
        std::map<std::string, std::vector<std::string>> rows;   // time -> files
        DIR* dir = opendir(m_folder.c_str());
        std::vector<std::string> names;
        while (dir) {
            const dirent* e = readdir(dir);
            if (!e)
                break;
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        if (dir)
            closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0)
                continue;
            std::string serial;
            const bool doubt = FileSerial(name, serial);
            if (serial.empty() || !m_named.count(serial)) {
                faults.push_back("a file named by no serial number an instrument gave: " + name);
                continue;
            }
            const std::string path = m_folder + "/" + name;
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                faults.push_back("cannot open " + name);
                sqlite3_close(db);
                continue;
            }
            const std::vector<std::string> check = Texts(db, "PRAGMA integrity_check;");
            if (check != std::vector<std::string>{"ok"})
                faults.push_back(name + " fails integrity_check: " + (check.empty() ? "" : check[0]));
            for (const std::string& t : Texts(db, "SELECT DateTimeQMT FROM Base;")) {
                rows[t].push_back(name);
                const auto who = m_times.find(t);
                if (who == m_times.end()) {
                    faults.push_back("a row of a time no instrument gave: " + t + " in " + name);
                    continue;
                }
                const std::string own = serial_of(who->second.instrument / 2, who->second.instrument % 2);
                if (!doubt && serial != own && serial != Confirmer(who->second) &&
                    serial != NamedBefore(who->second))
                    faults.push_back("the cycle of step " + std::to_string(who->second.step) + " of " +
                                     own + " (" + t + ") stored in " + name);
            }
            sqlite3_close(db);
        }
        for (const auto& r : rows)
            if (r.second.size() > 1) {
                std::string where;
                for (const auto& f : r.second)
                    where += " " + f;
                faults.push_back("stored " + std::to_string(r.second.size()) + " times: " + r.first + " in" + where);
            }
        for (const auto& t : m_times) {
            if (rows.count(t.first) || m_mayLose.count(t.first))
                continue;
            faults.push_back("the cycle of step " + std::to_string(t.second.step) + " of " +
                             serial_of(t.second.instrument / 2, t.second.instrument % 2) + " (" +
                             t.first + ") was answered and is stored nowhere");
        }
        return faults;
    }

    // What the acquisition program said on its standard error, kept for a failed run.
    const std::string& LogFile() const { return m_err; }
    // The longest step, to tell where a slow run spends its time.
    std::pair<int, double> Slowest() const { return m_slowest; }

    std::string m_error;
    bool keep_log = false;

private:
    // For a cycle of an instrument that did not give its serial number while it answered
    // at the link (swapped in and out unnamed): the instrument that gave its serial number
    // at the link next, whose confirmation files what was kept in doubt. Empty otherwise.
    std::string Confirmer(const Answered& a) const
    {
        const int k = a.instrument / 2, w = a.instrument % 2;
        if (k >= static_cast<int>(m_at.size()))
            return std::string();
        const std::vector<int>& at = m_at[static_cast<size_t>(k)];
        const int n = static_cast<int>(at.size());
        int from = std::min(a.step, n - 1), to = from;
        while (from > 0 && at[static_cast<size_t>(from - 1)] == w)
            --from;
        while (to + 1 < n && at[static_cast<size_t>(to + 1)] == w)
            ++to;
        for (int s = from; s <= to; ++s)
            if (m_namedAt.count({a.instrument, s}))
                return std::string();
        for (int s = to + 1; s < n; ++s) {
            const int other = k * 2 + at[static_cast<size_t>(s)];
            if (m_namedAt.count({other, s}))
                return serial_of(k, at[static_cast<size_t>(s)]);
        }
        return std::string();
    }

    // For a cycle in which the instrument did not give its serial number (refused, missing
    // or late): the instrument that last gave one at the link, as whose the acquisition
    // files it. An unanswered identification on a link that goes on answering raises no
    // doubt, so another instrument put there between two cycles, with no silence, is taken
    // for the one before until it names itself. Empty for a cycle that gave it.
    std::string NamedBefore(const Answered& a) const
    {
        const int k = a.instrument / 2;
        if (m_namedAt.count({a.instrument, a.step}))
            return std::string();
        for (int s = a.step; s >= 0; --s)
            for (int w = 0; w < 2; ++w)
                if (m_namedAt.count({k * 2 + w, s}))
                    return serial_of(k, w);
        return std::string();
    }

    static std::vector<std::string> Texts(sqlite3* db, const char* sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out.push_back(std::string("cannot read: ") + sqlite3_errmsg(db));
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(st);
        return out;
    }

    // The serial number a database's name gives; true for a file of snapshots kept in
    // doubt ("qmt880_S.unconfirmed-YYYYMMDD-HHMMSS[-N].db").
    static bool FileSerial(const std::string& name, std::string& serial)
    {
        serial.clear();
        const std::string head = "qmt880_";
        if (name.compare(0, head.size(), head) != 0 || name.size() < head.size() + 4 ||
            name.compare(name.size() - 3, 3, ".db") != 0)
            return false;
        const std::string rest = name.substr(head.size(), name.size() - head.size() - 3);
        const size_t dot = rest.find(".unconfirmed-");
        if (dot == std::string::npos) {
            if (rest.find('.') == std::string::npos)
                serial = rest;
            return false;
        }
        const std::string stamp = rest.substr(dot + 13);
        const bool well_formed =
            stamp.size() >= 15 && stamp[8] == '-' &&
            std::all_of(stamp.begin(), stamp.begin() + 8, ::isdigit) &&
            std::all_of(stamp.begin() + 9, stamp.begin() + 15, ::isdigit) &&
            (stamp.size() == 15 || (stamp[15] == '-' && stamp.size() > 16 &&
                                    std::all_of(stamp.begin() + 16, stamp.end(), ::isdigit)));
        if (well_formed)
            serial = rest.substr(0, dot);
        return true;
    }

    bool StartRunner()
    {
        std::vector<std::string> given;
        for (size_t k = 0; k < m_links.size(); ++k)
            given.push_back(m_links[k]->link_head + m_records[k]);
        if (!m_runner.Start(m_folder, given, m_err, &m_error))
            return false;
        m_fresh = true;
        return true;
    }

    bool Ask(const std::string& command, const std::string& answer)
    {
        std::string line;
        if (!m_runner.Send(command) || !m_runner.Line(line) || line != answer) {
            m_error = "\"" + command + "\" was answered \"" + line + "\" (see " + m_err + ")";
            return false;
        }
        return true;
    }

    bool Cycle()
    {
        if (!Ask("cycle", "done"))
            return false;
        for (size_t k = 0; k < m_links.size(); ++k) {
            std::string line;
            if (!m_runner.Line(line, 10000)) {
                m_error = "no record line";
                return false;
            }
            std::istringstream in(line);
            std::string word, serial;
            int index = -1;
            in >> word >> index >> serial;
            if (word != "record" || index < 0 || index >= static_cast<int>(m_records.size())) {
                m_error = "not a record line: " + line;
                return false;
            }
            if (!serial.empty())
                m_records[static_cast<size_t>(index)] = serial;
        }
        m_fresh = false;
        return true;
    }

    bool Active(const Event& e, int step) const
    {
        return e.step <= step && step < e.step + std::max(e.steps, 1);
    }

    // Sets what every link does in this step.
    void Apply(int step)
    {
        for (size_t k = 0; k < m_links.size(); ++k) {
            Link& l = *m_links[k];
            for (const Event& e : m_s.events)
                if (e.step == step && e.kind == SWAP && e.slot == static_cast<int>(k) && e.a != l.at) {
                    l.at = e.a;
                    if (l.tcp)
                        l.tcp->swap_in(*l.inst[l.at]);
                    else
                        l.line->swap_in(1, *l.inst[l.at]);
                }
            for (int w = 0; w < 2; ++w) {
                l.inst[w]->reset_faults();
                l.inst[w]->clear_exception_ranges();
                const long long instrument = static_cast<long long>(k) * 2 + w;
                l.inst[w]->set_clock_at(kEpoch + kBand * instrument + kStepSeconds * step);
            }
            if (m_at.size() <= k)
                m_at.resize(k + 1);
            m_at[k].resize(static_cast<size_t>(step) + 1, l.at);
            m_at[k][static_cast<size_t>(step)] = l.at;
            sim::Qmt880& now = *l.inst[l.at];
            bool locked = false;
            for (const Event& e : m_s.events) {
                if (e.slot != static_cast<int>(k) || !Active(e, step))
                    continue;
                // A program started again names its instruments before anything goes wrong
                // on their links: a record whose instrument never names itself keeps its file.
                const bool link_fault = e.kind == SILENCE || e.kind == REFUSE || e.kind == MISSING ||
                                        e.kind == SERIAL_LATE || e.kind == LOSS;
                if (m_fresh && link_fault)
                    continue;
                switch (e.kind) {
                case SILENCE:
                    // A silence of some requests begins with the step and runs its length.
                    if (e.a == 0)
                        now.drop_replies(-1);
                    else if (step == e.step)
                        now.drop_replies(e.a);
                    break;
                case REFUSE: now.add_exception_range(static_cast<uint16_t>(e.a), static_cast<uint16_t>(e.b)); break;
                case MISSING: now.never_answer(static_cast<uint16_t>(e.a), static_cast<uint16_t>(e.b)); break;
                case SERIAL_LATE: now.hold_replies_at(REG_SERIAL); break;
                case LOSS: now.lose_randomly(e.a, static_cast<unsigned>(step * 31 + e.a)); break;
                case DELAY: now.set_reply_delay(std::chrono::milliseconds(e.a)); break;
                case LOCK: locked = true; break;
                default: break;
                }
            }
            Lock(static_cast<int>(k), locked);
        }
        bool full = false;
        for (const Event& e : m_s.events)
            full = full || (e.kind == FULL_DISK && Active(e, step));
        if (full != m_full) {
            if (full)
                m_disk.Fill();
            else
                m_disk.Free();
            m_full = full;
        }
    }

    // Another program's write transaction on the file of the record's instrument.
    void Lock(int slot, bool on)
    {
        auto it = m_locks.find(slot);
        if (!on && it != m_locks.end()) {
            sqlite3_exec(it->second, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(it->second);
            m_locks.erase(it);
        } else if (on && it == m_locks.end()) {
            const std::string path = m_folder + "/qmt880_" + m_records[static_cast<size_t>(slot)] + ".db";
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK) {
                m_locks[slot] = db;
                return;
            }
            sqlite3_close(db);
        }
    }

    // What the instruments answered since the last look: each clock answer a cycle of
    // this step. `killed`: the step's cycle was cut off, and the kill may take it.
    void Collect(int step, bool killed)
    {
        for (size_t k = 0; k < m_links.size(); ++k) {
            Link& l = *m_links[k];
            // What a lock or a full disk held in memory stays at risk until a cycle has
            // ended with the file writable again.
            const bool held = m_locks.count(static_cast<int>(k)) || m_full;
            for (int w = 0; w < 2; ++w) {
                const std::vector<sim::Request> a = l.inst[w]->answered();
                for (size_t i = l.seen[w]; i < a.size(); ++i) {
                    const sim::Request& r = a[i];
                    if (r.function == 3 && r.address <= REG_SERIAL && REG_SERIAL + 16 <= r.address + r.count)
                    {
                        m_named.insert(serial_of(static_cast<int>(k), w));
                        m_namedAt.insert({static_cast<int>(k) * 2 + w, step});
                    }
                    if (r.function != 3 || r.address > REG_DATETIME || r.address + r.count < REG_DATETIME + 6)
                        continue;
                    const uint16_t* v = r.values.data() + (REG_DATETIME - r.address);
                    char t[64];
                    std::snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", v[5], v[4], v[3], v[2], v[1], v[0]);
                    m_times.emplace(t, Answered{static_cast<int>(k) * 2 + w, step});
                    if (killed || held)
                        m_atRisk[k].insert(t);
                }
                l.seen[w] = a.size();
            }
            if (!killed && !held && step < m_s.steps)
                m_atRisk[k].clear();
        }
        if (killed)
            KillTakes();
    }

    // A kill takes what was at risk in every link's thread.
    void KillTakes()
    {
        for (auto& r : m_atRisk)
            m_mayLose.insert(r.second.begin(), r.second.end());
    }

    const Schedule& m_s;
    testsupport::SmallDisk m_disk;
    std::string m_folder, m_err;
    bool m_ready = false;
    bool m_fresh = false;    // the acquisition program has not ended a cycle since its start
    bool m_full = false;
    std::pair<int, double> m_slowest{-1, 0.0};
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<std::string> m_records;   // each record's serial number as last reported
    std::map<int, sqlite3*> m_locks;
    Runner m_runner;
    std::set<std::string> m_named;        // serial numbers that an instrument gave
    std::set<std::pair<int, int>> m_namedAt;   // (instrument, step) it gave its serial in
    std::vector<std::vector<int>> m_at;   // per link and step: the instrument answering
    std::map<std::string, Answered> m_times;   // instrument time of each clock answer
    std::map<size_t, std::set<std::string>> m_atRisk;
    std::set<std::string> m_mayLose;
};

// Runs one schedule; its faults, or the reason it could not run.
void run(const Schedule& s, int base)
{
    SCOPED_TRACE(s.name);
    const auto began = Clock::now();
    World w(s, base);
    const bool ran = w.Run();
    std::vector<std::string> faults;
    if (ran)
        faults = w.Check();
    else
        faults.push_back("the run failed: " + w.m_error);
    std::fprintf(stderr, "schedule \"%s\": %.1f s, slowest step %d: %.1f s\n", s.name.c_str(),
                 std::chrono::duration<double>(Clock::now() - began).count(), w.Slowest().first,
                 w.Slowest().second);
    if (faults.empty())
        return;
    w.keep_log = true;
    std::string text;
    for (const auto& f : faults)
        text += "  " + f + "\n";
    ADD_FAILURE() << "schedule \"" << s.name << "\":\n" << text << "the acquisition's log: " << w.LogFile()
                  << "\nto keep it as a case:\n" << to_text(s);
}

TEST(WholeWay, KeptSchedules)
{
    int base = 10;
    for (const Schedule& s : kKept)
        run(s, base += 2);
}

class WholeWaySeeds : public ::testing::TestWithParam<bool> {};

// A fixed list of seeds in the suite; QMT_WHOLEWAY_SEEDS=N draws N more, longer ones.
TEST_P(WholeWaySeeds, StoredDataHoldsUnderRandomSchedules)
{
    const bool rtu = GetParam();
    std::vector<unsigned> seeds = rtu ? std::vector<unsigned>{21, 22}
                                      : std::vector<unsigned>{11, 12, 13, 14};
    int steps = 12;
    bool whole = false;
    if (const char* n = std::getenv("QMT_WHOLEWAY_SEEDS")) {
        const char* first = std::getenv("QMT_WHOLEWAY_FIRST");
        const unsigned from = first ? static_cast<unsigned>(std::atoi(first))
                                    : static_cast<unsigned>(std::time(nullptr) % 100000) * 1000;
        seeds.clear();
        for (int i = 0; i < std::atoi(n); ++i)
            seeds.push_back(from + static_cast<unsigned>(i));
        steps = 30;
        whole = true;
    }
    int base = rtu ? 40 : 60;
    for (unsigned seed : seeds)
        run(draw(seed, rtu, steps, whole), base);
}

INSTANTIATE_TEST_SUITE_P(Link, WholeWaySeeds, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RTU" : "TCP";
                         });

} // namespace
