// Decode + image signature of a folder of real-size photos against findimagedupes' whole run on
// the same folder. Two tables:
//  - whole process against whole process (start-up included), interleaved, median wall time
//    of the repeats: "bench_images --one DIR" signs every picture of DIR, findimagedupes
//    fingerprints the same pictures (it reads JPEG and PNG; HEIC is ours alone);
//  - in process, per picture and format, the median time of decode + signature, for JPEG at
//    full scale and at the reduced scale the JPEG method uses.
// Usage: bench_images [repeats] [dir]. Without a folder it makes one in a temporary folder
// (4000 x 3000 JPEG, 1920 x 1080 PNG and 4000 x 3000 HEIC) and removes it at the end.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/AVcodec.h"
#include "media/BitmapFiles.h"
#include "media/ImageDecode.h"
#include "pools/ImageMethods.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "platform/process.h"
#include "platform/text.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the child
// gets the same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sorts its own copy. An even count gives the upper middle value, so four times give the third; an
// empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns the wall time in seconds, with the sign carrying the outcome: -1 if the process couldn't
// be started, and the negated time if it didn't exit with 0. A run of 2.5 s that exits with 1
// gives -2.5.
double RunProcessTimed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which therefore must stay unchanged until the
  // spawn.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both outputs go to /dev/null, so the speed of a terminal doesn't enter the timing.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Started before the spawn, so process creation and start-up count for both programs.
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -s;
}

// Picks the method number File2HashMethod expects. The last return serves .heic, the only other
// extension Pictures lets through.
uint8_t MethodOf(const fs::path& p) {
  const std::string e = p.extension().string();
  if (e == ".jpg") return 2;
  if (e == ".png") return 3;
  return 13;
}

// Looks at the folder itself and not below it, so the "common" subfolder main creates isn't
// counted twice. Extensions must be lower case. Sorting makes the order independent of the file
// system.
std::vector<fs::path> Pictures(const fs::path& dir, bool withHeic) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string x = e.path().extension().string();
    if (x == ".jpg" || x == ".png" || (withHeic && x == ".heic")) v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Each member takes the address of the one before it, so the declaration order must stay. A copied
// Worker would still point into the original's members.
struct Worker {
  TImageHash Hash{24};
  TImageGridSampler Sampler{&Hash, 0, 0};
  TAVcodec Codec{&Sampler};
  // The picture goes through Codec and Sampler into Hash, from which BuildSubHashes fills the
  // words. The returned mix only gives callers a value that depends on the work.
  uint64_t Sign(const fs::path& p) {
    File2HashMethod(MethodOf(p), platform::FromUtf8(p.string()), Codec, Sampler);
    uint64_t w[10] = {};
    Hash.BuildSubHashes(w);
    return w[1] ^ Sampler.HistogramHash();
  }
};

// Combining with xor makes the printed value independent of order, and printing it keeps the
// signatures from being unused results.
int SignAll(const fs::path& dir) {
  Worker w;
  uint64_t x = 0;
  for (const fs::path& p : Pictures(dir, true)) x ^= w.Sign(p);
  std::printf("%016llx\n", static_cast<unsigned long long>(x));
  return 0;
}

// Works in two waves. All the ffmpeg jobs run side by side and are waited for, because heif-enc
// then reads the JPEG files they made.
void Make(const fs::path& dir) {
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    cmds.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "mandelbrot=s=4000x3000:start_scale=" + std::to_string(3 - i * 0.5), "-frames:v", "1", "-q:v", "3",
                    (dir / ("photo" + n + ".jpg")).string()});
    cmds.push_back({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=1920x1080:r=1", "-vf", "hue=h=" + std::to_string(i * 40), "-frames:v", "1",
                    (dir / ("shot" + n + ".png")).string()});
  }
  std::vector<int> pids;
  for (const auto& c : cmds) pids.push_back(platform::SpawnProcess(c));
  for (int pid : pids) platform::WaitProcess(pid);
  pids.clear();
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    pids.push_back(platform::SpawnProcess({"heif-enc", "-q", "80", "-o", (dir / ("phone" + n + ".heic")).string(),
                                           (dir / ("photo" + n + ".jpg")).string()}));
  }
  for (int pid : pids) platform::WaitProcess(pid);
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode: main starts its own executable with --one to time a whole process.
  if (argc == 3 && std::string(argv[1]) == "--one") return SignAll(argv[2]);
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path dir;
  std::string made;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char tmpl[] = "/tmp/bench_images.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // Stays empty when the caller named a folder, so the removal at the end only touches a folder
    // made here.
    made = tmpl;
    dir = made;
    std::printf("making the pictures in %s ...\n", made.c_str());
    Make(dir);
  }
  // The peer reads JPEG and PNG: both whole runs get the same folder of those.
  const fs::path common = dir / "common";
  fs::create_directories(common);
  // Overwriting lets a second run on the same folder succeed with "common" already filled.
  for (const fs::path& p : Pictures(dir, false)) fs::copy_file(p, common / p.filename(), fs::copy_options::overwrite_existing);
  // The resolved path of the running program, so the child starts whatever argv[0] or the current
  // directory is.
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::vector<double> ours, peer, oursAll;
  // Taking turns spreads slow changes in machine load over all three series instead of one.
  for (int r = 0; r < repeats; ++r) {
    ours.push_back(RunProcessTimed({self, "--one", common.string()}));
    peer.push_back(RunProcessTimed({"findimagedupes", "-q", "-t", "100%", common.string()}));
    oursAll.push_back(RunProcessTimed({self, "--one", dir.string()}));
  }
  const size_t n = Pictures(common, false).size();
  std::printf("\nwhole process, %zu pictures (JPEG + PNG), median of %d, interleaved:\n", n, repeats);
  // Seconds to milliseconds, shared over the pictures: 1.2 s for 8 pictures is 150 ms each.
  std::printf("  zelkora        %8.3f s  %7.1f ms/picture\n", Median(ours), 1000 * Median(ours) / double(n));
  std::printf("  findimagedupes %8.3f s  %7.1f ms/picture\n", Median(peer), 1000 * Median(peer) / double(n));
  // Above 1 means findimagedupes took longer.
  std::printf("  ratio findimagedupes / zelkora: %.2f\n", Median(peer) / Median(ours));
  std::printf("  zelkora with the HEIC files too (%zu pictures): %.3f s\n", Pictures(dir, true).size(), Median(oursAll));

  std::printf("\nin process, decode + signature per picture (median of %d):\n", repeats);
  // One Worker serves all the pictures, so building it isn't part of any sample.
  Worker w;
  std::map<std::string, std::vector<double>> times;
  for (int r = 0; r < repeats; ++r)
    for (const fs::path& p : Pictures(dir, true)) {
      const auto t0 = Clock::now();
      w.Sign(p);
      times[p.extension().string()].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (p.extension() == ".jpg") {
        // Full-scale decode for comparison.
        std::vector<uint8_t> bytes;
        uint32_t err = 0;
        ReadFileBytes(platform::FromUtf8(p.string()), bytes, 1u << 30, err);
        // Taken after the file is read, so the full-scale figure covers decode and signature only,
        // while the Sign figure starts from a path and includes the reading.
        const auto t1 = Clock::now();
        sDecodedPicture d;
        DecodeJpegPicture(bytes.data(), bytes.size(), d);
        // The view only points into d's bitmap, so d has to live until FillGrid is done.
        const TBitmapView view{d.Bitmap.BottomLine(), d.Bitmap.Stride()};
        w.Sampler.SetBitmap(view, 24, d.Bitmap.Width(), d.Bitmap.Height(), 0, 0, nullptr);
        w.Sampler.FillGrid(0);
        uint64_t words[10];
        w.Hash.BuildSubHashes(words);
        times["jpg full scale"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
      }
    }
  for (const auto& [k, v] : times) std::printf("  %-16s %8.1f ms\n", k.c_str(), Median(v));
  if (!made.empty()) fs::remove_all(made);
  return 0;
}
