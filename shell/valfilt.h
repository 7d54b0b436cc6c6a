// Character-filter validators: a text control bound to a string whose characters must each
// match a character class (an extended regular expression), and the integer-range
// validator built on it.
#pragma once

#include <functional>
#include <wx/event.h>
#include <wx/regex.h>
#include <wx/string.h>
#include <wx/validate.h>

// Reads the whole text as a base-10 integer: an optional sign and at least one digit.
bool whole_decimal(const wxString& text, long& value);

// Whether text, with digits appended at its end, can still read as an integer within
// [minimum, maximum]: "1" can become 12 in 8..25, "3" cannot. A lone sign counts as a start.
bool can_become_in_range(const wxString& text, long minimum, long maximum);

class wxFilterValidator : public wxValidator {
public:
    // pattern: what one character must match, e.g. "[0-9+-]"; compiled at once.
    wxFilterValidator(const wxString& pattern, wxString* value);
    wxFilterValidator(const wxFilterValidator& other);

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;
    virtual void OnChar(wxKeyEvent& event);

    // Every character, taken alone, matches the filter; the empty text passes.
    bool PassesFilter(const wxString& text) const;

protected:
    bool CheckValidator() const;
    // The typing rule shared by the family: the character is appended at the end of the
    // text when accepts(candidate) says so, otherwise the bell sounds.
    void TypeChar(wxKeyEvent& event, const std::function<bool(const wxString&)>& accepts);

    wxString* m_stringValue;
    wxString m_pattern;
    wxRegEx m_filter;

    wxDECLARE_EVENT_TABLE();
};

class wxRangeValidator : public wxFilterValidator {
public:
    wxRangeValidator(int minimum, int maximum, wxString* value);
    wxRangeValidator(const wxRangeValidator& other);

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    void OnChar(wxKeyEvent& event) override;

private:
    int m_min;
    int m_max;
};
