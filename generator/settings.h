// The GOST 13109-97 report settings as qmt-report receives them in the "ReportData"
// element of its settings file. Texts are held in Windows-1251, ready for the pages;
// the database path keeps the bytes the file gave, so a Cyrillic path still names the file.
#pragma once

#include <string>
#include <wx/datetime.h>
#include <wx/string.h>

class wxXmlNode;

struct GeneratorSettings {
    GeneratorSettings();
    ~GeneratorSettings();

    int CurrentPage;
    std::string Header[4];
    std::string LeftHeader[5];
    std::string RightHeader[4];
    std::string Approve[3];
    std::string Main[4];
    std::string Footer[2];
    std::string Page1_1[2];
    std::string Page1_2[1];
    std::string Page1_3[3];
    wxDateTime dt_begin;  // invalid until read
    std::string n_Dayes;
    std::string Page1_5[1];
    std::string Page1_6[4];
    std::string Page1_7[6];
    std::string Page1_8[1];
    std::string att_Header[4];
    std::string dt_max_load_begin[7];
    std::string dt_max_load_end[7];
    int Unom;
    std::string DB;  // UTF-8, as in the file
};

extern GeneratorSettings g_GeneratorSettings;

// Reads the children of a "ReportData" element into g_GeneratorSettings: a key's usable
// value replaces its field, anything else leaves the field as it was. No range test is
// made here. Always true.
bool ReadReportData(const wxXmlNode* element);

// Windows-1251 bytes of text. False, with out emptied, when text holds a character that
// code page lacks: such a value is refused whole rather than shown with substitutes.
bool ToWindows1251(const wxString& text, std::string& out);
