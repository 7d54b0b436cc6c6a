/*
 * Checks text typed into a wxTextCtrl bound to a wxString. wxFilterValidator lets through only
 * characters that each match a one-character regular expression, and wxRangeValidator also
 * requires the whole text, read as an integer, to lie in its range. Key presses go through
 * TypeChar, which appends the character at the end only when the validator's test accepts the
 * result. Validate checks the finished text when the dialog asks and shows the conflict box on
 * refusal. TransferToWindow and TransferFromWindow copy between the bound string and the control.
 */
#include "shell/valfilt.h"
#include "shell/valpxp.h"

#include <wx/textctrl.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

// Digits are added up left to right, and the text is refused before the value could pass LONG_MAX,
// so on any false return value is left untouched; "-42" gives -42, while "", "+", "4a" and a
// number past LONG_MAX are refused.
bool whole_decimal(const wxString& text, long& value)
{
    size_t k = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        k = 1;
    }
    // An empty text or a lone sign has no digit to read.
    if (k >= text.size())
        return false;
    long v = 0;
    for (; k < text.size(); ++k) {
        const wxChar c = text[k];
        if (c < '0' || c > '9')
            return false;
        const int d = c - '0';
        // This tests v * 10 + d <= LONG_MAX without computing the product, which could overflow.
        if (v > (std::numeric_limits<long>::max() - d) / 10)
            return false;
        v = v * 10 + d;
    }
    value = negative ? -v : v;
    return true;
}

// The text is tried as it stands and then with one, two and more added digits, each time comparing
// the whole interval those digits can reach with the range; an inverted range holds no value at
// all.
bool can_become_in_range(const wxString& text, long minimum, long maximum)
{
    if (minimum > maximum)
        return false;
    size_t k = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        k = 1;
    }
    // Before anything is typed, the text can still become any value.
    if (text.empty())
        return true;
    // Limits are ints in practice; beyond that nothing is typed into these fields.
    const long long bound = std::max(std::llabs(minimum), std::llabs(maximum));
    long long prefix = 0;
    const bool has_digits = k < text.size();
    for (; k < text.size(); ++k) {
        const wxChar c = text[k];
        if (c < '0' || c > '9')
            return false;
        prefix = prefix * 10 + (c - '0');
        // A prefix already past the larger absolute limit can only grow, so it can never come back
        // into range.
        if (prefix > bound)
            return false;
    }
    // With n more digits the value lies in [prefix * 10^n, prefix * 10^n + 10^n - 1].
    long long low = prefix, span = 1;
    // At most twelve added digits are tried, and the loop stops once the smallest reachable value
    // passes bound. For "1" in 8..25, 1 alone misses but 10..19 overlaps 8..25, so the result is
    // true; for "3", 3 misses and 30 is past 25, so the result is false.
    for (int more = 0; more < 12 && low <= bound; ++more, low *= 10, span *= 10) {
        // A lone sign is no number yet and needs at least one more digit.
        if (more == 0 && !has_digits)
            continue;
        const long long high = low + span - 1;
        // For a negative text the reachable values run from -high to -low.
        const bool hit = negative ? (-high <= maximum && -low >= minimum)
                                  : (low <= maximum && high >= minimum);
        if (hit)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(wxFilterValidator, wxValidator)
    EVT_CHAR(wxFilterValidator::OnChar)
wxEND_EVENT_TABLE()

wxFilterValidator::wxFilterValidator(const wxString& pattern, wxString* value)
    : m_stringValue(value), m_pattern(pattern), m_filter(pattern, wxRE_EXTENDED)
{
}

// Each copy compiles its own m_filter from m_pattern instead of taking over the other's compiled
// expression.
wxFilterValidator::wxFilterValidator(const wxFilterValidator& other)
    : wxValidator(other),
      m_stringValue(other.m_stringValue),
      m_pattern(other.m_pattern),
      m_filter(other.m_pattern, wxRE_EXTENDED)
{
}

wxObject* wxFilterValidator::Clone() const
{
    return new wxFilterValidator(*this);
}

bool wxFilterValidator::CheckValidator() const
{
    // Each failed check reports through the assertion handler and makes the caller return false,
    // so a badly bound validator never touches the string.
    VALIDATOR_CHECK(m_validatorWindow, "No window associated with validator");
    VALIDATOR_CHECK(m_validatorWindow->IsKindOf((&wxTextCtrl::ms_classInfo)),
                    "wxTextValidator is only for wxTextCtrl's");
    VALIDATOR_CHECK(m_stringValue, "No variable storage for validator");
    return true;
}

bool wxFilterValidator::PassesFilter(const wxString& text) const
{
    // A pattern that failed to compile lets only the empty text through, so every typed character
    // is refused.
    if (!m_filter.IsValid())
        return text.empty();
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        // Each character is tested as a string of its own, so the pattern acts as a one-character
        // class such as "[0-9+-]".
        if (!m_filter.Matches(wxString(*it)))
            return false;
    }
    return true;
}

bool wxFilterValidator::Validate(wxWindow* parent)
{
    if (!CheckValidator())
        return false;
    auto* ctrl = static_cast<wxTextCtrl*>(m_validatorWindow);
    // A disabled field is not checked at all.
    if (!ctrl->IsEnabled())
        return true;
    const wxString text = ctrl->GetValue();
    if (PassesFilter(text))
        return true;
    // The focus moves to the field before the message box appears over parent.
    validation_conflict(ctrl, parent, wxString::Format(_("'%s' is invalid input"), text), true);
    return false;
}

bool wxFilterValidator::TransferToWindow()
{
    if (!CheckValidator())
        return false;
    static_cast<wxTextCtrl*>(m_validatorWindow)->SetValue(*m_stringValue);
    return true;
}

bool wxFilterValidator::TransferFromWindow()
{
    if (!CheckValidator())
        return false;
    *m_stringValue = static_cast<wxTextCtrl*>(m_validatorWindow)->GetValue();
    return true;
}

void wxFilterValidator::TypeChar(wxKeyEvent& event,
                                 const std::function<bool(const wxString&)>& accepts)
{
    // Without a text control nothing is done, and the event is not skipped either.
    auto* ctrl = dynamic_cast<wxTextCtrl*>(m_validatorWindow);
    if (!ctrl)
        return;
    const wxChar ch = event.GetUnicodeKey();
    if (ch == WXK_BACK) {
        // Deletes as usual; the text with a Backspace appended never passes, hence the bell.
        event.Skip();
        if (!IsSilent())
            wxBell();
        return;
    }
    if (ch == WXK_NONE || ch < WXK_SPACE || ch == WXK_DELETE) {
        // Arrows, Delete, Tab, Enter and Ctrl+letter keep their work: on GTK a consumed
        // key never reaches the native control or the dialog's navigation.
        event.Skip();
        return;
    }
    // The character always goes to the end, wherever the caret stands, and the caret is put back
    // at the end once the new text is set.
    const wxString candidate = ctrl->GetValue() + ch;
    if (accepts(candidate)) {
        ctrl->SetValue(candidate);
        ctrl->SetInsertionPointEnd();
        return;
    }
    if (!IsSilent())
        wxBell();
}

void wxFilterValidator::OnChar(wxKeyEvent& event)
{
    TypeChar(event, [this](const wxString& candidate) { return PassesFilter(candidate); });
}

// ---------------------------------------------------------------------------------------

wxRangeValidator::wxRangeValidator(int minimum, int maximum, wxString* value)
    : wxFilterValidator(minimum < 0 ? "[0-9+-]" : "[0-9+]", value), m_min(minimum), m_max(maximum)
{
}

wxRangeValidator::wxRangeValidator(const wxRangeValidator& other)
    : wxFilterValidator(other), m_min(other.m_min), m_max(other.m_max)
{
}

wxObject* wxRangeValidator::Clone() const
{
    return new wxRangeValidator(*this);
}

bool wxRangeValidator::Validate(wxWindow* parent)
{
    if (!CheckValidator())
        return false;
    auto* ctrl = static_cast<wxTextCtrl*>(m_validatorWindow);
    if (!ctrl->IsEnabled())
        return true;
    const wxString text = ctrl->GetValue();
    // The filter check comes first; the text must then read as a whole number within m_min..m_max,
    // so a bare "-" or a "1" in 8..25, both taken while typing, is refused here.
    const bool filtered = wxFilterValidator::Validate(parent);
    long v = 0;
    if (filtered && whole_decimal(text, v) && v >= m_min && v <= m_max)
        return true;
    // When the filter itself failed, the message shows an empty text together with the limits.
    validation_conflict(ctrl, parent,
                        wxString::Format(_("'%s' is invalid input ( %ld - %ld )"),
                                         filtered ? text : wxString(), long(m_min), long(m_max)),
                        true);
    return false;
}

void wxRangeValidator::OnChar(wxKeyEvent& event)
{
    // A partial number is taken while it can still grow into the range, so that 10..25
    // can be typed in an 8..25 field; the range itself is checked by Validate.
    TypeChar(event, [this](const wxString& candidate) {
        return PassesFilter(candidate) && can_become_in_range(candidate, m_min, m_max);
    });
}
