// Validators of the setup dialogs: a colour picker against a colour variable and a
// notebook's selected page against an int.
#pragma once

#include <wx/colour.h>
#include <wx/validate.h>

class wxColorValidator : public wxValidator {
public:
    explicit wxColorValidator(wxColour* colour);
    wxColorValidator(const wxColorValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    wxColour* m_colour;
};

class wxNotebookValidator : public wxValidator {
public:
    explicit wxNotebookValidator(int* page);
    wxNotebookValidator(const wxNotebookValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
    bool TransferToWindow() override;
    bool TransferFromWindow() override;

private:
    int* m_page;
};
