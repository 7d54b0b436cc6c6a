/*
 * Edits a journal's record map and the action points' conditions in the Device image, and turns
 * raw register values into text and back. Each map edit keeps one order: in_map bounds the row,
 * clear_run empties the old run by the run table, lay writes one consecutive address per word,
 * then Device::GroupLogMap regroups the journal's runs. Lookups go through the register image by
 * 16-bit address, and visible indices reach start addresses through m_visibleAddress. The
 * condition setters clamp detector and condition index, so no index reaches past the action
 * points.
 */
#include "setup/journalpages.h"

#include "device/regmap.h"
#include "device/texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// The mask holds any address, even one computed past 0xFFFF, to a 16-bit image index.
const RegImageEntry& entry(const Device& d, unsigned address) { return d.m_image[address & 0xFFFF]; }

// Clamped to the array, so a map length read from the instrument or a file cannot send the loops
// past m_recordMap's words.
int map_length(const Device& d) { return std::clamp(d.m_mapLength, 0, RECORD_MAP_WORDS); }

bool in_map(const Device& d, int j, int s)
{
    return j >= 0 && j < JOURNAL_LOGS && s >= 0 && s < map_length(d);
}

uint16_t visible_address(const Device& d, int visible)
{
    // Index 0 is "---" and gives address 0, as does any index outside the table.
    if (visible <= 0 || visible >= static_cast<int>(d.m_visibleAddress.size()))
        return 0;
    return static_cast<uint16_t>(d.m_visibleAddress[visible]);
}

// Empties the run that begins at word s. A run that begins inside a multi-word element
// (width 0, only from the instrument or a file) counts its words.
void clear_run(Device& d, int j, int s)
{
    uint16_t* map = d.m_recordMap[j];
    const uint16_t a0 = map[s];
    // A start word holding no register of this firmware is left untouched.
    if (!reg_find(d.m_fw, a0))
        return;
    // Width 0 counts as 1, so the run is taken in words. For example, width 2 and run 5 at s = 10
    // in an 18-word map give end 20, which is cut back to 18.
    const int w = std::max(entry(d, a0).start_words, 1);
    int end = s + w * d.m_runTable[j][s];
    while (end > map_length(d))
        end -= w;
    for (int k = s; k < end; ++k)
        map[k] = 0;
}

// n elements of the register holding h, one address per word, cut back by whole elements.
void lay(Device& d, int j, int s, uint16_t h, int n)
{
    if (n <= 0 || !reg_find(d.m_fw, h))
        return;
    const int w = entry(d, h).start_words;
    // Width 0 marks an address inside a multi-word element, where no element can begin.
    if (w == 0)
        return;
    int end = s + w * n;
    while (end > map_length(d))
        end -= w;
    // For example, h = 100 with width 2 and n = 3 at s = 0 fills words 0..5 with 100..105. A map
    // of 4 words cuts this to words 0..3, which are two whole elements.
    for (int k = 0; s + k < end; ++k)
        d.m_recordMap[j][s + k] = static_cast<uint16_t>(h + k);
}

// The address of element g of the chosen register.
uint16_t element_address(const Device& d, int visible, int element)
{
    const uint16_t b = visible_address(d, visible);
    return static_cast<uint16_t>(b + std::max(element, 0) * entry(d, b).start_words);
}

// Elements from h to the end of its register.
int elements_left(const Device& d, uint16_t h)
{
    const RegImageEntry& e = entry(d, h);
    if (e.start_words == 0)
        return 0;
    // For example, base 100 with width 2, 4 elements and h = 104 gives (8 + 100 - 104) / 2 = 2
    // elements left.
    return (e.element_count * e.start_words + e.base_address - h) / e.start_words;
}

} // namespace

int clamp_map_journal(int journal) { return std::clamp(journal, 0, JOURNAL_LOGS - 1); }

int map_page_count(const Device& device) { return (map_length(device) + MAP_ROWS - 1) / MAP_ROWS; }

int clamp_map_page(const Device& device, int page)
{
    return std::clamp(page, 0, std::max(map_page_count(device) - 1, 0));
}

int record_size_for_choice(uint32_t fw, int item)
{
    static const int kSizes[] = {0, 6, 22, 54, 118, 246};
    // Below FW_2_0_0 the item moves up one because that choice has no 0, so item 0 gives 6 words.
    // Items past the table give 0.
    const int k = item + (fw >= FW_2_0_0 ? 0 : 1);
    return k >= 0 && k < 6 ? kSizes[k] : 0;
}

void SetRowRegister(Device& device, int j, int s, int visible)
{
    if (!in_map(device, j, s))
        return;
    clear_run(device, j, s);
    const uint16_t h = visible_address(device, visible);
    lay(device, j, s, h, entry(device, h).element_count);
    device.GroupLogMap(j);
}

void SetRowElement(Device& device, int j, int s, int visible, int element)
{
    if (!in_map(device, j, s))
        return;
    // The row's run length is read before the change, so the new stretch keeps it, held to the
    // elements left from the chosen one.
    const int run = device.m_runTable[j][s];
    clear_run(device, j, s);
    const uint16_t h = element_address(device, visible, element);
    lay(device, j, s, h, std::min(elements_left(device, h), run));
    device.GroupLogMap(j);
}

void SetRowAddress(Device& device, int j, int s, uint16_t address)
{
    if (!in_map(device, j, s))
        return;
    clear_run(device, j, s);
    // The register's whole count, also from a later element: the stretch may run past the
    // register into the following addresses, as typed.
    if (entry(device, address).start_words != 0)
        lay(device, j, s, address, entry(device, address).element_count);
    device.GroupLogMap(j);
}

int SetRowLength(Device& device, int j, int s, int visible, int element, int length)
{
    if (!in_map(device, j, s))
        return 0;
    const uint16_t a0 = device.m_recordMap[j][s];
    const RegImageEntry& e0 = entry(device, a0);
    // A run that begins inside an element has no element to count from: it stays.
    if (e0.start_words == 0)
        return device.m_runTable[j][s];
    // This is the element index of the run's first word. With 8 elements and the run starting at
    // element 3, at most 5 remain, so a length of 7 becomes 5.
    const int e = (a0 - e0.base_address) / e0.start_words;
    const int most = std::max(e0.element_count - e, 0);
    const int n = std::clamp(length, 0, most);
    clear_run(device, j, s);
    // The stretch starts at the register and element the row shows, not at the word stored there.
    lay(device, j, s, element_address(device, visible, element), n);
    device.GroupLogMap(j);
    return n;
}

MapRowView map_row_view(const Device& device, int j, int s, int record_size, int selected)
{
    MapRowView v;
    if (!in_map(device, j, s))
        return v;
    v.shown = true;
    // Inside the record size the note follows the choice: "---" (0) shows Free, and any register
    // shows Used.
    v.note = s < record_size ? (selected != 0 ? MapNote::Used : MapNote::Free) : MapNote::OutOfMap;
    v.address = device.m_recordMap[j][s];
    const RegImageEntry& e = entry(device, v.address);
    v.visible = e.visible_index;
    v.name_list = e.name_list;
    v.element = e.element_index;
    v.length = device.m_runTable[j][s];
    v.enabled = v.length != 0;
    return v;
}

wxString map_note_text(MapNote note)
{
    switch (note) {
    case MapNote::Used: return L"Использован";
    case MapNote::Free: return L"Свободен";
    case MapNote::OutOfMap: break;
    }
    // Reached for OutOfMap and for any value outside the enum.
    return L"Вне карты";
}

// ---- detectors ----

int clamp_detector(int detector) { return std::clamp(detector, 0, ACTION_POINTS - 1); }

// Every group other than 0 selects the switch-off group.
TriggerGroup& detector_group(ActionPoint& ap, int group) { return group == 0 ? ap.on : ap.off; }

ApCondition& detector_condition(ActionPoint& ap, int i)
{
    // Clamped to 0..7, then split into group and slot: i = 5 gives off.conditions[1].
    const int k = std::clamp(i, 0, DETECTOR_CONDITIONS - 1);
    return detector_group(ap, k / 4).conditions[k % 4];
}

const ApCondition& detector_condition(const ActionPoint& ap, int i)
{
    // The non-const overload only selects a reference, so nothing is written through the cast.
    return detector_condition(const_cast<ActionPoint&>(ap), i);
}

int choice_selection(unsigned value, unsigned count)
{
    return value < count ? static_cast<int>(value) : -1;
}

static ApCondition& condition_of(Device& d, int detector, int i)
{
    return detector_condition(d.m_actionPoints[clamp_detector(detector)], i);
}

void set_condition_register(Device& device, int detector, int i, int visible)
{
    condition_of(device, detector, i).register_address = visible_address(device, visible);
}

void SetConditionElement(Device& device, int detector, int i, int visible, int element)
{
    condition_of(device, detector, i).register_address = element_address(device, visible, element);
}

void SetConditionAddress(Device& device, int detector, int i, uint16_t address)
{
    const RegImageEntry& e = entry(device, address);
    uint16_t reg = 0;
    // The first word comes from the base entry's width, because a word inside a multi-word element
    // has width 0 in its own entry. For example, base 200 with width 2 and typed address 205 in
    // element 2 gives 204.
    if (e.visible_index != 0)
        reg = static_cast<uint16_t>(e.base_address +
                                    e.element_index * entry(device, e.base_address).start_words);
    condition_of(device, detector, i).register_address = reg;
}

bool SetConditionValue(Device& device, int detector, int i, uint16_t shown_address,
                         const wxString& text)
{
    // The timestamp register is read as a date by condition_value_left when focus leaves, not on
    // every edit.
    if (shown_address == NTP_TIMESTAMP_REGISTER)
        return false;
    int64_t raw = 0;
    if (!ParseRegisterValue(device, shown_address, text, raw))
        return false;
    // A negative value is stored as its 32-bit complement: -5 becomes 0xFFFFFFFB, which
    // FormatRegisterValue shows as -5 again on a signed register.
    condition_of(device, detector, i).value = static_cast<uint32_t>(raw);
    return true;
}

bool condition_value_left(Device& device, int detector, int i, uint16_t shown_address,
                          const wxString& text)
{
    if (shown_address != NTP_TIMESTAMP_REGISTER)
        return false;
    uint32_t seconds = 0;
    const TimeOffset offset = {device.m_QMTA_NTP_TIME_ZONE, device.m_QMTA_NTP_LEEP_SECONDS};
    if (!StrToSeconds1900(text, seconds, offset))
        return false;
    condition_of(device, detector, i).value = seconds;
    return true;
}

namespace {

// The divisor of the address's image entry with the scale factors put in; 0 for none
// (also for a scale factor that is not a usable number).
double divisor_of(const Device& d, uint16_t address)
{
    double q = entry(d, address).divisor;
    if (q < 0) {
        // Divisors -1, -2 and -3 select m_scale[0], [1] and [2], and any other negative gives 0.
        const int k = static_cast<int>(-q) - 1;
        q = k >= 0 && k < 3 ? d.m_scale[k] : 0;
    }
    return std::isfinite(q) && q != 0 ? q : 0;
}

// The leading number of a text, either decimal separator.
bool leading_double(const wxString& text, double& v)
{
    std::string s = wxString(text).Trim(false).ToStdString();
    // Commas become dots so either separator parses. from_chars takes no leading "+", so one is
    // skipped. Parsing stops at the first character that cannot continue the number, and fixed
    // format reads no exponent, so "1,5 V" gives 1.5 and "1e3" gives 1.
    std::replace(s.begin(), s.end(), ',', '.');
    size_t at = s.size() > 0 && s[0] == '+' ? 1 : 0;
    const auto r = std::from_chars(s.data() + at, s.data() + s.size(), v, std::chars_format::fixed);
    return r.ec == std::errc() && std::isfinite(v);
}

bool leading_integer(const wxString& text, int64_t& v)
{
    const std::string s = wxString(text).Trim(false).ToStdString();
    size_t at = s.size() > 0 && s[0] == '+' ? 1 : 0;
    const auto r = std::from_chars(s.data() + at, s.data() + s.size(), v);
    // No separator is replaced here, so "12.7" parses as 12.
    return r.ec == std::errc();
}

} // namespace

bool ParseRegisterValue(const Device& device, uint16_t address, const wxString& text, int64_t& raw)
{
    const double q = divisor_of(device, address);
    if (q == 0)
        return leading_integer(text, raw);
    double x = 0;
    if (!leading_double(text, x))
        return false;
    const double v = x * q;
    // The bound lies just under the int64_t maximum, and the negated comparison also rejects NaN.
    if (!(std::fabs(v) < 9.2e18))
        return false;
    // Halves round away from zero: with divisor 10, "0.25" gives 2.5 and is stored as 3, and
    // "-0.25" is stored as -3.
    raw = static_cast<int64_t>(v > 0 ? v + 0.5 : v - 0.5);
    return true;
}

wxString FormatRegisterValue(const Device& device, uint16_t address, uint32_t raw)
{
    if (address == NTP_TIMESTAMP_REGISTER)
        return DTToStr(raw, TimeOffset{device.m_QMTA_NTP_TIME_ZONE, device.m_QMTA_NTP_LEEP_SECONDS});
    const RegImageEntry& e = entry(device, address);
    // A threshold below zero on a signed register is kept as its 32-bit complement.
    const bool is_signed = (e.type & REG_SIGNED) != 0;
    const int64_t value = is_signed ? int64_t(int32_t(raw)) : int64_t(raw);
    const double q = divisor_of(device, address);
    if (q == 0) {
        switch (e.type) {
        // Without a divisor the type decides. The 16-bit types use the low word, with S16
        // sign-extended, so raw 0xFFFF shows 65535 as U16 and -1 as S16.
        case REG_U16: return wxString::Format("%u", unsigned(raw & 0xFFFF));
        case REG_U32:
        case REG_U64: return wxString::Format("%u", unsigned(raw));
        case REG_S16: return wxString::Format("%d", int(int16_t(raw & 0xFFFF)));
        case REG_S32:
        case REG_S64: return wxString::Format("%lld", static_cast<long long>(value));
        default: return "0";
        }
    }
    // The decimals are the rounded log10 of the divisor, held to 0..15: divisor 100 gives 2, so
    // raw 125 shows as 1.25. A negative scale factor gives 0 decimals.
    const int decimals = q > 0 ? std::clamp(static_cast<int>(std::log10(q) + 0.5), 0, 15) : 0;
    return wxString::Format("%.*f", decimals, static_cast<double>(value) / q);
}
