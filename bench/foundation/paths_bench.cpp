// Path lookups on a machine with 60 mounts: which device holds a path (IndexOfPath) and the
// system-folder test, per lookup, in process. No other tool does this job, so there is no peer.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/LibGenPaths.h"
#include "foundation/SysInfo.h"
#include "platform/mounts.h"
#include "platform/sysinfo.h"

namespace {

// A system root with a 60-entry mount table: system mounts, 40 data disks, network shares.
struct Machine {
  // The order of the steps matters: the mount table is written before SetSystemRoot points the
  // platform layer at it, and the variables are set before the folder locations are reset.
  Machine() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zelkora-bench-paths-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "proc/self");
    std::string table =
        "1 0 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
        "2 1 0:21 / /proc rw - proc proc rw\n"
        "3 1 0:22 / /sys rw - sysfs sysfs rw\n"
        "4 1 0:5 / /dev rw - devtmpfs udev rw\n"
        "5 4 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "6 1 259:3 / /boot/efi rw - vfat /dev/nvme0n1p3 rw\n"
        "7 1 259:2 / /home rw - ext4 /dev/nvme0n1p2 rw\n"
        "8 1 0:30 / /tmp rw - tmpfs tmpfs rw\n"
        "9 1 0:31 / /run rw - tmpfs tmpfs rw\n"
        "10 9 0:32 / /run/user/1000 rw - tmpfs tmpfs rw\n";
    int id = 11;
    // Ids run on from the ten system mounts: 11 to 50 here and 51 to 60 for the shares. The device
    // minor is i * 16 + 1, the first partition of each disk: i = 3 gives 8:49.
    for (int i = 0; i < 40; ++i, ++id)
      table += std::to_string(id) + " 1 8:" + std::to_string(i * 16 + 1) + " / /mnt/data" + std::to_string(i) +
               " rw - ext4 /dev/sd" + std::to_string(i) + " rw\n";
    // The ten shares are spread over three servers: 0, 3, 6 and 9 are on srv0.
    for (int i = 0; i < 10; ++i, ++id)
      table += std::to_string(id) + " 1 0:" + std::to_string(60 + i) + " / /net/share" + std::to_string(i) +
               " rw - cifs //srv" + std::to_string(i % 3) + "/share" + std::to_string(i) + " rw\n";
    // The temporary stream closes at the end of this statement, so the table is complete before
    // the next line makes it visible.
    std::ofstream(root / "proc/self/mountinfo") << table;
    platform::SetSystemRoot(root.string());
    // Fixed values keep the results independent of who runs the benchmark; they match the /home
    // and /run/user/1000 mounts above.
    setenv("HOME", "/home/guest", 1);
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    ResetSystemFolderLocations();

    for (int i = 0; i < 40; ++i) {
      TDiskInfo d;
      d.Volume = u"/mnt/data" + IntToStr(i);
      d.DriveType = 3;
      // The shift binds tighter than the |, so this is major 8 above a 20-bit minor. For i = 3 the
      // minor is 48, the whole disk whose partition the table lists as 8:49.
      d.DiskNumber = 8 << 20 | i * 16;
      list.AddDrive(d);
    }
    for (int i = 0; i < 3; ++i) list.AddServer(u"//srv" + IntToStr(i));
    // With the lines below this makes 62 paths: 40 on data disks, 10 on shares, 10 under the home
    // folder and 2 single ones.
    for (int i = 0; i < 40; ++i) paths.push_back(u"/mnt/data" + IntToStr(i) + u"/Pictures/2024/IMG_0001.JPG");
    for (int i = 0; i < 10; ++i) paths.push_back(u"/net/share" + IntToStr(i) + u"/music/album/track.flac");
    for (int i = 0; i < 10; ++i) paths.push_back(u"/home/guest/Documents/folder" + IntToStr(i) + u"/file.txt");
    paths.push_back(u"/usr/share/doc/readme");
    paths.push_back(u"/home/guest/.config/app/settings");
  }
  // The root goes back to "/" before the folder is deleted, so the platform layer isn't left
  // pointing at a missing tree.
  ~Machine() {
    platform::SetSystemRoot("/");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  TDeviceList list;
  std::vector<UnicodeString> paths;
};

Machine& TheMachine() {
  // Built on first use, outside the timed loops, and shared by the three benchmarks.
  static Machine m;
  return m;
}

void BM_IndexOfPath(benchmark::State& state) {
  Machine& m = TheMachine();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.list.IndexOfPath(m.paths[i]));
    // Walks the paths in turn and wraps by comparison, which keeps a division out of the timed
    // loop.
    if (++i == m.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexOfPath);

void BM_IsSystemFolder(benchmark::State& state) {
  Machine& m = TheMachine();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(IsSystemFolder(m.paths[i]));
    if (++i == m.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsSystemFolder);

void BM_MountPointOf(benchmark::State& state) {
  Machine& m = TheMachine();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::MountPointOf(m.paths[i]));
    if (++i == m.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MountPointOf);

}  // namespace
