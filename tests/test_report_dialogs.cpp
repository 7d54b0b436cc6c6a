// The two report-data dialogs in-process under Xvfb: every control bound to its field of
// the report record and back, the validators that keep OK from closing, Cancel, values
// out of range from a hand-edited settings file, the database chooser, and the GOST R
// 54149-2010 dialog's search for the instrument's serial number beside the database.
// Boxes and file choosers are answered through the toolkit's dialog hook.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "tests/gui_test_support.h"

#include "device/globals.h"
#include "reports/reportsettings.h"
#include "setup/HeaderWrapper.h"
#include "setup/Report2010Wrapper.h"
#include "tests/test_support.h"

// Googletest looks for a PrintTo overload when it prints a value in a failure message; this one
// writes a wxString as quoted UTF-8, so the Cyrillic texts compared below read as text rather than
// as bytes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::press;
using testsupport::TempDir;
using testsupport::write_file;
using Texts = std::vector<std::pair<wxTextCtrl*, wxString*>>;

// One message box, answered with OK; what it showed is kept.
struct Seen {
    // Copied from the box when the hook invokes it; `shown` stays false when no box came, which is
    // how callers of press_ok tell a refusal from an accepted OK.
    wxString message, caption;
    bool shown = false;
};
// Expectation for the toolkit's dialog hook: a wxMessageDialog shown modally is met here instead
// of on screen, recorded, and answered with OK.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    explicit ExpectBox(Seen* seen) : m_seen(seen) {}

protected:
    // The hook calls this in place of ShowModal, and the value returned becomes ShowModal's result
    // in the code that opened the box.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->message = dlg->GetMessage();
        m_seen->caption = dlg->GetCaption();
        m_seen->shown = true;
        return wxID_OK;
    }

private:
    // Points at the caller's record, which must outlive the expectation; press_ok keeps both in
    // one scope.
    Seen* m_seen;
};

// OK pressed; what a refusal box said (empty when none came).
Seen press_ok(wxButton* ok)
{
    Seen seen;
    // Optional lets the press pass when no box appears at all, so one helper serves both refused
    // and accepted presses; any modal dialog other than a message box is still unexpected and
    // fails the test.
    wxTEST_DIALOG(press(ok), ExpectBox(&seen).Optional());
    return seen;
}

// The file chooser: what it was opened with, answered with `path` or cancelled.
struct Chooser {
    // What the dialog held when invoked; each invocation overwrites all five fields, so a reused
    // Chooser shows only the latest opening.
    wxString message, directory, filename, wildcard;
    // The window style bits, checked below for wxFD_SAVE and the absence of the overwrite and
    // must-exist flags.
    long style = 0;
};
class ExpectChooser : public wxExpectModalBase<wxFileDialog, ExpectChooser> {
public:
    ExpectChooser(Chooser* seen, const wxString& path) : m_seen(seen), m_path(path) {}

protected:
    // The dialog is read before the answer is chosen, so a cancelled chooser is recorded as fully
    // as an accepted one.
    int OnInvoked(wxFileDialog* dlg) const override
    {
        m_seen->message = dlg->GetMessage();
        m_seen->directory = dlg->GetDirectory();
        m_seen->filename = dlg->GetFilename();
        m_seen->wildcard = dlg->GetWildcard();
        m_seen->style = dlg->GetWindowStyle();
        // An empty `path` stands for the user pressing Cancel; the dialog's own path is then left
        // untouched.
        if (m_path.empty())
            return wxID_CANCEL;
        // The qualified call bypasses virtual dispatch and runs the base class's SetPath on a
        // dialog that was never shown, so the code under test reads the chosen path afterwards.
        dlg->wxFileDialogBase::SetPath(m_path);
        return wxID_OK;
    }

private:
    Chooser* m_seen;
    wxString m_path;
};

// Brings a directory to one spelling with a trailing separator, so "/tmp/x" and "/tmp/x/" both
// become "/tmp/x/" and compare equal whichever form the dialog or the record uses.
wxString folder(const wxString& dir)
{
    return wxFileName::DirName(dir).GetPath(wxPATH_GET_SEPARATOR);
}

// The text controls that the toolkit's generic validator binds, with their fields, in a
// fixed order; both forms share the title sheet, sheet 1 items 1-6, annex heading and DB.
template <class Form, class Record>
Texts common_texts(Form& f, Record& r)
{
    // Control and field are paired by position, and the tests index this list by number, so the
    // order here is part of what they check: 4+5+4+3+4+2+2+1+3+1+4+4+1 gives 38 shared pairs.
    Texts t;
    // Walks a control array and a field array in parallel; `n` must not exceed the length of
    // either.
    auto add = [&t](wxTextCtrl* const* controls, wxString* fields, int n) {
        for (int i = 0; i < n; ++i)
            t.emplace_back(controls[i], &fields[i]);
    };
    add(f.m_title.header, r.Header, 4);
    add(f.m_title.leftHeader, r.LeftHeader, 5);
    add(f.m_title.rightHeader, r.RightHeader, 4);
    add(f.m_title.approve, r.Approve, 3);
    add(f.m_title.main, r.Main, 4);
    add(f.m_title.footer, r.Footer, 2);
    add(f.m_sheet.page1_1, r.Page1_1, 2);
    add(f.m_sheet.page1_2, r.Page1_2, 1);
    add(f.m_sheet.page1_3, r.Page1_3, 3);
    add(f.m_sheet.page1_5, r.Page1_5, 1);
    add(f.m_sheet.page1_6, r.Page1_6, 4);
    add(f.m_textAttHeader, r.att_Header, 4);
    // A single control and field are passed by address, so they count as arrays of one; the
    // database field comes last.
    add(&f.m_textDB, &r.DB, 1);
    return t;
}

Texts header_texts(HeaderWrapper& f, ReportSettings& r)
{
    // The 38 shared pairs plus six Page1_7 lines and the first Page1_8 line give the 45 that the
    // GOST 13109-97 test asserts.
    Texts t = common_texts(f, r);
    for (int i = 0; i < 6; ++i)
        t.emplace_back(f.m_textPage1_7[i], &r.Page1_7[i]);
    t.emplace_back(f.m_textPage1_8[0], &r.Page1_8[0]);
    return t;
}

Texts report2010_texts(Report2010Wrapper& f, Report2010Settings& r)
{
    // The 38 shared pairs plus four Page1_7 lines give the 42 that the GOST R 54149-2010 test
    // asserts.
    Texts t = common_texts(f, r);
    for (int i = 0; i < 4; ++i)
        t.emplace_back(f.m_textPage1_7[i], &r.Page1_7[i]);
    return t;
}

// Each test edits the global report records and the documents folder; SetUp saves them and
// TearDown puts them back, so no test sees another's values.
class ReportDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved13109 = g_ReportData;
        m_saved2010 = g_Report2010Data;
        m_savedUserDir = g_user_dir;
        // The documents folder points into this test's temporary directory, where the GOST
        // 13109-97 chooser is expected to open.
        g_user_dir = m_dir.path();
        // OK needs the database file to exist.
        write_file(m_db, "");
        g_ReportData.DB = m_db;
    }
    void TearDown() override
    {
        g_ReportData = m_saved13109;
        g_Report2010Data = m_saved2010;
        g_user_dir = m_savedUserDir;
    }

    // A journal folder: the database file and, unless `settings` is empty, the
    // instrument's qmt_settings.xml with that text.
    wxString JournalFolder(const wxString& name, const wxString& settings, bool database = true)
    {
        // Mkdir with wxPATH_MKDIR_FULL makes any missing parents, and its result is ignored, so
        // calling twice with one name reuses the folder and rewrites its files.
        const wxString folder = m_dir.path() + name + "/";
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        if (!settings.empty())
            write_file(folder + "qmt_settings.xml", settings);
        if (database)
            write_file(folder + "qmt880_5_events.db", "");
        // The database path is returned even when `database` is false, so a test can name a file
        // that does not exist in an otherwise complete folder.
        return folder + "qmt880_5_events.db";
    }

    TempDir m_dir{"report-dialogs"};
    // Members are initialised in declaration order, so m_dir exists before its path is read here.
    const wxString m_db = m_dir.path() + "qmt880_5.db";
    ReportSettings m_saved13109;
    Report2010Settings m_saved2010;
    wxString m_savedUserDir;
};

// The serial holds a hyphen and a slash; the tests expect "A-17/3" stored exactly, so the value is
// taken as text and not as a number.
const wxString kSettings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<Settings>\n  <Serial Value=\"A-17/3\"/>\n</Settings>\n";

// ---------------------------------------------------------------------------------------
// GOST 13109-97: HeaderWrapper

TEST_F(ReportDialogs, HeaderShowsTheRecordAndStoresEveryControlAtOk)
{
    ReportSettings& r = g_ReportData;
    // Page 3 of the five should be selected and Unom 3 should show as "110-330" once the dialog is
    // initialised.
    r.CurrentPage = 3;
    r.Unom = 3;
    r.dt_begin = wxDateTime(5, wxDateTime::Mar, 2014, 13, 45, 7);
    r.n_Dayes = "3";
    // The dialog is built before the fields are filled; its controls take the record's values only
    // when InitDialog runs the transfer.
    HeaderWrapper dlg;
    EXPECT_EQ(dlg.GetTitle(), L"Данные для отчета");
    ASSERT_EQ(dlg.m_notebook->GetPageCount(), 5u);
    const Texts texts = header_texts(dlg, r);
    ASSERT_EQ(texts.size(), 45u);
    for (size_t i = 0; i < texts.size(); ++i)
        *texts[i].second = wxString::Format(i % 7 ? "field %zu" : "", i);  // empty ones too
    for (int d = 0; d < 7; ++d) {
        // For d = 2 this gives "2:02" and "22:52"; for d = 5, "5:05" and "21:55": distinct texts
        // per day so a swapped control would be caught.
        r.dt_max_load_begin[d] = wxString::Format("%d:0%d", d, d);
        r.dt_max_load_end[d] = wxString::Format("2%d:5%d", d % 4, d);
    }
    dlg.InitDialog();   // what showing it does

    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].first->GetValue(), *texts[i].second) << i;
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(dlg.m_textMaxLoadBegin[d]->GetValue(), r.dt_max_load_begin[d]);
        EXPECT_EQ(dlg.m_textMaxLoadEnd[d]->GetValue(), r.dt_max_load_end[d]);
    }
    EXPECT_EQ(dlg.m_notebook->GetSelection(), 3);
    EXPECT_EQ(dlg.m_choiceUnom->GetStringSelection(), "110-330");
    EXPECT_EQ(dlg.m_sheet.days->GetValue(), "3");
    EXPECT_EQ(dlg.m_sheet.begin->GetValue().FormatISODate(), "2014-03-05");

    // Each field a text of its own; the database one names a file that exists.
    auto edited = [&](size_t i) {
        // The database text gets a full path inside the temporary folder, and the file is created
        // before OK, because OK refuses a database that does not exist.
        return texts[i].first == dlg.m_textDB ? m_dir.path() + wxString::Format(L"новое %zu", i)
                                              : wxString::Format(L"новое %zu", i);
    };
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i].first->SetValue(edited(i));
    write_file(dlg.m_textDB->GetValue(), "");
    for (int d = 0; d < 7; ++d) {
        dlg.m_textMaxLoadBegin[d]->SetValue(wxString::Format("0%d:1%d", d, d));
        dlg.m_textMaxLoadEnd[d]->SetValue(wxString::Format("1%d:4%d", d, d));
    }
    // The days field accepts "+5" as within 1 to 7 but keeps the text as typed.
    dlg.m_sheet.days->SetValue("+5");
    // The date picker yields the day at midnight, so the stored value compares equal to a
    // wxDateTime with no time part.
    dlg.m_sheet.begin->SetValue(wxDateTime(1, wxDateTime::Dec, 2014));
    dlg.m_choiceUnom->SetSelection(0);
    dlg.m_notebook->SetSelection(1);
    // No box may come: every value set above is valid.
    EXPECT_FALSE(press_ok(dlg.m_buttonOK).shown);

    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(*texts[i].second, edited(i)) << i;
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(r.dt_max_load_begin[d], wxString::Format("0%d:1%d", d, d));
        EXPECT_EQ(r.dt_max_load_end[d], wxString::Format("1%d:4%d", d, d));
    }
    EXPECT_EQ(r.n_Dayes, "+5") << "stored as typed";
    EXPECT_EQ(r.dt_begin, wxDateTime(1, wxDateTime::Dec, 2014)) << "the day at midnight";
    EXPECT_EQ(r.Unom, 0);
    // The page shown when OK was pressed becomes the record's CurrentPage, so the dialog reopens
    // on it.
    EXPECT_EQ(r.CurrentPage, 1);
}

TEST_F(ReportDialogs, HeaderOkAcceptsOnlyValidDaysAndIntervals)
{
    // One edit to one control per case; an empty `message` means the press is accepted.
    struct Case {
        const char* name;
        std::function<wxTextCtrl*(HeaderWrapper&)> field;
        const char* text;
        const char* message;  // empty: accepted and stored as typed
    };
    // Each case builds its own dialog, so the control under test is picked from that dialog
    // through a function rather than held as a pointer.
    auto days = [](HeaderWrapper& d) { return d.m_sheet.days; };
    auto begin0 = [](HeaderWrapper& d) { return d.m_textMaxLoadBegin[0]; };
    auto end6 = [](HeaderWrapper& d) { return d.m_textMaxLoadEnd[6]; };
    const Case cases[] = {
        {"no day", days, "0", "'0' is invalid input ( 1 - 7 )"},
        {"eight days", days, "8", "'8' is invalid input ( 1 - 7 )"},
        {"no day count", days, "", "'' is invalid input ( 1 - 7 )"},
        {"hour 24", begin0, "24:00", "'24:00' is invalid input"},
        {"minute 60", end6, "12:60", "'12:60' is invalid input"},
        {"minutes missing", begin0, "7:", "'7:' is invalid input ( #[#]:#[#] )"},
        {"one digit each", begin0, "7:5", ""},
        {"two digits each", end6, "07:05", ""},
        {"last minute", end6, "23:59", ""},
        {"no interval", begin0, "", ""},
        {"seven days", days, "7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is reset in every case, because an accepted case writes the edited header and
        // interval into the globals.
        g_ReportData.Header[0] = "kept";
        g_ReportData.n_Dayes = "2";
        g_ReportData.dt_max_load_begin[0] = "08:00";
        g_ReportData.dt_max_load_end[6] = "22:00";
        HeaderWrapper dlg;
        // Hour 24 and minute 60 fail with a bare message, a missing minute part fails with the
        // pattern shown, and "7:5" with one digit each passes; an empty interval passes too.
        dlg.InitDialog();
        dlg.m_title.header[0]->SetValue("edited");
        // The failing field lies on another page than the one shown.
        dlg.m_notebook->SetSelection(0);
        c.field(dlg)->SetValue(c.text);
        const Seen seen = press_ok(dlg.m_buttonOK);
        // A non-empty expected message means the press must be refused with exactly that box.
        if (*c.message) {
            EXPECT_EQ(seen.message, c.message);
            EXPECT_EQ(seen.caption, "Validation conflict");
            EXPECT_EQ(g_ReportData.Header[0], "kept") << "nothing is written";
            EXPECT_EQ(g_ReportData.n_Dayes, "2");
        } else {
            EXPECT_FALSE(seen.shown) << seen.message;
            EXPECT_EQ(g_ReportData.Header[0], "edited");
            EXPECT_EQ(c.field(dlg)->GetValue(), c.text);
            // Finds which record field the tested control is bound to by comparing control
            // pointers against the three used in the cases.
            const wxString stored = c.field(dlg) == dlg.m_sheet.days ? g_ReportData.n_Dayes
                                    : c.field(dlg) == dlg.m_textMaxLoadBegin[0]
                                        ? g_ReportData.dt_max_load_begin[0]
                                        : g_ReportData.dt_max_load_end[6];
            EXPECT_EQ(stored, c.text);
        }
    }
}

// The report only reads its database: OK refuses a name that is not a file, saying which,
// and the dialog stays open with the record as it was and nothing made at that name.
TEST_F(ReportDialogs, HeaderOkNeedsAnExistingDatabase)
{
    // Four refused names and one accepted: only an existing regular file passes, so a folder or an
    // empty field is refused just like a missing file.
    const struct Case {
        const char* name;
        wxString field;
        bool accepted;
    } cases[] = {
        {"a file that does not exist", m_dir.path() + "missing.db", false},
        {"in a folder that does not exist", m_dir.path() + "nowhere/qmt880_5.db", false},
        {"a folder", m_dir.path(), false},
        {"nothing", "", false},
        {"an existing file", m_db, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_ReportData.DB = "/before.db";
        g_ReportData.Header[0] = "kept";
        g_ReportData.n_Dayes = "1";
        HeaderWrapper dlg;
        // The dialog is shown before the press so that IsShown can prove it stayed open after a
        // refusal.
        dlg.Show();
        dlg.InitDialog();
        dlg.m_textDB->SetValue(c.field);
        dlg.m_title.header[0]->SetValue("edited");
        const Seen seen = press_ok(dlg.m_buttonOK);
        if (c.accepted) {
            EXPECT_FALSE(seen.shown) << seen.message;
            EXPECT_EQ(g_ReportData.DB, c.field);
            EXPECT_EQ(g_ReportData.Header[0], "edited");
            continue;
        }
        // The box names the rejected text after a newline; for the empty case it ends with the
        // newline alone.
        EXPECT_EQ(seen.message, wxString(L"Файл базы данных не найден:\n") + c.field);
        EXPECT_EQ(seen.caption, L"Ошибка");
        EXPECT_TRUE(dlg.IsShown());
        EXPECT_EQ(g_ReportData.DB, "/before.db");
        EXPECT_EQ(g_ReportData.Header[0], "kept");
        // Empty and folder names are skipped here since the folder does exist; for the rest, the
        // refusal must not have created a file at that name.
        if (!c.field.empty() && !c.field.EndsWith("/")) {
            EXPECT_FALSE(wxFileName::Exists(c.field));
        }
    }
}

TEST_F(ReportDialogs, CancelLeavesEitherRecordAsItWas)
{
    g_ReportData.Header[0] = "title";
    g_ReportData.CurrentPage = 2;
    g_ReportData.DB = "/data/a.db";
    {
        HeaderWrapper dlg;
        dlg.InitDialog();
        dlg.m_title.header[0]->SetValue("edited");
        dlg.m_textDB->SetValue("/other.db");
        dlg.m_notebook->SetSelection(4);
        // Cancel must close without any box and without transferring a control back to the record.
        NO_DIALOG(press(dlg.m_buttonCancel));
    }
    EXPECT_EQ(g_ReportData.Header[0], "title");
    EXPECT_EQ(g_ReportData.CurrentPage, 2);
    EXPECT_EQ(g_ReportData.DB, "/data/a.db");

    g_Report2010Data.Header[0] = "title";
    g_Report2010Data.FST = 7;
    g_Report2010Data.Serial = "old";
    {
        Report2010Wrapper dlg;
        dlg.InitDialog();
        dlg.m_title.header[0]->SetValue("edited");
        // A spin control for one shift is changed; FST must stay 7 after Cancel.
        dlg.m_spinShift[SHIFT_FST]->SetValue(-3);
        NO_DIALOG(press(dlg.m_buttonCancel));
    }
    EXPECT_EQ(g_Report2010Data.Header[0], "title");
    EXPECT_EQ(g_Report2010Data.FST, 7);
    EXPECT_EQ(g_Report2010Data.Serial, "old");
}

// From the keyboard: Enter presses OK (the default button), Escape cancels.
TEST_F(ReportDialogs, EnterIsOkAndEscapeCancels)
{
    // Sends Escape as a char-hook event to the dialog itself, the way a key press reaches a
    // top-level window first.
    auto escape = [](wxDialog& dlg) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&dlg);
        dlg.ProcessWindowEvent(key);
    };
    g_ReportData.Header[0] = "title";
    {
        HeaderWrapper dlg;
        // OK being the default item is what makes Enter press it; Enter itself is not simulated.
        EXPECT_EQ(dlg.GetDefaultItem(), dlg.m_buttonOK);
        dlg.Show();
        dlg.InitDialog();
        dlg.m_title.header[0]->SetValue("edited");
        // Escape must close the dialog with no box and write nothing, as Cancel does.
        NO_DIALOG(escape(dlg));
        EXPECT_FALSE(dlg.IsShown());
    }
    EXPECT_EQ(g_ReportData.Header[0], "title");
    g_Report2010Data.Header[0] = "title";
    {
        Report2010Wrapper dlg;
        EXPECT_EQ(dlg.GetDefaultItem(), dlg.m_buttonOK);
        dlg.Show();
        dlg.InitDialog();
        dlg.m_title.header[0]->SetValue("edited");
        NO_DIALOG(escape(dlg));
        EXPECT_FALSE(dlg.IsShown());
    }
    EXPECT_EQ(g_Report2010Data.Header[0], "title");
}

// A hand-edited settings file can hold what no control shows: the dialogs open within
// their ranges and OK stores only valid values.
TEST_F(ReportDialogs, ValuesOutOfRangeOpenClampedAndOkStoresValidOnes)
{
    // Page 9 opens on 4, the last of five pages, and -3 on 0; Unom 7 becomes 3 and -1 becomes 0; a
    // shift of 35 becomes 20 and -21 becomes -20.
    const struct Case {
        int page, unom, shift;
        bool valid_date;
        int want_page, want_unom, want_shift;
    } cases[] = {
        {9, 7, 35, false, 4, 3, 20},
        {-3, -1, -21, true, 0, 0, -20},
    };
    // A time of day is given to show that the dialog opens on the date alone.
    const wxDateTime day(20, wxDateTime::Jun, 2013, 17, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // An invalid begin date opens as today, so today is what OK then stores.
        const wxDateTime want_day = c.valid_date ? day.GetDateOnly() : wxDateTime::Today();
        g_ReportData.CurrentPage = c.page;
        g_ReportData.Unom = c.unom;
        // Both day counts are set to "1" so the days validator lets OK through and the clamped
        // values reach the record.
        g_ReportData.n_Dayes = g_Report2010Data.n_Dayes = "1";
        // A default-constructed wxDateTime is invalid.
        g_ReportData.dt_begin = c.valid_date ? day : wxDateTime();
        {
            HeaderWrapper dlg;
            dlg.InitDialog();
            EXPECT_EQ(dlg.m_notebook->GetSelection(), c.want_page);
            EXPECT_EQ(dlg.m_choiceUnom->GetSelection(), c.want_unom);
            EXPECT_EQ(dlg.m_sheet.begin->GetValue().GetDateOnly(), want_day);
            EXPECT_FALSE(press_ok(dlg.m_buttonOK).shown);
        }
        EXPECT_EQ(g_ReportData.CurrentPage, c.want_page);
        EXPECT_EQ(g_ReportData.Unom, c.want_unom);
        EXPECT_EQ(g_ReportData.dt_begin, want_day);

        Report2010Settings& r = g_Report2010Data;
        r.CurrentPage = c.page;
        r.Unom = c.unom;
        r.K0U100 = c.shift;
        r.dt_begin = c.valid_date ? day : wxDateTime();
        // The GOST R 54149-2010 OK reads the serial beside the database, so a folder with a
        // settings file is needed; both cases reuse the "clamp" folder.
        r.DB = JournalFolder("clamp", kSettings);
        {
            Report2010Wrapper dlg;
            dlg.InitDialog();
            EXPECT_EQ(dlg.m_notebook->GetSelection(), c.want_page);
            EXPECT_EQ(dlg.m_choiceUnom->GetSelection(), c.want_unom);
            EXPECT_EQ(dlg.m_spinShift[SHIFT_K0U100]->GetValue(), c.want_shift);
            EXPECT_FALSE(press_ok(dlg.m_buttonOK).shown);
        }
        EXPECT_EQ(r.CurrentPage, c.want_page);
        EXPECT_EQ(r.Unom, c.want_unom);
        EXPECT_EQ(r.K0U100, c.want_shift);
        EXPECT_EQ(r.dt_begin, want_day);
    }
}

TEST_F(ReportDialogs, DatabaseChoosersFillTheFieldOnlyAndStartWhereTheyShould)
{
    // GOST 13109-97: always in the documents folder.
    g_ReportData.DB = "/data/old.db";
    {
        HeaderWrapper dlg;
        dlg.InitDialog();
        Chooser seen;
        // Cancelling first shows the field keeps the record's database untouched.
        wxTEST_DIALOG(press(dlg.m_buttonChooseDB), ExpectChooser(&seen, ""));
        EXPECT_EQ(dlg.m_textDB->GetValue(), "/data/old.db") << "a cancelled chooser changes nothing";
        const wxString picked = m_dir.path() + "new.db";
        wxTEST_DIALOG(press(dlg.m_buttonChooseDB), ExpectChooser(&seen, picked));
        EXPECT_EQ(seen.message, L"Выберите файл");
        // The GOST 13109-97 chooser opens in the documents folder whatever the field held.
        EXPECT_EQ(folder(seen.directory), folder(g_user_dir));
        EXPECT_EQ(seen.filename, "qmt*.db");
        EXPECT_EQ(seen.wildcard, L"DB файлы (*.db)|*.db");
        // A save-style chooser with neither flag lets any name be picked; whether the file exists
        // is only checked at OK.
        EXPECT_TRUE(seen.style & wxFD_SAVE);
        EXPECT_FALSE(seen.style & (wxFD_OVERWRITE_PROMPT | wxFD_FILE_MUST_EXIST));
        EXPECT_EQ(dlg.m_textDB->GetValue(), picked);
        EXPECT_EQ(g_ReportData.DB, "/data/old.db") << "the record waits for OK";
        NO_DIALOG(press(dlg.m_buttonCancel));
    }
    EXPECT_EQ(g_ReportData.DB, "/data/old.db");

    // GOST R 54149-2010: in the folder of what the field holds.
    const wxString db = JournalFolder("journal", kSettings);
    g_Report2010Data.DB = db;
    Report2010Wrapper dlg;
    dlg.InitDialog();
    Chooser seen;
    wxTEST_DIALOG(press(dlg.m_buttonChooseDB), ExpectChooser(&seen, ""));
    // The GOST R 54149-2010 chooser opens in the folder of the database named in the field.
    EXPECT_EQ(folder(seen.directory), wxFileName(db).GetPath(wxPATH_GET_SEPARATOR));
    EXPECT_EQ(seen.filename, "qmt*.db");
    EXPECT_EQ(dlg.m_textDB->GetValue(), db);
    // With the field emptied, the chooser still opens and its pick fills the field; the starting
    // folder is not checked here.
    dlg.m_textDB->SetValue("");
    wxTEST_DIALOG(press(dlg.m_buttonChooseDB), ExpectChooser(&seen, m_dir.path() + "x.db"));
    EXPECT_EQ(dlg.m_textDB->GetValue(), m_dir.path() + "x.db");
    // Only OK writes the record, so the earlier database remains.
    EXPECT_EQ(g_Report2010Data.DB, db);
}

// The protocol title's second and third lines: bold at the normal size; the GOST 13109-97
// form keeps the default family, the GOST R 54149-2010 form sets Tahoma.
TEST_F(ReportDialogs, ProtocolTitleLinesUseEachFormsTypeface)
{
    HeaderWrapper header;
    Report2010Wrapper report2010;
    // The cases refer to the title controls of both dialogs, which therefore must exist for the
    // whole loop.
    const struct {
        const char* form;
        const TitleSheetControls& title;
        bool tahoma;
    } cases[] = {{"13109", header.m_title, false}, {"2010", report2010.m_title, true}};
    // Only the face name of this font is used in the comparisons below.
    const wxFont tahoma(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                        "Tahoma");
    for (const auto& c : cases) {
        // The first protocol line uses Tahoma in both forms.
        EXPECT_EQ(c.title.main[0]->GetFont().GetFaceName(), tahoma.GetFaceName()) << c.form;
        for (int line = 1; line <= 2; ++line) {
            const wxFont font = c.title.main[line]->GetFont();
            EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD) << c.form << line;
            EXPECT_EQ(font.GetPointSize(), wxNORMAL_FONT->GetPointSize()) << c.form << line;
            EXPECT_EQ(font.GetFaceName() == tahoma.GetFaceName(), c.tahoma)
                << c.form << line << " " << font.GetFaceName().utf8_str();
        }
    }
}

// ---------------------------------------------------------------------------------------
// GOST R 54149-2010: Report2010Wrapper

TEST_F(ReportDialogs, Report2010ShowsTheRecordAndStoresEveryControlAtOk)
{
    Report2010Settings& r = g_Report2010Data;
    // Page 4 is the last of the five; Unom 2 should show as "35".
    r.CurrentPage = 4;
    r.Unom = 2;
    r.n_Dayes = "4";
    r.dt_begin = wxDateTime(5, wxDateTime::Mar, 2014, 13, 45, 7);
    Report2010Wrapper dlg;
    EXPECT_EQ(dlg.GetTitle(), L"Данные для отчета по ГОСТ Р 54149-2010");
    ASSERT_EQ(dlg.m_notebook->GetPageCount(), 5u);
    const Texts texts = report2010_texts(dlg, r);
    ASSERT_EQ(texts.size(), 42u);
    for (size_t i = 0; i < texts.size(); ++i)
        *texts[i].second = wxString::Format(i % 5 ? "field %zu" : "", i);
    // Listed in the order of the spin controls' indexes; with 16 shifts, i - 8 sets -8 to 7 on the
    // way in and 12 - i sets 12 down to -3 on the way out, all within the spin range.
    int* const shifts[N_SHIFTS] = {&r.DUML1, &r.DUPL1, &r.DUML2, &r.DUPL2, &r.DUML3, &r.DUPL3,
                                   &r.F95M,  &r.F95P,  &r.F100M, &r.F100P, &r.K2U95, &r.K0U95,
                                   &r.K2U100, &r.K0U100, &r.FST, &r.FLT};
    for (int i = 0; i < N_SHIFTS; ++i)
        *shifts[i] = i - 8;
    dlg.InitDialog();

    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].first->GetValue(), *texts[i].second) << i;
    for (int i = 0; i < N_SHIFTS; ++i)
        EXPECT_EQ(dlg.m_spinShift[i]->GetValue(), i - 8) << i;
    EXPECT_EQ(dlg.m_notebook->GetSelection(), 4);
    EXPECT_EQ(dlg.m_choiceUnom->GetStringSelection(), "35");
    EXPECT_EQ(dlg.m_sheet.days->GetValue(), "4");
    EXPECT_EQ(dlg.m_sheet.begin->GetValue().FormatISODate(), "2014-03-05");

    // A folder holding both the database and the settings file, so OK can read the serial.
    const wxString db = JournalFolder("journal", kSettings);
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i].first->SetValue(wxString::Format(L"новое %zu", i));
    // The database field is set after the loop, so its "новое" text is replaced by a real path;
    // the check below skips that pair.
    dlg.m_textDB->SetValue(db);
    for (int i = 0; i < N_SHIFTS; ++i)
        dlg.m_spinShift[i]->SetValue(12 - i);
    dlg.m_sheet.days->SetValue("1");
    dlg.m_sheet.begin->SetValue(wxDateTime(1, wxDateTime::Dec, 2014));
    dlg.m_choiceUnom->SetSelection(3);
    dlg.m_notebook->SetSelection(1);
    EXPECT_FALSE(press_ok(dlg.m_buttonOK).shown);

    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].first != dlg.m_textDB) {
            EXPECT_EQ(*texts[i].second, wxString::Format(L"новое %zu", i)) << i;
        }
    EXPECT_EQ(r.DB, db);
    for (int i = 0; i < N_SHIFTS; ++i)
        EXPECT_EQ(*shifts[i], 12 - i) << i;
    // The serial comes from the settings file beside the chosen database.
    EXPECT_EQ(r.Serial, "A-17/3");
    EXPECT_EQ(r.n_Dayes, "1");
    EXPECT_EQ(r.dt_begin, wxDateTime(1, wxDateTime::Dec, 2014));
    EXPECT_EQ(r.Unom, 3);
    EXPECT_EQ(r.CurrentPage, 1);
}

// OK looks for the instrument's serial number in qmt_settings.xml beside the database and
// for the database itself; it stays open, with the record unchanged, without either.
TEST_F(ReportDialogs, Report2010OkNeedsTheSerialBesideAnExistingDatabase)
{
    // Whenever the database exists, every flaw in the settings search gives this one message.
    const wxString kNoSettings = L"В рабочей директории нет файлов настроек прибора!";
    const struct Case {
        const char* name;
        const char* settings;  // empty: no file
        bool database;
        const char* field;     // the database field when not the folder's database
        const char* serial;    // accepted with this serial; empty: refused
    } cases[] = {
        {"no settings file", "", true, nullptr, ""},
        {"not XML", "<Settings><Serial Value=\"5\">", true, nullptr, ""},
        {"another root", "<Config><Serial Value=\"5\"/></Config>", true, nullptr, ""},
        {"no serial", "<Settings><Other Value=\"5\"/></Settings>", true, nullptr, ""},
        {"serial only deeper down", "<Settings><Log><Serial Value=\"5\"/></Log></Settings>", true,
         nullptr, ""},
        {"the first of two serials", "<Settings><Serial Value=\"A-17\"/><Serial Value=\"B\"/></Settings>",
         true, nullptr, "A-17"},
        {"a serial without its value", "<Settings><Serial/></Settings>", true, nullptr, "1"},
        {"a bare file name", "<Settings><Serial Value=\"5\"/></Settings>", true, "qmt880_5_events.db", ""},
        {"no file name at all", "<Settings><Serial Value=\"5\"/></Settings>", true, "", ""},
        {"no database", "<Settings><Serial Value=\"5\"/></Settings>", false, nullptr, ""},
    };
    // Each case gets its own folder, j1 to j10, so no case sees another's settings file.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A serial element without a value is accepted with "1"; only the first Serial directly
        // under the Settings root is used.
        const wxString db = JournalFolder(wxString::Format("j%d", ++n), c.settings, c.database);
        // A null field means the folder's own database; an empty, non-null field leaves the
        // database text empty.
        const wxString field = c.field ? wxString(c.field) : db;
        g_Report2010Data.DB = "/before.db";
        g_Report2010Data.Serial = "before";
        g_Report2010Data.Header[0] = "kept";
        g_Report2010Data.n_Dayes = "1";
        Report2010Wrapper dlg;
        dlg.InitDialog();
        dlg.m_textDB->SetValue(field);
        dlg.m_title.header[0]->SetValue("edited");
        const Seen seen = press_ok(dlg.m_buttonOK);
        // A non-empty expected serial means the press must be accepted.
        if (*c.serial) {
            EXPECT_FALSE(seen.shown) << seen.message;
            EXPECT_EQ(g_Report2010Data.Serial, c.serial);
            // Every accepted case used the folder's database as the field, so that path is what OK
            // stores.
            EXPECT_EQ(g_Report2010Data.DB, db);
            EXPECT_EQ(g_Report2010Data.Header[0], "edited");
            continue;
        }
        EXPECT_EQ(seen.caption, L"Ошибка");
        // A bare file name and an empty field still count as having a database here, so the test
        // expects the settings message for them rather than the not-found one.
        if (c.database)
            EXPECT_EQ(seen.message, kNoSettings);
        else
            EXPECT_EQ(seen.message, wxString(L"Файл базы данных не найден:\n") + db);
        EXPECT_EQ(g_Report2010Data.Serial, "before");
        EXPECT_EQ(g_Report2010Data.DB, "/before.db");
        EXPECT_EQ(g_Report2010Data.Header[0], "kept");
    }
}

// The serial is taken before validation: a day count that fails keeps the dialog open
// with nothing else written.
TEST_F(ReportDialogs, Report2010DayCountRefusedAfterTheSerialWasRead)
{
    g_Report2010Data.n_Dayes = "2";
    g_Report2010Data.Serial = "before";
    // The record's database folder holds the settings file, so the serial can be read before the
    // days validator refuses.
    g_Report2010Data.DB = JournalFolder("journal", kSettings);
    Report2010Wrapper dlg;
    dlg.InitDialog();
    dlg.m_sheet.days->SetValue("8");
    const Seen seen = press_ok(dlg.m_buttonOK);
    EXPECT_EQ(seen.message, "'8' is invalid input ( 1 - 7 )");
    EXPECT_EQ(seen.caption, "Validation conflict");
    EXPECT_EQ(g_Report2010Data.n_Dayes, "2");
    // The day count stays "2", yet Serial already holds the file's value.
    EXPECT_EQ(g_Report2010Data.Serial, "A-17/3");
}

} // namespace
