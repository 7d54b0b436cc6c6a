#include "setup/GlobalSetupWrapper.h"

#include <algorithm>

#include <memory>
#include <utility>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gdicmn.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valgen.h>

#include "database/collector.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/locks.h"
#include "device/parmtable.h"
#include "device/tftpserver.h"
#include "device/transfertexts.h"
#include "setup/firmware.h"
#include "setup/validators.h"
#include "database/appstate.h"
#include "device/link.h"
#include "database/borrow.h"
#include "device/decimal.h"
#include "shell/app.h"
#include "shell/choosers.h"
#include "shell/dialogfit.h"
#include "shell/pipedialog.h"
#include "shell/val.h"
#include "shell/valfilt.h"

namespace {

// The buttons "Установить по умолчанию 1" to "3": colours by the names of the toolkit's
// colour database (not the platform's CSS names, whose "green" and "light grey" differ),
// names column first (Фон1, Текст1, Фон2, Текст2), then the values column.
struct ColourSet {
    const char* colours[8];
    const char* labelSize;
    const char* valueSize;
    bool interlive;
    bool sameColours;
};

const ColourSet kColourSets[3] = {
    {{"black", "yellow", "light grey", "black", "black", "green", "light grey", "black"},
     "14", "21", false, false},
    {{"black", "yellow", "light grey", "black", "black", "green", "light grey", "black"},
     "14", "21", true, true},
    {{"white", "black", "light grey", "black", "white", "black", "light grey", "black"},
     "14", "21", false, true},
};

// "Установить по умолчанию" on the connection page.
const char* const kDefaultPort = "/dev/ttyS0";
constexpr int kDefaultSpeed = 11;   // 115200
const char* const kDefaultAddress = "10";
const char* const kDefaultIP = "192.168.12.247";
constexpr int kDefaultParity = 2;   // even

// The loader's settings of the legacy mode, whatever the page shows.
constexpr unsigned kLegacyBaud = 115200;
constexpr unsigned kLegacyAddress = 192;

const wchar_t* const kUpdateTitle = L"Обновление прошивки прибора";

void enable(wxWindow* window, bool on)
{
    if (window->IsEnabled() != on)
        window->Enable(on);
}

wxWindow* main_frame()
{
    return dynamic_cast<wxWindow*>(g_frame);
}

// Shares `room` pixels between two columns that need `first` and `second` to show whole:
// one that needs no more than half gets all it needs and the other the rest; where both need
// more, each gets half. Room beyond both needs goes to the second.
std::pair<int, int> share_by_need(int room, int first, int second)
{
    const int half = room / 2;
    int given = half;
    if (first + second <= room || first <= half)
        given = first;
    else if (second <= room - half)
        given = room - second;
    return {given, room - given};
}

} // namespace

GlobalSetupWrapper::GlobalSetupWrapper(DeviceRecord* record, int index, wxWindow* parent)
    : GlobalSetup(parent ? parent : main_frame(), wxID_ANY, L"Настройки интерфейса"),
      m_index(index)
{
    BindRecord(*record);
    PrepareGrid(*record);
}

void GlobalSetupWrapper::BindRecord(DeviceRecord& rec)
{
    m_notebook->SetValidator(wxNotebookValidator(&rec.m_CurPage));
    m_pickLabelBG1->SetValidator(wxColorValidator(&rec.m_colourLabelBG1));
    m_pickLabelFG1->SetValidator(wxColorValidator(&rec.m_colourLabelFG1));
    m_pickLabelBG2->SetValidator(wxColorValidator(&rec.m_colourLabelBG2));
    m_pickLabelFG2->SetValidator(wxColorValidator(&rec.m_colourLabelFG2));
    m_pickValueBG1->SetValidator(wxColorValidator(&rec.m_colourValueBG1));
    m_pickValueFG1->SetValidator(wxColorValidator(&rec.m_colourValueFG1));
    m_pickValueBG2->SetValidator(wxColorValidator(&rec.m_colourValueBG2));
    m_pickValueFG2->SetValidator(wxColorValidator(&rec.m_colourValueFG2));
    m_textLabelSize->SetValidator(wxRangeValidator(8, 25, &rec.m_LabelSize));
    m_textValueSize->SetValidator(wxRangeValidator(8, 25, &rec.m_ValueSize));
    m_textHarmonics->SetValidator(wxRangeValidator(1, 50, &rec.m_NHarmonics));
    m_checkInterlive->SetValidator(wxGenericValidator(&rec.m_Interlive));
    m_checkSameColors->SetValidator(wxGenericValidator(&rec.m_SameColors));
    m_choicePhases->SetValidator(wxGenericValidator(&rec.m_NPh));
    m_choiceConnection->SetValidator(wxGenericValidator(&rec.m_Connection));
    m_textPort->SetValidator(wxGenericValidator(&rec.m_PortName));
    m_choiceSpeed->SetValidator(wxGenericValidator(&rec.m_Speed));
    m_textAddress->SetValidator(wxRangeValidator(0, 255, &rec.m_ID));
    m_choiceParity->SetValidator(wxGenericValidator(&rec.m_Parity));
    m_textIP->SetValidator(wxIPValidator(&rec.m_IPAddress));
    m_checkLegacyMode->SetValidator(wxGenericValidator(&rec.m_DepricatedMode));
    m_textSuffix->SetValidator(wxGenericValidator(&rec.m_DB_suffix));
    for (int i = 0; i < N_LOG_FIELDS; ++i)
        m_textLog[i]->SetValidator(wxGenericValidator(&rec.m_log_name[i]));
}

void GlobalSetupWrapper::PrepareGrid(DeviceRecord& rec)
{
    m_gridParms->AppendRows(N_PARMS);
    m_gridParms->SetColFormatBool(1);
    m_gridParms->SetColFormatBool(2);
    for (int i = 0; i < N_PARMS; ++i) {
        m_gridParms->SetCellValue(i, 0, ParmTable[i].description);
        m_gridParms->SetReadOnly(i, 0);
        for (int col : {1, 2}) {
            m_gridParms->SetCellRenderer(i, col, new wxGridCellBoolRenderer);
            m_gridParms->SetCellEditor(i, col, new wxGridCellBoolEditor);
        }
    }
    // The row labels are numbers: as wide as the longest of them, which leaves the
    // descriptions the width the form gave a wider label.
    m_gridParms->SetRowLabelSize(wxGRID_AUTOSIZE);
    m_gridParms->AutoSizeColumn(0, true);
    m_parmsWidth = m_gridParms->GetColSize(0);
    // The tick columns keep the form's width unless their labels, in the label font, need more.
    for (int col : {1, 2}) {
        const int width = m_gridParms->GetColSize(col);
        m_gridParms->AutoSizeColLabelSize(col);
        m_gridParms->SetColSize(col, std::max(width, m_gridParms->GetColSize(col)));
    }
    m_gridParms->SetValidator(wxParamsValidator(rec.m_ShownParms.data(), rec.m_StoreParms.data(),
                                                rec.m_ParamNames.data(), N_PARMS));
    // The form's width is what the smallest screen gives the grid: where the screen has
    // room, the grid is as wide as its columns ask, with the row labels and the scroll bar
    // beside them, so that FitNameColumn narrows nothing.
    int need = m_gridParms->GetRowLabelSize() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_gridParms);
    for (int col = 0; col < m_gridParms->GetNumberCols(); ++col)
        need += m_gridParms->GetColSize(col);
    widen_within_screen(this, m_gridParms, need);
    fit_to_screen(this);
    // The grid's width is known only as the dialog shows, and changes with the dialog's size
    // and the grid's scrollbar: the columns share it anew once the grid is laid out.
    for (wxWindow* w : {static_cast<wxWindow*>(m_gridParms), m_gridParms->GetGridWindow()})
        w->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            CallAfter([this] { FitNameColumn(); });
        });
}

// Runs at every update-UI pass: a control and its label are usable only where the other
// settings give them a meaning.
void GlobalSetupWrapper::OnUpdateUI(wxUpdateUIEvent&)
{
    const bool interlive = m_checkInterlive->GetValue();
    const bool same = m_checkSameColors->GetValue();
    for (wxWindow* w : {(wxWindow*)m_labelLabelBG2, (wxWindow*)m_pickLabelBG2,
                        (wxWindow*)m_labelLabelFG2, (wxWindow*)m_pickLabelFG2})
        enable(w, interlive);
    for (wxWindow* w : {(wxWindow*)m_labelValueBG1, (wxWindow*)m_pickValueBG1,
                        (wxWindow*)m_labelValueFG1, (wxWindow*)m_pickValueFG1})
        enable(w, !same);
    for (wxWindow* w : {(wxWindow*)m_labelValueBG2, (wxWindow*)m_pickValueBG2,
                        (wxWindow*)m_labelValueFG2, (wxWindow*)m_pickValueFG2})
        enable(w, interlive && !same);

    const int connection = m_choiceConnection->GetSelection();
    if (connection == wxNOT_FOUND)
        return;
    const bool serial = connection == CONNECTION_SERIAL;
    const bool tcp = connection == CONNECTION_TCP;
    for (wxWindow* w : {(wxWindow*)m_labelPort, (wxWindow*)m_textPort, (wxWindow*)m_labelSpeed,
                        (wxWindow*)m_choiceSpeed, (wxWindow*)m_labelAddress,
                        (wxWindow*)m_textAddress, (wxWindow*)m_labelParity,
                        (wxWindow*)m_choiceParity})
        enable(w, serial);
    enable(m_labelIP, tcp);
    enable(m_textIP, tcp);
}

bool GlobalSetupWrapper::TransferDataToWindow()
{
    const bool ok = GlobalSetup::TransferDataToWindow();
    FitNameColumn();
    return ok;
}

// The descriptions (column 0) and the user names (column 3, the only cells a user edits)
// share what the grid shows beside the ticks by need, without sideways scrolling.
void GlobalSetupWrapper::FitNameColumn()
{
    wxGrid* grid = m_gridParms;
    const int visible = grid->GetGridWindow()->GetClientSize().x;
    if (visible <= 0)
        return;
    const int room = visible - grid->GetColSize(1) - grid->GetColSize(2);
    // The names' widest text or label, with the margin the grid's own sizing leaves.
    wxClientDC dc(grid->GetGridWindow());
    dc.SetFont(grid->GetDefaultCellFont());
    int names = 0;
    for (int row = 0; row < grid->GetNumberRows(); ++row)
        names = std::max(names, dc.GetTextExtent(grid->GetCellValue(row, 3)).x);
    dc.SetFont(grid->GetLabelFont());
    names = std::max(names, dc.GetTextExtent(grid->GetColLabelValue(3)).x) + 10;
    const auto [parmsWidth, namesWidth] = share_by_need(room, m_parmsWidth, names);
    // Only a change is set: the grid answers each with size events, which share anew.
    for (const auto& [col, share] : {std::pair{0, parmsWidth}, std::pair{3, namesWidth}}) {
        const int width = std::max(share, grid->GetColMinimalAcceptableWidth());
        if (grid->GetColSize(col) == width)
            continue;
        grid->SetColMinimalWidth(col, width);
        grid->SetColSize(col, width);
        grid->ForceRefresh();
    }
}

void GlobalSetupWrapper::SetAllTicks(bool on)
{
    for (int row = 0; row < N_PARMS; ++row)
        for (int col : {1, 2})
            put_tick(m_gridParms, row, col, on);
    Refresh();
}

void GlobalSetupWrapper::SetAllNames(bool full)
{
    for (int row = 0; row < N_PARMS; ++row)
        m_gridParms->SetCellValue(row, 3, full ? ParmTable[row].description : ParmTable[row].caption);
    FitNameColumn();
    Refresh();
}

void GlobalSetupWrapper::SetDefaultColours(int set)
{
    const ColourSet& s = kColourSets[set];
    wxColourPickerCtrl* const pickers[8] = {m_pickLabelBG1, m_pickLabelFG1, m_pickLabelBG2,
                                            m_pickLabelFG2, m_pickValueBG1, m_pickValueFG1,
                                            m_pickValueBG2, m_pickValueFG2};
    for (int k = 0; k < 8; ++k)
        pickers[k]->SetColour(wxTheColourDatabase->Find(s.colours[k]));
    m_textLabelSize->SetValue(s.labelSize);
    m_textValueSize->SetValue(s.valueSize);
    m_checkInterlive->SetValue(s.interlive);
    m_checkSameColors->SetValue(s.sameColours);
}

void GlobalSetupWrapper::OnAllParmsOn(wxCommandEvent&) { SetAllTicks(true); }

void GlobalSetupWrapper::OnAllParmsOff(wxCommandEvent&) { SetAllTicks(false); }

void GlobalSetupWrapper::OnAllFullNames(wxCommandEvent&) { SetAllNames(true); }

void GlobalSetupWrapper::OnAllShortNames(wxCommandEvent&) { SetAllNames(false); }

void GlobalSetupWrapper::OnDefaultColours1(wxCommandEvent&) { SetDefaultColours(0); }

void GlobalSetupWrapper::OnDefaultColours2(wxCommandEvent&) { SetDefaultColours(1); }

void GlobalSetupWrapper::OnDefaultColours3(wxCommandEvent&) { SetDefaultColours(2); }

void GlobalSetupWrapper::OnDefaultConnection(wxCommandEvent&)
{
    m_textPort->SetValue(kDefaultPort);
    m_choiceSpeed->SetSelection(kDefaultSpeed);
    m_textAddress->SetValue(kDefaultAddress);
    m_textIP->SetValue(kDefaultIP);
    m_choiceParity->SetSelection(kDefaultParity);
    m_checkLegacyMode->SetValue(false);
    m_checkReserveArea->SetValue(false);
    m_choiceConnection->SetSelection(CONNECTION_SERIAL);
}

// ---- firmware update ----

void GlobalSetupWrapper::UpdateFirmware(wxCommandEvent&)
{
    // The progress lines let events through: a second press must not start a second update.
    if (m_updating)
        return;
    const int connection = m_choiceConnection->GetSelection();
    if (connection != CONNECTION_TCP && connection != CONNECTION_SERIAL)
        return;
    const bool legacy = m_checkLegacyMode->GetValue();
    const bool reserve = m_checkReserveArea->GetValue();
    if (reserve &&
        wxMessageBox(L"Вы уверены, что хотите обновить РЕЗЕРВНУЮ копию прошивки?",
                     L"Запись резервной копии", wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    MyApp& app = wxGetApp();
    wxFileDialog chooser(this, L"Выберите файл", app.m_FWDir, "*.bin",
                         L"Файл с прошивкой (*.bin)|*.bin", wxFD_OPEN);
    if (show_chooser(chooser) != wxID_OK)
        return;
    const wxString image = chosen_path(chooser);
    app.m_FWDir = wxFileName(image).GetPath();
    app.SaveSettingsNow();

    // The link as the page shows it now, confirmed or not.
    auto settings = std::make_unique<DeviceRecord>();
    settings->m_Connection = connection;
    settings->m_PortName = m_textPort->GetValue();
    settings->m_Speed = m_choiceSpeed->GetSelection();
    settings->m_Parity = m_choiceParity->GetSelection();
    settings->m_ID = m_textAddress->GetValue();
    settings->m_IPAddress = m_textIP->GetValue();

    m_updating = true;
    m_buttonFirmware->Disable();
    modbus_t* ctx = nullptr;
    const int slot = borrow_device_link_as(ctx, m_index, *settings);
    if (slot < 0) {
        // A failed borrowing has let the acquisition thread run again already.
        wxLogError("%s", slot == LINK_NO_LOCK ? kNoPortLock : kNoLinkOpened);
    } else if (connection == CONNECTION_SERIAL) {
        // A termination request handled while the borrowing waited sends nothing and starts
        // no loader: the close would end a loader that had begun writing.
        if (request_serial_boot(ctx)) {
            // The loader needs the serial port; the port lock stays ours until the end.
            CloseModbus(ctx);
            const unsigned baud =
                legacy ? kLegacyBaud : static_cast<unsigned>(baud_rate(settings->m_Speed));
            const unsigned address =
                legacy ? kLegacyAddress : static_cast<unsigned>(leading_decimal(settings->m_ID));
            f_FW_Update_Serial(image, settings->m_PortName, baud, address, reserve);
        }
    } else {
        UpdateOverTcp(ctx, image);
    }
    if (slot >= 0)
        return_device_link(ctx, slot, m_index);
    m_buttonFirmware->Enable();
    m_updating = false;
}

void GlobalSetupWrapper::UpdateOverTcp(modbus_t*& ctx, const wxString& image)
{
    const int encoding = wxGetApp().m_systemEncoding;
    const wxFontEncoding code_page =
        encoding > 0 ? static_cast<wxFontEncoding>(encoding) : wxFONTENCODING_CP1251;
    auto* progress = new MyPipeDialogWrapper(this, kUpdateTitle);
    progress->Show();
    progress->AddLine(L"Запуск TFTP сервера");
    wxSafeYield(progress, true);

    std::string requested;
    if (!firmware_request_name(image, code_page, requested)) {
        CloseModbus(ctx);
        progress->Destroy();
        wxLogError(L"Имя файла длиннее %d символов", FIRMWARE_NAME_MAX);
        return;
    }
    // The server is up before the instrument is sent into its boot loader: its first
    // request finds it there, and an instrument is never left waiting for a server that
    // could not start.
    TftpServer server;
    server.m_encoding = code_page;
    server.m_idle = [progress] { wxSafeYield(progress, true); };
    const std::string instrument = link_peer_address(ctx).ToStdString();
    if (server.Init(wxFileName(image).GetPath(), link_local_address(ctx)) != 0) {
        CloseModbus(ctx);
        if (!server.m_socket.Reason().empty())
            wxLogError(L"TFTP: %s", server.m_socket.Reason());
        wxMessageBox(wxString::Format(L"Не удалось запустить TFTP сервер: %s", server.m_error),
                     L"НЕ успешно!", wxOK | wxICON_INFORMATION, progress);
        wxMessageBox(L"Ошибка! Обновление по TFTP", L"НЕ успешно!", wxOK | wxICON_INFORMATION,
                     progress);
        progress->Destroy();
        return;
    }
    server.RestrictTo(instrument, requested, wxFileName(image).GetFullName());

    uint16_t words[TFTP_NAME_WORDS];
    firmware_name_block(requested, words);
    // A termination request handled while the borrowing waited, or while the window
    // repainted, sends nothing: an instrument sent into its boot loader would wait for a
    // server that the close takes away.
    if (!write_tftp_parameters(ctx, words) || !request_tftp_boot(ctx)) {
        server.Close();
        CloseModbus(ctx);
        progress->Destroy();
        if (!g_terminating)
            wxLogError(L"Ошибка записи параметров TFTP");
        return;
    }
    CloseModbus(ctx);

    const bool ok = RunTftpUpdate(progress, server, instrument);
    wxMessageBox(ok ? L"Обновление завершено" : L"Ошибка! Обновление по TFTP",
                 ok ? L"успешно" : L"НЕ успешно!", wxOK | wxICON_INFORMATION, progress);
    progress->Destroy();
}

bool GlobalSetupWrapper::RunTftpUpdate(MyPipeDialogWrapper* progress, TftpServer& server,
                                       const std::string& instrument)
{
    progress->AddLine(L"TFTP сервер запущен...");
    wxSafeYield(progress, true);
    // The instrument is written from its first request on, and the service runs to its end
    // from there; before it a termination request ends the wait within a tenth of a second.
    // None of it counts against the close's bound.
    const CloseWatchdog::Uncut uncut(wxGetApp().Watchdog());
    return run_tftp_service(server, instrument, [progress](const wxString& line) {
        progress->AddLine(line);
        wxSafeYield(progress, true);
    });
}

bool GlobalSetupWrapper::f_FW_Update_Serial(const wxString& image, const wxString& port,
                                            unsigned baud, unsigned address, bool reserve)
{
    MyPipeDialogWrapper dialog(this, kUpdateTitle);
    // A close asked for while the loader writes the instrument waits for its end, and that
    // time does not count against the close's bound.
    dialog.NeverCutThePrograms();
    const CloseWatchdog::Uncut uncut(wxGetApp().Watchdog());
    if (dialog.AddCommand(fwflash_arguments(find_fwflash(g_exe_dir), image, port, baud, address,
                                            reserve))) {
        dialog.StartExec();
        dialog.ShowModal();
    } else {
        wxLogError(L"Ошибка добавления комманд на исполнение");
    }
    return true;
}

DialogResult open_interface_settings(wxWindow* parent, DeviceRecord& edit, int device)
{
    // The tree hands in itself; the dialog belongs to the main window.
    GlobalSetupWrapper dialog(&edit, device, parent ? wxGetTopLevelParent(parent) : nullptr);
    return dialog.ShowModal() == wxID_OK ? DialogResult::Ok : DialogResult::Cancelled;
}
