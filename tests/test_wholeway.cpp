// The stored data over the whole way, under schedules drawn from a seed: what each link
// does step by step (instruments swapped between cycles or at any request of a cycle,
// connections reset or closed, a serial port that goes away, silences, refused and missing
// registers, the serial's answer late, random loss and delay), settings handed over, a
// database locked by another program, a full disk, the acquisition killed (at a time or at
// a step of its file writes) or ended at any point. The acquisition runs in a program of
// its own (tests/acq_runner.cpp) so that it can be killed; the simulated instruments log
// every request they got and every answer they gave, and from those logs alone the stored
// files are checked:
//  - every cycle whose clock an instrument answered is stored exactly once (a kill may take
//    those of the cycle under way, and what a locked file or a full disk held in memory);
//  - each row with the clock that instrument gave in that cycle, and in every table the
//    values the instruments gave in that cycle (each read's from whoever answered it), a
//    row only where a read was answered, every row tied to its own Base row;
//  - in its instrument's own file, or in a file of snapshots kept in doubt
//    (qmt880_SERIAL.unconfirmed-..., SERIAL one of its link's), and nowhere else, with two
//    exceptions that the wire cannot tell: an instrument that never gave its serial
//    number while it answered may have its cycles in the file of the one that gave it next
//    at the link (it was taken for that one through one doubt); and another instrument put
//    in place between two cycles, with not one request unanswered since the serial number
//    last given at the link and its own serial refused every cycle, may have its cycles
//    in the file of that serial;
//  - no file is named by anything but a serial number an instrument gave (or a record
//    had), no file of a doubt is left empty, nothing else is left beside them;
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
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
    SWAP,         // instrument a (0 or 1 of the slot) answers at the link: between two
                  // cycles (b 0), or from the b-th request of the step's cycle on
    SILENCE,      // the link answers nothing: a requests from the b-th of the step's cycle
                  // (b 0: the first), or (a 0) the whole steps
    LINK,         // the link breaks at the b-th request of the step's cycle (1: the first),
                  // as a says: RESET or CLOSE of the TCP connection, or the serial PORT gone
                  // (back at the start of the step after the spell)
    REFUSE,       // registers a..b refused with an exception
    MISSING,      // registers a..b never answered
    SERIAL_LATE,  // every answer of the serial number comes late (held to the next request)
    LOSS,         // a percent of the answers lost
    DELAY,        // every answer a ms late
    HANDOVER,     // the record's settings handed over, as a dialog's OK does
    LOCK,         // another program holds a write transaction on the record's file
    FULL_DISK,    // the disk of the files is full (any slot)
    KILL,         // the acquisition killed a ms into the step's cycle (SIGKILL), or (b > 0)
                  // at the b-th call of the cycle that pushes a file to the disk or changes
                  // a name, and started again before the next; a and b 0: between cycles
    EXIT,         // the acquisition ended as at the program's end after the step's cycle, and
                  // started again
};
const char* const kKindNames[] = {"SWAP",        "SILENCE", "LINK",     "REFUSE", "MISSING",
                                  "SERIAL_LATE", "LOSS",    "DELAY",    "HANDOVER", "LOCK",
                                  "FULL_DISK",   "KILL",    "EXIT"};
// How a LINK breaks.
enum How { RESET = 1, CLOSE = 2, PORT = 3 };
const char* const kHowNames[] = {"0", "RESET", "CLOSE", "PORT"};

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
    for (const Event& e : s.events) {
        out << "    {" << e.step << ", " << e.slot << ", " << kKindNames[e.kind] << ", ";
        if (e.kind == LINK && e.a >= RESET && e.a <= PORT)
            out << kHowNames[e.a];
        else
            out << e.a;
        out << ", " << e.b << ", " << e.steps << "},\n";
    }
    out << "}},";
    return out.str();
}

const uint16_t kFreq = static_cast<uint16_t>(ParmTable[0].address);
// Register ranges worth refusing or missing: the identification and its parts, the clock,
// the value read, and the alarm word.
const std::pair<uint16_t, uint16_t> kRanges[] = {
    {REG_DEVNAME, 64}, {REG_SWVER, 64},     {REG_DEVNAME, 16},
    {REG_SERIAL, REG_SERIAL + 15},         {REG_DATETIME, REG_DATETIME + 5},
    {kFreq, kFreq},    {REG_ALARM, REG_ALARM},
};
constexpr int kSerialLast = REG_SERIAL + 15;
// Requests in a cycle of a healthy link, about: where a change in a cycle may fall.
constexpr int kCycleRequests = 14;
// Unanswered requests that make the silence the log pane says, and more.
constexpr int kSaidSilence = 30;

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
    for (int step = 0; step < steps; ++step) {
        for (int k = 0; k < s.slots; ++k) {
            // Whatever happens inside this step's cycle happens at one request of it.
            const int inside = pick(1, kCycleRequests);
            if (chance(14)) {
                at[k] = 1 - at[k];
                // Between two cycles as it is, or inside a cycle with a break: the
                // connection reset or closed, the port gone, a silence shorter than the
                // said one or a said one.
                const int how = static_cast<int>(g() % 5);
                const int where = how == 0 ? 0 : inside;
                s.events.push_back({step, k, SWAP, at[k], where, 0});
                if (how == 1 || how == 2)
                    s.events.push_back({step, k, LINK, rtu ? int(PORT) : how == 1 ? int(RESET) : int(CLOSE), where, 1});
                else if (how == 3)
                    s.events.push_back({step, k, SILENCE, pick(2, 20), where, 1});
                else if (how == 4)
                    s.events.push_back({step, k, SILENCE, whole && chance(30) ? 0 : kSaidSilence, where, 1});
                // Another instrument whose serial number's answer comes late every cycle.
                if (chance(15))
                    s.events.push_back({step, k, SERIAL_LATE, 0, 0, pick(2, 5)});
            }
            if (chance(6))
                s.events.push_back({step, k, LINK, rtu ? int(PORT) : pick(RESET, CLOSE), inside, 1});
            if (chance(8)) {
                const int requests = whole && chance(40) ? 0 : pick(1, 20);
                s.events.push_back({step, k, SILENCE, requests, requests ? inside : 0, requests ? 1 : pick(1, 2)});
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
        if (chance(7)) {
            // Between cycles, at a time into the cycle, or at a step of its file writes (the
            // move of a doubt's snapshots among them).
            const int way = static_cast<int>(g() % 3);
            s.events.push_back({step, 0, KILL, way == 1 ? pick(1, 600) : 0, way == 2 ? pick(1, 12) : 0, 1});
        }
        if (chance(4))
            s.events.push_back({step, 0, EXIT, 0, 0, 1});
    }
    return s;
}

// The serial number's registers refused at slot 0, as by an instrument that will not name
// itself.
Event no_serial(int step, int steps) { return {step, 0, REFUSE, REG_SERIAL, kSerialLast, steps}; }

// Kept schedules: faults the random ones found, and the breaks the checker was made for,
// each a case of its own.
const Schedule kKept[] = {
    // The instrument named itself, then refuses its version texts while its serial number
    // answers, up to the end: its snapshots must not wait in memory for a confirmation.
    {"version texts refused after the name, TCP", false, 1, 6, {{2, 0, REFUSE, REG_SWVER, 64, 4}}},
    {"identification refused after the name, TCP", false, 1, 6, {{2, 0, REFUSE, REG_DEVNAME, 64, 4}}},
    // Another instrument that names itself but refuses its version texts (or its name):
    // its own file from its first cycle on.
    {"swap to one that refuses its version texts", false, 1, 6, {{2, 0, SWAP, 1, 0, 0}, {2, 0, REFUSE, REG_SWVER, 64, 3}}},
    {"swap to one that refuses its name, RTU", true, 1, 6, {{2, 0, SWAP, 1, 0, 0}, {2, 0, REFUSE, REG_DEVNAME, REG_DEVNAME + 15, 3}}},
    // Another instrument takes the link between two cycles and its serial number's answer
    // comes late, every cycle: never filed as the one before.
    {"swap to one whose serial answers late, TCP", false, 1, 7, {{3, 0, SWAP, 1, 0, 0}, {3, 0, SERIAL_LATE, 0, 0, 4}}},
    {"swap to one whose serial answers late, RTU", true, 1, 7, {{3, 0, SWAP, 1, 0, 0}, {3, 0, SERIAL_LATE, 0, 0, 4}}},
    // The one case the wire cannot tell: another instrument between two cycles, nothing
    // unanswered, its serial number refused every cycle.
    {"swap to one that refuses its serial, nothing lost", false, 1, 6, {{2, 0, SWAP, 1, 0, 0}, no_serial(2, 3)}},
    // Another instrument at the link after a short silence.
    {"swap after a silence", false, 1, 6, {{2, 0, SILENCE, 8, 0, 1}, {3, 0, SWAP, 1, 0, 0}}},
    // The serial number's reads of one identification disagree (another instrument
    // answered each other read): which one answers is in doubt.
    {"serial numbers that disagree within an identification", false, 1, 6,
     {{2, 0, SWAP, 1, 0, 0}, no_serial(2, 1), {3, 0, SWAP, 0, 2, 0}, {3, 0, SWAP, 1, 3, 0}}},
    // The connection reset at the identification's serial number, another instrument
    // behind it that does not name itself: the reopened link must not file it as the
    // one before. The same over a serial line after a silence shorter than the said one.
    {"reset at the serial read, then one that does not name itself, TCP", false, 1, 6,
     {{2, 0, SWAP, 1, 2, 0}, {2, 0, LINK, RESET, 2, 1}, no_serial(2, 2)}},
    {"short silence at the serial read, then one that does not name itself, RTU", true, 1, 6,
     {{2, 0, SWAP, 1, 2, 0}, {2, 0, SILENCE, 6, 2, 1}, no_serial(2, 2)}},
    // A swap after the cycle's identification, with a break: the snapshot is not the named
    // instrument's.
    {"reset after the identification, another instrument", false, 1, 6, {{2, 0, SWAP, 1, 9, 0}, {2, 0, LINK, RESET, 9, 1}}},
    {"short silence after the identification, another instrument, TCP", false, 1, 6,
     {{2, 0, SWAP, 1, 9, 0}, {2, 0, SILENCE, 2, 9, 1}}},
    {"connection closed after the identification, another instrument", false, 1, 6,
     {{2, 0, SWAP, 1, 10, 0}, {2, 0, LINK, CLOSE, 10, 1}}},
    {"short silence after the identification, another instrument, RTU", true, 1, 6,
     {{2, 0, SWAP, 1, 9, 0}, {2, 0, SILENCE, 3, 9, 1}}},
    // The link lost (the port gone, the connection closed) and another instrument behind it
    // that does not name itself at once: its snapshots are in doubt.
    {"port gone, another instrument that does not name itself, RTU", true, 1, 6,
     {{2, 0, SWAP, 1, 3, 0}, {2, 0, LINK, PORT, 3, 1}, no_serial(3, 1)}},
    {"connection closed, another instrument that does not name itself, TCP", false, 1, 6,
     {{2, 0, SWAP, 1, 3, 0}, {2, 0, LINK, CLOSE, 3, 1}, no_serial(2, 2)}},
    // A silence the log pane says, then another instrument that does not name itself at
    // once.
    {"said silence, then another instrument that does not name itself", false, 1, 6,
     {{2, 0, SWAP, 1, 4, 0}, {2, 0, SILENCE, kSaidSilence, 4, 1}, no_serial(3, 1)}},
    // A doubt the same instrument ends: its snapshots moved into its own file, ids new, the
    // doubt file gone. And one in which another instrument answered unnamed, then the first
    // again: all of it moved into the first one's file.
    {"doubt ended by the same instrument", false, 1, 6, {{2, 0, LINK, RESET, 1, 1}, no_serial(2, 2)}},
    {"doubt ended by the same instrument, RTU", true, 1, 6, {{2, 0, LINK, PORT, 1, 1}, no_serial(2, 2)}},
    {"another instrument unnamed inside a doubt", false, 1, 7,
     {{2, 0, SWAP, 1, 1, 0}, {2, 0, LINK, RESET, 1, 1}, no_serial(2, 2), {4, 0, SWAP, 0, 0, 0}}},
    // From the first step on: another instrument than the record's, refusing its serial
    // number; a reset at the first request.
    {"the first cycle another instrument that does not name itself", false, 1, 5,
     {{0, 0, SWAP, 1, 0, 0}, no_serial(0, 2)}},
    {"the first request reset, another instrument", false, 1, 5, {{0, 0, SWAP, 1, 1, 0}, {0, 0, LINK, RESET, 1, 1}}},
    // Snapshots waiting for a locked file when another instrument takes the link.
    {"swap under a locked file, TCP", false, 1, 7, {{2, 0, LOCK, 0, 0, 3}, {3, 0, SWAP, 1, 0, 0}}},
    {"swap under a locked file, RTU", true, 1, 7, {{2, 0, LOCK, 0, 0, 3}, {3, 0, SWAP, 1, 0, 0}}},
    // The same, killed before the lock goes: what the lock held is lost, nothing else.
    {"killed under a locked file", false, 1, 7, {{2, 0, LOCK, 0, 0, 4}, {4, 0, KILL, 0, 0, 1}}},
    // A doubt's move waits for the instrument's file, held by another program, while
    // another instrument is confirmed: that one's snapshots go to its own file, the move
    // into the file it was for once that is free.
    {"move waits for a held file while another instrument is confirmed", false, 1, 9,
     {{2, 0, LINK, RESET, 1, 1}, no_serial(2, 1), {3, 0, LOCK, 0, 0, 4}, {4, 0, SWAP, 1, 0, 0}}},
    // A silence the log pane says, then the serial number refused: the snapshots taken in
    // doubt are in a file of their own when the acquisition is killed or ends, and stay
    // there (named), never in the instrument's file as well.
    {"killed in a doubt", false, 1, 7, {{2, 0, SILENCE, 0, 0, 1}, no_serial(3, 2), {4, 0, KILL, 0, 0, 1}}},
    {"ended in a doubt", false, 1, 7, {{2, 0, SILENCE, 0, 0, 1}, no_serial(3, 2), {4, 0, EXIT, 0, 0, 1}}},
    // Killed at each step of the writes of the cycle that confirms a doubt and moves its
    // snapshots: each one is in exactly one file at the next start, and nothing of the move
    // is left.
    {"killed during the move", false, 1, 25,
     {{1, 0, LINK, RESET, 1, 1}, no_serial(1, 1), {2, 0, KILL, 0, 1, 1},
      {4, 0, LINK, RESET, 1, 1}, no_serial(4, 1), {5, 0, KILL, 0, 2, 1},
      {7, 0, LINK, RESET, 1, 1}, no_serial(7, 1), {8, 0, KILL, 0, 3, 1},
      {10, 0, LINK, RESET, 1, 1}, no_serial(10, 1), {11, 0, KILL, 0, 4, 1},
      {13, 0, LINK, RESET, 1, 1}, no_serial(13, 1), {14, 0, KILL, 0, 5, 1},
      {16, 0, LINK, RESET, 1, 1}, no_serial(16, 1), {17, 0, KILL, 0, 6, 1},
      {19, 0, LINK, RESET, 1, 1}, no_serial(19, 1), {20, 0, KILL, 0, 8, 1},
      {22, 0, LINK, RESET, 1, 1}, no_serial(22, 1), {23, 0, KILL, 0, 10, 1}}},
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
        // QMT_WHOLEWAY_RUNNER: another build of the program (a changed one, to see which
        // schedules catch a change).
        const char* other = std::getenv("QMT_WHOLEWAY_RUNNER");
        const std::string runner = other ? other : QMT_ACQ_RUNNER;
        std::vector<std::string> args{runner, folder};
        args.insert(args.end(), links.begin(), links.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, runner.c_str(), &fa, nullptr, argv.data(), environ);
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
            if (n <= 0) {
                m_eof = true;
                return false;
            }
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
        m_eof = false;
    }

    // The program's output ended (it ended, or was killed).
    bool Ended() const { return m_eof; }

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
    bool m_eof = false;
};

// ---------------------------------------------------------------------------------------
// The world of one schedule.

constexpr long long kEpoch = 1924981200;   // 2031-01-01 00:00 in Moscow
// Each instrument's clock lies in a band of its own, and stands still for a step, so
// that the instrument time of a row tells whose cycle it was.
constexpr long long kBand = 1000000;
constexpr long long kStepSeconds = 15;
// The frequency each instrument gives in a step, in the register's unit (32 bits, most
// significant word first, 1/100000 Hz): 40 Hz + 1 Hz per instrument + 1 mHz per step, so
// that a stored value tells whose read of which step it was.
uint32_t freq_raw(int instrument, int step) { return 4000000u + 100000u * unsigned(instrument) + 100u * unsigned(step); }
double freq_of(const uint16_t* words) { return ((uint32_t(words[0]) << 16) | words[1]) / 100000.0; }
const char* const kFreqTable = "ac10sfreq";

std::string serial_of(int slot, int which) { return "W" + std::to_string(slot) + (which ? "B" : "A"); }

struct Link {
    std::unique_ptr<sim::Qmt880> inst[2];
    std::unique_ptr<sim::TcpServer> tcp;
    std::unique_ptr<sim::PtyPair> pty;
    std::unique_ptr<sim::RtuServer> line;
    std::string link_head;   // "tcp:IP:" or "rtu:DEVICE:"
    std::atomic<int> at{0};  // the instrument answering (changed in a cycle by a trigger)
    std::atomic<bool> port_gone{false};
    int port_back = -1;      // the step at whose start a port gone comes back
};

// What became of a request.
enum Outcome { NONE, TIMELY, REFUSED, LATE, SPOILED };

// One request as the link saw it.
struct Seen {
    Clock::time_point time;
    int w = 0;             // which instrument of the link got it
    size_t seq = 0;
    int step = 0, gen = 0; // the step it was made in, and the start of the acquisition
    int function = 0;
    unsigned address = 0, count = 0;
    int connection = 0;
    Outcome outcome = NONE;
    bool fits = false;     // LATE: its answer went out as that of the same read repeated
    std::vector<uint16_t> values;   // TIMELY (or SPOILED) reads
    bool covers(unsigned first, unsigned last) const
    {
        return function == 3 && address <= first && last < address + count;
    }
};

// What happens at one request inside a cycle.
struct Inside {
    int request = 0;
    int swap_to = -1;
    int how = 0;
    int silence = 0;
    int port_back = 0;   // PORT: the step at whose start it comes back
};

// A cycle whose clock was answered.
struct ClockCycle {
    int slot = 0, w = 0, step = 0, gen = 0;
    size_t index = 0;      // in its link's requests
    bool sure = true;      // the answer was not spoiled by a late one before it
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
                l->inst[w]->hold_values(true);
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
            if (!Apply(step))
                return false;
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
            if (kill && kill->b > 0 && !Ask("dieat " + std::to_string(kill->b), "ok"))
                return false;
            for (size_t k = 0; k < m_links.size(); ++k)
                m_asked[k] = m_links[k]->inst[0]->request_count() + m_links[k]->inst[1]->request_count();
            const int cycle = Cycle();
            if (cycle < 0)
                return false;
            if (cycle == 0) {
                // Ended at the file step it was told.
                m_runner.Kill();
                Collect(step, true);
                if (!StartRunner())
                    return false;
                continue;
            }
            Collect(step, false);
            // Every cycle asks something of every link that is there: one that did not run
            // would leave the step untested.
            for (size_t k = 0; k < m_links.size(); ++k) {
                const Link& l = *m_links[k];
                const size_t asked = l.inst[0]->request_count() + l.inst[1]->request_count();
                if (asked == m_asked[k] && !l.port_gone) {
                    m_error = "the cycle of step " + std::to_string(step) + " asked nothing at link " + std::to_string(k);
                    return false;
                }
                m_asked[k] = asked;
            }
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
    std::vector<std::string> Check()
    {
        std::vector<std::string> faults;
        Gather();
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
            CheckFile(name, serial, doubt, rows, faults);
        }
        for (const auto& r : rows)
            if (r.second.size() > 1) {
                std::string where;
                for (const auto& f : r.second)
                    where += " " + f;
                faults.push_back("stored " + std::to_string(r.second.size()) + " times: " + r.first + " in" + where);
            }
        for (const auto& t : m_times) {
            if (rows.count(t.first) || m_mayLose.count(t.first) || !t.second.sure)
                continue;
            faults.push_back("the cycle of step " + std::to_string(t.second.step) + " of " +
                             serial_of(t.second.slot, t.second.w) + " (" + t.first +
                             ") was answered and is stored nowhere");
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
    struct FreqAnswer {
        double value;
        int w;
        size_t index;
        bool sure;
    };

    // The rows of one file against what the instruments gave.
    void CheckFile(const std::string& name, const std::string& serial, bool doubt,
                   std::map<std::string, std::vector<std::string>>& rows, std::vector<std::string>& faults) const
    {
        const std::string path = m_folder + "/" + name;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            faults.push_back("cannot open " + name);
            sqlite3_close(db);
            return;
        }
        struct Closer {
            sqlite3* db;
            ~Closer() { sqlite3_close(db); }
        } closer{db};
        const auto fail = [&](const std::string& what) { faults.push_back(name + ": " + what); };
        const std::vector<std::vector<std::string>> check = Query(db, "PRAGMA integrity_check;", 1);
        if (check.size() != 1 || check[0][0] != "ok")
            fail("integrity_check: " + (check.empty() ? std::string() : check[0][0]));
        std::map<long long, std::string> base;   // Base_id -> instrument time
        for (const auto& r : Query(db, "SELECT Base_id, DateTimeQMT FROM Base;", 2)) {
            if (r[0].rfind("cannot read", 0) == 0) {
                fail(r[0]);
                return;
            }
            base[std::atoll(r[0].c_str())] = r[1];
        }
        if (doubt && base.empty())
            fail("a file of a doubt left without a snapshot");
        // Every other table's rows: each tied to a Base row of this file; only the value
        // stored holds any, one per snapshot.
        std::map<long long, std::vector<double>> freq;
        for (const auto& t : Query(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                                       "('Base', 'Version', 'sqlite_sequence');", 1)) {
            const bool value = t[0] == kFreqTable;
            const std::string sql = std::string("SELECT Base_id") + (value ? ", Value" : "") + " FROM " + t[0] + ";";
            for (const auto& r : Query(db, sql.c_str(), value ? 2 : 1)) {
                if (r[0].rfind("cannot read", 0) == 0) {
                    fail(r[0]);
                    break;
                }
                const long long id = std::atoll(r[0].c_str());
                if (!value) {
                    fail("a row in " + t[0] + ", where nothing was stored");
                    continue;
                }
                if (!base.count(id))
                    fail("a row in " + t[0] + " of Base_id " + r[0] + ", which is no snapshot's");
                else
                    freq[id].push_back(r[1] == "NULL" ? NAN : std::atof(r[1].c_str()));
            }
        }
        for (const auto& b : base) {
            const std::string& t = b.second;
            rows[t].push_back(name);
            const auto who = m_times.find(t);
            if (who == m_times.end()) {
                fail("a row of a time no instrument gave: " + t);
                continue;
            }
            const ClockCycle& c = who->second;
            const std::string cycle = "the cycle of step " + std::to_string(c.step) + " of " +
                                      serial_of(c.slot, c.w) + " (" + t + ")";
            // Whose reads the row holds, by the request of each.
            std::vector<std::pair<int, size_t>> from{{c.w, c.index}};
            const auto answers = m_freq.find({c.slot, c.step});
            const std::vector<double> stored = freq.count(b.first) ? freq.at(b.first) : std::vector<double>();
            bool sure = false;
            if (answers != m_freq.end())
                for (const FreqAnswer& a : answers->second)
                    sure = sure || a.sure;
            if (stored.size() > 1)
                fail(cycle + ": " + std::to_string(stored.size()) + " rows in " + kFreqTable);
            else if (stored.empty() && sure)
                fail(cycle + ": the value read in the cycle is not stored");
            if (!stored.empty()) {
                const FreqAnswer* match = nullptr;
                if (answers != m_freq.end())
                    for (const FreqAnswer& a : answers->second)
                        if (std::fabs(a.value - stored[0]) <= 1e-6 * a.value)
                            match = &a;
                if (!match)
                    fail(cycle + ": a value that no instrument gave in it: " + std::to_string(stored[0]));
                else
                    from.push_back({match->w, match->index});
            }
            const std::vector<Seen>& tl = m_timeline[static_cast<size_t>(c.slot)];
            bool placed = false;
            if (doubt) {
                placed = serial == serial_of(c.slot, 0) || serial == serial_of(c.slot, 1);
            } else {
                placed = true;
                for (const auto& f : from)
                    placed = placed && (serial == serial_of(c.slot, f.first) ||
                                        serial == Confirmer(c.slot, f.second));
                bool one = true;
                for (const auto& f : from)
                    one = one && f.first == c.w;
                placed = placed || (one && serial == Limit(c.slot, c.index));
            }
            if (!placed) {
                std::string whose;
                for (const auto& f : from)
                    whose += " " + serial_of(c.slot, f.first) + "@" + std::to_string(tl[f.second].step);
                fail(cycle + " (reads of" + whose + ") stored here");
            }
        }
    }

    // The requests of each link, in the order they came, with what became of each; the
    // cycles whose clock was answered, the values answered, the serial numbers given.
    void Gather()
    {
        m_timeline.assign(m_links.size(), {});
        m_given.assign(m_links.size(), {});
        m_times.clear();
        m_freq.clear();
        for (size_t k = 0; k < m_links.size(); ++k) {
            std::vector<Seen>& tl = m_timeline[k];
            for (int w = 0; w < 2; ++w) {
                const sim::Qmt880& inst = *m_links[k]->inst[w];
                const std::vector<sim::Request> reqs = inst.requests();
                const std::vector<sim::Request> ans = inst.answered();
                const std::vector<std::pair<int, int>>& tags = m_tags[static_cast<int>(k) * 2 + w];
                std::map<size_t, const sim::Request*> answer;
                for (const sim::Request& a : ans)
                    answer[a.seq] = &a;
                for (size_t i = 0; i < reqs.size(); ++i) {
                    const sim::Request& r = reqs[i];
                    Seen s;
                    s.time = r.time;
                    s.w = w;
                    s.seq = i;
                    s.step = i < tags.size() ? tags[i].first : m_s.steps;
                    s.gen = i < tags.size() ? tags[i].second : m_gen;
                    s.function = r.function;
                    s.address = r.address;
                    s.count = r.count;
                    s.connection = r.connection;
                    const auto a = answer.find(i);
                    if (a != answer.end()) {
                        const sim::Request& got = *a->second;
                        s.outcome = got.exception ? REFUSED : got.late ? LATE : got.after_late ? SPOILED : TIMELY;
                        s.values = got.values;
                        // Over a serial line a late answer passes for that of the same read
                        // asked again, when that is what released it.
                        s.fits = got.late && m_s.rtu && i + 1 < reqs.size() &&
                                 reqs[i + 1].function == r.function && reqs[i + 1].address == r.address &&
                                 reqs[i + 1].count == r.count;
                    }
                    tl.push_back(std::move(s));
                }
            }
            std::stable_sort(tl.begin(), tl.end(), [](const Seen& a, const Seen& b) { return a.time < b.time; });
            std::map<std::pair<int, size_t>, size_t> where;
            for (size_t i = 0; i < tl.size(); ++i)
                where[{tl[i].w, tl[i].seq}] = i;
            for (size_t i = 0; i < tl.size(); ++i) {
                const Seen& s = tl[i];
                const bool answered = s.outcome == TIMELY || s.outcome == SPOILED;
                if (s.covers(REG_SERIAL, kSerialLast) && (s.outcome == TIMELY || (s.outcome == LATE && s.fits))) {
                    // A late answer counts where it went out: at the request after it.
                    const auto next = where.find({s.w, s.seq + 1});
                    m_given[k].push_back({s.outcome == LATE && next != where.end() ? next->second : i, s.w});
                    m_named.insert(serial_of(static_cast<int>(k), s.w));
                }
                if (answered && s.covers(REG_DATETIME, REG_DATETIME + 5)) {
                    const uint16_t* v = s.values.data() + (REG_DATETIME - s.address);
                    char t[64];
                    std::snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", v[5], v[4], v[3], v[2], v[1], v[0]);
                    m_times.emplace(t, ClockCycle{static_cast<int>(k), s.w, s.step, s.gen, i, s.outcome == TIMELY});
                }
                if (answered && s.covers(kFreq, kFreq + 1u))
                    m_freq[{static_cast<int>(k), s.step}].push_back(
                        {freq_of(s.values.data() + (kFreq - s.address)), s.w, i, s.outcome == TIMELY});
            }
            std::sort(m_given[k].begin(), m_given[k].end());
            if (std::getenv("QMT_WHOLEWAY_DUMP"))
                for (size_t i = 0; i < tl.size(); ++i)
                    std::fprintf(stderr, "link %zu #%zu: step %d gen %d %s fn %d %u+%u conn %d outcome %d%s\n", k, i,
                                 tl[i].step, tl[i].gen, serial_of(static_cast<int>(k), tl[i].w).c_str(),
                                 tl[i].function, tl[i].address, tl[i].count, tl[i].connection, tl[i].outcome,
                                 tl[i].fits ? " fits" : "");
        }
    }

    // For a read of an instrument that did not give its serial number while it answered
    // at the link (swapped in and out unnamed): the serial number given at the link next,
    // in the same run of the acquisition, whose confirmation may file what was kept in
    // doubt as that one's. Empty otherwise.
    std::string Confirmer(int slot, size_t index) const
    {
        const std::vector<Seen>& tl = m_timeline[static_cast<size_t>(slot)];
        const int w = tl[index].w;
        size_t from = index, to = index;
        while (from > 0 && tl[from - 1].w == w)
            --from;
        while (to + 1 < tl.size() && tl[to + 1].w == w)
            ++to;
        for (const auto& g : m_given[static_cast<size_t>(slot)]) {
            if (g.first >= from && g.first <= to && g.second == w)
                return std::string();
            if (g.first > to)
                return tl[g.first].gen == tl[index].gen ? serial_of(slot, g.second) : std::string();
        }
        return std::string();
    }

    // For a cycle whose clock `index` answered: the serial number given last at the link
    // before it, when another instrument was put in place between two cycles since, with
    // not one request unanswered (refused ones aside) in the same run of the acquisition:
    // the one case the wire cannot tell. Empty otherwise.
    std::string Limit(int slot, size_t index) const
    {
        const std::vector<Seen>& tl = m_timeline[static_cast<size_t>(slot)];
        const std::pair<size_t, int>* last = nullptr;
        for (const auto& g : m_given[static_cast<size_t>(slot)])
            if (g.first < index)
                last = &g;
        if (!last || last->second == tl[index].w)
            return std::string();
        const Seen& named = tl[last->first];
        size_t first_other = 0;
        for (size_t j = last->first + 1; j <= index; ++j) {
            const Seen& s = tl[j];
            if (s.gen != named.gen || (s.outcome != TIMELY && s.outcome != REFUSED))
                return std::string();
            if (!first_other && s.w == tl[index].w)
                first_other = j;
        }
        if (!first_other || tl[first_other - 1].step >= tl[first_other].step)
            return std::string();
        return serial_of(slot, last->second);
    }

    // The rows of a query, `columns` texts each ("NULL" for a null); a failure is one row
    // whose first text says it.
    static std::vector<std::vector<std::string>> Query(sqlite3* db, const char* sql, int columns)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            out.push_back(std::vector<std::string>(static_cast<size_t>(columns), std::string("cannot read: ") + sqlite3_errmsg(db)));
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            out.push_back(std::vector<std::string>(static_cast<size_t>(columns), std::string("cannot read: ") + sqlite3_errmsg(db)));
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
        for (auto& l : m_links)
            if (l->pty)
                l->pty->reset_b();
        std::vector<std::string> given;
        for (size_t k = 0; k < m_links.size(); ++k) {
            given.push_back(m_links[k]->link_head + m_records[k]);
            m_named.insert(m_records[k]);
        }
        if (!m_runner.Start(m_folder, given, m_err, &m_error))
            return false;
        ++m_gen;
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

    // One cycle: 1 when done, 0 when the program ended on its own at the file step it was
    // told (dieat), -1 (with `m_error`) when it failed.
    int Cycle()
    {
        std::string line;
        if (!m_runner.Send("cycle") || !m_runner.Line(line)) {
            if (m_runner.Ended() && m_runner.Wait(10000) == 9)
                return 0;
            m_error = "\"cycle\" was not answered (see " + m_err + ")";
            return -1;
        }
        if (line != "done") {
            m_error = "\"cycle\" was answered \"" + line + "\" (see " + m_err + ")";
            return -1;
        }
        for (size_t k = 0; k < m_links.size(); ++k) {
            if (!m_runner.Line(line, 10000)) {
                m_error = "no record line";
                return -1;
            }
            std::istringstream in(line);
            std::string word, serial;
            int index = -1;
            in >> word >> index >> serial;
            if (word != "record" || index < 0 || index >= static_cast<int>(m_records.size())) {
                m_error = "not a record line: " + line;
                return -1;
            }
            if (!serial.empty())
                m_records[static_cast<size_t>(index)] = serial;
        }
        return 1;
    }

    bool Active(const Event& e, int step) const
    {
        return e.step <= step && step < e.step + std::max(e.steps, 1);
    }

    // Sets what every link does in this step; false (with `m_error`) when a port gone
    // cannot be brought back.
    bool Apply(int step)
    {
        for (size_t k = 0; k < m_links.size(); ++k) {
            Link& l = *m_links[k];
            if (l.port_gone && step >= l.port_back) {
                // The serial server's thread ended with the line; both ends come back.
                l.line->stop();
                if (!l.pty->bring_back(&m_error) || !l.line->start(&m_error))
                    return false;
                l.port_gone = false;
            }
            for (const Event& e : m_s.events)
                if (e.step == step && e.kind == SWAP && e.b == 0 && e.slot == static_cast<int>(k))
                    SwapIn(l, e.a);
            for (int w = 0; w < 2; ++w) {
                sim::Qmt880& inst = *l.inst[w];
                inst.reset_faults();
                inst.clear_exception_ranges();
                const int instrument = static_cast<int>(k) * 2 + w;
                inst.set_clock_at(kEpoch + kBand * instrument + kStepSeconds * step);
                inst.set_u32(kFreq, freq_raw(instrument, step));
            }
            bool locked = false;
            // What happens inside the cycle, by the request it happens at.
            std::map<int, Inside> inside;
            for (const Event& e : m_s.events) {
                if (e.slot != static_cast<int>(k) || !Active(e, step))
                    continue;
                if (e.step == step && ((e.kind == SWAP && e.b > 0) || e.kind == LINK ||
                                       (e.kind == SILENCE && e.a > 0))) {
                    Inside& at = inside[std::max(e.b, 1)];
                    at.request = std::max(e.b, 1);
                    if (e.kind == SWAP)
                        at.swap_to = e.a;
                    if (e.kind == LINK) {
                        at.how = e.a;
                        at.port_back = step + std::max(e.steps, 1);
                    }
                    if (e.kind == SILENCE)
                        at.silence = e.a;
                }
                // The faults of a link are those of whichever instrument answers there.
                for (int w = 0; w < 2; ++w) {
                    sim::Qmt880& inst = *l.inst[w];
                    switch (e.kind) {
                    case SILENCE:
                        if (e.a == 0 && w == l.at)
                            inst.drop_replies(-1);
                        break;
                    case REFUSE: inst.add_exception_range(static_cast<uint16_t>(e.a), static_cast<uint16_t>(e.b)); break;
                    case MISSING: inst.never_answer(static_cast<uint16_t>(e.a), static_cast<uint16_t>(e.b)); break;
                    case SERIAL_LATE: inst.hold_replies_at(REG_SERIAL); break;
                    case LOSS: inst.lose_randomly(e.a, static_cast<unsigned>(step * 31 + e.a + w)); break;
                    case DELAY: inst.set_reply_delay(std::chrono::milliseconds(e.a)); break;
                    case LOCK: locked = true; break;
                    default: break;
                    }
                }
            }
            std::vector<Inside> chain;
            for (const auto& i : inside)
                chain.push_back(i.second);
            Arm(k, std::move(chain), 0);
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
        return true;
    }

    static void SwapIn(Link& l, int which)
    {
        if (which == l.at)
            return;
        l.at = which;
        if (l.tcp)
            l.tcp->swap_in(*l.inst[which]);
        else
            l.line->swap_in(1, *l.inst[which]);
    }

    // From the request `done` of the cycle on (0: its start), what happens at the first of
    // `chain` is set on the instrument answering now.
    void Arm(size_t k, std::vector<Inside> chain, int done)
    {
        if (chain.empty())
            return;
        Link& l = *m_links[k];
        const int at = chain.front().request - done;
        l.inst[l.at]->on_request(std::max(at, 1), [this, k, chain] {
            const Inside& i = chain.front();
            Break(k, i.swap_to, i.how, i.silence, i.port_back);
            Arm(k, std::vector<Inside>(chain.begin() + 1, chain.end()), i.request);
        });
    }

    // At a request inside a cycle (on the server's thread, before the request is served):
    // another instrument takes the link from the next request on, the link breaks, a
    // silence begins. The request itself is the first the break or the silence takes.
    void Break(size_t k, int swap_to, int how, int silence, int port_back)
    {
        Link& l = *m_links[k];
        sim::Qmt880& old = *l.inst[l.at];
        if (swap_to >= 0)
            SwapIn(l, swap_to);
        sim::Qmt880& now = *l.inst[l.at];
        if (how == RESET)
            old.reset_on_next_request();
        else if (how == CLOSE)
            old.close_on_next_request();
        else if (how == PORT || silence > 0)
            old.drop_replies(1);
        if (silence > 1)
            now.drop_replies(&now == &old ? silence : silence - 1);
        if (how == PORT && l.pty) {
            l.port_back = port_back;
            l.port_gone = true;
            l.pty->take_away();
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

    // Tags the requests since the last look with the step and the run of the acquisition,
    // and keeps the cycles whose clock was answered at risk while what they stored may
    // still be in memory. `killed`: the step's cycle was cut off, and the kill may take it.
    void Collect(int step, bool killed)
    {
        for (size_t k = 0; k < m_links.size(); ++k) {
            Link& l = *m_links[k];
            // What a lock or a full disk held in memory stays at risk until a cycle has
            // ended with the file writable again.
            const bool held = m_locks.count(static_cast<int>(k)) || m_full;
            for (int w = 0; w < 2; ++w) {
                const int instrument = static_cast<int>(k) * 2 + w;
                std::vector<std::pair<int, int>>& tags = m_tags[instrument];
                tags.resize(l.inst[w]->request_count(), {step, m_gen});
                const std::vector<sim::Request> a = l.inst[w]->answered();
                for (size_t i = m_seenAnswers[instrument]; i < a.size(); ++i) {
                    const sim::Request& r = a[i];
                    if (r.exception || r.late || r.function != 3 || r.address > REG_DATETIME ||
                        r.address + r.count < REG_DATETIME + 6)
                        continue;
                    const uint16_t* v = r.values.data() + (REG_DATETIME - r.address);
                    char t[64];
                    std::snprintf(t, sizeof t, "%04u-%02u-%02u %02u:%02u:%02u", v[5], v[4], v[3], v[2], v[1], v[0]);
                    if (killed || held)
                        m_atRisk[k].insert(t);
                }
                m_seenAnswers[instrument] = a.size();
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
    bool m_full = false;
    int m_gen = 0;                        // starts of the acquisition program so far
    std::pair<int, double> m_slowest{-1, 0.0};
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<std::string> m_records;   // each record's serial number as last reported
    std::map<int, sqlite3*> m_locks;
    Runner m_runner;
    std::map<int, std::vector<std::pair<int, int>>> m_tags;   // per instrument and request: step, start
    std::map<int, size_t> m_seenAnswers;
    std::map<size_t, size_t> m_asked;     // per link: requests before the step's cycle
    std::map<size_t, std::set<std::string>> m_atRisk;
    std::set<std::string> m_mayLose;
    // Check's view, from the logs.
    std::set<std::string> m_named;        // serial numbers an instrument gave, or a record had
    std::vector<std::vector<Seen>> m_timeline;
    std::vector<std::vector<std::pair<size_t, int>>> m_given;   // per link: serial given (request, instrument)
    std::map<std::string, ClockCycle> m_times;   // instrument time of each clock answer
    std::map<std::pair<int, int>, std::vector<FreqAnswer>> m_freq;   // (link, step)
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

// The kept schedules in parts that run at once, each well within the test time limit
// under the sanitizers. QMT_WHOLEWAY_ONLY=TEXT runs only those whose name holds TEXT.
constexpr int kKeptParts = 4;

class WholeWayKept : public ::testing::TestWithParam<int> {};

TEST_P(WholeWayKept, KeptSchedules)
{
    const char* only = std::getenv("QMT_WHOLEWAY_ONLY");
    int base = 10, index = 0;
    for (const Schedule& s : kKept) {
        base += 2;
        if ((!only || s.name.find(only) != std::string::npos) && index++ % kKeptParts == GetParam())
            run(s, base);
    }
}

INSTANTIATE_TEST_SUITE_P(Part, WholeWayKept, ::testing::Range(0, kKeptParts));

class WholeWaySeeds : public ::testing::TestWithParam<bool> {};

// A fixed list of seeds in the suite; QMT_WHOLEWAY_SEEDS=N draws N more, longer ones.
TEST_P(WholeWaySeeds, StoredDataHoldsUnderRandomSchedules)
{
    const bool rtu = GetParam();
    // Chosen for their time: the kept schedules hold the faults found, these the rest.
    std::vector<unsigned> seeds = rtu ? std::vector<unsigned>{22} : std::vector<unsigned>{12, 13};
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
