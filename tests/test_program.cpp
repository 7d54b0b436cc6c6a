// The workstation as a whole process: a termination signal closes it in order, and a
// process killed at any moment leaves a database that is whole and goes on at the restart.
// qmt-desk runs under the test's display with a home folder of its own and one simulated
// instrument served from this process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <wx/filename.h>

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
        write_file(Settings(),
                   settings_xml("<m_collector_interval Value=\"1000\"/>"
                                "<m_store_interval Value=\"1000\"/>"
                                "<m_force_interval Value=\"0\"/><Data><Data_Item>"
                                "<m_Rejim Value=\"feeder\"/><m_Connection Value=\"1\"/>"
                                "<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"
                                "<m_str_serial Value=\"00001\"/><m_DB_suffix Value=\"_00001\"/>"
                                "</Data_Item></Data>"));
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

    // Starts qmt-desk with HOME = the home folder, its standard error into Errors().
    void Start()
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("HOME=" + m_home.path().BeforeLast('/').ToStdString());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string bin = m_bin;
        char* argv[] = {&bin[0], nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, Errors().fn_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int rc = posix_spawn(&m_pid, m_bin, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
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
        const long long before = std::max(Rows(), 0LL);
        Start();
        ASSERT_TRUE(wait_for([&] { return Rows() >= before + 2; }));
        kill(m_pid, sig);
        const int status = WaitExit(15000);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const wxString errors = read_file(Errors());
        EXPECT_NE(errors.Find(wxString::Format("qmt-desk: signal %d: closing", sig)), wxNOT_FOUND);
        EXPECT_NE(errors.Find(" finished."), wxNOT_FOUND) << "the thread ended in order";
        // Written at exit in the program's own layout, the instrument kept.
        const wxString settings = read_file(Settings());
        EXPECT_NE(settings.Find("\n  <m_collector_interval Value=\"1000\"/>"), wxNOT_FOUND);
        EXPECT_NE(settings.Find("<m_IPAddress Value=\"" + wxString(m_inst.ip) + "\"/>"),
                  wxNOT_FOUND);
        EXPECT_EQ(integrity(Db()), "ok");
        wxRemoveFile(Errors());
    }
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
        ASSERT_TRUE(wait_for([&] { return Rows() > rows; }));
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
