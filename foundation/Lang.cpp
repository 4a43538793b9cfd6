#include "foundation/Lang.h"

UnicodeString LangText(int32_t) { return {}; }
