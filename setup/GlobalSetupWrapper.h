// The interface-settings dialog "Настройки интерфейса" over a device record (the tree's
// edit copy): connection, shown and stored parameters and their names, the value windows'
// colours and sizes, the database suffix and the journal and action names. The record is
// written only when OK is accepted, by the validators bound to its fields.
#pragma once

#include <string>

#include "setup/GlobalSetup.h"
#include "shell/mytree.h"

class DeviceRecord;
class MyPipeDialogWrapper;
class TftpServer;
struct _modbus;
typedef struct _modbus modbus_t;

class GlobalSetupWrapper : public GlobalSetup {
public:
    // parent: the main frame when null.
    GlobalSetupWrapper(DeviceRecord* record, int index, wxWindow* parent = nullptr);

    int GetDeviceIndex() const { return m_index; }

    // The record's values into the controls, then the parameter grid's columns fitted.
    bool TransferDataToWindow() override;
    // Runs the serial loader on the image in the external-program dialog, modally.
    bool f_FW_Update_Serial(const wxString& image, const wxString& port, unsigned baud,
                            unsigned address, bool reserve);
    // Serves the image until the instrument has fetched it twice, with every step shown
    // in `progress`; closes the server.
    bool RunTftpUpdate(MyPipeDialogWrapper* progress, TftpServer& server,
                       const std::string& instrument);

protected:
    void OnUpdateUI(wxUpdateUIEvent& event) override;
    void OnAllParmsOn(wxCommandEvent& event) override;
    void OnAllParmsOff(wxCommandEvent& event) override;
    void OnAllFullNames(wxCommandEvent& event) override;
    void OnAllShortNames(wxCommandEvent& event) override;
    void OnDefaultColours1(wxCommandEvent& event) override;
    void OnDefaultColours2(wxCommandEvent& event) override;
    void OnDefaultColours3(wxCommandEvent& event) override;
    void OnDefaultConnection(wxCommandEvent& event) override;
    // "Обновить прошивку": the instrument's boot loader takes a new image, over the serial
    // loader or from the workstation's TFTP server, with the connection as the page shows
    // it. The acquisition thread stands aside meanwhile and runs again afterwards.
    void UpdateFirmware(wxCommandEvent& event) override;

private:
    void BindRecord(DeviceRecord& record);
    void PrepareGrid(DeviceRecord& record);
    void SetAllTicks(bool on);
    void SetAllNames(bool full);
    // Keeps the user-name column in view at the grid's width.
    void FitNameColumn();
    void SetDefaultColours(int set);
    void UpdateOverTcp(modbus_t*& ctx, const wxString& image);

    int m_index;
    int m_parmsWidth = 0;  // the descriptions' column as wide as its longest description
    bool m_updating = false;  // a firmware update runs: the button is not taken again
};

// The tree's "Интерфейс" command: the dialog over `edit`, shown modally; Ok when the
// user's OK was accepted (the record then holds the dialog's values).
DialogResult open_interface_settings(wxWindow* parent, DeviceRecord& edit, int device);
