// The main window's own messages: each one reaches its handler, late ones are ignored with a
// log line, the swallowed ones change nothing, a worker thread's log entry is written once, and
// the periodic network refresh starts a discovery only when nothing else is going on.
#include <gtest/gtest.h>

#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <thread>

#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "places/DiskView.h"
#include "places/NetworkServers.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "settings/RegistrySettings.h"
#include "tests/mainwindow/main_fixture.h"

using mwtest::MainWindowTest;

namespace {

constexpr platform::UINT kUser = platform::WM_USER;

class MessagesTest : public MainWindowTest {
 protected:
  int Count(const std::string& fct, const std::string& desc) {
    int n = 0;
    for (const mwtest::Entry& e : Log()) n += e.fct == fct && e.desc == desc;
    return n;
  }
};

TEST_F(MessagesTest, EachMessageReachesItsHandler) {
  TfMain* f = Make();
  // Late search messages: their search or preparation is gone; each is logged and ignored.
  struct Late {
    platform::UINT msg;
    const char* fct;
    const char* desc;
  };
  const Late late[] = {{kUser + 33, "WM_ScanChangeStatus", "Search no longer open"},
                       {kUser + 36, "OnScanClosed", "Search no longer open"},
                       {kUser + 38, "OnPrepareDone", "Preparation no longer open"}};
  for (const Late& m : late) {
    SCOPED_TRACE(m.msg - kUser);
    const int before = Count(m.fct, m.desc);
    f->Perform(m.msg, platform::WPARAM(0x1234), 6);
    EXPECT_EQ(Count(m.fct, m.desc), before + 1);
  }
  // The 800 ms tick.
  const int32_t ticks = f->ScanTickCounter;
  f->Perform(kUser + 35, 0, 0);
  EXPECT_EQ(f->ScanTickCounter, ticks + 1);
  // The discovery's end: the tree of places takes it (the busy mark goes).
  ASSERT_NE(DiskView, nullptr);
  ASSERT_NE(DiskView->Network(), nullptr);
  DiskView->Network()->SetCaptionSuffix(u" (busy)");
  f->Perform(kUser + 73, 0, 0);
  EXPECT_EQ(DiskView->Network()->CaptionSuffix(), u"");
  // Swallowed: nothing is logged, nothing changes.
  const size_t entries = Log().size();
  for (platform::UINT m : {kUser + 64, kUser + 66, kUser + 67}) EXPECT_EQ(f->Perform(m, 123, 456), 0);
  EXPECT_EQ(Log().size(), entries);
  EXPECT_EQ(f->ScanTickCounter, ticks + 1);
}

TEST_F(MessagesTest, AWorkerThreadsEntryIsWrittenOnceThroughTheWindow) {
  Make();
  std::thread worker([] {
    if (Logs) Logs->LogFromThread(u"MessagesTest", 1, u"Worker", u"From a worker", LOG_INFO, u"d", -1, false, 0);
  });
  worker.join();
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return Count("Worker", "From a worker") > 0; }, 5000));
  platform::PumpMessagesFor(50);
  EXPECT_EQ(Count("Worker", "From a worker"), 1);
}

TEST_F(MessagesTest, NetRefreshStartsADiscoveryOnlyWhenNothingElseIsGoingOn) {
  // The discovery's work stays in the test: no probe, an empty browse.
  const NetServNS::TDiscoveryWork old = NetServNS::SetDiscoveryWork(
      {[](const AnsiString&, int32_t, int32_t) { return -1; },
       [](std::vector<std::pair<UnicodeString, UnicodeString>>& found, UnicodeString&, int32_t&,
          const std::function<bool()>&) {
         found.clear();
         return true;
       }});
  RegistrySettings.EnumNet = 1;
  RegistrySettings.EnumIpScan = 0;
  RegistrySettings.EnumNetWaitFor = RegistrySettings.EnumIpScanWaitFor = 0;
  RegistrySettings.EnumManualHostNames.Clear();
  RegistrySettings.PeriodDiscov = 60;
  TfMain* f = Make();
  TNetworkDiscovery discovery{TNetworkSettings{}};
  DiskView->Discovery = &discovery;
  int32_t open = 0;
  bool running = false;
  MainWindowHooks.OpenSearchCount = [&] { return open; };
  MainWindowHooks.NetworkDiscoveryRunning = [&] { return running; };
  struct Row {
    const char* what;
    int32_t open;
    bool running;
    int32_t runs;  // discovery runs started so far
  };
  // No run has completed: the time since the last one counts as 2,147,483,647 ms.
  const Row rows[] = {{"a search is open", 1, false, 0},
                      {"a discovery runs", 0, true, 0},
                      {"nothing else", 0, false, 1},
                      {"just after a run", 0, false, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    open = r.open;
    running = r.running;
    f->Perform(WM_NetRefresh, 0, 0);
    EXPECT_EQ(discovery.ScanNum(), r.runs);
    // The run's end comes back to the window, which hands it to the tree.
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !discovery.IsScanning(); }, 10000));
    platform::PumpMessagesFor(20);
  }
  EXPECT_EQ(Count("NetworkDiscovery", "Network discovery started"), 1);
  MainWindowHooks.OpenSearchCount = nullptr;
  MainWindowHooks.NetworkDiscoveryRunning = nullptr;
  DiskView->Discovery = nullptr;
  form.reset();
  NetServNS::SetDiscoveryWork(old);
  RegistrySettings.PeriodDiscov = 0;
}

}  // namespace

namespace {

// The window's screen changes its scale, or the window moves to another screen: the window
// takes the bounds its new scale asks for, on the screen's work area.
TEST_F(MessagesTest, AScaleOrScreenChangeMovesAndSizesTheWindow) {
  TfMain* f = Make();
  f->Show();
  ui::Application->ProcessMessages();
  QWindow* win = f->Widget()->windowHandle();
  ASSERT_NE(win, nullptr);
  QScreen* screen = win->screen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  f->SetBounds(area.left() + 20, area.top() + 10, area.width() / 3, area.height() / 3);
  const int w0 = f->Width(), h0 = f->Height();
  const int dpi = int(screen->logicalDotsPerInch() + 0.5);
  // One and a half times the dots per inch: one and a half times the size, same place.
  emit screen->logicalDotsPerInchChanged(dpi * 3 / 2);
  EXPECT_EQ(f->Width(), std::min(w0 * 3 / 2, area.width()));
  EXPECT_EQ(f->Height(), std::min(h0 * 3 / 2, area.height()));
  EXPECT_EQ(f->Left(), area.left() + 20);
  EXPECT_EQ(f->Top(), area.top() + 10);
  // Back to the first scale.
  emit screen->logicalDotsPerInchChanged(dpi);
  EXPECT_NEAR(f->Width(), w0, 1);
  EXPECT_NEAR(f->Height(), h0, 1);
  // Moved to a screen (here the same one) while lying off its work area: brought onto it.
  f->SetBounds(area.right() + 200, area.bottom() + 200, w0, h0);
  emit win->screenChanged(screen);
  EXPECT_EQ(f->Width(), w0);
  EXPECT_EQ(f->Left(), area.right() + 1 - w0);
  EXPECT_EQ(f->Top(), area.bottom() + 1 - h0);
}

}  // namespace
