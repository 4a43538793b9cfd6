#include "platform/fsutil.h"
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "platform/errors.h"

namespace platform {

namespace {
std::string Native(const UnicodeString& p) { return ToUtf8(p); }
}  // namespace

uint32_t ForceFolders(const UnicodeString& path) {
  std::string p = Native(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ERROR_PATH_NOT_FOUND;
  }
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    SetLastError(ERROR_ALREADY_EXISTS);
    return ERROR_ALREADY_EXISTS;
  }
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    uint32_t e = ForceFolders(FromUtf8(p.substr(0, slash)));
    if (e) return e;
  }
  if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return SetLastErrorFromErrno();
  return 0;
}

bool PathIsFile(const UnicodeString& path) {
  struct stat st{};
  return ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

uint32_t RemoveFile(const UnicodeString& path) {
  if (::unlink(Native(path).c_str()) != 0) return SetLastErrorFromErrno();
  return 0;
}

}  // namespace platform
