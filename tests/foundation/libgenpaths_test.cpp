/*
 * Checks the path helpers mostly through tables of inputs and expected answers, with the failing
 * input printed beside a mismatch. Splitting, comparing and joining are tested as plain text work.
 * Roots and trash folders also depend on mount points, so those tests first hand a made-up mount
 * table to a FakeSystem. System, trash and user folders depend on environment variables, which a
 * ScopedEnv sets for the length of a scope. Because the folder locations are cached, the cache has
 * to be dropped after each change of the environment, both on entry and on exit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "foundation/LibGenPaths.h"
#include "tests/common/fake_system.h"

namespace {

std::string S(const UnicodeString& s) { return platform::ToUtf8(s); }

// Sets (or, with nullopt, unsets) environment variables and forgets the cached locations;
// restores both at the end.
class ScopedEnv {
 public:
  // Variables that are not in the map keep the value the process already has, so a test must name
  // each one its answers depend on.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
    for (const auto& [k, v] : vars) {
      const char* old = std::getenv(k.c_str());
      // The old value is copied before setenv runs, because the pointer from getenv may no longer
      // be valid once the variable changes. An unset variable is kept as nullopt, which differs
      // from one set to an empty string.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    // Has to come after the loop: a lookup made between the reset and the last setenv could cache
    // locations from a half-changed environment.
    ResetSystemFolderLocations();
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
    // Without this second reset, later tests would still see the locations cached for this scope.
    ResetSystemFolderLocations();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// An ordinary user's environment. The unset XDG_CONFIG_HOME makes the default ~/.config apply, and
// the relative XDG_DATA_HOME has to be ignored in favour of ~/.local/share.
const std::map<std::string, std::optional<std::string>> kGuest = {
    {"HOME", "/home/guest"},         {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/home/guest/tmp"},
    {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", "relative/ignored"}};

TEST(Paths, SplittingTable) {
  const UnicodeString p = u"/home/guest/Pictures";
  // The leading slash counts as a part of its own: "/" is part 1, "home" part 2 and "guest" part
  // 3. Asking for more parts than exist gives the whole path, and zero or less gives nothing.
  EXPECT_EQ(PathFirstParts(p, 2), u"/home");
  EXPECT_EQ(PathFirstParts(p, 3), u"/home/guest");
  EXPECT_EQ(PathFirstParts(p, 1), u"/");
  EXPECT_EQ(PathFirstParts(p, 9), p);
  EXPECT_EQ(PathFirstParts(p, 0), u"");
  EXPECT_EQ(PathFirstParts(p, -2), u"");
  // The counterpart of PathFirstParts with the same counting: skipping 2 parts skips "/" and
  // "home". Here a count past the end gives an empty string, and zero or less gives the whole
  // path.
  EXPECT_EQ(PathAfterParts(p, 2), u"guest/Pictures");
  EXPECT_EQ(PathAfterParts(p, 9), u"");
  EXPECT_EQ(PathAfterParts(p, 0), p);
  EXPECT_EQ(PathAfterParts(p, -1), p);
  // A path that does not begin with a slash has no root part, so "#Phone" itself is part 1.
  EXPECT_EQ(PathAfterParts(u"#Phone/DCIM/a.jpg", 1), u"DCIM/a.jpg");
  // Each level removes one part from the end, and the root is the last to go: from "/a/b/c", 2
  // levels leave "/a", 3 leave "/", and 5 leave nothing.
  EXPECT_EQ(PathUpLevels(u"/a/b/c", 2), u"/a");
  EXPECT_EQ(PathUpLevels(u"/a/b/c", 3), u"/");
  EXPECT_EQ(PathUpLevels(u"/a/b/c", 5), u"");
  EXPECT_EQ(PathUpLevels(u"/a/b/c", 0), u"/a/b/c");
  EXPECT_EQ(PathUpLevels(u"/a/b/c", -4), u"/a/b/c");

  // One trailing slash is dropped before splitting, so "/a/b/" gives "/a/b" and "b". The split is
  // purely textual: ".." is not resolved, and of the doubled slash in "a//b" one stays with the
  // parent. The root has no parent and is its own last part.
  const struct {
    const char16_t* path;
    const char16_t* parent;
    const char16_t* last;
  } parts[] = {{u"/a", u"/", u"a"},         {u"/", u"", u"/"},          {u"/a/b", u"/a", u"b"},
               {u"/a/b/", u"/a/b", u"b"},   {u"abc", u"", u"abc"},       {u"", u"", u""},
               {u"a//b", u"a/", u"b"},      {u"/a/../b", u"/a/..", u"b"}, {u"//srv/share", u"//srv", u"share"},
               {u"#Phone/DCIM", u"#Phone", u"DCIM"}};
  for (const auto& c : parts) {
    EXPECT_EQ(ParentPath(c.path), c.parent) << S(c.path);
    EXPECT_EQ(LastPathPart(c.path), c.last) << S(c.path);
  }
}

TEST(Paths, RootsOfTheThreeKinds) {
  ztest::FakeSystem sys;
  // /home is a mount of its own here, so it and not "/" is the root of /home/guest/x.jpg.
  // "/homework" merely shares its letters, which shows that a mount point matches whole parts
  // only.
  sys.SetMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n");
  const struct {
    const char16_t* path;
    const char16_t* root;  // null: left as passed
  } cases[] = {{u"//server/share/dir", u"//server"},
               {u"//server", u"//server"},
               {u"//", u"//"},
               {u"#Phone/Card/DCIM", u"#Phone"},
               {u"#", u"#"},
               {u"/home/guest/x.jpg", u"/home"},
               {u"/homework", u"/"},
               {u"/", u"/"},
               {u"dir/x", nullptr},
               {u"", nullptr}};
  for (const auto& c : cases) {
    // PathRoot writes its answer through the second argument. The marker text shows the rows where
    // it must leave that argument alone, namely relative and empty paths.
    UnicodeString r = u"unchanged";
    PathRoot(c.path, r);
    EXPECT_EQ(r, c.root ? UnicodeString(c.root) : UnicodeString(u"unchanged")) << S(c.path);
  }
  EXPECT_TRUE(IsUncPath(u"//srv"));
  EXPECT_FALSE(IsUncPath(u"/srv"));
  EXPECT_FALSE(IsUncPath(u"/"));
  // True for exactly one leading slash. A second slash makes it a network path, and relative or
  // "#" paths have no drive.
  EXPECT_TRUE(HasDriveLetter(u"/"));
  EXPECT_TRUE(HasDriveLetter(u"/a"));
  EXPECT_FALSE(HasDriveLetter(u"//srv"));
  EXPECT_FALSE(HasDriveLetter(u"a/b"));
  EXPECT_FALSE(HasDriveLetter(u"#x"));
}

TEST(Paths, ComparisonsTable) {
  // Mode 0 asks for equal paths, mode 1 accepts b below a, and mode 2 does so too but refuses
  // equal paths. Other modes give false even for equal paths. "/ab" is not below "/a", as the
  // match has to end at a slash, and ignoring case also covers accented letters.
  const struct {
    const char16_t* a;
    const char16_t* b;
    int mode;
    bool caseSensitive;
    bool result;
  } cases[] = {{u"/a", u"/ab", 1, false, false},  {u"/a", u"/A/b", 1, false, true},
               {u"/a", u"/A/b", 1, true, false},  {u"/a", u"/a", 2, false, false},
               {u"/a", u"/a", 2, true, false},    {u"/a", u"/a/b", 2, true, true},
               {u"/a", u"/A", 0, false, true},    {u"/a", u"/A", 0, true, false},
               {u"/", u"/x/y", 1, true, true},    {u"/", u"/", 2, true, false},
               {u"/a", u"/a", 3, true, false},    {u"/a", u"/a", -1, true, false},
               {u"/\x00C9t\x00E9", u"/\x00E9T\x00C9/x", 1, false, true}};
  for (const auto& c : cases)
    EXPECT_EQ(ComparePaths(c.a, c.b, c.mode, c.caseSensitive), c.result)
        << S(c.a) << " " << S(c.b) << " mode " << c.mode << " case " << c.caseSensitive;

  // -1 means the first folder contains the second, 1 the reverse, 3 the same folder and 0 neither.
  // A trailing slash makes no difference, but letter case does: "/a/b" is unrelated to "/A".
  const struct {
    const char16_t* a;
    const char16_t* b;
    int result;
  } nesting[] = {{u"/a", u"/a/b", -1}, {u"/a/b/", u"/a", 1}, {u"/a/b", u"/A", 0}, {u"/a", u"/a/", 3},
                 {u"/a", u"/ab", 0},   {u"/", u"/x", -1},    {u"/", u"/", 3},     {u"", u"", 3}};
  for (const auto& c : nesting) EXPECT_EQ(CompareDirNesting(c.a, c.b), c.result) << S(c.a) << " " << S(c.b);

  EXPECT_EQ(CompareTextNoCase(u"abc", u"ABC"), 0);
  EXPECT_LT(CompareTextNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareTextNoCase(u"abcd", u"ABC"), 0);
  EXPECT_EQ(CompareTextNoCase(std::u16string_view(u"ab\0x", 4), u"AB"), 0);  // stops at NUL
  // Only the first n characters count: with 3 the differing fourth one is not seen, with 4 it is.
  // A limit beyond both ends compares the whole texts, so "ab" and "ABC" still differ.
  EXPECT_EQ(CompareTextNoCaseN(u"abcX", u"ABCy", 3), 0);
  EXPECT_NE(CompareTextNoCaseN(u"abcX", u"ABCy", 4), 0);
  EXPECT_EQ(CompareTextNoCaseN(u"ab", u"AB", 10), 0);
  EXPECT_NE(CompareTextNoCaseN(u"ab", u"ABC", 10), 0);
}

TEST(Paths, JoinNamesAndExtensions) {
  // Exactly one separator ends up between the two sides, whether none, one or both of them bring
  // it. If either side is empty the left one comes back as it is, so "" joined with "b" gives "".
  EXPECT_EQ(JoinWithSeparator(u"a/", u"/b", u'/'), u"a/b");
  EXPECT_EQ(JoinWithSeparator(u"a", u"b", u'/'), u"a/b");
  EXPECT_EQ(JoinWithSeparator(u"a/", u"b", u'/'), u"a/b");
  EXPECT_EQ(JoinWithSeparator(u"a", u"/b", u'/'), u"a/b");
  EXPECT_EQ(JoinWithSeparator(u"a", u"", u'/'), u"a");
  EXPECT_EQ(JoinWithSeparator(u"", u"b", u'/'), u"");
  EXPECT_EQ(UrlJoin(u"https://h/", u"/x"), u"https://h/x");

  // The explicit length of 7 keeps the NUL inside the text; without it the string would end at
  // "c".
  UnicodeString t(u"a:b/c\0d", 7);
  // With false only the NUL is replaced and the slash stays as a separator; with true the slash is
  // replaced as well. Both calls change a single character yet return 7, the length of the text.
  EXPECT_EQ(ReplaceInvalidFileNameChars(t, u'%', false), 7);
  EXPECT_EQ(t, u"a:b/c%d");
  EXPECT_EQ(ReplaceInvalidFileNameChars(t, u'%', true), 7);
  EXPECT_EQ(t, u"a:b%c%d");
  EXPECT_EQ(FindInvalidFileNameChar(u"name/x"), 4);
  EXPECT_EQ(FindInvalidFileNameChar(u"name?.txt"), -1);  // Windows-only characters are fine
  EXPECT_EQ(FindInvalidFileNameChar(UnicodeString(u"ab\0", 3)), 2);
  EXPECT_EQ(FindInvalidFileNameChar(u""), -1);

  // The extension includes its dot and is taken from the last part of the path, so the dot in the
  // folder "/a.b" does not count. A dot that begins the name does not start an extension either,
  // while a final dot is an extension by itself.
  const struct {
    const char16_t* path;
    const char16_t* ext;
  } exts[] = {{u"/a/b.JPG", u".JPG"}, {u"x.tar.gz", u".gz"}, {u".bashrc", u""}, {u"/h/.bashrc", u""},
              {u"/h/.a.b", u".b"},    {u"/a.b/c", u""},      {u"/a/b.", u"."},   {u"", u""}};
  for (const auto& c : exts) EXPECT_EQ(ExtractFileExt(c.path), c.ext) << S(c.path);
  EXPECT_EQ(ChangeFileExt(u"/a/b.lnk", u".desktop"), u"/a/b.desktop");
  // As .bashrc has no extension, the new one is appended instead of replacing the name.
  EXPECT_EQ(ChangeFileExt(u"/h/.bashrc", u".bak"), u"/h/.bashrc.bak");
}

TEST(Paths, SystemFolders) {
  ScopedEnv env(kGuest);
  // The user's own home, the temporary folders and the runtime folder are exempt from the system
  // rule, but the config and data folders inside the home are not. Other homes count as system.
  // Names match by whole parts, so /home/guestbook is not inside /home/guest and .configx is not
  // .config.
  const struct {
    const char16_t* path;
    bool system;
  } cases[] = {
      {u"/home/guest/Documents", false},
      {u"/home/guest", false},
      {u"/home/guest/.config/app", true},
      {u"/home/guest/.configx", false},
      {u"/home/guest/.local/share/Trash", true},  // relative XDG_DATA_HOME ignored
      {u"/home/guest/relative/ignored", false},
      {u"/home/guest/tmp/x", false},
      {u"/home/other/Pictures", true},
      {u"/home/guestbook", true},
      {u"/home", true},
      {u"/tmp/x", false},
      {u"/tmp", false},
      {u"/var/tmp/y", false},
      {u"/run/user/1000/doc", false},
      {u"/run/lock", true},
      {u"/proc/1", true},
      {u"/sys", true},
      {u"/dev/shm", true},
      {u"/boot/efi", true},
      {u"/usr/share/x", true},
      {u"/etc", true},
      {u"/opt/app", true},
      {u"/bin", true},
      {u"/sbin/x", true},
      {u"/lib64/x", true},
      {u"/lib", true},
      {u"/var/lib/dpkg", true},
      {u"/var/log", false},
      {u"/root", true},
      {u"/mnt/usb", false},
      {u"/media/guest/disk", false},
      {u"/", false},
      {u"/USR", false},  // exact
      {u"", false},
      {u"usr/lib", false},
      {u"//srv/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemFolder(c.path), c.system) << S(c.path);
}

TEST(Paths, SystemFoldersFollowTheEnvironment) {
  {
    ScopedEnv env({{"HOME", "/root"}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CONFIG_HOME", "/root/cfg"},
                   {"TMPDIR", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
    // /root counts as system for other users, but is exempt once it is the home folder.
    EXPECT_FALSE(IsSystemFolder(u"/root/photos"));
    EXPECT_TRUE(IsSystemFolder(u"/root/cfg/x"));
    // A set XDG_CONFIG_HOME replaces the default, so ~/.config becomes an ordinary folder.
    EXPECT_FALSE(IsSystemFolder(u"/root/.config/x"));
    EXPECT_TRUE(IsSystemFolder(u"/root/.local/share/x"));
    // With XDG_RUNTIME_DIR unset nothing exempts this path, and the rule for /run applies.
    EXPECT_TRUE(IsSystemFolder(u"/run/user/0/x"));
    EXPECT_TRUE(IsSystemFolder(u"/home/guest"));
  }
  {
    // The home folder is given with a trailing slash, which has to be removed before paths are
    // compared or returned.
    ScopedEnv env({{"HOME", "/home/guest/"}, {"XDG_DATA_HOME", "/home/guest/data"}, {"TMPDIR", "tmp"},
                   {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_TRUE(IsSystemFolder(u"/home/guest/data/x"));
    EXPECT_FALSE(IsSystemFolder(u"/home/guest/.local/share/x"));
    EXPECT_FALSE(IsSystemFolder(u"/home/guest/tmp"));
    EXPECT_EQ(GetUserFolder(), u"/home/guest");
  }
}

TEST(Paths, TrashFolders) {
  ztest::FakeSystem sys;
  sys.SetMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n");
  ScopedEnv env(kGuest);
  // Only the trash folder itself counts, not its contents. On a volume it has to sit directly in a
  // mount point: /media/usb qualifies, while /media and /media/usb/x do not. The name is
  // case-sensitive and is either .Trash or .Trash- followed by digits alone.
  const struct {
    const char16_t* path;
    bool trash;
  } cases[] = {{u"/home/guest/.local/share/Trash", true},
               {u"/home/guest/.local/share/Trash/files", false},
               {u"/home/guest/.local/share/trash", false},
               {u"/.Trash", true},
               {u"/.Trash-1000", true},
               {u"/media/usb/.Trash-1000", true},
               {u"/media/usb/.Trash", true},
               {u"/media/usb/.Trash-1000/files", false},
               {u"/media/usb/x/.Trash-1000", false},
               {u"/media/.Trash-1000", false},
               {u"/media/usb/.Trash-", false},
               {u"/media/usb/.Trash-10a", false},
               {u"/media/usb/.trash", false},
               {u"/media/usb/", false},
               {u"", false},
               {u".Trash", false}};
  for (const auto& c : cases) EXPECT_EQ(IsRecycleBinPath(c.path), c.trash) << S(c.path);
  // The same rule with folder and name passed separately; a trailing slash on the folder is
  // accepted.
  EXPECT_TRUE(IsRecycleBinDir(u"/media/usb", u".Trash-1000"));
  EXPECT_TRUE(IsRecycleBinDir(u"/media/usb/", u".Trash"));
  EXPECT_TRUE(IsRecycleBinDir(u"/", u".Trash-0"));
  EXPECT_FALSE(IsRecycleBinDir(u"/media", u".Trash"));
  EXPECT_FALSE(IsRecycleBinDir(u"/media/usb", u"Trash"));
}

TEST(Paths, UserFolders) {
  // Declared before the ScopedEnv, so it is destroyed after it: the variable is restored before
  // the folder it names goes away.
  ztest::TempDir cfg;
  ScopedEnv env({{"HOME", "/home/guest"}, {"XDG_CONFIG_HOME", cfg.str()}});
  EXPECT_EQ(GetUserFolder(), u"/home/guest");
  EXPECT_EQ(GetUserSubFolder(u"Music"), u"/home/guest/Music");
  EXPECT_EQ(GetDownloadsFolder(), u"/home/guest/Downloads");  // no user-dirs.dirs
  EXPECT_EQ(GetDesktopFolder(), u"/home/guest/Desktop");

  // Written after the lookups above and without a reset, so the next calls must read the file
  // again. For the download folder the relative path and the one starting with $USER are skipped,
  // which leaves "/data/dl/", returned without its last slash.
  ztest::WriteFileBytes(cfg.path() / "user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                        "XDG_DOWNLOAD_DIR=\"relative/junk\"\n"
                        "this is junk\n"
                        "XDG_DOWNLOAD_DIR=\"/data/dl/\"\n"
                        "XDG_DOWNLOAD_DIR=\"$USER/x\"\n"
                        "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(GetDesktopFolder(), u"/home/guest/Schreibtisch");
  EXPECT_EQ(GetDownloadsFolder(), u"/data/dl");

  // The flag chooses between a fixed identifier and a display name; the latter's wording is left
  // open and only has to be non-empty.
  EXPECT_EQ(ThisPcName(true), u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  EXPECT_FALSE(ThisPcName(false).empty());
  EXPECT_EQ(WindowsDir(), u"/usr");
}

}  // namespace
