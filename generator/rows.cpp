/*
 * Cuts the repeating sample rows out of a split template and writes their copies, and parses the
 * time-of-day texts of the settings. The extractors rewrite the pieces in place, moving the row's
 * text into a RowTemplate whose elements alternate with values. HarmonicRows then writes one copy
 * per harmonic order from a result list laid out six values per order.
 */
#include "generator/rows.h"

#include "generator/numtext.h"
#include "reports/template.h"

#include <wx/log.h>

DataError::DataError() : std::runtime_error("Ошибка данных") {}

namespace {

// Puts the separator back only between parts, so join(rows, 0, size - 1, "<tr ") rebuilds
// everything before the last "<tr ".
std::string join(const Pieces& parts, size_t from, size_t to, const std::string& separator)
{
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

bool ParseTimeOfDay(const std::string& text, wxDateTime& dt)
{
    Pieces tokens;
    if (!text.empty()) {
        tokens = SplitTemplate(text, std::string(":"));
        // A trailing ':' would leave an empty last piece; dropping it lets "08:30:" read like
        // "08:30".
        if (text.back() == ':')
            tokens.pop_back();
    }
    // Padding to three pieces makes the seconds optional: "08:30" gives hour 8, minute 30 and
    // second 0. An empty text leaves hour and minute empty and is refused.
    tokens.resize(std::max<size_t>(tokens.size(), 3));
    if (tokens[0].empty() || tokens[1].empty()) {
        wxLogError("Wrong date");
        return false;
    }
    const int hour = LeadingInt(tokens[0]);
    const int minute = LeadingInt(tokens[1]);
    const int second = tokens[2].empty() ? 0 : LeadingInt(tokens[2]);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        !dt.IsValid()) {
        wxLogError("Wrong date");
        return false;
    }
    // Day, month and year come from dt itself, and the milliseconds are set to 0.
    dt.Set(dt.GetDay(), dt.GetMonth(), dt.GetYear(), static_cast<wxDateTime::wxDateTime_t>(hour),
           static_cast<wxDateTime::wxDateTime_t>(minute),
           static_cast<wxDateTime::wxDateTime_t>(second), 0);
    return true;
}

bool ExtractIntervalRow(Pieces& pieces, RowTemplate& row)
{
    if (pieces.size() < 12)
        return false;
    // "Friday" must appear exactly once in piece 10. It is dropped, and the two sides are rejoined
    // before the rows are split.
    const Pieces around = SplitTemplate(pieces[10], std::string("Friday"));
    if (around.size() != 2)
        return false;
    const Pieces rows = SplitTemplate(around[0] + around[1], std::string("<tr "));
    if (rows.size() < 2)
        return false;
    pieces[10] = join(rows, 0, rows.size() - 1, "<tr ");
    // The row runs from the last "<tr " of piece 10 to the first "</tr>" of piece 11, with marker
    // 10 between its two elements.
    row.assign(1, "<tr " + rows.back());
    const Pieces tail = SplitTemplate(pieces[11], std::string("</tr>"));
    if (tail.size() < 2)
        return false;
    row.push_back(tail[0] + "</tr>");
    pieces[11] = join(tail, 1, tail.size(), "</tr>");
    return true;
}

bool ExtractTableRow(int base, Pieces& pieces, RowTemplate& row)
{
    // The row spans markers base+6..base+11, so pieces up to base+12 must exist.
    if (base < 0 || pieces.size() < static_cast<size_t>(base) + 13)
        return false;
    const Pieces head = SplitTemplate(pieces[base + 6], std::string("<tr "));
    if (head.size() < 2)
        return false;
    pieces[base + 6] = join(head, 0, head.size() - 1, "<tr ");
    // Seven elements, six value places: the tail of piece base+6 from its last "<tr ", pieces
    // base+7..base+11 whole, and piece base+12 up to its first "</tr>".
    row.assign(1, "<tr " + head.back());
    for (int j = 7; j <= 11; ++j)
        row.push_back(pieces[base + j]);
    const Pieces tail = SplitTemplate(pieces[base + 12], std::string("</tr>"));
    if (tail.size() < 2)
        return false;
    row.push_back(tail[0] + "</tr>");
    pieces[base + 12] = join(tail, 1, tail.size(), "</tr>");
    return true;
}

std::string HarmonicRows(const RowTemplate& row, const std::vector<std::string>& results)
{
    if (row.empty())
        throw DataError();
    const Pieces number = SplitTemplate(row[0], std::string("Friday"));
    if (number.size() != 2)
        throw DataError();
    std::string out;
    // Cursor 6 skips order 2, which is already in the slots. With seven row elements, each order
    // takes six results, so orders 3..40 use results 6..233: exactly the 234 results for a highest
    // order of 40.
    size_t cursor = 6;
    for (int m = 3; m <= 40; ++m) {
        // "Friday" in the first element is replaced by the order number.
        out += number[0] + std::to_string(m) + number[1];
        for (size_t j = 1; j < row.size(); ++j) {
            if (cursor >= results.size())
                throw DataError();
            out += results[cursor++] + row[j];
        }
    }
    return out;
}
