/*
 * Runs the start-up steps in a fixed order and closes the long-lived services down again in the
 * destructor of the start-up object. InitExe calls the steps one after another; a step that fails
 * has told the user itself where needed and returns nonzero, which ends the sequence. Later steps
 * rely on earlier ones: the log needs the working folder, the language needs the unpacked archives
 * and the settings, and the database step takes the cleaning days worked out before it. The steps
 * share the globals Logs, Lang, RegistrySettings and StepCounter, and LastStartStop carries the
 * outcome to the caller.
 */
#include "startup/InitExe.h"

#include <cstdio>
#include <vector>

#include "foundation/DynApi.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/MemLeak.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "foundation/StringPool.h"
#include "foundation/SysInfo.h"
#include "foundation/Themes.h"
#include "foundation/ThemesDraw.h"
#include "foundation/WebLinks.h"
#include "platform/appdirs.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/instance.h"
#include "platform/process_end.h"
#include "platform/registry.h"
#include "startup/CmdLine.h"
#include "startup/Http.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "ui/Forms.h"
#include "ui/ToolkitMessages.h"

TInitExe* InitExeObject = nullptr;
int32_t WindowsVersionCode = 0;
// Stays None until InitExe runs and is None again after a full start, so only a false result of
// InitExe gives it a meaning.
StartStop LastStartStop = StartStop::None;
// Starts with null pointers, so each use in this sequence tests the pointer before calling through
// it.
TStartupServices StartupServices;

namespace {

const UnicodeString kFile = u"InitExe";

void LogInit(int32_t line, const UnicodeString& operation, const UnicodeString& description,
             const UnicodeString& dump = {}) {
  LogIfPresent(kFile, line, operation, description, LOG_INIT, dump, -1);
}

// Advances the shared StepCounter before logging, so the number in the log is that of the step now
// running.
int32_t BeginStep(int32_t line, const UnicodeString& operation) {
  const int32_t n = ++StepCounter;
  LogInit(line, operation, u"Begin Step " + IntToStr(n));
  return n;
}

// Prints the current counter, not the number BeginStep returned. The two entries match only while
// no other step begins between them.
void EndStep(int32_t line, const UnicodeString& operation) {
  LogInit(line, operation, u"End Step " + IntToStr(StepCounter));
}

// The heading brings the opening bracket and this function closes it: "InstallDirContent (" with
// folder /opt/x gives "InstallDirContent (/opt/x):". An empty list still leaves the heading and a
// blank line.
UnicodeString Listing(const UnicodeString& heading, const UnicodeString& folder,
                      const std::vector<UnicodeString>& lines) {
  UnicodeString out = heading + folder + u"):\r\n";
  for (const UnicodeString& l : lines) out += l + u"\r\n";
  return out + u"\r\n";
}

std::vector<UnicodeString> FilesBelow(const UnicodeString& folder) {
  std::vector<UnicodeString> files;
  // The largest int32 as depth means no practical limit; the profile listing in BuildLogPreamble
  // passes 0 instead.
  FindFilesRecursive(folder, &files, nullptr, 2147483647, u"*.*");
  // Sizes are added while the entries still hold full paths; once the folder prefix is cut, a file
  // could no longer be found from its entry.
  AppendFileSizes(files, u"\t");
  StripListPrefix(files, int32_t(folder.size()) + 1, {});
  return files;
}

}  // namespace

UnicodeString ProductDisplayName() { return u"Zelkora"; }

TInitExe::TInitExe() : StartTime(platform::GetSystemTimeAsFileTime()) {}

// The order matters: services that may still log end before the log does, and the instance lock
// goes last, so that a new instance cannot start while this one is still writing to the shared
// folders.
TInitExe::~TInitExe() {
  if (StartupServices.StopMedia) StartupServices.StopMedia();
  DestroyHttp();
  MemLeak.Dump(true);
  FreeSharedStringPool();
  if (StartupServices.StopNetwork) StartupServices.StopNetwork();
  if (Logs) {
    TLogs* l = Logs;
    // The global is cleared before the delete, so code that looks at Logs while the log is being
    // destroyed finds null and not a half-destroyed object.
    Logs = nullptr;
    delete l;
  }
  // Last, after the log's archive also when that is packed beside the close-down's last steps.
  platform::RunBesideCloseDown([lock = SingleInstanceLock] { platform::ReleaseInstanceLock(lock); });
  // The callback above captured the descriptor by value, so resetting the member here does not
  // affect it, even when it runs after this object is gone.
  SingleInstanceLock = -1;
  if (InitExeObject == this) InitExeObject = nullptr;
}

bool IsUnattendedRun() { return !CmdLineOptions.Profile.empty() && CmdLineOptions.AutoStart; }

// A break adds a blank only when the text so far is not empty and does not already end in one:
// "a\r\n\r\nb" becomes "a b". Leading breaks therefore vanish, and blanks at the end are cut off.
UnicodeString OneLine(const UnicodeString& text) {
  UnicodeString out;
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n') {
      if (!out.empty() && out.back() != u' ') out.push_back(u' ');
      continue;
    }
    out.push_back(c);
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

// Writes to stderr first, so the message exists even where no box can be shown: in an unattended
// run, or before the toolkit is initialized. Does not log; callers that want a log entry write it
// themselves.
void StartupMessage(const UnicodeString& text, int32_t type, const UnicodeString& line) {
  const std::string t = platform::ToUtf8(OneLine(line.empty() ? text : line));
  std::fprintf(stderr, "zelkora: %s\n", t.c_str());
  std::fflush(stderr);
  if (IsUnattendedRun() || !ui::Application || !ui::Application->Initialized()) return;
  ShowMsgDlg(text, type);
}

// The texts are compiled in because this check runs before PrepareLang, when no language library
// is loaded yet. Unlisted languages get the English text.
UnicodeString AlreadyRunningTextFor(int32_t primary) {
  switch (primary) {
    case 7: return u"ZKW wurde schon gestartet.\r\n\r\nPro Lizenz kann nur eine Instanz ausgeführt werden.";
    case 10: return u"ZKW ya se inició.\r\n\r\nSolo una instancia se puede ejecutar a la vez.";
    case 12: return u"ZKW est déjà démarré.\r\n\r\nUne seule instance peut être exécutée à la fois.";
    case 16: return u"ZKW si è appena avviato,\r\n\r\né possibile eseguire una sola istanza per volta.";
    case 17: return u"ZKWは既に開始されています。\r\n\r\n一度に実行できるインスタンスは1つだけです。";
    case 18: return u"ZKW 이 이미 실행중입니다.\r\n\r\n오직 한번에 하나의 프로그램만 실행 가능합니다.";
    case 19: return u"ZKW is al gestart.\r\n\r\nEen exemplaar kan tegelijkertijd worden uitgevoerd.";
    case 21: return u"ZKW jest już uruchomiony.\r\n\r\nProgram może być uruchomiony tylko raz.";
    case 22: return u"ZKW já se encontra iniciado.\r\n\r\nApenas uma sessão pode ser executada de cada vez.";
    case 25: return u"ZKW уже запущен.\r\n\r\nОдновременно может быть запущен только один экземпляр.";
    default: return u"ZKW has already started.\r\n\r\nOnly one instance at a time can be executed.";
  }
}

UnicodeString GetAlreadyRunningText() {
  // Zero matches no case of the switch, so the English text is used if the language is not filled
  // in.
  int32_t primary = 0;
  GetUILanguage(&primary);
  return AlreadyRunningTextFor(primary);
}

// True means that the start must stop, either because the lock is held elsewhere or because it
// could not be tried. On success the descriptor moves into init, whose destructor releases it.
bool CheckSingleInstance(TInitExe& init) {
  int fd = -1;
  uint32_t error = 0;
  const platform::InstanceLockResult r =
      platform::TryTakeInstanceLock(platform::InstanceLockFolder(), fd, error);
  if (r == platform::InstanceLockResult::Taken) {
    init.SingleInstanceLock = fd;
    return false;
  }
  if (r == platform::InstanceLockResult::HeldElsewhere) {
    // The box keeps the language's text; the stderr line names the program.
    const UnicodeString text = GetAlreadyRunningText();
    StartupMessage(text, MSG_WARNING, StringReplaceAll(text, u"ZKW", ProductDisplayName()));
    return true;
  }
  // No lock can be taken (a folder another user owns, say): nothing proves another instance,
  // but running unguarded could let two share the store; stop with the cause.
  StartupMessage(u"The folder \"" + platform::InstanceLockFolder() +
                     u"\" of the instance lock cannot be used.\r\n\r\nError=" + IntToStr(error),
                 MSG_ERROR);
  return true;
}

// Must run before the settings are loaded and the start count is raised, as it judges what the
// previous run left. A missing key, a start count of 0, another settings version or a failed read
// each count as fresh.
bool IsFreshInstall() {
  try {
    platform::Registry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey())) return true;
    // Read before the next open, which moves the same object on to the Stats key.
    const UnicodeString version = reg.ReadString(u"Version");
    if (!reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Stats")) return true;
    const int32_t starts = reg.ReadInteger(u"NumStarts");
    return starts == 0 || version != kSettingsVersion;
  } catch (...) {
    return true;
  }
}

// Returns the age limit in days when a cleaning is due, otherwise 0. The interval is 2592000
// seconds, or 30 days. With now=1000000 and nextCheck=0, nextCheck becomes 3592000 and the result
// is 0; at now=3592001 the result is days and nextCheck moves to 6184001.
int32_t ScheduleCacheCleaningAt(uint32_t now, int32_t& nextCheck, int32_t days) {
  if (nextCheck == 0) nextCheck = int32_t(now + 2592000u);
  // Compared as unsigned because the stored value is an int32: a time past 2147483647 is held as a
  // negative number, and the cast brings the real one back.
  if (now > uint32_t(nextCheck)) {
    nextCheck = int32_t(now + 2592000u);
    return days;
  }
  return 0;
}

void ScheduleCacheCleaning(TInitExe& init) {
  const uint64_t ft = platform::FileTimeToUInt64(platform::GetSystemTimeAsFileTime());
  const uint64_t epoch = 116444736000000000ull;
  // File times count 100-nanosecond units from 1601, so the distance to 1970 is taken off and the
  // rest divided by ten million. A clock set before 1970 gives 0 instead of wrapping to a huge
  // value.
  const uint32_t now = ft > epoch ? uint32_t((ft - epoch) / 10000000ull) : 0;
  init.CacheCleaningDays = ScheduleCacheCleaningAt(now, RegistrySettings.NextCheckDeleteCacheTooOld,
                                                   RegistrySettings.DeleteCacheTooOldDays);
  LogInit(__LINE__, u"ScheduleCacheCleaning", u"CacheCleaningDays",
          u"CacheCleaningDays=" + IntToStr(init.CacheCleaningDays));
}

// Runs before the log exists, so a failure is reported by StartupMessage alone. The error code is
// fetched straight after ForceDirs, before another call can replace it.
int CreateProgramFolders() {
  const UnicodeString dir = GetWorkingDir();
  if (platform::PathIsFolder(dir)) return 0;
  if (ForceDirs(dir) == 0) return 0;
  const uint32_t e = platform::GetLastError();
  StartupMessage(u"The folder \"" + dir + u" cannot be created.\r\n\r\nError=" + IntToStr(e), MSG_ERROR);
  return 1;
}

UnicodeString BuildLogPreamble(const TInitExe& init) {
  UnicodeString app = ProductDisplayName() + u" Version:" + kProductVersion + u" " + u" (64 bits Modern)" +
                      u" DEMO" + u" Date:" + kBuildDate + u"\r\n";
  app += init.FreshInstall ? u"Fresh Install Detected\t= true\r\n" : u"Fresh Install Detected\t= false\r\n";
  UnicodeString computer = GetWindowsDescription() + u"\r\n\"" + GetUserAccount() + u"\"" +
                           (IsUserAnAdmin() ? u" is an administrator or run as administrator.\r\n"
                                            : u" is an user.\r\n");
  const UnicodeString install = GetInstallDir(), work = GetWorkingDir();
  // Without a codec service the folder is an empty text, and the preamble is still built.
  const auto codecFolder = [](bool alternative) {
    return StartupServices.CodecFolder ? StartupServices.CodecFolder(alternative) : UnicodeString();
  };
  const UnicodeString avDef = codecFolder(false), avAlt = codecFolder(true);
  UnicodeString folders = u"InstallDir=" + install + u"\r\nWorkingDir=" + work + u"\r\nUserLocalTempDir=" +
                          GetUserLocalTempDir() + u"\r\nAvcodecDir (Default)=" + avDef +
                          u"\r\nAvCodecDir (Alternative)=" + avAlt + u"\r\nRegistryKey=" + GetRegistryKey() +
                          u"\r\n\r\n";
  folders += Listing(u"InstallDirContent (", install, FilesBelow(install));
  // Theme files are counted and replaced by one summary line, which keeps the working folder's
  // listing short. The line is added even when the count is 0.
  std::vector<UnicodeString> work_files = FilesBelow(work), kept;
  int32_t removed = 0;
  for (UnicodeString& l : work_files) {
    if (l.find(u"/Themes/") != UnicodeString::npos) ++removed;
    else kept.push_back(std::move(l));
  }
  kept.push_back(u"\u2026/Themes/: [" + IntToStr(removed) + u" files have been removed from Themes folder.]");
  folders += Listing(u"WorkingDirContent (", work, kept);
  folders += Listing(u"AvCodecDefaultDirContent (", avDef, FilesBelow(avDef));
  folders += Listing(u"AvCodecAlternativeDirContent (", avAlt, FilesBelow(avAlt));
  std::vector<UnicodeString> users;
  // Null for the file list and depth 0: only folder names directly under the profile are
  // collected.
  FindFilesRecursive(GetUserProfileDir(), nullptr, &users, 0, u"*.*");
  folders += Listing(u"Users\\" + GetUserAccount() + u" (", GetUserProfileDir(), users);
  return u"ApplicationInfo:\r\n" + app + u"\r\nComputerInfo (Lite):\r\n" + computer + u"\r\nMainDirectories:\r\n" +
         folders;
}

void PrepareLogsStep1(TInitExe& init) {
  // Built before the log is created, so the folder listings show the state the previous run left
  // behind.
  const UnicodeString dump = BuildLogPreamble(init);
  Logs = new TLogs(2, true, GetWorkingDir(), init.StartTime);
  // This step logs no beginning, since the log only comes into being here, and it does not advance
  // StepCounter.
  LogInit(__LINE__, u"PrepareLogsStep1", u"End Step " + IntToStr(StepCounter), dump);
  ui::FlushToolkitMessages();
}

// Stops at the first missing file. InstallLibs later unpacks three of these archives, so their
// absence is caught before any folder is touched for them.
int CheckInstallRequiredFiles() {
  const UnicodeString files[] = {Get7zExePath(), LangArchivePath(), GetMisc1LibPath(), ThemesLibPath()};
  for (const UnicodeString& f : files) {
    if (platform::PathIsFile(f)) continue;
    StartupMessage(u"Missing file\r\n" + f, MSG_ERROR);
    LogIfPresent(kFile, __LINE__, u"CheckInstallRequiredFiles", u"Missing file in install folder!", LOG_ERROR, f,
                 -1);
    return 1;
  }
  return 0;
}

int CreateAllCacheDirectories() {
  const UnicodeString base = GetCacheDir();
  // Parents stand before their children, and the empty entry is the cache folder itself. The first
  // folder that fails ends the loop, leaving the later ones uncreated.
  const UnicodeString subs[] = {u"", u"THUMB", u"THUMB/Image", u"THUMB/Video", u"THUMB/Audio", u"WPD", u"ZIP",
                                u"Player"};
  for (const UnicodeString& s : subs) {
    const UnicodeString dir = s.empty() ? base : base + u"/" + s;
    if (ForceDirs(dir) != 0) {
      const uint32_t e = platform::GetLastError();
      LogIfPresent(kFile, __LINE__, u"CreateAllCacheDirectories", u"Cannot create cache folder", LOG_WARNING, dir,
                   int32_t(e));
      return 1;
    }
    if (s == u"THUMB/Image" || s == u"THUMB/Video" || s == u"THUMB/Audio") CreateHexSubfolders(dir, 2);
  }
  return 0;
}

int PrepareWorkingDirectoryStep2() {
  const UnicodeString temp = GetTempDir();
  // Empties the temporary folder of whatever an earlier run left; this relies on the instance
  // lock, as another running instance could still be using those files.
  DeleteDirTree(temp, false);
  // Private to the user (0700): the archive copies and staging pass through it.
  if (platform::EnsurePrivateFolder(temp) == 0) {
    // The result is dropped on purpose of going on: a cache folder that cannot be made leaves a
    // warning in the log but does not stop the start.
    CreateAllCacheDirectories();
    return 0;
  }
  LogIfPresent(kFile, __LINE__, u"PrepareWorkingDirectoryStep2", u"Cannot create folder", LOG_ERROR, temp,
               int32_t(platform::GetLastError()));
  return 1;
}

int InstallLibs() {
  BeginStep(__LINE__, u"InstallLibs");
  struct Row {
    const char16_t* name;
    UnicodeString archive, dest;
  };
  const Row rows[] = {{u"Lang_x64.lib", LangArchivePath(), LangFolder()},
                      {u"Misc1.lib", GetMisc1LibPath(), GetMisc1Dir()},
                      {u"Themes.lib", ThemesLibPath(), ThemesFolder()}};
  for (const Row& r : rows) {
    const UnicodeString name = r.name;
    // A destination with any content counts as installed and is not compared with its archive.
    // Emptying the folder makes the next start unpack it again.
    if (DirMissingOrEmpty(r.dest)) {
      if (InstallLib(r.archive, r.dest, AddOnArchiveKey(), AddOnArchivePassword(), {}, u"x", {})) {
        StartupMessage(name + u" installation failed!", MSG_ERROR);
        LogIfPresent(kFile, __LINE__, u"InstallLibs", name + u" installation failed!", LOG_ERROR, {}, -1);
        return 1;
      }
      LogInit(__LINE__, u"InstallLibs", name + u" installation succeed", r.dest);
    } else {
      LogInit(__LINE__, u"InstallLibs", name + u" already installed", r.dest);
    }
  }
  // Comes after the archives, and an error here ends the step without its end entry in the log.
  if (StartupServices.LoadCodecs && StartupServices.LoadCodecs() != 0) return 1;
  EndStep(__LINE__, u"InstallLibs");
  return 0;
}

void PrepareLang() {
  BeginStep(__LINE__, u"PrepareLang");
  // A second call finds the language object already there and only logs the step's begin and end.
  if (!Lang.load()) {
    TLang* lang = new TLang(LangFolder(), u"<Zelkora>");
    Lang.store(lang);
    lang->SetSource(RegistrySettings.LangSource_F);
    // On failure the first library found is tried instead, and its name becomes the setting. The
    // suffix "x64.lng" has 7 characters, so "Englishx64.lng" is stored as "English"; a name of 7
    // characters or fewer gives an empty setting.
    if (lang->LoadDllByName(RegistrySettings.LangDll + u"x64" + u".lng") == -1) {
      if (lang->DllCount() != 0 && lang->LoadDll(0)) {
        const UnicodeString f = lang->LoadedDllFile();
        RegistrySettings.LangDll = f.size() > 7 ? f.substr(0, f.size() - 7) : UnicodeString();
      }
      const UnicodeString text = u"Cannot load language dll. Default language ressource will be used!";
      LogIfPresent(kFile, __LINE__, u"PrepareLang", text, LOG_WARNING, RegistrySettings.LangDll, -1);
      StartupMessage(text, MSG_WARNING);
    }
    if (RegistrySettings.DbgCode == 2749) lang->SetShowMissing(true);
    LogInit(__LINE__, u"PrepareLang", u"Lang",
            u"\r\nLanguage:" + RegistrySettings.LangDll + u" (" + LangText(4) + u") Version:" + LangText(5) +
                u"     Rev:" + LangText(6) + u"    Date last rev.:" + LangText(7));
  }
  EndStep(__LINE__, u"PrepareLang");
}

bool InitExe(TInitExe& init) {
  // Set in advance, so every early return and every exception counts as a failure unless a more
  // exact reason replaces it.
  LastStartStop = StartStop::Failed;
  if (CheckSingleInstance(init)) {
    LastStartStop = StartStop::AlreadyRunning;
    return false;
  }
  init.FreshInstall = IsFreshInstall();
  WindowsVersionCode = GetWindowsVersionCode();
  if (CreateProgramFolders() != 0) return false;
  // A move across file systems killed inside a batch left files in two places.
  platform::FinishInterruptedMoves();
  PrepareLogsStep1(init);
  if (CheckInstallRequiredFiles() != 0) return false;
  LogInit(__LINE__, u"InitExe", u"Parameters (Command line)", CmdLineOptions.CommandLine);
  if (PrepareWorkingDirectoryStep2() != 0) return false;
  RegistryLoadStep1(StepCounter);
  // Raised after the load, which would otherwise overwrite it; starts that stop before this point
  // are not counted.
  RegistrySettings.NumStarts += 1;
  if (StartupServices.StartNetwork) StartupServices.StartNetwork(StepCounter);
  const int32_t s = DynGetScaleFactorForDevice();
  ScreenScaleFactor = GetScreenScaleFactor();
  // Without a screen object the usual 96 DPI is logged.
  const int ppi = ui::Screen ? ui::Screen->PixelsPerInch() : 96;
  LogInit(__LINE__, u"InitExe", u"ScaleFactor",
          u"Windows Scale Factor=" + IntToStr(s) + u"%\r\nDPI Scale Factor=" +
              platform::FromUtf8(std::to_string(float(ScreenScaleFactor * 100.0f))) + u"%  (DPI=" + IntToStr(ppi) +
              u")");
  if (InstallLibs() != 0) return false;
  // Needs the loaded settings and must come before PrepareDBStep1, which receives the resulting
  // days.
  ScheduleCacheCleaning(init);
  SharedStringPool();
  PrepareLang();
  PrepareDBStep1(StepCounter, CmdLineOptions.Uninstall, init.CacheCleaningDays);
  CreateHttp(GetServerBaseAddress());
  if (!CmdLineOptions.Uninstall) {
    if (StartupServices.StartMedia) StartupServices.StartMedia();
    LastStartStop = StartStop::None;
    return true;
  }
  // An uninstall run goes through the same sequence up to here, but starts no media services. It
  // removes the default codec folder, leaves the alternative one alone, and returns false so that
  // no main window is made.
  if (StartupServices.CodecFolder) DeleteDirTree(StartupServices.CodecFolder(false), false);
  LastStartStop = StartStop::Uninstalled;
  return false;
}
