// qmt_device_settings.xml: the settings image of a Device (interface, network, host name,
// measurement setup, menus, nominal values, UDP targets, memory card, time zone, GPS)
// with the serial number. No instrument traffic.
#pragma once

#include <cstddef>
#include <wx/string.h>

#include "device/configxml.h"

class Device;

// Writes folder + name (the folder ends with a separator) as every file the user names is
// written: a failure, with its reason, leaves the file there as it was (device/configxml.h).
// With a set the finished file joins it and is put in place with the set.
ConfigFileWrite SaveDeviceSettingsXml(const wxString& folder, const Device& device,
                                      const wxString& name, AtomicFileSet* set = nullptr);

// False, with the device unchanged, when the file is no XML, its root is not
// "DeviceSettings" or a value does not fit its register's width and sign (then *refusal,
// when given, names the file, the element and the value: a line for the log pane, beside
// the caller's own message); otherwise applies what it holds, taking built-in defaults for
// elements that lack their value.
bool LoadDeviceSettingsXml(const wxString& folder, Device& device, const wxString& name,
                           wxString* refusal = nullptr);

// The host name that .LOOKUP_NAME_P1 and .LOOKUP_NAME_P2 hold: their first `bytes` bytes
// (256 = both registers) up to the first zero byte, read as Windows-1251.
wxString device_host_name(const Device& device, size_t bytes = 256);
// Clears both registers and puts at most 127 bytes of the Windows-1251 form of the name
// into the first, so it always ends with a zero byte. A character the code page lacks
// becomes "?" rather than losing the name.
void set_device_host_name(Device& device, const wxString& name);
