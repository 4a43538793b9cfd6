// The settings record on its own: its defaults come from what the loader is handed, and a load
// reports what it found without the layers above it.
#include "settings/RegistrySettings.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/common/test_env.h"

namespace {

UnicodeString HandedLang() { return u"LangXX"; }
const AnsiString& HandedThemeKey() {
  static const AnsiString key = "k3y";
  return key;
}
const TSettingsDefaults kHanded{&HandedLang, &HandedThemeKey};
const UnicodeString kKey = u"\\Software\\RecordTest";

class SettingsRecord : public ztest::HermeticTest {
 protected:
  void TearDown() override {
    platform::ResetRegistryStoreForTest();
    ztest::HermeticTest::TearDown();
  }
  static void WriteText(const UnicodeString& group, const UnicodeString& name, const UnicodeString& text) {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey + u"\\" + group, false));
    reg.WriteString(name, text);
  }
  static int32_t Stored(const UnicodeString& group, const UnicodeString& name) {
    platform::Registry reg;
    return reg.OpenKey(kKey + u"\\" + group, false) ? reg.ReadInteger(name) : -1;
  }
};

TEST_F(SettingsRecord, DefaultsComeFromWhatTheLoaderIsHanded) {
  TRegistrySettings full;
  ApplySettingsDefaults(full, true, kHanded);
  EXPECT_EQ(full.Version, u"12.005 (x64)");
  EXPECT_EQ(full.LangDll, u"LangXX");
  EXPECT_EQ(full.ThemeKey, "k3y");
  EXPECT_EQ(full.Port, 445);
  EXPECT_TRUE(full.DefaultsApplied);

  // The ordinary layer alone keeps the full layer's values (the language file) and puts back the
  // others (the theme key, the theme).
  TRegistrySettings ordinary;
  ordinary.LangDll = u"Kept";
  ordinary.Port = 139;
  ordinary.ThemeKey = "old";
  ordinary.Theme = u"Other";
  ApplySettingsDefaults(ordinary, false, kHanded);
  EXPECT_EQ(ordinary.LangDll, u"Kept");
  EXPECT_EQ(ordinary.Port, 139);
  EXPECT_EQ(ordinary.ThemeKey, "k3y");
  EXPECT_EQ(ordinary.Theme, u"ZKW Blue");
}

TEST_F(SettingsRecord, LoadTellsMissingOtherVersionAndRepairedGroups) {
  std::vector<TSettingsGroupReset> resets;
  TRegistrySettings r;
  EXPECT_EQ(LoadSettings(kKey, r, kHanded, resets), TStoredSettings::Missing);
  EXPECT_TRUE(resets.empty());

  TRegistrySettings saved;
  ApplySettingsDefaults(saved, true, kHanded);
  saved.NumStarts = 7;
  saved.Theme = u"ZKW Night";
  SaveSettings(kKey, saved);
  TRegistrySettings back;
  ASSERT_EQ(LoadSettings(kKey, back, kHanded, resets), TStoredSettings::Loaded);
  EXPECT_TRUE(resets.empty());
  EXPECT_EQ(back.NumStarts, 7);
  EXPECT_EQ(back.Theme, u"ZKW Night");
  EXPECT_EQ(back.LangDll, u"LangXX");
  EXPECT_FALSE(back.DefaultsApplied);

  // A mistyped integer: its group back to the defaults, written back, and reported once.
  WriteText(u"Stats", u"NumStarts", u"seven");
  TRegistrySettings repaired;
  ASSERT_EQ(LoadSettings(kKey, repaired, kHanded, resets), TStoredSettings::Loaded);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].Group, u"Stats");
  EXPECT_EQ(resets[0].Value, u"NumStarts");
  EXPECT_FALSE(resets[0].Why.empty());
  EXPECT_EQ(repaired.NumStarts, 0);
  EXPECT_EQ(repaired.Theme, u"ZKW Night");
  EXPECT_EQ(Stored(u"Stats", u"NumStarts"), 0);

  // Another version: nothing is read into the record.
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    reg.WriteString(u"Version", u"11.000 (x64)");
  }
  resets.clear();
  TRegistrySettings untouched;
  EXPECT_EQ(LoadSettings(kKey, untouched, kHanded, resets), TStoredSettings::OtherVersion);
  EXPECT_TRUE(untouched.Theme.empty());
  EXPECT_EQ(untouched.NumStarts, 0);
}

}  // namespace
