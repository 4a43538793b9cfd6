// Following searches from the main window: overlapping searches and the controls they lock, the
// taskbar values, the end sound, the sleep countdown after a long search, the keep-awake pace,
// the start debounce, and the countdown window itself.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cachedb/DBLiteDesc.h"
#include "foundation/Sound.h"
#include "mainwindow/Main.h"
#include "media/AVcodecLibs.h"
#include "mainwindow/SleepMode.h"
#include "mainwindow/TaskbarProgress.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/power.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "startup/PrepareDB.h"
#include "tests/common/scan_harness.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

int32_t Count(const std::vector<platform::TPowerAction>& v, platform::TPowerAction a) {
  return int32_t(std::count(v.begin(), v.end(), a));
}

// Drives the real main window while the test owns what surrounds it: the tick clock, three keys,
// the taskbar values and the power request go through members here. Searches of a `Window()` run
// scripted pools that wait for `release`, so a test can examine a running search as long as it
// needs and then let it finish.
class FollowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    platform::ClearRecordedPowerActions();
    // Keeps whole percents, rounded: 0.29 * 100 is slightly below 29 in binary, so a bare cast
    // would give 28, while adding 0.5 first gives 29. A hidden bar becomes -1, outside the percent
    // range.
    TTaskbarProgress::SenderForTests = [this](double p, bool visible) {
      taskbar.push_back(visible ? int(p * 100 + 0.5) : -1);
    };
    TfSleepMode::PowerActionForTests = [this](int32_t kind) {
      powerCalls.push_back(kind);
      return powerAnswer;
    };
    MainWindowHooks.TickCount = [this] { return ticks.load(); };
    MainWindowHooks.KeyDown = [this](uint16_t vk) {
      return vk == ui::VK_ESCAPE ? escape : vk == ui::VK_CONTROL ? ctrl : vk == ui::VK_MENU ? alt : false;
    };
  }
  // The window frees the cache database with itself: each window gets one.
  TfMain* MakeWithDb() {
    // The old window has to go first: released after PrepareEngine, it would take the newly
    // prepared database with it.
    form.reset();
    PrepareEngine();
    return Make();
  }
  // The window goes before the database its searches use, and the global is cleared so that the
  // next test does not meet a freed pointer. The two static senders hold `this`, so they may not
  // outlive the fixture.
  void TearDown() override {
    form.reset();
    if (DBLiteDesc) {
      delete DBLiteDesc;
      DBLiteDesc = nullptr;
    }
    TTaskbarProgress::SenderForTests = nullptr;
    TfSleepMode::PowerActionForTests = nullptr;
    MainWindowTest::TearDown();
  }
  // The content alternates between 100 times 'a' and 100 times 'b': six files make two sets of
  // three copies, f0, f2, f4 and f1, f3, f5, all of equal size.
  void Tree(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
      fs::create_directories(root);
      std::ofstream(root / ("f" + std::to_string(i)), std::ios::binary) << std::string(100, char('a' + i % 2));
    }
  }
  // A window whose searches run scripted pools that wait for `release` before each item.
  TfMain* Window(const fs::path& root) {
    TfMain* f = MakeWithDb();
    ztest::sScriptHooks hooks;
    // Runs on the pool's side while the test pumps messages, hence the atomic flag. Until a test
    // sets `release`, a search cannot get past its first item and stays in ssRun.
    hooks.OnItem = [this](int32_t, TScanItem*) {
      while (!release.load()) platform::Sleep(1);
    };
    f->ScanList->PoolFactory = ztest::ScriptedPoolFactory(hooks, 1);
    EXPECT_NE(f->TreeEx->CheckPath(platform::FromUtf8(root.string())), nullptr);
    f->SetScanMode(0);
    f->cbAllFilesCRC->SetChecked(true);
    return f;
  }
  bool Pump(const std::function<bool()>& until, uint32_t ms = 20000) {
    return platform::PumpMessagesUntil(
        [&] {
          ui::Application->ProcessMessages();
          return until();
        },
        ms);
  }

  std::vector<int> taskbar;  // percent, -1 hidden
  std::vector<int32_t> powerCalls;
  bool powerAnswer = true;
  std::atomic<uint32_t> ticks{100000};
  bool escape = false, ctrl = false, alt = false;
  std::atomic<bool> release{false};
};

TEST_F(FollowTest, OverlappingSearchesLockTheControlsUntilTheLastEnds) {
  const fs::path root = tmp() / "tree";
  Tree(root, 6);
  TfMain* f = Window(root);
  f->cbNoSoundEffects->SetChecked(false);
  f->leSleepModeThresholdDuration->SetText(u"1");
  // Drops what the window sent while it was built, so that `taskbar.front()` below is the first
  // value of this run.
  taskbar.clear();

  f->StartScanRequest(0);
  ASSERT_TRUE(Pump([&] { return f->ScanList->GetScanCount(false) == 1; }));
  TScan* first = f->ScanList->GetScan(0);
  ASSERT_TRUE(Pump([&] { return first->GetScanStatus() == ssRun; }));
  EXPECT_FALSE(f->cbThemes->Enabled());
  EXPECT_FALSE(f->bClearCacheAll->Enabled());
  // The start tick doubles as the sign of a run in progress: nonzero from the first search on, 0
  // again when the last one is over.
  const uint64_t runStart = f->ScanStartTick;
  EXPECT_NE(runStart, 0u);

  // Within the debounce time a second request starts nothing; with Escape held it does.
  ticks += 500;
  f->StartScanRequest(0);
  EXPECT_EQ(f->ScanList->GetScanCount(true), 1);
  escape = true;
  f->StartScanRequest(0);
  escape = false;
  ASSERT_TRUE(Pump([&] { return f->ScanList->GetScanCount(false) == 2; }));
  TScan* second = f->ScanList->GetScan(1);
  ASSERT_TRUE(Pump([&] { return second->GetScanStatus() == ssRun; }));
  EXPECT_EQ(f->ScanStartTick, runStart) << "a search joining a run keeps its start";
  EXPECT_EQ(f->ScanList->GetShownScan(), second);

  // The timer tick sets the shown search's percent.
  f->OnScanTimerTick();
  EXPECT_EQ(taskbar.back(), int(second->LastPercent));

  // The first one ends (stopped): the controls stay locked, its banner and sound come at once.
  MediaPlayer->SetFileName(u"");
  // Stopped while its items still wait, so the first search ends as aborted. Both searches wait on
  // the same flag, and releasing it lets the second run to its normal end.
  first->StopClick();
  release = true;
  ASSERT_TRUE(Pump([&] { return first->IsScanOver(); }));
  ASSERT_TRUE(Pump([&] { return second->IsScanOver() && !platform::HasPendingMessages(); }));
  EXPECT_EQ(first->GetScanStatus(), ssAboarted);
  EXPECT_EQ(second->GetScanStatus(), ssEnded);
  EXPECT_TRUE(f->cbThemes->Enabled());
  EXPECT_TRUE(f->bClearCacheAll->Enabled());
  EXPECT_EQ(f->ScanStartTick, 0u);
  EXPECT_EQ(taskbar.front(), 0);
  EXPECT_EQ(taskbar.back(), 100);
  // The end sound belongs to a program in the background, so it is checked only when the test's
  // application is not the active one.
  if (!ui::Application->Active()) {
    EXPECT_TRUE(platform::ToUtf8(MediaPlayer->FileName()).ends_with("/ScanEnd.mp3"));
    EXPECT_EQ(MediaPlayer->SoundId, u"");
  }
  // The run took less than the threshold: no countdown.
  EXPECT_EQ(TfSleepMode::OpenCount(), 0);

  // Closing one of two searches leaves the bar; closing the last sets 0.
  platform::PostMessage(f->Handle(), WM_ScanClosed, platform::WPARAM(first), 0);
  platform::PostMessage(f->Handle(), WM_ScanClosed, platform::WPARAM(first), 0);  // late: ignored
  Pump([] { return !platform::HasPendingMessages(); }, 2000);
  EXPECT_EQ(f->ScanList->GetScanCount(true), 1);
  EXPECT_EQ(taskbar.back(), 100);
  platform::PostMessage(f->Handle(), WM_ScanClosed, platform::WPARAM(second), 0);
  Pump([] { return !platform::HasPendingMessages(); }, 2000);
  EXPECT_EQ(f->ScanList->GetScanCount(true), 0);
  EXPECT_EQ(taskbar.back(), 0);
  EXPECT_EQ(f->pcMain->ActivePage(), f->tsScanConfig);
}

TEST_F(FollowTest, TheSleepCountdownFollowsALongEndedSearchOnly) {
  const fs::path root = tmp() / "tree";
  Tree(root, 6);
  struct Case {
    const char* name;
    const char16_t* threshold;
    uint64_t age;  // ms the run took
    bool stop;
    int32_t windows;
  };
  // The threshold is in minutes: "1" is 60,000 ms, so 61,000 opens the window and 59,000 does not.
  // 0, an empty field and text that is no number switch the countdown off however long the run
  // was. "9999" is 599,940,000 ms, far above the 61,000 of its run.
  const Case cases[] = {
      {"long and ended", u"1", 61000, false, 1},  {"short", u"1", 59000, false, 0},
      {"aborted", u"1", 61000, true, 0},          {"threshold 0", u"0", 6100000, false, 0},
      {"empty threshold", u"", 6100000, false, 0}, {"not a number", u"x1", 6100000, false, 0},
      {"largest field", u"9999", 61000, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The round before left the flag set; without this the search could be over before its start
    // tick is moved back.
    release = false;
    TfMain* f = Window(root);
    f->leSleepModeThresholdDuration->SetText(k.threshold);
    ticks += 2000;
    f->StartScanRequest(0);
    ASSERT_TRUE(Pump([&] { return f->ScanList->GetScanCount(false) == 1; }));
    TScan* s = f->ScanList->GetScan(0);
    ASSERT_TRUE(Pump([&] { return s->GetScanStatus() == ssRun; }))
        << s->GetScanStatus() << " built " << s->TabBuilt << " n " << f->ScanList->GetScanCount(true) << " same "
        << (f->ScanList->GetScan(0) == s) << " pools " << s->Pools.size();
    // Makes the run look `age` ms old without waiting. It has to come after ssRun, because the
    // start sets the tick itself, and before `release`, because the end reads it. This value
    // follows the platform's clock, not `ticks`.
    f->ScanStartTick = platform::GetTickCount64() - k.age;
    if (k.stop) s->StopClick();
    release = true;
    ASSERT_TRUE(Pump([&] { return s->IsScanOver() && !platform::HasPendingMessages(); }));
    EXPECT_EQ(TfSleepMode::OpenCount(), k.windows);
    EXPECT_EQ(f->ScanStartTick, 0u) << "the next short search cannot open it";
    // Collected first and deleted afterwards, since deleting a form during the walk would shift
    // the indexes of Screen->Forms.
    std::vector<TfSleepMode*> open;
    for (int i = 0; i < ui::Screen->FormCount(); ++i)
      if (auto* sleep = dynamic_cast<TfSleepMode*>(ui::Screen->Forms(i))) open.push_back(sleep);
    for (TfSleepMode* w : open) delete w;
    EXPECT_EQ(TfSleepMode::OpenCount(), 0);
  }
  EXPECT_TRUE(powerCalls.empty());
}

TEST_F(FollowTest, KeepAwakeAtMostOncePer20Seconds) {
  TfMain* f = MakeWithDb();
  f->cbKeepSystemAwake->SetChecked(true);
  const auto calls = [] { return Count(platform::RecordedPowerActions(), platform::TPowerAction::KeepAwake); };
  struct Step {
    uint32_t at;
    bool force;
    int32_t total;
  };
  // The first call at 1000 only begins the interval, and more than 20,000 ms must pass: 21000 is
  // exactly 20,000 later and does nothing, 21001 counts. `force` does not shorten the wait (30000
  // adds nothing); it only overrides the unchecked box, as the last calls show.
  const Step steps[] = {{1000, false, 0},  {15000, false, 0}, {21000, false, 0}, {21001, false, 1},
                        {30000, true, 1},  {41001, false, 1}, {41002, true, 2}};
  for (const Step& s : steps) {
    ticks = s.at;
    f->KeepAwakeTick(s.force);
    EXPECT_EQ(calls(), s.total) << s.at;
  }
  // Unchecked: the timer's calls never keep awake, the collection's still do.
  f->cbKeepSystemAwake->SetChecked(false);
  ticks = 100000;
  f->KeepAwakeTick(false);
  EXPECT_EQ(calls(), 2);
  f->KeepAwakeTick(true);
  EXPECT_EQ(calls(), 3);
}

TEST_F(FollowTest, StartRequestsWithModifiersOrInDebugMode) {
  TfMain* f = MakeWithDb();
  // Nothing checked: each accepted request ends in the warning box, which counts them.
  int boxes = 0;
  ui::Application->OnModalShown = [&](ui::TForm* w) {
    ++boxes;
    w->SetModalResult(1);
  };
  struct Step {
    uint32_t at;
    bool ctrl, escape;
    int total;
    bool alt = false;
  };
  // Within 1,500 ms of the last accepted start, with Escape, with Ctrl or Alt, and after.
  const Step steps[] = {{200000, false, false, 1}, {200100, false, false, 1}, {201499, false, false, 1},
                        {201500, true, false, 1},  {203000, true, true, 1},   {203100, false, true, 2},
                        {205000, false, false, 3}, {208000, false, false, 3, true}, {208100, false, true, 3, true},
                        {208200, false, false, 4}};
  for (const Step& s : steps) {
    ticks = s.at;
    ctrl = s.ctrl;
    escape = s.escape;
    alt = s.alt;
    f->StartScanRequest(0);
    Pump([] { return !platform::HasPendingMessages(); }, 3000);
    EXPECT_EQ(boxes, s.total) << s.at;
  }
  // The handler refers to the local `boxes`, so it must be gone before the test returns.
  ui::Application->OnModalShown = nullptr;
}

TEST_F(FollowTest, CountdownWindow) {
  ui::TForm owner(nullptr);
  const UnicodeString text = u"Sleep in %0% s (%0%)";
  // Counted down to its end: the request follows the tick after the one showing 1.
  auto* w = new TfSleepMode(&owner, text);
  EXPECT_EQ(w->lMessage->Caption(), u"Sleep in 60 s (60)");
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  EXPECT_TRUE(ui::RenderToPng(w, platform::FromUtf8((dir / "sleep-countdown.png").string())));
  // The ticks are made by hand: 59 of them lead from 60 down to 1, both placeholders changing each
  // time, and the 60th makes the request.
  for (int i = 59; i >= 1; --i) {
    w->tTimerTimer(nullptr);
    ASSERT_EQ(w->lMessage->Caption(), u"Sleep in " + IntToStr(i) + u" s (" + IntToStr(i) + u")");
  }
  EXPECT_TRUE(powerCalls.empty());
  w->tTimerTimer(nullptr);
  EXPECT_EQ(powerCalls, std::vector<int32_t>{3});
  Pump([] { return TfSleepMode::OpenCount() == 0; }, 3000);
  EXPECT_EQ(TfSleepMode::OpenCount(), 0) << "released after the request";

  // Cancelled: no request, the window is gone.
  powerCalls.clear();
  w = new TfSleepMode(&owner, text);
  w->Show();
  w->tTimerTimer(nullptr);
  w->bCancel->Click();
  Pump([] { return TfSleepMode::OpenCount() == 0; }, 3000);
  EXPECT_EQ(TfSleepMode::OpenCount(), 0);
  EXPECT_TRUE(powerCalls.empty());

  // Refused by the system (the real layer under test refuses and records).
  TfSleepMode::PowerActionForTests = nullptr;
  w = new TfSleepMode(&owner, text);
  for (int i = 0; i < 60; ++i) w->tTimerTimer(nullptr);
  Pump([] { return TfSleepMode::OpenCount() == 0; }, 3000);
  EXPECT_EQ(Count(platform::RecordedPowerActions(), platform::TPowerAction::Sleep), 1);
  bool warning = false, wake = false;
  // The log covers the whole test: the wake entry comes from the first window, whose request was
  // answered with true, the warning from the refused one just above.
  for (const mwtest::Entry& e : Log()) {
    if (e.desc != "SleepMode") continue;
    if (e.dump.find("wakes") != std::string::npos) wake = true;
    if (e.level.find("Warning") != std::string::npos || e.level.find("WARNING") != std::string::npos) warning = true;
  }
  EXPECT_TRUE(warning);
  EXPECT_TRUE(wake) << "the first window's sleep went through";
}

}  // namespace
