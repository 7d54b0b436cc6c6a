// Entry of the GUI tests: the workstation's own application object is started as the
// program starts it (without OnInit, which the tests call themselves under a home folder
// of their own), with an active event loop; a wx assertion fails the running test.
#include <gtest/gtest.h>
#include "tests/test_support.h"
#include <cstdlib>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "shell/app.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

// ThreadSanitizer: the toolkit's own libraries (GTK and what lies beneath it) are not built
// for it, so the races it reports inside them (their private threads: font loading, the
// accessibility bus) are noise; what the workstation's own threads do is still checked.
// A detached wx thread's very last act, inside the toolkit after its end signal, takes a
// toolkit-wide mutex that nothing orders with that mutex's destruction at process exit:
// only a destroy that is itself the racing access is let through.
extern "C" const char* __tsan_default_suppressions()
{
    return "race_top:pthread_mutex_destroy\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libgdk-3.so\n"
           "race:libgtk-3.so\n"
           "race:libcairo.so\n"
           "race:libharfbuzz.so\n"
           "race:libdbus-1.so\n"
           "race:libatk-bridge-2.0.so\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libgtk-3.so\n"
           "deadlock:libfontconfig.so\n";
}

// wx creates some objects of its worker-thread logging lazily, in the first thread that
// logs. wx itself is not built for ThreadSanitizer, which then cannot see that the
// threads logging later are ordered after that creation; one joined thread that logs
// first makes the order visible.
static void warm_up_worker_logging()
{
    class Logger : public wxThread {
    public:
        Logger() : wxThread(wxTHREAD_JOINABLE) {}
        ExitCode Entry() override
        {
            wxLogDebug("test worker logging ready");
            return nullptr;
        }
    } logger;
    if (logger.Run() == wxTHREAD_NO_ERROR)
        logger.Wait();
    wxLog::FlushActive();
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("LOCPATH", QMT_TEST_LOCPATH, 0);
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    // Never the user's own settings, databases or documents.
    char home[] = "/tmp/qmt-shell-test-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("HOME", home, 1);

    wxApp::SetInstance(new MyApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxSetAssertHandler(testsupport::fail_on_wx_assert);
    wxLog::SetActiveTarget(new wxLogStderr);
    warm_up_worker_logging();
    int rc = 1;
    {
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        rc = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
    return rc;
}
