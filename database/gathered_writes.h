// Database files whose consecutive writes reach the file system as one write.
//
// SQLite writes its rollback journal as three writes per page (page number, page,
// checksum) and the database page by page. Every instrument commits a snapshot of about
// 120 pages at each storage tick, so with hundreds of instruments the write calls and
// the file system's work per call were the largest share of the workstation's CPU. The
// default file system is wrapped: writes to a main database or its rollback journal that
// follow on from each other are gathered in memory (up to 33 KB per file) and handed on
// as one write before anything else is done with the file: a read, a sync, a size query,
// a truncation, a lock change, a file control, the close. SQLite syncs the journal before
// it writes the database, and the database before the commit counts, so what a crash or
// a power loss may lose is what it may lose without the gathering: writes not yet synced.
#pragma once

// Registers the wrapper as the default file system over the current default one;
// SQLITE_OK or SQLite's error code. Once per process, after sqlite3_initialize.
int install_gathered_writes();
