// Start-up of the whole program: from the process start to the main window's last creation step
// ("(All steps finished)") and to its first painted frame, median of several runs.
//
//   bench_mainwindow [runs=10] [zelkora binary=<build>/zelkora]
//   bench_mainwindow form [switches=20] [seconds=2]   (the form in process: form_bench.cpp)
//   bench_mainwindow pool [files=20000] [searches=10] (memory over searches: pool_bench.cpp)
//
// Each run is a whole process with its own ZELKORA_HOME (prepared once by an unmeasured run, so
// the add-on archives are unpacked already), shown on the offscreen platform unless DISPLAY is
// set (then on that X server, e.g. under xvfb-run). The program reports its two milestones on
// stderr when ZELKORA_REPORT_MILESTONES is set; the run ends with SIGTERM, as a user's close.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_temp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct RunTimes {
  double created = -1, painted = -1, closed = -1;
};

RunTimes RunOnce(const fs::path& exe, const fs::path& home) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::close(out[0]);
    ::setenv("ZELKORA_HOME", home.c_str(), 1);
    ::setenv("ZELKORA_REPORT_MILESTONES", "1", 1);
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string e = exe.string();
    ::execl(e.c_str(), e.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  RunTimes r;
  std::string seen;
  char buf[4096];
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
  while (r.painted < 0 || r.created < 0) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, size_t(n));
    if (r.created < 0 && seen.find("zelkora: all steps finished") != std::string::npos) r.created = since();
    if (r.painted < 0 && seen.find("zelkora: first frame painted") != std::string::npos) r.painted = since();
    if (since() > 60) break;
  }
  const auto closeStart = Clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.closed = std::chrono::duration<double>(Clock::now() - closeStart).count();
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run ended with status %d: %s\n", status, seen.c_str());
    return {};
  }
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int RunFormBench(int argc, char** argv);
int RunPoolBench(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "form") == 0) return RunFormBench(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "pool") == 0) return RunPoolBench(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  fs::path exe = argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zelkora";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "no program at %s\n", exe.c_str());
    return 2;
  }
  // The program with its add-on archives in an install folder of its own.
  const fs::path root = MakeBenchFolder("zelkora-bench-main");
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};
  const fs::path install = root / "install";
  fs::create_directories(install);
  fs::copy_file(exe, install / "zelkora");
  for (const char* lib : {"Lang_x64.lib", "Misc1.lib", "Themes.lib"}) {
    const fs::path from = exe.parent_path() / lib;
    if (!fs::exists(from)) {
      std::fprintf(stderr, "missing %s beside the program\n", from.c_str());
      return 2;
    }
    fs::copy_file(from, install / lib);
  }
  const fs::path home = root / "home";
  fs::create_directories(home);
  const RunTimes first = RunOnce(install / "zelkora", home);
  if (first.created < 0) return 1;

  std::vector<double> created, painted, closed;
  for (int i = 0; i < runs; ++i) {
    const RunTimes r = RunOnce(install / "zelkora", home);
    if (r.created < 0 || r.painted < 0) return 1;
    created.push_back(r.created);
    painted.push_back(r.painted);
    closed.push_back(r.closed);
  }
  std::printf("whole process, %s, median of %d runs (first start, archives unpacked: %.3f s to the last step)\n",
              std::getenv("DISPLAY") ? "X server" : "offscreen", runs, first.created);
  std::printf("  start to (All steps finished)   %8.3f s\n", Median(created));
  std::printf("  start to first painted frame    %8.3f s\n", Median(painted));
  std::printf("  SIGTERM to exit                 %8.3f s\n", Median(closed));
  return 0;
}
