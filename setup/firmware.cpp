#include "setup/firmware.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <modbus.h>
#include <wx/filename.h>
#include <wx/strconv.h>

#include "device/functions.h"
#include "device/globals.h"
#include "device/tftpserver.h"
#include "shell/pipes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both register maps hold the boot and TFTP registers from firmware 0.
constexpr uint32_t kAnyFirmware = 0;
// Until the instrument first asks for its image the wait looks at the termination request
// this often.
constexpr int kTerminationCheckMs = 100;

wxString link_address(modbus_t* ctx, bool peer)
{
    const int fd = ctx ? modbus_get_socket(ctx) : -1;
    if (fd < 0)
        return wxString();
    sockaddr_in a{};
    socklen_t length = sizeof a;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (rc < 0 || a.sin_family != AF_INET)
        return wxString();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

} // namespace

bool firmware_request_name(const wxString& path, wxFontEncoding encoding, std::string& bytes)
{
    const wxString name = wxFileName(path).GetFullName();
    bytes.clear();
    if (name.length() > static_cast<size_t>(FIRMWARE_NAME_MAX))
        return false;
    const wxCSConv conv(encoding);
    for (wxUniChar c : name) {
        const wxCharBuffer one = wxString(c).mb_str(conv);
        const size_t length = one.length();
        if (length == 1 && one.data()[0] != '\0')
            bytes += one.data()[0];
        else
            bytes += '?';
    }
    return true;
}

void firmware_name_block(const std::string& bytes, uint16_t words[TFTP_NAME_WORDS])
{
    uint8_t block[2 * TFTP_NAME_WORDS] = {};
    for (size_t i = 0; i < bytes.size() && i + 1 < sizeof block; ++i)
        block[i] = static_cast<uint8_t>(bytes[i]);
    for (unsigned k = 0; k < TFTP_NAME_WORDS; ++k)
        words[k] = static_cast<uint16_t>(block[2 * k] | (block[2 * k + 1] << 8));
}

bool request_serial_boot(modbus_t* ctx)
{
    if (g_terminating)
        return false;
    modbus_write_register(ctx, REG_BOOT_SERIAL, 1);
    modbus_write_register(ctx, REG_BOOTREQ, 1);
    return true;
}

bool write_tftp_parameters(modbus_t* ctx, const uint16_t words[TFTP_NAME_WORDS])
{
    if (g_terminating)
        return false;
    const uint16_t server[4] = {0, 0, 0, 0};
    return qmt_write_et(ctx, server, kAnyFirmware, REG_TFTPSERVER, 4, sizeof server) &&
           qmt_write_et(ctx, words, kAnyFirmware, REG_TFTPFILENAME, TFTP_NAME_WORDS,
                        TFTP_NAME_WORDS * sizeof(uint16_t));
}

bool request_tftp_boot(modbus_t* ctx)
{
    if (g_terminating)
        return false;
    modbus_write_register(ctx, REG_BOOTREQ, 1);
    return true;
}

wxString link_local_address(modbus_t* ctx) { return link_address(ctx, false); }

wxString link_peer_address(modbus_t* ctx) { return link_address(ctx, true); }

wxString find_fwflash(const wxString& exe_dir)
{
    return find_helper_program(exe_dir, "fwflash");
}

wxArrayString fwflash_arguments(const wxString& program, const wxString& image,
                                const wxString& port, unsigned baud, unsigned address,
                                bool reserve)
{
    wxArrayString argv;
    argv.Add(program);
    argv.Add("mbrtu");
    argv.Add("--output-fmt=plain");
    argv.Add("--mb-port=" + port);
    argv.Add(wxString::Format("--mb-baudrate=%u", baud));
    argv.Add(wxString::Format("--mb-addr=%u", address));
    argv.Add(image);
    if (reserve)
        argv.Add("-r");
    return argv;
}

bool run_tftp_service(TftpServer& server, const std::string& instrument,
                      const std::function<void(const wxString&)>& line, int wait_ms)
{
    int transfers = 0;
    int strays = 0;
    TftpRequest request;
    // Only a read request of the instrument for its image moves the end of the wait:
    // datagrams of anyone else, however many, neither keep the service running nor fill
    // the window beyond the first few.
    auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    auto stray = [&](const wxString& text) {
        ++strays;
        if (strays <= FIRMWARE_STRAYS_SHOWN)
            line(text);
        else if (strays == FIRMWARE_STRAYS_SHOWN + 1)
            line(wxString::FromUTF8("Дальнейшие посторонние запросы не показываются"));
    };
    // Nothing is written to the instrument before it asks for its image: until then a
    // termination request ends the wait, as the time-out would. From its first request on
    // the update runs to its end, however long the close then waits: a half-written
    // instrument is worse than a late exit.
    bool asked = false;
    while (transfers < TFTP_TRANSFERS) {
        if (!asked && g_terminating)
            break;
        const long long left = std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count(),
            0, INT_MAX);
        const long long slice = asked ? left : std::min<long long>(left, kTerminationCheckMs);
        const int received = server.ReceiveRequest(request, static_cast<int>(slice));
        if (received == 2 && slice < left && server.m_socket.LastError() == wxSOCKET_TIMEDOUT)
            continue;
        if (received == 2) {
            line(wxString::FromUTF8("Ошибка в запросе: ") + request.m_error);
            break;
        }
        if (received != 0) {
            stray(wxString::FromUTF8("Ошибка в запросе: ") + request.m_error);
            continue;
        }
        const bool valid =
            server.Serves(request) && (instrument.empty() || request.m_clientAddress == instrument);
        // A termination request handled while this request waited (the idle hook runs the
        // event loop) ends the service here, the last point before the first byte of the
        // image goes out.
        if (valid && !asked && g_terminating)
            break;
        const wxString text = wxString::Format("%s: %s %s", request.m_clientAddress,
                                                TftpOpcodeName(request.m_opcode),
                                                request.FileName());
        const int processed = server.ProcessRequest(request);
        if (!valid) {
            stray(text);
            stray(wxString::FromUTF8("Ошибка: ") + request.m_error);
            continue;
        }
        line(text);
        asked = true;
        deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        if (processed == 0) {
            line(wxString::Format(wxString::FromUTF8("OK, %lu байт"),
                                  static_cast<unsigned long>(request.m_bytes)));
            ++transfers;
        } else {
            line(wxString::FromUTF8("Ошибка: ") + request.m_error);
        }
    }
    server.Close();
    if (strays > FIRMWARE_STRAYS_SHOWN)
        line(wxString::Format(wxString::FromUTF8("Посторонних запросов: %d"), strays));
    if (transfers < TFTP_TRANSFERS)
        return false;
    line(wxString::FromUTF8("Обновление завершено"));
    return true;
}
