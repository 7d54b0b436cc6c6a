// The journal converter for the GOST R 54149-2010 report: every line of logs 1 to 4 and
// of the event log 8 placed by its own time stamp, all in one transaction.
#include "database/journalconv.h"
#include "database/sqlite_close.h"

#include <vector>
#include <wx/log.h>

namespace {

// What each log's record holds, in field order.
enum class Routine { Harmonics, Phases, Value, Markers, Event };
// One group of fields in a log record: the routine that reads it and the table that receives it.
// The table is null for the event step, whose routine takes no table name.
struct Step {
    Routine routine;
    const char* table;
};
// `steps` run in this order over each line of log `log`, and each one reads the next fields, so
// their order must follow the order of fields in the record.
struct LogLayout {
    int log;
    std::vector<Step> steps;
};

// Index k here is also the index into the opened logs, so this order is both the order of
// processing and the order of progress.
const LogLayout kLayouts[] = {
    {1,
     {{Routine::Harmonics, "harm_u_L1_10m"},
      {Routine::Harmonics, "harm_u_L2_10m"},
      {Routine::Harmonics, "harm_u_L3_10m"},
      {Routine::Phases, "flicker10m"},
      {Routine::Value, "u0unbalance10m"},
      {Routine::Markers, "marker10m"}}},
    {2,
     {{Routine::Harmonics, "iharm_u_L1_10m"},
      {Routine::Harmonics, "iharm_u_L2_10m"},
      {Routine::Harmonics, "iharm_u_L3_10m"},
      {Routine::Phases, "uthd10m"}}},
    {3,
     {{Routine::Phases, "under10m"},
      {Routine::Phases, "over10m"},
      {Routine::Value, "u2unbalance10m"},
      {Routine::Value, "t_air"},
      {Routine::Value, "u_power"}}},
    {4, {{Routine::Value, "ac10sdfreq"}, {Routine::Value, "marker10s"}}},
    {8, {{Routine::Event, nullptr}}},
};
// Five layouts, so there are five logs: 1, 2, 3, 4 and 8.
constexpr int kLogCount = sizeof kLayouts / sizeof kLayouts[0];

// Each routine reads the fields after those the previous routine read. Every table row written
// from one line shares the Base id `id`.
void apply_routines(const LogLayout& layout, FieldReader& f, JournalDb& db, long long id)
{
    for (const Step& step : layout.steps) {
        switch (step.routine) {
        case Routine::Harmonics: f_insert_harmonics(f, db, step.table, id); break;
        case Routine::Phases: f_insert_phases(f, db, step.table, id); break;
        case Routine::Value: f_insert_value(f, db, step.table, id); break;
        case Routine::Markers: f_insert_markers(f, db, step.table, id); break;
        case Routine::Event: f_insert_event(db, f, id); break;
        }
    }
}

// Tables are created by column type: marker10m, marker10s and t_air hold integers, the other phase
// and value tables hold reals.
void create_tables(wxSQLite3Database& db)
{
    f_create_phase_table(db, "marker10m", "INTEGER");
    for (const char* table : {"under10m", "over10m", "uthd10m", "flicker10m"})
        f_create_phase_table(db, table, "REAL");
    for (const char* table : {"marker10s", "t_air"})
        f_create_value_table(db, table, "INTEGER");
    for (const char* table : {"u0unbalance10m", "u2unbalance10m", "ac10sdfreq", "u_power"})
        f_create_value_table(db, table, "REAL");
    for (const char* table : {"harm_u_L1_10m", "harm_u_L2_10m", "harm_u_L3_10m", "iharm_u_L1_10m",
                              "iharm_u_L2_10m", "iharm_u_L3_10m"})
        f_create_harmonic_table(db, table);
    f_create_event_tables(db);
}

wxString text(const char* utf8) { return wxString::FromUTF8(utf8); }

} // namespace

// Returns the log numbers in layout order: 1, 2, 3, 4, 8.
std::vector<int> csv_db_converter_r2_logs()
{
    std::vector<int> logs;
    for (const LogLayout& layout : kLayouts)
        logs.push_back(layout.log);
    return logs;
}

bool csv_db_converter_r2(const wxString& folder, const wxString& suffix, JournalProgress& progress)
{
    const wxString db_name = journal_db_name(folder, suffix);
    if (!journal_suffix_ok(suffix)) {
        wxLogMessage(text("Ошибка открытия файла %s"), db_name);
        return false;
    }
    JournalLog logs[kLogCount];
    bool failed = false;
    // After one failure the loop still opens the remaining files, so each missing file is logged,
    // but it no longer sorts or writes them.
    for (int k = 0; k < kLogCount; ++k) {
        // Progress out of 1000 by log index: k = 2 gives 2 * 1000 / 5 = 400.
        const int p = k * 1000 / kLogCount;
        if (!progress.CarryOn(p, text("Открытие CSV файлов")))
            return false;
        const wxString name = journal_log_name(folder, suffix, kLayouts[k].log);
        if (!logs[k].Open(name)) {
            wxLogMessage(text("Ошибка открытия файла %s"), name);
            failed = true;
            continue;
        }
        if (failed)
            continue;
        if (!f_sort_csv(progress, logs[k]))
            return false;
        journal_log_undated(logs[k]);
        if (!progress.CarryOn(p, text("Запись CSV файлов")))
            return false;
        if (!logs[k].Write()) {
            wxLogMessage(text("Ошибка записи файла %s"), name);
            failed = true;
        }
    }
    if (failed)
        return false;
    // Logs 1 to 4 hold the measurements (an empty event log is a survey without events):
    // without one dated record among them the database would be empty and the report
    // would stand on nothing.
    bool measured = false;
    // Only logs numbered 4 or lower count. Log 8 with dated lines and nothing else still fails.
    for (int k = 0; k < kLogCount; ++k)
        measured = measured || (kLayouts[k].log <= 4 && logs[k].Dated() > 0);
    if (!measured) {
        // logs[0] is log 1, the file named in the message.
        wxLogMessage(text("Нет записей в файле %s"), logs[0].Path());
        return false;
    }

    wxSQLite3Database db;
    try {
        JournalDb jdb(db, db_name);
        create_tables(db);
        for (int k = 0; k < kLogCount; ++k) {
            // A cancel leaves the previous database as it was.
            if (!progress.CarryOn(k * 1000 / kLogCount, text("Формирование базы данных")))
                return false;
            const JournalLog& log = logs[k];
            // Lines without a valid time stamp (Dated() onwards) have no place in Base.
            for (size_t i = 1; i <= log.Dated(); ++i) {
                FieldReader fields(log.Line(i));
                std::string_view date, time;
                // Takes the date and time fields off the front, so the routines start at the first
                // measured field. The Base time comes from log.Time(i), not from these fields.
                fields.Leading(date, time);
                const long long id = jdb.BaseId(log.Time(i));
                try {
                    apply_routines(kLayouts[k], fields, jdb, id);
                } catch (const wxSQLite3Exception& e) {
                    journal_line_error(log, i, e);
                }
            }
        }
        // Everything written from all five logs becomes visible here at once.
        jdb.Commit();
        return true;
    } catch (...) {
        // Any failure, including one in Commit, is reported, and the writes are rolled back below.
        journal_conversion_failed(db_name);
    }
    rollback_and_close(db);
    return false;
}
