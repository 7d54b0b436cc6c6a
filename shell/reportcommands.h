// The report commands of the menu "Файлы" (MyFrame::On_Make_Report, On_Make_Report2010)
// reach their report-data dialogs through this table, filled at start by the layer that
// builds the dialogs.
#pragma once

class wxWindow;

// Builds the dialog over its report record, shows it modally over parent, destroys it
// and returns how it ended (wxID_OK after an accepted dialog).
using ReportDialogFn = int (*)(wxWindow* parent);
struct ReportDialogs {
    ReportDialogFn header = nullptr;      // GOST 13109-97: HeaderWrapper on g_ReportData
    ReportDialogFn report2010 = nullptr;  // GOST R 54149-2010: Report2010Wrapper
};
// An empty entry leaves its command without effect.
extern ReportDialogs g_reportDialogs;
