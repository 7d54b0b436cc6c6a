/*
 * Runs a small read-only TFTP server over blocking IPv4 UDP sockets. Init binds the listening
 * socket under a root folder; ReceiveRequest parses an RRQ or WRQ; ProcessRequest opens a reply
 * socket of its own for that request, resolves and checks the path (Resolve, CheckPath, the
 * RestrictTo limits) and either streams the file block by block (SendFile) or sends one ERROR
 * packet (SendError). Every wait goes through Receive, which slices it so the idle hook keeps
 * running. Failures leave their text in the server's or the request's error field, cut to
 * TFTP_TEXT_MAX, and the integer results tell the kind of failure.
 */
#include "device/tftpserver.h"
#include "device/atomicfile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <wx/filename.h>
#include <wx/strconv.h>

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait in Receive while an idle hook is set, and the shortest gap between two idle
// calls.
constexpr int kIdleSliceMs = 100;

// Indexed by the TFTP opcode; TftpOpcodeName gives "INVALID" for anything past the table.
const char* const kOpcodeNames[] = {"INVALID", "RRQ", "WRQ", "DATA", "ACK", "ERROR"};

// Indexed by the TFTP error code carried in an ERROR packet; TftpErrorMessage falls back to
// "General failure" past the table.
const char* const kErrorMessages[] = {
    "General failure",
    "File not found",
    "Access violation",
    "Disk full or allocation exceeded",
    "Illegal TFTP operation",
    "Unknown transfer ID",
    "File already exists",
    "No such user",
};

// Indexed by the numeric value of the wxSocketError that TftpSocket reports; SocketErrorText gives
// a fallback text past the table.
const char* const kSocketErrors[] = {
    "No error happened.",
    "Invalid operation.",
    "Input/Output error.",
    "Invalid address passed to wxSocket.",
    "Invalid socket (uninitialized).",
    "No corresponding host.",
    "Invalid port.",
    "The socket is non-blocking and the operation would block.",
    "The timeout for this operation expired.",
    "Memory exhausted.",
};

// TFTP fields are big-endian: bytes 0x00 0x03 read as 3.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Writes the low 16 bits of `v` big-endian; higher bits are dropped.
void put16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Limits an error text to TFTP_TEXT_MAX characters before it is stored.
wxString cut(const wxString& text)
{
    return text.length() > TFTP_TEXT_MAX ? text.Left(TFTP_TEXT_MAX) : text;
}

// Accepts only a dotted-quad IPv4 text; an empty text fails without calling inet_pton.
bool parse_ipv4(const std::string& text, in_addr& out)
{
    return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// Maps an errno value to the nearest wxSocketError; any value not listed counts as an input/output
// error.
wxSocketError socket_error_of(int err_no)
{
    switch (err_no) {
    case EAGAIN:
        return wxSOCKET_WOULDBLOCK;
    case EBADF:
    case ENOTSOCK:
        return wxSOCKET_INVSOCK;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EDESTADDRREQ:
        return wxSOCKET_INVADDR;
    case ENOMEM:
    case ENOBUFS:
        return wxSOCKET_MEMERR;
    case EINVAL:
    case EOPNOTSUPP:
        return wxSOCKET_INVOP;
    default:
        return wxSOCKET_IOERR;
    }
}

// Folder text with the trailing separator the server keeps.
wxString with_separator(const wxString& folder)
{
    // Either separator counts, so a root given with a backslash gets no second one.
    if (folder.EndsWith("/") || folder.EndsWith("\\"))
        return folder;
    return folder + "/";
}

} // namespace

// Opcode 3 gives "DATA"; 9 gives "INVALID".
const char* TftpOpcodeName(unsigned opcode)
{
    return opcode < sizeof kOpcodeNames / sizeof *kOpcodeNames ? kOpcodeNames[opcode]
                                                                : kOpcodeNames[0];
}

// Code 1 gives "File not found"; any code of 8 or more gives "General failure".
const char* TftpErrorMessage(unsigned code)
{
    return code < sizeof kErrorMessages / sizeof *kErrorMessages ? kErrorMessages[code]
                                                                  : kErrorMessages[0];
}

// ---- socket ----

TftpSocket::~TftpSocket() { Close(); }

// Keeps the errno text as the reason; with err_no 0 the reason is left empty.
void TftpSocket::Fail(wxSocketError error, int err_no)
{
    m_error = error;
    m_reason = err_no ? wxString(std::strerror(err_no)) : wxString();
}

// Closes any earlier descriptor and clears the last error before anything can fail, so a refused
// Open reports only its own cause. An empty address binds every interface; port 0 lets the system
// choose one, as the reply sockets do.
bool TftpSocket::Open(const wxString& address, int port)
{
    Close();
    m_error = wxSOCKET_NOERROR;
    m_reason.clear();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && !parse_ipv4(address.ToStdString(), sa.sin_addr)) {
        m_error = wxSOCKET_INVADDR;
        m_reason = wxString::FromUTF8("не адрес IPv4: ") + address;
        return false;
    }
    // Tested before the socket exists, so a bad port never leaves a descriptor open.
    if (port < 0 || port > 65535) {
        m_error = wxSOCKET_INVPORT;
        m_reason = wxString::Format(wxString::FromUTF8("недопустимый порт %d"), port);
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        Fail(socket_error_of(errno), errno);
        return false;
    }
    // errno is saved before Close, because close may change it. EACCES is reported as a port
    // error, as when binding a privileged port; the reason then gets the address, "*" for all
    // interfaces, and the port in front of it.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        const int e = errno;
        Close();
        Fail(e == EACCES ? wxSOCKET_INVPORT : socket_error_of(e), e);
        m_reason = wxString::Format(wxString::FromUTF8("не удалось занять %s:%d: %s"),
                                    address.empty() ? "*" : address, port, m_reason);
        return false;
    }
    return true;
}

// Safe to call again: the descriptor is set to -1 once closed.
void TftpSocket::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Returns the datagram's length, or -1 with the error set; a timeout gives wxSOCKET_TIMEDOUT. The
// sender's dotted address and port are written only on success.
int TftpSocket::RecvFrom(uint8_t* buffer, size_t size, int wait_ms, std::string& address,
                         int& port)
{
    if (m_fd < 0) {
        m_error = wxSOCKET_INVSOCK;
        return -1;
    }
    // The socket blocks: wait for a datagram first, so that the limit holds.
    pollfd p{m_fd, POLLIN, 0};
    int ready;
    do {
        // A negative wait is treated as zero, so poll only checks and never blocks without limit;
        // interrupted polls are retried with the full wait.
        ready = ::poll(&p, 1, std::max(wait_ms, 0));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        Fail(socket_error_of(errno), errno);
        return -1;
    }
    if (ready == 0) {
        m_error = wxSOCKET_TIMEDOUT;
        return -1;
    }
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_DONTWAIT keeps the read from blocking if poll's readiness no longer holds; a datagram
    // longer than `size` is cut to `size`.
    const ssize_t n = ::recvfrom(m_fd, buffer, size, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
        Fail(socket_error_of(errno), errno);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(from.sin_port);
    m_error = wxSOCKET_NOERROR;
    return static_cast<int>(n);
}

// Gives the same result as a RecvFrom that timed out, without touching the socket.
int TftpSocket::Expire()
{
    m_error = wxSOCKET_TIMEDOUT;
    return -1;
}

// The address must be dotted IPv4; a partial send counts as an input/output error with no errno
// text.
bool TftpSocket::SendTo(const uint8_t* data, size_t size, const std::string& address, int port)
{
    if (m_fd < 0) {
        m_error = wxSOCKET_INVSOCK;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (!parse_ipv4(address, to.sin_addr)) {
        m_error = wxSOCKET_INVADDR;
        return false;
    }
    ssize_t n;
    do {
        n = ::sendto(m_fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) != size) {
        Fail(n < 0 ? socket_error_of(errno) : wxSOCKET_IOERR, n < 0 ? errno : 0);
        return false;
    }
    m_error = wxSOCKET_NOERROR;
    return true;
}

// A null socket and a socket without an error each get their own text; an error code past the
// table gets "Неопределенная ошибка".
wxString SocketErrorText(const TftpSocket* socket)
{
    if (!socket)
        return wxString::FromUTF8("Ошибка сокета");
    if (!socket->Error())
        return wxString::FromUTF8("Ошибки нет");
    const unsigned code = static_cast<unsigned>(socket->LastError());
    if (code < sizeof kSocketErrors / sizeof *kSocketErrors)
        return kSocketErrors[code];
    return wxString::FromUTF8("Неопределенная ошибка");
}

// Reads one NUL-terminated field and moves the cursor past the NUL. Without a NUL before `end` it
// returns false and leaves both the cursor and `field` as they were.
bool TftpNextField(const uint8_t*& cursor, const uint8_t* end, std::string& field)
{
    const uint8_t* nul = std::find(cursor, end, uint8_t(0));
    if (nul == end)
        return false;
    field.assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(nul - cursor));
    cursor = nul + 1;
    return true;
}

// The name's bytes are decoded with the server's encoding, or CP1251 when the request has no
// server.
wxString TftpRequest::FileName() const
{
    const wxFontEncoding enc = m_server ? m_server->m_encoding : wxFONTENCODING_CP1251;
    return wxString(m_fileName.data(), wxCSConv(enc), m_fileName.size());
}

// ---- server ----

void TftpServer::SetError(const wxString& text) { m_error = cut(text); }

// Stores the text on the request, not on the server; SendError sends it as the packet's message.
void TftpServer::SetError(TftpRequest& request, const wxString& text)
{
    request.m_error = cut(text);
}

// Returns 0 on success, 1 for a missing or absent root folder, 2 when the socket cannot be opened.
// Every setting is first reset to its default (reading allowed, writing refused, default transfer
// timeout, no restriction), so an earlier RestrictTo does not survive a new Init.
int TftpServer::Init(const wxString& root, const wxString& address, int port)
{
    Close();
    m_error.clear();
    m_root.clear();
    m_readAllowed = true;
    m_writeAllowed = false;
    m_transferTimeoutMs = TFTP_TRANSFER_TIMEOUT_MS;
    m_onlyClient.clear();
    m_onlyRequested.clear();
    m_onlyFile.clear();
    m_address.clear();
    if (root.empty()) {
        SetError("root_dir is null");
        return 1;
    }
    if (!wxFileName::DirExists(root)) {
        FormatError("root_dir %s does not exist", root);
        return 1;
    }
    // The root keeps a trailing separator, so Resolve can append a file name directly.
    m_root = with_separator(root);
    m_address = address;
    if (!m_socket.Open(address, port)) {
        SetError("Cannot create socket");
        return 2;
    }
    return 0;
}

void TftpServer::Close() { m_socket.Close(); }

// Empty texts lift a restriction. A non-empty `file` means only a request naming `requested` is
// served, and it is served from `file` under the root.
void TftpServer::RestrictTo(const std::string& client, const std::string& requested,
                            const wxString& file)
{
    m_onlyClient = client;
    m_onlyRequested = requested;
    m_onlyFile = file;
}

// Throttled to one call per kIdleSliceMs, however often Receive asks.
void TftpServer::Idle()
{
    if (!m_idle)
        return;
    // Also while datagrams keep coming: a stream of them must not freeze the windows.
    const auto now = Clock::now();
    if (now - m_lastIdle < std::chrono::milliseconds(kIdleSliceMs))
        return;
    m_lastIdle = now;
    m_idle();
}

// Waits in slices, so that the idle hook runs while nothing comes. A wait whose time is
// up receives nothing, even when datagrams are queued: the limit holds whatever arrives.
int TftpServer::Receive(TftpSocket& socket, uint8_t* buffer, size_t size, int wait_ms,
                        std::string& address, int& port)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()).count();
        if (left <= 0)
            return socket.Expire();
        Idle();
        // With no idle hook the whole remaining time is one wait.
        const int slice = static_cast<int>(m_idle ? std::min<long long>(left, kIdleSliceMs) : left);
        const int n = socket.RecvFrom(buffer, size, slice, address, port);
        // Only a timeout of one slice goes around again; a datagram or any other error ends the
        // wait.
        if (n >= 0 || socket.LastError() != wxSOCKET_TIMEDOUT)
            return n;
    }
}

// Every field of the request is reset before receiving, so a failure leaves no data from an
// earlier request. Returns 0 for a parsed RRQ or WRQ, 2 when nothing was received, 3 for a
// datagram under 4 bytes, 4 for a wrong opcode or a missing field.
int TftpServer::ReceiveRequest(TftpRequest& request, int wait_ms)
{
    request.m_server = this;
    request.m_opcode = TFTP_INVALID;
    request.m_clientAddress.clear();
    request.m_clientPort = 0;
    request.m_mode = TFTP_MODE_OTHER;
    request.m_bytes = 0;
    request.m_fileName.clear();
    request.m_error.clear();
    request.m_socket.Close();

    const int n = Receive(m_socket, request.m_recv, sizeof request.m_recv, wait_ms,
                          request.m_clientAddress, request.m_clientPort);
    if (n < 0) {
        FormatError(request, "Recv failed (%s)", SocketErrorText(&m_socket));
        return 2;
    }
    // Four bytes is the least a request can be: the opcode and two empty NUL-terminated fields.
    if (n < 4) {
        FormatError(request, "Request too short (%d bytes)", n);
        return 3;
    }
    const uint16_t opcode = get16(request.m_recv);
    if (opcode != TFTP_RRQ && opcode != TFTP_WRQ) {
        FormatError(request, "Invalid opcode %d", opcode);
        return 4;
    }
    request.m_opcode = opcode;
    const uint8_t* cursor = request.m_recv + 2;
    const uint8_t* end = request.m_recv + n;
    std::string name, mode;
    if (!TftpNextField(cursor, end, name) || name.size() > TFTP_TEXT_MAX) {
        SetError(request, "File name missing or too long");
        return 4;
    }
    if (!TftpNextField(cursor, end, mode)) {
        SetError(request, "File mode missing");
        return 4;
    }
    request.m_fileName = name;
    // The mode is compared without regard to case, so "octet" and "Octet" both give octet mode.
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    request.m_mode = mode == "OCTET"      ? TFTP_MODE_OCTET
                     : mode == "NETASCII" ? TFTP_MODE_NETASCII
                                          : TFTP_MODE_OTHER;
    request.m_bytes = 0;
    return 0;
}

// Also refuses an absolute name, any backslash, and any component that is exactly "..". The loop
// catches a trailing one: "a/.." fails, "a/..b" passes.
bool TftpServer::CheckPath(const std::string& name)
{
    // "../" anywhere, not only as a whole component: a name like "x../fw.bin" has no
    // business on an instrument's request either.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find("../") != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start,
                         "..") == 0)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Returns -1 with `path` set when the file may be opened, otherwise a TFTP error code for
// SendError: 2 for a refusal, 1 when a restricted server is asked for another name. The
// client-address refusal sets no text, so the packet carries the standard "Access violation"
// message.
int TftpServer::Resolve(TftpRequest& request, wxString& path)
{
    if (!m_readAllowed) {
        SetError(request, "Read not allowed");
        return 2;
    }
    if (!m_onlyClient.empty() && request.m_clientAddress != m_onlyClient)
        return 2;  // "Access violation"
    if (!CheckPath(request.m_fileName)) {
        SetError(request, "Illegal file name");
        return 2;
    }
    if (!m_onlyFile.empty()) {
        if (request.m_fileName != m_onlyRequested)
            return 1;  // "File not found": nothing else is served
        // The file the user chose is served wherever a link in its folder leads: the
        // user picked it, the instrument only names it.
        path = m_root + m_onlyFile;
        return -1;
    }
    // Both the path and the root are resolved through real_path and compared as prefixes, with '/'
    // added to the root, so "/srv/tftp2/x" does not pass for root "/srv/tftp". An empty resolved
    // path skips this test; an empty resolved root rejects every name.
    path = m_root + request.FileName();
    // A name the instrument makes up must not lead out of the folder through a link.
    const std::string real = real_path(std::string(path.fn_str()));
    std::string root = real_path(std::string(m_root.fn_str()));
    if (!root.empty() && root.back() != '/')
        root += '/';
    if (!real.empty() && (root.empty() || real.compare(0, root.size(), root) != 0)) {
        SetError(request, "Illegal file name");
        return 2;
    }
    return -1;
}

// Applies Resolve's address and name restrictions without the path checks and without setting any
// error.
bool TftpServer::Serves(const TftpRequest& request) const
{
    return request.m_opcode == TFTP_RRQ &&
           (m_onlyClient.empty() || request.m_clientAddress == m_onlyClient) &&
           (m_onlyFile.empty() || request.m_fileName == m_onlyRequested);
}

// Returns SendFile's result when a file was sent, otherwise SendError's: 7 once the ERROR packet
// has gone out, 2 if it could not be sent. The reply socket is closed on every path after it
// opens.
int TftpServer::ProcessRequest(TftpRequest& request)
{
    TftpSocket& socket = request.m_socket;
    // Replies leave from the address the client reached, on a port of their own.
    if (!socket.Open(m_address, 0)) {
        SetError(request, "Cannot create socket");
        return 2;
    }
    int code = -1;
    int result = 0;
    // An unsupported mode is answered with code 0, which uses the stored text as its message.
    if (request.m_mode == TFTP_MODE_OTHER) {
        SetError(request, "Transfer mode not supported");
        code = 0;
    } else if (request.m_opcode == TFTP_RRQ) {
        wxString path;
        code = Resolve(request, path);
        if (code < 0) {
            // Netascii files go out as they lie: the firmware is the only file served.
            FILE* file = std::fopen(path.fn_str(), "rb");
            if (!file) {
                code = 1;
            } else {
                result = SendFile(file, request);
                std::fclose(file);
            }
        }
    } else if (request.m_opcode == TFTP_WRQ) {
        // Writing is never carried out: without permission code 2, with it code 4.
        if (!m_writeAllowed) {
            SetError(request, "Write not allowed");
            code = 2;
        } else {
            FormatError(request, "Opcode %d not supported", request.m_opcode);
            code = 4;
        }
    } else {
        FormatError(request, "Opcode %d not supported", request.m_opcode);
        code = 4;
    }
    if (code >= 0)
        result = SendError(request, static_cast<unsigned>(code));
    socket.Close();
    return result;
}

// Checks the client's address and port before sending, so a request whose receive failed is not
// answered to an empty address. `failure` is a format that gets the socket's error text.
int TftpServer::SendTo(TftpRequest& request, const uint8_t* data, size_t size, const char* failure)
{
    in_addr ignored;
    if (!parse_ipv4(request.m_clientAddress, ignored)) {
        FormatError(request, wxString::FromUTF8("Неверный адрес клиента (%s)"),
                    request.m_clientAddress);
        return 2;
    }
    if (request.m_clientPort == 0) {
        FormatError(request, wxString::FromUTF8("Неверный port клиента (%d)"),
                    request.m_clientPort);
        return 2;
    }
    if (request.m_clientPort < 0 || request.m_clientPort > 65535) {
        FormatError(request, wxString::FromUTF8("Ошибка задания порта клиента (%d)"),
                    request.m_clientPort);
        return 2;
    }
    if (!request.m_socket.SendTo(data, size, request.m_clientAddress, request.m_clientPort)) {
        FormatError(request, failure, SocketErrorText(&request.m_socket));
        return 2;
    }
    return 0;
}

// An error text set earlier on the request takes precedence over the standard message for `code`.
// If the encoded text and its NUL do not fit the send buffer, the packet goes out with an empty
// message.
int TftpServer::SendError(TftpRequest& request, unsigned code)
{
    if (request.m_error.empty())
        SetError(request, TftpErrorMessage(code));
    uint8_t* p = request.m_send;
    put16(p, TFTP_ERROR);
    put16(p + 2, code);
    size_t size = 4;
    const wxCharBuffer text = request.m_error.mb_str(wxCSConv(m_encoding));
    const size_t length = text.data() ? std::strlen(text.data()) : 0;
    if (size + length + 1 <= sizeof request.m_send) {
        std::memcpy(p + size, text.data(), length);
        size += length;
    }
    p[size++] = 0;
    // 7 says the request ended with an ERROR packet delivered to the client.
    return SendTo(request, p, size, "Send failed for ERROR packet (%s)") == 0 ? 7 : 2;
}

// Lock-step sending. `block` counts the blocks the client has acknowledged and `blocks_read` the
// blocks read from the file. A new block is read only after an ACK moves `block` past `previous`;
// otherwise the same buffer is sent again. A file of exactly two TFTP_BLOCKs is sent as blocks 1,
// 2 and an empty block 3, and the transfer ends after ACK 3, when block equals blocks_read.
int TftpServer::SendFile(FILE* file, TftpRequest& request)
{
    unsigned block = 0;        // last block acknowledged
    unsigned blocks_read = 0;
    bool last = false;
    long previous = -1;
    size_t length = 0;
    for (;;) {
        // Done only after the short (possibly empty) final block has been acknowledged.
        if (last && block >= blocks_read)
            return 0;
        if (previous < static_cast<long>(block)) {
            length = std::fread(request.m_send + 4, 1, TFTP_BLOCK, file);
            if (std::ferror(file)) {
                SetError(request, "File read error ");
                return 6;
            }
            // The empty read that follows a file ending on a block boundary is still counted, so
            // that block goes out and must be acknowledged.
            if (!last)
                ++blocks_read;
            if (length < TFTP_BLOCK)
                last = true;
            request.m_bytes += static_cast<uint32_t>(length);
        }
        put16(request.m_send, TFTP_DATA);
        // Block numbers wrap at 16 bits, so block 65536 goes out as 0.
        put16(request.m_send + 2, (block + 1) & 0xFFFF);
        if (const int rc = SendTo(request, request.m_send, 4 + length,
                                  "Send failed for DATA packet (%s)"))
            return rc;

        // Only the client's own address and port count; strays are ignored within the
        // same time limit.
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_transferTimeoutMs);
        int n;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - Clock::now()).count();
            std::string address;
            int port = 0;
            // The deadline is set once per DATA packet, so stray datagrams do not lengthen the
            // wait; once time is up, Receive is given 0 and expires.
            n = Receive(request.m_socket, request.m_recv, sizeof request.m_recv,
                        static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)), address, port);
            if (n < 0 || (address == request.m_clientAddress && port == request.m_clientPort))
                break;
        }
        if (n < 0) {
            FormatError(request, "Recv failed on ACK (%s)", SocketErrorText(&request.m_socket));
            return 2;
        }
        if (n < 2) {
            FormatError(request, "Recv packet too short (%d bytes)", n);
            return 3;
        }
        const uint16_t opcode = get16(request.m_recv);
        if (opcode == TFTP_ACK) {
            if (n < 4) {
                FormatError(request, "ACK packet too short (%d bytes)", n);
                return 3;
            }
            // A duplicate or out-of-order ACK leaves `block` equal to `previous`, so the next pass
            // resends the current block without reading.
            previous = block;
            if (get16(request.m_recv + 2) == ((block + 1) & 0xFFFF))
                ++block;
        } else if (opcode == TFTP_ERROR) {
            std::string message;
            // The message ends at its NUL or at the end of the datagram, whichever comes first,
            // and is decoded with the server's encoding.
            if (n > 4)
                message.assign(reinterpret_cast<const char*>(request.m_recv + 4),
                               strnlen(reinterpret_cast<const char*>(request.m_recv + 4),
                                       static_cast<size_t>(n - 4)));
            FormatError(request, "Received ERROR packet: %s",
                        wxString(message.data(), wxCSConv(m_encoding), message.size()));
            return 7;
        } else {
            FormatError(request, "Unsupported opcode %d instead of ACK", opcode);
            return 7;
        }
    }
}
