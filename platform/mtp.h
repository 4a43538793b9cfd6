// Portable media devices (MTP) behind one interface: a libmtp backend, or one set by tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int32_t kMtpBusy = int32_t(0x800700AA);       // claimed elsewhere, or the device is busy
constexpr int32_t kMtpFail = int32_t(0x80004005);
constexpr int32_t kMtpAborted = int32_t(0x800704C7);
constexpr int32_t kMtpNotFound = int32_t(0x80070002);
constexpr uint32_t kMtpStorageRoot = 0xFFFFFFFFu;       // parent handle of a storage's top level

// Object kinds as the portable-device layer numbers them.
enum : int32_t { kMtpImage = 1, kMtpVideo = 2, kMtpAudio = 3, kMtpDocument = 4, kMtpOther = 5, kMtpFolder = 8,
                 kMtpUnknown = 10 };

struct MtpDeviceInfo {
  std::string Id;    // stable within the process: "bus:device"
  std::string Name;  // friendly name, else the model's description; raw bytes
};

struct MtpStorageInfo {
  uint32_t Id = 0;
  std::string Description;
  bool CanDelete = false;
};

struct MtpObjectInfo {
  uint32_t Storage = 0;
  uint32_t Handle = 0;
  std::string Name;        // raw bytes as the device gave them
  int64_t Size = -1;
  int64_t ModifiedUnix = 0;  // seconds, no zone applied; 0 when unknown
  int32_t Kind = kMtpUnknown;
};

// One open device. Calls are serialised by the device itself (libmtp is not thread-safe per device).
class IMtpDevice {
 public:
  virtual ~IMtpDevice() = default;
  virtual int32_t Storages(std::vector<MtpStorageInfo>& out) = 0;
  virtual int32_t Children(uint32_t storage, uint32_t parent, std::vector<MtpObjectInfo>& out) = 0;
  virtual int32_t Info(uint32_t storage, uint32_t handle, MtpObjectInfo& out) = 0;
  // Writes the object's bytes to fd; `aborted` is asked between blocks.
  virtual int32_t ReadTo(uint32_t storage, uint32_t handle, int fd, const std::function<bool()>& aborted) = 0;
  virtual int32_t Delete(uint32_t storage, uint32_t handle) = 0;
};

class IMtpBackend {
 public:
  virtual ~IMtpBackend() = default;
  virtual std::vector<MtpDeviceInfo> Devices() = 0;
  // The one open device of that identifier in the process (shared); null with the error.
  virtual std::shared_ptr<IMtpDevice> Open(const std::string& id, int32_t& error) = 0;
};

// The backend in use: the one set, else libmtp.
IMtpBackend& MtpBackend();
// Tests install theirs; null restores libmtp.
void SetMtpBackend(std::shared_ptr<IMtpBackend> backend);

}  // namespace platform

#include "platform/text.h"

namespace platform {
// Copies an object into `target`: its bytes go to a new 0600 file beside it (never through a
// link), which is renamed over `target` once it holds exactly `expectedSize` bytes. 0, the
// device's error, kMtpAborted, or kMtpFail (short count, local file failure); on failure no file
// of ours is left. `bytesRead` gets the count written.
int32_t MtpCopyObjectToFile(IMtpDevice& device, uint32_t storage, uint32_t handle, const UnicodeString& target,
                            int64_t expectedSize, const std::function<bool()>& aborted, int64_t& bytesRead);
}  // namespace platform
