/*
 * Pins down the crop rectangle arithmetic, the conversion between EXIF orientations and angles,
 * and the values by which an empty TMediaInfo shows that nothing was read.
 */
#include <gtest/gtest.h>

#include "media/records/MediaInfo.h"

namespace {

TEST(AspectCropRectTest, CentredCropWithTheTargetsProportions) {
  struct Row {
    int32_t tw, th, sw, sh;
    // Left, top, right, bottom. For 3:2 out of 160x120 the height is 160 * 2 / 3, rounded to 107,
    // and the spare 13 rows put the top at 6 and the bottom at 113.
    TCropRect expected;
  } rows[] = {
      {3, 2, 160, 120, {0, 6, 160, 113}},          // taller source: rows cut
      {4, 3, 160, 120, {0, 0, 160, 120}},          // equal ratios
      {8, 6, 1600, 1200, {0, 0, 1600, 1200}},
      {1000, 1000, 1009, 1000, {0, 0, 1009, 1000}},  // 0.009 apart: whole source
      {1000, 1000, 1011, 1000, {5, 0, 1005, 1000}},  // 0.011 apart: cropped
      {1, 1, 300, 100, {100, 0, 200, 100}},        // wider source: columns cut
      {16, 9, 100, 100, {0, 22, 100, 78}},
      {0, 9, 100, 100, {0, 0, 100, 100}},          // no target: whole source
  };
  for (const Row& r : rows)
    EXPECT_EQ(AspectCropRect(r.tw, r.th, r.sw, r.sh), r.expected) << r.tw << "x" << r.th << " of " << r.sw << "x" << r.sh;
}

TEST(OrientationTest, AnglesAndSides) {
  EXPECT_TRUE(AngleSwapsSides(90));
  EXPECT_TRUE(AngleSwapsSides(270));
  EXPECT_TRUE(AngleSwapsSides(-90));
  EXPECT_FALSE(AngleSwapsSides(0));
  EXPECT_FALSE(AngleSwapsSides(180));
  EXPECT_FALSE(AngleSwapsSides(-180));
  // The mirrored orientations 2, 4, 5 and 7 come back as 1, since an angle cannot carry the
  // mirroring.
  for (int o = 1; o <= 8; ++o) EXPECT_EQ(AngleToOrientation(OrientationToAngle(o, false)), o == 3 || o == 6 || o == 8 ? o : 1);
}

TEST(MediaInfoTest, EmptyRecordMarksEveryMetadataAbsent) {
  TMediaInfo mi;
  EXPECT_EQ(mi.Present, 0u);
  // Zero is a real latitude, so absence needs a value outside the range.
  EXPECT_EQ(mi.GpsLatitude, -32768.0f);
  EXPECT_EQ(mi.GpsLongitude, -32768.0f);
  EXPECT_EQ(mi.GpsAltitude, -32768);
  EXPECT_EQ(mi.Cover, nullptr);
  EXPECT_EQ(platform::FileTimeToUInt64(mi.DateTaken), 0u);
}

}  // namespace
