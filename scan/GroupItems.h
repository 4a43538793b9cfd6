// One group of a search's results, its statistics, and the changes one batch makes to the groups.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text.h"

class TScanItem;
namespace nsScan {
class TGroupPool;
}

// Sub-group number of an item that belongs to none.
constexpr uint16_t kNoSubGroup = 0x7FFF;

struct sGroupStatistics {
  int32_t Count = 0;
  int32_t Present = 0;          // visible, status 0 or 1
  int32_t Selected = 0;         // visible and selected
  int32_t SelectedPresent = 0;  // visible, selected, status 0 or 1
  int32_t Visible = 0;
  int64_t Volume = 0;        // sizes of the present items
  int64_t WastedVolume = 0;  // the volume less the first item when it was counted
};

// The items of a group are references; the group never owns them. The first item is the master.
// Kind 0: made by a pool; 1: the grid's single items of one pool; 2: folders of equal content.
struct TGroupItems {
  TGroupItems(nsScan::TGroupPool* pool, TScanItem* first, TScanItem* second, int32_t kind);
  TGroupItems(const TGroupItems&) = delete;
  TGroupItems& operator=(const TGroupItems&) = delete;

  std::vector<TScanItem*> Items;
  int32_t HighlightMode = 0;
  int16_t HighlightCounter = 0;
  int16_t SameContentCounter = 0;
  int64_t Volume = 0;  // sizes of every item ever added
  int32_t Kind = 0;
  bool Hidden = false;
  nsScan::TGroupPool* Pool;
  int32_t DisplayId = -1;
  // Set once the results grid put the group into its shown or hidden list.
  bool Listed = false;

  int32_t Count() const { return int32_t(Items.size()); }
  TScanItem* operator[](int32_t i) const { return Items[size_t(i)]; }

  // Null is ignored. Throws ExceptionEx when the list fails.
  void AddItem(TScanItem* item);
  void SetHighlightMode(int32_t mode, int32_t value);
  void SortBySubGroup();
  // Exchanges the item with the first; returns the former first item.
  TScanItem* SetMaster(TScanItem* item);
  // Both return the new first item's size minus the former first item's.
  int64_t SortItems();
  int64_t ReverseItems();
  // 1 when nothing was done (equal or out-of-range indexes), else 0.
  int32_t MoveItem(int32_t from, int32_t to);
  TScanItem* GetVisibleItem(int32_t n) const;
  int32_t CountVisibleItems() const;
  void GetStatistics(sGroupStatistics& s) const;
  // 0: selected; 1: selected and present.
  int32_t GetStatistic(int32_t which) const;
  bool IsFirstVisibleRemoved() const;
  bool PromoteFirstVisible();
  int32_t FindNextSelected(int32_t index) const;
  // INT32_MAX looks from the last item.
  int32_t FindPrevSelected(int32_t index) const;
  void GetSelectedItems(std::vector<TScanItem*>& out) const;
  int32_t HideSelectedItems();
  int32_t UnhideItems();
  bool AllItemsHidden() const;
  bool IsToHide() const;
  bool PoolHidesGroup() const;
  // Folders compare exactly.
  bool HasItemInFolder(const UnicodeString& folder, bool directly) const;
  bool HasSearchedAndOtherItems() const;
  uint64_t GetKeyXor() const;

 private:
  int32_t FirstVisibleIndex() const;
};

// What one batch changed: the groups it made and the items it added to earlier groups. The
// record owns its lists, not what they hold.
struct sGroupUpdates {
  explicit sGroupUpdates(int32_t poolKind) : PoolKind(poolKind) {}

  std::unique_ptr<std::vector<TGroupItems*>> NewGroups;
  std::unique_ptr<std::vector<TScanItem*>> UpdatedItems;
  int32_t PoolKind;

  void AddNewGroup(TGroupItems* group);
  // Nothing when the item's group is one of this record's new groups.
  void AddUpdatedItem(TScanItem* item);
  bool IsEmpty() const { return !NewGroups && !UpdatedItems; }
  void Free();
};
