// File operations against the system's tools, whole process against whole process (start-up
// included): copy and cross-device move of one big file and of a tree of small files against
// cp / mv followed by sync; folder size and recursive listing against du -sb and find.
// Runs are interleaved (the order alternates) and the median of each side is reported.
//
//   bench_fileops [--size-mib 1024] [--files 10000] [--entries 100000] [--runs 3]
//                 [--dir /tmp] [--xdev /dev/shm] [--only <part of a case name>]
// Output: one line per case: "<case> ours=<ms> ms peer=<ms> ms ratio=<ours/peer>".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/process_cases.h"
#include "foundation/LibGenFiles.h"
#include "platform/appdirs.h"
#include "platform/fsutil.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace benchcases;

namespace {

UnicodeString P(const std::string& p) { return platform::FromNativeName(p); }

// The child side: one operation of ours in a process of its own.
int RunOurs(const std::string& op, const std::string& a, const std::string& b) {
  if (op == "copy") return platform::CopyFileSafe(P(a), P(b), false) == 0 ? 0 : 1;
  if (op == "copytree") return platform::CopyTreeNoReplace(P(a), P(b)) == 0 ? 0 : 1;
  if (op == "move") return platform::MoveNoReplace(P(a), P(b)) == 0 ? 0 : 1;
  if (op == "dirsize") {
    std::printf("%lld\n", static_cast<long long>(DirSize(P(a), true)));
    return 0;
  }
  if (op == "find") {
    std::vector<UnicodeString> files, folders;
    FindFilesRecursive(P(a), &files, &folders, 2147483647, u"*.*");
    std::printf("%zu\n", files.size() + folders.size());
    return 0;
  }
  return 2;
}

int Run(const std::vector<std::string>& args) { return platform::RunProcess(args); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--do") == 0) return RunOurs(argv[2], argv[3], argc > 4 ? argv[4] : "");
  size_t sizeMiB = 1024;
  int files = 10000, entries = 100000, runs = 3;
  std::string base = "/tmp", xdev = "/dev/shm", only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--size-mib") sizeMiB = std::stoul(v);
    else if (k == "--files") files = std::stoi(v);
    else if (k == "--entries") entries = std::stoi(v);
    else if (k == "--runs") runs = std::stoi(v);
    else if (k == "--dir") base = v;
    else if (k == "--xdev") xdev = v;
    else if (k == "--only") only = v;
  }
  const std::string self = platform::ToNativeName(platform::ExecutablePath());
  std::string tmpl = base + "/zelkora-bench-XXXXXX", xtmpl = xdev + "/zelkora-bench-XXXXXX";
  if (!::mkdtemp(tmpl.data()) || !::mkdtemp(xtmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl, other = xtmpl;
  struct stat a{}, b{};
  ::stat(work.c_str(), &a);
  ::stat(other.c_str(), &b);
  if (a.st_dev == b.st_dev) std::fprintf(stderr, "note: %s and %s are on one file system\n", base.c_str(), xdev.c_str());

  std::printf("corpus: %zu MiB file, %d-file tree, %d-entry tree in %s; cross-device target %s\n", sizeMiB, files,
              entries, work.c_str(), other.c_str());
  std::fflush(stdout);
  WriteFile(work / "big", sizeMiB << 20, 7);
  MakeTree(work / "tree", files, 4096);
  MakeTree(work / "wide", entries - entries / 100, 0);  // entries: files plus one folder per hundred
  const std::string big = (work / "big").string(), tree = (work / "tree").string();
  const std::string wide = (work / "wide").string();

  std::vector<Case> cases;
  const std::string copyDst = (work / "big.copy").string();
  cases.push_back({"copy 1 file", [&] { return Run({self, "--do", "copy", big, copyDst}); },
                   [&] { return Run({"cp", big, copyDst}) | Run({"sync"}); },
                   {}, [&] { fs::remove(copyDst); }});
  const std::string treeCopy = (work / "tree.copy").string();
  cases.push_back({"copy tree", [&] { return Run({self, "--do", "copytree", tree, treeCopy}); },
                   [&] { return Run({"cp", "-r", tree, treeCopy}) | Run({"sync"}); },
                   {}, [&] { fs::remove_all(treeCopy); }});
  const std::string bigMoved = (other / "big").string();
  cases.push_back({"cross-device move 1 file", [&] { return Run({self, "--do", "move", big, bigMoved}); },
                   [&] { return Run({"mv", big, bigMoved}) | Run({"sync"}); },
                   {}, [&] { Run({"mv", bigMoved, big}); }});
  const std::string treeMoved = (other / "tree").string();
  cases.push_back({"cross-device move tree", [&] { return Run({self, "--do", "move", tree, treeMoved}); },
                   [&] { return Run({"mv", tree, treeMoved}) | Run({"sync"}); },
                   {}, [&] { Run({"mv", treeMoved, tree}); }});
  cases.push_back({"DirSize", [&] { return Run({self, "--do", "dirsize", wide}); },
                   [&] { return Run({"du", "-sb", wide}); }, {}, {}});
  cases.push_back({"FindFilesRecursive", [&] { return Run({self, "--do", "find", wide}); },
                   [&] { return Run({"find", wide}); }, {}, {}});

  RunCases(cases, runs, only);
  fs::remove_all(work);
  fs::remove_all(other);
  return 0;
}
