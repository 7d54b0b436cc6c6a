// Building blocks of the two report-data forms (Header and Report2010): the title sheet,
// the survey dates, the list of measuring instruments, the annex heading, the nominal
// voltage, the database page and the OK/Cancel row. Controls and sizers only.
#pragma once

#include <wx/string.h>

class wxButton;
class wxChoice;
class wxDatePickerCtrl;
class wxDialog;
class wxFlexGridSizer;
class wxNotebook;
class wxPanel;
class wxSizer;
class wxStdDialogButtonSizer;
class wxTextCtrl;
class wxWindow;

constexpr int kReportFormBorder = 5;

// Page "Нулевой лист": the laboratory's heading, address, accreditation, approval,
// protocol title and place lines.
struct TitleSheetControls {
    wxTextCtrl* header[4];
    wxTextCtrl* leftHeader[5];
    wxTextCtrl* rightHeader[4];
    wxTextCtrl* approve[3];
    wxTextCtrl* main[4];
    wxTextCtrl* footer[2];
};
// `standard_line`: the third protocol-title line, which names the standard; `title_face`:
// the typeface of the second and third title lines (empty: the default family).
wxPanel* build_title_sheet(wxNotebook* book, TitleSheetControls& c, const wxString& standard_line,
                           const wxString& title_face);

// Sheet 1, items 1 to 6: customer, aim, control point, survey dates, method, measuring
// instruments.
struct SheetControls {
    wxTextCtrl* page1_1[2];
    wxTextCtrl* page1_2[1];
    wxTextCtrl* page1_3[3];
    wxDatePickerCtrl* begin;
    wxTextCtrl* days;
    wxTextCtrl* page1_5[1];
    wxTextCtrl* page1_6[4];
    // Item 6's captions over their texts, four side by side (two where the screen is narrow).
    wxFlexGridSizer* instruments = nullptr;
};
// What differs between the two reports' sheets.
struct SheetTexts {
    const wchar_t* aim;          // item 2
    const wchar_t* method;       // item 5
    int width;                   // of the texts of items 1, 2, 3 and 5
    const wchar_t* third_label;  // item 6, third column
    int widths[4];               // item 6
};
// Adds the groups of items 1 to 6 to `column`.
void add_sheet_items(wxWindow* page, wxSizer* column, SheetControls& c, const SheetTexts& t);

// A group box holding `count` texts one below the other, each `width` wide (-1: default).
wxSizer* text_group(wxWindow* page, const wxString& caption, wxTextCtrl** texts,
                    const wchar_t* const* initial, int count, int width);

// Group "4. Сроки проведения испытаний": "С", the date picker, "в кол.", the day count,
// "дней.".
wxSizer* survey_dates_group(wxWindow* page, wxDatePickerCtrl*& begin, wxTextCtrl*& days);

// Group "6 Перечень средств измерений": four labels, each over its text, side by side in
// `grid`.
wxSizer* instruments_group(wxWindow* page, wxTextCtrl** texts, wxFlexGridSizer*& grid,
                           const wxString& third_label, const int widths[4]);

// A group box with "Мин" and "Макс" over two texts.
wxSizer* min_max_group(wxWindow* parent, const wxString& caption, wxTextCtrl*& min, wxTextCtrl*& max);

// Group "Заголовок" of the annex: two lines, then the first annex number and the protocol
// number.
wxSizer* annex_heading_group(wxWindow* page, wxTextCtrl** texts, const wchar_t* const* initial);

// Group "U ном, кВ" with the four voltage classes, the first selected.
wxSizer* unom_group(wxWindow* page, wxChoice*& choice);

// Page "База данных": the database path and the button "Выбрать".
wxPanel* build_database_page(wxNotebook* book, wxTextCtrl*& db, wxButton*& choose);

// The standard OK and Cancel row; OK is the default button (Enter), Cancel answers Escape
// (an Escape in the open calendar of a date picker closes the calendar only).
wxStdDialogButtonSizer* ok_cancel_row(wxDialog* dialog, wxButton*& ok, wxButton*& cancel);

// Lays out a page panel by its sizer.
void finish_page(wxPanel* page, wxSizer* sizer);

// Sizes a wrapped report form to the record it shows: the record goes into the controls,
// each text field widens to show its whole text (up to the screen's width), and the
// dialog fits the screen; where it is then wider than the screen, the instruments of
// `sheet` stand two by two, so that its pages scroll downwards only. The wrapper calls it
// once its validators are bound.
void fit_report_form(wxDialog* dialog, SheetControls& sheet);
