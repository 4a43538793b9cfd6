/*
 * Lists, opens and reads MTP devices through libmtp, and copies their objects to local files. The
 * backend detects devices and keeps one shared handle per device; each handle runs its libmtp
 * calls under its own mutex and turns libmtp's error stack into a result code. Devices must run
 * before Open, since opening searches the list that detection left behind. The copy routine works
 * on any implementation of the device interface and replaces the target only when the whole
 * transfer succeeded.
 */
#include "platform/mtp.h"

#include <libmtp.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Folders and the media groups are tested before the single document types. Types that libmtp
// knows but no case names become kMtpOther, which stays distinct from kMtpUnknown.
int32_t KindOf(LIBMTP_filetype_t t) {
  if (t == LIBMTP_FILETYPE_FOLDER) return kMtpFolder;
  if (LIBMTP_FILETYPE_IS_IMAGE(t)) return kMtpImage;
  if (LIBMTP_FILETYPE_IS_VIDEO(t)) return kMtpVideo;
  if (LIBMTP_FILETYPE_IS_AUDIO(t)) return kMtpAudio;
  switch (t) {
    case LIBMTP_FILETYPE_TEXT:
    case LIBMTP_FILETYPE_HTML:
    case LIBMTP_FILETYPE_DOC:
    case LIBMTP_FILETYPE_XML:
    case LIBMTP_FILETYPE_XLS:
    case LIBMTP_FILETYPE_PPT:
    case LIBMTP_FILETYPE_MHT:
      return kMtpDocument;
    case LIBMTP_FILETYPE_UNKNOWN:
      return kMtpUnknown;
    default:
      return kMtpOther;
  }
}

MtpObjectInfo InfoOf(const LIBMTP_file_t* f) {
  MtpObjectInfo o;
  o.Storage = f->storage_id;
  o.Handle = f->item_id;
  o.Name = f->filename ? f->filename : "";
  o.Size = int64_t(f->filesize);
  o.ModifiedUnix = int64_t(f->modificationdate);
  o.Kind = KindOf(f->filetype);
  return o;
}

// Owns the libmtp handle and releases it on destruction. Each operation takes the mutex for its
// whole length, so a long ReadTo holds up other calls on the same device.
class LibMtpDevice : public IMtpDevice {
 public:
  explicit LibMtpDevice(LIBMTP_mtpdevice_t* d) : d_(d) {}
  ~LibMtpDevice() override { LIBMTP_Release_Device(d_); }

  int32_t Storages(std::vector<MtpStorageInfo>& out) override {
    std::lock_guard<std::mutex> g(m_);
    if (LIBMTP_Get_Storage(d_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return Failure();
    // This list belongs to the device handle, so it is not freed here. Results are appended; the
    // caller's vector is not cleared.
    for (LIBMTP_devicestorage_t* s = d_->storage; s; s = s->next) {
      MtpStorageInfo i;
      i.Id = s->id;
      i.Description = s->StorageDescription ? s->StorageDescription : "";
      i.CanDelete = s->AccessCapability == 0;
      out.push_back(i);
    }
    return 0;
  }
  int32_t Children(uint32_t storage, uint32_t parent, std::vector<MtpObjectInfo>& out) override {
    std::lock_guard<std::mutex> g(m_);
    LIBMTP_file_t* list = LIBMTP_Get_Files_And_Folders(d_, storage, parent);
    // An empty folder also gives a null list, so only the error stack tells it from a failure.
    if (!list && LIBMTP_Get_Errorstack(d_)) return Failure();
    while (list) {
      out.push_back(InfoOf(list));
      // The next pointer must be read before the node is destroyed.
      LIBMTP_file_t* next = list->next;
      LIBMTP_destroy_file_t(list);
      list = next;
    }
    return 0;
  }
  int32_t Info(uint32_t, uint32_t handle, MtpObjectInfo& out) override {
    std::lock_guard<std::mutex> g(m_);
    LIBMTP_file_t* f = LIBMTP_Get_Filemetadata(d_, handle);
    if (!f) return Failure();
    out = InfoOf(f);
    LIBMTP_destroy_file_t(f);
    return 0;
  }
  int32_t ReadTo(uint32_t, uint32_t handle, int fd, const std::function<bool()>& aborted) override {
    std::lock_guard<std::mutex> g(m_);
    // The lambda captures nothing, so it converts to the C callback that libmtp wants; the abort
    // function travels through the data pointer. A non-zero return makes libmtp cancel the
    // transfer.
    const int rc = LIBMTP_Get_File_To_File_Descriptor(
        d_, handle, fd,
        [](uint64_t, uint64_t, void const* data) -> int {
          const auto* a = static_cast<const std::function<bool()>*>(data);
          return (*a && (*a)()) ? 1 : 0;
        },
        &aborted);
    if (rc == 0) return 0;
    // The return code alone does not tell a cancel from a device error, so the abort function is
    // asked again. The stack is cleared here because this path bypasses Failure.
    if (aborted && aborted()) {
      LIBMTP_Clear_Errorstack(d_);
      return kMtpAborted;
    }
    return Failure();
  }
  int32_t Delete(uint32_t, uint32_t handle) override {
    std::lock_guard<std::mutex> g(m_);
    return LIBMTP_Delete_Object(d_, handle) == 0 ? 0 : Failure();
  }

 private:
  // Called with m_ held. It has to empty the stack after reading it: a leftover error would make
  // Children report the next empty folder as a failure. A connecting error anywhere in the stack
  // gives kMtpBusy.
  int32_t Failure() {
    int32_t rc = kMtpFail;
    for (LIBMTP_error_t* e = LIBMTP_Get_Errorstack(d_); e; e = e->next)
      if (e->errornumber == LIBMTP_ERROR_CONNECTING) rc = kMtpBusy;
    LIBMTP_Clear_Errorstack(d_);
    return rc;
  }
  std::mutex m_;
  LIBMTP_mtpdevice_t* d_;
};

class LibMtpBackend : public IMtpBackend {
 public:
  std::vector<MtpDeviceInfo> Devices() override {
    std::lock_guard<std::mutex> g(m_);
    Init();
    std::vector<MtpDeviceInfo> out;
    LIBMTP_raw_device_t* raw = nullptr;
    int n = 0;
    if (LIBMTP_Detect_Raw_Devices(&raw, &n) != LIBMTP_ERROR_NONE || !raw) return out;
    // The list is copied because libmtp allocates the array with malloc and leaves freeing it to
    // the caller. OpenLocked searches this copy.
    raw_.assign(raw, raw + n);
    std::free(raw);
    for (const auto& r : raw_) {
      MtpDeviceInfo i;
      i.Id = std::to_string(r.bus_location) + ":" + std::to_string(r.devnum);
      std::string vendor = r.device_entry.vendor ? r.device_entry.vendor : "";
      std::string product = r.device_entry.product ? r.device_entry.product : "";
      i.Name = vendor.empty() ? product : product.empty() ? vendor : vendor + " " + product;
      // The friendly name needs the device open; an open device answers it.
      if (auto d = OpenLocked(i.Id, nullptr)) {
        // The string is allocated by libmtp and freed below even when it is empty; free accepts
        // null.
        char* friendly = LIBMTP_Get_Friendlyname(d->Raw());
        if (friendly && *friendly) i.Name = friendly;
        std::free(friendly);
      }
      out.push_back(i);
    }
    return out;
  }
  std::shared_ptr<IMtpDevice> Open(const std::string& id, int32_t& error) override {
    std::lock_guard<std::mutex> g(m_);
    Init();
    auto d = OpenLocked(id, &error);
    return d;
  }

 private:
  // Gives the backend access to the raw handle, which the base class keeps private. The second
  // pointer owns nothing; the base destructor does the release.
  struct Held : LibMtpDevice {
    Held(LIBMTP_mtpdevice_t* d) : LibMtpDevice(d), raw(d) {}
    LIBMTP_mtpdevice_t* Raw() { return raw; }
    LIBMTP_mtpdevice_t* raw;
  };
  static void Init() {
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
  }
  // The caller holds m_. A handle that is already open is reused; otherwise the identifier is
  // matched against raw_, so bus 1 with device 5 answers to "1:5". An identifier not in that list
  // gives kMtpNotFound.
  std::shared_ptr<Held> OpenLocked(const std::string& id, int32_t* error) {
    auto it = open_.find(id);
    if (it != open_.end())
      if (auto d = it->second.lock()) return d;
    for (auto& r : raw_) {
      if (std::to_string(r.bus_location) + ":" + std::to_string(r.devnum) != id) continue;
      // The uncached mode is what LIBMTP_Get_Files_And_Folders in Children requires, and it avoids
      // listing the whole device on opening.
      LIBMTP_mtpdevice_t* d = LIBMTP_Open_Raw_Device_Uncached(&r);
      if (!d) {
        if (error) *error = kMtpBusy;  // most often another program holds the interface
        return nullptr;
      }
      auto held = std::make_shared<Held>(d);
      open_[id] = held;
      keep_.push_back(held);  // one open device per physical device for the process's life
      return held;
    }
    if (error) *error = kMtpNotFound;
    return nullptr;
  }
  std::mutex m_;
  std::vector<LIBMTP_raw_device_t> raw_;
  std::map<std::string, std::weak_ptr<Held>> open_;
  std::vector<std::shared_ptr<Held>> keep_;
};

std::mutex gBackendMutex;
std::shared_ptr<IMtpBackend> gBackend;

}  // namespace

IMtpBackend& MtpBackend() {
  // The lock covers the creation and the lookup, not the use of the result. The reference is valid
  // only while the backend stays installed or someone else owns it.
  std::lock_guard<std::mutex> g(gBackendMutex);
  if (!gBackend) gBackend = std::make_shared<LibMtpBackend>();
  return *gBackend;
}

void SetMtpBackend(std::shared_ptr<IMtpBackend> backend) {
  std::lock_guard<std::mutex> g(gBackendMutex);
  gBackend = std::move(backend);
}

}  // namespace platform

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>



namespace platform {

int32_t MtpCopyObjectToFile(IMtpDevice& device, uint32_t storage, uint32_t handle, const UnicodeString& target,
                            int64_t expectedSize, const std::function<bool()>& aborted, int64_t& bytesRead) {
  bytesRead = 0;
  const std::string to = ToNativeName(target);
  std::string temp;
  int fd = -1;
  // Only a name that already exists leads to another try, with at most 20 in all; any other error
  // ends the copy at once. The temporary file shares the target's folder, so the rename stays
  // within one directory.
  for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
    temp = to + ".part-" + std::to_string(uint64_t(::getpid())) + "-" + std::to_string(attempt) + "-" +
           std::to_string(uint64_t(std::rand()));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return kMtpFail;
  }
  if (fd < 0) return kMtpFail;
  int32_t rc = device.ReadTo(storage, handle, fd, aborted);
  struct stat st{};
  // The count is taken from the file itself, and also after a failed or aborted transfer, so the
  // caller learns how far it got.
  if (::fstat(fd, &st) == 0) bytesRead = int64_t(st.st_size);
  // Catches an abort that came after the last block, while the target is still untouched.
  if (rc == 0 && aborted && aborted()) rc = kMtpAborted;
  if (rc == 0 && bytesRead != expectedSize) rc = kMtpFail;
  // Closing can report a delayed write error, so it must come before the rename.
  if (::close(fd) != 0 && rc == 0) rc = kMtpFail;
  if (rc == 0 && ::rename(temp.c_str(), to.c_str()) != 0) rc = kMtpFail;
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

}  // namespace platform
