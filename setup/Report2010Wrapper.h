// The GOST R 54149-2010 report-data dialog "Данные для отчета по ГОСТ Р 54149-2010": every
// control bound to a field of g_Report2010Data. OK takes the instrument's serial number
// from qmt_settings.xml beside the chosen database and refuses to close without it or
// without the database file; Cancel leaves the record as it was.
#pragma once

#include "setup/Report2010.h"

class Report2010Wrapper : public Report2010 {
public:
    // Parent null: the main frame.
    explicit Report2010Wrapper(wxWindow* parent = nullptr);

    // The page and the choice (and the spins) show the record's values held within their
    // ranges, and come back only as valid values.
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

protected:
    void OnUpdateUI(wxUpdateUIEvent&) override {}
    void OnChooseDB(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;

private:
    // Copies of the record's numbers held within the controls' ranges, so that a
    // hand-edited settings file cannot put a control out of range.
    int m_page;
    int m_unom;
    int m_shift[N_SHIFTS];
};

// The menu command's dialog: shown modally over parent; returns wxID_OK or wxID_CANCEL.
int open_report2010(wxWindow* parent);
