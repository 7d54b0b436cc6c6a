/*
 * Gives the clock form its behaviour for one instrument, chosen by index. Read puts the PC's
 * current time into the field. Save parses the field into six words, writes them to that
 * instrument and reports each possible result. Exit closes the dialog.
 */
#include "setup/ClockSetsWrapper.h"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "device/link.h"
#include "device/texts.h"
#include "device/transfertexts.h"
#include "shell/escapeclose.h"

ClockSetsWrapper::ClockSetsWrapper(wxWindow* parent, int index)
    : ClockSets(parent, wxID_ANY, L"Установка часов"), m_index(index)
{
    escape_closes(*this);
}

// Nothing to refresh; the event stops here.
void ClockSetsWrapper::OnUpdateUI(wxUpdateUIEvent&) {}

void ClockSetsWrapper::OnRead(wxCommandEvent&)
{
    m_textClock->SetValue(clock_text(wxDateTime::Now()));
}

void ClockSetsWrapper::OnSave(wxCommandEvent&)
{
    uint16_t words[6];
    // A text that does not parse stops here, before write_device_clock is called.
    if (!clock_words_from_text(m_textClock->GetValue(), words)) {
        wxLogError(L"Ошибка формата");
        return;
    }
    // Each ClockResult value has its own message. Only success opens a message box; every failure
    // goes through the toolkit's error log.
    switch (write_device_clock(m_index, words)) {
    case ClockResult::Ok:
        wxMessageBox(L"Успешно", L"Успешно", wxOK, this);
        break;
    case ClockResult::NoLink:
        wxLogError("%s", kNoLinkClock);
        break;
    case ClockResult::DateWriteFailed:
        wxLogError(L"Ошибка записи даты");
        break;
    case ClockResult::CommandWriteFailed:
        wxLogError("%s", with_failure_cause(L"Ошибка записи команды"));
        break;
    case ClockResult::ReadFailed:
        wxLogError(L"Ошибка чтения результата");
        break;
    case ClockResult::Timeout:
        wxLogError(L"Тайаут выполнения команды");
        break;
    }
}

void ClockSetsWrapper::OnExit(wxCommandEvent&)
{
    EndDialog(wxID_OK);
}

void open_clock_dialog(wxWindow* parent, int device, const wxString& clock)
{
    ClockSetsWrapper dialog(parent, device);
    dialog.m_textClock->SetValue(clock);
    dialog.ShowModal();
}
