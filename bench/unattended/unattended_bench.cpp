// bench_unattended: the whole unattended run of the program (process start to its exit, with a
// CSV export of every found file) against `jdupes -r -q` and against bench_identical (the same
// search without the window), whole process against whole process, interleaved, medians.
//
//   bench_unattended [--runs 5] [--zelkora PATH] [--identical PATH] CORPUS
//
// The search profile is saved by the program's own profile store in a home of the benchmark's
// own (identical files, hidden files and folders included, as jdupes reads them); the program
// runs offscreen with ZELKORA_TEST set. Each side keeps its cache from a first untimed run (the
// program's own database, bench_identical --cache), and the page cache is warm. The found sets
// are checked: the export's groups against jdupes's sets. bench/unattended/run.sh makes the
// corpus and runs this.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "places/TreeEx.h"
#include "startup/CmdLine.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "startup/FormZezer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Timed {
  double seconds = -1;
  long rssKb = 0;
  int code = -1;
};

// One whole process, its output into `out`: wall time from fork to its end, its peak RSS.
Timed RunTimed(const std::vector<std::string>& args, const fs::path& out, const std::vector<std::string>& env) {
  Timed t;
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) return t;
  t.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  t.rssKb = ru.ru_maxrss;
  t.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return t;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// jdupes's and bench_identical's listing: sets of paths separated by blank lines.
std::set<std::vector<std::string>> ListedSets(const std::string& text) {
  std::set<std::vector<std::string>> sets;
  std::vector<std::string> cur;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    if (line.empty()) {
      if (!cur.empty()) {
        std::sort(cur.begin(), cur.end());
        sets.insert(cur);
        cur.clear();
      }
    } else {
      cur.push_back(line);
    }
    pos = end + 1;
  }
  if (!cur.empty()) {
    std::sort(cur.begin(), cur.end());
    sets.insert(cur);
  }
  return sets;
}

// The number of groups and of rows of the program's CSV export (UTF-16 LE; group id first).
std::pair<size_t, size_t> CsvGroups(const fs::path& p) {
  const std::string raw = Slurp(p);
  std::string text;
  for (size_t i = 2; i + 1 < raw.size(); i += 2) text += raw[i + 1] == 0 ? raw[i] : '?';
  std::set<std::string> groups;
  size_t rows = 0, pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t end = text.find('\n', pos + 1);
    const std::string line = text.substr(pos + 1, (end == std::string::npos ? text.size() : end) - pos - 1);
    const size_t sep = line.find(',');
    if (sep != std::string::npos && sep > 0) {
      groups.insert(line.substr(0, sep));
      ++rows;
    }
    pos = end;
  }
  return {groups.size(), rows};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

int Usage(const char* why) {
  std::fprintf(stderr, "bench_unattended: %s\nusage: bench_unattended [--runs 5] [--zelkora PATH] [--identical PATH] CORPUS\n",
               why);
  return 2;
}

// Saves the profile "Bench" of an identical-files search over `corpus` with the main form in
// this process, as a user would from the search page.
bool SaveBenchProfile(const fs::path& corpus) {
  ResetSystemFolderLocations();
  CmdLineOptions = TCmdLineOptions{};
  SetDefaultRegistryValues(true);
  ui::Application->Initialize();
  fFormZezer = new TfFormZezer(nullptr);
  bool ok = false;
  {
    auto form = std::make_unique<TfMain>(nullptr);
    if (form->TreeEx && form->TreeEx->CheckPath(platform::FromUtf8(corpus.string()))) {
      form->SetScanMode(0);
      form->cbAllFilesCRC->SetChecked(true);
      form->cbScanHiddenFiles->SetChecked(true);
      form->cbScanHiddenFolders->SetChecked(true);
      SaveProfile(u"Bench");
      WriteProfileLoadDirs(u"Bench", true);
      ok = true;
    }
  }
  delete fFormZezer;
  fFormZezer = nullptr;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  const fs::path buildDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  fs::path zelkora = buildDir / "zelkora", identical = buildDir / "bench" / "bench_identical", corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--zelkora" && i + 1 < argc) zelkora = argv[++i];
    else if (a == "--identical" && i + 1 < argc) identical = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage("unknown option");
    else corpus = a;
  }
  if (corpus.empty() || !fs::is_directory(corpus)) return Usage("CORPUS must be a folder");
  corpus = fs::canonical(corpus);
  if (!fs::exists(zelkora) || !fs::exists(identical)) return Usage("build zelkora and bench_identical first");
  if (std::system("command -v jdupes >/dev/null 2>&1") != 0) return Usage("jdupes is not installed (scripts/setup.sh)");

  const TBenchFolder rootFolder("zelkora-bench-unattended");
  const fs::path& root = rootFolder.path();
  const fs::path home = root / "home", install = root / "install", xdg = root / "xdg", cache = root / "cache";
  for (const fs::path& d : {home, install, xdg, cache}) fs::create_directories(d);
  ::setenv("ZELKORA_HOME", home.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZELKORA_TEST", "1", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  fs::copy_file(zelkora, install / "zelkora");
  for (const char* f : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"}) {
    std::error_code ec;
    fs::copy_file(zelkora.parent_path() / f, install / f, ec);
  }
  if (!SaveBenchProfile(corpus)) {
    std::fprintf(stderr, "bench_unattended: the profile could not be saved\n");
    return 1;
  }

  const fs::path csv = root / "sets.csv", ours = root / "ours.txt", peer = root / "peer.txt", headless = root / "headless.txt";
  const std::vector<std::string> program = {(install / "zelkora").string(), "Profile=Bench", "AutoStart=yes",
                                            "Export0=" + csv.string(), "AutoClose=yes"};
  const std::vector<std::string> jdupes = {"jdupes", "-r", "-q", corpus.string()};
  const std::vector<std::string> search = {identical.string(), "--hidden", "--cache", cache.string(), corpus.string()};

  // Warm-up: the page cache, both cache databases; and the sets each side finds.
  const Timed w1 = RunTimed(program, ours, {}), w2 = RunTimed(jdupes, peer, {}), w3 = RunTimed(search, headless, {});
  if (w1.code != 0 || w2.code != 0 || w3.code != 0) {
    std::fprintf(stderr, "bench_unattended: a warm-up run failed (program %d, jdupes %d, bench_identical %d)\n", w1.code,
                 w2.code, w3.code);
    return 1;
  }
  const auto peerSets = ListedSets(Slurp(peer)), headlessSets = ListedSets(Slurp(headless));
  size_t peerRows = 0;
  for (const auto& s : peerSets) peerRows += s.size();
  const auto [groups, rows] = CsvGroups(csv);
  std::printf("corpus %s: %zu sets of %zu files (jdupes); export %zu groups of %zu files; bench_identical %zu sets\n",
              corpus.c_str(), peerSets.size(), peerRows, groups, rows, headlessSets.size());
  if (groups != peerSets.size() || rows != peerRows || headlessSets != peerSets) {
    std::fprintf(stderr, "bench_unattended: the sides found different sets\n");
    return 1;
  }

  std::vector<double> tOurs, tPeer, tHeadless, mOurs, mPeer, mHeadless;
  for (int i = 0; i < runs; ++i) {
    // Each side goes first, second and third in turn.
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0: {
          const Timed t = RunTimed(program, ours, {});
          if (t.code != 0) return std::fprintf(stderr, "bench_unattended: the program ended with %d\n", t.code), 1;
          tOurs.push_back(t.seconds);
          mOurs.push_back(double(t.rssKb));
          break;
        }
        case 1: {
          const Timed t = RunTimed(jdupes, peer, {});
          tPeer.push_back(t.seconds);
          mPeer.push_back(double(t.rssKb));
          break;
        }
        default: {
          const Timed t = RunTimed(search, headless, {});
          tHeadless.push_back(t.seconds);
          mHeadless.push_back(double(t.rssKb));
          break;
        }
      }
    }
  }
  const double o = Median(tOurs), p = Median(tPeer), h = Median(tHeadless);
  std::printf("%d runs each, interleaved, medians; whole processes, warm page cache and cache databases\n", runs);
  std::printf("  zelkora unattended (export)  %7.3f s %8.0f kB\n", o, Median(mOurs));
  std::printf("  bench_identical              %7.3f s %8.0f kB\n", h, Median(mHeadless));
  std::printf("  jdupes -r -q                 %7.3f s %8.0f kB\n", p, Median(mPeer));
  std::printf("  ratio zelkora/jdupes %.2f   zelkora/bench_identical %.2f   the window's cost %.3f s\n", o / p, o / h,
              o - h);
  std::printf("  zelkora:         ");
  for (double t : tOurs) std::printf(" %.3f", t);
  std::printf("\n  bench_identical: ");
  for (double t : tHeadless) std::printf(" %.3f", t);
  std::printf("\n  jdupes:          ");
  for (double t : tPeer) std::printf(" %.3f", t);
  std::printf("\n");
  return 0;
}
