/*
 * Exercises the message dialog in two ways. Layout tests construct TfMsgDlg directly and read its
 * geometry, captions and buttons without running it. Behaviour tests call ShowMsgDlg, which runs
 * modally, so a ModalHook has to be in place first to inspect the form and answer it. Tests of
 * remembered answers also pass a combo box: its Tag selects which choices exist, and its ItemIndex
 * carries the stored choice in and the new one out. Application->OnModalShown and ThemeValues are
 * shared by the whole process, so whatever changes them puts them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "foundation/MsgDlg.h"
#include "foundation/ThemesKeys.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {

// Works from the running executable, so the pictures land in the build tree whatever the current
// directory is. Two parent steps drop the program name and its tests folder.
std::filesystem::path ArtifactsDir() {
  // <build>/tests/tests_foundation -> <build>/test-artifacts
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  auto dir = exe.parent_path().parent_path() / "test-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

// Lets a test act on a dialog while ShowMsgDlg is still blocked. The installed lambda captures
// this, so the hook must stay at one address and outlive the modal call. The destructor clears the
// handler instead of restoring an earlier one, so hooks can't be nested.
struct ModalHook {
  explicit ModalHook(std::function<void(TfMsgDlg*)> f) {
    Application->OnModalShown = [f, this](TForm* form) {
      ++shown;
      // The cast yields null when some other kind of form is shown, so the callback can tell the
      // two apart.
      f(dynamic_cast<TfMsgDlg*>(form));
    };
  }
  ~ModalHook() { Application->OnModalShown = nullptr; }
  int shown = 0;
};

std::vector<UnicodeString> VisibleButtons(TfMsgDlg& d) {
  std::vector<UnicodeString> r;
  std::vector<TButton*> all = {d.bOk, d.bYes, d.bNo, d.bCancel, d.bRetry, d.bIgnore};
  // Sorting by Left gives the on-screen order, so callers check the arrangement of the buttons as
  // well as which ones are visible.
  std::sort(all.begin(), all.end(), [](TButton* a, TButton* b) { return a->Left() < b->Left(); });
  for (TButton* b : all)
    if (b->Visible()) r.push_back(b->Name());
  return r;
}

const UnicodeString kShort = u"Short message.";
const UnicodeString kLong =
    u"This is a long message that has to wrap over several lines inside the message box, "
    u"so that the label grows in height while its width stays the aligned width of the panel. "
    u"It goes on for a while to make sure that at least four or five lines are needed here.";

}  // namespace

// Passing -1 for the button set and the width leaves both to the dialog: type 3 then gets Yes and
// No, types 0 to 2 get a lone OK, and the width stays 415.
TEST(MsgDlg, DesignGeometryAndCaptionsPerType) {
  struct Case {
    int type;
    const char16_t* caption;
    std::vector<UnicodeString> buttons;
    const char16_t* def;
  } cases[] = {
      {0, u"Warning", {u"bOk"}, u"bOk"},
      {1, u"Error", {u"bOk"}, u"bOk"},
      {2, u"Information", {u"bOk"}, u"bOk"},
      {3, u"Confirmation", {u"bYes", u"bNo"}, u"bYes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TfMsgDlg d(Application, kShort, c.type, -1, -1, nullptr);
    EXPECT_EQ(d.ClientWidth(), 415);
    EXPECT_EQ(d.ClientHeight(), 136);
    EXPECT_EQ(d.Caption(), c.caption);
    EXPECT_EQ(VisibleButtons(d), c.buttons);
    auto* def = static_cast<TButton*>(d.FindComponent(c.def));
    EXPECT_TRUE(def->Default());
    for (TButton* b : {d.bOk, d.bYes, d.bNo, d.bCancel, d.bRetry, d.bIgnore}) {
      EXPECT_EQ(b->Width(), 89);
      EXPECT_EQ(b->Height(), 33);
      // The row starts 12 below the 78 high panel, and 90 + 33 leaves 13 under the buttons in the
      // 136 high client area. Hidden buttons keep the same size and row.
      EXPECT_EQ(b->Top(), 90);
      if (b != def) {
        EXPECT_FALSE(b->Default());
      }
    }
    EXPECT_EQ(d.pTop->Height(), 78);
    EXPECT_EQ(d.pTop->Width(), 415);
    EXPECT_EQ(d.iIcon->Picture()->Width(), 50);
    EXPECT_FALSE(d.cbQuestionAlways->Visible());
  }
}

TEST(MsgDlg, ButtonSetsAreCentredWithTheirGaps) {
  struct Case {
    int set;
    std::vector<UnicodeString> buttons;
    // Left edges for 89 wide buttons in a 415 wide form. One button: (415 - 89) / 2 = 163. Two
    // with a gap of 100 take 278, so the row starts at 137 / 2 = 68 and the second is at 68 + 189
    // = 257. Three with gaps of 40 take 347 and start at 68 / 2 = 34.
    std::vector<int> lefts;
    const char16_t* def;
  } cases[] = {
      {0, {u"bOk"}, {163}, u"bOk"},
      {1, {u"bOk", u"bCancel"}, {68, 257}, u"bOk"},
      {2, {u"bCancel", u"bRetry", u"bIgnore"}, {34, 163, 292}, u"bRetry"},
      {3, {u"bYes", u"bNo", u"bCancel"}, {34, 163, 292}, u"bYes"},
      {4, {u"bYes", u"bNo"}, {68, 257}, u"bYes"},
      {5, {u"bRetry", u"bCancel"}, {68, 257}, u"bRetry"},
      {9, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    TfMsgDlg d(Application, kShort, 2, c.set, -1, nullptr);
    // Has to stop the test on a mismatch, because the loop below looks up the expected names and
    // pairs each with an entry of lefts.
    ASSERT_EQ(VisibleButtons(d), c.buttons);
    for (size_t i = 0; i < c.buttons.size(); ++i)
      EXPECT_EQ(static_cast<TButton*>(d.FindComponent(c.buttons[i]))->Left(), c.lefts[i]) << i;
    // Hidden buttons are checked too, so a stale default can't go unnoticed. Set 9 shows no button
    // and has a null def, which is tested before the name comparison so that null is never
    // compared as a string.
    for (TButton* b : {d.bOk, d.bYes, d.bNo, d.bCancel, d.bRetry, d.bIgnore})
      EXPECT_EQ(b->Default(), c.def != nullptr && b->Name() == c.def) << platform::ToUtf8(b->Name());
  }
}

// Type 7 matches none of the four known types: the caption stays empty, the icon has no graphic,
// and the automatic button set falls back to a single OK.
TEST(MsgDlg, TypeOutsideRangeKeepsCaptionAndUsesSetZero) {
  TfMsgDlg d(Application, kShort, 7, -1, -1, nullptr);
  EXPECT_EQ(d.Caption(), u"");
  EXPECT_EQ(VisibleButtons(d), std::vector<UnicodeString>{u"bOk"});
  EXPECT_TRUE(d.iIcon->Picture()->Graphic() == nullptr);
}

TEST(MsgDlg, WidthArgumentWidensFormAndRecentresButtons) {
  TfMsgDlg d(Application, kShort, 0, -1, 600, nullptr);
  EXPECT_EQ(d.Width(), 600);
  EXPECT_EQ(d.pTop->Width(), 600);
  // The label keeps its left margin of 90 and right margin of 30, so it gets 480 of the 600.
  EXPECT_EQ(d.lMessage->Width(), 600 - 90 - 30);
  EXPECT_EQ(d.bOk->Left(), (600 - 89) / 2);
}

TEST(MsgDlg, LongMessageGrowsPanelFormAndButtonsDownOnly) {
  TfMsgDlg shortDlg(Application, kShort, 3, -1, -1, nullptr);
  TfMsgDlg d(Application, kLong, 3, -1, -1, nullptr);
  // The label starts at 20 and the icon ends at 13 + 50 = 63; only what reaches below the icon
  // adds height. A label 80 high ends at 100, so growth is 37, the panel becomes 115 high, the
  // client area 173, and the buttons move to 127.
  int labelBottom = 20 + d.lMessage->Height();  // design top margin, before centring
  // Without this guard a short wrap would make growth zero or negative, and the sums below would
  // no longer describe a grown dialog.
  ASSERT_GT(labelBottom, 63) << "the fixture must wrap to more lines than the icon is high";
  int growth = labelBottom - 63;
  EXPECT_EQ(d.pTop->Height(), 78 + growth);
  EXPECT_EQ(d.ClientHeight(), 136 + growth);
  EXPECT_EQ(d.bYes->Top(), 90 + growth);
  EXPECT_EQ(d.bNo->Top(), 90 + growth);
  // Nothing widens.
  EXPECT_EQ(d.ClientWidth(), 415);
  EXPECT_EQ(d.lMessage->Width(), 295);
  EXPECT_EQ(d.lMessage->Left(), 90);
  EXPECT_EQ(d.bYes->Left(), shortDlg.bYes->Left());
  EXPECT_EQ(d.lMessage->Top(), 20);  // a tall label is not re-centred
}

TEST(MsgDlg, OneLineMessageIsCentredAgainstTheIcon) {
  TfMsgDlg d(Application, kShort, 2, -1, -1, nullptr);
  int h = d.lMessage->Height();
  ASSERT_LT(h, 48);
  // The icon is 50 high and starts at 13. The halving rounds down, so an odd height difference
  // leaves the label half a pixel high.
  EXPECT_EQ(d.lMessage->Top(), 13 + (50 - h) / 2);
  // Doubled centres avoid fractions. With h = 15 the top is 13 + 17 = 30, giving 75 against 76,
  // which is why a difference of 1 is accepted.
  int labelCentre2 = 2 * d.lMessage->Top() + h, iconCentre2 = 2 * 13 + 50;
  EXPECT_LE(std::abs(labelCentre2 - iconCentre2), 1);
  EXPECT_EQ(d.pTop->Height(), 78);
  EXPECT_EQ(d.bOk->Top(), 90);
}

// The meaning of an index depends on the Tag: with Tag 0, 1 is No and 2 is Yes; with Tag 1, index
// 1 is No; with Tag 2, index 1 is Yes. An unknown Tag such as 5 returns 0, and still no dialog
// appears.
TEST(MsgDlg, RememberedAnswerReturnsWithoutShowing) {
  struct Case {
    int tag, index, result;
  } cases[] = {{0, 1, mrNo}, {0, 2, mrYes}, {1, 1, mrNo}, {2, 1, mrYes}, {5, 1, 0}};
  TForm owner(nullptr);
  for (const Case& c : cases) {
    // Packs both inputs into one number for the failure message: Tag 2 with index 1 reads 21.
    SCOPED_TRACE(c.tag * 10 + c.index);
    TComboBox remember(&owner);
    remember.SetParent(&owner);
    // The items must exist before the index is set, so that indexes 1 and 2 refer to real entries.
    for (int i = 0; i < 3; ++i) remember.Items()->Add(u"x");
    remember.SetTag(c.tag);
    remember.SetItemIndex(c.index);
    ModalHook hook([](TfMsgDlg* d) { d->bOk->Click(); });
    EXPECT_EQ(ShowMsgDlg(u"Delete?", 3, -1, -1, &remember), c.result);
    EXPECT_EQ(hook.shown, 0);
  }
}

// Index 0 means ask, so the first call shows the dialog. The choice made there is stored in the
// caller's combo, and that alone makes the second call return at once.
TEST(MsgDlg, AskingShowsChoicesAndWritesTheChoiceBack) {
  TForm owner(nullptr);
  TComboBox remember(&owner);
  remember.SetParent(&owner);
  for (int i = 0; i < 3; ++i) remember.Items()->Add(u"x");
  remember.SetTag(0);
  remember.SetItemIndex(0);

  ModalHook hook([](TfMsgDlg* d) {
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->cbQuestionAlways->Visible());
    ASSERT_EQ(d->cbQuestionAlways->Items()->Count(), 3);
    // The caller's items are all "x", so these texts are the dialog's own and follow from Tag 0.
    EXPECT_EQ(d->cbQuestionAlways->Items()->Strings(0), u"Always ask");
    EXPECT_EQ(d->cbQuestionAlways->Items()->Strings(1), u"Always answer: No");
    EXPECT_EQ(d->cbQuestionAlways->Items()->Strings(2), u"Always answer: Yes");
    EXPECT_EQ(d->cbQuestionAlways->ItemIndex(), 0);
    // The choice row adds 20 to the usual 136, all of it at the bottom, so the buttons stay at 90.
    EXPECT_EQ(d->ClientHeight(), 156);
    EXPECT_EQ(d->cbQuestionAlways->Top(), 135);  // anchored to the bottom
    EXPECT_EQ(d->bYes->Top(), 90);

    // Choosing a fixed answer disables the opposite button, so the click that closes the dialog
    // can't contradict the stored choice. Going back to index 0 enables both.
    d->cbQuestionAlways->SelectByUser(2);
    EXPECT_TRUE(d->bYes->Enabled());
    EXPECT_FALSE(d->bNo->Enabled());
    d->cbQuestionAlways->SelectByUser(1);
    EXPECT_FALSE(d->bYes->Enabled());
    EXPECT_TRUE(d->bNo->Enabled());
    d->cbQuestionAlways->SelectByUser(0);
    EXPECT_TRUE(d->bYes->Enabled());
    EXPECT_TRUE(d->bNo->Enabled());
    d->cbQuestionAlways->SelectByUser(2);
    // Answered from the message loop, as a user's click would be.
    Application->QueueCall([d] { d->bYes->Click(); });
  });
  EXPECT_EQ(ShowMsgDlg(u"Replace the file?", 3, -1, -1, &remember), mrYes);
  EXPECT_EQ(hook.shown, 1);
  EXPECT_EQ(remember.ItemIndex(), 2);
  // The next call answers at once.
  EXPECT_EQ(ShowMsgDlg(u"Replace the file?", 3, -1, -1, &remember), mrYes);
  EXPECT_EQ(hook.shown, 1);
}

TEST(MsgDlg, ChoiceIsWrittenBackWhateverButtonCloses) {
  TForm owner(nullptr);
  TComboBox remember(&owner);
  remember.SetParent(&owner);
  for (int i = 0; i < 2; ++i) remember.Items()->Add(u"x");
  // Tag 1 offers only "ask" and "No", hence two items in place of three.
  remember.SetTag(1);
  remember.SetItemIndex(0);
  ModalHook hook([](TfMsgDlg* d) {
    ASSERT_EQ(d->cbQuestionAlways->Items()->Count(), 2);
    EXPECT_EQ(d->cbQuestionAlways->Items()->Strings(1), u"Always answer: No");
    d->cbQuestionAlways->SelectByUser(1);
    EXPECT_FALSE(d->bYes->Enabled());
    d->Close();  // the close box: Cancel
  });
  // Button set 3 includes Cancel, which is what closing the window returns. The index is written
  // back all the same: a cancelled dialog still changes the remembered choice.
  EXPECT_EQ(ShowMsgDlg(u"Skip?", 3, 3, -1, &remember), mrCancel);
  EXPECT_EQ(remember.ItemIndex(), 1);
}

// Button set 2 makes Retry the default although Cancel stands first in the row, so Enter has to
// follow the default flag and not the position.
TEST(MsgDlg, EnterPressesTheDefaultButton) {
  ModalHook hook([](TfMsgDlg* d) { d->DialogKey(VK_RETURN, 0); });
  EXPECT_EQ(ShowMsgDlg(u"Retry the copy?", 0, 2, -1, nullptr), mrRetry);
}

TEST(MsgDlg, RendersEachTypeToPng) {
  auto dir = ArtifactsDir();
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    // Type 1 takes the long text so that the pictures also cover a dialog with a grown panel.
    TfMsgDlg d(Application, type == 1 ? kLong : kShort, type, -1, -1, nullptr);
    auto path = dir / ("msgdlg_type" + std::to_string(type) + ".png");
    ASSERT_TRUE(RenderToPng(&d, platform::FromUtf8(path.string())));
    std::unique_ptr<TBitmap> bmp(RenderToBitmap(&d));
    ASSERT_EQ(bmp->Width(), d.ClientWidth());
    ASSERT_EQ(bmp->Height(), d.ClientHeight());
    // Top panel in the window colour, body in the button-face colour.
    EXPECT_EQ(bmp->Canvas()->Pixel(200, 5), ColorToRGB(clWindow));
    EXPECT_EQ(bmp->Canvas()->Pixel(5, d.ClientHeight() - 3), ColorToRGB(clBtnFace));
    // The icon is drawn opaque in its centre.
    EXPECT_NE(bmp->Canvas()->Pixel(13 + 12, 13 + 38), ColorToRGB(clWindow));
  }
}

TEST(MsgDlg, ThemeFontAndColoursApplyWhenTheThemeSetsThem) {
  TThemeValues& tv = ThemeValues;
  // Saved by value before anything is changed, since later tests in the same process read the same
  // ThemeValues.
  TFontSpec oldFont = tv.DefaultFont;
  TColor oldTop = tv.ColorMsgBoxTopBack, oldBottom = tv.ColorMsgBoxBottomBack, oldTopFont = tv.ColorMsgBoxTopFont;
  // The fields are name, size, style bits and colour. The colour is written red first but TColor
  // keeps red in the lowest byte, so 0x102030 is read back as 0x302010. The colours assigned
  // directly below are already TColor values and come back unchanged.
  tv.DefaultFont = ParseFontSpec(u"(Tahoma, 10, 0x01, 0x102030)");
  tv.ColorMsgBoxTopBack = 0x223344;
  tv.ColorMsgBoxBottomBack = 0x556677;
  tv.ColorMsgBoxTopFont = 0x0000AA;
  {
    TfMsgDlg d(Application, kShort, 0, -1, -1, nullptr);
    EXPECT_EQ(d.Font()->Name(), u"Tahoma");
    EXPECT_EQ(d.Font()->Size(), 10);
    EXPECT_EQ(d.Font()->Style(), fsBold);
    EXPECT_EQ(d.Font()->Color(), 0x302010);
    EXPECT_EQ(d.pTop->Color(), 0x223344);
    EXPECT_EQ(d.Color(), 0x556677);
    // The label takes its font name from the theme font but its colour from the message box
    // setting; the buttons keep the theme font's own colour.
    EXPECT_EQ(d.lMessage->Font()->Color(), 0x0000AA);
    EXPECT_EQ(d.lMessage->Font()->Name(), u"Tahoma");
    EXPECT_EQ(d.bOk->Font()->Color(), 0x302010);
  }
  // Equal top and bottom colours: the system colours.
  tv.ColorMsgBoxBottomBack = tv.ColorMsgBoxTopBack;
  {
    TfMsgDlg d(Application, kShort, 0, -1, -1, nullptr);
    EXPECT_EQ(d.pTop->Color(), clWindow);
    EXPECT_EQ(d.Color(), clBtnFace);
    EXPECT_EQ(d.lMessage->Font()->Color(), clWindowText);
  }
  // Restored before the last dialog is built, because that one checks the fallback used when the
  // theme sets no font.
  tv.DefaultFont = oldFont;
  tv.ColorMsgBoxTopBack = oldTop;
  tv.ColorMsgBoxBottomBack = oldBottom;
  tv.ColorMsgBoxTopFont = oldTopFont;
  // No theme loaded: the fixed fallback font.
  TfMsgDlg d(Application, kShort, 0, -1, -1, nullptr);
  EXPECT_EQ(d.Font()->Name(), u"Arial");
  EXPECT_EQ(d.Font()->Size(), 9);
  EXPECT_EQ(d.Font()->Color(), clWindowText);
}

// An index of -1 counts as "ask" even though the combo has no items, and the dialog opens with its
// own first choice selected.
TEST(MsgDlg, RememberComboWithoutSelectionAsks) {
  TForm owner(nullptr);
  TComboBox remember(&owner);
  remember.SetParent(&owner);
  remember.SetTag(0);
  remember.SetItemIndex(-1);
  ModalHook hook([](TfMsgDlg* d) {
    EXPECT_EQ(d->cbQuestionAlways->ItemIndex(), 0);
    d->bNo->Click();
  });
  EXPECT_EQ(ShowMsgDlg(u"Delete 3 files?", 3, -1, -1, &remember), mrNo);
  EXPECT_EQ(hook.shown, 1);
}
