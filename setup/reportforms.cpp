/*
 * Builds the controls and sizers of the report-data forms and fits a finished form to its screen.
 * The builders fill arrays of control pointers held in the caller's control structs, so the
 * binding code can later attach validators to the same slots; each builder parents its texts to
 * the group's static box or to the page it creates. fit_report_form runs last: it moves the record
 * into the controls, widens the texts, may fold the instruments grid to two columns, and turns
 * each notebook to its first page before the final fit.
 */
#include "setup/reportforms.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/display.h>
#include <wx/textctrl.h>

#include "shell/dialogfit.h"
#include "shell/escapeclose.h"

namespace {

// Gap in pixels around each control wherever a flag includes wxALL; every builder uses it, so the
// groups of both forms line up.
constexpr int B = kReportFormBorder;

wxTextCtrl* text(wxWindow* parent, const wxString& value, int width, long style = 0)
{
    return new wxTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxSize(width, -1), style);
}

wxStaticText* label(wxWindow* parent, const wxString& caption)
{
    return new wxStaticText(parent, wxID_ANY, caption);
}

// Texts stacked and centred, each with the given font (null: the default one).
void centred(wxWindow* page, wxSizer* sizer, wxTextCtrl** texts, const wchar_t* const* initial,
             int count, int width, const wxFont* font)
{
    for (int i = 0; i < count; ++i) {
        // The text is centred inside its field by wxTE_CENTER and the field is centred in the
        // column, so a field of any width still sits in the middle of the page.
        texts[i] = text(page, initial[i], width, wxTE_CENTER);
        if (font)
            texts[i]->SetFont(*font);
        sizer->Add(texts[i], 0, wxALL | wxALIGN_CENTER_HORIZONTAL, B);
    }
}

// The laboratory's texts are placeholders: the record's values replace them at every opening.
const wchar_t* const kHeader[4] = {L"Организация", L"Испытательный центр", L"(полное наименование)",
                                   L"(ИЦ)"};
const wchar_t* const kLeft[5] = {L"Индекс, город", L"Улица, дом", L"Тел.", L"Факс", L"E-mail"};
const wchar_t* const kRight[4] = {L"Аттестат аккредитации №", L"Выдан", L"Действителен до", L""};
const wchar_t* const kApprove[3] = {L"Руководитель ИЦ", L"____________ Фамилия И.О.",
                                    L"\"___\" ____________ 2012г."};
const wchar_t* const kFooter[2] = {L"г. Город", L"2012г."};

} // namespace

wxPanel* build_title_sheet(wxNotebook* book, TitleSheetControls& c, const wxString& standard_line,
                           const wxString& title_face)
{
    auto* page = new_scrolled_page(book);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Bold 8-point face for the laboratory heading and the first title line; the second and third
    // title lines get `title_face` at the default point size instead.
    const wxFont tahoma(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma");
    centred(page, column, c.header, kHeader, 4, 300, &tahoma);

    // One row of two equal columns: the five address lines on the left, the four accreditation
    // lines on the right; both expand, so the split stays even as the page widens.
    auto* address = new wxGridSizer(1, 2, 0, 0);
    auto* left = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 5; ++i) {
        c.leftHeader[i] = text(page, kLeft[i], 200);
        left->Add(c.leftHeader[i], 0, wxALL, B);
    }
    address->Add(left, 1, wxEXPAND, 0);
    auto* right = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 4; ++i) {
        c.rightHeader[i] = text(page, kRight[i], 300);
        right->Add(c.rightHeader[i], 0, wxALL, B);
    }
    address->Add(right, 1, wxEXPAND, 0);
    column->Add(address, 0, wxEXPAND, 0);

    auto* approveRow = new wxBoxSizer(wxHORIZONTAL);
    // The stretch spacer takes all free width and pushes the approval group to the right edge.
    approveRow->AddStretchSpacer(1);
    approveRow->Add(text_group(page, L"Утверждаю", c.approve, kApprove, 3, 200), 0, wxALL, B);
    column->Add(approveRow, 0, wxEXPAND, 0);

    const wxFont bold(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                      wxFONTWEIGHT_BOLD, false, title_face);
    const wchar_t* const title1[1] = {L"ПРОТОТОКОЛ № 123"};
    // main[0] gets the first title line in the heading font and main[1] and main[2] the next two
    // in `bold`; main[3] is created below inside the reprint sentence, so all four entries end up
    // filled.
    centred(page, column, &c.main[0], title1, 1, 400, &tahoma);
    const wxString line3 = standard_line;
    const wchar_t* const title23[2] = {L"испытаний электрической энергии", line3.wc_str()};
    centred(page, column, &c.main[1], title23, 2, 400, &bold);

    auto* reprint = new wxBoxSizer(wxHORIZONTAL);
    reprint->Add(label(page, L"Перепечатка без разрешения"), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    // Only this middle part of the sentence is editable; the fixed words on either side are
    // labels.
    c.main[3] = text(page, L"\"ИЦ\"", 200);
    reprint->Add(c.main[3], 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    reprint->Add(label(page, L"недопускается."), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    column->Add(reprint, 0, wxALIGN_CENTER_HORIZONTAL, 0);

    // A null font keeps the default one for the two footer lines.
    centred(page, column, c.footer, kFooter, 2, 150, nullptr);
    finish_page(page, column);
    return page;
}

void add_sheet_items(wxWindow* page, wxSizer* column, SheetControls& c, const SheetTexts& t)
{
    const wchar_t* const customer[2] = {L"Наименование организации", L"Адрес"};
    // Every group goes in with wxEXPAND, so the boxes of items 1 to 6 share the column's full
    // width.
    column->Add(text_group(page, L"1. Заказчик испытаний", c.page1_1, customer, 2, t.width), 0,
                wxEXPAND, 0);
    column->Add(text_group(page, L"2. Цель испытаний", c.page1_2, &t.aim, 1, t.width), 0, wxEXPAND, 0);
    const wchar_t* const point[3] = {L"Место (обозначение) в схеме", L"Адрес", L"Центр питания"};
    column->Add(text_group(page, L"3. Идентификационные данные пункта контроля", c.page1_3, point,
                           3, t.width),
                0, wxEXPAND, 0);
    // Item 4 mixes a date picker and a count text on one line, so it has its own builder; `begin`
    // and `days` are written into `c` through the references.
    column->Add(survey_dates_group(page, c.begin, c.days), 0, wxEXPAND, 0);
    column->Add(text_group(page, L"5. Методика контроля КЭ", c.page1_5, &t.method, 1, t.width), 0,
                wxEXPAND, 0);
    column->Add(instruments_group(page, c.page1_6, c.instruments, t.third_label, t.widths), 0,
                wxEXPAND, 0);
}

wxSizer* text_group(wxWindow* page, const wxString& caption, wxTextCtrl** texts,
                    const wchar_t* const* initial, int count, int width)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, caption);
    wxStaticBox* box = group->GetStaticBox();
    for (int i = 0; i < count; ++i) {
        texts[i] = text(box, initial[i], width);
        group->Add(texts[i], 0, wxALL, B);
    }
    return group;
}

wxSizer* survey_dates_group(wxWindow* page, wxDatePickerCtrl*& begin, wxTextCtrl*& days)
{
    auto* group = new wxStaticBoxSizer(wxHORIZONTAL, page, L"4. Сроки проведения испытаний");
    wxStaticBox* box = group->GetStaticBox();
    group->Add(label(box, L"С"), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    begin = new wxDatePickerCtrl(box, wxID_ANY);
    group->Add(begin, 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    group->Add(label(box, L"в кол."), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    // Width -1 keeps the default size; the starting count 7 is the upper end of the 1 to 7 range
    // that the binding code accepts.
    days = text(box, "7", -1);
    group->Add(days, 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    group->Add(label(box, L"дней."), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    return group;
}

wxSizer* instruments_group(wxWindow* page, wxTextCtrl** texts, wxFlexGridSizer*& grid,
                           const wxString& third_label, const int widths[4])
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, L"6 Перечень средств измерений");
    wxStaticBox* box = group->GetStaticBox();
    // Each caption and its text share a cell, so that the cells can stand two by two.
    grid = new wxFlexGridSizer(4);
    // Only the third caption differs between the reports; `widths` supplies one text width per
    // column, so it must hold four entries.
    const wxString captions[4] = {L"Наименование СИ", L"Тип СИ", third_label,
                                  L"№ свидетельства о поверке и дата поверки"};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new wxBoxSizer(wxVERTICAL);
        cell->Add(label(box, captions[i]), 0, wxALL, B);
        texts[i] = text(box, wxEmptyString, widths[i]);
        cell->Add(texts[i], 0, wxALL, B);
        grid->Add(cell, 0, 0, 0);
    }
    group->Add(grid, 0, wxEXPAND, 0);
    return group;
}

wxSizer* min_max_group(wxWindow* parent, const wxString& caption, wxTextCtrl*& min, wxTextCtrl*& max)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, parent, caption);
    wxStaticBox* box = group->GetStaticBox();
    // Two by two: both captions on the first row, the two texts under them in the same columns.
    auto* grid = new wxGridSizer(2, 2, 0, 0);
    grid->Add(label(box, L"Мин"), 0, wxALL, B);
    grid->Add(label(box, L"Макс"), 0, wxALL, B);
    min = text(box, wxEmptyString, -1);
    grid->Add(min, 0, wxALL, B);
    max = text(box, wxEmptyString, -1);
    grid->Add(max, 0, wxALL, B);
    group->Add(grid, 0, wxEXPAND, 0);
    return group;
}

wxSizer* annex_heading_group(wxWindow* page, wxTextCtrl** texts, const wchar_t* const* initial)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, L"Заголовок");
    wxStaticBox* box = group->GetStaticBox();
    // `texts` needs four entries: 0 and 1 are the heading lines taken from `initial`, which needs
    // only two, while 2 and 3 are the number fields created below.
    for (int i = 0; i < 2; ++i) {
        texts[i] = text(box, initial[i], 600);
        group->Add(texts[i], 0, wxALL, B);
    }
    auto* numbers = new wxFlexGridSizer(1, 4, 0, 0);
    numbers->Add(label(box, L"Начальный  № приложения"), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    texts[2] = text(box, "1", -1);
    numbers->Add(texts[2], 0, wxALL, B);
    numbers->Add(label(box, L"К ПРОТОКОЛУ ИЗМЕРЕНИЙ"), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
    texts[3] = text(box, "123", -1);
    numbers->Add(texts[3], 0, wxALL, B);
    group->Add(numbers, 0, wxEXPAND, 0);
    return group;
}

wxSizer* unom_group(wxWindow* page, wxChoice*& choice)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, L"U ном, кВ");
    // A generic validator on a wxChoice transfers the selection index rather than the text, so the
    // stored voltage class is 0 to 3 in this order.
    const wxString classes[] = {"0.38", "6-20", "35", "110-330"};
    choice = new wxChoice(group->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          4, classes);
    // With the first entry selected, the choice never starts without a selection before the
    // record's value arrives.
    choice->SetSelection(0);
    group->Add(choice, 0, wxALL, B);
    return group;
}

wxPanel* build_database_page(wxNotebook* book, wxTextCtrl*& db, wxButton*& choose)
{
    auto* page = new_scrolled_page(book);
    auto* column = new wxBoxSizer(wxVERTICAL);
    db = text(page, wxEmptyString, 600);
    column->Add(db, 0, wxALL, B);
    choose = new wxButton(page, wxID_ANY, L"Выбрать");
    column->Add(choose, 0, wxALL, B);
    finish_page(page, column);
    return page;
}

wxStdDialogButtonSizer* ok_cancel_row(wxDialog* dialog, wxButton*& ok, wxButton*& cancel)
{
    auto* row = new wxStdDialogButtonSizer();
    // Standard ids let the dialog's built-in handling end the modal loop with wxID_OK or
    // wxID_CANCEL, and let Realize place the buttons in the platform's order.
    ok = new wxButton(dialog, wxID_OK);
    row->AddButton(ok);
    cancel = new wxButton(dialog, wxID_CANCEL);
    row->AddButton(cancel);
    row->Realize();
    ok->SetDefault();
    escape_closes_popups_first(*dialog);
    return row;
}

void finish_page(wxPanel* page, wxSizer* sizer)
{
    // The forms lay out every page through this one name.
    finish_scrolled_page(page, sizer);
}

namespace {

void widen_to_texts(wxWindow* window, int widest)
{
    // Walks the window tree depth first. A text control ends its branch, and any other child that
    // is not top-level is searched in turn, so texts inside static boxes and notebook pages are
    // reached while separate top-level windows are left alone.
    for (wxWindow* child : window->GetChildren()) {
        if (auto* t = dynamic_cast<wxTextCtrl*>(child)) {
            // Only single-line fields whose whole text fits within `widest` pixels are widened; a
            // longer one keeps its size, and multi-line fields are never touched.
            if (t->IsSingleLine() && t->GetSizeFromText(t->GetValue()).x <= widest)
                widen_for(t, t->GetValue());
            continue;
        }
        if (!child->IsTopLevel())
            widen_to_texts(child, widest);
    }
}

} // namespace

void fit_report_form(wxDialog* dialog, SheetControls& sheet)
{
    // The controls must hold the record's values before they are measured; otherwise the widths
    // would follow the placeholder texts.
    dialog->TransferDataToWindow();
    // The screen comes from the parent when there is one, so the dialog is sized for the display
    // it opens over; a window found on no display falls back to display 0.
    int screen = wxDisplay::GetFromWindow(dialog->GetParent() ? dialog->GetParent() : dialog);
    if (screen == wxNOT_FOUND)
        screen = 0;
    // A text longer than the screen is wide scrolls in its field.
    widen_to_texts(dialog, wxDisplay(static_cast<unsigned>(screen)).GetClientArea().width);
    // The grid folds at most once, from more than two columns to two, and only when the dialog
    // still overflows after the widening.
    if (sheet.instruments->GetCols() > 2 && !fits_screen_width(dialog)) {
        sheet.instruments->SetCols(2);
        // The group's box holds the grid: the page around it is laid out anew.
        for (wxWindow* w = sheet.instruments->GetContainingWindow(); w && w != dialog;
             w = w->GetParent()) {
            w->InvalidateBestSize();
            if (dynamic_cast<wxNotebook*>(w->GetParent()))
                w->Layout();
        }
    }
    // The title sheet's fields have fonts of their own, which GTK gives a field only once its
    // page shows: measured on another page they are as low as in the default font, and the
    // dialog opened shorter on the page the last run left it at. It shows on the title sheet
    // while it is fitted as it shows; its transfer as it opens turns to that page after.
    for (wxWindow* child : dialog->GetChildren())
        if (auto* book = dynamic_cast<wxNotebook*>(child))
            book->ChangeSelection(0);
    fit_to_screen(dialog);
}
