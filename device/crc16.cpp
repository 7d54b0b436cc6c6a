#include "device/crc16.h"

#include <array>

namespace {

std::array<uint16_t, 256> make_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}

// The journals run to a hundred megabytes: a byte at a time through a table.
const std::array<uint16_t, 256> kTable = make_table();

} // namespace

uint16_t Crc16Ccitt(size_t length, const void* bytes, uint16_t start)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t crc = start;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}
