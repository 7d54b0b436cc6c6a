// qmt_settings.xml: the journal side of a Device (firmware, serial number, journal table,
// waveform-record count, record maps with the names of the sampled registers, action
// points). No instrument traffic.
#pragma once

#include <wx/string.h>

#include "device/configxml.h"

class Device;

// Writes folder + name (the folder ends with a separator) as every file the user names is
// written: a failure, with its reason, leaves the file there as it was (device/configxml.h).
// With a set the finished file joins it and is put in place with the set.
ConfigFileWrite SaveJournalSettingsXml(const wxString& folder, const Device& device,
                                       const wxString& name, AtomicFileSet* set = nullptr);

// False, with the device unchanged, when the file is no XML or its root is not
// "Settings"; otherwise applies what it holds. The run tables are the caller's to rebuild.
bool LoadJournalSettingsXml(const wxString& folder, Device& device, const wxString& name);
