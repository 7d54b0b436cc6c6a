/*
 * Interposes rename, renameat2, link, linkat, flock, fsync and the stat family by defining them in
 * the program, so the program's calls reach these before the C library's. Each wrapper reads the
 * hooks a ScopedSyscallHooks published in g_hooks. When a hook returns a nonzero error number, the
 * wrapper sets errno and returns -1 without calling the system; otherwise it forwards to the next
 * definition found through dlsym(RTLD_NEXT). The stat wrappers overwrite st_ino with the inode
 * hook's number. FixedFile sets an immutable or append-only inode flag for its lifetime, and
 * act_as layers refusals onto a SyscallHooks to imitate each entry of kFileSystemKinds.
 */
#include "tests/file_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <functional>
#include <utility>

namespace testsupport {
namespace {

// The hooks in force, or null. The pointee belongs to the ScopedSyscallHooks that stored it. Every
// wrapper loads this pointer afresh on each call.
std::atomic<const SyscallHooks*> g_hooks{nullptr};

// Sets or clears an inode flag (immutable, append-only): 0, or the error number.
int set_flag(const wxString& path, int flag, bool on)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO or device. O_NOFOLLOW makes a symbolic link
    // fail the open with an error rather than flag the file it leads to.
    const int fd = ::open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = 0;
    // Read-modify-write: the current flags are read first, so only `flag` changes and every other
    // inode flag on the file stays as it was.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        flags = on ? flags | flag : flags & ~flag;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = errno;
    }
    ::close(fd);
    // The errno of the first failing ioctl, or 0. The descriptor is closed on both paths.
    return error;
}

// The definition of `name` that follows this program's in the lookup order, so a wrapper can
// forward to the C library. It is null when dlsym finds none.
template <typename F>
F next_definition(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Hooks that carry an inode numbering, else null. The stat wrappers treat null as "leave st_ino
// alone".
const SyscallHooks* inode_hooks()
{
    const SyscallHooks* hooks = g_hooks.load();
    return hooks && hooks->inode ? hooks : nullptr;
}

// The name a descriptor was opened under, as it is now.
std::string name_of(int fd)
{
    // The result is built from the count readlink returns, since readlink adds no terminator. It
    // is empty when readlink fails, and a name longer than 4095 bytes comes back cut.
    char link[64], name[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, name, sizeof name - 1);
    return n > 0 ? std::string(name, static_cast<size_t>(n)) : std::string();
}

// `path` as seen from the folder open at `dir`.
std::string name_at(int dir, const char* path)
{
    // Absolute paths and paths relative to the working folder pass unchanged. Otherwise the
    // folder's current name is prefixed: a dir naming /tmp/a with path "b" gives "/tmp/a/b".
    if (path[0] == '/' || dir == AT_FDCWD)
        return path;
    return name_of(dir) + "/" + path;
}

template <typename Stat>
int numbered(int rc, const std::string& name, Stat* st)
{
    // st_ino is replaced only after a successful stat, with the hook's number cast to the field's
    // own type. A failed call keeps its return code and leaves the buffer as the system left it.
    if (rc == 0)
        if (const SyscallHooks* hooks = inode_hooks())
            st->st_ino = static_cast<decltype(st->st_ino)>(hooks->inode(name));
    return rc;
}

void step(const char* call)
{
    // The wrappers call this before consulting their own hook, so a test that ends the process
    // here stops before the call takes any effect.
    if (const SyscallHooks* hooks = g_hooks.load(); hooks && hooks->step)
        hooks->step(call);
}

} // namespace

// Publishes the member copy of the hooks, which stays valid until the destructor clears the
// pointer.
ScopedSyscallHooks::ScopedSyscallHooks(SyscallHooks hooks) : m_hooks(std::move(hooks)) { g_hooks = &m_hooks; }

// The pointer is cleared, not restored to an earlier value, so two of these objects cannot nest.
ScopedSyscallHooks::~ScopedSyscallHooks() { g_hooks = nullptr; }

FixedFile::FixedFile(const wxString& path, How how)
    : m_path(path), m_flag(how == How::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL)
{
    const int error = set_flag(path, m_flag, true);
    // The destructor takes the flag off only when this object put it there.
    m_made = error == 0;
    // A refusal is a non-fatal test failure carrying strerror of the error. The object still
    // constructs, with made() false.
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

// Each row gives a name, then whether that kind makes hard links, takes renameat2 flags and keeps
// inode numbers. Only the first row has all three; each other row lacks one or two, which act_as
// turns into hooks.
const FileSystemKind kFileSystemKinds[5] = {
    {"ext4", true, true, true},
    {"no hard links (vfat)", false, true, true},
    {"no renameat2 flags", true, false, true},
    {"neither hard links nor renameat2 flags", false, false, true},
    {"inode numbers not kept (sshfs)", true, true, false},
};

// Adds refusals on top of the hooks the test already set, so call it after setting them.
void act_as(const FileSystemKind& kind, SyscallHooks& hooks)
{
    if (!kind.links)
        hooks.link = [](const char*, const char*) { return EPERM; };
    if (!kind.flags) {
        // Captures the test's renameat2 hook by value before overwriting it. Calls with flags fail
        // with EINVAL and never reach that hook; calls without flags go to it, or straight on (0)
        // when there was none.
        hooks.renameat2 = [inner = hooks.renameat2](const char* from, const char* to, unsigned flags) {
            if (flags != 0)
                return EINVAL;
            return inner ? inner(from, to, flags) : 0;
        };
    }
    if (!kind.inodes)
        hooks.inode = [](const std::string& path) { return static_cast<unsigned long long>(std::hash<std::string>()(path)); };
}

// Imitates only the refusal. It returns EBADF for an exclusive lock on a read-only descriptor or a
// shared lock on a write-only one, else 0 so the real flock goes ahead. Example: LOCK_EX on an
// O_RDONLY descriptor makes flock return -1 with errno EBADF.
int record_lock_flock(int fd, int operation)
{
    // O_ACCMODE keeps only the access mode. If fcntl fails, it returns -1; its masked bits match
    // neither O_RDONLY nor O_WRONLY, so nothing is refused.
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
    // Resolved once, on the first call, into a function-local static. A nonzero hook result
    // becomes errno with a -1 return; zero lets the call through.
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
    // Unlike the other wrappers here, flock reports no step.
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
    // The observing hook runs first, then the error hook, so a test sees every sync, including one
    // it then fails.
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->fsync)
        hooks->fsync(fd);
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->fsync_error)
        if (const int error = hooks->fsync_error(fd)) {
            errno = error;
            return -1;
        }
    return next(fd);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    static const auto next =
        testsupport::next_definition<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    testsupport::step("renameat2");
    // The hook gets only the two names as given, not the folders they are relative to. The system
    // call still gets the folders and the flags.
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
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->link)
        if (const int error = hooks->link(from, to)) {
            errno = error;
            return -1;
        }
    return next(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    static const auto next =
        testsupport::next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    testsupport::step("linkat");
    // linkat shares the link hook with link and passes it only the names. Its folders and flags go
    // only to the system.
    if (const testsupport::SyscallHooks* hooks = testsupport::g_hooks.load(); hooks && hooks->link)
        if (const int error = hooks->link(from, to)) {
            errno = error;
            return -1;
        }
    return next(from_dir, from, to_dir, to, flags);
}

// The stat family, for the inode numbers a test gives. Defined under their symbols
// names: with large-file offsets the headers send callers to the "64" names, which are the
// same calls here. The next definitions are looked up as the program loads: a sanitizer's
// symbolizer calls these too, and a dlsym made first from inside it breaks the sanitizer.
namespace {

// Returns the cached next definition, looking it up and storing it on first use. Threads that race
// here each look up and store the same address.
template <typename F>
F resolved(std::atomic<F>& slot, const char* name)
{
    F f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = testsupport::next_definition<F>(name);
        slot.store(f, std::memory_order_release);
    }
    return f;
}

using StatByName = int (*)(const char*, struct stat*);
using StatOfFd = int (*)(int, struct stat*);
using StatAt = int (*)(int, const char*, struct stat*, int);
std::atomic<StatByName> g_stat{nullptr}, g_lstat{nullptr}, g_stat64{nullptr}, g_lstat64{nullptr};
std::atomic<StatOfFd> g_fstat{nullptr}, g_fstat64{nullptr};
std::atomic<StatAt> g_fstatat{nullptr}, g_fstatat64{nullptr};

// Runs before main. It fills each slot for its side effect, so later calls through resolved only
// load a pointer.
__attribute__((constructor)) void resolve_stat_calls()
{
    resolved(g_stat, "stat");
    resolved(g_lstat, "lstat");
    resolved(g_stat64, "stat64");
    resolved(g_lstat64, "lstat64");
    resolved(g_fstat, "fstat");
    resolved(g_fstat64, "fstat64");
    resolved(g_fstatat, "fstatat");
    resolved(g_fstatat64, "fstatat64");
}

} // namespace

// Each generated function is named qmt_NAME in C++ but carries the assembler symbol NAME, so the
// linker takes it as that C library call. The real call always runs first; st_ino is renumbered
// afterwards only when an inode hook is set.
#define QMT_STAT_BY_NAME(NAME)                                                                      \
    extern "C" int qmt_##NAME(const char* path, struct stat* st) __asm__(#NAME);                   \
    extern "C" int qmt_##NAME(const char* path, struct stat* st)                                    \
    {                                                                                                \
        const int rc = resolved(g_##NAME, #NAME)(path, st);                                          \
        return testsupport::inode_hooks() ? testsupport::numbered(rc, path, st) : rc;               \
    }
QMT_STAT_BY_NAME(stat)
QMT_STAT_BY_NAME(lstat)
QMT_STAT_BY_NAME(stat64)
QMT_STAT_BY_NAME(lstat64)
#undef QMT_STAT_BY_NAME

#define QMT_STAT_OF_FD(NAME)                                                                        \
    extern "C" int qmt_##NAME(int fd, struct stat* st) __asm__(#NAME);                             \
    extern "C" int qmt_##NAME(int fd, struct stat* st)                                              \
    {                                                                                                \
        const int rc = resolved(g_##NAME, #NAME)(fd, st);                                            \
        return testsupport::inode_hooks() ? testsupport::numbered(rc, testsupport::name_of(fd), st) : rc; \
    }
QMT_STAT_OF_FD(fstat)
QMT_STAT_OF_FD(fstat64)
#undef QMT_STAT_OF_FD

#define QMT_STAT_AT(NAME)                                                                           \
    extern "C" int qmt_##NAME(int dir, const char* path, struct stat* st, int flags) __asm__(#NAME); \
    extern "C" int qmt_##NAME(int dir, const char* path, struct stat* st, int flags)                \
    {                                                                                                \
        const int rc = resolved(g_##NAME, #NAME)(dir, path, st, flags);                              \
        return testsupport::inode_hooks() ? testsupport::numbered(rc, testsupport::name_at(dir, path), st) : rc; \
    }
QMT_STAT_AT(fstatat)
QMT_STAT_AT(fstatat64)
#undef QMT_STAT_AT
