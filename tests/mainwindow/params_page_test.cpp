// Handlers of the settings pages: the storage folder emptied into the trash and refused where it
// would reach the home, the working or a system folder; the border and mode settings that need
// the cache cleared; debug and crash modes; the expert tab.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "media/AudioFront.h"
#include "media/VideoPlan.h"
#include "platform/registry.h"
#include "platform/fsutil.h"
#include "startup/CrashFiles.h"
#include "tests/common/unprivileged_rerun.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// Drives the settings page through its own controls and handlers and checks the form, the disk,
// the settings record and the media layer afterwards. SetUp points the data folder into the test's
// temporary folder, so what is trashed lands there, and rebuilds the form with a known language,
// since the message texts are compared literally. Answer has to run before an action that opens
// message boxes: it installs the hook that closes them and gathers their texts in order. The tests
// of stored settings destroy the form, save, blank the record, load it again and make a new form,
// which stands for a restart.
class ParamsPageTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    dataEnv_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (tmp() / "data").string());
    fs::create_directories(tmp() / "data");
    ResetSystemFolderLocations();
    form.reset();
    // The old form is gone before the language changes and the new one is made after it, so no
    // form lives across the switch.
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    ASSERT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang);
    Make();
  }
  // The hook captures this fixture, so it is cleared before anything is taken down. The form goes
  // while the data folder still points into the temporary folder, and the environment is put back
  // after that.
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    form.reset();
    dataEnv_.reset();
    MainWindowTest::TearDown();
  }
  // One call serves a whole run of boxes: a question, recognised by its visible Yes button, gets
  // the given answer, while a plain notice gets OK. The hook stays installed until the next call,
  // which also empties the texts, so the counts checked later belong to the latest action alone.
  void Answer(ui::TModalResult answer) {
    texts.clear();
    ui::Application->OnModalShown = [this, answer](ui::TForm* f) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(f)) {
        texts.push_back(platform::ToUtf8(box->lMessage->Caption()));
        box->SetModalResult(box->bYes->Visible() ? answer : ui::mrOk);
      }
    };
  }
  std::vector<std::string> texts;

 private:
  std::unique_ptr<ScopedEnv> dataEnv_;
};

TEST_F(ParamsPageTest, StorageFolderRefusals) {
  const fs::path home = Home();
  std::ofstream(home / "precious.txt") << "keep";
  fs::create_symlink(home, tmp() / "link-to-home");
  // The working folder is created with a file in it, so its refusal, and that of its parent,
  // cannot be put down to a missing folder.
  const fs::path working(platform::ToUtf8(GetWorkingDir()));
  fs::create_directories(working);
  std::ofstream(working / "state") << "keep";
  const std::string cases[] = {
      "",                                   // empty field
      "/",                                  // the root
      "relative/folder",                    // not absolute
      home.string(),                        // the home folder
      (tmp() / "link-to-home").string(),    // a link to it
      working.parent_path().string(),       // a parent of the working folder
      working.string(),                     // the working folder
      "/proc",                              // a mount point
      "/usr",                               // a system folder
      (tmp() / "missing").string(),         // no such folder
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    form->eTrash->SetText(platform::FromUtf8(c));
    Answer(ui::mrYes);
    form->bTrashEmpty->Click();
    // The question comes before the check of the folder, so each refusal takes three boxes: the
    // question, the reason, the end notice. It is an ASSERT because the lines below index the
    // texts.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Do you really want to delete the files in the storage folder?");
    // The path is quoted just as it was typed, even when empty: the first case expects two
    // quotation marks with nothing between them.
    EXPECT_EQ(texts[1], "Cannot find \"" + c + "\" the storage folder.");
    EXPECT_EQ(texts[2], "Operation terminated.");
  }
  EXPECT_TRUE(fs::exists(home / "precious.txt"));
  EXPECT_TRUE(fs::exists(working / "state"));
  // The trash folder itself was not even created, which shows that no case moved a file before it
  // was refused.
  EXPECT_FALSE(fs::exists(tmp() / "data" / "Trash" / "files"));
}

// Files from nested folders end up side by side in the trash, so the names used here are all
// different and can be looked up without their folders.
TEST_F(ParamsPageTest, StorageFolderGoesToTheTrash) {
  const fs::path store = tmp() / "store";
  fs::create_directories(store / "sub" / "deeper");
  std::ofstream(store / "a.jpg") << "a";
  std::ofstream(store / "name with 'quotes' and blanks.txt") << "b";
  std::ofstream(store / "sub" / "c.png") << "c";
  std::ofstream(store / "sub" / "deeper" / "d.png") << "d";
  std::ofstream(tmp() / "outside.txt") << "o";
  // The link is to be trashed as an entry of its own. Following it would take away a file outside
  // the storage folder, which is why outside.txt is checked at the end.
  fs::create_symlink(tmp() / "outside.txt", store / "link");
  form->eTrash->SetText(platform::FromUtf8(store.string()));
  // Answer No: nothing happens.
  Answer(ui::mrNo);
  form->bTrashEmpty->Click();
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_TRUE(fs::exists(store / "a.jpg"));
  Answer(ui::mrYes);
  form->bTrashEmpty->Click();
  // Two boxes mean a full success: the question and the end notice, with no message about entries
  // left behind between them.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "Operation terminated.");
  // The storage folder itself stays, emptied of its subfolders too.
  EXPECT_TRUE(fs::is_directory(store));
  EXPECT_TRUE(fs::is_empty(store));
  EXPECT_TRUE(fs::exists(tmp() / "outside.txt"));
  std::set<std::string> trashed;
  // The iterator does not descend, so c.png and d.png are found just because they were moved
  // singly and not inside "sub".
  for (const auto& e : fs::directory_iterator(tmp() / "data" / "Trash" / "files")) trashed.insert(e.path().filename());
  for (const char* n : {"a.jpg", "name with 'quotes' and blanks.txt", "c.png", "d.png", "link"})
    EXPECT_EQ(trashed.count(n), 1u) << n;
  // The desktop trash convention pairs each trashed file with an info record of the same name plus
  // .trashinfo; file managers need it to restore the file.
  EXPECT_TRUE(fs::exists(tmp() / "data" / "Trash" / "info" / "a.jpg.trashinfo"));
}

TEST_F(ParamsPageTest, StorageFolderEntriesThatCannotBeTrashedStayAndAreCounted) {
  {
    std::string skip;
    // Root ignores permission bits, so the locked folder would not resist it. When the helper
    // returns false, a filled reason skips the test and an empty one ends it here.
    if (!ztest::UnprivilegedOrRerun(tmp() / "unprivileged", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  ASSERT_NE(::geteuid(), 0u);
  const fs::path store = tmp() / "store";
  fs::create_directories(store / "locked");
  std::ofstream(store / "locked" / "x") << "x";
  std::ofstream(store / "free") << "f";
  // Reading and entering are allowed but writing is not: "x" can be listed, yet it cannot be moved
  // out, because that changes the folder that holds it.
  fs::permissions(store / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  form->eTrash->SetText(platform::FromUtf8(store.string()));
  Answer(ui::mrYes);
  form->bTrashEmpty->Click();
  // Write access returns before the first ASSERT, which could leave the test early and keep a
  // folder that cannot be cleaned up.
  fs::permissions(store / "locked", fs::perms::owner_all);
  ASSERT_EQ(texts.size(), 3u);
  // Two entries stay: "x" and the folder "locked", which still holds it. The test looks just for
  // the digit, not for the whole sentence.
  EXPECT_NE(texts[1].find("2"), std::string::npos) << texts[1];
  EXPECT_TRUE(fs::exists(store / "locked" / "x"));
  EXPECT_FALSE(fs::exists(store / "free"));
}

// The value is clamped before it is compared with the one held on entry. Typing 30 over 10 gives
// 25, which differs, so the question comes; No puts 10 back. Typing 99 over 25 also gives 25, so
// nothing is asked. An empty field counts as 0.
TEST_F(ParamsPageTest, BorderValueClampsAndAsksOnlyOnAChange) {
  struct Case {
    const char* start;
    const char* typed;
    ui::TModalResult answer;
    const char* shown;
    size_t questions;
  } cases[] = {
      {"10", "30", ui::mrYes, "25", 1},
      {"10", "30", ui::mrNo, "10", 1},
      {"10", "", ui::mrYes, "0", 1},
      {"10", "10", ui::mrYes, "10", 0},
      {"25", "99", ui::mrYes, "25", 0},  // clamped back to the value on entry
      {"0", "", ui::mrYes, "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " -> " + c.typed);
    form->leImageMargin100Value->SetText(platform::FromUtf8(c.start));
    // No real focus is involved, so the enter handler is called by hand. It notes the value that
    // the edit is compared with, and so has to run after the start text is set and before the
    // typed one.
    form->leImageMargin100Value->OnEnter(form->leImageMargin100Value);
    form->leImageMargin100Value->SetText(platform::FromUtf8(c.typed));
    Answer(c.answer);
    uint16_t key = 0;
    form->leImageMargin100Value->OnKeyUp(form->leImageMargin100Value, key, 0);
    EXPECT_EQ(platform::ToUtf8(form->leImageMargin100Value->Text()), c.shown);
    ASSERT_EQ(texts.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(texts[0], "This action requires clearing the cache.\r\n\r\nDo you really want to continue?");
    }
  }
}

TEST_F(ParamsPageTest, ModeListsAskOnlyWhenTheChoiceChanges) {
  for (ui::TComboBox* c : {form->cbImageMargin100Mode, form->cbVideoAnalysisMode}) {
    SCOPED_TRACE(platform::ToUtf8(c->Name()));
    // The index is set before the enter handler runs, so 0 becomes the choice to compare with and
    // to return to after No.
    c->SetItemIndex(0);
    c->OnEnter(c);
    Answer(ui::mrYes);
    c->OnChange(c);  // the same item
    EXPECT_TRUE(texts.empty());
    c->SetItemIndex(1);
    Answer(ui::mrNo);
    c->OnChange(c);
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(c->ItemIndex(), 0);
    c->SetItemIndex(1);
    Answer(ui::mrYes);
    c->OnChange(c);
    EXPECT_EQ(c->ItemIndex(), 1);
    // After Yes the accepted index is in the Tag as well as in the list, so both agree.
    EXPECT_EQ(c->Tag(), 1);
  }
}

TEST_F(ParamsPageTest, DebugCrashLogAndExpertSwitches) {
  // Debug mode carries the log level and crash mode with it, both ways: on gives level 3 and crash
  // mode, off gives level 2 and none. The two boxes tested next each move one of these alone.
  form->cbDebugMode->SetChecked(true);
  EXPECT_EQ(Logs->Level(), 3);
  EXPECT_TRUE(CrashFilesDefense->CrashMode());
  EXPECT_TRUE(form->DebugModeFlag);
  form->cbDebugMode->SetChecked(false);
  EXPECT_EQ(Logs->Level(), 2);
  EXPECT_FALSE(CrashFilesDefense->CrashMode());
  EXPECT_FALSE(form->DebugModeFlag);
  form->cbCrashMode->SetChecked(true);
  EXPECT_TRUE(CrashFilesDefense->CrashMode());
  form->cbCrashMode->SetChecked(false);
  EXPECT_FALSE(CrashFilesDefense->CrashMode());
  form->cbLogLevel3->SetChecked(true);
  EXPECT_EQ(Logs->Level(), 3);
  form->cbLogLevel3->SetChecked(false);
  EXPECT_EQ(Logs->Level(), 2);

  form->pcParams->SetActivePage(form->tsParamsGeneral);
  form->cbShowParamsExpert->SetChecked(true);
  EXPECT_TRUE(form->tsParamsExpert->TabVisible());
  EXPECT_EQ(form->pcParams->ActivePage(), form->tsParamsExpert);
  // Another page is brought forward before the expert tab is hidden, to show that hiding it leaves
  // the user's current page alone.
  form->pcParams->SetActivePage(form->tsParamsSearch);
  form->cbShowParamsExpert->SetChecked(false);
  EXPECT_FALSE(form->tsParamsExpert->TabVisible());
  EXPECT_EQ(form->pcParams->ActivePage(), form->tsParamsSearch);

  // Setting the text is enough to update the number. Text that is no number gives 0 instead of
  // keeping the former -42.
  form->leMagNum->SetText(u"-42");
  EXPECT_EQ(form->ServiceNumber, -42);
  form->leMagNum->SetText(u"x");
  EXPECT_EQ(form->ServiceNumber, 0);
}

TEST_F(ParamsPageTest, FullResetOnlyAfterYes) {
  // The box is flipped away from its starting state, so a reset shows as a flip back. After No it
  // must still hold the flipped state.
  form->cbShowHint->SetChecked(!form->cbShowHint->Checked());
  const bool changed = form->cbShowHint->Checked();
  Answer(ui::mrNo);
  form->bParamsDefaultLowLevel->Click();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Do you really want to reinitialize all the parameters of Zelkora?");
  EXPECT_EQ(form->cbShowHint->Checked(), changed);
  Answer(ui::mrYes);
  form->bParamsDefaultLowLevel->Click();
  EXPECT_NE(form->cbShowHint->Checked(), changed);
}

// The video plan, the stripe and the audio excerpt settings stored in the settings key reach the
// media layer when the program starts, and their defaults when the settings are reset.
TEST_F(ParamsPageTest, MediaTunablesReachTheMediaLayerAtStartAndOnReset) {
  form.reset();
  int32_t step = 10;
  // The program's own save comes first, and the values below are then written over it in the
  // registry, at the places the loader reads.
  RegistrySaveStep1(step);
  const UnicodeString key = u"\\" + GetRegistryKey();
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(key + u"\\Scan\\Video", false));
    reg.WriteInteger(u"SPRS", 2500);
    reg.WriteInteger(u"S0ND", 50000);
    ASSERT_TRUE(reg.OpenKey(key + u"\\Scan\\CellHint", false));
    reg.WriteInteger(u"VideoStripeHeight", 90);
    reg.WriteInteger(u"VideoStripeHamDist", 5);
    ASSERT_TRUE(reg.OpenKey(key + u"\\Scan", false));
    reg.WriteInteger(u"IPCMD", 9000);
  }
  // The record is blanked before loading, so the values checked below can come from the registry
  // alone.
  RegistrySettings = TRegistrySettings{};
  RegistryLoadStep1(step);
  Make();
  EXPECT_EQ(VideoPlanSettings().SPRS, 2500);
  EXPECT_EQ(VideoStripeSettings().Height, 90);
  EXPECT_EQ(VideoStripeSettings().HamDist, 5);
  EXPECT_EQ(WaveExcerptMs(), 9000);
  // A ten-minute video is sampled every 2.5 s from 50 s on.
  const sVideoSamplingPlan plan = MakeVideoSamplingPlan(600000);
  EXPECT_EQ(plan.Section[0].StepMs, 2500u);
  EXPECT_EQ(plan.Section[0].StartMs, 50000u);
  // The defaults reach the media layer on the click itself, without a new form.
  form->bParamsDefault->Click();
  EXPECT_EQ(VideoPlanSettings().SPRS, 1000);
  EXPECT_EQ(VideoPlanSettings().S0ND, 95000);
  EXPECT_EQ(VideoStripeSettings().Height, 60);
  EXPECT_EQ(VideoStripeSettings().HamDist, 12);
  EXPECT_EQ(WaveExcerptMs(), 15000);
  // These settings are globals that outlive the form, so they are put back for the tests that run
  // later in the same process.
  VideoPlanSettings() = sVideoPlanSettings{};
  VideoStripeSettings() = sVideoStripeSettings{};
  WaveExcerptMs() = 15000;
}

// A theme chosen in the list is kept in the settings record, so the next start shows it.
TEST_F(ParamsPageTest, AChosenThemeIsStoredAndOpensTheNextStart) {
  // The shipped themes, as the first start unpacks them.
  ASSERT_FALSE(InstallLib(platform::FromUtf8((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                          AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
  // The theme list is filled while the form is built, so the form is made again whenever the
  // themes folder has changed.
  Make();
  if (form->cbThemes->Items()->Count() == 0) GTEST_SKIP() << "no theme installed";
  if (form->cbThemes->Items()->Count() < 2) {
    // A second theme: a copy of the first under another name.
    const fs::path dir(platform::ToNativeName(ThemesFolder()));
    const std::string first = platform::ToNativeName(form->cbThemes->Items()->Strings(0));
    fs::copy(dir / first, dir / (first + " Copy"), fs::copy_options::recursive);
    Make();
    ASSERT_EQ(form->cbThemes->Items()->Count(), 2);
  }
  // Picks an entry that is not the current one, so the selection is a real change; with nothing
  // selected (-1) it takes entry 0.
  const int other = form->cbThemes->ItemIndex() == 0 ? 1 : 0;
  const UnicodeString name = form->cbThemes->Items()->Strings(other);
  form->cbThemes->SelectByUser(other);
  EXPECT_EQ(RegistrySettings.Theme, name);
  form.reset();
  int32_t step = 10;
  RegistrySaveStep1(step);
  // Blanking the record leaves the saved settings as the sole source of the theme's name.
  RegistrySettings = TRegistrySettings{};
  RegistryLoadStep1(step);
  Make();
  // Checked first because an index of -1, nothing selected, must not be used to read the list
  // below.
  ASSERT_GE(form->cbThemes->ItemIndex(), 0);
  EXPECT_EQ(form->cbThemes->Items()->Strings(form->cbThemes->ItemIndex()), name);
}

}  // namespace
