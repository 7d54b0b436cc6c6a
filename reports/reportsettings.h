// Texts, dates and norm shifts of the two test reports, and their settings-file form:
// one child element per key, its value in the attribute "Value".
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

class wxXmlNode;
class XmlSink;

// GOST 13109-97 report. Array fields carry the keys "<stem>N" (Header .. Footer, from 1)
// or "<stem>_N" (Page1_x, att_Header, dt_max_load_*, from 0).
struct ReportSettings {
    ReportSettings();
    ~ReportSettings();

    int CurrentPage;
    wxString Header[4];
    wxString LeftHeader[5];
    wxString RightHeader[4];
    wxString Approve[3];
    wxString Main[4];
    wxString Footer[2];
    wxString Page1_1[2];
    wxString Page1_2[1];
    wxString Page1_3[3];
    wxDateTime dt_begin;        // invalid until set
    wxString n_Dayes;           // survey days, "1".."7"
    wxString Page1_5[1];
    wxString Page1_6[4];
    wxString Page1_7[6];
    wxString Page1_8[1];
    wxString att_Header[4];
    wxString dt_max_load_begin[7];  // "hh:mm", survey day k+1
    wxString dt_max_load_end[7];
    int Unom;                   // voltage class 0..3
    wxString DB;
};

// GOST R 54149-2010 report.
struct Report2010Settings {
    Report2010Settings();
    ~Report2010Settings();

    int CurrentPage;
    wxString Header[4];
    wxString LeftHeader[5];
    wxString RightHeader[4];
    wxString Approve[3];
    wxString Main[4];
    wxString Footer[2];
    wxString Page1_1[2];
    wxString Page1_2[1];
    wxString Page1_3[3];
    wxDateTime dt_begin;
    wxString n_Dayes;
    wxString Page1_5[1];
    wxString Page1_6[4];
    wxString Page1_7[4];
    wxString att_Header[4];
    int Unom;
    wxString DB;
    wxString Serial;            // set by the report dialog; never in the settings file
    // Norm shifts in percent, -20..20.
    int DUML1, DUML2, DUML3;
    int DUPL1, DUPL2, DUPL3;
    int F95M, F95P, F100M, F100P;
    int K2U95, K0U95, K2U100, K0U100;
    int FST, FLT;
};

extern ReportSettings g_ReportData;
extern Report2010Settings g_Report2010Data;

// The loaders read the element's children into the program-wide record; the savers append
// one child per key. The element's own name is the caller's business. Always true.
bool LoadReportData(const wxXmlNode* element);
bool LoadReport2010Data(const wxXmlNode* element);
bool SaveReportData(wxXmlNode* element);
bool SaveReport2010Data(wxXmlNode* element);
void SaveReportData(XmlSink& out);
void SaveReport2010Data(XmlSink& out);

// The start-up texts of both records (laboratory heading, protocol titles, instrument
// lines), dt_begin = now, CurrentPage and Unom 0, norm shifts 0; the settings file read
// afterwards overrides them key by key.
void AssignReportDefaults();
