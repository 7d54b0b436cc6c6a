// Faults of the file system for the tests of a file's replacement. The system calls behind
// it are taken over in every test program that links this: each goes to the system as it
// is, unless a test has set a hook for it. A test makes a rename fail at the step it
// chooses, makes flock behave as where it is emulated by record locks (an NFS home), or
// watches the syncs. And a file or folder made immutable or append-only, which nothing
// renames or removes.
#pragma once

#include <functional>
#include <string>
#include <wx/string.h>

namespace testsupport {

struct SyscallHooks {
    // An error number to fail the call with, or 0 to let it go on to the system.
    std::function<int(const char* from, const char* to)> rename;
    std::function<int(int fd, int operation)> flock;
    // Seen before the sync goes on to the system.
    std::function<void(int fd)> fsync;
    // renameat2 (paths as given, with its flags): an error number, or 0 to go on.
    std::function<int(const char* from, const char* to, unsigned flags)> renameat2;
    // Seen before each call that changes a name or pushes a file to the disk (rename,
    // renameat2, link, linkat, fsync; not unlink, which the thread sanitizer's own
    // interceptor must keep), with the call's name: a test ends the process at the step it
    // chooses.
    std::function<void(const char* call)> step;
    // link and linkat (paths as given): an error number, or 0 to go on.
    std::function<int(const char* from, const char* to)> link;
    // fsync, after `fsync` has seen it: an error number, or 0 to go on.
    std::function<int(int fd)> fsync_error;
    // The inode number that stat, lstat, fstat and fstatat give (`path` the name looked at,
    // for a descriptor the name it was opened under, as it is now): a file system that
    // does not keep them (FUSE without use_ino) numbers names, not files.
    std::function<unsigned long long(const std::string& path)> inode;
};

// The hooks in force for the life of the object (one at a time; set while no other thread
// of the test touches files).
class ScopedSyscallHooks {
public:
    explicit ScopedSyscallHooks(SyscallHooks hooks);
    ~ScopedSyscallHooks();
    ScopedSyscallHooks(const ScopedSyscallHooks&) = delete;
    ScopedSyscallHooks& operator=(const ScopedSyscallHooks&) = delete;

private:
    SyscallHooks m_hooks;
};

// A file system as a replacement meets it, by what it lacks (the hooks make it so).
struct FileSystemKind {
    const char* name;
    bool links;    // it makes hard links
    bool flags;    // renameat2 takes RENAME_EXCHANGE and RENAME_NOREPLACE
    bool inodes;   // a file keeps its inode number (else names are numbered, not files)
};
// ext4; vfat (exchanges, no links); no renameat2 flags; neither; sshfs without use_ino.
extern const FileSystemKind kFileSystemKinds[5];
// Makes the hooks act as that file system does: a call it refuses never reaches the test's
// own renameat2 hook set there before.
void act_as(const FileSystemKind& kind, SyscallHooks& hooks);

// flock as the kernel emulates it with record locks (NFS): an exclusive lock wants a
// descriptor open for writing, a shared one a descriptor open for reading (EBADF else).
int record_lock_flock(int fd, int operation);

// The file or folder made immutable (nothing in it changes) or append-only (a folder takes
// new names but never lets one go) for the life of the object (the tests run as root);
// made() is false, with a test failure, when the file system refuses.
class FixedFile {
public:
    enum class How { Immutable, AppendOnly };
    FixedFile(const wxString& path, How how);
    ~FixedFile();
    FixedFile(const FixedFile&) = delete;
    FixedFile& operator=(const FixedFile&) = delete;
    bool made() const { return m_made; }

private:
    wxString m_path;
    int m_flag;
    bool m_made = false;
};

class ImmutableFile : public FixedFile {
public:
    explicit ImmutableFile(const wxString& path) : FixedFile(path, How::Immutable) {}
};

} // namespace testsupport
