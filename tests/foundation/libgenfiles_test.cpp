/*
 * Tests the file helpers against real files in a temporary folder: reading attributes and times,
 * walking trees, deleting with or without the trash, copying, moving, linking and writing
 * shortcuts. The fixture points HOME and XDG_DATA_HOME into the test's own home folder, so
 * whatever is trashed lands where the test can look at it. Most tests build a small tree, call one
 * helper and then compare its return value, the files left on disk and sometimes the log. The
 * success value differs between helpers: many return an error code with 0 for success, while
 * several return false for success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "tests/common/fault_injection.h"
#include "tests/common/test_env.h"
#include "tests/common/unprivileged_rerun.h"

namespace fs = std::filesystem;
using ztest::ReadFileBytes;
using ztest::WriteFileBytes;

namespace {

// P and S convert between a native path and the UnicodeString form that the helpers take, so names
// with characters outside ASCII go through the same conversion both ways.
UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }
std::string S(const UnicodeString& s) { return platform::ToNativeName(s); }

// Maps each relative path to its content, so two snapshots are equal just when names, bytes,
// folders and link targets agree. Folders get a trailing slash and links an arrow before their
// target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are tested first because the tests for a regular file and a directory follow a link
    // and would record what it points to. The iterator does not descend into linked folders by
    // default.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = ReadFileBytes(it->path());
    else if (it->is_directory()) out[rel + "/"] = "";
  }
  return out;
}

class LibGenFilesTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    // The old values are kept so that TearDown can put them back; the environment belongs to the
    // whole process and would otherwise reach the tests that follow.
    for (const char* n : {"HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(n);
      saved_[n] = v ? v : "";
    }
    setenv("HOME", (home() / "user").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / "user/.local/share").c_str(), 1);
    fs::create_directories(home() / "user/.local/share");
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
    WithPlainLog::TearDown();
  }
  fs::path Trash() const { return home() / "user/.local/share/Trash"; }
  std::map<std::string, std::string> saved_;
};

TEST_F(LibGenFilesTest, FileInfoAndEntries) {
  WriteFileBytes(tmp() / "f", "12345");
  WIN32_FILE_ATTRIBUTE_DATA d;
  BY_HANDLE_FILE_INFORMATION h;
  uint64_t created = 0, written = 0, accessed = 0;
  // Starts at a value that is not success, so the check for 0 proves that the error was written.
  uint32_t error = 99;
  // Returns the size of the file, and -1 for a missing one, with the reason in the last parameter.
  // The second call shows that the outputs which are not wanted may be null.
  EXPECT_EQ(GetFileInfo(P(tmp() / "f"), &d, &h, &created, &written, &accessed, &error), 5);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(h.nNumberOfLinks, 1u);
  EXPECT_EQ(d.nFileSizeLow, 5u);
  EXPECT_EQ(written, FileTimeAsInt64(d.ftLastWriteTime));
  // The start of the Unix epoch counted in FILETIME units of 100 nanoseconds since 1601, so the
  // file has to be dated after 1970.
  EXPECT_GT(written, 116444736000000000ull);
  EXPECT_EQ(GetFileInfo(P(tmp() / "none"), &d, nullptr, nullptr, nullptr, nullptr, &error), -1);
  EXPECT_EQ(error, platform::ERROR_FILE_NOT_FOUND);

  // Times: write and access are set, the creation time cannot be.
  const uint64_t t = 133000000000000000ull;
  // All three times are passed and the result is still 0: that the creation time cannot be set is
  // not reported as an error.
  EXPECT_EQ(SetFileTimes(P(tmp() / "f"), &t, &t, &t), 0u);
  EXPECT_EQ(GetFileWriteTime(P(tmp() / "f")), t);
  int32_t unixWrite = 0;
  EXPECT_EQ(GetFileTimesUnix(P(tmp() / "f"), nullptr, &unixWrite, nullptr), 0u);
  // Subtracts the epoch offset and divides by ten million units per second: 16,555,264,000,000,000
  // becomes 1,655,526,400 seconds, which fits in 32 bits.
  EXPECT_EQ(unixWrite, int32_t((t - 116444736000000000ull) / 10000000));
  // A missing file gives the time 0, not an error code.
  EXPECT_EQ(GetFileWriteTime(P(tmp() / "none")), 0u);

  // A name of 300 characters keeps 260.
  WIN32_FIND_DATAW fd;
  const UnicodeString longName(300, u'n');
  SetFileEntry(fd, d, longName.c_str());
  // Compared with an explicit length because all 260 places hold characters and no terminating
  // zero remains.
  EXPECT_EQ(std::u16string(fd.cFileName, 260), UnicodeString(260, u'n'));
  EXPECT_EQ(fd.cAlternateFileName[0], 0);
  SetFileEntry(fd, d, nullptr);
  EXPECT_EQ(fd.cFileName[0], 0);
  EXPECT_EQ(SecondsToFileTimeUnits(3), 30000000u);
}

TEST_F(LibGenFilesTest, WalksSizesAndMasks) {
  fs::create_directories(tmp() / "walk" / "sub" / "deep");
  WriteFileBytes(tmp() / "walk" / "a.JPG", "aaaa");
  WriteFileBytes(tmp() / "walk" / "README", "rr");
  WriteFileBytes(tmp() / "walk" / "sub" / "b.jpg", "bbb");
  WriteFileBytes(tmp() / "walk" / "sub" / "deep" / "c.txt", "c");
  fs::create_directories(tmp() / "outside");
  // Large enough to stand out: entering the link would raise the size sum from 10 to 1010.
  WriteFileBytes(tmp() / "outside" / "big", std::string(1000, 'x'));
  fs::create_directory_symlink(tmp() / "outside", tmp() / "walk" / "link");
  // The top folder alone holds 4 + 2 bytes; the sub-folders add 3 + 1.
  EXPECT_EQ(DirSize(P(tmp() / "walk"), false), 6);
  EXPECT_EQ(DirSize(P(tmp() / "walk"), true), 10);  // the link is not entered
  EXPECT_EQ(DirSize(P(tmp() / "missing"), true), 0);

  std::vector<UnicodeString> files, folders;
  FindFilesRecursive(P(tmp() / "walk"), &files, &folders, 2147483647, u"*.*");
  std::vector<std::string> f, d;
  // The length of the root plus its slash, which leaves paths relative to the root.
  const size_t cut = (tmp() / "walk").string().size() + 1;
  for (auto& s : files) f.push_back(S(s).substr(cut));
  for (auto& s : folders) d.push_back(S(s).substr(cut));
  // A directory is listed in no guaranteed order, so both lists are sorted before they are
  // compared.
  std::sort(f.begin(), f.end());
  std::sort(d.begin(), d.end());
  // The mask *.* also takes README, which has no dot. The link to a folder appears among the files
  // and not among the folders, and nothing below it is listed.
  EXPECT_EQ(f, (std::vector<std::string>{"README", "a.JPG", "link", "sub/b.jpg", "sub/deep/c.txt"}));
  EXPECT_EQ(d, (std::vector<std::string>{"sub", "sub/deep"}));
  files.clear();
  // Depth 0 stays in the top folder, so sub/b.jpg is absent, and the mask ignores letter case, so
  // a.JPG matches.
  FindFilesRecursive(P(tmp() / "walk"), &files, nullptr, 0, u"*.jpg");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(S(files[0]), (tmp() / "walk" / "a.JPG").string());

  std::vector<UnicodeString> list = {P(tmp() / "walk" / "a.JPG"), P(tmp() / "walk" / "none")};
  // Each entry gets its size, or the error code if it cannot be read; one missing file does not
  // stop the rest.
  AppendFileSizes(list, u"|");
  EXPECT_EQ(S(list[0]), (tmp() / "walk" / "a.JPG").string() + "|4");
  EXPECT_EQ(S(list[1]), (tmp() / "walk" / "none").string() + "|Error=2");
  list = {u"/base/x/y"};
  // The number is the one-based position of the first character to keep: in "/base/x/y" the x is
  // the seventh.
  StripListPrefix(list, 7, u"rel/");
  EXPECT_EQ(list[0], u"rel/x/y");

  EXPECT_TRUE(IsReparsePoint(P(tmp() / "walk" / "link")));
  EXPECT_FALSE(IsReparsePoint(P(tmp() / "walk" / "sub")));
  // The file itself is no link, but a folder above it is, and that is enough.
  EXPECT_TRUE(IsUnderReparsePoint(P(tmp() / "walk" / "link" / "big")));
  EXPECT_FALSE(IsUnderReparsePoint(P(tmp() / "walk" / "sub" / "deep")));
  EXPECT_TRUE(DirMissingOrEmpty(P(tmp() / "missing")));
  fs::create_directory(tmp() / "empty");
  EXPECT_TRUE(DirMissingOrEmpty(P(tmp() / "empty")));
  EXPECT_FALSE(DirMissingOrEmpty(P(tmp() / "walk")));
}

TEST_F(LibGenFilesTest, FindBytes) {
  WriteFileBytes(tmp() / "b", std::string("xxABCxABCD"));
  // The search has to give up the partial match ABC at offset 2 and go on to the full one at 6.
  EXPECT_EQ(FindBytesInFile(P(tmp() / "b"), "ABCD"), 6);
  EXPECT_EQ(FindBytesInFile(P(tmp() / "b"), "AB"), 2);
  // An empty pattern matches at the start. A pattern longer than the 10 bytes of the file and a
  // missing file both give -1, so the result does not tell them apart from a pattern that was not
  // found.
  EXPECT_EQ(FindBytesInFile(P(tmp() / "b"), ""), 0);
  EXPECT_EQ(FindBytesInFile(P(tmp() / "b"), "nope"), -1);
  EXPECT_EQ(FindBytesInFile(P(tmp() / "b"), std::string(11, 'x')), -1);
  EXPECT_EQ(FindBytesInFile(P(tmp() / "missing"), "x"), -1);
}

TEST_F(LibGenFilesTest, DeleteDirTreeKeepsWhatLinksPointTo) {
  fs::create_directories(tmp() / "other" / "inside");
  WriteFileBytes(tmp() / "other" / "inside" / "precious", "keep me");
  // Taken before any deletion and compared after each one, so a change to a linked folder or file
  // would show in names or bytes.
  const auto other = Snapshot(tmp() / "other");
  // The same tree is deleted for good first and into the trash second. The list of trashed names
  // below therefore comes from the second round alone.
  for (bool toTrash : {false, true}) {
    const fs::path t = tmp() / (toTrash ? "t1" : "t0");
    fs::create_directories(t / "a" / "b");
    WriteFileBytes(t / "a" / "b" / "f1", "1");
    WriteFileBytes(t / "a" / "f2", "2");
    WriteFileBytes(t / "ro", "3");
    ::chmod((t / "ro").c_str(), 0444);
    // A link to a folder and a link to a file both sit inside the tree; removing them must not
    // touch what they lead to.
    fs::create_directory_symlink(tmp() / "other", t / "a" / "junction");
    fs::create_symlink(tmp() / "other" / "inside" / "precious", t / "filelink");
    EXPECT_EQ(DeleteDirTree(P(t), toTrash), 0);
    EXPECT_FALSE(fs::exists(t));
    EXPECT_EQ(Snapshot(tmp() / "other"), other);
  }
  // To-trash mode trashed every file (and the file link), none of the folders.
  std::vector<std::string> trashed;
  for (const auto& e : fs::directory_iterator(Trash() / "files")) trashed.push_back(e.path().filename().string());
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{"f1", "f2", "filelink", "ro"}));
  // A missing folder is an error for the caller, while an empty one is removed with 0.
  EXPECT_EQ(DeleteDirTree(P(tmp() / "missing"), false), int32_t(platform::ERROR_PATH_NOT_FOUND));
  fs::create_directory(tmp() / "empty");
  EXPECT_EQ(DeleteDirTree(P(tmp() / "empty"), false), 0);
  EXPECT_FALSE(fs::exists(tmp() / "empty"));
  // A link given as the folder: the link goes, its target stays whole.
  fs::create_directory_symlink(tmp() / "other", tmp() / "top");
  EXPECT_EQ(DeleteDirTree(P(tmp() / "top"), false), 0);
  EXPECT_FALSE(fs::is_symlink(tmp() / "top"));
  EXPECT_EQ(Snapshot(tmp() / "other"), other);
}

// A folder swapped for a link between listing and entering is removed as a link.
TEST_F(LibGenFilesTest, LinkSwappedInMidWalkIsNotEntered) {
  fs::create_directories(tmp() / "precious");
  WriteFileBytes(tmp() / "precious" / "p", "keep");
  fs::create_directories(tmp() / "tree" / "swapme");
  WriteFileBytes(tmp() / "tree" / "swapme" / "f", "f");
  {
    ztest::FaultInjector faults;
    // Makes the swap happen at a fixed moment: when the folder is opened, after it has been
    // listed, it is moved away and a link to precious takes its name. A walk that trusted the
    // listing would then delete inside precious.
    faults.HookAt(ztest::Call::Open, 1, [&] {
      fs::rename(tmp() / "tree" / "swapme", tmp() / "moved");
      fs::create_directory_symlink(tmp() / "precious", tmp() / "tree" / "swapme");
    }, "swapme");
    EXPECT_EQ(DeleteDirTree(P(tmp() / "tree"), false), 0);
  }
  // The scope above has closed, so the hook no longer applies to the file operations of these
  // checks.
  EXPECT_FALSE(fs::exists(tmp() / "tree"));
  EXPECT_EQ(ReadFileBytes(tmp() / "precious" / "p"), "keep");
  // The original folder now lies outside the tree, so its file survives too.
  EXPECT_EQ(ReadFileBytes(tmp() / "moved" / "f"), "f");
}

TEST_F(LibGenFilesTest, ShellDeleteFilesReportsWhatDidNotReachTheTrash) {
  WriteFileBytes(tmp() / "a", "a");
  WriteFileBytes(tmp() / "ro", "r");
  ::chmod((tmp() / "ro").c_str(), 0444);
  fs::create_directory(tmp() / "dir");
  // Without take-all a read-only file is left out.
  EXPECT_EQ(ShellDeleteFiles({P(tmp() / "a"), P(tmp() / "ro")}, false, true, 0x14), 0);
  EXPECT_FALSE(fs::exists(tmp() / "a"));
  // The file left out is no failure: the call above returned 0 although this one remained.
  EXPECT_TRUE(fs::exists(tmp() / "ro"));
  // A folder and a missing file fail with their codes; the file between them is trashed.
  WriteFileBytes(tmp() / "b", "b");
  // Two entries fail with different reasons, and the code returned is that of the folder, the
  // first of them. The remaining files are still handled after a failure.
  EXPECT_EQ(ShellDeleteFiles({P(tmp() / "dir"), P(tmp() / "b"), P(tmp() / "none")}, true, true, 0x14),
            HResultFromWin32(platform::ERROR_DIRECTORY));
  EXPECT_TRUE(fs::is_directory(tmp() / "dir"));
  EXPECT_FALSE(fs::exists(tmp() / "b"));
  EXPECT_EQ(ReadFileBytes(Trash() / "files" / "b"), "b");
  EXPECT_NE(LogText().find("Move to trash failed!"), std::string::npos);
  // For good.
  EXPECT_EQ(ShellDeleteFiles({P(tmp() / "ro")}, true, false, 0x14), 0);
  EXPECT_FALSE(fs::exists(tmp() / "ro"));
  // An empty list is success with nothing to do.
  EXPECT_EQ(ShellDeleteFiles({}, true, true, 0x14), 0);
}

TEST_F(LibGenFilesTest, DeleteEmptyDirsCountsAndKeepsFilledOnes) {
  // A chain where b becomes empty once c is gone, and a once b is gone, so the folders have to be
  // removed from the bottom up.
  fs::create_directories(tmp() / "e" / "a" / "b" / "c");
  fs::create_directories(tmp() / "e" / "d");
  fs::create_directories(tmp() / "e" / "full" / "x");
  WriteFileBytes(tmp() / "e" / "full" / "x" / "file", "f");
  fs::create_directories(tmp() / "target");
  fs::create_directory_symlink(tmp() / "target", tmp() / "e" / "link");
  // The folders full and x stay because of the file in x. The starting folder itself is neither
  // counted nor removed, and a link to an empty folder is not treated as an empty folder.
  EXPECT_EQ(DeleteEmptyDirs(P(tmp() / "e"), false), 4);  // c, b, a, d
  EXPECT_TRUE(fs::exists(tmp() / "e" / "full" / "x" / "file"));
  EXPECT_TRUE(fs::is_symlink(tmp() / "e" / "link"));
  EXPECT_TRUE(fs::is_directory(tmp() / "target"));
  EXPECT_TRUE(fs::is_directory(tmp() / "e"));
  EXPECT_EQ(DeleteEmptyDirs(P(tmp() / "missing"), false), -1);
}

TEST_F(LibGenFilesTest, DeleteFilesFromDirLimitsUnderEveryFlagCombination) {
  // Sizes 10, 20, 30; write times 1000, 2000, 3000 seconds into the FILETIME epoch scale.
  const uint64_t base = 130000000000000000ull;
  struct File { const char* name; size_t size; uint64_t time; };
  // The sizes and times rise together, and the values used as limits below are those of the middle
  // file, so each case also tests what happens at the limit itself. Neighbouring times are 1,000
  // FILETIME units apart.
  const File files[] = {{"s", 10, base + 1000}, {"m", 20, base + 2000}, {"l", 30, base + 3000}};
  // Builds the folder anew for each case, since the case before deleted part of it. The same three
  // files are put in a sub-folder to show whether a call went down into it.
  auto make = [&]() {
    fs::remove_all(tmp() / "d");
    fs::create_directories(tmp() / "d" / "sub");
    for (const auto& f : files) {
      for (const fs::path& dir : {tmp() / "d", tmp() / "d" / "sub"}) {
        WriteFileBytes(dir / f.name, std::string(f.size, 'x'));
        // Set after writing, because writing the content would set the time to now.
        SetFileTimes(P(dir / f.name), nullptr, &f.time, &f.time);
      }
    }
  };
  // Joins the names of the surviving files in the fixed order s, m, l, so one short text describes
  // the result.
  auto left = [&](const fs::path& dir) {
    std::string out;
    for (const auto& f : files)
      if (fs::exists(dir / f.name)) out += f.name;
    return out;
  };
  // The largest size switches the size test off; for the age test the value 0 does the same.
  const int64_t off = 9223372036854775807LL;
  struct Case { int64_t size, time; bool smaller, older; const char* kept; };
  // The flag smaller picks the side of the size limit that is deleted, and older does so for the
  // time limit. In the last case s goes because 10 is below 20, l goes because it is newer than
  // the middle time, and m equals both limits and stays.
  const Case cases[] = {
      // Both tests off: nothing goes, whatever the flags.
      {off, 0, false, false, "sml"}, {off, 0, false, true, "sml"},
      {off, 0, true, false, "sml"}, {off, 0, true, true, "sml"},
      // The size test alone; a file at the limit stays.
      {20, 0, true, false, "ml"}, {20, 0, false, false, "sm"},
      // The age test alone.
      {off, int64_t(base + 2000), false, true, "ml"}, {off, int64_t(base + 2000), false, false, "sm"},
      // Either test deletes.
      {20, int64_t(base + 2000), true, false, "m"},
  };
  for (const auto& c : cases) {
    make();
    // False means that no deletion failed; a missing folder gives true further down.
    EXPECT_FALSE(DeleteFilesFromDir(P(tmp() / "d"), c.size, c.time, c.smaller, c.older, false));
    EXPECT_EQ(left(tmp() / "d"), c.kept) << c.size << " " << c.time << " " << c.smaller << c.older;
    // Without recursion the sub-folder keeps all three files.
    EXPECT_EQ(left(tmp() / "d" / "sub"), "sml");
  }
  make();
  EXPECT_FALSE(DeleteFilesFromDir(P(tmp() / "d"), 20, 0, true, false, true));
  EXPECT_EQ(left(tmp() / "d" / "sub"), "ml");
  EXPECT_TRUE(DeleteFilesFromDir(P(tmp() / "missing"), 20, 0, true, false, true));
}

// A folder of many sub-folders (walked by a few threads): every sub-folder and what lies below
// it is purged, and the files that cannot be deleted are logged in the order of the folder's
// own listing.
TEST_F(LibGenFilesTest, DeleteFilesFromDirReachesEverySubFolderAndLogsFailuresInWalkOrder) {
  {
    std::string skip;
    // The test depends on permissions that do not bind a privileged user. When the helper returns
    // false the body must not run here: a reason in skip marks the test as skipped, and without
    // one it simply returns.
    if (!ztest::UnprivilegedOrRerun(tmp() / "unprivileged", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  const fs::path d = tmp() / "many";
  for (int k = 0; k < 150; ++k) {
    const fs::path sub = d / ("s" + std::to_string(k));
    fs::create_directories(sub / "inner");
    WriteFileBytes(sub / "big", std::string(200, 'b'));
    WriteFileBytes(sub / "small", "s");
    WriteFileBytes(sub / "inner" / "big", std::string(200, 'b'));
  }
  WriteFileBytes(d / "big", std::string(200, 'b'));
  // Every tenth sub-folder refuses the deletion of its files.
  std::vector<std::string> locked;
  // Collects the paths in the order the directory iterator gives them, as the log is expected to
  // follow that same listing order.
  for (const auto& e : fs::directory_iterator(d)) {
    const std::string name = e.path().filename().string();
    // The test for a directory has to come first: the file named big is also in this folder, and
    // stoi would throw on what is left of its name.
    if (!e.is_directory() || std::stoi(name.substr(1)) % 10 != 0) continue;
    locked.push_back((e.path() / "big").string());
    // Removing a file needs write permission on its folder, so 0555 blocks big here. The folder
    // inner has its own permissions, so the file in it can still be deleted.
    ASSERT_EQ(::chmod(e.path().c_str(), 0555), 0);
  }
  // The limit is 100 and larger files go, so the 200-byte files are deleted and the one-byte files
  // stay. The result is true because the locked folders caused failures.
  EXPECT_TRUE(DeleteFilesFromDir(P(d), 100, 0, false, false, true));
  // Gives write permission back, without which the temporary folder could not be cleaned up.
  for (const auto& e : fs::directory_iterator(d)) ::chmod(e.path().c_str(), 0755);
  EXPECT_FALSE(fs::exists(d / "big"));
  for (int k = 0; k < 150; ++k) {
    const fs::path sub = d / ("s" + std::to_string(k));
    // Just the 15 folders whose number is a multiple of ten keep their large file.
    EXPECT_EQ(fs::exists(sub / "big"), k % 10 == 0) << sub;
    EXPECT_TRUE(fs::exists(sub / "small")) << sub;
    EXPECT_FALSE(fs::exists(sub / "inner" / "big")) << sub;
  }
  const std::string log = LogText();
  size_t at = 0;
  for (const std::string& path : locked) {
    // Each search starts where the one before ended, so a path logged too early is not found and
    // the order is tested along with the presence.
    const size_t found = log.find("Dump: [" + path + "]", at);
    ASSERT_NE(found, std::string::npos) << path << " not logged after the one before\n" << log;
    at = found;
  }
  // The paths were found above; the equal count rules out failures logged for other files or
  // logged twice.
  EXPECT_EQ(LogCount("File deletion failed!"), locked.size());
}

TEST_F(LibGenFilesTest, DeleteDirContentAndRetries) {
  fs::create_directories(tmp() / "c" / "sub" / "x");
  WriteFileBytes(tmp() / "c" / "f", "f");
  WriteFileBytes(tmp() / "c" / "sub" / "x" / "g", "g");
  // The first flag removes the sub-folders with all they hold, the second the files directly in
  // the folder. The folder itself stays in both cases, and false means success.
  EXPECT_FALSE(DeleteDirContent(P(tmp() / "c"), true, false));
  EXPECT_FALSE(fs::exists(tmp() / "c" / "sub"));
  EXPECT_TRUE(fs::exists(tmp() / "c" / "f"));
  EXPECT_FALSE(DeleteDirContent(P(tmp() / "c"), false, true));
  EXPECT_TRUE(fs::is_empty(tmp() / "c"));
  EXPECT_TRUE(DeleteDirContent(P(tmp() / "missing"), true, true));

  const uint64_t t0 = platform::GetTickCount64();
  EXPECT_EQ(DeleteFileRetry(P(tmp() / "missing"), 0, 100), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFileRetry(P(tmp() / "missing"), 2, 50), platform::ERROR_FILE_NOT_FOUND);
  // The first call has no retries and need not wait. The second tries again twice, and the
  // original error still comes back after the last attempt.
  EXPECT_GE(platform::GetTickCount64() - t0, 200u);  // two waits of 2 x 50 ms
  // The two calls at the top emptied this folder, which is what allows it to be removed.
  EXPECT_EQ(RemoveDirRetry(P(tmp() / "c"), 1, 1), 0u);
}

TEST_F(LibGenFilesTest, UniqueNames) {
  WriteFileBytes(tmp() / "b.txt", "");
  const std::string b = (tmp() / "b").string();
  // The second argument decides whether the folder stays in front of the name. Counting starts at
  // 2, and the number goes before the extension.
  EXPECT_EQ(S(UniqueFileName(P(tmp() / "b.txt"), true)), b + " (2).txt");
  EXPECT_EQ(S(UniqueFileName(P(tmp() / "b.txt"), false)), "b (2).txt");
  fs::create_directory(tmp() / "b (2).txt");                          // a folder counts
  fs::create_symlink(tmp() / "nowhere", tmp() / "b (3).txt");         // a dangling link too
  EXPECT_EQ(S(UniqueFileName(P(tmp() / "b.txt"), true)), b + " (4).txt");
  // No file named b exists, and still a number is added: UniqueFileName does not try the name it
  // was given, unlike UniqueFileNameIfExists below, which returns a free name unchanged.
  EXPECT_EQ(S(UniqueFileName(P(tmp() / "b"), true)), b + " (2)");
  // A leading dot starts no extension, so the number goes to the end of the name.
  EXPECT_EQ(S(UniqueFileName(P(tmp() / ".bashrc"), false)), ".bashrc (2)");
  EXPECT_EQ(S(UniqueFileNameIfExists(P(tmp() / "free.txt"), false)), "free.txt");
  EXPECT_EQ(S(UniqueFileNameIfExists(P(tmp() / "free.txt"), true)), (tmp() / "free.txt").string());
}

TEST_F(LibGenFilesTest, CopiesNeverOverwriteSilently) {
  WriteFileBytes(tmp() / "src", "source");
  // Creates both missing folders on the way. The last argument forbids replacing an existing
  // target, as the next calls show with true and then false.
  EXPECT_EQ(CopyFileForceDir(P(tmp() / "src"), P(tmp() / "new" / "deep" / "dst"), true), 0u);
  EXPECT_EQ(ReadFileBytes(tmp() / "new" / "deep" / "dst"), "source");
  WriteFileBytes(tmp() / "new" / "deep" / "dst", "changed");
  EXPECT_EQ(CopyFileForceDir(P(tmp() / "src"), P(tmp() / "new" / "deep" / "dst"), true), platform::ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFileBytes(tmp() / "new" / "deep" / "dst"), "changed");
  EXPECT_EQ(CopyFileForceDir(P(tmp() / "src"), P(tmp() / "new" / "deep" / "dst"), false), 0u);
  EXPECT_EQ(ReadFileBytes(tmp() / "new" / "deep" / "dst"), "source");
  EXPECT_EQ(CopyFileForceDir(P(tmp() / "missing"), P(tmp() / "x" / "y"), true), platform::ERROR_FILE_NOT_FOUND);
  // The source is looked at before the target folders are made, so a failed copy leaves no empty
  // folder.
  EXPECT_FALSE(fs::exists(tmp() / "x"));

  const std::string big(1000000, 'q');
  WriteFileBytes(tmp() / "big", big);
  EXPECT_EQ(CopyFileRaw(P(tmp() / "big"), P(tmp() / "raw")), 0u);
  // Compared inside EXPECT_TRUE so that a failure does not print a million characters.
  EXPECT_TRUE(ReadFileBytes(tmp() / "raw") == big);
  // CopyFileRaw has no argument to allow replacing, so an existing target is refused and keeps its
  // content.
  EXPECT_EQ(CopyFileRaw(P(tmp() / "src"), P(tmp() / "raw")), platform::ERROR_FILE_EXISTS);
  EXPECT_TRUE(ReadFileBytes(tmp() / "raw") == big);
}

TEST_F(LibGenFilesTest, ShellFileOperationCollisions) {
  fs::create_directories(tmp() / "in");
  fs::create_directories(tmp() / "out");
  WriteFileBytes(tmp() / "in" / "a", "a");
  WriteFileBytes(tmp() / "in" / "b", "b");
  WriteFileBytes(tmp() / "out" / "b", "old b");
  const std::vector<UnicodeString> src = {P(tmp() / "in" / "a"), P(tmp() / "in" / "b")};
  // The target at an index belongs to the source at the same index. The first lies in a folder
  // that does not exist yet, and the second is taken, so one call covers both a new folder and a
  // collision.
  const std::vector<UnicodeString> dst = {P(tmp() / "out" / "new" / "a"), P(tmp() / "out" / "b")};
  // The default question answers "no": the colliding item fails, the other is copied.
  EXPECT_EQ(ShellFileOperation(1, src, dst, false, FOF_MULTIDESTFILES | FOF_NOCONFIRMMKDIR), 1);
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "new" / "a"), "a");
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "b"), "old b");
  // Cancel stops the operation.
  auto old = SetCollisionQuestion([](const UnicodeString&, const UnicodeString&) { return 2; });
  // The answer 2 ends the operation with 1223, the Windows code for an operation cancelled by the
  // user, which sets it apart from the 1 of a failed item.
  EXPECT_EQ(ShellFileOperation(1, {src[1]}, {dst[1]}, false, FOF_MULTIDESTFILES), 1223);
  // "Yes" replaces with the whole copy.
  SetCollisionQuestion([](const UnicodeString&, const UnicodeString&) { return 1; });
  EXPECT_EQ(ShellFileOperation(1, {src[1]}, {dst[1]}, false, FOF_MULTIDESTFILES), 0);
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "b"), "b");
  // The question is shared by later calls, so the one saved above is put back.
  SetCollisionQuestion(old);
  // Rename on collision takes a unique name.
  EXPECT_EQ(ShellFileOperation(1, {src[1]}, {dst[1]}, false, FOF_MULTIDESTFILES | FOF_RENAMEONCOLLISION), 0);
  // The extension-less name gets its number at the end, and the file b itself is not touched.
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "b (2)"), "b");
  // A move skips read-only sources unless asked; nothing left to do is 0.
  ::chmod((tmp() / "in" / "a").c_str(), 0444);
  EXPECT_EQ(ShellFileOperation(0, {src[0]}, {P(tmp() / "out" / "moved")}, false, FOF_MULTIDESTFILES), 0);
  // The move returned 0 and the read-only source is still in place: a skipped item does not count
  // as failed. With the fifth argument true, the same move goes through.
  EXPECT_TRUE(fs::exists(tmp() / "in" / "a"));
  EXPECT_EQ(ShellFileOperation(0, {src[0]}, {P(tmp() / "out" / "moved")}, true, FOF_MULTIDESTFILES), 0);
  EXPECT_FALSE(fs::exists(tmp() / "in" / "a"));
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "moved"), "a");
  // Rename never replaces; delete with undo goes to the trash.
  EXPECT_EQ(ShellFileOperation(3, {P(tmp() / "out" / "moved")}, {P(tmp() / "out" / "b")}, true, 0), 1);
  EXPECT_EQ(ReadFileBytes(tmp() / "out" / "b"), "b");
  EXPECT_EQ(ShellFileOperation(2, {P(tmp() / "out" / "moved")}, {}, true, FOF_ALLOWUNDO), 0);
  EXPECT_EQ(ReadFileBytes(Trash() / "files" / "moved"), "a");
}

TEST_F(LibGenFilesTest, Links) {
  fs::create_directory(tmp() / "probe");
  EXPECT_EQ(CanCreateSymbolicLink(P(tmp() / "probe"), 0), 0u);
  // The probe has to leave nothing behind in the folder it tried.
  EXPECT_TRUE(fs::is_empty(tmp() / "probe"));
  WriteFileBytes(tmp() / "t", "t");
  // The link comes first and its target second, for both kinds of link. A second call with the
  // same name fails and does not replace the link.
  EXPECT_EQ(CreateSymbolicLink(P(tmp() / "s"), P(tmp() / "t"), 0), 0u);
  EXPECT_EQ(CreateSymbolicLink(P(tmp() / "s"), P(tmp() / "t"), 0), platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateHardLink(P(tmp() / "h"), P(tmp() / "t")), 0u);
  EXPECT_EQ(CreateHardLink(P(tmp() / "h"), P(tmp() / "t")), platform::ERROR_ALREADY_EXISTS);
}

TEST_F(LibGenFilesTest, ShortcutsAreValidLinkFiles) {
  // Names that need care in a URL or in a file made of lines: blanks, a percent sign, characters
  // of several UTF-8 bytes, and a line feed.
  const std::string targets[] = {"with blanks.jpg", "100%.jpg", "été Ω.jpg", "new\nline.jpg"};
  // The validator is an external program, so its part of the test runs just where it is installed.
  const bool validator = !platform::FindOnPath("desktop-file-validate").empty();
  int i = 0;
  for (const auto& t : targets) {
    const fs::path target = tmp() / t;
    WriteFileBytes(target, "x");
    const fs::path link = tmp() / ("link" + std::to_string(i++) + ".jpg");
    // False means that the shortcut was written. With true as the last argument the extension is
    // replaced, so link0.jpg becomes link0.desktop; with false, further down, .desktop is added
    // after .jpg.
    EXPECT_FALSE(CreateShortCut(P(link), P(target), true));
    const fs::path file = link.parent_path() / (link.stem().string() + ".desktop");
    const std::string text = ReadFileBytes(file);
    EXPECT_NE(text.find("Type=Link\n"), std::string::npos);
    // The URL reads back as the target's path.
    const size_t at = text.find("URL=file://");
    ASSERT_NE(at, std::string::npos);
    std::string url = text.substr(at + 11, text.find('\n', at) - at - 11), decoded;
    for (size_t k = 0; k < url.size(); ++k) {
      if (url[k] == '%') {
        // The two hex digits after the percent sign give one byte, as %20 gives a blank, and k
        // then moves past them. A character of several bytes is put together again byte by byte.
        decoded += char(std::stoi(url.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else {
        decoded += url[k];
      }
    }
    EXPECT_EQ(decoded, target.string());
    if (validator) {
      std::string out;
      EXPECT_EQ(platform::RunProcessOutput({"desktop-file-validate", file.string()}, out), 0) << out << text;
    }
    // A second one never replaces the first.
    EXPECT_TRUE(CreateShortCut(P(link), P(target), true));
  }
  EXPECT_FALSE(CreateShortCut(P(tmp() / "photo.jpg"), P(tmp() / targets[0]), false));
  EXPECT_TRUE(fs::exists(tmp() / "photo.jpg.desktop"));
  // The message comes from the repeated creations in the loop, each of which was refused because
  // the shortcut already existed.
  EXPECT_NE(LogText().find("CreateShortCut failed!"), std::string::npos);
  // Placed last so that the checks which do not need the validator have run before the test is
  // marked as skipped.
  if (!validator) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
}

}  // namespace
