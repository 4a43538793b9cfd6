// The check-box tree control: an owner-drawn tree of named nodes with an expand arrow, an icon
// by kind, a three-state check box and a caption per row. Rows are painted one at a time into
// a one-row bitmap and copied onto a paint box inside a scroll box. Path operations map nodes
// to the places they stand for and back. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "platform/text.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

class TTreeEx;
class TTreeExNode;

// Event codes raised to the tree's callback.
enum TTreeExEvent : int32_t {
  teRedraw = 1,          // a click on icon or caption, a collapse, an expansion with children
  teNeedChildren = 2,    // an expansion of a childless node or of one with the reload flag
  teExpandSelect = 3,    // never raised by the control: the owner's expand-and-select request
  teSelected = 4,
  teUnselected = 5,
  teChecked = 6,
  teUnchecked = 7,
  teFreeing = 8,         // raised before anything of the node is released
  teChildrenFreeing = 9  // the children are about to be freed by a collapse
};

// Hit parts of a row.
enum : int32_t { thpOutside = -1, thpArrow = 0, thpIcon = 1, thpCheckBox = 2, thpCaption = 3, thpRow = 4 };

// Node kinds the path operations look at.
enum : int32_t { tkThisPc = 1, tkNetwork = 2, tkServer = 9, tkExternalDevices = 10 };

struct TTreeExNodeOptions {
  bool Visible = true;
  bool InsertSorted = false;
  bool HasArrow = true;
  bool FreeChildrenOnCollapse = false;
  bool NameIsAbsolutePath = false;
  bool ReloadOnExpand = false;
};

// Drawing record of a node.
struct TTreeExRow {
  int32_t RowIndex = 0;
  int32_t Level = -1;
  int32_t Kind = 0;
  bool HasArrow = true;
  ui::TRect ArrowRect, IconRect, CheckBoxRect, CaptionRect, RowRect;
  TTreeExNode* Node = nullptr;
  TTreeEx* Tree = nullptr;
  int32_t HotPart = -1;
  bool Expanded = false;
  uint8_t CheckState = 0;  // 0 unchecked, 1 checked, 2 partially checked
  bool Enabled = true;
  // Caption width measured for `MeasuredText` (measuring every caption on every layout would
  // dominate the layout of large folders).
  UnicodeString MeasuredText;
  ui::TSize MeasuredSize;
  bool MeasureValid = false;

  // The part under a point (paint-box coordinates).
  int32_t HitTest(ui::TPoint p) const;
};

class TTreeExNode {
 public:
  TTreeExNode* Parent() const { return parent_; }
  const UnicodeString& GetName() const { return name_; }
  const UnicodeString& ExtraText() const { return extra_; }
  int32_t Kind() const { return kind_; }
  bool HasArrow() const { return hasArrow_; }
  bool FreeChildrenOnCollapse() const { return freeOnCollapse_; }
  bool NameIsAbsolutePath() const { return nameAbsolute_; }
  bool ReloadOnExpand() const { return reload_; }
  int32_t Level() const { return level_; }
  const UnicodeString& GetCaption() const { return caption_; }
  void SetCaption(const UnicodeString& v) { caption_ = v; }
  void SetCaptionPrefix(const UnicodeString& v) { prefix_ = v; }
  void SetCaptionSuffix(const UnicodeString& v) { suffix_ = v; }
  const UnicodeString& CaptionPrefix() const { return prefix_; }
  const UnicodeString& CaptionSuffix() const { return suffix_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  uint64_t LastExpandTime() const { return expandTime_; }
  uint64_t LastCollapseTime() const { return collapseTime_; }
  int32_t ExpansionCount() const { return expansions_; }
  TTreeExRow* Row() const { return row_.get(); }
  TTreeEx* Tree() const { return tree_; }
  void* UserData() const { return userData_; }
  void SetUserData(void* p) { userData_ = p; }

  bool Expanded() const { return row_ && row_->Expanded; }
  uint8_t CheckState() const { return row_ ? row_->CheckState : 0; }
  bool Enabled() const { return !row_ || row_->Enabled; }

  int32_t ChildCount() const { return int32_t(children_.size()); }
  TTreeExNode* ChildAt(int32_t index) const;
  // Generations between this node and `ancestor` (1 for the parent); 0 when it is none.
  int32_t IsDescendantOf(const TTreeExNode* ancestor) const;
  bool IsNthAncestor(const TTreeExNode* ancestor, int32_t n) const;
  // The node itself or its ancestor at `level`; null for a negative level or one above its own.
  TTreeExNode* AncestorAtLevel(int32_t level);

  void ToggleExpand();
  void ToggleCheck();
  // Raises code 8, unlinks the node and frees it with its sub-tree.
  void Free();

 private:
  friend class TTreeEx;
  TTreeExNode() = default;
  ~TTreeExNode();
  void Raise(int32_t code);
  void RecomputeAncestors();
  bool ChildrenMayBeFreed() const;
  void FreeChildren();
  static void SetSubtreeState(TTreeExNode* n, uint8_t state);

  TTreeExNode* parent_ = nullptr;
  UnicodeString name_;
  UnicodeString extra_;
  int32_t kind_ = 0;
  bool hasArrow_ = true, freeOnCollapse_ = false, nameAbsolute_ = false, reload_ = false;
  std::vector<TTreeExNode*> children_;
  int32_t level_ = 0;
  UnicodeString prefix_, suffix_, caption_;
  bool visible_ = true;
  uint64_t expandTime_ = 0, collapseTime_ = 0;
  int32_t expansions_ = 0;
  std::unique_ptr<TTreeExRow> row_;
  TTreeEx* tree_ = nullptr;
  void* userData_ = nullptr;
};

using TTreeExCallback = std::function<void(TTreeExNode* node, int32_t event)>;

// A checked place for a search: a folder with everything below it, or (FilesOnly) only the
// files directly inside a folder.
struct TCheckedPlace {
  UnicodeString Path;
  bool FilesOnly = false;
  bool operator==(const TCheckedPlace&) const = default;
};

class TTreeEx {
 public:
  TTreeEx(TTreeExCallback callback, ui::TScrollBox* scrollBox, ui::TPaintBox* paintBox, ui::TImageList* arrows,
          ui::TImageList* icons, ui::TImageList* checkBoxes);
  ~TTreeEx();
  TTreeEx(const TTreeEx&) = delete;
  TTreeEx& operator=(const TTreeEx&) = delete;

  TTreeExNode* Root() const { return root_; }
  TTreeExNode* AddNode(TTreeExNode* parent, int32_t kind, const UnicodeString& caption, const UnicodeString& name,
                       const UnicodeString& extra, const TTreeExNodeOptions* options = nullptr);
  void DeleteNode(TTreeExNode* node);
  void Clear();
  // Lays the rows out again (with relayout) and draws the visible rows. Drawing reaches the
  // paint box only while it paints; otherwise the paint box is asked to repaint.
  void Redraw(bool relayout);
  // The theme's caption font, then a relayout.
  void ApplyFont();
  TTreeExNode* NodeAt(ui::TPoint p) const;

  void MouseUp(ui::TMouseButton button, ui::TShiftState shift, ui::TPoint p);
  void MouseMove(ui::TPoint p);
  void MouseLeave();
  void DblClick(ui::TPoint p);
  void ClearSelection();
  void SelectNode(TTreeExNode* node);
  TTreeExNode* GetSelected() const { return selected_; }
  TTreeExNode* HotNode() const { return hot_; }
  TTreeExNode* ContextNode() const { return context_; }
  void SetContextNode(TTreeExNode* n) { context_ = n; }
  void UncheckAll();
  void SetNodesEnabled(bool enabled, const std::vector<TTreeExNode*>& exceptions);

  int32_t TotalWidth() const { return totalWidth_; }
  int32_t TotalHeight() const { return totalHeight_; }
  ui::TBitmap* RowBitmap() const { return bitmap_.get(); }
  ui::TScrollBox* ScrollBox() const { return scrollBox_; }
  ui::TPaintBox* PaintBox() const { return paintBox_; }
  // Rows drawn by the last drawing pass (tests and measurements).
  int32_t RowsDrawn() const { return rowsDrawn_; }

  // ---- paths
  UnicodeString GetFullPath(const TTreeExNode* node) const;
  TTreeExNode* FindChild(const TTreeExNode* node, const UnicodeString& name) const;
  TTreeExNode* FindNodeByPath(const UnicodeString& path, TTreeExNode* start) const;
  TTreeExNode* RootNodeOfPath(const UnicodeString& path) const;
  TTreeExNode* CheckPath(const UnicodeString& path);
  int32_t CheckPaths(const std::vector<UnicodeString>& paths);
  void CollectCheckedPaths(const TTreeExNode* node, std::vector<TCheckedPlace>& list) const;
  void GetCheckedPaths(std::vector<TCheckedPlace>& list) const;

  // Layer of the process-wide event slot.
  static void RaiseEvent(TTreeExNode* node, int32_t code);

 private:
  friend class TTreeExNode;
  void Layout();
  void LayoutRow(TTreeExNode* n, int32_t depth);
  void DrawRows();
  void DrawRow(TTreeExNode* n);
  void RepaintRow(TTreeExNode* n);
  int32_t RowY(int32_t index) const;
  void NodeFreed(TTreeExNode* n);
  float Scale() const;

  TTreeExNode* root_ = nullptr;
  ui::TScrollBox* scrollBox_;
  ui::TPaintBox* paintBox_;
  ui::TImageList* arrows_;
  ui::TImageList* icons_;
  ui::TImageList* checks_;
  TTreeExNode* selected_ = nullptr;
  TTreeExNode* hot_ = nullptr;
  TTreeExNode* context_ = nullptr;
  std::unique_ptr<ui::TBitmap> bitmap_;
  int32_t totalWidth_ = 0, totalHeight_ = 0;
  int32_t rowCounter_ = 0;
  int32_t rowsDrawn_ = 0;
  bool drawing_ = false;
};

// Of entries naming the same folder the later stays; an entry inside another that takes the
// whole folder goes. Files-only entries cover only the folder itself.
void RemoveNestedPaths(std::vector<TCheckedPlace>& list);
void RemoveNestedPaths(std::vector<UnicodeString>& list);
