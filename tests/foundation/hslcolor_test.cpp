#include <gtest/gtest.h>

#include "foundation/HslColor.h"

TEST(HslColor, RoundTripsAndKnownValues) {
  THslColor red(0x0000FFu);
  EXPECT_FLOAT_EQ(red.Hue, 0);
  EXPECT_FLOAT_EQ(red.Saturation, 1);
  EXPECT_FLOAT_EQ(red.Lightness, 0.5f);
  EXPECT_EQ(THslColor().ToRgb(0, 1, 0.5f), 0x0000FFu);

  THslColor grey(0x808080u);
  EXPECT_FLOAT_EQ(grey.Saturation, 0);
  EXPECT_FLOAT_EQ(grey.Hue, 0);
  THslColor green(0x00FF00u), blue(0xFF0000u);
  EXPECT_NEAR(green.Hue, 1.0f / 3, 1e-6);
  EXPECT_NEAR(blue.Hue, 2.0f / 3, 1e-6);
  for (uint32_t c : {0x0000FFu, 0x00FF00u, 0xFF0000u, 0x000000u, 0xFFFFFFu, 0x336699u}) {
    THslColor h(c);
    uint32_t back = THslColor().ToRgb(h.Hue, h.Saturation, h.Lightness);
    for (int s = 0; s < 24; s += 8) EXPECT_NEAR(int((back >> s) & 0xFF), int((c >> s) & 0xFF), 1) << std::hex << c;
  }
}

TEST(HslColor, AdjustClampsAndGreyStaysGrey) {
  EXPECT_EQ(AdjustColor(0x808080u, 0, 0, 0.3f), THslColor().ToRgb(0, 0, THslColor(0x808080u).Lightness));
  EXPECT_EQ(AdjustColor(0xFFFFFFu, 0.1f, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(AdjustColor(0x000000u, -0.1f, 0, 0), 0x000000u);
  // Hue is clamped, not wrapped: red pushed below 0 stays red.
  EXPECT_EQ(AdjustColor(0x0000FFu, 0, 0, -0.2f), 0x0000FFu);
}

TEST(HslColor, AdjustMulMovesAwayFromOrTowardTheMiddle) {
  uint32_t light = 0xC0C0C0u, dark = 0x404040u;
  float lightL = THslColor(light).Lightness, darkL = THslColor(dark).Lightness;
  EXPECT_LT(THslColor(AdjustColorMul(light, -0.1f, 0, 0)).Lightness, lightL);
  EXPECT_GT(THslColor(AdjustColorMul(dark, -0.1f, 0, 0)).Lightness, darkL);
  EXPECT_GT(THslColor(AdjustColorMul(light, 0.1f, 0, 0)).Lightness, lightL);
  EXPECT_LT(THslColor(AdjustColorMul(dark, 0.1f, 0, 0)).Lightness, darkL);
}

TEST(HslColor, RecolorKeepFlags) {
  // Expected values worked through the conversion formulas in single precision by hand.
  // 0x336699 is hue 1/12, saturation 0.5, lightness 0.4; keeping all three converts it back,
  // and truncation takes one off red and green.
  THslColor h(0x336699u);
  EXPECT_FLOAT_EQ(h.Hue, 1.0f / 12);
  EXPECT_FLOAT_EQ(h.Saturation, 0.5f);
  EXPECT_FLOAT_EQ(h.Lightness, 0.4f);
  EXPECT_EQ(h.Recolor(0x00FF00u, true, true, true), 0x326599u);
  // Red's hue (0) and saturation (1) with grey's lightness 128/255: q = l + s - l*s just below
  // 1 gives red 254, p = 2l - q = 1/255 gives green and blue 1.
  THslColor k(0x808080u);
  EXPECT_EQ(k.Recolor(0x0000FFu, true, false, false), 0x0101FEu);
  EXPECT_FLOAT_EQ(k.Hue, 0.0f);
  EXPECT_FLOAT_EQ(k.Saturation, 1.0f);
  EXPECT_FLOAT_EQ(k.Lightness, 128.0f / 255);
}

TEST(HslColor, ComponentsTruncateAndHueClampsNotWraps) {
  // 0.5 x 255 = 127.5 and 0.5 x 255 for red at lightness 0.25: truncated toward zero.
  EXPECT_EQ(THslColor().ToRgb(0, 0, 0.5f), 0x7F7F7Fu);
  EXPECT_EQ(THslColor().ToRgb(0, 1, 0.25f), 0x00007Fu);
  // Blue (hue 2/3) pushed past 1 stops at hue 1, which is red; a wrapped hue would give yellow.
  EXPECT_EQ(AdjustColorMul(0xFF0000u, 0, 0, 0.5f), 0x0000FFu);
  EXPECT_EQ(AdjustColor(0xFF0000u, 0, 0, 0.5f), 0x0000FFu);
}
