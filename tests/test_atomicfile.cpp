// The file writer's temporaries: what a killed writer left beside a target (or beside the
// file a link leads to) goes at the next write of that target; a file of the user's that
// only looks like one, and the temporary of a writer still at work or of a file waiting in a
// set, stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#include <wx/filename.h>

#include "device/atomicfile.h"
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
