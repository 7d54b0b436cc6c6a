// Reading and writing qmt_desk_ini.xml.
#include "shell/settingsfile.h"
#include "device/atomicfile.h"
#include "device/decimal.h"
#include "device/xmlwriter.h"
#include "device/xmlvalue.h"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/xml/xml.h>

#include "device/devicerecord.h"
#include "device/texts.h"
#include "reports/reportsettings.h"

namespace {

const char* const ROOT_NAME = "qmt-desk-settings";

// Counts that index display arrays or tables: a hand-edited file must not push them out.
void bound_record(DeviceRecord& rec)
{
    rec.m_NPh = std::clamp(rec.m_NPh, 0, 2);
    // Stored as the count in use, so the file and the dialog show what is read.
    const wxString harmonics = wxString::Format("%d", rec.HarmonicsInUse());
    if (rec.m_NHarmonics != harmonics)
        rec.m_NHarmonics = harmonics;
    rec.m_Speed = std::clamp(rec.m_Speed, 0, 11);
    rec.m_Parity = std::clamp(rec.m_Parity, 0, 2);
}

int free_slot(DeviceRecord* devices[N_DEVICES], int from)
{
    for (int i = from; i < N_DEVICES; ++i)
        if (!devices[i])
            return i;
    return N_DEVICES;
}

// ---- the XML reader ----
// The toolkit's own reader hands the parser the file in pieces of a kilobyte, so a token
// that spans many pieces (a long comment or attribute) is scanned again with each piece,
// and it joins the pieces of a text node one by one, copying the text so far each time:
// both cost time that grows with the square of the size (minutes for a file under the
// size limit). Here the whole file goes to the parser at once and each text is built in
// one buffer. Children and attributes are linked behind the last one kept at hand: the
// toolkit's AddChild and AddAttribute walk the whole list each time, which is as slow for
// an element with millions of children or attributes.

// Far deeper than any settings file nests: the toolkit frees a document recursively, one
// stack frame per level, so a crafted file nested millions deep would crash the start.
constexpr size_t kMaxXmlDepth = 1000;

struct XmlBuild {
    XML_Parser parser = nullptr;
    bool too_deep = false;
    wxXmlNode* root = nullptr;
    struct Open {
        wxXmlNode* node;
        wxXmlNode* last;   // its last child so far
    };
    std::vector<Open> open;   // the elements not closed yet, innermost last
    std::string text;               // character data since the last markup, UTF-8
    bool cdata = false;

    static wxString Text(const char* s, size_t n) { return wxString::FromUTF8(s, n); }

    // A child of the innermost element, behind its last one.
    void Append(wxXmlNode* child)
    {
        Open& parent = open.back();
        if (parent.last)
            parent.last->SetNext(child);
        else
            parent.node->SetChildren(child);
        child->SetParent(parent.node);
        parent.last = child;
    }

    // The pending text becomes a node of the innermost element; whitespace between
    // elements is dropped, as the toolkit's reader does.
    void Flush()
    {
        if (text.empty() || open.empty()) {
            text.clear();
            return;
        }
        const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        });
        if (!blank || cdata)
            Append(new wxXmlNode(cdata ? wxXML_CDATA_SECTION_NODE : wxXML_TEXT_NODE, cdata ? "cdata" : "text",
                                 Text(text.data(), text.size())));
        text.clear();
    }

    static void XMLCALL Start(void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = *static_cast<XmlBuild*>(self);
        b.Flush();
        if (b.open.size() >= kMaxXmlDepth) {
            b.too_deep = true;
            XML_StopParser(b.parser, XML_FALSE);
            return;
        }
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, Text(name, std::strlen(name)));
        wxXmlAttribute* last = nullptr;
        for (const XML_Char** a = attributes; a[0]; a += 2) {
            auto* attribute = new wxXmlAttribute(Text(a[0], std::strlen(a[0])), Text(a[1], std::strlen(a[1])));
            if (last)
                last->SetNext(attribute);
            else
                node->SetAttributes(attribute);
            last = attribute;
        }
        if (b.open.empty()) {
            if (!b.root)
                b.root = node;
            else
                delete node;   // the parser allows one root only; never reached
        } else {
            b.Append(node);
        }
        b.open.push_back({node, nullptr});
    }

    static void XMLCALL End(void* self, const XML_Char*)
    {
        auto& b = *static_cast<XmlBuild*>(self);
        b.Flush();
        if (!b.open.empty())
            b.open.pop_back();
    }

    static void XMLCALL Characters(void* self, const XML_Char* s, int n)
    {
        static_cast<XmlBuild*>(self)->text.append(s, static_cast<size_t>(n));
    }

    static void XMLCALL CdataStart(void* self)
    {
        auto& b = *static_cast<XmlBuild*>(self);
        b.Flush();
        b.cdata = true;
    }

    static void XMLCALL CdataEnd(void* self)
    {
        auto& b = *static_cast<XmlBuild*>(self);
        b.Flush();
        b.cdata = false;
    }

    // An 8-bit code page that the parser does not know itself (windows-1251, KOI8-R, ...)
    // as the toolkit converts it.
    static int XMLCALL Encoding(void*, const XML_Char* name, XML_Encoding* info)
    {
        const wxCSConv conv(wxString::FromUTF8(name));
        if (!conv.IsOk())
            return XML_STATUS_ERROR;
        for (int i = 0; i < 256; ++i) {
            const char byte[2] = {static_cast<char>(i), '\0'};
            wchar_t wide[2] = {};
            info->map[i] = i == 0 ? 0
                           : conv.ToWChar(wide, 2, byte, 1) == 1 ? static_cast<int>(wide[0])
                                                                 : -1;
        }
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }
};

// What the parser found wrong, in the user's words, to follow "в строке N": a few words,
// the main text of the start's box.
wxString xml_fault(XML_Error code)
{
    const char* text = "ошибка разметки XML";
    switch (code) {
    case XML_ERROR_NO_MEMORY: text = "не хватило памяти"; break;
    case XML_ERROR_SYNTAX: text = "синтаксическая ошибка"; break;
    case XML_ERROR_NO_ELEMENTS: text = "файл пуст или не дописан"; break;
    case XML_ERROR_INVALID_TOKEN: text = "недопустимый символ"; break;
    case XML_ERROR_UNCLOSED_TOKEN: text = "тег не закрыт: файл обрывается"; break;
    case XML_ERROR_PARTIAL_CHAR: text = "символ оборван"; break;
    case XML_ERROR_TAG_MISMATCH: text = "закрывающий тег не совпадает"; break;
    case XML_ERROR_DUPLICATE_ATTRIBUTE: text = "атрибут повторяется"; break;
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: text = "лишний текст после документа"; break;
    case XML_ERROR_UNDEFINED_ENTITY: text = "неизвестная ссылка вида &имя;"; break;
    case XML_ERROR_RECURSIVE_ENTITY_REF: text = "сущность ссылается на себя"; break;
    case XML_ERROR_BAD_CHAR_REF: text = "ссылка на недопустимый символ"; break;
    case XML_ERROR_MISPLACED_XML_PI: text = "объявление XML не в начале"; break;
    case XML_ERROR_XML_DECL: text = "неправильное объявление XML"; break;
    case XML_ERROR_UNKNOWN_ENCODING: text = "неизвестная кодировка"; break;
    case XML_ERROR_INCORRECT_ENCODING: text = "кодировка не та, что объявлена"; break;
    case XML_ERROR_UNCLOSED_CDATA_SECTION: text = "раздел CDATA не закрыт"; break;
    default: break;
    }
    return wxString::FromUTF8(text);
}

} // namespace

bool load_settings_xml(const wxString& path, wxXmlDocument& doc, wxString* why, wxString* detail)
{
    wxFile file;
    {
        wxLogNull quiet;   // the reason is given below
        if (!file.Open(path)) {
            if (why)
                *why = wxString::FromUTF8("не открывается");
            return false;
        }
    }
    const wxFileOffset length = file.Length();
    std::string bytes(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length < 0 || file.Read(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        if (why)
            *why = wxString::FromUTF8("не читается");
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        if (why)
            *why = wxString::FromUTF8("не прочитан: не хватает памяти");
        return false;
    }
    XmlBuild build;
    build.parser = parser;
    XML_SetUserData(parser, &build);
    XML_SetElementHandler(parser, XmlBuild::Start, XmlBuild::End);
    XML_SetCharacterDataHandler(parser, XmlBuild::Characters);
    XML_SetCdataSectionHandler(parser, XmlBuild::CdataStart, XmlBuild::CdataEnd);
    XML_SetUnknownEncodingHandler(parser, XmlBuild::Encoding, nullptr);
    const bool parsed = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1) ==
                        XML_STATUS_OK;
    if (!parsed) {
        const auto line = static_cast<unsigned long>(XML_GetCurrentLineNumber(parser));
        const XML_Error code = XML_GetErrorCode(parser);
        if (why)
            *why = wxString::Format(wxString::FromUTF8("не является правильным XML: в строке %lu "
                                                       "%s"),
                                    line,
                                    build.too_deep ? wxString::Format(wxString::FromUTF8(
                                                                          "вложено глубже %zu "
                                                                          "уровней"),
                                                                      kMaxXmlDepth)
                                                   : xml_fault(code));
        if (detail && !build.too_deep)
            *detail = wxString::Format("%s:%lu: %s", path, line, wxString(XML_ErrorString(code)));
    }
    XML_ParserFree(parser);
    if (!parsed || !build.root) {
        delete build.root;
        return false;
    }
    doc.SetRoot(build.root);
    doc.SetVersion("1.0");
    return true;
}

DeskSettings::DeskSettings()
{
    m_ExportParms.fill(true);
}

DeskSettings::DeskSettings(const wxString& documents_dir)
    : m_FWDir(documents_dir), m_LogDir(documents_dir), m_BinDir(documents_dir)
{
    m_ExportParms.fill(true);
}

int setting_number(const wxString& text) { return leading_int(text, false); }

wxString unreadable_name(const wxString& path)
{
    const wxString base =
        path + ".unreadable-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S");
    wxString name = base;
    for (int n = 2; wxFileName::Exists(name); ++n)
        name = wxString::Format("%s-%d", base, n);
    return name;
}

namespace {

// Keeps a file the reader could not use out of the way of the next save, and says so: the
// file and where it went (or why it could not go, and what the exit will do then), the
// parser's own words (`detail`, when there are any), and last, short, what is wrong with
// it. False when it could not be moved.
bool move_aside(const wxString& path, const wxString& why, std::vector<wxString>* notices,
                const wxString& detail, bool note)
{
    const wxString moved = unreadable_name(path);
    if (note)
        note_untold(path, moved);
    wxString where;
    // Not wxRenameFile: where the rename fails it copies, and reading a pipe waits for a
    // writer that never comes.
    const bool renamed = ::rename(path.fn_str(), moved.fn_str()) == 0;
    const int err = errno;
    if (renamed)
        where = wxString::Format(wxString::FromUTF8("Файл настроек %s переименован в %s; "
                                                    "программа запускается без приборов."),
                                 path, moved);
    else
        where = wxString::Format(L"Файл настроек %s не удалось переименовать (%s); программа "
                                 L"запускается без приборов. При выходе она снова попробует "
                                 L"его переименовать, чтобы записать свои настройки; если не "
                                 L"удастся, файл останется как есть, а настройки не будут "
                                 L"сохранены.",
                                 path, std::strerror(err));
    if (notices) {
        notices->push_back(where);
        if (!detail.empty())
            notices->push_back(detail);
        notices->push_back(wxString::FromUTF8("Файл настроек ") + why);
    }
    return renamed;
}

// What stands at the settings path instead of a file (`entry` the path itself, `file` what
// a link there leads to, when it leads anywhere), to follow "Файл настроек ".
wxString not_a_file(const struct stat& entry, const struct stat& file)
{
    const char* what = "не является обычным файлом";
    if (S_ISLNK(entry.st_mode) && file.st_mode == 0)
        what = "является ссылкой на файл, которого нет";
    else if (S_ISDIR(file.st_mode))
        what = "не является обычным файлом: это папка";
    else if (S_ISFIFO(file.st_mode))
        what = "не является обычным файлом: это именованный канал";
    else if (S_ISSOCK(file.st_mode))
        what = "не является обычным файлом: это сокет";
    else if (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode))
        what = "не является обычным файлом: это устройство";
    return wxString::FromUTF8(what);
}

// An element's name as the user is told it: a file can name its root with thousands of
// characters, which the box would show as one endless line.
wxString shown_name(const wxString& name)
{
    constexpr size_t kLongest = 40;
    return name.length() <= kLongest ? name : name.Left(kLongest) + wxString::FromUTF8("…");
}

} // namespace

bool read_settings_file(const wxString& path, const wxString& documents_dir,
                        DeskSettings& settings, DeviceRecord* devices[N_DEVICES], int* records,
                        std::vector<wxString>* notices, SettingsOrigin* origin, bool note)
{
    if (records)
        *records = 0;
    SettingsOrigin found;
    const auto give = [&](bool read) {
        if (origin)
            *origin = found;
        return read;
    };
    // Nothing at the path is a first start. Anything else that is no settings file of this
    // program (a folder, a pipe, a link that leads nowhere, another program's XML) is moved
    // aside as a damaged file is, so that the exit neither replaces it nor fails on it.
    const std::string name(path.fn_str());
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return give(false);
        // Whatever is there, the exit must not take it for nothing.
        found.found = SettingsOrigin::Found::Unseen;
        if (notices) {
            notices->push_back(L"Программа запускается без приборов. При выходе она запишет "
                               L"настройки, только если этот путь удастся проверить; файл, "
                               L"который там окажется, она сначала переименует.");
            notices->push_back(wxString::Format(L"Не удалось проверить, есть ли файл настроек "
                                                L"%s: %s",
                                                path, std::strerror(err)));
        }
        return give(false);
    }
    const auto unusable = [&](const wxString& why, const wxString& detail = wxString()) {
        if (!move_aside(path, why, notices, detail, note))
            found.found = SettingsOrigin::Found::Kept;
        return give(false);
    };
    struct stat file {};
    if (::stat(name.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return unusable(not_a_file(entry, file));
    if (file.st_size > MAX_SETTINGS_FILE_BYTES)
        return unusable(wxString::Format(wxString::FromUTF8("больше %lld МБ"),
                                         MAX_SETTINGS_FILE_BYTES >> 20));
    // Taken before the parse: a file changed after it is never taken for the one read.
    FileContent content;
    file_content(path, content);
    wxXmlDocument doc;
    wxString parse_error, parser_said;
    if (!load_settings_xml(path, doc, &parse_error, &parser_said))
        return unusable(parse_error, parser_said);
    if (doc.GetRoot()->GetName() != ROOT_NAME)
        return unusable(wxString::Format(wxString::FromUTF8("не подходит этой программе: его "
                                                            "корневой элемент <%s>, а не <%s>"),
                                         shown_name(doc.GetRoot()->GetName()), ROOT_NAME));
    found.found = SettingsOrigin::Found::Read;
    found.file = content;

    int created = 0;
    int left_out = 0;
    int next = 0;
    for (const wxXmlNode* child = doc.GetRoot()->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        const wxString& name = child->GetName();
        if (name == "m_collector_interval") {
            settings.m_collector_interval =
                std::clamp(setting_number(value_of(child, "1")), MIN_COLLECT_INTERVAL_MS,
                           MAX_COLLECT_INTERVAL_MS);
        } else if (name == "m_store_interval") {
            settings.m_store_interval =
                std::clamp(setting_number(value_of(child, "1")), 0, MAX_STORE_INTERVAL_MS);
        } else if (name == "m_force_interval") {
            settings.m_force_interval =
                std::clamp(setting_number(value_of(child, "1")), 0, MAX_STORE_INTERVAL_MS);
        } else if (name == "m_FWDir") {
            settings.m_FWDir = value_of(child, documents_dir);
        } else if (name == "m_LogDir") {
            settings.m_LogDir = value_of(child, documents_dir);
        } else if (name == "m_BinDir") {
            settings.m_BinDir = value_of(child, documents_dir);
        } else if (name == "m_ExportParms") {
            for (const wxXmlNode* p = child->GetChildren(); p; p = p->GetNext()) {
                if (p->GetType() != wxXML_ELEMENT_NODE)
                    continue;
                for (int i = 0; i < N_PARMS; ++i) {
                    if (p->GetName() == ParmTable[i].name) {
                        settings.m_ExportParms[i] = setting_number(value_of(p, "1")) != 0;
                        break;
                    }
                }
            }
        } else if (name == "ReportData") {
            LoadReportData(child);
        } else if (name == "Report2010Data") {
            LoadReport2010Data(child);
        } else if (name == "Data") {
            for (const wxXmlNode* item = child->GetChildren(); item; item = item->GetNext()) {
                if (item->GetType() != wxXML_ELEMENT_NODE || item->GetName() != "Data_Item")
                    continue;
                next = free_slot(devices, next);
                if (next >= N_DEVICES) {
                    ++left_out;
                    continue;
                }
                auto* rec = new DeviceRecord;
                rec->LoadXml(item);
                bound_record(*rec);
                devices[next++] = rec;
                ++created;
            }
        }
    }
    if (records)
        *records = created;
    if (left_out > 0 && notices)
        notices->push_back(wxString::Format(
            wxString(L"В файле настроек %s приборов: %d; программа обслуживает не более %d. ") +
                russian_plural(left_out,
                               L"Последний (%d) не загружен и не будет записан при выходе.",
                               L"Последние (%d) не загружены и не будут записаны при выходе.",
                               L"Последние (%d) не загружены и не будут записаны при выходе."),
            path, created + left_out, N_DEVICES, left_out));
    return give(true);
}

void write_settings_elements(XmlSink& out, const DeskSettings& settings,
                             DeviceRecord* const devices[N_DEVICES])
{
    out.Start(ROOT_NAME);
    out.Value("m_collector_interval", settings.m_collector_interval);
    out.Value("m_store_interval", settings.m_store_interval);
    out.Value("m_force_interval", settings.m_force_interval);
    out.Value("m_FWDir", settings.m_FWDir);
    out.Value("m_LogDir", settings.m_LogDir);
    out.Value("m_BinDir", settings.m_BinDir);
    out.Start("m_ExportParms");
    for (int i = 0; i < N_PARMS; ++i)
        out.Value(ParmTable[i].name, settings.m_ExportParms[i] ? 1 : 0);
    out.End();
    out.Start("ReportData");
    SaveReportData(out);
    out.End();
    out.Start("Report2010Data");
    SaveReport2010Data(out);
    out.End();
    out.Start("Data");
    for (int i = 0; i < N_DEVICES; ++i) {
        if (!devices[i])
            continue;
        out.Start("Data_Item");
        devices[i]->SaveXml(out);
        out.End();
    }
    out.End();
    out.End();
}

unsigned long long settings_fingerprint(const DeskSettings& settings,
                                        DeviceRecord* const devices[N_DEVICES])
{
    unsigned long long digest = kDigestStart;
    XmlStreamWriter out([&digest](const char* data, size_t size) {
        digest = digest_more(digest, data, size);
        return true;
    });
    write_settings_elements(out, settings, devices);
    out.Finish();
    return digest;
}

namespace {

// Writes the file through `commit`, which puts the complete file in place.
bool write_settings(const wxString& path, const DeskSettings& settings,
                    DeviceRecord* const devices[N_DEVICES], wxString* why, AtomicFile::Fault* fault,
                    int* err, const std::function<bool(AtomicFile&)>& commit)
{
    // The reason goes to the caller, who tells the user in the workstation's words; the
    // toolkit's own messages would show only a raw system text.
    wxLogNull quiet;
    auto fail = [&](const wchar_t* step, int err_no) {
        if (why)
            *why = err_no ? wxString::Format("%s: %s", step, std::strerror(err_no))
                          : wxString(step);
        return false;
    };

    const wxFileName target(path);
    const wxString dir = target.GetPath();
    if (!dir.empty() && !wxFileName::DirExists(dir) &&
        !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return fail(L"не удалось создать его папку", errno);

    // The new text goes to a file of its own in the same folder (same file system), and
    // only a complete one replaces the old file, which keeps its mode. The bytes go there
    // as they are made: the file of 1024 instruments is on disk in a fraction of the time
    // that building it as one document first took.
    AtomicFile file;
    if (file.Open(path)) {
        XmlStreamWriter out([&file](const char* data, size_t size) { return file.Write(data, size); });
        write_settings_elements(out, settings, devices);
        if (!out.Finish() && file.fault() == AtomicFile::Fault::None) {
            file.Discard();
            return fail(L"не удалось составить документ", 0);
        }
        if (file.fault() == AtomicFile::Fault::None && commit(file))
            return true;
    }
    if (fault)
        *fault = file.fault();
    if (err)
        *err = file.error_number();
    switch (file.fault()) {
    case AtomicFile::Fault::NotRegular:
        return fail(L"это не обычный файл", 0);
    case AtomicFile::Fault::Database:
        return fail(L"это база данных", 0);
    case AtomicFile::Fault::Create:
        return fail(L"рядом с ним не удалось создать новый файл", file.error_number());
    case AtomicFile::Fault::Replace:
        return fail(L"новый файл не удалось поставить на место прежнего", file.error_number());
    case AtomicFile::Fault::Keep:
        return fail(L"файлу на его месте не удалось дать другое имя", file.error_number());
    case AtomicFile::Fault::Sync:
        return fail(L"его папку не удалось сохранить на диске", file.error_number());
    case AtomicFile::Fault::Write:
    case AtomicFile::Fault::None:
        break;
    }
    return fail(L"новый файл не удалось записать", file.error_number());
}

} // namespace

bool write_settings_file(const wxString& path, const DeskSettings& settings,
                         DeviceRecord* const devices[N_DEVICES], wxString* why)
{
    return write_settings(path, settings, devices, why, nullptr, nullptr,
                          [](AtomicFile& file) { return file.Commit(); });
}

bool save_settings_file(const wxString& path, SettingsOrigin& origin, const DeskSettings& settings,
                        DeviceRecord* const devices[N_DEVICES], wxString* told, bool note,
                        bool* unsynced_out)
{
    const auto tell = [told](const wxString& text) {
        if (told)
            *told = text;
    };
    tell(wxString());
    if (unsynced_out)
        *unsynced_out = false;
    const std::string name(path.fn_str());
    struct stat entry {};
    const bool there = ::lstat(name.c_str(), &entry) == 0;
    const int looked = errno;
    if (!there && looked != ENOENT) {
        tell(wxString::Format(L"Настройки не сохранены: не удалось проверить, что находится на "
                              L"месте файла %s (%s). Там ничего не изменено.",
                              path, std::strerror(looked)));
        return false;
    }
    // The settings this program holds: the file the start read, or the one it wrote last.
    const auto known = [&origin](const FileContent& content) {
        return origin.found == SettingsOrigin::Found::Read && content == origin.file;
    };
    const wxString what = origin.found == SettingsOrigin::Found::Read
                              ? L"изменен после запуска программы"
                              : L"не был прочитан при запуске программы";
    struct stat file {};
    const bool regular = there && ::stat(name.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    FileContent held;
    const bool held_there = regular && file_content(path, held) && known(held);
    wxString moved;
    if (there && !regular) {
        // No file (a folder, a pipe, a link that leads nowhere): moved aside as it is, and
        // the new file written in its place.
        moved = unreadable_name(path);
        if (note)
            note_untold(path, moved);
        if (::rename(name.c_str(), moved.fn_str()) != 0) {
            const int err = errno;
            tell(wxString::Format(L"Настройки не сохранены: файл %s %s, а переименовать его "
                                  L"не удалось (%s). Он оставлен как есть.",
                                  path, what, std::strerror(err)));
            return false;
        }
    }
    // A file is replaced in one step with the new one, whatever stands there at that moment,
    // and what came off the path is kept unless it is the file this program holds: the path
    // never goes missing, and no file another program wrote is replaced unread.
    std::vector<std::string> kept;
    FileContent placed;
    wxString why;
    AtomicFile::Fault fault = AtomicFile::Fault::None;
    int err = 0;
    const bool written = write_settings(
        path, settings, devices, &why, &fault, &err, [&](AtomicFile& out) {
            const wxString target = out.target();
            return out.CommitKeeping(
                known,
                [&target, &path, note] {
                    const wxString aside = unreadable_name(target);
                    if (note)
                        note_untold(path, aside);
                    return std::string(aside.fn_str());
                },
                kept,
                &placed);
        });
    // Where only the folder's sync failed, the new file is in place all the same.
    const bool unsynced = !written && fault == AtomicFile::Fault::Sync;
    if (!written && !unsynced) {
        if (fault == AtomicFile::Fault::Keep) {
            tell(wxString::Format(L"Настройки не сохранены: файл %s %s, а переименовать его "
                                  L"не удалось (%s). Он оставлен как есть.",
                                  path, what, std::strerror(err)));
            return false;
        }
        wxString text = wxString::Format(L"Настройки не сохранены: файл %s не удалось записать "
                                         L"(%s).",
                                         path, why);
        if (!moved.empty())
            text += wxString::Format(L" Файл, который был на его месте, переименован в %s.", moved);
        else if (held_there)
            text += wxString::Format(L" Прежний файл настроек %s сохранен без изменений: его "
                                     L"прочтет следующий запуск.",
                                     path);
        else if (regular)
            text += wxString::Format(L" Файл на его месте (он %s) оставлен как есть.", what);
        else
            text += L" Файла настроек на этом месте нет: следующий запуск начнется без него.";
        tell(text);
        return false;
    }
    wxString text;
    if (!moved.empty())
        kept.insert(kept.begin(), std::string(moved.fn_str()));
    for (const std::string& k : kept) {
        const wxString aside(k.c_str(), *wxConvFileName);
        text += text.empty() ? wxString::Format(L"Файл настроек %s %s; он переименован в %s, а "
                                                L"настройки записаны в новый файл.",
                                                path, what, aside)
                             : wxString::Format(L" Еще один файл, оказавшийся на его месте, "
                                                L"сохранен как %s.",
                                                aside);
    }
    if (unsynced)
        text += wxString::Format(L"%sНастройки записаны в файл %s, но его папку не удалось "
                                 L"сохранить на диске (%s): после сбоя питания там может "
                                 L"оказаться прежний файл.",
                                 text.empty() ? L"" : L" ", path, std::strerror(err));
    tell(text);
    if (unsynced_out)
        *unsynced_out = unsynced;
    origin = SettingsOrigin();
    origin.found = SettingsOrigin::Found::Read;
    origin.file = placed;
    return true;
}

namespace {

// The socket's address beside the settings; false where the path is too long for one.
bool socket_address(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string socket_path(const wxString& settings_path)
{
    return std::string(settings_path.fn_str()) + ".sock";
}

} // namespace

SettingsLock::Result SettingsLock::Take(const wxString& settings_path, wxString* why)
{
    const std::string lock = std::string(settings_path.fn_str()) + ".lock";
    if (m_fd >= 0 && lock == m_lock)
        return Result::Held;
    Release();
    const auto failed = [&](int err) {
        if (why)
            *why = wxString::Format(L"не удалось проверить, не запущена ли программа еще раз "
                                    L"(%s: %s)",
                                    wxString(lock.c_str(), *wxConvFileName), std::strerror(err));
        return Result::Failed;
    };
    const wxString dir = wxFileName(settings_path).GetPath();
    if (!dir.empty() && !wxFileName::DirExists(dir))
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // A holder removes the name before it lets the lock go: a lock taken on a name removed
    // meanwhile guards nothing, and is taken again on the name as it stands now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0)
            return failed(errno);
        int rc = 0;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? Result::Busy : failed(err);
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // A holder killed during its exit left it said there.
            if (held.st_size != 0)
                (void)!::ftruncate(fd, 0);
            m_fd = fd;
            m_lock = lock;
            break;
        }
        ::close(fd);
    }
    if (m_fd < 0)
        return failed(EAGAIN);

    // Only the lock's holder makes the socket: one found there was left by a holder that
    // was killed. Anything else under that name is not the program's and stays.
    const std::string sock = socket_path(settings_path);
    sockaddr_un address;
    struct stat st {};
    bool vacant = false;
    if (::lstat(sock.c_str(), &st) != 0)
        vacant = errno == ENOENT;
    else if (S_ISSOCK(st.st_mode))
        vacant = ::unlink(sock.c_str()) == 0;
    if (vacant && socket_address(sock, address)) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_socket = sock;
            if (::listen(s, 8) == 0) {
                m_listen = s;
            } else {
                ::unlink(sock.c_str());
                m_socket.clear();
            }
        }
        if (s >= 0 && m_listen < 0)
            ::close(s);
    }
    return Result::Held;
}

namespace {

// What the holder says to a caller: one byte, the call then left open or closed.
constexpr char kShown = 'r';
constexpr char kEnding = 'e';
// In the lock's file, from the exit's start on.
constexpr char kEndingMark[] = "ending";

void say(int fd, char what)
{
    (void)!::send(fd, &what, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Whether the caller has hung up (its box answered, its process gone): it sends nothing,
// so anything readable is the end.
bool hung_up(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

} // namespace

bool SettingsLock::Answer()
{
    // Calls of second starts that have ended since go.
    m_told.erase(std::remove_if(m_told.begin(), m_told.end(),
                                [](int fd) { return hung_up(fd) && ::close(fd) == 0; }),
                 m_told.end());
    bool called = false;
    while (m_listen >= 0) {
        const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        m_waiting.push_back(c);
        called = true;
    }
    return called;
}

void SettingsLock::Shown()
{
    for (const int fd : m_waiting) {
        say(fd, kShown);
        m_told.push_back(fd);
    }
    m_waiting.clear();
}

void SettingsLock::Ending()
{
    if (m_fd < 0)
        return;
    // Calls not taken yet end with the listener; their callers take that for the end.
    CloseListener();
    for (std::vector<int>* calls : {&m_waiting, &m_told}) {
        for (const int fd : *calls) {
            say(fd, kEnding);
            ::close(fd);
        }
        calls->clear();
    }
    (void)!::pwrite(m_fd, kEndingMark, sizeof kEndingMark - 1, 0);
}

void SettingsLock::CloseListener()
{
    if (m_listen >= 0) {
        ::unlink(m_socket.c_str());
        ::close(m_listen);
        m_listen = -1;
        m_socket.clear();
    }
}

void SettingsLock::Release()
{
    CloseListener();
    if (m_fd >= 0) {
        ::unlink(m_lock.c_str());
        ::close(m_fd);
        m_fd = -1;
        m_lock.clear();
    }
    // After the lock: a caller whose call ends takes the lock next.
    for (std::vector<int>* calls : {&m_waiting, &m_told}) {
        for (const int fd : *calls)
            ::close(fd);
        calls->clear();
    }
}

RunningCopyCall::Answer RunningCopyCall::Call(const wxString& settings_path, int wait_ms)
{
    Close();
    m_heard = Answer::Unanswered;
    sockaddr_un address;
    if (socket_address(socket_path(settings_path), address)) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0 &&
            ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            m_fd = s;
            return Await(wait_ms);
        }
        if (s >= 0)
            ::close(s);
    }
    // Nobody listens: a holder whose exit has begun says so in the lock's file, and one
    // that has ended has removed it.
    const std::string lock = std::string(settings_path.fn_str()) + ".lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            m_heard = Answer::Ending;
        return m_heard;
    }
    char text[sizeof kEndingMark] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got == static_cast<ssize_t>(sizeof kEndingMark - 1) && std::strcmp(text, kEndingMark) == 0)
        m_heard = Answer::Ending;
    return m_heard;
}

RunningCopyCall::Answer RunningCopyCall::Heard()
{
    return m_fd >= 0 ? Await(0) : m_heard;
}

RunningCopyCall::Answer RunningCopyCall::Await(int wait_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (m_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char what = 0;
        const ssize_t got = ::recv(m_fd, &what, 1, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got == 1 && what == kShown) {
            m_heard = Answer::Shown;
            // It may have said more since; nothing more is waited for.
            deadline = std::chrono::steady_clock::now();
            continue;
        }
        // Its exit has begun, or the call ended with the copy.
        m_heard = Answer::Ending;
        Close();
    }
    return m_heard;
}

void RunningCopyCall::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

wxString untold_record(const wxString& settings_path)
{
    return settings_path + ".untold";
}

bool exists(const wxString& path)
{
    struct stat st {};
    return ::lstat(path.fn_str(), &st) == 0;
}

// The record's names in the order noted, each once.
std::vector<wxString> untold_names(const wxString& settings_path)
{
    std::vector<wxString> names;
    wxFile file;
    {
        wxLogNull quiet;   // no record is the usual case
        if (!exists(untold_record(settings_path)) || !file.Open(untold_record(settings_path)))
            return names;
    }
    wxString text;
    if (!file.ReadAll(&text, wxConvUTF8))
        return names;
    for (const wxString& line : wxSplit(text, '\n', '\0'))
        if (!line.empty() && std::find(names.begin(), names.end(), line) == names.end())
            names.push_back(line);
    return names;
}

// Whether `text` names `name` itself, not a longer name that starts with it (the "-2" of a
// second set-aside file of the same second).
bool names_file(const wxString& text, const wxString& name)
{
    for (size_t at = text.find(name); at != wxString::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.length();
        if (end == text.length())
            return true;
        const wxUniChar next = text[end];
        if (next != '-' && !wxIsalnum(next))
            return true;
    }
    return false;
}

} // namespace

void note_untold(const wxString& settings_path, const wxString& aside)
{
    const int fd = ::open(untold_record(settings_path).fn_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return;
    const std::string line = aside.ToStdString(wxConvUTF8) + "\n";
    // Synced before the name is given, so that a power cut cannot keep the name and lose
    // its mention.
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()))
        ::fsync(fd);
    ::close(fd);
}

std::vector<wxString> untold_set_asides(const wxString& settings_path)
{
    std::vector<wxString> there;
    for (const wxString& name : untold_names(settings_path))
        if (exists(name))
            there.push_back(name);
    return there;
}

void forget_told(const wxString& settings_path, const wxString& shown)
{
    const std::vector<wxString> noted = untold_names(settings_path);
    if (noted.empty())
        return;
    wxString left;
    for (const wxString& name : noted)
        if (!names_file(shown, name) && exists(name))
            left << name << "\n";
    if (left.empty()) {
        ::unlink(untold_record(settings_path).fn_str());
        return;
    }
    if (noted.size() == static_cast<size_t>(left.Freq('\n')))
        return;   // nothing forgotten
    AtomicFile out;
    const std::string bytes = left.ToStdString(wxConvUTF8);
    if (out.Open(untold_record(settings_path)) && out.Write(bytes.data(), bytes.size()))
        out.Commit();
}
