#include "setup_dialogs.h"

#include "ClockSetsWrapper.h"
#include "GlobalSetupWrapper.h"
#include "shell/mychild.h"
#include "shell/mytree.h"

void install_setup_dialogs()
{
    g_treeDialogs.interface_settings = open_interface_settings;
    g_clockDialog = open_clock_dialog;
}
