/*
 * Serves plain folders through the portable-device interface. The backend lists and opens devices
 * and keeps the table pairing handles with paths; each opened device uses that table and the
 * backend's hooks, so a device opened twice agrees on handles. Device calls first pass one gate
 * that counts them and applies the unplugged and busy hooks. A handle is made when an object is
 * first described, so callers walk down from a storage's root.
 */
#include "tests/common/fake_mtp.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace ztest {

namespace {

// Folders are tested first, so a directory named a.jpg is still a folder. Extensions are compared
// as spelled: .JPG falls through to kMtpOther.
int32_t KindOfFile(const fs::path& p) {
  if (fs::is_directory(p)) return platform::kMtpFolder;
  const std::string ext = p.extension().string();
  if (ext == ".jpg" || ext == ".png") return platform::kMtpImage;
  if (ext == ".mp4") return platform::kMtpVideo;
  if (ext == ".mp3") return platform::kMtpAudio;
  if (ext == ".txt") return platform::kMtpDocument;
  if (ext == ".unk" || ext.empty()) return platform::kMtpUnknown;
  return platform::kMtpOther;
}

// Directory iteration has no promised order; sorting gives the same storage ids and listing order
// each time the same tree is read.
std::vector<fs::path> SortedChildren(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(p)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class FolderDevice : public platform::IMtpDevice {
 public:
  FolderDevice(std::shared_ptr<FolderMtpBackend> b, fs::path dir) : b_(std::move(b)), dir_(std::move(dir)) {}

  int32_t Storages(std::vector<platform::MtpStorageInfo>& out) override {
    if (int32_t rc = Gate()) return rc;
    uint32_t i = 0;
    for (const auto& s : SortedChildren(dir_)) {
      if (!fs::is_directory(s)) continue;
      platform::MtpStorageInfo info;
      // Only directories use up a number, and StoragePath must count the same way: a, b.txt and c
      // give a 0x00010001 and c 0x00010002.
      info.Id = 0x00010001u + i++;
      info.Description = s.filename() == "nodescription" ? "" : s.filename().string();
      info.CanDelete = s.filename() != "readonly";
      out.push_back(info);
    }
    return 0;
  }
  int32_t Children(uint32_t storage, uint32_t parent, std::vector<platform::MtpObjectInfo>& out) override {
    if (int32_t rc = Gate()) return rc;
    const fs::path folder = parent == platform::kMtpStorageRoot ? StoragePath(storage) : b_->PathOf(parent);
    if (folder.empty() || !fs::is_directory(folder)) return platform::kMtpNotFound;
    for (const auto& c : SortedChildren(folder)) out.push_back(InfoOf(storage, c));
    return 0;
  }
  int32_t Info(uint32_t storage, uint32_t handle, platform::MtpObjectInfo& out) override {
    if (int32_t rc = Gate()) return rc;
    const fs::path p = b_->PathOf(handle);
    if (p.empty() || !fs::exists(p)) return platform::kMtpNotFound;
    out = InfoOf(storage, p);
    return 0;
  }
  int32_t ReadTo(uint32_t, uint32_t handle, int fd, const std::function<bool()>& aborted) override {
    if (int32_t rc = Gate()) return rc;
    const fs::path p = b_->PathOf(handle);
    std::ifstream in(p, std::ios::binary);
    if (!in) return platform::kMtpNotFound;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With ShortBy 3, a 10-byte file ends after 7 bytes and still returns 0; a cut larger than the
    // file leaves nothing to send.
    const int64_t end = std::max<int64_t>(0, int64_t(all.size()) - b_->ShortBy.load());
    int64_t written = 0;
    while (written < end) {
      if (aborted && aborted()) return platform::kMtpAborted;
      if (b_->Unplugged) return platform::kMtpFail;
      int64_t n = std::min<int64_t>(4096, end - written);
      const int64_t failAt = b_->FailAtByte.load();
      // The block is cut to stop exactly at the failing byte: with FailAtByte 5000 and a
      // 10000-byte file, 4096 bytes go out, then 904, then the read fails.
      if (failAt >= 0 && written + n > failAt) n = failAt - written;
      if (n > 0 && ::write(fd, all.data() + written, size_t(n)) != ssize_t(n)) return platform::kMtpFail;
      written += n;
      if (failAt >= 0 && written >= failAt) return platform::kMtpFail;
      if (b_->OnBlock) b_->OnBlock(written);
    }
    return 0;
  }
  int32_t Delete(uint32_t, uint32_t handle) override {
    if (int32_t rc = Gate()) return rc;
    const fs::path p = b_->PathOf(handle);
    std::error_code ec;
    if (p.empty() || !fs::remove(p, ec)) return platform::kMtpFail;  // a folder must be empty
    return 0;
  }

 private:
  int32_t Gate() {
    ++b_->Calls;
    if (b_->Unplugged || !fs::exists(dir_)) return platform::kMtpFail;
    int busy = b_->BusyCalls.load();
    // Takes one busy answer per call even when threads race: a failed exchange reloads busy and
    // tries again. busy keeps the value from before the decrement, so with BusyCalls 1 this call
    // answers busy and the next one passes.
    while (busy > 0 && !b_->BusyCalls.compare_exchange_weak(busy, busy - 1)) {
    }
    return busy > 0 ? platform::kMtpBusy : 0;
  }
  fs::path StoragePath(uint32_t storage) {
    uint32_t i = 0;
    for (const auto& s : SortedChildren(dir_)) {
      if (!fs::is_directory(s)) continue;
      if (0x00010001u + i++ == storage) return s;
    }
    return {};
  }
  platform::MtpObjectInfo InfoOf(uint32_t storage, const fs::path& p) {
    platform::MtpObjectInfo o;
    o.Storage = storage;
    o.Handle = b_->HandleOf(p);
    const std::string rel = fs::relative(p, b_->Root()).string();
    auto named = b_->ObjectNames.find(rel);
    o.Name = named != b_->ObjectNames.end() ? named->second : p.filename().string();
    o.Kind = KindOfFile(p);
    o.Size = o.Kind == platform::kMtpFolder ? 0 : int64_t(fs::file_size(p));
    // The file clock may count from another epoch than Unix time, so the present gap between the
    // clocks is taken off: written at 480, with the clocks now at 500 and 1700, gives 480 - (500 -
    // 1700) = 1680.
    o.ModifiedUnix = std::chrono::duration_cast<std::chrono::seconds>(
                         fs::last_write_time(p).time_since_epoch() -
                         (fs::file_time_type::clock::now().time_since_epoch() -
                          std::chrono::system_clock::now().time_since_epoch()))
                         .count();
    return o;
  }
  std::shared_ptr<FolderMtpBackend> b_;
  fs::path dir_;
};

}  // namespace

fs::path FolderMtpBackend::PathOf(uint32_t handle) {
  std::lock_guard<std::mutex> g(m_);
  auto it = paths_.find(handle);
  return it == paths_.end() ? fs::path() : fs::path(it->second);
}

// Entries are never removed, so size + 1 is always a new number, starting at 1. A file deleted and
// made again at the same path keeps its handle.
uint32_t FolderMtpBackend::HandleOf(const fs::path& p) {
  std::lock_guard<std::mutex> g(m_);
  auto it = handles_.find(p.string());
  if (it != handles_.end()) return it->second;
  const uint32_t h = uint32_t(handles_.size() + 1);
  handles_[p.string()] = h;
  paths_[h] = p.string();
  return h;
}

std::vector<platform::MtpDeviceInfo> FolderMtpBackend::Devices() {
  std::vector<platform::MtpDeviceInfo> out;
  for (const auto& d : SortedChildren(root_)) {
    if (!fs::is_directory(d)) continue;
    platform::MtpDeviceInfo i;
    i.Id = d.filename().string();
    auto named = DeviceNames.find(i.Id);
    i.Name = named != DeviceNames.end() ? named->second : i.Id;
    out.push_back(i);
  }
  return out;
}

// error is written only when null is returned. shared_from_this needs the backend to be owned by a
// shared_ptr, and the device then keeps it alive.
std::shared_ptr<platform::IMtpDevice> FolderMtpBackend::Open(const std::string& id, int32_t& error) {
  if (HeldDevices.count(id)) {
    error = platform::kMtpBusy;
    return nullptr;
  }
  const fs::path dir = root_ / id;
  if (!fs::is_directory(dir)) {
    error = platform::kMtpNotFound;
    return nullptr;
  }
  return std::make_shared<FolderDevice>(shared_from_this(), dir);
}

}  // namespace ztest
