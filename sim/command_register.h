// How a simulated command register goes back to 0 once the instrument has taken a
// command: at once, never, or at the n-th read of the register after the command.
#pragma once

#include "sim/sim.h"

#include <cstdint>

namespace sim {

class CommandRegister {
public:
    explicit CommandRegister(uint16_t address) : m_address(address) {}
    // never: the command stays; at_read > 0: it clears at that read.
    void configure(bool never, int at_read)
    {
        m_never = never;
        m_at_read = at_read;
        m_pending = -1;
    }
    // After a command was carried out.
    void taken(Instrument& q)
    {
        if (m_never)
            return;
        if (m_at_read > 0)
            m_pending = m_at_read;
        else
            q.set(m_address, 0);
    }
    // Before a read of [first, end) is answered.
    void reading(Instrument& q, unsigned first, unsigned end)
    {
        if (first > m_address || end <= m_address)
            return;
        if (m_pending > 0 && --m_pending == 0) {
            q.set(m_address, 0);
            m_pending = -1;
        }
    }

private:
    uint16_t m_address;
    bool m_never = false;
    int m_at_read = 0;
    int m_pending = -1;
};

} // namespace sim
