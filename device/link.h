// The link to one instrument: how a device record names its connection, the serial-line
// tables, the registers outside the parameter table, opening and closing a Modbus
// context, lending the link to code outside the acquisition thread, the scale read and
// the clock hand-shake. No windows; every routine runs on any thread with the context
// it owns.
#pragma once

#include <atomic>

#include <cstdint>
#include <functional>
#include <wx/string.h>

#include "device/locks.h"

class DeviceRecord;

// DeviceRecord::m_Connection; any other value means no connection.
enum Connection : int { CONNECTION_NONE = 0, CONNECTION_TCP = 1, CONNECTION_SERIAL = 2 };

constexpr int MODBUS_TCP_PORT = 502;
// The unit identifier of every Modbus TCP request.
constexpr int TCP_SLAVE_ADDRESS = 255;
// What the Modbus RTU library accepts as a slave address (0 is broadcast).
constexpr int MAX_RTU_SLAVE_ADDRESS = 247;

// Serial-line settings by index, as the settings dialog offers them; an index outside the
// table (a hand-edited settings file) is clamped to its nearest end.
constexpr int N_BAUD_RATES = 12;
extern const int g_BaudRates[N_BAUD_RATES];   // 110 .. 115200
int baud_rate(int speed);                     // g_BaudRates[speed]
char parity_letter(int parity);               // "NOE"[parity]

// Registers outside the parameter table.
constexpr uint16_t REG_DEVNAME = 1;             // 16 registers of text each
constexpr uint16_t REG_SERIAL = 17;
constexpr uint16_t REG_SWVER = 33;
constexpr uint16_t REG_HWVER = 49;              // 8 registers
constexpr uint16_t REG_IMPLEMENTATION = 57;     // 8 registers
constexpr uint16_t REG_DATETIME = 19000;        // 6 words: second .. year
constexpr uint16_t REG_DATETIME_SET = 19010;    // 6 words, second first
constexpr uint16_t REG_DATETIME_CMD = 19020;
constexpr uint16_t REG_MBSCALE_U = 25800;       // signed 32-bit exponents U, I, P
constexpr uint16_t REG_MBSCALE_I = 25802;
constexpr uint16_t REG_MBSCALE_P = 25804;
constexpr uint16_t REG_ALARM = 30150;
constexpr uint16_t REG_CIRCLE_LOAD_1 = 31000;   // load maximum, or seconds before 2.0.0
constexpr uint16_t REG_CIRCLE_LOAD_2 = 31001;   // load minimum, or milliseconds

// The port name (serial line) or IP address (TCP) that the record's connection uses;
// empty without a connection.
wxString link_name(const DeviceRecord& rec);
// m_ID read as a decimal number, held within 0..255 as the settings dialog allows.
int slave_address(const DeviceRecord& rec);

// RTU: 8 data bits, 1 stop bit; parity 'N', 'O' or 'E'. LINK_OK, LINK_NO_CONTEXT or
// LINK_CONNECT_FAILED; on failure the context is null. A slave address that the library
// refuses fails the open with LINK_CONNECT_FAILED and the reason in *why.
int OpenModbusRtu(const wxString& port, int baud, char parity, int slave, modbus_t*& ctx,
                  wxString* why = nullptr);
// TCP to ip:port with slave address 255.
// Both opens hand the library only a descriptor that select() can take (see
// device/descriptors.h); when no such number is free the open fails with
// LINK_CONNECT_FAILED and the reason in *why.
int OpenModbusTcp(const wxString& ip, int port, modbus_t*& ctx, wxString* why = nullptr);
// Closes and frees a context that is not null and sets it to null.
void CloseModbus(modbus_t*& ctx);

// Throws away what the line still holds: answers that came after their request had timed
// out, or that an earlier user of the port left behind. Reads until nothing has arrived
// for `quiet_ms` (at most a few seconds in all), then flushes. On a serial line an answer
// that arrives late would otherwise be taken for the answer to the next request, which
// has the same form whenever both read as many registers; so every failed transfer and
// every new RTU link drains before the next request. No-op for a null context.
constexpr int DRAIN_AFTER_OPEN_MS = 100;
void drain_input(modbus_t* ctx, int quiet_ms);

// A thread's request to give up its transfers: while either flag is set, the transfers
// with retries (device/functions.h) fail without another attempt and drain_input stops
// draining, so a thread asked to end or to lend its link is not held by a line that never
// falls silent; an attempt already on the line ends within the link's time-outs. The flags
// hold for the calling thread, from construction to destruction.
class TransferCancel {
public:
    explicit TransferCancel(const std::atomic<bool>& flag);
    TransferCancel(const std::atomic<bool>& flag, const std::atomic<bool>& other);
    ~TransferCancel();
    TransferCancel(const TransferCancel&) = delete;
    TransferCancel& operator=(const TransferCancel&) = delete;

private:
    const std::atomic<bool>* m_previous[2];
};
// The calling thread's transfers are to give up.
bool transfers_cancelled();
// The quiet time after a failed transfer: on RTU the context's response time-out; 0 on
// TCP, whose transaction numbers let the library refuse a late answer.
int drain_quiet_ms(modbus_t* ctx);

// Takes the port lock of a link name: a port slot, or a negative code.
using LinkLockFn = std::function<int(const wxString& name)>;

// The one way to open the link a record names: LINK_NO_CONTEXT without a connection;
// else `lock` with the link name (its failure returned unchanged), then the open with the
// record's settings. Returns the port slot with ctx open; on an open failure the slot is
// unlocked again, ctx is null and *why may tell the reason.
int open_device_link(const DeviceRecord& rec, const LinkLockFn& lock, modbus_t*& ctx,
                     wxString* why = nullptr);

// ---- lending the link ----
// The workstation installs the real pair at start-up; until then a borrowing fails with
// LINK_NO_LOCK, so device code linked without it (tests, tools) stays usable.

// Port slot (0 or more) with ctx open, or a negative link code with ctx null.
using AcquireDeviceModbusFn = int (*)(modbus_t*& ctx, int index);
// Closes ctx when set, unlocks the slot when it lies in the port table, resumes the thread.
using ReleaseDeviceModbusFn = void (*)(modbus_t*& ctx, int slot, int index);

// Installs the pair; a null argument restores that default.
void SetDeviceModbusHooks(AcquireDeviceModbusFn acquire, ReleaseDeviceModbusFn release);

int AcquireDeviceModbus(modbus_t*& ctx, int index);
void ReleaseDeviceModbus(modbus_t*& ctx, int slot, int index);

// Whether the instrument answered any transfer on the calling thread since its last
// borrowing: a link that it accepted and never answered on is an instrument that does
// not answer, not one that stopped.
bool heard_since_borrowing();

// A failure's own text with its cause on the line below, for an operation that borrowed
// the link itself (AcquireDeviceModbus) and failed on this thread: the instrument does not
// answer (transfer_unanswered), the link could not be had, or the instrument refused.
wxString with_failure_cause(const wxString& text);

// ---- scale ----

// Exponents U, I, P of firmware before 1.9.0, and before the first read.
constexpr int DEFAULT_SCALE_EXPONENTS[3] = {4, 5, 4};
// Reads exponent k (0 U, 1 I, 2 P) with firmware key `fw_key`; false leaves it as it was.
bool read_scale_exponent(modbus_t* ctx, uint32_t fw_key, int k, int& exponent);

// ---- clock ----

enum class ClockResult {
    Ok,
    NoLink,              // the link could not be borrowed
    DateWriteFailed,     // .DATETIME_SET
    CommandWriteFailed,  // .DATETIME_CMD
    ReadFailed,          // polling .DATETIME_CMD
    Timeout,             // the instrument did not clear the command within 100 polls
};

// Writes the words (second, minute, hour, day, month, year) to .DATETIME_SET, gives the
// set command (63 in .DATETIME_CMD) and polls every 50 ms until the instrument has
// cleared it. Blocks the caller up to about 5 s.
ClockResult set_device_clock(modbus_t* ctx, const uint16_t words[6]);
// The same over the borrowed link of device `index`, given back on every path.
ClockResult write_device_clock(int index, const uint16_t words[6]);
