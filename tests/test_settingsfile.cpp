// The workstation's settings file and the report defaults, without windows or display:
// reading what hand-edited and damaged files hold, and writing it back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>
#include <cstring>
#include <csignal>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <wx/ffile.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/xml/xml.h>

#include "device/atomicfile.h"
#include "device/configxml.h"
#include "device/devicerecord.h"
#include "device/globals.h"
#include "device/xmlwriter.h"
#include "reports/reportsettings.h"
#include "shell/settingsfile.h"
#include "tests/file_faults.h"
#include "tests/file_size_limit.h"
#include "tests/test_support.h"

// Failure messages show texts, not character codes.
static void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_str() << '"';
}

namespace {

using testsupport::child_named;
using testsupport::count_children;
using testsupport::files_in;
using testsupport::read_file;
using testsupport::settings_xml;
using testsupport::TempDir;
using testsupport::write_file;

// A device table of its own: the records the reader creates are freed afterwards.
struct Devices {
    DeviceRecord* slots[N_DEVICES] = {};
    ~Devices()
    {
        for (DeviceRecord*& rec : slots) {
            delete rec;
            rec = nullptr;
        }
    }
    int count() const
    {
        int n = 0;
        for (DeviceRecord* rec : slots)
            n += rec != nullptr;
        return n;
    }
};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { AssignReportDefaults(); }
    void TearDown() override { AssignReportDefaults(); }

    // Reads a file holding `body` under the right root.
    bool Read(const wxString& body, DeskSettings& s, Devices& d, int* records = nullptr)
    {
        write_file(m_path, settings_xml(body));
        return read_settings_file(m_path, "/docs/", s, d.slots, records);
    }

    TempDir m_dir{"settings"};
    wxString m_path = m_dir.path() + "qmt_desk_ini.xml";
};

TEST_F(SettingsFile, UnusableFilesChangeNothing)
{
    struct Case {
        const char* name;
        const char* text;   // null: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"other root", "<other><m_collector_interval Value=\"5\"/><Data><Data_Item/></Data></other>"},
        {"not well-formed", "<qmt-desk-settings><m_collector_interval Value=\"5\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (wxFileName::FileExists(m_path))
            wxRemoveFile(m_path);
        if (c.text)
            write_file(m_path, c.text);
        DeskSettings s("/docs/");
        Devices d;
        int records = -1;
        wxLogNull quiet;   // the XML reader's own parse error
        EXPECT_FALSE(read_settings_file(m_path, "/docs/", s, d.slots, &records));
        EXPECT_EQ(records, 0);
        EXPECT_EQ(d.count(), 0);
        EXPECT_EQ(s.m_collector_interval, 2000);
        EXPECT_EQ(s.m_store_interval, 2000);
        EXPECT_EQ(s.m_force_interval, 60);
        EXPECT_EQ(s.m_FWDir, "/docs/");
    }
}

TEST_F(SettingsFile, IntervalsReadTheLeadingNumberWithinTheirRange)
{
    using Member = int DeskSettings::*;
    const Member collect = &DeskSettings::m_collector_interval;
    const Member store = &DeskSettings::m_store_interval;
    const Member force = &DeskSettings::m_force_interval;
    struct Case {
        const char* body;
        Member member;
        int expected;
    } cases[] = {
        {"<m_collector_interval Value=\"12abc\"/>", collect, MIN_COLLECT_INTERVAL_MS},
        {"<m_collector_interval Value=\"4000abc\"/>", collect, 4000},
        {"<m_store_interval Value=\"\"/>", store, 0},
        {"<m_store_interval/>", store, 1},
        {"<m_force_interval Value=\"+30000\"/>", force, 30000},
        {"<m_force_interval Value=\"7\"/><m_force_interval Value=\"8\"/>", force, 8},
        // Bounded to what the timers and the prompts can use.
        {"<m_store_interval Value=\"-5\"/>", store, 0},
        // The collection prompt's 1 to 100 s: 0 would poll the instruments every 1 ms.
        {"<m_collector_interval Value=\"0\"/>", collect, MIN_COLLECT_INTERVAL_MS},
        {"<m_collector_interval Value=\"99999999999\"/>", collect, MAX_COLLECT_INTERVAL_MS},
        {"<m_force_interval Value=\"99999999\"/>", force, MAX_STORE_INTERVAL_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        DeskSettings s("/docs/");
        Devices d;
        ASSERT_TRUE(Read(c.body, s, d));
        EXPECT_EQ(s.*c.member, c.expected);
    }
}

TEST_F(SettingsFile, FoldersAndExportFlags)
{
    DeskSettings s("/docs/");
    s.m_ExportParms[2] = false;
    Devices d;
    const wxString body = wxString::Format(
        "<m_FWDir/><m_LogDir Value=\"%s\"/><m_ExportParms><%s Value=\"0\"/><%s Value=\"5\"/>"
        "<%s/><NoSuchParm Value=\"0\"/>abc</m_ExportParms>",
        wxString(L"/дом/журналы/"), ParmTable[0].name, ParmTable[1].name, ParmTable[2].name);
    ASSERT_TRUE(Read(body, s, d));
    EXPECT_EQ(s.m_FWDir, "/docs/") << "a missing Value stands for the documents folder";
    EXPECT_EQ(s.m_LogDir, L"/дом/журналы/");
    EXPECT_FALSE(s.m_ExportParms[0]);
    EXPECT_TRUE(s.m_ExportParms[1]);
    EXPECT_TRUE(s.m_ExportParms[2]) << "a missing Value stands for 1";
    for (int i = 3; i < N_PARMS; ++i)
        EXPECT_TRUE(s.m_ExportParms[i]) << ParmTable[i].name;
}

TEST_F(SettingsFile, ReportElementsOverrideTheDefaultsKeyByKey)
{
    DeskSettings s("/docs/");
    Devices d;
    ASSERT_TRUE(Read(L"<ReportData><Main1 Value=\"Протокол 7\"/><Main2 Value=\"\"/></ReportData>"
                     L"<Report2010Data><Main3 Value=\"x\"/></Report2010Data>",
                     s, d));
    EXPECT_EQ(g_ReportData.Main[0], L"Протокол 7");
    EXPECT_EQ(g_ReportData.Main[1], L"испытаний электрической энергии");
    EXPECT_EQ(g_ReportData.Main[2], L"по показателям качества, установленным ГОСТ 13109-97");
    EXPECT_EQ(g_Report2010Data.Main[2], "x");
    EXPECT_EQ(g_Report2010Data.Main[0], L"ПРОТОТОКОЛ № 123");
}

TEST_F(SettingsFile, DataItemsFillAtMost1024SlotsAcrossDataElements)
{
    wxString body;
    for (int part = 0; part < 2; ++part) {
        body << "<Data>";
        for (int i = 0; i < 700; ++i)
            body << wxString::Format("<Data_Item><m_Rejim Value=\"%d\"/></Data_Item>", part * 700 + i);
        body << "<Other/></Data>";
    }
    DeskSettings s("/docs/");
    Devices d;
    int records = 0;
    ASSERT_TRUE(Read(body, s, d, &records));
    EXPECT_EQ(records, N_DEVICES);
    ASSERT_EQ(d.count(), N_DEVICES);
    EXPECT_EQ(d.slots[0]->m_Rejim, "0");
    EXPECT_EQ(d.slots[700]->m_Rejim, "700");
    EXPECT_EQ(d.slots[1023]->m_Rejim, "1023");
}

// Instruments beyond the slots are left out, and the user is told at start, since the
// file written at exit will not list them.
TEST_F(SettingsFile, InstrumentsBeyondTheSlotsAreToldAbout)
{
    // The sentence about those left out agrees with their number.
    struct Case {
        int items;
        const wchar_t* left_out;   // none: nothing said
    } const cases[] = {
        {N_DEVICES, nullptr},
        {N_DEVICES + 1, L"Последний (1) не загружен и не будет записан при выходе."},
        {N_DEVICES + 2, L"Последние (2) не загружены и не будут записаны при выходе."},
        {N_DEVICES + 3, L"Последние (3) не загружены и не будут записаны при выходе."},
        {N_DEVICES + 5, L"Последние (5) не загружены и не будут записаны при выходе."},
        {N_DEVICES + 21, L"Последний (21) не загружен и не будет записан при выходе."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        wxString body = "<Data>";
        for (int i = 0; i < c.items; ++i)
            body << "<Data_Item/>";
        body << "</Data>";
        write_file(m_path, settings_xml(body));
        DeskSettings s("/docs/");
        Devices d;
        std::vector<wxString> notices;
        ASSERT_TRUE(read_settings_file(m_path, "/docs/", s, d.slots, nullptr, &notices));
        EXPECT_EQ(d.count(), N_DEVICES);
        ASSERT_EQ(notices.size(), c.left_out ? 1u : 0u);
        if (c.left_out) {
            EXPECT_EQ(notices[0], wxString::Format(L"В файле настроек %s приборов: %d; программа "
                                                   L"обслуживает не более 1024. ",
                                                   m_path, c.items) +
                                      c.left_out);
        }
    }
}

// A file the reader cannot use is moved aside, never replaced by the next save; the
// notices give both files, the parser's own words, and last, in Russian, what is wrong.
TEST_F(SettingsFile, UnreadableFileIsMovedAsideAndToldAbout)
{
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* why;
        const char* parser;   // after "<path>:"; none when the parser did not stop
    } const cases[] = {
        {"empty", "",
         L"не является правильным XML: в строке 1 файл пуст или не дописан", "1: no element found"},
        {"truncated", "<?xml version=\"1.0\"?>\n<qmt-desk-settings><Data><Data_Item>",
         L"не является правильным XML: в строке 2 файл пуст или не дописан", "2: no element found"},
        {"a wrong byte", "<qmt-desk-settings>\n\n\xff\xfe</qmt-desk-settings>",
         L"не является правильным XML: в строке 3 недопустимый символ",
         "3: not well-formed (invalid token)"},
        {"a closing tag of another element", "<qmt-desk-settings>\n<Data>\n</Date>\n</qmt-desk-settings>",
         L"не является правильным XML: в строке 3 закрывающий тег не совпадает",
         "3: mismatched tag"},
        {"a second root", "<qmt-desk-settings/>\n<qmt-desk-settings/>",
         L"не является правильным XML: в строке 2 лишний текст после документа",
         "2: junk after document element"},
        {"an unknown entity", "<qmt-desk-settings>&nbsp;</qmt-desk-settings>",
         L"не является правильным XML: в строке 1 неизвестная ссылка вида &имя;",
         "1: undefined entity"},
        // Freeing a document two million levels deep overflowed the stack.
        {"elements nested two million deep",
         [] {
             std::string nested = "<qmt-desk-settings>\n";
             for (int i = 0; i < 2000000; ++i)
                 nested += "<a>";
             for (int i = 0; i < 2000000; ++i)
                 nested += "</a>";
             return nested + "</qmt-desk-settings>";
         }(),
         L"не является правильным XML: в строке 2 вложено глубже 1000 уровней",
         nullptr},
        {"one huge comment",
         "<qmt-desk-settings><!--" + std::string(MAX_SETTINGS_FILE_BYTES, 'x') +
             "--></qmt-desk-settings>",
         L"больше 32 МБ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("unreadable");
        const wxString path = dir.path() + "qmt_desk_ini.xml";
        {
            wxFile out(path, wxFile::write);
            ASSERT_TRUE(out.IsOpened());
            ASSERT_EQ(out.Write(c.bytes.data(), c.bytes.size()), c.bytes.size());
        }
        DeskSettings s("/docs/");
        Devices d;
        std::vector<wxString> notices;
        EXPECT_FALSE(read_settings_file(path, "/docs/", s, d.slots, nullptr, &notices));
        EXPECT_EQ(d.count(), 0);
        const std::vector<wxString> files = files_in(dir.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].StartsWith("qmt_desk_ini.xml.unreadable-")) << files[0];
        EXPECT_EQ(wxFileName::GetSize(dir.path() + files[0]), wxULongLong(c.bytes.size()));
        std::vector<wxString> told;
        told.push_back(wxString::Format(L"Файл настроек %s переименован в %s; программа "
                                        L"запускается без приборов.",
                                        path, dir.path() + files[0]));
        if (c.parser)
            told.push_back(path + ":" + c.parser);
        told.push_back(wxString(L"Файл настроек ") + c.why);
        EXPECT_EQ(notices, told);
        // The next save writes a new file beside the kept one.
        ASSERT_TRUE(write_settings_file(path, s, d.slots));
        EXPECT_EQ(files_in(dir.path()).size(), 2u);
    }
}

// Whatever stands at the settings path and is no settings file of this program (another
// program's XML, a copy of another shape, a folder, a pipe, a link that leads nowhere) is
// moved aside as it is and said, and the next save writes the program's file beside it.
TEST_F(SettingsFile, WhatIsNoSettingsFileOfThisProgramIsMovedAsideAndToldAbout)
{
    const std::string other = "<other-settings><m_collector_interval Value=\"5000\"/>"
                              "<Data><Data_Item/></Data></other-settings>";
    // What stands at `path`, for comparing before and after the move: a file's bytes, a
    // folder's names, a link's target, or the kind.
    const auto contents = [](const wxString& path) -> std::string {
        struct stat st {};
        if (::lstat(path.fn_str(), &st) != 0)
            return "nothing";
        if (S_ISLNK(st.st_mode)) {
            char target[4096] = {};
            return "link to " + std::string(target, std::max<ssize_t>(::readlink(path.fn_str(), target, sizeof target), 0));
        }
        if (S_ISDIR(st.st_mode)) {
            std::string names = "folder of";
            for (const wxString& name : files_in(path))
                names += " " + std::string(name.utf8_str());
            return names;
        }
        if (S_ISFIFO(st.st_mode))
            return "pipe";
        return std::string(read_file(path).utf8_str());
    };
    struct Case {
        const char* name;
        std::function<bool(const wxString& path)> make;
        const wchar_t* why;
    } const cases[] = {
        {"another root element", [&](const wxString& p) { return write_file(p, other), true; },
         L"не подходит этой программе: его корневой элемент <other-settings>, а не <qmt-desk-settings>"},
        {"the right name under a namespace",
         [](const wxString& p) {
             return write_file(p, "<x:qmt-desk-settings xmlns:x=\"urn:x\"/>"), true;
         },
         L"не подходит этой программе: его корневой элемент <x:qmt-desk-settings>, а не "
         L"<qmt-desk-settings>"},
        {"a root named at length",
         [](const wxString& p) { return write_file(p, "<" + std::string(5000, 'r') + "/>"), true; },
         L"не подходит этой программе: его корневой элемент <rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr…>, "
         L"а не <qmt-desk-settings>"},
        {"a folder",
         [](const wxString& p) {
             return wxFileName::Mkdir(p) && (write_file(p + "/kept.xml", "<a/>"), true);
         },
         L"не является обычным файлом: это папка"},
        {"a pipe", [](const wxString& p) { return ::mkfifo(p.fn_str(), 0600) == 0; },
         L"не является обычным файлом: это именованный канал"},
        {"a link that leads nowhere",
         [](const wxString& p) { return ::symlink("gone.xml", p.fn_str()) == 0; },
         L"является ссылкой на файл, которого нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("shape");
        const wxString path = dir.path() + "qmt_desk_ini.xml";
        ASSERT_TRUE(c.make(path));
        const std::string before = contents(path);
        DeskSettings s("/docs/");
        Devices d;
        int records = -1;
        std::vector<wxString> notices;
        EXPECT_FALSE(read_settings_file(path, "/docs/", s, d.slots, &records, &notices));
        EXPECT_EQ(records, 0);
        EXPECT_EQ(d.count(), 0);
        EXPECT_EQ(s.m_collector_interval, 2000);
        const std::vector<wxString> files = files_in(dir.path());
        if (files.size() != 1u || !files[0].StartsWith("qmt_desk_ini.xml.unreadable-")) {
            ADD_FAILURE() << "not moved aside: " << files.size() << " names, the first "
                          << (files.empty() ? wxString() : files[0]);
            continue;
        }
        const wxString moved = dir.path() + files[0];
        EXPECT_EQ(contents(moved), before);
        const std::vector<wxString> told = {
            wxString::Format(L"Файл настроек %s переименован в %s; программа запускается без приборов.",
                             path, moved),
            wxString(L"Файл настроек ") + c.why};
        EXPECT_EQ(notices, told);
        // The save at the exit writes the program's file and leaves the user's as it was.
        EXPECT_TRUE(write_settings_file(path, s, d.slots));
        EXPECT_EQ(files_in(dir.path()).size(), 2u);
        EXPECT_EQ(contents(moved), before);
        wxXmlDocument written;
        EXPECT_TRUE(written.Load(path) && written.GetRoot()->GetName() == "qmt-desk-settings")
            << "the program's own file is not written";
    }
}

// A file the system refuses to read is said to be one, not taken for malformed XML.
TEST_F(SettingsFile, FileThatCannotBeOpenedIsSaidSo)
{
    TempDir dir("refused");
    const wxString path = dir.path() + "qmt_desk_ini.xml";
    {
        wxFile out(path, wxFile::write);
        ASSERT_TRUE(out.Write(wxString("<qmt-desk-settings/>")));
    }
    ASSERT_EQ(::chmod(path.fn_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.path().fn_str(), 0777), 0);
    // Root reads any file: the user nobody does not.
    EXPECT_TRUE(testsupport::as_unprivileged_child([&] {
        DeskSettings s("/docs/");
        Devices d;
        std::vector<wxString> notices;
        read_settings_file(path, "/docs/", s, d.slots, nullptr, &notices);
        if (notices.size() != 2 || !notices[0].StartsWith(L"Файл настроек " + path + L" переименован в ") ||
            notices[1] != L"Файл настроек не открывается") {
            for (const wxString& text : notices)
                std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
            return false;
        }
        return true;
    }));
}

// ---- the exit replaces only the file the start read ----

// One start and exit of the program on the settings path, and what another program does
// between them.
struct StartAndExit {
    std::vector<wxString> notices;   // the start's
    bool written = false;
    wxString told;                   // the exit's
};

StartAndExit start_and_exit(const wxString& path, const std::function<void()>& meanwhile)
{
    StartAndExit run;
    DeskSettings s("/docs/");
    Devices d;
    SettingsOrigin origin;
    read_settings_file(path, "/docs/", s, d.slots, nullptr, &run.notices, &origin);
    if (meanwhile)
        meanwhile();
    run.written = save_settings_file(path, origin, s, d.slots, &run.told);
    return run;
}

// The same in a child running as the user nobody (the tests run as root, whom no folder's
// mode stops), handed back through a file in `dir`.
bool start_and_exit_unprivileged(const wxString& dir, const wxString& path,
                                 const std::function<void()>& meanwhile, StartAndExit& run)
{
    const wxString result = dir + "run.txt";
    const char sep = '\x1e';
    const bool ran = testsupport::as_unprivileged_child([&] {
        const StartAndExit r = start_and_exit(path, meanwhile);
        wxString text = wxString(r.written ? "1" : "0") + sep + r.told;
        for (const wxString& line : r.notices)
            text << sep << line;
        wxFFile out(result, "wb");
        return out.IsOpened() && out.Write(text, wxConvUTF8) && out.Close();
    });
    const wxArrayString parts = wxSplit(read_file(result), sep, '\0');
    if (!ran || parts.size() < 2)
        return false;
    run.written = parts[0] == "1";
    run.told = parts[1];
    run.notices.assign(parts.begin() + 2, parts.end());
    return true;
}

// A settings path in folders made under `dir` whose set-aside name (27 characters longer)
// is longer than any path may be, while the save's temporary beside it (15 characters
// longer) still fits; empty when it cannot be made.
wxString path_too_long_to_set_aside(const wxString& dir)
{
    const wxString name = "qmt_desk_ini.xml";
    const size_t length = PATH_MAX - 1 - 20;   // the longest path is PATH_MAX - 1
    wxString folder = dir;
    while (folder.length() + name.length() < length) {
        // Folder names of up to 200 characters, the last one at least 1 long.
        const size_t room = length - folder.length() - name.length() - 1;
        const size_t part = room <= 200 ? room : room - 200 >= 2 ? 200 : 150;
        folder << wxString('f', part) << "/";
    }
    const wxString path = folder + name;
    if (path.length() != length || !wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return wxString();
    return path;
}

// Whatever is at the settings path at the exit and is not the file the start read, unchanged
// (something the start could not take, or could not look at, or a file another program
// put there or changed meanwhile), is moved aside before the save, or, where it cannot be,
// kept and nothing written; the user is told which, truly.
TEST_F(SettingsFile, TheExitReplacesOnlyTheFileTheStartRead)
{
    const wxString two = settings_xml("<Data><Data_Item><m_Rejim Value=\"a\"/></Data_Item>"
                                      "<Data_Item><m_Rejim Value=\"b\"/></Data_Item></Data>");
    const wxString other = "<other-settings><m_collector_interval Value=\"5000\"/></other-settings>";
    const wxString changed = settings_xml("<m_collector_interval Value=\"5000\"/>");
    // The same bytes but one, as another program rewrites the file in place: the same file
    // and size, a later modification time (a second later, as such a write comes).
    wxString rewritten = two;
    rewritten.Replace("Value=\"a\"", "Value=\"c\"");
    const auto rewrite_in_place = [rewritten](const wxString& path) {
        struct stat st {};
        ::stat(path.fn_str(), &st);
        const wxScopedCharBuffer bytes = rewritten.utf8_str();
        const int fd = ::open(path.fn_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.length(), 0), static_cast<ssize_t>(bytes.length()));
        ::close(fd);
        const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ::utimensat(AT_FDCWD, path.fn_str(), times, 0);
    };
    const wxString in_folder = ".qmt-desk/qmt_desk_ini.xml";
    const wchar_t* const set_aside_at_exit =
        L"Файл настроек <path> не был прочитан при запуске программы; он переименован в "
        L"<aside>, а настройки записаны в новый файл.";
    const wchar_t* const could_not_look =
        L"Программа запускается без приборов. При выходе она запишет настройки, только если "
        L"этот путь удастся проверить; файл, который там окажется, она сначала переименует.\n"
        L"Не удалось проверить, есть ли файл настроек <path>: ";
    const wchar_t* const could_not_set_aside =
        L"Файл настроек <path> не удалось переименовать (<reason>); программа запускается без "
        L"приборов. При выходе она снова попробует его переименовать, чтобы записать свои "
        L"настройки; если не удастся, файл останется как есть, а настройки не будут "
        L"сохранены.\nФайл настроек не подходит этой программе: его корневой элемент "
        L"<other-settings>, а не <qmt-desk-settings>";
    struct Case {
        const char* name;
        bool unprivileged;          // run as nobody, who owns the settings folder
        std::function<wxString(const wxString& dir)> place;   // makes the path's folders
        wxString before;            // at the path at the start; empty: nothing
        mode_t folder_mode;         // of the settings folder during the start; 0: as made
        std::function<void(const wxString& path)> meanwhile;
        std::wstring start;         // all the start said, "\n" between its notices
        bool written;
        std::wstring told;
        wxString aside;             // what was moved aside at the exit; empty: nothing
        int items;                  // instruments in the program's file; -1: `kept` stays
        wxString kept;
    };
    const auto in = [](const wxString& relative) {
        return [relative](const wxString& dir) {
            const wxString path = dir + relative;
            return wxFileName::Mkdir(wxFileName(path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL)
                       ? path
                       : wxString();
        };
    };
    const auto with_reason = [&](const char* reason) {
        wxString text(could_not_set_aside);
        text.Replace("<reason>", reason);
        return text.ToStdWstring();
    };
    const auto put = [](const wxString& text) {
        return [text](const wxString& path) { write_file(path, text); };
    };
    const auto folder_mode = [](mode_t mode) {
        return [mode](const wxString& path) {
            ::chmod(wxFileName(path).GetPath().fn_str(), mode);
        };
    };
    const Case cases[] = {
        {"a first start", false, in(in_folder), "", 0, nullptr, L"", true, L"", "", 0, ""},
        {"the file read, unchanged", false, in(in_folder), two, 0, nullptr, L"", true, L"", "", 2, ""},
        {"the file read, removed meanwhile", false, in(in_folder), two, 0,
         [](const wxString& path) { wxRemoveFile(path); }, L"", true, L"", "", 2, ""},
        {"the file read, changed by another program meanwhile", false, in(in_folder), two, 0,
         put(changed), L"", true,
         L"Файл настроек <path> изменен после запуска программы; он переименован в <aside>, а "
         L"настройки записаны в новый файл.",
         changed, 2, ""},
        {"the file read, rewritten in place at the same size meanwhile", false, in(in_folder), two, 0,
         rewrite_in_place, L"", true,
         L"Файл настроек <path> изменен после запуска программы; он переименован в <aside>, а "
         L"настройки записаны в новый файл.",
         rewritten, 2, ""},
        {"nothing at the start, a file put there meanwhile", false, in(in_folder), "", 0, put(two),
         L"", true, set_aside_at_exit, two, 0, ""},
        {"the settings folder is a file", false,
         [](const wxString& dir) { return write_file(dir + ".qmt-desk", "the user's"), dir + ".qmt-desk/qmt_desk_ini.xml"; },
         "", 0, nullptr, std::wstring(could_not_look) + L"Not a directory", false,
         L"Настройки не сохранены: не удалось проверить, что находится на месте файла <path> "
         L"(Not a directory). Там ничего не изменено.",
         "", -1, ""},
        {"a file whose set-aside name is too long", false, path_too_long_to_set_aside, other, 0,
         nullptr,
         with_reason("File name too long"), false,
         L"Настройки не сохранены: файл <path> не был прочитан при запуске программы, а "
         L"переименовать его не удалось (File name too long). Он оставлен как есть.",
         "", -1, other},
        {"a settings folder that cannot be looked into, given back meanwhile", true, in(in_folder),
         two, 0600, folder_mode(0700), std::wstring(could_not_look) + L"Permission denied", true,
         set_aside_at_exit, two, 0, ""},
        {"a settings folder that cannot be looked into, left so", true, in(in_folder), two, 0600,
         nullptr, std::wstring(could_not_look) + L"Permission denied", false,
         L"Настройки не сохранены: не удалось проверить, что находится на месте файла <path> "
         L"(Permission denied). Там ничего не изменено.",
         "", -1, two},
        {"a read-only settings folder made writable meanwhile", true, in(in_folder), other, 0500,
         folder_mode(0700),
         with_reason("Permission denied"), true,
         set_aside_at_exit, other, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("exit");
        const wxString path = c.place(dir.path());
        ASSERT_FALSE(path.empty()) << "the settings path could not be made";
        const wxString folder = wxFileName(path).GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
        if (!c.before.empty())
            write_file(path, c.before);
        StartAndExit run;
        if (c.unprivileged) {
            ASSERT_EQ(::chmod(dir.path().fn_str(), 0777), 0);
            ASSERT_EQ(::chown(folder.fn_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(path.fn_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(folder.fn_str(), c.folder_mode), 0);
            const auto meanwhile = [&] {
                if (c.meanwhile)
                    c.meanwhile(path);
            };
            const bool ran = start_and_exit_unprivileged(dir.path(), path, meanwhile, run);
            ::chmod(folder.fn_str(), 0700);
            ASSERT_TRUE(ran) << "the child did not run";
        } else {
            wxLogNull quiet;
            run = start_and_exit(path, [&] {
                if (c.meanwhile)
                    c.meanwhile(path);
            });
        }

        std::vector<wxString> asides;
        for (const wxString& name : files_in(folder))
            if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
                asides.push_back(folder + name);
        const auto filled = [&](const std::wstring& text) {
            wxString t(text);
            t.Replace("<path>", path);
            t.Replace("<aside>", asides.empty() ? wxString("(none)") : asides[0]);
            return t;
        };
        EXPECT_EQ(wxJoin(wxArrayString(run.notices.size(), run.notices.data()), '\n', '\0'),
                  filled(c.start));
        EXPECT_EQ(run.written, c.written);
        EXPECT_EQ(run.told, filled(c.told));
        EXPECT_EQ(asides.size(), c.aside.empty() ? 0u : 1u) << "files set aside";
        if (!c.aside.empty() && !asides.empty()) {
            EXPECT_EQ(read_file(asides[0]), c.aside) << "the set-aside file's bytes";
        }
        if (c.items < 0) {
            EXPECT_EQ(read_file(path), c.kept) << "the file at the path is not kept";
        } else {
            wxXmlDocument doc;
            if (!doc.Load(path)) {
                ADD_FAILURE() << "the program's file is not written";
                continue;
            }
            EXPECT_EQ(doc.GetRoot()->GetName(), "qmt-desk-settings");
            EXPECT_EQ(count_children(child_named(doc.GetRoot(), "Data"), "Data_Item"), c.items);
        }
    }
}

// The names in the settings folder that a save set aside, in full.
std::vector<wxString> set_aside(const wxString& folder)
{
    std::vector<wxString> found;
    for (const wxString& name : files_in(folder))
        if (name.StartsWith("qmt_desk_ini.xml.unreadable-"))
            found.push_back(folder + name);
    std::sort(found.begin(), found.end());
    return found;
}

// Whether `from` is a save's temporary put at `to`, the settings path.
bool puts_in_place(const char* from, const char* to, const wxString& path)
{
    return std::string(to) == std::string(path.fn_str()) && std::strstr(from, ".qmt-tmp-");
}

// Two programs of one user saving at once (a logout ends both): the one that puts its file
// in place last finds the other's there, keeps it under a new name and says so; neither
// file is replaced unread. The second save runs, whole, at the moment the first one puts
// its file at the path: the race made by construction.
TEST_F(SettingsFile, TwoSavesAtOnceKeepEachOthersFile)
{
    struct Case {
        const char* name;
        wxString before;   // at the path when both start; empty: nothing
        const wchar_t* told;
    } const cases[] = {
        {"both read the same file", settings_xml("<m_collector_interval Value=\"2000\"/>"),
         L"Файл настроек <path> изменен после запуска программы; он переименован в <aside>, а "
         L"настройки записаны в новый файл."},
        {"neither found a file", "",
         L"Файл настроек <path> не был прочитан при запуске программы; он переименован в "
         L"<aside>, а настройки записаны в новый файл."},
    };
    // Where the file system cannot exchange names, nothing sees a file put at the path at the
    // very moment of the rename (a known limit): those kinds are left out.
    for (const testsupport::FileSystemKind& fs : testsupport::kFileSystemKinds)
    for (const Case& c : cases) {
        if (!fs.flags)
            continue;
        SCOPED_TRACE(testing::Message() << c.name << ", " << fs.name);
        for (const wxString& name : files_in(m_dir.path()))
            wxRemoveFile(m_dir.path() + name);
        if (!c.before.empty())
            write_file(m_path, c.before);
        DeskSettings first("/docs/"), second("/docs/");
        Devices first_devices, second_devices;
        SettingsOrigin first_origin, second_origin;
        read_settings_file(m_path, "/docs/", first, first_devices.slots, nullptr, nullptr, &first_origin);
        read_settings_file(m_path, "/docs/", second, second_devices.slots, nullptr, nullptr, &second_origin);
        first.m_collector_interval = 3000;
        second.m_collector_interval = 4000;

        bool second_ran = false, second_written = false;
        wxString first_told, second_told;
        const auto second_saves = [&](const char* from, const char* to) {
            if (!second_ran && puts_in_place(from, to, m_path)) {
                second_ran = true;
                second_written = save_settings_file(m_path, second_origin, second,
                                                    second_devices.slots, &second_told);
            }
            return 0;
        };
        bool first_written = false;
        {
            testsupport::SyscallHooks hooks;
            hooks.rename = second_saves;
            hooks.renameat2 = [&](const char* from, const char* to, unsigned) { return second_saves(from, to); };
            testsupport::act_as(fs, hooks);
            testsupport::ScopedSyscallHooks in_force(hooks);
            first_written = save_settings_file(m_path, first_origin, first, first_devices.slots, &first_told);
        }
        ASSERT_TRUE(second_ran) << "the first save put no file in place";
        EXPECT_TRUE(first_written);
        EXPECT_TRUE(second_written);
        EXPECT_EQ(second_told, "");
        EXPECT_NE(read_file(m_path).Find("<m_collector_interval Value=\"3000\"/>"), wxNOT_FOUND)
            << read_file(m_path);
        const std::vector<wxString> asides = set_aside(m_dir.path());
        ASSERT_EQ(asides.size(), 1u) << "the second program's file is not kept";
        EXPECT_NE(read_file(asides[0]).Find("<m_collector_interval Value=\"4000\"/>"), wxNOT_FOUND)
            << read_file(asides[0]);
        wxString told(c.told);
        told.Replace("<path>", m_path);
        told.Replace("<aside>", asides[0]);
        EXPECT_EQ(first_told, told);
    }
}

// A save killed at any step (a logout's kill -9; a power cut, as far as the names go)
// leaves a whole file at the path, the old one or the new one, and a file another program
// put there keeps a name that the next start does not take for a leftover: the path, or
// its set-aside name. Each run is killed one step further (each change of a name, each
// sync), until one runs to its end.
TEST_F(SettingsFile, ASaveKilledAtAnyStepLeavesAWholeFileAndKeepsTheOthers)
{
    struct Case {
        const char* name;
        bool changed;    // another program changed the file after the start read it
    } const cases[] = {
        {"the file read", false},
        {"a file another program changed", true},
    };
    const wxString read_text = settings_xml("<m_collector_interval Value=\"2000\"/>");
    const wxString changed_text = settings_xml("<m_collector_interval Value=\"5000\"/><Another/>");
    for (const testsupport::FileSystemKind& fs : testsupport::kFileSystemKinds)
    for (const Case& c : cases) {
        for (int kill_at = 1;; ++kill_at) {
            SCOPED_TRACE(testing::Message() << c.name << " on " << fs.name << ", killed at step " << kill_at);
            for (const wxString& name : files_in(m_dir.path()))
                wxRemoveFile(m_dir.path() + name);
            write_file(m_path, read_text);
            DeskSettings s("/docs/");
            Devices d;
            SettingsOrigin origin;
            ASSERT_TRUE(read_settings_file(m_path, "/docs/", s, d.slots, nullptr, nullptr, &origin));
            if (c.changed)
                write_file(m_path, changed_text);
            s.m_collector_interval = 3000;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int steps = 0;
                testsupport::SyscallHooks hooks;
                hooks.step = [&steps, kill_at](const char*) {
                    if (++steps == kill_at)
                        ::raise(SIGKILL);
                };
                testsupport::act_as(fs, hooks);
                testsupport::ScopedSyscallHooks in_force(hooks);
                ::_exit(save_settings_file(m_path, origin, s, d.slots, nullptr, true) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
            // What the next start does first.
            remove_stale_temporaries(m_path);
            const wxString now = read_file(m_path);
            const wxString old = c.changed ? changed_text : read_text;
            const bool whole_new = now.Contains("<m_collector_interval Value=\"3000\"/>") &&
                                   now.EndsWith("</qmt-desk-settings>\n");
            EXPECT_TRUE(now == old || whole_new) << "at the path: \"" << now << "\"";
            if (c.changed) {
                bool kept = now == changed_text;
                for (const wxString& aside : set_aside(m_dir.path()))
                    kept = kept || read_file(aside) == changed_text;
                EXPECT_TRUE(kept) << "the other program's file is lost";
            }
            // Whatever was set aside is noted for the next start to name, however early
            // the kill came.
            const std::vector<wxString> untold = untold_set_asides(m_path);
            for (const wxString& aside : set_aside(m_dir.path()))
                EXPECT_NE(std::find(untold.begin(), untold.end(), aside), untold.end())
                    << aside << " is noted nowhere";
            // The program's own file is never set aside nor noted, wherever the kill came.
            if (!c.changed) {
                EXPECT_EQ(set_aside(m_dir.path()), std::vector<wxString>())
                    << "the program's own file is set aside";
                EXPECT_FALSE(wxFileName::Exists(m_path + ".untold")) << read_file(m_path + ".untold");
            }
            if (!killed) {
                EXPECT_TRUE(whole_new) << "the save that ran to its end did not write";
                break;
            }
            ASSERT_LT(kill_at, 200) << "the save never ran to its end";
        }
    }
}

// The names files were set aside under wait in the record until a box has shown them:
// the read's and the save's alike, a name the box left out (a longer one that starts
// with it does not count) stays, and a name no longer there is dropped.
TEST_F(SettingsFile, SetAsideNamesWaitUntilABoxHasShownThem)
{
    write_file(m_path, "<qmt-desk-settings><Data>");
    DeskSettings s("/docs/");
    Devices d;
    SettingsOrigin origin;
    {
        wxLogNull quiet;
        EXPECT_FALSE(read_settings_file(m_path, "/docs/", s, d.slots, nullptr, nullptr, &origin, true));
    }
    ASSERT_EQ(set_aside(m_dir.path()).size(), 1u);
    const wxString read_aside = set_aside(m_dir.path())[0];
    EXPECT_EQ(untold_set_asides(m_path), std::vector<wxString>{read_aside});

    // A file another program put there after the start, set aside by the save.
    write_file(m_path, settings_xml("<m_collector_interval Value=\"5000\"/>"));
    wxString told;
    ASSERT_TRUE(save_settings_file(m_path, origin, s, d.slots, &told, true));
    std::vector<wxString> asides = set_aside(m_dir.path());
    ASSERT_EQ(asides.size(), 2u);
    asides.erase(std::find(asides.begin(), asides.end(), read_aside));
    const wxString save_aside = asides[0];
    EXPECT_NE(told.Find(save_aside), wxNOT_FOUND) << told;
    EXPECT_EQ(untold_set_asides(m_path), (std::vector<wxString>{read_aside, save_aside}));

    // The save's box shown: the read's name waits on.
    forget_told(m_path, told);
    EXPECT_EQ(untold_set_asides(m_path), std::vector<wxString>{read_aside});

    // A longer name that starts with the noted one does not name it.
    write_file(read_aside + "-2", "another");
    note_untold(m_path, read_aside + "-2");
    forget_told(m_path, L"Файл сохранен как " + read_aside + "-2.");
    EXPECT_EQ(untold_set_asides(m_path), std::vector<wxString>{read_aside});

    // Gone meanwhile (the user removed it): neither named nor kept, and the record goes.
    wxRemoveFile(read_aside);
    EXPECT_TRUE(untold_set_asides(m_path).empty());
    forget_told(m_path, wxString());
    EXPECT_FALSE(wxFileName::Exists(m_path + ".untold"));
}

// A child process that holds the lock of `path` (its exit begun, with `ending`) until it is
// killed; -1 when it did not take the lock (it is gone then).
pid_t holding_child(const wxString& path, bool ending)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        SettingsLock held;
        const char said = held.Take(path) == SettingsLock::Result::Held ? 'y' : 'n';
        if (ending)
            held.Ending();
        (void)!::write(ready[1], &said, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd wait_ready{ready[0], POLLIN, 0};
    char said = 0;
    const bool answered = child > 0 && ::poll(&wait_ready, 1, 30000) == 1 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    if (answered && said == 'y')
        return child;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return -1;
}

// One program per settings file: a second taker finds the lock busy and can call the
// holder, which answers once it has taken the call and shown its window; a holder killed
// leaves nothing that keeps the next one out, and its socket is made again; a release
// removes the program's names only.
TEST_F(SettingsFile, OneProgramHoldsTheSettingsAtATime)
{
    using Answer = RunningCopyCall::Answer;
    SettingsLock first;
    ASSERT_EQ(first.Take(m_path), SettingsLock::Result::Held);
    EXPECT_EQ(first.Take(m_path), SettingsLock::Result::Held) << "taken again by its holder";
    SettingsLock second;
    EXPECT_EQ(second.Take(m_path), SettingsLock::Result::Busy);
    EXPECT_FALSE(first.Answer()) << "nobody called yet";
    {
        RunningCopyCall call;
        EXPECT_EQ(call.Call(m_path, 0), Answer::Unanswered);
        EXPECT_TRUE(first.Answer());
        EXPECT_EQ(call.Heard(), Answer::Unanswered) << "answered before the window was shown";
        first.Shown();
        EXPECT_EQ(call.Heard(), Answer::Shown);
    }
    first.Release();
    EXPECT_TRUE(files_in(m_dir.path()).empty()) << "the lock's names are left";
    {
        RunningCopyCall call;
        EXPECT_EQ(call.Call(m_path, 0), Answer::Ending) << "nobody holds it: it is free to take";
    }

    // Held by a process that is then killed.
    const pid_t child = holding_child(m_path, false);
    ASSERT_GT(child, 0) << "the child did not take the lock";
    EXPECT_EQ(second.Take(m_path), SettingsLock::Result::Busy);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_EQ(second.Take(m_path), SettingsLock::Result::Held) << "a killed holder kept it";
    {
        RunningCopyCall call;
        call.Call(m_path, 0);
        EXPECT_TRUE(second.Answer()) << "the killed holder's socket was not made again";
    }
    second.Release();

    // A file of the user's under the socket's name stays; the lock holds without a socket.
    write_file(m_path + ".sock", "the user's");
    SettingsLock third;
    EXPECT_EQ(third.Take(m_path), SettingsLock::Result::Held);
    EXPECT_EQ(third.Listener(), -1);
    third.Release();
    EXPECT_EQ(read_file(m_path + ".sock"), "the user's");
}

// A holder whose exit has begun tells every second start so, which then waits for the lock
// instead of taking the window for the program's: the one whose window it showed (its box
// still open), one whose call it took but had not answered, one still waiting to be taken,
// and one that calls later, when the exit's main loop may answer nobody. A holder killed
// during its exit leaves the next one nothing of it.
TEST_F(SettingsFile, AHolderWhoseExitHasBegunTellsEverySecondStart)
{
    using Answer = RunningCopyCall::Answer;
    SettingsLock first;
    ASSERT_EQ(first.Take(m_path), SettingsLock::Result::Held);
    RunningCopyCall shown, taken, untaken, later;
    shown.Call(m_path, 0);
    ASSERT_TRUE(first.Answer());
    first.Shown();
    ASSERT_EQ(shown.Heard(), Answer::Shown);
    taken.Call(m_path, 0);
    ASSERT_TRUE(first.Answer());
    ASSERT_EQ(untaken.Call(m_path, 0), Answer::Unanswered);

    first.Ending();
    EXPECT_EQ(shown.Heard(), Answer::Ending) << "the one whose window was shown";
    EXPECT_EQ(taken.Heard(), Answer::Ending) << "the one taken, not answered";
    EXPECT_EQ(untaken.Heard(), Answer::Ending) << "the one not taken";
    EXPECT_EQ(later.Call(m_path, 0), Answer::Ending) << "the one that called later";
    SettingsLock second;
    EXPECT_EQ(second.Take(m_path), SettingsLock::Result::Busy) << "the lock went before the exit's end";
    first.Release();
    EXPECT_EQ(second.Take(m_path), SettingsLock::Result::Held);
    second.Release();

    // Killed during its exit.
    const pid_t child = holding_child(m_path, true);
    ASSERT_GT(child, 0) << "the child did not take the lock";
    EXPECT_EQ(later.Call(m_path, 0), Answer::Ending);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_EQ(second.Take(m_path), SettingsLock::Result::Held);
    EXPECT_EQ(later.Call(m_path, 0), Answer::Unanswered) << "the next holder is taken for an ending one";
    EXPECT_TRUE(second.Answer());
}

// The socket's address holds its whole path or it is not made: a folder whose path leaves
// no room in an address gets no socket, rather than one under a cut name (another name in
// the folder, or in a folder above, where no second start would look and no release would
// remove it), and the lock holds without it.
TEST_F(SettingsFile, ASocketPathTooLongForAnAddressIsRefusedNotCut)
{
    using Answer = RunningCopyCall::Answer;
    const size_t most = sizeof(sockaddr_un{}.sun_path) - 1;   // the path, then its NUL
    const std::string name = "qmt_desk_ini.xml";
    for (const size_t length : {most, most + 1, most + 9}) {
        SCOPED_TRACE(length);
        TempDir dir("sock");
        const std::string base(dir.path().fn_str());
        const size_t fixed = base.size() + 1 + name.size() + std::strlen(".sock");
        ASSERT_LT(fixed, length) << "the test's folder is too long already";
        const wxString folder = dir.path() + wxString(length - fixed, 'f');
        ASSERT_TRUE(wxFileName::Mkdir(folder));
        const wxString path = folder + "/" + name;
        ASSERT_EQ(std::string(path.fn_str()).size() + std::strlen(".sock"), length);
        const bool fits = length <= most;

        SettingsLock first;
        ASSERT_EQ(first.Take(path), SettingsLock::Result::Held);
        EXPECT_EQ(first.Listener() >= 0, fits);
        std::vector<wxString> expected = {name + ".lock"};
        if (fits)
            expected.push_back(name + ".sock");
        std::vector<wxString> made = files_in(folder + "/");
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, expected);
        EXPECT_EQ(files_in(dir.path()), std::vector<wxString>{folder.AfterLast('/')});
        RunningCopyCall call;
        call.Call(path, 0);
        EXPECT_EQ(first.Answer(), fits);
        first.Shown();
        EXPECT_EQ(call.Heard(), fits ? Answer::Shown : Answer::Unanswered);
        first.Release();
        EXPECT_TRUE(files_in(folder + "/").empty());
    }
}

// A save that cannot put its file in place says what stays at the path: the file the
// program holds, unchanged; another program's file, as it is, nothing set aside; nothing;
// or, where what stood there was no file and was set aside first, its new name.
TEST_F(SettingsFile, AFailedSaveSaysWhatIsAtThePath)
{
    const wxString read_text = settings_xml("<m_collector_interval Value=\"2000\"/>");
    const wxString changed_text = settings_xml("<m_collector_interval Value=\"5000\"/>");
    const wchar_t* const failed =
        L"Настройки не сохранены: файл <path> не удалось записать (новый файл не удалось "
        L"поставить на место прежнего: Input/output error).";
    struct Case {
        const char* name;
        wxString before;                                       // at the start; empty: nothing
        std::function<void(const wxString& path)> meanwhile;
        const wchar_t* told;                                   // after `failed`
        int asides;
    } const cases[] = {
        {"nothing there", "", nullptr,
         L" Файла настроек на этом месте нет: следующий запуск начнется без него.", 0},
        {"the file read", read_text, nullptr,
         L" Прежний файл настроек <path> сохранен без изменений: его прочтет следующий запуск.", 0},
        {"a file another program changed", read_text,
         [&](const wxString& path) { write_file(path, changed_text); },
         L" Файл на его месте (он изменен после запуска программы) оставлен как есть.", 0},
        {"a folder put there meanwhile, set aside first", "",
         [](const wxString& path) { wxFileName::Mkdir(path); },
         L" Файл, который был на его месте, переименован в <aside>.", 1},
    };
    for (const testsupport::FileSystemKind& fs : testsupport::kFileSystemKinds)
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << fs.name);
        TempDir dir("failed");
        const wxString path = dir.path() + "qmt_desk_ini.xml";
        if (!c.before.empty())
            write_file(path, c.before);
        DeskSettings s("/docs/");
        Devices d;
        SettingsOrigin origin;
        read_settings_file(path, "/docs/", s, d.slots, nullptr, nullptr, &origin);
        if (c.meanwhile)
            c.meanwhile(path);
        const wxString at_path = read_file(path);
        wxString told;
        bool written = true;
        {
            testsupport::SyscallHooks hooks;
            hooks.rename = [&](const char* from, const char* to) {
                return puts_in_place(from, to, path) ? EIO : 0;
            };
            hooks.renameat2 = [&](const char* from, const char* to, unsigned) {
                return puts_in_place(from, to, path) ? EIO : 0;
            };
            hooks.link = [&](const char* from, const char* to) { return puts_in_place(from, to, path) ? EIO : 0; };
            testsupport::act_as(fs, hooks);
            testsupport::ScopedSyscallHooks in_force(hooks);
            written = save_settings_file(path, origin, s, d.slots, &told);
        }
        EXPECT_FALSE(written);
        const std::vector<wxString> asides = set_aside(dir.path());
        EXPECT_EQ(asides.size(), static_cast<size_t>(c.asides));
        wxString expected = wxString(failed) + c.told;
        expected.Replace("<path>", path);
        expected.Replace("<aside>", asides.empty() ? wxString("(none)") : asides[0]);
        EXPECT_EQ(told, expected);
        if (c.asides == 0) {
            EXPECT_EQ(read_file(path), at_path) << "the file at the path changed";
        }
    }
}

// Two copies started with no settings file and closed with nothing changed: the second
// finds the first's file, byte for byte what it writes itself, and sets nothing aside; and
// a save whose folder cannot be synced has its file in place (the settings are saved),
// says that a power cut may bring back the earlier one, and the next save knows that file
// as the program's own.
TEST_F(SettingsFile, ASaveSetsAsideOnlyWhatItWouldLose)
{
    for (const testsupport::FileSystemKind& fs : testsupport::kFileSystemKinds) {
        SCOPED_TRACE(fs.name);
        for (const wxString& name : files_in(m_dir.path()))
            wxRemoveFile(m_dir.path() + name);
        DeskSettings s("/docs/");
        Devices d;
        SettingsOrigin first, second;
        wxString told = "?";
        testsupport::SyscallHooks hooks;
        testsupport::act_as(fs, hooks);
        {
            testsupport::ScopedSyscallHooks in_force(hooks);
            EXPECT_TRUE(save_settings_file(m_path, first, s, d.slots));
            EXPECT_TRUE(save_settings_file(m_path, second, s, d.slots, &told));
        }
        EXPECT_EQ(told, "");
        EXPECT_EQ(set_aside(m_dir.path()), std::vector<wxString>());

        s.m_collector_interval = 3000;
        hooks.fsync_error = [](int fd) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EIO : 0;
        };
        bool unsynced = false;
        {
            testsupport::ScopedSyscallHooks in_force(hooks);
            EXPECT_TRUE(save_settings_file(m_path, second, s, d.slots, &told, false, &unsynced));
        }
        EXPECT_TRUE(unsynced);
        wxString expected(L"Настройки записаны в файл <path>, но его папку не удалось сохранить на "
                          L"диске (Input/output error): после сбоя питания там может оказаться "
                          L"прежний файл.");
        expected.Replace("<path>", m_path);
        EXPECT_EQ(told, expected);
        EXPECT_TRUE(read_file(m_path).Contains("<m_collector_interval Value=\"3000\"/>"));
        s.m_collector_interval = 4000;
        hooks.fsync_error = nullptr;
        {
            testsupport::ScopedSyscallHooks in_force(hooks);
            EXPECT_TRUE(save_settings_file(m_path, second, s, d.slots, &told, false, &unsynced));
        }
        EXPECT_FALSE(unsynced);
        EXPECT_EQ(told, "");
        EXPECT_EQ(set_aside(m_dir.path()), std::vector<wxString>());
    }
}

// What the reader takes from a file whatever one comment, text, attribute or CDATA
// section of it holds (the toolkit's reader takes minutes for a few megabytes of them;
// bench_shell measures the time), in the encoding the file declares.
TEST_F(SettingsFile, OneHugeTokenOrTextIsReadLikeAnyOther)
{
    const std::string lines = [] {
        std::string t;
        for (int i = 0; i < 16384; ++i)
            t += std::string(63, 'a' + i % 26) + "\n";
        return t;
    }();   // 1 MB in short lines
    const std::string folder = "/fw/" + std::string(1 << 20, 'f') + "/";
    // 1 MB in a hundred thousand elements of one parent (texts between them), and in a
    // hundred thousand attributes of one element.
    std::string siblings, attributes;
    for (int i = 0; i < 100000; ++i) {
        siblings += "<x n=\"" + std::to_string(i) + "\"/>t";
        attributes += "a" + std::to_string(i) + "=\"\" ";
    }
    struct Case {
        const char* what;
        std::string bytes;   // the whole file
        std::string fw_dir;  // UTF-8
    } const cases[] = {
        {"a comment", "<qmt-desk-settings><!--" + lines + "--><m_FWDir Value=\"/fw/\"/>", "/fw/"},
        {"a text", "<qmt-desk-settings><m_FWDir Value=\"/fw/\">" + lines + "</m_FWDir>", "/fw/"},
        {"a CDATA section",
         "<qmt-desk-settings><m_FWDir Value=\"/fw/\"><![CDATA[" + lines + "]]></m_FWDir>", "/fw/"},
        {"an attribute", "<qmt-desk-settings><m_FWDir Value=\"" + folder + "\"/>", folder},
        {"many elements", "<qmt-desk-settings><m_Note>" + siblings + "</m_Note>" + siblings +
                              "<m_FWDir Value=\"/fw/\"/>",
         "/fw/"},
        {"many attributes", "<qmt-desk-settings><m_FWDir " + attributes + "Value=\"/fw/\"/>", "/fw/"},
        {"entities", "<qmt-desk-settings><m_FWDir Value=\"/a&amp;b/&#1087;&quot;\"/>",
         "/a&b/\xD0\xBF\""},
        {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                         "<qmt-desk-settings><m_FWDir Value=\"/\xCF\xF0\xE8\xE1\xEE\xF0/\"/>",
         "/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            wxFile out(m_path, wxFile::write);
            ASSERT_TRUE(out.IsOpened());
            const std::string bytes = c.bytes + "<m_collector_interval Value=\"5000\"/><Data>"
                                                "<Data_Item><m_Rejim Value=\"feeder\"/></Data_Item>"
                                                "</Data></qmt-desk-settings>\n";
            ASSERT_EQ(out.Write(bytes.data(), bytes.size()), bytes.size());
        }
        DeskSettings s("/docs/");
        Devices d;
        std::vector<wxString> notices;
        ASSERT_TRUE(read_settings_file(m_path, "/docs/", s, d.slots, nullptr, &notices));
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(s.m_FWDir, wxString::FromUTF8(c.fw_dir.data(), c.fw_dir.size()));
        EXPECT_EQ(s.m_collector_interval, 5000);
        ASSERT_NE(d.slots[0], nullptr);
        EXPECT_EQ(d.slots[0]->m_Rejim, "feeder");
    }
}

// The document the reader builds is the toolkit's: elements and attributes in order,
// texts and CDATA in their elements, whitespace between elements left out.
TEST_F(SettingsFile, TheReaderBuildsTheToolkitsDocument)
{
    write_file(m_path, wxString::FromUTF8(
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qmt-desk-settings>\n"
                           "  <a Value=\"1\" Other=\"&lt;x&gt;\">text &amp; more<b/>tail</a>\n"
                           "  <e C=\"3\" A=\"1\" B=\"2\">x<f/>y<g><h/><i/></g>z<j/></e>\n"
                           "  <!-- a remark -->\n  <c><![CDATA[<raw>]]></c>\n"
                           "  <d Value=\"Фидер №1\"/>\n</qmt-desk-settings>\n"));
    wxXmlDocument ours, theirs;
    wxString why;
    ASSERT_TRUE(load_settings_xml(m_path, ours, &why)) << why;
    ASSERT_TRUE(theirs.Load(m_path));
    // One line per node: depth, type, name, attributes, content.
    std::function<void(const wxXmlNode*, int, wxString&)> dump = [&](const wxXmlNode* n, int depth,
                                                                     wxString& out) {
        for (; n; n = n->GetNext()) {
            if (n->GetType() == wxXML_COMMENT_NODE)
                continue;   // the workstation reads no remark
            out << depth << " " << static_cast<int>(n->GetType()) << " " << n->GetName();
            for (const wxXmlAttribute* a = n->GetAttributes(); a; a = a->GetNext())
                out << " " << a->GetName() << "=" << a->GetValue();
            out << " [" << n->GetContent() << "]\n";
            dump(n->GetChildren(), depth + 1, out);
        }
    };
    wxString a, b;
    dump(ours.GetRoot(), 0, a);
    dump(theirs.GetRoot(), 0, b);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.Find(wxString::FromUTF8("d Value=Фидер №1")), wxNOT_FOUND) << a;
}

// The save keeps the file's mode. What a save killed part-way left is removed at the next
// start, and no file of the user's beside it, whatever its name.
TEST_F(SettingsFile, SaveKeepsTheModeAndLeftoversAreRemoved)
{
    Devices d;
    for (mode_t mode : {0644, 0600, 0640}) {
        SCOPED_TRACE(mode);
        write_file(m_path, "previous");
        ASSERT_EQ(chmod(m_path.fn_str(), mode), 0);
        ASSERT_TRUE(write_settings_file(m_path, DeskSettings("/docs/"), d.slots));
        struct stat st {};
        ASSERT_EQ(stat(m_path.fn_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }

    for (const char* tail : {".backup", ".BACKUP", ".old123", ".a1B2c3", ".unreadable-20260101-000000"})
        write_file(m_path + tail, "the user's");
    write_file(m_dir.path() + "other.xml.a1B2c3", "not ours");
    testsupport::ChildWriter killed(m_path);
    ASSERT_FALSE(killed.temporary().empty());
    killed.Kill();
    ASSERT_TRUE(wxFileName::FileExists(killed.temporary()));
    // What the start runs before it reads the file.
    EXPECT_EQ(remove_stale_temporaries(m_path), 1);
    std::vector<wxString> left = files_in(m_dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<wxString>{"other.xml.a1B2c3", "qmt_desk_ini.xml", "qmt_desk_ini.xml.BACKUP",
                                           "qmt_desk_ini.xml.a1B2c3", "qmt_desk_ini.xml.backup",
                                           "qmt_desk_ini.xml.old123",
                                           "qmt_desk_ini.xml.unreadable-20260101-000000"}));
}

TEST_F(SettingsFile, HandEditedDisplayCountsAreBounded)
{
    struct Case {
        const char* nph;
        const char* harmonics;
        int expectedNPh;
        const char* expectedHarmonics;
    } cases[] = {
        {"7", "500", 2, "50"},
        {"-1", "0", 0, "1"},
        {"1", "abc", 1, "1"},
        {"2", "17", 2, "17"},
        {"0", " 7x", 0, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harmonics);
        DeskSettings s("/docs/");
        Devices d;
        ASSERT_TRUE(Read(wxString::Format("<Data><Data_Item><m_NPh Value=\"%s\"/>"
                                          "<m_NHarmonics Value=\"%s\"/></Data_Item></Data>",
                                          c.nph, c.harmonics),
                         s, d));
        ASSERT_NE(d.slots[0], nullptr);
        EXPECT_EQ(d.slots[0]->m_NPh, c.expectedNPh);
        EXPECT_EQ(d.slots[0]->m_NHarmonics, c.expectedHarmonics);
    }
}

TEST_F(SettingsFile, WrittenFileReadsBackWithSlotsRenumbered)
{
    DeskSettings s("/docs/");
    s.m_collector_interval = 3000;
    s.m_store_interval = 0;
    s.m_force_interval = 5000;
    s.m_FWDir = L"/home/Пользователь/Документы/прошивки/";
    s.m_ExportParms[4] = false;
    g_ReportData.Header[0] = L"Лаборатория";
    Devices before;
    const int slots[] = {0, 5, 9};
    for (int slot : slots) {
        before.slots[slot] = new DeviceRecord;
        before.slots[slot]->m_Rejim = wxString::Format(L"прибор %d", slot);
    }
    // A folder with a Cyrillic name, created by the write.
    const wxString path = m_dir.path() + L"настройки/qmt_desk_ini.xml";
    ASSERT_TRUE(write_settings_file(path, s, before.slots));

    const wxString text = read_file(path);
    EXPECT_TRUE(text.StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text.Left(60);
    EXPECT_NE(text.Find("\n  <m_collector_interval Value=\"3000\"/>"), wxNOT_FOUND);
    EXPECT_EQ(files_in(wxFileName(path).GetPath()), std::vector<wxString>{"qmt_desk_ini.xml"})
        << "no temporary file is left behind";

    wxXmlDocument doc(path);
    ASSERT_TRUE(doc.IsOk());
    std::vector<wxString> order;
    for (const wxXmlNode* c = doc.GetRoot()->GetChildren(); c; c = c->GetNext())
        if (c->GetType() == wxXML_ELEMENT_NODE)
            order.push_back(c->GetName());
    const std::vector<wxString> expected = {"m_collector_interval", "m_store_interval",
                                            "m_force_interval", "m_FWDir", "m_LogDir", "m_BinDir",
                                            "m_ExportParms", "ReportData", "Report2010Data", "Data"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(count_children(child_named(doc.GetRoot(), "m_ExportParms"), ParmTable[4].name), 1);
    EXPECT_EQ(count_children(child_named(doc.GetRoot(), "Data"), "Data_Item"), 3);

    AssignReportDefaults();
    DeskSettings back("/docs/");
    Devices after;
    ASSERT_TRUE(read_settings_file(path, "/docs/", back, after.slots));
    EXPECT_EQ(back.m_collector_interval, 3000);
    EXPECT_EQ(back.m_store_interval, 0);
    EXPECT_EQ(back.m_force_interval, 5000);
    EXPECT_EQ(back.m_FWDir, s.m_FWDir);
    EXPECT_EQ(back.m_ExportParms, s.m_ExportParms);
    EXPECT_EQ(g_ReportData.Header[0], L"Лаборатория");
    ASSERT_EQ(after.count(), 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(after.slots[i], nullptr) << i;
        EXPECT_EQ(after.slots[i]->m_Rejim, before.slots[slots[i]]->m_Rejim);
    }
}

TEST_F(SettingsFile, FailedWriteKeepsThePreviousFile)
{
    // A file-size limit below the file: the write fails part-way, as on a full disk; within
    // its first piece, or after a megabyte of 1024 instruments' settings went to the disk.
    struct Case {
        const char* name;
        rlim_t limit;
        int instruments;
    } const cases[] = {
        {"within the first piece", 256, 0},
        {"after a megabyte", 1 << 20, N_DEVICES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(m_path, "previous");
        Devices d;
        for (int i = 0; i < c.instruments; ++i)
            d.slots[i] = new DeviceRecord;
        wxString why;
        bool written = false;
        {
            testsupport::FileSizeLimit small(c.limit);
            ASSERT_TRUE(small.set());
            written = write_settings_file(m_path, DeskSettings("/docs/"), d.slots, &why);
        }

        EXPECT_FALSE(written);
        EXPECT_EQ(why, L"новый файл не удалось записать: File too large");
        EXPECT_EQ(read_file(m_path), "previous");
        EXPECT_EQ(files_in(m_dir.path()), std::vector<wxString>{"qmt_desk_ini.xml"});
    }
}

// ---- the bytes the exit writes ----
// The file is streamed as it is written. Its bytes are those the workstation always wrote
// (the toolkit's XML document saved indented by two): the files under tests/data/settings/
// were written by that earlier writer from the fixtures below, and a file a user kept must
// not change at an exit that changed nothing.

// Report records with fixed dates (the defaults take the current time).
void fixed_report_data()
{
    AssignReportDefaults();
    g_ReportData.dt_begin = wxDateTime(5, wxDateTime::Mar, 2026, 8, 30, 15);
    g_Report2010Data.dt_begin = wxDateTime(31, wxDateTime::Dec, 2025, 23, 59, 59);
}

// Texts that the file carries as they are: markup characters, both quotes, Cyrillic,
// characters beyond the basic plane, tab, line feed and carriage return, DEL and the C1
// controls that XML allows, entity-like text, empty.
const wchar_t* const kTrickyTexts[] = {
    L"Фидер №1 <ввод> & \"A\" 'B'",
    L"",
    L"tab\there, line\nfeed, return\r, both\r\n",
    L"\U0001F600 \u00A0\u2028\uFFFD \u20AC",
    L"\x7F" L"\x85" L"\x9F" L"|",
    L"&amp; &#x41; ]]> <!-- --> <?pi?>",
    L"  leading and trailing  ",
    L"/home/Пользователь/Документы/прошивки/",
};
constexpr int kTricky = sizeof kTrickyTexts / sizeof kTrickyTexts[0];

wxString tricky(int i) { return kTrickyTexts[((i % kTricky) + kTricky) % kTricky]; }

// Slot 3 as a new instrument, slot 700 with every text tricky and extreme numbers, slot
// 1023 with every flag off; every value is one the reader keeps as it is, so the file
// read back and written again gives the same bytes.
void tricky_fixture(DeskSettings& s, Devices& d)
{
    s.m_collector_interval = 100000;
    s.m_store_interval = 0;
    s.m_force_interval = 3600 * 1000;
    s.m_FWDir = tricky(0);
    s.m_LogDir = tricky(2);
    s.m_BinDir = tricky(7);
    for (int i = 0; i < N_PARMS; ++i)
        s.m_ExportParms[i] = i % 3 != 1;
    fixed_report_data();
    g_ReportData.Header[0] = tricky(0);
    g_ReportData.Main[1] = tricky(2);
    g_ReportData.CurrentPage = -2147483647 - 1;
    g_ReportData.Unom = 3;
    g_ReportData.DB = tricky(3);
    g_Report2010Data.Footer[1] = tricky(5);
    g_Report2010Data.CurrentPage = 2147483647;
    g_Report2010Data.FLT = -20;
    g_Report2010Data.DUPL2 = 20;

    d.slots[3] = new DeviceRecord;

    auto* r = new DeviceRecord;
    d.slots[700] = r;
    r->m_str_devname = tricky(0);
    r->m_NumberDays = -2147483647 - 1;
    r->m_str_serial = tricky(1);
    r->m_str_swver = tricky(2);
    r->m_str_hwver = tricky(3);
    r->m_str_implementation = tricky(4);
    r->m_DB_suffix = tricky(5);
    r->m_Rejim = tricky(6);
    r->m_IPAddress = "10.0.0.1";
    r->m_ID = tricky(5);
    r->m_Interlive = false;
    r->m_SameColors = true;
    r->m_LabelSize = "";
    r->m_ValueSize = "9";
    r->m_colourLabelBG1 = wxColour(1, 2, 3);
    r->m_colourLabelFG1 = wxColour();
    r->m_colourLabelBG2 = wxColour(255, 0, 0);
    r->m_colourLabelFG2 = wxColour(10, 20, 30, 128);
    r->m_colourValueBG1 = wxColour(0, 0, 255);
    r->m_NHarmonics = "50";
    r->m_CurPage = 2147483647;
    r->m_Connection = -7;
    r->m_PortName = L"/dev/ttyUSB0 \"порт\"";
    r->m_Speed = 0;
    r->m_Parity = 1;
    r->m_DepricatedMode = true;
    r->m_NPh = 1;
    for (int i = 0; i < N_PARMS; ++i) {
        r->m_ShownParms[i] = true;
        r->m_StoreParms[i] = i % 2 == 0;
        r->m_ParamNames[i] = i % 4 == 0 ? tricky(i) : wxString(ParmTable[i].caption);
    }
    for (int i = 0; i < N_PLOT_ITEMS; ++i)
        r->m_Plots[i] = PlotItem{i % 2 ? -i : 1 + i, i * 1000003};
    r->m_js.CurPage = 3;
    r->m_js.StartAddress = tricky(5);
    r->m_js.Length = "";
    r->m_js.cur_jn = -1;
    r->m_js.cur_pn = 99;
    for (int i = 0; i < N_LOG_NAMES; ++i)
        r->m_log_name[i] = tricky(i + 1);

    auto* off = new DeviceRecord;
    d.slots[1023] = off;
    off->m_str_devname = L"Подстанция-2";
    off->m_Connection = 1;
    off->m_ShownParms.fill(false);
    off->m_StoreParms.fill(false);
    for (PlotItem& p : off->m_Plots)
        p = PlotItem{};
}

std::string golden_path(const char* name)
{
    return std::string(QMT_SETTINGS_GOLDEN) + "/" + name;
}

std::string file_bytes(const wxString& path)
{
    wxFFile in(path, "rb");
    if (!in.IsOpened())
        return std::string();
    std::string bytes(static_cast<size_t>(in.Length()), '\0');
    if (in.Read(bytes.data(), bytes.size()) != bytes.size())
        return std::string();
    return bytes;
}

// The first difference, with the lines around it, rather than two whole files.
void expect_same_bytes(const std::string& written, const std::string& expected)
{
    if (written == expected)
        return;
    const size_t at = static_cast<size_t>(
        std::mismatch(written.begin(), written.begin() + std::min(written.size(), expected.size()),
                      expected.begin())
            .first -
        written.begin());
    const size_t line = static_cast<size_t>(std::count(written.begin(), written.begin() + at, '\n')) + 1;
    const size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << "the bytes differ at offset " << at << " (line " << line << "; " << written.size()
                  << " bytes written, " << expected.size() << " expected)\nwritten:  "
                  << written.substr(from, 240) << "\nexpected: " << expected.substr(from, 240);
}

struct GoldenCase {
    const char* name;
    const char* file;
    void (*fill)(DeskSettings&, Devices&);
};

const GoldenCase kGoldenCases[] = {
    {"no instrument, the defaults", "empty.xml", [](DeskSettings&, Devices&) { fixed_report_data(); }},
    {"tricky texts, extreme numbers, three slots apart", "tricky.xml", tricky_fixture},
};

// The bytes of each fixture are the earlier writer's; and what the file holds is what the
// next start reads: read back and written again, the same bytes.
TEST_F(SettingsFile, WrittenBytesAreTheEarlierWritersAndReadBackTheSame)
{
    for (const GoldenCase& c : kGoldenCases) {
        SCOPED_TRACE(c.name);
        const std::string expected = file_bytes(golden_path(c.file));
        ASSERT_FALSE(expected.empty()) << golden_path(c.file);
        DeskSettings s("/docs/");
        Devices d;
        c.fill(s, d);
        ASSERT_TRUE(write_settings_file(m_path, s, d.slots));
        expect_same_bytes(file_bytes(m_path), expected);

        AssignReportDefaults();
        DeskSettings back("/elsewhere/");
        Devices again;
        ASSERT_TRUE(read_settings_file(m_path, "/elsewhere/", back, again.slots));
        ASSERT_EQ(again.count(), d.count());
        const wxString second = m_dir.path() + "second.xml";
        ASSERT_TRUE(write_settings_file(second, back, again.slots));
        expect_same_bytes(file_bytes(second), expected);
    }
}

// For any texts and numbers the bytes are those of the toolkit's document built from the
// same elements and saved as the earlier writer saved it: random records (fixed seeds) with
// texts drawn from characters an XML file carries, the markup ones most of all.
TEST_F(SettingsFile, StreamedBytesAreTheToolkitDocumentsForRandomRecords)
{
    const std::vector<wxUniChar> alphabet = {
        'a', 'Z', '0', ' ', '<', '>', '&', '"', '\'', ';', '#', '\t', '\n', '\r', 0x7F, 0x80,
        0x85, 0x9F, 0xA0, 0xFF, 0x100, 0x416, 0x44F, 0x451, 0x2116, 0x7FF, 0x800, 0xD7FF,
        0xE000, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    wxString DeviceRecord::* const texts[] = {
        &DeviceRecord::m_str_devname, &DeviceRecord::m_str_serial, &DeviceRecord::m_str_swver,
        &DeviceRecord::m_str_hwver,   &DeviceRecord::m_str_implementation,
        &DeviceRecord::m_DB_suffix,   &DeviceRecord::m_Rejim,      &DeviceRecord::m_IPAddress,
        &DeviceRecord::m_ID,          &DeviceRecord::m_LabelSize,  &DeviceRecord::m_ValueSize,
        &DeviceRecord::m_NHarmonics,  &DeviceRecord::m_PortName};
    int DeviceRecord::* const numbers[] = {&DeviceRecord::m_NumberDays, &DeviceRecord::m_CurPage,
                                           &DeviceRecord::m_Connection, &DeviceRecord::m_Speed,
                                           &DeviceRecord::m_Parity,     &DeviceRecord::m_NPh};
    wxColour DeviceRecord::* const colours[] = {
        &DeviceRecord::m_colourLabelBG1, &DeviceRecord::m_colourLabelFG1, &DeviceRecord::m_colourLabelBG2,
        &DeviceRecord::m_colourLabelFG2, &DeviceRecord::m_colourValueBG1, &DeviceRecord::m_colourValueFG1,
        &DeviceRecord::m_colourValueBG2, &DeviceRecord::m_colourValueFG2};

    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
        auto text = [&] {
            wxString t;
            for (unsigned n = below(12); n > 0; --n)
                t += alphabet[below(static_cast<unsigned>(alphabet.size()))];
            return t;
        };
        auto number = [&] {
            const int extremes[] = {0, -1, 1, 2147483647, -2147483647 - 1};
            return below(2) ? extremes[below(5)] : static_cast<int>(rng());
        };
        auto colour = [&] {
            switch (below(4)) {
            case 0: return wxColour();
            case 1: return wxColour(255, 255, 255);
            case 2: return wxColour(below(256), below(256), below(256));
            default: return wxColour(below(256), below(256), below(256), below(255));
            }
        };

        DeskSettings s("/docs/");
        s.m_collector_interval = number();
        s.m_store_interval = number();
        s.m_force_interval = number();
        s.m_FWDir = text();
        s.m_LogDir = text();
        s.m_BinDir = text();
        for (bool& flag : s.m_ExportParms)
            flag = below(2);
        fixed_report_data();
        g_ReportData.Header[below(4)] = text();
        g_ReportData.CurrentPage = number();
        g_Report2010Data.DB = text();
        g_Report2010Data.K2U95 = number();

        Devices d;
        for (unsigned n = below(4); n > 0; --n) {
            auto* r = new DeviceRecord;
            const unsigned slot = below(N_DEVICES);
            delete d.slots[slot];
            d.slots[slot] = r;
            for (auto member : texts)
                r->*member = text();
            for (auto member : numbers)
                r->*member = number();
            for (auto member : colours)
                r->*member = colour();
            r->m_Interlive = below(2);
            r->m_SameColors = below(2);
            r->m_DepricatedMode = below(2);
            for (int i = 0; i < N_PARMS; ++i) {
                r->m_ShownParms[i] = below(2);
                r->m_StoreParms[i] = below(2);
                r->m_ParamNames[i] = text();
            }
            for (PlotItem& p : r->m_Plots)
                p = PlotItem{number(), number()};
            r->m_js = JournalPage{number(), text(), text(), number(), number()};
            for (wxString& name : r->m_log_name)
                name = text();
        }

        ASSERT_TRUE(write_settings_file(m_path, s, d.slots));
        wxXmlDocument doc;
        doc.SetVersion("1.0");
        doc.SetFileEncoding("UTF-8");
        {
            XmlTreeSink tree(doc);
            write_settings_elements(tree, s, d.slots);
        }
        std::string expected;
        ASSERT_TRUE(xml_document_bytes(doc, expected));
        expect_same_bytes(file_bytes(m_path), expected);
    }
}

// Names and serial numbers come from the instrument's memory byte by byte: a character that
// no XML file can carry must not make the whole file unreadable at the next start (it would
// be moved aside, and every instrument with it). It is written "?"; the rest stays.
TEST_F(SettingsFile, CharactersNoXmlFileCarriesAreWrittenAsQuestionMarks)
{
    struct Case {
        const char* name;
        wxUint32 code;
    } const cases[] = {
        {"start of heading", 0x01}, {"NUL", 0x00},       {"unit separator", 0x1F},
        {"U+FFFE", 0xFFFE},         {"U+FFFF", 0xFFFF},  {"lone surrogate", 0xD800},
        {"beyond Unicode", 0x110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = wxString(L"Фидер ") + wxUniChar(c.code) + L"&1";
        DeskSettings s("/docs/");
        s.m_FWDir = text;
        Devices d;
        d.slots[0] = new DeviceRecord;
        d.slots[0]->m_str_devname = text;
        d.slots[0]->m_ParamNames[5] = text;
        d.slots[0]->m_log_name[14] = text;
        ASSERT_TRUE(write_settings_file(m_path, s, d.slots));

        DeskSettings back("/docs/");
        Devices again;
        std::vector<wxString> notices;
        if (!read_settings_file(m_path, "/docs/", back, again.slots, nullptr, &notices) || !again.slots[0]) {
            ADD_FAILURE() << "not read back: " << (notices.empty() ? wxString() : notices.back());
            continue;
        }
        const wxString expected = L"Фидер ?&1";
        EXPECT_EQ(back.m_FWDir, expected);
        EXPECT_EQ(again.slots[0]->m_str_devname, expected);
        EXPECT_EQ(again.slots[0]->m_ParamNames[5], expected);
        EXPECT_EQ(again.slots[0]->m_log_name[14], expected);
        EXPECT_EQ(again.slots[0]->m_ParamNames[4], d.slots[0]->m_ParamNames[4]);
    }
}

TEST(ReportDefaults, StartUpTextsOfBothRecords)
{
    g_ReportData = ReportSettings();
    g_Report2010Data = Report2010Settings();
    const wxDateTime before = wxDateTime::Now();
    AssignReportDefaults();
    const ReportSettings& r = g_ReportData;
    const Report2010Settings& q = g_Report2010Data;
    EXPECT_EQ(r.Main[0], L"ПРОТОТОКОЛ № 123");
    EXPECT_EQ(r.Header[2], L"ЭЛЕКТРИЧЕСКОЙ ЭНЕРГИИ");
    EXPECT_EQ(q.Main[2], L"по показателям качества, установленным ГОСТ Р 54149-2010");
    EXPECT_EQ(q.Page1_2[0], L"Испытания на соответствие требованиям  ГОСТ Р 54149 -2010, пункты "
                            L"4.2.1, 4.2.2, 4.2.3, 4.2.4, 4.2.5, 4.3.1, 4.3.2.");
    EXPECT_EQ(r.Page1_6[2].empty(), false);
    EXPECT_EQ(q.Page1_6[2], L"2012г.");
    const wxString seven13109[] = {"+18", "+22", "733", "737", "28", "68"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(r.Page1_7[i], seven13109[i]);
    const wxString seven2010[] = {"733", "737", "28", "68"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q.Page1_7[i], seven2010[i]);
    EXPECT_EQ(r.Page1_8[0], "1-7");
    for (int day = 0; day < 7; ++day) {
        EXPECT_EQ(r.dt_max_load_begin[day], "07:00");
        EXPECT_EQ(r.dt_max_load_end[day], "23:00");
    }
    EXPECT_EQ(r.n_Dayes, "7");
    EXPECT_EQ(q.n_Dayes, "7");
    EXPECT_EQ(r.RightHeader[3], "");
    EXPECT_EQ(r.att_Header[3], "123");
    EXPECT_TRUE(r.dt_begin.IsValid() && r.dt_begin >= before - wxTimeSpan::Seconds(1));
    EXPECT_TRUE(q.dt_begin.IsValid());
    EXPECT_EQ(q.FLT, 0);
}

} // namespace
