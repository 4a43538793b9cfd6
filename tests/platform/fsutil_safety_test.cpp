/*
 * Exercises the file operations that could destroy data: rename, move, copy, link, remove, merge
 * and trash. A typical test builds a small tree under tmp(), calls one platform function, compares
 * its returned error code (0 is success), and then checks that contents, sources and neighbours
 * are as expected and that no ".zk-" temporary remains. Snapshot and Leftovers do much of that
 * comparing. FaultInjector makes a chosen system call fail, fall short or run a hook while it is
 * in scope, so its scope usually ends before the results are read back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "tests/common/fault_injection.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using ztest::ReadFileBytes;
using ztest::WriteFileBytes;

namespace {

// Takes the name in its native bytes, so names that are not UTF-8 can pass through the tests too.
UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

// Every regular file below `root` by relative path, with its bytes; links by their target.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so what a link points to is not
  // walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file and is_directory follow them: a link to a
    // folder would otherwise be recorded as a folder.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = ReadFileBytes(it->path());
    else if (it->is_directory()) out[rel + "/"] = "";
  }
  // Folders are entered with a trailing slash and no bytes, so a lost or added empty folder also
  // makes two snapshots differ.
  return out;
}

// Names of hidden temporary files left in a folder.
int Leftovers(const fs::path& folder) {
  // Looks at this folder alone, not below it; rfind with position 0 tests for the prefix.
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".zk-", 0) == 0) ++n;
  return n;
}

// Redirects HOME and XDG_DATA_HOME into the test's own home(), so that the trash tests fill a
// trash there and not the one of the user running them.
class SafetyTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    // The base goes first because home() is used below; TearDown runs in the reverse order.
    HermeticTest::SetUp();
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
    HermeticTest::TearDown();
  }
  std::map<std::string, std::string> saved_;
};

// Each destination kind that must never be replaced, for a file source.
enum class Dest { File, Folder, DanglingLink, HardLinkOfSource, Itself };

// Builds one kind of occupied destination and returns its path in dst. The source must already
// exist, since the hard link is made from it.
void MakeDest(const fs::path& dir, Dest kind, const fs::path& src, fs::path& dst) {
  switch (kind) {
    case Dest::File: dst = dir / "dst"; WriteFileBytes(dst, "old destination"); break;
    case Dest::Folder: dst = dir / "dst"; fs::create_directory(dst); WriteFileBytes(dst / "inner", "inner"); break;
    // The target does not exist, so a check that follows links would take this name for free.
    case Dest::DanglingLink: dst = dir / "dst"; fs::create_symlink(dir / "nowhere", dst); break;
    // A plain rename between two names of one file succeeds and does nothing, so this kind has to
    // be recognised to give an error.
    case Dest::HardLinkOfSource: dst = dir / "dst"; fs::create_hard_link(src, dst); break;
    case Dest::Itself: dst = src; break;
  }
}

TEST_F(SafetyTest, RenamesMovesAndCopiesNeverReplace) {
  // Expected codes per operation: a taken name is ERROR_ALREADY_EXISTS for rename and move but
  // ERROR_FILE_EXISTS for a copy. Renaming or moving a file onto itself succeeds without effect,
  // while copying onto itself is refused.
  struct Case { Dest dest; uint32_t rename, move, copy; };
  const Case cases[] = {
      {Dest::File, platform::ERROR_ALREADY_EXISTS, platform::ERROR_ALREADY_EXISTS, platform::ERROR_FILE_EXISTS},
      {Dest::Folder, platform::ERROR_ALREADY_EXISTS, platform::ERROR_ALREADY_EXISTS, platform::ERROR_FILE_EXISTS},
      {Dest::DanglingLink, platform::ERROR_ALREADY_EXISTS, platform::ERROR_ALREADY_EXISTS, platform::ERROR_FILE_EXISTS},
      {Dest::HardLinkOfSource, platform::ERROR_ALREADY_EXISTS, platform::ERROR_ALREADY_EXISTS, platform::ERROR_FILE_EXISTS},
      {Dest::Itself, 0, 0, platform::ERROR_FILE_EXISTS},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path dir = tmp() / ("c" + std::to_string(i++));
    fs::create_directory(dir);
    const fs::path src = dir / "src";
    WriteFileBytes(src, "source bytes");
    fs::path dst;
    MakeDest(dir, c.dest, src, dst);
    // One snapshot serves all three calls, because none of them may change anything in the folder,
    // even when it returns 0.
    const auto before = Snapshot(dir);
    EXPECT_EQ(platform::RenameNoReplace(P(src), P(dst)), c.rename) << i;
    EXPECT_EQ(platform::MoveNoReplace(P(src), P(dst)), c.move) << i;
    EXPECT_EQ(platform::CopyFileSafe(P(src), P(dst), false), c.copy) << i;
    EXPECT_EQ(Snapshot(dir), before) << "case " << i;
    EXPECT_EQ(Leftovers(dir), 0);
  }
}

TEST_F(SafetyTest, AskedReplacementIsWholeAndSourceKept) {
  const fs::path src = tmp() / "src", dst = tmp() / "dst";
  std::string big(3 << 20, 'x');
  // Marks the start of every 4096 bytes: 'a' at 0, 'o' at 4096 (4096 % 26 is 14), 'c' at 8192.
  // With uniform filler, a block copied to the wrong place could go unnoticed.
  for (size_t k = 0; k < big.size(); k += 4096) big[k] = char('a' + k % 26);
  WriteFileBytes(src, big);
  WriteFileBytes(dst, "old");
  ::chmod(src.c_str(), 0640);
  ::setxattr(src.c_str(), "user.tag", "v1", 2, 0);  // may be unsupported: then none is copied
  EXPECT_EQ(platform::CopyFileSafe(P(src), P(dst), true, true), 0u);
  // Compared with == inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(ReadFileBytes(dst) == big);
  EXPECT_TRUE(ReadFileBytes(src) == big);
  struct stat a{}, b{};
  ::stat(src.c_str(), &a);
  ::stat(dst.c_str(), &b);
  // Masked to the permission bits, since st_mode also carries the file type. The copy must have
  // the source's 0640, not the mode of the file it replaced.
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  char v[8] = {};
  // Reading the attribute back from the source shows whether the file system stored it; where it
  // did not, there is nothing to compare.
  if (::getxattr(src.c_str(), "user.tag", v, sizeof v) == 2) {
    EXPECT_EQ(::getxattr(dst.c_str(), "user.tag", v, sizeof v), 2);
    EXPECT_EQ(std::string(v, 2), "v1");
  }
  EXPECT_EQ(Leftovers(tmp()), 0);
}

// Opening a FIFO for reading normally waits for a writer, and none exists here, so an
// implementation that opens first and checks later would hang the test.
TEST_F(SafetyTest, SpecialFilesAreRefusedWithoutBlocking) {
  const fs::path fifo = tmp() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sock = tmp() / "sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The two devices fail in different ways if treated as files: reading /dev/null gives an empty
  // copy, and reading /dev/zero never reaches an end.
  for (const fs::path& p : {fifo, sock, fs::path("/dev/null"), fs::path("/dev/zero")}) {
    EXPECT_EQ(platform::CopyFileSafe(P(p), P(tmp() / "out"), false), platform::ERROR_NOT_SUPPORTED) << p;
    EXPECT_EQ(platform::CopyFileRawNew(P(p), P(tmp() / "out"), 4096, 0600), platform::ERROR_NOT_SUPPORTED) << p;
    EXPECT_FALSE(fs::exists(tmp() / "out"));
  }
  platform::FileIdentity id;
  EXPECT_TRUE(platform::QueryIdentity(P(fifo), id));  // a query never opens for reading
  ::close(s);
  // A folder as source has its own code, distinct from the one for special files.
  EXPECT_EQ(platform::CopyFileSafe(P(tmp()), P(tmp() / "out"), false), platform::ERROR_ACCESS_DENIED);
}

TEST_F(SafetyTest, EntriesDescribeThemselves) {
  fs::create_directory(tmp() / "d");
  WriteFileBytes(tmp() / "d" / "f", "12345");
  fs::create_directory_symlink(tmp() / "d", tmp() / "linkdir");
  fs::create_symlink(tmp() / "d" / "f", tmp() / "linkfile");
  WriteFileBytes(tmp() / ".hidden", "");
  WriteFileBytes(tmp() / "ro", "r");
  ::chmod((tmp() / "ro").c_str(), 0444);
  // Attributes are compared for equality, so an extra bit fails as well. A link carries the
  // reparse bit and size 0, plus the directory bit if it leads to a folder; a leading dot gives
  // hidden and mode 0444 gives read-only.
  struct Case { const char* name; uint32_t attributes; uint64_t size; };
  const Case cases[] = {
      {"d", platform::FILE_ATTRIBUTE_DIRECTORY, 0},
      {"d/f", platform::FILE_ATTRIBUTE_NORMAL, 5},
      {"linkdir", platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {"linkfile", platform::FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {".hidden", platform::FILE_ATTRIBUTE_HIDDEN, 0},
      {"ro", platform::FILE_ATTRIBUTE_READONLY, 1},
  };
  for (const auto& c : cases) {
    platform::FileEntryInfo e;
    ASSERT_TRUE(platform::QueryEntry(P(tmp() / c.name), e)) << c.name;
    EXPECT_EQ(e.Attributes, c.attributes) << c.name;
    EXPECT_EQ(e.Size, c.size) << c.name;
  }
  // Handle information follows the link.
  platform::FileIdentity viaLink, direct;
  ASSERT_TRUE(platform::QueryIdentity(P(tmp() / "linkfile"), viaLink));
  ASSERT_TRUE(platform::QueryIdentity(P(tmp() / "d" / "f"), direct));
  // The same link had size 0 as an entry; as an identity it has the index and the 5 bytes of its
  // target.
  EXPECT_EQ(viaLink.Index, direct.Index);
  EXPECT_EQ(viaLink.Size, 5u);
  platform::FileEntryInfo e;
  // A missing last name and a missing folder on the way are told apart by their codes.
  EXPECT_FALSE(platform::QueryEntry(P(tmp() / "missing"), e));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::QueryEntry(P(tmp() / "missing" / "x"), e));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
}

TEST_F(SafetyTest, RemoveTreeRemovesLinksWithoutEnteringThem) {
  fs::create_directories(tmp() / "keep" / "sub");
  WriteFileBytes(tmp() / "keep" / "a", "a");
  WriteFileBytes(tmp() / "keep" / "sub" / "b", "b");
  // Taken before any link to "keep" exists, and compared after both removals.
  const auto kept = Snapshot(tmp() / "keep");
  fs::create_directories(tmp() / "tree" / "x" / "y");
  WriteFileBytes(tmp() / "tree" / "x" / "y" / "f", "f");
  // Placed two levels down, so the removal meets this link while it is walking the tree and not
  // just at the top.
  fs::create_directory_symlink(tmp() / "keep", tmp() / "tree" / "x" / "link");
  fs::create_symlink(tmp() / "keep" / "a", tmp() / "tree" / "filelink");
  EXPECT_EQ(platform::RemoveTree(P(tmp() / "tree")), 0u);
  EXPECT_FALSE(fs::exists(tmp() / "tree"));
  EXPECT_EQ(Snapshot(tmp() / "keep"), kept);
  // A link given as the tree itself: only the link goes.
  fs::create_directory_symlink(tmp() / "keep", tmp() / "top");
  EXPECT_EQ(platform::RemoveTree(P(tmp() / "top")), 0u);
  // Uses is_symlink because exists would follow the link and answer for "keep".
  EXPECT_FALSE(fs::is_symlink(tmp() / "top"));
  EXPECT_EQ(Snapshot(tmp() / "keep"), kept);
}

TEST_F(SafetyTest, FoldersBelowNeverPassThroughALink) {
  const fs::path base = tmp() / "base";
  fs::create_directories(base / "real");
  fs::create_directories(tmp() / "elsewhere");
  // Leads out of base: creating "link/x" by following it would put a folder into "elsewhere",
  // which the later snapshot would show.
  fs::create_directory_symlink(tmp() / "elsewhere", base / "link");
  WriteFileBytes(base / "file", "f");
  const auto elsewhere = Snapshot(tmp() / "elsewhere");
  // The cases run in order: "new/a/b" is first reported missing without create and then made. An
  // empty relative path means the base itself. A link or a file in the path gives one code; "..",
  // "." or an empty part gives ERROR_INVALID_NAME, even where a link follows, as in
  // "real/../link".
  struct Case {
    const char* relative;
    bool create;
    uint32_t result;
  } cases[] = {
      {"real", false, 0},
      {"", false, 0},
      {"new/a/b", false, platform::ERROR_PATH_NOT_FOUND},
      {"new/a/b", true, 0},
      {"real/x", true, 0},
      {"link", false, platform::ERROR_CANT_RESOLVE_FILENAME},
      {"link/x", true, platform::ERROR_CANT_RESOLVE_FILENAME},
      {"file/x", true, platform::ERROR_CANT_RESOLVE_FILENAME},
      {"real/../link", true, platform::ERROR_INVALID_NAME},
      {"real//x", true, platform::ERROR_INVALID_NAME},
      {"./real", true, platform::ERROR_INVALID_NAME},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::FoldersBelow(P(base), P(c.relative), c.create), c.result) << c.relative;
  EXPECT_TRUE(fs::is_directory(base / "new" / "a" / "b"));
  // Folders made on the way are open to the owner alone.
  EXPECT_EQ(fs::status(base / "new" / "a").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(Snapshot(tmp() / "elsewhere"), elsewhere);
  // With create set, the base itself is still not created; it has to exist.
  EXPECT_EQ(platform::FoldersBelow(P(tmp() / "missing"), P("a"), true), platform::ERROR_PATH_NOT_FOUND);
}

TEST_F(SafetyTest, FolderTreeCopyIsPublishedWhole) {
  fs::create_directories(tmp() / "src" / "a" / "b");
  WriteFileBytes(tmp() / "src" / "a" / "b" / "f", "deep");
  WriteFileBytes(tmp() / "src" / "g", "top");
  fs::create_symlink("a/b/f", tmp() / "src" / "rel");
  EXPECT_EQ(platform::CopyTreeNoReplace(P(tmp() / "src"), P(tmp() / "dst")), 0u);
  EXPECT_EQ(Snapshot(tmp() / "dst"), Snapshot(tmp() / "src"));
  // The destination now exists, so a second copy is refused and not merged into it.
  EXPECT_EQ(platform::CopyTreeNoReplace(P(tmp() / "src"), P(tmp() / "dst")), platform::ERROR_ALREADY_EXISTS);
  // Added after the successful copy. It makes the next one fail inside the tree, and then neither
  // a partial "dst2" nor a temporary may remain.
  ASSERT_EQ(::mkfifo((tmp() / "src" / "a" / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::CopyTreeNoReplace(P(tmp() / "src"), P(tmp() / "dst2")), platform::ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(fs::exists(tmp() / "dst2"));
  EXPECT_EQ(Leftovers(tmp()), 0);
}

TEST_F(SafetyTest, LinksNeverReplace) {
  WriteFileBytes(tmp() / "t", "t");
  WriteFileBytes(tmp() / "taken", "x");
  // Both link functions take the name to create first and the target second.
  EXPECT_EQ(platform::CreateSymbolicLinkAt(P(tmp() / "taken"), P(tmp() / "t")), platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform::CreateHardLinkAt(P(tmp() / "taken"), P(tmp() / "t")), platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes(tmp() / "taken"), "x");
  EXPECT_EQ(platform::CreateSymbolicLinkAt(P(tmp() / "s"), P(tmp() / "t")), 0u);
  EXPECT_EQ(platform::CreateHardLinkAt(P(tmp() / "h"), P(tmp() / "t")), 0u);
  // Two names, "t" and "h": the refused link onto "taken" added none.
  EXPECT_EQ(fs::hard_link_count(tmp() / "t"), 2u);
  EXPECT_EQ(platform::CreateHardLinkAt(P(tmp() / "h2"), P(tmp() / "missing")), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(SafetyTest, HostileNamesReachTheSystemUnchanged) {
  // A shell would split the first name at its blank and run the third as a command. The others
  // hold quotes, a leading dash, a line break, a backslash, the 255 bytes that common file systems
  // allow for a name, and bytes that are not UTF-8.
  const std::string names[] = {
      "with blank", "quote\"s'", "$(touch pwned)", "-leading", "new\nline", "back\\slash",
      std::string(255, 'n'), std::string("bad\xE9\xFF", 5),
  };
  for (const auto& n : names) {
    const fs::path src = tmp() / n;
    WriteFileBytes(src, n);
    const UnicodeString u = P(src);
    // The conversion has to give back exactly the same bytes, also for the name that is not UTF-8.
    EXPECT_EQ(platform::ToNativeName(u), src.string());
    // The first character is replaced, not prefixed, so the name of 255 bytes does not grow past
    // the limit.
    EXPECT_EQ(platform::CopyFileSafe(u, P(tmp() / ("c" + n.substr(1))), false), 0u) << n;
    EXPECT_EQ(platform::RenameNoReplace(u, P(tmp() / ("r" + n.substr(1)))), 0u) << n;
    EXPECT_EQ(ReadFileBytes(tmp() / ("r" + n.substr(1))), n);
  }
  EXPECT_FALSE(fs::exists(tmp() / "pwned"));
}

// The home trash: info file first, then the file; names drawn anew; what other tools put there
// and what we put there are one trash.
TEST_F(SafetyTest, HomeTrashKeepsEveryFileWithItsPath) {
  const fs::path trash = home() / "user/.local/share/Trash";
  // The location follows the XDG_DATA_HOME set in SetUp.
  EXPECT_EQ(platform::ToNativeName(platform::HomeTrashFolder()), trash.string());
  // A blank, a percent sign and a letter outside ASCII each need encoding in the info file's Path
  // line: they become %20, %25 and %C3%A9. The name of the info file itself stays unencoded.
  const fs::path f = tmp() / "a b%é.txt";
  WriteFileBytes(f, "payload");
  UnicodeString as;
  // The second argument receives the path at which the file now lies in the trash.
  ASSERT_EQ(platform::TrashPath(P(f), &as), 0u);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(ReadFileBytes(platform::ToNativeName(as)), "payload");
  const std::string info = ReadFileBytes(trash / "info" / "a b%é.txt.trashinfo");
  // The expected text takes tmp() as it is, so the check holds only while that path needs no
  // encoding.
  EXPECT_NE(info.find("[Trash Info]\nPath=" + (tmp() / "a%20b%25%C3%A9.txt").string() + "\nDeletionDate="),
            std::string::npos)
      << info;
  struct stat st{};
  ::stat((trash / "info").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder is not trashed; a missing file reports.
  fs::create_directory(tmp() / "folder");
  // The code tells a folder apart from a missing file, and the link case below shows that a link
  // to a folder is accepted.
  EXPECT_EQ(platform::TrashPath(P(tmp() / "folder")), platform::ERROR_DIRECTORY);
  EXPECT_EQ(platform::TrashPath(P(tmp() / "missing")), platform::ERROR_FILE_NOT_FOUND);

  // Links go as links.
  fs::create_symlink(tmp() / "folder", tmp() / "l");
  EXPECT_EQ(platform::TrashPath(P(tmp() / "l")), 0u);
  EXPECT_TRUE(fs::is_directory(tmp() / "folder"));
}

TEST_F(SafetyTest, ThousandTrashesOfOneName) {
  for (int i = 0; i < 1000; ++i) {
    // The contents differ in each round, so a trashed file that was overwritten would show as a
    // missing value and not just as a missing name.
    WriteFileBytes(tmp() / "same.txt", std::to_string(i));
    ASSERT_EQ(platform::TrashPath(P(tmp() / "same.txt")), 0u) << i;
  }
  const fs::path trash = home() / "user/.local/share/Trash";
  std::map<std::string, int> contents;
  int files = 0, infos = 0;
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    ++files;
    contents[ReadFileBytes(e.path())]++;
    // Each trashed file needs an info file of the same name plus ".trashinfo"; equal totals alone
    // would not prove the pairing.
    EXPECT_TRUE(fs::exists(trash / "info" / (e.path().filename().string() + ".trashinfo")));
  }
  for (const auto& e : fs::directory_iterator(trash / "info")) (void)e, ++infos;
  EXPECT_EQ(files, 1000);
  EXPECT_EQ(infos, 1000);
  // A thousand different contents mean that none was lost or stored twice.
  EXPECT_EQ(contents.size(), 1000u);
}

TEST_F(SafetyTest, TrashIsSharedWithDesktopTools) {
  const fs::path a = tmp() / "ours.txt", b = tmp() / "theirs.txt";
  WriteFileBytes(a, "a");
  WriteFileBytes(b, "b");
  ASSERT_EQ(platform::TrashPath(P(a)), 0u);
  const fs::path trash = home() / "user/.local/share/Trash";
  std::string out;
  // The skip returns from the test here, so the part with gio needs trash-list as well.
  if (platform::FindOnPath("trash-list").empty()) GTEST_SKIP() << "trash-list (trash-cli) is not installed";
  ASSERT_EQ(platform::RunProcessOutput({"trash-list"}, out), 0);
  EXPECT_NE(out.find(a.string()), std::string::npos) << out;
  if (platform::FindOnPath("gio").empty()) GTEST_SKIP() << "gio is not installed";
  ASSERT_EQ(platform::RunProcess({"gio", "trash", b.string()}), 0);
  EXPECT_EQ(ReadFileBytes(trash / "files" / "theirs.txt"), "b");
  EXPECT_NE(ReadFileBytes(trash / "info" / "theirs.txt.trashinfo").find("Path=" + b.string()), std::string::npos);
  // A name gio took is not taken again.
  WriteFileBytes(b, "b2");
  UnicodeString as;
  ASSERT_EQ(platform::TrashPath(P(b), &as), 0u);
  // The name in use is left alone: the new file lands under another one, and the copy gio stored
  // still reads "b".
  EXPECT_NE(platform::ToNativeName(as), (trash / "files" / "theirs.txt").string());
  EXPECT_EQ(ReadFileBytes(trash / "files" / "theirs.txt"), "b");
}

TEST_F(SafetyTest, WriteNewFileAndMergeFolders) {
  EXPECT_EQ(platform::WriteNewFile(P(tmp() / "n"), "new"), 0u);
  EXPECT_EQ(platform::WriteNewFile(P(tmp() / "n"), "other"), platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes(tmp() / "n"), "new");
  fs::create_directories(tmp() / "from" / "sub");
  fs::create_directories(tmp() / "to" / "sub");
  WriteFileBytes(tmp() / "from" / "sub" / "same", "new");
  WriteFileBytes(tmp() / "from" / "top", "top");
  WriteFileBytes(tmp() / "to" / "sub" / "same", "old");
  WriteFileBytes(tmp() / "to" / "sub" / "other", "kept");
  // Unlike the other operations here, a merge does replace: "same" takes the new bytes, while
  // "other", which the source lacks, stays.
  EXPECT_EQ(platform::MergeFolderInto(P(tmp() / "from"), P(tmp() / "to")), 0u);
  EXPECT_EQ(ReadFileBytes(tmp() / "to" / "sub" / "same"), "new");
  EXPECT_EQ(ReadFileBytes(tmp() / "to" / "sub" / "other"), "kept");
  EXPECT_EQ(ReadFileBytes(tmp() / "to" / "top"), "top");
  // "from" itself remains but is empty, so its "sub" was removed after its contents had moved.
  EXPECT_TRUE(fs::is_empty(tmp() / "from"));
}

// The rename flag refused (NFS, some FUSE): the name is reserved first, never tested.
TEST_F(SafetyTest, RefusedNoReplaceFlagFallsBackToAPlaceholder) {
  for (Dest kind : {Dest::File, Dest::Folder, Dest::DanglingLink}) {
    const fs::path dir = tmp() / ("k" + std::to_string(int(kind)));
    fs::create_directory(dir);
    WriteFileBytes(dir / "src", "source");
    fs::path dst;
    MakeDest(dir, kind, dir / "src", dst);
    const auto before = Snapshot(dir);
    ztest::FaultInjector faults;
    // The first rename call fails with EINVAL, which is how a file system without the flag
    // answers.
    faults.FailAt(ztest::Call::Rename, 1, EINVAL);
    EXPECT_EQ(platform::RenameNoReplace(P(dir / "src"), P(dst)), platform::ERROR_ALREADY_EXISTS);
    // The count is the refused call alone. Reserving the name then finds it taken, so no second
    // rename is tried.
    EXPECT_EQ(faults.Count(ztest::Call::Rename), 1u);  // no rename onto a name it did not own
    EXPECT_EQ(Snapshot(dir), before);
  }
  WriteFileBytes(tmp() / "f", "file");
  fs::create_directories(tmp() / "d" / "inner");
  // Now the new names are free, so the fallback has to succeed, for a file and for a folder with
  // contents.
  for (const char* name : {"f", "d"}) {
    // A new injector per round restarts the count, so the fault hits the first rename each time.
    ztest::FaultInjector faults;
    faults.FailAt(ztest::Call::Rename, 1, EINVAL);
    EXPECT_EQ(platform::RenameNoReplace(P(tmp() / name), P(tmp() / (std::string(name) + "2"))), 0u) << name;
  }
  EXPECT_EQ(ReadFileBytes(tmp() / "f2"), "file");
  EXPECT_TRUE(fs::is_directory(tmp() / "d2" / "inner"));
  EXPECT_FALSE(fs::exists(tmp() / "f"));
  EXPECT_FALSE(fs::exists(tmp() / "d"));
}

// A write or sync that fails anywhere in a copy leaves no file and reports its code.
TEST_F(SafetyTest, InjectedWriteAndSyncFailures) {
  const size_t block = 1 << 20;
  std::string data(3 * block, 0);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 4096);
  WriteFileBytes(tmp() / "src", data);
  WriteFileBytes(tmp() / "old", "old");
  // How many writes a whole copy makes: the first, a middle and the last one fail below.
  uint64_t writes = 0;
  {
    // Sets no fault and just counts. The numbers of the middle and last write are measured here,
    // so the table keeps fitting if the copy changes its block size.
    ztest::FaultInjector counting;
    ASSERT_EQ(platform::CopyFileSafe(P(tmp() / "src"), P(tmp() / "count"), false, true), 0u);
    writes = counting.Count(ztest::Call::PWrite);
  }
  fs::remove(tmp() / "count");
  ASSERT_GE(writes, 3u);
  // Which call fails, at which occurrence, with which errno, and the code expected: ENOSPC becomes
  // ERROR_DISK_FULL and EIO becomes ERROR_GEN_FAILURE.
  struct Case { ztest::Call call; uint64_t nth; int error; uint32_t code; };
  const Case cases[] = {
      {ztest::Call::PWrite, 1, ENOSPC, platform::ERROR_DISK_FULL},
      {ztest::Call::PWrite, writes / 2, EIO, platform::ERROR_GEN_FAILURE},
      {ztest::Call::PWrite, writes, ENOSPC, platform::ERROR_DISK_FULL},
      {ztest::Call::Fsync, 1, EIO, platform::ERROR_GEN_FAILURE},
      {ztest::Call::PRead, 2, EIO, platform::ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    // Without replace the copy goes to the free name "new", with replace onto "old". After a
    // failure the first must not exist and the second must still read "old".
    for (bool replace : {false, true}) {
      const fs::path dst = tmp() / (replace ? "old" : "new");
      ztest::FaultInjector faults;
      faults.FailAt(c.call, c.nth, c.error);
      EXPECT_EQ(platform::CopyFileSafe(P(tmp() / "src"), P(dst), replace, true), c.code)
          << ztest::CallName(c.call) << " " << c.nth;
    }
    EXPECT_TRUE(ReadFileBytes(tmp() / "src") == data);
    EXPECT_EQ(ReadFileBytes(tmp() / "old"), "old");
    EXPECT_FALSE(fs::exists(tmp() / "new"));
    EXPECT_EQ(Leftovers(tmp()), 0);
  }
  // A short write is carried on, not taken for the end.
  {
    ztest::FaultInjector faults;
    // The second write accepts just 1000 bytes. The copy has to go on from there; moving ahead by
    // the full block would leave wrong bytes that the comparison below finds.
    faults.ShortAt(ztest::Call::PWrite, 2, 1000);
    EXPECT_EQ(platform::CopyFileSafe(P(tmp() / "src"), P(tmp() / "new"), false, true), 0u);
  }
  EXPECT_TRUE(ReadFileBytes(tmp() / "new") == data);
  // The raw copy removes what it wrote.
  {
    ztest::FaultInjector faults;
    // Failing the second write means the first has already put data into "raw", so there is
    // something to remove.
    faults.FailAt(ztest::Call::PWrite, 2, ENOSPC);
    EXPECT_EQ(platform::CopyFileRawNew(P(tmp() / "src"), P(tmp() / "raw"), 409600, 0600), platform::ERROR_DISK_FULL);
  }
  EXPECT_FALSE(fs::exists(tmp() / "raw"));
}

// A source that grows or is replaced while it is copied is not published.
TEST_F(SafetyTest, SourceChangedWhileCopied) {
  const std::string data(3 << 20, 's');
  const fs::path src = tmp() / "src";
  struct Case { const char* what; std::function<void()> change; };
  const Case cases[] = {
      {"grows", [&] { std::ofstream(src, std::ios::app) << "more"; }},
      {"is cut", [&] { fs::resize_file(src, 1000); }},
      {"is replaced", [&] {
         // The replacement has the same bytes and the same size, so comparing length or contents
         // would not reveal it.
         WriteFileBytes(tmp() / "other", data);
         fs::rename(tmp() / "other", src);
       }},
  };
  for (const auto& c : cases) {
    // Written again for each case, because the one before has changed the source.
    WriteFileBytes(src, data);
    {
      ztest::FaultInjector faults;
      // The change happens at the second read, when the first has already taken data from the old
      // state.
      faults.HookAt(ztest::Call::PRead, 2, c.change, "src");
      EXPECT_EQ(platform::CopyFileSafe(P(src), P(tmp() / "dst"), false), platform::ERROR_SHARING_VIOLATION) << c.what;
    }
    EXPECT_FALSE(fs::exists(tmp() / "dst")) << c.what;
    EXPECT_EQ(Leftovers(tmp()), 0);
  }
}
}  // namespace

namespace {

// Temporaries of processes that ended go; those of live processes and other names stay.
TEST_F(SafetyTest, OnlyTemporariesOfEndedProcessesAreRemoved) {
  // Provides the number of a process that has surely ended. The wait below is part of this: until
  // it is collected, an ended child still occupies its number.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string dead = std::to_string(child), live = std::to_string(::getppid()),
                    own = std::to_string(::getpid());
  // Only a name of the exact form goes: ".zk-", the number of an ended process, a dash, 16
  // hexadecimal digits and ".tmp". Each of the others breaks one part of that rule.
  const std::vector<std::string> names = {
      ".zk-" + dead + "-0123456789abcdef.tmp",  // goes
      ".zk-" + live + "-0123456789abcdef.tmp",  // its process runs
      ".zk-" + own + "-0123456789abcdef.tmp",   // this process's own
      ".zk-0123456789abcdef.tmp",               // no process in the name
      ".zk-" + dead + "-0123456789abcdeg.tmp",  // not hexadecimal
      ".zk-" + dead + "-0123456789abcdef.tmpx",
      "zk-" + dead + "-0123456789abcdef.tmp",
  };
  for (const std::string& n : names) std::ofstream(tmp() / n) << "x";
  // A folder whose name has the same form goes too, with its contents, which brings the expected
  // count to 2.
  std::filesystem::create_directories(tmp() / (".zk-" + dead + "-fedcba9876543210.tmp") / "inner");
  EXPECT_EQ(platform::RemoveDeadTemporaries(P(tmp())), 2);
  EXPECT_FALSE(std::filesystem::exists(tmp() / names[0]));
  EXPECT_FALSE(std::filesystem::exists(tmp() / (".zk-" + dead + "-fedcba9876543210.tmp")));
  // Starts at 1 because the first name is the one file that had to go.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(std::filesystem::exists(tmp() / names[i])) << names[i];
}

}  // namespace
