// Language texts by number. Declared interface: with no language object every text is empty.
#pragma once
#include <cstdint>
#include "platform/text.h"

UnicodeString LangText(int32_t id);
