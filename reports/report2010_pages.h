// Value slots and pages of the GOST R 54149-2010 report: 1000 slot texts poured into a
// Windows-1251 template, the s-th marker "##" receiving slot s.
#pragma once

#include <string>
#include <wx/arrstr.h>
#include <wx/string.h>

// The template and page files.
extern const wxString kAnnexTemplate;  // "ATT GOST 54149-2010.htm", beside the program
extern const wxString kTitleTemplate;  // "FRONT PAGE GOST 54149-2010.htm"
extern const wxString kAnnexPage;      // "att.htm", beside the journal database
extern const wxString kTitlePage;      // "Page0.htm"

// Copies list entry i into slot base + i, for the first `count` entries (all by default).
void put_slots(wxArrayString& slots, int base, const wxArrayString& list, size_t count = size_t(-1));

// The page: template bytes between the markers copied unchanged (so a byte without a
// Windows-1251 character survives too), each marker replaced by its slot in Windows-1251.
// A marker beyond the last slot shows the placeholder its slot would have ("A1000", ...).
std::string fill_page(const std::string& template_bytes, const wxArrayString& slots);

// Windows-1251 bytes of a text; a character that code page lacks becomes "?".
std::string to_cp1251(const wxString& text);

// Creates or replaces the file with the bytes; false when that fails, errno telling why
// (a partly written file is removed).
bool write_page(const wxString& path, const std::string& bytes);

// The annex cells that follow from fixed values or from cells already filled:
// measurement uncertainties of the tables.
void FillDerivedValues(wxArrayString& slots);
