// The two journal converters: a folder of journal CSV logs into the journal database
// beside them (journaldb.h). Both rewrite the logs newest first, build the database in
// one exclusive transaction and leave the previous database whole when they fail or are
// cancelled.
#pragma once

#include "database/journaldb.h"

#include <cstddef>
#include <vector>

// 3-second tables from logs 1 to 5 merged by time stamp, the 10-second frequency
// deviation from log 6 and the 1-minute deviations from log 7. True when the database
// was built completely. `folder` ends with a separator; `suffix` is the serial number of
// the file names.
bool csv_db_converter(const wxString& folder, const wxString& suffix, JournalProgress& progress);

// 10-minute and 10-second tables from logs 1 to 4 and the voltage events of log 8.
bool csv_db_converter_r2(const wxString& folder, const wxString& suffix, JournalProgress& progress);

// The logs (file numbers) that each converter reads; it fails when one is missing.
std::vector<int> csv_db_converter_logs();
std::vector<int> csv_db_converter_r2_logs();

// The period that the five sorted 3-second logs share, as line indexes: from begin (the
// newest common record) to end (the oldest). False, with a message, when a log holds no
// record.
bool f_fill_firsts(const JournalLog* logs, size_t begin[5], size_t end[5]);

// The values of one merged record: 4 rows of 50, 40 filled per row, cleared for every
// record; at most 160 numbers are taken, the rest stay 0.
struct MergedRecord {
    static constexpr int kRows = 4, kColumns = 50, kFilled = 40;
    double value[kRows][kColumns] = {};
    int filled = 0;
    void Clear();
};
// Appends every field left on the line, each checked as a number (either decimal
// separator) and kept to six significant digits. True; a field that is not a number
// raises the database error.
bool f_fill_harmonics(FieldReader& fields, MergedRecord& record);
