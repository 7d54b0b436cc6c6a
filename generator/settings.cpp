/*
 * Reads the ReportData element of the settings file into the global g_GeneratorSettings. keys_of
 * builds a table of element names, each with a kind and a pointer to the field it fills.
 * ReadReportData matches each child element against that table, and apply converts the child's
 * Value attribute by kind. Texts are converted to Windows-1251 before use, while the database path
 * keeps its UTF-8 bytes.
 */
#include "generator/settings.h"

#include "generator/numtext.h"

#include <vector>
#include <wx/strconv.h>
#include <wx/xml/xml.h>

GeneratorSettings g_GeneratorSettings;

// dt_begin starts invalid, which execute tests before making any day.
GeneratorSettings::GeneratorSettings() : CurrentPage(0), Unom(0) {}
GeneratorSettings::~GeneratorSettings() = default;

bool ToWindows1251(const wxString& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    // Built once, on first use, and shared by every later call.
    static const wxCSConv cp1251("windows-1251");
    const wxCharBuffer bytes = text.mb_str(cp1251);
    // mb_str gives an empty buffer when a character cannot be converted. Since text is not empty
    // here, an empty result means failure.
    if (bytes.length() == 0)
        return false;
    out.assign(bytes.data(), bytes.length());
    return true;
}

namespace {

enum class Kind { Text, Path, Date, Page, Unom };

struct Key {
    wxString name;
    Kind kind;
    void* target;
};

// Each name is the stem followed by index plus first: "Header" with first 1 gives
// Header1..Header4, and "Page1_1_" with first 0 gives Page1_1_0 and Page1_1_1.
void add_texts(std::vector<Key>& keys, const char* stem, std::string* texts, int n, int first)
{
    for (int i = 0; i < n; ++i)
        keys.push_back({wxString::Format("%s%d", stem, i + first), Kind::Text, &texts[i]});
}

// The 63 keys of the element, each with the field it fills.
std::vector<Key> keys_of(GeneratorSettings& s)
{
    // The targets point into s, so the table is good only while s lives. ReadReportData builds it
    // on the global for each element.
    std::vector<Key> k;
    k.push_back({"CurrentPage", Kind::Page, &s.CurrentPage});
    add_texts(k, "Header", s.Header, 4, 1);
    add_texts(k, "LeftHeader", s.LeftHeader, 5, 1);
    add_texts(k, "RightHeader", s.RightHeader, 4, 1);
    add_texts(k, "Approve", s.Approve, 3, 1);
    add_texts(k, "Main", s.Main, 4, 1);
    add_texts(k, "Footer", s.Footer, 2, 1);
    add_texts(k, "Page1_1_", s.Page1_1, 2, 0);
    add_texts(k, "Page1_2_", s.Page1_2, 1, 0);
    add_texts(k, "Page1_3_", s.Page1_3, 3, 0);
    k.push_back({"dt_begin", Kind::Date, &s.dt_begin});
    k.push_back({"n_Dayes", Kind::Text, &s.n_Dayes});
    add_texts(k, "Page1_5_", s.Page1_5, 1, 0);
    add_texts(k, "Page1_6_", s.Page1_6, 4, 0);
    add_texts(k, "Page1_7_", s.Page1_7, 6, 0);
    add_texts(k, "Page1_8_", s.Page1_8, 1, 0);
    add_texts(k, "att_Header_", s.att_Header, 4, 0);
    add_texts(k, "dt_max_load_begin_", s.dt_max_load_begin, 7, 0);
    add_texts(k, "dt_max_load_end_", s.dt_max_load_end, 7, 0);
    k.push_back({"Unom", Kind::Unom, &s.Unom});
    k.push_back({"DB", Kind::Path, &s.DB});
    return k;
}

void apply(const Key& key, const wxXmlNode* child)
{
    // Only CurrentPage has a default: a child without Value sets it to 0, while every other kind
    // keeps its field.
    const wxString raw = child->GetAttribute("Value", key.kind == Kind::Page ? "0" : "");
    if (key.kind == Kind::Path) {
        if (!raw.empty())
            *static_cast<std::string*>(key.target) = raw.utf8_str().data();
        return;
    }
    std::string text;
    if (!ToWindows1251(raw, text))
        text.clear();
    switch (key.kind) {
    case Kind::Text:
        if (!text.empty())
            *static_cast<std::string*>(key.target) = text;
        break;
    case Kind::Date: {
        if (text.empty())
            break;
        wxDateTime dt;
        // The Windows-1251 bytes are read as ISO-8859-1, which leaves digits, dots, colons and
        // spaces unchanged. The whole text must match dd.mm.yyyy hh:mm:ss, with nothing trailing,
        // or the field keeps its value.
        const wxString value(text.c_str(), wxConvISO8859_1);
        wxString::const_iterator end;
        if (dt.ParseFormat(value, "%d.%m.%Y %H:%M:%S", &end) && end == value.end())
            *static_cast<wxDateTime*>(key.target) = dt;
        break;
    }
    case Kind::Page:
        *static_cast<int*>(key.target) = LeadingInt(text);
        break;
    case Kind::Unom:
        if (!text.empty())
            *static_cast<int*>(key.target) = LeadingInt(text);
        break;
    case Kind::Path:
        break;
    }
}

} // namespace

bool ReadReportData(const wxXmlNode* element)
{
    if (!element)
        return true;
    const std::vector<Key> keys = keys_of(g_GeneratorSettings);
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        for (const Key& key : keys) {
            // The first key with the child's name is applied; a child with an unknown name is
            // ignored.
            if (child->GetName() == key.name) {
                apply(key, child);
                break;
            }
        }
    }
    return true;
}
