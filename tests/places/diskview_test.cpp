// The tree of places on fixture folders: top-level nodes, Quick access from a fake home, drives
// from a fixture device list, folder listings into the tree and the files grid, refreshes by
// the watchers, the two file lists and the Compare files exclusivity.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/Lang.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "places/DiskView.h"
#include "places/Wpd.h"
#include "places/TreeExImages.h"
#include "platform/mounts.h"
#include "platform/process.h"
#include "platform/storage.h"
#include "settings/RegistrySettings.h"
#include "tests/common/fake_mtp.h"
#include "tests/common/test_env.h"
#include "tests/common/xvfb_rerun.h"
#include "ui/Forms.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

// File names are byte strings on disk and UnicodeString in the tree. U and S convert between the
// two, and the test with the raw byte below relies on the bytes coming back unchanged.
UnicodeString U(const fs::path& p) { return platform::FromNativeName(p.string()); }
std::string S(const UnicodeString& u) { return platform::ToNativeName(u); }
void WriteFile(const fs::path& p, size_t bytes) { std::ofstream(p) << std::string(bytes, 'x'); }
// Sets the access and the modification time to the same moment. It has to run after the file's
// contents are written, because writing moves the modification time to now.
void SetMTime(const fs::path& p, time_t t) {
  struct utimbuf b{t, t};
  utime(p.c_str(), &b);
}

// Sets an environment variable for the object's lifetime. The name is kept as a bare pointer, so
// it must outlive the object; the fixture passes string literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The comma makes both assignments depend on the if: had_ turns true only when the variable
    // existed, so that one set to an empty value is told apart from one not set.
    if (const char* v = getenv(name)) old_ = v, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again instead of being left behind empty.
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Fixture with a form, a tree and a files grid over temporary folders. SetUp creates no view: each
// test calls MakeView, or a derived fixture builds its own, once the folders and settings it needs
// are in place.
class DiskViewTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    homeDir = tmp() / "home";
    cfgDir = tmp() / "cfg";
    disk = tmp() / "disk";
    fs::create_directories(homeDir);
    fs::create_directories(cfgDir);
    fs::create_directories(disk);
    envHome = std::make_unique<ScopedEnv>("HOME", homeDir.string());
    envCfg = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", cfgDir.string());
    // Runs after both variables point to the fixture folders, and once more in TearDown after both
    // are restored, so that no folder location is carried over from one home to the other.
    ResetSystemFolderLocations();
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 640, 400);
    // The controls are raw pointers with the form, or a control on it, as their owner. TearDown
    // resets only the form and never deletes them one by one.
    sb = new TScrollBox(form.get());
    sb->SetParent(form.get());
    sb->SetBounds(0, 0, 300, 400);
    sb->SetColor(clWindow);
    pb = new TPaintBox(sb);
    pb->SetParent(sb);
    grid = new TStringGrid(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(300, 0, 340, 400);
    // Three columns and a single header row: a grid without files has RowCount 1, and the tests
    // count rows as files plus one.
    grid->SetColCount(3);
    grid->SetRowCount(1);
    grid->SetFixedCols(0);
    grid->SetCells(0, 0, u"Name");
    grid->SetCells(1, 0, u"Size");
    grid->SetCells(2, 0, u"Modified on");
    for (auto* l : {&arrows, &icons, &checks}) *l = std::make_unique<TImageList>(nullptr);
    MakeTreeExArrowImages(arrows.get());
    MakeTreeExKindIcons(icons.get(), 16);
    MakeTreeExCheckBoxImages(checks.get());
    tree = std::make_unique<TTreeEx>(
        [this](TTreeExNode* n, int code) {
          // The tree exists before the view and sends its events here, so the view has to be
          // tested for null until a test has made one.
          if (view) view->OnTreeEvent(n, code);
        },
        sb, pb, arrows.get(), icons.get(), checks.get());
    // The tree has no control of its own to paint: it draws itself whenever the paint box is asked
    // to.
    pb->OnPaint = [this](TObject*) { tree->Redraw(true); };
    // The settings object is global and a test below changes this value, so every test starts from
    // hidden folders being listed.
    RegistrySettings.SkipHiddenDir = 0;
    fs::create_directories(tmp() / "lang");
    // The texts come from the program's own source, not from the empty lang folder, which is why
    // the tests can compare captions with fixed English strings.
    lang = std::make_unique<TLang>(U(tmp() / "lang"), u"<Zelkora>");
    EXPECT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang.get());
  }
  void TearDown() override {
    // The tree goes first, so that its nodes' code-8 events release their watchers.
    tree.reset();
    // The view goes only after the tree, since the tree's callback still passes events to it while
    // the nodes are freed, and before the form, which owns the grid the view was given.
    view.reset();
    form.reset();
    envCfg.reset();
    envHome.reset();
    ResetSystemFolderLocations();
    // The global pointer is cleared before the object it points to is destroyed.
    Lang.store(nullptr);
    lang.reset();
    WithPlainLog::TearDown();
  }
  // The model on the fixture drives (the first build reads the machine's own).
  void MakeView(std::vector<TLocalDrive> drives) {
    view = std::make_unique<TDiskView>(tree.get(), grid, 0);
    // The list is captured by value, so the view can ask for the drives again at any later
    // rebuild, after the argument of MakeView is gone.
    view->DriveSource = [drives] { return drives; };
    view->Rebuild();
  }
  // A drive node's name is its full path, so the fixture drive is found by comparing names with
  // the disk folder. The answer is null when no drive node has that path.
  TTreeExNode* DiskNode() {
    for (int i = 0; i < view->ThisPc()->ChildCount(); ++i)
      if (view->ThisPc()->ChildAt(i)->GetName() == U(disk)) return view->ThisPc()->ChildAt(i);
    return nullptr;
  }
  // Collects names, not captions. The two differ for some nodes: a Quick access folder has its
  // full path as name and a short text as caption.
  std::vector<std::u16string> Children(TTreeExNode* n) {
    std::vector<std::u16string> out;
    for (int i = 0; i < n->ChildCount(); ++i) out.push_back(n->ChildAt(i)->GetName());
    return out;
  }
  // Starts at row 1 because row 0 holds the headers, so a grid without files gives an empty
  // vector.
  std::vector<std::u16string> GridColumn(int col) {
    std::vector<std::u16string> out;
    for (int r = 1; r < grid->RowCount(); ++r) out.push_back(grid->Cells(col, r));
    return out;
  }
  // Folder changes reach the tree and the grid while messages are being served, so the tests wait
  // here instead of sleeping. False means that the condition did not come true within 5000 ms.
  bool Pump(const std::function<bool()>& until) { return platform::PumpMessagesUntil(until, 5000); }

  // homeDir stands in for the user's home, cfgDir for the configuration folder that holds
  // user-dirs.dirs, and disk is the root of the fixture drive.
  fs::path homeDir, cfgDir, disk;
  std::unique_ptr<ScopedEnv> envHome, envCfg;
  std::unique_ptr<TForm> form;
  TScrollBox* sb = nullptr;
  TPaintBox* pb = nullptr;
  TStringGrid* grid = nullptr;
  std::unique_ptr<TImageList> arrows, icons, checks;
  std::unique_ptr<TTreeEx> tree;
  // Null until a test or a derived SetUp creates it, and the last piece to be built on top of the
  // tree and the grid.
  std::unique_ptr<TDiskView> view;
  std::unique_ptr<TLang> lang;
};

// Checks the fixed top-level nodes, then Quick access against the user-dirs file, then the drive
// nodes against a device list, and at last the cloud folders given by settings.
TEST_F(DiskViewTest, TopLevelNodesQuickAccessAndDrives) {
  // The folders have French names while the captions expected below stay English, so a node must
  // take its path from this file and its caption from its kind. The letter c after the last accent
  // is written as \x63 because a plain c would be read as one more hex digit of the escape before
  // it.
  std::ofstream(cfgDir / "user-dirs.dirs") << "# written by the test\n"
                                              "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                              "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                                              "XDG_PICTURES_DIR=\"$HOME/Images\"\n"
                                              "XDG_VIDEOS_DIR=\"$HOME/Vid\xC3\xA9os\"\n"
                                              "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9\x63hargements\"\n";
  for (const char* d : {"Bureau", "Documents", "Images", "Vid\xC3\xA9os", "T\xC3\xA9l\xC3\xA9\x63hargements",
                        "Dropbox", "pCloudDrive"})
    fs::create_directories(homeDir / d);
  // Lies outside the fake home, so only the cloud field set at the end of the test can lead to it.
  fs::create_directories(tmp() / "mega");
  // Music has no entry and its default folder does not exist: no node.
  MakeView({{u"/", platform::DRIVE_FIXED, true, u"system"},
            {u"/home", platform::DRIVE_FIXED, true, u"/home"},
            {u"/media/u/STICK", platform::DRIVE_REMOVABLE, true, u"STICK"},
            {u"/mnt/nas", platform::DRIVE_REMOTE, true, u"/mnt/nas"},
            {u"/media/cdrom", platform::DRIVE_CDROM, false, u"/media/cdrom"},
            {u"/media/gone", platform::DRIVE_REMOVABLE, false, u"/media/gone"}});
  TTreeExNode* root = view->Root();
  ASSERT_EQ(root->ChildCount(), 6);
  const int kinds[] = {29, 30, 11, 10, 1, 2};
  const char16_t* captions[] = {u"Search for files", u"Compare files", u"Quick access", u"External devices",
                                u"This PC", u"Network"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(root->ChildAt(i)->Kind(), kinds[i]);
    EXPECT_EQ(root->ChildAt(i)->GetCaption(), captions[i]);
  }
  // The search node never has children, hence no arrow; Network, just below, is empty as well but
  // gets its servers later.
  EXPECT_FALSE(view->SearchFilesNode()->HasArrow());
  // With the name "/" the path of a child becomes a share path: a server "nas" below it reads
  // "//nas".
  EXPECT_EQ(view->Network()->GetName(), u"/");
  EXPECT_TRUE(view->Network()->ReloadOnExpand());
  EXPECT_EQ(view->Network()->ChildCount(), 0);

  // The three values compared for each node, copied out of the tree so that a list can be checked
  // for its length before any item is touched.
  struct Want {
    int kind;
    std::u16string caption, name;
  };
  auto listOf = [](TTreeExNode* n) {
    std::vector<Want> w;
    for (int i = 0; i < n->ChildCount(); ++i)
      w.push_back({n->ChildAt(i)->Kind(), n->ChildAt(i)->GetCaption(), n->ChildAt(i)->GetName()});
    return w;
  };
  UnicodeString h = U(homeDir);
  std::vector<Want> quick = listOf(view->QuickAccess());
  // The order is fixed and does not follow the file, which names the download folder last but the
  // desktop first as well. Movies and Downloads carry the accented folder names decoded from
  // UTF-8.
  std::vector<Want> wantQuick = {{17, u"Desktop", h + u"/Bureau"},
                                 {12, u"Documents", h + u"/Documents"},
                                 {13, u"Pictures", h + u"/Images"},
                                 {14, u"Movies", h + u"/Vid\u00e9os"},
                                 {16, u"Downloads", h + u"/T\u00e9l\u00e9chargements"},
                                 {20, u"Dropbox", h + u"/Dropbox"},
                                 {25, u"pCloud", h + u"/pCloudDrive"}};
  // An assertion and not an expectation, because the loop below indexes both lists by the size of
  // the first.
  ASSERT_EQ(quick.size(), wantQuick.size());
  for (size_t i = 0; i < quick.size(); ++i) {
    EXPECT_EQ(quick[i].kind, wantQuick[i].kind) << i;
    EXPECT_EQ(quick[i].caption, wantQuick[i].caption) << i;
    EXPECT_EQ(quick[i].name, wantQuick[i].name) << i;
    // Quick access is still collapsed, so its children exist without being shown.
    EXPECT_FALSE(view->QuickAccess()->ChildAt(int(i))->Visible());
    EXPECT_TRUE(view->QuickAccess()->ChildAt(int(i))->NameIsAbsolutePath());
  }
  std::vector<Want> drives = listOf(view->ThisPc());
  // Six drives give five nodes. The CD drive without a disc keeps its node, while the removable
  // drive that is not ready, /media/gone, gets none.
  std::vector<Want> wantDrives = {{3, u"system", u"/"},
                                  {4, u"/home", u"/home"},
                                  {5, u"STICK", u"/media/u/STICK"},
                                  {6, u"/mnt/nas", u"/mnt/nas"},
                                  {7, u"/media/cdrom", u"/media/cdrom"}};
  ASSERT_EQ(drives.size(), wantDrives.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].kind, wantDrives[i].kind) << i;
    EXPECT_EQ(drives[i].caption, wantDrives[i].caption) << i;
    EXPECT_EQ(drives[i].name, wantDrives[i].name) << i;
  }
  // The log names all six drives, including the one that was left without a node.
  EXPECT_NE(LogText().find("# drives=6 Drives=/ /home /media/u/STICK /mnt/nas /media/cdrom /media/gone "),
            std::string::npos);
  EXPECT_NE(LogText().find("Begin Step tenLibraries"), std::string::npos);

  // A cloud folder named by its field, with a caption of its own; an empty-named field keeps
  // the service's name; a field naming a missing folder gives nothing.
  view->CloudFields[clMega] = {u"My MEGA", U(tmp() / "mega")};
  view->CloudFields[clBox] = {u"Box", U(tmp() / "nothing")};
  // The fields take effect at a rebuild, so both are set before it.
  view->Rebuild();
  EXPECT_EQ(view->Cloud(clMega)->GetCaption(), u"My MEGA");
  EXPECT_EQ(view->Cloud(clMega)->Kind(), 24);
  EXPECT_EQ(view->Cloud(clBox), nullptr);
  // Still no node after the second build: the folder for music is missing, whatever the cloud
  // fields say.
  EXPECT_EQ(view->Library(dkMusic), nullptr);
}

// Needs neither a tree nor a window: the mount table is parsed from text, so the result does not
// depend on the machine that runs the test.
TEST(SearchableMounts, KernelAndRunTmpfsAndSnapsAreLeftOut) {
  const char* info =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:5 / /proc rw - proc proc rw\n"
      "3 1 0:6 / /sys rw - sysfs sysfs rw\n"
      "4 3 0:7 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "5 1 0:8 / /run rw - tmpfs tmpfs rw\n"
      "6 5 0:9 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "7 1 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
      "8 1 0:10 / /tmp rw - tmpfs tmpfs rw\n"
      "9 1 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n"
      "10 1 0:11 / /mnt/nas rw - cifs //nas/share rw\n"
      "11 1 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n";
  auto table = platform::ParseMountInfo(info);
  std::vector<UnicodeString> all;
  // Every mount point is offered, so that the filter alone decides. Of the eleven entries five
  // remain.
  for (auto& e : table->Entries) all.push_back(e.MountPoint);
  // The file system type does not decide by itself: /tmp and /run are both tmpfs, yet only /tmp is
  // kept.
  EXPECT_EQ(SearchableMountPoints(*table, all),
            (std::vector<UnicodeString>{u"/", u"/tmp", u"/media/u/STICK", u"/mnt/nas", u"/media/cd"}));
  // The path counts before the drive type: "/" is kind 3 although it is a fixed drive, while
  // /home, also fixed, is kind 4 in the test above.
  EXPECT_EQ(DriveNodeKind({u"/", platform::DRIVE_FIXED, true, u""}), 3);
  // RAM disks and drives of unknown type get the same kind as an ordinary fixed drive.
  EXPECT_EQ(DriveNodeKind({u"/data", platform::DRIVE_RAMDISK, true, u""}), 4);
  EXPECT_EQ(DriveNodeKind({u"/data", platform::DRIVE_UNKNOWN, true, u""}), 4);
}

// Adds one fixture drive with folders and files whose names mix upper and lower case, since the
// tree and the grid sort them differently.
class FolderTreeTest : public DiskViewTest {
 protected:
  void SetUp() override {
    DiskViewTest::SetUp();
    fs::create_directories(disk / "beta" / "inner");
    fs::create_directories(disk / "Alpha");
    fs::create_directories(disk / ".hidden");
    fs::create_directories(disk / ".Trash-1000");
    fs::create_directories(disk / "gamma");
    WriteFile(disk / "beta" / "b.txt", 2048);
    WriteFile(disk / "beta" / "A.txt", 512);
    WriteFile(disk / "beta" / "empty", 0);
    WriteFile(disk / "beta" / "Z", 5);
    for (const char* f : {"b.txt", "A.txt", "empty", "Z"}) SetMTime(disk / "beta" / f, 1709640000);  // 2024-03-05 12:00 UTC
    // The disk folder itself is the only drive, so its node sits directly below This PC and
    // DiskNode must find it.
    MakeView({{U(disk), platform::DRIVE_FIXED, true, u"disk"}});
    driveNode = DiskNode();
    ASSERT_NE(driveNode, nullptr);
  }
  // ToggleExpand alone would collapse a node that is open already, so the state is checked first.
  void Expand(TTreeExNode* n) {
    if (!n->Expanded()) n->ToggleExpand();
  }
  // Owned by the tree. Nodes further down can be freed when their parent collapses, but this one
  // stays for the whole test.
  TTreeExNode* driveNode = nullptr;
};

TEST_F(FolderTreeTest, ExpandingListsSortedFoldersAndWatchesThem) {
  // This PC has its drives already: expanding it only shows them.
  Expand(view->ThisPc());
  EXPECT_TRUE(driveNode->Visible());
  // Showing the drives lists no folder, so no watcher thread is started yet; the first folder
  // listing creates it.
  EXPECT_EQ(view->WatcherThread(), nullptr);
  Expand(driveNode);
  // Sorted without regard to case; the hidden folder is listed (setting 0); the trash is not.
  EXPECT_EQ(Children(driveNode), (std::vector<std::u16string>{u".hidden", u"Alpha", u"beta", u"gamma"}));
  ASSERT_NE(view->WatcherThread(), nullptr);
  // Collapsing the drive at the end of the test takes this count from 2 to 1, so one of the two
  // watches belongs to the drive's folder.
  EXPECT_EQ(view->WatcherThread()->Count(), 2);
  // Each watched node keeps its pair in UserData. The halves live apart: expanding fills
  // SubFolders, while Files is set only when the node is selected.
  auto* pair = static_cast<TWatcherPair*>(driveNode->UserData());
  ASSERT_NE(pair, nullptr);
  EXPECT_NE(pair->SubFolders, nullptr);
  EXPECT_EQ(pair->Files, nullptr);

  // A folder created later appears at its sorted place; a hidden one does not; a deleted one
  // goes.
  fs::create_directories(disk / "Delta");
  // The full listing above shows .hidden with the same setting, but a hidden folder that turns up
  // later is not added by the watcher.
  fs::create_directories(disk / ".later");
  // Four folders plus Delta make five. The names are compared afterwards, so a wrong fifth folder
  // would be noticed.
  ASSERT_TRUE(Pump([&] { return driveNode->ChildCount() == 5; }));
  EXPECT_EQ(Children(driveNode), (std::vector<std::u16string>{u".hidden", u"Alpha", u"beta", u"Delta", u"gamma"}));
  fs::remove(disk / "gamma");
  ASSERT_TRUE(Pump([&] { return driveNode->ChildCount() == 4; }));
  EXPECT_EQ(Children(driveNode), (std::vector<std::u16string>{u".hidden", u"Alpha", u"beta", u"Delta"}));
  // Collapsing frees the childless unchecked children and their watcher.
  driveNode->ToggleExpand();
  EXPECT_EQ(driveNode->ChildCount(), 0);
  // The pair belongs to the drive node, which is still there, so reading it is valid: only its
  // subfolder half has been released.
  EXPECT_EQ(pair->SubFolders, nullptr);
  EXPECT_EQ(view->WatcherThread()->Count(), 1);
}

TEST_F(FolderTreeTest, SelectingFillsTheGridAndFollowsChanges) {
  Expand(view->ThisPc());
  Expand(driveNode);
  TTreeExNode* beta = tree->FindChild(driveNode, u"beta");
  ASSERT_NE(beta, nullptr);
  // Dates in the grid are in local time, so the zone is fixed before the first listing to make
  // 05/03/2024 certain.
  ztest::ScopedTz tz("UTC");
  tree->SelectNode(beta);
  // The grid sorts by character code, capitals first, unlike the tree, which ignores case and
  // would put Z last.
  EXPECT_EQ(GridColumn(0), (std::vector<std::u16string>{u"A.txt", u"Z", u"b.txt", u"empty"}));
  // Below 1024 bytes the size is given in bytes, so 512 is "512 B", and 2048 / 1024 gives "2 KB".
  // An empty file is the exception: it reads "0 KB", not "0 B".
  EXPECT_EQ(GridColumn(1), (std::vector<std::u16string>{u"512 B", u"5 B", u"2 KB", u"0 KB"}));
  EXPECT_EQ(GridColumn(2), std::vector<std::u16string>(4, u"05/03/2024"));
  EXPECT_EQ(grid->FixedRows(), 1);
  EXPECT_EQ(grid->Cells(2, 0), u"Modified on");
  view->SetDateFormat(1);
  // Selecting the same folder again would not show the new format for certain, so the selection is
  // cleared first. That empties the grid down to its header.
  tree->ClearSelection();
  EXPECT_EQ(grid->RowCount(), 1);
  tree->SelectNode(beta);
  EXPECT_EQ(grid->Cells(2, 1), u"2024/03/05");

  // A file created in the selected folder refreshes the grid.
  WriteFile(disk / "beta" / "new.bin", 1);
  // One header, the four files of the fixture and the new one: six rows.
  ASSERT_TRUE(Pump([&] { return grid->RowCount() == 6; }));
  EXPECT_EQ(grid->Cells(0, 5), u"new.bin");
  // Selecting another folder releases the first one's file watcher.
  TTreeExNode* alpha = tree->FindChild(driveNode, u"Alpha");
  tree->SelectNode(alpha);
  // The node of the first folder keeps its pair; only the file half is gone.
  EXPECT_EQ(static_cast<TWatcherPair*>(beta->UserData())->Files, nullptr);
  EXPECT_EQ(grid->RowCount(), 1);
  WriteFile(disk / "beta" / "unseen", 1);
  // There is nothing to wait for when no refresh is expected, so messages are served for a fixed
  // 200 ms to give a wrong one time to arrive.
  platform::PumpMessagesFor(200);
  EXPECT_EQ(grid->RowCount(), 1);
  WriteFile(disk / "Alpha" / "seen", 1);
  // Shows that the grid was still following a folder, and that the quiet spell above was due to
  // the change of selection.
  ASSERT_TRUE(Pump([&] { return grid->RowCount() == 2; }));
}

TEST_F(FolderTreeTest, VanishedUnreadableLinkedAndOddlyNamedFolders) {
  // A listing that followed links all the way down would never end here. Deleting beta later
  // removes just the link, since remove_all does not follow it into the drive's folder.
  fs::create_directory_symlink(disk, disk / "beta" / "loop");  // a link to an ancestor
  fs::create_directories(disk / std::string("raw\xFF" "name"));
  Expand(view->ThisPc());
  Expand(driveNode);
  // A name that is not UTF-8 shows the replacement character and keeps its bytes.
  TTreeExNode* odd = nullptr;
  // Looked up by caption, because the caption is what shows the replacement character.
  for (int i = 0; i < driveNode->ChildCount(); ++i)
    if (driveNode->ChildAt(i)->GetCaption() == u"raw\uFFFDname") odd = driveNode->ChildAt(i);
  ASSERT_NE(odd, nullptr);
  // The path must lead back to the same bytes, or the folder could be shown but not opened.
  EXPECT_EQ(S(tree->GetFullPath(odd)), (disk / std::string("raw\xFF" "name")).string());
  Expand(odd);
  EXPECT_EQ(odd->ChildCount(), 0);
  // The loop is expanded one level at a time.
  TTreeExNode* beta = tree->FindChild(driveNode, u"beta");
  Expand(beta);
  TTreeExNode* loop = tree->FindChild(beta, u"loop");
  ASSERT_NE(loop, nullptr);
  Expand(loop);
  TTreeExNode* again = tree->FindChild(loop, u"beta");
  ASSERT_NE(again, nullptr);
  // The inner beta is the same folder on disk as the outer one, yet it stays empty until someone
  // expands it. That is what ends the descent.
  EXPECT_EQ(again->ChildCount(), 0);
  // A folder that loses its read permission lists nothing; no error box, one log entry.
  fs::create_directories(disk / "locked" / "sub");
  // Lists the drive's folders at once, so the new node is there without waiting for the watcher.
  view->RefreshSubFolders(driveNode);
  TTreeExNode* locked = tree->FindChild(driveNode, u"locked");
  ASSERT_NE(locked, nullptr);
  chmod((disk / "locked").c_str(), 0);
  // The superuser can read a folder whatever its mode, so the empty listing can be expected only
  // from an ordinary user.
  bool root = geteuid() == 0;
  Expand(locked);
  if (!root) {
    EXPECT_EQ(locked->ChildCount(), 0);
  }
  chmod((disk / "locked").c_str(), 0755);
  // An expanded folder that vanishes goes from the tree at the parent's next change.
  fs::remove_all(disk / "beta");
  // The whole branch goes with it, including the expanded link and the second beta below it, so
  // none of the node pointers taken above may be used from here on.
  ASSERT_TRUE(Pump([&] { return tree->FindChild(driveNode, u"beta") == nullptr; }));
  fs::remove_all(disk / "locked");
  ASSERT_TRUE(Pump([&] { return tree->FindChild(driveNode, u"locked") == nullptr; }));
  view->ListFolder(driveNode, false, true);  // still listable
}

TEST_F(FolderTreeTest, SearchAndCompareListsAndTheirExclusivity) {
  WriteFile(tmp() / "one.jpg", 3);
  fs::create_directories(tmp() / "drop" / "deep");
  WriteFile(tmp() / "drop" / "two.jpg", 4);
  WriteFile(tmp() / "drop" / "deep" / "three.jpg", 2048);
  view->DropFiles(view->SearchFilesNode(), {U(tmp() / "one.jpg"), U(tmp() / "drop"), U(tmp() / "one.jpg")});
  EXPECT_EQ(tree->GetSelected(), view->SearchFilesNode());
  // The file dropped twice is listed once, the folder is replaced by the files at every depth
  // below it, and the result is ordered by full path: drop/deep, then drop/two.jpg, then one.jpg.
  std::vector<UnicodeString> want{U(tmp() / "drop" / "deep" / "three.jpg"), U(tmp() / "drop" / "two.jpg"),
                                  U(tmp() / "one.jpg")};
  EXPECT_EQ(view->SearchFiles(), want);
  // This list shows full paths, where a folder's listing shows bare file names.
  EXPECT_EQ(GridColumn(0), (std::vector<std::u16string>(want.begin(), want.end())));
  EXPECT_EQ(grid->Cells(1, 1), u"2 KB");
  // Reselected: the same list.
  tree->ClearSelection();
  tree->SelectNode(view->SearchFilesNode());
  // The header and three files: the list is kept by the view and survives the loss of the
  // selection.
  EXPECT_EQ(grid->RowCount(), 4);
  // A file that went: no size, no date.
  fs::remove(tmp() / "one.jpg");
  view->ShowSearchFilesList();
  // Row 3 is one.jpg, the last in order. The deleted file keeps its row and only its details
  // become empty.
  EXPECT_EQ(grid->Cells(1, 3), u"");
  // Folders dropped elsewhere are checked by path.
  view->DropFiles(view->ThisPc(), {U(disk / "beta")});
  // Nothing was expanded in this test, so the drop itself must have added the node for beta on the
  // way to checking it.
  TTreeExNode* beta = tree->FindChild(driveNode, u"beta");
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->CheckState(), 1);
  // Compare files: checking it greys everything else and empties the checked places.
  view->CompareFilesNode()->ToggleCheck();
  EXPECT_FALSE(beta->Enabled());
  EXPECT_FALSE(view->ThisPc()->Enabled());
  EXPECT_TRUE(view->CompareFilesNode()->Enabled());
  std::vector<TCheckedPlace> places;
  tree->GetCheckedPaths(places);
  // The check mark of beta is still stored while the node is disabled; the list of places simply
  // leaves it out. This is why the mark is back below without being set again.
  EXPECT_TRUE(places.empty());
  view->CompareFilesNode()->ToggleCheck();
  EXPECT_TRUE(beta->Enabled());
  EXPECT_EQ(beta->CheckState(), 1);
  tree->GetCheckedPaths(places);
  // Unchecking Compare files brings back the one place checked before.
  EXPECT_EQ(places, (std::vector<TCheckedPlace>{{U(disk / "beta"), false}}));

  tree->Redraw(true);
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  // The leading empty u"" turns the narrow path of the macro into a UTF-16 literal when the pieces
  // are joined.
  EXPECT_TRUE(RenderToPng(form.get(), UnicodeString(u"" ZELKORA_TEST_ARTIFACTS "/places_tree.png")));
}

// A picture of the places as a person would see them: the test runs itself again under a
// virtual X server, shows the window and takes a screenshot of it.
TEST_F(FolderTreeTest, ScreenshotUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "places_xvfb.png";
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "800x600x24");
  Expand(view->ThisPc());
  Expand(driveNode);
  Expand(view->QuickAccess());
  tree->CheckPath(U(disk / "beta"));
  tree->SelectNode(tree->FindChild(driveNode, u"beta"));
  form->SetCaption(u"Places");
  form->Show();
  // Qt's events and the platform's messages are served in turn, for about 20 times 10 ms, so that
  // the window is mapped and painted before it is photographed.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Reads the pixels from the screen, so it shows what the X server displays, whereas RenderToPng
  // in the other tests draws the form without a window on screen.
  QPixmap pix = screen->grabWindow(form->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
}

// Portable devices in the tree, served by the folder-backed test device.
class DeviceTreeTest : public DiskViewTest {
 protected:
  // The folders follow the scheme devices / device / storage / content. "Music" and "music" side
  // by side need a file system that tells case apart.
  void SetUp() override {
    DiskViewTest::SetUp();
    const fs::path st = tmp() / "devices" / "Phone" / "Internal storage";
    for (const char* d : {"DCIM", "Music", "music", ".thumbs", "Alarms"}) fs::create_directories(st / d);
    WriteFile(st / "DCIM" / "b.jpg", 10000);
    WriteFile(st / "DCIM" / "A.jpg", 3);
    WriteFile(st / "DCIM" / ".nomedia", 0);
    fs::create_directories(st / "DCIM" / "Camera");
    for (const char* f : {"b.jpg", "A.jpg", ".nomedia"}) SetMTime(st / "DCIM" / f, 1709640000);
    fs::create_directories(tmp() / "devices" / "Phone" / "SD card");
    fs::create_directories(tmp() / "devices" / "Tablet" / "card");
    fs::create_directories(tmp() / "devices" / "Held" / "card");
    backend = std::make_shared<ztest::FolderMtpBackend>(tmp() / "devices");
    // The shown name differs from the folder name and sorts the other way, so a list ordered by
    // the wrong one of the two would be noticed.
    backend->DeviceNames["Tablet"] = "alpha tab";
    backend->HeldDevices.insert("Held");
    // Must be in place before the rebuild below, which asks it for the devices. The device list is
    // also handed to the view before that, so that the devices found are filed in it.
    platform::SetMtpBackend(backend);
    view = std::make_unique<TDiskView>(tree.get(), grid, 0);
    view->DeviceList = &devices;
    view->DriveSource = [] { return std::vector<TLocalDrive>{}; };
    view->Rebuild();
  }
  // The tree and the view go while the test device is still installed. The base class resets both
  // again, which does nothing to empty pointers.
  void TearDown() override {
    tree.reset();
    view.reset();
    platform::SetMtpBackend(nullptr);
    DiskViewTest::TearDown();
  }
  void Expand(TTreeExNode* n) {
    if (!n->Expanded()) n->ToggleExpand();
  }
  std::shared_ptr<ztest::FolderMtpBackend> backend;
  TDeviceList devices;
};

TEST_F(DeviceTreeTest, DeviceNodesAreSortedAndFiledAsPortableDevices) {
  TTreeExNode* ext = view->ExternalDevices();
  // The held device is left out; the others sorted by caption without regard to case.
  ASSERT_EQ(ext->ChildCount(), 2);
  EXPECT_EQ(ext->ChildAt(0)->GetCaption(), u"alpha tab");
  // A device's name is its caption behind a "#", which marks a path that does not lead into the
  // file system. ExtraText keeps the identifier, here the folder name Tablet.
  EXPECT_EQ(ext->ChildAt(0)->GetName(), u"#alpha tab");
  EXPECT_EQ(ext->ChildAt(0)->ExtraText(), u"Tablet");
  EXPECT_EQ(ext->ChildAt(1)->GetName(), u"#Phone");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ext->ChildAt(i)->Kind(), dkPortableDevice);
    EXPECT_FALSE(ext->ChildAt(i)->Visible());
  }
  // Filed in the manager's order, its index as the disk number.
  std::vector<std::pair<UnicodeString, int32_t>> filed;
  // The list may hold other kinds of devices, so only those filed as portable, Kind 2, are
  // gathered.
  for (int32_t i = 0; i < devices.Count(); ++i)
    if (devices.Get(i)->Kind == 2) filed.push_back({devices.Get(i)->RootPaths[0], devices.Get(i)->DiskNumber});
  EXPECT_EQ(filed, (std::vector<std::pair<UnicodeString, int32_t>>{{u"#Phone", 0}, {u"#alpha tab", 1}}));
  EXPECT_NE(LogText().find("DevicePortable"), std::string::npos);
  Expand(ext);
  EXPECT_TRUE(ext->ChildAt(0)->Visible());
  // Expanding shows the two nodes made by the rebuild and adds none.
  EXPECT_EQ(ext->ChildCount(), 2);
}

TEST_F(DeviceTreeTest, FoldersAndFilesOfADeviceFolder) {
  ztest::ScopedTz tz("UTC");
  TTreeExNode* phone = tree->FindChild(view->ExternalDevices(), u"#Phone");
  ASSERT_NE(phone, nullptr);
  Expand(view->ExternalDevices());
  Expand(phone);
  // The storages below the device, with their object identifiers.
  EXPECT_EQ(Children(phone), (std::vector<std::u16string>{u"Internal storage", u"SD card"}));
  TTreeExNode* storage = tree->FindChild(phone, u"Internal storage");
  // Two eight-digit hex parts, which ParseWpdObjectId takes apart again further down. Each node
  // carries its own, since the names alone do not address an object on the device.
  EXPECT_EQ(storage->ExtraText(), u"00010001/FFFFFFFF");
  EXPECT_EQ(tree->GetFullPath(storage), u"#Phone/Internal storage");
  Expand(storage);
  // Upper-cased order; names differing only in case are two folders on the device.
  EXPECT_EQ(Children(storage), (std::vector<std::u16string>{u".thumbs", u"Alarms", u"DCIM", u"Music", u"music"}));
  TTreeExNode* dcim = tree->FindChild(storage, u"DCIM");
  ASSERT_NE(dcim, nullptr);
  EXPECT_EQ(dcim->Kind(), dkFolder);
  EXPECT_TRUE(dcim->FreeChildrenOnCollapse());
  uint32_t st = 0, handle = 0;
  // Starts as true so that the false expected below can come only from the parser.
  bool isDevice = true;
  EXPECT_TRUE(ParseWpdObjectId(dcim->ExtraText(), st, handle, isDevice));
  EXPECT_FALSE(isDevice);
  // Leads from the node back to the folder on disk, which proves that the identifier belongs to
  // DCIM and not to one of its neighbours.
  EXPECT_EQ(backend->PathOf(handle), tmp() / "devices" / "Phone" / "Internal storage" / "DCIM");
  // A folder on a device has no path the watchers could follow, so such listings change only when
  // they are asked for.
  EXPECT_EQ(view->IsWatchableFolder(dcim), false);

  tree->SelectNode(dcim);
  EXPECT_EQ(GridColumn(0), (std::vector<std::u16string>{u".nomedia", u"A.jpg", u"b.jpg"}));
  // 10000 / 1024 is about 9.8 and appears as 10 KB, so the fraction is not simply cut off.
  EXPECT_EQ(GridColumn(1), (std::vector<std::u16string>{u"0 KB", u"3 B", u"10 KB"}));
  EXPECT_EQ(GridColumn(2), std::vector<std::u16string>(3, u"05/03/2024"));
  EXPECT_EQ(grid->FixedRows(), 1);
  // Selecting fills the grid only. Camera is a folder, so it is missing from the grid too and
  // appears in the tree once the node is expanded.
  EXPECT_EQ(dcim->ChildCount(), 0) << "selection adds no folder";
  Expand(dcim);
  EXPECT_EQ(Children(dcim), (std::vector<std::u16string>{u"Camera"}));
  // Listed again: nothing doubles.
  view->ListDeviceFolder(dcim, true, true);
  EXPECT_EQ(Children(dcim), (std::vector<std::u16string>{u"Camera"}));
  EXPECT_EQ(grid->RowCount(), 4);

  // Hidden folders are left out with SkipHiddenDir, hidden files are still listed.
  RegistrySettings.SkipHiddenDir = 1;
  tree->ClearSelection();
  dcim->ToggleExpand();
  // Collapsing the storage frees its children, so the dcim pointer is dead after this line and the
  // folder has to be looked up again.
  storage->ToggleExpand();
  // With children left over, the next expansion would show the old list and the new setting would
  // go untested.
  ASSERT_EQ(storage->ChildCount(), 0);
  Expand(storage);
  EXPECT_EQ(Children(storage), (std::vector<std::u16string>{u"Alarms", u"DCIM", u"Music", u"music"}));
  tree->SelectNode(tree->FindChild(storage, u"DCIM"));
  // Still the header and three files, .nomedia among them.
  EXPECT_EQ(grid->RowCount(), 4);
  RegistrySettings.SkipHiddenDir = 0;

  // A device no longer in the manager: neither the children nor the grid change.
  EXPECT_TRUE(view->ListDeviceFolder(nullptr, true, true));
  // A node made by hand for a device the test backend does not know.
  TTreeExNode* gone = tree->AddNode(view->ExternalDevices(), dkPortableDevice, u"Gone", u"#Gone", u"x");
  // An arbitrary row count that no listing here would leave, so that any change to the grid can be
  // seen.
  grid->SetRowCount(3);
  EXPECT_FALSE(view->ListDeviceFolder(gone, true, true));
  EXPECT_EQ(gone->ChildCount(), 0);
  EXPECT_EQ(grid->RowCount(), 3);
}

}  // namespace
