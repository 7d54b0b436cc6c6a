#include "generator/numtext.h"

#include "device/decimal.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

char decimal_point()
{
    const char* p = std::localeconv()->decimal_point;
    return p && *p ? *p : '.';
}

} // namespace

std::string FormatComma(const char* format, double value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, format, value);
    std::string text(buf);
    const char point = decimal_point();
    for (char& c : text)
        if (c == point)
            c = ',';
    return text;
}

int LeadingInt(const std::string& bytes)
{
    // Latin-1 keeps every byte a character of its own, so the digits are found whatever
    // the code page of the rest.
    return leading_int(wxString(bytes.c_str(), wxConvISO8859_1, bytes.size()));
}

double ThroughSixDecimals(double value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f", value);
    // strtod reads with the same locale that snprintf wrote with.
    return std::strtod(buf, nullptr);
}
