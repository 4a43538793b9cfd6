/*
 * Checks TZip, which runs an external 7zz or 7z and reads its output. One group works on real
 * archives made by the installed tools, one calls the listing parser and the name functions
 * directly, and one puts a stub script on PATH to record arguments and force exit codes, hangs and
 * missing output. Archives, targets and logs live under the test's own temporary folder. PATH, the
 * time zone, the capture time limit, the current directory and the file system statistics hook are
 * process-wide, so whatever changes them puts them back.
 */
#include "places/Zip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/common/test_env.h"
#include "platform/process.h"
#include "platform/storage.h"
#include "platform/text.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string; ProcessGone depends on
// this.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content. The stream closes on return, so a tool started next sees all the
// bytes.
void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

UnicodeString U16(const fs::path& p) { return platform::FromNativeName(p.string()); }

int RunTool(const std::vector<std::string>& args) { return platform::RunProcess(args); }

// Seconds since 1970 as the tool prints them back (UTC test zone).
uint64_t FileTimeOfUnix(int64_t t) { return platform::kFileTimeUnixEpoch + uint64_t(t) * 10000000ull; }

struct Member {
  std::string path;
  std::string bytes;
};

// Names a shell or a command line would take apart.
std::vector<Member> HardMembers() {
  return {
      {"root.bin", std::string(3000, '\x01') + "end"},
      {"a b.txt", "blank"},
      {"quote's \"double\".txt", "quotes"},
      {"-x", "dash"},
      {"*", "star"},
      {"?", "question"},
      {"c:d", "colon"},
      {"e\\f", "backslash"},
      {"d1/d2/deep \xc3\xbcn\xc3\xaf.txt", "deep non-ascii"},
      {"d1/-y", "nested dash"},
      {"d1/d2/*", "nested star"},
  };
}

constexpr int64_t kMtime = 1614834366;  // 2021-03-04 05:06:06 UTC, even for DOS times

class ZipTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    // Zip keeps local wall-clock times, so the zone is pinned to make listed times comparable with
    // kMtime.
    tz_ = std::make_unique<ztest::ScopedTz>("UTC");
    // A skip in SetUp keeps the test body from running, while TearDown still runs.
    if (platform::FindOnPath("7zz").empty() && platform::FindOnPath("7z").empty()) GTEST_SKIP() << "no archive tool";
  }
  void TearDown() override {
    // Reset here as well, so that a test that ends early does not leave its limit to the next one.
    platform::SetCaptureTimeLimitMs(0);
    tz_.reset();
    HermeticTest::TearDown();
  }

  fs::path MakeSource(const std::vector<Member>& members) {
    const fs::path src = tmp() / "src";
    for (const auto& m : members) {
      WriteAll(src / m.path, m.bytes);
      // A fixed access and modification time for each file, which lets the listing test compare
      // times exactly.
      struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
      utimensat(AT_FDCWD, (src / m.path).c_str(), times, 0);
    }
    return src;
  }

  // An archive of every member, made by 7zz or tar from the member paths themselves.
  fs::path MakeArchive(const std::string& kind, const std::vector<Member>& members) {
    const fs::path src = MakeSource(members);
    const fs::path out = tmp() / ("t." + kind);
    std::vector<std::string> names;
    for (const auto& m : members) names.push_back(m.path);
    std::vector<std::string> args;
    if (kind == "tar" || kind == "tar.gz") {
      // "--no-unquote" keeps tar from treating the backslash in "e\f" as an escape, and "--" ends
      // the options so that "-x" is taken as a file name.
      args = {"tar", "--no-unquote", "-C", src.string(), kind == "tar" ? "-cf" : "-czf", out.string(), "--"};
    } else {
      const std::string tool = platform::FindOnPath("7zz").empty() ? "7z" : "7zz";
      // "-spd" turns wildcard matching off, so "*" adds the file of that name and not the whole
      // folder.
      args = {tool, "a", "-bd", "-spd", "-t" + kind, out.string(), "--"};
    }
    args.insert(args.end(), names.begin(), names.end());
    const std::string cwd = fs::current_path().string();
    // The archive tool looks up relative names from the current directory, so it runs inside the
    // source folder. The directory belongs to the whole process and is put back right after the
    // run.
    fs::current_path(src);
    const int rc = RunTool(args);
    fs::current_path(cwd);
    // ASSERT needs a function that returns void, so a failed tool is only recorded here and the
    // caller still gets the path.
    EXPECT_EQ(rc, 0) << kind;
    return out;
  }

  std::unique_ptr<ztest::ScopedTz> tz_;
};

TEST_F(ZipTest, ListFindExtractDeleteOverEveryKind) {
  const auto members = HardMembers();
  for (const std::string kind : {"zip", "7z", "tar"}) {
    SCOPED_TRACE(kind);
    // Each kind starts from an empty source folder.
    fs::remove_all(tmp() / "src");
    const fs::path archive = MakeArchive(kind, members);
    TZip zip(U16(archive));
    ASSERT_EQ(zip.List(), 0);
    // Only files were named when packing, so d1 and d1/d2 add no entries of their own.
    ASSERT_EQ(zip.Count(), int32_t(members.size()));
    std::map<std::string, const TZipEntry*> listed;
    // The map holds pointers into the listing of zip, and they are read again after earlier
    // members were extracted. ExtractFile therefore has to leave the listing in place.
    for (int32_t i = 0; i < zip.Count(); ++i) listed[platform::ToUtf8(zip.Item(i)->Path())] = zip.Item(i);
    for (const auto& m : members) {
      SCOPED_TRACE(m.path);
      ASSERT_TRUE(listed.count(m.path));
      const TZipEntry* e = listed[m.path];
      EXPECT_EQ(e->Size, int64_t(m.bytes.size()));
      EXPECT_EQ(platform::FileTimeToUInt64(e->Time), FileTimeOfUnix(kMtime));
      EXPECT_FALSE(e->Encrypted);
      const size_t slash = m.path.rfind('/');
      EXPECT_EQ(platform::ToUtf8(e->Folder), slash == std::string::npos ? "" : m.path.substr(0, slash));
      EXPECT_EQ(zip.Find(platform::FromUtf8(m.path)), e);

      const fs::path target = tmp() / ("out-" + kind);
      fs::create_directories(target);
      ASSERT_EQ(zip.ExtractFile(platform::FromUtf8(m.path), U16(target)), 0);
      const std::string name = slash == std::string::npos ? m.path : m.path.substr(slash + 1);
      EXPECT_EQ(ReadAll(target / name), m.bytes);
      // Only the file itself is left: no staging folder, no other member.
      EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
      fs::remove_all(target);
    }
    // Exact comparison: another letter case, a "\" separator or a folder alone is not a member.
    EXPECT_EQ(zip.Find(u"ROOT.BIN"), nullptr);
    EXPECT_EQ(zip.Find(u"d1\\-y"), nullptr);
    EXPECT_EQ(zip.Find(u"d1"), nullptr);

    // Deleting "*" and then "-x" takes exactly that member each time.
    for (const char16_t* gone : {u"*", u"-x"}) {
      // Delete works on a fresh object, with no List before it.
      ASSERT_EQ(TZip(U16(archive)).Delete(gone), 0) << platform::ToUtf8(gone);
      // A new object reads the archive from disk again, so the result does not depend on an
      // earlier listing.
      TZip after(U16(archive));
      ASSERT_EQ(after.List(), 0);
      EXPECT_EQ(after.Find(gone), nullptr);
      // Treated as a pattern, "*" would have taken these two members along.
      EXPECT_NE(after.Find(u"d1/d2/*"), nullptr);
      EXPECT_NE(after.Find(u"?"), nullptr);
    }
    TZip final(U16(archive));
    ASSERT_EQ(final.List(), 0);
    // Eleven members less the two deleted leave nine.
    EXPECT_EQ(final.Count(), int32_t(members.size()) - 2);
    // A member that is not there deletes nothing and says so.
    EXPECT_EQ(final.Delete(u"no such member"), kZipFailed);
    fs::remove(archive);
  }
}

TEST_F(ZipTest, CompressedTarListsItsInnerTarOnly) {
  const fs::path archive = MakeArchive("tar.gz", {{"a.txt", "a"}, {"b/c.txt", "c"}});
  EXPECT_EQ(ArchiveKind(U16(archive)), 2);
  TZip zip(U16(archive));
  ASSERT_EQ(zip.List(), 0);
  ASSERT_EQ(zip.Count(), 1);
  // Gzip wraps a single stream, so the one entry is the inner tar, named after the archive without
  // ".gz". The members a.txt and b/c.txt stay out of sight.
  EXPECT_EQ(zip.Item(0)->Name, u"t.tar");
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  ASSERT_EQ(zip.ExtractFile(u"t.tar", U16(target)), 0);
  EXPECT_EQ(int64_t(fs::file_size(target / "t.tar")), zip.Item(0)->Size);
}

TEST_F(ZipTest, EmptyArchiveListsNothingWithSuccess) {
  // An empty tar: 1024 zero bytes.
  WriteAll(tmp() / "empty.tar", std::string(10240, '\0'));
  TZip zip(U16(tmp() / "empty.tar"));
  // Zero entries with result 0 has to stay distinct from a failed listing, which also counts zero.
  EXPECT_EQ(zip.List(), 0);
  EXPECT_EQ(zip.Count(), 0);
  EXPECT_EQ(zip.Find(u"x"), nullptr);
}

TEST_F(ZipTest, ModeTwoListingAndDeletionRunNothing) {
  const fs::path archive = MakeArchive("zip", {{"a.txt", "a"}});
  const std::string before = ReadAll(archive);
  TZip zip(U16(archive));
  EXPECT_EQ(zip.List(kZipModeDiscard), kZipFailed);
  // An empty command shows that the call was turned down before an argument vector was set up.
  EXPECT_TRUE(zip.LastCommand().empty());
  EXPECT_EQ(zip.Find(u"a.txt"), nullptr);
  EXPECT_EQ(zip.Delete(u"a.txt", kZipModeDiscard), kZipFailed);
  EXPECT_TRUE(zip.LastCommand().empty());
  EXPECT_EQ(ReadAll(archive), before);
}

TEST_F(ZipTest, EncryptedArchivesNeverWaitAndStayUnchanged) {
  // Taken before the archives are made, so the limit at the end covers packing as well as every
  // attempt to open them.
  const auto start = std::chrono::steady_clock::now();
  MakeSource({{"secret.txt", "top secret"}});
  const std::string tool = platform::FindOnPath("7zz").empty() ? "7z" : "7zz";
  const fs::path encZip = tmp() / "enc.zip", encHeader = tmp() / "hdr.7z";
  // Encrypts the content only. The names stay readable, so listing succeeds and just the
  // extraction fails.
  ASSERT_EQ(RunTool({tool, "a", "-bd", "-pSecret", encZip.string(), (tmp() / "src" / "secret.txt").string()}), 0);
  // "-mhe=on" encrypts the headers too, so even the listing ends with the tool's code 2 and no
  // entries.
  ASSERT_EQ(RunTool({tool, "a", "-bd", "-pSecret", "-mhe=on", encHeader.string(), (tmp() / "src" / "secret.txt").string()}),
            0);
  const fs::path target = tmp() / "out";
  fs::create_directories(target);

  TZip zip(U16(encZip));
  ASSERT_EQ(zip.List(), 0);
  ASSERT_EQ(zip.Count(), 1);
  EXPECT_TRUE(zip.Item(0)->Encrypted);
  EXPECT_EQ(zip.ExtractFile(u"secret.txt", U16(target)), 2);
  EXPECT_TRUE(fs::is_empty(target));

  const std::string before = ReadAll(encHeader);
  TZip hdr(U16(encHeader));
  EXPECT_EQ(hdr.List(), 2);
  EXPECT_EQ(hdr.Count(), 0);
  EXPECT_NE(hdr.Delete(u"secret.txt"), 0);
  EXPECT_EQ(ReadAll(encHeader), before);
  EXPECT_TRUE(fs::is_empty(target));
  // Nothing waited for a password (retries included).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(ZipTest, DamagedArchivesAnswerTheToolsCode) {
  const fs::path archive = MakeArchive("zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  const std::string bytes = ReadAll(archive);
  // A zip keeps its directory record at the very end, so cutting off the second half leaves the
  // tool nothing to list from.
  WriteAll(tmp() / "cut.zip", bytes.substr(0, bytes.size() / 2));
  WriteAll(tmp() / "fake.zip", "this is no archive at all");
  for (const char* name : {"cut.zip", "fake.zip"}) {
    TZip zip(U16(tmp() / name));
    EXPECT_EQ(zip.List(), 2) << name;
    EXPECT_EQ(zip.Count(), 0) << name;
  }
}

// A zip written byte by byte, holding names no honest tool writes.
struct RawEntry {
  std::string name;
  std::string bytes;
  // Octal Unix mode: a regular file with rw-r--r--. The hostile archive passes 0120777 instead to
  // make a symbolic link.
  uint32_t unixMode = 0100644;
};

// Low byte first, as the zip format requires: 0x1234 becomes 34 12. Put32 writes its low half
// first by the same rule, so 0x04034b50 comes out as 50 4b 03 04, which starts with "PK".
void Put16(std::string& s, uint32_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

// Builds the archive in one pass: each entry adds a local header with its data to out and a
// matching record to central, which is appended afterwards and closed by the end record. Readers
// find fields by position, so the order and width of the writes must not change. Names are stored
// unchecked, which is the point of writing the bytes by hand.
std::string TinyZip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()), uInt(e.bytes.size())));
    // Must be taken before the local header is written, since the central record has to point at
    // the start of that header.
    const uint32_t offset = uint32_t(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 10);
    Put16(out, 0);
    Put16(out, 0);  // stored
    Put16(out, 0x3000);
    Put16(out, 0x5264);
    Put32(out, crc);
    // Written twice, as compressed and uncompressed size; they are equal because the data is
    // stored without compression.
    Put32(out, uint32_t(e.bytes.size()));
    Put32(out, uint32_t(e.bytes.size()));
    Put16(out, uint32_t(e.name.size()));
    Put16(out, 0);
    out += e.name + e.bytes;
    Put32(central, 0x02014b50);
    Put16(central, 0x031e);  // made on Unix
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x3000);
    Put16(central, 0x5264);
    Put32(central, crc);
    Put32(central, uint32_t(e.bytes.size()));
    Put32(central, uint32_t(e.bytes.size()));
    Put16(central, uint32_t(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // The Unix mode sits in the upper 16 bits of the external attributes. It counts as a mode
    // because the record above says the entry was made on Unix.
    Put32(central, e.unixMode << 16);
    Put32(central, offset);
    central += e.name;
  }
  // The end record needs the position of the directory, so it is noted before the directory is
  // appended.
  const uint32_t centralAt = uint32_t(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive, which are the same in
  // a single-volume file.
  Put16(out, uint32_t(entries.size()));
  Put16(out, uint32_t(entries.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

TEST_F(ZipTest, HostileMemberNamesNeverReachOutsideTheTarget) {
  const fs::path work = tmp() / "w";
  // Two levels above item is work/cache, so "../../x" unpacked here would hit work/cache/x. Seen
  // from work/cache the same name hits x in the temporary root. Both get planted files, whose
  // content would change if either were overwritten.
  const fs::path target = work / "cache" / "ZIP" / "item";
  fs::create_directories(target);
  // Planted files of another size where the hostile names point.
  WriteAll(work / "cache" / "x", "planted, another size");
  WriteAll(tmp() / "x", "planted, another size");
  const fs::path archive = work / "evil.zip";
  // For the link entry the data is the path it points to, and its mode marks it as a symbolic
  // link.
  WriteAll(archive, TinyZip({{"../../x", "evil1"},
                             {"/abs/y", "evil2"},
                             {"link", "../../x", 0120777},
                             {"new\nline", "evil3"},
                             {"fine.txt", "fine"}}));
  TZip zip(U16(archive));
  // Leaving out unsafe names does not make the listing fail.
  ASSERT_EQ(zip.List(), 0);
  // The tool prints "_" for the newline; the unsafe paths are left out of the listing.
  std::set<std::string> listed;
  for (int32_t i = 0; i < zip.Count(); ++i) listed.insert(platform::ToUtf8(zip.Item(i)->Path()));
  EXPECT_EQ(listed, std::set<std::string>({"link", "new_line", "fine.txt"}));
  for (int32_t i = 0; i < zip.Count(); ++i) {
    const UnicodeString p = zip.Item(i)->Path();
    EXPECT_TRUE(IsSafeMemberPath(p)) << platform::ToUtf8(p);
    const int32_t rc = zip.ExtractFile(p, U16(target));
    // For "new_line" either result is accepted, because the listed name differs from the one
    // stored in the archive. The sweep over the folder below still applies to whatever it leaves.
    if (p == u"fine.txt") {
      EXPECT_EQ(rc, 0);
    } else if (p == u"link") {
      EXPECT_NE(rc, 0);
    }
  }
  // Asked by name, the unsafe paths are refused before the tool runs.
  for (const char16_t* bad : {u"../../x", u"/abs/y", u"a//b", u"./a", u"a/."})
    EXPECT_EQ(zip.ExtractFile(bad, U16(target)), kZipFailed) << platform::ToUtf8(bad);
  EXPECT_EQ(ReadAll(work / "cache" / "x"), "planted, another size");
  EXPECT_EQ(ReadAll(tmp() / "x"), "planted, another size");
  EXPECT_FALSE(fs::exists("/abs/y"));
  // What stands in the target is regular files only, and no staging folder is left.
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    // Everything except the paths the test made itself has to lie directly in the target, which
    // would also expose a leftover staging folder.
    const auto rel = fs::relative(e.path(), work).string();
    if (rel == "evil.zip" || rel == "cache" || rel == "cache/x" || rel == "cache/ZIP" || rel == "cache/ZIP/item")
      continue;
    EXPECT_EQ(e.path().parent_path(), target) << rel;
    // The link test is separate because is_regular_file follows links and would accept one that
    // points to a regular file.
    EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << rel;
  }
  EXPECT_EQ(ReadAll(target / "fine.txt"), "fine");
}

TEST(ZipListingParser, ReadsBlocksAsTheyStream) {
  // What precedes the dashed line describes the archive itself, so "outer.zip" must not become an
  // entry. The text mixes both line endings, and its last block stops without a newline or a blank
  // line.
  const std::string text =
      "7-Zip header\r\n--\r\nPath = outer.zip\r\nType = zip\r\n\r\n----------\r\n"
      "Path = a/b/c.jpg\r\nFolder = -\r\nSize = 1000000000000\r\nModified = 2020-02-29 23:59:58.1234567\r\n"
      "Attributes = A\r\nEncrypted = +\r\n\r\n"
      "Path = dir\r\nFolder = +\r\nSize = 0\r\n\r\n"
      "Path = dir2\r\nAttributes = D drwxr-xr-x\r\n\r\n"
      "Path = e\\f:g\r\nSize = \r\nModified = 20x0-01-01 00:00:00\r\n\r\n"
      "Path = bad/../x\r\nSize = 1\r\n\r\n"
      "Path = last.txt\nSize = 7\nModified = 2021-13-01 00:00:00";
  // Fed one byte at a time, so that every line and block is cut somewhere.
  std::vector<TZipEntry> entries;
  // The parser fills the caller's vector by reference, so the vector has to outlive it.
  TZipListingParser parser(entries);
  for (char c : text) parser.Feed(&c, 1);
  // Completes the last block, which has no blank line to end it; without this call last.txt would
  // be missing.
  parser.Finish();
  EXPECT_TRUE(parser.SawListing());
  // Six blocks leave three entries. The two folders, one marked by "Folder = +" and one by the D
  // attribute, and the unsafe "bad/../x" are dropped.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Folder, u"a/b");
  EXPECT_EQ(entries[0].Name, u"c.jpg");
  // Larger than 32 bits can hold, so the size has to be parsed as a 64-bit number.
  EXPECT_EQ(entries[0].Size, 1000000000000);
  EXPECT_TRUE(entries[0].Encrypted);
  platform::SYSTEMTIME st;
  ASSERT_TRUE(platform::FileTimeToSystemTime(entries[0].Time, st));
  // The fraction .1234567 is cut off, so the milliseconds are 0.
  EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}),
            std::vector<int>({2020, 2, 29, 23, 59, 58, 0}));
  EXPECT_EQ(entries[1].Folder, u"");
  // A backslash is part of the name and not a separator, so the folder stays empty.
  EXPECT_EQ(entries[1].Name, u"e\\f:g");
  // An empty size becomes -1, which keeps "unknown" apart from a file of zero bytes.
  EXPECT_EQ(entries[1].Size, -1);
  // A date that does not parse gives time zero but keeps the entry. The same goes for month 13 in
  // the last block.
  EXPECT_EQ(platform::FileTimeToUInt64(entries[1].Time), 0u);
  EXPECT_EQ(entries[2].Name, u"last.txt");
  EXPECT_EQ(entries[2].Size, 7);
  EXPECT_EQ(platform::FileTimeToUInt64(entries[2].Time), 0u);

  std::vector<TZipEntry> none;
  TZipListingParser noListing(none);
  // The length is passed explicitly: eight characters and two newlines make 10. Without the dashed
  // line the block is ignored.
  noListing.Feed("Path = a\n\n", 10);
  noListing.Finish();
  EXPECT_FALSE(noListing.SawListing());
  EXPECT_TRUE(none.empty());
}

TEST(ZipNames, ArchiveKindAndSafePaths) {
  // The last extension decides, whatever its letter case, so "x.tar.gz" is judged by "gz". ".zip"
  // gives 0 because there is no name before the dot.
  const std::vector<std::pair<const char16_t*, int32_t>> kinds = {
      {u"x.ZIP", 1}, {u"x.7z", 1},  {u"a/b.cbz", 1}, {u"x.Rar", 2}, {u"x.tar.gz", 2}, {u"x.iso", 2},
      {u"x.z", 0},   {u"noext", 0}, {u".zip", 0},    {u"x.r", 0},   {u"x.ar", 2},     {u"x.tar", 1}};
  for (const auto& [path, kind] : kinds) EXPECT_EQ(ArchiveKind(path), kind) << platform::ToUtf8(path);
  EXPECT_TRUE(IsSafeMemberPath(u"a/b c/-x"));
  // Only parts that are exactly "." or ".." are refused; three dots are an ordinary name.
  EXPECT_TRUE(IsSafeMemberPath(u"..."));
  // Only "/" separates parts, so this is one single name and not a step upwards.
  EXPECT_TRUE(IsSafeMemberPath(u"a\\..\\b"));
  // The length 3 is given because the literal would otherwise end at its null character. The last
  // case is one character past the 255-byte limit that common Linux file systems set for a name.
  for (const UnicodeString& bad : {UnicodeString(u""), UnicodeString(u"/a"), UnicodeString(u"a/"),
                                  UnicodeString(u"a/../b"), UnicodeString(u"."), UnicodeString(u"a\0b", 3),
                                  UnicodeString(256, u'n')})
    EXPECT_FALSE(IsSafeMemberPath(bad)) << platform::ToUtf8(bad);
}

// ---- runs through a stub tool on PATH ----

class ZipStubTest : public ZipTest {
 protected:
  // Calls the base fixture directly and passes over ZipTest::SetUp, whose check would skip these
  // tests on machines without a real archive tool.
  void SetUp() override {
    ztest::HermeticTest::SetUp();
    bin_ = tmp() / "bin";
    fs::create_directories(bin_);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    // PATH holds nothing but the stub folder, so an installed tool cannot be picked up. Stub
    // scripts therefore have to call other programs by full path, such as /bin/cat.
    setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    platform::SetCaptureTimeLimitMs(0);
    ztest::HermeticTest::TearDown();
  }
  // Writes an executable script under the name 7zz, replacing the one before. The body can append
  // to $log and has to write a line starting with "ARGV" for each run if the test uses Calls.
  void Stub(const std::string& body) {
    const fs::path p = bin_ / "7zz";
    WriteAll(p, "#!/bin/sh\nlog=" + (tmp() / "calls").string() + "\n" + body);
    fs::permissions(p, fs::perms::owner_all);
  }
  int Calls() {
    std::ifstream in(tmp() / "calls");
    int n = 0;
    std::string line;
    // Counts runs, not arguments: "ARG[l]" does not match because its fourth character is "[". A
    // missing log gives 0.
    while (std::getline(in, line))
      if (line.rfind("ARGV", 0) == 0) ++n;
    return n;
  }
  fs::path bin_;
  std::string oldPath_;
};

TEST_F(ZipStubTest, ArgumentVectorNullInputAndLocale) {
  // Brackets make blanks and empty values visible in the log. Reading standard input to its end
  // would hang if the tool were left attached to an open input. The dashed line makes the output
  // count as a listing.
  Stub(
      "for a in \"$@\"; do printf 'ARG[%s]\\n' \"$a\" >> $log; done\n"
      "echo ARGV >> $log\n"
      "printf 'STDIN[%s]\\n' \"$(/bin/cat)\" >> $log\n"
      "echo \"LC[$LC_ALL]\" >> $log\n"
      "echo ----------\n");
  // The file need not exist, since the stub never opens it. The blanks and quotes show whether the
  // path arrives as one argument.
  const UnicodeString archive = u"/tmp/it's a \"zip\" -x.zip";
  TZip zip(archive);
  EXPECT_EQ(zip.List(), 0);
  EXPECT_EQ(zip.Count(), 0);
  const std::string log = ReadAll(tmp() / "calls");
  // "-p" with nothing behind it supplies an empty password, so the real tool has no reason to ask
  // for one.
  EXPECT_EQ(log,
            "ARG[l]\nARG[-slt]\nARG[-sccUTF-8]\nARG[-bd]\nARG[-p]\nARG[-spd]\nARG[--]\nARG[/tmp/it's a \"zip\" -x.zip]\n"
            "ARGV\nSTDIN[]\nLC[C.UTF-8]\n");
  // The stub appends, so the log is removed to let the next comparison see a single run.
  fs::remove(tmp() / "calls");
  EXPECT_EQ(zip.Delete(u"-x"), kZipFailed);  // no "1 file" in the output
  EXPECT_EQ(ReadAll(tmp() / "calls"),
            "ARG[d]\nARG[-sccUTF-8]\nARG[-bd]\nARG[-spd]\nARG[--]\nARG[/tmp/it's a \"zip\" -x.zip]\nARG[-x]\n"
            "ARGV\nSTDIN[]\nLC[C.UTF-8]\n");
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  fs::remove(tmp() / "calls");
  EXPECT_EQ(zip.ExtractFile(u"d/*", U16(target)), kZipFailed);  // the file never appears
  const auto& cmd = zip.LastCommand();
  // Asserted because the checks below index up to 10.
  ASSERT_EQ(cmd.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(cmd.begin() + 1, cmd.begin() + 6),
            std::vector<std::string>({"e", "-sccUTF-8", "-bd", "-p", "-y"}));
  EXPECT_EQ(cmd[6], "-spd");
  // Only the start of the staging folder's name is compared; it lies inside the target and the
  // rest of its name is left open.
  EXPECT_EQ(cmd[7].rfind("-o" + target.string() + "/.zkx-", 0), 0u) << cmd[7];
  EXPECT_EQ(cmd[8], "--");
  EXPECT_EQ(cmd[10], "d/*");
  // The log was removed just before, so all three runs belong to this one extraction: a result
  // that never appears is retried even though the stub exits with 0.
  EXPECT_EQ(Calls(), 3);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ZipStubTest, OutputWithoutListingLineFails) {
  // Exits with 0 and prints what looks like an entry, so the missing dashed line is the only
  // reason to fail.
  Stub("echo ARGV >> $log\necho 'Path = a.txt'\necho 'Size = 1'\n");
  TZip zip(u"/nowhere.zip");
  EXPECT_EQ(zip.List(), kZipFailed);
  EXPECT_EQ(zip.Count(), 0);
}

TEST_F(ZipStubTest, ExitTwoIsTriedThreeTimesOtherCodesOnce) {
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  Stub("echo ARGV >> $log\nexit 2\n");
  EXPECT_EQ(TZip(u"/nowhere.zip").ExtractFile(u"a.txt", U16(target)), 2);
  EXPECT_EQ(Calls(), 3);
  // Restarts the count for the second stub.
  fs::remove(tmp() / "calls");
  Stub("echo ARGV >> $log\nexit 1\n");
  EXPECT_EQ(TZip(u"/nowhere.zip").ExtractFile(u"a.txt", U16(target)), 1);
  EXPECT_EQ(Calls(), 1);
  EXPECT_TRUE(fs::is_empty(target));
}

// The child must be reaped; a grandchild only dead (its reaping belongs to its new parent).
bool ProcessGone(const fs::path& pidFile, bool deadIsEnough = false) {
  // No pid on file means that the stub never got that far, which must not pass as a process that
  // is gone.
  const std::string text = ReadAll(pidFile);
  if (text.empty()) return false;
  const pid_t pid = pid_t(std::stol(text));
  // A zombie still answers kill(0); /proc tells it apart.
  for (int i = 0; i < 100; ++i) {
    // Signal 0 delivers nothing and just asks whether the pid still exists.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(st, all);
    // In the stat line the state letter follows the program name in parentheses, so ") Z" marks a
    // zombie.
    if (all.find(") Z") != std::string::npos && deadIsEnough) return true;
    // A hundred rounds of 20 ms give the process about two seconds to disappear.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ZipStubTest, TimeLimitAndStopKillTheWholeGroup) {
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  // The script records its own pid and that of a background sleep, then waits. Killing only the
  // script would leave the sleep running for 30 seconds.
  Stub("echo ARGV >> $log\necho $$ > " + (tmp() / "pid").string() + "\n/bin/sleep 30 &\necho $! > " +
       (tmp() / "sleeper").string() + "\nwait\n");
  platform::SetCaptureTimeLimitMs(300);
  auto start = std::chrono::steady_clock::now();
  TZip zip(u"/nowhere.zip");
  EXPECT_EQ(zip.List(), kZipTimedOut);
  // Far below the 30 seconds of the sleep, so waiting for the script to end by itself cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(ProcessGone(tmp() / "pid"));
  EXPECT_TRUE(ProcessGone(tmp() / "sleeper", true));

  // With the limit lifted, the stop flag is what has to end the second run.
  platform::SetCaptureTimeLimitMs(0);
  // Old pid files would let the stopper thread act before the second run has started.
  fs::remove(tmp() / "pid");
  fs::remove(tmp() / "sleeper");
  std::atomic<bool> stop{false};
  zip.SetAbortFlag(&stop);
  std::thread stopper([&] {
    // The shell creates the file before echo fills it, so the thread waits for content too. Only
    // then is the whole group known to be running.
    while (!fs::exists(tmp() / "sleeper") || ReadAll(tmp() / "sleeper").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(zip.ExtractFile(u"a.txt", U16(target)), kZipAborted);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(ProcessGone(tmp() / "pid"));
  EXPECT_TRUE(ProcessGone(tmp() / "sleeper", true));
  // One listing and one extraction in the same log: neither a timeout nor an abort is retried.
  EXPECT_EQ(Calls(), 2);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ZipStubTest, NoToolGives257) {
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  // No stub is written here, so PATH names an empty folder and the lookup finds no tool.
  TZip zip(u"/nowhere.zip");
  EXPECT_EQ(zip.List(), kZipFailed);
  EXPECT_EQ(zip.Delete(u"a"), kZipFailed);
  EXPECT_EQ(zip.ExtractFile(u"a", U16(target)), kZipFailed);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(ZipStubTest, LowCacheSpaceRunsNothing) {
  Stub("echo ARGV >> $log\nexit 0\n");
  // Replaces the file system figures for the whole process: 1000 free blocks of 4096 bytes are
  // 4096000 bytes.
  platform::SetFsStatsFunction([](const std::string&, platform::FsStats& out) {
    out.FragmentSize = 4096;
    out.Blocks = 100000;
    out.FreeBlocks = 1000;  // 4 MB
    return 0;
  });
  const fs::path target = tmp() / "out";
  fs::create_directories(target);
  EXPECT_EQ(TZip(u"/nowhere.zip").Extract(u"a", U16(target), kZipModeRead), kZipLowSpace);
  // The stub would have logged a run and exited with 0, so an empty log shows that the space check
  // comes first.
  EXPECT_EQ(Calls(), 0);
  // Takes the replacement out again, so that later tests do not see the faked figures.
  platform::SetFsStatsFunction({});
}

}  // namespace
