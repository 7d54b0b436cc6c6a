// Why a database file the user named cannot be opened, said in the user's words. Header
// only: qmt-report uses it without the acquisition library.
#pragma once

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/string.h>

// The file is not there, is a folder, or the system refuses to read it: the sentence that
// says so, naming the file as `path`. Empty when none of these holds (the file's contents
// are then at fault, and the database's own message says how). `native`, when given, is
// the file's name as the system takes it (a name that is not UTF-8 cannot round-trip
// through `path`).
inline wxString database_file_problem(const wxString& path, const char* native = nullptr)
{
    const wxCharBuffer converted = native ? wxCharBuffer() : path.fn_str();
    const char* name = native ? native : converted.data();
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
