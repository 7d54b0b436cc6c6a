// qmt-desk: the workstation's entry point; everything else lives in the qmt_shell library.
#include "DataSetsWrapper.h"
#include "app.h"
#include "borrow.h"
#include "setup/setup_dialogs.h"

wxIMPLEMENT_WX_THEME_SUPPORT
wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv)
{
    wxDISABLE_DEBUG_SUPPORT();
    // The link borrowing and the setup dialogs live outside the shell's library; they are
    // put behind its hooks before anything can call them.
    install_link_borrowing();
    install_setup_dialogs();
    // The tree starts without dialogs (its tests hand in their own); the plotted-parameter
    // dialog is the shell's.
    g_treeDialogs.chart_settings = open_chart_settings;
    return wxEntry(argc, argv);
}
