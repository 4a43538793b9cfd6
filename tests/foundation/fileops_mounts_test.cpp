// File operations on real file systems (ext4, vfat, sized tmpfs, read-only and bind mounts),
// made inside a private mount namespace that dies with its process, so a crashed test leaves
// none behind. Needs root and util-linux; each body runs in a child started under unshare.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "foundation/LibGenFiles.h"
#include "platform/appdirs.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using ztest::ReadFileBytes;
using ztest::WriteFileBytes;

namespace {

// Set by the parent just around the child's run. Its presence alone marks the child; the value is
// not read.
constexpr const char* kInNamespace = "ZELKORA_TEST_FILEOPS_NAMESPACE";

UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

// Maps each path below root to its content, so that comparing two maps shows a lost, added or
// changed entry. Links are stored as "-> target" and folders under a key with a trailing slash,
// which keeps an empty folder visible.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Links have to be tested first: the other two checks follow them and would record the target
    // in place of the link.
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = ReadFileBytes(it->path());
    else if (it->is_directory()) out[rel + "/"] = "";
  }
  return out;
}

// Hidden temporary files and trash folders the operations may have left.
int Leftovers(const fs::path& folder) {
  // Looks at the direct entries of the folder, not below them.
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(".zk-", 0) == 0) ++n;
  return n;
}

// Runs the calling test again in a child inside a private mount namespace; true in that child.
// Outside it, `skip` tells why the test cannot run here (empty when the child ran).
bool InNamespaceOrRerun(const char* testName, std::string& skip) {
  if (std::getenv(kInNamespace)) return true;
  if (::geteuid() != 0) {
    skip = "needs root for mounts in a private mount namespace";
    return false;
  }
  if (platform::FindOnPath("unshare").empty() || platform::FindOnPath("mkfs.ext4").empty()) {
    skip = "needs util-linux unshare and mkfs.ext4";
    return false;
  }
  // The tool may be installed and still be refused the right to make a namespace, as in many
  // containers. Trying it on a command that does nothing turns that into a skip and not a failure.
  if (platform::RunProcess({"unshare", "--mount", "--propagation", "private", "true"}) != 0) {
    skip = "mount namespaces are not available here";
    return false;
  }
  // The child inherits this variable, which is how its own call returns true. It is removed after
  // the run, or later tests in this process would take themselves for the child and mount outside
  // a private namespace.
  setenv(kInNamespace, "1", 1);
  std::string output;
  const int status = platform::RunProcessOutput(
      {"unshare", "--mount", "--propagation", "private", platform::ToUtf8(platform::ExecutablePath()),
       std::string("--gtest_filter=") + testName},
      output);
  unsetenv(kInNamespace);
  EXPECT_EQ(status, 0) << output;
  // The exit code is not enough: a filter that matches no test also ends with 0. So testName has
  // to be the exact suite and test name.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // False with an empty skip means that the child did the work and the caller has just to return.
  return false;
}

// Has to be the first statement of a test body, before any mount. It is a macro because both the
// skip and the plain return must leave the test function itself, which a helper function could not
// do.
#define IN_PRIVATE_NAMESPACE(name)              \
  do {                                           \
    std::string skip;                            \
    if (!InNamespaceOrRerun(name, skip)) {       \
      if (!skip.empty()) GTEST_SKIP() << skip;   \
      return;                                    \
    }                                            \
  } while (0)

// Gives each test its own HOME and XDG_DATA_HOME below the fixture's home folder, so that trashing
// does not touch the user's real trash. Mounts made through the helpers are recorded in mounts_
// and taken down by TearDown.
class FileOpsMounts : public ztest::HermeticTest {
 protected:
  void SetUp() override {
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
    // Unmounts in reverse order, since a later mount may lie inside an earlier one. If a mount is
    // still busy, "umount -l" detaches it at once and leaves the rest to the kernel.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      // A FUSE daemon keeps the namespace alive until its mount goes.
      if (platform::RunProcess({"umount", *it}) != 0) platform::RunProcess({"umount", "-l", *it});
    }
    HermeticTest::TearDown();
  }
  // A loop-mounted image of `type` ("ext4", "vfat") of `mb` megabytes. Without the kernel's
  // vfat a FAT image is mounted through FUSE (fusefat) when that is installed; "" when neither.
  fs::path MountImage(const std::string& name, const std::string& type, int mb) {
    const fs::path image = tmp() / (name + ".img"), dir = tmp() / name;
    fs::create_directories(dir);
    WriteFileBytes(image, "");
    // Growing the empty file by its size alone makes a sparse image: 32 megabytes are 33,554,432
    // bytes of length, but take little disk space until written. It has to exist before the mkfs
    // tools can format it.
    fs::resize_file(image, uintmax_t(mb) << 20);
    const int made = type == "vfat" ? platform::RunProcess({"mkfs.vfat", image.string()})
                                    : platform::RunProcess({"mkfs.ext4", "-q", "-F", image.string()});
    EXPECT_EQ(made, 0) << type;
    if (type == "vfat" && !KernelHas("vfat")) {
      // Returns before anything is mounted or recorded, so callers have to test for an empty path.
      if (platform::FindOnPath("fusefat").empty()) return {};
      fuseMounted_ = true;
      EXPECT_EQ(platform::RunProcess({"fusefat", "-o", "rw+", image.string(), dir.string()}), 0);
    } else {
      EXPECT_EQ(platform::RunProcess({"mount", "-o", "loop", image.string(), dir.string()}), 0) << type;
    }
    mounts_.push_back(dir.string());
    return dir;
  }
  static bool KernelHas(const std::string& type) {
    // File systems that need a block device are listed with an empty first column, a tab and the
    // name. Searching with the tab and the line end keeps a longer name from matching. A module
    // that is not loaded yet is not listed.
    const std::string list = ReadFileBytes("/proc/filesystems");
    return list.find("\t" + type + "\n") != std::string::npos;
  }
  // The size is a hard limit on the contents, which lets a test run out of space with little data.
  fs::path MountTmpfs(const std::string& name, const std::string& size) {
    const fs::path dir = tmp() / name;
    fs::create_directories(dir);
    EXPECT_EQ(platform::RunProcess({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir.string()}), 0);
    mounts_.push_back(dir.string());
    return dir;
  }
  std::map<std::string, std::string> saved_;
  // In the order of mounting. A test that mounts something itself has to add the folder here, or
  // it stays mounted when the fixture cleans up.
  std::vector<std::string> mounts_;
  bool fuseMounted_ = false;  // through FUSE: no kernel name checks, other error numbers
};

TEST_F(FileOpsMounts, CollisionsOnExt4AndVfat) {
  IN_PRIVATE_NAMESPACE("FileOpsMounts.CollisionsOnExt4AndVfat");
  if (platform::FindOnPath("mkfs.vfat").empty()) GTEST_SKIP() << "needs mkfs.vfat (dosfstools)";
  const fs::path ext = MountImage("ext", "ext4", 32), fat = MountImage("fat", "vfat", 32);
  if (fat.empty()) GTEST_SKIP() << "the kernel has no vfat and fusefat is not installed";
  // What already sits at the destination: a file, a folder with content, a link to nothing, a
  // second name of the source, or the source path itself.
  enum Kind { File, Folder, Dangling, HardLink, Itself };
  for (const fs::path& root : {ext, fat}) {
    const bool isFat = root == fat;
    for (Kind k : {File, Folder, Dangling, HardLink, Itself}) {
      if (isFat && (k == Dangling || k == HardLink)) continue;  // vfat holds neither
      // Each kind gets a folder of its own, k0 to k4, so that the snapshots do not mix.
      const fs::path dir = root / ("k" + std::to_string(int(k)));
      fs::create_directory(dir);
      const fs::path src = dir / "src.txt";
      WriteFileBytes(src, "source");
      fs::path dst = dir / "dst.txt";
      switch (k) {
        case File: WriteFileBytes(dst, "old"); break;
        case Folder: fs::create_directory(dst); WriteFileBytes(dst / "in", "in"); break;
        // An existence check that follows links would report this name as free, though it is
        // taken.
        case Dangling: fs::create_symlink(dir / "nowhere", dst); break;
        // POSIX rename does nothing and reports success when both names are links to one file, so
        // this case has to be recognised before a plain rename could claim to have moved it.
        case HardLink: fs::create_hard_link(src, dst); break;
        case Itself: dst = src; break;
      }
      const auto before = Snapshot(dir);
      // Moving a path onto itself counts as done and returns 0; the other kinds are collisions.
      // Copying differs in two ways: it reports ERROR_FILE_EXISTS, and it refuses the source
      // itself too.
      const uint32_t taken = k == Itself ? 0u : uint32_t(platform::ERROR_ALREADY_EXISTS);
      EXPECT_EQ(platform::RenameNoReplace(P(src), P(dst)), taken) << root << " " << k;
      EXPECT_EQ(platform::MoveNoReplace(P(src), P(dst)), taken) << root << " " << k;
      EXPECT_EQ(platform::CopyFileSafe(P(src), P(dst), false), platform::ERROR_FILE_EXISTS) << root << " " << k;
      EXPECT_EQ(CopyFileForceDir(P(src), P(dst), true), platform::ERROR_FILE_EXISTS);
      // Compared after the four calls together: none of them may have touched source, destination
      // or the content of the folder in the way.
      EXPECT_EQ(Snapshot(dir), before) << root << " " << k;
      EXPECT_EQ(Leftovers(dir), 0);
    }
  }
  // vfat: another letter case of the same name collides with itself; a case-only rename works.
  WriteFileBytes(fat / "photo.jpg", "p");
  WriteFileBytes(fat / "other.jpg", "o");
  EXPECT_EQ(platform::RenameNoReplace(P(fat / "other.jpg"), P(fat / "PHOTO.JPG")), platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform::RenameNoReplace(P(fat / "photo.jpg"), P(fat / "Photo.JPG")), 0u);
  bool found = false;
  // The names are read from the folder listing because vfat ignores case in lookups: opening
  // Photo.JPG would work even if the stored name were still photo.jpg.
  for (const auto& e : fs::directory_iterator(fat)) found |= e.path().filename() == "Photo.JPG";
  EXPECT_TRUE(found);
  EXPECT_EQ(ReadFileBytes(fat / "Photo.JPG"), "p");
  EXPECT_EQ(ReadFileBytes(fat / "other.jpg"), "o");

  // A name vfat refuses: the source stays.
  WriteFileBytes(ext / "a.txt", "a");
  // (FUSE answers EPERM, which is access denied.)
  const uint32_t refused = fuseMounted_ ? platform::ERROR_ACCESS_DENIED : platform::ERROR_INVALID_NAME;
  // A colon is not allowed in FAT names.
  EXPECT_EQ(platform::CopyFileSafe(P(ext / "a.txt"), P(fat / "a:b.txt"), false), refused);
  EXPECT_EQ(platform::MoveNoReplace(P(ext / "a.txt"), P(fat / "a:b.txt")), refused);
  EXPECT_EQ(ReadFileBytes(ext / "a.txt"), "a");
  EXPECT_EQ(Leftovers(fat), 0);

  // Across file systems: a file and a tree arrive whole, then their sources go.
  EXPECT_EQ(platform::MoveNoReplace(P(ext / "a.txt"), P(fat / "a.txt")), 0u);
  EXPECT_EQ(ReadFileBytes(fat / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(ext / "a.txt"));
  fs::create_directories(ext / "tree" / "sub");
  WriteFileBytes(ext / "tree" / "sub" / "x", std::string(3 << 20, 'x'));
  WriteFileBytes(ext / "tree" / "y", "y");
  const auto tree = Snapshot(ext / "tree");
  // A rename cannot cross file systems, so the move has to copy the tree and then delete the
  // source. That order is what lets the failing branch below still find the source whole.
  const uint32_t moved = platform::MoveNoReplace(P(ext / "tree"), P(fat / "tree"));
  if (moved == 0) {
    // Compared inside EXPECT_TRUE, which on failure prints no values; EXPECT_EQ would put the 3 MB
    // file into the message.
    EXPECT_TRUE(Snapshot(fat / "tree") == tree);
    EXPECT_FALSE(fs::exists(ext / "tree"));
  } else {
    // fusefat empties a folder it renames: caught, the source stays whole.
    EXPECT_TRUE(fuseMounted_) << moved;
    EXPECT_EQ(moved, platform::ERROR_GEN_FAILURE);
    EXPECT_TRUE(Snapshot(ext / "tree") == tree);
    EXPECT_FALSE(fs::exists(fat / "tree"));
  }
  // A tree copied there: whole, or refused with nothing left (fusefat's rename again).
  fs::create_directories(ext / "tree2" / "sub");
  WriteFileBytes(ext / "tree2" / "sub" / "x", "x");
  WriteFileBytes(ext / "tree2" / "y", "y");
  const auto tree2 = Snapshot(ext / "tree2");
  const uint32_t copied = platform::CopyTreeNoReplace(P(ext / "tree2"), P(fat / "tree2"));
  if (copied == 0) {
    EXPECT_TRUE(Snapshot(fat / "tree2") == tree2);
  } else {
    EXPECT_TRUE(fuseMounted_) << copied;
    EXPECT_EQ(copied, platform::ERROR_GEN_FAILURE);
    EXPECT_FALSE(fs::exists(fat / "tree2"));
  }
  EXPECT_TRUE(Snapshot(ext / "tree2") == tree2);
  // A symbolic link cannot go to vfat.
  fs::create_directory(ext / "withlink");
  fs::create_symlink("target", ext / "withlink" / "l");
  // The tree is refused as a whole: the link stays in the source and no folder without it appears
  // at the destination.
  EXPECT_EQ(platform::MoveNoReplace(P(ext / "withlink"), P(fat / "withlink")), platform::ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(fs::is_symlink(ext / "withlink" / "l"));
  EXPECT_FALSE(fs::exists(fat / "withlink"));
  // The link comes first and its target second. The probe on the next line must answer with the
  // same error as the real attempt.
  EXPECT_EQ(CreateSymbolicLink(P(fat / "l"), P(fat / "a.txt"), 0), platform::ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(CanCreateSymbolicLink(P(fat), 0), platform::ERROR_PRIVILEGE_NOT_HELD);
  // A hard link is a second name for one inode and cannot reach into another file system.
  EXPECT_EQ(CreateHardLink(P(ext / "h"), P(fat / "a.txt")), platform::ERROR_NOT_SAME_DEVICE);
  EXPECT_EQ(Leftovers(fat), 0);
  EXPECT_EQ(Leftovers(ext), 0);
}

TEST_F(FileOpsMounts, FullReadOnlyAndForbiddenDestinations) {
  IN_PRIVATE_NAMESPACE("FileOpsMounts.FullReadOnlyAndForbiddenDestinations");
  const fs::path ext = MountImage("ext", "ext4", 32);
  // The 3 MB file cannot fit in 1 MB, so the copy breaks off after it has begun writing, and not
  // at a check of the name.
  const fs::path small = MountTmpfs("small", "1m");
  const std::string big(3 << 20, 'b');
  WriteFileBytes(ext / "big", big);
  // Filling up during the copy and the move: no partial file, the source whole.
  EXPECT_EQ(platform::CopyFileSafe(P(ext / "big"), P(small / "big"), false), platform::ERROR_DISK_FULL);
  EXPECT_EQ(platform::MoveNoReplace(P(ext / "big"), P(small / "big")), platform::ERROR_DISK_FULL);
  EXPECT_EQ(CopyFileRaw(P(ext / "big"), P(small / "raw")), platform::ERROR_DISK_FULL);
  EXPECT_TRUE(ReadFileBytes(ext / "big") == big);
  // is_empty also counts hidden entries, so this covers temporary files as well as partial copies.
  EXPECT_TRUE(fs::is_empty(small));

  // A full file system cannot take a trash entry: the file stays where it is.
  WriteFileBytes(small / "victim", "v");
  {
    // The inner block closes the stream before the trash call.
    std::ofstream fill(small / "fill", std::ios::binary);
    const std::string chunk(4096, 'f');
    // The flush belongs in the condition: a write may end in the stream's buffer, and the lack of
    // space shows when the buffer goes to the file system.
    while (fill.write(chunk.data(), chunk.size()) && fill.flush()) {
    }
  }
  EXPECT_EQ(platform::TrashPath(P(small / "victim")), platform::ERROR_DISK_FULL);
  EXPECT_EQ(ReadFileBytes(small / "victim"), "v");

  // A read-only mount: nothing goes in, nothing comes out.
  const fs::path ro = MountTmpfs("ro", "4m");
  WriteFileBytes(ro / "kept", "kept");
  // The file had to be written before this remount. An assertion that ends the test is used
  // because the calls below expect the mount to refuse changes, and without it they would really
  // move and delete.
  ASSERT_EQ(platform::RunProcess({"mount", "-o", "remount,ro", ro.string()}), 0);
  WriteFileBytes(ext / "f", "f");
  EXPECT_EQ(platform::CopyFileSafe(P(ext / "f"), P(ro / "f"), false), platform::ERROR_WRITE_PROTECT);
  EXPECT_EQ(platform::MoveNoReplace(P(ext / "f"), P(ro / "f")), platform::ERROR_WRITE_PROTECT);
  // The copy out could succeed, but the source could not be removed afterwards; the check below
  // makes sure that no second copy stays in ext.
  EXPECT_EQ(platform::MoveNoReplace(P(ro / "kept"), P(ext / "kept")), platform::ERROR_WRITE_PROTECT);
  EXPECT_EQ(platform::TrashPath(P(ro / "kept")), platform::ERROR_WRITE_PROTECT);
  // With false the plain error number comes back; the calls with true further down return it
  // wrapped as an HRESULT.
  EXPECT_EQ(DeleteDirTree(P(ro), false), int32_t(platform::ERROR_WRITE_PROTECT));
  EXPECT_EQ(ReadFileBytes(ro / "kept"), "kept");
  EXPECT_FALSE(fs::exists(ext / "kept"));
  EXPECT_EQ(ReadFileBytes(ext / "f"), "f");

  // An unprivileged user (root ignores permission bits): refused with access denied.
  fs::create_directories(ext / "locked");
  // The folder belongs to root and gets mode 0755: others may enter and read, but not create or
  // remove entries. The modes are set explicitly, along the path too, so that the umask does not
  // decide whether the child can get there.
  WriteFileBytes(ext / "locked" / "inside", "inside");
  ::chmod((ext / "locked").c_str(), 0755);
  ::chmod(ext.c_str(), 0755);
  ::chmod(tmp().c_str(), 0755);
  WriteFileBytes(ext / "open", "open");
  ::chmod((ext / "open").c_str(), 0644);
  // Giving up root cannot be undone in a process, so it happens in a forked child and the test
  // itself keeps the rights it needs for unmounting.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, as after setuid the process may no longer do it. Exit code 90
    // cannot be confused with the count of failures, which is at most 4.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    setenv("HOME", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", "/nonexistent/share", 1);
    // A failed gtest check would be recorded in the child's memory and lost, so mismatches are
    // counted and handed over as the exit code. The child leaves by _exit, which skips the
    // fixture's TearDown and its unmounting.
    int failures = 0;
    failures += platform::CopyFileSafe(P(ext / "open"), P(ext / "locked" / "copy"), false) != platform::ERROR_ACCESS_DENIED;
    failures += platform::MoveNoReplace(P(ext / "locked" / "inside"), P(small / "x")) != platform::ERROR_ACCESS_DENIED;
    failures += platform::TrashPath(P(ext / "locked" / "inside")) != platform::ERROR_ACCESS_DENIED;
    failures += DeleteDirTree(P(ext / "locked"), true) != int32_t(HResultFromWin32(platform::ERROR_ACCESS_DENIED));
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // If a signal ended the child there is no exit code to read, so this is checked before it.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(ext / "locked" / "inside"), "inside");
  EXPECT_FALSE(fs::exists(ext / "locked" / "copy"));
  EXPECT_EQ(Leftovers(ext / "locked"), 0);
}

TEST_F(FileOpsMounts, TrashOnAnotherFileSystem) {
  IN_PRIVATE_NAMESPACE("FileOpsMounts.TrashOnAnotherFileSystem");
  const fs::path ext = MountImage("ext", "ext4", 32);
  const std::string uid = std::to_string(::geteuid());
  WriteFileBytes(ext / "a.txt", "a");
  UnicodeString as;
  // The file goes to a trash folder at the top of its own mount, not to the one in the home
  // folder, so it need not be copied to another file system. The second argument receives the path
  // it got there.
  ASSERT_EQ(platform::TrashPath(P(ext / "a.txt"), &as), 0u);
  EXPECT_EQ(platform::ToNativeName(as), (ext / (".Trash-" + uid) / "files" / "a.txt").string());
  // In a trash folder on a mount the original path is stored relative to the top of that mount,
  // hence a.txt and not the full path.
  EXPECT_NE(ReadFileBytes(ext / (".Trash-" + uid) / "info" / "a.txt.trashinfo").find("\nPath=a.txt\n"),
            std::string::npos);
  struct stat st{};
  ::stat((ext / (".Trash-" + uid)).c_str(), &st);
  // Masks off the file type and leaves the permission bits: the folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // When the tool is installed, a second reader of the trash format has to find the entry and
  // rebuild the full original path.
  if (!platform::FindOnPath("trash-list").empty()) {
    std::string out;
    EXPECT_EQ(platform::RunProcessOutput({"trash-list"}, out), 0);
    EXPECT_NE(out.find((ext / "a.txt").string()), std::string::npos) << out;
  }

  // A shared .Trash with the sticky bit is used; one without it or a link is not.
  const fs::path ext2 = MountImage("ext2", "ext4", 32);
  fs::create_directory(ext2 / ".Trash");
  ::chmod((ext2 / ".Trash").c_str(), 01777);
  // Inside the shared folder each user has a subfolder named by the numeric user id, so the path
  // has one more level than with .Trash-uid.
  WriteFileBytes(ext2 / "b.txt", "b");
  ASSERT_EQ(platform::TrashPath(P(ext2 / "b.txt"), &as), 0u);
  EXPECT_EQ(platform::ToNativeName(as), (ext2 / ".Trash" / uid / "files" / "b.txt").string());
  const fs::path ext3 = MountImage("ext3", "ext4", 32);
  fs::create_directory(tmp() / "elsewhere");
  // Here .Trash leads out of the mount. It must be passed over for .Trash-uid, and the folder it
  // points to has to stay empty.
  fs::create_directory_symlink(tmp() / "elsewhere", ext3 / ".Trash");
  WriteFileBytes(ext3 / "c.txt", "c");
  ASSERT_EQ(platform::TrashPath(P(ext3 / "c.txt"), &as), 0u);
  EXPECT_EQ(platform::ToNativeName(as), (ext3 / (".Trash-" + uid) / "files" / "c.txt").string());
  EXPECT_TRUE(fs::is_empty(tmp() / "elsewhere"));
  // A .Trash-uid that is not a folder of ours: the file cannot be trashed and stays.
  const fs::path ext4 = MountImage("ext4", "ext4", 32);
  WriteFileBytes(ext4 / (".Trash-" + uid), "not a folder");
  WriteFileBytes(ext4 / "d.txt", "d");
  // Any error will do here; the test fixes that the call fails and the file stays, not which code
  // is given.
  EXPECT_NE(platform::TrashPath(P(ext4 / "d.txt")), 0u);
  EXPECT_EQ(ReadFileBytes(ext4 / "d.txt"), "d");
  // The upper half 0x8007 marks an HRESULT made from a Win32 error, and the lower half holds the
  // error: access denied, 5, would be 0x80070005. The mask accepts whichever error it was.
  EXPECT_EQ(DeleteDirTree(P(ext4), true) & 0xFFFF0000, int32_t(0x80070000));
  EXPECT_EQ(ReadFileBytes(ext4 / "d.txt"), "d");
}

TEST_F(FileOpsMounts, DeleteDirTreeStopsAtMountPoints) {
  IN_PRIVATE_NAMESPACE("FileOpsMounts.DeleteDirTreeStopsAtMountPoints");
  fs::create_directories(tmp() / "bound");
  WriteFileBytes(tmp() / "bound" / "precious", "every byte");
  fs::create_directories(tmp() / "linked");
  WriteFileBytes(tmp() / "linked" / "also", "kept");
  const auto bound = Snapshot(tmp() / "bound"), linked = Snapshot(tmp() / "linked");
  fs::create_directories(tmp() / "tree" / "a" / "mnt");
  WriteFileBytes(tmp() / "tree" / "a" / "f", "f");
  // A link to a folder may be removed as an entry, but its target must not be entered.
  fs::create_directory_symlink(tmp() / "linked", tmp() / "tree" / "a" / "link");
  // Both folders lie on the same file system, so the bind mount has the same device number as its
  // parent and comparing device numbers would not reveal it.
  ASSERT_EQ(platform::RunProcess({"mount", "--bind", (tmp() / "bound").string(), (tmp() / "tree" / "a" / "mnt").string()}), 0);
  // Mounted without a helper, so it is recorded by hand for TearDown.
  mounts_.push_back((tmp() / "tree" / "a" / "mnt").string());
  platform::FileEntryInfo e;
  ASSERT_TRUE(platform::QueryEntry(P(tmp() / "tree" / "a" / "mnt"), e));
  EXPECT_TRUE(e.IsMountPoint);
  EXPECT_EQ(e.Attributes, platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_REPARSE_POINT);
  // Just the one byte of a/f counts: neither the ten bytes behind the mount nor the four behind
  // the link are added.
  EXPECT_EQ(DirSize(P(tmp() / "tree"), true), 1);
  // The system refuses to remove a folder that is a mount point, so the call ends with ERROR_BUSY;
  // what matters is that the contents behind the mount and the link are still complete.
  EXPECT_EQ(DeleteDirTree(P(tmp() / "tree"), false), int32_t(platform::ERROR_BUSY));
  EXPECT_EQ(Snapshot(tmp() / "bound"), bound);
  EXPECT_EQ(Snapshot(tmp() / "linked"), linked);
  EXPECT_EQ(platform::RemoveTree(P(tmp() / "tree")), platform::ERROR_BUSY);
  EXPECT_EQ(Snapshot(tmp() / "bound"), bound);
  EXPECT_EQ(DeleteEmptyDirs(P(tmp() / "tree"), true), 0);
  EXPECT_EQ(Snapshot(tmp() / "bound"), bound);
}

}  // namespace
