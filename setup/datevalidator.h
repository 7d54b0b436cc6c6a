// A date picker against a date-time variable: the picker shows the variable's day, and
// the variable gets back the picked day at 00:00:00.
#pragma once

#include <wx/datetime.h>
#include <wx/validate.h>

class wxDateValidator : public wxValidator {
public:
    explicit wxDateValidator(wxDateTime* value);
    wxDateValidator(const wxDateValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    // An invalid date (from a hand-edited settings file) shows today.
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    wxDateTime* m_value;
};
