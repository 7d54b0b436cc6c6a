#include "device/udpjournal.h"

#include "device/atomicfile.h"
#include "device/crc16.h"
#include "device/device.h"
#include "device/globals.h"
#include "device/texts.h"
#include "device/transfertexts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/filename.h>

namespace {

constexpr size_t kReceiveBytes = 16000;
constexpr std::chrono::milliseconds kAnnounceWait(1000);
constexpr auto kRequestPause = std::chrono::milliseconds(2);

const wchar_t* const kSocketError = L"Ошибка создания сокета";
const wchar_t* const kCreateError = L"Ошибка создания файла";
const wchar_t* const kOpenError = L"Ошибка открытия файла";
const wchar_t* const kWriteError = L"Ошибка записи";
const wchar_t* const kExistsCaption = L"Дамп существует";
const wchar_t* const kSizeCaption = L"Разные размеры дампа";
const wchar_t* const kReuse = L"Использовать его?";
// Block numbers are 32 bits: kilobyte k is block 2k.
constexpr uint64_t kMaxKilobytes = uint64_t(1) << 31;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The dotted-decimal text as an address; false for anything but four numbers 0..255.
bool parse_ipv4(const wxString& text, in_addr& out)
{
    uint16_t octets[4];
    if (!StrToIP(text, octets))
        return false;
    uint32_t host = 0;
    for (uint16_t o : octets) {
        if (o > 255)
            return false;
        host = host << 8 | o;
    }
    out.s_addr = htonl(host);
    return true;
}

sockaddr_in endpoint(in_addr address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    return a;
}

// A UDP socket bound to the address and port; -1 when that fails, with the reason (the
// port and the system's word for it) in `cause`.
int bound_socket(const std::string& ip, uint16_t port, wxString& cause)
{
    in_addr local{};
    if (::inet_pton(AF_INET, ip.c_str(), &local) != 1) {
        cause = wxString::Format(L"Не удалось открыть UDP %s:%u: это не адрес IPv4", ip,
                                 unsigned(port));
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        cause = wxString::Format(L"Не удалось открыть UDP %s:%u: %s", ip, unsigned(port),
                                 std::strerror(errno));
        return -1;
    }
    const sockaddr_in a = endpoint(local, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // Another program on the port is the usual reason; the text lets the user find it.
        cause = wxString::Format(L"Не удалось открыть UDP %s:%u: %s", ip, unsigned(port),
                                 std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// "a.b.c.d:port": where the requests went, for the message that nothing answered there.
wxString endpoint_text(const sockaddr_in& a)
{
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return wxString::Format("%s:%u", ip, unsigned(ntohs(a.sin_port)));
}

// One datagram if one is there; its length, or -1 for none.
ssize_t receive(int fd, uint8_t* buffer, sockaddr_in& from)
{
    socklen_t len = sizeof from;
    return ::recvfrom(fd, buffer, kReceiveBytes, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                      &len);
}

// One wait for older firmware's announcement, until `deadline`: what others send meanwhile
// is passed over without ending the wait or stretching it. The announcement's length, or -1
// when none came (or a signal cut the wait short, so that a termination is seen at once).
ssize_t await_announcement(int fd, uint8_t* buffer, sockaddr_in& from, in_addr instrument,
                           std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno == EINTR)
            return -1;
        const ssize_t len = receive(fd, buffer, from);
        if (len >= 3 && buffer[0] != 0 && from.sin_addr.s_addr == instrument.s_addr)
            return len;
    }
}

} // namespace

bool JournalReadUi::CarryOn(int value, const wxString& text)
{
    return carry_on([&] { return Progress(value, text); });
}

void JournalReadUi::ErrorWithCause(const wxString& error, const wxString& cause)
{
    Log(cause);
    Error(error + "\n" + cause);
}

uint64_t JournalImageKilobytes(const Device& device)
{
    uint64_t bytes = 0;
    for (const JournalTableEntry& j : device.m_journal)
        if (j.record_size != 0)
            bytes += (uint64_t(j.record_size) + 10) * j.records * 2;
    bytes += uint64_t(device.m_waveRecords) * WAVE_RECORD_BYTES;
    return (bytes + UDP_KILOBYTE - 1) / UDP_KILOBYTE;
}

void BuildBlockRequest(uint32_t block, uint8_t out[UDP_REQUEST_BYTES])
{
    out[0] = UDP_REQUEST;
    for (int i = 0; i < 4; ++i)
        out[1 + i] = static_cast<uint8_t>(block >> (8 * i));
    const uint16_t crc = Crc16Ccitt(5, out, 0);
    out[5] = static_cast<uint8_t>(crc & 0xFF);
    out[6] = static_cast<uint8_t>(crc >> 8);
}

void SendBlockRequest(int fd, const void* to, uint32_t block)
{
    uint8_t request[UDP_REQUEST_BYTES];
    BuildBlockRequest(block, request);
    ::sendto(fd, request, sizeof request, 0, static_cast<const sockaddr*>(to), sizeof(sockaddr_in));
}

bool OpenJournalDump(const wxString& path, bool& fetch, uint64_t n, JournalReadUi& ui)
{
    fetch = true;
    // An image the user does not reuse stays until a new one is complete: the instrument
    // may hold nothing else of the survey once it is formatted again.
    if (wxFileName::FileExists(path) && ui.Ask(kReuse, kExistsCaption)) {
        const wxULongLong length = wxFileName::GetSize(path);
        if (length == wxInvalidSize) {
            ui.Error(kOpenError);
            return false;
        }
        fetch = !(length.GetValue() == n * UDP_KILOBYTE || ui.Ask(kReuse, kSizeCaption));
    }
    return true;
}

bool ReadJournalUdp(JournalReadUi& ui, const wxString& path, const Device& device,
                    const wxString& ip, uint64_t n, const UdpJournalPorts& ports,
                    AtomicFileSet* set)
{
    // The image is written beside `path` and replaces it only when complete; on every
    // other way out the new file goes and `path` stays as it was.
    AtomicFile image;
    if (!image.Open(path)) {
        ui.ErrorWithCause(kCreateError, image.Reason());
        return false;
    }
    // The room for the whole image is taken before anything is asked, so a folder without
    // it is refused now rather than when the disk fills part-way. Kilobytes that never
    // arrive read as zeros.
    if (n > 0 && n <= kMaxKilobytes && !image.Resize(n * UDP_KILOBYTE)) {
        ui.ErrorWithCause(kWriteError, image.Reason());
        return false;
    }
    in_addr instrument{};
    // An address that does not parse can never match a sender: the transfer would wait
    // for ever, so it is refused like a socket that cannot be made.
    if (!parse_ipv4(ip, instrument)) {
        ui.Error(kSocketError);
        return false;
    }
    sockaddr_in target = endpoint(instrument, ports.instrument_port);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBytes]);
    if (!buffer) {
        ui.Error(L"Ошибка выделения памяти");
        return false;
    }
    Fd sock;
    sockaddr_in from{};
    wxString cause;
    // Whether the instrument has been heard at all: one that never answers is most often
    // one at another address, not one that hung.
    bool heard = false;
    if (device.m_fw < 0x20000) {
        ui.Progress(0, wxString::Format(L"Ожидание входного UDP, на порту %u",
                                        unsigned(ports.announce_port)));
        sock.reset(bound_socket(ports.local_ip, ports.announce_port, cause));
        if (sock.get() < 0) {
            ui.ErrorWithCause(kSocketError, cause);
            return false;
        }
        // The time spent in the waits, each counted up to its own length: a wait that a
        // stall of the workstation drew out counts as one, and the time between the waits
        // (the progress window's redraw) not at all.
        std::chrono::steady_clock::duration waited{};
        const std::chrono::milliseconds announce_wait(ports.announce_wait_ms);
        for (;;) {
            const auto wait_began = std::chrono::steady_clock::now();
            const ssize_t len = await_announcement(sock.get(), buffer.get(), from, instrument,
                                                   wait_began + kAnnounceWait);
            waited += std::min<std::chrono::steady_clock::duration>(
                std::chrono::steady_clock::now() - wait_began, kAnnounceWait);
            if (!ui.CarryOn(0, wxString()))
                return false;
            if (len < 0) {
                if (waited >= announce_wait) {
                    ui.Error(wxString::Format(L"%s: от %s нет UDP на порт %u", kNoAnswer, ip,
                                              unsigned(ports.announce_port)));
                    return false;
                }
                continue;
            }
            if (Crc16Ccitt(len - 2, buffer.get(), 0) != le16(buffer.get() + len - 2)) {
                ui.Error(L"Ошибка CRC принятого сообщения");
                return false;
            }
            break;
        }
        // The instrument answers on the address and port it announced itself from; the
        // socket stays on the announcement port for the collection.
        target = from;
        heard = true;
    } else {
        sock.reset(bound_socket(ports.local_ip, 0, cause));
    }
    ui.Progress(0, L"Процесс");
    if (sock.get() < 0) {
        ui.ErrorWithCause(kSocketError, cause);
        return false;
    }
    if (n == 0) {
        ui.Error(L"Общий размер журнала меньше 1KB");
        return false;
    }
    std::vector<bool> missing;
    try {
        if (n > kMaxKilobytes)
            throw std::bad_alloc();
        missing.assign(n, true);
    } catch (const std::bad_alloc&) {
        ui.Error(L"Ошибка выделения памяти");
        return false;
    }
    if (!ui.CarryOn(0, L"Процесс формирования дампа"))
        return false;
    if (!ui.CarryOn(0, L"Сбор данных"))
        return false;

    uint64_t received = 0;
    // Requests sent since the instrument's last valid data datagram.
    unsigned unanswered = 0;
    // The requests keep to a schedule of one per pause: a late wake-up shortens the next
    // pause instead of adding up, and after a longer stall (a redraw of the progress) the
    // schedule starts again from now rather than sending a burst.
    auto due = std::chrono::steady_clock::now();
    while (received < n) {
        for (uint64_t k = 0; k < n; ++k) {
            if (!missing[k])
                continue;
            if (!ui.CarryOn(static_cast<int>(received * 1000 / n), wxString()))
                return false;
            if (unanswered >= ports.silent_requests) {
                ui.Error(heard ? wxString(kInstrumentSilent)
                               : wxString(kNoAnswer) + L": " + endpoint_text(target));
                return false;
            }
            SendBlockRequest(sock.get(), &target, static_cast<uint32_t>(2 * k));
            ++unanswered;
            const auto now = std::chrono::steady_clock::now();
            due = now - due > kRequestPause ? now + kRequestPause : due + kRequestPause;
            std::this_thread::sleep_until(due);
            const ssize_t len = receive(sock.get(), buffer.get(), from);
            if (len < static_cast<ssize_t>(UDP_DATA_BYTES) || buffer[0] != UDP_DATA ||
                from.sin_addr.s_addr != instrument.s_addr ||
                Crc16Ccitt(UDP_DATA_BYTES - 2, buffer.get(), 0) !=
                    le16(buffer.get() + UDP_DATA_BYTES - 2))
                continue;
            // Only whole kilobytes inside the image: an odd block would straddle two.
            const uint32_t block = le32(buffer.get() + 1);
            const uint64_t kb = block / 2;
            if (kb < n) {
                unanswered = 0;
                heard = true;
            }
            if (block % 2 != 0 || kb >= n || !missing[kb])
                continue;
            if (!image.WriteAt(buffer.get() + 5, UDP_KILOBYTE, kb * UDP_KILOBYTE)) {
                ui.ErrorWithCause(kWriteError, image.Reason());
                return false;
            }
            missing[kb] = false;
            ++received;
        }
    }
    if (!commit_file(image, set)) {
        ui.ErrorWithCause(kWriteError, image.Reason());
        return false;
    }
    return true;
}
