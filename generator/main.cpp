// qmt-report: writes the GOST 13109-97 title page and day pages from a settings file.
#include "generator/cmdline.h"

#include <cstdio>
#include <sqlite3.h>
#include <wx/app.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    // One thread, one connection: SQLite needs neither its locks nor its memory statistics.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fputs("Failed to initialize the wxWidgets library, aborting.", stderr);
        return -1;
    }
    if (wxAppConsole* app = wxAppConsole::GetInstance())
        app->SetAppName("console");
    InstallGeneratorLog(stderr);
    return RunGenerator(argc, argv);
}
