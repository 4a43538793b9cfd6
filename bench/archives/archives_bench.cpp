// Archives through the archive tool.
//   bench_archives [runs=5] [listed members=100000] [extracted members=1000]
// Listing: TZip::List of a zip of many members (the tool run and the streamed parse, in
//   process) against the tool's own listing written to the null device (whole process); both
//   start the tool once. Entries per second, and the peak resident memory our process gains.
// Local copies: every member of a zip through TScanItem::CacheFile4Analysis (one tool run per
//   member), on 1 and on 8 threads, against one whole-archive extraction by the tool.
// Runs are interleaved; medians are printed. Scratch files go to a folder of their own.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../bench_temp.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "places/Zip.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "bench/bench_pool.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

namespace fs = std::filesystem;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// VmRSS or VmHWM of this process, in kB.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, k.size(), k) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
  return -1;
}

// Forgets the peak resident size so far (Linux 4.0 and later).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Tool() { return platform::FindOnPath("7zz").empty() ? "7z" : "7zz"; }

// A zip of `count` members in folders of 1,000, each `bytes` long and different.
fs::path MakeZip(const fs::path& dir, const std::string& name, int count, size_t bytes) {
  const fs::path src = dir / (name + "-src");
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < count; ++i) {
    char folder[16], file[32];
    std::snprintf(folder, sizeof folder, "d%03d", i / 1000);
    std::snprintf(file, sizeof file, "member %06d.bin", i);
    fs::create_directories(src / folder);
    std::string data(bytes, '\0');
    for (auto& c : data) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      c = char(seed);
    }
    std::ofstream(src / folder / file, std::ios::binary) << data;
  }
  const fs::path zip = dir / (name + ".zip");
  const std::string cwd = fs::current_path().string();
  fs::current_path(src);
  std::vector<std::string> args = {Tool(), "a", "-bd", "-tzip", "-mx=1", zip.string(), "--"};
  for (const auto& e : fs::directory_iterator(src)) args.push_back(e.path().filename().string());
  const int rc = platform::RunProcess(args);
  fs::current_path(cwd);
  if (rc != 0) {
    std::fprintf(stderr, "making %s failed (%d)\n", zip.c_str(), rc);
    std::exit(1);
  }
  fs::remove_all(src);
  return zip;
}

// The items a walk of the archive finds, in one search of their own.
struct TSearchOfArchive {
  TScan Search{sScanParams{}, sCriteria{}};
  TBenchPool Pool{&Search, 0};
  TGroopPoolDevice* Device = Pool.AddDevice(u"0-/", 8, false);
  std::vector<TScanItem*> Items;

  explicit TSearchOfArchive(const UnicodeString& archive) {
    TZip zip(archive);
    if (zip.List() != 0) {
      std::fprintf(stderr, "listing failed\n");
      std::exit(1);
    }
    for (int32_t i = 0; i < zip.Count(); ++i) {
      const TZipEntry* e = zip.Item(i);
      sFindData d;
      d.Attributes = 0x20;
      d.FileName = e->Name;
      d.LastWriteTime = d.CreationTime = d.LastAccessTime = e->Time;
      d.SizeHigh = uint32_t(uint64_t(e->Size) >> 32);
      d.SizeLow = uint32_t(uint64_t(e->Size));
      sFoundFile f;
      f.FindData = &d;
      f.Folder = e->Folder.empty() ? archive : archive + u"/" + e->Folder;
      f.ArchivePathLength = int16_t(archive.size());
      auto* item = new TScanItem(Device, f);
      Device->Items.push_back(item);
      Items.push_back(item);
    }
  }
};

// Seconds to make every local copy with `threads` threads; exits when one failed.
double CopyAll(const UnicodeString& archive, int threads) {
  TSearchOfArchive s(archive);
  const double t = Now();
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w)
    workers.emplace_back([&s, w, threads] {
      for (size_t i = size_t(w); i < s.Items.size(); i += size_t(threads)) s.Items[i]->CacheFile4Analysis(true);
    });
  for (auto& w : workers) w.join();
  const double seconds = Now() - t;
  for (TScanItem* i : s.Items)
    if (i->ArchiveOrigin->ExtractState != 1) {
      std::fprintf(stderr, "a member was not extracted\n");
      std::exit(1);
    }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int listed = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  const int extracted = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
  if (platform::FindOnPath("7zz").empty() && platform::FindOnPath("7z").empty()) {
    std::fprintf(stderr, "no archive tool (7zz or 7z) on PATH\n");
    return 1;
  }
  const fs::path dir = MakeBenchFolder("zelkora-bench-archives");
  setenv("ZELKORA_HOME", (dir / "home").c_str(), 1);
  fs::create_directories(dir / "home");

  std::printf("bench_archives: %d runs, interleaved, medians; %u physical cores\n", runs, GetPhysicalCoreCount());
  const fs::path big = MakeZip(dir, "listed", listed, 16);
  const fs::path small = MakeZip(dir, "extracted", extracted, 32 * 1024);
  const UnicodeString bigPath = platform::FromNativeName(big.string());
  const UnicodeString smallPath = platform::FromNativeName(small.string());

  std::vector<double> ours, tool, peakMb, one, eight, whole;
  int32_t count = 0;
  for (int r = 0; r < runs; ++r) {
    // Listing: the order of the two sides alternates between runs.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        TZip zip(bigPath);
        // Pages the last run's listing freed go back first, so the gain is this listing's.
        malloc_trim(0);
        const long rss = StatusKb("VmRSS");
        ResetPeak();
        const double t = Now();
        if (zip.List() != 0) {
          std::fprintf(stderr, "listing failed\n");
          return 1;
        }
        ours.push_back(Now() - t);
        peakMb.push_back(double(StatusKb("VmHWM") - rss) / 1024.0);
        count = zip.Count();
      } else {
        const double t = Now();
        platform::RunProcess({Tool(), "l", "-slt", "-sccUTF-8", "-bd", "-p", "-spd", "--", big.string()});
        tool.push_back(Now() - t);
      }
    }
    // Local copies, then the tool's one extraction of everything.
    one.push_back(CopyAll(smallPath, 1));
    eight.push_back(CopyAll(smallPath, 8));
    const fs::path out = dir / "x-out";
    const double t = Now();
    platform::RunProcess({Tool(), "x", "-bd", "-y", "-o" + out.string(), "--", small.string()});
    whole.push_back(Now() - t);
    fs::remove_all(out);
  }

  const double o = Median(ours), tl = Median(tool);
  std::printf("listing %d members (%d listed), whole tool run on both sides:\n", listed, count);
  std::printf("  TZip::List            %8.3f s %10.0f entries/s   peak RSS +%.1f MB\n", o, count / o, Median(peakMb));
  std::printf("  7zz l -slt >/dev/null %8.3f s %10.0f entries/s\n", tl, count / tl);
  std::printf("  ratio List / tool listing: %.2f\n", o / tl);
  const double a = Median(one), b = Median(eight), w = Median(whole);
  std::printf("local copies of %d members of 32 KB (one tool run each, in process) against one 7zz x:\n", extracted);
  std::printf("  CacheFile4Analysis, 1 thread   %8.3f s %8.1f members/s\n", a, extracted / a);
  std::printf("  CacheFile4Analysis, 8 threads  %8.3f s %8.1f members/s\n", b, extracted / b);
  std::printf("  7zz x, whole archive           %8.3f s %8.1f members/s\n", w, extracted / w);
  std::printf("  ratios: 1 thread / 7zz x %.1f   8 threads / 7zz x %.1f   1 thread / 8 threads %.2f\n", a / w, b / w,
              a / b);
  fs::remove_all(dir);
  return 0;
}
