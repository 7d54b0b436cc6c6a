// Named locks that keep one Modbus connection per serial port or IP address and one
// writer per database file (device/link.h opens and closes the contexts).
#pragma once

#include <atomic>
#include <wx/string.h>
#include <wx/thread.h>

struct _modbus;
typedef struct _modbus modbus_t;

// Result codes of the locks and opens (also returned by the link borrowing).
constexpr int LOCK_SLOTS = 1024;          // slots 0 .. 1023 are lock indexes
constexpr int LINK_OK = 0x8000;           // open succeeded; or no resource lock asked for
constexpr int LINK_NO_CONTEXT = -1;       // no Modbus context could be created
constexpr int LINK_NO_LOCK = -2;          // table full, name held elsewhere, busy guard, stopped
constexpr int LINK_CONNECT_FAILED = -3;   // context created, connection failed, context freed

// Serial-port names and IP-address texts. A name stays in its slot while any caller
// holds or waits for it, so every caller of one name meets on the same mutex.
class PortLockTable {
public:
    PortLockTable();
    PortLockTable(const PortLockTable&) = delete;
    PortLockTable& operator=(const PortLockTable&) = delete;

    // Slot index, blocking while another caller holds the name. With a stop flag the
    // wait also ends when the flag becomes set (LINK_NO_LOCK). LINK_NO_LOCK at once
    // when all slots hold other names or the name is empty.
    int Lock(const wxString& name, const std::atomic<bool>* stop = nullptr);
    // Releases a slot that the calling thread holds; anything else is ignored.
    void Unlock(int slot);

    // For tests and diagnostics: the name of a slot and its holders plus waiters.
    wxString NameOf(int slot) const;
    int UsersOf(int slot) const;

private:
    void CountOff(int slot);

    struct Slot {
        wxString name;             // empty = free
        wxMutex mutex;             // held by the one caller that has the name
        int users = 0;             // holder and waiters
        wxThreadIdType owner = 0;  // thread that holds the mutex, 0 = none
    };
    mutable wxMutex m_guard;       // over names, counts and owners; never held while waiting
    Slot m_slots[LOCK_SLOTS];
};

// Database file names. Never blocks on a slot: a held name is refused.
class ResourceLockTable {
public:
    ResourceLockTable();
    ResourceLockTable(const ResourceLockTable&) = delete;
    ResourceLockTable& operator=(const ResourceLockTable&) = delete;

    int TryLock(const wxString& name);
    int Acquire(const wxString& name, bool lock_wanted);
    // Releases a slot below Used() that the calling thread holds and clears its in-use
    // flag; anything else is ignored.
    void Unlock(int slot);

    bool InUse(int slot) const;   // set by Acquire, cleared by Unlock
    int Used() const;             // slots ever taken; never goes down

private:
    struct Slot {
        wxString name;
        wxMutex mutex;
        std::atomic<unsigned char> in_use{0};
        wxThreadIdType owner = 0;
    };
    mutable wxMutex m_guard;
    int m_used = 0;
    Slot m_slots[LOCK_SLOTS];
};

// The program-wide tables (defined with the other program-wide objects).
extern PortLockTable g_portLocks;
extern ResourceLockTable g_resourceLocks;

int LockPort(const wxString& name, const std::atomic<bool>* stop = nullptr);
void UnlockPort(int slot);

int TryLockResource(const wxString& name);
int AcquireResource(const wxString& name, bool lock_wanted);
void UnlockResource(int slot);
bool ResourceInUse(int slot);
