#include "media/AVcodecLibs.h"

#include <atomic>
#include <mutex>
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "media/AVinput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// 0 never loaded (the linked libraries serve), 1 loaded, 2 unloaded.
std::atomic<int> gLoadState{0};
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

UnicodeString VersionsText() {
  return u"InstallDir=" + GetInstallDir() + u"\r\nFFmpeg " + platform::FromUtf8(av_version_info()) + u"\r\n" +
         Version("avformat", avformat_version()) + u"\r\n" + Version("avcodec", avcodec_version()) + u"\r\n" +
         Version("avutil", avutil_version()) + u"\r\n" + Version("swscale", swscale_version()) + u"\r\n" +
         Version("swresample", swresample_version());
}

}  // namespace

UnicodeString GetAVcodecDllDir(bool alternative) {
  const UnicodeString base = alternative ? GetWorkingDir() + u"/Exe/" + kVersionFolder : GetUserLocalTempDir();
  return base + u"/AVC/x64/" + PlatformFolder();
}

UnicodeString GetExtraLibPath() { return GetInstallDir() + u"/Extra_x64.lib"; }

int32_t InstallAndLoadLib() {
  UnicodeString detail;
  int32_t err = 0;
  const char16_t* where[2] = {u"default folder", u"alternative folder"};
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = CheckLibraries(detail);
    if (err == 0) {
      InstallAvLogCallback();
      gLoadState.store(1);
      LogIfPresent(ZSRC, u"InstallAndLoadLib",
                   UnicodeString(u"Extra_x64.lib installation & load succeed (in ") + where[attempt] + u")", LOG_INIT,
                   VersionsText());
      return 0;
    }
  }
  LogIfPresent(ZSRC, u"InstallAndLoadLib", u"Extra_x64.lib installation & load failed (in default & alternative folder)",
               LOG_ERROR, detail + u"\r\n" + VersionsText(), err);
  return err;
}

void UnloadAVcodecLibs() { gLoadState.store(2); }

bool AVcodecLibsUsable() { return gLoadState.load() != 2; }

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
