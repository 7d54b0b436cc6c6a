// A scratch folder per test for the report generator's databases, settings and pages.
#pragma once

#include <string>
#include <wx/datetime.h>

namespace testsupport {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return m_path; }  // ends with "/"
    std::string file(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

// Local date-time of day (from 1 December 2014) at hh:mm.
wxDateTime survey_day(int day, int hour = 0, int minute = 0);

// Whole file as bytes ("" when missing).
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

} // namespace testsupport
