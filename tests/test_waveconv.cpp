// The wave-journal converter on waveform journal files of full-size records: the files it
// writes byte for byte, their names and numbering, and inputs that are empty, short or
// cannot be read or written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "database/waveconv.h"

namespace {

// Samples per channel in one waveform record. Each output file has one title line plus one row per
// sample, hence the 2046 lines checked below.
constexpr int kSamples = 2045;

// The journal read's title line, in Windows-1251 ("Id события", "Частота1", ...).
const std::string kTitle =
    "\"ID\";\"Id \xF1\xEE\xE1\xFB\xF2\xE8\xFF\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "1\";"
    "\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "2\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "3\";"
    "\"\xC4\xE0\xF2\xE0\";\"\xC2\xF0\xE5\xEC\xFF\";\"\xC4\xE0\xED\xED\xFB\xE5 u1 i1 u2 i2 u3 i3\";";
// The output keeps the first seven fields of the input title and replaces its last field with six
// quoted channel titles, U1 to I3. The line ends in CRLF.
const std::string kTitleOut =
    "\"ID\";\"Id \xF1\xEE\xE1\xFB\xF2\xE8\xFF\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "1\";"
    "\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "2\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "3\";"
    "\"\xC4\xE0\xF2\xE0\";\"\xC2\xF0\xE5\xEC\xFF\";\"U1\";\"I1\";\"U2\";\"I2\";\"U3\";\"I3\";\r\n";

// Sample k of channel c (u1, i1, u2, i2, u3, i3) of record r, as the journal writes it.
std::string sample(int r, int c, int k)
{
    // Every value encodes its record, channel and index, and odd channels get a "-0.00" prefix.
    // For r=1, c=3, k=7: 100000+30000+7 gives -0.00130007, so a sample landing in the wrong row or
    // column stands out.
    return (c % 2 ? "-0.00" : "") + std::to_string(r * 100000 + c * 10000 + k);
}

std::string record(int r)
{
    // Seven leading fields, with the record number counting from 1. Then come all kSamples of u1,
    // then all of i1, and so on, each value followed by ';'.
    std::string line = std::to_string(r + 1) + ";7;50.012;49.990;50.000;05.03.2014;14:07:09;";
    for (int c = 0; c < 6; ++c)
        for (int k = 0; k < kSamples; ++k)
            line += sample(r, c, k) + ";";
    return line;
}

std::string row(int r, int k)
{
    // An output row leaves the seven leading fields empty and holds the k-th sample of each
    // channel, so each record is transposed into kSamples rows.
    std::string line = ";;;;;;;";
    for (int c = 0; c < 6; ++c)
        line += sample(r, c, k) + ";";
    return line + "\r\n";
}

std::string read_bytes(const wxString& path)
{
    wxLogNull quiet;   // a missing file is an answer here
    wxFFile f(path, "rb");
    // A marker instead of an empty string, so a missing file is told apart from an empty one.
    if (!f.IsOpened())
        return "<missing>";
    std::string s(f.Length(), '\0');
    f.Read(s.data(), s.size());
    return s;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines are split on CRLF only, and each keeps its ending. A bare LF or a missing end
        // therefore shows in the comparison, and text after the last CRLF is tagged "<no line
        // end>".
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(pos, end + 2 - pos));
        pos = end + 2;
    }
    return lines;
}

// size stays -1 until Begin is called, which lets a test see that conversion never started.
struct Seen : WaveConvertObserver {
    long long size = -1;
    std::vector<uint64_t> positions;
    void Begin(uint64_t s) override { size = static_cast<long long>(s); }
    void Progress(uint64_t p) override { positions.push_back(p); }
};

class WaveConvert : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX and creates a fresh directory, so each test works in its own
        // folder. The input is named so that output() can find its files as the input's name plus
        // a number.
        std::string tmpl = (wxFileName::GetTempDir() + "/wave-XXXXXX").ToStdString();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = wxString(tmpl) + "/";
        m_out = m_dir + "out";
        wxFileName::Mkdir(m_out);
        m_input = m_dir + "qmt123_log_wave.csv";
    }
    // The whole temporary folder goes, including every output file.
    void TearDown() override { wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE); }

    WaveConvertResult convert(const std::string& content)
    {
        // The content is written as raw bytes, so CRLF endings and byte values reach the converter
        // unchanged.
        wxFFile f(m_input, "wb");
        f.Write(content.data(), content.size());
        f.Close();
        return convert_wave_journal(m_input, m_out, m_progress);
    }
    std::vector<wxString> outputs() const
    {
        std::vector<wxString> names;
        wxDir d(m_out);
        wxString name;
        for (bool ok = d.GetFirst(&name); ok; ok = d.GetNext(&name))
            names.push_back(name);
        // Sorted so the comparison does not depend on the order wxDir lists entries in.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string output(int n) const
    {
        return read_bytes(wxString::Format("%s/qmt123_log_wave%d.csv", m_out, n));
    }

    wxString m_dir, m_out, m_input;
    Seen m_progress;
};

} // namespace

TEST_F(WaveConvert, EachRecordBecomesAFileOfSampleRows)
{
    // Two records give files 0 and 1, numbered from 0 although the record numbers start at 1.
    const std::string input = kTitle + "\r\n" + record(0) + "\r\n" + record(1) + "\r\n";
    const WaveConvertResult result = convert(input);
    EXPECT_EQ(result.status, WaveConvertStatus::Done);
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(outputs(), (std::vector<wxString>{"qmt123_log_wave0.csv", "qmt123_log_wave1.csv"}));
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const std::vector<std::string> lines = lines_of(output(r));
        ASSERT_EQ(lines.size(), 2046u);
        EXPECT_EQ(lines[0], kTitleOut);
        for (int k : {0, 1, 1000, 2044})
            EXPECT_EQ(lines[1 + k], row(r, k)) << k;
    }
    // Begin receives the input's byte size and the last progress report equals it, so the progress
    // display reaches the end.
    EXPECT_EQ(m_progress.size, static_cast<long long>(input.size()));
    EXPECT_EQ(m_progress.positions.back(), input.size());
}

TEST_F(WaveConvert, EmptyAndShortLines)
{
    struct Case {
        const char* name;
        std::string input;
        WaveConvertStatus status;
        std::vector<std::string> files;   // whole contents
    };
    const std::string record0 = record(0);
    const std::string first_rows = [] {
        std::string s = kTitleOut;
        for (int k = 0; k < kSamples; ++k)
            s += row(0, k);
        return s;
    }();
    const std::string second_rows = [] {
        std::string s = kTitleOut;
        for (int k = 0; k < kSamples; ++k)
            s += row(1, k);
        return s;
    }();
    const std::string channel_titles = "\"U1\";\"I1\";\"U2\";\"I2\";\"U3\";\"I3\";\r\n";
    // Before any usable record, a short or missing title, a record cut short, or one sample too
    // few makes the whole input OpenFailed. A line that is not a full record is skipped and does
    // not take a file number.
    const Case cases[] = {
        // No waveform record at all: refused as the open error, no file.
        {"empty file", "", WaveConvertStatus::OpenFailed, {}},
        {"title line only", kTitle + "\r\n", WaveConvertStatus::OpenFailed, {}},
        {"record shorter than its leading fields", kTitle + "\r\n1;2;3\r\n", WaveConvertStatus::OpenFailed, {}},
        {"record that ends inside u1", kTitle + "\r\n1;2;3;4;5;6;7;a;;c", WaveConvertStatus::OpenFailed, {}},
        {"record one sample short", kTitle + "\r\n" + record0.substr(0, record0.rfind(';', record0.size() - 2) + 1),
         WaveConvertStatus::OpenFailed, {}},
        {"title shorter than five characters", "\"ID\"\r\n" + record0, WaveConvertStatus::OpenFailed, {}},
        {"empty title line before a record", "\r\n" + record0, WaveConvertStatus::OpenFailed, {}},
        // Lines that are not records take no number.
        {"empty line in the middle", kTitle + "\r\n\r\n" + record0 + "\r\n", WaveConvertStatus::Done,
         {first_rows}},
        {"a line of another log between records",
         kTitle + "\r\n" + record0 + "\r\n1;05.03.2014;14:07:09;2;1.5;2.5;\r\n" + record(1) + "\r\n",
         WaveConvertStatus::Done, {first_rows, second_rows}},
        {"record without its last separator", kTitle + "\r\n" + record0.substr(0, record0.size() - 1),
         WaveConvertStatus::Done, {first_rows}},
        {"LF line ends, last line without an end", kTitle + "\n" + record0, WaveConvertStatus::Done,
         {first_rows}},
        {"title with fewer than seven separators", "\"ID\";\"X\";\r\n" + record0, WaveConvertStatus::Done,
         {channel_titles + first_rows.substr(kTitleOut.size())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so the output folder is emptied before each case.
        for (const wxString& name : outputs())
            wxRemoveFile(m_out + "/" + name);
        const WaveConvertResult result = convert(c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.files, c.files.size());
        EXPECT_EQ(outputs().size(), c.files.size());
        for (size_t n = 0; n < c.files.size(); ++n)
            EXPECT_EQ(output(static_cast<int>(n)), c.files[n]) << n;
    }
}

// A mistaken input (a 3-second log, a file of empty lines) makes no file at all, however
// many lines it has, and keeps the progress display to a few updates.
TEST_F(WaveConvert, InputOfNoWaveRecordsMakesNoFiles)
{
    struct Case {
        const char* name;
        std::string input;
    };
    std::string log3s = kTitle + "\r\n";
    // 5000 lines of another log's shape, none of them a waveform record.
    for (int k = 0; k < 5000; ++k)
        log3s += std::to_string(k) + ";05.03.2014;14:07:09;2;" + std::string(200, '1') + ";\r\n";
    const Case cases[] = {
        {"a 3-second log", log3s},
        {"a megabyte of empty lines", kTitle + "\r\n" + std::string(1 << 20, '\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so the update count is for this case alone.
        m_progress.positions.clear();
        const WaveConvertResult result = convert(c.input);
        EXPECT_EQ(result.status, WaveConvertStatus::OpenFailed);
        EXPECT_EQ(result.files, 0u);
        EXPECT_TRUE(outputs().empty());
        EXPECT_LE(m_progress.positions.size(), 2u);
    }
}

TEST_F(WaveConvert, InputOrOutputThatFails)
{
    // No input.
    EXPECT_EQ(convert_wave_journal(m_dir + "missing.csv", m_out, m_progress).status,
              WaveConvertStatus::OpenFailed);
    // The observer is fresh for this test, so a size of -1 shows Begin was not called for the
    // missing input.
    EXPECT_EQ(m_progress.size, -1) << "nothing begins without an input";

    // The second output cannot be created (a folder has its name): the first stays, the
    // third record is not converted.
    wxFileName::Mkdir(m_out + "/qmt123_log_wave1.csv");
    // A folder named like the second output blocks its creation. Conversion stops with
    // CreateFailed and counts only the first file, which stays whole, and the third record is
    // never written.
    const WaveConvertResult result =
        convert(kTitle + "\r\n" + record(0) + "\r\n" + record(1) + "\r\n" + record(2) + "\r\n");
    EXPECT_EQ(result.status, WaveConvertStatus::CreateFailed);
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(lines_of(output(0)).size(), 2046u);
    EXPECT_EQ(output(2), "<missing>");
}
