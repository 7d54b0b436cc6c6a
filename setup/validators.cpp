/*
 * Implements two validators that move a value between a variable the caller owns and a control: a
 * colour between a wxColour and a colour picker, and a page index between an int and a notebook.
 * Neither checks input, so Validate always passes; each transfer fails when the window is not the
 * expected control or the pointer is null.
 */
#include "setup/validators.h"

#include <wx/clrpicker.h>
#include <wx/notebook.h>

wxColorValidator::wxColorValidator(wxColour* colour) : m_colour(colour) {}

// Clone copies only the pointer, so every copy writes the same variable.
wxObject* wxColorValidator::Clone() const
{
    return new wxColorValidator(*this);
}

bool wxColorValidator::Validate(wxWindow*)
{
    return true;
}

bool wxColorValidator::TransferToWindow()
{
    auto* picker = dynamic_cast<wxColourPickerCtrl*>(m_validatorWindow);
    // A false result makes the window's TransferDataToWindow report failure, so a validator on the
    // wrong kind of control shows up as a failed transfer.
    if (!picker || !m_colour)
        return false;
    picker->SetColour(*m_colour);
    return true;
}

bool wxColorValidator::TransferFromWindow()
{
    auto* picker = dynamic_cast<wxColourPickerCtrl*>(m_validatorWindow);
    if (!picker || !m_colour)
        return false;
    *m_colour = picker->GetColour();
    return true;
}

// ---------------------------------------------------------------------------------------

wxNotebookValidator::wxNotebookValidator(int* page) : m_page(page) {}

wxObject* wxNotebookValidator::Clone() const
{
    return new wxNotebookValidator(*this);
}

bool wxNotebookValidator::Validate(wxWindow*)
{
    return true;
}

bool wxNotebookValidator::TransferToWindow()
{
    auto* book = dynamic_cast<wxNotebook*>(m_validatorWindow);
    if (!book || !m_page)
        return false;
    // A stale index from the settings leaves the notebook where it is.
    if (*m_page >= 0 && static_cast<size_t>(*m_page) < book->GetPageCount())
        book->ChangeSelection(static_cast<size_t>(*m_page)); // no page-change events
    return true;
}

bool wxNotebookValidator::TransferFromWindow()
{
    auto* book = dynamic_cast<wxNotebook*>(m_validatorWindow);
    if (!book || !m_page)
        return false;
    *m_page = book->GetSelection();
    return true;
}
