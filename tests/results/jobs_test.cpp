// File jobs on real files in the test's folder: every case checks the items' status and code,
// the end message and the bytes of every file before and after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <random>
#include <chrono>

#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/appdirs.h"
#include "results/Rename1Item.h"
#include "results/JobTh.h"
#include "results/ScanGridFileActions.h"
#include "results/ScanGridDraw.h"
#include "foundation/Format.h"
#include "scan/ScanTabUi.h"
#include "ui/StdCtrls.h"
#include "foundation/MsgDlg.h"
#include "tests/common/fault_injection.h"
#include "settings/RegistrySettings.h"
#include "ui/Dialogs.h"
#include "tests/common/unprivileged_rerun.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

UnicodeString P(const fs::path& p) { return platform::FromNativeName(p.string()); }

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The host the actions read: storage folder, remember-combos, options.
class TJobHost : public ztest::TMainFormStandIn {
 public:
  UnicodeString StorageFolder() override { return Storage; }
  UnicodeString StorageFolderTabCaption() override { return u"Settings"; }
  ui::TComboBox* RememberCombo(const UnicodeString& name) override {
    auto it = Combos.find(name);
    return it == Combos.end() ? nullptr : it->second;
  }
  bool IgnoreReadOnly() override { return IgnoreRO; }
  UnicodeString Storage;
  std::map<UnicodeString, ui::TComboBox*> Combos;
  bool IgnoreRO = false;
};

struct TBusyRecorder : TTabRecorder {
  void ShowBusyIndicator(bool show) override { busy.push_back(show); }
  void ShowJobProgress(int32_t done, int32_t total) override { progress.emplace_back(done, total); }
  void ShowJobFileProgress(int32_t, int32_t, int32_t percent) override { filePercents.push_back(percent); }
  std::vector<bool> busy;
  std::vector<int32_t> filePercents;
  std::vector<std::pair<int32_t, int32_t>> progress;
};

class JobTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    userHome = home() / "user";
    fs::create_directories(userHome);
    setenv("HOME", userHome.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ResetSystemFolderLocations();
    // The stand-in answers message boxes; a fresh one after the base's.
    host.reset();
    host = std::make_unique<TJobHost>();
    root = tmp() / "files";
    fs::create_directories(root);
  }
  void TearDown() override {
    grid.reset();
    setenv("HOME", oldHome_.c_str(), 1);
    ResetSystemFolderLocations();
    GridTest::TearDown();
  }
  TJobHost& Host() { return static_cast<TJobHost&>(*host); }

  // Makes the grid, then one group per list of files (relative to root), each file with the
  // given bytes; items carry the file's size and date as a search would record them.
  void Build(const std::vector<std::vector<std::pair<std::string, std::string>>>& groups, bool compareContent = true) {
    sCriteria c{};
    c.bCompareContent = compareContent ? 1 : 0;
    MakeGrid(c);
    grid->SetTabView(&busyTab);
    std::vector<TGroupItems*> made;
    for (const auto& files : groups) {
      std::vector<TScanItem*> items;
      for (const auto& [rel, bytes] : files) {
        const fs::path p = root / rel;
        if (!fs::exists(p)) WriteAll(p, bytes);
        TScanItem* item = world->Add(0, P(p.parent_path()), P(p.filename()), bytes.size());
        Stamp(item);
        byName[rel] = item;
        items.push_back(item);
      }
      made.push_back(world->Group(0, items));
    }
    auto u = NewGroups(0, made);
    grid->ApplyGroupUpdate(*u);
    form->Show();
  }
  void Stamp(TScanItem* item) {
    uint64_t lastWrite = 0;
    GetFileInfo(item->GetPathFilename(), nullptr, nullptr, nullptr, &lastWrite);
    item->Row.FileDate = lastWrite;
    item->LastWrite = lastWrite;
  }
  TScanItem* I(const std::string& rel) { return byName.at(rel); }
  void Select(const std::vector<std::string>& rels) {
    grid->ClearSelection();
    for (const auto& r : rels) ASSERT_TRUE(grid->AddToSelection(I(r))) << r;
  }
  void WaitJob() {
    ASSERT_TRUE(platform::PumpMessagesUntil([&] { return !grid->IsJobRunning(); }, 30000));
  }
  // Every message box shown since the last call.
  std::vector<UnicodeString> TakeBoxes() {
    auto b = host->Boxes;
    host->Boxes.clear();
    return b;
  }
  static bool Has(const std::vector<UnicodeString>& boxes, int32_t text) {
    for (const auto& b : boxes)
      if (b.find(LangText(text)) != UnicodeString::npos) return true;
    return false;
  }
  void ExpectStatus(const std::string& rel, int status, int code) {
    EXPECT_EQ(int(I(rel)->View->Status), status) << rel;
    EXPECT_EQ(int(I(rel)->View->ErrorCode), code) << rel;
  }
  std::string TrashList() {
    std::string out;
    const std::string cmd = "HOME='" + userHome.string() + "' trash-list 2>/dev/null";
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      pclose(f);
    }
    return out;
  }

  fs::path root, userHome;
  std::map<std::string, TScanItem*> byName;
  TBusyRecorder busyTab;

 private:
  std::string oldHome_;
};

const std::string kA = "same content A\n", kB = "same content B, longer\n";

// ---- delete ---------------------------------------------------------------------------------

TEST_F(JobTest, DeleteSendsToTrashAndReportsNothingWithoutFaults) {
  Build({{{"a/1.txt", kA}, {"b/1.txt", kA}, {"c/x y.txt", kA}}});
  Select({"b/1.txt", "c/x y.txt"});
  grid->DeleteSelected(true, true);
  EXPECT_TRUE(grid->IsJobRunning());
  WaitJob();
  EXPECT_EQ(TakeBoxes(), std::vector<UnicodeString>{LangText(11280) + u"\r\n2 file(s) will go to the Trash."});
  ExpectStatus("a/1.txt", 0, 0);
  ExpectStatus("b/1.txt", 3, 0);
  ExpectStatus("c/x y.txt", 3, 0);
  EXPECT_EQ(ReadAll(root / "a/1.txt"), kA);
  EXPECT_FALSE(fs::exists(root / "b/1.txt"));
  EXPECT_TRUE(grid->Selection.empty());
  EXPECT_EQ(grid->SelectedBytes, 0u);
  EXPECT_EQ(world->Search->FreedVolume, int64_t(2 * kA.size()));
  const std::string list = TrashList();
  EXPECT_NE(list.find((root / "b/1.txt").string()), std::string::npos) << list;
  EXPECT_NE(list.find((root / "c/x y.txt").string()), std::string::npos) << list;
  // The trashed bytes are whole.
  int found = 0;
  for (const auto& e : fs::directory_iterator(userHome / ".local/share/Trash/files")) {
    EXPECT_EQ(ReadAll(e.path()), kA);
    ++found;
  }
  EXPECT_EQ(found, 2);
  EXPECT_EQ(busyTab.busy, (std::vector<bool>{true, false}));
  ASSERT_FALSE(busyTab.progress.empty());
  EXPECT_EQ(busyTab.progress.back(), std::make_pair(2, 2));
}

// After a delete the group cell, the tab's counters and the recovered volume count only the
// files still there; the master is no duplicate.
TEST_F(JobTest, CountsAndVolumesFollowADelete) {
  struct Case {
    const char* name;
    bool content;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Case> cases = {
      {"identical files", true, {{"a/1", std::string(70000, 'x')}, {"b/1", std::string(70000, 'x')}, {"c/1", std::string(70000, 'x')}}},
      {"similar media", false, {{"a/1", std::string(2400000, 'p')}, {"b/1", std::string(2300000, 'q')}, {"c/1", std::string(2250000, 'r')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root);
    byName.clear();
    Build({c.files}, c.content);
    world->Search->Results = grid.get();
    sScanTabUi& tab = *world->Search->TabUi;
    ui::TLabel files(nullptr), volume(nullptr), recovered(nullptr);
    tab.lNumFilesDuplValue = &files;
    tab.lVolumeFilesDuplValue = &volume;
    tab.lVolumeRecovValue = &recovered;
    const uint64_t master = fs::file_size(root / "a/1"), deleted = fs::file_size(root / "b/1");
    const uint64_t left = master + fs::file_size(root / "c/1");
    Select({"b/1"});
    grid->DeleteSelected(false, true);
    WaitJob();
    ASSERT_FALSE(fs::exists(root / "b/1"));
    TGroupItems& g = *grid->GetRowGroup(1);
    EXPECT_EQ(GroupPresentCount(g), 2);
    // "Dupl. Vol." without the master where content is compared, "Volume" of every file otherwise.
    const uint64_t shown = c.content ? left - master : left;
    EXPECT_EQ(GroupVolumeText(g, !c.content), SizeToStr(int64_t(shown), 2, u" ") + LangText(11041));
    EXPECT_EQ(grid->GroupedFileCount(), 2u);
    EXPECT_EQ(uint64_t(grid->GroupedVolume()), left);
    EXPECT_EQ(uint64_t(grid->FirstFilesVolume()), master);
    EXPECT_EQ(files.Caption(), c.content ? u"1" : u"2");
    EXPECT_EQ(volume.Caption(), SizeToStr(int64_t(shown), 2, u" ") + LangText(11041));
    EXPECT_EQ(world->Search->FreedVolume, int64_t(deleted));
    EXPECT_EQ(recovered.Caption(), SizeToStr(int64_t(deleted), 2, u" ") + LangText(11041));
    tab.lNumFilesDuplValue = tab.lVolumeFilesDuplValue = tab.lVolumeRecovValue = nullptr;
    world->Search->Results = nullptr;
    grid.reset();
    world->Search->FreedVolume = 0;
  }
}

// A file changed or gone since the search is no known duplicate: it stays and says why.
TEST_F(JobTest, DeleteRefusesChangedAndReportsVanishedFiles) {
  Build({{{"a/1", kA}, {"b/1", kA}, {"c/1", kA}, {"d/1", kA}}});
  Select({"b/1", "c/1", "d/1"});
  WriteAll(root / "b/1", "changed!");
  struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (root / "b/1").c_str(), t, 0);
  fs::remove(root / "c/1");
  grid->DeleteSelected(true, true);
  WaitJob();
  ExpectStatus("b/1", 1, 1006);
  ExpectStatus("c/1", 1, 2);
  ExpectStatus("d/1", 3, 0);
  EXPECT_EQ(ReadAll(root / "b/1"), "changed!");
  EXPECT_EQ(ReadAll(root / "a/1"), kA);
  const auto boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(Has(boxes, 11496));
  EXPECT_FALSE(Has(boxes, 11495));
  // Failed items stay selected; the deleted one left.
  EXPECT_EQ(grid->Selection.size(), 2u);
  EXPECT_EQ(grid->SelectedBytes, 2 * kA.size());
}

// Every road that would remove a group's last copy asks 11297; No keeps every byte.
TEST_F(JobTest, DeletingEveryCopyAsksOnEveryRoad) {
  struct Road {
    const char* name;
    std::function<void(TScanDrawGrid&)> act;
  };
  const Road roads[] = {
      {"selection", [](TScanDrawGrid& g) { g.DeleteSelected(true, true); }},
      {"this duplicate",
       [](TScanDrawGrid& g) {
         g.MouseCell = {2, 1};
         g.DeleteMouseItem();
       }},
      {"folders", [](TScanDrawGrid& g) { g.DeleteFoldersOfSelected(); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    byName.clear();
    grid.reset();
    fs::remove_all(root);
    // For the single-item road the group's other copy is already gone.
    Build({{{"a/1", kA}, {"b/1", kA}}});
    if (std::string(road.name) == "this duplicate") I("a/1")->View->Status = 3;
    Select({"b/1"});
    if (std::string(road.name) != "this duplicate") grid->AddToSelection(I("a/1"));
    // Yes to everything but the whole-group question.
    std::vector<UnicodeString> boxes;
    auto previous = ui::Application->OnModalShown;
    ui::Application->OnModalShown = [&](ui::TForm* f) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(f)) {
        boxes.push_back(box->lMessage->Caption());
        box->SetModalResult(boxes.back().find(LangText(11297)) != UnicodeString::npos ? ui::mrNo : ui::mrYes);
      }
    };
    road.act(*grid);
    WaitJob();
    ui::Application->OnModalShown = previous;
    EXPECT_TRUE(Has(boxes, 11297));
    EXPECT_FALSE(Has(boxes, 11495));
    EXPECT_EQ(ReadAll(root / "b/1"), kA);
    if (std::string(road.name) != "this duplicate") {
      EXPECT_EQ(ReadAll(root / "a/1"), kA);
    }
  }
}

// The last-copy warning counts the groups and says where the files go; No is its default.
TEST_F(JobTest, LastCopyWarningCountsGroupsAndDefaultsToNo) {
  Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/1", kB}, {"d/1", kB}}, {{"e/1", kA + "e"}, {"f/1", kA + "e"}}});
  Select({"a/1", "b/1", "c/1", "d/1", "e/1"});
  struct Case {
    bool recycleBin;
    const char16_t* where;
  } cases[] = {{true, u"5 file(s) will go to the Trash."}, {false, u"5 file(s) will be deleted for good."}};
  for (const Case& c : cases) {
    UnicodeString text;
    bool noIsDefault = false, yesIsDefault = true;
    auto previous = ui::Application->OnModalShown;
    ui::Application->OnModalShown = [&](ui::TForm* f) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(f)) {
        text = box->lMessage->Caption();
        noIsDefault = box->bNo->Default() && box->bNo->Visible();
        yesIsDefault = box->bYes->Default();
        box->SetModalResult(ui::mrNo);
      }
    };
    grid->DeleteSelected(c.recycleBin, true);
    WaitJob();
    ui::Application->OnModalShown = previous;
    EXPECT_NE(text.find(u"2 group(s) would lose every copy."), UnicodeString::npos) << platform::ToUtf8(text);
    EXPECT_NE(text.find(c.where), UnicodeString::npos) << platform::ToUtf8(text);
    EXPECT_TRUE(noIsDefault);
    EXPECT_FALSE(yesIsDefault);
    for (const char* f : {"a/1", "b/1", "c/1", "d/1", "e/1"}) EXPECT_TRUE(fs::exists(root / f)) << f;
  }
}

TEST_F(JobTest, WholeGroupYesDeletesWithoutSecondQuestion) {
  Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/1", kB}, {"d/1", kB}}});
  Select({"a/1", "b/1", "c/1"});
  grid->DeleteSelected(false, true);
  WaitJob();
  // The whole-group question, then the one about the deleted master of the second group.
  const auto boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find(LangText(11297)), UnicodeString::npos);
  EXPECT_EQ(boxes[1], LangText(11364));
  EXPECT_EQ(I("d/1")->View->Group->GetVisibleItem(0), I("d/1"));
  EXPECT_FALSE(fs::exists(root / "a/1"));
  EXPECT_FALSE(fs::exists(root / "b/1"));
  EXPECT_FALSE(fs::exists(root / "c/1"));
  EXPECT_EQ(ReadAll(root / "d/1"), kB);
}

// A command-line search asks nothing and keeps each group's last copy.
TEST_F(JobTest, CommandLineDeleteKeepsTheLastCopy) {
  Build({{{"a/1", kA}, {"b/1", kA}, {"c/1", kA}}, {{"d/1", kB}, {"e/1", kB}}});
  world->Search->Unattended = true;
  grid->SelectAll();
  grid->DeleteSelected(true);  // the automation's call: synchronous
  EXPECT_FALSE(grid->IsJobRunning());
  EXPECT_TRUE(TakeBoxes().empty());
  ExpectStatus("a/1", 3, 0);
  ExpectStatus("b/1", 3, 0);
  ExpectStatus("c/1", 1, 5);
  ExpectStatus("d/1", 3, 0);
  ExpectStatus("e/1", 1, 5);
  EXPECT_EQ(ReadAll(root / "c/1"), kA);
  EXPECT_EQ(ReadAll(root / "e/1"), kB);
  EXPECT_EQ(grid->Selection.size(), 2u);
}

TEST_F(JobTest, AnyActionWhileAJobRunsIsRefused) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  Select({"b/1"});
  // The question of the copy holds the job until the test lets it go.
  WriteAll(tmp() / "dest/1", "old");
  grid->CopySelected(P(tmp() / "dest"), true, nullptr);
  ASSERT_TRUE(grid->IsJobRunning());
  // The job waits for the main thread's answer; the stand-in does not answer this form, so
  // the first modal shown is the collision, answered below after the refusals.
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* c = dynamic_cast<TfCopyCollision*>(f)) {
      grid->DeleteSelected(true, true);
      grid->MoveSelected(P(tmp() / "m"), true, nullptr, false);
      c->SetModalResult(mrCollisionSkip);
      return;
    }
    previous(f);
  };
  WaitJob();
  ui::Application->OnModalShown = previous;
  const auto boxes = TakeBoxes();
  int refused = 0;
  for (const auto& b : boxes) refused += b == LangText(11498) ? 1 : 0;
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(ReadAll(root / "b/1"), kA);
  EXPECT_EQ(ReadAll(tmp() / "dest/1"), "old");
  EXPECT_FALSE(fs::exists(tmp() / "m"));
}

// The folder dialog of "A folder..." opens where the settings say the user last chose, and the
// folder chosen there goes back into the settings, which outlive the run.
TEST_F(JobTest, TheFolderDialogStartsInTheStoredLastFolderAndStoresTheChoice) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  Select({"b/1"});
  const UnicodeString kept = RegistrySettings.LastDestPath;
  fs::create_directories(tmp() / "before");
  fs::create_directories(tmp() / "chosen");
  RegistrySettings.LastDestPath = P(tmp() / "before");
  UnicodeString shown;
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* od = dynamic_cast<ui::TOpenDialog*>(f)) {
      shown = od->DefaultFolder();
      od->SetFiles({P(tmp() / "chosen")});
      od->SetModalResult(ui::mrOk);
      return;
    }
    previous(f);
  };
  grid->CopyToFolder();
  WaitJob();
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(shown, P(tmp() / "before"));
  EXPECT_EQ(RegistrySettings.LastDestPath, P(tmp() / "chosen"));
  EXPECT_EQ(ReadAll(tmp() / "chosen/1"), kA);
  RegistrySettings.LastDestPath = kept;
}

// The busy indicator's Cancel stops the job between two items: the item being copied is
// whole, the next one is not started, and no end message follows.
TEST_F(JobTest, CancelStopsBetweenItems) {
  Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/2", kB}, {"d/2", kB}}});
  WriteAll(tmp() / "dest/1", "old1");
  Select({"b/1", "d/2"});
  auto previous = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* q = dynamic_cast<TfCopyCollision*>(f)) {
      grid->CancelJob();
      q->SetModalResult(mrCollisionKeepBoth);
      return;
    }
    previous(f);
  };
  grid->CopySelected(P(tmp() / "dest"), true, nullptr);
  WaitJob();
  ui::Application->OnModalShown = previous;
  EXPECT_EQ(ReadAll(tmp() / "dest/1 (2)"), kA);
  EXPECT_FALSE(fs::exists(tmp() / "dest/2"));
  EXPECT_EQ(ReadAll(tmp() / "dest/1"), "old1");
  EXPECT_TRUE(TakeBoxes().empty());
}

// A file replaced since the search by a folder or a FIFO, even one carrying the file's date,
// is no known duplicate any more: each job fails the item and leaves the entry as it is;
// nothing waits on the FIFO.
TEST_F(JobTest, FilesReplacedByAFolderOrAFifoFailEveryJob) {
  struct Replacement {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool (*is)(const fs::path&);
  };
  const Replacement replacements[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
       [](const fs::path& p) { return fs::is_directory(p) && fs::exists(p / "inside"); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       [](const fs::path& p) { return fs::is_fifo(p); }},
  };
  struct Job {
    const char* name;
    std::function<void()> run;
    uint32_t code;
  };
  const Job jobs[] = {
      {"trash", [&] { grid->DeleteSelected(true, true); }, platform::ERROR_FILE_INVALID},
      {"move", [&] { grid->MoveSelected(P(tmp() / "moved"), true, nullptr, false); }, platform::ERROR_FILE_INVALID},
      {"copy", [&] { grid->CopySelected(P(tmp() / "copied"), true, nullptr); }, platform::ERROR_FILE_INVALID},
      {"link", [&] { grid->ReplaceSelectedByLinks(lkHard); }, 22},
  };
  for (const Replacement& r : replacements)
    for (const Job& j : jobs) {
      SCOPED_TRACE(std::string(r.name) + ", " + j.name);
      byName.clear();
      grid.reset();
      fs::remove_all(root);
      fs::remove_all(tmp() / "moved");
      fs::remove_all(tmp() / "copied");
      Build({{{"a/1", kA}, {"b/1", kA}}});
      const fs::path b = root / "b/1";
      struct stat st{};
      ASSERT_EQ(::stat(b.c_str(), &st), 0);
      fs::remove(b);
      r.make(b);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), times, 0), 0);
      Select({"b/1"});
      j.run();
      WaitJob();
      ExpectStatus("b/1", 1, int(j.code));
      EXPECT_TRUE(r.is(b));
      EXPECT_EQ(ReadAll(root / "a/1"), kA);
      EXPECT_FALSE(fs::exists(tmp() / "moved/1"));
      EXPECT_FALSE(fs::exists(tmp() / "copied/1"));
      EXPECT_TRUE(Has(TakeBoxes(), 11496));
    }
}

// ---- move -------------------------------------------------------------------------------------

TEST_F(JobTest, MoveCases) {
  Build({{{"a/1.jpg", kA}, {"b/1.jpg", kA}, {"c/1.jpg", kA}}, {{"d/2", kB}, {"e/2", kB}}});
  WriteAll(tmp() / "dest/2", "occupied");
  Select({"b/1.jpg", "c/1.jpg", "e/2"});
  grid->MoveSelected(P(tmp() / "dest"), true, nullptr, false);
  WaitJob();
  // The first 1.jpg lands; the second of the same name and the occupied name are refused.
  ExpectStatus("b/1.jpg", 4, 0);
  ExpectStatus("c/1.jpg", 1, platform::ERROR_ALREADY_EXISTS);
  ExpectStatus("e/2", 1, platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadAll(tmp() / "dest/1.jpg"), kA);
  EXPECT_FALSE(fs::exists(root / "b/1.jpg"));
  EXPECT_EQ(ReadAll(root / "c/1.jpg"), kA);
  EXPECT_EQ(ReadAll(root / "e/2"), kB);
  EXPECT_EQ(ReadAll(tmp() / "dest/2"), "occupied");
  EXPECT_TRUE(Has(TakeBoxes(), 11496));
  EXPECT_EQ(grid->Selection.size(), 2u);
}

TEST_F(JobTest, MoveToStorageRebuildsTheOrigin) {
  Build({{{"a/1.jpg", kA}, {"we:ird/1.jpg", kA}}});
  Host().Storage = P(tmp() / "storage");
  fs::create_directories(tmp() / "storage");
  Select({"a/1.jpg", "we:ird/1.jpg"});
  grid->MoveSelected(UnicodeString(), true, nullptr, true);
  WaitJob();
  const auto boxes = TakeBoxes();
  EXPECT_TRUE(Has(boxes, 11282));
  EXPECT_TRUE(Has(boxes, 11495));
  const fs::path base = tmp() / "storage" / root.relative_path();
  EXPECT_EQ(ReadAll(base / "a/1.jpg"), kA);
  EXPECT_EQ(ReadAll(base / "we%ird/1.jpg"), kA);
  ExpectStatus("a/1.jpg", 4, 0);
}

TEST_F(JobTest, MoveToAMissingStorageFolderMovesNothing) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  Select({"b/1"});
  for (const UnicodeString& storage : {UnicodeString(), UnicodeString(u"/"), P(tmp() / "none"), UnicodeString(u"rel")}) {
    Host().Storage = storage;
    grid->MoveSelected(UnicodeString(), true, nullptr, true);
    EXPECT_FALSE(grid->IsJobRunning());
    const auto boxes = TakeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"Settings"), UnicodeString::npos);
    EXPECT_EQ(ReadAll(root / "b/1"), kA);
  }
}

TEST_F(JobTest, MoveAcrossFileSystemsVerifiesThenRemovesTheSource) {
  char pattern[] = "/dev/shm/zelkora-jobs-XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  Build({{{"a/1", kA}, {"b/1", kA}}});
  Select({"b/1"});
  std::vector<UnicodeString> names{u"group one"};
  grid->MoveSelected(P(other), true, &names, false);
  WaitJob();
  ExpectStatus("b/1", 4, 0);
  EXPECT_EQ(ReadAll(other / "group one/1"), kA);
  EXPECT_FALSE(fs::exists(root / "b/1"));
  fs::remove_all(other);
}

TEST_F(JobTest, UnsafeSubFolderNamesAreRefused) {
  Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/2", kB}, {"d/2", kB}}});
  Select({"b/1", "d/2"});
  std::vector<UnicodeString> names{u"..", u"x/../y"};
  grid->CopySelected(P(tmp() / "dest"), true, &names);
  WaitJob();
  ExpectStatus("b/1", 1, platform::ERROR_INVALID_NAME);
  ExpectStatus("d/2", 1, platform::ERROR_INVALID_NAME);
  EXPECT_FALSE(fs::exists(tmp() / "1"));
  EXPECT_FALSE(fs::exists(tmp() / "dest"));
}

// ---- copy -------------------------------------------------------------------------------------

TEST_F(JobTest, CopyCollisionAnswers) {
  struct Case {
    const char* name;
    int32_t answer;
    bool forAll;
    std::string firstAfter, secondAfter;  // dest/1 and dest/2 afterwards
    bool keepBothMade;
    int status;
  };
  const Case cases[] = {
      {"skip", mrCollisionSkip, false, "old1", "old2", false, 0},
      {"keep both", mrCollisionKeepBoth, true, "old1", "old2", true, 0},
      {"replace", mrCollisionReplace, true, kA, kB, false, 0},
      {"cancel", ui::mrCancel, false, "old1", "old2", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    byName.clear();
    grid.reset();
    fs::remove_all(root);
    fs::remove_all(tmp() / "dest");
    fs::remove_all(userHome / ".local/share/Trash");
    Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/2", kB}, {"d/2", kB}}});
    WriteAll(tmp() / "dest/1", "old1");
    WriteAll(tmp() / "dest/2", "old2");
    Select({"b/1", "d/2"});
    int asked = 0;
    auto previous = ui::Application->OnModalShown;
    ui::Application->OnModalShown = [&](ui::TForm* f) {
      if (auto* q = dynamic_cast<TfCopyCollision*>(f)) {
        ++asked;
        q->cbForAll->SetChecked(c.forAll);
        q->SetModalResult(c.answer);
        return;
      }
      previous(f);
    };
    grid->CopySelected(P(tmp() / "dest"), true, nullptr);
    WaitJob();
    ui::Application->OnModalShown = previous;
    EXPECT_EQ(asked, c.forAll || c.answer == ui::mrCancel ? 1 : 2);
    EXPECT_EQ(ReadAll(tmp() / "dest/1"), c.firstAfter);
    EXPECT_EQ(ReadAll(tmp() / "dest/2"), c.secondAfter);
    EXPECT_EQ(fs::exists(tmp() / "dest/1 (2)"), c.keepBothMade);
    if (c.keepBothMade) {
      EXPECT_EQ(ReadAll(tmp() / "dest/1 (2)"), kA);
    }
    ExpectStatus("b/1", c.status, 0);
    EXPECT_EQ(ReadAll(root / "b/1"), kA);
    const auto boxes = TakeBoxes();
    if (std::string(c.name) == "cancel") {
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(Has(boxes, 11495));
    }
    if (std::string(c.name) == "replace") {
      // The old files went to the trash, not away.
      const std::string list = TrashList();
      EXPECT_NE(list.find((tmp() / "dest/1").string()), std::string::npos) << list;
    }
  }
}

// ---- links ------------------------------------------------------------------------------------

TEST_F(JobTest, LinkKinds) {
  for (int kind : {lkSymbolic, lkHard, lkShortcut}) {
    SCOPED_TRACE(kind);
    byName.clear();
    grid.reset();
    fs::remove_all(root);
    Build({{{"a/1.txt", kA}, {"b/1.txt", kA}, {"c/1.txt", "not the same bytes!"}}});
    Select({"b/1.txt", "c/1.txt"});
    grid->ReplaceSelectedByLinks(kind);
    WaitJob();
    const fs::path b = root / "b/1.txt";
    EXPECT_EQ(ReadAll(root / "a/1.txt"), kA);
    ExpectStatus("c/1.txt", 1, 22);
    EXPECT_EQ(ReadAll(root / "c/1.txt"), "not the same bytes!");
    EXPECT_FALSE(fs::exists(root / "b/1.txt.TMP_LINK_ZKW"));
    if (kind == lkSymbolic) {
      EXPECT_TRUE(fs::is_symlink(b));
      EXPECT_EQ(fs::read_symlink(b), root / "a/1.txt");
      EXPECT_TRUE(I("b/1.txt")->HasLinkTarget());
      ExpectStatus("b/1.txt", 0, 0);
    } else if (kind == lkHard) {
      EXPECT_TRUE(fs::equivalent(b, root / "a/1.txt"));
      ExpectStatus("b/1.txt", 0, 0);
    } else {
      EXPECT_FALSE(fs::exists(b));
      const fs::path link = root / "b/1.txt.desktop";
      ASSERT_TRUE(fs::exists(link));
      const std::string cmd = "desktop-file-validate '" + link.string() + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadAll(link);
      ExpectStatus("b/1.txt", 3, 0);
    }
    EXPECT_TRUE(Has(TakeBoxes(), 11496));
  }
}

// Without a content comparison the "duplicates" are different files: nothing is replaced.
TEST_F(JobTest, LinksNeedAContentSearch) {
  Build({{{"a/1", kA}, {"b/1", kA}}}, false);
  Select({"b/1"});
  grid->ReplaceSelectedByLinks(lkHard);
  WaitJob();
  ExpectStatus("b/1", 1, 22);
  EXPECT_FALSE(fs::equivalent(root / "b/1", root / "a/1"));
}

TEST_F(JobTest, LinkTargetGoneOrColumnOneSelected) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  Select({"a/1", "b/1"});
  grid->ReplaceSelectedByLinks(lkSymbolic);
  EXPECT_FALSE(grid->IsJobRunning());
  EXPECT_TRUE(Has(TakeBoxes(), 11490));
  // A target that vanished after the search: the item stays a file.
  Select({"b/1"});
  fs::remove(root / "a/1");
  grid->ReplaceSelectedByLinks(lkSymbolic);
  WaitJob();
  ExpectStatus("b/1", 1, 22);
  EXPECT_FALSE(fs::is_symlink(root / "b/1"));
  EXPECT_EQ(ReadAll(root / "b/1"), kA);
}

// ---- folders ----------------------------------------------------------------------------------

TEST_F(JobTest, FolderDeletionRefusesPlacesAndGuardedFolders) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  world->Search->Sources = {P(root / "a")};
  Select({"a/1"});
  grid->DeleteFoldersOfSelected();
  WaitJob();
  ExpectStatus("a/1", 1, 5);
  EXPECT_EQ(ReadAll(root / "a/1"), kA);
  EXPECT_TRUE(Has(TakeBoxes(), 11496));
  const std::vector<UnicodeString> none;
  EXPECT_FALSE(FolderDeletionRefused(u"/", none).empty());
  EXPECT_FALSE(FolderDeletionRefused(P(userHome), none).empty());
  EXPECT_FALSE(FolderDeletionRefused(P(userHome.parent_path()), none).empty());
  EXPECT_FALSE(FolderDeletionRefused(u"/proc", none).empty());  // a mount point
  EXPECT_FALSE(FolderDeletionRefused(P(root), {P(root / "a")}).empty());
  EXPECT_TRUE(FolderDeletionRefused(P(root / "b"), {P(root / "a")}).empty());
}

// The items of a duplicate-folders group are folders under their own names: deleting one
// trashes its tree, moving and copying take the tree along, a link never replaces one.
TEST_F(JobTest, DuplicateFolderItemsGoWithTheirTrees) {
  sCriteria c{};
  c.bCompareContent = 1;
  MakeGrid(c);
  grid->SetTabView(&busyTab);
  std::vector<TScanItem*> folders;
  for (const char* parent : {"x", "y", "z", "w"}) {
    WriteAll(root / parent / "dup/1.txt", kA);
    WriteAll(root / parent / "dup/sub/2.txt", kB);
    sFindData d;
    d.Attributes = platform::FILE_ATTRIBUTE_DIRECTORY;
    d.SizeLow = uint32_t(kA.size() + kB.size());
    d.FileName = u"dup";
    sFoundFile f;
    f.Folder = P(root / parent);
    f.FindData = &d;
    f.FolderFlag = 1;
    TGroopPoolDevice* dev = world->Pools[0]->Devices[0].get();
    auto* item = new TScanItem(dev, f);
    dev->Items.push_back(item);
    Stamp(item);
    byName[std::string(parent) + "/dup"] = item;
    folders.push_back(item);
  }
  auto u = NewGroups(0, {world->Group(0, folders)});
  grid->ApplyGroupUpdate(*u);
  form->Show();

  Select({"y/dup"});
  grid->DeleteSelected(true, true);
  WaitJob();
  ExpectStatus("y/dup", 3, 0);
  EXPECT_FALSE(fs::exists(root / "y/dup"));
  const std::string list = TrashList();
  EXPECT_NE(list.find((root / "y/dup/sub/2.txt").string()), std::string::npos) << list;

  Select({"z/dup"});
  grid->MoveSelected(P(tmp() / "moved"), true, nullptr, false);
  WaitJob();
  ExpectStatus("z/dup", 4, 0);
  EXPECT_EQ(ReadAll(tmp() / "moved/dup/sub/2.txt"), kB);
  EXPECT_FALSE(fs::exists(root / "z/dup"));

  Select({"w/dup"});
  grid->CopySelected(P(tmp() / "copied"), true, nullptr);
  WaitJob();
  ExpectStatus("w/dup", 0, 0);
  EXPECT_EQ(ReadAll(tmp() / "copied/dup/1.txt"), kA);
  EXPECT_EQ(ReadAll(root / "w/dup/1.txt"), kA);

  Select({"w/dup"});
  grid->ReplaceSelectedByLinks(lkSymbolic);
  WaitJob();
  ExpectStatus("w/dup", 1, 22);
  EXPECT_FALSE(fs::is_symlink(root / "w/dup"));
  EXPECT_EQ(ReadAll(root / "w/dup/sub/2.txt"), kB);
  EXPECT_EQ(ReadAll(root / "x/dup/1.txt"), kA);
}

// In the duplicate-folders results each item is a folder: deleting "its folder" deletes that
// folder alone, never the parent with its siblings.
TEST_F(JobTest, FolderOfADuplicateFolderIsThatFolder) {
  sCriteria c{};
  c.bCompareContent = 1;
  MakeGrid(c);
  grid->SetTabView(&busyTab);
  WriteAll(root / "p/keep.txt", "keep");
  std::vector<TScanItem*> folders;
  for (const char* name : {"dupA", "dupB"}) {
    WriteAll(root / "p" / name / "1.txt", kA);
    sFindData d;
    d.Attributes = platform::FILE_ATTRIBUTE_DIRECTORY;
    d.SizeLow = uint32_t(kA.size());
    d.FileName = platform::FromUtf8(name);
    sFoundFile f;
    f.Folder = P(root / "p");
    f.FindData = &d;
    f.FolderFlag = 1;
    TGroopPoolDevice* dev = world->Pools[0]->Devices[0].get();
    auto* item = new TScanItem(dev, f);
    dev->Items.push_back(item);
    Stamp(item);
    byName[std::string("p/") + name] = item;
    folders.push_back(item);
  }
  auto u = NewGroups(0, {world->Group(0, folders)});
  grid->ApplyGroupUpdate(*u);
  form->Show();

  Select({"p/dupB"});
  grid->DeleteFoldersOfSelected();
  WaitJob();
  EXPECT_FALSE(fs::exists(root / "p/dupB"));
  EXPECT_EQ(ReadAll(root / "p/dupA/1.txt"), kA);
  EXPECT_EQ(ReadAll(root / "p/keep.txt"), "keep");
  ExpectStatus("p/dupB", 3, 0);
  ExpectStatus("p/dupA", 0, 0);
  const std::string list = TrashList();
  EXPECT_NE(list.find((root / "p/dupB/1.txt").string()), std::string::npos) << list;
  EXPECT_EQ(list.find((root / "p/keep.txt").string()), std::string::npos) << list;
  // The question says that the selected folders themselves go.
  const auto boxes = TakeBoxes();
  EXPECT_TRUE(Has(boxes, 11294));
  EXPECT_FALSE(Has(boxes, 11295));
}

TEST_F(JobTest, FolderDeletionTrashesEachFolderOnce) {
  Build({{{"a/1", kA}, {"b/1", kA}, {"b/2", kA}}});
  WriteAll(root / "b/other.txt", "other");
  Select({"b/1", "b/2"});
  grid->DeleteFoldersOfSelected();
  WaitJob();
  EXPECT_FALSE(fs::exists(root / "b"));
  ExpectStatus("b/1", 3, 0);
  ExpectStatus("b/2", 3, 0);
  ExpectStatus("a/1", 0, 0);
  const auto boxes = TakeBoxes();
  EXPECT_TRUE(Has(boxes, 11295));
  EXPECT_TRUE(Has(boxes, 11495));
  EXPECT_NE(TrashList().find((root / "b/other.txt").string()), std::string::npos);
  EXPECT_EQ(world->Search->FreedVolume, int64_t(2 * kA.size() + 5));
}

TEST_F(JobTest, EmptyFoldersCountInTheEndMessage) {
  Build({{{"a/1", kA}, {"b/1", kA}}});
  fs::create_directories(root / "e1/e2");
  fs::create_directories(root / "e3");
  world->Search->Sources = {P(root), u"#Phone/DCIM"};
  grid->DeleteEmptyFolders();
  WaitJob();
  const auto boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find(LangTextP(11511, u"3")), UnicodeString::npos);
  EXPECT_TRUE(fs::exists(root));
  EXPECT_FALSE(fs::exists(root / "e1"));
}

// ---- destinations ------------------------------------------------------------------------------

TEST(JobTargets, StorageOriginAndSafeParts) {
  struct Case {
    const char16_t* folder;
    const char16_t* name;
    const char16_t* sub;
    bool storage;
    const char16_t* path;  // null: refused with 123
  };
  const Case cases[] = {
      {u"/d/a", u"b.jpg", nullptr, true, u"/st/d/a/b.jpg"},
      {u"/d/a<b>|c", u"b.jpg", nullptr, true, u"/st/d/a%b%%c/b.jpg"},
      {u"/d/a", u"b.jpg", u"g1", false, u"/st/g1/b.jpg"},
      {u"/d/a", u"b.jpg", u"g1", true, u"/st/d/a/g1/b.jpg"},
      {u"/d/a", u"b.jpg", u"..", false, nullptr},
      // Nested sub-folders; empty parts fall away, "." and ".." anywhere are refused.
      {u"/d/a", u"b.jpg", u"", false, u"/st/b.jpg"},
      {u"/d/a", u"b.jpg", u"x/y", false, u"/st/x/y/b.jpg"},
      {u"/d/a", u"b.jpg", u"/x//y/", true, u"/st/d/a/x/y/b.jpg"},
      {u"/d/a", u"b.jpg", u"x/./y", false, nullptr},
      {u"/d/a", u"b.jpg", u"x/..", false, nullptr},
      {u"/d/../a", u"b.jpg", nullptr, true, nullptr},
      {u"/d/a", u"-n \"q\"\\.jpg", nullptr, false, u"/st/-n \"q\"\\.jpg"},
  };
  sCriteria c{};
  TWorld w(c);
  for (const Case& k : cases) {
    TScanItem* item = w.Add(0, k.folder, k.name, 1);
    const UnicodeString sub = k.sub ? k.sub : u"";
    const sJobTarget t = JobTargetOf(*item, u"/st", k.sub ? &sub : nullptr, k.storage);
    if (k.path) {
      EXPECT_EQ(t.Error, 0u) << platform::ToUtf8(k.folder);
      EXPECT_EQ(t.Path(), UnicodeString(k.path));
    } else {
      EXPECT_EQ(t.Error, uint32_t(platform::ERROR_INVALID_NAME)) << platform::ToUtf8(k.folder);
    }
  }
}

// ---- real file systems, mounted in a private mount namespace ------------------------------

constexpr const char* kInNamespace = "ZELKORA_TEST_JOBS_NAMESPACE";

// Runs the calling test again in a child inside a private mount namespace (the mounts die with
// it); true in that child. Outside it, `skip` tells why the test cannot run here.
bool InNamespaceOrRerun(const char* testName, std::string& skip) {
  if (std::getenv(kInNamespace)) return true;
  if (::geteuid() != 0) return skip = "needs root for mounts in a private mount namespace", false;
  if (platform::FindOnPath("unshare").empty() || platform::FindOnPath("mkfs.vfat").empty())
    return skip = "needs util-linux unshare and mkfs.vfat", false;
  if (platform::RunProcess({"unshare", "--mount", "--propagation", "private", "true"}) != 0)
    return skip = "mount namespaces are not available here", false;
  setenv(kInNamespace, "1", 1);
  std::string output;
  const int status = platform::RunProcessOutput(
      {"unshare", "--mount", "--propagation", "private", platform::ToUtf8(platform::ExecutablePath()),
       std::string("--gtest_filter=") + testName},
      output);
  unsetenv(kInNamespace);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

bool KernelHasVfat() {
  return ReadAll("/proc/filesystems").find("\tvfat\n") != std::string::npos;
}

TEST_F(JobTest, FullFileSystemAndVfat) {
  {
    std::string skip;
    if (!InNamespaceOrRerun("JobTest.FullFileSystemAndVfat", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  // A 64 KiB tmpfs, and a small FAT image below the files' root (the kernel's vfat, else FUSE).
  const fs::path small = tmp() / "small", fat = root / "v";
  fs::create_directories(small);
  ASSERT_EQ(platform::RunProcess({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small.string()}), 0);
  fs::create_directories(fat);
  const fs::path image = tmp() / "fat.img";
  WriteAll(image, "");
  fs::resize_file(image, 16u << 20);
  ASSERT_EQ(platform::RunProcess({"mkfs.vfat", image.string()}), 0);
  bool haveFat = true;
  if (KernelHasVfat())
    ASSERT_EQ(platform::RunProcess({"mount", "-o", "loop", image.string(), fat.string()}), 0);
  else if (!platform::FindOnPath("fusefat").empty())
    ASSERT_EQ(platform::RunProcess({"fusefat", "-o", "rw+", image.string(), fat.string()}), 0);
  else
    haveFat = false;
  const std::string bigBytes(200 * 1024, 'z');
  Build({{{"a/big", bigBytes}, {"b/big", bigBytes}}, {{"a/1.txt", kA}, {"v/1.txt", kA}}, {{"a/p", kB}, {"v/photo.jpg", kB}}});

  // A full file system: the copy and the move fail with its code and leave nothing there.
  Select({"b/big"});
  grid->CopySelected(P(small), true, nullptr);
  WaitJob();
  ExpectStatus("b/big", 1, platform::ERROR_DISK_FULL);
  grid->MoveSelected(P(small), true, nullptr, false);
  WaitJob();
  ExpectStatus("b/big", 1, platform::ERROR_DISK_FULL);
  EXPECT_EQ(ReadAll(root / "b/big"), bigBytes);
  EXPECT_TRUE(fs::is_empty(small));
  TakeBoxes();

  if (haveFat) {
    // No symbolic link on FAT: the probe warns and nothing starts, or the job fails the item;
    // either way the file keeps its name and bytes.
    Select({"v/1.txt"});
    grid->ReplaceSelectedByLinks(lkSymbolic);
    WaitJob();
    TakeBoxes();
    EXPECT_EQ(ReadAll(fat / "1.txt"), kA);
    EXPECT_FALSE(fs::is_symlink(fat / "1.txt"));
    EXPECT_FALSE(fs::exists(fat / "1.txt.TMP_LINK_ZKW"));
    // A hard link to a file on another file system: 17, the file keeps its name.
    Select({"v/1.txt"});
    grid->ReplaceSelectedByLinks(lkHard);
    WaitJob();
    ExpectStatus("v/1.txt", 1, platform::ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(ReadAll(fat / "1.txt"), kA);
    EXPECT_FALSE(fs::exists(fat / "1.txt.TMP_LINK_ZKW"));

    // A case-only rename on FAT.
    TfRename1Item dlg(nullptr, I("v/photo.jpg"));
    dlg.eFilename->SetText(u"PHOTO.JPG");
    EXPECT_TRUE(dlg.bRenameClick(nullptr));
    bool found = false;
    for (const auto& e : fs::directory_iterator(fat)) found |= e.path().filename() == "PHOTO.JPG";
    EXPECT_TRUE(found);
    EXPECT_EQ(*I("v/photo.jpg")->Name, u"PHOTO.JPG");
    EXPECT_EQ(ReadAll(fat / "PHOTO.JPG"), kB);
  }
  grid.reset();
  if (haveFat && platform::RunProcess({"umount", fat.string()}) != 0) platform::RunProcess({"umount", "-l", fat.string()});
  platform::RunProcess({"umount", small.string()});
}

// ---- what the system refuses: permissions, immutable files, other users' trash folders ------

// Every regular file below `dir` (links not followed) with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) out[e.path().string()] = ReadAll(e.path());
  return out;
}

// One job on one selected item that the system refuses: the item fails with `code`, a fault
// is reported, and no file changes anywhere below the files' root.
struct RefusedCase {
  const char* name;
  std::string item;
  std::function<void()> run;
};

TEST_F(JobTest, ReadOnlyFoldersFailEveryJobAsAnUnprivilegedUser) {
  {
    std::string skip;
    if (!ztest::UnprivilegedOrRerun(tmp() / "unprivileged", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  ASSERT_NE(::geteuid(), 0u);
  Build({{{"a/1", kA}, {"ro/1", kA}, {"ro/2", kA}, {"ro/3", kA}}, {{"b/x", kB}, {"c/x", kB}}});
  const fs::path ro = root / "ro", dest = tmp() / "read-only destination";
  fs::create_directories(dest);
  ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dest.c_str(), 0555), 0);
  struct Writable {
    fs::path a, b;
    ~Writable() {
      ::chmod(a.c_str(), 0755);
      ::chmod(b.c_str(), 0755);
    }
  } writable{ro, dest};
  const auto before = Snapshot(root);
  const RefusedCase cases[] = {
      {"trash", "ro/1", [&] { grid->DeleteSelected(true, true); }},
      {"move", "ro/2", [&] { grid->MoveSelected(P(tmp() / "moved"), true, nullptr, false); }},
      {"hard link", "ro/3", [&] { grid->ReplaceSelectedByLinks(lkHard); }},
      {"symbolic link", "ro/3", [&] { grid->ReplaceSelectedByLinks(lkSymbolic); }},
      {"shortcut", "ro/3", [&] { grid->ReplaceSelectedByLinks(lkShortcut); }},
      {"copy into a read-only folder", "c/x", [&] { grid->CopySelected(P(dest), true, nullptr); }},
      {"the folder", "ro/1", [&] { grid->DeleteFoldersOfSelected(); }},
  };
  for (const RefusedCase& k : cases) {
    SCOPED_TRACE(k.name);
    Select({k.item});
    k.run();
    WaitJob();
    ExpectStatus(k.item, 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Has(TakeBoxes(), 11496));
    EXPECT_EQ(Snapshot(root), before);
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(tmp() / "moved" / "2"));
  }
}

// Files the file system keeps as they are (chattr +i) fail each job with their code.
TEST_F(JobTest, ImmutableFilesFailEveryJobAndKeepTheirBytes) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting the immutable flag needs root";
  if (platform::FindOnPath("chattr").empty()) GTEST_SKIP() << "chattr (e2fsprogs) is not installed";
  Build({{{"a/1", kA}, {"b/1", kA}}, {{"c/x", kB}, {"d/x", kB}}});
  const fs::path locked = root / "b/1", lockedDest = tmp() / "immutable destination";
  fs::create_directories(lockedDest);
  if (platform::RunProcess({"chattr", "+i", locked.string()}) != 0)
    GTEST_SKIP() << "the file system of " << tmp() << " has no immutable flag";
  struct Unlock {
    std::vector<fs::path> paths;
    ~Unlock() {
      for (const fs::path& p : paths) platform::RunProcess({"chattr", "-i", p.string()});
    }
  } unlock{{locked}};
  ASSERT_EQ(platform::RunProcess({"chattr", "+i", lockedDest.string()}), 0);
  unlock.paths.push_back(lockedDest);
  const auto before = Snapshot(root);
  const RefusedCase cases[] = {
      {"trash", "b/1", [&] { grid->DeleteSelected(true, true); }},
      {"move", "b/1", [&] { grid->MoveSelected(P(tmp() / "moved"), true, nullptr, false); }},
      {"hard link", "b/1", [&] { grid->ReplaceSelectedByLinks(lkHard); }},
      {"symbolic link", "b/1", [&] { grid->ReplaceSelectedByLinks(lkSymbolic); }},
      {"shortcut", "b/1", [&] { grid->ReplaceSelectedByLinks(lkShortcut); }},
      {"copy into an immutable folder", "d/x", [&] { grid->CopySelected(P(lockedDest), true, nullptr); }},
      {"the folder", "b/1", [&] { grid->DeleteFoldersOfSelected(); }},
  };
  for (const RefusedCase& k : cases) {
    SCOPED_TRACE(k.name);
    Select({k.item});
    k.run();
    WaitJob();
    ExpectStatus(k.item, 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Has(TakeBoxes(), 11496));
    EXPECT_EQ(Snapshot(root), before);
    EXPECT_TRUE(fs::is_empty(lockedDest));
    EXPECT_FALSE(fs::exists(root / "b/1.TMP_LINK_ZKW"));
  }
  // Nothing of the refused trashings is left in the trash.
  const fs::path trash = userHome / ".local/share/Trash";
  EXPECT_TRUE(!fs::exists(trash / "files") || fs::is_empty(trash / "files"));
  EXPECT_TRUE(!fs::exists(trash / "info") || fs::is_empty(trash / "info"));
}

// On a file system of its own, a file goes to that file system's trash of this user, never
// into a trash folder another user owns; when only such a folder is there, the item fails.
TEST_F(JobTest, TrashFoldersOfOtherUsersAreNeverUsed) {
  {
    std::string skip;
    if (!InNamespaceOrRerun("JobTest.TrashFoldersOfOtherUsersAreNeverUsed", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  const struct passwd* other = ::getpwnam("nobody");
  ASSERT_NE(other, nullptr);
  const std::string uid = std::to_string(::geteuid());
  const fs::path v1 = root / "v1", v2 = root / "v2";
  for (const fs::path& v : {v1, v2}) {
    fs::create_directories(v);
    ASSERT_EQ(platform::RunProcess({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", v.string()}), 0);
  }
  // v1: the shared trash is there, but this user's folder in it is somebody else's.
  fs::create_directories(v1 / ".Trash" / uid);
  ASSERT_EQ(::chmod((v1 / ".Trash").c_str(), 01777), 0);
  ASSERT_EQ(::chown((v1 / ".Trash" / uid).c_str(), other->pw_uid, other->pw_gid), 0);
  ASSERT_EQ(::chmod((v1 / ".Trash" / uid).c_str(), 0700), 0);
  // v2: no shared trash, and the per-user trash folder of this user is somebody else's.
  fs::create_directories(v2 / (".Trash-" + uid));
  ASSERT_EQ(::chown((v2 / (".Trash-" + uid)).c_str(), other->pw_uid, other->pw_gid), 0);
  ASSERT_EQ(::chmod((v2 / (".Trash-" + uid)).c_str(), 0700), 0);
  Build({{{"a/1", kA}, {"v1/1", kA}, {"v2/1", kA}}});
  Select({"v1/1", "v2/1"});
  grid->DeleteSelected(true, true);
  WaitJob();
  ExpectStatus("v1/1", 3, 0);
  ExpectStatus("v2/1", 1, platform::ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Has(TakeBoxes(), 11496));
  EXPECT_EQ(ReadAll(v1 / (".Trash-" + uid) / "files/1"), kA);
  EXPECT_TRUE(fs::is_empty(v1 / ".Trash" / uid));
  EXPECT_EQ(ReadAll(v2 / "1"), kA);
  EXPECT_TRUE(fs::is_empty(v2 / (".Trash-" + uid)));
  EXPECT_EQ(ReadAll(root / "a/1"), kA);
  grid.reset();
  for (const fs::path& v : {v1, v2}) platform::RunProcess({"umount", v.string()});
}

// Type 2 never removes a mount point, the home folder or a place of the search; and a mount
// that vanished after the search leaves its items failed with their code.
TEST_F(JobTest, FolderDeletionKeepsMountPointsAndTheHomeAndAVanishedMountFailsItsItems) {
  {
    std::string skip;
    if (!InNamespaceOrRerun("JobTest.FolderDeletionKeepsMountPointsAndTheHomeAndAVanishedMountFailsItsItems",
                            skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  const fs::path mnt = root / "mnt", home = root / "h";
  fs::create_directories(mnt);
  ASSERT_EQ(platform::RunProcess({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt.string()}), 0);
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  ResetSystemFolderLocations();
  Build({{{"a/1", kA}, {"mnt/1", kA}, {"h/1", kA}, {"p/1", kA}}});
  world->Search->Sources = {P(root / "p")};
  const auto before = Snapshot(root);
  for (const char* item : {"mnt/1", "h/1", "p/1"}) {
    SCOPED_TRACE(item);
    Select({item});
    grid->DeleteFoldersOfSelected();
    WaitJob();
    ExpectStatus(item, 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Has(TakeBoxes(), 11496));
    EXPECT_EQ(Snapshot(root), before);
  }
  // The mount goes away: the file is not there any more, for each job.
  ASSERT_EQ(platform::RunProcess({"umount", mnt.string()}), 0);
  const RefusedCase gone[] = {
      {"trash", "mnt/1", [&] { grid->DeleteSelected(true, true); }},
      {"move", "mnt/1", [&] { grid->MoveSelected(P(tmp() / "moved"), true, nullptr, false); }},
      {"copy", "mnt/1", [&] { grid->CopySelected(P(tmp() / "copied"), true, nullptr); }},
      {"link", "mnt/1", [&] { grid->ReplaceSelectedByLinks(lkHard); }},
  };
  for (const RefusedCase& k : gone) {
    SCOPED_TRACE(k.name);
    Select({k.item});
    k.run();
    WaitJob();
    ExpectStatus(k.item, 1, platform::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(Has(TakeBoxes(), 11496));
  }
  EXPECT_TRUE(fs::is_empty(mnt));
  EXPECT_FALSE(fs::exists(tmp() / "moved" / "1"));
  EXPECT_FALSE(fs::exists(tmp() / "copied" / "1"));
  EXPECT_EQ(ReadAll(root / "a/1"), kA);
}

// A real window under a virtual X server after a delete in which one file had changed: the
// deleted items and the failed one as a person sees them.
TEST_F(JobTest, ScreenshotAfterAJobWithAFailedItemUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "results_grid_after_job_xvfb.png";
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  Build({{{"a/report.pdf", kA}, {"b/report.pdf", kA}, {"c/report (1).pdf", kA}},
         {{"a/notes.txt", kB}, {"b/notes.txt", kB}}});
  form->SetBounds(0, 0, 1000, 500);
  form->SetCaption(u"Results");
  Select({"b/report.pdf", "c/report (1).pdf", "b/notes.txt"});
  struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (root / "c/report (1).pdf").c_str(), t, 0);
  grid->DeleteSelected(true, true);
  WaitJob();
  ExpectStatus("c/report (1).pdf", 1, 1006);
  ExpectStatus("b/report.pdf", 3, 0);
  EXPECT_TRUE(Has(TakeBoxes(), 11496));
  form->Show();
  for (int i = 0; i < 30; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QPixmap pix = screen->grabWindow(form->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
}

TEST_F(JobTest, TheCopyOfALargeFileReportsItsProgress) {
  const std::string big(40u << 20, 'L');
  Build({{{"a/big.bin", big}, {"b/big.bin", big}}});
  const fs::path dst = tmp() / "out";
  fs::create_directories(dst);
  Select({"b/big.bin"});
  grid->CopySelected(P(dst), true, nullptr);
  WaitJob();
  platform::PumpMessagesFor(50);
  EXPECT_EQ(fs::file_size(dst / "big.bin"), big.size());
  ASSERT_GE(busyTab.filePercents.size(), 2u);
  EXPECT_TRUE(std::is_sorted(busyTab.filePercents.begin(), busyTab.filePercents.end()));
  EXPECT_EQ(busyTab.filePercents.back(), 100);
  EXPECT_LT(busyTab.filePercents.front(), 100);
}

// ---- jobs killed in the middle ---------------------------------------------------------------

// Items for every file below `dir`, as a search records them.
std::vector<std::unique_ptr<TScanItem>> ItemsBelow(const fs::path& dir) {
  std::vector<std::unique_ptr<TScanItem>> items;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    sFindData d;
    d.Attributes = 0x20;
    const uint64_t size = e.file_size();
    d.SizeHigh = uint32_t(size >> 32);
    d.SizeLow = uint32_t(size);
    d.FileName = P(e.path().filename());
    sFoundFile f;
    f.Folder = P(e.path().parent_path());
    f.FindData = &d;
    auto item = std::make_unique<TScanItem>(nullptr, f);
    item->CreateView(false);
    uint64_t lastWrite = 0;
    GetFileInfo(item->GetPathFilename(), nullptr, nullptr, nullptr, &lastWrite);
    item->Row.FileDate = lastWrite;
    item->LastWrite = lastWrite;
    items.push_back(std::move(item));
  }
  return items;
}

// One job of ZK_OP ("trash", "copy", "move") over every file below ZK_SRC into ZK_DST, in a
// process of its own; a byte on descriptor 3 when it starts. With ZK_DIE_MID_FILE the process
// kills itself inside the data of the first file it copies.
ZTEST_CHILD(JobUnderKill) {
  const std::string op = std::getenv("ZK_OP"), src = std::getenv("ZK_SRC");
  const char* d = std::getenv("ZK_DST");
  const std::string dst = d ? d : "";
  auto owned = ItemsBelow(src);
  sJobRequest r;
  for (auto& i : owned) r.Items.push_back(i.get());
  int32_t type = jtDeleteFiles;
  if (op == "trash") {
    r.RecycleBin = true;
  } else {
    type = op == "copy" ? jtCopy : jtMove;
    r.Destination = P(dst);
    for (TScanItem* item : r.Items) r.Targets.push_back(JobTargetOf(*item, P(dst), nullptr, false));
  }
  std::unique_ptr<ztest::FaultInjector> faults;
  if (std::getenv("ZK_DIE_MID_FILE")) {
    faults = std::make_unique<ztest::FaultInjector>();
    faults->Add({.call = ztest::Call::CopyRange, .nth = 2, .hook = [] { ::raise(SIGKILL); }});
    faults->Add({.call = ztest::Call::PWrite, .nth = 2, .hook = [] { ::raise(SIGKILL); }});
  }
  // ZK_DIE_AT_UNLINK=n: the process kills itself at its n-th removal of a file.
  if (const char* n = std::getenv("ZK_DIE_AT_UNLINK")) {
    faults = std::make_unique<ztest::FaultInjector>();
    faults->Add({.call = ztest::Call::Unlink, .nth = std::strtoull(n, nullptr, 10), .hook = [] { ::raise(SIGKILL); }});
  }
  if (::fcntl(3, F_GETFD) != -1) {
    const char c = 1;
    if (::write(3, &c, 1) != 1) return 3;
  }
  const sJobResult res = TJobTh::RunNow(type, r);
  // The end, for a parent still listening.
  ::signal(SIGPIPE, SIG_IGN);
  const char end = 2;
  if (::fcntl(3, F_GETFD) != -1 && ::write(3, &end, 1) != 1) {
  }
  return res.FailedItems == 0 ? 0 : 1;
}

// The bytes of file i of a kill round: most of 4 KiB, a few of 3 MiB, each its own.
std::string KillBytes(int i) {
  const size_t size = i % 50 == 7 ? (3u << 20) : 4096;
  std::string b(size, char('a' + i % 26));
  const std::string tag = "file " + std::to_string(i) + " ";
  for (size_t at = 0; at + tag.size() < size; at += 4096) b.replace(at, tag.size(), tag);
  return b;
}

constexpr int kKillFiles = 150;
std::string KillRel(int i) { return "d" + std::to_string(i / 40) + "/f" + std::to_string(i); }
std::string KillName(int i) { return "f" + std::to_string(i); }

struct sKillFigures {
  int rounds = 0, killedMidJob = 0, lost = 0, truncated = 0, twoPlaces = 0, maxTwoPlaces = 0, trashWithoutInfo = 0,
      temporariesLeft = 0;
};

// Runs the child; SIGKILL `afterUs` after it said its job starts (negative: never). The wait
// status; `tookUs`, the job's time; `midJob`, whether the kill came before the job's end.
int RunJobChild(const std::vector<std::string>& env, int64_t afterUs, int64_t* tookUs = nullptr,
                bool* midJob = nullptr) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const int pid = ztest::SpawnChild("JobUnderKill", env, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  const bool started = ::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1;
  const auto t0 = std::chrono::steady_clock::now();
  if (started && afterUs >= 0) {
    // A spin, not a sleep: the fast jobs take a few milliseconds.
    while (std::chrono::steady_clock::now() - t0 < std::chrono::microseconds(afterUs)) {
    }
    pollfd end{fds[0], POLLIN, 0};
    const bool ended = ::poll(&end, 1, 0) > 0;
    ::kill(pid, SIGKILL);
    if (midJob) *midJob = !ended;
  }
  if (started && tookUs) {
    pollfd end{fds[0], POLLIN, 0};
    if (::poll(&end, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1)
      *tookUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int CountTemporaries(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(".zk-", 0) == 0) ++n;
  return n;
}

// After a round: every file whole somewhere, nothing truncated under its name, the trash's files
// all described; moves counted in two places.
void CheckKillRound(const std::string& op, const fs::path& src, const fs::path& dst, const fs::path& trash,
                    sKillFigures& f) {
  std::map<std::string, std::string> trashed;  // original path -> bytes
  if (op == "trash" && fs::exists(trash / "files"))
    for (const auto& e : fs::directory_iterator(trash / "files")) {
      const fs::path info = trash / "info" / (e.path().filename().string() + ".trashinfo");
      if (!fs::exists(info)) {
        ++f.trashWithoutInfo;
        continue;
      }
      const std::string body = ReadAll(info);
      const size_t at = body.find("Path=");
      if (at != std::string::npos) trashed[body.substr(at + 5, body.find('\n', at) - at - 5)] = ReadAll(e.path());
    }
  int two = 0;
  for (int i = 0; i < kKillFiles; ++i) {
    const std::string bytes = KillBytes(i);
    const fs::path here = src / KillRel(i), there = dst / KillName(i);
    const bool inSrc = fs::exists(here);
    if (inSrc && ReadAll(here) != bytes) ++f.truncated;
    if (op == "trash") {
      const auto t = trashed.find(here.string());
      const bool inTrash = t != trashed.end();
      if (inTrash && t->second != bytes) ++f.truncated;
      if (!inSrc && !inTrash) ++f.lost;
      if (inSrc && inTrash) ++two;
      continue;
    }
    const bool inDst = fs::exists(there);
    if (inDst && ReadAll(there) != bytes) ++f.truncated;
    if (op == "copy") {
      if (!inSrc) ++f.lost;
    } else {
      if (!inSrc && !inDst) ++f.lost;
      if (inSrc && inDst) ++two;
    }
  }
  f.twoPlaces += two;
  f.maxTwoPlaces = std::max(f.maxTwoPlaces, two);
}

TEST_F(JobTest, KilledAtRandomMomentsJobsLoseNothing) {
  char pattern[] = "/dev/shm/zk-kill-XXXXXX";
  const bool haveShm = ::mkdtemp(pattern) != nullptr;
  const fs::path other = haveShm ? fs::path(pattern) : fs::path();
  // Removed however the test ends (a failed assertion returns early).
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removeOther(
      haveShm ? &other : nullptr, [](const fs::path* p) { fs::remove_all(*p); });
  const fs::path trash = userHome / ".local/share/Trash";
  struct Kind {
    const char* name;
    std::string op;
    fs::path dst;
  };
  std::vector<Kind> kinds = {{"trash", "trash", {}}, {"copy", "copy", tmp() / "dst"}, {"move", "move", tmp() / "dst"}};
  if (haveShm) kinds.push_back({"move to another file system", "move", other / "dst"});
  std::mt19937 rng(52);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const fs::path src = tmp() / "src";
    const auto remake = [&] {
      fs::remove_all(src);
      fs::remove_all(trash);
      if (!k.dst.empty()) {
        fs::remove_all(k.dst);
        fs::create_directories(k.dst);
      }
      for (int i = 0; i < kKillFiles; ++i) WriteAll(src / KillRel(i), KillBytes(i));
    };
    const std::vector<std::string> env = {"ZK_OP=" + k.op, "ZK_SRC=" + src.string(), "ZK_DST=" + k.dst.string()};
    // Whole runs first: how long the job takes (the shortest of three), and that it does
    // everything.
    int64_t took = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      remake();
      int64_t t = 0;
      const int whole = RunJobChild(env, -1, &t);
      ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << whole;
      took = std::min(took, t);
    }
    // 30 kills inside the job (a kill that comes after its end is a round more).
    sKillFigures f;
    sKillFigures next;  // after the start of the next job (over no file)
    const fs::path none = tmp() / "none";
    fs::create_directories(none);
    std::vector<std::string> nextEnv = env;
    nextEnv[1] = "ZK_SRC=" + none.string();
    while (f.killedMidJob < 30 && f.rounds < 120) {
      remake();
      const int64_t after = std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(took, 1))(rng);
      bool mid = false;
      RunJobChild(env, after, nullptr, &mid);
      ++f.rounds;
      if (mid) ++f.killedMidJob;
      // The job ran faster than the measured runs (a loaded machine's sync times vary): later
      // kills come sooner.
      else
        took = std::max<int64_t>(1, std::min(took, after) * 3 / 4);
      CheckKillRound(k.op, src, k.dst, trash, f);
      // What the kill left, once the next job has started.
      const int status = RunJobChild(nextEnv, -1);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      CheckKillRound(k.op, src, k.dst, trash, next);
      // A later whole job into the same folder leaves no temporary behind.
      if (!k.dst.empty()) {
        RunJobChild(env, -1);
        f.temporariesLeft += CountTemporaries(k.dst);
      }
    }
    std::printf("kill harness, %s: %d rounds, %d killed inside the job, lost %d, truncated %d, in two places %d (at most "
                "%d in a round), trash files without info %d, temporaries left %d\n",
                k.name, f.rounds, f.killedMidJob, f.lost, f.truncated, f.twoPlaces, f.maxTwoPlaces, f.trashWithoutInfo,
                f.temporariesLeft);
    std::printf("  once the next job has started: lost %d, truncated %d, in two places %d\n", next.lost,
                next.truncated, next.twoPlaces);
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(f.truncated, 0);
    EXPECT_EQ(f.trashWithoutInfo, 0);
    EXPECT_EQ(f.temporariesLeft, 0);
    EXPECT_EQ(f.killedMidJob, 30) << "the kills came too late to test anything";
    if (k.op == "trash" || (k.op == "move" && k.dst.string().rfind("/dev/shm", 0) != 0)) {
      EXPECT_EQ(f.twoPlaces, 0);
    }
    // Across file systems a source goes only once its copy's name is durable: a kill in between
    // leaves the file in both places, never in neither, and the next job finishes the move.
    EXPECT_EQ(next.lost, 0);
    EXPECT_EQ(next.truncated, 0);
    EXPECT_EQ(next.twoPlaces, 0);
  }
}

// A move across file systems killed after its copies have their names and before all of its
// sources are gone: the next job removes the sources whose copies hold the same bytes, and
// keeps a source changed since (then in two places, never in neither).
TEST_F(JobTest, AMoveKilledBeforeItsSourcesWentIsFinishedByTheNextJob) {
  char pattern[] = "/dev/shm/zk-finish-XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern, src = tmp() / "src", dst = other / "dst", none = tmp() / "none";
  struct Gone {
    fs::path path;
    ~Gone() { fs::remove_all(path); }
  } gone{other};
  fs::create_directories(none);
  for (const int dieAt : {1, 20}) {
    SCOPED_TRACE(dieAt);
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::create_directories(dst);
    for (int i = 0; i < kKillFiles; ++i) WriteAll(src / KillRel(i), KillBytes(i));
    const int status = RunJobChild({"ZK_OP=move", "ZK_SRC=" + src.string(), "ZK_DST=" + dst.string(),
                                    "ZK_DIE_AT_UNLINK=" + std::to_string(dieAt)},
                                   -1);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    int both = 0;
    for (int i = 0; i < kKillFiles; ++i) both += fs::exists(src / KillRel(i)) && fs::exists(dst / KillName(i));
    EXPECT_EQ(both, kKillFiles - (dieAt - 1)) << "killed between the copies' names and the sources' removal";
    // One source changes after the kill: its new bytes are no copy of what was moved.
    const int changed = kKillFiles - 1;
    WriteAll(src / KillRel(changed), "changed since");
    const int next = RunJobChild({"ZK_OP=move", "ZK_SRC=" + none.string(), "ZK_DST=" + dst.string()}, -1);
    ASSERT_TRUE(WIFEXITED(next) && WEXITSTATUS(next) == 0) << next;
    for (int i = 0; i < kKillFiles; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(fs::exists(dst / KillName(i)));
      EXPECT_EQ(ReadAll(dst / KillName(i)), KillBytes(i));
      if (i == changed)
        EXPECT_EQ(ReadAll(src / KillRel(i)), "changed since");
      else
        EXPECT_FALSE(fs::exists(src / KillRel(i)));
    }
    EXPECT_EQ(CountTemporaries(dst), 0);
    EXPECT_TRUE(fs::is_empty(home() / "data/moves")) << "the journal went with the finished moves";
  }
}

// A copy killed inside a file's data leaves no partial file, and a later copy into the same
// folder leaves no temporary: on a file system with unnamed files (the test's own) and on one
// without (FAT, in a private mount namespace).
void KilledCopyThenWholeCopy(const fs::path& src, const fs::path& dst) {
  fs::create_directories(dst);
  WriteAll(src / "big", std::string(20u << 20, 'k'));
  const std::vector<std::string> env = {"ZK_OP=copy", "ZK_SRC=" + src.string(), "ZK_DST=" + dst.string(),
                                        "ZK_DIE_MID_FILE=1"};
  const int status = RunJobChild(env, -1);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(fs::exists(dst / "big")) << "no partial file under the real name";
  const std::vector<std::string> whole = {"ZK_OP=copy", "ZK_SRC=" + src.string(), "ZK_DST=" + dst.string()};
  const int second = RunJobChild(whole, -1);
  ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << second;
  EXPECT_EQ(fs::file_size(dst / "big"), 20u << 20);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dst)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"big"});
}

TEST_F(JobTest, ACopyKilledMidFileLeavesNoTemporary) { KilledCopyThenWholeCopy(tmp() / "src", tmp() / "dst"); }

TEST_F(JobTest, ACopyKilledMidFileOnFatLeavesNoTemporaryAfterTheNextJob) {
  {
    std::string skip;
    if (!InNamespaceOrRerun("JobTest.ACopyKilledMidFileOnFatLeavesNoTemporaryAfterTheNextJob", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  const fs::path fat = tmp() / "fat", image = tmp() / "fat.img";
  fs::create_directories(fat);
  WriteAll(image, "");
  fs::resize_file(image, 64u << 20);
  ASSERT_EQ(platform::RunProcess({"mkfs.vfat", image.string()}), 0);
  if (KernelHasVfat())
    ASSERT_EQ(platform::RunProcess({"mount", "-o", "loop", image.string(), fat.string()}), 0);
  else if (!platform::FindOnPath("fusefat").empty())
    ASSERT_EQ(platform::RunProcess({"fusefat", "-o", "rw+", image.string(), fat.string()}), 0);
  else
    GTEST_SKIP() << "no FAT file system here";
  KilledCopyThenWholeCopy(tmp() / "src", fat / "dst");
  if (platform::RunProcess({"umount", fat.string()}) != 0) platform::RunProcess({"umount", "-l", fat.string()});
}

}  // namespace
