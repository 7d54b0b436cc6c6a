#include "setup/JournalReadDialogs.h"

#include "database/appstate.h"
#include "device/device.h"
#include "device/globals.h"
#include "device/link.h"
#include "shell/app.h"
#include "shell/choosers.h"
#include "shell/dialogfit.h"

#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/time.h>

namespace {

// The transfer and the writers report every kilobyte and every record; the dialog is
// redrawn a few times a second, or at once when the value or the text changes.
constexpr long long kRedrawMs = 100;

} // namespace

JournalReadDialogs::JournalReadDialogs(wxWindow* parent)
    : m_parent(parent),
      m_progress(new wxProgressDialog(L"Идет чтение журнала", L"Подготовка", 1000, parent,
                                      wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_ELAPSED_TIME |
                                          wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME))
{
}

JournalReadDialogs::~JournalReadDialogs() { delete m_progress; }

bool JournalReadDialogs::Progress(int value, const wxString& text)
{
    const long long now = wxGetLocalTimeMillis().GetValue();
    if (text.empty() && value == m_value && now - m_shown_ms < kRedrawMs)
        return true;
    m_value = value;
    m_shown_ms = now;
    const bool go_on = m_progress->Update(value, text);
    // The read goes on waiting on the instrument: a new message must show whole before that.
    if (!text.empty())
        lay_out_now(m_progress);
    if (go_on)
        return true;
    if (Ask(L"Вы действительно хотите прервать экспорт?", L"Вопрос процесса"))
        return false;
    m_progress->Resume();
    return true;
}

bool JournalReadDialogs::Ask(const wxString& text, const wxString& caption)
{
    return wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION, m_parent) == wxYES;
}

void JournalReadDialogs::Error(const wxString& text)
{
    wxMessageBox(text, L"Ошибка", wxOK | wxICON_ERROR, m_parent);
}

void JournalReadDialogs::Log(const wxString& line) { post_to_frame(wxEVT_LOG_LINE, 0, line); }

bool ReadJournal(wxString& folder, Device& device, const wxString& separator)
{
    wxString ip;
    if (DeviceRecord* rec = device.m_index >= 0 && device.m_index < N_DEVICES ? g_devices[device.m_index] : nullptr) {
        wxMutexLocker lock(rec->m_Mutex);
        ip = rec->m_IPAddress;
    }
    if (!device.ReadAllSettings(nullptr)) {
        wxMessageBox(with_failure_cause(L"Ошибка чтения настроек"), L"Ошибка", wxOK | wxICON_ERROR,
                     device.m_owner);
        return false;
    }
    wxDirDialog chooser(device.m_owner, L"Выберите директорию для создаваемых файлов",
                        wxGetApp().m_LogDir);
    if (show_chooser(chooser) != wxID_OK)
        return false;
    folder = wxFileName::DirName(chooser.GetPath()).GetPathWithSep();
    wxGetApp().m_LogDir = folder;
    // On disk before the read and its conversion, which hold the main loop for seconds.
    wxGetApp().SaveSettingsNow();
    JournalReadDialogs ui(device.m_owner);
    return ReadJournalFiles(folder, device, ip, separator, ui);
}
