#include "test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

void fail_on_wx_assert(const wxString& file, int line, const wxString& func,
                       const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line) << "wx assertion failed in " << func.utf8_str()
                                          << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

ScopedLocale::ScopedLocale(const char* name)
{
    const char* n = std::setlocale(LC_NUMERIC, nullptr);
    const char* t = std::setlocale(LC_TIME, nullptr);
    m_numeric = n ? n : "C";
    m_time = t ? t : "C";
    m_ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    if (m_ok)
        std::setlocale(LC_TIME, name);
}

ScopedLocale::~ScopedLocale()
{
    std::setlocale(LC_NUMERIC, m_numeric.c_str());
    std::setlocale(LC_TIME, m_time.c_str());
}

LogCapture::LogCapture() : m_old(wxLog::SetActiveTarget(this)) {}

LogCapture::~LogCapture() { wxLog::SetActiveTarget(m_old); }

std::vector<std::pair<wxLogLevel, wxString>> LogCapture::entries() const
{
    wxCriticalSectionLocker lock(m_cs);
    return m_entries;
}

int LogCapture::count(const wxString& text) const
{
    wxCriticalSectionLocker lock(m_cs);
    int n = 0;
    for (const auto& e : m_entries)
        if (e.second == text)
            ++n;
    return n;
}

void LogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    wxCriticalSectionLocker lock(m_cs);
    m_entries.emplace_back(level, msg);
}

// ctest runs every test case as a process of its own, many at once: the two middle
// octets come from the process id, so concurrent test processes never share an address.
std::string loopback(int n)
{
    const unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(1 + (pid >> 8) % 250) + "." + std::to_string(pid & 0xFF) +
           "." + std::to_string(n);
}

LoopbackTftpPort::LoopbackTftpPort()
{
    m_fd = open("/tmp/qmt-tests-tftp-127.0.0.1.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        flock(m_fd, LOCK_EX);
}

LoopbackTftpPort::~LoopbackTftpPort()
{
    if (m_fd >= 0)
        close(m_fd);
}

} // namespace testsupport
