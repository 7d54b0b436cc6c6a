#include "database/sqlite_startup.h"

#include <mutex>
#include <sqlite3.h>

int sqlite_startup()
{
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        // Allocation statistics take one process-wide lock on every allocation; with
        // hundreds of acquisition threads writing at once that lock is the largest cost.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        rc = sqlite3_initialize();
    });
    return rc;
}
