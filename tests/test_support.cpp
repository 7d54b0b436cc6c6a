#include "tests/test_support.h"

#include "device/atomicfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/utils.h>
#include <wx/wxsqlite3.h>
#include <wx/xml/xml.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// ThreadSanitizer, for every test program: the toolkit's own libraries (GTK and what lies beneath it) are not built
// for it, so the races it reports inside them (their private threads: font loading, the
// accessibility bus) are noise; what the workstation's own threads do is still checked.
// A detached wx thread's very last act, inside the toolkit after its end signal, takes a
// toolkit-wide mutex that nothing orders with that mutex's destruction at process exit:
// only a destroy that is itself the racing access is let through.
extern "C" const char* __tsan_default_suppressions()
{
    return "race_top:pthread_mutex_destroy\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libgdk-3.so\n"
           "race:libgtk-3.so\n"
           "race:libcairo.so\n"
           "race:libharfbuzz.so\n"
           "race:libdbus-1.so\n"
           "race:libatk-bridge-2.0.so\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgtk-3.so\n"
           "deadlock:libfontconfig.so\n";
}

namespace testsupport {

void fail_on_wx_assert(const wxString& file, int line, const wxString& func,
                       const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion failed in " << func.utf8_str()
                                          << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

void report_no_display()
{
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "cannot start the toolkit: no X display at DISPLAY=\"%s\" (an Xvfb run without "
                 "-noreset drops the clients that connect while it resets)\n",
                 display ? display : "");
}

ScopedLocale::ScopedLocale(const char* name)
{
    const char* n = std::setlocale(LC_NUMERIC, nullptr);
    const char* t = std::setlocale(LC_TIME, nullptr);
    m_numeric = n ? n : "C";
    m_time = t ? t : "C";
    m_ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    if (m_ok)
        std::setlocale(LC_TIME, name);
}

ScopedLocale::~ScopedLocale()
{
    std::setlocale(LC_NUMERIC, m_numeric.c_str());
    std::setlocale(LC_TIME, m_time.c_str());
}

LogCapture::LogCapture() : m_old(wxLog::SetActiveTarget(this)) {}

LogCapture::~LogCapture() { wxLog::SetActiveTarget(m_old); }

std::vector<std::pair<wxLogLevel, wxString>> LogCapture::entries() const
{
    wxCriticalSectionLocker lock(m_cs);
    return m_entries;
}

int LogCapture::count(const wxString& text) const
{
    wxCriticalSectionLocker lock(m_cs);
    int n = 0;
    for (const auto& e : m_entries)
        if (e.second == text)
            ++n;
    return n;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    wxCriticalSectionLocker lock(m_cs);
    m_entries.emplace_back(level, msg);
}

// ctest runs every test case as a process of its own, many at once: the two middle
// octets come from the process id, so concurrent test processes never share an address.
std::string loopback(int n)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) +
           "." + std::to_string(n);
}

wxString read_file(const wxString& path)
{
    // To its end, as long as it is: a file that a running program appends to (its standard
    // error) may grow between a size taken first and the read.
    std::FILE* f = std::fopen(path.fn_str(), "rb");
    if (!f)
        return wxString();
    std::string bytes;
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, n);
    std::fclose(f);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

void write_file(const wxString& path, const wxString& text)
{
    wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    wxFFile f(path, "wb");
    ASSERT_TRUE(f.IsOpened()) << path;
    ASSERT_TRUE(f.Write(text, wxConvUTF8));
}

std::vector<wxString> files_in(const wxString& dir)
{
    std::vector<wxString> names;
    wxDir d(dir);
    wxString name;
    for (bool ok = d.IsOpened() && d.GetFirst(&name); ok; ok = d.GetNext(&name))
        names.push_back(name);
    return names;
}

int count_children(const wxXmlNode* node, const wxString& name)
{
    int n = 0;
    for (const wxXmlNode* c = node ? node->GetChildren() : nullptr; c; c = c->GetNext())
        n += c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name;
    return n;
}

const wxXmlNode* child_named(const wxXmlNode* node, const wxString& name)
{
    for (const wxXmlNode* c = node ? node->GetChildren() : nullptr; c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE && c->GetName() == name)
            return c;
    return nullptr;
}

wxString settings_xml(const wxString& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-desk-settings>" + body +
           "</qmt-desk-settings>\n";
}

TempDir::TempDir(const wxString& name)
{
    static int serial = 0;
    m_path = wxString::Format("%s/qmt-%s-%d-%d/", wxFileName::GetTempDir(), name,
                              static_cast<int>(getpid()), ++serial);
    wxFileName::Mkdir(m_path, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
}

TempDir::~TempDir() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }

// wx creates some objects of its worker-thread logging lazily, in the first thread that
// logs. wx itself is not built for ThreadSanitizer, which then cannot see that the
// threads logging later are ordered after that creation; one joined thread that logs
// first makes the order visible.
void warm_up_worker_logging()
{
    class Logger : public wxThread {
    public:
        Logger() : wxThread(wxTHREAD_JOINABLE) {}
        ExitCode Entry() override
        {
            wxLogDebug("test worker logging ready");
            return nullptr;
        }
    } logger;
    if (logger.Run() == wxTHREAD_NO_ERROR)
        logger.Wait();
    wxLog::FlushActive();
}

TcpInstrument::TcpInstrument(int n, const sim::Qmt880Options& options)
    : ip(loopback(n)), inst(options), server(inst, ip)
{
    std::string error;
    started = server.start(&error);
    EXPECT_TRUE(started) << error;
}

std::vector<int> connection_runs(const sim::Instrument& inst)
{
    std::vector<int> runs;
    for (const sim::Request& r : inst.requests())
        if (runs.empty() || runs.back() != r.connection)
            runs.push_back(r.connection);
    return runs;
}

bool each_once(std::vector<int> runs)
{
    std::sort(runs.begin(), runs.end());
    return std::adjacent_find(runs.begin(), runs.end()) == runs.end();
}

LoopbackTftpPort::LoopbackTftpPort()
{
    m_fd = open("/tmp/qmt-tests-tftp-127.0.0.1.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        flock(m_fd, LOCK_EX);
}

LoopbackTftpPort::~LoopbackTftpPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

unsigned own_udp_port(const std::string& ip)
{
    // The addresses are this process's own: only a program bound to every address can
    // stand in the way, and the first port it leaves free is taken.
    for (unsigned port = 20001; port < 30000; ++port) {
        const HeldUdpPort probe(ip, port);
        if (probe.held)
            return port;
    }
    return 0;
}

HeldUdpPort::HeldUdpPort(const std::string& ip, unsigned port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        reason = ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return;
    }
    held = true;
}

HeldUdpPort::~HeldUdpPort()
{
    if (m_fd >= 0)
        close(m_fd);
}


bool as_unprivileged_child(const std::function<bool()>& work, int seconds)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waited < seconds * 10; ++waited) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0)
            return false;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the unprivileged child ran longer than " << seconds << " s";
    return false;
}

ChildWriter::ChildWriter(const wxString& path)
{
    const wxString folder = wxFileName(canonical_file_name(path)).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    const std::vector<wxString> before = files_in(folder);
    int up[2], go[2];
    if (pipe2(up, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    m_pid = fork();
    if (m_pid == 0) {
        AtomicFile file;
        const char started = file.Open(path) && file.Write("partial", 7) && file.Check() ? '1' : '0';
        (void)!::write(up[1], &started, 1);
        char c = 0;
        if (::read(go[0], &c, 1) != 1)
            _exit(3);
        _exit(file.Commit() ? 0 : 1);
    }
    ::close(up[1]);
    ::close(go[0]);
    m_go = go[1];
    char started = 0;
    pollfd p{up[0], POLLIN, 0};
    const bool reported = m_pid > 0 && ::poll(&p, 1, 30000) == 1 && ::read(up[0], &started, 1) == 1;
    ::close(up[0]);
    if (!reported || started != '1') {
        ADD_FAILURE() << "the child writer of " << path << " did not start its write";
        Kill();
        return;
    }
    for (const wxString& name : files_in(folder))
        if (std::find(before.begin(), before.end(), name) == before.end())
            m_temp = folder + name;
    EXPECT_FALSE(m_temp.empty()) << "no temporary beside " << path;
}

ChildWriter::~ChildWriter()
{
    Kill();
    if (m_go >= 0)
        ::close(m_go);
}

void ChildWriter::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

bool ChildWriter::Finish()
{
    if (m_pid <= 0 || ::write(m_go, "g", 1) != 1)
        return false;
    const int status = Wait();
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ChildWriter::Wait()
{
    int status = 0;
    for (int waited = 0; waited < 300; ++waited) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        usleep(100000);
    }
    ADD_FAILURE() << "the child writer did not end within 30 s";
    Kill();
    return -1;
}

bool drop_base_id_indexes(const wxString& db_path)
{
    wxSQLite3Database db;
    db.Open(db_path);
    std::vector<wxString> names;
    {
        wxSQLite3ResultSet rows =
            db.ExecuteQuery("SELECT name FROM sqlite_master WHERE name LIKE '%BaseIndex';");
        while (rows.NextRow())
            names.push_back(rows.GetString(0));
    }
    for (const wxString& n : names)
        db.ExecuteUpdate("DROP INDEX \"" + n + "\";");
    return !names.empty();
}

} // namespace testsupport
