// Shared pieces of the journal-read tests: a scripted user and an instrument (registers
// over Modbus TCP, journal memory over UDP) on loopback addresses of the test process.
#pragma once

#include "device/device.h"
#include "device/journalfiles.h"
#include "device/locks.h"
#include "device/udpjournal.h"
#include "sim/journal.h"
#include "sim/qmt880.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <wx/filefn.h>
#include <wx/filename.h>

namespace journaltest {

// Answers the questions from a script and records what was shown.
struct ScriptedUi : JournalReadUi {
    std::vector<bool> answers;       // Ask answers in order; true when they run out
    long cancel_at = -1;             // the Progress call (from 0) that cancels
    long progress_calls = 0;
    std::function<void(long)> on_progress; // called with the number of each Progress call
    std::vector<wxString> texts, questions, errors, lines; // lines: the log pane's

    bool Progress(int value, const wxString& text) override
    {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 1000);
        if (!text.empty())
            texts.push_back(text);
        if (on_progress)
            on_progress(progress_calls);
        return progress_calls++ != cancel_at;
    }
    bool Ask(const wxString& text, const wxString& caption) override
    {
        questions.push_back(caption + ": " + text);
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void Error(const wxString& text) override { errors.push_back(text); }
    void Log(const wxString& line) override { lines.push_back(line); }
};

inline std::string read_bytes(const wxString& path)
{
    std::ifstream in(path.fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const wxString& path, const std::string& bytes)
{
    std::ofstream out(path.fn_str(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder of its own, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        wxString base = wxFileName::CreateTempFileName("qmtjournal");
        wxRemoveFile(base);
        wxFileName::Mkdir(base, 0700);
        m_path = wxFileName::DirName(base).GetPathWithSep();
    }
    ~TempFolder() { wxFileName::Rmdir(m_path, wxPATH_RMDIR_RECURSIVE); }
    const wxString& path() const { return m_path; }

private:
    wxString m_path;
};

} // namespace journaltest
