/*
 * Builds the exception value from its parts or from a caught exception. Both FromException forms
 * only turn the caught message into a UnicodeString and pass the rest to the constructor.
 */
#include "foundation/ExceptionEx.h"

#include <cstring>

UnicodeString SourceFileName(const char* path) {
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  // The dot is searched after the last slash, so a dot in a folder name cuts nothing:
  // "a.b/Dates.cpp" gives "Dates". Only the last extension goes, and a name without a dot is kept
  // whole.
  const char* dot = std::strrchr(base, '.');
  return platform::FromUtf8(std::string_view(base, dot ? size_t(dot - base) : std::strlen(base)));
}

ExceptionEx::ExceptionEx(UnicodeString file, int32_t line, UnicodeString operation, UnicodeString message,
                         int32_t level, UnicodeString details, int32_t code)
    : Message(std::move(message)), File(std::move(file)), Line(line), Operation(std::move(operation)),
      Code(code), Level(level), Details(std::move(details)) {}

ExceptionEx ExceptionEx::FromException(UnicodeString file, int32_t line, UnicodeString operation,
                                       const platform::Exception& e, int32_t level, UnicodeString details,
                                       int32_t code) {
  return ExceptionEx(std::move(file), line, std::move(operation), e.Message, level, std::move(details), code);
}

ExceptionEx ExceptionEx::FromException(UnicodeString file, int32_t line, UnicodeString operation,
                                       const std::exception& e, int32_t level, UnicodeString details,
                                       int32_t code) {
  return ExceptionEx(std::move(file), line, std::move(operation), platform::FromUtf8(e.what()), level,
                     std::move(details), code);
}
