/*
 * Builds the side panel's instrument tree and carries out what the user activates in it. Each
 * instrument gets a node carrying its device index and seven function children carrying the same
 * index, so ActivateItem can route any node by its type. Adding and deleting instruments goes to
 * the main frame, window requests travel up as queued command events, and settings go through
 * EditWithDialog. EditWithDialog snapshots the record under its mutex, lets a dialog edit the
 * global g_editRecord, copies back only the edited fields, rebuilds the affected open window and
 * saves the settings. MyWindow places the log pane above the tree and seeds the root with its two
 * fixed items.
 */
#include "shell/mytree.h"

#include <memory>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "database/appstate.h"
#include "shell/app.h"
#include "shell/chartwindow.h"
#include "device/globals.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mylog.h"

TreeDialogs g_treeDialogs;

namespace {

// Tree pictures, 32 x 32; scaled to the tree's image size when the list is built.
static const char* const folder_blue_xpm[] = {
    "32 32 4 1",
    "  c None",
    "# c #1F3F8F",
    "o c #5F8FDF",
    "+ c #AFCFFF",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "  ############                  ",
    "  #++++++++++#                  ",
    "  #++++++++++#                  ",
    "  #++++++++++#                  ",
    "  ############################  ",
    "  #++++++++++++++++++++++++++#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  #oooooooooooooooooooooooooo#  ",
    "  ############################  ",
    "                                ",
    "                                ",
    "                                ",
    "                                "
};

// An index outside 0..N_DEVICES-1 or an empty slot fails; EditWithDialog checks again after the
// dialog, before it dereferences the slot a second time.
bool valid_device(int device)
{
    return device >= 0 && device < N_DEVICES && g_devices[device] != nullptr;
}

// The function nodes of an instrument, in tree order.
struct FunctionNode {
    int type;
    const wchar_t* label;
};
// AppendDevice adds these under every instrument in this order; each node's type selects its
// branch in ActivateItem.
const FunctionNode FUNCTION_NODES[] = {
    {NODE_INTERFACE, L"Интерфейс"},
    {NODE_DELETE, L"Удалить узел"},
    {NODE_VALUES, L"Показатели"},
    {NODE_CHARTS, L"Графики"},
    {NODE_CHART_SETTINGS, L"Настройки графиков"},
    {NODE_SETUP, L"Настройка"},
    {NODE_REPORTS, L"Отчеты"},
};

} // namespace

// Both handlers react only to events from the control with ID_TREE, the id that the constructor
// gives the tree.
wxBEGIN_EVENT_TABLE(MyTreeCtrl, wxTreeCtrl)
    EVT_TREE_ITEM_MENU(ID_TREE, MyTreeCtrl::OnItemMenu)
    EVT_TREE_ITEM_ACTIVATED(ID_TREE, MyTreeCtrl::OnItemActivated)
wxEND_EVENT_TABLE()

MyTreeCtrl::MyTreeCtrl(wxWindow* parent)
    : wxTreeCtrl(parent, ID_TREE, wxPoint(0, 0), wxSize(200, 200),
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxBORDER_SIMPLE, wxDefaultValidator,
                 "treeCtrl"),
      m_imageSize(16), m_imageListNormal(nullptr)
{
    // With the 16-pixel default, the 32 x 32 pictures are scaled down when the list is built.
    CreateImageList(m_imageSize);
}

MyTreeCtrl::~MyTreeCtrl() = default;

void MyTreeCtrl::CreateImageList(int size)
{
    m_imageSize = size;
    // Shows a busy cursor while the pictures are copied and rescaled.
    wxBusyCursor wait;
    m_imageListNormal = new wxImageList(size, size, true);
    wxImage blue(folder_blue_xpm);
    // The second picture is the same folder in black and dark red.
    wxImage red = blue.Copy();
    // Each call swaps one of the folder's three palette colours exactly, so the copy keeps the
    // folder's shape and its transparent background.
    red.Replace(0x1F, 0x3F, 0x8F, 0x00, 0x00, 0x00);
    red.Replace(0x5F, 0x8F, 0xDF, 0x80, 0x00, 0x00);
    red.Replace(0xAF, 0xCF, 0xFF, 0x80, 0x00, 0x00);
    // Each picture is rescaled only if its size differs from the list's, then added, blue first
    // and red second.
    for (wxImage* image : {&blue, &red}) {
        if (image->GetWidth() != size || image->GetHeight() != size)
            image->Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        m_imageListNormal->Add(wxBitmap(*image));
    }
    AssignImageList(m_imageListNormal);  // the tree owns and frees it
}

// Depth-first search below `parent`, which is not tested itself: each child is compared before its
// own subtree is searched, and the first match wins. Items without MyTreeItemData are still
// searched beneath. An invalid parent or no match returns an invalid id; UpdateValues, for one,
// looks up NODE_DEVICE with its device index from the root.
wxTreeItemId MyTreeCtrl::FindItem(const wxTreeItemId& parent, int type, int device) const
{
    if (!parent.IsOk())
        return wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk();
         child = GetNextChild(parent, cookie)) {
        const auto* data = dynamic_cast<const MyTreeItemData*>(GetItemData(child));
        if (data && data->GetType() == type && data->GetDevice() == device)
            return child;
        wxTreeItemId below = FindItem(child, type, device);
        if (below.IsOk())
            return below;
    }
    return wxTreeItemId();
}

wxTreeItemId MyTreeCtrl::AppendDevice(int device, const wxString& label)
{
    // Every child repeats the instrument's device index, so each function node knows which
    // instrument it serves when activated.
    wxTreeItemId node = AppendItem(GetRootItem(), label, TREE_IMAGE_NORMAL, TREE_IMAGE_NORMAL,
                                   new MyTreeItemData(NODE_DEVICE, device, "qmt-880"));
    for (const FunctionNode& f : FUNCTION_NODES)
        AppendItem(node, f.label, TREE_IMAGE_NORMAL, TREE_IMAGE_NORMAL,
                   new MyTreeItemData(f.type, device, f.label));
    return node;
}

wxString MyTreeCtrl::MenuTitle(const wxTreeItemId& id) const
{
    // Invalid ids and items without MyTreeItemData get the generic title.
    const auto* data = id.IsOk() ? dynamic_cast<const MyTreeItemData*>(GetItemData(id))
                                 : nullptr;
    if (!data)
        return "Menu for no particular item";
    return "Menu for " + data->GetText();
}

void MyTreeCtrl::ShowMenu(const wxTreeItemId& id, const wxPoint& pt)
{
    // PopupMenu returns only after the menu is dismissed, so a menu on the stack is enough.
    wxMenu menu(MenuTitle(id));
    menu.Append(wxID_ABOUT, "&About...");
    menu.AppendSeparator();
    PopupMenu(&menu, pt);
}

void MyTreeCtrl::OnItemMenu(wxTreeEvent& event)
{
    ShowMenu(event.GetItem(), event.GetPoint());
}

void MyTreeCtrl::OnItemActivated(wxTreeEvent& event)
{
    ActivateItem(event.GetItem());
}

void MyTreeCtrl::ActivateItem(const wxTreeItemId& item)
{
    // Invalid items and items without MyTreeItemData do nothing.
    if (!item.IsOk())
        return;
    const auto* data = dynamic_cast<const MyTreeItemData*>(GetItemData(item));
    if (!data)
        return;
    const int device = data->GetDevice();
    // The main frame is the tree's top-level window; where that window is not a MyFrame, add and
    // delete do nothing.
    MyFrame* frame = dynamic_cast<MyFrame*>(wxGetTopLevelParent(this));

    switch (data->GetType()) {
    case NODE_ADD:
        if (frame) {
            // AddNode is given -1, and the settings are written at once so the new instrument is
            // kept.
            frame->AddNode(-1);
            wxGetApp().SaveSettingsNow();
        }
        break;
    case NODE_SLICE:
        // Only increments the shared g_tick_slice counter; nothing else happens here.
        ++g_tick_slice;
        break;
    case NODE_INTERFACE:
        // The interface dialog needs no password, unlike setup and reports.
        EditWithDialog(NODE_INTERFACE, DialogFields::Interface, m_dialogs->interface_settings,
                       device, false);
        break;
    case NODE_DELETE:
        // Deletes only on an explicit Yes, then saves the settings at once.
        if (frame && wxMessageBox(L"Удалить прибор?", L"Пожалуйста, подтвердите",
                                  wxYES_NO | wxICON_QUESTION, this) == wxYES) {
            frame->DeleteNode(device);
            wxGetApp().SaveSettingsNow();
        }
        break;
    case NODE_VALUES:
    case NODE_CHARTS: {
        // As a command event it travels up to the main frame, which opens the window.
        auto* event = new wxCommandEvent(
            data->GetType() == NODE_VALUES ? wxEVT_OPEN_VALUES : wxEVT_OPEN_CHART, 0);
        // The device index travels in the event's int; wxQueueEvent takes ownership of the heap
        // event.
        event->SetInt(device);
        wxQueueEvent(this, event);
        break;
    }
    case NODE_CHART_SETTINGS:
        EditWithDialog(NODE_CHART_SETTINGS, DialogFields::Charts, m_dialogs->chart_settings,
                       device, false);
        break;
    case NODE_SETUP:
        EditWithDialog(NODE_SETUP, DialogFields::DeviceSetup, m_dialogs->device_setup, device,
                       true);
        break;
    case NODE_REPORTS:
        EditWithDialog(NODE_REPORTS, DialogFields::ReportSetup, m_dialogs->report_setup, device,
                       true);
        break;
    default:  // the root, an instrument node, unknown kinds
        break;
    }
}

int MyTreeCtrl::AskPassword()
{
    // Starts from 0, not from the password entered last: whoever sits at the workstation
    // next must know the password rather than find it in the prompt.
    return static_cast<int>(wxGetNumberFromUser(L"Введите пароль", wxEmptyString, L"Пароль",
                                                0, 0, 9999, this));
}

void MyTreeCtrl::EditWithDialog(int type, DialogFields fields, TreeDialogFn dialog, int device,
                                bool needs_password)
{
    // A dialog that is not there yet leaves its command without effect.
    if (!dialog || !valid_device(device))
        return;
    if (needs_password) {
        const int password = AskPassword();
        if (password < 0 || password > 9999)
            return;  // not confirmed: nothing opens, nothing is kept
        // Stored in g_last_password only once a number has been entered; the prompt itself still
        // starts at 0.
        g_last_password = password;
    }
    DeviceRecord& rec = *g_devices[device];
    // What the dialog shows as it opens: at OK only what the user changed goes back, as the
    // acquisition may have renewed the record meanwhile (another instrument's serial).
    auto shown = std::make_unique<DeviceRecord>();
    {
        // The acquisition thread writes the record's identification under this mutex.
        wxMutexLocker lock(rec.m_Mutex);
        // Both copies are taken under one lock, so g_editRecord and the snapshot start out
        // identical.
        rec.CopySettings(g_editRecord);
        rec.CopySettings(*shown);
    }
    // The dialog edits the global g_editRecord while the record's mutex is free.
    const DialogResult result = dialog(this, g_editRecord, device);
    // A dialog that borrows the instrument's link yields with every window disabled, which
    // takes the keyboard from the tree: the user goes on in the tree where the dialog began.
    SetFocus();
    if (result == DialogResult::ReadFailed) {
        wxMessageBox(L"Ошибка чтения регистров", L"Ошибка", wxOK | wxICON_INFORMATION, this);
        return;
    }
    // A cancelled dialog, or a slot that is no longer valid, leaves the record as it was.
    if (result != DialogResult::Ok || !valid_device(device))
        return;
    g_editRecord.CopyEdited(fields, *shown, *g_devices[device]);
    // Only after the copy-back are the open windows rebuilt and the settings saved, so a cancelled
    // dialog changes neither.
    RebuildWindows(type, device);
    wxGetApp().SaveSettingsNow();
}

// Rebuilds at most one window: after an interface change, the device's first value window (mode
// 0); after a chart-settings change, its first chart window.
void MyTreeCtrl::RebuildWindows(int type, int device)
{
    if (type == NODE_INTERFACE) {
        for (wxMDIChildFrame* child : g_child_frames) {
            auto* values = dynamic_cast<MyChild*>(child);
            if (values && values->GetMode() == 0 && values->GetDevice() == device) {
                values->FillGrids(*g_devices[device]);
                break;
            }
        }
    }
    if (type == NODE_CHART_SETTINGS) {
        for (wxMDIChildFrame* child : g_child_frames) {
            auto* chart = dynamic_cast<plotChild*>(child);
            if (chart && chart->GetDevice() == device) {
                chart->SetupSeries(*g_devices[device]);
                break;
            }
        }
    }
    // The setup and report dialogs change nothing that a window shows.
}

MyWindow::MyWindow(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    // The log and the tree both take proportion 1, so they split the panel's height equally inside
    // a 10-pixel border.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_log = new MyLog(this);
    sizer->Add(m_log, 1, wxEXPAND | wxALL, 10);
    m_tree = new MyTreeCtrl(this);
    sizer->Add(m_tree, 1, wxEXPAND | wxALL, 10);

    // The root and its two fixed items carry device -1; ActivateItem reads no device for these
    // types.
    wxTreeItemId root = m_tree->AddRoot(L"Приборы", TREE_IMAGE_NORMAL, TREE_IMAGE_NORMAL,
                                        new MyTreeItemData(NODE_ROOT, -1, L"Приборы"));
    m_tree->AppendItem(root, L"Добавить узел", TREE_IMAGE_NORMAL, TREE_IMAGE_NORMAL,
                       new MyTreeItemData(NODE_ADD, -1, L"Добавить узел"));
    m_tree->AppendItem(root, L"Записать срез", TREE_IMAGE_NORMAL, TREE_IMAGE_NORMAL,
                       new MyTreeItemData(NODE_SLICE, -1, L"Записать срез"));

    sizer->Add(new wxBoxSizer(wxHORIZONTAL), 0, wxALIGN_CENTER_HORIZONTAL, 0);
    SetSizer(sizer);
}
