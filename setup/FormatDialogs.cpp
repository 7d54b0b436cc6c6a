/*
 * Carries out the FormatUi callbacks with message boxes and one owned progress window, all
 * parented to m_parent. BeginProgress replaces any previous window. UpdateProgress turns the
 * window's abort button into an abort the user must confirm. EndProgress, which the destructor
 * also runs, deletes the window.
 */
#include "setup/FormatDialogs.h"

#include <algorithm>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

namespace {

constexpr int kProgressRange = 65535;

bool ask(wxWindow* parent, const wchar_t* question, const wchar_t* caption, long style = 0)
{
    return wxMessageBox(question, caption, wxYES_NO | wxICON_QUESTION | style, parent) == wxYES;
}

} // namespace

FormatDialogs::FormatDialogs(wxWindow* parent) : m_parent(parent) {}

FormatDialogs::~FormatDialogs() { EndProgress(); }

bool FormatDialogs::Confirm()
{
    // The format erases the journal memory: Enter answers No.
    return ask(m_parent, L"Произвести форматирование карты?", L"Пожалуйста, подтвердите",
               wxNO_DEFAULT);
}

void FormatDialogs::BeginProgress()
{
    EndProgress();
    m_progress = new wxProgressDialog(L"Процесс", L"Идет форматирование", kProgressRange, m_parent,
                                      wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE |
                                          wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
                                          wxPD_REMAINING_TIME);
}

bool FormatDialogs::UpdateProgress(unsigned value)
{
    if (!m_progress)
        return true;
    // Values above 65535 are clamped to the range. A false from Update means the abort button was
    // pressed.
    if (m_progress->Update(static_cast<int>(std::min<unsigned>(value, kProgressRange))))
        return true;
    if (ask(m_parent, L"Вы действительно хотите прервать форматирование?", L"Вопрос процесса"))
        return false;
    // The user declined to abort, so the window is resumed and the format goes on.
    m_progress->Resume();
    return true;
}

void FormatDialogs::EndProgress()
{
    delete m_progress;
    m_progress = nullptr;
}

void FormatDialogs::Succeeded()
{
    wxMessageBox(L"Форматирование завершено", L"успешно", wxOK | wxICON_INFORMATION, m_parent);
}
