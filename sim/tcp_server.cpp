// Modbus TCP side of a simulated instrument: libmodbus serves one socket per context, so
// every accepted connection gets a context and a thread of its own.
#include "sim/sim.h"
#include "device/descriptors.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <thread>

namespace sim {

namespace {

void set_error(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
}

} // namespace

struct TcpServer::Impl {
    std::atomic<Instrument*> instrument; // the one that answers from now on
    std::atomic<bool> queue{false};      // answers go out in pairs (queue_answers)
    std::string ip;
    int port;

    int listen_fd = -1;
    int wake[2] = {-1, -1}; // written by stop() to end the listening thread's poll
    std::thread listener;

    struct Connection {
        int fd;     // -1 once the connection's own thread has closed it
        int number;
        Instrument* opened_on = nullptr; // counts this connection as open
        bool done = false;
        std::thread thread;
    };
    std::mutex mutex; // guards connections and every Connection's fd and done
    std::list<std::unique_ptr<Connection>> connections;
    int next_number = 0;

    Impl(Instrument& i, std::string a, int p) : instrument(&i), ip(std::move(a)), port(p) {}

    void listen_loop();
    void serve_connection(Connection* c);
    bool serve_queued(modbus_t* ctx, Connection* c, const uint8_t* frame, int length,
                      std::string& held);
    void reap_finished();
};

// The instrument answers into one end of a socket pair instead of the connection, and
// what it wrote is held or sent together with the held answer in one write.
bool TcpServer::Impl::serve_queued(modbus_t* ctx, Connection* c, const uint8_t* frame,
                                   int length, std::string& held)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    modbus_set_socket(ctx, pair[0]);
    const bool go_on = instrument.load()->serve(ctx, frame, length, c->number);
    modbus_set_socket(ctx, c->fd);
    ::shutdown(pair[0], SHUT_WR);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = ::recv(pair[1], chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<size_t>(n));
    ::close(pair[0]);
    ::close(pair[1]);
    if (answer.empty() || !go_on)
        return go_on;
    if (held.empty()) {
        held = std::move(answer);
        return true;
    }
    held += answer;
    const bool sent = ::send(c->fd, held.data(), held.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(held.size());
    held.clear();
    return sent;
}

void TcpServer::Impl::serve_connection(Connection* c)
{
    modbus_t* ctx = modbus_new_tcp(ip.c_str(), port);
    if (ctx) {
        modbus_set_socket(ctx, c->fd);
        uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
        std::string held; // the answer that waits for the next one (queue_answers)
        for (;;) {
            const int length = modbus_receive(ctx, frame);
            if (length < 0)
                break; // closed by the peer, by drop_connections/stop, or a broken frame
            if (length == 0)
                continue;
            if (!queue)
                held.clear();
            if (!(queue ? serve_queued(ctx, c, frame, length, held)
                        : instrument.load()->serve(ctx, frame, length, c->number)))
                break;
        }
        modbus_free(ctx); // does not close the socket
    }
    int fd;
    {
        // Taking the fd away under the lock keeps drop_connections off a reused number.
        std::lock_guard<std::mutex> lock(mutex);
        fd = c->fd;
        c->fd = -1;
        c->done = true;
    }
    ::close(fd);
    c->opened_on->connection_closed();
}

void TcpServer::Impl::reap_finished()
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            if ((*it)->done)
                finished.splice(finished.end(), connections, it);
            it = next;
        }
    }
    for (auto& c : finished)
        c->thread.join();
}

void TcpServer::Impl::listen_loop()
{
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The connection's thread waits with select(): a number beyond its range is
        // refused like a full backlog.
        if (fd >= SELECT_FD_LIMIT) {
            const int low = move_into_select_range(fd);
            if (low < 0) {
                ::close(fd);
                continue;
            }
            fd = low;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reap_finished();
        // Counted before the first request is served, so a client that got an answer
        // on every connection sees them all in max_open_connections.
        Instrument* serving = instrument.load();
        serving->connection_opened();
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back(std::make_unique<Connection>());
        Connection* c = connections.back().get();
        c->opened_on = serving;
        c->fd = fd;
        c->number = ++next_number;
        c->thread = std::thread([this, c] { serve_connection(c); });
    }
}

TcpServer::TcpServer(Instrument& instrument, std::string ip, int port)
    : m_impl(std::make_unique<Impl>(instrument, std::move(ip), port))
{
    instrument.attached(true);
}

TcpServer::~TcpServer() { stop(); }

bool TcpServer::start(std::string* error)
{
    Impl& d = *m_impl;
    if (d.listener.joinable())
        return true;
    const std::string where = d.ip + ":" + std::to_string(d.port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.port));
    if (::inet_pton(AF_INET, d.ip.c_str(), &addr.sin_addr) != 1) {
        if (error)
            *error = "not an IPv4 address: " + d.ip;
        return false;
    }
    d.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d.listen_fd < 0) {
        set_error(error, "socket");
        return false;
    }
    // Restarting on the same address must not wait for TIME_WAIT to pass.
    const int one = 1;
    ::setsockopt(d.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(d.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(d.listen_fd, 16) < 0) {
        set_error(error, "listen on " + where);
        ::close(d.listen_fd);
        d.listen_fd = -1;
        return false;
    }
    if (::pipe2(d.wake, O_CLOEXEC) < 0) {
        set_error(error, "pipe");
        ::close(d.listen_fd);
        d.listen_fd = -1;
        return false;
    }
    d.listener = std::thread([&d] { d.listen_loop(); });
    return true;
}

void TcpServer::stop()
{
    Impl& d = *m_impl;
    if (!d.listener.joinable())
        return;
    const char byte = 1;
    while (::write(d.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    d.listener.join();
    ::close(d.listen_fd);
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.listen_fd = d.wake[0] = d.wake[1] = -1;

    drop_connections();
    std::list<std::unique_ptr<Impl::Connection>> all;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        all.swap(d.connections);
    }
    for (auto& c : all)
        c->thread.join();
}

void TcpServer::swap_in(Instrument& instrument)
{
    instrument.attached(true);
    m_impl->instrument = &instrument;
}

void TcpServer::queue_answers(bool on) { m_impl->queue = on; }

void TcpServer::drop_connections()
{
    Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.mutex);
    // shutdown wakes the connection's thread, which then closes the socket itself.
    for (auto& c : d.connections)
        if (c->fd >= 0)
            ::shutdown(c->fd, SHUT_RDWR);
}

} // namespace sim
