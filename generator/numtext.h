// Numbers as the report pages show them: C formats with a decimal comma, whatever the
// process locale, and the two-step rounding of cells first written with "%f".
#pragma once

#include <string>

// snprintf of one double with format, the decimal point written as a comma.
std::string FormatComma(const char* format, double value);

// The decimal integer at the start of an 8-bit (Windows-1251) text, as leading_int reads
// it: whatever follows the digits, Cyrillic included, is ignored.
int LeadingInt(const std::string& bytes);

// The value as "%f" (six decimals) writes and reads it back: cells computed as "%f" texts
// are rounded twice on their way to "%04.2f".
double ThroughSixDecimals(double value);
