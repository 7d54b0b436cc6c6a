// The GOST 13109-97 report-data dialog "Данные для отчета": every control bound to a field
// of g_ReportData; OK needs an existing database file, then validates and stores them
// all; Cancel leaves the record as it was.
#pragma once

#include "setup/Header.h"

class HeaderWrapper : public Header {
public:
    // Parent null: the main frame.
    explicit HeaderWrapper(wxWindow* parent = nullptr);

    // The page and the choice (and the spins) show the record's values held within their
    // ranges, and come back only as valid values.
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

protected:
    void OnUpdateUI(wxUpdateUIEvent&) override {}
    void OnChooseDB(wxCommandEvent& event) override;
    // Refuses a database file that does not exist, naming it; the dialog stays open.
    void OnOK(wxCommandEvent& event) override;

private:
    // Copies of the record's page and voltage class held within the controls' ranges, so
    // that a hand-edited settings file cannot put the notebook or the choice out of range.
    int m_page;
    int m_unom;
};

// The menu command's dialog: shown modally over parent; returns wxID_OK or wxID_CANCEL.
int open_report_header(wxWindow* parent);
