// The theme's pictures decoded on a worker ahead of the theme's load: what the loaders then give
// is what they give without it, pixel for pixel, for plain, scrambled, broken and rewritten files.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "foundation/CharCrypt.h"
#include "foundation/ThemesDraw.h"
#include "tests/common/test_env.h"
#include "ui/StdCtrls.h"
#include "ui/Graphics.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

UnicodeString U(const fs::path& p) { return platform::FromUtf8(p.string()); }

// A PNG of one colour with a transparent corner.
void WritePng(const fs::path& p, TColor colour, int w, int h) {
  TBitmap b(w, h, pf32bit);
  b.Canvas()->Brush()->SetColor(colour);
  b.Canvas()->FillRect(Rect(0, 0, w, h));
  TPngImage png;
  png.Assign(&b);
  png.SaveToFile(U(p));
}

QImage LoadedPlain(const fs::path& p) {
  TPicture pic;
  pic.LoadFromFile(U(p));
  return pic.Graphic()->Image();
}

QImage LoadedScrambled(const fs::path& p) {
  TImage im(nullptr);
  LoadScrambledPicture(U(p), &im);
  return im.Picture()->Graphic()->Image();
}

}  // namespace

TEST(ThemePicturesAhead, LoadersGiveTheSamePicturesWithAndWithoutTheWorker) {
  ztest::TempDir dir;
  const fs::path theme = dir.path() / "Theme";
  fs::create_directories(theme / "Scan" / "ilTabs");
  WritePng(theme / "a.png", RGB(200, 10, 10), 5, 3);
  WritePng(theme / "Scan" / "ilTabs" / "b.png", RGB(10, 10, 200), 4, 4);
  // Scrambled as the theme's files are: the PNG's bytes XORed with the key.
  WritePng(dir.path() / "c.png", RGB(10, 200, 10), 3, 2);
  fs::copy_file(dir.path() / "c.png", theme / "c.pngx");
  ASSERT_EQ(XorFile(U(theme / "c.pngx"), ThemePictureKey()), 0);
  ztest::WriteFileBytes(theme / "junk.png", "\x89PNG\r\n\x1a\n not a picture");

  // Without the worker.
  const QImage a = LoadedPlain(theme / "a.png"), b = LoadedPlain(theme / "Scan" / "ilTabs" / "b.png");
  const QImage c = LoadedScrambled(theme / "c.pngx");
  ASSERT_EQ(c.size(), QSize(3, 2));

  StartDecodingThemePictures(U(theme), ThemePictureKey());
  // The three good pictures are decoded ahead (the broken one is left to its loader).
  ASSERT_TRUE(ztest::WaitUntil([] { return DecodedAheadCount() == 3; }));
  EXPECT_EQ(LoadedPlain(theme / "a.png"), a);
  EXPECT_EQ(LoadedPlain(theme / "Scan" / "ilTabs" / "b.png"), b);
  EXPECT_EQ(LoadedScrambled(theme / "c.pngx"), c);
  EXPECT_THROW(LoadedPlain(theme / "junk.png"), EInvalidGraphic);
  // A file rewritten after the worker read it loads as it is now.
  WritePng(theme / "a.png", RGB(250, 250, 0), 5, 3);
  const QImage now = LoadedPlain(theme / "a.png");
  EXPECT_NE(now, a);
  EXPECT_EQ(now.pixel(2, 1), qRgb(250, 250, 0));
  StopDecodingThemePictures();
  EXPECT_EQ(DecodedAheadCount(), 0u);
  EXPECT_EQ(LoadedPlain(theme / "a.png"), now);
}
