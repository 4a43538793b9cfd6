// Matching figures of the audio fingerprint on a set made by make_set.sh: for each kind of copy
// and each similarity level, how many copies match their original; and how many pairs of files
// of different bases match (false matches).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/AVcodec.h"

namespace {

namespace fs = std::filesystem;

// Fingerprints each file of one folder, then compares the results in memory. RunMatch keeps one
// Print per file; those with variant "orig" become the references, looked up by base. Each other
// variant gets a row of hit rates at levels 0 to 6, and a last row counts matches across bases.
// The list of prints must be complete before the references are gathered, because the map holds
// pointers into it.
struct Print {
  std::string base, variant;
  int32_t code = -1;
  uint32_t words[24] = {};
};

}  // namespace

int RunMatch(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "Not a folder: %s\n", folder.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::vector<Print> prints;
  TAVcodec codec;
  for (const fs::path& f : files) {
    // <base>.<variant>.<ext>
    const std::string name = f.filename().string();
    // Only the first and last dots split the name: "song.mp3-128.mp3" gives a = 4 and b = 12, so
    // base "song" and variant "mp3-128". Names with fewer than two dots are skipped.
    const size_t a = name.find('.'), b = name.rfind('.');
    if (a == std::string::npos || b == a) continue;
    Print p;
    p.base = name.substr(0, a);
    p.variant = name.substr(a + 1, b - a - 1);
    sAudioHashItem item;
    item.SubHash = p.words;
    sAudioInfo info;
    codec.ProcessAudio(platform::FromUtf8(f.string()), &item, info, false);
    p.code = info.ResultCode;
    prints.push_back(p);
  }

  std::map<std::string, const Print*> originals;
  std::vector<std::string> variants;
  for (const Print& p : prints) {
    if (p.variant == "orig")
      originals[p.base] = &p;
    else if (std::find(variants.begin(), variants.end(), p.variant) == variants.end())
      variants.push_back(p.variant);
  }
  auto ok = [](const Print* p) { return p && p->code == 0; };
  auto similar = [&](const Print& x, const Print& y, int level) {
    // A file without a fingerprint matches nothing; otherwise two failed files that kept their
    // zeroed words could compare as alike.
    if (!ok(&x) || !ok(&y)) return false;
    const sAudioLevel l = AudioSimilarityLevel(level);
    return MatchAudioSubHashes(x.words, y.words, l.BitLimit, l.FailLimit);
  };

  int failed = 0;
  for (const Print& p : prints) failed += p.code != 0;
  std::printf("%zu files, %zu bases, %d without fingerprint\n", prints.size(), originals.size(), failed);
  std::printf("Copies matching their original, percent (level 3 is the default)\n");
  std::printf("%-12s %5s", "variant", "n");
  for (int l = 0; l <= 6; ++l) std::printf("   L%d  ", l);
  std::printf("\n");
  std::vector<int> allHit(7, 0);
  int allN = 0;
  for (const std::string& v : variants) {
    std::vector<int> hit(7, 0);
    int n = 0;
    for (const Print& p : prints) {
      if (p.variant != v) continue;
      ++n;
      // A copy whose original is absent or failed still counts in n, so it lowers the percentage:
      // 6 hits among 8 copies print 75.0.
      const auto o = originals.find(p.base);
      for (int l = 0; l <= 6; ++l)
        if (o != originals.end() && similar(p, *o->second, l)) ++hit[l];
    }
    std::printf("%-12s %5d", v.c_str(), n);
    for (int l = 0; l <= 6; ++l) std::printf(" %6.1f", n ? 100.0 * hit[l] / n : 0.0);
    std::printf("\n");
    for (int l = 0; l <= 6; ++l) allHit[l] += hit[l];
    allN += n;
  }
  std::printf("%-12s %5d", "all copies", allN);
  for (int l = 0; l <= 6; ++l) std::printf(" %6.1f", allN ? 100.0 * allHit[l] / allN : 0.0);
  std::printf("\n");

  std::vector<int> falseHit(7, 0);
  int pairs = 0;
  for (size_t i = 0; i < prints.size(); ++i)
    for (size_t j = i + 1; j < prints.size(); ++j) {
      // Copies take part here as well as originals, and j > i counts a pair once. Two bases of
      // three files each make 15 pairs, of which 6 share a base and 9 are tested.
      if (prints[i].base == prints[j].base) continue;
      ++pairs;
      for (int l = 0; l <= 6; ++l) falseHit[l] += similar(prints[i], prints[j], l);
    }
  std::printf("%-12s %5d", "false", pairs);
  for (int l = 0; l <= 6; ++l) std::printf(" %6d", falseHit[l]);
  std::printf("   (pairs of files of different bases that match)\n");
  return 0;
}
