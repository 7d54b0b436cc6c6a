// The journal converter for the GOST R 54149-2010 report: every line of logs 1 to 4 and
// of the event log 8 placed by its own time stamp, all in one transaction.
#include "journalconv.h"

#include <wx/log.h>

namespace {

constexpr int kLogNumbers[] = {1, 2, 3, 4, 8};
constexpr int kLogCount = 5;

void apply_routines(int log, FieldReader& f, JournalDb& db, long long id)
{
    switch (log) {
    case 1:
        f_insert_harmonics(f, db, "harm_u_L1_10m", id);
        f_insert_harmonics(f, db, "harm_u_L2_10m", id);
        f_insert_harmonics(f, db, "harm_u_L3_10m", id);
        f_insert_phases(f, db, "flicker10m", id);
        f_insert_value(f, db, "u0unbalance10m", id);
        f_insert_markers(f, db, "marker10m", id);
        break;
    case 2:
        f_insert_harmonics(f, db, "iharm_u_L1_10m", id);
        f_insert_harmonics(f, db, "iharm_u_L2_10m", id);
        f_insert_harmonics(f, db, "iharm_u_L3_10m", id);
        f_insert_phases(f, db, "uthd10m", id);
        break;
    case 3:
        f_insert_phases(f, db, "under10m", id);
        f_insert_phases(f, db, "over10m", id);
        f_insert_value(f, db, "u2unbalance10m", id);
        f_insert_value(f, db, "t_air", id);
        f_insert_value(f, db, "u_power", id);
        break;
    case 4:
        f_insert_value(f, db, "ac10sdfreq", id);
        f_insert_value(f, db, "marker10s", id);
        break;
    case 8:
        f_insert_event(db, f, id);
        break;
    }
}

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

bool csv_db_converter_r2(const wxString& folder, const wxString& suffix, JournalProgress& progress)
{
    const wxString db_name = journal_db_name(folder, suffix);
    JournalLog logs[kLogCount];
    bool failed = false;
    for (int k = 0; k < kLogCount; ++k) {
        const int p = k * 1000 / kLogCount;
        if (!progress.Update(p, text("Открытие CSV файлов")))
            return false;
        const wxString name = journal_log_name(folder, suffix, kLogNumbers[k]);
        if (!logs[k].Open(name)) {
            wxLogMessage(text("Ошибка открытия файла %s"), name);
            failed = true;
            continue;
        }
        if (failed)
            continue;
        if (!f_sort_csv(progress, logs[k]))
            return false;
        if (!progress.Update(p, text("Запись CSV файлов")))
            return false;
        if (!logs[k].Write()) {
            wxLogMessage(text("Ошибка записи файла %s"), name);
            failed = true;
        }
    }
    if (failed)
        return false;

    wxSQLite3Database db;
    try {
        open_journal_db(db, db_name);
        JournalDb jdb(db);
        jdb.CreateBase();
        create_tables(db);
        for (int k = 0; k < kLogCount; ++k) {
            if (!progress.Update(k * 1000 / kLogCount, text("Формирование базы данных"))) {
                jdb.Finalize();
                abandon_journal_db(db);
                return false;
            }
            const JournalLog& log = logs[k];
            // Lines without a valid time stamp (Dated() onwards) have no place in Base.
            for (size_t i = 1; i <= log.Dated(); ++i) {
                FieldReader fields(log.Line(i));
                std::string_view date, time;
                fields.Leading(date, time);
                apply_routines(kLogNumbers[k], fields, jdb, jdb.BaseId(log.Time(i)));
            }
        }
        jdb.Finalize();
        db.Commit();
        db.Close();
        return true;
    } catch (...) {
        wxLogMessage("Abort not correct DB version");
    }
    abandon_journal_db(db);
    return false;
}
