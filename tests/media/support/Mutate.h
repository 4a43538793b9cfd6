// Deterministic mutants of a fixture for the parser robustness tests: bit flips, truncations at
// every 1/64 of the length, and aligned 2- and 4-byte fields stomped with 0, all ones and the
// largest signed value.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fixtures {

inline std::vector<std::string> Mutants(const std::string& in, size_t count = 500, uint32_t seed = 1) {
  std::vector<std::string> out;
  if (in.empty()) return out;
  for (int i = 1; i < 64 && out.size() < count / 5; ++i) out.push_back(in.substr(0, in.size() * size_t(i) / 64));
  std::mt19937 rng(seed);
  const uint32_t stomps[3] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu};
  // Stomps spread over the whole file, denser near the start where the headers are.
  const size_t stompBudget = count * 2 / 5;
  for (size_t k = 0; k < stompBudget && out.size() < count; ++k) {
    const size_t span = k < stompBudget / 2 ? std::min<size_t>(in.size(), 512) : in.size();
    const size_t width = (k & 1) ? 4 : 2;
    if (span < width) break;
    const size_t at = (std::uniform_int_distribution<size_t>(0, (span - width) / width)(rng)) * width;
    std::string m = in;
    const uint32_t v = stomps[k % 3];
    for (size_t b = 0; b < width; ++b) m[at + b] = char((v >> (8 * (k % 6 < 3 ? b : width - 1 - b))) & 0xFF);
    if (k % 3 == 2 && width == 2) {  // the largest 16-bit signed value
      m[at] = (k % 6 < 3) ? char(0xFF) : char(0x7F);
      m[at + 1] = (k % 6 < 3) ? char(0x7F) : char(0xFF);
    }
    out.push_back(std::move(m));
  }
  while (out.size() < count) {
    std::string m = in;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; ++f) {
      const size_t at = rng() % m.size();
      m[at] = char(m[at] ^ (1 << (rng() % 8)));
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace fixtures
