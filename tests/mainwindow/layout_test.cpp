// The main window's pages as a user meets them: each control on its page, in view, on its line,
// none over another, the Tab key in reading order; ranges, units and items; and renders of the
// configuration and settings pages kept as test artifacts.
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "tests/mainwindow/main_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/EditCtrls.h"
#include "ui/StdCtrls.h"

namespace fs = std::filesystem;
using namespace mwtest;

namespace {

// Builds the main window for each test and measures it as laid out. Within answers who contains a
// control, At gives its rectangle in a page's coordinates, and Reveal brings a page to the front
// so that its controls can show at all. TabWalk and Reads together check the keyboard order,
// ExpectNoneOver checks overlap, and Items reads a combo box. Geometry tests set the window's
// size, show it, reveal a page and only then measure, because visibility and focus depend on the
// active pages.
class LayoutTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // The base fixture is prepared first; Make then creates the window that the tests reach
    // through form.
    MainWindowTest::SetUp();
    Make();
  }
  // Whether `c` lies inside `ancestor`, at any depth.
  static bool Within(const ui::TControl* c, const ui::TWinControl* ancestor) {
    // The walk starts at the parent, so a control is not within itself. A null control gives
    // false, which turns a missing control into a failed expectation.
    for (const ui::TWinControl* p = c ? c->Parent() : nullptr; p; p = p->Parent())
      if (p == ancestor) return true;
    return false;
  }
  // Where `c` is shown, in the client coordinates of `ref`.
  static ui::TRect At(const ui::TControl* c, const ui::TWinControl* ref) {
    // Both client origins are taken to screen coordinates and subtracted, so any number of parents
    // in between makes no difference. An origin at (140, 90) against a reference at (100, 50)
    // gives left 40 and top 40.
    const ui::TPoint p = c->ClientToScreen({0, 0}), q = ref->ClientToScreen({0, 0});
    return ui::Bounds(p.X - q.X, p.Y - q.Y, c->Width(), c->Height());
  }
  // `page` brought forward, with every page that holds it.
  void Reveal(ui::TTabSheet* page) {
    // Collected from the inside out: for tsProperties the chain is tsProperties, tsCriteria,
    // tsScanConfig.
    std::vector<ui::TTabSheet*> chain;
    for (ui::TWinControl* p = page; p; p = p->Parent())
      if (auto* t = dynamic_cast<ui::TTabSheet*>(p)) chain.push_back(t);
    // Walked backwards, so the outermost page is activated first and each inner page control is
    // already on a shown page when its turn comes.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->PageControl()->SetActivePage(*it);
    // Lets pending layout and show events run, so that positions read afterwards are those of the
    // revealed page.
    ui::Application->ProcessMessages();
  }
  // `b` comes after `a` in reading order: on a lower line, or on the same line further right.
  static bool Reads(const ui::TRect& a, const ui::TRect& b) {
    // Right and Bottom are exclusive edges. With a at 0..100 by 0..20, a control whose top is 20
    // is on a later line, and one with top 5 and left 100 follows on the same line.
    if (b.Top >= a.Bottom) return true;
    const bool sameLine = b.Top < a.Bottom && a.Top < b.Bottom;
    // On a shared line, a control that starts left of a's right edge does not count as following
    // it, even when it only partly overlaps.
    return sameLine && b.Left >= a.Right;
  }
  // Compares each pair once. The comparisons are strict, so controls that merely touch, one ending
  // at 50 and the next starting at 50, do not overlap.
  static void ExpectNoneOver(const std::vector<ui::TControl*>& controls, const ui::TWinControl* ref) {
    for (size_t i = 0; i < controls.size(); ++i)
      for (size_t j = i + 1; j < controls.size(); ++j) {
        const ui::TRect a = At(controls[i], ref), b = At(controls[j], ref);
        const bool over = a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
        EXPECT_FALSE(over) << platform::ToUtf8(controls[i]->Name()) << " over " << platform::ToUtf8(controls[j]->Name());
      }
  }
  // The controls of `page` the Tab key stops at, in the order it visits them: the window's focus
  // chain, keeping what takes focus by Tab, is shown and enabled.
  std::vector<ui::TControl*> TabWalk(ui::TTabSheet* page) const {
    // The focus chain is made of Qt widgets, while the tests speak of controls; this map leads
    // from one to the other.
    std::map<const QWidget*, ui::TControl*> controls;
    // Descends by ownership rather than by parent, so components owned by other components are
    // found too. Those that are not controls, or have no widget, are passed over but still
    // searched for owned ones.
    std::function<void(ui::TComponent*)> collect = [&](ui::TComponent* owner) {
      for (int i = 0; i < owner->ComponentCount(); ++i) {
        if (auto* c = dynamic_cast<ui::TControl*>(owner->Components(i)); c && c->Widget()) controls[c->Widget()] = c;
        collect(owner->Components(i));
      }
    };
    collect(form.get());
    std::vector<ui::TControl*> out;
    QWidget* start = page->Widget();
    QWidget* w = start->nextInFocusChain();
    // Qt's focus chain is a ring through the window's widgets, so the walk ends when it comes back
    // to the page. The count of 5000 stops it should it never return there.
    for (int n = 0; w && w != start && n < 5000; ++n, w = w->nextInFocusChain()) {
      // isVisible holds only while the page and everything around it is shown, so a page has to be
      // revealed before its walk; otherwise the result is empty.
      if (!start->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled())
        continue;
      auto it = controls.find(w);
      // A widget that belongs to no control is left out of the result without a failure.
      if (it != controls.end()) out.push_back(it->second);
    }
    return out;
  }
  std::vector<std::string> Items(const char16_t* name) const {
    std::vector<std::string> out;
    // A missing name, or a component that is not a combo box, gives an empty list, so the caller
    // sees a failed comparison instead of a crash.
    if (auto* c = dynamic_cast<ui::TComboBox*>(form->FindComponent(name)))
      for (int i = 0; i < c->Items()->Count(); ++i) out.push_back(platform::ToUtf8(c->Items()->Strings(i)));
    return out;
  }
};

}  // namespace

// The pages of each page control, in the order their tabs stand.
TEST_F(LayoutTest, EachPageControlHoldsItsPagesInOrder) {
  using V = std::vector<std::string>;
  // Names are compared as whole lists, so a missing, extra or misplaced page fails just as a
  // renamed one does.
  const std::vector<std::pair<ui::TPageControl*, V>> controls = {
      {form->pcMain, V{"tsScanConfig", "tsScanResult", "tsParams", "tsHelp", "tsAbout", "tsDebug"}},
      {form->pcConfig, V{"tsMode", "tsCriteria", "tsFilters"}},
      {form->pcCriteria, V{"tsProperties", "tsFileX", "tsImage", "tsVideo", "tsAudio"}},
      {form->pcFilters, V{"tfFilters01", "tfFilters02"}},
      {form->pcParams, V{"tsParamsGeneral", "tsParamsSearch", "tsParamsAdvanced", "tsParamsClouds", "tsParamsExpert"}},
      {form->pcParamsExpert,
       V{"tsParamsExpert0", "tsParamsExpert1", "tsParamsExpert2", "tsParamsExpert3", "tsParamsExpert4"}},
  };
  for (const auto& [pc, pages] : controls) {
    V names;
    // Pages are read by index from the page control, which is what makes the comparison cover
    // their order.
    for (int i = 0; i < pc->PageCount(); ++i) names.push_back(platform::ToUtf8(pc->Pages(i)->Name()));
    EXPECT_EQ(names, pages) << platform::ToUtf8(pc->Name());
  }
  // The nested page controls on their pages; the settings in a scroll box of their page.
  EXPECT_TRUE(Within(form->pcConfig, form->tsScanConfig));
  EXPECT_TRUE(Within(form->pcCriteria, form->tsCriteria));
  EXPECT_TRUE(Within(form->pcFilters, form->tsFilters));
  EXPECT_TRUE(Within(form->pcParams, form->sbParams));
  EXPECT_TRUE(Within(form->sbParams, form->tsParams));
  EXPECT_TRUE(Within(form->pcParamsExpert, form->tsParamsExpert));
  // The search page: the configuration on the left, the places to search on the right.
  form->SetBounds(0, 0, 1280, 860);
  // Showing and the positions below need a shown window, and the fixed size above keeps the result
  // independent of any saved or default size.
  form->Show();
  Reveal(form->tsMode);
  EXPECT_TRUE(Within(form->pSelectDirs, form->tsScanConfig));
  EXPECT_TRUE(form->pSelectDirs->Showing());
  // Both rectangles are in the coordinates of tsScanConfig, so the right edge of one can be
  // compared directly with the left edge of the other.
  EXPECT_LE(At(form->pcConfig, form->tsScanConfig).Right, At(form->pSelectDirs, form->tsScanConfig).Left);
}

// Each criterion is one line on its page: the check box, then to its right the controls it
// enables (a "±" label, the number, its arrows, a unit), all in view, none over another, and the
// Tab key walks the lines top to bottom, each from left to right.
TEST_F(LayoutTest, EachCriterionIsOneLineOfItsPage) {
  // One expected line: the box and the controls to its right, by component name. An empty list
  // stands for a check box alone on its line.
  struct Row {
    ui::TTabSheet* page;
    const char16_t* box;
    std::vector<const char16_t*> with;
  };
  const Row rows[] = {
      {form->tsProperties, u"cbFileName", {u"lFileName", u"eFileName", u"udFileName"}},
      {form->tsProperties, u"cbFileExt", {u"lFileExt", u"eFileExt", u"udFileExt"}},
      {form->tsProperties, u"cbFilePath", {u"lFilePath", u"eFilePath", u"udFilePath"}},
      {form->tsProperties, u"cbFileDay", {u"lFileDay", u"eFileDay", u"udFileDay", u"lFileDateDays"}},
      {form->tsProperties, u"cbFileDateTime", {u"lFileDateTime", u"eFileDateTime", u"udFileDateTime", u"cmbFileDateTime"}},
      {form->tsProperties, u"cbFileSize", {u"lFileSize", u"eFileSize", u"udFileSize", u"cmbFileSize"}},
      {form->tsImage, u"cbImageProportion", {u"lImageProportion", u"eImageProportion", u"udImageProportion"}},
      {form->tsImage, u"cbImageDimension",
       {u"lImageDimension", u"eImageDimension", u"udImageDimension", u"cmbImageDimension"}},
      {form->tsImage, u"cbImageRotSym", {}},
      {form->tsImage, u"cbImageNegative", {}},
      {form->tsImage, u"cbImageMetadataDeviceName",
       {u"lImageMetadataDeviceName", u"eImageMetadataDeviceName", u"udImageMetadataDeviceName"}},
      {form->tsImage, u"cbImageMetadataDay",
       {u"lImageMetadataDay", u"eImageMetadataDay", u"udImageMetadataDay", u"lImageMetadataDateDays"}},
      {form->tsImage, u"cbImageMetadataDateTime",
       {u"lImageMetadataDateTime", u"eImageMetadataDateTime", u"udImageMetadataDateTime", u"cmbImageMetadataDateTime"}},
      {form->tsImage, u"cbImageMetadataGPS",
       {u"lImageMetadataGPS", u"eImageMetadataGPS", u"udImageMetadataGPS", u"cmbImageMetadataGPS"}},
      {form->tsImage, u"cbImageOrientation", {u"cmbImageOrientation"}},
      {form->tsVideo, u"cbVideoProportion", {u"lVideoProportion", u"eVideoProportion", u"udVideoProportion"}},
      {form->tsVideo, u"cbVideoDimension",
       {u"lVideoDimension", u"eVideoDimension", u"udVideoDimension", u"cmbVideoDimension"}},
      {form->tsVideo, u"cbVideoFPS", {u"lVideoFPS", u"eVideoFPS", u"udVideoFPS"}},
      {form->tsVideo, u"cbVideoBitrate", {u"lVideoBitrate", u"eVideoBitrate", u"udVideoBitrate"}},
      {form->tsVideo, u"cbVideoOrientation", {u"cmbVideoOrientation"}},
      {form->tsVideo, u"cbVideoDuration", {u"lVideoDuration", u"eVideoDuration", u"udVideoDuration", u"cmbVideoDuration"}},
      {form->tsVideo, u"cbVideoCodec", {}},
      {form->tsAudio, u"cbAudioDuration", {u"lAudioDuration", u"eAudioDuration", u"udAudioDuration", u"cmbAudioDuration"}},
      {form->tsAudio, u"cbAudioCodec", {}},
      {form->tsAudio, u"cbAudioSampleRate", {u"lAudioSampleRate", u"eAudioSampleRate", u"udAudioSampleRate"}},
      {form->tsAudio, u"cbAudioBitrate", {u"lAudioBitrate", u"eAudioBitrate", u"udAudioBitrate"}},
      {form->tsAudio, u"cbAudioMetadataTitle", {u"lAudioMetadataTitle", u"eAudioMetadataTitle", u"udAudioMetadataTitle"}},
      {form->tsAudio, u"cbAudioMetadataAlbum", {u"lAudioMetadataAlbum", u"eAudioMetadataAlbum", u"udAudioMetadataAlbum"}},
      {form->tsAudio, u"cbAudioMetadataArtist",
       {u"lAudioMetadataArtist", u"eAudioMetadataArtist", u"udAudioMetadataArtist"}},
      {form->tsAudio, u"cbAudioMetadataGenre", {u"lAudioMetadataGenre", u"eAudioMetadataGenre", u"udAudioMetadataGenre"}},
      {form->tsAudio, u"cbAudioMetadataComment",
       {u"lAudioMetadataComment", u"eAudioMetadataComment", u"udAudioMetadataComment"}},
      {form->tsAudio, u"cbAudioMetadataYear",
       {u"lAudioMetadataYear", u"eAudioMetadataYear", u"udAudioMetadataYear", u"lAudioMetadataYear2"}},
  };
  form->SetBounds(0, 0, 1280, 860);
  form->Show();
  // This box has no row in the table, so only its page is checked.
  EXPECT_TRUE(Within(C<ui::TControl>(u"cbAllFilesCRC"), form->tsFileX));
  for (ui::TTabSheet* page : {form->tsProperties, form->tsImage, form->tsVideo, form->tsAudio}) {
    SCOPED_TRACE(platform::ToUtf8(page->Name()));
    Reveal(page);
    std::vector<ui::TControl*> all;
    for (const Row& r : rows) {
      // The table covers four pages in one list; each pass takes the rows of the page that is in
      // front.
      if (r.page != page) continue;
      auto* box = C<ui::TCheckBox>(r.box);
      ASSERT_NE(box, nullptr);
      std::vector<ui::TControl*> line = {box};
      // Lookups may fail here; the null check comes in the loop below, before the control is used.
      for (const char16_t* n : r.with) line.push_back(C<ui::TControl>(n));
      const ui::TRect b = At(box, page);
      for (ui::TControl* c : line) {
        ASSERT_NE(c, nullptr);
        const std::string name = platform::ToUtf8(c->Name());
        EXPECT_TRUE(Within(c, page)) << name;
        EXPECT_TRUE(c->Showing()) << name;
        const ui::TRect a = At(c, page);
        // In view: inside the page.
        EXPECT_GE(a.Left, 0) << name;
        EXPECT_LE(a.Right, page->ClientWidth()) << name;
        EXPECT_GE(a.Top, 0) << name;
        EXPECT_LE(a.Bottom, page->ClientHeight()) << name;
        if (c == box) continue;
        // On the box's line, to its right.
        const int middle = (a.Top + a.Bottom) / 2;
        // The middle of the control must fall within the box's height, which allows for controls
        // taller than the box. An edit at 38..62 has its middle at 50 and fits a box at 40..60.
        EXPECT_TRUE(middle >= b.Top && middle <= b.Bottom) << name << " at " << a.Top << ".." << a.Bottom;
        EXPECT_GE(a.Left, b.Right) << name;
      }
      // The first control after the box is the "±" label of the value, where the row has one.
      if (!r.with.empty() && r.with[0][0] == u'l') {
        EXPECT_EQ(C<ui::TControl>(r.with[0])->Caption(), u"±") << platform::ToUtf8(r.with[0]);
      }
      // Gathered over all rows, so the overlap check after the loop also catches a control that
      // runs into a neighbouring line.
      all.insert(all.end(), line.begin(), line.end());
    }
    ExpectNoneOver(all, page);
    // The Tab key: every box is reached, each step to a later line or further right on the line.
    const std::vector<ui::TControl*> tabs = TabWalk(page);
    for (const Row& r : rows) {
      if (r.page != page) continue;
      // Only the boxes are required here: TabWalk drops disabled controls, and what a box enables
      // may be disabled at this point.
      EXPECT_NE(std::find(tabs.begin(), tabs.end(), C<ui::TControl>(r.box)), tabs.end()) << platform::ToUtf8(r.box);
    }
    // Compares each stop with the one before it, so one step back or up the page is reported with
    // the names of both controls.
    for (size_t k = 1; k < tabs.size(); ++k)
      EXPECT_TRUE(Reads(At(tabs[k - 1], page), At(tabs[k], page)))
          << platform::ToUtf8(tabs[k - 1]->Name()) << " then " << platform::ToUtf8(tabs[k]->Name());
  }
}

// The search modes, the media kinds and the similarity notches: each mode's picture with its
// label, each kind's button with its picture and label on one line; the seven notch targets
// level with the bar, from the highest similarity at the top to the lowest at the bottom.
TEST_F(LayoutTest, ModesKindsAndNotchesOnTheModePage) {
  form->SetBounds(0, 0, 1280, 860);
  form->Show();
  Reveal(form->tsMode);
  ui::TTabSheet* page = form->tsMode;
  // The first control of each line is its anchor: the others must be level with it and to its
  // right.
  const std::vector<std::vector<ui::TControl*>> lines = {
      {form->imModeFileX, form->lModeFileX},
      {form->imModeMediaSimilairContent, form->lModeMediaSimilarContent},
      {form->imModeMediaNotSimilairContent, form->lModeMediaNotSimilarContent},
      {form->sbImages, form->pbImages, form->lImages},
      {form->sbVideos, form->pbVideos, form->lVideos},
      {form->sbAudios, form->pbAudios, form->lAudios},
  };
  std::vector<ui::TControl*> all;
  for (const auto& line : lines) {
    const ui::TRect first = At(line[0], page);
    for (ui::TControl* c : line) {
      const std::string name = platform::ToUtf8(c->Name());
      EXPECT_TRUE(Within(c, page)) << name;
      EXPECT_TRUE(c->Showing()) << name;
      const ui::TRect a = At(c, page);
      // Edges are held against the client area, so a control cut off by the page's border fails
      // even though it counts as showing.
      EXPECT_TRUE(a.Left >= 0 && a.Right <= page->ClientWidth() && a.Top >= 0 && a.Bottom <= page->ClientHeight())
          << name;
      const int middle = (a.Top + a.Bottom) / 2;
      // Uses the middle, as pictures, buttons and labels on one line differ in height.
      EXPECT_TRUE(middle >= first.Top && middle <= first.Bottom) << name;
      if (c != line[0]) {
        EXPECT_GE(a.Left, first.Right) << name;
      }
    }
    all.insert(all.end(), line.begin(), line.end());
  }
  ExpectNoneOver(all, page);
  EXPECT_TRUE(Within(form->sSensibilityVert, form->pMode));
  EXPECT_TRUE(Within(form->sSensibilityCursor, form->pMode));
  const ui::TRect bar = At(form->sSensibilityVert, page);
  // Listed from the highest similarity to the lowest; the loop below relies on this order.
  const std::vector<ui::TControl*> notches = {form->lSensibilityMax,    form->pbSensibilityVeryHigh, form->pbSensibilityHigh,
                                              form->lSensibilityNormal, form->pbSensibilityLow,      form->pbSensibilityVeryLow,
                                              form->lSensibilityMin};
  // Lies above any point of the page, so the first notch passes the comparison as long as its
  // middle is not negative.
  int previous = -1;
  for (ui::TControl* n : notches) {
    const std::string name = platform::ToUtf8(n->Name());
    EXPECT_TRUE(n->Showing()) << name;
    const ui::TRect a = At(n, page);
    const int middle = (a.Top + a.Bottom) / 2;
    EXPECT_TRUE(middle >= bar.Top && middle <= bar.Bottom) << name << " at " << middle;
    // Strictly greater, so two notches at the same height fail as well as two in the wrong order.
    EXPECT_GT(middle, previous) << name;
    previous = middle;
  }
  ExpectNoneOver(notches, page);
}

// Each filter switch and the controls it switches on share a page, in view, none over another;
// the calendar stays hidden until asked for.
TEST_F(LayoutTest, EachFilterSwitchSharesItsPageWithWhatItEnables) {
  // Each switch by name, with the controls it switches on. The names say nothing about the page,
  // which is found out below.
  const std::vector<std::pair<const char16_t*, std::vector<const char16_t*>>> groups = {
      {u"tsFilenameWildcards", {u"cobFilenameWildcards", u"cbFilenameWildcardsInv", u"lFilenameWildcardsInv"}},
      {u"tsPathWildcards",
       {u"mPathWildcards", u"cbPathWildcardsInv", u"lPathWildcardsInv", u"lPathWildcardsSupported",
        u"cbPathWildcardsKeepTreeStruct"}},
      {u"tsMinMaxFileDate",
       {u"leDateFrom", u"leDateTo", u"bbDateFrom", u"bbDateTo", u"cbMinMaxFileDateInv", u"lMinMaxFileDateInv"}},
      {u"tsMinMaxFileSize",
       {u"lFileSizeMin", u"cbFileSizeMinUnit", u"lFileSizeMax", u"cbFileSizeMaxUnit", u"cbMinMaxFileSizeInv",
        u"lMinMaxFileSizeInv"}},
  };
  form->SetBounds(0, 0, 1280, 860);
  form->Show();
  // Groups that share a page are collected together, so that overlap is checked between groups and
  // not only within one.
  std::map<ui::TTabSheet*, std::vector<ui::TControl*>> byPage;
  for (const auto& [name, enabled] : groups) {
    auto* sw = C<ui::TControl>(name);
    ASSERT_NE(sw, nullptr);
    // Anything not on the first filter page is taken to be on the second; the assertion that
    // follows catches a switch that is on neither.
    ui::TTabSheet* page = Within(sw, form->tfFilters01) ? form->tfFilters01 : form->tfFilters02;
    ASSERT_TRUE(Within(sw, page)) << platform::ToUtf8(name);
    byPage[page].push_back(sw);
    for (const char16_t* n : enabled) {
      auto* c = C<ui::TControl>(n);
      ASSERT_NE(c, nullptr);
      // Measured against the page of the switch, so moving a control to the other filter page
      // without its switch fails here.
      EXPECT_TRUE(Within(c, page)) << platform::ToUtf8(n) << " away from " << platform::ToUtf8(name);
      byPage[page].push_back(c);
    }
  }
  for (auto& [page, controls] : byPage) {
    SCOPED_TRACE(platform::ToUtf8(page->Name()));
    Reveal(page);
    for (ui::TControl* c : controls) {
      const std::string name = platform::ToUtf8(c->Name());
      EXPECT_TRUE(c->Showing()) << name;
      const ui::TRect a = At(c, page);
      EXPECT_TRUE(a.Left >= 0 && a.Right <= page->ClientWidth() && a.Top >= 0 && a.Bottom <= page->ClientHeight())
          << name;
    }
    ExpectNoneOver(controls, page);
    const std::vector<ui::TControl*> tabs = TabWalk(page);
    for (const auto& [name, enabled] : groups) {
      auto* sw = C<ui::TControl>(name);
      if (!Within(sw, page)) continue;
      // Only the switches are required in the walk. The controls they enable may still be
      // disabled, and TabWalk skips those.
      EXPECT_NE(std::find(tabs.begin(), tabs.end(), sw), tabs.end()) << platform::ToUtf8(name);
    }
    for (size_t k = 1; k < tabs.size(); ++k)
      EXPECT_TRUE(Reads(At(tabs[k - 1], page), At(tabs[k], page)))
          << platform::ToUtf8(tabs[k - 1]->Name()) << " then " << platform::ToUtf8(tabs[k]->Name());
  }
  // The calendar is tied to the filters page as a whole, not to one of its two inner pages, and is
  // kept out of the overlap check.
  EXPECT_TRUE(Within(form->mcMinMaxFileDate, form->tsFilters));
  EXPECT_FALSE(form->mcMinMaxFileDate->Showing());
}

// The settings with a behaviour of their own, each on the page it belongs to and in view there
// (the cache age limit and the analysis mode hidden); the fixed texts of the expert pages.
TEST_F(LayoutTest, SettingsOnTheirPages) {
  // A setting with shown false must still exist on its page; only its position is left unchecked.
  struct Setting {
    ui::TTabSheet* page;
    const char16_t* name;
    bool shown;
  };
  const Setting settings[] = {
      {form->tsParamsGeneral, u"cbThemes", true},
      {form->tsParamsGeneral, u"cbAutoHideEmptyGroups", true},
      {form->tsParamsGeneral, u"cbDateFormat", true},
      {form->tsParamsAdvanced, u"eTrash", true},
      {form->tsParamsAdvanced, u"bTrashOpenExplorer", true},
      {form->tsParamsAdvanced, u"bTrashEmpty", true},
      {form->tsParamsAdvanced, u"bParamsDefault", true},
      {form->tsParamsAdvanced, u"cbShowParamsExpert", true},
      {form->tsParamsAdvanced, u"leDeleteCacheTooOldDays", false},
      {form->tsParamsExpert0, u"cbLogLevel3", true},
      {form->tsParamsExpert0, u"cbDebugMode", true},
      {form->tsParamsExpert0, u"bParamsDefaultLowLevel", true},
      {form->tsParamsExpert1, u"cbCrashMode", true},
      {form->tsParamsExpert2, u"leImageMargin100Value", true},
      {form->tsParamsExpert2, u"cbImageMargin100Mode", true},
      {form->tsParamsExpert2, u"cbVideoAnalysisMode", false},
      {form->tsParamsExpert3, u"bProxy", true},
      {form->tsParamsExpert4, u"leMagNum", true},
      {form->tsParamsExpert4, u"bMagNum", true},
  };
  form->SetBounds(0, 0, 1280, 860);
  form->Show();
  // Five of the pages in the table lie inside the expert page, so its tab is made visible before
  // any of them is revealed.
  form->tsParamsExpert->SetTabVisible(true);
  for (const Setting& s : settings) {
    const std::string name = platform::ToUtf8(s.name);
    auto* c = C<ui::TControl>(s.name);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(Within(c, s.page)) << name;
    Reveal(s.page);
    // The page is in front by now, so a false result means that the control itself is hidden and
    // not merely that its page is inactive.
    EXPECT_EQ(c->Showing(), s.shown) << name;
    if (!s.shown) continue;
    const ui::TRect a = At(c, s.page);
    EXPECT_TRUE(a.Left >= 0 && a.Right <= s.page->ClientWidth() && a.Top >= 0 && a.Bottom <= s.page->ClientHeight())
        << name;
  }
  EXPECT_EQ(form->cbLogLevel3->Caption(), u"Set log level 3");
  EXPECT_EQ(form->cbDebugMode->Caption(), u"Set debug mode");
  EXPECT_EQ(form->bParamsDefaultLowLevel->Caption(), u"Restore factory settings");
  EXPECT_EQ(form->cbCrashMode->Caption(), u"Crash mode");
  // The text belongs to the label attached to the edit, so it is read through EditLabel and not
  // from the edit itself.
  EXPECT_EQ(form->leImageMargin100Value->EditLabel()->Caption(), u"Image border thickness");
  EXPECT_EQ(form->leMagNum->EditLabel()->Caption(), u"Magnum");
  EXPECT_EQ(form->bMagNum->Caption(), u"Ok");
}

// Options that no comparison or analysis reads are not offered.
TEST_F(LayoutTest, OptionsWithoutAReaderAreNotShown) {
  Make();
  // The controls must still exist, only hidden; a lookup that finds nothing fails the test. No
  // page is revealed here, so Visible, the control's own flag, is read in place of Showing.
  for (const char16_t* name : {u"cbCompareDurationVideo", u"cbCompareDurationAudio", u"cbVideoAnalysisMode",
                               u"lVideoAnalysisMode"}) {
    auto* c = dynamic_cast<ui::TControl*>(form->FindComponent(name));
    ASSERT_NE(c, nullptr) << platform::ToUtf8(name);
    EXPECT_FALSE(c->Visible()) << platform::ToUtf8(name);
  }
}

TEST_F(LayoutTest, RangesUnitsAndItems) {
  // An up-down, the edit it drives and the upper limit; the lower limit is 0 for all of them.
  struct Range {
    const char16_t* ud;
    const char16_t* edit;
    int max;
  };
  const Range ranges[] = {
      {u"udFileName", u"eFileName", 10},
      {u"udFileExt", u"eFileExt", 10},
      {u"udFilePath", u"eFilePath", 10},
      {u"udFileDay", u"eFileDay", 99999999},
      {u"udFileDateTime", u"eFileDateTime", 99999999},
      {u"udFileSize", u"eFileSize", 99999999},
      {u"udImageProportion", u"eImageProportion", 100},
      {u"udImageDimension", u"eImageDimension", 99999999},
      {u"udImageMetadataDeviceName", u"eImageMetadataDeviceName", 10},
      {u"udImageMetadataDay", u"eImageMetadataDay", 99999999},
      {u"udImageMetadataDateTime", u"eImageMetadataDateTime", 99999999},
      {u"udImageMetadataGPS", u"eImageMetadataGPS", 99999999},
      {u"udVideoProportion", u"eVideoProportion", 100},
      {u"udVideoDimension", u"eVideoDimension", 99999999},
      {u"udVideoFPS", u"eVideoFPS", 100},
      {u"udVideoBitrate", u"eVideoBitrate", 100},
      {u"udVideoDuration", u"eVideoDuration", 99999999},
      {u"udAudioDuration", u"eAudioDuration", 99999999},
      {u"udAudioSampleRate", u"eAudioSampleRate", 100},
      {u"udAudioBitrate", u"eAudioBitrate", 100},
      {u"udAudioMetadataTitle", u"eAudioMetadataTitle", 10},
      {u"udAudioMetadataAlbum", u"eAudioMetadataAlbum", 10},
      {u"udAudioMetadataArtist", u"eAudioMetadataArtist", 10},
      {u"udAudioMetadataGenre", u"eAudioMetadataGenre", 10},
      {u"udAudioMetadataComment", u"eAudioMetadataComment", 10},
      {u"udAudioMetadataYear", u"eAudioMetadataYear", 10},
  };
  for (const Range& r : ranges) {
    auto* ud = C<ui::TUpDown>(r.ud);
    auto* e = C<ui::TEdit>(r.edit);
    ASSERT_TRUE(ud && e);
    EXPECT_EQ(ud->Min(), 0) << platform::ToUtf8(r.ud);
    EXPECT_EQ(ud->Max(), r.max) << platform::ToUtf8(r.ud);
    // The link between the two is what lets a change of position appear in the edit, as the steps
    // below rely on.
    EXPECT_EQ(ud->Associate(), e) << platform::ToUtf8(r.ud);
    EXPECT_TRUE(e->NumbersOnly()) << platform::ToUtf8(r.edit);
    EXPECT_EQ(e->Text(), u"0");
    // Clamped to the range, shown in the edit.
    ud->SetPosition(r.max + 1);
    EXPECT_EQ(e->Text(), IntToStr(r.max));
    ud->SetPosition(-3);
    EXPECT_EQ(e->Text(), u"0");
  }
  using V = std::vector<std::string>;
  // Items are compared by exact text and in order. The spelling differs between lists: the size
  // criterion has kB, while the size filter has KB.
  const std::vector<std::pair<const char16_t*, V>> lists = {
      {u"cmbFileDateTime", V{"ms", "s", "min", "h"}},
      {u"cmbFileSize", V{"%", "B", "kB", "MB"}},
      {u"cmbImageDimension", V{"%", "px"}},
      {u"cmbImageMetadataDateTime", V{"s", "min", "h"}},
      {u"cmbImageMetadataGPS", V{"m", "km"}},
      {u"cmbVideoDimension", V{"%", "px"}},
      {u"cmbVideoDuration", V{"%", "ms", "s", "min", "h"}},
      {u"cmbAudioDuration", V{"%", "ms", "s", "min", "h"}},
      {u"cmbImageOrientation", V{"Same format", "Portrait", "Landscape", "°A = °B", "0°", "+90°", "180°", "-90°",
                                 "[0° 180°]", "[-90 +90]", "[0° 180°] [±90°]"}},
      {u"cbFileSizeMinUnit", V{"B", "KB", "MB", "GB"}},
      {u"cbFileSizeMaxUnit", V{"B", "KB", "MB", "GB"}},
      {u"cbDateFormat", V{"DD/MM/YYYY", "YYYY/MM/DD", "MM/DD/YYYY"}},
      {u"cbImageMargin100Mode", V{"%", "% Min(X, Y)", "% Max(X, Y)"}},
      {u"cbVideoAnalysisMode", V{"Normal", "Precise (Slow)"}},
      {u"cbConfirmRemoveDupl", V{"Always ask", "Always Yes"}},
      {u"cbConfirmMasterFileReplacement", V{"Always ask", "Always No", "Always Yes"}},
      {u"cbArchivesSizeMax", V{"B", "KB", "MB", "GB"}},
      {u"cbAutoPurgeCacheFileSize", V{"B", "KB", "MB", "GB"}},
  };
  for (const auto& [name, items] : lists) EXPECT_EQ(Items(name), items) << platform::ToUtf8(name);
  // The image list was matched against its literal items just above, so equality here fixes the
  // video list too.
  EXPECT_EQ(Items(u"cmbVideoOrientation"), Items(u"cmbImageOrientation"));
  // Remember-combos: Tag 2 on the two-item ones, 0 on the three-item one.
  for (const char16_t* n : {u"cbConfirmRemoveDupl", u"cbConfirmRemoveAllDupl", u"cbConfirmMove2StorageFolder",
                            u"cbConfirmRemoveSystemFiles"})
    EXPECT_EQ(C<ui::TComboBox>(n)->Tag(), 2) << platform::ToUtf8(n);
  EXPECT_EQ(form->cbConfirmMasterFileReplacement->Tag(), 0);
  // Kinds: each its own group that may have none down.
  EXPECT_EQ(form->sbImages->GroupIndex(), 1);
  EXPECT_EQ(form->sbVideos->GroupIndex(), 2);
  EXPECT_EQ(form->sbAudios->GroupIndex(), 3);
  for (ui::TSpeedButton* b : {form->sbImages, form->sbVideos, form->sbAudios}) {
    EXPECT_TRUE(b->AllowAllUp());
    // The state before the click is kept, so the check works whichever kinds start pressed, and
    // the second click puts it back.
    const bool was = b->Down();
    b->Click();
    // A button alone in its group can only be released by a click because all of the group may be
    // up; otherwise a pressed one would stay down.
    EXPECT_NE(b->Down(), was);
    b->Click();
    EXPECT_EQ(b->Down(), was);
  }
  // Notch targets carry their notch; the date buttons their edit.
  int tag = 0;
  // The order gives the expected tags, from 0 for lSensibilityMax to 6 for lSensibilityMin, so the
  // list must not be reordered.
  for (const char16_t* n : {u"lSensibilityMax", u"pbSensibilityVeryHigh", u"pbSensibilityHigh", u"lSensibilityNormal",
                            u"pbSensibilityLow", u"pbSensibilityVeryLow", u"lSensibilityMin"})
    EXPECT_EQ(dynamic_cast<ui::TComponent*>(form->FindComponent(n))->Tag(), tag++) << platform::ToUtf8(n);
  // The tag tells the two date buttons apart: 0 for the from date, 1 for the to date.
  EXPECT_EQ(form->bbDateFrom->Tag(), 0);
  EXPECT_EQ(form->bbDateTo->Tag(), 1);
  // Edits with their limits.
  EXPECT_EQ(form->lFileSizeMin->MaxLength(), 4);
  EXPECT_EQ(form->lFileSizeMax->MaxLength(), 4);
  EXPECT_EQ(form->leDeleteCacheTooOldDays->MaxLength(), 3);
  EXPECT_EQ(form->leImageMargin100Value->MaxLength(), 2);
  // The filter groups start switched off and disabled.
  for (ui::TControl* c : {static_cast<ui::TControl*>(form->cobFilenameWildcards),
                          static_cast<ui::TControl*>(form->mPathWildcards),
                          static_cast<ui::TControl*>(form->leDateFrom), static_cast<ui::TControl*>(form->bbDateTo),
                          static_cast<ui::TControl*>(form->lFileSizeMax)})
    EXPECT_FALSE(c->Enabled()) << platform::ToUtf8(c->Name());
  // The profile menu under the configuration area's menu.
  EXPECT_EQ(form->miProfilesLoad->Parent(), form->miProfiles);
  EXPECT_EQ(form->miScanConfigDefault->Caption(), u"Restore default values");
}

// Saves a picture of each configuration and settings page, plus the whole window. Nothing is
// compared with a reference image; a shot passes when it is written and has a plausible size.
TEST_F(LayoutTest, RendersOfTheConfigurationAndSettingsPages) {
  fs::create_directories(ZELKORA_TEST_ARTIFACTS);
  // One picture: the page to activate, the page control that holds it, and the control to draw,
  // which may be larger than the page.
  struct Shot {
    ui::TPageControl* pc;
    ui::TTabSheet* page;
    ui::TControl* what;
    const char* file;
  };
  form->SetBounds(0, 0, 1280, 800);
  const Shot shots[] = {
      {form->pcConfig, form->tsMode, form->pScanConfigLeft, "main_config_mode.png"},
      {form->pcConfig, form->tsCriteria, form->pScanConfigLeft, "main_config_criteria.png"},
      {form->pcConfig, form->tsFilters, form->pScanConfigLeft, "main_config_filters.png"},
      {form->pcParams, form->tsParamsGeneral, form->pcParams, "main_params_general.png"},
      {form->pcParams, form->tsParamsSearch, form->pcParams, "main_params_search.png"},
      {form->pcParams, form->tsParamsAdvanced, form->pcParams, "main_params_advanced.png"},
      {form->pcParams, form->tsParamsClouds, form->pcParams, "main_params_clouds.png"},
      {form->pcParamsExpert, form->tsParamsExpert0, form->pcParams, "main_params_expert0.png"},
  };
  for (const Shot& s : shots) {
    // Both settings page controls sit on tsParams; the remaining shots are of the search
    // configuration.
    if (s.pc == form->pcParams || s.pc == form->pcParamsExpert) form->pcMain->SetActivePage(form->tsParams);
    else form->pcMain->SetActivePage(form->tsScanConfig);
    // The inner expert page needs two more steps first: the expert tab made visible, then chosen
    // in pcParams.
    if (s.pc == form->pcParamsExpert) {
      form->tsParamsExpert->SetTabVisible(true);
      form->pcParams->SetActivePage(form->tsParamsExpert);
    }
    s.pc->SetActivePage(s.page);
    const fs::path out = fs::path(ZELKORA_TEST_ARTIFACTS) / s.file;
    EXPECT_TRUE(ui::RenderToPng(s.what, U(out.string()))) << s.file;
    // An almost empty file counts as a failure. If the file was not written at all, file_size
    // throws and the test ends here.
    EXPECT_GT(fs::file_size(out), 1000u) << s.file;
  }
  const fs::path whole = fs::path(ZELKORA_TEST_ARTIFACTS) / "main_window.png";
  // The last shot left the settings in front, so the search page is brought back before the whole
  // window is drawn.
  form->pcMain->SetActivePage(form->tsScanConfig);
  EXPECT_TRUE(ui::RenderToPng(form.get(), U(whole.string())));
}
