// Value and time texts: register values to and from display text, fixed-point numbers,
// IPv4 texts, clock and NTP time texts.
#include "device/texts.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <wx/arrstr.h>

#include "device/decimal.h"
#include "device/regmap.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <wx/log.h>
#include <wx/tokenzr.h>

namespace {

const int kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
const int kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Doubles at or beyond this magnitude do not convert to int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

// printf-style "%.Nf" under the current locale (the fallback for values out of range).
wxString format_decimals(int decimals, double value)
{
    return wxString::Format("%.*f", decimals < 0 ? 0 : decimals, value);
}

// The whole text as a base-10 unsigned number; false for anything else.
bool parse_unsigned(const wxString& text, unsigned long& out)
{
    if (text.empty())
        return false;
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    return text.ToULong(&out, 10);
}

} // namespace

wxChar f_GetDecimalSeparator()
{
    const lconv* lc = std::localeconv();
    const char* dp = lc ? lc->decimal_point : nullptr;
    if (!dp || !*dp)
        return wxT('.');
    // The locale's own codeset is not known here (LC_CTYPE may differ); UTF-8 first.
    wxString sep = wxString::FromUTF8(dp);
    if (sep.empty())
        sep = wxString(dp, wxConvLibc);
    if (sep.empty())
        return wxT('.');
    if (sep.length() > 1)
        wxFAIL_MSG("Multi-character decimal separator?");
    return sep[0];
}

size_t fixed_digits(char* out, int decimals, double value)
{
    const double a = std::fabs(value);
    if (!std::isfinite(value) || decimals > kMaxFixedDecimals)
        return 0;
    if (decimals < 1) {
        if (!(a < kInt64Limit))
            return 0;
        return static_cast<size_t>(std::snprintf(out, kFixedDigitsSize, "%s%lld", value < 0 ? "-" : "",
                                                 static_cast<long long>(a)));
    }
    // From here on a double holds no fraction a user would read.
    if (a >= 1e15)
        return 0;
    const int n = decimals;
    // The value as a user reads it is its 15 significant digits (what a double holds for
    // sure), so that the noise of a product such as 0.025 * 0.58 (0.014499999999999999)
    // does not decide a tie. Far from a tie the binary product rounds the same way (the
    // 15-digit form lies within 5e-15 of the value), and journal exports format every
    // value through here: that case takes the integer path.
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    if (n <= 18) {
        const double scaled = a * kPow10[n];
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (scaled < 9e18 && std::fabs(fraction - 0.5) > (scaled + 1.0) * 1e-13) {
            unsigned long long r = static_cast<unsigned long long>(whole) + (fraction > 0.5 ? 1 : 0);
            char reversed[24];
            int k = 0;
            do {
                reversed[k++] = static_cast<char>('0' + r % 10);
                r /= 10;
            } while (r != 0);
            while (k < n + 1)
                reversed[k++] = '0';
            char* w = out;
            if (value < 0)
                *w++ = '-';
            while (k > 0)
                *w++ = reversed[--k];
            return static_cast<size_t>(w - out);
        }
    }
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 14).ptr;
    char digits[24];
    int count = 0;
    const char* p = sci;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    if (p < end)
        std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    // Digit i stands for 10^(exponent - i): those down to 10^-n are kept.
    const int keep = exponent + n + 1;
    char* w = out;
    if (value < 0)
        *w++ = '-';
    char* const first = w;
    for (int i = 0; i < keep; ++i)
        *w++ = i < count ? digits[i] : '0';
    const int next = keep < 0 ? -1 : keep;   // the first digit left out
    if (next >= 0 && next < count && digits[next] >= '5') {
        char* d = w;
        while (d > first && *(d - 1) == '9')
            *--d = '0';
        if (d > first) {
            ++*(d - 1);
        } else {
            std::memmove(first + 1, first, static_cast<size_t>(w - first));
            *first = '1';
            ++w;
        }
    }
    // At least one integer digit before the fraction.
    const long have = w - first;
    if (have < n + 1) {
        const size_t pad = static_cast<size_t>(n + 1 - have);
        std::memmove(first + pad, first, static_cast<size_t>(have));
        std::memset(first, '0', pad);
        w += pad;
    }
    return static_cast<size_t>(w - out);
}

wxString FormatFixed(int decimals, double value)
{
    char buf[kFixedDigitsSize];
    const size_t size = fixed_digits(buf, decimals, value);
    if (size == 0)
        return format_decimals(decimals, value);
    if (decimals < 1)
        return wxString::FromAscii(buf, size);
    const size_t whole = size - static_cast<size_t>(decimals);
    wxString out = wxString::FromAscii(buf, whole);
    out += f_GetDecimalSeparator();
    out.append(wxString::FromAscii(buf + whole, static_cast<size_t>(decimals)));
    return out;
}

double ParseFixed(const wxString& text)
{
    const wxChar sep = f_GetDecimalSeparator();
    wxString s = text;
    s.Replace("<b>", "");
    s.Replace("</b>", "");
    for (wxString::iterator it = s.begin(); it != s.end(); ++it)
        if (*it == ',' || *it == '.')
            *it = sep;
    // The leading number counts, as strtod reads it under the locale; 0 when none.
    const std::wstring w = s.ToStdWstring();
    return std::wcstod(w.c_str(), nullptr);
}

wxString FormatRegValue(uint32_t fw_key, int64_t raw, const double* scale, uint16_t address)
{
    const RegDesc* desc = reg_find(fw_key, address);
    double divisor = 0;
    int decimals = 0;
    if (!desc || !reg_scale(scale, desc, &divisor, address, &decimals))
        return wxString::Format("%lld", static_cast<long long>(raw));
    return wxString::Format("%.*f", decimals, static_cast<double>(raw) / divisor);
}

wxString FormatRegDouble(uint32_t fw_key, uint16_t address, double value, const double* scale)
{
    const RegDesc* desc = reg_find(fw_key, address);
    if (desc) {
        // Every element shows the decimals of the common divisor, also element 0 of
        // a harmonic register whose first divisor differs.
        RegDesc common = *desc;
        common.first_divisor = 0;
        double divisor = 0;
        int decimals = 0;
        if (reg_scale(scale, &common, &divisor, common.address, &decimals))
            return wxString::Format("%.*f", decimals, value);
    }
    // Half away from zero; 64 bits so that time stamps and counters above 2^31 survive.
    const double r = value >= 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
    if (!(std::fabs(r) < kInt64Limit))
        return format_decimals(0, r);
    return wxString::Format("%lld", static_cast<long long>(r));
}

void ParseRegValue(const double* scale, uint16_t address, int64_t& out, uint32_t fw_key,
                   const wxString& text)
{
    wxString s = text;
    s.Trim(true).Trim(false);

    const RegDesc* desc = reg_find(fw_key, address);
    double divisor = 0;
    if (desc && reg_scale(scale, desc, &divisor, address, nullptr)) {
        double e = 0;
        if (!s.ToDouble(&e)) {
            out = 0;
            return;
        }
        const double v = e > 0 ? std::trunc(e * divisor + 0.5) : std::trunc(e * divisor - 0.5);
        if (std::isnan(v))
            out = 0;
        else if (v >= kInt64Limit)
            out = std::numeric_limits<int64_t>::max();
        else if (v < -kInt64Limit)
            out = std::numeric_limits<int64_t>::min();
        else
            out = static_cast<int64_t>(v);
        return;
    }
    wxLongLong_t n = 0;
    out = s.ToLongLong(&n, 10) ? static_cast<int64_t>(n) : 0;
}

bool StrToIP(const wxString& text, uint16_t out[4])
{
    wxStringTokenizer parts(text, ".");
    int i = 0;
    while (i < 4 && parts.HasMoreTokens()) {
        long v = 0;
        if (!parts.GetNextToken().ToLong(&v, 10))
            v = 0;
        out[i++] = static_cast<uint16_t>(v);
    }
    return i == 4;
}

wxString TimeToStr(const wxDateTime& dt)
{
    if (!dt.IsValid())
        return wxString();
    return wxString::Format("%02u:%02u:%02u", unsigned(dt.GetHour()), unsigned(dt.GetMinute()),
                            unsigned(dt.GetSecond()));
}

wxString DateTimeToSqlStr(const wxDateTime& date, const wxString& time_text)
{
    if (!date.IsValid())
        return wxString();
    wxDateTime dt = date;
    if (!time_text.empty()) {
        unsigned long hms[3] = {0, 0, 0};
        wxStringTokenizer parts(time_text, ":");
        for (int i = 0; i < 3 && parts.HasMoreTokens(); ++i)
            if (!parts.GetNextToken().Trim(true).Trim(false).ToULong(&hms[i], 10))
                hms[i] = 0;
        // An hour, minute or second out of range is held at its largest value rather
        // than handed to wxDateTime, which refuses it.
        const unsigned long limit[3] = {23, 59, 59};
        for (int i = 0; i < 3; ++i)
            if (hms[i] > limit[i])
                hms[i] = limit[i];
        dt.Set(date.GetDay(), date.GetMonth(), date.GetYear(), wxDateTime::wxDateTime_t(hms[0]),
               wxDateTime::wxDateTime_t(hms[1]), wxDateTime::wxDateTime_t(hms[2]));
    }
    return wxString::Format("%04u-%02u-%02u %02u:%02u:%02u", unsigned(dt.GetYear()),
                            unsigned(dt.GetMonth()) + 1, unsigned(dt.GetDay()),
                            unsigned(dt.GetHour()), unsigned(dt.GetMinute()),
                            unsigned(dt.GetSecond()));
}

bool IsLeapYear(int year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int DaysSince1900(int year, int day, int month)
{
    // A month out of range must not read past the table.
    if (month < 1)
        month = 1;
    if (month > 12)
        month = 12;
    const int before = kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month - 1];
    if (year == 1900)
        return day - 1 + before;
    const int y = year - 1901;
    return 365 + 1461 * (y / 4) + 365 * (y % 4) + day - 1 + before;
}

bool StrToDT(const wxString& text, DateTimeFields& out)
{
    wxStringTokenizer halves(text, " ");
    const wxString date = halves.GetNextToken();
    const wxString time = halves.GetNextToken();

    wxString parts[6];
    wxStringTokenizer d(date, ".");
    for (int i = 0; i < 3; ++i)
        parts[i] = d.GetNextToken();
    wxStringTokenizer t(time, ":");
    for (int i = 3; i < 6; ++i)
        parts[i] = t.GetNextToken();

    // Order in the text: day, month, year, hour, minute, second.
    static const unsigned long kMin[6] = {1, 1, 0, 0, 0, 0};
    static const unsigned long kMax[6] = {31, 12, 65535, 23, 59, 59};
    unsigned long v[6];
    for (int i = 0; i < 6; ++i) {
        if (!parse_unsigned(parts[i], v[i]) || v[i] < kMin[i] || v[i] > kMax[i]) {
            wxLogError(L"Ошибка формата");
            return false;
        }
    }
    out.day = uint16_t(v[0]);
    out.month = uint16_t(v[1]);
    out.year = uint16_t(v[2]);
    out.hour = uint16_t(v[3]);
    out.minute = uint16_t(v[4]);
    out.second = uint16_t(v[5]);
    return true;
}

bool StrToSeconds1900(const wxString& text, uint32_t& out, const TimeOffset& offset)
{
    DateTimeFields f;
    if (!StrToDT(text, f))
        return false;
    const int64_t s = int64_t(f.second) + int64_t(f.minute) * 60 + int64_t(f.hour) * 3600 +
                      int64_t(DaysSince1900(f.year, f.day, f.month)) * 86400 -
                      (int64_t(offset.zone) * 60 + offset.leap);
    // Past 2036-02-07 06:28:16 the NTP count starts over (the next era).
    out = static_cast<uint32_t>(static_cast<uint64_t>(s));
    return true;
}

wxString DTToStr(uint32_t seconds, const TimeOffset& offset)
{
    int64_t t = seconds;
    // Stamps before 2012-12-31 belong to the era that begins 2036-02-07 06:28:16.
    if (seconds < 3565900800u)
        t += int64_t(1) << 32;
    t += int64_t(offset.zone) * 60 + offset.leap;

    int64_t days = t / 86400;
    const int rest = int(t % 86400);
    const int hour = rest / 3600, minute = rest % 3600 / 60, second = rest % 60;

    int year = 1900;
    for (;;) {
        const int len = IsLeapYear(year) ? 366 : 365;
        if (days < len)
            break;
        days -= len;
        ++year;
    }
    const int* months = kDaysInMonth[IsLeapYear(year) ? 1 : 0];
    int month = 0;
    while (month < 11 && days >= months[month])
        days -= months[month++];

    return wxString::Format("%02d.%02d.%04d %02d:%02d:%02d", int(days) + 1, month + 1, year, hour,
                            minute, second);
}

wxString clock_text(const int clock[6])
{
    return wxString::Format("%02u-%02u-%04u %02u:%02u:%02u", unsigned(clock[3]),
                            unsigned(clock[4]), unsigned(clock[5]), unsigned(clock[2]),
                            unsigned(clock[1]), unsigned(clock[0]));
}

wxString clock_text(const wxDateTime& time)
{
    const int fields[6] = {time.GetSecond(), time.GetMinute(), time.GetHour(),
                           time.GetDay(),    static_cast<int>(time.GetMonth()) + 1,
                           time.GetYear()};
    return clock_text(fields);
}

wxString clock_sql_text(const int c[6])
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c[5], c[4], c[3], c[2],
                  c[1], c[0]);
    return wxString::FromAscii(buf);
}

bool clock_words_from_text(const wxString& text, uint16_t words[6])
{
    wxStringTokenizer halves(text, " ", wxTOKEN_STRTOK);
    const wxString date = halves.GetNextToken();
    const wxString time = halves.GetNextToken();
    const wxArrayString d = wxSplit(date, '-', '\0');
    const wxArrayString t = wxSplit(time, ':', '\0');
    if (d.size() < 3 || t.size() < 3)
        return false;
    // Pieces in the order of the words: second, minute, hour, day, month, year.
    const wxString* pieces[6] = {&t[2], &t[1], &t[0], &d[0], &d[1], &d[2]};
    for (int k = 0; k < 6; ++k) {
        bool digits = false;
        const long long value = leading_decimal(*pieces[k], &digits);
        if (!digits)
            return false;
        words[k] = static_cast<uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu);
    }
    return true;
}

char export_separator(int choice)
{
    switch (choice) {
    case 0:
        return ' ';
    case 1:
        return '\t';
    case 2:
        return ',';
    default:
        return ';';
    }
}

const wchar_t* russian_plural(long long n, const wchar_t* one, const wchar_t* few,
                              const wchar_t* many)
{
    // The last two digits decide (the remainder taken before the sign: no overflow).
    const long long last_two = n % 100 < 0 ? -(n % 100) : n % 100;
    const long long last = last_two % 10;
    if (last_two >= 11 && last_two <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}
