#include "ClockSetsWrapper.h"

#include <cstdlib>
#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "device/functions.h"
#include "device/link_borrow.h"

namespace {

constexpr uint16_t kDatetimeSet = 19010;   // .DATETIME_SET: 6 words, second first
constexpr uint16_t kDatetimeCmd = 19020;   // .DATETIME_CMD
constexpr uint16_t kSetClockCommand = 63;
constexpr unsigned kPollMs = 50;
constexpr int kPolls = 100;

// Leading blanks, a sign, then at least one digit; what follows the digits is ignored.
bool leading_number(const wxString& piece, uint16_t& word)
{
    const wxScopedCharBuffer utf8 = piece.utf8_str();
    const char* begin = utf8.data();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin)
        return false;
    word = static_cast<uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu);
    return true;
}

ClockResult clock_handshake(modbus_t* ctx, const uint16_t words[6])
{
    if (!qmt_write_et(ctx, words, 0, kDatetimeSet, 6, 6 * sizeof(uint16_t)))
        return ClockResult::DateWriteFailed;
    const uint16_t command = kSetClockCommand;
    if (!qmt_write_et(ctx, &command, 0, kDatetimeCmd, 1, sizeof command))
        return ClockResult::CommandWriteFailed;
    // The GUI stays blocked while the instrument works: about 5 s at the most.
    for (int pass = 1;; ++pass) {
        uint16_t word = 0;
        if (!qmt_read_et(ctx, nullptr, 0, kDatetimeCmd, 1, &word, sizeof word, nullptr, false))
            return ClockResult::ReadFailed;
        wxMilliSleep(kPollMs);
        if (pass == kPolls)
            return ClockResult::Timeout;
        if (word == 0)
            return ClockResult::Ok;
    }
}

} // namespace

wxString clock_text_of(const wxDateTime& time)
{
    return wxString::Format("%02u-%02u-%04u %02u:%02u:%02u", unsigned(time.GetDay()),
                            unsigned(time.GetMonth()) + 1, unsigned(time.GetYear()),
                            unsigned(time.GetHour()), unsigned(time.GetMinute()),
                            unsigned(time.GetSecond()));
}

bool clock_words_from_text(const wxString& text, uint16_t words[6])
{
    wxStringTokenizer halves(text, " ", wxTOKEN_STRTOK);
    const wxString date = halves.GetNextToken();
    const wxString time = halves.GetNextToken();
    const wxArrayString d = wxSplit(date, '-', '\0');
    const wxArrayString t = wxSplit(time, ':', '\0');
    if (d.size() < 3 || t.size() < 3)
        return false;
    // Pieces in the order of the words: second, minute, hour, day, month, year.
    const wxString* pieces[6] = {&t[2], &t[1], &t[0], &d[0], &d[1], &d[2]};
    for (int k = 0; k < 6; ++k)
        if (pieces[k]->empty() || !leading_number(*pieces[k], words[k]))
            return false;
    return true;
}

ClockResult write_device_clock(int index, const uint16_t words[6])
{
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, index);
    if (slot < 0)
        return ClockResult::NoLink;
    const ClockResult result = clock_handshake(ctx, words);
    ReleaseDeviceModbus(ctx, slot, index);
    return result;
}

// ---------------------------------------------------------------------------------------

ClockSetsWrapper::ClockSetsWrapper(wxWindow* parent, int index)
    : ClockSets(parent, wxID_ANY, L"Установка часов"), m_index(index)
{
}

// Nothing to refresh; the event stops here.
void ClockSetsWrapper::OnUpdateUI(wxUpdateUIEvent&) {}

void ClockSetsWrapper::OnRead(wxCommandEvent&)
{
    m_textClock->SetValue(clock_text_of(wxDateTime::Now()));
}

void ClockSetsWrapper::OnSave(wxCommandEvent&)
{
    uint16_t words[6];
    if (!clock_words_from_text(m_textClock->GetValue(), words)) {
        wxLogError(L"Ошибка формата");
        return;
    }
    switch (write_device_clock(m_index, words)) {
    case ClockResult::Ok:
        wxMessageBox(L"Успешно", L"Успешно", wxOK, this);
        break;
    case ClockResult::NoLink:
        wxLogError(L"Ошибка доступа к ресурсам");
        break;
    case ClockResult::DateWriteFailed:
        wxLogError(L"Ошибка записи даты");
        break;
    case ClockResult::CommandWriteFailed:
        wxLogError(L"Ошибка записи команды");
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
