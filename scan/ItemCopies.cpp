// Items in archives and on portable devices: their local copies below the cache folder, their
// display paths and the existence and change tests that work in all three places.
#include <cstring>

#include "cachedb/CacheTables.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "places/Wpd.h"
#include "places/Zip.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

namespace {

const UnicodeString kSrc = u"ScanItem";

// Null for an item that did not come from a device, one that belongs to no search, or one whose
// search has no `Wpd`. Callers must test the result before they open the device.
TWpdDevice* DeviceOf(const TScanItem& item) {
  const TScan* search = item.Search();
  if (!item.DeviceOrigin || !search || !search->Wpd) return nullptr;
  return search->Wpd->FindDevice(item.DeviceOrigin->DeviceName);
}

// Makes the folder `relative` below `base` without passing through a link, then removes what an
// earlier search left at `base`/`relative`/`name`: a file or a link (the link itself). 0, or the
// failure's code (a folder or another entry there cannot be replaced).
uint32_t PrepareCopyTarget(const UnicodeString& base, const UnicodeString& relative, const UnicodeString& name) {
  if (const uint32_t e = platform::ForceFolders(base)) return e;
  if (const uint32_t e = platform::FoldersBelow(base, relative, true)) return e;
  const UnicodeString path = base + u"/" + relative + u"/" + name;
  platform::FileEntryInfo info;
  // Nothing at the path leaves nothing to remove, so the target is already free.
  if (!platform::QueryEntry(path, info)) return 0;
  // A folder or special entry is refused, not deleted: clearing it could take away more than one
  // old copy.
  if (!info.IsRegular && !info.IsLink) return platform::ERROR_ACCESS_DENIED;
  return platform::RemoveFile(path);
}

uint64_t Ft64(const platform::FILETIME& ft) { return platform::FileTimeToUInt64(ft); }

}  // namespace

// Turns any text into a folder name of fixed length that holds no separators. The first 8 of the
// 16 hash bytes are copied into an integer and written as hex, so equal texts give the same folder
// in every search.
UnicodeString PathKeyHex(const UnicodeString& text) {
  uint8_t key[16];
  PathHash(text, key);
  uint64_t low;
  std::memcpy(&low, key, 8);
  return IntToHex(low, 16);
}

// ---- archive members --------------------------------------------------------------------------

UnicodeString TScanItem::GetArchivePath() const {
  if (!ArchiveOrigin || !Folder) return {};
  // `Folder` holds the archive's path and the folder inside it as one string, split by
  // `PathLength`. With "/a/b.zip/docs" and a length of 8 this gives "/a/b.zip". A negative length
  // counts as 0 and one past the end is cut to the string's size, so substr stays in range.
  return Folder->substr(0, std::min(Folder->size(), size_t(std::max<int16_t>(0, ArchiveOrigin->PathLength))));
}

UnicodeString TScanItem::GetArchiveFolder() const {
  if (!ArchiveOrigin || !Folder) return {};
  // One more than the length skips the separator: for "/a/b.zip/docs" the rest starts at 9 and is
  // "docs". A member at the archive's root has nothing there and gets an empty folder.
  const size_t at = size_t(std::max<int16_t>(0, ArchiveOrigin->PathLength)) + 1;
  return at < Folder->size() ? Folder->substr(at) : UnicodeString();
}

UnicodeString TScanItem::GetArchiveMemberPath() const {
  const UnicodeString inside = GetArchiveFolder();
  const UnicodeString name = Name ? *Name : UnicodeString();
  // A root member gets its bare name, without a leading slash, so the result can be looked up in
  // the archive as it stands.
  return inside.empty() ? name : inside + u"/" + name;
}

// ---- local copies -----------------------------------------------------------------------------

UnicodeString TScanItem::CacheFile4Analysis(bool copy, const std::atomic<bool>* stop) {
  // Gives the path where the item's bytes can be read, and makes the copy there first when `copy`
  // is set. The copy state is 0 before an attempt, 1 after a success and 255 after a failure. With
  // any state but 0 the path comes back without a new attempt, so a returned path does not prove
  // that the file is there.
  if (DeviceOrigin) {
    const UnicodeString base = GetCacheDir(u"WPD");
    // The key mixes the folder with the object's id, so two objects of the same name get separate
    // cache folders.
    const UnicodeString key = PathKeyHex((Folder ? *Folder : UnicodeString()) + DeviceOrigin->ObjectId);
    const UnicodeString name = Name ? *Name : UnicodeString();
    const UnicodeString path = base + u"/" + key + u"/" + name;
    if (!copy || DeviceOrigin->CopyState != 0) return path;
    auto fail = [&]() -> UnicodeString {
      // The state is set before the throw, so a second call returns the path and does not repeat a
      // copy that failed. The return type serves just to let callers write `return fail()`.
      DeviceOrigin->CopyState = 255;
      Row.RowStatus = 3;
      throw ExceptionEx(kSrc, __LINE__, u"CacheFile4Analysis", u"WPD Copy to cache failed!", LOG_ERROR, {}, -1);
    };
    // Both names come from the device and the item's name becomes part of a local path, so they
    // are checked before any folder is made.
    if (!IsSafeName(name) || !IsSafeName(DeviceOrigin->DeviceName)) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Unsafe local copy path refused!", LOG_WARNING,
                   ToLogText(2));
      return fail();
    }
    if (const uint32_t e = PrepareCopyTarget(base, key, name)) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Wpd file copy failed! Folder creation failed!", LOG_ERROR,
                   u"Folder=" + base + u"/" + key + u" File=" + ToLogText(2), int32_t(e));
      return fail();
    }
    TWpdDevice* device = DeviceOf(*this);
    // A device that is absent or does not open leaves `CopyState` at 0, so a later call tries
    // again. The failures around it are final.
    if (!device || device->Open() != 0) return path;
    TWpdObject object(device, DeviceOrigin->ObjectId, Folder ? *Folder : UnicodeString());
    if (object.Open(stop) != 0) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Wpd file copy failed!", LOG_ERROR, ToLogText(2));
      return fail();
    }
    if (object.Copy(path, stop) < 0) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Wpd file copy failed!", LOG_ERROR, ToLogText(2));
      return fail();
    }
    DeviceOrigin->CopyState = 1;
    return path;
  }

  if (ArchiveOrigin) {
    const UnicodeString base = GetCacheDir(u"ZIP");
    // The key depends on the archive's path alone, so the members of one archive share a folder
    // and keep their own folders below it, as in key/docs/x.txt.
    const UnicodeString key = PathKeyHex(GetArchivePath());
    const UnicodeString inside = GetArchiveFolder();
    const UnicodeString member = GetArchiveMemberPath();
    const UnicodeString path = base + u"/" + key + u"/" + member;
    if (!copy || ArchiveOrigin->ExtractState != 0) return path;
    const UnicodeString relative = inside.empty() ? key : key + u"/" + inside;
    int32_t r;
    // The whole member path is tested, not just the name, because the folders inside the archive
    // are recreated on disk as well.
    if (!IsSafeMemberPath(member)) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Unsafe local copy path refused!", LOG_WARNING,
                   ToLogText(2));
      r = kZipFailed;
    } else if (const uint32_t e = PrepareCopyTarget(base, relative, Name ? *Name : UnicodeString())) {
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Zip file extract folder failed!", LOG_ERROR,
                   u"Folder=" + base + u"/" + relative + u" File=" + ToLogText(2), int32_t(e));
      r = kZipFailed;
    } else {
      TZip zip(GetArchivePath());
      zip.SetAbortFlag(stop);
      // The target folder already contains the member's inner folder, to agree with `path`.
      r = zip.ExtractFile(member, base + u"/" + relative);
    }
    if (r == 0) {
      ArchiveOrigin->ExtractState = 1;
      // The copy carries the time it was made, not the member's.
      const uint64_t now = NowFileTime(true);
      SetFileTimes(path, nullptr, nullptr, &now);
    } else {
      // An archive failure is recorded and logged but not thrown, unlike a device failure. The
      // caller still gets the path and must look at `RowStatus` or at the file.
      ArchiveOrigin->ExtractState = 255;
      Row.RowStatus = 3;
      LogIfPresent(kSrc, __LINE__, u"CacheFile4Analysis", u"Zip file extract failed!", LOG_ERROR,
                   ToLogText(2) + u" => " + path + u" Error=" + IntToStr(r));
    }
    return path;
  }

  // A file on disk is its own local copy.
  return GetPathFilename();
}

UnicodeString TScanItem::GetLocalPath() {
  // A link's target is used directly, without a copy. Other items are copied on demand with no
  // stop flag, so the call can take long and can throw for a device item.
  if (LinkTarget) return LinkTarget->Path;
  return CacheFile4Analysis(true, nullptr);
}

UnicodeString TScanItem::GetDisplayPath() const {
  if (DeviceOrigin) {
    const TWpdDevice* device = DeviceOf(*this);
    return device ? device->ShellParsingName(GetPathFilename()) : UnicodeString();
  }
  return GetPathFilename();
}

// ---- existence and change ---------------------------------------------------------------------

bool TScanItem::FileExists() const {
  if (DeviceOrigin) {
    TWpdDevice* device = DeviceOf(*this);
    if (!device) return false;
    // A device that is known but cannot be opened throws, so that "cannot tell" is not taken for
    // "deleted". An unknown device just answers false.
    if (device->Open() < 0)
      throw ExceptionEx(kSrc, __LINE__, u"FileExists", u"WPD open error", LOG_ERROR, device->DeviceName, -1);
    TWpdObject object(device, DeviceOrigin->ObjectId, Folder ? *Folder : UnicodeString());
    const int32_t rc = object.Open();
    if (rc < 0) throw ExceptionEx(kSrc, __LINE__, u"FileExists", u"WPD open error", LOG_ERROR, device->DeviceName, rc);
    return object.eWPD_CONTENT_TYPE != -1;
  }
  if (ArchiveOrigin) {
    TZip zip(GetArchivePath());
    zip.List(kZipModeRead);
    return zip.Find(GetArchiveMemberPath()) != nullptr;
  }
  const UnicodeString path = GetPathFilename();
  // A folder that now bears the file's name does not count as the file.
  return platform::PathExists(path) && !platform::PathIsFolder(path);
}

// Compares the present modification time with the one stored in the row, for exact equality.
// Whatever cannot be opened or found counts as changed, and here a device that fails to open gives
// false where FileExists throws.
bool TScanItem::IsUnchangedOnDisk() const {
  if (DeviceOrigin) {
    TWpdDevice* device = DeviceOf(*this);
    if (!device || device->Open() < 0) return false;
    TWpdObject object(device, DeviceOrigin->ObjectId, Folder ? *Folder : UnicodeString());
    if (object.Open() < 0) return false;
    return Ft64(object.DateModified) == Row.FileDate;
  }
  if (ArchiveOrigin) {
    TZip zip(GetArchivePath());
    zip.List(kZipModeRead);
    const TZipEntry* e = zip.Find(GetArchiveMemberPath());
    if (!e) return false;
    const uint64_t t = Ft64(e->Time);
    // A member with a time of 0 has nothing to compare, so its presence alone counts as unchanged.
    return t == 0 || t == Row.FileDate;
  }
  uint64_t lastWrite = 0;
  if (GetFileInfo(GetPathFilename(), nullptr, nullptr, nullptr, &lastWrite) < 0) return false;
  return lastWrite == Row.FileDate;
}

// ---- deletion -----------------------------------------------------------------------------------

void TScanItem::MarkMoved() {
  if (View) View->Status = 4;
}

// Device objects and archive members report through `View` by way of the two lambdas below. A
// plain file leaves `View` alone and hands its error over through SetLastError.
bool TScanItem::DeleteItemFile() {
  auto failed = [this](uint32_t code) {
    if (View) {
      // The view's field keeps just the low 16 bits of the code.
      View->ErrorCode = uint16_t(code);
      View->Status = 1;
    }
    return false;
  };
  auto deleted = [this]() {
    if (View) View->Status = 3;
    // The local copy goes after the original.
    const UnicodeString local = CacheFile4Analysis(false);
    platform::FileEntryInfo e;
    // The result is ignored: a leftover copy does not turn a successful deletion into a failure.
    if (platform::QueryEntry(local, e) && (e.IsRegular || e.IsLink)) platform::RemoveFile(local);
    return true;
  };
  if (DeviceOrigin) {
    TWpdDevice* device = DeviceOf(*this);
    if (!device || device->Open() < 0) return failed(platform::ERROR_NOT_READY);
    TWpdObject object(device, DeviceOrigin->ObjectId, Folder ? *Folder : UnicodeString());
    const int32_t rc = object.Open();
    if (rc < 0) return failed(platform::ERROR_FILE_NOT_FOUND);
    const int32_t d = object.DeleteObject(nullptr);
    if (d < 0) return failed(platform::ERROR_ACCESS_DENIED);
    return deleted();
  }
  if (ArchiveOrigin) {
    const UnicodeString archive = GetArchivePath();
    // With the archive itself gone its members are gone too, so this counts as deleted and the
    // cached copy is still cleared.
    if (!platform::PathIsFile(archive)) return deleted();
    TZip zip(archive);
    const int32_t r = zip.Delete(GetArchiveMemberPath());
    if (r != 0) {
      LogIfPresent(kSrc, __LINE__, u"DeleteZipFile", u"Delete file failed!", LOG_VERBOSE,
                   ToLogText(2) + u" Error=" + IntToStr(r));
      return failed(platform::ERROR_ACCESS_DENIED);
    }
    return deleted();
  }
  const uint32_t e = platform::RemoveFile(GetPathFilename());
  if (e) platform::SetLastError(e);
  return e == 0;
}
