// Audio fingerprint per file against Debian's fpcalc on the same files.
// Usage: bench_audio [folder] [repeats]. Without a folder it makes its own set of 30 s sounds
// (tones, noise, speech) with sox and espeak-ng, encoded as FLAC, MP3 and Ogg with ffmpeg,
// in a temporary folder that it removes at the end.
// bench_audio --match FOLDER: matching figures on a set made by make_set.sh (match.cpp).
#include <stdlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "media/AVcodec.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Compares the time of an in-process fingerprint with that of starting fpcalc, file by file, and
// prints a table with a mean row. main either hands over to RunMatch or settles on a folder, which
// Make fills when none was given. It then collects the encoded files, repeats both measurements on
// each and reduces them with Median. External tools are started through Run, where 0 means
// success.
int Run(const std::vector<std::string>& args) { return platform::RunProcess(args); }

// Writes the WAV sources first, then encodes five of them in three formats, giving 15 files to
// measure. Returns false as soon as a tool fails; removing what was written is left to main.
bool Make(const fs::path& dir) {
  const std::string d = dir.string() + "/";
  const std::string text =
      "The quick brown fox jumps over the lazy dog. A journey of a thousand miles begins with a single step. "
      "Rain in the valley fell softly on the old stone bridge while the river carried leaves to the sea.";
  struct Sox {
    std::string name;
    std::vector<std::string> synth;
  };
  const std::vector<Sox> sounds = {
      {"tone", {"synth", "30", "sine", "440", "sine", "660"}},
      {"sweep", {"synth", "30", "sine", "200-2000"}},
      {"pinknoise", {"synth", "30", "pinknoise", "tremolo", "3", "60"}},
      {"brownnoise", {"synth", "30", "brownnoise"}},
  };
  bool ok = true;
  for (const Sox& s : sounds) {
    std::vector<std::string> a = {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", d + s.name + ".wav"};
    a.insert(a.end(), s.synth.begin(), s.synth.end());
    // Once one step has failed, the short circuit skips the remaining tools.
    ok = ok && Run(a) == 0;
  }
  ok = ok && Run({"espeak-ng", "-s", "150", "-w", d + "voice.wav", text}) == 0;
  // Repeating 6 times plays the voice seven times in all, and the trim then cuts it to 30 seconds.
  // voice.wav is only the source for this step and is not encoded.
  ok = ok && Run({"sox", d + "voice.wav", "-r", "44100", "-c", "2", "-b", "16", d + "speech.wav", "repeat", "6",
                  "trim", "0", "30"}) == 0;
  if (!ok) return false;
  for (const char* name : {"tone", "sweep", "pinknoise", "brownnoise", "speech"}) {
    const std::string wav = d + name + ".wav";
    const std::vector<std::vector<std::string>> codecs = {{"-c:a", "flac", d + name + ".flac"},
                                                          {"-c:a", "libmp3lame", "-b:a", "128k", d + name + ".mp3"},
                                                          {"-c:a", "libvorbis", "-q:a", "4", d + name + ".ogg"}};
    for (const auto& c : codecs) {
      // -nostdin keeps ffmpeg from reading the terminal. The codec's own arguments come last
      // because they end with the output file.
      std::vector<std::string> a = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav};
      a.insert(a.end(), c.begin(), c.end());
      if (Run(a) != 0) return false;
    }
  }
  return true;
}

// Sorts its own copy, so the caller's order stays. An even count yields the upper middle value: 1,
// 2, 3, 4 gives 3. An empty list gives 0, which happens for fpcalc when it is not installed.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int RunMatch(const std::string& folder);

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--match") return RunMatch(argc > 2 ? argv[2] : "");
  fs::path dir;
  bool own = false;
  // An empty first argument counts as no folder, so a repeat count can still be given along with
  // the generated set.
  if (argc > 1 && argv[1][0]) {
    dir = argv[1];
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
      std::fprintf(stderr, "Not a folder: %s\n", argv[1]);
      return 1;
    }
  } else {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/zelkora-bench-audio-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
    own = true;
    std::printf("Making the sounds in %s ...\n", dir.c_str());
    if (!Make(dir)) {
      std::fprintf(stderr, "Could not make the sounds (sox, espeak-ng and ffmpeg are needed; see scripts/setup.sh)\n");
      fs::remove_all(dir);
      return 1;
    }
  }
  // Text that is not a number becomes 0 through atoi and is raised to 1, so there is at least one
  // pass.
  const int repeats = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  const bool haveFpcalc = Run({"fpcalc", "-version"}) == 0;
  if (!haveFpcalc) std::printf("fpcalc not found (package libchromaprint-tools): only our figures\n");

  std::vector<fs::path> files;
  // Subfolders are not searched, and the extension must be lower case: "a.MP3" is skipped. The WAV
  // sources are passed over here.
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto ext = e.path().extension().string();
    if (ext == ".flac" || ext == ".mp3" || ext == ".ogg") files.push_back(e.path());
  }
  // Directory order is unspecified; sorting keeps the table's rows comparable between runs.
  std::sort(files.begin(), files.end());

  std::printf("%-22s %6s %12s %12s %8s\n", "file", "code", "ours ms", "fpcalc ms", "ratio");
  double sumOurs = 0, sumTheirs = 0;
  TAVcodec codec;
  for (const fs::path& f : files) {
    std::vector<double> ours, theirs;
    int32_t code = -1;
    for (int r = 0; r < repeats; ++r) {
      uint32_t words[24];
      sAudioHashItem item;
      // The hash goes to a stack array that lasts for one pass. Only the result code is kept for
      // the table, from the last repeat.
      item.SubHash = words;
      sAudioInfo info;
      const auto t0 = Clock::now();
      codec.ProcessAudio(platform::FromUtf8(f.string()), &item, info, false);
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      code = info.ResultCode;
      // Both sides run within the same repeat, so a change in machine load touches both. The
      // fpcalc time includes starting its process.
      if (haveFpcalc) {
        const auto t1 = Clock::now();
        Run({"fpcalc", f.string()});
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
      }
    }
    const double o = Median(ours), t = Median(theirs);
    sumOurs += o;
    sumTheirs += t;
    // The ratio is fpcalc's time over ours, so above 1 means ours is faster: 20 ms against 50 ms
    // prints 2.50x.
    if (haveFpcalc)
      std::printf("%-22s %6d %12.2f %12.2f %7.2fx\n", f.filename().c_str(), code, o, t, o > 0 ? t / o : 0.0);
    else
      std::printf("%-22s %6d %12.2f %12s %8s\n", f.filename().c_str(), code, o, "-", "-");
  }
  // The mean row's ratio divides the sums, so slow files weigh more. With ours 10 and 30 ms
  // against 20 and 30 ms it is 50/40 = 1.25, not the 1.5 that averaging the ratios would give.
  if (!files.empty()) {
    const double n = double(files.size());
    if (haveFpcalc)
      std::printf("%-22s %6s %12.2f %12.2f %7.2fx  (median per file, mean over %zu files, %d runs each)\n", "mean",
                  "", sumOurs / n, sumTheirs / n, sumOurs > 0 ? sumTheirs / sumOurs : 0.0, files.size(), repeats);
    else
      std::printf("%-22s %6s %12.2f\n", "mean", "", sumOurs / n);
  }
  // A folder named by the user is left in place.
  if (own) fs::remove_all(dir);
  return 0;
}
