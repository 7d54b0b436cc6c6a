// Test entry: wx is started without a display; a wx assertion fails the running test
// instead of opening a modal box (which would hang under Xvfb).
#include <gtest/gtest.h>
#include "tests/test_support.h"
#include <wx/init.h>
#include <wx/log.h>
#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The decimal-comma locale is made privately at configure time.
    setenv("LOCPATH", QMT_TEST_LOCPATH, 0);
    // Time texts are checked against a fixed zone.
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    wxSetAssertHandler(testsupport::fail_on_wx_assert);
    wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Max);
    testsupport::warm_up_worker_logging();
    return RUN_ALL_TESTS();
}
