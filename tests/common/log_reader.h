// Reads the program's log files back: the entries of a "Logs.dat" (plain and scrambled) and
// the one member of a "Logs.zip".
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ztest {

struct LogEntry {
  std::string text;  // UTF-8, the entry's trailing blank line included
  bool scrambled = false;
};

// The entries of the bytes of a log file; `error` (when given) tells where the reading stopped.
std::vector<LogEntry> ParseLogEntries(const std::string& bytes, std::string* error = nullptr);
// The names and contents of an archive's members; empty when it cannot be opened.
std::vector<std::pair<std::string, std::string>> ReadZipMembers(const std::filesystem::path& archive);

}  // namespace ztest
