/*
 * Compares link building, version conversion, small lookups, text decoding and a thumbnail cache
 * report with literal expected values. The link functions take their addresses from the global
 * RegistrySettings, which the fixture fills before a test and resets after it. The tests that read
 * files first write their input under tmp(), then call the function on it.
 */
#include "foundation/WebLinks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/exception.h"
#include "settings/RegistrySettings.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

// RegistrySettings outlives a single test, so a change made in a test body, such as the cleared
// SiteAddress, has to be undone in TearDown.
class WebLinksTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    ztest::HermeticTest::SetUp();
    RegistrySettings = TRegistrySettings{};
    RegistrySettings.ServerAddress1 = u"https://one.example";
    RegistrySettings.ServerAddress2 = u"https://two.example";
    RegistrySettings.SiteAddress = u"https://site.example";
  }
  void TearDown() override {
    RegistrySettings = TRegistrySettings{};
    ztest::HermeticTest::TearDown();
  }
};

TEST_F(WebLinksTest, AddressesAndVersions) {
  struct Server {
    int32_t eapihh;
    const char16_t* expected;
  };
  // Of these values only 1 selects ServerAddress1; 0, 2 and 7 all give ServerAddress2.
  for (const Server& s : {Server{0, u"https://two.example"}, Server{1, u"https://one.example"},
                          Server{2, u"https://two.example"}, Server{7, u"https://two.example"}}) {
    RegistrySettings.EAPIHH = s.eapihh;
    EXPECT_EQ(GetServerBaseAddress(), s.expected) << s.eapihh;
  }
  EXPECT_EQ(GetWebLink(false, false), u"https://site.example");
  EXPECT_EQ(GetWebLink(true, true), u"https://site.example?ot=zkw");  // text 50 empty
  EXPECT_EQ(GetHelpLink(true), u"https://site.example?ot=zkw");
  EXPECT_EQ(BuildWebLink(false), u"https://site.example");
  RegistrySettings.SiteAddress.clear();
  EXPECT_EQ(GetWebLink(false, false), u"");

  struct Parse {
    const char* text;
    int32_t major, minor;
  };
  // The digits after the dot are read as a plain number, so "005" gives 5. Text without a dot
  // gives 0 for both parts, even "12".
  for (const Parse& p : {Parse{"12.005", 12, 5}, Parse{"12", 0, 0}, Parse{"1.000", 1, 0}, Parse{"-3.7", -3, 7}}) {
    const int64_t v = ParseVersion(p.text);
    // The major part sits in the low 32 bits and the minor part in the high 32. Going through
    // unsigned types keeps a negative major from disturbing the shift, and the last cast brings
    // back -3.
    EXPECT_EQ(int32_t(uint32_t(uint64_t(v))), p.major) << p.text;
    EXPECT_EQ(int32_t(uint32_t(uint64_t(v) >> 32)), p.minor) << p.text;
  }
  EXPECT_THROW(ParseVersion("12.5.1"), platform::Exception);
  EXPECT_THROW(ParseVersion("x.1"), platform::Exception);
  EXPECT_EQ(VersionToHexCode(""), "0");
  // Each part becomes at least two hex digits: 12 gives 0C and 5 gives 05. A larger minor part
  // takes more, as 300 gives 12C.
  EXPECT_EQ(VersionToHexCode("12.005"), "0C05");
  EXPECT_EQ(VersionToHexCode("255.300"), "FF12C");
  // The way back pads the minor part to three decimal digits, so 05 becomes 005.
  EXPECT_EQ(HexCodeToVersion("0C05"), "12.005");
  EXPECT_EQ(HexCodeToVersion("0100"), "1.000");
  EXPECT_THROW(HexCodeToVersion("ZZ05"), platform::Exception);
  EXPECT_EQ(ParseHexCode("0C05"), ParseVersion("12.005"));
  struct Compare {
    const char* a;
    const char* b;
    int8_t expected;
  };
  for (const Compare& c : {Compare{"12.005", "12.010", -1}, Compare{"13.0", "12.999", 1}, Compare{"12.005", "12.005", 0},
                           Compare{"-1.0", "0.0", -1}}) {
    EXPECT_EQ(CompareVersionTexts(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(CompareHexCodes("0C05", "0C0A"), -1);
  EXPECT_EQ(CompareHexCodes("0D00", "0C0A"), 1);
  EXPECT_EQ(CompareParsedVersions(ParseVersion("2.1"), ParseVersion("2.1")), 0);
}

TEST_F(WebLinksTest, SmallMappings) {
  EXPECT_EQ(SortSign(false, true), 0);
  EXPECT_EQ(SortSign(true, false), 1);
  EXPECT_EQ(SortSign(true, true), -1);
  const int32_t bits[] = {0, 1, 4, 8, 15, 16, 24, 32, 0, 0};
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(PixelFormatToBits(i), bits[i]) << i;
  EXPECT_EQ(PixelFormatToBits(-1), 0);
  EXPECT_EQ(KindToBitsPerPixel(0), 24);
  EXPECT_EQ(KindToBitsPerPixel(1), 8);
  EXPECT_EQ(KindToBitsPerPixel(2), 0);
}

TEST_F(WebLinksTest, TextFileStart) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t count;
    UnicodeString expected;
  };
  // Embedded zero bytes need the explicit lengths, and the literal is split after \xFE because the
  // following a would be read as another hex digit. The count limits bytes: 4 of "ab\xE6\x97\xA5"
  // leave half a character, which is dropped. The same half character at the real file end makes
  // the whole text decode by code page instead.
  const Case cases[] = {
      {"UTF-16 keeps its mark", std::string("\xFF\xFE" "a\0b\0", 6), 1024, UnicodeString(u"\uFEFFab")},
      {"UTF-16 odd byte dropped", std::string("\xFF\xFE" "a\0b", 5), 1024, UnicodeString(u"\uFEFFa")},
      {"empty", "", 1024, u""},
      {"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5", 1024, u"caf\u00e9 \u65e5"},
      {"UTF-8 cut at the limit", "ab\xE6\x97\xA5", 4, u"ab"},
      {"UTF-8 cut short by the file end is not UTF-8", "ab\xE6\x97", 1024, u"ab\u00e6\u2014"},
      {"code page", "caf\xE9", 1024, u"caf\u00e9"},
      {"limit", "0123456789", 4, u"0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = tmp() / "t.txt";
    ztest::WriteFileBytes(p, c.bytes);
    EXPECT_EQ(platform::ToUtf8(ReadTextFileStart(platform::FromUtf8(p.string()), c.count)), platform::ToUtf8(c.expected));
  }
  EXPECT_THROW(ReadTextFileStart(platform::FromUtf8((tmp() / "none.txt").string()), 10), platform::Exception);
}

TEST_F(WebLinksTest, ThumbnailCacheReport) {
  // The value is copied because setenv may invalidate the pointer; afterwards old is only tested
  // for null.
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", tmp().c_str(), 1);
  EXPECT_EQ(ThumbnailCacheReport(), u"");
  const fs::path normal = tmp() / "thumbnails" / "normal";
  const fs::path large = tmp() / "thumbnails" / "large";
  fs::create_directories(normal);
  fs::create_directories(large);
  ztest::WriteFileBytes(normal / "a.png", std::string(10, 'a'));
  ztest::WriteFileBytes(normal / "b.png", std::string(20, 'b'));
  {
    // A sparse file past 4 GiB.
    const int fd = ::open((large / "big.png").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5 << 30 is 5368709120, which does not fit in 32 bits, so a narrowed size would show in the
    // report.
    ASSERT_EQ(::ftruncate(fd, off_t(5) << 30), 0);
    ::close(fd);
  }
  // Creating a file updates its directory's modification time, so the times are set after all
  // files exist.
  for (const fs::path& d : {normal, large}) {
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};  // 14/11/2023 22:13:20 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, d.c_str(), times, 0), 0);
  }
  EXPECT_EQ(platform::ToUtf8(ThumbnailCacheReport()),
            "Thumbnails cache location:" + (tmp() / "thumbnails" / "*").string() + "\r\n" +
                "large\tDate=14/11/2023 22:13:20\tFilesize=5368709120\r\n"
                "normal\tDate=14/11/2023 22:13:20\tFilesize=30\r\n");
  // A variable that was unset before is removed, not left behind as an empty one.
  if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CACHE_HOME");
}

}  // namespace
