/*
 * Builds folder and file paths as texts from the platform's base folders and installs add-on
 * archives. InstallLib copies the archive into the temporary folder, deciphers the copy, has the
 * archive tool extract it into a staging folder and merges that into the destination. The order
 * matters: the destination is made first, so its parent exists for the staging folder, and the
 * temporary folder is prepared before the copy. Once staging exists, one common end removes it and
 * the copy.
 */
#include "foundation/ProgramFolders.h"

#include <random>
#include <vector>

#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPaths.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "platform/appdirs.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"

namespace {

// The two base names of the settings key, kept scrambled.
const uint8_t kFirstBaseName[] = {0xDE, 0xD9, 0x66, 0x31, 0xA9, 0x73, 0xBD, 0x79, 0x10};
const uint8_t kSecondBaseName[] = {0xBF, 0xB0, 0x7E, 0x39, 0xD3, 0x79, 0xED, 0x28, 0xED,
                                    0x03, 0x08, 0x86, 0xDF, 0x9E, 0xE0, 0x18, 0x93};

const char kDefaultArchiveKey[] =
    "%oO>|-^Ak^2/~@=NJQ2{xIR)UW(/YqB>g;ZI?Oc-}:lU6)8]T;jdU)W]h T[RTrk<a-f>E%b!|!(R%6VY~o}c.IC.uU=!x4(a)B2g8Y+4z[qFt}dQp~.F^(qO-h2JQ|+^=(}cbyk!:M-C3}elo(pUH=Y.%c7KNY-3fn}YKi+jiEa66>H_N*j!4}D>Hb^Zz;e>+zheyCsUb1jR<7(F6psLH)%3PAx#K:zf&73Q^OMM4&2]:~(Jb_=c2{^RIjq!Ic3V*T%>{ABa~.j&-TzRb@qRFalmg!wUl-zMh:;[ARnJMtt.m&t.S|NsWdL{XY%@)PJ9>m1*(nN@d0m17&|ggZK5uoVh)FZ&Z;9>zSQ}r]g=]-dKtzgq*";
const char16_t kDefaultArchivePassword[] = u"YCWdl3IWnZq7";

// An empty part adds no slash, so the base comes back without a trailing one.
UnicodeString Join(const UnicodeString& base, const UnicodeString& part) {
  if (part.empty()) return base;
  return base + u"/" + part;
}

UnicodeString FoldDotSteps(UnicodeString p) {
  for (;;) {
    const size_t at = p.find(u"/./");
    if (at == UnicodeString::npos) break;
    // Erases "/." and keeps the second slash, so that neighbouring steps still match: "/a/././b"
    // becomes "/a/./b", then "/a/b". ".." steps stay as they are.
    p.erase(at, 2);
  }
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u"/.") == 0) p.resize(p.size() - 2);
  return p;
}

bool IsFile(const UnicodeString& p) { return platform::PathIsFile(p); }

}  // namespace

UnicodeString GetWorkingDir() { return platform::UserDataFolder(); }

UnicodeString GetTempDir(const UnicodeString& subFolder) { return Join(platform::UserTempFolder(), subFolder); }

UnicodeString GetStorageDir() { return GetWorkingDir() + u"/Storage"; }

UnicodeString GetCacheDir(const UnicodeString& subFolder) { return Join(GetWorkingDir() + u"/Cache", subFolder); }

UnicodeString LangFolder() { return GetWorkingDir() + u"/Exe/" + kVersionFolder + u"/Lang/x64"; }

UnicodeString GetMisc1Dir() { return GetWorkingDir() + u"/Exe/" + kVersionFolder + u"/Misc1"; }

UnicodeString GetInstallDir() {
  UnicodeString exe = FoldDotSteps(platform::ExecutablePath());
  const size_t slash = exe.rfind(u'/');
  if (slash == UnicodeString::npos) return {};
  // A program directly below the root would otherwise give an empty text instead of "/".
  return slash == 0 ? UnicodeString(u"/") : exe.substr(0, slash);
}

UnicodeString Get7zExePath() {
  const UnicodeString zip = GetInstallDir() + u"/Zip";
  // The install folder's own tool comes before one on PATH, and "7zz" before "7z" in both places.
  for (const char16_t* name : {u"7zz", u"7z"})
    if (IsFile(zip + u"/" + name)) return zip + u"/" + name;
  for (const char* name : {"7zz", "7z"}) {
    const std::string found = platform::FindOnPath(name);
    if (!found.empty()) return platform::FromNativeName(found);
  }
  return zip + u"/7zz";
}

UnicodeString LangArchivePath() { return GetInstallDir() + u"/Lang_x64.lib"; }

UnicodeString GetMisc1LibPath() { return GetInstallDir() + u"/Misc1.lib"; }

UnicodeString GetUserLocalTempDir() { return GetTempDir() + u"/446D4630-3000-4BBD-9A87-D65FA3D7030B"; }

UnicodeString GetRegistryKey() {
  // The text has no leading backslash; a caller that needs one puts it in front, as StatsKey does.
  return u"Software\\" + platform::FromUtf8(DecodeString(kFirstBaseName)) + u"\\" +
         platform::FromUtf8(DecodeString(kSecondBaseName)) + u"\\ZKW-DEMO";
}

UnicodeString GetProgramFilesX86Dir() { return {}; }
UnicodeString GetProgramFiles64Dir() { return {}; }

bool IsWorkingDirOrRecycleBin(const UnicodeString& folder) {
  return folder == GetWorkingDir() || IsRecycleBinPath(folder);
}

uint32_t PrepareTempDir() { return platform::EnsurePrivateFolder(GetTempDir()); }

bool CreateHexSubfolders(const UnicodeString& folder, int32_t digits) {
  if (digits < 0 || digits > 4) return true;
  // Each hex digit is 4 bits, so 2 digits give 1 << 8 = 256 folders. A digit count outside 0 to 4
  // has already answered true with nothing made.
  const int64_t total = int64_t(1) << (4 * digits);
  int64_t made = 0;
  for (int64_t i = 0; i < total; ++i) {
    // A failure does not end the loop; the remaining folders are still tried, and the count shows
    // afterwards that one is missing.
    if (platform::ForceFolders(folder + u"/" + IntToHex(uint64_t(i), digits)) == 0) ++made;
  }
  return made != total;
}

AnsiString AddOnArchiveKey() { return AnsiString(kDefaultArchiveKey); }
UnicodeString AddOnArchivePassword() { return kDefaultArchivePassword; }

namespace {

// Takes the caller's line number, so the log entry points at the step that failed and not at this
// helper.
void LogInstall(int32_t line, const UnicodeString& message, const UnicodeString& details, int32_t code) {
  LogIfPresent(SourceFileName(__FILE__), line, u"InstallLib", message, LOG_ERROR, details, code);
}

// Text for the log; the tool itself gets the separate arguments. An empty argument or one with a
// space, tab or quote is put in quotes, so that its limits can be seen: 7zz and "a b" stay two
// items.
UnicodeString CommandLineText(const std::vector<std::string>& argv) {
  UnicodeString out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += u' ';
    const UnicodeString a = platform::FromNativeName(argv[i]);
    if (a.find_first_of(u" \t\"") == UnicodeString::npos && !a.empty()) out += a;
    else out += u"\"" + a + u"\"";
  }
  return out;
}

UnicodeString LeafOf(const UnicodeString& p) {
  const size_t slash = p.rfind(u'/');
  return slash == UnicodeString::npos ? p : p.substr(slash + 1);
}

UnicodeString ParentOf(const UnicodeString& p) {
  const size_t slash = p.rfind(u'/');
  // A bare name lies in the current folder, so the staging folder is made there too.
  if (slash == UnicodeString::npos) return u".";
  return slash == 0 ? UnicodeString(u"/") : p.substr(0, slash);
}

}  // namespace

bool InstallLib(const UnicodeString& archive, const UnicodeString& destinationIn, const AnsiString& key,
                const UnicodeString& password, const UnicodeString& fileMask, const UnicodeString& command,
                const UnicodeString& extraSwitches) {
  // Trailing slashes go first, because LeafOf("/a/Lang/") is empty and ParentOf gives "/a/Lang",
  // which would put the staging folder inside the destination. A lone "/" is kept.
  UnicodeString destination = destinationIn;
  while (destination.size() > 1 && destination.back() == u'/') destination.pop_back();
  const UnicodeString details = archive + u" => " + destination;
  if (platform::ForceFolders(destination) != 0) {
    LogInstall(__LINE__, u"InstallLib failed! (cannot create destination folder)", details, -1);
    return true;
  }
  uint32_t e = PrepareTempDir();
  if (e) {
    LogInstall(__LINE__, u"InstallLib failed!", details, int32_t(e));
    return true;
  }
  // A private copy under a name nobody holds: a taken name draws again.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 64999);
  UnicodeString copy;
  // A taken name is the one error that draws again; success or another error ends the loop. After
  // 100 taken names e still holds the error and the check below gives up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    copy = GetTempDir() + u"/" + LeafOf(archive) + u"_" + IntToStr(draw(rng)) + u".tmp";
    e = platform::CopyFileRawNew(archive, copy, 1 << 20, 0600);
    if (e != platform::ERROR_FILE_EXISTS) break;
  }
  if (e) {
    LogInstall(__LINE__, u"InstallLib failed!", details, int32_t(e));
    return true;
  }
  bool failed = false;
  bool deciphered = false;
  // XorFile can fail by its return value or by an exception; both count as not deciphered.
  try {
    deciphered = XorFile(copy, key) == 0;
  } catch (const platform::Exception&) {
    deciphered = false;
  }
  if (!deciphered) {
    LogInstall(__LINE__, u"InstallLib failed!", details, -1);
    failed = true;
  }
  // For "/a/Lang" the new folder lies in "/a" and its name is built on ".Lang.staging-".
  const UnicodeString staging = platform::MakeNewFolder(ParentOf(destination), u"." + LeafOf(destination) + u".staging-");
  if (staging.empty()) {
    LogInstall(__LINE__, u"InstallLib failed!", details, int32_t(platform::GetLastError()));
    // This return does not reach the common clean-up at the end, so it removes the copy itself.
    platform::RemoveFile(copy);
    return true;
  }
  // -aoa overwrites without asking and -bd turns off the progress display, as nobody is there to
  // answer or watch.
  std::vector<UnicodeString> args = {command, u"-o" + staging, u"-aoa", u"-bd"};
  // Passed as one argument, spaces included.
  if (!extraSwitches.empty()) args.push_back(extraSwitches);
  // Ends the switches, so that a name or mask beginning with "-" is not read as one.
  args.push_back(u"--");
  args.push_back(copy);
  if (!fileMask.empty()) args.push_back(fileMask);
  const UnicodeString tool = Get7zExePath();
  // The password goes in as input text and not as an argument, which keeps it out of the argument
  // list and of the command line logged below.
  const AnsiString input = platform::ToUtf8(password) + "\n";
  const int32_t code = RunAndWait(tool, args, true, &input);
  // Every non-zero code is a failure, even 7-Zip's 1, which stands for a warning.
  if (code != 0) {
    std::vector<std::string> argv = {platform::ToNativeName(tool)};
    for (const auto& a : args) argv.push_back(platform::ToNativeName(a));
    LogInstall(__LINE__, u"InstallLib failed!",
               details + u"\r\nError=" + IntToStr(code) + u"\r\nCommandLine=" + CommandLineText(argv), -1);
    failed = true;
  } else {
    // The destination's contents are touched here for the first time, after a complete extraction;
    // a failed run leaves them as they were.
    e = platform::MergeFolderInto(staging, destination);
    if (e) {
      LogInstall(__LINE__, u"InstallLib failed!", details, int32_t(e));
      failed = true;
    }
  }
  // Reached after success and failure alike, so neither partly extracted files nor the working
  // copy are meant to stay behind.
  platform::RemoveTree(staging);
  platform::RemoveFile(copy);
  return failed;
}
