/*
 * Tests the helpers that start other programs, unpack add-on archives and list network servers and
 * shares. Small shell scripts stand in for real tools and write their arguments and standard input
 * to files, which the tests read back. The archive tests build real 7-Zip archives where 7zz is
 * installed, then look at the destination, the temporary folder and the log. Network answers come
 * from a scripted enumeration, a made-up mount table and a replaced SMB backend. These
 * replacements are global, so they have to be undone before the next test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "foundation/CharCrypt.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/process.h"
#include "platform/smb.h"
#include "platform/thread.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using ztest::ReadFileBytes;
using ztest::WriteFileBytes;

namespace {

// Goes from the native bytes of the name, so names that are not valid UTF-8 can be passed on as
// well.
UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

// Writes an executable script.
void WriteScript(const fs::path& p, const std::string& body) {
  WriteFileBytes(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// Each NUL ends one piece, so "a\0\0" gives "a" and an empty string. Bytes after the last NUL are
// dropped, so an argument that is still being written is not mistaken for a whole one.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

class ShellTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    const char* path = std::getenv("PATH");
    // Kept because tests put their own tools in front of PATH or replace it altogether.
    oldPath_ = path ? path : "";
    fs::create_directories(tmp() / "bin");
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    WithPlainLog::TearDown();
  }
  // A tool that records its arguments and standard input, then exits with `exitCode`.
  fs::path RecordingTool(const std::string& name, const std::string& exitCode = "0") {
    const fs::path tool = tmp() / "bin" / name;
    // NUL is the one byte an argument cannot contain, so it separates them without doubt, even
    // when they hold line breaks. Called without arguments, printf still writes one NUL, which
    // reads back as a single empty argument. cat has an absolute path because some tests reduce
    // PATH to the tool folder.
    WriteScript(tool, "printf '%s\\0' \"$@\" > \"" + (tmp() / "argv").string() + "\"\n/bin/cat > \"" +
                          (tmp() / "stdin").string() + "\"\nexit " + exitCode + "\n");
    return tool;
  }
  std::string oldPath_;
};

TEST_F(ShellTest, RunAndWaitPassesEveryArgumentWhole) {
  const fs::path tool = RecordingTool("tool");
  // Values that a shell would split, expand or take for an option, along with a name of 255 bytes,
  // bytes that are not UTF-8 and an empty argument. They have to come back unchanged, in the same
  // order and number.
  const std::vector<std::string> hostile = {
      "with blank", "quote\"s'", "$(touch pwned)", "-leading", "new\nline", "back\\slash",
      std::string(255, 'n'), std::string("bad\xE9\xFF", 5), "",
  };
  std::vector<UnicodeString> args;
  for (const auto& h : hostile) args.push_back(platform::FromNativeName(h));
  const AnsiString input = "secret line\n";
  EXPECT_EQ(RunAndWait(P(tool), args, true, &input), 0);
  EXPECT_EQ(SplitNul(ReadFileBytes(tmp() / "argv")), hostile);
  EXPECT_EQ(ReadFileBytes(tmp() / "stdin"), input);
  // The file would appear in the working directory if a shell had run the command substitution.
  EXPECT_FALSE(fs::exists("pwned"));
  // Without input, standard input is the null device.
  EXPECT_EQ(RunAndWait(P(tool), {}, true), 0);
  EXPECT_EQ(ReadFileBytes(tmp() / "stdin"), "");
}

TEST_F(ShellTest, RunAndWaitExitCodes) {
  // -1 means the program never started, and the last error then tells why.
  EXPECT_EQ(RunAndWait(P(tmp() / "bin" / "missing"), {}, true), -1);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  const fs::path two = tmp() / "bin" / "two";
  WriteScript(two, "exit 2\n");
  EXPECT_EQ(RunAndWait(P(two), {}, true), 2);
  // Without waiting, the exit code is not known yet: 0 only says that the program started.
  EXPECT_EQ(RunAndWait(P(two), {}, false), 0);
  const fs::path killed = tmp() / "bin" / "killed";
  // The script ends itself with SIGTERM, number 15, which is reported the way shells do it: 128 +
  // 15 = 143.
  WriteScript(killed, "kill -TERM $$\nsleep 5\n");
  EXPECT_EQ(RunAndWait(P(killed), {}, true), 128 + 15);
  // Present but not startable: -1, with the cause.
  const fs::path plain = tmp() / "bin" / "plain";
  // The file has no execute permission, so the cause is denied access and not a missing file.
  WriteFileBytes(plain, "not a program");
  EXPECT_EQ(RunAndWait(P(plain), {}, true), -1);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
  // A reader that goes away before the input is written does not hurt the writer.
  const fs::path quick = tmp() / "bin" / "quick";
  WriteScript(quick, "exec 0<&-\nexit 0\n");
  // One MiB is far more than the 64 KiB a Linux pipe holds by default, so a writer using a pipe
  // cannot finish before the script has closed its end.
  const AnsiString big(1 << 20, 'x');
  EXPECT_EQ(RunAndWait(P(quick), {}, true, &big), 0);
}

TEST_F(ShellTest, DefaultProgramThroughXdgOpen) {
  const fs::path opener = RecordingTool("xdg-open");
  // The test folder comes first, so the recording script is found before an installed xdg-open.
  setenv("PATH", ((tmp() / "bin").string() + ":" + oldPath_).c_str(), 1);
  WriteFileBytes(tmp() / "a file;$(x).jpg", "x");
  // False means success here. The blank, semicolon and "$(" in the name have to reach the opener
  // as part of one argument.
  EXPECT_FALSE(ExeDefaultProgramForFile(P(tmp() / "a file;$(x).jpg"), false));
  // The child may still be running after the short wait: give it time to record.
  for (int i = 0; i < 100 && SplitNul(ReadFileBytes(tmp() / "argv")).empty(); ++i) platform::Sleep(20);
  // The loop above waits at most 100 times 20 ms, about two seconds, and stops once a complete
  // argument has been recorded.
  EXPECT_EQ(SplitNul(ReadFileBytes(tmp() / "argv")), std::vector<std::string>{(tmp() / "a file;$(x).jpg").string()});
  // Replaces the script under the same name; its exit code 4 has to be reported as a failure.
  RecordingTool("xdg-open", "4");
  EXPECT_TRUE(ExeDefaultProgramForFile(P(tmp() / "missing.jpg"), false));
  // This folder does not exist, so no opener can be found at all, which is a failure too.
  setenv("PATH", (tmp() / "bin" / "none").c_str(), 1);
  EXPECT_TRUE(ExeDefaultProgramForFile(P(tmp() / "missing.jpg"), false));
  EXPECT_EQ(AssocExeForExtension(u".zzqqnotatype"), u"");
}

class InstallLibTest : public ShellTest {
 protected:
  // A password-protected archive of a small tree, XORed with the program's key.
  fs::path MakeArchive(const std::string& password, bool encryptNames) {
    // Calls 7zz directly, so callers check first that it is installed. The result holds a.txt and
    // sub/b.txt at its top level.
    fs::create_directories(tmp() / "content" / "sub");
    WriteFileBytes(tmp() / "content" / "a.txt", "alpha");
    WriteFileBytes(tmp() / "content" / "sub" / "b.txt", "beta");
    const fs::path arc = tmp() / "Pack.lib";
    std::vector<std::string> args = {"7zz", "a", "-bd", "-p" + password};
    // Encrypts the list of names too, so that a wrong password already fails when the archive is
    // opened. Without it the names are readable and the failure comes only while unpacking.
    if (encryptNames) args.push_back("-mhe=on");
    args.push_back(arc.string() + ".7z");
    args.push_back((tmp() / "content" / "a.txt").string());
    args.push_back((tmp() / "content" / "sub").string());
    EXPECT_EQ(platform::RunProcess(args), 0);
    fs::rename(arc.string() + ".7z", arc);
    // XOR with the same key restores the bytes, so InstallLib can undo this step with the key it
    // is given. Until then the file is not recognisable as an archive.
    EXPECT_EQ(XorFile(P(arc), AddOnArchiveKey()), 0);
    return arc;
  }
  bool HaveTool() { return !platform::FindOnPath("7zz").empty() || !platform::FindOnPath("7z").empty(); }
  int TempEntries() {
    // The folder may not have been created yet, which counts as empty.
    if (!fs::exists(home() / "temp")) return 0;
    int n = 0;
    for (const auto& e : fs::directory_iterator(home() / "temp")) (void)e, ++n;
    return n;
  }
  // Staging folders are made beside the destination and not in it, so the parent is searched. The
  // parent has to exist, or the iterator throws.
  int StagingLeft(const fs::path& dest) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dest.parent_path()))
      if (e.path().filename().string().find(".staging-") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(InstallLibTest, InstallsIntoTheDestination) {
  if (platform::FindOnPath("7zz").empty()) GTEST_SKIP() << "7zz (7zip) is not installed";
  const fs::path arc = MakeArchive(platform::ToUtf8(AddOnArchivePassword()), true);
  const fs::path dest = tmp() / "dest" / "Lang";
  // False means success, as with the other calls of InstallLib below. The destination and its
  // parent do not exist yet and have to be created.
  EXPECT_FALSE(InstallLib(P(arc), P(dest), AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  EXPECT_EQ(ReadFileBytes(dest / "a.txt"), "alpha");
  EXPECT_EQ(ReadFileBytes(dest / "sub" / "b.txt"), "beta");
  EXPECT_EQ(TempEntries(), 0);
  EXPECT_EQ(StagingLeft(dest), 0);
  // Installing again replaces the same names and keeps other files.
  WriteFileBytes(dest / "a.txt", "stale");
  // A file the archive does not contain; it shows that installing merges into the folder instead
  // of replacing it.
  WriteFileBytes(dest / "mine", "kept");
  EXPECT_FALSE(InstallLib(P(arc), P(dest), AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  EXPECT_EQ(ReadFileBytes(dest / "a.txt"), "alpha");
  EXPECT_EQ(ReadFileBytes(dest / "mine"), "kept");
  // "e" with a mask flattens and filters.
  const fs::path flat = tmp() / "flat";
  // The mask picks sub/b.txt, and "e" drops its folder, so the file lands directly in the
  // destination.
  EXPECT_FALSE(InstallLib(P(arc), P(flat), AddOnArchiveKey(), AddOnArchivePassword(), u"sub/*.txt", u"e", u""));
  EXPECT_EQ(ReadFileBytes(flat / "b.txt"), "beta");
  EXPECT_FALSE(fs::exists(flat / "a.txt"));
}

TEST_F(InstallLibTest, FailuresLeaveTheDestinationAsItWas) {
  if (platform::FindOnPath("7zz").empty()) GTEST_SKIP() << "7zz (7zip) is not installed";
  const fs::path dest = tmp() / "dest";
  fs::create_directories(dest);
  WriteFileBytes(dest / "a.txt", "previous");
  const UnicodeString wrong = u"Wr0ngPassw0rd";
  // Both archive kinds are tried because a wrong password fails at a different stage in each, and
  // neither may leave anything behind.
  for (bool encryptNames : {true, false}) {
    const fs::path arc = MakeArchive(platform::ToUtf8(AddOnArchivePassword()), encryptNames);
    EXPECT_TRUE(InstallLib(P(arc), P(dest), AddOnArchiveKey(), wrong, u"", u"x", u""));
    EXPECT_EQ(ReadFileBytes(dest / "a.txt"), "previous");
    // The old a.txt is the single entry, so no part of the archive has reached the destination.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
    EXPECT_EQ(TempEntries(), 0);
    EXPECT_EQ(StagingLeft(dest), 0);
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("InstallLib failed!"), std::string::npos);
  // 2 is the exit code 7-Zip uses for a fatal error.
  EXPECT_NE(log.find("Error=2"), std::string::npos);
  EXPECT_NE(log.find("CommandLine="), std::string::npos);
  // The logged command line must not show the password.
  EXPECT_EQ(log.find(platform::ToUtf8(wrong)), std::string::npos);

  // A damaged archive, a wrong key, a missing archive.
  WriteFileBytes(tmp() / "junk.lib", std::string(5000, 'j'));
  EXPECT_TRUE(InstallLib(P(tmp() / "junk.lib"), P(dest), AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  const fs::path arc = MakeArchive(platform::ToUtf8(AddOnArchivePassword()), true);
  // XOR with another key yields bytes that are not an archive, so even the right password does not
  // help.
  EXPECT_TRUE(InstallLib(P(arc), P(dest), "another key", AddOnArchivePassword(), u"", u"x", u""));
  EXPECT_TRUE(InstallLib(P(tmp() / "none.lib"), P(dest), AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  EXPECT_EQ(ReadFileBytes(dest / "a.txt"), "previous");
  EXPECT_EQ(TempEntries(), 0);
  EXPECT_EQ(StagingLeft(dest), 0);
}

TEST_F(InstallLibTest, PasswordTravelsOnStandardInputOnly) {
  RecordingTool("7zz");
  // PATH holds nothing but the recording script, so no installed 7-Zip can be picked up.
  setenv("PATH", (tmp() / "bin").string().c_str(), 1);
  WriteFileBytes(tmp() / "-odd name.lib", "archive");
  const fs::path dest = tmp() / "d";
  EXPECT_FALSE(InstallLib(P(tmp() / "-odd name.lib"), P(dest), "k", u"pass word", u"w10+/*.dll", u"e", u""));
  const auto argv = SplitNul(ReadFileBytes(tmp() / "argv"));
  // The seven are the mode, the output folder, two switches, "--", the archive and the mask. A
  // failed check stops the test here, before the indexes below could run past the end.
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "e");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix; the
  // rest of the name is left open. The tool unpacks into the staging folder, not straight into the
  // destination.
  EXPECT_EQ(argv[1].rfind("-o" + tmp().string() + "/.d.staging-", 0), 0u) << argv[1];
  EXPECT_EQ(argv[2], "-aoa");
  EXPECT_EQ(argv[3], "-bd");
  // Ends the options, so nothing after it can be read as a switch.
  EXPECT_EQ(argv[4], "--");
  // The tool is given a copy in the program's temp folder, not the caller's archive.
  EXPECT_EQ(argv[5].rfind((home() / "temp").string() + "/-odd name.lib_", 0), 0u) << argv[5];
  EXPECT_EQ(argv[6], "w10+/*.dll");
  // The line break ends the password as if it had been typed at the prompt.
  EXPECT_EQ(ReadFileBytes(tmp() / "stdin"), "pass word\n");
  for (const auto& a : argv) EXPECT_EQ(a.find("pass word"), std::string::npos);
  EXPECT_EQ(TempEntries(), 0);

  // The tool's exit code decides; no tool at all is a failure too.
  RecordingTool("7zz", "2");
  EXPECT_TRUE(InstallLib(P(tmp() / "-odd name.lib"), P(dest), "k", u"pass word", u"", u"x", u""));
  EXPECT_NE(LogText().find("Error=2"), std::string::npos);
  EXPECT_EQ(LogText().find("pass word"), std::string::npos);
  // With the script gone nothing can be started, so the log shows -1 in place of an exit code.
  fs::remove(tmp() / "bin" / "7zz");
  EXPECT_TRUE(InstallLib(P(tmp() / "-odd name.lib"), P(dest), "k", u"pass word", u"", u"x", u""));
  EXPECT_NE(LogText().find("Error=-1"), std::string::npos);
  EXPECT_EQ(TempEntries(), 0);
  EXPECT_EQ(StagingLeft(dest), 0);
}

}  // namespace

#include "tests/common/fake_system.h"

namespace {

// An enumeration that answers from a script of pages.
class ScriptedWNet : public TWNetEnumeration {
 public:
  // One answer to Enum: the code to return and the entries to hand over with it.
  struct Page { uint32_t result; std::vector<NETRESOURCEW> entries; };
  // The counter belongs to the test and has to outlive this object, because the code under test
  // owns the enumeration and may destroy it before the test reads the count.
  ScriptedWNet(uint32_t openResult, std::vector<Page> pages, int* calls)
      : open_(openResult), pages_(std::move(pages)), calls_(calls) {}
  uint32_t Open(uint32_t, uint32_t, uint32_t, const NETRESOURCEW* container) override {
    container_ = container ? container->lpRemoteName : UnicodeString();
    return open_;
  }
  uint32_t Enum(uint32_t& count, std::vector<NETRESOURCEW>& entries) override {
    ++*calls_;
    // This value asks for as many entries as possible, so the caller has to set it again before
    // each call; the number returned last time overwrites it.
    EXPECT_EQ(count, 0xFFFFFFFFu);
    // Past the last page the list ends in the normal way. The limit of 100 calls keeps a caller
    // that never stops from hanging the test.
    if (next_ >= pages_.size() || *calls_ > 100) {
      count = 0;
      return platform::ERROR_NO_MORE_ITEMS;
    }
    const Page& p = pages_[next_++];
    entries = p.entries;
    count = uint32_t(entries.size());
    return p.result;
  }
  uint32_t Close() override { return 0; }
  // The same error details are given each time, whichever call failed, so the tests can compare
  // the complete text.
  bool LastError(uint32_t& code, UnicodeString& text, UnicodeString& provider) override {
    code = 1222;
    text = u"The network is not present";
    provider = u"Test Network";
    return true;
  }

 private:
  uint32_t open_;
  std::vector<Page> pages_;
  size_t next_ = 0;
  int* calls_;
  UnicodeString container_;
};

NETRESOURCEW Server(const char16_t* name) {
  NETRESOURCEW r;
  r.dwDisplayType = RESOURCEDISPLAYTYPE_SERVER;
  r.lpRemoteName = name;
  return r;
}

class WNetTest : public ztest::WithPlainLog {
 protected:
  void TearDown() override {
    // The factories capture local variables of the test by reference, so they must not stay
    // installed after it has ended.
    SetWNetFactory({});
    WithPlainLog::TearDown();
  }
};

TEST_F(WNetTest, EnumerationEndsOnEmptySuccessAndKeepsWhatItFound) {
  int calls = 0;
  // A success with no entries ends the walk (it would be asked again for ever).
  SetWNetFactory([&] { return std::make_unique<ScriptedWNet>(0, std::vector<ScriptedWNet::Page>{{0, {}}, {0, {Server(u"//late")}}}, &calls); });
  std::vector<UnicodeString> list;
  // The walk itself succeeds with an empty list. One call was made, so the second page with //late
  // was never requested.
  EXPECT_TRUE(WNetServerEnum(nullptr, list, 1, true));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(calls, 1);

  // Pages, then a failure: the names found so far stay, the failure is logged.
  calls = 0;
  SetWNetFactory([&] {
    return std::make_unique<ScriptedWNet>(0, std::vector<ScriptedWNet::Page>{{0, {Server(u"//a"), Server(u"//b")}},
                                                                         {0, {Server(u"//c")}},
                                                                         {1222, {}}}, &calls);
  });
  // Still true although the third page fails: the enumeration did open, and the caller gets the
  // three names from the first two pages.
  EXPECT_TRUE(WNetServerEnum(nullptr, list, 1, true));
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"//a", u"//b", u"//c"}));
  EXPECT_NE(LogText().find("WNetServerEnum failed!"), std::string::npos);

  // An enumeration that cannot open: false, with the error text as the dump.
  SetWNetFactory([&] { return std::make_unique<ScriptedWNet>(1222, std::vector<ScriptedWNet::Page>{}, &calls); });
  list.clear();
  // Here Open itself fails, so there is no list to return and the result is false.
  EXPECT_FALSE(WNetServerEnum(nullptr, list, 1, true));
  EXPECT_NE(LogText().find("WNet error=1222. The network is not present | Test Network"), std::string::npos);
  UnicodeString text;
  WNetErrorText(text);
  // The text is put together from the code, the message and the provider's name, the last two
  // divided by a bar.
  EXPECT_EQ(text, u"WNet error=1222. The network is not present | Test Network");
}

TEST_F(WNetTest, MountedServersAndShares) {
  ztest::FakeSystem sys;
  const fs::path gvfs = tmp() / "gvfs";
  // GVFS shows its connections as folders whose names carry the server and the share, so these
  // names are a second source beside the mount table.
  fs::create_directories(gvfs / "smb-share:server=srv,share=music");
  fs::create_directories(gvfs / "smb-share:server=gsrv,share=x$");
  fs::create_directories(gvfs / "sftp:host=shell,user=u");
  sys.SetMountInfo(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/srv rw - cifs //srv/photos rw,vers=3.0\n"
      "41 22 0:51 / /mnt/srv2 rw - cifs //srv/admin$ rw\n"
      "42 22 0:52 / /mnt/hid rw - smb3 //srv/.hidden rw\n"
      "43 22 0:53 /export /mnt/nfs rw - nfs4 nfsbox:/export rw\n"
      "44 22 0:54 / " + gvfs.string() + " rw - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=0\n");
  std::vector<UnicodeString> servers;
  // Each server appears once, though //srv has three CIFS or SMB mounts and a GVFS folder. NFS and
  // SFTP hosts are listed as well.
  EXPECT_EQ(GetServerEnum(servers), 0);
  // Sorted before comparing, so the test does not depend on the order in which the sources are
  // read.
  std::sort(servers.begin(), servers.end());
  EXPECT_EQ(servers, (std::vector<UnicodeString>{u"//gsrv", u"//nfsbox", u"//shell", u"//srv"}));
  std::vector<UnicodeString> shares;
  // With false, names that end in "$" or begin with a dot are held back, here admin$ and .hidden.
  // With true they are included.
  EXPECT_EQ(GetShareEnum(u"//srv", shares, false), 0);
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<UnicodeString>{u"music", u"photos"}));
  shares.clear();
  GetShareEnum(u"//srv", shares, true);
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<UnicodeString>{u".hidden", u"admin$", u"music", u"photos"}));
  shares.clear();
  GetShareEnum(u"//gsrv", shares, true);
  EXPECT_EQ(shares, std::vector<UnicodeString>{u"x$"});
  shares.clear();
  GetShareEnum(u"//unmounted", shares, true);
  EXPECT_TRUE(shares.empty());
  // A path below a mount point gives the source of that mount, without the remaining folders. For
  // /home only the local root disk applies, so the answer is empty.
  EXPECT_EQ(MappedDriveRemoteName("/mnt/srv/sub/dir"), "//srv/photos");
  EXPECT_EQ(MappedDriveRemoteName("/mnt/nfs"), "nfsbox:/export");
  EXPECT_EQ(MappedDriveRemoteName("/home"), "");
}

// The shares a server lists join those mounted from it; names that are not share names do not.
TEST_F(WNetTest, ListedSharesJoinTheMountedOnes) {
  ztest::FakeSystem sys;
  sys.SetMountInfo(
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/srv rw - cifs //srv/photos rw,vers=3.0\n");
  std::vector<std::string> asked;
  // The returned backend is kept to be put back at the end. The new one writes to the local list
  // "asked", so it must not remain installed after this test.
  platform::smb::Backend old = platform::smb::SetBackend(
      {[&](const platform::smb::Target& t, std::vector<platform::smb::Share>& out, const platform::smb::AskLogin&) {
         asked.push_back(t.Server);
         // photos is mounted too and has to appear once. IPC$ has type 3, not 0 like the others,
         // and is left out even when hidden shares are wanted. "../x" contains a slash and cannot
         // be a share name, while ad$ is merely hidden.
         out = {{"photos", 0, ""}, {"music", 0, ""}, {"IPC$", 3, ""}, {"../x", 0, ""}, {"ad$", 0, ""}};
         return int32_t(0);
       },
       {}});
  std::vector<UnicodeString> shares;
  EXPECT_EQ(GetShareEnum(u"//srv", shares, false), 0);
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<UnicodeString>{u"music", u"photos"}));
  shares.clear();
  GetShareEnum(u"//srv", shares, true);
  std::sort(shares.begin(), shares.end());
  EXPECT_EQ(shares, (std::vector<UnicodeString>{u"ad$", u"music", u"photos"}));
  // A container that is not a server name is not asked.
  GetShareEnum(u"//bad name", shares, true);
  // Two entries for three calls: the name with a blank never reached the backend. The server is
  // passed on without its leading slashes.
  EXPECT_EQ(asked, (std::vector<std::string>{"srv", "srv"}));
  platform::smb::SetBackend(old);
}

}  // namespace
