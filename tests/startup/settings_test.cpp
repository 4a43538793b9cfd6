/*
 * Checks how the global settings record, its defaults and the registry store agree after loading,
 * saving, repair and reset. The fixture gives its tests a fixed locale and a temporary home, and
 * blanks the record before and after. A typical test loads once to fill an empty store, changes
 * the record and saves it or edits the store directly through the helpers, then loads again and
 * compares. Record and store are separate state, so many tests look at both.
 */
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/ThemesDraw.h"
#include "platform/registry.h"
#include "platform/secret.h"
#include "startup/PrepareDB.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using platform::Registry;

namespace {

// Sets an environment variable for the lifetime of the object and then puts the earlier state
// back. The name is kept as a bare pointer, so it must outlive the object; the string literals
// used here do.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    // Remembers whether the variable existed at all: one that was unset must be unset again, not
    // left behind as an empty string.
    had_ = old != nullptr;
    // Copied before setenv runs, because the text getenv points to may change or vanish once the
    // variable is overwritten.
    if (old) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The record, the environment and the secret are process-wide, so whatever a test changes in them
// has to be undone here or it reaches the next test.
class SettingsTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    ztest::WithPlainLog::SetUp();
    // The German locale goes with the LangDE that Golden expects, and HOME with its LastDestPath,
    // which is the same tmp() path.
    lang_ = std::make_unique<ScopedEnv>("LC_ALL", "de_DE.UTF-8");
    homeEnv_ = std::make_unique<ScopedEnv>("HOME", tmp().string());
    RegistrySettings = TRegistrySettings{};
  }
  void TearDown() override {
    // Lifted first, so that the rest of the cleanup does not run against a store that refuses
    // writes, even when a test ended early.
    platform::SetRegistryReadOnlyForTest(false);
    platform::ResetRegistryStoreForTest();
    // The proxy password lives outside the store, so resetting the store is not enough; one test
    // leaves a password set.
    platform::ClearSecret(u"ProxyPassword");
    RegistrySettings = TRegistrySettings{};
    // The variables are restored in reverse order of creation, and before the base class takes
    // down its own environment.
    homeEnv_.reset();
    lang_.reset();
    ztest::WithPlainLog::TearDown();
  }
  // Builds a path from the root. An empty sub gives the settings key itself with no trailing
  // backslash, and sub may be nested, as in Scan\CellHint.
  static UnicodeString Key(const UnicodeString& sub = {}) {
    return u"\\" + GetRegistryKey() + (sub.empty() ? UnicodeString() : u"\\" + sub);
  }
  void Load() {
    // Blanking the record first means that values seen afterwards come from this load and not from
    // what the test had left in memory. The assignment keeps the same object, so references to
    // RegistrySettings taken earlier stay valid.
    RegistrySettings = TRegistrySettings{};
    int32_t step = 10;
    RegistryLoadStep1(step);
  }
  // Every value below the settings key: "key<TAB>name<TAB>type<TAB>value", keys in creation
  // order, values before sub-keys.
  static void List(Registry& reg, const UnicodeString& path, const std::string& rel, std::vector<std::string>& out) {
    // ASSERT_TRUE needs a function returning void, which is why the lines go into out. On failure
    // it leaves this call alone, and the caller goes on with a shorter listing that then fails the
    // comparison.
    ASSERT_TRUE(reg.OpenKey(path, false));
    for (const UnicodeString& name : reg.GetValueNames()) {
      const auto type = reg.GetDataType(name);
      // For a value directly below the settings key rel is empty, so its line begins with a tab,
      // as Version does in Golden.
      std::string line = rel + "\t" + platform::ToUtf8(name) + "\t";
      // Integers print signed, so an unset window position reads -1. Binary values show their byte
      // count alone, and a type not handled here prints its number, which cannot match a Golden
      // line.
      if (type == platform::REG_DWORD) line += "DWORD\t" + std::to_string(reg.ReadInteger(name));
      else if (type == platform::REG_SZ) line += "SZ\t" + platform::ToUtf8(reg.ReadString(name));
      else if (type == platform::REG_BINARY) line += "BINARY\t" + std::to_string(reg.ReadBinary(name).size());
      else line += "type " + std::to_string(type);
      out.push_back(line);
    }
    for (const UnicodeString& sub : reg.GetKeyNames()) {
      // A separate object for the sub-key leaves reg open on its own key while the loop goes on.
      Registry child;
      // path stays rooted for opening while rel grows from the settings key for printing: Scan
      // first, then Scan\Video.
      List(child, path + u"\\" + sub, rel.empty() ? platform::ToUtf8(sub) : rel + "\\" + platform::ToUtf8(sub), out);
    }
  }
  static std::vector<std::string> Listing() {
    Registry reg;
    std::vector<std::string> out;
    List(reg, Key(), "", out);
    return out;
  }
  static void Write(const UnicodeString& group, const UnicodeString& name, int32_t v) {
    Registry reg;
    // Opened with creation allowed, so a test can also write to groups the program has not made,
    // such as Profiles\Photos. A failed assertion returns from the helper, not from the test that
    // called it.
    ASSERT_TRUE(reg.OpenKey(Key(group), true));
    reg.WriteInteger(name, v);
  }
  static void WriteText(const UnicodeString& group, const UnicodeString& name, const UnicodeString& v) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(group), true));
    reg.WriteString(name, v);
  }
  static void Delete(const UnicodeString& group, const UnicodeString& name) {
    Registry reg;
    // Here the group and the value must both exist; a misspelt name fails instead of letting a
    // test pass without having removed anything.
    ASSERT_TRUE(reg.OpenKey(Key(group), false));
    ASSERT_TRUE(reg.DeleteValue(name));
  }
  static int32_t Stored(const UnicodeString& group, const UnicodeString& name) {
    Registry reg;
    // EXPECT and not ASSERT, because this function returns a value. It reads the store afresh,
    // which shows that a repair was written and not just applied in memory.
    EXPECT_TRUE(reg.OpenKey(Key(group), false));
    return reg.ReadInteger(name);
  }

 private:
  // Held by pointer because the home variable needs tmp(), which is used after the base SetUp, and
  // because TearDown has to release them at a chosen moment.
  std::unique_ptr<ScopedEnv> lang_, homeEnv_;
};

// The defaults of every group, as the settings tables give them.
std::vector<std::string> Golden(const std::string& home) {
  // Compared as a whole vector, so order matters as much as content. The Scan values stand before
  // Scan\Video although the groups are loaded the other way round, since List prints a key's
  // values ahead of its sub-keys.
  return {
      "\tVersion\tSZ\t12.005 (x64)",
      "DBLite\tNextCheckDeleteCacheTooOld\tDWORD\t0",
      "DBLite\tDeleteCacheTooOldDays\tDWORD\t180",
      "Extensions\tImageDarkExt\tSZ\t.psp|.wmf|.dcp|.dds|.dib|.txr|.dcm|.ase|.cin|.emf|.exr|.fl3|.fxg|.hdr|.jxr|.kmz|"
      ".mnu|.mos|.pano|.pcd|.pdd|.pdp|.ple|.psb|.pxr|.rle|.sct|.shh|.sta|.u3d|.wdp|",
      "Extensions\tVideoDarkExt\tSZ\t",
      "Extensions\tAudioDarkExt\tSZ\t.mid|.midi|.adt|.adts|.aif|.aifc|.aiffs|.au|.ec3|.lpcm|.m3u|.m4b|.e4p|.rmi|.snd|"
      ".wax|.wpl|.x3f|",
      "Extensions\tTextDarkExt\tSZ\t",
      "Extensions\tDocDarkExt\tSZ\t",
      "Misc\tNumMaxThreadsX32\tDWORD\t24",
      "Misc\tNumMaxThreadsX64\tDWORD\t64",
      "Misc\tETDMM\tSZ\tPanasonic:DMC-FX12|",
      "Misc\tMapAddress\tSZ\thttps://www.google.com/maps?q={lat},{lon}",
      "Misc\tLangDll\tSZ\tLangDE",
      "Misc\tTheme\tSZ\tZKW Blue",
      "Misc\tSubFolderPrefix\tSZ\tGroup_",
      "Misc\tSubFolderDelimiter\tSZ\t{}",
      "Misc\tLastDestPath\tSZ\t" + home,
      "Misc\tLangSource_F\tDWORD\t4",
      "Misc\tWPDRetryDurationOnBusy\tDWORD\t2",
      "Misc\tLastCheckUpdate\tDWORD\t0",
      "Misc\tLastCheckUpdateVersion\tSZ\t",
      "Misc\tImageSizeMin\tDWORD\t8",
      "Misc\tImageFileSizeMax\tDWORD\t200000000",
      "Misc\tImageResolutionMax\tDWORD\t150000000",
      "Misc\tFileSizeSlowMin\tDWORD\t0",
      "Misc\tFileSizeSlowMax\tDWORD\t104857600",
      "Misc\tAppliTop\tDWORD\t-1",
      "Misc\tAppliLeft\tDWORD\t-1",
      "Misc\tAppliWidth\tDWORD\t-1",
      "Misc\tAppliHeight\tDWORD\t-1",
      "Misc\tProxyON\tDWORD\t0",
      "Misc\tProxyHost\tSZ\t",
      "Misc\tProxyPort\tDWORD\t8080",
      "Misc\tProxyUsername\tSZ\t",
      "Misc\tProxyPassword\tSZ\t",
      "Misc\tServerAddress1\tSZ\t",
      "Misc\tServerAddress2\tSZ\t",
      "Misc\tMsgKeyNotice\tSZ\tzkw.N7q2-Lh5c",
      "Misc\tMsgKeyCrash\tSZ\tzkw.C3x8-Vr1m",
      "Misc\tServiceNumberDebug\tSZ\t740319265518",
      "Misc\tServiceNumberInfo\tSZ\t740319265519",
      "Misc\tServiceNumberBanner\tSZ\t740319265520",
      "Misc\tSiteAddress\tSZ\t",
      "Misc\tReleaseNoteAddress\tSZ\t",
      "Misc\tThemeKey\tBINARY\t991",
      "CRC3\tFileSizeThreshold_1\tDWORD\t5000000",
      "CRC3\tCoverage100_1\tDWORD\t5",
      "CRC3\tFileSizeThreshold_2\tDWORD\t50000000",
      "CRC3\tCoverage100_2\tDWORD\t1",
      "CRC3\tListExtFileX\tSZ\t-",
      "CRC3\tListExtImage\tSZ\t+.jpg|.jxl|.tiff|.tif|.png|.jpf|.jp2|.jfk|.heic|.heif|.avif|.raw|.dng|.cr2|.cr3|.crw|"
      ".erf|.mrw|.orf|.rw2|.pef|.ptx|.sr2|.srf|.nef|.x3f|.kdc|.raf|.3fr|.rwl|",
      "CRC3\tListExtVideo\tSZ\t-",
      "CRC3\tListExtAudio\tSZ\t+.mp3|.wma|.ac3|.flac|.m4a|.mp2|.ogg|.opus|.amr|.wv|",
      "Viewer\tCacheNumFilesMax\tDWORD\t70",
      "Viewer\tCacheBytesMax\tDWORD\t200000000",
      "Viewer\tResize\tDWORD\t1",
      "Criteria\tSameRate100\tDWORD\t1",
      "Criteria\tSameBitrate100\tDWORD\t1",
      "Criteria\tSameDuration100\tDWORD\t1",
      "Criteria\tSameDimension100\tDWORD\t1",
      "Tips\tTipOnStarting1\tDWORD\t1",
      "Tips\tTipOn1stDoublon\tDWORD\t1",
      "Tips\tTipMinMaxPanels\tDWORD\t7",
      "Tips\tTipClicTabSearch\tDWORD\t10",
      "Tips\tTipMoveCell\tDWORD\t15",
      "Scan\tModeNFDV\tDWORD\t0",
      "Scan\tModeVFDV\tDWORD\t0",
      "Scan\tModeDFV\tDWORD\t0",
      "Scan\tIPCMD\tDWORD\t15000",
      "Scan\tIPCS\tDWORD\t5242880",
      "Scan\\Video\tS0ND\tDWORD\t95000",
      "Scan\\Video\tS1ND\tDWORD\t95000",
      "Scan\\Video\tS0NE\tDWORD\t400000",
      "Scan\\Video\tS1NE\tDWORD\t800000",
      "Scan\\Video\tS0NME\tDWORD\t30000",
      "Scan\\Video\tS1NME\tDWORD\t30000",
      "Scan\\Video\tSPKF\tDWORD\t950",
      "Scan\\Video\tSPRS\tDWORD\t1000",
      "Scan\\CellHint\tTimerOn\tDWORD\t1200",
      "Scan\\CellHint\tTimerOff\tDWORD\t8000",
      "Scan\\CellHint\tVideoStripeNum\tDWORD\t6",
      "Scan\\CellHint\tVideoStripeHeight\tDWORD\t60",
      "Scan\\CellHint\tVideoStripeHamDist\tDWORD\t12",
      "Scan\\CellHint\tVideoStripeHorizStretch\tDWORD\t75",
      "Enable\tSkipHiddenDir\tDWORD\t0",
      "Enable\tDbgCode\tDWORD\t0",
      "Enable\tHashAlgo\tDWORD\t4",
      "Enable\tCrc2Recopy\tDWORD\t1",
      "Enable\tET_Jpeg\tDWORD\t1",
      "Enable\tET_Raw\tDWORD\t1",
      "Enable\tET_Tiff\tDWORD\t1",
      "Enable\tJpegAlt\tDWORD\t0",
      "Enable\tMetadataAlgo\tDWORD\t1",
      "Enable\tNetEnumAlgo\tDWORD\t2",
      "Enable\tSDGRefresh\tDWORD\t7",
      "Enable\tEAPIHH\tDWORD\t0",
      "Enable\tAvcInstallDir\tDWORD\t0",
      "Enable\tVideoTutoForce\tDWORD\t0",
      "Enable\tNoIdentifySubGroupsIfMNSC\tDWORD\t1",
      "Enable\tThumbCachePhoto\tDWORD\t2",
      "Enable\tThumbCacheVideo\tDWORD\t2",
      "Enable\tThumbCacheAudio\tDWORD\t2",
      "Enable\tThumbMethodImage\tDWORD\t2",
      "Enable\tThumbMethodVideo\tDWORD\t2",
      "Enable\tThumbMethodAudio\tDWORD\t2",
      "Enable\tAS2S\tDWORD\t1",
      "Enable\tSC2S\tDWORD\t0",
      "Enable\tS2S\tDWORD\t1",
      "Enable\tDebug\tDWORD\t0",
      "Enable\tEF\tDWORD\t0",
      "Enable\tSTP\tDWORD\t1",
      "Stats\tSNDFUS\tDWORD\t0",
      "Stats\tNumStarts\tDWORD\t0",
      "Stats\tNumAppliCr\tDWORD\t0",
      "Stats\tNumThreadCr\tDWORD\t0",
      "NetServ\tPort\tDWORD\t445",
      "NetServ\tNumThMin\tDWORD\t127",
      "NetServ\tNumThMax\tDWORD\t2114",
      "NetServ\tTimeoutMin\tDWORD\t300",
      "NetServ\tTimeoutMax\tDWORD\t500",
      "NetServ\tCMin\tDWORD\t16",
      "NetServ\tCMax\tDWORD\t30",
      "NetServ\tScanOnStart\tDWORD\t1",
      "NetServ\tEnumNet\tDWORD\t1",
      "NetServ\tEnumIpScan\tDWORD\t1",
      "NetServ\tEnumNetWaitFor\tDWORD\t0",
      "NetServ\tEnumIpScanWaitFor\tDWORD\t0",
      "NetServ\tEnumManualHostNames\tSZ\t",
      "NetServ\tPeriodDiscov\tDWORD\t0",
  };
}

TEST_F(SettingsTest, FirstLoadWritesEveryDefault) {
  int32_t step = 10;
  RegistryLoadStep1(step);
  EXPECT_EQ(step, 12);  // the load, then the save inside it
  EXPECT_TRUE(RegistrySettings.DefaultsApplied);
  EXPECT_EQ(Listing(), Golden(tmp().string()));
  // The save is nested in the load: step 11 opens, step 12 opens and ends, then step 11 ends.
  // These lines are counted before the second load, which starts from 10 again and would log the
  // same numbers.
  EXPECT_EQ(LogCount("Begin Step 11"), 1u);
  EXPECT_EQ(LogCount("Begin Step 12"), 1u);
  EXPECT_EQ(LogCount("End Step 12"), 1u);
  EXPECT_EQ(LogCount("End Step 11"), 1u);
  // The record holds the same values.
  const TRegistrySettings& r = RegistrySettings;
  EXPECT_EQ(r.STP, 1);
  EXPECT_EQ(r.ETDMM, "Panasonic:DMC-FX12|");
  EXPECT_EQ(r.LangDll, u"LangDE");
  EXPECT_EQ(r.NumThMax, 2114);
  EXPECT_EQ(r.Version, u"12.005 (x64)");
  // A second load reads them back without any repair.
  const std::vector<std::string> before = Listing();
  Load();
  EXPECT_FALSE(RegistrySettings.DefaultsApplied);
  // Comparing the full listing shows that a load of intact settings leaves the stored values as
  // they were.
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(RegistrySettings.S1NE, 800000);
  EXPECT_EQ(RegistrySettings.ListExtAudio, u"+.mp3|.wma|.ac3|.flac|.m4a|.mp2|.ogg|.opus|.amr|.wv|");
  // The log is counted from the start of the test, so filling an empty store does not log a reload
  // either.
  EXPECT_EQ(LogCount("Reloading default registry"), 0u);
}

TEST_F(SettingsTest, SavedChangesLoadBack) {
  Load();
  TRegistrySettings& r = RegistrySettings;
  r.Theme = u"Dark \u65e5\u672c";
  r.NumStarts = 42;
  r.STP = 5;
  r.ETDMM = "Canon:EOS|";
  // Added out of order on purpose. The list comes back as backup, NAS, which is an order ignoring
  // case: by character code N (78) would come before b (98).
  r.EnumManualHostNames.Add(u"NAS");
  r.EnumManualHostNames.Add(u"backup");
  // Set in the record but saved as an empty text, so the next load yields an empty password.
  r.ProxyPassword = u"never stored";
  int32_t step = 0;
  RegistrySaveStep1(step);
  Load();
  EXPECT_EQ(r.Theme, u"Dark \u65e5\u672c");
  EXPECT_EQ(r.NumStarts, 42);
  EXPECT_EQ(r.STP, 5);
  EXPECT_EQ(r.ETDMM, "Canon:EOS|");
  ASSERT_EQ(r.EnumManualHostNames.Count(), 2);
  EXPECT_EQ(r.EnumManualHostNames[0], u"backup");
  EXPECT_EQ(r.EnumManualHostNames[1], u"NAS");
  EXPECT_EQ(r.ProxyPassword, u"");
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(Key(u"NetServ"), false));
  // One name per line, with a line end after the last one too.
  EXPECT_EQ(reg.ReadString(u"EnumManualHostNames"), u"backup\r\nNAS\r\n");
  ASSERT_TRUE(reg.OpenKey(Key(u"Misc"), false));
  EXPECT_EQ(reg.ReadString(u"ProxyPassword"), u"");
}

TEST_F(SettingsTest, HandEditedValues) {
  Load();
  // 259 is 256 + 3 and loads as 3: the field keeps the low byte.
  Write(u"Enable", u"STP", 259);
  // Five lines give two names: the empty and the blank line are dropped, a bare \n ends a line as
  // \r\n does, and NAS is a duplicate of nas, whose first spelling stays.
  WriteText(u"NetServ", u"EnumManualHostNames", u"nas\r\n\r\n   \r\nBox\nNAS\r\n");
  Delete(u"Misc", u"Theme");
  {
    Registry reg;
    // Extensions holds nothing but texts, so even the loss of the whole group leads to empty
    // values and no repair.
    ASSERT_TRUE(reg.DeleteKey(Key(u"Extensions")));
  }
  Load();
  const TRegistrySettings& r = RegistrySettings;
  EXPECT_EQ(r.STP, 3);
  ASSERT_EQ(r.EnumManualHostNames.Count(), 2);
  EXPECT_EQ(r.EnumManualHostNames[0], u"Box");
  EXPECT_EQ(r.EnumManualHostNames[1], u"nas");
  EXPECT_EQ(r.Theme, u"");  // a missing text is empty, no repair
  EXPECT_EQ(r.ImageDarkExt, "");
  EXPECT_EQ(r.AudioDarkExt, "");
  EXPECT_FALSE(r.DefaultsApplied);
  EXPECT_EQ(LogCount("Reloading default registry"), 0u);
}

TEST_F(SettingsTest, AMissingIntegerRepairsItsGroupOnly) {
  Load();
  Write(u"Stats", u"NumStarts", 5);
  Write(u"Stats", u"NumAppliCr", 3);
  WriteText(u"Misc", u"Theme", u"Kept");
  Write(u"NetServ", u"Port", 139);
  Delete(u"Stats", u"NumStarts");
  Load();
  const TRegistrySettings& r = RegistrySettings;
  EXPECT_EQ(r.NumStarts, 0);
  // This value was present as 3, yet it is back to 0: one missing integer resets its whole group.
  EXPECT_EQ(r.NumAppliCr, 0);
  EXPECT_EQ(r.Theme, u"Kept");
  EXPECT_EQ(r.Port, 139);
  // The flag stands for a full reset; repairing a single group leaves it false.
  EXPECT_FALSE(r.DefaultsApplied);
  EXPECT_EQ(Stored(u"Stats", u"NumStarts"), 0);
  EXPECT_EQ(Stored(u"Stats", u"NumAppliCr"), 0);
  EXPECT_EQ(LogCount("Reloading default registry group"), 1u);
  EXPECT_EQ(LogCount("Stats\\NumStarts"), 1u);

  // A mistyped integer and a missing group with integers do the same.
  WriteText(u"Enable", u"HashAlgo", u"2");
  Write(u"Enable", u"ET_Raw", 0);
  {
    Registry reg;
    ASSERT_TRUE(reg.DeleteKey(Key(u"Scan\\CellHint")));
  }
  // Marks the parent key. Scan and Scan\CellHint are separate groups, so repairing the child must
  // leave this 1 alone.
  Write(u"Scan", u"ModeDFV", 1);
  Load();
  EXPECT_EQ(r.HashAlgo, 4);
  EXPECT_EQ(r.ET_Raw, 1);
  EXPECT_EQ(r.TimerOff, 8000);
  EXPECT_EQ(r.ModeDFV, 1);
  EXPECT_EQ(Stored(u"Scan\\CellHint", u"TimerOn"), 1200);
  // The count runs on through the test: one repair from Stats above, then Enable and
  // Scan\CellHint.
  EXPECT_EQ(LogCount("Reloading default registry group"), 3u);
}

TEST_F(SettingsTest, AnotherVersionResetsTheGroupsAndKeepsOtherSubKeys) {
  Load();
  Write(u"Stats", u"NumStarts", 9);
  // Profiles, Crash and Controls are not among SettingsGroups, so the reset must pass them by
  // although they lie below the same settings key.
  Write(u"Profiles\\Photos", u"Mode", 2);
  Write(u"Crash\\BlackList", u"/a.jpg\tsize=1", 1);
  WriteText(u"Controls", u"cbFileName", u"1");
  // The empty group addresses the settings key itself, where Version is stored. A version
  // differing from the program's is what sets off the full reset.
  WriteText(u"", u"Version", u"11.900 (x64)");
  Load();
  EXPECT_TRUE(RegistrySettings.DefaultsApplied);
  EXPECT_EQ(RegistrySettings.NumStarts, 0);
  EXPECT_EQ(Stored(u"Stats", u"NumStarts"), 0);
  EXPECT_EQ(Stored(u"Profiles\\Photos", u"Mode"), 2);
  EXPECT_EQ(Stored(u"Crash\\BlackList", u"/a.jpg\tsize=1"), 1);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
  EXPECT_EQ(reg.ReadString(u"cbFileName"), u"1");
  ASSERT_TRUE(reg.OpenKey(Key(), false));
  EXPECT_EQ(reg.ReadString(u"Version"), u"12.005 (x64)");
  // The group repair message begins with the same words, so a count of one also rules out a group
  // repair beside the full reset.
  EXPECT_EQ(LogCount("Reloading default registry"), 1u);
}

TEST_F(SettingsTest, ResetTipsAndTheTwoDefaultLayers) {
  Load();
  TRegistrySettings& r = RegistrySettings;
  r.TipOnStarting1 = 0;
  r.TipOn1stDoublon = 0;
  r.TipMinMaxPanels = 0;
  r.TipClicTabSearch = 0;
  // 0 and -1 are treated differently: ResetTips(false) brings back tips that stand at 0 but leaves
  // -1, and ResetTips(true) resets that one too.
  r.TipMoveCell = -1;
  ResetTips(false);
  EXPECT_EQ(std::vector<int32_t>({r.TipOnStarting1, r.TipOn1stDoublon, r.TipMinMaxPanels, r.TipClicTabSearch, r.TipMoveCell}),
            std::vector<int32_t>({1, 1, 7, 10, -1}));
  ResetTips(true);
  EXPECT_EQ(r.TipMoveCell, 15);

  r.NumStarts = 7;
  r.Port = 1;
  r.LangDll = u"LangFR";
  r.DbgCode = 2749;
  r.Theme = u"Other";
  r.TipMoveCell = -1;
  r.HashAlgo = 1;
  // Cleared because the first load had set it; otherwise the check below would pass without the
  // call doing anything.
  r.DefaultsApplied = false;
  // With false the counters, port, language and debug code survive, while theme, tips and hash
  // choice go back to their defaults. The call with true resets the surviving four as well.
  SetDefaultRegistryValues(false);  // bParamsDefault
  EXPECT_TRUE(r.DefaultsApplied);
  EXPECT_EQ(r.NumStarts, 7);
  EXPECT_EQ(r.Port, 1);
  EXPECT_EQ(r.LangDll, u"LangFR");
  EXPECT_EQ(r.DbgCode, 2749);
  EXPECT_EQ(r.Theme, u"ZKW Blue");
  EXPECT_EQ(r.TipMoveCell, 15);
  EXPECT_EQ(r.HashAlgo, 4);
  SetDefaultRegistryValues(true);  // bParamsDefaultLowLevel
  EXPECT_EQ(r.NumStarts, 0);
  EXPECT_EQ(r.Port, 445);
  EXPECT_EQ(r.LangDll, u"LangDE");
  EXPECT_EQ(r.DbgCode, 0);
}

TEST_F(SettingsTest, AStoreThatRefusesWritesLeavesTheDefaultsInMemory) {
  { Registry reg; }  // the store exists, empty
  // Switched on after the store has been created, so that it is the writing of the defaults that
  // fails and not the creation of the store.
  platform::SetRegistryReadOnlyForTest(true);
  int32_t step = 0;
  RegistryLoadStep1(step);
  const TRegistrySettings& r = RegistrySettings;
  EXPECT_EQ(r.Version, u"12.005 (x64)");
  EXPECT_EQ(r.TimerOn, 1200);
  EXPECT_EQ(r.NumThMin, 127);
  EXPECT_EQ(LogCount("Registry store failed"), 1u);
  // Counting from 0 makes the load step 1. Its end line shows that the load ran to completion
  // despite the failed write.
  EXPECT_EQ(LogCount("End Step 1"), 1u);
  platform::SetRegistryReadOnlyForTest(false);
  Registry reg;
  // Not even the settings key was left behind by the refused save.
  EXPECT_FALSE(reg.KeyExists(Key()));
}

TEST_F(SettingsTest, DamagedStoreIsReportedOnceTheLogExists) {
  fs::create_directories(home() / "config");
  // Put in place before the first load: 4096 bytes of 0x01 where the store file belongs. The load
  // has to set the file aside, log that once and go on with defaults as for a new store.
  ztest::WriteFileBytes(home() / "config" / "registry.db", std::string(4096, '\x01'));
  Load();
  EXPECT_EQ(LogCount("registry.db.damaged-"), 1u);
  EXPECT_TRUE(RegistrySettings.DefaultsApplied);
}

TEST_F(SettingsTest, AStoredProxyPasswordMovesOutOfTheStore) {
  Load();
  const UnicodeString secret = u"Pr0xy-S3cret-\u00e9";
  // Plants the password in the store as plain text; the following load must hand it to
  // GetProxyPassword and empty the stored value.
  WriteText(u"Misc", u"ProxyPassword", secret);
  Load();
  EXPECT_EQ(RegistrySettings.ProxyPassword, u"");
  EXPECT_EQ(GetProxyPassword(), secret);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(Key(u"Misc"), false));
  EXPECT_EQ(reg.ReadString(u"ProxyPassword"), u"");
  int32_t step = 0;
  // A save follows the move, to show that it does not write the password back.
  RegistrySaveStep1(step);
  const std::string utf8 = platform::ToUtf8(secret);
  const RawBytes wide = platform::ToUtf16LEBytes(secret);
  const std::string utf16(wide.begin(), wide.end());
  // 12 characters at 2 bytes each make 24 bytes. Stopping before the accented letter leaves the
  // same ASCII part to search for in both encodings.
  const std::string ascii16 = std::string(utf16.data(), 12 * 2);  // "Pr0xy-S3cret" alone
  for (const fs::path& f : {home() / "config" / "registry.db", home() / "config" / "registry.db-wal",
                            tmp() / "w" / "Logs.dat"}) {
    SCOPED_TRACE(f.string());
    // The raw bytes are searched because an emptied value can linger in the database file or its
    // write-ahead log. A file that does not exist counts as empty.
    const std::string bytes = fs::exists(f) ? ztest::ReadFileBytes(f) : std::string();
    EXPECT_EQ(bytes.find(utf8.substr(0, 12)), std::string::npos);
    EXPECT_EQ(bytes.find(ascii16), std::string::npos);
  }
  SetProxyPassword(u"other");
  EXPECT_EQ(GetProxyPassword(), u"other");
}

TEST_F(SettingsTest, CacheStartTakesTheChecksumSettings) {
  Load();
  // Changed in the record without a save, so the values below prove that the record is read and
  // not the store.
  RegistrySettings.HashAlgo = 2;
  RegistrySettings.Coverage100_2 = 3;
  const sChecksumSettings s = ChecksumSettingsFromRecord();
  EXPECT_EQ(s.HashAlgo, 2);
  EXPECT_EQ(s.FileSizeThreshold1, 5000000);
  EXPECT_EQ(s.Coverage1, 5);
  EXPECT_EQ(s.FileSizeThreshold2, 50000000);
  EXPECT_EQ(s.Coverage2, 3);
  EXPECT_EQ(s.ListExtFileX, u"-");
  EXPECT_EQ(s.ListExtImage.substr(0, 6), u"+.jpg|");
  EXPECT_EQ(s.ListExtVideo, u"-");
  EXPECT_EQ(s.ListExtAudio.substr(0, 6), u"+.mp3|");
}

TEST(SettingsGroups, LoadAndSaveOrder) {
  // Scan comes after its two sub-keys. Version is absent because it lies directly below the
  // settings key and belongs to no group.
  EXPECT_EQ(SettingsGroups(),
            (std::vector<UnicodeString>{u"DBLite", u"Extensions", u"Misc", u"CRC3", u"Viewer", u"Criteria", u"Tips",
                                        u"Scan\\Video", u"Scan\\CellHint", u"Scan", u"Enable", u"Stats", u"NetServ"}));
}

}  // namespace

TEST_F(SettingsTest, ThemeKeyMissingOrEmptyReadsAsTheDefaultWithoutRepair) {
  Load();
  EXPECT_EQ(RegistrySettings.ThemeKey, DefaultThemePictureKey());
  // Compares addresses: while the record holds a key, ThemePictureKey returns the record's own
  // field and not a copy.
  EXPECT_EQ(&ThemePictureKey(), &RegistrySettings.ThemeKey);
  Delete(u"Misc", u"ThemeKey");
  // Serves as a marker: a repair of Misc would have turned this back to the default theme.
  WriteText(u"Misc", u"Theme", u"Dark");
  Load();
  EXPECT_EQ(RegistrySettings.ThemeKey, DefaultThemePictureKey());
  EXPECT_EQ(RegistrySettings.Theme, u"Dark") << "the group was not put back to its defaults";
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Misc"), false));
    // The default was supplied in memory and not written back, unlike a missing integer.
    EXPECT_FALSE(reg.ValueExists(u"ThemeKey"));
    // A value that is present but has no bytes takes the same path as a missing one.
    reg.WriteBinary(u"ThemeKey", RawBytes{});
  }
  Load();
  EXPECT_EQ(RegistrySettings.ThemeKey, DefaultThemePictureKey());
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Misc"), false));
    // Three bytes are taken as they stand, so a key of another length than the default is not
    // replaced.
    reg.WriteBinary(u"ThemeKey", RawBytes{1, 2, 3});
  }
  Load();
  EXPECT_EQ(RegistrySettings.ThemeKey, std::string("\x01\x02\x03"));
  EXPECT_EQ(ThemePictureKey(), std::string("\x01\x02\x03"));
  // With the field emptied after loading, ThemePictureKey itself falls back to the default, so
  // callers do not get an empty key.
  RegistrySettings.ThemeKey.clear();
  EXPECT_EQ(ThemePictureKey(), DefaultThemePictureKey());
}
