/*
 * Turns scripted records into real items and groups, hands them to a results target, and generates
 * such scripts from a seed. A script world holds one search and four pools, and remembers each
 * group under its script id so that later records can add to it. Generated groups start with two
 * items and get the others later, so records must be replayed in order. Equal shapes give equal
 * scripts, since the random numbers depend only on the seed.
 */
#include "tests/common/grid_replay.h"

#include <algorithm>
#include <random>

#include "scan/ScanItem.h"
#include "ui/Forms.h"

namespace ztest {

TScriptWorld::TScriptWorld(const sCriteria& criteria, const sScanParams& params, IScanHost* host) {
  search_ = std::make_unique<TScan>(params, criteria, host);
  for (int8_t k = 0; k < 4; ++k) {
    // Pools are stored in kind order, so a kind is also an index into pools_. The single device
    // added to each is the one MakeItem puts its items on.
    pools_.push_back(std::make_unique<TReplayPool>(search_.get(), k));
    pools_.back()->AddDevice(u"0-/", 4, false);
  }
}
TScriptWorld::~TScriptWorld() {
  // The pools were built with a pointer to the search, so they go first.
  pools_.clear();
  search_.reset();
}

TGroupItems* TScriptWorld::GroupOf(int32_t id) const {
  auto it = groups_.find(id);
  return it == groups_.end() ? nullptr : it->second;
}

TScanItem* TScriptWorld::MakeItem(int32_t kind, const sScriptItem& s) {
  sFindData d;
  d.Attributes = 0x20;
  // The size is split into two 32-bit halves: 0x100000005 becomes high 1 and low 5.
  d.SizeHigh = uint32_t(s.Size >> 32);
  d.SizeLow = uint32_t(s.Size);
  d.FileName = s.Name;
  sFoundFile f;
  f.Folder = s.Folder;
  f.FindData = &d;
  TGroopPoolDevice* dev = pools_[size_t(kind)]->Devices[0].get();
  auto* item = new TScanItem(dev, f);
  item->Size = s.Size;
  item->Searched = s.Searched ? 1 : 0;
  dev->Items.push_back(item);
  return item;
}

void TScriptWorld::Apply(const sScriptRecord& r, IScanResults& target, bool pump) {
  // Keeps the kind a valid pool index: 7 becomes 3 and -1 becomes 0.
  const int32_t kind = std::clamp(r.PoolKind, 0, 3);
  sGroupUpdates u(kind);
  // The lists follow the record's flags, not its entries, so a record can also hand over an empty
  // list.
  if (r.HasNewGroups) u.NewGroups = std::make_unique<std::vector<TGroupItems*>>();
  if (r.HasUpdatedItems) u.UpdatedItems = std::make_unique<std::vector<TScanItem*>>();
  for (const sScriptEntry& e : r.Entries) {
    if (e.New) {
      std::vector<TScanItem*> items;
      for (const sScriptItem& s : e.Items) items.push_back(MakeItem(kind, s));
      auto* g = new TGroupItems(pools_[size_t(kind)].get(), items.empty() ? nullptr : items[0],
                                items.size() > 1 ? items[1] : nullptr, 0);
      // The constructor already took items 0 and 1.
      for (size_t k = 2; k < items.size(); ++k) g->AddItem(items[k]);
      pools_[size_t(kind)]->Groups.Add(g);
      groups_[e.Group] = g;
      // An id that no earlier entry created is skipped without a report.
      u.AddNewGroup(g);
    } else if (TGroupItems* g = GroupOf(e.Group)) {
      for (const sScriptItem& s : e.Items) {
        // Uses the kind of the group's own pool, which may differ from the record's.
        TScanItem* item = MakeItem(g->Pool->Kind, s);
        g->AddItem(item);
        u.AddUpdatedItem(item);
      }
    }
  }
  target.ApplyGroupUpdate(u);
  if (pump && ui::Application) ui::Application->ProcessMessages();
}

void TScriptWorld::ApplyAll(const TGroupScript& script, IScanResults& target, bool pump) {
  for (const sScriptRecord& r : script) Apply(r, target, pump);
}

TGroupScript GenerateScript(const sScriptShape& shape) {
  std::mt19937 rng(shape.Seed);
  // Both ends are included: for 2 and 6 the remainder is 0 to 4, giving 2 to 6. The upper end must
  // not be below the lower one.
  auto between = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
  struct Pending {
    int32_t group, kind, left;
  };
  const int32_t records = std::max(1, shape.Records);
  TGroupScript out(static_cast<size_t>(records));
  int32_t made = 0, next = 0, serial = 0;
  std::vector<Pending> pending;
  auto item = [&](int32_t kind) {
    static const char16_t* const ext[4] = {u".bin", u".jpg", u".mp4", u".mp3"};
    sScriptItem s;
    s.Folder = u"/data/folder" + IntToStr(serial % 97);
    s.Name = u"file" + IntToStr(serial) + ext[kind];
    s.Size = uint64_t(1 + rng() % 5000000);
    s.Searched = shape.SearchedEvery > 0 && serial % shape.SearchedEvery == 0;
    ++serial;
    return s;
  };
  // Groups per record so that the items are spread over the records.
  const int32_t meanGroup = (shape.MinGroup + shape.MaxGroup) / 2;
  const int32_t groups = std::max(1, shape.Items / std::max(1, meanGroup));
  // The defaults give a mean of 4, so 1000 / 4 = 250 groups and 250 / 100 + 1 = 3 per record. The
  // extra one makes up for the rounding down.
  const int32_t perRecord = std::max(1, groups / records + 1);
  for (int32_t r = 0; r < records; ++r) {
    sScriptRecord& rec = out[size_t(r)];
    rec.PoolKind = shape.MixedKinds ? 1 + r % 3 : 0;
    rec.HasNewGroups = true;
    for (int32_t n = 0; n < perRecord && made < shape.Items; ++n) {
      // A group never plans fewer than two items because of the total: with 999 of 1000 made, the
      // size is 2 and the total ends at 1001.
      int32_t size = std::min(between(shape.MinGroup, shape.MaxGroup), std::max(2, shape.Items - made));
      sScriptEntry e;
      e.Group = next++;
      e.New = true;
      for (int32_t k = 0; k < 2; ++k) e.Items.push_back(item(rec.PoolKind));
      pending.push_back({e.Group, rec.PoolKind, size - 2});
      rec.Entries.push_back(std::move(e));
      made += size;
    }
    if (r == 0 && shape.BigGroup >= 2) {
      sScriptEntry e;
      e.Group = next++;
      e.New = true;
      for (int32_t k = 0; k < 2; ++k) e.Items.push_back(item(rec.PoolKind));
      // The big group comes on top of shape.Items, as it is not added to the count made.
      pending.push_back({e.Group, rec.PoolKind, shape.BigGroup - 2});
      rec.Entries.push_back(std::move(e));
    }
    // Joining items of earlier groups of this record's kind, a few per group.
    if (r > 0) {
      rec.HasUpdatedItems = true;
      for (Pending& p : pending) {
        // Groups created by this very record take part too; their new entries stand before the
        // joining ones, so a replay finds them.
        if (p.kind != rec.PoolKind || p.left <= 0) continue;
        // The share grows as records run out: with 30 left and 10 records to go, 1 or 2 plus 3
        // join. The last record takes all that is left of its kind.
        int32_t take = r == records - 1 ? p.left : std::min(p.left, between(1, 2) + p.left / std::max(1, records - r));
        for (int32_t k = 0; k < take; ++k) {
          sScriptEntry e;
          e.Group = p.group;
          e.Items.push_back(item(p.kind));
          rec.Entries.push_back(std::move(e));
        }
        p.left -= take;
      }
    }
  }
  // What is left joins in a last record per kind.
  for (Pending& p : pending) {
    if (p.left <= 0) continue;
    // Made once for each group with items left, so the script can be longer than shape.Records.
    sScriptRecord rec;
    rec.PoolKind = p.kind;
    rec.HasUpdatedItems = true;
    for (; p.left > 0; --p.left) {
      sScriptEntry e;
      e.Group = p.group;
      e.Items.push_back(item(p.kind));
      rec.Entries.push_back(std::move(e));
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace ztest
