// Modbus RTU side: several simulated instruments on one serial line, as on an RS-485 bus.
// libmodbus's own RTU receive drops frames for any slave but the context's and then
// swallows the next frame as the other slave's answer, so frames are read here: by the
// length their function code implies (or a silence for unknown functions), CRC-checked,
// and handed to the instrument that owns the frame's slave address.
#include "sim/sim.h"

#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace sim {

namespace {

uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Length of the request frame starting the buffer: > 0 when known, 0 when more bytes are
// needed to tell, -1 for a function whose length we do not know (ends at a silence).
int frame_length(const std::vector<uint8_t>& b)
{
    if (b.size() < 2)
        return 0;
    switch (b[1]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        return 8;
    case MODBUS_FC_READ_EXCEPTION_STATUS:
    case MODBUS_FC_REPORT_SLAVE_ID:
        return 4;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return b.size() < 7 ? 0 : 9 + b[6];
    case MODBUS_FC_MASK_WRITE_REGISTER:
        return 10;
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        return b.size() < 11 ? 0 : 13 + b[10];
    default:
        return -1;
    }
}

} // namespace

struct RtuServer::Impl {
    std::string device;
    int baud;
    char parity;
    std::map<int, Instrument*> slaves;
    std::mutex slaves_mutex; // guards slaves and running: add() may come while serving
    bool running = false;

    // Sets `running`; the slaves then, to be told with the lock released.
    std::vector<Instrument*> set_running(bool on)
    {
        std::lock_guard<std::mutex> lock(slaves_mutex);
        running = on;
        std::vector<Instrument*> all;
        for (auto& s : slaves)
            all.push_back(s.second);
        return all;
    }

    modbus_t* ctx = nullptr;
    int wake[2] = {-1, -1};
    std::thread thread;
    int connection = 0; // one "connection" per start: the line being opened

    Impl(std::string d, int b, char p) : device(std::move(d)), baud(b), parity(p) {}

    // Silence that ends a frame of unknown length or throws away a broken one: 3.5
    // characters on a real line, but a pty relayed by socat may pause inside a frame.
    int silence_ms() const { return std::max(50, 4 * 11 * 1000 / std::max(baud, 1)); }

    void loop();
    void handle(const uint8_t* frame, size_t length);
};

void RtuServer::Impl::handle(const uint8_t* frame, size_t length)
{
    if (length < 4 || length > MODBUS_RTU_MAX_ADU_LENGTH)
        return;
    const uint16_t crc = crc16(frame, length - 2);
    if (frame[length - 2] != (crc & 0xFF) || frame[length - 1] != (crc >> 8))
        return;
    const int slave = frame[0];
    std::vector<std::pair<int, Instrument*>> targets;
    {
        std::lock_guard<std::mutex> lock(slaves_mutex);
        if (slave == MODBUS_BROADCAST_ADDRESS) {
            targets.assign(slaves.begin(), slaves.end());
        } else {
            auto it = slaves.find(slave);
            if (it != slaves.end())
                targets.push_back(*it);
        }
    }
    // A request for a slave nobody here plays is another device's business: no answer.
    for (auto& t : targets) {
        modbus_set_slave(ctx, slave);
        t.second->serve(ctx, frame, static_cast<int>(length), connection);
    }
}

void RtuServer::Impl::loop()
{
    const int fd = modbus_get_socket(ctx);
    std::vector<uint8_t> buffer;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, buffer.empty() ? -1 : silence_ms());
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (rc == 0) {
            // Silence: a frame of unknown length ends here; anything else is a torn frame.
            if (frame_length(buffer) < 0)
                handle(buffer.data(), buffer.size());
            buffer.clear();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t chunk[MODBUS_RTU_MAX_ADU_LENGTH];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return; // the line is gone (the pty's other side went away)
            buffer.insert(buffer.end(), chunk, chunk + n);
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return;
        }
        for (;;) {
            const int length = frame_length(buffer);
            if (length <= 0 || buffer.size() < static_cast<size_t>(length))
                break;
            handle(buffer.data(), static_cast<size_t>(length));
            buffer.erase(buffer.begin(), buffer.begin() + length);
        }
        if (buffer.size() > MODBUS_RTU_MAX_ADU_LENGTH)
            buffer.clear();
    }
}

RtuServer::RtuServer(std::string device, int baud, char parity)
    : m_impl(std::make_unique<Impl>(std::move(device), baud, parity))
{
}

RtuServer::~RtuServer() { stop(); }

// The instruments' own locks are never taken under the slaves' lock: a swap made from
// inside a request's service (a test's hook) already holds the serving instrument's lock.
void RtuServer::add(int slave, Instrument& instrument)
{
    Impl& d = *m_impl;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(d.slaves_mutex);
        if (d.slaves.count(slave))
            return;
        running = d.running;
    }
    instrument.attached(false);
    if (running)
        instrument.connection_opened();
    std::lock_guard<std::mutex> lock(d.slaves_mutex);
    d.slaves.emplace(slave, &instrument);
}

void RtuServer::swap_in(int slave, Instrument& instrument)
{
    Impl& d = *m_impl;
    Instrument* old = nullptr;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(d.slaves_mutex);
        auto it = d.slaves.find(slave);
        if (it == d.slaves.end() || it->second == &instrument)
            return;
        old = it->second;
        running = d.running;
    }
    instrument.attached(false);
    if (running) {
        old->connection_closed();
        instrument.connection_opened();
    }
    std::lock_guard<std::mutex> lock(d.slaves_mutex);
    auto it = d.slaves.find(slave);
    if (it != d.slaves.end() && it->second == old)
        it->second = &instrument;
}

bool RtuServer::start(std::string* error)
{
    Impl& d = *m_impl;
    if (d.thread.joinable())
        return true;
    d.ctx = modbus_new_rtu(d.device.c_str(), d.baud, d.parity, 8, 1);
    if (!d.ctx) {
        if (error)
            *error = "bad serial settings for " + d.device + ": " + std::strerror(errno);
        return false;
    }
    if (modbus_connect(d.ctx) < 0) {
        if (error)
            *error = "cannot open " + d.device + ": " + modbus_strerror(errno);
        modbus_free(d.ctx);
        d.ctx = nullptr;
        return false;
    }
    if (::pipe2(d.wake, O_CLOEXEC) < 0) {
        if (error)
            *error = std::string("pipe: ") + std::strerror(errno);
        modbus_close(d.ctx);
        modbus_free(d.ctx);
        d.ctx = nullptr;
        return false;
    }
    ++d.connection;
    for (Instrument* i : d.set_running(true))
        i->connection_opened();
    d.thread = std::thread([&d] { d.loop(); });
    return true;
}

void RtuServer::stop()
{
    Impl& d = *m_impl;
    if (!d.thread.joinable())
        return;
    const char byte = 1;
    while (::write(d.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    d.thread.join();
    ::close(d.wake[0]);
    ::close(d.wake[1]);
    d.wake[0] = d.wake[1] = -1;
    modbus_close(d.ctx);
    modbus_free(d.ctx);
    d.ctx = nullptr;
    for (Instrument* i : d.set_running(false))
        i->connection_closed();
}

} // namespace sim
