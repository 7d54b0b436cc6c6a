// One instrument slot: its settings (connection, display, parameter choice, plot slots,
// journal names) and the values its acquisition thread read in the last cycle.
#pragma once

#include <array>
#include <vector>
#include <wx/colour.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "device/parmtable.h"

class wxXmlNode;
class XmlSink;

constexpr int N_PLOT_ITEMS = 20;
constexpr int N_LOG_NAMES = 15;

// Replaces every character outside [0-9A-Za-z_-] by "_": text that came from an instrument
// (its serial number) becomes part of file names and must not reach outside its folder.
wxString file_name_part(const wxString& text);
// The database suffix of an instrument with this serial number: "_" and its file-name part.
wxString db_suffix_for(const wxString& serial);

// One flag per parameter: set once the parameter was read at least once. Each access holds
// the mutex and nothing else, so it may be used while a record's m_Mutex is held.
class FreshFlags {
public:
    FreshFlags();
    FreshFlags(const FreshFlags&) = delete;
    FreshFlags& operator=(const FreshFlags&) = delete;

    bool Get(int parm) const;        // false for an index outside the table
    void Set(int parm, bool value = true);
    int Count() const { return N_PARMS; }

private:
    mutable wxMutex m_mutex;
    std::array<bool, N_PARMS> m_flags;
};

// Remembered state of the device setup dialog.
struct JournalPage {
    int CurPage = 0;
    wxString StartAddress = "0";
    wxString Length = "8192";
    int cur_jn = 0;
    int cur_pn = 0;

    bool operator==(const JournalPage& o) const
    {
        return CurPage == o.CurPage && StartAddress == o.StartAddress && Length == o.Length &&
               cur_jn == o.cur_jn && cur_pn == o.cur_pn;
    }
};

// A chart slot. group 0: empty; 1: the number-th parameter with 1 or 4 values;
// g >= 2: the (g-2)-th parameter with more than one value, number = element.
struct PlotItem {
    int group = 0;
    int number = 0;

    bool operator==(const PlotItem& o) const { return group == o.group && number == o.number; }
};

// The settings that one dialog of the device tree shows and lets the user change.
enum class DialogFields {
    Interface,    // "Настройки интерфейса": connection, display, parameters, suffix, names
    Charts,       // the plot slots
    DeviceSetup,  // the setup dialog's remembered page and addresses
    ReportSetup,  // the survey's day count
};

// The scale factors sit in m_Scale in the order U, I, P, so the register routines take
// m_Scale itself as their `const double* scale`; ScaleU/ScaleI/ScaleP name the elements.
enum ScaleIndex { SCALE_U = 0, SCALE_I = 1, SCALE_P = 2 };

class DeviceRecord {
public:
    DeviceRecord();
    ~DeviceRecord() = default;
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // Settings into dst (under dst's m_Mutex); values, clocks, fresh flags, scales and
    // m_Changed stay as they are. Nothing happens when dst's mutex cannot be taken.
    void CopySettings(DeviceRecord& dst) const;
    // What the thread read into the GUI-side dst (under dst's m_Mutex). A new non-empty
    // serial also renews dst's database suffix and sets dst.m_Changed.
    void CopyValues(DeviceRecord& dst) const;
    // A dialog's OK, with this record the dialog's edit copy and `shown` the copy as the
    // dialog opened: every field of `fields` that the user changed goes into dst, and dst's
    // m_Changed is set, under dst's m_Mutex. All else in dst stays, above all the serial
    // and database suffix that the acquisition adopted while the dialog was open.
    void CopyEdited(DialogFields fields, const DeviceRecord& shown, DeviceRecord& dst) const;
    // Holds this record's m_Mutex; the caller holds other's.
    bool ConnectionDiffers(const DeviceRecord& other);
    // The caller holds m_Mutex.
    bool IsParmPlotted(int parm) const;
    // false: empty slot (group 0 or below, or slot outside 0..19), outputs untouched.
    // true with the outputs untouched: the slot names nothing in the table (hand-edited
    // file) - callers preset parm to -1 to tell.
    bool GetPlotItem(int slot, int& parm, int& element, wxString* name = nullptr) const;

    // Harmonic orders read, stored and shown for the 50-value parameters: m_NHarmonics read
    // as a decimal number, held within 1..50 so that a hand-edited setting cannot reach
    // past the value arrays.
    int HarmonicsInUse() const;

    // Settings-file form: children of a Data_Item element (under the record's mutex).
    void SaveXml(wxXmlNode* parent);
    void SaveXml(XmlSink& out);
    void LoadXml(const wxXmlNode* node);

    double& ScaleU() { return m_Scale[SCALE_U]; }
    double& ScaleI() { return m_Scale[SCALE_I]; }
    double& ScaleP() { return m_Scale[SCALE_P]; }

    wxMutex m_Mutex;
    FreshFlags m_Fresh;
    int m_DevClock[6] = {};     // second, minute, hour, day, month, year
    int m_PcClock[6] = {};
    int m_CircleLoadMax = 0;
    int m_CircleLoadMin = 0;
    bool m_Changed = true;
    double m_Scale[3] = {0.0, 0.0, 0.0};
    bool m_IsAlarm = false;
    // One array per parameter with ParmTable[i].count values: L1, L2, L3[, SUM], or
    // harmonic orders 1..50 at 0..49.
    std::array<std::vector<double>, N_PARMS> m_Values;
    std::array<bool, N_PARMS> m_PlottedParms;

    wxString m_str_devname;
    int m_NumberDays = 7;
    wxString m_str_serial;
    wxString m_str_swver;
    wxString m_str_hwver;
    wxString m_str_implementation;
    wxString m_DB_suffix;
    wxString m_Rejim = "qmt-880";
    wxString m_IPAddress = "192.168.12.246";
    wxString m_ID = "192";
    bool m_Interlive = true;
    bool m_SameColors = false;
    wxString m_LabelSize = "14";
    wxString m_ValueSize = "21";
    wxString m_NHarmonics = "5";
    wxColour m_colourLabelBG1, m_colourLabelFG1, m_colourLabelBG2, m_colourLabelFG2;
    wxColour m_colourValueBG1, m_colourValueFG1, m_colourValueBG2, m_colourValueFG2;
    int m_CurPage = 0;
    JournalPage m_js;
    int m_Connection = 2;       // 1 Modbus TCP, 2 Modbus RTU, other: none
    wxString m_PortName = "/dev/ttyS0";
    int m_Speed = 11;           // baud-rate index, 11 = 115200
    int m_Parity = 2;           // index into "NOE"
    bool m_DepricatedMode = false;
    int m_NPh = 2;
    std::array<bool, N_PARMS> m_ShownParms;
    std::array<bool, N_PARMS> m_StoreParms;
    std::array<wxString, N_LOG_NAMES> m_log_name;
    std::array<wxString, N_PARMS> m_ParamNames;
    std::array<PlotItem, N_PLOT_ITEMS> m_Plots;
};
