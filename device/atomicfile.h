// A file the user names, replaced whole or not at all: every export, dump, capture and the
// settings file write through it. The bytes go to a temporary file beside the target (the
// same folder, so the same file system), every write is checked, and only a complete file
// is renamed over the target. A failure or a discard removes that temporary and nothing
// else: a target that is not a plain file (a device node, a folder, a pipe), or that is a
// database or one of its side files, and a folder that is append-only or immutable (which
// would keep the temporary for good), are refused before anything is made.
//
// The temporary is named "<target's name>.qmt-tmp-XXXXXX" (six letters or digits chosen at
// random; of a name too long for that, as much of it as fits the folder's longest name)
// and is held under an exclusive flock from its creation until it is renamed or removed.
// A writer that was killed leaves it unlocked: the next Open of the same target, and
// remove_stale_temporaries, remove such files, never one that a live writer still holds,
// nor any other file. A commit syncs the folder after the rename, so that a file reported
// written is still there after a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

// What a file holds, as far as telling one file from another goes: its length and a digest
// of its bytes (64-bit FNV-1a). Not its inode number: FUSE file systems that do not keep
// them (sshfs without use_ino) give one file a new number from one look to the next, and
// two names of it two numbers.
struct FileContent {
    long long size = -1;   // -1: nothing read
    unsigned long long digest = 0;
    bool operator==(const FileContent& o) const { return size == o.size && digest == o.digest; }
    bool operator!=(const FileContent& o) const { return !(*this == o); }
};

// The digest of FileContent (64-bit FNV-1a): kDigestStart for no bytes, then each piece in
// turn through digest_more.
constexpr unsigned long long kDigestStart = 14695981039346656037ULL;
unsigned long long digest_more(unsigned long long digest, const char* data, size_t size);

// What the plain file at `path` (or that a link there leads to) holds; false when no plain
// file can be read there.
bool file_content(const wxString& path, FileContent& content);

// The resolved form of a path (links followed), or empty when it does not exist.
std::string real_path(const std::string& path);

class AtomicFile {
public:
    enum class Fault {
        None,
        NotRegular,  // the target is a device node, a folder, a pipe or a socket
        Database,    // the target is an SQLite database, or its journal, WAL or shared memory
        Create,      // the temporary could not be made (or the link could not be followed)
        Write,       // a write, the flush or the close failed
        Replace,     // the complete file could not be renamed over the target
        Keep,        // what stands at the target could not be given a name to keep it under
        Sync,        // the file is in place, but its folder could not be pushed to the disk
    };

    AtomicFile() = default;
    // Discards an uncommitted file.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Checks the target and makes the temporary beside it. A symbolic link is followed:
    // the file it leads to is replaced and the link stays as it is.
    bool Open(const wxString& path);
    bool IsOpen() const { return m_file != nullptr; }
    // The stream to write to (buffered); check it with Check().
    std::FILE* get() const { return m_file; }
    // Writes and checks; false from the first failure on.
    bool Write(const void* data, size_t size);
    // For a file filled out of order (an image whose pieces arrive in any order), in place
    // of Write(): sets the length, what is never written reading as zeros, and writes at
    // an offset. False from the first failure on. Resize reserves the disk space too, so a
    // folder without room fails here (ENOSPC) rather than part-way through the writes; on
    // a file system that cannot reserve, the file is only sized and a full disk shows at
    // the write that meets it.
    bool Resize(uint64_t size);
    bool WriteAt(const void* data, size_t size, uint64_t offset);
    // Pushes what is buffered to the file: false once any write has failed. Writers that
    // print into get() call it after each record, so that a full disk stops them there.
    bool Check();
    // Flushes, syncs, gives the file the target's mode (a new file the usual one under the
    // umask) and renames it over the target. False after any failure; the temporary is
    // then gone.
    bool Commit();
    // Commit for a target that another writer may replace at any moment (the settings file
    // that two programs of one user save): the complete file takes the target's place in
    // one step with whatever stands there (the two names exchanged, where the file system
    // can), so that the target is never missing while a file stood there, and what the
    // commit takes off it is seen. Whatever that is, unless `known` takes it (the file this
    // writer read or wrote last) or it holds the very bytes written now, is kept under a
    // name that `aside` gives (a free name beside the target; empty when none can be made),
    // added to `kept`. A file that is seen before the switch not to be known gets that name
    // first, as a second name (where the file system makes no hard links, a synced copy of
    // its bytes under it), so that a kill at any step leaves its bytes under a name no
    // cleanup takes. Where that name cannot be given, nothing is replaced: false, with the
    // fault Fault::Keep and the system's reason. Where the file system cannot exchange
    // names, a rename puts the new file in place once the file at the target has its second
    // name, or for the known file, once it is seen to be that file still (a write in between
    // goes unseen); the known file never gets a name that `aside` gives, nor one that
    // outlives a kill but a temporary's. False as Commit otherwise; the target
    // then stays as it was and nothing is kept. `placed` gets what the new file holds.
    // False with Fault::Sync when the file is in place (`kept` and `placed` filled) but its
    // folder could not be synced: a power cut may still bring back the earlier file.
    bool CommitKeeping(const std::function<bool(const FileContent&)>& known,
                       const std::function<std::string()>& aside, std::vector<std::string>& kept,
                       FileContent* placed);
    // The first half of Commit, for a file that takes its place together with others
    // (AtomicFileSet): flushed, synced, closed and given its mode, but still under its
    // temporary name. False after any failure; the temporary is then gone.
    bool Finish();
    // Removes the temporary. Harmless when nothing is open.
    void Discard();

    Fault fault() const { return m_fault; }
    // The system's error number of the failure (0: none).
    int error_number() const { return m_errno; }
    // The path as given, and the file it replaces (links followed).
    const wxString& path() const { return m_path; }
    const wxString& target() const { return m_target; }
    // The failure in a sentence for the user, naming the path and the system's reason.
    wxString Reason() const;
    // True when the target was there at Open: a commit replaces it, a failure leaves it.
    bool replaces() const { return m_replaces; }
    // What a failure leaves under the name, for the end of its message: no file, or the
    // one that was there, as it was.
    wxString NotWrittenText() const;

private:
    friend class AtomicFileSet;
    bool Fail(Fault fault, int error_number);

    std::FILE* m_file = nullptr;
    int m_lock = -1;   // holds the temporary's lock while the commit closes and renames it
    wxString m_path, m_target, m_temp;
    Fault m_fault = Fault::None;
    int m_errno = 0;
    bool m_replaces = false;
};

// Removes the temporaries that killed writers left beside `path` (beside the file a link
// leads to, for a link): files named as AtomicFile names its temporaries, owned by this
// user, that no live writer holds. Any other file, whatever its name, stays. The number
// removed.
int remove_stale_temporaries(const wxString& path);

// Files that take their places together, such as the files of one journal read: each is
// written and finished on its own, and only when every one is complete does Commit put
// them in place, renaming one after the other in the order they were added, and remove
// the files that the set drops. Until then, and after any failure, a discard or the
// destruction of an uncommitted set, every target stays as it was and no temporary is
// left. A crash between two renames leaves the earlier ones done: add the file that
// matters most first (what a crash leaves under temporaries' names goes at the next write
// of those targets; an earlier file that could not be locked while it waited, a read-only
// one where flock is emulated by record locks, stays as a saved copy).
class AtomicFileSet {
public:
    AtomicFileSet() = default;
    ~AtomicFileSet();
    AtomicFileSet(const AtomicFileSet&) = delete;
    AtomicFileSet& operator=(const AtomicFileSet&) = delete;

    // Finishes the file (AtomicFile::Finish) and takes its temporary over: the file is
    // then closed and leaves nothing to discard. False, the file's fault and Reason()
    // telling why, when it could not be finished.
    bool Add(AtomicFile& file);
    // A file of the same kind that this set does not replace: it goes at its turn. Only a
    // plain file or a symbolic link is removed (the link, not what it leads to); a name
    // that is not there, or is anything else, stays as it is.
    void Remove(const wxString& path);
    // Where the bytes that `path` holds once the set is committed are now: the finished
    // temporary of a file added under that name, else `path` itself.
    wxString Staged(const wxString& path) const;
    // Renames every file over its target and removes the dropped ones, in order, then
    // syncs the folders. First every step is checked (a folder that takes no change, an
    // immutable or append-only file or folder, another user's file in a folder with the
    // sticky bit) and each file that a step replaces or removes is given a second name
    // until the set is complete. False, with Reason(), when a step cannot be done: then
    // the earlier files are put back under their names, and no temporary is left. An
    // earlier file that cannot be put back stays as "<name>.qmt-saved-<date>-<time>",
    // a name that no cleanup takes and that Reason() gives.
    bool Commit();
    // Removes every temporary not yet in place.
    void Discard();
    // The failure of Commit: a line naming the file and the system's reason, and a line
    // saying what was kept (every earlier file, or all but those named).
    const wxString& Reason() const { return m_reason; }

private:
    struct Step {
        wxString path;     // as given
        std::string temp;  // the finished file; empty once in place
        std::string target;
        bool drops = false;    // the file at `target` is removed
        int lock = -1;     // the temporary's lock, held until it is in place or removed
        bool earlier = false;  // a file (or link) was at `target` when the commit began
        std::string kept;      // its second name while the set takes its places
        int kept_lock = -1;
        bool kept_saved = false;  // `kept` is a saved copy's name, which no cleanup takes
    };
    static void release(Step& step);
    // Checks the step and gives the file it replaces or removes its second name: 0, or
    // the error number that refuses the step.
    static int prepare(Step& step);
    std::vector<Step> m_steps;
    wxString m_reason;
};

// Commits the file, or when a set is given finishes it into the set (AtomicFileSet::Add).
inline bool commit_file(AtomicFile& file, AtomicFileSet* set)
{
    return set ? set->Add(file) : file.Commit();
}

// The file name with its folder's symbolic links resolved, and the file's own when it
// exists: two names of one place give the same text. A folder that is not there leaves the
// name as it is.
wxString canonical_file_name(const wxString& path);

// True when `path` is an SQLite database file (by its header), or is named as the journal,
// WAL or shared memory of one ("<database>-journal", whether or not it exists yet).
bool is_database_file(const wxString& path);
