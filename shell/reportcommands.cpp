// The two report commands of the main frame: the GOST 13109-97 report by the separate
// program qmt-report in the external-program dialog, and the GOST R 54149-2010 report on
// a worker thread whose progress the console shows.
#include "shell/reportcommands.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "device/globals.h"
#include "shell/app.h"
#include "reports/makereport2010.h"
#include "reports/reportfiles.h"
#include "shell/console.h"
#include "shell/mdi.h"
#include "shell/mylog.h"
#include "shell/pipedialog.h"
#include "shell/pipes.h"

ReportDialogs g_reportDialogs;

namespace {

// The settings file of one run is removed on every way out of the command.
struct RemoveFile {
    wxString path;
    ~RemoveFile()
    {
        if (!path.empty() && wxFileExists(path))
            wxRemoveFile(path);
    }
};

} // namespace

void MyFrame::On_Make_Report(wxCommandEvent&)
{
    if (!g_reportDialogs.header || g_reportDialogs.header(this) != wxID_OK)
        return;
    wxGetApp().SaveSettingsNow();
    // A name of the run's own: a file the user keeps in the documents folder is never
    // overwritten, and the pages go to that folder.
    RemoveFile settings{new_generator_settings_file(g_user_dir)};
    if (settings.path.empty()) {
        wxLogError(L"Не удалось создать файл настроек отчета в папке %s", g_user_dir);
        return;
    }
    if (!write_generator_settings(settings.path, g_user_dir)) {
        wxLogError(L"Не удалось записать файл настроек отчета %s", settings.path);
        return;
    }
    MyPipeDialogWrapper dialog(this, L"Построение отчета");
    wxArrayString argv;
    argv.Add(find_helper_program(g_exe_dir, "qmt-report"));
    argv.Add(settings.path);
    if (!dialog.AddCommand(argv)) {
        wxLogError(L"Ошибка добавления комманд на исполнение");
        return;
    }
    dialog.StartExec();
    dialog.ShowModal();
}

void MyFrame::On_Make_Report2010(wxCommandEvent&)
{
    if (!g_reportDialogs.report2010 || g_reportDialogs.report2010(this) != wxID_OK)
        return;
    // Before the conversion, which holds the main loop for seconds at a time: what the
    // dialog took is on disk whatever ends the program meanwhile.
    wxGetApp().SaveSettingsNow();
    auto* console = new ConsoleDialogWrapper(this);
    wxMutex mutex;
    wxCondition condition(mutex);
    bool finished = false;  // set by the thread under the mutex as its last act
    // Held until the wait below: the thread's end signal cannot come before it.
    mutex.Lock();
    auto* thread = new MakeReport2010Thread(&mutex, &condition, console, g_exe_dir, &finished);
    const char* failure = nullptr;
    if (thread->Create() != wxTHREAD_NO_ERROR)
        failure = "Can't create MakeReport2010Thread!";
    else if (thread->Run() != wxTHREAD_NO_ERROR)
        failure = "Can't start MakeReport2010Thread!";
    if (failure) {
        wxLogError("%s", failure);
        delete thread;  // a detached thread that never ran is its creator's to free
        mutex.Unlock();
        delete console;
        return;
    }
    GetLog()->Append(wxString::Format("MakeReport2010Thread %ld started",
                                      static_cast<long>(thread->GetId())));
    console->ShowModal();

    // The thread cannot pass its end signal while the mutex is held, so it still exists.
    {
        wxCriticalSectionLocker lock(thread->m_stopLock);
        thread->m_stop = 1;
    }
    // Only the flag says the thread has ended: a wake-up without it waits again. The
    // thread frees itself afterwards and is not touched again.
    while (!finished)
        condition.Wait();
    mutex.Unlock();
    delete console;
}
