// qmt_desk_ini.xml, the workstation's settings file: intervals, remembered folders,
// export flags, both report records and one Data_Item per instrument slot. No windows.
#pragma once

#include <array>
#include <wx/string.h>

#include "device/globals.h"
#include "device/parmtable.h"

class DeviceRecord;
class wxXmlDocument;

// What the application object keeps of the file besides the records.
struct DeskSettings {
    DeskSettings();
    explicit DeskSettings(const wxString& documents_dir);

    int m_collector_interval = 2000;   // milliseconds
    int m_store_interval = 2000;       // 0 = storage timer not running
    int m_force_interval = 60;         // 0 = forced-storage timer not running
    wxString m_FWDir, m_LogDir, m_BinDir;
    std::array<bool, N_PARMS> m_ExportParms;
};

// Interval bounds: the largest values the interval prompts accept, and at least 1 ms for
// the collection timer, which always runs.
constexpr int MAX_COLLECT_INTERVAL_MS = 100 * 1000;
constexpr int MAX_STORE_INTERVAL_MS = 3600 * 1000;

// Longest leading signed decimal integer of the text; 0 when there is none. Saturates.
int setting_number(const wxString& text);

// Reads the file at path. A missing file, one that does not parse or one whose root is
// not "qmt-desk-settings" changes nothing and gives false. Otherwise settings take the
// file's values (folders missing in the file become documents_dir), g_ReportData and
// g_Report2010Data are filled, and each Data_Item becomes a new record in the next free
// slot of devices, at most N_DEVICES in all; *records gets the number created.
bool read_settings_file(const wxString& path, const wxString& documents_dir,
                        DeskSettings& settings, DeviceRecord* devices[N_DEVICES],
                        int* records = nullptr);

// The document that write_settings_file saves: records of the occupied slots in slot
// order, so slots are renumbered from 0 at the next start.
wxXmlDocument* build_settings_document(const DeskSettings& settings,
                                       DeviceRecord* const devices[N_DEVICES]);

// Writes the document to a temporary file beside path and renames it over path, so a
// failed write leaves the previous file as it was. Creates a missing folder.
bool write_settings_file(const wxString& path, const DeskSettings& settings,
                         DeviceRecord* const devices[N_DEVICES]);
