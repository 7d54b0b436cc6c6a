// The three survey plans of the report-preparation dialog. Each rewrites only the image of
// the instrument (journal table, record maps, action points) held by a Device; writing the
// image to the instrument is Device::Format's job (or, for the read-out plan, the dialog's).
// No windows: the memory check logs its reason through the toolkit's log.
#pragma once

#include <cstdint>
#include <wx/datetime.h>

class Device;

// Condition comparisons and actions of an action point, as the instrument codes them.
enum ApFunction : uint16_t {
    AP_OFF = 0,
    AP_LT = 1,
    AP_LE = 2,
    AP_EQ = 3,
    AP_GE = 4,
    AP_GT = 5,
    AP_NE = 6,
};
enum ApAction : uint16_t {
    AP_NONE = 0,
    AP_LOG1 = 1, // AP_LOG1 + b writes one record to log b (0..7)
    AP_WAVE = 9,
    AP_RELAY_OFF = 10,
    AP_RELAY_ON = 11,
    AP_RESET = 12,
    AP_SEND_UDP = 13,
    AP_ACTION_OFF = 14,
    AP_ACTION_ON = 15,
};

constexpr int SURVEY_MIN_DAYS = 1;
constexpr int SURVEY_MAX_DAYS = 7;

// GOST 13109-97: 3-second, 20-second and 1-minute records for `days` days from `start`,
// armed up to the end of the survey's last day by the day of month (and, when `now` lies
// in another month than that day, by the month too).
// Offered to every firmware; cannot fail (Device::Format checks the memory).
void OldStylePlan(Device& device, int days, const wxDateTime& start, const wxDateTime& now);

// GOST R 54149-2010: 10-minute and 10-second records and the voltage events until the
// end of the survey. False for firmware below 2.0.0 (nothing changes) and when the table
// does not fit the memory: the journal table then keeps the new counts, the record maps
// and action points stay as they were.
bool NewStylePlan(Device& device, const wxDateTime& start, int days);

// Older firmware hands out its journal only after it has announced itself over UDP:
// every action point cleared, action point 0 announces each time the 3-second counter
// returns to 0.
void ReadOutPlan(Device& device);

// The instrument time (seconds since 1900 in its NTP count) at which a GOST R 54149-2010
// survey of `days` days from `start` stops recording: midnight at the start of the day
// after the last, in the instrument's time zone and leap seconds, plus a minute.
uint32_t SurveyEndTime(const Device& device, const wxDateTime& start, int days);

// The record counts that the GOST R 54149-2010 plan gives log `log` (0..7) for `days`
// days on the memory card (`card`) or the internal memory.
uint32_t NewStyleRecords(int log, int days, bool card);
