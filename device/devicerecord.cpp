// The per-slot record: construction, the hand-over between GUI and acquisition thread,
// plot-slot decoding and the settings-file form.
#include "device/devicerecord.h"
#include "device/decimal.h"
#include "device/xmlvalue.h"
#include "device/xmlwriter.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <wx/gdicmn.h>
#include <wx/xml/xml.h>

// Builds the result one character at a time, so it keeps the input's length and only ASCII
// letters, digits, "_" and "-" survive; for example "AB 12/3" becomes "AB_12_3", any non-ASCII
// letter becomes "_", and empty text gives empty text.
wxString file_name_part(const wxString& text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                          (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        out += safe ? c : wxUniChar('_');
    }
    return out;
}

// For example serial "QM/01" gives "_QM_01"; an empty serial would give "_" alone, which
// CopyValues avoids by never renewing the suffix from an empty serial.
wxString db_suffix_for(const wxString& serial)
{
    return "_" + file_name_part(serial);
}

// ---------------------------------------------------------------------------------------
// FreshFlags

FreshFlags::FreshFlags()
{
    // Every flag starts false: nothing has been read yet.
    m_flags.fill(false);
}

bool FreshFlags::Get(int parm) const
{
    // The range check comes before the lock; a lock that cannot be taken also reads as false, that
    // is, not fresh.
    if (parm < 0 || parm >= N_PARMS)
        return false;
    wxMutexLocker lock(m_mutex);
    return lock.IsOk() && m_flags[parm];
}

void FreshFlags::Set(int parm, bool value)
{
    // An index outside the table, or a lock that cannot be taken, drops the write without notice.
    if (parm < 0 || parm >= N_PARMS)
        return;
    wxMutexLocker lock(m_mutex);
    if (lock.IsOk())
        m_flags[parm] = value;
}

// ---------------------------------------------------------------------------------------
// Construction and hand-over

DeviceRecord::DeviceRecord()
    // Built from components: static records are constructed before the toolkit (and its
    // colour database) exists. white, black, light grey as the toolkit defines them.
    : m_colourLabelBG1(255, 255, 255), m_colourLabelFG1(0, 0, 0),
      m_colourLabelBG2(192, 192, 192), m_colourLabelFG2(0, 0, 0),
      m_colourValueBG1(255, 255, 255), m_colourValueFG1(0, 0, 0),
      m_colourValueBG2(192, 192, 192), m_colourValueFG2(0, 0, 0)
{
    for (int i = 0; i < N_PARMS; ++i) {
        // Each value array gets exactly ParmTable[i].count zeros; CopyValues copies into the
        // destination's arrays in place and relies on both records having been sized here from the
        // same table.
        m_Values[i].assign(ParmTable[i].count, 0.0);
        m_ParamNames[i] = ParmTable[i].caption;
    }
    m_PlottedParms.fill(false);
    m_ShownParms.fill(true);
    m_StoreParms.fill(true);
    // Fifteen names in all (N_LOG_NAMES): "ЛОГ # 1" to "ЛОГ # 7" at 0..6, log 8 marked as the
    // events log at 7, then the seven action names at 8..14.
    for (int i = 0; i < 7; ++i)
        m_log_name[i] = wxString::Format(L"ЛОГ # %d", i + 1);
    m_log_name[7] = wxString::Format(L"ЛОГ # %d (events)", 8);
    static const wchar_t* const actions[] = {L"Волна",  L"Реле выкл.",  L"Реле вкл.",
                                             L"Ресет",  L"Послать UDP", L"Alarm выкл.",
                                             L"Alarm вкл."};
    for (int i = 0; i < 7; ++i)
        m_log_name[8 + i] = actions[i];
}

// wxColour shares its data through a non-atomic count; the thread-side record must not
// share it with the GUI-side one.
static wxColour own_colour(const wxColour& c)
{
    // Rebuilt from its components so the copy owns its data; an invalid colour stays invalid.
    return c.IsOk() ? wxColour(c.Red(), c.Green(), c.Blue(), c.Alpha()) : wxColour();
}

void DeviceRecord::CopySettings(DeviceRecord& dst) const
{
    // Copying onto itself would take its own mutex for nothing, so it returns at once; only dst's
    // mutex is taken, this record is read without its own.
    if (&dst == this)
        return;
    wxMutexLocker lock(dst.m_Mutex);
    if (!lock.IsOk())
        return;
    dst.m_CircleLoadMax = m_CircleLoadMax;
    dst.m_CircleLoadMin = m_CircleLoadMin;
    dst.m_str_devname = m_str_devname;
    dst.m_NumberDays = m_NumberDays;
    dst.m_str_serial = m_str_serial;
    dst.m_str_swver = m_str_swver;
    dst.m_str_hwver = m_str_hwver;
    dst.m_str_implementation = m_str_implementation;
    dst.m_DB_suffix = m_DB_suffix;
    dst.m_Rejim = m_Rejim;
    dst.m_IPAddress = m_IPAddress;
    dst.m_ID = m_ID;
    dst.m_Interlive = m_Interlive;
    dst.m_SameColors = m_SameColors;
    dst.m_LabelSize = m_LabelSize;
    dst.m_ValueSize = m_ValueSize;
    // Each colour goes through own_colour so that the two records never share colour data between
    // threads.
    dst.m_colourLabelBG1 = own_colour(m_colourLabelBG1);
    dst.m_colourLabelFG1 = own_colour(m_colourLabelFG1);
    dst.m_colourLabelBG2 = own_colour(m_colourLabelBG2);
    dst.m_colourLabelFG2 = own_colour(m_colourLabelFG2);
    dst.m_colourValueBG1 = own_colour(m_colourValueBG1);
    dst.m_colourValueFG1 = own_colour(m_colourValueFG1);
    dst.m_colourValueBG2 = own_colour(m_colourValueBG2);
    dst.m_colourValueFG2 = own_colour(m_colourValueFG2);
    dst.m_NHarmonics = m_NHarmonics;
    dst.m_CurPage = m_CurPage;
    dst.m_js = m_js;
    dst.m_Connection = m_Connection;
    dst.m_PortName = m_PortName;
    dst.m_Speed = m_Speed;
    dst.m_Parity = m_Parity;
    dst.m_DepricatedMode = m_DepricatedMode;
    dst.m_NPh = m_NPh;
    dst.m_ShownParms = m_ShownParms;
    dst.m_StoreParms = m_StoreParms;
    dst.m_PlottedParms = m_PlottedParms;
    dst.m_ParamNames = m_ParamNames;
    dst.m_Plots = m_Plots;
    dst.m_log_name = m_log_name;
}

void DeviceRecord::CopyValues(DeviceRecord& dst) const
{
    if (&dst == this)
        return;
    wxMutexLocker lock(dst.m_Mutex);
    if (!lock.IsOk())
        return;
    // The values are copied into dst's existing vectors, not assigned, so dst's arrays keep their
    // storage; both have the lengths the constructor gave them.
    std::copy(std::begin(m_Scale), std::end(m_Scale), dst.m_Scale);
    dst.m_IsAlarm = m_IsAlarm;
    for (int i = 0; i < N_PARMS; ++i)
        std::copy(m_Values[i].begin(), m_Values[i].end(), dst.m_Values[i].begin());
    dst.m_str_devname = m_str_devname;
    dst.m_str_swver = m_str_swver;
    dst.m_str_hwver = m_str_hwver;
    dst.m_str_implementation = m_str_implementation;
    std::copy(std::begin(m_DevClock), std::end(m_DevClock), dst.m_DevClock);
    dst.m_CircleLoadMax = m_CircleLoadMax;
    dst.m_CircleLoadMin = m_CircleLoadMin;
    // FreshFlags cannot be copied: each flag is read and set through its own mutex, which is why
    // this may run while dst.m_Mutex is held.
    for (int i = 0; i < N_PARMS; ++i)
        dst.m_Fresh.Set(i, m_Fresh.Get(i));
    // An empty serial means the identification read failed: keep the database we had.
    if (!m_str_serial.empty() && dst.m_str_serial != m_str_serial) {
        dst.m_str_serial = m_str_serial;
        dst.m_DB_suffix = db_suffix_for(m_str_serial);
        dst.m_Changed = true;
    }
}

namespace {

// A plain function is preferred over the template for wxColour arguments, so colours written by
// CopyEdited go through own_colour while every other type is assigned directly.
void assign(wxColour& dst, const wxColour& src)
{
    dst = own_colour(src);
}

template <class T>
void assign(T& dst, const T& src)
{
    dst = src;
}

// The members each dialog of the tree binds to its controls; f gets a pointer to member.
template <class F>
void for_each_dialog_field(DialogFields fields, F&& f)
{
    // A member bound by a dialog but absent from its case here is never copied back on OK, so an
    // edit to it would be lost.
    switch (fields) {
    case DialogFields::Interface:
        f(&DeviceRecord::m_CurPage);
        f(&DeviceRecord::m_colourLabelBG1);
        f(&DeviceRecord::m_colourLabelFG1);
        f(&DeviceRecord::m_colourLabelBG2);
        f(&DeviceRecord::m_colourLabelFG2);
        f(&DeviceRecord::m_colourValueBG1);
        f(&DeviceRecord::m_colourValueFG1);
        f(&DeviceRecord::m_colourValueBG2);
        f(&DeviceRecord::m_colourValueFG2);
        f(&DeviceRecord::m_LabelSize);
        f(&DeviceRecord::m_ValueSize);
        f(&DeviceRecord::m_NHarmonics);
        f(&DeviceRecord::m_Interlive);
        f(&DeviceRecord::m_SameColors);
        f(&DeviceRecord::m_NPh);
        f(&DeviceRecord::m_Connection);
        f(&DeviceRecord::m_PortName);
        f(&DeviceRecord::m_Speed);
        f(&DeviceRecord::m_ID);
        f(&DeviceRecord::m_Parity);
        f(&DeviceRecord::m_IPAddress);
        f(&DeviceRecord::m_DepricatedMode);
        f(&DeviceRecord::m_DB_suffix);
        f(&DeviceRecord::m_log_name);
        f(&DeviceRecord::m_ShownParms);
        f(&DeviceRecord::m_StoreParms);
        f(&DeviceRecord::m_ParamNames);
        break;
    case DialogFields::Charts:
        f(&DeviceRecord::m_Plots);
        f(&DeviceRecord::m_PlottedParms);
        break;
    case DialogFields::DeviceSetup:
        f(&DeviceRecord::m_js);
        break;
    case DialogFields::ReportSetup:
        f(&DeviceRecord::m_NumberDays);
        break;
    }
}

} // namespace

void DeviceRecord::CopyEdited(DialogFields fields, const DeviceRecord& shown,
                              DeviceRecord& dst) const
{
    if (&dst == this)
        return;
    // A lock that cannot be taken drops the whole edit, m_Changed included.
    wxMutexLocker lock(dst.m_Mutex);
    if (!lock.IsOk())
        return;
    // Only a field the user changed: one the dialog showed as it was (the suffix above
    // all) may have been renewed in dst meanwhile.
    for_each_dialog_field(fields, [&](auto DeviceRecord::*member) {
        // The members only need operator==; JournalPage and PlotItem define it and std::array
        // compares element by element. A member equal to what the dialog showed is left as dst has
        // it now.
        if (!(this->*member == shown.*member))
            assign(dst.*member, this->*member);
    });
    // Set even when no field differed, so OK without changes still marks the record changed.
    dst.m_Changed = true;
}

bool DeviceRecord::ConnectionDiffers(const DeviceRecord& other)
{
    // Only the five link fields are compared; a lock that cannot be taken reads as "no
    // difference".
    wxMutexLocker lock(m_Mutex);
    if (!lock.IsOk())
        return false;
    return m_Connection != other.m_Connection || m_PortName != other.m_PortName ||
           m_Speed != other.m_Speed || m_Parity != other.m_Parity ||
           m_IPAddress != other.m_IPAddress;
}

// ---------------------------------------------------------------------------------------
// Plot slots

bool DeviceRecord::GetPlotItem(int slot, int& parm, int& element, wxString* name) const
{
    if (slot < 0 || slot >= N_PLOT_ITEMS)
        return false;
    const PlotItem& item = m_Plots[slot];
    if (item.group <= 0)
        return false;

    if (item.group == 1) {
        // A number beyond the main parameters falls back to parameter 0.
        parm = 0;
        element = 0;
        if (name)
            *name = ParmTable[0].name;
        // k counts only parameters with 1 or 4 values, and item.number picks the k-th of them.
        // With counts 1, 4, 50, 4 in the table, number 1 picks the second entry, element 3 (the
        // SUM value) and the name plus "SUM"; number 2 picks the fourth entry.
        int k = 0;
        for (int i = 0; i < N_PARMS; ++i) {
            const int count = ParmTable[i].count;
            if (count != 1 && count != 4)
                continue;
            if (k++ != item.number)
                continue;
            parm = i;
            if (name)
                *name = ParmTable[i].name;
            if (count == 4) {
                element = 3;
                if (name)
                    *name += "SUM";
            }
            break;
        }
        return true;
    }

    // Here k counts every parameter with more than one value and group - 2 picks one. With counts
    // 1, 4, 50, 4, group 2 picks the second entry and group 3 the third; a group past the last
    // such parameter ends the loop and returns true with the outputs untouched.
    int k = 0;
    for (int i = 0; i < N_PARMS; ++i) {
        const int count = ParmTable[i].count;
        if (count == 1 || k++ != item.group - 2)
            continue;
        // An element the parameter does not have (the plot dialog stores -1 for an item
        // it could not select) names nothing rather than a value outside the array.
        if (item.number < 0 || item.number >= count)
            return true;
        parm = i;
        element = item.number;
        if (name) {
            *name = ParmTable[i].name;
            // The 50-value check comes first, so element 3 of a harmonic parameter is named "_H4",
            // not "_SUM"; for a 4-value parameter number 0 gives "_L1" and number 3 "_SUM".
            if (count == 50)
                *name += wxString::Format("_H%d", item.number + 1);
            else if (item.number == 3)
                *name += "_SUM";
            else
                *name += wxString::Format("_L%d", item.number + 1);
        }
        return true;
    }
    return true;
}

int DeviceRecord::HarmonicsInUse() const
{
    constexpr int kMaxHarmonics = 50;
    // For example "7" gives 7, "0" gives 1 and "99" gives 50.
    return std::clamp(leading_int(m_NHarmonics), 1, kMaxHarmonics);
}

bool DeviceRecord::IsParmPlotted(int parm) const
{
    for (int slot = 0; slot < N_PLOT_ITEMS; ++slot) {
        // p is preset to -1 so that a slot returning true with its outputs untouched never counts
        // as any parameter.
        int p = -1, e = -1;
        if (GetPlotItem(slot, p, e) && p == parm)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Settings file

namespace {

wxString decimal(int value)
{
    // Decimal text of an int; ValueReader passes it to value_of as the text that a missing value
    // stands for.
    return wxString::Format("%d", value);
}

// Works before the application object has made the toolkit's database.
wxColourDatabase& colour_database()
{
    // Before the toolkit has made its database a function-local one is built on first use and kept
    // for the rest of the program.
    if (wxTheColourDatabase)
        return *wxTheColourDatabase;
    static wxColourDatabase own;
    return own;
}

wxString colour_text(const wxColour& c)
{
    // An invalid colour is written as empty text, which parse_colour reads back as invalid.
    if (!c.IsOk())
        return wxString();
    const auto rgb = [&c] { return wxString::Format("rgb(%d, %d, %d)", c.Red(), c.Green(), c.Blue()); };
    if (c.Alpha() != wxALPHA_OPAQUE)
        return rgb();
    // The database is searched name by name, and the settings file of 1024 instruments asks
    // for the same few colours 8192 times: the answers are kept (per thread, a few at most).
    thread_local std::unordered_map<uint32_t, wxString> known;
    // The three 8-bit channels packed into one key, for example (192, 192, 192) gives 0xC0C0C0;
    // alpha is left out because only opaque colours reach this line.
    const uint32_t key = static_cast<uint32_t>(c.Red()) << 16 | static_cast<uint32_t>(c.Green()) << 8 | c.Blue();
    const auto it = known.find(key);
    if (it != known.end())
        return it->second;
    const wxString name = colour_database().FindName(c);
    // A name the database knows is stored in lower case; a colour it does not know falls back to
    // the rgb(...) form.
    const wxString text = name.empty() ? rgb() : name.Lower();
    // At 256 entries the cache is emptied as a whole, which bounds its size without tracking use.
    if (known.size() >= 256)
        known.clear();
    known.emplace(key, text);
    return text;
}

// The toolkit's own names first: they are what colour_text writes, and GTK's parser
// reads some of them ("light grey") as other shades.
wxColour parse_colour(const wxString& text)
{
    if (text.empty())
        return wxColour();
    // Looked up by database name first; wxColour::Set then parses other forms such as the rgb(...)
    // text written above, and text that neither accepts gives an invalid colour.
    wxColour c = colour_database().Find(text);
    if (c.IsOk())
        return c;
    if (c.Set(text))
        return c;
    return wxColour();
}

const wxXmlNode* first_element(const wxXmlNode* node)
{
    // Skips text and comment nodes such as the whitespace between elements.
    const wxXmlNode* child = node->GetChildren();
    while (child && child->GetType() != wxXML_ELEMENT_NODE)
        child = child->GetNext();
    return child;
}

const wxXmlNode* next_element(const wxXmlNode* node)
{
    const wxXmlNode* child = node->GetNext();
    while (child && child->GetType() != wxXML_ELEMENT_NODE)
        child = child->GetNext();
    return child;
}

// The single-value members in the order SaveXml writes them. f gets (name, member) and,
// for integers, the value a missing attribute stands for.
template <class Record, class F>
void for_each_value(Record& r, F&& f)
{
    // This order is the order of the file's value elements. Only integers carry the third
    // argument; strings, bools and colours have overloads without it in both the writer and the
    // reader.
    f("m_str_devname", r.m_str_devname);
    f("m_NumberDays", r.m_NumberDays, 1);
    f("m_str_serial", r.m_str_serial);
    f("m_str_swver", r.m_str_swver);
    f("m_str_hwver", r.m_str_hwver);
    f("m_str_implementation", r.m_str_implementation);
    f("m_DB_suffix", r.m_DB_suffix);
    f("m_Rejim", r.m_Rejim);
    f("m_IPAddress", r.m_IPAddress);
    f("m_ID", r.m_ID);
    f("m_Interlive", r.m_Interlive);
    f("m_SameColors", r.m_SameColors);
    f("m_LabelSize", r.m_LabelSize);
    f("m_ValueSize", r.m_ValueSize);
    f("m_colourLabelBG1", r.m_colourLabelBG1);
    f("m_colourLabelFG1", r.m_colourLabelFG1);
    f("m_colourLabelBG2", r.m_colourLabelBG2);
    f("m_colourLabelFG2", r.m_colourLabelFG2);
    f("m_colourValueBG1", r.m_colourValueBG1);
    f("m_colourValueFG1", r.m_colourValueFG1);
    f("m_colourValueBG2", r.m_colourValueBG2);
    f("m_colourValueFG2", r.m_colourValueFG2);
    f("m_NHarmonics", r.m_NHarmonics);
    f("m_CurPage", r.m_CurPage, 0);
    f("m_Connection", r.m_Connection, 0);
    f("m_PortName", r.m_PortName);
    f("m_Speed", r.m_Speed, 0);
    f("m_Parity", r.m_Parity, 0);
    f("m_DepricatedMode", r.m_DepricatedMode);
    f("m_NPh", r.m_NPh, 0);
}

struct ValueWriter {
    XmlSink& out;
    void operator()(const char* name, const wxString& v) const { out.Value(name, v); }
    // The default for a missing value matters only when reading and is ignored here.
    void operator()(const char* name, int v, int) const { out.Value(name, v); }
    // A bool is written as 1 or 0.
    void operator()(const char* name, bool v) const { out.Value(name, v ? 1 : 0); }
    void operator()(const char* name, const wxColour& v) const { out.Value(name, colour_text(v)); }
};

struct ValueReader {
    const wxXmlNode* child;
    // Each call compares its name with the current child, so one pass of for_each_value changes at
    // most the member of that name, and an element with an unknown name changes nothing.
    bool matches(const char* name) const { return child->GetName() == name; }
    void operator()(const char* name, wxString& v) const
    {
        if (matches(name))
            v = value_of(child, wxString());
    }
    void operator()(const char* name, int& v, int missing) const
    {
        if (matches(name))
            v = leading_int(value_of(child, decimal(missing)));
    }
    void operator()(const char* name, bool& v) const
    {
        if (matches(name))
            v = leading_int(value_of(child, "0")) != 0;
    }
    void operator()(const char* name, wxColour& v) const
    {
        if (matches(name))
            v = parse_colour(value_of(child, wxString()));
    }
};

int parm_index(const wxString& name)
{
    // Linear search by the table's name; -1 for a name the table does not have.
    for (int i = 0; i < N_PARMS; ++i)
        if (name == ParmTable[i].name)
            return i;
    return -1;
}

} // namespace

void DeviceRecord::SaveXml(wxXmlNode* parent)
{
    // Without a parent nothing is written.
    if (!parent)
        return;
    XmlTreeSink out(parent);
    SaveXml(out);
}

void DeviceRecord::SaveXml(XmlSink& out)
{
    wxMutexLocker lock(m_Mutex);
    if (!lock.IsOk())
        return;
    // The cast makes for_each_value hand out const references, so the writing walk cannot change a
    // member.
    for_each_value(static_cast<const DeviceRecord&>(*this), ValueWriter{out});

    out.Start("Parms");
    for (int i = 0; i < N_PARMS; ++i) {
        out.Start(ParmTable[i].name);
        out.Attribute("m_ShownParms", m_ShownParms[i] ? 1 : 0);
        out.Attribute("m_StoreParms", m_StoreParms[i] ? 1 : 0);
        out.Attribute("m_ParamNames", m_ParamNames[i]);
        out.End();
    }
    out.End();

    out.Start("Plots");
    // All 20 slots are written in slot order, empty ones included; LoadXml assigns them back by
    // position.
    for (const PlotItem& item : m_Plots) {
        out.Start("PlotItems");
        out.Attribute("group", item.group);
        out.Attribute("number", item.number);
        out.End();
    }
    out.End();

    out.Start("m_js");
    out.Value("CurPage", m_js.CurPage);
    out.Value("StartAddress", m_js.StartAddress);
    out.Value("Length", m_js.Length);
    out.Value("cur_jn", m_js.cur_jn);
    out.Value("cur_pn", m_js.cur_pn);
    out.End();

    out.Start("LogNames");
    for (const wxString& name : m_log_name) {
        out.Start("LogItem");
        out.Attribute("m_log_name", name);
        out.End();
    }
    out.End();
}

void DeviceRecord::LoadXml(const wxXmlNode* node)
{
    wxMutexLocker lock(m_Mutex);
    // A lock that cannot be taken leaves the record as it was; elements the file lacks keep their
    // current values.
    if (!lock.IsOk())
        return;
    for (const wxXmlNode* child = node ? first_element(node) : nullptr; child;
         child = next_element(child)) {
        const wxString& name = child->GetName();
        if (name == "Parms") {
            for (const wxXmlNode* p = first_element(child); p; p = next_element(p)) {
                const int i = parm_index(p->GetName());
                // Unknown parameter names are skipped, so the parameters the table still knows
                // load from a file written with another table.
                if (i < 0)
                    continue;
                // A missing attribute reads as "0": that parameter is neither shown nor stored.
                m_ShownParms[i] = leading_int(p->GetAttribute("m_ShownParms", "0")) != 0;
                m_StoreParms[i] = leading_int(p->GetAttribute("m_StoreParms", "0")) != 0;
                m_ParamNames[i] = p->GetAttribute("m_ParamNames", wxString());
            }
        } else if (name == "Plots") {
            int k = 0;
            for (const wxXmlNode* p = first_element(child); p && k < N_PLOT_ITEMS;
                 p = next_element(p), ++k) {
                if (p->GetName() != "PlotItems")
                    continue;
                // Neither value is checked here: GetPlotItem treats groups and elements that name
                // nothing.
                m_Plots[k].group = leading_int(p->GetAttribute("group", "0"));
                m_Plots[k].number = leading_int(p->GetAttribute("number", "0"));
            }
        } else if (name == "m_js") {
            for (const wxXmlNode* p = first_element(child); p; p = next_element(p)) {
                const wxString& key = p->GetName();
                if (key == "CurPage")
                    m_js.CurPage = leading_int(value_of(p, "0"));
                else if (key == "StartAddress")
                    m_js.StartAddress = value_of(p, wxString());
                else if (key == "Length")
                    m_js.Length = value_of(p, wxString());
                else if (key == "cur_jn")
                    m_js.cur_jn = leading_int(value_of(p, "0"));
                else if (key == "cur_pn")
                    m_js.cur_pn = leading_int(value_of(p, "0"));
            }
        } else if (name == "LogNames") {
            int k = 0;
            // Names go by position, at most 15; a LogItem without the attribute gets "1".
            for (const wxXmlNode* p = first_element(child); p && k < N_LOG_NAMES;
                 p = next_element(p), ++k)
                m_log_name[k] = p->GetAttribute("m_log_name", "1");
        } else {
            // Every other element is offered to each single-value member; one matching no name is
            // ignored.
            for_each_value(*this, ValueReader{child});
        }
    }
    // The plotted flags are not stored in the file but derived from the loaded slots;
    // IsParmPlotted needs m_Mutex, which is still held here.
    for (int i = 0; i < N_PARMS; ++i)
        m_PlottedParms[i] = IsParmPlotted(i);
}
