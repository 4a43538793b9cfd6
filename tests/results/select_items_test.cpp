// The selection rules window: its rules over a fixture of three groups, bad values, the
// enabling rules, the calendar, the folder buttons, the navigation keys, transparency, its life
// with the grid, and pictures of it (headless and under a virtual X server).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "foundation/SysInfo.h"
#include "platform/messages.h"
#include "results/ScanGridMenu.h"
#include "results/SelectItems.h"
#include "tests/common/xvfb_rerun.h"
#include "tests/results/grid_fixture.h"
#include "ui/Dialogs.h"
#include "ui/Widgets.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

constexpr int kLayout = 1;  // YYYY/MM/DD

// One row of the test data. Build turns each row into a scan item of the video pool, so the
// extension in a name matters to the name rule and not to how items are compared.
struct sFixtureItem {
  const char16_t* folder;
  const char16_t* name;
  uint64_t size;
  uint16_t day;
  uint32_t durationMs;
  // 0 leaves the item selectable. The two rows with 3, h.jpg and ref.mp4, count as removed: no
  // rule selects them, yet they keep their places in the group and in the total of 12.
  uint8_t status;
};

// Three groups of the video pool (its degree of similarity needs no signature: 100 for equal
// attributes, 5 less for another size, one less per second of duration).
// Degrees to each group's first item: b, c, d 95; f 95, g 100; x90 90, x50 50, x100 100.
const std::vector<std::vector<sFixtureItem>> kGroups = {
    {{u"/data/Photos", u"a.jpg", 1048576, MakeDate16(2020, 5, 1), 0, 0},
     {u"/data/Photos/2020", u"b.JPG", 1048575, MakeDate16(2021, 1, 1), 0, 0},
     {u"/data/Photos/2020/May", u"c.png", 1048577, MakeDate16(2019, 12, 31), 0, 0},
     {u"/data/Photos/Old/2020", u"d.gif", 2000000, MakeDate16(2022, 6, 15), 0, 0}},
    {{u"/DATA/photos", u"e.jpg", 1048576, MakeDate16(2020, 1, 1), 0, 0},
     {u"/other", u"f.png", 5, MakeDate16(1970, 1, 1), 0, 0},
     {u"/other/sub", u"g.txt", 1048576, MakeDate16(2097, 12, 31), 0, 0},
     {u"/data/Photos", u"h.jpg", 1048576, MakeDate16(2020, 5, 1), 0, 3}},
    {{u"/sim", u"ref.mp4", 1000, MakeDate16(2000, 1, 1), 100000, 3},
     {u"/sim", u"x90.mp4", 1000, MakeDate16(2000, 1, 1), 110000, 0},
     {u"/sim", u"x50.mp4", 1000, MakeDate16(2000, 1, 1), 150000, 0},
     {u"/sim", u"x100.mp4", 1000, MakeDate16(2000, 1, 1), 100000, 0}},
};
// Ten of the twelve names, without h.jpg and ref.mp4, whose status is 3. It serves both as a
// starting selection and as the expected result of rules that let everything through.
const std::vector<UnicodeString> kAllSelectable = {u"a.jpg", u"b.JPG", u"c.png",   u"d.gif",   u"e.jpg",
                                                   u"f.png", u"g.txt", u"x90.mp4", u"x50.mp4", u"x100.mp4"};

// Each test calls Build to fill a grid, Open to put the window on it, then works the controls as a
// user would and reads the result back from the grid's selection. Errors that a click raises end
// up in errors instead of stopping the test.
class SelectItemsTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    // The handler belongs to the application object, not to the fixture, so the old one is kept to
    // be put back in TearDown.
    previousException_ = ui::Application->OnException;
    ui::Application->OnException = [this](ui::TObject*, const UnicodeString& m) { errors.push_back(m); };
  }
  void TearDown() override {
    // The window goes first because it was built on pointers to the search and the grid, which
    // must outlive it. The handler is put back next, since the test's own one captures this
    // fixture.
    dlg.reset();
    ui::Application->OnException = previousException_;
    GridTest::TearDown();
  }
  // The fixture's groups in a grid of a similar-media search (mode 1) or an identical one.
  void Build(int mode = 1) {
    sCriteria c;
    c.Mode = mode;
    c.Videos = 1;
    c.CalculateConstants();
    MakeGrid(c);
    std::vector<TGroupItems*> groups;
    for (const auto& g : kGroups) {
      std::vector<TScanItem*> items;
      for (const sFixtureItem& f : g) {
        // Everything is added to pool 2, whatever its extension, so one rule for degrees holds for
        // all three groups.
        TScanItem* it = world->Add(2, f.folder, f.name, f.size);
        it->Day = TDate16(f.day);
        it->Row.MediaDuration = f.durationMs;
        // The same bitrate for every item, so that differences in degree come from size and
        // duration alone.
        it->Row.MediaBitrate = 1000;
        // Names are the keys of the tests' expectations, so they must be unique over all groups; a
        // repeated name would replace the earlier item here.
        byName[f.name] = it;
        items.push_back(it);
      }
      // The order inside a group matters: its first item is the reference the degrees are measured
      // against.
      groups.push_back(world->Group(2, items));
    }
    auto u = NewGroups(2, groups);
    grid->ApplyGroupUpdate(*u);
    // The status is written after the groups are in the grid, so a removed item still enters with
    // its group. That is why ref.mp4 can serve as the reference for x90, x50 and x100 although it
    // cannot be selected itself.
    for (const auto& g : kGroups)
      for (const sFixtureItem& f : g) byName[f.name]->View->Status = f.status;
  }
  TfSelectItems& Open(const UnicodeString& folder = u"", const UnicodeString& name = u"") {
    // The new window is built before the assignment destroys the old one, so a test that opens
    // several resets dlg in between. The arguments after the name switch hints off and choose the
    // year-first date layout.
    dlg = std::make_unique<TfSelectItems>(nullptr, world->Search.get(), grid.get(), folder, name, false, kLayout);
    return *dlg;
  }
  std::vector<UnicodeString> Selected() const {
    std::vector<UnicodeString> out;
    // The names are sorted, so the result says what is selected but not in which order. Tests of
    // the order read grid->Selection themselves.
    for (TScanItem* i : grid->Selection) out.push_back(*i->Name);
    std::sort(out.begin(), out.end());
    return out;
  }
  void SelectNames(const std::vector<UnicodeString>& names) {
    grid->ClearSelection();
    // at() throws on a name missing from the fixture, where the index operator would quietly add a
    // null item.
    for (const UnicodeString& n : names) grid->AddToSelection(byName.at(n));
  }
  static void On(ui::TToggleSwitch* t) {
    // A click flips the switch, so it is clicked only while off; a second call for the same rule
    // then leaves it on.
    if (!t->IsOn()) t->Click();
  }

  // Filled by Build. A second Build in one test replaces the entries with the new items.
  std::map<UnicodeString, TScanItem*> byName;
  std::unique_ptr<TfSelectItems> dlg;
  // Messages that reached the application's exception handler, in order of arrival. Tests with
  // several steps clear it themselves between them.
  std::vector<UnicodeString> errors;

 private:
  std::function<void(ui::TObject*, const UnicodeString&)> previousException_;
};

std::vector<UnicodeString> Sorted(std::vector<UnicodeString> v) {
  // Takes its list by value, so the caller's own order is left alone; the result compares directly
  // with what Selected returns.
  std::sort(v.begin(), v.end());
  return v;
}

// Each row sets a starting selection, opens a fresh window, applies its setters, presses one of
// the two commands and compares the selection, the error list, the count label and the grid's byte
// total.
TEST_F(SelectItemsTest, RulesAsATable) {
  Build();
  using D = TfSelectItems;
  // These helpers return setters instead of acting at once, because the table is built before any
  // window exists. The captured text pointers stay valid as they point to string literals.
  auto name = [](const char16_t* p, bool rev = false) {
    return [p, rev](D& d) {
      On(d.tsSelectFilename);
      d.eFilename->SetText(p);
      d.cbSelectFilenameInv->SetChecked(rev);
    };
  };
  auto folder = [](const char16_t* p, bool sub, bool tree = true) {
    return [p, sub, tree](D& d) {
      On(d.tsSelectInDir);
      d.ePath->SetText(p);
      d.cbWildcardsKeepTreeStruct->SetChecked(tree);
      d.cbIncludeSubDirs->SetChecked(sub);
    };
  };
  // The unit indexes run 0 bytes, 1 KB, 2 MB, 3 GB. Limits are compared in exact bytes: from 1 MB
  // to 1 MB accepts 1,048,576 and rejects b.JPG with one byte less and c.png with one byte more.
  auto size = [](const char16_t* from, int fu, const char16_t* to, int tu, bool rev = false) {
    return [=](D& d) {
      On(d.tsSelectSize);
      d.leSizeFrom->SetText(from);
      d.cbSizeFrom->SetItemIndex(fu);
      d.leSizeTo->SetText(to);
      d.cbSizeTo->SetItemIndex(tu);
      d.cbSelectSizeInv->SetChecked(rev);
    };
  };
  // The texts must follow the year-first layout that Open passes. Both limits belong to the range,
  // as the row from 1970/01/01 to 2097/12/31 shows with f.png and g.txt lying exactly on them.
  auto date = [](const char16_t* from, const char16_t* to, bool rev = false) {
    return [=](D& d) {
      On(d.tsSelectDate);
      d.leDateFrom->SetText(from);
      d.leDateTo->SetText(to);
      d.cbSelectDateInv->SetChecked(rev);
    };
  };
  // From 85 to 100 takes x90.mp4 at 90 and leaves x50.mp4 at 50; reversed, x50.mp4 alone remains.
  // a.jpg and e.jpg appear in neither result, because the first item of a group has no degree of
  // its own.
  auto degree = [](const char16_t* from, const char16_t* to, bool rev = false) {
    return [=](D& d) {
      On(d.tsSelectDegSim);
      d.leSelectDegSimFrom->SetText(from);
      d.leSelectDegSimTo->SetText(to);
      d.cbSelectDegSimInv->SetChecked(rev);
    };
  };
  // Runs the two setters in order on the same window, so the second can refine what the first has
  // set.
  auto both = [](std::function<void(D&)> a, std::function<void(D&)> b) {
    return [a, b](D& d) {
      a(d);
      b(d);
    };
  };
  struct Case {
    const char* what;
    std::function<void(D&)> set;
    std::vector<UnicodeString> before;  // the selection before the command
    // Chooses the command: false presses Select, which makes the passing items the new selection,
    // true presses Unselect, which takes the passing items out of it.
    bool unselect;
    // May be written in any order, as both sides are sorted before they are compared.
    std::vector<UnicodeString> after;
  };
  const std::vector<UnicodeString> none;
  // Rules that are on must all pass. The commands differ for first items under the similarity
  // rule: Select leaves them out, while Unselect judges them by the other rules. With no other
  // rule on, they pass, so unselecting 85 to 100 from everything drops a.jpg and e.jpg too and
  // leaves x50.mp4.
  const Case cases[] = {
      {"name patterns, letter case ignored, removed items never", name(u"*.jpg|*.png"), none, false,
       {u"a.jpg", u"b.JPG", u"c.png", u"e.jpg", u"f.png"}},
      {"name patterns reversed", name(u"*.jpg|*.png", true), none, false,
       {u"d.gif", u"g.txt", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"\"*\" matches every name", name(u"*"), none, false, kAllSelectable},
      {"\"?\" is one character", name(u"?.jpg"), none, false, {u"a.jpg", u"b.JPG", u"e.jpg"}},
      {"\"|\" alone matches no name and clears the selection", name(u"|"), {u"a.jpg"}, false, {}},
      {"folder with its separator, sub-folders off, letter case ignored", folder(u"/data/Photos/", false), none,
       false, {u"a.jpg", u"e.jpg"}},
      {"folder and its sub-folders", folder(u"/data/Photos", true), none, false,
       {u"a.jpg", u"b.JPG", u"c.png", u"d.gif", u"e.jpg"}},
      {"\"/\" with sub-folders holds every folder", folder(u"/", true), none, false, kAllSelectable},
      {"wildcard folder, hierarchy kept", folder(u"/data/*/2020", false), none, false, {u"b.JPG"}},
      {"wildcard folder, hierarchy kept, sub-folders", folder(u"/data/*/2020", true), none, false,
       {u"b.JPG", u"c.png"}},
      {"wildcard folder, hierarchy off: the whole path", folder(u"/data/*/2020", false, false), none, false,
       {u"b.JPG", u"d.gif"}},
      {"folder reversed", both(folder(u"/data/Photos", true), [](D& d) { d.cbSelectDirInv->SetChecked(true); }),
       none, false, {u"f.png", u"g.txt", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"folder with a duplicate in a second folder",
       both(folder(u"/other", true), [](D& d) { d.leHavingDuplicateInDir->SetText(u"/DATA/photos"); }), none, false,
       {u"f.png", u"g.txt"}},
      {"second folder without its sub-folders",
       both(folder(u"/other", true),
            [](D& d) {
              // No item lies directly in /DATA; e.jpg is one level lower, in /DATA/photos. With
              // sub-folders off the second folder therefore holds no duplicate and neither f.png
              // nor g.txt passes.
              d.leHavingDuplicateInDir->SetText(u"/DATA");
              d.cbHavingDuplicateInDirIncludeSubDirs->SetChecked(false);
            }),
       none, false, {}},
      {"1 MB to 1 MB is 1,048,576 bytes only", size(u"1", 2, u"1", 2), none, false, {u"a.jpg", u"e.jpg", u"g.txt"}},
      {"1 MB to 1 MB reversed", size(u"1", 2, u"1", 2, true), none, false,
       {u"b.JPG", u"c.png", u"d.gif", u"f.png", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"sizes inclusive at both ends", size(u"5", 0, u"1000", 0), none, false,
       {u"f.png", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"dates of one year", date(u"2020/01/01", u"2020/12/31"), none, false, {u"a.jpg", u"e.jpg"}},
      {"dates reversed", date(u"2020/01/01", u"2020/12/31", true), none, false,
       {u"b.JPG", u"c.png", u"d.gif", u"f.png", u"g.txt", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"the first and last days a date holds", date(u"1970/01/01", u"2097/12/31"), none, false, kAllSelectable},
      {"similarity alone: never the first item; a removed first item still the reference",
       degree(u"85", u"100"), none, false, {u"b.JPG", u"c.png", u"d.gif", u"f.png", u"g.txt", u"x90.mp4", u"x100.mp4"}},
      {"similarity reversed", degree(u"85", u"100", true), none, false, {u"x50.mp4"}},
      {"similarity decides once the other rules passed", both(name(u"*.mp4"), degree(u"60", u"100")), none, false,
       {u"x90.mp4", u"x100.mp4"}},
      {"add to the current selection", both(name(u"*.gif"), [](D& d) { d.cbAddToCurrentSelection->SetChecked(true); }),
       {u"a.jpg"}, false, {u"a.jpg", u"d.gif"}},
      {"no item passing clears the selection", name(u"*.none"), kAllSelectable, false, {}},
      {"two rules together", both(name(u"*.jpg"), folder(u"/data/photos", true)), none, false,
       {u"a.jpg", u"b.JPG", u"e.jpg"}},
      {"unselect by name", name(u"*.jpg"), kAllSelectable, true,
       {u"c.png", u"d.gif", u"f.png", u"g.txt", u"x90.mp4", u"x50.mp4", u"x100.mp4"}},
      {"unselect by size, reversed", size(u"1", 2, u"1", 2, true), kAllSelectable, true,
       {u"a.jpg", u"e.jpg", u"g.txt"}},
      {"unselect applies the similarity rule", both(name(u"*.mp4"), degree(u"85", u"100")), kAllSelectable, true,
       {u"a.jpg", u"b.JPG", u"c.png", u"d.gif", u"e.jpg", u"f.png", u"g.txt", u"x50.mp4"}},
      {"unselect by similarity alone: first items by the other rules (none), the rest by degree",
       degree(u"85", u"100"), kAllSelectable, true, {u"x50.mp4"}},
      {"unselect ignores \"add to the current selection\"",
       both(name(u"*.txt"), [](D& d) { d.cbAddToCurrentSelection->SetChecked(false); }), {u"a.jpg", u"g.txt"}, true,
       {u"a.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting selection is made before the window opens, so the window meets it as a user's
    // earlier choice.
    SelectNames(c.before);
    TfSelectItems& d = Open();
    c.set(d);
    // A rule that is on must enable both commands. Without this check, the row that starts and
    // ends with nothing selected would pass even if the command had not run.
    EXPECT_TRUE(d.bSelect->Enabled());
    EXPECT_TRUE(d.bUnselect->Enabled());
    if (c.unselect)
      d.bUnselect->Click();
    else
      d.bSelect->Click();
    EXPECT_EQ(Selected(), Sorted(c.after));
    EXPECT_TRUE(errors.empty());
    // The count over the visible items (12, the removed ones included).
    EXPECT_EQ(d.lNumSelectedItems->Caption(),
              u"Number of duplicates selected: " + IntToStr(int64_t(c.after.size())) + u"/12");
    // The grid's own bookkeeping follows.
    uint64_t bytes = 0;
    // The expected total is summed from the items themselves, so an item added or dropped without
    // its bytes being booked shows up here.
    for (const UnicodeString& n : c.after) bytes += byName.at(n)->Size;
    EXPECT_EQ(grid->SelectedBytes, bytes);
    // The window is dropped after each row, so switches and texts of one rule cannot leak into the
    // next.
    dlg.reset();
  }
}

// A bad box must stop the command before it touches anything: one message, and the same selection
// in the same order with the same bytes. Every row runs once with Select and once with Unselect.
TEST_F(SelectItemsTest, BadValuesShowTheirErrorAndKeepTheSelection) {
  Build();
  struct Case {
    const char* what;
    std::function<void(TfSelectItems&)> set;
    UnicodeString error;
  };
  // The size and date rows leave their own switches off and still expect an error, so those boxes
  // are read whichever rules are on. The percent boxes differ: they are read just while the
  // similarity rule is on, so their rows turn it on.
  const Case cases[] = {
      {"size with a decimal point", [](auto& d) { d.leSizeFrom->SetText(u"1.5"); }, u"'1.5' is not a valid integer value"},
      {"size of letters", [](auto& d) { d.leSizeTo->SetText(u"abc"); }, u"'abc' is not a valid integer value"},
      {"empty size", [](auto& d) { d.leSizeTo->SetText(u""); }, u"'' is not a valid integer value"},
      {"percent of letters with the similarity rule on",
       [](auto& d) {
         On(d.tsSelectDegSim);
         d.leSelectDegSimFrom->SetText(u"5x");
       },
       u"'5x' is not a valid integer value"},
      {"empty percent", [](auto& d) {
         On(d.tsSelectDegSim);
         d.leSelectDegSimTo->SetText(u"");
       },
       u"'' is not a valid integer value"},
      {"a date before 1970", [](auto& d) { d.leDateFrom->SetText(u"1969/12/31"); }, u"Invalid date format"},
      {"a date after 2097", [](auto& d) { d.leDateTo->SetText(u"2098/01/01"); }, u"Invalid date format"},
      {"month 13", [](auto& d) { d.leDateTo->SetText(u"2020/13/01"); }, u"Invalid date format"},
      {"30 February", [](auto& d) { d.leDateFrom->SetText(u"2020/02/30"); }, u"Invalid date format"},
      {"empty date", [](auto& d) { d.leDateFrom->SetText(u""); }, u"Invalid date format"},
      {"a month of letters", [](auto& d) { d.leDateTo->SetText(u"2020/ab/01"); }, u"Invalid date format"},
      {"another layout", [](auto& d) { d.leDateFrom->SetText(u"01/05/2020"); }, u"Invalid date format"},
  };
  // Neither alphabetical nor in grid order, so a selection that was cleared and rebuilt would be
  // noticed even if it held the same items.
  const std::vector<UnicodeString> before = {u"d.gif", u"a.jpg", u"x50.mp4"};
  for (const Case& c : cases) {
    for (bool unselect : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unselect ? " (unselect)" : " (select)"));
      SelectNames(before);
      // A copy of the pointers in their order, to compare the list itself and not just its names.
      const std::vector<TScanItem*> order = grid->Selection;
      const uint64_t bytes = grid->SelectedBytes;
      errors.clear();
      TfSelectItems& d = Open();
      // A rule that would change the selection either way.
      On(d.tsSelectFilename);
      // Select would leave a.jpg, b.JPG and e.jpg, and Unselect would take a.jpg out, so an
      // unchanged selection proves that the command was stopped.
      d.eFilename->SetText(u"*.jpg");
      c.set(d);
      (unselect ? d.bUnselect : d.bSelect)->Click();
      // Compares the whole list, so a second message from the same click fails as well.
      EXPECT_EQ(errors, std::vector<UnicodeString>{c.error});
      EXPECT_EQ(grid->Selection, order);
      EXPECT_EQ(grid->SelectedBytes, bytes);
      // The mark on each item is kept apart from the list, so it is checked too.
      for (TScanItem* i : order) EXPECT_EQ(i->View->Selected, 1);
      dlg.reset();
    }
  }
  // A bad percent is not read while the similarity rule is off.
  SelectNames({});
  errors.clear();
  TfSelectItems& d = Open();
  On(d.tsSelectFilename);
  d.eFilename->SetText(u"*.gif");
  // The same kind of text that was refused above; here it must neither raise an error nor keep the
  // name rule from working.
  d.leSelectDegSimFrom->SetText(u"zz");
  d.bSelect->Click();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Selected(), std::vector<UnicodeString>{u"d.gif"});
}

// The checks run when the focus leaves a box. A bad date brings a message and the focus back,
// while a percent above 100 is silently lowered.
TEST_F(SelectItemsTest, LeavingTheBoxes) {
  Build();
  TfSelectItems& d = Open();
  struct DateCase {
    UnicodeString text;
    // True for a text that is no date or lies outside 1970/01/01 to 2097/12/31. Leaving the box
    // then shows one message and returns the focus to it.
    bool warned;
  };
  for (const DateCase& c : {DateCase{u"2020/02/29", false}, DateCase{u"1969/12/31", true},
                            DateCase{u"2097/12/31", false}, DateCase{u"2098/01/01", true}, DateCase{u"x", true}}) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    host->Boxes.clear();
    d.leDateFrom->SetText(c.text);
    // The focus must first be in the box, so that the next line really leaves it; leaving is what
    // triggers the check.
    d.SetActiveControl(d.leDateFrom);
    d.SetActiveControl(d.eFilename);
    if (c.warned) {
      EXPECT_EQ(host->Boxes, std::vector<UnicodeString>{u"The date must be between 1970/01/01 and 2097/12/31."});
      EXPECT_EQ(d.ActiveControl(), d.leDateFrom);
    } else {
      EXPECT_TRUE(host->Boxes.empty());
      EXPECT_EQ(d.ActiveControl(), d.eFilename);
    }
    // The text stays as typed in both outcomes: the check refuses a date but does not correct it.
    EXPECT_EQ(d.leDateFrom->Text(), c.text);
  }
  // The last row left the focus in this box with a bad text. Without a valid date here, moving to
  // the percent box would bring the message again and pull the focus back.
  d.leDateFrom->SetText(u"2020/01/01");
  struct PercentCase {
    // 150 and 101 become 100, and 99 stays. Letters are left as they are here; the commands report
    // them when they read the box.
    UnicodeString typed, kept;
  };
  for (const PercentCase& c : {PercentCase{u"150", u"100"}, PercentCase{u"100", u"100"}, PercentCase{u"101", u"100"},
                               PercentCase{u"99", u"99"}, PercentCase{u"ab", u"ab"}}) {
    d.leSelectDegSimTo->SetText(c.typed);
    d.SetActiveControl(d.leSelectDegSimTo);
    d.SetActiveControl(d.eFilename);
    EXPECT_EQ(d.leSelectDegSimTo->Text(), c.kept);
  }
}

TEST_F(SelectItemsTest, StartValuesAndEnabling) {
  Build(0);
  // This name belongs to no item of the fixture: the first pattern is made from the text passed
  // in, a star plus its extension with the letter case kept.
  TfSelectItems& d = Open(u"/data/Photos", u"holiday.JPEG");
  EXPECT_EQ(d.Caption(), u"Select the duplicates:");
  EXPECT_EQ(d.eFilename->Text(), u"*.JPEG");
  EXPECT_EQ(d.ePath->Text(), u"/data/Photos");
  // Smallest 5 bytes, largest 2,000,000 = 1.9 MB: 1 MB, plus one.
  EXPECT_EQ(d.leSizeFrom->Text(), u"5");
  EXPECT_EQ(d.cbSizeFrom->ItemIndex(), 0);
  EXPECT_EQ(d.leSizeTo->Text(), u"2");
  EXPECT_EQ(d.cbSizeTo->ItemIndex(), 2);
  EXPECT_EQ(d.leDateFrom->Text(), u"1970/01/01");
  EXPECT_EQ(d.leDateTo->Text(), u"2097/12/31");
  EXPECT_EQ(d.leSelectDegSimFrom->Text(), u"0");
  EXPECT_EQ(d.leSelectDegSimTo->Text(), u"100");
  EXPECT_EQ(d.lNumSelectedItems->Caption(), u"Number of duplicates selected: 0/12");
  EXPECT_EQ(d.tbTransparency->Position(), 255);
  EXPECT_FALSE(d.AlphaBlend());
  EXPECT_EQ(d.pcSelect->ActivePage(), d.tsSelect0);
  EXPECT_EQ(d.tsSelect0->Caption(), u"   Criteria 1    ");
  EXPECT_EQ(d.gbSearchItem->Caption(), u"");
  EXPECT_EQ(d.sbSearchSelectedGroupNext->Hint(), u"The next selected group\r\n               [Ctrl+Shift+N]");

  // Every toggle off: the rules' controls and both commands disabled; no degrees outside mode 1.
  for (ui::TToggleSwitch* t : {d.tsSelectFilename, d.tsSelectInDir, d.tsSelectSize, d.tsSelectDate, d.tsSelectDegSim})
    EXPECT_FALSE(t->IsOn());
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{d.eFilename, d.ePath, d.bSelectDir, d.leSizeFrom,
                                                              d.cbSizeTo, d.leDateTo, d.bbDateFrom, d.leSelectDegSimTo,
                                                              d.cbSelectDirInv, d.bSelect, d.bUnselect,
                                                              d.tsSelectDegSim, d.lSelectDegSim})
    EXPECT_FALSE(c->Enabled()) << platform::ToUtf8(c->Name());
  // One switch enables its rule's controls and both commands. Switching it off again leaves no
  // rule on, which disables the commands.
  d.tsSelectSize->Click();
  EXPECT_TRUE(d.leSizeFrom->Enabled() && d.cbSizeTo->Enabled() && d.cbSelectSizeInv->Enabled());
  EXPECT_TRUE(d.bSelect->Enabled() && d.bUnselect->Enabled());
  d.tsSelectSize->Click();
  EXPECT_FALSE(d.bSelect->Enabled() || d.bUnselect->Enabled());

  // The folder options: hierarchy only for a wildcard text, sub-folders unless the hierarchy is
  // offered and unchecked, the second folder's option only with a second folder.
  struct Case {
    // Whether the folder rule is on. The first row has a wildcard, a checked hierarchy and a
    // second folder, and still expects all three options disabled because the rule is off.
    bool on;
    const char16_t* text;
    bool tree;
    const char16_t* second;
    bool treeEnabled, subEnabled, secondSubEnabled;
  };
  // In the fourth row /a/? offers the hierarchy option, and since it is unchecked the sub-folders
  // option is disabled. The fifth row unchecks it as well, but /a/b has no wildcard, so
  // sub-folders stay available.
  for (const Case& c : {Case{false, u"/a/*", true, u"/b", false, false, false},
                        Case{true, u"/a/b", true, u"", false, true, false},
                        Case{true, u"/a/*", true, u"", true, true, false},
                        Case{true, u"/a/?", false, u"/b", true, false, true},
                        Case{true, u"/a/b", false, u"/b", false, true, true}}) {
    SCOPED_TRACE(platform::ToUtf8(c.text));
    // The rows share one window, so the switch is clicked just when its state differs from the one
    // wanted.
    if (d.tsSelectInDir->IsOn() != c.on) d.tsSelectInDir->Click();
    d.ePath->SetText(c.text);
    d.cbWildcardsKeepTreeStruct->SetChecked(c.tree);
    d.leHavingDuplicateInDir->SetText(c.second);
    EXPECT_EQ(d.cbWildcardsKeepTreeStruct->Enabled(), c.treeEnabled);
    EXPECT_EQ(d.cbIncludeSubDirs->Enabled(), c.subEnabled);
    EXPECT_EQ(d.cbHavingDuplicateInDirIncludeSubDirs->Enabled(), c.secondSubEnabled);
  }
  // The window is released before the grid it points to; the next Build then makes a grid for the
  // other kind of search.
  dlg.reset();
  grid.reset();

  // A media search offers the similarity rule; no mouse item: every name.
  Build(1);
  TfSelectItems& m = Open();
  EXPECT_EQ(m.eFilename->Text(), u"*.*");
  EXPECT_EQ(m.ePath->Text(), u"");
  EXPECT_TRUE(m.tsSelectDegSim->Enabled() && m.lSelectDegSim->Enabled());
  EXPECT_FALSE(m.leSelectDegSimFrom->Enabled());
  // The similarity switch is the sole one on, and it is enough to enable the commands.
  m.tsSelectDegSim->Click();
  EXPECT_TRUE(m.leSelectDegSimFrom->Enabled() && m.bSelect->Enabled());
  EXPECT_FALSE(m.sbSearchSelectedItemPrev->ShowHint());

  // With hints: the group box's caption and every hint shown.
  TfSelectItems hinted(nullptr, world->Search.get(), grid.get(), u"", u"", true, 0);
  EXPECT_EQ(hinted.gbSearchItem->Caption(), u"Go to");
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{hinted.sbSearchSelectedItemPrev, hinted.cbSelectDateInv})
    EXPECT_TRUE(c->ShowHint() && !c->Hint().empty()) << platform::ToUtf8(c->Name());
  EXPECT_EQ(hinted.cbSelectSizeInv->Hint(), u"Reverse");
  EXPECT_EQ(hinted.sbSearchSelectedItemPrev->Hint(), u"The previous selected duplicate\r\n                       [Ctrl+P]");
  // Layout 0 writes the dates day first.
  EXPECT_EQ(hinted.leDateFrom->Text(), u"01/01/1970");
}

// SizeToBoxes turns a byte count into a number and a unit for a pair of boxes. It needs no grid,
// so this is a plain test without the fixture.
TEST(SelectItemsSizes, StartUnitsOfTheSizeBoxes) {
  struct Case {
    uint64_t size;
    // Set for the upper limit. The division drops the remainder, so one is added to keep the item
    // inside the range: 5 MB and 1 byte gives 5, then 6 MB.
    bool plusOne;
    // The unit runs from 0 for bytes to 3 for GB, and the number goes up to 9999.
    int32_t number, unit;
  };
  const uint64_t KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
  // A size moves to the next unit when it exceeds 1024 of the present one: 1024 stays in bytes and
  // 1025 becomes 1 KB. GB is the last unit, so 9 TB gives 9216, and 10 TB, which would be 10240,
  // is held at 9999.
  for (const Case& c : {Case{0, false, 0, 0}, Case{0, true, 1, 0}, Case{1023, true, 1024, 0}, Case{1024, false, 1024, 0},
                        Case{1025, false, 1, 1}, Case{MB, false, 1024, 1}, Case{5 * MB + 1, true, 6, 2},
                        Case{3 * GB + 5, false, 3, 3}, Case{TB, false, 1024, 3}, Case{TB + 1, false, 1024, 3},
                        Case{TB + 1, true, 1025, 3}, Case{9 * TB + 5, false, 9216, 3}, Case{10 * TB, false, 9999, 3},
                        Case{16 * 1024 * TB, true, 9999, 3}, Case{~uint64_t(0), false, 9999, 3}}) {
    // No row expects -1, so an output that was not written fails the comparison.
    int32_t n = -1, u = -1;
    SizeToBoxes(c.size, c.plusOne, n, u);
    EXPECT_EQ(n, c.number) << c.size;
    EXPECT_EQ(u, c.unit) << c.size;
  }
}

TEST_F(SelectItemsTest, OneTerabyteStartsInGigabytesAndSelectsItself) {
  Build();
  // The cast comes before the shift, as a shift by 40 would not fit a 32-bit int.
  const uint64_t tb = uint64_t(1) << 40;
  // Changed before Open, because the window takes its start values from the sizes it finds when it
  // is made.
  byName[u"d.gif"]->Size = 3 * tb + 7;
  TfSelectItems& d = Open();
  // 3 TB are 3072 GB; the 7 bytes over are lost in the division and the added one makes 3073.
  EXPECT_EQ(d.leSizeTo->Text(), u"3073");
  EXPECT_EQ(d.cbSizeTo->ItemIndex(), 3);
  d.tsSelectSize->Click();
  // The range is now 3072 to 3073 GB, and 3 TB plus 7 bytes lies just above its lower end.
  d.leSizeFrom->SetText(u"3072");
  d.cbSizeFrom->SetItemIndex(3);
  d.bSelect->Click();
  EXPECT_EQ(Selected(), std::vector<UnicodeString>{u"d.gif"});
}

TEST_F(SelectItemsTest, UnselectKeepsTheOrderOfTheRest) {
  Build();
  // An order unlike both the grid's and the alphabet's, with the two items to be removed in the
  // middle, so any reordering of the rest is visible.
  SelectNames({u"x50.mp4", u"a.jpg", u"g.txt", u"e.jpg", u"c.png"});
  TfSelectItems& d = Open();
  d.tsSelectFilename->Click();
  d.eFilename->SetText(u"*.jpg");
  d.bUnselect->Click();
  std::vector<UnicodeString> order;
  // Read straight from the grid, since Selected would sort the names and hide the order.
  for (TScanItem* i : grid->Selection) order.push_back(*i->Name);
  EXPECT_EQ(order, (std::vector<UnicodeString>{u"x50.mp4", u"g.txt", u"c.png"}));
  // The sizes of x50.mp4, g.txt and c.png, the three that stay.
  EXPECT_EQ(grid->SelectedBytes, 1000u + 1048576u + 1048577u);
  EXPECT_EQ(byName[u"a.jpg"]->View->Selected, 0);
  EXPECT_EQ(byName[u"c.png"]->View->Selected, 1);
}

TEST_F(SelectItemsTest, UnselectAllEmptiesTheSelectionAndTheCount) {
  Build();
  SelectNames(kAllSelectable);
  TfSelectItems& d = Open();
  // The label is right as soon as the window opens, before any command has run.
  EXPECT_EQ(d.lNumSelectedItems->Caption(), u"Number of duplicates selected: 10/12");
  // Pressed with every rule off: this button does not depend on the switches as the other two do.
  d.bUnselectAll->Click();
  EXPECT_TRUE(grid->Selection.empty());
  EXPECT_EQ(grid->SelectedBytes, 0u);
  EXPECT_EQ(d.lNumSelectedItems->Caption(), u"Number of duplicates selected: 0/12");
  // Hidden items are not counted.
  byName[u"a.jpg"]->View->Hidden = 1;
  // The hidden mark was written straight to the item, so the count is refreshed by hand. It goes
  // from 12 to 11.
  d.UpdateCount();
  EXPECT_EQ(d.lNumSelectedItems->Caption(), u"Number of duplicates selected: 0/11");
}

// One calendar serves both date boxes: the button that opens it decides which box a pick is
// written to. It stays open after a pick and closes on a second press or when the mouse leaves it.
TEST_F(SelectItemsTest, Calendar) {
  Build();
  TfSelectItems& d = Open();
  // The window is shown and its second page opened first, because the test asks whether the
  // calendar is visible.
  d.Show();
  d.pcSelect->SetActivePage(d.tsSelect1);
  d.tsSelectDate->Click();
  d.leDateFrom->SetText(u"2020/05/01");
  d.bbDateFrom->Click();
  ASSERT_TRUE(d.mcDate->Visible());
  // The calendar opens on the date already in the box, not on today's.
  EXPECT_EQ(d.mcDate->Date(), platform::EncodeDate(2020, 5, 1));
  EXPECT_EQ(d.mcDate->Left(), d.leDateFrom->Left() - 5);
  EXPECT_GE(d.mcDate->Top(), d.leDateFrom->Top() + d.leDateFrom->Height());
  d.mcDate->PickDate(platform::EncodeDate(2021, 2, 3));
  EXPECT_EQ(d.leDateFrom->Text(), u"2021/02/03");
  // The other box keeps its start value.
  EXPECT_EQ(d.leDateTo->Text(), u"2097/12/31");
  // A pick outside the days a date holds stays inside them.
  d.mcDate->PickDate(platform::EncodeDate(1960, 7, 1));
  EXPECT_EQ(d.leDateFrom->Text(), u"1970/01/01");
  d.mcDate->PickDate(platform::EncodeDate(2150, 7, 1));
  EXPECT_EQ(d.leDateFrom->Text(), u"2097/12/31");
  // The button again hides it.
  d.bbDateFrom->Click();
  EXPECT_FALSE(d.mcDate->Visible());

  // A date different from the first box's, so the check below shows that the calendar read this
  // box.
  d.leDateTo->SetText(u"1999/12/31");
  d.bbDateTo->Click();
  ASSERT_TRUE(d.mcDate->Visible());
  EXPECT_EQ(d.mcDate->Left(), d.leDateTo->Left() - 35);
  EXPECT_EQ(d.mcDate->Date(), platform::EncodeDate(1999, 12, 31));
  d.mcDate->PickDate(platform::EncodeDate(2000, 1, 2));
  EXPECT_EQ(d.leDateTo->Text(), u"2000/01/02");
  // Still the value left by the last pick for the first box; the picks made for the second one did
  // not reach it.
  EXPECT_EQ(d.leDateFrom->Text(), u"2097/12/31");
  // The mouse leaving the calendar hides it.
  d.mcDate->WidgetMouse(ui::kMouseLeave, ui::mbLeft, 0, 0, 0);
  EXPECT_FALSE(d.mcDate->Visible());

  // A box the calendar cannot read: the date error, no calendar.
  d.leDateTo->SetText(u"2000/0x/12");
  d.bbDateTo->Click();
  EXPECT_FALSE(d.mcDate->Visible());
  // The list was not cleared during the test, so this also shows that the earlier openings and
  // picks, those out of range included, raised no error.
  EXPECT_EQ(errors, std::vector<UnicodeString>{u"Invalid date format"});
  d.Hide();
}

TEST_F(SelectItemsTest, NavigationButtonsAndKeysRunTheGridsMoves) {
  Build();
  std::vector<eItemAction> ran;
  // Records each action the grid is asked to run, so the test can check which move a key or button
  // stands for apart from where it leads.
  grid->ItemActionHook = [&](eItemAction a) { ran.push_back(a); };
  TfSelectItems& d = Open();
  struct Key {
    uint16_t key;
    ui::TShiftState shift;
    // A handled key comes back as 0, which keeps the focused control from acting on it. Other keys
    // must come back unchanged, so that P and Shift+N can still be typed into a box.
    bool taken;
  };
  // The shift state must match exactly: Ctrl for items and Ctrl+Shift for groups. Adding Alt makes
  // it a different key, which is left alone.
  const Key keys[] = {{'P', ui::ssCtrl, true},
                      {'N', ui::ssCtrl, true},
                      {'P', ui::TShiftState(ui::ssCtrl | ui::ssShift), true},
                      {'N', ui::TShiftState(ui::ssCtrl | ui::ssShift), true},
                      {'P', 0, false},
                      {'N', ui::ssShift, false},
                      {'P', ui::TShiftState(ui::ssCtrl | ui::ssAlt), false},
                      {'Q', ui::ssCtrl, false}};
  // From whichever control has the focus: the form sees the keys first.
  for (ui::TWinControl* from : std::initializer_list<ui::TWinControl*>{d.eFilename, d.leDateFrom, d.tsSelectSize}) {
    for (const Key& k : keys) {
      // A copy, because the call changes the key it is given and the table is used again for the
      // next control.
      uint16_t key = k.key;
      from->WidgetKey(true, key, k.shift);
      EXPECT_EQ(key == 0, k.taken) << char(k.key) << int(k.shift);
    }
  }
  // In the order of the first four keys above, which is also the order of the four buttons below.
  const std::vector<eItemAction> moves = {eItemAction::PreviousSelectedItem, eItemAction::NextSelectedItem,
                                          eItemAction::PreviousSelectedGroup, eItemAction::NextSelectedGroup};
  std::vector<eItemAction> expected;
  // Four moves from each of the three controls, twelve in all; the keys that were not taken must
  // add nothing.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), moves.begin(), moves.end());
  EXPECT_EQ(ran, expected);
  ran.clear();
  for (ui::TSpeedButton* b : {d.sbSearchSelectedItemPrev, d.sbSearchSelectedItemNext, d.sbSearchSelectedGroupPrev,
                              d.sbSearchSelectedGroupNext})
    b->Click();
  EXPECT_EQ(ran, moves);
}

TEST_F(SelectItemsTest, TheKeysMoveTheGridsCurrentItem) {
  Build();
  TfSelectItems& d = Open();
  // Select two items in two groups through the window itself.
  d.tsSelectFilename->Click();
  // One item in the first group and one in the second, so moves by item and by group have the same
  // two stops.
  d.eFilename->SetText(u"c.png|g.txt");
  d.bSelect->Click();
  ASSERT_EQ(grid->Selection.size(), 2u);
  // No item is current yet, so the first Ctrl+N has to find the first selected one by itself.
  ASSERT_EQ(grid->CurrentItem, nullptr);
  struct Step {
    uint16_t key;
    ui::TShiftState shift;
    const char16_t* current;
  };
  const ui::TShiftState cs = ui::TShiftState(ui::ssCtrl | ui::ssShift);
  // The moves wrap around: after c.png and g.txt the third Ctrl+N is back at c.png, and Ctrl+P
  // from there goes to g.txt. The group moves then step back to c.png and forward to g.txt.
  for (const Step& s : {Step{'N', ui::ssCtrl, u"c.png"}, Step{'N', ui::ssCtrl, u"g.txt"},
                        Step{'N', ui::ssCtrl, u"c.png"}, Step{'P', ui::ssCtrl, u"g.txt"}, Step{'P', cs, u"c.png"},
                        Step{'N', cs, u"g.txt"}}) {
    uint16_t key = s.key;
    d.eFilename->WidgetKey(true, key, s.shift);
    ASSERT_NE(grid->CurrentItem, nullptr);
    EXPECT_EQ(*grid->CurrentItem->Name, s.current) << char(s.key) << int(s.shift);
  }
  // The button continues from g.txt, where the keys left off, and wraps to c.png.
  d.sbSearchSelectedItemNext->Click();
  EXPECT_EQ(*grid->CurrentItem->Name, u"c.png");
}

TEST_F(SelectItemsTest, TransparencyFollowsTheTrackBar) {
  Build();
  TfSelectItems& d = Open();
  struct Case {
    int position;
    bool blend;
    int value;
  };
  // The bar keeps its position within 180 to 255, so 100 becomes 180 and 300 becomes 255. At 255
  // the window is opaque and blending is switched off altogether.
  for (const Case& c : {Case{200, true, 200}, Case{254, true, 254}, Case{255, false, 255}, Case{100, true, 180},
                        Case{180, true, 180}, Case{300, false, 255}}) {
    d.tbTransparency->SetPosition(c.position);
    EXPECT_EQ(d.tbTransparency->Position(), c.value);
    EXPECT_EQ(d.AlphaBlend(), c.blend) << c.position;
    if (c.blend) {
      EXPECT_EQ(d.AlphaBlendValue(), c.value);
    }
  }
  // From the keyboard too.
  uint16_t key = ui::VK_LEFT;
  // The last row left the bar at 255, so one step to the left gives 254 and switches blending on
  // again.
  d.tbTransparency->WidgetKey(true, key, 0);
  EXPECT_TRUE(d.AlphaBlend());
  EXPECT_EQ(d.AlphaBlendValue(), 254);
  // End goes to the top of the range, where blending is off.
  key = ui::VK_END;
  d.tbTransparency->WidgetKey(true, key, 0);
  EXPECT_FALSE(d.AlphaBlend());
}

TEST_F(SelectItemsTest, FolderButtonsKeepHostPathsAndKnownDevices) {
  Build();
  TDeviceList devices;
  // The list holds the name with a leading #. A chosen folder starts with the plain name, so
  // Phone/DCIM has to come back as #Phone/DCIM.
  devices.AddPortableDevice(u"#Phone", 0);
  TfSelectItems& d = Open(u"/start/here");
  // The window keeps a pointer to this local list and outlives the test body, so the pointer is
  // set to null again at the end.
  d.Devices = &devices;
  // Paths starting with a slash are kept as they are, and a known device gets its listed name. An
  // unknown device or a relative path gives an empty text.
  struct Case {
    UnicodeString chosen, kept;
  };
  const Case cases[] = {{u"/home/user/Pictures", u"/home/user/Pictures"},
                        {u"/", u"/"},
                        {u"//server/share", u"//server/share"},
                        {u"Phone/DCIM", u"#Phone/DCIM"},
                        {u"Tablet/DCIM", u""},
                        {u"relative/path", u""}};
  // The hook belongs to the application object, so it is saved here and put back once the dialogs
  // are done.
  auto previous = ui::Application->OnModalShown;
  UnicodeString chosen, shownFolder;
  bool pickFolders = false;
  // Stands in for the user: when the folder dialog appears, it notes how the dialog was set up,
  // enters the chosen path and closes it with OK. The locals are captured by reference, so each
  // row changes the answer just by setting chosen.
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* od = dynamic_cast<ui::TOpenDialog*>(f)) {
      shownFolder = od->DefaultFolder();
      pickFolders = od->PickFolders();
      od->SetFiles({chosen});
      od->SetModalResult(ui::mrOk);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.chosen));
    EXPECT_EQ(d.NormalizeFolder(c.chosen), c.kept);
    chosen = c.chosen;
    // Set again for each row, because the row before replaced the text, possibly with an empty
    // one.
    d.ePath->SetText(u"/start/here");
    // The handler is called directly, since the folder rule is off and its button therefore
    // disabled.
    d.bSelectDirClick(nullptr);
    // The dialog must open in the folder that the box names at that moment.
    EXPECT_EQ(shownFolder, u"/start/here");
    EXPECT_TRUE(pickFolders);
    // A folder that is refused empties the box; the old path is not kept.
    EXPECT_EQ(d.ePath->Text(), c.kept);
    d.leHavingDuplicateInDir->SetText(u"/second");
    d.bHavingDuplicateInDirClick(nullptr);
    EXPECT_EQ(shownFolder, u"/second");
    EXPECT_EQ(d.leHavingDuplicateInDir->Text(), c.kept);
  }
  // Cancel leaves the box alone.
  ui::Application->OnModalShown = [](ui::TForm* f) { f->SetModalResult(ui::mrCancel); };
  d.ePath->SetText(u"/kept");
  d.bSelectDirClick(nullptr);
  EXPECT_EQ(d.ePath->Text(), u"/kept");
  ui::Application->OnModalShown = previous;
  // Without a device list only host paths stay.
  d.Devices = nullptr;
  EXPECT_EQ(d.NormalizeFolder(u"Phone/DCIM"), u"");
}

TEST_F(SelectItemsTest, TheGridKeepsOneWindowUntilItCloses) {
  Build();
  // The mouse cell's item gives the first folder and pattern.
  grid->MouseCell = {2, 1};
  EXPECT_TRUE(grid->GridKeyDown('S', ui::ssShift));
  TfSelectItems* first = grid->SelectItemsForm;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Visible());
  EXPECT_EQ(first->ePath->Text(), u"/data/Photos/2020");
  EXPECT_EQ(first->eFilename->Text(), u"*.JPG");
  // A window opened by the grid takes the date layout from the host's setting, not from the
  // constant that Open uses.
  EXPECT_EQ(first->DateLayout(), host->DateFormat);
  // Kept above the grid's window, which does not own it.
  EXPECT_EQ(first->PopupParent(), form.get());
  EXPECT_EQ(first->Owner(), ui::Application);
  // While it exists the command does nothing more.
  grid->RunItemAction(eItemAction::SelectionRules);
  EXPECT_EQ(grid->SelectItemsForm, first);
  // Hidden and shown with the search's tab.
  grid->HideSelectItemsForm();
  EXPECT_FALSE(first->Visible());
  grid->ShowSelectItemsForm();
  EXPECT_TRUE(first->Visible());
  // A window the user hid is not shown by the tab.
  first->Hide();
  grid->ShowSelectItemsForm();
  EXPECT_FALSE(first->Visible());
  first->Show();
  // Close frees it and the grid forgets it; the next command makes a fresh one.
  first->bClose->Click();
  // The grid drops its pointer at once. The local variable first still holds the old address and
  // must not be used from here on.
  EXPECT_EQ(grid->SelectItemsForm, nullptr);
  ui::Application->ProcessMessages();
  // No item lies under the mouse now, so the new window starts with the pattern for every name.
  grid->MouseCell = {-1, -1};
  grid->RunItemAction(eItemAction::SelectionRules);
  ASSERT_NE(grid->SelectItemsForm, nullptr);
  EXPECT_EQ(grid->SelectItemsForm->eFilename->Text(), u"*.*");
  // A grid that goes first takes its window with it.
  grid.reset();
  // Messages are run once more so that work left over from closing the window happens inside this
  // test.
  ui::Application->ProcessMessages();
}

// The window's pictures: each page rendered headless, and the real window under Xvfb.
void FillForPicture(TfSelectItems& d) {
  // The clicks expect a fresh window with every switch off, as a click on one already on would
  // turn it off. The command at the end puts a real count into the label.
  d.tsSelectFilename->Click();
  d.eFilename->SetText(u"*.jpg|*.png");
  d.tsSelectInDir->Click();
  d.ePath->SetText(u"/data/*/2020");
  d.tsSelectSize->Click();
  d.tsSelectDegSim->Click();
  d.bSelect->Click();
}

TEST_F(SelectItemsTest, RendersOfBothPages) {
  // The background colours are set before the window is made, so that the picture does not depend
  // on the theme another test has left.
  ThemeValues.ColorMsgBoxTopBack = 0xFFFFFF;
  ThemeValues.ColorMsgBoxBottomBack = 0xE0E0E0;
  Build();
  TfSelectItems& d = Open(u"/data/Photos", u"a.jpg");
  FillForPicture(d);
  const fs::path out = fs::path(ZELKORA_TEST_ARTIFACTS);
  // Succeeds as well when the folder already exists.
  fs::create_directories(out);
  d.Show();
  // The window is shown once and only the page changes, so both pictures have the same settings.
  for (auto [page, name] : {std::pair<ui::TTabSheet*, const char*>{d.tsSelect0, "select-items-page1.png"},
                            std::pair<ui::TTabSheet*, const char*>{d.tsSelect1, "select-items-page2.png"}}) {
    d.pcSelect->SetActivePage(page);
    // The pointer takes over the bitmap and frees it at the end of each round.
    std::unique_ptr<ui::TBitmap> shot(ui::RenderToBitmap(&d));
    ASSERT_TRUE(shot);
    EXPECT_GE(shot->Width(), d.ClientWidth());
    EXPECT_GE(shot->Height(), d.ClientHeight());
    EXPECT_TRUE(ui::RenderToPng(&d, platform::FromNativeName((out / name).string())));
  }
  d.Hide();
}

TEST_F(SelectItemsTest, ScreenshotUnderXvfb) {
  const fs::path shot = fs::path(ZELKORA_TEST_ARTIFACTS) / "select_items_xvfb.png";
  // The macro comes before anything is built. The last argument is the virtual screen: 1280 by 900
  // pixels with 24 bits of colour.
  ZTEST_SCREENSHOT_UNDER_XVFB(shot, "1280x900x24");
  ThemeValues.ColorMsgBoxTopBack = 0xFFFFFF;
  ThemeValues.ColorMsgBoxBottomBack = 0xE0E0E0;
  Build();
  // The rules window is kept above the grid's own window, so that one is shown first.
  form->Show();
  grid->MouseCell = {1, 1};
  grid->RunItemAction(eItemAction::SelectionRules);
  TfSelectItems* d = grid->SelectItemsForm;
  ASSERT_NE(d, nullptr);
  FillForPicture(*d);
  // Below 255, so the picture is taken with blending switched on.
  d->tbTransparency->SetPosition(230);
  // A window is mapped and painted over several events, so both event loops get thirty turns
  // before the picture is taken; an earlier grab could catch an unpainted window.
  for (int i = 0; i < 30; ++i) {
    QApplication::processEvents();
    platform::PumpMessagesFor(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  // Takes the pixels from the screen and not from a render of the form, so this shows what the
  // window system really displays.
  QPixmap pix = screen->grabWindow(d->Widget()->winId());
  ASSERT_FALSE(pix.isNull());
  EXPECT_GE(pix.width(), d->ClientWidth());
  ASSERT_TRUE(pix.save(QString::fromStdString(shot.string()), "PNG"));
}

}  // namespace
