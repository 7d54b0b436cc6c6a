#include "device/locks.h"

#include <wx/utils.h>

// While a caller waits for a port with a stop flag, it looks at the flag this often.
static const unsigned STOP_POLL_MS = 5;

PortLockTable::PortLockTable() = default;

int PortLockTable::Lock(const wxString& name, const std::atomic<bool>* stop)
{
    // An empty name would look like a free slot and let other names share its mutex.
    if (name.empty())
        return LINK_NO_LOCK;
    const wxThreadIdType self = wxThread::GetCurrentId();
    int slot = -1;
    {
        wxMutexLocker guard(m_guard);
        int free_slot = -1;
        for (int i = 0; i < LOCK_SLOTS; ++i) {
            if (m_slots[i].name == name) {
                slot = i;
                break;
            }
            if (free_slot < 0 && m_slots[i].name.empty())
                free_slot = i;
        }
        if (slot < 0) {
            if (free_slot < 0)
                return LINK_NO_LOCK;
            slot = free_slot;
            m_slots[slot].name = name;
        }
        // The mutexes are not recursive: the holder asking again would wait on itself.
        if (m_slots[slot].owner == self)
            return LINK_NO_LOCK;
        ++m_slots[slot].users;
    }

    Slot& s = m_slots[slot];
    if (!stop) {
        if (s.mutex.Lock() != wxMUTEX_NO_ERROR) {
            CountOff(slot);
            return LINK_NO_LOCK;
        }
    } else {
        for (;;) {
            const wxMutexError e = s.mutex.TryLock();
            if (e == wxMUTEX_NO_ERROR)
                break;
            if (e != wxMUTEX_BUSY || stop->load()) {
                CountOff(slot);
                return LINK_NO_LOCK;
            }
            wxMilliSleep(STOP_POLL_MS);
        }
    }
    wxMutexLocker guard(m_guard);
    s.owner = self;
    return slot;
}

void PortLockTable::CountOff(int slot)
{
    wxMutexLocker guard(m_guard);
    Slot& s = m_slots[slot];
    if (s.users > 0)
        --s.users;
    if (s.users == 0)
        s.name.clear();
}

void PortLockTable::Unlock(int slot)
{
    if (slot < 0 || slot >= LOCK_SLOTS)
        return;
    Slot& s = m_slots[slot];
    {
        wxMutexLocker guard(m_guard);
        // Only the holder may let go; a stray index must not free someone else's port.
        if (s.owner != wxThread::GetCurrentId())
            return;
        s.owner = 0;
        if (s.users > 0)
            --s.users;
        if (s.users == 0)
            s.name.clear();
    }
    s.mutex.Unlock();
}

wxString PortLockTable::NameOf(int slot) const
{
    if (slot < 0 || slot >= LOCK_SLOTS)
        return wxString();
    wxMutexLocker guard(m_guard);
    return m_slots[slot].name;
}

int PortLockTable::UsersOf(int slot) const
{
    if (slot < 0 || slot >= LOCK_SLOTS)
        return 0;
    wxMutexLocker guard(m_guard);
    return m_slots[slot].users;
}

ResourceLockTable::ResourceLockTable() = default;

int ResourceLockTable::TryLock(const wxString& name)
{
    if (name.empty())
        return LINK_NO_LOCK;
    // The guard is only held for a look through the table, so it is waited for: another
    // instrument's thread taking its own name at the same moment must not make this name
    // look held by someone else.
    m_guard.Lock();
    int slot = -1;
    for (int i = 0; i < m_used; ++i)
        if (m_slots[i].name == name) {
            slot = i;
            break;
        }
    bool claimed = false;
    if (slot < 0) {
        for (int i = 0; i < m_used; ++i)
            if (m_slots[i].name.empty()) {
                slot = i;
                break;
            }
        if (slot < 0) {
            if (m_used == LOCK_SLOTS) {
                m_guard.Unlock();
                return LINK_NO_LOCK;
            }
            slot = m_used++;
        }
        m_slots[slot].name = name;
        claimed = true;
    }
    int result = LINK_NO_LOCK;
    if (m_slots[slot].mutex.TryLock() == wxMUTEX_NO_ERROR) {
        m_slots[slot].owner = wxThread::GetCurrentId();
        result = slot;
    } else if (claimed) {
        m_slots[slot].name.clear();
    }
    m_guard.Unlock();
    return result;
}

int ResourceLockTable::Acquire(const wxString& name, bool lock_wanted)
{
    if (!lock_wanted)
        return LINK_OK;
    const int slot = TryLock(name);
    if (slot < 0)
        return LINK_NO_LOCK;
    m_slots[slot].in_use = 1;
    return slot;
}

void ResourceLockTable::Unlock(int slot)
{
    wxMutexLocker guard(m_guard);
    if (slot < 0 || slot >= m_used)
        return;
    Slot& s = m_slots[slot];
    if (s.owner != wxThread::GetCurrentId())
        return;
    // The flag goes with the lock: cleared later by the old holder it could wipe the
    // mark of the next one that took the slot.
    s.in_use = 0;
    s.owner = 0;
    s.name.clear();
    s.mutex.Unlock();
}

bool ResourceLockTable::InUse(int slot) const
{
    if (slot < 0 || slot >= LOCK_SLOTS)
        return false;
    return m_slots[slot].in_use.load() != 0;
}

int ResourceLockTable::Used() const
{
    wxMutexLocker guard(m_guard);
    return m_used;
}

int LockPort(const wxString& name, const std::atomic<bool>* stop)
{
    return g_portLocks.Lock(name, stop);
}

void UnlockPort(int slot) { g_portLocks.Unlock(slot); }

int TryLockResource(const wxString& name) { return g_resourceLocks.TryLock(name); }

int AcquireResource(const wxString& name, bool lock_wanted)
{
    return g_resourceLocks.Acquire(name, lock_wanted);
}

void UnlockResource(int slot) { g_resourceLocks.Unlock(slot); }

bool ResourceInUse(int slot) { return g_resourceLocks.InUse(slot); }
