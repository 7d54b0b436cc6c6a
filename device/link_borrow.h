// Lending an instrument's link to code outside its acquisition thread. The workstation
// shell installs the real pair at start-up; until then a borrowing fails with
// LINK_NO_LOCK, so device code linked without the shell (tests, tools) stays usable.
#pragma once

struct _modbus;
typedef struct _modbus modbus_t;

// Port slot (0 or more) with ctx open, or a negative link code with ctx null.
using AcquireDeviceModbusFn = int (*)(modbus_t*& ctx, int index);
// Closes ctx when set, unlocks the slot when it lies in the port table, resumes the thread.
using ReleaseDeviceModbusFn = void (*)(modbus_t*& ctx, int slot, int index);

// Installs the pair; a null argument restores that default.
void SetDeviceModbusHooks(AcquireDeviceModbusFn acquire, ReleaseDeviceModbusFn release);

int AcquireDeviceModbus(modbus_t*& ctx, int index);
void ReleaseDeviceModbus(modbus_t*& ctx, int slot, int index);
