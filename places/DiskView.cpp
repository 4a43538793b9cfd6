/*
 * Fills a check-box tree with places and a files grid with the content of the selected one. Tree
 * events enter through OnTreeEvent, which hands nodes to OnNodeEvent; that sets directory watchers
 * and then picks the lister by where the node stands in the tree. Change notices return through
 * OnDirectoryChanged and refresh the same node or the grid. Routing compares nodes with the stored
 * top-level pointers, so these must be assigned before a lister runs and forgotten once the tree
 * is cleared. Watchers hang on a node's user data and have to go before the node does.
 */
#include "places/DiskView.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "foundation/Dates.h"
#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/RegistryHelpers.h"
#include "foundation/SysInfo.h"
#include "places/Wpd.h"
#include "platform/fsutil.h"
#include "platform/mounts.h"
#include "platform/storage.h"
#include "settings/RegistrySettings.h"

using namespace ui;

namespace {
constexpr const char16_t* kSource = u"DiskView";

void LogInit(const char16_t* operation, const UnicodeString& text, const UnicodeString& dump = {}) {
  LogIfPresent(kSource, __LINE__, operation, text, LOG_INIT, dump);
}

bool DirectoryExists(const UnicodeString& path) {
  // CloudFolder returns an empty text when it finds nothing, and callers pass that straight in; it
  // counts as a missing folder.
  if (path.empty()) return false;
  platform::FileIdentity id;
  return platform::QueryIdentity(path, id) && (id.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY);
}

bool IsHiddenName(const UnicodeString& name) { return !name.empty() && name[0] == u'.'; }

// A trash folder of a volume: ".Trash" or ".Trash-<digits>".
bool IsTrashName(const UnicodeString& name) {
  if (name == u".Trash") return true;
  // The prefix is seven characters long, so a name needs at least eight. Without the length test a
  // bare ".Trash-" would pass, because all_of is true for an empty range. ".Trash-1000" passes,
  // ".Trash-old" does not.
  if (name.size() <= 7 || name.compare(0, 7, u".Trash-") != 0) return false;
  return std::all_of(name.begin() + 7, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Folder names in display order: case-insensitive, the exact text breaking ties.
bool DisplayOrder(const UnicodeString& a, const UnicodeString& b) {
  // The tie break matters on file systems where "Docs" and "docs" can exist side by side: both
  // lower to the same text, and the exact comparison then puts "Docs" first, as capitals have the
  // smaller codes.
  UnicodeString la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
  return la != lb ? la < lb : a < b;
}

UnicodeString SizeText(int64_t size) { return SizeToStr(size, 0, u" ") + u"B"; }
}  // namespace

// ---- drives and cloud folders

const std::array<TCloudService, clCount>& CloudServices() {
  // The folder names of the program's own settings keys first, then those of the services'
  // Linux clients.
  static const std::array<TCloudService, clCount> services{{
      {dkOneDrive, u"OneDrive", {u"OneDrive"}},
      {dkGoogleDrive, u"Google Drive", {u"GoogleDrive", u"Google Drive", u"google-drive"}},
      {dkDropbox, u"Dropbox", {u"DropBox", u"Dropbox"}},
      {dkICloudDrive, u"iCloud Drive", {u"ICloudDrive", u"iCloudDrive", u"iCloud Drive"}},
      {dkMega, u"MEGA", {u"Mega", u"MEGA", u"MEGAsync"}},
      {dkPCloud, u"pCloud", {u"pCloud", u"pCloudDrive"}},
      {dkBox, u"Box", {u"CloudBox", u"Box", u"Box Sync"}},
      {dkKDrive, u"kDrive", {u"kDrive"}},
      {dkCloudX, u"Cloud", {u"CloudX"}},
  }};
  // The rows stand in the order of the cl constants, because one index is used for this array,
  // CloudFields and cloud_ alike. A service added or moved here must take the same place in the
  // enum.
  return services;
}

std::vector<UnicodeString> SearchableMountPoints(const platform::MountTable& table,
                                                 const std::vector<UnicodeString>& candidates) {
  static const char* const kernelTypes[] = {"proc", "sysfs", "cgroup", "cgroup2", "devtmpfs", "devpts",
                                            "debugfs", "tracefs", "securityfs", "pstore", "bpf", "autofs",
                                            "mqueue", "hugetlbfs", "fusectl", "configfs", "binfmt_misc",
                                            "efivarfs", "squashfs", "nsfs", "rpc_pipefs", "overlay"};
  std::vector<UnicodeString> out;
  for (const UnicodeString& m : candidates) {
    const platform::MountEntry* e = table.AtMountPoint(m);
    // A candidate that is not a mount point in the table is dropped, as there is no file system
    // type to judge it by. The ones that pass keep their order.
    if (!e) continue;
    const std::string& t = e->FsType;
    if (std::find(std::begin(kernelTypes), std::end(kernelTypes), t) != std::end(kernelTypes)) continue;
    // Memory file systems are refused by place, not by type alone: a tmpfs on /tmp stays
    // searchable, while one on /run/user/1000 is left out.
    if ((t == "tmpfs" || t == "ramfs") &&
        (platform::PathWithin(m, u"/run") || platform::PathWithin(m, u"/dev") || platform::PathWithin(m, u"/sys") ||
         platform::PathWithin(m, u"/proc")))
      continue;
    out.push_back(m);
  }
  return out;
}

std::vector<TLocalDrive> MachineDrives() {
  std::vector<TLocalDrive> drives;
  auto table = platform::Mounts();
  for (const UnicodeString& m : SearchableMountPoints(*table, GetLogicalDrives())) {
    TDiskInfo info(m);
    drives.push_back({m, info.DriveType, info.Mounted, info.DisplayName});
  }
  return drives;
}

int32_t DriveNodeKind(const TLocalDrive& d) {
  // Tested before the drive type, so the root file system gets the system kind even when it lies
  // on a removable or network drive.
  if (d.MountPoint == u"/") return dkSystemDrive;
  switch (d.DriveType) {
    case platform::DRIVE_REMOVABLE: return dkRemovableDrive;
    case platform::DRIVE_FIXED: return dkFixedDrive;
    case platform::DRIVE_REMOTE: return dkNetworkDrive;
    case platform::DRIVE_CDROM: return dkOpticalDrive;
    // Types without a case of their own are shown as fixed drives, so a drive node gets a kind
    // whatever its type.
    default: return dkFixedDrive;
  }
}

// ---- the model

TDiskView::TDiskView(TTreeEx* tree, TStringGrid* filesGrid, int32_t dateFormat)
    : alive_(std::make_shared<TAlive>()), tree_(tree), grid_(filesGrid), dateFormat_(dateFormat) {
  // Runs with the initial values of the public fields: MachineDrives as the source, no device
  // list, no callbacks and empty cloud fields. Values assigned after construction reach the drives
  // with Rebuild, and the cloud entries also with RefreshCloudFolders.
  CreateRootTeDirs();
}

TDiskView::~TDiskView() {
  // Cleared before anything else goes. Share listings still running hold the same shared object,
  // so the flag stays readable after the view itself is destroyed.
  alive_->Ok = false;
  // Nodes still alive release their watchers through the thread while it exists.
  StopWatcherThread(watcherThread_);
}

void TDiskView::ClearRootNodes() {
  // Only forgets the pointers and frees no node. It belongs right after the tree is cleared, when
  // these would point to deleted nodes.
  root_ = thisPc_ = network_ = quickAccess_ = externalDevices_ = nullptr;
  desktop_ = documents_ = pictures_ = movies_ = music_ = downloads_ = nullptr;
  searchNode_ = compareNode_ = nullptr;
  cloud_.fill(nullptr);
}

void TDiskView::Rebuild() {
  // The order counts: old nodes go first, then the pointers to them, and only then are new nodes
  // made. Captions follow because the top-level nodes are created without text. The search and
  // compare lists are kept, as they do not live in the tree.
  tree_->Clear();
  ClearRootNodes();
  CreateRootTeDirs();
  RefreshRootCaptions();
  tree_->Redraw(true);
  ReduceGrid();
}

void TDiskView::CreateRootTeDirs() {
  LogInit(u"CreateRootTeDirs", u"Begin Step CreateRootTeDirs");
  // Destroys the old manager before the new one is constructed. Assignment alone would build the
  // new one first and have both alive for a moment.
  wpd_.reset();
  wpd_ = std::make_unique<TWpd>();
  root_ = tree_->AddNode(nullptr, dkRoot, u"", u"", u"");
  TTreeExNodeOptions noArrow;
  noArrow.HasArrow = false;
  searchNode_ = tree_->AddNode(root_, dkSearchFiles, u"", u"", u"", &noArrow);
  compareNode_ = tree_->AddNode(root_, dkCompareFiles, u"", u"", u"", &noArrow);
  quickAccess_ = tree_->AddNode(root_, dkQuickAccess, u"", u"", u"");
  externalDevices_ = tree_->AddNode(root_, dkExternalDevices, u"", u"", u"");
  thisPc_ = tree_->AddNode(root_, dkThisPc, u"", u"", u"");
  TTreeExNodeOptions reload;
  reload.ReloadOnExpand = true;
  network_ = tree_->AddNode(root_, dkNetwork, u"", UnicodeString(1, PathDelim), u"", &reload);
  LogInit(u"CreateRootTeDirs", u"Begin Step tenLibraries");
  // All top-level nodes exist by now, which OnNodeEvent needs since it compares against them. With
  // both flags false it sets no watcher and only runs the lister of the node. The Network node is
  // not filled here; that waits for its own event.
  OnNodeEvent(quickAccess_, false, false);
  LogInit(u"CreateRootTeDirs", u"End Step tenLibraries");
  LogInit(u"CreateRootTeDirs", u"Begin Step tenDevicesPortable");
  OnNodeEvent(externalDevices_, false, false);
  LogInit(u"CreateRootTeDirs", u"End Step tenDevicesPortable");
  LogInit(u"CreateRootTeDirs", u"Begin Step tenComputer");
  OnNodeEvent(thisPc_, false, false);
  LogInit(u"CreateRootTeDirs", u"End Step tenComputer");
  LogInit(u"CreateRootTeDirs", u"End Step CreateRootTeDirs");
}

// Null has two meanings here: the kind is not a library, or the user folder did not exist when
// Libraries ran.
TTreeExNode* TDiskView::Library(int32_t kind) const {
  switch (kind) {
    case dkDesktop: return desktop_;
    case dkDocuments: return documents_;
    case dkPictures: return pictures_;
    case dkMovies: return movies_;
    case dkMusic: return music_;
    case dkDownloads: return downloads_;
    default: return nullptr;
  }
}

void TDiskView::RefreshRootCaptions() {
  const std::pair<TTreeExNode*, int32_t> texts[] = {
      {thisPc_, 11001},    {network_, 11002}, {externalDevices_, 11005}, {quickAccess_, 11004},
      {searchNode_, 11006}, {compareNode_, 11008}, {desktop_, 11030},       {documents_, 11031},
      {pictures_, 11032},  {movies_, 11033},  {music_, 11034},           {downloads_, 11035}};
  // The library pointers may be null, as a missing user folder has no node. The numbers in the
  // table are ids of language texts, so calling this again after a language change renews the
  // captions.
  for (auto [node, id] : texts)
    if (node) node->SetCaption(LangText(id));
  for (int32_t i = 0; i < clCount; ++i)
    if (cloud_[size_t(i)]) {
      const UnicodeString& name = CloudFields[size_t(i)].Name;
      // Follows the same rule as CloudCaption: the user's own name wins, and the service's display
      // name fills in for an empty one.
      cloud_[size_t(i)]->SetCaption(name.empty() ? UnicodeString(CloudServices()[size_t(i)].DisplayName) : name);
    }
}

void TDiskView::Libraries() {
  // Adds entries without looking for those of an earlier call, so it expects a Quick access node
  // that has no children yet. Later changes to the cloud entries go through RefreshCloudFolders
  // instead.
  if (!quickAccess_) return;
  LogInit(u"Libraries", u"Begin Step");
  TTreeExNodeOptions o;
  o.Visible = false;
  o.NameIsAbsolutePath = true;
  struct Entry {
    // Address of the member that remembers the node, so one loop can both reset and assign it.
    TTreeExNode** ref;
    int32_t kind;
    int32_t text;
    UnicodeString folder;
  };
  const Entry entries[] = {
      {&desktop_, dkDesktop, 11030, GetXdgUserFolder("XDG_DESKTOP_DIR", u"Desktop")},
      {&documents_, dkDocuments, 11031, GetXdgUserFolder("XDG_DOCUMENTS_DIR", u"Documents")},
      {&pictures_, dkPictures, 11032, GetXdgUserFolder("XDG_PICTURES_DIR", u"Pictures")},
      {&movies_, dkMovies, 11033, GetXdgUserFolder("XDG_VIDEOS_DIR", u"Videos")},
      {&music_, dkMusic, 11034, GetXdgUserFolder("XDG_MUSIC_DIR", u"Music")},
      {&downloads_, dkDownloads, 11035, GetXdgUserFolder("XDG_DOWNLOAD_DIR", u"Downloads")},
  };
  for (const Entry& e : entries) {
    *e.ref = nullptr;
    // A user folder that does not exist gives no entry.
    if (!DirectoryExists(e.folder)) continue;
    *e.ref = tree_->AddNode(quickAccess_, e.kind, LangText(e.text), e.folder, u"", &o);
  }
  for (int32_t i = 0; i < clCount; ++i) {
    cloud_[size_t(i)] = nullptr;
    const UnicodeString folder = CloudFolder(i);
    if (!DirectoryExists(folder)) continue;
    cloud_[size_t(i)] = tree_->AddNode(quickAccess_, CloudServices()[size_t(i)].Kind, CloudCaption(i), folder, u"", &o);
  }
  LogInit(u"Libraries", u"End Step");
}

UnicodeString TDiskView::CloudFolder(int32_t i) const {
  const TCloudService& s = CloudServices()[size_t(i)];
  const TCloudField& f = CloudFields[size_t(i)];
  // A path entered by the user is final: if that folder is missing, the service gets no entry,
  // even when one of its usual folders exists in the home. The usual names are tried only for an
  // empty field, and the first existing one wins.
  if (!f.Path.empty()) return ExpandUserAccount(f.Path);
  const UnicodeString home = GetUserFolder();
  if (!home.empty())
    for (const char16_t* name : s.Folders)
      if (DirectoryExists(home + PathDelim + name)) return home + PathDelim + name;
  return {};
}

UnicodeString TDiskView::CloudCaption(int32_t i) const {
  const UnicodeString& name = CloudFields[size_t(i)].Name;
  return name.empty() ? UnicodeString(CloudServices()[size_t(i)].DisplayName) : name;
}

void TDiskView::RefreshCloudFolders() {
  if (!quickAccess_ || !tree_) return;
  TTreeExNodeOptions o;
  // New entries appear at once only when Quick access is open; under a collapsed parent they start
  // hidden.
  o.Visible = quickAccess_->Expanded();
  o.NameIsAbsolutePath = true;
  bool changed = false;
  for (int32_t i = 0; i < clCount; ++i) {
    TTreeExNode*& node = cloud_[size_t(i)];
    const UnicodeString folder = CloudFolder(i);
    const bool exists = DirectoryExists(folder);
    // Same folder and still there: the node is kept together with its children, and at most its
    // caption changes. If the folder moves from /home/u/Dropbox to /data/Dropbox, the names
    // differ, so the old node is deleted below and a new one added.
    if (node && exists && node->GetName() == folder) {
      if (node->GetCaption() != CloudCaption(i)) {
        node->SetCaption(CloudCaption(i));
        changed = true;
      }
      continue;
    }
    if (node) {
      tree_->DeleteNode(node);
      // The variable is a reference to the slot in cloud_, so this clears the member too.
      // Otherwise it would point to a deleted node whenever no new folder takes its place.
      node = nullptr;
      changed = true;
    }
    if (!exists) continue;
    node = tree_->AddNode(quickAccess_, CloudServices()[size_t(i)].Kind, CloudCaption(i), folder, u"", &o);
    changed = true;
  }
  if (changed) tree_->Redraw(true);
}

void TDiskView::LocalDisks() {
  if (!thisPc_) return;
  LogInit(u"LocalDisks", u"Begin Step LocalDisks");
  // An empty function is allowed and means no drives.
  std::vector<TLocalDrive> drives = DriveSource ? DriveSource() : std::vector<TLocalDrive>{};
  UnicodeString list;
  for (const TLocalDrive& d : drives) list += d.MountPoint + u" ";
  LogInit(u"LocalDisks", u"Local drives", u"# drives=" + IntToStr(int32_t(drives.size())) + u" Drives=" + list);
  TTreeExNodeOptions o;
  o.Visible = false;
  o.FreeChildrenOnCollapse = true;
  UnicodeString texts;
  for (const TLocalDrive& d : drives) {
    texts += u"\t" + d.MountPoint + (d.Mounted ? u" Mounted" : u" Not monted");
    // An unmounted drive gets no node, except an optical one, which stays listed without a disc.
    // The skipped ones still show up in the log text collected above.
    if (!d.Mounted && d.DriveType != platform::DRIVE_CDROM) continue;
    tree_->AddNode(thisPc_, DriveNodeKind(d), platform::DisplayName(d.DisplayName.empty() ? d.MountPoint : d.DisplayName),
                   d.MountPoint, u"", &o);
    if (DeviceList) DeviceList->AddDrive(TDiskInfo(d.MountPoint));
  }
  LogInit(u"LocalDisks", u"End Step LocalDisks", texts);
}

// ---- events

bool TDiskView::IsBelow(const TTreeExNode* node, const TTreeExNode* top) const {
  // A missing node or top answers false, so the routing tests also hold while some top-level nodes
  // do not exist.
  return node && top && node->IsDescendantOf(top) > 0;
}

void TDiskView::Busy(bool on) {
  if (BusyCursor) BusyCursor(on);
}

void TDiskView::ReduceGrid() {
  if (!grid_) return;
  grid_->SetRowCount(1);
}

void TDiskView::FixedTitleRow() {
  // The title row is fixed only when a row follows it. Callers therefore set the row count first.
  if (grid_ && grid_->RowCount() > 1) grid_->SetFixedRows(1);
}

void TDiskView::OnTreeEvent(TTreeExNode* node, int32_t code) {
  switch (code) {
    case teRedraw: tree_->Redraw(true); break;
    case teNeedChildren: OnNodeEvent(node, true, false); tree_->Redraw(true); break;
    case teExpandSelect: OnNodeEvent(node, true, true); tree_->Redraw(true); break;
    case teSelected:
      // Emptied before listing, because ListFolder returns early for a folder it cannot open, and
      // the files of the previous selection would stay on show.
      ReduceGrid();
      OnNodeEvent(node, false, true);
      tree_->Redraw(true);
      break;
    case teUnselected:
      ReduceGrid();
      // Only the files watcher ends with the selection. The sub-folder watcher belongs to the
      // expanded state and stays until the children are freed.
      FreeNodeWatcher(PairOf(node, false), wpFiles);
      tree_->Redraw(true);
      break;
    case teChecked: OnCompareFilesChecked(node, true); tree_->Redraw(true); break;
    case teUnchecked: OnCompareFilesChecked(node, false); tree_->Redraw(true); break;
    // The watchers carry the bare node pointer into their callback, so they must be released while
    // the node still exists.
    case teFreeing: FreeNodeWatchers(node); break;
    case teChildrenFreeing: FreeNodeWatcher(PairOf(node, false), wpSubFolders); break;
    default: break;
  }
}

bool TDiskView::IsWatchableFolder(const TTreeExNode* node) const {
  if (!node || IsBelow(node, externalDevices_) || node->Kind() == dkServer) return false;
  // The Network node's "/" is a part of server paths, not a folder.
  if (node == network_ || node == externalDevices_) return false;
  // Nodes that stand for no folder, such as This PC, Quick access and the two file lists, carry an
  // empty name and are refused here.
  return !node->GetName().empty();
}

TWatcherPair* TDiskView::PairOf(TTreeExNode* node, bool create) {
  if (!node) return nullptr;
  // The user data of a tree node holds this type and nothing else, which is what makes the cast
  // valid. The pair is made on first need and deleted by FreeNodeWatchers; lookups and releases
  // pass false so that they do not create one.
  auto* pair = static_cast<TWatcherPair*>(node->UserData());
  if (!pair && create) {
    pair = new TWatcherPair;
    node->SetUserData(pair);
  }
  return pair;
}

void TDiskView::SetWatcher(TTreeExNode* node, int32_t which, int32_t kind) {
  TWatcherPair* pair = PairOf(node, true);
  TDirectoryWatcher*& slot = which == wpSubFolders ? pair->SubFolders : pair->Files;
  // A node has at most one watcher of each sort. Selecting or expanding it again replaces the old
  // one, which is released first so that its handle is not lost.
  if (slot) {
    ReleaseWatcher(watcherThread_, slot);
    slot = nullptr;
  }
  slot = CreateWatcher(
      watcherThread_, [this](TWaitHandle h, void* data, int32_t k) { OnDirectoryChanged(h, static_cast<TTreeExNode*>(data), k); },
      LocalPath(node), kind, node);
}

void TDiskView::OnNodeEvent(TTreeExNode* node, bool expanding, bool selecting) {
  if (!node) return;
  // Sub-folders are watched for open nodes below This PC and inside network shares. For
  // "//srv/share" the server node, a direct child of Network, is left out, while the share and its
  // folders qualify. Watchers are set before the listing further down, so a change made during the
  // listing is still reported.
  if (expanding && node->Expanded() &&
      (IsBelow(node, thisPc_) || (IsBelow(node, network_) && node->Parent() != network_)))
    SetWatcher(node, wpSubFolders, 1);
  if (selecting && IsWatchableFolder(node)) SetWatcher(node, wpFiles, 0);
  // Network and server nodes have no folder to read. Their children come from the callbacks when
  // set, else from the built-in methods, and the return keeps them away from the folder listers.
  if (!selecting) {
    if (node == network_) {
      if (OtherPlaces.ExpandNetwork) OtherPlaces.ExpandNetwork(node);
      else ExpandNetwork();
      return;
    }
    if (node->Kind() == dkServer) {
      if (OtherPlaces.ShareEnum) OtherPlaces.ShareEnum(node);
      else ShareEnum(node);
      return;
    }
  }
  if (node == searchNode_) FillFilesGrid(searchFiles_);
  else if (node == compareNode_) FillFilesGrid(compareFiles_);
  else if (node == thisPc_ && !selecting) LocalDisks();
  else if (node == quickAccess_ && !selecting) Libraries();
  else if (node == externalDevices_ && !selecting) {
    // Devices are added only to an empty node, so a second event does not list them twice.
    if (node->ChildCount() == 0) DevicePortable();
  } else if (IsBelow(node, externalDevices_)) {
    ListDeviceFolder(node, expanding, selecting);
  } else if (IsBelow(node, thisPc_) || IsBelow(node, network_) || IsBelow(node, quickAccess_)) {
    ListFolder(node, expanding, selecting);
  }
}

void TDiskView::ListFolder(TTreeExNode* node, bool addSubFolders, bool fillGrid) {
  if (!node) return;
  Busy(true);
  // Turns the busy cursor off on every way out, including the early return for a folder that
  // cannot be opened.
  struct EndBusy {
    TDiskView* v;
    ~EndBusy() { v->Busy(false); }
  } endBusy{this};
  const UnicodeString path = LocalPath(node);
  platform::Folder folder;
  if (uint32_t e = folder.Open(path); e != 0) {
    LogIfPresent(kSource, __LINE__, u"ListFolder", u"Folder cannot be listed", LOG_WARNING, path, int32_t(e));
    return;
  }
  const bool skipHidden = RegistrySettings.SkipHiddenDir != 0;
  struct FileRow {
    UnicodeString name;
    uint64_t size;
    platform::FILETIME written;
  };
  std::vector<UnicodeString> subFolders;
  std::vector<FileRow> files;
  UnicodeString name;
  platform::FileEntryInfo info;
  while (folder.Next(name, info)) {
    if (info.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      // Links to folders and mount points are listed like folders.
      const bool trash = node->Parent() == thisPc_ && (IsTrashName(name) || IsRecycleBinDir(path, name));
      // Trash folders are left out only directly below a drive node; the same name deeper down is
      // listed. Hidden folders depend on the user's setting. Files are not filtered by either
      // rule.
      if (!addSubFolders || trash || (skipHidden && IsHiddenName(name))) continue;
      subFolders.push_back(name);
    } else if (fillGrid) {
      files.push_back({name, info.Size, info.LastWriteTime});
    }
  }
  if (fillGrid && grid_) {
    std::sort(files.begin(), files.end(), [](const FileRow& a, const FileRow& b) { return a.name < b.name; });
    grid_->BeginUpdate();
    // Row 0 is the title, so file r goes to row r + 1: three files make four rows, and an empty
    // folder leaves the title alone.
    grid_->SetRowCount(1 + int(files.size()));
    for (size_t r = 0; r < files.size(); ++r) {
      UnicodeString date;
      FileTimeToLocalDate(files[r].written, &date, nullptr, dateFormat_);
      grid_->SetCells(0, int(r + 1), platform::DisplayName(files[r].name));
      grid_->SetCells(1, int(r + 1), SizeText(int64_t(files[r].size)));
      grid_->SetCells(2, int(r + 1), date);
    }
    FixedTitleRow();
    grid_->EndUpdate();
  }
  std::sort(subFolders.begin(), subFolders.end(), DisplayOrder);
  TTreeExNodeOptions o;
  o.FreeChildrenOnCollapse = true;
  // Names already there are kept (looked up once: a folder may hold very many).
  std::set<UnicodeString> existing;
  // Compares the stored names, not the captions, as the caption has gone through DisplayName and
  // may differ from the name on disk. When only the grid was asked for, subFolders is empty and
  // the tree stays as it is.
  for (int32_t i = 0; i < node->ChildCount(); ++i) existing.insert(node->ChildAt(i)->GetName());
  for (const UnicodeString& s : subFolders) {
    if (existing.count(s)) continue;
    tree_->AddNode(node, dkFolder, platform::DisplayName(s), s, u"", &o);
  }
}

void TDiskView::RefreshSubFolders(TTreeExNode* node) {
  if (!node) return;
  // Vanished children are removed before the descent, so it does not enter folders that are gone.
  // Only children that are open or have an expansion count are visited, which ties the cost to the
  // part of the tree in use and not to the depth on disk.
  AddNewSubFolders(node);
  RemoveVanishedSubFolders(node);
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    TTreeExNode* c = node->ChildAt(i);
    if (c->Expanded() || c->ExpansionCount() != 0) RefreshSubFolders(c);
  }
}

void TDiskView::AddNewSubFolders(TTreeExNode* node) {
  const UnicodeString path = LocalPath(node);
  platform::Folder folder;
  // A folder that cannot be opened adds nothing; removing its node is left to the check made on
  // its parent.
  if (folder.Open(path) != 0) return;
  TTreeExNodeOptions o;
  o.InsertSorted = true;
  o.FreeChildrenOnCollapse = true;
  o.Visible = node->Expanded();
  std::set<UnicodeString> existing;
  for (int32_t i = 0; i < node->ChildCount(); ++i) existing.insert(node->ChildAt(i)->GetName());
  UnicodeString name;
  platform::FileEntryInfo info;
  while (folder.Next(name, info)) {
    if (!(info.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) || IsHiddenName(name)) continue;
    // One call both looks the name up and records it, so an entry met twice in the same pass still
    // gives one node.
    if (!existing.insert(name).second) continue;
    tree_->AddNode(node, dkFolder, platform::DisplayName(name), name, u"", &o);
  }
}

void TDiskView::RemoveVanishedSubFolders(TTreeExNode* node) {
  // The index moves on only when the child is kept. With children A, B and C and B gone, freeing B
  // at index 1 brings C to index 1, and stepping on would skip it. The count is read anew on each
  // turn for the same reason.
  for (int32_t i = 0; i < node->ChildCount();) {
    TTreeExNode* c = node->ChildAt(i);
    if (DirectoryExists(LocalPath(c))) {
      ++i;
      continue;
    }
    LogIfPresent(kSource, __LINE__, u"RemoveVanishedSubFolders", u"Folder gone", LOG_INFO, tree_->GetFullPath(c));
    c->Free();
  }
}

void TDiskView::OnDirectoryChanged(TWaitHandle handle, TTreeExNode* node, int32_t) {
  TWatcherPair* pair = PairOf(node, false);
  if (!node || !pair) {
    // The watcher thread is resumed on every path, also when the notice is dropped, so that it can
    // go on to report further changes.
    if (watcherThread_) watcherThread_->Resume();
    return;
  }
  TDirectoryWatcher* w = nullptr;
  // The handle tells which of the node's two watchers fired. A late notice from a watcher since
  // replaced matches neither and is ignored.
  if (pair->SubFolders && pair->SubFolders->Handle == handle) w = pair->SubFolders;
  else if (pair->Files && pair->Files->Handle == handle) w = pair->Files;
  if (!w) {
    if (watcherThread_) watcherThread_->Resume();
    return;
  }
  ++w->ChangeCount;
  // Armed again before the folder is read. In the other order, a change made between reading and
  // arming would go unnoticed.
  RearmWatcher(watcherThread_, w);
  watcherThread_->Resume();
  if (w == pair->SubFolders) {
    RefreshSubFolders(node);
    tree_->Redraw(true);
  } else {
    // Only the grid is refilled; the tree below the node is the concern of the other watcher.
    ListFolder(node, false, true);
  }
}

void TDiskView::FreeNodeWatchers(TTreeExNode* node) {
  TWatcherPair* pair = PairOf(node, false);
  if (!pair) return;
  FreeNodeWatcher(pair, wpSubFolders | wpFiles);
  // Detached before the delete, so a later PairOf finds nothing instead of a dead pair. A second
  // call for the same node simply returns.
  node->SetUserData(nullptr);
  delete pair;
}

void TDiskView::FreeNodeWatcher(TWatcherPair* pair, int32_t which) {
  if (!pair) return;
  // The second argument is a set of bits: 1 for sub-folders, 2 for files, 3 for both. Each
  // released slot is set to null, so releasing twice does no harm.
  if ((which & wpSubFolders) && pair->SubFolders) {
    ReleaseWatcher(watcherThread_, pair->SubFolders);
    pair->SubFolders = nullptr;
  }
  if ((which & wpFiles) && pair->Files) {
    ReleaseWatcher(watcherThread_, pair->Files);
    pair->Files = nullptr;
  }
}

void TDiskView::FillFilesGrid(const std::vector<UnicodeString>& files) {
  if (!grid_) return;
  grid_->BeginUpdate();
  grid_->SetRowCount(1 + int(files.size()));
  for (size_t r = 0; r < files.size(); ++r) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    int64_t size = GetFileInfo(files[r], &data);
    grid_->SetCells(0, int(r + 1), platform::DisplayName(files[r]));
    // A negative size means the query failed, and the file data is then not used. The row itself
    // stays, so the grid keeps one row per list entry in the list's order.
    if (size >= 0) {
      UnicodeString date;
      FileTimeToLocalDate(data.ftLastWriteTime, &date, nullptr, dateFormat_);
      grid_->SetCells(1, int(r + 1), SizeText(size));
      grid_->SetCells(2, int(r + 1), date);
    } else {
      // The file cannot be read any more: no size, no date.
      grid_->SetCells(1, int(r + 1), u"");
      grid_->SetCells(2, int(r + 1), u"");
    }
  }
  FixedTitleRow();
  grid_->EndUpdate();
}

void TDiskView::ShowSearchFilesList() {
  // The grid is shared by all places, so the list is shown only while its own node is selected;
  // otherwise it would overwrite another folder's files.
  if (searchNode_ && tree_->GetSelected() == searchNode_) FillFilesGrid(searchFiles_);
}
void TDiskView::ShowCompareFilesList() {
  if (compareNode_ && tree_->GetSelected() == compareNode_) FillFilesGrid(compareFiles_);
}

void TDiskView::OnCompareFilesChecked(TTreeExNode* node, bool checked) {
  // Checks on other nodes change nothing here. Checking the compare node passes false for enabled,
  // and unchecking it passes true.
  if (!node || node != compareNode_) return;
  tree_->SetNodesEnabled(!checked, {compareNode_});
}

bool TDiskView::AddSorted(std::vector<UnicodeString>& list, const UnicodeString& path) {
  // Relies on the list being sorted already and keeps it so, which the merge in DropFiles needs as
  // well. Paths are compared exactly, so two that differ in case are two entries.
  auto it = std::lower_bound(list.begin(), list.end(), path);
  if (it != list.end() && *it == path) return false;
  list.insert(it, path);
  return true;
}

int32_t TDiskView::DropFiles(TTreeExNode* target, const std::vector<UnicodeString>& paths) {
  if (target && (target == searchNode_ || target == compareNode_)) {
    auto& list = target == searchNode_ ? searchFiles_ : compareFiles_;
    std::vector<UnicodeString> found;
    std::vector<UnicodeString> pending(paths.begin(), paths.end());
    // Folders are walked with a list of pending paths instead of recursion, so deep trees do not
    // use up the call stack. Paths that cannot be queried are skipped, and the rest of the drop
    // goes on.
    while (!pending.empty()) {
      UnicodeString p = std::move(pending.back());
      pending.pop_back();
      platform::FileEntryInfo info;
      if (!platform::QueryEntry(p, info)) continue;
      if (info.IsRegular) {
        found.push_back(std::move(p));
      } else if (info.IsFolder) {
        // Real folders only: links are not followed, so a loop cannot recur.
        platform::Folder f;
        if (f.Open(p, false) != 0) continue;
        UnicodeString name;
        platform::FileEntryInfo e;
        while (f.Next(name, e))
          if (e.IsRegular || e.IsFolder) pending.push_back(p + PathDelim + name);
      }
    }
    // One merge, however many files a folder brought.
    std::sort(found.begin(), found.end());
    // Removes neighbours that are equal, hence the sort before it. Doubles arise when a folder is
    // dropped together with a file inside it.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<UnicodeString> merged;
    merged.reserve(list.size() + found.size());
    std::set_union(list.begin(), list.end(), found.begin(), found.end(), std::back_inserter(merged));
    // The union keeps one copy of a path found on both sides. A list of 3 and 4 found files with 1
    // in common merge to 6, so 3 were added.
    const int32_t added = int32_t(merged.size() - list.size());
    list = std::move(merged);
    if (added > 0) {
      // Selected before the list is shown, because the show methods do nothing unless their node
      // is the selected one. When every file was already listed, the selection stays where it was.
      tree_->SelectNode(target);
      if (target == searchNode_) ShowSearchFilesList();
      else ShowCompareFilesList();
    }
    return added;
  }
  // Reached for any other target, also for none. Here single files are ignored, and only folders
  // that the tree could check are counted.
  int32_t checked = 0;
  for (const UnicodeString& p : paths)
    if (DirectoryExists(p) && tree_->CheckPath(p)) ++checked;
  return checked;
}
