// Operations the log uses when it opens, writes and closes: system error texts, access rights
// of created files, the memory report and the product label.
#pragma once
#include <cstdint>
#include "platform/text.h"

// The system's text for an error code in the primary language (9 = English), falling back to
// the user's default language; no trailing line break; empty when the system has none.
UnicodeString SysErrorText(int32_t code, int32_t primaryLanguage);

// Grants every local user full access to a file the program created; true on failure.
// The working folder is per user here, so there is nothing to widen.
bool ExtendUsersGroupRights(const UnicodeString& path);

// Multi-line memory report of the system and of the process.
UnicodeString GetMemorySnapshot();

// The installer flag of this build (bit 0: made by the installer).
constexpr int32_t ProductInstallerFlag = 1;

// The product's name and version label: nameForm 1 "ZKW", 2 "Zelkora", other none; bit 0 of
// installer adds "INNO"; bits adds the word size.
UnicodeString GetProductLabel(int32_t nameForm, bool upper, const UnicodeString& separator,
                              int32_t installer, bool bits);
