// Entry of the validator tests: a real wx application (controls, focus, modal hooks)
// started on the X display that xvfb-run provides; a wx assertion fails the running test.
#include <gtest/gtest.h>
#include "tests/test_support.h"
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        testsupport::report_no_display();
        return 1;
    }
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return 1;
    }
    wxSetAssertHandler(testsupport::fail_on_wx_assert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
