// The instrument's link, borrowed for the length of one tool run and given back on every
// path (at the latest when the object goes).
#pragma once

#include "device/link.h"

class BorrowedLink {
public:
    explicit BorrowedLink(int index) : m_index(index) { m_slot = AcquireDeviceModbus(m_ctx, index); }
    ~BorrowedLink() { Release(); }
    BorrowedLink(const BorrowedLink&) = delete;
    BorrowedLink& operator=(const BorrowedLink&) = delete;
    bool ok() const { return m_slot >= 0 && m_ctx; }
    modbus_t* ctx() const { return m_ctx; }
    void Release()
    {
        if (m_slot >= 0)
            ReleaseDeviceModbus(m_ctx, m_slot, m_index);
        m_slot = -1;
        m_ctx = nullptr;
    }

private:
    int m_index;
    int m_slot = -1;
    modbus_t* m_ctx = nullptr;
};
