/*
 * Builds the controls of the instrument-setup dialog. It has a left-listed book of ten pages and a
 * bottom row of five command buttons. Each Build method creates one page's controls as children of
 * the book, and the constructor then adds the pages in list order. If the finished dialog is wider
 * than the screen, StackRows regroups two wide tables into narrower ones once before the final
 * fit. All event connections come from one list, JournalSetupWires::make, which is used to
 * connect, to disconnect and to count them, so every handler connected is also disconnected.
 */
#include "setup/JournalSetup.h"

#include "shell/dialogfit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <vector>

namespace {

constexpr int kBorder = 5;
// The row's buttons: wide enough for "Перечитать из файла" in GTK's font.
constexpr int kButtonWidth = 170;
// GTK draws a spin control's two buttons inside its width: narrower ones hide the number.
constexpr int kSpinWidth = 150;

// Rows given as 0 means the grid adds rows as items arrive with a fixed column count; grid(2)
// given eight items lays out four rows. StackRows later changes the column count of two such
// grids.
wxFlexGridSizer* grid(int cols)
{
    auto* g = new wxFlexGridSizer(0, cols, 0, 0);
    g->SetFlexibleDirection(wxBOTH);
    g->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    return g;
}

// A bordered group; its controls are children of the box.
wxStaticBoxSizer* group(wxWindow* parent, const wxString& label, int orient = wxVERTICAL)
{
    return new wxStaticBoxSizer(orient, parent, label);
}

// Centred across a row where the sizer lays out rows.
void add(wxSizer* sizer, wxWindow* control)
{
    // A grid sizer (the cast gives null) or a horizontal box lays items along a row and gets
    // vertical centring. A vertical box holds one item per row, so the flag is left out there.
    int flags = wxALL;
    auto* box = dynamic_cast<wxBoxSizer*>(sizer);
    if (!box || box->GetOrientation() == wxHORIZONTAL)
        flags |= wxALIGN_CENTER_VERTICAL;
    sizer->Add(control, 0, flags, kBorder);
}

// A caption and its control as one row of a two-column grid.
void add_row(wxFlexGridSizer* g, wxWindow* parent, const wxString& caption, wxWindow* control)
{
    add(g, new wxStaticText(parent, wxID_ANY, caption));
    add(g, control);
}

// When items are given, the choice selects the first one so it never opens blank. Choices made
// empty here have no selection until filled.
wxChoice* choice(wxWindow* parent, int width, const wxArrayString& items = wxArrayString())
{
    auto* c = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxSize(width, -1), items);
    if (!items.empty())
        c->SetSelection(0);
    return c;
}

// Copies the texts into a wxArrayString in list order, so an item's index is its position in the
// list.
wxArrayString items(std::initializer_list<const wchar_t*> texts)
{
    wxArrayString out;
    for (const wchar_t* t : texts)
        out.Add(t);
    return out;
}

wxTextCtrl* text(wxWindow* parent, int width, const wxString& value = wxEmptyString)
{
    return new wxTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxSize(width, -1));
}

// Arrow keys are always on; extra adds flags such as wxSP_WRAP. A width of -1 leaves the width to
// the toolkit.
wxSpinCtrl* spin(wxWindow* parent, int width, int min, int max, int initial, long extra = 0)
{
    return new wxSpinCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                          wxSP_ARROW_KEYS | extra, min, max, initial);
}

wxStaticText* bold(wxWindow* parent, const wxString& label)
{
    auto* t = new wxStaticText(parent, wxID_ANY, label);
    t->SetFont(t->GetFont().Bold());
    return t;
}

wxButton* button(wxWindow* parent, const wxString& label, int width)
{
    return new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxSize(width, -1));
}

void finish_page(wxPanel* page, wxSizer* sizer)
{
    finish_scrolled_page(page, sizer);
}

// The widest text an address field is made for.
const wxString kLongestAddress = "255.255.255.255";

// The upper bound of each journal's record-count spin.
constexpr int kMaxRecords = 28800000;

} // namespace

JournalSetup::JournalSetup(wxWindow* parent, wxWindowID id, const wxString& title,
                           const wxPoint& pos, const wxSize& size, long style)
    : wxDialog()
{
    // Set before Create, as in the report dialog, so validation and transfers reach the controls
    // on the book's pages.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    Create(parent, id, title, pos, size, style);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* top = new wxBoxSizer(wxVERTICAL);
    // Ten tabs in a row take more than a small screen's width, and the last ones would hide
    // behind the tab strip's arrows: the pages are listed at the left, every name in view.
    m_notebook = new wxListbook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLB_LEFT);
    // The pages are built first and added afterwards. AddPage's order, not the build order, sets
    // the list order.
    BuildJournalPage();
    BuildMapPage();
    BuildDetectorsPage();
    BuildMemoryPage();
    BuildInterfacePage();
    BuildConnectionPage();
    BuildMenuPage();
    BuildMainsPage();
    BuildUdpPage();
    BuildNtpPage();
    m_notebook->AddPage(m_pageJournal, L"Журнал", false);
    m_notebook->AddPage(m_pageMap, L"Карта", false);
    m_notebook->AddPage(m_pageDetectors, L"Детекторы", false);
    m_notebook->AddPage(m_pageMemory, L"Память", false);
    m_notebook->AddPage(m_pageInterface, L"Прибор", false);
    m_notebook->AddPage(m_pageConnection, L"Подключение", false);
    m_notebook->AddPage(m_pageMenu, L"Меню", false);
    m_notebook->AddPage(m_pageMains, L"Параметры сети", false);
    m_notebook->AddPage(m_pageUdp, L"Настройка UDP", false);
    // Only this page is added with select set to true, so the dialog opens on the NTP page.
    m_notebook->AddPage(m_pageNtp, L"NTP", true);
    top->Add(m_notebook, 1, wxEXPAND | wxALL, kBorder);

    // One row of five equal cells, each as wide as the widest cell. The first button is aligned
    // right and the third centred within its cell.
    auto* row = new wxGridSizer(1, 5, 0, 0);
    m_buttonSave = button(this, L"Сохранить", kButtonWidth);
    m_buttonSaveToFile = button(this, L"Сохранить в файл", kButtonWidth);
    m_buttonReadSettings = button(this, L"Перечитать", kButtonWidth);
    m_buttonLoadFromFile = button(this, L"Перечитать из файла", kButtonWidth);
    m_buttonExit = button(this, L"Выход", kButtonWidth);
    row->Add(m_buttonSave, 0, wxALL | wxALIGN_RIGHT, kBorder);
    row->Add(m_buttonSaveToFile, 0, wxALL, kBorder);
    row->Add(m_buttonReadSettings, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, kBorder);
    row->Add(m_buttonLoadFromFile, 0, wxALL, kBorder);
    row->Add(m_buttonExit, 0, wxALL, kBorder);
    top->Add(row, 0, wxEXPAND, 0);
    // No default button: Enter must never format the journal memory nor write and store
    // the settings; the bottom-row commands are pressed on purpose. Escape closes as the
    // close box does.

    SetSizer(top);
    // After SetSizer, so the sizer's sizes are known; it may regroup the wide tables before
    // fitting.
    FitToScreen();

    // The wires list reads every control pointer, so all pages must be built before connecting.
    ConnectHandlers(true);
}

void JournalSetup::FitToScreen()
{
    // The stacked flag makes the regrouping happen at most once; a dialog that already fits keeps
    // the wide layout. fit_to_screen runs in both cases.
    if (!m_stackable.stacked && !fits_screen_width(this))
        StackRows();
    fit_to_screen(this);
}

void JournalSetup::StackRows()
{
    // Must run only once: the condition loop assumes five cells per row, which holds only before
    // stacking.
    Stackable& s = m_stackable;
    s.stacked = true;
    // The map's notes under the registers' names, in four columns.
    s.mapRows->Detach(s.mapNoteHeading);
    s.mapHeading->Add(s.mapNoteHeading, 0, wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    // Each row's note moves into the vertical box of its register choice, leaving four cells per
    // row: name box, element, number, length.
    for (int r = 0; r < N_MAP_ROWS; ++r) {
        s.mapRows->Detach(m_labelMapNote[r]);
        s.mapNames[r]->Add(m_labelMapNote[r], 0, wxLEFT | wxRIGHT | wxBOTTOM, kBorder);
    }
    // The heading row and every data row now hold four items each, matching four columns.
    s.mapRows->SetCols(4);
    // Each condition on two lines of four cells, its comparison (the fifth cell) under its
    // register (the second).
    for (wxFlexGridSizer* conditions : s.conditions) {
        conditions->SetCols(4);
        // Runs from the last row up, so insertions never shift a row still to be handled. Example
        // for one row [AND, reg, elem, num, cmp] at indices 0–4: two spacers go in at 5 and one at
        // 4, giving [AND, reg, elem, num, sp, cmp, sp, sp]. In four columns the comparison then
        // sits under the register.
        for (int row = static_cast<int>(conditions->GetItemCount()) / 5 - 1; row >= 0; --row) {
            const size_t comparison = static_cast<size_t>(5 * row + 4);
            conditions->Insert(comparison + 1, 0, 0);
            conditions->Insert(comparison + 1, 0, 0);
            conditions->Insert(comparison, 0, 0);
        }
    }
    // The map page and the detectors' inner panel are laid out again with the new column counts.
    // Both condition grids sit on the same inner panel, so laying out the first covers the second.
    for (wxSizer* sizer : {static_cast<wxSizer*>(s.mapRows), static_cast<wxSizer*>(s.conditions[0])}) {
        wxWindow* panel = sizer->GetContainingWindow();
        // Drops the best size cached from the five-column layout, which would otherwise be reused
        // in the fit that follows.
        panel->InvalidateBestSize();
        panel->Layout();
    }
}

JournalSetup::~JournalSetup()
{
    ConnectHandlers(false);
}

void JournalSetup::BuildJournalPage()
{
    m_pageJournal = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageJournal;
    // Two columns: memory distribution on the left, then export and actions stacked on the right.
    auto* page = new wxBoxSizer(wxHORIZONTAL);

    // Distribution of the journal memory.
    auto* dist = group(p, L"Распределение памяти");
    auto* table = grid(3);
    add(table, bold(p, L"№"));
    add(table, new wxStaticText(p, wxID_ANY, L"Размер\nзаписи"));
    add(table, new wxStaticText(p, wxID_ANY, L"Кол-во\nзаписей"));
    // One row per journal with its number, record size and record count, then a last row for the
    // wave.
    for (int i = 0; i < N_LOGS; ++i) {
        m_labelLogNumber[i] = bold(p, wxString::Format("%d", i + 1));
        m_choiceRecordSize[i] = choice(p, 60, items({L"6", L"22", L"54"}));
        // wxSP_WRAP takes the count from the maximum back to 0 and the reverse.
        m_spinRecordCount[i] = spin(p, kSpinWidth, 0, kMaxRecords, 0, wxSP_WRAP);
        add(table, m_labelLogNumber[i]);
        add(table, m_choiceRecordSize[i]);
        add(table, m_spinRecordCount[i]);
    }
    m_labelWaveNumber = bold(p, L"9");
    m_labelWave = new wxStaticText(p, wxID_ANY, L"Волна");
    m_spinWaveCount = spin(p, kSpinWidth, 0, 65535, 0, wxSP_WRAP);
    add(table, m_labelWaveNumber);
    add(table, m_labelWave);
    add(table, m_spinWaveCount);
    dist->Add(table, 0, wxALL, kBorder);

    auto* free = group(p, L"Свободная память");
    auto* figures = grid(2);
    m_labelFreeStorage = new wxStaticText(p, wxID_ANY, L"Свободно FLASH/SD (KB)");
    m_valueFreeStorage = bold(p, L"782336");
    m_labelFreeRam = new wxStaticText(p, wxID_ANY, L"Свободно RAM (Byte)");
    m_valueFreeRam = bold(p, L"782336");
    add(figures, m_labelFreeStorage);
    add(figures, m_valueFreeStorage);
    add(figures, m_labelFreeRam);
    add(figures, m_valueFreeRam);
    free->Add(figures, 0, wxALL, kBorder);
    dist->Add(free, 0, wxEXPAND | wxALL, kBorder);
    page->Add(dist, 0, wxEXPAND | wxALL, kBorder);

    // Export over Modbus.
    auto* exp = group(p, L"Экспорт журнала");
    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    auto* records = group(p, L"Записи");
    records->Add(new wxStaticText(p, wxID_ANY, L"начиная с (-1 мак):"), 0, wxALL, kBorder);
    // The combo boxes are editable, so any record number can be typed; each list offers only its
    // starting value.
    m_comboExportStart = new wxComboBox(p, wxID_ANY, L"-1", wxDefaultPosition, wxSize(120, -1),
                                        items({L"-1"}));
    records->Add(m_comboExportStart, 0, wxALL, kBorder);
    records->Add(new wxStaticText(p, wxID_ANY, L"заканчивая  (0=мин)"), 0, wxALL, kBorder);
    m_comboExportEnd = new wxComboBox(p, wxID_ANY, L"0", wxDefaultPosition, wxSize(120, -1),
                                      items({L"0"}));
    records->Add(m_comboExportEnd, 0, wxALL, kBorder);
    upper->Add(records, 0, wxEXPAND | wxALL, kBorder);
    m_radioSeparator = new wxRadioBox(p, wxID_ANY, L"Разделитель", wxDefaultPosition,
                                      wxDefaultSize,
                                      items({L"Пробел", L"Табулятор", L"Запятая", L"Точка с запятой"}),
                                      1, wxRA_SPECIFY_COLS);
    // Index 3 selects the semicolon separator by default.
    m_radioSeparator->SetSelection(3);
    upper->Add(m_radioSeparator, 0, wxALL, kBorder);
    exp->Add(upper, 0, wxEXPAND, 0);
    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    add(lower, new wxStaticText(p, wxID_ANY, L"Журнал"));
    // Items 1–8 at indices 0–7, then "Волна" at index 8.
    m_choiceExportJournal = choice(p, 120, items({L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8",
                                                  L"Волна"}));
    add(lower, m_choiceExportJournal);
    m_buttonExportCsv = new wxButton(p, wxID_ANY, L"Выгрузить в CSV");
    add(lower, m_buttonExportCsv);
    exp->Add(lower, 0, wxEXPAND, 0);
    // The export and the actions share a column: side by side, the three groups of the page
    // are wider than a small screen gives the page.
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(exp, 0, wxEXPAND | wxALL, kBorder);

    // Actions.
    auto* actions = new wxBoxSizer(wxVERTICAL);
    auto* clear = group(p, L"Действия с журналом");
    m_buttonClearJournal = button(p, L"Очистить журнал", 160);
    add(clear, m_buttonClearJournal);
    actions->Add(clear, 0, wxEXPAND | wxALL, kBorder);
    auto* sd = group(p, L"Использование SD");
    m_checkUseSD = new wxCheckBox(p, wxID_ANY, L"Использовать SD");
    // SD use starts checked.
    m_checkUseSD->SetValue(true);
    add(sd, m_checkUseSD);
    actions->Add(sd, 0, wxEXPAND | wxALL, kBorder);
    auto* udp = group(p, L"Чтение журналов по UDP");
    m_buttonReadUdp = button(p, L"Считать", 160);
    add(udp, m_buttonReadUdp);
    actions->Add(udp, 0, wxEXPAND | wxALL, kBorder);
    auto* dump = group(p, L"Дамп регистров в CSV файл");
    m_buttonDumpRegisters = button(p, L"Считать", 160);
    add(dump, m_buttonDumpRegisters);
    actions->Add(dump, 0, wxEXPAND | wxALL, kBorder);
    right->Add(actions, 0, wxEXPAND, 0);
    page->Add(right, 1, wxEXPAND, 0);

    finish_page(p, page);
}

void JournalSetup::BuildMapPage()
{
    m_pageMap = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageMap;
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* journal = group(p, L"Журнал");
    m_choiceMapJournal = choice(p, 160, items({L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8"}));
    add(journal, m_choiceMapJournal);
    top->Add(journal, 0, wxALL, kBorder);
    auto* pages = group(p, L"Страница");
    // Starts empty with no selection.
    m_choiceMapPage = choice(p, 160);
    add(pages, m_choiceMapPage);
    top->Add(pages, 0, wxALL, kBorder);
    page->Add(top, 0, wxEXPAND, 0);

    auto* map = group(p, L"Карта");
    // The register's name and its note head a column each; on a narrow screen the note
    // moves under the name (StackRows).
    auto* rows = grid(5);
    auto* heading = new wxBoxSizer(wxVERTICAL);
    heading->Add(new wxStaticText(p, wxID_ANY, L"Название регистра"), 0, wxALL, kBorder);
    // Headings align to the bottom of their row, so after stacking the two-line heading and the
    // one-line ones line up at the bottom.
    rows->Add(heading, 0, wxALIGN_BOTTOM, 0);
    for (const wchar_t* h : {L"Доп.", L"Номер регистра", L"Длина", L"Примечание"})
        rows->Add(new wxStaticText(p, wxID_ANY, h), 0, wxALL | wxALIGN_BOTTOM, kBorder);
    m_stackable.mapRows = rows;
    m_stackable.mapHeading = heading;
    // Item 4 is the fifth added, the note heading ("Примечание"), after the name box and three
    // texts.
    m_stackable.mapNoteHeading = rows->GetItem(4)->GetWindow();
    for (int r = 0; r < N_MAP_ROWS; ++r) {
        m_choiceMapRegister[r] = choice(p, 280);
        m_choiceMapElement[r] = choice(p, 140);
        m_spinMapNumber[r] = spin(p, -1, 0, 65535, 0);
        m_spinMapLength[r] = spin(p, -1, 0, 65535, 0);
        m_labelMapNote[r] = new wxStaticText(p, wxID_ANY, wxString::Format("note%d", r + 1));
        // Each register choice sits in its own vertical box, kept in mapNames, into which
        // StackRows moves the row's note.
        auto* name = new wxBoxSizer(wxVERTICAL);
        name->Add(m_choiceMapRegister[r], 0, wxALL, kBorder);
        rows->Add(name, 0, wxALIGN_CENTER_VERTICAL, 0);
        m_stackable.mapNames[r] = name;
        add(rows, m_choiceMapElement[r]);
        add(rows, m_spinMapNumber[r]);
        add(rows, m_spinMapLength[r]);
        add(rows, m_labelMapNote[r]);
    }
    map->Add(rows, 0, wxALL, 0);
    page->Add(map, 1, wxEXPAND | wxALL, kBorder);

    finish_page(p, page);
}

void JournalSetup::BuildDetectorsPage()
{
    m_pageDetectors = new_scrolled_page(m_notebook);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    // The detector controls are children of an inner panel, which is laid out itself and then
    // placed in the scrolled page.
    auto* p = new wxPanel(m_pageDetectors, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxTAB_TRAVERSAL);
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* detectors = group(p, L"Детекторы");
    wxArrayString names;
    for (int i = 1; i <= 8; ++i)
        names.Add(wxString::Format(L"Детектор %d", i));
    m_choiceDetector = choice(p, 120, names);
    add(detectors, m_choiceDetector);
    page->Add(detectors, 0, wxALL, kBorder);

    // One item list shared by all eight action choices; index 0 is the empty action.
    const wxArrayString actionItems =
        items({L"---", L"LOG1", L"LOG2", L"LOG3", L"LOG4", L"LOG5", L"LOG6", L"LOG7", L"LOG8",
               L"Волна", L"Реле off", L"Реле on", L"Reset", L"Send UDP", L"Action off",
               L"Action on"});
    const wchar_t* const titles[2] = {L"Условие включения триггера",
                                      L"Условие выключения триггера"};
    // Group 0 is the switch-on condition and group 1 the switch-off; each has four conditions, a
    // delay and four actions.
    for (int g = 0; g < 2; ++g) {
        auto* box = group(p, titles[g]);
        // Each condition row starts with the AND/OR choice that joins it to those above.
        // On a narrow screen a condition's comparison goes under its register (StackRows).
        auto* conditions = grid(5);
        m_stackable.conditions[g] = conditions;
        for (int k = 0; k < 4; ++k) {
            // i runs 0–3 for the on-condition and 4–7 for the off-condition.
            const int i = 4 * g + k;
            if (k == 0) {
                // The first condition has no predecessor to join, so an empty label fills its
                // first cell. This keeps five cells per row, which StackRows' item count divided
                // by 5 relies on.
                add(conditions, new wxStaticText(p, wxID_ANY, wxEmptyString));
            } else {
                // Three joins per group: k = 1..3 gives 0..2 for g = 0 and 3..5 for g = 1. For
                // example, g = 1, k = 2 gives 4.
                wxChoice*& c = m_choiceDetectorAnd[3 * g + k - 1];
                c = choice(p, 70, items({L"AND", L"OR"}));
                add(conditions, c);
            }
            m_choiceDetectorRegister[i] = choice(p, 280);
            m_choiceDetectorElement[i] = choice(p, 60);
            m_spinDetectorNumber[i] = spin(p, kSpinWidth, 0, 65535, 0);
            m_choiceDetectorCompare[i] =
                choice(p, 70, items({L"OFF", L"<", L"<=", L"==", L">=", L">", L"!="}));
            m_textDetectorValue[i] = text(p, 120, L"0");
            add(conditions, m_choiceDetectorRegister[i]);
            add(conditions, m_choiceDetectorElement[i]);
            add(conditions, m_spinDetectorNumber[i]);
            // The comparison and its value form one cell, the fifth, which StackRows moves under
            // the register.
            auto* comparison = new wxBoxSizer(wxHORIZONTAL);
            add(comparison, m_choiceDetectorCompare[i]);
            add(comparison, m_textDetectorValue[i]);
            conditions->Add(comparison, 0, wxALIGN_CENTER_VERTICAL, 0);
        }
        box->Add(conditions, 0, wxALL, 0);
        // Delay and actions go in a separate grid, so StackRows leaves them as they are.
        auto* cells = grid(2);
        add(cells, new wxStaticText(p, wxID_ANY, L"Задержка:"));
        m_spinDetectorDelay[g] = spin(p, -1, 0, 65535, 0);
        add(cells, m_spinDetectorDelay[g]);
        add(cells, new wxStaticText(p, wxID_ANY, L"Действия:"));
        auto* acts = new wxBoxSizer(wxHORIZONTAL);
        for (int k = 0; k < 4; ++k) {
            // Actions 0–3 belong to the on-condition and 4–7 to the off-condition.
            wxChoice*& c = m_choiceDetectorAction[4 * g + k];
            c = choice(p, 120, actionItems);
            add(acts, c);
        }
        cells->Add(acts, 0, wxALL, 0);
        box->Add(cells, 0, wxALL, 0);
        page->Add(box, 0, wxEXPAND | wxALL, kBorder);
    }

    finish_page(p, page);
    outer->Add(p, 1, wxEXPAND, 0);
    finish_page(m_pageDetectors, outer);
}

void JournalSetup::BuildMemoryPage()
{
    m_pageMemory = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageMemory;
    auto* page = new wxBoxSizer(wxVERTICAL);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);

    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* eeprom = group(p, L"EEPROM - SD");
    auto* fields = grid(2);
    // Width -1 leaves both field widths to the toolkit.
    m_textStartAddress = text(p, -1);
    m_textLength = text(p, -1);
    add_row(fields, p, L"Начальный адрес", m_textStartAddress);
    add_row(fields, p, L"Длина записи", m_textLength);
    eeprom->Add(fields, 0, wxALL, kBorder);
    m_buttonReadEeprom = button(p, L"Читать Eeprom", 120);
    m_buttonReadSD = button(p, L"Читать SD", 120);
    eeprom->Add(m_buttonReadEeprom, 0, wxALL, kBorder);
    eeprom->Add(m_buttonReadSD, 0, wxALL, kBorder);
    left->Add(eeprom, 1, wxEXPAND | wxALL, kBorder);
    columns->Add(left, 1, wxEXPAND, 0);

    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* wave = group(p, L"Волна RT");
    m_buttonReadWaveRT = button(p, L"Читать", 120);
    m_checkCsvExport = new wxCheckBox(p, wxID_ANY, L"CSV export");
    m_checkCsvExport->SetValue(true);
    wave->Add(m_buttonReadWaveRT, 0, wxALL, kBorder);
    wave->Add(m_checkCsvExport, 0, wxALL, kBorder);
    right->Add(wave, 1, wxEXPAND | wxALL, kBorder);
    auto* analyse = group(p, L"Отключение анализа");
    m_labelAnalyseWarning =
        new wxStaticText(p, wxID_ANY, L"Не отключайте логику работы прибора без необходимости!!!");
    m_labelAnalyseWarning->SetForegroundColour(wxColour(255, 0, 0));
    m_labelAnalyseWarning->Wrap(300);
    m_toggleAnalyseOff = new wxToggleButton(p, wxID_ANY, L"Отключить", wxDefaultPosition,
                                            wxSize(120, -1));
    m_toggleAnalyseOn = new wxToggleButton(p, wxID_ANY, L"Включить", wxDefaultPosition,
                                           wxSize(120, -1));
    // Of the two toggle buttons, "Включить" starts pressed.
    m_toggleAnalyseOn->SetValue(true);
    analyse->Add(m_labelAnalyseWarning, 0, wxALL, kBorder);
    analyse->Add(m_toggleAnalyseOff, 0, wxALL, kBorder);
    analyse->Add(m_toggleAnalyseOn, 0, wxALL, kBorder);
    right->Add(analyse, 1, wxEXPAND | wxALL, kBorder);
    auto* cycle = group(p, L"Рабочий цикл");
    m_buttonResetCircle = button(p, L"Сброс счетчика", 120);
    cycle->Add(m_buttonResetCircle, 0, wxALL, kBorder);
    right->Add(cycle, 1, wxEXPAND | wxALL, kBorder);
    columns->Add(right, 1, wxEXPAND, 0);

    page->Add(columns, 0, wxEXPAND, 0);
    page->Add(grid(1), 0, wxEXPAND, 0);
    finish_page(p, page);
}

void JournalSetup::BuildInterfacePage()
{
    m_pageInterface = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageInterface;
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* iface = group(p, L"Интерфейс прибора", wxHORIZONTAL);
    m_choiceIface = choice(p, 220, items({L"RS232 (RTU)", L"RS485 (RTU)", L"TCP/IP (Modbus/TCP)"}));
    add(iface, new wxStaticText(p, wxID_ANY, L"Коммуникационный интерфейс"));
    add(iface, m_choiceIface);
    page->Add(iface, 0, wxEXPAND | wxALL, kBorder);

    auto* parts = new wxBoxSizer(wxHORIZONTAL);
    auto* ip = group(p, L"IP часть");
    auto* ipRows = grid(2);
    m_textIpAddress = text(p, 120, L"192.168.12.247");
    m_textNetmask = text(p, 120, L"255.255.255.0");
    m_textGateway = text(p, 120, L"192.168.12.1");
    m_textDns = text(p, 120, L"192.168.12.1");
    add_row(ipRows, p, L"IP Адрес", m_textIpAddress);
    add_row(ipRows, p, L"Маска", m_textNetmask);
    add_row(ipRows, p, L"GW", m_textGateway);
    add_row(ipRows, p, L"DNS", m_textDns);
    // Each address field is widened to fit kLongestAddress.
    for (wxTextCtrl* t : {m_textIpAddress, m_textNetmask, m_textGateway, m_textDns})
        widen_for(t, kLongestAddress);
    ip->Add(ipRows, 0, wxALL, 0);
    parts->Add(ip, 0, wxEXPAND | wxALL, kBorder);

    auto* rtu = group(p, L"RTU часть");
    auto* rtuRows = grid(2);
    m_textRtuAddress = text(p, 150, L"1");
    // The item index is what the instrument stores; the first item is 110 baud.
    m_choiceRtuBaud = choice(p, 150, items({L"110 бит/с", L"150 бит/с", L"300 бит/с",
                                            L"600 бит/с", L"1200 бит/с", L"2400 бит/с",
                                            L"4800 бит/с", L"9600 бит/с", L"19200 бит/с",
                                            L"38400 бит/с", L"57600 бит/с", L"115200 бит/с"}));
    m_choiceRtuParity = choice(p, 150, items({L"Нет", L"Нечетный", L"Четный"}));
    add_row(rtuRows, p, L"Адрес прибора на шине ModBus", m_textRtuAddress);
    add_row(rtuRows, p, L"Скорость интерфейсов RS232/RS485", m_choiceRtuBaud);
    add_row(rtuRows, p, L"Режим контроля четности для интерфейсов RS232/RS485", m_choiceRtuParity);
    rtu->Add(rtuRows, 0, wxALL, 0);
    parts->Add(rtu, 0, wxEXPAND | wxALL, kBorder);
    page->Add(parts, 0, wxEXPAND, 0);

    finish_page(p, page);
}

void JournalSetup::BuildConnectionPage()
{
    m_pageConnection = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageConnection;
    auto* page = new wxBoxSizer(wxVERTICAL);
    auto* box = group(p, L"Настроки подключения");
    auto* rows = grid(2);
    m_choiceURange = choice(p, 100, items({L"400В", L"100В"}));
    m_choiceIRange = choice(p, 100, items({L"1A", L"5A"}));
    m_choiceConnType = choice(p, 100, items({L"4L3U3I", L"4L3I", L"4L2U3I", L"3L2I", L"3Lt2U3I",
                                             L"3Lt2U2I", L"4L3UI3I", L"2L"}));
    m_textKtu = text(p, 100, L"1");
    m_textKti = text(p, 100, L"1");
    add_row(rows, p, L"Диапазон измерения напряжения", m_choiceURange);
    add_row(rows, p, L"Диапазон измерения силы тока", m_choiceIRange);
    add_row(rows, p, L"Тип подключения", m_choiceConnType);
    add_row(rows, p, L"Коэффициент передачи напряжения", m_textKtu);
    add_row(rows, p, L"Коэффициент передачи по току", m_textKti);
    box->Add(rows, 0, wxALL, 0);
    page->Add(box, 0, wxEXPAND | wxALL, kBorder);
    finish_page(p, page);
}

void JournalSetup::BuildMenuPage()
{
    m_pageMenu = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageMenu;
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* visual = group(p, L"Визуальная настройка");
    auto* rows = grid(2);
    // The menu choice offers 0–9. The item choice starts empty and stands under its caption
    // because its items are wide.
    m_choiceDefaultMenu = choice(p, 60, items({L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7",
                                               L"8", L"9"}));
    m_choiceDefaultMenuItem = choice(p, 500);
    add_row(rows, p, L"Выводимое при включении меню", m_choiceDefaultMenu);
    visual->Add(rows, 0, wxALL, 0);
    // The menu items are long: the item's choice stands under its caption, not beside it.
    add(visual, new wxStaticText(p, wxID_ANY, L"Выводимый при включении пункт меню"));
    add(visual, m_choiceDefaultMenuItem);
    page->Add(visual, 0, wxEXPAND | wxALL, kBorder);

    auto* scales = group(p, L"Множители");
    auto* scaleRows = grid(2);
    // One factor list is used for all four scale choices, so the same index means the same factor
    // in each.
    const wxArrayString factors = items({L"1", L"10^3", L"10^6", L"10^-3"});
    m_choiceIScale = choice(p, 60, factors);
    m_choiceUScale = choice(p, 60, factors);
    m_choicePScale = choice(p, 60, factors);
    m_choiceEScale = choice(p, 60, factors);
    add_row(scaleRows, p, L"Множитель по умолчанию при выводе силы тока на дисплей прибора",
            m_choiceIScale);
    add_row(scaleRows, p,
            L"Множитель по умолчанию при выводе значений напряжения на дисплей прибора",
            m_choiceUScale);
    add_row(scaleRows, p,
            L"Множитель по умолчанию при выводе значений мощностей на дисплей прибора",
            m_choicePScale);
    add_row(scaleRows, p, L"Множитель по умолчанию при выводе значений энергий на дисплей прибора",
            m_choiceEScale);
    scales->Add(scaleRows, 0, wxALL, 0);
    page->Add(scales, 0, wxEXPAND | wxALL, kBorder);
    finish_page(p, page);
}

void JournalSetup::BuildMainsPage()
{
    m_pageMains = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageMains;
    auto* page = new wxBoxSizer(wxVERTICAL);
    auto* box = group(p, L"Дополнительные параметры");
    auto* rows = grid(2);
    m_textULowSetpoint = text(p, 120);
    m_textUHighSetpoint = text(p, 120);
    m_textAcFreqNom = text(p, 120);
    m_textUdin = text(p, 120);
    add_row(rows, p, L"Уставка для провала напряжения в %Udin", m_textULowSetpoint);
    add_row(rows, p, L"Уставка для перенапряжения в %Udin", m_textUHighSetpoint);
    add_row(rows, p, L"Номинальная частота сети в Гц", m_textAcFreqNom);
    add_row(rows, p, L"Номинальное напряжение в В", m_textUdin);
    box->Add(rows, 0, wxALL, 0);
    page->Add(box, 0, wxEXPAND | wxALL, kBorder);
    finish_page(p, page);
}

void JournalSetup::BuildUdpPage()
{
    m_pageUdp = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageUdp;
    auto* page = new wxBoxSizer(wxVERTICAL);
    // Set to null first and created only for the first UDP block, so it stays null when N_UDP is
    // 0.
    m_textHostName = nullptr;
    for (int k = 0; k < N_UDP; ++k) {
        auto* box = group(p, wxString::Format("UDP %d", k + 1));
        auto* rows = grid(2);
        m_labelUdpInterval[k] =
            new wxStaticText(p, wxID_ANY, L"Интервал передачи UDP сообщения (сек)");
        m_textUdpInterval[k] = text(p, 120);
        add(rows, m_labelUdpInterval[k]);
        add(rows, m_textUdpInterval[k]);
        m_checkUdpOn1[k] = new wxCheckBox(p, wxID_ANY, L"On 1");
        m_checkUdpOn2[k] = new wxCheckBox(p, wxID_ANY, L"On 2");
        add(rows, m_checkUdpOn1[k]);
        add(rows, m_checkUdpOn2[k]);
        m_textUdpAddress[k] = text(p, 120);
        widen_for(m_textUdpAddress[k], kLongestAddress);
        add_row(rows, p, L"IP адрес хоста назначения", m_textUdpAddress[k]);
        // Ports from 1001 to 65535, starting at 30000.
        m_spinUdpPort[k] = spin(p, -1, 1001, 65535, 30000);
        add_row(rows, p, L"Порт назначения", m_spinUdpPort[k]);
        if (k == 0) {
            m_textHostName = text(p, 300);
            // Typing stops at 128 characters.
            m_textHostName->SetMaxLength(128);
            add_row(rows, p, L"Имя хоста назначения", m_textHostName);
        }
        box->Add(rows, 0, wxALL, 0);
        page->Add(box, 0, wxEXPAND | wxALL, kBorder);
    }
    finish_page(p, page);
}

void JournalSetup::BuildNtpPage()
{
    m_pageNtp = new_scrolled_page(m_notebook);
    wxPanel* p = m_pageNtp;
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* zone = group(p, L"Разница UTC - GMT");
    auto* rows = grid(2);
    // Starts empty with no selection.
    m_choiceTimeZone = choice(p, 150);
    m_textLeapSeconds = text(p, 120);
    add_row(rows, p, L"Часовой пояс", m_choiceTimeZone);
    add_row(rows, p, L"Кол. високосных секунд с 1972г.", m_textLeapSeconds);
    zone->Add(rows, 0, wxALL, 0);
    page->Add(zone, 0, wxEXPAND | wxALL, kBorder);

    auto* gps = group(p, L"GPS");
    m_checkGps = new wxCheckBox(p, wxID_ANY, L"Использовать");
    add(gps, m_checkGps);
    page->Add(gps, 0, wxEXPAND | wxALL, kBorder);

    auto* rtc = group(p, L"RTC");
    m_buttonRtcReset = button(p, L"Сброс", 120);
    add(rtc, m_buttonRtcReset);
    page->Add(rtc, 0, wxEXPAND | wxALL, kBorder);
    finish_page(p, page);
}

namespace {

// One connection: the control that sends the event, the event type, and the handler called on the
// dialog.
struct Wire {
    wxEvtHandler* source;
    wxEventType type;
    wxObjectEventFunction handler;
};

// The handlers are protected: their addresses are taken in a derived class's scope.
// One list in connection order: the dialog, the pages in order, the button row last.
struct JournalSetupWires : JournalSetup {
    // Builds the whole list from the current control pointers, so it must run after every page is
    // built. Connect, disconnect and count all use this one list, so a wire added here is both
    // made and undone.
    static std::vector<Wire> make(JournalSetup* f)
    {
        std::vector<Wire> w;
        auto on = [&w](wxEvtHandler* source, wxEventType type, wxObjectEventFunction handler) {
            w.push_back({source, type, handler});
        };
        on(f, wxEVT_UPDATE_UI, wxUpdateUIEventHandler(JournalSetupWires::OnUpdateUI));

        on(f->m_buttonExportCsv, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnJExportToCSV));
        on(f->m_buttonClearJournal, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnClearJournal));
        on(f->m_checkUseSD, wxEVT_CHECKBOX, wxCommandEventHandler(JournalSetupWires::OnUseSD));
        on(f->m_buttonReadUdp, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnReadJournalsUdp));
        on(f->m_buttonDumpRegisters, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnDumpRegisters));

        // Both view choices, journal and page, go to the same handler.
        on(f->m_choiceMapJournal, wxEVT_CHOICE, wxCommandEventHandler(JournalSetupWires::OnMapViewChoice));
        on(f->m_choiceMapPage, wxEVT_CHOICE, wxCommandEventHandler(JournalSetupWires::OnMapViewChoice));
        for (int r = 0; r < N_MAP_ROWS; ++r) {
            on(f->m_choiceMapRegister[r], wxEVT_CHOICE, wxCommandEventHandler(JournalSetupWires::OnMapChoice));
            on(f->m_choiceMapElement[r], wxEVT_CHOICE, wxCommandEventHandler(JournalSetupWires::OnMapChoice));
        }
        // Each number and length spin gets three wires: key presses, loss of focus, and spin
        // changes.
        for (int r = 0; r < N_MAP_ROWS; ++r)
            for (wxSpinCtrl* s : {f->m_spinMapNumber[r], f->m_spinMapLength[r]}) {
                on(s, wxEVT_CHAR, wxKeyEventHandler(JournalSetupWires::OnMapChar));
                on(s, wxEVT_KILL_FOCUS, wxFocusEventHandler(JournalSetupWires::OnMapKillFocus));
                on(s, wxEVT_SPINCTRL, wxSpinEventHandler(JournalSetupWires::OnMapSpin));
            }

        // One handler for every detector choice: joins, registers, elements, comparisons and
        // actions. Each group gives 3 + 12 + 4 = 19 wires.
        const auto detectorChoice = wxCommandEventHandler(JournalSetupWires::OnDetectorChoice);
        for (int g = 0; g < 2; ++g) {
            for (int k = 0; k < 3; ++k)
                on(f->m_choiceDetectorAnd[3 * g + k], wxEVT_CHOICE, detectorChoice);
            for (int k = 0; k < 4; ++k) {
                const int i = 4 * g + k;
                on(f->m_choiceDetectorRegister[i], wxEVT_CHOICE, detectorChoice);
                on(f->m_choiceDetectorElement[i], wxEVT_CHOICE, detectorChoice);
                on(f->m_choiceDetectorCompare[i], wxEVT_CHOICE, detectorChoice);
            }
            for (int k = 0; k < 4; ++k)
                on(f->m_choiceDetectorAction[4 * g + k], wxEVT_CHOICE, detectorChoice);
        }
        // Each group's four number spins and its delay spin get the same three wires as the map
        // spins.
        for (int g = 0; g < 2; ++g) {
            std::vector<wxSpinCtrl*> spins;
            for (int k = 0; k < 4; ++k)
                spins.push_back(f->m_spinDetectorNumber[4 * g + k]);
            spins.push_back(f->m_spinDetectorDelay[g]);
            for (wxSpinCtrl* s : spins) {
                on(s, wxEVT_CHAR, wxKeyEventHandler(JournalSetupWires::OnDetectorChar));
                on(s, wxEVT_KILL_FOCUS, wxFocusEventHandler(JournalSetupWires::OnDetectorKillFocus));
                on(s, wxEVT_SPINCTRL, wxSpinEventHandler(JournalSetupWires::OnDetectorValue));
            }
        }
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k) {
                wxTextCtrl* t = f->m_textDetectorValue[4 * g + k];
                on(t, wxEVT_CHAR, wxKeyEventHandler(JournalSetupWires::OnDetectorChar));
                on(t, wxEVT_KILL_FOCUS, wxFocusEventHandler(JournalSetupWires::OnDetectorKillFocus));
                // Typing in a value field goes to the same handler as a spin change.
                on(t, wxEVT_TEXT, wxCommandEventHandler(JournalSetupWires::OnDetectorValue));
            }

        on(f->m_buttonReadEeprom, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnReadEeprom));
        on(f->m_buttonReadSD, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnReadSD));
        on(f->m_buttonReadWaveRT, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnReadWaveRT));
        on(f->m_toggleAnalyseOff, wxEVT_TOGGLEBUTTON, wxCommandEventHandler(JournalSetupWires::OnAnalyseOff));
        on(f->m_toggleAnalyseOn, wxEVT_TOGGLEBUTTON, wxCommandEventHandler(JournalSetupWires::OnAnalyseOn));
        on(f->m_buttonResetCircle, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnResetCircle));

        on(f->m_choiceDefaultMenu, wxEVT_CHOICE, wxCommandEventHandler(JournalSetupWires::OnDefaultMenu));
        on(f->m_buttonRtcReset, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnRTC_Reset));

        on(f->m_buttonSave, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnSave));
        on(f->m_buttonSaveToFile, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnSaveToFile));
        on(f->m_buttonReadSettings, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnReadSettings));
        on(f->m_buttonLoadFromFile, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnLoadFromFile));
        on(f->m_buttonExit, wxEVT_BUTTON, wxCommandEventHandler(JournalSetupWires::OnExit));
        return w;
    }
};

} // namespace

void JournalSetup::ConnectHandlers(bool connect)
{
    // Every handler is called on this. Disconnect walks the same list as Connect, so each
    // connection is matched exactly.
    for (const Wire& w : JournalSetupWires::make(this)) {
        if (connect)
            w.source->Connect(w.type, w.handler, nullptr, this);
        else
            w.source->Disconnect(w.type, w.handler, nullptr, this);
    }
}

int JournalSetup::ConnectionCount() const
{
    // Builds the whole list on each call and returns its size. The const_cast exists only because
    // make takes a non-const pointer; make only reads the controls.
    return static_cast<int>(JournalSetupWires::make(const_cast<JournalSetup*>(this)).size());
}
