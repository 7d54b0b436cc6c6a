// The things a user can name as an output file, made in a test folder, and what lies at a
// path afterwards: the ground of the tests that a write replaces only a plain file and
// never touches a device node, a link, a database or its journal.
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/string.h>

namespace testsupport {

enum class Target {
    Existing,     // a plain file holding "kept"
    Link,         // a symbolic link to such a file ("linked-file" beside it)
    BrokenLink,   // a symbolic link to nothing
    Device,       // a character device node (the null device's numbers)
    Folder,       // a folder
    Database,     // an SQLite database (its header is enough)
    Journal,      // "<name>.db-journal" beside a database "<name>.db"
};

inline void put_bytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.fn_str(), std::ios::binary);
    out << bytes;
}

inline std::string bytes_at(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const std::string& database_bytes()
{
    static const std::string bytes = std::string("SQLite format 3", 16) + std::string(84, '\x01');
    return bytes;
}

// Each kind of target once: what a write to it must do (null: replace the file, or the file
// a link leads to), else a part of the reason for refusing it.
struct TargetCase {
    const char* name;
    Target target;
    const char* suffix;     // added to the file name (a journal is named after its database)
    const wchar_t* refused;
};
inline const TargetCase kTargetCases[] = {
    {"an existing file", Target::Existing, "", nullptr},
    {"a link to a file", Target::Link, "", nullptr},
    {"a character device", Target::Device, "", L"не обычный файл"},
    {"a folder", Target::Folder, "", L"не обычный файл"},
    {"a database", Target::Database, "", L"база данных"},
    {"a database's journal", Target::Journal, ".db-journal", L"база данных"},
    {"a link to nothing", Target::BrokenLink, "", L"Не удалось создать файл"},
};

// Makes the target `folder` + `name` (the folder ends with a separator) and returns it.
inline wxString make_target(Target kind, const wxString& folder, const wxString& name)
{
    const wxString path = folder + name;
    switch (kind) {
    case Target::Existing:
        put_bytes(path, "kept");
        break;
    case Target::Link:
        put_bytes(folder + "linked-file", "kept");
        EXPECT_EQ(::symlink("linked-file", path.fn_str()), 0);
        break;
    case Target::BrokenLink:
        EXPECT_EQ(::symlink("nowhere/at-all", path.fn_str()), 0);
        break;
    case Target::Device:
        // Tests run as root; a node that cannot be made fails the test here.
        EXPECT_EQ(::mknod(path.fn_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "mknod " << path;
        break;
    case Target::Folder:
        EXPECT_TRUE(wxFileName::Mkdir(path, 0700));
        break;
    case Target::Database:
        put_bytes(path, database_bytes());
        break;
    case Target::Journal: {
        wxString base = path;
        EXPECT_TRUE(base.EndsWith("-journal", &base)) << path;
        put_bytes(base, database_bytes());
        put_bytes(path, "hot journal");
        break;
    }
    }
    return path;
}

// What lies at `path`, followed by nothing: "file:<bytes>", "link:<to>", "char <maj>,<min>",
// "folder" or "none".
inline std::string what_is_at(const wxString& path)
{
    struct stat st;
    if (::lstat(path.fn_str(), &st) != 0)
        return "none";
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        const ssize_t n = ::readlink(path.fn_str(), to, sizeof to);
        return "link:" + std::string(to, n > 0 ? size_t(n) : 0);
    }
    if (S_ISCHR(st.st_mode))
        return "char " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    if (S_ISDIR(st.st_mode))
        return "folder";
    return "file:" + bytes_at(path);
}

} // namespace testsupport
