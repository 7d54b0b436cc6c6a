#include "device/link.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <modbus.h>
#include <poll.h>
#include <unistd.h>
#include <wx/utils.h>

#include "device/decimal.h"
#include "device/descriptors.h"
#include "device/devicerecord.h"
#include "device/functions.h"
#include "device/transfertexts.h"

const int g_BaudRates[N_BAUD_RATES] = {110,  150,  300,   600,   1200,  2400,
                                       4800, 9600, 19200, 38400, 57600, 115200};

namespace {

const char kParityLetters[] = "NOE";
// Between making a TCP context and connecting it.
constexpr unsigned kTcpSettleMs = 10;

// A line that never falls silent (noise, a chattering device) is given up on after this.
constexpr int kDrainLimitMs = 3000;
constexpr int kDrainSliceMs = 50;

constexpr uint16_t kSetClockCommand = 63;
constexpr unsigned kClockPollMs = 50;
constexpr int kClockPolls = 100;

} // namespace

int baud_rate(int speed) { return g_BaudRates[std::clamp(speed, 0, N_BAUD_RATES - 1)]; }

char parity_letter(int parity) { return kParityLetters[std::clamp(parity, 0, 2)]; }

wxString link_name(const DeviceRecord& rec)
{
    if (rec.m_Connection == CONNECTION_SERIAL)
        return rec.m_PortName;
    if (rec.m_Connection == CONNECTION_TCP)
        return rec.m_IPAddress;
    return wxString();
}

int slave_address(const DeviceRecord& rec) { return std::clamp(leading_int(rec.m_ID), 0, 255); }

// ---- open and close ----

int OpenModbusRtu(const wxString& port, int baud, char parity, int slave, modbus_t*& ctx,
                  wxString* why)
{
    const wxCharBuffer device = port.mb_str(wxConvLibc);
    ctx = modbus_new_rtu(device.data() ? device.data() : "", baud, parity, 8, 1);
    if (!ctx)
        return LINK_NO_CONTEXT;
    // Left unchecked, a refused address would send every request to the previous one.
    if (modbus_set_slave(ctx, slave) == -1) {
        CloseModbus(ctx);
        if (why)
            *why = wxString::Format(wxString::FromUTF8("адрес ведомого %d не принят: адреса "
                                                       "Modbus RTU от 0 до %d"),
                                    slave, MAX_RTU_SLAVE_ADDRESS);
        return LINK_CONNECT_FAILED;
    }
    if (modbus_connect(ctx) == -1) {
        CloseModbus(ctx);
        return LINK_CONNECT_FAILED;
    }
    // The port was opened with the lowest free number; the library may wait on it only
    // when that lies within select()'s range.
    if (!link_into_select_range(ctx, LOW_DESCRIPTOR_WAIT_MS, why)) {
        if (why)
            *why = port + ": " + *why;
        CloseModbus(ctx);
        return LINK_CONNECT_FAILED;
    }
    // A reply that does not fit its request makes the library wait and flush the line.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    drain_input(ctx, DRAIN_AFTER_OPEN_MS);
    return LINK_OK;
}

int OpenModbusTcp(const wxString& ip, int port, modbus_t*& ctx, wxString* why)
{
    const wxCharBuffer address = ip.mb_str(wxConvLibc);
    ctx = modbus_new_tcp(address.data() ? address.data() : "", port);
    if (!ctx)
        return LINK_NO_CONTEXT;
    modbus_set_slave(ctx, TCP_SLAVE_ADDRESS);
    wxMilliSleep(kTcpSettleMs);
    // Connected here rather than by the library, whose connect may wait with select() on
    // whatever number the socket got.
    if (!connect_tcp_in_select_range(ctx, address.data() ? address.data() : "", port, why)) {
        // Refused, timed out or unreachable: nothing at that address answers.
        const int e = errno;
        if (e == ECONNREFUSED || e == ETIMEDOUT || e == EHOSTUNREACH || e == ENETUNREACH ||
            e == EHOSTDOWN || e == ECONNRESET)
            set_transfer_unanswered(true);
        CloseModbus(ctx);
        return LINK_CONNECT_FAILED;
    }
    // An answer that comes after its request timed out is taken by the retry, whose
    // transaction number it does not carry. Refused at once, the retry's own answer would
    // then arrive just after the line was drained and be taken by the next retry, and so
    // on through every attempt: the library waits out the retry's answer and flushes it.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    return LINK_OK;
}

void CloseModbus(modbus_t*& ctx)
{
    if (!ctx)
        return;
    modbus_close(ctx);
    modbus_free(ctx);
    ctx = nullptr;
}

namespace {

thread_local const std::atomic<bool>* t_cancel[2] = {nullptr, nullptr};

} // namespace

TransferCancel::TransferCancel(const std::atomic<bool>& flag)
    : m_previous{t_cancel[0], t_cancel[1]}
{
    t_cancel[0] = &flag;
    t_cancel[1] = nullptr;
}

TransferCancel::TransferCancel(const std::atomic<bool>& flag, const std::atomic<bool>& other)
    : m_previous{t_cancel[0], t_cancel[1]}
{
    t_cancel[0] = &flag;
    t_cancel[1] = &other;
}

TransferCancel::~TransferCancel()
{
    t_cancel[0] = m_previous[0];
    t_cancel[1] = m_previous[1];
}

bool transfers_cancelled()
{
    return (t_cancel[0] && t_cancel[0]->load()) || (t_cancel[1] && t_cancel[1]->load());
}

void drain_input(modbus_t* ctx, int quiet_ms)
{
    if (!ctx)
        return;
    const int fd = modbus_get_socket(ctx);
    if (fd < 0)
        return;
    using clock = std::chrono::steady_clock;
    const auto limit = clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    auto quiet_until = clock::now() + std::chrono::milliseconds(std::max(quiet_ms, 0));
    while (clock::now() < limit && !transfers_cancelled()) {
        // The silence is waited for in slices, so that a request to give up is seen.
        const auto left = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(quiet_until - clock::now())
                   .count());
        pollfd p = {fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kDrainSliceMs)));
        if (rc == 0) {
            if (left <= kDrainSliceMs)
                break;   // quiet for the whole time
            continue;
        }
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!(p.revents & POLLIN))
            break;   // hung up or failed: the next transfer reports it
        char junk[256];
        const ssize_t n = ::read(fd, junk, sizeof junk);
        if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
            break;
        quiet_until = clock::now() + std::chrono::milliseconds(std::max(quiet_ms, 0));
    }
    modbus_flush(ctx);
}

int drain_quiet_ms(modbus_t* ctx)
{
    // Modbus TCP numbers its transactions, so the library refuses a late answer by
    // itself and then waits out and flushes the answer that follows it: only what has
    // already arrived is thrown away here. RTU has a one-byte header.
    if (!ctx || modbus_get_header_length(ctx) != 1)
        return 0;
    uint32_t sec = 0, usec = 0;
    if (!ctx || modbus_get_response_timeout(ctx, &sec, &usec) == -1)
        return 500;
    return static_cast<int>(std::min<uint32_t>(sec, 10) * 1000 + usec / 1000);
}

int open_device_link(const DeviceRecord& rec, const LinkLockFn& lock, modbus_t*& ctx,
                     wxString* why)
{
    ctx = nullptr;
    if (rec.m_Connection != CONNECTION_SERIAL && rec.m_Connection != CONNECTION_TCP)
        return LINK_NO_CONTEXT;
    const wxString name = link_name(rec);
    const int slot = lock(name);
    if (slot < 0)
        return slot;
    const int rc = rec.m_Connection == CONNECTION_SERIAL
                       ? OpenModbusRtu(name, baud_rate(rec.m_Speed), parity_letter(rec.m_Parity),
                                       slave_address(rec), ctx, why)
                       : OpenModbusTcp(name, MODBUS_TCP_PORT, ctx, why);
    if (rc < 0) {
        UnlockPort(slot);
        return rc;
    }
    return slot;
}

// ---- lending the link ----

namespace {

int no_acquire(modbus_t*& ctx, int)
{
    ctx = nullptr;
    return LINK_NO_LOCK;
}

void no_release(modbus_t*& ctx, int slot, int)
{
    CloseModbus(ctx);
    UnlockPort(slot);
}

std::atomic<AcquireDeviceModbusFn> s_acquire{no_acquire};
std::atomic<ReleaseDeviceModbusFn> s_release{no_release};

// Whether the calling thread's last borrowing failed.
thread_local bool t_not_lent = false;
// transfer_answers() when the calling thread last borrowed a link.
thread_local uint64_t t_answers_at_borrowing = 0;

} // namespace

void SetDeviceModbusHooks(AcquireDeviceModbusFn acquire, ReleaseDeviceModbusFn release)
{
    s_acquire = acquire ? acquire : no_acquire;
    s_release = release ? release : no_release;
}

int AcquireDeviceModbus(modbus_t*& ctx, int index)
{
    // The borrowing's own finding replaces what an earlier transfer left.
    set_transfer_unanswered(false);
    const int slot = s_acquire.load()(ctx, index);
    t_not_lent = slot < 0;
    t_answers_at_borrowing = transfer_answers();
    return slot;
}

bool heard_since_borrowing() { return transfer_answers() != t_answers_at_borrowing; }

wxString with_failure_cause(const wxString& text)
{
    const wchar_t* cause = transfer_unanswered() ? kNoAnswer
                           : t_not_lent         ? kNoLink
                                                : kInstrumentRefused;
    return text + L"\n" + cause;
}

void ReleaseDeviceModbus(modbus_t*& ctx, int slot, int index)
{
    s_release.load()(ctx, slot, index);
}

// ---- scale ----

bool read_scale_exponent(modbus_t* ctx, uint32_t fw_key, int k, int& exponent)
{
    static const uint16_t kRegisters[3] = {REG_MBSCALE_U, REG_MBSCALE_I, REG_MBSCALE_P};
    uint16_t words[2] = {};
    if (!qmt_read_et(ctx, nullptr, fw_key, kRegisters[k], 1, words, sizeof words, nullptr))
        return false;
    // The transfer put the element into host order: low word first.
    exponent = static_cast<int32_t>(static_cast<uint32_t>(words[0]) |
                                    (static_cast<uint32_t>(words[1]) << 16));
    return true;
}

// ---- clock ----

ClockResult set_device_clock(modbus_t* ctx, const uint16_t words[6])
{
    if (!qmt_write_et(ctx, words, 0, REG_DATETIME_SET, 6, 6 * sizeof(uint16_t)))
        return ClockResult::DateWriteFailed;
    const uint16_t command = kSetClockCommand;
    if (!qmt_write_et(ctx, &command, 0, REG_DATETIME_CMD, 1, sizeof command))
        return ClockResult::CommandWriteFailed;
    for (int pass = 1;; ++pass) {
        uint16_t word = 0;
        if (!qmt_read_et(ctx, nullptr, 0, REG_DATETIME_CMD, 1, &word, sizeof word, nullptr))
            return ClockResult::ReadFailed;
        wxMilliSleep(kClockPollMs);
        if (pass == kClockPolls)
            return ClockResult::Timeout;
        if (word == 0)
            return ClockResult::Ok;
    }
}

ClockResult write_device_clock(int index, const uint16_t words[6])
{
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, index);
    if (slot < 0)
        return ClockResult::NoLink;
    const ClockResult result = set_device_clock(ctx, words);
    ReleaseDeviceModbus(ctx, slot, index);
    return result;
}
