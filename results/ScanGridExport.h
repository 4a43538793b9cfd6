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
// A name's text for the UTF-16 CSV: the lone surrogates U+DC80..U+DCFF, which stand for the bytes
// of a file name that are not UTF-8, are kept as they are, so the exact name comes back (decode
// with surrogatepass, encode with surrogateescape); other lone surrogates as U+FFFD.
UnicodeString CsvText(std::u16string_view s);
// A CSV field of CsvText: quoted (inner quotes doubled) when it holds the separator, a double
// quote, CR or LF; never with an empty separator.
UnicodeString CsvField(std::u16string_view s, std::u16string_view separator);
// The separator setting with every "\t" (backslash, t) as a TAB.
UnicodeString CsvSeparator(const UnicodeString& setting);

}  // namespace exportfmt
