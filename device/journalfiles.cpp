#include "device/journalfiles.h"

#include "device/atomicfile.h"
#include "device/crc16.h"
#include "device/device.h"
#include "device/devicerecord.h"
#include "device/devicesettings.h"
#include "device/journalsettings.h"
#include "device/regmap.h"
#include "device/texts.h"

#include <cstring>
#include <string>
#include <vector>
#include <wx/strconv.h>

namespace {

constexpr unsigned kEmptyRunLimit = 16;
constexpr size_t kPieceBytes = 128;
constexpr unsigned kPieces = WAVE_RECORD_BYTES / kPieceBytes; // 192
constexpr unsigned kChannels = 6;
constexpr unsigned kSamples = 12270;
constexpr unsigned kChannelSamples = kSamples / kChannels; // 2045
// Volts and amperes per sample step, by the scale selector of the record.
constexpr double kVoltFactor[2] = {0.032214294433593756, 0.008049495849609374};
constexpr double kAmpFactor[2] = {0.00018072509765625, 0.0007232666015625};

const wchar_t* const kReadError = L"Ошибка чтения";
const wchar_t* const kCreateError = L"Ошибка создания файла";
const wchar_t* const kWriteError = L"Ошибка записи";

// The names a read gives its files in the folder.
const wchar_t* const kDumpName = L"dump.bin";
const wchar_t* const kJournalXml = L"qmt_settings.xml";
const wchar_t* const kDeviceXml = L"qmt_device_settings.xml";
wxString log_csv_name(const wxString& serial, int log) { return wxString::Format("qmt%s_log%d.csv", serial, log); }
wxString wave_csv_name(const wxString& serial) { return wxString::Format("qmt%s_log_wave.csv", serial); }

// The text files are Windows-1251 whatever the locale; almost every line is ASCII.
std::string to_cp1251(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxUniChar c : text) {
        if (c.GetValue() >= 0x80) {
            static const wxCSConv conv("windows-1251");
            const wxCharBuffer b = text.mb_str(conv);
            if (b.length() != 0)
                return std::string(b.data(), b.length());
            // A character the code page lacks would cost the whole line: only it becomes '?'.
            out.clear();
            for (wxUniChar u : text) {
                const wxCharBuffer one = wxString(u).mb_str(conv);
                out += one.length() == 1 ? one.data()[0] : '?';
            }
            return out;
        }
        out.push_back(static_cast<char>(c.GetValue()));
    }
    return out;
}

void put_line(std::FILE* out, const wxString& line)
{
    const std::string bytes = to_cp1251(line);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fwrite("\r\n", 1, 2, out);
}

bool empty_slot(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0x00 && p[i] != 0xFF)
            return false;
    return true;
}

// Reads n bytes at `at`; seeks only when the stream is elsewhere, so a sequential pass
// keeps the stream's buffer.
bool read_at(std::FILE* f, uint64_t at, uint8_t* p, size_t n)
{
    if (static_cast<uint64_t>(ftello(f)) != at && fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0)
        return false;
    return std::fread(p, 1, n, f) == n;
}

// A journal file, written as every user file is (device/atomicfile.h) and put in place
// with the rest of its read: a failure or a cancel leaves the file of an earlier read as it
// was, never a part of a new one.
class CsvFile {
public:
    explicit CsvFile(const wxString& path)
    {
        if (m_file.Open(path))
            std::setvbuf(m_file.get(), nullptr, _IOFBF, 1 << 16);
    }
    // Null when the file cannot be made: Reason() says why.
    std::FILE* get() const { return m_file.get(); }
    // True when every line reached the file and it is complete in the read's set: the
    // buffer holds the last 64 KiB, so a full disk often shows only when it is written out.
    bool Finish(AtomicFileSet& set) { return set.Add(m_file); }
    // What went wrong, naming the file and the system's reason, for the log pane.
    wxString Reason() const { return m_file.Reason(); }

private:
    AtomicFile m_file;
};

// The module's two texts: the column titles and the values of the current record.
wxString g_titles, g_values;

wxString fmt_uint(unsigned long long v) { return wxString::Format("%llu", v); }

// Waveform record: word i of piece p, least significant byte first.
uint16_t wave_word(const uint8_t* record, unsigned p, unsigned i)
{
    const uint8_t* w = record + p * kPieceBytes + 2 * i;
    return static_cast<uint16_t>(w[0] | w[1] << 8);
}

} // namespace

void WaveRecordCsv(std::FILE* out, const uint8_t* record, bool title, const wxString& sep)
{
    if (title) {
        static const wchar_t* const kTitles[] = {
            L"ID", L"Id события", L"Частота1", L"Частота2", L"Частота3", L"Дата", L"Время",
            L"Данные u1 i1 u2 i2 u3 i3"};
        wxString t;
        for (const wchar_t* s : kTitles)
            t << L'"' << s << L'"' << sep;
        put_line(out, t);
    }
    uint64_t id = 0;
    for (unsigned i = 1; i <= 4; ++i)
        id = id << 16 | wave_word(record, 0, i);
    wxString head;
    head << fmt_uint(id) << sep << unsigned(wave_word(record, 0, 5)) << sep;
    for (unsigned i = 60; i <= 62; ++i) {
        const unsigned mhz = wave_word(record, kPieces - 1, i);
        head << wxString::Format("%d.%03d", int(mhz / 1000), int(mhz % 1000)) << sep;
    }
    const unsigned dh = wave_word(record, kPieces - 1, 58);
    const unsigned ms = wave_word(record, kPieces - 1, 59);
    head << wxString::Format("%02u.%02u.%04u", (dh >> 5) & 0x1F, (dh >> 10) & 0xF,
                             unsigned(wave_word(record, kPieces - 1, 57)))
         << sep << wxString::Format("%02u:%02u:%02u", dh & 0x1F, (ms >> 8) & 0x3F, ms & 0x3F)
         << sep;
    const std::string head_bytes = to_cp1251(head);
    const std::string sep_bytes = to_cp1251(sep);
    std::fwrite(head_bytes.data(), 1, head_bytes.size(), out);

    const unsigned selector = wave_word(record, kPieces - 1, 56);
    const double volt = kVoltFactor[(selector & 0xFF) != 0];
    const double amp = kAmpFactor[(selector >> 8) != 0];
    // Samples start at word 6 of the record; sample k belongs to channel k mod 6.
    std::string values;
    values.reserve(kChannelSamples * 12);
    char buf[32];
    for (unsigned ch = 0; ch < kChannels; ++ch) {
        const double factor = ch % 2 == 0 ? volt : amp;
        values.clear();
        for (unsigned pos = 0; pos < kChannelSamples; ++pos) {
            const unsigned word = 6 + pos * kChannels + ch;
            const int16_t sample = static_cast<int16_t>(wave_word(record, 0, word));
            const int n = std::snprintf(buf, sizeof buf, "%g", sample * factor);
            for (int i = 0; i < n; ++i)
                values.push_back(buf[i] == ',' ? '.' : buf[i]);
            values += sep_bytes;
        }
        std::fwrite(values.data(), 1, values.size(), out);
    }
    std::fwrite("\r\n", 1, 2, out);
}

bool ValidRecordTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                     unsigned minute, unsigned second)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned m = month == 0 ? 0 : month - 1;
    if (m > 11 || hour > 23 || minute > 59 || second > 61 || day < 1)
        return false;
    const unsigned length = kDays[m] + (m == 1 && IsLeapYear(static_cast<int>(year)) ? 1 : 0);
    return day <= length;
}

void LogCsvLine(const uint16_t* map, const double* scale, uint32_t fw, std::FILE* out,
                unsigned words, const LogRecord& record, unsigned number,
                const wxString& separator)
{
    const unsigned hour = record.month_day_hour & 0x1F;
    const unsigned day = (record.month_day_hour >> 5) & 0x1F;
    const unsigned month = (record.month_day_hour >> 10) & 0xF;
    const unsigned second = record.minute_second & 0x3F;
    const unsigned minute = (record.minute_second >> 8) & 0x3F;
    // A comma separator would make a decimal comma ambiguous.
    const wxChar decimal = separator == L"," ? wxChar('.') : wxChar(0);
    regs_to_csv(separator, map, fw, record.data, std::min(words, MAX_RECORD_WORDS), scale,
                number == 1, g_titles, g_values, decimal);
    if (number == 1) {
        wxString t;
        t << L"\"ID\"" << separator << L"\"Дата\"" << separator << L"\"Время\"" << separator
          << L"\"ID источника\"" << separator << g_titles << separator;
        put_line(out, t);
    }
    if (!ValidRecordTime(record.year, month, day, hour, minute, second))
        return;
    char head[96];
    std::snprintf(head, sizeof head, "%llu", static_cast<unsigned long long>(record.id));
    wxString line = wxString::FromAscii(head);
    std::snprintf(head, sizeof head, "%02u.%02u.%04u", day, month, unsigned(record.year));
    line << separator << head;
    std::snprintf(head, sizeof head, "%02u:%02u:%02u", hour, minute, second);
    line << separator << head << separator << unsigned(record.source) << separator << g_values
         << separator;
    put_line(out, line);
}

bool WriteLogCsv(std::FILE* image, uint64_t& offset, const Device& device, JournalReadUi& ui,
                 const wxString& serial, const wxString& separator, const wxString& folder,
                 AtomicFileSet& set)
{
    uint8_t bytes[2 * (MAX_RECORD_WORDS + 10)];
    for (int b = 0; b < JOURNAL_LOGS; ++b) {
        const JournalTableEntry& log = device.m_journal[b];
        const unsigned s = log.record_size;
        const wxString name = log_csv_name(serial, b + 1);
        // A log this read has no file for must not pass for one of it: the file of an
        // earlier read goes with the set.
        if (s == 0 || log.records == 0) {
            set.Remove(folder + name);
            if (s == 0)
                continue;
        }
        const size_t length = 2 * (size_t(s) + 10);
        const uint64_t start = offset;
        offset += uint64_t(log.records) * length;
        if (log.records == 0)
            continue;
        if (s > MAX_RECORD_WORDS) {
            ui.Error(kReadError);
            return false;
        }
        CsvFile file(folder + name);
        if (!file.get()) {
            ui.ErrorWithCause(kCreateError, file.Reason());
            return false;
        }
        if (!ui.CarryOn(0, wxString::Format(L"Формирование %s", name)))
            return false;
        unsigned empty_run = 0, number = 0;
        LogRecord record;
        for (uint32_t j = 0; j < log.records; ++j) {
            if (!ui.CarryOn(static_cast<int>(uint64_t(j) * 1000 / log.records), wxString()))
                return false;
            if (empty_run > kEmptyRunLimit)
                break;
            if (!read_at(image, start + uint64_t(j) * length, bytes, length)) {
                ui.Error(kReadError);
                return false;
            }
            if (empty_slot(bytes, length)) {
                ++empty_run;
                continue;
            }
            empty_run = 0;
            const uint16_t crc = static_cast<uint16_t>(bytes[length - 2] << 8 | bytes[length - 1]);
            if (Crc16Ccitt(length - 2, bytes, 0) != crc)
                continue;
            auto word = [&](unsigned i) {
                return static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            };
            record.id = 0;
            for (unsigned i = 1; i <= 4; ++i)
                record.id = record.id << 16 | word(i);
            record.source = word(5);
            record.year = word(6);
            record.month_day_hour = word(7);
            record.minute_second = word(8);
            for (unsigned i = 0; i < s; ++i)
                record.data[i] = word(9 + i);
            LogCsvLine(device.m_recordMap[b], device.m_scale, device.m_fw, file.get(), s, record,
                       ++number, separator);
        }
        if (!file.Finish(set)) {
            ui.ErrorWithCause(kWriteError, file.Reason());
            return false;
        }
    }
    return true;
}

bool WriteLogWaveCsv(JournalReadUi& ui, std::FILE* image, const Device& device,
                     uint64_t& offset, const wxString& serial, const wxString& separator,
                     const wxString& folder, AtomicFileSet& set)
{
    const unsigned count = device.m_waveRecords;
    const wxString name = wave_csv_name(serial);
    // As with the logs: without waveform records the earlier read's file goes with the set.
    if (count == 0) {
        set.Remove(folder + name);
        return true;
    }
    CsvFile file(folder + name);
    if (!file.get()) {
        ui.ErrorWithCause(kCreateError, file.Reason());
        return false;
    }
    if (!ui.CarryOn(0, wxString::Format(L"Формирование %s", name)))
        return false;
    std::vector<uint8_t> record(WAVE_RECORD_BYTES);
    unsigned empty_run = 0, written = 0;
    const uint64_t start = offset;
    offset += uint64_t(count) * WAVE_RECORD_BYTES;
    for (unsigned w = 0; w < count; ++w) {
        if (!ui.CarryOn(static_cast<int>(uint64_t(w) * 1000 / count), wxString()))
            return false;
        // A run of empty slots is the end of what the instrument recorded.
        if (empty_run > kEmptyRunLimit)
            break;
        if (!read_at(image, start + uint64_t(w) * WAVE_RECORD_BYTES, record.data(),
                     WAVE_RECORD_BYTES)) {
            ui.Error(kReadError);
            return false;
        }
        if (empty_slot(record.data(), kPieceBytes)) {
            ++empty_run;
            continue;
        }
        empty_run = 0;
        const uint16_t crc = Crc16Ccitt(WAVE_RECORD_BYTES - 2, record.data(), 0);
        if (crc != (record[WAVE_RECORD_BYTES - 2] | record[WAVE_RECORD_BYTES - 1] << 8))
            continue;
        WaveRecordCsv(file.get(), record.data(), written == 0, separator);
        ++written;
    }
    if (!file.Finish(set)) {
        ui.ErrorWithCause(kWriteError, file.Reason());
        return false;
    }
    return true;
}

bool ReadJournalFiles(const wxString& folder, const Device& device, const wxString& ip,
                      const wxString& separator, JournalReadUi& ui, const UdpJournalPorts& ports)
{
    // A record longer than a record map cannot be described; reading it would run past
    // the map and the record buffer. A log without records is never read, whatever its
    // size says.
    for (const JournalTableEntry& j : device.m_journal)
        if (j.record_size > MAX_RECORD_WORDS && j.records != 0) {
            ui.Error(L"Размер записи журнала больше 246 слов");
            return false;
        }
    const uint64_t n = JournalImageKilobytes(device);
    const wxString dump = folder + kDumpName;
    const wxString serial = file_name_part(device.m_serial);
    // What a killed read left (the image's temporary as large as the image) goes now,
    // whichever files this read writes: a reused image or a log without records would
    // never meet the temporaries of their names.
    remove_stale_temporaries(dump);
    for (int log = 1; log <= JOURNAL_LOGS; ++log)
        remove_stale_temporaries(folder + log_csv_name(serial, log));
    for (const wxString& name : {wave_csv_name(serial), wxString(kJournalXml), wxString(kDeviceXml)})
        remove_stale_temporaries(folder + name);
    // Every file of the read is put in place at the end, together, once all are complete:
    // a failure or a cancel on the way leaves the earlier read's files as they were. The
    // image goes first: once the renames begin the survey's data is safe, and a crash
    // before the rest leaves an image that the next read reuses to make them again. The
    // settings files go last, as the sign of a complete read.
    AtomicFileSet set;
    bool fetch = true;
    if (!OpenJournalDump(dump, fetch, n, ui))
        return false;
    if (fetch && !ReadJournalUdp(ui, dump, device, ip, n, ports, &set))
        return false;
    std::FILE* image = std::fopen(set.Staged(dump).fn_str(), "rb");
    if (!image) {
        ui.Error(L"Ошибка открытия файла");
        return false;
    }
    std::setvbuf(image, nullptr, _IOFBF, 1 << 16);
    uint64_t offset = 0;
    const bool ok = WriteLogCsv(image, offset, device, ui, serial, separator, folder, set) &&
                    WriteLogWaveCsv(ui, image, device, offset, serial, separator, folder, set);
    std::fclose(image);
    if (!ok)
        return false;
    // The configuration files are written like the others: a read that could not write one
    // fails, and the file of an earlier read stays as it was.
    auto written = [&ui](const ConfigFileWrite& file) {
        if (!file)
            ui.ErrorWithCause(file.NotMade() ? kCreateError : kWriteError, file.reason);
        return static_cast<bool>(file);
    };
    const wxString journal_xml = kJournalXml, device_xml = kDeviceXml;
    if (!ui.CarryOn(0, wxString::Format(L"Формирование %s", journal_xml)) ||
        !written(SaveJournalSettingsXml(folder, device, journal_xml, &set)) ||
        !ui.CarryOn(0, wxString::Format(L"Формирование %s", device_xml)) ||
        !written(SaveDeviceSettingsXml(folder, device, device_xml, &set)))
        return false;
    if (!set.Commit()) {
        ui.ErrorWithCause(kWriteError, set.Reason());
        return false;
    }
    return true;
}
