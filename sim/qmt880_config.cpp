// The QMT-880's configuration side: the setup registers as a fresh instrument holds them,
// the journal storage (card or internal memory), a journal table with its record maps,
// an action point, and the format and store commands, which want the password first.
#include "sim/qmt880.h"

#include "device/regmap.h"
#include "device/setupstore.h"

namespace sim {

namespace {

constexpr uint16_t k_log_cmd = 23205;
constexpr uint16_t k_log_cmderr = 23206;
constexpr uint16_t k_log_percent = 23208;
constexpr uint16_t k_save_pwd = 24990; // four registers, one decimal digit each
constexpr uint16_t k_save_cmd = REG_SETUP_SAVECMD;
constexpr uint16_t k_format_ram = 2;
constexpr uint16_t k_format_card = 7;
constexpr uint16_t k_calib_save_cmd = 26000;
constexpr uint16_t k_rtc_calib[2] = {26004, 26005}; // outside the register map
constexpr uint16_t k_iface = 24000;
constexpr uint16_t k_sd_present = 30000;
constexpr uint16_t k_card_present = 2;
constexpr double k_full_scale = 65535;

} // namespace

void Qmt880::write_configuration()
{
    // Only what this firmware has: writes go through a filter of its registers.
    auto put = [this](uint16_t address, std::vector<uint16_t> words) {
        for (size_t i = 0; i < words.size(); ++i)
            if (m_present[address + i])
                set(static_cast<uint16_t>(address + i), words[i]);
    };
    auto put32 = [&](uint16_t address, uint32_t value) {
        put(address, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value & 0xFFFF)});
    };

    put(k_iface, {1});                 // .IFACE: RS485 until a server says otherwise
    for (uint16_t r : k_rtc_calib)
        m_present[r] = true;
    put(24050, {10, 11, 2});           // .RTUADDR, .RTUBAUD, .RTUPARITY
    put(24100, {192, 168, 11, 247});   // .IPADDR
    put(24104, {255, 255, 255, 0});    // .NETMASK
    put(24108, {192, 168, 12, 1});     // .GWADDR
    put(24112, {192, 168, 12, 1});     // .DNSADDR
    put(24200, {1, 1, 2, 192, 168, 11, 19, 55000}); // .UDP1_TOUT, _MAP, _ADDR, _PORT
    put(24210, {0, 1, 2, 192, 168, 12, 19, 55000}); // .UDP2_...
    set_text(24300, 128, "qmt880-" + m_options.serial); // .LOOKUP_NAME_P1, _P2
    put(25002, {0, 0, 9000, 11000, 0}); // ranges, dip and swell set points, connection
    put32(25007, 5000000);              // .SETUP_ACFREQNOM
    put(25009, {10, 0});                // .SETUP_KTU, .SETUP_KTI
    put32(25011, 220);                  // .SETUP_UDIN
    put(25500, {0, 9, 0, 0, 0, 0});     // default menu and item, menu scales
    put(19042, {180, 35});              // .QMTA_NTP_TIME_ZONE, _LEEP_SECONDS

    const bool card = m_options.card_sectors != 0;
    put(k_sd_present, {static_cast<uint16_t>(card ? k_card_present : 0)});
    put32(30001, m_options.card_sectors);
    put(30004, {m_options.jbuf_size, static_cast<uint16_t>(card ? m_options.sd_mode : 0)});

    // Two logs that fit every storage of every generation: 1024 records of 54 words
    // sampling the voltages, currents and frequency, and 512 of 22 words.
    put32(22000, 1024);
    put(22002, {54});
    put32(22050, 512);
    put(22052, {22});
    put(22380, {10}); // .QMTA_WAVE_REC_SIZE
    put(22400, {1000, 1001, 1002, 1003, 1004, 1005, 1100, 1101, 1102, 1103, 1104, 1105,
                16000, 16001});
    put(22500, {1000, 1001, 1002, 1003, 1004, 1005});
    // Action point 0 switches on above 253 V on L1 after 5 s and takes a waveform.
    put(20000, {1, 2, 1000, 0, 25300});
    put(20080, {5});
    put(20090, {9});
}

bool Qmt880::password_matches()
{
    const int p = m_options.password;
    const uint16_t digits[4] = {static_cast<uint16_t>(p / 1000 % 10),
                                static_cast<uint16_t>(p / 100 % 10),
                                static_cast<uint16_t>(p / 10 % 10), static_cast<uint16_t>(p % 10)};
    bool match = true;
    for (int i = 0; i < 4; ++i)
        match = match && get(static_cast<uint16_t>(k_save_pwd + i)) == digits[i];
    // Each command takes the password that was written for it.
    for (int i = 0; i < 4; ++i)
        set(static_cast<uint16_t>(k_save_pwd + i), 0);
    if (!match)
        ++m_refused;
    return match;
}

void Qmt880::config_after_write(unsigned first, unsigned end)
{
    if (first <= k_log_cmd && end > k_log_cmd) {
        const uint16_t command = get(k_log_cmd);
        if (command == k_format_ram || command == k_format_card) {
            set(k_log_percent, 0);
            const bool card = get(k_sd_present) == k_card_present;
            if (!password_matches() || (command == k_format_card && !card)) {
                set(k_log_cmderr, card || command == k_format_ram ? LOG_ERR_PASSWORD : LOG_ERR_NO_CARD);
                set(k_log_cmd, 0);
                m_formatting = false;
            } else {
                set(k_log_cmderr, 0);
                m_formatting = true;
                m_running_mode = m_format_mode;
                m_running_duration = m_format_duration;
                m_format_start = std::chrono::steady_clock::now();
            }
        }
    }
    if (first <= k_calib_save_cmd && end > k_calib_save_cmd && get(k_calib_save_cmd) == 1) {
        ++m_calibration_stores;
        set(k_calib_save_cmd, 0);
    }
    if (first <= k_save_cmd && end > k_save_cmd && get(k_save_cmd) != 0) {
        m_store_pending = false;
        if (get(k_save_cmd) != SETUP_STORE_CODE) {
            ++m_refused; // not a command: nothing stored, the password stays
        } else if (!password_matches()) {
            set(k_log_cmderr, LOG_ERR_PASSWORD);
        } else if (m_store_mode == StoreCommand::Immediate) {
            finish_store();
            return;
        } else {
            m_store_pending = true;
            m_store_reads = 0;
            return;
        }
        set(k_save_cmd, 0);
    }
}

void Qmt880::attached(bool tcp)
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    set(k_iface, tcp ? 2 : 1);
}

int Qmt880::calibration_stores() const
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    return m_calibration_stores;
}

void Qmt880::finish_store()
{
    ++m_stores_done;
    set(k_log_cmderr, 0);
    set(k_save_cmd, 0);
    m_store_pending = false;
}

void Qmt880::set_store_command(StoreCommand mode, int reads)
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    m_store_mode = mode;
    m_store_reads_due = reads;
    m_store_pending = false;
}

bool Qmt880::store_read_fails(unsigned first, unsigned end) const
{
    return m_store_pending && m_store_mode == StoreCommand::ReadFails && first <= k_save_cmd &&
           end > k_save_cmd;
}

void Qmt880::config_before_read(unsigned first, unsigned end)
{
    if (m_formatting && first <= k_log_percent && end > k_log_cmd)
        advance_format();
    // The store is done by the time the n-th read of its register is answered.
    if (m_store_pending && m_store_mode == StoreCommand::AfterReads && first <= k_save_cmd &&
        end > k_save_cmd && ++m_store_reads >= m_store_reads_due)
        finish_store();
}

// The progress follows the time since the command; Never stops half-way.
void Qmt880::advance_format()
{
    const auto elapsed = std::chrono::steady_clock::now() - m_format_start;
    double share = m_running_duration.count() > 0
                       ? std::chrono::duration<double>(elapsed).count() /
                             std::chrono::duration<double>(m_running_duration).count()
                       : 1.0;
    if (m_running_mode == FormatMode::Never && share > 0.5)
        share = 0.5;
    if (share < 1.0) {
        set(k_log_percent, static_cast<uint16_t>(share * k_full_scale));
        return;
    }
    set(k_log_percent, static_cast<uint16_t>(k_full_scale));
    set(k_log_cmderr, m_running_mode == FormatMode::Fails ? LOG_ERR_FAILED : 0);
    set(k_log_cmd, 0);
    m_formatting = false;
    if (m_running_mode == FormatMode::Normal) {
        ++m_formats_done;
        if (m_formatted)
            m_formatted();
    }
}

void Qmt880::set_format(FormatMode mode, std::chrono::milliseconds duration)
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    m_format_mode = mode;
    m_format_duration = duration;
}

void Qmt880::set_format_listener(std::function<void()> formatted)
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    m_formatted = std::move(formatted);
}

int Qmt880::formats_done() const
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    return m_formats_done;
}

int Qmt880::stores_done() const
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    return m_stores_done;
}

int Qmt880::refused_commands() const
{
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    return m_refused;
}

} // namespace sim
