// The setup dialog's instrument tools against the simulated instrument: the journal
// export over Modbus (the same lines as the UDP read's files), the EEPROM and card dumps,
// the real-time waveform, the analysis switch, the cycle counter and the register dump;
// the requests the instrument saw, the files byte for byte, cancel and every failure.
#include "device/instrumenttools.h"
#include "device/atomicfile.h"
#include "device/functions.h"
#include "device/globals.h"
#include "device/journalfiles.h"
#include "device/journalregs.h"
#include "device/regmap.h"
#include "device/texts.h"
#include "sim/journal.h"
#include "sim/journal_window.h"
#include "sim/wave_rt.h"
#include "tests/journal_test_support.h"
#include "tests/file_targets.h"
#include "tests/small_disk.h"
#include "tests/tool_fixture.h"

#include <algorithm>
#include <modbus.h>
#include <sstream>
#include <wx/utils.h>

using journaltest::read_bytes;
using journaltest::TempFolder;
using journaltest::write_bytes;

namespace {

// Answers from a script and records everything a tool showed.
struct ToolScript : ToolUi {
    long cancel_at = -1;          // the Progress call (from 0) that stops
    std::function<void(long)> on_progress; // told the number of each Progress call
    std::vector<bool> answers;    // Ask answers; true when they run out
    std::vector<wxString> titles, questions, errors, details, done;
    std::vector<uint64_t> ranges, values;
    int ends = 0;

    void Begin(const wxString& title, uint64_t range) override
    {
        titles.push_back(title);
        ranges.push_back(range);
    }
    bool Progress(uint64_t value) override
    {
        values.push_back(value);
        if (on_progress)
            on_progress(static_cast<long>(values.size()) - 1);
        return static_cast<long>(values.size()) - 1 != cancel_at;
    }
    void End() override { ++ends; }
    bool Ask(const wxString& text, const wxString& caption) override
    {
        questions.push_back(caption + ": " + text);
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void Error(const wxString& text) override { errors.push_back(text); }
    void Detail(const wxString& text) override { details.push_back(text); }
    void Done(const wxString& text, const wxString& caption) override { done.push_back(caption + ": " + text); }
    wxString error() const { return errors.empty() ? wxString() : errors.front(); }
    // The causes that the last closing box gives under its verdict's line.
    std::vector<wxString> box_causes() const
    {
        std::vector<wxString> causes;
        if (!done.empty())
            for (const wxString& line : wxSplit(done.back(), '\n', '\0'))
                causes.push_back(line);
        if (!causes.empty())
            causes.erase(causes.begin());
        return causes;
    }
};

std::vector<std::string> split_lines(const std::string& text, const std::string& eol)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t e = text.find(eol, at);
        if (e == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(at, e - at));
        at = e + eol.size();
    }
    return lines;
}

// A map of `words` consecutive addresses from `first`.
std::vector<uint16_t> run_map(uint16_t first, unsigned words)
{
    std::vector<uint16_t> map(words);
    for (unsigned i = 0; i < words; ++i)
        map[i] = static_cast<uint16_t>(first + i);
    return map;
}

// Logs of every shape: one window (54 and 56 words), two parts (118), four parts (246);
// and three waveform records.
struct Shape {
    int log;
    uint32_t records;
    uint16_t size;
    uint16_t first_address;
};
const Shape kShapes[] = {{0, 20, 54, 1000}, {1, 12, 118, 2000}, {2, 7, 246, 2000}, {3, 9, 56, 1000}};
constexpr unsigned kWaves = 3;

class Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sim = std::make_unique<toolfix::SimDevice>(1, Options());
        ASSERT_TRUE(m_sim->started());
        sim::Qmt880& q = m_sim->inst();
        for (int b = 0; b < 8; ++b)
            sim::set_journal_log(q, b, 0, 0, {});
        for (const Shape& s : Shapes())
            sim::set_journal_log(q, s.log, s.records, s.size, run_map(s.first_address, s.size));
        q.set(22380, kWaves);
        m_window = std::make_shared<sim::JournalWindow>(sim::build_journal_memory(q, q.key(), Fill()),
                                                        sim::make_eeprom(16384));
        q.attach(m_window);
        m_wave = std::make_shared<sim::WaveRt>(q.key());
        q.attach(m_wave);
        m_sim->Load();
        q.clear_requests();
    }

    virtual sim::Qmt880Options Options() const
    {
        sim::Qmt880Options o;
        o.serial = "S/7";
        return o;
    }
    virtual sim::JournalFill Fill() const { return sim::JournalFill(); }
    virtual std::vector<Shape> Shapes() const { return std::vector<Shape>(std::begin(kShapes), std::end(kShapes)); }

    Device& device() { return m_sim->device(); }
    sim::Qmt880& inst() { return m_sim->inst(); }

    ToolOutcome Export(int journal, const wxString& start = "-1", const wxString& end = "0")
    {
        JournalExportRequest r;
        r.journal = journal;
        r.start_text = start;
        r.end_text = end;
        r.path = Path();
        return export_journal(device(), r, m_ui);
    }
    wxString Path() const { return m_folder.path() + "out.csv"; }
    std::string Output() const { return read_bytes(Path()); }

    // The UDP read's file of a journal, from the same memory.
    std::string UdpCsv(int journal)
    {
        const wxString image = m_folder.path() + "dump.bin";
        const std::vector<uint8_t>& mem = m_window->memory();
        write_bytes(image, std::string(mem.begin(), mem.end()));
        std::FILE* f = std::fopen(image.fn_str(), "rb");
        journaltest::ScriptedUi ui;
        uint64_t offset = 0;
        Device& d = device();
        JournalTableEntry saved[JOURNAL_LOGS];
        std::copy(d.m_journal, d.m_journal + JOURNAL_LOGS, saved);
        // Only the journal asked for gets a file; the others still take their room.
        const wxString folder = m_folder.path() + "udp/";
        wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
        AtomicFileSet set;
        EXPECT_TRUE(WriteLogCsv(f, offset, d, ui, "X", ";", folder, set));
        EXPECT_TRUE(WriteLogWaveCsv(ui, f, d, offset, "X", ";", folder, set));
        std::fclose(f);
        EXPECT_TRUE(set.Commit());
        return read_bytes(folder + (journal == 8 ? wxString("qmtX_log_wave.csv")
                                                 : wxString::Format("qmtX_log%d.csv", journal + 1)));
    }

    // Writes the instrument saw from the first request on, as (address, first value).
    std::vector<std::pair<int, int>> Writes() const
    {
        std::vector<std::pair<int, int>> w;
        for (const sim::Request& r : m_sim->inst().requests())
            if (r.function == 6 || r.function == 16)
                w.emplace_back(r.address, r.values.empty() ? -1 : r.values[0]);
        return w;
    }

    std::unique_ptr<toolfix::SimDevice> m_sim;
    std::shared_ptr<sim::JournalWindow> m_window;
    std::shared_ptr<sim::WaveRt> m_wave;
    ToolScript m_ui;
    TempFolder m_folder;
};

// ---- journal export ----

TEST_F(Tools, EachJournalExportsTheLinesOfTheUdpReadNewestFirst)
{
    for (int journal : {0, 1, 2, 3, 8}) {
        SCOPED_TRACE(journal);
        m_ui = ToolScript();
        ASSERT_EQ(Export(journal), ToolOutcome::Succeeded) << m_ui.error();
        const std::vector<std::string> udp = split_lines(UdpCsv(journal), "\r\n");
        std::vector<std::string> got = split_lines(Output(), "\r\n");
        ASSERT_GE(udp.size(), 2u);
        ASSERT_EQ(got.size(), udp.size());
        EXPECT_EQ(got[0], udp[0]); // the title line
        std::reverse(got.begin() + 1, got.end());
        EXPECT_EQ(got, udp);
        EXPECT_EQ(m_ui.done, std::vector<wxString>{L"Экспорт завершен: Успешно"});
        EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        EXPECT_EQ(m_ui.titles, std::vector<wxString>{L"Идет экспорт CSV"});
        const uint64_t parts = journal == 8 ? 192 : log_record_parts(kShapes[journal].size);
        const uint64_t records = journal == 8 ? kWaves : kShapes[journal].records;
        EXPECT_EQ(m_ui.ranges, std::vector<uint64_t>{parts * records});
        EXPECT_EQ(m_ui.ends, 1);
    }
    EXPECT_EQ(toolfix::g_acquired, 5);
    EXPECT_EQ(toolfix::g_released, 5);
}

TEST_F(Tools, RecordPartsDecideTheExporter)
{
    const struct { unsigned size, parts; } cases[] = {{1, 1}, {54, 1}, {56, 1}, {57, 2}, {118, 2},
                                                      {120, 2}, {121, 3}, {246, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(log_record_parts(c.size), c.parts) << c.size;
}

TEST_F(Tools, ExportAsksPartByPartAndPinsTheRecordBeforeItsSecondPart)
{
    ASSERT_EQ(Export(1), ToolOutcome::Succeeded) << m_ui.error();
    const auto w = Writes();
    // Journal, start record, then per record: part 0 with command 1, the pin, part 1 with
    // command 3.
    const std::vector<std::pair<int, int>> head = {
        {REG_LOGREAD_RECTYPE, 1}, {REG_LOGREAD_RECID, 0xFFFF}, {REG_LOG_WAVE_PART_ID, 0},
        {REG_LOG_CMD, LOG_CMD_PART}, {REG_LOG_WAVE_PART_ID, 1}, {REG_LOGREAD_RECID, 0},
        {REG_LOG_CMD, LOG_CMD_RECORD}, {REG_LOG_WAVE_PART_ID, 0}, {REG_LOG_CMD, LOG_CMD_PART}};
    ASSERT_GE(w.size(), head.size());
    const std::vector<std::pair<int, int>> first(w.begin(), w.begin() + head.size());
    EXPECT_EQ(first, head);
    // The pin names the newest record (ids 1..12, most significant word 0 first).
    const auto requests = inst().requests();
    const auto pin = std::find_if(requests.begin() + 2, requests.end(), [](const sim::Request& r) {
        return r.function == 16 && r.address == REG_LOGREAD_RECID;
    });
    ASSERT_NE(pin, requests.end());
    EXPECT_EQ(pin->values, (std::vector<uint16_t>{0, 0, 0, 12}));
}

// A record that arrives between the two parts of the newest must not become its rest.
class ToolsArriving : public Tools {
protected:
    void SetUp() override
    {
        Tools::SetUp();
        sim::JournalWindowFaults f;
        f.arrive_between_parts = true;
        m_window->set_faults(f);
    }
};

TEST_F(ToolsArriving, EveryExportedRecordIsWhole)
{
    for (int journal : {1, 2, 8}) {
        SCOPED_TRACE(journal);
        sim::JournalWindowFaults f;
        f.arrive_between_parts = true;
        m_window->set_faults(f);
        ASSERT_EQ(Export(journal), ToolOutcome::Succeeded) << m_ui.error();
        const std::vector<std::string> udp = split_lines(UdpCsv(journal), "\r\n");
        const std::vector<std::string> got = split_lines(Output(), "\r\n");
        ASSERT_GE(got.size(), 2u);
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_NE(std::find(udp.begin(), udp.end(), got[i]), udp.end()) << "line " << i;
    }
}

TEST_F(Tools, EndAndStartRecordsBoundTheExport)
{
    const struct {
        const char* name;
        int journal;
        const char* start;
        const char* end;
        size_t lines; // title included
    } cases[] = {
        {"one window, end above the newest: one record", 0, "-1", "1000", 2},
        {"parts, end above the newest: nothing", 1, "-1", "1000", 0},
        {"waveforms, end above the newest: nothing", 8, "-1", "1000", 0},
        {"one window, from record 10 down to 7", 0, "10", "7", 1 + 4},
        {"parts, from record 10 down to 7", 1, "10", "7", 1 + 4},
        {"a start the instrument does not hold", 0, "5000", "0", 0},
        {"a start the instrument does not hold, parts", 2, "5000", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui = ToolScript();
        ASSERT_EQ(Export(c.journal, c.start, c.end), ToolOutcome::Succeeded) << m_ui.error();
        EXPECT_EQ(split_lines(Output(), "\r\n").size(), c.lines);
        EXPECT_EQ(m_ui.done, std::vector<wxString>{L"Экспорт завершен: Успешно"});
    }
}

// An empty journal: the window's exporter fails, the part-wise ones end well.
class ToolsEmpty : public Tools {
protected:
    sim::JournalFill Fill() const override
    {
        sim::JournalFill f;
        f.filled = 0;
        f.waves = 0;
        return f;
    }
};

TEST_F(ToolsEmpty, StatusEmptyEndsByTheExportersRule)
{
    const struct { int journal; const wchar_t* verdict; } cases[] = {
        {0, L"Экспорт завершен: Не успешно"}, {1, L"Экспорт завершен: Успешно"},
        {8, L"Экспорт завершен: Успешно"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        m_ui = ToolScript();
        Export(c.journal);
        EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        EXPECT_EQ(m_ui.done, std::vector<wxString>{wxString(c.verdict) + L"\nЖурнал пуст"});
        EXPECT_EQ(Output(), "");
    }
}

// A failed export leaves the file of that name as it was and nothing of its own.
TEST_F(Tools, ExportFailuresNameTheirStepAndLeaveTheFileAsItWas)
{
    struct Case {
        const char* name;
        int journal;
        std::function<void(sim::Qmt880&, sim::JournalWindow&)> fault;
        wxString error;
    };
    auto exception = [](uint16_t first, uint16_t last) {
        return [=](sim::Qmt880& q, sim::JournalWindow&) { q.add_exception_range(first, last); };
    };
    auto status_at_record = [](int k) {
        return [=](sim::Qmt880&, sim::JournalWindow& w) {
            sim::JournalWindowFaults f;
            f.error_at_record = k;
            w.set_faults(f);
        };
    };
    auto status_at_part = [](int k) {
        return [=](sim::Qmt880&, sim::JournalWindow& w) {
            sim::JournalWindowFaults f;
            f.error_at_part = k;
            w.set_faults(f);
        };
    };
    // A refused transfer says so under its step; an error status is the instrument's answer.
    auto refused = [](const wchar_t* step) { return wxString(step) + L"\nПрибор отказал в выполнении запроса"; };
    const Case cases[] = {
        {"command refused, one window", 0, exception(23205, 23205), refused(L"Ошибка выбора отдачи команды чтения")},
        {"command refused, parts", 1, exception(23205, 23205), refused(L"Ошибка отдачи команды чтения")},
        {"part not selected, parts", 1, exception(23207, 23207), refused(L"Ошибка выбора части записи журнала")},
        {"part not selected, waveforms", 8, exception(23207, 23207), refused(L"Ошибка выбора части волны")},
        {"status unreadable, one window", 0, exception(23206, 23206), refused(L"Ошибка чтения результата команды чтения")},
        {"status unreadable, parts", 2, exception(23206, 23206), refused(L"Ошибка чтения результата команды чтения")},
        {"status unreadable, waveforms", 8, exception(23206, 23206), refused(L"Ошибка чтения кода ошибки")},
        {"window unreadable, one window", 0, exception(23210, 23273), refused(L"Ошибка чтения результата команды чтения")},
        {"window unreadable, parts", 1, exception(23210, 23273), refused(L"Ошибка чтения дампа")},
        {"error status at record 3", 0, status_at_record(3), L"Ошибка чтения записей"},
        {"error status at record 3, parts", 1, status_at_record(3), L"Ошибка чтения записей"},
        {"error status in the second waveform", 8, status_at_part(192 + 5),
         L"Ошибка чтения записей, код ошибки 9"},
        {"error status in the first waveform", 8, status_at_part(100), L"Ошибка чтения записей, код ошибки 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst().clear_exception_ranges();
        m_window->set_faults(sim::JournalWindowFaults());
        c.fault(inst(), *m_window);
        m_ui = ToolScript();
        write_bytes(Path(), "kept");
        EXPECT_EQ(Export(c.journal), ToolOutcome::Failed);
        // One box: the verdict with its cause under it, no error box beside it.
        EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        EXPECT_EQ(m_ui.done, std::vector<wxString>{wxString(L"Экспорт завершен: Не успешно\n") + c.error});
        EXPECT_EQ(Output(), "kept");
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"out.csv"});
    }
    inst().clear_exception_ranges();
    EXPECT_EQ(toolfix::g_acquired, toolfix::g_released);
}

// An instrument that falls silent part-way through a tool: the user reads that it stopped
// answering and what became of the file (none, or the one there as it was); the step that
// failed goes to the log pane beside it. Every tool says it the same way.
TEST_F(Tools, AnInstrumentThatFallsSilentIsNamedWithWhatBecameOfTheFile)
{
    struct Case {
        const char* name;
        long silent_at; // the Progress call at which the instrument falls silent; -1 at the dump's second group
        std::function<bool(const wxString& path)> run;
        const wchar_t* step;
    };
    auto export_log = [this](int journal) {
        return [this, journal](const wxString& path) {
            JournalExportRequest r;
            r.journal = journal;
            r.path = path;
            return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
        };
    };
    const wxString dump_name = register_dump_name(device().m_serial);
    const Case cases[] = {
        {"export, one window", 3, export_log(0), L"Ошибка выбора отдачи команды чтения"},
        {"export, parts", 3, export_log(1), L"Ошибка выбора части записи журнала"},
        {"export, waveforms", 200, export_log(8), L"Ошибка выбора части волны"},
        {"EEPROM dump", 1,
         [this](const wxString& path) { return dump_memory(device(), MemoryKind::Eeprom, "0", "1024", path, m_ui); },
         L"Ошибка выбора читаемой записи"},
        {"waveform capture", 3, [this](const wxString& path) { return capture_wave_rt(device(), true, path, m_ui); },
         L"Ошибка выбора читаемой части волны"},
        {"register dump", -1,
         [this](const wxString& path) { return dump_registers(device(), wxFileName(path).GetPathWithSep(), m_ui); },
         L"Ошибка чтения QMTA_10SDFREQ"},
    };
    // A lost answer is given up after 200 ms rather than the library's half second.
    for (const Case& c : cases) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", a file there" : ", no file"));
            const wxString path = m_folder.path() + (c.silent_at < 0 ? dump_name : wxString("out.bin"));
            std::remove(path.fn_str());
            if (existing)
                write_bytes(path, "kept");
            inst().reset_faults();
            m_ui = ToolScript();
            // Answers are waited for generously until the silence begins (on this thread,
            // between transfers), and only 200 ms after.
            toolfix::g_answer_ms = c.silent_at < 0 ? 200 : 10000;
            m_ui.on_progress = [&](long call) {
                if (call == c.silent_at) {
                    inst().drop_replies(-1);
                    if (toolfix::g_ctx)
                        modbus_set_response_timeout(toolfix::g_ctx, 0, 200 * 1000);
                }
            };
            // Silent from its second group on: the dump asks for it only once it has heard
            // the first, however long that answer took, and retries the first until then.
            if (c.silent_at < 0)
                inst().fall_silent_at(16002);
            toolfix::g_acquired = toolfix::g_released = 0;
            EXPECT_FALSE(c.run(path));
            inst().reset_faults();
            // The export gives it in its closing box, the others in their error.
            const bool boxed = std::string(c.name).rfind("export", 0) == 0;
            EXPECT_EQ(boxed ? m_ui.box_causes() : m_ui.errors,
                      std::vector<wxString>{existing ? L"Прибор перестал отвечать. Файл не записан, прежний файл сохранен"
                                                     : L"Прибор перестал отвечать. Файл не записан"});
            if (boxed) {
                EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
            }
            EXPECT_NE(std::find(m_ui.details.begin(), m_ui.details.end(), wxString(c.step)), m_ui.details.end())
                << (m_ui.details.empty() ? wxString() : m_ui.details.front());
            EXPECT_EQ(read_bytes(path), existing ? "kept" : "");
            EXPECT_EQ(wxFileName::FileExists(path), existing);
            EXPECT_EQ(testsupport::files_in(m_folder.path()).size(), existing ? 1u : 0u);
            EXPECT_EQ(toolfix::g_acquired, 1);
            EXPECT_EQ(toolfix::g_released, 1);
        }
    }
    toolfix::g_answer_ms = 0;
}

// An instrument already gone when a tool starts: the tool's own text stays, and after it
// the user reads that the instrument does not answer and what became of the file; so too
// when something at its address takes the connection and never answers (a gateway with
// nothing behind it), the step that got no answer going to the log pane. A link that is
// only busy is not taken for a silent instrument. The export says it all in its closing box.
TEST_F(Tools, AnInstrumentGoneBeforeAToolStartsIsNamedWithWhatBecameOfTheFile)
{
    struct Tool {
        const char* name;
        std::function<bool(const wxString& path)> run;
        const wchar_t* text; // the tool's own first error
    };
    // "Выгрузить в CSV" as its command runs it: the file, the settings read again, the export.
    auto export_command = [this](const wxString& path) {
        AtomicFile file;
        if (!open_tool_file(file, path, m_ui) || !reread_export_settings(device(), file, m_ui))
            return false;
        JournalExportRequest r;
        r.path = path;
        return export_journal(device(), r, file, m_ui) == ToolOutcome::Succeeded;
    };
    const Tool tools[] = {
        {"export", export_command, L"Ошибка чтения настроек"},
        {"export, settings read before",
         [this](const wxString& path) {
             JournalExportRequest r;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         },
         L"Ошибка досупа к ресурсам модбас"},
        {"EEPROM dump", [this](const wxString& path) { return dump_memory(device(), MemoryKind::Eeprom, "0", "256", path, m_ui); },
         L"Ошибка доступа к ресурсам modbus"},
        {"card dump", [this](const wxString& path) { return dump_memory(device(), MemoryKind::Card, "0", "256", path, m_ui); },
         L"Ошибка досупа к ресурсам модбас"},
        {"waveform capture", [this](const wxString& path) { return capture_wave_rt(device(), true, path, m_ui); },
         L"Ошибка доступа к ресурсам modbus"},
        {"register dump",
         [this](const wxString& path) { return dump_registers(device(), wxFileName(path).GetPathWithSep(), m_ui); },
         L"Ошибка досупа к ресурсам модбас"},
    };
    struct Way {
        const char* name;
        std::function<void()> set;
        bool silent;
    };
    const std::string ip = toolfix::g_ip;
    const Way ways[] = {
        {"nothing answers at the address", [] { toolfix::g_ip = testsupport::loopback(9); }, true},
        {"the connection is taken and nothing answers", [this] { inst().drop_replies(-1); }, true},
        {"the link is busy", [] { toolfix::g_refuse = true; }, false},
    };
    // A lost answer is given up after 200 ms rather than the library's half second.
    toolfix::g_answer_ms = 200;
    const wxString dump_name = register_dump_name(device().m_serial);
    for (const Way& w : ways) {
        for (const Tool& t : tools) {
            for (bool existing : {true, false}) {
                SCOPED_TRACE(std::string(w.name) + ", " + t.name + (existing ? ", a file there" : ", no file"));
                const wxString path = m_folder.path() + (std::string(t.name) == "register dump" ? dump_name : wxString("out.bin"));
                std::remove(path.fn_str());
                if (existing)
                    write_bytes(path, "kept");
                m_ui = ToolScript();
                // Whatever a transfer before left is not the borrowing's finding.
                set_transfer_unanswered(!w.silent);
                w.set();
                EXPECT_FALSE(t.run(path));
                toolfix::g_ip = ip;
                toolfix::g_refuse = false;
                inst().reset_faults();
                std::vector<wxString> expected{t.text};
                if (w.silent)
                    expected.push_back(existing ? L"Прибор не отвечает. Файл не записан, прежний файл сохранен"
                                                : L"Прибор не отвечает. Файл не записан");
                else if (std::string(t.name) == "export")
                    expected.push_back(L"Ошибка досупа к ресурсам модбас"); // the settings read's cause
                if (std::string(t.name).rfind("export", 0) == 0) {
                    EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
                    EXPECT_EQ(m_ui.done.size(), 1u);
                    EXPECT_TRUE(!m_ui.done.empty() && m_ui.done[0].StartsWith(L"Экспорт завершен: Не успешно\n"));
                    EXPECT_EQ(m_ui.box_causes(), expected);
                } else {
                    EXPECT_EQ(m_ui.errors, expected);
                    EXPECT_TRUE(m_ui.done.empty());
                }
                EXPECT_EQ(read_bytes(path), existing ? "kept" : "");
                EXPECT_EQ(testsupport::files_in(m_folder.path()).size(), existing ? 1u : 0u);
            }
        }
    }
    toolfix::g_answer_ms = 0;
}

TEST_F(Tools, ExportRefusesBeforeBorrowingAndKeepsAnExistingFile)
{
    struct Case {
        const char* name;
        int journal;
        const char* start;
        const char* end;
        std::function<void(Device&)> setup;
        const wchar_t* error;
        bool borrows;
    };
    const Case cases[] = {
        {"start not a number", 0, "12a", "0", nullptr, L"Начальная запись", false},
        {"end too large", 0, "-1", "99999999999", nullptr, L"Конечная запись", false},
        {"record size 0", 5, "-1", "0", nullptr, L"Ошибка - журнал нулевой длины", false},
        {"no records", 4, "-1", "0", [](Device& d) { d.m_journal[4] = {0, 22}; },
         L"Ошибка - журнал нулевой длины", false},
        {"no waveform records", 8, "-1", "0", [](Device& d) { d.m_waveRecords = 0; },
         L"Ошибка - журнал нулевой длины", false},
        {"record longer than a map", 6, "-1", "0", [](Device& d) { d.m_journal[6] = {10, 300}; },
         L"Размер записи журнала больше 246 слов", false},
        {"link refused", 0, "-1", "0", [](Device&) { toolfix::g_refuse = true; },
         L"Ошибка досупа к ресурсам модбас", true},
        {"journal not selected", 0, "-1", "0", [this](Device&) { inst().add_exception_range(23200, 23200); },
         L"Ошибка выбора журнала\nПрибор отказал в выполнении запроса", true},
        {"start not selected", 0, "-1", "0", [this](Device&) { inst().add_exception_range(23201, 23204); },
         L"Ошибка выбора читаемой записи\nПрибор отказал в выполнении запроса", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t waves = device().m_waveRecords;
        const JournalTableEntry saved[2] = {device().m_journal[4], device().m_journal[6]};
        if (c.setup)
            c.setup(device());
        write_bytes(Path(), "kept");
        m_ui = ToolScript();
        toolfix::g_acquired = toolfix::g_released = 0;
        if (c.borrows) {
            // Once the instrument is reached for, the export ends in its closing box.
            EXPECT_EQ(Export(c.journal, c.start, c.end), ToolOutcome::Failed);
            EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
            EXPECT_EQ(m_ui.done, std::vector<wxString>{wxString(L"Экспорт завершен: Не успешно\n") + c.error});
        } else {
            EXPECT_EQ(Export(c.journal, c.start, c.end), ToolOutcome::NotRun);
            EXPECT_TRUE(m_ui.error().StartsWith(c.error)) << m_ui.error();
            EXPECT_TRUE(m_ui.done.empty());
        }
        EXPECT_EQ(toolfix::g_acquired, c.borrows ? 1 : 0);
        EXPECT_EQ(toolfix::g_released, c.borrows && !toolfix::g_refuse ? 1 : 0);
        EXPECT_EQ(Output(), "kept");
        toolfix::g_refuse = false;
        inst().clear_exception_ranges();
        device().m_waveRecords = waves;
        device().m_journal[4] = saved[0];
        device().m_journal[6] = saved[1];
    }
    // A file that did not exist is not left behind.
    std::remove(Path().fn_str());
    toolfix::g_refuse = true;
    EXPECT_EQ(Export(0), ToolOutcome::Failed);
    toolfix::g_refuse = false;
    EXPECT_FALSE(wxFileName::FileExists(Path()));
}

TEST_F(Tools, ExportCancelLeavesTheFileAsItWasAndGivesTheLinkBack)
{
    for (int journal : {0, 2, 8}) {
        SCOPED_TRACE(journal);
        write_bytes(Path(), "kept");
        m_ui = ToolScript();
        m_ui.cancel_at = journal == 8 ? 192 + 10 : 3; // waveforms report every part
        toolfix::g_acquired = toolfix::g_released = 0;
        EXPECT_EQ(Export(journal), ToolOutcome::Failed);
        EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        EXPECT_EQ(m_ui.done, std::vector<wxString>{L"Экспорт завершен: Не успешно"});
        EXPECT_EQ(Output(), "kept");
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"out.csv"});
        EXPECT_EQ(toolfix::g_released, 1);
    }
}

// Every tool file replaces only a plain file: a device node, a folder, a database or its
// journal is refused before the link is borrowed, with the path and the reason beside the
// message; a link keeps being a link and the file it leads to gets the output.
TEST_F(Tools, ToolFilesReplaceOnlyPlainFilesAndFollowLinks)
{
    using testsupport::Target;
    struct Tool {
        const char* name;
        std::function<bool(const wxString& folder, const wxString& path)> run;
        std::function<wxString()> file_name;
        bool named;   // the user names the file (the register dump only its folder)
    };
    const Tool tools[] = {
        {"journal export",
         [this](const wxString&, const wxString& path) {
             JournalExportRequest r;
             r.journal = 0;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         },
         [] { return wxString("out.csv"); }, true},
        {"EEPROM dump",
         [this](const wxString&, const wxString& path) {
             return dump_memory(device(), MemoryKind::Eeprom, "0", "256", path, m_ui);
         },
         [] { return wxString("out.bin"); }, true},
        {"waveform capture",
         [this](const wxString&, const wxString& path) { return capture_wave_rt(device(), true, path, m_ui); },
         [] { return wxString("wave.csv"); }, true},
        {"register dump",
         [this](const wxString& folder, const wxString&) { return dump_registers(device(), folder, m_ui); },
         [this] { return register_dump_name(device().m_serial); }, false},
    };
    int n = 0;
    for (const Tool& tool : tools) {
        for (const testsupport::TargetCase& c : testsupport::kTargetCases) {
            if (!tool.named && *c.suffix)
                continue;
            SCOPED_TRACE(std::string(tool.name) + ", " + c.name);
            const wxString folder = m_folder.path() + wxString::Format("t%d/", n++);
            ASSERT_TRUE(wxFileName::Mkdir(folder, 0700));
            const wxString path = testsupport::make_target(c.target, folder, tool.file_name() + c.suffix);
            const std::string before = testsupport::what_is_at(path);
            const std::vector<wxString> files = testsupport::files_in(folder);
            m_ui = ToolScript();
            toolfix::g_acquired = toolfix::g_released = 0;
            const bool ok = tool.run(folder, path);
            EXPECT_EQ(ok, c.refused == nullptr) << m_ui.error();
            EXPECT_EQ(testsupport::files_in(folder), files) << "nothing of the tool's own is left";
            if (c.refused) {
                ASSERT_EQ(m_ui.details.size(), 1u);
                EXPECT_EQ(m_ui.errors, std::vector<wxString>{L"Ошибка создания файла\n" + m_ui.details[0]});
                EXPECT_NE(m_ui.details[0].Find(c.refused), wxNOT_FOUND) << m_ui.details[0];
                EXPECT_NE(m_ui.details[0].Find(folder), wxNOT_FOUND) << m_ui.details[0];
                EXPECT_EQ(toolfix::g_acquired, 0);
                EXPECT_EQ(testsupport::what_is_at(path), before);
            } else if (c.target == Target::Link) {
                EXPECT_EQ(testsupport::what_is_at(path), before);
                const std::string written = testsupport::bytes_at(folder + "linked-file");
                EXPECT_GT(written.size(), 100u);
            } else {
                EXPECT_GT(testsupport::bytes_at(path).size(), 100u);
            }
        }
    }
    // A device the tool could write to in place is refused all the same.
    m_ui = ToolScript();
    JournalExportRequest r;
    r.journal = 0;
    r.path = "/dev/full";
    EXPECT_EQ(export_journal(device(), r, m_ui), ToolOutcome::NotRun);
    EXPECT_EQ(testsupport::what_is_at("/dev/full"), "char 1,7");
}

// A folder that cannot take a file: the message names the path and the system's reason
// under its text, the log pane keeps them, and the instrument is not asked for anything.
TEST_F(Tools, AFolderThatTakesNoFileIsNamedWithItsReason)
{
    testsupport::SmallDisk disk(64);
    ASSERT_TRUE(disk.mounted());
    ASSERT_TRUE(disk.ReadOnly());
    const struct {
        const char* name;
        wxString path;
        int error;
    } cases[] = {
        {"a read-only mount", disk.path() + "out.csv", EROFS},
        {"a folder that is not there", m_folder.path() + "no/such/folder.csv", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui = ToolScript();
        toolfix::g_acquired = 0;
        JournalExportRequest r;
        r.journal = 0;
        r.path = c.path;
        EXPECT_EQ(export_journal(device(), r, m_ui), ToolOutcome::NotRun);
        const wxString cause = wxString(L"Не удалось создать файл ") + c.path + ": " + wxSysErrorMsgStr(c.error);
        EXPECT_EQ(m_ui.errors, std::vector<wxString>{L"Ошибка создания файла\n" + cause});
        EXPECT_EQ(m_ui.details, std::vector<wxString>{cause});
        EXPECT_EQ(toolfix::g_acquired, 0);
        EXPECT_TRUE(inst().requests().empty());
    }
}

// A log long enough to fill a small disk many times over.
class ToolsLong : public Tools {
protected:
    std::vector<Shape> Shapes() const override
    {
        std::vector<Shape> shapes = Tools::Shapes();
        shapes.push_back({4, 400, 54, 1000});
        return shapes;
    }
};

// A disk that fills up ends the transfer at the first failed write: the instrument is not
// asked for the rest, the partial file goes and the message says why.
TEST_F(ToolsLong, AFullDiskEndsTheTransferAtTheFailedWrite)
{
    testsupport::SmallDisk disk(16);
    ASSERT_TRUE(disk.mounted());
    const wxString path = disk.path() + "out";
    struct Case {
        const char* name;
        std::function<bool()> run;
        int counted;       // the register whose writes count the records or parts asked for
        size_t asked;
        bool boxed = false; // the cause is given in the closing box
    };
    const Case cases[] = {
        {"journal export of 400 records",
         [&] {
             JournalExportRequest r;
             r.journal = 4;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         },
         REG_LOG_CMD, 400, true},
        {"waveform capture of 192 parts", [&] { return capture_wave_rt(device(), true, path, m_ui); },
         REG_WAVE_RT_N_PART, 192},
        {"card dump of 320 windows",
         [&] { return dump_memory(device(), MemoryKind::Card, "0", "40960", path, m_ui); }, REG_LOG_CMD, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui = ToolScript();
        inst().clear_requests();
        EXPECT_FALSE(c.run());
        size_t asked = 0;
        for (const auto& w : Writes())
            asked += w.first == c.counted;
        EXPECT_LT(asked, c.asked / 2) << "the transfer went on after the disk was full";
        const std::vector<wxString> said = c.boxed ? m_ui.box_causes() : m_ui.errors;
        ASSERT_FALSE(said.empty());
        EXPECT_TRUE(said.back().StartsWith(wxString(L"Ошибка записи файла ") + path)) << said.back();
        EXPECT_NE(said.back().Find(wxSysErrorMsgStr(ENOSPC)), wxNOT_FOUND) << said.back();
        EXPECT_TRUE(said.back().EndsWith(L". Файл не записан")) << said.back();
        EXPECT_TRUE(testsupport::files_in(disk.path()).empty());
    }
    EXPECT_FALSE(m_wave->locked());
}

TEST_F(Tools, ACommandThatNeverEndsTimesOut)
{
    sim::JournalWindowFaults f;
    f.never_clear = true;
    m_window->set_faults(f);
    EXPECT_EQ(Export(0), ToolOutcome::Failed);
    EXPECT_EQ(m_ui.done, std::vector<wxString>{L"Экспорт завершен: Не успешно\nТаймаут команды чтения"});
    size_t polls = 0;
    for (const sim::Request& r : inst().requests())
        polls += r.function == 3 && r.address == REG_LOG_CMD;
    EXPECT_EQ(polls, 1499u);
}

TEST_F(Tools, TheLongWaitAsksAgainAfterEveryFurtherRound)
{
    sim::JournalWindowFaults f;
    f.never_clear = true;
    m_window->set_faults(f);
    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(toolfix::g_ip), 502, ctx), LINK_OK);
    int asked = 0;
    LogCommandPoll poll;
    poll.limit = 0;
    poll.ask_every = 5;
    poll.give_up = [&] { return ++asked == 3; };
    uint16_t status = 0;
    unsigned pauses = 0;
    EXPECT_EQ(log_command(ctx, device().m_fw, LOG_CMD_RECORD, poll, status, &pauses), LogCommandStep::TimedOut);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(pauses, 15u);
    // Cleared at a later read: done, with the status.
    f.never_clear = false;
    f.clear_at_read = 7;
    m_window->set_faults(f);
    asked = 0;
    EXPECT_EQ(log_command(ctx, device().m_fw, LOG_CMD_RECORD, poll, status, &pauses), LogCommandStep::Done);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(status, LOG_STATUS_INVALRECID); // no record 0
    CloseModbus(ctx);
}

TEST_F(Tools, AFormatTheInstrumentTakesEmptiesTheJournalWindow)
{
    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(toolfix::g_ip), 502, ctx), LINK_OK);
    ASSERT_EQ(modbus_write_register(ctx, REG_LOG_CMD, LOG_CMD_FORMAT_CARD), 1);
    // The format runs its course (a fifth of a second) before the export starts.
    uint16_t command = LOG_CMD_FORMAT_CARD;
    for (int i = 0; i < 500 && command != 0; ++i) {
        wxMilliSleep(10);
        ASSERT_EQ(modbus_read_registers(ctx, REG_LOG_CMD, 1, &command), 1);
    }
    CloseModbus(ctx);
    ASSERT_EQ(command, 0) << "the format did not end within 5 s";
    Export(0);
    EXPECT_EQ(m_ui.box_causes(), std::vector<wxString>{L"Журнал пуст"});
    ASSERT_TRUE(dump_memory(device(), MemoryKind::Card, "0", "256", m_folder.path() + "c.bin", m_ui));
    EXPECT_EQ(read_bytes(m_folder.path() + "c.bin"), std::string(256, '\xFF'));
}

TEST_F(Tools, ParsesWholeNumbersThatFit)
{
    const struct { const char* text; bool ok; int32_t value; } cases[] = {
        {"0", true, 0}, {"-1", true, -1}, {" 42 ", true, 42}, {"+7", true, 7},
        {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"", false, 0}, {"-", false, 0}, {"1e3", false, 0},
        {"12a", false, 0}, {"3.5", false, 0}, {"99999999999999999999", false, 0}};
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(parse_int32(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    const struct { int selection; const char* sep; } seps[] = {{0, " "}, {1, "\t"}, {2, ","}, {3, ";"}, {9, ";"}};
    for (const auto& s : seps)
        EXPECT_EQ(wxString(1, export_separator(s.selection)), s.sep);
}

// ---- EEPROM and card dumps ----

TEST_F(Tools, DumpsCopyTheMemoryWindowByWindow)
{
    const std::vector<uint8_t>& eeprom = m_window->eeprom();
    const std::vector<uint8_t>& card = m_window->memory();
    const std::string whole_card(card.begin(), card.begin() + (card.size() / 128) * 128);
    // The memory ends before the length asked for: the closing box says how much was read.
    auto shortfall = [](size_t read, const wchar_t* bytes, const char* asked, size_t end) {
        return wxString::Format(L"\nПрочитано %zu %s из %s: прибор не отдает данных с адреса %zu", read, bytes, asked, end);
    };
    const struct {
        const char* name;
        MemoryKind kind;
        const char* start;
        const char* length;
        std::string expected;
        wxString note;
    } cases[] = {
        {"defaults", MemoryKind::Eeprom, "0", "8192", std::string(eeprom.begin(), eeprom.begin() + 8192), ""},
        {"less than a window", MemoryKind::Eeprom, "256", "5", std::string(eeprom.begin() + 256, eeprom.begin() + 384), ""},
        {"a length of 0", MemoryKind::Eeprom, "0", "0", std::string(eeprom.begin(), eeprom.begin() + 128), ""},
        {"the remainder dropped", MemoryKind::Eeprom, "128", "300", std::string(eeprom.begin() + 128, eeprom.begin() + 384), ""},
        {"past the end: ends at it", MemoryKind::Eeprom, "16000", "8192",
         std::string(eeprom.begin() + 16000, eeprom.begin() + 16000 + 3 * 128), shortfall(384, L"байта", "8192", 16384)},
        {"a million bytes of a smaller EEPROM", MemoryKind::Eeprom, "0", "1000000",
         std::string(eeprom.begin(), eeprom.end()), shortfall(eeprom.size(), L"байта", "1000000", eeprom.size())},
        // 84096 bytes of this instrument's journal image.
        {"the whole card is the journal image", MemoryKind::Card, "0", "2000000000", whole_card,
         shortfall(whole_card.size(), L"байт", "2000000000", whole_card.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui = ToolScript();
        const wxString path = m_folder.path() + "dump.bin";
        EXPECT_TRUE(dump_memory(device(), c.kind, c.start, c.length, path, m_ui)) << m_ui.error();
        EXPECT_TRUE(read_bytes(path) == c.expected) << read_bytes(path).size() << " bytes";
        EXPECT_EQ(m_ui.done, std::vector<wxString>{(c.kind == MemoryKind::Card ? L"успешно: Чтение SD завершено"
                                                                               : L"успешно: Чтение EEPROM завершено") +
                                                   c.note});
        EXPECT_EQ(m_ui.titles, std::vector<wxString>{c.kind == MemoryKind::Card ? L"Идет экспорт SD" : L"Идет экспорт eeprom"});
    }
    // Neither dump touches the journal choice or the part.
    for (const auto& w : Writes())
        EXPECT_TRUE(w.first == REG_LOGREAD_RECID || w.first == REG_LOG_CMD) << w.first;
}

TEST_F(Tools, DumpAsksForEachWindowInTurn)
{
    ASSERT_TRUE(dump_memory(device(), MemoryKind::Card, "1024", "256", m_folder.path() + "d.bin", m_ui));
    std::vector<std::pair<int, int>> seen;
    for (const sim::Request& r : inst().requests())
        seen.emplace_back(r.function, r.address);
    const std::vector<std::pair<int, int>> expected = {
        {16, REG_LOGREAD_RECID}, {6, REG_LOG_CMD}, {3, REG_LOG_CMD}, {3, REG_LOG_CMDERR}, {3, REG_LOG_RECORD},
        {16, REG_LOGREAD_RECID}, {6, REG_LOG_CMD}, {3, REG_LOG_CMD}, {3, REG_LOG_CMDERR}, {3, REG_LOG_RECORD}};
    EXPECT_EQ(seen, expected);
    const auto requests = inst().requests();
    EXPECT_EQ(requests[0].values, (std::vector<uint16_t>{0, 0, 0, 1024}));
    EXPECT_EQ(requests[5].values, (std::vector<uint16_t>{0, 0, 0, 1152}));
    EXPECT_EQ(requests[1].values, std::vector<uint16_t>{LOG_CMD_CARD});
}

// A dump that fails or is cancelled leaves the file of that name as it was.
TEST_F(Tools, DumpFailuresAndCancel)
{
    struct Case {
        const char* name;
        MemoryKind kind;
        const char* start;
        const char* length;
        std::function<void()> fault;
        long cancel_at;
        const wchar_t* error; // null: none
        bool borrows;
    };
    auto status = [this](int k, uint16_t s) {
        return [=] {
            sim::JournalWindowFaults f;
            f.error_at_window = k;
            f.error_status = s;
            m_window->set_faults(f);
        };
    };
    const Case cases[] = {
        {"negative length", MemoryKind::Eeprom, "0", "-128", nullptr, -1, L"Длина записи не может быть отрицательной", false},
        {"address not a number", MemoryKind::Card, "0x10", "128", nullptr, -1, L"Начальный адрес", false},
        {"length not a number", MemoryKind::Card, "0", "", nullptr, -1, L"Длина записи", false},
        {"link refused, EEPROM", MemoryKind::Eeprom, "0", "256", [] { toolfix::g_refuse = true; }, -1,
         L"Ошибка доступа к ресурсам modbus", true},
        {"link refused, card", MemoryKind::Card, "0", "256", [] { toolfix::g_refuse = true; }, -1,
         L"Ошибка досупа к ресурсам модбас", true},
        {"address not written", MemoryKind::Eeprom, "0", "256", [this] { inst().add_exception_range(23201, 23204); }, -1,
         L"Ошибка выбора читаемой записи", true},
        {"command refused, EEPROM", MemoryKind::Eeprom, "0", "256", [this] { inst().add_exception_range(23205, 23205); }, -1,
         L"Ошибка выбора отдачи команды чтения EEPROM", true},
        {"command refused, card", MemoryKind::Card, "0", "256", [this] { inst().add_exception_range(23205, 23205); }, -1,
         L"Ошибка выбора отдачи команды чтения SD", true},
        {"status unreadable", MemoryKind::Card, "0", "256", [this] { inst().add_exception_range(23206, 23206); }, -1,
         L"Ошибка чтения результата команды чтения", true},
        {"window unreadable, card", MemoryKind::Card, "0", "256", [this] { inst().add_exception_range(23210, 23273); }, -1,
         L"Ошибка чтения результата команды чтения SD", true},
        {"window unreadable, EEPROM", MemoryKind::Eeprom, "0", "256", [this] { inst().add_exception_range(23210, 23273); }, -1,
         L"Ошибка чтения результата команды чтения eeprom", true},
        {"journal empty at the first window", MemoryKind::Card, "0", "512", status(1, 4), -1, L"Журнал пуст", true},
        {"error status at the third window", MemoryKind::Card, "0", "512", status(3, 9), -1, L"Ошибка чтения записей", true},
        {"cancel at the third window", MemoryKind::Eeprom, "0", "1024", nullptr, 2, nullptr, true},
        {"a card that ends before the start address", MemoryKind::Card, "2000000000", "8192", nullptr, -1,
         L"Прочитано 0 байт из 8192: прибор не отдает данных с адреса 2000000000. Файл не записан", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst().clear_exception_ranges();
        m_window->set_faults(sim::JournalWindowFaults());
        toolfix::g_refuse = false;
        toolfix::g_acquired = toolfix::g_released = 0;
        if (c.fault)
            c.fault();
        m_ui = ToolScript();
        m_ui.cancel_at = c.cancel_at;
        const wxString path = m_folder.path() + "d.bin";
        write_bytes(path, "kept");
        EXPECT_FALSE(dump_memory(device(), c.kind, c.start, c.length, path, m_ui));
        if (c.error) {
            EXPECT_TRUE(m_ui.error().StartsWith(c.error)) << m_ui.error();
        } else {
            EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        }
        EXPECT_TRUE(m_ui.done.empty());
        EXPECT_EQ(read_bytes(path), "kept");
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"d.bin"});
        EXPECT_EQ(toolfix::g_acquired, c.borrows ? 1 : 0);
        EXPECT_EQ(toolfix::g_released, c.borrows && !toolfix::g_refuse ? 1 : 0);
    }
    toolfix::g_refuse = false;
    inst().clear_exception_ranges();
}

// ---- real-time waveform ----

std::string expected_csv(const std::vector<uint16_t>& wave)
{
    std::ostringstream out;
    for (unsigned k = 0; k < WAVE_RT_WORDS; k += 6) {
        for (unsigned c = 0; c < 6; ++c)
            out << static_cast<int16_t>(wave[k + c]) << (c < 5 ? ";" : "\n");
    }
    out << wave[WAVE_RT_WORDS] << ";" << wave[WAVE_RT_WORDS + 1] << ";" << wave[WAVE_RT_WORDS + 2] << "\n";
    return out.str();
}

std::string expected_bin(const std::vector<uint16_t>& wave)
{
    std::string out;
    for (uint16_t w : wave) {
        out.push_back(static_cast<char>(w & 0xFF));
        out.push_back(static_cast<char>(w >> 8));
    }
    return out;
}

TEST_F(Tools, WaveformCaptureWritesEveryPartAndUnlocks)
{
    for (bool csv : {true, false}) {
        SCOPED_TRACE(csv);
        inst().clear_requests();
        m_ui = ToolScript();
        const wxString path = m_folder.path() + "wave";
        ASSERT_TRUE(capture_wave_rt(device(), csv, path, m_ui)) << m_ui.error();
        const std::vector<uint16_t> wave = m_wave->frozen();
        ASSERT_EQ(wave.size(), WAVE_RT_WORDS + 3);
        const std::string file = read_bytes(path);
        if (csv) {
            EXPECT_TRUE(file == expected_csv(wave));
            EXPECT_NE(file.find('-'), std::string::npos);
            EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2049);
        } else {
            EXPECT_EQ(file.size(), 24582u);
            EXPECT_TRUE(file == expected_bin(wave));
        }
        EXPECT_FALSE(m_wave->locked());
        EXPECT_EQ(m_ui.done, std::vector<wxString>{L"успешно: Чтение волны RT завершено"});
        EXPECT_EQ(m_ui.ranges, std::vector<uint64_t>{192});
        // Part numbers 0..191, each before the command that places it.
        std::vector<int> parts;
        for (const auto& w : Writes())
            if (w.first == REG_WAVE_RT_N_PART)
                parts.push_back(w.second);
        ASSERT_EQ(parts.size(), 192u);
        for (int i = 0; i < 192; ++i)
            EXPECT_EQ(parts[i], i);
        const auto w = Writes();
        EXPECT_EQ(w.front(), std::make_pair(int(REG_WAVE_RT_CMD), 1));
        EXPECT_EQ(w.back(), std::make_pair(int(REG_WAVE_RT_CMD), 3));
    }
    EXPECT_EQ(m_wave->locks(), 2);
    EXPECT_EQ(m_wave->unlocks(), 2);
}

TEST_F(Tools, WaveformCaptureFailuresUnlockOnceFrozen)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::vector<bool> answers;
        long cancel_at;
        std::vector<wxString> errors;
        int locks, unlocks;
    };
    auto faults = [this](sim::WaveRtFaults f) { return [=] { m_wave->set_faults(f); }; };
    sim::WaveRtFaults refuse_lock; refuse_lock.refuse_lock = true;
    sim::WaveRtFaults part7; part7.error_at_part = 7;
    sim::WaveRtFaults refuse_unlock; refuse_unlock.refuse_unlock = true;
    const Case cases[] = {
        {"link refused", [] { toolfix::g_refuse = true; }, {}, -1, {L"Ошибка доступа к ресурсам modbus"}, 0, 0},
        {"lock state unreadable", [this] { inst().add_exception_range(23302, 23302); }, {}, -1,
         {L"Ошибка проверки на ошибочный LOCK", L"Прибор отказал в выполнении запроса"}, 0, 0},
        {"frozen already, left as it is", [this] { m_wave->freeze(); }, {false}, -1, {}, 0, 0},
        {"frozen already, released first", [this] { m_wave->freeze(); }, {true}, -1, {}, 1, 2},
        {"freeze refused", faults(refuse_lock), {}, -1, {L"Ошибка отдачи команды блокировки волны"}, 1, 0},
        {"part 7 refused", faults(part7), {}, -1, {L"Ошибка чтения волны"}, 1, 1},
        {"part not selected", [this] { inst().add_exception_range(23303, 23303); }, {}, -1,
         {L"Ошибка выбора читаемой части волны", L"Прибор отказал в выполнении запроса"}, 1, 1},
        {"window unreadable", [this] { inst().add_exception_range(23210, 23273); }, {}, -1,
         {L"Ошибка чтения результата команды чтения волны", L"Прибор отказал в выполнении запроса"}, 1, 1},
        {"frequencies unreadable", [this] { inst().add_exception_range(23304, 23306); }, {}, -1,
         {L"Ошибка чтения частот", L"Прибор отказал в выполнении запроса"}, 1, 1},
        {"cancel at part 5", nullptr, {}, 5, {}, 1, 1},
        {"unlock refused", faults(refuse_unlock), {}, -1, {L"Ошибка разблокировки волны"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst().clear_exception_ranges();
        toolfix::g_refuse = false;
        toolfix::g_acquired = toolfix::g_released = 0;
        m_wave->reset();
        if (c.fault)
            c.fault();
        const int locks_before = m_wave->locks(), unlocks_before = m_wave->unlocks();
        m_ui = ToolScript();
        m_ui.answers = c.answers;
        m_ui.cancel_at = c.cancel_at;
        const wxString path = m_folder.path() + "w.csv";
        write_bytes(path, "kept");
        const bool ok = capture_wave_rt(device(), true, path, m_ui);
        EXPECT_EQ(ok, c.name == std::string("frozen already, released first") ||
                          c.name == std::string("unlock refused"));
        EXPECT_EQ(m_ui.errors, c.errors);
        EXPECT_EQ(m_wave->locks() - locks_before, c.locks);
        EXPECT_EQ(m_wave->unlocks() - unlocks_before, c.unlocks);
        // Only a whole capture replaces the file.
        EXPECT_EQ(read_bytes(path) == "kept", !ok);
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"w.csv"});
        EXPECT_EQ(toolfix::g_released, toolfix::g_refuse ? 0 : 1);
    }
    toolfix::g_refuse = false;
    inst().clear_exception_ranges();
}

namespace {

// Runs `then` on the instrument's side when a read first touches `address`: a fault that
// sets in at a step that no progress call comes before.
class OnFirstRead : public sim::Qmt880Part {
public:
    OnFirstRead(uint16_t address, std::function<void()> then) : m_address(address), m_then(std::move(then)) {}
    void before_read(sim::Qmt880&, unsigned first, unsigned end) override
    {
        if (!m_then || first > m_address || end <= m_address)
            return;
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        then();
    }

private:
    uint16_t m_address;
    std::function<void()> m_then;
};

} // namespace

// Wherever the capture fails, a waveform it may have frozen is given back: its freeze
// written, or written without an answer, or never finished. A refusal reads as every
// tool's does, its step above "Прибор отказал в выполнении запроса"; a failed unlock
// names the unlock; the earlier file stays unless the capture is whole.
TEST_F(Tools, ACaptureGivesBackEveryWaveformItMayHaveFrozen)
{
    const wxString refused = L"Прибор отказал в выполнении запроса";
    const wxString lock_failed = L"Ошибка отдачи команды блокировки волны";
    const wxString unlock_failed = L"Ошибка разблокировки волны";
    const wxString silent = L"Прибор перестал отвечать. Файл не записан, прежний файл сохранен";
    // The answer waits: none of a refusal can outlast the long one, and a refusal is asked
    // once; a silence needs only the short one.
    constexpr int kLong = 10000, kFailure = 1000, kShort = 200;
    auto refuse = [this](uint16_t first, uint16_t last, int code) {
        return [this, first, last, code] { inst().add_exception_range(first, last, code); };
    };
    auto wave_faults = [this](sim::WaveRtFaults f) { return [this, f] { m_wave->set_faults(f); }; };
    sim::WaveRtFaults refuse_unlock;
    refuse_unlock.refuse_unlock = true;
    sim::WaveRtFaults never_clear;
    never_clear.never_clear = true;
    struct Case {
        const char* name;
        bool frozen_before;           // another client froze the waveform; the user releases it
        std::function<void()> fault;  // before the capture
        long at_progress;             // or at this progress call (-1: none)
        int answer_ms;
        std::vector<wxString> errors;
        bool left_locked;             // only an unlock that was not carried out leaves it
        bool unlock_asked = true;
        bool whole = false;           // the capture completes and replaces the file
    };
    const Case cases[] = {
        {"found frozen: the unlock refused (4)", true, refuse(23300, 23300, 4), -1, kLong,
         {unlock_failed, refused}, true},
        {"found frozen: the unlock's result refused", true, refuse(23301, 23301, 2), -1, kLong,
         {unlock_failed, refused}, false},
        {"found frozen: the unlock ends in an error", true, wave_faults(refuse_unlock), -1, kLong,
         {unlock_failed}, true},
        {"found frozen: no answer to the unlock", true, [this] { inst().fall_silent_at(23300); }, -1, kShort,
         {silent}, false},
        {"the freeze refused (4): nothing to give back", false, refuse(23300, 23300, 4), -1, kLong,
         {lock_failed, refused}, false, false},
        {"the freeze's result refused", false, refuse(23301, 23301, 2), -1, kLong,
         {lock_failed, refused, unlock_failed, refused}, false},
        {"no answer to the freeze", false, [this] { inst().fall_silent_at(23300); }, -1, kShort, {silent}, false},
        {"the freeze never finishes", false, wave_faults(never_clear), -1, kLong,
         {L"Таймаут команды", lock_failed, L"Таймаут команды", unlock_failed}, false},
        {"the first part not selected", false, refuse(23303, 23303, 2), -1, kLong,
         {L"Ошибка выбора читаемой части волны", refused}, false},
        {"the first part's window refused", false, refuse(23210, 23273, 2), -1, kLong,
         {L"Ошибка чтения результата команды чтения волны", refused}, false},
        {"part 5's result refused", false, refuse(23301, 23301, 2), 5, kLong,
         {L"Ошибка чтения волны", refused, unlock_failed, refused}, false},
        {"the unlock after the last part refused", false,
         [this, refuse] { inst().attach(std::make_shared<OnFirstRead>(23304, refuse(23300, 23300, 2))); }, -1, kLong,
         {unlock_failed, refused}, true, true, true},
        // The whole waveform is read at the second's wait, which a busy machine's answers
        // keep within.
        {"the unlock after the last part gets no answer", false,
         [this] { inst().attach(std::make_shared<OnFirstRead>(23304, [this] { inst().fall_silent_at(23300); })); },
         -1, kFailure, {unlock_failed}, false, true, true},
    };
    const wxString path = m_folder.path() + "w.csv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst().reset_faults();
        inst().clear_exception_ranges();
        inst().clear_requests();
        m_wave->reset();
        if (c.frozen_before)
            m_wave->freeze();
        write_bytes(path, "kept");
        toolfix::g_answer_ms = c.answer_ms;
        toolfix::g_acquired = toolfix::g_released = 0;
        m_ui = ToolScript();
        if (c.fault && c.at_progress < 0)
            c.fault();
        m_ui.on_progress = [&](long call) {
            if (call == c.at_progress)
                c.fault();
        };
        const bool ok = capture_wave_rt(device(), true, path, m_ui);
        inst().reset_faults();
        inst().clear_exception_ranges();
        EXPECT_EQ(ok, c.whole);
        EXPECT_EQ(m_ui.errors, c.errors);
        EXPECT_EQ(m_ui.done, c.whole ? std::vector<wxString>{L"успешно: Чтение волны RT завершено"}
                                     : std::vector<wxString>{});
        EXPECT_EQ(m_wave->locked(), c.left_locked);
        // The unlock that the instrument saw written, carried out or not.
        bool unlock_asked = false;
        for (const auto& w : Writes())
            unlock_asked |= w == std::make_pair(int(REG_WAVE_RT_CMD), int(WAVE_RT_UNLOCK));
        EXPECT_EQ(unlock_asked, c.unlock_asked);
        EXPECT_EQ(read_bytes(path) == "kept", !c.whole);
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"w.csv"});
        EXPECT_EQ(toolfix::g_acquired, 1);
        EXPECT_EQ(toolfix::g_released, 1);
    }
    toolfix::g_answer_ms = 0;
    m_wave->reset();
}

// A termination request (the program asked to end) that arrives while a tool runs ends it
// where a confirmed cancel at the same step would: the same closing words, the file left
// as it was, the link given back, a frozen waveform unlocked, and no request after it. The
// request comes in during the progress window's answer, as a signal is handled there.
TEST_F(Tools, ATerminationRequestEndsEachToolAsItsCancelDoes)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    const wxString path = m_folder.path() + "out";
    struct Case {
        const char* name;
        long at;   // the Progress call (from 0) during which the request comes
        std::function<bool()> run;
        bool busy = false;   // the instrument never finishes the command it is given
    } const cases[] = {
        {"CSV export, one-window records", 3, [&] {
             JournalExportRequest r;
             r.journal = 0;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         }},
        {"CSV export, records in parts", 3, [&] {
             JournalExportRequest r;
             r.journal = 2;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         }},
        {"CSV export, waveforms", 202, [&] {
             JournalExportRequest r;
             r.journal = 8;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         }},
        // The first look of the window while the instrument works on the first part.
        {"CSV export, waveforms, the instrument busy", 1, [&] {
             JournalExportRequest r;
             r.journal = 8;
             r.path = path;
             return export_journal(device(), r, m_ui) == ToolOutcome::Succeeded;
         }, true},
        {"EEPROM dump", 2, [&] { return dump_memory(device(), MemoryKind::Eeprom, "0", "1024", path, m_ui); }},
        {"card dump", 4, [&] { return dump_memory(device(), MemoryKind::Card, "0", "2048", path, m_ui); }},
        {"waveform capture", 5, [&] { return capture_wave_rt(device(), true, path, m_ui); }},
    };
    // What a run left: its answer, the steps shown, its words, the file, the link and the
    // waveform's lock, and the requests after its last progress step.
    struct Seen {
        bool ok;
        size_t steps;
        std::vector<wxString> done, errors;
        std::string file;
        int released;
        bool locked;
        size_t requests;
    };
    auto run = [&](const Case& c, bool terminate) {
        sim::JournalWindowFaults faults;
        faults.never_clear = c.busy;
        m_window->set_faults(faults);
        write_bytes(path, "kept");
        m_wave->reset();
        inst().clear_requests();
        toolfix::g_acquired = toolfix::g_released = 0;
        m_ui = ToolScript();
        size_t requests_at = 0;
        if (terminate) {
            m_ui.on_progress = [&](long k) {
                if (k == c.at)
                    g_terminating = true;
                requests_at = inst().requests().size();
            };
        } else {
            m_ui.cancel_at = c.at;
            m_ui.on_progress = [&](long) { requests_at = inst().requests().size(); };
        }
        const bool ok = c.run();
        g_terminating = false;
        m_window->set_faults(sim::JournalWindowFaults());
        return Seen{ok, m_ui.values.size(), m_ui.done, m_ui.errors, read_bytes(path),
                    toolfix::g_released, m_wave->locked(), inst().requests().size() - requests_at};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen cancelled = run(c, false);
        const Seen terminated = run(c, true);
        EXPECT_FALSE(cancelled.ok);
        EXPECT_EQ(cancelled.steps, static_cast<size_t>(c.at) + 1);
        EXPECT_FALSE(terminated.ok);
        EXPECT_EQ(terminated.steps, cancelled.steps) << "the tool went on after the request";
        EXPECT_EQ(terminated.done, cancelled.done);
        EXPECT_EQ(terminated.errors, cancelled.errors);
        EXPECT_EQ(terminated.file, "kept");
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{"out"});
        EXPECT_EQ(terminated.released, 1);
        EXPECT_FALSE(terminated.locked);
        EXPECT_EQ(terminated.requests, cancelled.requests);
    }
}

// The register dump shows no progress window, yet it asks between its reads, as every
// tool asks at its steps: a termination request ends it there as a failed dump ends, with
// no file of its own and an earlier one kept, the link given back and no read after it.
// Asked before its first read too: the request may have come while the borrowing waited.
TEST_F(Tools, ATerminationRequestEndsTheRegisterDumpBetweenItsReads)
{
    struct Clear {
        ~Clear() { g_terminating = false; }
    } clear;
    const wxString name = register_dump_name(device().m_serial);
    const wxString path = m_folder.path() + name;
    {
        SCOPED_TRACE("no request");
        m_ui = ToolScript();
        ASSERT_TRUE(dump_registers(device(), m_folder.path(), m_ui));
        EXPECT_GT(m_ui.values.size(), 20u) << "it asks before each read";
    }
    const size_t asks = m_ui.values.size();
    for (long at : {0L, 3L, static_cast<long>(asks) - 1}) {
        SCOPED_TRACE(at);
        write_bytes(path, "kept");
        inst().clear_requests();
        toolfix::g_acquired = toolfix::g_released = 0;
        m_ui = ToolScript();
        size_t requests_at = 0;
        m_ui.on_progress = [&](long k) {
            if (k == at)
                g_terminating = true;
            requests_at = inst().requests().size();
        };
        EXPECT_FALSE(dump_registers(device(), m_folder.path(), m_ui));
        g_terminating = false;
        EXPECT_EQ(m_ui.values.size(), static_cast<size_t>(at) + 1) << "the dump went on after the request";
        EXPECT_EQ(inst().requests().size(), requests_at) << "a read after the request";
        EXPECT_TRUE(m_ui.titles.empty()) << "a window the dump does not have";
        EXPECT_TRUE(m_ui.errors.empty()) << m_ui.error();
        EXPECT_TRUE(m_ui.done.empty());
        EXPECT_EQ(read_bytes(path), "kept");
        EXPECT_EQ(testsupport::files_in(m_folder.path()), std::vector<wxString>{name});
        EXPECT_EQ(toolfix::g_released, 1);
    }
}

TEST_F(Tools, TheCommandHandShakeAllowsExactly1499Readings)
{
    modbus_t* ctx = nullptr;
    ASSERT_EQ(OpenModbusTcp(wxString(toolfix::g_ip), 502, ctx), LINK_OK);
    const struct { int clear_at; int result; const wchar_t* error; } cases[] = {
        {1499, 0, nullptr}, {1500, -1, L"Таймаут команды"}};
    for (const auto& c : cases) {
        sim::WaveRtFaults f;
        f.clear_at_read = c.clear_at;
        m_wave->set_faults(f);
        m_ui = ToolScript();
        EXPECT_EQ(SendCommand(ctx, device().m_fw, WAVE_RT_LOCK, m_ui), c.result) << c.clear_at;
        EXPECT_EQ(m_ui.errors.empty(), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(m_ui.error(), c.error);
        }
    }
    CloseModbus(ctx);
}

// ---- analysis switch, cycle counter, register dump ----

TEST_F(Tools, AnalysisCodeAndCycleCounter)
{
    EXPECT_TRUE(write_analyse_code(device(), ANALYSE_SERVICE_CODE, m_ui));
    EXPECT_EQ(device().m_analyseCode, ANALYSE_SERVICE_CODE);
    EXPECT_EQ(inst().get(REG_ANALYSE_CODE), ANALYSE_SERVICE_CODE);
    EXPECT_TRUE(write_analyse_code(device(), 0, m_ui));
    EXPECT_EQ(inst().get(REG_ANALYSE_CODE), 0);
    EXPECT_TRUE(ResetCircle(device(), m_ui));
    const uint32_t fw = device().m_fw;
    device().m_fw = 0x10C06;
    EXPECT_TRUE(ResetCircle(device(), m_ui));
    device().m_fw = fw;
    // The instrument answers a write before it acts on it, under its image lock: reading a
    // register waits until it has.
    inst().get(REG_RESET_CIRCLE);
    EXPECT_EQ(m_wave->cycle_resets(), (std::vector<uint16_t>{1, 0}));
    EXPECT_TRUE(m_ui.errors.empty());

}

// A command that is not written names its cause after its own text: a refusal, or an
// instrument that does not answer (itself, or a gateway's word for it); a link not had
// says so only when the instrument could not be reached.
TEST_F(Tools, ACommandNotWrittenSaysWhy)
{
    const wxString refused = L"Прибор отказал в выполнении запроса";
    const wxString silent = L"Прибор не отвечает";
    const wxString not_written = L"Ошибка записи команды";
    const wxString no_link = L"Ошибка досупа к ресурсам модбас";
    auto refuse = [this](int code) {
        return [this, code] {
            inst().add_exception_range(REG_ANALYSE_CODE, REG_ANALYSE_CODE, code);
            inst().add_exception_range(REG_RESET_CIRCLE, REG_RESET_CIRCLE, code);
        };
    };
    // The link's answer wait. A refusal must never be taken for a silence however busy the
    // machine: it is waited for long, and asked once. A gateway's word for silence means
    // silence whenever it comes, and a lost answer is given up after 200 ms.
    constexpr int kLong = 10000, kShort = 200;
    // The answers to the first three attempts (an exception `code`, or the write's own
    // answer for 0) come a quarter of the wait after it: each attempt after the first meets
    // the one before it, and the last attempt's own answer, in time, comes while the
    // library waits out the late one and is thrown away with it.
    auto late = [this, refuse](int code) {
        return [this, refuse, code] {
            if (code)
                refuse(code)();
            inst().delay_next_replies(3, std::chrono::milliseconds(kShort * 5 / 4));
        };
    };
    const struct {
        const char* name;
        std::function<void()> fault;
        int answer_ms;
        std::vector<wxString> said; // by each of the two commands
    } cases[] = {
        {"refused", refuse(2), kLong, {not_written, refused}},
        {"instrument failure", refuse(4), kLong, {not_written, refused}},
        {"gateway: no path", refuse(10), kShort, {not_written, silent}},
        {"gateway: no response", refuse(11), kShort, {not_written, silent}},
        // Answers after the answer wait, as on a busy machine: an attempt that hears only
        // the answer of the one before it has heard nothing of its own.
        {"gateway: no response, said late", late(11), kShort, {not_written, silent}},
        {"no answer in time", late(0), kShort, {not_written, silent}},
        // A gateway that holds each other answer back and sends it with the next in one
        // write: the attempt that hears a late answer gets its own only in the library's
        // flush, and heard nothing of its own either.
        {"gateway: answers queued in pairs", [this] { m_sim->server().queue_answers(true); },
         kShort, {not_written, silent}},
        {"no answer", [this] { inst().drop_replies(-1); }, kShort, {not_written, silent}},
        {"link busy", [] { toolfix::g_refuse = true; }, kShort, {no_link}},
        {"nothing answers at the address", [] { toolfix::g_ip = testsupport::loopback(9); }, kShort,
         {no_link, silent}},
    };
    const std::function<bool()> commands[] = {
        [this] { return write_analyse_code(device(), ANALYSE_SERVICE_CODE, m_ui); },
        [this] { return ResetCircle(device(), m_ui); },
    };
    const std::string ip = toolfix::g_ip;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolfix::g_answer_ms = c.answer_ms;
        for (const auto& command : commands) {
            c.fault();
            m_ui = ToolScript();
            EXPECT_FALSE(command());
            EXPECT_EQ(device().m_analyseCode, 0);
            EXPECT_EQ(m_ui.errors, c.said);
            inst().reset_faults();
            inst().clear_exception_ranges();
            m_sim->server().queue_answers(false);
            toolfix::g_refuse = false;
            toolfix::g_ip = ip;
        }
    }
    toolfix::g_answer_ms = 0;
}

// A step the instrument refuses, with an exception of its own (4, its failure, included),
// names the refusal under the step's text, as a command that is not written does; the file
// of that name stays as it was.
TEST_F(Tools, AStepTheInstrumentRefusesSaysThatItRefused)
{
    const wxString refused = L"Прибор отказал в выполнении запроса";
    const wxString path = m_folder.path() + "out.bin";
    const wxString dump_path = m_folder.path() + register_dump_name(device().m_serial);
    auto eeprom = [&] { return dump_memory(device(), MemoryKind::Eeprom, "0", "256", path, m_ui); };
    auto card = [&] { return dump_memory(device(), MemoryKind::Card, "0", "256", path, m_ui); };
    auto registers = [&] { return dump_registers(device(), m_folder.path(), m_ui); };
    auto capture = [&] { return capture_wave_rt(device(), true, path, m_ui); };
    const struct {
        const char* name;
        uint16_t first, last;
        int code;
        std::function<bool()> run;
        const wxString& file;
        std::vector<wxString> said;
    } cases[] = {
        {"EEPROM dump, address: instrument failure", 23201, 23204, 4, eeprom, path,
         {L"Ошибка выбора читаемой записи", refused}},
        {"card dump, address: instrument failure", 23201, 23204, 4, card, path,
         {L"Ошибка выбора читаемой записи", refused}},
        {"card dump, window: illegal address", 23210, 23273, 2, card, path,
         {L"Ошибка чтения результата команды чтения SD", refused}},
        {"EEPROM dump, command: instrument failure", 23205, 23205, 4, eeprom, path,
         {L"Ошибка выбора отдачи команды чтения EEPROM", refused}},
        {"register dump, frequency: instrument failure", 16000, 16001, 4, registers, dump_path,
         {L"Ошибка чтения QMTA_AC10SFREQ", refused}},
        {"register dump, distortion: illegal address", 1018, 1023, 2, registers, dump_path,
         {L"Ошибка чтения QMTA_UTHD", refused}},
        {"waveform capture, lock state: illegal address", 23302, 23302, 2, capture, path,
         {L"Ошибка проверки на ошибочный LOCK", refused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal must never be taken for a silence however busy the machine, so its answer
        // is waited for long.
        toolfix::g_answer_ms = 10000;
        inst().clear_exception_ranges();
        inst().add_exception_range(c.first, c.last, c.code);
        write_bytes(c.file, "kept");
        m_ui = ToolScript();
        EXPECT_FALSE(c.run());
        EXPECT_EQ(m_ui.errors, c.said);
        EXPECT_TRUE(m_ui.done.empty());
        EXPECT_EQ(read_bytes(c.file), "kept");
        std::remove(c.file.fn_str());
    }
    toolfix::g_answer_ms = 0;
    inst().clear_exception_ranges();
}

TEST_F(Tools, RegisterDumpLinesInEveryLocale)
{
    testsupport::ScopedLocale ru("ru_RU.UTF-8");
    const wxString name = register_dump_name(device().m_serial);
    EXPECT_EQ(name.Find('/'), wxNOT_FOUND);
    const struct { const char* name; uint16_t first, last; size_t lines; const wchar_t* error; } cases[] = {
        {"complete", 0, 0, REGISTER_DUMP_LINES, nullptr},
        {"phase angles of L1 fail: no file", 4300, 4399, 0, L"Ошибка чтения QMTA_IPHASEHARM_A"},
        {"voltage distortion fails: no file", 1018, 1023, 0, L"Ошибка чтения QMTA_UTHD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inst().clear_exception_ranges();
        if (c.first)
            inst().add_exception_range(c.first, c.last);
        m_ui = ToolScript();
        std::remove((m_folder.path() + name).fn_str());
        EXPECT_EQ(dump_registers(device(), m_folder.path(), m_ui), c.error == nullptr);
        const std::string text = read_bytes(m_folder.path() + name);
        const std::vector<std::string> lines = split_lines(text, "\r\n");
        EXPECT_EQ(lines.size(), c.lines);
        for (const std::string& line : lines) {
            const size_t point = line.find('.');
            ASSERT_NE(point, std::string::npos) << line;
            EXPECT_EQ(line.size() - point - 1, 6u) << line;
            EXPECT_EQ(line.find_first_not_of("-0123456789."), std::string::npos) << line;
        }
        if (!lines.empty()) { // the frequency
            EXPECT_NEAR(std::stod(lines[0]), 50.0, 1.0);
        }
        EXPECT_EQ(m_ui.error(), c.error ? wxString(c.error) : wxString());
        EXPECT_EQ(m_ui.done.size(), c.error ? 0u : 1u);
    }
    inst().clear_exception_ranges();
    m_ui = ToolScript();
    EXPECT_FALSE(dump_registers(device(), m_folder.path() + "missing/", m_ui));
    ASSERT_EQ(m_ui.details.size(), 1u);
    EXPECT_EQ(m_ui.error(), L"Ошибка создания файла\n" + m_ui.details[0]);
}

} // namespace
