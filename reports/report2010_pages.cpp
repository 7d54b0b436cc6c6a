/*
 * Turns slot texts into report pages. Lists are copied into numbered slots and derived uncertainty
 * cells are computed from slots already filled. Each slot is then converted to Windows-1251 and
 * poured into its template marker, and the page bytes are written to a file.
 */
#include "reports/report2010_pages.h"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include "device/texts.h"
#include "reports/template.h"

const wxString kAnnexTemplate = "ATT GOST 54149-2010.htm";
const wxString kTitleTemplate = "FRONT PAGE GOST 54149-2010.htm";
const wxString kAnnexPage = "att.htm";
const wxString kTitlePage = "Page0.htm";

void put_slots(wxArrayString& slots, int base, const wxArrayString& list, size_t count)
{
    // Nothing is bounds-checked: slots must already hold base + n entries.
    const size_t n = std::min(count, list.size());
    for (size_t i = 0; i < n; ++i)
        slots[base + i] = list[i];
}

std::string to_cp1251(const wxString& text)
{
    wxCSConv conv("windows-1251");
    // The whole-text conversion gives no buffer when any character lacks a Windows-1251 byte.
    const wxCharBuffer whole = conv.cWC2MB(text.wc_str(), text.length(), nullptr);
    if (whole.data())
        return std::string(whole.data(), whole.length());
    // Character by character, so that one foreign character does not blank the cell.
    std::string out;
    for (wxUniChar c : text) {
        const wchar_t w[2] = {static_cast<wchar_t>(c.GetValue()), 0};
        char b[8];
        const size_t r = conv.FromWChar(b, sizeof b, w, 1);
        if (r == 1)
            out += b[0];
        else
            out += '?';
    }
    return out;
}

std::string fill_page(const std::string& template_bytes, const wxArrayString& slots)
{
    std::vector<std::string> cells;
    // One marker fewer than pieces: "a##b##c" gives three pieces and two markers.
    const size_t markers = SplitTemplate(template_bytes, "##").size() - 1;
    cells.reserve(std::max(markers, slots.size()));
    for (const wxString& s : slots)
        cells.push_back(to_cp1251(s));
    while (cells.size() < markers)
        cells.push_back("A" + std::to_string(cells.size()));
    std::string page;
    FillTemplate(template_bytes, cells, page);
    return page;
}

bool write_page(const wxString& path, const std::string& bytes)
{
    wxFFile f;
    {
        wxLogNull quiet; // reported by the caller
        if (!f.Open(path, "wb"))
            return false;
    }
    // A short write or a failed flush counts as failure, and the file is closed either way.
    const bool ok = f.Write(bytes.data(), bytes.size()) == bytes.size() && f.Flush();
    const bool closed = f.Close();
    if (!closed || !ok) {
        // The caller names the reason: the failed write's, not the clean-up's.
        const int error = errno;
        {
            wxLogNull quiet;
            wxRemoveFile(path);
        }
        errno = error;
        return false;
    }
    return true;
}

namespace {

// The greatest number read from the slots base, base + step, ... (count slots).
double largest(const wxArrayString& slots, int base, int step, int count)
{
    double m = ParseFixed(slots[base]);
    for (int i = 1; i < count; ++i)
        m = std::max(m, ParseFixed(slots[base + i * step]));
    return m;
}

} // namespace

void FillDerivedValues(wxArrayString& slots)
{
    // Fixed uncertainty cells in two decimals.
    const wxString tenth = FormatFixed(2, 0.1);
    slots[27] = slots[46] = slots[53] = tenth;
    // THD: cell 3 of each phase's block is its largest value.
    slots[72] = FormatFixed(2, 0.05 * largest(slots, 57, 6, 3));
    // Harmonics: cell 1 (the largest coefficient) of orders 2..40, at least 1.
    const int harmonic_first[3] = {74, 310, 546};
    const int uncertainty[3] = {307, 543, 779};
    for (int k = 0; k < 3; ++k) {
        // For example, the first phase reads slots 74, 80, ... 302, and a floor of 1 keeps each
        // uncertainty at least 0.025.
        const double m = std::max(1.0, largest(slots, harmonic_first[k], 6, 39));
        slots[uncertainty[k]] = slots[uncertainty[k] + 1] = FormatFixed(3, 0.025 * m);
    }
    // Largest of three adjacent slots, 898 to 900, copied into two cells.
    slots[902] = slots[903] = FormatFixed(3, 0.025 * largest(slots, 898, 1, 3));
    slots[908] = slots[909] = FormatFixed(3, 0.025 * largest(slots, 904, 1, 3));
    slots[934] = slots[965] = slots[974] = tenth;
}
