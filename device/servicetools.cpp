// The memory page's service conversations: the real-time waveform capture with its
// command hand-shake, the analysis switch and the cycle counter; and the register dump.
#include "device/instrumenttools.h"

#include "device/borrowedlink.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/journalregs.h"
#include "device/regmap.h"
#include "device/transfertexts.h"

#include <charconv>
#include <vector>
#include <wx/log.h>
#include <wx/utils.h>

namespace {

constexpr unsigned kCommandPolls = 1500;

bool read_words(modbus_t* ctx, uint32_t fw, uint16_t address, unsigned count, uint16_t* words)
{
    return qmt_read_et(ctx, nullptr, fw, address, count, words, count * sizeof(uint16_t), nullptr);
}

bool write_word(modbus_t* ctx, uint32_t fw, uint16_t address, uint16_t value)
{
    return qmt_write_et(ctx, &value, fw, address, 1, sizeof value);
}

// The waveform's output: six-word rows of signed numbers (CSV) or the raw words.
class WaveWriter {
public:
    WaveWriter(std::FILE* out, bool csv) : m_out(out), m_csv(csv) {}
    void Words(const uint16_t* w, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            if (!m_csv) {
                const uint8_t b[2] = {static_cast<uint8_t>(w[i] & 0xFF), static_cast<uint8_t>(w[i] >> 8)};
                std::fwrite(b, 1, 2, m_out);
                continue;
            }
            m_row[m_at++] = static_cast<int16_t>(w[i]);
            if (m_at == WAVE_RT_CHANNELS) {
                std::fprintf(m_out, "%d;%d;%d;%d;%d;%d\n", m_row[0], m_row[1], m_row[2], m_row[3],
                             m_row[4], m_row[5]);
                m_at = 0;
            }
        }
    }
    void Frequencies(const uint16_t* f)
    {
        if (m_csv)
            std::fprintf(m_out, "%d;%d;%d\n", int(f[0]), int(f[1]), int(f[2]));
        else
            Words(f, WAVE_RT_FREQ_WORDS);
    }

private:
    std::FILE* m_out;
    bool m_csv;
    int m_row[WAVE_RT_CHANNELS] = {};
    unsigned m_at = 0;
};

} // namespace

unsigned wave_rt_part_words(uint32_t fw) { return fw < FW_2_0_0 ? 32 : 64; }

int SendCommand(modbus_t* ctx, uint32_t fw, uint16_t command, ToolUi& ui, CommandTrace* trace)
{
    CommandTrace unasked;
    CommandTrace& seen = trace ? *trace : unasked;
    seen = CommandTrace();
    // A failed transfer is only the detail: the caller names its step and the cause.
    auto fail = [&](const wchar_t* step) {
        ui.Detail(step);
        seen.transfer_failed = true;
        return -1;
    };
    const bool written = WriteSingleRegister(ctx, REG_WAVE_RT_CMD, command);
    // A write whose answer was lost may still have been carried out.
    seen.may_run = written || transfer_unanswered();
    if (!written)
        return fail(L"Ошибка отдачи команды");
    wxMilliSleep(1);
    for (unsigned readings = 1;; ) {
        uint16_t value = 0;
        if (!read_words(ctx, fw, REG_WAVE_RT_CMD, 1, &value))
            return fail(L"Ошибка проверки завершения команды");
        if (value == 0)
            break;
        wxMilliSleep(1);
        if (++readings >= kCommandPolls) {
            ui.Error(L"Таймаут команды");
            return -1;
        }
    }
    uint16_t result = 0;
    if (!read_words(ctx, fw, REG_WAVE_RT_ERROR, 1, &result))
        return fail(L"Ошибка чтения результата команды");
    return result;
}

namespace {

const wchar_t* const kUnlockFailed = L"Ошибка разблокировки волны";

// Gives the waveform back. False after a failure, reported as a step of the capture is,
// except an unlock that got no answer (transfer_unanswered()): what that means depends on
// what the capture has said already, and its caller says it.
bool unlock_wave(modbus_t* ctx, uint32_t fw, const AtomicFile& file, ToolUi& ui)
{
    CommandTrace trace;
    if (SendCommand(ctx, fw, WAVE_RT_UNLOCK, ui, &trace) == 0)
        return true;
    if (!trace.transfer_failed)
        ui.Error(kUnlockFailed);
    else if (!transfer_unanswered())
        report_step_failure(kUnlockFailed, file, ui);
    return false;
}

} // namespace

bool capture_wave_rt(const Device& device, bool csv, const wxString& path, ToolUi& ui)
{
    const uint32_t fw = device.m_fw;
    const unsigned words = wave_rt_part_words(fw);
    const unsigned parts = WAVE_RT_WORDS / words;
    AtomicFile file;
    if (!open_tool_file(file, path, ui))
        return false;
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(kNoLinkModbus, &file, ui);
        return false;
    }
    modbus_t* ctx = link.ctx();
    uint16_t locked = 0;
    if (!read_words(ctx, fw, REG_WAVE_RT_LOCK_MODE, 1, &locked)) {
        link.Release();
        report_step_failure(L"Ошибка проверки на ошибочный LOCK", file, ui, kNoLinkModbus);
        return false;
    }
    if (locked != 0) {
        if (!ui.AskNotice(L"Волна уже заблокирована, разблокировать?", L"Ошибка"))
            return false;
        if (!unlock_wave(ctx, fw, file, ui)) {
            link.Release();
            if (transfer_unanswered())
                report_no_answer(kUnlockFailed, file, ui);
            return false;
        }
    }
    // Whether the waveform may be frozen by this capture: from then on every way out
    // releases it before the link goes back, and only a whole capture becomes the file.
    bool frozen = false;
    // `transfer`: the step failed in a transfer, rather than by the instrument's error
    // status, a command that never ended, the disk or a cancel (an empty step).
    auto stop = [&](const wxString& step, bool transfer) {
        // Whether the step failed for want of an answer, before the unlock's transfers.
        const bool silent = transfer && transfer_unanswered();
        if (file.fault() != AtomicFile::Fault::None)
            report_write_failure(file, ui);
        else if (transfer)
            report_step_failure(step, file, ui);
        else if (!step.empty())
            ui.Error(step);
        if (frozen && !unlock_wave(ctx, fw, file, ui) && transfer_unanswered()) {
            if (silent)
                ui.Detail(kUnlockFailed);
            else
                ui.Error(kUnlockFailed);
        }
        link.Release();
        ui.End();
        file.Discard();
        return false;
    };
    CommandTrace lock;
    const int lock_result = SendCommand(ctx, fw, WAVE_RT_LOCK, ui, &lock);
    // A freeze that the instrument ended with an error status, or refused outright, took
    // no lock; any other failure may have left one.
    frozen = lock_result == 0 || (lock_result < 0 && lock.may_run);
    if (lock_result != 0)
        return stop(L"Ошибка отдачи команды блокировки волны", lock.transfer_failed);
    ui.Begin(L"Идет экспорт волны RT", parts);
    bool go_on = ui.CarryOn(0);
    unsigned n = 0;
    if (!write_word(ctx, fw, REG_WAVE_RT_N_PART, 0))
        return stop(L"Ошибка выбора читаемой части волны", true);
    WaveWriter writer(file.get(), csv);
    std::vector<uint16_t> window(words);
    for (;;) {
        if (!go_on)
            return stop(wxString(), false);
        CommandTrace place;
        if (SendCommand(ctx, fw, WAVE_RT_PLACE_PART, ui, &place) != 0)
            return stop(L"Ошибка чтения волны", place.transfer_failed);
        if (!read_words(ctx, fw, REG_LOG_RECORD, words, window.data()))
            return stop(L"Ошибка чтения результата команды чтения волны", true);
        ++n;
        writer.Words(window.data(), words);
        // A full disk ends the capture at this part.
        if (!file.Check())
            return stop(wxString(), false);
        if (n >= parts)
            break;
        go_on = ui.CarryOn(n);
        if (!write_word(ctx, fw, REG_WAVE_RT_N_PART, static_cast<uint16_t>(n)))
            return stop(L"Ошибка выбора читаемой части волны", true);
    }
    uint16_t freq[WAVE_RT_FREQ_WORDS];
    if (!read_words(ctx, fw, REG_WAVE_RT_FREQ, WAVE_RT_FREQ_WORDS, freq))
        return stop(L"Ошибка чтения частот", true);
    writer.Frequencies(freq);
    // The waveform is whole: an unlock that gets no answer does not cost the file.
    if (!unlock_wave(ctx, fw, file, ui) && transfer_unanswered())
        ui.Error(kUnlockFailed);
    link.Release();
    ui.End();
    if (!file.Commit()) {
        report_write_failure(file, ui);
        return false;
    }
    ui.Done(L"Чтение волны RT завершено", L"успешно");
    return true;
}

namespace {

void report_command_not_written(ToolUi& ui)
{
    ui.Error(L"Ошибка записи команды");
    ui.Error(transfer_unanswered() ? kNoAnswer : kInstrumentRefused);
}

} // namespace

bool write_analyse_code(Device& device, uint16_t code, ToolUi& ui)
{
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(kNoLink, nullptr, ui);
        return false;
    }
    const bool written = write_word(link.ctx(), device.m_fw, REG_ANALYSE_CODE, code);
    link.Release();
    if (!written) {
        report_command_not_written(ui);
        return false;
    }
    device.m_analyseCode = code;
    return true;
}

bool ResetCircle(const Device& device, ToolUi& ui)
{
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(kNoLink, nullptr, ui);
        return false;
    }
    const bool written = write_word(link.ctx(), device.m_fw, REG_RESET_CIRCLE,
                                    device.m_fw >= FW_2_0_0 ? 1 : 0);
    link.Release();
    if (!written)
        report_command_not_written(ui);
    return written;
}

// ---- register dump ----

namespace {

// Where the distortion elements held back from groups 12 and 15 go: after the group
// that ends the block before their phase's.
enum Held { NONE, UTHD_L2, ITHD_L2, UTHD_L3, ITHD_L3 };
enum Kind { ALL, UTHD, ITHD };

struct DumpGroup {
    uint16_t address;
    unsigned count;
    Kind kind;     // UTHD and ITHD: three read, only L1 written at their place
    Held then;     // a held element written after the group
    const wchar_t* error;
};

const DumpGroup kDumpGroups[] = {
    {16000, 1, ALL, NONE, L"Ошибка чтения QMTA_AC10SFREQ"},
    {16002, 1, ALL, NONE, L"Ошибка чтения QMTA_10SDFREQ"},
    {1000, 3, ALL, NONE, L"Ошибка чтения QMTA_URMS"},
    {1012, 3, ALL, NONE, L"Ошибка чтения QMTA_DU"},
    {1006, 3, ALL, NONE, L"Ошибка чтения QMTA_IURMS"},
    {1100, 3, ALL, NONE, L"Ошибка чтения QMTA_IRMS"},
    {1200, 4, ALL, NONE, L"Ошибка чтения QMTA_ACTPWR_PHASE"},
    {1208, 4, ALL, NONE, L"Ошибка чтения QMTA_REACTPWR_PHASE"},
    {1216, 4, ALL, NONE, L"Ошибка чтения QMTA_FULLPWR_PHASE"},
    {1024, 1, ALL, NONE, L"Ошибка чтения QMTA_U0UNBALANCE"},
    {1026, 1, ALL, NONE, L"Ошибка чтения QMTA_U2UNBALANCE"},
    {1018, 3, UTHD, NONE, L"Ошибка чтения QMTA_UTHD"},
    {2000, 50, ALL, NONE, L"Ошибка чтения QMTA_UHARMSUBGROUP_A"},
    {2300, 50, ALL, NONE, L"Ошибка чтения QMTA_UPHASEHARM_A"},
    {1106, 3, ITHD, NONE, L"Ошибка чтения QMTA_ITHD"},
    {4000, 50, ALL, NONE, L"Ошибка чтения QMTA_IHARMSUBGROUP_A"},
    {4300, 50, ALL, UTHD_L2, L"Ошибка чтения QMTA_IPHASEHARM_A"},
    {2450, 50, ALL, NONE, L"Ошибка чтения QMTA_UHARMSUBGROUP_B"},
    {2750, 50, ALL, ITHD_L2, L"Ошибка чтения QMTA_UPHASEHARM_B"},
    {4450, 50, ALL, NONE, L"Ошибка чтения QMTA_IHARMSUBGROUP_B"},
    {4750, 50, ALL, UTHD_L3, L"Ошибка чтения QMTA_IPHASEHARM_B"},
    {2900, 50, ALL, NONE, L"Ошибка чтения QMTA_UHARMSUBGROUP_C"},
    {3200, 50, ALL, ITHD_L3, L"Ошибка чтения QMTA_UPHASEHARM_C"},
    {4900, 50, ALL, NONE, L"Ошибка чтения QMTA_IHARMSUBGROUP_C"},
    {5200, 50, ALL, NONE, L"Ошибка чтения QMTA_IPHASEHARM_C"},
};

// "%f" with a decimal point whatever the locale.
void put_number(std::FILE* out, double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf - 2, v, std::chars_format::fixed, 6);
    char* end = r.ec == std::errc() ? r.ptr : buf + std::snprintf(buf, sizeof buf - 2, "0.000000");
    *end++ = '\r';
    *end++ = '\n';
    std::fwrite(buf, 1, static_cast<size_t>(end - buf), out);
}

} // namespace

wxString register_dump_name(const wxString& serial)
{
    return wxString::Format("qmt%s_dump.csv", file_name_part(serial));
}

bool dump_registers(const Device& device, const wxString& folder, ToolUi& ui)
{
    AtomicFile file;
    if (!open_tool_file(file, folder + register_dump_name(device.m_serial), ui))
        return false;
    BorrowedLink link(device.m_index);
    if (!link.ok()) {
        report_no_link(kNoLink, &file, ui);
        return false;
    }
    std::FILE* out = file.get();
    uint16_t raw[100];
    double values[50];
    double uthd[3] = {}, ithd[3] = {};
    uint64_t step = 0;
    for (const DumpGroup& g : kDumpGroups) {
        // The dump shows no window, but a termination request is heard between its reads:
        // it ends as a failed dump does, without its file, and the close is not held up.
        if (!ui.CarryOn(step++)) {
            link.Release();
            return false;
        }
        double* into = g.kind == UTHD ? uthd : g.kind == ITHD ? ithd : values;
        if (!qmt_read_et(link.ctx(), into, device.m_fw, g.address, g.count, raw, sizeof raw,
                         device.m_scale)) {
            link.Release();
            report_step_failure(g.error, file, ui, kNoLink);
            return false;
        }
        const unsigned lines = g.kind == ALL ? g.count : 1;
        for (unsigned i = 0; i < lines; ++i)
            put_number(out, into[i]);
        switch (g.then) {
        case UTHD_L2: put_number(out, uthd[1]); break;
        case ITHD_L2: put_number(out, ithd[1]); break;
        case UTHD_L3: put_number(out, uthd[2]); break;
        case ITHD_L3: put_number(out, ithd[2]); break;
        case NONE: break;
        }
        if (!file.Check()) {
            link.Release();
            report_write_failure(file, ui);
            return false;
        }
    }
    link.Release();
    if (!file.Commit()) {
        report_write_failure(file, ui);
        return false;
    }
    ui.Done(L"Успешно", L"Успешно");
    return true;
}
