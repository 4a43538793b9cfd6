// The hint window's timers run on the layer's test clock; the mouse is a fixed point.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "foundation/ThemesKeys.h"
#include "mainwindow/Hint.h"

namespace {

// Drives one hint window on a hand-moved clock: armed, shown after a delay, faded in and out,
// dragged and dismissed. A test arms a popup with Arm, moves time with Advance or FadeTicks, then
// reads position, alpha and timer state back from the window. Two tests outside the fixture check
// the themed border style and the global HintPopup link.
class HintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBorder_ = ThemeValues.CellHintBorderStyle;
    ui::TTimer::SetManualClock(true);
    hint.reset(new TfHint(nullptr));
    // Read at each call, so a test moves the pointer simply by assigning to mouse.
    hint->MousePosition = [this] { return mouse; };
  }
  void TearDown() override {
    // The window goes before the clock is switched back, so its timers do not meet the real clock.
    hint.reset();
    ui::TTimer::SetManualClock(false);
    ThemeValues.CellHintBorderStyle = savedBorder_;
  }
  void Advance(unsigned ms) { ui::TTimer::AdvanceManualClock(ms); }
  // Fading ticks until the fading timer stops (bounded).
  int FadeTicks() {
    int n = 0;
    // One pass is 10 ms of test time. A result of 1000 means the fading never stopped.
    while (hint->tFadding->Enabled() && n < 1000) {
      Advance(10);
      ++n;
    }
    return n;
  }
  // The -35 is the vertical offset from the mouse: at y 400 the window's top lands on 365.
  void Arm(bool fade, const ui::TRect* bounds = nullptr, uint32_t delay = 1000, uint32_t display = 20000) {
    hint->Popup(u"Size: 12 KB\r\nDate: 2024-03-07", bounds, -35, delay, display, fade);
  }

  std::unique_ptr<TfHint> hint;
  ui::TPoint mouse{500, 400};

 private:
  int32_t savedBorder_ = 0;
};

TEST_F(HintTest, CancelBeforeTheDelayKeepsItHidden) {
  Arm(true);
  Advance(999);
  EXPECT_FALSE(hint->Visible());
  hint->CancelPopup();
  Advance(60000);
  EXPECT_FALSE(hint->Visible());

  // Not cancelled: it shows at the delay.
  Arm(true);
  Advance(1000);
  EXPECT_TRUE(hint->Visible());
}

TEST_F(HintTest, FormFitsTheLabelAndItsMargins) {
  Arm(false);
  EXPECT_GT(hint->lText->Width(), 0);
  // A margin of 10 on each side makes the form 20 wider and 20 taller than its label.
  EXPECT_EQ(hint->lText->Left(), 10);
  EXPECT_EQ(hint->lText->Top(), 10);
  EXPECT_EQ(hint->Width(), hint->lText->Width() + 20);
  EXPECT_EQ(hint->Height(), hint->lText->Height() + 20);
  EXPECT_EQ(hint->lText->Caption(), u"Size: 12 KB\r\nDate: 2024-03-07");
  const std::filesystem::path dir = std::filesystem::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  std::filesystem::create_directories(dir);
  // The clock has not moved since Arm, so this also shows that the form is sized before the delay
  // ends.
  EXPECT_TRUE(ui::RenderToPng(hint.get(), platform::FromUtf8((dir / "hint.png").string())));
}

TEST_F(HintTest, PlacementAtTheMouseInsideTheBounds) {
  Arm(false);
  // Measured once for all cases, since Arm uses the same text each time and the size follows the
  // text.
  const int w = hint->Width(), h = hint->Height();
  struct Case {
    const char* what;
    ui::TPoint mouse;
    bool hasBounds;
    ui::TRect bounds;
    int left, top;
  } cases[] = {
      {"no bounds", {500, 400}, false, {}, 500 - w / 2, 365},
      {"inside", {500, 400}, true, {0, 0, 1000, 1000}, 500 - w / 2, 365},
      {"above the top", {500, 60}, true, {100, 50, 1000, 1000}, 500 - w / 2, 50},
      {"left of the left", {100, 400}, true, {90, 0, 1000, 1000}, 90, 365},
      {"below the bottom", {500, 400}, true, {0, 0, 1000, 380}, 500 - w / 2, 380 - h},
      {"right of the right", {500, 400}, true, {0, 0, 510, 1000}, 510 - w, 365},
      {"larger than the bounds", {500, 400}, true, {500, 400, 502, 402}, 502 - w, 402 - h},
      {"empty bounds, off screen", {-50, -30}, true, {7, 7, 7, 7}, -50 - w / 2, -65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without closing, the window of the previous case could satisfy the visibility check below.
    hint->Close();
    mouse = c.mouse;
    Arm(false, c.hasBounds ? &c.bounds : nullptr);
    Advance(1000);
    ASSERT_TRUE(hint->Visible());
    EXPECT_EQ(hint->Left(), c.left);
    EXPECT_EQ(hint->Top(), c.top);
  }
}

TEST_F(HintTest, WithoutFadingItShowsOnceWithoutAlpha) {
  Arm(false, nullptr, 1000, 3000);
  Advance(1000);
  ASSERT_TRUE(hint->Visible());
  EXPECT_FALSE(hint->AlphaBlend());
  EXPECT_FALSE(hint->tFadding->Enabled());
  Advance(2999);
  EXPECT_TRUE(hint->Visible());
  Advance(1);
  EXPECT_FALSE(hint->Visible());
  EXPECT_FALSE(hint->tShowHide->Enabled());
  Advance(100000);
  EXPECT_FALSE(hint->Visible());
}

TEST_F(HintTest, MouseMovesRestartTheDisplayTime) {
  Arm(false, nullptr, 1000, 3000);
  Advance(1000);
  // Five rounds of 2500 ms pass 12500 ms in total, far beyond the 3000 ms display time, yet no
  // single gap reaches it.
  for (int i = 0; i < 5; ++i) {
    Advance(2500);
    hint->pTextMouseMove(hint->lText, 0, 4, 4);
  }
  EXPECT_TRUE(hint->Visible());
  Advance(2999);
  EXPECT_TRUE(hint->Visible());
  Advance(1);
  EXPECT_FALSE(hint->Visible());
}

TEST_F(HintTest, LeavingHidesAtOnce) {
  Arm(false);
  Advance(1000);
  // Without fading the window vanishes in the same call; with fading, below, the same event only
  // starts the fade-out at alpha 200 with a step of -7.
  hint->lTextMouseLeave(hint->pText);
  EXPECT_FALSE(hint->Visible());

  Arm(true);
  Advance(1000);
  FadeTicks();
  hint->lTextMouseLeave(hint->lText);
  EXPECT_TRUE(hint->tFadding->Enabled());
  EXPECT_EQ(hint->FadingStep(), -7);
  EXPECT_EQ(hint->AlphaBlendValue(), 200);
}

TEST_F(HintTest, FadesInAndOutAndReturnsAfterADisplayTime) {
  Arm(true, nullptr, 1000, 20000);
  Advance(1000);
  ASSERT_TRUE(hint->Visible());
  EXPECT_TRUE(hint->AlphaBlend());
  EXPECT_EQ(hint->AlphaBlendValue(), 150);
  // From 150 in steps of 4, 26 ticks reach 254 and the 27th is capped at 255.
  EXPECT_EQ(FadeTicks(), 27);
  EXPECT_EQ(hint->AlphaBlendValue(), 255);
  EXPECT_TRUE(hint->Visible());

  // The display time runs out (270 ms of it went on fading in).
  Advance(20000 - 270);
  EXPECT_EQ(hint->AlphaBlendValue(), 200);
  // From 200 in steps of 7, 24 ticks reach 32 and the 25th is held at 30, where the window hides.
  EXPECT_EQ(FadeTicks(), 25);
  EXPECT_EQ(hint->AlphaBlendValue(), 30);
  EXPECT_FALSE(hint->Visible());

  // One display time after hiding began it shows again, at the mouse where it is now.
  mouse = {800, 600};
  // The 25 fading ticks already used 250 ms of the 20000 counted from the start of hiding; this
  // stops 1 ms short of the return.
  Advance(20000 - 250 - 1);
  EXPECT_FALSE(hint->Visible());
  Advance(1);
  ASSERT_TRUE(hint->Visible());
  EXPECT_EQ(hint->Top(), 565);
  EXPECT_EQ(hint->Left(), 800 - hint->Width() / 2);
  EXPECT_EQ(hint->AlphaBlendValue(), 150);
  EXPECT_EQ(hint->FadingStep(), 4);

  // A new popup without fading switches the alpha off.
  Arm(false);
  EXPECT_FALSE(hint->AlphaBlend());
  EXPECT_FALSE(hint->tFadding->Enabled());
}

TEST_F(HintTest, DraggingMovesTheWindow) {
  Arm(false);
  Advance(1000);
  const int left = hint->Left(), top = hint->Top();
  hint->lTextMouseDown(hint->lText, ui::mbLeft, ui::ssLeft, 5, 5);
  // The window moves by the distance from the press point: (25, 15) less (5, 5) is 20 across and
  // 10 down. A move without the button, below, leaves it in place.
  hint->pTextMouseMove(hint->lText, ui::ssLeft, 25, 15);
  EXPECT_EQ(hint->Left(), left + 20);
  EXPECT_EQ(hint->Top(), top + 10);
  hint->pTextMouseMove(hint->lText, 0, 60, 60);
  EXPECT_EQ(hint->Left(), left + 20);
}

TEST(CellHintBorderStyle, FollowsTheTheme) {
  const int32_t saved = ThemeValues.CellHintBorderStyle;
  struct Case {
    int32_t v;
    ui::TBevelKind kind;
    ui::TBevelCut outer;
    ui::TBorderStyle border;
  } cases[] = {
      {0, ui::bkNone, ui::bvNone, ui::bsNoBorder},    {1, ui::bkNone, ui::bvRaised, ui::bsNoBorder},
      {2, ui::bkNone, ui::bvLowered, ui::bsNoBorder}, {3, ui::bkSoft, ui::bvNone, ui::bsNoBorder},
      {4, ui::bkNone, ui::bvNone, ui::bsSingleBorder}, {5, ui::bkNone, ui::bvNone, ui::bsNoBorder},
      {-1, ui::bkNone, ui::bvNone, ui::bsNoBorder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    ui::TPanel panel(nullptr);
    // The panel starts with values that differ from the common expectations, so inner bevel,
    // widths and bevel kind must really be reset by the call.
    panel.SetBevelInner(ui::bvRaised);
    panel.SetBevelWidth(4);
    panel.SetBorderWidth(3);
    panel.SetBevelKind(ui::bkFlat);
    panel.SetBorderStyle(ui::bsSingleBorder);
    ThemeValues.CellHintBorderStyle = c.v;
    ApplyCellHintBorderStyle(&panel);
    EXPECT_EQ(panel.BevelKind(), c.kind);
    EXPECT_EQ(panel.BevelOuter(), c.outer);
    EXPECT_EQ(panel.BorderStyle(), c.border);
    EXPECT_EQ(panel.BevelInner(), ui::bvNone);
    EXPECT_EQ(panel.BevelWidth(), 1);
    EXPECT_EQ(panel.BorderWidth(), 0);
  }
  ThemeValues.CellHintBorderStyle = saved;
}

// A freed hint window is no longer the one the searches reach; another one's link is kept.
TEST(HintLink, FreeingTheHintWindowClearsTheSearchesLink) {
  auto first = std::make_unique<TfHint>(nullptr);
  auto second = std::make_unique<TfHint>(nullptr);
  HintPopup = first.get();
  // Freeing a window that the link does not point to must leave the link alone.
  second.reset();
  EXPECT_EQ(HintPopup, static_cast<IHintPopup*>(first.get()));
  first.reset();
  EXPECT_EQ(HintPopup, nullptr);
}

}  // namespace
