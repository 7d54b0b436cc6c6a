// Lending an instrument's Modbus link to the GUI thread, for the dialogs that talk to the
// instrument. While the link is lent, the instrument's acquisition thread is paused, and so
// is every other thread on the same serial port or IP address: one of them would otherwise
// take the port the moment the instrument's own thread lets go of it.
#pragma once

#include "device/link.h"

class CollectorThread;

class DeviceRecord;

// Pauses the threads, locks the port and opens a context of the GUI thread's own: the
// port slot (0 or more) with ctx open, or with ctx null LINK_NO_CONTEXT (no connection
// configured, or no context could be made), LINK_NO_LOCK (a thread did not pause or the
// port stayed taken within borrow_wait_limit_ms(), or the table is full) or
// LINK_CONNECT_FAILED. A failed borrowing has already resumed the threads it paused.
int borrow_device_link(modbus_t*& ctx, int index);
// The same with the connection settings of `settings` in place of the device's own record
// (the firmware update opens the link as its dialog shows it); the threads paused are the
// device's own and those on the port or address that `settings` names.
int borrow_device_link_as(modbus_t*& ctx, int index, const DeviceRecord& settings);

// Closes ctx when set, unlocks a slot inside the port table and resumes the paused
// threads, waiting (bounded) until they have left their pause.
void return_device_link(modbus_t*& ctx, int slot, int index);

// Makes AcquireDeviceModbus and ReleaseDeviceModbus the pair above, for the acquisition
// threads `threads` (N_DEVICES entries, null = none) paced at *collector_interval_ms.
// `idle`, when given, runs after each 50 ms step of a wait (the workstation passes one
// pass of its event loop with the windows closed to input).
void install_link_borrowing(CollectorThread* const* threads, const int* collector_interval_ms,
                            void (*idle)() = nullptr);

// The most that each wait of a borrowing lasts: three collection intervals, plus room for
// one register read of a thread that runs into all its retries.
long borrow_wait_limit_ms();
