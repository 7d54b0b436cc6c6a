// The windows of a journal read: the progress dialog "Идет чтение журнала" (range 0 to
// 1000) with its cancel question, the questions and error boxes of the image, and the
// causes of errors in the log pane.
#pragma once

#include "device/journalfiles.h"

#include <wx/string.h>

class Device;
class wxProgressDialog;
class wxWindow;

class JournalReadDialogs : public JournalReadUi {
public:
    explicit JournalReadDialogs(wxWindow* parent);
    ~JournalReadDialogs() override;
    JournalReadDialogs(const JournalReadDialogs&) = delete;
    JournalReadDialogs& operator=(const JournalReadDialogs&) = delete;

    bool Progress(int value, const wxString& text) override;
    bool Ask(const wxString& text, const wxString& caption) override;
    void Error(const wxString& text) override;
    // Posted to the main window's log pane.
    void Log(const wxString& line) override;

private:
    wxWindow* m_parent;
    wxProgressDialog* m_progress;
    int m_value = -1;
    long long m_shown_ms = 0;
};

// The whole journal read of the instrument behind `device`: its settings, the folder
// (starting at the application's journal folder, which then remembers it), the image and
// the files. On true `folder` holds the chosen folder with a trailing separator.
bool ReadJournal(wxString& folder, Device& device, const wxString& separator);
