// The value window's update after an acquisition cycle: every parameter shown, all 50
// harmonic orders, every value new. Run under a display (xvfb-run).
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/mdi.h>

#include "shell/app.h"
#include "device/devicerecord.h"
#include "shell/mychild.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

void BM_UpdateValues(benchmark::State& state)
{
    auto* parent = new wxMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition,
                                        wxSize(1024, 768));
    auto* child = new MyChild(parent, "Values 0", 0);
    child->CreateStatusBar(2);
    DeviceRecord rec;
    rec.m_Changed = false;
    rec.m_ShownParms.fill(true);
    rec.m_NHarmonics = "50";
    rec.m_str_swver = "2.2.0";
    rec.m_Scale[SCALE_U] = 1e4;
    rec.m_Scale[SCALE_I] = 1e5;
    rec.m_Scale[SCALE_P] = 1e4;
    for (int i = 0; i < N_PARMS; ++i)
        rec.m_Fresh.Set(i);
    child->FillGrids(rec);
    parent->Show();

    double base = 1.0;
    for (auto _ : state) {
        // Every value differs from the last cycle's, so every cell is written.
        state.PauseTiming();
        base += 0.125;
        for (auto& values : rec.m_Values)
            for (size_t k = 0; k < values.size(); ++k)
                values[k] = base + double(k);
        rec.m_DevClock[0] = int(state.iterations() % 60);
        state.ResumeTiming();
        child->UpdateValues(rec);
    }
    parent->Destroy();
}
BENCHMARK(BM_UpdateValues)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new MyApp);
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
