// The plotted-parameter dialog "Отображаемые графические параметры": chooses, for each of
// the 20 plot slots of a device record (the tree's edit copy), one value of one measured
// parameter - a main parameter as a whole, a phase or the sum, or a harmonic order.
#pragma once

#include "shell/DataSets.h"
#include "shell/mytree.h"

class DeviceRecord;

class DataSetsWrapper : public DataSets {
public:
    // Over `record` (kept, not copied); parent: the main frame when null.
    explicit DataSetsWrapper(DeviceRecord* record, wxWindow* parent = nullptr);

    // Refills the item choice of a row for the row's selected group.
    void FillItemChoice(int row);

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnGroupChoice(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;

private:
    DeviceRecord* m_record;
};

// The tree's "Настройки графиков" command: the dialog over `edit`, shown modally; Ok when
// the user confirmed (the record then holds the new plot slots).
DialogResult open_chart_settings(wxWindow* parent, DeviceRecord& edit, int device);
