// Puts the device-setup dialogs behind the shell's commands: the tree's "Интерфейс",
// "Настройка" and "Отчеты" nodes and the value window's set-clock button.
#pragma once

void install_setup_dialogs();
