// The main window's creation steps, its window size and state, the crash-file report, the tree
// events and the ordered destruction.
#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/TimerEx.h"
#include "mainwindow/Hint.h"
#include "mainwindow/SensibilitySlider.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "platform/registry.h"
#include "startup/CrashFiles.h"
#include "startup/InitExe.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// "operation|description" of the numbered step entries.
std::vector<std::string> StepLines(const std::vector<Entry>& log) {
  // The whole text has to match: "Begin Step 11" is taken, while a text with anything before or
  // after it is not. The expression is static, so it is compiled only once.
  static const std::regex step(R"(^(Begin|End) Step (\d+|\(All steps finished\))$)");
  std::vector<std::string> out;
  for (const Entry& e : log)
    if (std::regex_match(e.desc, step)) out.push_back(e.fct + "|" + e.desc);
  return out;
}

// Gives the first match, or null when there is none. The pointer leads into the caller's vector,
// so callers keep the log in a local variable for as long as they use the entry.
const Entry* Find(const std::vector<Entry>& log, const std::string& fct, const std::string& desc) {
  for (const Entry& e : log)
    if (e.fct == fct && e.desc == desc) return &e;
  return nullptr;
}

}  // namespace

TEST_F(MainWindowTest, FirstStartStepsContinueTheCounterInOrder) {
  Make();
  // The list is compared as a whole, so order, nesting and numbers all count. Step 12 opens inside
  // step 11 and therefore ends first. A numbered step added to the creation shifts every later
  // number here and the final counter below.
  const std::vector<std::string> expected = {
      "RegistryLoadStep2|Begin Step 11",
      "RegistryLoadStep2|Begin Step 12",  // the reload of the defaults just written
      "RegistryLoadStep2|End Step 12",
      "RegistryLoadStep2|End Step 11",
      "MainCreate|Begin Step 13",  // identity cards
      "MainCreate|End Step 13",
      "PrepareWorkingDirectoryStep3|Begin Step 14",
      "PrepareWorkingDirectoryStep3|End Step 14",
      "MainCreate|Begin Step 15",  // device list
      "MainCreate|End Step 15",
      "MainCreate|Begin Step 16",  // tree control
      "MainCreate|End Step 16",
      "MainCreate|Begin Step 17",  // tree of places
      "MainCreate|End Step 17",
      "PrepareProfile|Begin Step 18",
      "PrepareProfile|End Step 18",
      "Init|Begin Step 19",  // the theme manager's own step
      "Init|End Step 19",
      "PrepareLogsStep2|Begin Step 20",
      "PrepareLogsStep2|End Step 20",
      "MainCreate|Begin Step (All steps finished)",
      "MainCreate|End Step (All steps finished)",
  };
  const auto log = Log();
  EXPECT_EQ(StepLines(log), expected);
  // The closing entry "(All steps finished)" carries no number and does not raise the counter,
  // which stays at the 20 of the last real step.
  EXPECT_EQ(StepCounter, 20);
  // The unnumbered entries between the steps.
  const Entry* crash = Find(log, "ManageCrashFiles", "Crash files defense:Off");
  ASSERT_NE(crash, nullptr);
  // With no crash behind it, the log entry holds the plain report, the same text that the window
  // shows in mExcludedFiles. After a crash a notice comes before it, see
  // CrashReportAfterAKilledRun.
  EXPECT_EQ(crash->dump, platform::ToUtf8(CrashFilesDefense->GetReport(false, 0)));
  EXPECT_EQ(form->mExcludedFiles->Text(), CrashFilesDefense->GetReport(false, 0));
  EXPECT_FALSE(form->cbCrashMode->Checked());
  const Entry* forced = Find(log, "MainCreate", "Force similarity");
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(forced->dump, "Empty list");
  EXPECT_NE(Find(log, "PrepareLogsStep2", "Computer"), nullptr);
  EXPECT_NE(Find(log, "PrepareLogsStep2", "Thumbnail windows cache"), nullptr);
  // The flag must be down once the window stands, even though this start had to write the
  // defaults.
  EXPECT_FALSE(RegistrySettings.DefaultsApplied);
}

// The first window writes the store, the second finds it. The reload nested in the first step then
// falls away, which leaves nine steps instead of ten.
TEST_F(MainWindowTest, LaterStartReadsTheStoreInOneStep) {
  Make();
  form.reset();
  // Both creations write to the same log. Starting at 40 gives the second one the numbers 41 to
  // 49, which can't be mistaken for the 11 to 20 of the first.
  StepCounter = 40;
  Make();
  const auto lines = StepLines(Log());
  std::vector<std::string> second;
  bool in = false;
  for (const std::string& l : lines) {
    // Collecting begins at the first step of the second creation and goes on to the end of the
    // log.
    if (l == "RegistryLoadStep2|Begin Step 41") in = true;
    if (in) second.push_back(l);
  }
  ASSERT_GE(second.size(), 2u);
  // The end follows directly on the beginning, so no second load ran inside this step.
  EXPECT_EQ(second[1], "RegistryLoadStep2|End Step 41");
  EXPECT_EQ(second[2], "MainCreate|Begin Step 42");
  // Steps 41 to 49, against 11 to 20 on a first start.
  EXPECT_EQ(StepCounter, 49);
}

TEST_F(MainWindowTest, StateAfterCreation) {
  Make();
  EXPECT_EQ(form->pcMain->ActivePage(), form->tsScanConfig);
  EXPECT_EQ(form->pcParams->ActivePage(), form->tsParamsGeneral);
  EXPECT_EQ(form->pcParamsExpert->ActivePage(), form->tsParamsExpert0);
  // The expert and service pages exist from the start, but their tabs are hidden.
  EXPECT_FALSE(form->tsParamsExpert->TabVisible());
  EXPECT_FALSE(form->tsDebug->TabVisible());
  EXPECT_FALSE(form->lVersionLang->Visible());
  EXPECT_FALSE(form->leDeleteCacheTooOldDays->Visible());
  EXPECT_EQ(form->bhHint->Delay(), 800);
  EXPECT_EQ(form->bhHint->HideAfter(), 4000);
  EXPECT_TRUE(form->KeyPreview());
  EXPECT_EQ(form->sgFiles->RowCount(), 1);
  EXPECT_EQ(form->eTrash->Text(), GetStorageDir());
  for (ui::TLabel* l : form->RolloverLabels()) EXPECT_TRUE(l->Transparent()) << platform::ToUtf8(l->Name());
  ASSERT_NE(form->ScanTimer, nullptr);
  // Creation makes the timer, but must not start it before there is a search.
  EXPECT_FALSE(form->ScanTimer->IsRunning());
  EXPECT_NE(CrashFilesDefense, nullptr);
  EXPECT_NE(DeviceList, nullptr);
  EXPECT_NE(DiskView, nullptr);
  // The searches show their hints in the program's one hint window.
  ASSERT_NE(fHint, nullptr);
  // The comparison goes through the interface type, because the interface part of the object can
  // lie at another address than the object itself.
  EXPECT_EQ(HintPopup, static_cast<IHintPopup*>(fHint));
  EXPECT_EQ(form->PopupMenus.size(), 8u);
  EXPECT_EQ(form->PopupMenus[0], form->pmFiles);
  EXPECT_EQ(form->PopupMenus[7], form->pmPathWildcards);

  // The six criteria lists: direct check boxes (switches) in screen order.
  auto names = [](const std::vector<ui::TControl*>& l) {
    std::vector<std::string> out;
    for (ui::TControl* c : l) out.push_back(platform::ToUtf8(c->Name()));
    return out;
  };
  EXPECT_EQ(names(form->CriteriaLists[0]), (std::vector<std::string>{"cbFileName", "cbFileExt", "cbFilePath",
                                                                     "cbFileDay", "cbFileDateTime", "cbFileSize"}));
  EXPECT_EQ(names(form->CriteriaLists[1]), (std::vector<std::string>{"cbAllFilesCRC"}));
  EXPECT_EQ(form->CriteriaLists[2].size(), 9u);
  EXPECT_EQ(form->CriteriaLists[3].size(), 7u);
  EXPECT_EQ(form->CriteriaLists[4].size(), 10u);
  EXPECT_EQ(names(form->CriteriaLists[5]), (std::vector<std::string>{"tsFilenameWildcards", "tsPathWildcards",
                                                                     "tsMinMaxFileDate", "tsMinMaxFileSize"}));

  // The message posted to itself is swallowed.
  EXPECT_EQ(form->Perform(WM_MainCreated, 123, 456), 0);
  // Delivers what the creation has posted while the window still exists.
  ui::Application->ProcessMessages();
}

// The list runs from 0 up to the smaller of processors and limit, which makes one item more than
// that number: 16 processors with a limit of 8 give 9 items, 4 with 8 give 5, 1 with 64 gives 2.
TEST_F(MainWindowTest, ThreadListFollowsProcessorsAndLimit) {
  struct Case {
    uint32_t processors;
    int32_t limit;
    int items;
  };
  for (const Case c : {Case{16, 8, 9}, Case{4, 8, 5}, Case{1, 64, 2}}) {
    // Captured by value, since c lives only for one round of the loop while the hook stays
    // installed. The hook and the limit have to be set before Make, which fills the list.
    MainWindowHooks.ProcessorCount = [c] { return c.processors; };
    RegistrySettings.NumMaxThreadsX64 = c.limit;
    Make();
    ASSERT_EQ(form->cbMaxThreads->Items()->Count(), c.items) << c.processors << "/" << c.limit;
    for (int i = 0; i < c.items; ++i) EXPECT_EQ(form->cbMaxThreads->Items()->Strings(i), IntToStr(i));
    EXPECT_EQ(form->cbMaxThreads->ItemIndex(), 0);
  }
}

TEST_F(MainWindowTest, StoredPlaceAndSize) {
  Make();
  // The size of a window made before this test stores any size is the measure for the cases below,
  // and also the minimum the window accepts.
  const int designW = form->Width(), designH = form->Height();
  EXPECT_EQ(form->MinWidth(), designW);
  EXPECT_EQ(form->MinHeight(), designH);
  EXPECT_LE(designW, 1014);

  // A stored height of -1 leaves the design height in place, while the stored width of 1000 opens
  // at 1014.
  RegistrySettings.AppliTop = RegistrySettings.AppliLeft = RegistrySettings.AppliHeight = -1;
  RegistrySettings.AppliWidth = 1000;
  Make();
  EXPECT_EQ(form->Width(), 1014);
  EXPECT_EQ(form->Height(), designH);

  // Both values lie below the minimum, so the window opens at its design size.
  RegistrySettings.AppliWidth = 300;
  RegistrySettings.AppliHeight = 200;
  Make();
  EXPECT_EQ(form->Width(), designW);
  EXPECT_EQ(form->Height(), designH);

  // Larger than the screen: limited to its free area, with a warning.
  MainWindowHooks.WorkArea = [] { return ui::Rect(0, 0, 1600, 900); };
  RegistrySettings.AppliWidth = 100000;
  RegistrySettings.AppliHeight = 100000;
  Make();
  EXPECT_EQ(form->Width(), 1600);
  EXPECT_EQ(form->Height(), 900);
  bool warned = false;
  // Only the beginning of the text is compared, so the entry may go on with further details.
  for (const Entry& e : Log()) warned |= e.desc.rfind("Window width limited to the screen", 0) == 0;
  EXPECT_TRUE(warned);
}

// -1 minimizes and 1 maximizes. 0 means normal, and so does a number outside the known values,
// such as 5. The state is set before Make because creation applies it.
TEST_F(MainWindowTest, CommandLineWindowState) {
  for (auto [state, expected] : {std::pair{-1, ui::wsMinimized}, std::pair{1, ui::wsMaximized},
                                 std::pair{0, ui::wsNormal}, std::pair{5, ui::wsNormal}}) {
    CmdLineOptions.WindowState = state;
    Make();
    EXPECT_EQ(form->WindowState(), expected) << state;
  }
}

TEST_F(MainWindowTest, CrashReportAfterAKilledRun) {
  {
    // The guard goes at the end of the block without a matching end of the scan, so its record of
    // the search stays behind. The window made afterwards finds it and takes it for a crash.
    TCrashFilesDefense guard;
    guard.ScanBegin(u"Mode=1 Paths=/data");  // never ended: the run was killed
  }
  RegistrySettings.NumAppliCr = 4;
  Make();
  EXPECT_EQ(RegistrySettings.NumAppliCr, 5);
  platform::Registry reg(platform::RegAccess::Read);
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\Stats"));
  // The raised count has to be in the registry already after creation, not only after a regular
  // close: 4 becomes 5 in memory and in the store.
  EXPECT_EQ(reg.ReadInteger(u"NumAppliCr"), 5);
  const auto log = Log();
  const Entry* e = Find(log, "ManageCrashFiles", "Crash files defense:On");
  ASSERT_NE(e, nullptr);
  // The order is fixed: the notice, the total, the parameters of the interrupted search, then the
  // normal report.
  const std::string expected = "\r\nAppli crash detected on last ZKW execution!\r\nTotal num appli crashes=5\r\n"
                               "Mode=1 Paths=/data\r\n\r\n" +
                               platform::ToUtf8(CrashFilesDefense->GetReport(false, 0));
  EXPECT_EQ(e->dump, expected);
  EXPECT_TRUE(form->cbCrashMode->Checked());
}

TEST_F(MainWindowTest, DestructorFreesInOrderAndTheLogClosesLast) {
  // A log of the start-up object's own, closed by its destructor.
  auto* own = new TLogs(3, false, U((tmp() / "own").string()), platform::FILETIME{});
  // The fixture's log is set aside, because the start-up object closes and frees the one that Logs
  // points to.
  TLogs* plain = Logs;
  Logs = own;
  InitExeObject = new TInitExe();
  Make();
  std::vector<std::string> order;
  std::vector<bool> logOpen;
  // Called with a name at each stage of the destruction. It also notes whether the log still
  // exists at that moment, which can't be told afterwards.
  MainWindowHooks.Destroying = [&](const char* what) {
    order.push_back(what);
    logOpen.push_back(Logs != nullptr);
  };
  form.reset();
  // The fixture's log is put back before the checks, so that it is in place again for the rest of
  // the test even if one of them ends it early.
  Logs = plain;
  EXPECT_EQ(order, (std::vector<std::string>{"ScanList", "ScanTimer", "DeviceList", "Lang", "DBLiteDesc", "ThemeManager",
                                             "MediaPlayer", "IdCards", "CodecIdCards", "AVcodecLibs", "TreeEx",
                                             "DiskView", "Taskbar", "CrashFilesDefense", "SensibilitySlider", "Lists",
                                             "InitExe", "Form"}));
  ASSERT_EQ(logOpen.size(), order.size());
  // Every stage except the last must still be able to write to the log. That includes "InitExe",
  // which is reported before the object is gone; only at "Form" is the log closed.
  for (size_t i = 0; i + 1 < logOpen.size(); ++i) EXPECT_TRUE(logOpen[i]) << order[i];
  EXPECT_FALSE(logOpen.back()) << "the start-up object closed the log";
  // The globals must be null after the destruction, so that a later test of the pointer does not
  // lead to a freed object.
  EXPECT_EQ(InitExeObject, nullptr);
  EXPECT_EQ(CrashFilesDefense, nullptr);
  EXPECT_EQ(DeviceList, nullptr);
  EXPECT_EQ(DiskView, nullptr);
  EXPECT_EQ(fMain, nullptr);
  // The closed log went into its archive.
  EXPECT_TRUE(fs::exists(tmp() / "own" / "Logs.zip"));
}
