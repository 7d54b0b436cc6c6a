// The journal database "<folder>qmt880_<serial>_events.db" that the two journal converters
// build beside the journal CSV logs: its tables, its time stamps, the reading of the logs
// and what both converters share. No windows: progress and cancel reach the caller
// through JournalProgress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

// The caller's progress display (range 0 to 1000). Update shows the position and text and
// returns false only when the user asked to cancel and confirmed it; a declined cancel
// resumes the display and returns true.
class JournalProgress {
public:
    virtual ~JournalProgress() = default;
    virtual bool Update(int value, const wxString& text) = 0;
    // What the converters ask at every step: Update, and false as well once the program is
    // asked to end (g_terminating), so that a termination ends a conversion where a
    // confirmed cancel would, whatever the display's question answers during the close.
    bool CarryOn(int value, const wxString& text);
};

// Event-table names indexed by event type (0 dip, 1 swell, 2 interruption); refilled by
// f_create_event_tables.
extern std::vector<wxString> g_EventTables;

// "<folder>qmt880_<suffix>_events.db"; the folder ends with a separator.
wxString journal_db_name(const wxString& folder, const wxString& suffix);
// The serial number comes from the journal folder's own files: one that could lead the
// names out of the folder (a separator or a drive colon) is refused.
bool journal_suffix_ok(const wxString& suffix);
// "<folder>qmt<suffix>_log<n>.csv".
wxString journal_log_name(const wxString& folder, const wxString& suffix, int n);
// Of the logs `logs` (file numbers), those the folder holds no file for. A journal read
// writes the file of a log only when the instrument's journal table gives it records, and
// takes away the file of an earlier read that it has none for: after a read these are the
// logs that the instrument was not set up to keep.
std::vector<int> missing_journal_logs(const wxString& folder, const wxString& suffix,
                                      const std::vector<int>& logs);
// What a user is told when a converter lacks them: the instrument's journals hold no
// survey for the report of `standard` (the dialog's name of it).
wxString no_survey_text(const wxString& standard, const std::vector<int>& missing);

// A record's date ("dd.mm.yyyy") and time ("hh:mm:ss") as the journal writes them. The key
// orders time stamps; the text is the stored form "YYYY-MM-DD hh:mm:ss", made from the
// fields themselves (no local-time round trip, so a daylight-saving gap cannot shift it).
struct JournalTime {
    int64_t key = -1;
    char text[20] = {};
};
// False for anything but a calendar date with hour 0-23, minute 0-59, second 0-61.
bool parse_journal_time(std::string_view date, std::string_view time, JournalTime& out);
// "dd.mm.yyyy hh:mm:ss" of a parsed time stamp.
wxString journal_time_display(const JournalTime& t);

// A log field that is a decimal number: optional sign, digits with at most one decimal
// point ("," or "."), optional exponent. `out` gets the nearest double; `significant`
// the count of its significant digits (99 when there are too many to count).
bool journal_number(std::string_view field, double& out, int* significant = nullptr);
// A decimal integer field (optional sign, digits only).
bool journal_integer(std::string_view field, long long& out);

// The fields of one log line, separated by ";": empty fields in the middle are fields,
// trailing separators are ignored. Positioned after the four leading fields (record
// identifier, date, time, source identifier) once the line is opened with Leading.
class FieldReader {
public:
    explicit FieldReader(std::string_view line);
    // Reads the four leading fields; false when the line has fewer.
    bool Leading(std::string_view& date, std::string_view& time);
    bool HasMore() const { return m_pos < m_end; }
    // The next field; empty past the end.
    std::string_view Next();
    // A field was asked for past the end: the record is cut short.
    bool Exhausted() const { return m_exhausted; }

private:
    std::string_view m_line;
    size_t m_pos = 0;
    size_t m_end = 0;   // the line without its trailing separators
    bool m_exhausted = false;
};

// One journal CSV log held in memory as the bytes of the file: the title line and the
// record lines, rewritten in place newest first. Bytes pass through untouched, so the
// file's code page and line ends are kept.
class JournalLog {
public:
    // False when the file cannot be read.
    bool Open(const wxString& path);
    const wxString& Path() const { return m_path; }
    // The file's name and extension, for progress texts.
    wxString FileName() const;
    // Lines, the title line included (index 0).
    size_t Count() const { return m_lines.size(); }
    std::string_view Line(size_t i) const
    {
        return std::string_view(m_data).substr(m_lines[i].offset, m_lines[i].length);
    }
    // The time stamp of line i (index 0 and lines without a valid one: key -1). Known
    // after Sort.
    const JournalTime& Time(size_t i) const { return m_times[i]; }
    // Record lines with a valid time stamp: after Sort they are lines 1 to Dated().
    size_t Dated() const { return m_dated; }
    // Record lines (longer than 10 characters) without one: no conversion can place them.
    size_t Undated() const { return m_undated; }
    // Newest first by time stamp (a stable order, so a sorted log stays as it is);
    // lines of 10 characters or fewer are dropped; record lines without a valid time
    // stamp follow the dated ones in their file order. False on a confirmed cancel.
    bool Sort(JournalProgress& progress);
    // Writes the lines back (through a temporary file renamed over it with replace_file,
    // so a failed write leaves the old file whole). Nothing is written when Sort changed
    // nothing.
    bool Write();
    // Frees the text (after a failed run or when only the write was needed).
    void Close();

private:
    struct Span {
        uint32_t offset;
        uint32_t length;
    };
    wxString m_path;
    std::string m_data;
    std::vector<Span> m_lines;
    std::vector<JournalTime> m_times;
    size_t m_dated = 0;
    size_t m_undated = 0;
    bool m_changed = false;
    std::string m_eol = "\r\n";
};

// A rewritten file is built beside the one it replaces and renamed over it; a link is
// followed, so the rewrite lands in the file it points to and the link stays.
wxString replaced_file_target(const wxString& path);
// Renames `from` over `to` in one step, giving it the owner and permissions of `to`
// first (as far as the user may). False when the rename fails; `from` is then left.
bool replace_file(const wxString& from, const wxString& to);

// Reorders one log newest first; false when the user confirmed a cancel.
bool f_sort_csv(JournalProgress& progress, JournalLog& log);

// The open journal database inside its exclusive transaction, with one prepared insert
// per table and the Base rows by time stamp.
class JournalDb {
public:
    // Starts the new database beside `path` ("<path>.new") in an exclusive transaction,
    // with Base and its index. The file at `path` stays as it is until Commit, which puts
    // the new one in its place whole: no table of an earlier conversion (of either kind)
    // is left with ids that point into another Base, and a failed or cancelled run
    // leaves the previous database as it was. Meanwhile `path` is held in an exclusive
    // transaction, so other connections to it wait as for an in-place rebuild.
    JournalDb(wxSQLite3Database& db, const wxString& path);
    // Abandon().
    ~JournalDb();
    JournalDb(const JournalDb&) = delete;
    JournalDb& operator=(const JournalDb&) = delete;

    // The Base row of a time stamp: the first row with that text, inserted when missing.
    long long BaseId(const JournalTime& t);
    // The prepared insert into `table` of `columns` (e.g. "Value, Base_id").
    wxSQLite3Statement& Insert(const char* table, const char* columns, int count);
    // Commits, closes and puts the new file in the old one's place.
    void Commit();
    // Closes and removes the new file (unless committed), ignoring errors: the error
    // being handled is the one to report.
    void Abandon();

private:
    void LockOld();
    void Finalize();

    wxSQLite3Database& m_db;
    wxSQLite3Database m_old;   // the file being replaced, held exclusively
    wxString m_path, m_new;
    bool m_committed = false;
    bool m_createdOld = false;   // the run found no file at the path
    std::unordered_map<int64_t, long long> m_base;
    std::unordered_map<std::string, wxSQLite3Statement> m_inserts;
    wxSQLite3Statement m_insertBase;
};

// Table routines shared by the converters.
void f_drop_table(wxSQLite3Database& db, const char* table);
void f_create_value_table(wxSQLite3Database& db, const char* table, const char* type);
void f_create_phase_table(wxSQLite3Database& db, const char* table, const char* type);
void f_create_harmonic_table(wxSQLite3Database& db, const char* table);
bool f_create_event_tables(wxSQLite3Database& db);

// Inserts of one record's fields; a field that is not a number raises the database
// error that the converters catch.
void f_insert_value(FieldReader& fields, JournalDb& db, const char* table, long long base_id);
void f_insert_phases(FieldReader& fields, JournalDb& db, const char* table, long long base_id);
void f_insert_harmonics(FieldReader& fields, JournalDb& db, const char* table, long long base_id);
void f_insert_event(JournalDb& db, FieldReader& fields, long long base_id);
// The instrument's flag word split into its three 4-bit phase flags.
void f_insert_markers(FieldReader& fields, JournalDb& db, const char* table, long long base_id);

// What a log field must be, in the two forms the user's texts need (UTF-8).
struct JournalFieldKind {
    const char* instrumental;   // "... не является числом"
    const char* genitive;       // "... недостает числа"
};
inline constexpr JournalFieldKind kNumber{"числом", "числа"};
inline constexpr JournalFieldKind kDecimalInteger{"десятичным целым числом", "десятичного целого числа"};

// A fault the converter finds itself (a log field, the new file that cannot take the old
// one's place): a database error for the "InitDB" line whose text is already the user's.
class JournalFault : public wxSQLite3Exception {
public:
    JournalFault(int code, const wxString& text) : wxSQLite3Exception(code, text), m_text(text) {}
    const wxString& Text() const { return m_text; }

private:
    wxString m_text;
};

// Raised for a log field that is not the number it must be (the field shown as the
// Windows-1251 text of the log); with the reader, a field missing from a record that is
// cut short says so.
[[noreturn]] void journal_field_error(std::string_view field, const JournalFieldKind& what);
[[noreturn]] void journal_field_error(const FieldReader& fields, std::string_view field,
                                      const JournalFieldKind& what);
// Inside a catch of `e` raised while line `line` of the log was converted: a field's
// fault is raised again with the file's name and the line's number; any other error as
// it is.
[[noreturn]] void journal_line_error(const JournalLog& log, size_t line, const wxSQLite3Exception& e);
// Inside a catch block that ends the conversion into `database`: logs the cause
// ("InitDB<code>:<message>" for a database error or a bad field), then says in the user's
// words that the database was not built and why.
void journal_conversion_failed(const wxString& database);
// Logs how many record lines of a sorted log have no valid time stamp, when any.
void journal_log_undated(const JournalLog& log);
