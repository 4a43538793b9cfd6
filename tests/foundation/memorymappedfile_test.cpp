/*
 * Exercises a file reader that serves byte ranges through a sliding memory-mapped view. Test files
 * are filled with bytes computed from their offsets, so any returned range can be checked without
 * keeping a copy. Open fixes the window size and the readable end of the file, and Map then
 * answers requests from the current view or moves it. Failures are expected as ExceptionEx with
 * the object closed, while a request at or past the end gives an empty range.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/MemoryMappedFile.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "tests/common/test_env.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A view can start only at a multiple of this size, so the sizes and offsets in the tests are
// written in terms of it.
constexpr uint64_t G = AllocationGranularity;

// i * 31 alone repeats exactly from one granule to the next, since the granule size is a multiple
// of 256. The i / G * 7 term tells them apart: offset 0 gives 3 and offset G gives 10, so a view
// mapped one granule off is noticed.
uint8_t At(uint64_t i) { return static_cast<uint8_t>((i * 31 + i / G * 7 + 3) & 0xFF); }

std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>(At(i));
  return s;
}

class MemoryMappedFileTest : public ztest::HermeticTest {
 protected:
  UnicodeString Make(const std::string& name, const std::string& bytes) {
    const fs::path p = tmp() / name;
    ztest::WriteFileBytes(p, bytes);
    return FromUtf8(p.string());
  }
  // A limit of 0 means the whole file is readable, and 0 granules means one window over all of it.
  static void OpenReader(TMemoryMappedFile& f, const UnicodeString& name, uint64_t limit,
                         int32_t granules) {
    f.Open(name, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting,
           PageProtection::ReadOnly, ViewAccess::Read, limit, granules);
  }
  static ExceptionEx OpenFailure(const UnicodeString& name) {
    TMemoryMappedFile f;
    try {
      OpenReader(f, name, 0, 16);
    } catch (const ExceptionEx& e) {
      // A failed Open must leave the object closed, also when the file itself was opened and only
      // the mapping failed.
      EXPECT_FALSE(f.Opened());
      return e;
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs; the
    // exception below only satisfies the return type.
    ADD_FAILURE() << "Open did not raise";
    return ExceptionEx({}, 0, {}, {}, 0);
  }
};

TEST_F(MemoryMappedFileTest, OpenFailures) {
  const UnicodeString missing = FromUtf8((tmp() / "missing.bin").string());
  ExceptionEx e = OpenFailure(missing);
  EXPECT_EQ(e.Message, u"CreateFile failed!");
  EXPECT_EQ(e.Operation, u"Open");
  EXPECT_EQ(e.File, u"MemoryMappedFile");
  EXPECT_EQ(e.Level, 4);
  EXPECT_EQ(e.Details, missing);
  EXPECT_EQ(e.Code, int32_t(ERROR_FILE_NOT_FOUND));

  // An empty file can be opened but not mapped, so the failure comes one step later and carries
  // another message.
  const UnicodeString empty = Make("empty.bin", "");
  e = OpenFailure(empty);
  EXPECT_EQ(e.Message, u"CreateFileMapping error");
  EXPECT_EQ(e.Operation, u"Open");
  EXPECT_EQ(e.Details, empty);
  EXPECT_EQ(e.Code, int32_t(ERROR_FILE_INVALID));

  // A file held without sharing cannot be opened for reading.
  const UnicodeString busy = Make("busy.bin", "x");
  // The holder stays open until the end of the test, so the sharing conflict lasts while the
  // second open is tried.
  File holder;
  ASSERT_TRUE(holder.Open(busy, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting));
  EXPECT_EQ(OpenFailure(busy).Code, int32_t(ERROR_SHARING_VIOLATION));
}

TEST_F(MemoryMappedFileTest, WindowSizesAndHelpers) {
  // Five full granules and 100 bytes take up six, so rounding up and cutting at the end both show.
  const uint64_t size = 5 * G + 100;
  const UnicodeString name = Make("p.bin", Pattern(size));
  // The window is a whole number of granules, the mapped size is the smaller of file size and
  // limit, and the last window is the lowest aligned offset that still reaches the end. For a 2 G
  // window over 5 G + 100 bytes that is 4 G, because 3 G + 2 G falls 100 bytes short.
  struct Case { int32_t granules; uint64_t limit; uint32_t window; int64_t mapped; uint64_t lastWindow; };
  const Case cases[] = {
      {1, 0, uint32_t(2 * G), int64_t(size), 4 * G},       // one granule gives two
      {2, 0, uint32_t(2 * G), int64_t(size), 4 * G},
      {16, 0, uint32_t(16 * G), int64_t(size), 0},          // fits in one window
      {0, 0, uint32_t(6 * G), int64_t(size), 0},            // whole file, rounded up
      {0, 3 * G + 7, uint32_t(4 * G), int64_t(3 * G + 7), 0},
      {2, 3 * G, uint32_t(2 * G), int64_t(3 * G), G},
      {2, 10 * G, uint32_t(2 * G), int64_t(size), 4 * G},   // a limit above the size changes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granules << " granules, limit " << c.limit);
    TMemoryMappedFile f;
    OpenReader(f, name, c.limit, c.granules);
    EXPECT_TRUE(f.Opened());
    EXPECT_EQ(f.FileSize(), int64_t(size));
    EXPECT_EQ(f.WindowSize(), c.window);
    EXPECT_EQ(f.MappedSize(), c.mapped);
    EXPECT_EQ(f.LastWindowOffset(), c.lastWindow);
    // From the last window's offset one window reaches the end; one granule earlier does not.
    const uint64_t last = f.LastWindowOffset();
    EXPECT_EQ(last % G, 0u);
    EXPECT_GE(last + f.WindowSize(), uint64_t(c.mapped));
    // With the last window at 0 there is no earlier granule, and the unsigned subtraction would
    // wrap around.
    if (last >= G) {
      EXPECT_LT(last - G + f.WindowSize(), uint64_t(c.mapped));
    }
  }
  // The helpers work on an object that was never opened. GranulesOf rounds up, and 0 bytes need no
  // granule.
  TMemoryMappedFile f;
  EXPECT_EQ(f.GranulesOf(0), 0u);
  EXPECT_EQ(f.GranulesOf(1), 1u);
  EXPECT_EQ(f.GranulesOf(G), 1u);
  EXPECT_EQ(f.GranulesOf(G + 1), 2u);
  EXPECT_EQ(f.Granularity(), 65536u);
}

TEST_F(MemoryMappedFileTest, SlidingViewServesAndMovesAsRequestsAsk) {
  const uint64_t size = 5 * G + 100;
  TMemoryMappedFile f;
  OpenReader(f, Make("p.bin", Pattern(size)), 0, 2);
  struct Step {
    uint64_t offset, length;
    uint64_t expectLength;
    bool remapped;
    uint64_t viewOffset;
  };
  // The rows share one object, so each depends on the view left by the row before and their order
  // must not change. Length 0 asks for a full window. In the third row 2 G - 10 + 100 runs past
  // the view's end at 2 G, so the view moves to G, the offset rounded down. In the fifth a full
  // window from G + 5 would end at 3 G + 5, so it is cut to 2 G - 5.
  const Step steps[] = {
      {0, 0, 2 * G, true, 0},                 // one window
      {100, 1000, 1000, false, 0},            // inside the view
      {2 * G - 10, 100, 100, true, G},        // ends past the view: remap at the aligned offset
      {G, 0, 2 * G, false, G},                // a full window from the view's start
      {G + 5, 0, 2 * G - 5, true, G},         // window from inside: remap, cut at the view end
      {G + 5, 10, 10, false, G},
      {4 * G + 50, 0, G + 50, true, 4 * G},   // cut at the end of the file
      {5 * G, 0, 100, false, 4 * G},
      {5 * G + 99, 5, 1, false, 4 * G},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.offset << "+" << s.length);
    const TMappedRange r = f.Map(s.offset, s.length);
    ASSERT_NE(r.Data, nullptr);
    EXPECT_EQ(r.Length, s.expectLength);
    EXPECT_EQ(r.Remapped, s.remapped);
    EXPECT_EQ(f.ViewOffset(), s.viewOffset);
    EXPECT_EQ(r.Data[0], At(s.offset));
    // Checking the last byte as well shows that the whole returned length is readable and comes
    // from the right place.
    EXPECT_EQ(r.Data[r.Length - 1], At(s.offset + r.Length - 1));
  }
  // The end is not an error: a reader gets a null pointer and length 0, which it can use to stop.
  for (uint64_t off : {size, size + 1, 100 * G}) {
    const TMappedRange r = f.Map(off, 0);
    EXPECT_EQ(r.Data, nullptr);
    EXPECT_EQ(r.Length, 0u);
  }

  // A sequential reader advancing by the returned lengths sees every byte once.
  uint64_t pos = 0, sum = 0, expected = 0;
  for (;;) {
    // The request is larger than a window, so each answer is shortened and the loop has to advance
    // by the returned length, not by the requested one.
    const TMappedRange r = f.Map(pos, size);
    if (r.Length == 0) break;
    // Each byte is weighted by its position, so bytes that are swapped, skipped or read twice
    // change the sum, which a plain total could miss.
    for (uint64_t i = 0; i < r.Length; ++i) sum += r.Data[i] * ((pos + i) % 1009 + 1);
    pos += r.Length;
  }
  for (uint64_t i = 0; i < size; ++i) expected += At(i) * (i % 1009 + 1);
  EXPECT_EQ(pos, size);
  EXPECT_EQ(sum, expected);
}

TEST_F(MemoryMappedFileTest, SizeLimitAndWholeFileWindow) {
  const UnicodeString name = Make("p.bin", Pattern(5 * G));
  {
    TMemoryMappedFile f;
    OpenReader(f, name, 3 * G + 7, 2);
    // The limit acts as the end of the file, although the file itself goes on to 5 G.
    EXPECT_EQ(f.Map(3 * G + 7, 0).Data, nullptr);
    EXPECT_EQ(f.Map(4 * G, 1).Data, nullptr);
    const TMappedRange r = f.Map(3 * G, 0);
    EXPECT_EQ(r.Length, 7u);
    EXPECT_EQ(r.Data[6], At(3 * G + 6));
  }
  {
    TMemoryMappedFile f;
    OpenReader(f, name, 0, 0);
    const TMappedRange r = f.Map(0, 0);
    EXPECT_TRUE(r.Remapped);
    EXPECT_EQ(r.Length, 5 * G);
    EXPECT_EQ(r.Data[5 * G - 1], At(5 * G - 1));
    // The first request mapped the whole file, so later ones find their bytes in the view and it
    // does not move.
    EXPECT_FALSE(f.Map(3 * G + 1, 10).Remapped);
  }
}

TEST_F(MemoryMappedFileTest, ReadWriteViewChangesTheFile) {
  const fs::path p = tmp() / "rw.bin";
  ztest::WriteFileBytes(p, Pattern(3 * G));
  {
    // The inner block destroys the mapping before the file is read back, so the changes are
    // complete and the exclusive open is released.
    TMemoryMappedFile f;
    f.Open(FromUtf8(p.string()), FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting,
           PageProtection::ReadWrite, ViewAccess::ReadWrite, 0, 0);
    // Nobody else may open the file meanwhile.
    TMemoryMappedFile other;
    EXPECT_THROW(OpenReader(other, FromUtf8(p.string()), 0, 0), ExceptionEx);
    TMappedRange r = f.Map(0, 0);
    // XOR with a non-zero value changes every byte, so one that was not written back cannot pass
    // by chance.
    for (uint64_t i = 0; i < r.Length; ++i) r.Data[i] ^= 0x5A;
  }
  const std::string after = ztest::ReadFileBytes(p);
  ASSERT_EQ(after.size(), 3 * G);
  // The odd step keeps the check short while it lands on a different position within each
  // 4096-byte page.
  for (uint64_t i = 0; i < after.size(); i += 4099)
    ASSERT_EQ(uint8_t(after[i]), uint8_t(At(i) ^ 0x5A)) << i;
}

TEST_F(MemoryMappedFileTest, FileCutUnderTheReaderRaisesAndCloses) {
  const UnicodeString name = Make("shrink.bin", Pattern(4 * G));
  TMemoryMappedFile f;
  // Sharing for writing is needed here, or the second open that shortens the file would be
  // refused.
  f.Open(name, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting,
         PageProtection::ReadOnly, ViewAccess::Read, 0, 2);
  ASSERT_EQ(f.Map(0, 0).Length, 2 * G);
  File cutter;
  ASSERT_TRUE(cutter.Open(name, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  ASSERT_TRUE(cutter.SetSize(G));
  try {
    // The current view covers 0 to 2 G, so this request needs a new one, which would start beyond
    // the file's new end at G.
    f.Map(2 * G, 0);
    FAIL() << "Map did not raise";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"MapViewOfFile failed!!");
    EXPECT_EQ(e.Operation, u"Map");
    EXPECT_EQ(e.Details, name);
    EXPECT_EQ(e.Code, int32_t(ERROR_HANDLE_EOF));
  }
  EXPECT_FALSE(f.Opened());
  // Closing after the failure keeps the name and the size measured at opening, so a caller can
  // still report them.
  EXPECT_EQ(f.FileName(), name);
  EXPECT_EQ(f.MappedSize(), int64_t(4 * G));
}

TEST_F(MemoryMappedFileTest, WholeFileWindowReadsOnlyWhatIsAskedFor) {
  // A header read through a whole-file window must not read the whole file: after the file
  // is cut, bytes already asked for stay served, bytes never asked for raise.
  const UnicodeString name = Make("big.bin", Pattern(8 * G));
  TMemoryMappedFile f;
  f.Open(name, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting,
         PageProtection::ReadOnly, ViewAccess::Read, 0, 0);
  TMappedRange r = f.Map(0, 100);
  // The view spans the whole file, yet only the 100 requested bytes are returned, not the rest of
  // the window.
  EXPECT_TRUE(r.Remapped);
  EXPECT_EQ(r.Length, 100u);
  File cutter;
  ASSERT_TRUE(cutter.Open(name, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  ASSERT_TRUE(cutter.SetSize(2 * G));
  // Bytes 10 to 1009 lie below the cut at 2 G and inside the existing view, so they are served
  // without a new mapping.
  r = f.Map(10, 1000);
  EXPECT_FALSE(r.Remapped);
  EXPECT_EQ(r.Data[999], At(1009));
  try {
    // This offset is inside the view but past the cut. The request has to raise an exception
    // instead of handing out memory that no longer has file data behind it.
    f.Map(5 * G, 10);
    FAIL() << "Map did not raise";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"MapViewOfFile failed!!");
    EXPECT_EQ(e.Code, int32_t(ERROR_HANDLE_EOF));
  }
  EXPECT_FALSE(f.Opened());
}

}  // namespace
