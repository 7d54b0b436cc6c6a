// The files that the two report commands exchange with the outside: the settings file
// handed to qmt-report and the instrument's serial number beside a journal database.
#pragma once

#include <wx/string.h>

// A new, empty file of its own in `folder` (ending in a separator) for the settings that
// qmt-report reads: "qmt-report-settings-" and six random characters, created
// exclusively, so neither a user's file nor another run's is ever taken. Empty when none
// can be created.
wxString new_generator_settings_file(const wxString& folder);

// Writes qmt-report's settings to `path`: the root "qmt-report-settings" holding
// "ReportData" (g_ReportData) and "UserDirectory" whose "Dir" names `output_dir`; UTF-8,
// two spaces per level. False when the file cannot be written.
bool write_generator_settings(const wxString& path, const wxString& output_dir);

// The serial number that qmt_settings.xml in `folder` (ending in a separator) gives: the
// attribute "Value" of the first direct child "Serial" of the root "Settings", or "1"
// when that child has no such attribute. False, with `serial` unchanged, when the file is
// missing, is not XML, has another root or no such child.
bool read_instrument_serial(const wxString& folder, wxString& serial);
