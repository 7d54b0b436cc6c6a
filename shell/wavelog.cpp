/*
 * Runs the journal conversion command. A file chooser picks the input .csv and a folder chooser
 * the output directory; convert_wave_journal then does the work and reports to a WaveProgress
 * observer. A message box then tells of success or of which of the two failures occurred.
 * WaveProgress creates its dialog only when Begin passes the input size, scales that size to fit
 * an int range and forwards each position.
 */
#include "shell/wavelog.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include "shell/choosers.h"
#include "database/waveconv.h"
#include "device/globals.h"

namespace {

// The progress dialog: the input's size in bytes as its range (scaled down to what the
// dialog holds for a file beyond 2 GB); it cannot be cancelled.
class WaveProgress : public WaveConvertObserver {
public:
    WaveProgress(wxWindow* parent, const wxString& path) : m_parent(parent), m_path(path) {}

    void Begin(uint64_t size) override
    {
        m_shift = 0;
        // The size is shifted right until it fits an int: 5368709120 bytes needs a shift of 2 and
        // gives a range of 1342177280, and an empty file still gets a range of 1.
        while ((size >> m_shift) > static_cast<uint64_t>(INT_MAX))
            ++m_shift;
        m_max = std::max(1, static_cast<int>(size >> m_shift));
        m_dialog = std::make_unique<wxProgressDialog>(
            L"Конвертация", m_path, m_max, m_parent,
            wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME |
                wxPD_AUTO_HIDE);
    }
    void Progress(uint64_t position) override
    {
        // Positions that arrive before Begin are ignored; each later one is shifted like the size
        // and clamped to the range.
        if (m_dialog)
            m_dialog->Update(std::min(m_max, static_cast<int>(position >> m_shift)));
    }
    void Close() { m_dialog.reset(); }

private:
    wxWindow* m_parent;
    wxString m_path;
    std::unique_ptr<wxProgressDialog> m_dialog;
    int m_max = 1;
    int m_shift = 0;
};

} // namespace

void wave_log_convert_command(wxWindow* parent)
{
    wxFileDialog chooser(parent, L"Выберите журнал Волны для конвертации", g_user_dir, "*.csv",
                         L"Файлы журналов (*.csv)|*.csv", wxFD_OPEN);
    if (show_chooser(chooser) != wxID_OK)
        return;
    const wxString input = chosen_path(chooser);
    wxDirDialog folder(parent, L"Выберите директорию для преобразованных файлов",
                       wxFileName(input).GetPath());
    // Cancelling either chooser, or an empty folder path, ends the command with nothing converted.
    if (show_chooser(folder) != wxID_OK || folder.GetPath().empty())
        return;

    WaveProgress progress(parent, input);
    const WaveConvertResult result = convert_wave_journal(input, folder.GetPath(), progress);
    // The progress dialog goes away before the result box appears over parent.
    progress.Close();
    // Any status other than the two failures below reports completion.
    wxString text = L"Конвертация завершена!";
    if (result.status == WaveConvertStatus::OpenFailed)
        text = L"Ошибка при конвертации! (не удалось открыть файл)";
    else if (result.status == WaveConvertStatus::CreateFailed)
        text = L"Ошибка при конвертации! (не удалось создать файл)";
    wxMessageBox(text, L"Сообщение", wxOK, parent);
}
