/*
 * Keeps a last error for each thread and turns codes into text. A failing system call hands its
 * errno to one of the setters, WinErrorFromErrno picks a Windows code, and SetLastErrorWithCause
 * stores code, errno, call and path together. Callers then read the code alone through
 * GetLastError, or the recorded cause through LastErrorCause. A zero errno in the record marks a
 * failure with no system call behind it.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Call is kept as a bare pointer, not copied, so it must point to text that outlives the record,
// such as a string literal. Path is a copy and may come from a temporary.
struct LastError {
  uint32_t Code = 0;
  int Errno = 0;
  const char* Call = nullptr;
  std::string Path;
};

// One record per thread, so no lock is needed, and a failure must be read on the thread where it
// happened.
thread_local LastError t_last;

std::string ErrnoText(int err) {
  char buffer[256];
  // The GNU strerror_r answers its text, which may or may not be in the buffer.
  return ::strerror_r(err, buffer, sizeof buffer);
}

}  // namespace

// Several errno values share a code, so the mapping can't be reversed: EACCES, EPERM and EISDIR
// all become 5. ENOENT becomes 2 without a look at the path; a caller that wants 3 for a missing
// folder has to decide that itself and pass its code to SetLastErrorWithCause.
uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_GEN_FAILURE;
    case EBUSY: return ERROR_BUSY;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case for EAGAIN beside it would not
    // compile.
    case ETXTBSY: case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_HANDLE_DISK_FULL;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    case ENXIO: case ENODEV: return ERROR_NOT_READY;
    case EHOSTUNREACH: case ENETUNREACH: case ECONNREFUSED: return ERROR_BAD_NETPATH;
    default: return ERROR_GEN_FAILURE;
  }
}

uint32_t GetLastError() { return t_last.Code; }

// Dropping the cause keeps LastErrorCause from pairing this code with the errno, call or path of
// an older failure.
void SetLastError(uint32_t code) {
  t_last.Code = code;
  t_last.Errno = 0;
  t_last.Call = nullptr;
  t_last.Path.clear();
}

uint32_t SetLastErrorFromErrno() {
  // errno is copied before anything else runs, since a later library call could overwrite it.
  const int err = errno;
  return SetLastErrorWithCause(WinErrorFromErrno(err), err, nullptr);
}

uint32_t SetLastErrorFromErrno(int err, const char* call, const std::string& path) {
  return SetLastErrorWithCause(WinErrorFromErrno(err), err, call, path);
}

// Replaces all four fields, so nothing of an earlier failure survives. With zero for err the
// record counts as having no cause, whatever call and path hold. The code comes back so that a
// caller can record and return it in one statement.
uint32_t SetLastErrorWithCause(uint32_t code, int err, const char* call, const std::string& path) {
  t_last.Code = code;
  t_last.Errno = err;
  t_last.Call = call;
  t_last.Path = path;
  return code;
}

int GetLastErrno() { return t_last.Errno; }

UnicodeString LastErrorCause() {
  if (t_last.Errno == 0) return {};
  std::string text;
  // Call open, path /a/b and errno 2 give: open "/a/b": No such file or directory (errno 2). The
  // space before the quote and the colon appear only when something stands before them, so errno
  // alone gives just the text and the number.
  if (t_last.Call) text += t_last.Call;
  if (!t_last.Path.empty()) text += (text.empty() ? "\"" : " \"") + t_last.Path + "\"";
  if (!text.empty()) text += ": ";
  text += ErrnoText(t_last.Errno) + " (errno " + std::to_string(t_last.Errno) + ")";
  return FromUtf8(text);
}

UnicodeString ErrnoMessage(int err) { return FromUtf8(ErrnoText(err)); }

// The texts are fixed English, while ErrnoMessage takes its text from the C library. A code added
// to the enum needs a case here too, otherwise it falls to the default and yields an empty string.
UnicodeString SystemErrorText(uint32_t code) {
  switch (code) {
    case ERROR_SUCCESS: return u"The operation completed successfully.";
    case ERROR_INVALID_FUNCTION: return u"Incorrect function.";
    case ERROR_FILE_NOT_FOUND: return u"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return u"The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return u"The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return u"Access is denied.";
    case ERROR_INVALID_HANDLE: return u"The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return u"Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return u"The data is invalid.";
    case ERROR_OUTOFMEMORY: return u"Not enough memory resources are available to complete this operation.";
    case ERROR_NOT_SAME_DEVICE: return u"The system cannot move the file to a different disk drive.";
    case ERROR_NO_MORE_FILES: return u"There are no more files.";
    case ERROR_WRITE_PROTECT: return u"The media is write protected.";
    case ERROR_NOT_READY: return u"The device is not ready.";
    case ERROR_CRC: return u"Data error (cyclic redundancy check).";
    case ERROR_READ_FAULT: return u"The system cannot read from the specified device.";
    case ERROR_GEN_FAILURE: return u"A device attached to the system is not functioning.";
    case ERROR_SHARING_VIOLATION: return u"The process cannot access the file because it is being used by another process.";
    case ERROR_LOCK_VIOLATION: return u"The process cannot access the file because another process has locked a portion of the file.";
    case ERROR_HANDLE_EOF: return u"Reached the end of the file.";
    case ERROR_HANDLE_DISK_FULL: return u"The disk is full.";
    case ERROR_NOT_SUPPORTED: return u"The request is not supported.";
    case ERROR_BAD_NETPATH: return u"The network path was not found.";
    case ERROR_NETWORK_ACCESS_DENIED: return u"Network access is denied.";
    case ERROR_FILE_EXISTS: return u"The file exists.";
    case ERROR_INVALID_PARAMETER: return u"The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return u"The pipe has been ended.";
    case ERROR_DISK_FULL: return u"There is not enough space on the disk.";
    case ERROR_CALL_NOT_IMPLEMENTED: return u"This function is not supported on this system.";
    case ERROR_INSUFFICIENT_BUFFER: return u"The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return u"The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_NEGATIVE_SEEK: return u"An attempt was made to move the file pointer before the beginning of the file.";
    case ERROR_DIR_NOT_EMPTY: return u"The directory is not empty.";
    case ERROR_BUSY: return u"The requested resource is in use.";
    case ERROR_ALREADY_EXISTS: return u"Cannot create a file when that file already exists.";
    case ERROR_FILENAME_EXCED_RANGE: return u"The filename or extension is too long.";
    case WAIT_TIMEOUT: return u"The wait operation timed out.";
    case ERROR_NO_MORE_ITEMS: return u"No more data is available.";
    case ERROR_DIRECTORY: return u"The directory name is invalid.";
    case ERROR_OPERATION_ABORTED: return u"The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_NOACCESS: return u"Invalid access to memory location.";
    case ERROR_FILE_INVALID: return u"The volume for a file has been externally altered so that the opened file is no longer valid.";
    case ERROR_MAPPED_ALIGNMENT: return u"The base address or the file offset specified does not have the proper alignment.";
    case ERROR_NO_ASSOCIATION: return u"No application is associated with the specified file for this operation.";
    case ERROR_NOT_FOUND: return u"Element not found.";
    case ERROR_CANCELLED: return u"The operation was canceled by the user.";
    case ERROR_PRIVILEGE_NOT_HELD: return u"A required privilege is not held by the client.";
    case ERROR_TIMEOUT: return u"This operation returned because the timeout period expired.";
    case ERROR_CANT_RESOLVE_FILENAME: return u"The name of the file cannot be resolved by the system.";
    default: return {};
  }
}

}  // namespace platform
