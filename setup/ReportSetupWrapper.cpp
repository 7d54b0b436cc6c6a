#include "setup/ReportSetupWrapper.h"

#include "database/journalconv.h"
#include "device/devicerecord.h"
#include "device/link.h"
#include "device/transfertexts.h"
#include "device/regmap.h"
#include "device/setupstore.h"
#include "reports/surveyplans.h"
#include "setup/FormatDialogs.h"
#include "setup/JournalReadDialogs.h"
#include "shell/escapeclose.h"
#include "shell/journalprogress.h"

#include <algorithm>
#include <wx/calctrl.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/thread.h>

namespace {

// Both questions come before the instrument loses its journal or its recording: Enter
// answers No.
bool confirmed(wxWindow* parent, const wchar_t* question, const wchar_t* caption)
{
    return wxMessageBox(question, caption, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, parent) == wxYES;
}

void set_label(wxStaticText* label, const wxString& text)
{
    if (label->GetLabel() != text)
        label->SetLabel(text);
}

// The lines that this thread logs for the user while it lives (errors, warnings and
// messages), held for the closing box rather than shown in a box of their own over it;
// everything else goes on to the log as before.
class HeldLines : public wxLog {
public:
    HeldLines() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~HeldLines() override { wxLog::SetActiveTarget(m_previous); }
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    const wxString& Lines() const { return m_lines; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        if (level <= wxLOG_Message && info.threadId == m_thread) {
            if (!m_lines.empty())
                m_lines << "\n";
            m_lines << msg;
        } else if (m_previous) {
            m_previous->LogRecord(level, msg, info);
        }
    }

private:
    wxLog* m_previous;
    const wxThreadIdType m_thread = wxThread::GetCurrentId();
    wxString m_lines;
};

} // namespace

ReportSetupWrapper::ReportSetupWrapper(wxWindow* parent, int index)
    : ReportSetup(parent), m_device(index, this)
{
    m_calendar->SetDate(wxDateTime::Today() + wxDateSpan::Day());
    if (m_device.m_fw < FW_2_0_0) {
        m_radioOld->SetValue(true);
        m_radioNew->Disable();
    } else {
        m_radioNew->SetValue(true);
    }
    // "Выход" keeps the day count; Escape, as the close box, keeps nothing.
    escape_closes(*this);
}

ReportSetupWrapper::~ReportSetupWrapper() = default;

int ReportSetupWrapper::GetDays() const { return m_spinDays->GetValue(); }

void ReportSetupWrapper::SetDays(int days)
{
    m_spinDays->SetValue(std::clamp(days, SURVEY_MIN_DAYS, SURVEY_MAX_DAYS));
}

wxDateTime ReportSetupWrapper::GetStart() const { return m_calendar->GetDate().GetDateOnly(); }

void ReportSetupWrapper::OldStylePlan(int days, const wxDateTime& start, const wxDateTime& now)
{
    ::OldStylePlan(m_device, days, start, now);
}

bool ReportSetupWrapper::NewStylePlan(const wxDateTime& start, int days)
{
    return ::NewStylePlan(m_device, start, days);
}

void ReportSetupWrapper::OnUpdateUI(wxUpdateUIEvent&)
{
    const wxDateTime start = GetStart();
    set_label(m_labelStart, start.Format("%d.%m.%Y"));
    set_label(m_labelEnd, (start + wxDateSpan::Days(GetDays() - 1)).Format("%d.%m.%Y"));
}

void ReportSetupWrapper::OnReportPreparing(wxCommandEvent&)
{
    const wxDateTime now = wxDateTime::Now();
    const wxDateTime start = GetStart();
    const int days = GetDays();
    if (!confirmed(this, L"Все записанные в приборе данные будут уничтожены!",
                   L"Пожалуйста, подтвердите"))
        return;
    if (now >= start) {
        wxLogError(L"Дата в прошлом");
        return;
    }
    FormatDialogs ui(this);
    if (m_radioOld->GetValue()) {
        OldStylePlan(days, start, now);
        m_device.Format(ui);
    } else if (NewStylePlan(start, days)) {
        m_device.Format(ui);
    } else {
        wxLogError(L"Не хватает памяти");
    }
}

bool ReportSetupWrapper::OldStylePreparing()
{
    if (!confirmed(this, L"Внимание, сбор данных будет остановлен!", L"Продолжить"))
        return false;
    ReadOutPlan(m_device);
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, m_device.m_index);
    if (slot < 0) {
        wxLogError("%s", kNoLinkModbus);
        return false;
    }
    bool ok = m_device.WriteAP(ctx) && m_device.WritePWD(ctx);
    if (ok) {
        // Bounded: an instrument that never clears the command counts as a failed read.
        switch (store_setup(ctx, m_device.m_fw)) {
        case StoreResult::Ok:
            break;
        case StoreResult::WriteFailed:
            wxLogError(L"Ошибка записи QMTA_SETUP_SAVECMD");
            ok = false;
            break;
        case StoreResult::ReadFailed:
        case StoreResult::Timeout:
            wxLogError(L"Ошибка чтения QMTA_SETUP_SAVECMD");
            ok = false;
            break;
        }
    }
    ReleaseDeviceModbus(ctx, slot, m_device.m_index);
    return ok;
}

void ReportSetupWrapper::OnRead(wxCommandEvent&)
{
    const bool old_standard = m_radioOld->GetValue();
    bool ok = m_device.m_fw >= FW_2_0_0 || OldStylePreparing();
    wxString folder;
    ok = ok && ReadJournal(folder, m_device, ";");
    wxString cause, converter_lines;
    if (ok && m_checkDatabase->GetValue()) {
        // The converter's own lines (a log it cannot open, a file it cannot write) belong
        // to the closing box: shown apart, they came over it and took the keyboard.
        HeldLines held;
        wxProgressDialog dialog(L"Конвертация csv файлов в базу данных", L"Процесс", 1000, this,
                                wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME |
                                    wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME | wxPD_AUTO_HIDE);
        JournalProgressDialog progress(dialog);
        // The journal read named its files with the serial number's file-name form.
        const wxString suffix = file_name_part(m_device.m_serial);
        ok = old_standard ? csv_db_converter(folder, suffix, progress)
                          : csv_db_converter_r2(folder, suffix, progress);
        // The folder holds this read's logs alone: a log the converter needs and does not
        // find is one the instrument does not keep, as it was not prepared for the survey.
        const std::vector<int> missing = missing_journal_logs(
            folder, suffix, old_standard ? csv_db_converter_logs() : csv_db_converter_r2_logs());
        if (!ok && !missing.empty())
            cause = no_survey_text((old_standard ? m_radioOld : m_radioNew)->GetLabel(), missing);
        converter_lines = held.Lines();
    }
    wxString outcome = ok ? L"Экспорт успешен" : L"Экспорт неуспешен";
    if (!converter_lines.empty())
        outcome << "\n\n" << converter_lines;
    if (!cause.empty())
        outcome << "\n\n" << cause;
    wxMessageBox(outcome, L"Закончено", wxOK | wxICON_INFORMATION, this);
}

void ReportSetupWrapper::OnExit(wxCommandEvent&)
{
    EndDialog(wxID_OK);
}

DialogResult open_report_setup(wxWindow* parent, DeviceRecord& edit, int device)
{
    // The tree hands in itself; the dialog belongs to the main window.
    ReportSetupWrapper dialog(parent ? wxGetTopLevelParent(parent) : nullptr, device);
    if (!dialog.GetDevice().m_loaded)
        return DialogResult::ReadFailed;
    dialog.SetDays(edit.m_NumberDays);
    if (dialog.ShowModal() != wxID_OK)
        return DialogResult::Cancelled;
    edit.m_NumberDays = dialog.GetDays();
    return DialogResult::Ok;
}
