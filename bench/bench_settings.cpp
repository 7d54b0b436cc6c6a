// Reading a settings file whose size lies in one comment, one text, one CDATA section, one
// attribute, the children of one element or the attributes of one element, run by hand:
//
//   bench_settings [runs]
//
// For each kind: the workstation's reader at 8 MB and at 30 MB (just under the 32 MB
// limit), and the toolkit's own reader at 256 KB and 512 KB, for comparison (it takes
// minutes at the larger sizes). Median of the runs with the range; a reader whose time
// grows with the size alone shows a 30/8 MB ratio near 3.75, one that grows with its square
// a 512/256 KB ratio near 4.
#include "shell/settingsfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/xml/xml.h>

#include "device/devicerecord.h"

namespace {

enum class Piece { Line, Chars, Children, Attributes };

struct Kind {
    const char* name;
    const char* open;
    const char* close;
    Piece piece;   // what each 64 characters of the content are
};

const Kind kKinds[] = {
    {"comment", "<!--", "-->", Piece::Line},
    {"text", "<m_FWDir Value=\"/fw/\">", "</m_FWDir>", Piece::Line},
    {"cdata", "<m_FWDir Value=\"/fw/\"><![CDATA[", "]]></m_FWDir>", Piece::Line},
    {"attribute", "<m_FWDir Value=\"", "\"/>", Piece::Chars},
    {"children", "<m_Note>", "</m_Note>", Piece::Children},
    {"attributes", "<m_Note ", "/>", Piece::Attributes},
};

std::string piece(Piece kind, size_t n)
{
    switch (kind) {
    case Piece::Line: return std::string(63, 'x') + "\n";
    case Piece::Chars: return std::string(64, 'x');
    case Piece::Children: {
        std::string p;
        for (int i = 0; i < 16; ++i)
            p += "<x/>";
        return p;
    }
    case Piece::Attributes: {
        std::string p;
        for (int i = 0; i < 4; ++i) {
            char one[17];
            std::snprintf(one, sizeof one, "a%011zu=\"\" ", n * 4 + static_cast<size_t>(i));
            p += one;
        }
        return p;
    }
    }
    return std::string();
}

void write_settings(const std::string& path, const Kind& kind, size_t bytes)
{
    std::string body;
    body.reserve(bytes);
    for (size_t n = 0; body.size() + 64 <= bytes; ++n)
        body += piece(kind.piece, n);
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-desk-settings>" +
                             std::string(kind.open) + body + kind.close +
                             "<m_collector_interval Value=\"5000\"/></qmt-desk-settings>\n";
    wxFFile out(path, "wb");
    out.Write(text.data(), text.size());
}

double seconds_of(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Stats {
    double median, low, high;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

Stats measure(const std::string& path, const Kind& kind, size_t bytes, int runs, bool ours)
{
    write_settings(path, kind, bytes);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(seconds_of([&] {
            if (ours) {
                DeskSettings s("/docs/");
                DeviceRecord* devices[N_DEVICES] = {};
                if (!read_settings_file(path, "/docs/", s, devices) ||
                    s.m_collector_interval != 5000)
                    std::fprintf(stderr, "%s: not read\n", kind.name);
            } else {
                wxXmlDocument doc;
                if (!doc.Load(path))
                    std::fprintf(stderr, "%s: not read by the toolkit\n", kind.name);
            }
        }));
    }
    return stats(times);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string path =
        (wxFileName::GetTempDir() + "/bench_settings_qmt_desk_ini.xml").ToStdString();
    std::printf("%-10s %-8s %10s %22s %10s %22s %8s\n", "kind", "reader", "size", "median s (range)",
                "size", "median s (range)", "ratio");
    for (const Kind& kind : kKinds) {
        struct Row {
            const char* reader;
            size_t small, large;
            bool ours;
        } const rows[] = {{"ours", 8u << 20, 30u << 20, true}, {"toolkit", 256u << 10, 512u << 10, false}};
        for (const Row& r : rows) {
            const Stats a = measure(path, kind, r.small, runs, r.ours);
            const Stats b = measure(path, kind, r.large, runs, r.ours);
            std::printf("%-10s %-8s %9zuK %8.3f (%.3f-%.3f) %9zuK %8.3f (%.3f-%.3f) %8.2f\n",
                        kind.name, r.reader, r.small >> 10, a.median, a.low, a.high,
                        r.large >> 10, b.median, b.low, b.high, b.median / a.median);
            std::fflush(stdout);
        }
    }
    wxRemoveFile(path);
    return 0;
}
