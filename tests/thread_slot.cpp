/*
 * Counts and watches this process's threads through the entries under /proc/self/task, and starts
 * and ends one slot's thread. Start, with `hold`, locks the mutex before Run, so WaitEnd finds it
 * already held and does not lock it again. WaitEnd waits for `finished` under the mutex, then
 * polls until the thread's task entry is gone, spending what is left of the one limit. Stop asks a
 * live thread to stop and then waits the same way.
 */
#include "tests/thread_slot.h"

#include <algorithm>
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
        // Entries starting with '.' are "." and "..", so only the task directories are counted.
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

long own_task()
{
    return static_cast<long>(syscall(SYS_gettid));
}

bool task_gone(long task, long limit_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld", task);
    // A task of 0 means Entry never stored a number, so it counts as gone at once; access succeeds
    // while the task's directory still exists.
    while (task != 0 && access(path, F_OK) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport

namespace {
constexpr long kYearMs = 365L * 24 * 3600 * 1000;   // "without limit"
}

bool ThreadSlot::Start(wxEvtHandler* sink)
{
    if (hold) {
        mutex.Lock();
        held = true;
    }
    thread = new testsupport::Numbered<CollectorThread>(tid, sink, index, &mutex, &cond, &finished);
    // A failed Run deletes the thread here and gives back a mutex taken for `hold`, so the slot is
    // left unlocked.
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
    // A negative limit makes an unused zero-length deadline; the loop then waits on the condition
    // with no timeout.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
    if (!held)
        mutex.Lock();
    held = true;
    // The loop tests the flag rather than the wake-up, so a spurious wake waits again.
    while (!finished) {
        if (limit_ms < 0) {
            cond.Wait();
            continue;
        }
        // With a limit of 50 ms and 20 ms already spent, the next wait gets 30 ms; at 0 or below
        // the loop gives up.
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
    if (limit_ms < 0)
        return testsupport::task_gone(tid, kYearMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The task wait gets whatever the end wait left; with 0 it checks once and fails if the entry
    // is still there.
    return testsupport::task_gone(tid, std::max<long>(left.count(), 0));
}

bool ThreadSlot::Stop(long limit_ms)
{
    // `thread` is null once the end was seen, so only a thread still running is asked to stop.
    if (thread)
        thread->RequestStop();
    return WaitEnd(limit_ms);
}
