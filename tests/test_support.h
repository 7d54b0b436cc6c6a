// Helpers shared by the tests.
#pragma once

#include <string>
#include <vector>
#include <wx/log.h>

namespace testsupport {

// wx assertion handler for tests: the assertion fails the running test instead of
// opening a modal box (which would hang under Xvfb).
void fail_on_wx_assert(const wxString& file, int line, const wxString& func,
                       const wxString& cond, const wxString& msg);

// Switches LC_NUMERIC (and LC_TIME) for the scope, e.g. to "ru_RU.UTF-8" for the
// decimal comma. available() is false when the locale could not be set.
class ScopedLocale {
public:
    explicit ScopedLocale(const char* name);
    ~ScopedLocale();
    bool available() const { return m_ok; }

private:
    std::string m_numeric, m_time;
    bool m_ok = false;
};

// Collects wx log messages for the scope (level and text).
class LogCapture : public wxLog {
public:
    LogCapture();
    ~LogCapture() override;
    std::vector<std::pair<wxLogLevel, wxString>> entries() const;
    int count(const wxString& text) const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_old;
    mutable wxCriticalSection m_cs;
    std::vector<std::pair<wxLogLevel, wxString>> m_entries;
};

// A loopback address of its own for each simulated instrument: 127.x.y.<n>, where x.y
// differ between the test processes that run at the same time.
std::string loopback(int n);

// 127.0.0.1:69, where a simulated instrument asks for its firmware (the address of its
// Modbus client, which the system picks for every loopback connection): held by one test
// process at a time, from construction to destruction.
class LoopbackTftpPort {
public:
    LoopbackTftpPort();
    ~LoopbackTftpPort();
    LoopbackTftpPort(const LoopbackTftpPort&) = delete;
    LoopbackTftpPort& operator=(const LoopbackTftpPort&) = delete;

private:
    int m_fd = -1;
};

} // namespace testsupport
