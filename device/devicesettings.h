// qmt_device_settings.xml: the settings image of a Device (interface, network, host name,
// measurement setup, menus, nominal values, UDP targets, memory card, time zone, GPS)
// with the serial number. No instrument traffic.
#pragma once

#include <wx/string.h>

class Device;

// Writes folder + name (the folder ends with a separator); false when the file could not
// be written (the XML writer logs why).
bool SaveDeviceSettingsXml(const wxString& folder, const Device& device, const wxString& name);

// False, with the device unchanged, when the file is no XML or its root is not
// "DeviceSettings"; otherwise applies what it holds, taking built-in defaults for
// elements that lack their value.
bool LoadDeviceSettingsXml(const wxString& folder, Device& device, const wxString& name);
