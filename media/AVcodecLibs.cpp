#include "media/AVcodecLibs.h"

#include <atomic>
#include <mutex>
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "media/AVinput.h"
#include "media/MediaLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/ffversion.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// 0 never set up (the libraries serve as they are), 1 checked and usable, 2 unloaded or failed
// the check, 3 set up while not yet mapped: checked at the first use.
constexpr int kUnchecked = 0, kUsable = 1, kUnusable = 2, kCheckAtFirstUse = 3;
std::atomic<int> gLoadState{kUnchecked};
std::mutex gCheckLock;
std::atomic<int32_t> gMmfState{0};
std::mutex gLookupLock;
std::function<bool(const char*)> gLookup;

constexpr const char* kRequiredDecoders[] = {"h264", "hevc", "mpeg4", "vp9", "av1", "mjpeg", "png", "gif", "bmp",
                                             "tiff", "webp", "psd", "mp3", "aac", "flac", "vorbis", "opus"};

constexpr int32_t kErrorModuleNotFound = 126;
constexpr int32_t kErrorBadFormat = 193;

UnicodeString PlatformFolder() { return GetWindowsVersionCode() >= 4096 ? u"w10+" : u"w7w8"; }

bool HasDecoder(const char* name) {
  std::function<bool(const char*)> lookup;
  {
    std::lock_guard<std::mutex> lock(gLookupLock);
    lookup = gLookup;
  }
  if (lookup) return lookup(name);
  return avcodec_find_decoder_by_name(name) != nullptr;
}

UnicodeString Version(const char* name, unsigned v) {
  return platform::FromUtf8(name) + u" " + IntToStr(v >> 16) + u"." + IntToStr((v >> 8) & 0xFF) + u"." +
         IntToStr(v & 0xFF);
}

// One attempt: 0, or the error that stops it; `detail` says what was missing.
int32_t CheckLibraries(UnicodeString& detail) {
  struct Lib {
    const char* Name;
    unsigned Linked;
    unsigned Major;
  } libs[] = {
      {"avformat", avformat_version(), LIBAVFORMAT_VERSION_MAJOR},
      {"avcodec", avcodec_version(), LIBAVCODEC_VERSION_MAJOR},
      {"avutil", avutil_version(), LIBAVUTIL_VERSION_MAJOR},
      {"swscale", swscale_version(), LIBSWSCALE_VERSION_MAJOR},
      {"swresample", swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR},
  };
  for (const Lib& l : libs)
    if ((l.Linked >> 16) != l.Major) {
      detail = Version(l.Name, l.Linked) + u" is not major version " + IntToStr(l.Major);
      return kErrorBadFormat;
    }
  for (const char* d : kRequiredDecoders)
    if (!HasDecoder(d)) {
      detail = u"Decoder missing: " + platform::FromUtf8(d);
      return kErrorModuleNotFound;
    }
  return 0;
}

// The versions of the mapped libraries, or (`built`) those of the headers the program was built
// with: the shared objects are named after the same major versions, and Debian's development
// packages pin the exact library version they describe.
UnicodeString VersionsText(bool built) {
  return u"InstallDir=" + GetInstallDir() + u"\r\nFFmpeg " +
         platform::FromUtf8(built ? FFMPEG_VERSION : av_version_info()) + u"\r\n" +
         Version("avformat", built ? LIBAVFORMAT_VERSION_INT : avformat_version()) + u"\r\n" +
         Version("avcodec", built ? LIBAVCODEC_VERSION_INT : avcodec_version()) + u"\r\n" +
         Version("avutil", built ? LIBAVUTIL_VERSION_INT : avutil_version()) + u"\r\n" +
         Version("swscale", built ? LIBSWSCALE_VERSION_INT : swscale_version()) + u"\r\n" +
         Version("swresample", built ? LIBSWRESAMPLE_VERSION_INT : swresample_version());
}

const char16_t* const kFailed = u"Extra_x64.lib installation & load failed (in default & alternative folder)";

// The check deferred by InstallAndLoadLib, run when the libraries have just been mapped.
void CheckAtFirstUse() {
  std::lock_guard<std::mutex> lock(gCheckLock);
  int state = gLoadState.load();
  if (state != kCheckAtFirstUse) return;
  UnicodeString detail;
  const int32_t err = CheckLibraries(detail);
  if (err == 0) {
    InstallAvLogCallback();
    state = kUsable;
  } else {
    LogIfPresent(ZSRC, u"InstallAndLoadLib", kFailed, LOG_ERROR, detail + u"\r\n" + VersionsText(false), err);
    state = kUnusable;
  }
  gLoadState.store(state);
}

}  // namespace

UnicodeString GetAVcodecDllDir(bool alternative) {
  const UnicodeString base = alternative ? GetWorkingDir() + u"/Exe/" + kVersionFolder : GetUserLocalTempDir();
  return base + u"/AVC/x64/" + PlatformFolder();
}

UnicodeString GetExtraLibPath() { return GetInstallDir() + u"/Extra_x64.lib"; }

int32_t InstallAndLoadLib() {
  // Not mapped yet: the libraries are mapped at their first use, and checked then (a failure is
  // logged then and makes them unusable); the start-up logs the versions it was built with.
  {
    std::lock_guard<std::mutex> lock(gCheckLock);
    if (!MediaLibrariesLoaded()) {
      SetMediaLibrariesLoadedHook(&CheckAtFirstUse);
      gLoadState.store(kCheckAtFirstUse);
      LogIfPresent(ZSRC, u"InstallAndLoadLib", u"Extra_x64.lib installation & load succeed (in default folder)",
                   LOG_INIT, VersionsText(true));
      return 0;
    }
  }
  UnicodeString detail;
  int32_t err = 0;
  const char16_t* where[2] = {u"default folder", u"alternative folder"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = CheckLibraries(detail);
    if (err == 0) {
      InstallAvLogCallback();
      gLoadState.store(kUsable);
      LogIfPresent(ZSRC, u"InstallAndLoadLib",
                   UnicodeString(u"Extra_x64.lib installation & load succeed (in ") + where[attempt] + u")", LOG_INIT,
                   VersionsText(false));
      return 0;
    }
  }
  LogIfPresent(ZSRC, u"InstallAndLoadLib", kFailed, LOG_ERROR, detail + u"\r\n" + VersionsText(false), err);
  return err;
}

void UnloadAVcodecLibs() {
  std::lock_guard<std::mutex> lock(gCheckLock);
  gLoadState.store(kUnusable);
}

bool AVcodecLibsUsable() { return gLoadState.load() != kUnusable; }

void SetDecoderLookup(std::function<bool(const char*)> lookup) {
  std::lock_guard<std::mutex> lock(gLookupLock);
  gLookup = std::move(lookup);
}

int32_t TMMF::MFStartup() { return gMmfState.load(); }

void TMMF::MFShutdown() {
  // Nothing was started, so a state other than 0 only resets.
  gMmfState.store(0);
}

int32_t TMMF::State() { return gMmfState.load(); }
