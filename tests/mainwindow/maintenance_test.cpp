// Cache and excluded-files maintenance: the questions, the lists each command clears, the cache
// and temporary folders emptied with the instance lock kept, and black-listing through the dialog.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/DBLiteCache.h"
#include "scan/ForceSimilarity.h"
#include "startup/CrashFiles.h"
#include "ui/Dialogs.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// Drives the form through its own buttons and menu items while one modal hook stands in for the
// user. The hook fills `texts` and `dialogs`, and these are not reset between steps, so a test
// either clears `texts` itself or counts on from the earlier total.
class MaintenanceTest : public MainWindowTest {
 protected:
  // The hook captures this fixture, so it is dropped before the base class takes the form down.
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    MainWindowTest::TearDown();
  }
  // The old form goes first and the new one is built only once Lang holds the loaded texts,
  // because the tests compare message boxes with exact English sentences.
  void MakeWithTexts() {
    form.reset();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    ASSERT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang);
    Make();
  }
  // Message boxes get `answer`; the file dialog gets `files` (none: cancelled).
  void Answer(ui::TModalResult answer, std::vector<UnicodeString> files = {}) {
    // `answer` and `files` are captured by value: the hook runs later, from inside a click, when
    // the arguments of this call are gone. Each call replaces the previous hook.
    ui::Application->OnModalShown = [this, answer, files](ui::TForm* f) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(f)) {
        texts.push_back(platform::ToUtf8(box->lMessage->Caption()));
        box->SetModalResult(answer);
      } else if (auto* d = dynamic_cast<ui::TOpenDialog*>(f)) {
        ++dialogs;
        EXPECT_TRUE(d->MultiSelect());
        EXPECT_EQ(d->FileName(), u"*.*");
        // An empty list cancels the file dialog whatever `answer` says; `answer` reaches message
        // boxes only.
        if (files.empty()) {
          d->SetModalResult(ui::mrCancel);
        } else {
          d->SetFiles(files);
          d->SetModalResult(ui::mrOk);
        }
      }
    };
  }
  // Reads what the form shows, not the lists behind it, so a change made directly on
  // CrashFilesDefense appears here only after the form refreshes.
  std::string Memo() const { return platform::ToUtf8(form->mExcludedFiles->Text()); }
  // `name` may hold a subfolder, as in "sub/B Two.PNG"; the missing parents are created first,
  // since ofstream creates no folders.
  UnicodeString PlantFile(const char* name) {
    const fs::path p = tmp() / "files" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "data";
    return platform::FromUtf8(p.string());
  }
  std::vector<std::string> texts;
  int dialogs = 0;
};

TEST_F(MaintenanceTest, EachClearCommandClearsItsListsOnlyAfterYes) {
  MakeWithTexts();
  const UnicodeString crash = PlantFile("crash.bin"), processing = PlantFile("processing.bin"),
                      black = PlantFile("Black List.bin");
  // The entries go straight into the lists, past the form, hence the explicit refresh before the
  // memo is read.
  auto plant = [&] {
    CrashFilesDefense->AddCrashFile(crash);
    CrashFilesDefense->AddProcessingFile(processing, true);
    CrashFilesDefense->AddBlackListFile(black);
    form->RefreshExcludedFiles();
  };
  // The three flags tell which entries must still be in the memo after Yes. For "crash only" they
  // are false, true, true: crash.bin is gone, processing.bin and Black List.bin stay.
  struct Case {
    const char* name;
    std::function<void()> run;
    bool crashStays, processingStays, blackStays;
  } cases[] = {
      {"crash only", [&] { form->miExcludedFilesClearCrashOnly->Click(); }, false, true, true},
      {"processing only", [&] { form->miExcludedFilesClearProcessingOnly->Click(); }, true, false, true},
      {"black list only", [&] { form->miExcludedFilesClearBlackListOnly->Click(); }, true, true, false},
      {"all by the button", [&] { form->bClearExcludedFiles->Click(); }, false, false, false},
      {"all by the cache menu", [&] { form->miClearCacheExcludedFiles->Click(); }, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant();
    texts.clear();
    Answer(ui::mrNo);
    c.run();
    // Exactly one question per command, also for those that clear all the lists; the assertion
    // also guards the index below.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Do you confirm this operation?");
    EXPECT_NE(Memo().find("crash.bin"), std::string::npos);
    EXPECT_NE(Memo().find("processing.bin"), std::string::npos);
    EXPECT_NE(Memo().find("Black List.bin"), std::string::npos);
    Answer(ui::mrYes);
    c.run();
    EXPECT_EQ(Memo().find("crash.bin") != std::string::npos, c.crashStays) << Memo();
    EXPECT_EQ(Memo().find("processing.bin") != std::string::npos, c.processingStays);
    EXPECT_EQ(Memo().find("Black List.bin") != std::string::npos, c.blackStays);
    // The lists outlive the click, so whatever this case kept is dropped before the next one
    // plants its entries.
    CrashFilesDefense->ClearLists(7);
  }
}

TEST_F(MaintenanceTest, BlackListingThroughTheDialog) {
  MakeWithTexts();
  const std::vector<UnicodeString> files = {PlantFile("A.jpg"), PlantFile("sub/B Two.PNG"), PlantFile("c.txt")};
  Answer(ui::mrOk, files);
  form->bExcludedFilesAdd2BlackList->Click();
  EXPECT_EQ(dialogs, 1);
  const std::string memo = Memo();
  for (const UnicodeString& f : files) EXPECT_NE(memo.find(platform::ToUtf8(f)), std::string::npos) << memo;
  // The memo is only a view; this asks the lists themselves.
  for (const UnicodeString& f : files) EXPECT_TRUE(CrashFilesDefense->IsListed(f));
  // Cancelling refreshes the memo only (here it shows a list cleared behind its back).
  CrashFilesDefense->ClearLists(4);
  // With no files given, the dialog is cancelled in spite of mrOk.
  Answer(ui::mrOk);
  form->bExcludedFilesAdd2BlackList->Click();
  EXPECT_EQ(dialogs, 2);
  // A.jpg vanishes from the memo although nothing was picked, which shows that the cancelled path
  // refreshes too.
  EXPECT_EQ(Memo().find("A.jpg"), std::string::npos);
  EXPECT_TRUE(texts.empty());
}

// PrepareEngine is not called here, so no cache database has been started for this window.
TEST_F(MaintenanceTest, ClearAllWithTheDatabaseNotReadyStillClearsTheLists) {
  MakeWithTexts();
  CrashFilesDefense->AddBlackListFile(PlantFile("x.bin"));
  const fs::path cache(platform::ToUtf8(GetCacheDir()));
  fs::create_directories(cache / "THUMB/Image");
  std::ofstream(cache / "THUMB/Image/keep") << "k";
  Answer(ui::mrYes);
  form->bClearCacheAll->Click();
  // The question, then the database's warning; no second question for the lists.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Do you confirm this operation?");
  // The thumbnail survives the Yes: with the database not ready the cache folders are left alone,
  // while the excluded files are still cleared.
  EXPECT_TRUE(fs::exists(cache / "THUMB/Image/keep"));
  EXPECT_EQ(Memo().find("x.bin"), std::string::npos);
  // Answer No: nothing at all.
  CrashFilesDefense->AddBlackListFile(PlantFile("y.bin"));
  texts.clear();
  Answer(ui::mrNo);
  form->bClearCacheAll->Click();
  EXPECT_EQ(texts.size(), 1u);
  // Asks the list and not the memo, as y.bin was added behind the form's back and No gives no
  // reason to refresh.
  EXPECT_TRUE(CrashFilesDefense->IsListed(platform::FromUtf8((tmp() / "files" / "y.bin").string())));
}

TEST_F(MaintenanceTest, ConfirmCacheClearingAsksTheTwoTexts) {
  MakeWithTexts();
  Answer(ui::mrYes);
  EXPECT_TRUE(form->ConfirmCacheClearing());
  Answer(ui::mrNo);
  EXPECT_FALSE(form->ConfirmCacheClearing());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "This action requires clearing the cache.\r\n\r\nDo you really want to continue?");
}

// Unset variables for the scope, restored afterwards.
class ScopedUnset {
 public:
  // Only the pointer is kept, so `name` must outlive the object; the callers pass literals.
  explicit ScopedUnset(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) had_ = true, old_ = v;
    ::unsetenv(name);
  }
  ~ScopedUnset() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST_F(MaintenanceTest, ClearCacheDbLiteEmptiesTheFoldersAndKeepsTheLockHeld) {
  // Without a runtime folder the lock lives in the temporary folder itself.
  ScopedUnset noHome("ZELKORA_HOME"), noRuntime("XDG_RUNTIME_DIR");
  ScopedEnv tmpdir("TMPDIR", (tmp() / "systmp").string());
  ScopedEnv data("XDG_DATA_HOME", (tmp() / "data").string());
  fs::create_directories(tmp() / "systmp");
  const fs::path temp(platform::ToUtf8(GetTempDir()));
  const fs::path cache(platform::ToUtf8(GetCacheDir()));
  // Checked before anything is deleted: the folder about to be emptied must lie in the test's own
  // tree.
  ASSERT_EQ(temp.parent_path(), tmp() / "systmp");
  fs::create_directories(temp / "unpacked/deep");
  std::ofstream(temp / "unpacked/deep/f") << "x";
  std::ofstream(temp / "loose") << "x";
  const int lock = ::open((temp / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // Files at several depths, plus "odd", a folder that is not among those expected back
  // afterwards.
  for (const char* p : {"THUMB/Image/0A/t", "THUMB/Video/v", "THUMB/Audio/a", "Player/p", "ZIP/z", "WPD/w", "odd/o"}) {
    fs::create_directories((cache / p).parent_path());
    std::ofstream(cache / p) << "x";
  }
  ClearCacheDbLite();
  for (const char* d : {"THUMB", "THUMB/Image", "THUMB/Video", "THUMB/Audio", "Player"}) {
    EXPECT_TRUE(fs::is_directory(cache / d)) << d;
  }
  // Folders may remain, but no regular file at any depth.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(cache)) files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
  EXPECT_FALSE(fs::exists(cache / "odd"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"instance.lock"});
  // The lock is still the one held: a second taker is refused.
  const int other = ::open((temp / "instance.lock").c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // flock belongs to the open file description, so a second open conflicts even within one
  // process. Had the file been deleted and created again, the new one would carry no lock and this
  // call would succeed.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(lock);
}

}  // namespace
