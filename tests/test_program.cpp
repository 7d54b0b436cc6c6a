// The workstation as a whole process: a termination signal closes it in order, and a
// process killed at any moment leaves a database that is whole and goes on at the restart.
// qmt-desk runs under the test's display with a home folder of its own and one simulated
// instrument served from this process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <wx/filename.h>
#include <wx/xml/xml.h>

#include "tests/test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::read_file;
using testsupport::settings_xml;
using testsupport::TcpInstrument;
using testsupport::TempDir;
using testsupport::write_file;

constexpr int kWaitMs = 30000;
// A start of the program on a busy machine (the toolkit, the settings, the first cycle and
// the first store, or a sanitized build beside other tests): what a test waits for before
// it ends the program.
constexpr int kStartMs = 180000;

// What the test puts into every settings file it writes, and the program's write leaves out
// (it keeps only what it knows): the file without it is the program's.
const char kTestsMark[] = "<WrittenByTheTest/>";

bool wait_for(const std::function<bool()>& done, int ms = kWaitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The first column of the first row, or -1 (also for a text that is not a number).
long long query_int(const wxString& path, const char* sql)
{
    sqlite3* db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(path.utf8_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

std::string integrity(const wxString& path)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    // Read-write: a journal left by the killed writer is rolled back, as the next writer
    // would do.
    if (sqlite3_open_v2(path.utf8_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

// A home folder with the workstation's settings (one instrument reached over TCP, fast
// ticks) and a documents folder of its own.
bool waits_for_a_writer(pid_t pid);

class Desk : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bin = std::getenv("QMT_DESK_BIN");
        if (!m_bin)
            GTEST_SKIP() << "QMT_DESK_BIN not set";
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(m_inst.started);
        write_file(Home() + ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/docs\"\n");
        wxFileName::Mkdir(Docs(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        WriteSettings();
    }

    // One instrument reached over TCP, fast ticks.
    void WriteSettings()
    {
        const wxString body = "<m_collector_interval Value=\"1000\"/>"
                              "<m_store_interval Value=\"1000\"/>"
                              "<m_force_interval Value=\"0\"/><Data><Data_Item>"
                              "<m_Rejim Value=\"feeder\"/><m_Connection Value=\"1\"/>"
                              "<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"
                              "<m_str_serial Value=\"00001\"/><m_DB_suffix Value=\"_00001\"/>"
                              "</Data_Item></Data>";
        write_file(Settings(), settings_xml(kTestsMark + body));
    }

    // Whether the program wrote the settings file that the test wrote before the start: the
    // test's mark is gone, and the layout is the program's (one element a line; the test
    // writes them all on one).
    bool ProgramWroteSettings() const
    {
        const wxString text = read_file(Settings());
        return !text.Contains(kTestsMark) && text.Contains("\n  <m_collector_interval Value=\"");
    }

    void TearDown() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    wxString Home() const { return m_home.path(); }
    wxString Docs() const { return Home() + "docs/"; }
    wxString Settings() const { return Home() + ".qmt-desk/qmt_desk_ini.xml"; }
    wxString Db() const { return Docs() + "qmt880_00001.db"; }
    wxString Errors() const { return Home() + "stderr.txt"; }
    long long Rows() const { return query_int(Db(), "SELECT COUNT(*) FROM Base;"); }

    // The premise of a test that ends the program: at least `rows` snapshots stored, waited
    // for as long as a busy machine's start may take; a failure says what the program said.
    ::testing::AssertionResult StoredRows(long long rows) const
    {
        if (wait_for([&] { return Rows() >= rows; }, kStartMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "snapshots stored: " << Rows() << ", not " << rows << " within " << kStartMs / 1000
               << " s of the start; the program said:\n" << read_file(Errors());
    }

    // Starts qmt-desk with HOME = the home folder, its standard error into Errors(); on the
    // X display given, else on the test's.
    void Start(const std::string& display = std::string())
    {
        m_pid = Spawn(Errors(), display);
        ASSERT_NE(m_pid, -1);
    }

    // Starts qmt-desk held at a known point of its start, long before the window: the
    // toolkit's opening of ~/.Xdefaults, made a pipe that nobody writes. An empty file
    // takes the pipe's place, so that the opening, resumed or started again after a
    // signal, finds the file at once.
    void StartHeldBeforeTheWindow()
    {
        const wxString defaults = Home() + ".Xdefaults";
        ASSERT_EQ(mkfifo(defaults.fn_str(), 0644), 0) << strerror(errno);
        Start();
        const bool held = wait_for([&] { return waits_for_a_writer(m_pid); });
        const wxString empty = Home() + "empty";
        write_file(empty, "");
        ASSERT_EQ(rename(empty.fn_str(), defaults.fn_str()), 0) << strerror(errno);
        ASSERT_TRUE(held) << "the start never opened " << defaults;
    }

    // Another qmt-desk under the same home folder, its standard error into `errors`.
    pid_t Spawn(const wxString& errors, const std::string& display = std::string())
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0 &&
                (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0))
                env.emplace_back(*e);
        env.push_back("HOME=" + m_home.path().BeforeLast('/').ToStdString());
        if (!display.empty())
            env.push_back("DISPLAY=" + display);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string bin = m_bin;
        char* argv[] = {&bin[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.fn_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Not the test's own output: a workstation outliving a crashed test must not hold
        // the test runner's pipe open.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, m_bin, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        return rc == 0 ? pid : -1;
    }

    // The exit status, or -1 when the process is still running after `ms`.
    int WaitExit(int ms)
    {
        int status = 0;
        const bool ended = wait_for([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, ms);
        if (!ended)
            return -1;
        m_pid = -1;
        return status;
    }

    const char* m_bin = nullptr;
    TempDir m_home{"desk"};
    TcpInstrument m_inst{60};
    pid_t m_pid = -1;
};

// SIGTERM, SIGINT and SIGHUP close the workstation in order and in bounded time: the
// threads end and write what they hold, the settings file is written, the exit is clean.
TEST_F(Desk, TerminationSignalsCloseInOrder)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        WriteSettings();
        const long long before = std::max(Rows(), 0LL);
        Start();
        ASSERT_TRUE(StoredRows(before + 2));
        kill(m_pid, sig);
        const int status = WaitExit(15000);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const wxString errors = read_file(Errors());
        EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", sig)), wxNOT_FOUND);
        EXPECT_NE(errors.Find(" finished."), wxNOT_FOUND) << "the thread ended in order";
        // Written by this run, the instrument kept.
        const wxString settings = read_file(Settings());
        EXPECT_TRUE(ProgramWroteSettings()) << settings;
        EXPECT_NE(settings.Find("\n  <m_collector_interval Value=\"1000\"/>"), wxNOT_FOUND);
        EXPECT_NE(settings.Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"),
                  wxNOT_FOUND);
        EXPECT_EQ(integrity(Db()), "ok");
        wxRemoveFile(Errors());
    }
}

// Whether the process's main thread waits in the opening of a pipe that nobody writes.
bool waits_for_a_writer(pid_t pid)
{
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where == "wait_for_partner";
}

// A termination signal while the start is still under way (a logout right after the login,
// on a busy machine) closes in order once the start is done: status 0, not death by the
// signal, and the settings that were read are written back, not the defaults. The start is
// held at a known point, long before the window: the toolkit's opening of ~/.Xdefaults,
// made a pipe that nobody writes. An empty file takes the pipe's place, and the signal comes
// while the opening still waits on the pipe; resumed after the signal, it finds the file.
TEST_F(Desk, ATerminationSignalDuringTheStartClosesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartHeldBeforeTheWindow());
    kill(m_pid, SIGTERM);

    const int status = WaitExit(60000);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "") << " " << status;
    const wxString errors = read_file(Errors());
    EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", SIGTERM)), wxNOT_FOUND)
        << errors;
    EXPECT_EQ(errors.Find("closing did not end in time"), wxNOT_FOUND) << errors;
    // Written by this run from what it read: the instrument and the intervals kept.
    const wxString settings = read_file(Settings());
    EXPECT_TRUE(ProgramWroteSettings()) << settings;
    EXPECT_NE(settings.Find("\n  <m_collector_interval Value=\"1000\"/>"), wxNOT_FOUND);
    EXPECT_NE(settings.Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"), wxNOT_FOUND);
}

// A start and a close keep every file of the user's beside the settings file, whatever its
// name; what a save killed part-way left goes.
TEST_F(Desk, TheUsersFilesBesideTheSettingsStay)
{
    const std::vector<wxString> users = {"qmt_desk_ini.xml.backup", "qmt_desk_ini.xml.BACKUP",
                                         "qmt_desk_ini.xml.old123", "qmt_desk_ini.xml.a1B2c3"};
    const wxString folder = wxFileName(Settings()).GetPath(wxPATH_GET_SEPARATOR);
    for (const wxString& name : users)
        write_file(folder + name, "the user's");
    testsupport::ChildWriter killed(Settings());
    ASSERT_FALSE(killed.temporary().empty());
    killed.Kill();
    ASSERT_TRUE(wxFileName::FileExists(killed.temporary()));

    Start();
    ASSERT_TRUE(StoredRows(1));
    kill(m_pid, SIGTERM);
    ASSERT_NE(WaitExit(15000), -1) << "still running";
    EXPECT_TRUE(ProgramWroteSettings()) << read_file(Settings());
    std::vector<wxString> left = testsupport::files_in(folder);
    std::sort(left.begin(), left.end());
    std::vector<wxString> expected = users;
    expected.push_back("qmt_desk_ini.xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// A settings file that another program changes while the workstation runs is not the one
// it read: the close after a signal moves it aside, says where on standard error, and
// writes its own.
TEST_F(Desk, ASettingsFileChangedWhileItRunsIsSetAsideAtTheClose)
{
    Start();
    ASSERT_TRUE(StoredRows(1));
    const wxString changed = settings_xml("<m_collector_interval Value=\"5000\"/>");
    write_file(Settings(), changed);
    kill(m_pid, SIGTERM);
    ASSERT_NE(WaitExit(15000), -1) << "still running";

    EXPECT_TRUE(ProgramWroteSettings()) << read_file(Settings());
    EXPECT_NE(read_file(Settings()).Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"),
              wxNOT_FOUND);
    const wxString folder = wxFileName(Settings()).GetPath(wxPATH_GET_SEPARATOR);
    std::vector<wxString> aside;
    for (const wxString& name : testsupport::files_in(folder))
        if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
            aside.push_back(folder + name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), changed);
    EXPECT_NE(read_file(Errors()).Find(L"Файл настроек " + Settings() + L" изменен после запуска "
                                       L"программы; он переименован в " + aside[0]),
              wxNOT_FOUND)
        << read_file(Errors());
}

// Snapshots that cannot be written at the end (another program holds the database locked
// past the last wait) are said once on standard error, not once by the thread's end and
// again by its writer's.
TEST_F(Desk, SnapshotsNotWrittenAtTheEndAreSaidOnce)
{
    Start();
    ASSERT_TRUE(StoredRows(2));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Db().utf8_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    const int locked = sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO Events (EventType) VALUES (2);",
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(locked, SQLITE_OK) << sqlite3_errmsg(other);
    // A store tick met the lock: snapshots now wait in memory.
    const bool waiting = locked == SQLITE_OK &&
                         wait_for([&] { return read_file(Errors()).Find("WriteSqlBufToDB5:") != wxNOT_FOUND; });
    EXPECT_TRUE(waiting) << read_file(Errors());
    kill(m_pid, SIGTERM);
    const int status = WaitExit(15000);
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_NE(status, -1) << "still running";

    const wxString errors = read_file(Errors());
    ASSERT_TRUE(waiting) << errors;
    int said = 0;
    for (const wxString& line : wxSplit(errors, '\n', '\0'))
        said += line.Contains(L"Срезов данных, не записанных в " + Db() + ": ");
    EXPECT_EQ(said, 1) << errors;
    EXPECT_TRUE(ProgramWroteSettings()) << read_file(Settings());
}

// The program's top-level windows on the test's display, as the X server knows them
// (there is no window manager: they are children of the root window).
class Screen {
public:
    explicit Screen(const char* display = nullptr) : m_display(XOpenDisplay(display))
    {
        // Other test programs share the display: a window listed by XQueryTree may be gone
        // by the time it is asked about. Xlib's default handler would end this process
        // (and leave qmt-desk running); the failed call's result already says "skip it".
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool Ok() const { return m_display != nullptr; }

    // The mapped windows of process `pid` with their titles.
    std::vector<std::pair<Window, std::string>> Windows(pid_t pid)
    {
        std::vector<std::pair<Window, std::string>> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return found;
        const Atom pid_atom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom name_atom = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            if (Cardinal(children[i], pid_atom) != static_cast<long>(pid))
                continue;
            found.emplace_back(children[i], Text(children[i], name_atom, utf8));
        }
        if (children)
            XFree(children);
        return found;
    }

    // Their titles, for a failure's message.
    std::string Titles(pid_t pid)
    {
        std::string all;
        for (const auto& w : Windows(pid))
            all += "\"" + w.second + "\" ";
        return all;
    }

    // The mapped window of process `pid` with that title, or 0.
    Window Titled(pid_t pid, const std::string& title)
    {
        for (const auto& w : Windows(pid))
            if (w.second == title)
                return w.first;
        return 0;
    }

    // The window's place and size on the screen (there is no window manager to move it).
    bool Geometry(Window w, XWindowAttributes& attributes)
    {
        return XGetWindowAttributes(m_display, w, &attributes) != 0;
    }

    // A click of the first mouse button and a key, as the user's devices give them
    // (XTest), to whichever window the X server gives them.
    void Click(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }
    void Key(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

    // The keyboard given to the window, as a window manager gives it to the one the user
    // picks: keys reach it wherever the pointer is.
    void Focus(Window w)
    {
        XSetInputFocus(m_display, w, RevertToPointerRoot, CurrentTime);
        XSync(m_display, False);
    }

    // A window of the test's own over `w`, as another program's window covers it.
    Window Cover(Window w)
    {
        XWindowAttributes at{};
        XGetWindowAttributes(m_display, w, &at);
        const Window cover = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), at.x,
                                                 at.y, at.width, at.height, 0, 0, 0);
        XMapRaised(m_display, cover);
        XSync(m_display, False);
        return cover;
    }
    void Destroy(Window w)
    {
        XDestroyWindow(m_display, w);
        XSync(m_display, False);
    }

    // Whether `upper` is stacked above `lower` (the root's children, bottom first).
    bool IsOver(Window upper, Window lower)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return false;
        int up = -1, low = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upper)
                up = static_cast<int>(i);
            if (children[i] == lower)
                low = static_cast<int>(i);
        }
        if (children)
            XFree(children);
        return up >= 0 && low >= 0 && up > low;
    }

    // What a window manager sends when the user clicks a window's close box.
    void AskToClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &e);
        XFlush(m_display);
    }

    // Under a window manager (EWMH): the top-level windows of process `pid` it manages,
    // with their titles (the root's children are its frames, not them).
    std::vector<std::pair<Window, std::string>> Managed(pid_t pid)
    {
        std::vector<std::pair<Window, std::string>> found;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, "_NET_CLIENT_LIST", False), 0, 4096, False,
                               XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
            data && format == 32) {
            const Atom pid_atom = XInternAtom(m_display, "_NET_WM_PID", False);
            const Atom name_atom = XInternAtom(m_display, "_NET_WM_NAME", False);
            const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
            for (unsigned long i = 0; i < items; ++i) {
                const Window w = reinterpret_cast<Window*>(data)[i];
                if (Cardinal(w, pid_atom) == static_cast<long>(pid))
                    found.emplace_back(w, Text(w, name_atom, utf8));
            }
        }
        if (data)
            XFree(data);
        return found;
    }

    // The desktop the window manager shows, how many it has, the one it puts `w` on (-1
    // where it does not say), and a change of the one shown as a pager asks for it.
    long CurrentDesktop()
    {
        return Cardinal(DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_CURRENT_DESKTOP", False));
    }
    long Desktops()
    {
        return Cardinal(DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_NUMBER_OF_DESKTOPS", False));
    }
    long DesktopOf(Window w) { return Cardinal(w, XInternAtom(m_display, "_NET_WM_DESKTOP", False)); }
    void ShowDesktop(long desktop)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = DefaultRootWindow(m_display);
        e.xclient.message_type = XInternAtom(m_display, "_NET_CURRENT_DESKTOP", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = desktop;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(m_display);
    }
    bool Viewable(Window w)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, w, &attributes) && attributes.map_state == IsViewable;
    }

private:
    long Cardinal(Window w, Atom property)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        long value = -1;
        if (XGetWindowProperty(m_display, w, property, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data && items == 1 && format == 32)
            value = *reinterpret_cast<long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    std::string Text(Window w, Atom property, Atom type_wanted)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(m_display, w, property, 0, 1024, False, type_wanted, &type, &format,
                               &items, &after, &data) == Success &&
            data && format == 8)
            text.assign(reinterpret_cast<const char*>(data), items);
        if (data)
            XFree(data);
        return text;
    }

    Display* m_display;
};

// An X server of the test's own (Xvfb, as the suite's), which the test ends under the
// program as a logout does. display() is empty when it could not be started.
class OwnServer {
public:
    OwnServer()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server writes its display's number to descriptor 3 once it takes clients.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        char c = 0;
        while (m_pid > 0 && Clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (c == '\n' && !number.empty())
            m_display = ":" + number;
    }
    ~OwnServer() { End(); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    const std::string& display() const { return m_display; }
    // Ends the server as a logout does, and waits for it to be gone.
    void End()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        if (!wait_for([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 10000)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Each file in `folder` as the system tells it apart from its earlier self; a database's
// side files, which come and go with every write of the program that runs, left out.
std::vector<std::string> file_states(const wxString& folder)
{
    std::vector<std::string> states;
    for (const wxString& name : testsupport::files_in(folder)) {
        if (name.EndsWith("-journal") || name.EndsWith("-wal") || name.EndsWith("-shm"))
            continue;
        struct stat st {};
        std::string state = std::string(name.utf8_str());
        if (::lstat((folder + name).fn_str(), &st) == 0 && !name.EndsWith(".db"))
            state += " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        states.push_back(state);
    }
    std::sort(states.begin(), states.end());
    return states;
}

// A process of the program's the test started, killed where the test ends before it did.
struct Process {
    pid_t pid = -1;
    ~Process()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A second start under the same home folder (a second click on the launcher) says in a box
// that the program runs already, brings the running one's window forward and ends: it
// reads no instrument and writes no file, and the first goes on untouched.
TEST_F(Desk, ASecondStartOnlySaysThatTheProgramRuns)
{
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    Start();
    Window frame = 0;
    ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }, kStartMs))
        << read_file(Errors());
    ASSERT_TRUE(StoredRows(2));
    ASSERT_EQ(m_inst.inst.max_open_connections(), 1);
    const wxString folder = wxFileName(Settings()).GetPath(wxPATH_GET_SEPARATOR);
    const std::vector<std::string> settings_before = file_states(folder);
    const std::vector<std::string> docs_before = file_states(Docs());
    const wxString settings_text = read_file(Settings());
    const Window cover = screen.Cover(frame);
    ASSERT_TRUE(screen.IsOver(cover, frame));

    Process second;
    const wxString second_errors = Home() + "second.txt";
    second.pid = Spawn(second_errors);
    ASSERT_NE(second.pid, -1);
    Window box = 0;
    ASSERT_TRUE(wait_for([&] { return (box = screen.Titled(second.pid, "qmt-desk")) != 0; }, kStartMs))
        << "no box; the second start said:\n" << read_file(second_errors);
    EXPECT_NE(read_file(second_errors).Find(L"Программа qmt-desk уже запущена"), wxNOT_FOUND)
        << read_file(second_errors);
    // Return answers it; given again while the box is still there (a key that came before
    // the box had the keyboard).
    int status = 0;
    const auto ended = [&] { return waitpid(second.pid, &status, WNOHANG) == second.pid; };
    bool gone = false;
    for (int i = 0; i < 10 && !gone; ++i) {
        screen.Focus(box);
        screen.Key(XK_Return);
        gone = wait_for(ended, 3000);
    }
    ASSERT_TRUE(gone) << "the second start did not end; open: " << screen.Titles(second.pid);
    second.pid = -1;
    EXPECT_TRUE(wait_for([&] { return screen.IsOver(frame, cover); }))
        << "the running window was not brought forward";
    screen.Destroy(cover);

    EXPECT_EQ(m_inst.inst.max_open_connections(), 1) << "the second start opened a link";
    EXPECT_EQ(file_states(folder), settings_before) << "the second start wrote a settings file";
    EXPECT_EQ(file_states(Docs()), docs_before) << "the second start made a file";
    EXPECT_EQ(read_file(Settings()), settings_text);
    // The first goes on storing, and closes in order.
    EXPECT_EQ(waitpid(m_pid, nullptr, WNOHANG), 0) << "the first one ended";
    EXPECT_TRUE(StoredRows(Rows() + 2));
    kill(m_pid, SIGTERM);
    status = WaitExit(20000);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(ProgramWroteSettings()) << read_file(Settings());
}

// A second start while the running copy is ending (a logout's signal, the exit question
// answered) does not take that copy's window for the program's, which would leave the user
// with none once the exit is over: whether the exit began before its call or while its box
// was open, it waits for the exit to end with no box (an open one goes), then starts as
// the program: its own window, its instrument read. The first is held in its exit until the
// second is seen waiting: its settings file changed by another program, the exit's save
// sets it aside, and the note of its new name, made a pipe that nobody reads, holds the
// save in its opening.
TEST_F(Desk, ASecondStartDuringTheExitStartsOnceTheExitIsOver)
{
    const struct {
        const char* what;
        bool box_first;
    } cases[] = {
        {"the exit began before the second start called", false},
        {"the exit began while the second start's box was open", true},
    };
    const wxString runs = L"Программа qmt-desk уже запущена";
    const wxString waits = L"Программа qmt-desk закрывается: запуск, когда она закроется";
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wxRemoveFile(Errors());
        WriteSettings();
        Start();
        ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, "qmt-desk") != 0; }, kStartMs))
            << read_file(Errors());
        ASSERT_TRUE(StoredRows(std::max(Rows(), 0LL) + 1));
        Process first{m_pid}, second;
        m_pid = -1;
        const wxString second_errors = Home() + "second.txt";
        wxRemoveFile(second_errors);
        // The first's exit begins, and holds there for as long as the test needs.
        const wxString note = Settings() + ".untold";
        const auto hold_in_exit = [&] {
            write_file(Settings(), settings_xml("<m_collector_interval Value=\"5000\"/>"));
            if (mkfifo(note.fn_str(), 0600) != 0)
                return false;
            kill(first.pid, SIGTERM);
            return wait_for([&] { return waits_for_a_writer(first.pid); });
        };
        // The note's reader, open until the first has ended: the note's write must find one.
        struct Reader {
            int fd = -1;
            ~Reader()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } reader;
        const auto release_exit = [&] {
            reader.fd = ::open(note.fn_str(), O_RDONLY | O_NONBLOCK);
            ::unlink(note.fn_str());
            return reader.fd >= 0 && wait_for([&] { return !waits_for_a_writer(first.pid); });
        };
        if (!c.box_first) {
            ASSERT_TRUE(hold_in_exit()) << "the first's exit was not held; it said:\n" << read_file(Errors());
        }
        second.pid = Spawn(second_errors);
        ASSERT_NE(second.pid, -1);
        if (c.box_first) {
            ASSERT_TRUE(wait_for([&] { return screen.Titled(second.pid, "qmt-desk") != 0; }, kStartMs))
                << "no box; the second start said:\n" << read_file(second_errors);
            ASSERT_NE(read_file(second_errors).Find(runs), wxNOT_FOUND) << read_file(second_errors);
            ASSERT_TRUE(hold_in_exit()) << "the first's exit was not held; it said:\n" << read_file(Errors());
        }
        ASSERT_TRUE(wait_for([&] {
            const wxString said = read_file(second_errors);
            return said.Find(waits) != wxNOT_FOUND || (!c.box_first && said.Find(runs) != wxNOT_FOUND);
        }, kStartMs)) << "the second start said:\n" << read_file(second_errors) << "\nand waits in "
                      << read_file(wxString::Format("/proc/%d/wchan", int(second.pid)));
        EXPECT_NE(read_file(second_errors).Find(waits), wxNOT_FOUND)
            << "it did not wait; it said:\n" << read_file(second_errors);
        if (!c.box_first) {
            EXPECT_EQ(read_file(second_errors).Find(runs), wxNOT_FOUND) << read_file(second_errors);
        }
        EXPECT_TRUE(wait_for([&] { return screen.Windows(second.pid).empty(); }))
            << "a window open while it waits: " << screen.Titles(second.pid);
        EXPECT_EQ(waitpid(second.pid, nullptr, WNOHANG), 0) << "the second start ended";

        // The exit goes on and ends (its watchdog may have counted the time held).
        ASSERT_TRUE(release_exit()) << "the first's exit was not held in the note";
        std::swap(m_pid, first.pid);
        ASSERT_NE(WaitExit(60000), -1) << "the first did not end";
        const long long rows = Rows();
        std::swap(m_pid, second.pid);
        ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, "qmt-desk") != 0; }, kStartMs))
            << "no window; the second start said:\n" << read_file(second_errors);
        EXPECT_TRUE(wait_for([&] { return Rows() > rows; }, kStartMs))
            << "the second start stored nothing; it said:\n" << read_file(second_errors);
        kill(m_pid, SIGTERM);
        const int status = WaitExit(20000);
        ASSERT_NE(status, -1) << "the second start is still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The same home and instrument on a screen with a window manager (openbox) that shows one
// of several desktops.
class DeskUnderWm : public Desk {};

// A second start while the running copy's window is on another desktop than the one the
// user looks at: the window comes to the user's desktop and shows there (a manager asked
// to activate a window elsewhere may only mark it as demanding attention), which is what
// the box says.
TEST_F(DeskUnderWm, ASecondStartBringsTheWindowFromAnotherDesktop)
{
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    ASSERT_GE(screen.Desktops(), 2) << "no window manager with two desktops or more";
    Start();
    Window frame = 0;
    const auto titled = [&](pid_t pid, Window& w) {
        for (const auto& m : screen.Managed(pid))
            if (m.second == "qmt-desk")
                return (w = m.first) != 0;
        return false;
    };
    ASSERT_TRUE(wait_for([&] { return titled(m_pid, frame) && screen.Viewable(frame); }, kStartMs))
        << read_file(Errors());
    ASSERT_TRUE(StoredRows(1));
    const long other = (screen.DesktopOf(frame) + 1) % screen.Desktops();
    screen.ShowDesktop(other);
    ASSERT_TRUE(wait_for([&] { return screen.CurrentDesktop() == other && !screen.Viewable(frame); }))
        << "the desktop shown is " << screen.CurrentDesktop() << ", not " << other;

    const wxString second_errors = Home() + "second.txt";
    pid_t second = Spawn(second_errors);
    ASSERT_NE(second, -1);
    Window box = 0;
    const bool boxed = wait_for([&] { return titled(second, box); }, kStartMs);
    EXPECT_TRUE(boxed) << "no box; the second start said:\n" << read_file(second_errors);
    EXPECT_NE(read_file(second_errors).Find(L"Программа qmt-desk уже запущена"), wxNOT_FOUND)
        << read_file(second_errors);
    EXPECT_TRUE(wait_for([&] { return screen.DesktopOf(frame) == other && screen.Viewable(frame); }))
        << "the window stayed on desktop " << screen.DesktopOf(frame) << "; the user is on " << other;
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 10 && boxed && !gone; ++i) {
        screen.Focus(box);
        screen.Key(XK_Return);
        gone = wait_for([&] { return waitpid(second, &status, WNOHANG) == second; }, 3000);
    }
    if (!gone) {
        kill(second, SIGKILL);
        waitpid(second, nullptr, 0);
    }
    EXPECT_TRUE(gone) << "the second start did not end";
    kill(m_pid, SIGTERM);
    ASSERT_NE(WaitExit(20000), -1) << "still running";
}

// A termination signal while a message box is open (the exit question, a notice of the
// start) still closes the workstation in order: the box ends, the threads end and write,
// the settings are written, the exit is clean, long before the watchdog.
TEST_F(Desk, TerminationSignalsCloseInOrderWhateverBoxIsOpen)
{
    enum Box { EXIT_QUESTION, START_NOTICE };
    struct Case {
        const char* what;
        Box box;
        int sig;
    } const cases[] = {
        {"the exit question, SIGTERM", EXIT_QUESTION, SIGTERM},
        {"a notice of the start, SIGINT", START_NOTICE, SIGINT},
        {"the exit question, SIGHUP", EXIT_QUESTION, SIGHUP},
    };
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.box == START_NOTICE)
            write_file(Settings(), "<qmt-desk-settings><Data>");   // cannot be read: said at start
        const long long before = std::max(Rows(), 0LL);
        Start();
        Window frame = 0;
        ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }));
        if (c.box == EXIT_QUESTION) {
            ASSERT_TRUE(StoredRows(before + 1));
            screen.AskToClose(frame);
            ASSERT_TRUE(wait_for([&] {
                return screen.Titled(m_pid, "\xD0\x9F\xD0\xBE\xD0\xB6\xD0\xB0\xD0\xBB\xD1\x83\xD0\xB9"
                                     "\xD1\x81\xD1\x82\xD0\xB0, \xD0\xBF\xD0\xBE\xD0\xB4\xD1"
                                     "\x82\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB4\xD0\xB8\xD1\x82\xD0"
                                     "\xB5") != 0;   // "Пожалуйста, подтвердите"
            })) << "the exit question did not open";
        } else {
            ASSERT_TRUE(wait_for([&] { return screen.Windows(m_pid).size() >= 2; }))
                << "the notice did not open";
        }
        kill(m_pid, c.sig);
        const int status = WaitExit(20000);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const wxString errors = read_file(Errors());
        EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", c.sig)), wxNOT_FOUND);
        EXPECT_EQ(errors.Find("closing did not end in time"), wxNOT_FOUND) << errors;
        if (c.box == EXIT_QUESTION) {
            EXPECT_NE(errors.Find(" finished."), wxNOT_FOUND) << "the thread ended in order";
        }
        // Written by this run (the unreadable file was moved aside).
        EXPECT_TRUE(ProgramWroteSettings()) << read_file(Settings());
        EXPECT_EQ(integrity(Db()), "ok");
        wxRemoveFile(Errors());
        WriteSettings();
        // The notice that the signal closed was read by nobody: the next start would name
        // the file it moved aside in a box of its own. Not this test's concern.
        const wxString folder = wxFileName(Settings()).GetPath(wxPATH_GET_SEPARATOR);
        for (const wxString& name : testsupport::files_in(folder))
            if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
                wxRemoveFile(folder + name);
    }
}

// The title of a top-level window as X holds it (UTF-8).
std::string utf8(const wchar_t* text)
{
    return std::string(wxString(text).utf8_str());
}

// A settings file the start could not take is moved aside and named in a box. A box that a
// termination signal closes, or keeps from ever showing (the signal came while the start was
// held, long before the window), was read by nobody: the name waits for the next start.
// Only once the user has answered a box that names it is it forgotten.
TEST_F(Desk, ASetAsideNameIsForgottenOnlyOnceItsBoxIsAnswered)
{
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    const wxString folder = wxFileName(Settings()).GetPath(wxPATH_GET_SEPARATOR);
    const wxString record = Settings() + ".untold";
    const auto asides = [&] {
        std::vector<wxString> found;
        for (const wxString& name : testsupport::files_in(folder))
            if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
                found.push_back(folder + name);
        return found;
    };
    const auto noted = [&](const wxString& aside) {
        return wxSplit(read_file(record), '\n', '\0').Index(aside) != wxNOT_FOUND;
    };
    const auto ends_in_order = [&] {
        const int status = WaitExit(20000);
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    const std::string title = utf8(L"Файл настроек");
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "a signal before the box shows" : "a signal while the box shows");
        write_file(Settings(), "<qmt-desk-settings><Data>");   // cannot be read: moved aside
        if (early) {
            ASSERT_NO_FATAL_FAILURE(StartHeldBeforeTheWindow());
        } else {
            Start();
            ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, title) != 0; }, kStartMs))
                << "no box; the program said:\n" << read_file(Errors());
        }
        kill(m_pid, SIGTERM);
        ASSERT_TRUE(ends_in_order()) << read_file(Errors());
        if (early)
            wxRemoveFile(Home() + ".Xdefaults");
        ASSERT_EQ(asides().size(), 1u);
        EXPECT_TRUE(noted(asides()[0])) << asides()[0] << " is forgotten; noted: " << read_file(record);
        for (const wxString& aside : asides())
            wxRemoveFile(aside);
    }

    // Answered with Return: forgotten.
    write_file(Settings(), "<qmt-desk-settings><Data>");
    Start();
    Window box = 0;
    ASSERT_TRUE(wait_for([&] { return (box = screen.Titled(m_pid, title)) != 0; }, kStartMs))
        << "no box; the program said:\n" << read_file(Errors());
    ASSERT_EQ(asides().size(), 1u);
    const wxString aside = asides()[0];
    ASSERT_TRUE(noted(aside));
    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) {
        screen.Focus(box);
        screen.Key(XK_Return);
        answered = wait_for([&] { return screen.Titled(m_pid, title) == 0; }, 3000);
    }
    ASSERT_TRUE(answered) << "Return did not answer the box; open: " << screen.Titles(m_pid);
    EXPECT_TRUE(wait_for([&] { return !noted(aside); })) << read_file(record);
    kill(m_pid, SIGTERM);
    ASSERT_TRUE(ends_in_order()) << read_file(Errors());
    EXPECT_FALSE(noted(aside)) << read_file(record);
}

// SIGTERM while GTK's folder chooser is open over a dialog ("Считать" of "Отчеты", the
// journal read asking for its folder): the chooser ends as cancelled, then the dialog, and
// only then does the main window close; the settings are written and the exit is clean,
// long before the watchdog.
TEST_F(Desk, ATerminationSignalWithAFolderChooserOpenWritesTheSettings)
{
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    const long long before = std::max(Rows(), 0LL);
    Start();
    Window frame = 0;
    ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }));
    ASSERT_TRUE(StoredRows(before + 1)) << "the instrument is not read";

    // The instrument's "Отчеты" in the device tree, which fills the lower part of the
    // 250-pixel left panel: the root, its children, the instrument, its children, the last.
    XWindowAttributes at;
    ASSERT_TRUE(screen.Geometry(frame, at));
    screen.Click(at.x + 120, at.y + at.height * 3 / 4);
    for (KeySym key : {XK_Home, XK_KP_Add, XK_End, XK_KP_Add, XK_End, XK_Return})
        screen.Key(key);
    const std::string password = utf8(L"Пароль");
    ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, password) != 0; })) << "no password prompt";
    // Any number opens the dialog. A key that came before the prompt had the keyboard is
    // given again.
    for (int i = 0; i < 10 && screen.Titled(m_pid, password) != 0; ++i) {
        screen.Key(XK_Return);
        wait_for([&] { return screen.Titled(m_pid, password) == 0; }, 3000);
    }
    Window dialog = 0;
    ASSERT_TRUE(wait_for([&] { return (dialog = screen.Titled(m_pid, utf8(L"Отчеты"))) != 0; }))
        << "the dialog did not open";
    // "Считать" spans the dialog above the check box of its group and the "Выход" row.
    ASSERT_TRUE(screen.Geometry(dialog, at));
    screen.Click(at.x + at.width / 2, at.y + at.height - 103);
    const std::string chooser = utf8(L"Выберите директорию для создаваемых файлов");
    ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, chooser) != 0; })) << "the chooser did not open";

    kill(m_pid, SIGTERM);
    const int status = WaitExit(25000);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const wxString errors = read_file(Errors());
    EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", SIGTERM)), wxNOT_FOUND);
    EXPECT_EQ(errors.Find("closing did not end in time"), wxNOT_FOUND) << errors;
    EXPECT_NE(errors.Find(" finished."), wxNOT_FOUND) << "the thread ended in order";
    // Written by this run, the instrument kept.
    const wxString settings = read_file(Settings());
    EXPECT_TRUE(ProgramWroteSettings()) << settings;
    EXPECT_NE(settings.Find("\n  <m_collector_interval Value=\"1000\"/>"), wxNOT_FOUND) << settings;
    EXPECT_NE(settings.Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"), wxNOT_FOUND);
    EXPECT_EQ(integrity(Db()), "ok");
}

// A close asked for while log lines pour into the pane (instruments that cannot be reached,
// each saying so once its first try fails, one after another as their common address lets
// them) is orderly whether a signal or the close box asks for it: adding a
// line runs no event loop, so no close can free the pane under it. The settings hold every
// instrument. Under AddressSanitizer any use of the freed pane ends the process.
TEST_F(Desk, ACloseWhileLogLinesPourInIsOrderly)
{
    constexpr int kInstruments = 64;
    const std::string nobody = testsupport::loopback(59);   // nobody listens there
    wxString items;
    for (int i = 0; i < kInstruments; ++i)
        items << wxString::Format("<Data_Item><m_Rejim Value=\"far%d\"/><m_Connection Value=\"1\"/>"
                                  "<m_IPAddress Value=\"%s\"/></Data_Item>",
                                  i, nobody);
    enum How { SIGNAL, CLOSE_BOX };
    struct Case {
        const char* what;
        How how;
        int lines;   // lines told on standard error before the close
    } const cases[] = {
        {"SIGTERM at the first lines", SIGNAL, 1},
        {"SIGTERM as they pour in", SIGNAL, 20},
        {"the close box, then Yes", CLOSE_BOX, 10},
    };
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    const std::string question = utf8(L"Пожалуйста, подтвердите");
    const wxString told = L"нет связи";
    auto count = [](const wxString& text, const wxString& what) {
        int n = 0;
        for (size_t at = text.find(what); at != wxString::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(Settings(), settings_xml(kTestsMark + wxString("<m_collector_interval Value=\"1000\"/><Data>") +
                                            items + "</Data>"));
        Start();
        Window frame = 0;
        ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }, 120000));
        ASSERT_TRUE(wait_for([&] { return count(read_file(Errors()), told) >= c.lines; }, 120000))
            << "no lines poured in";
        if (c.how == SIGNAL) {
            kill(m_pid, SIGTERM);
        } else {
            screen.AskToClose(frame);
            auto question_open = [&] { return screen.Titled(m_pid, question) != 0; };
            ASSERT_TRUE(wait_for(question_open)) << "the exit question did not open";
            // Return answers Yes; given again while the box is still there (a key that came
            // before the box had the keyboard).
            for (int i = 0; i < 10 && question_open(); ++i) {
                screen.Key(XK_Return);
                wait_for([&] { return !question_open(); }, 3000);
            }
        }
        const int status = WaitExit(90000);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const wxString errors = read_file(Errors());
        EXPECT_EQ(errors.Find("closing did not end in time"), wxNOT_FOUND);
        // Written by this run, every instrument kept.
        EXPECT_TRUE(ProgramWroteSettings());
        const wxXmlDocument doc(Settings());
        ASSERT_TRUE(doc.IsOk());
        EXPECT_EQ(testsupport::count_children(testsupport::child_named(doc.GetRoot(), "Data"),
                                              "Data_Item"),
                  kInstruments);
        wxRemoveFile(Errors());
    }
}

// The display ended under the program after a change the user confirmed (a logout that
// takes the X server away before any signal, which ends the program through the toolkit,
// with no exit of the program's own): the change is on disk already, within a second of
// its OK, and stays. Here the collection interval, from 1 s to another in its prompt.
TEST_F(Desk, AConfirmedChangeOutlivesTheDisplay)
{
    OwnServer server;
    ASSERT_FALSE(server.display().empty()) << "no X server of the test's own";
    const wxString unchanged = "\n  <m_collector_interval Value=\"1000\"/>";
    const auto saved = [&] {
        const wxString text = read_file(Settings());
        return ProgramWroteSettings() && text.Contains("\n  <m_collector_interval Value=\"") &&
               !text.Contains(unchanged) && text.EndsWith("</qmt-desk-settings>\n");
    };
    ASSERT_NO_FATAL_FAILURE(Start(server.display()));
    {
        // The test's own connection goes before the server: Xlib ends a process whose
        // server is gone.
        Screen screen(server.display().c_str());
        ASSERT_TRUE(screen.Ok()) << "cannot reach " << server.display();
        Window frame = 0;
        ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }, kStartMs))
            << read_file(Errors());
        // "Правка" → "Интервал сбора данных", from the keyboard; asked again while no prompt
        // opens (keys that came before the window took them).
        const std::string prompt = utf8(L"Интервал, сек");
        Window dialog = 0;
        for (int i = 0; i < 10 && dialog == 0; ++i) {
            screen.Focus(frame);
            for (KeySym key : {XK_F10, XK_Right, XK_Right, XK_Down, XK_Return})
                screen.Key(key);
            if (!wait_for([&] { return (dialog = screen.Titled(m_pid, prompt)) != 0; }, 3000))
                for (int k = 0; k < 3; ++k)
                    screen.Key(XK_Escape);
        }
        ASSERT_NE(dialog, 0u) << "the prompt did not open; open: " << screen.Titles(m_pid);
        screen.Focus(dialog);
        screen.Key(XK_7);
        screen.Key(XK_Return);
        ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, prompt) == 0; }, 10000))
            << "the prompt did not close";
    }
    // Within a second on a quiet machine; the bound leaves room for a busy one.
    EXPECT_TRUE(wait_for(saved, 10000)) << "not on disk 10 s after the OK:\n" << read_file(Settings());
    const wxString before_the_end = read_file(Settings());

    server.End();
    const int status = WaitExit(30000);
    ASSERT_NE(status, -1) << "still running after its display ended";
    EXPECT_TRUE(saved()) << read_file(Settings());
    EXPECT_EQ(read_file(Settings()), before_the_end);
    EXPECT_NE(read_file(Settings()).Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"), wxNOT_FOUND);
}

// Killed at random moments and started again on the same folders: the database is whole
// every time, no snapshot is torn, and acquisition goes on in the same file.
TEST_F(Desk, KilledAnyTimeTheDatabaseStaysWholeAndGoesOn)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 1500);
    long long rows = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Start();
        // Continuity: the restarted workstation adds to the same file.
        ASSERT_TRUE(StoredRows(rows + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
        kill(m_pid, SIGKILL);
        ASSERT_NE(WaitExit(kWaitMs), -1);

        EXPECT_EQ(integrity(Db()), "ok");
        const long long now = Rows();
        EXPECT_GT(now, rows);
        rows = now;
        // Every parameter row belongs to a snapshot, once.
        EXPECT_EQ(query_int(Db(), "SELECT COUNT(*) FROM ac10sfreq WHERE Base_id NOT IN "
                                  "(SELECT Base_id FROM Base);"),
                  0);
        EXPECT_EQ(query_int(Db(), "SELECT COUNT(*) - COUNT(DISTINCT Base_id) FROM urms;"), 0);
        EXPECT_EQ(query_int(Db(), "SELECT COUNT(*) FROM Base b WHERE NOT EXISTS "
                                  "(SELECT 1 FROM ac10sfreq f WHERE f.Base_id = b.Base_id);"),
                  0);
        for (const wxString& f : testsupport::files_in(Docs()))
            EXPECT_TRUE(f.StartsWith("qmt880_00001.db")) << f;
    }
}

} // namespace

namespace {

// A termination signal while a tool runs (a logout during "Настройка" → "Журнал" →
// "Форматировать" of an instrument whose format takes 45 s): the settings file is on disk
// at once, not only once the tool and the windows have unwound; the format ends as its
// abort does and qmt-desk closes in order within a few seconds, nothing left to the
// watchdog.
TEST_F(Desk, ATerminationSignalDuringAFormatClosesInOrder)
{
    Screen screen;
    ASSERT_TRUE(screen.Ok()) << "no X display";
    m_inst.inst.set_format(sim::FormatMode::Normal, std::chrono::seconds(45));
    const long long before = std::max(Rows(), 0LL);
    Start();
    Window frame = 0;
    ASSERT_TRUE(wait_for([&] { return (frame = screen.Titled(m_pid, "qmt-desk")) != 0; }));
    ASSERT_TRUE(StoredRows(before + 1)) << "the instrument is not read";

    // The instrument's "Настройка" in the device tree, the last function node but one.
    XWindowAttributes at;
    ASSERT_TRUE(screen.Geometry(frame, at));
    screen.Click(at.x + 120, at.y + at.height * 3 / 4);
    for (KeySym key : {XK_Home, XK_KP_Add, XK_End, XK_KP_Add, XK_End, XK_Up, XK_Return})
        screen.Key(key);
    const std::string password = utf8(L"Пароль");
    ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, password) != 0; })) << "no password prompt";
    for (int i = 0; i < 10 && screen.Titled(m_pid, password) != 0; ++i) {
        screen.Key(XK_Return);
        wait_for([&] { return screen.Titled(m_pid, password) == 0; }, 3000);
    }
    // The dialog opens on "Журнал", where the first button of its lowest row is
    // "Форматировать".
    Window dialog = 0;
    // It reads the instrument's whole configuration first: long on a busy machine.
    ASSERT_TRUE(wait_for([&] { return (dialog = screen.Titled(m_pid, utf8(L"Настройка"))) != 0; },
                         120000))
        << "the dialog did not open; open: " << screen.Titles(m_pid);
    ASSERT_TRUE(screen.Geometry(dialog, at));
    const std::string question = utf8(L"Пожалуйста, подтвердите");
    const std::string progress = utf8(L"Процесс");
    Window box = 0;
    // A click that came before the dialog took the pointer is given again.
    for (int i = 0; i < 10 && box == 0; ++i) {
        screen.Click(at.x + 137, at.y + at.height - 23);
        wait_for([&] { return (box = screen.Titled(m_pid, question)) != 0; }, 3000);
    }
    ASSERT_NE(box, 0u) << "no question before the format";
    // "Да" is the right one of the two buttons along the box's foot.
    ASSERT_TRUE(screen.Geometry(box, at));
    for (int i = 0; i < 10 && screen.Titled(m_pid, question) != 0; ++i) {
        screen.Click(at.x + at.width * 3 / 4, at.y + at.height - 18);
        wait_for([&] { return screen.Titled(m_pid, question) == 0; }, 3000);
    }
    ASSERT_TRUE(wait_for([&] { return screen.Titled(m_pid, progress) != 0; })) << "the format did not start";
    ASSERT_NE(m_inst.inst.get(23205), 0) << "the instrument is not formatting";

    // Closed in about a second and a half on a quiet machine; the bound leaves room for a
    // busy one and stays well below both the format's 45 s and the watchdog's 30 s.
    kill(m_pid, SIGTERM);
    EXPECT_TRUE(wait_for([&] { return ProgramWroteSettings(); }, 5000))
        << "not written within 5 s of the signal\n" << read_file(Settings());
    const int status = WaitExit(20000);
    ASSERT_NE(status, -1) << "still running 20 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const wxString errors = read_file(Errors());
    EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", SIGTERM)), wxNOT_FOUND);
    EXPECT_EQ(errors.Find("closing did not end in time"), wxNOT_FOUND) << errors;
    // Written at this exit in the program's own layout, the instrument kept.
    const wxString settings = read_file(Settings());
    EXPECT_NE(settings.Find("\n  <m_collector_interval Value=\"1000\"/>"), wxNOT_FOUND) << settings;
    EXPECT_NE(settings.Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"), wxNOT_FOUND);
    // The instrument goes on formatting on its own.
    EXPECT_NE(m_inst.inst.get(23205), 0);
    EXPECT_EQ(integrity(Db()), "ok");
}

} // namespace
