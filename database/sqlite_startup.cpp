#include "database/sqlite_startup.h"

#include <mutex>
#include <sqlite3.h>

#include "database/gathered_writes.h"
#include "device/descriptors.h"

int sqlite_startup()
{
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        // Allocation statistics take one process-wide lock on every allocation; with
        // hundreds of acquisition threads writing at once that lock is the largest cost.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        rc = sqlite3_initialize();
        // Database files take their descriptors above select()'s range, which the
        // instruments' links need (device/descriptors.h).
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (rc == SQLITE_OK && vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "open",
                                reinterpret_cast<sqlite3_syscall_ptr>(&open_above_select_range));
        if (rc == SQLITE_OK)
            rc = install_gathered_writes();
    });
    return rc;
}
