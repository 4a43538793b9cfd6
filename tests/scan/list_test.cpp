// The list of searches and the tab headers: layout, shown search, closing with neighbours,
// counts, preparations, the header's menu and looks, and the closing of running searches.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/ThemesKeys.h"
#include "scan/GroupPool.h"
#include "tests/scan/list_fixture.h"

using namespace scantest;

namespace {

// A search has no results panel until its tab is built, so a missing panel counts as not shown.
bool Shown(TScan* s) { return s->pResults && s->pResults->Visible(); }

}  // namespace

TEST_F(ListTest, HeadersFlowIntoRowsOnTheTabBar) {
  TScan* a = Handed(1);
  TScan* b = Handed(2);
  TScan* c = Handed(3);
  // Fixed widths make the sums independent of the caption font; the height is left as built and
  // read into h.
  for (TScan* s : {a, b, c}) s->Tab->SetWidth(120);
  const int h = a->Tab->Height();
  list_->ArrangeTabs();
  EXPECT_EQ(a->Tab->Left(), 0);
  EXPECT_EQ(a->Tab->Top(), 1);
  // Headers are 3 pixels apart: 120 + 3 = 123, which puts the next one at 246.
  EXPECT_EQ(b->Tab->Left(), 123);
  EXPECT_EQ(b->Tab->Top(), 1);
  // 246 + 120 > 300: a second row.
  EXPECT_EQ(c->Tab->Left(), 0);
  EXPECT_EQ(c->Tab->Top(), h + 2 + 1);
  // Each further row adds the header height plus 2, to the header's top and to the bar's height
  // alike.
  EXPECT_EQ(tabBar_->Height(), 30 + h + 2);
}

TEST_F(ListTest, AHeaderWiderThanTheBarLeavesTheFirstRowEmpty) {
  TScan* a = Handed(1);
  // 400 exceeds the bar's 300 even at the start of a row. The header wraps once and is then placed
  // anyway, so the bar grows by one row and the layout still ends.
  a->Tab->SetWidth(400);
  const int h = a->Tab->Height();
  list_->ArrangeTabs();
  EXPECT_EQ(a->Tab->Left(), 0);
  EXPECT_EQ(a->Tab->Top(), h + 2 + 1);
  EXPECT_EQ(tabBar_->Height(), 30 + h + 2);
}

TEST_F(ListTest, SearchesInPreparationTakeNoRoomAndAreNotCounted) {
  sScanParams p;
  p.SearchId = 7;
  TScan* s = list_->NewScan(nullptr, p, sCriteria{}, {}, false);
  // True also counts searches in preparation, false only those handed over.
  EXPECT_EQ(list_->GetScanCount(true), 1);
  EXPECT_EQ(list_->GetScanCount(false), 0);
  EXPECT_EQ(s->Tab, nullptr);
  EXPECT_EQ(list_->GetShownScan(), nullptr);
  // The search has no tab yet, so arranging has to pass over it; the bar keeps its initial height
  // of 30.
  list_->ArrangeTabs();
  EXPECT_EQ(tabBar_->Height(), 30);
  list_->RemovePreparation(nullptr);
  EXPECT_EQ(list_->GetScanCount(false), 1);
  EXPECT_EQ(list_->GetScan(0), s);
  // An index past the end gives null.
  EXPECT_EQ(list_->GetScan(1), nullptr);
}

TEST_F(ListTest, ShowScanHidesTheShownOneAndSwitchesToTheResultsPage) {
  TScan* a = Handed(1);
  TScan* b = Handed(2);
  // Starts from the settings page, so the later check proves that ShowScan itself changed the
  // page.
  pages_->SetActivePage(config_);
  list_->ShowScan(a);
  EXPECT_TRUE(Shown(a));
  EXPECT_TRUE(a->Tab->Selected);
  EXPECT_EQ(pages_->ActivePage(), results_);
  EXPECT_EQ(list_->GetShownScan(), a);
  list_->ShowScan(b);
  EXPECT_FALSE(Shown(a));
  EXPECT_FALSE(a->Tab->Selected);
  EXPECT_TRUE(Shown(b));
  EXPECT_TRUE(b->Tab->Selected);
  EXPECT_EQ(list_->GetShownScan(), b);
  // Showing the shown one again keeps it.
  list_->ShowScan(b);
  EXPECT_TRUE(Shown(b));
}

// The search before the closed one takes its place; only when the first is closed does the next
// one follow.
TEST_F(ListTest, ClosingPicksTheNeighbourByPosition) {
  struct Case {
    const char* name;
    int close;  // index of the closed search among three
    int shown;  // index (among the three) that is shown after it
  };
  for (const Case& k : {Case{"first", 0, 1}, Case{"last", 2, 1}, Case{"middle", 1, 0}}) {
    SCOPED_TRACE(k.name);
    // New searches in each round, since CloseAll at the end empties the list. Their ids can
    // therefore repeat.
    TScan* s[3] = {Handed(1), Handed(2), Handed(3)};
    list_->ShowScan(s[k.close]);
    list_->CloseScan(s[k.close], true);
    EXPECT_EQ(list_->GetScanCount(true), 2);
    EXPECT_EQ(list_->GetShownScan(), s[k.shown]);
    EXPECT_EQ(pages_->ActivePage(), results_);
    list_->CloseAll();
    EXPECT_EQ(list_->GetScanCount(true), 0);
    // With nothing left to show, the list goes back to the settings page.
    EXPECT_EQ(pages_->ActivePage(), config_);
  }
}

TEST_F(ListTest, ClosingTheLastHandedOverSearchShowsTheSettings) {
  TScan* only = Handed(1);
  list_->ShowScan(only);
  list_->CloseScan(only, true);
  EXPECT_EQ(pages_->ActivePage(), config_);

  // Another search still in preparation does not count as one to show.
  TScan* handed = Handed(2);
  sScanParams p;
  p.SearchId = 3;
  // This search is never handed over. It stays in the list after the close below, which is why the
  // two counts then differ by one.
  list_->NewScan(nullptr, p, sCriteria{}, {}, false);
  list_->ShowScan(handed);
  list_->CloseScan(handed, true);
  EXPECT_EQ(pages_->ActivePage(), config_);
  EXPECT_EQ(list_->GetScanCount(true), 1);
  EXPECT_EQ(list_->GetScanCount(false), 0);
}

TEST_F(ListTest, AJobKeepsAFinishedSearchActive) {
  TScan* a = Handed(1);
  TScan* b = Handed(2);
  a->Status = ssEnded;
  b->Status = ssEnded;
  // The first recorder belongs to a. Its running job makes a count as active although its status
  // is ended, so b is the only one that may be closed.
  recorders_[0]->JobRunning = true;
  EXPECT_EQ(list_->CountActive(), 1);
  EXPECT_EQ(list_->CountClosable(), 1);
  // With false the call passes over active searches instead of waiting for them; a stays in the
  // list and is shown.
  list_->CloseSearches(false);
  ASSERT_EQ(list_->GetScanCount(true), 1);
  EXPECT_EQ(list_->GetScan(0), a);
  // The remaining one is shown since none was.
  EXPECT_TRUE(Shown(a));
  recorders_[0]->JobRunning = false;
  EXPECT_EQ(list_->CountActive(), 0);
}

TEST_F(ListTest, TwoQueuedClosesDestroyTheSearchOnce) {
  TScan* a = Handed(1);
  // A second search that stays, so the final count of 1 shows that just one was removed.
  Handed(2);
  a->Status = ssEnded;
  // Each request queues a message of its own. The first one destroys the search; the second then
  // carries a pointer the list no longer knows, which has to end in a log line and nothing more.
  a->RequestClose();
  a->RequestClose();
  platform::PumpMessagesUntil([&] { return host_.ClosedMessages == 2; }, 5000);
  EXPECT_EQ(host_.ClosedMessages, 2);
  EXPECT_EQ(list_->GetScanCount(true), 1);
  EXPECT_NE(LogText().find("Search not in the list"), std::string::npos);
}

TEST_F(ListTest, APreparationThatClosesItsOwnSearchIsNotDestroyedTwice) {
  sScanParams p;
  p.SearchId = 4;
  // A made-up address that serves as identity alone. It is safe to pass around here because the
  // replaced FreePreparation doesn't dereference it.
  auto* window = reinterpret_cast<TfPrepareGroopPool*>(uintptr_t(0x1000));
  TScan* s = list_->NewScan(window, p, sCriteria{}, {}, false);
  int32_t freed = 0;
  // As the window's destructor does for a cancelled preparation.
  list_->FreePreparation = [&](TfPrepareGroopPool*) {
    ++freed;
    // Runs while DeletePreparation is still working on the same search, so both may try to remove
    // it. The list must cope with its entry vanishing during the callback.
    list_->CloseScan(s, false);
  };
  list_->DeletePreparation(window);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(list_->GetScanCount(true), 0);
  // A second delete of the same window is ignored.
  list_->DeletePreparation(window);
  // The count is still 1: the second delete found no such window and didn't call back.
  EXPECT_EQ(freed, 1);
  EXPECT_NE(LogText().find("Preparation not in the list"), std::string::npos);
}

TEST_F(ListTest, CloseAllFreesPendingPreparationsWithTheirSearches) {
  Handed(1);
  sScanParams p;
  p.SearchId = 2;
  // Two different made-up addresses, compared but never dereferenced, let the test tell the
  // windows apart.
  auto* w1 = reinterpret_cast<TfPrepareGroopPool*>(uintptr_t(0x1000));
  auto* w2 = reinterpret_cast<TfPrepareGroopPool*>(uintptr_t(0x2000));
  list_->NewScan(w1, p, sCriteria{}, {}, false);
  list_->NewScan(w2, p, sCriteria{}, {}, false);
  std::vector<TfPrepareGroopPool*> freed;
  // Unlike a real cancel, this callback closes nothing, so CloseAll has to remove the two searches
  // itself.
  list_->FreePreparation = [&](TfPrepareGroopPool* w) { freed.push_back(w); };
  // The handed-over search is marked as ended, so CloseAll has nothing to stop there.
  list_->GetScan(0)->Status = ssEnded;
  list_->CloseAll();
  // The windows are freed once each, in the order in which their searches were added.
  EXPECT_EQ(freed, (std::vector<TfPrepareGroopPool*>{w1, w2}));
  EXPECT_EQ(list_->GetScanCount(true), 0);
}

// ---- Header ----

TEST_F(ListTest, HeaderCaptionAndProgressStrip) {
  TScan* s = Handed(3);
  // The number in brackets is the SearchId, and the search and its header must give the same text.
  EXPECT_EQ(s->Tab->GetCaption(), u"Result  [3]");
  EXPECT_EQ(s->GetCaption(), u"Result  [3]");
  EXPECT_EQ(s->Tab->lCaption->Caption(), u"Result  [3]");
  // The header is as wide as its caption, the close icon and the margins.
  EXPECT_EQ(s->Tab->imClose->Left(), s->Tab->lCaption->Left() + s->Tab->lCaption->Width() + 10);
  EXPECT_EQ(s->Tab->Width(), s->Tab->imClose->Left() + s->Tab->imClose->Width() + 2);
  // At a width of 100 one percent is one pixel, so the expected widths equal the percentages. The
  // assertion makes sure that the strip's panel followed the header's new width.
  s->Tab->SetWidth(100);
  ASSERT_EQ(s->Tab->pProgress->Width(), 100);
  for (auto [percent, width] : {std::pair{0, 0}, {50, 50}, {100, 100}, {33, 33}}) {
    s->Tab->SetProgress(percent);
    EXPECT_EQ(s->Tab->shProgress->Width(), width) << percent;
  }
  // Another width shows that the strip is scaled to the header and not just set to the percentage.
  s->Tab->SetWidth(150);
  s->Tab->SetProgress(33);
  EXPECT_EQ(s->Tab->shProgress->Width(), 49);  // 33 x 150 / 100, truncated
}

// The status is set by hand, so each state can be tested without running a search. Stop and pause
// are offered while running or paused, close once the search is over, and nothing during the
// states in between.
TEST_F(ListTest, HeaderMenuFollowsTheState) {
  TScan* a = Handed(1);
  TScanTab* t = a->Tab.get();
  struct Case {
    int32_t state;
    bool close, stop, pause;
    // Null where the pause item is hidden; its caption is then not checked.
    const char16_t* pauseText;
  };
  for (const Case& k : {Case{ssRun, false, true, true, u"Pause the search"},
                        Case{ssPause, false, true, true, u"Restart the search"},
                        Case{ssPausing, false, false, false, nullptr}, Case{ssWaitingRun, false, false, false, nullptr},
                        Case{ssAborting, false, false, false, nullptr}, Case{ssAboarted, true, false, false, nullptr},
                        Case{ssEnded, true, false, false, nullptr}}) {
    SCOPED_TRACE(k.state);
    a->Status = k.state;
    t->RefreshMenu();
    EXPECT_EQ(t->miClose->Visible(), k.close);
    EXPECT_EQ(t->miStop->Visible(), k.stop);
    EXPECT_EQ(t->miPause->Visible(), k.pause);
    if (k.pauseText) {
      EXPECT_EQ(t->miPause->Caption(), k.pauseText);
    }
    EXPECT_FALSE(t->miCloseCompleted->Visible());  // the only search
  }
  EXPECT_EQ(t->miClose->Caption(), u"Close");
  EXPECT_EQ(t->miStop->Caption(), u"Stop the search");
  EXPECT_EQ(t->miCloseCompleted->Caption(), u"Close all the completed searches");

  TScan* b = Handed(2);
  b->Status = ssEnded;
  a->Status = ssRun;
  t->RefreshMenu();  // one closable search, another one
  EXPECT_TRUE(t->miCloseCompleted->Visible());
  b->Tab->RefreshMenu();  // the one closable is this one
  EXPECT_FALSE(b->Tab->miCloseCompleted->Visible());
  // Now both are closable, so b's menu offers its own close and also the one for all completed
  // searches.
  a->Status = ssEnded;
  b->Tab->RefreshMenu();
  EXPECT_TRUE(b->Tab->miClose->Visible());
  EXPECT_TRUE(b->Tab->miCloseCompleted->Visible());
  // The item closes the completed searches once the menu is done.
  b->Tab->miCloseCompleted->Click();
  // Both searches are still there because the click has just queued the work. Closing at once
  // would destroy the header whose menu is still handling the click.
  EXPECT_EQ(list_->GetScanCount(true), 2);
  platform::PumpMessagesUntil([&] { return list_->GetScanCount(true) == 0; }, 5000);
  EXPECT_EQ(list_->GetScanCount(true), 0);
}

TEST_F(ListTest, HeaderCaptionTopFollowsTheThemeFonts) {
  TScan* s = Handed(1);
  // The theme is global, so both fonts are copied here and put back at the end for the tests that
  // follow.
  const TFontSpec tab = ThemeValues.TabFont, def = ThemeValues.DefaultFont;
  struct Case {
    const char16_t *tabFont, *defaultFont;
    int top;
  };
  // The tab font is looked at first: Segoe Print gives 1 even with Comic Sans MS as default.
  // Otherwise the default font decides, 3 for Comic Sans MS or Monotype Corsiva and 4 for the
  // rest. The last case shows that the name is compared with its case.
  for (const Case& k : {Case{u"Segoe Print", u"Comic Sans MS", 1}, Case{u"Arial", u"Comic Sans MS", 3},
                        Case{u"Arial", u"Monotype Corsiva", 3}, Case{u"Arial", u"Segoe UI", 4},
                        Case{u"segoe print", u"", 4}}) {
    ThemeValues.TabFont.Name = k.tabFont;
    ThemeValues.DefaultFont.Name = k.defaultFont;
    s->Tab->ApplyTheme();
    EXPECT_EQ(s->Tab->lCaption->Top(), k.top) << platform::ToUtf8(k.tabFont);
  }
  ThemeValues.TabFont = tab;
  ThemeValues.DefaultFont = def;
}

TEST_F(ListTest, HeaderClickShowsItsSearch) {
  TScan* a = Handed(1);
  TScan* b = Handed(2);
  list_->ShowScan(a);
  // The background and the caption cover different parts of the header, so each needs its own
  // click handler; one click on each is tried.
  b->Tab->imBackground->Click();
  EXPECT_EQ(list_->GetShownScan(), b);
  a->Tab->lCaption->Click();
  EXPECT_EQ(list_->GetShownScan(), a);
}

// ---- Closing running searches ----

TEST_F(ListTest, CloseAllStopsAndWaitsForEverySearchState) {
  // Never started, so it stays in the waiting state. The other three last at least 2 seconds each,
  // which leaves time to bring them into their states.
  TScan* waiting = Running(1, 10, 1);
  TScan* run = Running(2, 400, 5);
  TScan* pause = Running(3, 400, 5);
  TScan* pausing = Running(4, 400, 5);
  for (TScan* s : {run, pause, pausing}) s->StartPools(false);
  // Waits until each of the three has a working thread, so that the pauses below meet searches
  // that are really running.
  ASSERT_TRUE(platform::PumpMessagesUntil(
      [&] {
        for (TScan* s : {run, pause, pausing})
          if (s->GetCurrentPoolThreadCount() == 0) return false;
        return true;
      },
      10000));
  pause->PauseContinueClick();
  // The pool reports the pause through the message queue, so the status reaches ssPause only while
  // messages are pumped.
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return pause->GetScanStatus() == ssPause; }, 10000));
  // No pump after this click: the pause report waits in the queue.
  pausing->PauseContinueClick();
  // These checks prove that the four states really exist side by side before the close; a search
  // that had finished early would stop the test here.
  ASSERT_EQ(pausing->GetScanStatus(), ssPausing);
  ASSERT_EQ(run->GetScanStatus(), ssRun);
  ASSERT_EQ(waiting->GetScanStatus(), ssWaitingRun);

  std::atomic<bool> done{false};
  // CloseAll blocks this thread, so a hang could not be reported from here. The second thread
  // waits 600 x 100 ms, about a minute, and then aborts the process. Setting done first lets the
  // join return within roughly one sleep step.
  std::thread watchdog([&] {
    for (int k = 0; k < 600 && !done.load(); ++k) platform::Sleep(100);
    if (!done.load()) {
      fprintf(stderr, "CloseAll hangs\n");
      std::abort();
    }
  });
  list_->CloseAll();
  done = true;
  watchdog.join();
  EXPECT_EQ(list_->GetScanCount(true), 0);
  EXPECT_EQ(pages_->ActivePage(), config_);
  const std::string log = LogText();
  // Counts the occurrences of a text in the log, moving on by one character after each hit.
  const auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // Each of the three started searches was stopped from its own state and reached its end.
  for (const char* from : {"Run=>Aborting", "Pause=>Aborting", "Pausing=>Aborting"}) EXPECT_EQ(count(from), 1u) << from;
  // Three and not four: the waiting search was never started and is deleted without passing
  // through the abort. All four appear in the delete count below.
  EXPECT_EQ(count("Aborting=>Aboarted"), 3u);
  EXPECT_EQ(count("Delete scan"), 4u);
}

TEST_F(ListTest, CloseSearchesWaitsForAJobToEnd) {
  TScan* s = Handed(1);
  s->Status = ssEnded;
  recorders_[0]->JobRunning = true;
  // The job ends a little later, reported through the queue.
  ztest::TGroupUpdateRecorder* r = recorders_[0].get();
  // The flag is read on the main thread, so the worker queues the change instead of writing it.
  // The change can take effect only if CloseSearches handles queued calls while it waits; a plain
  // blocking wait would never end.
  std::thread ender([r] {
    platform::Sleep(150);
    platform::TThread::Queue([r] { r->JobRunning = false; });
  });
  // With true the call waits for the active search, where false would have left it in the list.
  list_->CloseSearches(true);
  ender.join();
  EXPECT_EQ(list_->GetScanCount(true), 0);
}
