// A file system of its own, small enough to fill: a tmpfs mounted on a fresh folder for
// the scope (the tests run as root). Fill() takes every free byte with a filler file,
// Free() gives them back; the destructor unmounts (lazily, should a file still be open)
// and removes the folder.
#pragma once

#include <wx/string.h>

namespace testsupport {

class SmallDisk {
public:
    // A failed mount fails the test; mounted() is then false and nothing is left behind.
    explicit SmallDisk(unsigned kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // The folder, with a trailing separator.
    const wxString& path() const { return m_path; }
    // Writes the filler until the disk refuses a single byte; false (with a test failure)
    // when it never does.
    bool Fill();
    void Free();
    // Remounts the disk read-only (a failure fails the test).
    bool ReadOnly();

private:
    wxString m_path;
    bool m_mounted = false;
};

} // namespace testsupport
