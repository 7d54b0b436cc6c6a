// Splitting a waveform journal file (qmt<serial>_log_wave.csv: one waveform record of six
// channels per line) into one CSV file per record, one row per sample instant and one
// column per channel, for a spreadsheet. No windows.
#pragma once

#include <cstdint>
#include <wx/string.h>

// Told how the conversion goes.
class WaveConvertObserver {
public:
    virtual ~WaveConvertObserver() = default;
    // The input is open; its size in bytes.
    virtual void Begin(uint64_t /*size*/) {}
    // After each record and at least once per megabyte read, the read position in the input.
    virtual void Progress(uint64_t /*position*/) {}
};

enum class WaveConvertStatus {
    Done,
    OpenFailed,     // the input cannot be read, its title line is too short for a separator,
                    // or it holds no waveform record
    CreateFailed,   // an output file could not be created or written; earlier ones stay
};

struct WaveConvertResult {
    WaveConvertStatus status = WaveConvertStatus::Done;
    uint64_t files = 0;   // output files written
};

// Writes, for the n-th waveform record after the title (n from 0), "<input name without
// folder and extension><n>.csv" into out_dir: the title line up to its seventh separator
// followed by "U1" ... "I3" in quotes, then one row per u1 sample with the samples of all
// six channels (the seven leading columns empty). A waveform record is a line with the
// seven leading fields and the 12270 samples; any other line (an empty one, a line of
// another log) makes no file and takes no number. Bytes are copied as they are: the files
// keep the input's 8-bit encoding; lines end with CR LF.
WaveConvertResult convert_wave_journal(const wxString& input, const wxString& out_dir,
                                       WaveConvertObserver& observer);
