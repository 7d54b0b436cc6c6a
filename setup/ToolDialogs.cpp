/*
 * Provides user interface support for long tool operations, together with the menu commands that
 * run them. ToolDialogs opens a progress dialog with Begin, updates it with Progress at a limited
 * rate while allowing Cancel, and closes it with End. Errors are collected and shown as one box
 * before any question or closing notice, and again in the destructor. Each command proposes a file
 * name built from the instrument's serial number, lets the user choose a target, stores the folder
 * in the application settings at once, and then hands a ToolDialogs to the tool function.
 */
#include "setup/ToolDialogs.h"

#include "device/device.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/journalregs.h"
#include "database/appstate.h"
#include "shell/app.h"
#include "shell/choosers.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/progdlg.h>
#include <wx/time.h>

namespace {

// The most steps a progress dialog is given; longer ranges are scaled.
constexpr uint64_t kMaxSteps = 1000000;
// A tool reports every record or part; the dialog is redrawn when its value changes, and
// at least this often, so that Cancel is noticed.
constexpr long long kRedrawMs = 100;

// Keeps the dialog's maximum within [1, kMaxSteps]; for example, a range of 0 gives 1 and a range
// of 5,000,000 gives 1,000,000.
int maximum_of(uint64_t range) { return static_cast<int>(std::max<uint64_t>(1, std::min(range, kMaxSteps))); }

// The folder of a chosen file, with its separator.
wxString folder_of(const wxString& path) { return wxFileName(path).GetPathWithSep(); }

// When set, choose_file calls this in place of a file dialog.
ToolFileChooser g_chooser;

wxString choose_file(wxWindow* parent, const wxString& folder, const wxString& name,
                     const wxString& filter)
{
    if (g_chooser)
        return g_chooser(parent, folder, name, filter);
    wxFileDialog dialog(parent, L"Выберите файл", folder, name, filter, wxFD_SAVE);
    // An empty string means the user cancelled, and every caller returns on it.
    return show_chooser(dialog) == wxID_OK ? dialog.GetPath() : wxString();
}

} // namespace

void SetToolFileChooser(ToolFileChooser chooser) { g_chooser = std::move(chooser); }

ToolDialogs::ToolDialogs(wxWindow* parent) : m_parent(parent) {}

ToolDialogs::~ToolDialogs()
{
    // Closes any open progress dialog before the errors box, so that the box is not hidden beneath
    // it.
    End();
    ShowErrors();
}

int ToolDialogs::Scaled(uint64_t value, uint64_t range)
{
    // Values past the range count as the range; for example, with a range of 4,000,000, a value of
    // 1,000,000 scales to 250,000.
    const uint64_t v = std::min(value, range);
    if (range <= kMaxSteps)
        return static_cast<int>(v);
    // 128-bit product: a record count times parts times the step count fits no 64 bits.
    return static_cast<int>(static_cast<unsigned __int128>(v) * kMaxSteps / range);
}

void ToolDialogs::Begin(const wxString& title, uint64_t range)
{
    // A second Begin closes the previous dialog first.
    End();
    m_range = range;
    // A value of -1 matches no step, so the first Progress call always redraws.
    m_shown = -1;
    m_progress = new wxProgressDialog(title, L"Процесс", maximum_of(range), m_parent,
                                      wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE |
                                          wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                          wxPD_REMAINING_TIME);
}

bool ToolDialogs::Progress(uint64_t value)
{
    if (!m_progress) {
        // A tool without a window runs no event loop: a termination signal that has come
        // is handled here (the settings written at once, the request raised), not when the
        // tool ends.
        wxTheApp->CheckSignal();
        return true;
    }
    // The end is End's: a dialog that hides at its maximum would vanish under the tool.
    const int shown = std::min(Scaled(value, m_range), maximum_of(m_range) - 1);
    const long long now = wxGetLocalTimeMillis().GetValue();
    // Skips the redraw when the step has not changed and less than kRedrawMs has passed since the
    // last one.
    if (shown == m_shown && now - m_shown_ms < kRedrawMs)
        return true;
    m_shown = shown;
    m_shown_ms = now;
    // Update returns false once Cancel has been pressed.
    if (m_progress->Update(std::max(shown, 0)))
        return true;
    // Yes stops the tool with false; No resumes the dialog and the tool goes on.
    if (Ask(L"Вы действительно хотите прервать экспорт?", L"Вопрос процесса"))
        return false;
    m_progress->Resume();
    return true;
}

void ToolDialogs::End()
{
    if (!m_progress)
        return;
    // Fills the bar to its range before deleting it; with wxPD_AUTO_HIDE the dialog hides at that
    // value.
    m_progress->Update(m_progress->GetRange());
    delete m_progress;
    m_progress = nullptr;
}

bool ToolDialogs::Ask(const wxString& text, const wxString& caption)
{
    // Pending errors come before the question, so the user reads them first.
    ShowErrors();
    return wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION, m_parent) == wxYES;
}

bool ToolDialogs::AskNotice(const wxString& text, const wxString& caption)
{
    ShowErrors();
    return wxMessageBox(text, caption, wxYES_NO | wxICON_INFORMATION, m_parent) == wxYES;
}

void ToolDialogs::Error(const wxString& text)
{
    // Collected errors are joined by line breaks into the one box.
    if (!m_errors.empty())
        m_errors += L"\n";
    m_errors += text;
}

void ToolDialogs::ShowErrors()
{
    if (m_errors.empty())
        return;
    // Taken first: the box's own loop must not find them again.
    const wxString text = m_errors;
    m_errors.clear();
    wxMessageBox(text, L"Ошибка", wxOK | wxICON_ERROR, m_parent);
}

// Sends the line to the main frame's log as a wxEVT_LOG_LINE event rather than showing a box.
void ToolDialogs::Detail(const wxString& text) { post_to_frame(wxEVT_LOG_LINE, 0, text); }

void ToolDialogs::Done(const wxString& text, const wxString& caption)
{
    ShowErrors();
    wxMessageBox(text, caption, wxOK | wxICON_INFORMATION, m_parent);
}

wxString proposed_name(const Device& device, const wxString& pattern)
{
    // The live device record's serial number, read under its mutex, takes precedence; an index out
    // of range or an empty slot keeps the device's own m_serial.
    wxString serial = device.m_serial;
    if (device.m_index >= 0 && device.m_index < N_DEVICES && g_devices[device.m_index]) {
        DeviceRecord* rec = g_devices[device.m_index];
        wxMutexLocker lock(rec->m_Mutex);
        serial = rec->m_str_serial;
    }
    wxString name = pattern;
    // Every "%s" in the pattern is replaced with the serial number's file-name form.
    name.Replace("%s", file_name_part(serial));
    return name;
}

void ExportJournalCommand(wxWindow* parent, Device& device, int journal, const wxString& start,
                          const wxString& end, int separator,
                          const std::function<void()>& show_settings)
{
    if (wxMessageBox(L"Экспорт журнала во время сбора данных может привести к пропуску записи",
                     L"Пожалуйста, подтвердите продолжение операции!!!",
                     wxYES_NO | wxICON_QUESTION, parent) != wxYES)
        return;
    // The wave journal has its own name; any other journal is numbered from 1, because "%%s"
    // survives Format as "%s", so journal 0 gives "qmt%s_log1.csv".
    const wxString name = journal == LOG_TYPE_WAVE
                              ? proposed_name(device, "qmt%s_log_wave.csv")
                              : proposed_name(device, wxString::Format("qmt%%s_log%d.csv", journal + 1));
    MyApp& app = wxGetApp();
    const wxString path = choose_file(parent, app.m_LogDir, name, L"CSV файлы (*.csv)|*.csv");
    if (path.empty())
        return;
    // The folder is saved before the export runs, so it is kept even if the export fails.
    app.m_LogDir = folder_of(path);
    app.SaveSettingsNow();
    // The target is checked before the settings re-read borrows the link.
    ToolDialogs ui(parent);
    AtomicFile file;
    if (!open_tool_file(file, path, ui))
        return;
    if (!reread_export_settings(device, file, ui))
        return;
    // show_settings is optional and runs only after the settings have been re-read.
    if (show_settings)
        show_settings();
    JournalExportRequest request;
    request.journal = journal;
    request.start_text = start;
    request.end_text = end;
    request.separator = separator;
    request.path = path;
    export_journal(device, request, file, ui);
}

void DumpMemoryCommand(wxWindow* parent, const Device& device, MemoryKind kind,
                       const wxString& start, const wxString& length)
{
    // Card memory proposes a _log_sd name, and every other kind proposes _log_eeprom.
    const wxString name = proposed_name(device, kind == MemoryKind::Card ? "qmt%s_log_sd.bin"
                                                                         : "qmt%s_log_eeprom.bin");
    MyApp& app = wxGetApp();
    const wxString path = choose_file(parent, app.m_BinDir, name, L"BIN файлы (*.bin)|*.bin");
    if (path.empty())
        return;
    app.m_BinDir = folder_of(path);
    app.SaveSettingsNow();
    ToolDialogs ui(parent);
    dump_memory(device, kind, start, length, path, ui);
}

void CaptureWaveRtCommand(wxWindow* parent, const Device& device, bool csv)
{
    // Real-time captures start in g_user_dir, and the chosen folder is not remembered.
    const wxString path =
        csv ? choose_file(parent, g_user_dir, proposed_name(device, "qmt%s_wave_rt.csv"), L"CSV файлы (*.csv)|*.csv")
            : choose_file(parent, g_user_dir, proposed_name(device, "qmt%s_wave_rt.bin"), L"BIN файлы (*.bin)|*.bin");
    if (path.empty())
        return;
    ToolDialogs ui(parent);
    capture_wave_rt(device, csv, path, ui);
}

void AnalyseOffCommand(wxWindow* parent, Device& device)
{
    // Only a device whose code is not the service code can be switched off.
    if (device.m_analyseCode == ANALYSE_SERVICE_CODE)
        return;
    if (wxMessageBox(L"Вы уверены, что хотите отключить анализ?", L"Анализ данных",
                     wxYES_NO | wxICON_QUESTION, parent) != wxYES)
        return;
    // A cancelled entry returns -1; the allowed range of 0 to 65535 fits uint16_t.
    const long code = wxGetNumberFromUser(L"Ввведите код", wxString(), L"Код", 0, 0, 65535, parent);
    if (code < 0)
        return;
    ToolDialogs ui(parent);
    write_analyse_code(device, static_cast<uint16_t>(code), ui);
}

void AnalyseOnCommand(wxWindow* parent, Device& device)
{
    // Switching on applies only while the service code is set, and it writes 0.
    if (device.m_analyseCode != ANALYSE_SERVICE_CODE)
        return;
    ToolDialogs ui(parent);
    write_analyse_code(device, 0, ui);
}

void ResetCircleCommand(wxWindow* parent, const Device& device)
{
    ToolDialogs ui(parent);
    // A failure is its errors' one box.
    if (ResetCircle(device, ui))
        ui.Done(L"Завершено", L"Отлично");
}

void DumpRegistersCommand(wxWindow* parent, const Device& device)
{
    MyApp& app = wxGetApp();
    // Starts in the same remembered folder as journal export and stores the choice back into it.
    wxDirDialog chooser(parent, L"Выберите директорию для создаваемых файлов", app.m_LogDir);
    if (show_chooser(chooser) != wxID_OK)
        return;
    // DirName treats the whole choice as a folder, so GetPathWithSep adds the trailing separator
    // that dump_registers receives.
    const wxString folder = wxFileName::DirName(chooser.GetPath()).GetPathWithSep();
    app.m_LogDir = folder;
    app.SaveSettingsNow();
    ToolDialogs ui(parent);
    dump_registers(device, folder, ui);
}
