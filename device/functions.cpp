#include "device/functions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <modbus.h>
#include <utility>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "device/decimal.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/regmap.h"
#include "device/transfertexts.h"

static const int READ_ATTEMPTS = 11;
static const int WRITE_ATTEMPTS = 4;
static const unsigned READ_PAUSE_MS = 10;
static const unsigned WRITE_PAUSE_MS = 30;
// Reads of a serial number to be confirmed, at most: two of them in a row must agree.
static const int kSerialReads = 3;

// ---- firmware key ----

uint32_t VersionToInt(const wxString& version)
{
    // Parts that are not plain numbers count by their leading digits ("0-rc1" as 0),
    // blanks before them skipped.
    uint32_t key = 0;
    wxStringTokenizer parts(version, ".", wxTOKEN_RET_EMPTY_ALL);
    do {
        key = key * 256 + static_cast<uint32_t>(leading_decimal(parts.GetNextToken()));
    } while (parts.HasMoreTokens());
    return key;
}

// ---- transfers with retries ----

namespace {

thread_local bool t_unanswered = false;
// Attempts that the instrument answered on this thread, its refusals included.
thread_local uint64_t t_answers = 0;
// Attempts on this thread that got no answer of the instrument's (transfer_breaks()).
thread_local uint64_t t_breaks = 0;
// The innermost UnansweredAttemptWatch of this thread; null when none lives.
thread_local const UnansweredAttemptWatch* t_watch = nullptr;

// An exception answer is the instrument's answer to the request: asked again, it would
// give the same one. Only "busy" (6) says to ask again later; a gateway's 10 (no path to
// the instrument) and 11 (the instrument behind it did not respond) are its word that no
// answer came. A garbled answer (a bad checksum, another slave's or another request's
// answer, a length that does not fit) and no answer at all are what attempts are for.
bool refused(int error)
{
    return error >= EMBXILFUN && error <= EMBXGTAR && error != EMBXSBUSY && error != EMBXGPATH &&
           error != EMBXGTAR;
}

// Called with errno as the library left it after a failed attempt: the system's own
// numbers (a time-out, a closed connection) mean that no answer came; the library's, from
// MODBUS_ENOBASE on, that one came as an exception or garbled. A gateway's exceptions 10
// and 11 are the gateway's word that the instrument is silent, not the instrument's answer.
// Over TCP, an attempt after one that got no answer may get that one's late answer, which
// the library refuses by its transaction number; it then waits out the answer wait and
// throws away whatever came meanwhile, the attempt's own answer included. Such an attempt
// tells nothing of itself, whatever the late answer said (a busy gateway's exception 11
// included): the transfer stays unanswered unless a later attempt is answered. `attempt`
// counts the transfer's attempts from 0; false: make no further attempt.
bool note_failed_attempt(modbus_t* ctx, int error, int attempt)
{
    // Every failed attempt breaks the link but an exception the instrument answered.
    if (error != 0 && !(error > MODBUS_ENOBASE && error < EMBXGPATH))
        ++t_breaks;
    const bool tcp = ctx && modbus_get_header_length(ctx) != 1;   // RTU's header is one byte
    if (error == EMBBADDATA && t_unanswered && tcp)
        return !t_watch || t_watch->Unanswered(attempt);
    t_unanswered = (error != 0 && error < MODBUS_ENOBASE) || error == EMBXGPATH || error == EMBXGTAR;
    if (!t_unanswered)
        ++t_answers;
    else if (t_watch)
        return t_watch->Unanswered(attempt);
    return true;
}

// The pause after a failed attempt. A gateway that cannot reach its instrument (10, 11)
// answers at once, and would otherwise be asked again every few milliseconds for as long
// as the instrument is away: it is asked at the pace of an instrument that lets its
// requests time out. The pause ends early for a thread whose transfers are cancelled.
void pause_after_failure(modbus_t* ctx, int error, unsigned pause_ms)
{
    if (ctx && (error == EMBXGPATH || error == EMBXGTAR)) {
        uint32_t sec = 0, usec = 0;
        if (modbus_get_response_timeout(ctx, &sec, &usec) == 0)
            pause_ms = std::max<unsigned>(pause_ms, std::min<uint32_t>(sec, 10) * 1000 + usec / 1000);
    }
    constexpr unsigned kSliceMs = 50;
    for (unsigned left = pause_ms; left > 0 && !transfers_cancelled();) {
        const unsigned slice = std::min(left, kSliceMs);
        wxMilliSleep(slice);
        left -= slice;
    }
}

// After a failed attempt: notes it, and unless the request was refused, throws away what
// the line may still bring of it and pauses. A refusal came whole and is the answer: it is
// neither asked again nor waited after. False: make no further attempt.
bool after_failed_attempt(modbus_t* ctx, int error, int attempt, unsigned pause_ms)
{
    const bool go_on = note_failed_attempt(ctx, error, attempt);
    if (refused(error))
        return false;
    if (ctx)
        drain_input(ctx, drain_quiet_ms(ctx));
    pause_after_failure(ctx, error, pause_ms);
    return go_on;
}

} // namespace

UnansweredAttemptWatch::UnansweredAttemptWatch(std::function<bool(int attempt)> unanswered)
    : m_unanswered(std::move(unanswered)), m_previous(t_watch)
{
    t_watch = this;
}

UnansweredAttemptWatch::~UnansweredAttemptWatch() { t_watch = m_previous; }

bool UnansweredAttemptWatch::Unanswered(int attempt) const
{
    return !m_unanswered || m_unanswered(attempt);
}

bool transfer_unanswered() { return t_unanswered; }

void set_transfer_unanswered(bool unanswered) { t_unanswered = unanswered; }

uint64_t transfer_answers() { return t_answers; }

uint64_t transfer_breaks() { return t_breaks; }

bool qmt_read_et(modbus_t* ctx, double* values, uint32_t fw_key, uint16_t address,
                 unsigned count, uint16_t* words, size_t words_bytes, const double* scale)
{
    t_unanswered = false;
    bool go_on = true;
    for (int attempt = 0; attempt < READ_ATTEMPTS && go_on && !transfers_cancelled(); ++attempt) {
        errno = 0;
        if (read_regs_scaled(fw_key, ctx, address, count, words, words_bytes, values, scale)) {
            t_unanswered = false;
            ++t_answers;
            return true;
        }
        const int error = errno;
        wxLogDebug("Read error");
        go_on = after_failed_attempt(ctx, error, attempt, READ_PAUSE_MS);
    }
    return false;
}

bool qmt_write_et(modbus_t* ctx, const uint16_t* words, uint32_t fw_key, uint16_t address,
                  unsigned count, size_t words_bytes)
{
    t_unanswered = false;
    bool go_on = true;
    for (int attempt = 0; attempt < WRITE_ATTEMPTS && go_on && !transfers_cancelled(); ++attempt) {
        errno = 0;
        if (write_regs_scaled(fw_key, ctx, address, words, count, words_bytes)) {
            t_unanswered = false;
            ++t_answers;
            return true;
        }
        const int error = errno;
        wxLogDebug("Write error");
        go_on = after_failed_attempt(ctx, error, attempt, WRITE_PAUSE_MS);
    }
    return false;
}

bool WriteSingleRegister(modbus_t* ctx, uint16_t address, uint16_t value)
{
    t_unanswered = false;
    if (!ctx)
        return false;
    bool go_on = true;
    for (int attempt = 0; attempt < WRITE_ATTEMPTS && go_on && !transfers_cancelled(); ++attempt) {
        errno = 0;
        if (modbus_write_register(ctx, address, value) == 1) {
            t_unanswered = false;
            ++t_answers;
            return true;
        }
        const int error = errno;
        go_on = after_failed_attempt(ctx, error, attempt, WRITE_PAUSE_MS);
    }
    return false;
}

// ---- composite reads ----

namespace {

struct InfoText {
    uint16_t address;
    unsigned registers;
    wxString DeviceRecord::*field;
};

// The identification registers are the same in both map generations (key 0).
const InfoText INFO_TEXTS[] = {
    {REG_DEVNAME, 16, &DeviceRecord::m_str_devname},
    {REG_SERIAL, 16, &DeviceRecord::m_str_serial},
    {REG_SWVER, 16, &DeviceRecord::m_str_swver},
    {REG_HWVER, 8, &DeviceRecord::m_str_hwver},
    {REG_IMPLEMENTATION, 8, &DeviceRecord::m_str_implementation},
};
const InfoText& SERIAL_TEXT = INFO_TEXTS[1];

bool read_word(modbus_t* ctx, uint32_t key, uint16_t address, int& out)
{
    uint16_t word = 0;
    if (!qmt_read_et(ctx, nullptr, key, address, 1, &word, sizeof word, nullptr))
        return false;
    out = word;
    return true;
}

} // namespace

wxString words_to_text(const uint16_t* words, unsigned registers)
{
    wxString text;
    for (unsigned i = 0; i < 2 * registers; ++i) {
        const unsigned byte = (i % 2 == 0) ? (words[i / 2] & 0xFF) : (words[i / 2] >> 8);
        if (byte == 0)
            break;
        text += wxUniChar(byte);
    }
    return text;
}

namespace {

bool read_info_text(modbus_t* ctx, const InfoText& t, wxString& text)
{
    // 33 bytes: at most 32 characters and the terminator.
    uint16_t words[17] = {};
    if (!qmt_read_et(ctx, nullptr, 0, t.address, t.registers, words, 33, nullptr))
        return false;
    text = words_to_text(words, t.registers);
    return true;
}

} // namespace

bool ReadInfo(modbus_t* ctx, DeviceRecord& rec, bool* disagreed, bool* serial_read,
              uint64_t* serial_breaks)
{
    if (disagreed)
        *disagreed = false;
    if (serial_read)
        *serial_read = false;
    const wxString known_serial = rec.m_str_serial;
    bool all = true;
    bool refused = false;
    for (const InfoText& t : INFO_TEXTS) {
        wxString text;
        const uint64_t breaks = transfer_breaks();
        if (!read_info_text(ctx, t, text)) {
            // A refused text is a value the instrument does not give: the others, the
            // serial number above all, are still worth asking. A read that got no answer
            // may be the start of a silence: only the serial number is asked after it. A
            // cancelled read ends the reading.
            if (transfers_cancelled() ||
                (transfer_unanswered() && t.address >= REG_SERIAL))
                return false;
            if (serial_breaks && &t == &SERIAL_TEXT && transfer_breaks() == breaks)
                *serial_breaks = breaks;
            all = false;
            refused = refused || !transfer_unanswered();
            continue;
        }
        // A late answer on a serial line passes for the next request's when both read as
        // many registers: the name's would pass for the serial number, which names the
        // database file. A serial number other than the record's, the first one too,
        // counts only once two reads in a row agree; the line is drained before each
        // further read, so that the answer still on its way to the read before is not
        // taken for this one.
        if (t.field == &DeviceRecord::m_str_serial && text != known_serial) {
            bool agreed = false;
            for (int read = 1; read < kSerialReads && !agreed; ++read) {
                wxString again;
                if (!ReadSerial(ctx, again))
                    return false;
                agreed = again == text;
                text = again;
            }
            if (!agreed) {
                if (disagreed)
                    *disagreed = true;
                return false;
            }
        }
        rec.*t.field = text;
        if (t.field == &DeviceRecord::m_str_serial) {
            if (serial_read)
                *serial_read = true;
            if (serial_breaks)
                *serial_breaks = transfer_breaks();
        }
    }
    // Failed as one read does: for want of an answer only when no text was refused.
    if (!all && !refused)
        set_transfer_unanswered(true);
    return all;
}

bool ReadSerial(modbus_t* ctx, wxString& serial)
{
    drain_input(ctx, drain_quiet_ms(ctx));
    return read_info_text(ctx, SERIAL_TEXT, serial);
}

bool ReadClock(modbus_t* ctx, DeviceRecord& rec, bool* time_read)
{
    if (time_read)
        *time_read = false;
    uint16_t clock[6] = {};
    if (!qmt_read_et(ctx, nullptr, 0, REG_DATETIME, 6, clock, sizeof clock, nullptr))
        return false;
    if (time_read)
        *time_read = true;
    for (int i = 0; i < 6; ++i)
        rec.m_DevClock[i] = clock[i];

    const wxDateTime now = wxDateTime::Now();
    rec.m_PcClock[0] = now.GetSecond();
    rec.m_PcClock[1] = now.GetMinute();
    rec.m_PcClock[2] = now.GetHour();
    rec.m_PcClock[3] = now.GetDay();
    rec.m_PcClock[4] = static_cast<int>(now.GetMonth()) + 1;
    rec.m_PcClock[5] = now.GetYear();

    const uint32_t key = VersionToInt(rec.m_str_swver);
    int first = 0, second = 0;
    if (!read_word(ctx, key, REG_CIRCLE_LOAD_1, first) ||
        !read_word(ctx, key, REG_CIRCLE_LOAD_2, second))
        return false;
    if (key >= FW_2_0_0) {
        rec.m_CircleLoadMax = first;
        rec.m_CircleLoadMin = second;
    } else {
        // Older firmware reports one load figure as seconds and milliseconds.
        rec.m_CircleLoadMax = rec.m_CircleLoadMin = first * 1000 + second;
    }
    return true;
}

namespace {

// Firmware key of the GUI-side record; false while it is not known (no record, no
// version read yet, or its mutex held by this very thread).
bool known_firmware(int index, uint32_t& key)
{
    if (index < 0 || index >= N_DEVICES || !g_devices[index])
        return false;
    DeviceRecord* rec = g_devices[index];
    wxMutexLocker lock(rec->m_Mutex);
    if (!lock.IsOk() || rec->m_str_swver.empty())
        return false;
    key = VersionToInt(rec->m_str_swver);
    return true;
}

} // namespace

bool ReadMbScale(modbus_t* ctx, double* scale, int index)
{
    static const wchar_t* const FAILURES[3] = {
        L"Ошибка чтения QMTA_MBSCALE_U",
        L"Ошибка чтения QMTA_MBSCALE_I",
        L"Ошибка чтения QMTA_MBSCALE_P",
    };
    int exponents[3] = {DEFAULT_SCALE_EXPONENTS[0], DEFAULT_SCALE_EXPONENTS[1],
                        DEFAULT_SCALE_EXPONENTS[2]};

    // Firmware before 1.9.0 has no scale registers and always scales by 10^4, 10^5, 10^4;
    // asking it would only fail after all retries.
    uint32_t key = 0;
    if (known_firmware(index, key) && key < FW_1_9_0) {
        for (int i = 0; i < 3; ++i)
            scale[i] = std::pow(10.0, exponents[i]);
        return true;
    }

    const bool borrowing = !ctx;
    modbus_t* borrowed = nullptr;
    int slot = -1;
    if (borrowing) {
        slot = AcquireDeviceModbus(borrowed, index);
        if (slot < 0) {
            wxLogError("%s", kNoLink);
            return false;
        }
        ctx = borrowed;
    }

    bool ok = true;
    for (int i = 0; i < 3; ++i)
        if (!read_scale_exponent(ctx, 0, i, exponents[i])) {
            wxLogError("%s", FAILURES[i]);
            ok = false;
            break;
        }
    if (ok)
        for (int i = 0; i < 3; ++i)
            scale[i] = std::pow(10.0, exponents[i]);

    if (borrowing)
        ReleaseDeviceModbus(borrowed, slot, index);
    return ok;
}
