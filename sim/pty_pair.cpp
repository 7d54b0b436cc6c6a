// Two connected pseudo-terminals made by a socat child process, standing in for the serial
// cable between the workstation and the instruments.
#include "sim/sim.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace sim {

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits for the child to end, up to `tries` steps of 10 ms; true when it was reaped.
bool reap(pid_t pid, int tries)
{
    for (int i = 0; i < tries; ++i) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

struct PtyPair::Impl {
    std::string dir, a, b, log;
    pid_t pid = -1;
    termios fresh{};          // the workstation end's settings as made
    bool fresh_known = false;
};

PtyPair::PtyPair() : m_impl(std::make_unique<Impl>()) {}

PtyPair::~PtyPair() { stop(); }

const std::string& PtyPair::a() const { return m_impl->a; }

const std::string& PtyPair::b() const { return m_impl->b; }

bool PtyPair::start(std::string* error)
{
    Impl& d = *m_impl;
    if (d.pid > 0)
        return true;
    char templ[] = "/tmp/qmt-pty-XXXXXX";
    if (!::mkdtemp(templ)) {
        if (error)
            *error = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    d.dir = templ;
    d.a = d.dir + "/a";
    d.b = d.dir + "/b";
    d.log = d.dir + "/socat.log";
    return bring_back(error);
}

bool PtyPair::bring_back(std::string* error)
{
    Impl& d = *m_impl;
    if (d.pid > 0 || d.dir.empty())
        return d.pid > 0;
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        stop();
        return false;
    };
    // Everything the child needs is made before fork: after it only exec-safe calls.
    std::vector<std::string> args = {"socat", "-d", "-d", "pty,raw,echo=0,link=" + d.a,
                                     "pty,raw,echo=0,link=" + d.b};
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log_fd = ::open(d.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (null_fd < 0 || log_fd < 0) {
        const std::string msg = std::string("open: ") + std::strerror(errno);
        if (null_fd >= 0)
            ::close(null_fd);
        if (log_fd >= 0)
            ::close(log_fd);
        return fail(msg);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::close_range(3, ~0u, 0); // no test socket or serial line may live on in socat
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(null_fd);
    ::close(log_fd);
    if (pid < 0)
        return fail(std::string("fork: ") + std::strerror(fork_errno));
    d.pid = pid;

    // socat makes the links once both ptys exist; give it a few seconds on a busy machine.
    for (int i = 0; i < 500; ++i) {
        if (exists(d.a) && exists(d.b)) {
            const int fd = ::open(d.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            d.fresh_known = fd >= 0 && ::tcgetattr(fd, &d.fresh) == 0;
            if (fd >= 0)
                ::close(fd);
            return true;
        }
        if (::waitpid(d.pid, nullptr, WNOHANG) == d.pid) {
            d.pid = -1;
            return fail("socat ended at once (is it installed?)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("socat made no pty links in " + d.dir);
}

void PtyPair::reset_b()
{
    Impl& d = *m_impl;
    if (!d.fresh_known || d.pid <= 0)
        return;
    const int fd = ::open(d.b.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ::tcsetattr(fd, TCSANOW, &d.fresh);
    ::close(fd);
}

void PtyPair::take_away()
{
    Impl& d = *m_impl;
    if (d.pid > 0) {
        ::kill(d.pid, SIGTERM);
        if (!reap(d.pid, 300)) {
            ::kill(d.pid, SIGKILL);
            ::waitpid(d.pid, nullptr, 0);
        }
        d.pid = -1;
    }
    // socat removes its links on SIGTERM, not on SIGKILL.
    ::unlink(d.a.c_str());
    ::unlink(d.b.c_str());
}

void PtyPair::stop()
{
    Impl& d = *m_impl;
    take_away();
    if (!d.dir.empty()) {
        // socat removes its links on SIGTERM; whatever is left goes here.
        for (const std::string* p : {&d.a, &d.b, &d.log})
            ::unlink(p->c_str());
        ::rmdir(d.dir.c_str());
        d.dir.clear();
    }
}

} // namespace sim
