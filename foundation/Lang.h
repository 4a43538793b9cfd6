// Language texts by number. Declared interface: with no language object every text is empty.
#pragma once
#include <cstdint>
#include "platform/text.h"

UnicodeString LangText(int32_t id);

// Default base name of the language setting "LangDll" for a primary language identifier
// ("LangEN" for any language without a library of its own).
UnicodeString DefaultLangDll(int32_t primaryLanguage);
