// A fixture tree standing in for the machine's /proc, /sys, /etc, /dev/disk and /run/udev:
// installed as the system root for the object's lifetime.
#pragma once
#include <filesystem>
#include <string>
#include "tests/common/test_env.h"

namespace ztest {

class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  // Writes a file below the root (parents made), e.g. Write("/proc/cpuinfo", "...").
  void Write(const std::string& path, const std::string& text);
  // A symbolic link below the root with a relative target, as sysfs has them.
  void Link(const std::string& path, const std::string& target);
  void MakeDir(const std::string& path);
  void Remove(const std::string& path);
  // Replaces /proc/self/mountinfo and re-reads the mount table.
  void SetMountInfo(const std::string& text);

  // A block device in sysfs: /sys/dev/block/<majmin> links to /sys/devices/<devicePath>/block/
  // <disk>[/<partition>]; returns the sysfs folder of the disk.
  std::string AddDisk(const std::string& devicePath, const std::string& disk, const std::string& majmin);
  std::string AddPartition(const std::string& diskDir, const std::string& disk, const std::string& part,
                           const std::string& majmin);
  // A virtual block device (dm-N, mdN, loopN, zramN) below /sys/devices/virtual/block.
  std::string AddVirtual(const std::string& name, const std::string& majmin);
  // Adds <slave> (a sysfs folder) to the slaves of `dir`.
  void AddSlave(const std::string& dir, const std::string& slaveDir);

 private:
  TempDir dir_;
};

}  // namespace ztest
