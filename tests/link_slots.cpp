/*
 * Runs collector threads in numbered device slots against simulated TCP instruments under a
 * temporary user folder. The constructor installs link borrowing over the slot threads and starts
 * a ticker that calls tick_collect every kTickMs unless held. Records, instruments and threads are
 * created per slot, and the destructor takes them down: threads, then ticker, instruments, records
 * and Modbus hooks.
 */
#include "tests/link_slots.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#include "database/appstate.h"
#include "database/borrow.h"
#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/link.h"
#include "device/locks.h"

namespace testsupport {

namespace {
constexpr int P_FREQ = 0;
}

LinkSlots::LinkSlots(void (*idle)())
{
    g_user_dir = m_dir.path();
    install_link_borrowing(m_threads, &m_interval, idle);
    m_ticker = std::thread([this] {
        while (!m_stopTicks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
            // The tick runs under m_tickMutex, so HoldTicks waits for a tick in progress to
            // finish.
            std::lock_guard<std::mutex> lock(m_tickMutex);
            if (!m_holdTicks)
                tick_collect();
        }
    });
}

LinkSlots::~LinkSlots()
{
    for (int i = 0; i < N_DEVICES; ++i) {
        if (m_slots[i]) {
            EXPECT_TRUE(StopThread(i)) << "slot " << i;
        }
    }
    m_stopTicks = true;
    m_ticker.join();
    m_instruments.clear();
    for (int i : m_records) {
        delete g_devices[i];
        g_devices[i] = nullptr;
    }
    SetDeviceModbusHooks(nullptr, nullptr);
}

void LinkSlots::HoldTicks(bool hold)
{
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_holdTicks = hold;
}

TcpInstrument& LinkSlots::Serve(int n, const sim::Qmt880Options& options)
{
    m_instruments.push_back(std::make_unique<TcpInstrument>(n, options));
    return *m_instruments.back();
}

DeviceRecord& LinkSlots::AddRecord(int slot, const std::string& ip)
{
    auto* rec = new DeviceRecord;
    rec->m_Connection = CONNECTION_TCP;
    rec->m_IPAddress = ip;
    // Only the frequency is shown; nothing is stored or plotted.
    rec->m_ShownParms.fill(false);
    rec->m_StoreParms.fill(false);
    rec->m_PlottedParms.fill(false);
    rec->m_ShownParms[P_FREQ] = true;
    // Slot 2, for example, gets the suffix "_slot2".
    rec->m_DB_suffix = wxString::Format("_slot%d", slot);
    g_devices[slot] = rec;
    m_records.push_back(slot);
    return *rec;
}

void LinkSlots::RemoveRecord(int slot)
{
    delete g_devices[slot];
    g_devices[slot] = nullptr;
    m_records.erase(std::remove(m_records.begin(), m_records.end(), slot), m_records.end());
}

CollectorThread& LinkSlots::StartThread(int slot)
{
    m_slots[slot] = std::make_unique<ThreadSlot>(slot);
    EXPECT_TRUE(m_slots[slot]->Start(nullptr));
    // m_threads is the array given to install_link_borrowing, so the new thread becomes visible
    // there.
    m_threads[slot] = m_slots[slot]->thread;
    return *m_threads[slot];
}

bool LinkSlots::StopThread(int slot)
{
    // The thread is taken out of that array before it is stopped.
    m_threads[slot] = nullptr;
    // Its last steps after the end signal too, before the test goes on.
    const bool ended = m_slots[slot]->Stop(kWaitMs);
    // A thread that did not end within kWaitMs is released, not destroyed while it may still run.
    if (ended)
        m_slots[slot].reset();
    else
        m_slots[slot].release();
    return ended;
}

bool port_free(const wxString& name)
{
    static const std::atomic<bool> one_try{true};
    const int slot = LockPort(name, &one_try);
    // A negative slot from LockPort means the port is taken; otherwise it is unlocked again at
    // once.
    if (slot < 0)
        return false;
    UnlockPort(slot);
    return true;
}

} // namespace testsupport
