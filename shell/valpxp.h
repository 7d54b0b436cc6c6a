// Picture validator: binds a single-line text control to a string and checks the text
// against a picture, a small pattern language of digit, letter and any-character
// positions, literals, optional parts, groups, alternatives and repeats.
#pragma once

#include <wx/debug.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/validate.h>

class wxTextCtrl;

// A validator's binding check: a failure goes to the toolkit's assertion handler with the
// condition as written and makes the operation return false. (wxCHECK_MSG would hand the
// handler the condition text quoted a second time.)
#define VALIDATOR_CHECK(cond, msg)                                              \
    if (cond) {                                                                 \
    } else {                                                                    \
        if (wxTheAssertHandler)                                                 \
            wxOnAssert(__FILE__, __LINE__, __WXFUNCTION__, #cond, msg);         \
        return false;                                                           \
    }                                                                           \
    static_assert(true, "")

enum PictureResult {
    PIC_COMPLETE = 0,           // the text fills the picture
    PIC_INCOMPLETE = 1,         // a valid beginning, something required is missing
    PIC_EMPTY = 2,              // no text
    PIC_ERROR = 3,              // the text cannot match
    PIC_SYNTAX = 4,             // the picture is malformed
    PIC_OPEN = 5,               // complete, but optional parts or a repeat remain (internal)
    PIC_INCOMPLETE_NO_FILL = 6, // a sequence passed an optional part or repeat (internal)
};

// Well formed: not empty, no dangling ';' or '*', balanced [] and {} (escaped ones not counted).
bool CheckPictureSyntax(const wxString& picture);

// The refusal of every validator of this family: the control gets the focus, then the
// "Validation conflict" box is shown over parent. translate: the caption goes through
// the translation lookup (the message is passed already formatted).
void validation_conflict(wxWindow* control, wxWindow* parent, const wxString& message,
                         bool translate);

class wxPXPictureValidator : public wxValidator {
public:
    wxPXPictureValidator(const wxString& picture, wxString* value, bool autoFill);
    wxPXPictureValidator(const wxPXPictureValidator& other);

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

    void OnChar(wxKeyEvent& event);

    // Matches text against the picture; the text is rewritten in place (case forced,
    // picture literals stored, with autoFill trailing literals appended).
    PictureResult MatchPicture(wxString& text, bool autoFill) const;

    const wxString& GetPicture() const { return m_picture; }

protected:
    bool CheckValidator() const;

private:
    wxString m_picture;
    wxString* m_stringValue;
    bool m_autoFill;

    wxDECLARE_EVENT_TABLE();
};
