// The workstation's TFTP server (read side of RFC 1350 over UDP), through which a networked
// instrument fetches its new firmware. One request at a time, driven step by step by its
// caller: Init once, then ReceiveRequest and ProcessRequest for each expected download,
// then Close. Every wait is bounded; every failure leaves a text in the server or request
// record. No windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <wx/font.h>
#include <wx/socket.h>
#include <wx/string.h>

constexpr int TFTP_PORT = 69;
constexpr int TFTP_REQUEST_WAIT_MS = 15000;    // a request
constexpr int TFTP_TRANSFER_TIMEOUT_MS = 4000; // each reply during a transfer
constexpr size_t TFTP_BLOCK = 512;
constexpr size_t TFTP_PACKET = 4 + TFTP_BLOCK;  // receive and send buffers
constexpr size_t TFTP_TEXT_MAX = 255;           // error texts and file names

enum TftpOpcode : uint16_t {
    TFTP_INVALID = 0, TFTP_RRQ = 1, TFTP_WRQ = 2, TFTP_DATA = 3, TFTP_ACK = 4, TFTP_ERROR = 5
};
enum TftpMode { TFTP_MODE_OTHER = 0, TFTP_MODE_NETASCII = 1, TFTP_MODE_OCTET = 2 };

// "INVALID", "RRQ", ...; "INVALID" for anything above 5.
const char* TftpOpcodeName(unsigned opcode);
// The standard message of an error code; codes above 7 take the text of 0.
const char* TftpErrorMessage(unsigned code);

// A UDP socket of the server, bound to one IPv4 address; its error is the toolkit's
// socket error code, so that texts read as the toolkit's own.
class TftpSocket {
public:
    TftpSocket() = default;
    ~TftpSocket();
    TftpSocket(const TftpSocket&) = delete;
    TftpSocket& operator=(const TftpSocket&) = delete;

    // Binds to address:port (empty address: every local address; port 0: chosen by the
    // system). False with the error set and the system's reason in Reason().
    bool Open(const wxString& address, int port);
    void Close();
    bool IsOk() const { return m_fd >= 0; }

    // Waits at most wait_ms for one datagram. Its size (0 included), or -1 with the error
    // set (wxSOCKET_TIMEDOUT when nothing came).
    int RecvFrom(uint8_t* buffer, size_t size, int wait_ms, std::string& address, int& port);
    bool SendTo(const uint8_t* data, size_t size, const std::string& address, int port);
    // A wait whose time is up: -1 with the time-out as the error.
    int Expire();

    bool Error() const { return m_error != wxSOCKET_NOERROR; }
    wxSocketError LastError() const { return m_error; }
    const wxString& Reason() const { return m_reason; }

private:
    void Fail(wxSocketError error, int err_no);

    int m_fd = -1;
    wxSocketError m_error = wxSOCKET_NOERROR;
    wxString m_reason;
};

// The toolkit's text of the socket's last error ("The timeout for this operation
// expired." and the like); "Ошибка сокета" for no socket, "Ошибки нет" without an error.
wxString SocketErrorText(const TftpSocket* socket);

// A cursor over a received packet: the next NUL-terminated field and its length; false
// (cursor unchanged) when no NUL follows in the rest of the buffer.
bool TftpNextField(const uint8_t*& cursor, const uint8_t* end, std::string& field);

class TftpServer;

// One received request, cleared by ReceiveRequest.
struct TftpRequest {
    TftpServer* m_server = nullptr;
    uint16_t m_opcode = TFTP_INVALID;
    std::string m_clientAddress;  // dotted-decimal text of the sender
    int m_clientPort = 0;
    TftpMode m_mode = TFTP_MODE_OTHER;
    uint32_t m_bytes = 0;         // bytes sent so far
    std::string m_fileName;       // as the client sent it: 8-bit text
    wxString m_error;
    TftpSocket m_socket;          // of the transfer; open only inside ProcessRequest
    uint8_t m_recv[TFTP_PACKET] = {};
    uint8_t m_send[TFTP_PACKET] = {};

    // The requested name as text (the server's 8-bit code page).
    wxString FileName() const;
};

class TftpServer {
public:
    TftpServer() = default;
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    // 0 ready; 1 "root_dir is null" or "root_dir %s does not exist"; 2 "Cannot create
    // socket" (the reason, such as a port below 1024 without the right, in
    // m_socket.Reason()). The socket is bound to `address` (empty: every local address).
    int Init(const wxString& root, const wxString& address = wxString(), int port = TFTP_PORT);
    // 0 a read or write request is in `request`; 2 "Recv failed (%s)" (nothing within
    // wait_ms included); 3 "Request too short (%d bytes)"; 4 "Invalid opcode %d", "File
    // name missing or too long" or "File mode missing". The text is the request's.
    int ReceiveRequest(TftpRequest& request, int wait_ms = TFTP_REQUEST_WAIT_MS);
    // 0 the file went out completely; 2 socket, address, port, send or receive failure;
    // 3 a packet too short; 6 "File read error "; 7 an ERROR packet was sent (request
    // refused) or received, or the client sent something other than an ACK.
    int ProcessRequest(TftpRequest& request);
    void Close();

    // Refuses empty and absolute names, backslashes, "../" anywhere and ".." as a path
    // component.
    static bool CheckPath(const std::string& name);
    // 7 when sent, 2 when not (the reason in the request's error text).
    int SendError(TftpRequest& request, unsigned code);
    // Serves an open file to the request's client; results as ProcessRequest.
    int SendFile(FILE* file, TftpRequest& request);

    // Serves only `client` (an IPv4 address text; empty: anyone) and only the name whose
    // 8-bit bytes are `requested`, from the file `file` of the root folder (empty: any
    // file of the root folder). Everything else is answered with an ERROR packet. The
    // chosen file is served even where it is a link leading out of the folder; a name
    // that the client makes up (no file given) must stay inside it.
    void RestrictTo(const std::string& client, const std::string& requested, const wxString& file);
    // The request is a read request that the restriction lets through.
    bool Serves(const TftpRequest& request) const;

    // Errors of Init and of the helpers are cut to 255 characters: a fixed text, or a
    // fixed format with its arguments.
    void SetError(const wxString& text);
    void SetError(TftpRequest& request, const wxString& text);
    template <typename... Args>
    void FormatError(const wxString& format, const Args&... args)
    {
        SetError(wxString::Format(format, args...));
    }
    template <typename... Args>
    void FormatError(TftpRequest& request, const wxString& format, const Args&... args)
    {
        SetError(request, wxString::Format(format, args...));
    }

    bool m_readAllowed = true;
    bool m_writeAllowed = false;
    int m_transferTimeoutMs = TFTP_TRANSFER_TIMEOUT_MS;
    wxString m_error;
    wxString m_root;             // with a trailing separator
    wxFontEncoding m_encoding = wxFONTENCODING_CP1251;  // of file names and error texts
    TftpSocket m_socket;         // receives the requests
    // Runs about every 100 ms while a wait goes on (the workstation lets its windows
    // repaint); none by default.
    std::function<void()> m_idle;

private:
    friend struct TftpRequest;
    // Which file of the root folder a read request names, or a refusal: an error code
    // with the request's text set (no text: the code's standard message).
    int Resolve(TftpRequest& request, wxString& path);
    int Receive(TftpSocket& socket, uint8_t* buffer, size_t size, int wait_ms,
                std::string& address, int& port);
    // Runs m_idle, at most once per 100 ms.
    void Idle();
    int SendTo(TftpRequest& request, const uint8_t* data, size_t size, const char* failure);

    wxString m_address;          // the requests' socket is bound to it
    std::string m_onlyClient;
    std::string m_onlyRequested;
    wxString m_onlyFile;
    std::chrono::steady_clock::time_point m_lastIdle{};
};
