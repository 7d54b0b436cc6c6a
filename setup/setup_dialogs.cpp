/*
 * Fills the shell's dialog hooks with the setup dialogs' open functions: three slots of the tree's
 * dialog table and the clock dialog's hook.
 */
#include "setup/setup_dialogs.h"

#include "setup/ClockSetsWrapper.h"
#include "setup/GlobalSetupWrapper.h"
#include "setup/JournalSetupWrapper.h"
#include "setup/ReportSetupWrapper.h"
#include "shell/mychild.h"
#include "shell/mytree.h"

void install_setup_dialogs()
{
    g_treeDialogs.interface_settings = open_interface_settings;
    g_treeDialogs.device_setup = open_device_setup;
    g_treeDialogs.report_setup = open_report_setup;
    g_clockDialog = open_clock_dialog;
}
