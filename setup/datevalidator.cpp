/*
 * Binds a wxDatePickerCtrl to a wxDateTime held by pointer, which every clone shares. Both
 * transfers fail on any other window or a null variable, and put today in place of an invalid
 * date.
 */
#include "setup/datevalidator.h"

#include <wx/datectrl.h>

wxDateValidator::wxDateValidator(wxDateTime* value) : m_value(value) {}

wxObject* wxDateValidator::Clone() const
{
    return new wxDateValidator(*this);
}

// Any picked day is acceptable, so validation never holds the dialog back.
bool wxDateValidator::Validate(wxWindow*)
{
    return true;
}

bool wxDateValidator::TransferToWindow()
{
    auto* picker = dynamic_cast<wxDatePickerCtrl*>(m_validatorWindow);
    if (!picker || !m_value)
        return false;
    // The picker holds no invalid date unless it was built to allow none.
    picker->SetValue(m_value->IsValid() ? m_value->GetDateOnly() : wxDateTime::Today());
    return true;
}

bool wxDateValidator::TransferFromWindow()
{
    auto* picker = dynamic_cast<wxDatePickerCtrl*>(m_validatorWindow);
    if (!picker || !m_value)
        return false;
    const wxDateTime day = picker->GetValue();
    *m_value = day.IsValid() ? day.GetDateOnly() : wxDateTime::Today();
    return true;
}
