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

// Checks the linked libraries (major versions, required decoders), installs FFmpeg's log
// callback and marks the libraries loaded; tries the default, then the alternative folder.
// Nothing is unpacked or loaded from a folder. Logs the outcome; 0, or the error of the last
// attempt.
int32_t InstallAndLoadLib();
// Marks the libraries unloaded; decoder objects cannot be made afterwards. Idempotent.
void UnloadAVcodecLibs();
// False once the libraries were unloaded (and until they are loaded again).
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
