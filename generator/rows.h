// Rows whose number the day template cannot know: the template carries one sample row
// (maximum-load interval, harmonic order), which is cut out of the template's pieces and
// written once per interval or order.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>
#include <wx/datetime.h>

using Pieces = std::vector<std::string>;
using RowTemplate = std::vector<std::string>;  // a value goes between element j-1 and j

// A harmonic row template that cannot take the order number ("Friday" not exactly once in
// its first element, or no template at all).
class DataError : public std::runtime_error {
public:
    DataError();
};

// Sets the time of day of dt from "hh:mm[:ss]", keeping its calendar date. An empty hour
// or minute, or a time outside the day, logs "Wrong date" as an error and leaves dt alone.
bool ParseTimeOfDay(const std::string& text, wxDateTime& dt);

// Cuts the interval sample row (pieces 10 and 11; "Friday" once in piece 10) into row.
bool ExtractIntervalRow(Pieces& pieces, RowTemplate& row);

// Cuts the harmonic sample row of the table whose order-2 values are markers base..base+5.
bool ExtractTableRow(int base, Pieces& pieces, RowTemplate& row);

// One row per order 3..40 from the results of one harmonic table (elements 6 onwards).
// Throws DataError when the row template is unusable or the results run short.
std::string HarmonicRows(const RowTemplate& row, const std::vector<std::string>& results);
