/*
 * Holds one instrument's settings as read over Modbus: identification, storage, network and setup
 * registers, the journal table with its record maps, action points and password. The constructor
 * borrows the instrument's link and reads the firmware version first, because the register map,
 * the map length and which registers exist all depend on it. It then builds the register image,
 * reads all settings and gives the link back. Each public transfer goes through with_link, which
 * uses the given context or borrows one through LinkUse. The ...With methods do the work on a link
 * already in hand. Format checks the journal table, writes everything, sends the format command
 * and polls its progress.
 */
#include "device/device.h"

#include <algorithm>
#include <iterator>
#include <wx/log.h>
#include <wx/utils.h>

#include "device/decimal.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/journalregs.h"
#include "device/regmap.h"
#include "device/transfertexts.h"

namespace {

// Identification.
constexpr uint16_t kSerial = 17;   // .SERIAL, 16 registers
constexpr uint16_t kSwVer = 33;    // .SWVER, 16 registers
constexpr uint16_t kHwVer = 49;    // .HWVER, 8 registers
// Storage.
constexpr uint16_t kSdPresent = 30000;
constexpr uint16_t kSdSize = 30001; // sectors of 512 bytes, one 32-bit element
constexpr uint16_t kJbufSize = 30004;
constexpr uint16_t kSdMode = 30005;
constexpr uint16_t kCardPresent = 2;
constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kRamStorageOld = 1564672; // 1528 KiB
constexpr uint64_t kRamStorageNew = 1523712; // 1488 KiB
// Journal table.
constexpr uint16_t kLogTable = 22000;   // .LOGTABLE_b at 22000 + 50 b
constexpr uint16_t kLogTablePl = 22002; // .LOGTABLE_b_PL
constexpr uint16_t kLogTableStep = 50;
constexpr uint16_t kWaveRecSize = 22380;
constexpr uint16_t kLogMap1 = 22400; // 54 words at 22400 + 100 b
constexpr uint16_t kLogMap1Step = 100;
constexpr uint16_t kLogMap2 = 32000; // 100 words at 32000 + 500 b
constexpr uint16_t kLogMap3 = 32100; // 92 words at 32100 + 500 b
constexpr uint16_t kLogMap23Step = 500;
// The three parts of a log's map are read back to back into one array, as words 0–53, 54–153 and
// 154–245; firmware before 2.0.0 uses only the first part.
constexpr unsigned kMap1Words = 54, kMap2Words = 100, kMap3Words = 92;
// Action points: 200 registers each from 20000, the switch-on group first.
constexpr uint16_t kActionPoints = 20000;
constexpr uint16_t kActionPointStep = 200;
constexpr uint16_t kOnGroup = 0, kOffGroup = 100;
// Offsets within a group: condition k at 20·k, the delay at 80, the actions at 90. For example,
// point 2's switch-off delay is at 20000 + 400 + 100 + 80 = 20580.
constexpr uint16_t kConditionStep = 20, kDelay = 80, kActions = 90;
// Password and commands.
constexpr uint16_t kSavePwd = 24990;
// The pause between progress reads while the instrument formats.
constexpr unsigned kFormatPollMs = 10;
// Service and time.
constexpr uint16_t kNtpTimeZone = 19042;
constexpr uint16_t kNtpLeapSeconds = 19043;
constexpr uint16_t kGpsMode = 30100;

const wchar_t* const kBadTable = L"Таблица распределения журнала некорректна";

// count counts elements of the register, which may be wider than a word (read_u32 passes 1 for two
// words); bytes is the size of the buffer.
bool read_regs(modbus_t* ctx, uint32_t fw, uint16_t address, unsigned count, uint16_t* words,
               size_t bytes)
{
    return qmt_read_et(ctx, nullptr, fw, address, count, words, bytes, nullptr);
}

bool write_regs(modbus_t* ctx, uint32_t fw, uint16_t address, unsigned count,
                const uint16_t* words, size_t bytes)
{
    return qmt_write_et(ctx, words, fw, address, count, bytes);
}

// A 32-bit element as the transfers hold it: low word first.
uint32_t u32_of(const uint16_t words[2])
{
    return static_cast<uint32_t>(words[0]) | (static_cast<uint32_t>(words[1]) << 16);
}

// The inverse of u32_of: 0x12345678 becomes {0x5678, 0x1234}.
void put_u32(uint16_t words[2], uint32_t value)
{
    words[0] = static_cast<uint16_t>(value & 0xFFFF);
    words[1] = static_cast<uint16_t>(value >> 16);
}

// One 32-bit field; a register the firmware lacks leaves the field as it was.
bool read_u32(modbus_t* ctx, uint32_t fw, uint16_t address, uint32_t& field)
{
    uint16_t words[2];
    // The buffer starts out as the current value, so a read that leaves it untouched yields the
    // old value.
    put_u32(words, field);
    if (!read_regs(ctx, fw, address, 1, words, sizeof words))
        return false;
    field = u32_of(words);
    return true;
}

bool write_u32(modbus_t* ctx, uint32_t fw, uint16_t address, uint32_t value)
{
    uint16_t words[2];
    put_u32(words, value);
    return write_regs(ctx, fw, address, 1, words, sizeof words);
}

// The field itself is the buffer, so a missing register leaves it unchanged, as in read_u32.
bool read_word(modbus_t* ctx, uint32_t fw, uint16_t address, uint16_t& field)
{
    return read_regs(ctx, fw, address, 1, &field, sizeof field);
}

// The context given, or the instrument's link borrowed for one operation and given back
// when the operation ends (or earlier, by Release). A link that cannot be had is reported
// unless the caller names it itself (`tell` false).
class LinkUse {
public:
    // A non-null ctx is used as it is and never given back; otherwise a negative slot from
    // AcquireDeviceModbus means no link.
    LinkUse(modbus_t* ctx, int index, bool tell = true) : m_ctx(ctx), m_index(index)
    {
        if (m_ctx)
            return;
        m_slot = AcquireDeviceModbus(m_ctx, index);
        if (m_slot < 0) {
            m_ctx = nullptr;
            if (tell)
                wxLogError("%s", kNoLink);
        } else {
            m_borrowed = true;
        }
    }
    ~LinkUse() { Release(); }
    LinkUse(const LinkUse&) = delete;
    LinkUse& operator=(const LinkUse&) = delete;

    modbus_t* ctx() const { return m_ctx; }
    // m_borrowed makes a second call do nothing, so the destructor after an early Release gives
    // nothing back twice.
    void Release()
    {
        if (m_borrowed)
            ReleaseDeviceModbus(m_ctx, m_slot, m_index);
        m_borrowed = false;
    }

private:
    modbus_t* m_ctx;
    int m_index;
    int m_slot = -1;
    bool m_borrowed = false;
};

// One operation on the given or a borrowed link; a failure gives a borrowed link back
// before its message.
template <class Op>
bool with_link(modbus_t* ctx, int index, const wchar_t* failure, Op op, bool tell_no_link = true)
{
    LinkUse link(ctx, index, tell_no_link);
    if (!link.ctx())
        return false;
    if (op(link.ctx()))
        return true;
    // Given back before the message; the destructor then finds nothing left to release.
    link.Release();
    if (failure)
        wxLogError("%s", failure);
    return false;
}

} // namespace

void reg_element_suffixes(const RegDesc* desc, wxArrayString& names)
{
    // One suffix per element; a null desc adds nothing.
    for (uint32_t i = 0; desc && i < desc->count; ++i)
        names.Add(reg_element_suffix(i, desc));
}

Device::Device(int index, wxWindow* owner)
    : m_owner(owner), m_image(REG_IMAGE_SIZE), m_index(index), m_password(g_last_password)
{
    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, m_index);
    // Without a link nothing is read, and m_loaded stays false.
    if (slot < 0) {
        m_loaded = false;
        return;
    }
    // A failed identification still builds the names and the image with whatever m_fw holds (0
    // when the version read itself failed), but then no settings are read.
    if (!GetFW(ctx))
        m_loaded = false;
    m_mapLength = m_fw < FW_2_0_0 ? 54 : RECORD_MAP_WORDS;

    wxSortedArrayString visible;
    // Map B for firmware from 2.0.0 on, map A before it.
    FillRegisterNames(m_fw >= FW_2_0_0 ? 1 : 0, m_visibleCount, visible);
    // One address per visible name; a name that BuildRegisterImage does not find keeps 0.
    m_visibleAddress.assign(m_visibleCount, 0);
    BuildRegisterImage(visible);

    if (m_loaded && !ReadAllSettings(ctx))
        m_loaded = false;
    ReleaseDeviceModbus(ctx, slot, m_index);
}

Device::~Device() = default;

// count includes the "---" entry. Names that start with '.', registers newer than m_fw and
// registers without a caption are left out.
void Device::FillRegisterNames(int generation, int& count, wxSortedArrayString& sorted) const
{
    const RegisterMap& map = generation ? g_RegisterMapB : g_RegisterMapA;
    count = 0;
    sorted.Add(L"---");
    ++count;
    for (const RegDesc& d : map) {
        if ((d.name && d.name[0] == L'.') || d.min_fw > m_fw || !d.caption)
            continue;
        sorted.Add(d.caption);
        ++count;
    }
}

// Each word a visible register spans gets an image entry. For a register whose words() is 2 and
// span() 4, words 0–3 get element 0, 0, 1, 1 and start_words 2, 0, 2, 0. Word 0 gets first_divisor
// when it is positive, word 2 gets divisor, and words 1 and 3 get 0.
void Device::BuildRegisterImage(const wxSortedArrayString& visible)
{
    for (const RegDesc& d : register_map(m_fw)) {
        if ((d.name && d.name[0] == L'.') || !d.caption)
            continue;
        const int v = visible.Index(d.caption);
        if (v == wxNOT_FOUND || v >= m_visibleCount)
            continue;
        m_visibleAddress[v] = d.address;
        m_elementNames.emplace_back();
        reg_element_suffixes(&d, m_elementNames.back());
        // name_list is this register's index into m_elementNames.
        const int list = static_cast<int>(m_elementNames.size()) - 1;
        const unsigned w = d.words();
        // A zero-width register keeps its name list but gets no image entries.
        if (w == 0)
            continue;
        // The image ends at REG_IMAGE_SIZE, so a register that reaches past it is cut short.
        for (unsigned k = 0; k < d.span() && d.address + k < REG_IMAGE_SIZE; ++k) {
            RegImageEntry& e = m_image[d.address + k];
            e.visible_index = v;
            e.name_list = list;
            e.element_index = static_cast<int>(k / w);
            e.base_address = d.address;
            e.start_words = k % w == 0 ? static_cast<int>(w) : 0;
            e.element_count = static_cast<int>(d.count);
            e.type = d.type;
            if (k == 0)
                e.divisor = d.first_divisor > 0 ? d.first_divisor : d.divisor;
            else
                e.divisor = k % w == 0 ? d.divisor : 0;
        }
    }
}

bool Device::GetFW(modbus_t* ctx)
{
    LinkUse link(ctx, m_index);
    if (!link.ctx())
        return false;
    ctx = link.ctx();
    // The version registers are read with firmware 0, and the later reads with the version just
    // found.
    m_fw = 0;

    // 33 bytes: at most 32 characters and a terminator that is always there.
    uint16_t words[17] = {};
    if (!read_regs(ctx, 0, kSwVer, 16, words, 33))
        return false;
    m_fw = VersionToInt(words_to_text(words, 16));

    std::fill(std::begin(words), std::end(words), 0);
    if (!read_regs(ctx, m_fw, kHwVer, 8, words, 33))
        return false;
    // The leading decimal of the text, low 8 bits: "12b" gives 12, and a text without digits gives
    // 0.
    m_hwVersion = static_cast<uint8_t>(leading_decimal(words_to_text(words, 8)) & 0xFF);

    std::fill(std::begin(words), std::end(words), 0);
    if (!read_regs(ctx, m_fw, kSerial, 16, words, 33))
        return false;
    m_serial = words_to_text(words, 16);
    return true;
}

void Device::SetJournalStorage(bool use_card)
{
    const bool old = m_fw < FW_2_0_0;
    if (use_card) {
        m_storageBytes = m_sdBytes;
        m_blockBytes = old ? 4096 : 512;
    } else {
        m_storageBytes = old ? kRamStorageOld : kRamStorageNew;
        m_blockBytes = 4096;
    }
}

bool Device::JournalOnCard() const
{
    // From 2.0.0 on the mode register decides; before it, the presence of a card alone decides.
    return m_fw >= FW_2_0_0 ? m_SD_MODE != 0 : m_sdPresent == kCardPresent;
}

bool Device::ReadAllSettings(modbus_t* ctx)
{
    // Every caller tells the failure with its cause (with_failure_cause), a link that
    // could not be had included: one box, not that and the link's own after it.
    return with_link(
        ctx, m_index, nullptr, [this](modbus_t* c) { return ReadSettingsWith(c); }, false);
}

bool Device::ReadSettingsWith(modbus_t* ctx)
{
    uint16_t present = 0;
    uint64_t card_bytes = 0;
    // Before 1.12.6 the presence register is not read, so present stays 0 and no card is assumed.
    if (m_fw >= FW_1_12_6 && !read_word(ctx, m_fw, kSdPresent, present))
        return false;
    if (present == kCardPresent) {
        uint32_t sectors = 0;
        if (!read_u32(ctx, m_fw, kSdSize, sectors))
            return false;
        // Computed in 64 bits because kSectorBytes is uint64_t: 15523840 sectors give 7948206080
        // bytes, which needs more than 32 bits.
        card_bytes = sectors * kSectorBytes;
    }
    // Older firmware has no mode register: the card is used whenever there is one.
    m_SD_MODE = present == kCardPresent ? 1 : 0;
    if (!read_word(ctx, m_fw, kSdMode, m_SD_MODE)) {
        wxLogError(L"Ошибка чтения sd_mode");
        return false;
    }
    if (!read_word(ctx, m_fw, kJbufSize, m_jbufSize))
        return false;
    // Stored only after all storage reads succeed, so a failure keeps the previous presence and
    // size (m_SD_MODE may already be new).
    m_sdPresent = present;
    m_sdBytes = card_bytes;
    SetJournalStorage(m_SD_MODE != 0);

    struct Block {
        uint16_t address;
        unsigned count;
        uint16_t* words;
    };
    const Block blocks[] = {
        {24200, 1, &m_UDP1_TOUT},        {24210, 1, &m_UDP2_TOUT},
        {24201, 2, m_UDP1_MAP},          {24211, 2, m_UDP2_MAP},
        {24203, 4, m_UDP1_ADDR},         {24213, 4, m_UDP2_ADDR},
        {24207, 1, &m_UDP1_PORT},        {24217, 1, &m_UDP2_PORT},
        {24000, 1, &m_IFACE},            {24050, 1, &m_RTUADDR},
        {24051, 1, &m_RTUBAUD},          {24052, 1, &m_RTUPARITY},
        {24100, 4, m_IPADDR},            {24104, 4, m_NETMASK},
        {24108, 4, m_GWADDR},            {24112, 4, m_DNSADDR},
        {24300, 64, m_LOOKUP_NAME_P1},   {24364, 64, m_LOOKUP_NAME_P2},
        {25002, 1, &m_SETUP_URANGE},     {25003, 1, &m_SETUP_IRANGE},
        {25006, 1, &m_SETUP_CONNTYPE},   {25009, 1, &m_SETUP_KTU},
        {25010, 1, &m_SETUP_KTI},        {25500, 1, &m_SETUP_DEFAULTMENU},
        {25501, 1, &m_SETUP_DEFAULTMENUITEM}, {25502, 1, &m_SETUP_ISCALE},
        {25503, 1, &m_SETUP_USCALE},     {25504, 1, &m_SETUP_PSCALE},
        {25505, 1, &m_SETUP_ESCALE},
    };
    // Stops at the first failure; blocks read before it keep their new values.
    for (const Block& b : blocks)
        if (!read_regs(ctx, m_fw, b.address, b.count, b.words, 2u * b.count))
            return false;
    if (!read_u32(ctx, m_fw, 25007, m_SETUP_ACFREQNOM) ||
        !read_u32(ctx, m_fw, 25011, m_SETUP_UDIN) ||
        !read_word(ctx, m_fw, 25005, m_SETUP_UHIGHSETPOINT) ||
        !read_word(ctx, m_fw, 25004, m_SETUP_ULOWSETPOINT))
        return false;

    if (!ReadJournalTableWith(ctx))
        return false;
    if (!TransferAP(ctx, false)) {
        wxLogError(L"Ошибка чтения QMT_AP_NUM");
        return false;
    }
    if (!read_word(ctx, m_fw, REG_ANALYSE_CODE, m_analyseCode)) {
        wxLogError(L"Ошибка чтения analyse_on_off");
        return false;
    }
    if (!ReadMbScale(ctx, m_scale, m_index)) {
        wxLogError(L"Ошибка чтения mb_scale");
        return false;
    }
    // Seeded with the current value and stored as int16_t, so a word of 0xFFFD reads as -3.
    uint16_t word = static_cast<uint16_t>(m_QMTA_NTP_TIME_ZONE);
    if (!read_word(ctx, m_fw, kNtpTimeZone, word)) {
        wxLogError(L"Ошибка чтения NTP_TIME_ZONE");
        return false;
    }
    m_QMTA_NTP_TIME_ZONE = static_cast<int16_t>(word);
    word = static_cast<uint16_t>(m_QMTA_NTP_LEEP_SECONDS);
    if (!read_word(ctx, m_fw, kNtpLeapSeconds, word)) {
        wxLogError(L"Ошибка чтения QMTA_NTP_LEEP_SECONDS");
        return false;
    }
    m_QMTA_NTP_LEEP_SECONDS = static_cast<int16_t>(word);
    if (!read_word(ctx, m_fw, kGpsMode, m_GPS_MODE)) {
        wxLogError(L"Ошибка чтения QMTA_GPS");
        return false;
    }
    return true;
}

bool Device::ReadJournalTable(modbus_t* ctx)
{
    return with_link(ctx, m_index, nullptr,
                     [this](modbus_t* c) { return ReadJournalTableWith(c); });
}

// Log b's registers lie at fixed strides: log 1 uses 22050, 22052, 22500, 32500 and 32600.
bool Device::ReadJournalTableWith(modbus_t* ctx)
{
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        JournalTableEntry& j = m_journal[b];
        uint16_t* map = m_recordMap[b];
        if (!read_u32(ctx, m_fw, kLogTable + kLogTableStep * b, j.records) ||
            !read_word(ctx, m_fw, kLogTablePl + kLogTableStep * b, j.record_size) ||
            !read_regs(ctx, m_fw, kLogMap1 + kLogMap1Step * b, kMap1Words, map, 2 * kMap1Words))
            return false;
        // Firmware without the further map registers leaves these words 0.
        std::fill(map + kMap1Words, map + RECORD_MAP_WORDS, 0);
        if (!read_regs(ctx, m_fw, kLogMap2 + kLogMap23Step * b, kMap2Words, map + kMap1Words,
                       2 * kMap2Words) ||
            !read_regs(ctx, m_fw, kLogMap3 + kLogMap23Step * b, kMap3Words,
                       map + kMap1Words + kMap2Words, 2 * kMap3Words))
            return false;
        // Needs the register image, which the constructor builds before any settings are read.
        GroupLogMap(b);
    }
    return read_word(ctx, m_fw, kWaveRecSize, m_waveRecords);
}

// Each word of the map is an image address. Each run of consecutive words on one register gets its
// length at the run's first word and 0 elsewhere. That length is divided by the register's words
// per element when the run starts on an element. For example, four words on a register whose
// words() is 2 give 2, 0, 0, 0.
void Device::GroupLogMap(int log)
{
    if (log < 0 || log >= JOURNAL_LOGS)
        return;
    const uint16_t* map = m_recordMap[log];
    uint16_t* run = m_runTable[log];
    // Firmware before 2.0.0 groups only the first 54 words.
    const int length = std::min(m_mapLength, RECORD_MAP_WORDS);
    int w = 0;
    while (w < length) {
        const RegImageEntry& first = m_image[map[w]];
        run[w] = 1;
        int n = 1;
        while (w + n < length && m_image[map[w + n]].base_address == first.base_address) {
            run[w + n] = 0;
            ++run[w];
            ++n;
        }
        // Words of one register count as its elements.
        if (first.start_words != 0)
            run[w] = static_cast<uint16_t>(run[w] / first.start_words);
        w += n;
    }
}

bool Device::WriteJournalTable(modbus_t* ctx)
{
    return with_link(ctx, m_index, L"Ошибка записи карты",
                     [this](modbus_t* c) { return WriteJournalTableWith(c); });
}

bool Device::WriteJournalTableWith(modbus_t* ctx)
{
    // The same layout and order as ReadJournalTableWith, and the wave record count after it.
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        const JournalTableEntry& j = m_journal[b];
        const uint16_t* map = m_recordMap[b];
        if (!write_u32(ctx, m_fw, kLogTable + kLogTableStep * b, j.records) ||
            !write_regs(ctx, m_fw, kLogTablePl + kLogTableStep * b, 1, &j.record_size,
                        sizeof j.record_size) ||
            !write_regs(ctx, m_fw, kLogMap1 + kLogMap1Step * b, kMap1Words, map,
                        2 * kMap1Words) ||
            !write_regs(ctx, m_fw, kLogMap2 + kLogMap23Step * b, kMap2Words, map + kMap1Words,
                        2 * kMap2Words) ||
            !write_regs(ctx, m_fw, kLogMap3 + kLogMap23Step * b, kMap3Words,
                        map + kMap1Words + kMap2Words, 2 * kMap3Words))
            return false;
    }
    return write_regs(ctx, m_fw, kWaveRecSize, 1, &m_waveRecords, sizeof m_waveRecords);
}

bool Device::ReadAP(modbus_t* ctx)
{
    return with_link(ctx, m_index, L"Ошибка чтения QMT_AP_NUM",
                     [this](modbus_t* c) { return TransferAP(c, false); });
}

bool Device::WriteAP(modbus_t* ctx)
{
    return with_link(ctx, m_index, L"Ошибка записи QMT_AP_NUM",
                     [this](modbus_t* c) { return TransferAP(c, true); });
}

// Twelve transfers per action point: the switch-on conditions, delay and actions, then
// the switch-off ones. No message: the callers give their own.
bool Device::TransferAP(modbus_t* ctx, bool write)
{
    // One lambda serves both directions, so reading and writing use the same layout.
    auto transfer = [&](uint16_t address, unsigned count, uint16_t* words, size_t bytes) {
        return write ? write_regs(ctx, m_fw, address, count, words, bytes)
                     : read_regs(ctx, m_fw, address, count, words, bytes);
    };
    for (int n = 0; n < ACTION_POINTS; ++n) {
        const uint16_t base = static_cast<uint16_t>(kActionPoints + kActionPointStep * n);
        for (uint16_t offset : {kOnGroup, kOffGroup}) {
            TriggerGroup& g = offset == kOnGroup ? m_actionPoints[n].on : m_actionPoints[n].off;
            for (int k = 0; k < 4; ++k) {
                ApCondition& c = g.conditions[k];
                // Operation, function, register, then the 32-bit value: four elements.
                uint16_t words[5] = {c.operation, c.function, c.register_address, 0, 0};
                put_u32(words + 3, c.value);
                if (!transfer(static_cast<uint16_t>(base + offset + kConditionStep * k), 4, words,
                              sizeof words))
                    return false;
                c.operation = words[0];
                c.function = words[1];
                c.register_address = words[2];
                c.value = u32_of(words + 3);
            }
            if (!transfer(static_cast<uint16_t>(base + offset + kDelay), 1, &g.delay,
                          sizeof g.delay) ||
                !transfer(static_cast<uint16_t>(base + offset + kActions), 4, g.actions,
                          sizeof g.actions))
                return false;
        }
    }
    return true;
}

bool Device::WritePWD(modbus_t* ctx)
{
    return with_link(ctx, m_index, L"Ошибка записи пароля",
                     [this](modbus_t* c) { return WritePWDWith(c); });
}

bool Device::WritePWDWith(modbus_t* ctx)
{
    // Four decimal digits, thousands first: 1234 gives {1, 2, 3, 4}, and 12345 keeps only 2, 3, 4,
    // 5.
    const unsigned p = static_cast<unsigned>(m_password);
    const uint16_t digits[4] = {
        static_cast<uint16_t>(p / 1000 % 10), static_cast<uint16_t>(p / 100 % 10),
        static_cast<uint16_t>(p / 10 % 10), static_cast<uint16_t>(p % 10)};
    return write_regs(ctx, m_fw, kSavePwd, 4, digits, sizeof digits);
}

bool Device::CheckJournal() const
{
    // Without a storage read there is nothing to fit the table into.
    if (m_blockBytes == 0) {
        wxLogError("%s", kBadTable);
        return false;
    }
    // On 2.0.0 firmware a used log takes records·(2·record_size + 20) bytes. For example, record
    // size 46 gives 112 bytes; with 512-byte blocks the record count must be a multiple of 32,
    // since 112·32 = 3584 = 7·512.
    if (m_fw >= FW_2_0_0) {
        uint64_t total = 0, ram = 0;
        for (const JournalTableEntry& j : m_journal) {
            if (j.record_size == 0)
                continue;
            const uint64_t d = 2u * uint64_t(j.record_size) + 20;
            const uint64_t e = uint64_t(j.records) * d;
            total += e;
            if (e % m_blockBytes != 0) {
                wxLogError("%s", kBadTable);
                return false;
            }
            if (total > m_storageBytes) {
                wxLogError(L"Превышен размер лога");
                return false;
            }
            // One record of each used log must fit in the instrument's RAM buffer at the same
            // time.
            ram += d;
            if (ram > m_jbufSize) {
                wxLogError(L"Превышен размер буфера оперативной памяти");
                return false;
            }
        }
        if (total + uint64_t(m_waveRecords) * WAVE_RECORD_BYTES <= m_storageBytes)
            return true;
        wxLogError("%s", kBadTable);
        return false;
    }

    // Older firmware counts 16-bit words and gives every log its share, used or not.
    const uint64_t words = m_storageBytes / 2;
    uint64_t total = 0;
    for (const JournalTableEntry& j : m_journal) {
        // The area of a log with zero records is 0, which passes the 2048-word test.
        const uint64_t e = uint64_t(j.records) * (uint64_t(j.record_size) + 10);
        total += e;
        if (e % 2048 != 0) {
            wxLogError("%s", kBadTable);
            return false;
        }
        if (total > words) {
            wxLogError(L"Превышен размер лога");
            return false;
        }
    }
    // The wave records are counted in words here, like the logs.
    if (total + uint64_t(m_waveRecords) * (WAVE_RECORD_BYTES / 2) <= words)
        return true;
    wxLogError(L"Первышен размер лога");
    return false;
}

bool FormatUi::CarryOn(unsigned value)
{
    return carry_on([&] { return UpdateProgress(value); });
}

void Device::Format(FormatUi& ui)
{
    const bool card = JournalOnCard();
    // The command is chosen before anything is written, from the mode already in memory.
    const uint16_t command = card ? LOG_CMD_FORMAT_CARD : LOG_CMD_FORMAT_RAM;
    // The check and the confirmation come before a link is borrowed, so a refusal holds no link.
    if (!CheckJournal() || !ui.Confirm())
        return;

    modbus_t* ctx = nullptr;
    const int slot = AcquireDeviceModbus(ctx, m_index);
    if (slot < 0) {
        wxLogError("%s", kNoLink);
        return;
    }
    FormatWith(ctx, slot, command, ui);
}

// The rest of Format on the borrowed link, which every path gives back.
void Device::FormatWith(modbus_t* ctx, int slot, uint16_t command, FormatUi& ui)
{
    // Every exit from here goes through fail or end, so the link is given back exactly once;
    // end(nullptr) is used where no message follows.
    auto fail = [&](const wxString& message) {
        ReleaseDeviceModbus(ctx, slot, m_index);
        if (!message.empty())
            wxLogError("%s", message);
    };
    // The mode, the table, the action points and the password are written in this order before the
    // command; any failure stops before the command is sent.
    if (!write_regs(ctx, m_fw, kSdMode, 1, &m_SD_MODE, sizeof m_SD_MODE))
        return fail(L"Ошибка записи QMTA_SD_MODE");
    if (!WriteJournalTableWith(ctx))
        return fail(L"Ошибка записи карты");
    if (!TransferAP(ctx, true))
        return fail(L"Ошибка записи QMT_AP_NUM");
    if (!WritePWDWith(ctx))
        return fail(L"Ошибка записи пароля");
    // Whether the instrument refused the command or did not answer, the user is told.
    if (!WriteSingleRegister(ctx, REG_LOG_CMD, command))
        return fail(with_failure_cause(L"Ошибка записи команды форматирования"));

    // The progress window is closed before any message of the outcome.
    ui.BeginProgress();
    auto end = [&](const wchar_t* message) {
        ui.EndProgress();
        fail(message);
    };
    uint16_t percent = 0;
    // A short pause before the first progress read.
    wxMilliSleep(kFormatPollMs);
    if (!read_word(ctx, m_fw, REG_LOG_PERCENT, percent))
        return end(L"Ошибка чтения процентов форматирования");
    for (;;) {
        // A confirmed abort leaves the instrument formatting on its own.
        if (!ui.CarryOn(percent))
            return end(nullptr);
        uint16_t status = 0;
        if (!read_word(ctx, m_fw, REG_LOG_CMD, status))
            return end(L"Ошибка чтения статуса форматирования");
        wxLogDebug("Status %d", static_cast<int>(status));
        // Status 0 means the command has finished; REG_LOG_CMDERR then holds its result, where 0
        // means success.
        if (status == 0) {
            uint16_t result = 0;
            if (!read_word(ctx, m_fw, REG_LOG_CMDERR, result))
                return end(L"Ошибка чтения результата");
            if (result != 0) {
                // The same order as end (progress window closed, link given back), followed by the
                // formatted message.
                ui.EndProgress();
                ReleaseDeviceModbus(ctx, slot, m_index);
                wxLogError(L"Ошибка выполнения команды, status #%d", static_cast<int>(result));
                return;
            }
            end(nullptr);
            ui.Succeeded();
            return;
        }
        // There is no overall limit: the loop ends only on status 0, a failed read or an abort by
        // the user.
        wxMilliSleep(kFormatPollMs);
        if (!read_word(ctx, m_fw, REG_LOG_PERCENT, percent))
            return end(L"Ошибка чтения процентов форматирования");
    }
}
