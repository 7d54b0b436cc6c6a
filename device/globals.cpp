// Definition order is construction order; keep it.
#include "device/globals.h"

wxString g_settingsFileName("qmt_desk_ini.xml");
DeviceRecord g_threadRecords[N_DEVICES];
DeviceRecord* g_devices[N_DEVICES] = {};
DeviceRecord g_editRecord;
int g_last_password = 0;
PortLockTable g_portLocks;
ResourceLockTable g_resourceLocks;
wxString g_exe_dir;
wxString g_temp_dir;
wxString g_user_dir;
wxString g_settings_dir;
std::atomic<bool> g_terminating{false};
// The list of open value and chart windows (g_child_frames) and the report records
// (g_ReportData, g_Report2010Data) come after these; the shell and the reports define
// them, the layers that use them. Their construction depends on nothing here.
