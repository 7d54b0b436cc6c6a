// qmt-desk: the workstation's entry point; everything else lives in the qmt_shell library.
#include "shell/DataSetsWrapper.h"
#include "shell/app.h"
#include "setup/reportdialogs.h"
#include "setup/setup_dialogs.h"

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    MyApp::CatchSignalsEarly();
    wxDISABLE_DEBUG_SUPPORT();
    // The setup dialogs live outside the shell's library; they are put behind its hooks
    // before anything can call them.
    install_setup_dialogs();
    install_report_dialogs();
    // The tree starts without dialogs (its tests hand in their own); the plotted-parameter
    // dialog is the shell's.
    g_treeDialogs.chart_settings = open_chart_settings;
    MyApp::EndProcessAtExit();
    return wxEntry(argc, argv);
}
