// The file writer's temporaries: what a killed writer left beside a target (or beside the
// file a link leads to) goes at the next write of that target; a file of the user's that
// only looks like one, and the temporary of a writer still at work or of a file waiting in a
// set, stay. And a set that fails part-way, and the sync after a commit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>
#include <wx/filename.h>
#include <wx/arrstr.h>

#include "device/atomicfile.h"
#include "tests/file_faults.h"
#include "tests/test_support.h"

namespace {

using testsupport::ChildWriter;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

std::vector<wxString> sorted_files(const wxString& dir)
{
    std::vector<wxString> names = files_in(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Names beside `name` that are not the writer's, whatever they look like: a user's copies,
// a temporary of another target, a link or another user's file under the writer's form.
std::vector<wxString> look_alikes(const wxString& dir, const wxString& name)
{
    std::vector<wxString> made;
    for (const char* tail : {".backup", ".BACKUP", ".old123", ".a1B2c3", ".qmt-tmp-Ab12C",
                             ".qmt-tmp-Ab12Cd7", ".qmt-tmp-Ab12C-"}) {
        write_file(dir + name + tail, "the user's");
        made.push_back(name + tail);
    }
    write_file(dir + "other.bin.qmt-tmp-Ab12Cd", "another target's");
    made.push_back("other.bin.qmt-tmp-Ab12Cd");
    EXPECT_EQ(symlink((dir + name + ".backup").fn_str(), (dir + name + ".qmt-tmp-Link01").fn_str()), 0);
    made.push_back(name + ".qmt-tmp-Link01");
    write_file(dir + name + ".qmt-tmp-Nobody", "another user's");
    EXPECT_EQ(chown((dir + name + ".qmt-tmp-Nobody").fn_str(), 65534, 65534), 0);
    made.push_back(name + ".qmt-tmp-Nobody");
    return made;
}

} // namespace

// A writer killed mid-write leaves its temporary; the next write of the same target removes
// it, for a plain file and for the file a link leads to, and removes nothing else.
TEST(AtomicFileTemporaries, AKilledWritersTemporaryGoesAtTheNextWrite)
{
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        TempDir dir("atomic");
        // The file written: dump.bin itself, or the file the link dump.bin leads to.
        const wxString target_dir = link ? dir.path() + "elsewhere/" : dir.path();
        const wxString target_name = link ? "real.bin" : "dump.bin";
        write_file(target_dir + target_name, "previous");
        if (link) {
            ASSERT_EQ(symlink((target_dir + target_name).fn_str(), (dir.path() + "dump.bin").fn_str()), 0);
        }
        std::vector<wxString> kept = look_alikes(target_dir, target_name);
        kept.push_back(target_name);
        std::sort(kept.begin(), kept.end());

        ChildWriter killed(dir.path() + "dump.bin");
        ASSERT_FALSE(killed.temporary().empty());
        killed.Kill();
        const wxString left = killed.temporary();
        ASSERT_TRUE(wxFileName::FileExists(left)) << "the killed writer's temporary stays";

        AtomicFile next;
        ASSERT_TRUE(next.Open(dir.path() + "dump.bin"));
        ASSERT_TRUE(next.Write("new", 3));
        ASSERT_TRUE(next.Commit());
        EXPECT_FALSE(wxFileName::FileExists(left));
        EXPECT_EQ(sorted_files(target_dir), kept);
        EXPECT_EQ(read_file(target_dir + target_name), "new");
    }
}

// A writer still at work keeps its temporary through another write of the same target and
// through the cleanup, and then completes its own write.
TEST(AtomicFileTemporaries, ALiveWritersTemporaryStays)
{
    TempDir dir("atomic");
    const wxString path = dir.path() + "qmt_desk_ini.xml";
    ChildWriter live(path);
    ASSERT_FALSE(live.temporary().empty());

    AtomicFile other;
    ASSERT_TRUE(other.Open(path));
    ASSERT_TRUE(other.Write("other", 5));
    ASSERT_TRUE(other.Commit());
    EXPECT_EQ(remove_stale_temporaries(path), 0);
    EXPECT_TRUE(wxFileName::FileExists(live.temporary()));

    EXPECT_TRUE(live.Finish());
    EXPECT_EQ(read_file(path), "partial");
    EXPECT_EQ(sorted_files(dir.path()), std::vector<wxString>{"qmt_desk_ini.xml"});
}

// A file finished into a set waits there, closed, until the set commits: another writer of
// the same target meanwhile must not take its temporary for a killed writer's, and the set
// then puts it in place.
TEST(AtomicFileTemporaries, AFileWaitingInASetKeepsItsTemporary)
{
    TempDir dir("atomic");
    const wxString path = dir.path() + "qmt_settings.xml";
    write_file(path, "previous");
    AtomicFileSet set;
    {
        AtomicFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Write("the read's", 10));
        ASSERT_TRUE(set.Add(file));
    }
    const wxString waiting = set.Staged(path);
    ASSERT_NE(waiting, path);

    AtomicFile other;
    ASSERT_TRUE(other.Open(path));
    EXPECT_TRUE(wxFileName::FileExists(waiting));
    other.Discard();
    EXPECT_EQ(remove_stale_temporaries(path), 0);
    EXPECT_TRUE(wxFileName::FileExists(waiting));

    EXPECT_TRUE(set.Commit()) << set.Reason();
    EXPECT_EQ(read_file(path), "the read's");
    EXPECT_EQ(sorted_files(dir.path()), std::vector<wxString>{"qmt_settings.xml"});
}

namespace {

using testsupport::ImmutableFile;
using testsupport::ScopedSyscallHooks;
using testsupport::SyscallHooks;

// Everything in a folder, name by name.
std::map<wxString, std::string> folder_state(const wxString& dir)
{
    std::map<wxString, std::string> state;
    for (const wxString& name : sorted_files(dir))
        state[name] = read_file(dir + name);
    return state;
}

} // namespace

// A set of six steps over a folder that holds an earlier set: a.csv, b.csv, c.csv (new),
// d.csv, then f.csv dropped, then e.csv. A step that cannot be done, found before the first
// rename or met at the fourth, leaves the earlier set whole and says so; a file that cannot
// be put back either is named, with the name its earlier file is kept under, which no
// cleanup and no later write of the file takes.
TEST(AtomicFileSetCommit, AStepThatFailsLeavesTheEarlierSetWhole)
{
    const struct Case {
        const char* name;
        const char* immutable;   // a file made immutable, or null
        std::vector<int> failing; // the renames (counted from 1) that fail
        int renames;             // how many renames reach the folder
        const char* failed;      // the file the reason names
        const char* lost;        // the file that is not put back, or null
    } cases[] = {
        {"the fourth rename fails", nullptr, {4}, 6, "d.csv", nullptr},
        {"a file to replace is immutable", "d.csv", {}, 0, "d.csv", nullptr},
        {"a file to drop is immutable", "f.csv", {}, 0, "f.csv", nullptr},
        {"the fourth rename fails and the second file cannot be put back", nullptr, {4, 5}, 6, "d.csv",
         "b.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("atomicset");
        const wxString f = dir.path();
        for (const char* name : {"a.csv", "b.csv", "d.csv", "e.csv", "f.csv"})
            write_file(f + name, std::string("earlier ") + name);
        write_file(f + "notes.txt", "the user's");
        const std::map<wxString, std::string> earlier = folder_state(f);

        AtomicFileSet set;
        auto add = [&](const char* name) {
            AtomicFile file;
            ASSERT_TRUE(file.Open(f + name));
            ASSERT_TRUE(file.Write("new", 3));
            ASSERT_TRUE(set.Add(file)) << file.Reason();
        };
        for (const char* name : {"a.csv", "b.csv", "c.csv", "d.csv"})
            add(name);
        set.Remove(f + "f.csv");
        add("e.csv");

        std::unique_ptr<ImmutableFile> immutable;
        if (c.immutable) {
            immutable = std::make_unique<ImmutableFile>(f + c.immutable);
            ASSERT_TRUE(immutable->made());
        }
        int renames = 0;
        SyscallHooks hooks;
        hooks.rename = [&](const char*, const char* to) {
            if (!wxString(to, *wxConvFileName).StartsWith(f))
                return 0;
            ++renames;
            return std::find(c.failing.begin(), c.failing.end(), renames) != c.failing.end() ? EIO : 0;
        };
        bool committed;
        {
            ScopedSyscallHooks scoped(hooks);
            committed = set.Commit();
        }
        immutable.reset();
        EXPECT_FALSE(committed);
        EXPECT_EQ(renames, c.renames) << "the renames that reached the folder";
        const wxArrayString lines = wxSplit(set.Reason(), '\n', 0);
        ASSERT_EQ(lines.size(), 2u) << set.Reason();
        EXPECT_TRUE(lines[0].Contains(f + c.failed)) << lines[0];
        std::map<wxString, std::string> expected = earlier;
        if (!c.lost) {
            EXPECT_EQ(lines[1], wxString(L"Ни один файл не заменен: прежние файлы сохранены"));
        } else {
            // The new file stays under the name; the earlier one under its second name,
            // which the message gives.
            expected[c.lost] = "new";
            const wxString head = wxString(L"Прежние файлы сохранены, кроме: ") + f + c.lost +
                                  L" (прежний файл остался под именем " + f;
            ASSERT_TRUE(lines[1].StartsWith(head)) << lines[1];
            const wxString second = lines[1].Mid(head.length()).BeforeLast(')');
            expected[second] = earlier.at(c.lost);
            // The copy the message names is the user's now: neither a cleanup nor the next
            // write of the file takes it.
            EXPECT_EQ(remove_stale_temporaries(f + c.lost), 0);
            AtomicFile next;
            ASSERT_TRUE(next.Open(f + c.lost)) << next.Reason();
            ASSERT_TRUE(next.Write("next", 4));
            ASSERT_TRUE(next.Commit()) << next.Reason();
            expected[c.lost] = "next";
        }
        EXPECT_TRUE(folder_state(f) == expected);
        EXPECT_EQ(sorted_files(f).size(), expected.size());
    }
}

// A name too long to take the temporary's mark in full (up to the longest name the folder
// takes; in Cyrillic, two bytes a letter) is written all the same, and a killed writer's
// temporary of it goes at its next write.
TEST(AtomicFileTemporaries, ALongNameIsWrittenAndCleanedUpAfter)
{
    const struct {
        const char* name;
        wxString file;
    } cases[] = {
        {"240 bytes", wxString('n', 236) + ".csv"},
        {"241 bytes", wxString('n', 237) + ".csv"},
        {"248 bytes", wxString('n', 244) + ".csv"},
        {"255 bytes", wxString('n', 251) + ".csv"},
        {"254 bytes in Cyrillic", wxString(L'ж', 125) + ".csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("longname");
        const wxString path = dir.path() + c.file;
        write_file(path, "previous");
        {
            ChildWriter killed(path);
            ASSERT_FALSE(killed.temporary().empty());
            killed.Kill();
            ASSERT_TRUE(wxFileName::FileExists(killed.temporary()));
        }
        AtomicFile next;
        ASSERT_TRUE(next.Open(path)) << next.Reason();
        ASSERT_TRUE(next.Write("new", 3));
        ASSERT_TRUE(next.Commit()) << next.Reason();
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(sorted_files(dir.path()), std::vector<wxString>{c.file});
    }
}

// Where flock is emulated by record locks (an NFS home) an exclusive lock on a read-only
// descriptor is refused: the cleanup still removes a killed writer's temporary, and still
// keeps a live writer's and that of a file waiting in a set.
TEST(AtomicFileTemporaries, TheCleanupWorksWhereFlockIsRecordLocks)
{
    SyscallHooks hooks;
    hooks.flock = testsupport::record_lock_flock;
    ScopedSyscallHooks scoped(hooks);
    TempDir dir("nfslocks");
    const wxString path = dir.path() + "dump.bin";
    write_file(path, "previous");
    ChildWriter killed(path);
    ASSERT_FALSE(killed.temporary().empty());
    killed.Kill();
    EXPECT_EQ(remove_stale_temporaries(path), 1);
    EXPECT_FALSE(wxFileName::FileExists(killed.temporary()));

    ChildWriter live(path);
    ASSERT_FALSE(live.temporary().empty());
    AtomicFileSet set;
    AtomicFile waiting;
    ASSERT_TRUE(waiting.Open(path));
    ASSERT_TRUE(waiting.Write("the set's", 9));
    ASSERT_TRUE(set.Add(waiting));
    EXPECT_EQ(remove_stale_temporaries(path), 0);
    EXPECT_TRUE(wxFileName::FileExists(live.temporary()));
    EXPECT_TRUE(wxFileName::FileExists(set.Staged(path)));
    EXPECT_TRUE(set.Commit()) << set.Reason();
    EXPECT_EQ(read_file(path), "the set's");
    EXPECT_TRUE(live.Finish());
    EXPECT_EQ(sorted_files(dir.path()), std::vector<wxString>{"dump.bin"});
}

// Where flock is emulated by record locks, an exclusive lock wants a descriptor open for
// writing, which a read-only earlier file does not give its owner. The second name a set
// gives it must still be out of another program's cleanup's reach while the commit runs:
// here that cleanup runs at the first rename (a.csv's) and the second rename fails, so the
// earlier a.csv must come back from its second name.
TEST(AtomicFileSetCommit, AReadOnlyEarlierFileStaysWhereFlockIsRecordLocks)
{
    TempDir dir("nfsset");
    const wxString f = dir.path();
    ASSERT_EQ(chown(f.fn_str(), 65534, 65534), 0);
    EXPECT_TRUE(testsupport::as_unprivileged_child([&] {
        write_file(f + "a.csv", "earlier a");
        write_file(f + "b.csv", "earlier b");
        if (chmod((f + "a.csv").fn_str(), 0444) != 0)
            return false;
        int renames = 0, removed = -1;
        SyscallHooks hooks;
        hooks.flock = testsupport::record_lock_flock;
        hooks.rename = [&](const char*, const char* to) {
            if (!wxString(to, *wxConvFileName).StartsWith(f))
                return 0;
            if (++renames == 1)
                removed = remove_stale_temporaries(f + "a.csv");
            return renames == 2 ? EIO : 0;
        };
        ScopedSyscallHooks scoped(hooks);
        auto commit = [&] {
            AtomicFileSet set;
            for (const char* name : {"a.csv", "b.csv"}) {
                AtomicFile file;
                if (!file.Open(f + name) || !file.Write("new", 3) || !set.Add(file))
                    return false;
            }
            return set.Commit();
        };
        const bool committed = commit();
        const bool kept = !committed && removed == 0 && read_file(f + "a.csv") == "earlier a" &&
                          read_file(f + "b.csv") == "earlier b" &&
                          sorted_files(f) == std::vector<wxString>{"a.csv", "b.csv"};
        if (!kept)
            std::fprintf(stderr, "committed %d, removed by the cleanup %d, a.csv \"%s\"\n", committed, removed,
                         read_file(f + "a.csv").utf8_str().data());
        // Once the set is complete nothing of the earlier file is left beside it.
        renames = 2;
        const bool done = commit() && read_file(f + "a.csv") == "new" &&
                          sorted_files(f) == std::vector<wxString>{"a.csv", "b.csv"};
        if (!done)
            std::fprintf(stderr, "the second commit left a.csv \"%s\" and %zu files\n",
                         read_file(f + "a.csv").utf8_str().data(), sorted_files(f).size());
        return kept && done;
    }));
}

// A file reported written is still there after a power cut: its folder is synced after the
// rename, whether the file is new or replaces one.
TEST(AtomicFileSync, ACommitSyncsTheFolderAfterTheRename)
{
    for (const bool replaces : {false, true}) {
        SCOPED_TRACE(replaces ? "replacing a file" : "a new file");
        TempDir dir("sync");
        const wxString path = dir.path() + "export.csv";
        if (replaces)
            write_file(path, "previous");
        struct stat folder {};
        ASSERT_EQ(stat(dir.path().fn_str(), &folder), 0);
        int after = 0;
        SyscallHooks hooks;
        hooks.fsync = [&](int fd) {
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == folder.st_ino &&
                st.st_dev == folder.st_dev && read_file(path) == "new")
                ++after;
        };
        ScopedSyscallHooks scoped(hooks);
        AtomicFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Commit());
        EXPECT_GE(after, 1) << "the folder was not synced after the rename";
    }
}

// What a commit that keeps takes off the target, on every kind of file system, also when the
// file there vanishes between the check and the step that replaces it: the new file ends at
// the target, the one that stood there under a kept name with its bytes (a copy where no
// link can be made), and no temporary is left. And where the folder cannot be synced the
// file is in place but the commit fails, saying why.
TEST(AtomicFileKeeping, WhatStoodThereIsKeptOnEveryFileSystem)
{
    struct Case {
        const char* name;
        bool there;      // another program's file stands at the target
        bool vanishes;   // and is removed just before the exchange or the rename
        bool unsynced;   // the folder's fsync fails
    } const cases[] = {
        {"nothing there", false, false, false},
        {"a file there", true, false, false},
        {"a file that vanishes before it is replaced", true, true, false},
        {"a folder that cannot be synced", true, false, true},
    };
    for (const testsupport::FileSystemKind& fs : testsupport::kFileSystemKinds)
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " on " << fs.name);
        TempDir dir("keeping");
        const wxString path = dir.path() + "settings.xml";
        const std::string target(path.fn_str());
        if (c.there)
            write_file(path, "another program's");
        AtomicFile file;
        ASSERT_TRUE(file.Open(path));
        ASSERT_TRUE(file.Write("new", 3));
        int named = 0;
        const auto aside = [&] { return target + ".kept-" + std::to_string(++named); };
        std::vector<std::string> kept;
        FileContent placed;
        bool ok = false;
        {
            bool gone = false;
            const auto vanish = [&](const char* to) {
                if (c.vanishes && !gone && target == to) {
                    gone = true;
                    EXPECT_EQ(unlink(to), 0);
                }
                return 0;
            };
            SyscallHooks hooks;
            hooks.renameat2 = [&](const char*, const char* to, unsigned flags) {
                return flags & RENAME_EXCHANGE ? vanish(to) : 0;
            };
            hooks.rename = [&](const char*, const char* to) { return vanish(to); };
            if (c.unsynced)
                hooks.fsync_error = [](int fd) {
                    struct stat st {};
                    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EIO : 0;
                };
            testsupport::act_as(fs, hooks);
            ScopedSyscallHooks scoped(hooks);
            ok = file.CommitKeeping([](const FileContent&) { return false; }, aside, kept, &placed);
            EXPECT_EQ(gone, c.vanishes) << "the file did not vanish at its step";
        }
        EXPECT_EQ(ok, !c.unsynced) << file.Reason();
        EXPECT_EQ(std::string(read_file(path).utf8_str()), "new");
        FileContent there;
        EXPECT_TRUE(file_content(path, there));
        EXPECT_TRUE(placed == there) << "placed is not what the target holds";
        ASSERT_EQ(kept.size(), c.there ? 1u : 0u);
        std::vector<wxString> expected{"settings.xml"};
        for (const std::string& k : kept) {
            EXPECT_EQ(std::string(read_file(wxString(k)).utf8_str()), "another program's") << k;
            expected.push_back(wxFileName(wxString(k)).GetFullName());
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted_files(dir.path()), expected) << "a temporary is left";
        if (c.unsynced) {
            EXPECT_EQ(file.fault(), AtomicFile::Fault::Sync);
            EXPECT_EQ(file.Reason(), wxString::Format(L"Файл %s записан, но его папку не удалось "
                                                      L"сохранить на диске: Input/output error",
                                                      path));
        }
    }
}
