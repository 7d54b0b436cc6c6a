#include "tests/thread_slot.h"

#include <chrono>
#include <dirent.h>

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

bool ThreadSlot::Start(wxEvtHandler* sink)
{
    if (hold) {
        mutex.Lock();
        held = true;
    }
    thread = new CollectorThread(sink, index, &mutex, &cond, &finished);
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
    if (ended)
        thread = nullptr;
    return ended;
}

bool ThreadSlot::Stop(long limit_ms)
{
    if (thread)
        thread->RequestStop();
    return WaitEnd(limit_ms);
}
