// The setup dialog's rules that need no window: how its entries become setup-register
// values and back, the time-zone texts, the texts of the instrument's display menus, and
// the arithmetic of the journal memory page (record steps, free storage and RAM).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>
#include <wx/string.h>

// ---- entries ----

// The leading number of an entry: blanks, an optional sign, digits ("12abc" gives 12);
// none when the text does not begin with a number.
std::optional<long long> integer_entry(const wxString& text);

wxString address_text(const uint16_t words[4]);

// A value of the register at `address` (its divisor from the firmware's map) typed as text:
// with a divisor the leading decimal number, with either "." or "," as separator, times
// the divisor, rounded half away from zero; without one an integer entry. None when the
// text does not begin with a number.
std::optional<long long> scaled_entry(uint32_t fw_key, uint16_t address, const wxString& text,
                                      const double* scale);

// Whether a register of the field's width and sign holds `value`.
template <class T>
bool register_holds(long long value)
{
    return value >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           value <= static_cast<long long>(std::numeric_limits<T>::max());
}

// The entries of the settings pages, taken all or none: a number that its register
// cannot hold would reach the instrument wrapped (700 % as 44.64 %), so one such entry
// keeps every entry out of the image. An entry without a number keeps its field.
class SettingsEntries {
public:
    template <class T>
    void integer(const wxString& field, const wxString& text, T& target)
    {
        Take(field, text, integer_entry(text), target);
    }
    template <class T>
    void scaled(uint32_t fw_key, uint16_t address, const wxString& field, const wxString& text,
                const double* scale, T& target)
    {
        Take(field, text, scaled_entry(fw_key, address, text, scale), target);
    }
    // Each of the first four "."-separated parts, read as an integer entry (blanks around
    // it ignored), into its word; a missing part or one without a number keeps its word.
    void address(const wxString& field, const wxString& text, uint16_t words[4]);

    // Stores every entry when each fits its register; false, storing none, otherwise.
    bool apply();
    // The first entry refused: the field's caption and the text as typed.
    const wxString& refused_field() const { return m_field; }
    const wxString& refused_text() const { return m_text; }
    // "Значение … поля … не помещается в регистр прибора".
    wxString refusal() const;

private:
    template <class T>
    void Take(const wxString& field, const wxString& text, std::optional<long long> v, T& target)
    {
        if (!v)
            return;
        if (!register_holds<T>(*v)) {
            Refuse(field, text);
            return;
        }
        m_stores.push_back([&target, x = static_cast<T>(*v)] { target = x; });
    }
    void Refuse(const wxString& field, const wxString& text);

    std::vector<std::function<void()>> m_stores;
    wxString m_field, m_text;
    bool m_refused = false;
};

// A choice's selection into its field; no selection (-1) keeps the field.
template <class T>
void store_choice(int selection, T& field)
{
    if (selection >= 0)
        field = static_cast<T>(selection);
}

// ---- time zone ----

// "GMT +03:00" for 180 minutes, "GMT -01:30" for -90.
wxString time_zone_text(int minutes);
// The zones the time-zone choice offers: GMT +02:00 to GMT +12:00 in whole hours.
constexpr int TIME_ZONE_FIRST_HOUR = 2;
constexpr int TIME_ZONE_LAST_HOUR = 12;

// ---- display menus ----

constexpr int DISPLAY_MENUS = 10;
// Items of power-on menu `kind` (0 for a kind outside 0..9).
int menu_item_count(int kind);
// The text of one item of one display menu; "Ошибка" outside the menus and their items.
wxString menu_item_text(uint16_t kind, uint16_t index);

// ---- journal memory page ----

constexpr int RECORD_SIZE_COUNT = 6;
// Record sizes in payload words; 0 = log not used.
extern const uint16_t RECORD_SIZES[RECORD_SIZE_COUNT];
constexpr int MAX_RECORD_COUNT = 28800000;
constexpr int MAX_WAVE_RECORDS = 65535;

// Bytes one record of `size` payload words takes of the storage and of the RAM buffer;
// 0 for an unused log.
uint32_t record_bytes(unsigned size);
// Records per storage block: whole-block counts are its multiples; 0 for an unused log.
uint32_t records_step(uint32_t block_bytes, unsigned size);
// The count a record-count spin shows after an arrow pressed at `before`: the next
// multiple of `step` above it (up) or the one below it (down), wrapping between 0 and
// `max`. Step 0 or 1 moves by one.
long long records_after_arrow(long long before, bool up, uint32_t step, long long max);

struct JournalFree {
    long long storage_bytes; // negative: the distribution does not fit
    long long ram_bytes;
};
// What the distribution leaves free of the storage and of the RAM buffer.
JournalFree journal_free(const unsigned sizes[8], const long long counts[8], long long waves,
                         uint64_t storage_bytes, uint32_t ram_bytes);

// ---- remembered dialog state ----

// A remembered index held to 0..count-1 (0 when there is nothing to choose).
int clamp_index(int value, int count);
