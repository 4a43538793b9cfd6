#include "foundation/Logs.h"

TLogs* Logs = nullptr;

void TLogs::Log(const UnicodeString&, int32_t, const UnicodeString&, const UnicodeString&, int32_t,
                const UnicodeString&, int32_t, bool) {}

void TLogs::LogException(const ExceptionEx& e, bool deferred) {
  Log(e.File, e.Line, e.Operation, e.Message, e.Level, e.Details, e.Code, deferred);
}

void LogIfPresent(const UnicodeString& file, int32_t line, const UnicodeString& operation,
                  const UnicodeString& description, int32_t level, const UnicodeString& dump, int32_t code,
                  bool deferred) {
  if (Logs) Logs->Log(file, line, operation, description, level, dump, code, deferred);
}
