/*
 * Finds the portable devices through the MTP backend, lists and walks their content, and copies or
 * deletes single objects. TWpd opens the devices when it is built and keeps those that open under
 * a name not yet taken. The flat listing, the recursive walk and the path lookup all read folders
 * through ForEachBatch, which lists one folder under the device lock, lets go of it, and hands the
 * objects to a callback. An object has to be opened or filled before it is copied or deleted,
 * because its size and kind are set there.
 */
#include "places/Wpd.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "media/IdCards.h"
#include "places/Zip.h"
#include "platform/fsutil.h"
#include "places/WpdLocation.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kWpdSource = u"Wpd";

void WpdLog(int32_t line, const UnicodeString& op, const UnicodeString& text, int32_t level,
            const UnicodeString& dump, int32_t code = -1) {
  LogIfPresent(kWpdSource, line, op, text, level, dump, code);
}

// Eight upper-case digits with leading zeros, so 0x1A gives "0000001A"; the ninth byte of the
// buffer is the terminator. ParseWpdObjectId accepts exactly this form, and the two must change
// together.
UnicodeString Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return platform::FromUtf8(b);
}

// "/" and control characters cannot stand in a device name that becomes a path component.
UnicodeString CleanDeviceName(const UnicodeString& name) {
  UnicodeString out = name;
  for (auto& c : out)
    if (c == u'/' || c < 0x20 || c == 0x7f) c = u'_';
  return out;
}

// Repeats the call as long as it answers kWpdBusy, and returns any other result at once, success
// or failure. The call is made at least once, even when the configured duration is zero or
// negative. An abort during the wait also returns kWpdBusy, so a caller that wants to report an
// abort has to look at the flag itself, as Copy does.
int32_t WithBusyRetry(const std::function<int32_t()>& call, const std::atomic<bool>* abort,
                      const UnicodeString& op, const UnicodeString& dump) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, RegistrySettings.WPDRetryDurationOnBusy));
  for (;;) {
    const int32_t rc = call();
    if (rc != kWpdBusy) return rc;
    if (std::chrono::steady_clock::now() >= deadline) {
      WpdLog(__LINE__, op, u"WPD failed! Ressource busy!", LOG_VERBOSE, dump);
      return kWpdBusy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (abort && abort->load()) return kWpdBusy;
  }
}

// Chooses a kind by file name for an object whose kind the device did not tell. Values 1, 2 and 3
// from the card table are kept and everything else becomes 5, which IsFile accepts, so such an
// object is handled as a file and not as a folder.
int32_t KindOfUnspecified(const UnicodeString& name) {
  static TIdCards fallback;
  const TIdCards& cards = IdCards ? *IdCards : fallback;
  const uint8_t ft = cards.GetFT(AnsiLowerCase(name));
  return ft == 1 || ft == 2 || ft == 3 ? int32_t(ft) : 5;
}

}  // namespace

// ---- identifiers and paths ----

UnicodeString MakeWpdObjectId(uint32_t storage, uint32_t handle) { return Hex8(storage) + u"/" + Hex8(handle); }

// For "DEVICE" the numbers are left as they were, so callers must test isDevice before using them.
// Otherwise the text must be 17 characters long: eight digits, the slash at index 8, and eight
// digits from index 9. Lower-case digits are refused.
bool ParseWpdObjectId(const UnicodeString& id, uint32_t& storage, uint32_t& handle, bool& isDevice) {
  isDevice = id == u"DEVICE";
  if (isDevice) return true;
  if (id.size() != 17 || id[8] != u'/') return false;
  auto hex = [&](size_t at, uint32_t& out) {
    out = 0;
    for (size_t i = at; i < at + 8; ++i) {
      const char16_t c = id[i];
      uint32_t d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
      else return false;
      // Each digit moves the earlier ones up by four bits: "0000001A" reaches 1, then 1 << 4 | 10
      // = 26.
      out = out << 4 | d;
    }
    return true;
  };
  return hex(0, storage) && hex(9, handle);
}

UnicodeString WpdDeviceNameOfPath(const UnicodeString& path) {
  if (!IsWpdPath(path)) return {};
  const size_t slash = path.find(u'/');
  // For "#Phone/DCIM" the slash is at 6, so five characters from index 1 give "Phone". Without a
  // slash the whole rest is the name.
  return path.substr(1, slash == UnicodeString::npos ? UnicodeString::npos : slash - 1);
}

UnicodeString StripWpdPrefix(const UnicodeString& text) { return IsWpdPath(text) ? text.substr(1) : text; }

// ---- device ----

TWpdDevice::TWpdDevice(const std::string& id, const UnicodeString& name) : DeviceName(name), DeviceID(id) {}

// Device is set last, after the storages were read, so a non-null Device means that Storages is
// filled too. A failure leaves both as they were, and Open can be called again.
int32_t TWpdDevice::Open() {
  std::lock_guard<std::recursive_mutex> g(Lock);
  if (Device) return 0;
  int32_t error = 0;
  auto d = platform::MtpBackend().Open(DeviceID, error);
  if (!d) {
    // The backend may fail without giving a code; kWpdFail then stands in, since returning 0 would
    // mean that the device is open.
    LastResult = error ? error : kWpdFail;
    WpdLog(__LINE__, u"Open", u"WPD failed!", LOG_ERROR, u"DeviceName=\"" + DeviceName + u"\"", LastResult);
    return LastResult;
  }
  std::vector<platform::MtpStorageInfo> storages;
  LastResult = d->Storages(storages);
  if (LastResult != 0) {
    WpdLog(__LINE__, u"Open", u"WPD failed!", LOG_ERROR, u"DeviceName=\"" + DeviceName + u"\"", LastResult);
    return LastResult;
  }
  Storages = std::move(storages);
  Device = std::move(d);
  return 0;
}

// The path's own device part is dropped and DeviceName put in its place: with DeviceName "Phone",
// "#Phone/DCIM" becomes "mtp:Phone/DCIM". A path without a slash gives "mtp:Phone/".
UnicodeString TWpdDevice::ShellParsingName(const UnicodeString& path) const {
  const size_t slash = path.find(u'/');
  return u"mtp:" + DeviceName + u"/" + (slash == UnicodeString::npos ? UnicodeString() : path.substr(slash + 1));
}

// ---- object ----

TWpdObject::TWpdObject(TWpdDevice* device, const UnicodeString& objectId, const UnicodeString& path)
    : usObjectID(objectId), usPath(path), device_(device) {}

TWpdObject::~TWpdObject() { ReleaseEarly(); }

// Can be called repeatedly, and the destructor calls it too; the flag makes sure that one Open is
// matched by one unlock. The mutex belongs to a thread, so an open object must be released or
// destroyed on the thread that opened it.
void TWpdObject::ReleaseEarly() {
  if (holdsLock_) {
    holdsLock_ = false;
    device_->Lock.unlock();
  }
}

UnicodeString TWpdObject::GetDeviceName() const { return device_->DeviceName; }

// Empty until Open or Fill has set the name flags. IsPath and IsFile are both false until then as
// well, so an object that was not read counts as neither.
UnicodeString TWpdObject::DisplayName() const {
  if (nameFlags_ & 1) return usObjectOriginalFileName;
  if (nameFlags_ & 2) return ObjectName;
  return {};
}

UnicodeString TWpdObject::Description() const {
  return u"Path=\"" + usPath + u"\" \"ObjectOriginalFileName=" + usObjectOriginalFileName + u"\" \"ObjectName=" +
         ObjectName + u"\" \"ObjectID=" + usObjectID + u"\"";
}

void TWpdObject::Fill(const platform::MtpObjectInfo& info, bool canDelete) {
  const UnicodeString name = platform::FromUtf8(info.Name);
  usObjectOriginalFileName = ObjectName = name;
  nameFlags_ = 3;
  iObjectSize = info.Size;
  // Seconds since 1970 become 100-nanosecond ticks, 10,000,000 to the second, added to the 1970
  // offset of the file time scale. Zero or a negative value leaves the date at zero, meaning no
  // date.
  DateModified = info.ModifiedUnix > 0
                     ? platform::UInt64ToFileTime(platform::kFileTimeUnixEpoch + uint64_t(info.ModifiedUnix) * 10000000ull)
                     : platform::FILETIME{};
  eWPD_CONTENT_TYPE = info.Kind == platform::kMtpUnknown ? KindOfUnspecified(name) : info.Kind;
  bHidden = !name.empty() && name[0] == u'.';
  bSystem = false;
  bCanDelete = canDelete;
}

// The lock is taken before anything is read and stays held after success until ReleaseEarly or the
// destructor; each failure path gives it back itself. holdsLock_ remembers a single level, so
// release the object before opening it a second time.
int32_t TWpdObject::Open(const std::atomic<bool>* abort) {
  device_->Lock.lock();
  holdsLock_ = true;
  if (!device_->Device) {
    WpdLog(__LINE__, u"Open", u"WPD failed! pPortableDeviceContent is NULL!", LOG_ERROR, Description());
    ReleaseEarly();
    return kWpdPointer;
  }
  uint32_t storage = 0, handle = 0;
  bool isDevice = false;
  if (!ParseWpdObjectId(usObjectID, storage, handle, isDevice)) {
    WpdLog(__LINE__, u"Open", u"WPD failed!", LOG_ERROR, Description(), platform::kMtpNotFound);
    ReleaseEarly();
    return platform::kMtpNotFound;
  }
  if (isDevice) {
    usObjectOriginalFileName = ObjectName = device_->DeviceName;
    nameFlags_ = 3;
    // Type 9 makes IsPath true for the device, and below for a storage, so both are walked like
    // folders. The size stays -1, which makes Copy refuse them.
    eWPD_CONTENT_TYPE = 9;
    return 0;
  }
  const platform::MtpStorageInfo* st = nullptr;
  for (const auto& s : device_->Storages)
    if (s.Id == storage) st = &s;
  if (!st) {
    WpdLog(__LINE__, u"Open", u"WPD failed!", LOG_ERROR, Description(), platform::kMtpNotFound);
    ReleaseEarly();
    return platform::kMtpNotFound;
  }
  if (handle == platform::kMtpStorageRoot) {
    usObjectOriginalFileName = ObjectName =
        st->Description.empty() ? u"Storage " + Hex8(st->Id) : platform::FromUtf8(st->Description);
    nameFlags_ = 3;
    eWPD_CONTENT_TYPE = 9;
    return 0;
  }
  platform::MtpObjectInfo info;
  // The shared pointer is copied so that the device object lives until the call ends, whatever
  // happens to the Device member.
  auto dev = device_->Device;
  const int32_t rc = WithBusyRetry([&] { return dev->Info(storage, handle, info); }, abort, u"Open", Description());
  if (rc != 0) {
    WpdLog(__LINE__, u"Open", u"WPD failed!", LOG_ERROR, Description(), rc);
    ReleaseEarly();
    return rc;
  }
  Fill(info, st->CanDelete);
  return 0;
}


// Takes no lock itself. The size must be known from Open or Fill: it is handed to the copy routine
// and compared with the bytes received when a failure is logged.
int32_t TWpdObject::Copy(const UnicodeString& target, const std::atomic<bool>* abort) {
  uint32_t storage = 0, handle = 0;
  bool isDevice = false;
  if (!device_->Device) {
    WpdLog(__LINE__, u"Copy", u"WPD failed! pPortableDeviceContent is NULL!", LOG_ERROR, Description());
    return kWpdPointer;
  }
  if (!ParseWpdObjectId(usObjectID, storage, handle, isDevice) || isDevice || iObjectSize < 0) {
    WpdLog(__LINE__, u"Copy", u"WPD failed! All bytes not read! (0/" + platform::FromUtf8(std::to_string(iObjectSize)) + u")",
           LOG_ERROR, Description());
    return kWpdFail;
  }
  const size_t slash = target.rfind(u'/');
  if (slash != UnicodeString::npos && platform::ForceFolders(target.substr(0, slash)) != 0) {
    WpdLog(__LINE__, u"Copy", u"WPD failed! Cannot create file:", LOG_ERROR, target);
    return int32_t(0x80070006);
  }
  auto dev = device_->Device;
  int64_t bytes = 0;
  const auto aborted = [abort] { return abort && abort->load(); };
  int32_t rc = WithBusyRetry(
      [&] { return platform::MtpCopyObjectToFile(*dev, storage, handle, target, iObjectSize, aborted, bytes); }, abort,
      u"Copy", Description());
  // An abort can surface as busy or as some other failure, so the flag decides here. A copy that
  // finished before the abort was noticed stays a success.
  if (rc != 0 && aborted()) rc = kWpdAborted;
  if (rc != 0) {
    if (rc != kWpdAborted && bytes != iObjectSize)
      WpdLog(__LINE__, u"Copy",
             u"WPD failed! All bytes not read! (" + platform::FromUtf8(std::to_string(bytes)) + u"/" +
                 platform::FromUtf8(std::to_string(iObjectSize)) + u")",
             LOG_ERROR, Description());
    else
      WpdLog(__LINE__, u"Copy", u"WPD failed!", LOG_ERROR, Description(), rc);
    // Callers take non-negative as success, so a positive failure code must not get through.
    return rc < 0 ? rc : kWpdFail;
  }
  return 0;
}

// Deletes depth first: a folder's children go before the folder itself. Nothing is rolled back, so
// after a failure or an abort the children already removed are gone while the folder remains. The
// device itself and a storage root are refused.
int32_t TWpdObject::DeleteObject(const std::atomic<bool>* abort) {
  uint32_t storage = 0, handle = 0;
  bool isDevice = false;
  if (!device_->Device || !ParseWpdObjectId(usObjectID, storage, handle, isDevice) || isDevice ||
      handle == platform::kMtpStorageRoot)
    return kWpdFail;
  auto dev = device_->Device;
  std::function<int32_t(uint32_t, bool)> remove = [&](uint32_t h, bool folder) -> int32_t {
    if (folder) {
      std::vector<platform::MtpObjectInfo> children;
      int32_t rc = WithBusyRetry([&] { return dev->Children(storage, h, children); }, abort, u"DeleteObject",
                                 Description());
      if (rc != 0) return rc;
      for (const auto& c : children) {
        if (abort && abort->load()) return kWpdAborted;
        rc = remove(c.Handle, c.Kind == platform::kMtpFolder);
        if (rc != 0) return rc;
      }
    }
    return WithBusyRetry([&] { return dev->Delete(storage, h); }, abort, u"DeleteObjectPrimitive", Description());
  };
  // Only type 8 is listed and emptied first, and that type is known only after Open or Fill.
  const int32_t rc = remove(handle, eWPD_CONTENT_TYPE == 8);
  if (rc < 0) WpdLog(__LINE__, u"DeleteObject", u"WPD failed!", LOG_ERROR, Description(), rc);
  return rc;
}

// ---- manager ----

TWpd::TWpd() {
  for (const auto& info : platform::MtpBackend().Devices()) {
    const UnicodeString name = CleanDeviceName(platform::FromUtf8(info.Name));
    auto device = std::make_unique<TWpdDevice>(info.Id, name);
    if (device->Open() != 0) {
      WpdLog(__LINE__, u"EnumerateAllDevices", u"Device cannot be opened, left out", LOG_WARNING,
             u"DeviceName=\"" + name + u"\"", device->LastResult);
      continue;
    }
    // Paths address a device by its name, so names must be unique and the first device opened
    // keeps the name. The test uses the cleaned name: "A/B" and "A_B" collide. A device that
    // failed to open does not occupy its name.
    if (FindDevice(name)) {
      WpdLog(__LINE__, u"EnumerateAllDevices",
             u"There is already a device with the same name. This device will not be taken into account", LOG_WARNING,
             name);
      continue;
    }
    devices_.push_back(std::move(device));
  }
}

TWpd::~TWpd() = default;

// Accepts the name with or without the leading "#". The pointer belongs to the manager and must
// not outlive it.
TWpdDevice* TWpd::FindDevice(const UnicodeString& name) const {
  const UnicodeString bare = !name.empty() && name[0] == u'#' ? name.substr(1) : name;
  for (const auto& d : devices_)
    if (d->DeviceName == bare) return d.get();
  return nullptr;
}

// ---- walks ----

namespace {

// The children of parentId, opened, in batches of up to 10; false when the listing failed.
bool ForEachBatch(TWpdDevice& device, const UnicodeString& parentId, const UnicodeString& path,
                  const UnicodeString& op,
                  const std::function<bool(std::vector<std::unique_ptr<TWpdObject>>&)>& batch) {
  // Covers the listing only. Since the mutex is recursive, the unlock below frees the device for
  // other threads only if the calling thread holds no further level, for example through an open
  // object.
  std::unique_lock<std::recursive_mutex> g(device.Lock);
  if (!device.Device) return false;
  uint32_t storage = 0, handle = 0;
  bool isDevice = false;
  std::vector<std::unique_ptr<TWpdObject>> objects;
  if (!ParseWpdObjectId(parentId, storage, handle, isDevice)) {
    WpdLog(__LINE__, op, u"WPD failed!", LOG_ERROR, {}, platform::kMtpNotFound);
    return false;
  }
  if (isDevice) {
    for (const auto& s : device.Storages) {
      auto o = std::make_unique<TWpdObject>(&device, MakeWpdObjectId(s.Id, platform::kMtpStorageRoot), path);
      if (o->Open() == 0) {
        // Open left one more level of the lock with this object; without giving it back the unlock
        // below would not free the device. A storage that cannot be opened is left out.
        o->ReleaseEarly();
        objects.push_back(std::move(o));
      }
    }
  } else {
    std::vector<platform::MtpObjectInfo> children;
    auto dev = device.Device;
    const int32_t rc = WithBusyRetry([&] { return dev->Children(storage, handle, children); }, nullptr, op, path);
    if (rc != 0) {
      WpdLog(__LINE__, op, u"WPD failed!", LOG_ERROR, {}, rc);
      return false;
    }
    bool canDelete = false;
    for (const auto& s : device.Storages)
      if (s.Id == storage) canDelete = s.CanDelete;
    for (const auto& c : children) {
      const UnicodeString name = platform::FromUtf8(c.Name);
      // The name becomes part of paths built by joining with "/", so one that is empty, "..", or
      // holds a slash would lead to another place.
      if (!IsSafeName(name)) {
        WpdLog(__LINE__, op, u"Unsafe object name skipped!", LOG_WARNING, path + u"/" + name);
        continue;
      }
      auto o = std::make_unique<TWpdObject>(&device, MakeWpdObjectId(c.Storage, c.Handle), path);
      o->Fill(c, canDelete);
      objects.push_back(std::move(o));
    }
  }
  // The listed objects were read with the listing: the batches are handed on without the lock.
  g.unlock();
  // 23 objects arrive as 10, 10 and 3; an empty folder calls the callback not at all. The callback
  // may move objects out of the batch. Its false ends the loop but the function still returns
  // true, because false is kept for a failed listing.
  for (size_t at = 0; at < objects.size(); at += 10) {
    std::vector<std::unique_ptr<TWpdObject>> part;
    for (size_t i = at; i < std::min(objects.size(), at + 10); ++i) part.push_back(std::move(objects[i]));
    if (!batch(part)) break;
  }
  return true;
}

}  // namespace

void EnumerateObjectContent(TWpdDevice& device, const UnicodeString& parentId, const UnicodeString& path,
                            std::vector<std::unique_ptr<TWpdObject>>* folders,
                            std::vector<std::unique_ptr<TWpdObject>>* files) {
  // The result is dropped: after a failed listing the vectors are simply unchanged. Found objects
  // are appended to what the vectors already hold, and those of a kind whose vector is null are
  // destroyed with their batch.
  ForEachBatch(device, parentId, path, u"EnumerateObjectContent", [&](auto& batch) {
    for (auto& o : batch) {
      if (o->IsPath() && folders) folders->push_back(std::move(o));
      else if (o->IsFile() && files) files->push_back(std::move(o));
    }
    return true;
  });
}

// Reports a folder first, then its files, and descends only after the whole folder was listed. The
// subfolders are kept as id and path pairs, so no object stays alive during the recursion.
void RecursiveEnumerate(TWpdDevice& device, IWpdWalkSink& sink, const UnicodeString& folderId,
                        const UnicodeString& path, int32_t depth) {
  sink.AddFolder(path, depth);
  std::vector<std::pair<UnicodeString, UnicodeString>> subfolders;
  bool stop = false;
  // Folders are walked after their batch, once its objects are gone and the lock is free.
  ForEachBatch(device, folderId, path, u"RecursiveEnumerate", [&](auto& batch) {
    for (auto& o : batch) {
      if (stop) break;
      if (o->IsPath()) {
        // Copied before the reset, which destroys the object they come from.
        const UnicodeString name = o->DisplayName(), id = o->usObjectID;
        o.reset();
        sink.SyncProgress(path, {});
        subfolders.emplace_back(id, path + u"/" + name);
      } else if (o->IsFile() && !o->bSystem) {
        if (Logs && (Logs->Mask() & LOG_VERBOSE)) device.VisibleNames += path + u"/" + o->DisplayName() + u"\r\n";
        o->ReleaseEarly();
        sink.ProcessFile(path, *o);
        sink.SyncProgress(path, o->DisplayName());
      }
      o.reset();
      if (sink.Terminated()) stop = true;
    }
    batch.clear();
    if (!stop) sink.PausePoint();
    // Asked again because termination may have been requested during the pause.
    if (sink.Terminated()) stop = true;
    return !stop;
  });
  for (const auto& [id, sub] : subfolders) {
    if (stop || sink.Terminated()) break;
    RecursiveEnumerate(device, sink, id, sub, depth + 1);
  }
}

void EnumerateAllContent(TWpdDevice& device, IWpdWalkSink& sink, const UnicodeString& folderId,
                         const UnicodeString& path) {
  RecursiveEnumerate(device, sink, folderId, path, 0);
  if (!device.VisibleNames.empty())
    LogIfPresent(kWpdSource, __LINE__, u"EnumerateAllContent", u"Device visible filenames", LOG_INFO,
                 u"\r\n" + device.VisibleNames);
}

// Follows the path one name at a time, starting at "DEVICE". For "#Phone/Card/DCIM/a.jpg" it looks
// for "Card" among the storages, "DCIM" in it and "a.jpg" in that, giving the file's id and Path
// "Card/DCIM". The location is emptied first and filled only at the end, so a failure on the way
// leaves it empty.
void DetermineWpdObject(TWpdDevice& device, SWpdLocation& location, const UnicodeString& path) {
  location = SWpdLocation{};
  const size_t first = path.find(u'/');
  if (first == UnicodeString::npos || first + 1 >= path.size()) return;
  std::vector<UnicodeString> parts;
  const UnicodeString rest = path.substr(first + 1);
  size_t start = 0;
  for (;;) {
    const size_t s = rest.find(u'/', start);
    parts.push_back(rest.substr(start, s == UnicodeString::npos ? UnicodeString::npos : s - start));
    if (s == UnicodeString::npos) break;
    start = s + 1;
  }
  UnicodeString parent = u"DEVICE", accumulated, foundId;
  bool foundFile = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    UnicodeString next;
    bool file = false, found = false;
    const bool ok = ForEachBatch(device, parent, {}, u"DetermineWpdObject", [&](auto& batch) {
      for (auto& o : batch) {
        if (o->DisplayName() != parts[i]) continue;
        if (o->IsPath()) {
          // A folder in the middle of the path sets only next, and found stays false, so the outer
          // loop goes on below it. The first object with the name wins.
          next = o->usObjectID;
          if (last) found = true;
          return false;
        }
        if (o->IsFile()) {
          next = o->usObjectID;
          file = found = true;
          return false;
        }
      }
      return true;
    });
    if (!ok) return;
    accumulated += (i ? u"/" : u"") + parts[i];
    if (found) {
      // A path that goes on below a file names nothing.
      if (file && !last) return;
      foundId = next;
      foundFile = file;
      break;
    }
    // No object had this name. A trailing slash ends here too: it adds an empty last part, and the
    // listing skips children with empty names.
    if (next.empty()) return;
    parent = next;
  }
  if (foundId.empty()) return;
  location.DeviceName = device.DeviceName;
  location.ObjectId = foundId;
  if (foundFile) {
    const size_t s = accumulated.rfind(u'/');
    location.Path = s == UnicodeString::npos ? UnicodeString() : accumulated.substr(0, s);
  } else {
    location.Path = accumulated;
  }
}
