// The portable devices in the tree of places: one node per device under External devices, and
// a device folder's sub-folders and files listed on expansion and selection.
#include <map>
#include <set>

#include "foundation/Dates.h"
#include "foundation/Format.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "places/DiskView.h"
#include "places/Wpd.h"
#include "settings/RegistrySettings.h"

namespace {

constexpr const char16_t* kSource = u"DiskView";

// Display order: the upper-cased name, then the exact name. Names that differ only in case are
// two objects here, as they are to the device's own paths.
struct DeviceNameOrder {
  bool operator()(const UnicodeString& a, const UnicodeString& b) const {
    const UnicodeString ua = AnsiUpperCase(a), ub = AnsiUpperCase(b);
    return ua != ub ? ua < ub : a < b;
  }
};

}  // namespace

void TDiskView::DevicePortable() {
  LogIfPresent(kSource, __LINE__, u"DevicePortable", u"Begin Step", LOG_INIT);
  if (wpd_ && externalDevices_) {
    TTreeExNodeOptions o;
    o.Visible = false;
    o.InsertSorted = true;
    for (int32_t i = 0; i < wpd_->Count(); ++i) {
      const TWpdDevice* d = wpd_->Device(i);
      tree_->AddNode(externalDevices_, dkPortableDevice, platform::DisplayName(d->DeviceName), u"#" + d->DeviceName,
                     platform::FromNativeName(d->DeviceID), &o);
      if (DeviceList) DeviceList->AddPortableDevice(u"#" + d->DeviceName, i);
    }
  }
  LogIfPresent(kSource, __LINE__, u"DevicePortable", u"End Step", LOG_INIT);
}

bool TDiskView::ListDeviceFolder(TTreeExNode* node, bool addSubFolders, bool fillGrid) {
  if (!node) return true;
  Busy(true);
  struct EndBusy {
    TDiskView* v;
    ~EndBusy() { v->Busy(false); }
  } endBusy{this};
  // The device node is the node itself or its ancestor just below External devices.
  TTreeExNode* deviceNode = node;
  while (deviceNode && deviceNode->Parent() != externalDevices_) deviceNode = deviceNode->Parent();
  if (!deviceNode || !wpd_) return false;
  TWpdDevice* device = wpd_->FindDevice(deviceNode->GetName());
  if (!device || device->Open() != 0) return false;
  const UnicodeString parentId = node == deviceNode ? UnicodeString(u"DEVICE") : node->ExtraText();
  const UnicodeString path = tree_->GetFullPath(node);

  std::vector<std::unique_ptr<TWpdObject>> folders, files;
  EnumerateObjectContent(*device, parentId, path, addSubFolders ? &folders : nullptr, fillGrid ? &files : nullptr);

  if (addSubFolders) {
    const bool skipHidden = RegistrySettings.SkipHiddenDir != 0;
    // A later object of the same name replaces the earlier one.
    std::map<UnicodeString, UnicodeString, DeviceNameOrder> kept;
    for (const auto& f : folders) {
      if (skipHidden && f->bHidden) continue;
      kept[f->DisplayName()] = f->usObjectID;
    }
    folders.clear();
    std::set<UnicodeString> existing;
    for (int32_t i = 0; i < node->ChildCount(); ++i) existing.insert(node->ChildAt(i)->GetName());
    TTreeExNodeOptions o;
    o.FreeChildrenOnCollapse = true;
    for (const auto& [name, id] : kept) {
      if (existing.count(name)) continue;
      tree_->AddNode(node, dkFolder, platform::DisplayName(name), name, id, &o);
    }
  }

  if (fillGrid && grid_) {
    struct Row {
      int64_t size;
      platform::FILETIME written;
    };
    std::map<UnicodeString, Row, DeviceNameOrder> kept;
    for (const auto& f : files) kept[f->DisplayName()] = {f->iObjectSize, f->DateModified};
    files.clear();
    grid_->BeginUpdate();
    grid_->SetRowCount(1 + int(kept.size()));
    int r = 1;
    for (const auto& [name, row] : kept) {
      UnicodeString date;
      FileTimeToLocalDate(row.written, &date, nullptr, dateFormat_);
      grid_->SetCells(0, r, platform::DisplayName(name));
      grid_->SetCells(1, r, SizeToStr(row.size, 0, u" ") + u"B");
      grid_->SetCells(2, r, date);
      ++r;
    }
    FixedTitleRow();
    grid_->EndUpdate();
  }
  return false;
}
