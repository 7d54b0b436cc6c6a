// Register-map lookups, block transfers split along the descriptors, column names and
// the CSV form of a journal record.
#include "device/regmap.h"

#include "device/texts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <modbus.h>

namespace {

// Element words in host order (least significant first) as one unsigned number.
uint64_t raw_le(const uint16_t* words, unsigned w)
{
    uint64_t raw = 0;
    for (unsigned j = std::min(w, 4u); j-- > 0;)
        raw = (raw << 16) | words[j];
    return raw;
}

// Element words in the instrument's order (most significant first).
uint64_t raw_be(const uint16_t* words, unsigned w)
{
    uint64_t raw = 0;
    for (unsigned j = 0; j < std::min(w, 4u); ++j)
        raw = (raw << 16) | words[j];
    return raw;
}

double raw_to_double(uint64_t raw, uint32_t type)
{
    switch (type) {
    case REG_S16: return static_cast<int16_t>(raw);
    case REG_S32: return static_cast<int32_t>(raw);
    case REG_S64: return static_cast<double>(static_cast<int64_t>(raw));
    default: return static_cast<double>(raw);
    }
}

void reverse_elements(uint16_t* words, unsigned n, unsigned w)
{
    for (unsigned i = 0; i < n; ++i)
        std::reverse(words + i * w, words + (i + 1) * w);
}

// Walks a block request along adjacent descriptors; calls part(desc, address, n, w,
// word offset, element offset) for each descriptor part. Shared by read and write so
// both split and refuse requests alike.
template <class Part>
bool for_each_part(uint32_t fw_key, uint16_t address, unsigned count, size_t words_bytes,
                   Part part)
{
    const RegDesc* end = register_map(fw_key).end();
    const RegDesc* desc = reg_find(fw_key, address);
    if (!desc || count == 0)
        return true;
    unsigned long addr = address;
    size_t pos = 0, elem = 0;
    unsigned left = count;
    while (left > 0) {
        if (!desc)
            return false;
        const unsigned w = desc->words();
        if (w == 0)
            return false;
        const unsigned long offset = addr - desc->address;
        if (offset % w != 0)
            return false;
        const unsigned n = std::min<unsigned long>(desc->count - offset / w, left);
        const unsigned r = n * w;
        if (words_bytes < 2u * r)
            return false;
        if (!part(desc, static_cast<uint16_t>(addr), n, w, pos, elem))
            return false;
        addr += r;
        pos += r;
        elem += n;
        words_bytes -= 2u * r;
        left -= n;
        const RegDesc* next = desc + 1;
        desc = (next < end && next->address == addr) ? next : nullptr;
    }
    return true;
}

// The CSV line is built in a plain wide buffer, written through a pointer, and handed to
// the caller's wxString once: a record has a few hundred fields, and appending each to a
// string costs more than formatting it.
class LineBuffer {
public:
    // Room for n more characters: write them from the pointer returned, then call Done with
    // the end of what was written.
    wchar_t* Room(size_t n)
    {
        if (m_size - m_len < n) {
            const size_t size = std::max(2 * m_size, m_len + n);
            std::unique_ptr<wchar_t[]> bigger(new wchar_t[size]);
            std::copy(m_buf.get(), m_buf.get() + m_len, bigger.get());
            m_buf = std::move(bigger);
            m_size = size;
        }
        return m_buf.get() + m_len;
    }
    void Done(const wchar_t* end) { m_len = static_cast<size_t>(end - m_buf.get()); }
    void Append(const wchar_t* text, size_t n)
    {
        wchar_t* p = Room(n);
        std::copy(text, text + n, p);
        Done(p + n);
    }
    void Put(wchar_t c)
    {
        wchar_t* p = Room(1);
        *p = c;
        Done(p + 1);
    }
    size_t Length() const { return m_len; }
    const wchar_t* Data() const { return m_buf.get(); }
    void Clear() { m_len = 0; }

private:
    std::unique_ptr<wchar_t[]> m_buf;
    size_t m_size = 0;
    size_t m_len = 0;
};

// Writes an integer in decimal at p; returns the end. At most 21 characters.
wchar_t* put_int(wchar_t* p, uint64_t magnitude, bool negative)
{
    if (negative)
        *p++ = '-';
    // The digits are written in place, last first: no copy of a few characters through a
    // library call.
    int digits = 1;
    for (uint64_t limit = 10; digits < 20 && magnitude >= limit; limit *= 10)
        ++digits;
    wchar_t* end = p + digits;
    // Most fields fit 32 bits, whose divisions are cheaper; two digits per division.
    while (magnitude > 0xFFFFFFFFu) {
        *--end = static_cast<wchar_t>('0' + magnitude % 10);
        magnitude /= 10;
    }
    uint32_t v = static_cast<uint32_t>(magnitude);
    while (v >= 100) {
        const uint32_t q = v / 100, pair = v - q * 100;
        *--end = static_cast<wchar_t>('0' + pair % 10);
        *--end = static_cast<wchar_t>('0' + pair / 10);
        v = q;
    }
    if (v >= 10) {
        *--end = static_cast<wchar_t>('0' + v % 10);
        v /= 10;
    }
    *--end = static_cast<wchar_t>('0' + v);
    return p + digits;
}

// Appends an integer in decimal; the CSV writer formats thousands of them per record.
void append_int(LineBuffer& out, uint64_t magnitude, bool negative)
{
    out.Done(put_int(out.Room(24), magnitude, negative));
}

void append_signed(LineBuffer& out, int64_t v)
{
    append_int(out, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v < 0);
}

// FormatFixed with the given decimal separator, without its per-call locale look-up. A
// journal record formats hundreds of these: the common case (a few decimals, a value far
// from a rounding tie) is done here with integers; everything else goes through
// fixed_digits, which decides ties on the value's 15 significant digits.
void append_fixed(LineBuffer& out, int decimals, double value, wxChar decimal, wxChar locale_decimal)
{
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double a = std::fabs(value);
    if (decimals >= 1 && decimals <= 9 && a < 1e9) {
        const double scaled = a * kPowers[decimals];
        const uint64_t truncated = static_cast<uint64_t>(scaled);
        const double fraction = scaled - static_cast<double>(truncated);
        // The same test as fixed_digits' integer path: only a near-tie needs the digits.
        if (std::fabs(fraction - 0.5) > (scaled + 1.0) * 1e-13) {
            const uint64_t r = truncated + (fraction > 0.5 ? 1 : 0);
            // Whole and fractional part by a constant power of ten: a division by a divisor
            // known only at run time costs more than the rest of the field.
            uint64_t whole = 0;
            switch (decimals) {
            case 1: whole = r / 10; break;
            case 2: whole = r / 100; break;
            case 3: whole = r / 1000; break;
            case 4: whole = r / 10000; break;
            case 5: whole = r / 100000; break;
            case 6: whole = r / 1000000; break;
            case 7: whole = r / 10000000; break;
            case 8: whole = r / 100000000; break;
            default: whole = r / 1000000000; break;
            }
            wchar_t* p = put_int(out.Room(40), whole, value < 0);
            *p++ = decimal;
            uint64_t f = r - whole * static_cast<uint64_t>(kPowers[decimals]);
            for (int i = decimals; i-- > 0; f /= 10)
                p[i] = static_cast<wchar_t>('0' + f % 10);
            out.Done(p + decimals);
            return;
        }
    }
    char buf[kFixedDigitsSize];
    const size_t size = fixed_digits(buf, decimals, value);
    if (size == 0) {
        wxString text = FormatFixed(decimals, value);
        if (decimal != locale_decimal)
            text.Replace(wxString(locale_decimal), wxString(decimal));
        out.Append(text.wc_str(), text.length());
        return;
    }
    wchar_t* p = out.Room(kFixedDigitsSize + 1);
    const size_t whole = decimals < 1 ? size : size - static_cast<size_t>(decimals);
    size_t k = 0;
    for (size_t i = 0; i < size; ++i) {
        if (i == whole)
            p[k++] = decimal;
        p[k++] = static_cast<wchar_t>(buf[i]);
    }
    out.Done(p + k);
}

// The decimals of a divisor as reg_scale works them out, remembered for the few divisors
// a record repeats (the logarithm is the costly part).
class DecimalsOf {
public:
    int operator()(const double* scale, const RegDesc* desc, double divisor, uint16_t addr)
    {
        for (int i = 0; i < m_used; ++i)
            if (m_divisor[i] == divisor)
                return m_decimals[i];
        int decimals = 0;
        reg_scale(scale, desc, nullptr, addr, &decimals);
        const int at = m_used < kSize ? m_used++ : (m_next++ % kSize);
        m_divisor[at] = divisor;
        m_decimals[at] = decimals;
        return decimals;
    }

private:
    static constexpr int kSize = 8;
    double m_divisor[kSize] = {};
    int m_decimals[kSize] = {};
    int m_used = 0;
    int m_next = 0;
};

void append_name(wxString& out, const wchar_t* name)
{
    if (!name)
        return;
    if (*name == L'.')
        ++name;
    out.append(name);
}

const wchar_t* const kPhase[] = {L"L1", L"L2", L"L3", L"\u043e\u0431\u0449"};
// сек, мин, час, день, мес, год
const wchar_t* const kDateTime[] = {
    L"\u0441\u0435\u043a", L"\u043c\u0438\u043d", L"\u0447\u0430\u0441",
    L"\u0434\u0435\u043d\u044c", L"\u043c\u0435\u0441", L"\u0433\u043e\u0434"};
const wchar_t* const kReady[] = {L"3s", L"10s", L"20s", L"1m", L"10m", L"event"};
const wchar_t* const kMarker[] = {L"10p", L"3sec", L"10sec", L"20sec", L"1m", L"10m"};
// тип, состояние, длительность_H, длительность_L, фактор, очередь
const wchar_t* const kEvent[] = {
    L"\u0442\u0438\u043f",
    L"\u0441\u043e\u0441\u0442\u043e\u044f\u043d\u0438\u0435",
    L"\u0434\u043b\u0438\u0442\u0435\u043b\u044c\u043d\u043e\u0441\u0442\u044c_H",
    L"\u0434\u043b\u0438\u0442\u0435\u043b\u044c\u043d\u043e\u0441\u0442\u044c_L",
    L"\u0444\u0430\u043a\u0442\u043e\u0440",
    L"\u043e\u0447\u0435\u0440\u0435\u0434\u044c"};

template <size_t N>
wxString from_names(const wchar_t* const (&names)[N], unsigned index)
{
    return index < N ? wxString(names[index]) : wxString(L"???");
}

} // namespace

const RegisterMap& register_map(uint32_t fw_key)
{
    return fw_key >= FW_2_0_0 ? g_RegisterMapB : g_RegisterMapA;
}

int reg_compare(uint16_t address, const RegDesc* desc)
{
    if (address < desc->address)
        return -1;
    return static_cast<unsigned long>(address) - desc->address < desc->span() ? 0 : 1;
}

const RegDesc* reg_find(uint32_t fw_key, uint16_t address)
{
    const RegisterMap& map = register_map(fw_key);
    const RegDesc* table = map.entries;
    size_t lo = 0, hi = map.count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = reg_compare(address, &table[mid]);
        if (c == 0)
            return &table[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

bool reg_scale(const double* scale, const RegDesc* desc, double* divisor,
               uint16_t element_address, int* decimals)
{
    if (!desc || desc->divisor == 0)
        return false;
    double d = (element_address == desc->address && desc->first_divisor != 0)
                   ? desc->first_divisor
                   : desc->divisor;
    if (d < 0) {
        // -1, -2, -3 name the factors U, I, P; without them there is nothing to divide by.
        const int index = static_cast<int>(-d) - 1;
        if (!scale || index < 0 || index > 2)
            return false;
        d = scale[index];
    }
    if (divisor)
        *divisor = d;
    if (decimals) {
        int n = 0;
        if (d > 0)
            n = static_cast<int>(std::log10(d) + 0.5);
        *decimals = n < 0 ? 0 : n;
    }
    return true;
}

bool read_regs_scaled(uint32_t fw_key, modbus_t* ctx, uint16_t address, unsigned count,
                      uint16_t* words, size_t words_bytes, double* values,
                      const double* scale)
{
    if (!ctx || !words)
        return false;
    return for_each_part(
        fw_key, address, count, words_bytes,
        [&](const RegDesc* desc, uint16_t addr, unsigned n, unsigned w, size_t pos,
            size_t elem) {
            uint16_t* part = words + pos;
            const int r = static_cast<int>(n * w);
            // Values scaled by a factor the caller did not give cannot be computed.
            if (values && !scale && desc->divisor != 0)
                for (unsigned i = 0; i < n; ++i)
                    if (!reg_scale(scale, desc, nullptr, static_cast<uint16_t>(addr + w * i),
                                   nullptr))
                        return false;
            if (fw_key >= desc->min_fw && modbus_read_registers(ctx, addr, r, part) != r)
                return false;
            if (w > 1)
                reverse_elements(part, n, w);
            if (values) {
                for (unsigned i = 0; i < n; ++i) {
                    double& v = values[elem + i];
                    v = 0;
                    double d = 0;
                    if (reg_scale(scale, desc, &d, static_cast<uint16_t>(addr + w * i), nullptr))
                        v = raw_to_double(raw_le(part + i * w, w), desc->type) / d;
                }
            }
            return true;
        });
}

bool write_regs_scaled(uint32_t fw_key, modbus_t* ctx, uint16_t address,
                       const uint16_t* words, unsigned count, size_t words_bytes)
{
    if (!ctx || !words)
        return false;
    return for_each_part(
        fw_key, address, count, words_bytes,
        [&](const RegDesc* desc, uint16_t addr, unsigned n, unsigned w, size_t pos, size_t) {
            const int r = static_cast<int>(n * w);
            if (fw_key < desc->min_fw)
                return true;
            if (w == 1)
                return modbus_write_registers(ctx, addr, r, words + pos) == r;
            // The caller's buffer keeps host order; the instrument wants it reversed.
            std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[r]);
            if (!copy)
                return false;
            std::copy(words + pos, words + pos + r, copy.get());
            reverse_elements(copy.get(), n, w);
            return modbus_write_registers(ctx, addr, r, copy.get()) == r;
        });
}

wxString reg_element_suffix(unsigned index, const RegDesc* desc)
{
    if (!desc)
        return L"null";
    switch (desc->kind) {
    case KIND_PHASE: return from_names(kPhase, index);
    case KIND_HARMONIC: return wxString::Format(L"(H%u)", index + 1);
    case KIND_DATETIME: return from_names(kDateTime, index);
    case KIND_READY: return from_names(kReady, index);
    case KIND_MARKER: return from_names(kMarker, index);
    case KIND_EVENT: return from_names(kEvent, index);
    default:
        return desc->count < 2 ? wxString() : wxString::Format(L"[%u]", index);
    }
}

wxString reg_column_name(uint16_t address, uint32_t fw_key)
{
    const RegDesc* desc = reg_find(fw_key, address);
    if (!desc || !desc->name)
        return wxString();
    const wxString suffix =
        reg_element_suffix((address - desc->address) / desc->words(), desc);
    wxString name(desc->name);
    if (!suffix.empty())
        name << L'_' << suffix;
    return name;
}

void regs_to_csv(const wxString& separator, const uint16_t* addrs, uint32_t fw_key,
                 const uint16_t* words, unsigned nwords, const double* scale,
                 bool with_header, wxString& header, wxString& line, wxChar decimal)
{
    const wxChar locale_decimal = f_GetDecimalSeparator();
    DecimalsOf decimals_of;
    if (!decimal)
        decimal = locale_decimal;
    line.clear();
    if (with_header)
        header.clear();
    if (!addrs)
        return;
    const std::wstring sep(separator.wc_str(), separator.length());
    // One buffer per thread, kept between records.
    thread_local LineBuffer out;
    out.Clear();
    if (words)
        out.Room(static_cast<size_t>(nwords) * 8);
    bool first = true;
    unsigned pos = 0;
    const RegDesc* last = nullptr;
    while (pos < nwords) {
        const uint16_t addr = addrs[pos];
        // Consecutive words mostly belong to the register found last.
        const RegDesc* desc = last && reg_compare(addr, last) == 0 ? last : reg_find(fw_key, addr);
        last = desc;
        const unsigned w = desc ? desc->words() : 0;
        // Element sizes are powers of two: a mask instead of a division.
        const unsigned offset = desc ? static_cast<unsigned>(addr - desc->address) : 0;
        if (!desc || w == 0 || ((w & (w - 1)) == 0 ? offset & (w - 1) : offset % w) != 0) {
            ++pos;
            continue;
        }
        const bool text = desc->kind == KIND_TEXT;
        const bool ipv4 = desc->kind == KIND_IPV4;
        if ((text || ipv4) && addr != desc->address) {
            ++pos;
            continue;
        }
        // Words that belong to this column: consecutive addresses, at most the register's
        // span (text, IPv4) or one element (others).
        const unsigned want = (text || ipv4) ? desc->span() : w;
        unsigned take = 1;
        while (take < want && pos + take < nwords &&
               addrs[pos + take] == static_cast<unsigned long>(addr) + take)
            ++take;
        if (!text && !ipv4 && take < w) {
            pos += take;
            continue;
        }

        if (!first) {
            if (with_header)
                header << separator;
            if (words) {
                if (sep.size() == 1)
                    out.Put(sep[0]);
                else
                    out.Append(sep.data(), sep.size());
            }
        }
        const unsigned index = (addr - desc->address) / w;
        if (with_header) {
            header << L'"';
            append_name(header, desc->name);
            if (text || ipv4) {
                header << L'"' << reg_element_suffix(0, desc);
            } else {
                header << L' ' << reg_element_suffix(index, desc) << L'"';
            }
        }
        if (words) {
            const uint16_t* v = words + pos;
            if (text) {
                // Low byte first; the very last byte is the terminator, so a full register
                // still ends. Separator and line breaks would shift the columns.
                std::wstring field;
                for (unsigned i = 0; i < 2 * take - 1; ++i) {
                    const unsigned char c = i % 2 ? v[i / 2] >> 8 : v[i / 2] & 0xFF;
                    if (c == 0)
                        break;
                    field.push_back(c == '\r' || c == '\n' ? L' ' : static_cast<wchar_t>(c));
                }
                if (!sep.empty()) {
                    size_t at = 0;
                    while ((at = field.find(sep, at)) != std::wstring::npos) {
                        field.replace(at, sep.length(), L" ");
                        ++at;
                    }
                }
                out.Append(field.data(), field.size());
            } else if (ipv4) {
                if (take < 4) {
                    out.Append(L"???", 3);
                } else {
                    out.Put(L'"');
                    for (unsigned i = 0; i < 4; ++i) {
                        if (i)
                            out.Put(L'.');
                        append_int(out, v[i], false);
                    }
                    out.Put(L'"');
                }
            } else {
                const uint64_t raw = raw_be(v, w);
                double d = 0;
                if (reg_scale(scale, desc, &d, addr, nullptr)) {
                    append_fixed(out, decimals_of(scale, desc, d, addr),
                                 raw_to_double(raw, desc->type) / d, decimal, locale_decimal);
                } else {
                    switch (desc->type) {
                    case REG_S16: append_signed(out, static_cast<int16_t>(raw)); break;
                    case REG_S32: append_signed(out, static_cast<int32_t>(raw)); break;
                    case REG_S64: append_signed(out, static_cast<int64_t>(raw)); break;
                    default: append_int(out, raw, false); break;
                    }
                }
            }
        }
        first = false;
        pos += take;
    }
    if (words)
        line.assign(out.Data(), out.Length());
}
