/*
 * Validators that copy instrument-parameter settings between arrays the caller owns and the rows
 * of a wxGrid, and that check IP address and time text typed under a picture mask. The grid
 * validators read and write their tick columns through put_tick and get_tick and the names in
 * column 3, and never copy more rows than the grid has. The IP and time validators first run
 * wxPXPictureValidator's picture check, then check each number's range, which they skip for a
 * disabled control.
 */
#include "shell/val.h"
#include "shell/valfilt.h"

#include <wx/arrstr.h>
#include <wx/grid.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// Picture masks handed to wxPXPictureValidator; Validate below then checks the numbers the text
// holds.
const char* const kIpPicture = "#[#][#].*2{#[#][#].}#[#][#]";
const char* const kTimePicture = "#[#]:#[#]";

// Rows beyond the grid's own are not there to be filled.
int rows_to_move(const wxGrid* grid, int rows)
{
    // Keeps indexing inside the grid: m_rows 10 on a 6-row grid moves rows 0 to 5 only, and a
    // negative count moves none.
    return std::min(rows, grid->GetNumberRows());
}

} // namespace

// A tick cell holds a bool where the grid's table keeps one, otherwise "1" or nothing
// (the bool editor writes one of those two).
void put_tick(wxGrid* grid, int row, int col, bool on)
{
    wxGridTableBase* table = grid->GetTable();
    // A table that keeps real bools in this cell gets one; any other cell gets text.
    if (table && table->CanGetValueAs(row, col, wxGRID_VALUE_BOOL))
        table->SetValueAsBool(row, col, on);
    else
        grid->SetCellValue(row, col, on ? "1" : "");
}

bool get_tick(wxGrid* grid, int row, int col)
{
    wxGridTableBase* table = grid->GetTable();
    if (table && table->CanGetValueAs(row, col, wxGRID_VALUE_BOOL))
        return table->GetValueAsBool(row, col);
    // Any one-character text counts as ticked, so "1" from put_tick reads as true and empty text
    // as false.
    return grid->GetCellValue(row, col).length() == 1;
}

// ---------------------------------------------------------------------------------------

wxParamsValidator::wxParamsValidator(bool* shown, bool* stored, wxString* names, int rows)
    : m_boolValue1(shown), m_boolValue2(stored), m_strValue(names), m_rows(rows)
{
}

wxObject* wxParamsValidator::Clone() const
{
    return new wxParamsValidator(*this);
}

// Checks only that a grid and all three arrays are attached, never the cells' contents.
bool wxParamsValidator::Validate(wxWindow*)
{
    VALIDATOR_CHECK(m_validatorWindow, "No window associated with validator");
    VALIDATOR_CHECK(m_validatorWindow->IsKindOf((&wxGrid::ms_classInfo)),
                    "wxRegistereParamsValidator is only for wxGrid");
    VALIDATOR_CHECK(m_boolValue1, "No variable storage for validator");
    VALIDATOR_CHECK(m_boolValue2, "No variable storage for validator");
    VALIDATOR_CHECK(m_strValue, "No variable storage for validator");
    return true;
}

bool wxParamsValidator::TransferToWindow()
{
    // Transfers do not rely on Validate having run; on false the arrays and cells are left
    // untouched.
    auto* grid = dynamic_cast<wxGrid*>(m_validatorWindow);
    if (!grid || !m_boolValue1 || !m_boolValue2 || !m_strValue)
        return false;
    const int rows = rows_to_move(grid, m_rows);
    for (int r = 0; r < rows; ++r) {
        put_tick(grid, r, 1, m_boolValue1[r]);
        put_tick(grid, r, 2, m_boolValue2[r]);
        grid->SetCellValue(r, 3, m_strValue[r]);
    }
    // Sizes the names column to its new text, and sets that width as the column's minimum too.
    grid->AutoSizeColumn(3, true);
    return true;
}

bool wxParamsValidator::TransferFromWindow()
{
    auto* grid = dynamic_cast<wxGrid*>(m_validatorWindow);
    if (!grid || !m_boolValue1 || !m_boolValue2 || !m_strValue)
        return false;
    const int rows = rows_to_move(grid, m_rows);
    for (int r = 0; r < rows; ++r) {
        m_boolValue1[r] = get_tick(grid, r, 1);
        m_boolValue2[r] = get_tick(grid, r, 2);
        // Names come back exactly as the cell holds them, with no trimming or check.
        m_strValue[r] = grid->GetCellValue(r, 3);
    }
    return true;
}

// ---------------------------------------------------------------------------------------

wxExportParamsValidator::wxExportParamsValidator(bool* flags, int rows)
    : m_boolValue1(flags), m_rows(rows)
{
}

wxObject* wxExportParamsValidator::Clone() const
{
    return new wxExportParamsValidator(*this);
}

bool wxExportParamsValidator::Validate(wxWindow*)
{
    VALIDATOR_CHECK(m_validatorWindow, "No window associated with validator");
    VALIDATOR_CHECK(m_validatorWindow->IsKindOf((&wxGrid::ms_classInfo)),
                    "wxRegistereParamsValidator is only for wxGrid");
    VALIDATOR_CHECK(m_boolValue1, "No variable storage for validator");
    return true;
}

bool wxExportParamsValidator::TransferToWindow()
{
    auto* grid = dynamic_cast<wxGrid*>(m_validatorWindow);
    if (!grid || !m_boolValue1)
        return false;
    const int rows = rows_to_move(grid, m_rows);
    // Only column 1 carries the export flags; no other column is touched.
    for (int r = 0; r < rows; ++r)
        put_tick(grid, r, 1, m_boolValue1[r]);
    return true;
}

bool wxExportParamsValidator::TransferFromWindow()
{
    auto* grid = dynamic_cast<wxGrid*>(m_validatorWindow);
    if (!grid || !m_boolValue1)
        return false;
    const int rows = rows_to_move(grid, m_rows);
    for (int r = 0; r < rows; ++r)
        m_boolValue1[r] = get_tick(grid, r, 1);
    return true;
}

// ---------------------------------------------------------------------------------------

wxIPValidator::wxIPValidator(wxString* value) : wxPXPictureValidator(kIpPicture, value, false) {}

wxObject* wxIPValidator::Clone() const
{
    return new wxIPValidator(*this);
}

bool wxIPValidator::Validate(wxWindow* parent)
{
    if (!wxPXPictureValidator::Validate(parent))
        return false;
    // The picture validator is attached to a text control, so the cast assumes one.
    auto* ctrl = static_cast<wxTextCtrl*>(m_validatorWindow);
    // A disabled control passes once its picture check has.
    if (!ctrl->IsEnabled())
        return true;
    const wxArrayString parts = wxSplit(ctrl->GetValue(), '.', '\0');
    // At least four parts are looked at: "10.0.0" has a fourth checked as empty text, and
    // "1.2.3.4.5" fails at its fifth part, since k must be below 4.
    const size_t count = std::max<size_t>(4, parts.size());
    for (size_t k = 0; k < count; ++k) {
        const wxString part = k < parts.size() ? parts[k] : wxString();
        long v = -1;
        // Each of the four parts must be a whole decimal from 0 to 255; "256" or "-1" fails.
        if (k < 4 && whole_decimal(part, v) && v >= 0 && v <= 255)
            continue;
        // The message quotes the part that failed, not the whole address.
        validation_conflict(ctrl, parent, wxString::Format("'%s' is invalid input", part), false);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------

wxTimeValidator::wxTimeValidator(wxString* value) : wxPXPictureValidator(kTimePicture, value, false)
{
}

wxObject* wxTimeValidator::Clone() const
{
    return new wxTimeValidator(*this);
}

bool wxTimeValidator::Validate(wxWindow* parent)
{
    if (!wxPXPictureValidator::Validate(parent))
        return false;
    auto* ctrl = static_cast<wxTextCtrl*>(m_validatorWindow);
    if (!ctrl->IsEnabled())
        return true;
    const wxString text = ctrl->GetValue();
    const wxArrayString pieces = wxSplit(text, ':', '\0');
    // A missing or empty piece counts as 0, so the empty text passes.
    auto piece = [&pieces](size_t k, long& v) {
        v = 0;
        // Pieces after the second are never looked at.
        return k >= pieces.size() || pieces[k].empty() || whole_decimal(pieces[k], v);
    };
    long hour = 0, minute = 0;
    const bool ok = piece(0, hour) && piece(1, minute);
    // "7:" reads as 7:00 and passes; "24:00" and "12:60" fail, and the message quotes the whole
    // text.
    if (ok && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59)
        return true;
    validation_conflict(ctrl, parent, wxString::Format("'%s' is invalid input", text), false);
    return false;
}
