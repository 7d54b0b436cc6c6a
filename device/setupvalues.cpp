/*
 * Converts between the setup dialog's text fields and the instrument's register values, and holds
 * the dialog's menu tables and journal arithmetic. Entries are parsed as integers or, for
 * registers with a divisor in the firmware's map, as decimals scaled into register units.
 * SettingsEntries queues deferred stores and refuses the whole batch if any value won't fit. The
 * remaining functions name display menu items, format addresses and time zones, and size journal
 * records against storage and RAM.
 */
#include "device/setupvalues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <wx/tokenzr.h>

#include "device/decimal.h"
#include "device/device.h"
#include "device/regmap.h"

const uint16_t RECORD_SIZES[RECORD_SIZE_COUNT] = {0, 6, 22, 54, 118, 246};

namespace {

// Only the ASCII C whitespace set counts as blank; other Unicode spaces end the skip.
bool is_blank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The register's divisor: its own, or the scale factor that a negative one names; 0 none.
double divisor_of(uint32_t fw_key, uint16_t address, const double* scale)
{
    const RegDesc* desc = reg_find(fw_key, address);
    if (!desc)
        return 0;
    // A first_divisor applies only when the address is the register's own start, not a later
    // element of it.
    double d = address == desc->address && desc->first_divisor > 0 ? desc->first_divisor
                                                                     : desc->divisor;
    // A negative divisor names a scale factor: -1 is scale[0] and -3 is scale[2]; other negatives,
    // or a null scale, give 0.
    if (d < 0) {
        const int k = static_cast<int>(-d) - 1;
        d = scale && k >= 0 && k < 3 ? scale[k] : 0;
    }
    return d > 0 ? d : 0;
}

// Leading decimal number after blanks: sign, digits, one separator ("." or ","), digits.
std::optional<double> leading_real(const wxString& text)
{
    // Example: "  -12,5 V" builds "-12.5" and reads -12.5; "1.2.3" stops at the second point and
    // reads 1.2; "+" alone has no digits and gives nullopt.
    auto it = text.begin();
    while (it != text.end() && is_blank(*it))
        ++it;
    std::string number;
    if (it != text.end() && (*it == '+' || *it == '-'))
        number += static_cast<char>((*it++).GetValue());
    bool digits = false, point = false;
    for (; it != text.end(); ++it) {
        const wxUniChar c = *it;
        if (c >= '0' && c <= '9') {
            number += static_cast<char>(c.GetValue());
            digits = true;
        } else if ((c == '.' || c == ',') && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return std::nullopt;
    double v = 0;
    // The C locale's reading, whatever the user's locale says the separator is.
    if (!wxString(number).ToCDouble(&v))
        return std::nullopt;
    return v;
}

const wchar_t* const kMenu0[] = {
    L"Главное меню",
    L"Напряжение rms за 3 сек по фазам",
    L"Угол между первыми гармониками напряжения фаз относительно фазы L1",
    L"Сила тока по фазам",
    L"Угол между первыми гармониками напряжени и тока по фазам",
    L"Частота",
    L"Активная мощность по фазам",
    L"Реактивная мощность по фазам",
    L"Полная мощность по фазам",
    L"Суммарные мощности",
    L"Коэффициент несимметрии по нулевой последовательности",
    L"Коэффициент несимметрии по обратной последовательности",
    L"Кратковременная доза фликера по фазам",
    L"К-фактор по фазам",
};

const wchar_t* const kMenu1[] = {
    L"Главное меню",
    L"Накопленная активная энергия прямого направления",
    L"Накопленная активная энергия обратного направления",
    L"Накопленная реактивная энергия прямого направления",
    L"Накопленная реактивная энергия обратного направления",
    L"Накопленная полная энергия",
    L"Накопленная активная энергия прямого направления по фазе L1",
    L"Накопленная активная энергия прямого направления по фазе L2",
    L"Накопленная активная энергия прямого направления по фазе L3",
    L"Накопленная активная энергия обратного направления по фазе L1",
    L"Накопленная активная энергия обратного направления по фазе L2",
    L"Накопленная активная энергия обратного направления по фазе L3",
    L"Накопленная реактивная энергия прямого направления по фазе L1",
    L"Накопленная реактивная энергия прямого направления по фазе L2",
    L"Накопленная реактивная энергия прямого направления по фазе L3",
    L"Накопленная реактивная энергия обратного направления по фазе L1",
    L"Накопленная реактивная энергия обратного направления по фазе L2",
    L"Накопленная реактивная энергия обратного направления по фазе L3",
    L"Накопленная полная энергия по фазе L1",
    L"Накопленная полная энергия по фазе L2",
    L"Накопленная полная энергия по фазе L3",
};

const wchar_t* const kMenu8[] = {
    L"Главное меню",
    L"Версия ПО",
    L"Версия аппаратуры",
    L"Настройка яркости дисплея",
    L"Меню по включению",
    L"Пункт меню по включению",
    L"Размерность токов по включению (1, -3, 6, 3)",
    L"Размерность напряжений по включению",
    L"Размерность мощностей по включению",
    L"Размерность энергий по включению",
};

const wchar_t* const kMenu9[] = {
    L"Главное меню",
    L"Диапазон измерения силы тока",
    L"Диапазон измерения напряжения",
    L"Время",
    L"Дата",
    L"Схема подключения",
    L"Интерфейс",
    L"Скорость последовательного интерфейса",
    L"Контроль четности последовательного интерфейса (E,O,_)",
    L"Адрес MODBUS-RTU",
    L"IP-адрес",
    L"Маска подсети",
    L"Адрес шлюза",
    L"id прибора",
    L"Порог провала напряжения",
    L"Порог перенапряжения",
    L"Коэффициент передачи по напряжению",
    L"Коэффициент передачи по току",
};

// The harmonic menus 2..7 list the 2nd to the 50th harmonic after the main menu.
constexpr int kHarmonicItems = 50;

} // namespace

std::optional<long long> integer_entry(const wxString& text)
{
    // leading_decimal reports through digits whether any digit was read; without one the entry is
    // empty rather than 0.
    bool digits = false;
    const long long v = leading_decimal(text, &digits);
    if (!digits)
        return std::nullopt;
    return v;
}

void SettingsEntries::address(const wxString& field, const wxString& text, uint16_t words[4])
{
    // Empty tokens are kept so that "10..1.2" still lines its parts up with words 0 to 3; a part
    // that isn't a number leaves its word unchanged.
    wxStringTokenizer parts(text, ".", wxTOKEN_RET_EMPTY_ALL);
    for (int i = 0; i < 4 && parts.HasMoreTokens(); ++i) {
        const auto v = integer_entry(parts.GetNextToken());
        if (!v)
            continue;
        // A part out of range refuses the whole field; stores queued from its earlier parts stay
        // queued, but apply refuses and runs none of them.
        if (!register_holds<uint16_t>(*v)) {
            Refuse(field, text);
            return;
        }
        // The store captures a pointer into words, so the array must outlive apply().
        m_stores.push_back([word = &words[i], x = static_cast<uint16_t>(*v)] { *word = x; });
    }
}

void SettingsEntries::Refuse(const wxString& field, const wxString& text)
{
    // Only the first refusal is kept, so refusal() names the first field that failed.
    if (m_refused)
        return;
    m_refused = true;
    m_field = field;
    m_text = text;
}

bool SettingsEntries::apply()
{
    if (m_refused)
        return false;
    // Stores run in the order they were queued, and the list is cleared so a second apply writes
    // nothing again.
    for (const auto& store : m_stores)
        store();
    m_stores.clear();
    return true;
}

wxString SettingsEntries::refusal() const
{
    return wxString::Format(L"Значение \"%s\" поля \"%s\" не помещается в регистр прибора",
                            m_text, m_field);
}

wxString address_text(const uint16_t words[4])
{
    return wxString::Format("%i.%i.%i.%i", words[0], words[1], words[2], words[3]);
}

std::optional<long long> scaled_entry(uint32_t fw_key, uint16_t address, const wxString& text,
                                      const double* scale)
{
    const double d = divisor_of(fw_key, address, scale);
    // A divisor of 0 means the register is unscaled, so the entry is parsed as an integer.
    if (d == 0)
        return integer_entry(text);
    const auto x = leading_real(text);
    if (!x)
        return std::nullopt;
    const double v = *x * d;
    // Rounds half away from zero: "-0.25" with divisor 10 gives -2.5, which becomes -3.
    const double r = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    // Far beyond any register: held where a cast stays defined.
    return static_cast<long long>(std::clamp(r, -9.0e18, 9.0e18));
}

wxString time_zone_text(int minutes)
{
    // The sign comes from the minutes, so that a zone of -30 minutes reads "-00:30".
    const int a = std::abs(minutes);
    // Example: 330 gives "GMT +05:30" and -90 gives "GMT -01:30".
    return wxString::Format("GMT %c%02i:%02i", minutes < 0 ? '-' : '+', a / 60, a % 60);
}

int menu_item_count(int kind)
{
    switch (kind) {
    case 0:
        return static_cast<int>(std::size(kMenu0));
    case 1:
        return static_cast<int>(std::size(kMenu1));
    case 8:
        return static_cast<int>(std::size(kMenu8));
    case 9:
        return static_cast<int>(std::size(kMenu9));
    default:
        // Kinds outside 0 to 9 have no items.
        return kind >= 2 && kind <= 7 ? kHarmonicItems : 0;
    }
}

wxString menu_item_text(uint16_t kind, uint16_t index)
{
    // Checked before any table is indexed, so an out-of-range kind or index gives the error text
    // instead.
    if (kind >= DISPLAY_MENUS || index >= menu_item_count(kind))
        return L"Ошибка";
    switch (kind) {
    case 0:
        return kMenu0[index];
    case 1:
        return kMenu1[index];
    case 8:
        return kMenu8[index];
    case 9:
        return kMenu9[index];
    default:
        break;
    }
    if (index == 0)
        return L"Главное меню";
    // Kinds 2 to 4 are voltage of L1 to L3 and 5 to 7 are current; index n names harmonic n+1, so
    // kind 3, index 1 reads the 2nd harmonic of voltage phase L2.
    if (kind <= 4)
        return wxString::Format(
            L"Коэффициент гармонической составляющей %i-й гармоники напряжения фазы L%i",
            index + 1, kind - 1);
    return wxString::Format(
        L"Коэффициент гармонической составляющей %i-й гармоники тока фазы L%i", index + 1,
        kind - 4);
}

uint32_t record_bytes(unsigned size)
{
    // Each record takes size plus 10 words: size 6 gives 32 bytes.
    return size == 0 ? 0 : (size + 10) * 2;
}

uint32_t records_step(uint32_t block_bytes, unsigned size)
{
    // How many records fit in block_bytes: 4096 bytes with size 6 gives 4096 / 16 / 2 = 128.
    return size == 0 ? 0 : block_bytes / (size + 10) / 2;
}

long long records_after_arrow(long long before, bool up, uint32_t step, long long max)
{
    // Up from max or above wraps to 0, and down from 0 or below wraps to max.
    if (up) {
        if (before >= max)
            return 0;
        if (step <= 1)
            return before + 1;
        // With step 128 and max 1000, 130 goes up to 256, while 900 would reach 1024 and is capped
        // at 1000.
        return std::min(max, (before / step + 1) * step);
    }
    if (before <= 0)
        return max;
    if (step <= 1)
        return before - 1;
    // Down snaps to the multiple of step below: 130 goes to 128, and 256, already a multiple, goes
    // to 128.
    return before % step ? before - before % step : before - step;
}

JournalFree journal_free(const unsigned sizes[8], const long long counts[8], long long waves,
                         uint64_t storage_bytes, uint32_t ram_bytes)
{
    long long storage = 0, ram = 0;
    // RAM takes one record's size per journal and storage every counted record; both totals are
    // subtracted from the capacities and may leave a negative result.
    for (int i = 0; i < 8; ++i) {
        const long long e = record_bytes(sizes[i]);
        ram += e;
        storage += counts[i] * e;
    }
    storage += waves * static_cast<long long>(WAVE_RECORD_BYTES);
    return {static_cast<long long>(storage_bytes) - storage, static_cast<long long>(ram_bytes) - ram};
}

int clamp_index(int value, int count)
{
    // With count 5, 7 clamps to 4 and -1 to 0; an empty list gives 0.
    return count <= 0 ? 0 : std::clamp(value, 0, count - 1);
}
