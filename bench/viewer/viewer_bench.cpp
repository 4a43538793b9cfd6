// The item viewer's picture decode, and ShowCell.
//
//   bench_viewer [--runs N] FILE[=PEERFILE]...
//   bench_viewer --make-raw OUT.dng PREVIEW.jpg WIDTH HEIGHT   (a TIFF-based RAW whose picture is
//                                                              the preview, for the RAW row)
//
// For each file: the viewer's decode (the file's viewer decoder, fitted to 1920 x 1080 as the
// viewer fits to the screen, turned upright) as a whole process (`bench_viewer --decode FILE`:
// start-up, the grid and the viewer included) against
//   ffmpeg -i FILE -vf scale=1920:1080:force_original_aspect_ratio=decrease -frames:v 1 -f null -
// also a whole process (on PEERFILE when given: the preview JPEG of a RAW, which ffmpeg cannot
// find inside the RAW; "@magick": ImageMagick's `convert FILE -resize 1920x1080 null:`, for the
// HEIC stills this machine's ffmpeg has no reader for); the two alternate run by run and the
// medians are compared.
// Then, in process: ShowCell of each file with an empty cache (a new viewer each time: the cold
// decode) and again from the cache, medians.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Lang.h"
#include "foundation/ThemesKeys.h"
#include "media/IdCards.h"
#include "platform/text.h"
#include "results/ScanGrid.h"
#include "results/Viewer.h"
#include "scan/GroupItems.h"
#include "bench/bench_pool.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/media/support/TiffWriter.h"
#include "ui/Forms.h"
#include "ui/QtBridge.h"
#include "ui/StdCtrls.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs the program with stdout and stderr to the null device; the wall time in ms, -1 on failure.
double RunMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = Clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ms(t0, t1) : -1;
}

// A similar-media search with one group of the files (image pool; videos and audio by card).
struct TBenchWorld {
  std::unique_ptr<TScan> Search;
  std::vector<std::unique_ptr<TBenchPool>> Pools;
  std::vector<TScanItem*> Items;
  std::unique_ptr<ui::TForm> Form;
  std::unique_ptr<TScanDrawGrid> Grid;

  explicit TBenchWorld(const std::vector<std::string>& files) {
    sCriteria c{};
    c.Mode = 1;
    c.Images = c.Videos = c.Audios = 1;
    c.CalculateConstants();
    Search = std::make_unique<TScan>(sScanParams{}, c, nullptr);
    for (int8_t k = 0; k < 4; ++k) {
      Pools.push_back(std::make_unique<TBenchPool>(Search.get(), k));
      Pools.back()->AddDevice(u"0-/", 4, false);
    }
    for (const std::string& f : files) {
      const UnicodeString path = platform::FromUtf8(f);
      const size_t slash = path.rfind(u'/');
      sFindData d;
      d.Attributes = 0x20;
      d.FileName = slash == UnicodeString::npos ? path : path.substr(slash + 1);
      sFoundFile found;
      found.Folder = slash == UnicodeString::npos ? UnicodeString(u".") : path.substr(0, slash);
      found.FindData = &d;
      TGroopPoolDevice* dev = Pools[1]->Devices[0].get();
      auto* item = new TScanItem(dev, found);
      dev->Items.push_back(item);
      Items.push_back(item);
    }
    Form = std::make_unique<ui::TForm>(nullptr);
    Form->SetBounds(0, 0, 1200, 800);
    auto* panel = new ui::TPanel(Form.get());
    panel->SetParent(Form.get());
    panel->SetAlign(ui::alClient);
    Grid = std::make_unique<TScanDrawGrid>(Search.get(), panel->Handle());
    Grid->SetAlign(ui::alClient);
    if (Items.size() == 1) Items.push_back(Items[0]);
    auto* g = new TGroupItems(Pools[1].get(), Items[0], Items[1], 0);
    for (size_t i = 2; i < Items.size(); ++i) g->AddItem(Items[i]);
    Pools[1]->Groups.Add(g);
    sGroupUpdates u(1);
    u.NewGroups = std::make_unique<std::vector<TGroupItems*>>(std::vector<TGroupItems*>{g});
    Grid->ApplyGroupUpdate(u);
  }
  ~TBenchWorld() {
    Grid.reset();
    Form.reset();
  }
  std::unique_ptr<TfViewer> Viewer() {
    // On a cell without an item: the resize below decodes nothing.
    auto v = std::make_unique<TfViewer>(nullptr, Grid.get(), ui::TPoint{int32_t(Items.size()) + 1, 1});
    v->FitSize = ui::TSize{1920, 1080};
    v->SetBounds(0, 0, 1920, 1080);
    return v;
  }
};

void Setup() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::EnsureQtApp();
  RegistrySettings.CacheNumFilesMax = 70;
  RegistrySettings.CacheBytesMax = 200000000;
  RegistrySettings.Resize = 1;
  static TIdCards cards(TIdCardsSources::Defaults());
  IdCards = &cards;
}

// The child: one file decoded as the viewer does.
int DecodeOne(const std::string& file) {
  Setup();
  TBenchWorld w({file});
  std::unique_ptr<TfViewer> v = w.Viewer();
  const TBitmapEx* b = v->LoadImageW(w.Items[0]);
  if (!b) return 2;
  std::printf("%d x %d\n", b->Width(), b->Height());
  return 0;
}

// A RAW as cameras write them: IFD 0 with the camera, the photo's size in the Exif IFD, the
// preview JPEG in a SubIFD.
int MakeRaw(const std::string& out, const std::string& previewPath, int w, int h) {
  FILE* f = std::fopen(previewPath.c_str(), "rb");
  if (!f) return 1;
  std::string preview;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) preview.append(buf, n);
  std::fclose(f);
  fixtures::TiffWriter t(false);
  const int ifd0 = t.AddIfd(), exif = t.AddIfd(), prev = t.AddIfd();
  t.Ascii(ifd0, 0x010F, std::string("Canon\0", 6));
  t.Ascii(ifd0, 0x0110, std::string("EOS R5\0", 7));
  t.Short(ifd0, 0x0112, 1);
  t.IfdPointer(ifd0, 0x8769, exif);
  t.Long(exif, 0xA002, uint32_t(w));
  t.Long(exif, 0xA003, uint32_t(h));
  t.Long(prev, 0x00FE, 1);
  t.Short(prev, 0x0103, 6);
  const int blob = t.AddBlob(preview);
  t.BlobPointer(prev, 0x0111, blob);
  t.BlobLength(prev, 0x0117, blob);
  t.IfdPointers(ifd0, 0x014A, {prev});
  const std::string bytes = t.Build(42);
  FILE* o = std::fopen(out.c_str(), "wb");
  if (!o) return 1;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), o) == bytes.size();
  return std::fclose(o) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return DecodeOne(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "--make-raw") == 0)
    return MakeRaw(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  int runs = 7;
  std::vector<std::string> files, peers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    files.push_back(a.substr(0, eq));
    peers.push_back(eq == std::string::npos ? a : a.substr(eq + 1));
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_viewer [--runs N] FILE...\n");
    return 1;
  }
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  const ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return 1;

  std::printf("whole process, median of %d, alternating (ms)\n", runs);
  std::printf("%-40s %10s %10s %8s\n", "file", "viewer", "peer", "peer/viewer");
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& f = files[k];
    std::vector<double> ours, peer;
    bool failed = false;
    for (int r = 0; r < runs && !failed; ++r) {
      const double a = RunMs({exe, "--decode", f});
      const double b =
          peers[k] == "@magick"
              ? RunMs({"convert", f, "-resize", "1920x1080", "null:"})
              : RunMs({"ffmpeg", "-nostdin", "-v", "error", "-i", peers[k], "-vf",
                       "scale=1920:1080:force_original_aspect_ratio=decrease", "-frames:v", "1", "-f", "null", "-"});
      if (a < 0 || b < 0) {
        std::printf("%-40s %s failed\n", f.c_str(), a < 0 ? "viewer" : "ffmpeg");
        failed = true;
      }
      ours.push_back(a);
      peer.push_back(b);
    }
    if (failed) continue;
    const double mo = Median(ours), mp = Median(peer);
    std::printf("%-40s %10.1f %10.1f %8.2f\n", f.c_str(), mo, mp, mp / mo);
  }

  // In process: ShowCell cold (a new viewer, empty cache) and from the cache.
  Setup();
  TBenchWorld w(files);
  std::printf("\nShowCell in process, median of %d (ms)\n", runs);
  std::printf("%-40s %10s %10s %8s\n", "file", "cold", "cached", "cold/cached");
  for (size_t k = 0; k < files.size(); ++k) {
    std::vector<double> cold, warm;
    for (int r = 0; r < runs; ++r) {
      std::unique_ptr<TfViewer> v = w.Viewer();
      // Another cell first, so that each measured call is a change of cell.
      v->ShowCell(int32_t(k + 2), 1);
      auto t0 = Clock::now();
      v->ShowCell(int32_t(k + 1), 1);
      auto t1 = Clock::now();
      cold.push_back(Ms(t0, t1));
      v->ShowCell(int32_t(k + 2), 1);
      t0 = Clock::now();
      v->ShowCell(int32_t(k + 1), 1);
      t1 = Clock::now();
      warm.push_back(Ms(t0, t1));
    }
    const double c = Median(cold), m = Median(warm);
    std::printf("%-40s %10.2f %10.2f %8.1f\n", files[k].c_str(), c, m, m > 0 ? c / m : 0.0);
  }
  return 0;
}
