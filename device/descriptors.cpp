/*
 * Keeps descriptor numbers below SELECT_FD_LIMIT free for Modbus links and puts everything else
 * above that limit. It moves a descriptor by duplicating it with fcntl(F_DUPFD_CLOEXEC) from a
 * chosen minimum and then closing the old number. move_above_select_range and
 * move_into_select_range do this work. open_above_select_range, link_into_select_range and
 * park_link apply them to files and to a context's socket. connect_tcp_in_select_range builds the
 * socket itself, so its number is already low when the library first sees it. The open-files
 * functions raise the soft limit and estimate whether it covers the configured instruments.
 */
#include "device/descriptors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/utils.h>

namespace {

// A link, its database, the database's journal and the folder SQLite syncs after it.
constexpr long kFilesPerInstrument = 4;
// The program itself: standard streams, the display connection, toolkit pipes, log and
// settings files, the links and sockets of dialogs.
constexpr long kFilesOfTheProgram = 64;
// The pause between attempts in move_into_select_range: with LOW_DESCRIPTOR_WAIT_MS of 250 a link
// makes up to 251 attempts before it gives up.
constexpr unsigned kRetryMs = 1;

wxString no_low_descriptor()
{
    return wxString::Format(wxString::FromUTF8("для связи нет свободного дескриптора ниже %d"),
                            SELECT_FD_LIMIT);
}

void set_why(wxString* why, const wxString& text)
{
    if (why)
        *why = text;
}

} // namespace

int move_above_select_range(int fd)
{
    // A negative fd (a failed open) and a number already above the range pass through without a
    // system call, so errno from the failed open is kept.
    if (fd < 0 || fd >= SELECT_FD_LIMIT)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, SELECT_FD_LIMIT);
    if (high < 0)
        return fd;   // the limit leaves no room above: the low number does as well
    // The old number is closed only after the copy exists, so the file stays open throughout; the
    // copy carries FD_CLOEXEC.
    close(fd);
    return high;
}

int move_into_select_range(int fd, unsigned wait_ms)
{
    // waited counts the sleeps: wait_ms 0 gives exactly one attempt.
    for (unsigned waited = 0;; waited += kRetryMs) {
        // The lowest free number, and ours at once: no other thread can take it between.
        const int low = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (low >= 0 && low < SELECT_FD_LIMIT) {
            close(fd);
            return low;
        }
        // A copy at or above the limit means every low number is taken right now; closing it
        // leaves fd exactly as it was.
        if (low >= 0)
            close(low);
        if (waited >= wait_ms)
            return -1;
        wxMilliSleep(kRetryMs);
    }
}

int open_above_select_range(const char* path, int flags, int mode)
{
    return move_above_select_range(open(path, flags, mode));
}

bool connect_tcp_in_select_range(modbus_t* ctx, const char* ip, int port, wxString* why)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only a numeric IPv4 address is accepted; anything else fails here with EINVAL, before any
    // socket exists.
    if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    // Non-blocking from the start, so the connect below can be bounded by poll.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // socket() takes the lowest free number, so a number at or above the limit means the low range
    // is full at this moment; the wait lets other links finish their cycles.
    if (fd >= SELECT_FD_LIMIT) {
        const int low = move_into_select_range(fd, LOW_DESCRIPTOR_WAIT_MS);
        if (low < 0) {
            // move_into_select_range leaves fd open when it fails, so it is closed here.
            close(fd);
            set_why(why, wxString::Format("%s: %s", ip, no_low_descriptor()));
            errno = EMFILE;
            return false;
        }
        fd = low;
    }
    // As the library's own connect: no Nagle delay, low-delay service, and the wait for
    // the connection bounded by the response timeout.
    int option = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &option, sizeof option);
    option = IPTOS_LOWDELAY;
    setsockopt(fd, IPPROTO_IP, IP_TOS, &option, sizeof option);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        if (errno != EINPROGRESS) {
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        uint32_t sec = 0, usec = 0;
        modbus_get_response_timeout(ctx, &sec, &usec);
        pollfd p{fd, POLLOUT, 0};
        int rc;
        // The wait in milliseconds: a timeout of 0 s and 500000 us gives 500; a zero timeout
        // returns at once and counts as ETIMEDOUT. A retry after EINTR restarts the full wait.
        do
            rc = poll(&p, 1, static_cast<int>(sec * 1000 + usec / 1000));
        while (rc < 0 && errno == EINTR);
        // rc 0 is the timeout and rc < 0 keeps poll's errno; when rc > 0, SO_ERROR holds the
        // connect's own outcome, and 0 means connected.
        int error = rc == 0 ? ETIMEDOUT : errno;
        socklen_t len = sizeof error;
        if (rc > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
            error = errno;
        if (rc <= 0 || error != 0) {
            close(fd);
            errno = error;
            return false;
        }
    }
    // The context gets the socket as it stands, still non-blocking.
    modbus_set_socket(ctx, fd);
    return true;
}

bool link_into_select_range(modbus_t* ctx, unsigned wait_ms, wxString* why)
{
    const int fd = ctx ? modbus_get_socket(ctx) : -1;
    if (fd >= 0 && fd < SELECT_FD_LIMIT)
        return true;
    const int low = fd < 0 ? -1 : move_into_select_range(fd, wait_ms);
    if (low < 0) {
        set_why(why, no_low_descriptor());
        return false;
    }
    // The old number was already closed by move_into_select_range.
    modbus_set_socket(ctx, low);
    return true;
}

void park_link(modbus_t* ctx)
{
    // When there is no room above the limit, the same number is set back and the link stays low.
    const int fd = ctx ? modbus_get_socket(ctx) : -1;
    if (fd >= 0)
        modbus_set_socket(ctx, move_above_select_range(fd));
}

long raise_open_files_limit()
{
    rlimit lim{};
    // -1 tells the caller that the limit is unknown; open_files_shortfall then stays silent.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    if (lim.rlim_cur != lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        // If raising the limit fails, the old soft limit is returned.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            lim = raised;
    }
    // An unlimited soft limit becomes LONG_MAX, so it covers any number of instruments.
    return lim.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(lim.rlim_cur);
}

long open_files_needed(int instruments)
{
    // For example, 1024 instruments need 64 + 4·1024 = 4160 files.
    return kFilesOfTheProgram + kFilesPerInstrument * instruments;
}

wxString open_files_shortfall(long limit, int instruments)
{
    const long needed = open_files_needed(instruments);
    if (limit < 0 || limit >= needed)
        return wxString();
    return wxString::Format(wxString::FromUTF8(
                                "Предел числа открытых файлов (%ld) слишком мал: приборов: %d, "
                                "им нужно около %ld. Часть приборов может не подключиться или "
                                "не сохранять данные. Поднимите жесткий предел (ulimit -Hn или "
                                "LimitNOFILE для службы)."),
                            limit, instruments, needed);
}
