/*
 * Draws on small bitmaps and reads single pixels back, mostly just inside and just outside an
 * edge, to pin down which pixels an operation may touch. Pictures and ini text are tested by a
 * round trip or by a small input that holds the awkward cases. The message loop tests install
 * handlers on the global Application object, which outlives each test. They must therefore clear
 * them before the captured locals go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/common/test_env.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/IniFiles.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {
// Returns the pixel as it is stored, so it is compared with plain colours only.
TColor At(TBitmap& b, int x, int y) { return b.Canvas()->Pixel(x, y); }
}  // namespace

TEST(Canvas, RectanglesKeepExclusiveEdges) {
  TBitmap b(20, 20, pf24bit);
  TCanvas* c = b.Canvas();
  c->Brush()->SetColor(clRed);
  // Covers 2 to 5 both ways; 6 is already outside. A new bitmap is white, so white means
  // untouched.
  c->FillRect(Rect(2, 2, 6, 6));
  EXPECT_EQ(At(b, 2, 2), clRed);
  EXPECT_EQ(At(b, 5, 5), clRed);
  EXPECT_EQ(At(b, 6, 5), clWhite);
  EXPECT_EQ(At(b, 5, 6), clWhite);

  c->Brush()->SetColor(clBlue);
  // The frame is one pixel wide and drawn with the brush, while Rectangle below outlines with the
  // pen and fills with the brush. Its 0, 10, 8, 18 ends at pixel (7, 17).
  c->FrameRect(Rect(10, 10, 15, 15));
  EXPECT_EQ(At(b, 10, 10), clBlue);
  EXPECT_EQ(At(b, 14, 14), clBlue);
  EXPECT_EQ(At(b, 12, 12), clWhite);
  EXPECT_EQ(At(b, 15, 12), clWhite);

  c->Brush()->SetColor(clLime);
  c->Pen()->SetColor(clBlack);
  c->Rectangle(0, 10, 8, 18);
  EXPECT_EQ(At(b, 0, 10), clBlack);
  EXPECT_EQ(At(b, 7, 17), clBlack);
  EXPECT_EQ(At(b, 4, 14), clLime);
  EXPECT_EQ(At(b, 8, 14), clWhite);
}

TEST(Canvas, TextBackgroundFollowsBrushStyle) {
  TBitmap b(100, 30, pf24bit);
  TCanvas* c = b.Canvas();
  c->Font()->SetColor(clBlack);
  c->Brush()->SetColor(clYellow);
  c->TextOut(0, 0, u"W");
  TSize e = c->TextExtent(u"W");
  EXPECT_GT(e.cx, 3);
  // The bottom right pixel of the measured extent, where only the background can have put yellow.
  EXPECT_EQ(At(b, e.cx - 1, e.cy - 1), clYellow);  // opaque background over the extent
  EXPECT_EQ(At(b, e.cx + 1, 1), clWhite);
  c->Brush()->SetStyle(bsClear);
  c->TextOut(50, 0, u"W");
  EXPECT_EQ(At(b, 50 + e.cx - 1, e.cy - 1), clWhite);
  // Clipped text stays inside its rectangle.
  c->Brush()->SetColor(clAqua);
  // The four letters are far wider than the 5 pixels allowed, so without clipping they would run
  // on past column 6.
  c->TextRect(Rect(0, 20, 5, 30), 0, 20, u"WWWW");
  EXPECT_EQ(At(b, 6, 25), clWhite);
}

TEST(Pictures, LoadSavedFormatsAndRejectJunk) {
  ztest::TempDir dir;
  TBitmap src(7, 5, pf24bit);
  src.Canvas()->Brush()->SetColor(RGB(10, 200, 30));
  src.Canvas()->FillRect(Rect(0, 0, 7, 5));
  for (const char* ext : {"png", "bmp", "jpg"}) {
    SCOPED_TRACE(ext);
    UnicodeString path = platform::FromUtf8((dir.path() / (std::string("p.") + ext)).string());
    src.SaveToFile(path);
    TPicture pic;
    pic.LoadFromFile(path);
    ASSERT_NE(pic.Graphic(), nullptr);
    EXPECT_EQ(pic.Width(), 7);
    EXPECT_EQ(pic.Height(), 5);
    TBitmap back;
    back.Assign(pic.Graphic());
    TColor c = back.Canvas()->Pixel(3, 2);
    // JPEG is lossy, so the green of 200 may come back up to 6 off.
    EXPECT_NEAR(GetGValue(c), 200, 6);
  }
  TPicture byContent;
  byContent.LoadFromFile(platform::FromUtf8((dir.path() / "p.png").string()));
  EXPECT_NE(dynamic_cast<TPngImage*>(byContent.Graphic()), nullptr);
  // The same picture object is loaded again, and its graphic is replaced by one of the class that
  // fits the new content.
  byContent.LoadFromFile(platform::FromUtf8((dir.path() / "p.jpg").string()));
  EXPECT_NE(dynamic_cast<TJPEGImage*>(byContent.Graphic()), nullptr);

  // A 1 x 1 GIF.
  const uint8_t gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C,
                         0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  TPicture g;
  g.LoadFromBytes(gif, sizeof gif);
  EXPECT_NE(dynamic_cast<TGIFImage*>(g.Graphic()), nullptr);
  EXPECT_EQ(g.Width(), 1);

  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  TPicture j;
  EXPECT_THROW(j.LoadFromBytes(junk, sizeof junk), EInvalidGraphic);
  TPngImage png;
  // Valid GIF data, which a picture accepts above, is refused by a class tied to one format. A
  // missing file raises a different exception from unreadable content.
  EXPECT_THROW(png.LoadFromBytes(gif, sizeof gif), EInvalidGraphic);
  EXPECT_THROW(j.LoadFromFile(platform::FromUtf8((dir.path() / "none.png").string())), EFOpenError);
}

TEST(ImageList, StripsCountAndDraw) {
  TImageList list(nullptr, 4, 4);
  TBitmap strip(12, 4, pf24bit);
  for (int i = 0; i < 3; ++i) {
    strip.Canvas()->Brush()->SetColor(i == 0 ? clRed : i == 1 ? clLime : clBlue);
    strip.Canvas()->FillRect(Rect(4 * i, 0, 4 * i + 4, 4));
  }
  // The strip is 12 wide and the list's pictures are 4, so one call adds three. It returns the
  // index of the first.
  EXPECT_EQ(list.Add(&strip, nullptr), 0);
  EXPECT_EQ(list.Count(), 3);
  TBitmap dest(10, 10, pf24bit);
  // Picture 1 at (3, 3) covers 3 to 6, so (7, 7) stays white.
  list.Draw(dest.Canvas(), 3, 3, 1);
  EXPECT_EQ(At(dest, 3, 3), clLime);
  EXPECT_EQ(At(dest, 6, 6), clLime);
  EXPECT_EQ(At(dest, 7, 7), clWhite);
  list.Draw(dest.Canvas(), 0, 0, 9);  // out of range: nothing
  EXPECT_EQ(At(dest, 0, 0), clWhite);
  // Pictures of the old size do not fit the new one, so changing the size empties the list.
  list.SetSize(8, 8);
  EXPECT_EQ(list.Count(), 0);
}

TEST(IniFile, CaseInsensitiveTrimmedFirstWins) {
  auto ini = TMemIniFile::FromText(
      u"[Main]\r\n Key = value one \r\nkey=second\r\n;x=1\r\nNum=0x10\r\nBad=1a\r\nQ=\"quoted\"\r\n[other]\nKey=3\n");
  // Section and key match in any case, the spaces around key and value are dropped, and the first
  // of the two equal keys counts.
  EXPECT_EQ(ini.ReadString(u"MAIN", u"KEY", u"d"), u"value one");
  EXPECT_EQ(ini.ReadString(u"main", u"x", u"d"), u"d");
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Num", 0), 16);
  // "1a" is not a number as a whole, so the default is returned and not the leading 1.
  EXPECT_EQ(ini.ReadInteger(u"Main", u"Bad", 7), 7);
  EXPECT_EQ(ini.ReadString(u"Main", u"Q", u""), u"quoted");
  EXPECT_EQ(ini.ReadInteger(u"OTHER", u"key", 0), 3);
  EXPECT_FALSE(ini.SectionExists(u"none"));
  // A file that cannot be found behaves like an empty one: no exception, only defaults.
  TMemIniFile missing(u"/nonexistent/Theme.ini");
  EXPECT_EQ(missing.ReadString(u"Common", u"Key", u"def"), u"def");
}

TEST(MessageLoop, PostFromAnotherThreadWakesAModalLoop) {
  TForm f(nullptr);
  f.OnMessage = [&](platform::UINT m, platform::WPARAM w, platform::LPARAM, platform::LRESULT&) {
    if (m == platform::WM_USER + 40) f.SetModalResult(int(w));
    return true;
  };
  platform::HWND h = f.Handle();
  std::thread t;
  // The thread is started once the form is shown modally, and its short sleep gives the loop time
  // to go idle. The posted message then has to wake it; its WPARAM carries the modal result that
  // ends the loop.
  Application->OnModalShown = [&](TForm*) {
    t = std::thread([h] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      platform::PostMessage(h, platform::WM_USER + 40, mrRetry, 0);
    });
  };
  EXPECT_EQ(f.ShowModal(), mrRetry);
  Application->OnModalShown = nullptr;
  // Destroying a thread that was not joined would end the whole program.
  t.join();
}

TEST(MessageLoop, EscapingExceptionsGoToTheApplicationHandler) {
  std::vector<UnicodeString> seen;
  Application->OnException = [&](TObject*, const UnicodeString& m) { seen.push_back(m); };
  Application->QueueCall([] { throw platform::Exception(u"'x' is not a valid integer value"); });
  Application->QueueCall([] { throw std::runtime_error("plain"); });
  // One round may not run both calls, so up to 20 are allowed, and a lost exception fails the
  // comparison instead of hanging.
  for (int i = 0; i < 20 && seen.size() < 2; ++i) Application->ProcessMessages();
  Application->OnException = nullptr;
  EXPECT_EQ(seen, (std::vector<UnicodeString>{u"'x' is not a valid integer value", u"plain"}));
}

TEST(PopupMenu, OwnerDrawnItemsPaintThroughTheirHandler) {
  TPopupMenu menu(nullptr);
  int painted = 0;
  for (const char16_t* cap : {u"One", u"-", u"Two"}) {
    auto* item = new TMenuItem(&menu);
    item->SetCaption(cap);
    item->OnDrawItem = [&](TObject*, TCanvas* c, TRect r, bool) {
      ++painted;
      c->Brush()->SetColor(clFuchsia);
      c->FillRect(r);
    };
    menu.Items()->Add(item);
  }
  menu.SetOwnerDraw(true);
  std::unique_ptr<TBitmap> shot(menu.RenderToBitmap());
  // The separator goes through the handler too, so all three items are counted.
  EXPECT_EQ(painted, 3);
  int fuchsia = 0;
  // Each comparison adds 0 or 1, which counts the fuchsia pixels down the middle column and shows
  // that the handler's canvas reaches the picture.
  for (int y = 0; y < shot->Height(); ++y) fuchsia += At(*shot, shot->Width() / 2, y) == clFuchsia;
  EXPECT_GT(fuchsia, 10);
}
