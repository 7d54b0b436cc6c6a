// The dialogs' own validators: the parameter grids of the interface-settings and export
// dialogs, and the IPv4-address and time-of-day fields.
#pragma once

#include "shell/valpxp.h"

#include <wx/string.h>
#include <wx/validate.h>

class wxGrid;

// A tick cell holds a bool where the grid's table keeps one, otherwise "1" or nothing
// (the bool editor writes one of those two).
void put_tick(wxGrid* grid, int row, int col, bool on);
bool get_tick(wxGrid* grid, int row, int col);

// Grid columns 1 and 2 (ticks) and 3 (text) against two flag arrays and a name array.
class wxParamsValidator : public wxValidator {
public:
    wxParamsValidator(bool* shown, bool* stored, wxString* names, int rows);
    wxParamsValidator(const wxParamsValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    bool* m_boolValue1;
    bool* m_boolValue2;
    wxString* m_strValue;
    int m_rows;
};

// Grid column 1 (ticks) against a flag array.
class wxExportParamsValidator : public wxValidator {
public:
    wxExportParamsValidator(bool* flags, int rows);
    wxExportParamsValidator(const wxExportParamsValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    bool* m_boolValue1;
    int m_rows;
};

// Dotted IPv4 address: four numbers of one to three digits, each at most 255.
class wxIPValidator : public wxPXPictureValidator {
public:
    explicit wxIPValidator(wxString* value);
    wxIPValidator(const wxIPValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
};

// Hours and minutes "h[h]:m[m]", at most 23:59.
class wxTimeValidator : public wxPXPictureValidator {
public:
    explicit wxTimeValidator(wxString* value);
    wxTimeValidator(const wxTimeValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
};
