// The left panel of the main window (log pane above the device tree) and the device tree,
// the workstation's command surface for instruments.
#pragma once

#include <wx/panel.h>
#include <wx/treectrl.h>

#include "device/devicerecord.h"  // DialogFields
#include "device/globals.h"       // g_last_password

class MyLog;
class wxImageList;

// Node kinds; 10 is not used.
enum NodeType {
    NODE_ROOT = 0,
    NODE_ADD = 1,
    NODE_SLICE = 2,
    NODE_DEVICE = 3,
    NODE_INTERFACE = 4,
    NODE_DELETE = 5,
    NODE_VALUES = 6,
    NODE_CHARTS = 7,
    NODE_CHART_SETTINGS = 8,
    NODE_SETUP = 9,
    NODE_REPORTS = 11,
};

constexpr int ID_TREE = 1000;

// Tree pictures: 0 the normal folder, 1 the alarm folder.
enum { TREE_IMAGE_NORMAL = 0, TREE_IMAGE_ALARM = 1 };

class MyTreeItemData : public wxTreeItemData {
public:
    MyTreeItemData(int type, int device, const wxString& text)
        : m_type(type), m_device(device), m_text(text) {}

    int GetType() const { return m_type; }
    int GetDevice() const { return m_device; }
    const wxString& GetText() const { return m_text; }

private:
    int m_type;
    int m_device;  // slot 0..1023; -1 on the root and the two global commands
    wxString m_text;
};

// How a per-device dialog ended.
enum class DialogResult { Cancelled, Ok, ReadFailed };

// The per-device dialogs that the tree opens. Each builds its dialog over the edit copy
// (or, for setup and reports, for the device index with the copy's remembered presets),
// shows it modally, moves the confirmed values into the edit copy and destroys it. The
// tree does the copying in and out (back only the fields of the node's DialogFields that
// the user changed), the password and the messages. An empty entry leaves its command
// without effect until that dialog exists.
using TreeDialogFn = DialogResult (*)(wxWindow* parent, DeviceRecord& edit, int device);
struct TreeDialogs {
    TreeDialogFn interface_settings = nullptr;  // GlobalSetupWrapper
    TreeDialogFn chart_settings = nullptr;      // DataSetsWrapper
    TreeDialogFn device_setup = nullptr;        // JournalSetupWrapper
    TreeDialogFn report_setup = nullptr;        // ReportSetupWrapper
};

// The dialogs every new tree uses; setup/ and reports/ fill their entries as they come.
extern TreeDialogs g_treeDialogs;

class MyTreeCtrl : public wxTreeCtrl {
public:
    explicit MyTreeCtrl(wxWindow* parent);
    ~MyTreeCtrl() override;

    void CreateImageList(int size = 16);

    // First node below parent, depth first (a node before its children), whose item data
    // carries type and device; an invalid id when there is none.
    wxTreeItemId FindItem(const wxTreeItemId& parent, int type, int device) const;

    // An instrument node (label = the record's m_Rejim) with its seven function nodes,
    // appended to the root.
    wxTreeItemId AppendDevice(int device, const wxString& label);

    // Runs the action of the node's kind, as a double click or Enter on it does.
    void ActivateItem(const wxTreeItemId& item);

    // "Menu for " and the node's text.
    wxString MenuTitle(const wxTreeItemId& id) const;
    void ShowMenu(const wxTreeItemId& id, const wxPoint& pt);

    void OnItemMenu(wxTreeEvent& event);
    void OnItemActivated(wxTreeEvent& event);

    // Replaces the dialogs of this tree (tests hand in their stand-ins).
    void SetDialogs(const TreeDialogs& dialogs)
    {
        m_ownDialogs = dialogs;
        m_dialogs = &m_ownDialogs;
    }

private:
    // The number prompt for the instrument password; -1 when it was not confirmed.
    int AskPassword();
    void EditWithDialog(int type, DialogFields fields, TreeDialogFn dialog, int device,
                        bool needs_password);
    void RebuildWindows(int type, int device);

    int m_imageSize;
    wxImageList* m_imageListNormal;
    const TreeDialogs* m_dialogs = &g_treeDialogs;  // read at each activation
    TreeDialogs m_ownDialogs;

    wxDECLARE_EVENT_TABLE();
};

class MyWindow : public wxPanel {
public:
    explicit MyWindow(wxWindow* parent);

    MyTreeCtrl* GetTree() const { return m_tree; }
    MyLog* GetLog() const { return m_log; }

    MyTreeCtrl* m_tree;
    MyLog* m_log;
};
