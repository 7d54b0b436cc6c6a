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
    if (!wxEntryStart(argc, argv)) {
        testsupport::report_no_display();
        wxFileName::Rmdir(home);
        return 1;
    }
    wxSetAssertHandler(testsupport::fail_on_wx_assert);
    wxLog::SetActiveTarget(new wxLogStderr);
    testsupport::warm_up_worker_logging();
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
