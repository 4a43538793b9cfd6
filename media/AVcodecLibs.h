// The codec libraries as a service of the program: where they would live, the check that the
// linked FFmpeg is the one built against and has the decoders the program needs, and the
// loaded state that every decoder object depends on. Media Foundation has no counterpart here.
#pragma once
#include <cstdint>
#include <functional>
#include "platform/text.h"

// The folder of the codec libraries: below the per-user temporary folder, or (alternative)
// below the working folder's "Exe" folder; both end with the platform sub-folder. Touches no
// disk.
UnicodeString GetAVcodecDllDir(bool alternative);
// The codec library archive "Extra_x64.lib" in the install folder. Touches no disk.
UnicodeString GetExtraLibPath();

// Checks the libraries (major versions, required decoders), installs FFmpeg's log callback and
// marks them loaded; tries the default, then the alternative folder. Nothing is unpacked or
// loaded from a folder. Logs the outcome; 0, or the error of the last attempt. While they are
// not mapped yet, it maps nothing: it logs the success with the versions the program was built
// with, and the check runs when their first use maps them, where a failure is logged and leaves
// them unusable.
int32_t InstallAndLoadLib();
// Marks the libraries unloaded; decoder objects cannot be made afterwards. Idempotent.
void UnloadAVcodecLibs();
// False once the libraries were unloaded or failed their check (and until they are loaded
// again). Maps nothing.
bool AVcodecLibsUsable();

// Which decoders the check finds; by default FFmpeg's own list. Null restores it.
void SetDecoderLookup(std::function<bool(const char* name)> lookup);

// Media Foundation's start and end: the functions do not exist here, so the state stays.
class TMMF {
 public:
  static int32_t MFStartup();
  static void MFShutdown();
  static int32_t State();
};
