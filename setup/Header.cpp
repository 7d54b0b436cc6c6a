/*
 * Builds the controls of the report-data dialog and wires its four handlers; it binds no data. The
 * constructor sets recursive validation before Create, builds the five pages into m_pages in
 * notebook order, adds the OK/Cancel row, fits the dialog to the screen and only then connects the
 * handlers, because the connections need the database and row buttons to exist. The destructor
 * undoes the same four connections. The handlers are virtual and connected through this, so a
 * derived class such as HeaderWrapper receives the events by overriding them.
 */
#include "setup/Header.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "shell/dialogfit.h"

namespace {

// One border width for every control and group here, taken from the shared report-form border so
// this dialog is spaced like the other report forms.
constexpr int B = kReportFormBorder;

// Every page of this notebook comes from the shared scrolled-page helper, so all five pages are
// made the same way as the other report forms' pages.
wxPanel* new_page(wxNotebook* book)
{
    return new_scrolled_page(book);
}

// The captions of the seven rows of the annexes' load table, indexed by BuildAnnexes' day loop;
// the seven entries match the seven begin and end fields.
const wchar_t* const kDayNames[7] = {L"Первые сутки", L"Вторые сутки", L"Третьи сутки",
                                     L"Четвертые сутки", L"Пятые сутки", L"Шестые сутки",
                                     L"Седьмые сутки"};

} // namespace

Header::Header(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
               const wxSize& size, long style)
    : wxDialog()
{
    // Before any child exists: validation and transfers reach the notebook pages' controls.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    Create(parent, id, title, pos, size, style);
    // Default size hints: the dialog sets no minimum or maximum of its own here, leaving its size
    // to the sizer and fit_to_screen.
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* top = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY);
    // The shared title-sheet builder fills m_title; only the subtitle naming the standard differs
    // from the other forms.
    m_pages[0] = build_title_sheet(m_notebook, m_title,
                                   L"по показателям качества, установленным ГОСТ 13109-97",
                                   wxEmptyString);
    // Only this page is added with select set to true, so a new dialog opens on the title sheet.
    m_notebook->AddPage(m_pages[0], L"Нулевой лист", true);
    m_pages[1] = BuildSheetItems1to6();
    m_notebook->AddPage(m_pages[1], L"Первый лист пункты 1-6", false);
    m_pages[2] = BuildSheetItems7to8();
    m_notebook->AddPage(m_pages[2], L"Первый лист пункты 7-8", false);
    m_pages[3] = BuildAnnexes();
    m_notebook->AddPage(m_pages[3], L"Приложения", false);
    // This page creates m_textDB and m_buttonChooseDB through the references; ConnectHandlers uses
    // the button, so it must run after this line.
    m_pages[4] = build_database_page(m_notebook, m_textDB, m_buttonChooseDB);
    m_notebook->AddPage(m_pages[4], L"База данных", false);
    top->Add(m_notebook, 1, wxEXPAND | wxALL, B);

    // ok_cancel_row sets m_buttonOK and m_buttonCancel through its reference arguments; both are
    // connected in ConnectHandlers.
    m_buttons = ok_cancel_row(this, m_buttonOK, m_buttonCancel);
    top->Add(m_buttons, 0, wxEXPAND | wxALL, B);

    SetSizer(top);
    // Runs after SetSizer, so the sizer's minimum size is known when the dialog is sized to the
    // screen.
    fit_to_screen(this);
    // Last, because every button it connects must already exist.
    ConnectHandlers(true);
}

Header::~Header()
{
    // Runs before the base destructor destroys the child windows, so the buttons still exist when
    // they are disconnected.
    ConnectHandlers(false);
}

wxPanel* Header::BuildSheetItems1to6()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // The sheet's headings, caption and sizes, handed to the shared builder, which creates the
    // controls held in m_sheet.
    const SheetTexts texts{
        L"Испытания на соответствие требованиям ГОСТ 13109-97, п.п. 5.2, 5.4, 5.5, 5.6, 5.7",
        L"Испытания проводились в соответствии в Дополнением №1 к РД 34.15.501-88",
        600,
        L"Заводской номер, год выпуска",
        {-1, -1, 160, 200}};
    add_sheet_items(page, column, m_sheet, texts);
    finish_page(page, column);
    return page;
}

wxPanel* Header::BuildSheetItems7to8()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Three min/max pairs fill m_textPage1_7 in order: temperature 0 and 1, pressure 2 and 3,
    // humidity 4 and 5; HeaderWrapper binds the six by index to the record's Page1_7.
    auto* conditions =
        new wxStaticBoxSizer(wxHORIZONTAL, page, L"7. Условия проведения испытаний (за весь период)");
    wxStaticBox* box = conditions->GetStaticBox();
    // Proportion 1 on each of the three groups shares the box's width equally among them.
    conditions->Add(min_max_group(box, L"Температура, С", m_textPage1_7[0], m_textPage1_7[1]), 1,
                    wxEXPAND, 0);
    conditions->Add(min_max_group(box, L"Атмосферное давление мм рт.ст.", m_textPage1_7[2],
                                  m_textPage1_7[3]),
                    1, wxEXPAND, 0);
    conditions->Add(min_max_group(box, L"Относительная влажность, %", m_textPage1_7[4],
                                  m_textPage1_7[5]),
                    1, wxEXPAND, 0);
    column->Add(conditions, 0, wxEXPAND, 0);
    // The one starting text for the one field of m_textPage1_8.
    const wchar_t* const annexes[1] = {L"1-7"};
    column->Add(text_group(page, L"8. Результыты измерений за каждые сутки приведены в приложениях:",
                           m_textPage1_8, annexes, 1, -1),
                0, wxEXPAND, 0);
    finish_page(page, column);
    return page;
}

wxPanel* Header::BuildAnnexes()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const wchar_t* const heading[2] = {L"Испытательный центр",
                                       L"(полное наименование) \"ИЦ\""};
    column->Add(annex_heading_group(page, m_textAttHeader, heading), 0, wxEXPAND, 0);

    auto* loads = new wxStaticBoxSizer(wxVERTICAL, page, L"Интервалы времени наибольших нагрузок");
    wxStaticBox* box = loads->GetStaticBox();
    // Seven rows of three cells: day caption, begin time, end time.
    auto* grid = new wxFlexGridSizer(7, 3, 0, 0);
    for (int d = 0; d < 7; ++d) {
        grid->Add(new wxStaticText(box, wxID_ANY, kDayNames[d]), 0, wxALL | wxALIGN_CENTER_VERTICAL, B);
        // The starting times show until a transfer to the window puts the record's values in
        // through the time validators HeaderWrapper sets.
        m_textMaxLoadBegin[d] = new wxTextCtrl(box, wxID_ANY, "07:00");
        grid->Add(m_textMaxLoadBegin[d], 0, wxALL, B);
        m_textMaxLoadEnd[d] = new wxTextCtrl(box, wxID_ANY, "23:00");
        grid->Add(m_textMaxLoadEnd[d], 0, wxALL, B);
    }
    loads->Add(grid, 0, wxEXPAND, 0);
    column->Add(loads, 0, wxEXPAND, 0);
    // The voltage choice filled here is the one whose item count HeaderWrapper uses to clamp the
    // stored selection.
    column->Add(unom_group(page, m_choiceUnom), 0, wxEXPAND, 0);
    finish_page(page, column);
    return page;
}

// Makes or undoes the same four connections, chosen by on. The handlers are named through Header,
// but they are virtual and called on this, so a derived class's overrides receive the events.
void Header::ConnectHandlers(bool on)
{
    if (on) {
        Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(Header::OnUpdateUI));
        m_buttonChooseDB->Connect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnChooseDB), nullptr, this);
        m_buttonCancel->Connect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnCancel), nullptr, this);
        m_buttonOK->Connect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnOK), nullptr, this);
    } else {
        Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(Header::OnUpdateUI));
        m_buttonChooseDB->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnChooseDB), nullptr, this);
        m_buttonCancel->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnCancel), nullptr, this);
        m_buttonOK->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Header::OnOK), nullptr, this);
    }
}
