/*
 * Checks the conversions between numbers and text: fixed-point output, integer format strings and
 * strict integer parsing. Bad formats and bad input must raise platform::Exception instead of
 * giving a partial result.
 */
#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/text.h"

namespace {
// The decimal separator is shared by the whole process, so it is saved, set to a point for the
// test and put back afterwards, even when a test changes it.
class DecimalPoint : public ::testing::Test {
 protected:
  void SetUp() override { old_ = GetDecimalSeparator(); SetDecimalSeparator(u'.'); }
  void TearDown() override { SetDecimalSeparator(old_); }
  char16_t old_ = u'.';
};
}  // namespace

TEST_F(DecimalPoint, FloatToStrFixedRoundsOnceHalfAwayFromZero) {
  struct Case { double v; int prec, digits; const char16_t* want; };
  // prec limits significant digits, digits sets the decimals: 1234.5678 becomes 1234.568 at seven
  // digits and is then padded to 1234.5680. Leading zeros do not count as significant, and a value
  // rounded to zero loses its minus sign.
  const Case cases[] = {
      {1.5, 7, 2, u"1.50"},
      {1023.9990234375, 7, 2, u"1024.00"},
      {1.125, 7, 2, u"1.13"},       // exact binary tie rounds up, not to even
      {-1.125, 7, 2, u"-1.13"},
      {2.0, 7, 0, u"2"},
      {1234.5678, 7, 4, u"1234.568"  u"0"},  // 7 significant digits, then zeros
      {0.0, 7, 2, u"0.00"},
      {9.999, 7, 2, u"10.00"},
      {0.001234567891, 7, 12, u"0.001234568000"},
      {-0.001, 7, 2, u"0.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrFixed(c.v, c.prec, c.digits), c.want) << c.v;
  SetDecimalSeparator(u',');
  EXPECT_EQ(FloatToStrFixed(3.19, 7, 2), u"3,19");
}

TEST(TextNumbers, FormatIntegers) {
  EXPECT_EQ(FormatIntegers(u"%.1d:%.2d:%.2d", {1, 2, 3}), u"1:02:03");
  // The sign does not count towards the precision, so -5 gives -05. %% uses up no argument.
  EXPECT_EQ(FormatIntegers(u"%.2d|%4d|%-4d|%%|%x|%X", {-5, 7, 7, 255, 255}), u"-05|   7|7   |%|ff|FF");
  EXPECT_EQ(FormatIntegers(u"%d", {INT64_MIN}), u"-9223372036854775808");
  EXPECT_EQ(FormatIntegers(u"%.1dh", {123456789012LL}), u"123456789012h");
  EXPECT_THROW(FormatIntegers(u"%d %d", {1}), platform::Exception);
  EXPECT_THROW(FormatIntegers(u"%s", {1}), platform::Exception);
  EXPECT_THROW(FormatIntegers(u"50%", {}), platform::Exception);
}

TEST(TextNumbers, StrToIntRaisesOnJunkAndOverflow) {
  EXPECT_EQ(StrToInt(u"2001"), 2001);
  EXPECT_EQ(StrToInt(u"-12"), -12);
  EXPECT_EQ(StrToInt(u"$1F"), 31);
  // 2147483648 is one more than a 32-bit integer holds.
  for (const char16_t* bad : {u"", u"1a", u"3 ", u"2147483648", u"  "}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message, u"'" + UnicodeString(bad) + u"' is not a valid integer value");
    }
  }
}
