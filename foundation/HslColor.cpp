/*
 * Converts packed colours to hue, saturation and lightness and back, and shifts or mixes those
 * components. FromRgb fills the object's fields; Adjust, AdjustMul and Recolor start from these
 * fields and finish in ToRgb, which stores the result in them. Repeated calls on one object
 * therefore build on each other, while AdjustColor and AdjustColorMul use a temporary object and
 * keep nothing.
 */
#include "foundation/HslColor.h"

void THslColor::SplitRgb(uint32_t rgb, uint8_t& r, uint8_t& g, uint8_t& b) {
  r = uint8_t(rgb);
  g = uint8_t(rgb >> 8);
  b = uint8_t(rgb >> 16);
}
float THslColor::Max3(float a, float b, float c) {
  float m = a > b ? a : b;
  return m > c ? m : c;
}
float THslColor::Min3(float a, float b, float c) {
  float m = a < b ? a : b;
  return m < c ? m : c;
}
void THslColor::Clamp01(float& v) {
  if (v < 0) v = 0;
  else if (v > 1) v = 1;
}

void THslColor::FromRgb(uint32_t rgb) {
  Color = rgb;
  uint8_t R, G, B;
  SplitRgb(rgb, R, G, B);
  float r = R / 255.0f, g = G / 255.0f, b = B / 255.0f;
  float mx = Max3(r, g, b), mn = Min3(r, g, b);
  Lightness = (mx + mn) / 2;
  // Grey has no hue, and leaving here keeps d from being 0 in the divisions below.
  if (mx == mn) {
    Saturation = 0;
    Hue = 0;
    return;
  }
  float d = mx - mn;
  Saturation = Lightness > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  // The added 6 keeps the hue non-negative: r=1, g=0, b=0.5 gives -0.5 + 6 = 5.5, stored as 5.5 /
  // 6 = 0.917.
  if (r == mx) h = (g - b) / d + (g < b ? 6 : 0);
  else if (g == mx) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  Hue = h / 6;
}

float THslColor::HueToRgb(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 1.0f / 2) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

uint32_t THslColor::ToRgb(float h, float s, float l) {
  Hue = h;
  Saturation = s;
  Lightness = l;
  float r, g, b;
  if (s == 0) {
    r = g = b = l * 255;
  } else {
    float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    float p = 2 * l - q;
    r = HueToRgb(p, q, h + 1.0f / 3) * 255;
    g = HueToRgb(p, q, h) * 255;
    b = HueToRgb(p, q, h - 1.0f / 3) * 255;
  }
  // The casts truncate: a grey of lightness 0.5 is 127.5 and becomes 127.
  uint32_t ri = uint32_t(int(r)), gi = uint32_t(int(g)), bi = uint32_t(int(b));
  Color = ri + 256 * gi + 65536 * bi;
  return Color;
}

uint32_t THslColor::Adjust(float lightness, float saturation, float hue) {
  float l = Lightness + lightness, s = Saturation + saturation, h = Hue + hue;
  Clamp01(l);
  Clamp01(s);
  // Hue stops at the ends instead of wrapping: 0.9 + 0.2 becomes 1, not 0.1.
  Clamp01(h);
  return ToRgb(h, s, l);
}

// Exactly 0.5 moves down: with a = 0.1, 0.8 becomes 0.9 but 0.5 becomes 0.4.
static float AwayFromMiddle(float v, float a) { return v > 0.5f ? v + a : v - a; }

uint32_t THslColor::AdjustMul(float lightness, float saturation, float hue) {
  float l = AwayFromMiddle(Lightness, lightness), s = AwayFromMiddle(Saturation, saturation),
        h = AwayFromMiddle(Hue, hue);
  Clamp01(l);
  Clamp01(s);
  Clamp01(h);
  return ToRgb(h, s, l);
}

uint32_t THslColor::Recolor(uint32_t rgb, bool keepLightness, bool keepSaturation, bool keepHue) {
  THslColor o(rgb);
  float l = keepLightness ? Lightness : o.Lightness;
  float s = keepSaturation ? Saturation : o.Saturation;
  float h = keepHue ? Hue : o.Hue;
  return ToRgb(h, s, l);
}

uint32_t AdjustColor(uint32_t rgb, float lightness, float saturation, float hue) {
  THslColor c(rgb);
  return c.Adjust(lightness, saturation, hue);
}
uint32_t AdjustColorMul(uint32_t rgb, float lightness, float saturation, float hue) {
  THslColor c(rgb);
  return c.AdjustMul(lightness, saturation, hue);
}
