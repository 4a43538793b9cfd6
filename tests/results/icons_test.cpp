// Icon keys by extension, and icons by name from an icon theme the test builds.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "results/ShellIconCache.h"
#include "tests/results/grid_fixture.h"
#include "ui/ShellIcons.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

TEST(IconKeys, FromExtensions) {
  struct Case {
    const char16_t* name;
    uint64_t key;
  } cases[] = {
      {u"photo.JPG", 0x4A5047},
      {u"photo.jpg", 0x6A7067},
      {u"archive.tar.gz", 0x677A},
      {u"README", 0},
      {u"dot.", 0},
      {u"a.abcdefghij", 0x61626364656667},  // seven characters after the dot
      {u"b.abcdefgXYZ", 0x61626364656667},  // same first seven: same key
      {u"n.\u00E9t\u0100", 0xE97400},       // the low byte of each character
  };
  for (const Case& c : cases) EXPECT_EQ(IconKeyFromExtension(FileNameExtension(c.name)), c.key) << std::hex << c.key;
  EXPECT_EQ(IconKeyFromExtension(u""), 0u);
  EXPECT_EQ(IconKeyFromExtension(u"."), 0u);
  EXPECT_EQ(IconKeyFromExtension(u"gz"), 0x677Au) << "no dot: every character counts";
  EXPECT_EQ(IconKeyFromExtension(u"abcdefghij"), 0x6162636465666768u) << "eight characters";
}

// A theme named Adwaita (the choice when the desktop names none) with a red image/jpeg icon and a blue audio-x-generic icon, alone on the
// search path.
class IconThemeTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    Save("XDG_DATA_HOME");
    Save("XDG_DATA_DIRS");
    data = tmp() / "data";
    empty = tmp() / "empty";
    fs::create_directories(data / "icons" / "Adwaita" / "48x48" / "mimetypes");
    fs::create_directories(empty);
    // The system's MIME database, without the system's icons.
    fs::create_directory_symlink("/usr/share/mime", empty / "mime");
    std::ofstream(data / "icons" / "Adwaita" / "index.theme")
        << "[Icon Theme]\nName=Adwaita\nDirectories=48x48/mimetypes\n\n[48x48/mimetypes]\nSize=48\nType=Fixed\n";
    Icon("image-jpeg", Qt::red);
    Icon("audio-x-generic", Qt::blue);
    Use(data);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v.second) setenv(k.c_str(), v.first.c_str(), 1);
      else unsetenv(k.c_str());
    }
    ui::ReloadIconTheme();
    HermeticTest::TearDown();
  }
  void Save(const char* var) {
    const char* v = std::getenv(var);
    saved_[var] = {v ? v : "", v != nullptr};
  }
  void Icon(const char* name, Qt::GlobalColor color) {
    QImage img(48, 48, QImage::Format_ARGB32);
    img.fill(color);
    img.save(QString::fromStdString((data / "icons" / "Adwaita" / "48x48" / "mimetypes" / (std::string(name) + ".png")).string()));
  }
  void Use(const fs::path& dir) {
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    ui::ReloadIconTheme();
  }
  static QRgb Centre(const ui::TIcon* icon) { return icon->Image().pixel(24, 24) & 0xFFFFFF; }
  fs::path data, empty;
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

TEST_F(IconThemeTest, TheChainMimeGenericOwn) {
  struct Case {
    const char16_t* name;
    bool folder;
    ui::TShellIconSource source;
    QRgb centre;  // 0: not checked
  } cases[] = {
      {u"photo.jpg", false, ui::sisMimeType, 0xFF0000},
      {u"photo.JPG", false, ui::sisMimeType, 0xFF0000},
      {u"song.mp3", false, ui::sisGeneric, 0x0000FF},
      {u"clip.mp4", false, ui::sisOwn, 0},
      {u"noext", false, ui::sisOwn, 0},
      {u"", true, ui::sisOwn, 0},
  };
  for (const Case& c : cases) {
    ui::TShellIconSource src = ui::sisNone;
    auto icon = ui::ShellIconOf(c.name, c.folder, &src);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(src, c.source) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    EXPECT_EQ(icon->Width(), 48);
    EXPECT_EQ(icon->Height(), 48);
    if (c.centre) {
      EXPECT_EQ(Centre(icon.get()), c.centre);
    }
  }
  // No theme at all: the program's own picture.
  Use(empty);
  ui::TShellIconSource src = ui::sisNone;
  auto icon = ui::ShellIconOf(u"photo.jpg", false, &src);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(src, ui::sisOwn);
}

TEST_F(IconThemeTest, CacheKeepsOneIconPerKeyUntilFree) {
  TWorld w;
  TScanItem* a = w.Add(1, u"/p", u"a.jpg", 10);
  TScanItem* b = w.Add(1, u"/q", u"b.jpg", 10);
  TScanItem* c = w.Add(1, u"/q", u"c.JPG", 10);
  TShellIconCache cache(2);
  ui::TIcon* ia = cache.GetIcon(*a);
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(cache.GetIcon(*b), ia);
  EXPECT_EQ(cache.Lookups(), 1);
  ui::TIcon* ic = cache.GetIcon(*c);
  ASSERT_NE(ic, nullptr);
  EXPECT_NE(ic, ia);
  EXPECT_EQ(Centre(ic), Centre(ia)) << "JPG and jpg: two entries, one picture";
  EXPECT_EQ(cache.Lookups(), 2);
  EXPECT_EQ(cache.Count(), 2u);
  cache.Free();
  EXPECT_EQ(cache.Count(), 0u);
  ASSERT_NE(cache.GetIcon(*a), nullptr);
  EXPECT_EQ(cache.Lookups(), 3) << "asked again after Free";
  // Another size code has no icons; the key is kept as none and not asked again.
  TShellIconCache other(1);
  EXPECT_EQ(other.GetIcon(*a), nullptr);
  EXPECT_EQ(other.GetIcon(*a), nullptr);
  EXPECT_EQ(other.Lookups(), 1);
}

}  // namespace
