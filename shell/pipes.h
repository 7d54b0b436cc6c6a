// External programs run one after another with their output piped back: the command queue,
// the child processes and the decoding of what they print. No windows: the external-program
// dialog shows what the queue reports through a PipeSink.
#pragma once

#include <deque>
#include <string>
#include <vector>
#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/process.h>
#include <wx/string.h>
#include <wx/timer.h>

// Bytes a child prints, as text: UTF-8 while the stream is valid UTF-8, Windows-1251 from
// the first byte sequence that is not (and for the rest of that stream, so one stream is
// never read in two encodings). A UTF-8 character cut between two reads is held back
// until its last byte arrives.
class ChildTextDecoder {
public:
    wxString Feed(const char* data, size_t size);
    // What is still held back (a cut character at the stream's end), as Windows-1251.
    wxString Flush();
    bool IsUtf8() const { return m_utf8; }

private:
    std::string m_held;
    bool m_utf8 = true;
};

// What the queue reports to its window.
class PipeSink {
public:
    virtual ~PipeSink() = default;
    // Appends text to the output, followed by "\n" when newline is set.
    virtual void AddLine(const wxString& text, bool newline = true) = 0;
    // The queue has ended (successfully or not): the window may now be left.
    virtual void QueueFinished(bool success) = 0;
};

class PipeQueue;
class MyPipedProcess;

// The running children of a queue, in start order. Pointers, not owned: each process
// deletes itself when its child has ended.
class MyProcessesArray {
public:
    void Add(MyPipedProcess* process) { m_items.push_back(process); }
    // Removing a process that is not in the array is a programming error: it asserts and
    // changes nothing (false).
    bool Remove(MyPipedProcess* process);
    bool Contains(const MyPipedProcess* process) const;
    bool empty() const { return m_items.empty(); }
    size_t size() const { return m_items.size(); }
    std::vector<MyPipedProcess*>::const_iterator begin() const { return m_items.begin(); }
    std::vector<MyPipedProcess*>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<MyPipedProcess*> m_items;
};

// A child process that belongs to a queue; deletes itself when the child has ended.
class MyProcess : public wxProcess {
public:
    MyProcess(PipeQueue* owner, const wxString& cmd);
    void OnTerminate(int pid, int status) override;

    // The queue is going away: the child runs on, its end reaches nobody.
    void Disown() { m_owner = nullptr; }

protected:
    PipeQueue* m_owner;
    wxString m_cmd;
};

// A child with redirected standard output and error.
class MyPipedProcess : public MyProcess {
public:
    MyPipedProcess(PipeQueue* owner, const wxString& cmd);
    void OnTerminate(int pid, int status) override;
    // Moves what the child has printed so far (at most 4095 bytes per stream) to the
    // queue's sink, standard output first; true when anything was read.
    virtual bool HasInput();

    long m_pid = 0;

private:
    bool ReadStream(wxInputStream* in, ChildTextDecoder& decoder);

    ChildTextDecoder m_out, m_err;
};

// Up to nine command lines, each an argument array (program, then its arguments; never a
// text that a shell splits), run one after another as child processes. A command that
// cannot be started or ends with an exit code other than 0 stops the queue; a program
// that is not there is reported with where it was looked for.
//
// Order of use: AddCommand for each command, then StartExec once; the rest follows from
// the children's ends, delivered by the event loop. While a child runs, its output is
// polled every 100 ms by the queue's own timer, and by whoever calls Poll (the dialog
// does so at idle time).
class PipeQueue : public wxEvtHandler {
public:
    static constexpr size_t kMaxCommands = 9;
    static constexpr int kPollMs = 100;

    // A bare program name is looked for in `program_folder` (the workstation's own folder,
    // where its helper programs ship; none when empty), then in the folders of PATH.
    explicit PipeQueue(PipeSink& sink, const wxString& program_folder = wxString());
    // Children still running go on and delete themselves at their end.
    ~PipeQueue() override;
    PipeQueue(const PipeQueue&) = delete;
    PipeQueue& operator=(const PipeQueue&) = delete;

    // Refused (false) when the program name is empty or nine commands are queued.
    bool AddCommand(const wxArrayString& argv);
    // Starts the next queued command; with none left, reports success. False when
    // nothing was started.
    bool StartExec();
    // HasInput of every running child; true when anything was read.
    bool Poll();
    // Called by an ending child (after its last output has been moved).
    void OnProcessTerminated(MyPipedProcess* process, int exit_code);

    PipeSink& Sink() { return m_sink; }
    size_t Queued() const { return m_queue.size(); }
    size_t Running() const { return m_processes.size(); }
    // Started and not yet ended: a program runs, or the step after one's end is still to
    // come (it follows from the event loop), until the end is reported to the sink.
    bool Busy() const { return m_busy; }

    // The text shown for an argument array: arguments joined by blanks, one that is
    // empty or holds a blank, tab or double quote between double quotes (inner quotes
    // and backslashes before them escaped with a backslash).
    static wxString CommandText(const wxArrayString& argv);
    // "остался один шаг" ... "осталось девять шагов" for 0 ... 8 further commands.
    static wxString StepsLeftText(size_t left);

private:
    void OnTimer(wxTimerEvent& event);
    void Fail();

    PipeSink& m_sink;
    wxString m_program_folder;
    std::deque<wxArrayString> m_queue;
    MyProcessesArray m_processes;
    wxTimer m_timer;
    bool m_busy = false;
};

// The program file that starting `program` would run: a name holding a "/" is taken as
// it is, a bare name is looked up in the folders of PATH. Empty when there is none that
// can be executed.
wxString find_program(const wxString& program);

// A helper program that ships with the workstation: `name` in the program folder
// `exe_dir` when it is there, else the one found on PATH, else the bare name (whose start
// then fails and says so).
wxString find_helper_program(const wxString& exe_dir, const wxString& name);

// Why `program` cannot be started, for the user: the file that is missing or not
// executable, or for a bare name every place it was looked for (`exe_dir` as
// find_helper_program takes it, then the folders of PATH).
wxString program_not_found_text(const wxString& program, const wxString& exe_dir);
