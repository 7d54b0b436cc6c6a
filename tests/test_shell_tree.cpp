// The device tree's commands and the value window, in-process under Xvfb. Modal prompts
// are answered by wxTEST_DIALOG; a dialog nobody expected is cancelled (and fails the
// test) instead of waiting for a click that never comes.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/numdlg.h>
#include <wx/textdlg.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include "tests/gtk_test_support.h"
#include "tests/gui_test_support.h"
#include <wx/utils.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "database/appstate.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "shell/mdi.h"
#include "shell/mychild.h"
#include "shell/mytree.h"
#include "sim/qmt880.h"
#include "sim/sim.h"
#include "tests/test_support.h"

namespace {

using testsupport::ExpectPassword;
using testsupport::ExpectText;

// A stand-in for a per-device dialog: records what it was given, changes the edit copy
// and ends as told.
struct FakeDialog {
    static inline int calls = 0;
    static inline int device = -1;
    static inline wxString seenName;
    static inline DialogResult result = DialogResult::Ok;
    // Run copies the slot and the edit copy's name into the statics, then changes one field that
    // each kind of dialog owns: the journal page for setup, the day count for reports, and the
    // shown parameters, which the interface dialog owns. The tests can then see which of these the
    // tree copies back into the record.
    static DialogResult Run(wxWindow*, DeviceRecord& edit, int dev)
    {
        ++calls;
        device = dev;
        seenName = edit.m_str_devname;
        edit.m_js.CurPage = 3;
        edit.m_NumberDays = 2;
        edit.m_ShownParms.fill(false);
        return result;
    }
};

// Five passes over the pending-event queue, so an event that a handler posts while handling an
// earlier event is also delivered before the caller checks its results.
void process_events()
{
    for (int i = 0; i < 5; ++i)
        wxTheApp->ProcessPendingEvents();
}

// The main frame with an empty device table; slots are filled by the tests.
class ShellTree : public ::testing::Test {
protected:
    // The device table is global and shared by every test, so each test first checks that every
    // slot is empty; a record left over from an earlier test would turn up in slot lookups and in
    // the Add command's choice of a free slot.
    void SetUp() override
    {
        for (DeviceRecord*& rec : g_devices)
            ASSERT_EQ(rec, nullptr);
        // g_tick_slice is global and never reset, so tests compare it with this snapshot rather
        // than with zero.
        m_sliceBefore = g_tick_slice;
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        m_tree = m_frame->GetTree();
        m_root = m_tree->GetRootItem();
        // FakeDialog keeps its state in statics that outlive a test; resetting them here keeps one
        // test's call count or result out of the next.
        FakeDialog::calls = 0;
        FakeDialog::result = DialogResult::Ok;
    }

    void TearDown() override
    {
        // Slots that still hold a record are removed through the frame, so their tree nodes go
        // too.
        for (int slot = 0; slot < N_DEVICES; ++slot)
            if (g_devices[slot])
                m_frame->DeleteNode(slot);
        // Events queued by the deletions are drained while the frame still exists, before it is
        // deleted.
        process_events();
        delete m_frame;
        // Whatever records are still in the table after that are freed, and every slot is set back
        // to null so the next SetUp's check passes.
        for (DeviceRecord*& rec : g_devices) {
            delete rec;  // records placed without a tree node
            rec = nullptr;
        }
    }

    // A slot with a record but no thread: the tests write the values themselves.
    DeviceRecord& Place(int slot)
    {
        // The record belongs to the global table from here on, and TearDown frees it.
        g_devices[slot] = new DeviceRecord;
        DeviceRecord& rec = *g_devices[slot];
        // The change flag starts false, so a test can see whether a command raised it.
        rec.m_Changed = false;
        rec.m_str_devname = "QMT-880";
        // The node's label is taken from m_Rejim, not from m_str_devname.
        m_tree->AppendDevice(slot, rec.m_Rejim);
        return rec;
    }

    // Looks up the node of the given type for a slot, searching the whole tree under the root; the
    // result is an invalid id when no such node exists.
    wxTreeItemId Node(int type, int slot) const { return m_tree->FindItem(m_root, type, slot); }

    MyFrame* m_frame = nullptr;
    MyTreeCtrl* m_tree = nullptr;
    wxTreeItemId m_root;
    int m_sliceBefore = 0;
};

// Only direct children are visited, in tree order; grandchildren are not listed.
std::vector<wxString> children_texts(wxTreeCtrl* tree, const wxTreeItemId& parent)
{
    std::vector<wxString> texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie))
        texts.push_back(tree->GetItemText(c));
    return texts;
}

TEST_F(ShellTree, PanelAndNodesCarryTheirLabelsAndMenuTitles)
{
    EXPECT_EQ(m_tree->GetItemText(m_root), L"Приборы");
    Place(4);
    const std::vector<wxString> top = children_texts(m_tree, m_root);
    // Two command nodes come first, then the one device placed in slot 4.
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0], L"Добавить узел");
    EXPECT_EQ(top[1], L"Записать срез");
    EXPECT_EQ(top[2], L"qmt-880");
    const std::vector<wxString> functions = children_texts(m_tree, Node(NODE_DEVICE, 4));
    const std::vector<wxString> expected = {L"Интерфейс", L"Удалить узел", L"Показатели",
                                            L"Графики", L"Настройки графиков", L"Настройка",
                                            L"Отчеты"};
    EXPECT_EQ(functions, expected);

    struct Case {
        wxTreeItemId item;
        wxString title;
    } cases[] = {
        {m_root, L"Menu for Приборы"},
        {Node(NODE_DEVICE, 4), L"Menu for qmt-880"},
        {Node(NODE_CHART_SETTINGS, 4), L"Menu for Настройки графиков"},
        {wxTreeItemId(), L"Menu for no particular item"},
    };
    // An invalid item id still gets a title, so the menu code has to handle activation on empty
    // space.
    for (const Case& c : cases)
        EXPECT_EQ(m_tree->MenuTitle(c.item), c.title);
}

TEST_F(ShellTree, FindItemReturnsTheFirstMatchDepthFirst)
{
    // Two device nodes share slot 3 and have no records behind them; only the structure of the
    // tree is tested here.
    const wxTreeItemId first = m_tree->AppendDevice(3, "a");
    m_tree->AppendDevice(3, "b");
    const wxTreeItemId other = m_tree->AppendDevice(7, "c");

    // The search is depth-first, so for slot 3 it returns the first device and the first device's
    // own function nodes, never the second device's.
    EXPECT_EQ(m_tree->FindItem(m_root, NODE_DEVICE, 3), first);
    EXPECT_EQ(m_tree->GetItemParent(m_tree->FindItem(m_root, NODE_VALUES, 3)), first);
    EXPECT_EQ(m_tree->GetItemParent(m_tree->FindItem(m_root, NODE_REPORTS, 7)), other);
    EXPECT_FALSE(m_tree->FindItem(m_root, NODE_DEVICE, 5).IsOk());
    // The search starts below the given parent, so the root never matches itself.
    EXPECT_FALSE(m_tree->FindItem(m_root, NODE_ROOT, -1).IsOk()) << "the parent itself";
    EXPECT_FALSE(m_tree->FindItem(wxTreeItemId(), NODE_DEVICE, 3).IsOk());
    // No record backs these nodes, so TearDown's per-slot loop would never remove them; the test
    // clears them here.
    m_tree->DeleteChildren(m_root);
}

TEST_F(ShellTree, InertNodesAndMissingDialogsDoNothing)
{
    DeviceRecord& rec = Place(2);
    const wxTreeItemId bare = m_tree->AppendItem(m_root, "no data");
    int posted = 0;
    // Counts value-window requests, to show that none of the activations below sends one.
    m_frame->Bind(wxEVT_OPEN_VALUES, [&](wxCommandEvent&) { ++posted; });

    // No dialog of these is there yet: no password prompt, no copy, no change flag.
    const wxTreeItemId nodes[] = {m_root, Node(NODE_DEVICE, 2), bare,
                                  Node(NODE_INTERFACE, 2), Node(NODE_CHART_SETTINGS, 2),
                                  Node(NODE_SETUP, 2), Node(NODE_REPORTS, 2)};
    // NO_DIALOG fails the test if any modal dialog opens, such as a password prompt for setup or
    // reports when no dialog is set.
    NO_DIALOG(for (const wxTreeItemId& n : nodes) m_tree->ActivateItem(n));
    process_events();
    // Only the slice node moves the counter, and none of these nodes is the slice node.
    EXPECT_EQ(g_tick_slice.load(), m_sliceBefore);
    EXPECT_EQ(posted, 0);
    EXPECT_FALSE(rec.m_Changed);
    // This item is tied to no slot, so it is removed by hand.
    m_tree->Delete(bare);
}

TEST_F(ShellTree, SliceCountsEveryActivation)
{
    const wxTreeItemId slice = m_tree->FindItem(m_root, NODE_SLICE, -1);
    // Each activation adds exactly one; a second activation straight after the first is not merged
    // into it.
    m_tree->ActivateItem(slice);
    EXPECT_EQ(g_tick_slice.load(), m_sliceBefore + 1);
    m_tree->ActivateItem(slice);
    EXPECT_EQ(g_tick_slice.load(), m_sliceBefore + 2);
}

TEST_F(ShellTree, ValueAndChartNodesPostTheirSlotToTheFrame)
{
    Place(6);
    std::vector<std::pair<int, int>> seen;
    auto record = [&](wxCommandEvent& e) { seen.emplace_back(e.GetEventType(), e.GetInt()); };
    m_frame->Bind(wxEVT_OPEN_VALUES, record);
    m_frame->Bind(wxEVT_OPEN_CHART, record);

    // Both nodes send their request to the frame with the slot in the event's int; the handlers
    // bound above record the requests in the order they arrive.
    m_tree->ActivateItem(Node(NODE_VALUES, 6));
    m_tree->ActivateItem(Node(NODE_CHARTS, 6));
    process_events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(int(wxEVT_OPEN_VALUES), 6));
    EXPECT_EQ(seen[1], std::make_pair(int(wxEVT_OPEN_CHART), 6));
}

TEST_F(ShellTree, AddDeleteAndRenameInstruments)
{
    Place(0);
    Place(2);
    // Slots 0 and 2 are taken, so Add takes the lowest free slot, 1, and creates both the record
    // and the node.
    m_tree->ActivateItem(m_tree->FindItem(m_root, NODE_ADD, -1));
    ASSERT_NE(g_devices[1], nullptr) << "the first free slot";
    ASSERT_TRUE(Node(NODE_DEVICE, 1).IsOk());

    // Deleting asks for confirmation first: No keeps the record, and Yes removes both the record
    // and its node.
    wxTEST_DIALOG(m_tree->ActivateItem(Node(NODE_DELETE, 1)), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_NE(g_devices[1], nullptr);
    wxTEST_DIALOG(m_tree->ActivateItem(Node(NODE_DELETE, 1)), wxExpectModal<wxMessageDialog>(wxID_YES));
    EXPECT_EQ(g_devices[1], nullptr);
    EXPECT_FALSE(Node(NODE_DEVICE, 1).IsOk());

    // Rename works on the selected instrument node.
    m_tree->SelectItem(Node(NODE_DEVICE, 2));
    // Rename arrives as a menu command to the frame and acts on whichever device node is selected,
    // here slot 2.
    wxCommandEvent rename(wxEVT_MENU, ID_RENAME);
    // The text prompt's answer becomes the label, m_Rejim, and the change flag; the node's text is
    // updated straight away.
    wxTEST_DIALOG(m_frame->ProcessWindowEvent(rename), ExpectText(L"Подстанция 2"));
    EXPECT_EQ(g_devices[2]->m_Rejim, L"Подстанция 2");
    EXPECT_TRUE(g_devices[2]->m_Changed);
    EXPECT_EQ(m_tree->GetItemText(Node(NODE_DEVICE, 2)), L"Подстанция 2");
}

// The password prompt and the copy in and out around a per-device dialog.
TEST_F(ShellTree, SetupAndReportsAskThePasswordThenCopyBackOnOk)
{
    DeviceRecord& rec = Place(5);
    rec.m_str_devname = "device five";
    TreeDialogs dialogs;
    dialogs.device_setup = &FakeDialog::Run;
    dialogs.report_setup = &FakeDialog::Run;
    m_tree->SetDialogs(dialogs);
    // A cancelled prompt leaves the remembered password as it is, and an answered prompt stores
    // the value given, so 77 marks "never changed".
    g_last_password = 77;

    struct Case {
        const char* name;
        int node;
        long password;          // -1: prompt cancelled
        DialogResult result;
        bool opened, copied, message;
    } cases[] = {
        {"cancelled prompt", NODE_SETUP, -1, DialogResult::Ok, false, false, false},
        {"dialog cancelled", NODE_SETUP, 4321, DialogResult::Cancelled, true, false, false},
        {"read failed", NODE_REPORTS, 1, DialogResult::ReadFailed, true, false, true},
        {"setup confirmed", NODE_SETUP, 1234, DialogResult::Ok, true, true, false},
        {"reports confirmed", NODE_REPORTS, 0, DialogResult::Ok, true, true, false},
    };
    // Tracks the password expected after each case: the first case is cancelled and keeps 77, then
    // 4321, 1, 1234 and 0 follow, zero included.
    long last = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from values that differ from what FakeDialog writes (page 0 against 3,
        // 7 days against 2, all shown against none), so any copy-back shows.
        rec.m_Changed = false;
        rec.m_js.CurPage = 0;
        rec.m_NumberDays = 7;
        rec.m_ShownParms.fill(true);
        FakeDialog::calls = 0;
        FakeDialog::result = c.result;
        const wxTreeItemId node = Node(c.node, 5);
        // When the device's registers cannot be read, the tree shows an error box after the dialog
        // returns; ExpectPassword answers the prompt first.
        if (c.message) {
            wxTEST_DIALOG(m_tree->ActivateItem(node), ExpectPassword(c.password),
                          wxExpectModal<wxMessageDialog>(wxID_OK).Describe(L"Ошибка чтения регистров"));
        } else {
            wxTEST_DIALOG(m_tree->ActivateItem(node), ExpectPassword(c.password));
        }
        if (c.password >= 0)
            last = c.password;
        EXPECT_EQ(g_last_password, last);
        EXPECT_EQ(FakeDialog::calls, c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(FakeDialog::device, 5);
            EXPECT_EQ(FakeDialog::seenName, "device five") << "the edit copy holds the record";
        }
        // Each dialog gives back only its own fields, whatever else the stand-in changed.
        EXPECT_EQ(rec.m_js.CurPage, c.copied && c.node == NODE_SETUP ? 3 : 0);
        EXPECT_EQ(rec.m_NumberDays, c.copied && c.node == NODE_REPORTS ? 2 : 7);
        // FakeDialog cleared m_ShownParms in the edit copy, but neither of these dialogs copies
        // that field back.
        EXPECT_TRUE(rec.m_ShownParms[0]) << "a field neither dialog shows came back";
        // The change flag is raised only when something was copied back; a cancel or a failed read
        // leaves it false.
        EXPECT_EQ(rec.m_Changed, c.copied);
    }
}

// One field a dialog of the tree shows: how the user changes it in the dialog's edit copy,
// and whether two records hold the same there.
struct ShownField {
    std::string name;
    // Applies the test's single change to the edit copy the dialog is given.
    std::function<void(DeviceRecord&)> edit;
    std::function<bool(const DeviceRecord&, const DeviceRecord&)> same;
};

// Builds the edit and the comparison from a pointer to a member, so one helper serves ints,
// strings, colours and arrays alike; T needs operator==.
template <class T, class Change>
ShownField shown_field(const std::string& name, T DeviceRecord::*member, Change change)
{
    return {name, [member, change](DeviceRecord& r) { change(r.*member); },
            [member](const DeviceRecord& a, const DeviceRecord& b) { return a.*member == b.*member; }};
}

// A stand-in dialog that changes the one field the test edits, and ends with OK.
struct EditOneField {
    // Set before each activation to the one change that the current field's case makes.
    static inline std::function<void(DeviceRecord&)> edit;
    static DialogResult Run(wxWindow*, DeviceRecord& record, int)
    {
        // Changes the edit copy only; whether the change reaches the record depends on what the
        // tree copies back at Ok.
        edit(record);
        return DialogResult::Ok;
    }
};

// Every field that each dialog of the tree shows, as the dialog binds it to a control (the
// interface dialog's pages, colours, sizes, link, suffix, journal names and parameter grid;
// the chart settings' slots and plotted parameters; the setup dialog's remembered page and
// addresses; the reports' day count): whichever one the user edits is in the record once
// the dialog's OK returns.
TEST_F(ShellTree, EveryFieldADialogShowsIsKeptAtOk)
{
    // Each helper returns a change that always gives a value different from the one it had: a
    // fixed text, a negated flag, or each colour channel XORed with a nonzero mask.
    const auto text = [](const wxString& value) { return [value](wxString& t) { t = value; }; };
    const auto flip = [](bool& b) { b = !b; };
    const auto colour = [](wxColour& c) { c = wxColour(c.Red() ^ 0x5A, c.Green() ^ 0x33, c.Blue() ^ 0x0F); };
    std::vector<ShownField> interface_fields = {
        shown_field("m_CurPage", &DeviceRecord::m_CurPage, [](int& v) { v = 2; }),
        shown_field("m_colourLabelBG1", &DeviceRecord::m_colourLabelBG1, colour),
        shown_field("m_colourLabelFG1", &DeviceRecord::m_colourLabelFG1, colour),
        shown_field("m_colourLabelBG2", &DeviceRecord::m_colourLabelBG2, colour),
        shown_field("m_colourLabelFG2", &DeviceRecord::m_colourLabelFG2, colour),
        shown_field("m_colourValueBG1", &DeviceRecord::m_colourValueBG1, colour),
        shown_field("m_colourValueFG1", &DeviceRecord::m_colourValueFG1, colour),
        shown_field("m_colourValueBG2", &DeviceRecord::m_colourValueBG2, colour),
        shown_field("m_colourValueFG2", &DeviceRecord::m_colourValueFG2, colour),
        shown_field("m_LabelSize", &DeviceRecord::m_LabelSize, text("9")),
        shown_field("m_ValueSize", &DeviceRecord::m_ValueSize, text("24")),
        shown_field("m_NHarmonics", &DeviceRecord::m_NHarmonics, text("40")),
        shown_field("m_Interlive", &DeviceRecord::m_Interlive, flip),
        shown_field("m_SameColors", &DeviceRecord::m_SameColors, flip),
        shown_field("m_NPh", &DeviceRecord::m_NPh, [](int& v) { v = v == 1 ? 0 : 1; }),
        shown_field("m_Connection", &DeviceRecord::m_Connection, [](int& v) { v = v == 1 ? 2 : 1; }),
        shown_field("m_PortName", &DeviceRecord::m_PortName, text("/dev/ttyUSB3")),
        shown_field("m_Speed", &DeviceRecord::m_Speed, [](int& v) { v = v == 4 ? 5 : 4; }),
        shown_field("m_ID", &DeviceRecord::m_ID, text("17")),
        shown_field("m_Parity", &DeviceRecord::m_Parity, [](int& v) { v = v == 0 ? 1 : 0; }),
        shown_field("m_IPAddress", &DeviceRecord::m_IPAddress, text("10.1.2.3")),
        shown_field("m_DepricatedMode", &DeviceRecord::m_DepricatedMode, flip),
        shown_field("m_DB_suffix", &DeviceRecord::m_DB_suffix, text("_typed")),
        shown_field("m_ShownParms", &DeviceRecord::m_ShownParms,
                    [](std::array<bool, N_PARMS>& a) { a[N_PARMS - 1] = !a[N_PARMS - 1]; }),
        shown_field("m_StoreParms", &DeviceRecord::m_StoreParms,
                    [](std::array<bool, N_PARMS>& a) { a[0] = !a[0]; }),
        shown_field("m_ParamNames", &DeviceRecord::m_ParamNames,
                    [](std::array<wxString, N_PARMS>& a) { a[3] = L"напряжение"; }),
    };
    // Each journal name gets its own case, so that losing any single index is caught.
    for (int i = 0; i < N_LOG_NAMES; ++i)
        interface_fields.push_back(shown_field("m_log_name[" + std::to_string(i) + "]", &DeviceRecord::m_log_name,
                                               [i](std::array<wxString, N_LOG_NAMES>& a) { a[i] = L"журнал"; }));
    // Journal fields are compared through the whole m_js member, so a lost sub-field makes the
    // journal as a whole differ.
    const auto journal = [](const char* name, void (*change)(JournalPage&)) {
        return shown_field(std::string("m_js.") + name, &DeviceRecord::m_js, change);
    };
    const struct Dialog {
        const char* name;
        int node;
        // The entry in TreeDialogs that the tree calls for this node.
        TreeDialogFn TreeDialogs::*entry;
        // Setup and reports ask for the password before their dialog opens; the other two open
        // directly.
        bool password;
        std::vector<ShownField> fields;
    } dialogs[] = {
        {"interface settings", NODE_INTERFACE, &TreeDialogs::interface_settings, false, interface_fields},
        {"chart settings", NODE_CHART_SETTINGS, &TreeDialogs::chart_settings, false,
         {shown_field("m_Plots", &DeviceRecord::m_Plots,
                      [](std::array<PlotItem, N_PLOT_ITEMS>& a) { a[N_PLOT_ITEMS - 1] = PlotItem{2, 5}; }),
          shown_field("m_PlottedParms", &DeviceRecord::m_PlottedParms,
                      [](std::array<bool, N_PARMS>& a) { a[1] = !a[1]; })}},
        {"device setup", NODE_SETUP, &TreeDialogs::device_setup, true,
         {journal("CurPage", [](JournalPage& j) { j.CurPage = 4; }),
          journal("StartAddress", [](JournalPage& j) { j.StartAddress = "4096"; }),
          journal("Length", [](JournalPage& j) { j.Length = "1024"; }),
          journal("cur_jn", [](JournalPage& j) { j.cur_jn = 2; }),
          journal("cur_pn", [](JournalPage& j) { j.cur_pn = 3; })}},
        {"report setup", NODE_REPORTS, &TreeDialogs::report_setup, true,
         {shown_field("m_NumberDays", &DeviceRecord::m_NumberDays, [](int& v) { v = 3; })}},
    };
    DeviceRecord& rec = Place(4);
    for (const Dialog& d : dialogs) {
        // Only this dialog's entry is set, and the other entries stay at their defaults, so no
        // other dialog can change the record.
        TreeDialogs only;
        only.*d.entry = &EditOneField::Run;
        m_tree->SetDialogs(only);
        for (const ShownField& f : d.fields) {
            SCOPED_TRACE(std::string(d.name) + ": " + f.name);
            // A fresh record's settings are copied into rec before each field, so the edits of
            // earlier fields do not pile up and each case starts from the defaults.
            DeviceRecord().CopySettings(rec);
            DeviceRecord expected;
            rec.CopySettings(expected);
            // expected is rec with just this field changed; CopySettings copies from the object it
            // is called on into its argument.
            f.edit(expected);
            // Guards against a change that leaves the default as it was, which would make the
            // check after OK pass without testing anything.
            ASSERT_FALSE(f.same(rec, expected)) << "the test's edit changes nothing";
            EditOneField::edit = f.edit;
            if (d.password) {
                wxTEST_DIALOG(m_tree->ActivateItem(Node(d.node, 4)), ExpectPassword(1));
            } else {
                NO_DIALOG(m_tree->ActivateItem(Node(d.node, 4)));
            }
            // After OK the record must hold the edited value, which shows that this field is among
            // those copied back.
            EXPECT_TRUE(f.same(rec, expected)) << "the user's edit was lost at OK";
        }
    }
}

// A per-device dialog borrows the instrument's link, which yields with every window
// disabled, and so takes the keyboard from the tree: once the dialog has closed, however
// it ended, the tree has the keyboard again, so that the user goes on with the arrow keys.
TEST_F(ShellTree, TheTreeHasTheKeyboardAgainAfterAPerDeviceDialog)
{
    Place(5);
    // wxSafeYield disables all windows while it yields (a null window leaves none enabled), so the
    // tree loses the keyboard during the call, as it does when the link is busy.
    struct Borrowing {
        static DialogResult Run(wxWindow* parent, DeviceRecord& edit, int dev)
        {
            wxSafeYield(nullptr, true);
            return FakeDialog::Run(parent, edit, dev);
        }
    };
    TreeDialogs dialogs;
    dialogs.device_setup = &Borrowing::Run;
    dialogs.report_setup = &Borrowing::Run;
    m_frame->GetTree()->SetDialogs(dialogs);
    // The frame has to be shown for keyboard focus to be real and for keyboard_is_in to mean
    // anything.
    m_frame->Show();
    const struct Case {
        const char* name;
        int node;
        DialogResult result;
    } cases[] = {
        {"setup confirmed", NODE_SETUP, DialogResult::Ok},
        {"setup cancelled", NODE_SETUP, DialogResult::Cancelled},
        {"reports read failed", NODE_REPORTS, DialogResult::ReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Focus is set again at the start of each case, and the assert checks it took, so each
        // case tests its own return of the keyboard.
        m_tree->SetFocus();
        ASSERT_TRUE(testsupport::keyboard_is_in(m_frame, m_tree)) << "the tree never took the keyboard";
        FakeDialog::result = c.result;
        if (c.result == DialogResult::ReadFailed) {
            wxTEST_DIALOG(m_tree->ActivateItem(Node(c.node, 5)), ExpectPassword(1),
                          wxExpectModal<wxMessageDialog>(wxID_OK).Describe(L"Ошибка чтения регистров"));
        } else {
            wxTEST_DIALOG(m_tree->ActivateItem(Node(c.node, 5)), ExpectPassword(1));
        }
        EXPECT_EQ(FakeDialog::calls, 1);
        // Reset by hand because the loop runs several activations within one test.
        FakeDialog::calls = 0;
        EXPECT_TRUE(testsupport::keyboard_is_in(m_frame, m_tree)) << "the keyboard did not come back to the tree";
    }
}

// ---- value window ------------------------------------------------------------------

int find_parm(const wchar_t* name)
{
    // Searches ParmTable by internal name; a missing name records a failure and returns 0, so the
    // test goes on using the first parameter.
    for (int i = 0; i < N_PARMS; ++i)
        if (wxString(ParmTable[i].name) == name)
            return i;
    ADD_FAILURE() << "no parameter " << wxString(name);
    return 0;
}

std::vector<wxString> col_labels(wxGrid* grid)
{
    std::vector<wxString> labels;
    // Column labels in order; the row-label column is not included.
    for (int c = 0; c < grid->GetNumberCols(); ++c)
        labels.push_back(grid->GetColLabelValue(c));
    return labels;
}

class ValueWindow : public ShellTree {
protected:
    // Slot 3 shows four parameters, one of each kind of row: a single value, per-phase values with
    // a sum, per-phase values only, and harmonic orders.
    void SetUp() override
    {
        ShellTree::SetUp();
        m_freq = find_parm(L"ac10sfreq");      // 1 value
        m_power = find_parm(L"actpwr");        // L1..L3 and sum
        m_urms = find_parm(L"urms");           // L1..L3
        m_harm = find_parm(L"harm_u_L1");      // 50 orders
        m_rec = &Place(3);
        m_rec->m_ShownParms.fill(false);
        for (int p : {m_freq, m_power, m_urms, m_harm})
            m_rec->m_ShownParms[p] = true;
        m_rec->m_str_swver = "2.2.0";
        // The expectations further down pair a factor of 1e4 with four decimals in the text, e.g.
        // 6.875 shown as 6.8750.
        m_rec->m_Scale[SCALE_U] = 1e4;
        m_rec->m_Scale[SCALE_I] = 1e5;
        m_rec->m_Scale[SCALE_P] = 1e4;
        // The child is created directly rather than through the open request; it still registers
        // in g_child_frames, as the next test checks.
        m_child = new MyChild(m_frame, "Values 3", 3);
        // UpdateValues writes the cycle-load text into field 0 of this status bar.
        m_child->CreateStatusBar(2);
        m_child->FillGrids(*m_rec);
    }

    void TearDown() override
    {
        // The child is deleted before the base TearDown deletes the frame it was created under.
        delete m_child;
        ShellTree::TearDown();
    }

    int m_freq = 0, m_power = 0, m_urms = 0, m_harm = 0;
    DeviceRecord* m_rec = nullptr;
    MyChild* m_child = nullptr;
};

TEST_F(ValueWindow, GridsFollowTheShownParametersAndCounts)
{
    EXPECT_EQ(g_child_frames.back(), m_child);
    wxGrid* values = m_child->GetValueGrid();
    wxGrid* phases = m_child->GetPhaseGrid();
    wxGrid* harmonics = m_child->GetHarmonicGrid();
    // The 4-value power has a row in both the value grid (sum) and the phase grid.
    ASSERT_EQ(values->GetNumberRows(), 2);
    EXPECT_EQ(values->GetCellValue(0, 0), ParmTable[m_freq].caption);
    EXPECT_EQ(values->GetCellValue(1, 0), ParmTable[m_power].caption);
    ASSERT_EQ(phases->GetNumberRows(), 2);
    EXPECT_EQ(phases->GetCellValue(0, 0), ParmTable[m_power].caption);
    EXPECT_EQ(phases->GetCellValue(1, 0), ParmTable[m_urms].caption);
    EXPECT_EQ(harmonics->GetNumberRows(), 1);
    // Value cells are read-only.
    EXPECT_TRUE(values->IsReadOnly(0, 1));

    // Phase and harmonic counts, including what a hand-edited settings file may hold.
    struct Case {
        int nph;
        const char* harmonics;
        std::vector<wxString> phaseLabels;
        int harmonicCols;
    } cases[] = {
        {0, "5", {L"Параметр", L"Фаза L1"}, 6},
        {2, "50", {L"Параметр", L"Фаза L1", L"Фаза L2", L"Фаза L3"}, 51},
        {9, "99", {L"Параметр", L"Фаза L1", L"Фаза L2", L"Фаза L3"}, 51},
        {-4, "0", {L"Параметр", L"Фаза L1"}, 2},
        {1, "x", {L"Параметр", L"Фаза L1", L"Фаза L2"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nph);
        m_rec->m_NPh = c.nph;
        m_rec->m_NHarmonics = c.harmonics;
        m_child->FillGrids(*m_rec);
        EXPECT_EQ(col_labels(phases), c.phaseLabels);
        ASSERT_EQ(harmonics->GetNumberCols(), c.harmonicCols);
        // Each order column is labelled with its index, so the last of 51 columns reads "50".
        EXPECT_EQ(harmonics->GetColLabelValue(c.harmonicCols - 1),
                  wxString::Format("%d", c.harmonicCols - 1));
        // Every column gets a value without reading past the arrays.
        m_rec->m_Fresh.Set(m_urms);
        m_rec->m_Fresh.Set(m_harm);
        m_child->UpdateValues(*m_rec);
        EXPECT_FALSE(phases->GetCellValue(1, phases->GetNumberCols() - 1).empty());
        EXPECT_FALSE(harmonics->GetCellValue(0, c.harmonicCols - 1).empty());
    }

    // Nothing shown leaves all three grids with no rows, but the value grid keeps its two column
    // headers.
    m_rec->m_ShownParms.fill(false);
    m_child->FillGrids(*m_rec);
    EXPECT_EQ(values->GetNumberRows() + phases->GetNumberRows() + harmonics->GetNumberRows(), 0);
    EXPECT_EQ(col_labels(values), (std::vector<wxString>{L"Параметр", L"Значение"}));
}

TEST_F(ValueWindow, RowsAlternateColourSets)
{
    // With every parameter shown, each grid has at least three rows to check.
    m_rec->m_ShownParms.fill(true);
    m_rec->m_colourLabelBG2 = wxColour(1, 2, 3);
    m_rec->m_colourValueBG2 = wxColour(4, 5, 6);
    m_rec->m_colourValueBG1 = wxColour(7, 8, 9);
    // With interlive on, odd rows take colour set 2; with it off, every row keeps set 1; with same
    // colours, a value cell takes its row's label colour. Label BG1 is not set here, and the cases
    // expect it to be white.
    struct Case {
        bool interlive, same;
        wxColour label0, value0, label1, value1;
    } cases[] = {
        {true, false, *wxWHITE, wxColour(7, 8, 9), wxColour(1, 2, 3), wxColour(4, 5, 6)},
        {false, false, *wxWHITE, wxColour(7, 8, 9), *wxWHITE, wxColour(7, 8, 9)},
        {true, true, *wxWHITE, *wxWHITE, wxColour(1, 2, 3), wxColour(1, 2, 3)},
    };
    for (const Case& c : cases) {
        m_rec->m_Interlive = c.interlive;
        m_rec->m_SameColors = c.same;
        m_child->FillGrids(*m_rec);
        for (wxGrid* g : {m_child->GetValueGrid(), m_child->GetPhaseGrid(),
                          m_child->GetHarmonicGrid()}) {
            EXPECT_EQ(g->GetCellBackgroundColour(0, 0), c.label0);
            EXPECT_EQ(g->GetCellBackgroundColour(0, 1), c.value0);
            EXPECT_EQ(g->GetCellBackgroundColour(1, 0), c.label1);
            EXPECT_EQ(g->GetCellBackgroundColour(1, 1), c.value1);
            // Row 2 takes set 1 again, the same as row 0.
            EXPECT_EQ(g->GetCellBackgroundColour(2, 1), c.value0);
        }
    }
}

TEST_F(ValueWindow, UpdateWritesValuesTextsAndLoad)
{
    // Three harmonic columns, so order 3 exists for the value written at index 2.
    m_rec->m_NHarmonics = "3";
    m_child->FillGrids(*m_rec);
    m_rec->m_Values[m_freq][0] = 50.01234;
    m_rec->m_Values[m_power] = {1.5, 2.25, 3.125, 6.875};
    m_rec->m_Values[m_harm][0] = 100.0;
    m_rec->m_Values[m_harm][2] = 1.2346;
    // The frequency has never been read: its row stays empty, the rows after it do not.
    m_rec->m_Fresh.Set(m_power);
    m_rec->m_Fresh.Set(m_harm);
    m_rec->m_str_serial = "00042";
    m_rec->m_str_hwver = "3";
    m_rec->m_str_implementation = "opt";
    // The clock array is read as seconds, minutes, hours, day, month, year: 9, 8, 7, 5, 3 come out
    // as 07:08:09 after day 05 and month 03.
    const int clock[6] = {9, 8, 7, 5, 3, 2024};
    std::copy(clock, clock + 6, m_rec->m_DevClock);
    m_rec->m_CircleLoadMax = 12;
    m_rec->m_CircleLoadMin = 3;

    // Counts the text events of the info and clock controls, to tell whether UpdateValues writes
    // them again.
    int textEvents = 0;
    m_child->GetInfoText()->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    m_child->GetClockText()->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    m_child->UpdateValues(*m_rec);

    wxGrid* values = m_child->GetValueGrid();
    wxGrid* phases = m_child->GetPhaseGrid();
    wxGrid* harmonics = m_child->GetHarmonicGrid();
    EXPECT_EQ(values->GetCellValue(0, 1), "");
    // The value grid shows the fourth entry of the power array, the sum.
    EXPECT_EQ(values->GetCellValue(1, 1), "6.8750");     // the sum; power: 1e4
    EXPECT_EQ(phases->GetCellValue(0, 1), "1.5000");
    EXPECT_EQ(phases->GetCellValue(0, 3), "3.1250");
    EXPECT_EQ(phases->GetCellValue(1, 1), "") << "urms not read";
    // Harmonics are shown with three decimals, so 1.2346 becomes 1.235.
    EXPECT_EQ(harmonics->GetCellValue(0, 1), "100.000"); // divisor 1000
    EXPECT_EQ(harmonics->GetCellValue(0, 3), "1.235");
    EXPECT_EQ(m_child->GetInfoText()->GetValue(),
              wxString(L"Название=QMT-880\n\nСерийный номер=00042\n\nВерсия ПО=2.2.0\n"
                       L"Версия аппаратуры=3\nОпции=opt"));
    // The window title follows the serial number.
    EXPECT_EQ(m_child->GetTitle(), "00042");
    EXPECT_EQ(m_child->GetClockText()->GetValue(), "05-03-2024 07:08:09");
    ASSERT_NE(m_child->GetStatusBar(), nullptr);
    EXPECT_EQ(m_child->GetStatusBar()->GetStatusText(0), "Circle max 12 msec, min 3 msec");

    // Unchanged texts are not written again.
    const int eventsAfterFirst = textEvents;
    EXPECT_GT(eventsAfterFirst, 0);
    m_child->UpdateValues(*m_rec);
    // A second update with the same data sends no text events, so the texts are compared before
    // they are written.
    EXPECT_EQ(textEvents, eventsAfterFirst);

    // New settings not yet taken by the thread: nothing changes.
    m_rec->m_Changed = true;
    m_rec->m_Values[m_power][3] = 99;
    m_rec->m_str_serial = "77777";
    m_rec->m_IsAlarm = true;
    m_child->UpdateValues(*m_rec);
    EXPECT_EQ(values->GetCellValue(1, 1), "6.8750");
    EXPECT_EQ(m_child->GetTitle(), "00042");
    EXPECT_EQ(m_tree->GetItemImage(Node(NODE_DEVICE, 3)), TREE_IMAGE_NORMAL);
}

TEST_F(ValueWindow, AlarmBlinksTheNodeAndAsksForTheSound)
{
    int sounds = 0;
    m_frame->Bind(wxEVT_ALARM_SOUND, [&](wxCommandEvent&) { ++sounds; });
    const wxTreeItemId node = Node(NODE_DEVICE, 3);
    // While the alarm is set, each update switches the device node's image and asks the frame for
    // a sound; the selected image is kept equal to the normal one.
    m_rec->m_IsAlarm = true;
    std::vector<int> images;
    for (int cycle = 0; cycle < 3; ++cycle) {
        m_child->UpdateValues(*m_rec);
        images.push_back(m_tree->GetItemImage(node));
        EXPECT_EQ(m_tree->GetItemImage(node, wxTreeItemIcon_Selected), images.back());
    }
    m_rec->m_IsAlarm = false;
    m_child->UpdateValues(*m_rec);
    images.push_back(m_tree->GetItemImage(node));
    // Sound requests reach the frame as queued events, so they are counted only after the queue
    // has been processed.
    process_events();
    // Three alarm updates give images 1, 0, 1, and the update after the alarm clears leaves image
    // 1.
    EXPECT_EQ(images, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(sounds, 3);
}

// Interface dialog confirmed while the value window is open: its grids follow at once.
TEST_F(ValueWindow, InterfaceOkRebuildsTheOpenValueWindow)
{
    TreeDialogs dialogs;
    // At Ok the interface dialog copies back m_ShownParms, which FakeDialog clears, so the open
    // window should be left with no rows.
    dialogs.interface_settings = &FakeDialog::Run;   // hides every parameter
    m_tree->SetDialogs(dialogs);
    ASSERT_EQ(m_child->GetValueGrid()->GetNumberRows(), 2);
    // The interface dialog asks for no password, so no modal dialog opens.
    NO_DIALOG(m_tree->ActivateItem(Node(NODE_INTERFACE, 3)));
    EXPECT_EQ(FakeDialog::calls, 1);
    EXPECT_TRUE(m_rec->m_Changed);
    EXPECT_EQ(m_child->GetValueGrid()->GetNumberRows(), 0);
}

// ---- against the simulated instrument -------------------------------------------

TEST_F(ShellTree, ValueWindowShowsWhatTheInstrumentMeasures)
{
    sim::Qmt880Options options;
    options.serial = "00042";
    options.firmware = "2.2.0";
    sim::Qmt880 instrument(options);
    // The simulated cycle loads of 25 and 4 are expected in the status bar as max and min.
    instrument.set_cycle_load(25, 4);
    const std::string host = testsupport::loopback(31);
    sim::TcpServer server(instrument, host, 502);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;

    const wxString oldUserDir = g_user_dir;
    // CreateTempFileName creates a file with a unique name; the file is removed so that a
    // directory can be made under that name, and g_user_dir points there until the test ends.
    const wxString dir = wxFileName::CreateTempFileName("qmt-tree");
    wxRemoveFile(dir);
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    g_user_dir = dir + wxFILE_SEP_PATH;

    // The record is set up before AddNode, with connection type 1 and the server's address, and
    // shows only frequency and urms.
    g_devices[0] = new DeviceRecord;
    DeviceRecord& rec = *g_devices[0];
    rec.m_Connection = 1;
    rec.m_IPAddress = host;
    rec.m_NHarmonics = "50";
    rec.m_ShownParms.fill(false);
    const int freq = find_parm(L"ac10sfreq");
    const int urms = find_parm(L"urms");
    rec.m_ShownParms[freq] = rec.m_ShownParms[urms] = true;
    m_frame->AddNode(0);

    // The same request the values node sends; the child is then found in g_child_frames by its
    // device slot.
    wxCommandEvent open(wxEVT_OPEN_VALUES, 0);
    open.SetInt(0);
    m_frame->ProcessWindowEvent(open);
    MyChild* child = nullptr;
    for (wxMDIChildFrame* w : g_child_frames)
        if (auto* c = dynamic_cast<MyChild*>(w); c && c->GetDevice() == 0)
            child = c;
    ASSERT_NE(child, nullptr);

    // A few collection ticks; the thread reports each finished cycle to the frame.
    for (int i = 0; i < 500 && child->GetValueGrid()->GetCellValue(0, 1).empty(); ++i) {
        tick_collect();
        wxMilliSleep(20);
        wxYield();
    }
    wxString serial, fw;
    {
        // The serial and firmware strings are read under the record's mutex, since another thread
        // writes them.
        wxMutexLocker lock(rec.m_Mutex);
        serial = rec.m_str_serial;
        fw = rec.m_str_swver;
    }
    EXPECT_EQ(serial, "00042");
    EXPECT_EQ(child->GetTitle(), "00042");
    EXPECT_TRUE(child->GetInfoText()->GetValue().Contains(L"Серийный номер=00042"));
    EXPECT_TRUE(child->GetInfoText()->GetValue().Contains(L"Версия ПО=2.2.0"));
    const std::regex frequency(R"(^\d{2}\.\d{5}$)");       // divisor 100000
    const std::regex voltage(R"(^\d+\.\d{4}$)");          // U factor 1e4
    const std::regex clock(R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}$)");
    EXPECT_TRUE(std::regex_match(child->GetValueGrid()->GetCellValue(0, 1).ToStdString(), frequency))
        << child->GetValueGrid()->GetCellValue(0, 1);
    EXPECT_TRUE(std::regex_match(child->GetPhaseGrid()->GetCellValue(0, 3).ToStdString(), voltage))
        << child->GetPhaseGrid()->GetCellValue(0, 3);
    EXPECT_TRUE(std::regex_match(child->GetClockText()->GetValue().ToStdString(), clock));
    EXPECT_EQ(child->GetStatusBar()->GetStatusText(0), "Circle max 25 msec, min 4 msec");

    // The node and its record are removed while the server is still running; then the server
    // stops, the temp directory is deleted and the user directory is restored.
    m_frame->DeleteNode(0);
    process_events();
    server.stop();
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    g_user_dir = oldUserDir;
}

} // namespace
