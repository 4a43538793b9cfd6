#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "media/AVcodec.h"
#include "media/AVcodecLibs.h"
#include "tests/common/test_env.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/avutil.h>
}

namespace {

class CodecLibsTest : public ztest::WithPlainLog {
 protected:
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
  SetDecoderLookup([](const char* name) { return std::string(name) != "hevc"; });
  EXPECT_EQ(InstallAndLoadLib(), 126);
  const std::string log = LogText();
  EXPECT_NE(log.find("Extra_x64.lib installation & load failed (in default & alternative folder)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Decoder missing: hevc"), std::string::npos);
  EXPECT_EQ(log.find("succeed"), std::string::npos);
}

TEST_F(CodecLibsTest, NoDecoderObjectAfterUnloading) {
  ASSERT_EQ(InstallAndLoadLib(), 0);
  { TAVcodec ok; }
  UnloadAVcodecLibs();
  UnloadAVcodecLibs();  // idempotent
  EXPECT_FALSE(AVcodecLibsUsable());
  try {
    TAVcodec refused(true, nullptr);
    FAIL() << "made a decoder without libraries";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"AVcodec libraries not loaded");
    EXPECT_EQ(e.Operation, u"TAVcodec");
    EXPECT_EQ(e.Level, LOG_ERROR);
  }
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
