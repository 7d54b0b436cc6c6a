// Puts the device-setup dialogs behind the shell's commands: the tree's "Интерфейс" node,
// the value window's set-clock button and the tree's "Отчеты" node.
#pragma once

void install_setup_dialogs();
