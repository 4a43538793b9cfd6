/*
 * Runs the 7-Zip command-line tool to list, delete and extract archive members, and tells archive
 * kinds by file extension. Run starts the tool and sends its output either to TZipListingParser,
 * which turns it into entries, or to a text buffer that Delete and Extract search for the tool's
 * success messages. Extract unpacks into a new staging folder and moves the one expected file into
 * place, checking its size against the listing if List was called before. ExtractRetry and
 * ExtractFile repeat it after certain failures.
 */
#include "places/Zip.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/storage.h"
#include "platform/sync.h"

namespace {

const UnicodeString kZipSource = u"Zip";

void ZipLog(int32_t line, const UnicodeString& operation, const UnicodeString& text, int32_t level,
            const UnicodeString& dump, int32_t code = -1) {
  LogIfPresent(kZipSource, line, operation, text, level, dump, code);
}

// One set of slots for the whole process, shared by all TZip objects: one less than the physical
// cores, kept between 1 and 12. One core gives 1, eight give 7, thirty-two give 12. Only Extract
// waits for a slot.
platform::TSemaphore& ExtractionSlots() {
  static const int32_t n = std::min(std::max(1, int32_t(GetPhysicalCoreCount()) - 1), 12);
  static platform::TSemaphore slots(n, n);
  return slots;
}

std::string Native(const UnicodeString& s) { return platform::ToNativeName(s); }

// For the log only; quotes inside an argument are not escaped. The tool itself gets the arguments
// as a vector.
UnicodeString CommandText(const std::vector<std::string>& args) {
  UnicodeString text;
  for (const auto& a : args) {
    if (!text.empty()) text += u" ";
    text += u"\"" + platform::FromNativeName(a) + u"\"";
  }
  return text;
}

// Splits at the last "/" only.
void SplitMemberPath(const UnicodeString& path, UnicodeString& folder, UnicodeString& name) {
  const size_t slash = path.rfind(u'/');
  if (slash == UnicodeString::npos) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// Sleeps in steps of 10 ms so that an abort is noticed quickly. False means aborted, also when the
// flag was set during the last step.
bool SleepUnlessAborted(uint32_t ms, const std::atomic<bool>* abort) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (abort && abort->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !(abort && abort->load());
}

// -1 stands for an unknown size, and Extract then leaves out its size comparison.
int64_t ParseSize(std::string_view s) {
  if (s.empty() || s.size() > 19) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

platform::FILETIME ParseModified(std::string_view s) {
  // "YYYY-MM-DD HH:MM:SS", any fraction after it ignored.
  auto num = [&](size_t at, size_t len, int& out) {
    if (s.size() < at + len) return false;
    out = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  platform::FILETIME ft{};
  // The length is tested first because the fixed positions after it are read without a bounds
  // check. Any mismatch gives the zero time, not an error, so the entry is still listed.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return ft;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
    return ft;
  platform::SYSTEMTIME st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(mo);
  st.wDay = uint16_t(d);
  st.wHour = uint16_t(h);
  st.wMinute = uint16_t(mi);
  st.wSecond = uint16_t(se);
  if (!platform::SystemTimeToFileTime(st, ft)) ft = platform::FILETIME{};
  return ft;
}

}  // namespace

// Accepts a single path component only. The limit of 255 counts bytes of the native form, not
// UTF-16 units, so a name with fewer than 255 characters can still be too long.
bool IsSafeName(const UnicodeString& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find(u'/') != UnicodeString::npos || name.find(u'\0') != UnicodeString::npos) return false;
  return platform::ToNativeName(name).size() <= 255;
}

// Each part between slashes must pass IsSafeName, so "/a", "a//b" and "a/" fail on an empty part
// and "a/../b" on "..".
bool IsSafeMemberPath(const UnicodeString& path) {
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find(u'/', start);
    const UnicodeString part = path.substr(start, slash == UnicodeString::npos ? UnicodeString::npos : slash - start);
    if (!IsSafeName(part)) return false;
    if (slash == UnicodeString::npos) return true;
    start = slash + 1;
  }
}

// ---- listing parser ----

void TZipListingParser::Feed(const char* bytes, size_t count) {
  if (count == 0) return;
  // The LF of a CR LF split between two reads.
  if (afterCr_ && pending_.empty() && bytes[0] == '\n') {
    ++bytes;
    --count;
  }
  afterCr_ = false;
  pending_.append(bytes, count);
  size_t start = 0;
  for (;;) {
    const size_t end = pending_.find_first_of("\r\n", start);
    if (end == std::string::npos) break;
    // The view points into pending_, which is why the consumed text is erased only after the loop.
    Line(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
    if (pending_[end] == '\r') {
      // With "Size = 5\r" at the end of one read and "\n" at the start of the next, the LF would
      // pass for an empty line and close the entry before its remaining lines arrive.
      if (start == pending_.size()) afterCr_ = true;
      else if (pending_[start] == '\n') ++start;
    }
  }
  pending_.erase(0, start);
}

// Needed after the last Feed: the output may end without a line break or a blank line, and the
// last entry would then be lost.
void TZipListingParser::Finish() {
  if (!pending_.empty()) {
    Line(pending_);
    pending_.clear();
  }
  EndBlock();
}

void TZipListingParser::Line(std::string_view line) {
  // Everything up to the dashes describes the archive itself, including a Path line that must not
  // become an entry.
  if (!started_) {
    if (line == "----------") started_ = true;
    return;
  }
  if (line.empty()) {
    EndBlock();
    return;
  }
  // The first " =" splits the line, so "Path = a = b" keeps the value "a = b". The space after it
  // is optional, since an empty value may come without one.
  const size_t eq = line.find(" =");
  if (eq == std::string_view::npos) return;
  const std::string_view key = line.substr(0, eq);
  std::string_view value = line.substr(eq + 2);
  if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  if (key == "Path") {
    if (havePath_) EndBlock();
    havePath_ = true;
    path_.assign(value);
  } else if (key == "Folder") {
    folder_ = value == "+";
  } else if (key == "Size") {
    size_.assign(value);
  } else if (key == "Modified") {
    modified_.assign(value);
  } else if (key == "Attributes") {
    attributes_.assign(value);
  } else if (key == "Encrypted") {
    encrypted_ = value == "+";
  }
}

void TZipListingParser::EndBlock() {
  // A folder is recognised by either of two signs, the Folder line or attributes that begin with
  // "D"; only files become entries.
  if (havePath_ && !folder_ && (attributes_.empty() || attributes_[0] != 'D')) {
    TZipEntry e;
    const UnicodeString path = platform::FromUtf8(path_);
    if (!IsSafeMemberPath(path)) {
      ZipLog(__LINE__, u"TZip::ParseListing", u"Unsafe member path skipped!", LOG_WARNING, path);
    } else {
      SplitMemberPath(path, e.Folder, e.Name);
      e.Size = ParseSize(size_);
      e.Time = ParseModified(modified_);
      e.Encrypted = encrypted_;
      out_.push_back(std::move(e));
    }
  }
  // Reset even if nothing was stored, so that an entry lacking a line does not inherit the value
  // of the one before.
  havePath_ = folder_ = encrypted_ = false;
  path_.clear();
  size_.clear();
  modified_.clear();
  attributes_.clear();
}

// ---- TZip ----

TZip::TZip(const UnicodeString& archivePath) : archivePath_(archivePath), toolPath_(Get7zExePath()) {}

TZip::~TZip() { Close(); }

void TZip::Close() { listing_.reset(); }

// Returns 0 on success, the tool's own exit code if that is not zero, and kZipFailed if the tool
// did not start or a wanted listing is absent. lastCommand_ and output_ always belong to the
// latest run.
int32_t TZip::Run(std::vector<std::string> args, int32_t mode, bool parseListing) {
  args.insert(args.begin(), Native(toolPath_));
  lastCommand_ = args;
  output_.clear();
  std::vector<TZipEntry> entries;
  TZipListingParser parser(entries);
  platform::CaptureOptions o;
  o.Capture = mode != kZipModeDiscard;
  o.Abort = abort_;
  o.OnOutput = [&](const char* b, size_t n) {
    if (parseListing) parser.Feed(b, n);
    else output_.append(b, n);
  };
  int32_t rc = platform::RunCapture(args, o);
  if (rc == platform::kRunNotStarted) {
    ZipLog(__LINE__, u"End", u"Zip.exe start failed!", LOG_ERROR, CommandText(args), int32_t(platform::GetLastError()));
    return kZipFailed;
  }
  if (rc != 0) {
    ZipLog(__LINE__, u"End", u"Zip.exe Exit code error!", LOG_ERROR,
           CommandText(args) + u"\r\nExitCode=" + platform::FromUtf8(std::to_string(rc)));
    return rc;
  }
  if (parseListing) {
    parser.Finish();
    if (!parser.SawListing()) {
      ZipLog(__LINE__, u"TZip::List", u"No listing in the tool's output!", LOG_ERROR, CommandText(args));
      return kZipFailed;
    }
    // Stored only after a complete, successful run, so Count, Item and Find never see part of a
    // listing.
    listing_ = std::make_unique<std::vector<TZipEntry>>(std::move(entries));
  }
  return 0;
}

int32_t TZip::List(int32_t mode) {
  if (mode == kZipModeDiscard) return kZipFailed;
  ZipLog(__LINE__, u"TZip::List", u"TZip::List enter", LOG_VERBOSE, archivePath_);
  listing_.reset();
  // "-p" with nothing after it gives an empty password, so the tool does not stop to ask for one.
  // "-spd" turns wildcards off, and "--" keeps an archive name starting with "-" from being read
  // as a switch. The UTF-8 switch matches the decoding in the parser.
  const int32_t rc = Run({"l", "-slt", "-sccUTF-8", "-bd", "-p", "-spd", "--", Native(archivePath_)}, mode, true);
  ZipLog(__LINE__, u"TZip::List", u"TZip::List exit", LOG_VERBOSE, archivePath_);
  return rc;
}

int32_t TZip::Count() const { return listing_ ? int32_t(listing_->size()) : 0; }

// The pointer, like that of Find, is valid until the next List or Close.
const TZipEntry* TZip::Item(int32_t index) const {
  if (!listing_ || index < 0 || index >= int32_t(listing_->size())) return nullptr;
  return &(*listing_)[size_t(index)];
}

const TZipEntry* TZip::Find(const UnicodeString& entryPath) const {
  if (!listing_) return nullptr;
  UnicodeString folder, name;
  SplitMemberPath(entryPath, folder, name);
  for (const auto& e : *listing_)
    if (e.Name == name && e.Folder == folder) return &e;
  return nullptr;
}

// Needs the captured output, hence the refusal of discard mode. The listing in memory is not
// changed; call List again to see the archive as it is now.
int32_t TZip::Delete(const UnicodeString& entryPath, int32_t mode) {
  ZipLog(__LINE__, u"TZip::Delete", u"TZip::Delete enter", LOG_VERBOSE, entryPath);
  if (mode == kZipModeDiscard) return kZipFailed;
  int32_t rc;
  if (!IsSafeMemberPath(entryPath)) {
    ZipLog(__LINE__, u"TZip::Delete", u"Unsafe member path refused!", LOG_WARNING, entryPath);
    rc = kZipFailed;
  } else {
    // No -p here: on an update command an empty password makes the tool ask for one.
    rc = Run({"d", "-sccUTF-8", "-bd", "-spd", "--", Native(archivePath_), Native(entryPath)}, mode, false);
    // Exit code 0 alone is not taken as proof; the output must also report exactly one deleted
    // file.
    if (rc == 0) rc = output_.find("Delete data from archive: 1 file,") != std::string::npos ? 0 : kZipFailed;
  }
  ZipLog(__LINE__, u"TZip::Delete", u"TZip::Delete exit", LOG_VERBOSE, entryPath);
  return rc;
}

int32_t TZip::Extract(const UnicodeString& entryPath, const UnicodeString& targetFolder, int32_t mode) {
  output_.clear();
  ZipLog(__LINE__, u"TZip::Extract", u"TZip::Extract enter", LOG_VERBOSE, entryPath);
  if (!IsSafeMemberPath(entryPath)) {
    ZipLog(__LINE__, u"TZip::Extract", u"Unsafe member path refused!", LOG_WARNING, entryPath);
    return kZipFailed;
  }
  if (CacheDriveLowOnSpace()) {
    ZipLog(__LINE__, u"TZip::Extract", u"TZip::Extract failed! NotEnoughMemory!", LOG_WARNING, entryPath);
    return kZipLowSpace;
  }
  UnicodeString folder, name;
  SplitMemberPath(entryPath, folder, name);
  const UnicodeString target = targetFolder.empty() ? UnicodeString(u".") : targetFolder;
  // Staging inside the target folder lets the finished file be moved by a rename, so a
  // half-written file does not appear under the final name.
  const UnicodeString staging = platform::MakeNewFolder(target, u".zkx-");
  if (staging.empty()) {
    ZipLog(__LINE__, u"TZip::Extract", u"Staging folder failed!", LOG_ERROR, target,
           int32_t(platform::GetLastError()));
    return kZipFailed;
  }
  missing_ = false;
  const TZipEntry* listed = Find(entryPath);
  // Without an earlier List, or when the entry is not in it, the size is unknown and goes
  // unchecked.
  const int64_t expectedSize = listed ? listed->Size : -1;
  int32_t rc;
  {
    ExtractionSlots().WaitFor();
    // The "e" command drops the member's folders: "a/b/c.txt" lands as "c.txt" directly in the
    // staging folder, where it is looked for below.
    rc = Run({"e", "-sccUTF-8", "-bd", "-p", "-y", "-spd", "-o" + Native(staging), "--", Native(archivePath_),
              Native(entryPath)},
             mode, false);
    ExtractionSlots().Release();
  }
  // In discard mode nothing is captured, so there only the exit code and the file check further
  // down decide.
  if (rc == 0 && mode != kZipModeDiscard) {
    if (output_.find("No files to process") != std::string::npos) rc = kZipFailed;
    else if (output_.find("Everything is Ok") == std::string::npos) rc = kZipFailed;
  }
  if (rc == 0) {
    // Only the expected entry is taken, and only a regular file of the listed size.
    const UnicodeString got = staging + u"/" + name;
    platform::FileEntryInfo info;
    if (!platform::QueryEntry(got, info) || !info.IsRegular || (expectedSize >= 0 && int64_t(info.Size) != expectedSize)) {
      ZipLog(__LINE__, u"TZip::Extract", u"Extracted file missing or not as listed!", LOG_WARNING, entryPath);
      // Lets ExtractFile tell this case, where the tool reported success but left no matching
      // file, from the other causes of kZipFailed.
      missing_ = true;
      rc = kZipFailed;
    } else if (const uint32_t e = platform::RenameReplace(got, target + u"/" + name)) {
      ZipLog(__LINE__, u"TZip::Extract", u"Extracted file cannot be put in place!", LOG_ERROR, entryPath, int32_t(e));
      rc = kZipFailed;
    }
  }
  // Reached after success and failure alike. A failed removal is logged but does not change the
  // result.
  if (const uint32_t e = platform::RemoveTree(staging))
    ZipLog(__LINE__, u"TZip::Extract", u"Staging folder removal failed!", LOG_WARNING, staging, int32_t(e));
  ZipLog(__LINE__, u"TZip::Extract", u"TZip::Extract exit", LOG_VERBOSE, entryPath);
  return rc;
}

int32_t TZip::ExtractRetry(const UnicodeString& entryPath, const UnicodeString& targetFolder, int32_t mode) {
  int32_t rc = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !SleepUnlessAborted(attempt == 1 ? 200 : 400, abort_)) return kZipAborted;
    rc = Extract(entryPath, targetFolder, mode);
    // Only exit code 2, the tool's fatal error, is tried again, after 200 and then 400 ms. Any
    // other result is final.
    if (rc != 2) break;
  }
  return rc;
}

// Adds a second layer of three attempts around ExtractRetry, so at worst the tool runs nine times.
// Low space and real exit codes end it at once.
int32_t TZip::ExtractFile(const UnicodeString& entryPath, const UnicodeString& targetFolder) {
  UnicodeString folder, name;
  SplitMemberPath(entryPath, folder, name);
  const UnicodeString expected = (targetFolder.empty() ? UnicodeString(u".") : targetFolder) + u"/" + name;
  int32_t rc = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && !SleepUnlessAborted(attempt == 1 ? 200 : 400, abort_)) return kZipAborted;
    rc = ExtractRetry(entryPath, targetFolder, kZipModeDiscard);
    // Tried again only when the tool succeeded but the file did not appear.
    if (!(rc == 0 || (rc == kZipFailed && missing_))) return rc;
    if (rc == 0 && platform::PathIsFile(expected)) return 0;
  }
  return kZipFailed;
}

// ---- module functions ----

int32_t ArchiveKind(const UnicodeString& path) {
  const UnicodeString ext = AnsiLowerCase(ExtractFileExt(path));
  if (ext.empty()) return 0;
  const UnicodeString key = ext + u"|";
  static const UnicodeString kind1 = u".7z|.tar|.xz|.wim|.zip|.cb7|.cbt|.cbz|";
  static const UnicodeString kind2 = u".ar|.arj|.gz|.bz2|.cab|.dmg|.iso|.lzh|.lzma|.msi|.rar|.cbr|";
  // The closing "|" in the key and the test of the character before the match allow whole
  // extensions only: ".ar|" does not match inside ".arj|". ".gz|" is found at 9 in the second
  // list, with "|" at 8. For "x.tar.gz" only ".gz" counts, giving 2.
  auto has = [&](const UnicodeString& list) {
    const size_t at = list.find(key);
    return at != UnicodeString::npos && (at == 0 || list[at - 1] == u'|');
  };
  if (has(kind1)) return 1;
  if (has(kind2)) return 2;
  return 0;
}

// Looks at the cache drive whatever folder is the target. If the free space cannot be read the
// answer is false, so extraction goes ahead. Exactly 50,000,000 free bytes still count as enough.
bool CacheDriveLowOnSpace() {
  platform::DiskSpace space;
  const UnicodeString cache = GetCacheDir();
  if (const uint32_t e = platform::QueryDiskSpace(cache, space)) {
    ZipLog(__LINE__, u"CacheDriveLowOnSpace", u"Free space unknown!", LOG_WARNING, cache, int32_t(e));
    return false;
  }
  return space.FreeBytes < 50000000ull;
}
