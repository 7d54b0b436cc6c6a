// The windows of the setup dialog's instrument tools: a progress dialog that hides itself
// at its end, the questions, the error log and the closing box (ToolDialogs), and the
// commands behind the buttons of pages "Журнал" and "Память", each a few lines around
// the window-free conversation of device/instrumenttools.h.
#pragma once

#include "device/instrumenttools.h"

#include <functional>
#include <wx/string.h>

class Device;
class wxProgressDialog;
class wxWindow;

class ToolDialogs : public ToolUi {
public:
    explicit ToolDialogs(wxWindow* parent);
    ~ToolDialogs() override;
    ToolDialogs(const ToolDialogs&) = delete;
    ToolDialogs& operator=(const ToolDialogs&) = delete;

    void Begin(const wxString& title, uint64_t range) override;
    bool Progress(uint64_t value) override;
    void End() override;
    bool Ask(const wxString& text, const wxString& caption) override;
    bool AskNotice(const wxString& text, const wxString& caption) override;
    // Kept, and shown with the tool's other errors in one box, in the order they came (the
    // operation that failed first, its cause under it): before the next question or
    // closing box, or when the tool's interface goes.
    void Error(const wxString& text) override;
    // To the main window's log pane.
    void Detail(const wxString& text) override;
    void Done(const wxString& text, const wxString& caption) override;

    // The value the dialog shows for a tool's value: ranges beyond what the dialog takes
    // are scaled down.
    static int Scaled(uint64_t value, uint64_t range);

private:
    void ShowErrors();

    wxWindow* m_parent;
    wxString m_errors;
    wxProgressDialog* m_progress = nullptr;
    uint64_t m_range = 0;
    int m_shown = -1;
    long long m_shown_ms = 0;
};

// The save-file chooser of the commands: folder and proposed name in, the chosen path out
// (empty: cancelled). Tests put their own in place of the toolkit's dialog, whose path a
// modal-dialog hook cannot set under GTK; null restores the dialog.
using ToolFileChooser = std::function<wxString(wxWindow* parent, const wxString& folder,
                                               const wxString& name, const wxString& filter)>;
void SetToolFileChooser(ToolFileChooser chooser);

// The file name a tool proposes: the pattern's %s is the instrument's serial number, made
// safe for a file name.
wxString proposed_name(const Device& device, const wxString& pattern);

// "Выгрузить в CSV": the warning, the file, the settings re-read (`show_settings` puts
// them into the dialog's controls), the export.
void ExportJournalCommand(wxWindow* parent, Device& device, int journal, const wxString& start,
                          const wxString& end, int separator,
                          const std::function<void()>& show_settings);
// "Читать Eeprom" / "Читать SD".
void DumpMemoryCommand(wxWindow* parent, const Device& device, MemoryKind kind,
                       const wxString& start, const wxString& length);
// "Читать" of group "Волна RT".
void CaptureWaveRtCommand(wxWindow* parent, const Device& device, bool csv);
// The toggles "Отключить" and "Включить", and "Сброс счетчика".
void AnalyseOffCommand(wxWindow* parent, Device& device);
void AnalyseOnCommand(wxWindow* parent, Device& device);
void ResetCircleCommand(wxWindow* parent, const Device& device);
// "Считать" of group "Дамп регистров в CSV файл".
void DumpRegistersCommand(wxWindow* parent, const Device& device);
