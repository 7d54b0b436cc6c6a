// The dialogs' validators on real controls of a hidden dialog. Refusal boxes are answered
// through wx's modal-dialog test hook, which also records what they said.
#include "setup/validators.h"
#include "shell/val.h"
#include "shell/valfilt.h"
#include "shell/valpxp.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clrpicker.h>
#include <wx/dialog.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Readable failure output for wx texts.
void PrintTo(const wxString& s, std::ostream* os)
{
    *os << '"' << s.utf8_str() << '"';
}

namespace {

const char* const kIp = "#[#][#].*2{#[#][#].}#[#][#]";
// Hour and minute of one or two digits each, around a colon. Both 9:5 and 09:30 are complete, 9:
// is only a beginning, and 123 is an error.
const char* const kTime = "#[#]:#[#]";

// What one answered message box showed. It is copied out while the box is still open, so a test
// can compare it after the box has gone.
struct Box {
    wxString message, caption;
    long style;
};

// Answers one message box with OK and records it.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    // The vector is not owned and must outlive every wxTEST_DIALOG run that uses this expectation;
    // each answered box appends one Box to it.
    explicit ExpectBox(std::vector<Box>* seen) : m_seen(seen) {}

protected:
    // wx's test hook calls this instead of showing the box. Returning wxID_OK answers as if OK
    // were pressed, so the validator goes on as it would after a real click.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->push_back({dlg->GetMessage(), dlg->GetTitle(), dlg->GetMessageDialogStyle()});
        return wxID_OK;
    }

private:
    std::vector<Box>* m_seen;
};

// Runs code, answering at most two boxes; a third one fails the test.
#define WITH_BOXES(seen, code) \
    wxTEST_DIALOG(code, ExpectBox(&seen).Optional(), ExpectBox(&seen).Optional())

// Collects wx assertions for the scope instead of failing the test.
class AssertCapture {
public:
    // The handler is swapped in the constructor and restored in the destructor, so capture lasts
    // only for this object's scope. s_seen is static because wxAssertHandler_t is a plain function
    // pointer with no object to reach. It is cleared on each construction, so every capture starts
    // empty.
    AssertCapture() : m_old(wxSetAssertHandler(&AssertCapture::Record)) { s_seen.clear(); }
    ~AssertCapture() { wxSetAssertHandler(m_old); }
    const std::vector<wxString>& seen() const { return s_seen; }

private:
    // Only the condition and the message are kept, joined as "cond | msg". That is the exact form
    // the MissingBinding table compares against; file, line and function are dropped.
    static void Record(const wxString&, int, const wxString&, const wxString& cond,
                       const wxString& msg)
    {
        s_seen.push_back(cond + " | " + msg);
    }
    wxAssertHandler_t m_old;
    static std::vector<wxString> s_seen;
};
// A static data member needs this single definition outside the class.
std::vector<wxString> AssertCapture::s_seen;

// One typed key as the toolkit delivers it; true when the validator consumed it, false
// when it was passed on to the control.
bool type_key(wxTextCtrl* field, int key)
{
    // A wxEVT_CHAR event, which is what a text validator's key filtering receives, rather than a
    // key-down event.
    wxKeyEvent ev(wxEVT_CHAR);
    ev.m_keyCode = key;
    // Special keys such as WXK_BACK or WXK_LEFT carry no Unicode character, so m_uniChar is
    // WXK_NONE for them. An ordinary key such as '1' carries itself in both fields.
    ev.m_uniChar = key >= WXK_START ? WXK_NONE : key;
    ev.SetEventObject(field);
    ev.SetId(field->GetId());
    // ProcessEvent returns true only when some handler took the event without skipping it. That
    // return value is the "consumed" column of the Typing tables.
    return field->GetEventHandler()->ProcessEvent(ev);
}

std::unique_ptr<wxDialog> hidden_dialog()
{
    // The dialog is never shown, so neither an event loop nor a user is needed. The unique_ptr
    // deletes it, and all its child controls with it, at the end of each test or case.
    return std::make_unique<wxDialog>(nullptr, wxID_ANY, "validators");
}

wxTextCtrl* bound_field(wxWindow* parent, const wxValidator& v, const wxString& text)
{
    // The parent owns the new control, so it is destroyed together with the dialog.
    auto* field = new wxTextCtrl(parent, wxID_ANY, text);
    field->SetValidator(v); // keeps a Clone, as the dialogs do
    return field;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Picture language

TEST(PictureLanguage, MatchesTable)
{
    // MatchPicture may rewrite the text in place, by upper-casing letters or inserting literals.
    // Each row therefore gives both the expected result and the text the call leaves behind.
    struct Case {
        const char* name;
        const char* picture;
        const char* text;
        bool autoFill;
        PictureResult result;
        const char* after; // the text as the matcher leaves it
    };
    // Worked row: with "&&#" and "ab1", each & takes a letter and stores it upper-cased and #
    // takes the digit, so the text comes back as AB1 with PIC_COMPLETE.
    const Case cases[] = {
        {"time: one hour digit is a beginning", kTime, "9", false, PIC_INCOMPLETE, "9"},
        {"time: short form", kTime, "9:5", false, PIC_COMPLETE, "9:5"},
        {"time: long form", kTime, "09:30", false, PIC_COMPLETE, "09:30"},
        {"time: hour then colon", kTime, "9:", false, PIC_INCOMPLETE, "9:"},
        {"time: letter", kTime, "9a", false, PIC_ERROR, "9a"},
        {"time: three hour digits", kTime, "123", false, PIC_ERROR, "123"},
        {"time: empty", kTime, "", false, PIC_EMPTY, ""},
        {"time: auto-fill after two digits", kTime, "12", true, PIC_INCOMPLETE, "12:"},
        {"time: no auto-fill before an optional digit", kTime, "1", true, PIC_INCOMPLETE, "1"},
        {"ip: four numbers", kIp, "10.0.0.1", false, PIC_COMPLETE, "10.0.0.1"},
        {"ip: numbers over 255 fit the picture", kIp, "192.168.1.300", false, PIC_COMPLETE,
         "192.168.1.300"},
        {"ip: three numbers", kIp, "1.2.3", false, PIC_INCOMPLETE, "1.2.3"},
        {"ip: three numbers and a point", kIp, "1.2.3.", false, PIC_INCOMPLETE, "1.2.3."},
        {"ip: point after the fourth number", kIp, "1.2.3.4.", false, PIC_ERROR, "1.2.3.4."},
        {"ip: four digits", kIp, "1234", false, PIC_ERROR, "1234"},
        {"& upper-cases letters", "&&#", "ab1", false, PIC_COMPLETE, "AB1"},
        {"& refuses a digit", "&", "1", false, PIC_ERROR, "1"},
        {"! upper-cases, @ keeps", "!@", "xy", false, PIC_COMPLETE, "Xy"},
        {"? refuses a digit", "?", "5", false, PIC_ERROR, "5"},
        {"literal takes a blank", "##-##", "12 3", false, PIC_INCOMPLETE, "12-3"},
        {"literal ignores case, stores the picture's", "AB#", "ab1", false, PIC_COMPLETE, "AB1"},
        {"escaped code is a literal", ";#", "#", false, PIC_COMPLETE, "#"},
        {"escaped code refuses a digit", ";#", "5", false, PIC_ERROR, "5"},
        {"alternative begun", "{yes,no}", "n", false, PIC_INCOMPLETE, "n"},
        {"alternative complete", "{yes,no}", "NO", false, PIC_COMPLETE, "no"},
        {"no alternative fits", "{yes,no}", "x", false, PIC_ERROR, "x"},
        {"unbounded repeat", "*#", "123", false, PIC_COMPLETE, "123"},
        {"unbounded repeat, then a stray letter", "*#", "12a", false, PIC_ERROR, "12a"},
        {"repeat then literal", "*#x", "12x", false, PIC_COMPLETE, "12x"},
        {"counted repeat short", "*3#", "12", false, PIC_INCOMPLETE, "12"},
        {"counted repeat full", "*3#", "123", false, PIC_COMPLETE, "123"},
        {"optional part left out at the end", "#[#]", "1", false, PIC_COMPLETE, "1"},
        {"repeated optional part ends", "*[a]b", "aab", false, PIC_COMPLETE, "aab"},
        {"repeated optional part matching nothing", "*[a]b", "b", false, PIC_COMPLETE, "b"},
        {"auto-fill appends escaped literals", "#-;*-#", "1", true, PIC_INCOMPLETE, "1-*-"},
    };
    for (const Case& c : cases) {
        wxString value;
        // MatchPicture works on the string it is passed, not on the bound variable, so value only
        // satisfies the constructor. Auto-fill is passed per call from the table, not through the
        // constructor flag.
        const wxPXPictureValidator v(c.picture, &value, false);
        // A fresh copy for each case, because MatchPicture may change it.
        wxString text = c.text;
        EXPECT_EQ(v.MatchPicture(text, c.autoFill), c.result) << c.name;
        EXPECT_EQ(text, c.after) << c.name;
    }
}

TEST(PictureLanguage, SyntaxCheck)
{
    // Each row pairs a picture with the verdict expected from CheckPictureSyntax. For example,
    // "#*" fails because the repeat has nothing after it, while ";*" passes because the ';' makes
    // the '*' a literal.
    struct Case {
        const char* picture;
        bool ok;
    };
    const Case cases[] = {
        {"", false},      {"#;", false},    {"#*", false}, {";*", true},   {"[#", false},
        {"{#]", false},   {";[#", true},    {kIp, true},   {kTime, true},  {"#;;", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPictureSyntax(c.picture), c.ok) << '"' << c.picture << '"';
}

// ---------------------------------------------------------------------------------------
// Typing

TEST(Typing, RangeField)
{
    struct Case {
        const char* name;
        int min, max;
        const char* before;
        int key;
        const char* after;
        bool consumed;
    };
    // In 8..25 a key is dropped when no continuation could reach the range. A lone '3' could only
    // become 3 or 30 and above, so it is refused. A '0' stays, because it can still become 8.
    // Refused keys still count as consumed, so the control never receives them.
    const Case cases[] = {
        {"first digit of a font size", 8, 25, "", '1', "1", true},
        {"10 in an 8..25 field", 8, 25, "1", '0', "10", true},
        {"25 at the top", 8, 25, "2", '5', "25", true},
        {"26 over the top", 8, 25, "2", '6', "2", true},
        {"3 cannot grow into 8..25", 8, 25, "", '3', "", true},
        {"leading zero can still become 8", 8, 25, "", '0', "0", true},
        {"plus sign", 0, 255, "", '+', "+", true},
        {"minus sign with a minimum of 0", 0, 255, "", '-', "", true},
        {"256 over 0..255", 0, 255, "25", '6', "25", true},
        {"sign after a digit", 0, 255, "1", '+', "1", true},
        {"letter", 1, 50, "", 'a', "", true},
        {"minus sign with a negative minimum", -10, 10, "", '-', "-", true},
        {"-10 at the bottom", -10, 10, "-1", '0', "-10", true},
        {"-11 under the bottom", -10, 10, "-1", '1', "-1", true},
        {"Backspace is left to the control", 8, 25, "12", WXK_BACK, "12", false},
        {"arrow key is left to the control", 8, 25, "12", WXK_LEFT, "12", false},
        {"Tab is left to the dialog", 8, 25, "12", WXK_TAB, "12", false},
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps controls and focus from carrying over between rows.
        auto dlg = hidden_dialog();
        wxString value;
        // SetValidator keeps a clone, so the temporary wxRangeValidator may end with this
        // statement.
        wxTextCtrl* field =
            bound_field(dlg.get(), wxRangeValidator(c.min, c.max, &value), c.before);
        // A consumed key never reaches the control, so any text change must come from the
        // validator itself. That is why both the return value and the text are checked.
        EXPECT_EQ(type_key(field, c.key), c.consumed) << c.name;
        EXPECT_EQ(field->GetValue(), c.after) << c.name;
    }
}

TEST(Typing, PictureField)
{
    struct Case {
        const char* name;
        const char* picture;
        bool autoFill;
        const char* before;
        int key;
        const char* after;
        bool consumed;
    };
    // Worked row: in kTime with auto-fill, typing '2' after '1' gives 12, which the matcher
    // completes with the colon, so the field shows 12: at once.
    const Case cases[] = {
        {"ip: third digit", kIp, false, "1.2.3.45", '6', "1.2.3.456", true},
        {"ip: no fifth number", kIp, false, "1.2.3.4", '.', "1.2.3.4", true},
        {"time: letter refused", kTime, false, "9", 'a', "9", true},
        {"time: auto-fill brings the colon", kTime, true, "1", '2', "12:", true},
        {"& upper-cases at once", "&&", false, "A", 'b', "AB", true},
        {"literal position shows the picture's character", "##-##", false, "12", ' ', "12-", true},
        {"Backspace is left to the control", kTime, false, "9:", WXK_BACK, "9:", false},
    };
    for (const Case& c : cases) {
        auto dlg = hidden_dialog();
        wxString value;
        wxTextCtrl* field =
            bound_field(dlg.get(), wxPXPictureValidator(c.picture, &value, c.autoFill), c.before);
        EXPECT_EQ(type_key(field, c.key), c.consumed) << c.name;
        EXPECT_EQ(field->GetValue(), c.after) << c.name;
    }
}

TEST(Typing, DigitInTheMiddleGoesToTheEnd)
{
    // The range validator appends an accepted digit at the end wherever the caret is. With "1" and
    // the caret at 0, typing '2' gives 12, not 21, and the caret moves to 2, after the new digit.
    auto dlg = hidden_dialog();
    wxString value;
    wxTextCtrl* field = bound_field(dlg.get(), wxRangeValidator(0, 255, &value), "1");
    field->SetInsertionPoint(0);
    EXPECT_TRUE(type_key(field, '2'));
    EXPECT_EQ(field->GetValue(), "12");
    EXPECT_EQ(field->GetInsertionPoint(), 2);
}

// ---------------------------------------------------------------------------------------
// Validate: refusals show their box, focus the field and keep the dialog open

TEST(Validate, Table)
{
    using Make = wxValidator* (*)(wxString*);
    // Each maker returns a fresh heap validator bound to the case's string. The loop owns it
    // through a unique_ptr, while the field keeps its own clone.
    const Make range0_255 = [](wxString* s) -> wxValidator* {
        return new wxRangeValidator(0, 255, s);
    };
    const Make range1_7 = [](wxString* s) -> wxValidator* {
        return new wxRangeValidator(1, 7, s);
    };
    const Make digits = [](wxString* s) -> wxValidator* {
        return new wxFilterValidator("[0-9]", s);
    };
    const Make ip = [](wxString* s) -> wxValidator* { return new wxIPValidator(s); };
    const Make time = [](wxString* s) -> wxValidator* { return new wxTimeValidator(s); };
    const Make upper = [](wxString* s) -> wxValidator* {
        return new wxPXPictureValidator("&&", s, false);
    };
    struct Case {
        const char* name;
        Make make;
        const char* text;
        bool enabled;
        std::vector<const char*> boxes; // none: accepted
        const char* after;              // the field afterwards (nullptr: unchanged)
    };
    const Case cases[] = {
        {"range: 256 over 0..255", range0_255, "256", true,
         {"'256' is invalid input ( 0 - 255 )"}, nullptr},
        {"range: +12 accepted", range0_255, "+12", true, {}, nullptr},
        {"range: empty text in 1..7", range1_7, "", true,
         {"'' is invalid input ( 1 - 7 )"}, nullptr},
        {"range: bad characters give two boxes", range1_7, "1a", true,
         {"'1a' is invalid input", "'' is invalid input ( 1 - 7 )"}, nullptr},
        {"range: disabled field passes", range1_7, "abc", false, {}, nullptr},
        {"filter: a letter", digits, "12x", true, {"'12x' is invalid input"}, nullptr},
        {"filter: empty text passes", digits, "", true, {}, nullptr},
        {"ip: number over 255", ip, "192.168.1.300", true, {"'300' is invalid input"}, nullptr},
        {"ip: accepted", ip, "10.0.0.1", true, {}, nullptr},
        {"ip: incomplete", ip, "1.2.3", true,
         {"'1.2.3' is invalid input ( #[#][#].*2{#[#][#].}#[#][#] )"}, nullptr},
        {"ip: empty address has no numbers", ip, "", true, {"'' is invalid input"}, nullptr},
        {"ip: disabled field passes", ip, "999", false, {}, nullptr},
        {"time: 23:59", time, "23:59", true, {}, nullptr},
        {"time: 24:00", time, "24:00", true, {"'24:00' is invalid input"}, nullptr},
        {"time: 7:60", time, "7:60", true, {"'7:60' is invalid input"}, nullptr},
        {"time: empty", time, "", true, {}, nullptr},
        {"time: hour alone", time, "9", true, {"'9' is invalid input ( #[#]:#[#] )"}, nullptr},
        {"picture: field shows the matched text", upper, "ab", true, {}, "AB"},
    };
    for (const Case& c : cases) {
        auto dlg = hidden_dialog();
        // A refusal must move focus to the refused field, which can only be seen if another
        // control held the focus first.
        new wxTextCtrl(dlg.get(), wxID_ANY, "first"); // holds the focus to begin with
        wxString value;
        std::unique_ptr<wxValidator> v(c.make(&value));
        wxTextCtrl* field = bound_field(dlg.get(), *v, c.text);
        // Disabling the field is part of the table because Validate must pass disabled fields
        // without checking their text.
        field->Enable(c.enabled);

        std::vector<Box> seen;
        bool ok = false;
        // Validate on the dialog runs its children's validators. Every box they raise is answered
        // inside the macro and appended to seen.
        WITH_BOXES(seen, ok = dlg->Validate());

        EXPECT_EQ(ok, c.boxes.empty()) << c.name;
        // This is an ASSERT because the loop below indexes both vectors by the same k.
        ASSERT_EQ(seen.size(), c.boxes.size()) << c.name;
        for (size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(seen[k].message, c.boxes[k]) << c.name;
            EXPECT_EQ(seen[k].caption, "Validation conflict") << c.name;
            // Only the OK and exclamation bits are compared, so any other style bits the box
            // carries do not matter.
            EXPECT_EQ(seen[k].style & (wxOK | wxICON_EXCLAMATION), wxOK | wxICON_EXCLAMATION)
                << c.name;
        }
        if (!c.boxes.empty()) {
            EXPECT_EQ(wxWindow::FindFocus(), field) << c.name;
        }
        // A null "after" means the text must stay exactly as typed. Only the picture case expects
        // Validate to write back a rewritten text.
        EXPECT_EQ(field->GetValue(), c.after ? c.after : c.text) << c.name;
    }
}

TEST(Validate, MissingBindingIsReportedAsProgrammingError)
{
    struct Case {
        const char* name;
        std::function<bool(wxDialog*)> run;
        const char* report;
    };
    wxString s;
    // Each case misuses a validator once. The call must return false instead of aborting, and
    // exactly one assertion must be reported, quoting its checked condition verbatim.
    const Case cases[] = {
        {"filter on a button",
         [&s](wxDialog* d) {
             auto* b = new wxButton(d, wxID_ANY, "b");
             b->SetValidator(wxRangeValidator(1, 7, &s));
             return b->GetValidator()->Validate(d);
         },
         "m_validatorWindow->IsKindOf((&wxTextCtrl::ms_classInfo))"
         " | wxTextValidator is only for wxTextCtrl's"},
        {"picture on a button",
         [&s](wxDialog* d) {
             auto* b = new wxButton(d, wxID_ANY, "b");
             b->SetValidator(wxTimeValidator(&s));
             return b->GetValidator()->TransferToWindow();
         },
         "m_validatorWindow->IsKindOf((&wxTextCtrl::ms_classInfo))"
         " | wxPXPictureValidator is only for wxTextCtrl's"},
        {"grid validator on a text field",
         [](wxDialog* d) {
             // A one-row export validator attached to a text control, which is not a grid.
             bool flags[1] = {};
             auto* t = new wxTextCtrl(d, wxID_ANY);
             t->SetValidator(wxExportParamsValidator(flags, 1));
             return t->GetValidator()->Validate(d);
         },
         "m_validatorWindow->IsKindOf((&wxGrid::ms_classInfo))"
         " | wxRegistereParamsValidator is only for wxGrid"},
        {"no storage",
         [](wxDialog* d) {
             auto* t = new wxTextCtrl(d, wxID_ANY);
             // A null storage pointer is accepted when the validator is built; the failure appears
             // only at the transfer.
             t->SetValidator(wxFilterValidator("[0-9]", nullptr));
             return t->GetValidator()->TransferFromWindow();
         },
         "m_stringValue | No variable storage for validator"},
        {"no window",
         [&s](wxDialog*) { return wxIPValidator(&s).TransferToWindow(); },
         "m_validatorWindow | No window associated with validator"},
    };
    for (const Case& c : cases) {
        auto dlg = hidden_dialog();
        // Created for each case, so the recorded list starts empty every time. Being declared
        // after the dialog, it restores the old handler before the dialog is destroyed.
        AssertCapture asserts;
        EXPECT_FALSE(c.run(dlg.get())) << c.name;
        // This is an ASSERT because the next line reads element 0.
        ASSERT_EQ(asserts.seen().size(), 1u) << c.name;
        EXPECT_EQ(asserts.seen()[0], c.report) << c.name;
    }
}

// ---------------------------------------------------------------------------------------
// Transfers

TEST(Transfer, TextFieldsMoveTheirStringsBothWays)
{
    auto dlg = hidden_dialog();
    wxString size = "14", ip = "10.0.0.7", time = "7:30";
    // The fields start empty, so after TransferDataToWindow their text can only have come from the
    // bound strings.
    wxTextCtrl* sizeField = bound_field(dlg.get(), wxRangeValidator(8, 25, &size), "");
    wxTextCtrl* ipField = bound_field(dlg.get(), wxIPValidator(&ip), "");
    wxTextCtrl* timeField = bound_field(dlg.get(), wxTimeValidator(&time), "");

    ASSERT_TRUE(dlg->TransferDataToWindow());
    EXPECT_EQ(sizeField->GetValue(), "14");
    EXPECT_EQ(ipField->GetValue(), "10.0.0.7");
    EXPECT_EQ(timeField->GetValue(), "7:30");

    // ChangeValue edits the text without sending a text event, standing in for a user's edit
    // before the reverse transfer.
    sizeField->ChangeValue("9");
    ipField->ChangeValue("192.168.0.1");
    timeField->ChangeValue("23:05");
    ASSERT_TRUE(dlg->TransferDataFromWindow());
    EXPECT_EQ(size, "9");
    EXPECT_EQ(ip, "192.168.0.1");
    EXPECT_EQ(time, "23:05");
}

TEST(Transfer, ParameterGridTicksAndNames)
{
    auto dlg = hidden_dialog();
    auto* grid = new wxGrid(dlg.get(), wxID_ANY);
    // The checks below show the column layout: column 1 holds the shown ticks, column 2 the stored
    // ticks and column 3 the names. A tick is written as "1" and an untick as an empty cell.
    grid->CreateGrid(3, 4);
    bool shown[3] = {true, false, true};
    bool stored[3] = {false, true, false};
    // The non-ASCII name checks that wide text reaches the cell unchanged.
    wxString names[3] = {"U", L"Частота", "I"};
    grid->SetValidator(wxParamsValidator(shown, stored, names, 3));

    ASSERT_TRUE(dlg->TransferDataToWindow());
    EXPECT_EQ(grid->GetCellValue(0, 1), "1");
    EXPECT_EQ(grid->GetCellValue(1, 1), "");
    EXPECT_EQ(grid->GetCellValue(1, 2), "1");
    EXPECT_EQ(grid->GetCellValue(1, 3), L"Частота");

    grid->SetCellValue(1, 1, "0"); // one character long: ticked
    grid->SetCellValue(0, 1, "");
    grid->SetCellValue(2, 3, "I1");
    ASSERT_TRUE(dlg->TransferDataFromWindow());
    EXPECT_TRUE(shown[1]);
    EXPECT_FALSE(shown[0]);
    EXPECT_TRUE(shown[2]);
    // The stored[1] cell was never edited, so it stays true after the transfer back.
    EXPECT_TRUE(stored[1]);
    EXPECT_EQ(names[2], "I1");
}

TEST(Transfer, ExportGridTicks)
{
    auto dlg = hidden_dialog();
    auto* grid = new wxGrid(dlg.get(), wxID_ANY);
    grid->CreateGrid(2, 2);
    bool flags[2] = {false, true};
    // Column 1 holds one tick per flag, written as "1" or left empty, the same as the shown column
    // of the parameter grid.
    grid->SetValidator(wxExportParamsValidator(flags, 2));

    ASSERT_TRUE(dlg->TransferDataToWindow());
    EXPECT_EQ(grid->GetCellValue(0, 1), "");
    EXPECT_EQ(grid->GetCellValue(1, 1), "1");
    grid->SetCellValue(0, 1, "1");
    grid->SetCellValue(1, 1, "");
    ASSERT_TRUE(dlg->TransferDataFromWindow());
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
}

// ---------------------------------------------------------------------------------------
// Colour and page validators

class NotebookTransfer : public ::testing::Test {
protected:
    // m_dlg is declared before m_book, so it already exists when m_book's initializer takes
    // m_dlg.get(). Each test starts with four empty pages.
    NotebookTransfer() : m_dlg(hidden_dialog()), m_book(new wxNotebook(m_dlg.get(), wxID_ANY))
    {
        for (int k = 0; k < 4; ++k)
            m_book->AddPage(new wxPanel(m_book), wxString::Format("page %d", k));
        // Both page-changed and page-changing events increment m_changes, so any page event raised
        // during a transfer leaves a nonzero count.
        m_book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent&) { ++m_changes; });
        m_book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent&) { ++m_changes; });
        m_book->SetValidator(wxNotebookValidator(&m_page));
    }
    std::unique_ptr<wxDialog> m_dlg;
    wxNotebook* m_book;
    int m_page = 0;
    int m_changes = 0;
};

TEST_F(NotebookTransfer, OpensOnTheBoundPageWithoutPageEvents)
{
    m_page = 2;
    ASSERT_TRUE(m_dlg->TransferDataToWindow());
    EXPECT_EQ(m_book->GetSelection(), 2);
    // The count stays 0, so the transfer must select the page without emitting page-changing or
    // page-changed events.
    EXPECT_EQ(m_changes, 0);
    // ChangeSelection, unlike SetSelection, sends no page events. The reverse transfer then reads
    // the selection into m_page.
    m_book->ChangeSelection(3);
    ASSERT_TRUE(m_dlg->TransferDataFromWindow());
    EXPECT_EQ(m_page, 3);
}

TEST_F(NotebookTransfer, IndexBeyondThePagesLeavesTheNotebookWhereItIs)
{
    m_book->ChangeSelection(1);
    // Index 7 with only four pages: the transfer still reports success but keeps page 1. Reading
    // back then overwrites the 7 with 1.
    m_page = 7;
    ASSERT_TRUE(m_dlg->TransferDataToWindow());
    EXPECT_EQ(m_book->GetSelection(), 1);
    ASSERT_TRUE(m_dlg->TransferDataFromWindow());
    EXPECT_EQ(m_page, 1);
}

TEST(ColourTransfer, PickerAndColourBothWays)
{
    auto dlg = hidden_dialog();
    wxColour colour(*wxRED);
    auto* picker = new wxColourPickerCtrl(dlg.get(), wxID_ANY);
    picker->SetValidator(wxColorValidator(&colour));
    ASSERT_TRUE(dlg->TransferDataToWindow());
    EXPECT_EQ(picker->GetColour(), *wxRED);
    picker->SetColour(wxColour(1, 2, 3));
    ASSERT_TRUE(dlg->TransferDataFromWindow());
    EXPECT_EQ(colour, wxColour(1, 2, 3));
    // Validate on a colour picker accepts any colour.
    EXPECT_TRUE(picker->GetValidator()->Validate(dlg.get()));
}

TEST(ColourTransfer, WrongControlKindFails)
{
    auto dlg = hidden_dialog();
    wxColour colour(*wxRED);
    int page = 0;
    auto* text = new wxTextCtrl(dlg.get(), wxID_ANY);
    text->SetValidator(wxColorValidator(&colour));
    // A colour validator on a text control fails both directions, returning false.
    EXPECT_FALSE(text->GetValidator()->TransferToWindow());
    EXPECT_FALSE(text->GetValidator()->TransferFromWindow());
    text->SetValidator(wxNotebookValidator(&page));
    EXPECT_FALSE(text->GetValidator()->TransferToWindow());
    // A notebook validator attached to no window also fails when reading back.
    EXPECT_FALSE(wxNotebookValidator(&page).TransferFromWindow());
}
