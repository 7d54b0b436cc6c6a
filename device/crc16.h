// CRC-16/XMODEM (polynomial 0x1021, most significant bit first, no reflection, no final
// XOR): the check of the UDP journal datagrams and of the journal records.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of `length` bytes continuing from `start` (0 for a fresh check), so a long record
// can be checked in pieces by passing the previous result on.
uint16_t Crc16Ccitt(size_t length, const void* bytes, uint16_t start);
