/*
 * Pins down the exact texts and return values of the log counters, ticks, memory tracker,
 * text-file helpers and run-time function wrappers. The log-based tests run calls against a
 * freshly installed global log, then search its text, with the opening entries cut off by
 * Written(). Tests that replace entries of the global DynApis table use a fixture that saves the
 * table first and puts it back afterwards, so a stub does not leak into the next test. Times,
 * addresses and memory sizes vary between runs, so they are matched by pattern or by range instead
 * of by value.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include "foundation/DynApi.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "foundation/MemLeak.h"
#include "platform/errors.h"
#include "platform/time.h"
#include "tests/common/test_env.h"

namespace {

namespace fs = std::filesystem;

// A plain log installed as the global log object for the test's duration.
class WithLog : public ztest::WithPlainLog {
 protected:
  // The log's text after its two opening entries.
  std::string Written() const {
    // The first search finds the opening memory entry, the second finds the end of its dump. The
    // end marker is seven characters long (CR LF, "]", CR LF, CR LF), hence the + 7. If either
    // search fails, npos carries through and the whole text is returned, so a test then sees the
    // opening entries too.
    const std::string all = LogText();
    size_t at = all.find("Desc: Memory");
    at = all.find("\r\n]\r\n\r\n", at);
    return at == std::string::npos ? all : all.substr(at + 7);
  }
  // The search resumes one character after each hit, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  int Count(const std::string& text, const std::string& what) const {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// Counters, ticks and clock texts.

using CountersTest = WithLog;

TEST_F(CountersTest, StatisticsIncludeZeroAndTruncateTheMean) {
  // Indexes are handed out in order from 0, and the second argument decides whether minimum,
  // maximum, mean and sample count appear in the counter's text.
  int32_t plain = Logs->AddCounter("plain", false);
  int32_t stats = Logs->AddCounter("stats", true);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(stats, 1);
  Logs->SetCounter(stats, 1);
  Logs->SetCounter(stats, 2);
  // The pointer is read again after later updates, so it has to show the live counter and not a
  // snapshot.
  const TLogCounter* c = Logs->Counter(stats);
  EXPECT_EQ(c->Minimum, 0);  // a new counter starts at 0, so the minimum includes it
  EXPECT_EQ(c->Maximum, 2);
  EXPECT_EQ(c->Mean, 1);     // (1 + 2) / 2, truncated
  EXPECT_EQ(c->Samples, 2);
  // An increment is also a sample: the value goes from 2 to -3, so the mean becomes (1 + 2 - 3) /
  // 3 = 0, which the text below shows.
  Logs->IncCounter(stats, -5);
  EXPECT_EQ(c->Value, -3);
  EXPECT_EQ(c->Minimum, -3);
  Logs->IncCounter(plain, 7);
  Logs->SetCounter(-1, 3);  // out of range: ignored
  // With two counters the valid indexes are 0 and 1, so 2 is the first one past the end.
  Logs->SetCounter(2, 3);
  EXPECT_EQ(Logs->Counter(plain)->Text(), u"Counter [plain] = 7");
  EXPECT_EQ(c->Text(), u"Counter [stats] = -3  (Min=-3  Mean=0  Max=2)");

  Logs->LogCounter(u"U", 0, u"Op", plain, LOG_INFO);
  // An unknown index is silently ignored when setting a counter, but logging it writes an entry
  // that names the index.
  Logs->LogCounter(u"U", 0, u"Op", 9, LOG_INFO);
  Logs->LogCounters(u"U", 0, u"Op", LOG_INFO);
  std::string text = Written();
  EXPECT_NE(text.find("Desc: Counter [plain] = 7\r\n"), std::string::npos);
  EXPECT_NE(text.find("Desc: No counter with index=9 !!\r\n"), std::string::npos);
  // The dump lists the counters in index order after an empty line, one per line, and each line
  // has the same form as Text().
  EXPECT_NE(text.find("Desc: Counters dump\r\nDump: [\r\n\r\nCounter [plain] = 7\r\n"
                      "Counter [stats] = -3  (Min=-3  Mean=0  Max=2)\r\n]\r\n"),
            std::string::npos);
}

TEST_F(CountersTest, EmptyCounterListLogsNoDump) {
  Logs->LogCounters(u"U", 0, u"Op", LOG_INFO);
  std::string text = Written();
  // With nothing to list, the description is followed directly by the empty line that ends the
  // entry, and the dump part is left out altogether.
  EXPECT_NE(text.find("Desc: Counters dump\r\n\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Dump:"), std::string::npos);
}

TEST_F(CountersTest, TicksReportElapsedTimes) {
  int32_t t = Logs->AddTick(u"load", true);
  // Zero is allowed because less than a millisecond may have passed since the tick was added.
  EXPECT_GE(Logs->TickElapsed(t), 0);
  // -1 marks an unknown tick. A real elapsed time is never below 0 here, so callers can tell the
  // two apart.
  EXPECT_EQ(Logs->TickElapsed(5), -1);
  EXPECT_EQ(Logs->StopTick(u"U", 0, u"Op", 5, true, LOG_INFO), -1);
  EXPECT_GE(Logs->StopTick(u"U", 0, u"Op", t, true, LOG_INFO), 0);
  // The result of this call is not looked at; the bad index shows only in the log entry checked
  // below.
  Logs->LogTick(u"U", 0, u"Op", 3, u"", LOG_INFO);
  std::string text = Written();
  // The clock texts differ on each run, so the pattern fixes only their layout: two digits each
  // for hours, minutes and seconds, three for milliseconds, with two spaces before the delta.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Desc: Tick \[load\]=\d\d:\d\d:\d\d\.\d\d\d  \(Delta=\d\d:\d\d:\d\d\.\d\d\d\)\r\nDump: \[Stop\]\r\n)")))
      << text;
  EXPECT_NE(text.find("Desc: No tick with index=3 !!\r\n"), std::string::npos);
}

TEST(MsToClockText, FormatsHoursBeyondTwoDigitsAndRefusesNegatives) {
  // 90061001 ms is 25 h (90000000) plus 1 min (60000) plus 1 s (1000) plus 1 ms. Hours are not
  // wrapped into days.
  EXPECT_EQ(MsToClockText(90061001), u"25:01:01.001");
  EXPECT_EQ(MsToClockText(0), u"00:00:00.000");
  // 360000000000 / 3600000 gives 100000 hours. The value does not fit in 32 bits, so the parameter
  // has to be a 64-bit one.
  EXPECT_EQ(MsToClockText(360000000000LL), u"100000:00:00.000");
  EXPECT_EQ(MsToClockText(-1), u"Error!!");
}

class TextFileTest : public ztest::HermeticTest {};

TEST_F(TextFileTest, AppendSeparatesOnlyNonEmptyFiles) {
  const fs::path p = tmp() / "t.txt";
  const UnicodeString up = U(p.string());
  WriteBytesToFile("ab", 2, up, true, true);  // new file: no leading CR LF
  EXPECT_EQ(ztest::ReadFileBytes(p), "ab");
  // The file now has content, so the separator goes in front of the new bytes; nothing is added
  // after them.
  WriteBytesToFile("cd", 2, up, true, true);
  EXPECT_EQ(ztest::ReadFileBytes(p), "ab\r\ncd");
  // This helper appends without a separator, unlike the call above with both flags set.
  AppendTextToFile("ef", up);
  EXPECT_EQ(ztest::ReadFileBytes(p), "ab\r\ncdef");
  WriteBytesToFile("x", 1, up, false, true);  // replaces
  EXPECT_EQ(ztest::ReadFileBytes(p), "x");
  // A file that exists but is empty is treated like a new one: the separator depends on content,
  // not on existence.
  ztest::WriteFileBytes(tmp() / "empty", "");
  WriteBytesToFile("y", 1, U((tmp() / "empty").string()), true, true);
  EXPECT_EQ(ztest::ReadFileBytes(tmp() / "empty"), "y");
  // The parent directory is missing. The call neither throws nor creates it, so a caller gets no
  // sign that the bytes were not written.
  WriteBytesToFile("z", 1, U((tmp() / "no" / "dir").string()), true, true);  // silent
  EXPECT_FALSE(fs::exists(tmp() / "no"));
}

// Memory tracker.

using MemLeakTest = WithLog;

TEST_F(MemLeakTest, DumpAnswersTheFixedTextAndLogsOnRequest) {
  TMemLeak t;
  EXPECT_EQ(t.Dump(false), u"Memory Leak OFF");
  // Without the flag the answer is returned and nothing reaches the log.
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(t.Dump(true), u"Memory Leak OFF");
  // Each logging call writes its own entry, so the two calls with true give the count of 2 below.
  t.Dump(true);
  std::string text = Written();
  EXPECT_EQ(Count(text, "Desc: MEMORY LEAK: result:\r\nDump: [Memory Leak OFF]\r\n"), 2);
  EXPECT_EQ(Count(text, "[Error]"), 2);
  EXPECT_NE(text.find("File:\"MemLeak\""), std::string::npos);
  EXPECT_NE(text.find("Fct:\"Dump\""), std::string::npos);
}

TEST_F(MemLeakTest, ReportsDoubleAndUnknownRecords) {
  TMemLeak t;
  int a = 0, b = 0;
  // The tracker keeps separate records for allocations, objects and handles. That is why &a can be
  // known as an allocation and unknown as an object, and &b the other way round.
  t.New(&a, "first", 10);
  t.New(&a, "second", 20);  // kept: the first site
  t.Delete(&b, "x");        // unknown
  t.Delete(nullptr, "x");   // refused, not counted
  // A null address is logged but leaves the counter alone, as with the null delete above.
  t.New(nullptr, "nul", 5);
  t.Constructor(&b, "obj", 1);
  t.Constructor(&b, "obj", 2);
  t.Destructor(&a);
  t.AddHandle(0x1F, "h", 3);
  t.AddHandle(0x1F, "h", 4);
  t.CloseHandle(77);
  // The counters count calls with a usable argument, including refused duplicates and unknown
  // records. New was called three times, once with null, so the count is 2.
  EXPECT_EQ(t.Count(0), 2);
  EXPECT_EQ(t.Count(1), 1);
  EXPECT_EQ(t.Count(2), 2);
  EXPECT_EQ(t.Count(3), 1);
  EXPECT_EQ(t.Count(4), 2);
  EXPECT_EQ(t.Count(5), 1);
  EXPECT_FALSE(t.IsEmpty());

  const std::string text = Written();
  char addrA[32], addrB[32];
  // The log prints addresses in upper case with at least eight hexadecimal digits, so the expected
  // text is built with the same format. The buffer has ample room for the 16 digits of a 64-bit
  // address.
  snprintf(addrA, sizeof addrA, "%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&a)));
  snprintf(addrB, sizeof addrB, "%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&b)));
  // The message names the new site first and the kept one second. Thread ids change between runs
  // and may be longer than eight digits, so only their form is checked.
  const std::regex dup(std::string("Desc: MEMORY LEAK: address already added!!!\r\nDump: \\[ New=second-L20 ptr=0x") +
                       addrA + " ThreadId=0x[0-9A-F]{8,} Old=first-L10 ptr=0x" + addrA + " ThreadId=0x[0-9A-F]{8,}\\]");
  EXPECT_TRUE(std::regex_search(text, dup)) << text;
  EXPECT_NE(text.find(std::string("Desc: MEMORY LEAK: delete not found\r\nDump: [0x") + addrB + "]"), std::string::npos);
  // A null delete has no record to describe, so the entry shows an empty site name, line -1 and
  // zero ids.
  EXPECT_NE(text.find("Desc: MEMORY LEAK: deletting NULL address!!!\r\nDump: [-L-1 ptr=0x00000000 ThreadId=0x00000000]"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("Desc: MEMORY LEAK: adding NULL address!!!\r\nDump: \\[nul-L5 ptr=0x00000000 ThreadId=0x[0-9A-F]{8,}\\]")));
  EXPECT_NE(text.find("Desc: MEMORY LEAK: object already added!!!\r\nDump: [obj-L2 ptr=0x"), std::string::npos);
  EXPECT_NE(text.find(std::string("Desc: MEMORY LEAK: Object not found\r\nDump: [0x") + addrA + "]"), std::string::npos);
  // A duplicate handle is shown in hexadecimal with its site, while the unknown handle below is
  // shown in plain decimal.
  EXPECT_NE(text.find("Desc: MEMORY LEAK: Handle already added!!!\r\nDump: [h-L4 0x1F]"), std::string::npos);
  EXPECT_NE(text.find("Desc: MEMORY LEAK: Handle not found\r\nDump: [77]"), std::string::npos);
  // Three duplicates, three unknown records and two null addresses make 8 entries.
  EXPECT_EQ(Count(text, "[Error]"), 8);

  // A single removal per record is enough to empty the tracker, because the refused duplicates did
  // not add second records.
  t.Delete(&a, "x");
  t.Destructor(&b);
  t.CloseHandle(0x1F);
  EXPECT_TRUE(t.IsEmpty());
}

// Log support operations.

TEST(ProductLabel, FormsOfTheCallers) {
  // The separator stands between the parts of the label but not inside "(64 bits)". Upper case
  // changes the name and leaves the "v" of the version alone. Forms 0 and 7 both give the bare
  // name, and the installer flag switches the bitness text from "(64 bits)" to "x64".
  struct Case {
    int32_t form;
    bool upper;
    UnicodeString sep;
    int32_t installer;
    bool bits;
    UnicodeString want;
  } cases[] = {
      {1, true, u" ", 1, true, u"ZKW DEMO v12.005 INNO x64"},
      {2, false, u"  ", 0, true, u"Zelkora  Demo  v12.005  (64 bits)"},
      {0, false, u" ", 0, true, u"Demo v12.005 (64 bits)"},
      {0, false, u" ", 0, false, u"Demo v12.005"},
      {7, true, u"-", 2, false, u"DEMO-v12.005"},  // only bit 0 of the installer flag counts
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetProductLabel(c.form, c.upper, c.sep, c.installer, c.bits), c.want) << platform::ToUtf8(c.want);
}

TEST(SysErrorText, EnglishTextWithoutLineBreak) {
  // System messages usually end in a line break; here the text has to come back without it, so it
  // can be put inside a log line.
  EXPECT_EQ(SysErrorText(2, 9), u"The system cannot find the file specified.");
  // A code with no message gives an empty text instead of a placeholder.
  EXPECT_EQ(SysErrorText(0x3FFFFFF, 0), u"");
}

// The answer is false even for a path that does not exist, so callers cannot use it to detect a
// missing directory.
TEST(ExtendUsersGroupRights, SucceedsWithoutChange) { EXPECT_FALSE(ExtendUsersGroupRights(u"/nonexistent")); }

// Restores the run-time function table after a test changed it.
class DynApiTest : public WithLog {
 protected:
  // The table is saved before the test body runs, so the copy holds the entries as they were
  // before any stub.
  void SetUp() override {
    WithLog::SetUp();
    saved_ = DynApis;
  }
  // Steps run in the reverse order of SetUp: the table is restored while the log is still
  // installed.
  void TearDown() override {
    DynApis = saved_;
    WithLog::TearDown();
  }
  TDynApis saved_;
};

// The order matters, because line i of the snapshot is compared with key i. The tabs belong to the
// expected layout. Index 5 is a percentage, and 10 and 11 carry a peak value as well.
const char* const kSnapshotKeys[] = {
    "CommitTotal=\t\t", "CommitLimit=\t\t", "CommitPeak=\t\t\t", "PhysicalTotal=\t\t", "PhysicalAvailable=\t",
    "MemoryLoad=\t\t\t", "TotalPhys=\t\t\t", "AvailPhys=\t\t\t", "TotalPageFile=\t\t", "AvailPageFile=\t\t",
    "VirtualMemory.PrivateUsage=\t\t", "PhysicalMemory.WorkingSetSize=\t"};

// Splits text in which every line must end in CR LF: "a\r\nb\r\n" gives two lines and an empty
// text gives none. A tail without a line break fails the test and is dropped.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t e = s.find("\r\n", at);
    EXPECT_NE(e, std::string::npos) << "unterminated line";
    if (e == std::string::npos) break;
    out.push_back(s.substr(at, e - at));
    at = e + 2;
  }
  return out;
}

TEST_F(DynApiTest, MemorySnapshotHasItsThreeBlocks) {
  auto lines = Lines(platform::ToUtf8(GetMemorySnapshot()));
  // Five lines on system performance, five on memory status and two on the process make 12. The
  // assertion also keeps the loop within the key array.
  ASSERT_EQ(lines.size(), 12u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[i].rfind(kSnapshotKeys[i], 0), 0u) << lines[i];
    const std::string value = lines[i].substr(std::strlen(kSnapshotKeys[i]));
    if (i == 5) EXPECT_TRUE(std::regex_match(value, std::regex(R"(\d+ %)"))) << value;
    else if (i >= 10) EXPECT_TRUE(std::regex_match(value, std::regex("\\d+ kB \tPeak=\\d+ kB"))) << value;
    else EXPECT_TRUE(std::regex_match(value, std::regex(R"(\d+ kB)"))) << value;
  }
}

TEST_F(DynApiTest, MissingFunctionsShortenTheSnapshot) {
  // Without this function only the last two lines, the process block, are lost.
  DynApis.GetProcessMemoryInfo = nullptr;
  auto lines = Lines(platform::ToUtf8(GetMemorySnapshot()));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.back().rfind("AvailPageFile=", 0), 0u);
  // The other function is still missing too, yet the second snapshot is empty and logs one warning
  // only: it stops at its first block. Together with the earlier call that makes the two warnings
  // counted below.
  DynApis.GetPerformanceInfo = nullptr;
  EXPECT_EQ(GetMemorySnapshot(), u"");
  const std::string text = Written();
  EXPECT_NE(text.find("File:\"SysInfo\""), std::string::npos);
  EXPECT_NE(text.find("Fct:\"GetMemorySnapshot\"\r\nDesc: Cannot access to function GetProcessMemoryInfo in Psapi.dll.\r\nDump: [-1]\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Desc: Cannot access to function GetPerformanceInfo in Psapi.dll.\r\nDump: [-1]\r\n"),
            std::string::npos);
  EXPECT_EQ(Count(text, "[Warning]"), 2);
  // A missing function is not a failed system call, so no system error text may be attached.
  EXPECT_EQ(text.find("GetLastError()"), std::string::npos);
}

TEST_F(DynApiTest, WrappersAnswerFixedValuesForMissingFunctions) {
  // An empty table makes every function pointer null, as on a system which has none of these
  // functions.
  DynApis = TDynApis{};
  PROCESS_MEMORY_COUNTERS_EX pm{};
  PERFORMANCE_INFORMATION pi{};
  SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buf = nullptr;
  uint32_t len = 0;
  void* adapters = nullptr;
  // The scale factor answers 0 when its function is missing, unlike the -1 of the calls below.
  EXPECT_EQ(DynGetScaleFactorForDevice(), 0);
  EXPECT_EQ(DynGetProcessMemoryInfo(pm), -1);
  EXPECT_EQ(DynGetPerformanceInfo(pi), -1);
  EXPECT_EQ(DynGetLogicalProcessorInformation(buf, len), -1);
  EXPECT_EQ(DynGetFirmwareType(), -1);
  EXPECT_EQ(DynGetAdaptersAddresses(0, 0, nullptr, adapters), -1);
  EXPECT_EQ(DynPropVariantToDoubleVector(nullptr, nullptr, 0, nullptr), DYN_E_FAIL);
  EXPECT_EQ(DynPropVariantGetStringElem(nullptr, 0, nullptr), DYN_E_FAIL);
  // One property function present does not stand in for the other.
  DynApis.PropVariantToDoubleVector = [](const void*, double*, uint32_t, uint32_t*) -> int32_t { return 0; };
  // The null arguments are handed on unchecked to the stub, whose 0 comes back as it is.
  EXPECT_EQ(DynPropVariantToDoubleVector(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(DynPropVariantGetStringElem(nullptr, 0, nullptr), DYN_E_FAIL);
  // A firmware query that fails answers 0.
  DynApis.GetFirmwareType = [](uint32_t*) {
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return false;
  };
  EXPECT_EQ(DynGetFirmwareType(), 0);
}

// The adapter list grows its buffer to what the system asks for, at most three calls in all.
namespace adapters {
std::vector<uint32_t> answers;  // what the system answers, call by call
std::vector<uint32_t> lengths;  // the length each call was given
uint32_t Stub(uint32_t, uint32_t, void*, void* buffer, uint32_t* length) {
  // The wrapper has to bring a buffer to the very first call, not ask for the size with a null
  // one.
  EXPECT_NE(buffer, nullptr);
  lengths.push_back(*length);
  // Calls are counted by the recorded lengths. at() throws if the wrapper asks more often than the
  // row has answers, so one call too many cannot pass unnoticed.
  const uint32_t r = answers.at(lengths.size() - 1);
  if (r == 111) *length += 1000;  // too small: the system names a bigger size
  return r;
}
}  // namespace adapters

TEST_F(DynApiTest, AdapterListGrowsItsBufferAtMostTwice) {
  DynApis.GetAdaptersAddresses = adapters::Stub;
  // Each row gives the system's answers, the expected result, the length passed on each call and
  // whether a buffer is left. The stub adds 1000 to each refused length, so 16384 becomes 17384
  // and then 18384. After a third refusal the wrapper gives up and leaves no buffer.
  struct Case {
    std::vector<uint32_t> answers;
    int32_t want;
    std::vector<uint32_t> lengths;
    bool buffer;
  } cases[] = {
      {{0}, 0, {16384}, true},
      {{232}, 232, {16384}, true},  // no adapters: the system's own code, not 0
      {{111, 0}, 0, {16384, 17384}, true},
      {{111, 111, 0}, 0, {16384, 17384, 18384}, true},
      {{111, 111, 111}, 111, {16384, 17384, 18384}, false},
  };
  for (const auto& c : cases) {
    adapters::answers = c.answers;
    adapters::lengths.clear();
    // The start value is a non-null dummy, so the last row passes only if the wrapper itself sets
    // the pointer to null.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(DynGetAdaptersAddresses(2, 0, nullptr, buffer), c.want);
    EXPECT_EQ(adapters::lengths, c.lengths);
    EXPECT_EQ(buffer != nullptr, c.buffer);
    // A returned buffer belongs to the caller and is released with free, which also accepts the
    // null of the last row.
    std::free(buffer);
  }
}

TEST_F(DynApiTest, SystemAnswers) {
  const int32_t fw = DynGetFirmwareType();
  EXPECT_TRUE(fw == 1 || fw == 2) << fw;

  PROCESS_MEMORY_COUNTERS_EX pm{};
  ASSERT_EQ(DynGetProcessMemoryInfo(pm), 0);
  // The structure was zeroed above, so the wrapper must have filled in its size: two 4-byte fields
  // and nine 8-byte ones make 80 on a 64-bit build.
  EXPECT_EQ(pm.cb, 80u);
  EXPECT_GT(pm.WorkingSetSize, 0u);
  // Only relations which hold on any machine are checked, such as a peak that is not below the
  // current value.
  EXPECT_GE(pm.PeakWorkingSetSize, pm.WorkingSetSize);
  EXPECT_GE(pm.PeakPagefileUsage, pm.PrivateUsage);
  PERFORMANCE_INFORMATION pi{};
  ASSERT_EQ(DynGetPerformanceInfo(pi), 0);
  EXPECT_GT(pi.PhysicalTotal, 0u);
  EXPECT_LE(pi.PhysicalAvailable, pi.PhysicalTotal);
  EXPECT_GT(pi.PageSize, 0u);
}

TEST_F(DynApiTest, ProcessorInformationGrowsTheCallersBuffer) {
  SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buf = nullptr;
  uint32_t len = 0;
  // Starting with null and 0, the wrapper allocates the buffer and reports its length in bytes,
  // not in records.
  ASSERT_EQ(DynGetLogicalProcessorInformation(buf, len), 0);
  ASSERT_NE(buf, nullptr);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(len % sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION), 0u);
  int cores = 0, packages = 0;
  uint64_t all = 0;
  for (uint32_t i = 0; i < len / sizeof(*buf); ++i) {
    if (buf[i].Relationship == RelationProcessorCore) {
      ++cores;
      // The masks seen so far are collected in one value: cores with masks 0011 and 1100 pass,
      // while 0011 and 0110 would share a bit and fail.
      EXPECT_EQ(all & buf[i].ProcessorMask, 0u);  // cores do not share logical processors
      all |= buf[i].ProcessorMask;
    }
    if (buf[i].Relationship == RelationProcessorPackage) ++packages;
  }
  EXPECT_GE(cores, 1);
  EXPECT_GE(packages, 1);
  EXPECT_NE(all, 0u);
  // A second call with the filled buffer fits at once.
  uint32_t again = len;
  // The length goes in as a copy, so the value that comes back can be compared with the first one.
  EXPECT_EQ(DynGetLogicalProcessorInformation(buf, again), 0);
  EXPECT_EQ(again, len);
  std::free(buf);
}

}  // namespace
