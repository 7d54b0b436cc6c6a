/*
 * Creates and removes a unique scratch folder per test, and gives the tests fixed survey dates and
 * whole-file reads and writes.
 */
#include "tests/generator_fixture.h"

#include "reports/template.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <wx/dir.h>
#include <wx/filename.h>

namespace testsupport {

ScratchDir::ScratchDir()
{
    // mkdtemp rewrites the XXXXXX in place, hence the writable std::string; a null result throws.
    std::string pattern = (wxFileName::GetTempDir() + "/qmt-report-XXXXXX").ToStdString();
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp");
    m_path = pattern + "/";
}

ScratchDir::~ScratchDir()
{
    // Removes the folder together with everything in it.
    wxFileName::Rmdir(wxString::FromUTF8(m_path), wxPATH_RMDIR_RECURSIVE);
}

wxDateTime survey_day(int day, int hour, int minute)
{
    // Day 0 is 1 December 2014, so survey_day(2, 9, 30) gives 3 December 2014 at 09:30 local time.
    return wxDateTime(1, wxDateTime::Dec, 2014, static_cast<wxDateTime::wxDateTime_t>(hour),
                      static_cast<wxDateTime::wxDateTime_t>(minute)) +
           wxDateSpan::Days(day);
}

std::string read_file(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

} // namespace testsupport
