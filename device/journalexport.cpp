// The journal window conversations: the .LOG_CMD hand-shake, the journal export over
// Modbus and the EEPROM and card dumps, and the checked output file they write.
#include "device/instrumenttools.h"

#include "device/borrowedlink.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/journalfiles.h"
#include "device/journalregs.h"
#include "device/texts.h"
#include "device/transfertexts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

bool read_word(modbus_t* ctx, uint32_t fw, uint16_t address, uint16_t& value)
{
    return qmt_read_et(ctx, nullptr, fw, address, 1, &value, sizeof value, nullptr);
}

bool write_word(modbus_t* ctx, uint32_t fw, uint16_t address, uint16_t value)
{
    return qmt_write_et(ctx, &value, fw, address, 1, sizeof value);
}

// The id's eight bytes are copied into four words in the order they lie in memory and sent as one
// register-map entry with an 8-byte buffer; a negative id keeps its two's-complement bits, so the
// default start "-1" goes out as four 0xFFFF words.
bool write_record_id(modbus_t* ctx, uint32_t fw, int64_t id)
{
    uint16_t words[4];
    const uint64_t raw = static_cast<uint64_t>(id);
    std::memcpy(words, &raw, sizeof raw);
    return qmt_write_et(ctx, words, fw, REG_LOGREAD_RECID, 1, sizeof words);
}

// The inverse of write_record_id: the four words come back in memory order and are taken as a
// signed 64-bit id, so four 0xFFFF words read back as -1.
bool read_record_id(modbus_t* ctx, uint32_t fw, int64_t& id)
{
    uint16_t words[4];
    if (!qmt_read_et(ctx, nullptr, fw, REG_LOGREAD_RECID, 1, words, sizeof words, nullptr))
        return false;
    uint64_t raw;
    std::memcpy(&raw, words, sizeof raw);
    id = static_cast<int64_t>(raw);
    return true;
}

// The window's first words as a log record: id most significant word first, then source,
// date and time, then the data words.
void decode_log_record(const uint16_t* w, unsigned size, LogRecord& r)
{
    // The header's id is assembled most significant word first, e.g. words 0, 0, 1, 2 give
    // 0x10002.
    r.id = 0;
    for (unsigned i = 0; i < 4; ++i)
        r.id = r.id << 16 | w[i];
    r.source = w[4];
    r.year = w[5];
    r.month_day_hour = w[6];
    r.minute_second = w[7];
    // Bounded by MAX_RECORD_WORDS as well as `size`, so an oversized size cannot run past r.data.
    for (unsigned i = 0; i < size && i < MAX_RECORD_WORDS; ++i)
        r.data[i] = w[LOG_HEADER_WORDS + i];
}

// The messages of one exporter's hand-shake.
struct CommandTexts {
    const wchar_t* write_failed;
    const wchar_t* poll_failed;
    const wchar_t* status_failed;
};

// Go: a window is ready to read; StopTrue: the walk ends and counts as a success; StopFalse: it
// ends as a failure, already reported or a cancel.
enum class Status { Go, StopTrue, StopFalse };

// One command of an exporter or a dump: hand-shake and status. `empty_ends_well` is how
// the caller takes status 4; `status_text` formats any other error status.
Status run_command(modbus_t* ctx, uint32_t fw, uint16_t command, const LogCommandPoll& poll,
                   const CommandTexts& texts, bool empty_ends_well,
                   const std::function<wxString(unsigned)>& status_text, const AtomicFile& file,
                   ToolUi& ui)
{
    uint16_t status = 0;
    unsigned pauses = 0;
    // Each failed hand-shake step is reported with its own text through report_step_failure, which
    // tells a refusal from silence. A time-out gets a plain error because no transfer failed.
    // Stopped stays silent, as a cancel does.
    switch (log_command(ctx, fw, command, poll, status, &pauses)) {
    case LogCommandStep::WriteFailed:
        report_step_failure(texts.write_failed, file, ui);
        return Status::StopFalse;
    case LogCommandStep::PollFailed:
        report_step_failure(texts.poll_failed, file, ui);
        return Status::StopFalse;
    case LogCommandStep::TimedOut:
        ui.Error(L"Таймаут команды чтения");
        return Status::StopFalse;
    case LogCommandStep::StatusFailed:
        report_step_failure(texts.status_failed, file, ui);
        return Status::StopFalse;
    case LogCommandStep::Stopped:   // as a cancel: nothing to report
        return Status::StopFalse;
    case LogCommandStep::Done:
        break;
    }
    // Only the waveform poll pauses longer than 1 ms, so only its wait length is logged.
    if (poll.pause_ms > 1)
        wxLogDebug("Couter = %u", pauses);
    if (status == LOG_STATUS_OK)
        return Status::Go;
    // An invalid record id means the walk ran past the journal's end: a normal end, with nothing
    // reported.
    if (status == LOG_STATUS_INVALRECID) {
        wxLogDebug("QMTLOGERR_INVALRECID == status");
        return Status::StopTrue;
    }
    // "Журнал пуст" is always logged. The exporter in parts passes true, so its export still ends
    // "Успешно" with that line under it in the closing box. ExportJournal and dump_memory pass
    // false and fail.
    if (status == LOG_STATUS_EMPTY) {
        ui.Error(L"Журнал пуст");
        return empty_ends_well ? Status::StopTrue : Status::StopFalse;
    }
    ui.Error(status_text(status));
    return Status::StopFalse;
}

wxString plain_status_text(unsigned) { return L"Ошибка чтения записей"; }

// The defaults: 1 ms pauses, at most 1499 readings, nobody asked during the wait.
LogCommandPoll log_poll() { return LogCommandPoll(); }

// Shared by the exporters. `parts` is the windows per record, `out` is the file's stream, start_id
// and end_id come from the request, and `ui` is the VerdictWithCauses of export_journal.
struct ExportContext {
    const Device& device;
    modbus_t* ctx;
    AtomicFile& file;
    std::FILE* out;
    wxString separator;
    int64_t start_id, end_id;
    unsigned parts;
    ToolUi& ui;
};

// An exporter's failures held back for the closing box "Экспорт завершен", which then
// names them itself: the user meets one box with the verdict and its cause, not the
// verdict with the cause popping up over it a moment later. All else goes on to the tool's
// own interface.
class VerdictWithCauses : public ToolUi {
public:
    explicit VerdictWithCauses(ToolUi& ui) : m_ui(ui) {}
    void Begin(const wxString& title, uint64_t range) override { m_ui.Begin(title, range); }
    bool Progress(uint64_t value) override { return m_ui.Progress(value); }
    void End() override { m_ui.End(); }
    bool Ask(const wxString& text, const wxString& caption) override { return m_ui.Ask(text, caption); }
    bool AskNotice(const wxString& text, const wxString& caption) override
    {
        return m_ui.AskNotice(text, caption);
    }
    // Each held error goes on its own line: Error("A"), Error("B"), then Done("Не успешно", …)
    // shows "Не успешно\nA\nB". Detail passes straight through, so the log pane gets it at once.
    void Error(const wxString& text) override { m_causes += L"\n" + text; }
    void Detail(const wxString& text) override { m_ui.Detail(text); }
    void Done(const wxString& text, const wxString& caption) override { m_ui.Done(text + m_causes, caption); }

private:
    ToolUi& m_ui;
    wxString m_causes;
};

// Records that fit one window: command 3 for each.
bool ExportJournal(ExportContext& e, int log)
{
    const Device& d = e.device;
    const JournalTableEntry& entry = d.m_journal[log];
    const unsigned size = entry.record_size;
    const CommandTexts texts = {L"Ошибка выбора отдачи команды чтения",
                                L"Ошибка проверки завершения команды чтения",
                                L"Ошибка чтения результата команды чтения"};
    uint16_t window[LOG_RECORD_WORDS] = {};
    LogRecord record;
    uint64_t read = 0, progress = 0;
    for (;;) {
        // Asked before every command. Progress counts parts, and here one part is one record.
        if (!e.ui.CarryOn(progress))
            return false;
        // Status 4 (empty) is a failure here.
        const Status s = run_command(e.ctx, d.m_fw, LOG_CMD_RECORD, log_poll(), texts, false,
                                     plain_status_text, e.file, e.ui);
        if (s != Status::Go)
            return s == Status::StopTrue;
        // Only the header and the data are read: a record of 20 data words takes 28 registers.
        if (!qmt_read_et(e.ctx, nullptr, d.m_fw, REG_LOG_RECORD, size + LOG_HEADER_WORDS, window,
                         sizeof window, nullptr)) {
            report_step_failure(L"Ошибка чтения результата команды чтения", e.file, e.ui);
            return false;
        }
        decode_log_record(window, size, record);
        // `read` is both the count checked against the journal's size and the 1-based line number
        // given to LogCsvLine.
        ++read;
        progress += e.parts;
        LogCsvLine(d.m_recordMap[log], d.m_scale, d.m_fw, e.out, size, record,
                   static_cast<unsigned>(read), e.separator);
        // A full disk ends the export here, not after the rest of the journal.
        if (!e.file.Check())
            return false;
        // No more records are asked for than the journal table says the log holds.
        if (read >= entry.records)
            return true;
        int64_t next = 0;
        // After a record, the id register holds the id the walk goes on with.
        if (!read_record_id(e.ctx, d.m_fw, next)) {
            report_step_failure(L"Ошибка чтения следующей записи", e.file, e.ui);
            return false;
        }
        // Reaching LOG_RECID_FIRST or going below the requested end id is a normal end, counted as
        // success.
        if (next <= LOG_RECID_FIRST || next < e.end_id)
            return true;
    }
}

// Records of several parts (logs of long records and the waveform journal): command 1 for
// each part but the last, command 3 for the last. The record's id is pinned before its
// second part, so that a record arriving meanwhile cannot become the rest of this one.
// Logs and waveforms differ only in texts, the wait for a command and how a whole record
// becomes a line.
bool export_in_parts(ExportContext& e, int log)
{
    const Device& d = e.device;
    const bool wave = log == LOG_TYPE_WAVE;
    const unsigned parts = e.parts;
    // The waveform journal takes its record count from m_waveRecords, a log from its table entry.
    const uint64_t limit = wave ? d.m_waveRecords : d.m_journal[log].records;
    // Waveform records are not decoded as log records, so they need no data size.
    const unsigned size = wave ? 0 : d.m_journal[log].record_size;
    CommandTexts texts = {L"Ошибка отдачи команды чтения", L"Ошибка проверки завершения команды чтения",
                          wave ? L"Ошибка чтения кода ошибки" : L"Ошибка чтения результата команды чтения"};
    LogCommandPoll poll;
    std::function<wxString(unsigned)> status_text = plain_status_text;
    // A waveform command may take long. Pauses are 10 ms with no fixed limit, and every 2000
    // pauses the user is asked "Таймаут процесса"; Yes ends it as a time-out. An error status also
    // names its code.
    if (wave) {
        poll.pause_ms = 10;
        poll.limit = 0;
        poll.ask_every = 2000;
        poll.give_up = [&e] { return e.ui.Ask(L"Таймаут процесса", L"Вы хотите прервать экспорт?"); };
        status_text = [](unsigned status) {
            return wxString::Format(L"Ошибка чтения записей, код ошибки %d", int(status));
        };
    }
    // One whole record: the log's words in order, or the waveform's bytes as the journal
    // memory holds them.
    std::vector<uint16_t> assembled(wave ? 0 : size_t(parts) * LOG_RECORD_WORDS, 0);
    // One waveform record as bytes: parts × 128, e.g. 192 parts give 24576 bytes.
    std::vector<uint8_t> wave_bytes(wave ? size_t(parts) * 2 * LOG_RECORD_WORDS : 0);
    uint16_t window[LOG_RECORD_WORDS];
    LogRecord record;
    // It starts as the requested start id and is replaced by the id found in each record's first
    // part.
    int64_t current = e.start_id;
    unsigned part = 0;
    uint64_t read = 0;
    if (wave) {
        // A waveform part can keep the instrument busy for seconds: the window goes on
        // answering meanwhile, about ten times a second.
        poll.look_every = 10;
        // Every 10 pauses (about a tenth of a second) the wait asks CarryOn, with the same
        // progress value as the loop, so a cancel or a termination is seen mid-command.
        poll.go_on = [&] { return e.ui.CarryOn(read * parts + part); };
    }
    for (;;) {
        // For logs the progress moves per whole record (part not added); for waveforms it moves
        // per part.
        if (!e.ui.CarryOn(read * parts + (wave ? part : 0)))
            return false;
        // The part number is written before every command, the first part included.
        if (!write_word(e.ctx, d.m_fw, REG_LOG_WAVE_PART_ID, static_cast<uint16_t>(part))) {
            report_step_failure(wave ? L"Ошибка выбора части волны" : L"Ошибка выбора части записи журнала", e.file, e.ui);
            return false;
        }
        wxLogDebug(wave ? "wave_part_id %d, cur_rec_id %lld" : "part_id %d, cur_rec_id %lld",
                   int(part), static_cast<long long>(current));
        // After part 0 has given the record's id, that id is written back before part 1 is asked
        // for, pinning the rest of the parts to the same record.
        if (part == 1 && !write_record_id(e.ctx, d.m_fw, current)) {
            report_step_failure(L"Ошибка выбора читаемой записи", e.file, e.ui);
            return false;
        }
        // All parts but the last are fetched with LOG_CMD_PART; the last uses LOG_CMD_RECORD. The
        // write failure's text follows the command.
        const bool last = part + 1 == parts;
        texts.write_failed = last ? L"Ошибка выбора отдачи команды чтения" : L"Ошибка отдачи команды чтения";
        const Status s = run_command(e.ctx, d.m_fw, last ? LOG_CMD_RECORD : LOG_CMD_PART, poll, texts,
                                     true, status_text, e.file, e.ui);
        if (s != Status::Go)
            return s == Status::StopTrue;
        // A whole 64-word window is read for every part, unlike ExportJournal's header-plus-data
        // read.
        if (!qmt_read_et(e.ctx, nullptr, d.m_fw, REG_LOG_RECORD, LOG_RECORD_WORDS, window,
                         sizeof window, nullptr)) {
            report_step_failure(L"Ошибка чтения дампа", e.file, e.ui);
            return false;
        }
        // Only the first part carries the id: words 0-3 for logs, 1-4 for waveforms, most
        // significant first.
        if (part == 0) {
            // Log records carry the id in words 0-3, waveform records in words 1-4.
            const unsigned first = wave ? 1 : 0;
            uint64_t id = 0;
            for (unsigned i = 0; i < 4; ++i)
                id = id << 16 | window[first + i];
            current = static_cast<int64_t>(id);
        }
        // The waveform is kept as bytes, each register low byte first, at 128 bytes per part.
        if (wave) {
            uint8_t* p = wave_bytes.data() + size_t(part) * 2 * LOG_RECORD_WORDS;
            for (unsigned i = 0; i < LOG_RECORD_WORDS; ++i) {
                p[2 * i] = static_cast<uint8_t>(window[i] & 0xFF);
                p[2 * i + 1] = static_cast<uint8_t>(window[i] >> 8);
            }
        } else {
            std::copy(window, window + LOG_RECORD_WORDS, assembled.begin() + size_t(part) * LOG_RECORD_WORDS);
        }
        ++part;
        // Nothing is written until every part of the record has been collected.
        if (part == parts) {
            // Only a whole record becomes a line.
            if (wave) {
                // WaveRecordCsv is told whether this is the first record; `read` is counted after
                // it.
                WaveRecordCsv(e.out, wave_bytes.data(), read == 0, e.separator);
                ++read;
            } else {
                // `read` is counted before the line, so log lines are numbered from 1 as in
                // ExportJournal.
                ++read;
                decode_log_record(assembled.data(), size, record);
                LogCsvLine(d.m_recordMap[log], d.m_scale, d.m_fw, e.out, size, record,
                           static_cast<unsigned>(read), e.separator);
            }
            if (!e.file.Check())
                return false;
            // After each whole record, the next record's id is read from the instrument.
            if (!read_record_id(e.ctx, d.m_fw, current)) {
                report_step_failure(L"Ошибка чтения rec_id", e.file, e.ui);
                return false;
            }
            // The first id is itself an end: the walk stops there.
            if (current == LOG_RECID_FIRST) {
                wxLogDebug("rec_id=0");
                return true;
            }
            part = 0;
        }
        // `read` changes only after a whole record, so mid-record this passes until the journal's
        // count has been written.
        if (read >= limit) {
            wxLogDebug("rec_count >= max_rec_count");
            return true;
        }
        // After part 0, `current` is the record's own id, so a record below the end id is dropped
        // before its second part is asked for. After a whole record, it is the next id.
        if (current <= LOG_RECID_FIRST || current < e.end_id) {
            wxLogDebug("(cur_rec_id <= QMT_LOGRECID_FIRST) || (cur_rec_id < id_last)");
            return true;
        }
    }
}

// Logs whose records take 2 or 4 windows.
bool ExportBigJournal(ExportContext& e, int log) { return export_in_parts(e, log); }

// The waveform journal, 192 parts a record.
bool ExportWave(ExportContext& e) { return export_in_parts(e, LOG_TYPE_WAVE); }

} // namespace

// ---- helpers ----

bool parse_int32(const wxString& text, int32_t& value)
{
    // Blanks are trimmed at both ends first, so " 42 " passes.
    const wxString t = wxString(text).Trim(true).Trim(false);
    if (t.empty())
        return false;
    long long v = 0;
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    // A lone sign is refused.
    if (i >= t.length())
        return false;
    for (; i < t.length(); ++i) {
        const wxUniChar c = t[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c.GetValue() - '0');
        // The cap 2147483648 lets "-2147483648" through and stops long digit runs before long long
        // could overflow: "9999999999" fails at its tenth digit.
        if (v > 2147483648LL)
            return false;
    }
    if (negative)
        v = -v;
    // The sign is checked here: "+2147483648" passes the loop but fails this check.
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

wxString not_a_number_text(const wxString& field, const wxString& text)
{
    return wxString::Format(L"%s: \"%s\" не целое число от -2147483648 до 2147483647", field, text);
}

void report_write_failure(const AtomicFile& file, ToolUi& ui)
{
    // The system's reason, then what is left under the file's name.
    ui.Error(file.Reason() + L". " + file.NotWrittenText());
}

void report_no_answer(const wxString& step, const AtomicFile& file, ToolUi& ui)
{
    // The silence goes in the error, and the step that met it goes to the log pane.
    ui.Error(wxString(kInstrumentSilent) + L". " + file.NotWrittenText());
    ui.Detail(step);
}

void report_no_link(const wxString& text, const AtomicFile* file, ToolUi& ui)
{
    // The tool's own text always comes first. The no-answer line is added only when the borrowing
    // found the instrument silent.
    ui.Error(text);
    if (transfer_unanswered())
        ui.Error(file ? wxString(kNoAnswer) + L". " + file->NotWrittenText() : wxString(kNoAnswer));
}

void report_step_failure(const wxString& step, const AtomicFile& file, ToolUi& ui,
                         const wchar_t* tool_text)
{
    // The instrument answered but refused, or garbled its answer: the step, then "the instrument
    // refused".
    if (!transfer_unanswered()) {
        // The step alone does not tell the user that the instrument itself said no.
        ui.Error(step);
        ui.Error(kInstrumentRefused);
    } else if (tool_text && !heard_since_borrowing()) {
        report_no_link(tool_text, &file, ui);
        ui.Detail(step);
    } else {
        report_no_answer(step, file, ui);
    }
}

void ToolUi::ErrorWithCause(const wxString& error, const wxString& cause)
{
    // The cause reaches the log pane at once, and the error carries it on its own line. Under
    // VerdictWithCauses the error waits for the closing box.
    Detail(cause);
    Error(error + L"\n" + cause);
}

bool ToolUi::CarryOn(uint64_t value)
{
    // The termination flag is checked both before and after Progress, so a signal handled while
    // the window redraws still stops the tool.
    return carry_on([&] { return Progress(value); });
}

bool open_tool_file(AtomicFile& file, const wxString& path, ToolUi& ui)
{
    if (file.Open(path))
        return true;
    ui.ErrorWithCause(L"Ошибка создания файла", file.Reason());
    return false;
}

LogCommandStep log_command(modbus_t* ctx, uint32_t fw, uint16_t command,
                           const LogCommandPoll& poll, uint16_t& status, unsigned* pauses)
{
    unsigned n = 0;
    if (pauses)
        *pauses = 0;
    // The command is written once by function 6, with WriteSingleRegister's own attempts.
    if (!WriteSingleRegister(ctx, REG_LOG_CMD, command))
        return LogCommandStep::WriteFailed;
    for (;;) {
        // The pause comes before the first reading, so even an instant answer costs one pause.
        wxMilliSleep(poll.pause_ms);
        ++n;
        if (pauses)
            *pauses = n;
        // The limit is checked before reading: with 1500, the 1500th pause ends the wait, so there
        // are at most 1499 readings.
        if (poll.limit != 0 && n >= poll.limit)
            return LogCommandStep::TimedOut;
        // go_on is asked before give_up; both are asked after the limit check and before the
        // reading.
        if (poll.look_every != 0 && n % poll.look_every == 0 && poll.go_on && !poll.go_on())
            return LogCommandStep::Stopped;
        if (poll.ask_every != 0 && n % poll.ask_every == 0 && poll.give_up && poll.give_up())
            return LogCommandStep::TimedOut;
        uint16_t value = 0;
        if (!read_word(ctx, fw, REG_LOG_CMD, value))
            return LogCommandStep::PollFailed;
        // The instrument clears .LOG_CMD to 0 when it is done.
        if (value == 0)
            break;
    }
    // The status is read only after the command is cleared.
    if (!read_word(ctx, fw, REG_LOG_CMDERR, status))
        return LogCommandStep::StatusFailed;
    return LogCommandStep::Done;
}

unsigned log_record_parts(unsigned size)
{
    // Header plus data in 64-word windows, rounded up: 56 data words fit one window, 57 need two,
    // and the largest, 246, needs four.
    return (size + LOG_HEADER_WORDS + LOG_RECORD_WORDS - 1) / LOG_RECORD_WORDS;
}

bool reread_export_settings(Device& device, const AtomicFile& file, ToolUi& ui)
{
    if (device.ReadAllSettings(nullptr))
        return true;
    // Held so that the causes appear inside the one closing box.
    VerdictWithCauses held(ui);
    // For silence the box names the no-answer and the fate of the file. For a refusal,
    // with_failure_cause adds the refusal's cause to the one message.
    if (transfer_unanswered()) {
        held.Error(L"Ошибка чтения настроек");
        held.Error(wxString(kNoAnswer) + L". " + file.NotWrittenText());
    } else {
        held.Error(with_failure_cause(L"Ошибка чтения настроек"));
    }
    held.Done(L"Не успешно", L"Экспорт завершен");
    return false;
}

ToolOutcome export_journal(const Device& device, const JournalExportRequest& request, ToolUi& ui)
{
    AtomicFile file;
    // The file is opened before anything else; when it cannot be, nothing was tried and the result
    // is NotRun.
    if (!open_tool_file(file, request.path, ui))
        return ToolOutcome::NotRun;
    return export_journal(device, request, file, ui);
}

ToolOutcome export_journal(const Device& device, const JournalExportRequest& request, AtomicFile& file,
                           ToolUi& ui)
{
    int32_t start = 0, end = 0;
    // Both texts are checked before the link is borrowed; either refusal ends it as NotRun with
    // its own message.
    if (!parse_int32(request.start_text, start)) {
        ui.Error(not_a_number_text(L"Начальная запись", request.start_text));
        return ToolOutcome::NotRun;
    }
    if (!parse_int32(request.end_text, end)) {
        ui.Error(not_a_number_text(L"Конечная запись", request.end_text));
        return ToolOutcome::NotRun;
    }
    const int journal = request.journal;
    // A journal number outside 0..8 is refused without a message.
    if (journal < 0 || journal > LOG_TYPE_WAVE)
        return ToolOutcome::NotRun;
    const bool wave = journal == LOG_TYPE_WAVE;
    // Waveform defaults: the fixed part count and m_waveRecords; a log replaces both from its
    // table entry.
    unsigned parts = WAVE_RECORD_PARTS;
    uint64_t limit = device.m_waveRecords;
    if (!wave) {
        const JournalTableEntry& entry = device.m_journal[journal];
        if (entry.record_size == 0) {
            ui.Error(L"Ошибка - журнал нулевой длины");
            return ToolOutcome::NotRun;
        }
        // The window and the record map hold 246 data words at most.
        if (entry.record_size > MAX_RECORD_WORDS) {
            ui.Error(L"Размер записи журнала больше 246 слов");
            return ToolOutcome::NotRun;
        }
        parts = log_record_parts(entry.record_size);
        limit = entry.records;
    }
    // Checked for both shapes; a waveform journal with no records is refused as well.
    if (limit == 0) {
        ui.Error(L"Ошибка - журнал нулевой длины");
        return ToolOutcome::NotRun;
    }
    if (!file.IsOpen()) {
        ui.Error(L"Ошибка создания файла");
        return ToolOutcome::NotRun;
    }
    // From the borrowing on, every end is the one closing box, a failure before the first
    // record as much as one after it.
    VerdictWithCauses held(ui);
    // Every failure from here on discards the file and ends in the one "Экспорт завершен" box.
    auto not_exported = [&file, &held] {
        file.Discard();
        held.Done(L"Не успешно", L"Экспорт завершен");
        return ToolOutcome::Failed;
    };
    // The link is held for the whole export and given back before every report below.
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(kNoLink, &file, held);
        return not_exported();
    }
    // The journal type is selected first, then the start id, before any command is sent.
    if (!WriteSingleRegister(link.ctx(), REG_LOGREAD_RECTYPE, static_cast<uint16_t>(journal))) {
        link.Release();
        report_step_failure(L"Ошибка выбора журнала", file, held, kNoLink);
        return not_exported();
    }
    if (!write_record_id(link.ctx(), device.m_fw, start)) {
        link.Release();
        report_step_failure(L"Ошибка выбора читаемой записи", file, held, kNoLink);
        return not_exported();
    }
    // The range is parts × records, e.g. 192 parts × 100 waveforms give 19200.
    held.Begin(L"Идет экспорт CSV", uint64_t(parts) * limit);
    ExportContext e{device, link.ctx(), file, file.get(), wxString(1, export_separator(request.separator)),
                    start, end, parts, held};
    // A waveform, a log that fits one window, or a log in several parts.
    bool ok = wave ? ExportWave(e) : parts == 1 ? ExportJournal(e, journal) : ExportBigJournal(e, journal);
    link.Release();
    held.End();
    // A write fault fails the export even when the walk itself ended well.
    if (file.fault() != AtomicFile::Fault::None) {
        report_write_failure(file, held);
        ok = false;
    } else if (ok && !file.Commit()) {
        report_write_failure(file, held);
        ok = false;
    }
    file.Discard();
    held.Done(ok ? L"Успешно" : L"Не успешно", L"Экспорт завершен");
    return ok ? ToolOutcome::Succeeded : ToolOutcome::Failed;
}

bool dump_memory(const Device& device, MemoryKind kind, const wxString& start_text,
                 const wxString& length_text, const wxString& path, ToolUi& ui)
{
    const bool card = kind == MemoryKind::Card;
    int32_t start = 0, length = 0;
    if (!parse_int32(start_text, start)) {
        ui.Error(not_a_number_text(L"Начальный адрес", start_text));
        return false;
    }
    if (!parse_int32(length_text, length)) {
        ui.Error(not_a_number_text(L"Длина записи", length_text));
        return false;
    }
    // Zero is allowed: it still reads one window.
    if (length < 0) {
        ui.Error(L"Длина записи не может быть отрицательной");
        return false;
    }
    AtomicFile file;
    if (!open_tool_file(file, path, ui))
        return false;
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(card ? kNoLink : kNoLinkModbus, &file, ui);
        return false;
    }
    // Whole 128-byte windows: a length of 1000 gives 500 words, 7 windows; 100 gives 0, yet one
    // window is read, since the end is checked only after a read.
    const int64_t windows = (int64_t(length) / 2) / 64;
    ui.Begin(card ? L"Идет экспорт SD" : L"Идет экспорт eeprom", static_cast<uint64_t>(windows));
    const CommandTexts texts = {card ? L"Ошибка выбора отдачи команды чтения SD"
                                     : L"Ошибка выбора отдачи команды чтения EEPROM",
                                L"Ошибка проверки завершения команды чтения",
                                L"Ошибка чтения результата команды чтения"};
    int64_t address = start, read = 0;
    uint16_t window[LOG_RECORD_WORDS];
    uint8_t bytes[2 * LOG_RECORD_WORDS];
    bool complete = false;
    for (;;) {
        // The answer is asked before the address write but acted on only after it.
        const bool go_on = ui.CarryOn(static_cast<uint64_t>(read));
        if (!write_record_id(link.ctx(), device.m_fw, address)) {
            link.Release();
            report_step_failure(L"Ошибка выбора читаемой записи", file, ui, card ? kNoLink : kNoLinkModbus);
            break;
        }
        if (!go_on) {
            link.Release();
            break;
        }
        const Status s = run_command(link.ctx(), device.m_fw, card ? LOG_CMD_CARD : LOG_CMD_EEPROM,
                                     log_poll(), texts, false, plain_status_text, file, ui);
        // Since status 4 is a failure here, StopTrue comes only from "invalid record id", the end
        // of the instrument's memory: what was read so far is kept.
        if (s == Status::StopTrue) {
            complete = true;
            break;
        }
        if (s == Status::StopFalse) {
            link.Release();
            break;
        }
        if (!qmt_read_et(link.ctx(), nullptr, device.m_fw, REG_LOG_RECORD, LOG_RECORD_WORDS, window,
                         sizeof window, nullptr)) {
            link.Release();
            report_step_failure(card ? L"Ошибка чтения результата команды чтения SD"
                                     : L"Ошибка чтения результата команды чтения eeprom",
                                file, ui);
            break;
        }
        ++read;
        for (unsigned i = 0; i < LOG_RECORD_WORDS; ++i) {
            bytes[2 * i] = static_cast<uint8_t>(window[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(window[i] >> 8);
        }
        // A full disk ends the dump at this window.
        if (!file.Write(bytes, sizeof bytes) || !file.Check()) {
            link.Release();
            report_write_failure(file, ui);
            break;
        }
        // The byte address moves on by one window, 128 bytes.
        address += 2 * LOG_RECORD_WORDS;
        if (read >= windows) {
            complete = true;
            break;
        }
    }
    link.Release();
    ui.End();
    // The instrument's memory may end before the length asked for (it answers the first
    // address past its end with "no such record"): the user learns how much was read.
    const bool short_read = read < std::max<int64_t>(windows, 1);
    // Bytes actually written: 128 per window read.
    const long long bytes_read = 2 * LOG_RECORD_WORDS * read;
    const wxString shortfall = wxString::Format(
        L"Прочитано %lld %s из %d: прибор не отдает данных с адреса %lld", bytes_read,
        russian_plural(bytes_read, L"байт", L"байта", L"байт"), int(length), static_cast<long long>(address));
    // Memory that ends at the start address leaves no file; the error says so, with the shortfall.
    if (complete && read == 0) {
        ui.Error(shortfall + L". " + file.NotWrittenText());
        complete = false;
    }
    if (!complete) {
        file.Discard();
        return false;
    }
    if (!file.Commit()) {
        report_write_failure(file, ui);
        return false;
    }
    const wxString done = card ? L"Чтение SD завершено" : L"Чтение EEPROM завершено";
    // A short read still succeeds; the shortfall is shown under the closing message.
    ui.Done(short_read ? done + L"\n" + shortfall : done, L"успешно");
    return true;
}
