// Shared parts of the benchmarks that run a headless search over folders and print its groups.
#pragma once
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace benchsearch {

// Removes a folder, with its contents, when it goes.
struct TRemoveFolder {
  std::filesystem::path P;
  ~TRemoveFolder() {
    std::error_code e;
    std::filesystem::remove_all(P, e);
  }
};

// A folder named on the command line, made absolute and without a trailing "/". False, with a
// message, when it is no folder.
inline bool AddFolderArgument(const char* program, const std::string& arg, std::vector<UnicodeString>& places) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(arg, ec).lexically_normal();
  if (ec || !std::filesystem::is_directory(p)) {
    std::fprintf(stderr, "%s: not a folder: %s\n", program, arg.c_str());
    return false;
  }
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  places.push_back(platform::FromUtf8(s));
  return true;
}

// The cache database in a folder, started with a checksum algorithm; null, with a message, when
// it cannot be opened.
inline std::unique_ptr<TDBLiteDesc> OpenCache(const char* program, const std::filesystem::path& folder, int algo) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto db = std::make_unique<TDBLiteDesc>(platform::FromUtf8(folder.string()));
  sChecksumSettings settings;
  settings.HashAlgo = algo;
  db->Start(false, settings);
  while (db->GetReadyState() == 1) platform::Sleep(1);
  if (db->GetReadyState() != 0) {
    std::fprintf(stderr, "%s: the cache database cannot be opened in %s\n", program, folder.string().c_str());
    return nullptr;
  }
  return db;
}

// One path a line, groups separated by one blank line; false when stdout fails.
inline bool PrintGroups(const std::vector<std::vector<UnicodeString>>& groups) {
  std::string out;
  for (const auto& g : groups) {
    for (const UnicodeString& p : g) {
      out += platform::ToUtf8(p);
      out += '\n';
    }
    out += '\n';
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0;
}

}  // namespace benchsearch
