// A folder served as portable devices: each sub-folder is a device, each of its sub-folders a
// storage (described by its name), below them the objects. Hooks make it busy, short or failing.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>

#include "platform/mtp.h"

namespace ztest {

class FolderMtpBackend : public platform::IMtpBackend, public std::enable_shared_from_this<FolderMtpBackend> {
 public:
  explicit FolderMtpBackend(std::filesystem::path root) : root_(std::move(root)) {}
  std::vector<platform::MtpDeviceInfo> Devices() override;
  std::shared_ptr<platform::IMtpDevice> Open(const std::string& id, int32_t& error) override;

  // Hooks, read by every call.
  std::atomic<int> BusyCalls{0};        // this many next calls answer busy
  std::atomic<int64_t> ShortBy{0};      // reads end this many bytes early, reporting success
  std::atomic<int64_t> FailAtByte{-1};  // reads fail once this many bytes were written
  std::atomic<bool> Unplugged{false};   // every call fails
  std::function<void(int64_t written)> OnBlock;  // after each block of a read
  std::map<std::string, std::string> DeviceNames;  // folder name -> name the device reports
  std::map<std::string, std::string> ObjectNames;  // path below root -> name the device reports
  std::set<std::string> HeldDevices;                // folder names whose open is refused
  std::atomic<int> Calls{0};

  std::filesystem::path PathOf(uint32_t handle);
  uint32_t HandleOf(const std::filesystem::path& p);
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::mutex m_;
  std::map<std::string, uint32_t> handles_;
  std::map<uint32_t, std::string> paths_;
};

}  // namespace ztest
