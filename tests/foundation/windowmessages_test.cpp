// The program's window messages: one number each, all of them in one header.
#include "foundation/WindowMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(WindowMessages, EachMessageHasANumberAndANameOfItsOwn) {
  std::set<std::string> names;
  for (const TWindowMessage& a : kWindowMessages) {
    SCOPED_TRACE(a.Name);
    EXPECT_TRUE(names.insert(a.Name).second) << "listed twice";
    // The program's own range: above the system's messages, below WM_APP.
    EXPECT_GE(a.Number, platform::WM_USER);
    EXPECT_LT(a.Number, 0x8000u);
    for (const TWindowMessage& b : kWindowMessages) {
      if (&a == &b) continue;
      EXPECT_NE(a.Number, b.Number) << "shares its number with " << b.Name;
    }
  }
  EXPECT_GE(names.size(), 20u);
}

// A message number made anywhere else (WM_USER + n, 0x400 + n) would escape the check above.
TEST(WindowMessages, NoOtherSourceFileMakesAMessageNumber) {
  const fs::path root = fs::path(ZELKORA_TEST_DATA).parent_path().parent_path();
  const std::regex number(R"((\bWM_USER|\b0x0?400)\s*\+\s*\d+)");
  int files = 0;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string dir = top.path().filename().string();
    if (!top.is_directory() || dir == "tests" || dir.rfind("build", 0) == 0 || dir.rfind(".", 0) == 0) continue;
    for (const auto& e : fs::recursive_directory_iterator(top.path())) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      if (fs::relative(e.path(), root) == fs::path("foundation/WindowMessages.h")) continue;
      std::ifstream in(e.path());
      const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator it(src.begin(), src.end(), number), end; it != end; ++it)
        ADD_FAILURE() << fs::relative(e.path(), root).string() << ": " << it->str();
    }
  }
  EXPECT_GT(files, 100);
}

}  // namespace
