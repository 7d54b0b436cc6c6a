// Value and time texts: register values to and from display text, fixed-point numbers
// with the locale's decimal separator, IPv4 texts, clock and NTP time texts.
#pragma once

#include <cstdint>
#include <wx/datetime.h>
#include <wx/string.h>

// Date-time fields in the order year, month (1..12), day, hour, minute, second.
struct DateTimeFields {
    uint16_t year, month, day, hour, minute, second;
};

// NTP offset: zone in minutes and leap seconds.
struct TimeOffset {
    int16_t zone;
    int16_t leap;
};

// The Russian noun form that goes with the count `n` (its sign ignored): `one` after
// 1, 21, 101 ("запись"), `few` after 2-4, 22-24 ("записи"), `many` after 0, 5-20, 25-30,
// 111-114 ("записей").
const wchar_t* russian_plural(long long n, const wchar_t* one, const wchar_t* few,
                              const wchar_t* many);

wxChar f_GetDecimalSeparator();
// The CSV separator of a separator choice's item: 0 blank, 1 tab, 2 comma, anything else
// semicolon.
char export_separator(int choice);
wxString FormatFixed(int decimals, double value);

// The digits of FormatFixed without the decimal separator: `value` rounded to `decimals`
// places as its decimal form reads, halves away from zero (1.005 gives 1.01, 2.675 gives
// 2.68, 0.025 * 0.58 gives 0.015 with 3), or for decimals < 1 its whole part, truncated.
// Writes the sign and the digits, ASCII, into `out` (kFixedDigitsSize chars); for
// decimals >= 1 the last `decimals` digits are the fraction. Returns the length; 0 when
// the value is not finite, too large for the form (10^15 with decimals, 2^63 without;
// such a double has no readable fraction) or more than kMaxFixedDecimals are asked.
constexpr int kMaxFixedDecimals = 64;
constexpr size_t kFixedDigitsSize = 400;
size_t fixed_digits(char* out, int decimals, double value);
// The number that a report cell text holds: either decimal separator, the bold marks
// "<b>" and "</b>" ignored, the leading number read (blanks and a sign before it, anything
// after it ignored); 0 for a text that begins with no number.
double ParseFixed(const wxString& text);
wxString FormatRegValue(uint32_t fw_key, int64_t raw, const double* scale, uint16_t address);
wxString FormatRegDouble(uint32_t fw_key, uint16_t address, double value, const double* scale);
void ParseRegValue(const double* scale, uint16_t address, int64_t& out, uint32_t fw_key,
                   const wxString& text);
bool StrToIP(const wxString& text, uint16_t out[4]);
wxString TimeToStr(const wxDateTime& dt);
wxString DateTimeToSqlStr(const wxDateTime& date, const wxString& time_text);
bool IsLeapYear(int year);
int DaysSince1900(int year, int day, int month);
bool StrToDT(const wxString& text, DateTimeFields& out);
bool StrToSeconds1900(const wxString& text, uint32_t& out, const TimeOffset& offset);
wxString DTToStr(uint32_t seconds, const TimeOffset& offset);

// Clock fields as a device record holds them: second, minute, hour, day, month, year.
// "dd-mm-yyyy hh:mm:ss", as the value window shows the instrument's clock and the clock
// dialog reads it.
wxString clock_text(const int clock[6]);
wxString clock_text(const wxDateTime& time);
// "yyyy-mm-dd hh:mm:ss", as the measurement database stores the stamps.
wxString clock_sql_text(const int clock[6]);
// A clock text as the six words of .DATETIME_SET: second, minute, hour, day, month, year.
// The text is split at spaces (runs count once, further pieces are ignored) into date and
// time, those at every "-" and ":"; each piece reads by its leading digits after blanks
// and a sign, low 16 bits kept, no range test. False when a piece is missing or has no
// digits.
bool clock_words_from_text(const wxString& text, uint16_t words[6]);
