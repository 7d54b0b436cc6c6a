// The user's wait from "Считать" to the pages of a 7-day GOST R 54149-2010 survey (plain
// main, run by hand as root: the simulated instrument listens on port 502):
//
//   bench_survey [runs]
//
// The simulated instrument (firmware 2.2.0, memory card) gets the survey plan through
// Device::Format and runs the 7 days in fast time. Each run then times every step of the
// read against a floor of its own:
//   transfer    the journal image over UDP        / the protocol's pacing (2 ms per KiB)
//   files       the CSV logs and settings files   seconds
//   conversion  csv_db_converter_r2               / a prepared-statement bulk load of the
//                                                   same rows into a fresh file
//   report      the GOST R 54149-2010 report with the shipped templates, seconds
// and prints each run, then the medians with their ranges.
#include "database/journalconv.h"
#include "database/journaldb.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/journalfiles.h"
#include "device/link.h"
#include "device/udpjournal.h"
#include "reports/makereport2010.h"
#include "reports/reportsettings.h"
#include "reports/surveyplans.h"
#include "sim/journal.h"
#include "sim/qmt880.h"
#include "sim/survey.h"
// After the wxSQLite3 header, which defines names that sqlite3.h also defines.
#include "bench/bulk_load.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/filename.h>
#include <wx/init.h>

namespace {

using Clock = std::chrono::steady_clock;
const char* const kIp = "127.0.79.1";
constexpr int kDays = 7;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Modbus hook used by Device: it always connects to the simulated instrument at kIp, port 502,
// whatever the int argument. It returns 0 on success and -1 otherwise.
int acquire(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return OpenModbusTcp(kIp, 502, ctx) == LINK_OK ? 0 : -1;
}

void release(modbus_t*& ctx, int, int) { CloseModbus(ctx); }

// Progress returns true so the read is never cancelled. Ask returns true to every question, so an
// existing image is reused.
struct QuietUi : JournalReadUi {
    bool Progress(int, const wxString&) override { return true; }
    bool Ask(const wxString&, const wxString&) override { return true; } // reuse the image
    void Error(const wxString& text) override { std::fprintf(stderr, "error: %s\n", text.utf8_str().data()); }
};

struct QuietFormat : FormatUi {
    bool Confirm() override { return true; }
    void BeginProgress() override {}
    bool UpdateProgress(unsigned) override { return true; }
    void EndProgress() override {}
    void Succeeded() override {}
};

struct NoCancel : JournalProgress {
    bool Update(int, const wxString&) override { return true; }
};

// v is taken by value so sorting leaves the caller's vector alone. An even count averages the two
// middle values; for example, {1, 2, 3, 4} gives 2.5.
void summary(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    const double med = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("%-34s median %8.3f %s (range %.3f .. %.3f, %zu runs)\n", what, med, unit,
                v.front(), v.back(), v.size());
}

// CreateTempFileName creates a uniquely named file, which is replaced by a folder of the same name
// with mode 0700. The path is returned with a trailing separator so that names such as "dump.bin"
// can be appended directly.
wxString temp_folder()
{
    wxString base = wxFileName::CreateTempFileName("qmtsurvey");
    wxRemoveFile(base);
    wxFileName::Mkdir(base, 0700);
    return wxFileName::DirName(base).GetPathWithSep();
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    sim::Qmt880Options options;
    options.firmware = "2.2.0";
    options.serial = "54149";
    options.format_ms = 50;
    sim::Qmt880 instrument(options);
    sim::TcpServer server(instrument, kIp, 502);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "cannot serve the instrument: %s (root?)\n", error.c_str());
        return 1;
    }
    // Installed before the Device is built, so every Modbus connection the Device opens goes to
    // the simulated instrument.
    SetDeviceModbusHooks(acquire, release);
    Device device(0, nullptr);
    // The survey is planned to start at midnight tomorrow and to last kDays days.
    const wxDateTime start = wxDateTime::Today() + wxDateSpan::Day();
    if (!device.m_loaded || !NewStylePlan(device, start, kDays)) {
        std::fprintf(stderr, "cannot prepare the instrument\n");
        return 1;
    }
    QuietFormat format;
    device.Format(format);
    // The simulator counts the formats it has completed; exactly one must have run.
    if (instrument.formats_done() != 1) {
        std::fprintf(stderr, "the format did not complete\n");
        return 1;
    }

    const wxDateTime now = wxDateTime::Now();
    sim::SurveyRun run;
    // Simulated time runs from now to the end of the survey plus 120 s. For example, starting one
    // hour before midnight gives 3600 + 7·86400 + 120 = 608520 seconds.
    run.seconds = (start + wxDateSpan::Days(kDays) - now).GetSeconds().ToLong() + 120;
    run.events = sim::seeded_events(kDays * 86400LL);
    for (sim::SurveyEvent& e : run.events)
        e.at += (start - now).GetSeconds().ToLong();
    auto t0 = Clock::now();
    // The printed time includes run_survey, which is evaluated as the server's constructor
    // argument.
    sim::UdpJournalServer udp(sim::run_survey(instrument, run), kIp, instrument.key());
    std::printf("survey of %lld simulated seconds: %.3f s\n", run.seconds, seconds_since(t0));
    if (!udp.start(&error) || !device.ReadAllSettings(nullptr)) {
        std::fprintf(stderr, "cannot serve the journal: %s\n", error.c_str());
        return 1;
    }
    const uint64_t kib = JournalImageKilobytes(device);
    // Pacing is 2 ms per KiB, so a 5000 KiB image gives 10 s. Transfer is recorded as a multiple
    // of this.
    const double pacing = kib * 0.002;
    std::printf("image %llu KiB, pacing %.3f s\n", static_cast<unsigned long long>(kib), pacing);

    const wxString suffix = file_name_part(device.m_serial);
    const wxString templates = wxString(QMT_REPORT2010_TEMPLATES) + "/";
    std::vector<double> transfer, files, conversion, load, ratio, report;
    for (int r = 0; r < runs; ++r) {
        const wxString folder = temp_folder();
        QuietUi ui;
        bool fetch = true;
        t0 = Clock::now();
        if (!OpenJournalDump(folder + "dump.bin", fetch, kib, ui) ||
            !ReadJournalUdp(ui, folder + "dump.bin", device, kIp, kib))
            return 1;
        transfer.push_back(seconds_since(t0) / pacing);

        t0 = Clock::now();
        if (!ReadJournalFiles(folder, device, kIp, ";", ui))
            return 1;
        files.push_back(seconds_since(t0));

        NoCancel progress;
        t0 = Clock::now();
        if (!csv_db_converter_r2(folder, suffix, progress))
            return 1;
        conversion.push_back(seconds_since(t0));
        const std::string db = journal_db_name(folder, suffix).ToStdString();
        std::vector<std::string> indexes;
        // The rows and index statements of the converted database are read back so that the floor
        // bulk-loads exactly the same content into bulk.db.
        const std::vector<benchutil::Table> tables = benchutil::read_back(db, indexes);
        t0 = Clock::now();
        if (!benchutil::bulk_load(std::string((folder + "bulk.db").fn_str()), tables, indexes))
            return 1;
        load.push_back(seconds_since(t0));
        ratio.push_back(conversion.back() / load.back());

        // run_report2010 takes its input from g_Report2010Data, so these fields must be set before
        // each call.
        g_Report2010Data.DB = db;
        g_Report2010Data.dt_begin = start;
        g_Report2010Data.n_Dayes = wxString::Format("%d", kDays);
        wxString last;
        Report2010Sections sections;
        t0 = Clock::now();
        // Only the last progress line is kept; a run counts as complete only if that line is the
        // report's finishing line.
        run_report2010(sections, templates, [&](const wxString& line) { last = line; });
        report.push_back(seconds_since(t0));
        if (last != wxString::FromUTF8("Готово")) {
            std::fprintf(stderr, "the report ended with: %s\n", last.utf8_str().data());
            return 1;
        }
        std::printf("run %d: transfer %.2f x pacing, files %.3f s, conversion %.3f s (%.2f x bulk "
                    "load), report %.3f s\n",
                    r + 1, transfer.back(), files.back(), conversion.back(), ratio.back(),
                    report.back());
        std::fflush(stdout);
        // Each run's folder is removed, so the next run downloads and converts into a fresh
        // folder.
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
    }
    summary("transfer / pacing", transfer, "x");
    summary("CSV and settings files", files, "s");
    summary("conversion", conversion, "s");
    summary("conversion / bulk load", ratio, "x");
    summary("report", report, "s");
    // The hooks are cleared before the server stops.
    SetDeviceModbusHooks(nullptr, nullptr);
    server.stop();
    return 0;
}
