/*
 * Builds the GOST R 54149-2010 report as two pages from the journal database named in
 * g_Report2010Data. run_report2010 checks the start time and the file, then opens the connection.
 * run_sections fills the annex's value slots and collects one verdict per normed quantity plus the
 * frequency results. The annex page is written, the slots are reset, and the title page is filled
 * from the settings, those verdicts and those frequency results. Progress lines pass through a
 * sink that also polls the stop request, so a stop ends the run between sections.
 * MakeReport2010Thread runs this detached and, on exit, sets the shared finished flag and wakes
 * waiters on the condition.
 */
#include "reports/makereport2010.h"

#include <algorithm>
#include <cerrno>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/wxsqlite3.h>

#include "database/appstate.h"
#include "database/dbfile.h"
#include "database/sqlite_startup.h"
#include "device/decimal.h"
#include "device/texts.h"
#include "reports/report2010_pages.h"
#include "reports/reportsettings.h"
#include "reports/template.h"

namespace {

// Slot 0 of both the annex and the title page.
const wxString kMaker = wxString::FromUTF8("QMT Приборы");

wxString utf8(const char* s) { return wxString::FromUTF8(s); }

// A survey lasts at most 7 days; a larger count from a settings file would only stretch
// the window (and the 2-hour flicker blocks) without end, and a count below 0 is an empty
// window as 0 is, without moving the end out of the calendar.
constexpr int kMaxSurveyDays = 7;

// Closes and frees the run's connection on every way out.
struct DbCloser {
    // The sections whose m_db this guard owns for the length of one run.
    Report2010Sections& s;
    // A throw from Close is swallowed, because a destructor that throws during unwinding ends the
    // program. The object is deleted either way, and m_db is reset so the next run starts from
    // null.
    ~DbCloser()
    {
        if (!s.m_db)
            return;
        try {
            if (s.m_db->IsOpen())
                s.m_db->Close();
        } catch (const wxSQLite3Exception&) {
        }
        delete s.m_db;
        s.m_db = nullptr;
    }
};

const wxString& compliance(bool ok) { return ok ? kComplies : kNotComplies; }

// The statistics sections in their fixed order; the compliance list gets one entry per
// quantity with a norm.
void run_sections(Report2010Sections& r, const wxDateTime& start, const wxDateTime& end,
                  wxArrayString& slots, wxArrayString& complies, wxArrayString& freq,
                  const ReportLineSink& post)
{
    const Report2010Settings& rec = g_Report2010Data;
    // verdict is reused by every call; all collects the verdicts of one quantity's phases, so one
    // failing phase marks the whole quantity as not complying.
    bool verdict = true, all = true;

    // Positive deviations take the positive shifts, negative the negative ones.
    const int plus_shift[3] = {rec.DUPL1, rec.DUPL2, rec.DUPL3};
    const int minus_shift[3] = {rec.DUML1, rec.DUML2, rec.DUML3};
    all = true;
    for (int k = 1; k <= 3; ++k) {
        // Positive deviation of phase k starts at 12 + 6(k - 1), that is 12, 18 or 24. The
        // negative one below starts three slots earlier, at 9, 15 or 21.
        put_slots(slots, 12 + 6 * (k - 1),
                  r.VoltageDeviation(start, end, g_tn_over10m, k, verdict, plus_shift[k - 1]));
        all = all && verdict;
    }
    complies.Add(compliance(all));
    post(utf8("Обработано: положительное отклонение напряжения"));

    all = true;
    for (int k = 1; k <= 3; ++k) {
        put_slots(slots, 9 + 6 * (k - 1),
                  r.VoltageDeviation(start, end, g_tn_under10m, k, verdict, minus_shift[k - 1]));
        all = all && verdict;
    }
    complies.Add(compliance(all));
    post(utf8("Обработано: отрицательное отклонение напряжения"));

    all = true;
    for (int k = 1; k <= 3; ++k) {
        put_slots(slots, 54 + 6 * (k - 1), r.VoltageThd(start, end, k, verdict));
        all = all && verdict;
    }
    complies.Add(compliance(all));
    post(utf8("Обработано: коэффициент искажения синусоидальности напряжения"));

    const wxString* harm[3] = {&g_tn_harm_u_L1_10m, &g_tn_harm_u_L2_10m, &g_tn_harm_u_L3_10m};
    // Order n of phase k starts at harm_base + 6n. Phase 1 runs from 73 for order 2 to 301 for
    // order 40, and phase 2 starts at 309.
    const int harm_base[3] = {61, 297, 533};
    all = true;
    for (int k = 1; k <= 3; ++k)
        for (int n = 2; n <= 40; ++n) {
            put_slots(slots, harm_base[k - 1] + 6 * n,
                      r.Harmonic(n, start, end, *harm[k - 1], k, verdict));
            all = all && verdict;
        }
    complies.Add(compliance(all));
    post(utf8("Обработано: коэффициент n-й гармонической составляющей напряжения"));

    const wxString* iharm[3] = {&g_tn_iharm_u_L1_10m, &g_tn_iharm_u_L2_10m, &g_tn_iharm_u_L3_10m};
    // Slot 774 + 3n + k runs from 781 (n 2, phase 1) to 897 (n 40, phase 3), just below the first
    // flicker slot 898. Interharmonics take no verdict and add no compliance entry.
    for (int n = 2; n <= 40; ++n)
        for (int k = 1; k <= 3; ++k)
            put_slots(slots, 774 + 3 * n + k, r.Interharmonic(n, start, end, *iharm[k - 1], k), 1);
    post(utf8("Обработано: коэффициент n-й интергармонической составляющей напряжения"));

    // Negative- and zero-sequence unbalance each get their own compliance entry, at slots 40 and
    // 47.
    put_slots(slots, 40,
              r.Unbalance(start, end, g_tn_u2unbalance10m, verdict, rec.K2U95, rec.K2U100));
    complies.Add(compliance(verdict));
    post(utf8("Обработано: коэффициент несимметрии по обратной последовательности"));
    put_slots(slots, 47,
              r.Unbalance(start, end, g_tn_u0unbalance10m, verdict, rec.K0U95, rec.K0U100));
    complies.Add(compliance(verdict));
    post(utf8("Обработано: коэффициент несимметрии по нулевой последовательности"));

    // The frequency results are also returned through freq, because the title page takes the
    // survey's frequency range from them.
    freq = r.FrequencyDeviation(start, end, verdict, rec.F95M, rec.F95P, rec.F100M, rec.F100P);
    put_slots(slots, 28, freq);
    complies.Add(compliance(verdict));
    post(utf8("Обработано: отклонение частоты"));

    // Swell, dip and interruption counts have no norm, so they add no compliance entry.
    put_slots(slots, 910, r.CountSwells(start, end));
    post(utf8("Обработано: перенапряжения"));
    put_slots(slots, 935, r.CountDips(start, end));
    post(utf8("Обработано: провалы напряжения"));
    put_slots(slots, 966, r.CountInterruptions(start, end));
    post(utf8("Обработано: прерывания напряжения"));

    all = true;
    for (int k = 1; k <= 3; ++k) {
        put_slots(slots, 897 + k, r.FlickerShortTerm(start, end, k, verdict, rec.FST), 1);
        all = all && verdict;
    }
    // With FST 20 the slot shows 1.0 + 20 / 100 = 1.2.
    slots[901] = FormatFixed(2, 1.0 + rec.FST / 100.0);
    complies.Add(compliance(all));
    post(utf8("Обработано: кратковременная доза фликера"));

    all = true;
    for (int k = 1; k <= 3; ++k) {
        put_slots(slots, 903 + k, r.FlickerLongTerm(start, end, k, verdict, rec.FLT), 1);
        all = all && verdict;
    }
    // With FLT 0 the slot shows (1.0 + 0) * 0.65 = 0.65.
    slots[907] = FormatFixed(2, (1.0 + rec.FLT / 100.0) * 0.65);
    complies.Add(compliance(all));
    post(utf8("Обработано: долговременная доза фликера"));
}

// The annex header holds the maker, the four annex header lines, and the start and end split into
// date and time.
void set_annex_header(wxArrayString& slots, const wxDateTime& start, const wxDateTime& end)
{
    const Report2010Settings& rec = g_Report2010Data;
    slots[0] = kMaker;
    for (int i = 0; i < 4; ++i)
        slots[1 + i] = rec.att_Header[i];
    slots[5] = start.Format("%d-%m-%Y");
    slots[6] = start.Format("%H:%M:%S");
    slots[7] = end.Format("%d-%m-%Y");
    slots[8] = end.Format("%H:%M:%S");
}

void set_title_slots(Report2010Sections& r, wxArrayString& slots, const wxDateTime& start,
                     const wxDateTime& end, const wxArrayString& complies,
                     const wxArrayString& freq)
{
    const Report2010Settings& rec = g_Report2010Data;
    slots[0] = kMaker;
    for (int i = 0; i < 4; ++i)
        slots[1 + i] = rec.Header[i];
    // Left header lines go to the odd slots 5..13 and right header lines to the even slots 6..12,
    // so the two columns interleave.
    for (int i = 0; i < 5; ++i)
        slots[5 + 2 * i] = rec.LeftHeader[i];
    for (int i = 0; i < 4; ++i)
        slots[6 + 2 * i] = rec.RightHeader[i];
    for (int i = 0; i < 3; ++i)
        slots[14 + i] = rec.Approve[i];
    for (int i = 0; i < 4; ++i)
        slots[17 + i] = rec.Main[i];
    slots[21] = rec.Footer[0];
    slots[22] = rec.Footer[1];
    slots[23] = rec.Page1_1[0];
    slots[24] = rec.Page1_1[1];
    slots[25] = rec.Page1_2[0];
    for (int i = 0; i < 3; ++i)
        slots[26 + i] = rec.Page1_3[i];
    slots[29] = start.Format("%d-%m-%Y");
    slots[30] = end.Format("%d-%m-%Y");
    slots[31] = rec.Page1_5[0];
    slots[32] = rec.Page1_6[0];
    slots[33] = rec.Page1_6[1];
    slots[34] = rec.Serial + ", " + rec.Page1_6[2];
    slots[35] = rec.Page1_6[3];
    // Air temperature range at 36; the voltage-power range follows at 44.
    put_slots(slots, 36, r.MinMaxValue(start, end, g_tn_t_air));
    for (int i = 0; i < 4; ++i)
        slots[38 + i] = rec.Page1_7[i];
    // The survey's lowest and highest frequency; without frequency values the slots keep
    // their placeholders rather than showing a made-up frequency.
    if (freq.size() == 12 && freq[6] != "6.xx")
        slots[42] = FormatFixed(2, 50.0 + ParseFixed(freq[6]));
    // Entry 9 is the largest deviation: 0.15 gives 50.15.
    if (freq.size() == 12 && freq[9] != "9.xx")
        slots[43] = FormatFixed(2, 50.0 + ParseFixed(freq[9]));
    put_slots(slots, 44, r.MinMaxValue(start, end, g_tn_u_power));
    slots[46] = rec.att_Header[2];
    // The verdicts start at 47, in the order run_sections added them.
    put_slots(slots, 47, complies);
}

// Fills one template from the program folder and writes its page beside the database.
// False after posting the reason; the log gets the file and why, which the console's
// short line leaves out.
bool make_page(const wxString& tmpl, const wxString& page, const wxArrayString& slots,
               const ReportLineSink& post, const ReportLineSink& log)
{
    std::string bytes;
    // errno is cleared before each call so a value left by earlier work is not reported as this
    // call's reason.
    errno = 0;
    if (!ReadTemplateBytes(std::string(tmpl.fn_str()), bytes)) {
        // Copied before posting, since the sinks may themselves change errno.
        const int error = errno;
        post(utf8("Не могу открыть входной файл!!!"));
        if (log)
            log(wxString::Format(L"Не могу открыть входной файл %s: %s", tmpl,
                                 wxSysErrorMsgStr(static_cast<unsigned long>(error))));
        return false;
    }
    errno = 0;
    if (!write_page(page, fill_page(bytes, slots))) {
        const int error = errno;
        post(utf8("Не могу записать выходной файл!!!"));
        if (log)
            log(wxString::Format(L"Не могу записать выходной файл %s: %s", page,
                                 wxSysErrorMsgStr(static_cast<unsigned long>(error))));
        return false;
    }
    return true;
}

} // namespace

// The path keeps its trailing separator, so callers append file names directly.
wxString program_folder()
{
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    return exe.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

Report2010End run_report2010(Report2010Sections& r, const wxString& program_dir,
                             const ReportLineSink& post_line, const ReportStopCheck& stop,
                             const ReportLineSink& log_line)
{
    // Every section ends with its progress line: the place to look at the stop request.
    struct Stopped {};
    // Only lines sent through post can stop the run. Lines sent straight to post_line, such as the
    // page-writing messages, never check the stop request.
    const ReportLineSink post = [&](const wxString& line) {
        post_line(line);
        if (stop && stop())
            throw Stopped();
    };
    const Report2010Settings& rec = g_Report2010Data;
    // Both pages are written into the database's own folder.
    const wxString db_dir =
        wxFileName(rec.DB).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
    wxArrayString slots;
    // Slots start from their placeholders, which set_title_slots relies on to tell computed
    // frequency results from missing ones.
    ResetValueSlots(slots);

    const wxDateTime start = rec.dt_begin;
    // A setting of 12 days is cut to 7, and -3 becomes 0, which makes the window empty with end
    // equal to start.
    const int days = std::clamp(leading_int(rec.n_Dayes), 0, kMaxSurveyDays);

    post_line(utf8("Началось построение отчета"));
    // The start is checked after the first progress line, so the console shows that the run began
    // before it shows why it stopped.
    if (!start.IsValid()) {
        post_line(utf8("Не задано начало измерений"));
        return Report2010End::Failed;
    }
    // A calendar span of whole days, so the end falls at the same wall-clock time as the start.
    const wxDateTime end = start + wxDateSpan::Days(days);

    // The report only reads the journal database: a name that is not a file is an error,
    // never an empty database made there.
    if (!wxFileName::FileExists(rec.DB)) {
        post_line(wxString::Format(L"Файл базы данных не найден: %s", rec.DB));
        return Report2010End::Failed;
    }
    // Declared after the early returns that open nothing, so each later return, including those
    // after a catch, closes and frees m_db.
    DbCloser closer{r};
    // A database error in the title page's queries comes after the annex page is written.
    bool annex_written = false;
    try {
        sqlite_startup();
        r.m_db = new wxSQLite3Database();
        r.m_db->Open(rec.DB, wxEmptyString, WXSQLITE_OPEN_READWRITE);

        wxArrayString complies, freq;
        run_sections(r, start, end, slots, complies, freq, post);
        FillDerivedValues(slots);

        set_annex_header(slots, start, end);
        // The plain post_line sink is passed, so a stop request cannot interrupt a page
        // half-written.
        if (!make_page(program_dir + kAnnexTemplate, db_dir + kAnnexPage, slots, post_line,
                       log_line))
            return Report2010End::Failed;
        annex_written = true;

        // Nothing of the annex reaches the title page.
        ResetValueSlots(slots);
        // The slots are reset first, so each title slot shows either its own value or its
        // placeholder.
        set_title_slots(r, slots, start, end, complies, freq);
        if (!make_page(program_dir + kTitleTemplate, db_dir + kTitlePage, slots, post_line,
                       log_line))
            return Report2010End::Failed;
        post_line(utf8("Готово"));
        return Report2010End::Written;
    } catch (const Stopped&) {
        return Report2010End::Stopped;
    } catch (const wxSQLite3Exception& e) {
        // The low byte of an extended SQLite result code is its primary code.
        post_line(wxString::Format("InitDB%d:", e.GetErrorCode() & 0xff) + e.GetMessage());
        // Then, as qmt-report says it, the file and what is wrong with it in the user's words,
        // after what became of the report: a page already written stays.
        const wxString ended =
            annex_written ? wxString::Format(utf8("Отчет построен не полностью: %s записан, %s не записан. "),
                                             kAnnexPage, kTitlePage)
                          : utf8("Отчет не построен. ");
        post_line(ended + database_read_error(rec.DB, e.GetErrorCode(), e.GetMessage()));
    } catch (...) {
        // Any other exception ends the run as Failed after this single line.
        post_line("DB Exception");
    }
    return Report2010End::Failed;
}

// An empty program_dir falls back to the executable's folder, where the templates are read from.
MakeReport2010Thread::MakeReport2010Thread(wxMutex* mutex, wxCondition* condition,
                                           wxEvtHandler* console, const wxString& program_dir,
                                           bool* finished)
    : wxThread(wxTHREAD_DETACHED), m_condition(condition), m_mutex(mutex), m_console(console),
      m_program_dir(program_dir.empty() ? program_folder() : program_dir), m_finished(finished)
{
}

MakeReport2010Thread::~MakeReport2010Thread() = default;

void MakeReport2010Thread::WriteText(const wxString& text) { wxLogDebug("%s", text); }

// The thread passes itself as the sections object. Progress goes to the console handler, and file
// errors go to the frame's log pane.
wxThread::ExitCode MakeReport2010Thread::Entry()
{
    WriteText(wxString::Format("MakeReport2010Thread 0x%lx started (priority = %u)",
                               static_cast<unsigned long>(GetId()), GetPriority()));
    const Report2010End end = run_report2010(
        *this, m_program_dir,
        [this](const wxString& line) { post_event(m_console, wxEVT_LOG_LINE, 0, line); },
        [this] {
            // m_stop is set from another thread, so it is read under m_stopLock.
            wxCriticalSectionLocker lock(m_stopLock);
            return m_stop != 0;
        },
        [](const wxString& line) { post_to_frame(wxEVT_LOG_LINE, 0, line); });
    // The console has been closed: only the log pane can still tell.
    if (end == Report2010End::Stopped)
        post_to_frame(wxEVT_LOG_LINE, 0,
                      utf8("Построение отчета по ГОСТ Р 54149-2010 прервано: окно процесса закрыто"));
    return nullptr;
}

// The finished flag is set under the mutex before the broadcast, so a waiter that checks the flag
// while holding the mutex cannot miss the signal.
void MakeReport2010Thread::OnExit()
{
    WriteText(wxString::Format("MakeReport2010Thread 0x%lx finished.",
                               static_cast<unsigned long>(GetId())));
    post_to_frame(wxEVT_LOG_LINE, 0,
                  wxString::Format("MakeReport2010Thread %ld finished", static_cast<long>(GetId())));
    wxMutexLocker lock(*m_mutex);
    if (m_finished)
        *m_finished = true;
    m_condition->Broadcast();
}
