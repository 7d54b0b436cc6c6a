// A simulated instrument on this process's loopback, lent to device code through the
// borrowing hooks, with the Device image read from it: the ground of the setup tools'
// tests and of the record-map and detector page tables.
#pragma once

#include "device/device.h"
#include "device/link.h"
#include "device/locks.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <modbus.h>
#include <memory>
#include <string>

namespace toolfix {

// The instrument that the hooks lend, whether they refuse, and how often they ran.
inline std::string g_ip;
inline bool g_refuse = false;
inline int g_acquired = 0, g_released = 0;
// The links' answer wait in milliseconds; 0 keeps the library's own.
inline int g_answer_ms = 0;
// The link lent last, while it is lent.
inline modbus_t* g_ctx = nullptr;

inline int acquire(modbus_t*& ctx, int)
{
    ++g_acquired;
    ctx = nullptr;
    if (g_refuse)
        return LINK_NO_LOCK;
    if (OpenModbusTcp(wxString(g_ip), MODBUS_TCP_PORT, ctx) != LINK_OK)
        return LINK_CONNECT_FAILED;
    if (g_answer_ms > 0)
        modbus_set_response_timeout(ctx, static_cast<uint32_t>(g_answer_ms) / 1000,
                                    static_cast<uint32_t>(g_answer_ms) % 1000 * 1000);
    g_ctx = ctx;
    return LINK_OK;
}

inline void release(modbus_t*& ctx, int, int)
{
    ++g_released;
    g_ctx = nullptr;
    CloseModbus(ctx);
}

// The instrument, its server and the Device read from it. `n` picks the loopback address.
class SimDevice {
public:
    SimDevice(int n, const sim::Qmt880Options& options) : m_instrument(n, options)
    {
        g_ip = m_instrument.ip;
        g_refuse = false;
        SetDeviceModbusHooks(acquire, release);
    }
    ~SimDevice() { SetDeviceModbusHooks(nullptr, nullptr); }
    // Reads the image (after the test has set up the instrument's registers).
    Device& Load()
    {
        m_device = std::make_unique<Device>(0, nullptr);
        EXPECT_TRUE(m_device->m_loaded);
        g_acquired = g_released = 0;
        return *m_device;
    }
    sim::Qmt880& inst() { return m_instrument.inst; }
    sim::TcpServer& server() { return m_instrument.server; }
    Device& device() { return *m_device; }
    bool started() const { return m_instrument.started; }

private:
    testsupport::TcpInstrument m_instrument;
    std::unique_ptr<Device> m_device;
};

} // namespace toolfix
