/*
 * Checks how the theme's picture loaders treat good, broken, missing and scrambled files. The
 * fixture writes one-colour pictures into its temporary directory, and the tests feed them to a
 * loader, then look at the outcome and at what is left in the target, since a failed load may
 * empty it or leave it alone.
 */
#include <gtest/gtest.h>

#include "foundation/CharCrypt.h"
#include "foundation/ThemesDraw.h"
#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

using namespace ui;

class ThemePictures : public ztest::HermeticTest {
 protected:
  UnicodeString P(const char* name) { return platform::FromUtf8((tmp() / name).string()); }
  void MakePng(const char* name, TColor c, int w = 6, int h = 4) {
    TBitmap b(w, h, pf24bit);
    b.Canvas()->Brush()->SetColor(c);
    b.Canvas()->FillRect(Rect(0, 0, w, h));
    b.SaveToFile(P(name));
  }
};

TEST_F(ThemePictures, AddPngToImageList) {
  TImageList list(nullptr, 6, 4);
  MakePng("a.png", clRed);
  ztest::WriteFileBytes(tmp() / "bad.png", "not a png at all");
  // The result is true when the file is absent and false once the picture is in the list. A broken
  // file throws instead, and the count still at 1 shows that it added no entry.
  EXPECT_TRUE(AddPngToImageList(&list, P("missing.png")));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(AddPngToImageList(&list, P("a.png")));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(AddPngToImageList(&list, P("bad.png")), EInvalidGraphic);
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(ThemePictures, LoadOptionalPictureReplacesOrClears) {
  MakePng("a.png", clRed);
  ztest::WriteFileBytes(tmp() / "bad.png", "junk");
  TPicture* pic = nullptr;
  LoadOptionalPicture(P("a.png"), pic);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->Width(), 6);
  // The loader changes the caller's pointer: a file that can't be read leaves it null, without an
  // exception and without keeping the earlier picture.
  LoadOptionalPicture(P("bad.png"), pic);
  EXPECT_EQ(pic, nullptr);
  LoadOptionalPicture(P("a.png"), pic);
  LoadOptionalPicture(P("missing.png"), pic);
  EXPECT_EQ(pic, nullptr);
}

TEST_F(ThemePictures, ScrambledPictureAndBufferLoaders) {
  MakePng("r.png", clBlue, 9, 3);
  auto bytes = ztest::ReadFileBytes(tmp() / "r.png");
  ztest::WriteFileBytes(tmp() / "r.pngx", bytes);
  // XorFile rewrites the file in place, so the scrambling is done on a copy and r.png stays plain
  // for the buffer checks further down.
  ASSERT_EQ(XorFile(P("r.pngx"), ThemePictureKey()), 0);
  ASSERT_NE(ztest::ReadFileBytes(tmp() / "r.pngx"), bytes);

  TForm f(nullptr);
  auto* img = new TImage(&f);
  LoadScrambledPicture(P("r.pngx"), img);
  EXPECT_EQ(img->Picture()->Width(), 9);
  EXPECT_EQ(img->Picture()->Height(), 3);
  LoadScrambledPicture(P("missing.pngx"), img);
  EXPECT_EQ(img->Picture()->Graphic(), nullptr);

  TCryptBuffer buf;
  buf.Init();
  ASSERT_EQ(buf.LoadFile(P("r.png")), 0);
  TPngImage png;
  EXPECT_EQ(buf.LoadPng(&png), 0);
  EXPECT_EQ(png.Width(), 9);
  TBitmap bmp;
  EXPECT_THROW(buf.LoadGraphic(&bmp), EInvalidGraphic);  // a bitmap reads BMP only
  TGraphic any;
  EXPECT_EQ(buf.LoadGraphic(&any), 0);
  EXPECT_EQ(any.Height(), 3);
  buf.Release();
  EXPECT_EQ(ThemePictureKey().size(), 991u);
}
