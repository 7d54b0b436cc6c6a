// Decimal integers as the settings files and the instrument's texts carry them.
#pragma once

#include <wx/string.h>

// Optional leading blanks (when `skip_blanks`), an optional sign, then the leading
// digits; whatever follows is ignored. A text without digits reads as 0 and leaves
// *digits false. Magnitudes saturate at 10^15 instead of overflowing, so a caller that
// needs an int can tell an overflow from a valid number.
inline long long leading_decimal(const wxString& text, bool* digits = nullptr,
                                 bool skip_blanks = true)
{
    constexpr long long kLimit = 1000000000000000LL;
    auto it = text.begin();
    if (skip_blanks)
        while (it != text.end() && (*it == ' ' || *it == '\t' || *it == '\n' || *it == '\r' ||
                                    *it == '\v' || *it == '\f'))
            ++it;
    bool negative = false;
    if (it != text.end() && (*it == '+' || *it == '-')) {
        negative = *it == '-';
        ++it;
    }
    long long value = 0;
    bool any = false;
    for (; it != text.end() && *it >= '0' && *it <= '9'; ++it) {
        any = true;
        value = value * 10 + static_cast<long long>((*it).GetValue() - '0');
        if (value > kLimit)
            value = kLimit;
    }
    if (digits)
        *digits = any;
    return negative ? -value : value;
}

// leading_decimal clamped into the int range.
inline int leading_int(const wxString& text, bool skip_blanks = true)
{
    const long long v = leading_decimal(text, nullptr, skip_blanks);
    return v > 2147483647LL ? 2147483647 : v < -2147483647LL - 1 ? -2147483647 - 1 : static_cast<int>(v);
}
