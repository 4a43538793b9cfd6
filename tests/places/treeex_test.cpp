// The check-box tree: layout, drawing, mouse input, check propagation and path operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "foundation/ThemesDraw.h"
#include "places/TreeEx.h"
#include "places/TreeExImages.h"
#include "ui/Forms.h"

using namespace ui;

namespace {

// One recorded callback. The name is an owned copy, so an event with code 8, sent while its node
// is being freed, can still be compared after the node is gone. The defaulted equality lets a
// whole list be checked with one EXPECT_EQ.
struct Event {
  std::u16string name;
  int code;
  bool operator==(const Event&) const = default;
};
// Used by GoogleTest to print events when a comparison fails. Each UTF-16 unit is narrowed to one
// char, which is enough for the ASCII names used here. It must stay in the same namespace as Event
// to be found.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "(" << std::string(e.name.begin(), e.name.end()) << "," << e.code << ")";
}

// Fixture that puts a real tree on a scroll box and records its callbacks. The members are public
// because the mouse test forms pointers such as &TreeExTest::a21 and reaches members through a
// TreeExTest&; from a derived test class neither compiles with protected members.
class TreeExTest : public ::testing::Test {
 public:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 320, 260);
    sb = new TScrollBox(form.get());
    sb->SetParent(form.get());
    sb->SetBounds(0, 0, 320, 260);
    sb->SetColor(clWindow);
    pb = new TPaintBox(sb);
    pb->SetParent(sb);
    arrows = std::make_unique<TImageList>(nullptr);
    icons = std::make_unique<TImageList>(nullptr);
    checks = std::make_unique<TImageList>(nullptr);
    MakeTreeExArrowImages(arrows.get());
    MakeTreeExKindIcons(icons.get(), 16);
    MakeTreeExCheckBoxImages(checks.get());
    // The event is recorded before onEvent runs, so whatever the hook triggers in turn is listed
    // after the event that caused it.
    tree = std::make_unique<TTreeEx>(
        [this](TTreeExNode* n, int code) {
          events.push_back({n->GetName(), code});
          if (onEvent) onEvent(n, code);
        },
        sb, pb, arrows.get(), icons.get(), checks.get());
    // Rendering the scroll box to a bitmap paints pb, which comes back through this handler. That
    // is how RenderToBitmap draws the tree and updates RowsDrawn.
    pb->OnPaint = [this](TObject*) { tree->Redraw(true); };
  }
  // The tree goes first because it holds pointers to controls belonging to the form. Resetting it
  // here also means it dies while events and onEvent, which its callback uses, still exist; plain
  // member destruction would run in the opposite order.
  void TearDown() override {
    tree.reset();
    form.reset();
  }
  // Passes the same text as caption and as path name; nodes that need the two to differ call
  // AddNode directly. The options are taken by value so that their address can be handed on even
  // when the caller gives none.
  TTreeExNode* Add(TTreeExNode* parent, const char16_t* name, int kind = 8, TTreeExNodeOptions o = {}) {
    return tree->AddNode(parent, kind, name, name, u"", &o);
  }
  // root > A(a1, a2(a21, a22)), B(b1)  -- all shown.
  void Build3Level() {
    // The tree must be empty at this point: a node added without a parent becomes the root only if
    // it is the first, otherwise it lands under the existing root.
    root = Add(nullptr, u"");
    A = Add(root, u"A");
    a1 = Add(A, u"a1");
    a2 = Add(A, u"a2");
    a21 = Add(a2, u"a21");
    a22 = Add(a2, u"a22");
    B = Add(root, u"B");
    b1 = Add(B, u"b1");
    for (auto* n : {A, a2, B}) n->ToggleExpand();
    // Lays out the rows so that the tests can read their rectangles and aim the mouse at them. The
    // events caused by building and expanding are then dropped, so each test starts with an empty
    // list.
    tree->Redraw(true);
    events.clear();
  }
  TPoint Center(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }
  // One digit per node in the fixed order A a1 a2 a21 a22 B b1: 0 unchecked, 1 checked, 2 partial.
  // All seven nodes are read, so it must not be called after one of them was deleted.
  std::string States() {
    std::string s;
    for (auto* n : {A, a1, a2, a21, a22, B, b1}) s += char('0' + n->CheckState());
    return s;
  }

  std::unique_ptr<TForm> form;
  TScrollBox* sb = nullptr;
  TPaintBox* pb = nullptr;
  std::unique_ptr<TImageList> arrows, icons, checks;
  std::unique_ptr<TTreeEx> tree;
  std::vector<Event> events;
  std::function<void(TTreeExNode*, int)> onEvent;
  // Borrowed pointers to nodes held by the tree. They dangle after DeleteNode or Clear until the
  // tree is built again.
  TTreeExNode *root = nullptr, *A = nullptr, *a1 = nullptr, *a2 = nullptr, *a21 = nullptr, *a22 = nullptr,
              *B = nullptr, *b1 = nullptr;
};

// Here the tree's root is the node in other, while the member root is an ordinary first-level row.
// The real root has no row of its own, so the rows are root 0, t0 1, t1 2 and t2 3.
TEST_F(TreeExTest, FirstNodeIsTheRootAndRowsFollowTheGeometry) {
  TTreeExNode* other = Add(nullptr, u"x");
  root = Add(other, u"");  // a parent given to the first node is ignored... it is already root
  EXPECT_EQ(tree->Root(), other);
  TTreeExNode* t0 = Add(nullptr, u"t0");  // no parent: under the root
  TTreeExNode* t1 = Add(other, u"t1");
  TTreeExNode* t2 = Add(other, u"t2");
  tree->Redraw(true);
  EXPECT_EQ(root->Row()->Level, 0);
  EXPECT_EQ(t0->Row()->Level, 0);
  EXPECT_EQ(t0->Row()->ArrowRect.Left, 5);
  EXPECT_EQ(t2->Row()->RowIndex, 3);
  EXPECT_EQ(t1->Row()->ArrowRect.Top, 2 * 22 + 6);  // the third row: y = 50
  const TTreeExRow& r = *t1->Row();
  // At scale 1 the arrow is 15 pixels square, the icon starts 3 pixels after it and is 16 wide,
  // and the caption starts 3 pixels after the check box (59 + 3 = 62).
  EXPECT_EQ(r.ArrowRect, Rect(5, 50, 20, 65));
  EXPECT_EQ(r.IconRect, Rect(23, 50, 39, 66));
  EXPECT_EQ(r.CheckBoxRect, Rect(46, 51, 59, 63));
  EXPECT_EQ(r.CaptionRect.Left, 62);
  EXPECT_EQ(pb->Height(), tree->TotalHeight());
  EXPECT_EQ(tree->TotalHeight(), t2->Row()->RowRect.Bottom + 6);
}

TEST_F(TreeExTest, ScaledScreenSpacesRowsByNinetyPercentOfTheScale) {
  float old = ScreenScaleFactor;
  // The factor is a global shared with the other tests, so it is put back right after the layout
  // and before the checks.
  ScreenScaleFactor = 1.5f;
  root = Add(nullptr, u"");
  TTreeExNode* n[3];
  for (auto& x : n) x = Add(root, u"n");
  tree->Redraw(true);
  ScreenScaleFactor = old;
  // 50 is the unscaled top of the third row (2 * 22 + 6). At scale 1.5 distances between rows grow
  // by 1.5 * 0.9 = 1.35, giving 67.5, cut to 67. The arrow itself takes the full factor: 22.5, cut
  // to 22.
  EXPECT_EQ(n[2]->Row()->ArrowRect.Top, int(1.35f * 50));
  EXPECT_EQ(n[2]->Row()->ArrowRect.Width(), int(15 * 1.5f));
  EXPECT_EQ(n[2]->Row()->IconRect.Left, n[2]->Row()->ArrowRect.Right + 5);  // ceil(4.5)
}

TEST_F(TreeExTest, ChecksPropagateDownAndUp) {
  struct Case {
    const char* name;
    std::vector<std::string> toggles;  // node names toggled in order
    std::string states;                // A a1 a2 a21 a22 B b1
  };
  // Example for {"A", "a22"}: toggling A sets all five nodes of its sub-tree to 1. Toggling a22
  // then clears it, a2 has one checked child of two and becomes 2, and A becomes 2 in turn. With
  // a1 and a21 still 1, the string is 2121000.
  const Case cases[] = {
      {"leaf checks only itself and makes ancestors partial", {"a21"}, "2021000"},
      {"both grandchildren make the middle and top full once siblings are", {"a21", "a22", "a1"}, "1111100"},
      {"top checks the whole sub-tree", {"A"}, "1111100"},
      {"unchecking one child of a checked parent makes it partial", {"A", "a22"}, "2121000"},
      {"toggling a partial node checks it with its sub-tree", {"a21", "a2"}, "2011100"},
      {"toggling a partial top node checks everything", {"a21", "A"}, "1111100"},
      {"unchecking everything by hand gives all zero", {"B", "b1"}, "0000000"},
      {"last unchecked child completes the parent", {"b1"}, "0000011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build3Level();
    // Filled inside the loop because each build creates new nodes; a map made once would hold
    // pointers freed by Clear.
    std::map<std::string, TTreeExNode*> by{{"A", A}, {"a1", a1}, {"a2", a2}, {"a21", a21},
                                           {"a22", a22}, {"B", B}, {"b1", b1}};
    for (auto& t : c.toggles) by[t]->ToggleCheck();
    EXPECT_EQ(States(), c.states);
    // Without this the next build would hang its nodes under the old root instead of starting a
    // new tree.
    tree->Clear();
  }
}

// Checking a2 makes A partial, since a1 stays unchecked. A child added to a2 therefore starts at
// 1, while one added to A starts at 0.
TEST_F(TreeExTest, NewChildFollowsACheckedParentButNotAPartialOne) {
  Build3Level();
  a2->ToggleCheck();
  EXPECT_EQ(A->CheckState(), 2);
  EXPECT_EQ(Add(a2, u"new")->CheckState(), 1);
  EXPECT_EQ(Add(A, u"new2")->CheckState(), 0);
}

TEST_F(TreeExTest, ParentLeftWithoutChildrenKeepsItsState) {
  Build3Level();
  // B unchecked with one unchecked child: removing the child must not check B.
  tree->DeleteNode(b1);
  // With no children left, "all children are checked" holds trivially, so a plain recomputation
  // would wrongly check B. The parent has to keep its last state instead.
  EXPECT_EQ(B->CheckState(), 0);
  EXPECT_EQ(root->CheckState(), 0);
  // a2 partial: removing its only checked child leaves an unchecked one: recomputed to 0.
  a21->ToggleCheck();
  tree->DeleteNode(a21);
  EXPECT_EQ(a2->CheckState(), 0);
  // A checked child removed last leaves a checked parent checked.
  a22->ToggleCheck();
  EXPECT_EQ(a2->CheckState(), 1);
  tree->DeleteNode(a22);
  EXPECT_EQ(a2->CheckState(), 1);
}

// The steps build on each other: selection, expansion and checks carry over from one to the next,
// so moving or removing a step changes the events expected later. The final States() check covers
// the sum of them.
TEST_F(TreeExTest, MouseEventsGiveStatesAndEventsInOrder) {
  struct Step {
    const char* what;
    std::function<void(TreeExTest&)> act;
    std::vector<Event> events;
  };
  Build3Level();
  // Makes a step that clicks the middle of one part of a row. The node is given as a pointer to
  // member and its rectangle is read when the step runs, because earlier steps collapse and expand
  // rows and so move them. Any part other than arrow, icon or check box means the caption.
  auto click = [](TTreeExNode* TreeExTest::*n, int part, TMouseButton b = mbLeft) {
    return [n, part, b](TreeExTest& t) {
      TTreeExRow* r = (t.*n)->Row();
      const TRect& rc = part == thpArrow ? r->ArrowRect : part == thpIcon ? r->IconRect
                        : part == thpCheckBox ? r->CheckBoxRect : r->CaptionRect;
      t.tree->MouseUp(b, 0, t.Center(rc));
      t.tree->Redraw(true);
    };
  };
  // Moving the selection sends 5 for the old node before 4 for the new one, then 1 for the click;
  // clicking the selected node sends just the 1. Checking A sends a single 6 for A, although its
  // descendants change too.
  const Step steps[] = {
      {"check box of a21", click(&TreeExTest::a21, thpCheckBox), {{u"a21", 6}}},
      {"caption of a1 selects", click(&TreeExTest::a1, thpCaption), {{u"a1", 4}, {u"a1", 1}}},
      {"icon of b1 moves the selection", click(&TreeExTest::b1, thpIcon), {{u"a1", 5}, {u"b1", 4}, {u"b1", 1}}},
      {"clicking the selected node again", click(&TreeExTest::b1, thpCaption), {{u"b1", 1}}},
      {"right button does nothing", click(&TreeExTest::a1, thpCheckBox, mbRight), {}},
      {"arrow of a2 collapses (children kept: a21 checked)", click(&TreeExTest::a2, thpArrow), {{u"a2", 1}}},
      {"arrow of a2 expands with children", click(&TreeExTest::a2, thpArrow), {{u"a2", 1}}},
      {"arrow of childless a1 asks for children", click(&TreeExTest::a1, thpArrow), {{u"a1", 2}}},
      {"double click on caption of a1 collapses it", [](TreeExTest& t) {
         t.tree->DblClick(t.Center(t.a1->Row()->CaptionRect));
       }, {{u"a1", 1}}},
      {"check box of A checks its sub-tree", click(&TreeExTest::A, thpCheckBox), {{u"A", 6}}},
      {"click outside every row clears the selection", [](TreeExTest& t) {
         t.tree->MouseUp(mbLeft, 0, {300, 5});
       }, {{u"b1", 5}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    events.clear();
    s.act(*this);
    EXPECT_EQ(events, s.events);
  }
  EXPECT_EQ(States(), "1111100");
  // A disabled check box does not toggle.
  tree->SetNodesEnabled(false, {});
  events.clear();
  // Neither an event nor a state change may result, so b1 stays at 0.
  tree->MouseUp(mbLeft, 0, Center(b1->Row()->CheckBoxRect));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(b1->CheckState(), 0);
}

TEST_F(TreeExTest, CollapseFreesUncheckedLeafChildrenAfterCodeNine) {
  root = Add(nullptr, u"");
  TTreeExNodeOptions o;
  o.FreeChildrenOnCollapse = true;
  TTreeExNode* f = Add(root, u"f", 8, o);
  // Expanded while still childless, so that c1 and c2 join a node that is already open, as
  // children loaded on request would.
  f->ToggleExpand();
  Add(f, u"c1");
  Add(f, u"c2");
  events.clear();
  f->ToggleExpand();
  // Code 9 arrives before any child is freed, then 8 for each child in order, and 1 once the
  // collapse is done. With the checked child below, nothing is freed and 9 is not sent either.
  EXPECT_EQ(events, (std::vector<Event>{{u"f", 9}, {u"c1", 8}, {u"c2", 8}, {u"f", 1}}));
  EXPECT_EQ(f->ChildCount(), 0);
  EXPECT_EQ(f->ExpansionCount(), 0);
  // A checked child stays.
  f->ToggleExpand();
  Add(f, u"c3")->ToggleCheck();
  events.clear();
  f->ToggleExpand();
  EXPECT_EQ(events, (std::vector<Event>{{u"f", 1}}));
  EXPECT_EQ(f->ChildCount(), 1);
  // The reload flag asks for children at every expansion.
  TTreeExNodeOptions r;
  r.ReloadOnExpand = true;
  TTreeExNode* net = Add(root, u"net", 2, r);
  Add(net, u"srv");
  events.clear();
  net->ToggleExpand();
  // The node already has the child srv, yet expanding it sends 2, the request for children, where
  // a node without the flag would send 1.
  EXPECT_EQ(events, (std::vector<Event>{{u"net", 2}}));
}

// a1 is made both selected and hovered, so that deleting it must clear two references. Just the 8
// is sent: the lost selection is not reported with a 5.
TEST_F(TreeExTest, FreeingTheHotOrSelectedNodeLeavesNone) {
  Build3Level();
  tree->SelectNode(a1);
  tree->MouseMove(Center(a1->Row()->CaptionRect));
  EXPECT_EQ(tree->HotNode(), a1);
  EXPECT_EQ(a1->Row()->HotPart, thpCaption);
  events.clear();
  tree->DeleteNode(a1);
  EXPECT_EQ(events, (std::vector<Event>{{u"a1", 8}}));
  EXPECT_EQ(tree->GetSelected(), nullptr);
  EXPECT_EQ(tree->HotNode(), nullptr);
  tree->MouseMove(Center(B->Row()->CaptionRect));
  EXPECT_EQ(tree->HotNode(), B);
  tree->MouseLeave();
  EXPECT_EQ(tree->HotNode(), nullptr);
  EXPECT_EQ(B->Row()->HotPart, -1);
}

TEST_F(TreeExTest, WheelScrollsByTheSystemLinesAndOnlyVisibleRowsAreDrawn) {
  root = Add(nullptr, u"");
  for (int i = 0; i < 2000; ++i) Add(root, u"row");
  tree->Redraw(true);
  EXPECT_EQ(sb->VertScrollBar()->Increment(), MouseWheelScrollLines() * 22);
  // The last of 2000 rows has index 1999 and starts at 1999 * 22 + 6; its 16 pixels and a margin
  // of 6 bring the range to 44006.
  EXPECT_EQ(sb->VertScrollBar()->Range(), 1999 * 22 + 6 + 16 + 6);  // last row's bottom + 6
  std::unique_ptr<TBitmap> shot(RenderToBitmap(sb));
  // 260 / 22 gives 11 rows, with 2 more allowed for rows cut by the edges. Drawing all 2000 would
  // fail here.
  EXPECT_LE(tree->RowsDrawn(), 260 / 22 + 2);
  EXPECT_TRUE(sb->DoMouseWheel(0, -240, {10, 10}));
  // A delta of -240 is two wheel notches of 120, each moving by one increment. With 3 system lines
  // that is 2 * 3 * 22 = 132 pixels; the line-up message then takes one increment back.
  EXPECT_EQ(sb->VertScrollBar()->Position(), 2 * MouseWheelScrollLines() * 22);
  sb->Perform(platform::WM_VSCROLL, platform::SB_LINEUP, 0);
  EXPECT_EQ(sb->VertScrollBar()->Position(), MouseWheelScrollLines() * 22);
  // Ten notches up is more than is left to scroll. Either return value is accepted as long as the
  // view ends at the top, where the position must stop at 0 and not go negative.
  EXPECT_FALSE(sb->DoMouseWheel(0, 10 * 120, {10, 10}) && sb->VertScrollBar()->Position() != 0);
  EXPECT_EQ(sb->VertScrollBar()->Position(), 0);
}

// The look: three check states, greyed rows, a selected and a hovered row, icons, and a
// scrolled view. The PNGs stay in the build's test-artifacts folder.
TEST_F(TreeExTest, RendersRowsAsDrawn) {
  root = Add(nullptr, u"");
  TTreeExNode* pc = Add(root, u"This PC", 1);
  TTreeExNode* d1 = Add(pc, u"/", 3);
  TTreeExNode* d2 = Add(pc, u"/media/usb", 5);
  TTreeExNode* f1 = Add(d1, u"home", 8);
  TTreeExNode* f2 = Add(d1, u"srv", 8);
  Add(d2, u"Photos", 8);
  TTreeExNode* off = Add(root, u"Network", 2);
  Add(off, u"server", 9);
  for (auto* n : {pc, d1, d2, off}) n->ToggleExpand();
  f1->ToggleCheck();
  // Disabling and enabling all nodes must leave no trace: the rows sampled below have to look
  // enabled. Network is greyed separately afterwards, by setting the flag on its rows.
  tree->SetNodesEnabled(false, {});
  tree->SetNodesEnabled(true, {});
  off->ToggleCheck();
  for (int i = 0; i < off->ChildCount(); ++i) off->ChildAt(i)->Row()->Enabled = false;
  off->Row()->Enabled = false;
  tree->SelectNode(f2);
  tree->Redraw(true);
  // Comes after Redraw because the caption rectangle is filled in by the layout. Hovering d2
  // rather than f2 shows the hovered and the selected look on different rows.
  tree->MouseMove(Center(d2->Row()->CaptionRect));
  std::filesystem::create_directories(ZELKORA_TEST_ARTIFACTS);
  std::unique_ptr<TBitmap> shot(RenderToBitmap(sb));
  // The prefix u"" turns the joined literal into UTF-16, which requires the macro to expand to a
  // string literal. The file is for viewing; the pixel checks use the bitmap taken above.
  ASSERT_TRUE(RenderToPng(sb, UnicodeString(u"" ZELKORA_TEST_ARTIFACTS "/treeex_states.png")));
  auto px = [&](TPoint p) { return ColorToRGB(shot->Canvas()->Pixel(p.X, p.Y)); };
  // Check boxes: the checked folder's mark, the partial drive's square, an empty one, greyed.
  EXPECT_EQ(px({f1->Row()->CheckBoxRect.Left + 6, f1->Row()->CheckBoxRect.Top + 6}) == 0xFFFFFF, false);
  // d1 is partial because home is checked and srv is not, so its middle shows the square's colour,
  // while the empty box of f2 is white there.
  EXPECT_EQ(px(Center(d1->Row()->CheckBoxRect)), TColor(0x2A7A20));
  EXPECT_EQ(px(Center(f2->Row()->CheckBoxRect)), TColor(0xFFFFFF));
  EXPECT_EQ(px(Center(off->Row()->CheckBoxRect)), TColor(0xA0A0A0));
  // The selected caption has the selection colour behind it; a plain one the window colour.
  TRect sel = f2->Row()->CaptionRect;
  // One pixel in from the corner, to hit the background and not the text.
  EXPECT_EQ(px({sel.Left + 1, sel.Top + 1}), ColorToRGB(clHighlight));
  TRect plain = f1->Row()->CaptionRect;
  EXPECT_EQ(px({plain.Left + 1, plain.Top + 1}), ColorToRGB(clWindow));
  // Icons: the optical/drive kinds differ from the folder kind.
  EXPECT_NE(px(Center(d2->Row()->IconRect)), px(Center(f1->Row()->IconRect)));

  // Scrolled: many rows, view moved down; the first visible row is drawn at the top.
  for (int i = 0; i < 60; ++i) Add(f2, u"more", 8);
  f2->ToggleExpand();
  // Must precede the scrolling. The 60 new rows bring the total from 8 to 68, a height of 67 * 22
  // + 28 = 1502 pixels; the 8 old rows needed 182 and fitted into the 260 pixel view.
  tree->Redraw(true);
  sb->VertScrollBar()->SetPosition(22 * 20);
  ASSERT_TRUE(RenderToPng(sb, UnicodeString(u"" ZELKORA_TEST_ARTIFACTS "/treeex_scrolled.png")));
  std::unique_ptr<TBitmap> scrolled(RenderToBitmap(sb));
  EXPECT_LE(tree->RowsDrawn(), 260 / 22 + 3);
  // The lower bound catches a scrolled view that comes out blank or nearly so.
  EXPECT_GT(tree->RowsDrawn(), 5);
}

// ---- paths

class TreePathsTest : public TreeExTest {
 protected:
  // root > Search for files, Compare files, Quick access(Pictures=/home/u/Pictures),
  //        This PC( "/"(srv(u(docs, music), www), etc), "/home"(u) , "/media/usb"(DCIM) ), Network(srv(share(x)))
  void BuildPlaces() {
    root = Add(nullptr, u"");
    search = tree->AddNode(root, 29, u"Search for files", u"", u"");
    compare = tree->AddNode(root, 30, u"Compare files", u"", u"");
    quick = tree->AddNode(root, 11, u"Quick access", u"", u"");
    // With this option the node's name is its full path, so nothing from Quick access or the root
    // is put in front of it.
    TTreeExNodeOptions abs;
    abs.NameIsAbsolutePath = true;
    pics = tree->AddNode(quick, 13, u"Pictures", u"/home/u/Pictures", u"", &abs);
    pc = tree->AddNode(root, 1, u"This PC", u"", u"");
    rootDrive = Add(pc, u"/", 3);
    // Despite the variable's name this is the folder /srv. The mount point /home is homeDrive, a
    // sibling of rootDrive under This PC.
    home = Add(rootDrive, u"srv");
    u = Add(home, u"u");
    docs = Add(u, u"docs");
    music = Add(u, u"music");
    Add(home, u"www");
    Add(rootDrive, u"etc");
    homeDrive = Add(pc, u"/home", 4);
    homeU = Add(homeDrive, u"u");
    usb = Add(pc, u"/media/usb", 5);
    dcim = Add(usb, u"DCIM");
    // The path name is a single slash, so joining a server to it with another one gives //srv.
    net = tree->AddNode(root, 2, u"Network", u"/", u"");
    srv = Add(net, u"srv", 9);
    share = Add(srv, u"share", 6);
    x = Add(share, u"x");
  }
  std::vector<TCheckedPlace> Checked() {
    std::vector<TCheckedPlace> l;
    tree->GetCheckedPaths(l);
    return l;
  }
  // Valid from BuildPlaces until the next Clear; tests that clear the tree build it again before
  // using them.
  TTreeExNode *search, *compare, *quick, *pics, *pc, *rootDrive, *home, *u, *docs, *music, *homeDrive, *homeU,
      *usb, *dcim, *net, *srv, *share, *x;
};

TEST_F(TreePathsTest, FullPathsOfEveryKind) {
  BuildPlaces();
  EXPECT_EQ(tree->GetFullPath(pc), u"");
  EXPECT_EQ(tree->GetFullPath(rootDrive), u"/");
  EXPECT_EQ(tree->GetFullPath(home), u"/srv");
  EXPECT_EQ(tree->GetFullPath(docs), u"/srv/u/docs");
  EXPECT_EQ(tree->GetFullPath(homeU), u"/home/u");
  EXPECT_EQ(tree->GetFullPath(dcim), u"/media/usb/DCIM");
  EXPECT_EQ(tree->GetFullPath(pics), u"/home/u/Pictures");
  EXPECT_EQ(tree->GetFullPath(srv), u"//srv");
  EXPECT_EQ(tree->GetFullPath(x), u"//srv/share/x");
  // The path is relative to the given node and has no leading slash. A trailing slash is accepted,
  // but an empty part in the middle finds nothing.
  EXPECT_EQ(tree->FindNodeByPath(u"srv/u/docs", rootDrive), docs);
  EXPECT_EQ(tree->FindNodeByPath(u"srv/U/docs", rootDrive), nullptr);  // exact names
  EXPECT_EQ(tree->FindNodeByPath(u"srv/u/", rootDrive), u);
  EXPECT_EQ(tree->FindNodeByPath(u"srv//u", rootDrive), nullptr);
  // The start of the path picks the branch: one slash leads to This PC, two to Network. A relative
  // path belongs to neither and gives null.
  EXPECT_EQ(tree->RootNodeOfPath(u"/x"), pc);
  EXPECT_EQ(tree->RootNodeOfPath(u"//srv"), net);
  EXPECT_EQ(tree->RootNodeOfPath(u"#Phone/DCIM"), nullptr);  // no External devices node here
  EXPECT_EQ(tree->RootNodeOfPath(u"rel/x"), nullptr);
}

TEST_F(TreePathsTest, CollectedPlacesPerCheckPattern) {
  struct Case {
    const char* name;
    std::vector<const char16_t*> check;  // full paths checked by CheckPath
    std::vector<std::string> expanded;   // nodes expanded beforehand
    std::vector<TCheckedPlace> want;
  };
  // "/" and "/home" are siblings in the tree, so checking one does not check the other; /home
  // drops out of the result because its path lies below "/". When "/" is merely partial it gives
  // no entry of its own and /home stays.
  const Case cases[] = {
      {"a checked drive is its mount point", {u"/media/usb"}, {}, {{u"/media/usb", false}}},
      {"the root folder checked gives /", {u"/"}, {}, {{u"/", false}}},
      {"a checked expanded folder gives itself, not its sub-folders", {u"/srv/u"}, {"u"},
       {{u"/srv/u", false}}},
      {"a partial folder gives only its checked parts, not its own files",
       {u"/srv/u/docs"}, {},
       {{u"/srv/u/docs", false}}},
      {"nested mounts: the root covers /home", {u"/", u"/home"}, {}, {{u"/", false}}},
      {"a mount below a partial root stays", {u"/srv/u/music", u"/home"}, {},
       {{u"/srv/u/music", false}, {u"/home", false}}},
      {"a share and its server", {u"//srv/share"}, {}, {{u"//srv/share", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildPlaces();
    for (const std::string& e : c.expanded)
      if (e == "u") u->ToggleExpand();
    // Confirms that the case starts from the intended state. The loop above knows just the name u,
    // so a case listing another node fails here until the loop handles it.
    EXPECT_EQ(u->Expanded(), !c.expanded.empty());
    for (const char16_t* p : c.check) EXPECT_NE(tree->CheckPath(p), nullptr) << std::string(p, p + 3);
    std::vector<TCheckedPlace> got = Checked();
    EXPECT_EQ(got, c.want);
    tree->Clear();
  }
  BuildPlaces();
  net->ToggleCheck();
  // The check spreads from Network down to x, but the collected place is the share: neither
  // Network nor the server gives an entry, and x is covered by its share.
  EXPECT_EQ(Checked(), (std::vector<TCheckedPlace>{{u"//srv/share", false}}));
  tree->Clear();
  BuildPlaces();
  // Compare files checked: everything else disabled, nothing collected.
  tree->CheckPath(u"/home");
  // Set after /home is checked, so it reacts to compare alone. Code 6 disables the nodes other
  // than compare and 7 enables them again. Disabling keeps the check states, which is why /home is
  // collected again at the end.
  onEvent = [this](TTreeExNode* n, int code) {
    if (n == compare && (code == 6 || code == 7)) tree->SetNodesEnabled(code == 7, {compare});
  };
  compare->ToggleCheck();
  EXPECT_TRUE(Checked().empty());
  EXPECT_FALSE(homeDrive->Enabled());
  compare->ToggleCheck();
  EXPECT_EQ(Checked(), (std::vector<TCheckedPlace>{{u"/home", false}}));
}

TEST_F(TreePathsTest, CheckPathWalksExpandsAndChecksOnce) {
  BuildPlaces();
  EXPECT_EQ(tree->CheckPath(u"/srv/u/docs"), docs);
  EXPECT_TRUE(pc->Expanded());
  EXPECT_TRUE(u->Expanded());
  EXPECT_FALSE(docs->Expanded());
  events.clear();
  // Checking is not toggling: a second call finds the node, leaves it checked and sends no event.
  EXPECT_EQ(tree->CheckPath(u"/srv/u/docs"), docs);
  EXPECT_TRUE(events.empty());
  // /home/u is on the /home drive (longest mount point).
  EXPECT_EQ(tree->CheckPath(u"/home/u"), homeU);
  EXPECT_EQ(tree->CheckPath(u"/home/u/nothing"), nullptr);
  EXPECT_EQ(tree->CheckPath(u"//srv/share/x"), x);
  EXPECT_EQ(tree->CheckPath(u"//other/share"), nullptr);
  EXPECT_TRUE(net->Expanded());
  // Returns how many paths were found: the first counts, "/nope" has no node and "relative" has no
  // branch to start from.
  EXPECT_EQ(tree->CheckPaths({u"/media/usb/DCIM", u"/nope", u"relative"}), 1);
  tree->UncheckAll();
  EXPECT_TRUE(Checked().empty());
  // rootDrive and pc were partial, so this also shows that UncheckAll resets the ancestors and not
  // just the checked nodes.
  for (auto* n : {docs, homeU, x, dcim, rootDrive, pc}) EXPECT_EQ(n->CheckState(), 0);
}

TEST(RemoveNestedPaths, Table) {
  struct Case {
    std::vector<TCheckedPlace> in, out;
  };
  // The flag marks an entry for a folder's own files, which does not cover sub-folders. For the
  // same folder the unflagged entry wins in either order. "/ab" survives next to "/a" because a
  // prefix counts only at a slash, and an empty path is dropped.
  const Case cases[] = {
      {{{u"/a", false}, {u"/a/b", false}}, {{u"/a", false}}},
      {{{u"/a/b", false}, {u"/a", false}}, {{u"/a", false}}},
      {{{u"/a", false}, {u"/a", false}}, {{u"/a", false}}},
      {{{u"/a", false}, {u"/ab", false}}, {{u"/a", false}, {u"/ab", false}}},
      {{{u"/a", false}, {u"/A", false}}, {{u"/a", false}, {u"/A", false}}},  // case matters
      {{{u"/", false}, {u"/home", false}, {u"/media/x", false}}, {{u"/", false}}},
      {{{u"/a/", false}, {u"/a", false}}, {{u"/a", false}}},  // the later of the same folder
      // Files-only entries cover only themselves.
      {{{u"/a", true}, {u"/a/b", false}}, {{u"/a", true}, {u"/a/b", false}}},
      {{{u"/a/b", true}, {u"/a", false}}, {{u"/a", false}}},
      {{{u"/a", false}, {u"/a", true}}, {{u"/a", false}}},
      {{{u"/a", true}, {u"/a", false}}, {{u"/a", false}}},
      {{{u"", false}, {u"/x", false}}, {{u"/x", false}}},
  };
  for (const Case& c : cases) {
    // The function edits the list in place, so it gets a copy and the const table stays intact for
    // the failure message.
    std::vector<TCheckedPlace> l = c.in;
    RemoveNestedPaths(l);
    EXPECT_EQ(l, c.out) << "first " << std::string(c.in[0].Path.begin(), c.in[0].Path.end());
  }
  // The overload for plain strings keeps to the same rules; the double slash of a network path
  // does not disturb the comparison.
  std::vector<UnicodeString> text{u"//srv/a", u"//srv/a/b", u"//srv/ab"};
  RemoveNestedPaths(text);
  EXPECT_EQ(text, (std::vector<UnicodeString>{u"//srv/a", u"//srv/ab"}));
}

}  // namespace
