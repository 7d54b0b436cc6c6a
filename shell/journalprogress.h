// The journal converters' progress on a wxProgressDialog (range 0 to 1000): the cancel
// button asks before it takes effect.
#pragma once

#include "database/journaldb.h"

class wxProgressDialog;

class JournalProgressDialog : public JournalProgress {
public:
    explicit JournalProgressDialog(wxProgressDialog& dialog) : m_dialog(dialog) {}
    // False only when the user pressed cancel and answered Yes to "Вопрос процесса"; No
    // resumes the dialog.
    bool Update(int value, const wxString& text) override;

private:
    wxProgressDialog& m_dialog;
};
