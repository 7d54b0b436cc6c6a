/*
 * Builds the settings dialog as a notebook of four pages above OK and Cancel: the parameter grid,
 * table display, link and firmware, and log names. Each page is built by its own method into a
 * panel whose parent is the notebook, then added to the notebook. Controls start empty or at their
 * first choice. ConnectHandlers wires the buttons and the update-UI event to the dialog's handlers
 * in the constructor, and unwires them from the same table in the destructor.
 */
#include "setup/GlobalSetup.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "shell/dialogfit.h"

namespace {

// The border in pixels around each sizer item that has direction flags, on every page.
constexpr int kBorder = 5;

// A label and its control as one row of a two-column flex grid.
void add_row(wxFlexGridSizer* grid, wxStaticText* label, wxWindow* control)
{
    // Both cells are centred vertically, so a label lines up with a taller control beside it.
    grid->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    grid->Add(control, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
}

wxFlexGridSizer* two_columns()
{
    // Zero rows and two columns: rows grow as items arrive, two per row. Every caller therefore
    // adds items in pairs, as add_row does, or the labels and controls shift into the wrong
    // columns.
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    return grid;
}

} // namespace

// Takes the usual wxDialog arguments, but creates the window itself through the default base
// constructor and Create.
GlobalSetup::GlobalSetup(wxWindow* parent, wxWindowID id, const wxString& title,
                         const wxPoint& pos, const wxSize& size, long style)
    : wxDialog()
{
    // Before any child exists: validation and transfers reach the notebook pages' controls.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_VALIDATE_RECURSIVELY);
    Create(parent, id, title, pos, size, style);
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* top = new wxBoxSizer(wxVERTICAL);
    m_notebook = new wxNotebook(this, wxID_ANY);
    // The pages are built before AddPage because each build method creates the panel that AddPage
    // takes: m_pageParms, m_pageView, m_pageLink and m_pageLogs.
    BuildParmsPage();
    BuildViewPage();
    BuildLinkPage();
    BuildLogsPage();
    m_notebook->AddPage(m_pageParms, L"Параметры", false);
    m_notebook->AddPage(m_pageView, L"Визуализация", false);
    m_notebook->AddPage(m_pageLink, L"Подключение", false);
    // Only this call passes true, so the dialog opens on the Logs page.
    m_notebook->AddPage(m_pageLogs, L"Логи", true);
    top->Add(m_notebook, 1, wxEXPAND | wxALL, kBorder);

    // The stock IDs give OK and Cancel their standard labels and roles, and Realize places them in
    // the platform's order.
    m_buttons = new wxStdDialogButtonSizer();
    m_buttonOK = new wxButton(this, wxID_OK);
    m_buttons->AddButton(m_buttonOK);
    m_buttonCancel = new wxButton(this, wxID_CANCEL);
    m_buttons->AddButton(m_buttonCancel);
    m_buttons->Realize();
    top->Add(m_buttons, 0, wxEXPAND | wxALL, kBorder);

    SetSizer(top);
    Layout();
    // Fit sizes the dialog to the sizer's minimum, which includes the parameter grid's fixed
    // minimum of 800 by 360.
    top->Fit(this);
    Centre(wxBOTH);

    // Runs last, after every button exists, because the wire table reads the button pointers when
    // it is built.
    ConnectHandlers(true);
}

GlobalSetup::~GlobalSetup()
{
    // Disconnects with the same table, so every Connect has a matching Disconnect.
    ConnectHandlers(false);
}

void GlobalSetup::BuildParmsPage()
{
    m_pageParms = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);

    m_gridParms = new wxGrid(m_pageParms, wxID_ANY);
    // Four columns, matching the labels set below, and no rows yet.
    m_gridParms->CreateGrid(0, 4);
    m_gridParms->EnableEditing(true);
    m_gridParms->EnableGridLines(true);
    m_gridParms->EnableDragGridSize(false);
    m_gridParms->SetMargins(0, 0);
    m_gridParms->SetColSize(0, 96);
    m_gridParms->SetColSize(1, 90);
    m_gridParms->SetColSize(2, 88);
    // Column widths in pixels; the user's-name column is the widest, at 420.
    m_gridParms->SetColSize(3, 420);
    m_gridParms->EnableDragColMove(false);
    // Columns can be resized but not reordered, so column index 0 to 3 always means the same
    // field.
    m_gridParms->EnableDragColSize(true);
    m_gridParms->SetColLabelSize(30);
    m_gridParms->SetColLabelValue(0, L"Параметр");
    m_gridParms->SetColLabelValue(1, L"Показывать");
    m_gridParms->SetColLabelValue(2, L"Сохранять");
    m_gridParms->SetColLabelValue(3, L"Пользовательское название");
    m_gridParms->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_gridParms->EnableDragRowSize(true);
    m_gridParms->SetRowLabelSize(80);
    m_gridParms->SetRowLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    m_gridParms->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_CENTER);
    // Its rows come later; without a size of its own the grid would ask for all of them.
    m_gridParms->SetMinSize(wxSize(800, 360));
    page->Add(m_gridParms, 1, wxEXPAND | wxALL, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonAllOn = new wxButton(m_pageParms, wxID_ANY, L"Вкл. все параметры");
    m_buttonAllOff = new wxButton(m_pageParms, wxID_ANY, L"Вык. все параметры");
    m_buttonFullNames = new wxButton(m_pageParms, wxID_ANY, L"Все полные названия");
    m_buttonShortNames = new wxButton(m_pageParms, wxID_ANY, L"Все короткие названия");
    // The four bulk buttons share a minimum width of 180, so the row looks even whatever their
    // labels' lengths.
    for (wxButton* b : {m_buttonAllOn, m_buttonAllOff, m_buttonFullNames, m_buttonShortNames}) {
        b->SetMinSize(wxSize(180, -1));
        buttons->Add(b, 0, wxALL, kBorder);
    }
    page->Add(buttons, 0, wxEXPAND, kBorder);

    auto* suffix = new wxBoxSizer(wxHORIZONTAL);
    m_labelSuffix = new wxStaticText(m_pageParms, wxID_ANY, L"Суффикс имени файла БД:");
    suffix->Add(m_labelSuffix, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    m_textSuffix = new wxTextCtrl(m_pageParms, wxID_ANY, wxEmptyString);
    m_textSuffix->SetMinSize(wxSize(180, -1));
    suffix->Add(m_textSuffix, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    page->Add(suffix, 0, wxEXPAND, kBorder);

    // Each page ends the same way: set the sizer, lay out, then fit the panel, so the panel has
    // its minimum size before the notebook takes it.
    m_pageParms->SetSizer(page);
    m_pageParms->Layout();
    page->Fit(m_pageParms);
}

void GlobalSetup::BuildViewPage()
{
    m_pageView = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);

    // Controls inside a static box sizer are created as children of its box, so every label,
    // picker and field below takes box as parent.
    auto* tables = new wxStaticBoxSizer(wxVERTICAL, m_pageView, L"Настройка отображения таблиц");
    wxStaticBox* box = tables->GetStaticBox();
    auto* columns = new wxBoxSizer(wxHORIZONTAL);

    auto* names = new wxBoxSizer(wxVERTICAL);
    names->Add(new wxStaticText(box, wxID_ANY, L"Столбец названий"), 0, wxALL, kBorder);
    auto* namesGrid = two_columns();
    m_labelLabelBG1 = new wxStaticText(box, wxID_ANY, L"Фон1");
    // Each colour picker starts black. The rows are label and picker pairs: background then text
    // for variant 1, then the same for variant 2, then the font size field.
    m_pickLabelBG1 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(namesGrid, m_labelLabelBG1, m_pickLabelBG1);
    m_labelLabelFG1 = new wxStaticText(box, wxID_ANY, L"Текст1");
    m_pickLabelFG1 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(namesGrid, m_labelLabelFG1, m_pickLabelFG1);
    m_labelLabelBG2 = new wxStaticText(box, wxID_ANY, L"Фон2");
    m_pickLabelBG2 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(namesGrid, m_labelLabelBG2, m_pickLabelBG2);
    m_labelLabelFG2 = new wxStaticText(box, wxID_ANY, L"Текст2");
    m_pickLabelFG2 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(namesGrid, m_labelLabelFG2, m_pickLabelFG2);
    m_labelLabelSize = new wxStaticText(box, wxID_ANY, L"Размер");
    m_textLabelSize = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxSize(40, -1));
    widen_for(m_textLabelSize, "99");
    add_row(namesGrid, m_labelLabelSize, m_textLabelSize);
    names->Add(namesGrid, 0, wxEXPAND, kBorder);
    // Both columns take proportion 1, so the names and values columns share the box's width
    // equally.
    columns->Add(names, 1, wxEXPAND, kBorder);

    // The values column repeats the names column's layout with its own pickers and size field.
    auto* values = new wxBoxSizer(wxVERTICAL);
    values->Add(new wxStaticText(box, wxID_ANY, L"Столбец величин"), 0, wxALL, kBorder);
    auto* valuesGrid = two_columns();
    m_labelValueBG1 = new wxStaticText(box, wxID_ANY, L"Фон1");
    m_pickValueBG1 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(valuesGrid, m_labelValueBG1, m_pickValueBG1);
    m_labelValueFG1 = new wxStaticText(box, wxID_ANY, L"Текст1");
    m_pickValueFG1 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(valuesGrid, m_labelValueFG1, m_pickValueFG1);
    m_labelValueBG2 = new wxStaticText(box, wxID_ANY, L"Фон2");
    m_pickValueBG2 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(valuesGrid, m_labelValueBG2, m_pickValueBG2);
    m_labelValueFG2 = new wxStaticText(box, wxID_ANY, L"Текст2");
    m_pickValueFG2 = new wxColourPickerCtrl(box, wxID_ANY, *wxBLACK);
    add_row(valuesGrid, m_labelValueFG2, m_pickValueFG2);
    m_labelValueSize = new wxStaticText(box, wxID_ANY, L"Размер");
    m_textValueSize = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxSize(40, -1));
    widen_for(m_textValueSize, "99");
    add_row(valuesGrid, m_labelValueSize, m_textValueSize);
    values->Add(valuesGrid, 0, wxEXPAND, kBorder);
    columns->Add(values, 1, wxEXPAND, kBorder);
    tables->Add(columns, 0, wxEXPAND, kBorder);

    m_checkInterlive = new wxCheckBox(box, wxID_ANY, L"Чередующий цвет фона и строк");
    tables->Add(m_checkInterlive, 0, wxALL, kBorder);
    m_checkSameColors = new wxCheckBox(box, wxID_ANY, L"Одинаковые цвета названий и величин");
    tables->Add(m_checkSameColors, 0, wxALL, kBorder);
    page->Add(tables, 0, wxEXPAND | wxALL, kBorder);

    // The lower row holds three boxes side by side: common settings, transformation ratios and the
    // default-colour buttons.
    auto* lower = new wxBoxSizer(wxHORIZONTAL);

    auto* common = new wxStaticBoxSizer(wxVERTICAL, m_pageView, L"Настройка общих параметров");
    // Minimum widths stop these boxes from shrinking to their narrowest content.
    common->SetMinSize(wxSize(180, -1));
    wxStaticBox* commonBox = common->GetStaticBox();
    auto* commonGrid = two_columns();
    m_labelHarmonics = new wxStaticText(commonBox, wxID_ANY, L"Число гармоник");
    m_textHarmonics = new wxTextCtrl(commonBox, wxID_ANY, wxEmptyString);
    add_row(commonGrid, m_labelHarmonics, m_textHarmonics);
    m_labelPhases = new wxStaticText(commonBox, wxID_ANY, L"Число подключенных фаз:");
    // Phase choices run from 1 to 3, so selection index 0 means one connected phase.
    const wxString phases[] = {"1", "2", "3"};
    m_choicePhases = new wxChoice(commonBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, phases);
    m_choicePhases->SetSelection(0);
    add_row(commonGrid, m_labelPhases, m_choicePhases);
    common->Add(commonGrid, 0, wxEXPAND, kBorder);
    lower->Add(common, 0, wxALL, kBorder);

    auto* ratios = new wxStaticBoxSizer(wxVERTICAL, m_pageView, L"Коэффициенты трансформации");
    wxStaticBox* ratiosBox = ratios->GetStaticBox();
    m_checkHighlight = new wxCheckBox(ratiosBox, wxID_ANY,
                                      L"Выделять параметры на которые влияют коэффициенты");
    // Highlighting starts on, with the first variant selected.
    m_checkHighlight->SetValue(true);
    ratios->Add(m_checkHighlight, 0, wxALL, kBorder);
    m_labelHighlightKind = new wxStaticText(ratiosBox, wxID_ANY, L"Варианты выделения:");
    ratios->Add(m_labelHighlightKind, 0, wxALL, kBorder);
    // The order of this array fixes what each selection index means: 0 sets the name in italics, 1
    // adds an asterisk.
    const wxString kinds[] = {L"Выделения названия курсивом", L"Добавления символа *"};
    m_choiceHighlightKind = new wxChoice(ratiosBox, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         2, kinds);
    m_choiceHighlightKind->SetSelection(0);
    ratios->Add(m_choiceHighlightKind, 0, wxALL, kBorder);
    lower->Add(ratios, 0, wxALL, kBorder);

    auto* defaults = new wxStaticBoxSizer(wxVERTICAL, m_pageView, L"Установка значений");
    defaults->SetMinSize(wxSize(200, -1));
    wxStaticBox* defaultsBox = defaults->GetStaticBox();
    m_buttonColours1 = new wxButton(defaultsBox, wxID_ANY, L"Установить по умолчанию 1");
    m_buttonColours2 = new wxButton(defaultsBox, wxID_ANY, L"Установить по умолчанию 2");
    m_buttonColours3 = new wxButton(defaultsBox, wxID_ANY, L"Установить по умолчанию 3");
    // The three default buttons stretch to the box's width and stack vertically.
    for (wxButton* b : {m_buttonColours1, m_buttonColours2, m_buttonColours3})
        defaults->Add(b, 0, wxALL | wxEXPAND, kBorder);
    lower->Add(defaults, 0, wxALL, kBorder);

    page->Add(lower, 0, wxEXPAND, kBorder);
    m_pageView->SetSizer(page);
    m_pageView->Layout();
    page->Fit(m_pageView);
}

void GlobalSetup::BuildLinkPage()
{
    m_pageLink = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);

    auto* kind = new wxBoxSizer(wxHORIZONTAL);
    m_labelConnection = new wxStaticText(m_pageLink, wxID_ANY, L"Интерфейc QMT-880");
    kind->Add(m_labelConnection, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    // The selection index picks no link, TCP/IP or serial, in that order.
    const wxString connections[] = {"None", "TCP-IP", "RS-232/RS-485"};
    m_choiceConnection = new wxChoice(m_pageLink, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3,
                                      connections);
    m_choiceConnection->SetSelection(0);
    kind->Add(m_choiceConnection, 0, wxALL | wxALIGN_CENTER_VERTICAL, kBorder);
    page->Add(kind, 0, wxEXPAND, kBorder);

    auto* link = new wxStaticBoxSizer(wxHORIZONTAL, m_pageLink, L"Подключение");
    wxStaticBox* linkBox = link->GetStaticBox();

    // The serial and TCP/IP boxes sit side by side inside the link box, each created as a child of
    // linkBox.
    auto* serial = new wxStaticBoxSizer(wxVERTICAL, linkBox, "RS-232/RS-485");
    wxStaticBox* serialBox = serial->GetStaticBox();
    auto* serialGrid = two_columns();
    m_labelPort = new wxStaticText(serialBox, wxID_ANY, L"Название COM порта");
    m_textPort = new wxTextCtrl(serialBox, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                wxSize(120, -1));
    add_row(serialGrid, m_labelPort, m_textPort);
    m_labelSpeed = new wxStaticText(serialBox, wxID_ANY, L"Скорость COM порта");
    // Twelve baud rates, lowest first, matching the count passed below; index 0 is 110.
    const wxString speeds[] = {"110",  "150",  "300",   "600",   "1200",  "2400",
                               "4800", "9600", "19200", "38400", "57600", "115200"};
    m_choiceSpeed = new wxChoice(serialBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 12, speeds);
    m_choiceSpeed->SetSelection(0);
    add_row(serialGrid, m_labelSpeed, m_choiceSpeed);
    m_labelAddress = new wxStaticText(serialBox, wxID_ANY, L"Адрес блока");
    m_textAddress = new wxTextCtrl(serialBox, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(120, -1));
    add_row(serialGrid, m_labelAddress, m_textAddress);
    m_labelParity = new wxStaticText(serialBox, wxID_ANY, L"Контроль четности");
    // Parity index 0 is none, 1 is odd and 2 is even.
    const wxString parities[] = {"None", "Odd", "Even"};
    m_choiceParity = new wxChoice(serialBox, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, parities);
    m_choiceParity->SetSelection(0);
    add_row(serialGrid, m_labelParity, m_choiceParity);
    serial->Add(serialGrid, 0, wxEXPAND, kBorder);
    link->Add(serial, 0, wxALL | wxEXPAND, kBorder);

    auto* tcp = new wxStaticBoxSizer(wxVERTICAL, linkBox, "TCP-IP");
    wxStaticBox* tcpBox = tcp->GetStaticBox();
    auto* tcpGrid = two_columns();
    m_labelIP = new wxStaticText(tcpBox, wxID_ANY, L"IP адрес");
    m_textIP = new wxTextCtrl(tcpBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(120, -1));
    widen_for(m_textIP, "255.255.255.255");
    add_row(tcpGrid, m_labelIP, m_textIP);
    tcp->Add(tcpGrid, 0, wxEXPAND, kBorder);
    link->Add(tcp, 0, wxALL | wxEXPAND, kBorder);
    page->Add(link, 0, wxEXPAND | wxALL, kBorder);

    auto* firmware = new wxStaticBoxSizer(wxVERTICAL, m_pageLink, L"Обновление прошивки");
    wxStaticBox* firmwareBox = firmware->GetStaticBox();
    auto* special = new wxStaticBoxSizer(wxVERTICAL, firmwareBox, L"Особые режимы");
    wxStaticBox* specialBox = special->GetStaticBox();
    m_labelWarning = new wxStaticText(specialBox, wxID_ANY, L"Без необходимости не включать!");
    // Pure red text marks the warning above the two special-mode checkboxes.
    m_labelWarning->SetForegroundColour(wxColour(255, 0, 0));
    special->Add(m_labelWarning, 0, wxALL, kBorder);
    m_checkLegacyMode = new wxCheckBox(specialBox, wxID_ANY, L"Устаревший режим 115200/192");
    special->Add(m_checkLegacyMode, 0, wxALL, kBorder);
    m_checkReserveArea = new wxCheckBox(specialBox, wxID_ANY, L"Писать в резервную область");
    special->Add(m_checkReserveArea, 0, wxALL, kBorder);
    firmware->Add(special, 0, wxALL | wxEXPAND, kBorder);
    m_buttonFirmware = new wxButton(firmwareBox, wxID_ANY, L"Обновить прошивку");
    firmware->Add(m_buttonFirmware, 0, wxALL, kBorder);
    page->Add(firmware, 0, wxEXPAND | wxALL, kBorder);

    m_buttonDefaultLink = new wxButton(m_pageLink, wxID_ANY, L"Установить по умолчанию");
    page->Add(m_buttonDefaultLink, 0, wxALL, kBorder);

    m_pageLink->SetSizer(page);
    m_pageLink->Layout();
    page->Fit(m_pageLink);
}

void GlobalSetup::BuildLogsPage()
{
    // Left the journals, right the actions in the order of the names they edit.
    static const wchar_t* const labels[N_LOG_FIELDS] = {
        L"Первый",  L"Второй",     L"Третий",      L"Четвертый",       L"Пятый",
        L"Шестой",  L"Седьмой",    L"Восьмой",     L"Волна",           L"Реле выкл.",
        L"Реле вкл.", L"Сброс",    L"Послать UDP", L"Выключить Alarm", L"Включить Alarm"};
    // Fields with an index below 8 go in the left column and the rest in the right; each label and
    // field pair takes one grid row.
    constexpr int kJournals = 8;

    m_pageLogs = new wxPanel(m_notebook, wxID_ANY);
    auto* page = new wxBoxSizer(wxVERTICAL);
    auto* names = new wxStaticBoxSizer(wxHORIZONTAL, m_pageLogs, L"Названия логов");
    wxStaticBox* box = names->GetStaticBox();
    // Two separate grids, so each column takes its own width.
    wxFlexGridSizer* column[2] = {two_columns(), two_columns()};
    for (int i = 0; i < N_LOG_FIELDS; ++i) {
        m_labelLog[i] = new wxStaticText(box, wxID_ANY, labels[i]);
        m_textLog[i] = new wxTextCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxSize(200, -1));
        add_row(column[i < kJournals ? 0 : 1], m_labelLog[i], m_textLog[i]);
    }
    names->Add(column[0], 0, wxALL, kBorder);
    names->Add(column[1], 0, wxALL, kBorder);
    page->Add(names, 0, wxEXPAND | wxALL, kBorder);

    m_pageLogs->SetSizer(page);
    m_pageLogs->Layout();
    page->Fit(m_pageLogs);
}

void GlobalSetup::ConnectHandlers(bool connect)
{
    // A source, event type and handler triple, so connecting and disconnecting walk one table and
    // cannot drift apart.
    struct Wire {
        wxEvtHandler* source;
        wxEventType type;
        wxObjectEventFunction handler;
    };
    // Slot order.
    const Wire wires[] = {
        {this, wxEVT_UPDATE_UI, wxUpdateUIEventHandler(GlobalSetup::OnUpdateUI)},
        {m_buttonAllOn, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnAllParmsOn)},
        {m_buttonAllOff, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnAllParmsOff)},
        {m_buttonFullNames, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnAllFullNames)},
        {m_buttonShortNames, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnAllShortNames)},
        {m_buttonColours1, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnDefaultColours1)},
        {m_buttonColours2, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnDefaultColours2)},
        {m_buttonColours3, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnDefaultColours3)},
        {m_buttonFirmware, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::UpdateFirmware)},
        {m_buttonDefaultLink, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnDefaultConnection)},
        {m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnCancelButton)},
        {m_buttonOK, wxEVT_BUTTON, wxCommandEventHandler(GlobalSetup::OnOKButton)},
    };
    // Every wire passes this as the event sink, so each handler runs on the dialog whichever
    // control raised the event.
    for (const Wire& w : wires) {
        if (connect)
            w.source->Connect(w.type, w.handler, nullptr, this);
        else
            w.source->Disconnect(w.type, w.handler, nullptr, this);
    }
}
