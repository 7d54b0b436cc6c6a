// The instrument's journal-read and real-time waveform registers (23200 to 23304) and the
// values that pass through them: the one place that names them for the workstation.
#pragma once

#include <cstdint>

// Journal read window.
constexpr uint16_t REG_LOGREAD_RECTYPE = 23200;  // journal: 0..7 logs, 8 waveforms
constexpr uint16_t REG_LOGREAD_RECID = 23201;    // one unsigned 64-bit element
constexpr uint16_t REG_LOG_CMD = 23205;          // cleared by the instrument when done
constexpr uint16_t REG_LOG_CMDERR = 23206;       // status of the last command
constexpr uint16_t REG_LOG_WAVE_PART_ID = 23207; // part of a record to place
constexpr uint16_t REG_LOG_PERCENT = 23208;      // progress of a format, 0..65535
constexpr uint16_t REG_LOG_RECORD = 23210;       // the window
constexpr unsigned LOG_RECORD_WORDS = 64;

// Commands in .LOG_CMD.
constexpr uint16_t LOG_CMD_PART = 1;        // place the selected part, stay on the record
constexpr uint16_t LOG_CMD_FORMAT_RAM = 2;
constexpr uint16_t LOG_CMD_RECORD = 3;      // place it, then step to the next older record
constexpr uint16_t LOG_CMD_EEPROM = 5;      // place 128 EEPROM bytes at the address in RECID
constexpr uint16_t LOG_CMD_CARD = 6;        // the same from the memory card
constexpr uint16_t LOG_CMD_FORMAT_CARD = 7;

// Status in .LOG_CMDERR.
constexpr uint16_t LOG_STATUS_OK = 0;
constexpr uint16_t LOG_STATUS_EMPTY = 4;         // the journal holds no record
constexpr uint16_t LOG_STATUS_INVALRECID = 5;    // no such record (or address)

// Record identifiers: -1 asks for the newest record, 0 follows the oldest.
constexpr int64_t LOG_RECID_NEWEST = -1;
constexpr int64_t LOG_RECID_FIRST = 0;
// The journal number of the waveform journal in .LOGREAD_RECTYPE.
constexpr uint16_t LOG_TYPE_WAVE = 8;
// Words of a log record's header in the window: id (4, most significant first), source,
// year, month-day-hour, minute-second.
constexpr unsigned LOG_HEADER_WORDS = 8;
// Parts of a waveform record in the window.
constexpr unsigned WAVE_RECORD_PARTS = 192;

// Real-time waveform.
constexpr uint16_t REG_WAVE_RT_CMD = 23300;
constexpr uint16_t REG_WAVE_RT_ERROR = 23301;
constexpr uint16_t REG_WAVE_RT_LOCK_MODE = 23302;
constexpr uint16_t REG_WAVE_RT_N_PART = 23303;
constexpr uint16_t REG_WAVE_RT_FREQ = 23304;     // 3 words
constexpr uint16_t WAVE_RT_LOCK = 1;
constexpr uint16_t WAVE_RT_PLACE_PART = 2;
constexpr uint16_t WAVE_RT_UNLOCK = 3;
// 2048 samples of six 16-bit channels, interleaved.
constexpr unsigned WAVE_RT_WORDS = 12288;
constexpr unsigned WAVE_RT_CHANNELS = 6;
constexpr unsigned WAVE_RT_FREQ_WORDS = 3;

// Service registers of the memory page.
constexpr uint16_t REG_RESET_CIRCLE = 31002;
constexpr uint16_t REG_ANALYSE_CODE = 31100;
// The instrument stops its analysis while .QMTA_ANALYSE_CODE holds this value.
constexpr uint16_t ANALYSE_SERVICE_CODE = 47381;
