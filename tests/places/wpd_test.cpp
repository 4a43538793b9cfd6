/*
 * Tests the portable-device layer against a folder tree on disk that plays the part of MTP
 * devices. The fixture builds the tree and installs a fake backend; a test then constructs a TWpd,
 * resolves a "#Phone/..." path to an object identifier, and lists, copies, walks or deletes from
 * there. The backend and the retry setting are process-wide, so teardown puts both back. The
 * fake's switches for short, failing, busy or unplugged devices are turned on in the middle of a
 * test, after the steps that have to succeed.
 */
#include "places/Wpd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "foundation/Logs.h"
#include "scan/ScanItem.h"
#include "settings/RegistrySettings.h"
#include "tests/common/fake_mtp.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

UnicodeString U16(const std::string& s) { return platform::FromUtf8(s); }

class WpdTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    // The retry duration is a global setting. It is zero for the tests here so that a busy answer
    // is not waited out; the busy test raises it for itself.
    oldRetry_ = RegistrySettings.WPDRetryDurationOnBusy;
    RegistrySettings.WPDRetryDurationOnBusy = 0;
    root_ = tmp() / "devices";
    // The size matters: 10000 bytes let the copy test stop at 4096 and fail at 5000 with data
    // still to come.
    Put(root_ / "Phone" / "Internal storage" / "DCIM" / "a.jpg", std::string(10000, 'a'));
    Put(root_ / "Phone" / "Internal storage" / "DCIM" / "clip.mp4", "video");
    Put(root_ / "Phone" / "Internal storage" / "Music" / "song.mp3", "audio");
    Put(root_ / "Phone" / "Internal storage" / "notes.txt", "text");
    Put(root_ / "Phone" / "Internal storage" / "pic.unk", "unknown kind");
    Put(root_ / "Phone" / "Internal storage" / "data.bin", "other");
    Put(root_ / "Phone" / "Internal storage" / ".hidden.jpg", "hidden");
    // A storage without a description of its own; the device listing expects it under a name made
    // from its identifier, "Storage 00010002".
    Put(root_ / "Phone" / "nodescription" / "x.txt", "x");
    Put(root_ / "Twin" / "card" / "y.txt", "y");
    Put(root_ / "Held" / "card" / "z.txt", "z");
    backend_ = std::make_shared<ztest::FolderMtpBackend>(root_);
    // Twin reports the same name as Phone, so it has to be left out. A test that wants both
    // devices must rename it before constructing its TWpd.
    backend_->DeviceNames["Twin"] = "Phone";
    backend_->HeldDevices.insert("Held");
    platform::SetMtpBackend(backend_);
  }
  void TearDown() override {
    platform::SetMtpBackend(nullptr);
    RegistrySettings.WPDRetryDurationOnBusy = oldRetry_;
    WithPlainLog::TearDown();
  }
  // Resolves and opens in one step. The returned pointer belongs to holder and lives only as long
  // as it; null means that the path did not resolve or that Open failed.
  TWpdObject* Locate(TWpdDevice& d, const std::string& path, std::unique_ptr<TWpdObject>& holder) {
    SWpdLocation loc;
    DetermineWpdObject(d, loc, U16(path));
    if (loc.ObjectId.empty()) return nullptr;
    // loc.Path comes without the device: for "#Phone/Internal storage/DCIM/a.jpg" it is "Internal
    // storage/DCIM". The prefix is put back here as a constant, so this helper serves only the
    // device named Phone.
    holder = std::make_unique<TWpdObject>(&d, loc.ObjectId, U16("#Phone/") + loc.Path);
    if (holder->Open() != 0) return nullptr;
    return holder.get();
  }
  fs::path root_;
  std::shared_ptr<ztest::FolderMtpBackend> backend_;
  int32_t oldRetry_ = 0;
};

TEST_F(WpdTest, DevicesStoragesAndNames) {
  TWpd wpd;
  ASSERT_EQ(wpd.Count(), 1);  // the second "Phone" and the held device are left out
  EXPECT_NE(LogText().find("There is already a device with the same name"), std::string::npos);
  // Lookup takes the name with or without "#", compares letter case exactly, and refuses a name
  // with a path behind it.
  EXPECT_NE(wpd.FindDevice(u"#Phone"), nullptr);
  EXPECT_EQ(wpd.FindDevice(u"Phone"), wpd.Device(0));
  EXPECT_EQ(wpd.FindDevice(u"phone"), nullptr);
  EXPECT_EQ(wpd.FindDevice(u"#Phone/DCIM"), nullptr);
  EXPECT_EQ(WpdDeviceNameOfPath(u"#Phone/DCIM"), u"Phone");
  EXPECT_EQ(WpdDeviceNameOfPath(u"#Phone"), u"Phone");
  EXPECT_EQ(WpdDeviceNameOfPath(u"/home/x"), u"");
  EXPECT_EQ(StripWpdPrefix(u"#Phone/DCIM"), u"Phone/DCIM");
  EXPECT_EQ(StripWpdPrefix(u"/home/x"), u"/home/x");
  EXPECT_EQ(wpd.Device(0)->ShellParsingName(u"#Phone/Internal storage/DCIM/a.jpg"),
            u"mtp:Phone/Internal storage/DCIM/a.jpg");

  std::vector<std::unique_ptr<TWpdObject>> folders, files;
  // "DEVICE" is the identifier of the device root, whose children are the storages. They arrive as
  // folders, so the file list stays empty.
  EnumerateObjectContent(*wpd.Device(0), u"DEVICE", u"#Phone", &folders, &files);
  EXPECT_TRUE(files.empty());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->DisplayName(), u"Internal storage");
  EXPECT_EQ(folders[0]->eWPD_CONTENT_TYPE, 9);
  EXPECT_EQ(folders[1]->DisplayName(), u"Storage 00010002");

  // Object identifiers read back exactly; anything else is no identifier.
  uint32_t s = 0, h = 0;
  bool dev = false;
  EXPECT_TRUE(ParseWpdObjectId(MakeWpdObjectId(0x00010001, 0xDEADBEEF), s, h, dev));
  EXPECT_EQ(s, 0x00010001u);
  EXPECT_EQ(h, 0xDEADBEEFu);
  // Near misses: lower-case hex digits, a first half of seven digits, "-" as the separator, a
  // lower-case device word, and nothing at all.
  for (const char16_t* bad : {u"00010001/deadbeef", u"0001001/DEADBEEF", u"00010001-DEADBEEF", u"device", u""})
    EXPECT_FALSE(ParseWpdObjectId(bad, s, h, dev)) << platform::ToUtf8(bad);
}

TEST_F(WpdTest, SlashAndControlCharactersInDeviceNamesBecomeUnderscores) {
  // Set before TWpd is constructed, because the names are taken then. Twin no longer collides with
  // Phone, which makes two devices. A "/" left in the name would read as a path separator.
  backend_->DeviceNames["Twin"] = "My/Phone\n";
  TWpd wpd;
  ASSERT_EQ(wpd.Count(), 2);
  EXPECT_NE(wpd.FindDevice(u"My_Phone_"), nullptr);
}

TEST_F(WpdTest, KindsOfObjects) {
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  std::vector<std::unique_ptr<TWpdObject>> folders, files;
  EnumerateObjectContent(d, u"DEVICE", u"#Phone", &folders, nullptr);
  // Copied out because clearing the list on the next line destroys the object that holds the
  // identifier.
  const UnicodeString storage = folders[0]->usObjectID;
  folders.clear();
  EnumerateObjectContent(d, storage, u"#Phone/Internal storage", &folders, &files);
  std::map<std::string, std::pair<int32_t, bool>> got;
  // Files and folders go into one map, so a single comparison also catches a missing or extra
  // entry. The listing covers one level: song.mp3 and clip.mp4 must not show up.
  for (auto& o : files) got[platform::ToUtf8(o->DisplayName())] = {o->eWPD_CONTENT_TYPE, o->bHidden};
  for (auto& o : folders) got[platform::ToUtf8(o->DisplayName())] = {o->eWPD_CONTENT_TYPE, o->bHidden};
  const std::map<std::string, std::pair<int32_t, bool>> want = {
      {"DCIM", {8, false}},     {"Music", {8, false}},   {"notes.txt", {4, false}}, {"pic.unk", {5, false}},
      {"data.bin", {5, false}}, {".hidden.jpg", {1, true}}};
  EXPECT_EQ(got, want);
  for (auto& o : files) {
    EXPECT_FALSE(o->bSystem);
    EXPECT_TRUE(o->bCanDelete);
  }
}

TEST_F(WpdTest, ResolvingPaths) {
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  struct Case {
    std::string path;
    bool found;
    std::string folder;
  };
  // The last column is the folder part: for a folder it is the folder itself, for a file the one
  // that holds it. The bare device does not resolve to an object, a file has no children, and
  // "dcim" does not match "DCIM".
  const std::vector<Case> cases = {
      {"#Phone", false, ""},
      {"#Phone/Internal storage", true, "Internal storage"},
      {"#Phone/Internal storage/DCIM", true, "Internal storage/DCIM"},
      {"#Phone/Internal storage/DCIM/a.jpg", true, "Internal storage/DCIM"},
      {"#Phone/Internal storage/DCIM/a.jpg/x", false, ""},
      {"#Phone/Internal storage/dcim", false, ""},
      {"#Phone/Internal storage/DCIM/none.jpg", false, ""},
      {"#Phone/No storage/DCIM", false, ""},
  };
  for (const auto& c : cases) {
    SWpdLocation loc;
    // Starts with a leftover value, so a failed lookup passes only if it clears the identifier
    // itself.
    loc.ObjectId = u"stale";
    DetermineWpdObject(d, loc, U16(c.path));
    EXPECT_EQ(!loc.ObjectId.empty(), c.found) << c.path;
    EXPECT_EQ(platform::ToUtf8(loc.Path), c.folder) << c.path;
    EXPECT_EQ(loc.DeviceName, c.found ? u"Phone" : u"") << c.path;
  }
}

TEST_F(WpdTest, CopyIsWholeOrNothing) {
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  // The test does not create this folder. The is_empty check further down throws on a missing
  // path, so it also relies on Copy having made the folder.
  const fs::path target = tmp() / "cache" / "WPD" / "k" / "a.jpg";
  std::unique_ptr<TWpdObject> holder;
  TWpdObject* o = Locate(d, "#Phone/Internal storage/DCIM/a.jpg", holder);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->iObjectSize, 10000);
  const UnicodeString t = platform::FromNativeName(target.string());

  std::atomic<bool> stop{false};
  // One byte fewer than the object's stated size must count as a failure, not as a shorter file.
  backend_->ShortBy = 1;
  EXPECT_LT(o->Copy(t, &stop), 0);
  backend_->ShortBy = 0;
  backend_->FailAtByte = 5000;
  EXPECT_LT(o->Copy(t, &stop), 0);
  backend_->FailAtByte = -1;
  // Raises the stop flag from inside the transfer once 4096 of the 10000 bytes are written, so the
  // abort falls in the middle of the copy.
  backend_->OnBlock = [&](int64_t written) {
    if (written >= 4096) stop = true;
  };
  EXPECT_EQ(o->Copy(t, &stop), kWpdAborted);
  backend_->OnBlock = nullptr;
  // The same flag is passed to the next copy, which would be aborted if it stayed set.
  stop = false;
  // Nothing of the failed copies is left.
  EXPECT_TRUE(fs::is_empty(target.parent_path()));

  EXPECT_GE(o->Copy(t, &stop), 0);
  EXPECT_EQ(ReadAll(target), std::string(10000, 'a'));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

  // An object whose size was never read does not copy.
  o->iObjectSize = -1;
  // The good copy is removed first; otherwise the check below could not tell whether the refused
  // copy wrote anything.
  fs::remove(target);
  EXPECT_EQ(o->Copy(t, &stop), kWpdFail);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(WpdTest, BusyIsRetriedForTheSettingsDuration) {
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  SWpdLocation loc;
  // Resolved while the backend still answers, so that the busy replies set later are spent on
  // Open.
  DetermineWpdObject(d, loc, u"#Phone/Internal storage/notes.txt");
  ASSERT_FALSE(loc.ObjectId.empty());
  RegistrySettings.WPDRetryDurationOnBusy = 1;
  backend_->BusyCalls = 3;  // answered within the second
  TWpdObject ok(&d, loc.ObjectId, u"#Phone/Internal storage");
  EXPECT_EQ(ok.Open(), 0);
  ok.ReleaseEarly();
  // Meant to outlast the retries of one second, so that Open gives up with the busy code. The
  // setting counts in seconds, as the lower bound of 1000 ms shows.
  backend_->BusyCalls = 1000;
  const auto start = std::chrono::steady_clock::now();
  TWpdObject busy(&d, loc.ObjectId, u"#Phone/Internal storage");
  EXPECT_EQ(busy.Open(), kWpdBusy);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(LogText().find("WPD failed! Ressource busy!"), std::string::npos);
  backend_->BusyCalls = 0;
}

// Writes what the walker reports into one ordered list, so tests can check the order of calls as
// well as their content.
class RecordingSink : public IWpdWalkSink {
 public:
  void AddFolder(const UnicodeString& path, int32_t depth) override {
    events.push_back("folder " + platform::ToUtf8(path) + " " + std::to_string(depth));
  }
  void ProcessFile(const UnicodeString& folder, TWpdObject& o) override {
    events.push_back("file " + platform::ToUtf8(folder) + "/" + platform::ToUtf8(o.DisplayName()));
    ++files;
    // Zero means no limit. The flag goes up inside the callback, so the walker learns of it at its
    // next call to Terminated.
    if (terminateAfter && files == terminateAfter) terminated = true;
  }
  void SyncProgress(const UnicodeString&, const UnicodeString&) override {}
  bool Terminated() override { return terminated; }
  void PausePoint() override { events.push_back("pause point after " + std::to_string(files)); }
  std::vector<std::string> events;
  int files = 0;
  int terminateAfter = 0;
  bool terminated = false;
};

TEST_F(WpdTest, WalksReportFilesFoldersAndStopPoints) {
  // Counting from 100 gives names of equal length, f100.jpg to f122.jpg. Two of them get hostile
  // names below, which leaves 21.
  for (int i = 0; i < 23; ++i) Put(root_ / "Phone" / "Internal storage" / "Many" / ("f" + std::to_string(100 + i) + ".jpg"), "m");
  backend_->ObjectNames["Phone/Internal storage/Many/f105.jpg"] = "..";
  backend_->ObjectNames["Phone/Internal storage/Many/f106.jpg"] = "a/b";
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  SWpdLocation loc;
  DetermineWpdObject(d, loc, u"#Phone/Internal storage/Many");
  ASSERT_FALSE(loc.ObjectId.empty());
  RecordingSink sink;
  EnumerateAllContent(d, sink, loc.ObjectId, u"#Phone/Internal storage/Many");
  // Two hostile names are refused: 21 files in batches of 10, 10 and 1.
  EXPECT_EQ(sink.files, 21);
  // The starting folder is reported before its files and has depth 0.
  EXPECT_EQ(sink.events.front(), "folder #Phone/Internal storage/Many 0");
  EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "pause point after 10"), 1);
  EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "pause point after 20"), 1);
  EXPECT_NE(LogText().find("Unsafe object name skipped!"), std::string::npos);

  RecordingSink whole;
  EnumerateAllContent(d, whole, u"DEVICE", u"#Phone");
  // A set, since the order among siblings is not part of what is checked here.
  const std::set<std::string> seen(whole.events.begin(), whole.events.end());
  for (const char* e : {"folder #Phone 0", "folder #Phone/Internal storage 1", "folder #Phone/Internal storage/DCIM 2",
                        "file #Phone/Internal storage/DCIM/a.jpg", "file #Phone/Internal storage/notes.txt",
                        "file #Phone/Storage 00010002/x.txt"})
    EXPECT_TRUE(seen.count(e)) << e;

  RecordingSink stopping;
  stopping.terminateAfter = 3;
  EnumerateAllContent(d, stopping, loc.ObjectId, u"#Phone/Internal storage/Many");
  // Three is less than a batch of ten, so the walker has to look at the flag between files and not
  // just at pause points.
  EXPECT_EQ(stopping.files, 3);
}

TEST_F(WpdTest, DeletingAFolderTakesItsContentFirst) {
  TWpd wpd;
  TWpdDevice& d = *wpd.FindDevice(u"Phone");
  std::unique_ptr<TWpdObject> holder;
  TWpdObject* music = Locate(d, "#Phone/Internal storage/Music", holder);
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->eWPD_CONTENT_TYPE, 8);
  // Music still holds song.mp3, so one call has to clear the content as well as the folder.
  EXPECT_EQ(music->DeleteObject(nullptr), 0);
  EXPECT_FALSE(fs::exists(root_ / "Phone" / "Internal storage" / "Music"));
  // An unplugged device fails, and nothing else goes.
  std::unique_ptr<TWpdObject> dcimHolder;
  TWpdObject* dcim = Locate(d, "#Phone/Internal storage/DCIM", dcimHolder);
  ASSERT_NE(dcim, nullptr);
  // Unplugged only after the folder was located and opened, so that the deletion is the step that
  // fails.
  backend_->Unplugged = true;
  EXPECT_LT(dcim->DeleteObject(nullptr), 0);
  backend_->Unplugged = false;
  EXPECT_TRUE(fs::exists(root_ / "Phone" / "Internal storage" / "DCIM" / "a.jpg"));
}

}  // namespace

namespace {
TEST(WpdLibMtp, TheSystemBackendStartsAndFindsNoDeviceHere) {
  // No fixture here, hence no fake. Without either environment variable the test just checks that
  // TWpd can be constructed.
  platform::SetMtpBackend(nullptr);
  TWpd wpd;
  // Machines that run the tests have no portable device plugged in.
  if (std::getenv("CI") || std::getenv("ZELKORA_TEST")) {
    EXPECT_EQ(wpd.Count(), 0);
  }
}
}  // namespace
