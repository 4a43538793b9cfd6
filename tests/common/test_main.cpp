// The entry point of every test program: its tests, or with "--zelkora-child=<name>" one of
// its registered child processes (tests/common/test_env.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/common/test_env.h"

int main(int argc, char** argv) {
  static const char kChild[] = "--zelkora-child=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kChild, sizeof kChild - 1) != 0) continue;
    const std::string name = argv[i] + sizeof kChild - 1;
    if (ztest::ChildMain child = ztest::FindChild(name)) return child();
    std::fprintf(stderr, "no child process named %s\n", name.c_str());
    return 125;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
