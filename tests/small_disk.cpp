/*
 * Gives tests a tmpfs of a chosen size on a fresh temporary folder, reporting every failure as a
 * gtest failure instead of throwing. The constructor sets m_path and m_mounted only once the mount
 * succeeds, and the destructor and ReadOnly do nothing without it. Fill and Free both work on a
 * single filler file inside m_path.
 */
#include "tests/small_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <wx/filename.h>

namespace testsupport {

namespace {
const char* const kFiller = "filler";
}

SmallDisk::SmallDisk(unsigned kilobytes)
{
    std::string tmpl = (wxFileName::GetTempDir() + "/qmt-disk-XXXXXX").ToStdString();
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the new folder's path.
    if (!mkdtemp(tmpl.data())) {
        ADD_FAILURE() << "cannot make a folder for the small disk: " << std::strerror(errno);
        return;
    }
    // The size option caps the disk; for example, 1024 gives "size=1024k".
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    if (::mount("tmpfs", tmpl.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a " << kilobytes << " kB tmpfs on " << tmpl
                      << " (root needed): " << std::strerror(errno);
        ::rmdir(tmpl.c_str());
        return;
    }
    m_mounted = true;
    m_path = wxString(tmpl) + "/";
}

SmallDisk::~SmallDisk()
{
    if (!m_mounted)
        return;
    const std::string dir = m_path.ToStdString();
    // A lazy detach is tried only when the plain unmount fails, such as while a file is still
    // open.
    if (::umount2(dir.c_str(), 0) != 0 && ::umount2(dir.c_str(), MNT_DETACH) != 0)
        ADD_FAILURE() << "cannot unmount " << dir << ": " << std::strerror(errno);
    ::rmdir(dir.c_str());
}

bool SmallDisk::Fill()
{
    const std::string file = (m_path + kFiller).ToStdString();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << file << ": " << std::strerror(errno);
        return false;
    }
    // Big blocks first, then single bytes for the last partial block. The disk is small,
    // so this ends after a few hundred writes at most.
    static const char block[64 * 1024] = {};
    bool full = false;
    // Each size is written until ENOSPC, then the next smaller size fills what is left; only a
    // refused single byte proves the disk full.
    for (size_t size : {sizeof block, size_t(4096), size_t(1)}) {
        // Caps the writes per size so that a disk that never fills still ends the loop.
        for (int n = 0; n < 1 << 16; ++n) {
            const ssize_t w = ::write(fd, block, size);
            if (w < 0 && errno == ENOSPC) {
                full = size == 1;
                break;
            }
            if (w < 0) {
                ADD_FAILURE() << "filling " << file << ": " << std::strerror(errno);
                ::close(fd);
                return false;
            }
        }
    }
    ::close(fd);
    if (!full)
        ADD_FAILURE() << "the small disk at " << m_path << " never became full";
    return full;
}

bool SmallDisk::ReadOnly()
{
    if (!m_mounted)
        return false;
    const std::string dir = m_path.ToStdString();
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
        ADD_FAILURE() << "cannot remount " << dir << " read-only: " << std::strerror(errno);
        return false;
    }
    return true;
}

void SmallDisk::Free() { ::unlink((m_path + kFiller).ToStdString().c_str()); }

} // namespace testsupport
