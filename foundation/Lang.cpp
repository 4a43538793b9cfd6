#include "foundation/Lang.h"

UnicodeString LangText(int32_t) { return {}; }

UnicodeString DefaultLangDll(int32_t primaryLanguage) {
  switch (primaryLanguage) {
    case 7: return u"LangDE";
    case 10: return u"LangES";
    case 12: return u"LangFR";
    case 16: return u"LangIT";
    case 17: return u"LangJP";
    case 18: return u"LangKO";
    case 19: return u"LangNL";
    case 21: return u"LangPL";
    case 22: return u"LangPT";
    case 25: return u"LangRU";
    default: return u"LangEN";
  }
}
