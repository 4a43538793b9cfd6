/*
 * Checks File, FileMapping and MappedView on real files: what an open yields and which error code
 * it leaves, how opens exclude each other, and what mappings and views accept, refuse and keep.
 * The usual path is a file written by Make, a File opened on it, a FileMapping created from that
 * File and a MappedView mapped from the mapping. Several tests then close or shorten an earlier
 * stage and check what the later one still holds. Failures come back as a return value plus the
 * last error, so GetLastError is read before another platform call can overwrite it.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/file.h"
#include "tests/common/test_env.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Offsets below are written as multiples of this, which shows at once whether a view offset is
// aligned. It is 32 bits wide, so sizes that go to SetSize are widened to int64_t before
// multiplying.
constexpr uint32_t G = AllocationGranularity;

// Goes through UTF-8, so it suits the plain names of these tests; the test with a name that is not
// UTF-8 uses FromNativeName instead.
UnicodeString P(const fs::path& p) { return FromUtf8(p.string()); }

// Byte i of a pattern file: depends on the granule and the position inside it.
uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / G * 13) & 0xFF); }

// The granule term matters: 7 * 65536 is a multiple of 256, so without it every granule would hold
// the same bytes and a view of the wrong granule would pass. With it, the first bytes of granules
// 0, 1, 2 and 3 are 0, 13, 26 and 39.
std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>(PatternByte(i));
  return s;
}

class FileTest : public ztest::HermeticTest {
 protected:
  // The name may contain a subfolder, as in "ro/ro.bin"; the test that does this creates the
  // folder first.
  fs::path Make(const std::string& name, const std::string& bytes) {
    fs::path p = tmp() / name;
    ztest::WriteFileBytes(p, bytes);
    return p;
  }
};

// The other tests follow the constant through G, so this one pins the number itself.
TEST(FileConstants, GranularityIsTheWindowsValue) {
  EXPECT_EQ(AllocationGranularity, 65536u);
}

// The cases run in order on shared files. "nope.bin" must still be missing when the truncate case
// reaches it, so a refused open may not create it, and "existing.bin" keeps its 7 bytes until the
// last case empties it.
TEST_F(FileTest, OpenOutcomesAndErrorCodes) {
  const fs::path existing = Make("existing.bin", "content");
  fs::create_directory(tmp() / "folder");
  struct Case {
    const char* what;
    fs::path path;
    FileAccess access;
    FileDisposition disposition;
    bool ok;
    // Checked on success as well: opening or recreating a file that was already there succeeds
    // with ERROR_ALREADY_EXISTS, while a newly created one leaves ERROR_SUCCESS.
    uint32_t error;
    int64_t sizeAfter;  // -1: not checked
  };
  using A = FileAccess;
  using D = FileDisposition;
  const Case cases[] = {
      {"missing file", tmp() / "nope.bin", A::Read, D::OpenExisting, false, ERROR_FILE_NOT_FOUND, -1},
      {"missing folder", tmp() / "nodir" / "x.bin", A::Read, D::OpenExisting, false, ERROR_PATH_NOT_FOUND, -1},
      {"create in missing folder", tmp() / "nodir" / "x.bin", A::ReadWrite, D::CreateNew, false, ERROR_PATH_NOT_FOUND, -1},
      {"file used as folder", existing / "x.bin", A::Read, D::OpenExisting, false, ERROR_PATH_NOT_FOUND, -1},
      {"folder", tmp() / "folder", A::Read, D::OpenExisting, false, ERROR_ACCESS_DENIED, -1},
      {"folder for writing", tmp() / "folder", A::ReadWrite, D::OpenExisting, false, ERROR_ACCESS_DENIED, -1},
      {"create new over existing", existing, A::ReadWrite, D::CreateNew, false, ERROR_FILE_EXISTS, -1},
      {"truncate without write access", existing, A::Read, D::TruncateExisting, false, ERROR_INVALID_PARAMETER, -1},
      {"truncate missing", tmp() / "nope.bin", A::ReadWrite, D::TruncateExisting, false, ERROR_FILE_NOT_FOUND, -1},
      {"open existing", existing, A::Read, D::OpenExisting, true, ERROR_SUCCESS, 7},
      {"open always, present", existing, A::ReadWrite, D::OpenAlways, true, ERROR_ALREADY_EXISTS, 7},
      {"open always, missing", tmp() / "oa.bin", A::ReadWrite, D::OpenAlways, true, ERROR_SUCCESS, 0},
      {"create new", tmp() / "cn.bin", A::Write, D::CreateNew, true, ERROR_SUCCESS, 0},
      {"create always, missing", tmp() / "ca.bin", A::ReadWrite, D::CreateAlways, true, ERROR_SUCCESS, 0},
      {"create always, present", existing, A::ReadWrite, D::CreateAlways, true, ERROR_ALREADY_EXISTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    // A value that no case expects, so an Open that leaves the last error untouched fails the
    // check even where ERROR_SUCCESS is wanted.
    SetLastError(12345);
    EXPECT_EQ(f.Open(P(c.path), c.access, FileShare::Read, c.disposition), c.ok);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(f.IsOpen(), c.ok);
    if (c.ok && c.sizeAfter >= 0) {
      EXPECT_EQ(f.Size(), c.sizeAfter);
    }
  }
  // The last case truncated the file; a fresh one for truncate-existing.
  const fs::path t = Make("t.bin", "abc");
  // Write access alone is enough to truncate, whereas the table shows that read access is refused
  // with ERROR_INVALID_PARAMETER.
  File f;
  ASSERT_TRUE(f.Open(P(t), FileAccess::Write, FileShare::None, FileDisposition::TruncateExisting));
  EXPECT_EQ(f.Size(), 0);
}

TEST_F(FileTest, ReadOnlyFileRefusesWriteAccess) {
  // Permissions do not bind root: as root the check runs in a child that became "nobody".
  const bool root = ::geteuid() == 0;
  const fs::path folder = tmp() / "ro";
  fs::create_directory(folder);
  const fs::path p = Make("ro/ro.bin", "x");
  fs::permissions(p, fs::perms::owner_read);
  if (root) {
    // The child must be able to pass through tmp() to reach the file, hence the execute bit for
    // others. The folder and the file are handed to the child's user, because owner_read grants
    // access to the owner alone.
    fs::permissions(tmp(), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // Assertions that fail in a child do not reach the parent's test result, so the child reports by
  // exit code. It leaves with _exit to skip the exit handlers and stdio buffers it inherited from
  // the test program.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The user is switched last: once setuid has dropped root, setgroups and setgid would no
    // longer be permitted.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    File f;
    if (f.Open(P(p), FileAccess::ReadWrite, FileShare::Read, FileDisposition::OpenExisting)) ::_exit(3);
    if (GetLastError() != ERROR_ACCESS_DENIED) ::_exit(4);
    // The same File object is used again after its refused open. Success here shows that the
    // earlier refusal was about writing and not about reaching the file.
    if (!f.Open(P(p), FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting)) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  // 2: no user switch, 3: write access granted, 4: another error, 5: read access refused.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTest, SharingConflictsBetweenOpensOfOneProcess) {
  const fs::path p = Make("locked.bin", "keep me");
  const UnicodeString path = P(p);
  {
    File exclusive;
    ASSERT_TRUE(exclusive.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting));
    // What the second open offers to share makes no difference, because the first one shares
    // nothing.
    for (FileShare share : {FileShare::None, FileShare::Read, FileShare::ReadWrite}) {
      File other;
      EXPECT_FALSE(other.Open(path, FileAccess::Read, share, FileDisposition::OpenExisting));
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    // A refused create-always must not have truncated the file.
    File other;
    EXPECT_FALSE(other.Open(path, FileAccess::ReadWrite, FileShare::Read, FileDisposition::CreateAlways));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Asked through the open that holds the file: still the 7 bytes of "keep me", so the sharing
    // check came before the truncation.
    EXPECT_EQ(exclusive.Size(), 7);
  }
  {
    File a, b, c;
    ASSERT_TRUE(a.Open(path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
    // Both opens succeed although a shares only reading and b asks to write. The conflict comes
    // with c, which shares nothing while others hold the file.
    ASSERT_TRUE(b.Open(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
    EXPECT_FALSE(c.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    a.Close();
    b.Close();
    // Closing the other opens frees the file.
    EXPECT_TRUE(c.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting));
  }
  EXPECT_EQ(ztest::ReadFileBytes(p), "keep me");
}

TEST_F(FileTest, ReadWriteSizeAndHandleRights) {
  const fs::path p = tmp() / "rw.bin";
  File f;
  ASSERT_TRUE(f.Open(P(p), FileAccess::ReadWrite, FileShare::Read, FileDisposition::CreateNew));
  uint32_t done = 0;
  // Writing 5 bytes at offset 10 of an empty file leaves a gap of zeros and a size of 15. The read
  // at 8 then gets 15 - 8 = 7 bytes: two zeros of the gap and "hello".
  ASSERT_TRUE(f.WriteAt(10, "hello", 5, done));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(f.Size(), 15);
  char buf[32] = {};
  ASSERT_TRUE(f.ReadAt(8, buf, sizeof buf, done));
  EXPECT_EQ(done, 7u);  // stops at the end
  // The explicit length is needed because the literal starts with zero bytes, which would
  // otherwise end the string at once.
  EXPECT_EQ(std::string(buf, 7), std::string("\0\0hello", 7));
  // Reading wholly past the end is a success with zero bytes, not an error, so callers have to
  // look at the count.
  ASSERT_TRUE(f.ReadAt(100, buf, 4, done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(f.Flush());

  ASSERT_TRUE(f.SetSize(3 * int64_t(G) + 5));
  EXPECT_EQ(f.Size(), 3 * int64_t(G) + 5);
  // Shrinking to 12 cuts "hello" to "he". The later size check through r expects the same 12, so
  // neither the negative size nor the refused calls changed the file.
  ASSERT_TRUE(f.SetSize(12));
  EXPECT_EQ(f.Size(), 12);
  EXPECT_FALSE(f.SetSize(-1));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(f.Close());

  File r;
  ASSERT_TRUE(r.Open(P(p), FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
  EXPECT_FALSE(r.SetSize(0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(r.WriteAt(0, "x", 1, done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(r.Size(), 12);

  // The mirror case: a write-only handle may not read, just as the read-only one above may not
  // write or resize.
  File w;
  ASSERT_TRUE(w.Open(P(p), FileAccess::Write, FileShare::Read, FileDisposition::OpenExisting));
  EXPECT_FALSE(w.ReadAt(0, buf, 1, done));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  File closed;
  // A File that was never opened reports -1, which cannot be mistaken for the size of an empty
  // file.
  EXPECT_EQ(closed.Size(), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, GrowthThatCannotBeStoredFailsAtOnce) {
  // A file-size limit stands in for a full disk: the growth is refused when asked for, and
  // the file keeps its size.
  const fs::path p = Make("grow.bin", "abc");
  File f;
  ASSERT_TRUE(f.Open(P(p), FileAccess::ReadWrite, FileShare::Read, FileDisposition::OpenExisting));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a file would pass the limit; ignored, the system call
  // fails with an error instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. The limit is 4 *
  // 65536 = 262144 bytes and both requests ask for 524288.
  lim.rlim_cur = 4 * G;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  // Results are kept in variables and checked after the limit and the handler are restored, so a
  // failed check cannot leave the rest of the run under the limit.
  const bool grew = f.SetSize(8 * int64_t(G));
  const uint32_t error = GetLastError();
  FileMapping m;
  const bool mapped = m.Create(f, PageProtection::ReadWrite, 8 * uint64_t(G));
  const uint32_t mapError = GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(grew);
  EXPECT_EQ(error, ERROR_HANDLE_DISK_FULL);
  EXPECT_FALSE(mapped);
  EXPECT_EQ(mapError, ERROR_HANDLE_DISK_FULL);
  // Still the 3 bytes of "abc": neither refused request left a partly grown file.
  EXPECT_EQ(f.Size(), 3);
}

TEST_F(FileTest, MappingCreationRules) {
  const fs::path empty = Make("empty.bin", "");
  const fs::path small = Make("small.bin", "abc");
  // One mapping object serves all the blocks, so Create is also tried after failures and while the
  // object still holds an earlier mapping.
  FileMapping m;
  {
    File f;
    ASSERT_TRUE(f.Open(P(empty), FileAccess::ReadWrite, FileShare::Read, FileDisposition::OpenExisting));
    for (PageProtection prot : {PageProtection::ReadOnly, PageProtection::ReadWrite}) {
      // Size 0 stands for the whole file, and an empty file has nothing to map under either
      // protection.
      EXPECT_FALSE(m.Create(f, prot, 0));
      EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    }
  }
  {
    File f;
    ASSERT_TRUE(f.Open(P(small), FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
    EXPECT_FALSE(m.Create(f, PageProtection::ReadWrite, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The file has 3 bytes and a read-only mapping cannot grow it to 100, so the request fails and
    // the size stays.
    EXPECT_FALSE(m.Create(f, PageProtection::ReadOnly, 100));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(f.Size(), 3);
    ASSERT_TRUE(m.Create(f, PageProtection::ReadOnly, 2));  // a smaller part is fine
    EXPECT_EQ(m.Size(), 2u);
  }
  {
    File f;
    ASSERT_TRUE(f.Open(P(small), FileAccess::Write, FileShare::Read, FileDisposition::OpenExisting));
    // Even a read-only mapping needs read access, which a write-only handle lacks.
    EXPECT_FALSE(m.Create(f, PageProtection::ReadOnly, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  {
    // A writable mapping larger than the file grows it with zeros.
    File f;
    ASSERT_TRUE(f.Open(P(empty), FileAccess::ReadWrite, FileShare::Read, FileDisposition::OpenExisting));
    ASSERT_TRUE(m.Create(f, PageProtection::ReadWrite, 2 * G + 10));
    EXPECT_EQ(f.Size(), 2 * int64_t(G) + 10);
    MappedView v;
    // Length 0 runs to the end of the mapping: 2 * G + 10 bytes less the offset 2 * G leaves 10.
    ASSERT_TRUE(v.Map(m, ViewAccess::Read, 2 * G, 0));
    EXPECT_EQ(v.Length(), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.Data()), 10), std::string(10, '\0'));
  }
}

// Both kinds of mapping give the same views and refuse the same requests.
class ViewTest : public FileTest, public ::testing::WithParamInterface<PageProtection> {};

// The last granule holds just 1000 bytes, so the tables can test both a view that ends exactly at
// the end of the file and one that asks for a byte more.
TEST_P(ViewTest, ViewsAtAlignedOffsetsAndRefusals) {
  const uint64_t size = 3 * uint64_t(G) + 1000;
  const fs::path p = Make("pattern.bin", Pattern(size));
  const bool rw = GetParam() == PageProtection::ReadWrite;
  File f;
  ASSERT_TRUE(f.Open(P(p), rw ? FileAccess::ReadWrite : FileAccess::Read, FileShare::Read,
                     FileDisposition::OpenExisting));
  FileMapping m;
  ASSERT_TRUE(m.Create(f, GetParam(), 0));
  EXPECT_EQ(m.Size(), size);
  ASSERT_TRUE(f.Close());  // the mapping keeps the file

  // With length 0 the view takes the rest: offset 2 * G of 3 * G + 1000 bytes gives G + 1000.
  struct Case { uint64_t offset; size_t length; size_t expectLength; };
  const Case ok[] = {
      {0, 0, size}, {0, 10, 10}, {G, G, G}, {2 * G, 0, G + 1000}, {3 * G, 1000, 1000}, {3 * G, 0, 1000}};
  MappedView v;
  for (const Case& c : ok) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    // The same view object is mapped again each time, so Map has to replace the view it held.
    ASSERT_TRUE(v.Map(m, ViewAccess::Read, c.offset, c.length));
    EXPECT_EQ(v.Offset(), c.offset);
    ASSERT_EQ(v.Length(), c.expectLength);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.Data()) % 4096, 0u);
    for (uint64_t i = 0; i < c.expectLength; i += 997)
      ASSERT_EQ(v.Data()[i], PatternByte(c.offset + i)) << i;
    // The stride of 997 seldom lands on the final byte, where a length error would show, so that
    // byte is checked separately.
    EXPECT_EQ(v.Data()[c.expectLength - 1], PatternByte(c.offset + c.expectLength - 1));
  }

  // A misaligned offset and a range past the end have different codes. At 3 * G there are 1000
  // bytes left, so 1001 is refused, and 4 * G starts beyond the end.
  struct Bad { uint64_t offset; size_t length; uint32_t error; };
  const Bad bad[] = {
      {1, 10, ERROR_MAPPED_ALIGNMENT},
      {G / 2, 0, ERROR_MAPPED_ALIGNMENT},
      {0, size + 1, ERROR_ACCESS_DENIED},
      {3 * G, 1001, ERROR_ACCESS_DENIED},
      {4 * G, 0, ERROR_ACCESS_DENIED},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << b.offset << "+" << b.length);
    EXPECT_FALSE(v.Map(m, ViewAccess::Read, b.offset, b.length));
    EXPECT_EQ(GetLastError(), b.error);
    // A refused Map leaves no view, not even the one held before the call. The first bad case
    // shows this, since v still held the last good view.
    EXPECT_FALSE(v.IsMapped());
  }
  if (!rw) {
    EXPECT_FALSE(v.Map(m, ViewAccess::ReadWrite, 0, 10));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }

  // A view outlives its mapping.
  ASSERT_TRUE(v.Map(m, ViewAccess::Read, G, 100));
  ASSERT_TRUE(m.Close());
  // Has to be read before the next Map, whose refusal would drop this view.
  EXPECT_EQ(v.Data()[99], PatternByte(G + 99));
  EXPECT_FALSE(v.Map(m, ViewAccess::Read, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, ViewTest,
                         ::testing::Values(PageProtection::ReadOnly, PageProtection::ReadWrite),
                         [](const auto& info) {
                           // This text becomes the suffix of the test name, so it must differ
                           // between values and contain just letters, digits or underscores.
                           return info.param == PageProtection::ReadOnly ? "ReadOnly" : "ReadWrite";
                         });

TEST_F(FileTest, WritableViewsShareTheFilePages) {
  const fs::path p = Make("table.bin", Pattern(2 * G));
  File f;
  ASSERT_TRUE(f.Open(P(p), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  FileMapping m;
  ASSERT_TRUE(m.Create(f, PageProtection::ReadWrite, 0));
  MappedView a, b;
  ASSERT_TRUE(a.Map(m, ViewAccess::ReadWrite, G, 0));
  ASSERT_TRUE(b.Map(m, ViewAccess::Read, 0, 0));
  // View a starts one granule into the file, so its byte 5 is byte G + 5 of view b and of the
  // file. The pattern has 0x30 there, so 0xAB can come only from this write.
  a.Data()[5] = 0xAB;
  EXPECT_EQ(b.Data()[G + 5], 0xAB);
  ASSERT_TRUE(a.Flush());
  ASSERT_TRUE(a.Flush(5, 1));
  // View a is G bytes long, so an offset of G + 1 lies outside it and is refused, while the
  // unaligned offset 5 above is accepted.
  EXPECT_FALSE(a.Flush(G + 1, 0));
  uint8_t byte = 0;
  uint32_t done = 0;
  ASSERT_TRUE(f.ReadAt(G + 5, &byte, 1, done));
  EXPECT_EQ(byte, 0xAB);
  ASSERT_TRUE(a.Unmap());
  ASSERT_TRUE(b.Unmap());
  EXPECT_TRUE(a.Unmap());  // nothing held
  m.Close();
  f.Close();
  EXPECT_EQ(static_cast<uint8_t>(ztest::ReadFileBytes(p)[G + 5]), 0xAB);
}

TEST_F(FileTest, FileCutShortUnderAReadOnlyMappingIsACleanError) {
  const fs::path p = Make("shrinking.bin", Pattern(3 * G));
  File reader;
  ASSERT_TRUE(reader.Open(P(p), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  FileMapping m;
  ASSERT_TRUE(m.Create(reader, PageProtection::ReadOnly, 0));
  // Covers the last granule and is mapped while the file is still whole; the cut below removes all
  // the file bytes behind it.
  MappedView early;
  ASSERT_TRUE(early.Map(m, ViewAccess::Read, 2 * G, 0));

  File writer;
  ASSERT_TRUE(writer.Open(P(p), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  ASSERT_TRUE(writer.SetSize(G + 10));

  MappedView v;
  // The mapping still counts 3 * G bytes, so the range is valid for it, but the file now ends 10
  // bytes into this view. That gives ERROR_HANDLE_EOF and not the ERROR_ACCESS_DENIED of a range
  // outside the mapping.
  EXPECT_FALSE(v.Map(m, ViewAccess::Read, G, 0));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_FALSE(v.Map(m, ViewAccess::Read, 2 * G, 100));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  ASSERT_TRUE(v.Map(m, ViewAccess::Read, 0, G));  // what is still there reads fine
  EXPECT_EQ(v.Data()[G - 1], PatternByte(G - 1));
  // The view filled before the cut keeps its bytes.
  EXPECT_EQ(early.Data()[G - 1], PatternByte(3 * G - 1));

  // A writable mapping refuses views past the new end instead of faulting later.
  File rwFile;
  ASSERT_TRUE(rwFile.Open(P(p), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  // The file is grown back before Create, because a mapping of size 0 takes the file's size at
  // that moment. The next SetSize then leaves the mapping larger than the file.
  ASSERT_TRUE(writer.SetSize(3 * G));
  FileMapping rw;
  ASSERT_TRUE(rw.Create(rwFile, PageProtection::ReadWrite, 0));
  ASSERT_TRUE(writer.SetSize(G));
  EXPECT_FALSE(v.Map(rw, ViewAccess::ReadWrite, G, 0));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
}

TEST_F(FileTest, ReadOnlyViewsCanBeFilledOnDemand) {
  const fs::path p = Make("lazy.bin", Pattern(4 * G + 10));
  File f;
  ASSERT_TRUE(f.Open(P(p), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  FileMapping m;
  ASSERT_TRUE(m.Create(f, PageProtection::ReadOnly, 0));
  MappedView v;
  // The last argument is how much to fill at first. The view has its full length at once, but the
  // 10 bytes asked for are rounded up to one granule.
  ASSERT_TRUE(v.Map(m, ViewAccess::Read, 0, 0, 10));
  EXPECT_EQ(v.Length(), 4 * G + 10);
  EXPECT_EQ(v.Filled(), G);  // whole granules
  EXPECT_EQ(v.Data()[G - 1], PatternByte(G - 1));
  const uint8_t* before = v.Data();
  // One byte past the first granule brings in the whole second one, so Filled goes from G to 2 *
  // G.
  ASSERT_TRUE(v.Fill(m, G + 1));
  EXPECT_EQ(v.Filled(), 2 * G);
  EXPECT_EQ(v.Data(), before);  // filling never moves the view
  EXPECT_EQ(v.Data()[2 * G - 1], PatternByte(2 * G - 1));

  // A file cut below the unread part: the next fill fails cleanly, the read part stays.
  File cutter;
  ASSERT_TRUE(cutter.Open(P(p), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  // The file now ends 5 bytes after the filled part, so a fill up to 4 * G has to fail.
  ASSERT_TRUE(cutter.SetSize(2 * G + 5));
  EXPECT_FALSE(v.Fill(m, 4 * G));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_EQ(v.Data()[G + 7], PatternByte(G + 7));

  // Writable mappings are always whole.
  File rwf;
  ASSERT_TRUE(rwf.Open(P(p), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting));
  FileMapping rw;
  ASSERT_TRUE(rw.Create(rwf, PageProtection::ReadWrite, 0));
  // The 10 is given again, but here Filled must equal the full length.
  ASSERT_TRUE(v.Map(rw, ViewAccess::Read, 0, 0, 10));
  EXPECT_EQ(v.Filled(), v.Length());
}

}  // namespace

// A name that is not UTF-8 is found by listing and opened again by the text the program holds.
TEST(FileNames, NonUtf8NameListedAndReopened) {
  // Uses its own TempDir in place of the fixture, and the file is the folder's one entry, so the
  // listing must give exactly one name.
  ztest::TempDir dir;
  const std::string raw = "caf\xE9 \xFF.txt";
  ztest::WriteFileBytes(dir.path() / raw, "content");
  std::vector<UnicodeString> names;
  DIR* d = ::opendir(dir.str().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(FromNativeName(e->d_name));
  ::closedir(d);
  ASSERT_EQ(names.size(), 1u);
  // Each byte that does not decode becomes the code unit 0xDC00 plus the byte: 0xE9 turns into
  // 0xDCE9 and 0xFF into 0xDCFF. This keeps the bytes recoverable, so the open below reaches the
  // same file.
  EXPECT_EQ(names[0], u"caf\xDCE9 \xDCFF.txt");

  File f;
  ASSERT_TRUE(f.Open(FromNativeName(dir.str()) + u"/" + names[0], FileAccess::Read, FileShare::Read,
                     FileDisposition::OpenExisting));
  char buf[16] = {};
  uint32_t done = 0;
  ASSERT_TRUE(f.ReadAt(0, buf, sizeof buf, done));
  EXPECT_EQ(std::string(buf, done), "content");
  // The same name through the replacement character is another (missing) file.
  File g;
  EXPECT_FALSE(g.Open(FromNativeName(dir.str()) + u"/caf\xFFFD \xFFFD.txt", FileAccess::Read, FileShare::Read,
                      FileDisposition::OpenExisting));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

