// Start-up of the whole program: from the process start to the main window's last creation step
// ("(All steps finished)") and to its first painted frame, median of several runs.
//
//   bench_mainwindow [runs=10] [zelkora binary=<build>/zelkora]
//   bench_mainwindow form [switches=20] [seconds=2]   (the form in process: form_bench.cpp)
//   bench_mainwindow pool [files=20000] [searches=10] (memory over searches: pool_bench.cpp)
//   bench_mainwindow idle [seconds=30] [zelkora binary]
//
// `idle`: one whole process started as above; from 2 s after its first painted frame, the CPU
// time its threads use over the given seconds of idleness (utime + stime from /proc/<pid>/stat),
// as a share of one core; then SIGTERM.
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

// CPU ticks (utime + stime) of a process, -1 when it is gone.
long long CpuTicks(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name (which may hold blanks) start behind its closing bracket.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return (long long)(utime + stime);
}

RunTimes RunOnce(const fs::path& exe, const fs::path& home, double idleSeconds = 0, double* idleShare = nullptr) {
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
  if (idleShare && r.painted >= 0) {
    ::usleep(2000000);
    const long long a = CpuTicks(pid);
    const auto m0 = Clock::now();
    ::usleep(useconds_t(idleSeconds * 1e6));
    const long long b = CpuTicks(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - m0).count();
    *idleShare = a < 0 || b < 0 ? -1 : double(b - a) / double(::sysconf(_SC_CLK_TCK)) / wall;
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
  const bool idle = argc > 1 && std::strcmp(argv[1], "idle") == 0;
  const int runs = idle ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const double idleSeconds = idle && argc > 2 ? std::max(1.0, std::atof(argv[2])) : 30.0;
  fs::path exe = argc > (idle ? 3 : 2) ? fs::path(argv[idle ? 3 : 2]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zelkora";
  if (!fs::exists(exe)) {
    std::fprintf(stderr, "no program at %s\n", exe.c_str());
    return 2;
  }
  // The program with its add-on archives in an install folder of its own.
  const TBenchFolder rootFolder("zelkora-bench-main");
  const fs::path& root = rootFolder.path();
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
  if (idle) {
    double share = -1;
    const RunTimes r = RunOnce(install / "zelkora", home, idleSeconds, &share);
    if (r.painted < 0 || share < 0) return 1;
    std::printf("whole process, %s, idle main window (no search) from 2 s after its first frame\n",
                std::getenv("DISPLAY") ? "X server" : "offscreen");
    std::printf("  CPU over %.0f s of idleness      %8.2f %% of a core\n", idleSeconds, share * 100.0);
    return 0;
  }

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
