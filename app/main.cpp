// The zelkora executable.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("zelkora 0.1");
      return 0;
    }
  }
  std::puts("zelkora: the main window is not built yet; see README.md.");
  return 0;
}
