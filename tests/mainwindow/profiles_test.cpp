// Search profiles: the store's layout, round trips through the form, partial and hand-edited
// profiles, names, the profile menu, the start profile and the profiles dialog.
#include <random>

#include "foundation/Lang.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Profiles.h"
#include "mainwindow/ProfilesDialog.h"
#include "mainwindow/SensibilitySlider.h"
#include "places/TreeEx.h"
#include "platform/registry.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
using platform::Registry;

namespace {

// One message box as the modal hook saw it. The text is the UTF-8 of the message label, so tests
// can compare it with plain string literals.
struct Box {
  std::string text;
  int type;
};

// Fixture for tests that run a real main form against the profile store. Message boxes need no
// user: the hook set in SetUp records each one in boxes and presses a button chosen by answer, so
// a test sets answer, clicks, then compares BoxTexts().
class ProfilesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
    EnsureLang();
    // Every message box is recorded and answered with `answer`.
    ui::Application->OnModalShown = [this](ui::TForm* f) {
      // The ASSERT leaves just this lambda. A modal form of another class therefore fails the test
      // and is neither recorded nor clicked.
      auto* d = dynamic_cast<TfMsgDlg*>(f);
      ASSERT_NE(d, nullptr);
      boxes.push_back({platform::ToUtf8(d->lMessage->Caption()), 0});
      // A box with a visible OK button has nothing to decide. Otherwise mrYes picks Yes, and any
      // other value of answer picks No.
      ui::TButton* b = d->bOk->Visible() ? d->bOk : (answer == ui::mrYes ? d->bYes : d->bNo);
      // The click is queued rather than made inside the hook, so it runs after this call has
      // returned. The button is captured by value because the locals are gone by then.
      ui::Application->QueueCall([b] { b->Click(); });
    };
  }
  void TearDown() override {
    // Several tests end with the dialog still open. It goes before the main form and the language
    // object do.
    if (fProfiles) {
      delete fProfiles;
      fProfiles = nullptr;
    }
    // The hook captures this, so it must not outlive the fixture.
    ui::Application->OnModalShown = nullptr;
    // A test that leaves early while the store is read-only would otherwise pass that state on to
    // the tests after it.
    platform::SetRegistryReadOnlyForTest(false);
    MainWindowTest::TearDown();
    // exchange leaves Lang null, so the EnsureLang of the next test builds a new object. If the
    // form has already freed it and Lang is null, the delete does nothing.
    delete Lang.exchange(nullptr);
  }
  // Creates the language object unless there is one. Its source is set before the pointer is
  // stored in Lang, so readers of Lang get it ready for use.
  static void EnsureLang() {
    if (Lang.load()) return;
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    lang->SetSource(LANG_SRC_EXE);
    Lang.store(lang);
  }
  // The form frees the language object: each new form gets one again.
  TfMain* Make() {
    // The old form must go first. With the two calls swapped, EnsureLang would find the old object
    // and return, and the reset would then free it under the new form.
    form.reset();
    EnsureLang();
    return MainWindowTest::Make();
  }
  // Registry path of one profile, or of the key that holds them all when the name is empty:
  // Key(u"Hand") ends in \Profiles\Hand and Key() in \Profiles.
  static UnicodeString Key(const UnicodeString& name = {}) {
    return u"\\" + GetRegistryKey() + u"\\Profiles" + (name.empty() ? u"" : u"\\" + name);
  }
  // "name:type" of every value of a profile, in stored order.
  static std::vector<std::string> Listing(const UnicodeString& name) {
    Registry reg;
    std::vector<std::string> out;
    // The false opens without creating, so asking about a missing profile gives an empty list and
    // does not bring it into being.
    if (!reg.OpenKey(Key(name), false)) return out;
    for (const platform::RegValue& v : reg.GetValues())
      out.push_back(platform::ToUtf8(v.Name) + ":" + (v.Type == platform::REG_SZ ? "SZ" : "DWORD"));
    return out;
  }
  // Writes past the profile code, so a test can store numbers the form could not produce. The true
  // creates the key when it is missing.
  static void WriteInt(const UnicodeString& profile, const UnicodeString& value, int32_t n) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(profile), true));
    reg.WriteInteger(value, n);
  }
  // The order is that of GetProfileList, sorted with case ignored. Expectations on list and menu
  // positions depend on it.
  static std::vector<UnicodeString> Names() {
    std::vector<UnicodeString> l;
    GetProfileList(l);
    return l;
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.text);
    return out;
  }
  // Boxes in the order shown. They add up over a test, so tests with several steps clear them
  // before each step whose texts they compare.
  std::vector<Box> boxes;
  // Read when a box appears, not when it is clicked, so it has to be set before the action that
  // opens the box.
  int answer = ui::mrYes;
};

// The 92 values a save writes, in writing order, then "LoadDirs" where the first profile gets it.
const char* const kGoldenListing[] = {
    "ScanMode:DWORD", "sbImages:DWORD", "sbVideos:DWORD", "sbAudios:DWORD", "tbSensibility:DWORD",
    "tsFilenameWildcards:DWORD", "cobFilenameWildcards:SZ", "cbFilenameWildcardsInv:DWORD", "tsPathWildcards:DWORD",
    "mPathWildcards:SZ", "cbPathWildcardsInv:DWORD", "cbPathWildcardsKeepTreeStruct:DWORD", "tsMinMaxFileDate:DWORD",
    "leDateFrom:SZ", "leDateTo:SZ", "cbMinMaxFileDateInv:DWORD", "tsMinMaxFileSize:DWORD", "lFileSizeMin:SZ",
    "cbFileSizeMinUnit:DWORD", "lFileSizeMax:SZ", "cbFileSizeMaxUnit:DWORD", "cbMinMaxFileSizeInv:DWORD",
    "cbFileName:DWORD", "eFileName:DWORD", "cbFileExt:DWORD", "eFileExt:DWORD", "cbFilePath:DWORD", "eFilePath:DWORD",
    "cbFileDay:DWORD", "eFileDay:DWORD", "cbFileDateTime:DWORD", "eFileDateTime:DWORD", "cmbFileDateTime:DWORD",
    "cbFileSize:DWORD", "eFileSize:DWORD", "cmbFileSize:DWORD", "cbAllFilesCRC:DWORD", "cbImageRotSym:DWORD",
    "cbImageNegative:DWORD", "cbImageProportion:DWORD", "eImageProportion:DWORD", "cbImageDimension:DWORD",
    "eImageDimension:DWORD", "cmbImageDimension:DWORD", "cbImageOrientation:DWORD", "cmbImageOrientation:DWORD",
    "cbImageMetadataDeviceName:DWORD", "eImageMetadataDeviceName:DWORD", "cbImageMetadataDay:DWORD",
    "eImageMetadataDay:DWORD", "cbImageMetadataDateTime:DWORD", "eImageMetadataDateTime:DWORD",
    "cmbImageMetadataDateTime:DWORD", "cbImageMetadataGPS:DWORD", "eImageMetadataGPS:DWORD",
    "cmbImageMetadataGPS:DWORD", "cbVideoProportion:DWORD", "eVideoProportion:DWORD", "cbVideoDimension:DWORD",
    "eVideoDimension:DWORD", "cmbVideoDimension:DWORD", "cbVideoFPS:DWORD", "eVideoFPS:DWORD", "cbVideoBitrate:DWORD",
    "eVideoBitrate:DWORD", "cbVideoOrientation:DWORD", "cmbVideoOrientation:DWORD", "cbVideoDuration:DWORD",
    "cbVideoCodec:DWORD", "eVideoDuration:DWORD", "cmbVideoDuration:DWORD", "cbAudioMetadataTitle:DWORD",
    "eAudioMetadataTitle:DWORD", "cbAudioMetadataAlbum:DWORD", "eAudioMetadataAlbum:DWORD",
    "cbAudioMetadataArtist:DWORD", "eAudioMetadataArtist:DWORD", "cbAudioMetadataGenre:DWORD",
    "eAudioMetadataGenre:DWORD", "cbAudioMetadataComment:DWORD", "eAudioMetadataComment:DWORD",
    "cbAudioMetadataYear:DWORD", "eAudioMetadataYear:DWORD", "cbAudioSampleRate:DWORD", "eAudioSampleRate:DWORD",
    "cbAudioBitrate:DWORD", "eAudioBitrate:DWORD", "cbAudioDuration:DWORD", "cbAudioCodec:DWORD",
    "eAudioDuration:DWORD", "cmbAudioDuration:DWORD", "LoadPathsList:SZ", "LoadDirs:DWORD"};

// The state of every stored control, as text, for comparisons.
std::vector<std::string> FormState(TfMain* f) {
  // Entries follow ProfileReadOrder, so two states of the same form can be compared element by
  // element. Each carries its value name, which makes a mismatch readable. Kinds without a case
  // here are skipped.
  std::vector<std::string> out;
  for (const TProfileValue& v : ProfileReadOrder()) {
    const UnicodeString n = v.Name;
    std::string s = platform::ToUtf8(n) + "=";
    switch (v.Kind) {
      case TProfileValueKind::Mode: s += std::to_string(f->GetScanMode()); break;
      case TProfileValueKind::Slider: s += std::to_string(f->SensibilitySlider->Position()); break;
      case TProfileValueKind::Button: s += dynamic_cast<ui::TSpeedButton*>(f->FindComponent(n))->Down() ? "1" : "0"; break;
      case TProfileValueKind::Switch: s += dynamic_cast<ui::TToggleSwitch*>(f->FindComponent(n))->IsOn() ? "1" : "0"; break;
      case TProfileValueKind::Check: s += dynamic_cast<ui::TCheckBox*>(f->FindComponent(n))->Checked() ? "1" : "0"; break;
      case TProfileValueKind::List: s += std::to_string(dynamic_cast<ui::TComboBox*>(f->FindComponent(n))->ItemIndex()); break;
      case TProfileValueKind::Text:
        // A memo is asked for its text as a TMemo, and the other text controls through TControl.
        if (auto* m = dynamic_cast<ui::TMemo*>(f->FindComponent(n))) s += platform::ToUtf8(m->Text());
        else s += platform::ToUtf8(dynamic_cast<ui::TControl*>(f->FindComponent(n))->Text());
        break;
      case TProfileValueKind::Number:
      case TProfileValueKind::NumberText:
        // A number is read from the up-down control paired with the edit, not from the edit's
        // text. The first letter of the name is replaced: eFileName becomes udFileName.
        s += std::to_string(dynamic_cast<ui::TUpDown*>(f->FindComponent(u"ud" + n.substr(1)))->Position());
        break;
      default: continue;
    }
    out.push_back(s);
  }
  return out;
}

// Puts every stored control into a random state within its range.
void Scramble(TfMain* f, std::mt19937& rng) {
  // Both bounds are included, so pick(0, 1) is a coin toss and pick(0, 2) covers the three scan
  // modes.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const TProfileValue& v : ProfileReadOrder()) {
    const UnicodeString n = v.Name;
    switch (v.Kind) {
      case TProfileValueKind::Mode: f->SetScanMode(pick(0, 2)); break;
      case TProfileValueKind::Slider: f->SensibilitySlider->SetIndex(pick(0, 6)); break;
      case TProfileValueKind::Button: dynamic_cast<ui::TSpeedButton*>(f->FindComponent(n))->SetDown(pick(0, 1)); break;
      case TProfileValueKind::Switch:
        dynamic_cast<ui::TToggleSwitch*>(f->FindComponent(n))->SetState(pick(0, 1) ? ui::tssOn : ui::tssOff);
        break;
      case TProfileValueKind::Check: dynamic_cast<ui::TCheckBox*>(f->FindComponent(n))->SetChecked(pick(0, 1)); break;
      case TProfileValueKind::List: {
        auto* c = dynamic_cast<ui::TComboBox*>(f->FindComponent(n));
        // The upper bound comes from the list itself, so the index is in range for lists of
        // different length. An empty list would give the range 0 to -1, which the distribution
        // does not allow.
        c->SetItemIndex(pick(0, c->Items()->Count() - 1));
        break;
      }
      case TProfileValueKind::Text: {
        const UnicodeString t = u"t" + IntToStr(pick(0, 99999));
        // The memo gets two lines with a closing line break, so that a round trip also has to keep
        // line ends, slashes and asterisks.
        if (n == u"mPathWildcards") dynamic_cast<ui::TMemo*>(f->FindComponent(n))->SetText(t + u"\r\n*/x/*\r\n");
        else dynamic_cast<ui::TControl*>(f->FindComponent(n))->SetText(t);
        break;
      }
      case TProfileValueKind::Number:
      case TProfileValueKind::NumberText: {
        auto* ud = dynamic_cast<ui::TUpDown*>(f->FindComponent(u"ud" + n.substr(1)));
        // The control's own limits are used, because a position outside them would not come back
        // unchanged.
        ud->SetPosition(pick(ud->Min(), ud->Max()));
        break;
      }
      default: break;
    }
  }
}

}  // namespace

// Pins the names, types and order of the stored values on a first start. Adding, removing or
// moving a value in the save means changing kGoldenListing too.
TEST_F(ProfilesTest, FirstStartMakesProfile0TheDefaultWithTheGoldenListing) {
  Make();
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
  EXPECT_EQ(GetDefaultProfile(false), u"Profile 0");
  const std::vector<std::string> listing = Listing(u"Profile 0");
  EXPECT_EQ(listing, std::vector<std::string>(std::begin(kGoldenListing), std::end(kGoldenListing)));
  // 92 values of an ordinary save plus LoadDirs.
  EXPECT_EQ(listing.size(), 93u);
  // Starts as the opposite of the expected result, so the check below fails if the read leaves it
  // untouched.
  bool loadDirs = true;
  ASSERT_TRUE(ReadProfileLoadDirs(u"Profile 0", loadDirs));
  EXPECT_FALSE(loadDirs);
  // The menu holds it, checked as the loaded default.
  ASSERT_EQ(form->miProfilesLoad->Count(), 1);
  EXPECT_EQ(form->miProfilesLoad->Items(0)->Caption(), u"Profile 0   [Ctrl+0]");
  EXPECT_TRUE(form->miProfilesLoad->Items(0)->Checked());
  EXPECT_TRUE(form->miProfilesLoad->Items(0)->RadioItem());
  EXPECT_EQ(form->miProfilesLoad->Items(0)->GroupIndex(), 1);
  EXPECT_TRUE(boxes.empty());
}

// Saves ten random form states and expects each one back in full, which covers every kind of value
// that FormState reports.
TEST_F(ProfilesTest, RandomStatesRoundTrip) {
  TfMain* f = Make();
  // The fixed seed gives the same sequence on each run with the same library, so a failing round
  // can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Scramble(f, rng);
    const std::vector<std::string> saved = FormState(f);
    SaveProfile(u"R");
    // Back to the defaults. The next check proves that the form now differs from the saved state,
    // so a load that did nothing could not pass.
    f->miScanConfigDefaultClick(nullptr);
    ASSERT_NE(FormState(f), saved);
    // With the flag off, the load leaves the checked places alone and is judged on the controls.
    WriteProfileLoadDirs(u"R", false);
    EXPECT_EQ(LoadProfile(u"R"), 0);
    EXPECT_EQ(FormState(f), saved);
  }
}

// A load applies values one by one in reading order and gives up at the first one it can't read,
// without undoing those already applied.
TEST_F(ProfilesTest, MissingValueStopsTheLoadThere) {
  TfMain* f = Make();
  f->cbAudioDuration->SetChecked(true);
  f->cbAudioCodec->SetChecked(true);
  f->udAudioDuration->SetPosition(7);
  f->cbImageRotSym->SetChecked(true);
  SaveProfile(u"Partial");
  // The profile was saved directly, so the menu has to be rebuilt to hold an item for it.
  BuildProfileMenu(f->miProfilesLoad);
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Partial"), false));
    ASSERT_TRUE(reg.DeleteValue(u"cbAudioCodec"));
    reg.WriteInteger(u"LoadDirs", 0);
  }
  f->miScanConfigDefaultClick(nullptr);
  // The name is given as a menu caption with its shortcut suffix. The 1 reports a load that did
  // not finish.
  EXPECT_EQ(f->LoadProfileByName(u"Partial   [Ctrl+0]"), 1);
  // What precedes it is applied, the rest keeps its state.
  EXPECT_TRUE(f->cbAudioDuration->Checked());
  EXPECT_TRUE(f->cbImageRotSym->Checked());
  EXPECT_FALSE(f->cbAudioCodec->Checked());
  // 7 was stored, but this value is read after the deleted cbAudioCodec, so the default 0 stays.
  EXPECT_EQ(f->udAudioDuration->Position(), 0);
  // A load that stops half way leaves no profile marked as current, since the form matches none.
  EXPECT_EQ(GetCheckedProfileItem(), nullptr);
  // A profile that does not exist changes nothing.
  EXPECT_EQ(LoadProfile(u"Nope"), 1);
  EXPECT_TRUE(f->cbAudioDuration->Checked());
}

// Two treatments of numbers out of range: a mode, slider or list index is ignored and the control
// keeps its state, while a tolerance is clamped to its limit. Neither stops the load.
TEST_F(ProfilesTest, HandEditedValuesAreIgnoredOrClamped) {
  TfMain* f = Make();
  f->SetScanMode(2);
  f->SensibilitySlider->SetIndex(4);
  f->cmbFileSize->SetItemIndex(1);
  SaveProfile(u"Hand");
  WriteProfileLoadDirs(u"Hand", false);
  // Modes run from 0 to 2 and slider positions from 0 to 6, so 7 and 9 lie outside, as does 40 for
  // the list index.
  WriteInt(u"Hand", u"ScanMode", 7);
  WriteInt(u"Hand", u"tbSensibility", 9);
  WriteInt(u"Hand", u"cmbFileSize", 40);
  WriteInt(u"Hand", u"eFileName", 100000);
  // The form is moved away from what was saved. Mode 2 was saved, 7 is stored now and 1 is set
  // here, so finding 1 after the load shows that the stored value was ignored.
  f->SetScanMode(1);
  f->SensibilitySlider->SetIndex(2);
  f->cmbFileSize->SetItemIndex(0);
  EXPECT_EQ(LoadProfile(u"Hand"), 0);
  EXPECT_EQ(f->GetScanMode(), 1);
  EXPECT_EQ(f->SensibilitySlider->Position(), 2);
  EXPECT_EQ(f->cmbFileSize->ItemIndex(), 0);
  EXPECT_EQ(f->udFileName->Position(), f->udFileName->Max());
  // The lower end: -1 must be ignored like 9, not taken for the first position.
  WriteInt(u"Hand", u"tbSensibility", -1);
  EXPECT_EQ(LoadProfile(u"Hand"), 0);
  EXPECT_EQ(f->SensibilitySlider->Position(), 2);
  // A mistyped value stops there and is logged.
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"Hand"), false));
    // Text where a number is expected. Unlike a number out of range, it ends the load with 1, and
    // the log entry names the profile and the value.
    reg.WriteString(u"cbFileName", u"yes");
  }
  EXPECT_EQ(LoadProfile(u"Hand"), 1);
  bool logged = false;
  for (const Entry& e : Log())
    if (e.fct == "LoadProfile" && e.dump == "Hand: cbFileName") logged = true;
  EXPECT_TRUE(logged);
}

// An edit that can't be converted to a number makes SaveProfile throw before it touches the store.
TEST_F(ProfilesTest, EmptyToleranceEditWritesNothing) {
  TfMain* f = Make();
  const std::vector<std::string> before = Listing(u"Profile 0");
  f->cbFileName->SetChecked(true);
  // This edit comes near the end of the writing order. A save that converted while writing would
  // already have created the key and stored dozens of values by the time it failed.
  f->eAudioBitrate->SetText(u"");
  EXPECT_THROW(SaveProfile(u"Profile 0"), platform::Exception);
  EXPECT_THROW(SaveProfile(u"Fresh"), platform::Exception);
  EXPECT_EQ(Listing(u"Profile 0"), before);
  // Not even an empty key may remain, since it would be listed as a profile.
  EXPECT_FALSE(ProfileExists(u"Fresh"));
}

// The caption is cut at the first "[Ctrl+" and the blanks before it go too: " both   [Ctrl+9]"
// gives " both". Without that mark nothing is trimmed, so "trail  " keeps its blanks. A name that
// contains the mark itself is cut short, as the fifth case shows.
TEST_F(ProfilesTest, ProfileNameFromCaptionTable) {
  struct Case {
    const char* caption;
    const char* name;
  } cases[] = {
      {"Photos   [Ctrl+3]", "Photos"},
      {" lead", " lead"},
      {"trail  ", "trail  "},
      {" both   [Ctrl+9]", " both"},
      {"a [Ctrl+b [Ctrl+1]", "a"},
      {"[Ctrl+0]", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ToUtf8(ProfileNameFromCaption(U(c.caption))), c.name) << c.caption;
}

TEST_F(ProfilesTest, TwelveProfilesCaptionsAndNamesShownExactly) {
  TfMain* f = Make();
  // The ampersand would normally mark a menu access key and the last name is 200 characters long;
  // both must appear in the caption unchanged.
  const UnicodeString names[] = {u"a & b", u"B", u"c", u"D", u"e", u"F", u"g", u"H", u"i", u"J", u"k",
                                 UnicodeString(200, u'z')};
  for (const UnicodeString& n : names) SaveProfile(n);
  SaveProfile(U("Фото"));
  BuildProfileMenu(f->miProfilesLoad);
  // Profile 0 sorts among them, case ignored.
  const std::vector<UnicodeString> list = Names();
  // Twelve names, the Cyrillic one and Profile 0 make 14.
  ASSERT_EQ(f->miProfilesLoad->Count(), 14);
  for (int i = 0; i < 14; ++i) {
    UnicodeString want = list[size_t(i)];
    // The ten digit keys cover positions 0 to 9. From position 10 on, the caption is the bare
    // name.
    if (i <= 9) want += u"   [Ctrl+" + IntToStr(i) + u"]";
    EXPECT_EQ(f->miProfilesLoad->Items(i)->Caption(), want);
    // Building the menu creates unchecked items, so the mark of the loaded profile is gone until
    // the next load.
    EXPECT_FALSE(f->miProfilesLoad->Items(i)->Checked());
  }
  EXPECT_EQ(list[0], u"a & b");
  EXPECT_EQ(list[1], u"B");
  EXPECT_EQ(list.back(), U("Фото"));
  // Position 11 is Profile 0, after "a & b" at 0 through "k" at 10. Position 14 is one past the
  // end and gives null.
  EXPECT_EQ(GetProfileItem(11)->Caption(), list[11]);
  EXPECT_EQ(GetProfileItem(14), nullptr);
}

// Cutting either caption at the mark would give "x", so the click has to use the name kept with
// the item. The two profiles differ in cbFileExt, which shows which one was loaded.
TEST_F(ProfilesTest, ItemCarriesItsNameWhateverTheCaption) {
  TfMain* f = Make();
  f->cbFileExt->SetChecked(true);
  SaveProfile(u"x [Ctrl+y");
  WriteProfileLoadDirs(u"x [Ctrl+y", false);
  f->cbFileExt->SetChecked(false);
  SaveProfile(u"x");
  WriteProfileLoadDirs(u"x", false);
  BuildProfileMenu(f->miProfilesLoad);
  ui::TMenuItem* item = nullptr;
  // The search compares ProfileItemName, not the caption, since a shortcut suffix is part of the
  // caption.
  for (int i = 0; i < f->miProfilesLoad->Count(); ++i)
    if (ProfileItemName(f->miProfilesLoad->Items(i)) == u"x [Ctrl+y") item = f->miProfilesLoad->Items(i);
  ASSERT_NE(item, nullptr);
  item->Click();
  EXPECT_TRUE(f->cbFileExt->Checked());
  EXPECT_TRUE(item->Checked());
  EXPECT_EQ(GetCheckedProfileName(), u"x [Ctrl+y");
}

TEST_F(ProfilesTest, NamesIgnoreCaseAndBadNamesAreRefused) {
  Make();
  EXPECT_TRUE(ProfileExists(u"profile 0"));
  EXPECT_EQ(FindProfileItem(u"PROFILE 0"), form->miProfilesLoad->Items(0));
  // A backslash would address a nested registry key. Blanks at either end, a tab and an empty name
  // are refused as well.
  for (const UnicodeString& bad : {UnicodeString(u"a\\b"), UnicodeString(u" a"), UnicodeString(u"a "),
                                   UnicodeString(u"a\tb"), UnicodeString(u"")}) {
    EXPECT_FALSE(IsValidProfileName(bad));
    // Saving under a bad name does nothing and reports nothing, and loading gives 1. The name list
    // checked after the loop shows that no key was made.
    SaveProfile(bad);
    EXPECT_EQ(LoadProfile(bad), 1);
  }
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
  // A nested key is not reached by deleting its parent's name either.
  SaveProfile(u"a");
  // "a\" is refused as a name before it can be taken as a path to the key "a".
  EXPECT_EQ(DeleteProfile(u"a\\"), 1);
  EXPECT_TRUE(ProfileExists(u"a"));
}

// The wholly checked places (partly checked parents left out).
std::vector<TCheckedPlace> FullPlaces(TTreeEx* tree) {
  std::vector<TCheckedPlace> all, out;
  tree->GetCheckedPaths(all);
  for (const TCheckedPlace& p : all)
    if (!p.FilesOnly) out.push_back(p);
  return out;
}

// The stored places come back only when LoadDirs is set, and then they replace the checked ones
// instead of adding to them.
TEST_F(ProfilesTest, LoadDirsReplacesThePlacesOnlyWhenSet) {
  TfMain* f = Make();
  const auto dir = tmp() / "pics";
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  f->TreeEx->UncheckAll();
  ASSERT_NE(f->TreeEx->CheckPath(U((dir / "one").string())), nullptr);
  SaveProfile(u"P");
  std::vector<TCheckedPlace> places;
  places = FullPlaces(f->TreeEx);
  ASSERT_EQ(places.size(), 1u);
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(Key(u"P"), false));
    // One path per line, each closed by CR LF, the last one included.
    EXPECT_EQ(reg.ReadString(u"LoadPathsList"), places[0].Path + u"\r\n");
    // One place is gone by now.
    reg.WriteString(u"LoadPathsList", places[0].Path + u"\r\n" + U((dir / "gone").string()) + u"\r\n");
  }
  // The form now has "two" checked while the store names "one" and the missing "gone", so the
  // outcome tells which side won.
  f->TreeEx->UncheckAll();
  ASSERT_NE(f->TreeEx->CheckPath(U((dir / "two").string())), nullptr);
  WriteProfileLoadDirs(u"P", false);
  EXPECT_EQ(LoadProfile(u"P"), 0);
  places = FullPlaces(f->TreeEx);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].Path, U((dir / "two").string()));
  WriteProfileLoadDirs(u"P", true);
  // The folder that no longer exists is passed over and the load still returns 0.
  EXPECT_EQ(LoadProfile(u"P"), 0);
  places = FullPlaces(f->TreeEx);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].Path, U((dir / "one").string()));
}

// With false, GetDefaultProfile returns the stored text as it is. With true, it checks it against
// the profiles and falls back to the first in sorted order, here "alpha" before "Beta" and
// "Profile 0".
TEST_F(ProfilesTest, DefaultProfileValidation) {
  Make();
  SaveProfile(u"Beta");
  SaveProfile(u"alpha");
  SetDefaultProfile(u"Gone");
  EXPECT_EQ(GetDefaultProfile(false), u"Gone");
  EXPECT_EQ(GetDefaultProfile(true), u"alpha");
  SetDefaultProfile(u"beta");
  // The match ignores case, and the result has the spelling of the store, not that of the setting.
  EXPECT_EQ(GetDefaultProfile(true), u"Beta");
}

TEST_F(ProfilesTest, CommandLineProfileThatDoesNotExist) {
  // The option is read while the form is being made, so it has to be set before Make().
  CmdLineOptions.Profile = u"Missing";
  Make();
  EXPECT_EQ(CmdLineOptions.ProfileFailed, 1);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"This profile does not exist."});
  EXPECT_EQ(GetCheckedProfileItem(), nullptr);
}

// An automatic start may have nobody there to close a box, so the message goes to stderr and the
// log instead.
TEST_F(ProfilesTest, UnattendedMissingProfileShowsNoBox) {
  CmdLineOptions.Profile = u"Missing";
  CmdLineOptions.AutoStart = true;
  testing::internal::CaptureStderr();
  Make();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CmdLineOptions.ProfileFailed, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_NE(err.find("This profile does not exist."), std::string::npos);
  bool logged = false;
  for (const Entry& e : Log())
    if (e.fct == "PrepareProfile" && e.desc == "This profile does not exist." && e.dump == "Missing") logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ProfilesTest, CommandLineProfileIsLoadedAndChecked) {
  {
    // The first form just puts the profile into the store. The second Make() destroys it and
    // builds a new one with the option set, as a fresh start would.
    Make();
    form->cbFileDay->SetChecked(true);
    SaveProfile(u"Days");
    WriteProfileLoadDirs(u"Days", false);
  }
  CmdLineOptions.Profile = u"Days";
  TfMain* f = Make();
  EXPECT_TRUE(f->cbFileDay->Checked());
  EXPECT_EQ(GetCheckedProfileName(), u"Days");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ProfilesTest, UpdateCurrentProfileSavesTheCheckedOne) {
  TfMain* f = Make();
  f->cbFilePath->SetChecked(true);
  answer = ui::mrNo;
  f->miProfileCurrentUpdate->Click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Do you confirm this operation?"});
  // Cleared by hand first. Had the answer No still saved the profile, the load would check the box
  // again.
  f->cbFilePath->SetChecked(false);
  EXPECT_EQ(LoadProfile(u"Profile 0"), 0);
  EXPECT_FALSE(f->cbFilePath->Checked());
  f->cbFilePath->SetChecked(true);
  // answer is still No here, so the save can only succeed because false skips the question.
  f->UpdateCurrentProfile(false);
  f->cbFilePath->SetChecked(false);
  EXPECT_EQ(LoadProfile(u"Profile 0"), 0);
  EXPECT_TRUE(f->cbFilePath->Checked());
  // With no profile checked nothing is saved.
  f->miScanConfigDefaultClick(f->miScanConfigDefault);
  // Going back to the defaults takes the check off the menu, which leaves UpdateCurrentProfile
  // without a target.
  EXPECT_EQ(GetCheckedProfileItem(), nullptr);
  f->UpdateCurrentProfile(false);
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
}

// ---- the dialog

TEST_F(ProfilesTest, DialogOpensOnTheCheckedProfileOrTheDefault) {
  TfMain* f = Make();
  SaveProfile(u"Other");
  WriteProfileLoadDirs(u"Other", true);
  // The rebuild drops the check on Profile 0, so the dialog has to fall back to the default
  // profile.
  BuildProfileMenu(f->miProfilesLoad);
  // The first call creates the dialog and returns false. The second finds it open and returns
  // true.
  EXPECT_FALSE(ShowProfilesDialog());
  ASSERT_NE(fProfiles, nullptr);
  EXPECT_TRUE(ShowProfilesDialog());
  EXPECT_EQ(fProfiles->CurrentProfileName, u"Profile 0");
  EXPECT_TRUE(fProfiles->cbDefaultProfile->Checked());
  EXPECT_FALSE(fProfiles->cbLoadDirs->Checked());
  EXPECT_EQ(fProfiles->Caption(), u"Manage profiles");
  EXPECT_EQ(fProfiles->lProfiles->Caption(), u"Profiles:");
  EXPECT_EQ(fProfiles->ClientWidth(), 539);
  EXPECT_EQ(fProfiles->ClientHeight(), 261);
  fProfiles->Close();
  // Close() doesn't clear fProfiles at once; that happens while the pending messages are
  // processed.
  ui::Application->ProcessMessages();
  EXPECT_EQ(fProfiles, nullptr);
  f->LoadProfileByName(u"Other");
  ShowProfilesDialog();
  EXPECT_EQ(fProfiles->CurrentProfileName, u"Other");
  EXPECT_FALSE(fProfiles->cbDefaultProfile->Checked());
  EXPECT_TRUE(fProfiles->cbLoadDirs->Checked());
}

TEST_F(ProfilesTest, DialogPickLoadsAtOnce) {
  TfMain* f = Make();
  f->cbFileDay->SetChecked(true);
  SaveProfile(u"Days");
  f->miScanConfigDefaultClick(nullptr);
  ShowProfilesDialog();
  // Index 0 is "Days", which sorts before "Profile 0". A selection by the user loads at once, with
  // no OK needed.
  fProfiles->cbxProfiles->SelectByUser(0);  // "Days"
  EXPECT_TRUE(f->cbFileDay->Checked());
  EXPECT_EQ(fProfiles->CurrentProfileName, u"Days");
  fProfiles->Close();  // the close box loads nothing more
  ui::Application->ProcessMessages();
  EXPECT_TRUE(f->cbFileDay->Checked());
}

TEST_F(ProfilesTest, DialogCreate) {
  TfMain* f = Make();
  ShowProfilesDialog();
  TfProfiles* d = fProfiles;
  // An empty name is passed over without a box.
  d->cbxProfiles->SetText(u"");
  d->bCreateNewProfile->Click();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
  for (const char16_t* taken : {u"Profile 0", u"PROFILE 0"}) {
    boxes.clear();
    // This load puts a check on the menu item. Finding no checked item after the click is the sign
    // that the menu was rebuilt.
    f->LoadProfileByName(u"Profile 0");
    d->cbxProfiles->SetText(taken);
    d->bCreateNewProfile->Click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"This profile already exists."});
    EXPECT_EQ(GetCheckedProfileItem(), nullptr);  // the menu was rebuilt
  }
  boxes.clear();
  d->cbxProfiles->SetText(u"a\\b");
  d->bCreateNewProfile->Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, platform::ToUtf8(LangText(kProfileNameRefusedText)));
  EXPECT_FALSE(boxes[0].text.empty());
  boxes.clear();
  // The dialog's check box, not the form, supplies the LoadDirs of the new profile.
  d->cbLoadDirs->SetChecked(true);
  d->cbxProfiles->SetText(u"New one");
  d->bCreateNewProfile->Click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The profile has been created."});
  EXPECT_EQ(Names(), (std::vector<UnicodeString>{u"New one", u"Profile 0"}));
  bool ld = false;
  ASSERT_TRUE(ReadProfileLoadDirs(u"New one", ld));
  EXPECT_TRUE(ld);
  EXPECT_EQ(d->CurrentProfileName, u"New one");
  EXPECT_EQ(f->miProfilesLoad->Count(), 2);
  EXPECT_EQ(GetDefaultProfile(false), u"Profile 0");
}

TEST_F(ProfilesTest, DialogUpdateRenamesAndFailedConversionKeepsTheStore) {
  TfMain* f = Make();
  ShowProfilesDialog();
  TfProfiles* d = fProfiles;
  // An empty tolerance edit: the store stays as it was.
  const std::vector<std::string> before = Listing(u"Profile 0");
  f->eVideoDuration->SetText(u"");
  d->cbxProfiles->SetText(u"Renamed");
  // The exception passes out of the click, and neither the rename nor the save has changed the
  // store.
  EXPECT_THROW(d->bUpdateProfile->Click(), platform::Exception);
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
  EXPECT_EQ(Listing(u"Profile 0"), before);
  // Setting the position puts a number back into the edit, so that later updates can convert it.
  f->udVideoDuration->SetPosition(3);
  // No answer Yes: nothing changes.
  answer = ui::mrNo;
  d->bUpdateProfile->Click();
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Profile 0"});
  answer = ui::mrYes;
  boxes.clear();
  // Updating under another name is a rename. With this box checked, the default follows to the new
  // name.
  d->cbDefaultProfile->SetChecked(true);
  d->bUpdateProfile->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Do you really want to update this profile?",
                                                  "The profile has been updated."}));
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"Renamed"});
  EXPECT_EQ(GetDefaultProfile(false), u"Renamed");
  EXPECT_EQ(d->CurrentProfileName, u"Renamed");
  // A rename in letter case only.
  d->cbxProfiles->SetText(u"RENAMED");
  d->cbDefaultProfile->SetChecked(false);
  d->bUpdateProfile->Click();
  EXPECT_EQ(Names(), std::vector<UnicodeString>{u"RENAMED"});
  // Case is ignored, so both spellings mean the same profile. Writing the new name and then
  // deleting the old one would delete the fresh values, hence the count of all 93.
  EXPECT_EQ(Listing(u"RENAMED").size(), 93u);
  EXPECT_EQ(GetDefaultProfile(false), u"Renamed");  // not followed: unchecked
  EXPECT_EQ(GetDefaultProfile(true), u"RENAMED");
  // The same name rewrites it.
  f->cbFileName->SetChecked(true);
  d->bUpdateProfile->Click();
  f->cbFileName->SetChecked(false);
  EXPECT_EQ(LoadProfile(u"RENAMED"), 0);
  EXPECT_TRUE(f->cbFileName->Checked());
}

TEST_F(ProfilesTest, DialogDelete) {
  TfMain* f = Make();
  ShowProfilesDialog();
  TfProfiles* d = fProfiles;
  // With one profile left the delete is refused before any question is asked.
  d->cbxProfiles->SetText(u"Profile 0");
  d->bDeleteProfile->Click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"At least one profile must remain."});
  SaveProfile(u"Zed");
  SaveProfile(u"Mid");
  // The two profiles were saved behind the dialog's back, so its list has to be filled again.
  d->FillProfileList();
  boxes.clear();
  d->cbxProfiles->SetText(u"Typed");
  d->bDeleteProfile->Click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"This profile does not exist."});
  // A store that refuses the delete keeps the default.
  boxes.clear();
  d->cbxProfiles->SetText(u"Profile 0");
  // The question is still asked and answered Yes. The delete then fails, which brings up the
  // second box, and the default and the profiles stay.
  platform::SetRegistryReadOnlyForTest(true);
  d->bDeleteProfile->Click();
  platform::SetRegistryReadOnlyForTest(false);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Do you really want to delete this profile?", "Error"}));
  EXPECT_EQ(GetDefaultProfile(false), u"Profile 0");
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(d->cbxProfiles->Text(), u"");
  EXPECT_EQ(d->cbxProfiles->ItemText(), u"");
  // Deleting the default makes the first remaining one the default.
  boxes.clear();
  d->cbxProfiles->SetText(u"Profile 0");
  d->bDeleteProfile->Click();
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Do you really want to delete this profile?",
                                                  "The profile has been deleted."}));
  EXPECT_EQ(Names(), (std::vector<UnicodeString>{u"Mid", u"Zed"}));
  // "Mid" comes first among the remaining "Mid" and "Zed".
  EXPECT_EQ(GetDefaultProfile(false), u"Mid");
  EXPECT_EQ(f->miProfilesLoad->Count(), 2);
}

// The profile goes from the store while its delete is being confirmed (another window deleted it):
// the delete fails, and the default that named it still moves to the first profile left.
TEST_F(ProfilesTest, DialogFailedDeleteStillMovesTheDefault) {
  Make();
  SaveProfile(u"Zed");
  SaveProfile(u"Mid");
  SetDefaultProfile(u"Zed");
  ShowProfilesDialog();
  TfProfiles* d = fProfiles;
  d->FillProfileList();
  d->cbxProfiles->SetText(u"Zed");
  // A copy of the fixture's hook, which the replacement calls to record and answer the boxes.
  const auto answerYes = ui::Application->OnModalShown;
  ui::Application->OnModalShown = [&](ui::TForm* form) {
    // boxes is empty just for the first one, the question, because answerYes records it
    // afterwards. So the profile is removed once, before Yes is pressed.
    if (boxes.empty()) {
      EXPECT_EQ(DeleteProfile(u"Zed"), 0);
    }
    answerYes(form);
  };
  d->bDeleteProfile->Click();
  // The replacement refers to locals of this test, so it must be taken out before they go.
  ui::Application->OnModalShown = answerYes;
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Do you really want to delete this profile?", "Error"}));
  EXPECT_EQ(GetDefaultProfile(false), u"Mid");
  EXPECT_EQ(Names(), (std::vector<UnicodeString>{u"Mid", u"Profile 0"}));
}

TEST_F(ProfilesTest, DialogOkLoadsTheTypedProfile) {
  TfMain* f = Make();
  f->cbFileSize->SetChecked(true);
  SaveProfile(u"Sizes");
  WriteProfileLoadDirs(u"Sizes", false);
  BuildProfileMenu(f->miProfilesLoad);
  f->miScanConfigDefaultClick(nullptr);
  ShowProfilesDialog();
  // Setting the text selects the matching entry but loads nothing, unlike SelectByUser. The load
  // waits for Return.
  fProfiles->cbxProfiles->SetText(u"Sizes");
  EXPECT_EQ(fProfiles->cbxProfiles->ItemText(), u"Sizes");
  EXPECT_FALSE(f->cbFileSize->Checked());
  EXPECT_EQ(f->miProfilesLoad->Count(), 2);
  fProfiles->DialogKey(ui::VK_RETURN, 0);
  ui::Application->ProcessMessages();
  EXPECT_EQ(fProfiles, nullptr);
  EXPECT_TRUE(f->cbFileSize->Checked());
  EXPECT_EQ(GetCheckedProfileName(), u"Sizes");
}
