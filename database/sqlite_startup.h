// SQLite is started once per process, before the first database opens.
#pragma once

// Configures SQLite for many writing threads and initialises it; the result of
// sqlite3_initialize (0 = success). Later calls return the first call's result.
int sqlite_startup();
