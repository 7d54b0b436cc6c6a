/*
 * Pushes a Device image's settings into the instrument over a borrowed Modbus link and turns
 * failures into text. write_all_settings walks SETTINGS_WRITE_ORDER and asks source_of for the
 * image words of each address. It then writes the password with WritePWD and runs store_setup's
 * hand-shake. settings_failure_text turns the returned status and failed register into a message.
 * reset_rtc_calibration uses the same acquire and release pair, but writes raw registers through
 * the library directly, then rewrites .UDP1_TOUT through the register routines.
 */
#include "device/settingswrite.h"

#include <modbus.h>
#include <wx/log.h>

#include "device/device.h"
#include "device/functions.h"
#include "device/regmap.h"
#include "device/setupstore.h"
#include "device/transfertexts.h"

// Each entry pairs an address with its element count as the register routines count them;
// source_of must know every address here, or write_sequence stops at it.
const SettingsRegister SETTINGS_WRITE_ORDER[35] = {
    {24200, 1},  {24210, 1},  {24201, 2},  {24211, 2}, {24203, 4}, {24213, 4}, {24207, 1},
    {24217, 1},  {24000, 1},  {24050, 1},  {24051, 1}, {24052, 1}, {24100, 4}, {24104, 4},
    {24108, 4},  {24112, 4},  {24300, 64}, {25002, 1}, {25003, 1}, {25006, 1}, {25009, 1},
    {25010, 1},  {25500, 1},  {25501, 1},  {25502, 1}, {25503, 1}, {25504, 1}, {25505, 1},
    {25007, 1},  {25011, 1},  {25005, 1},  {25004, 1}, {19042, 1}, {19043, 1}, {30100, 1},
};

namespace {


// The image's words of one register of the write order; 32-bit fields go out as two words
// in the order the register routines keep a 32-bit element (low word first).
struct Source {
    // Points into the Device image or into the caller's scratch pair, so it is usable only while
    // both live.
    const uint16_t* words;
    size_t bytes;
};

// Unknown addresses give a null Source, which write_sequence treats as a failed write of that
// register.
Source source_of(const Device& d, uint16_t address, uint16_t (&scratch)[2])
{
    auto one = [](const uint16_t& w) { return Source{&w, sizeof w}; };
    auto u32 = [&scratch](uint32_t v) {
        scratch[0] = static_cast<uint16_t>(v & 0xFFFF);
        scratch[1] = static_cast<uint16_t>(v >> 16);
        return Source{scratch, sizeof scratch};
    };
    switch (address) {
    case 24200: return one(d.m_UDP1_TOUT);
    case 24210: return one(d.m_UDP2_TOUT);
    case 24201: return {d.m_UDP1_MAP, sizeof d.m_UDP1_MAP};
    case 24211: return {d.m_UDP2_MAP, sizeof d.m_UDP2_MAP};
    case 24203: return {d.m_UDP1_ADDR, sizeof d.m_UDP1_ADDR};
    case 24213: return {d.m_UDP2_ADDR, sizeof d.m_UDP2_ADDR};
    case 24207: return one(d.m_UDP1_PORT);
    case 24217: return one(d.m_UDP2_PORT);
    case 24000: return one(d.m_IFACE);
    case 24050: return one(d.m_RTUADDR);
    case 24051: return one(d.m_RTUBAUD);
    case 24052: return one(d.m_RTUPARITY);
    case 24100: return {d.m_IPADDR, sizeof d.m_IPADDR};
    case 24104: return {d.m_NETMASK, sizeof d.m_NETMASK};
    case 24108: return {d.m_GWADDR, sizeof d.m_GWADDR};
    case 24112: return {d.m_DNSADDR, sizeof d.m_DNSADDR};
    case 24300: return {d.m_LOOKUP_NAME_P1, sizeof d.m_LOOKUP_NAME_P1};
    case 25002: return one(d.m_SETUP_URANGE);
    case 25003: return one(d.m_SETUP_IRANGE);
    case 25006: return one(d.m_SETUP_CONNTYPE);
    case 25009: return one(d.m_SETUP_KTU);
    case 25010: return one(d.m_SETUP_KTI);
    case 25500: return one(d.m_SETUP_DEFAULTMENU);
    case 25501: return one(d.m_SETUP_DEFAULTMENUITEM);
    case 25502: return one(d.m_SETUP_ISCALE);
    case 25503: return one(d.m_SETUP_USCALE);
    case 25504: return one(d.m_SETUP_PSCALE);
    case 25505: return one(d.m_SETUP_ESCALE);
    case 25007: return u32(d.m_SETUP_ACFREQNOM);
    case 25011: return u32(d.m_SETUP_UDIN);
    case 25005: return one(d.m_SETUP_UHIGHSETPOINT);
    case 25004: return one(d.m_SETUP_ULOWSETPOINT);
    case 19042: return {reinterpret_cast<const uint16_t*>(&d.m_QMTA_NTP_TIME_ZONE), 2};
    case 19043: return {reinterpret_cast<const uint16_t*>(&d.m_QMTA_NTP_LEEP_SECONDS), 2};
    case 30100: return one(d.m_GPS_MODE);
    default: return {nullptr, 0};
    }
}

// Stops at the first register that can't be sourced or written and leaves its address in r;
// registers written before it are not undone.
bool write_sequence(modbus_t* ctx, const Device& d, SettingsWriteResult& r)
{
    for (const SettingsRegister& reg : SETTINGS_WRITE_ORDER) {
        uint16_t scratch[2];
        const Source s = source_of(d, reg.address, scratch);
        if (!s.words || !qmt_write_et(ctx, s.words, d.m_fw, reg.address, reg.elements, s.bytes)) {
            r.failed_register = reg.address;
            return false;
        }
    }
    return true;
}

// One holding register through the library's multiple-register write, one attempt.
bool write_raw(modbus_t* ctx, uint16_t address, uint16_t value)
{
    // modbus_write_registers returns the count written, so anything but 1, including -1 on error,
    // is a failure.
    return modbus_write_registers(ctx, address, 1, &value) == 1;
}

} // namespace

SettingsWriteResult write_all_settings(Device& d)
{
    SettingsWriteResult r;
    // The status moves from NO_LINK to WRITE_FAILED once the link is held, so it tells the caller
    // how far the write got.
    r.status = SETTINGS_NO_LINK;
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, d.m_index);
    if (slot < 0) {
        wxLogError("%s", kNoLink);
        return r;
    }
    r.status = SETTINGS_WRITE_FAILED;
    // Short-circuit order matters: the password goes out only after every register, and the store
    // only after the password; a WritePWD failure leaves failed_register at 0.
    if (write_sequence(ctx, d, r) && d.WritePWD(ctx)) {
        switch (store_setup(ctx, d.m_fw)) {
        case StoreResult::Ok:
            // The status is left at WRITE_FAILED here, so ok is the field that says the write
            // succeeded.
            r.ok = true;
            break;
        case StoreResult::WriteFailed:
            r.failed_register = REG_SETUP_SAVECMD;
            break;
        case StoreResult::ReadFailed:
        // A timeout is reported as a read failure at .SETUP_SAVECMD, since the register was never
        // seen cleared.
        case StoreResult::Timeout:
            r.status = SETTINGS_READ_FAILED;
            r.failed_register = REG_SETUP_SAVECMD;
            break;
        }
    }
    // Reached on every path past a successful acquire, so the slot is always handed back.
    ReleaseDeviceModbus(ctx, slot, d.m_index);
    return r;
}

wxString settings_failure_text(int status, uint16_t failed_register, uint32_t fw_key)
{
    wxString text;
    switch (status) {
    case SETTINGS_NO_LINK:
        text = kNoLinkOpened;
        break;
    case SETTINGS_WRITE_FAILED:
        text = L"Ошибка записи регистра";
        break;
    default:
        text = L"Ошибка чтения регистра";
        break;
    }
    if (failed_register == 0)
        return text;
    if (const RegDesc* desc = reg_find(fw_key, failed_register))
        return wxString::Format("%s name:%s", text, desc->name ? desc->name : L"");
    return wxString::Format("%s #:%d", text, failed_register);
}

RtcResetResult reset_rtc_calibration(Device& d)
{
    RtcResetResult r;
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, d.m_index);
    if (slot < 0) {
        wxLogError("%s", kNoLink);
        return r;
    }
    r.linked = true;
    // The raw writes in order: both calibration words cleared, then 1 to the calibration store
    // command.
    const struct {
        uint16_t address, value;
    } raw[] = {{REG_RTC_CALIB_1, 0}, {REG_RTC_CALIB_2, 0}, {REG_CALIB_SAVECMD, 1}};
    // Every write is tried even after one fails; failed_register keeps only the first failing
    // address.
    for (const auto& w : raw)
        if (!write_raw(ctx, w.address, w.value) && r.failed_register == 0)
            r.failed_register = w.address;
    // Goes through the register routines with the firmware key, unlike the raw writes, and is
    // blamed only if nothing failed earlier.
    if (!qmt_write_et(ctx, &d.m_UDP1_TOUT, d.m_fw, 24200, 1, sizeof d.m_UDP1_TOUT) &&
        r.failed_register == 0)
        r.failed_register = 24200;
    ReleaseDeviceModbus(ctx, slot, d.m_index);
    return r;
}
