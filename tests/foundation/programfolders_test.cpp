/*
 * Checks where the program keeps its folders and how it creates them. Most tests compare a
 * getter's path with one built by hand below home(), the test's own home folder; others check
 * folders that are really made on disk, with their permissions and refusals. Environment variables
 * belong to the whole process, so a test that changes them first creates a ScopedEnv naming each
 * one. PrepareTempDir returns an error code with 0 for success, while CreateHexSubfolders returns
 * true on failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/ProgramFolders.h"
#include "platform/appdirs.h"
#include "platform/errors.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

class ProgramFoldersTest : public ztest::HermeticTest {};

std::string S(const UnicodeString& s) { return platform::ToUtf8(s); }

TEST_F(ProgramFoldersTest, PlacesAreBuiltBelowTheirBases) {
  const std::string h = home().string();
  struct Case { UnicodeString got; std::string want; };
  const Case cases[] = {
      {GetWorkingDir(), h + "/data"},
      {GetTempDir(), h + "/temp"},
      {GetTempDir(u"x"), h + "/temp/x"},
      {GetStorageDir(), h + "/data/Storage"},
      {GetCacheDir(), h + "/data/Cache"},
      {GetCacheDir(u"THUMB/Image"), h + "/data/Cache/THUMB/Image"},
      {LangFolder(), h + "/data/Exe/12.005/Lang/x64"},
      {GetMisc1Dir(), h + "/data/Exe/12.005/Misc1"},
      {GetUserLocalTempDir(), h + "/temp/446D4630-3000-4BBD-9A87-D65FA3D7030B"},
      {GetProgramFilesX86Dir(), ""},
      {GetProgramFiles64Dir(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(S(c.got), c.want);
  // Nothing was made on the way.
  EXPECT_FALSE(fs::exists(home() / "data"));
  EXPECT_FALSE(fs::exists(home() / "temp"));
}

TEST_F(ProgramFoldersTest, RegistryKeyKeepsBackslashes) {
  EXPECT_EQ(S(GetRegistryKey()), "Software\\Zelkora\\DuplicateFinder\\ZKW-DEMO");
}

// Sets or clears environment variables for the scope's duration.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // The value is copied because a later setenv may invalidate the pointer from getenv. The
      // flag keeps an unset variable apart from one set to an empty string, so that the destructor
      // removes the former.
      saved_.push_back({n, v ? v : "", v != nullptr});
    }
  }
  ~ScopedEnv() {
    for (const auto& s : saved_) {
      if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved { std::string name, value; bool had; };
  std::vector<Saved> saved_;
};

// Walks down the fallbacks: an absolute XDG_RUNTIME_DIR wins, a relative one is ignored in favour
// of TMPDIR, whose trailing slash is dropped, and /tmp comes last. The user id in the name keeps
// users apart in a shared folder.
TEST_F(ProgramFoldersTest, TempFolderWithoutOwnHomeIsPerUser) {
  ScopedEnv env{"ZELKORA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
  unsetenv("ZELKORA_HOME");
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(S(platform::UserTempFolder()), "/run/user/4242/zelkora-" + uid);
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(S(platform::UserTempFolder()), "/var/tmp/zelkora-" + uid);
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("TMPDIR");
  EXPECT_EQ(S(platform::UserTempFolder()), "/tmp/zelkora-" + uid);
}

TEST_F(ProgramFoldersTest, InstallFolderIsTheExecutables) {
  // The link is resolved to the real file, and cutting at the last slash leaves its folder without
  // a trailing slash.
  const std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(S(GetInstallDir()), exe.substr(0, exe.rfind('/')));
  EXPECT_EQ(S(LangArchivePath()), exe.substr(0, exe.rfind('/')) + "/Lang_x64.lib");
  EXPECT_EQ(S(GetMisc1LibPath()), exe.substr(0, exe.rfind('/')) + "/Misc1.lib");
}

TEST_F(ProgramFoldersTest, ArchiveToolFromZipFolderElsePath) {
  // No Zip folder beside the test program: the tool comes from PATH.
  const UnicodeString tool = Get7zExePath();
  const std::string t = S(tool);
  EXPECT_TRUE(t.ends_with("/7zz") || t.ends_with("/7z")) << t;
  ScopedEnv env{"PATH"};
  // The search path now names a folder this test never creates, so no tool can be found. The
  // getter then returns the Zip location even though nothing exists there.
  setenv("PATH", (tmp() / "empty").c_str(), 1);
  EXPECT_EQ(S(Get7zExePath()), S(GetInstallDir()) + "/Zip/7zz");
}

TEST_F(ProgramFoldersTest, TempFolderIsMadePrivateAndForeignOnesAreRefused) {
  ASSERT_EQ(PrepareTempDir(), 0u);
  struct stat st{};
  // lstat describes the entry itself, so a link in place of the folder would show up here.
  ASSERT_EQ(::lstat((home() / "temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(PrepareTempDir(), 0u);  // ours already

  ::chmod((home() / "temp").c_str(), 0755);
  // A folder open to others is refused, not tightened: its contents may already have been read or
  // changed.
  EXPECT_EQ(PrepareTempDir(), platform::ERROR_ACCESS_DENIED);
  // The old folder has to go first, as a link can't be created over an existing name. The link's
  // target has mode 0700, so the refusal comes from the link and not from the permissions.
  fs::remove(home() / "temp");
  fs::create_directory(tmp() / "elsewhere");
  ::chmod((tmp() / "elsewhere").c_str(), 0700);
  fs::create_directory_symlink(tmp() / "elsewhere", home() / "temp");
  EXPECT_EQ(PrepareTempDir(), platform::ERROR_ACCESS_DENIED);
}

TEST_F(ProgramFoldersTest, HexSubfolders) {
  const UnicodeString base = U((tmp() / "THUMB").string());
  // False means success. Two digits give 16 * 16 = 256 folders with upper-case names from 00 to
  // FF.
  EXPECT_FALSE(CreateHexSubfolders(base, 2));
  EXPECT_TRUE(fs::is_directory(tmp() / "THUMB" / "00"));
  EXPECT_TRUE(fs::is_directory(tmp() / "THUMB" / "A7"));
  EXPECT_TRUE(fs::is_directory(tmp() / "THUMB" / "FF"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp() / "THUMB"), fs::directory_iterator()), 256);
  EXPECT_FALSE(CreateHexSubfolders(base, 2));  // all there already
  ztest::WriteFileBytes(tmp() / "file", "x");
  // The parent is a regular file, so no folder can be made below it and the call reports failure.
  EXPECT_TRUE(CreateHexSubfolders(U((tmp() / "file" / "sub").string()), 1));
}

// The comparison is exact: a trailing slash, another letter case or a subfolder no longer matches.
TEST_F(ProgramFoldersTest, WorkingFolderAndTrashAreSkipped) {
  const UnicodeString w = GetWorkingDir();
  EXPECT_TRUE(IsWorkingDirOrRecycleBin(w));
  EXPECT_FALSE(IsWorkingDirOrRecycleBin(w + u"/"));
  EXPECT_FALSE(IsWorkingDirOrRecycleBin(UpperCase(w)));
  EXPECT_FALSE(IsWorkingDirOrRecycleBin(w + u"/Storage"));
}

TEST_F(ProgramFoldersTest, ArchiveKeyAndPasswordDefaults) {
  EXPECT_EQ(AddOnArchiveKey().size(), 370u);  // 371 bytes with the terminating zero
  EXPECT_EQ(AddOnArchivePassword().size(), 12u);
}

}  // namespace
