// Closing the main window: the question before results are lost, the closing flag, the options
// saved and the cache folders purged by size and age.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "platform/instance.h"
#include "platform/registry.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// Closes the main window under different conditions and runs its cache purge on planted files. The
// close tests install an answer for message boxes through Answer, call Close on the form and then
// compare the box count, the closing flag, the stored options and the log. The purge tests put
// files of a chosen size and age into the cache folder with Plant, call PurgeFilesInCache directly
// and look at what is left. The log keeps growing within a test, so the entries of one step are
// counted from a mark taken just before it.
class CloseTest : public MainWindowTest {
 protected:
  // The hook and the termination request outlive the test object. The hook holds a pointer to this
  // fixture, so it has to go before the fixture does, or a modal form of a later test would call
  // into a destroyed object.
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    platform::ClearTerminationRequest();
    MainWindowTest::TearDown();
  }
  // Answers every message box with `answer` and counts them.
  void Answer(ui::TModalResult answer) {
    // Only message boxes are answered; other modal forms pass through untouched. Each call
    // replaces the previous hook, so the answer can change between two closes of the same window.
    ui::Application->OnModalShown = [this, answer](ui::TForm* f) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(f)) {
        ++boxes;
        lastText = platform::ToUtf8(box->lMessage->Caption());
        box->SetModalResult(answer);
      }
    };
  }
  // The form with the shipped texts (its destructor frees them).
  void MakeWithTexts() {
    // The old form has to go before the new texts are stored. Its destructor frees what Lang
    // points to, so resetting it later would free the object just made.
    form.reset();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    ASSERT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang);
    Make();
  }
  // The index of the next entry to be written, so a loop from here sees only what follows.
  size_t LogMark() const { return Log().size(); }
  int boxes = 0;
  std::string lastText;
  int closedAll = 0;
};

// Where no box is expected although the window closes, the answer is still mrNo. A question asked
// by mistake would then keep the window open and fail the case twice, by the count and by the
// flag.
TEST_F(CloseTest, QuestionOnlyWithOpenResultsAndAnAnswerer) {
  struct Case {
    const char* name;
    // What the OpenSearchCount hook reports to the window.
    int open;
    bool confirm;
    bool profile;
    bool signal;
    ui::TModalResult answer;
    int boxes;
    bool closes;
  } cases[] = {
      {"no results", 0, true, false, false, ui::mrNo, 0, true},
      {"results, answer No", 2, true, false, false, ui::mrNo, 1, false},
      {"results, answer Yes", 1, true, false, false, ui::mrYes, 1, true},
      {"confirmation off", 1, false, false, false, ui::mrNo, 0, true},
      {"Profile= given", 1, true, true, false, ui::mrNo, 0, true},
      {"termination signal", 1, true, false, true, ui::mrNo, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes = 0;
    closedAll = 0;
    CmdLineOptions.Profile = c.profile ? u"Daily" : u"";
    platform::ClearTerminationRequest();
    if (c.signal) {
      // The handler must be in place before the signal is raised, as the default action of SIGTERM
      // would end the test process. In a single thread raise returns only after the handler has
      // run, so the request is already set when the window is made.
      platform::CatchTerminationSignals();
      ::raise(SIGTERM);
    }
    MakeWithTexts();
    // A missing start profile has its own box at creation; only the close question counts.
    boxes = 0;
    const size_t mark = LogMark();
    MainWindowHooks.OpenSearchCount = [&c] { return c.open; };
    MainWindowHooks.CloseAllSearches = [this] { ++closedAll; };
    form->cbConfimationQuitWhenResults->SetChecked(c.confirm);
    // 17 differs from the default of 30, so finding it in the registry proves that this close
    // saved the options.
    form->leAutoPurgeCacheFileDays->SetText(u"17");
    form->Show();
    Answer(c.answer);
    form->Close();
    EXPECT_EQ(boxes, c.boxes);
    if (c.boxes) {
      EXPECT_NE(lastText.find("Results of the search for duplicates are still open."), std::string::npos);
      EXPECT_NE(lastText.find("quit Zelkora?"), std::string::npos) << lastText;
    }
    EXPECT_EQ(form->Closing(), c.closes);
    // A declined close leaves the window on screen, with its searches untouched.
    EXPECT_EQ(form->Visible(), !c.closes);
    EXPECT_EQ(closedAll, c.closes ? 1 : 0);
    // The options are saved only by a close that happens.
    platform::Registry reg(platform::RegAccess::Read);
    const bool opened = reg.OpenKeyReadOnly(u"\\" + GetRegistryKey() + u"\\ParamsExpert");
    // A key or value that does not exist gives -1, which can't equal 17, so a case that must not
    // save passes with an empty store too.
    const int32_t days = opened && reg.ValueExists(u"AutoPurgeCacheFileDays") ? reg.ReadInteger(u"AutoPurgeCacheFileDays") : -1;
    EXPECT_EQ(days == 17, c.closes) << days;
    int purges = 0, closing = 0;
    const std::vector<Entry> log = Log();
    for (size_t i = mark; i < log.size(); ++i) {
      const Entry& e = log[i];
      if (e.fct == "PurgeFilesInCache" && e.desc == "Begin") ++purges;
      // The entry is expected once in every case, also when the user answers No: the attempt is
      // logged, not its success.
      if (e.fct == "FormCloseQuery" && e.desc == "ZKW closing" && e.level == "Info") ++closing;
    }
    EXPECT_EQ(purges, c.closes ? 1 : 0);
    EXPECT_EQ(closing, 1);
    form.reset();
    // A fresh store for the next case.
    SetDefaultRegistryValues(true);
    platform::Registry w(platform::RegAccess::All);
    // Without this the 17 saved by one case would still be there for the next. The second case
    // must not save and follows one that does, so it would fail on the old value.
    if (w.OpenKey(u"\\" + GetRegistryKey(), false)) w.DeleteKey(u"ParamsExpert");
  }
}

TEST_F(CloseTest, PurgeFieldsTakeFourDigitsAndTheAgeCountsHours) {
  Make();
  // Four digits make 9999 the largest entry, the value used in the last case of
  // PurgeFieldsZeroAndEmpty.
  EXPECT_EQ(form->leAutoPurgeCacheFileSize->MaxLength(), 4);
  EXPECT_EQ(form->leAutoPurgeCacheFileDays->MaxLength(), 4);
  // The control's name speaks of days, but the label and the purge count hours.
  EXPECT_NE(platform::ToUtf8(form->leAutoPurgeCacheFileDays->EditLabel()->Caption()).find("hours"), std::string::npos);
  EXPECT_EQ(form->leAutoPurgeCacheFileDays->Text(), u"30");
}

// A No must not be remembered: the second close asks again, which makes two boxes in all.
TEST_F(CloseTest, AnsweringNoThenYesFollowsTheLastAnswer) {
  Make();
  MainWindowHooks.OpenSearchCount = [] { return 1; };
  form->Show();
  Answer(ui::mrNo);
  form->Close();
  EXPECT_FALSE(form->Closing());
  EXPECT_TRUE(form->Visible());
  Answer(ui::mrYes);
  form->Close();
  EXPECT_TRUE(form->Closing());
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(boxes, 2);
}

// One file of the cache with a size and an age in hours.
struct CacheFile {
  // Relative to the cache folder; Plant creates the folders on the way.
  const char* path;
  int size;
  int ageHours;
};

void Plant(const CacheFile& f) {
  const fs::path p = fs::path(platform::ToUtf8(GetCacheDir())) / f.path;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size_t(f.size), 'x');
  // The time is set last, once the temporary stream has been closed at the end of the statement
  // above. Writing afterwards would make the file new again.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(f.ageHours));
}

bool Exists(const char* path) { return fs::exists(fs::path(platform::ToUtf8(GetCacheDir())) / path); }

// The age field counts hours: the default 30 purges what was last written 30 hours ago.
TEST_F(CloseTest, PurgeBySizeAndHours) {
  const CacheFile files[] = {
      {"THUMB/Image/0A/small-new", 1000, 1},          // stays
      {"THUMB/Image/0A/big-new", 102401, 1},          // larger than 100 KB
      {"THUMB/Image/edge", 102400, 1},                // exactly the limit: stays
      {"THUMB/Image/small-29hours", 1000, 29},        // younger than 30 hours: stays
      {"THUMB/Image/small-2days", 1000, 48},          // older than 30 hours
      {"THUMB/Audio/big", 200000, 1},                 // larger
      {"THUMB/Video/big-old", 200000, 40 * 24},       // never purged
      {"ZIP/a/old", 10, 31},                          // older
      {"ZIP/new", 10, 24},                            // stays
      {"WPD/old", 10, 31},                            // older
      {"Player/big", 5000, 1},                        // larger than IPCS
      {"Player/small", 100, 1},                       // stays
      {"Player/old", 100, 31},                        // older
      {"Other/old", 10, 100 * 24},                    // not a purged folder
  };
  for (const CacheFile& f : files) Plant(f);
  // The size limit for the Player folder: 5,000 is over it, 100 is under it. The thumbnails go by
  // the limit in the form instead.
  RegistrySettings.IPCS = 1000;
  Make();
  // Called without closing the window, so the fields still hold their defaults and no question
  // comes up.
  form->PurgeFilesInCache();
  const std::pair<const char*, bool> expect[] = {
      {"THUMB/Image/0A/small-new", true}, {"THUMB/Image/0A/big-new", false}, {"THUMB/Image/edge", true},
      {"THUMB/Image/small-29hours", true}, {"THUMB/Image/small-2days", false}, {"THUMB/Audio/big", false},
      {"THUMB/Video/big-old", true},      {"ZIP/a/old", false},                {"ZIP/new", true},
      {"WPD/old", false},                 {"Player/big", false},               {"Player/small", true},
      {"Player/old", false},              {"Other/old", true},
  };
  for (const auto& [path, stays] : expect) EXPECT_EQ(Exists(path), stays) << path;
}

TEST_F(CloseTest, PurgeFieldsZeroAndEmpty) {
  struct Case {
    const char* size;
    // Index in the unit list: 1 stands for KB and 2 for MB, as the cases show.
    int unit;
    // Hours, in spite of the name. "0" switches the age limit off, while an empty text falls back
    // to the default.
    const char* days;
    // Set for the cases that leave a field empty, where a default has to step in.
    bool warning;
    // What stays of: image 1 byte, image empty, image 50 KB, zip 40 days old, player 10 days old.
    bool keep[5];
  } cases[] = {
      {"0", 0, "0", false, {false, true, false, true, true}},   // every non-empty thumbnail; ZIP left alone
      {"0", 0, "5", false, {false, true, false, false, false}},
      {"1", 2, "0", false, {true, true, true, true, true}},     // 1 MB, no age limit
      {"", 1, "", true, {true, true, true, false, false}},      // defaults: 100 KB, 30 hours
      {"40", 1, "", true, {true, true, false, false, false}},   // 40 KB, default hours
      {"300", 1, "9999", false, {true, true, true, true, true}}, // 300 KB, 9,999 hours (416 days)
  };
  // The two old files are 960 and 240 hours old and one byte long, so only the age limit can take
  // them. With "5" or the default 30 both go, with "9999" both stay. The images are one hour old,
  // so only the size limit can take them: 50 KB passes 100 KB but not 40 KB, and the empty file
  // passes even a limit of 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + "/" + c.days);
    // Starts each case from an empty cache, so that a survivor of the previous one is not taken
    // for a result.
    fs::remove_all(platform::ToUtf8(GetCacheDir()));
    Plant({"THUMB/Image/one", 1, 1});
    Plant({"THUMB/Image/empty", 0, 1});
    Plant({"THUMB/Image/fifty", 50 * 1024, 1});
    Plant({"ZIP/old", 1, 40 * 24});
    Plant({"Player/tendays", 1, 10 * 24});
    RegistrySettings.IPCS = 1000;
    Make();
    const size_t mark = LogMark();
    form->leAutoPurgeCacheFileSize->SetText(platform::FromUtf8(c.size));
    form->cbAutoPurgeCacheFileSize->SetItemIndex(c.unit);
    form->leAutoPurgeCacheFileDays->SetText(platform::FromUtf8(c.days));
    form->PurgeFilesInCache();
    const char* names[] = {"THUMB/Image/one", "THUMB/Image/empty", "THUMB/Image/fifty", "ZIP/old", "Player/tendays"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Exists(names[i]), c.keep[i]) << names[i];
    bool warned = false;
    const std::vector<Entry> log = Log();
    for (size_t i = mark; i < log.size(); ++i)
      if (log[i].fct == "PurgeFilesInCache" && log[i].level == "Warning") warned = true;
    EXPECT_EQ(warned, c.warning);
    form.reset();
  }
}

TEST_F(CloseTest, PurgeRemovesLinksNotTargetsAndSkipsWhatItCannotDelete) {
  const fs::path cache(platform::ToUtf8(GetCacheDir()));
  fs::create_directories(cache / "THUMB/Image");
  const fs::path outside = tmp() / "outside";
  fs::create_directories(outside);
  // Larger than 100 KB and, further down, dated back 60 days. Both rules would remove it if the
  // purge followed either link.
  std::ofstream(outside / "keep.bin") << std::string(200000, 'k');
  fs::create_symlink(outside / "keep.bin", cache / "THUMB/Image/link-to-file");
  fs::create_directory_symlink(outside, cache / "THUMB/Image/link-to-dir");
  fs::last_write_time(outside / "keep.bin", fs::file_time_type::clock::now() - std::chrono::hours(24 * 60));
  fs::create_directories(cache / "THUMB/Audio");
  // A pipe is not a regular file, yet the age rule has to remove it. Opening one without a writer
  // would block, so it is handled here by its path alone.
  ASSERT_EQ(::mkfifo((cache / "THUMB/Audio/pipe").c_str(), 0600), 0);
  fs::last_write_time(cache / "THUMB/Audio/pipe", fs::file_time_type::clock::now() - std::chrono::hours(24 * 60));
  Plant({"THUMB/Audio/big", 200000, 1});
  // A folder that refuses deletions of its files.
  Plant({"Player/locked/big", 5000, 1});
  // Deleting a file needs write permission on its folder. The execute right stays, so the file can
  // still be found and its size read.
  fs::permissions(cache / "Player/locked", fs::perms::owner_read | fs::perms::owner_exec);
  RegistrySettings.IPCS = 1000;
  Make();
  form->PurgeFilesInCache();
  // The rights come back before the checks, so that the folder can be cleaned up after the test.
  fs::permissions(cache / "Player/locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(outside / "keep.bin"));
  EXPECT_FALSE(Exists("THUMB/Audio/big"));
  EXPECT_FALSE(Exists("THUMB/Audio/pipe"));
  if (::geteuid() != 0) {  // the superuser deletes in a read-only folder
    EXPECT_TRUE(Exists("Player/locked/big"));
    // The file that stays must also leave a trace in the log.
    bool failed = false;
    for (const Entry& e : Log())
      if (e.desc == "File deletion failed!") failed = true;
    EXPECT_TRUE(failed);
  }
}

}  // namespace
