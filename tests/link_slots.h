// Device slots with GUI-side records and running acquisition threads, the collection tick
// going on in a thread of its own and the link borrowing installed over these slots: what
// a dialog that borrows an instrument's link meets in the program. Tests of the borrowing
// run it without a display; dialog tests pass one pass of their event loop as the idle
// work of the borrowing's waits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/globals.h"
#include "tests/test_support.h"
#include "tests/thread_slot.h"

class CollectorThread;
class DeviceRecord;

namespace testsupport {

class LinkSlots {
public:
    static constexpr int kTickMs = 50;
    static constexpr long kWaitMs = 30000;

    explicit LinkSlots(void (*idle)() = nullptr);
    ~LinkSlots();   // stops the threads, frees the records, removes the borrowing
    LinkSlots(const LinkSlots&) = delete;
    LinkSlots& operator=(const LinkSlots&) = delete;

    // A simulated instrument on a loopback address of its own; it outlives the threads.
    TcpInstrument& Serve(int n, const sim::Qmt880Options& options = sim::Qmt880Options());
    // A GUI-side record in `slot` that reaches `ip` over Modbus TCP and reads one
    // parameter; its database lies in the temporary user folder.
    DeviceRecord& AddRecord(int slot, const std::string& ip);
    // Frees the record of `slot` (its thread must have ended).
    void RemoveRecord(int slot);
    CollectorThread& StartThread(int slot);
    // Asks for the end and waits on the end signal as the main frame does, then until the
    // thread is gone. A thread that did not end keeps its slot, which it may still use.
    bool StopThread(int slot);
    CollectorThread* Thread(int slot) const { return m_threads[slot]; }
    // Stops or resumes the collection tick (an idle thread then waits without a cycle).
    // Once HoldTicks(true) has returned, no tick comes until HoldTicks(false).
    void HoldTicks(bool hold);

    const wxString& UserDir() const { return m_dir.path(); }

private:
    TempDir m_dir{"link"};
    int m_interval = kTickMs;
    CollectorThread* m_threads[N_DEVICES] = {};
    std::unique_ptr<ThreadSlot> m_slots[N_DEVICES];
    std::vector<int> m_records;
    std::vector<std::unique_ptr<TcpInstrument>> m_instruments;
    std::atomic<bool> m_stopTicks{false};
    std::mutex m_tickMutex;      // held by the ticker while it ticks
    bool m_holdTicks = false;    // under m_tickMutex
    std::thread m_ticker;
};

// No borrowing left a port behind: the name can be locked at once.
bool port_free(const wxString& name);

} // namespace testsupport
