// Searches in a list on a tab bar: a main window that follows their reports, scripted pools
// over numbered files, and a results recorder per search.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "foundation/Logs.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "scan/ScanList.h"
#include "scan/ScanTab.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"
#include "ui/ComCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

namespace scantest {

// The main window of the list: reports go to the search, closes to the list.
class TListHost : public IScanHost {
 public:
  // The window procedure captures this, so the host must stay at one address for as long as the
  // window exists. The destructor destroys the window first for the same reason.
  TListHost() {
    window_ = platform::CreateMessageWindow(
        [this](platform::HWND, platform::UINT m, platform::WPARAM w, platform::LPARAM l) { return Proc(m, w, l); });
  }
  ~TListHost() override { platform::DestroyWindow(window_); }
  platform::HWND MainWindow() override { return window_; }
  bool ShowHint() override { return false; }
  bool AutoHideEmptyGroups() override { return false; }
  void OnScanStarted(TScan*) override {}
  TCmdLineOptions& CommandLine() override { return Cmd; }
  void SendThreadCrashEventToServer(const UnicodeString&) override {}

  // Not owned, and null until SetUp has built the list. The procedure copes with null: status
  // reports are dropped, closes are just counted.
  TScanList* List = nullptr;
  TCmdLineOptions Cmd;
  // Counts close messages as they arrive, also those for a search that is already gone, so a test
  // can wait for a known number of them.
  int32_t ClosedMessages = 0;
  // Counts status reports whose search was no longer in the list.
  int32_t Dropped = 0;

 private:
  platform::LRESULT Proc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
    // The message carries the search as a bare pointer, and the search may have been destroyed
    // while the message waited. It must not be dereferenced before the list has confirmed it.
    TScan* s = reinterpret_cast<TScan*>(w);
    if (msg == WM_ScanChangeStatus) {
      if (!List || !List->Contains(s)) {
        ++Dropped;
        return 0;
      }
      s->OnChangeStatus(int32_t(l));
    } else if (msg == WM_ScanClosed) {
      ++ClosedMessages;
      // No Contains check is needed here: the list itself looks the pointer up and logs a search
      // it doesn't know.
      if (List) List->CloseScan(s, true);
    }
    return 0;
  }
  platform::HWND window_;
};

// The recorder, also keeping the side panel's calls of the grid.
class TTabRecorder : public ztest::TGroupUpdateRecorder {
 public:
  // Each call is kept as text with its flags as 1 or 0, so a test can compare both arguments and
  // order as strings.
  void ApplyKindFilter(int8_t kind, bool hide, bool folderGroups) override {
    Calls.push_back(u"ApplyKindFilter(" + IntToStr(kind) + (hide ? u",1" : u",0") + (folderGroups ? u",1)" : u",0)"));
  }
  void SetCellSize(int32_t index) override { Calls.push_back(u"SetCellSize(" + IntToStr(index) + u")"); }
  // Returns the address of a member, so the caller gets an empty list and not null when a test
  // adds no groups.
  const std::vector<TGroupItems*>* ShownGroupList() override { return &Shown; }
  void SetAnimationInterval(int32_t ms) override { AnimationInterval = ms; }
  // The groups the grid shows (owned by the test).
  std::vector<TGroupItems*> Shown;
  // Minus one means that no interval has been set yet.
  int32_t AnimationInterval = -1;
};

class ListTest : public ztest::WithPlainLog {
 protected:
  // Builds from the outside in: form, pages, panels, then the list on two of those panels. The
  // bar's 300 x 30 size is what the layout tests calculate with.
  void SetUp() override {
    WithPlainLog::SetUp();
    form_ = std::make_unique<ui::TForm>(nullptr);
    form_->SetBounds(0, 0, 800, 600);
    pages_ = new ui::TPageControl(form_.get());
    pages_->SetParent(form_.get());
    pages_->SetAlign(ui::alClient);
    config_ = new ui::TTabSheet(pages_);
    config_->SetPageControl(pages_);
    results_ = new ui::TTabSheet(pages_);
    results_->SetPageControl(pages_);
    tabBar_ = new ui::TPanel(results_);
    tabBar_->SetBounds(0, 0, 300, 30);
    tabBar_->SetParent(results_);
    area_ = new ui::TPanel(results_);
    area_->SetBounds(0, 40, 700, 400);
    area_->SetParent(results_);
    list_ = std::make_unique<TScanList>(area_, tabBar_);
    // The list gets its host and pages before any search exists; the host's pointer back to the
    // list comes last.
    list_->Host = &host_;
    list_->MainPages = pages_;
    list_->ResultsPage = results_;
    list_->ConfigPage = config_;
    host_.List = list_.get();
  }
  void TearDown() override {
    // The list goes first, because its searches hold plain pointers to the recorders and its
    // panels belong to the form. Freeing either of those earlier would leave the searches with
    // dangling pointers while they close.
    list_.reset();
    platform::ProcessMessages();
    recorders_.clear();
    form_.reset();
    WithPlainLog::TearDown();
  }

  // A search handed over from its preparation, its tab built, not started.
  TScan* Handed(int32_t id, bool build = true) {
    sScanParams p;
    p.SearchId = id;
    // With a null window the search still counts as in preparation until
    // RemovePreparation(nullptr) below hands it over.
    TScan* s = list_->NewScan(nullptr, p, sCriteria{}, {}, false);
    // One recorder per search in order of creation, so recorders_[0] belongs to the first search a
    // test makes.
    recorders_.push_back(std::make_unique<TTabRecorder>());
    s->Results = recorders_.back().get();
    if (build) s->CreateTab();
    list_->RemovePreparation(nullptr);
    return s;
  }

  // A search with scripted pools over `files` files of one device, each taking `msPerItem`.
  TScan* Running(int32_t id, int32_t files, uint32_t msPerItem) {
    ztest::sScriptHooks hooks;
    // The sleep sets how long a search lasts: with one thread, 400 files at 5 ms take at least 2
    // seconds, enough for a test to pause or stop it midway.
    hooks.OnItem = [msPerItem](int32_t, TScanItem*) { platform::Sleep(msPerItem); };
    // The factory is set just for this NewScan and cleared after it, so a later Handed search gets
    // the list's normal pools.
    list_->PoolFactory = ztest::ScriptedPoolFactory(hooks, 1);
    sScanParams p;
    p.SearchId = id;
    p.NumMaxThread = 1;
    sCriteria c;
    c.Mode = 0;
    TScan* s = list_->NewScan(nullptr, p, c, {}, false);
    list_->PoolFactory = nullptr;
    recorders_.push_back(std::make_unique<TTabRecorder>());
    s->Results = recorders_.back().get();
    // Each pool gets a device, but the files below go to the first pool alone.
    for (auto& pool : s->Pools) pool->AddDevice(u"0-/dev0", 1, false);
    // The cast holds because the scripted factory was in place when this search was made.
    auto* pool = static_cast<ztest::TScriptedPool*>(s->Pools[0].get());
    for (int32_t k = 0; k < files; ++k) {
      ztest::sHarnessFile f{u"/d", u"f" + IntToStr(k), 100, 0, uint64_t(k)};
      // Each file has its own number as key, so no two of them share one although their sizes are
      // equal.
      pool->Keys[ztest::AddHarnessFile(*pool->Devices[0], f)] = uint64_t(k);
    }
    s->CreateTab();
    list_->RemovePreparation(nullptr);
    return s;
  }

  TListHost host_;
  std::unique_ptr<ui::TForm> form_;
  ui::TPageControl* pages_ = nullptr;
  ui::TTabSheet *config_ = nullptr, *results_ = nullptr;
  ui::TPanel *tabBar_ = nullptr, *area_ = nullptr;
  std::unique_ptr<TScanList> list_;
  // Declared after list_, so plain member destruction would free the recorders before the searches
  // that use them. TearDown sets the order explicitly.
  std::vector<std::unique_ptr<TTabRecorder>> recorders_;
};

}  // namespace scantest
