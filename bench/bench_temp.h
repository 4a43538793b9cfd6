// Scratch space of the benchmarks.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A new folder below the system temp folder, made by mkdtemp: never one that already exists,
// readable by the user alone. The benchmark ends when none can be made.
inline std::filesystem::path MakeBenchFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// A MakeBenchFolder folder, removed with all it holds when the object goes.
class TBenchFolder {
 public:
  explicit TBenchFolder(const std::string& prefix) : path_(MakeBenchFolder(prefix)) {}
  ~TBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
