/*
 * Splits HTML templates at a separator and fills their "##" markers from value slots, with one
 * shared template implementation serving both std::string and wxString. It also reads template
 * files as raw bytes. A page is made in this order: ResetValueSlots, then the slot texts are set,
 * then FillTemplate runs on the text the file readers supplied.
 */
#include "reports/template.h"

#include <cstdio>
#include <cstring>

namespace {

// Scans left to right: each match closes the piece before it, and the next search starts past the
// match, so "a##b##" gives "a", "b" and "". An empty separator skips the loop and yields the whole
// text as one piece.
template <class Str, class List>
void split(const Str& text, const Str& separator, List& pieces)
{
    size_t from = 0;
    if (!separator.empty()) {
        for (size_t at = text.find(separator); at != Str::npos;
             at = text.find(separator, from)) {
            pieces.push_back(text.substr(from, at - from));
            from = at + separator.length();
        }
    }
    pieces.push_back(text.substr(from));
}

template <class Str, class List>
bool fill(const Str& text, const List& slots, Str& page)
{
    List pieces;
    split(text, Str("##"), pieces);
    // split always yields at least one piece, so this never wraps below zero. For example, "x##y"
    // gives two pieces and one marker, which takes slots[0].
    const size_t markers = pieces.size() - 1;
    if (markers > slots.size())
        return false;
    Str out = pieces[0];
    for (size_t s = 0; s < markers; ++s) {
        out += slots[s];
        out += pieces[s + 1];
    }
    // The page is built in out and swapped in only on success, so a failing call leaves page as it
    // was.
    page.swap(out);
    return true;
}

} // namespace

std::vector<std::string> SplitTemplate(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    split(text, separator, pieces);
    return pieces;
}

wxArrayString SplitTemplate(const wxString& text, const wxString& separator)
{
    wxArrayString pieces;
    split(text, separator, pieces);
    return pieces;
}

void ResetValueSlots(std::vector<std::string>& slots)
{
    slots.clear();
    slots.reserve(kValueSlotCount);
    for (size_t i = 0; i < kValueSlotCount; ++i)
        slots.push_back("A" + std::to_string(i));
}

void ResetValueSlots(wxArrayString& slots)
{
    slots.clear();
    slots.reserve(kValueSlotCount);
    for (size_t i = 0; i < kValueSlotCount; ++i)
        slots.push_back(wxString::Format("A%zu", i));
}

bool FillTemplate(const std::string& text, const std::vector<std::string>& slots,
                  std::string& page)
{
    return fill(text, slots, page);
}

bool FillTemplate(const wxString& text, const wxArrayString& slots, wxString& page)
{
    return fill(text, slots, page);
}

bool ReadFileBytes(const std::string& path, std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string data;
    char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok)
        bytes.swap(data);
    return ok;
}

bool ReadTemplateBytes(const std::string& path, std::string& bytes)
{
    std::string data;
    if (!ReadFileBytes(path, data))
        return false;
    // Text after the first zero byte is dropped, so a file padded with zeros ends where its
    // content ends.
    const size_t zero = data.find('\0');
    if (zero != std::string::npos)
        data.resize(zero);
    bytes.swap(data);
    return true;
}
