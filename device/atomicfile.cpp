#include "device/atomicfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

std::string native(const wxString& path)
{
    const wxCharBuffer b = path.fn_str();
    return b.data() ? std::string(b.data()) : std::string();
}

wxString from_native(const std::string& path) { return wxString(path.c_str(), *wxConvFileName); }

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                std::fclose(status);
                return static_cast<mode_t>(std::strtol(line + 6, nullptr, 8));
            }
        }
        std::fclose(status);
    }
    return 022;
}


// What marks a writer's temporary: the target's name, this, and six random letters or
// digits (mkostemp's).
constexpr char kTempMark[] = ".qmt-tmp-";
constexpr size_t kTempRandom = 6;
constexpr size_t kTempTail = sizeof kTempMark - 1 + kTempRandom;

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void split_path(const std::string& path, std::string& dir, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path)
{
    std::string dir, name;
    split_path(path, dir, name);
    return dir;
}

// The part of the target's name that its temporaries (or its saved copies, with their
// longer tail) begin with: the whole name, or as much of it as leaves room for the tail
// within the folder's longest name (cut between two characters), so that a long name still
// gets one.
std::string temporary_stem(const std::string& dir, const std::string& name, size_t tail = kTempTail)
{
    const long most = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    const size_t limit = most > 0 ? static_cast<size_t>(most) : NAME_MAX;
    if (name.size() + tail <= limit)
        return name;
    size_t keep = limit > tail ? limit - tail : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep);
}

bool is_temporary_of(const char* entry, const std::string& stem)
{
    const size_t length = std::strlen(entry);
    const size_t head = stem.size() + sizeof kTempMark - 1;
    if (length != head + kTempRandom || stem.compare(0, stem.size(), entry, stem.size()) != 0 ||
        std::strncmp(entry + stem.size(), kTempMark, sizeof kTempMark - 1) != 0)
        return false;
    return std::all_of(entry + head, entry + length, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// The first name for a temporary of `target`, the random part still to be filled in.
std::string temporary_pattern(const std::string& target)
{
    std::string dir, name;
    split_path(target, dir, name);
    return target.substr(0, target.size() - name.size()) + temporary_stem(dir, name) + kTempMark +
           std::string(kTempRandom, 'X');
}

// A name for a temporary of `target`, its random part filled in (as mkostemp's, for a
// name made otherwise than by creating the file).
std::string random_temporary_name(const std::string& target)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = temporary_pattern(target);
    unsigned char random[kTempRandom];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (unsigned char& r : random)
            r = static_cast<unsigned char>(std::rand());
    for (size_t i = 0; i < kTempRandom; ++i)
        name[name.size() - kTempRandom + i] = kLetters[random[i] % (sizeof kLetters - 1)];
    return name;
}

// Pushes the folder's entries (a rename, a removal) to the disk: 0, or the error number.
int sync_folder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// What the plain file open at `fd` holds, read from its start.
bool content_of_fd(int fd, FileContent& content)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    unsigned long long digest = kDigestStart;
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        digest = digest_more(digest, buffer, static_cast<size_t>(n));
        at += n;
    }
    content.size = static_cast<long long>(at);
    content.digest = digest;
    return true;
}

bool content_of(const std::string& path, FileContent& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = content_of_fd(fd, content);
    ::close(fd);
    return read;
}

constexpr int kFixedFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

// True when the file or folder is immutable or append-only: nothing renames or removes it,
// nor, in such a folder, any name.
bool is_fixed(const std::string& path, int open_flags)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | open_flags);
    if (fd < 0)
        return false;
    int flags = 0;
    const bool fixed = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kFixedFlags) != 0;
    ::close(fd);
    return fixed;
}

// What marks a copy of an earlier file that a set keeps aside: no cleanup takes it. After
// the mark, the date and time it was made, and on a second name made in the same second a
// number.
constexpr char kSavedMark[] = ".qmt-saved-";
constexpr size_t kSavedTail = sizeof kSavedMark - 1 + sizeof "YYYYMMDD-HHMMSS-NN" - 1;

// Gives the file `from` (in the folder of `target`) a further name,
// "<target's name>.qmt-saved-<date>-<time>", never one that is there already (a link, unlike
// a rename, refuses a name that exists). The name, or empty with errno.
std::string link_saved_copy(const std::string& from, const std::string& target)
{
    std::string dir, name;
    split_path(target, dir, name);
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    char stamp[32] = "";
    if (::localtime_r(&now, &local))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base =
        target.substr(0, target.size() - name.size()) + temporary_stem(dir, name, kSavedTail) + kSavedMark + stamp;
    for (int n = 1; n < 100; ++n) {
        const std::string saved = n == 1 ? base : base + "-" + std::to_string(n);
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, saved.c_str(), 0) == 0)
            return saved;
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

// Makes the temporary beside `target` and locks it; its descriptor, or -1 with errno.
int make_temporary(const std::string& target, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporary_pattern(target);
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        // On a file system without locks the file is written all the same: no cleanup can
        // lock it either, so none removes it.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        // A cleanup may have taken the name between its creation and the lock (it found
        // the file unlocked): then the name is gone or another's, and a new one is made.
        struct stat mine, named;
        if (::fstat(fd, &mine) == 0 && ::lstat(temp.c_str(), &named) == 0 && same_file(mine, named))
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Removes the unlocked temporaries of the file `target` (links already followed).
int remove_stale_beside(const std::string& target)
{
    std::string dir, name;
    split_path(target, dir, name);
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return 0;
    const std::string stem = temporary_stem(dir, name);
    const int dfd = ::dirfd(folder);
    const uid_t me = ::geteuid();
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!is_temporary_of(entry->d_name, stem))
            continue;
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by nobody: its writer is gone. The name must still be the file locked here,
        // or it would be someone else's that took the name meanwhile. A shared lock is
        // enough to see that no writer holds its exclusive one, and it is the one granted
        // on a read-only descriptor where flock is emulated by record locks (NFS).
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == me &&
            ::flock(fd, LOCK_SH | LOCK_NB) == 0 &&
            ::fstatat(dfd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named) &&
            ::unlinkat(dfd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(folder);
    return removed;
}

bool has_database_header(const std::string& path)
{
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[16];
    const bool yes = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                     std::memcmp(head, kHeader, sizeof head) == 0;
    ::close(fd);
    return yes;
}

} // namespace

unsigned long long digest_more(unsigned long long digest, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        digest = (digest ^ static_cast<unsigned char>(data[i])) * 1099511628211ULL;
    return digest;
}

bool file_content(const wxString& path, FileContent& content)
{
    const int fd = ::open(native(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = content_of_fd(fd, content);
    ::close(fd);
    return read;
}

std::string real_path(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string r(real);
    std::free(real);
    return r;
}

int remove_stale_temporaries(const wxString& path)
{
    std::string target = native(path);
    struct stat st;
    // The temporaries of a link's writes lie beside the file it leads to.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        target = real_path(target);
        if (target.empty())
            return 0;
    }
    return remove_stale_beside(target);
}

wxString canonical_file_name(const wxString& path)
{
    const std::string p = native(path);
    std::string real = real_path(p);
    if (!real.empty())
        return from_native(real);
    // Not there (yet): the folder resolved, the name as it is.
    std::string dir, name;
    split_path(p, dir, name);
    real = real_path(dir);
    if (real.empty())
        return path;
    return from_native(real == "/" ? "/" + name : real + "/" + name);
}

bool is_database_file(const wxString& path)
{
    const std::string p = native(path);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && has_database_header(p))
        return true;
    for (const char* side : {"-journal", "-wal", "-shm"}) {
        const size_t n = std::strlen(side);
        if (p.size() > n && p.compare(p.size() - n, n, side) == 0) {
            const std::string base = p.substr(0, p.size() - n);
            if (::stat(base.c_str(), &st) == 0 && S_ISREG(st.st_mode) && has_database_header(base))
                return true;
        }
    }
    return false;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(Fault fault, int error_number)
{
    if (m_fault == Fault::None) {
        m_fault = fault;
        m_errno = error_number;
    }
    return false;
}

bool AtomicFile::Open(const wxString& path)
{
    Discard();
    m_path = path;
    m_target = path;
    m_fault = Fault::None;
    m_errno = 0;
    m_replaces = false;
    std::string target = native(path);
    struct stat st;
    // A link keeps being a link: the file it leads to is what gets replaced.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::string real = real_path(target);
        if (real.empty())
            return Fail(Fault::Create, errno);
        target = real;
        m_target = from_native(real);
    }
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Fail(Fault::NotRegular, 0);
        m_replaces = true;
    } else if (errno != ENOENT) {
        return Fail(Fault::Create, errno);
    }
    if (is_database_file(m_target))
        return Fail(Fault::Database, 0);
    // A folder that is append-only takes the temporary but never lets it be renamed or
    // removed: each attempt would leave one behind, found only at the commit. An immutable
    // one refuses it anyway; both are refused here, before anything is made or asked for.
    if (is_fixed(folder_of(target), O_DIRECTORY))
        return Fail(Fault::Create, EPERM);
    std::string temp;
    const int fd = make_temporary(target, temp);
    if (fd < 0)
        return Fail(Fault::Create, errno);
    m_temp = from_native(temp);
    // What writers of this target that were killed left: as large as their files, and
    // never used again.
    remove_stale_beside(target);
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        m_temp.clear();
        return Fail(Fault::Create, e);
    }
    return true;
}

bool AtomicFile::Write(const void* data, size_t size)
{
    if (!m_file || m_fault != Fault::None)
        return false;
    if (size > 0 && std::fwrite(data, 1, size, m_file) != size)
        return Fail(Fault::Write, errno ? errno : EIO);
    return true;
}

bool AtomicFile::Resize(uint64_t size)
{
    if (!m_file || m_fault != Fault::None)
        return false;
    const int fd = fileno(m_file);
    if (size > 0) {
        int rc;
        while ((rc = ::fallocate(fd, 0, 0, static_cast<off_t>(size))) != 0 && errno == EINTR) {
        }
        // A file system that cannot reserve (some network and FUSE ones) gets a file that
        // is only sized: a full disk then shows at the write that meets it.
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return Fail(Fault::Write, errno);
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return Fail(Fault::Write, errno);
    return true;
}

bool AtomicFile::WriteAt(const void* data, size_t size, uint64_t offset)
{
    if (!m_file || m_fault != Fault::None)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fileno(m_file), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without a reason has met the end of the disk.
        if (n <= 0)
            return Fail(Fault::Write, n < 0 ? errno : ENOSPC);
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool AtomicFile::Check()
{
    if (!m_file || m_fault != Fault::None)
        return false;
    errno = 0;
    if (std::fflush(m_file) != 0 || std::ferror(m_file))
        return Fail(Fault::Write, errno ? errno : EIO);
    return true;
}

bool AtomicFile::Finish()
{
    if (!m_file || !Check()) {
        Discard();
        return false;
    }
    const int fd = fileno(m_file);
    struct stat st;
    const std::string target = native(m_target);
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~current_umask();
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        Fail(Fault::Write, errno);
    // The lock is held until the rename: closed and unlocked, the temporary would look like
    // a killed writer's to a cleanup.
    m_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0)
        Fail(Fault::Write, errno);
    if (m_fault != Fault::None) {
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::Commit()
{
    if (!Finish())
        return false;
    const std::string target = native(m_target);
    if (std::rename(native(m_temp).c_str(), target.c_str()) != 0) {
        Fail(Fault::Replace, errno);
        Discard();
        return false;
    }
    m_temp.clear();
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    // Without it a power cut could still bring back the old name's file.
    sync_folder(folder_of(target));
    return true;
}

namespace {

// Gives `from` a second name from `aside`, never one that is there (a link refuses it):
// 0, or the system's error number.
int link_aside(const std::string& from, const std::function<std::string()>& aside, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = aside();
        if (name.empty())
            return ENAMETOOLONG;
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), 0) == 0)
            return 0;
        if (errno != EEXIST) {
            const int err = errno;
            name.clear();
            return err;
        }
    }
    name.clear();
    return EEXIST;
}

// Gives `from` a further name, a temporary's beside it: 0, or the system's error number.
int link_own(const std::string& from, std::string& name)
{
    return link_aside(from, [&] { return random_temporary_name(from); }, name);
}

// The file system makes no hard links (FAT, some network and FUSE ones).
bool without_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }
// The file system (or the kernel) takes no flags to rename.
bool without_rename_flags(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Renames `from` to a name from `aside`, never over a file that is there where the file
// system can refuse that (elsewhere the name was free when `aside` chose it): 0, or the
// system's error number.
int rename_aside(const std::string& from, const std::function<std::string()>& aside, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = aside();
        if (name.empty())
            return ENAMETOOLONG;
        int err = 0;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) != 0) {
            err = errno;
            if (without_rename_flags(err))
                err = std::rename(from.c_str(), name.c_str()) == 0 ? 0 : errno;
        }
        if (err == 0)
            return 0;
        if (err != EEXIST) {
            name.clear();
            return err;
        }
    }
    name.clear();
    return EEXIST;
}

// Where no hard link can be made: a copy of the plain file `from` under a name from
// `aside`. It is written and synced under a temporary's name (which the next cleanup takes
// when a kill stops the copy) and renamed once complete. 0, or the system's error number.
int copy_aside(const std::string& from, const std::function<std::string()>& aside, std::string& name)
{
    name.clear();
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    std::string temp;
    int out = -1;
    int err = ::fstat(in, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (err == 0 && (out = make_temporary(from, temp)) < 0)
        err = errno;
    char buffer[1 << 16];
    for (off_t at = 0; err == 0;) {
        const ssize_t n = ::pread(in, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t put = 0; put < n && err == 0;) {
            const ssize_t w = ::pwrite(out, buffer + put, static_cast<size_t>(n - put), at + put);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                err = w < 0 ? errno : ENOSPC;
            else
                put += w;
        }
        at += n;
    }
    ::close(in);
    if (err == 0 && (::fchmod(out, st.st_mode & 07777) != 0 || ::fsync(out) != 0))
        err = errno;
    // The temporary's lock is held until it has its lasting name.
    if (err == 0)
        err = rename_aside(temp, aside, name);
    if (err != 0 && out >= 0)
        ::unlink(temp.c_str());
    if (out >= 0)
        ::close(out);
    return err;
}

} // namespace

bool AtomicFile::CommitKeeping(const std::function<bool(const FileContent&)>& known,
                               const std::function<std::string()>& aside, std::vector<std::string>& kept,
                               FileContent* placed)
{
    if (!Finish())
        return false;
    const std::string target = native(m_target);
    const std::string temp = native(m_temp);
    // The bytes written now: a file that holds them loses nothing when it is replaced.
    FileContent mine;
    if (m_lock < 0 || !content_of_fd(m_lock, mine)) {
        Fail(Fault::Write, errno ? errno : EIO);
        Discard();
        return false;
    }
    const auto ours = [&](const FileContent& c) { return c == mine || known(c); };
    // A second name for the plain file at the target: a link, or where the file system
    // makes none, a copy of its bytes.
    const auto keep_aside = [&](std::string& name) {
        const int err = link_aside(target, aside, name);
        return err != 0 && without_links(err) ? copy_aside(target, aside, name) : err;
    };
    // What came off the target under the temporary's name: dropped when it is this
    // writer's, or holds the bytes of the second name given before the switch; anything
    // else is renamed aside (named all along), or at worst left where it is.
    const auto settle = [&](const std::string& before) {
        struct stat out {};
        if (::lstat(temp.c_str(), &out) != 0)
            return;
        FileContent off, named;
        if (S_ISREG(out.st_mode) && content_of(temp, off) &&
            (ours(off) || (!before.empty() && content_of(before, named) && named == off))) {
            ::unlink(temp.c_str());
            return;
        }
        std::string name;
        kept.push_back(rename_aside(temp, aside, name) == 0 ? name : temp);
    };
    const auto done = [&] {
        m_temp.clear();
        if (placed)
            *placed = mine;
        if (m_lock >= 0)
            ::close(m_lock);
        m_lock = -1;
        // Without it a power cut could still bring back the old name's file.
        if (const int err = sync_folder(folder_of(target)))
            return Fail(Fault::Sync, err);
        return true;
    };
    const auto fail = [&](Fault fault, int err, const std::string& before) {
        if (!before.empty())
            ::unlink(before.c_str());
        Fail(fault, err);
        Discard();
        return false;
    };
    // Each pass sees the target anew: another writer may take it away or put one there
    // between two steps. A few passes at most, unless writers keep racing.
    for (int pass = 0; pass < 100; ++pass) {
        struct stat there {};
        if (::lstat(target.c_str(), &there) != 0) {
            if (errno != ENOENT)
                return fail(Fault::Replace, errno, std::string());
            // Nothing there: put in place only where nothing is, still.
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                return done();
            int err = errno;
            if (err == EEXIST)
                continue;
            if (!without_rename_flags(err))
                return fail(Fault::Replace, err, std::string());
            if (::link(temp.c_str(), target.c_str()) == 0) {
                ::unlink(temp.c_str());
                return done();
            }
            err = errno;
            if (err == EEXIST)
                continue;
            if (!without_links(err))
                return fail(Fault::Replace, err, std::string());
            if (std::rename(temp.c_str(), target.c_str()) != 0)
                return fail(Fault::Replace, errno, std::string());
            return done();
        }
        // A file that is not the known one is named before anything else is done; what is
        // no file (a folder put there meanwhile) gets its name by a rename below.
        const bool regular = S_ISREG(there.st_mode);
        FileContent now;
        const bool stranger = !(regular && content_of(target, now) && ours(now));
        std::string before;
        if (stranger) {
            const int err = regular ? keep_aside(before) : link_aside(target, aside, before);
            if (err == ENOENT)
                continue;
            if (err != 0 && (regular || !without_links(err)))
                return fail(Fault::Keep, err, std::string());
        }
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
            if (!before.empty())
                kept.push_back(before);
            settle(before);
            return done();
        }
        const int err = errno;
        if (err == ENOENT) {
            // Taken away meanwhile: a second name given to it stays, as it is no known file.
            if (!before.empty())
                kept.push_back(before);
            continue;
        }
        if (!without_rename_flags(err))
            return fail(Fault::Replace, err, before);
        // No exchange here. The known file at the target is linked under a temporary's
        // name, which a cleanup takes after a kill, never under a kept one: what it holds
        // then is checked once more, so that a file another writer put there after the
        // look above is named as such before the rename takes it off the target.
        if (!stranger) {
            std::string own;
            if (link_own(target, own) == 0) {
                FileContent still;
                const bool known_still = content_of(own, still) && ours(still);
                ::unlink(own.c_str());
                if (!known_still)
                    continue;
            }
        }
        if (before.empty() && stranger) {
            // No file, and no second name for it: renamed aside, the path empty for a moment.
            const int moved = rename_aside(target, aside, before);
            if (moved == ENOENT)
                continue;
            if (moved != 0)
                return fail(Fault::Keep, moved, std::string());
            kept.push_back(before);
            if (std::rename(temp.c_str(), target.c_str()) != 0) {
                const int failed = errno;
                if (std::rename(before.c_str(), target.c_str()) == 0)
                    kept.pop_back();
                Fail(Fault::Replace, failed);
                Discard();
                return false;
            }
            return done();
        }
        if (std::rename(temp.c_str(), target.c_str()) != 0)
            return fail(Fault::Replace, errno, before);
        if (!before.empty())
            kept.push_back(before);
        return done();
    }
    return fail(Fault::Replace, EBUSY, std::string());
}

void AtomicFile::Discard()
{
    // Removed while still locked, so that no cleanup takes it meanwhile.
    if (!m_temp.empty()) {
        ::unlink(native(m_temp).c_str());
        m_temp.clear();
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

AtomicFileSet::~AtomicFileSet() { Discard(); }

void AtomicFileSet::release(Step& step)
{
    if (step.lock >= 0)
        ::close(step.lock);
    step.lock = -1;
    if (step.kept_lock >= 0)
        ::close(step.kept_lock);
    step.kept_lock = -1;
}

bool AtomicFileSet::Add(AtomicFile& file)
{
    if (!file.Finish())
        return false;
    // The set removes it from now on, or puts it in place, and holds its lock till then so
    // that no cleanup takes it for a killed writer's.
    Step step;
    step.path = file.m_path;
    step.temp = native(file.m_temp);
    step.target = native(file.m_target);
    step.lock = file.m_lock;
    m_steps.push_back(step);
    file.m_temp.clear();
    file.m_lock = -1;
    return true;
}

void AtomicFileSet::Remove(const wxString& path)
{
    Step step;
    step.path = path;
    step.target = native(path);
    step.drops = true;
    m_steps.push_back(step);
}

wxString AtomicFileSet::Staged(const wxString& path) const
{
    for (const Step& s : m_steps)
        if (s.path == path && !s.temp.empty())
            return from_native(s.temp);
    return path;
}

namespace {

// Why nothing can be renamed into or removed from the folder (an error number), or 0.
int folder_refuses(const std::string& dir)
{
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    return is_fixed(dir, O_DIRECTORY) ? EPERM : 0;
}

// Gives the file at `path` a second name, a temporary's beside it, held under an exclusive
// lock (a plain file's) so that no cleanup takes it while the set may still need it. A file
// that no descriptor of this user can lock so (a read-only file where flock is emulated by
// record locks, which lock exclusively only a descriptor open for writing; a file system
// without locks) gets a saved copy's name instead, which no cleanup takes (`saved`). Empty
// `kept` when the file system gives none (no hard links, or protected ones for another
// user's file).
void keep_under_second_name(const std::string& path, std::string& kept, int& lock, bool& saved)
{
    saved = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        kept = random_temporary_name(path);
        if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) != 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        int fd = ::open(kept.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A link's second name cannot be opened, and no cleanup removes a link.
        if (fd < 0)
            return;
        // A cleanup may have found the name before the lock (it holds it, or has removed
        // it): then another one is made.
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        const bool held = !locked && errno == EWOULDBLOCK;
        struct stat mine, named;
        const bool named_so =
            ::fstat(fd, &mine) == 0 && ::lstat(kept.c_str(), &named) == 0 && same_file(mine, named);
        if (named_so && locked) {
            lock = fd;
            return;
        }
        if (named_so)
            ::unlink(kept.c_str());
        ::close(fd);
        if (named_so && !held) {
            // Unlocked under a temporary's name, another program's cleanup could take it
            // while the set needs it: it waits under a name no cleanup takes, and the set
            // removes that itself once done.
            kept = link_saved_copy(path, path);
            saved = !kept.empty();
            return;
        }
    }
    kept.clear();
}

} // namespace

int AtomicFileSet::prepare(Step& s)
{
    const std::string dir = folder_of(s.target);
    if (const int refused = folder_refuses(dir))
        return refused;
    struct stat st;
    if (::lstat(s.target.c_str(), &st) != 0)
        return 0;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // A folder or a device is never removed; and no file replaces one.
        if (s.drops)
            return 0;
        return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    }
    s.earlier = true;
    // In a folder with the sticky bit only the owners of the file or of the folder may take
    // the name away.
    struct stat folder;
    const uid_t me = ::geteuid();
    if (me != 0 && ::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
        st.st_uid != me && folder.st_uid != me)
        return EPERM;
    if (S_ISREG(st.st_mode) && is_fixed(s.target, O_NOFOLLOW))
        return EPERM;
    // Without a second name the step is still done, only without a way back.
    keep_under_second_name(s.target, s.kept, s.kept_lock, s.kept_saved);
    return 0;
}

bool AtomicFileSet::Commit()
{
    m_reason.clear();
    // Every step is checked, and what it replaces or removes given a second name, before
    // anything is renamed: a step that cannot be done fails the set with nothing changed.
    size_t at = 0, undo = 0;
    int failed = 0;
    for (; at < m_steps.size(); ++at)
        if ((failed = prepare(m_steps[at])) != 0)
            break;
    if (!failed) {
        for (at = 0; at < m_steps.size(); ++at) {
            Step& s = m_steps[at];
            if (!s.drops) {
                if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
                    failed = errno;
                    break;
                }
                s.temp.clear();
            } else if (s.earlier && ::unlink(s.target.c_str()) != 0 && errno != ENOENT) {
                failed = errno;
                break;
            }
        }
        if (failed)
            undo = at;
    }
    // A step that failed part-way puts back the earlier files of those before it, last
    // first; what cannot be put back is named.
    wxString lost;
    for (size_t i = undo; i-- > 0;) {
        Step& s = m_steps[i];
        bool back;
        if (!s.kept.empty()) {
            back = std::rename(s.kept.c_str(), s.target.c_str()) == 0;
            if (back)
                s.kept.clear();
        } else {
            back = !s.earlier && (s.drops || ::unlink(s.target.c_str()) == 0 || errno == ENOENT);
        }
        if (back)
            continue;
        // Under a temporary's name the copy would go at the next write of the file, or at
        // the start of the next read: the one the user is told of gets a name no cleanup
        // takes (kept as it is where the folder gives no further name).
        if (!s.kept.empty() && !s.kept_saved) {
            const std::string saved = link_saved_copy(s.kept, s.target);
            if (!saved.empty()) {
                ::unlink(s.kept.c_str());
                s.kept = saved;
            }
        }
        if (!lost.empty())
            lost << ", ";
        lost << from_native(s.target);
        // Still there under its second name: the user can take it from there.
        if (!s.kept.empty())
            lost << wxString::Format(L" (прежний файл остался под именем %s)", from_native(s.kept));
        s.kept.clear();
    }
    std::vector<std::string> folders;
    for (const Step& s : m_steps) {
        const std::string folder = folder_of(s.target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    if (failed) {
        const Step& s = m_steps[at];
        const wxString why = wxSysErrorMsgStr(static_cast<unsigned long>(failed));
        m_reason = s.drops ? wxString::Format(L"Не удалось удалить файл %s: %s", from_native(s.target), why)
                           : wxString::Format(L"Не удалось заменить файл %s: %s", from_native(s.target), why);
        m_reason << L"\n"
                 << (lost.empty() ? wxString(L"Ни один файл не заменен: прежние файлы сохранены")
                                  : wxString::Format(L"Прежние файлы сохранены, кроме: %s", lost));
    }
    Discard();
    // The renames themselves (or what put them back) reach the disk before the read counts
    // as done.
    for (const std::string& folder : folders)
        sync_folder(folder);
    return !failed;
}

void AtomicFileSet::Discard()
{
    for (Step& s : m_steps) {
        if (!s.temp.empty())
            ::unlink(s.temp.c_str());
        if (!s.kept.empty())
            ::unlink(s.kept.c_str());
        release(s);
    }
    m_steps.clear();
}

wxString AtomicFile::NotWrittenText() const
{
    if (m_fault == Fault::Sync)
        return wxString(L"После сбоя питания на его месте может оказаться прежний файл");
    return m_replaces ? wxString(L"Файл не записан, прежний файл сохранен") : wxString(L"Файл не записан");
}

wxString AtomicFile::Reason() const
{
    const wxString why = m_errno ? wxSysErrorMsgStr(static_cast<unsigned long>(m_errno)) : wxString();
    switch (m_fault) {
    case Fault::None:
        return wxString();
    case Fault::NotRegular:
        return wxString::Format(L"%s не обычный файл (устройство, папка или канал): в него не пишется", m_target);
    case Fault::Database:
        return wxString::Format(L"%s \u2014 база данных или ее служебный файл: в него не пишется", m_target);
    case Fault::Create:
        return wxString::Format(L"Не удалось создать файл %s: %s", m_path, why);
    case Fault::Write:
        return wxString::Format(L"Ошибка записи файла %s: %s", m_target, why);
    case Fault::Replace:
        return wxString::Format(L"Не удалось заменить файл %s: %s", m_target, why);
    case Fault::Keep:
        return wxString::Format(L"Файлу %s не удалось дать другое имя, чтобы сохранить его: %s", m_target, why);
    case Fault::Sync:
        return wxString::Format(L"Файл %s записан, но его папку не удалось сохранить на диске: %s", m_target,
                                why);
    }
    return wxString();
}
