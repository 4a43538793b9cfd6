// The text forms of the export writers (TScanDrawGrid::ExportCSV and the others).
#pragma once
#include <string>
#include <string_view>

#include "platform/text.h"

namespace exportfmt {

// & < > " ' as entities, CR as "&#13;", lone surrogates as U+FFFD.
std::string HtmlText(std::u16string_view s);
// & < > as entities, CR as "&#13;"; lone surrogates, U+FFFE, U+FFFF and the C0 controls XML 1.0
// forbids as U+FFFD.
std::string XmlText(std::u16string_view s);
// The inside of a JSON string: \" \\ and every control character escaped; a lone surrogate as
// its \udcXX escape, so the exact name comes back.
std::string JsonText(std::u16string_view s);
// A CSV field: quoted (inner quotes doubled) when it holds the separator, a double quote, CR or
// LF; never with an empty separator. Lone surrogates as U+FFFD.
UnicodeString CsvField(std::u16string_view s, std::u16string_view separator);
// The separator setting with every "\t" (backslash, t) as a TAB.
UnicodeString CsvSeparator(const UnicodeString& setting);

}  // namespace exportfmt
