// The device link's program-wide objects. All are defined in globals.cpp, in one
// translation unit, so that they are built in this order and destroyed in reverse.
#pragma once

#include <atomic>
#include <wx/string.h>

#include "device/devicerecord.h"
#include "device/locks.h"

constexpr int N_DEVICES = 1024;

extern wxString g_settingsFileName;             // "qmt_desk_ini.xml"
extern DeviceRecord g_threadRecords[N_DEVICES]; // slot i: only slot i's acquisition thread
extern DeviceRecord* g_devices[N_DEVICES];      // GUI side; null = free slot
extern DeviceRecord g_editRecord;               // the copy that per-device dialogs edit
// The instrument password last confirmed at the password prompt, 0 to 9999; every Device
// made afterwards takes it, to write before it stores configuration.
extern int g_last_password;
// g_portLocks and g_resourceLocks: locks.h.
// Folders with a trailing separator, set at start-up.
extern wxString g_exe_dir;
extern wxString g_temp_dir;
extern wxString g_user_dir;
extern wxString g_settings_dir;
// Set when a termination signal asks the program to end: every running tool that can be
// cancelled (a journal read, a format, an export, a dump, a capture) stops as a confirmed
// cancel does, its file left as a cancel leaves it, so that the close is not held up.
extern std::atomic<bool> g_terminating;

// A tool's "go on?" with the termination request taken as a confirmed cancel: asked before
// the progress window (the request may already be there) and after it, since a signal is
// handled while that window is redrawn, or while its cancel question is open.
template <class Progress>
bool carry_on(Progress&& progress)
{
    return !g_terminating && progress() && !g_terminating;
}
