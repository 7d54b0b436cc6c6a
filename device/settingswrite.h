// Writing the configuration image's device settings into the instrument and storing them
// there, and the reset of the instrument's real-time clock calibration. No windows: the
// setup dialog shows what these return.
#pragma once

#include <cstdint>
#include <wx/string.h>

class Device;
typedef struct _modbus modbus_t;

// Where a settings write stopped.
enum SettingsWriteStatus : int {
    SETTINGS_NO_LINK = 1,    // the link could not be borrowed
    SETTINGS_WRITE_FAILED = 2, // a register or the password could not be written
    SETTINGS_READ_FAILED = 3,  // the store command was not seen cleared
};

struct SettingsWriteResult {
    bool ok = false;
    int status = SETTINGS_NO_LINK;
    uint16_t failed_register = 0; // 0 when no single register is to blame
};

// One register of the write, in the order the instrument takes them.
struct SettingsRegister {
    uint16_t address;
    unsigned elements;
};
// The 35 setup registers as they are written; .LOOKUP_NAME_P2 is not among them.
extern const SettingsRegister SETTINGS_WRITE_ORDER[35];

// Borrows the link of the image's instrument, writes the 35 registers in order, the
// password, then the store command and waits until the instrument has stored. Registers
// the firmware lacks count as written. The first failure ends the write; what was written
// before it stays written and nothing is stored.
SettingsWriteResult write_all_settings(Device& device);

// "Ошибка доступа к ресурсам модбас", "Ошибка записи регистра", "Ошибка чтения регистра"
// for the statuses 1 to 3, followed by " name:" and the register's name when the firmware's
// map has it, or " #:" and its address when it does not; the text alone for register 0.
wxString settings_failure_text(int status, uint16_t failed_register, uint32_t fw_key);

// Calibration registers of the real-time clock, outside the register map.
constexpr uint16_t REG_RTC_CALIB_1 = 26004;
constexpr uint16_t REG_RTC_CALIB_2 = 26005;
constexpr uint16_t REG_CALIB_SAVECMD = 26000;

struct RtcResetResult {
    bool linked = false;          // the link was borrowed
    uint16_t failed_register = 0; // the first write that failed; 0 when all succeeded
};

// Zeroes both calibration registers, stores the calibration and writes .UDP1_TOUT from
// the image, on the borrowed link. Each calibration write is a single attempt: a repeated
// store is what the instrument's warning is about.
RtcResetResult reset_rtc_calibration(Device& device);
