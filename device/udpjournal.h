// The journal image `dump.bin` and the UDP exchange that fills it: one request per missing
// kilobyte, data datagrams with a CRC-16, passes over the missing kilobytes until the image
// is complete or the user cancels. No window code: the questions, errors and the progress
// go through JournalReadUi.
#pragma once

#include <cstdint>
#include <string>
#include <wx/string.h>

class AtomicFileSet;
class Device;

// What a journal read shows the user. The workstation's form is a progress dialog with
// message boxes (setup/JournalReadDialogs.h).
class JournalReadUi {
public:
    virtual ~JournalReadUi() = default;
    // Position 0..1000; an empty text keeps the message. False only when the user pressed
    // cancel and confirmed "Вы действительно хотите прервать экспорт?".
    virtual bool Progress(int value, const wxString& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool Ask(const wxString& text, const wxString& caption) = 0;
    // An error message box captioned "Ошибка".
    virtual void Error(const wxString& text) = 0;
    // A line for the log pane: what the system says beside an error box whose own text
    // cannot name the cause (which port, which reason).
    virtual void Log(const wxString&) {}

    // Progress, and whether the read goes on: false for a confirmed cancel, and once the
    // program is asked to end (g_terminating), checked before the report and after it,
    // since the signal is handled while the window is redrawn. Every step of a read goes
    // through it, so a termination stops the read where a cancel would.
    bool CarryOn(int value, const wxString& text);
    // A failure whose cause the error's own text cannot name: a file of the read that could
    // not be made or written, a socket that could not be opened. The box gives the error
    // and, under it, `cause` (the file or the address and port, and the system's reason),
    // and the log pane keeps it.
    void ErrorWithCause(const wxString& error, const wxString& cause);
};

// The instrument answers a request within milliseconds and the requests go out every
// 2 ms: when this many requests in a row (ten seconds at that pace) bring no valid data
// datagram, it has stopped answering. Counting requests rather than reading a clock keeps
// a stalled workstation (a busy machine, a suspended session) from calling a live
// instrument silent.
constexpr unsigned UDP_SILENT_REQUESTS = 5000;
// Older firmware announces itself every three seconds under the read-out plan: when the
// waits for its announcement have taken this long without one (the time spent waiting
// counted, not the time between, so a stalled workstation calls no live instrument
// silent), it does not answer.
constexpr unsigned UDP_ANNOUNCE_WAIT_MS = 15000;

// Where the exchange takes place. The defaults are the instrument's; tests move both sides
// onto loopback addresses of their own.
struct UdpJournalPorts {
    std::string local_ip = "0.0.0.0";  // the workstation's socket
    uint16_t instrument_port = 4000;   // requests, firmware 2.0.0 and later
    uint16_t announce_port = 30000;    // announcements, older firmware
    unsigned silent_requests = UDP_SILENT_REQUESTS;
    unsigned announce_wait_ms = UDP_ANNOUNCE_WAIT_MS;
};

constexpr uint8_t UDP_REQUEST = 0x02;
constexpr uint8_t UDP_DATA = 0x03;
constexpr size_t UDP_REQUEST_BYTES = 7;
constexpr size_t UDP_DATA_BYTES = 1031;
constexpr size_t UDP_BLOCK_BYTES = 512;
constexpr size_t UDP_KILOBYTE = 1024;

// The image size in kilobytes: every configured log and the waveform records, rounded up
// so that the last partial kilobyte is fetched too.
uint64_t JournalImageKilobytes(const Device& device);

// The 7-byte request for a block (type, block number little-endian, CRC of both).
void BuildBlockRequest(uint32_t block, uint8_t out[UDP_REQUEST_BYTES]);
// Sends it as one datagram from socket `fd` to the IPv4 address `to` (a sockaddr_in).
void SendBlockRequest(int fd, const void* to, uint32_t block);

// Decides whether a read fetches the image: an image already at `path` is reused when the
// user says so, else `fetch` is true and the image stays where it is until the read
// replaces it. False after a message.
bool OpenJournalDump(const wxString& path, bool& fetch, uint64_t n, JournalReadUi& ui);

// Fills a new file beside `path` with all n kilobytes from the instrument at `ip` (dotted
// decimal) and puts it in place of `path` when complete, as every user file is written
// (device/atomicfile.h): a device node, a folder or a database there is refused and kept,
// a link is followed. The room for the whole image is reserved before the instrument is
// asked for anything, and so is a folder that takes no change (append-only, immutable).
// False after a message, a confirmed cancel or a termination request (g_terminating, then
// without a message); the new file is then gone and `path` is as it was. A file that cannot
// be made or written is named with the system's reason under the message and in the log
// pane (JournalReadUi::ErrorWithCause), and so is a socket that cannot be opened, with its
// address and port. An instrument that stops answering ends the read with "Прибор
// перестал отвечать", one never heard with "Прибор не отвечает" and the address and port
// that the requests went to ("Прибор не отвечает: 192.168.0.5:4000"); older firmware that
// never announces itself, with the address and the port it was awaited on
// ("Прибор не отвечает: от 192.168.0.5 нет UDP на порт 30000").
// With a set, the complete image joins it instead (AtomicFileSet::Add) and takes the place
// of `path` together with the other files of the read.
bool ReadJournalUdp(JournalReadUi& ui, const wxString& path, const Device& device,
                    const wxString& ip, uint64_t n,
                    const UdpJournalPorts& ports = UdpJournalPorts(), AtomicFileSet* set = nullptr);
