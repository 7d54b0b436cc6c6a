// The per-slot record: settings/value hand-over, plot slots and the settings-file form.
#include <gtest/gtest.h>
#include <climits>
#include <map>
#include <memory>
#include <wx/sstream.h>
#include <wx/xml/xml.h>

#include "device/devicerecord.h"

namespace {

// Linear search over all N_PARMS entries of ParmTable by name. An unknown name records a non-fatal
// failure and returns -1, so the calling test keeps running and fails its own comparison instead.
int parm(const char* name)
{
    for (int i = 0; i < N_PARMS; ++i)
        if (wxString(ParmTable[i].name) == name)
            return i;
    ADD_FAILURE() << "no parameter " << name;
    return -1;
}

// The text is decoded as UTF-8 before parsing so the Cyrillic strings set by change_settings reach
// the parser intact. A failed load is reported together with the offending text, but the document
// is still returned and the test goes on.
std::unique_ptr<wxXmlDocument> parse(const char* xml)
{
    auto doc = std::make_unique<wxXmlDocument>();
    wxStringInputStream in(wxString::FromUTF8(xml));
    EXPECT_TRUE(doc->Load(in)) << xml;
    return doc;
}

// A record whose every saved setting differs from the defaults.
void change_settings(DeviceRecord& r)
{
    r.m_str_devname = "QMT-880-6";
    r.m_NumberDays = 3;
    r.m_str_serial = "777";
    r.m_str_swver = "1.2.3";
    r.m_str_hwver = "4";
    r.m_str_implementation = "opt";
    r.m_DB_suffix = "_777";
    // Cyrillic letters, angle brackets, an ampersand and double quotes in one value make the XML
    // form escape markup and keep non-ASCII text.
    r.m_Rejim = L"Подстанция <1> & \"2\"";
    r.m_IPAddress = "10.0.0.7";
    r.m_ID = "17";
    r.m_Interlive = false;
    r.m_SameColors = true;
    r.m_LabelSize = "9";
    r.m_ValueSize = "30";
    r.m_colourLabelBG1 = wxColour(1, 2, 3);
    r.m_colourLabelFG1 = wxColour(255, 0, 0);
    r.m_colourLabelBG2 = wxColour(10, 20, 30);
    r.m_colourLabelFG2 = wxColour(0, 0, 255);
    r.m_colourValueBG1 = wxColour(40, 50, 60);
    r.m_colourValueFG1 = wxColour(70, 80, 90);
    r.m_colourValueBG2 = wxColour(100, 110, 120);
    r.m_colourValueFG2 = wxColour(130, 140, 150);
    r.m_NHarmonics = "40";
    r.m_CurPage = 2;
    r.m_js = JournalPage{3, "1024", "256", 5, 6};
    r.m_Connection = 1;
    r.m_PortName = "/dev/ttyUSB1";
    r.m_Speed = 7;
    r.m_Parity = 0;
    r.m_DepricatedMode = true;
    r.m_NPh = 3;
    // The periods 2 and 3 make the shown and stored flags disagree for indices 2, 3 and 4 of every
    // six, so swapping the two attributes on save or load would be caught.
    for (int i = 0; i < N_PARMS; ++i) {
        r.m_ShownParms[i] = i % 2 == 0;
        r.m_StoreParms[i] = i % 3 == 0;
        r.m_ParamNames[i] = wxString::Format(L"Параметр %d", i);
    }
    // Slot i gets group 2 + i and number i % 3, so slot 0 is {2, 0}; the round-trip test relies on
    // that slot marking actpwr as plotted.
    for (int i = 0; i < N_PLOT_ITEMS; ++i)
        r.m_Plots[i] = PlotItem{2 + i, i % 3};
    for (int i = 0; i < N_LOG_NAMES; ++i)
        r.m_log_name[i] = wxString::Format("log %d", i);
}

// Validity is compared first because an invalid wxColour carries no meaningful channels. ASSERT_EQ
// in a void helper returns only from the helper, so a validity mismatch skips the RGBA check
// without ending the test.
void expect_same_colour(const wxColour& a, const wxColour& b, const char* what)
{
    ASSERT_EQ(a.IsOk(), b.IsOk()) << what;
    if (a.IsOk()) {
        EXPECT_EQ(a.GetRGBA(), b.GetRGBA()) << what;
    }
}

// Compares the fields carried by both CopySettings and the XML form. Values, clocks, scales, fresh
// flags, m_PlottedParms and m_Changed are left out because each test checks those on its own.
void expect_same_settings(const DeviceRecord& a, const DeviceRecord& b)
{
    EXPECT_EQ(a.m_str_devname, b.m_str_devname);
    EXPECT_EQ(a.m_NumberDays, b.m_NumberDays);
    EXPECT_EQ(a.m_str_serial, b.m_str_serial);
    EXPECT_EQ(a.m_str_swver, b.m_str_swver);
    EXPECT_EQ(a.m_str_hwver, b.m_str_hwver);
    EXPECT_EQ(a.m_str_implementation, b.m_str_implementation);
    EXPECT_EQ(a.m_DB_suffix, b.m_DB_suffix);
    EXPECT_EQ(a.m_Rejim, b.m_Rejim);
    EXPECT_EQ(a.m_IPAddress, b.m_IPAddress);
    EXPECT_EQ(a.m_ID, b.m_ID);
    EXPECT_EQ(a.m_Interlive, b.m_Interlive);
    EXPECT_EQ(a.m_SameColors, b.m_SameColors);
    EXPECT_EQ(a.m_LabelSize, b.m_LabelSize);
    EXPECT_EQ(a.m_ValueSize, b.m_ValueSize);
    expect_same_colour(a.m_colourLabelBG1, b.m_colourLabelBG1, "LabelBG1");
    expect_same_colour(a.m_colourLabelFG1, b.m_colourLabelFG1, "LabelFG1");
    expect_same_colour(a.m_colourLabelBG2, b.m_colourLabelBG2, "LabelBG2");
    expect_same_colour(a.m_colourLabelFG2, b.m_colourLabelFG2, "LabelFG2");
    expect_same_colour(a.m_colourValueBG1, b.m_colourValueBG1, "ValueBG1");
    expect_same_colour(a.m_colourValueFG1, b.m_colourValueFG1, "ValueFG1");
    expect_same_colour(a.m_colourValueBG2, b.m_colourValueBG2, "ValueBG2");
    expect_same_colour(a.m_colourValueFG2, b.m_colourValueFG2, "ValueFG2");
    EXPECT_EQ(a.m_NHarmonics, b.m_NHarmonics);
    EXPECT_EQ(a.m_CurPage, b.m_CurPage);
    EXPECT_EQ(a.m_js.CurPage, b.m_js.CurPage);
    EXPECT_EQ(a.m_js.StartAddress, b.m_js.StartAddress);
    EXPECT_EQ(a.m_js.Length, b.m_js.Length);
    EXPECT_EQ(a.m_js.cur_jn, b.m_js.cur_jn);
    EXPECT_EQ(a.m_js.cur_pn, b.m_js.cur_pn);
    EXPECT_EQ(a.m_Connection, b.m_Connection);
    EXPECT_EQ(a.m_PortName, b.m_PortName);
    EXPECT_EQ(a.m_Speed, b.m_Speed);
    EXPECT_EQ(a.m_Parity, b.m_Parity);
    EXPECT_EQ(a.m_DepricatedMode, b.m_DepricatedMode);
    EXPECT_EQ(a.m_NPh, b.m_NPh);
    EXPECT_EQ(a.m_ShownParms, b.m_ShownParms);
    EXPECT_EQ(a.m_StoreParms, b.m_StoreParms);
    EXPECT_EQ(a.m_ParamNames, b.m_ParamNames);
    // Plot slots are compared field by field so a failure names the slot index.
    for (int i = 0; i < N_PLOT_ITEMS; ++i) {
        EXPECT_EQ(a.m_Plots[i].group, b.m_Plots[i].group) << "slot " << i;
        EXPECT_EQ(a.m_Plots[i].number, b.m_Plots[i].number) << "slot " << i;
    }
    EXPECT_EQ(a.m_log_name, b.m_log_name);
}

// Writes the record as a Data_Item into a document text and reads it back into `into`.
void round_trip(DeviceRecord& from, DeviceRecord& into)
{
    // Saving under a Data_Item root, serialising to text and parsing again tests escaping and text
    // encoding, not only the node tree.
    wxXmlDocument out;
    out.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, "Data_Item"));
    from.SaveXml(out.GetRoot());
    wxString text;
    wxStringOutputStream stream(&text);
    // ASSERT_TRUE returns from round_trip only, leaving `into` unloaded, so the caller's later
    // comparisons fail as well.
    ASSERT_TRUE(out.Save(stream));
    // utf8_str matches the FromUTF8 decoding done in parse.
    auto in = parse(text.utf8_str());
    into.LoadXml(in->GetRoot());
}

} // namespace

// file_name_part keeps ASCII letters, digits, underscore and hyphen and turns every other
// character into a single underscore. For example, "../../etc/x" has six unsafe characters before
// "etc" and one before "x", giving "______etc_x". The multi-byte "№" in "№5" becomes one
// underscore, and empty input stays empty.
TEST(FileNamePart, KeepsSafeCharactersAndReplacesTheRest)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"12345", L"12345"},
        {L"AZaz09_-", L"AZaz09_-"},
        {L"", L""},
        {L"../../etc/x", L"______etc_x"},
        {L"a b\\c:d", L"a_b_c_d"},
        {L"№5", L"_5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name_part(c.in), wxString(c.out)) << wxString(c.in);
}

// Each value array is sized from ParmTable's count. Journal names default to "ЛОГ # n" for the
// first slots, with special names at indices 7, 8 and 14. The address comparison proves ScaleP
// returns a reference into m_Scale, not a copy.
TEST(DeviceRecord, NewRecordHasOneValueArrayPerParameterAndTheDefaultJournalNames)
{
    DeviceRecord r;
    for (int i = 0; i < N_PARMS; ++i)
        EXPECT_EQ(r.m_Values[i].size(), size_t(ParmTable[i].count)) << i;
    EXPECT_EQ(r.m_log_name[0], wxString(L"ЛОГ # 1"));
    EXPECT_EQ(r.m_log_name[6], wxString(L"ЛОГ # 7"));
    EXPECT_EQ(r.m_log_name[7], wxString(L"ЛОГ # 8 (events)"));
    EXPECT_EQ(r.m_log_name[8], wxString(L"Волна"));
    EXPECT_EQ(r.m_log_name[14], wxString(L"Alarm вкл."));
    EXPECT_EQ(&r.ScaleP(), &r.m_Scale[2]);
}

// CopySettings carries the settings and m_PlottedParms across. The destination's values, device
// clock, scales, alarm flag, fresh flags and m_Changed are expected to stay as they were.
TEST(DeviceRecord, CopySettingsLeavesValuesClocksFreshFlagsAndChangedAlone)
{
    DeviceRecord src, dst;
    change_settings(src);
    src.m_PlottedParms[5] = true;
    dst.m_Values[2][3] = 42.5;
    dst.m_DevClock[5] = 2012;
    dst.m_Scale[SCALE_I] = 10.0;
    dst.m_IsAlarm = true;
    dst.m_Fresh.Set(7);
    dst.m_Changed = false;

    src.CopySettings(dst);

    expect_same_settings(src, dst);
    EXPECT_EQ(dst.m_PlottedParms, src.m_PlottedParms);
    EXPECT_EQ(dst.m_Values[2][3], 42.5);
    EXPECT_EQ(dst.m_DevClock[5], 2012);
    EXPECT_EQ(dst.m_Scale[SCALE_I], 10.0);
    EXPECT_TRUE(dst.m_IsAlarm);
    EXPECT_TRUE(dst.m_Fresh.Get(7));
    EXPECT_FALSE(dst.m_Changed);
    // m_Changed is never cleared on src here, so it stays at a new record's value, true.
    EXPECT_TRUE(src.m_Changed);

    src.CopySettings(src); // onto itself: must neither block nor change anything
    // dst already equals src, so comparing against it shows the self-copy altered nothing.
    expect_same_settings(src, dst);
}

// CopyValues moves values, scales, the device clock and fresh flags per index, but not the PC
// clock, which stays 0. A serial new to the GUI record is adopted, the suffix becomes "_" plus the
// serial ("12345" gives "_12345"), and m_Changed is set.
TEST(DeviceRecord, CopyValuesTakesANewSerialOnce)
{
    DeviceRecord thread_side, gui;
    thread_side.m_str_serial = "12345";
    thread_side.m_Values[41][4] = 1.5;
    thread_side.m_Scale[SCALE_U] = 0.01;
    thread_side.m_DevClock[0] = 33;
    thread_side.m_PcClock[0] = 44;
    thread_side.m_Fresh.Set(41);
    gui.m_Changed = false;

    thread_side.CopyValues(gui);
    EXPECT_EQ(gui.m_str_serial, "12345");
    EXPECT_EQ(gui.m_DB_suffix, "_12345");
    EXPECT_TRUE(gui.m_Changed);
    EXPECT_EQ(gui.m_Values[41][4], 1.5);
    EXPECT_EQ(gui.m_Scale[SCALE_U], 0.01);
    EXPECT_EQ(gui.m_DevClock[0], 33);
    EXPECT_EQ(gui.m_PcClock[0], 0);
    EXPECT_TRUE(gui.m_Fresh.Get(41));
    EXPECT_FALSE(gui.m_Fresh.Get(40));

    // A hand-set suffix and a cleared m_Changed survive a second call with the same serial,
    // showing the switch happens once per new serial.
    gui.m_Changed = false;
    gui.m_DB_suffix = "_kept";
    thread_side.CopyValues(gui);
    EXPECT_EQ(gui.m_DB_suffix, "_kept");
    EXPECT_FALSE(gui.m_Changed);
}

TEST(DeviceRecord, CopyValuesKeepsTheDatabaseOnAFailedReadAndSanitisesTheSuffix)
{
    DeviceRecord thread_side, gui;
    gui.m_str_serial = "12345";
    gui.m_DB_suffix = "_12345";
    gui.m_Changed = false;
    thread_side.CopyValues(gui); // empty serial: identification not read
    EXPECT_EQ(gui.m_str_serial, "12345");
    EXPECT_EQ(gui.m_DB_suffix, "_12345");
    EXPECT_FALSE(gui.m_Changed);

    // The serial is stored as read, but the suffix goes through file_name_part. "../x" becomes
    // "___x", and with the leading "_" the suffix is "____x".
    thread_side.m_str_serial = "../x";
    thread_side.CopyValues(gui);
    EXPECT_EQ(gui.m_str_serial, "../x");
    EXPECT_EQ(gui.m_DB_suffix, "____x");
    EXPECT_TRUE(gui.m_Changed);
}

// A dialog's OK while the acquisition named another instrument: the dialog showed the old
// serial's suffix. What the user changed in the dialog goes back, nothing else does.
TEST(DeviceRecord, CopyEditedGivesBackOnlyWhatTheUserChanged)
{
    // fields names the dialog's group, change is applied to the edited copy, and suffix, label and
    // days are the values gui must end with.
    const struct Case {
        const char* name;
        DialogFields fields;
        void (*change)(DeviceRecord&);
        wxString suffix, label;
        int days;
    } cases[] = {
        {"nothing changed", DialogFields::Interface, [](DeviceRecord&) {}, "_2", "14", 7},
        {"a size changed", DialogFields::Interface, [](DeviceRecord& r) { r.m_LabelSize = "17"; },
         "_2", "17", 7},
        {"the suffix typed", DialogFields::Interface, [](DeviceRecord& r) { r.m_DB_suffix = "_mine"; },
         "_mine", "14", 7},
        {"another dialog's field", DialogFields::ReportSetup,
         [](DeviceRecord& r) { r.m_LabelSize = "17"; r.m_DB_suffix = "_1"; }, "_2", "14", 7},
        {"the day count", DialogFields::ReportSetup, [](DeviceRecord& r) { r.m_NumberDays = 3; },
         "_2", "14", 3},
    };
    for (const Case& c : cases) {
        // Each case starts from defaults: label size "14" and 7 days.
        SCOPED_TRACE(c.name);
        DeviceRecord gui, shown, edit, thread_side;
        gui.m_str_serial = "1";
        gui.m_DB_suffix = "_1";
        // shown is the snapshot the dialog opened with and edit is what the user alters; both
        // start with suffix "_1".
        gui.CopySettings(shown);
        gui.CopySettings(edit);
        thread_side.m_str_serial = "2";
        // gui now has serial "2" and suffix "_2", while shown still holds "_1".
        thread_side.CopyValues(gui);  // while the dialog is open
        gui.m_Changed = false;
        c.change(edit);

        // Only fields of the named group where edit differs from shown are written into gui. The
        // Interface group covers label size and suffix, and ReportSetup covers the day count.
        // m_Changed is set even when nothing differed.
        edit.CopyEdited(c.fields, shown, gui);
        EXPECT_EQ(gui.m_str_serial, "2");
        EXPECT_EQ(gui.m_DB_suffix, c.suffix);
        EXPECT_EQ(gui.m_LabelSize, c.label);
        EXPECT_EQ(gui.m_NumberDays, c.days);
        EXPECT_TRUE(gui.m_Changed);
    }
}

// Only IP address, port, speed, parity and connection type count. The parity and connection cases
// rely on a default record having Parity other than 0 and Connection other than 1.
TEST(DeviceRecord, ConnectionDiffersOnlyForConnectionSettings)
{
    const struct {
        const char* what;
        void (*change)(DeviceRecord&);
        bool differs;
    } cases[] = {
        {"same", [](DeviceRecord&) {}, false},
        {"name", [](DeviceRecord& r) { r.m_Rejim = "other"; }, false},
        {"colour", [](DeviceRecord& r) { r.m_colourValueBG2 = wxColour(255, 0, 0); }, false},
        {"address", [](DeviceRecord& r) { r.m_ID = "5"; }, false},
        {"ip", [](DeviceRecord& r) { r.m_IPAddress = "10.1.1.1"; }, true},
        {"port", [](DeviceRecord& r) { r.m_PortName = "/dev/ttyS1"; }, true},
        {"speed", [](DeviceRecord& r) { r.m_Speed = 3; }, true},
        {"parity", [](DeviceRecord& r) { r.m_Parity = 0; }, true},
        {"connection", [](DeviceRecord& r) { r.m_Connection = 1; }, true},
    };
    for (const auto& c : cases) {
        DeviceRecord a, b;
        c.change(b);
        EXPECT_EQ(a.ConnectionDiffers(b), c.differs) << c.what;
    }
}

// GetPlotItem turns a slot's {group, number} into a parameter index, element and series name. For
// example, {2, 1} gives actpwr element 1, "actpwr_L2", and {32, 4} gives harm_pu_L1 element 4 with
// suffix "_H5". It returns false only for groups of zero or below; a positive group whose number
// names nothing returns true but writes no outputs.
TEST(DeviceRecord, GetPlotItemDecodesSlots)
{
    const struct {
        int group, number;
        bool decoded;
        const char* parm; // null: the outputs stay untouched
        int element;
        const char* series;
    } cases[] = {
        {1, 0, true, "ac10sfreq", 0, "ac10sfreq"},
        {1, 2, true, "actpwr", 3, "actpwrSUM"},
        {1, 16, true, "i_n", 0, "i_n"},
        {1, 40, true, "ac10sfreq", 0, "ac10sfreq"},
        {2, 3, true, "actpwr", 3, "actpwr_SUM"},
        {2, 1, true, "actpwr", 1, "actpwr_L2"},
        {11, 0, true, "urms", 0, "urms_L1"},
        {32, 4, true, "harm_pu_L1", 4, "harm_pu_L1_H5"},
        {52, 49, true, "harm_ii_L3", 49, "harm_ii_L3_H50"},
        {53, 0, true, nullptr, 0, nullptr},  // beyond the table
        {2, -1, true, nullptr, 0, nullptr},  // item the plot dialog could not select
        {11, 3, true, nullptr, 0, nullptr},  // three-phase value has no sum
        {32, 50, true, nullptr, 0, nullptr}, // beyond the 50th order
        {0, 5, false, nullptr, 0, nullptr},
        {-1, 0, false, nullptr, 0, nullptr},
    };
    for (const auto& c : cases) {
        DeviceRecord r;
        r.m_Plots[4] = PlotItem{c.group, c.number};
        // Sentinel values show whether GetPlotItem wrote the outputs.
        int p = -7, e = -7;
        wxString name = "untouched";
        EXPECT_EQ(r.GetPlotItem(4, p, e, &name), c.decoded) << c.group << "," << c.number;
        if (c.parm) {
            EXPECT_EQ(p, parm(c.parm)) << c.group << "," << c.number;
            EXPECT_EQ(e, c.element) << c.group << "," << c.number;
            EXPECT_EQ(name, c.series) << c.group << "," << c.number;
        } else {
            EXPECT_EQ(p, -7) << c.group << "," << c.number;
            EXPECT_EQ(e, -7) << c.group << "," << c.number;
            EXPECT_EQ(name, "untouched") << c.group << "," << c.number;
        }
    }
}

// A parameter counts as plotted only if some slot decodes to it. Slot 19 decodes to nothing, so
// only actpwr from slot 0 is true.
TEST(DeviceRecord, IsParmPlottedFollowsThePlotSlots)
{
    DeviceRecord r;
    for (int i = 0; i < N_PARMS; ++i)
        EXPECT_FALSE(r.IsParmPlotted(i)) << i;

    r.m_Plots[0] = PlotItem{2, 0};
    r.m_Plots[19] = PlotItem{53, 0}; // names nothing
    for (int i = 0; i < N_PARMS; ++i)
        EXPECT_EQ(r.IsParmPlotted(i), i == parm("actpwr")) << i;
}

TEST(DeviceRecordXml, RoundTripKeepsEverySavedSetting)
{
    {
        DeviceRecord saved, loaded;
        round_trip(saved, loaded);
        expect_same_settings(saved, loaded);
        // A default record's second label background round-trips as light grey, 192, 192, 192.
        EXPECT_EQ(loaded.m_colourLabelBG2, wxColour(192, 192, 192));
    }
    {
        DeviceRecord saved, loaded;
        change_settings(saved);
        round_trip(saved, loaded);
        expect_same_settings(saved, loaded);
        // m_PlottedParms is not in the file layout; it is rebuilt on load from the plot slots.
        EXPECT_TRUE(loaded.m_PlottedParms[parm("actpwr")]); // slot 0 is {2, 0}
    }
}

// The children come in this fixed order with nothing after them, and scalar settings sit in a
// Value attribute. Booleans are written as "1", and colours use wx colour strings: a name where
// one exists, otherwise "rgb(r, g, b)".
TEST(DeviceRecordXml, WritesTheFileLayout)
{
    DeviceRecord r;
    r.m_colourValueFG2 = wxColour(1, 2, 3);
    wxXmlNode item(wxXML_ELEMENT_NODE, "Data_Item");
    r.SaveXml(&item);

    const char* expected[] = {
        "m_str_devname", "m_NumberDays", "m_str_serial", "m_str_swver", "m_str_hwver",
        "m_str_implementation", "m_DB_suffix", "m_Rejim", "m_IPAddress", "m_ID",
        "m_Interlive", "m_SameColors", "m_LabelSize", "m_ValueSize", "m_colourLabelBG1",
        "m_colourLabelFG1", "m_colourLabelBG2", "m_colourLabelFG2", "m_colourValueBG1",
        "m_colourValueFG1", "m_colourValueBG2", "m_colourValueFG2", "m_NHarmonics",
        "m_CurPage", "m_Connection", "m_PortName", "m_Speed", "m_Parity", "m_DepricatedMode",
        "m_NPh", "Parms", "Plots", "m_js", "LogNames"};
    std::map<std::string, wxString> values;
    // The sibling list is walked in step with the expected names, so a reordered or missing child
    // fails at that position.
    const wxXmlNode* child = item.GetChildren();
    for (const char* name : expected) {
        ASSERT_NE(child, nullptr) << name;
        EXPECT_EQ(child->GetName(), name);
        values[name] = child->GetAttribute("Value");
        if (child->GetName() == "Parms") {
            const wxXmlNode* first = child->GetChildren();
            EXPECT_EQ(first->GetName(), "ac10sfreq");
            EXPECT_EQ(first->GetAttribute("m_ShownParms"), "1");
        }
        child = child->GetNext();
    }
    // No child may follow the last expected one.
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(values["m_Interlive"], "1");
    EXPECT_EQ(values["m_colourLabelBG2"], "light grey");
    EXPECT_EQ(values["m_colourValueFG2"], "rgb(1, 2, 3)");
}

TEST(DeviceRecordXml, LoadEdgeCases)
{
    const struct {
        const char* what;
        const char* xml;
        void (*check)(const DeviceRecord&);
    } cases[] = {
        {"no children keeps the defaults", "<Data_Item/>",
         [](const DeviceRecord& r) {
             DeviceRecord fresh;
             expect_same_settings(fresh, r);
             for (bool plotted : r.m_PlottedParms)
                 EXPECT_FALSE(plotted);
         }},
        {"m_NumberDays without Value", "<Data_Item><m_NumberDays/></Data_Item>",
         [](const DeviceRecord& r) { EXPECT_EQ(r.m_NumberDays, 1); }},
        {"Plots counts positions",
         "<Data_Item><Plots><Other group='3' number='1'/>"
         "<PlotItems group='2' number='0'/></Plots></Data_Item>",
         [](const DeviceRecord& r) {
             // Plot children fill slots by position whatever their name, but a child not named
             // PlotItems is not read, so slot 0 keeps group 0.
             EXPECT_EQ(r.m_Plots[0].group, 0);
             EXPECT_EQ(r.m_Plots[1].group, 2);
             EXPECT_EQ(r.m_Plots[1].number, 0);
             EXPECT_TRUE(r.m_PlottedParms[parm("actpwr")]);
         }},
        {"three LogItems",
         "<Data_Item><LogNames><LogItem m_log_name='a'/><X m_log_name='b'/>"
         "<LogItem/></LogNames></Data_Item>",
         [](const DeviceRecord& r) {
             EXPECT_EQ(r.m_log_name[0], "a");
             EXPECT_EQ(r.m_log_name[1], "b");
             EXPECT_EQ(r.m_log_name[2], "1");
             // Names beyond the listed children keep their defaults.
             EXPECT_EQ(r.m_log_name[3], wxString(L"ЛОГ # 4"));
         }},
        {"Parms child with one attribute",
         "<Data_Item><Parms><urms m_ShownParms='0'/><nosuch m_ShownParms='0'/></Parms>"
         "</Data_Item>",
         [](const DeviceRecord& r) {
             // A Parms child is matched by parameter name. Attributes it lacks read as false or
             // empty, and unknown names are ignored. Neighbouring parameters keep their defaults,
             // including the ParmTable caption.
             const int i = parm("urms");
             EXPECT_FALSE(r.m_ShownParms[i]);
             EXPECT_FALSE(r.m_StoreParms[i]);
             EXPECT_EQ(r.m_ParamNames[i], "");
             EXPECT_TRUE(r.m_ShownParms[i + 1]);
             EXPECT_EQ(r.m_ParamNames[i + 1], ParmTable[i + 1].caption);
         }},
        {"decimal texts",
         "<Data_Item><m_Speed Value=' -12abc'/><m_Parity Value='abc'/><m_NPh/>"
         "<m_CurPage Value='99999999999'/><m_SameColors Value='2'/><m_Interlive/>"
         "</Data_Item>",
         [](const DeviceRecord& r) {
             // Integers are read like strtol: leading spaces and trailing junk are allowed, a
             // non-number or missing Value gives 0, and an overflow clamps to INT_MAX. Any nonzero
             // number is true, and a missing flag is false.
             EXPECT_EQ(r.m_Speed, -12);
             EXPECT_EQ(r.m_Parity, 0);
             EXPECT_EQ(r.m_NPh, 0);
             EXPECT_EQ(r.m_CurPage, INT_MAX);
             EXPECT_TRUE(r.m_SameColors);
             EXPECT_FALSE(r.m_Interlive);
         }},
        {"texts, repeated and missing",
         "<Data_Item><m_Rejim Value='a'/><m_Rejim Value='b'/><m_IPAddress/></Data_Item>",
         [](const DeviceRecord& r) {
             // A repeated element's last value wins, and a missing Value gives an empty string.
             EXPECT_EQ(r.m_Rejim, "b");
             EXPECT_EQ(r.m_IPAddress, "");
         }},
        {"colour forms",
         "<Data_Item><m_colourLabelBG1 Value='#0A0B0C'/><m_colourLabelFG1 Value='nonsense'/>"
         "<m_colourLabelBG2 Value='RED'/><m_colourLabelFG2/></Data_Item>",
         [](const DeviceRecord& r) {
             // Hex and case-insensitive colour names parse; unknown or missing text yields an
             // invalid colour.
             EXPECT_EQ(r.m_colourLabelBG1, wxColour(10, 11, 12));
             EXPECT_FALSE(r.m_colourLabelFG1.IsOk());
             EXPECT_EQ(r.m_colourLabelBG2, wxColour(255, 0, 0));
             EXPECT_FALSE(r.m_colourLabelFG2.IsOk());
         }},
        {"m_js",
         "<Data_Item><m_js><cur_jn Value='4'/><Length/><other Value='9'/></m_js></Data_Item>",
         [](const DeviceRecord& r) {
             // Journal children are read by name, unknown ones are ignored, and fields not
             // mentioned keep their defaults, such as StartAddress "0".
             EXPECT_EQ(r.m_js.cur_jn, 4);
             EXPECT_EQ(r.m_js.Length, "");
             EXPECT_EQ(r.m_js.StartAddress, "0");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record per case lets the checks compare against defaults.
        DeviceRecord r;
        auto doc = parse(c.xml);
        r.LoadXml(doc->GetRoot());
        c.check(r);
    }
}

TEST(DeviceRecordXml, InvalidColourAndNullElementSurviveSaving)
{
    DeviceRecord r;
    // A null element leaves the record unchanged, and an invalid colour must save and load back as
    // invalid.
    r.LoadXml(nullptr);
    r.m_colourValueBG1 = wxColour();
    DeviceRecord loaded;
    round_trip(r, loaded);
    EXPECT_FALSE(loaded.m_colourValueBG1.IsOk());
}
