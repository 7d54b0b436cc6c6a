/*
 * Passes progress to the dialog; when it reports cancel, asks the user, and only Yes makes Update
 * return false, while No resumes the dialog.
 */
#include "shell/journalprogress.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

bool JournalProgressDialog::Update(int value, const wxString& text)
{
    if (m_dialog.Update(value, text))
        return true;
    if (wxMessageBox(wxString::FromUTF8("Вы действительно хотите прервать процесс"),
                     wxString::FromUTF8("Вопрос процесса"), wxYES_NO | wxICON_QUESTION,
                     &m_dialog) == wxYES)
        return false;
    m_dialog.Resume();
    return true;
}
