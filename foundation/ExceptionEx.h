// The program's one exception type, carrying its source site and log level.
#pragma once
#include <cstdint>
#include <exception>
#include "platform/exception.h"
#include "platform/text.h"

// Source file name without folder and extension, as log entries and exceptions carry it.
UnicodeString SourceFileName(const char* path);
// The calling site's file and line, for ExceptionEx and Log calls.
#define ZSRC SourceFileName(__FILE__), __LINE__

// Threads: a value, copied between threads freely.
class ExceptionEx {
 public:
  ExceptionEx(UnicodeString file, int32_t line, UnicodeString operation, UnicodeString message,
              int32_t level, UnicodeString details = {}, int32_t code = -1);
  static ExceptionEx FromException(UnicodeString file, int32_t line, UnicodeString operation,
                                   const platform::Exception& e, int32_t level,
                                   UnicodeString details = {}, int32_t code = -1);
  // Any other standard exception: its what() text (UTF-8) becomes the message.
  static ExceptionEx FromException(UnicodeString file, int32_t line, UnicodeString operation,
                                   const std::exception& e, int32_t level,
                                   UnicodeString details = {}, int32_t code = -1);

  UnicodeString Message;
  UnicodeString File;
  int32_t Line = 0;
  UnicodeString Operation;
  int32_t Code = -1;
  int32_t Level = 4;
  UnicodeString Details;
};
