// The journal converter for the GOST 13109-97 report: the five 3-second logs merged into
// one record per time stamp that they share, then the 10-second and 1-minute logs.
#include "database/journalconv.h"
#include "database/sqlite_close.h"

#include <algorithm>
#include <charconv>
#include <wx/log.h>

namespace {

// Seven CSV logs per conversion: the first five (indices 0 to 4) are the 3-second logs merged
// record by record, and indices 5 and 6 are written on their own by write_log.
constexpr int kLogs = 7;
constexpr int kMerged = 5;

// The harmonic tables in phase order. MergedInserts fills them from rows 0 to 2 of the merged
// record, and csv_db_converter creates them.
const char* const kHarmonics3s[] = {"harm_u_L1_3s", "harm_u_L2_3s", "harm_u_L3_3s"};

// The number as "%g" writes it: six significant digits, whatever the locale.
double six_digits(double v)
{
    char text[32];
    // Rounds through text. For example, 3.14159265 becomes "3.14159" and reads back as 3.14159.
    // Thirty-two bytes hold any six-digit general form, exponent included.
    const char* end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6).ptr;
    std::from_chars(text, end, v);
    return v;
}

double next_number(FieldReader& fields)
{
    const std::string_view field = fields.Next();
    double v = 0;
    int significant = 0;
    // A field journal_number rejects goes to journal_field_error. `significant` is the count of
    // significant digits journal_number found, and it picks the return below.
    if (!journal_number(field, v, &significant))
        journal_field_error(fields, field, kNumber);
    // A number of six digits or fewer already is what "%g" would make of it.
    return significant <= 6 ? v : six_digits(v);
}

wxString text(const char* utf8) { return wxString::FromUTF8(utf8); }

// The prepared inserts of the merged record, in table order.
struct MergedInserts {
    wxSQLite3Statement* harm[3];
    wxSQLite3Statement* uthd;
    wxSQLite3Statement* u0;
    wxSQLite3Statement* u2;

    explicit MergedInserts(JournalDb& db)
    {
        // The column list is "Base_id, H1, ..., H<kColumns>", with kColumns + 1 parameters, so
        // Write binds the id to parameter 1 and column c of a row to parameter c + 2.
        std::string columns = "Base_id";
        for (int k = 1; k <= MergedRecord::kColumns; ++k)
            columns += ", H" + std::to_string(k);
        for (int r = 0; r < 3; ++r)
            harm[r] = &db.Insert(kHarmonics3s[r], columns.c_str(), MergedRecord::kColumns + 1);
        // Row 3 of the record holds the rest: columns 0 to 2 go to uthd3s, column 3 to
        // u0unbalance3s and column 4 to u2unbalance3s.
        uthd = &db.Insert("uthd3s", "L1, L2, L3, Base_id", 4);
        u0 = &db.Insert("u0unbalance3s", "Value, Base_id", 2);
        u2 = &db.Insert("u2unbalance3s", "Value, Base_id", 2);
    }

    void Write(const MergedRecord& m, long long base_id)
    {
        const wxLongLong id(base_id);
        for (int r = 0; r < 3; ++r) {
            harm[r]->Bind(1, id);
            for (int c = 0; c < MergedRecord::kColumns; ++c)
                harm[r]->Bind(c + 2, m.value[r][c]);
            harm[r]->ExecuteUpdate();
        }
        for (int c = 0; c < 3; ++c)
            uthd->Bind(c + 1, m.value[3][c]);
        uthd->Bind(4, id);
        uthd->ExecuteUpdate();
        u0->Bind(1, m.value[3][3]);
        u0->Bind(2, id);
        u0->ExecuteUpdate();
        u2->Bind(1, m.value[3][4]);
        u2->Bind(2, id);
        u2->ExecuteUpdate();
    }
};

// False on a confirmed cancel.
bool merge_3s(JournalLog* logs, const size_t begin[kMerged], const size_t end[kMerged], JournalDb& db,
              JournalProgress& progress)
{
    MergedInserts inserts(db);
    MergedRecord record;
    size_t idx[kMerged];
    std::copy(begin, begin + kMerged, idx);
    const wxString stage = "3s tables %s\n";
    // Lines run newest first, so stepping an index moves to an older record. The loop runs until
    // log 0 passes its end line, the oldest one in the common period.
    for (long counter = 0; idx[0] <= end[0];) {
        // A log that runs out of records ends the common period.
        for (int f = 0; f < kMerged; ++f)
            if (idx[f] < 1 || idx[f] > logs[f].Dated())
                return true;
        int64_t t[kMerged];
        for (int f = 0; f < kMerged; ++f)
            t[f] = logs[f].Time(idx[f]).key;
        bool later = false, earlier = false;
        // `later` means log 0's record is newer than another log's. `earlier` means some log is at
        // a newer record than log 0.
        for (int f = 1; f < kMerged; ++f) {
            later |= t[0] > t[f];
            earlier |= t[0] < t[f];
        }
        // For example, t = {10, 10, 8, 12, 10} sets both flags: logs 0, 1 and 4 (at 10) and log 3
        // (at 12) step on while log 2 waits at 8, and repeating this brings the five onto a shared
        // stamp or runs one out.
        if (later || earlier) {
            // Logs holding a record that another log lacks step past it (newest first).
            for (int f = 0; f < kMerged; ++f)
                if ((later && t[f] == t[0]) || (earlier && t[f] > t[0]))
                    ++idx[f];
            continue;
        }
        // Clear zeroes the record and its fill count, so the five logs fill it one after another,
        // each log's numbers continuing where the previous log's stopped.
        record.Clear();
        for (int f = 0; f < kMerged; ++f) {
            FieldReader fields(logs[f].Line(idx[f]));
            std::string_view date, time;
            // The date and time fields are only skipped; the stamp used is the one the log parsed
            // for that line.
            fields.Leading(date, time);
            try {
                f_fill_harmonics(fields, record);
            } catch (const wxSQLite3Exception& e) {
                // The error is reported against the log and the line that was being read.
                journal_line_error(logs[f], idx[f], e);
            }
        }
        const JournalTime& stamp = logs[0].Time(idx[0]);
        // Progress is per mille of log 0's end line, reported every 100 written records starting
        // with the first. For example, idx[0] = 250 with end[0] = 1000 gives 250. Records skipped
        // for alignment do not count.
        if (counter % 100 == 0) {
            const int value = static_cast<int>(idx[0] * 1000.0 / static_cast<double>(end[0]));
            if (!progress.CarryOn(value, wxString::Format(stage, journal_time_display(stamp))))
                return false;
        }
        ++counter;
        // All five logs then step together past the shared stamp.
        inserts.Write(record, db.BaseId(stamp));
        for (size_t& i : idx)
            ++i;
    }
    return true;
}

// Log 6 (one number) or log 7 (four numbers): one row set per record.
void write_log(const JournalLog& log, JournalDb& db, bool minute)
{
    // All three statements are prepared on either call, though each call uses only freq or only du
    // and u1.
    wxSQLite3Statement& freq = db.Insert("ac10sdfreq", "Value, Base_id", 2);
    wxSQLite3Statement& du = db.Insert("du1m", "L1, L2, L3, Base_id", 4);
    wxSQLite3Statement& u1 = db.Insert("u1unbalance1m", "Value, Base_id", 2);
    for (size_t i = 1; i <= log.Dated(); ++i) {
        FieldReader fields(log.Line(i));
        std::string_view date, time;
        fields.Leading(date, time);
        double v[4];
        try {
            // Log 7 gives du L1 to L3 and then the u1 value, in that order; log 6 fills only v[0].
            for (int k = 0; k < (minute ? 4 : 1); ++k)
                v[k] = next_number(fields);
        } catch (const wxSQLite3Exception& e) {
            journal_line_error(log, i, e);
        }
        const wxLongLong id(db.BaseId(log.Time(i)));
        if (!minute) {
            freq.Bind(1, v[0]);
            freq.Bind(2, id);
            freq.ExecuteUpdate();
            continue;
        }
        for (int k = 0; k < 3; ++k)
            du.Bind(k + 1, v[k]);
        du.Bind(4, id);
        du.ExecuteUpdate();
        u1.Bind(1, v[3]);
        u1.Bind(2, id);
        u1.ExecuteUpdate();
    }
}

} // namespace

void MergedRecord::Clear()
{
    // Every value starts at 0, so the columns the logs leave unfilled are stored as 0.
    std::fill(&value[0][0], &value[0][0] + kRows * kColumns, 0.0);
    filled = 0;
}

bool f_fill_harmonics(FieldReader& fields, MergedRecord& record)
{
    // The fill order is row-major over kFilled columns per row. For example, with filled = kFilled
    // + 2 the next number goes to row 1, column 2. Numbers after kRows * kFilled are left unread,
    // and the result is true whatever was read.
    while (fields.HasMore() && record.filled < MergedRecord::kRows * MergedRecord::kFilled) {
        const int row = record.filled / MergedRecord::kFilled;
        const int column = record.filled % MergedRecord::kFilled;
        record.value[row][column] = next_number(fields);
        ++record.filled;
    }
    return true;
}

bool f_fill_firsts(const JournalLog* logs, size_t begin[kMerged], size_t end[kMerged])
{
    // Each merged log needs a Count() of at least 2 and at least one dated line. The first log
    // that lacks them is logged by its path and stops the conversion.
    for (int f = 0; f < kMerged; ++f)
        if (logs[f].Count() < 2 || logs[f].Dated() == 0) {
            wxLogMessage(text("Нет записей в файле %s"), logs[f].Path());
            return false;
        }
    // start is the oldest of the newest stamps and stop the newest of the oldest ones, so [stop,
    // start] is the period every merged log covers. For example, newest 100 and oldest 10 in one
    // log, and 90 and 20 in another, give start 90 and stop 20.
    int64_t start = INT64_MAX, stop = INT64_MIN;
    for (int f = 0; f < kMerged; ++f) {
        start = std::min(start, logs[f].Time(1).key);
        stop = std::max(stop, logs[f].Time(logs[f].Dated()).key);
    }
    for (int f = 0; f < kMerged; ++f) {
        const JournalLog& log = logs[f];
        // Lines 1 to Dated() are newest first.
        size_t j = 1;
        while (j <= log.Dated() && log.Time(j).key > start)
            ++j;
        // When a log has nothing at or before start, begin becomes Dated() + 1 and merge_3s ends
        // at once. Likewise, end may reach 0, which leaves the merge loop unentered.
        begin[f] = j;
        // The oldest line not older than the end time: the one at the end time when the
        // log has it.
        size_t k = log.Dated();
        while (k >= 1 && log.Time(k).key < stop)
            --k;
        end[f] = k;
    }
    return true;
}

std::vector<int> csv_db_converter_logs()
{
    // These are log numbers 1 to kLogs, the same numbering journal_log_name gets here.
    std::vector<int> logs;
    for (int n = 1; n <= kLogs; ++n)
        logs.push_back(n);
    return logs;
}

bool csv_db_converter(const wxString& folder, const wxString& suffix, JournalProgress& progress)
{
    const wxString db_name = journal_db_name(folder, suffix);
    if (!journal_suffix_ok(suffix)) {
        wxLogMessage(text("Ошибка открытия файла %s"), db_name);
        return false;
    }
    JournalLog logs[kLogs];
    bool failed = false;
    // Every log is tried even after one fails to open, so each failing file is logged. Progress
    // runs from 0 to 1000, for example 142 for the second log.
    for (int n = 1; n <= kLogs; ++n) {
        if (!progress.CarryOn((n - 1) * 1000 / kLogs, text("Открытие CSV файлов")))
            return false;
        const wxString name = journal_log_name(folder, suffix, n);
        if (!logs[n - 1].Open(name)) {
            wxLogMessage(text("Ошибка открытия файла %s"), name);
            failed = true;
        }
    }
    // Sorting runs only when every log opened, and journal_log_undated follows each successful
    // sort.
    for (int n = 0; n < kLogs && !failed; ++n) {
        failed = !f_sort_csv(progress, logs[n]);
        if (!failed)
            journal_log_undated(logs[n]);
    }
    for (int n = 1; n <= kLogs && !failed; ++n) {
        if (!progress.CarryOn((n - 1) * 1000 / kLogs, text("Запись CSV файлов")))
            return false;
        // The sorted logs are written back to their files before the database is touched.
        if (!logs[n - 1].Write()) {
            wxLogMessage(text("Ошибка записи файла %s"), logs[n - 1].Path());
            failed = true;
        }
    }
    size_t begin[kMerged] = {}, end[kMerged] = {};
    // Nothing reaches the database unless every log was sorted and written and the common period
    // was found.
    if (failed || !f_fill_firsts(logs, begin, end))
        return false;

    wxSQLite3Database db;
    try {
        JournalDb jdb(db, db_name);
        for (const char* table : {"du1m", "uthd3s"})
            f_create_phase_table(db, table, "REAL");
        for (const char* table : {"u0unbalance3s", "u2unbalance3s", "u1unbalance1m", "ac10sdfreq"})
            f_create_value_table(db, table, "REAL");
        for (const char* table : kHarmonics3s)
            f_create_harmonic_table(db, table);
        // A cancel leaves the previous database as it was.
        if (!merge_3s(logs, begin, end, jdb, progress))
            return false;
        // Logs 6 and 7 are written whole, not limited to the 3-second common period.
        write_log(logs[5], jdb, false);
        write_log(logs[6], jdb, true);
        // Rows become lasting only here. An exception anywhere in the try block ends in
        // rollback_and_close instead.
        jdb.Commit();
        return true;
    } catch (...) {
        journal_conversion_failed(db_name);
    }
    rollback_and_close(db);
    return false;
}
