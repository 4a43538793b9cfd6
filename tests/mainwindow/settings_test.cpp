// The main window's options in the store: defaults, the reset on a bad value, the crossed cloud
// keys, round trips, and the rules for bad input and store failures.
#include <filesystem>
#include <algorithm>
#include <map>
#include <random>

#include "foundation/ProgramFolders.h"
#include "platform/appdirs.h"
#include "platform/registry.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using namespace mwtest;
using platform::Registry;

namespace {

// The leading backslash makes the path start at the root, so one Registry object can be pointed at
// several sub-keys in turn without the second being looked up below the first.
UnicodeString Key(const UnicodeString& sub) { return u"\\" + GetRegistryKey() + u"\\" + sub; }

// "key|name|type|value" of every value of the sub-key, in store order.
std::vector<std::string> Listing(const UnicodeString& sub) {
  // A sub-key that cannot be opened gives an empty list, which then shows as missing lines in a
  // comparison with the golden listing.
  std::vector<std::string> out;
  Registry reg(platform::RegAccess::Read);
  if (!reg.OpenKeyReadOnly(Key(sub))) return out;
  for (const platform::RegValue& v : reg.GetValues()) {
    std::string value;
    if (v.Type == platform::REG_DWORD) {
      // ReadInteger is signed, so a stored 0xFFFFFFFF is listed as -1.
      value = std::to_string(reg.ReadInteger(v.Name));
    } else if (v.Type == platform::REG_SZ) {
      value = platform::ToUtf8(reg.ReadString(v.Name));
    }
    // A line reads like "Controls|ShowHint|DWORD|1". A value of another type is listed with "?"
    // and an empty text, so a wrong type is noticed even where the content is not.
    out.push_back(platform::ToUtf8(sub) + "|" + platform::ToUtf8(v.Name) + "|" +
                  (v.Type == platform::REG_DWORD ? "DWORD" : v.Type == platform::REG_SZ ? "SZ" : "?") + "|" + value);
  }
  return out;
}

// The sub-keys are visited in a fixed order that matches the groups in Golden. Change one and the
// other has to follow, or the unsorted comparison of the first start fails.
std::vector<std::string> AllListings() {
  std::vector<std::string> all;
  for (const char16_t* sub : {u"Controls", u"ParamsExpert", u"Cloud\\OneDrive", u"Cloud\\DropBox", u"Cloud\\GoogleDrive",
                              u"Cloud\\ICloudDrive", u"Cloud\\Mega", u"Cloud\\pCloud", u"Cloud\\CloudBox",
                              u"Cloud\\kDrive", u"Cloud\\CloudX"}) {
    auto l = Listing(sub);
    all.insert(all.end(), l.begin(), l.end());
  }
  return all;
}

// The same values in any order (a value written again after a delete moves to the end).
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each test changes controls or edits the store directly, then calls Restart and compares.
// AllListings shows what is stored, State what the window displays, and Logged which warnings were
// written; a test often needs two of them, since a value can be right on screen and wrong on disk.
class SettingsTest : public MainWindowTest {
 protected:
  // The golden listing of a first start, written from the option tables.
  std::vector<std::string> Golden() const {
    // The storage folder and the home folder depend on the machine, so these defaults are put
    // together at run time.
    const std::string trash = platform::ToUtf8(GetStorageDir());
    const std::string h = Home() + "/";
    // The order of the lines matters, because the first start is compared without sorting. A new
    // option belongs at the position where it is written.
    return {
        "Controls|DateFormat|DWORD|0",
        "Controls|Trash|SZ|" + trash,
        "Controls|NumMaxThreads|DWORD|0",
        "Controls|IdentifySubGroupsSameContentFileX|DWORD|0",
        "Controls|IdentifySubGroupsSameContentImage|DWORD|1",
        "Controls|IdentifySubGroupsSameContentVideo|DWORD|0",
        "Controls|IdentifySubGroupsSameContentAudio|DWORD|1",
        "Controls|CompareDurationVideo|DWORD|1",
        "Controls|CompareDurationAudio|DWORD|1",
        "Controls|NoSoundEffects|DWORD|0",
        "Controls|ShowHint|DWORD|1",
        "Controls|ShowCellHint|DWORD|1",
        "Controls|RibbonVisible|DWORD|1",
        "Controls|KeepSystemAwake|DWORD|1",
        "Controls|SleepModeThresholdDuration|DWORD|0",
        "Controls|IgnoreReadOnly|DWORD|1",
        "Controls|AutoHideEmptyGroups|DWORD|0",
        "Controls|CheckNewVersion|DWORD|1",
        "Controls|ScanHiddenFolders|DWORD|1",
        "Controls|ScanHiddenFiles|DWORD|1",
        "Controls|ScanArchives|DWORD|0",
        "Controls|ScanSystemFolders|DWORD|1",
        "Controls|FollowJunctionPoints|DWORD|0",
        "Controls|SpeedVsAccuracy|DWORD|1",
        "Controls|DisplayGroupsWith1Item|DWORD|0",
        "Controls|LogLevel3|DWORD|0",
        "Controls|DebugMode|DWORD|0",
        "Controls|CsvDelimiter|SZ|,",
        "ParamsExpert|ItemDateType|DWORD|2",
        "ParamsExpert|ProcessExcludedFiles|DWORD|0",
        "ParamsExpert|ShowExif|DWORD|1",
        "ParamsExpert|ShowHiddenShares|DWORD|1",
        "ParamsExpert|AlsoDeleteEmptySystemDirs|DWORD|0",
        "ParamsExpert|DuplFoldersFastMode|DWORD|0",
        "ParamsExpert|ConfimationQuitWhenResults|DWORD|1",
        "ParamsExpert|ConfirmRemoveDupl|DWORD|0",
        "ParamsExpert|ConfirmRemoveAllDupl|DWORD|0",
        "ParamsExpert|ConfirmMasterFileReplacement|DWORD|0",
        "ParamsExpert|ConfirmMove2StorageFolder|DWORD|0",
        "ParamsExpert|ImageMargin100Value|DWORD|0",
        "ParamsExpert|ImageMargin100Mode|DWORD|0",
        "ParamsExpert|VideoAnalysisMode|DWORD|0",
        "ParamsExpert|ConfirmRemoveSystemFiles|DWORD|0",
        "ParamsExpert|RegroupEmptyMetadata|DWORD|0",
        "ParamsExpert|SelectionOpenMaxFiles|DWORD|20",
        "ParamsExpert|ArchivesSizeMax|DWORD|100",
        "ParamsExpert|ArchivesSizeMaxUnit|DWORD|2",
        "ParamsExpert|ArchivesFileSizeMax|DWORD|10",
        "ParamsExpert|ArchivesFileSizeMaxUnit|DWORD|2",
        "ParamsExpert|AutoPurgeCacheFileSize|DWORD|100",
        "ParamsExpert|AutoPurgeCacheFileSizeUnit|DWORD|1",
        "ParamsExpert|AutoPurgeCacheFileDays|DWORD|30",
        "ParamsExpert|ArchivesScanArchivesUnalterable|DWORD|0",
        "ParamsExpert|ArchivesLikeFolder|DWORD|0",
        "Cloud\\OneDrive|Name|SZ|OneDrive",
        "Cloud\\OneDrive|PathFilename|SZ|" + h + "OneDrive",
        // Google Drive's edits live under DropBox and DropBox's under GoogleDrive.
        "Cloud\\DropBox|Name|SZ|Google Drive",
        "Cloud\\DropBox|PathFilename|SZ|" + h + "GoogleDrive",
        "Cloud\\GoogleDrive|Name|SZ|DropBox",
        "Cloud\\GoogleDrive|PathFilename|SZ|" + h + "DropBox",
        "Cloud\\ICloudDrive|Name|SZ|iCloud Drive",
        "Cloud\\ICloudDrive|PathFilename|SZ|" + h + "ICloudDrive",
        "Cloud\\Mega|Name|SZ|MEGA",
        "Cloud\\Mega|PathFilename|SZ|" + h + "Mega",
        "Cloud\\pCloud|Name|SZ|pCloud Drive",
        "Cloud\\pCloud|PathFilename|SZ|" + h + "pCloud",
        "Cloud\\CloudBox|Name|SZ|Box",
        "Cloud\\CloudBox|PathFilename|SZ|" + h + "CloudBox",
        "Cloud\\kDrive|Name|SZ|kDrive",
        "Cloud\\kDrive|PathFilename|SZ|" + h + "kDrive",
        "Cloud\\CloudX|Name|SZ|",
        "Cloud\\CloudX|PathFilename|SZ|",
    };
  }

  // Every stored control's state as text, by control name.
  std::map<std::string, std::string> State() const {
    // Walks the form's components and picks the text by type: check boxes as 1 or 0, combo boxes
    // by index, edits by text. Components of other kinds are left out.
    std::map<std::string, std::string> out;
    for (int i = 0; i < form->ComponentCount(); ++i) {
      ui::TComponent* c = form->Components(i);
      const std::string n = platform::ToUtf8(c->Name());
      if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) out[n] = cb->Checked() ? "1" : "0";
      else if (auto* l = dynamic_cast<ui::TComboBox*>(c)) out[n] = std::to_string(l->ItemIndex());
      else if (auto* e = dynamic_cast<ui::TEdit*>(c)) out[n] = platform::ToUtf8(e->Text());
    }
    return out;
  }

  // Reopens the window as a later start does.
  void Restart() {
    // The old window is destroyed first and DefaultsApplied is cleared, so that Make loads the
    // options from the store again. The store itself is kept.
    form.reset();
    RegistrySettings.DefaultsApplied = false;
    Make();
  }

  bool Logged(const std::string& level, const std::string& text) const {
    // The level must match exactly, whereas the text may stand anywhere in the description.
    for (const Entry& e : Log())
      if (e.level == level && e.desc.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(SettingsTest, FirstStartShowsAndWritesTheDefaults) {
  Make();
  // Compared without sorting, so this also fixes the order in which a first start writes its
  // values.
  EXPECT_EQ(AllListings(), Golden());
  // Shown as stored; the two unstored check boxes are off.
  EXPECT_EQ(form->cbDateFormat->ItemIndex(), 0);
  EXPECT_TRUE(form->cbShowHint->Checked());
  EXPECT_EQ(form->leSelectionOpenMaxFiles->Text(), u"20");
  EXPECT_EQ(form->leCsvSeparator->Text(), u",");
  EXPECT_EQ(form->eCloudGoogleDriveName->Text(), u"Google Drive");
  EXPECT_FALSE(form->cbCrashMode->Checked());
  EXPECT_FALSE(form->cbShowParamsExpert->Checked());
  // The settings record's cache age shows in its hidden edit at every start.
  RegistrySettings.DeleteCacheTooOldDays = 77;
  // The cache age has no line in the golden listing; it comes from the settings record, which
  // outlives the window.
  Restart();
  EXPECT_EQ(form->leDeleteCacheTooOldDays->Text(), u"77");
}

TEST_F(SettingsTest, OneMissingValueResetsEverything) {
  Make();
  // Taken before any change, as the state that the reset must bring back.
  const auto defaults = State();
  // The four changes are spread over Controls, ParamsExpert and a cloud key, so that a reset
  // limited to the damaged sub-key would be caught.
  form->cbShowHint->SetChecked(false);
  form->cbDateFormat->SetItemIndex(2);
  form->eCloudXName->SetText(u"Mine");
  form->leArchivesSizeMax->SetText(u"5");
  form->RegistrySave();
  {
    // The inner block closes this Registry object before the window is opened again.
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    ASSERT_TRUE(reg.DeleteValue(u"ShowHint"));
  }
  Restart();
  EXPECT_EQ(State(), defaults);
  // Sorted, because ShowHint was deleted and written again and so moved to the end of its key.
  EXPECT_EQ(Sorted(AllListings()), Sorted(Golden()));
  EXPECT_TRUE(Logged("Warning", "ShowHint"));
}

TEST_F(SettingsTest, MissingTextValueEmptiesOnlyItsField) {
  Make();
  // A change from the default that must survive. It tells a single emptied field apart from the
  // full reset that a missing number causes.
  form->cbScanArchives->SetChecked(true);
  form->RegistrySave();
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    ASSERT_TRUE(reg.DeleteValue(u"CsvDelimiter"));
  }
  Restart();
  EXPECT_EQ(form->leCsvSeparator->Text(), u"");
  EXPECT_TRUE(form->cbScanArchives->Checked());
}

TEST_F(SettingsTest, MistypedValuesReset) {
  struct Case {
    const char16_t* sub;
    const char16_t* name;
    bool asString;
  };
  // Two numbers stored as text, one in each option key, and one text stored as a number. Each kind
  // of mismatch has to cause the full reset.
  for (const Case c : {Case{u"Controls", u"NoSoundEffects", true}, Case{u"ParamsExpert", u"ItemDateType", true},
                       Case{u"Controls", u"Trash", false}}) {
    Make();
    // The sign of the reset: this box is off by default, so finding it off after the restart means
    // the saved state was discarded. In the first case its own value becomes the text "1", which
    // must not be read as checked either.
    form->cbNoSoundEffects->SetChecked(true);
    form->RegistrySave();
    {
      Registry reg;
      ASSERT_TRUE(reg.OpenKey(Key(c.sub), false));
      if (c.asString) reg.WriteString(c.name, u"1");
      else reg.WriteInteger(c.name, 3);
    }
    Restart();
    EXPECT_FALSE(form->cbNoSoundEffects->Checked()) << platform::ToUtf8(c.name);
    // The store has been repaired too, types included, so the next round begins from defaults
    // again.
    EXPECT_EQ(Sorted(AllListings()), Sorted(Golden())) << platform::ToUtf8(c.name);
  }
}

// Saving and loading swap the two sub-keys in the same way, so a round trip alone would not show
// the crossing. The test therefore reads the store itself between the two.
TEST_F(SettingsTest, CrossedCloudKeysKeepEachEditsText) {
  Make();
  const std::vector<std::pair<const char16_t*, UnicodeString>> texts = {
      {u"eCloudGoogleDriveName", u"G name"}, {u"eCloudGoogleDrivePathFilename", u"/g/path"},
      {u"eCloudDropBoxName", u"D name"},     {u"eCloudDropBoxPathFilename", u"/d/path"},
      {u"eCloudMegaName", u"M"},             {u"eCloudMegaPathFilename", u"C:\\Users\\<UserAccount>\\MEGA"},
  };
  for (auto& [n, t] : texts) C<ui::TEdit>(n)->SetText(t);
  form->RegistrySave();
  {
    Registry reg(platform::RegAccess::Read);
    ASSERT_TRUE(reg.OpenKeyReadOnly(Key(u"Cloud\\DropBox")));
    // Found under DropBox although it was typed into the Google Drive edit. Existing stores depend
    // on this placement, so both directions must change together or not at all.
    EXPECT_EQ(reg.ReadString(u"Name"), u"G name");
    EXPECT_EQ(reg.ReadString(u"PathFilename"), u"/g/path");
    ASSERT_TRUE(reg.OpenKeyReadOnly(Key(u"Cloud\\GoogleDrive")));
    EXPECT_EQ(reg.ReadString(u"Name"), u"D name");
  }
  Restart();
  for (auto& [n, t] : texts) EXPECT_EQ(C<ui::TEdit>(n)->Text(), t) << platform::ToUtf8(n);
  // The "<UserAccount>" text is kept literally.
  EXPECT_EQ(form->eCloudMegaPathFilename->Text(), u"C:\\Users\\<UserAccount>\\MEGA");
}

TEST_F(SettingsTest, SaveThenLoadKeepsRandomStates) {
  Make();
  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(35);
  // Covers an empty text, characters outside ASCII with one that needs a surrogate pair, control
  // characters, a path with a space, a right-to-left override and a plain separator.
  const std::vector<UnicodeString> texts = {u"", u"é€😀", u"a\tb\x01\x1f", u"/tmp/x y", u"\u202Eabc", u";"};
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < form->ComponentCount(); ++i) {
      ui::TComponent* c = form->Components(i);
      if (auto* cb = dynamic_cast<ui::TCheckBox*>(c)) {
        cb->SetChecked(rng() % 2);
      } else if (auto* l = dynamic_cast<ui::TComboBox*>(c)) {
        // Limited to fixed lists that have entries: an empty list would make the remainder a
        // division by zero. The index always lies inside the list, so the range check at loading
        // does not interfere.
        if (l->Style() == ui::csDropDownList && l->Items()->Count() > 0) l->SetItemIndex(int(rng() % l->Items()->Count()));
      }
    }
    // The casts bring members of different edit classes to one pointer type, which the braced list
    // needs.
    for (ui::TEdit* e : {static_cast<ui::TEdit*>(form->eTrash), static_cast<ui::TEdit*>(form->leCsvSeparator),
                         form->eCloudOneDriveName, form->eCloudXPathFilename, form->eCloudBoxName})
      e->SetText(texts[rng() % texts.size()]);
    // These fields are stored as numbers, so they get digits from 0 to 99999. Other text would not
    // be saved and the round trip would differ.
    for (ui::TEdit* e : {static_cast<ui::TEdit*>(form->leSleepModeThresholdDuration),
                         static_cast<ui::TEdit*>(form->leArchivesFileSizeMax),
                         static_cast<ui::TEdit*>(form->leAutoPurgeCacheFileDays)})
      e->SetText(IntToStr(int64_t(rng() % 100000)));
    form->RegistrySave();
    auto before = State();
    // An empty trash folder does not stay empty: after loading, the field shows the storage
    // folder, so the expected state is adjusted.
    if (before["eTrash"].empty()) before["eTrash"] = platform::ToUtf8(GetStorageDir());
    Restart();
    auto after = State();
    // Not stored: the crash mode, the expert switch, the cache age (from the settings record).
    for (const char* n : {"cbCrashMode", "cbShowParamsExpert", "leDeleteCacheTooOldDays"}) before.erase(n), after.erase(n);
    // The search page's controls are put to their defaults at every start.
    for (auto it = before.begin(); it != before.end();) {
      ui::TComponent* c = form->FindComponent(platform::FromUtf8(it->first));
      bool onSearchPage = false;
      // Climbs from the control through its parents and notes whether the search page is among
      // them. For something that is not a control the loop does not run, and the entry stays in
      // the comparison.
      for (auto* p = dynamic_cast<ui::TControl*>(c); p; p = p->Parent()) onSearchPage |= p == form->tsScanConfig;
      if (onSearchPage) {
        // The name is still needed here, so the entry leaves after first; erasing it from before
        // ends the life of it->first.
        after.erase(it->first);
        // erase returns the following entry, which is why the iterator is advanced in the other
        // branch alone.
        it = before.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(after, before) << "round " << round;
  }
}

TEST_F(SettingsTest, ListIndexOutsideItsListTakesThatDefaultOnly) {
  Make();
  form->cbScanArchives->SetChecked(true);
  // Set to 1 where the default is 2, so this value and the archive box show that the rest of the
  // options was kept.
  form->cbItemDateType->SetItemIndex(1);
  form->RegistrySave();
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    // One index below the list and one beyond its end. Unlike a missing value, a number out of
    // range costs just its own option.
    reg.WriteInteger(u"DateFormat", -1);
    reg.WriteInteger(u"NumMaxThreads", 40);  // a list from a larger machine
  }
  Restart();
  EXPECT_EQ(form->cbDateFormat->ItemIndex(), 0);
  EXPECT_EQ(form->cbMaxThreads->ItemIndex(), 0);
  EXPECT_TRUE(form->cbScanArchives->Checked());
  EXPECT_EQ(form->cbItemDateType->ItemIndex(), 1);
  // The warning names the key, the option and the rejected number, so the log tells which entry
  // was replaced.
  EXPECT_TRUE(Logged("Warning", "Controls\\DateFormat=-1"));
  EXPECT_TRUE(Logged("Warning", "Controls\\NumMaxThreads=40"));
  // The date texts of the search page are never empty.
  EXPECT_FALSE(form->leDateFrom->Text().empty());
}

TEST_F(SettingsTest, EmptyNumberFieldKeepsItsStoredValue) {
  Make();
  form->leArchivesSizeMax->SetText(u"");
  // Above 2147483647, the largest signed 32-bit number, so it is treated like the empty field.
  form->leArchivesFileSizeMax->SetText(u"99999999999");  // no 32-bit number either
  form->leAutoPurgeCacheFileDays->SetText(u"12");
  // Stored last in this sub-key, after both bad fields, so finding it at 1 shows that the save did
  // not stop at the first of them.
  form->cbArchivesLikeFolder->SetChecked(true);
  form->RegistrySave();
  Registry reg(platform::RegAccess::Read);
  ASSERT_TRUE(reg.OpenKeyReadOnly(Key(u"ParamsExpert")));
  // Both are still the values written by the first start, 100 and 10: a field that holds no usable
  // number leaves its entry alone.
  EXPECT_EQ(reg.ReadInteger(u"ArchivesSizeMax"), 100);
  EXPECT_EQ(reg.ReadInteger(u"ArchivesFileSizeMax"), 10);
  EXPECT_EQ(reg.ReadInteger(u"AutoPurgeCacheFileDays"), 12);
  EXPECT_EQ(reg.ReadInteger(u"ArchivesLikeFolder"), 1);
  EXPECT_TRUE(Logged("Warning", "ArchivesSizeMax=\"\""));
}

TEST_F(SettingsTest, StoreFailureLeavesDefaultsAndWritesNothing) {
  Make();
  form->cbNoSoundEffects->SetChecked(true);
  form->RegistrySave();
  const auto stored = AllListings();

  // A store that refuses writes, with a missing value: the reset cannot be written.
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    // Deleted while writing is still possible. The missing number is what makes the load below
    // attempt a reset.
    reg.DeleteValue(u"ShowHint");
  }
  // The expected content after the failed reset: the store with its gap, and nothing written
  // halfway.
  auto withoutShowHint = AllListings();
  platform::SetRegistryReadOnlyForTest(true);
  form->cbScanArchives->SetChecked(true);
  // Loads into the open window, without a restart, so the changed boxes show directly whether the
  // defaults were applied.
  form->RegistryLoadStep2();
  platform::SetRegistryReadOnlyForTest(false);
  EXPECT_FALSE(form->cbScanArchives->Checked());
  // The store still holds 1 for this option. Once the load has failed, the window shows defaults
  // rather than a mixture of both.
  EXPECT_FALSE(form->cbNoSoundEffects->Checked());
  EXPECT_EQ(AllListings(), withoutShowHint);
  EXPECT_TRUE(Logged("Error", "Settings store failure"));

  // A store that cannot be opened at all: the same, and the user's options stay on disk.
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    // Fills the gap again with a value other than the default 1, so what the window shows after
    // the next load can be told from what is on disk.
    reg.WriteInteger(u"ShowHint", 0);
  }
  const auto before = AllListings();
  // Lets go of the opened store before its file is moved, so that the next access has to open the
  // path again.
  platform::ResetRegistryStoreForTest();
  const fs::path db = platform::ToUtf8(platform::RegistryStorePath());
  fs::rename(db, db.string() + ".away");
  // A directory in place of the database file makes opening fail, even for an account that may
  // write anywhere.
  fs::create_directories(db);
  // Unchecked by hand, so that the box found checked afterwards must have been set by the load.
  form->cbShowHint->SetChecked(false);
  form->RegistryLoadStep2();
  EXPECT_TRUE(form->cbShowHint->Checked());
  // The directory has to go before the file can take its name back, and the store is then reset
  // once more so that the final listing reads the real file.
  fs::remove_all(db);
  fs::rename(db.string() + ".away", db);
  platform::ResetRegistryStoreForTest();
  EXPECT_EQ(AllListings(), before);
  (void)stored;
}

TEST_F(SettingsTest, HandEditedNumbersAndTextsAreShownAsStored) {
  Make();
  form->RegistrySave();
  // Mixes a letter outside ASCII with control characters, a tab and DEL, to show that the text is
  // not trimmed, filtered or refused.
  const UnicodeString odd = u"/srv/st\u00f6rage\x01\t\x7f";
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Controls"), false));
    reg.WriteInteger(u"SleepModeThresholdDuration", -1);  // 0xFFFFFFFF
    reg.WriteInteger(u"ShowHint", 0x7FFFFFFF);            // any value but 0 checks
    reg.WriteString(u"Trash", odd);
    ASSERT_TRUE(reg.OpenKey(Key(u"Cloud\\kDrive"), false));
    reg.WriteString(u"Name", u"k\r\nDrive");
  }
  Restart();
  // The stored bits are read as a signed number, so the field shows -1 and not 4294967295.
  EXPECT_EQ(form->leSleepModeThresholdDuration->Text(), u"-1");
  EXPECT_TRUE(form->cbShowHint->Checked());
  EXPECT_EQ(form->eTrash->Text(), odd);
  EXPECT_EQ(form->eCloudKDriveName->Text(), u"k\r\nDrive");
  // Saved back unchanged.
  form->RegistrySave();
  Registry reg(platform::RegAccess::Read);
  ASSERT_TRUE(reg.OpenKeyReadOnly(Key(u"Controls")));
  EXPECT_EQ(reg.ReadInteger(u"SleepModeThresholdDuration"), -1);
  EXPECT_EQ(reg.ReadString(u"Trash"), odd);
  // The one value that changes: a check box knows just on and off, so 0x7FFFFFFF comes back as 1.
  EXPECT_EQ(reg.ReadInteger(u"ShowHint"), 1);
}
