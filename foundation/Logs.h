// The log object. Declared interface; the log file itself is built by its own change.
#pragma once
#include <cstdint>
#include "foundation/ExceptionEx.h"
#include "platform/text.h"

// Level bits of a log entry.
enum : int32_t {
  LOG_INFO = 1,
  LOG_WARNING = 2,
  LOG_ERROR = 4,
  LOG_DEBUG = 8,
  LOG_DEBUGREL = 16,
  LOG_INIT = 32,
  LOG_VERBOSE = 64,
};

class TLogs {
 public:
  void Log(const UnicodeString& file, int32_t line, const UnicodeString& operation,
           const UnicodeString& description, int32_t level, const UnicodeString& dump = {},
           int32_t code = -1, bool deferred = false);
  void LogException(const ExceptionEx& e, bool deferred = false);
};

// The global log object reference: null before the log start-up step and after close-down.
extern TLogs* Logs;

// Log through the global reference when it is not null, nothing otherwise.
void LogIfPresent(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                  const UnicodeString& description, int32_t level, const UnicodeString& dump = {},
                  int32_t code = -1, bool deferred = false);
