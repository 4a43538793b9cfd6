// Directory-change watching on real folders: the change filters, queue overflow, vanished
// folders, the waiting thread's slots and modes, and closing watchers during a storm.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/Logs.h"
#include "places/DirectoryWatcher.h"
#include "platform/messages.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using platform::DirWatchHub;

namespace {

UnicodeString U(const fs::path& p) { return platform::FromNativeName(p.string()); }
void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

class HubTest : public ztest::HermeticTest {
 protected:
  void SetUp() override {
    HermeticTest::SetUp();
    dir = tmp() / "w";
    fs::create_directories(dir / "sub");
    uint32_t e = 0;
    files = hub.Open(U(dir), DirWatchHub::kFileNames, e);
    folders = hub.Open(U(dir), DirWatchHub::kFolderNames, e);
    ASSERT_NE(files, 0u);
    ASSERT_NE(folders, 0u);
  }
  // Which of the two watches signal after `change`, both re-armed first.
  std::pair<bool, bool> After(const std::function<void()>& change) {
    hub.Rearm(files);
    hub.Rearm(folders);
    change();
    DirWatchHub::Handle both[2] = {files, folders};
    hub.Wait(both, 2, false, 300);  // drains what the kernel has queued by now
    // A second short wait lets the later event of a pair (a rename) arrive too.
    hub.Wait(both, 0, false, 20);
    return {hub.Signalled(files), hub.Signalled(folders)};
  }
  DirWatchHub hub;
  fs::path dir;
  DirWatchHub::Handle files = 0, folders = 0;
};

TEST_F(HubTest, FileWatchSeesFileNamesAndFolderWatchFolderNames) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool file, folder;
  };
  const Case cases[] = {
      {"file created", [](const fs::path& d) { Touch(d / "a.txt"); }, true, false},
      {"file contents changed", [](const fs::path& d) { std::ofstream(d / "a.txt", std::ios::app) << "more"; },
       false, false},
      {"file renamed", [](const fs::path& d) { fs::rename(d / "a.txt", d / "b.txt"); }, true, false},
      {"file deleted", [](const fs::path& d) { fs::remove(d / "b.txt"); }, true, false},
      {"folder created", [](const fs::path& d) { fs::create_directory(d / "new"); }, false, true},
      {"folder renamed", [](const fs::path& d) { fs::rename(d / "new", d / "newer"); }, false, true},
      {"folder deleted", [](const fs::path& d) { fs::remove(d / "newer"); }, false, true},
      {"file created inside a sub-folder", [](const fs::path& d) { Touch(d / "sub" / "deep.txt"); }, false, false},
      {"folder created inside a sub-folder", [](const fs::path& d) { fs::create_directory(d / "sub" / "x"); },
       false, false},
      {"file moved in from elsewhere", [this](const fs::path& d) {
         Touch(tmp() / "outside.txt");
         fs::rename(tmp() / "outside.txt", d / "in.txt");
       }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [f, d] = After([&] { c.change(dir); });
    EXPECT_EQ(f, c.file);
    EXPECT_EQ(d, c.folder);
  }
}

TEST_F(HubTest, OverflowSignalsEveryWatch) {
  fs::create_directories(tmp() / "quiet");
  uint32_t e = 0;
  DirWatchHub::Handle quiet = hub.Open(U(tmp() / "quiet"), DirWatchHub::kFileNames, e);
  ASSERT_NE(quiet, 0u);
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  ASSERT_LT(limit, 200000) << "queue too large to overflow in a test";
  // Nobody reads while the changes pile up: the kernel drops the rest and says so.
  for (int i = 0; i < limit + 100; ++i) Touch(dir / ("f" + std::to_string(i)));
  DirWatchHub::Handle h[1] = {quiet};
  EXPECT_EQ(hub.Wait(h, 1, false, 2000), 0u);
  EXPECT_GE(hub.Overflows(), 1u);
  EXPECT_TRUE(hub.Signalled(files));
  EXPECT_TRUE(hub.Signalled(folders));
}

TEST_F(HubTest, DeletedFolderSignalsAndFreesItsWatch) {
  uint32_t e = 0;
  DirWatchHub::Handle sub = hub.Open(U(dir / "sub"), DirWatchHub::kFileNames, e);
  ASSERT_NE(sub, 0u);
  fs::remove_all(dir / "sub");
  DirWatchHub::Handle h[1] = {sub};
  EXPECT_EQ(hub.Wait(h, 1, false, 2000), 0u);
  // IN_IGNORED follows IN_DELETE_SELF; the watch is dead afterwards.
  for (int i = 0; i < 50 && hub.Rearm(sub); ++i) hub.Wait(h, 1, false, 20);
  EXPECT_FALSE(hub.Rearm(sub));
  hub.Close(sub);
  EXPECT_FALSE(hub.Signalled(sub));
  // Bad folders.
  EXPECT_EQ(hub.Open(U(dir / "missing"), DirWatchHub::kFileNames, e), 0u);
  EXPECT_EQ(e, 2u);
  Touch(dir / "plain");
  EXPECT_EQ(hub.Open(U(dir / "plain"), DirWatchHub::kFileNames, e), 0u);
  EXPECT_EQ(e, 267u);
  // Wake event and time-out.
  DirWatchHub::Handle w[2] = {hub.WakeHandle(), files};
  hub.Wait(w + 1, 1, false, 50);  // the file made above
  hub.Rearm(files);
  EXPECT_EQ(hub.Wait(w, 2, false, 30), DirWatchHub::kWaitTimeout);
  hub.SetWake();
  EXPECT_EQ(hub.Wait(w, 2, false, -1), 0u);
  hub.ResetWake();
  EXPECT_EQ(hub.Wait(w, 1, false, 10), DirWatchHub::kWaitTimeout);
}

TEST(WaitForObjects, SlotsKeepTheirOrderAndRefuseAsDesigned) {
  auto* t = new TWaitForObjects(-1, wmContinuous, nullptr, nullptr, false);
  EXPECT_EQ(t->Count(), 1);
  for (TWaitHandle h = 100; h < 163; ++h) EXPECT_EQ(t->AddHandle(h, nullptr, false), 0);
  EXPECT_EQ(t->AddHandle(999, nullptr, true), 1);  // 64 slots in use
  EXPECT_EQ(t->RemoveHandle(130, false), 0);
  EXPECT_EQ(t->HandleAt(30), 129u);
  EXPECT_EQ(t->HandleAt(31), 131u);
  EXPECT_EQ(t->HandleAt(63), 0u);  // the vacated last slot
  EXPECT_EQ(t->AddHandle(131, nullptr, false), 3);
  EXPECT_EQ(t->RemoveHandle(7, false), 1);
  t->Resume();  // waits on the full set now
  EXPECT_EQ(t->AddHandle(500, nullptr, false), 2);
  EXPECT_EQ(t->RemoveHandle(131, false), 2);
  EXPECT_EQ(t->RemoveHandle(131, true), 0);
  t->Stop();
  EXPECT_TRUE(platform::PumpMessagesUntil([&] { return t->Finished(); }, 5000));
  delete t;
}

class WatcherTest : public ztest::WithPlainLog {
 protected:
  void TearDown() override {
    for (auto* w : watchers) ReleaseWatcher(thread, w);
    StopWatcherThread(thread);
    WithPlainLog::TearDown();
  }
  TDirectoryWatcher* Watch(const fs::path& p, int kind, void* node) {
    TDirectoryWatcher* w = CreateWatcher(thread, callback, U(p), kind, node);
    if (w) watchers.push_back(w);
    return w;
  }
  TWaitForObjects* thread = nullptr;
  std::vector<TDirectoryWatcher*> watchers;
  std::vector<std::pair<TWaitHandle, void*>> reports;
  TWaitCallback callback = [this](TWaitHandle h, void* data, int32_t kind) {
    EXPECT_EQ(kind, wrSignalled);
    reports.push_back({h, data});
    for (auto* w : watchers)
      if (w->Handle == h) {
        ++w->ChangeCount;
        RearmWatcher(thread, w);
      }
    thread->Resume();
  };
};

TEST_F(WatcherTest, ReportsReachTheMainThreadAndPauseUntilResumed) {
  fs::create_directories(tmp() / "a");
  int node = 0;
  TDirectoryWatcher* w = Watch(tmp() / "a", 0, &node);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(thread, nullptr);
  Touch(tmp() / "a" / "one");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !reports.empty(); }, 5000));
  EXPECT_EQ(reports[0].first, w->Handle);
  EXPECT_EQ(reports[0].second, &node);
  EXPECT_EQ(w->ChangeCount, 1u);
  Touch(tmp() / "a" / "two");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return reports.size() >= 2; }, 5000));
  // A path with a trailing separator watches the same folder.
  TDirectoryWatcher* w2 = Watch(tmp() / "a/", 0, nullptr);
  ASSERT_NE(w2, nullptr);
}

// A wake-up that finds no Resume or Pause behind it (the flag of a call already taken in with
// an earlier wake-up) leaves the thread waiting; only Stop ends it.
TEST_F(WatcherTest, AWakeUpNoCallAskedForKeepsTheThreadWaiting) {
  fs::create_directories(tmp() / "a");
  int node = 0;
  TDirectoryWatcher* w = Watch(tmp() / "a", 0, &node);
  ASSERT_NE(w, nullptr);
  thread->Hub().SetWake();
  Touch(tmp() / "a" / "one");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !reports.empty(); }, 5000));
  EXPECT_EQ(reports[0].first, w->Handle);
  // Once more while paused after a report and resumed by the callback.
  thread->Hub().SetWake();
  Touch(tmp() / "a" / "two");
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return reports.size() >= 2; }, 5000));
  EXPECT_FALSE(thread->Finished());
}

TEST_F(WatcherTest, SixtyTwoWatchersAtMost) {
  for (int i = 0; i < 62; ++i) {
    fs::create_directories(tmp() / std::to_string(i));
    ASSERT_NE(Watch(tmp() / std::to_string(i), i % 2, nullptr), nullptr) << i;
  }
  fs::create_directories(tmp() / "last");
  EXPECT_EQ(Watch(tmp() / "last", 0, nullptr), nullptr);
  EXPECT_NE(LogText().find("No more Free place."), std::string::npos);
  ReleaseWatcher(thread, watchers.back());
  watchers.pop_back();
  EXPECT_NE(Watch(tmp() / "last", 0, nullptr), nullptr);
  ReleaseWatcher(thread, watchers.back());
  watchers.pop_back();
  EXPECT_EQ(Watch(tmp() / "missing", 0, nullptr), nullptr);
  EXPECT_NE(LogText().find("CreateFileW failed!"), std::string::npos);
}

// Watchers come and go while another thread keeps changing their folders.
TEST_F(WatcherTest, ClosingWatchersDuringAStormIsClean) {
  const int kFolders = 8;
  for (int i = 0; i < kFolders; ++i) fs::create_directories(tmp() / ("s" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::thread storm([&] {
    for (int n = 0; !stop.load(); ++n) {
      fs::path f = tmp() / ("s" + std::to_string(n % kFolders)) / ("f" + std::to_string(n % 50));
      std::error_code ec;
      if (n % 3 == 0) fs::remove(f, ec);
      else Touch(f);
    }
  });
  for (int round = 0; round < 60; ++round) {
    for (int i = 0; i < kFolders; ++i) Watch(tmp() / ("s" + std::to_string(i)), round % 2, nullptr);
    platform::PumpMessagesFor(2);
    while (!watchers.empty()) {
      ReleaseWatcher(thread, watchers.back());
      watchers.pop_back();
      platform::ProcessMessages();
    }
  }
  // After all those releases, watchers made now still hear of the changes.
  for (int i = 0; i < kFolders; ++i) Watch(tmp() / ("s" + std::to_string(i)), 0, nullptr);
  EXPECT_TRUE(platform::PumpMessagesUntil(
      [&] { return std::any_of(watchers.begin(), watchers.end(), [](auto* w) { return w->ChangeCount > 0; }); },
      5000));
  stop = true;
  storm.join();
  // A report may find its slot emptied by a release meanwhile (no handle then); the rest
  // name watchers that were alive when the report ran.
  EXPECT_GT(reports.size(), 0u);
}

}  // namespace
