// One repaint of a full chart: 20 series of 21 points each, drawn at 1024 x 768 into the
// chart's off-screen bitmap (margins, scales with their labels, bands, series and names).
// Run under a display (xvfb-run).
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>
#include <wx/mdi.h>

#include "shell/app.h"
#include "shell/chartwindow.h"
#include "device/devicerecord.h"
#include "shell/qmwindow.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

void BM_ChartRepaint(benchmark::State& state)
{
    auto* parent = new wxMDIParentFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition,
                                        wxSize(1280, 1024));
    auto* chart = new plotChild(parent, "Values 0", 0);
    DeviceRecord rec;
    rec.m_Changed = false;
    // Twenty three-phase values: phases L1..L3 of the multi-value parameters in turn.
    for (int slot = 0; slot < N_PLOT_ITEMS; ++slot)
        rec.m_Plots[slot] = PlotItem{2 + slot / 3, slot % 3};
    chart->SetupSeries(rec);
    for (int t = 0; t < 21; ++t) {
        const int clock[6] = {t, 0, 12, 1, 6, 2026};
        std::copy(clock, clock + 6, rec.m_DevClock);
        for (auto& values : rec.m_Values)
            for (size_t k = 0; k < values.size(); ++k)
                values[k] = 100.0 + 10.0 * ((t * 7 + int(k)) % 5);
        chart->AppendData(rec);
    }
    parent->Show();

    qmWindow* plot = chart->GetPlot();
    const int W = 1024, H = 768;
    plot->SetSize(0, 0, W, H);
    plot->Fit();
    wxBitmap bitmap(W, H);
    wxMemoryDC dc(bitmap);
    for (auto _ : state)
        plot->Render(dc, W, H);
    state.counters["series"] = plot->PlotLayerCount();
    dc.SelectObject(wxNullBitmap);
    parent->Destroy();
}
BENCHMARK(BM_ChartRepaint)->Unit(benchmark::kMillisecond);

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
