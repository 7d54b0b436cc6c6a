// The instrument's store command: the configuration written into the setup registers
// takes effect and survives a power cycle only once the instrument has stored it. Every
// configuration write (settings, journal table, detectors) ends with this hand-shake.
// No windows; runs on the caller's thread with the link it holds.
#pragma once

#include <cstdint>

typedef struct _modbus modbus_t;

constexpr uint16_t REG_SETUP_SAVECMD = 25000;
// The value the instrument takes as "store the configuration"; anything else written to
// .SETUP_SAVECMD stores nothing. The password (.SETUP_SAVE_PWD) must be written first.
constexpr uint16_t SETUP_STORE_CODE = 0x55AA;
// Between two reads of .SETUP_SAVECMD, and how long the instrument gets to clear it.
constexpr int SETUP_STORE_POLL_MS = 10;
constexpr int SETUP_STORE_LIMIT_MS = 5000;

enum class StoreResult {
    Ok,          // the instrument cleared .SETUP_SAVECMD
    WriteFailed, // the store code could not be written
    ReadFailed,  // a read of .SETUP_SAVECMD failed
    Timeout,     // still set after the limit: the caller reports it as a failed read-back
};

// Writes SETUP_STORE_CODE to .SETUP_SAVECMD, then reads the register every
// SETUP_STORE_POLL_MS until it reads 0, a read fails or `limit_ms` have passed.
StoreResult store_setup(modbus_t* ctx, uint32_t fw_key, int limit_ms = SETUP_STORE_LIMIT_MS);
