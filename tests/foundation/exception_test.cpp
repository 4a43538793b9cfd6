/*
 * Checks that ExceptionEx keeps its fields when copied and takes over the message of a platform
 * exception.
 */
#include <gtest/gtest.h>

#include "foundation/ExceptionEx.h"

TEST(ExceptionEx, FieldsAndCopy) {
  ExceptionEx e(ZSRC, u"Op", u"msg", 4, u"det", 5);
  // ZSRC supplies the file name, without folder or extension, and the line.
  EXPECT_EQ(e.File, u"exception_test");
  EXPECT_GT(e.Line, 0);
  ExceptionEx c = e;
  EXPECT_EQ(c.Message, u"msg"); EXPECT_EQ(c.Operation, u"Op"); EXPECT_EQ(c.Level, 4);
  EXPECT_EQ(c.Details, u"det"); EXPECT_EQ(c.Code, 5); EXPECT_EQ(c.Line, e.Line);
}

TEST(ExceptionEx, FromPlatformExceptionKeepsMessage) {
  platform::Exception pe(u"Division by zero \x00E9");
  auto e = ExceptionEx::FromException(u"f", 1, u"Op", pe, 64);
  EXPECT_EQ(e.Message, u"Division by zero \x00E9");
  // Code is -1 when none is given.
  EXPECT_EQ(e.Code, -1);
  EXPECT_EQ(e.Level, 64);
}
