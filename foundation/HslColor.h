// Colours in hue, saturation and lightness, for shades derived from theme colours.
#pragma once
#include <cstdint>

// Holds one colour in two forms, the packed Color and its hue, saturation and lightness. FromRgb
// and ToRgb write all four fields, so the two forms agree after either call; assigning a field
// directly leaves the other form as it was. ToRgb and the methods ending in it (SetHsl, Adjust,
// AdjustMul, Recolor) change the object as well as returning the packed result.
class THslColor {
 public:
  float Hue, Saturation, Lightness;  // 0..1 each
  uint32_t Color;                     // red in bits 0-7, green 8-15, blue 16-23

  THslColor() {}  // fields left unset
  explicit THslColor(uint32_t rgb) { FromRgb(rgb); }
  THslColor(float h, float s, float l) { ToRgb(h, s, l); }

  void FromRgb(uint32_t rgb);
  uint32_t ToRgb(float h, float s, float l);
  uint32_t SetHsl(float h, float s, float l) { return ToRgb(h, s, l); }
  uint32_t Adjust(float lightness, float saturation, float hue);
  uint32_t AdjustMul(float lightness, float saturation, float hue);
  uint32_t Recolor(uint32_t rgb, bool keepLightness, bool keepSaturation, bool keepHue);

  static float HueToRgb(float p, float q, float t);
  static float Max3(float a, float b, float c);
  static float Min3(float a, float b, float c);
  static void Clamp01(float& v);
  static void SplitRgb(uint32_t rgb, uint8_t& r, uint8_t& g, uint8_t& b);
};

uint32_t AdjustColor(uint32_t rgb, float lightness, float saturation, float hue);
uint32_t AdjustColorMul(uint32_t rgb, float lightness, float saturation, float hue);
