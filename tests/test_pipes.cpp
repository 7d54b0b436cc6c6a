// The command queue of the external-program dialog against real child processes (small
// /bin/sh scripts given as argument arrays), and the decoding of what children print.
// No display: a console event loop delivers the children's ends.
#include <gtest/gtest.h>

#include <functional>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "pipes.h"
#include "test_support.h"

static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

struct Recorder : PipeSink {
    wxString text;
    int finished = 0;
    bool success = false;
    void AddLine(const wxString& t, bool newline) override { text += newline ? t + "\n" : t; }
    void QueueFinished(bool ok) override
    {
        ++finished;
        success = ok;
    }
};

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
    wxConsoleEventLoop loop;
    wxStopWatch watch;
    wxTimer check;
    bool timed_out = false;
    check.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (pred() || (timed_out = watch.Time() > limit_ms))
            loop.Exit();
    });
    check.Start(5);
    loop.Run();
    return !timed_out;
}

wxString start_line(const wchar_t* steps, const wxString& cmd)
{
    return wxString::Format(L"Запуск внешней программы, %s:\n\n%s\n", steps, cmd);
}

} // namespace

TEST(PipeQueue, OneCommandPrintsItsStartLineOutputAndSuccess)
{
    Recorder sink;
    PipeQueue queue(sink);
    ASSERT_TRUE(queue.AddCommand(sh("printf 'ok!\\n'")));
    ASSERT_TRUE(queue.StartExec());
    EXPECT_EQ(queue.Running(), 1u);
    ASSERT_TRUE(loop_until([&] { return sink.finished > 0; })) << sink.text;
    EXPECT_TRUE(sink.success);
    EXPECT_EQ(sink.text, start_line(L"остался один шаг", "/bin/sh -c \"printf 'ok!\\n'\"") +
                             L"ok!\n\n\nЗавершено успешно\n");
    EXPECT_EQ(queue.Running(), 0u);
}
