#include "tests/file_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace testsupport {
namespace {

std::atomic<const SyscallHooks*> g_hooks{nullptr};

// Sets or clears an inode flag (immutable, append-only): 0, or the error number.
int set_flag(const wxString& path, int flag, bool on)
{
    const int fd = ::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        flags = on ? flags | flag : flags & ~flag;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = errno;
    }
    ::close(fd);
    return error;
}

template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void step(const char* call)
{
    if (const SyscallHooks* hooks = g_hooks.load(); hooks && hooks->step)
        hooks->step(call);
}

} // namespace

ScopedSyscallHooks::ScopedSyscallHooks(SyscallHooks hooks) : m_hooks(std::move(hooks)) { g_hooks = &m_hooks; }

ScopedSyscallHooks::~ScopedSyscallHooks() { g_hooks = nullptr; }

FixedFile::FixedFile(const wxString& path, How how)
    : m_path(path), m_flag(how == How::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL)
{
    const int error = set_flag(path, m_flag, true);
    m_made = error == 0;
    EXPECT_TRUE(m_made) << "cannot make " << path << (how == How::Immutable ? " immutable: " : " append-only: ")
                        << std::strerror(error);
}

FixedFile::~FixedFile()
{
    if (m_made) {
        const int error = set_flag(m_path, m_flag, false);
        EXPECT_EQ(error, 0) << "cannot take the flag off " << m_path << " again: " << std::strerror(error);
    }
}

int record_lock_flock(int fd, int operation)
{
    const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if ((operation & LOCK_EX) && mode == O_RDONLY)
        return EBADF;
    if ((operation & LOCK_SH) && mode == O_WRONLY)
        return EBADF;
    return 0;
}

} // namespace testsupport

// Defined in the program, these come before the C library's for every caller in it.
extern "C" int rename(const char* from, const char* to)
{
    static const auto next = testsupport::next_definition<int (*)(const char*, const char*)>("rename");
    testsupport::step("rename");
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->rename)
        if (const int error = hooks->rename(from, to)) {
            errno = error;
            return -1;
        }
    return next(from, to);
}

extern "C" int flock(int fd, int operation)
{
    static const auto next = testsupport::next_definition<int (*)(int, int)>("flock");
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->flock)
        if (const int error = hooks->flock(fd, operation)) {
            errno = error;
            return -1;
        }
    return next(fd, operation);
}

extern "C" int fsync(int fd)
{
    static const auto next = testsupport::next_definition<int (*)(int)>("fsync");
    testsupport::step("fsync");
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->fsync)
        hooks->fsync(fd);
    return next(fd);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    static const auto next =
        testsupport::next_definition<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    testsupport::step("renameat2");
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->renameat2)
        if (const int error = hooks->renameat2(from, to, flags)) {
            errno = error;
            return -1;
        }
    return next(from_dir, from, to_dir, to, flags);
}

extern "C" int link(const char* from, const char* to)
{
    static const auto next = testsupport::next_definition<int (*)(const char*, const char*)>("link");
    testsupport::step("link");
    return next(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    static const auto next =
        testsupport::next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    testsupport::step("linkat");
    return next(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path)
{
    static const auto next = testsupport::next_definition<int (*)(const char*)>("unlink");
    testsupport::step("unlink");
    return next(path);
}
