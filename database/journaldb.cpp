// The journal database's tables and time stamps, the log reader and the newest-first
// reordering of a log, shared by both journal converters.
#include "database/journaldb.h"
#include "database/base_index.h"
#include "database/dbfile.h"
#include "database/sqlite_startup.h"
#include "database/sqlite_close.h"
#include "device/globals.h"
#include "device/texts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/wxsqlite3.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Filled by f_create_event_tables in event type order; f_insert_event indexes it by the record's
// type, so it must be filled before any event is inserted.
std::vector<wxString> g_EventTables;

namespace {

// Used for both the new file and the old one it replaces.
constexpr int kBusyTimeoutMs = 60000;
// Harmonic tables have H1 to H50, while an insert fills only H1 to H40; the rest stay NULL.
constexpr int kHarmonicColumns = 50;
constexpr int kHarmonicFields = 40;

// The index is the event type of a log record: 0 dip, 1 swell, 2 interruption.
const char* const kEventTables[] = {"dip", "swell", "interruption"};

// An empty piece is not digits, so an empty date or time field fails.
bool digits_only(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller has checked both characters as digits.
int two_digits(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// m must be 1 to 12: parse_journal_time maps month 0 to 1 and tests month > 12 before it calls
// this.
int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

wxString create_opening(const char* table)
{
    return wxString::Format("CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY AUTOINCREMENT, ",
                            table, table);
}

void execute(wxSQLite3Database& db, const wxString& sql) { db.ExecuteUpdate(sql); }

// Binds the k-th value of an insert from the next field, checked as a number: the
// double nearest to the text, so no digit the log holds is lost to a shorter form.
void bind_number(wxSQLite3Statement& st, int k, FieldReader& fields)
{
    const std::string_view field = fields.Next();
    double v = 0;
    if (!journal_number(field, v))
        journal_field_error(fields, field, kNumber);
    st.Bind(k, v);
}

long long next_integer(FieldReader& fields)
{
    const std::string_view field = fields.Next();
    long long v = 0;
    if (!journal_integer(field, v))
        journal_field_error(fields, field, kDecimalInteger);
    return v;
}

// "q.rr" (or "q.rrr") of factor / divisor with truncating division; the sign stands in
// front once, so a negative factor still reads as a number.
std::string fixed_quotient(long long factor, long long divisor, int decimals)
{
    // The magnitude is taken as unsigned, so even the most negative long long has one. Example:
    // factor -1234, divisor 100, decimals 2 gives "-12.34"; factor 5, divisor 1000, decimals 3
    // gives "0.005". decimals must equal the divisor's count of zeros.
    const bool negative = factor < 0;
    const unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(factor)
                                            : static_cast<unsigned long long>(factor);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%llu.%0*llu", negative ? "-" : "", mag / divisor, decimals,
                  mag % divisor);
    return buf;
}

} // namespace

// A path that is not a link, or cannot be checked, comes back as given. A link is resolved fully
// by realpath; when that fails, the link's own path is returned.
wxString replaced_file_target(const wxString& path)
{
    struct stat st;
    if (::lstat(path.fn_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = ::realpath(path.fn_str(), nullptr);
    if (!real)
        return path;
    const wxString target(real, *wxConvFileName);
    ::free(real);
    return target;
}

// When the target exists, the new file takes its owner (or only its group) and its mode before the
// rename replaces it. When the target does not exist, the new file keeps what it was created with.
bool replace_file(const wxString& from, const wxString& to)
{
    struct stat st;
    if (::stat(to.fn_str(), &st) == 0) {
        // Owner first: a change of owner may clear the set-id bits that the mode restores.
        if (::chown(from.fn_str(), st.st_uid, st.st_gid) != 0 && ::chown(from.fn_str(), -1, st.st_gid) != 0) {
            // Not ours to give away: the file keeps the converting user as its owner.
        }
        ::chmod(from.fn_str(), st.st_mode & 07777);
    }
    // rename replaces an existing target in one step; the caller keeps both paths in one folder so
    // it can.
    return ::rename(from.fn_str(), to.fn_str()) == 0;
}

wxString journal_db_name(const wxString& folder, const wxString& suffix)
{
    // folder must end with a separator: "/data/" and "123" give "/data/qmt880_123_events.db".
    return wxString::Format("%sqmt880_%s_events.db", folder, suffix);
}

// A suffix without path separators or colons keeps every name built from it inside the folder.
bool journal_suffix_ok(const wxString& suffix) { return suffix.find_first_of("/\\:") == wxString::npos; }

wxString journal_log_name(const wxString& folder, const wxString& suffix, int n)
{
    return wxString::Format("%sqmt%s_log%d.csv", folder, suffix, n);
}

std::vector<int> missing_journal_logs(const wxString& folder, const wxString& suffix,
                                      const std::vector<int>& logs)
{
    std::vector<int> missing;
    for (int n : logs)
        if (!wxFileName::FileExists(journal_log_name(folder, suffix, n)))
            missing.push_back(n);
    return missing;
}

// The numbers are joined with ", ", and the phrase before them is singular for one missing log and
// plural otherwise.
wxString no_survey_text(const wxString& standard, const std::vector<int>& missing)
{
    wxString numbers;
    for (int n : missing)
        numbers << (numbers.empty() ? "" : ", ") << n;
    return wxString::Format(
        L"Журналы прибора не содержат обследования для отчета по %s: прибор не настроен на "
        L"отчет (в нем %s %s). Настройте его кнопкой «Настроить на отчет» и считайте "
        L"журналы после обследования.",
        standard, missing.size() == 1 ? L"нет журнала" : L"нет журналов", numbers);
}

bool parse_journal_time(std::string_view date, std::string_view time, JournalTime& out)
{
    // Only DD.MM.YYYY and hh:mm:ss with exactly these lengths and separators are accepted.
    if (date.size() != 10 || date[2] != '.' || date[5] != '.' || time.size() != 8 ||
        time[2] != ':' || time[5] != ':')
        return false;
    if (!digits_only(date.substr(0, 2)) || !digits_only(date.substr(3, 2)) ||
        !digits_only(date.substr(6, 4)) || !digits_only(time.substr(0, 2)) ||
        !digits_only(time.substr(3, 2)) || !digits_only(time.substr(6, 2)))
        return false;
    const int day = two_digits(date, 0);
    // The journal writer takes a month field of 0 for January and prints the record.
    const bool month_zero = two_digits(date, 3) == 0;
    const int month = month_zero ? 1 : two_digits(date, 3);
    const int year = two_digits(date, 6) * 100 + two_digits(date, 8);
    const int hour = two_digits(time, 0), minute = two_digits(time, 3), second = two_digits(time, 6);
    // The day is checked against the month's length in that year; seconds up to 61 pass.
    if (month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 61)
        return false;
    // A mixed-radix number whose radices (13, 32, 24, 60, 62) each exceed the largest value of the
    // field below, so keys compare as the times do: 10:00:61 still sorts before 10:01:00.
    out.key = ((((static_cast<int64_t>(year) * 13 + month) * 32 + day) * 24 + hour) * 60 + minute) * 62 +
              second;
    // YYYY-MM-DD hh:mm:ss, straight from the fields' digits.
    char* t = out.text;
    std::memcpy(t, date.data() + 6, 4);
    t[4] = '-';
    // Month 00 is written as 01, matching the month used in the key.
    std::memcpy(t + 5, month_zero ? "01" : date.data() + 3, 2);
    t[7] = '-';
    std::memcpy(t + 8, date.data(), 2);
    t[10] = ' ';
    std::memcpy(t + 11, time.data(), 8);
    t[19] = '\0';
    return true;
}

wxString journal_time_display(const JournalTime& t)
{
    // text: YYYY-MM-DD hh:mm:ss
    const std::string_view s(t.text);
    // Text of any length other than 19 gives an empty string.
    if (s.size() != 19)
        return wxString();
    // Back to DD.MM.YYYY hh:mm:ss: "2024-03-05 10:20:30" shows as "05.03.2024 10:20:30".
    const std::string shown = std::string(s.substr(8, 2)) + "." + std::string(s.substr(5, 2)) + "." +
                              std::string(s.substr(0, 4)) + " " + std::string(s.substr(11));
    return wxString::FromAscii(shown.c_str());
}

namespace {

// A decimal number field taken apart: value = mantissa * 10^exp10 (with the sign), from
// the significant digits (leading zeros left out; `exact` while they fit the mantissa).
struct NumberScan {
    bool negative = false;
    uint64_t mantissa = 0;
    // Digits counted from the first non-zero one; exp10 gathers both the point's position and any
    // exponent.
    int significant = 0;
    long exp10 = 0;
    bool exact = true;
};

// Example: "-0,0125" gives negative, mantissa 125, significant 3, exp10 -4. The leading zero
// before the point is skipped, each digit after the point lowers exp10, and 125e-4 is 0.0125.
bool scan_number(std::string_view field, NumberScan& n)
{
    size_t i = 0;
    const size_t size = field.size();
    if (i < size && (field[i] == '+' || field[i] == '-'))
        n.negative = field[i++] == '-';
    bool digits = false, point = false;
    for (; i < size; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point)
                --n.exp10;
            if (c == '0' && n.significant == 0)
                continue;
            // After 19 kept digits the mantissa stops growing; a dropped digit raises exp10, which
            // before the point keeps the magnitude and after the point cancels the decrement
            // above.
            if (n.significant < 19) {
                n.mantissa = n.mantissa * 10 + static_cast<uint64_t>(c - '0');
            } else {
                n.exact = false;
                ++n.exp10;
            }
            ++n.significant;
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return false;
    // The exponent is capped at 100000 so e cannot overflow, and it needs at least one digit: "1e"
    // and "1e+" fail.
    if (i < size && (field[i] == 'e' || field[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < size && (field[i] == '+' || field[i] == '-'))
            negative = field[i++] == '-';
        const size_t start = i;
        long e = 0;
        for (; i < size && field[i] >= '0' && field[i] <= '9'; ++i)
            e = std::min(e * 10 + (field[i] - '0'), 100000L);
        if (i == start)
            return false;
        n.exp10 += negative ? -e : e;
    }
    // The whole field must be read: "12a" fails, while ".5" and "5." pass.
    return i == size;
}

} // namespace

bool journal_number(std::string_view field, double& out, int* significant)
{
    NumberScan n;
    if (!scan_number(field, n))
        return false;
    // 99 stands for more significant digits than the mantissa kept.
    if (significant)
        *significant = n.exact ? n.significant : 99;
    // Both factors exact in a double: the quotient or product is correctly rounded.
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Fast path: a mantissa up to 2^53 and a power of ten up to 1e22 are both exact doubles, so
    // one division or multiplication gives the correctly rounded value. "12,5" becomes 125 / 10 =
    // 12.5.
    if (n.exact && n.mantissa <= (uint64_t(1) << 53) && n.exp10 >= -22 && n.exp10 <= 22) {
        const double m = static_cast<double>(n.mantissa);
        const double v = n.exp10 < 0 ? m / kPow10[-n.exp10] : m * kPow10[n.exp10];
        out = n.negative ? -v : v;
        return true;
    }
    // Otherwise from_chars parses a copy with the comma turned into a point; it rounds correctly
    // and rejects out-of-range values through ec.
    std::string text(field);
    std::replace(text.begin(), text.end(), ',', '.');
    const char* first = text.data();
    if (*first == '+')   // from_chars takes no plus sign
        ++first;
    const auto r = std::from_chars(first, text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool journal_integer(std::string_view field, long long& out)
{
    const char* first = field.data();
    const char* last = field.data() + field.size();
    // "+5" gives 5 and "-5" gives -5; "+", "-" and "+-5" are refused. from_chars reports an
    // overflowing value through ec, and trailing characters leave ptr short of last.
    if (first != last && *first == '+')
        ++first;
    // One sign at most: from_chars would take the minus of "+-5".
    if (first == last || (*first == '-' && (first + 1 == last || field[0] == '+')))
        return false;
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last;
}

[[noreturn]] void journal_field_error(std::string_view field, const JournalFieldKind& what)
{
    // The logs are written in Windows-1251.
    static const wxCSConv cp1251(wxFONTENCODING_CP1251);
    // The bytes are converted from Windows-1251 for the message. SQLITE_MISMATCH is the code
    // journal_line_error treats as a field fault.
    throw JournalFault(SQLITE_MISMATCH,
                       wxString::Format(wxString::FromUTF8("поле журнала '%s' не является %s"),
                                        wxString(field.data(), cp1251, field.size()),
                                        wxString::FromUTF8(what.instrumental)));
}

[[noreturn]] void journal_field_error(const FieldReader& fields, std::string_view field,
                                      const JournalFieldKind& what)
{
    // A reader that ran out means the line ended early, so the message names the missing field in
    // its genitive form instead of quoting an empty one.
    if (fields.Exhausted())
        throw JournalFault(SQLITE_MISMATCH,
                           wxString::Format(wxString::FromUTF8("запись журнала оборвана: "
                                                               "недостает %s"),
                                            wxString::FromUTF8(what.genitive)));
    journal_field_error(field, what);
}

void journal_line_error(const JournalLog& log, size_t line, const wxSQLite3Exception& e)
{
    // Only a field's fault belongs to a line; a full disk or a lock does not.
    const auto* fault = dynamic_cast<const JournalFault*>(&e);
    if (!fault || (e.GetErrorCode() & 0xFF) != SQLITE_MISMATCH)
        throw;
    throw JournalFault(SQLITE_MISMATCH, wxString::Format(wxString::FromUTF8("%s, строка %zu: %s"),
                                                         log.FileName(), line + 1, fault->Text()));
}

// Also for a catch block only: it rethrows the current exception to sort it by type and logs a
// message for each kind; nothing propagates out of it.
void journal_conversion_failed(const wxString& database)
{
    const wxString not_built = wxString::FromUTF8("База данных %s не построена: %s");
    try {
        throw;
    } catch (const wxSQLite3Exception& e) {
        wxLogMessage("InitDB%d:%s", e.GetErrorCode() & 0xFF, e.GetMessage());
        const auto* fault = dynamic_cast<const JournalFault*>(&e);
        // A JournalFault already carries its own text; any other database error is explained by
        // database_error_reason for this file.
        wxLogMessage(not_built, database,
                     fault ? fault->Text()
                           : database_error_reason(e.GetErrorCode(), e.GetMessage(), database));
    } catch (const std::exception& e) {
        wxLogMessage(wxString::FromUTF8("Преобразование прервано: %s"), e.what());
    } catch (...) {
        wxLogMessage("Abort not correct DB version");
    }
}

void journal_log_undated(const JournalLog& log)
{
    if (log.Undated() > 0)
        wxLogMessage(wxString::FromUTF8("%s: строк без даты и времени, не преобразованных: %zu"), log.Path(),
                     log.Undated());
}

FieldReader::FieldReader(std::string_view line) : m_line(line), m_end(line.size())
{
    // Trailing separators are cut off, so "1;2;;" yields two fields and m_end is 3.
    while (m_end > 0 && m_line[m_end - 1] == ';')
        --m_end;
}

// Trace of "1;;2": "1", then "", then "2", then an empty view with m_exhausted set. An empty field
// inside the line does not exhaust the reader.
std::string_view FieldReader::Next()
{
    if (m_pos >= m_end) {
        m_exhausted = true;
        m_pos = m_end + 1;
        return std::string_view();
    }
    const size_t sep = m_line.find(';', m_pos);
    const size_t stop = sep == std::string_view::npos || sep > m_end ? m_end : sep;
    const std::string_view field = m_line.substr(m_pos, stop - m_pos);
    m_pos = stop + 1;
    return field;
}

// The first and fourth fields are read and dropped; date and time are the second and third. The
// result is false when the line has fewer than four fields.
bool FieldReader::Leading(std::string_view& date, std::string_view& time)
{
    if (!HasMore())
        return false;
    Next();
    if (!HasMore())
        return false;
    date = Next();
    if (!HasMore())
        return false;
    time = Next();
    if (!HasMore())
        return false;
    Next();
    return true;
}

// The whole file is read into m_data and each line becomes an offset and length into it; the
// 32-bit spans are why files of 4 GiB or more are refused.
bool JournalLog::Open(const wxString& path)
{
    m_path = path;
    m_data.clear();
    m_lines.clear();
    m_times.clear();
    m_dated = m_undated = 0;
    m_changed = false;
    std::ifstream in(path.fn_str(), std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size >= static_cast<std::streamoff>(UINT32_MAX))
        return false;
    in.seekg(0);
    m_data.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(m_data.data(), size))
        return false;
    // Line ends as the title line has them: CR LF as the instrument's files, LF, or CR
    // alone, as an editor with old Macintosh habits saves them; the records are the same.
    const size_t first = m_data.find_first_of("\r\n");
    // The first CR or LF decides the line ends. "a\r\nb" splits on LF and trims the CR; a CR not
    // followed by LF switches to splitting on CR. m_eol keeps the style for Write.
    const bool cr_only = first != std::string::npos && m_data[first] == '\r' &&
                         (first + 1 == m_data.size() || m_data[first + 1] != '\n');
    const char line_end = cr_only ? '\r' : '\n';
    m_eol = cr_only ? "\r" : first != std::string::npos && m_data[first] == '\r' ? "\r\n" : "\n";
    size_t pos = 0;
    // A final line without a line end still becomes a line; a file ending in a line end gives no
    // empty last line, and an empty file gives no lines.
    while (pos < m_data.size()) {
        size_t nl = m_data.find(line_end, pos);
        const size_t next = nl == std::string::npos ? m_data.size() : nl + 1;
        if (nl == std::string::npos)
            nl = m_data.size();
        size_t end = nl;
        if (end > pos && m_data[end - 1] == '\r')
            --end;
        m_lines.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(end - pos)});
        pos = next;
    }
    // One time stamp per line, default until Sort fills them.
    m_times.assign(m_lines.size(), JournalTime());
    return true;
}

wxString JournalLog::FileName() const { return wxFileName(m_path).GetFullName(); }

bool JournalLog::Sort(JournalProgress& progress)
{
    const size_t n = m_lines.size();
    // With fewer than three lines only the record at index 1 is examined, so m_dated and m_undated
    // end at 0 or 1 and the file stays as it is.
    if (n < 3) {
        // A title line and at most one record: nothing to reorder, but the record's time
        // stamp is still wanted.
        m_dated = m_undated = 0;
        for (size_t i = 1; i < n; ++i) {
            if (Line(i).size() <= 10)
                continue;
            FieldReader f(Line(i));
            std::string_view date, time;
            if (f.Leading(date, time) && parse_journal_time(date, time, m_times[i]))
                m_dated = 1;
            else
                m_undated = 1;
        }
        return true;
    }
    const wxString name = FileName();
    if (!progress.CarryOn(0, wxString::Format(wxString::FromUTF8("Сортировка %s"), name)))
        return false;
    // Record lines: dated ones to be ordered by time, undated ones kept in file order.
    std::vector<size_t> dated, undated;
    std::vector<JournalTime> times(n);
    for (size_t j = 1; j < n; ++j) {
        const std::string_view line = Line(j);
        // Lines of 10 characters or fewer are in neither list, so the reordered file leaves them
        // out.
        if (line.size() <= 10)
            continue;
        FieldReader f(line);
        std::string_view date, time;
        if (f.Leading(date, time) && parse_journal_time(date, time, times[j]))
            dated.push_back(j);
        else
            undated.push_back(j);
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [&](size_t a, size_t b) { return times[a].key > times[b].key; });
    std::vector<size_t> order;
    order.reserve(dated.size() + undated.size() + 1);
    order.push_back(0);
    order.insert(order.end(), dated.begin(), dated.end());
    order.insert(order.end(), undated.begin(), undated.end());

    const size_t m = order.size() - 1;
    const wxString text = wxString::Format(wxString::FromUTF8("Обработка %s"), name);
    int shown = -1;
    std::vector<Span> lines(order.size());
    std::vector<JournalTime> sorted(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0) {
            // One update per visible step: the display has 1000 of them.
            const int value = static_cast<int>((k - 1) * 1000 / m);
            if (value != shown) {
                shown = value;
                if (!progress.CarryOn(value, text))
                    return false;
            }
        }
        lines[k] = m_lines[order[k]];
        sorted[k] = times[order[k]];
        if (order[k] != k)
            m_changed = true;
    }
    // Lines dropped as too short also make the file differ from what is on disk.
    if (order.size() != n)
        m_changed = true;
    // m_lines and m_times are swapped in together, so a line's index is also its time stamp's
    // index.
    m_lines = std::move(lines);
    m_times = std::move(sorted);
    m_dated = dated.size();
    m_undated = undated.size();
    return true;
}

bool f_sort_csv(JournalProgress& progress, JournalLog& log) { return log.Sort(progress); }

bool JournalProgress::CarryOn(int value, const wxString& text)
{
    return carry_on([&] { return Update(value, text); });
}

bool JournalLog::Write()
{
    // An unchanged log is not rewritten.
    if (!m_changed)
        return true;
    // Written beside the file itself (not beside a link to it), so the rename below
    // stays within one folder.
    const wxString target = replaced_file_target(m_path);
    // The ".tmp" file sits beside the resolved file; on any failure it is removed and the log on
    // disk stays as it was.
    const wxString tmp = target + ".tmp";
    {
        std::ofstream file(tmp.fn_str(), std::ios::binary | std::ios::trunc);
        // Each line is written with the log's own line end, the last one included; writing stops
        // at the first stream failure and flush then reports it.
        for (const Span& s : m_lines) {
            if (!file)
                break;
            file.write(m_data.data() + s.offset, s.length);
            file.write(m_eol.data(), static_cast<std::streamsize>(m_eol.size()));
        }
        if (!file.flush()) {
            file.close();
            wxRemoveFile(tmp);
            return false;
        }
    }
    if (!replace_file(tmp, target)) {
        wxRemoveFile(tmp);
        return false;
    }
    m_changed = false;
    return true;
}

void JournalLog::Close()
{
    // Fresh containers replace the old ones so their memory is released, which clear would not do;
    // m_path and m_eol stay.
    m_data = std::string();
    m_lines = std::vector<Span>();
    m_times = std::vector<JournalTime>();
    m_dated = m_undated = 0;
}

void f_drop_table(wxSQLite3Database& db, const char* table)
{
    // The table's "_tmp" companion is dropped with it.
    execute(db, wxString::Format("DROP TABLE IF EXISTS %s;", table));
    execute(db, wxString::Format("DROP TABLE IF EXISTS %s_tmp;", table));
}

void f_create_value_table(wxSQLite3Database& db, const char* table, const char* type)
{
    f_drop_table(db, table);
    execute(db, wxString::Format(
                    "CREATE TABLE IF NOT EXISTS %s ( %s_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "Value %s, Base_id INTEGER );",
                    table, table, type));
}

void f_create_phase_table(wxSQLite3Database& db, const char* table, const char* type)
{
    f_drop_table(db, table);
    wxString sql = create_opening(table);
    for (int k = 1; k <= 3; ++k)
        sql += wxString::Format("L%d %s, ", k, type);
    execute(db, sql + "Base_id INTEGER );");
}

void f_create_harmonic_table(wxSQLite3Database& db, const char* table)
{
    f_drop_table(db, table);
    wxString sql = create_opening(table);
    for (int k = 1; k <= kHarmonicColumns; ++k)
        sql += wxString::Format("H%d REAL, ", k);
    execute(db, sql + "Base_id INTEGER );");
}

// Tables are created in kEventTables order; swell gets a Ratio column and the others get Percent.
// Errors throw, so the function returns true.
bool f_create_event_tables(wxSQLite3Database& db)
{
    g_EventTables.clear();
    for (const char* table : kEventTables) {
        g_EventTables.push_back(table);
        f_drop_table(db, table);
        const bool swell = std::string_view(table) == "swell";
        execute(db, create_opening(table) + "State INTEGER, Duration  INTEGER, " +
                        (swell ? "Ratio REAL, " : "Percent REAL, ") + "Queue INTEGER, Base_id INTEGER );");
    }
    return true;
}

JournalDb::JournalDb(wxSQLite3Database& db, const wxString& path)
    : m_db(db), m_path(replaced_file_target(path)), m_new(m_path + ".new")
{
    sqlite_startup();
    try {
        LockOld();
        // Left over from a run that never ended (no other run can be at work now).
        if (wxFileExists(m_new))
            wxRemoveFile(m_new);
        db.Open(m_new, wxEmptyString, WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
        db.SetBusyTimeout(kBusyTimeoutMs);
        // The file is thrown away on any failure, so it needs no rollback journal; its data
        // still reach the disk at the commit, before it takes the old file's place.
        db.ExecuteUpdate("PRAGMA journal_mode=OFF;");
        db.ExecuteUpdate("PRAGMA synchronous=FULL;");
        // A conversion is one large transaction: a larger page cache keeps it from spilling.
        db.ExecuteUpdate("PRAGMA cache_size=-65536;");
        db.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
        execute(db, "DROP TABLE IF EXISTS Base;");
        execute(db, wxString("CREATE TABLE IF NOT EXISTS Base (") + "Base_id INTEGER PRIMARY KEY AUTOINCREMENT, " +
                        "DateTimePC datetime," + "DateTimeQMT datetime );");
        execute(db, "CREATE INDEX IF NOT EXISTS QmtDatIndex ON Base(DateTimeQMT);");
    } catch (...) {
        // Abandon releases the old file's lock and removes the half-built file before the error
        // goes on to the caller.
        Abandon();
        throw;
    }
}

void JournalDb::LockOld()
{
    // The file being replaced is held in an exclusive transaction for the whole run, as
    // if it were rebuilt in place: readers and another conversion wait (up to the busy
    // time-out) instead of meeting a file that changes under them, and SQLite first
    // rolls back any transaction that a crash left in it.
    m_createdOld = !wxFileName::Exists(m_path, wxFILE_EXISTS_ANY);
    m_old.Open(m_path, wxEmptyString, WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
    m_old.SetBusyTimeout(kBusyTimeoutMs);
    try {
        m_old.Begin(WXSQLITE_TRANSACTION_EXCLUSIVE);
    } catch (const wxSQLite3Exception& e) {
        // Not a database at all: no reader can use it, and the new file replaces it.
        if ((e.GetErrorCode() & 0xFF) != SQLITE_NOTADB)
            throw;
        // The unusable file's connection is closed and the run goes on without a lock on it.
        rollback_and_close(m_old);
    }
}

JournalDb::~JournalDb() { Abandon(); }

void JournalDb::Finalize()
{
    // Prepared statements are dropped before the connection closes; while one is open, SQLite does
    // not close the connection.
    m_inserts.clear();
    m_insertBase = wxSQLite3Statement();
}

void JournalDb::Commit()
{
    Finalize();
    // Built once after the bulk load: cheaper than keeping them up to date row by row.
    create_base_id_indexes(m_db);
    m_db.Commit();
    m_db.Close();
    // A failed rename throws; m_committed stays false, so the destructor's Abandon removes the
    // ".new" file.
    if (!replace_file(m_new, m_path)) {
        const unsigned long err = wxSysErrorCode();
        throw JournalFault(SQLITE_CANTOPEN,
                           wxString::Format(wxString::FromUTF8("не удалось заменить %s: %s"),
                                            m_path, wxSysErrorMsgStr(err)));
    }
    m_committed = true;
    rollback_and_close(m_old);
}

// Runs after a failed construction, from the destructor and after a commit; m_committed keeps it
// from deleting a file that has already taken the target's place.
void JournalDb::Abandon()
{
    Finalize();
    rollback_and_close(m_db);
    if (!m_committed && wxFileExists(m_new))
        wxRemoveFile(m_new);
    rollback_and_close(m_old);
    // A run that found no database leaves none behind.
    if (!m_committed && m_createdOld && wxFileExists(m_path) && wxFileName::GetSize(m_path) == 0)
        wxRemoveFile(m_path);
    m_createdOld = false;
}

long long JournalDb::BaseId(const JournalTime& t)
{
    // Base was emptied at the start of this transaction and only this object fills it, so
    // the map knows every row: it stands for "SELECT Base_id ... WHERE DateTimeQMT=".
    const auto found = m_base.find(t.key);
    if (found != m_base.end())
        return found->second;
    // Prepared once and reused for every new time stamp. Both time columns receive the log's own
    // time, and equal time stamps from different logs share one Base row.
    if (!m_insertBase.IsOk())
        m_insertBase = m_db.PrepareStatement("insert into Base ( DateTimePC, DateTimeQMT ) values ( ?, ? );");
    m_insertBase.Bind(1, t.text);
    m_insertBase.Bind(2, t.text);
    m_insertBase.ExecuteUpdate();
    const long long id = m_db.GetLastRowId().GetValue();
    m_base.emplace(t.key, id);
    return id;
}

wxSQLite3Statement& JournalDb::Insert(const char* table, const char* columns, int count)
{
    // Statements are cached by table and column list; the "(" separator keeps different table and
    // column splits from forming the same key.
    std::string key = std::string(table) + "(" + columns;
    auto found = m_inserts.find(key);
    if (found != m_inserts.end())
        return found->second;
    wxString sql = wxString::Format("insert into %s ( %s ) values ( ?", table, columns);
    for (int k = 1; k < count; ++k)
        sql += ", ?";
    // The reference returned points into the cache and serves until Finalize clears it.
    return m_inserts.emplace(std::move(key), m_db.PrepareStatement(sql + " );")).first->second;
}

void f_insert_value(FieldReader& fields, JournalDb& db, const char* table, long long base_id)
{
    wxSQLite3Statement& st = db.Insert(table, "Value, Base_id", 2);
    bind_number(st, 1, fields);
    st.Bind(2, wxLongLong(base_id));
    st.ExecuteUpdate();
}

void f_insert_phases(FieldReader& fields, JournalDb& db, const char* table, long long base_id)
{
    wxSQLite3Statement& st = db.Insert(table, "L1, L2, L3, Base_id", 4);
    for (int k = 1; k <= 3; ++k)
        bind_number(st, k, fields);
    st.Bind(4, wxLongLong(base_id));
    st.ExecuteUpdate();
}

// Base_id is bound first, then H1 to H40 from the next 40 fields; the static column list is built
// once.
void f_insert_harmonics(FieldReader& fields, JournalDb& db, const char* table, long long base_id)
{
    static const std::string columns = [] {
        std::string c = "Base_id";
        for (int k = 1; k <= kHarmonicFields; ++k)
            c += ", H" + std::to_string(k);
        return c;
    }();
    wxSQLite3Statement& st = db.Insert(table, columns.c_str(), kHarmonicFields + 1);
    st.Bind(1, wxLongLong(base_id));
    for (int k = 1; k <= kHarmonicFields; ++k)
        bind_number(st, k + 1, fields);
    st.ExecuteUpdate();
}

void f_insert_markers(FieldReader& fields, JournalDb& db, const char* table, long long base_id)
{
    // One integer carries three 4-bit markers: 801 (0x321) gives L1 1, L2 2 and L3 3; bits above
    // the twelfth are ignored.
    const long long b = next_integer(fields);
    wxSQLite3Statement& st = db.Insert(table, "L1, L2, L3, Base_id", 4);
    for (int k = 0; k < 3; ++k)
        st.Bind(k + 1, wxLongLong((b >> (4 * k)) & 0xF));
    st.Bind(4, wxLongLong(base_id));
    st.ExecuteUpdate();
}

void f_insert_event(JournalDb& db, FieldReader& fields, long long base_id)
{
    // All five leading integers are read before the type check, so a cut-off record fails even
    // when its type is unknown.
    const long long type = next_integer(fields);
    const long long state = next_integer(fields);
    const long long high = next_integer(fields);
    const long long low = next_integer(fields);
    const long long factor = next_integer(fields);
    // A type outside 0 to 2, or one beyond the tables created, is skipped without error, and its
    // queue field is never read.
    if (type < 0 || type > 2 || static_cast<size_t>(type) >= g_EventTables.size())
        return;
    const long long queue_value = next_integer(fields);
    // A crafted log may carry any words: the duration must still be a 64-bit integer.
    long long duration = 0;
    // duration is high * 65536 + low, with each step checked for overflow: high 1 and low 10 give
    // 65546.
    if (__builtin_mul_overflow(high, 65536LL, &duration) || __builtin_add_overflow(duration, low, &duration))
        throw JournalFault(SQLITE_MISMATCH,
                           wxString::Format(wxString::FromUTF8("длительность события %lld * "
                                                               "65536 + %lld слишком велика"),
                                            high, low));
    const bool swell = type == 1;
    // Swell ratios are thousandths and the others hundredths: 12345 gives "12.345" for a swell,
    // 9050 gives "90.50" for a dip. The text is bound into a REAL column, whose affinity stores it
    // as a number.
    const std::string share = swell ? fixed_quotient(factor, 1000, 3) : fixed_quotient(factor, 100, 2);
    const wxString& table = g_EventTables[static_cast<size_t>(type)];
    const std::string name = table.ToStdString();
    wxSQLite3Statement& st = db.Insert(
        name.c_str(), swell ? "State, Duration, Ratio, Queue, Base_id" : "State, Duration, Percent, Queue, Base_id", 5);
    st.Bind(1, wxLongLong(state));
    st.Bind(2, wxLongLong(duration));
    st.Bind(3, share.c_str());
    st.Bind(4, wxLongLong(queue_value));
    st.Bind(5, wxLongLong(base_id));
    st.ExecuteUpdate();
}
