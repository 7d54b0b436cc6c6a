#include "generator/numtext.h"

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

double ThroughSixDecimals(double value)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%f", value);
    // strtod reads with the same locale that snprintf wrote with.
    return std::strtod(buf, nullptr);
}
