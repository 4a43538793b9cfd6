/*
 * Exercises installing, checking, logging and unloading the FFmpeg decoder libraries. Tests change
 * process-wide state, namely the decoder lookup and whether the libraries are usable, so the
 * fixture puts both back after each test. What can only be seen before the libraries are mapped
 * runs in a child process, which reports through its exit code and a copy of its log that the
 * parent then reads.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "media/AVcodec.h"
#include "media/AVcodecLibs.h"
#include "media/MediaLibraries.h"
#include "tests/common/test_env.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/avutil.h>
}

namespace {

class CodecLibsTest : public ztest::WithPlainLog {
 protected:
  // The lookup is reset before the reinstall, because a reinstall under a fake lookup would fail
  // and leave the libraries unusable for the next test. The base tear-down comes last, so the log
  // fixture is still in place while the reinstall writes to it.
  void TearDown() override {
    SetDecoderLookup(nullptr);
    InstallAndLoadLib();
    ztest::WithPlainLog::TearDown();
  }
};

TEST_F(CodecLibsTest, FoldersAreTextsBelowTheProgramsPlaces) {
  const UnicodeString def = GetAVcodecDllDir(false);
  const UnicodeString alt = GetAVcodecDllDir(true);
  EXPECT_EQ(def, GetUserLocalTempDir() + u"/AVC/x64/w10+");
  EXPECT_EQ(alt, GetWorkingDir() + u"/Exe/12.005/AVC/x64/w10+");
  EXPECT_EQ(GetExtraLibPath(), GetInstallDir() + u"/Extra_x64.lib");
  // Both folders are only computed as text; asking for them must not create anything on disk.
  EXPECT_FALSE(std::filesystem::exists(platform::ToUtf8(def)));
  EXPECT_FALSE(std::filesystem::exists(platform::ToUtf8(alt)));
}

TEST_F(CodecLibsTest, SuccessIsLoggedWithTheVersions) {
  ASSERT_EQ(InstallAndLoadLib(), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("Extra_x64.lib installation & load succeed (in default folder)"), std::string::npos) << log;
  EXPECT_NE(log.find(av_version_info()), std::string::npos);
  EXPECT_NE(log.find("avcodec " + std::to_string(LIBAVCODEC_VERSION_MAJOR) + "."), std::string::npos);
  EXPECT_NE(log.find(platform::ToUtf8(GetInstallDir())), std::string::npos);
}

TEST_F(CodecLibsTest, AMissingDecoderFailsBothFolders) {
  LoadMediaLibraries();  // mapped already: the check runs at once
  // The fake lookup claims to have every decoder but hevc, so one missing name is enough to fail
  // the whole check.
  SetDecoderLookup([](const char* name) { return std::string(name) != "hevc"; });
  EXPECT_EQ(InstallAndLoadLib(), 126);
  const std::string log = LogText();
  EXPECT_NE(log.find("Extra_x64.lib installation & load failed (in default & alternative folder)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Decoder missing: hevc"), std::string::npos);
  EXPECT_EQ(log.find("succeed"), std::string::npos);
}

// A fresh process in which nothing has mapped the libraries yet: the start-up's call maps
// nothing and logs the versions built with; the check runs when a first call maps them.
ZTEST_CHILD(CodecLibsFirstUse) {
  // Each step that fails has its own exit code, and later steps are skipped once a code is set.
  // Exit code 7, for instance, means that constructing a TAVcodec mapped the libraries.
  const char* dir = std::getenv("CODEC_LOG_DIR");
  if (!dir || MediaLibrariesLoaded()) return 2;
  TLogs logs(3, false, platform::FromUtf8(dir), platform::FILETIME{});
  Logs = &logs;
  // Set before the first install: that call must still return 0, which shows that the decoder
  // check has been put off until the libraries are mapped.
  SetDecoderLookup([](const char* name) { return std::string(name) != "hevc"; });
  int code = 0;
  if (InstallAndLoadLib() != 0) code = 3;
  else if (MediaLibrariesLoaded()) code = 4;
  else if (!AVcodecLibsUsable()) code = 5;
  if (code == 0) {
    try {
      TAVcodec unmapped;  // a decoder object maps nothing until it decodes
    } catch (...) {
      code = 6;
    }
  }
  if (code == 0 && MediaLibrariesLoaded()) code = 7;
  if (code == 0) {
    LoadMediaLibraries();
    if (AVcodecLibsUsable()) code = 8;
  }
  // The live log, before the log object archives it.
  std::error_code ec;
  // The error code overload keeps a failed copy from throwing; the parent then notices the missing
  // or short file by its size.
  std::filesystem::copy_file(std::filesystem::path(dir) / "Logs.dat", std::filesystem::path(dir) / "child.log", ec);
  // The global points at a local object, so it is cleared before that object is destroyed.
  Logs = nullptr;
  return code;
}

TEST_F(CodecLibsTest, TheStartUpMapsNothingAndTheFirstUseChecks) {
  const std::filesystem::path dir = tmp() / "child";
  std::filesystem::create_directories(dir);
  const int pid = ztest::SpawnChild("CodecLibsFirstUse", {"CODEC_LOG_DIR=" + dir.string()});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the step of the child that failed";
  const std::string bytes = ztest::ReadFileBytes(dir / "child.log");
  ASSERT_GT(bytes.size(), 2u);
  // The first two bytes are skipped and the rest is read as UTF-16LE. The size check above also
  // keeps the subtraction from wrapping around.
  const std::string log = platform::ToUtf8(
      platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  const size_t ok = log.find("Extra_x64.lib installation & load succeed (in default folder)");
  const size_t failed = log.find("Extra_x64.lib installation & load failed (in default & alternative folder)");
  ASSERT_NE(ok, std::string::npos) << log;
  // The versions of the headers, which are those of the libraries mapped later.
  EXPECT_NE(log.find(av_version_info(), ok), std::string::npos) << log;
  EXPECT_NE(log.find("avcodec " + std::to_string(LIBAVCODEC_VERSION_MAJOR) + "."), std::string::npos);
  ASSERT_NE(failed, std::string::npos) << log;
  // Success must be logged first and failure second: the same child passes the start-up call and
  // fails only at first use.
  EXPECT_LT(ok, failed);
  EXPECT_NE(log.find("Decoder missing: hevc", failed), std::string::npos) << log;
}

TEST_F(CodecLibsTest, NoDecoderObjectAfterUnloading) {
  ASSERT_EQ(InstallAndLoadLib(), 0);
  { TAVcodec ok; }
  UnloadAVcodecLibs();
  UnloadAVcodecLibs();  // idempotent
  EXPECT_FALSE(AVcodecLibsUsable());
  try {
    // The constructor itself must throw once the libraries are unloaded. FAIL covers the case
    // where it returns normally.
    TAVcodec refused(true, nullptr);
    FAIL() << "made a decoder without libraries";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"AVcodec libraries not loaded");
    EXPECT_EQ(e.Operation, u"TAVcodec");
    EXPECT_EQ(e.Level, LOG_ERROR);
  }
  // Unloading is not final: a new install makes decoder objects possible again.
  ASSERT_EQ(InstallAndLoadLib(), 0);
  EXPECT_TRUE(AVcodecLibsUsable());
  TAVcodec again;
}

TEST_F(CodecLibsTest, MediaFoundationStateStays) {
  EXPECT_EQ(TMMF::MFStartup(), 0);
  TMMF::MFShutdown();
  EXPECT_EQ(TMMF::State(), 0);
}

}  // namespace
