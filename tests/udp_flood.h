// A stream of UDP datagrams from a loopback address of this process to a server, on a
// thread of its own, as a hostile or broken host sends them. It stops when asked, or by
// itself after its longest run, so that a server that never lets go cannot hang a test.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

class UdpFlood {
public:
    // Sends `payload` from from_ip (any port) to to_ip:port, `burst` datagrams every
    // `every` (a millisecond unless said), for at most `longest`.
    UdpFlood(const std::string& from_ip, const std::string& to_ip, int port, std::string payload,
             std::chrono::milliseconds longest, int burst = 20,
             std::chrono::microseconds every = std::chrono::milliseconds(1));
    ~UdpFlood();
    UdpFlood(const UdpFlood&) = delete;
    UdpFlood& operator=(const UdpFlood&) = delete;

    bool Started() const { return m_started; }
    // Still sending: neither stopped nor run out.
    bool Running() const { return !m_ended; }
    long Sent() const { return m_sent; }
    void Stop();

private:
    int m_fd = -1;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

} // namespace testsupport
