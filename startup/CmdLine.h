// The command line: options of the form Name=value, each one whole argument.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

struct TCmdLineOptions {
  UnicodeString CommandLine;  // the arguments as received, for the log
  bool Uninstall = false;
  bool AutomationDone = false;
  UnicodeString Profile;
  UnicodeString Export0;
  UnicodeString Export1;
  UnicodeString Export2;
  UnicodeString Sort;
  bool SearchDuplFolders = false;
  bool SortDesc = false;
  UnicodeString SelectDir;
  int32_t SelectCol = 0;  // 2147483647 "all", -1 "all-1", else 0
  bool HideFilesAll = false;
  bool SelectInv = false;
  bool DeleteSelected = false;  // set with RecycleBin: the selection goes to the Trash
  bool RecycleBin = false;
  UnicodeString MoveTo;  // no option sets these two
  UnicodeString CopyTo;
  bool AutoStart = false;
  bool AutoClose = false;
  int32_t WindowState = 0;  // -1 minimized, 1 maximized, 0 as saved
  int32_t ProfileFailed = 0;
};

// The one command-line record, filled once by the entry point.
extern TCmdLineOptions CmdLineOptions;

constexpr int32_t kSelectColAll = 2147483647;

// What the entry point does after the parse.
struct sCmdLineResult {
  int ExitCode = -1;  // -1: go on with the start; else end the process with this code
  std::string Out;    // for stdout (the usage)
  std::string Err;    // for stderr (errors and warnings), each line ending with "\n"
  std::vector<std::string> ToolkitArgs;  // arguments for the toolkit, in their order
};

// Fills `options` from the arguments (without the program name). Arguments are bytes: values
// become text losslessly (platform::FromNativeName), so any folder or file name can be given;
// messages show bytes that are not UTF-8 as \xNN. Relative
// paths become absolute against the current folder. On a bad command line `options` is left
// cleared and the result carries the error and exit code 2; "--help" or "-h" give the usage and
// exit code 0.
sCmdLineResult ParseCommandLine(const std::vector<std::string>& args, TCmdLineOptions& options);
inline sCmdLineResult ParseCommandLine(const std::vector<std::string>& args) {
  return ParseCommandLine(args, CmdLineOptions);
}

// The fixed usage text.
std::string CommandLineUsage();

// The sort keys of "Sort=", in their documented order.
const std::vector<UnicodeString>& SortKeys();
