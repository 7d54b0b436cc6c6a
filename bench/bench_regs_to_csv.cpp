// CSV formatting of journal records: a firmware-2.0.0 record map of 246 measured
// register words, the size the journal reader writes per record.
#include "device/regmap.h"

#include <benchmark/benchmark.h>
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
