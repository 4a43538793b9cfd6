// Reference values of the wavelet tests, computed by wavelet_model.py (PyWavelets and numpy)
// through Debian's python3. One run per command per test program, cached.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/common/test_env.h"

namespace wavelet_model {

using Cases = std::map<std::string, std::vector<double>>;

// Runs the script once per command and returns a reference into the static cache. Elements of a
// std::map keep their address when others are added, so callers may hold the reference while other
// commands run.
inline const Cases& Run(const std::string& command) {
  static std::map<std::string, Cases> cache;
  auto it = cache.find(command);
  if (it != cache.end()) return it->second;
  // The output file is parsed completely before this directory object goes out of scope.
  ztest::TempDir dir;
  const std::string out = dir.str() + "/model.txt";
  const std::string script =
      (std::filesystem::path(ZELKORA_TEST_DATA).parent_path() / "signatures" / "wavelet_model.py").string();
  const int rc = platform::RunProcess({"/usr/bin/python3", "-B", script, command, out});
  // This does not leave the function: a failed run goes on to the parsing, where a missing file
  // yields no lines, and the check for empty cases then reports it too.
  EXPECT_EQ(rc, 0) << "wavelet_model.py " << command << " failed (python3-numpy and python3-pywt installed?)";
  Cases cases;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // The text before the first " : " is the key: "swt2 db2 16 16 2 x : 1.5 -2" stores two values
    // under "swt2 db2 16 16 2 x".
    const size_t sep = line.find(" : ");
    if (sep == std::string::npos) continue;
    std::vector<double> values;
    const char* p = line.c_str() + sep + 3;
    char* end = nullptr;
    // strtod leaves end equal to p when no number follows, which ends the loop; otherwise p moves
    // past the number just read.
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      values.push_back(v);
      p = end;
    }
    cases[line.substr(0, sep)] = std::move(values);
  }
  EXPECT_FALSE(cases.empty()) << command;
  return cache[command] = std::move(cases);
}

// Case prefixes (the key without its last word) of every "... x" entry.
inline std::vector<std::string> Prefixes(const Cases& cases) {
  std::vector<std::string> r;
  // "swt2 db2 16 16 2 x" gives "swt2 db2 16 16 2". The map is sorted, so the prefixes come in key
  // order.
  for (const auto& [key, v] : cases)
    if (key.size() > 2 && key.compare(key.size() - 2, 2, " x") == 0) r.push_back(key.substr(0, key.size() - 2));
  return r;
}

inline std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

inline const std::vector<double>& Get(const Cases& cases, const std::string& key) {
  // Static, so that the reference returned for a missing key stays valid; the missing key is
  // recorded as a failure and the test goes on.
  static const std::vector<double> empty;
  auto it = cases.find(key);
  EXPECT_NE(it, cases.end()) << key;
  return it == cases.end() ? empty : it->second;
}

inline double MaxAbs(const std::vector<double>& v) {
  // An empty vector gives 0, and a NaN is passed over because std::max keeps m when the comparison
  // is false.
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Every value within tol of the largest magnitude of the expected values.
inline ::testing::AssertionResult Close(const double* actual, const std::vector<double>& expected, double tol) {
  // With a largest expected value of 50 and tol 1e-12 the bound is 5e-11. When that value is below
  // 1, the bound stays at tol instead of shrinking towards 0.
  const double bound = tol * std::max(1.0, MaxAbs(expected));
  // Reads exactly expected.size() values, so the caller must check the length of actual. The
  // negated <= makes a NaN count as a mismatch; a plain > would let it pass.
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= bound))
      return ::testing::AssertionFailure() << "at " << i << ": " << actual[i] << " vs " << expected[i] << " (of "
                                           << expected.size() << ")";
  return ::testing::AssertionSuccess();
}

// Every value within an absolute bound.
inline ::testing::AssertionResult Within(const double* actual, const std::vector<double>& expected, double bound) {
  for (size_t i = 0; i < expected.size(); ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= bound))
      return ::testing::AssertionFailure() << "at " << i << ": " << actual[i] << " vs " << expected[i];
  return ::testing::AssertionSuccess();
}

}  // namespace wavelet_model

// Runs a call expected to throw the wavelet module's exception; checks its code and text.
#define EXPECT_WAVELET_ERROR(call, code, text)                                                    \
  do {                                                                                            \
    bool thrown_ = false;                                                                         \
    try {                                                                                         \
      call;                                                                                       \
    } catch (const ExceptionEx& e_) {                                                             \
      thrown_ = true;                                                                             \
      EXPECT_EQ(e_.Code, code) << #call;                                                          \
      EXPECT_EQ(platform::ToUtf8(e_.Message), std::string(text)) << #call;                        \
      EXPECT_EQ(platform::ToUtf8(e_.File), "Wavelet") << #call;                                   \
      EXPECT_EQ(e_.Level, 4) << #call;                                                            \
    }                                                                                             \
    EXPECT_TRUE(thrown_) << #call << " did not throw";                                            \
  } while (0)
