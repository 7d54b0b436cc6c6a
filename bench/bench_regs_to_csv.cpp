// CSV formatting of journal records: a firmware-2.0.0 record map of 246 measured
// register words, the size the journal reader writes per record, against a plain
// formatter of the same columns that rounds as the project does (value times 10^decimals
// plus one half, truncated) and writes integer digits into one char buffer. Prints the
// ratio, per repetition paired, as median and range:
//
//   bench_regs_to_csv --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include "device/regmap.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <wx/init.h>

namespace {

struct RecordMap {
    std::vector<uint16_t> addrs;
    void add(uint16_t first, unsigned words)
    {
        for (unsigned i = 0; i < words; ++i)
            addrs.push_back(static_cast<uint16_t>(first + i));
    }
};

RecordMap journal_map()
{
    RecordMap m;
    m.add(19000, 6);  // DATETIME
    m.add(1000, 34);  // URMS .. UKRESTFACTOR
    m.add(1034, 12);  // DURMS_MAX, DURMS_MIN
    m.add(1100, 12);  // IRMS, ITHD
    m.add(1150, 8);   // KFACTORI, IKRESTFACTOR, I_N
    m.add(1200, 37);  // powers, power factors, first harmonic
    m.add(16000, 15); // frequency, flicker, temperature, supply
    m.add(16100, 2);  // counters
    m.add(16200, 1);  // DIP_PRESENT
    m.add(16208, 1);  // DIP_COUNTER
    m.add(2000, 100); // UHARMSUBGROUP_L1
    m.add(11000, 12); // 10MURMS, 10MIURMS
    m.add(16120, 6);  // DataReady
    return m;
}

void BM_RegsToCsv(benchmark::State& state)
{
    const RecordMap map = journal_map();
    const unsigned n = static_cast<unsigned>(map.addrs.size());
    if (n != 246) {
        state.SkipWithError("record map is not 246 words");
        return;
    }
    std::vector<uint16_t> words(n);
    std::srand(1);
    for (uint16_t& w : words)
        w = static_cast<uint16_t>(std::rand());
    const double scale[3] = {10000.0, 10000.0, 1000.0};
    const bool with_header = state.range(0) != 0;
    wxString header, line;
    for (auto _ : state) {
        regs_to_csv(L";", map.addrs.data(), FW_2_0_0, words.data(), n, scale, with_header,
                    header, line);
        benchmark::DoNotOptimize(line.wx_str());
        benchmark::DoNotOptimize(header.wx_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records");
}

BENCHMARK(BM_RegsToCsv)->Arg(0)->Arg(1)->ArgName("header");

// The reference: the same columns and numbers, their layout worked out once, each value
// rounded to its decimals in integer arithmetic and its digits put into one char buffer.
struct Column {
    unsigned pos, words;
    uint32_t type;
    double divisor; // 0: integer
    int decimals;
};

char* put_digits(char* p, uint64_t v)
{
    char buf[24];
    char* q = buf + sizeof buf;
    do {
        *--q = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (q < buf + sizeof buf)
        *p++ = *q++;
    return p;
}

void BM_PlainInteger(benchmark::State& state)
{
    static const long long kPowers[] = {1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL,
                                        10000000LL, 100000000LL, 1000000000LL};
    const RecordMap map = journal_map();
    const unsigned n = static_cast<unsigned>(map.addrs.size());
    std::vector<uint16_t> words(n);
    std::srand(1);
    for (uint16_t& w : words)
        w = static_cast<uint16_t>(std::rand());
    const double scale[3] = {10000.0, 10000.0, 1000.0};
    std::vector<Column> columns;
    for (unsigned pos = 0; pos < n;) {
        const RegDesc* d = reg_find(FW_2_0_0, map.addrs[pos]);
        const unsigned w = d ? d->words() : 1;
        Column c{pos, w, d ? d->type : REG_U16, 0, 0};
        double div = 0;
        int decimals = 0;
        if (d && reg_scale(scale, d, &div, map.addrs[pos], &decimals)) {
            c.divisor = div;
            c.decimals = decimals;
        }
        columns.push_back(c);
        pos += w;
    }
    std::vector<char> out(32 * n + 64);
    for (auto _ : state) {
        char* p = out.data();
        for (const Column& c : columns) {
            uint64_t raw = 0;
            for (unsigned i = 0; i < c.words; ++i)
                raw = raw << 16 | words[c.pos + i];
            const double v = c.type == REG_S16   ? static_cast<int16_t>(raw)
                             : c.type == REG_S32 ? static_cast<int32_t>(raw)
                             : c.type == REG_S64 ? static_cast<double>(static_cast<int64_t>(raw))
                                                 : static_cast<double>(raw);
            if (c.divisor != 0) {
                const double x = v / c.divisor;
                const double a = std::fabs(x);
                if (x < 0)
                    *p++ = '-';
                if (c.decimals < 1) {
                    p = put_digits(p, static_cast<uint64_t>(a));
                } else {
                    const long long ip = kPowers[c.decimals];
                    const long long r = static_cast<long long>(a * static_cast<double>(ip) + 0.5);
                    p = put_digits(p, static_cast<uint64_t>(r / ip));
                    *p++ = '.';
                    long long f = r % ip;
                    for (int i = c.decimals; i-- > 0; f /= 10)
                        p[i] = static_cast<char>('0' + f % 10);
                    p += c.decimals;
                }
            } else if (v < 0) {
                *p++ = '-';
                p = put_digits(p, static_cast<uint64_t>(-static_cast<long long>(v)));
            } else {
                p = put_digits(p, static_cast<uint64_t>(v));
            }
            *p++ = ';';
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records");
}

BENCHMARK(BM_PlainInteger);

// Keeps the CPU time of every repetition (or the single run) per benchmark: on a machine
// shared with other work the real time mostly measures the waits for a core.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                times[r.run_name.function_name + "/" + r.run_name.args].push_back(
                    r.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    ::benchmark::RunSpecifiedBenchmarks(&reporter);
    ::benchmark::Shutdown();
    const std::vector<double>& ours = reporter.times["BM_RegsToCsv/header:0"];
    const std::vector<double>& plain = reporter.times["BM_PlainInteger/"];
    std::vector<double> r;
    for (size_t i = 0; i < std::min(ours.size(), plain.size()); ++i)
        if (plain[i] > 0)
            r.push_back(ours[i] / plain[i]);
    std::sort(r.begin(), r.end());
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    if (!r.empty())
        std::printf("regs_to_csv / plain integer formatter (values only, CPU time): median %.2f "
                    "(%.2f .. %.2f, %zu runs)\n",
                    r[r.size() / 2], r.front(), r.back(), r.size());
    return 0;
}
