// The start-up sequence: single instance, folders, log and its preamble, install files,
// settings, the long-lived services; and the start-up object whose destructor closes them down.
#pragma once
#include <cstdint>
#include "platform/text.h"
#include "platform/time.h"

class TInitExe {
 public:
  TInitExe();
  // The close-down: media stubs, HTTP client, memory report, string pool, network discovery,
  // the log (closing entry and archive), and last the instance lock.
  ~TInitExe();
  TInitExe(const TInitExe&) = delete;
  TInitExe& operator=(const TInitExe&) = delete;

  bool FreshInstall = false;
  // The descriptor holding the single-instance lock; -1 when not held.
  int SingleInstanceLock = -1;
  int32_t CacheCleaningDays = 0;
  platform::FILETIME StartTime{};
};

// The services of the folders above the start-up, handed in by the program's assembly before
// InitExe. Each may be null (a start-up object made without them starts and stops none).
struct TStartupServices {
  // The codec folder: the default one, or the alternative one.
  UnicodeString (*CodecFolder)(bool alternative) = nullptr;
  // Checks and loads the codec libraries (the last install step); 0, or its error.
  int32_t (*LoadCodecs)() = nullptr;
  // The media services' start (the start-up's last step) and end (the close-down's first).
  void (*StartMedia)() = nullptr;
  void (*StopMedia)() = nullptr;
  // The logged step that starts the network discovery from the settings record.
  void (*StartNetwork)(int32_t& stepCounter) = nullptr;
  // Ends what StartNetwork started (in the close-down, before the log).
  void (*StopNetwork)() = nullptr;
};
extern TStartupServices StartupServices;

// The one start-up object; null before the entry point makes it and after the close-down.
extern TInitExe* InitExeObject;
extern int32_t WindowsVersionCode;

// Why the start stopped (the entry point turns it into the exit code).
enum class StartStop { None, AlreadyRunning, Failed, Uninstalled };
extern StartStop LastStartStop;

// The start-up sequence; true when the main window may be made. The command line has been
// parsed into CmdLineOptions before. Exceptions of the steps reach the caller.
bool InitExe(TInitExe& init);

// True when another instance holds the lock (its text has then been shown).
bool CheckSingleInstance(TInitExe& init);
UnicodeString GetAlreadyRunningText();
UnicodeString AlreadyRunningTextFor(int32_t primaryLanguage);
bool IsFreshInstall();
void ScheduleCacheCleaning(TInitExe& init);
// The same rule on given values (seconds since 1970, UTC).
int32_t ScheduleCacheCleaningAt(uint32_t now, int32_t& nextCheck, int32_t days);
void PrepareLang();

// The start-up steps of the program's places; 0 to go on, 1 to stop.
int CreateProgramFolders();
void PrepareLogsStep1(TInitExe& init);
int CheckInstallRequiredFiles();
int PrepareWorkingDirectoryStep2();
int CreateAllCacheDirectories();
int InstallLibs();
// The preamble's dump (built before the log exists).
UnicodeString BuildLogPreamble(const TInitExe& init);

// Unattended: a profile and AutoStart both given. A message then goes to stderr and the log
// only; otherwise it is shown as a box and also written to stderr. On stderr it is one
// "zelkora: " line, of `line` when given.
bool IsUnattendedRun();
void StartupMessage(const UnicodeString& text, int32_t type, const UnicodeString& line = {});
// The text on one line: each run of line breaks as one blank.
UnicodeString OneLine(const UnicodeString& text);

// Product texts of the build.
constexpr const char16_t* kProductVersion = u"12.005";
constexpr const char16_t* kBuildDate = u"2025/11/18";
UnicodeString ProductDisplayName();
