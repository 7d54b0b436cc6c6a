/*
 * Runs a queue of external commands one child at a time and turns their piped output into text for
 * a PipeSink. StartExec takes the front argument array, resolves its program, registers a
 * self-deleting MyPipedProcess in m_processes and starts it. Poll moves each child's output
 * through a per-stream ChildTextDecoder; the queue's timer and the dialog's idle handler both
 * drive it. An ending child drains and flushes its streams, then calls OnProcessTerminated, which
 * schedules the next StartExec or Fail from the event loop. m_busy stays set from StartExec until
 * success or failure reaches the sink.
 */
#include "shell/pipes.h"

#include <algorithm>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/strconv.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

namespace {

// One read takes at most this many bytes of one stream.
constexpr size_t kReadSize = 4095;

// Indexed by the number of commands still queued after the one being started, so nine entries
// cover 0 to 8.
const wchar_t* const kStepsLeft[PipeQueue::kMaxCommands] = {
    L"остался один шаг",    L"осталось два шага",   L"осталось три шага",
    L"осталось четыре шага", L"осталось пять шагов", L"осталось шесть шагов",
    L"осталось семь шагов", L"осталось восемь шагов", L"осталось девять шагов",
};

// Cut means the buffer ends inside a character whose present bytes are all correct; Invalid means
// a byte that cannot start or continue one.
enum class Utf8 { Valid, Cut, Invalid };

// Checks bytes as UTF-8; `end` receives where the valid part ends (for Cut: where the cut
// character begins).
Utf8 check_utf8(const unsigned char* s, size_t n, size_t& end)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;   // range of the second byte
        // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;   // no overlong forms
            else if (c == 0xED)
                hi = 0x9F;   // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;   // nothing beyond U+10FFFF
        } else {
            // A continuation byte 0x80..0xBF in lead position, or a byte from 0xF5 up, is invalid
            // here.
            end = i;
            return Utf8::Invalid;
        }
        for (size_t k = 1; k < len; ++k) {
            // Reaching the end before len bytes is a cut, not an error: "A" then 0xD0 (n = 2)
            // gives end = 1 and Cut, and the caller keeps 0xD0 for the next read.
            if (i + k == n) {
                end = i;
                return Utf8::Cut;
            }
            const unsigned char b = s[i + k];
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) {
                end = i;
                return Utf8::Invalid;
            }
        }
        i += len;
    }
    end = n;
    return Utf8::Valid;
}

wxString from_cp1251(const char* data, size_t size)
{
    if (size == 0)
        return wxString();
    static const wxCSConv cp1251(wxFONTENCODING_CP1251);
    size_t out = 0;
    const wxWCharBuffer text = cp1251.cMB2WC(data, size, &out);
    if (text.data() && out != wxCONV_FAILED)
        return wxString(text.data(), out);
    // Not expected (every byte has a character in Windows-1251 but one): byte by byte.
    wxString chars;
    // Fallback: each byte converted alone, a failing one becoming "?", so one character per input
    // byte.
    for (size_t i = 0; i < size; ++i) {
        size_t n = 0;
        const wxWCharBuffer one = cp1251.cMB2WC(data + i, 1, &n);
        chars += one.data() && n == 1 ? wxString(one.data(), 1) : wxString("?");
    }
    return chars;
}

} // namespace

// ---------------------------------------------------------------------------------------

wxString ChildTextDecoder::Feed(const char* data, size_t size)
{
    // Bytes held from the previous call come first, so a character split across two reads is
    // rejoined.
    m_held.append(data, size);
    if (m_utf8) {
        size_t end = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_held.data());
        // For Cut the bytes from end on stay in m_held; for Valid end equals the size and m_held
        // empties.
        switch (check_utf8(bytes, m_held.size(), end)) {
        case Utf8::Valid:
        case Utf8::Cut: {
            const wxString text = wxString::FromUTF8(m_held.data(), end);
            m_held.erase(0, end);
            return text;
        }
        // The switch is permanent: later calls skip the UTF-8 check and convert everything they
        // get.
        case Utf8::Invalid: {
            // What came before the first invalid sequence was still valid UTF-8.
            m_utf8 = false;
            const wxString head = wxString::FromUTF8(m_held.data(), end);
            const wxString tail = from_cp1251(m_held.data() + end, m_held.size() - end);
            m_held.clear();
            return head + tail;
        }
        }
    }
    const wxString text = from_cp1251(m_held.data(), m_held.size());
    m_held.clear();
    return text;
}

// Only a cut UTF-8 tail can still be held; decoding it as Windows-1251 shows its bytes instead of
// dropping them.
wxString ChildTextDecoder::Flush()
{
    const wxString text = from_cp1251(m_held.data(), m_held.size());
    m_held.clear();
    return text;
}

// ---------------------------------------------------------------------------------------

bool MyProcessesArray::Remove(MyPipedProcess* process)
{
    const auto it = std::find(m_items.begin(), m_items.end(), process);
    if (it == m_items.end()) {
        wxFAIL_MSG("removing inexistent element in wxArray::Remove");
        return false;
    }
    m_items.erase(it);
    return true;
}

bool MyProcessesArray::Contains(const MyPipedProcess* process) const
{
    return std::find(m_items.begin(), m_items.end(), process) != m_items.end();
}

// ---------------------------------------------------------------------------------------

MyProcess::MyProcess(PipeQueue* owner, const wxString& cmd)
    : wxProcess(nullptr, wxID_ANY), m_owner(owner), m_cmd(cmd)
{
}

// Self-deletion: nothing may use the object once its child's end has been reported.
void MyProcess::OnTerminate(int, int)
{
    delete this;
}

MyPipedProcess::MyPipedProcess(PipeQueue* owner, const wxString& cmd) : MyProcess(owner, cmd)
{
    // Redirect comes before wxExecute so the child is started with the pipes that GetInputStream
    // and GetErrorStream return.
    Redirect();
}

bool MyPipedProcess::ReadStream(wxInputStream* in, ChildTextDecoder& decoder)
{
    // No stream or no bytes waiting: returns false without blocking.
    if (!in || !in->CanRead())
        return false;
    // Shared by every child: only the GUI thread reads.
    static char buffer[kReadSize + 1];
    in->Read(buffer, kReadSize);
    const size_t n = in->LastRead();
    if (n == 0)
        return false;
    // The text can be empty when the chunk held only the start of a cut character; that still
    // counts as a read.
    const wxString text = decoder.Feed(buffer, n);
    if (m_owner && !text.empty())
        m_owner->Sink().AddLine(text, false);
    return true;
}

bool MyPipedProcess::HasInput()
{
    bool any = ReadStream(GetInputStream(), m_out);
    // ReadStream is called first so standard error is read even when standard output already had
    // data.
    any = ReadStream(GetErrorStream(), m_err) || any;
    return any;
}

void MyPipedProcess::OnTerminate(int, int status)
{
    // Both pipes are drained before the end is reported, so the last output precedes the closing
    // line; a disowned process reads and discards.
    while (HasInput()) {
    }
    if (m_owner) {
        for (ChildTextDecoder* d : {&m_out, &m_err}) {
            const wxString rest = d->Flush();
            if (!rest.empty())
                m_owner->Sink().AddLine(rest, false);
        }
        // The owner removes this process by pointer here, so the delete must follow.
        m_owner->OnProcessTerminated(this, status);
    }
    delete this;
}

// ---------------------------------------------------------------------------------------

PipeQueue::PipeQueue(PipeSink& sink, const wxString& program_folder)
    : m_sink(sink), m_program_folder(program_folder), m_timer(this)
{
    Bind(wxEVT_TIMER, &PipeQueue::OnTimer, this);
}

PipeQueue::~PipeQueue()
{
    m_timer.Stop();
    // Children outliving the queue must not call back into it; they still delete themselves at
    // their end.
    for (MyPipedProcess* p : m_processes)
        p->Disown();
}

bool PipeQueue::AddCommand(const wxArrayString& argv)
{
    if (argv.empty() || argv[0].empty() || m_queue.size() >= kMaxCommands)
        return false;
    m_queue.push_back(argv);
    return true;
}

wxString PipeQueue::StepsLeftText(size_t left)
{
    return left < kMaxCommands ? wxString(kStepsLeft[left]) : wxString();
}

wxString PipeQueue::CommandText(const wxArrayString& argv)
{
    wxString text;
    for (size_t i = 0; i < argv.size(); ++i) {
        const wxString& arg = argv[i];
        if (i)
            text += ' ';
        if (!arg.empty() && arg.find_first_of(" \t\"") == wxString::npos) {
            text += arg;
            continue;
        }
        text += '"';
        size_t slashes = 0;
        for (const wxUniChar c : arg) {
            if (c == '\\') {
                ++slashes;
            } else {
                if (c == '"')
                    text.append(slashes + 1, '\\');
                slashes = 0;
            }
            text += c;
        }
        text.append(slashes, '\\');
        text += '"';
    }
    return text;
}

// Stops the whole queue: commands not yet started are dropped.
void PipeQueue::Fail()
{
    m_sink.AddLine(wxString());
    m_sink.AddLine(L"Ошибка процесса");
    m_queue.clear();
    m_busy = false;
    m_sink.QueueFinished(false);
}

bool PipeQueue::StartExec()
{
    m_busy = true;
    // Reached on the call after the last command's successful end, or when nothing was ever
    // queued.
    if (m_queue.empty()) {
        m_sink.AddLine(wxString());
        m_sink.AddLine(L"Завершено успешно");
        m_busy = false;
        m_sink.QueueFinished(true);
        return false;
    }
    const wxArrayString argv = m_queue.front();
    m_queue.pop_front();
    const wxString cmd = CommandText(argv);
    // Example: three commands queued; the first start leaves two and shows the phrase for two
    // steps left.
    m_sink.AddLine(wxString::Format(L"Запуск внешней программы, %s:", StepsLeftText(m_queue.size())));
    m_sink.AddLine(wxString());
    m_sink.AddLine(cmd);

    // A program that is not there would only show as the child's exit code: look first,
    // so that it is reported as not started, and say where it was looked for.
    const wxString program = argv[0].find('/') == wxString::npos
                                 ? find_program(find_helper_program(m_program_folder, argv[0]))
                                 : find_program(argv[0]);
    // A bare name found nowhere comes back from find_helper_program unchanged, and find_program's
    // PATH search then fails again, leaving program empty.
    if (program.empty()) {
        wxLogError("Execution of '%s' failed.", cmd);
        m_sink.AddLine(program_not_found_text(argv[0], m_program_folder));
        Fail();
        return false;
    }
    // A child that ends at once is reported from inside wxExecute: the process is in the
    // array before, and is looked up again after.
    auto* process = new MyPipedProcess(this, cmd);
    if (m_processes.empty())
        m_timer.Start(kPollMs);
    m_processes.Add(process);
    // The buffers must outlive wxExecute since ptrs points into them; the resolved path replaces
    // argv[0], while the shown text keeps what was queued.
    std::vector<wxCharBuffer> args;
    std::vector<const char*> ptrs;
    args.push_back(program.mb_str(*wxConvFileName));
    for (size_t i = 1; i < argv.size(); ++i)
        args.push_back(argv[i].mb_str(*wxConvFileName));
    for (const wxCharBuffer& a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    const long pid = wxExecute(ptrs.data(), wxEXEC_ASYNC, process);
    // The child ended inside wxExecute: it was removed and deleted itself, so process must not be
    // touched.
    if (!m_processes.Contains(process))
        return true;   // started, and already ended
    if (pid == 0) {
        m_processes.Remove(process);
        if (m_processes.empty())
            m_timer.Stop();
        wxLogError("Execution of '%s' failed.", cmd);
        delete process;
        Fail();
        return false;
    }
    process->m_pid = pid;
    return true;
}

bool PipeQueue::Poll()
{
    bool any = false;
    for (MyPipedProcess* p : m_processes)
        any = p->HasInput() || any;
    return any;
}

void PipeQueue::OnTimer(wxTimerEvent&)
{
    Poll();
    // Wakes the event loop so idle handlers, such as the dialog's, poll again even when no other
    // event arrives.
    wxWakeUpIdle();
}

void PipeQueue::OnProcessTerminated(MyPipedProcess* process, int exit_code)
{
    if (!m_processes.Remove(process))
        return;
    if (m_processes.empty())
        m_timer.Stop();
    // The next step runs from the event loop: this end may be reported from inside the
    // wxExecute that started the child, and another start must not nest in it.
    CallAfter([this, exit_code] {
        // Exit code 0 starts the next command, or reports success when none is left; any other
        // code stops the queue.
        if (exit_code == 0) {
            m_sink.AddLine(wxString());
            StartExec();
        } else {
            Fail();
        }
    });
}

// ---------------------------------------------------------------------------------------

wxString find_program(const wxString& program)
{
    auto runnable = [](const wxString& path) {
        return wxFileName::FileExists(path) && wxFileName::IsFileExecutable(path);
    };
    if (program.empty())
        return wxString();
    if (program.find('/') != wxString::npos)
        return runnable(program) ? program : wxString();
    wxString path;
    if (!wxGetEnv("PATH", &path))
        return wxString();
    // Empty PATH entries are kept and mean the current directory: PATH "/usr/bin::/bin" tries
    // /usr/bin/x, ./x, /bin/x in that order.
    wxStringTokenizer dirs(path, ":", wxTOKEN_RET_EMPTY_ALL);
    while (dirs.HasMoreTokens()) {
        wxString dir = dirs.GetNextToken();
        if (dir.empty())
            dir = ".";
        const wxString candidate = dir + "/" + program;
        if (runnable(candidate))
            return candidate;
    }
    return wxString();
}

wxString find_helper_program(const wxString& exe_dir, const wxString& name)
{
    const wxString beside = wxFileName(exe_dir, name).GetFullPath();
    // The copy in the program folder wins over PATH; with an empty exe_dir the folder is not
    // tried.
    if (!exe_dir.empty() && !find_program(beside).empty())
        return beside;
    const wxString on_path = find_program(name);
    return on_path.empty() ? name : on_path;
}

wxString program_not_found_text(const wxString& program, const wxString& exe_dir)
{
    // For a path the message tells a missing file from one that exists but is not executable, the
    // two ways find_program rejects it.
    if (program.find('/') != wxString::npos) {
        if (wxFileName::FileExists(program))
            return wxString::Format(L"Файл %s не является исполняемой программой", program);
        return wxString::Format(L"Программа %s не найдена: такого файла нет", program);
    }
    wxArrayString places;
    if (!exe_dir.empty())
        places.Add(wxString::Format(L"в папке %s", exe_dir));
    wxString path;
    if (wxGetEnv("PATH", &path) && !path.empty())
        places.Add(wxString::Format(L"в папках PATH (%s)", path));
    wxString text = wxString::Format(L"Программа %s не найдена: ", program);
    if (places.empty())
        return text + L"PATH не задан";
    text += L"искали " + places[0];
    if (places.size() > 1)
        text += L" и " + places[1];
    return text;
}
