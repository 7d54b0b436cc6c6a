// Texts that more than one of the instrument's transfers shows the user: the journal read
// over UDP and the Modbus tools say the same thing of the same failure.
#pragma once

// An instrument that answered and then fell silent in the middle of a transfer.
inline constexpr const wchar_t* kInstrumentSilent = L"Прибор перестал отвечать";
