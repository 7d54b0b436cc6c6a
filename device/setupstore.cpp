/*
 * Runs the store hand-shake: writes the store code to .SETUP_SAVECMD, then polls that register
 * until the instrument clears it, a read fails or the deadline passes.
 */
#include "device/setupstore.h"

#include <chrono>
#include <thread>

#include "device/functions.h"

StoreResult store_setup(modbus_t* ctx, uint32_t fw_key, int limit_ms)
{
    const uint16_t code = SETUP_STORE_CODE;
    if (!qmt_write_et(ctx, &code, fw_key, REG_SETUP_SAVECMD, 1, sizeof code))
        return StoreResult::WriteFailed;
    // Measured by the clock, not by counting reads: on a slow line each read takes longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        uint16_t word = 0;
        if (!qmt_read_et(ctx, nullptr, fw_key, REG_SETUP_SAVECMD, 1, &word, sizeof word, nullptr))
            return StoreResult::ReadFailed;
        if (word == 0)
            return StoreResult::Ok;
        // The deadline is checked only after a read, so at least one read happens even with
        // limit_ms 0.
        if (std::chrono::steady_clock::now() >= deadline)
            return StoreResult::Timeout;
        std::this_thread::sleep_for(std::chrono::milliseconds(SETUP_STORE_POLL_MS));
    }
}
