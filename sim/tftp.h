// The instrument's TFTP client (RFC 1350, read requests), with which it fetches new
// firmware; its switches make it misbehave the way the tests need.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct TftpFetchOptions {
    uint16_t opcode = 1;           // 1 read request; 2 a write request (refused by the server)
    std::string mode = "octet";
    // After acknowledging this block, acknowledge it once more (0: never).
    unsigned duplicate_ack = 0;
    // Leave this block unacknowledged and give up (0: acknowledge every block).
    unsigned withhold_ack = 0;
    // Before the request: a datagram too short, one with an invalid opcode and one
    // without a mode, each to the server's port.
    bool bad_packets = false;
    int wait_ms = 2000;            // for each packet before it is sent again
    int attempts = 4;              // sends of one packet
};

struct TftpFetchResult {
    bool ok = false;               // the whole file arrived
    std::string data;
    int error_code = -1;           // from an ERROR packet
    std::string error_message;
    std::string failure;           // any other reason it did not end well
    std::vector<uint16_t> blocks;  // numbers of the DATA packets received, repeats included
};

// Fetches `file` from server_ip:port, sending from local_ip (empty: any address). Ends
// early, as a failure, when *stop becomes set.
TftpFetchResult tftp_fetch(const std::string& local_ip, const std::string& server_ip, int port,
                           const std::string& file, const TftpFetchOptions& options = {},
                           const std::atomic<bool>* stop = nullptr);

} // namespace sim
