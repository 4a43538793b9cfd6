// Windows system error codes, mapped from errno, and the per-thread last error. A last error
// set from a failed system call keeps its cause beside the code: the errno value, the call and
// the path it was about, so that logs can say what the system said.
#pragma once
#include <cstdint>
#include <string>
#include "platform/text.h"

namespace platform {

enum : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_OUTOFMEMORY = 14,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_PROTECT = 19,
  ERROR_NOT_READY = 21,
  ERROR_CRC = 23,
  ERROR_BAD_LENGTH = 24,
  ERROR_READ_FAULT = 30,
  ERROR_GEN_FAILURE = 31,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_HANDLE_DISK_FULL = 39,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_BAD_NETPATH = 53,
  ERROR_NETWORK_ACCESS_DENIED = 65,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_BUFFER_OVERFLOW = 111,
  ERROR_DISK_FULL = 112,
  ERROR_CALL_NOT_IMPLEMENTED = 120,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_NEGATIVE_SEEK = 131,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  WAIT_TIMEOUT = 258,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_DIRECTORY = 267,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_NOACCESS = 998,
  ERROR_FILE_INVALID = 1006,
  ERROR_MAPPED_ALIGNMENT = 1132,
  ERROR_NO_ASSOCIATION = 1155,
  ERROR_NOT_FOUND = 1168,
  ERROR_CANCELLED = 1223,
  ERROR_PRIVILEGE_NOT_HELD = 1314,
  ERROR_TIMEOUT = 1460,
  ERROR_CANT_RESOLVE_FILENAME = 1921,
};

// The generic failure of a COM-style call (an HRESULT).
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);

// The Windows code that describes errno value `err` (ERROR_GEN_FAILURE when none fits).
uint32_t WinErrorFromErrno(int err);

// Per-thread last error, as GetLastError/SetLastError. SetLastError clears the cause.
uint32_t GetLastError();
void SetLastError(uint32_t code);
// Sets the last error from errno and returns it; the cause is errno alone.
uint32_t SetLastErrorFromErrno();
// Sets the last error from errno value `err` after the system call `call` failed on `path`
// (UTF-8 as the system has it; may be empty) and returns the code.
uint32_t SetLastErrorFromErrno(int err, const char* call, const std::string& path = {});
// The same with a code chosen by the caller for that errno.
uint32_t SetLastErrorWithCause(uint32_t code, int err, const char* call, const std::string& path = {});

// errno behind the last error; 0 when the last error did not come from a system call.
int GetLastErrno();
// The cause of the last error as one line: `call "path": <system text> (errno N)`, the parts
// that are known; empty when the last error did not come from a system call.
UnicodeString LastErrorCause();

// The C library's text of an errno value ("No space left on device").
UnicodeString ErrnoMessage(int err);

// English system text of a code, without a trailing line break; empty when unknown.
UnicodeString SystemErrorText(uint32_t code);

}  // namespace platform
