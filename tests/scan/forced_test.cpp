// Forced pairs on the settings store.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/ProgramFolders.h"
#include "platform/registry.h"
#include "scan/ForceSimilarity.h"
#include "scan_fixture.h"

namespace {

using scantest::TWorld;

// The registry store outlives a single test, so it is emptied on both sides: before, against pairs
// left by others, and after, so none reach the next test. The base class is set up first and torn
// down last, which keeps both resets inside its environment.
class ForcedPairs : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    platform::ResetRegistryStoreForTest();
  }
  void TearDown() override {
    platform::ResetRegistryStoreForTest();
    HermeticTest::TearDown();
  }
  // Clears the 16 key bytes and then sets the given offset and value pairs, so offsets must stay
  // below 16.
  static void SetKey(TScanItem* i, std::initializer_list<std::pair<int, uint8_t>> bytes) {
    std::memset(i->Row.PathHash, 0, 16);
    for (auto [at, v] : bytes) i->Row.PathHash[at] = v;
  }
  // Reads the value names straight from the store through a list that has loaded no pairs, so
  // names that are no pairs are returned too.
  std::vector<UnicodeString> Names() {
    std::vector<UnicodeString> n;
    TForceSimilarityList(false).GetValueNames(n);
    return n;
  }
};

TEST_F(ForcedPairs, ValueNamesOfKeyPairs) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/f", u"a", 1);
  TScanItem* b = w.Add(u"/f", u"b", 1);
  SetKey(a, {{0, 1}});
  SetKey(b, {{8, 1}});
  const UnicodeString name = TForceSimilarityList::ValueName(a->Row.PathHash, b->Row.PathHash);
  // Key a has bytes 0-7 equal to 1 and key b has them 0, so the larger, a, comes first. Its byte 0
  // ends up as the last digits of the first 32, while b's byte 8 lands in the middle of the second
  // 32.
  EXPECT_EQ(name, UnicodeString(31, u'0') + u"1" + UnicodeString(15, u'0') + u"1" + UnicodeString(16, u'0'));
  EXPECT_EQ(TForceSimilarityList::ValueName(b->Row.PathHash, a->Row.PathHash), name);
  SetKey(b, {{0, 1}});
  const UnicodeString same = TForceSimilarityList::ValueName(a->Row.PathHash, b->Row.PathHash);
  EXPECT_EQ(same.substr(0, 32), same.substr(32));
  // The key text reads the key as a little-endian number: as the item's own hex text.
  TScanItem* c = w.Add(u"/some", u"file.jpg", 1);
  EXPECT_EQ(TForceSimilarityList::KeyText(c->Row.PathHash), c->GetKeyHex());
  // Bytes 0-7 decide before bytes 8-15, each as an unsigned number.
  SetKey(a, {{7, 0x80}});
  SetKey(b, {{0, 0xFF}, {15, 0xFF}});
  // a holds 0x80 in byte 7, so its first half is the larger one only when read without a sign; b's
  // 0xFF in byte 15 must not matter.
  EXPECT_EQ(TForceSimilarityList::ValueName(a->Row.PathHash, b->Row.PathHash).substr(0, 32),
            TForceSimilarityList::KeyText(a->Row.PathHash));
}

TEST_F(ForcedPairs, AddRemoveClearAndLoad) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/f", u"a.jpg", 1);
  TScanItem* b = w.Add(u"/f", u"b.jpg", 2);
  TScanItem* c = w.Add(u"/f", u"c.jpg", 3);
  {
    TForceSimilarityList empty(true);
    EXPECT_TRUE(empty.Empty());
    platform::Registry reg(platform::RegAccess::Read);
    EXPECT_TRUE(reg.KeyExists(GetRegistryKey() + u"\\ForceSimilarity"));
  }
  // Takes its snapshot while the store is still empty, which the Contains check below relies on.
  TForceSimilarityList list(true);
  // Lists of different lengths write nothing.
  EXPECT_EQ(list.AddPairs(u"T", {a, b, c}, {b, c}), u"T");
  EXPECT_TRUE(Names().empty());
  const UnicodeString text = list.AddPairs(u"", {a}, {b});
  const UnicodeString name = TForceSimilarityList::ValueName(a->Row.PathHash, b->Row.PathHash);
  EXPECT_EQ(text, a->ToLogText(2) + u" " + b->ToLogText(2) + u" -> " + name + u"\r\n");
  EXPECT_FALSE(list.Contains(*a, *b));  // the snapshot does not change
  TForceSimilarityList later(true);
  EXPECT_TRUE(later.Contains(*a, *b));
  EXPECT_TRUE(later.Contains(*b, *a));
  EXPECT_FALSE(later.Contains(*a, *c));
  EXPECT_TRUE(TForceSimilarityList(false).Empty());  // not loaded
  // The pair is given in reverse order and is found all the same. The removal changes both the
  // store and this list's own snapshot.
  EXPECT_EQ(later.RemovePair(*b, *a), name);
  EXPECT_FALSE(later.Contains(*a, *b));
  EXPECT_TRUE(Names().empty());
  list.AddPairs(u"", {a, a}, {b, c});
  EXPECT_EQ(Names().size(), 2u);
  // This list was loaded before the last two pairs were written, so Clear has to empty the store
  // itself and not just the pairs the list knows.
  later.Clear();
  EXPECT_TRUE(Names().empty());
  TForceSimilarityList afterClear(true);
  EXPECT_TRUE(afterClear.Empty());
  platform::Registry reg(platform::RegAccess::Read);
  EXPECT_TRUE(reg.KeyExists(GetRegistryKey() + u"\\ForceSimilarity"));
}

TEST_F(ForcedPairs, ForeignNamesAreIgnoredAndHexCaseDoesNotMatter) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/f", u"a.jpg", 1);
  TScanItem* b = w.Add(u"/f", u"b.jpg", 2);
  const UnicodeString name = TForceSimilarityList::ValueName(a->Row.PathHash, b->Row.PathHash);
  {
    platform::Registry reg(platform::RegAccess::All);
    ASSERT_TRUE(reg.OpenKey(GetRegistryKey() + u"\\ForceSimilarity", true));
    // Only this value names a pair. The others fail by form: plain text, 63 digits instead of 64,
    // and 64 characters with a G among them.
    reg.WriteInteger(AnsiLowerCase(name), 0);
    reg.WriteInteger(u"not a pair", 0);
    reg.WriteInteger(UnicodeString(63, u'A'), 0);
    reg.WriteInteger(UnicodeString(63, u'A') + u"G", 0);
  }
  TForceSimilarityList list(true);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_TRUE(list.Contains(*a, *b));
  EXPECT_EQ(Names().size(), 4u);
  // The value was stored in lower case, yet the name returned is the one ValueName builds.
  EXPECT_EQ(list.RemovePair(*a, *b), name);
  EXPECT_EQ(Names().size(), 3u);  // the store's names ignore case
}

}  // namespace
