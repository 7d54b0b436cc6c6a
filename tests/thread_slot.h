// One device slot's acquisition thread with its end signal, started and stopped the way
// the main frame does it: the thread's last act sets `finished` under `mutex` and
// broadcasts `cond`; the stopping side reads the flag, not the wake-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <wx/thread.h>

class CollectorThread;
class wxEvtHandler;

namespace testsupport {
// Threads of this process, as the system counts them.
size_t live_threads();

// The system's number of the calling thread.
long own_task();
// Waits until the thread with the system's number `task` is gone from the process, at
// most limit_ms; true when it is (a task of 0 never ran).
bool task_gone(long task, long limit_ms);

// A thread class of the system that tells the system's number of its thread as it
// starts. A detached thread still runs a little toolkit code after its end signal, which
// the toolkit's end must not overtake: task_gone() waits for that.
template <class Thread>
class Numbered : public Thread {
public:
    template <class... Args>
    explicit Numbered(std::atomic<long>& task, Args&&... args)
        : Thread(std::forward<Args>(args)...), m_task(task)
    {
        m_task = 0;
    }

protected:
    wxThread::ExitCode Entry() override
    {
        m_task = own_task();
        return Thread::Entry();
    }

private:
    std::atomic<long>& m_task;
};
} // namespace testsupport

struct ThreadSlot {
    explicit ThreadSlot(int index, bool hold = false) : index(index), hold(hold) {}

    // Creates and runs the thread of `index`, posting to `sink`; with `hold` the mutex is
    // taken before the start and kept until the end is seen (the frame's first order).
    bool Start(wxEvtHandler* sink);
    // Waits for the end signal and then for the thread to be gone from the process (a
    // detached thread still runs a little toolkit code after its end signal, which the
    // toolkit's end must not overtake), at most limit_ms in all (negative: without limit).
    // True when the thread ended and is gone; a thread that did not end may still use the
    // slot, which must then outlive it.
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
    std::atomic<long> tid{0};            // the system's number of the thread, from its start
};
