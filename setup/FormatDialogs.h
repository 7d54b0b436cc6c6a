// The windows of Device::Format: the confirmation, the progress window with its abort
// question and the closing message, all parented to the dialog that owns the Device.
#pragma once

#include "device/device.h"

class wxProgressDialog;
class wxWindow;

class FormatDialogs : public FormatUi {
public:
    explicit FormatDialogs(wxWindow* parent);
    ~FormatDialogs() override;
    FormatDialogs(const FormatDialogs&) = delete;
    FormatDialogs& operator=(const FormatDialogs&) = delete;

    bool Confirm() override;
    void BeginProgress() override;
    bool UpdateProgress(unsigned value) override;
    void EndProgress() override;
    void Succeeded() override;

private:
    wxWindow* m_parent;
    wxProgressDialog* m_progress = nullptr;
};
