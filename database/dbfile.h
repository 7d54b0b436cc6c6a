// Why a database file cannot be opened, read or written, said in the user's words. Header
// only: qmt-report uses it without the acquisition library.
#pragma once

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/string.h>

// A database file's name as the system takes it: `native` when given (a name that is not
// UTF-8 cannot round-trip through a wxString), else `path` converted. Null when `path`
// does not convert.
class DatabaseFileName {
public:
    DatabaseFileName(const wxString& path, const char* native)
        : m_converted(native ? wxCharBuffer() : path.fn_str()),
          m_name(native ? native : m_converted.data())
    {
    }
    const char* get() const { return m_name; }
    // True, with what the system says of the file, when it can be asked.
    bool Stat(struct stat& st) const { return m_name && ::stat(m_name, &st) == 0; }

private:
    wxCharBuffer m_converted;
    const char* m_name;
};

// The file is not there, is a folder, or the system refuses to read it: the sentence that
// says so, naming the file as `path`. Empty when none of these holds (the file's contents
// are then at fault, and the database's own message says how). `native` as in
// DatabaseFileName.
inline wxString database_file_problem(const wxString& path, const char* native = nullptr)
{
    const DatabaseFileName file(path, native);
    const char* name = file.get();
    if (!name)
        return wxString();
    struct stat st;
    if (::stat(name, &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return wxString::Format(wxString::FromUTF8("Файла базы данных %s нет: он удален, "
                                                       "переименован или не был создан"),
                                    path);
        return wxString::Format(wxString::FromUTF8("Файл базы данных %s не открывается: %s"), path,
                                wxSysErrorMsgStr(static_cast<unsigned long>(err)));
    }
    if (S_ISDIR(st.st_mode))
        return wxString::Format(wxString::FromUTF8("%s — это папка, а не файл базы данных"), path);
    if (::access(name, R_OK) != 0) {
        const int err = errno;
        return wxString::Format(wxString::FromUTF8("Файл базы данных %s не открывается: %s"), path,
                                wxSysErrorMsgStr(static_cast<unsigned long>(err)));
    }
    return wxString();
}

// SQLite's primary result codes, as sqlite3.h numbers them (that header cannot come before
// the wrapper's, which reuses its names).
namespace sqlite_code {
constexpr int error = 1, perm = 3, busy = 5, locked = 6, nomem = 7, readonly = 8, interrupt = 9,
              ioerr = 10, corrupt = 11, full = 13, cantopen = 14, nolfs = 22, notadb = 26;
}

// What an SQLite error says is wrong with the database file, in the user's words: a clause
// such as "диск заполнен", to follow "<file> не записывается: " and the like. `code` is the
// result code (its low byte counts), `message` the wrapper's text, which names a missing
// table or column. The file (`path`, or `native` as in DatabaseFileName) is looked at only
// to tell an empty file from a database without the table, and a folder under its name.
inline wxString database_error_reason(int code, const wxString& message, const wxString& path,
                                      const char* native = nullptr)
{
    switch (code & 0xff) {
    case sqlite_code::full:
        return wxString::FromUTF8("диск заполнен");
    case sqlite_code::notadb:
        return wxString::FromUTF8("файл не является базой данных или поврежден");
    case sqlite_code::corrupt:
        return wxString::FromUTF8("файл базы данных поврежден");
    case sqlite_code::readonly:
        return wxString::FromUTF8("файл доступен только для чтения");
    case sqlite_code::busy:
    case sqlite_code::locked:
        return wxString::FromUTF8("файл заблокирован другой программой");
    case sqlite_code::cantopen: {
        struct stat st;
        if (DatabaseFileName(path, native).Stat(st) && S_ISDIR(st.st_mode))
            return wxString::FromUTF8("это папка, а не файл базы данных");
        return wxString::FromUTF8("не удается открыть файл или создать рядом с ним его журнал");
    }
    case sqlite_code::ioerr:
        return wxString::FromUTF8("ошибка чтения или записи диска");
    case sqlite_code::perm:
        return wxString::FromUTF8("нет прав доступа к файлу");
    case sqlite_code::nomem:
        return wxString::FromUTF8("не хватает памяти");
    case sqlite_code::nolfs:
        return wxString::FromUTF8("файл слишком велик для этой системы");
    case sqlite_code::interrupt:
        return wxString::FromUTF8("работа с файлом прервана");
    case sqlite_code::error: {
        // SQLite opens an empty file as a database without tables.
        static const struct {
            const char* said;
            const char* reason;
        } missing[] = {{"no such table: ", "в файле нет таблицы %s"},
                       {"no such column: ", "в файле нет столбца %s"}};
        for (const auto& m : missing) {
            const int at = message.Find(m.said);
            if (at == wxNOT_FOUND)
                continue;
            struct stat st;
            if (DatabaseFileName(path, native).Stat(st) && S_ISREG(st.st_mode) && st.st_size == 0)
                return wxString::FromUTF8("файл пуст");
            const size_t from = static_cast<size_t>(at) + std::char_traits<char>::length(m.said);
            return wxString::Format(wxString::FromUTF8(m.reason), message.Mid(from).BeforeFirst(' '));
        }
        break;
    }
    default:
        break;
    }
    return wxString::FromUTF8("ошибка базы данных");
}

// A database error met while reading the file `path`, said in the user's words: the file's
// own problem when it is missing, a folder or unreadable (database_file_problem); otherwise
// the file and what the error says is wrong with it. The library's own code and message are
// the caller's to show beside it.
inline wxString database_read_error(const wxString& path, int code, const wxString& message,
                                    const char* native = nullptr)
{
    const wxString problem = database_file_problem(path, native);
    if (!problem.empty())
        return problem;
    return wxString::Format(wxString::FromUTF8("Не удалось прочитать базу данных %s: %s"), path,
                            database_error_reason(code, message, path, native));
}
