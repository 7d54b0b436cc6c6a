// The survey preparation dialog "Отчеты": programs one instrument for a GOST 13109-97 or
// GOST R 54149-2010 survey (its journal table, record maps and action points, then a
// format of its memory) and, after the survey, reads its journals over UDP into a folder
// and builds the journal database there. The embedded Device lives as long as the dialog;
// every exchange borrows the instrument's link.
#pragma once

#include <wx/datetime.h>

#include "device/device.h"
#include "setup/ReportSetup.h"
#include "shell/mytree.h"

class DeviceRecord;

class ReportSetupWrapper : public ReportSetup {
public:
    ReportSetupWrapper(wxWindow* parent, int index);
    ~ReportSetupWrapper() override;

    Device& GetDevice() { return m_device; }
    int GetDays() const;
    void SetDays(int days);
    // The calendar's date at midnight.
    wxDateTime GetStart() const;

    // The plans on the embedded image (reports/surveyplans.h).
    void OldStylePlan(int days, const wxDateTime& start, const wxDateTime& now);
    bool NewStylePlan(const wxDateTime& start, int days);
    // Older firmware: the read-out plan stored in the instrument, so that it announces
    // itself for the journal read. False after a message or when the user declined.
    bool OldStylePreparing();

protected:
    void OnUpdateUI(wxUpdateUIEvent& event) override;
    void OnReportPreparing(wxCommandEvent& event) override;
    void OnRead(wxCommandEvent& event) override;
    void OnExit(wxCommandEvent& event) override;

private:
    Device m_device;
};

// The device tree's "Отчеты": the dialog for `device`, preset with the instrument's
// remembered day count, which "Выход" stores back into `edit`.
DialogResult open_report_setup(wxWindow* parent, DeviceRecord& edit, int device);
