#include "device/atomicfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

bool is_temporary_of(const char* entry, const std::string& name)
{
    const size_t length = std::strlen(entry);
    const size_t head = name.size() + sizeof kTempMark - 1;
    if (length != head + kTempRandom || name.compare(0, name.size(), entry, name.size()) != 0 ||
        std::strncmp(entry + name.size(), kTempMark, sizeof kTempMark - 1) != 0)
        return false;
    return std::all_of(entry + head, entry + length, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// Makes the temporary beside `target` and locks it; its descriptor, or -1 with errno.
int make_temporary(const std::string& target, std::string& temp)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + kTempMark + std::string(kTempRandom, 'X');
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
    const int dfd = ::dirfd(folder);
    const uid_t me = ::geteuid();
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (!is_temporary_of(entry->d_name, name))
            continue;
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by nobody: its writer is gone. The name must still be the file locked here,
        // or it would be someone else's that took the name meanwhile.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == me &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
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
    if (std::rename(native(m_temp).c_str(), native(m_target).c_str()) != 0) {
        Fail(Fault::Replace, errno);
        Discard();
        return false;
    }
    m_temp.clear();
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
    return true;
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
}

bool AtomicFileSet::Add(AtomicFile& file)
{
    if (!file.Finish())
        return false;
    // The set removes it from now on, or puts it in place, and holds its lock till then so
    // that no cleanup takes it for a killed writer's.
    m_steps.push_back({file.m_path, native(file.m_temp), native(file.m_target), file.m_lock});
    file.m_temp.clear();
    file.m_lock = -1;
    return true;
}

void AtomicFileSet::Remove(const wxString& path)
{
    m_steps.push_back({path, std::string(), native(path)});
}

wxString AtomicFileSet::Staged(const wxString& path) const
{
    for (const Step& s : m_steps)
        if (s.path == path && !s.temp.empty())
            return from_native(s.temp);
    return path;
}

bool AtomicFileSet::Commit()
{
    m_reason.clear();
    std::vector<std::string> folders;
    for (Step& s : m_steps) {
        int failed = 0;
        if (!s.temp.empty()) {
            if (std::rename(s.temp.c_str(), s.target.c_str()) != 0) {
                failed = errno;
            } else {
                s.temp.clear();
                release(s);
            }
        } else {
            struct stat st;
            if (::lstat(s.target.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
                ::unlink(s.target.c_str()) != 0 && errno != ENOENT)
                failed = errno;
        }
        if (failed) {
            const wxString why = wxSysErrorMsgStr(static_cast<unsigned long>(failed));
            m_reason = s.temp.empty()
                           ? wxString::Format(L"Не удалось удалить файл %s: %s", from_native(s.target), why)
                           : wxString::Format(L"Не удалось заменить файл %s: %s", from_native(s.target), why);
            Discard();
            return false;
        }
        const size_t slash = s.target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : s.target.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    m_steps.clear();
    // The renames themselves reach the disk before the read counts as done.
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

void AtomicFileSet::Discard()
{
    for (Step& s : m_steps) {
        if (!s.temp.empty())
            ::unlink(s.temp.c_str());
        release(s);
    }
    m_steps.clear();
}

wxString AtomicFile::NotWrittenText() const
{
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
    }
    return wxString();
}
