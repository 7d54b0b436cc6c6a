// The measuring QMT-880: the mains it measures is a handful of slow waves per instrument,
// evaluated only for the registers a request touches and encoded along the register map.
#include "sim/qmt880.h"
#include "sim/mains.h"

#include "device/regmap.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <ctime>

namespace sim {

namespace {

constexpr double k_pi = 3.14159265358979323846;
// Reference for the percent deviations Du and Ku1 and for the nominal apparent power that drives
// the energy counters.
constexpr double k_unom = 230.0; // nominal phase voltage
constexpr double k_fnom = 50.0;
// A block is re-encoded at most once per this interval, so reads that come closer together get the
// same words.
constexpr auto k_refresh = std::chrono::milliseconds(100);
// Unix seconds from which encode_block counts the energy counters' hours.
constexpr double k_energy_epoch = 1704067200; // 2024-01-01 UTC

// Registers the map lists for every firmware that older firmware lacks all the same.
struct ExtraGate {
    // An inclusive range of registers. The constructor clears it from m_present when the firmware
    // key is below min_fw, after the register-map pass, so it overrides the map.
    uint16_t first, last;
    uint32_t min_fw;
};
constexpr ExtraGate k_extra_gates[] = {
    {25800, 25805, FW_1_9_0},  // MBSCALE_U/I/P
    {30000, 30002, FW_1_12_6}, // .SD_PRESENT, .SD_SIZE
};

// Picks the formula in element_value. The eight listed in is_phase_sum get their fourth element as
// the sum of the three phases.
enum class Quantity : uint8_t {
    Urms, Iurms, Du, Uthd, U0, U2, Ku1, Ukrest,
    Irms, Ithd, Ikrest, In,
    ActPwr, ReactPwr, FullPwr, CoeffPwr, ActPwr1h, Cosph1h,
    UHarm, UIHarm, UPhase, IHarm, IIHarm, IPhase,
    Freq, DFreq, Flicker,
    EActImp, EActExp, EReactImp, EReactExp, EFull,
};

// Averaging window: the value is the one of the window's start, as a real instrument
// holds it until the next window closes.
enum class Window : uint8_t { T10, S3, S10, M1, M10 };

// Ties a register address to a quantity and an averaging window. The constructor enables a block
// only if a descriptor for this firmware starts exactly at that address.
struct Block {
    uint16_t address;
    Quantity quantity;
    // For harmonic quantities the element index is the harmonic order minus one, so the phase
    // comes from here.
    int8_t phase; // harmonic registers: 0..2; others: per element
    Window window;
};

// The registers of the measured parameters, in the order of the parameter table.
constexpr Block k_blocks[] = {
    {16000, Quantity::Freq, 0, Window::S10},
    {16002, Quantity::DFreq, 0, Window::S10},
    {1200, Quantity::ActPwr, 0, Window::T10},
    {1208, Quantity::ReactPwr, 0, Window::T10},
    {1216, Quantity::FullPwr, 0, Window::T10},
    {1224, Quantity::CoeffPwr, 0, Window::T10},
    {1024, Quantity::U0, 0, Window::T10},
    {1026, Quantity::U2, 0, Window::T10},
    {6024, Quantity::U0, 0, Window::S3},
    {6026, Quantity::U2, 0, Window::S3},
    {8006, Quantity::Ku1, 0, Window::M1},
    {17000, Quantity::EActImp, 0, Window::T10},
    {17008, Quantity::EActExp, 0, Window::T10},
    {17016, Quantity::EReactImp, 0, Window::T10},
    {17024, Quantity::EReactExp, 0, Window::T10},
    {17032, Quantity::EFull, 0, Window::T10},
    {1000, Quantity::Urms, 0, Window::T10},
    {1012, Quantity::Du, 0, Window::T10},
    {6000, Quantity::Urms, 0, Window::S3},
    {6012, Quantity::Du, 0, Window::S3},
    {8000, Quantity::Du, 0, Window::M1},
    {6018, Quantity::Uthd, 0, Window::S3},
    {1028, Quantity::Ukrest, 0, Window::T10},
    {1153, Quantity::Ikrest, 0, Window::T10},
    {1228, Quantity::ActPwr1h, 0, Window::T10},
    {1234, Quantity::Cosph1h, 0, Window::T10},
    {11000, Quantity::Urms, 0, Window::M10},
    {11012, Quantity::Du, 0, Window::M10},
    {1006, Quantity::Iurms, 0, Window::T10},
    {6006, Quantity::Iurms, 0, Window::S3},
    {11006, Quantity::Iurms, 0, Window::M10},
    {1100, Quantity::Irms, 0, Window::T10},
    {1156, Quantity::In, 0, Window::T10},
    {6100, Quantity::Irms, 0, Window::S3},
    {11100, Quantity::Irms, 0, Window::M10},
    {1018, Quantity::Uthd, 0, Window::T10},
    {1106, Quantity::Ithd, 0, Window::T10},
    {16004, Quantity::Flicker, 0, Window::M10},
    {2300, Quantity::UPhase, 0, Window::T10},
    {2750, Quantity::UPhase, 1, Window::T10},
    {3200, Quantity::UPhase, 2, Window::T10},
    {2000, Quantity::UHarm, 0, Window::T10},
    {2450, Quantity::UHarm, 1, Window::T10},
    {2900, Quantity::UHarm, 2, Window::T10},
    {7000, Quantity::UHarm, 0, Window::S3},
    {7450, Quantity::UHarm, 1, Window::S3},
    {7900, Quantity::UHarm, 2, Window::S3},
    {2150, Quantity::UIHarm, 0, Window::T10},
    {2600, Quantity::UIHarm, 1, Window::T10},
    {3050, Quantity::UIHarm, 2, Window::T10},
    {4300, Quantity::IPhase, 0, Window::T10},
    {4750, Quantity::IPhase, 1, Window::T10},
    {5200, Quantity::IPhase, 2, Window::T10},
    {4000, Quantity::IHarm, 0, Window::T10},
    {4450, Quantity::IHarm, 1, Window::T10},
    {4900, Quantity::IHarm, 2, Window::T10},
    {4150, Quantity::IIHarm, 0, Window::T10},
    {4600, Quantity::IIHarm, 1, Window::T10},
    {5050, Quantity::IIHarm, 2, Window::T10},
};
constexpr size_t k_block_count = sizeof(k_blocks) / sizeof(k_blocks[0]);

// Six words, from second to year, are rewritten by refresh_clock whenever a read overlaps them.
// k_datetime_set has the same layout and is the source for a clock set.
constexpr uint16_t k_datetime = 19000;
constexpr uint16_t k_datetime_set = 19010;
constexpr uint16_t k_datetime_cmd = 19020;
// The value in k_datetime_cmd that after_write treats as a request to set the clock.
constexpr uint16_t k_clock_set_command = 63;
constexpr uint16_t k_alarm = 30150;
constexpr uint16_t k_load_max = 31000;
constexpr uint16_t k_load_min = 31001;
// Writing 1 here starts start_boot. The file name is read from k_tftp_file.
constexpr uint16_t k_bootreq = 27000;
constexpr uint16_t k_tftp_file = 27005;     // 32 words, two characters each, low byte first
constexpr unsigned k_tftp_file_words = 32;

// Nominal phase currents before the per-instrument load share, amperes.
constexpr double k_inom[3] = {14.0, 19.0, 10.0};
// The centre of the live phase-angle swing, and the fixed angle that the energy counters use.
constexpr double k_phi_nom = 25.0; // degrees, current lagging

// Harmonic order n >= 2 of a phase stands at level / n percent of the fundamental, so the
// THD is level times this root of a sum.
double harmonic_norm()
{
    // Computed once, as a thread-safe function-local static. The sum is about 0.625 and its root
    // about 0.79, so a level of 4 gives a THD of about 3.16 %.
    static const double norm = [] {
        double s = 0;
        for (int n = 2; n <= 50; ++n)
            s += 1.0 / (n * n);
        return std::sqrt(s);
    }();
    return norm;
}

// A unit sine, with `period` in seconds and `phase` in radians.
double wave(double t, double period, double phase) { return std::sin(2 * k_pi * t / period + phase); }

// Maps to (-180, 180]. fmod keeps the dividend's sign, so 400 becomes 40, -200 becomes 160 and
// -180 becomes 180.
double wrap_degrees(double deg)
{
    deg = std::fmod(deg, 360.0);
    if (deg > 180)
        deg -= 360;
    if (deg <= -180)
        deg += 360;
    return deg;
}

} // namespace

// A pure function of its three inputs with no state, so the same window start always yields the
// same mains.
Mains mains_at(double t, double seed, double load)
{
    Mains m;
    const double c = harmonic_norm();
    std::complex<double> cu[3], ci[3];
    for (int k = 0; k < 3; ++k) {
        // Slightly above nominal so deviations keep one sign; phases drift apart.
        m.u[k] = 232.0 + 1.5 * wave(t, 97, seed + 2.1 * k) + 0.4 * wave(t, 13, 1.3 * k);
        m.hu[k] = 4.0 + 0.6 * wave(t, 300, seed + k);
        m.uthd[k] = m.hu[k] * c;
        // rms² = fundamental² · (1 + THD²), with THD in percent, hence the /1e4. For example, 232
        // V at 3.16 % gives about 231.88 V.
        m.u1[k] = m.u[k] / std::sqrt(1 + m.uthd[k] * m.uthd[k] / 1e4);
        // The load share scales the nominal currents, and the slow term swings them by ±20 %.
        m.i[k] = k_inom[k] * load * (1 + 0.2 * wave(t, 900, seed + k) + 0.03 * wave(t, 20, k));
        m.hi[k] = 15.0 + 3.0 * wave(t, 240, seed + 0.7 * k);
        m.ithd[k] = m.hi[k] * c;
        m.i1[k] = m.i[k] / std::sqrt(1 + m.ithd[k] * m.ithd[k] / 1e4);
        m.phi[k] = k_phi_nom + 8.0 * wave(t, 240, seed + k);
        m.ukrest[k] = 1.414 + 0.006 * wave(t, 50, k);
        m.ikrest[k] = 1.55 + 0.05 * wave(t, 70, seed + k);
        m.flicker[k] = 0.4 + 0.15 * wave(t, 3000, seed + k);
        // A fraction of a degree off the ideal star keeps u0 and u2 apart.
        const double angle = (-120.0 * k + 0.4 * wave(t, 150, seed + 1.7 * k)) * k_pi / 180;
        cu[k] = std::polar(m.u1[k], angle);
        // The current phasor lags its voltage by phi, so its angle is the voltage angle minus phi.
        ci[k] = std::polar(m.i1[k], angle - m.phi[k] * k_pi / 180);
    }
    // The 120° rotation operator: v0, v1 and v2 are the zero-, positive- and negative-sequence
    // magnitudes. With an ideal star, v0 and v2 are zero and v1 equals the fundamental.
    const std::complex<double> a = std::polar(1.0, 2 * k_pi / 3);
    m.v0 = std::abs(cu[0] + cu[1] + cu[2]) / 3;
    m.v1 = std::abs(cu[0] + a * cu[1] + a * a * cu[2]) / 3;
    m.v2 = std::abs(cu[0] + a * a * cu[1] + a * cu[2]) / 3;
    // The neutral current is the magnitude of the plain phasor sum, with no division by three.
    m.in = std::abs(ci[0] + ci[1] + ci[2]);
    // Around 50.03 ± 0.018 Hz, so DFreq stays above zero.
    m.f = k_fnom + 0.03 + 0.015 * wave(t, 83, seed) + 0.003 * wave(t, 7, 0);
    return m;
}

namespace {

// Floors to a multiple of the window length, so every read inside one window sees the same Mains.
// At t = 127.4, S3 gives 126, S10 gives 120 and M1 gives 120. T10 follows t itself.
double window_start(double t, Window w)
{
    switch (w) {
    case Window::T10: return t;
    case Window::S3: return std::floor(t / 3) * 3;
    case Window::S10: return std::floor(t / 10) * 10;
    case Window::M1: return std::floor(t / 60) * 60;
    case Window::M10: return std::floor(t / 600) * 600;
    }
    return t;
}

bool is_phase_sum(Quantity q)
{
    switch (q) {
    case Quantity::ActPwr: case Quantity::ReactPwr: case Quantity::FullPwr:
    case Quantity::EActImp: case Quantity::EActExp: case Quantity::EReactImp:
    case Quantity::EReactExp: case Quantity::EFull:
        return true;
    default:
        return false;
    }
}

// Value of element `e` in the register's own units; `absolute` tells interharmonics in
// volts or amperes (older map) from percent.
double element_value(const Block& b, unsigned e, const Mains& m, double hours, bool absolute,
                     const double nominal_s[3])
{
    // Element 3, the total slot, falls back to phase 0 for per-phase quantities. Only CoeffPwr
    // computes its own total.
    const int k = e < 3 ? static_cast<int>(e) : 0;
    const int ph = b.phase;
    const double cosphi = std::cos(m.phi[k] * k_pi / 180), sinphi = std::sin(m.phi[k] * k_pi / 180);
    const unsigned n = e + 1; // harmonic order
    switch (b.quantity) {
    case Quantity::Urms: return m.u[k];
    case Quantity::Iurms: {
        // The line-to-line voltage between two phases 120° apart. For 230 V on both phases this is
        // √3 · 230 ≈ 398.4 V.
        const double a = m.u[k], c = m.u[(k + 1) % 3];
        return std::sqrt(a * a + c * c + a * c);
    }
    // For example, 232 V gives +0.87 %.
    case Quantity::Du: return (m.u[k] - k_unom) / k_unom * 100;
    case Quantity::Uthd: return m.uthd[k];
    // The zero- and negative-sequence voltages are given as a percent of the positive sequence.
    case Quantity::U0: return m.v0 / m.v1 * 100;
    case Quantity::U2: return m.v2 / m.v1 * 100;
    case Quantity::Ku1: return (m.v1 - k_unom) / k_unom * 100;
    case Quantity::Ukrest: return m.ukrest[k];
    case Quantity::Irms: return m.i[k];
    case Quantity::Ithd: return m.ithd[k];
    case Quantity::Ikrest: return m.ikrest[k];
    case Quantity::In: return m.in;
    case Quantity::ActPwr: return m.u[k] * m.i[k] * cosphi;
    case Quantity::ReactPwr: return m.u[k] * m.i[k] * sinphi;
    case Quantity::FullPwr: return m.u[k] * m.i[k];
    case Quantity::CoeffPwr:
        // The total power factor is ΣP / ΣS over the three phases, not the mean of the three cos φ
        // values.
        if (e == 3) {
            double p = 0, s = 0;
            for (int j = 0; j < 3; ++j) {
                p += m.u[j] * m.i[j] * std::cos(m.phi[j] * k_pi / 180);
                s += m.u[j] * m.i[j];
            }
            return p / s;
        }
        return cosphi;
    case Quantity::ActPwr1h: return m.u1[k] * m.i1[k] * cosphi;
    case Quantity::Cosph1h: return cosphi;
    // Order 1 is the fundamental in volts or amperes, the higher orders percent of it.
    case Quantity::UHarm: return e == 0 ? m.u1[ph] : m.hu[ph] / n;
    case Quantity::IHarm: return e == 0 ? m.i1[ph] : m.hi[ph] / n;
    case Quantity::UIHarm: {
        const double pct = 0.2 / n;
        return absolute ? pct / 100 * m.u1[ph] : pct;
    }
    case Quantity::IIHarm: {
        const double pct = 0.6 / n;
        return absolute ? pct / 100 * m.i1[ph] : pct;
    }
    case Quantity::UPhase:
        // Order n rotates the phase's base angle n times and adds 23n. For phase 1 at order 2:
        // -240 + 46 = -194, which wraps to 166.
        return wrap_degrees(-120.0 * ph * n + (e == 0 ? 0 : 23.0 * n));
    case Quantity::IPhase:
        // The current's lag phi is subtracted before multiplying by the order, so it scales with n
        // too.
        return wrap_degrees((-120.0 * ph - m.phi[ph]) * n + (e == 0 ? 0 : 41.0 * n));
    case Quantity::Freq: return m.f;
    case Quantity::DFreq: return m.f - k_fnom;
    case Quantity::Flicker: return m.flicker[k];
    // Counters run on the nominal load so that they only ever rise.
    case Quantity::EActImp: return nominal_s[k] * std::cos(k_phi_nom * k_pi / 180) * hours;
    case Quantity::EActExp: return 0.002 * nominal_s[k] * hours;
    case Quantity::EReactImp: return nominal_s[k] * std::sin(k_phi_nom * k_pi / 180) * hours;
    case Quantity::EReactExp: return 0.005 * nominal_s[k] * hours;
    case Quantity::EFull: return nominal_s[k] * hours;
    }
    return 0;
}

// The low byte of `type` counts 16-bit words. Two unsigned words give the range 0..4294967295, and
// a negative value for an unsigned type clamps to 0. The 64-bit case uses ±9.2e18 so that llround
// stays within long long.
long long clamp_raw(double value, uint32_t type)
{
    const unsigned bits = 16 * (type & 0xFF);
    const bool is_signed = (type & REG_SIGNED) != 0;
    double lo, hi;
    if (bits >= 64) {
        lo = is_signed ? -9.2e18 : 0;
        hi = 9.2e18;
    } else {
        lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
        hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    }
    return std::llround(std::min(hi, std::max(lo, value)));
}

// A raw element as the instrument sends it: most significant register first.
void put_element(std::vector<uint16_t>& words, size_t at, long long raw, unsigned w)
{
    // Negative values go out in two's complement through the cast. With w = 2, raw 0x12345678
    // gives 0x1234 then 0x5678, and raw -1 gives 0xFFFF twice.
    const uint64_t u = static_cast<uint64_t>(raw);
    for (unsigned j = 0; j < w; ++j)
        words[at + j] = static_cast<uint16_t>(u >> (16 * (w - 1 - j)));
}

// The 32-bit FNV-1a hash, used only to derive the per-instrument seed and load from the serial
// number.
uint32_t fnv1a(const std::string& s)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

// Seconds of the system clock since the Unix epoch, so a change to the host clock shows in the
// values and the counters.
double wall_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Each dot-separated part contributes its leading digits as one base-256 digit, and digits stop at
// the first other character. "1.12.6" gives (1·256 + 12)·256 + 6 = 68614, and "1.9.0-rc" reads as
// 1.9.0.
uint32_t firmware_key(const std::string& version)
{
    uint32_t key = 0;
    size_t pos = 0;
    for (;;) {
        const size_t dot = version.find('.', pos);
        const std::string part = version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        uint32_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                break;
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        key = key * 256 + v;
        if (dot == std::string::npos)
            break;
        pos = dot + 1;
    }
    return key;
}

Qmt880::Qmt880(const Qmt880Options& options)
    : m_options(options), m_key(firmware_key(options.firmware)), m_present(65536, false),
      m_strict(options.strict), m_clock_offset(options.clock_offset),
      m_format_mode(options.format_mode), m_format_duration(options.format_ms),
      m_store_mode(options.store_mode), m_store_reads_due(options.store_reads)
{
    const bool old_map = m_key < FW_2_0_0;
    // The firmware's register map is chosen by FW_2_0_0, and each descriptor marks every register
    // of its span, stopping at 65535.
    for (const RegDesc& d : old_map ? g_RegisterMapA : g_RegisterMapB) {
        if (d.min_fw > m_key)
            continue;
        for (unsigned r = 0; r < d.span() && d.address + r < 65536u; ++r)
            m_present[d.address + r] = true;
    }
    for (const ExtraGate& g : k_extra_gates)
        if (m_key < g.min_fw)
            for (unsigned r = g.first; r <= g.last; ++r)
                m_present[r] = false;

    // Firmware below 1.9.0 reports no scale registers, so the fixed exponents 4, 5 and 4 apply
    // whatever the options say.
    const bool reports_scale = m_key >= FW_1_9_0;
    const int exps[3] = {reports_scale ? options.exp_u : 4, reports_scale ? options.exp_i : 5,
                         reports_scale ? options.exp_p : 4};
    for (int j = 0; j < 3; ++j)
        m_factor[j] = std::pow(10.0, exps[j]);

    const uint32_t h = fnv1a(options.serial);
    // The seed falls in [0, 6.282] and serves as a phase in radians. The load falls in [0.6,
    // 1.399], so two serial numbers rarely share the same waves.
    m_seed = (h % 6283) / 1000.0;
    m_load = 0.6 + ((h >> 16) % 800) / 1000.0;

    write_identification();
    write_configuration();
    if (reports_scale) {
        // Each exponent fills two words, and together they cover 25800..25805, the range that
        // k_extra_gates hides below 1.9.0.
        set_u32(25800, static_cast<uint32_t>(exps[0]));
        set_u32(25802, static_cast<uint32_t>(exps[1]));
        set_u32(25804, static_cast<uint32_t>(exps[2]));
    }
    set_cycle_load(45, 8);

    // A null entry disables a block: before_read and the initial encoding both skip it.
    m_desc.assign(k_block_count, nullptr);
    m_stamp.assign(k_block_count, std::chrono::steady_clock::time_point());
    for (size_t b = 0; b < k_block_count; ++b) {
        const RegDesc* d = reg_find(m_key, k_blocks[b].address);
        if (d && d->address == k_blocks[b].address && d->min_fw <= m_key)
            m_desc[b] = d;
    }
    // Values are there from the start, also for callers that only look at the image.
    const double wall = wall_seconds();
    // Every enabled block is encoded with one wall time, and its stamp is set so the first read
    // within k_refresh reuses these words.
    for (size_t b = 0; b < k_block_count; ++b)
        if (m_desc[b]) {
            encode_block(b, wall);
            m_stamp[b] = std::chrono::steady_clock::now();
        }
}

Qmt880::~Qmt880()
{
    // Set before the join so the boot loop and tftp_fetch, which sees this flag, can end.
    m_boot_stop = true;
    if (m_boot_thread.joinable())
        m_boot_thread.join();
}

// A uint16_t address is always below 65536, so the index stays inside m_present.
bool Qmt880::has_register(uint16_t address) const { return m_present[address]; }

void Qmt880::set_strict(bool strict) { m_strict = strict; }

bool Qmt880::strict() const { return m_strict; }

void Qmt880::set_clock_offset(std::chrono::seconds offset) { m_clock_offset = offset.count(); }

std::chrono::seconds Qmt880::clock_offset() const { return std::chrono::seconds(m_clock_offset.load()); }

// A non-zero value pins the clock to that local instant. Zero returns it to the host time plus the
// offset.
void Qmt880::set_clock_at(long long local) { m_clock_at = local; }

// While held, before_read re-encodes no block and reads get the last words written.
void Qmt880::hold_values(bool held) { m_values_held = held; }

void Qmt880::set_alarm(uint16_t value)
{
    if (has_register(k_alarm))
        set(k_alarm, value);
}

void Qmt880::set_cycle_load(unsigned max_ms, unsigned min_ms)
{
    // From 2.0.0 on, both values are milliseconds, each capped at 65535. Older firmware gets the
    // whole seconds of max_ms in k_load_max and the remaining milliseconds of max_ms in
    // k_load_min, so 1500 gives 1 and 500.
    if (m_key >= FW_2_0_0) {
        set(k_load_max, static_cast<uint16_t>(std::min(max_ms, 65535u)));
        set(k_load_min, static_cast<uint16_t>(std::min(min_ms, 65535u)));
    } else {
        set(k_load_max, static_cast<uint16_t>(std::min(max_ms / 1000, 65535u)));
        set(k_load_min, static_cast<uint16_t>(max_ms % 1000));
    }
}

void Qmt880::set_clock_command(ClockCommand mode, int reads)
{
    // Any pending command is dropped, so a new mode starts from a clean count.
    m_clock_reads_due = reads;
    m_clock_mode = mode;
    m_clock_pending = false;
}

void Qmt880::write_identification()
{
    // Text fields at fixed addresses. The second argument is the length in words.
    set_text(1, 16, m_options.name);
    set_text(17, 16, m_options.serial);
    set_text(33, 16, m_options.firmware);
    set_text(49, 8, m_options.hwver);
    set_text(57, 8, m_options.implementation);
}

void Qmt880::refresh_clock()
{
    const long long at = m_clock_at.load();
    const std::time_t now = at != 0 ? static_cast<std::time_t>(at)
                                    : std::time(nullptr) + static_cast<std::time_t>(m_clock_offset.load());
    std::tm tm{};
    // Uses the host's local time zone. The month and year are stored as calendar numbers, 1..12
    // and the full year.
    localtime_r(&now, &tm);
    set_block(k_datetime, {static_cast<uint16_t>(tm.tm_sec), static_cast<uint16_t>(tm.tm_min),
                           static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_mday),
                           static_cast<uint16_t>(tm.tm_mon + 1),
                           static_cast<uint16_t>(tm.tm_year + 1900)});
}

double Qmt880::scale_factor(double divisor) const
{
    if (divisor < 0) {
        const int index = static_cast<int>(-divisor) - 1;
        return index >= 0 && index < 3 ? m_factor[index] : 1.0;
    }
    return divisor > 0 ? divisor : 1.0;
}

void Qmt880::encode_block(size_t index, double now)
{
    const Block& b = k_blocks[index];
    const RegDesc& d = *m_desc[index];
    const unsigned w = d.words();
    // Evaluated at the window's start, so averaged registers hold one value for the whole window.
    const Mains m = mains_at(window_start(now, b.window), m_seed, m_load);
    // Hours since the counters' epoch (plus a head start of its own), so they keep rising
    // across restarts of the simulator.
    const double hours = (now - k_energy_epoch) / 3600 + 1000 * m_seed;
    double nominal_s[3];
    for (int k = 0; k < 3; ++k)
        nominal_s[k] = k_unom * k_inom[k] * m_load;
    // A negative divisor marks the newer exponent scaling. element_value takes it as the sign to
    // give interharmonics in volts or amperes.
    const bool absolute = d.divisor < 0;

    std::vector<uint16_t> words(d.span());
    long long sum = 0;
    for (unsigned e = 0; e < d.count; ++e) {
        long long raw;
        // Sums the already clamped and rounded raws, so the total matches the three phases as
        // sent.
        if (e == 3 && is_phase_sum(b.quantity)) {
            // The total is the sum of the phases as sent, so they add up exactly.
            raw = clamp_raw(static_cast<double>(sum), d.type);
        } else {
            // Element 0 can have its own divisor, as for the harmonic fundamental in volts or
            // amperes against percent for the higher orders.
            const double div = e == 0 && d.first_divisor != 0 ? d.first_divisor : d.divisor;
            raw = clamp_raw(element_value(b, e, m, hours, absolute, nominal_s) * scale_factor(div), d.type);
            sum += raw;
        }
        put_element(words, e * w, raw, w);
    }
    set_block(d.address, words);
}

void Qmt880::before_read(uint16_t address, uint16_t count)
{
    const unsigned first = address, end = static_cast<unsigned>(address) + count;
    // The clock is rebuilt only when the read overlaps 19000..19005.
    if (first < k_datetime + 6u && end > k_datetime)
        refresh_clock();
    config_before_read(first, end);
    // The command is done by the time the n-th read of its register is answered.
    if (m_clock_pending && first <= k_datetime_cmd && end > k_datetime_cmd &&
        m_clock_mode == ClockCommand::AfterReads && ++m_clock_reads >= m_clock_reads_due)
        set_clock_from_command();
    const auto now = std::chrono::steady_clock::now();
    double wall = -1;
    // Re-encodes only the blocks that overlap the read and are older than k_refresh. A default
    // stamp means the block was never encoded.
    for (size_t b = 0; b < k_block_count && !m_values_held; ++b) {
        const RegDesc* d = m_desc[b];
        if (!d || first >= d->address + d->span() || end <= d->address)
            continue;
        if (m_stamp[b] != std::chrono::steady_clock::time_point() && now - m_stamp[b] < k_refresh)
            continue;
        // The wall time is fetched once per request, so all blocks in one read share the same
        // instant.
        if (wall < 0)
            wall = wall_seconds();
        encode_block(b, wall);
        m_stamp[b] = now;
    }
    // The attached parts run after the built-in values are in place, so they can overwrite them.
    for (const auto& part : m_parts)
        part->before_read(*this, first, end);
}

void Qmt880::set_clock_from_command()
{
    const std::vector<uint16_t> t = get_block(k_datetime_set, 6);
    std::tm tm{};
    tm.tm_sec = t[0];
    tm.tm_min = t[1];
    tm.tm_hour = t[2];
    tm.tm_mday = t[3];
    tm.tm_mon = t[4] - 1;
    tm.tm_year = t[5] - 1900;
    // -1 lets mktime decide whether daylight saving applies to the given local time.
    tm.tm_isdst = -1;
    const std::time_t set_to = std::mktime(&tm);
    // The new offset is the requested time minus the host time. If mktime fails the offset stays
    // as it was, but the command register is still cleared.
    if (set_to != static_cast<std::time_t>(-1))
        m_clock_offset = static_cast<long long>(set_to - std::time(nullptr));
    set(k_datetime_cmd, 0);
    m_clock_pending = false;
}

void Qmt880::after_write(uint16_t address, uint16_t count)
{
    const unsigned first = address, end = static_cast<unsigned>(address) + count;
    // Acts only when the write covers 19020 and leaves 63 there. With AfterReads or ReadFails the
    // command waits, and before_read or rejects handle it.
    if (first <= k_datetime_cmd && end > k_datetime_cmd && get(k_datetime_cmd) == k_clock_set_command) {
        if (m_clock_mode == ClockCommand::Immediate) {
            set_clock_from_command();
        } else {
            m_clock_pending = true;
            m_clock_reads = 0;
        }
    }
    // Starts a boot only when the write covers 27000 and leaves 1 in it.
    if (first <= k_bootreq && end > k_bootreq && get(k_bootreq) == 1)
        start_boot();
    // A register this firmware lacks keeps reading as zero.
    for (unsigned r = first; r < end && r < 65536u; ++r)
        if (!m_present[r])
            set(static_cast<uint16_t>(r), 0);
    // The clearing above runs first, so these hooks see lacking registers already at zero.
    config_after_write(first, end);
    for (const auto& part : m_parts)
        part->after_write(*this, first, end);
}

void Qmt880Part::before_read(Qmt880&, unsigned, unsigned) {}

void Qmt880Part::after_write(Qmt880&, unsigned, unsigned) {}

void Qmt880::attach(std::shared_ptr<Qmt880Part> part)
{
    // The parts list shares the image lock, which is recursive so a holder of the lock can attach.
    std::lock_guard<std::recursive_mutex> lock(image_mutex());
    m_parts.push_back(std::move(part));
}

void Qmt880::set_boot(const BootOptions& options)
{
    std::lock_guard<std::mutex> lock(m_boot_mutex);
    m_boot = options;
}

int Qmt880::boot_requests() const
{
    std::lock_guard<std::mutex> lock(m_boot_mutex);
    return m_boot_requests;
}

std::vector<BootFetch> Qmt880::boot_fetches() const
{
    std::lock_guard<std::mutex> lock(m_boot_mutex);
    return m_boot_fetches;
}

// Polls every 10 ms. It returns false once the limit passes with the transfer still running.
bool Qmt880::wait_boot(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_boot_running) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Called with the image lock held, from the connection that wrote the request.
void Qmt880::start_boot()
{
    std::string file;
    // Each word carries two characters, low byte first, so 0x6261 reads as "ab". The name ends at
    // the first NUL.
    for (uint16_t w : get_block(k_tftp_file, k_tftp_file_words)) {
        file.push_back(static_cast<char>(w & 0xFF));
        file.push_back(static_cast<char>(w >> 8));
    }
    file.resize(std::min(file.find('\0'), file.size()));
    // The workstation writes 0.0.0.0 into .TFTPSERVER: the server is the Modbus client.
    const std::string server = client_address();
    const std::string own = own_address();

    std::lock_guard<std::mutex> lock(m_boot_mutex);
    // Every request is counted, including those turned away below.
    ++m_boot_requests;
    // A serial line carries no TFTP; a boot loader busy fetching takes no second request.
    if (server.empty() || m_boot_running)
        return;
    // A finished earlier thread is joined before the handle is reused.
    if (m_boot_thread.joinable())
        m_boot_thread.join();
    m_boot_fetches.clear();
    m_boot_running = true;
    // A copy, so set_boot during a running transfer leaves that transfer as it was.
    const BootOptions options = m_boot;
    m_boot_thread = std::thread([this, options, own, server, file] {
        // Runs the configured number of fetches in turn, stopping early when the destructor sets
        // m_boot_stop.
        for (int i = 0; i < options.transfers && !m_boot_stop; ++i) {
            BootFetch fetch{server, file, tftp_fetch(own, server, options.port, file,
                                                     options.fetch, &m_boot_stop)};
            std::lock_guard<std::mutex> lock(m_boot_mutex);
            m_boot_fetches.push_back(std::move(fetch));
        }
        m_boot_running = false;
    });
}

bool Qmt880::rejects(uint16_t address, uint16_t count) const
{
    if (Instrument::rejects(address, count))
        return true;
    // In ReadFails mode, reads of 19020 fail for as long as the clock command is pending.
    if (m_clock_pending && m_clock_mode == ClockCommand::ReadFails && address <= k_datetime_cmd &&
        static_cast<unsigned>(address) + count > k_datetime_cmd)
        return true;
    if (store_read_fails(address, static_cast<unsigned>(address) + count))
        return true;
    if (!m_strict)
        return false;
    // Strict mode refuses any read that touches a register this firmware lacks. The end is capped
    // so that index 65535 is the last one checked.
    const unsigned end = std::min(65536u, static_cast<unsigned>(address) + count);
    for (unsigned r = address; r < end; ++r)
        if (!m_present[r])
            return true;
    return false;
}

} // namespace sim
