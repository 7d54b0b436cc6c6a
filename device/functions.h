// Register access with retries, the firmware key and the composite reads of the
// instrument's identification, clocks and scale factors. None of these opens a link,
// takes a lock or keeps state, so they run on any thread with the context it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <wx/string.h>

#include "device/link.h"

class DeviceRecord;

// "a.b.c" -> (a << 16) | (b << 8) | c; every further part shifts by 8 more bits.
uint32_t VersionToInt(const wxString& version);

// read_regs_scaled, at most 11 attempts; a "Read error" debug entry and a 10 ms pause
// after each failed one. Attempts are for requests that got no answer or a garbled one
// (a gateway's exceptions 10 and 11 count as none) and for an instrument that says it is
// busy (exception 6); any other exception answer is the instrument's answer: the transfer
// fails at once, without draining the line or pausing. These three make no further
// attempt once the calling thread's transfers are cancelled (TransferCancel,
// device/link.h), or once its UnansweredAttemptWatch (below) says so.
bool qmt_read_et(modbus_t* ctx, double* values, uint32_t fw_key, uint16_t address,
                 unsigned count, uint16_t* words, size_t words_bytes, const double* scale);

// write_regs_scaled, at most 4 attempts as above; a "Write error" debug entry and a 30 ms
// pause after each failed one.
bool qmt_write_et(modbus_t* ctx, const uint16_t* words, uint32_t fw_key, uint16_t address,
                  unsigned count, size_t words_bytes);

// One register by function 6, outside the register map; at most 4 attempts as above.
bool WriteSingleRegister(modbus_t* ctx, uint16_t address, uint16_t value);

// True when the calling thread's last transfer by one of the three above failed because
// its last attempt got no answer (a time-out or a closed connection), not because the
// instrument refused it with an exception or garbled its answer.
bool transfer_unanswered();
// Attempts of the three above that the instrument answered on the calling thread (its
// refusals included, a gateway's word that it is silent not), counted from the thread's
// start: a difference tells whether the instrument was heard in between.
uint64_t transfer_answers();
// Attempts of the three above on the calling thread that got no answer of the
// instrument's (a time-out, a closed connection, a garbled answer, a gateway's word that
// it is silent), counted from the thread's start; an exception answer is not one. A
// difference tells whether the link broke in between: whatever answers after such an
// attempt may be another instrument.
uint64_t transfer_breaks();
// While it lives, `unanswered` is called on the thread that made it after each attempt of
// that thread's transfers (the three above) that got no answer, with the attempt's number
// in its transfer (0: the first), before the next attempt; the transfer makes no further
// attempt when it returns false. The acquisition tells a silence from it, and cuts short
// the reads of a link that may have fallen silent, without waiting out every attempt.
class UnansweredAttemptWatch {
public:
    explicit UnansweredAttemptWatch(std::function<bool(int attempt)> unanswered);
    ~UnansweredAttemptWatch();
    UnansweredAttemptWatch(const UnansweredAttemptWatch&) = delete;
    UnansweredAttemptWatch& operator=(const UnansweredAttemptWatch&) = delete;
    bool Unanswered(int attempt) const;

private:
    std::function<bool(int attempt)> m_unanswered;
    const UnansweredAttemptWatch* m_previous;
};
// Sets what transfer_unanswered() tells. Borrowing the link (AcquireDeviceModbus) clears
// it first and sets it when the instrument could not be reached: a connection it did not
// take, or an acquisition thread held past its time by transfers that get no answer.
void set_transfer_unanswered(bool unanswered);

// An identification text as the instrument keeps it: two 8-bit characters per register,
// low byte first, up to the first zero byte; each byte becomes the character of its code.
wxString words_to_text(const uint16_t* words, unsigned registers);

// Name, serial, firmware, hardware and implementation texts into the record; true when
// all of them were read. A refused text keeps the record's earlier value and the others
// are still read; a read that got no answer ends it, once the serial number was asked,
// and a cancelled one ends it at once. A serial number
// other than the record's (a record's first one included) is read again, the line drained
// before, until two reads in a row agree (at most three reads), else the read fails, the
// record keeps its serial number and *disagreed (when given) is set: answers came, but not
// one serial number. *serial_read (when given): the serial number was read (and confirmed
// when it changed), whatever the other texts answered. *serial_breaks (when given, left
// alone when the serial number got no answer): transfer_breaks() as its answer came, the
// serial number or a refusal with no attempt unanswered. After a failure
// transfer_unanswered() tells, as for one transfer, whether it was for want of an answer
// alone: no text refused.
bool ReadInfo(modbus_t* ctx, DeviceRecord& rec, bool* disagreed = nullptr,
              bool* serial_read = nullptr, uint64_t* serial_breaks = nullptr);

// The serial number alone, the line drained before: on a serial line an answer still on
// its way to an earlier request would pass for it. False when it was not read.
bool ReadSerial(modbus_t* ctx, wxString& serial);

// Instrument clock, PC clock and the two processing-cycle load figures. *time_read, when
// given, tells whether the two clocks were taken (the load figures may still have failed).
bool ReadClock(modbus_t* ctx, DeviceRecord& rec, bool* time_read = nullptr);

// Scale factors U, I, P (10 to the instrument's exponents) into scale[0..2]. Without a
// context the link of device `index` is borrowed. GUI thread only: the firmware key is
// taken from the GUI-side record g_devices[index].
bool ReadMbScale(modbus_t* ctx, double* scale, int index);
