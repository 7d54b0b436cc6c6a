// One device slot's acquisition thread with its end signal, started and stopped the way
// the main frame does it: the thread's last act sets `finished` under `mutex` and
// broadcasts `cond`; the stopping side reads the flag, not the wake-up.
#pragma once

#include <cstddef>
#include <wx/thread.h>

class CollectorThread;
class wxEvtHandler;

namespace testsupport {
// Threads of this process, as the system counts them. A detached thread still runs a
// little toolkit code after its end signal: waiting for the count to come down keeps the
// process from tearing the toolkit down under it.
size_t live_threads();
} // namespace testsupport

struct ThreadSlot {
    explicit ThreadSlot(int index, bool hold = false) : index(index), hold(hold) {}

    // Creates and runs the thread of `index`, posting to `sink`; with `hold` the mutex is
    // taken before the start and kept until the end is seen (the frame's first order).
    bool Start(wxEvtHandler* sink);
    // Waits for the end signal, at most limit_ms (negative: without limit). True when the
    // thread ended; a thread that did not may still use the slot, which must then outlive
    // it.
    bool WaitEnd(long limit_ms);
    // RequestStop, then WaitEnd.
    bool Stop(long limit_ms);

    const int index;
    const bool hold;
    wxMutex mutex;
    wxCondition cond{mutex};
    bool finished = false;
    bool held = false;                   // this side holds the mutex (from Start on)
    CollectorThread* thread = nullptr;   // null once the thread has ended (it frees itself)
    unsigned long id = 0;
};
