/*
 * Keeps a tree of rows with check boxes, lays it out, paints it and turns mouse input into
 * expanding, checking and selecting. Nodes hold the state and report changes as event codes
 * through gEventSlot, where the callback is also asked for children and redraws. Layout turns the
 * visible nodes into rectangles; DrawRows paints from them and NodeAt searches them, so both
 * depend on the last Layout. Nodes are raw pointers that end in Free, which also clears the tree's
 * selected_, hot_ and context_. CheckPath and GetCheckedPaths convert between paths and check
 * states.
 */
#include "places/TreeEx.h"

#include <algorithm>
#include <cmath>

#include "foundation/LibGenControls.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/mounts.h"
#include "platform/thread.h"

using namespace ui;

namespace {
// Nodes raise their events through one slot; the latest tree's construction sets it.
TTreeExCallback gEventSlot;
// Distance in pixels between the tops of two rows at scale 1; RowY enlarges it for larger scales.
constexpr int32_t kRowPitch = 22;

// Leading and double delimiters give empty parts, a trailing one does not: "//srv/share/" becomes
// "", "", "srv", "share". CheckPath relies on the two empty parts in front of a server.
std::vector<UnicodeString> SplitPath(const UnicodeString& path) {
  std::vector<UnicodeString> parts;
  size_t start = 0;
  while (true) {
    size_t p = path.find(PathDelim, start);
    if (p == UnicodeString::npos) {
      if (start < path.size()) parts.push_back(path.substr(start));
      break;
    }
    parts.push_back(path.substr(start, p - start));
    start = p + 1;
  }
  return parts;
}
}  // namespace

// ---- row

int32_t TTreeExRow::HitTest(TPoint p) const {
  // RowRect encloses the four parts, so a point inside it that hits none of them lies in a gap and
  // answers thpRow.
  if (!RowRect.Contains(p)) return thpOutside;
  if (ArrowRect.Contains(p)) return thpArrow;
  if (IconRect.Contains(p)) return thpIcon;
  if (CheckBoxRect.Contains(p)) return thpCheckBox;
  if (CaptionRect.Contains(p)) return thpCaption;
  return thpRow;
}

// ---- node

TTreeExNode::~TTreeExNode() = default;

TTreeExNode* TTreeExNode::ChildAt(int32_t index) const {
  if (index < 0 || index >= ChildCount()) return nullptr;
  return children_[size_t(index)];
}

// Answers the distance, not just yes or no: 1 for the parent, 2 for the grandparent, and 0 when
// the ancestor is not above this node, which includes the node itself.
int32_t TTreeExNode::IsDescendantOf(const TTreeExNode* ancestor) const {
  int32_t n = 0;
  for (const TTreeExNode* p = parent_; p; p = p->parent_) {
    ++n;
    if (p == ancestor) return n;
  }
  return 0;
}

bool TTreeExNode::IsNthAncestor(const TTreeExNode* ancestor, int32_t n) const {
  const TTreeExNode* p = this;
  for (int32_t i = 0; i < n && p; ++i) p = p->parent_;
  return n > 0 && p && p == ancestor;
}

TTreeExNode* TTreeExNode::AncestorAtLevel(int32_t level) {
  // A node's own level answers the node itself; a deeper level than its own has no ancestor to
  // give.
  if (level < 0 || level > level_) return nullptr;
  TTreeExNode* p = this;
  while (p && p->level_ != level) p = p->parent_;
  return p;
}

void TTreeExNode::Raise(int32_t code) { TTreeEx::RaiseEvent(this, code); }

// Sets the descendants silently: ToggleCheck raises one event for the node that was toggled, not
// one for each row below it.
void TTreeExNode::SetSubtreeState(TTreeExNode* n, uint8_t state) {
  for (TTreeExNode* c : n->children_) {
    if (c->row_) c->row_->CheckState = state;
    SetSubtreeState(c, state);
  }
}

void TTreeExNode::RecomputeAncestors() {
  // Works from the parent upwards, since each level is computed from the states just stored below
  // it. Children 1, 1, 0 give 2, and a single child in state 2 rules out both 0 and 1, so the
  // partial state carries up to the root.
  for (TTreeExNode* p = parent_; p; p = p->parent_) {
    // A node left without children keeps its own state: zero of zero children checked says
    // nothing about the folder.
    if (p->children_.empty() || !p->row_) continue;
    bool all1 = true, all0 = true;
    for (TTreeExNode* c : p->children_) {
      uint8_t s = c->CheckState();
      if (s != 1) all1 = false;
      if (s != 0) all0 = false;
    }
    p->row_->CheckState = all1 ? 1 : (all0 ? 0 : 2);
  }
}

// Children are kept when dropping them would lose something: the selection, a loaded level below
// them, or a check mark, whether full or partial.
bool TTreeExNode::ChildrenMayBeFreed() const {
  if (!freeOnCollapse_) return false;
  for (TTreeExNode* c : children_) {
    if (tree_ && tree_->selected_ == c) return false;
    if (!c->children_.empty()) return false;
    if (c->CheckState() != 0) return false;
  }
  return true;
}

void TTreeExNode::FreeChildren() {
  std::vector<TTreeExNode*> kids;
  // The list is emptied before the loop and each child loses its parent first. Child Free would
  // otherwise erase itself from the vector being walked and recompute the ancestors once per
  // child.
  kids.swap(children_);
  for (TTreeExNode* c : kids) {
    c->parent_ = nullptr;
    c->Free();
  }
  expansions_ = 0;
}

void TTreeExNode::ToggleExpand() {
  if (!row_) return;
  row_->Expanded = !row_->Expanded;
  bool expanded = row_->Expanded;
  if (expanded) {
    ++expansions_;
    expandTime_ = platform::GetTickCount64();
  } else {
    collapseTime_ = platform::GetTickCount64();
    // Freeing is considered only on collapse. The event goes out while the children still exist,
    // so a handler can still look at them.
    if (ChildrenMayBeFreed()) {
      Raise(teChildrenFreeing);
      FreeChildren();
    }
  }
  // Only the direct children change. Deeper nodes keep their own flag, and the walks stop at a
  // hidden node, so expanding again brings back the earlier state of the subtree.
  for (TTreeExNode* c : children_) c->visible_ = expanded;
  // An expanded node with no children, or one marked to reload, asks the callback for them;
  // otherwise the rows are already there and a redraw is enough.
  if (expanded) Raise(children_.empty() || reload_ ? teNeedChildren : teRedraw);
  else Raise(teRedraw);
}

void TTreeExNode::ToggleCheck() {
  if (!row_) return;
  // A partly checked node becomes fully checked: 0 and 2 go to 1, and 1 goes to 0. The subtree is
  // set before the ancestors are recomputed, and the event comes last, when the states agree.
  uint8_t s = row_->CheckState == 1 ? 0 : 1;
  row_->CheckState = s;
  SetSubtreeState(this, s);
  RecomputeAncestors();
  Raise(s == 1 ? teChecked : teUnchecked);
}

void TTreeExNode::Free() {
  // The order matters: the handler sees the node with its row and children still in place, then
  // the tree drops its pointers to it. The node leaves its parent's list before the ancestors are
  // recomputed, so its own state no longer counts. The object is deleted at the end, so a caller
  // must not touch it afterwards.
  Raise(teFreeing);
  row_.reset();
  if (tree_) tree_->NodeFreed(this);
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    RecomputeAncestors();
    parent_ = nullptr;
  }
  FreeChildren();
  delete this;
}

// ---- tree

void TTreeEx::RaiseEvent(TTreeExNode* node, int32_t code) {
  if (gEventSlot) gEventSlot(node, code);
}

TTreeEx::TTreeEx(TTreeExCallback callback, TScrollBox* scrollBox, TPaintBox* paintBox, TImageList* arrows,
                 TImageList* icons, TImageList* checkBoxes)
    : scrollBox_(scrollBox), paintBox_(paintBox), arrows_(arrows), icons_(icons), checks_(checkBoxes) {
  gEventSlot = std::move(callback);
  // An off-screen buffer for one row, at least one pixel wide; DrawRow enlarges it when needed.
  // Its canvas also measures the captions.
  bitmap_ = std::make_unique<TBitmap>(std::max(1, paintBox_ ? paintBox_->Width() : 1), kRowPitch);
  if (scrollBox_) scrollBox_->VertScrollBar()->SetIncrement(MouseWheelScrollLines() * kRowPitch);
}

TTreeEx::~TTreeEx() {
  // Runs before the members go, because freeing the nodes raises events and calls back into
  // NodeFreed.
  Clear();
  bitmap_.reset();
}

// Called from Free before the node is deleted, so that later mouse moves or painting do not follow
// a dangling pointer.
void TTreeEx::NodeFreed(TTreeExNode* n) {
  if (selected_ == n) selected_ = nullptr;
  if (hot_ == n) hot_ = nullptr;
  if (context_ == n) context_ = nullptr;
}

TTreeExNode* TTreeEx::AddNode(TTreeExNode* parent, int32_t kind, const UnicodeString& caption,
                              const UnicodeString& name, const UnicodeString& extra,
                              const TTreeExNodeOptions* options) {
  TTreeExNodeOptions o = options ? *options : TTreeExNodeOptions{};
  auto* n = new TTreeExNode();
  n->tree_ = this;
  n->kind_ = kind;
  n->caption_ = caption;
  n->name_ = name;
  n->extra_ = extra;
  n->visible_ = o.Visible;
  n->hasArrow_ = o.HasArrow;
  n->freeOnCollapse_ = o.FreeChildrenOnCollapse;
  n->nameAbsolute_ = o.NameIsAbsolutePath;
  n->reload_ = o.ReloadOnExpand;
  n->row_ = std::make_unique<TTreeExRow>();
  n->row_->Kind = kind;
  n->row_->HasArrow = o.HasArrow;
  n->row_->Node = n;
  n->row_->Tree = this;
  // The first node becomes the root whatever parent was passed, and later nodes without a parent
  // are put below it. The root itself is never laid out as a row.
  if (!root_) {
    root_ = n;
    return n;
  }
  if (!parent) parent = root_;
  n->parent_ = parent;
  n->level_ = parent->level_ + 1;
  // A new child of a checked folder starts checked, so children loaded late do not turn the folder
  // partial. Below an unchecked or partly checked parent it starts unchecked. No ancestors are
  // recomputed here, and no redraw is made: the caller asks for one after adding.
  n->row_->CheckState = parent->CheckState() == 1 ? 1 : 0;
  n->row_->Enabled = parent->Enabled();
  auto& sib = parent->children_;
  if (o.InsertSorted) {
    UnicodeString key = AnsiLowerCase(caption);
    // Finds the first sibling with a greater caption, ignoring case, so equal captions keep the
    // order they were added in. This expects the siblings to be sorted already.
    auto it = std::find_if(sib.begin(), sib.end(),
                           [&](TTreeExNode* c) { return AnsiLowerCase(c->caption_) > key; });
    sib.insert(it, n);
  } else {
    sib.push_back(n);
  }
  return n;
}

void TTreeEx::DeleteNode(TTreeExNode* node) {
  if (!node) return;
  // With root_ cleared first, the redraws that follow return at once instead of walking a freed
  // tree.
  if (node == root_) root_ = nullptr;
  node->Free();
  Redraw(true);
}

void TTreeEx::Clear() {
  if (!root_) return;
  TTreeExNode* r = root_;
  // Cleared before the nodes are freed, so a handler of teFreeing that asks for a redraw finds no
  // tree to walk.
  root_ = nullptr;
  r->Free();
  selected_ = hot_ = context_ = nullptr;
}

float TTreeEx::Scale() const {
  float s = ScreenScaleFactor;
  return s > 0 ? s : 1.0f;
}

int32_t TTreeEx::RowY(int32_t index) const {
  int32_t y = kRowPitch * index + 6;
  float s = Scale();
  // The pitch grows by 0.9 of the scale but never shrinks: at scale 1.5 the row with index 2 moves
  // from 50 to 67, and at 1.1 the factor 0.99 is raised to 1.
  if (s != 1.0f) y = int32_t(std::max(1.0f, 0.9f * s) * float(y));
  return y;
}

void TTreeEx::LayoutRow(TTreeExNode* n, int32_t depth) {
  TTreeExRow& r = *n->row_;
  r.RowIndex = rowCounter_++;
  r.Level = depth;
  r.Kind = n->kind_;
  r.HasArrow = n->hasArrow_;
  float s = Scale();
  auto scaled = [s](int v) { return int32_t(float(v) * s); };
  int32_t y = RowY(r.RowIndex);
  // The indent is not scaled, but the parts and the gaps between them are. At scale 1 with the
  // fallback sizes, depth 1 puts the arrow at 20, the icon at 38, the check box at 61 and the
  // caption at 77.
  int32_t x = 15 * depth + 5;
  int aw = arrows_ ? arrows_->Width() : 15, ah = arrows_ ? arrows_->Height() : 15;
  int iw = icons_ ? icons_->Width() : 16, ih = icons_ ? icons_->Height() : 16;
  int cw = checks_ ? checks_->Width() : 13, ch = checks_ ? checks_->Height() : 13;
  r.ArrowRect = Rect(x, y, x + scaled(aw), y + scaled(ah));
  int il = r.ArrowRect.Right + int32_t(std::ceil(3 * s));
  r.IconRect = Rect(il, y, il + scaled(iw), y + scaled(ih));
  int cl = r.IconRect.Right + int32_t(std::ceil(7 * s));
  r.CheckBoxRect = Rect(cl, y + 1, cl + scaled(cw), y + scaled(ch));
  int tl = r.CheckBoxRect.Right + int32_t(std::ceil(3 * s));
  UnicodeString text = u" " + n->prefix_ + n->caption_ + n->suffix_;
  // Measuring is the costly step, so the size is kept until the text changes or ApplyFont marks it
  // invalid.
  if (!r.MeasureValid || r.MeasuredText != text) {
    r.MeasuredSize = bitmap_->Canvas()->TextExtent(text);
    r.MeasuredText = text;
    r.MeasureValid = true;
  }
  r.CaptionRect = Bounds(tl, y, r.MeasuredSize.cx, r.MeasuredSize.cy);
  TRect u = r.ArrowRect;
  for (const TRect* q : {&r.IconRect, &r.CheckBoxRect, &r.CaptionRect}) {
    u.Left = std::min(u.Left, q->Left);
    u.Top = std::min(u.Top, q->Top);
    u.Right = std::max(u.Right, q->Right);
    u.Bottom = std::max(u.Bottom, q->Bottom);
  }
  r.RowRect = u;
  totalWidth_ = std::max(totalWidth_, u.Right);
  // Rows are laid out from top to bottom, so the last one leaves the full height; the width is the
  // maximum over the rows.
  totalHeight_ = u.Bottom;
}

void TTreeEx::Layout() {
  rowCounter_ = 0;
  totalWidth_ = 0;
  totalHeight_ = 0;
  // Iterative depth-first walk: a folder may hold very many rows.
  std::vector<std::pair<TTreeExNode*, int32_t>> stack{{root_, -1}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (!n->visible_) continue;
    if (n != root_) LayoutRow(n, depth);
    // Pushed last to first, so that they come off the stack in display order. A hidden node is
    // dropped before this step, and its whole subtree with it.
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back({n->children_[i], depth + 1});
  }
  totalHeight_ += 6;
  if (paintBox_) paintBox_->SetBounds(paintBox_->Left(), paintBox_->Top(), totalWidth_, totalHeight_);
}

void TTreeEx::Redraw(bool relayout) {
  if (!root_) return;
  // Needed after any change to nodes, captions or visibility; without it the old rectangles are
  // painted again. Layout starts at root_ without testing it, hence the check above.
  if (relayout) Layout();
  if (!paintBox_) return;
  if (!paintBox_->InPaint()) {
    // The paint box shows what its next paint draws.
    paintBox_->Invalidate();
    return;
  }
  DrawRows();
}

void TTreeEx::DrawRows() {
  rowsDrawn_ = 0;
  rowCounter_ = 0;
  std::vector<std::pair<TTreeExNode*, int32_t>> stack{{root_, -1}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (!n->visible_) continue;
    if (n != root_) {
      // Numbers the rows again in the same order as Layout. The two walks must stay alike, because
      // DrawRow takes the row's top from this index but its parts from the rectangles Layout
      // stored.
      n->row_->RowIndex = rowCounter_++;
      n->row_->Level = depth;
      DrawRow(n);
    }
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back({n->children_[i], depth + 1});
  }
}

void TTreeEx::DrawRow(TTreeExNode* n) {
  TTreeExRow& r = *n->row_;
  if (r.Level < 0) return;
  int32_t y = RowY(r.RowIndex);
  int32_t pos = scrollBox_ ? scrollBox_->VertScrollBar()->Position() : 0;
  int32_t band = scrollBox_ ? std::min(scrollBox_->VertScrollBar()->Range(), scrollBox_->ClientHeight())
                            : paintBox_->Height();
  // Skips rows outside the visible part. With a scroll position of 100 and a band of 200, rows
  // with a top from 78 to 300 are drawn, so rows cut by an edge are included.
  if (y + kRowPitch < pos || y > pos + band) return;
  TBitmap* bmp = bitmap_.get();
  int bw = std::max(bmp->Width(), paintBox_->Width()), bh = std::max(bmp->Height(), r.RowRect.Height());
  // The buffer only grows, and is filled completely below to remove what the previous row left in
  // it.
  if (bw != bmp->Width() || bh != bmp->Height()) bmp->SetSize(bw, bh);
  TCanvas* c = bmp->Canvas();
  TColor back = scrollBox_ ? scrollBox_->Color() : clWindow;
  c->Brush()->SetColor(back);
  c->FillRect(Rect(0, 0, bmp->Width(), bmp->Height()));
  float s = Scale();
  auto drawImage = [&](TImageList* list, int index, const TRect& rect) {
    if (!list || index < 0 || index >= list->Count()) return;
    // The rectangles are in paint box coordinates; subtracting y moves them into the buffer, which
    // holds this row alone.
    TRect at = Rect(rect.Left, rect.Top - y, rect.Right, rect.Bottom - y);
    if (s == 1.0f) list->Draw(c, at.Left, at.Top, index);
    else DrawImageListItem(list, index, c, at, 1);
  };
  // Arrow images come in pairs: 0 and 1 collapsed, 2 and 3 expanded, the odd one while the mouse
  // is over the arrow.
  if (r.HasArrow) drawImage(arrows_, 2 * int(r.Expanded) + (r.HotPart == thpArrow ? 1 : 0), r.ArrowRect);
  drawImage(icons_, n->kind_, r.IconRect);
  // Images 0 to 2 are unchecked, checked and partly checked; a disabled row uses 3 to 5 in the
  // same order.
  drawImage(checks_, r.Enabled ? r.CheckState : 3 + r.CheckState, r.CheckBoxRect);
  // 0 is a plain caption, 1 selected, 2 under the mouse, 3 both; the fallback colours below use
  // the same order.
  int pair = 2 * int(r.HotPart == thpCaption) + int(selected_ == n);
  TColor font = 0, fill = 0;
  ThemeValues.TreeExCaptionColors(pair, font, fill);
  if (font == fill) {
    // No theme loaded yet: the window system's own colours.
    static const TColor fonts[4] = {clWindowText, clHighlightText, clHotLight, clHighlightText};
    static const TColor backs[4] = {clNone, clHighlight, clNone, clHotLight};
    font = fonts[pair];
    fill = backs[pair] == clNone ? back : backs[pair];
  }
  c->Font()->SetColor(font);
  c->Brush()->SetColor(fill);
  c->TextOut(r.CaptionRect.Left, r.CaptionRect.Top - y, r.MeasuredText);
  paintBox_->Canvas()->Draw(0, y, bmp);
  ++rowsDrawn_;
}

void TTreeEx::RepaintRow(TTreeExNode* n) {
  if (!n || !n->row_ || n->row_->Level < 0 || !paintBox_) return;
  if (paintBox_->InPaint()) {
    DrawRow(n);
    return;
  }
  const TRect& rr = n->row_->RowRect;
  // Covers the full width of the paint box, not just RowRect, since DrawRow paints the background
  // across the whole row.
  paintBox_->InvalidateRect(Rect(0, rr.Top, paintBox_->Width(), rr.Bottom));
}

void TTreeEx::ApplyFont() {
  ApplyFontSpec(bitmap_->Canvas()->Font(), ThemeValues.TreeExCaptionFont, FONT_PART_ALL, 1.0f);
  std::vector<TTreeExNode*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty()) {
    TTreeExNode* n = stack.back();
    stack.pop_back();
    // Hidden nodes are marked too, because they may be shown later with a size measured in the old
    // font. The font goes onto the buffer's canvas first, as LayoutRow measures there.
    if (n->row_) n->row_->MeasureValid = false;
    for (TTreeExNode* ch : n->children_) stack.push_back(ch);
  }
  Redraw(true);
}

TTreeExNode* TTreeEx::NodeAt(TPoint p) const {
  if (!root_) return nullptr;
  std::vector<TTreeExNode*> stack{root_};
  while (!stack.empty()) {
    TTreeExNode* n = stack.back();
    stack.pop_back();
    if (!n->visible_) continue;
    // RowRect ends with the caption, so a point to the right of the text finds no node. Hidden
    // nodes may still hold rectangles from an earlier layout, which is why they are skipped before
    // this test.
    if (n != root_ && n->row_->Level >= 0 && n->row_->RowRect.Contains(p)) return n;
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back(n->children_[i]);
  }
  return nullptr;
}

void TTreeEx::MouseUp(TMouseButton button, TShiftState, TPoint p) {
  if (button != mbLeft) return;
  TTreeExNode* n = NodeAt(p);
  if (!n) {
    // A left click beside the rows clears the selection.
    ClearSelection();
    return;
  }
  switch (n->row_->HitTest(p)) {
    case thpArrow: n->ToggleExpand(); break;
    case thpCheckBox:
      // A disabled row ignores its check box, but can still be expanded and selected.
      if (n->row_->Enabled) n->ToggleCheck();
      break;
    case thpIcon:
    case thpCaption:
      SelectNode(n);
      // Raised even when the node was already selected, in which case SelectNode sends nothing.
      RaiseEvent(n, teRedraw);
      break;
    default: break;
  }
}

void TTreeEx::DblClick(TPoint p) {
  TTreeExNode* n = NodeAt(p);
  if (!n) return;
  int part = n->row_->HitTest(p);
  // The arrow and the check box are left out because MouseUp already handles each click on them.
  if (part == thpIcon || part == thpCaption) n->ToggleExpand();
}

void TTreeEx::MouseMove(TPoint p) {
  // Moves within the hot row are settled here without walking the tree, and repaint only when the
  // part under the mouse changes.
  if (hot_ && hot_->row_ && hot_->row_->RowRect.Contains(p)) {
    int part = hot_->row_->HitTest(p);
    if (part != hot_->row_->HotPart) {
      hot_->row_->HotPart = part;
      RepaintRow(hot_);
    }
    return;
  }
  if (hot_) {
    // The old row is reset and repainted before another one becomes hot, so at most one row is
    // highlighted.
    hot_->row_->HotPart = -1;
    RepaintRow(hot_);
    hot_ = nullptr;
  }
  if (TTreeExNode* n = NodeAt(p)) {
    hot_ = n;
    n->row_->HotPart = n->row_->HitTest(p);
    RepaintRow(n);
  }
}

void TTreeEx::MouseLeave() {
  if (!hot_) return;
  hot_->row_->HotPart = -1;
  RepaintRow(hot_);
  hot_ = nullptr;
}

void TTreeEx::SelectNode(TTreeExNode* node) {
  if (node == selected_) return;
  if (TTreeExNode* old = selected_) {
    // Cleared before the event, so that a handler sees no selection between the old node and the
    // new one. A null node only unselects, and selecting the same node again raises nothing.
    selected_ = nullptr;
    RaiseEvent(old, teUnselected);
  }
  selected_ = node;
  if (node) RaiseEvent(node, teSelected);
}

void TTreeEx::ClearSelection() {
  if (!selected_) return;
  TTreeExNode* old = selected_;
  selected_ = nullptr;
  RaiseEvent(old, teUnselected);
}

void TTreeEx::UncheckAll() {
  if (!root_) return;
  std::vector<TTreeExNode*> stack{root_};
  while (!stack.empty()) {
    TTreeExNode* n = stack.back();
    stack.pop_back();
    uint8_t s = n->CheckState();
    // State 0 means nothing below is checked, so the branch is skipped. A fully checked node is
    // toggled as a whole with one event, and only partly checked ones are searched further.
    if (s == 0) continue;
    if (s == 1) {
      n->ToggleCheck();
      continue;
    }
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back(n->children_[i]);
  }
}

void TTreeEx::SetNodesEnabled(bool enabled, const std::vector<TTreeExNode*>& exceptions) {
  if (!root_) return;
  std::vector<TTreeExNode*> stack{root_};
  while (!stack.empty()) {
    TTreeExNode* n = stack.back();
    stack.pop_back();
    // An exception keeps its current state, but its children are still visited and changed unless
    // they are listed too.
    if (std::find(exceptions.begin(), exceptions.end(), n) == exceptions.end() && n->row_) n->row_->Enabled = enabled;
    for (TTreeExNode* c : n->children_) stack.push_back(c);
  }
  Redraw(true);
}

// ---- paths

UnicodeString TTreeEx::GetFullPath(const TTreeExNode* node) const {
  if (!node || node->name_.empty()) return {};
  // An absolute name ends the climb. Otherwise the path is built from the parents down, and a
  // parent without a name adds nothing: its child's name then starts the path.
  if (node->nameAbsolute_ || !node->parent_) return node->name_;
  UnicodeString pp = GetFullPath(node->parent_);
  if (pp.empty()) return node->name_;
  // Below the root folder "/" the separator is already there; the Network node's "/" is the
  // first half of a server's "//".
  if (pp.back() == PathDelim && node->parent_->kind_ != tkNetwork) return pp + node->name_;
  return pp + PathDelim + node->name_;
}

TTreeExNode* TTreeEx::FindChild(const TTreeExNode* node, const UnicodeString& name) const {
  if (!node) return nullptr;
  // Compares exactly, with case, and looks only at children already loaded.
  for (TTreeExNode* c : node->children_)
    if (c->name_ == name) return c;
  return nullptr;
}

TTreeExNode* TTreeEx::FindNodeByPath(const UnicodeString& path, TTreeExNode* start) const {
  if (!start || path.empty()) return nullptr;
  TTreeExNode* n = start;
  // The path is relative to start: a leading delimiter would give an empty first part that must
  // match a child's name. Nothing is expanded on the way.
  for (const UnicodeString& part : SplitPath(path)) {
    n = FindChild(n, part);
    if (!n) return nullptr;
  }
  return n;
}

TTreeExNode* TTreeEx::RootNodeOfPath(const UnicodeString& path) const {
  if (!root_ || path.empty()) return nullptr;
  int32_t kind;
  // "//" is tested before the single "/", since a server path begins with both.
  if (path[0] == u'#') kind = tkExternalDevices;
  else if (path.size() >= 2 && path[0] == PathDelim && path[1] == PathDelim) kind = tkNetwork;
  else if (path[0] == PathDelim) kind = tkThisPc;
  else return nullptr;
  for (TTreeExNode* c : root_->children_)
    if (c->kind_ == kind) return c;
  return nullptr;
}

TTreeExNode* TTreeEx::CheckPath(const UnicodeString& path) {
  TTreeExNode* top = RootNodeOfPath(path);
  if (!top) return nullptr;
  // Expanding raises teNeedChildren when nothing is loaded, and the search goes on as soon as the
  // event returns. Children that are added later are not found by this call.
  if (!top->Expanded()) top->ToggleExpand();
  TTreeExNode* n = top;
  std::vector<UnicodeString> parts;
  if (top->kind_ == tkThisPc) {
    // The drive is the longest mount point that holds the path; the rest are folder names.
    TTreeExNode* drive = nullptr;
    // With drives "/" and "/home", the path "/home/u/x" picks "/home" and leaves the parts "u" and
    // "x". The empty part in front of "u" is dropped.
    for (TTreeExNode* c : top->children_)
      if (platform::PathWithin(path, c->name_) && (!drive || c->name_.size() > drive->name_.size())) drive = c;
    if (!drive) return nullptr;
    n = drive;
    for (UnicodeString& p : SplitPath(path.substr(drive->name_.size())))
      if (!p.empty()) parts.push_back(std::move(p));
  } else {
    parts = SplitPath(path);
    // Removes the two empty parts that the leading "//" produced, so the first name looked up is
    // the server.
    if (top->kind_ == tkNetwork) parts.erase(parts.begin(), parts.begin() + std::min<size_t>(2, parts.size()));
  }
  for (const UnicodeString& part : parts) {
    // The folders on the way are expanded, the last one is not. They stay expanded when a later
    // part is missing and the answer is null.
    if (n != top && !n->Expanded()) n->ToggleExpand();
    n = FindChild(n, part);
    if (!n) return nullptr;
  }
  // ToggleCheck would uncheck a node in state 1, so that one is left alone; a partly checked node
  // becomes fully checked.
  if (n->CheckState() != 1) n->ToggleCheck();
  return n;
}

int32_t TTreeEx::CheckPaths(const std::vector<UnicodeString>& paths) {
  int32_t found = 0;
  for (const UnicodeString& p : paths)
    if (CheckPath(p)) ++found;
  return found;
}

void TTreeEx::CollectCheckedPaths(const TTreeExNode* node, std::vector<TCheckedPlace>& list) const {
  // A disabled node hides its whole subtree from the result, whatever is checked in it.
  if (!node || !node->Enabled()) return;
  // These nodes group others and are not folders to walk, so a checked one contributes its loaded
  // children instead of its own path.
  bool container = node->name_.empty() || node->kind_ == tkNetwork || node->kind_ == tkServer ||
                   node->kind_ == tkExternalDevices;
  switch (node->CheckState()) {
    case 2:
      // Only its checked parts: a folder is partly checked above every checked one, and its
      // own files were not chosen.
      for (TTreeExNode* c : node->children_) CollectCheckedPaths(c, list);
      break;
    case 1:
      if (container) {
        for (TTreeExNode* c : node->children_) CollectCheckedPaths(c, list);
      } else {
        // All of it, expanded or not: the walk of a folder is recursive.
        UnicodeString p = GetFullPath(node);
        if (!p.empty()) list.push_back({p, false});
      }
      break;
    default: break;
  }
}

void TTreeEx::GetCheckedPaths(std::vector<TCheckedPlace>& list) const {
  CollectCheckedPaths(root_, list);
  // Works on the whole list, so entries the caller had in it before the call are compared too.
  RemoveNestedPaths(list);
}

void RemoveNestedPaths(std::vector<TCheckedPlace>& list) {
  const size_t n = list.size();
  std::vector<bool> gone(n, false);
  for (size_t j = 0; j < n; ++j) {
    if (gone[j] || list[j].Path.empty()) continue;
    for (size_t i = j + 1; i < n; ++i) {
      if (gone[i] || list[i].Path.empty()) continue;
      // As used here, 3 means the same folder, 1 that path i contains path j, and -1 the reverse.
      // Full entries "/a", "/a/b" and "/c" leave "/a" and "/c".
      int32_t r = CompareDirNesting(list[j].Path, list[i].Path);
      bool jFull = !list[j].FilesOnly, iFull = !list[i].FilesOnly;
      if (r == 3) {
        // The same folder: the whole folder wins over its files alone, else the later stays.
        if (jFull && !iFull) {
          gone[i] = true;
          continue;
        }
        gone[j] = true;
        break;
      }
      // An outer folder replaces an inner one only when it is taken whole. With FilesOnly set on
      // "/a", an entry "/a/b" stays, because the files of "/a" alone do not cover it.
      if (r == 1 && iFull) {
        gone[j] = true;
        break;
      }
      if (r == -1 && jFull) gone[i] = true;
    }
  }
  std::vector<TCheckedPlace> kept;
  // The entries that remain keep their order; those with an empty path are dropped here.
  for (size_t k = 0; k < n; ++k)
    if (!gone[k] && !list[k].Path.empty()) kept.push_back(std::move(list[k]));
  list = std::move(kept);
}

void RemoveNestedPaths(std::vector<UnicodeString>& list) {
  std::vector<TCheckedPlace> places;
  // Plain paths stand for whole folders, so of two equal ones the later stays.
  for (auto& p : list) places.push_back({p, false});
  RemoveNestedPaths(places);
  list.clear();
  for (auto& p : places) list.push_back(std::move(p.Path));
}
