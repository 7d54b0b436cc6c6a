// The main frame's "Конвертация журнала Волна": asks for a waveform journal file and an
// output folder, splits the file (database/waveconv.h) under a progress dialog and tells
// the outcome in a message box.
#pragma once

class wxWindow;

void wave_log_convert_command(wxWindow* parent);
