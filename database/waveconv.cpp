#include "database/waveconv.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <wx/filename.h>

namespace {

constexpr int kChannels = 6;
constexpr int kSamples = 2045;
constexpr int kLeadingFields = 7;   // identifier, event, three frequencies, date, time
const char* const kChannelTitles = "\"U1\";\"I1\";\"U2\";\"I2\";\"U3\";\"I3\";";
const char* const kLeadingEmpty = ";;;;;;;";
const char* const kEol = "\r\n";
// Lines that make no file are reported to the progress display this seldom.
constexpr uint64_t kProgressBytes = 1 << 20;

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Lines of a file ended by LF, CR LF or CR, read in large blocks.
class LineReader {
public:
    explicit LineReader(FILE* f) : m_file(f), m_buf(1 << 20) {}

    // False when the input has ended before any byte of a line.
    bool ReadLine(std::string& line)
    {
        line.clear();
        bool any = false;
        for (;;) {
            if (m_pos == m_len && !Fill())
                return any;
            any = true;
            const char* start = m_buf.data() + m_pos;
            const size_t avail = m_len - m_pos;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', nl ? nl - start : avail));
            const char* end = cr ? cr : nl;
            if (!end) {
                line.append(start, avail);
                m_pos = m_len;
                continue;
            }
            line.append(start, end - start);
            m_pos += end - start + 1;
            if (cr) {
                // CR LF is one line end, even when the LF lies in the next block.
                if (m_pos == m_len)
                    Fill();
                if (m_pos < m_len && m_buf[m_pos] == '\n')
                    ++m_pos;
            }
            return true;
        }
    }
    uint64_t Position() const { return m_consumed - (m_len - m_pos); }
    bool AtEnd()
    {
        return m_pos == m_len && !Fill();
    }

private:
    bool Fill()
    {
        if (m_pos < m_len)
            return true;
        m_len = std::fread(m_buf.data(), 1, m_buf.size(), m_file);
        m_pos = 0;
        m_consumed += m_len;
        return m_len > 0;
    }

    FILE* m_file;
    std::vector<char> m_buf;
    size_t m_pos = 0, m_len = 0;
    uint64_t m_consumed = 0;
};

// Where the n-th separator ends (just behind it), npos when the text has fewer.
size_t behind_separator(const std::string& text, char sep, size_t n, size_t from = 0,
                        size_t counted = 0)
{
    size_t pos = from;
    while (counted < n) {
        pos = text.find(sep, pos);
        if (pos == std::string::npos)
            return std::string::npos;
        ++pos;
        ++counted;
    }
    return pos;
}

// The values of one segment, split at ";": "a;;b;" gives a, "", b.
void split_values(const std::string& line, size_t begin, size_t end,
                  std::vector<std::pair<size_t, size_t>>& values)
{
    values.clear();
    size_t pos = begin;
    while (pos < end) {
        const void* hit = std::memchr(line.data() + pos, ';', end - pos);
        const size_t stop = hit ? static_cast<const char*>(hit) - line.data() : end;
        values.emplace_back(pos, stop);
        pos = stop + 1;
    }
}

// A waveform record holds its seven leading fields and all samples of the six channels,
// each field followed by the separator (the last one's may be missing).
bool wave_record(const std::string& line, char sep)
{
    constexpr size_t kFields = kLeadingFields + static_cast<size_t>(kChannels) * kSamples;
    if (line.size() < kFields - 1)
        return false;
    size_t fields = line.back() == sep ? 0 : 1;
    for (const char* p = line.data(), *end = p + line.size();
         (p = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)))) != nullptr; ++p)
        if (++fields >= kFields)
            return true;
    return false;
}

} // namespace

WaveConvertResult convert_wave_journal(const wxString& input, const wxString& out_dir,
                                       WaveConvertObserver& observer)
{
    WaveConvertResult result;
    File in(wxFileName::FileExists(input) ? std::fopen(input.fn_str(), "rb") : nullptr);
    if (!in) {
        result.status = WaveConvertStatus::OpenFailed;
        return result;
    }
    std::fseek(in.get(), 0, SEEK_END);
    const long size = std::ftell(in.get());
    std::rewind(in.get());
    observer.Begin(size > 0 ? static_cast<uint64_t>(size) : 0);

    LineReader reader(in.get());
    std::string line;
    reader.ReadLine(line);
    // The separator follows the quoted first title ("ID").
    if (line.size() < 5) {
        result.status = WaveConvertStatus::OpenFailed;
        return result;
    }
    const char sep = line[4];
    std::string title;
    const size_t seventh = behind_separator(line, sep, kLeadingFields);
    if (seventh != std::string::npos)
        title.assign(line, 0, seventh);
    title += kChannelTitles;
    title += kEol;

    const wxString base = wxFileName(input).GetName();
    std::array<std::vector<std::pair<size_t, size_t>>, kChannels> channels;
    std::string out;
    uint64_t told = 0;
    for (uint64_t n = 0;;) {
        if (!reader.ReadLine(line))
            break;
        if (!wave_record(line, sep)) {
            // Any other line (an empty one, a line of another log) makes no file.
            if (reader.Position() - told >= kProgressBytes) {
                told = reader.Position();
                observer.Progress(told);
            }
            continue;
        }
        told = reader.Position();
        observer.Progress(told);

        // Each channel's segment begins behind the separator that ends the previous one.
        std::array<size_t, kChannels + 1> start;
        size_t pos = 0, counted = 0;
        for (int c = 0; c < kChannels; ++c) {
            const size_t n_sep = kLeadingFields + static_cast<size_t>(c) * kSamples;
            pos = pos == std::string::npos ? pos : behind_separator(line, sep, n_sep, pos, counted);
            counted = n_sep;
            start[c] = pos;
        }
        start[kChannels] = line.size();
        for (int c = 0; c < kChannels; ++c) {
            if (start[c] == std::string::npos) {
                channels[c].clear();
                continue;
            }
            size_t end = line.size();
            for (int d = c + 1; d <= kChannels; ++d)
                if (start[d] != std::string::npos) {
                    end = start[d];
                    break;
                }
            split_values(line, start[c], end, channels[c]);
        }

        out = title;
        for (size_t k = 0; k < channels[0].size(); ++k) {
            out += kLeadingEmpty;
            for (int c = 0; c < kChannels; ++c) {
                if (k < channels[c].size())
                    out.append(line, channels[c][k].first, channels[c][k].second - channels[c][k].first);
                out += ';';
            }
            out += kEol;
        }

        const wxString name = wxString::Format("%s%llu.csv", base, static_cast<unsigned long long>(n++));
        File file(std::fopen(wxFileName(out_dir, name).GetFullPath().fn_str(), "wb"));
        const bool written = file && std::fwrite(out.data(), 1, out.size(), file.get()) == out.size() &&
                             std::fclose(file.release()) == 0;
        if (!written) {
            result.status = WaveConvertStatus::CreateFailed;
            return result;
        }
        ++result.files;
    }
    // Not a wave journal at all: refused as an input that cannot be read.
    if (result.files == 0)
        result.status = WaveConvertStatus::OpenFailed;
    return result;
}
