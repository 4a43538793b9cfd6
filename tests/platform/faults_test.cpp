// Failure paths of the file layer, reached through the system-call seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/fsutil.h"
#include "platform/zip.h"
#include "tests/common/fault_injection.h"
#include "tests/common/test_env.h"

using namespace platform;
using ztest::Call;
namespace fs = std::filesystem;

namespace {

UnicodeString P(const fs::path& p) { return FromUtf8(p.string()); }

// The i / 251 term keeps the pattern from repeating every 256 bytes, as i * 31 alone would in a
// char; a block copied to the wrong offset then shows up in a comparison. Bytes(3, 'a') gives the
// byte values 97, 128 and 159.
std::string Bytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 31 + i / 251);
  return s;
}

class Faults : public ztest::HermeticTest {
 protected:
  fs::path Make(const std::string& name, const std::string& bytes) {
    const fs::path p = tmp() / name;
    ztest::WriteFileBytes(p, bytes);
    return p;
  }
  // OpenAlways creates a missing file, which several tests rely on. A failed open marks the test
  // as failed but does not stop it, since ASSERT macros cannot be used in a function that returns
  // a value.
  File OpenRw(const fs::path& p) {
    File f;
    EXPECT_TRUE(f.Open(P(p), FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenAlways));
    return f;
  }
};

TEST_F(Faults, WriteAtOutcomes) {
  const std::string data = Bytes(1000, 'a');
  struct Case {
    const char* what;
    std::vector<ztest::Fault> faults;
    bool ok;
    uint32_t error;
    int err;
    uint32_t done;  // bytes reported written
  };
  // Three writes cut to 7 bytes move 21 of the 1000, leaving 979 for later calls. In the case of a
  // full disk after a part, the first call moves 300 bytes and the second fails, so WriteAt
  // returns false yet reports 300 done. A write that moves nothing sets no errno of its own, and
  // is expected to be reported as ENOSPC.
  const Case cases[] = {
      {"interrupted, then retried", {{.call = Call::PWrite, .error = EINTR}}, true, 0, 0, 1000},
      {"short writes are continued", {{.call = Call::PWrite, .times = 3, .shortTo = 7}}, true, 0, 0, 1000},
      {"full disk", {{.call = Call::PWrite, .error = ENOSPC}}, false, ERROR_DISK_FULL, ENOSPC, 0},
      {"full disk after a part", {{.call = Call::PWrite, .shortTo = 300}, {.call = Call::PWrite, .nth = 2, .error = ENOSPC}},
       false, ERROR_DISK_FULL, ENOSPC, 300},
      // Should the layer ask again and again, the 100th time meets an I/O error instead.
      {"a write that moves nothing ends",
       {{.call = Call::PWrite, .times = 99, .shortTo = 0}, {.call = Call::PWrite, .nth = 100, .error = EIO}}, false,
       ERROR_DISK_FULL, ENOSPC, 0},
      {"I/O error", {{.call = Call::PWrite, .error = EIO}}, false, ERROR_GEN_FAILURE, EIO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = tmp() / "w.bin";
    // Each case starts without the file; otherwise the full data left by an earlier case could
    // hide bytes that this one failed to write.
    fs::remove(p);
    File f = OpenRw(p);
    // No case expects 99, so a WriteAt that leaves the count unset is caught.
    uint32_t done = 99;
    bool ok;
    {
      // The injector lives in this block alone, so the checks that follow, reading the file back
      // among them, run without it.
      ztest::FaultInjector faults;
      for (const auto& fault : c.faults) faults.Add(fault);
      ok = f.WriteAt(0, data.data(), uint32_t(data.size()), done);
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(done, c.done);
    if (c.ok) {
      f.Close();
      EXPECT_EQ(ztest::ReadFileBytes(p), data);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(GetLastErrno(), c.err);
    }
  }
}

TEST_F(Faults, ReadAtAndSetSizeOutcomes) {
  const std::string data = Bytes(5000, 'r');
  const fs::path p = Make("r.bin", data);
  File f = OpenRw(p);
  std::string back(data.size(), '\0');
  uint32_t done = 0;
  {
    ztest::FaultInjector faults;
    // The short reads and the interruption fall within one ReadAt of 5000 bytes. It has to carry
    // on from the bytes already moved: stopping at the first short read would give a count of
    // 1000, and starting over in the buffer would spoil the comparison.
    faults.Add({.call = Call::PRead, .times = 4, .shortTo = 1000});
    faults.FailAt(Call::PRead, 2, EINTR);
    ASSERT_TRUE(f.ReadAt(0, back.data(), uint32_t(back.size()), done));
  }
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(back, data);
  {
    ztest::FaultInjector faults;
    faults.FailAt(Call::PRead, 1, EIO);
    // The file has bytes at offset 0, so the failure comes from the injected EIO and not from
    // reaching the end.
    EXPECT_FALSE(f.ReadAt(0, back.data(), 10, done));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(GetLastErrno(), EIO);
  }
  // Growth: a full disk refuses it and leaves the size; an interrupted reservation is retried.
  {
    ztest::FaultInjector faults;
    faults.FailAt(Call::Fallocate, 1, ENOSPC);
    // Growing from 5000 to 1 << 20 (1048576) bytes reserves the space through fallocate, so a full
    // disk is met here and not at a later write. The size must still be 5000 after the refusal.
    EXPECT_FALSE(f.SetSize(1 << 20));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(f.Size(), int64_t(data.size()));
    faults.FailAt(Call::Fallocate, 1, EINTR);
    EXPECT_TRUE(f.SetSize(1 << 20));
    EXPECT_EQ(f.Size(), 1 << 20);
  }
}

TEST_F(Faults, AFailedMapReportsItsCause) {
  const fs::path p = Make("m.bin", Bytes(AllocationGranularity, 'm'));
  ztest::FaultInjector faults;  // first, so that it knows the descriptors by path
  File f = OpenRw(p);
  FileMapping m;
  ASSERT_TRUE(m.Create(f, PageProtection::ReadWrite, 0));
  MappedView v;
  // The path filter keeps the fault away from an mmap made for something other than this file.
  faults.FailAt(Call::Mmap, 1, ENOMEM, "m.bin");
  EXPECT_FALSE(v.Map(m, ViewAccess::ReadWrite, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // The cause reads as the operation, the quoted path, the system's message and the number, on
  // Linux ending in "(errno 12)". The message is taken from strerror because its wording depends
  // on the C library and the locale.
  const std::string cause = ToUtf8(LastErrorCause());
  EXPECT_NE(cause.find("mmap \"" + p.string() + "\": "), std::string::npos) << cause;
  EXPECT_NE(cause.find(std::strerror(ENOMEM)), std::string::npos) << cause;
  EXPECT_NE(cause.find("(errno " + std::to_string(ENOMEM) + ")"), std::string::npos) << cause;
  EXPECT_TRUE(v.Map(m, ViewAccess::ReadWrite, 0, 0));  // only the first call failed
}

TEST_F(Faults, CopySyncsTheFileThenRenamesThenSyncsTheFolder) {
  const std::string fresh = Bytes(3 << 20, 'n');  // several buffers' worth
  const fs::path from = Make("from.dbl", fresh);
  const fs::path dir = tmp() / "bck";
  fs::create_directory(dir);
  const fs::path to = dir / "to.dbl";
  // The target exists beforehand, so the copy has to replace a file and not just create one.
  ztest::WriteFileBytes(to, "old");
  const std::string temp = to.string() + ".part";
  std::vector<ztest::CallRecord> trace;
  {
    ztest::FaultInjector faults;
    ASSERT_EQ(CopyFileOver(P(from), P(to)), 0u);
    // The trace is copied out before the injector goes, as the order is checked after the block.
    trace = faults.Trace();
  }
  EXPECT_EQ(ztest::ReadFileBytes(to), fresh);
  EXPECT_FALSE(fs::exists(temp));
  // The new file must be readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(to).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The durable order: every write to the temporary file, its fsync, the rename over the
  // target, then an fsync of the target's folder.
  auto at = [&](Call call, const std::string& path, size_t from = 0) {
    // Finds the first successful call of this kind on this path, starting at the given index;
    // trace.size() stands for not found.
    for (size_t i = from; i < trace.size(); ++i)
      if (trace[i].call == call && trace[i].path == path && trace[i].result >= 0) return i;
    return trace.size();
  };
  // Keeps the index of the last write to the temporary file, because a sync made after an earlier
  // write would not cover the later ones.
  const size_t lastWrite = [&] {
    size_t last = trace.size();
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i].call == Call::PWrite && trace[i].path == temp) last = i;
    return last;
  }();
  const size_t fileSync = at(Call::Fsync, temp);
  const size_t rename = at(Call::Rename, temp);
  const size_t folderSync = at(Call::Fsync, dir.string());
  // These checks must come before the comparisons. A missing folder sync has the index
  // trace.size(), which would pass as later than the rename, and a missing rename would index past
  // the end of the trace.
  ASSERT_LT(lastWrite, trace.size());
  ASSERT_LT(fileSync, trace.size()) << "the copy is never synced";
  ASSERT_LT(rename, trace.size());
  ASSERT_LT(folderSync, trace.size()) << "the folder is never synced";
  EXPECT_LT(lastWrite, fileSync);
  EXPECT_LT(fileSync, rename);
  EXPECT_EQ(trace[rename].path2, to.string());
  EXPECT_LT(rename, folderSync);
}

TEST_F(Faults, AFailedCopyLeavesTheTargetWhole) {
  const std::string old = Bytes(100000, 'o');
  const std::string fresh = Bytes(3 << 20, 'n');
  const fs::path from = Make("from.dbl", fresh);
  const fs::path to = tmp() / "to.dbl";
  struct Case {
    const char* what;
    ztest::Fault fault;
    uint32_t error;
  };
  // Faults with nth = 2 strike after a first read or write has succeeded, so part of the 3 MiB is
  // already in the temporary file and has to be cleaned up. The zero-byte writes cover calls 2 to
  // 100, enough to catch a loop that merely tries again a few times.
  const Case cases[] = {
      {"source cannot be opened", {.call = Call::Open, .error = EACCES, .pathContains = "from.dbl"},
       ERROR_ACCESS_DENIED},
      {"temporary file cannot be made", {.call = Call::Open, .error = ENOSPC, .pathContains = ".part"},
       ERROR_DISK_FULL},
      {"I/O error mid-read", {.call = Call::PRead, .nth = 2, .error = EIO, .pathContains = "from.dbl"},
       ERROR_GEN_FAILURE},
      {"full disk mid-write", {.call = Call::PWrite, .nth = 2, .error = ENOSPC, .pathContains = ".part"},
       ERROR_DISK_FULL},
      {"a write that moves nothing", {.call = Call::PWrite, .nth = 2, .times = 99, .shortTo = 0, .pathContains = ".part"},
       ERROR_DISK_FULL},
      {"sync fails", {.call = Call::Fsync, .error = EIO, .pathContains = ".part"}, ERROR_GEN_FAILURE},
      {"rename fails", {.call = Call::Rename, .error = EXDEV}, ERROR_NOT_SAME_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old bytes back, so that a case which damaged the target cannot affect the next.
    ztest::WriteFileBytes(to, old);
    uint32_t result;
    {
      ztest::FaultInjector faults;
      faults.Add(c.fault);
      result = CopyFileOver(P(from), P(to));
    }
    EXPECT_EQ(result, c.error);
    // The returned code and the thread's last error must agree, as callers may look at either.
    EXPECT_EQ(GetLastError(), c.error);
    // Holds for the write that moves nothing too, where no system call failed and the copy has to
    // supply an errno itself.
    EXPECT_NE(GetLastErrno(), 0);
    EXPECT_EQ(ztest::ReadFileBytes(to), old);
    EXPECT_FALSE(fs::exists(to.string() + ".part"));
  }
}

TEST_F(Faults, ShortCopyWritesAreContinued) {
  const std::string fresh = Bytes(200000, 's');
  const fs::path from = Make("from.dbl", fresh);
  const fs::path to = tmp() / "to.dbl";
  {
    ztest::FaultInjector faults;
    // Five writes of 4097 bytes move 20485 of the 200000, and leave the next write at an offset
    // that is not a multiple of 4096. The first two reads of the source are interrupted as well,
    // so both sides of the copy loop have to recover.
    faults.Add({.call = Call::PWrite, .times = 5, .shortTo = 4097, .pathContains = ".part"});
    faults.Add({.call = Call::PRead, .times = 2, .error = EINTR, .pathContains = "from.dbl"});
    ASSERT_EQ(CopyFileOver(P(from), P(to)), 0u);
  }
  EXPECT_EQ(ztest::ReadFileBytes(to), fresh);
}

TEST_F(Faults, SameFileBytesComparesWholeFiles) {
  const std::string big = Bytes(300000, 'b');  // more than one read buffer
  // Same length, with a difference in the last byte alone: a comparison that stops after its first
  // buffer would call the files equal.
  std::string lastDiffers = big;
  lastDiffers.back() = char(lastDiffers.back() + 1);
  const fs::path a = Make("a", big);
  EXPECT_TRUE(SameFileBytes(P(a), P(Make("same", big))));
  EXPECT_TRUE(SameFileBytes(P(a), P(a)));
  EXPECT_FALSE(SameFileBytes(P(a), P(Make("last", lastDiffers))));
  // This file is a prefix of the other, so every byte it has matches and the length must decide.
  EXPECT_FALSE(SameFileBytes(P(a), P(Make("shorter", big.substr(0, big.size() - 1)))));
  // A missing file on either side gives false, not an error of another kind.
  EXPECT_FALSE(SameFileBytes(P(a), P(tmp() / "missing")));
  EXPECT_FALSE(SameFileBytes(P(tmp() / "missing"), P(a)));
  EXPECT_TRUE(SameFileBytes(P(Make("e1", "")), P(Make("e2", ""))));
  // A read that fails is no proof of equal bytes.
  ztest::FaultInjector faults;
  // "same" holds the same bytes as "a" and compared equal above, so a false answer here can come
  // from nothing but the failed read.
  faults.Add({.call = Call::PRead, .times = 1, .error = EIO, .pathContains = "same"});
  EXPECT_FALSE(SameFileBytes(P(a), P(tmp() / "same")));
}

TEST_F(Faults, ArchivesArePutInPlaceDurably) {
  const fs::path src = Make("Logs.dat", Bytes(50000, 'z'));
  const fs::path archive = tmp() / "Logs.zip";
  const std::string temp = archive.string() + ".part";
  {
    ztest::FaultInjector faults;
    ASSERT_EQ(ZipSingleFile(P(archive), P(src), u"Logs.dat"), 0u);
    const auto trace = faults.Trace();
    // Gives the index of the first call of this kind on this path, whatever its result, or
    // trace.size() if there is none.
    auto first = [&](Call call, const std::string& path) {
      for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].call == call && trace[i].path == path) return i;
      return trace.size();
    };
    // The archive lies directly in tmp(), so that is the folder whose entry the rename changes and
    // which must be synced after it.
    const size_t sync = first(Call::Fsync, temp), rename = first(Call::Rename, temp),
                 folderSync = first(Call::Fsync, tmp().string());
    ASSERT_LT(folderSync, trace.size());
    EXPECT_LT(sync, rename);
    EXPECT_EQ(trace[rename].path2, archive.string());
    EXPECT_LT(rename, folderSync);
  }
  // Kept as the reference for the failed attempt below, which must leave the archive byte for byte
  // as it was.
  const std::string good = ztest::ReadFileBytes(archive);
  {
    ztest::FaultInjector faults;
    // The rename is the step that would replace the archive, so by then the new one has been
    // written in full under its temporary name. The source is changed to "other" so that a
    // replaced archive would differ from the good one.
    faults.FailAt(Call::Rename, 1, EIO, "Logs.zip.part");
    EXPECT_EQ(ZipSingleFile(P(archive), P(Make("Logs.dat", "other")), u"Logs.dat"), ERROR_GEN_FAILURE);
  }
  EXPECT_EQ(ztest::ReadFileBytes(archive), good);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(LastError, KeepsTheErrnoBesideTheCode) {
  // A value with no Windows counterpart still keeps its errno and text.
  EXPECT_EQ(SetLastErrorFromErrno(EBADMSG, "read", "/x/y"), ERROR_GEN_FAILURE);
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(GetLastErrno(), EBADMSG);
  // The path here is just text for the message; no such file is opened.
  EXPECT_EQ(ToUtf8(LastErrorCause()),
            std::string("read \"/x/y\": ") + std::strerror(EBADMSG) + " (errno " + std::to_string(EBADMSG) + ")");
  // A code set directly has no cause.
  SetLastError(ERROR_ACCESS_DENIED);
  // The previous step left EBADMSG behind, so this also shows that setting a plain code clears the
  // older errno and its text.
  EXPECT_EQ(GetLastErrno(), 0);
  EXPECT_TRUE(LastErrorCause().empty());
  // The code chosen by a caller stays; the errno is kept beside it.
  EXPECT_EQ(SetLastErrorWithCause(ERROR_PATH_NOT_FOUND, ENOENT, "open"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetLastErrno(), ENOENT);
  // Without a path the text goes straight from the operation to the colon, with no empty quotes.
  EXPECT_EQ(ToUtf8(LastErrorCause()), std::string("open: ") + std::strerror(ENOENT) + " (errno " +
                                          std::to_string(ENOENT) + ")");
}

TEST_F(Faults, HooksRunAtTheNthCallOfAPath) {
  const fs::path p = tmp() / "h.bin";
  File f = OpenRw(p);
  File other = OpenRw(tmp() / "other.bin");
  // Declared outside the injector's block because the hook fills it and the check after the block
  // reads it.
  std::vector<uint64_t> seenAt;
  uint32_t done = 0;
  {
    ztest::FaultInjector faults;
    // Writes to the two files alternate, other.bin first. The second write to h.bin is the fourth
    // overall, with one h.bin write recorded before it. If the hook counted writes to all files,
    // it would run at the first h.bin write and record 0.
    faults.HookAt(Call::PWrite, 2, [&] { seenAt.push_back(faults.Count(Call::PWrite, "h.bin")); }, "h.bin");
    // Opened after the injector: its descriptor is known by path.
    ASSERT_TRUE(f.Open(P(p), FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenAlways));
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(other.WriteAt(0, "x", 1, done));
      // Offsets 0, 1 and 2 each get one "y", so the file ends as "yyy" and shows that the hook did
      // not swallow the write it ran before.
      ASSERT_TRUE(f.WriteAt(uint64_t(i), "y", 1, done));
    }
  }
  // The hook ran once, before the second write to h.bin was made (one was recorded before it).
  EXPECT_EQ(seenAt, std::vector<uint64_t>{1});
  f.Close();
  EXPECT_EQ(ztest::ReadFileBytes(p), "yyy");
}

}  // namespace
