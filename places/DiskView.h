// The tree of places: the top-level nodes of the check-box tree (search and compare lists,
// Quick access, External devices, This PC, Network), the folders listed into the tree on
// expansion and into the files grid on selection, the two lists of single files, and the
// directory watchers that keep expanded and selected folders current. Main thread only.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "foundation/WindowMessages.h"
#include "places/DirectoryWatcher.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "ui/Grids.h"

class TDeviceList;
class TWpd;
struct NETRESOURCEW;
namespace NetServNS {
class TNetworkDiscovery;
}
namespace platform {
struct NetworkLogin;
}
namespace platform {
struct MountTable;
}

// Node kinds of the tree of places; each is also the index of its icon.
enum TDiskNodeKind : int32_t {
  dkRoot = 0, dkThisPc = 1, dkNetwork = 2, dkSystemDrive = 3, dkFixedDrive = 4, dkRemovableDrive = 5,
  dkNetworkDrive = 6, dkOpticalDrive = 7, dkFolder = 8, dkServer = 9, dkExternalDevices = 10,
  dkQuickAccess = 11, dkDocuments = 12, dkPictures = 13, dkMovies = 14, dkMusic = 15, dkDownloads = 16,
  dkDesktop = 17, dkPortableDevice = 18, dkOneDrive = 19, dkDropbox = 20, dkGoogleDrive = 21,
  dkICloudDrive = 22, dkMega = 24, dkPCloud = 25, dkBox = 26, dkKDrive = 27, dkCloudX = 28,
  dkSearchFiles = 29, dkCompareFiles = 30
};

// The user data of a node: its directory watchers.
struct TWatcherPair {
  TDirectoryWatcher* SubFolders = nullptr;
  TDirectoryWatcher* Files = nullptr;
};
enum : int32_t { wpSubFolders = 1, wpFiles = 2 };

// A cloud folder's caption and folder as the main window's cloud page holds them ("<UserAccount>"
// allowed in the folder). An empty folder looks for the service's usual folders in $HOME.
struct TCloudField {
  UnicodeString Name;
  UnicodeString Path;
};
// The cloud services in the order Quick access shows them.
enum : int32_t { clOneDrive, clGoogleDrive, clDropbox, clICloudDrive, clMega, clPCloud, clBox, clKDrive, clCloudX,
                 clCount };
struct TCloudService {
  int32_t Kind;
  const char16_t* DisplayName;           // caption when the name field is empty
  std::vector<const char16_t*> Folders;  // looked up below $HOME, in order
};
const std::array<TCloudService, clCount>& CloudServices();

// One drive of This PC as the device list gives it.
struct TLocalDrive {
  UnicodeString MountPoint;
  uint32_t DriveType = 0;  // platform drive types
  bool Mounted = true;
  UnicodeString DisplayName;  // the file-system label, else the mount point
};
// The mount points a user would search: real file systems, not the kernel's own ones, nor
// tmpfs below /run, /dev or /sys, nor snap images.
std::vector<UnicodeString> SearchableMountPoints(const platform::MountTable& table,
                                                 const std::vector<UnicodeString>& candidates);
// The drives of the machine (the device list's mount points, filtered as above).
std::vector<TLocalDrive> MachineDrives();
// Kind of a drive node: 3 for the device of "/", else by the drive type.
int32_t DriveNodeKind(const TLocalDrive& drive);

// The places of later parts: servers and shares. Until set, each lists nothing.
struct TOtherPlaces {
  std::function<void(TTreeExNode* network)> ExpandNetwork;
  std::function<void(TTreeExNode* server)> ShareEnum;
};

class TDiskView {
 public:
  TDiskView(TTreeEx* tree, ui::TStringGrid* filesGrid, int32_t dateFormat);
  ~TDiskView();
  TDiskView(const TDiskView&) = delete;
  TDiskView& operator=(const TDiskView&) = delete;

  // Set before the top-level nodes are built (or rebuilt).
  std::array<TCloudField, clCount> CloudFields;
  std::function<std::vector<TLocalDrive>()> DriveSource = MachineDrives;
  TDeviceList* DeviceList = nullptr;
  TOtherPlaces OtherPlaces;
  // The busy cursor around folder listings (the main window's).
  std::function<void(bool busy)> BusyCursor;

  void CreateRootTeDirs();
  void RefreshRootCaptions();
  void ClearRootNodes();
  void SetDateFormat(int32_t index) { dateFormat_ = index; }
  // The rebuild of the reload command: every node, watcher and list of devices anew.
  void Rebuild();

  // The main window's tree event handler: codes 1-9 of the tree control.
  void OnTreeEvent(TTreeExNode* node, int32_t code);
  void OnNodeEvent(TTreeExNode* node, bool expanding, bool selecting);
  void ListFolder(TTreeExNode* node, bool addSubFolders, bool fillGrid);
  void RefreshSubFolders(TTreeExNode* node);
  void AddNewSubFolders(TTreeExNode* node);
  void RemoveVanishedSubFolders(TTreeExNode* node);
  void OnDirectoryChanged(TWaitHandle handle, TTreeExNode* node, int32_t kind);
  void FreeNodeWatchers(TTreeExNode* node);
  void FreeNodeWatcher(TWatcherPair* pair, int32_t which);
  void FillFilesGrid(const std::vector<UnicodeString>& files);
  void ShowSearchFilesList();
  void ShowCompareFilesList();
  bool IsWatchableFolder(const TTreeExNode* node) const;
  void OnCompareFilesChecked(TTreeExNode* node, bool checked);
  void Libraries();
  // After a change of CloudFields: the cloud entries of Quick access follow the fields (a
  // caption changes in place, a folder that changed or vanished is replaced or dropped).
  void RefreshCloudFolders();
  void LocalDisks();
  // One node per device of the tree's manager under External devices, each filed in the device
  // list as a portable device.
  void DevicePortable();
  // A node below External devices: its device folder's sub-folders as child nodes and its files
  // in the files grid. False; true only without a node.
  bool ListDeviceFolder(TTreeExNode* node, bool addSubFolders, bool fillGrid);
  // The tree's own portable-device manager, made anew with every set of top-level nodes.
  TWpd* Wpd() const { return wpd_.get(); }

  // ---- network servers and shares
  // The discovery (the program's one when null), the window its end message goes to, the main
  // window's "Show hidden shares" and the login dialog asked on access denied (once per server
  // per session; false to give up).
  NetServNS::TNetworkDiscovery* Discovery = nullptr;
  platform::HWND MainWindow = nullptr;
  bool ShowHiddenShares = false;
  std::function<bool(const UnicodeString& server, platform::NetworkLogin& login, bool& remember)> AskLogin;
  // A server node of that name (any case), or null when one exists or the name is not valid.
  TTreeExNode* AddServerNode(const UnicodeString& name);
  // Server nodes for the last discovery's servers and the names added by hand; whether any
  // node was removed or added. The caller redraws.
  bool RefreshServerNodes();
  bool NetworkDiscovery(bool askedByUser);
  void OnDiscoveryEnded();
  void ExpandNetwork();
  // Lists the server's shares on a worker thread (busy mark on the node meanwhile) and adds
  // their nodes on the main thread.
  void ShareEnum(TTreeExNode* server);
  // Share listings still running.
  int32_t ShareEnumsRunning() const;
  // Appends the "//server/share" names of the server's disk shares.
  static void WNetServerEnum(const NETRESOURCEW& server, std::vector<UnicodeString>& list);
  // A server node by name, without regard to case.
  TTreeExNode* ServerNode(const UnicodeString& name) const;

  // Files and folders dropped on the tree: on Search for files or Compare files their files
  // (folders walked) join that list, the grid shows it and the node is selected; elsewhere
  // dropped folders are checked by path. The files added to the list (the node is selected only
  // when there is one), or the folders checked.
  int32_t DropFiles(TTreeExNode* target, const std::vector<UnicodeString>& paths);
  // Sorted, exact, without duplicates.
  const std::vector<UnicodeString>& SearchFiles() const { return searchFiles_; }
  const std::vector<UnicodeString>& CompareFiles() const { return compareFiles_; }
  bool AddSearchFile(const UnicodeString& path) { return AddSorted(searchFiles_, path); }
  bool AddCompareFile(const UnicodeString& path) { return AddSorted(compareFiles_, path); }
  void ClearSearchFiles() { searchFiles_.clear(); }
  void ClearCompareFiles() { compareFiles_.clear(); }

  TTreeEx* Tree() const { return tree_; }
  ui::TStringGrid* FilesGrid() const { return grid_; }
  TWaitForObjects* WatcherThread() const { return watcherThread_; }
  TTreeExNode* Root() const { return root_; }
  TTreeExNode* ThisPc() const { return thisPc_; }
  TTreeExNode* Network() const { return network_; }
  TTreeExNode* QuickAccess() const { return quickAccess_; }
  TTreeExNode* ExternalDevices() const { return externalDevices_; }
  TTreeExNode* SearchFilesNode() const { return searchNode_; }
  TTreeExNode* CompareFilesNode() const { return compareNode_; }
  TTreeExNode* Library(int32_t kind) const;
  TTreeExNode* Cloud(int32_t service) const { return service >= 0 && service < clCount ? cloud_[size_t(service)] : nullptr; }

 private:
  // The folder of a cloud service from its field ("<UserAccount>" expanded), or its usual
  // folder in the home when the field is empty; and its caption.
  UnicodeString CloudFolder(int32_t i) const;
  UnicodeString CloudCaption(int32_t i) const;
  static bool AddSorted(std::vector<UnicodeString>& list, const UnicodeString& path);
  TWatcherPair* PairOf(TTreeExNode* node, bool create);
  void SetWatcher(TTreeExNode* node, int32_t which, int32_t kind);
  void ReduceGrid();
  void FixedTitleRow();
  bool IsBelow(const TTreeExNode* node, const TTreeExNode* top) const;
  void Busy(bool on);

  NetServNS::TNetworkDiscovery* Discovery_() const;
  void AddShareNodes(const UnicodeString& server, const std::vector<UnicodeString>& shares);
  // The local path of a place: a share's mount for "//srv/share/...", else the path itself.
  UnicodeString LocalPath(const TTreeExNode* node) const;

  // Shared with share listings still running: they add nothing once the view is gone.
  struct TAlive {
    bool Ok = true;  // main thread only
    std::atomic<int32_t> Running{0};
  };
  std::shared_ptr<TAlive> alive_;
  std::vector<UnicodeString> loginAsked_;  // servers whose login dialog was shown
  TWaitForObjects* watcherThread_ = nullptr;
  std::unique_ptr<TWpd> wpd_;
  std::vector<UnicodeString> searchFiles_, compareFiles_;
  TTreeExNode *root_ = nullptr, *thisPc_ = nullptr, *network_ = nullptr, *quickAccess_ = nullptr,
              *externalDevices_ = nullptr, *desktop_ = nullptr, *documents_ = nullptr, *pictures_ = nullptr,
              *movies_ = nullptr, *music_ = nullptr, *downloads_ = nullptr, *searchNode_ = nullptr,
              *compareNode_ = nullptr;
  std::array<TTreeExNode*, clCount> cloud_{};
  TTreeEx* tree_;
  ui::TStringGrid* grid_;
  int32_t dateFormat_;
};
