// The texts that say the instrument's link could not be had or that the instrument did not
// answer: the one home of each spelling, for every transfer that shows them (the journal
// read over UDP, the Modbus tools, the settings dialogs, the register functions).
#pragma once

// ---- the link could not be borrowed ----
// Each dialog has long said it in its own words, and users and their notes know them by
// those words: the spellings stay as they are, misspelling included.

// The register functions, Device and the journal window's tools.
inline constexpr const wchar_t* kNoLink = L"Ошибка досупа к ресурсам модбас";
// The EEPROM dump, the waveform capture and the survey's old-firmware read-out.
inline constexpr const wchar_t* kNoLinkModbus = L"Ошибка доступа к ресурсам modbus";
// The firmware update and the settings write: the link could not be opened.
inline constexpr const wchar_t* kNoLinkOpened = L"Ошибка доступа к ресурсам модбас";
// The firmware update: no port lock to be had.
inline constexpr const wchar_t* kNoPortLock = L"Ошибка получения ресурсов модбас";
// The clock dialog.
inline constexpr const wchar_t* kNoLinkClock = L"Ошибка доступа к ресурсам";

// ---- the instrument did not answer ----

// An instrument never heard: the connection failed, or it left every request unanswered.
inline constexpr const wchar_t* kNoAnswer = L"Прибор не отвечает";
// An instrument that answered and then fell silent in the middle of a transfer.
inline constexpr const wchar_t* kInstrumentSilent = L"Прибор перестал отвечать";
// An instrument that answered a write with a refusal (an exception or a garbled answer).
inline constexpr const wchar_t* kInstrumentRefused = L"Прибор отказал в выполнении запроса";
