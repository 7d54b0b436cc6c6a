#include "functions.h"

#include <atomic>
#include <cmath>
#include <modbus.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "devicerecord.h"
#include "globals.h"
#include "locks.h"
#include "regmap.h"

static const int READ_ATTEMPTS = 11;
static const int WRITE_ATTEMPTS = 4;
static const unsigned READ_PAUSE_MS = 10;
static const unsigned WRITE_PAUSE_MS = 30;

// ---- link borrowing hooks ----

static int no_acquire(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return LINK_NO_LOCK;
}

static void no_release(modbus_t*& ctx, int slot, int)
{
    CloseModbus(ctx);
    UnlockPort(slot);
}

static std::atomic<AcquireDeviceModbusFn> s_acquire{no_acquire};
static std::atomic<ReleaseDeviceModbusFn> s_release{no_release};

void SetDeviceModbusHooks(AcquireDeviceModbusFn acquire, ReleaseDeviceModbusFn release)
{
    s_acquire = acquire ? acquire : no_acquire;
    s_release = release ? release : no_release;
}

int AcquireDeviceModbus(modbus_t*& ctx, int index) { return s_acquire.load()(ctx, index); }

void ReleaseDeviceModbus(modbus_t*& ctx, int slot, int index)
{
    s_release.load()(ctx, slot, index);
}

// ---- firmware key ----

uint32_t VersionToInt(const wxString& version)
{
    // Parts that are not plain numbers count by their leading digits ("0-rc1" as 0),
    // blanks before them skipped.
    uint32_t key = 0;
    wxStringTokenizer parts(version, ".", wxTOKEN_RET_EMPTY_ALL);
    do {
        const wxString part = parts.GetNextToken().Strip(wxString::leading);
        uint32_t n = 0;
        for (wxString::const_iterator it = part.begin(); it != part.end(); ++it) {
            const wxUniChar c = *it;
            if (c < '0' || c > '9')
                break;
            n = n * 10 + static_cast<uint32_t>(c.GetValue() - '0');
        }
        key = key * 256 + n;
    } while (parts.HasMoreTokens());
    return key;
}

// ---- transfers with retries ----

bool qmt_read_et(modbus_t* ctx, double* values, uint32_t fw_key, uint16_t address,
                 unsigned count, uint16_t* words, size_t words_bytes, const double* scale,
                 bool in_thread)
{
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        if (read_regs_scaled(fw_key, ctx, address, count, words, words_bytes, values, scale))
            return true;
        wxLogDebug("Read error");
        link_pause(READ_PAUSE_MS, in_thread);
    }
    return false;
}

bool qmt_write_et(modbus_t* ctx, const uint16_t* words, uint32_t fw_key, uint16_t address,
                  unsigned count, size_t words_bytes)
{
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        if (write_regs_scaled(fw_key, ctx, address, words, count, words_bytes))
            return true;
        wxLogDebug("Write error");
        link_pause(WRITE_PAUSE_MS, false);
    }
    return false;
}

bool WriteSingleRegister(modbus_t* ctx, uint16_t address, uint16_t value)
{
    if (!ctx)
        return false;
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        if (modbus_write_register(ctx, address, value) == 1)
            return true;
        link_pause(WRITE_PAUSE_MS, false);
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
    {1, 16, &DeviceRecord::m_str_devname},
    {17, 16, &DeviceRecord::m_str_serial},
    {33, 16, &DeviceRecord::m_str_swver},
    {49, 8, &DeviceRecord::m_str_hwver},
    {57, 8, &DeviceRecord::m_str_implementation},
};

// Two 8-bit characters per register, low byte first, up to the first zero byte; each
// byte becomes the character of the same code.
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

bool read_word(modbus_t* ctx, uint32_t key, uint16_t address, bool in_thread, int& out)
{
    uint16_t word = 0;
    if (!qmt_read_et(ctx, nullptr, key, address, 1, &word, sizeof word, nullptr, in_thread))
        return false;
    out = word;
    return true;
}

} // namespace

bool ReadInfo(modbus_t* ctx, DeviceRecord& rec, bool in_thread)
{
    for (const InfoText& t : INFO_TEXTS) {
        // 33 bytes: at most 32 characters and the terminator.
        uint16_t words[17] = {};
        if (!qmt_read_et(ctx, nullptr, 0, t.address, t.registers, words, 33, nullptr,
                         in_thread))
            return false;
        rec.*t.field = words_to_text(words, t.registers);
    }
    return true;
}

bool ReadClock(modbus_t* ctx, DeviceRecord& rec, bool in_thread)
{
    uint16_t clock[6] = {};
    if (!qmt_read_et(ctx, nullptr, 0, 19000, 6, clock, sizeof clock, nullptr, in_thread))
        return false;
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
    if (!read_word(ctx, key, 31000, in_thread, first) ||
        !read_word(ctx, key, 31001, in_thread, second))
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
    static const uint16_t ADDRESSES[3] = {25800, 25802, 25804};
    static const wchar_t* const FAILURES[3] = {
        L"Ошибка чтения QMTA_MBSCALE_U",
        L"Ошибка чтения QMTA_MBSCALE_I",
        L"Ошибка чтения QMTA_MBSCALE_P",
    };
    int exponents[3] = {4, 5, 4};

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
            wxLogError(L"Ошибка досупа к ресурсам модбас");
            return false;
        }
        ctx = borrowed;
    }

    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        uint16_t words[2] = {};
        if (!qmt_read_et(ctx, nullptr, 0, ADDRESSES[i], 1, words, sizeof words, nullptr,
                         false)) {
            wxLogError("%s", FAILURES[i]);
            ok = false;
            break;
        }
        // The transfer left the element in host word order: low word first.
        exponents[i] = static_cast<int32_t>(static_cast<uint32_t>(words[0]) |
                                            (static_cast<uint32_t>(words[1]) << 16));
    }
    if (ok)
        for (int i = 0; i < 3; ++i)
            scale[i] = std::pow(10.0, exponents[i]);

    if (borrowing)
        ReleaseDeviceModbus(borrowed, slot, index);
    return ok;
}
