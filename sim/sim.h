// The simulated QMT-880: a register image with a request log and fault switches, served
// as a real Modbus slave over TCP (one loopback address per instrument) and over RTU
// (several slave addresses may share one serial line, as on an RS-485 bus).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// One request as the instrument received it.
struct Request {
    int slave = 0;
    int function = 0;          // Modbus function code (3, 6, 16, ...)
    uint16_t address = 0;
    uint16_t count = 0;        // registers asked for or written
    std::vector<uint16_t> values; // written values (functions 6, 16 and 23)
    uint16_t write_address = 0; // function 23: where the values go (address/count: the read)
    int connection = 0;        // serial number of the connection that carried it
    std::chrono::steady_clock::time_point time;
    size_t seq = 0;            // its place in the instrument's request log
    // In the log of answers only: the exception code answered (0: the registers), and
    // whether the answer went out late, just before the answer of the next request on its
    // connection (`time`: when it went out). `after_late`: this answer followed such a late
    // one at once, so its client may have taken the late one for it.
    int exception = 0;
    bool late = false;
    bool after_late = false;
};

class Instrument {
public:
    Instrument();
    virtual ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Register image: 65536 holding registers.
    uint16_t get(uint16_t address) const;
    std::vector<uint16_t> get_block(uint16_t address, unsigned count) const;
    void set(uint16_t address, uint16_t value);
    void set_block(uint16_t address, const std::vector<uint16_t>& values);
    // Text registers hold two 8-bit characters per register, the first in the low byte.
    void set_text(uint16_t address, unsigned registers, const std::string& text);
    // A 32-bit value as the instrument sends it: most significant register first.
    void set_u32(uint16_t address, uint32_t value);

    // Request log.
    std::vector<Request> requests() const;
    size_t request_count() const;
    // Empties both logs.
    void clear_requests();
    // The requests answered, in the order answered: each read with the registers it gave
    // in `values` (a write with the values written), each refused one with its exception
    // code, and an answer held for later when it went out (`late`). A request unanswered or
    // lost is not here; `seq` names the request of the log that each answer is for.
    std::vector<Request> answered() const;

    // Fault switches.
    // Every answer comes this much later (a server's stop() waits for one under way).
    void set_reply_delay(std::chrono::milliseconds delay);
    // Only the next n answers come this much later (on top of the delay above); a serial
    // line is not read meanwhile, as on an instrument that is busy.
    void delay_next_replies(int n, std::chrono::milliseconds delay);
    // Requests touching [first, last] are answered with the exception code.
    void add_exception_range(uint16_t first, uint16_t last, int exception_code = 2);
    void clear_exception_ranges();
    // The next n requests get no answer (writes are still carried out: the answer is what
    // gets lost); n < 0: none gets an answer until reset_faults.
    void drop_replies(int n);
    // Requests are answered as usual until one touches `address`; neither it nor any after
    // it is answered until reset_faults: an instrument that falls silent part-way through a
    // conversation, at a step a client reaches only once it has heard the steps before.
    void fall_silent_at(uint16_t address);
    // The next request that would be answered is answered only once another request has
    // come, just before that one's answer: an answer given up for lost by its client (a
    // slow gateway or radio link), in time to be taken for the next request's. Dropped
    // when the next request comes on another connection.
    void hold_next_reply();
    // Every request touching `address` is answered as hold_next_reply() says, until
    // reset_faults: a register whose answer comes late every time it is asked.
    void hold_replies_at(uint16_t address);
    // Requests touching registers first..last go unanswered, every one of them, until
    // reset_faults; the others are answered as usual: a part of the map that a gateway never
    // forwards. Each call adds a range.
    void never_answer(uint16_t first, uint16_t last);
    void never_answer(uint16_t address) { never_answer(address, address); }
    // Each time a request goes unanswered for the ranges above or is refused for an
    // exception range, the first request after it that touches none of them loses its
    // answer (`delay` 0) or has it `delay` later: a radio link or a busy gateway that also
    // loses or holds up the request after a missing register.
    void fault_request_after_missing(std::chrono::milliseconds delay);
    // Each request's answer is lost with a chance of `percent` in a hundred, drawn in the
    // order the requests come from a generator seeded with `seed`: the same requests lose
    // the same answers in every run.
    void lose_randomly(int percent, unsigned seed);
    // Answers that the two switches above have taken or held up so far.
    int lossy_faults() const;
    // The next n requests are answered with the exception code, whatever they ask.
    void refuse_next(int n, int exception_code = 4);
    // The next request closes its connection instead of being answered (on a serial line,
    // which cannot be closed, it just goes unanswered).
    void close_on_next_request();
    // Every request closes its connection, until reset_faults: an instrument that takes
    // each connection and answers nothing on it, without the wait of a lost answer.
    void close_every_request();
    // The next request resets its connection (TCP: closed at once with a reset, as by a
    // gateway or an instrument that restarts; on a serial line it just goes unanswered).
    void reset_on_next_request();
    // The n-th request from now (n > 0) first calls `f`, with no lock of this instrument
    // held, and is then served: a test changes the link at a point of a conversation (swaps
    // the instrument, breaks the connection). Forgotten by reset_faults.
    void on_request(int n, std::function<void()> f);
    void reset_faults();

    // Connections served now and the most ever open at the same time.
    int open_connections() const;
    int max_open_connections() const;

    // Serves one received request (called by the servers). Returns false when the
    // connection must be closed.
    bool serve(void* modbus_ctx, const uint8_t* request, int length, int connection);
    void connection_opened();
    void connection_closed();
    // Told by the server that serves it: over Modbus TCP or over a serial line.
    virtual void attached(bool tcp);

protected:
    // Hooks for the measuring behaviour; called with the image lock held (a recursive
    // mutex, so they may use get() and set()).
    virtual void before_read(uint16_t address, uint16_t count);
    virtual void after_write(uint16_t address, uint16_t count);
    // True when the instrument answers an exception for this register range.
    virtual bool rejects(uint16_t address, uint16_t count) const;
    // The lock the hooks run under, for state that they share with other threads.
    std::recursive_mutex& image_mutex() const;
    // Inside the hooks: the Modbus client's IPv4 address and the instrument's own on the
    // connection that carried the request; both empty on a serial line.
    std::string client_address() const;
    std::string own_address() const;

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Modbus TCP slave for one instrument on ip:port; a listening thread plus one thread per
// connection, so a slow answer on one connection does not hold up the others.
class TcpServer {
public:
    TcpServer(Instrument& instrument, std::string ip, int port = 502);
    ~TcpServer();
    bool start(std::string* error = nullptr);
    void stop();
    // Closes every open connection (the listening socket stays).
    void drop_connections();
    // Another instrument answers at the address from the next request on, on the
    // connections already open too (the same gateway, another instrument behind it).
    // Each connection stays counted by the instrument that was serving when it opened.
    void swap_in(Instrument& instrument);
    // From the next answer on, until switched off, each connection's answers go out in
    // pairs: one is held back until the next is ready and both leave in one write, as from
    // a gateway that queues the answer of a request its client gave up on and passes it on
    // with the next one. A held answer is dropped when switched off. The instrument names
    // no client address meanwhile.
    void queue_answers(bool on);

    struct Impl;
private:
    std::unique_ptr<Impl> m_impl;
};

// Modbus RTU slave(s) on a serial device (normally one end of a PtyPair).
class RtuServer {
public:
    RtuServer(std::string device, int baud = 115200, char parity = 'E');
    ~RtuServer();
    void add(int slave, Instrument& instrument);
    // Another instrument answers at a slave address already served, from the next
    // request on (a meter exchanged on its line); nothing when the address is not served.
    void swap_in(int slave, Instrument& instrument);
    bool start(std::string* error = nullptr);
    void stop();

    struct Impl;
private:
    std::unique_ptr<Impl> m_impl;
};

// A connected pair of pseudo-terminals made by socat; the links live in a private folder.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    bool start(std::string* error = nullptr);
    void stop();
    const std::string& a() const; // the instrument's end
    const std::string& b() const; // the workstation's end
    // The pair goes away (both ends closed, their names gone), as a serial adapter pulled
    // out; bring_back() makes it again under the same names.
    void take_away();
    bool bring_back(std::string* error = nullptr);
    // The workstation's end set back to the settings it was made with. A program killed
    // with the end open leaves its own there, and a pty, which has no parity, makes the
    // next program's setting of the parity fail from those.
    void reset_b();

    struct Impl;
private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
