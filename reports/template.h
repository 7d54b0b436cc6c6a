// Report templates: HTML text whose markers "##" receive the texts of numbered value
// slots. Both reports fill their pages through these functions.
#pragma once

#include <string>
#include <vector>
#include <wx/arrstr.h>
#include <wx/string.h>

// A page has at most this many value slots; slot i starts as "A<i>" so an unfilled marker
// shows its own slot's name.
constexpr size_t kValueSlotCount = 1000;

// The pieces of text between the occurrences of separator (non-empty), left to right,
// never overlapping: k occurrences give k + 1 pieces, an empty text one empty piece.
std::vector<std::string> SplitTemplate(const std::string& text, const std::string& separator);
wxArrayString SplitTemplate(const wxString& text, const wxString& separator);

// kValueSlotCount placeholders "A0", "A1", ...
void ResetValueSlots(std::vector<std::string>& slots);
void ResetValueSlots(wxArrayString& slots);

// Piece 0 of the template, then for every marker s the text of slot s and piece s + 1;
// a template without markers is returned unchanged. False, with page untouched, when the
// template holds more markers than there are slots.
bool FillTemplate(const std::string& text, const std::vector<std::string>& slots,
                  std::string& page);
bool FillTemplate(const wxString& text, const wxArrayString& slots, wxString& page);

// The bytes of a template file up to its first zero byte (all of them without one).
// False when the file cannot be opened or read. The path is passed to the system as is.
bool ReadTemplateBytes(const std::string& path, std::string& bytes);

// Every byte of a file; false (bytes unchanged) when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
