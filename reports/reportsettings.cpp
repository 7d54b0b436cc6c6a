// The report records and their settings-file form. Both records are described by one
// key list each (in writing order); saving and loading walk that list.
#include "reports/reportsettings.h"

#include "device/decimal.h"
#include "device/xmlwriter.h"

#include <climits>
#include <vector>
#include <wx/xml/xml.h>

// CurrentPage and Unom start at 0; the strings start empty, and dt_begin, built by default, stays
// invalid until a default or a loaded value sets it.
ReportSettings::ReportSettings() : CurrentPage(0), Unom(0) {}
ReportSettings::~ReportSettings() = default;

// Every int, the norm shifts included, starts at 0, so the `R()` that assign_defaults assigns also
// zeroes the shifts; Serial and all texts start empty.
Report2010Settings::Report2010Settings()
    : CurrentPage(0), Unom(0), DUML1(0), DUML2(0), DUML3(0), DUPL1(0), DUPL2(0), DUPL3(0),
      F95M(0), F95P(0), F100M(0), F100P(0), K2U95(0), K0U95(0), K2U100(0), K0U100(0),
      FST(0), FLT(0)
{
}
Report2010Settings::~Report2010Settings() = default;

// In this order: destroyed at exit in the reverse one, the 2010 record first.
ReportSettings g_ReportData;
Report2010Settings g_Report2010Data;

namespace {

const char* const DATE_FORMAT = "%d.%m.%Y %H:%M:%S";

// How a key's value is written and read back.
enum class Kind {
    Text,   // non-empty value replaces
    Days,   // text; only a count the reports can use ("1".."7") replaces
    Date,   // dt_begin
    Page,   // CurrentPage: always stored, absent = 0
    Unom,   // non-empty value in 0..3 replaces
    Shift,  // absent = 0; a non-empty value replaces, bounded to -20..20
};

// One settings key bound to a member of one record; target points into the record that fields_of
// was given, so a list lives no longer than that record, and kind decides the cast: wxString for
// Text and Days, wxDateTime for Date, int for the rest.
struct Field {
    wxString key;
    Kind kind;
    void* target;
};

using Fields = std::vector<Field>;

// NoDigits and Overflow are kept apart because CurrentPage reads no digits as 0 but drops an
// overflowing number.
enum class Parse { Ok, NoDigits, Overflow };

// Decimal integer as the settings file holds it: leading blanks, optional sign, digits,
// anything after them ignored. out is written only on Ok.
Parse read_decimal(const wxString& text, int& out)
{
    bool digits = false;
    // The digits flag, not the value, tells "0" from text with no number in it.
    const long long value = leading_decimal(text, &digits);
    if (!digits)
        return Parse::NoDigits;
    // Checked on the wide value before narrowing: "3000000000" gives Overflow and leaves out as it
    // was.
    if (value > INT_MAX || value < INT_MIN)
        return Parse::Overflow;
    out = static_cast<int>(value);
    return Parse::Ok;
}

// Binds n consecutive strings to keys numbered from first: stem "Header", n 4, first 1 gives
// Header1..Header4 for texts[0..3]; stem "Page1_1_", first 0 gives Page1_1_0 and Page1_1_1.
void add_texts(Fields& f, const wxString& stem, wxString* texts, int n, int first)
{
    for (int i = 0; i < n; ++i)
        f.push_back({wxString::Format("%s%d", stem, i + first), Kind::Text, &texts[i]});
}

// Fields 1 to 14, common to both records.
template <class R>
void add_common_head(Fields& f, R& r)
{
    // The order of the push_back calls is the order the keys are written in.
    f.push_back({"CurrentPage", Kind::Page, &r.CurrentPage});
    add_texts(f, "Header", r.Header, 4, 1);
    add_texts(f, "LeftHeader", r.LeftHeader, 5, 1);
    add_texts(f, "RightHeader", r.RightHeader, 4, 1);
    add_texts(f, "Approve", r.Approve, 3, 1);
    add_texts(f, "Main", r.Main, 4, 1);
    add_texts(f, "Footer", r.Footer, 2, 1);
    add_texts(f, "Page1_1_", r.Page1_1, 2, 0);
    add_texts(f, "Page1_2_", r.Page1_2, 1, 0);
    add_texts(f, "Page1_3_", r.Page1_3, 3, 0);
    f.push_back({"dt_begin", Kind::Date, &r.dt_begin});
    f.push_back({"n_Dayes", Kind::Days, &r.n_Dayes});
    add_texts(f, "Page1_5_", r.Page1_5, 1, 0);
    add_texts(f, "Page1_6_", r.Page1_6, 4, 0);
}

// The 13109 list adds six Page1_7 cells, Page1_8 and the seven maximum-load windows before Unom
// and DB.
Fields fields_of(ReportSettings& r)
{
    Fields f;
    add_common_head(f, r);
    add_texts(f, "Page1_7_", r.Page1_7, 6, 0);
    add_texts(f, "Page1_8_", r.Page1_8, 1, 0);
    add_texts(f, "att_Header_", r.att_Header, 4, 0);
    add_texts(f, "dt_max_load_begin_", r.dt_max_load_begin, 7, 0);
    add_texts(f, "dt_max_load_end_", r.dt_max_load_end, 7, 0);
    f.push_back({"Unom", Kind::Unom, &r.Unom});
    f.push_back({"DB", Kind::Text, &r.DB});
    return f;
}

// The 2010 list has four Page1_7 cells and no Page1_8 or load windows; the norm shifts follow DB,
// and Serial has no entry, so it is neither saved nor loaded.
Fields fields_of(Report2010Settings& r)
{
    Fields f;
    add_common_head(f, r);
    add_texts(f, "Page1_7_", r.Page1_7, 4, 0);
    add_texts(f, "att_Header_", r.att_Header, 4, 0);
    f.push_back({"Unom", Kind::Unom, &r.Unom});
    f.push_back({"DB", Kind::Text, &r.DB});
    // Writing order of the file, not the declaration order.
    const std::pair<const char*, int*> shifts[] = {
        {"DUML1", &r.DUML1},   {"DUML2", &r.DUML2},   {"DUML3", &r.DUML3},
        {"DUPL1", &r.DUPL1},   {"DUPL2", &r.DUPL2},   {"DUPL3", &r.DUPL3},
        {"F95M", &r.F95M},     {"F100M", &r.F100M},   {"F95P", &r.F95P},
        {"F100P", &r.F100P},   {"K2U95", &r.K2U95},   {"K2U100", &r.K2U100},
        {"K0U95", &r.K0U95},   {"K0U100", &r.K0U100}, {"FST", &r.FST},
        {"FLT", &r.FLT}};
    for (const auto& s : shifts)
        f.push_back({s.first, Kind::Shift, s.second});
    return f;
}

// Days is written as the text it holds; the three int kinds are written in decimal.
wxString value_text(const Field& field)
{
    switch (field.kind) {
    case Kind::Text:
    case Kind::Days:
        return *static_cast<wxString*>(field.target);
    case Kind::Date: {
        const auto* dt = static_cast<wxDateTime*>(field.target);
        // An unset date is written empty, which the loader leaves alone.
        return dt->IsValid() ? dt->Format(DATE_FORMAT) : wxString();
    }
    case Kind::Page:
    case Kind::Unom:
    case Kind::Shift:
        return wxString::Format("%d", *static_cast<int*>(field.target));
    }
    // Reached only by a kind value outside the enumeration.
    return wxString();
}

void apply_value(const Field& field, const wxXmlNode* child)
{
    // A missing attribute leaves value empty, so present is what tells the two apart; only Shift
    // uses it.
    wxString value;
    const bool present = child->GetAttribute("Value", &value);
    // Starts at 0 because read_decimal writes nothing on NoDigits: for CurrentPage, Value="" gives
    // NoDigits and stores this 0.
    int number = 0;
    switch (field.kind) {
    case Kind::Text:
        if (!value.empty())
            *static_cast<wxString*>(field.target) = value;
        break;
    case Kind::Days:
        // The reports index the seven maximum-load intervals by day.
        if (read_decimal(value, number) == Parse::Ok && number >= 1 && number <= 7)
            *static_cast<wxString*>(field.target) = value;
        break;
    case Kind::Date: {
        if (value.empty())
            break;
        wxDateTime dt;
        wxString::const_iterator end;
        // Requiring the parse to end at the value's end rejects trailing text such as "05.03.2012
        // 14:00:00x".
        if (dt.ParseFormat(value, DATE_FORMAT, &end) && end == value.end())
            *static_cast<wxDateTime*>(field.target) = dt;
        break;
    }
    case Kind::Page:
        // Absent, empty or without digits reads as 0; an overflowing number is dropped.
        if (read_decimal(value, number) != Parse::Overflow)
            *static_cast<int*>(field.target) = number;
        break;
    case Kind::Unom:
        // The class selects one of four voltage tables.
        if (read_decimal(value, number) == Parse::Ok && number >= 0 && number <= 3)
            *static_cast<int*>(field.target) = number;
        break;
    case Kind::Shift:
        // A shift element without "Value" resets to 0, while an empty or non-numeric value or an
        // overflowing number keeps the current shift.
        if (!present)
            *static_cast<int*>(field.target) = 0;
        else if (read_decimal(value, number) == Parse::Ok)
            *static_cast<int*>(field.target) = number < -20 ? -20 : number > 20 ? 20 : number;
        break;
    }
}

// Each field becomes one call to Value on the sink, in list order, whatever its content, so an
// empty text is written as well.
void save(const Fields& fields, XmlSink& out)
{
    for (const Field& field : fields)
        out.Value(field.key, value_text(field));
}

void load(const Fields& fields, const wxXmlNode* element)
{
    // A null element leaves the record untouched.
    if (!element)
        return;
    // Comments and text nodes are skipped; a child whose name matches no key is ignored, and when
    // a key occurs twice both are applied in turn, so the later usable value wins.
    for (const wxXmlNode* child = element->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        for (const Field& field : fields) {
            if (child->GetName() == field.key) {
                apply_value(field, child);
                break;
            }
        }
    }
}

// Start-up texts by key: the first column for the GOST 13109-97 record, the second for
// GOST R 54149-2010; null = the record has no such key. The laboratory lines are
// placeholders for the user to replace in the report-data dialogs.
struct DefaultText {
    const char* key;
    const wchar_t* text13109;
    const wchar_t* text2010;
};

// Keys absent from a record's list are ignored by assign_defaults; a null entry in a column means
// that record has no such key.
const DefaultText DEFAULT_TEXTS[] = {
    {"Header1", L"ОРГАНИЗАЦИЯ", L"ОРГАНИЗАЦИЯ"},
    {"Header2", L"ИСПЫТАТЕЛЬНАЯ ЛАБОРАТОРИЯ КАЧЕСТВА", L"ИСПЫТАТЕЛЬНАЯ ЛАБОРАТОРИЯ КАЧЕСТВА"},
    {"Header3", L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ", L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ"},
    {"Header4", L"(ИЛ КЭ)", L"(ИЛ КЭ)"},
    {"LeftHeader1", L"000000, г. Город", L"000000, г. Город"},
    {"LeftHeader2", L"ул. Улица, д. 1", L"ул. Улица, д. 1"},
    {"LeftHeader3", L"тел. ", L"тел. "},
    {"LeftHeader4", L"факс ", L"факс "},
    {"LeftHeader5", L"e-mail: ", L"e-mail: "},
    {"RightHeader1", L"Аттестат аккредитации № ", L"Аттестат аккредитации № "},
    {"RightHeader2", L"выдан           от ", L"выдан           от "},
    {"RightHeader3", L"действителен до ", L"действителен до "},
    {"RightHeader4", L"", L""},
    {"Approve1", L"Руководитель ИЛ КЭ", L"Руководитель ИЛ КЭ"},
    {"Approve2", L"_______________ И.О. Фамилия", L"_______________ И.О. Фамилия"},
    {"Approve3", L"\"___\"__________2012г.", L"\"___\"__________2012г."},
    {"Main1", L"ПРОТОТОКОЛ № 123", L"ПРОТОТОКОЛ № 123"},
    {"Main2", L"испытаний электрической энергии", L"испытаний электрической энергии"},
    {"Main3", L"по показателям качества, установленным ГОСТ 13109-97",
     L"по показателям качества, установленным ГОСТ Р 54149-2010"},
    {"Main4", L"ИЛ КЭ", L"ИЛ КЭ"},
    {"Footer1", L"г. Город", L"г. Город"},
    {"Footer2", L"2012г.", L"2012г."},
    {"Page1_1_0", L"Наименование организации", L"Наименование организации"},
    {"Page1_1_1", L"Адрес", L"Адрес"},
    {"Page1_2_0", L"Испытания на соответствие требованиям ГОСТ 13109-97, п.п. 5.2, 5.4, 5.5, 5.6, 5.7",
     L"Испытания на соответствие требованиям  ГОСТ Р 54149 -2010, пункты 4.2.1, 4.2.2, "
     L"4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2."},
    {"Page1_3_0", L"Место (обозначение) в схеме", L"Место (обозначение) в схеме"},
    {"Page1_3_1", L"Адрес", L"Адрес"},
    {"Page1_3_2", L"Центр питания", L"Центр питания"},
    {"n_Dayes", L"7", L"7"},
    {"Page1_5_0", L"Испытания проводились в соответствии в Дополнением №1 к РД 34.15.501-88",
     L"Испытания проведены в соответствии с ГОСТ Р 54149 -2010, пункты 4.2.1, 4.2.2, "
     L"4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2."},
    {"Page1_6_0", L"Прибор контроля качества электроэнергии",
     L"Прибор контроля качества электроэнергии"},
    {"Page1_6_1", L"QMT-880-6", L"QMT-880-6"},
    {"Page1_6_2", L"зав. № 00000, 2012г.", L"2012г."},
    {"Page1_6_3", L"Свидетельство о поверке № ______ от __________",
     L"Свидетельство о поверке № ______ от __________"},
    {"Page1_7_0", L"+18", L"733"},
    {"Page1_7_1", L"+22", L"737"},
    {"Page1_7_2", L"733", L"28"},
    {"Page1_7_3", L"737", L"68"},
    {"Page1_7_4", L"28", nullptr},
    {"Page1_7_5", L"68", nullptr},
    {"Page1_8_0", L"1-7", nullptr},
    {"att_Header_0", L"ИСПЫТАТЕЛЬНАЯ ЛАБОРАТОРИЯ КАЧЕСТВА",
     L"ИСПЫТАТЕЛЬНАЯ ЛАБОРАТОРИЯ КАЧЕСТВА"},
    {"att_Header_1", L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ \"ИЛ КЭ\"", L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ \"ИЛ КЭ\""},
    {"att_Header_2", L"1", L"1"},
    {"att_Header_3", L"123", L"123"},
    {"dt_max_load_begin_0", L"07:00", nullptr}, {"dt_max_load_begin_1", L"07:00", nullptr},
    {"dt_max_load_begin_2", L"07:00", nullptr}, {"dt_max_load_begin_3", L"07:00", nullptr},
    {"dt_max_load_begin_4", L"07:00", nullptr}, {"dt_max_load_begin_5", L"07:00", nullptr},
    {"dt_max_load_begin_6", L"07:00", nullptr},
    {"dt_max_load_end_0", L"23:00", nullptr}, {"dt_max_load_end_1", L"23:00", nullptr},
    {"dt_max_load_end_2", L"23:00", nullptr}, {"dt_max_load_end_3", L"23:00", nullptr},
    {"dt_max_load_end_4", L"23:00", nullptr}, {"dt_max_load_end_5", L"23:00", nullptr},
    {"dt_max_load_end_6", L"23:00", nullptr},
    {"DB", L"", L""},
};

// Every text, day-count, date and number field gets its start-up value.
template <class R>
void assign_defaults(R& record, bool is2010)
{
    // Resetting first zeroes CurrentPage, Unom and every shift and empties texts that the table
    // does not cover.
    record = R();
    const Fields fields = fields_of(record);
    for (const DefaultText& d : DEFAULT_TEXTS) {
        const wchar_t* text = is2010 ? d.text2010 : d.text13109;
        if (!text)
            continue;
        for (const Field& f : fields) {
            // Only text-like fields take a table entry; a key naming a number or date field would
            // be passed over.
            if (f.key == d.key && (f.kind == Kind::Text || f.kind == Kind::Days)) {
                *static_cast<wxString*>(f.target) = wxString(text);
                break;
            }
        }
    }
    // Set last so dt_begin is valid and is saved in DATE_FORMAT.
    record.dt_begin = wxDateTime::Now();
}

} // namespace

// The 13109 record takes the first column of DEFAULT_TEXTS, the 2010 record the second.
void AssignReportDefaults()
{
    assign_defaults(g_ReportData, false);
    assign_defaults(g_Report2010Data, true);
}

bool LoadReportData(const wxXmlNode* element)
{
    // The list is built on the program-wide record, so values land directly in g_ReportData; the
    // result is true even for a null element or unknown keys.
    load(fields_of(g_ReportData), element);
    return true;
}

bool LoadReport2010Data(const wxXmlNode* element)
{
    load(fields_of(g_Report2010Data), element);
    return true;
}

bool SaveReportData(wxXmlNode* element)
{
    // A null element writes nothing and still returns true.
    if (element) {
        // The tree overload writes through XmlTreeSink into the element and reuses the sink
        // overload, so both forms share one key order.
        XmlTreeSink out(element);
        SaveReportData(out);
    }
    return true;
}

bool SaveReport2010Data(wxXmlNode* element)
{
    if (element) {
        XmlTreeSink out(element);
        SaveReport2010Data(out);
    }
    return true;
}

void SaveReportData(XmlSink& out)
{
    // Writes the 13109 record's keys to any sink, in the order fields_of builds them.
    save(fields_of(g_ReportData), out);
}

void SaveReport2010Data(XmlSink& out)
{
    // Same for the 2010 record, whose shift keys follow DB in the file.
    save(fields_of(g_Report2010Data), out);
}
