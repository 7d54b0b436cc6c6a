// Helpers shared by the tests.
#pragma once

#include <functional>
#include <sys/types.h>
#include <string>
#include <vector>
#include <wx/log.h>
#include <wx/string.h>
#include <wx/utils.h>

class wxXmlNode;

#include "sim/qmt880.h"
#include "sim/sim.h"

namespace testsupport {

// wx assertion handler for tests: the assertion fails the running test instead of
// opening a modal box (which would hang under Xvfb).
void fail_on_wx_assert(const wxString& file, int line, const wxString& func,
                       const wxString& cond, const wxString& msg);

// Says on standard error why a GUI test program ends before its first test: the toolkit
// found no X display it could connect to (wx itself says nothing that early).
void report_no_display();

// wx makes some objects of its worker-thread logging lazily, in the first thread that
// logs; one joined thread that logs first orders that before every later thread (the
// thread sanitizer cannot see it inside wx). Call once, after wx has started.
void warm_up_worker_logging();

// Switches LC_NUMERIC (and LC_TIME) for the scope, e.g. to "ru_RU.UTF-8" for the
// decimal comma. available() is false when the locale could not be set.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    bool available() const { return m_ok; }

private:
    std::string m_numeric, m_time;
    bool m_ok = false;
};

// Collects wx log messages for the scope (level and text).
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    std::vector<std::pair<wxLogLevel, wxString>> entries() const;
    int count(const wxString& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_old;
    mutable wxCriticalSection m_cs;
    std::vector<std::pair<wxLogLevel, wxString>> m_entries;
};

// A loopback address of its own for each simulated instrument: 127.x.y.<n>, where x.y
// differ between the test processes that run at the same time.
std::string loopback(int n);

// Files for the tests: the whole text of a file (UTF-8; empty when it cannot be read), a
// file written with its folders (a failure fails the test), the names in a folder.
wxString read_file(const wxString& path);
void write_file(const wxString& path, const wxString& text);
std::vector<wxString> files_in(const wxString& dir);

// Runs `work` in a child process as the unprivileged user nobody (65534), where a file
// without write permission really cannot be written (the tests run as root). True when the
// child ran `work` and it returned true; a child that cannot drop its rights, fails or
// outlives `seconds` (then killed) gives false.
bool as_unprivileged_child(const std::function<bool()>& work, int seconds = 120);

// A writer of `path` through AtomicFile in a child process, held after its first bytes with
// its temporary open. Kill() ends it with SIGKILL, so the temporary stays as a killed
// workstation leaves it; Finish() lets it commit. A child that does not report within 30 s
// fails the test (and is killed).
class ChildWriter {
public:
    explicit ChildWriter(const wxString& path);
    ~ChildWriter();
    ChildWriter(const ChildWriter&) = delete;
    ChildWriter& operator=(const ChildWriter&) = delete;

    // The temporary it made (beside the file a link leads to, for a link); empty when the
    // child could not start its write.
    const wxString& temporary() const { return m_temp; }
    void Kill();
    // True when its commit succeeded.
    bool Finish();

private:
    int Wait();
    pid_t m_pid = -1;
    int m_go = -1;
    wxString m_temp;
};

// Drops every "<table>BaseIndex" of the database file, as a file written before its writers
// indexed the tables' link to Base; false when there was none to drop.
bool drop_base_id_indexes(const wxString& db_path);

// Element children of `node` with that name: how many, and the first (null when none).
int count_children(const wxXmlNode* node, const wxString& name);
const wxXmlNode* child_named(const wxXmlNode* node, const wxString& name);

// A workstation settings file with `body` inside its root element.
wxString settings_xml(const wxString& body);

// A folder of its own in the temporary folder, removed afterwards.
class TempDir {
public:
    explicit TempDir(const wxString& name = "dir");
    ~TempDir();
    const wxString& path() const { return m_path; }

private:
    wxString m_path;
};

// An environment variable set to `value` while it lives (and children started meanwhile
// inherit it), then as it was before, also when the test failed on the way.
class EnvFor {
public:
    EnvFor(const wxString& name, const wxString& value) : m_name(name), m_had(wxGetEnv(name, &m_old))
    {
        wxSetEnv(name, value);
    }
    ~EnvFor()
    {
        if (m_had)
            wxSetEnv(m_name, m_old);
        else
            wxUnsetEnv(m_name);
    }
    EnvFor(const EnvFor&) = delete;
    EnvFor& operator=(const EnvFor&) = delete;

private:
    wxString m_name, m_old;
    bool m_had;
};

// A simulated instrument served over Modbus TCP on this process's loopback address n,
// started at construction (a failed start fails the test and leaves `started` false).
struct TcpInstrument {
    explicit TcpInstrument(int n, const sim::Qmt880Options& options = sim::Qmt880Options());
    std::string ip;
    sim::Qmt880 inst;
    sim::TcpServer server;
    bool started = false;
};

// The connections in the order in which the instrument heard them, one entry per run of
// requests on one connection, and whether each appears once: a connection that comes
// back after another was heard means that two were in use at the same time.
std::vector<int> connection_runs(const sim::Instrument& inst);
bool each_once(std::vector<int> runs);

// 127.0.0.1:69, where a simulated instrument asks for its firmware (the address of its
// Modbus client, which the system picks for every loopback connection): held by one test
// process at a time, from construction to destruction.
class LoopbackTftpPort {
public:
    LoopbackTftpPort();
    ~LoopbackTftpPort();
    LoopbackTftpPort(const LoopbackTftpPort&) = delete;
    LoopbackTftpPort& operator=(const LoopbackTftpPort&) = delete;

private:
    int m_fd = -1;
};

// A UDP port that `ip` (an address of this process) can be bound to now, below the range
// the system hands out to sockets that send unbound, so nothing takes it by chance: a test's
// own stand-in for a port of the instrument protocol that another program on the machine
// may hold on every address (0.0.0.0). 0 when there is none.
unsigned own_udp_port(const std::string& ip);

// A UDP port on one address held by this process, as another program would hold it, from
// construction to destruction. `held` is false (and the reason in `reason`) when the bind
// failed.
class HeldUdpPort {
public:
    HeldUdpPort(const std::string& ip, unsigned port);
    ~HeldUdpPort();
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;
    bool held = false;
    std::string reason;

private:
    int m_fd = -1;
};

} // namespace testsupport
