/*
 * Builds the report pages from the settings file and the measurement database. MakeReport creates
 * a Run, whose execute reads the settings into g_GeneratorSettings, opens the database, calls day
 * once per survey day and then title. Because title runs last, the six compliance flags that the
 * day statistics clear already cover every day when the title page shows them. Each page fills a
 * vector of value slots whose indices match the "##" markers of its template. Each page is written
 * through a temporary file, and a page that cannot be written is counted, so the run fails only
 * after the other pages are done.
 */
#include "generator/report.h"

#include "generator/numtext.h"
#include "generator/rows.h"
#include "generator/settings.h"
#include "generator/stats.h"
#include "database/dbfile.h"
#include "reports/template.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wxsqlite3.h>
#include <wx/xml/xml.h>

namespace {

// Passed to every statistic as its tolerance: a window logs "Input is incomplete" when it falls
// short of the expected count by more than this many minutes' worth of values.
constexpr double kTolerance = 5.0;  // minutes of values that may be missing in a window
// The day count read from n_Dayes is clamped to this, so dt_max_load_begin[k] and
// dt_max_load_end[k] stay inside their seven-element arrays.
constexpr int kMaxDays = 7;         // the settings carry seven maximum-load intervals
const char* const kWrongDatetime = "Wrong datetime in ini file!\n";

using Slots = std::vector<std::string>;

// A template the page cannot be made from; the run ends with its message.
class TemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Gives the Windows-1251 bytes of a UTF-8 literal, the code page the pages use. A character that
// code page lacks gives an empty result, because ToWindows1251 empties its output on failure.
std::string ansi(const char* utf8)
{
    std::string out;
    ToWindows1251(wxString::FromUTF8(utf8), out);
    return out;
}

// Settings paths hold UTF-8 bytes. Bytes that do not decode give an empty string from FromUTF8, so
// they are read as ISO-8859-1 instead and the log still shows every byte. An empty input stays
// empty.
wxString shown(const std::string& bytes)
{
    const wxString text = wxString::FromUTF8(bytes);
    return text.empty() && !bytes.empty() ? wxString(bytes.c_str(), wxConvISO8859_1) : text;
}

// Page texts that do not come from the settings, converted once per Run.
struct FixedTexts {
    std::string maker = ansi("QMT Приборы");
    std::string complies = ansi("соответствует");
    std::string fails = ansi("не соответствует");
};

// The template's text; a missing or unreadable template gives an empty page.
std::string read_template(const std::string& path)
{
    std::string text;
    if (!ReadTemplateBytes(path, text))
        wxLogError(wxString::FromUTF8("Не удалось открыть файл '%s' (%s)"), shown(path),
                   wxString(std::strerror(errno)));
    return text;
}

// Written whole or not at all: the page goes to a temporary file that replaces the page
// only once every byte is on disk.
bool write_page(const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (ok) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose runs even after a short fwrite, so the handle is released in every case. The
        // rename runs only when both steps succeeded, so an existing page is replaced only by a
        // complete one.
        ok = std::fclose(f) == 0 && ok;
        ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        wxLogError(wxString::FromUTF8("Не удалось записать файл '%s' (%s)"), shown(path),
                   wxString(std::strerror(errno)));
        // The partial file is removed on every failure, whichever step failed.
        std::remove(temp.c_str());
    }
    return ok;
}

// Copies results[order[j]] to consecutive slots from base. With the deviation order and base 11,
// slots 11..18 receive r0, r4, r1, r5, r2, r6, r3, r7, so each value sits before its share. An
// index past the results is passed over without using a slot, and nothing is written past the last
// slot.
void place(Slots& slots, size_t base, const Results& results, std::initializer_list<size_t> order)
{
    for (size_t index : order)
        if (index < results.size() && base < slots.size())
            slots[base++] = results[index];
}

// SplitTemplate yields one piece more than there are markers. A template with more markers than
// value slots is refused, because write_day_page takes slots[s] for each marker s.
void check_markers(const Pieces& pieces, const char* name)
{
    if (pieces.size() - 1 > kValueSlotCount)
        throw TemplateError(std::string("В шаблоне ") + name + " больше " +
                            std::to_string(kValueSlotCount) + " меток");
}

// Holds the state of one report run across the days and the title page: the open database, the
// chosen frequency table, the compliance flags and the count of failed pages. m_output starts as
// the program folder and is replaced by the settings' UserDirectory.
class Run {
public:
    Run(const std::string& program_folder, std::FILE* out)
        : m_program(program_folder), m_output(program_folder), m_out(out)
    {
    }
    bool execute(const std::string& settings_path);

private:
    bool read_settings(const std::string& path);
    bool day(int k, int n);
    void title(int n);
    void write_day_page(int d, const Slots& slots, const wxDateTime& begin, const wxDateTime& end,
                        const std::array<Results, 3>& harmonics);

    FixedTexts m_texts;
    std::string m_program;
    std::string m_output;
    std::FILE* m_out;
    wxSQLite3Database m_db;
    std::string m_frequency_table;
    // Compliance per quantity, cleared by any day that fails. Index 0 is voltage deviation and u1
    // unbalance, 1 frequency, 2 THD, 3 harmonics, 4 u2 unbalance and 5 u0 unbalance. title prints
    // them in slots 48..53.
    std::array<bool, 6> m_flags{{true, true, true, true, true, true}};
    // Checked only after the title page, so every other page is still attempted.
    int m_failed_pages = 0;
};

bool Run::read_settings(const std::string& path)
{
    std::string bytes;
    wxXmlDocument doc;
    if (ReadFileBytes(path, bytes)) {
        wxLogNull quiet;  // the one message for any problem is ours
        wxMemoryInputStream in(bytes.data(), bytes.size());
        doc.Load(in, "UTF-8");
    }
    // A file that cannot be read leaves doc not OK, so an unreadable file, bad XML and a wrong
    // root element all give the same message.
    if (!doc.IsOk() || !doc.GetRoot() || doc.GetRoot()->GetName() != "qmt-report-settings") {
        wxLogMessage("%s", "Ini file problem!\n");
        return false;
    }
    for (const wxXmlNode* child = doc.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        // Elements are read in file order, so when ReportData or UserDirectory is repeated, the
        // later values win.
        if (child->GetName() == "ReportData") {
            ReadReportData(child);
        } else if (child->GetName() == "UserDirectory") {
            wxString dir;
            // Without a Dir attribute the pages go to "./", the working directory, not the program
            // folder.
            m_output = child->GetAttribute("Dir", &dir) ? std::string(dir.utf8_str().data())
                                                         : std::string("./");
        }
    }
    return true;
}

bool Run::execute(const std::string& settings_path)
{
    if (!read_settings(settings_path))
        return false;
    // g_GeneratorSettings is global, so a second MakeReport in one process starts from the values
    // the previous settings file left.
    const GeneratorSettings& s = g_GeneratorSettings;
    // n_Dayes is text. Its leading integer is clamped to 0..7: "10" gives 7, and a negative count
    // gives 0, which writes only the title page.
    const int n = std::max(0, std::min(kMaxDays, LeadingInt(s.n_Dayes)));
    if (!s.dt_begin.IsValid()) {
        wxLogMessage("%s", kWrongDatetime);
        return false;
    }
    // The report only reads its database: a name that is not a file is an error, never
    // an empty database made there.
    struct stat st;
    if (::stat(s.DB.c_str(), &st) != 0) {
        wxLogError("%s", database_file_problem(shown(s.DB), s.DB.c_str()));
        return false;
    }
    try {
        // Opened without the create flag, so the file that stat found is used as it is.
        m_db.Open(wxString::FromUTF8(s.DB), wxEmptyString, WXSQLITE_OPEN_READWRITE);
        // The timeout is in milliseconds: each statement waits up to a minute for a lock held by a
        // writer.
        m_db.SetBusyTimeout(60000);
        m_frequency_table = PrepareSurveyDatabase(m_db);
        // A day whose interval times cannot be parsed ends the run at once, before any later day
        // and before the title page.
        for (int k = 0; k < n; ++k)
            if (!day(k, n))
                return false;
        title(n);
        m_db.Close();
        if (m_failed_pages > 0) {
            wxLogError(wxString::FromUTF8("Не записано страниц отчета: %d"), m_failed_pages);
            return false;
        }
        std::fputs("ok!\n", m_out);
        std::fflush(m_out);
        return true;
    } catch (const wxSQLite3Exception& e) {
        // The low byte of the error code is SQLite's primary result code.
        wxLogMessage("InitDB%d:%s", e.GetErrorCode() & 0xff, e.GetMessage());
        // Then the file and what is wrong with it, in the user's words.
        wxLogError("%s", database_read_error(shown(s.DB), e.GetErrorCode(), e.GetMessage(),
                                             s.DB.c_str()));
    } catch (const TemplateError& e) {
        wxLogError("%s", wxString::FromUTF8(e.what()));   // the texts are UTF-8
    } catch (...) {
        // Any other exception ends here, including the layout-version error from
        // PrepareSurveyDatabase and a DataError from HarmonicRows.
        wxLogMessage("%s", "Abort not correct DB version");
    }
    return false;
}

bool Run::day(int k, int n)
{
    const GeneratorSettings& s = g_GeneratorSettings;
    // d numbers the pages from 1, so day k = 0 writes day_1.htm.
    const int d = k + 1;
    wxLogMessage("Day number %d of %d.", d, n);
    Slots slots;
    ResetValueSlots(slots);
    for (int i = 0; i < 4; ++i)
        slots[1 + i] = s.att_Header[i];

    // Window k starts k days after dt_begin, at the same time of day, and lasts one calendar day.
    const wxDateTime start = s.dt_begin + wxDateSpan::Days(k);
    const wxDateTime end = start + wxDateSpan::Days(1);
    slots[0] = m_texts.maker;
    slots[5] = start.Format("%d.%m.%Y").ToStdString();
    slots[6] = start.Format("%H:%M").ToStdString();
    slots[7] = end.Format("%d.%m.%Y").ToStdString();
    slots[8] = end.Format("%H:%M").ToStdString();
    wxLogMessage("%s %s - %s %s", slots[5], slots[6], slots[7], slots[8]);

    // The interval lies on the calendar date of the window start.
    wxDateTime begin = start;
    // k < n ≤ 7 keeps the index valid. ParseTimeOfDay has already logged "Wrong date", so both
    // messages appear.
    if (!ParseTimeOfDay(s.dt_max_load_begin[k], begin)) {
        wxLogMessage("%s", kWrongDatetime);
        return false;
    }
    // finish starts as a copy of begin, so the end time is set on the same date. Begin 08:00 and
    // end 12:00 give the interval 08:00..12:00 of the window's first date.
    wxDateTime finish = begin;
    if (!ParseTimeOfDay(s.dt_max_load_end[k], finish)) {
        wxLogMessage("%s", kWrongDatetime);
        return false;
    }
    // One interval per day: the statistics accept lists, but the settings hold one begin and one
    // end per day.
    const Times begins{begin}, ends{finish};
    const int cls = s.Unom;
    auto& f = m_flags;

    // Slots of each statistic's results; the deviations put every value beside its share.
    const std::initializer_list<size_t> deviation = {0, 4, 1, 5, 2, 6, 3, 7};
    // Slot layout: each regime takes 24 voltage slots (8 per phase) from its voltage base and 8
    // single-value slots. Max load uses 11..42, min load 43..74 and whole day 75..106.
    const struct {
        decltype(&VoltageDeviationStatsWholeDay) voltage;
        size_t voltage_base;
        decltype(&SingleValueDeviationStatsWholeDay) single;
        size_t single_base;
    } regimes[] = {
        {VoltageDeviationStatsMaxLoad, 11, SingleValueDeviationStatsMaxLoad, 35},
        {VoltageDeviationStatsMinLoad, 43, SingleValueDeviationStatsMinLoad, 67},
        {VoltageDeviationStatsWholeDay, 75, SingleValueDeviationStatsWholeDay, 99},
    };
    // The phase voltages of every regime first, then the single values of every regime.
    for (const auto& r : regimes)
        for (int p = 0; p < 3; ++p)
            place(slots, r.voltage_base + 8 * static_cast<size_t>(p),
                  r.voltage("du1m", p, m_db, begins, ends, f[0], start, end, kTolerance),
                  deviation);
    // The u1 unbalance shares flag 0 with the voltage deviations.
    for (const auto& r : regimes)
        place(slots, r.single_base,
              r.single("u1unbalance1m", m_db, begins, ends, f[0], start, end, kTolerance),
              deviation);
    // THD takes slots 107..124, six per phase: 95 % value, normal limit, share above normal,
    // largest value, maximum limit, share above maximum.
    for (int p = 0; p < 3; ++p)
        place(slots, 107 + 6 * static_cast<size_t>(p),
              ThdStats("uthd3s", p, m_db, begins, ends, cls, f[2], start, end, kTolerance),
              {0, 4, 2, 1, 5, 3});
    // u0 unbalance fills 125..128 and u2 unbalance fills 129..132. Each holds the 95 % value, the
    // share above 2, the largest value and the share above 4.
    place(slots, 125,
          UnbalanceStats("u0unbalance3s", m_db, begins, ends, f[5], start, end, kTolerance),
          {0, 2, 1, 3});
    place(slots, 129,
          UnbalanceStats("u2unbalance3s", m_db, begins, ends, f[4], start, end, kTolerance),
          {0, 2, 1, 3});
    // Frequency takes slots 133..140, in the same order as the voltage deviations.
    place(slots, 133,
          FrequencyStats(m_frequency_table, m_db, begins, ends, f[1], start, end, kTolerance),
          deviation);
    // Each phase's results hold six values per order for orders 2..40, 234 in all. Order 2 goes to
    // slots 141 + 12p onwards. The rest is kept for the rows that write_day_page generates.
    std::array<Results, 3> harmonics;
    for (int p = 0; p < 3; ++p) {
        harmonics[p] = HarmonicStats("harm_u_L" + std::to_string(p + 1) + "_3s", m_db, cls, 40,
                                     f[3], start, end, kTolerance);
        place(slots, 141 + 12 * static_cast<size_t>(p), harmonics[p], {0, 1, 2, 3, 4, 5});
    }
    write_day_page(d, slots, begin, finish, harmonics);
    return true;
}

void Run::write_day_page(int d, const Slots& slots, const wxDateTime& begin,
                         const wxDateTime& end, const std::array<Results, 3>& harmonics)
{
    // Marker s lies between pieces[s] and pieces[s+1], so the page is pieces[0] followed, for each
    // marker, by its text and then the next piece.
    Pieces pieces = SplitTemplate(read_template(m_program + "tbl1.htm"), std::string("##"));
    check_markers(pieces, "tbl1.htm");
    RowTemplate interval, rows[3];
    // The sample rows are cut out before the loop. Afterwards, the pieces that followed markers
    // base+6..base+10 live only in rows[p], and pieces base+6 and base+12 keep only the text
    // outside the sample row.
    ExtractIntervalRow(pieces, interval);
    for (int p = 0; p < 3; ++p)
        ExtractTableRow(141 + 12 * p, pieces, rows[p]);

    std::string page = pieces[0];
    for (size_t s = 0; s + 1 < pieces.size(); ++s) {
        bool keep = true;
        // Marker 9 takes the interval, for example "08:00 - 12:00", instead of slots[9].
        if (s == 9) {
            page += (begin.Format("%H:%M") + " - " + end.Format("%H:%M")).ToStdString();
        } else if (s == 10) {
            // further intervals of the day: the settings give one
        } else if (s >= 147 && s < 183 && (s - 147) % 12 <= 5) {
            // The sample row of order 3 (markers b+6..b+11) becomes the rows 3..40.
            const size_t table = (s - 147) / 12;
            // At marker b+6, all 38 generated rows replace the sample row. Markers b+7..b+10 add
            // nothing, and their following pieces are skipped because they now sit in rows[table].
            // Marker b+11 adds only its following piece, the text after the sample row's "</tr>".
            if ((s - 147) % 12 == 0)
                page += HarmonicRows(rows[table], harmonics[table]);
            keep = (s - 147) % 12 == 5;
        } else {
            // Every other marker takes the slot with its own number.
            page += slots[s];
        }
        if (keep)
            page += pieces[s + 1];
    }
    if (!write_page(m_output + "day_" + std::to_string(d) + ".htm", page))
        ++m_failed_pages;
}

// Runs after the last day, so the flags it prints cover every day that was computed.
void Run::title(int n)
{
    const GeneratorSettings& s = g_GeneratorSettings;
    Slots slots;
    ResetValueSlots(slots);
    slots[0] = m_texts.maker;
    for (int i = 0; i < 4; ++i)
        slots[1 + i] = s.Header[i];
    // Left and right header texts interleave: LeftHeader fills odd slots 5..13 and RightHeader
    // fills even slots 6..12.
    for (int i = 0; i < 5; ++i)
        slots[5 + 2 * i] = s.LeftHeader[i];
    for (int i = 0; i < 4; ++i)
        slots[6 + 2 * i] = s.RightHeader[i];
    for (int i = 0; i < 3; ++i)
        slots[14 + i] = s.Approve[i];
    for (int i = 0; i < 4; ++i)
        slots[17 + i] = s.Main[i];
    for (int i = 0; i < 2; ++i)
        slots[21 + i] = s.Footer[i];
    for (int i = 0; i < 2; ++i)
        slots[23 + i] = s.Page1_1[i];
    slots[25] = s.Page1_2[0];
    for (int i = 0; i < 3; ++i)
        slots[26 + i] = s.Page1_3[i];
    // With n days, the survey runs from dt_begin to n days later; with n = 0, both dates are the
    // same.
    const wxDateTime survey_end = s.dt_begin + wxDateSpan::Days(n);
    slots[29] = s.dt_begin.Format("%d-%m-%Y").ToStdString();
    slots[30] = survey_end.Format("%d-%m-%Y").ToStdString();
    slots[31] = s.Page1_5[0];
    for (int i = 0; i < 4; ++i)
        slots[32 + i] = s.Page1_6[i];
    for (int i = 0; i < 6; ++i)
        slots[36 + i] = s.Page1_7[i];
    // Minimum and maximum over the whole survey, not per day.
    FrequencyMinMax(m_frequency_table, m_db, slots[42], slots[43], s.dt_begin, survey_end);
    VoltageMinMax("du1m", m_db, slots[44], slots[45], s.dt_begin, survey_end);
    slots[46] = s.Page1_8[0];
    slots[47] = s.Page1_8[0];
    for (int i = 0; i < 6; ++i)
        slots[48 + i] = m_flags[i] ? m_texts.complies : m_texts.fails;

    std::string page;
    // Any failure of FillTemplate is reported as too many markers. The throw reaches execute's
    // TemplateError handler after the day pages are already written.
    if (!FillTemplate(read_template(m_program + "Title.htm"), slots, page))
        throw TemplateError("В шаблоне Title.htm больше " + std::to_string(kValueSlotCount) +
                            " меток");
    if (!write_page(m_output + "Page0.htm", page))
        ++m_failed_pages;
}

} // namespace

std::string ProgramFolder()
{
    char buf[4096];
    // readlink does not terminate the buffer, so len bounds the string.
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0)
        return "./";
    std::string path(buf, static_cast<size_t>(len));
    // For a path without '/', rfind returns npos, and npos + 1 wraps to 0, giving an empty folder.
    return path.substr(0, path.rfind('/') + 1);
}

bool MakeReport(const std::string& settings_path, const std::string& program_folder,
                std::FILE* out)
{
    // A fresh Run per call, so the flags and the failure count start over.
    Run run(program_folder, out);
    return run.execute(settings_path);
}
