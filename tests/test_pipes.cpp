// The command queue of the external-program dialog against real child processes (small
// /bin/sh scripts given as argument arrays), and the decoding of what children print.
// No display: a console event loop delivers the children's ends.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>
#include <sys/stat.h>

#include "shell/pipes.h"
#include "tests/test_support.h"

// gtest uses this overload to print wxString values in failure messages, as quoted UTF-8 instead
// of raw bytes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

// Collects everything PipeQueue hands to its sink: all text in one string, plus how often and how
// the queue finished.
struct Recorder : PipeSink {
    wxString text;
    int finished = 0;
    bool success = false;
    // With newline false the piece is appended as it is, so parts of one line join up; with true
    // the piece ends with "\n".
    void AddLine(const wxString& t, bool newline) override { text += newline ? t + "\n" : t; }
    void QueueFinished(bool ok) override
    {
        // A counter rather than a flag lets a test check that the queue reported its end exactly
        // once.
        ++finished;
        success = ok;
    }
};

// The whole script is one argument to /bin/sh -c, so the queue's argument array needs no quoting
// of its own.
wxArrayString sh(const wxString& script)
{
    wxArrayString argv;
    argv.Add("/bin/sh");
    argv.Add("-c");
    argv.Add(script);
    return argv;
}

// Runs a console event loop until pred holds (a safety limit, not a measurement).
bool loop_until(const std::function<bool()>& pred, long limit_ms = 20000)
{
    // A fresh console loop each time. The children's ends are delivered only while it runs.
    wxConsoleEventLoop loop;
    wxStopWatch watch;
    wxTimer check;
    bool timed_out = false;
    // The assignment inside the condition records whether the time limit, and not pred, ended the
    // loop. It is evaluated only when pred() is false.
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (pred() || (timed_out = watch.Time() > limit_ms))
            loop.Exit();
    });
    check.Start(5);
    loop.Run();
    // true means pred held; false means the limit (20 s by default) ran out first.
    return !timed_out;
}

// A file name of its own, removed afterwards.
struct TempFile {
    // CreateTempFileName creates the file, and the constructor deletes it at once. Only the unique
    // name is kept, so a test can use the file's appearance as a signal.
    wxString path = wxFileName::CreateTempFileName("qmt-pipes");
    TempFile() { wxRemoveFile(path); }
    ~TempFile()
    {
        // Removed only if a child or the test created it.
        if (wxFileName::FileExists(path))
            wxRemoveFile(path);
    }
};

wxString start_line(const wchar_t* steps, const wxString& cmd)
{
    // The line each command's output starts with: the steps-left text, then a blank line and the
    // command text.
    return wxString::Format(L"Запуск внешней программы, %s:\n\n%s\n", steps, cmd);
}

} // namespace

TEST(PipeQueue, OneCommandPrintsItsStartLineOutputAndSuccess)
{
    Recorder sink;
    PipeQueue queue(sink);
    // The doubled backslash puts \n into the script, which printf turns into a newline.
    ASSERT_TRUE(queue.AddCommand(sh("printf 'ok!\\n'")));
    ASSERT_TRUE(queue.StartExec());
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    EXPECT_TRUE(sink.success);
    // After the child's "ok!\n" comes the blank line that follows every command's output, and then
    // the closing success line.
    EXPECT_EQ(sink.text, start_line(L"остался один шаг", "/bin/sh -c \"printf 'ok!\\n'\"") +
                             L"ok!\n\n\nЗавершено успешно\n");
    EXPECT_EQ(queue.Running(), 0u);
}

TEST(PipeQueue, StepsCountDownAndEachProgramRunsAfterThePrevious)
{
    Recorder sink;
    PipeQueue queue(sink);
    for (const char* word : {"one", "two", "three"})
        ASSERT_TRUE(queue.AddCommand(sh(wxString::Format("echo %s", word))));
    ASSERT_TRUE(queue.StartExec());
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    EXPECT_TRUE(sink.success);
    // The steps count down from three to one. Each start line follows the previous program's
    // output, so a program starts only after the one before has ended.
    EXPECT_EQ(sink.text, start_line(L"осталось три шага", "/bin/sh -c \"echo one\"") + "one\n\n" +
                             start_line(L"осталось два шага", "/bin/sh -c \"echo two\"") + "two\n\n" +
                             start_line(L"остался один шаг", "/bin/sh -c \"echo three\"") +
                             L"three\n\n\nЗавершено успешно\n");
}

TEST(PipeQueue, NonZeroExitCodeStopsTheQueue)
{
    TempFile marker;
    Recorder sink;
    PipeQueue queue(sink);
    ASSERT_TRUE(queue.AddCommand(sh("echo first")));
    // The failing step's standard error shows in the text, and its exit code 3 stops the queue.
    ASSERT_TRUE(queue.AddCommand(sh("echo broken >&2; exit 3")));
    // The third command would create the marker file; the file's absence proves it never ran.
    ASSERT_TRUE(queue.AddCommand(sh("touch '" + marker.path + "'")));
    ASSERT_TRUE(queue.StartExec());
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    EXPECT_FALSE(sink.success);
    EXPECT_TRUE(sink.text.EndsWith(
        start_line(L"осталось два шага", "/bin/sh -c \"echo broken >&2; exit 3\"") +
        L"broken\n\nОшибка процесса\n"))
        << sink.text;
    // The rest of the queue is dropped, not left waiting.
    EXPECT_EQ(queue.Queued(), 0u);
    // Nothing runs and nothing has run that the queue could still start.
    EXPECT_EQ(queue.Running(), 0u);
    EXPECT_FALSE(wxFileName::FileExists(marker.path)) << "the third program must not run";
}

// The toolkit's line stays; beside it the output says what was missing and where it was
// looked for, and the rest of the queue is dropped.
TEST(PipeQueue, ProgramThatCannotStartIsReportedWithWhereItWasLookedFor)
{
    // One folder serves as the program folder and the other as the only PATH entry, so the
    // expected messages can name both exactly.
    testsupport::TempDir folder("pipes-folder"), on_path("pipes-path");
    const wxString text_file = folder.path() + "notes.txt";
    testsupport::write_file(text_file, "not a program");
    const struct Case {
        const char* name;
        wxString program;
        wxString program_folder;
        wxString cause;
    } cases[] = {
        {"a path to nothing", "/nonexistent/qmt-report", folder.path(),
         L"Программа /nonexistent/qmt-report не найдена: такого файла нет"},
        {"a file that is no program", text_file, "",
         L"Файл " + text_file + L" не является исполняемой программой"},
        {"a bare name with the program folder", "qmt-report", folder.path(),
         L"Программа qmt-report не найдена: искали в папке " + folder.path() +
             L" и в папках PATH (" + on_path.path() + ")"},
        {"a bare name without it", "qmt-no-such-program", "",
         L"Программа qmt-no-such-program не найдена: искали в папках PATH (" + on_path.path() + ")"},
    };
    testsupport::EnvFor path("PATH", on_path.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder sink;
        PipeQueue queue(sink, c.program_folder);
        wxArrayString argv;
        argv.Add(c.program);
        argv.Add("inifile.xml");
        ASSERT_TRUE(queue.AddCommand(argv));
        ASSERT_TRUE(queue.AddCommand(sh("echo never")));
        // Captures the log so the toolkit's own failure line can be counted; it must appear once
        // per case.
        testsupport::LogCapture log;
        // StartExec returns false when the first program cannot start. The sink already has the
        // start line, the cause and the error ending, and finished is 1 with no event loop run.
        EXPECT_FALSE(queue.StartExec());
        EXPECT_EQ(log.count("Execution of '" + c.program + " inifile.xml' failed."), 1);
        EXPECT_EQ(sink.finished, 1);
        EXPECT_FALSE(sink.success);
        // The queued "echo never" leaves no trace: nothing follows the error ending.
        EXPECT_EQ(sink.text, start_line(L"осталось два шага", c.program + " inifile.xml") +
                                 c.cause + L"\n\nОшибка процесса\n");
        EXPECT_EQ(queue.Queued(), 0u);
        EXPECT_EQ(queue.Running(), 0u);
    }
}

// A bare name is the one in the program folder when it is there, else the one on PATH.
TEST(PipeQueue, BareNameRunsFromTheProgramFolderFirst)
{
    testsupport::TempDir folder("pipes-folder"), on_path("pipes-path");
    // Writes a script that prints its word. chmod 0755 makes it runnable, and the lambda reports
    // whether that worked.
    auto helper = [](const wxString& dir, const char* says) {
        const wxString file = dir + "qmt-helper";
        testsupport::write_file(file, wxString("#!/bin/sh\necho ") + says + "\n");
        return chmod(file.fn_str(), 0755) == 0;
    };
    ASSERT_TRUE(helper(on_path.path(), "path"));
    testsupport::EnvFor path("PATH", on_path.path());
    const struct {
        const char* name;
        bool in_folder;
        const char* says;
    } cases[] = {{"only on PATH", false, "path"}, {"in both", true, "folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder copy is added only in the second case, so in the first the name is found only
        // on PATH.
        if (c.in_folder) {
            ASSERT_TRUE(helper(folder.path(), "folder"));
        }
        Recorder sink;
        PipeQueue queue(sink, folder.path());
        wxArrayString argv;
        argv.Add("qmt-helper");
        ASSERT_TRUE(queue.AddCommand(argv));
        ASSERT_TRUE(queue.StartExec());
        ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
        EXPECT_TRUE(sink.success) << sink.text;
        // The word between newlines shows which copy ran.
        EXPECT_TRUE(sink.text.Contains(wxString("\n") + c.says + "\n")) << sink.text;
    }
}

TEST(PipeQueue, RefusesEmptyCommandsAndATenth)
{
    Recorder sink;
    PipeQueue queue(sink);
    EXPECT_FALSE(queue.AddCommand(wxArrayString()));
    wxArrayString empty_program;
    empty_program.Add("");
    empty_program.Add("x");
    EXPECT_FALSE(queue.AddCommand(empty_program));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(queue.AddCommand(sh("true"))) << i;
    // Nine commands are accepted and the tenth is refused.
    EXPECT_FALSE(queue.AddCommand(sh("true")));
    EXPECT_EQ(queue.Queued(), 9u);
    // Nine commands: the first start line counts all nine.
    ASSERT_TRUE(queue.StartExec());
    EXPECT_TRUE(sink.text.StartsWith(wxString(L"Запуск внешней программы, осталось девять шагов:\n")));
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    EXPECT_TRUE(sink.success);
}

TEST(PipeQueue, StandardOutputAndErrorBothArriveInTheOrderPrinted)
{
    // Each piece is printed only once the one before has arrived (the child waits for a
    // file that the test makes then, at most 30 s).
    TempFile first, second;
    auto wait_for = [](const wxString& file) {
        // 3000 polls, 10 ms apart, give the 30-second limit.
        return "for i in $(seq 3000); do [ -e '" + file + "' ] && break; sleep 0.01; done; ";
    };
    Recorder sink;
    PipeQueue queue(sink);
    // Standard output and standard error use separate pipes. The file waits make each piece arrive
    // before the next is printed, so the expected order proves the queue keeps the order of
    // arrival.
    ASSERT_TRUE(queue.AddCommand(sh("printf 'out1;'; " + wait_for(first.path) +
                                    "printf 'err;' >&2; " + wait_for(second.path) +
                                    "printf 'out2;'; exit 0")));
    ASSERT_TRUE(queue.StartExec());
    ASSERT_TRUE(loop_until([&] {
        // (The start line above shows the script, with both words in quotes.)
        if (sink.text.Contains("\nout1;"))
            wxFFile(first.path, "wb").Close();
        if (sink.text.Contains("\nout1;err;"))
            wxFFile(second.path, "wb").Close();
        return sink.finished > 0;
    })) << sink.text;
    // All three pieces end up on one line, in the order printed.
    EXPECT_NE(sink.text.Find("\nout1;err;out2;\n"), wxNOT_FOUND) << sink.text;
}

TEST(PipeQueue, ArgumentsWithBlanksAndQuotesStayOneArgument)
{
    Recorder sink;
    PipeQueue queue(sink);
    // "$@" expands each remaining argument as one word. "sh" fills $0, so only the three arguments
    // after it are printed.
    wxArrayString argv = sh("printf '<%s>' \"$@\"");
    argv.Add("sh");
    argv.Add(L"/tmp/отчеты и данные/inifile.xml");
    argv.Add("say \"hi\"; rm -rf x");
    argv.Add("");
    ASSERT_TRUE(queue.AddCommand(argv));
    ASSERT_TRUE(queue.StartExec());
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    // Each argument comes back in brackets exactly as given, blanks, quotes and semicolon
    // included. So nothing was split, and nothing in the arguments was run by a shell.
    EXPECT_NE(sink.text.Find(wxString(L"\n</tmp/отчеты и данные/inifile.xml><say \"hi\"; rm -rf x><>\n")),
              wxNOT_FOUND)
        << sink.text;
    // The shown command line quotes what holds a blank or a quote, and the empty argument.
    EXPECT_NE(sink.text.Find(wxString(
                  L"sh \"/tmp/отчеты и данные/inifile.xml\" \"say \\\"hi\\\"; rm -rf x\" \"\"\n")),
              wxNOT_FOUND)
        << sink.text;
}

TEST(PipeQueue, LongOutputInUtf8OrWindows1251ArrivesWhole)
{
    struct Case {
        const char* name;
        const char* script;
        wxString expected;
    };
    // 3000 two-byte characters: the reads of 4095 bytes cut one of them in half.
    wxString zhe;
    // 3000 characters make 6000 bytes. A first read of 4095 bytes holds 2047 whole characters plus
    // the first byte of the next one.
    for (int i = 0; i < 3000; ++i)
        zhe += wxString::FromUTF8("\xD0\x96");
    const Case cases[] = {
        {"utf-8 across reads", "i=0; while [ $i -lt 3000 ]; do printf '\\320\\226'; i=$((i+1)); done",
         zhe},
        {"windows-1251", "printf '\\317\\360\\350\\342\\345\\362 ok!'", wxString(L"Привет ok!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder sink;
        PipeQueue queue(sink);
        ASSERT_TRUE(queue.AddCommand(sh(c.script)));
        ASSERT_TRUE(queue.StartExec());
        ASSERT_TRUE(loop_until([&] { return sink.finished > 0; }));
        // Searching for the expected text and checking only what follows it shows the whole output
        // arrived. Nothing was lost or replaced at the read boundary.
        const int at = sink.text.Find(c.expected);
        EXPECT_NE(at, wxNOT_FOUND);
        EXPECT_EQ(sink.text.Mid(at + c.expected.length()), wxString(L"\n\nЗавершено успешно\n"));
    }
}

TEST(PipeQueue, ForgottenQueueLeavesTheChildToEndAlone)
{
    // Both live on the heap so they can be destroyed while the child still runs.
    auto sink = std::make_unique<Recorder>();
    auto queue = std::make_unique<PipeQueue>(*sink);
    // The child tells its number and ends once the queue is gone (at most 30 s later).
    TempFile go, pid_file;
    ASSERT_TRUE(queue->AddCommand(sh("echo $$ > '" + pid_file.path +
                                     "'; for i in $(seq 3000); do [ -e '" + go.path +
                                     "' ] && break; sleep 0.01; done; echo late")));
    ASSERT_TRUE(queue->StartExec());
    // The queue is destroyed while its child runs, and then the sink, so any later delivery would
    // reach freed objects.
    queue.reset();
    sink.reset();
    // Only now may the child end, so its end arrives after the queue is gone.
    wxFFile(go.path, "wb").Close();
    // The child's end reaches nobody; nothing is touched that is gone. The loop runs until
    // the child has been collected, which is where its end is handed on.
    long pid = 0;
    EXPECT_TRUE(loop_until([&] {
        // The child may not have written its number yet, so the file is read again until a number
        // parses.
        if (pid <= 0)
            testsupport::read_file(pid_file.path).Trim().ToLong(&pid);
        // On Linux a finished but uncollected child keeps its /proc entry, so the entry vanishing
        // means the child was collected.
        return pid > 0 && !wxFileName::DirExists(wxString::Format("/proc/%ld", pid));
    }));
}

// ---------------------------------------------------------------------------------------

TEST(ChildTextDecoder, Utf8CutAnywhereComesOutWhole)
{
    const std::string text = "ok! \xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC \xF0\x9F\x98\x80 end";
    // Every split point from 0 to the full length is tried, so each multibyte sequence in the text
    // is cut at every inner position once.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        ChildTextDecoder d;
        wxString out = d.Feed(text.data(), cut);
        out += d.Feed(text.data() + cut, text.size() - cut);
        // Flush returns the bytes held back at the end of a read.
        out += d.Flush();
        EXPECT_EQ(out, wxString::FromUTF8(text.data(), text.size())) << "cut at " << cut;
        // Valid UTF-8, cut anywhere, keeps the decoder in UTF-8 mode.
        EXPECT_TRUE(d.IsUtf8());
    }
}

TEST(ChildTextDecoder, Windows1251FromTheFirstInvalidSequenceOn)
{
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        wxString expected;
    } cases[] = {
        {"cp1251 text", {"\xCF\xF0\xE8\xE2\xE5\xF2"}, L"Привет"},
        {"stays cp1251 once seen", {"\xEE\xEA ", "\xD0\x96"}, L"ок Р–"},
        {"utf-8 before the switch stays utf-8", {"\xD0\x96 ", "\xEE\xEA"}, L"Ж ок"},
        {"also within the same read", {"\xD0\x96 \xEE\xEA"}, L"Ж ок"},
        {"cut lead byte at the end", {"abc\xD0"}, L"abcР"},
        {"overlong form is not utf-8", {"\xC0\xAF"}, L"А\x0407"},
        {"surrogate is not utf-8", {"\xED\xA0\x80"}, L"н\x00A0Ђ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildTextDecoder d;
        wxString out;
        // Each string is fed as a separate read, as a pipe would deliver it, so a switch can
        // happen within a read or between reads.
        for (const std::string& r : c.reads)
            out += d.Feed(r.data(), r.size());
        // Flush decodes any bytes still held back, as in the case whose input ends with a cut lead
        // byte.
        out += d.Flush();
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PipeQueue, CommandAndStepTexts)
{
    // The argument is the number of steps after the current one: 0 gives one step and 8 gives
    // nine. 9 gives an empty text, which fits the nine-command limit.
    EXPECT_EQ(PipeQueue::StepsLeftText(0), L"остался один шаг");
    EXPECT_EQ(PipeQueue::StepsLeftText(4), L"осталось пять шагов");
    EXPECT_EQ(PipeQueue::StepsLeftText(8), L"осталось девять шагов");
    EXPECT_EQ(PipeQueue::StepsLeftText(9), "");
    wxArrayString argv;
    for (const char* a : {"fwflash", "mbrtu", "--mb-port=/dev/ttyS0", "C:\\dir x\\", "a\\\"b"})
        argv.Add(a);
    // A plain argument stays bare. One with a blank or a quote is put in quotes: a backslash
    // before a quote or before the closing quote is doubled, and the quote is escaped.
    EXPECT_EQ(PipeQueue::CommandText(argv),
              "fwflash mbrtu --mb-port=/dev/ttyS0 \"C:\\dir x\\\\\" \"a\\\\\\\"b\"");
}
