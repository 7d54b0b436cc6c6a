/*
 * Wraps SQLite's default file system so that consecutive small writes to a main database or its
 * rollback journal are copied into a per-file buffer and reach the real file as one write.
 * install_gathered_writes fills the method tables and registers the wrapper as the default. x_open
 * places the real file's structure right after File, in the block SQLite allocates for it, and
 * opens it there. Each method that reads, syncs, sizes, truncates, locks, maps or controls the
 * file flushes the buffer first, so the real file is current before anything else looks at it. The
 * file-system-level methods go straight to the real one.
 */
#include "database/gathered_writes.h"

#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

namespace {

// Room for eight pages of 4 KB with their journal record fields.
constexpr int kGatherBytes = 33 * 1024;

// The default file system found at install time; every call that has nothing to flush is handed to
// it.
sqlite3_vfs* g_real = nullptr;
// Filled by install_gathered_writes and kept in static storage, because SQLite holds pointers to
// both after registration and after each open.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// Our file: the header SQLite sees, followed in the same allocation by the real file.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    // Chosen once at open from SQLite's open flags; other files, such as a WAL or a temporary
    // file, never gather.
    bool gather;           // a main database or its rollback journal
    char* data;            // gathered bytes, allocated at the first gathered write
    // Bytes waiting in data; 0 means nothing is pending, whether or not data is allocated.
    int used;
    sqlite3_int64 at;      // file offset of data[0]
};

// Valid because base is File's first member and SQLite hands back the same pointer it gave x_open.
File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return of(f)->real; }

// Hands what is gathered to the file system. A failure is the failure of the write it
// stands for, reported to the operation that needed the bytes written.
int flush(File* f)
{
    if (f->used == 0)
        return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->data, f->used, f->at);
    // Cleared even when the write failed, so the next flush does not offer the same bytes again at
    // an old offset.
    f->used = 0;
    return rc;
}

int flushed(sqlite3_file* f) { return flush(of(f)); }

int x_close(sqlite3_file* f)
{
    File* file = of(f);
    // The buffer is flushed before the real close and freed after it; a flush error is reported
    // ahead of the close's own result.
    const int rc = flush(file);
    const int closed = file->real->pMethods->xClose(file->real);
    std::free(file->data);
    file->data = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset)
{
    // A read may cover bytes still in the buffer, so they go to the file first.
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xRead(real(f), out, amount, offset);
}

int x_write(sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset)
{
    File* file = of(f);
    // Writes of kGatherBytes or more never enter the buffer. Example: writes of 4, 4096 and 4
    // bytes at offsets 1000, 1004 and 5100 leave used at 4104 with at 1000, and reach the file as
    // one write.
    if (file->gather && amount < kGatherBytes) {
        // Appended to what is gathered when it follows on from it and fits.
        if (file->used > 0 && offset == file->at + file->used &&
            file->used + amount <= kGatherBytes) {
            std::memcpy(file->data + file->used, in, static_cast<size_t>(amount));
            file->used += amount;
            return SQLITE_OK;
        }
        // A write that does not follow on, or would overflow the buffer, first pushes out what is
        // gathered and then starts a new buffer with itself.
        if (const int rc = flush(file))
            return rc;
        // Allocated at the first gathered write and kept until the close or an unlock to no lock.
        if (!file->data)
            file->data = static_cast<char*>(std::malloc(kGatherBytes));
        // When malloc fails, the write falls through to a direct write; used is already 0, so the
        // second flush does nothing.
        if (file->data) {
            std::memcpy(file->data, in, static_cast<size_t>(amount));
            file->used = amount;
            file->at = offset;
            return SQLITE_OK;
        }
    }
    // Flushing before a direct write keeps the order of writes, so an earlier buffered write
    // cannot land later over an overlapping range.
    if (const int rc = flush(file))
        return rc;
    return file->real->pMethods->xWrite(file->real, in, amount, offset);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xTruncate(real(f), size);
}

int x_sync(sqlite3_file* f, int flags)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xSync(real(f), flags);
}

int x_file_size(sqlite3_file* f, sqlite3_int64* size)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xFileSize(real(f), size);
}

int x_lock(sqlite3_file* f, int level)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xLock(real(f), level);
}

int x_unlock(sqlite3_file* f, int level)
{
    // Another process may read the file once the lock is gone.
    File* file = of(f);
    // A flush error is still returned, but the unlock goes ahead, so the lock level always follows
    // SQLite's request.
    const int rc = flush(file);
    // Between transactions a thousand idle connections hold no buffers.
    if (level == SQLITE_LOCK_NONE) {
        std::free(file->data);
        file->data = nullptr;
    }
    const int unlocked = file->real->pMethods->xUnlock(file->real, level);
    return rc != SQLITE_OK ? rc : unlocked;
}

int x_check_reserved_lock(sqlite3_file* f, int* out)
{
    // Only asks about locks, so nothing is flushed.
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}

int x_file_control(sqlite3_file* f, int op, void* arg)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}

// Sector size and device characteristics are the real file's, so SQLite plans its writes for the
// real device.
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }

int x_device_characteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}

int x_shm_lock(sqlite3_file* f, int offset, int n, int flags)
{
    // The shared-memory lock, barrier and unmap calls pass through without a flush.
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }

int x_shm_unmap(sqlite3_file* f, int remove)
{
    return real(f)->pMethods->xShmUnmap(real(f), remove);
}

int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    *out = nullptr;
    if (const int rc = flushed(f))
        return rc;
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}

int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
{
    File* file = of(f);
    // The header is rounded up to a multiple of 8 so the real file's structure is aligned: a size
    // of 44 would become 48. It must match the rounding in install_gathered_writes.
    const size_t header = (sizeof(File) + 7) & ~size_t(7);
    file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + header);
    // Only a main database and its rollback journal gather; WAL, temporary and other files write
    // straight through.
    file->gather = (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0;
    file->data = nullptr;
    file->used = 0;
    file->at = 0;
    const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
    // SQLite closes a file whose methods are set, even after a failed open.
    file->base.pMethods = file->real->pMethods ? &g_methods : nullptr;
    return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir)
{
    return g_real->xDelete(g_real, name, sync_dir);
}

int x_access(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_real->xAccess(g_real, name, flags, out);
}

int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_real->xFullPathname(g_real, name, n, out);
}

void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }

void x_dl_error(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }

void (*x_dl_sym(sqlite3_vfs*, void* lib, const char* symbol))(void)
{
    return g_real->xDlSym(g_real, lib, symbol);
}

void x_dl_close(sqlite3_vfs*, void* lib) { g_real->xDlClose(g_real, lib); }

int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }

int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }

int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }

int x_get_last_error(sqlite3_vfs*, int n, char* out)
{
    return g_real->xGetLastError(g_real, n, out);
}

int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

int x_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call)
{
    return g_real->xSetSystemCall(g_real, name, call);
}

sqlite3_syscall_ptr x_get_system_call(sqlite3_vfs*, const char* name)
{
    return g_real->xGetSystemCall(g_real, name);
}

const char* x_next_system_call(sqlite3_vfs*, const char* name)
{
    return g_real->xNextSystemCall(g_real, name);
}

} // namespace

int install_gathered_writes()
{
    // A null name asks SQLite for the current default file system.
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    // Version 3 is required because the forwarding functions call the version-2 and version-3
    // members of the real file system unconditionally.
    if (!real || real->iVersion < 3)
        return SQLITE_ERROR;
    g_real = real;

    // Zeroed first, so any member not set below is null.
    g_methods = sqlite3_io_methods{};
    g_methods.iVersion = 3;
    g_methods.xClose = x_close;
    g_methods.xRead = x_read;
    g_methods.xWrite = x_write;
    g_methods.xTruncate = x_truncate;
    g_methods.xSync = x_sync;
    g_methods.xFileSize = x_file_size;
    g_methods.xLock = x_lock;
    g_methods.xUnlock = x_unlock;
    g_methods.xCheckReservedLock = x_check_reserved_lock;
    g_methods.xFileControl = x_file_control;
    g_methods.xSectorSize = x_sector_size;
    g_methods.xDeviceCharacteristics = x_device_characteristics;
    g_methods.xShmMap = x_shm_map;
    g_methods.xShmLock = x_shm_lock;
    g_methods.xShmBarrier = x_shm_barrier;
    g_methods.xShmUnmap = x_shm_unmap;
    g_methods.xFetch = x_fetch;
    g_methods.xUnfetch = x_unfetch;

    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 3;
    // The same 8-byte rounding as x_open, so each file block SQLite allocates holds File followed
    // by the real file's structure.
    g_vfs.szOsFile = static_cast<int>(((sizeof(File) + 7) & ~size_t(7)) + real->szOsFile);
    g_vfs.mxPathname = real->mxPathname;
    g_vfs.zName = "qmt-gathered";
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    g_vfs.xSetSystemCall = x_set_system_call;
    g_vfs.xGetSystemCall = x_get_system_call;
    g_vfs.xNextSystemCall = x_next_system_call;
    // The 1 makes the wrapper the default, so every later open without a named file system goes
    // through it.
    return sqlite3_vfs_register(&g_vfs, 1);
}
