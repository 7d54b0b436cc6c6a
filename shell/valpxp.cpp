/*
 * Matches text against a picture and binds that match to a wxTextCtrl. PictureMatcher walks the
 * picture by recursive descent: MatchAlternatives tries each comma-separated alternative,
 * MatchSequence takes items left to right, and MatchGroup and MatchRepeat handle bracketed and
 * starred items. All of them share positions i in the picture and j in the text, and they write
 * forced case and literals back into the text. MatchPicture runs the matcher over the whole
 * picture, can append trailing literals, and turns the internal results into public ones. OnChar
 * takes a key when the longer text can still match, and Validate needs a full match.
 */
#include "shell/valpxp.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <cstdlib>
#include <cwctype>
#include <string>

namespace {

bool is_ascii_digit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The matcher over one picture P and one text T. i runs through P, j through T; both are
// passed by reference the way the recursive descent hands positions back to its caller.
// e is the end of the picture range being matched (the closing bracket of a group).
class PictureMatcher {
public:
    PictureMatcher(const std::wstring& picture, std::wstring& text) : P(picture), T(text) {}

    // Advances i past one item without matching.
    void SkipItem(size_t e, size_t& i) const
    {
        // Brackets are counted so that a whole [ ] or { } group, with any nested groups, counts as
        // one item; ';' takes its escaped character with it, and '*' takes its count and the item
        // it repeats. The result never passes e.
        int square = 0, curly = 0;
        do {
            if (i >= e)
                break;
            switch (P[i]) {
            case L'[': ++square; break;
            case L']': --square; break;
            case L'{': ++curly; break;
            case L'}': --curly; break;
            case L';': ++i; break;
            case L'*':
                ++i;
                while (i < e && is_ascii_digit(P[i]))
                    ++i;
                SkipItem(e, i);
                // continue jumps to the loop test, so a repeat inside an open group keeps the scan
                // going, while a repeat at the top level ends the item.
                continue;
            default: break;
            }
            ++i;
        } while (square != 0 || curly != 0);
        if (i > e)
            i = e;
    }

    // Whole items are skipped until a ',' at this level, and i is left just after it; the result
    // is false when no alternative follows before e, which includes a trailing comma.
    bool NextAlternative(size_t e, size_t& i) const
    {
        for (;;) {
            SkipItem(e, i);
            if (i >= e)
                return false;
            if (P[i] == L',') {
                ++i;
                return i < e;
            }
        }
    }

    // The text ran out at i: only optional parts and unbounded repeats may be left.
    PictureResult CompleteOptional(size_t i, size_t e, PictureResult r) const
    {
        // Only a sequence that stopped short needs this check; any other result passes through
        // unchanged.
        if (r != PIC_INCOMPLETE && r != PIC_INCOMPLETE_NO_FILL)
            return r;
        size_t k = i;
        for (;;) {
            if (k >= e)
                return PIC_OPEN;
            // What remains counts as optional only if every item left is a [ ] group or a '*'
            // without a count; a single required item keeps the result incomplete. For example,
            // "#[#]" on "1" leaves only "[#]" and is open, while "##" on "1" stays incomplete.
            if (P[k] == L'[' || (P[k] == L'*' && !(k + 1 < P.size() && is_ascii_digit(P[k + 1]))))
                SkipItem(e, k);
            else
                return r;
        }
    }

    // Items are matched left to right up to a ',' or e: '#' takes a digit, '?' a letter, '&' a
    // letter made upper case, '!' any character made upper case, '@' any character, and every
    // other character is a literal. r holds PIC_INCOMPLETE after a plain item and
    // PIC_INCOMPLETE_NO_FILL after an open part, and the end of the sequence turns these into
    // PIC_COMPLETE or PIC_OPEN.
    PictureResult MatchSequence(size_t e, size_t& i, size_t& j)
    {
        PictureResult r = PIC_EMPTY;
        while (i < e && P[i] != L',') {
            // The text ran out before the picture, so the result depends on whether the rest of
            // the picture may be left out.
            if (j >= T.size())
                return CompleteOptional(i, e, r);
            const wchar_t c = T[j];
            switch (P[i]) {
            case L'#':
                if (!std::iswdigit(c))
                    return PIC_ERROR;
                ++i, ++j;
                break;
            case L'?':
                if (!std::iswalpha(c))
                    return PIC_ERROR;
                ++i, ++j;
                break;
            case L'&':
                if (!std::iswalpha(c))
                    return PIC_ERROR;
                T[j] = static_cast<wchar_t>(std::towupper(c));
                ++i, ++j;
                break;
            case L'!':
                T[j] = static_cast<wchar_t>(std::towupper(c));
                ++i, ++j;
                break;
            case L'@':
                ++i, ++j;
                break;
            case L'*':
                r = MatchRepeat(e, i, j);
                if (r != PIC_COMPLETE && r != PIC_OPEN)
                    return r;
                break;
            case L'{':
                r = MatchGroup(e, i, j);
                if (r == PIC_OPEN) {
                    r = PIC_INCOMPLETE_NO_FILL;
                    // continue passes over the update at the loop's end, so the open state lasts
                    // until the next item.
                    continue;
                }
                if (r != PIC_COMPLETE)
                    return r;
                break;
            case L'[':
                r = MatchGroup(e, i, j);
                if (r == PIC_INCOMPLETE || r == PIC_INCOMPLETE_NO_FILL)
                    return r;
                if (r == PIC_ERROR) { // the optional part is absent
                    r = PIC_INCOMPLETE_NO_FILL;
                    // MatchGroup has already moved i past the group, and the failed attempt put j
                    // back where it was, so the next item is tried on the same character.
                    continue;
                }
                break;
            default:
                // ';' makes the next picture character a literal even when it is a code; an escape
                // at the very end of the range is malformed.
                if (P[i] == L';' && ++i >= e)
                    return PIC_SYNTAX;
                // A literal matches in either case, and a space typed in its place is taken too;
                // the text then gets the picture's own character, so "a" or " " against "A"
                // becomes "A".
                if (std::towupper(c) != std::towupper(P[i]) && c != L' ')
                    return PIC_ERROR;
                T[j] = P[i];
                ++i, ++j;
                break;
            }
            r = r == PIC_OPEN ? PIC_INCOMPLETE_NO_FILL : PIC_INCOMPLETE;
        }
        return r == PIC_INCOMPLETE_NO_FILL ? PIC_OPEN : PIC_COMPLETE;
    }

    // For '[' and '{' at i.
    PictureResult MatchGroup(size_t e, size_t& i, size_t& j)
    {
        // The alternatives inside are matched up to the closing bracket at t - 1. On any result
        // except an incomplete one, i moves past the group; an incomplete match leaves i inside
        // it, which is where autofill goes on.
        size_t t = i;
        SkipItem(e, t);
        ++i;
        const PictureResult r = MatchAlternatives(t > 0 ? t - 1 : 0, i, j);
        if (r != PIC_INCOMPLETE && r != PIC_INCOMPLETE_NO_FILL)
            i = t;
        return r;
    }

    PictureResult MatchRepeat(size_t e, size_t& i, size_t& j)
    {
        // '*' is followed by an optional count and then the item it repeats; if no item comes
        // before e, the picture is malformed.
        ++i;
        unsigned long n = 0;
        while (i < e && is_ascii_digit(P[i])) {
            if (n < 1000000000UL)
                n = n * 10 + (P[i] - L'0');
            ++i;
        }
        if (i >= e)
            return PIC_SYNTAX;
        size_t t = i;
        SkipItem(e, t);
        const size_t k = i;
        PictureResult r = PIC_EMPTY;
        // A counted repeat needs all n rounds, and running out of text at the start of a round
        // makes it incomplete, so "*3#" is incomplete on "12" and complete on "123".
        if (n > 0) {
            for (unsigned long round = 0; round < n; ++round) {
                i = k;
                const size_t before = j;
                r = MatchAlternatives(t, i, j);
                if (r != PIC_COMPLETE && r != PIC_OPEN)
                    return r == PIC_EMPTY ? PIC_INCOMPLETE : r;
                // An item that took no text gives the same result every round.
                if (j == before)
                    break;
            }
            i = t;
            return r;
        }
        // Without a count, the item repeats as long as it matches. The round that fails puts j
        // back, so the repeat ends after its last whole round and counts as open because more
        // rounds could follow; for example, "*#" on "12a" takes "12" and leaves "a" for the next
        // item.
        for (;;) {
            i = k;
            const size_t before = j;
            r = MatchAlternatives(t, i, j);
            if (r != PIC_COMPLETE && r != PIC_OPEN)
                break;
            // An item that can match nothing (an optional part) would repeat forever.
            if (j == before)
                break;
        }
        if (r == PIC_EMPTY || r == PIC_ERROR)
            r = PIC_OPEN;
        i = t;
        return r;
    }

    // Every alternative starts from the same text position, j0. The first result other than
    // PIC_ERROR or PIC_INCOMPLETE ends the search. The positions of the first incomplete
    // alternative are kept and returned when nothing better turns up. A complete alternative found
    // after an incomplete one gives PIC_OPEN, since the text may still grow into the incomplete
    // one.
    PictureResult MatchAlternatives(size_t e, size_t& i, size_t& j)
    {
        size_t i0 = i;
        const size_t j0 = j;
        bool incomplete = false;
        size_t incI = 0, incJ = 0;
        PictureResult r;
        for (;;) {
            r = MatchSequence(e, i, j);
            // A complete alternative counts only when it got further than an incomplete one.
            if ((r == PIC_COMPLETE || r == PIC_OPEN) && incomplete && incJ > j) {
                r = PIC_INCOMPLETE;
                j = incJ;
            }
            if (r != PIC_ERROR && r != PIC_INCOMPLETE)
                break;
            if (!incomplete && r == PIC_INCOMPLETE) {
                incomplete = true;
                incI = i;
                incJ = j;
            }
            i = i0;
            j = j0;
            // When every alternative fails, j is back at j0, so an absent [ ] group or a failed
            // repeat round takes no text.
            if (!NextAlternative(e, i)) {
                if (incomplete) {
                    i = incI;
                    j = incJ;
                    return PIC_INCOMPLETE;
                }
                return r;
            }
            i0 = i;
        }
        return r == PIC_COMPLETE && incomplete ? PIC_OPEN : r;
    }

private:
    const std::wstring& P;
    std::wstring& T;
};

} // namespace

bool CheckPictureSyntax(const wxString& picture)
{
    const std::wstring p = picture.ToStdWstring();
    // A trailing ';' has nothing to escape and a trailing '*' has no item to repeat, unless that
    // '*' is itself escaped.
    if (p.empty() || p.back() == L';')
        return false;
    if (p.back() == L'*' && (p.size() < 2 || p[p.size() - 2] != L';'))
        return false;
    int square = 0, curly = 0;
    for (size_t k = 0; k < p.size(); ++k) {
        switch (p[k]) {
        case L'[': ++square; break;
        case L']': --square; break;
        case L'{': ++curly; break;
        case L'}': --curly; break;
        // An escaped bracket is skipped together with its ';' and is not counted.
        case L';': ++k; break;
        default: break;
        }
    }
    return square == 0 && curly == 0;
}

void validation_conflict(wxWindow* control, wxWindow* parent, const wxString& message,
                         bool translate)
{
    if (control)
        control->SetFocus();
    const wxString caption = translate ? _("Validation conflict") : wxString("Validation conflict");
    wxMessageBox(message, caption, wxOK | wxICON_EXCLAMATION, parent);
}

wxBEGIN_EVENT_TABLE(wxPXPictureValidator, wxValidator)
    EVT_CHAR(wxPXPictureValidator::OnChar)
wxEND_EVENT_TABLE()

wxPXPictureValidator::wxPXPictureValidator(const wxString& picture, wxString* value, bool autoFill)
    : m_picture(picture), m_stringValue(value), m_autoFill(autoFill)
{
    wxString none;
    // With empty text, MatchPicture only checks the syntax: it returns PIC_EMPTY for a sound
    // picture and PIC_SYNTAX otherwise. An empty picture also fails that check.
    if (MatchPicture(none, false) != PIC_EMPTY) {
        // Only the program's own pictures come here: a bad one is a programming error.
        wxMessageBox("Wrong Pic syntax", _("Validation conflict"), wxOK | wxICON_EXCLAMATION);
        std::abort();
    }
}

wxPXPictureValidator::wxPXPictureValidator(const wxPXPictureValidator& other)
    : wxValidator(other),
      m_picture(other.m_picture),
      m_stringValue(other.m_stringValue),
      m_autoFill(other.m_autoFill)
{
}

wxObject* wxPXPictureValidator::Clone() const
{
    return new wxPXPictureValidator(*this);
}

bool wxPXPictureValidator::CheckValidator() const
{
    VALIDATOR_CHECK(m_validatorWindow, "No window associated with validator");
    VALIDATOR_CHECK(m_validatorWindow->IsKindOf((&wxTextCtrl::ms_classInfo)),
                    "wxPXPictureValidator is only for wxTextCtrl's");
    VALIDATOR_CHECK(m_stringValue, "No variable storage for validator");
    return true;
}

bool wxPXPictureValidator::Validate(wxWindow* parent)
{
    if (!CheckValidator())
        return false;
    auto* ctrl = static_cast<wxTextCtrl*>(m_validatorWindow);
    if (!ctrl->IsEnabled() || m_picture.empty())
        return true;
    wxString text = ctrl->GetValue();
    const PictureResult r = MatchPicture(text, false);
    // Empty text is accepted, so the field may be left blank, but an incomplete entry is refused.
    const bool ok = r == PIC_COMPLETE || r == PIC_EMPTY;
    if (!ok)
        validation_conflict(ctrl, parent,
                            wxString::Format(_("'%s' is invalid input ( %s )"), text, m_picture),
                            true);
    // The control shows what the matcher made of the text (case forced, literals in place).
    if (ctrl->GetValue() != text)
        ctrl->ChangeValue(text);
    ctrl->SetInsertionPointEnd();
    return ok;
}

bool wxPXPictureValidator::TransferToWindow()
{
    if (!CheckValidator())
        return false;
    static_cast<wxTextCtrl*>(m_validatorWindow)->SetValue(*m_stringValue);
    return true;
}

bool wxPXPictureValidator::TransferFromWindow()
{
    if (!CheckValidator())
        return false;
    *m_stringValue = static_cast<wxTextCtrl*>(m_validatorWindow)->GetValue();
    return true;
}

void wxPXPictureValidator::OnChar(wxKeyEvent& event)
{
    auto* ctrl = dynamic_cast<wxTextCtrl*>(m_validatorWindow);
    // Without a text control, ch is WXK_NONE, so the key is only passed on.
    const wxChar ch = ctrl ? event.GetUnicodeKey() : wxChar(WXK_NONE);
    if (ch == WXK_NONE || m_picture.empty()) {
        event.Skip();
        return;
    }
    if (ch == WXK_BACK) {
        // Deletes as usual; the text with a Backspace appended never fits, hence the bell.
        event.Skip();
        if (!IsSilent())
            wxBell();
        return;
    }
    if (ch < WXK_SPACE || ch == WXK_DELETE) {
        // Tab, Enter, Escape and Ctrl+letter keep their work (navigation, default button,
        // clipboard): on GTK a consumed key never reaches the native control.
        event.Skip();
        return;
    }
    wxString candidate = ctrl->GetValue() + ch;
    // Any result except PIC_ERROR is taken, so incomplete text can be typed one character at a
    // time; with autoFill the text may also grow by trailing literals.
    if (MatchPicture(candidate, m_autoFill) != PIC_ERROR) {
        ctrl->SetValue(candidate);
        ctrl->SetInsertionPointEnd();
        return;
    }
    if (!IsSilent())
        wxBell();
}

PictureResult wxPXPictureValidator::MatchPicture(wxString& text, bool autoFill) const
{
    if (!CheckPictureSyntax(m_picture))
        return PIC_SYNTAX;
    if (text.empty())
        return PIC_EMPTY;

    const std::wstring P = m_picture.ToStdWstring();
    std::wstring T = text.ToStdWstring();
    PictureMatcher m(P, T);
    size_t i = 0, j = 0;
    PictureResult r = m.MatchAlternatives(P.size(), i, j);
    // Text left over after the picture ends cannot match, so "123" against "##" is an error.
    if (r != PIC_ERROR && r != PIC_SYNTAX && j < T.size())
        r = PIC_ERROR;

    // Autofill appends the picture's literals from where matching stopped up to the next code
    // character, then matches again. For example, "##:##" on "12" stops before ':' and gives
    // "12:", which is still incomplete.
    if (r == PIC_INCOMPLETE && autoFill) {
        static const std::wstring codes = L"#?&!@*{}[],";
        bool appended = false;
        while (i < P.size() && codes.find(P[i]) == std::wstring::npos) {
            if (P[i] == L';' && ++i >= P.size())
                break;
            T += P[i++];
            appended = true;
        }
        if (appended) {
            i = 0;
            j = 0;
            r = m.MatchAlternatives(P.size(), i, j);
        }
    }

    // The rewritten text is handed back whatever the result.
    text = wxString(T);
    // Callers never see the internal results: an open match becomes PIC_COMPLETE, and a sequence
    // that passed an optional part becomes PIC_INCOMPLETE.
    if (r == PIC_OPEN)
        return PIC_COMPLETE;
    if (r == PIC_INCOMPLETE_NO_FILL)
        return PIC_INCOMPLETE;
    return r;
}
