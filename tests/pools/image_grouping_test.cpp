// The image pool's grouping of one batch from synthetic signature words: identical words group
// at every level, a copy that matches only through a turned variant groups only with the
// variants, a negative only with the negative option, and the quick pre-check on word 1 holds
// back only the test without either option.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pools/ScanFileImage.h"
#include "scan/Criteria.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "tests/scan/scan_fixture.h"

namespace {

using TWords = std::array<uint64_t, 10>;

TWords Words(uint64_t seed) {
  TWords w{};
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& v : w) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v = x;
  }
  w[0] = 0x00FF00FF00FF00FFull;  // one histogram for all: the histogram test never decides
  return w;
}

struct sCase {
  const char* name;
  bool rotSym, negative;
  std::set<std::set<std::string>> groups;
};

}  // namespace

TEST(ImageGrouping, SyntheticWordsAgainstTheOptionsAndLevels) {
  const TWords a = Words(1);
  TWords same = a;
  // Word 1 far from a's: only the pre-check tells it apart.
  TWords farQuick = a;
  farQuick[1] = ~a[1];
  // Its own picture, but each one's turned variant is the other's DCT map.
  TWords turned = Words(2);
  TWords a2 = a;
  for (int k = 5; k <= 9; ++k) {
    turned[size_t(k)] = a[3];
    a2[size_t(k)] = turned[3];
  }
  turned[1] = a[1];
  // The negative: the DCT sign map inverted, everything else its own.
  TWords negative = Words(3);
  negative[3] = ~a[3];
  negative[4] = ~a[4];
  negative[1] = a[1];
  const TWords other = Words(4);

  const sCase cases[] = {
      {"plain", false, false, {{"a", "same"}}},
      {"variants", true, false, {{"a", "same", "farquick", "turned"}}},
      // The pre-check is the plain test's alone: with either option every pair is tested.
      {"negative", false, true, {{"a", "same", "farquick", "negative"}}},
      {"both", true, true, {{"a", "same", "farquick", "turned", "negative"}}},
  };
  for (int32_t level = 0; level <= 5; ++level) {
    for (const sCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " level " << level);
      sCriteria crit;
      crit.SetAllOff();
      crit.Mode = 1;
      crit.Images = 1;
      crit.Sensibility = level;
      crit.ImageIncludeRotSym = c.rotSym;
      crit.ImageIncludeNegative = c.negative;
      crit.CalculateConstants();
      TScan search(sScanParams{}, crit);
      nsScan::TScanFileImage pool(&search, 1);
      TGroopPoolDevice* device = pool.AddDevice(u"0-/", 1, false);
      std::vector<TScanItem*> batch;
      std::map<const TScanItem*, std::string> names;
      const std::vector<std::pair<std::string, TWords>> items = {
          {"a", a2}, {"same", same}, {"farquick", farQuick}, {"turned", turned}, {"negative", negative}, {"other", other}};
      for (const auto& [name, words] : items) {
        sFindData d;
        d.FileName = platform::FromUtf8(name + ".png");
        d.SizeLow = 1000;
        sFoundFile f;
        f.Folder = u"/pictures";
        f.FindData = &d;
        auto* item = new TScanItem(device, f);
        device->Items.push_back(item);
        ASSERT_TRUE(item->AllocSubHashBuffer(10));
        std::copy(words.begin(), words.end(), static_cast<uint64_t*>(item->Signature->Buffer.Words));
        batch.push_back(item);
        names[item] = name;
      }
      sGroupUpdates updates(1);
      pool.ManageItems(batch, updates);
      std::set<std::set<std::string>> groups;
      for (int32_t g = 0; g < pool.Groups.Count(); ++g) {
        std::set<std::string> members;
        for (TScanItem* i : pool.Groups[g]->Items) members.insert(names[i]);
        groups.insert(members);
      }
      EXPECT_EQ(groups, c.groups);
      ASSERT_TRUE(updates.NewGroups);
      EXPECT_EQ(updates.NewGroups->size(), 1u);
    }
  }
}
