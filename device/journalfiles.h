// The journal files of one read: the image `dump.bin`, one CSV file per configured log
// (`qmt<serial>_log<n>.csv`, n = 1..8), the waveform journal `qmt<serial>_log_wave.csv` and
// the two configuration files, all in one folder. Text files are Windows-1251 with CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <wx/string.h>

#include "device/udpjournal.h"

class AtomicFileSet;
class Device;

// The longest log record the image holds, in data words.
constexpr unsigned MAX_RECORD_WORDS = 246;

// One log record decoded into host order: the identifier, then words 5 to 8 + s.
struct LogRecord {
    uint64_t id = 0;
    uint16_t source = 0;
    uint16_t year = 0;
    uint16_t month_day_hour = 0;  // bits 0-4 hour, 5-9 day, 10-13 month
    uint16_t minute_second = 0;   // bits 0-5 second, 8-13 minute
    uint16_t data[MAX_RECORD_WORDS] = {};
};

// Steps of a read after the settings are known: the image (reused or fetched from `ip`),
// the CSV files and the configuration files into `folder` (ending with a separator). They
// take their places together once all are complete, and a log file of an earlier read
// that this read has no file for goes with them; a failure, a confirmed cancel or a
// termination request (JournalReadUi::CarryOn) at any step leaves the folder as it was.
// False after a message, a confirmed cancel or a termination request.
bool ReadJournalFiles(const wxString& folder, const Device& device, const wxString& ip,
                      const wxString& separator, JournalReadUi& ui,
                      const UdpJournalPorts& ports = UdpJournalPorts());

// All log files from the image, starting at `offset`, which ends past the eight log areas,
// finished into `set`; the set drops the file of each log that gets none.
bool WriteLogCsv(std::FILE* image, uint64_t& offset, const Device& device, JournalReadUi& ui,
                 const wxString& serial, const wxString& separator, const wxString& folder,
                 AtomicFileSet& set);

// The waveform file, finished into `set`; `offset` advances by 24576 bytes per waveform
// record. Without waveform records the set drops the file of an earlier read.
bool WriteLogWaveCsv(JournalReadUi& ui, std::FILE* image, const Device& device,
                     uint64_t& offset, const wxString& serial, const wxString& separator,
                     const wxString& folder, AtomicFileSet& set);

// Writes the title line when `number` is 1, then the record's line when its date and time
// are valid. `words` is the log's record size. The text goes out in Windows-1251.
void LogCsvLine(const uint16_t* map, const double* scale, uint32_t fw, std::FILE* out,
                unsigned words, const LogRecord& record, unsigned number,
                const wxString& separator);

// One waveform record of 24576 bytes (words low byte first, as the journal memory holds
// it) as one CSV line, after the title line when `title` is set. The whole record is at
// hand (its CRC was checked over it), so the line needs no state between calls.
void WaveRecordCsv(std::FILE* out, const uint8_t* record, bool title, const wxString& separator);

// True for a real calendar date and time of day (month 0 counts as January, seconds up
// to 61).
bool ValidRecordTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                     unsigned minute, unsigned second);
