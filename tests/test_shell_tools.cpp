// The console window, the external-program dialog (modal over a queue and modeless as a
// log window), the export dialog and the menu commands "Экспорт из БД" and "Конвертация
// журнала Волна", in-process under Xvfb with the real MyApp. File choosers and message
// boxes are answered through the toolkit's dialog hook; the console and the program
// dialog run real modal loops, driven by a timer from inside.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/dirdlg.h>
#include <wx/ffile.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/wxsqlite3.h>

#include "tests/gui_test_support.h"

#include "database/acqdb.h"
#include "shell/app.h"
#include "database/appstate.h"
#include "shell/console.h"
#include "shell/dbexport.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/parmtable.h"
#include "shell/mdi.h"
#include "shell/pipedialog.h"
#include "shell/val.h"
#include "tests/test_support.h"

// Lets googletest print a wxString in failure messages as quoted UTF-8. It sits in the global
// namespace beside wxString, so argument-dependent lookup finds it.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

MyApp& app()
{
    return wxGetApp();
}

// Each round yields to the toolkit, which also handles window closing, and then runs the pending
// events.
void pump()
{
    for (int i = 0; i < 5; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
}

// Runs `step` every 20 ms inside the modal loop of `modal` until it returns true. A step
// still unfinished after the limit fails the test and ends that loop, so that the test
// goes on instead of waiting for ever.
class Driver : public wxTimer {
public:
    // Each Driver gives up after thirty seconds.
    static constexpr long kLimitMs = 30000;

    Driver(wxDialog* modal, std::function<bool()> step) : m_modal(modal), m_step(std::move(step))
    {
        // The timer starts at construction, so the steps begin as soon as a modal loop dispatches
        // its ticks.
        Start(20);
    }
    void Notify() override
    {
        // A step may pump events itself, as close_refused does, so the timer can fire again inside
        // it; the flag keeps the step from running inside itself.
        if (m_busy)
            return;
        m_busy = true;
        // A true result ends the driving; otherwise the step is tried again on the next tick.
        if (m_step()) {
            Stop();
        } else if (m_watch.Time() > kLimitMs) {
            Stop();
            ADD_FAILURE() << "the modal loop still waited after " << kLimitMs << " ms";
            // Ending the loop with wxID_ABORT makes ShowModal return a code that the test's own
            // check rejects.
            if (m_modal->IsModal())
                m_modal->EndModal(wxID_ABORT);
        }
        m_busy = false;
    }

private:
    wxDialog* m_modal;
    std::function<bool()> m_step;
    wxStopWatch m_watch;
    bool m_busy = false;
};

void click(wxButton* button)
{
    wxCommandEvent e(wxEVT_BUTTON, button->GetId());
    e.SetEventObject(button);
    button->ProcessWindowEvent(e);
}

// True when the close box left the window open.
bool close_refused(wxWindow* w)
{
    // Close(false) lets the window's close handler veto the close; the pump handles whatever the
    // close queued before IsShown is read.
    w->Close(false);
    pump();
    return w->IsShown();
}

class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(const wxString& message, const wxString& caption)
        : m_message(message), m_caption(caption) {}

protected:
    // Checks the box's text and caption, and answers OK without showing the box.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        EXPECT_EQ(dlg->GetCaption(), m_caption);
        return wxID_OK;
    }

private:
    wxString m_message, m_caption;
};

// A message box whose text is not known beforehand: records what it showed and over which
// window, and answers.
struct SeenBox {
    wxString message, caption;
    wxWindow* parent = nullptr;
};
class AnswerBox : public wxExpectModalBase<wxMessageDialog, AnswerBox> {
public:
    AnswerBox(int answer, SeenBox* seen) : m_answer(answer), m_seen(seen) {}

protected:
    // Records what the box showed instead of checking it, so the test can compare after
    // wxTEST_DIALOG returns. It answers with the value given at construction.
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_seen->message = dlg->GetMessage();
        m_seen->caption = dlg->GetCaption();
        m_seen->parent = dlg->GetParent();
        return m_answer;
    }

private:
    int m_answer;
    SeenBox* m_seen;
};

// Presses the cancel button of a progress dialog as soon as any event of it passes (the
// dialog lets only its own and input events through while it runs), `presses` times.
class PressCancel : public wxEventFilter {
public:
    // The filter is registered with the event system for the object's lifetime and removed by the
    // destructor, so it should live only around the export whose cancel it presses.
    explicit PressCancel(int presses) : m_left(presses) { wxEvtHandler::AddFilter(this); }
    ~PressCancel() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        // Only an event whose window lies inside a generic progress dialog can trigger a press.
        auto* w = wxDynamicCast(event.GetEventObject(), wxWindow);
        auto* progress = w ? dynamic_cast<wxGenericProgressDialog*>(wxGetTopLevelParent(w)) : nullptr;
        if (m_busy || m_left == 0 || !progress)
            return Event_Skip;
        auto* cancel = wxDynamicCast(progress->FindWindow(wxID_CANCEL), wxButton);
        // A press is tried only while cancel is enabled. The busy flag stops the events sent by
        // the click itself from pressing again.
        if (cancel && cancel->IsEnabled()) {
            m_busy = true;
            click(cancel);
            m_busy = false;
            // While the dialog is still being built a press does not take yet.
            if (!cancel->IsEnabled())
                --m_left;
        }
        // Every event goes on to its normal handling.
        return Event_Skip;
    }

private:
    int m_left;
    bool m_busy = false;
};

class ExpectFolder : public wxExpectModalBase<wxDirDialog, ExpectFolder> {
public:
    ExpectFolder(const wxString& message, const wxString& path) : m_message(message), m_path(path) {}

protected:
    int OnInvoked(wxDirDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        // Stores the folder that the command will read back as chosen, then answers OK.
        dlg->wxDirDialogBase::SetPath(m_path);
        return wxID_OK;
    }

private:
    wxString m_message, m_path;
};

class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
public:
    ExpectFile(const wxString& message, const wxString& path, int answer = wxID_OK)
        : m_message(message), m_path(path), m_answer(answer) {}

protected:
    int OnInvoked(wxFileDialog* dlg) const override
    {
        EXPECT_EQ(dlg->GetMessage(), m_message);
        // Only an OK answer sets a path; a cancel leaves the path the code set.
        if (m_answer == wxID_OK)
            dlg->wxFileDialogBase::SetPath(m_path);
        return m_answer;
    }

private:
    wxString m_message, m_path;
    int m_answer;
};

wxArrayString sh(const wxString& script)
{
    // Builds the argument list for running a script through /bin/sh -c.
    wxArrayString argv;
    argv.Add("/bin/sh");
    argv.Add("-c");
    argv.Add(script);
    return argv;
}

std::string bytes_of(const wxString& path)
{
    // Reads the whole file in binary. "<missing>" stands for a file that cannot be opened, and the
    // tests compare against it to show that no file was written.
    wxFFile f(path, "rb");
    if (!f.IsOpened())
        return "<missing>";
    std::string s(f.Length(), '\0');
    f.Read(s.data(), s.size());
    return s;
}

class Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place with a unique name and creates the folder. The
        // trailing slash lets file names be appended directly.
        std::string tmpl = (wxGetHomeDir() + "/tools-XXXXXX").ToStdString();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = wxString(tmpl) + "/";
        m_savedUserDir = g_user_dir;
        // The user directory points at that folder, so files written there land in it and go away
        // with it.
        g_user_dir = m_dir;
        // The system encoding is fixed to CP1251, so each test runs with the same encoding
        // whatever the host's locale is.
        app().m_systemEncoding = wxFONTENCODING_CP1251;
        g_exiting = false;
        m_frame = new MyFrame("qmt-desk", wxSize(1024, 768));
        // The menu bar gives the frame the commands that Command() sends.
        m_frame->SetMenuBar(make_menu_bar());
        m_frame->Show();
    }
    void TearDown() override
    {
        pump();
        delete m_frame;
        g_user_dir = m_savedUserDir;
        // Removes the folder recursively, with everything the test wrote into it.
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    void Command(int id)
    {
        // Sends a menu event to the frame, as picking the menu item would.
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(m_frame);
        m_frame->ProcessWindowEvent(e);
    }

    // An acquisition database with two snapshots of the frequency.
    wxString MakeDatabase()
    {
        DeviceRecord rec;
        rec.m_DB_suffix = "_G";
        // The writer creates the database file and its tables for the record's suffix "_G", giving
        // qmt880_G.db in the user directory. Shutdown closes it before the file is opened here.
        AcquisitionDb writer([](const wxString&) {});
        writer.InitDB(rec);
        writer.Shutdown();
        const wxString path = m_dir + "qmt880_G.db";
        wxSQLite3Database db;
        db.Open(path);
        // Inserts two Base rows two seconds apart by the instrument's clock, then frequency values
        // of 50.5 for the first row and 49.5 for the second, joined through Base_id.
        db.ExecuteUpdate(wxString(L"insert into Base (Rejim, DateTimePC, DateTimeQMT) values "
                                  L"('Ввод', '2026-03-01 10:00:01', '2026-03-01 10:00:00'), "
                                  L"('Ввод', '2026-03-01 10:00:03', '2026-03-01 10:00:02');"));
        db.ExecuteUpdate("insert into ac10sfreq (Base_id, Value) values (1, 50.5), (2, 49.5);");
        db.Close();
        return path;
    }

    wxString m_dir, m_savedUserDir;
    MyFrame* m_frame = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Console window

TEST_F(Tools, ConsoleShowsPostedLinesAndOnlyOkEndsIt)
{
    auto* console = new ConsoleDialogWrapper(m_frame);
    EXPECT_EQ(console->GetTitle(), L"Процесс");
    EXPECT_EQ(console->GetSize(), wxSize(780, 601));
    // Lines reach the console as queued wxEVT_LOG_LINE events carrying the text, so they are shown
    // only once its event loop runs.
    auto post = [console](const wxString& line) {
        auto* e = new wxCommandEvent(wxEVT_LOG_LINE, wxID_ANY);
        e->SetString(line);
        wxQueueEvent(console, e);
    };
    // Posted before the modal loop runs: they appear once it does, in order.
    post(L"Чтение базы данных");
    post("");
    post("done");
    const wxString three_lines(L"Чтение базы данных\n\ndone\n");
    int stage = 0;
    wxString shown, after_selecting, selected;
    bool refused = false, editable = true, copyable = false;
    // Each stage waits until the lines posted before it have been handled.
    Driver driver(console, [&] {
        // Stage 0 waits for the first three lines, then checks the close box, the read-only state,
        // selection and copying, and posts one more line. Stage 1 waits for that line and presses
        // OK, which ends the modal loop.
        switch (stage) {
        case 0:
            shown = console->m_text->GetValue();
            if (!shown.EndsWith("done\n"))
                return false;
            refused = close_refused(console);
            // The lines are the report's record: not to be typed over, but the user may
            // select and copy them, and the next line still goes to the end.
            editable = console->m_text->IsEditable();
            console->m_text->SetSelection(0, 6);
            selected = console->m_text->GetStringSelection();
            copyable = console->m_text->CanCopy();
            post("last");
            stage = 1;
            return false;
        case 1:
            after_selecting = console->m_text->GetValue();
            if (!after_selecting.EndsWith("last\n"))
                return false;
            click(console->m_buttonOK);
            stage = 2;
            return true;
        }
        return true;
    });
    // ShowModal runs the loop in which the driver steps; OK is its result.
    EXPECT_EQ(console->ShowModal(), wxID_OK);
    EXPECT_EQ(shown, three_lines);
    EXPECT_TRUE(refused) << "the close box leaves the console open";
    EXPECT_FALSE(editable) << "typing would change the report's progress lines";
    EXPECT_EQ(selected, wxString(L"Чтение"));
    EXPECT_TRUE(copyable);
    EXPECT_EQ(after_selecting, three_lines + "last\n");
    console->Destroy();
}

// ---------------------------------------------------------------------------------------
// External-program dialog

TEST_F(Tools, ProgramDialogRunsItsQueueAndOpensOkAtTheEnd)
{
    MyPipeDialogWrapper dialog(m_frame, L"Построение отчета");
    EXPECT_EQ(dialog.GetTitle(), L"Построение отчета");
    // OK stays disabled until the command queue has ended.
    EXPECT_FALSE(dialog.m_buttonOK->IsEnabled());
    // The program runs until the test has seen it running (for at most 30 s).
    const wxString go = m_dir + "go";
    const wxString script =
        "for i in $(seq 3000); do [ -e " + go + " ] && break; sleep 0.01; done; printf 'ok!\\n'";
    // The command is queued first and then started, before ShowModal shows the dialog.
    ASSERT_TRUE(dialog.AddCommand(sh(script)));
    ASSERT_TRUE(dialog.StartExec());
    bool disabled_while_running = false, refused_while_running = false, refused_after = false;
    wxString text;
    int stage = 0;
    Driver driver(&dialog, [&] {
        if (stage == 0) {
            disabled_while_running = !dialog.m_buttonOK->IsEnabled();
            refused_while_running = close_refused(&dialog);
            // Creating "go" lets the program finish.
            wxFFile(go, "wb").Close();
            stage = 1;
            return false;
        }
        // An enabled OK button is taken as the end of the queue.
        if (!dialog.m_buttonOK->IsEnabled())
            return false;
        text = dialog.m_text->GetValue();
        refused_after = close_refused(&dialog);
        click(dialog.m_buttonOK);
        return true;
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(disabled_while_running);
    EXPECT_TRUE(refused_while_running);
    EXPECT_TRUE(refused_after);
    // The log holds the heading for the one remaining step, the quoted command line, the program's
    // output and the closing success line.
    EXPECT_EQ(text, wxString(L"Запуск внешней программы, остался один шаг:\n\n") + "/bin/sh -c \"" +
                        script + L"\"\nok!\n\n\nЗавершено успешно\n");
}

TEST_F(Tools, ProgramDialogAsModelessLogWindow)
{
    auto* log = new MyPipeDialogWrapper(m_frame, L"Обновление прошивки прибора");
    // Shown modelessly with no program at all; lines are added to it directly.
    log->Show();
    log->AddLine(L"Запуск TFTP сервера");
    log->AddLine("192.168.12.247: RRQ image.bin");
    log->AddLine(L"OK, 1024 байт", true);
    pump();
    EXPECT_EQ(log->m_text->GetValue(),
              wxString(L"Запуск TFTP сервера\n192.168.12.247: RRQ image.bin\nOK, 1024 байт\n"));
    // Even without a queue, OK stays disabled and the close box is refused.
    EXPECT_FALSE(log->m_buttonOK->IsEnabled());
    EXPECT_TRUE(close_refused(log));
    log->Destroy();
    pump();
}

// ---------------------------------------------------------------------------------------
// Database export

TEST_F(Tools, ExportDialogShowsTheDatabaseAndExportsTheTickedParameters)
{
    const wxString db = MakeDatabase();
    // All export flags start on; the dialog reads and writes this array through the pointer.
    app().m_ExportParms.fill(true);
    DBExportWrapper dialog(m_frame, app().m_ExportParms.data(), wxFileName(db));
    EXPECT_EQ(dialog.GetTitle(), L"Настройки экспорта");
    EXPECT_EQ(dialog.m_textInfo->GetValue(),
              wxString(L"Всего в базе данных 2 записи\nСамая ранняя запись имеет дату 2026-03-01 10:00:00\n"
                       L"Самая свежая запись имеет дату 2026-03-01 10:00:02\n"));
    EXPECT_EQ(dialog.m_textStartTime->GetValue(), "10:00:00");
    EXPECT_EQ(dialog.m_textEndTime->GetValue(), "10:00:02");
    EXPECT_EQ(dialog.m_calendarStart->GetDate().FormatISODate(), "2026-03-01");
    // Separator choice 3 is the default.
    EXPECT_EQ(dialog.m_radioSeparator->GetSelection(), 3);
    ASSERT_EQ(dialog.m_gridParms->GetNumberRows(), N_PARMS);
    EXPECT_EQ(dialog.m_gridParms->GetCellValue(0, 0), ParmTable[0].description);
    // The description column cannot be edited.
    EXPECT_TRUE(dialog.m_gridParms->IsReadOnly(0, 0));

    dialog.InitDialog();   // what showing it does: the flags into the grid
    EXPECT_TRUE(get_tick(dialog.m_gridParms, 0, 1));
    // Unticks every parameter but the first, which the CSV header shows to be ac10sfreq.
    for (int i = 1; i < N_PARMS; ++i)
        put_tick(dialog.m_gridParms, i, 1, false);
    // Separator choice 2 gives the commas seen in the CSV below.
    dialog.m_radioSeparator->SetSelection(2);
    dialog.m_textStartTime->SetValue("10:00:01");   // only the second snapshot

    const wxString csv = m_dir + "out.csv";
    // The click opens the file chooser, which is answered with csv, and then the success box.
    wxTEST_DIALOG(click(dialog.m_buttonExport),
                  ExpectFile(L"Выберите файл экспорта", csv),
                  ExpectBox(L"Экспорт завершен", L"успешно"));
    // Only the second snapshot is exported, as PC time, instrument time, mode and the ticked
    // parameter, with CRLF line ends.
    EXPECT_EQ(bytes_of(csv), "DTPC,DTQMT,Rejim,ac10sfreq_Value\r\n"
                             "2026-03-01 10:00:03,2026-03-01 10:00:02,\xC2\xE2\xEE\xE4,49.5\r\n");
    EXPECT_TRUE(app().m_ExportParms[0]);
    EXPECT_FALSE(app().m_ExportParms[1]) << "the ticks went back into the export flags";
    // The dialog's return code after an export is OK.
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
}

TEST_F(Tools, CancellingAnExportAsksAndNoGoesOn)
{
    const wxString db = MakeDatabase();
    {
        // Enough snapshots that the export is still running when cancel is pressed.
        wxSQLite3Database w;
        w.Open(db);
        // A recursive CTE adds 400001 rows, numbered 0 to 400000, all stamped 11:00.
        w.ExecuteUpdate("with recursive n(i) as (select 0 union all select i + 1 from n where i < 400000) "
                        "insert into Base (Rejim, DateTimePC, DateTimeQMT) "
                        "select 'x', '2026-03-01 11:00:00', '2026-03-01 11:00:00' from n;");
        w.Close();
    }
    app().m_ExportParms.fill(false);
    DBExportWrapper dialog(m_frame, app().m_ExportParms.data(), wxFileName(db));
    dialog.Show();   // a window that is not on screen cannot own a modal box
    dialog.InitDialog();
    // The end time 23:59:59 brings the 11:00 rows into the range.
    dialog.m_textEndTime->SetValue("23:59:59");
    const wxString csv = m_dir + "cancelled.csv";
    SeenBox first, second, last;
    {
        // Two presses are made. The first is answered No and the export goes on; the second is
        // answered Yes and it stops, after which the last box reports the outcome. The filter is
        // removed when the block ends.
        PressCancel press(2);
        wxTEST_DIALOG(click(dialog.m_buttonExport), ExpectFile(L"Выберите файл экспорта", csv),
                      AnswerBox(wxID_NO, &first), AnswerBox(wxID_YES, &second),
                      AnswerBox(wxID_OK, &last));
    }
    for (const SeenBox* q : {&first, &second}) {
        EXPECT_EQ(q->message, wxString(L"Вы действительно хотите прервать экспорт?"));
        EXPECT_EQ(q->caption, wxString(L"Вопрос процесса"));
        // Over the export dialog: a progress dialog cannot own a modal box, and the main
        // window that the toolkit would take instead is brought over both dialogs.
        EXPECT_EQ(q->parent, &dialog);
    }
    // Broken off after "Yes": not a success, and only a complete export makes the file.
    EXPECT_NE(last.caption, wxString(L"успешно"));
    EXPECT_EQ(last.message, wxString(L"Экспорт прерван, файл ") + csv + L" не записан");
    EXPECT_EQ(bytes_of(csv), "<missing>");
    // No partial file whose name begins like the chosen one is left behind.
    for (const wxString& name : testsupport::files_in(m_dir))
        EXPECT_FALSE(name.StartsWith("cancelled.csv")) << name;
    // Breaking off the export does not change the dialog's return code from OK.
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
}

TEST_F(Tools, ExportDialogOverAnEmptyDatabaseStartsAtNow)
{
    DeviceRecord rec;
    rec.m_DB_suffix = "_N";
    AcquisitionDb writer([](const wxString&) {});
    writer.InitDB(rec);
    writer.Shutdown();
    // before and after bracket the dialog's construction, and both days are accepted in case
    // midnight passes in between.
    const wxDateTime before = wxDateTime::Now();
    DBExportWrapper dialog(m_frame, app().m_ExportParms.data(), wxFileName(m_dir + "qmt880_N.db"));
    const wxDateTime after = wxDateTime::Now();
    EXPECT_EQ(dialog.m_textInfo->GetValue(),
              wxString(L"Всего в базе данных 0 записей\nСамая ранняя запись имеет дату \n"
                       L"Самая свежая запись имеет дату \n"));
    EXPECT_EQ(dialog.m_gridParms->GetNumberRows(), N_PARMS);
    for (wxCalendarCtrl* cal : {dialog.m_calendarStart, dialog.m_calendarEnd}) {
        const wxString day = cal->GetDate().FormatISODate();
        EXPECT_TRUE(day == before.FormatISODate() || day == after.FormatISODate()) << day;
    }
    for (wxTextCtrl* time : {dialog.m_textStartTime, dialog.m_textEndTime}) {
        if (before.FormatISODate() != after.FormatISODate())
            break;   // midnight passed meanwhile
        const wxString text = time->GetValue();
        // HH:MM:SS strings are zero-padded, so string order is time order.
        EXPECT_TRUE(text >= before.Format("%H:%M:%S") && text <= after.Format("%H:%M:%S")) << text;
    }
}

TEST_F(Tools, ExportFailuresAreErrorsNotSuccess)
{
    const wxString db = MakeDatabase();
    DBExportWrapper dialog(m_frame, app().m_ExportParms.data(), wxFileName(db));
    dialog.InitDialog();
    struct Case {
        const char* name;
        wxString csv, start, error;
    } cases[] = {
        {"file cannot be created", m_dir + "missing/out.csv", "10:00:00",
         wxString(L"Не удалось создать файл экспорта ") + m_dir + "missing/out.csv: " + wxSysErrorMsgStr(ENOENT)},
        {"nothing in the interval", m_dir + "empty.csv", "23:00:00", wxString(L"В базе данных нет записей")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.m_textStartTime->SetValue(c.start);
        testsupport::LogCapture log;
        wxTEST_DIALOG(click(dialog.m_buttonExport), ExpectFile(L"Выберите файл экспорта", c.csv));
        // Each failure is logged exactly once.
        EXPECT_EQ(log.count(c.error), 1);
    }
    EXPECT_EQ(bytes_of(m_dir + "empty.csv"), "<missing>") << "nothing to export makes no file";

    // The database went away while the dialog was open: said once, in the user's words,
    // naming the file.
    {
        const wxString copy = m_dir + "copy2.db";
        ASSERT_TRUE(wxCopyFile(db, copy));
        DBExportWrapper vanishing(m_frame, app().m_ExportParms.data(), wxFileName(copy));
        vanishing.InitDialog();
        // The file is removed after the dialog has read it and before the export.
        ASSERT_TRUE(wxRemoveFile(copy));
        testsupport::LogCapture log;
        wxTEST_DIALOG(click(vanishing.m_buttonExport),
                      ExpectFile(L"Выберите файл экспорта", m_dir + "copy2.csv"));
        // Exactly one message is logged for the vanished file.
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].second,
                  L"Файла базы данных " + copy + L" нет: он удален, переименован или не был создан");
        EXPECT_EQ(bytes_of(m_dir + "copy2.csv"), "<missing>");
    }
}

TEST_F(Tools, ExportCommandAsksForADatabaseFirst)
{
    // Cancelled: nothing opens.
    wxTEST_DIALOG(Command(ID_EXPORT_DB),
                  ExpectFile(L"Выберите базу данных", wxString(), wxID_CANCEL));

    const wxString db = MakeDatabase();
    // An expectation for the export dialog: it records which database the dialog was opened on,
    // unticks row 5, presses Exit and returns the dialog's return code.
    class ExpectExport : public wxExpectModalBase<DBExportWrapper, ExpectExport> {
    public:
        explicit ExpectExport(wxString* db) : m_db(db) {}

    protected:
        int OnInvoked(DBExportWrapper* dlg) const override
        {
            *m_db = dlg->Database().GetFullPath();
            dlg->InitDialog();
            put_tick(dlg->m_gridParms, 5, 1, false);
            click(dlg->m_buttonExit);
            return dlg->GetReturnCode();
        }

    private:
        wxString* m_db;
    };
    wxString shown;
    app().m_ExportParms.fill(true);
    // The chooser is answered with db, and the export dialog follows.
    wxTEST_DIALOG(Command(ID_EXPORT_DB), ExpectFile(L"Выберите базу данных", db), ExpectExport(&shown));
    EXPECT_EQ(shown, db);
    EXPECT_FALSE(app().m_ExportParms[5]) << "\"Выход\" keeps the ticks";
    EXPECT_TRUE(app().m_ExportParms[4]);

    // A file that is no database: the error is logged, SQLite's words first (the box's
    // details), then in Russian what is wrong (the box's own text), and no export dialog
    // opens after it.
    const wxString broken = m_dir + "broken.db";
    // 32 bytes of plain text, which SQLite cannot open as a database.
    wxFFile(broken, "wb").Write(std::string("not a database at all, just text").c_str(), 32);
    testsupport::LogCapture log;
    // Only the chooser is answered: no expectation is given for an export dialog, so none may
    // open.
    wxTEST_DIALOG(Command(ID_EXPORT_DB), ExpectFile(L"Выберите базу данных", broken));
    using Entry = std::pair<wxLogLevel, wxString>;
    EXPECT_EQ(log.entries(),
              (std::vector<Entry>{
                  {wxLOG_Message, broken + ": 26:file is not a database[26]: file is not a database"},
                  {wxLOG_Error, L"Не удалось прочитать базу данных " + broken +
                                    L": файл не является базой данных или поврежден"}}));
}

// Escape closes the export dialog as its close box does, wherever the keyboard is in it:
// the ticks changed before are not kept (only "Выход" keeps them).
TEST_F(Tools, EscapeClosesTheExportDialogWhereverTheKeyboardIsAndKeepsNoTicks)
{
    const wxString db = MakeDatabase();
    const struct Case {
        const char* where;
        std::function<wxWindow*(DBExportWrapper&)> control;
    } cases[] = {
        {"the dialog", [](DBExportWrapper& d) -> wxWindow* { return &d; }},
        {"the parameter grid", [](DBExportWrapper& d) -> wxWindow* { return d.m_gridParms->GetGridWindow(); }},
        {"the start time", [](DBExportWrapper& d) -> wxWindow* { return d.m_textStartTime; }},
        {"the end date", [](DBExportWrapper& d) -> wxWindow* { return d.m_calendarEnd; }},
        {"the export button", [](DBExportWrapper& d) -> wxWindow* { return d.m_buttonExport; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The flags are reset for each case, since every dialog is opened on all of them ticked.
        app().m_ExportParms.fill(true);
        DBExportWrapper dialog(m_frame, app().m_ExportParms.data(), wxFileName(db));
        // The untick of row 5 is the change made before Escape; the outcome tells whether the
        // dialog closed and with which code.
        const testsupport::EscapeOutcome out = testsupport::escape_in_modal(
            dialog, c.control(dialog), [&dialog] { put_tick(dialog.m_gridParms, 5, 1, false); });
        EXPECT_TRUE(out.closed) << "Escape left the dialog open";
        EXPECT_EQ(out.answer, wxID_CANCEL);
        // Flag 5 still being set means the untick was not copied back.
        EXPECT_TRUE(app().m_ExportParms[5]) << "Escape kept the ticks";
    }
}

// ---------------------------------------------------------------------------------------
// Wave-journal conversion

TEST_F(Tools, WaveCommandConvertsTheChosenFileIntoTheChosenFolder)
{
    const wxString input = m_dir + "qmt123_log_wave.csv";
    const wxString out = m_dir + "out";
    wxFileName::Mkdir(out);
    // A header of eight quoted columns, then one row of seven values followed by six blocks of
    // 2045 values, each block filled with its own index 0 to 5.
    std::string text = "\"ID\";\"A\";\"B\";\"C\";\"D\";\"E\";\"F\";\"G\";\r\n1;2;3;4;5;6;7;";
    for (int c = 0; c < 6; ++c)
        for (int k = 0; k < 2045; ++k)
            text += std::to_string(c) + ";";
    text += "\r\n";
    wxFFile(input, "wb").Write(text.data(), text.size());

    // Cancelling either chooser ends the command silently.
    wxTEST_DIALOG(Command(ID_CONVERT_WAVE),
                  ExpectFile(L"Выберите журнал Волны для конвертации", wxString(), wxID_CANCEL));

    // The file chooser, the folder chooser and the completion box are all answered.
    wxTEST_DIALOG(Command(ID_CONVERT_WAVE),
                  ExpectFile(L"Выберите журнал Волны для конвертации", input),
                  ExpectFolder(L"Выберите директорию для преобразованных файлов", out),
                  ExpectBox(L"Конвертация завершена!", L"Сообщение"));
    // The output is named after the input with 0 appended, in the chosen folder.
    const std::string converted = bytes_of(out + "/qmt123_log_wave0.csv");
    // The eighth column G gives way to six columns U1, I1, U2, I2, U3, I3, making a header of 61
    // bytes.
    EXPECT_EQ(converted.substr(0, 61),
              "\"ID\";\"A\";\"B\";\"C\";\"D\";\"E\";\"F\";\"U1\";\"I1\";\"U2\";\"I2\";\"U3\";\"I3\";\r\n");
    // The first converted row leaves the seven leading fields empty and takes one value from each
    // block in turn, 0 to 5.
    EXPECT_EQ(converted.substr(61, 21), ";;;;;;;0;1;2;3;4;5;\r\n");

    // A file that does not exist ends in the error box.
    wxTEST_DIALOG(Command(ID_CONVERT_WAVE),
                  ExpectFile(L"Выберите журнал Волны для конвертации", m_dir + "gone.csv"),
                  ExpectFolder(L"Выберите директорию для преобразованных файлов", out),
                  ExpectBox(L"Ошибка при конвертации! (не удалось открыть файл)", L"Сообщение"));
}
