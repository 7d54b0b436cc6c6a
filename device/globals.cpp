// Definition order is construction order; keep it.
#include "globals.h"

#include "reports/reportsettings.h"

wxString g_settingsFileName("qmt_desk_ini.xml");
DeviceRecord g_threadRecords[N_DEVICES];
DeviceRecord* g_devices[N_DEVICES] = {};
DeviceRecord g_editRecord;
PortLockTable g_portLocks;
ResourceLockTable g_resourceLocks;
wxString g_exe_dir;
wxString g_temp_dir;
wxString g_user_dir;
wxString g_settings_dir;
// g_child_frames (the open value and chart windows) belongs here, between the folders and
// the report records; it is a list of window pointers and is left to the shell, which
// defines it empty - its construction depends on nothing above.
ReportSettings g_ReportData;
Report2010Settings g_Report2010Data;
