// The collection of archive members, portable devices, folders taken for their files only, and
// which pool a file goes to by the kind of search.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "foundation/SysInfo.h"
#include "media/IdCards.h"
#include "places/Wpd.h"
#include "platform/process.h"
#include "places/TreeEx.h"
#include "pools/DevicePaths.h"
#include "pools/PrepareGroopPool.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/common/fault_injection.h"
#include "tests/common/fake_mtp.h"
#include "tests/common/folder_search.h"
#include "tests/pools/pools_fixture.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

namespace {

// Everything is switched off first, so that the result does not depend on the defaults, and
// `CalculateConstants` comes last because it works from the fields set before it.
sCriteria ContentCriteria() {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.SameContent = 1;
  c.CalculateConstants();
  return c;
}

// The counterpart that does not ask for equal content. The archive rules need it, since an
// encrypted member is accepted only when its content is not compared.
sCriteria NameCriteria() {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.SameFilename = 0;
  c.CalculateConstants();
  return c;
}

bool HaveArchiveTool() { return !platform::FindOnPath("7zz").empty(); }

// Makes `archive` of the files below `src` (paths relative to it) with 7zz.
void MakeArchive(const fs::path& archive, const fs::path& src, const std::vector<std::string>& members,
                 const std::vector<std::string>& extra = {}) {
  // `-bd` turns off the progress display, and `-spd` stops 7zz from reading wildcards in names, so
  // a member name is taken literally.
  std::vector<std::string> args = {"7zz", "a", "-bd", "-spd"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(archive.string());
  // Ends the switches, so a member name beginning with a dash is still read as a name.
  args.push_back("--");
  args.insert(args.end(), members.begin(), members.end());
  const fs::path cwd = fs::current_path();
  // The tool stores names as they are given, so it has to run inside `src` to get relative member
  // paths. The working directory belongs to the whole process and is put back before the result is
  // checked, as the failing assertion leaves the function at once.
  fs::current_path(src);
  const int rc = platform::RunProcess(args);
  fs::current_path(cwd);
  ASSERT_EQ(rc, 0) << archive;
}

class KeepAwakeHost : public IScanHost {
 public:
  platform::HWND MainWindow() override { return nullptr; }
  bool ShowHint() override { return false; }
  bool AutoHideEmptyGroups() override { return false; }
  void OnScanStarted(TScan*) override {}
  TCmdLineOptions& CommandLine() override { return *cmd_; }
  void SendThreadCrashEventToServer(const UnicodeString&) override {}
  // Counts only the ticks that report work in progress. The counter is atomic because the
  // collecting runs on a thread of its own while the test reads it.
  void KeepAwakeTick(bool busy) override {
    if (busy) Ticks.fetch_add(1);
  }
  std::atomic<int32_t> Ticks{0};

 private:
  TCmdLineOptions* cmd_ = nullptr;
};

}  // namespace

// Runs the collecting thread alone, without the preparation window, and shows which pool each
// found file went to. The type cards, the image size limit and the device backend are global, so
// the fixture sets or saves them and puts them back afterwards.
class CollectPlaces : public WithDb {
 protected:
  void SetUp() override {
    WithDb::SetUp();
    TIdCardsSources s = TIdCardsSources::Defaults();
    s.GlobFiles.clear();
    cards_ = std::make_unique<TIdCards>(s);
    // The global only borrows the object that `cards_` owns, so `TearDown` has to clear it before
    // the fixture is destroyed.
    IdCards = cards_.get();
    savedImageMax_ = RegistrySettings.ImageFileSizeMax;
  }
  void TearDown() override {
    RegistrySettings.ImageFileSizeMax = savedImageMax_;
    IdCards = nullptr;
    platform::SetMtpBackend(nullptr);
    WithDb::TearDown();
  }

  // Runs one collecting thread; the items of every pool as "kind:relative path".
  std::set<std::string> Collect(const sScanParams& p, const sDevicePlaces& places, const sCriteria& c,
                                IScanHost* host = nullptr, std::shared_ptr<TWpd> wpd = nullptr) {
    search_ = std::make_unique<TScan>(p, c, host);
    search_->Wpd = std::move(wpd);
    std::array<nsScan::TGroupPool*, 4> pools{};
    // The pools of the previous call go away here, while `items_` keeps the pointers it gathered
    // from them. A test that walks through `items_` after several calls must therefore clear it
    // before the last one.
    pools_.clear();
    for (int8_t k = 0; k < 4; ++k) {
      pools_.push_back(std::make_unique<scantest::TTestPool>(search_.get(), k));
      // Each pool gets exactly one device, and the result is read from `Devices[0]` below.
      pools_.back()->AddDevice(u"0-/", 4, false);
      pools[size_t(k)] = pools_.back().get();
    }
    TCollection collection(search_.get(), pools, nullptr);
    TDevicePathsTh th(&collection, places);
    th.Start();
    // The items are read only after the thread has ended, so nothing is added to the lists during
    // the loop.
    th.WaitFor();
    std::set<std::string> out;
    for (size_t k = 0; k < 4; ++k)
      for (TScanItem* i : pools_[k]->Devices[0]->Items) {
        std::string path = platform::ToUtf8(i->GetPathFilename());
        // The temporary folder is cut off the front, so /tmp-like prefixes do not get into the
        // expectations. Paths on a portable device start with # and stay as they are.
        if (path.rfind(tmp().string(), 0) == 0) path = fs::path(path).lexically_relative(tmp()).string();
        out.insert(std::to_string(k) + ":" + path);
        items_.push_back(i);
      }
    return out;
  }
  sDevicePlaces Folders(std::vector<fs::path> folders) {
    sDevicePlaces d;
    for (const auto& f : folders) d.Folders.push_back(U(f));
    return d;
  }

  std::unique_ptr<TScan> search_;
  std::vector<std::unique_ptr<scantest::TTestPool>> pools_;
  std::vector<TScanItem*> items_;
  std::unique_ptr<TIdCards> cards_;
  int32_t savedImageMax_ = 0;
};

TEST_F(CollectPlaces, ArchiveRules) {
  if (!HaveArchiveTool()) GTEST_SKIP() << "no archive tool";
  const fs::path src = tmp() / "src";
  WriteBytes(src / "a.txt", std::string(100, 'a'));
  WriteBytes(src / "in" / "b.txt", std::string(5000, 'b'));
  const fs::path t = tmp() / "t";
  fs::create_directories(t);
  MakeArchive(t / "one.zip", src, {"a.txt", "in/b.txt"}, {"-tzip"});
  MakeArchive(t / "two.gz", src, {"a.txt"}, {"-tgzip"});
  MakeArchive(t / "locked.zip", src, {"a.txt"}, {"-tzip", "-psecret"});
  // The name promises an archive but the content is plain text. It must remain an ordinary file in
  // every case where the name filter lets it through.
  WriteBytes(t / "broken.zip", "this is no archive");
  const uint64_t zipSize = fs::file_size(t / "one.zip");

  struct Case {
    const char* Name;
    // A plain function pointer takes only lambdas without captures. That is why the archive size
    // reaches its case through the static `sZip` below.
    void (*Set)(sScanParams&);
    bool Content;
    std::set<std::string> Expected;
  };
  // The four archives as files in their own right, which is the result whenever none of them is
  // opened.
  const std::set<std::string> plain = {"0:t/one.zip", "0:t/two.gz", "0:t/locked.zip", "0:t/broken.zip"};
  const auto with = [&](std::initializer_list<const char*> more) {
    std::set<std::string> s = plain;
    for (const char* m : more) s.insert(m);
    return s;
  };
  static uint64_t sZip = 0;
  sZip = zipSize;
  // Limits of 1 << 30 are far above any size used here, so just the limit under test can take
  // effect. Limits are inclusive: the 5000-byte b.txt is refused at 4999 and accepted at 5000. In
  // the folder-like case opened archives vanish as files, so one.zip is replaced by its members
  // and locked.zip disappears, while two.gz, whose kind is off, and the unreadable broken.zip
  // stay.
  const Case cases[] = {
      {"archives off", [](sScanParams&) {}, true, plain},
      {"kind 1 only", [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30; },
       true, with({"0:t/one.zip/a.txt", "0:t/one.zip/in/b.txt"})},
      {"unalterable without archives", [](sScanParams& p) { p.ScanArchivesUnalterable = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30; },
       true, plain},
      {"kinds 1 and 2",
       [](sScanParams& p) {
         // The second flag works only together with the first; the case before sets it alone and
         // gets no members.
         p.ScanArchives = 1, p.ScanArchivesUnalterable = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30;
       },
       true, with({"0:t/one.zip/a.txt", "0:t/one.zip/in/b.txt", "0:t/two.gz/a.txt"})},
      {"member size limit", [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 4999; },
       true, with({"0:t/one.zip/a.txt"})},
      {"member size limit at its edge", [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 5000; },
       true, with({"0:t/one.zip/a.txt", "0:t/one.zip/in/b.txt"})},
      {"archive size limit", [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesSizeMax = int64_t(sZip) - 1, p.ArchivesFileSizeMax = 1 << 30; },
       true, plain},
      {"like a folder",
       [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesLikeFolder = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30; },
       true, {"0:t/two.gz", "0:t/broken.zip", "0:t/one.zip/a.txt", "0:t/one.zip/in/b.txt"}},
      // Without content comparison the encrypted member is a file like any other.
      {"encrypted kept by name", [](sScanParams& p) { p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30; },
       false, with({"0:t/one.zip/a.txt", "0:t/one.zip/in/b.txt", "0:t/locked.zip/a.txt"})},
      {"name filter on the members", [](sScanParams& p) {
         p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30;
         // The mask is applied to the archives and their members separately: one.zip does not
         // match and is not listed, yet it is opened and its b.txt is found. The name broken.zip
         // does not match either, because a dot must follow the b.
         p.FilterFileNameMode = 1, p.FileNameMasks = u"b.*";
       },
       true, {"0:t/one.zip/in/b.txt"}},
  };
  for (const Case& c : cases) {
    sScanParams p;
    c.Set(p);
    EXPECT_EQ(Collect(p, Folders({t}), c.Content ? ContentCriteria() : NameCriteria()), c.Expected) << c.Name;
  }
  // A member keeps the archive's path length and the entry's time as its three dates.
  sScanParams p;
  p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30;
  items_.clear();
  Collect(p, Folders({t / "one.zip"}), ContentCriteria());
  size_t members = 0;
  for (TScanItem* i : items_) {
    // An item without `ArchiveOrigin` is the archive file itself, which is collected next to its
    // two members.
    if (!i->ArchiveOrigin) continue;
    ++members;
    EXPECT_EQ(platform::ToUtf8(i->GetArchivePath()), (t / "one.zip").string());
    EXPECT_NE(i->LastWrite, 0u);
  }
  // Without this count the test would also pass if the loop had met no member at all.
  EXPECT_EQ(members, 2u);
}

TEST_F(CollectPlaces, ListFilesAndTheirArchives) {
  if (!HaveArchiveTool()) GTEST_SKIP() << "no archive tool";
  const fs::path src = tmp() / "src";
  WriteBytes(src / "m.txt", "member");
  const fs::path t = tmp() / "t";
  WriteBytes(t / "x.txt", "xxxx");
  WriteBytes(t / ".hidden.txt", "hidden list file");
  fs::create_directories(t);
  MakeArchive(t / "z.zip", src, {"m.txt"}, {"-tzip"});
  sScanParams p;
  p.SearchFilesMode = 1;
  p.ScanArchives = 1, p.ArchivesSizeMax = 1 << 30, p.ArchivesFileSizeMax = 1 << 30;
  // The folder is walked and its files are listed as well, so x.txt arrives three times: twice
  // from the list and once from the walk. One item must remain.
  sDevicePlaces d = Folders({t});
  d.Files = {{U(t / "x.txt"), 1}, {U(t / "x.txt"), 1}, {U(t / ".hidden.txt"), 1}, {U(t / "z.zip"), 1},
             {U(t / "gone.txt"), 1}};
  // The second copies of list files found again by the walk are dropped; hidden list files and
  // the members of a listed archive enter with the searched flag.
  EXPECT_EQ(Collect(p, d, ContentCriteria()),
            (std::set<std::string>{"0:t/x.txt", "0:t/.hidden.txt", "0:t/z.zip", "0:t/z.zip/m.txt"}));
  // The member m.txt was never listed by itself; it takes the flag over from the archive that was.
  for (TScanItem* i : items_) EXPECT_EQ(i->Searched, 1) << platform::ToUtf8(i->GetPathFilename());
  // Compare mode: the same routes, no searched flag.
  p.SearchFilesMode = 0;
  p.CompareFilesMode = 1;
  // The flag travels with each listed file, so it has to be reset here in addition to the change
  // of mode.
  for (auto& f : d.Files) f.Searched = 0;
  items_.clear();
  EXPECT_EQ(Collect(p, d, ContentCriteria()),
            (std::set<std::string>{"0:t/x.txt", "0:t/.hidden.txt", "0:t/z.zip", "0:t/z.zip/m.txt"}));
  for (TScanItem* i : items_) EXPECT_EQ(i->Searched, 0);
}

TEST_F(CollectPlaces, FilesOnlyFolderAndKeepAwake) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "top.txt", "top");
  WriteBytes(t / "sub" / "deep.txt", "deep");
  sDevicePlaces d;
  d.FilesOnlyFolders.push_back(U(t));
  KeepAwakeHost host;
  EXPECT_EQ(Collect(sScanParams{}, d, ContentCriteria(), &host), (std::set<std::string>{"0:t/top.txt"}));
  // The number of ticks depends on the timing, so the test asks for at least one and not for an
  // exact count.
  EXPECT_GE(host.Ticks.load(), 1);
  // The same folder whole takes its sub-folders too.
  EXPECT_EQ(Collect(sScanParams{}, Folders({t}), ContentCriteria()),
            (std::set<std::string>{"0:t/top.txt", "0:t/sub/deep.txt"}));
}

TEST_F(CollectPlaces, PoolRouting) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "p.jpg", std::string(1000, 'i'));
  // One byte over the limit of 1000 set below, while p.jpg meets it exactly.
  WriteBytes(t / "big.png", std::string(1001, 'j'));
  WriteBytes(t / "v.mp4", "video");
  WriteBytes(t / "s.mp3", "audio");
  WriteBytes(t / "d.txt", "text");
  struct Case {
    int8_t Mode;
    bool Images, Videos, Audios, AnyFile;
    std::set<std::string> Expected;
  };
  // In mode 0 everything goes to pool 0, and the image limit does not apply, so big.png is there
  // too. In the other modes images go to pool 1, videos to 2 and audio to 3. A kind that is
  // switched off is dropped, as is d.txt, which belongs to none of them.
  const Case cases[] = {
      {0, false, false, false, false, {"0:t/p.jpg", "0:t/big.png", "0:t/v.mp4", "0:t/s.mp3", "0:t/d.txt"}},
      {1, true, true, true, false, {"1:t/p.jpg", "2:t/v.mp4", "3:t/s.mp3"}},
      {1, true, false, false, false, {"1:t/p.jpg"}},
      {1, false, true, false, false, {"2:t/v.mp4"}},
      {2, false, false, true, false, {"3:t/s.mp3"}},
      {2, true, true, false, false, {"1:t/p.jpg", "2:t/v.mp4"}},
      {2, true, true, true, true, {"1:t/p.jpg", "2:t/v.mp4", "3:t/s.mp3"}},
  };
  RegistrySettings.ImageFileSizeMax = 1000;
  for (const Case& c : cases) {
    sCriteria cr;
    cr.SetAllOff();
    cr.Mode = c.Mode;
    cr.Images = c.Images;
    cr.Videos = c.Videos;
    cr.Audios = c.Audios;
    cr.CalculateConstants();
    // Set after `CalculateConstants`, so that the calculation cannot replace the value the case
    // asks for.
    cr.bModeMediaInModeFileX = c.AnyFile;
    EXPECT_EQ(Collect(sScanParams{}, Folders({t}), cr), c.Expected)
        << "mode " << int(c.Mode) << " " << c.Images << c.Videos << c.Audios << c.AnyFile;
  }
  // The image size limit at its edge: 1001 bytes is one too many.
  RegistrySettings.ImageFileSizeMax = 1001;
  sCriteria cr;
  cr.SetAllOff();
  cr.Mode = 1;
  cr.Images = 1;
  cr.CalculateConstants();
  EXPECT_EQ(Collect(sScanParams{}, Folders({t}), cr), (std::set<std::string>{"1:t/p.jpg", "1:t/big.png"}));
}

TEST_F(CollectPlaces, PortableDevicePlaces) {
  const fs::path root = tmp() / "devices";
  WriteBytes(root / "Phone" / "Internal storage" / "DCIM" / "a.jpg", std::string(3000, 'a'));
  WriteBytes(root / "Phone" / "Internal storage" / "notes.txt", "notes");
  // A file of 0 bytes on the device; it is missing from the expected result because empty files
  // are not collected.
  WriteBytes(root / "Phone" / "Internal storage" / "empty.txt", "");
  auto backend = std::make_shared<ztest::FolderMtpBackend>(root);
  platform::SetMtpBackend(backend);
  // The backend is installed first, so that the device manager already finds the phone when it is
  // asked for it.
  auto wpd = std::make_shared<TWpd>();
  ASSERT_NE(wpd->FindDevice(u"Phone"), nullptr);
  sDevicePlaces d;
  d.DevicePlaces.push_back({u"#Phone", u"DEVICE"});
  // No folder of this name exists among the devices. The missing device must be passed over
  // without spoiling the result of the one before it.
  d.DevicePlaces.push_back({u"#Absent", u"DEVICE"});
  EXPECT_EQ(Collect(sScanParams{}, d, ContentCriteria(), nullptr, wpd),
            (std::set<std::string>{"0:#Phone/Internal storage/DCIM/a.jpg", "0:#Phone/Internal storage/notes.txt"}));
  for (TScanItem* i : items_) {
    ASSERT_TRUE(i->DeviceOrigin) << platform::ToUtf8(i->GetPathFilename());
    EXPECT_EQ(i->DeviceOrigin->DeviceName, u"Phone");
    // The object id must be kept with the item, along with the device name and the path, since the
    // file does not lie on a disk path.
    EXPECT_FALSE(i->DeviceOrigin->ObjectId.empty());
    EXPECT_EQ(i->DeviceOrigin->Path, i->GetPathFilename());
  }
  // An unplugged device: logged, nothing collected, the walk ends.
  backend->Unplugged = true;
  // The pointers belong to the pools of the call above, which the next call destroys.
  items_.clear();
  EXPECT_EQ(Collect(sScanParams{}, d, ContentCriteria(), nullptr, wpd), std::set<std::string>{});
}

// ---- the preparation over every kind of place ----------------------------------------------

namespace {

// Hands the preparation its places from a plain vector, so a test decides by assignment what
// counts as checked.
struct TPlaces : IPreparationPlaces {
  std::vector<TCheckedPlace> Places;
  void GetCheckedPaths(std::vector<UnicodeString>& p) override {
    p.clear();
    for (const auto& c : Places) p.push_back(c.Path);
  }
  void GetCheckedPlaces(std::vector<TCheckedPlace>& p) override { p = Places; }
  // Both output lists are cleared and stay empty, so the preparation works from the checked places
  // alone.
  void GetFileLists(std::vector<UnicodeString>& s, std::vector<UnicodeString>& c) override {
    s.clear();
    c.clear();
  }
  UnicodeString GetWpdObjectId(const UnicodeString&) override { return u"DEVICE"; }
};

}  // namespace

// Drives the whole preparation, from the checked places to the message at its end. The window
// procedure notes what is reported, and the services keep the search in the fixture, so a test can
// look into it after the preparation has gone.
class PreparePlaces : public WithDb {
 protected:
  void SetUp() override {
    WithDb::SetUp();
    main_ = platform::CreateMessageWindow(
        [this](platform::HWND, platform::UINT m, platform::WPARAM, platform::LPARAM l) -> platform::LRESULT {
          // The status comes in the message's last parameter, which lets a test tell a finished
          // preparation from others. The list fills only while a test pumps messages.
          if (m == WM_PrepareDone) done_.push_back(int32_t(l));
          if (m == WM_ScanIdleCheck) ++idle_;
          return 0;
        });
  }
  void TearDown() override {
    platform::DestroyWindow(main_);
    platform::SetMtpBackend(nullptr);
    WithDb::TearDown();
  }
  sPreparationServices Services() {
    sPreparationServices s;
    s.NewScan = [this](TfPrepareGroopPool*, const sScanParams& p, const sCriteria& c,
                       const std::vector<UnicodeString>& src, bool) {
      const TPoolFactory factory = [](TScan* scan, int8_t kind, bool) -> std::unique_ptr<nsScan::TGroupPool> {
        // Only kind 0 gets a pool, which is enough for a search by content.
        if (kind != 0) return nullptr;
        return std::make_unique<scantest::TTestPool>(scan, kind);
      };
      // The fixture owns the search and passes out a bare pointer. A second preparation in the
      // same test replaces the first one's search, so that must not be in use any more.
      search_ = std::make_unique<TScan>(p, c, nullptr, src, false, &factory);
      return search_.get();
    };
    // Closing is merely counted. The search itself lives on until the fixture or the next
    // preparation releases it.
    s.CloseScan = [this](TScan*) { ++closed_; };
    // The preparation gets the address and not the value, so a test can start the closing at any
    // time by setting the flag.
    s.MainClosing = &closing_;
    return s;
  }
  std::set<std::string> Paths() {
    std::set<std::string> out;
    for (auto& d : search_->Pools[0]->Devices)
      for (TScanItem* i : d->Items) {
        std::string path = platform::ToUtf8(i->GetPathFilename());
        if (path.rfind(tmp().string(), 0) == 0) path = fs::path(path).lexically_relative(tmp()).string();
        out.insert(path);
      }
    return out;
  }
  // A tree large enough that a walk takes a while.
  void BigTree(const fs::path& at) {
    // Makes 300 folders with 10 files of one byte each, 3000 files in all.
    for (int i = 0; i < 300; ++i)
      for (int j = 0; j < 10; ++j) WriteBytes(at / ("d" + std::to_string(i)) / ("f" + std::to_string(j)), "x");
  }

  platform::HWND main_ = nullptr;
  std::vector<int32_t> done_;
  int32_t idle_ = 0;
  int32_t closed_ = 0;
  std::atomic<bool> closing_{false};
  std::unique_ptr<TScan> search_;
  TDeviceList devices_;
};

TEST_F(PreparePlaces, DeviceAndFilesOnlyPlacesReachTheirThreads) {
  WriteBytes(tmp() / "devices" / "Phone" / "Card" / "p.jpg", "phone picture");
  WriteBytes(tmp() / "disk" / "top.txt", "top");
  WriteBytes(tmp() / "disk" / "sub" / "deep.txt", "deep");
  platform::SetMtpBackend(std::make_shared<ztest::FolderMtpBackend>(tmp() / "devices"));
  TPlaces places;
  // The flag marks a folder taken for its own files only, so disk/sub/deep.txt must not turn up.
  // The device in the third place does not exist and gets no thread.
  places.Places = {{U(tmp() / "disk"), true}, {u"#Phone", false}, {u"#Gone/x", false}};
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  // The window would otherwise free itself when it is done, and the `delete` at the end would free
  // it a second time.
  prep->KeepOnClose = true;
  // The constructor has already done the preparing; the collecting starts only with
  // `StartDevicesThreads`.
  ASSERT_EQ(prep->Status(), psFinished);
  // The search made its device manager; the disk and the phone are two devices, two threads.
  ASSERT_TRUE(search_->Wpd);
  EXPECT_EQ(prep->DeviceThreadCount(), 2);
  prep->StartDevicesThreads();
  // The end is reported by a window message, so waiting without pumping would never see it. The
  // limit of 20 seconds keeps a hanging thread from blocking the run.
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !done_.empty(); }, 20000));
  EXPECT_EQ(done_, std::vector<int32_t>{psFinished});
  EXPECT_EQ(Paths(), (std::set<std::string>{"disk/top.txt", "#Phone/Card/p.jpg"}));
  delete prep;
}

TEST_F(PreparePlaces, CancelDuringTheWalk) {
  BigTree(tmp() / "big");
  // The walk's folders open slowly, so that the cancel always finds it walking.
  ztest::FaultInjector faults;
  // The path filter fits the 300 sub-folders and not other files the program opens. At 2 ms for
  // each of them the walk can be stretched by up to about 0.6 seconds.
  faults.Add({.call = ztest::Call::Open, .nth = 5, .times = 0, .hook = [] { platform::Sleep(2); },
              .pathContains = "/big/d"});
  TPlaces places;
  places.Places = {{U(tmp() / "big"), false}};
  // `KeepOnClose` stays off here, so the window frees itself after the cancel. The test does not
  // delete it and reads its status and thread count before pumping again; after that the pointer
  // must not be used.
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  prep->StartDevicesThreads();
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return prep->Collection()->FoldersWalked.load() > 3; }, 20000));
  prep->Cancel();
  EXPECT_EQ(prep->Status(), psCancelled);
  EXPECT_EQ(prep->DeviceThreadCount(), 0);
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return idle_ == 1; }, 20000));
  EXPECT_EQ(closed_, 1);
  // A cancelled preparation sends the idle check and closes its search once, but never reports
  // itself as done.
  EXPECT_TRUE(done_.empty());
}

TEST_F(PreparePlaces, FreedMidWalkAndMainWindowClosing) {
  BigTree(tmp() / "big");
  TPlaces places;
  places.Places = {{U(tmp() / "big"), false}};
  {
    // The walk's folders open slowly, so that the walk is still on when it is freed.
    ztest::FaultInjector faults;
    faults.Add({.call = ztest::Call::Open, .nth = 5, .times = 0, .hook = [] { platform::Sleep(2); },
                .pathContains = "/big/d"});
    // Freed directly while its thread walks: the thread ends first, nothing is reported.
    auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
    // A walk that ends while the messages are pumped must not free the window before the test does.
    prep->KeepOnClose = true;
    prep->StartDevicesThreads();
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return prep->Collection()->FoldersWalked.load() > 3; }, 20000));
    // The destructor has to wait for the walking thread, which still uses the collection and the
    // search.
    delete prep;
    // A message posted by mistake would show up only when it is pumped, so the queue gets a moment
    // before the list is checked.
    platform::PumpMessagesFor(30);
    EXPECT_TRUE(done_.empty());
  }
  // While the main window closes, the end of the collection posts nothing.
  closing_ = true;
  WriteBytes(tmp() / "small" / "a", "a");
  places.Places = {{U(tmp() / "small"), false}};
  auto* prep = new TfPrepareGroopPool(main_, places, devices_, sScanParams{}, ContentCriteria(), false, Services());
  prep->KeepOnClose = true;
  prep->StartDevicesThreads();
  // No message will announce the end this time, so the test watches the counter for the single
  // file of the folder.
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return prep->Collection()->FilesAccepted.load() == 1; }, 20000));
  platform::PumpMessagesFor(50);
  delete prep;
  platform::PumpMessagesFor(20);
  EXPECT_TRUE(done_.empty());
}

// ---- a whole mode-0 search over disk, archive and device places -----------------------------

TEST_F(CollectPlaces, MixedPlacesGroupByContent) {
  if (!HaveArchiveTool()) GTEST_SKIP() << "no archive tool";
  const fs::path src = tmp() / "src";
  // The three contents differ in length as well as in bytes, so no files can group except the
  // pairs made on purpose.
  const std::string one = Pattern(7000, 1), two = Pattern(300, 2), three = Pattern(5000, 3);
  WriteBytes(src / "one.bin", one);
  WriteBytes(src / "two.bin", two);
  const fs::path disk = tmp() / "disk";
  WriteBytes(disk / "one.bin", one);
  WriteBytes(disk / "two.bin", two);
  WriteBytes(disk / "three.bin", three);
  MakeArchive(disk / "pack.zip", src, {"one.bin"}, {"-tzip"});
  // A gzip file counts among the unalterable archives, so its member is found only in the second
  // round of the loop.
  MakeArchive(disk / "two.bin.gz", src, {"two.bin"}, {"-tgzip"});
  WriteBytes(tmp() / "devices" / "Phone" / "Card" / "copy.bin", three);
  platform::SetMtpBackend(std::make_shared<ztest::FolderMtpBackend>(tmp() / "devices"));

  const std::string d = disk.string();
  for (const uint8_t unalterable : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(unalterable));
    sScanParams p;
    p.ScanArchives = 1;
    p.ScanArchivesUnalterable = unalterable;
    p.ArchivesSizeMax = 1 << 30;
    p.ArchivesFileSizeMax = 1 << 30;
    const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(disk), u"#Phone"});
    ASSERT_FALSE(r.TimedOut);
    // Sets of sets leave the order of the groups, and of the files inside them, out of the
    // comparison, as neither is promised.
    std::set<std::set<std::string>> groups;
    for (const auto& g : r.Groups) {
      std::set<std::string> s;
      for (const auto& path : g) s.insert(platform::ToUtf8(path));
      groups.insert(s);
    }
    std::set<std::set<std::string>> expected = {{d + "/one.bin", d + "/pack.zip/one.bin"},
                                                {d + "/three.bin", "#Phone/Card/copy.bin"}};
    // The only difference between the two rounds: two.bin finds its equal just when the gzip file
    // is opened. The other two groups must be the same in both.
    if (unalterable) expected.insert({d + "/two.bin", d + "/two.bin.gz/two.bin"});
    EXPECT_EQ(groups, expected);
  }
  // The device's files are shown by their shell names.
  TWpd wpd;
  ASSERT_NE(wpd.FindDevice(u"Phone"), nullptr);
  EXPECT_EQ(wpd.FindDevice(u"Phone")->ShellParsingName(u"#Phone/Card/copy.bin"), u"mtp:Phone/Card/copy.bin");
}
