// The start's box for a settings file that the workstation cannot take, as the screen shows
// it (the test runs on an X server of its own: 1024 x 768 and 1280 x 1024, with and without
// a window manager): what is wrong with the file and the name it was moved to show whole,
// the box keeps the size its contents ask for, and Return answers it. So do the program's
// other boxes with long file names.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/apptrait.h>
#include <wx/display.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "database/appstate.h"
#include "device/globals.h"
#include "shell/app.h"
#include "setup/reportdialogs.h"
#include "shell/gtkwindows.h"
#include "tests/gtk_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/test_support.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::pump_until;

constexpr int kWaitMs = 30000;

wxString rect_text(const wxRect& r)
{
    return wxString::Format("(%d,%d %dx%d)", r.x, r.y, r.width, r.height);
}

// A window's place on the screen settles once it has been mapped, no window manager has
// moved or resized it for this long, and GTK has laid it out at the size its contents ask
// for (on a busy machine GTK's layout can lag far behind the window's size).
constexpr std::chrono::milliseconds kSettled(300);

// The message box that the start opens, as the user saw it once it had settled on the
// screen, and whether Return answered it.
struct SeenBox {
    bool settled = false;
    wxRect frame;
    testsupport::BoxView view;
    bool return_answered = false;
};

// Watches the box the code under test opens modally (it really shows: no test hook
// answers it): once it is mapped and its frame has not changed for kSettled, within
// kWaitMs, takes what it shows and presses Return in it. A box that Return leaves open is
// closed after kWaitMs, so that the test goes on and fails.
class BoxWatch : public wxTimer, public wxModalDialogHook {
public:
    BoxWatch()
    {
        Register();
        Start(20);
    }
    ~BoxWatch() override
    {
        Stop();
        Unregister();
    }
    const std::vector<SeenBox>& seen() const { return m_seen; }

protected:
    int Enter(wxDialog* dialog) override
    {
        m_box = dialog;
        m_since = std::chrono::steady_clock::now();
        m_frame.reset();
        m_pressed = m_closed = false;
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog != m_box)
            return;
        if (m_pressed && !m_closed)
            m_seen.back().return_answered = true;
        m_box = nullptr;
    }

    void Notify() override
    {
        if (!m_box || !m_box->GetHandle())
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool late = now - m_since >= std::chrono::milliseconds(kWaitMs);
        if (m_pressed) {
            if (late && !m_closed) {   // Return did not answer it
                m_closed = true;
                if (m_box->IsModal())
                    m_box->EndModal(wxID_CANCEL);
                else
                    gtkwindows::close_message_box(m_box->GetHandle());
            }
            return;
        }
        const std::optional<wxRect> frame = testsupport::mapped_frame(m_box);
        if (!frame || frame != m_frame) {
            m_frame = frame;
            m_frameSince = now;
        }
        const std::optional<testsupport::BoxView> laid = testsupport::box_view(m_box);
        const bool settled = frame && now - m_frameSince >= kSettled && laid && laid->size == laid->natural;
        if (!settled && !late)
            return;
        SeenBox s;
        s.settled = settled;
        s.frame = frame.value_or(wxRect());
        s.view = testsupport::box_view(m_box).value_or(testsupport::BoxView());
        m_seen.push_back(s);
        m_pressed = true;
        m_since = now;
        testsupport::press_return(m_box);
    }

private:
    std::vector<SeenBox> m_seen;
    wxDialog* m_box = nullptr;
    std::chrono::steady_clock::time_point m_since, m_frameSince;
    std::optional<wxRect> m_frame;
    bool m_pressed = false;   // Return was pressed in it
    bool m_closed = false;    // closed since Return did not answer it
};

// Where a box that never settled was last seen, and how it was laid out.
std::string unsettled(const SeenBox& box)
{
    return wxString::Format("the box never settled on the screen within %d ms, last seen at %s, "
                            "laid out at %dx%d for %dx%d",
                            kWaitMs, rect_text(box.frame), box.view.size.x, box.view.size.y,
                            box.view.natural.x, box.view.natural.y)
        .utf8_string();
}

// The start as the program makes it: its main window (as large as the program opens it)
// shown, the settings folder in a home folder of its own.
class SettingsBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        const wxSize screen = wxDisplay(0u).GetGeometry().GetSize();
        ASSERT_TRUE(screen == wxSize(1024, 768) || screen == wxSize(1280, 1024))
            << "run on a 1024 x 768 or a 1280 x 1024 screen";
        m_savedDir = g_settings_dir;
        m_savedFrame = g_frame;
        m_frame = new wxFrame(nullptr, wxID_ANY, "qmt-desk", wxDefaultPosition, wxSize(1024, 768));
        m_frame->Show();
        ASSERT_TRUE(pump_until([this] { return m_frame->IsShownOnScreen(); }, kWaitMs));
        g_frame = m_frame;
    }
    void TearDown() override
    {
        g_settings_dir = m_savedDir;
        g_frame = m_savedFrame;
        if (m_frame)
            m_frame->Destroy();
        wxSafeYield(nullptr, true);
    }

    wxFrame* m_frame = nullptr;
    wxString m_savedDir;
    wxEvtHandler* m_savedFrame = nullptr;
};

// A path of `length` characters in folders of 200 (each name 199 characters without a break)
// beneath `top`.
wxString long_path(const wxString& top, size_t length)
{
    wxString path = top;
    while (path.length() + 200 < length)
        path << wxString('h', 199) << "/";
    path << wxString('h', length - path.length());
    return path;
}

// Logs through the log target that the program makes (the toolkit asks the application's
// traits for it when the program logs first) and shows what is pending.
void log_as_the_program(const std::function<void()>& log)
{
    wxLog* previous = wxLog::SetActiveTarget(wxTheApp->GetTraits()->CreateLogTarget());
    log();
    wxLog::FlushActive();
    delete wxLog::SetActiveTarget(previous);
}

// The other boxes of the program, each with a long file name: the report-data dialogs'
// missing database, a box of the program's own and an error the program logs, alone or
// after SQLite's words (a file that is no database given to the export). Each shows its
// text whole, and the earlier logged words beneath it (wrapped within a folder's name, or in
// an area that scrolls to every line of a text taller than the screen), stays within the
// screen with its OK button, and Return answers it.
TEST_F(SettingsBox, EveryOtherBoxWrapsAndScrollsWithinTheScreen)
{
    const struct Case {
        const char* name;
        size_t length;   // of the path
        std::function<void(const wxString& path)> show;
        std::function<wxString(const wxString& path)> text;
        std::function<wxString(const wxString& path)> beneath = nullptr;
    } cases[] = {
        {"a database of 3000 characters not found", 3000,
         [this](const wxString& path) { report_database_exists(m_frame, path); },
         [](const wxString& path) { return wxString(L"Файл базы данных не найден:\n") + path; }},
        {"a box with folders of 200 characters", 700,
         [this](const wxString& path) {
             wxMessageBox(wxString(L"Не удалось открыть ") + path, L"Ошибка", wxOK | wxICON_ERROR, m_frame);
         },
         [](const wxString& path) { return wxString(L"Не удалось открыть ") + path; }},
        {"a logged error with folders of 200 characters", 700,
         [](const wxString& path) {
             log_as_the_program([&path] { wxLogError(L"Не удалось записать файл настроек отчета %s", path); });
         },
         [](const wxString& path) { return wxString(L"Не удалось записать файл настроек отчета ") + path; }},
        {"SQLite's words and a logged error, a path of 3000 characters", 3000,
         [](const wxString& path) {
             log_as_the_program([&path] {
                 wxLogMessage("%s: 26:file is not a database", path);
                 wxLogError(L"Файл %s не является базой данных", path);
             });
         },
         [](const wxString& path) { return wxString(L"Файл ") + path + L" не является базой данных"; },
         [](const wxString& path) { return path + ": 26:file is not a database"; }},
    };
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString path = long_path("/tmp/", c.length);
        ASSERT_EQ(path.length(), c.length);
        BoxWatch watch;
        c.show(path);
        ASSERT_EQ(watch.seen().size(), 1u) << "one box";
        const SeenBox& box = watch.seen()[0];
        ASSERT_TRUE(box.settled) << unsettled(box);
        ASSERT_EQ(box.view.texts.size(), c.beneath ? 2u : 1u);
        EXPECT_EQ(box.view.texts[0].text, c.text(path));
        if (c.beneath) {
            EXPECT_EQ(box.view.texts[1].text, c.beneath(path));
        }
        for (const testsupport::ShownText& t : box.view.texts)
            EXPECT_EQ(t.cut, "") << "\"" << t.text << "\" does not show whole";
        EXPECT_TRUE(area.Contains(box.frame))
            << "the box at " << rect_text(box.frame) << " leaves the work area " << rect_text(area);
        EXPECT_TRUE(box.view.ok_shown) << "its OK button does not show";
        EXPECT_TRUE(box.return_answered) << "Return did not answer the box";
    }
}

// A settings file that cannot be taken, of a user whose home folder has a long name (also
// one of up to 220 characters without a break, which wraps within itself, and home paths of
// 700 and 4000 characters, whose text is taller than a screen): the box says in its own
// text, whole, what is wrong with the file (with a line number of up to five digits), and
// beneath it, whole or in an area that scrolls to every line of it, the name the file was
// moved to and the parser's words; it stays within the screen at the size its contents ask
// for, its OK button shows, the keyboard's focus is on OK, and Return answers it.
TEST_F(SettingsBox, SaysWhatIsWrongAndWhereTheFileWentWhole)
{
    const auto cut_at = [](int line) {
        return "<qmt-desk-settings>" + std::string(line - 1, '\n') + "<Data><Data_Item a=";
    };
    const struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* why;
        const char* parser;   // after "<path>:"; none when the file parsed
        std::string user = "operator.workstation-3";   // the home folder's name
        size_t home_length = 0;   // else the home folder's path this long, in folders of 200
    } cases[] = {
        {"a file of many instruments cut off at line 1203", cut_at(1203),
         L"Файл настроек не является правильным XML: в строке 1203 тег не закрыт: файл обрывается",
         "1203: unclosed token"},
        {"cut off at line 10203", cut_at(10203),
         L"Файл настроек не является правильным XML: в строке 10203 тег не закрыт: файл обрывается",
         "10203: unclosed token"},
        {"a wrong byte", "<qmt-desk-settings>\n\n\xff\xfe</qmt-desk-settings>",
         L"Файл настроек не является правильным XML: в строке 3 недопустимый символ",
         "3: not well-formed (invalid token)"},
        {"another encoding than declared",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<qmt-desk-settings/>",
         L"Файл настроек не является правильным XML: в строке 1 кодировка не та, что объявлена",
         "1: encoding specified in XML declaration is incorrect"},
        {"another root element", "<other-settings><Data><Data_Item/></Data></other-settings>",
         L"Файл настроек не подходит этой программе: его корневой элемент <other-settings>, а не "
         L"<qmt-desk-settings>",
         nullptr},
        {"a home folder named with 120 characters without a break",
         "<other-settings><Data><Data_Item/></Data></other-settings>",
         L"Файл настроек не подходит этой программе: его корневой элемент <other-settings>, а не "
         L"<qmt-desk-settings>",
         nullptr, std::string(120, 'o')},
        {"a home folder named with 220 characters without a break", cut_at(1203),
         L"Файл настроек не является правильным XML: в строке 1203 тег не закрыт: файл обрывается",
         "1203: unclosed token", std::string(220, 'o')},
        {"a home path of 700 characters", cut_at(1203),
         L"Файл настроек не является правильным XML: в строке 1203 тег не закрыт: файл обрывается",
         "1203: unclosed token", "", 700},
        {"a home path of 4000 characters", cut_at(1203),
         L"Файл настроек не является правильным XML: в строке 1203 тег не закрыт: файл обрывается",
         "1203: unclosed token", "", 4000},
    };
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home("settings-box");
        wxString user = c.user;
        if (c.home_length > 0) {
            const size_t start = (home.path() + "home/").length();
            ASSERT_LT(start + 1, c.home_length);
            user.clear();
            size_t left = c.home_length - start;
            for (; left > 200; left -= 200)
                user << wxString('h', 199) << "/";
            user << wxString('h', left);
        }
        const wxString home_path = home.path() + "home/" + user;
        if (c.home_length > 0) {
            ASSERT_EQ(home_path.length(), c.home_length);
        }
        const wxString folder = home_path + "/.qmt-desk/";
        ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        g_settings_dir = folder;
        const wxString path = folder + g_settingsFileName;
        ASSERT_EQ(wxFFile(path, "wb").Write(c.bytes.data(), c.bytes.size()), c.bytes.size());

        BoxWatch watch;
        wxGetApp().ReadSettingsFile();
        wxGetApp().ShowSettingsNotices();

        const std::vector<wxString> files = testsupport::files_in(folder);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_TRUE(files[0].StartsWith("qmt_desk_ini.xml.unreadable-")) << files[0];
        wxString beneath = wxString::Format(L"Файл настроек %s переименован в %s; программа "
                                            L"запускается без приборов.",
                                            path, folder + files[0]);
        if (c.parser)
            beneath << "\n" << path << ":" << c.parser;

        ASSERT_EQ(watch.seen().size(), 1u) << "one box";
        const SeenBox& box = watch.seen()[0];
        ASSERT_TRUE(box.settled) << unsettled(box);
        ASSERT_EQ(box.view.texts.size(), 2u);
        EXPECT_EQ(box.view.texts[0].text, wxString(c.why));
        EXPECT_EQ(box.view.texts[1].text, beneath);
        for (const testsupport::ShownText& t : box.view.texts)
            EXPECT_EQ(t.cut, "") << "\"" << t.text << "\" does not show whole";
        EXPECT_TRUE(area.Contains(box.frame))
            << "the box at " << rect_text(box.frame) << " leaves the work area " << rect_text(area);
        EXPECT_TRUE(box.view.ok_shown) << "its OK button does not show";
        // A text taller than every screen of the test, which only scrolling keeps whole.
        if (c.home_length >= 4000) {
            EXPECT_TRUE(box.view.texts[1].scrolls) << "the text beneath does not scroll";
        }
        EXPECT_TRUE(box.view.focus_on_ok) << "the keyboard's focus is not on OK";
        EXPECT_TRUE(box.return_answered) << "Return did not answer the box";
    }
}

} // namespace
