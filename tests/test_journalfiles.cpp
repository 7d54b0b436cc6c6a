// The journal CSV files from an image in the folder, byte for byte: Windows-1251 text with
// CR LF, the title line, the date, CRC and empty-slot rules of the logs, the separators and
// their decimal separators, the waveform file, and the reads that must fail.
#include "tests/journal_test_support.h"
#include "tests/small_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace journaltest;

namespace {

// cp1251 bytes of the four leading titles, each after its separator.
const std::string kDate = "\"\xC4\xE0\xF2\xE0\"";               // "Дата"
const std::string kTime = "\"\xC2\xF0\xE5\xEC\xFF\"";           // "Время"
const std::string kSource = "\"ID \xE8\xF1\xF2\xEE\xF7\xED\xE8\xEA\xE0\""; // "ID источника"

std::string titles(const std::string& sep, const std::string& columns)
{
    return "\"ID\"" + sep + kDate + sep + kTime + sep + kSource + sep + columns + sep + "\r\n";
}

sim::LogRecordFields record(uint64_t id, std::vector<uint16_t> data)
{
    sim::LogRecordFields r;
    r.id = id;
    r.source = 2;
    r.year = 2014;
    r.month = 3;
    r.day = 5;
    r.hour = 14;
    r.minute = 7;
    r.second = 9;
    r.data = std::move(data);
    return r;
}

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto& j : m_device.m_journal)
            j = JournalTableEntry();
        m_device.m_fw = 0x20200;
        m_device.m_serial = "A-17/3";
        m_device.m_waveRecords = 0;
    }

    // Writes the image (padded to whole kilobytes) and runs the read on it; the image is
    // reused, so nothing goes over the network.
    bool Read(const std::string& image, const wxString& sep)
    {
        std::string padded = image;
        padded.resize(JournalImageKilobytes(m_device) * 1024, '\0');
        write_bytes(m_folder.path() + "dump.bin", padded);
        return ReadJournalFiles(m_folder.path(), m_device, "127.0.0.1", sep, m_ui);
    }

    std::string file(const char* name) const { return read_bytes(m_folder.path() + name); }
    bool exists(const char* name) const { return wxFileName::FileExists(m_folder.path() + name); }

    Device m_device{0, nullptr};
    ScriptedUi m_ui;
    TempFolder m_folder;
};

// Frequency (u32 / 10^5), its deviation (s32 / 10^5), air temperature (s16), supply
// voltage (u16 / 100), a marker element, and a word that no register covers.
const std::vector<uint16_t> kMap = {16000, 16001, 16002, 16003, 16013, 16014, 16152, 0};
const std::vector<uint16_t> kData = {0x004C, 0x4FF0, 0xFFFF, 0xFB50, 0xFFFB, 1234, 1, 77};
const std::string kColumns = "\"AC10SFREQ \";\"AC10SDFREQ \";\"T_AIR \";\"U_POWER \";\"MARKER 10sec\"";

TEST_F(JournalFiles, LogLinesFollowTheDateCrcAndEmptySlotRules)
{
    std::string image;
    auto add = [&](sim::LogRecordFields r, bool bad_crc = false) {
        std::vector<uint8_t> b = sim::encode_log_record(r);
        if (bad_crc)
            b.back() ^= 1;
        image += bytes_of(b);
    };
    const size_t length = 2 * (kData.size() + 10);
    auto r = record(123456, kData);
    add(r);                                        // 1: written
    add(record(2, kData), true);                   // 2: CRC mismatch
    r = record(3, kData); r.month = 2; r.day = 30; add(r); // 3: 30 February
    r = record(4, kData); r.hour = 24; add(r);     // 4: hour 24
    r = record(5, kData); r.month = 0; r.day = 31; add(r); // 5: month 0 counts as January
    image += std::string(length, '\xFF');          // empty slots, either erased form
    image += std::string(length, '\0');
    r = record(0xFFFFFFFFFFFFull, kData); r.year = 2024; r.month = 2; r.day = 29; r.second = 61;
    add(r);                                        // 6: leap day, leap second
    r = record(7, kData); r.year = 2023; r.month = 2; r.day = 29; add(r); // 7: no leap year
    for (int i = 0; i < 17; ++i)
        image += std::string(length, '\xFF');
    add(record(8, kData));                         // after 17 empty slots: not examined
    const uint32_t records = 27;
    ASSERT_EQ(image.size(), records * length);
    m_device.m_journal[0] = {records, static_cast<uint16_t>(kData.size())};
    std::copy(kMap.begin(), kMap.end(), m_device.m_recordMap[0]);
    m_device.m_scale[0] = m_device.m_scale[1] = m_device.m_scale[2] = 10000;

    // Log 2 (file 2): records, none with a good CRC: an empty file.
    std::vector<uint8_t> bad = sim::encode_log_record(record(9, {5}));
    bad.back() ^= 1;
    image += bytes_of(bad) + bytes_of(bad);
    m_device.m_journal[1] = {2, 1};
    m_device.m_recordMap[1][0] = 16013;
    // Log 3: size 0 takes no room and makes no file; log 4: no records, no file.
    m_device.m_journal[2] = {5, 0};
    m_device.m_journal[3] = {0, 6};
    // Log 5 (file 5): the title line comes before the date check of its first record.
    r = record(10, {5}); r.day = 0; add(r);
    m_device.m_journal[4] = {1, 1};
    m_device.m_recordMap[4][0] = 16013;
    // Log 7: no records, so a size that no record map holds is never looked at.
    m_device.m_journal[6] = {0, 300};

    ASSERT_TRUE(Read(image, ";")) << (m_ui.errors.empty() ? wxString() : m_ui.errors[0]);
    EXPECT_TRUE(m_ui.errors.empty());
    const std::string values = ";50.01200;-0.01200;-5;12.34;1;\r\n";
    EXPECT_EQ(file("qmtA-17_3_log1.csv"),
              titles(";", kColumns) +
                  "123456;05.03.2014;14:07:09;2" + values +
                  "5;31.00.2014;14:07:09;2" + values +
                  "281474976710655;29.02.2024;14:07:61;2" + values);
    EXPECT_EQ(file("qmtA-17_3_log2.csv"), "");
    EXPECT_FALSE(exists("qmtA-17_3_log3.csv"));
    EXPECT_FALSE(exists("qmtA-17_3_log4.csv"));
    EXPECT_EQ(file("qmtA-17_3_log5.csv"), titles(";", "\"T_AIR \""));
    EXPECT_FALSE(exists("qmtA-17_3_log7.csv"));
    EXPECT_FALSE(exists("qmtA-17_3_log_wave.csv"));
    EXPECT_TRUE(exists("qmt_settings.xml"));
    EXPECT_TRUE(exists("qmt_device_settings.xml"));
}

TEST_F(JournalFiles, SeparatorsAndDecimalSeparators)
{
    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    ASSERT_TRUE(ru.available());
    m_device.m_journal[0] = {1, static_cast<uint16_t>(kData.size())};
    std::copy(kMap.begin(), kMap.end(), m_device.m_recordMap[0]);
    const std::string image = bytes_of(sim::encode_log_record(record(1, kData)));
    struct Case {
        const char* sep;
        const char* line; // the record's line after the source identifier
    } cases[] = {
        {";", ";50,01200;-0,01200;-5;12,34;1;"},
        {"\t", "\t50,01200\t-0,01200\t-5\t12,34\t1\t"},
        // With a comma between the columns the values keep a decimal point.
        {",", ",50.01200,-0.01200,-5,12.34,1,"},
        {" ", " 50,01200 -0,01200 -5 12,34 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("separator '") + c.sep + "'");
        const std::string sep = c.sep;
        wxString columns(kColumns);
        columns.Replace(";", sep);
        ASSERT_TRUE(Read(image, sep));
        EXPECT_EQ(file("qmtA-17_3_log1.csv"),
                  titles(sep, columns.ToStdString()) + "1" + sep + "05.03.2014" + sep +
                      "14:07:09" + sep + "2" + c.line + "\r\n");
    }
}

TEST_F(JournalFiles, TextTheCodePageLacksCostsOnlyItsCharacters)
{
    // A text register: 'A', a byte that has no Windows-1251 form as the text column holds
    // it, and a degree sign, which has one.
    m_device.m_journal[0] = {1, 2};
    m_device.m_recordMap[0][0] = 17;
    m_device.m_recordMap[0][1] = 18;
    const std::string image = bytes_of(sim::encode_log_record(record(1, {0x8141, 0x00B0})));
    ASSERT_TRUE(Read(image, ";"));
    EXPECT_EQ(file("qmtA-17_3_log1.csv"),
              titles(";", "\"SERIAL\"[0]") + "1;05.03.2014;14:07:09;2;A?\xB0;\r\n");
}

TEST_F(JournalFiles, WaveFileEndsAtARunOfEmptySlots)
{
    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    sim::WaveRecordFields w;
    w.id = 1;
    w.event = 2;
    w.samples.assign(12270, 0);
    w.samples[0] = -1000; // u1, voltage selector 0
    w.samples[1] = 1000;  // i1, current selector 1
    w.samples[6] = 3;     // u1, second sample
    w.samples[12269] = -7; // i3, last sample
    w.selector = 0x0100;
    std::string image = bytes_of(sim::encode_wave_record(w));
    std::vector<uint8_t> bad = sim::encode_wave_record(w);
    bad[500] ^= 1;
    image += bytes_of(bad);
    for (int i = 0; i < 17; ++i)
        image += std::string(24576, i % 2 ? '\xFF' : '\0');
    w.id = 3;
    image += bytes_of(sim::encode_wave_record(w)); // beyond the end of the recording
    m_device.m_waveRecords = 20;

    ASSERT_TRUE(Read(image, ";"));
    EXPECT_TRUE(exists("qmt_settings.xml"));
    const std::string text = file("qmtA-17_3_log_wave.csv");
    // "ID", "Id события", "Частота1..3", "Дата", "Время", "Данные u1 i1 u2 i2 u3 i3"
    const std::string title =
        "\"ID\";\"Id \xF1\xEE\xE1\xFB\xF2\xE8\xFF\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "1\";"
        "\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "2\";\"\xD7\xE0\xF1\xF2\xEE\xF2\xE0" "3\";" +
        kDate + ";" + kTime + ";\"\xC4\xE0\xED\xED\xFB\xE5 u1 i1 u2 i2 u3 i3\";\r\n";
    ASSERT_EQ(text.compare(0, title.size(), title), 0);
    const std::string line = text.substr(title.size());
    // u1: -1000 and 3 steps; i1 starts with 1000 steps of the larger current scale.
    const std::string head = "1;2;50.012;49.990;50.000;05.03.2024;14:07:09;-32.2143;0.0966429;0;0;";
    EXPECT_EQ(line.compare(0, head.size(), head), 0) << line.substr(0, head.size());
    EXPECT_NE(line.find(";0;0.723267;0;"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 15), ";-0.00506287;\r\n");
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 7 + 12270);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2); // title and one record
}

TEST_F(JournalFiles, ReadsThatMustFail)
{
    // A record longer than any record map.
    m_device.m_journal[0] = {1, 247};
    EXPECT_FALSE(Read(std::string(514, '\x01'), ";"));
    ASSERT_EQ(m_ui.errors.size(), 1u);
    EXPECT_FALSE(exists("qmtA-17_3_log1.csv"));

    // A file that cannot be created.
    m_ui.errors.clear();
    m_device.m_journal[0] = {1, 1};
    m_device.m_recordMap[0][0] = 16013;
    const std::string image = bytes_of(sim::encode_log_record(record(1, {5})));
    wxFileName::Mkdir(m_folder.path() + "qmtA-17_3_log1.csv");
    EXPECT_FALSE(Read(image, ";"));
    ASSERT_EQ(m_ui.errors.size(), 1u);
    ASSERT_EQ(m_ui.lines.size(), 1u);
    // The box names the file and why under its error, as the log pane does.
    EXPECT_EQ(m_ui.errors[0], wxString(L"Ошибка создания файла\n") + m_ui.lines[0]);
    for (const wxString& line : m_ui.lines) {
        EXPECT_NE(line.Find(m_folder.path() + "qmtA-17_3_log1.csv"), wxNOT_FOUND) << line;
        EXPECT_NE(line.Find(L"не обычный файл"), wxNOT_FOUND) << line;
    }
    EXPECT_FALSE(exists("qmt_settings.xml"));
    wxFileName::Rmdir(m_folder.path() + "qmtA-17_3_log1.csv");
    m_ui.lines.clear();

    // An image that ends inside a log (a shorter image the user chose to reuse).
    m_ui.errors.clear();
    m_device.m_journal[0] = {2000, 1};
    write_bytes(m_folder.path() + "dump.bin", image);
    m_ui.answers = {true, true};
    EXPECT_FALSE(ReadJournalFiles(m_folder.path(), m_device, "127.0.0.1", ";", m_ui));
    ASSERT_EQ(m_ui.errors.size(), 1u);
    EXPECT_EQ(m_ui.errors[0], L"Ошибка чтения");

    // A disk that fills up: the lines still in the buffer when the file is closed are
    // lost too, so the read must not end as a success (the log on a full disk, then the
    // waveform file, larger than the room the log leaves). The file of an earlier read
    // stays as it was, and the log pane names the file and the reason.
    sim::WaveRecordFields wave;
    wave.samples.assign(12270, 1);
    const std::string wave_image = bytes_of(sim::encode_wave_record(wave));
    const struct {
        const char* name;
        bool fill;
    } full[] = {{"qmtA-17_3_log1.csv", true}, {"qmtA-17_3_log_wave.csv", false}};
    for (const auto& c : full) {
        SCOPED_TRACE(c.name);
        m_ui.errors.clear();
        m_ui.lines.clear();
        m_device.m_journal[0] = {1, 1};
        m_device.m_waveRecords = 1;
        testsupport::SmallDisk disk(64);
        ASSERT_TRUE(disk.mounted());
        const wxString folder = disk.path();
        std::string padded = image + wave_image;
        padded.resize(JournalImageKilobytes(m_device) * 1024, '\0');
        write_bytes(folder + "dump.bin", padded);
        write_bytes(folder + c.name, "an earlier read");
        if (c.fill) {
            ASSERT_TRUE(disk.Fill());
        }
        EXPECT_FALSE(ReadJournalFiles(folder, m_device, "127.0.0.1", ";", m_ui));
        ASSERT_EQ(m_ui.lines.size(), 1u);
        EXPECT_EQ(m_ui.errors, std::vector<wxString>{wxString(L"Ошибка записи\n") + m_ui.lines[0]});
        for (const wxString& line : m_ui.lines) {
            EXPECT_NE(line.Find(folder + c.name), wxNOT_FOUND) << line;
            EXPECT_NE(line.Find(wxString(std::strerror(ENOSPC))), wxNOT_FOUND) << line;
        }
        EXPECT_EQ(read_bytes(folder + c.name), "an earlier read");
        disk.Free();
        // The log finished before the waveform file failed is not put in place either.
        std::vector<wxString> left = testsupport::files_in(folder);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<wxString>{"dump.bin", c.name}));
    }
    m_device.m_waveRecords = 0;

    // The user stops the writing at its first record.
    m_ui.errors.clear();
    m_device.m_journal[0] = {1, 1};
    m_ui.progress_calls = 0;
    m_ui.cancel_at = 1;
    EXPECT_FALSE(Read(image, ";"));
    EXPECT_TRUE(m_ui.errors.empty());
}


// The two configuration files are written like the CSV files: a read that cannot write one
// fails with the file and the reason in the log pane, and the file of an earlier read stays
// as it was (the journal without logs, so that the image needs no room on the full disk).
TEST_F(JournalFiles, AConfigurationFileThatCannotBeWrittenFailsTheRead)
{
    const struct {
        const char* name;
        const char* folder_named;   // a folder of the file's name, or null: a full disk
        const wchar_t* error;
        const wchar_t* reason;
        std::vector<wxString> files;  // what the folder holds afterwards
    } cases[] = {
        {"a full disk", nullptr, L"Ошибка записи", nullptr,
         {"dump.bin", "qmt_device_settings.xml", "qmt_settings.xml"}},
        {"a folder named qmt_settings.xml", "qmt_settings.xml", L"Ошибка создания файла",
         L"не обычный файл", {"dump.bin", "qmt_device_settings.xml", "qmt_settings.xml"}},
        {"a folder named qmt_device_settings.xml", "qmt_device_settings.xml",
         L"Ошибка создания файла", L"не обычный файл",
         {"dump.bin", "qmt_device_settings.xml", "qmt_settings.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.errors.clear();
        m_ui.lines.clear();
        testsupport::SmallDisk disk(64);
        ASSERT_TRUE(disk.mounted());
        const wxString folder = disk.path();
        write_bytes(folder + "dump.bin", "");
        const wxString failing = folder + (c.folder_named ? c.folder_named : "qmt_settings.xml");
        for (const char* name : {"qmt_settings.xml", "qmt_device_settings.xml"})
            if (!c.folder_named || std::strcmp(name, c.folder_named) != 0)
                write_bytes(folder + name, std::string("an earlier read of ") + name);
        if (c.folder_named) {
            ASSERT_TRUE(wxFileName::Mkdir(failing, 0700));
        } else {
            ASSERT_TRUE(disk.Fill());
        }
        EXPECT_FALSE(ReadJournalFiles(folder, m_device, "127.0.0.1", ";", m_ui));
        ASSERT_EQ(m_ui.lines.size(), 1u);
        EXPECT_EQ(m_ui.errors, std::vector<wxString>{wxString(c.error) + "\n" + m_ui.lines[0]});
        EXPECT_NE(m_ui.lines[0].Find(failing), wxNOT_FOUND) << m_ui.lines[0];
        const wxString reason = c.reason ? wxString(c.reason) : wxString(std::strerror(ENOSPC));
        EXPECT_NE(m_ui.lines[0].Find(reason), wxNOT_FOUND) << m_ui.lines[0];
        if (!c.folder_named) {
            EXPECT_EQ(read_bytes(failing), "an earlier read of qmt_settings.xml");
        }
        // The read's files go in place together or not at all: the other settings file
        // stays the earlier read's too.
        for (const char* name : {"qmt_settings.xml", "qmt_device_settings.xml"})
            if (!c.folder_named || std::strcmp(name, c.folder_named) != 0) {
                EXPECT_EQ(read_bytes(folder + name), std::string("an earlier read of ") + name);
            }
        EXPECT_TRUE(wxFileName::DirExists(failing) == (c.folder_named != nullptr));
        disk.Free();
        std::vector<wxString> left = testsupport::files_in(folder);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.files) << "nothing left beside them";
    }
}

} // namespace
