// The instrument's Modbus register map and the block transfers that go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <wx/string.h>

struct _modbus;
typedef struct _modbus modbus_t;

// Firmware keys: "a.b.c" as (a << 16) | (b << 8) | c.
constexpr uint32_t FW_1_9_0 = 0x10900;
constexpr uint32_t FW_1_12_6 = 0x10C06;
constexpr uint32_t FW_2_0_0 = 0x20000;
constexpr uint32_t FW_2_1_0 = 0x20100;
constexpr uint32_t FW_2_2_0 = 0x20200;

// Element types: low byte = 16-bit registers per element, 0x100 = signed.
enum : uint32_t {
    REG_U16 = 0x0001,
    REG_U32 = 0x0002,
    REG_U64 = 0x0004,
    REG_S16 = 0x0101,
    REG_S32 = 0x0102,
    REG_S64 = 0x0104,
    REG_SIGNED = 0x0100,
};

// Display kinds.
enum : uint32_t {
    KIND_PLAIN = 0,
    KIND_PHASE = 1,
    KIND_HARMONIC = 2,
    KIND_TEXT = 3,
    KIND_DATETIME = 4,
    KIND_IPV4 = 5,
    KIND_READY = 6,
    KIND_MARKER = 7,
    KIND_EVENT = 8,
};

// Negative divisors name the instrument's scale factors U, I, P.
constexpr double DIV_U = -1.0;
constexpr double DIV_I = -2.0;
constexpr double DIV_P = -3.0;

struct RegDesc {
    uint16_t address;           // first holding register
    uint32_t min_fw;            // lowest firmware key having it, 0 = all
    const wchar_t* caption;     // may be null
    const wchar_t* description; // may be null
    uint32_t type;              // REG_*
    uint32_t count;             // elements
    const wchar_t* name;        // a leading point marks a setup register
    double divisor;             // 0 none, > 0 divide, -1/-2/-3 scale factor U/I/P
    uint32_t kind;              // KIND_*
    double first_divisor;       // divisor of element 0 only, 0 = use divisor

    unsigned words() const { return type & 0xFF; }
    unsigned span() const { return count * words(); }
};

// The register map of one firmware generation: its descriptors, sorted by address,
// never overlapping.
struct RegisterMap {
    const RegDesc* entries;
    size_t count;

    const RegDesc* begin() const { return entries; }
    const RegDesc* end() const { return entries + count; }
};

// The two generations.
extern const RegisterMap g_RegisterMapA; // firmware below 2.0.0
extern const RegisterMap g_RegisterMapB; // firmware 2.0.0 and later

// The map that a firmware key selects.
const RegisterMap& register_map(uint32_t fw_key);

// -1: address below the descriptor, 0: inside its span, 1: at or beyond its end.
int reg_compare(uint16_t address, const RegDesc* desc);

// Descriptor whose span holds the address, in the table of the key; null if none.
const RegDesc* reg_find(uint32_t fw_key, uint16_t address);

// Divisor and decimals of the element at element_address. False when the register
// is not scaled (or names a scale factor that was not given).
bool reg_scale(const double* scale, const RegDesc* desc, double* divisor,
               uint16_t element_address, int* decimals);

// Block read of `count` elements from `address`, split along the descriptors,
// multi-register elements put into host order, values scaled when asked.
bool read_regs_scaled(uint32_t fw_key, modbus_t* ctx, uint16_t address, unsigned count,
                      uint16_t* words, size_t words_bytes, double* values,
                      const double* scale);

// Block write of `count` raw elements; the caller's buffer keeps its word order.
bool write_regs_scaled(uint32_t fw_key, modbus_t* ctx, uint16_t address,
                       const uint16_t* words, unsigned count, size_t words_bytes);

// Column-name suffix of element `index`; "null" without a descriptor.
wxString reg_element_suffix(unsigned index, const RegDesc* desc);

// "NAME" or "NAME_SUFFIX" for the element at the address; empty if not mapped.
wxString reg_column_name(uint16_t address, uint32_t fw_key);

// One journal record as a CSV value line (and header line when asked).
// `addrs` holds the register address of every record word; `words` may be null
// (header only). `line` is emptied on every call, `header` only when asked for.
// Scaled values carry `decimal` as decimal separator, the locale's when it is 0.
void regs_to_csv(const wxString& separator, const uint16_t* addrs, uint32_t fw_key,
                 const uint16_t* words, unsigned nwords, const double* scale,
                 bool with_header, wxString& header, wxString& line, wxChar decimal = 0);
