#include "tests/thread_slot.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "database/collector.h"

namespace testsupport {

size_t live_threads()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

} // namespace testsupport

namespace {

// The acquisition thread, telling its slot the system's number of the thread as it starts.
class NumberedThread : public CollectorThread {
public:
    NumberedThread(wxEvtHandler* sink, ThreadSlot& slot)
        : CollectorThread(sink, slot.index, &slot.mutex, &slot.cond, &slot.finished),
          m_tid(slot.tid)
    {
    }

protected:
    ExitCode Entry() override
    {
        m_tid = static_cast<long>(syscall(SYS_gettid));
        return CollectorThread::Entry();
    }

private:
    std::atomic<long>& m_tid;
};

bool task_exists(long tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld", tid);
    return access(path, F_OK) == 0;
}

} // namespace

bool ThreadSlot::Start(wxEvtHandler* sink)
{
    if (hold) {
        mutex.Lock();
        held = true;
    }
    tid = 0;
    thread = new NumberedThread(sink, *this);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        thread = nullptr;
        if (held)
            mutex.Unlock();
        held = false;
        return false;
    }
    id = static_cast<unsigned long>(thread->GetId());
    return true;
}

bool ThreadSlot::WaitEnd(long limit_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
    if (!held)
        mutex.Lock();
    held = true;
    while (!finished) {
        if (limit_ms < 0) {
            cond.Wait();
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        cond.WaitTimeout(static_cast<unsigned long>(left.count()));
    }
    const bool ended = finished;
    mutex.Unlock();
    held = false;
    if (!ended)
        return false;
    thread = nullptr;
    // The end signal is the thread's last act in its body, so its number is known.
    while (task_exists(tid)) {
        if (limit_ms >= 0 && Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ThreadSlot::Stop(long limit_ms)
{
    if (thread)
        thread->RequestStop();
    return WaitEnd(limit_ms);
}
