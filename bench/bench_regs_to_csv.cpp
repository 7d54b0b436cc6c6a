// CSV formatting of journal records: a firmware-2.0.0 record map of 246 measured
// register words, the size the journal reader writes per record.
#include "device/regmap.h"

#include <benchmark/benchmark.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
// put into one char buffer with std::to_chars.
struct Column {
    unsigned pos, words;
    uint32_t type;
    double divisor; // 0: integer
    int decimals;
};

void BM_PlainToChars(benchmark::State& state)
{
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
    std::vector<char> out(16 * n + 64);
    for (auto _ : state) {
        char* p = out.data();
        char* const end = out.data() + out.size();
        for (const Column& c : columns) {
            uint64_t raw = 0;
            for (unsigned i = 0; i < c.words; ++i)
                raw = raw << 16 | words[c.pos + i];
            double v = c.type == REG_S16   ? static_cast<int16_t>(raw)
                       : c.type == REG_S32 ? static_cast<int32_t>(raw)
                       : c.type == REG_S64 ? static_cast<double>(static_cast<int64_t>(raw))
                                           : static_cast<double>(raw);
            if (c.divisor != 0)
                p = std::to_chars(p, end, v / c.divisor, std::chars_format::fixed, c.decimals).ptr;
            else
                p = std::to_chars(p, end, static_cast<long long>(v)).ptr;
            *p++ = ';';
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("records");
}

BENCHMARK(BM_PlainToChars);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
