// What the benchmarks of file operations against the system's tools share: generated corpus
// files, and the timing loop that runs both sides of each case as whole processes, interleaved
// (the order alternates run by run), and prints the medians as
// "<case> ours=<ms> ms peer=<ms> ms ratio=<ours/peer>".
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace benchcases {

inline double TimeMs(const std::function<int()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = run();
  const auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) std::fprintf(stderr, "a run failed (%d)\n", rc);
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `size` bytes of a pattern that depends on `seed` and changes from MiB to MiB.
inline void WriteFile(const std::filesystem::path& p, size_t size, unsigned seed) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131 + seed) & 0xFF);
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(block.size(), size - done);
    out.write(block.data(), std::streamsize(n));
    done += n;
    block[0] = char(block[0] + 1);
  }
}

// `files` files of `size` bytes, a hundred to a sub-folder.
inline void MakeTree(const std::filesystem::path& root, int files, size_t size) {
  std::filesystem::create_directories(root);
  for (int i = 0; i < files; ++i) {
    const std::filesystem::path dir = root / ("d" + std::to_string(i / 100));
    if (i % 100 == 0) std::filesystem::create_directories(dir);
    WriteFile(dir / ("f" + std::to_string(i)), size, unsigned(i));
  }
}

struct Case {
  std::string name;
  std::function<int()> ours, peer;
  // Untimed, before and after each timed run; either may be empty.
  std::function<void()> before, after;
};

// Every case whose name holds `only` (all when it is empty), `runs` runs of each side.
inline void RunCases(std::vector<Case>& cases, int runs, const std::string& only) {
  for (auto& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    std::vector<double> ours, peer;
    for (int r = 0; r < runs; ++r) {
      // The order alternates so that neither side always meets a warmer cache.
      for (int side = 0; side < 2; ++side) {
        const bool mine = (side == 0) == (r % 2 == 0);
        if (c.before) c.before();
        (mine ? ours : peer).push_back(TimeMs(mine ? c.ours : c.peer));
        if (c.after) c.after();
      }
    }
    const double o = Median(ours), p = Median(peer);
    std::printf("%s ours=%.0f ms peer=%.0f ms ratio=%.2f\n", c.name.c_str(), o, p, p > 0 ? o / p : 0.0);
    std::fflush(stdout);
  }
}

}  // namespace benchcases
