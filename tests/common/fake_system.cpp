/*
 * Builds a tree in a temporary folder and makes it the system root that the platform code reads
 * from. Paths are given as on a real machine and mapped below that folder. The block-device
 * helpers write a device's folder, then the links leading to it, and hand back its path so that
 * partitions and slaves can be attached.
 */
#include "tests/common/fake_system.h"

#include "platform/mounts.h"
#include "platform/sysinfo.h"

namespace fs = std::filesystem;

namespace ztest {

FakeSystem::FakeSystem() { platform::SetSystemRoot(dir_.str()); }

// Runs before dir_ is destroyed, so the system root no longer points into the tree by then.
FakeSystem::~FakeSystem() { platform::SetSystemRoot("/"); }

void FakeSystem::Write(const std::string& path, const std::string& text) {
  // Joining an absolute path would discard the root, so a leading slash is dropped first.
  const fs::path p = root() / path.substr(path[0] == '/' ? 1 : 0);
  fs::create_directories(p.parent_path());
  WriteFileBytes(p, text);
}

void FakeSystem::Link(const std::string& path, const std::string& target) {
  const fs::path p = root() / path.substr(path[0] == '/' ? 1 : 0);
  fs::create_directories(p.parent_path());
  std::error_code ec;
  // A symlink cannot be created over an existing name; having nothing to remove is no error here.
  fs::remove(p, ec);
  fs::create_symlink(target, p);
}

void FakeSystem::MakeDir(const std::string& path) { fs::create_directories(root() / path.substr(path[0] == '/' ? 1 : 0)); }

void FakeSystem::Remove(const std::string& path) {
  std::error_code ec;
  fs::remove_all(root() / path.substr(path[0] == '/' ? 1 : 0), ec);
}

void FakeSystem::SetMountInfo(const std::string& text) {
  Write("/proc/self/mountinfo", text);
  platform::RefreshMounts();
}

namespace {
// Relative link target from the folder of `from` to `to` (both below the root).
std::string Relative(const std::string& from, const std::string& to) {
  // Works on the text alone, so neither path need exist: from /sys/dev/block/8:0 to
  // /sys/devices/x/block/sda gives ../../devices/x/block/sda.
  return fs::path(to).lexically_relative(fs::path(from).parent_path()).string();
}
}  // namespace

std::string FakeSystem::AddDisk(const std::string& devicePath, const std::string& disk, const std::string& majmin) {
  const std::string dir = "/sys/devices/" + devicePath + "/block/" + disk;
  Write(dir + "/dev", majmin + "\n");
  Link("/sys/dev/block/" + majmin, Relative("/sys/dev/block/" + majmin, dir));
  Link("/sys/class/block/" + disk, Relative("/sys/class/block/" + disk, dir));
  return dir;
}

std::string FakeSystem::AddPartition(const std::string& diskDir, const std::string& disk, const std::string& part,
                                     const std::string& majmin) {
  (void)disk;
  const std::string dir = diskDir + "/" + part;
  Write(dir + "/dev", majmin + "\n");
  Write(dir + "/partition", "1\n");
  Link("/sys/dev/block/" + majmin, Relative("/sys/dev/block/" + majmin, dir));
  Link("/sys/class/block/" + part, Relative("/sys/class/block/" + part, dir));
  return dir;
}

std::string FakeSystem::AddVirtual(const std::string& name, const std::string& majmin) {
  return AddDisk("virtual", name, majmin);
}

void FakeSystem::AddSlave(const std::string& dir, const std::string& slaveDir) {
  const std::string name = fs::path(slaveDir).filename().string();
  Link(dir + "/slaves/" + name, Relative(dir + "/slaves/" + name, slaveDir));
}

}  // namespace ztest
