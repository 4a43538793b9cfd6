/*
 * Tests a registry kept in one store file below the test's home folder: typed values, keys, access
 * rights, damage, threads and a writer killed at work. ResetRegistryStoreForTest drops the current
 * connection, so values read after it must come from the file. The crash test adds a child process
 * that acknowledges its writes over a pipe, and the parent then opens the same store. The closing
 * tests use the classes root instead, whose keys are made from a MIME globs file and refuse
 * writes.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/appdirs.h"
#include "tests/common/test_env.h"
#include "tests/common/unprivileged_rerun.h"

namespace fs = std::filesystem;
using platform::RegAccess;
using platform::Registry;
using platform::RegistryError;
using platform::RegistryStoreError;
using platform::RegistryValueError;
using platform::RootKey;

namespace {

// The read-only switch and the store are reached through free functions, not through the fixture,
// so without this teardown they would carry over into the next test of the process. It also covers
// a test that an ASSERT ends before it can switch read-only off again.
class RegistryTest : public ztest::HermeticTest {
 protected:
  void TearDown() override {
    platform::SetRegistryReadOnlyForTest(false);
    platform::ResetRegistryStoreForTest();
    ztest::HermeticTest::TearDown();
  }
  // Spells the expected location out instead of asking RegistryStorePath, so that
  // StoreFileIsPrivate can compare the two. Other tests plant files at this place before the store
  // is first opened.
  fs::path StoreFile() const { return home() / "config" / "registry.db"; }
};

// Missing and Mistyped both expect a RegistryValueError. A missing string is the exception to
// this: it reads as empty and is therefore listed under Value.
enum class Outcome { Value, Missing, Mistyped };

// One round trip: write fills a fresh key, and read turns whatever type it fetches into text so
// that a single comparison serves them all. The expected text is not looked at when the outcome is
// an error.
struct ReadCase {
  const char* what;
  std::function<void(Registry&)> write;
  std::function<UnicodeString(Registry&)> read;
  Outcome outcome;
  UnicodeString expected;
};

TEST_F(RegistryTest, ValuesReadBackByTypeAndName) {
  const UnicodeString tabName = u"/photos/a\tsize=12";
  // A backslash separates the parts of a key path, but in the name of a value it is an ordinary
  // character.
  const UnicodeString slashName = u"C:\\Users\\x";
  const UnicodeString nonAscii = u"Fotos \u65e5\u672c \U0001F600 \xe9";
  const ReadCase cases[] = {
      {"integer", [](Registry& r) { r.WriteInteger(u"Count", -7); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"Count")); }, Outcome::Value, u"-7"},
      {"name case differs", [](Registry& r) { r.WriteInteger(u"NumStarts", 3); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"NUMSTARTS")); }, Outcome::Value, u"3"},
      {"non-ASCII case", [](Registry& r) { r.WriteInteger(u"\xc9t\xe9", 1); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"\xe9T\xc9")); }, Outcome::Value, u"1"},
      {"string", [](Registry& r) { r.WriteString(u"Theme", u"ZKW Blue"); },
       [](Registry& r) { return r.ReadString(u"theme"); }, Outcome::Value, u"ZKW Blue"},
      {"expand string as string", [](Registry& r) { r.WriteExpandString(u"P", u"%HOME%"); },
       [](Registry& r) { return r.ReadString(u"P"); }, Outcome::Value, u"%HOME%"},
      {"empty string", [](Registry& r) { r.WriteString(u"E", u""); },
       [](Registry& r) { return r.ReadString(u"E") + u"|" + IntToStr(r.GetDataType(u"E")); },
       Outcome::Value, u"|1"},
      {"qword", [](Registry& r) { r.WriteInt64(u"Big", -(int64_t(1) << 40)); },
       [](Registry& r) { return IntToStr(r.ReadInt64(u"Big")); }, Outcome::Value, u"-1099511627776"},
      {"binary", [](Registry& r) { r.WriteBinary(u"B", {0, 1, 0xFF}); },
       [](Registry& r) {
         // The data begins with a zero byte and ends with 0xFF, so 3:255 shows that zero does not
         // cut it short and that bytes are unsigned.
         const RawBytes b = r.ReadBinary(u"B");
         return IntToStr(b.size()) + u":" + IntToStr(b[2]);
       },
       Outcome::Value, u"3:255"},
      {"multi string", [](Registry& r) { r.WriteMultiString(u"M", {u"a", u"", u"bc"}); },
       [](Registry& r) {
         // The brackets make the empty middle string visible: a, nothing and bc give [a][][bc],
         // while a list that stopped at the empty string would give [a].
         UnicodeString out;
         for (const UnicodeString& s : r.ReadMultiString(u"M")) out += u"[" + s + u"]";
         return out;
       },
       Outcome::Value, u"[a][][bc]"},
      {"name with tab", [&](Registry& r) { r.WriteInteger(tabName, 9); },
       [&](Registry& r) { return IntToStr(r.ReadInteger(tabName)); }, Outcome::Value, u"9"},
      {"name with backslash", [&](Registry& r) { r.WriteString(slashName, u"v"); },
       [&](Registry& r) { return r.ReadString(slashName); }, Outcome::Value, u"v"},
      {"non-ASCII name and data", [&](Registry& r) { r.WriteString(nonAscii, nonAscii); },
       [&](Registry& r) { return r.ReadString(nonAscii); }, Outcome::Value, nonAscii},
      {"lone surrogate in a name", [](Registry& r) { r.WriteInteger(UnicodeString(u"x\xdc81y"), 5); },
       [](Registry& r) { return IntToStr(r.ReadInteger(UnicodeString(u"x\xdc81y"))); }, Outcome::Value,
       u"5"},
      {"overwrite changes type", [](Registry& r) { r.WriteString(u"T", u"1"); r.WriteInteger(u"T", 2); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"T")); }, Outcome::Value, u"2"},
      {"missing integer", [](Registry&) {}, [](Registry& r) { return IntToStr(r.ReadInteger(u"None")); },
       Outcome::Missing, u""},
      {"missing string reads empty", [](Registry&) {}, [](Registry& r) { return r.ReadString(u"None"); },
       Outcome::Value, u""},
      {"string read as integer", [](Registry& r) { r.WriteString(u"S", u"12"); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"S")); }, Outcome::Mistyped, u""},
      {"integer read as string", [](Registry& r) { r.WriteInteger(u"I", 12); },
       [](Registry& r) { return r.ReadString(u"I"); }, Outcome::Mistyped, u""},
      {"qword read as integer", [](Registry& r) { r.WriteInt64(u"Q", 1); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"Q")); }, Outcome::Mistyped, u""},
      {"integer read as binary", [](Registry& r) { r.WriteInteger(u"I2", 1); },
       [](Registry& r) { return IntToStr(r.ReadBinary(u"I2").size()); }, Outcome::Mistyped, u""},
      {"deleted value", [](Registry& r) { r.WriteInteger(u"D", 1); r.DeleteValue(u"d"); },
       [](Registry& r) { return IntToStr(r.ReadInteger(u"D")); }, Outcome::Missing, u""},
  };
  int n = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A key of its own for each case (Case0, Case1 and so on) keeps values apart, as names that
    // differ only in case mean the same value.
    const UnicodeString key = u"Software\\Test\\Case" + IntToStr(n++);
    {
      // The writer lives in its own block so that it is gone before the store is reset and the
      // value is read back.
      Registry w;
      ASSERT_TRUE(w.OpenKey(key, true));
      c.write(w);
    }
    platform::ResetRegistryStoreForTest();  // read through a fresh connection
    Registry r(RegAccess::Read);
    ASSERT_TRUE(r.OpenKey(key, false));
    switch (c.outcome) {
      case Outcome::Value:
        EXPECT_EQ(platform::ToUtf8(c.read(r)), platform::ToUtf8(c.expected));
        break;
      case Outcome::Missing:
        EXPECT_FALSE(r.ValueExists(u"None"));
        EXPECT_THROW(c.read(r), RegistryValueError);
        break;
      case Outcome::Mistyped:
        EXPECT_THROW(c.read(r), RegistryValueError);
        break;
    }
  }
}

TEST_F(RegistryTest, KeysOpenCreateEnumerateAndDeleteRecursively) {
  Registry reg;
  // A failed open without the create flag must not leave the key behind.
  EXPECT_FALSE(reg.OpenKey(u"Software\\Zk", false));
  ASSERT_TRUE(reg.OpenKey(u"Software\\Zk", true));
  EXPECT_EQ(reg.CurrentPath(), u"Software\\Zk");
  // Relative paths go from the open key, "\" paths from the root.
  ASSERT_TRUE(reg.OpenKey(u"Crash\\BlackList", true));
  EXPECT_EQ(reg.CurrentPath(), u"Software\\Zk\\Crash\\BlackList");
  ASSERT_TRUE(reg.OpenKey(u"\\SOFTWARE\\zk\\Crash", false));
  // The path is reported as the caller spelled it, without the leading backslash, and not in the
  // case in which the key was created.
  EXPECT_EQ(reg.CurrentPath(), u"SOFTWARE\\zk\\Crash");

  // Names enumerate in first-write order with their first case; rewriting keeps the place.
  reg.WriteInteger(u"Zeta", 1);
  reg.WriteInteger(u"alpha", 2);
  reg.WriteInteger(u"Mid", 3);
  reg.WriteInteger(u"ZETA", 4);
  reg.DeleteValue(u"mid");
  reg.WriteInteger(u"Mid", 5);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<UnicodeString>{u"Zeta", u"alpha", u"Mid"}));
  EXPECT_EQ(reg.ReadInteger(u"zeta"), 4);
  const auto values = reg.GetValues();
  ASSERT_EQ(values.size(), 3u);
  // The last write said ZETA, yet the name keeps the spelling of the first one while the data is
  // the new 4.
  EXPECT_EQ(values[0].Name, u"Zeta");
  EXPECT_EQ(values[0].Type, platform::REG_DWORD);
  // A REG_DWORD is four bytes with the lowest first, so 4 becomes 4, 0, 0, 0.
  EXPECT_EQ(values[0].Data, (RawBytes{4, 0, 0, 0}));
  EXPECT_EQ(values[2].Name, u"Mid");
  EXPECT_EQ(values[2].Data, (RawBytes{5, 0, 0, 0}));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Crash\\ProcessingFiles", true));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Crash\\CrashFiles", true));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Crash", false));
  // Subkeys come in the order of their creation; sorted by name, CrashFiles would stand before
  // ProcessingFiles.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<UnicodeString>{u"BlackList", u"ProcessingFiles", u"CrashFiles"}));

  // Three levels, each with values, go at once; siblings stay.
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Crash\\BlackList\\Deep\\Deeper", true));
  reg.WriteString(u"x", u"y");
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Other", true));
  reg.WriteInteger(u"keep", 1);
  // Relative paths start at the open key, so Other has to be closed before the paths below can
  // start at the root.
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey(u"software\\ZK\\crash"));
  EXPECT_FALSE(reg.KeyExists(u"Software\\Zk\\Crash"));
  EXPECT_FALSE(reg.KeyExists(u"Software\\Zk\\Crash\\BlackList\\Deep\\Deeper"));
  // Deleting a key that is already gone answers false and does not throw.
  EXPECT_FALSE(reg.DeleteKey(u"Software\\Zk\\Crash"));
  ASSERT_TRUE(reg.OpenKey(u"Software\\Zk\\Other", false));
  EXPECT_EQ(reg.ReadInteger(u"keep"), 1);
  // A key made again is empty.
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Zk\\Crash", true));
  // Crash held three values and three subkeys before it was deleted. Leftovers still tied to its
  // path would show up again here.
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_TRUE(reg.GetKeyNames().empty());
}

TEST_F(RegistryTest, ReadOnlyAccessAndDeletedKeys) {
  {
    Registry w;
    ASSERT_TRUE(w.OpenKey(u"A", true));
    w.WriteInteger(u"v", 1);
  }
  Registry r(RegAccess::Read);
  EXPECT_FALSE(r.OpenKey(u"B", true));  // a reader never creates
  // The create flag does no harm to a reader as long as the key exists.
  ASSERT_TRUE(r.OpenKey(u"A", true));
  EXPECT_THROW(r.WriteInteger(u"v", 2), RegistryError);
  Registry w;
  // The restriction belongs to the opened key, not to the object: this Registry was made with full
  // access and still refuses the write.
  ASSERT_TRUE(w.OpenKeyReadOnly(u"A"));
  EXPECT_THROW(w.WriteInteger(u"v", 2), RegistryError);
  // Opening A again with OpenKey lifts the read-only restriction. Without this step the write
  // below would fail for that reason and prove nothing about the deleted key.
  ASSERT_TRUE(w.OpenKey(u"\\A", false));
  // A key deleted under an open handle refuses writes and reads nothing.
  Registry other;
  ASSERT_TRUE(other.DeleteKey(u"A"));
  EXPECT_THROW(w.WriteInteger(u"v", 2), RegistryError);
  EXPECT_FALSE(w.ValueExists(u"v"));
}

TEST_F(RegistryTest, StoreFileIsPrivate) {
  { Registry reg; reg.OpenKey(u"K", true); reg.WriteInteger(u"v", 1); }
  struct stat st{};
  ASSERT_EQ(::stat(StoreFile().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner reads and writes, nobody
  // else has access. The folder adds the owner's search bit, hence 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(StoreFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::ToUtf8(platform::RegistryStorePath()), StoreFile().string());
}

TEST_F(RegistryTest, DamagedStoreIsKeptAsideAndANewOneStarts) {
  fs::create_directories(StoreFile().parent_path());
  ztest::WriteFileBytes(StoreFile(), std::string(8192, 'x'));
  // Throws away notices left from earlier, so that the single one counted below belongs to this
  // damage.
  platform::TakeRegistryNotices();
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"K", true));
  reg.WriteInteger(u"v", 1);
  int kept = 0;
  for (const auto& e : fs::directory_iterator(StoreFile().parent_path())) {
    const std::string name = e.path().filename().string();
    // Companion files ending in -wal or -shm may carry the same prefix. They are not the damaged
    // file itself and would raise the count above one.
    if (name.rfind("registry.db.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos) {
      ++kept;
      EXPECT_EQ(ztest::ReadFileBytes(e.path()), std::string(8192, 'x'));
    }
  }
  EXPECT_EQ(kept, 1);
  const auto notices = platform::TakeRegistryNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(platform::ToUtf8(notices[0]).find("registry.db.damaged-"), std::string::npos);
  // Taking the notices empties the list, so a message is handed out once.
  EXPECT_TRUE(platform::TakeRegistryNotices().empty());
}

TEST_F(RegistryTest, UnwritableStoreRaisesWithItsPath) {
  {
    std::string skip;
    // Root ignores permission bits, so only a process without root rights may go on. False with a
    // reason skips the test; false without one ends it here quietly.
    if (!ztest::UnprivilegedOrRerun(tmp() / "unprivileged", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  ASSERT_NE(::geteuid(), 0u);
  fs::create_directories(StoreFile().parent_path());
  // Read and search rights without write let the folder be entered, but no store file can be
  // created in it.
  fs::permissions(StoreFile().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  try {
    Registry reg;
    // Reached only when the constructor does not throw. An error of another type passes the catch
    // below and fails the test too.
    ADD_FAILURE() << "no error";
  } catch (const RegistryStoreError& e) {
    EXPECT_EQ(e.Path, platform::RegistryStorePath());
    EXPECT_NE(platform::ToUtf8(e.Message).find(StoreFile().string()), std::string::npos);
  }
  fs::permissions(StoreFile().parent_path(), fs::perms::owner_all);
}

TEST_F(RegistryTest, MissingFolderUnderAFileRaisesStoreError) {
  // A plain file where the folder belongs stops root as well, so this test needs no unprivileged
  // process.
  ztest::WriteFileBytes(home() / "config", "a file, not a folder");
  EXPECT_THROW(Registry reg, RegistryStoreError);
}

TEST_F(RegistryTest, ReadOnlyHookRefusesWritesAsStoreFailures) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"K", true));
  reg.WriteInteger(u"v", 1);
  platform::SetRegistryReadOnlyForTest(true);
  // A store failure is expected here, unlike the RegistryError that a key opened read-only raises.
  EXPECT_THROW(reg.WriteInteger(u"v", 2), RegistryStoreError);
  EXPECT_THROW(reg.OpenKey(u"New", true), RegistryStoreError);
  // The refused write has left the old value alone, and reading still works. The same object
  // writes again once the switch is off.
  EXPECT_EQ(reg.ReadInteger(u"v"), 1);
  platform::SetRegistryReadOnlyForTest(false);
  reg.WriteInteger(u"v", 3);
  EXPECT_EQ(reg.ReadInteger(u"v"), 3);
}

TEST_F(RegistryTest, ThreadsShareOneOpenKey) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"Shared", true));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&reg, t] {
      for (int i = 0; i < 200; ++i) {
        const UnicodeString name = u"t" + IntToStr(t) + u"_" + IntToStr(i);
        reg.WriteInteger(name, i);
        // Odd numbers are deleted again, so of 200 names per thread the 100 even ones stay. The
        // thread number in the name keeps the threads from touching each other's values.
        if (i % 2) reg.DeleteValue(name);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(reg.GetValueNames().size(), 8u * 100u);
}

// ---------------------------------------------------------------------------------------------
// A writer killed at any moment keeps every write it acknowledged.

// Writes values from ZELKORA_REG_CRASH_START on, acknowledging each on descriptor 3, until it
// is killed.
ZTEST_CHILD(RegistryCrashWriter) {
  // The return codes tell the failed steps apart. The loop itself has no normal end, so an exit by
  // return means that something went wrong.
  const char* start = std::getenv("ZELKORA_REG_CRASH_START");
  if (!start) return 2;
  Registry reg;
  if (!reg.OpenKey(u"Software\\Crash\\Writes", true)) return 3;
  for (int32_t i = std::atoi(start);; ++i) {
    reg.WriteInteger(u"w" + IntToStr(i), i);
    // The number goes out only after WriteInteger has returned. Swapping the two steps would
    // acknowledge writes that may never have happened.
    if (::write(3, &i, sizeof i) != sizeof i) return 4;
  }
}

TEST(RegistryCrash, AcknowledgedWritesSurviveSigkill) {
  ztest::TempDir home;
  // The fixed seed gives the same series of acknowledgement counts in every run.
  std::mt19937 rnd(4711);
  int32_t next = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int pid = ztest::SpawnChild(
        "RegistryCrashWriter",
        {"ZELKORA_HOME=" + home.str(), "ZELKORA_REG_CRASH_START=" + std::to_string(next)}, fds[1]);
    ::close(fds[1]);
    // The parent has closed its own write end by now. If the child dies early, the read below
    // therefore returns 0 and fails instead of waiting for ever.
    ASSERT_GT(pid, 0);
    const int acks = 1 + int(rnd() % 40);
    int32_t last = -1;
    for (int a = 0; a < acks; ++a) {
      ASSERT_EQ(::read(fds[0], &last, sizeof last), ssize_t(sizeof last));
      // Acknowledgements arrive without gaps: with next at 5 and three of them to read, they are
      // 5, 6 and 7, and the following round starts at 8.
      ASSERT_EQ(last, next + a);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    // Ending by signal shows that the child was still at work when it was killed and had not
    // returned one of its error codes.
    EXPECT_TRUE(WIFSIGNALED(status));

    const char* old = std::getenv("ZELKORA_HOME");
    // The value is copied because setenv may invalidate the string that getenv returned;
    // afterwards old only tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("ZELKORA_HOME", home.str().c_str(), 1);
    // Drops the connection so that the store is looked up again under the child's home. The second
    // reset keeps that store from staying open once the variable is restored.
    platform::ResetRegistryStoreForTest();
    {
      Registry reg(RegAccess::Read);
      ASSERT_TRUE(reg.OpenKey(u"Software\\Crash\\Writes", false));
      // Starts at 0 and not at this round's first number, so values from earlier rounds must have
      // survived the later kills too. The child runs on while the parent reads, so numbers above
      // last may exist and are not checked.
      for (int32_t i = 0; i <= last; ++i) ASSERT_EQ(reg.ReadInteger(u"w" + IntToStr(i)), i);
    }
    platform::ResetRegistryStoreForTest();
    if (old) setenv("ZELKORA_HOME", saved.c_str(), 1); else unsetenv("ZELKORA_HOME");
    next = last + 1;
    // The unacknowledged write may or may not have landed; the next child rewrites it.
  }
}

// ---------------------------------------------------------------------------------------------
// HKEY_CLASSES_ROOT

class ClassesRootTest : public ztest::HermeticTest {
 protected:
  // The globs file is set through a free function and would otherwise stay in force for later
  // tests.
  void TearDown() override {
    platform::SetMimeGlobsFileForTest(u"");
    ztest::HermeticTest::TearDown();
  }
};

TEST_F(ClassesRootTest, PerceivedTypeFromGlobs) {
  // Lines read weight, type, pattern, and the higher weight wins: .ts is video at 60 against text
  // at 40, .foo is image at 55 against application at 50. Only patterns of a plain extension
  // become keys, which leaves out *.a*b and Makefile.
  const fs::path globs = tmp() / "globs2";
  std::ofstream(globs) << "# test globs\n"
                          "50:image/jpeg:*.jpg\n"
                          "50:audio/mpeg:*.mp3\n"
                          "50:application/pdf:*.pdf\n"
                          "50:application/vnd.oasis.opendocument.text:*.odt\n"
                          "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n"
                          "50:text/rtf:*.rtf\n"
                          "50:text/plain:*.txt\n"
                          "50:video/mp4:*.mp4\n"
                          "40:text/plain:*.ts\n"
                          "60:video/mp2t:*.ts\n"
                          "50:application/zip:*.zip\n"
                          "55:image/x-foo:*.foo\n"
                          "50:application/x-foo:*.foo\n"
                          "50:image/x-star:*.a*b\n"
                          "50:image/x-named:Makefile\n";
  platform::SetMimeGlobsFileForTest(platform::FromUtf8(globs.string()));
  struct Case {
    const char16_t* key;
    bool exists;
    const char16_t* word;  // "" for no value
  };
  const Case cases[] = {
      {u".JPG", true, u"image"},    {u".mp3", true, u"audio"},   {u".pdf", true, u"document"},
      {u".odt", true, u"document"}, {u".docx", true, u"document"}, {u".rtf", true, u"document"},
      {u".txt", true, u"text"},     {u".mp4", true, u"video"},   {u".ts", true, u"video"},
      {u".foo", true, u"image"},    {u".zip", true, u""},        {u".unknown", false, u""},
      {u".a*b", false, u""},        {u"Makefile", false, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.key));
    Registry reg(RegAccess::Read, RootKey::ClassesRoot);
    ASSERT_EQ(reg.OpenKey(c.key, false), c.exists);
    if (!c.exists) continue;
    EXPECT_EQ(reg.ReadString(u"PerceivedType"), UnicodeString(c.word));
    // A missing string reads as empty, so the read above cannot tell an empty value from none. For
    // .zip the key exists but the value must not.
    EXPECT_EQ(reg.ValueExists(u"perceivedtype"), *c.word != 0);
    EXPECT_THROW(reg.WriteString(u"PerceivedType", u"x"), RegistryError);
  }
  Registry root(RegAccess::Read, RootKey::ClassesRoot);
  const auto names = root.GetKeyNames();
  // Fifteen patterns, less the second lines for .ts and .foo and the two that are no plain
  // extension, give 11. They keep the order of the file, so .jpg comes first.
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), u".jpg");
  EXPECT_FALSE(root.CreateKey(u".new"));
}

TEST_F(ClassesRootTest, SystemDatabaseKnowsPng) {
  // No globs file is set here, so the result depends on the database of the machine.
  if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  Registry reg(RegAccess::Read, RootKey::ClassesRoot);
  ASSERT_TRUE(reg.OpenKey(u".png", false));
  EXPECT_EQ(reg.ReadString(u"PerceivedType"), u"image");
}

}  // namespace
