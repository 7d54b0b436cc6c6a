// qmt-sim: serves simulated instruments over Modbus TCP and RTU until SIGINT or SIGTERM.
//
//   qmt-sim --tcp 127.0.0.2:502 --tcp 127.0.0.3
//           --rtu /dev/pts/5:115200:E:192,193 --rtu-pair /tmp/qmt-com1:9600:N:1
//
// --tcp IP[:PORT]                         one instrument on its own address (port 502)
// --rtu DEVICE[:BAUD[:PARITY[:SLAVES]]]   instruments on a serial device, one per slave
//                                         address (SLAVES: comma-separated, default 1)
// --rtu-pair LINK[:BAUD[:PARITY[:SLAVES]]] the same on a new pty pair; LINK becomes a
//                                         symlink to the workstation's end
//
// Instrument settings (--fw, --serial, --name, --hwver, --strict, --scale, --clock-offset,
// --password, --card, --sd-mode, --jbuf, --format, --journal, --survey) and fault switches (--store, --delay,
// --exception, --drop, --never, --after-missing, --lose, --close) given after one of those options apply to its
// instruments; before the first, to all:
//
//   qmt-sim --fw 1.8.0 --tcp 127.0.0.2 --tcp 127.0.0.3 --fw 2.2.0 --serial 00123 --strict
#include "sim/journal.h"
#include "sim/journal_window.h"
#include "sim/wave_rt.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "sim/survey_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>

namespace {

// One simulated instrument as the command line describes it.
struct InstrumentOptions {
    // Text printed in the startup listing. describe() appends firmware and serial to it.
    std::string where; // for the listing: "Modbus TCP 127.0.0.2:502", ...
    sim::Qmt880Options qmt;
};

// The journal memory of a simulated instrument: part of each log written, three waveforms.
sim::JournalFill demo_fill()
{
    // Seventy percent of each log's slots are written, plus three waveform records.
    sim::JournalFill fill;
    fill.filled = 0.7;
    fill.waves = 3;
    return fill;
}

// The one place that decides what kind of instrument is simulated. `journal` receives its
// journal memory, which its UDP side and its survey are to share.
std::unique_ptr<sim::Instrument> make_instrument(const InstrumentOptions& o,
                                                 std::shared_ptr<sim::JournalMemory>* journal)
{
    // The journal memory is built from the instrument's own table and key. The one shared object
    // is handed to the Modbus window and through `journal`, so both sides see the same records and
    // the same erase.
    auto q = std::make_unique<sim::Qmt880>(o.qmt);
    // Its journal memory read over Modbus (the records the UDP side hands out), its EEPROM
    // and its real-time waveform.
    auto memory = std::make_shared<sim::JournalMemory>(sim::build_journal_memory(*q, q->key(), demo_fill()));
    // 32768 bytes of EEPROM give 256 windows of 128 bytes for command 5.
    q->attach(std::make_shared<sim::JournalWindow>(memory, sim::make_eeprom(32768)));
    q->attach(std::make_shared<sim::WaveRt>(q->key()));
    if (journal)
        *journal = memory;
    return q;
}

// Faults an instrument starts with.
struct Faults {
    int delay_ms = 0;      // every answer this much later
    int late = 0;          // or only the first `late` answers (0: every one)
    // An inclusive register range. The parser enforces last >= first and 0..65535.
    struct Range {
        int first, last, code;
    };
    std::vector<Range> exceptions;
    int drop = 0;          // the first n requests go unanswered; -1: all of them
    bool close = false;    // the first request closes its connection
    std::vector<Range> never;   // registers never answered (code unused)
    int after_missing_ms = -1;  // the request after a missing one: lost (0), this late; -1: no fault
    int lose_percent = 0;       // answers lost at random
    unsigned lose_seed = 1;
};

// The instrument settings of one --tcp, --rtu or --rtu-pair option.
struct Settings {
    sim::Qmt880Options qmt;
    bool own_serial = false; // else the serial counts up from the default one
    Faults faults;
    std::string journal_to;  // workstation address of the UDP journal; empty: none
    long long survey_seconds = 0; // with a journal: a survey this long after each format
};

// A delay with a count applies only to the first `late` replies. Otherwise it applies to every
// reply. A drop of -1 is passed through to mean all requests.
void apply_faults(sim::Instrument& inst, const Faults& f)
{
    if (f.delay_ms > 0 && f.late > 0)
        inst.delay_next_replies(f.late, std::chrono::milliseconds(f.delay_ms));
    else if (f.delay_ms > 0)
        inst.set_reply_delay(std::chrono::milliseconds(f.delay_ms));
    for (const auto& r : f.exceptions)
        inst.add_exception_range(static_cast<uint16_t>(r.first), static_cast<uint16_t>(r.last),
                                 r.code);
    if (f.drop != 0)
        inst.drop_replies(f.drop);
    if (f.close)
        inst.close_on_next_request();
    for (const auto& r : f.never)
        inst.never_answer(static_cast<uint16_t>(r.first), static_cast<uint16_t>(r.last));
    if (f.after_missing_ms >= 0)
        inst.fault_request_after_missing(std::chrono::milliseconds(f.after_missing_ms));
    if (f.lose_percent > 0)
        inst.lose_randomly(f.lose_percent, f.lose_seed);
}

struct TcpOption {
    std::string ip;
    int port = 502;
    Settings settings;
};

struct RtuOption {
    std::string device; // the device, or for a pair the link to make
    int baud = 115200;
    char parity = 'E';
    std::vector<int> slaves;
    bool pair = false;
    Settings settings;
};

// This is a self-pipe: the signal handler writes to [1], and main blocks reading [0].
int g_stop_pipe[2] = {-1, -1};

// Only write() is called here, since it may run inside a signal handler. errno is saved and
// restored so the interrupted code sees its own value.
void on_stop_signal(int)
{
    const char byte = 1;
    const int saved = errno;
    (void)!::write(g_stop_pipe[1], &byte, 1);
    errno = saved;
}

// Help asked for with -h goes to stdout with status 0. Misuse goes to stderr with the given code.
[[noreturn]] void usage(int code)
{
    std::fprintf(code ? stderr : stdout,
                 "usage: qmt-sim [--tcp IP[:PORT]]... [--rtu DEVICE[:BAUD[:PARITY[:SLAVES]]]]...\n"
                 "               [--rtu-pair LINK[:BAUD[:PARITY[:SLAVES]]]]...\n"
                 "  PORT 502, BAUD 115200, PARITY N, E or O (E), SLAVES e.g. 1,2,192 (1)\n"
                 "  --rtu-pair makes a pty pair, serves its instrument end and makes LINK a\n"
                 "  symlink to the workstation end. Runs until SIGINT or SIGTERM.\n"
                 "\n"
                 "Instrument settings apply to the instruments of the --tcp, --rtu or --rtu-pair\n"
                 "option they follow; given before the first of these, they are the defaults:\n"
                 "  --fw A.B.C        firmware version: register map and gates (2.2.0)\n"
                 "  --serial TEXT     serial number (may be empty); the slaves of one option count\n"
                 "                    up from it.\n"
                 "                    Instruments without one count up from the default serial\n"
                 "                    (00001) in the order they are listed\n"
                 "  --name TEXT       device name (QMT-880)\n"
                 "  --hwver TEXT      hardware version; not 0: the instrument has a wave journal (3)\n"
                 "  --strict          registers the firmware lacks answer exception 2, not zeros\n"
                 "  --scale U,I,P     exponents of MBSCALE_U/I/P, firmware 1.9.0 on (4,5,4)\n"
                 "  --clock-offset S  instrument clock S seconds ahead of the PC's clock (0)\n"
                 "  --password N      password (0..9999) that format and store commands need (0)\n"
                 "  --card SECTORS    memory card of 512-byte sectors, 0 = none (3862528)\n"
                 "  --sd-mode 0|1     journals on the card, firmware 2.0.0 on (1)\n"
                 "  --jbuf BYTES      RAM buffer for journal records, firmware 2.0.0 on (4096)\n"
                 "  --journal WS_IP   TCP instruments also hand out their journal memory over UDP\n"
                 "                    (port 4000; before 2.0.0 announced to WS_IP:30000 every 3 s)\n"
                 "  --survey HOURS    with --journal: after each completed format the instrument's\n"
                 "                    clock runs HOURS ahead through the survey it was given (its\n"
                 "                    action points writing the logs, a dip, a swell and an\n"
                 "                    interruption seeded); the UDP side and the Modbus journal\n"
                 "                    window then hand out the result;\n"
                 "                    before 2.0.0 it announces itself once the read-out plan is stored\n"
                 "  --format MODE[:MS] how a format command goes: ok, slow (ok taking 5000 ms),\n"
                 "                    never (stops half-way) or fail, taking MS milliseconds\n"
                 "                    (ok:200)\n"
                 "Fault switches, placed like the settings:\n"
                 "  --store MODE      how a store command (.SETUP_SAVECMD) ends: now, after:N (at the\n"
                 "                    N-th read of the register), never, fail (reads refused) (now)\n"
                 "  --delay MS[:N]    every answer MS milliseconds late; with N only the first N\n"
                 "  --exception FIRST-LAST[:CODE]  requests touching registers FIRST..LAST get\n"
                 "                    exception CODE (2); may be repeated\n"
                 "  --drop N|all      the first N requests (or all) go unanswered\n"
                 "  --never FIRST-LAST  requests touching registers FIRST..LAST never get an\n"
                 "                    answer; may be repeated\n"
                 "  --after-missing drop|MS  the request after each one left unanswered by --never\n"
                 "                    or refused by --exception loses its answer, or gets it MS late\n"
                 "  --lose PERCENT[:SEED]  each answer lost with that chance, drawn from a\n"
                 "                    generator seeded with SEED (1): the same ones in every run\n"
                 "  --close           the first request closes its connection (TCP)\n"
                 "e.g. --fw 1.8.0 --tcp 127.0.0.2 --tcp 127.0.0.3 --fw 2.2.0 --serial 00123 --strict\n"
                 "  serves 127.0.0.2 as 1.8.0, serial 00001, and 127.0.0.3 as a strict 2.2.0,\n"
                 "  serial 00123.\n");
    std::exit(code);
}

// Every bad value ends the process with status 2 before any server is started.
[[noreturn]] void bad(const std::string& what)
{
    std::fprintf(stderr, "qmt-sim: %s\n", what.c_str());
    std::exit(2);
}

// errno is cleared first because strtol only sets it on overflow. Empty text, trailing characters
// or values outside [low, high] are refused. For example, "12x" stops at 'x' and fails.
int to_int(const std::string& text, int low, int high, const std::string& what)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < low || v > high)
        bad("bad " + what + ": " + text);
    return static_cast<int>(v);
}

// getline drops a trailing empty field, so it is added back. For example, "1:2:" gives {"1", "2",
// ""}, "a::b" gives {"a", "", "b"}, and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

TcpOption parse_tcp(const std::string& arg)
{
    TcpOption o;
    const auto colon = arg.rfind(':');
    o.ip = arg.substr(0, colon);
    if (colon != std::string::npos)
        o.port = to_int(arg.substr(colon + 1), 1, 65535, "TCP port");
    if (o.ip.empty())
        bad("--tcp needs an address");
    return o;
}

// "/dev/pts/5:115200:E:192,193" gives the device, baud, parity and slaves 192 and 193. More than
// four fields are refused, as is an empty field given to to_int, such as "dev::E".
RtuOption parse_rtu(const std::string& arg, bool pair)
{
    RtuOption o;
    o.pair = pair;
    const auto parts = split(arg, ':');
    if (parts.empty() || parts[0].empty() || parts.size() > 4)
        bad("bad serial line: " + arg);
    o.device = parts[0];
    if (parts.size() > 1)
        o.baud = to_int(parts[1], 50, 4000000, "baud rate");
    if (parts.size() > 2) {
        // Parity may be given in either case and is stored uppercase.
        if (parts[2].size() != 1 || !std::strchr("NEOneo", parts[2][0]))
            bad("bad parity: " + parts[2]);
        o.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[2][0])));
    }
    if (parts.size() > 3)
        for (const auto& s : split(parts[3], ','))
            o.slaves.push_back(to_int(s, 1, 247, "slave address"));
    // With no SLAVES field, the line serves slave 1 alone.
    if (o.slaves.empty())
        o.slaves.push_back(1);
    return o;
}

// Settings that take a value; false when the option is not one of them.
bool parse_setting(const std::string& opt, const std::string& value, Settings& s)
{
    // Each part must start with a digit. This refuses "+1" or "-0", which strtol would otherwise
    // accept, before the 0..255 check.
    if (opt == "--fw") {
        const auto parts = split(value, '.');
        if (parts.size() != 3)
            bad("bad firmware version: " + value);
        for (const auto& p : parts)
            if (p.empty() || !std::isdigit(static_cast<unsigned char>(p[0])))
                bad("bad firmware version: " + value);
            else
                to_int(p, 0, 255, "firmware version part");
        s.qmt.firmware = value;
    } else if (opt == "--serial" || opt == "--name") {
        // 16 registers of two characters each; an empty serial is a fault worth playing.
        if ((value.empty() && opt == "--name") || value.size() > 32)
            bad(opt + " takes up to 32 characters: " + value);
        (opt == "--serial" ? s.qmt.serial : s.qmt.name) = value;
        // Only an explicitly given serial counts up per slave. See settings_for.
        if (opt == "--serial")
            s.own_serial = true;
    } else if (opt == "--scale") {
        const auto parts = split(value, ',');
        if (parts.size() != 3)
            bad("--scale takes U,I,P: " + value);
        s.qmt.exp_u = to_int(parts[0], -9, 9, "exponent");
        s.qmt.exp_i = to_int(parts[1], -9, 9, "exponent");
        s.qmt.exp_p = to_int(parts[2], -9, 9, "exponent");
    } else if (opt == "--clock-offset") {
        s.qmt.clock_offset = to_int(value, -1000000000, 1000000000, "clock offset");
    } else if (opt == "--password") {
        s.qmt.password = to_int(value, 0, 9999, "password");
    } else if (opt == "--card") {
        // strtoull accepts a leading '-' and negates the value, hence the separate check on the
        // first character. Sizes above 32 bits are refused.
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        if (value.empty() || *end || errno || v > 0xFFFFFFFFull || value[0] == '-')
            bad("bad card size: " + value);
        s.qmt.card_sectors = static_cast<uint32_t>(v);
    } else if (opt == "--sd-mode") {
        s.qmt.sd_mode = static_cast<uint16_t>(to_int(value, 0, 1, "sd mode"));
    } else if (opt == "--jbuf") {
        s.qmt.jbuf_size = static_cast<uint16_t>(to_int(value, 0, 65535, "RAM buffer size"));
    } else if (opt == "--journal") {
        s.journal_to = value;
    } else if (opt == "--survey") {
        // Hours run from 1 to 8784 (24 × 366) and are stored as seconds. For example, 2 becomes
        // 7200.
        s.survey_seconds = 3600LL * to_int(value, 1, 24 * 366, "survey hours");
    } else if (opt == "--format") {
        const auto parts = split(value, ':');
        if (parts.empty() || parts.size() > 2)
            bad("bad format mode: " + value);
        if (parts[0] == "ok" || parts[0] == "slow")
            s.qmt.format_mode = sim::FormatMode::Normal;
        else if (parts[0] == "never")
            s.qmt.format_mode = sim::FormatMode::Never;
        else if (parts[0] == "fail")
            s.qmt.format_mode = sim::FormatMode::Fails;
        else
            bad("bad format mode: " + value);
        // The duration is set after the mode. "slow" alone gives 5000 ms, the others 200 ms, and
        // an explicit MS always wins, so "slow:100" takes 100 ms.
        s.qmt.format_ms = parts[0] == "slow" ? 5000 : 200;
        if (parts.size() > 1)
            s.qmt.format_ms = to_int(parts[1], 0, 3600000, "format duration");
    } else if (opt == "--store") {
        // "after" needs a read count of at least 1. A bare "after" or an extra field on the other
        // modes is refused.
        const auto parts = split(value, ':');
        if (parts.size() == 1 && parts[0] == "now")
            s.qmt.store_mode = sim::StoreCommand::Immediate;
        else if (parts.size() == 2 && parts[0] == "after")
            s.qmt.store_mode = sim::StoreCommand::AfterReads;
        else if (parts.size() == 1 && parts[0] == "never")
            s.qmt.store_mode = sim::StoreCommand::Never;
        else if (parts.size() == 1 && parts[0] == "fail")
            s.qmt.store_mode = sim::StoreCommand::ReadFails;
        else
            bad("bad store mode: " + value);
        if (parts.size() == 2)
            s.qmt.store_reads = to_int(parts[1], 1, INT_MAX, "read count");
    } else if (opt == "--hwver") {
        if (value.size() > 16)
            bad("hardware version longer than 16 characters: " + value);
        s.qmt.hwver = value;
    } else if (opt == "--delay") {
        const auto parts = split(value, ':');
        if (parts.empty() || parts.size() > 2)
            bad("--delay takes MS[:N]: " + value);
        s.faults.delay_ms = to_int(parts[0], 0, 3600000, "delay");
        // late = 0 means every answer is delayed.
        s.faults.late = parts.size() > 1 ? to_int(parts[1], 1, INT_MAX, "answer count") : 0;
    } else if (opt == "--exception") {
        // "100-200:3" splits into {"100-200", "3"} and then {"100", "200"}. The code defaults to 2
        // when none is given.
        const auto colon = split(value, ':');
        const auto range = colon.empty() ? std::vector<std::string>() : split(colon[0], '-');
        if (colon.size() > 2 || range.size() != 2)
            bad("--exception takes FIRST-LAST[:CODE]: " + value);
        Faults::Range r;
        r.first = to_int(range[0], 0, 65535, "register");
        // The lower bound of the last register is the first register, so a reversed range such as
        // 200-100 is refused.
        r.last = to_int(range[1], r.first, 65535, "register");
        r.code = colon.size() > 1 ? to_int(colon[1], 1, 255, "exception code") : 2;
        s.faults.exceptions.push_back(r);
    } else if (opt == "--drop") {
        // "all" is stored as -1, and 0 means no fault.
        s.faults.drop = value == "all" ? -1 : to_int(value, 0, INT_MAX, "request count");
    } else if (opt == "--never") {
        const auto range = split(value, '-');
        if (range.size() != 2)
            bad("--never takes FIRST-LAST: " + value);
        Faults::Range r;
        r.first = to_int(range[0], 0, 65535, "register");
        r.last = to_int(range[1], r.first, 65535, "register");
        r.code = 0;
        s.faults.never.push_back(r);
    } else if (opt == "--after-missing") {
        // "drop" is stored as 0 (the answer lost), while a delay must be 1..60000 ms. The default
        // of -1 leaves the fault off.
        s.faults.after_missing_ms = value == "drop" ? 0 : to_int(value, 1, 60000, "delay");
    } else if (opt == "--lose") {
        const auto colon = split(value, ':');
        if (colon.empty() || colon.size() > 2)
            bad("--lose takes PERCENT[:SEED]: " + value);
        s.faults.lose_percent = to_int(colon[0], 0, 100, "percent");
        if (colon.size() > 1)
            s.faults.lose_seed = static_cast<unsigned>(to_int(colon[1], 0, INT_MAX, "seed"));
    } else {
        return false;
    }
    return true;
}

// The serial `steps` further on: its trailing number counted up, keeping its width.
std::string count_up(const std::string& serial, unsigned steps)
{
    // The run of trailing digits is counted up as decimal text, keeping leading zeros. For
    // example, "00123" + 2 gives "00125" and "0099" + 1 gives "0100". A carry past the first digit
    // grows the number: "99" + 1 gives "100". A serial without trailing digits gets the count
    // appended: "ABC" + 3 gives "ABC3".
    if (steps == 0)
        return serial;
    size_t digits = serial.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(serial[digits - 1])))
        --digits;
    // Added digit by digit: a tail of 32 digits is a valid serial too.
    std::string number = serial.substr(digits);
    unsigned long long carry = steps;
    for (size_t i = number.size(); i-- > 0 && carry;) {
        carry += static_cast<unsigned>(number[i] - '0');
        number[i] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    for (; carry; carry /= 10)
        number.insert(number.begin(), static_cast<char>('0' + carry % 10));
    return serial.substr(0, digits) + number;
}

// The result starts with a comma because it is appended to `where`.
std::string describe(const sim::Qmt880Options& q)
{
    return ", firmware " + q.firmware + ", serial " + q.serial + (q.strict ? ", strict" : "");
}

// Makes `link` point at `target`; an existing symlink is replaced, anything else kept.
bool make_link(const std::string& link, const std::string& target)
{
    struct stat st;
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "qmt-sim: %s exists and is not a symlink\n", link.c_str());
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) < 0) {
        std::fprintf(stderr, "qmt-sim: symlink %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// --strict and --close take no value. Every other option consumes the next argument, and a missing
// one ends with usage(2). Settings go to `current`, which starts as the defaults and moves to each
// new instrument option. Each instrument option copies the defaults as they stand at that point.
int main(int argc, char** argv)
{
    // Deques: `current` keeps pointing at the settings of the last instrument option.
    std::deque<TcpOption> tcp;
    std::deque<RtuOption> rtu;
    Settings defaults;
    Settings* current = &defaults;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help")
            usage(0);
        if (opt == "--strict") {
            current->qmt.strict = true;
            continue;
        }
        if (opt == "--close") {
            current->faults.close = true;
            continue;
        }
        if (i + 1 >= argc)
            usage(2);
        const std::string value = argv[++i];
        if (opt == "--tcp") {
            tcp.push_back(parse_tcp(value));
            tcp.back().settings = defaults;
            // When the defaults held a --serial, it still counts up by listing position through
            // defaults.qmt.serial.
            tcp.back().settings.own_serial = false; // a default serial counts on
            current = &tcp.back().settings;
        } else if (opt == "--rtu" || opt == "--rtu-pair") {
            rtu.push_back(parse_rtu(value, opt == "--rtu-pair"));
            rtu.back().settings = defaults;
            rtu.back().settings.own_serial = false; // a default serial counts on
            current = &rtu.back().settings;
        } else if (!parse_setting(opt, value, *current)) {
            usage(2);
        }
    }
    // Without a serial of its own, an instrument takes the default one counted up by its
    // place in the listing, so that every instrument has a serial of its own.
    auto settings_for = [&](const Settings& s, unsigned slave_index, size_t listed) {
        sim::Qmt880Options q = s.qmt;
        q.serial = s.own_serial ? count_up(s.qmt.serial, slave_index)
                                : count_up(defaults.qmt.serial, static_cast<unsigned>(listed));
        return q;
    };
    if (tcp.empty() && rtu.empty())
        usage(2);
    // The "pair " prefix keeps a pty link and a real device of the same path on separate lines. A
    // slave repeated on one line is refused even across options.
    std::set<std::pair<std::string, int>> taken; // (line, slave): one instrument each
    std::set<std::string> pair_links;
    for (const auto& o : rtu) {
        if (o.pair && !pair_links.insert(o.device).second)
            bad("two pty pairs on one link: " + o.device);
        for (int slave : o.slaves)
            if (!taken.insert({(o.pair ? "pair " : "") + o.device, slave}).second)
                bad("slave " + std::to_string(slave) + " twice on " + o.device);
    }

    // The handler only wakes main(), which then stops everything in order.
    if (::pipe2(g_stop_pipe, O_CLOEXEC) < 0)
        bad(std::string("pipe: ") + std::strerror(errno));
    // No SA_RESTART is set, so the blocking read in main returns EINTR and the loop retries.
    // Ignoring SIGPIPE turns writes to a closed socket into errors instead of ending the process.
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Declared before the servers so that they stop before their instruments go.
    std::vector<std::unique_ptr<sim::Instrument>> instruments;
    std::vector<std::unique_ptr<sim::PtyPair>> pairs;
    std::vector<std::string> links;
    std::vector<std::unique_ptr<sim::TcpServer>> tcp_servers;
    std::vector<std::unique_ptr<sim::UdpJournalServer>> udp_servers;
    sim::SurveyWatch surveys;
    // Keyed by the device actually opened, so options naming one device share a server.
    std::map<std::string, std::unique_ptr<sim::RtuServer>> rtu_servers;
    int status = 0;

    // On the first server that fails to start, the loop stops with status 1. Instruments already
    // made stay and are shut down with the rest below.
    for (const auto& o : tcp) {
        InstrumentOptions io;
        io.qmt = settings_for(o.settings, 0, instruments.size());
        io.where = "Modbus TCP " + o.ip + ":" + std::to_string(o.port) + describe(io.qmt);
        std::shared_ptr<sim::JournalMemory> journal;
        instruments.push_back(make_instrument(io, &journal));
        apply_faults(*instruments.back(), o.settings.faults);
        auto server = std::make_unique<sim::TcpServer>(*instruments.back(), o.ip, o.port);
        std::string error;
        if (!server->start(&error)) {
            std::fprintf(stderr, "qmt-sim: %s\n", error.c_str());
            status = 1;
            break;
        }
        tcp_servers.push_back(std::move(server));
        // A survey, when asked for, takes over the UDP side. Otherwise a plain UDP journal server
        // announces to the workstation on port 30000 every 3000 ms. The casts hold because
        // make_instrument always builds a Qmt880.
        if (!o.settings.journal_to.empty() && o.settings.survey_seconds > 0) {
            surveys.add(static_cast<sim::Qmt880&>(*instruments.back()), journal, o.ip,
                        o.settings.journal_to, o.settings.survey_seconds);
            io.where += ", journal over UDP, a survey in fast time after each format";
        } else if (!o.settings.journal_to.empty()) {
            // The journal as the instrument's table describes it, part of it written.
            auto& q = static_cast<sim::Qmt880&>(*instruments.back());
            auto udp = std::make_unique<sim::UdpJournalServer>(journal, o.ip, q.key());
            udp->set_announce(o.settings.journal_to, 30000, 3000);
            sim::serve_formatted_memory(q, journal);
            if (!udp->start(&error)) {
                std::fprintf(stderr, "qmt-sim: %s\n", error.c_str());
                status = 1;
                break;
            }
            io.where += ", journal over UDP";
            udp_servers.push_back(std::move(udp));
        }
        std::printf("instrument %zu: %s\n", instruments.size(), io.where.c_str());
    }

    // The surveys start only once every TCP instrument has been added to them.
    if (status == 0) {
        std::string error;
        if (!surveys.start(&error)) {
            std::fprintf(stderr, "qmt-sim: %s\n", error.c_str());
            status = 1;
        }
    }
    for (auto& o : rtu) {
        if (status)
            break;
        std::string device = o.device;
        if (o.pair) {
            auto pair = std::make_unique<sim::PtyPair>();
            std::string error;
            if (!pair->start(&error)) {
                std::fprintf(stderr, "qmt-sim: pty pair: %s\n", error.c_str());
                status = 1;
                break;
            }
            // The link points at the resolved workstation end, or at its name as given if realpath
            // fails. The server itself opens end a.
            char real[PATH_MAX];
            const std::string target = ::realpath(pair->b().c_str(), real) ? real : pair->b();
            if (!make_link(o.device, target)) {
                status = 1;
                break;
            }
            links.push_back(o.device);
            std::printf("workstation serial port: %s -> %s\n", o.device.c_str(), target.c_str());
            device = pair->a();
            pairs.push_back(std::move(pair));
        }
        // Slaves named on several options for one device share its line.
        auto& server = rtu_servers[device];
        if (!server)
            server = std::make_unique<sim::RtuServer>(device, o.baud, o.parity);
        for (size_t k = 0; k < o.slaves.size(); ++k) {
            const int slave = o.slaves[k];
            InstrumentOptions io;
            io.qmt = settings_for(o.settings, static_cast<unsigned>(k), instruments.size());
            // A pair is listed under its link name, while its server runs on the pty's own end.
            io.where = "Modbus RTU slave " + std::to_string(slave) + " on " +
                       (o.pair ? o.device : device) + " (" + std::to_string(o.baud) + " 8" +
                       o.parity + "1)" + describe(io.qmt);
            instruments.push_back(make_instrument(io, nullptr));
            apply_faults(*instruments.back(), o.settings.faults);
            server->add(slave, *instruments.back());
            std::printf("instrument %zu: %s\n", instruments.size(), io.where.c_str());
        }
    }
    // Lines start only after all their slaves are added.
    for (auto& [device, server] : rtu_servers) {
        if (status)
            break;
        std::string error;
        if (!server->start(&error)) {
            std::fprintf(stderr, "qmt-sim: %s\n", error.c_str());
            status = 1;
        }
    }

    // "ready" is flushed so a process reading stdout sees it at once. The wait then ends when the
    // handler writes its byte.
    if (status == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        char byte;
        while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }

    // Shutdown runs after a failure too: surveys first, then TCP and RTU servers, then pty pairs.
    // The symlinks this run made are removed last.
    surveys.stop();
    for (auto& s : tcp_servers)
        s->stop();
    for (auto& [device, server] : rtu_servers)
        server->stop();
    for (auto& p : pairs)
        p->stop();
    for (const auto& l : links)
        ::unlink(l.c_str());
    // The status is 0 after a signal and 1 when something failed to start.
    return status;
}
