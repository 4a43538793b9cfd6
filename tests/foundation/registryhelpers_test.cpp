/*
 * Exercises placeholder expansion in paths, the reading and writing of a name and path pair, and
 * the crash counters. The fixture puts the global RegistrySettings back to its defaults before and
 * after a test and then resets the registry store, so values written by one test do not reach the
 * next. The counter test compares the global in memory with the value read back from the store.
 */
#include "foundation/RegistryHelpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "settings/RegistrySettings.h"
#include "tests/common/test_env.h"

using platform::Registry;

namespace {

class RegistryHelpersTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    ztest::HermeticTest::SetUp();
    RegistrySettings = TRegistrySettings{};
  }
  void TearDown() override {
    RegistrySettings = TRegistrySettings{};
    platform::ResetRegistryStoreForTest();
    ztest::HermeticTest::TearDown();
  }
  // Reads through a Registry object of its own, so the value comes from the store and not from the
  // global.
  static int32_t StoredStat(const UnicodeString& name) {
    Registry reg;
    EXPECT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\Stats", false));
    return reg.ReadInteger(name);
  }
};

TEST_F(RegistryHelpersTest, UserAccountPlaceholder) {
  const UnicodeString user = GetUserProfileName();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(ExpandUserAccount(u"/home/<UserAccount>/OneDrive"), u"/home/" + user + u"/OneDrive");
  EXPECT_EQ(ExpandUserAccount(u"<UserAccount>/<UserAccount>"), user + u"/" + user);
  // The placeholder is matched with its exact case; other spellings stay in the path as they are.
  EXPECT_EQ(ExpandUserAccount(u"/home/<useraccount>/x"), u"/home/<useraccount>/x");
}

TEST_F(RegistryHelpersTest, NamePathPairs) {
  ui::TEdit name(nullptr), path(nullptr);
  int changes = 0;
  name.OnChange = [&](ui::TObject*) { ++changes; };
  const UnicodeString key = u"\\" + GetRegistryKey() + u"\\Cloud\\OneDrive";
  Registry reg;
  RegWriteNamePath(u"One Drive", u"/home/<UserAccount>/OneDrive", key, reg);
  // The write leaves reg without an open key, so the read below has to open the key itself.
  EXPECT_FALSE(reg.HasCurrentKey());
  RegReadNamePath(name, path, key, reg);
  EXPECT_EQ(name.Text(), u"One Drive");
  EXPECT_EQ(path.Text(), u"/home/<UserAccount>/OneDrive");
  EXPECT_EQ(changes, 1);
  // A key without values, and a missing key, empty both fields.
  ASSERT_TRUE(reg.CreateKey(u"\\" + GetRegistryKey() + u"\\Cloud\\Mega"));
  RegReadNamePath(name, path, u"\\" + GetRegistryKey() + u"\\Cloud\\Mega", reg);
  EXPECT_EQ(name.Text(), u"");
  EXPECT_EQ(path.Text(), u"");
  // Text is put back first; otherwise the empty result could be left over from the previous read.
  name.SetText(u"x");
  RegReadNamePath(name, path, u"\\" + GetRegistryKey() + u"\\Cloud\\kDrive", reg);
  EXPECT_EQ(name.Text(), u"");
}

TEST_F(RegistryHelpersTest, CrashCountersAreStoredAtOnce) {
  RegistrySettings.NumAppliCr = 4;
  IncAppCrashCount();
  EXPECT_EQ(RegistrySettings.NumAppliCr, 5);
  EXPECT_EQ(StoredStat(u"NumAppliCr"), 5);

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      // 8 threads times 25 calls make 200; one lost update would show as a smaller number.
      for (int i = 0; i < 25; ++i) IncThreadCrashCount();
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(RegistrySettings.NumThreadCr, 200);
  EXPECT_EQ(StoredStat(u"NumThreadCr"), 200);
}

}  // namespace
