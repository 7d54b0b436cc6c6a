/*
 * Builds in code the report dialog for the 2010 standard: a notebook of five pages (title sheet,
 * sheet items 1 to 7, annexes, database and the "Множитель" shifts) above an OK/Cancel row. Shared
 * builders make the common sheet parts; this file adds the item 7 conditions, the annex page and
 * the shift grid built from two tables. The constructor connects the update-UI handler and three
 * button handlers once every control exists, and the destructor disconnects the same four.
 */
#include "setup/Report2010.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "shell/dialogfit.h"

namespace {

constexpr int B = kReportFormBorder;

wxPanel* new_page(wxNotebook* book)
{
    return new_scrolled_page(book);
}

// One group of the page "Множитель": its caption and its shifts, label by label.
struct ShiftGroup {
    const wchar_t* caption;
    int first;
    int count;
};
// Each group takes the labels first to first + count - 1 and the spins with the same indices; the
// counts 6, 4, 4 and 2 add up to the 16 labels below.
const ShiftGroup kShiftGroups[4] = {
    {L"Отклонения напряжения", SHIFT_DUML1, 6},
    {L"Отклонения чатоты", SHIFT_F95M, 4},
    {L"Нессиметрия напряжений по последовательностям", SHIFT_K2U95, 4},
    {L"Доза фликера", SHIFT_FST, 2},
};
const wchar_t* const kShiftLabels[N_SHIFTS] = {
    L"Отрицательное L1",       L"Положительное  L1",      L"Отрицательное L2",
    L"Положительное L2",       L"Отрицательное L3",       L"Положительное  L3",
    L"Отрицательное  (95%)",   L"Положительное  (95%)",   L"Отрицательное  (100%)",
    L"Положительное  (100%)",  L"Обратная (95%)",         L"Нулевая  (95%)",
    L"Обратная  (100%)",       L"Нулевая  (100%)",        L"Кратковременная",
    L"Долговременная",
};

} // namespace

Report2010::Report2010(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxDialog()
{
    // Before any child exists: validation and transfers reach the notebook pages' controls.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    // Two-step creation lets the extra style be set before Create.
    Create(parent, id, title, pos, size, style);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* top = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY);
    m_pages[0] = build_title_sheet(m_notebook, m_title,
                                   L"по показателям качества, установленным ГОСТ Р 54149-2010",
                                   "Tahoma");
    m_notebook->AddPage(m_pages[0], L"Нулевой лист", false);
    m_pages[1] = BuildSheetItems1to7();
    m_notebook->AddPage(m_pages[1], L"Первый лист пункты 1-7", false);
    m_pages[2] = BuildAnnexes();
    m_notebook->AddPage(m_pages[2], L"Приложения", false);
    m_pages[3] = build_database_page(m_notebook, m_textDB, m_buttonChooseDB);
    m_notebook->AddPage(m_pages[3], L"База данных", false);
    m_pages[4] = BuildShifts();
    // Only this page is added selected, so the dialog opens on "Множитель".
    m_notebook->AddPage(m_pages[4], L"Множитель", true);
    top->Add(m_notebook, 1, wxEXPAND | wxALL, B);

    auto* bottom = new wxBoxSizer(wxVERTICAL);
    // ok_cancel_row fills m_buttonOK and m_buttonCancel, which ConnectHandlers uses, so the
    // handlers are connected only after this.
    m_buttons = ok_cancel_row(this, m_buttonOK, m_buttonCancel);
    bottom->Add(m_buttons, 0, wxEXPAND | wxALL, B);
    top->Add(bottom, 0, wxEXPAND, 0);

    SetSizer(top);
    // Fitting runs after the sizer is set, once every page is built.
    fit_to_screen(this);
    ConnectHandlers(true);
}

Report2010::~Report2010()
{
    ConnectHandlers(false);
}

wxPanel* Report2010::BuildSheetItems1to7()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const SheetTexts texts{L"Испытания на соответствие требованиям  ГОСТ Р 54149 -2010, "
                           L"пункты 4.2.1, 4.2.2, 4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2.",
                           L"Испытания проведены в соответствии с ГОСТ Р 54149 -2010, "
                           L"пункты 4.2.1, 4.2.2, 4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2.",
                           800,
                           L"Год выпуска",
                           {280, 100, 100, 200}};
    // The shared sheet items use this standard's clause list. Item 7 follows as two min/max pairs:
    // pressure in m_textPage1_7[0] and [1], and humidity in [2] and [3].
    add_sheet_items(page, column, m_sheet, texts);

    auto* conditions =
        new wxStaticBoxSizer(wxHORIZONTAL, page, L"7. Условия проведения испытаний (за весь период)");
    wxStaticBox* box = conditions->GetStaticBox();
    conditions->Add(min_max_group(box, L"Атмосферное давление мм рт.ст.", m_textPage1_7[0],
                                  m_textPage1_7[1]),
                    1, wxEXPAND, 0);
    conditions->Add(min_max_group(box, L"Относительная влажность, %", m_textPage1_7[2],
                                  m_textPage1_7[3]),
                    1, wxEXPAND, 0);
    column->Add(conditions, 0, wxEXPAND, 0);
    finish_page(page, column);
    return page;
}

wxPanel* Report2010::BuildAnnexes()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const wchar_t* const heading[2] = {L"Испытательный центр", L"(полное наименование) \"ИЦ\""};
    column->Add(annex_heading_group(page, m_textAttHeader, heading), 0, wxEXPAND, 0);
    column->Add(unom_group(page, m_choiceUnom), 0, wxEXPAND, 0);
    finish_page(page, column);
    return page;
}

wxPanel* Report2010::BuildShifts()
{
    wxPanel* page = new_page(m_notebook);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* outer = new wxStaticBoxSizer(wxVERTICAL, page, L"Сдвиг нормативных значений (% от норм.)");
    wxStaticBox* outerBox = outer->GetStaticBox();
    for (const ShiftGroup& g : kShiftGroups) {
        auto* group = new wxStaticBoxSizer(wxVERTICAL, outerBox, g.caption);
        wxStaticBox* box = group->GetStaticBox();
        // Four columns make two label-and-spin pairs per grid row.
        auto* grid = new wxFlexGridSizer(0, 4, 0, 0);
        for (int i = g.first; i < g.first + g.count; ++i) {
            grid->Add(new wxStaticText(box, wxID_ANY, kShiftLabels[i]), 0,
                      wxALL | wxALIGN_CENTER_VERTICAL, B);
            // Spin i matches label i and ranges from -kShiftLimit to kShiftLimit, starting at 0.
            m_spinShift[i] = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                            wxDefaultSize, wxSP_ARROW_KEYS, -kShiftLimit,
                                            kShiftLimit, 0);
            grid->Add(m_spinShift[i], 0, wxALL, B);
        }
        group->Add(grid, 0, wxEXPAND, 0);
        outer->Add(group, 0, wxEXPAND, 0);
    }
    column->Add(outer, 0, wxEXPAND, 0);
    finish_page(page, column);
    return page;
}

// Connects with true and disconnects with false the same four handlers; the destructor's call
// assumes the buttons still exist.
void Report2010::ConnectHandlers(bool on)
{
    if (on) {
        Connect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(Report2010::OnUpdateUI));
        m_buttonChooseDB->Connect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnChooseDB), nullptr, this);
        m_buttonCancel->Connect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnCancel), nullptr, this);
        m_buttonOK->Connect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnOK), nullptr, this);
    } else {
        Disconnect(wxEVT_UPDATE_UI, wxUpdateUIEventHandler(Report2010::OnUpdateUI));
        m_buttonChooseDB->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnChooseDB), nullptr, this);
        m_buttonCancel->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnCancel), nullptr, this);
        m_buttonOK->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(Report2010::OnOK), nullptr, this);
    }
}
