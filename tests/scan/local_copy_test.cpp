// Items found in archives and on portable devices: local copies, display paths and the
// existence and change tests, for files in archives, on a device and plain files alike.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "places/Wpd.h"
#include "places/Zip.h"
#include "platform/process.h"
#include "settings/RegistrySettings.h"
#include "scan_fixture.h"
#include "tests/common/fake_mtp.h"

namespace fs = std::filesystem;

namespace {

using scantest::TWorld;

// Puts one set of tests through three places a scan item can live. Store writes a file where the
// current origin keeps it, Find builds the item from what that place reports, and Expected works
// out the local path independently, so each result of CacheFile4Analysis is checked against a
// second calculation. Store has to come before Find, and for a device before Expected as well,
// since both look the object up. The fixture swaps process-wide state (retry setting, device
// backend, time zone, Logs) and puts it back when the test ends.
UnicodeString U16(const std::string& s) { return platform::FromNativeName(s); }
std::string U8(const UnicodeString& s) { return platform::ToNativeName(s); }

// Gives the file a known modification time in whole seconds, so tests can tell a change by time
// alone. An ASSERT in a helper like this one leaves only the helper: the calling test goes on with
// the failure recorded.
void Put(const fs::path& p, const std::string& bytes, int64_t mtime) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement. Were it still open, its late
  // flush would come after utimensat and replace the chosen time with the current one.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

std::string Read(const fs::path& p) { return ztest::ReadFileBytes(p); }

// The folder name of a local copy, computed here from the hash library itself.
std::string KeyHex(const UnicodeString& text) {
  // Hashes the UTF-16 code units, two bytes each, so a text of 5 characters feeds 10 bytes. Only
  // the low 64 bits become the name: 16 upper-case hex digits, which with the final zero fill b
  // exactly.
  const XXH128_hash_t h = XXH3_128bits(text.data(), text.size() * sizeof(char16_t));
  char b[17];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(h.low64));
  return b;
}

// File times count steps of 100 ns, so one second is 10,000,000 steps on top of the offset between
// the two epochs.
uint64_t UnixToFileTime(int64_t t) { return platform::kFileTimeUnixEpoch + uint64_t(t) * 10000000ull; }

// Both times are even, so they also fit the two-second steps of a ZIP entry's basic time field.
constexpr int64_t kOld = 1614834366;  // 2021-03-04 05:06:06 UTC
constexpr int64_t kNew = 1700000000;

// Store, Remove, Find and Expected each switch on this, so a new value needs a branch in all four.
// State does not: it goes by the origin the item itself carries.
enum class Origin { Archive, Device, Plain };

// The result becomes the last part of a test's name. A value without a case of its own would also
// read Plain, and GoogleTest refuses two equal names in one suite.
const char* OriginName(Origin o) {
  switch (o) {
    case Origin::Archive: return "Archive";
    case Origin::Device: return "Device";
    default: return "Plain";
  }
}

class LocalCopyTest : public scantest::WithCacheDb, public ::testing::WithParamInterface<Origin> {
 protected:
  void SetUp() override {
    WithCacheDb::SetUp();
    // Saved before the possible skip below, because GoogleTest calls TearDown after a skipped
    // SetUp too, and TearDown writes this value back.
    oldRetry_ = RegistrySettings.WPDRetryDurationOnBusy;
    RegistrySettings.WPDRetryDurationOnBusy = 0;
    if (GetParam() == Origin::Archive && platform::FindOnPath("7zz").empty() && platform::FindOnPath("7z").empty())
      GTEST_SKIP() << "no archive tool";
    devices_ = tmp() / "devices";
    // The first level under devices_ is a device and the second its storage, so these two folders
    // are what the tests address as #Phone/Internal storage.
    fs::create_directories(devices_ / "Phone" / "Internal storage");
    backend_ = std::make_shared<ztest::FolderMtpBackend>(devices_);
    platform::SetMtpBackend(backend_);
    src_ = tmp() / "src";
  }
  void TearDown() override {
    // Takes the backend out first, so the base's clean-up and later tests no longer go through
    // this test's folder.
    platform::SetMtpBackend(nullptr);
    RegistrySettings.WPDRetryDurationOnBusy = oldRetry_;
    WithCacheDb::TearDown();
  }
  void BeforeDatabase() override {
    // Pins the zone, so that times converted to or from local time come out the same on every
    // machine.
    tz_ = std::make_unique<ztest::ScopedTz>("UTC");
    logs_ = std::make_unique<TLogs>(3, false, U16((tmp() / "w").string()), platform::FILETIME{});
    Logs = logs_.get();
  }
  void AfterDatabase() override {
    // The global is cleared before the object it points to is freed; the other way round it would
    // dangle for a moment.
    Logs = nullptr;
    logs_.reset();
    tz_.reset();
  }

  std::string LogText() const {
    const std::string bytes = Read(tmp() / "w" / "Logs.dat");
    // The text starts after two leading bytes. Without this test a shorter file would make size()
    // - 2 wrap round to a huge length.
    if (bytes.size() < 2) return {};
    return platform::ToUtf8(
        platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  }

  // A search of its own with its own device manager, as every search has.
  std::unique_ptr<TWorld> NewSearch(int8_t kind = 0, const sCriteria& c = {}) {
    auto w = std::make_unique<TWorld>(kind, c);
    w->Search->Wpd = std::make_shared<TWpd>();
    return w;
  }

  fs::path ArchivePath(const std::string& name = "t.zip") const { return tmp() / "arch" / name; }

  // Writes the file where the origin keeps it: a member of the archive, an object on the
  // phone's storage, or a plain file.
  void Store(const std::string& member, const std::string& bytes, int64_t mtime, const std::string& archive = "t.zip") {
    switch (GetParam()) {
      case Origin::Archive: {
        // The archive is filled from a loose file under src_, which stays there afterwards. Remove
        // takes out the archive's member only, not this file.
        Put(src_ / member, bytes, mtime);
        const fs::path out = ArchivePath(archive);
        fs::create_directories(out.parent_path());
        // SetUp has already skipped the test when neither tool is found, so the fallback name is
        // known to exist.
        const std::string tool = platform::FindOnPath("7zz").empty() ? "7z" : "7zz";
        const std::string cwd = fs::current_path().string();
        // The tool stores the member under the relative path it is given. Running it from src_
        // makes that path d1/a.jpg, the same string Find later looks up.
        fs::current_path(src_);
        // Replaces the member (or adds it) in the archive.
        const int rc = platform::RunProcess({tool, "a", "-bd", "-spd", "-tzip", out.string(), "--", member});
        // The working folder belongs to the whole process, so it is restored before the assertion,
        // which would leave the function on failure.
        fs::current_path(cwd);
        ASSERT_EQ(rc, 0);
        break;
      }
      case Origin::Device: Put(devices_ / "Phone" / "Internal storage" / member, bytes, mtime); break;
      case Origin::Plain: Put(src_ / member, bytes, mtime); break;
    }
  }

  // Works on the default archive only; a member stored under another archive name cannot be
  // removed with it.
  void Remove(const std::string& member) {
    switch (GetParam()) {
      case Origin::Archive: {
        const std::string tool = platform::FindOnPath("7zz").empty() ? "7z" : "7zz";
        ASSERT_EQ(platform::RunProcess({tool, "d", "-bd", "-spd", ArchivePath().string(), "--", member}), 0);
        break;
      }
      case Origin::Device: fs::remove(devices_ / "Phone" / "Internal storage" / member); break;
      case Origin::Plain: fs::remove(src_ / member); break;
    }
  }

  // The item a walk of the place finds for `member`.
  TScanItem* Find(TWorld& w, const std::string& member, const std::string& archive = "t.zip") {
    const fs::path m(member);
    sFindData d;
    d.Attributes = 0x20;
    d.FileName = U16(m.filename().string());
    sFoundFile f;
    // f holds the address of d, so the times and size filled in further down are still seen when
    // the item is constructed. d and loc are locals: these pointers are good only until Find
    // returns.
    f.FindData = &d;
    SWpdLocation loc;
    uint64_t time = 0, size = 0;
    switch (GetParam()) {
      case Origin::Archive: {
        const UnicodeString path = U16(ArchivePath(archive).string());
        TZip zip(path);
        EXPECT_EQ(zip.List(), 0);
        const TZipEntry* e = zip.Find(U16(member));
        // Null means the place does not have the member. A function that returns a value cannot
        // use ASSERT, so callers check the pointer themselves.
        if (!e) return nullptr;
        time = platform::FileTimeToUInt64(e->Time);
        size = uint64_t(e->Size);
        // The folder is the archive's path followed by the folder inside it, and the length marks
        // the joint. For /t/arch/t.zip and d1 the folder is /t/arch/t.zip/d1 with length 13. A
        // member at the root gets the bare archive path, with no slash at the end.
        f.Folder = e->Folder.empty() ? path : path + u"/" + e->Folder;
        f.ArchivePathLength = int16_t(path.size());
        break;
      }
      case Origin::Device: {
        TWpdDevice* device = w.Search->Wpd->FindDevice(u"Phone");
        if (!device) return nullptr;
        DetermineWpdObject(*device, loc, U16("#Phone/Internal storage/" + member));
        if (loc.ObjectId.empty()) return nullptr;
        // DetermineWpdObject gives the path without the device, so the prefix is added once here
        // and the full form is then written back to loc. Expected starts from a fresh loc and adds
        // the prefix itself.
        f.Folder = u"#Phone/" + loc.Path;
        loc.Path = f.Folder;
        TWpdObject o(device, loc.ObjectId, f.Folder);
        if (o.Open() != 0) return nullptr;
        time = platform::FileTimeToUInt64(o.DateModified);
        size = uint64_t(o.iObjectSize);
        f.DeviceOrigin = &loc;
        break;
      }
      case Origin::Plain: {
        const fs::path p = src_ / member;
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0) return nullptr;
        // The nanoseconds become 100 ns steps, so 1500 ns adds 15. Put writes zero there, but the
        // fraction has to be kept for any other file, or the item's time would differ from the one
        // on disk.
        time = UnixToFileTime(st.st_mtim.tv_sec) + uint64_t(st.st_mtim.tv_nsec / 100);
        size = uint64_t(st.st_size);
        f.Folder = U16(p.parent_path().string());
        break;
      }
    }
    d.LastWriteTime = d.CreationTime = d.LastAccessTime = platform::UInt64ToFileTime(time);
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    auto* item = new TScanItem(w.Device, f);
    // The item joins the device's list and the caller gets a bare pointer, which the tests do not
    // delete.
    w.Device->Items.push_back(item);
    // Only an item that came out of the constructor without a row gets a new one.
    if (item->RowIdent == 0) item->CreateFileRow(false, true);
    return item;
  }

  // Where the local copy of `member` must be.
  fs::path Expected(const std::string& member, const std::string& archive = "t.zip") {
    const fs::path m(member);
    switch (GetParam()) {
      case Origin::Archive:
        // One hashed folder per archive, with the member's own folders kept below it. So d1/a.jpg
        // and d2/a.jpg share the hashed folder and differ beneath it.
        return fs::path(U8(GetCacheDir(u"ZIP"))) / KeyHex(U16(ArchivePath(archive).string())) / member;
      case Origin::Device: {
        // Asks a manager of its own, so the object must still exist at this moment. Tests
        // therefore take the expected path before they unplug or delete anything.
        TWpd wpd;
        SWpdLocation loc;
        DetermineWpdObject(*wpd.FindDevice(u"Phone"), loc, U16("#Phone/Internal storage/" + member));
        // Here the object's path and id go into the hash and only the file name follows, so two
        // files called a.jpg are kept apart by the hashed folder alone.
        return fs::path(U8(GetCacheDir(u"WPD"))) / KeyHex(u"#Phone/" + loc.Path + loc.ObjectId) / m.filename();
      }
      default: return src_ / member;
    }
  }

  // As the tests use it, 0 is not copied, 1 is copied and 255 is failed for good in this search. A
  // plain item has neither origin and stays at 0.
  uint8_t State(const TScanItem& i) const {
    if (i.ArchiveOrigin) return i.ArchiveOrigin->ExtractState;
    if (i.DeviceOrigin) return i.DeviceOrigin->CopyState;
    return 0;
  }

  // src_ is both the home of plain files and the place archive members are packed from.
  fs::path devices_, src_;
  // Kept here as well as in the platform layer, so tests can read Calls and switch Unplugged while
  // a search is using it.
  std::shared_ptr<ztest::FolderMtpBackend> backend_;
  std::unique_ptr<ztest::ScopedTz> tz_;
  std::unique_ptr<TLogs> logs_;
  int32_t oldRetry_ = 0;
};

TEST_P(LocalCopyTest, LocalPathsAreDistinctPerFolderAndPlace) {
  Store("d1/a.jpg", "first", kOld);
  Store("d2/a.jpg", "other", kOld);
  Store("root.bin", "at the root", kOld);
  auto w = NewSearch();
  TScanItem* a1 = Find(*w, "d1/a.jpg");
  TScanItem* a2 = Find(*w, "d2/a.jpg");
  TScanItem* r = Find(*w, "root.bin");
  ASSERT_TRUE(a1 && a2 && r);
  // Without the copy flag only the path is given, and nothing is made.
  EXPECT_EQ(U8(a1->CacheFile4Analysis(false)), Expected("d1/a.jpg").string());
  EXPECT_EQ(U8(a2->CacheFile4Analysis(false)), Expected("d2/a.jpg").string());
  EXPECT_EQ(U8(r->CacheFile4Analysis(false)), Expected("root.bin").string());
  // The checks above would also hold if Expected itself gave both files one path, so its own
  // results are compared too.
  EXPECT_NE(Expected("d1/a.jpg"), Expected("d2/a.jpg"));
  EXPECT_EQ(State(*a1), 0);
  // For a plain file the expected path is the source itself, which does exist.
  if (GetParam() != Origin::Plain) {
    EXPECT_FALSE(fs::exists(Expected("d1/a.jpg")));
  }
  if (GetParam() == Origin::Archive) {
    EXPECT_EQ(a1->GetArchivePath(), U16(ArchivePath().string()));
    EXPECT_EQ(a1->GetArchiveFolder(), u"d1");
    EXPECT_EQ(a1->GetArchiveMemberPath(), u"d1/a.jpg");
    EXPECT_EQ(r->GetArchiveFolder(), u"");
    EXPECT_EQ(r->GetArchiveMemberPath(), u"root.bin");
    // The same member path in another archive gets a folder of its own.
    Store("d1/a.jpg", "first", kOld, "u.zip");
    TScanItem* b = Find(*w, "d1/a.jpg", "u.zip");
    ASSERT_TRUE(b);
    EXPECT_EQ(U8(b->CacheFile4Analysis(false)), Expected("d1/a.jpg", "u.zip").string());
    // Two steps up from d1/a.jpg is the hashed folder, so this compares the keys of the two
    // archives and not merely the full paths.
    EXPECT_NE(Expected("d1/a.jpg", "u.zip").parent_path().parent_path(), Expected("d1/a.jpg").parent_path().parent_path());
  }
  // Display paths.
  switch (GetParam()) {
    case Origin::Device: EXPECT_EQ(U8(a1->GetDisplayPath()), "mtp:Phone/Internal storage/d1/a.jpg"); break;
    case Origin::Archive: EXPECT_EQ(U8(a1->GetDisplayPath()), (ArchivePath() / "d1" / "a.jpg").string()); break;
    case Origin::Plain: EXPECT_EQ(U8(a1->GetDisplayPath()), (src_ / "d1" / "a.jpg").string()); break;
  }
}

TEST_P(LocalCopyTest, CopiedOncePerSearchAndAfreshInTheNext) {
  // Both versions are 70001 bytes long and differ in the last one, so a comparison by size cannot
  // notice the change.
  const std::string bytes(70000, 'x');
  Store("DCIM/a.jpg", bytes + "1", kOld);
  const fs::path local = Expected("DCIM/a.jpg");
  auto first = NewSearch();
  TScanItem* i = Find(*first, "DCIM/a.jpg");
  ASSERT_TRUE(i);
  const uint64_t before = NowFileTime(true);
  EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
  EXPECT_EQ(Read(local), bytes + "1");
  if (GetParam() == Origin::Plain) return;
  EXPECT_EQ(State(*i), 1);
  if (GetParam() == Origin::Archive) {
    // The copy carries the time of its making, not the member's.
    struct stat st{};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // The file's time is cut to whole seconds, which can put it up to a second before the start
    // mark; one second is added to allow for that. A start at 12.7 s and a copy at 12.8 s compare
    // as 13 against 12.7.
    EXPECT_GE(UnixToFileTime(st.st_mtim.tv_sec) + 10000000ull, before);
  }
  EXPECT_EQ(i->GetLocalPath(), U16(local.string()));

  // Changed at the same size: this search keeps its copy and asks nothing of the source.
  Store("DCIM/a.jpg", bytes + "2", kNew);
  // Taken after Store, so an equal count afterwards shows that the second call did not reach the
  // device. For an archive the proof is the unchanged content.
  const int calls = backend_->Calls.load();
  EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
  EXPECT_EQ(Read(local), bytes + "1");
  EXPECT_EQ(backend_->Calls.load(), calls);

  // The next search copies again, over the old copy of the same size.
  auto second = NewSearch();
  // A new item starts with state 0 although a file already lies at its local path, so the copy is
  // made again.
  TScanItem* j = Find(*second, "DCIM/a.jpg");
  ASSERT_TRUE(j);
  EXPECT_EQ(U8(j->CacheFile4Analysis(true)), local.string());
  EXPECT_EQ(Read(local), bytes + "2");
  EXPECT_EQ(State(*j), 1);
}

TEST_P(LocalCopyTest, GoneSourceFailsAndLeavesNoStaleCopy) {
  if (GetParam() == Origin::Plain) GTEST_SKIP() << "a plain file has no copy";
  Store("DCIM/a.jpg", "old bytes", kOld);
  Store("DCIM/keep.jpg", "kept", kOld);
  const fs::path local = Expected("DCIM/a.jpg");
  {
    // The inner scope ends the first search but leaves its copy on disk; that is the stale file
    // the second search has to get rid of.
    auto first = NewSearch();
    ASSERT_EQ(Read(fs::path(U8(Find(*first, "DCIM/a.jpg")->CacheFile4Analysis(true)))), "old bytes");
  }
  auto w = NewSearch();
  TScanItem* i = Find(*w, "DCIM/a.jpg");
  ASSERT_TRUE(i);
  if (GetParam() == Origin::Device) {
    // Set only after Find, which opens the object and would return null on an unplugged device.
    backend_->Unplugged = true;
    try {
      i->CacheFile4Analysis(true);
      ADD_FAILURE() << "no exception";
    } catch (const ExceptionEx& e) {
      EXPECT_EQ(U8(e.Message), "WPD Copy to cache failed!");
      EXPECT_EQ(U8(e.Operation), "CacheFile4Analysis");
    }
    EXPECT_NE(LogText().find("Wpd file copy failed!"), std::string::npos);
  } else {
    fs::remove(ArchivePath());
    // The two origins report failure differently: a device copy throws, while an archive copy logs
    // the error and still returns the path. Callers therefore cannot take a returned path as proof
    // that the file is there.
    EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
    EXPECT_NE(LogText().find("Zip file extract failed!"), std::string::npos);
  }
  EXPECT_EQ(State(*i), 255);
  EXPECT_EQ(i->Row.RowStatus, 3);
  EXPECT_FALSE(fs::exists(local));
  // Marked: later calls answer at once, with nothing made.
  backend_->Unplugged = false;
  // The device is back by now, so a new attempt would succeed; the missing file shows that state
  // 255 stops any retry within the search.
  EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
  EXPECT_FALSE(fs::exists(local));
}

// Shares the whole fixture but forms a suite of its own, so its tests can be run with a single
// origin instead of skipping the other two.
class DeviceCopyTest : public LocalCopyTest {};
class ArchiveCopyTest : public LocalCopyTest {};

TEST_P(DeviceCopyTest, DeviceMissingFromTheSearchIsNotAFailure) {
  Store("DCIM/a.jpg", "bytes", kOld);
  const fs::path local = Expected("DCIM/a.jpg");
  auto w = NewSearch();
  TScanItem* i = Find(*w, "DCIM/a.jpg");
  ASSERT_TRUE(i);
  ASSERT_EQ(Read(fs::path(U8(i->CacheFile4Analysis(true)))), "bytes");
  // The next search began after the phone was unplugged: its manager has no such device.
  auto next = NewSearch();
  // Found through the first search, whose manager still knows the phone, and then handed to the
  // next search by changing its DeviceList.
  TScanItem* j = Find(*w, "DCIM/a.jpg");
  ASSERT_TRUE(j);
  j->DeviceList = next->Device;
  fs::remove_all(devices_ / "Phone");
  // Created after the phone's folder is gone, so this manager cannot have seen it.
  next->Search->Wpd = std::make_shared<TWpd>();
  EXPECT_EQ(U8(j->CacheFile4Analysis(true)), local.string());
  EXPECT_FALSE(fs::exists(local)) << "no stale copy";
  // Unlike the unplugged case, a device the search does not know leaves state and row status at 0
  // and throws nothing, yet the old copy is still removed.
  EXPECT_EQ(State(*j), 0);
  EXPECT_EQ(j->Row.RowStatus, 0);
  EXPECT_EQ(j->GetDisplayPath(), u"");
  EXPECT_FALSE(j->FileExists());
  EXPECT_FALSE(j->IsUnchangedOnDisk());
}

TEST_P(LocalCopyTest, LinksInTheCacheAreNeverFollowed) {
  if (GetParam() == Origin::Plain) GTEST_SKIP() << "a plain file has no copy";
  Store("DCIM/a.jpg", "new bytes", kOld);
  const fs::path local = Expected("DCIM/a.jpg");
  const fs::path outside = tmp() / "outside";
  fs::create_directories(outside);
  // A link standing for the copy itself is removed as a link; what it points at stays.
  ztest::WriteFileBytes(outside / "victim.jpg", "a user's file of another size");
  fs::create_directories(local.parent_path());
  fs::create_symlink(outside / "victim.jpg", local);
  auto w = NewSearch();
  TScanItem* i = Find(*w, "DCIM/a.jpg");
  ASSERT_TRUE(i);
  EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
  EXPECT_FALSE(fs::is_symlink(local));
  EXPECT_EQ(Read(local), "new bytes");
  EXPECT_EQ(Read(outside / "victim.jpg"), "a user's file of another size");

  // A folder of the copy's path replaced by a link to elsewhere: nothing is written there.
  fs::remove_all(local.parent_path());
  // For an archive this is the member's folder DCIM, for a device the hashed folder itself, so the
  // link stands at a different depth in each case.
  const fs::path link = local.parent_path();
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(outside, link);
  // The item of the first search is already in state 1 and would return without trying to write; a
  // new search is needed to reach the link.
  auto w2 = NewSearch();
  TScanItem* j = Find(*w2, "DCIM/a.jpg");
  ASSERT_TRUE(j);
  if (GetParam() == Origin::Device) {
    EXPECT_THROW(j->CacheFile4Analysis(true), ExceptionEx);
  } else {
    j->CacheFile4Analysis(true);
  }
  EXPECT_EQ(State(*j), 255);
  EXPECT_FALSE(fs::exists(outside / "a.jpg"));
  EXPECT_EQ(Read(outside / "victim.jpg"), "a user's file of another size");
  // Counts everything in the folder, so a leftover under some temporary name would be caught as
  // well as a.jpg.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_P(LocalCopyTest, ExistsAndUnchanged) {
  Store("DCIM/a.jpg", "bytes", kOld);
  Store("DCIM/b.jpg", "other", kOld);
  auto w = NewSearch();
  TScanItem* a = Find(*w, "DCIM/a.jpg");
  TScanItem* b = Find(*w, "DCIM/b.jpg");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->FileExists());
  EXPECT_TRUE(a->IsUnchangedOnDisk());
  // A new last-write time is a change.
  Store("DCIM/a.jpg", "BYTES", kNew);
  EXPECT_TRUE(a->FileExists());
  EXPECT_FALSE(a->IsUnchangedOnDisk());
  // The archive file as a whole has just been rewritten, yet b still counts as unchanged, so the
  // test must look at the member's own time.
  EXPECT_TRUE(b->IsUnchangedOnDisk());
  Remove("DCIM/b.jpg");
  EXPECT_FALSE(b->IsUnchangedOnDisk());
  if (GetParam() == Origin::Device) {
    // The object cannot be opened any more.
    EXPECT_THROW(b->FileExists(), ExceptionEx);
  } else {
    EXPECT_FALSE(b->FileExists());
  }
}

TEST_P(ArchiveCopyTest, EncryptedMemberFailsWithoutWaiting) {
  Put(src_ / "secret.txt", "hidden text", kOld);
  fs::create_directories(ArchivePath().parent_path());
  const std::string tool = platform::FindOnPath("7zz").empty() ? "7z" : "7zz";
  const std::string cwd = fs::current_path().string();
  fs::current_path(src_);
  // Packed by hand because Store has no way to pass a password.
  ASSERT_EQ(platform::RunProcess({tool, "a", "-bd", "-spd", "-tzip", "-pSecret", ArchivePath().string(), "--",
                                  "secret.txt"}),
            0);
  fs::current_path(cwd);
  auto w = NewSearch();
  TScanItem* i = Find(*w, "secret.txt");
  ASSERT_TRUE(i);
  const fs::path local = Expected("secret.txt");
  EXPECT_EQ(U8(i->CacheFile4Analysis(true)), local.string());
  EXPECT_EQ(State(*i), 255);
  EXPECT_EQ(i->Row.RowStatus, 3);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_NE(LogText().find("Error=2"), std::string::npos);
  // Nothing of the staging is left beside the copy's place.
  EXPECT_EQ(std::distance(fs::directory_iterator(local.parent_path()), fs::directory_iterator()), 0);
}

TEST_P(LocalCopyTest, MetadataIsReadFromTheLocalCopy) {
  // A photo whose camera the exif tool writes, stored where the origin keeps it.
  const fs::path made = tmp() / "made.jpg";
  ASSERT_EQ(platform::RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=s=64x48", "-frames:v", "1", made.string()}),
            0);
  // The tags are written into the finished picture, before Store copies its bytes to the origin.
  ASSERT_EQ(platform::RunProcess({"exiftool", "-q", "-overwrite_original", "-Make=Maker", "-Model=Gamma Three",
                                  "-DateTimeOriginal=2022:03:04 05:06:07", made.string()}),
            0);
  // The file's time is kOld, a year away from the date in the tags, so DateTaken cannot have come
  // from the file.
  Store("DCIM/photo.jpg", Read(made), kOld);
  sCriteria c;
  c.SetAllOff();
  c.Mode = 1;
  c.Images = 1;
  c.ImageSameDeviceName = 0;
  // Called last, once the criteria it works from are set.
  c.CalculateConstants();
  auto w = NewSearch(1, c);
  TScanItem* i = Find(*w, "DCIM/photo.jpg");
  ASSERT_TRUE(i);
  // Nothing has asked for a local copy yet; the file checked at the end must have been made by
  // LoadMetadata itself.
  i->LoadMetadata();
  ASSERT_TRUE(i->Metadata);
  EXPECT_EQ(U8(i->Metadata->Texts[mdCameraModel]), "Gamma Three");
  EXPECT_EQ(U8(i->Metadata->Texts[mdCameraMaker]), "Maker");
  EXPECT_EQ(i->Metadata->Fixed.DateTaken, 1646370367);  // 2022-03-04 05:06:07 UTC
  EXPECT_TRUE(fs::exists(Expected("DCIM/photo.jpg")));
}

// Runs only the tests declared for this derived suite; those of LocalCopyTest are not repeated
// through it.
INSTANTIATE_TEST_SUITE_P(Devices, DeviceCopyTest, ::testing::Values(Origin::Device),
                         [](const auto& info) { return std::string(OriginName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveCopyTest, ::testing::Values(Origin::Archive),
                         [](const auto& info) { return std::string(OriginName(info.param)); });
// Each test runs three times under names such as Origins/LocalCopyTest.ExistsAndUnchanged/Device,
// which show the failing origin.
INSTANTIATE_TEST_SUITE_P(Origins, LocalCopyTest, ::testing::Values(Origin::Archive, Origin::Device, Origin::Plain),
                         [](const auto& info) { return std::string(OriginName(info.param)); });

}  // namespace
