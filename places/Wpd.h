// Portable devices: the manager of the devices present, one device, one object on it, and the
// walks over a device's content. A place on a device is "#" + device name + "/" + folders.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mtp.h"
#include "platform/text.h"
#include "platform/time.h"

struct SWpdLocation;

constexpr int32_t kWpdBusy = platform::kMtpBusy;
constexpr int32_t kWpdFail = platform::kMtpFail;
constexpr int32_t kWpdAborted = platform::kMtpAborted;
constexpr int32_t kWpdPointer = int32_t(0x80004003);

class TWpdDevice {
 public:
  TWpdDevice(const std::string& id, const UnicodeString& name);
  // 0 when open (at once when it already is), else the failure.
  int32_t Open();
  // "mtp:" + device + "/" + the path's part after its device.
  UnicodeString ShellParsingName(const UnicodeString& path) const;

  UnicodeString DeviceName;
  std::string DeviceID;
  int32_t LastResult = 0;
  std::shared_ptr<platform::IMtpDevice> Device;
  std::vector<platform::MtpStorageInfo> Storages;
  UnicodeString VisibleNames;
  std::recursive_mutex Lock;  // held by open objects; re-entrant for one thread's listings
};

class TWpdObject {
 public:
  TWpdObject(TWpdDevice* device, const UnicodeString& objectId, const UnicodeString& path);
  ~TWpdObject();
  TWpdObject(const TWpdObject&) = delete;
  TWpdObject& operator=(const TWpdObject&) = delete;

  // Reads the object's properties (busy retried); takes the device lock on success.
  int32_t Open(const std::atomic<bool>* abort = nullptr);
  // Non-negative: the target holds iObjectSize bytes. Negative: no target file of ours is left.
  int32_t Copy(const UnicodeString& target, const std::atomic<bool>* abort);
  // A folder's content first, stopping at the first failure.
  int32_t DeleteObject(const std::atomic<bool>* abort);
  void ReleaseEarly();

  UnicodeString GetDeviceName() const;
  UnicodeString DisplayName() const;
  bool IsPath() const { return nameFlags_ != 0 && (eWPD_CONTENT_TYPE == 8 || eWPD_CONTENT_TYPE == 9); }
  bool IsFile() const {
    return nameFlags_ != 0 && eWPD_CONTENT_TYPE != 8 && eWPD_CONTENT_TYPE != 9 && eWPD_CONTENT_TYPE != 10;
  }
  UnicodeString Description() const;

  UnicodeString usObjectID;
  UnicodeString usPath;
  UnicodeString usObjectOriginalFileName = u"?/:<Unknown>";
  UnicodeString ObjectName = u"?/:<Unknown>";
  int64_t iObjectSize = -1;
  platform::FILETIME DateModified{};
  bool bHidden = false, bCanDelete = false, bSystem = false;
  int32_t eWPD_CONTENT_TYPE = -1;

  // Takes properties already read by a listing, without asking the device again (no lock taken).
  void Fill(const platform::MtpObjectInfo& info, bool canDelete);

 private:
  TWpdDevice* device_;
  uint32_t nameFlags_ = 0;
  bool holdsLock_ = false;
};

class TWpd {
 public:
  TWpd();
  ~TWpd();
  TWpdDevice* FindDevice(const UnicodeString& name) const;
  int32_t Count() const { return int32_t(devices_.size()); }
  TWpdDevice* Device(int32_t i) const { return i >= 0 && i < Count() ? devices_[size_t(i)].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<TWpdDevice>> devices_;
};

// "DEVICE", or storage and handle as "SSSSSSSS/HHHHHHHH"; false for any other text.
bool ParseWpdObjectId(const UnicodeString& id, uint32_t& storage, uint32_t& handle, bool& isDevice);
UnicodeString MakeWpdObjectId(uint32_t storage, uint32_t handle);

UnicodeString WpdDeviceNameOfPath(const UnicodeString& path);
UnicodeString StripWpdPrefix(const UnicodeString& text);

// The objects directly below parentId, opened, in batches of up to 10.
void EnumerateObjectContent(TWpdDevice& device, const UnicodeString& parentId, const UnicodeString& path,
                            std::vector<std::unique_ptr<TWpdObject>>* folders,
                            std::vector<std::unique_ptr<TWpdObject>>* files);

// What a device walk reports.
class IWpdWalkSink {
 public:
  virtual ~IWpdWalkSink() = default;
  virtual void AddFolder(const UnicodeString& path, int32_t depth) = 0;
  // The object has given the device lock back.
  virtual void ProcessFile(const UnicodeString& folder, TWpdObject& object) = 0;
  virtual void SyncProgress(const UnicodeString& path, const UnicodeString& name) = 0;
  virtual bool Terminated() = 0;
  // Called after each batch; answers once the pause is over.
  virtual void PausePoint() = 0;
};

void EnumerateAllContent(TWpdDevice& device, IWpdWalkSink& sink, const UnicodeString& folderId,
                         const UnicodeString& path);
void RecursiveEnumerate(TWpdDevice& device, IWpdWalkSink& sink, const UnicodeString& folderId,
                        const UnicodeString& path, int32_t depth);

// The object a "#" path names: a folder (its path) or a file (its folder's path); all empty when
// the path leads nowhere, or goes on below a file.
void DetermineWpdObject(TWpdDevice& device, SWpdLocation& location, const UnicodeString& path);
