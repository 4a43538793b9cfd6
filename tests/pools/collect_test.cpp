// The file collection: which files of a tree reach the work lists, and the preparation that
// runs it and reports to the main window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "cachedb/CacheTables.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "platform/messages.h"
#include "pools/DevicePaths.h"
#include "pools/PrepareGroopPool.h"
#include "scan/ScanItem.h"
#include "tests/common/fake_system.h"
#include "tests/pools/pools_fixture.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

// Content is the sole thing compared here: SetAllOff clears the rest before Mode and SameContent
// are set, and CalculateConstants comes last, once the fields have their final values. With these
// criteria the empty file in FileRules is left out.
sCriteria ContentCriteria() {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.SameContent = 1;
  c.CalculateConstants();
  return c;
}

// The paths, relative to `root`, of the items on the pool's first work list.
std::set<std::string> Collected(nsScan::TGroupPool& pool, const fs::path& root) {
  // A set loses the order of the items and hides a path listed twice, so tests that depend on
  // order or on the number of items read Devices[0]->Items themselves.
  std::set<std::string> out;
  // The pool must already have a device when this runs; Collect adds one before the thread starts.
  for (TScanItem* i : pool.Devices[0]->Items)
    out.insert(fs::path(platform::ToUtf8(i->GetPathFilename())).lexically_relative(root).string());
  return out;
}

}  // namespace

// Runs the collection by itself, with one pool and one thread and no preparation window. The
// search and the pool of the latest Collect stay in members, so that a test can look at the items
// after the call; the next Collect replaces both.
class Collection : public WithDb {
 protected:
  // Runs one collecting thread over the places with the parameters.
  std::set<std::string> Collect(const sScanParams& p, const std::vector<fs::path>& places,
                                const sCriteria& c = ContentCriteria(),
                                const std::vector<sDevicePlaces::sListFile>& files = {}) {
    search_ = std::make_unique<TScan>(p, c);
    pool_ = std::make_unique<scantest::TTestPool>(search_.get(), 0);
    // The device has to exist before the walk: Collected reads Devices[0] without checking that
    // there is one.
    pool_->AddDevice(u"0-/", 4, false);
    // The test pool fills the first of the four pool slots and the other three are null, so the
    // collection has to cope with absent pools.
    TCollection collection(search_.get(), {pool_.get(), nullptr, nullptr, nullptr}, nullptr);
    sDevicePlaces dp;
    for (const fs::path& pl : places) dp.Folders.push_back(U(pl));
    dp.Files = files;
    TDevicePathsTh th(&collection, dp);
    th.Start();
    // The items and counters are read after the thread has ended, so they are final and need no
    // locking here.
    th.WaitFor();
    // The collection is local to this call, so its folder count is copied out for the tests.
    folders_ = collection.FoldersWalked.load();
    // Paths are made relative to tmp(), whatever the places were; a place outside tmp() would give
    // paths that begin with "..".
    return Collected(*pool_, tmp());
  }
  // Declared before pool_, so that the pool, built on a raw pointer to this search, is destroyed
  // first.
  std::unique_ptr<TScan> search_;
  std::unique_ptr<scantest::TTestPool> pool_;
  int32_t folders_ = 0;
};

TEST_F(Collection, FileRules) {
  const fs::path t = tmp();
  WriteBytes(t / "a.txt", "aaa");
  WriteBytes(t / "empty", "");
  WriteBytes(t / ".hidden", "hhh");
  WriteBytes(t / "sub" / "b.jpg", "bbb");
  WriteBytes(t / ".dot" / "c.txt", "ccc");
  fs::create_symlink(t / "a.txt", t / "link.txt");
  fs::create_hard_link(t / "a.txt", t / "hard.txt");
  // A FIFO has no stored content, and opening one for reading normally blocks until a writer
  // appears. It must be left out by its file type, and it appears in none of the sets below.
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);

  sScanParams p;
  // Hard links are one file: the first path in walk order is kept.
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"a.txt", "sub/b.jpg"}));
  // The two folders are the root and sub; .dot is hidden and is not walked with the default
  // parameters.
  EXPECT_EQ(folders_, 2);

  p.ScanHiddenFiles = 1;
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"a.txt", ".hidden", "sub/b.jpg"}));
  p.ScanHiddenFolders = 1;
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"a.txt", ".hidden", "sub/b.jpg", ".dot/c.txt"}));

  // Without content comparison 0-byte files are kept.
  sCriteria names;
  names.SetAllOff();
  names.Mode = 0;
  names.SameFilename = 0;
  names.CalculateConstants();
  // Fresh parameters leave the hidden entries out again. The symbolic link and the second hard
  // link stay out under these criteria too, so those rules do not depend on comparing content.
  EXPECT_EQ(Collect(sScanParams{}, {t}, names), (std::set<std::string>{"a.txt", "empty", "sub/b.jpg"}));
}

// Three files of 10, 100 and 1000 bytes in two folders, so that name, size, date and path filters
// each split them differently. Mode 1 keeps what matches and mode -1 keeps the rest.
TEST_F(Collection, FilterParameters) {
  const fs::path t = tmp();
  WriteBytes(t / "x" / "one.jpg", std::string(10, 'a'));
  WriteBytes(t / "x" / "two.png", std::string(100, 'b'));
  WriteBytes(t / "y" / "three.jpg", std::string(1000, 'c'));
  struct Case {
    const char* Name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*Set)(sScanParams&);
    std::set<std::string> Expected;
  };
  // The mask *.JPG must match one.jpg, so letter case does not count. Sizes 50 to 1000 take in the
  // files of 100 and 1000 bytes, which shows that the upper bound belongs to the range; inverted,
  // the same range leaves just the file of 10 bytes.
  const Case cases[] = {
      {"name mask", [](sScanParams& p) { p.FilterFileNameMode = 1, p.FileNameMasks = u"*.JPG"; },
       {"x/one.jpg", "y/three.jpg"}},
      {"name mask inverted", [](sScanParams& p) { p.FilterFileNameMode = -1, p.FileNameMasks = u"*.jpg|*.gif"; },
       {"x/two.png"}},
      {"size", [](sScanParams& p) { p.FilterFileSizeMode = 1, p.SizeMin = 50, p.SizeMax = 1000; },
       {"x/two.png", "y/three.jpg"}},
      {"size inverted", [](sScanParams& p) { p.FilterFileSizeMode = -1, p.SizeMin = 50, p.SizeMax = 1000; },
       {"x/one.jpg"}},
      {"date outside", [](sScanParams& p) { p.FilterFileDateMode = 1, p.DateFrom = TDate16(100), p.DateTo = TDate16(200); },
       {}},
      {"date inside", [](sScanParams& p) { p.FilterFileDateMode = 1, p.DateFrom = TDate16(33), p.DateTo = TDate16(65439); },
       {"x/one.jpg", "x/two.png", "y/three.jpg"}},
  };
  for (const Case& c : cases) {
    // New parameters for each case, so that no filter carries over from the one before.
    sScanParams p;
    c.Set(p);
    EXPECT_EQ(Collect(p, {t}), c.Expected) << c.Name;
  }
  // Path masks are tested on the file's folder; a line without a wildcard is ignored.
  sScanParams p;
  p.FilterPathMode = 1;
  // The first line matches the folder y and not x. The second has no wildcard; were it taken as a
  // mask, it would still match neither folder.
  p.PathMasks = platform::FromUtf8(t.string()) + u"/y*\r\n/plain/line";
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"y/three.jpg"}));
  p.FilterPathMode = -1;
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"x/one.jpg", "x/two.png"}));
}

TEST_F(Collection, LinkedFoldersAreFollowedOnlyWhenAskedAndNeverTwice) {
  const fs::path t = tmp();
  WriteBytes(t / "real" / "f.bin", "12345");
  fs::create_directory_symlink(t / "real", t / "alias");
  // With links followed, real/loop leads back to the root, so a walk that did not remember its
  // folders would go round through real/loop/real/loop without end.
  fs::create_directory_symlink(t, t / "real" / "loop");  // a cycle
  sScanParams p;
  EXPECT_EQ(Collect(p, {t}), (std::set<std::string>{"real/f.bin"}));
  p.FollowJunctionPoints = 1;
  // Through the link the same folder is reached again: it is walked once, and its file is one
  // item whichever way it was reached.
  const std::set<std::string> got = Collect(p, {t});
  // Which of the two names survives depends on which way the walk came first, so the test accepts
  // both and insists just on there being one.
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.count("real/f.bin") || got.count("alias/f.bin"));
}

// A wide and deep tree (its sub-folders are read ahead of the walk): every file once, in the
// walk's order: a folder's files by name, then its sub-folders by name, depth first.
TEST_F(Collection, TreesAreWalkedDepthFirstInNameOrder) {
  const fs::path t = tmp() / "tree";
  std::vector<std::string> expected;
  // Expected paths are appended as the tree is made: first the folder's three files, then each
  // sub-folder in turn with all that lies below it. That is the very order the walk must give, so
  // no sorting is done. The lambda calls itself, which is why it is held in a std::function.
  std::function<void(const fs::path&, const std::string&, int)> make = [&](const fs::path& at, const std::string& rel,
                                                                          int depth) {
    for (int f = 0; f < 3; ++f) {
      const std::string name = "f" + std::to_string(f) + ".bin";
      WriteBytes(at / name, "x" + rel + name);
      expected.push_back("tree/" + rel + name);
    }
    // Folders at depth 3 get their files but no sub-folders, which ends the recursion.
    if (depth == 3) return;
    for (int d = 0; d < 6; ++d) {
      const std::string sub = "d" + std::to_string(d);
      make(at / sub, rel + sub + "/", depth + 1);
    }
  };
  make(t, "", 0);
  Collect(sScanParams{}, {t});
  // A vector and not the set from Collect, so that a wrong order or a repeated file makes the test
  // fail.
  std::vector<std::string> got;
  size_t wrongKeys = 0;
  for (TScanItem* i : pool_->Devices[0]->Items) {
    got.push_back(fs::path(platform::ToUtf8(i->GetPathFilename())).lexically_relative(tmp()).string());
    // Each item's cache key is that of its own whole path, however its listing was read.
    uint8_t key[16];
    PathHash(i->GetPathFilename(), key);
    // Mismatches are counted and checked once after the loop, so a wrong key gives one failure and
    // not one for each of the 777 files.
    if (std::memcmp(key, i->Row.PathHash, 16) != 0) ++wrongKeys;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(wrongKeys, 0u);
  // One root, 6 folders below it, then 6 x 6 and 6 x 6 x 6: 259 folders with three files each.
  EXPECT_EQ(folders_, 1 + 6 + 36 + 216);
}

// The identities taken: each (device, file number) once, however many, the all-ones pair too.
TEST_F(Collection, EachFileIdentityIsTakenOnce) {
  search_ = std::make_unique<TScan>(sScanParams{}, ContentCriteria());
  // TakeIdentity is called directly here, so the collection needs no pools and no thread.
  TCollection collection(search_.get(), {nullptr, nullptr, nullptr, nullptr}, nullptr);
  // The file numbers n * 7919 are all different, so the 5000 pairs are too. The second loop offers
  // the same pairs again and each must be refused, also after the store has grown to hold them
  // all.
  for (uint64_t n = 0; n < 5000; ++n) EXPECT_TRUE(collection.TakeIdentity(n % 3, n * 7919)) << n;
  for (uint64_t n = 0; n < 5000; ++n) EXPECT_FALSE(collection.TakeIdentity(n % 3, n * 7919)) << n;
  EXPECT_TRUE(collection.TakeIdentity(~0ull, ~0ull));
  EXPECT_FALSE(collection.TakeIdentity(~0ull, ~0ull));
  // Half of the pair is all ones; it must not be mistaken for the full all-ones pair taken above.
  EXPECT_TRUE(collection.TakeIdentity(~0ull, 0));
  EXPECT_TRUE(collection.TakeIdentity(2, 7919));  // 7919 was taken on device 1 only
  EXPECT_FALSE(collection.TakeIdentity(2, 7919));
}

TEST_F(Collection, TheWorkingFolderAndUnreadableFoldersAreSkipped) {
  const fs::path t = tmp();
  const fs::path work = platform::ToUtf8(GetWorkingDir());
  // A file in the working folder, whose parent is given as a place below: the walk comes upon the
  // folder and must pass it by.
  WriteBytes(work / "DBx" / "t.dbl", "table");
  WriteBytes(t / "ok.txt", "ok");
  WriteBytes(t / "locked" / "secret.txt", "s");
  fs::permissions(t / "locked", fs::perms::none);
  std::set<std::string> got = Collect(sScanParams{}, {t, work.parent_path()});
  // The permissions are put back before the checks, so that the folder can be read and removed
  // again whatever they find.
  fs::permissions(t / "locked", fs::perms::owner_all);
  for (const std::string& g : got) EXPECT_EQ(g.find("t.dbl"), std::string::npos) << g;
  EXPECT_TRUE(got.count("ok.txt"));
  // Root may read a folder whatever its permission bits say, so this check means something for
  // other users alone.
  if (geteuid() != 0) {
    EXPECT_FALSE(got.count("locked/secret.txt"));
  }
}

TEST_F(Collection, ListFilesComeFirstWithTheirSearchedFlag) {
  const fs::path t = tmp();
  WriteBytes(t / "d" / "listed.txt", "L");
  WriteBytes(t / "d" / "other.txt", "O");
  sScanParams p;
  p.SearchFilesMode = 1;
  // The listed file also lies under the folder given as a place, so the collection meets it twice.
  // It must end up as one item, with the flag from the list and not the one from the walk.
  Collect(p, {t}, ContentCriteria(), {{U(t / "d" / "listed.txt"), 1}});
  int32_t listed = 0;
  for (TScanItem* i : pool_->Devices[0]->Items) {
    const std::string path = platform::ToUtf8(i->GetPathFilename());
    if (path.find("listed.txt") != std::string::npos) {
      ++listed;
      EXPECT_EQ(i->Searched, 1);
    } else {
      EXPECT_EQ(i->Searched, 0);
    }
  }
  EXPECT_EQ(listed, 1);
  // Two items in all, one of them listed: the walk added other.txt and no second item for
  // listed.txt.
  EXPECT_EQ(pool_->Devices[0]->Items.size(), 2u);
}

// ---- the preparation ------------------------------------------------------------------------

namespace {

// Gives the preparation its places without a user interface. A test fills the vectors before it
// builds the preparation, which receives copies of them.
struct TFakePlaces : IPreparationPlaces {
  std::vector<UnicodeString> Checked, SearchFiles, CompareFiles;
  void GetCheckedPaths(std::vector<UnicodeString>& p) override { p = Checked; }
  void GetFileLists(std::vector<UnicodeString>& s, std::vector<UnicodeString>& c) override {
    s = SearchFiles;
    c = CompareFiles;
  }
  UnicodeString GetWpdObjectId(const UnicodeString&) override { return u"DEVICE"; }
};

// One message as the main window received it; posted_ keeps them in order of arrival.
struct sPosted {
  platform::UINT Msg;
  platform::WPARAM W;
  platform::LPARAM L;
};

}  // namespace

// Plays the main window and the owner of the search. The window's handler records what the
// preparation posts, and Services gives it a search that this fixture keeps, so tests can look
// into the search after the preparation is gone.
class Preparation : public WithDb {
 protected:
  void SetUp() override {
    WithDb::SetUp();
    main_ = platform::CreateMessageWindow([this](platform::HWND, platform::UINT m, platform::WPARAM w,
                                                 platform::LPARAM l) -> platform::LRESULT {
      posted_.push_back({m, w, l});
      return 0;
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so the window goes before the base class takes the rest
    // down.
    platform::DestroyWindow(main_);
    WithDb::TearDown();
  }
  sPreparationServices Services() {
    sPreparationServices s;
    s.NewScan = [this](TfPrepareGroopPool*, const sScanParams& p, const sCriteria& c, const std::vector<UnicodeString>& src,
                       bool) {
      // The sources as the preparation passed them on, after it worked on the checked paths; tests
      // compare them with what was checked.
      sources_ = src;
      const TPoolFactory factory = [](TScan* scan, int8_t kind, bool) -> std::unique_ptr<nsScan::TGroupPool> {
        // No pool for the other kinds: the search has just the test pool in Pools[0].
        if (kind != 0) return nullptr;
        return std::make_unique<scantest::TTestPool>(scan, kind);
      };
      // Ownership stays with search_; the preparation gets a raw pointer and must not delete it.
      search_ = std::make_unique<TScan>(p, c, nullptr, src, false, &factory);
      return search_.get();
    };
    // Closing is only counted and the search is kept, so that a test can still read its figures
    // and tell how often it was closed.
    s.CloseScan = [this](TScan* scan) {
      EXPECT_EQ(scan, search_.get());
      ++closed_;
    };
    return s;
  }
  // Valid only after NewScan has run; before that search_ is null.
  nsScan::TGroupPool& Pool() { return *search_->Pools[0]; }
  // Looks through everything recorded so far, so a message that arrived before the call counts as
  // well.
  bool WaitFor(platform::UINT msg) {
    return platform::PumpMessagesUntil(
        [&] { return std::any_of(posted_.begin(), posted_.end(), [&](const sPosted& p) { return p.Msg == msg; }); },
        20000);
  }
  // Gives the first match, or null. The pointer leads into posted_ and is no longer valid once
  // another message is recorded.
  const sPosted* Find(platform::UINT msg) const {
    for (const sPosted& p : posted_)
      if (p.Msg == msg) return &p;
    return nullptr;
  }

  platform::HWND main_ = nullptr;
  std::vector<sPosted> posted_;
  std::vector<UnicodeString> sources_;
  std::unique_ptr<TScan> search_;
  TDeviceList devices_;
  int32_t closed_ = 0;
};

TEST_F(Preparation, CollectsEveryPlaceAndReportsToTheMainWindow) {
  WriteBytes(tmp() / "p1" / "a", "aaaa");
  WriteBytes(tmp() / "p1" / "s" / "b", "bbbb");
  WriteBytes(tmp() / "p2" / "c", "cccc");
  TFakePlaces places;
  places.Checked = {U(tmp() / "p1"), U(tmp() / "p2")};
  bool closed = false;
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  prep->OnClosed = [&](TfPrepareGroopPool*) { closed = true; };
  // The status is psFinished as soon as the constructor returns, before StartDevicesThreads, so it
  // cannot tell a test that the files have been collected; the posted notice does that.
  EXPECT_EQ(prep->Status(), psFinished);
  EXPECT_EQ(sources_, places.Checked);
  EXPECT_EQ(prep->DeviceThreadCount(), 1);  // both places on one device
  prep->StartDevicesThreads();
  ASSERT_TRUE(WaitFor(WM_PrepareDone));
  const sPosted* done = Find(WM_PrepareDone);
  // Compares the pointer's value and does not follow it, since the window may be freed once the
  // notice is out.
  EXPECT_EQ(done->W, platform::WPARAM(prep));
  EXPECT_EQ(done->L, psFinished);
  // The close follows the notice and frees the window; the search stays with its owner.
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return closed; }, 5000));
  EXPECT_EQ(closed_, 0);
  // The folders are p1, p1/s and p2.
  EXPECT_EQ(search_->FoldersFound, 3);
  ASSERT_EQ(Pool().Devices.size(), size_t(devices_.Count()));
  EXPECT_EQ(Pool().GetFileCount(), 3);
}

TEST_F(Preparation, SharesAreReadThroughTheirMountsAndUnmountedOnesLeftOut) {
  WriteBytes(tmp() / "mnt" / "photos" / "a.jpg", "aaaa");
  WriteBytes(tmp() / "mnt" / "b.txt", "bbbb");
  ztest::FakeSystem sys;
  // The fake mount table has tmp()/mnt as the mount of //nas/share and nothing for //other/music.
  sys.SetMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "40 22 0:50 / " + (tmp() / "mnt").string() + " rw - cifs //nas/share rw,vers=3.0\n");
  TFakePlaces places;
  places.Checked = {u"//nas/share", u"//other/music"};
  std::vector<UnicodeString> shown;
  sPreparationServices services = Services();
  services.ShowMessage = [&](const UnicodeString& text) { shown.push_back(text); };
  bool closed = false;
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, services);
  prep->OnClosed = [&](TfPrepareGroopPool*) { closed = true; };
  ASSERT_EQ(prep->Status(), psFinished);
  // The share's path has been replaced by its mount point, and the share without a mount is gone
  // from the sources.
  EXPECT_EQ(sources_, std::vector<UnicodeString>{U(tmp() / "mnt")});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(u"//other/music"), UnicodeString::npos);
  EXPECT_NE(shown[0].find(u"gio mount smb://other/music"), UnicodeString::npos);
  prep->StartDevicesThreads();
  ASSERT_TRUE(WaitFor(WM_PrepareDone));
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return closed; }, 5000));
  EXPECT_EQ(Pool().GetFileCount(), 2);
  // The share's files are filed under its server.
  ASSERT_EQ(devices_.Count(), 1);
  EXPECT_EQ(devices_.Get(0)->Kind, 1);
  EXPECT_EQ(devices_.Get(0)->RootPaths[0], u"//nas");
}

TEST_F(Preparation, NothingToCollectFailsAndClosesTheSearch) {
  TFakePlaces places;
  places.Checked = {u"#NoSuchPhone/DCIM"};
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  EXPECT_EQ(prep->Status(), psFailed);
  prep->StartDevicesThreads();
  ASSERT_TRUE(WaitFor(WM_ScanIdleCheck));
  const sPosted* done = Find(WM_PrepareDone);
  // Fatal, because the next line reads through the pointer.
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->L, psFailed);
  EXPECT_EQ(closed_, 1);
  // Both pointers lead into posted_, so their distances from its start give the order of arrival:
  // the notice of failure comes before the idle check.
  EXPECT_LT(done - posted_.data(), Find(WM_ScanIdleCheck) - posted_.data());
}

TEST_F(Preparation, CancelStopsTheThreadsAndClosesTheSearch) {
  for (int i = 0; i < 200; ++i) WriteBytes(tmp() / "many" / ("d" + std::to_string(i)) / "f", "x");
  TFakePlaces places;
  places.Checked = {U(tmp() / "many")};
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  prep->Cancel();
  EXPECT_EQ(prep->Status(), psCancelled);
  ASSERT_TRUE(WaitFor(WM_ScanIdleCheck));
  EXPECT_EQ(closed_, 1);
  // A cancelled preparation announces no result; the idle check alone tells the main window that
  // it has ended.
  EXPECT_EQ(Find(WM_PrepareDone), nullptr);
}

TEST_F(Preparation, StartNowEndsTheCollectionFirst) {
  WriteBytes(tmp() / "q" / "a", "a");
  TFakePlaces places;
  places.Checked = {U(tmp() / "q")};
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  // Keeps the object alive after its close, so the test may still call it below and must delete it
  // itself.
  prep->KeepOnClose = true;
  prep->StartDevicesThreads();
  prep->StartNow();
  // StartNow returns with the device threads already gone, not merely told to stop.
  EXPECT_EQ(prep->DeviceThreadCount(), 0);
  ASSERT_TRUE(WaitFor(WM_PrepareDone));
  // Pumps a little longer, so that a second report, if one were on its way, would be counted.
  platform::PumpMessagesFor(20);
  // Either Start now came first, or the collection had already reported its end: one report.
  EXPECT_EQ(std::count_if(posted_.begin(), posted_.end(), [](const sPosted& p) { return p.Msg == WM_PrepareDone; }), 1);
  EXPECT_EQ(Find(WM_PrepareDone)->L, prep->Status());
  delete prep;
  // Deleting the preparation does not close a search that it has handed over.
  EXPECT_EQ(closed_, 0);
}
