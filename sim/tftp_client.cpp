// The instrument's TFTP client over plain UDP sockets.
#include "sim/tftp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Payload of a full DATA block; a DATA packet with fewer bytes ends the transfer, so a 1024-byte
// file arrives as blocks 1 and 2 of 512 bytes and then a block 3 with none.
constexpr size_t kBlock = 512;
// With wait_ms 2000 a receive polls up to 40 times, and a set stop flag ends it within one slice.
constexpr int kSliceMs = 50;   // how often a wait looks at the stop flag

// Appends the low 16 bits of v high byte first, as TFTP sends them: 0x0104 gives the bytes 0x01,
// 0x04.
void put16(std::string& s, unsigned v)
{
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

unsigned get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

class Socket {
public:
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool open(const std::string& local_ip, std::string& failure)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        // The port stays 0, so bind takes a port the system picks; the server answers to it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (!local_ip.empty() && ::inet_pton(AF_INET, local_ip.c_str(), &a.sin_addr) != 1) {
            failure = "not an IPv4 address: " + local_ip;
            return false;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            failure = std::string("bind: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    void send(const std::string& packet, const sockaddr_in& to) const
    {
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    // Size of a datagram, 0 for nothing within wait_ms, -1 when stopped.
    int receive(uint8_t* buffer, size_t size, int wait_ms, sockaddr_in& from,
                const std::atomic<bool>* stop) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            if (stop && *stop)
                return -1;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - Clock::now()).count();
            if (left <= 0)
                return 0;
            pollfd p{fd, POLLIN, 0};
            // Polls for the smaller of the time left and kSliceMs; a timeout or poll error just
            // loops back to the stop and deadline checks.
            const int ready = ::poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
            if (ready <= 0)
                continue;
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, size, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            // ICMP "port unreachable" from a server not yet there: wait on.
            if (n > 0)
                return static_cast<int>(n);
        }
    }

    int fd = -1;
};

// Request layout: two opcode bytes, then the file name and the mode, each ended by a NUL, e.g. 00
// 01 'a' 00 'octet' 00.
std::string request_packet(unsigned opcode, const std::string& file, const std::string& mode)
{
    std::string p;
    put16(p, opcode);
    p += file;
    p.push_back('\0');
    p += mode;
    p.push_back('\0');
    return p;
}

std::string ack_packet(unsigned block)
{
    std::string p;
    put16(p, 4);
    put16(p, block);
    return p;
}

} // namespace

TftpFetchResult tftp_fetch(const std::string& local_ip, const std::string& server_ip, int port,
                           const std::string& file, const TftpFetchOptions& options,
                           const std::atomic<bool>* stop)
{
    TftpFetchResult result;
    Socket s;
    if (!s.open(local_ip, result.failure))
        return result;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, server_ip.c_str(), &server.sin_addr) != 1) {
        result.failure = "not an IPv4 address: " + server_ip;
        return result;
    }
    // Each of the three goes out once to the listening port, and nothing waits for an answer to
    // it.
    if (options.bad_packets) {
        s.send(std::string("\0", 1), server);
        s.send(request_packet(9, file, options.mode), server);
        std::string no_mode;
        put16(no_mode, 1);
        no_mode += file;
        no_mode.push_back('\0');
        s.send(no_mode, server);
    }

    // The packet a timeout resends: the request at first, then the latest ACK.
    std::string last = request_packet(options.opcode, file, options.mode);
    sockaddr_in peer = server;     // the transfer's own port, once known
    // Until the first DATA arrives, any port of the server's address is accepted; after that only
    // the port that DATA came from.
    bool have_peer = false;
    unsigned expected = 1;
    // Sends of the packet in last: with attempts 4 it goes out four times and the fetch fails
    // after the fourth empty wait; attempts 0 fails before sending anything.
    int sends = 0;
    bool send_now = true;
    uint8_t buffer[4 + kBlock + 64];
    for (;;) {
        if (send_now) {
            if (sends >= options.attempts) {
                result.failure = "no answer";
                return result;
            }
            s.send(last, peer);
            ++sends;
        }
        send_now = true;
        sockaddr_in from{};
        const int n = s.receive(buffer, sizeof buffer, options.wait_ms, from, stop);
        if (n < 0) {
            result.failure = "stopped";
            return result;
        }
        if (n == 0)
            continue;  // sent again
        // Stray datagrams are dropped without a resend and without using an attempt; the next
        // receive starts a full wait_ms again.
        if (from.sin_addr.s_addr != server.sin_addr.s_addr ||
            (have_peer && from.sin_port != peer.sin_port)) {
            send_now = false;
            continue;
        }
        if (n < 4) {
            result.failure = "short packet";
            return result;
        }
        const unsigned opcode = get16(buffer);
        // ERROR: code in bytes 2-3, message up to its NUL or the packet's end; failure stays
        // empty.
        if (opcode == 5) {
            result.error_code = static_cast<int>(get16(buffer + 2));
            result.error_message.assign(reinterpret_cast<const char*>(buffer + 4),
                                        strnlen(reinterpret_cast<const char*>(buffer + 4),
                                                static_cast<size_t>(n - 4)));
            return result;
        }
        if (opcode != 3) {
            result.failure = "unexpected opcode " + std::to_string(opcode);
            return result;
        }
        // From here on ACKs go to the port the server answered from, not the one the request went
        // to.
        if (!have_peer) {
            peer = from;
            have_peer = true;
        }
        const unsigned block = get16(buffer + 2);
        result.blocks.push_back(static_cast<uint16_t>(block));
        // Block numbers wrap: after 65535, expected is 65536, and 65536 & 0xFFFF is 0, so the next
        // block 0 is taken. Blocks were recorded above, so repeats are listed too.
        if (block != (expected & 0xFFFF)) {
            // A repeat of a block already taken: wait for the one due.
            send_now = false;
            continue;
        }
        // Appended before the withhold check, so a withheld block's bytes are still in data.
        const size_t length = static_cast<size_t>(n - 4);
        result.data.append(reinterpret_cast<const char*>(buffer + 4), length);
        if (options.withhold_ack == block) {
            result.failure = "withheld";
            return result;
        }
        // The top of the loop sends this ACK on the next pass, as send_now is true.
        last = ack_packet(block);
        sends = 0;
        // The final ACK is sent once and never resent, and duplicate_ack cannot fire on a short
        // block because this returns first.
        if (length < kBlock) {
            s.send(last, peer);
            result.ok = true;
            return result;
        }
        if (options.duplicate_ack == block)
            s.send(last, peer);
        ++expected;
    }
}

} // namespace sim
