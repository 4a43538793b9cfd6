/*
 * Packs one file as one entry into a zip archive and turns libzip's errors into Windows codes.
 * Both public calls run WriteZip and differ only in whether the present entries are kept. The
 * temporary file is copied if needed, opened, given its entry and closed, and only then replaces
 * the archive, so an earlier failure never touches the target.
 */
#include "platform/zip.h"
#include <zip.h>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include "platform/errors.h"
#include "platform/fsutil.h"

namespace platform {

namespace {
// Errors without a case of their own become ERROR_GEN_FAILURE, so the result is never 0, which
// callers take as success.
uint32_t ZipErrorToWin(int ze) {
  switch (ze) {
    case ZIP_ER_NOENT: return ERROR_FILE_NOT_FOUND;
    case ZIP_ER_OPEN:
    case ZIP_ER_TMPOPEN: return ERROR_ACCESS_DENIED;
    case ZIP_ER_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case ZIP_ER_WRITE:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE: return 29;  // ERROR_WRITE_FAULT
    case ZIP_ER_READ: return ERROR_READ_FAULT;
    default: return ERROR_GEN_FAILURE;
  }
}
}  // namespace

namespace {

// The archive is written beside its place as "<archive>.part" (from a copy of it when its
// entries are kept), then put in its place durably.
uint32_t WriteZip(const UnicodeString& archivePath, const UnicodeString& filePath,
                  const UnicodeString& entryName, bool keepEntries) {
  const UnicodeString tempPath = archivePath + u".part";
  const std::string temp = ToNativeName(tempPath);
  // With no archive in place yet, adding becomes creating: there is nothing to copy.
  keepEntries = keepEntries && PathIsFile(archivePath);
  if (keepEntries) {
    std::error_code ec;
    std::filesystem::copy_file(ToNativeName(archivePath), temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::remove(temp.c_str());
      return SetLastErrorFromErrno(ec.value(), "copy", temp);
    }
  }
  int err = 0;
  // Flags 0 open the copy with its entries; ZIP_TRUNCATE ignores the content of a leftover
  // temporary file.
  zip_t* z = zip_open(temp.c_str(), keepEntries ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    if (keepEntries) std::remove(temp.c_str());
    uint32_t code = ZipErrorToWin(err);
    SetLastError(code);
    return code;
  }
  auto fail = [&](int ze) {
    zip_discard(z);
    if (keepEntries) std::remove(temp.c_str());
    uint32_t code = ZipErrorToWin(ze);
    SetLastError(code);
    return code;
  };
  // The content is read during zip_close, so the file must stay in place until then.
  zip_source_t* src = zip_source_file(z, ToNativeName(filePath).c_str(), 0, -1);
  if (!src) return fail(zip_error_code_zip(zip_get_error(z)));
  zip_int64_t idx = zip_file_add(z, ToUtf8(entryName).c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // The archive takes over the source only when the add succeeds; until then it must be freed
    // here.
    zip_source_free(src);
    return fail(zip_error_code_zip(zip_get_error(z)));
  }
  // The fastest level: a scrambled log hardly shrinks at any level.
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1) != 0)
    return fail(zip_error_code_zip(zip_get_error(z)));
  if (zip_close(z) != 0) {
    int ze = zip_error_code_zip(zip_get_error(z));
    // A failed zip_close leaves the handle open. The error is fetched first because the discard
    // frees it.
    zip_discard(z);
    std::remove(temp.c_str());
    uint32_t code = ZipErrorToWin(ze);
    SetLastError(code);
    return code;
  }
  return ReplaceFileDurably(tempPath, archivePath);
}

}  // namespace

uint32_t ZipSingleFile(const UnicodeString& archivePath, const UnicodeString& filePath,
                       const UnicodeString& entryName) {
  return WriteZip(archivePath, filePath, entryName, false);
}

uint32_t ZipAddFile(const UnicodeString& archivePath, const UnicodeString& filePath, const UnicodeString& entryName) {
  return WriteZip(archivePath, filePath, entryName, true);
}

}  // namespace platform
