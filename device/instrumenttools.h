// The setup dialog's instrument tools without windows: the journal export over Modbus, the
// EEPROM and card dumps, the real-time waveform capture, the analysis switch, the cycle
// counter reset and the register dump. Each borrows the instrument's link for its whole
// length, gives it back on every path, and talks to the user only through ToolUi, so the
// loops run against the simulator in tests, cancel included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <wx/string.h>

#include "device/atomicfile.h"
#include "device/link.h"

class Device;

// What a tool shows: one progress window at a time, questions, error-log lines and the
// closing message box.
class ToolUi {
public:
    virtual ~ToolUi() = default;
    // A progress window over 0..range (the range may exceed what a window takes: the
    // window scales it).
    virtual void Begin(const wxString& title, uint64_t range) = 0;
    // False only when the user pressed Cancel and then answered Yes to
    // "Вы действительно хотите прервать экспорт?". Without a window open (the register
    // dump shows none) it shows nothing; the workstation handles a termination signal that
    // has come, so that CarryOn hears it.
    virtual bool Progress(uint64_t value) = 0;
    // What the tools ask at every step: Progress, and false as well once the program is
    // asked to end (g_terminating), so that a termination stops a tool where a cancel would.
    bool CarryOn(uint64_t value);
    // Sets the window to its range and closes it; harmless when none is open.
    virtual void End() = 0;
    // A Yes/No question; true for Yes.
    virtual bool Ask(const wxString& text, const wxString& caption) = 0;
    // The same, shown as a notice rather than a question (information icon).
    virtual bool AskNotice(const wxString& text, const wxString& caption) { return Ask(text, caption); }
    // A failure, for the error log.
    virtual void Error(const wxString& text) = 0;
    // The cause beside a failure's message (a path and the system's reason, or the step
    // that got no answer), for the log pane; the message itself keeps its text.
    virtual void Detail(const wxString& /*text*/) {}
    // A failure whose cause the error's own text cannot name (a file that could not be
    // made: which file and the system's reason): the error and, under it, `cause`, which
    // the log pane keeps too.
    void ErrorWithCause(const wxString& error, const wxString& cause);
    // The closing message box (OK, information icon).
    virtual void Done(const wxString& text, const wxString& caption) = 0;
};

// A whole decimal number that fits 32 bits, blanks around it allowed; false for anything
// else (an empty text, a typo, a number too large).
bool parse_int32(const wxString& text, int32_t& value);
// The message for a text that parse_int32 refuses, naming the field.
wxString not_a_number_text(const wxString& field, const wxString& text);

// Opens a tool's output file beside its target before the link is borrowed; when it
// cannot, reports "Ошибка создания файла" with the path and the reason under it. What a
// tool writes replaces the target only when the tool ends well: a failure or a cancel
// leaves no file under the chosen name and an existing one as it was.
bool open_tool_file(AtomicFile& file, const wxString& path, ToolUi& ui);
// A write, the flush or the rename failed: the error names the file, the reason and what
// is left under the name.
void report_write_failure(const AtomicFile& file, ToolUi& ui);
// A transfer of a tool's step failed (only then: an error status or a command that never
// ends is no refused transfer). When the instrument gave no answer (transfer_unanswered,
// device/functions.h) the error says that it stopped answering and what became of the
// file, and the step's own text goes beside it to the log pane; when it refused (an
// exception or a garbled answer), the error is the step's text and under it "Прибор
// отказал в выполнении запроса". An instrument that has not answered anything since the
// link was borrowed (heard_since_borrowing) did not stop: with `tool_text`, the
// tool's own message for a link it cannot have, it is told as report_no_link tells an
// instrument already gone, the step going to the log pane.
void report_step_failure(const wxString& step, const AtomicFile& file, ToolUi& ui,
                         const wchar_t* tool_text = nullptr);
// The no-answer form of the above, for a caller that learnt it before further transfers.
void report_no_answer(const wxString& step, const AtomicFile& file, ToolUi& ui);
// The link could not be borrowed: the tool's own text, and after it, when the borrowing
// found the instrument silent (transfer_unanswered), "Прибор не отвечает" with what became
// of the file when the tool has one.
void report_no_link(const wxString& text, const AtomicFile* file, ToolUi& ui);

// ---- the .LOG_CMD hand-shake ----

enum class LogCommandStep {
    Done,          // the instrument cleared the command; the status is in `status`
    WriteFailed,   // the command was not written (4 attempts)
    PollFailed,    // .LOG_CMD could not be read
    TimedOut,      // not cleared within the pauses allowed (or the user gave up waiting)
    StatusFailed,  // .LOG_CMDERR could not be read
    Stopped,       // `go_on` said no: a cancel or a termination request during the wait
};

struct LogCommandPoll {
    unsigned pause_ms = 1;
    // The pause with this number ends the wait without a further reading (1500: at most
    // 1499 readings). 0: `give_up` alone decides.
    unsigned limit = 1500;
    // Asked after every `ask_every` pauses; true gives up (TimedOut).
    unsigned ask_every = 0;
    std::function<bool()> give_up;
    // Asked after every `look_every` pauses; false ends the wait (Stopped). A long wait
    // keeps its progress window alive through it, so that a cancel, or a termination
    // request, is seen while the instrument works.
    unsigned look_every = 0;
    std::function<bool()> go_on;
};

// Writes the command, polls .LOG_CMD until the instrument clears it, reads .LOG_CMDERR.
// `pauses` (when given) receives the pauses taken.
LogCommandStep log_command(modbus_t* ctx, uint32_t fw, uint16_t command,
                           const LogCommandPoll& poll, uint16_t& status,
                           unsigned* pauses = nullptr);

// ---- journal export over Modbus ----

struct JournalExportRequest {
    int journal = 0;           // 0..7 logs, 8 waveforms
    wxString start_text = "-1";
    wxString end_text = "0";
    int separator = 3;         // 0 blank, 1 tab, 2 comma, else semicolon
    wxString path;             // the CSV file (the overload that opens it)
};

enum class ToolOutcome {
    NotRun,     // refused before the link was borrowed (the reason is reported)
    Succeeded,
    Failed,
};

// 64-word parts of a log record of `size` data words: its 8-word header and the data.
unsigned log_record_parts(unsigned size);

// The export's first step: the instrument's settings read again into the device. False
// after the export's closing box, "Экспорт завершен" with "Не успешно" and under it
// "Ошибка чтения настроек", followed, when the instrument did not answer, by that and
// what became of the export's file.
bool reread_export_settings(Device& device, const AtomicFile& file, ToolUi& ui);

// Steps after the settings were re-read: checks the texts and the journal, borrows the
// link, selects journal and start record, runs the exporter for the journal's shape
// (ExportJournal, ExportBigJournal or ExportWave). From the borrowing on it ends in one
// box, "Экспорт завершен" with "Успешно" or "Не успешно" and a failure's causes under it,
// whether the failure came before the first record or after it. The file is in
// Windows-1251 with CR LF, line for line as the UDP read writes the same records; every
// record's lines are checked on the disk before the next record is asked for. `file` is
// open (open_tool_file) and is committed only after "Успешно".
ToolOutcome export_journal(const Device& device, const JournalExportRequest& request,
                           AtomicFile& file, ToolUi& ui);
// The same, opening request.path first.
ToolOutcome export_journal(const Device& device, const JournalExportRequest& request,
                           ToolUi& ui);

// ---- EEPROM and card dumps ----

enum class MemoryKind { Eeprom, Card };

// 128-byte windows from the byte address in `start_text`, (length / 2) / 64 of them and at
// least one, into `path` as raw bytes (each register low byte first). True after
// "Чтение EEPROM завершено" / "Чтение SD завершено", which says how much was read when the
// instrument's memory ended before the length; a memory that ends at the start address
// leaves no file.
bool dump_memory(const Device& device, MemoryKind kind, const wxString& start_text,
                 const wxString& length_text, const wxString& path, ToolUi& ui);

// ---- real-time waveform ----

// How far a hand-shake got, for a caller that must know more than its value.
struct CommandTrace {
    // The command may have been carried out: its write was accepted, or got no answer.
    bool may_run = false;
    // A transfer failed (transfer_unanswered() tells whether it was refused or got no
    // answer), rather than the command never being cleared.
    bool transfer_failed = false;
};

// One hand-shake on .QMTA_WAVE_RT_CMD: the value of .QMTA_WAVE_RT_ERROR once the
// instrument has cleared the command, or -1 after a failure: "Таймаут команды" for a
// command never cleared; a failed transfer is only a detail, the caller naming its step
// and the cause. `trace`, when given, is told how far it got.
int SendCommand(modbus_t* ctx, uint32_t fw, uint16_t command, ToolUi& ui,
                CommandTrace* trace = nullptr);

// Registers per part: 32 before firmware 2.0.0, 64 from it.
unsigned wave_rt_part_words(uint32_t fw);

// Freezes the waveform, reads it part by part and writes it with its three frequency
// words: CSV (2048 lines of six signed words, then the frequencies; LF line ends) or
// binary (24582 bytes). A waveform that this capture may have frozen (the freeze command
// accepted, or its answer lost) is unlocked on every way out; one found frozen is unlocked
// first when the user says so. A step or an unlock the instrument refuses is reported as
// every tool's step is (report_step_failure), a failed unlock as "Ошибка разблокировки
// волны". True after "Чтение волны RT завершено".
bool capture_wave_rt(const Device& device, bool csv, const wxString& path, ToolUi& ui);

// ---- analysis switch and cycle counter ----

// Writes the code to .QMTA_ANALYSE_CODE; on success the device's copy takes it.
bool write_analyse_code(Device& device, uint16_t code, ToolUi& ui);
// .QMTA_RESET_CIRCLE := 1 from firmware 2.0.0, 0 before.
bool ResetCircle(const Device& device, ToolUi& ui);
// Both report a write that failed with "Ошибка записи команды" and then its cause: the
// instrument does not answer, or it refused.

// ---- register dump ----

// Lines a complete register dump has.
constexpr unsigned REGISTER_DUMP_LINES = 634;
// "qmt<serial>_dump.csv", the serial made safe for a file name.
wxString register_dump_name(const wxString& serial);
// Reads the measured registers and writes one number per line ("%f", a decimal point,
// CR LF) into folder + register_dump_name. True after "Успешно". Before each read it asks
// CarryOn without a window; a termination request ends it there, silently, with no file.
bool dump_registers(const Device& device, const wxString& folder, ToolUi& ui);
