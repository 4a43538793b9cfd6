/*
 * Counts scan items by file extension, as a number of files or as bytes, and shows the result as
 * columns of one bar and two labels in a scroll box. A refresh runs in one direction: the tally is
 * filled, copied into a list sorted by amount, the controls are grown or cut to the number needed,
 * and then each is placed and captioned. The three control vectors change only together, so one
 * index reaches a bar and both its labels. Recolouring and the text export use what the last
 * refresh left.
 */
#include "scan/ExtHistogram.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/LibGenPaths.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

namespace {


template <class T>
T* FindRef(TScan* search, const char16_t* name) {
  // Gives null without a search, without its templates, or when the named component is of another
  // type, so callers need a fallback.
  if (!search || !search->Templates) return nullptr;
  return dynamic_cast<T*>(search->Templates->FindComponent(name));
}

}  // namespace

TExtHistogram::TExtHistogram(TScan* search, IScanResults* grid, TScrollBox* box, int32_t source)
    : search_(search), grid_(grid), box_(box), source_(source) {}

TExtHistogram::~TExtHistogram() {
  while (!bars_.empty()) DeleteLastBar();
}

UnicodeString TExtHistogram::ExtensionOf(const TScanItem& item) {
  if (!item.Name) return {};
  return AnsiUpperCase(ExtractFileExt(*item.Name));
}

void TExtHistogram::Add(const TScanItem& item, bool byVolume) {
  const int64_t amount = byVolume ? int64_t(item.Size) : 1;
  // The first item of an extension inserts its own amount, so only later ones are added to it:
  // sizes 10 and then 5 give 10, then 15.
  auto [it, added] = tally_.try_emplace(ExtensionOf(item), amount);
  if (added)
    ++entryCount_;
  else
    it->second += amount;
}

void TExtHistogram::Count(bool byVolume) {
  if (source_ == 2) {
    const std::vector<TGroupItems*>* shown = grid_ ? grid_->ShownGroupList() : nullptr;
    if (!shown) return;
    for (const TGroupItems* g : *shown)
      for (const TScanItem* item : g->Items)
        if (item) Add(*item, byVolume);
  } else if (source_ == 1) {
    // The items are collected once and kept as long as this object lives. Later refreshes read the
    // same pointers again, so the items have to stay alive between them.
    if (!itemCache_) {
      itemCache_ = std::make_unique<std::vector<TScanItem*>>();
      if (search_) search_->CollectWorkableItems(*itemCache_);
    }
    for (const TScanItem* item : *itemCache_) Add(*item, byVolume);
  }
}

void TExtHistogram::Refresh(int32_t maxBars, bool withRest, bool byVolume) {
  // Start again.
  palette_ = ThemeValues.StatsHistoColors();
  entryCount_ = 0;
  largest_ = total_ = 0;
  tally_.clear();
  entries_.clear();
  Count(byVolume);
  // Walk the tally in key order, then sort by amount; equal amounts stay in key order.
  entries_.reserve(tally_.size());
  for (const auto& [ext, amount] : tally_) {
    entries_.emplace_back(ext, amount);
    largest_ = std::max(largest_, amount);
    total_ += amount;
  }
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // As many bars as asked, one more for the rest when it has any, drawn at once.
  LockRedraw(box_);
  // A negative limit counts as no bars. With 8 extensions, a limit of 5 and the rest wanted,
  // entries 5 to 7 are summed and n becomes 6.
  const int32_t max = std::max(0, maxBars);
  int32_t n = std::min(entryCount_, max);
  int64_t rest = 0;
  if (n < entryCount_ && withRest) {
    for (size_t k = size_t(n); k < entries_.size(); ++k) rest += entries_[k].second;
    // By volume the remaining files can all be empty. No bar is added then, because Draw
    // recognises the rest bar by a sum other than zero, and the two tests have to agree.
    if (rest != 0) ++n;
  }
  while (bars_.size() < size_t(n)) AddBar();
  while (bars_.size() > size_t(n)) DeleteLastBar();
  Draw(rest, byVolume);
  UnlockRedraw(box_);
}

// Appends one control to each of the three vectors. Without a template a control keeps its
// defaults until Draw places it.
void TExtHistogram::AddBar() {
  auto* bar = new TShape(box_);
  if (auto* t = FindRef<TShape>(search_, u"sHistoRef")) CopyComponentProperties(bar, t);
  bar->SetParent(box_);
  bars_.push_back(bar);
  auto* ext = new TLabel(box_);
  if (auto* t = FindRef<TLabel>(search_, u"lHistoExtRef")) CopyComponentProperties(ext, t);
  ext->SetParent(box_);
  extLabels_.push_back(ext);
  auto* value = new TLabel(box_);
  if (auto* t = FindRef<TLabel>(search_, u"lHistoValRef")) CopyComponentProperties(value, t);
  value->SetParent(box_);
  valueLabels_.push_back(value);
}

// Takes the same column out of all three vectors. They must not be empty, as back() has no meaning
// then; both callers check the size first.
void TExtHistogram::DeleteLastBar() {
  delete valueLabels_.back();
  valueLabels_.pop_back();
  delete extLabels_.back();
  extLabels_.pop_back();
  delete bars_.back();
  bars_.pop_back();
}

// Walks the palette to and fro instead of jumping from the last colour to the first: indices 0, 1,
// 2, 3, 4, 5, 4, 3, 2, 1, 0, 1 and so on. Neighbouring bars therefore take neighbouring palette
// entries.
TColor TExtHistogram::NextColour() {
  const TColor c = palette_[size_t(paletteIndex_)];
  if (paletteIndex_ == 0) {
    ascending_ = true;
    ++paletteIndex_;
  } else if (paletteIndex_ == 5) {
    ascending_ = false;
    --paletteIndex_;
  } else {
    paletteIndex_ += ascending_ ? 1 : -1;
  }
  return c;
}

namespace {

// The label as wide as its template, within its bar's column, its text shrunk (down to 6 points)
// until it fits.
void FitColumn(TLabel* l, const TLabel* ref, int32_t column) {
  l->SetAutoSize(false);
  const int32_t width = std::max(1, std::min(ref->Width(), column));
  l->SetWidth(width);
  TCanvas* c = l->Canvas();
  if (!c) return;
  for (;;) {
    // The width is measured with the canvas's font, so the label's font is copied to it again
    // after each reduction.
    c->Font()->Assign(*l->Font());
    if (c->TextWidth(l->Caption()) <= width || l->Font()->Size() <= 6) break;
    l->Font()->SetSize(l->Font()->Size() - 1);
  }
}

}  // namespace

void TExtHistogram::Draw(int64_t rest, bool byVolume) {
  TShape* r = FindRef<TShape>(search_, u"sHistoRef");
  TLabel* e = FindRef<TLabel>(search_, u"lHistoExtRef");
  TLabel* v = FindRef<TLabel>(search_, u"lHistoValRef");
  // A missing template is replaced by a control without owner or parent that only supplies
  // measures. It is made once and kept for later draws.
  if (!r) {
    if (!ownBarRef_) {
      ownBarRef_ = std::make_unique<TShape>(nullptr);
      ownBarRef_->SetBounds(4, 22, 30, 120);
    }
    r = ownBarRef_.get();
  }
  if (!e) {
    if (!ownExtRef_) {
      ownExtRef_ = std::make_unique<TLabel>(nullptr);
      ownExtRef_->SetAutoSize(false);
      ownExtRef_->SetBounds(2, 146, 36, 13);
    }
    e = ownExtRef_.get();
  }
  if (!v) {
    if (!ownValueRef_) {
      ownValueRef_ = std::make_unique<TLabel>(nullptr);
      ownValueRef_->SetAutoSize(false);
      ownValueRef_->SetBounds(2, 160, 36, 13);
    }
    v = ownValueRef_.get();
  }
  // Child positions count from the visible edge of the scroll box, so the scrolled distance is
  // taken off each left edge.
  const int32_t p = box_ ? box_->HorzScrollBar()->Position() : 0;
  const int32_t step = int32_t(ScreenScaleFactor * 38.0f);
  // The rest can exceed the largest single entry, so the scale follows the greater. With a largest
  // of 30, a rest of 60 and a template 120 high, those bars become 60 and 120 high.
  const int64_t top = std::max(largest_, rest);
  paletteIndex_ = 0;
  int32_t x = 0;
  const UnicodeString bytes = LangText(11041);
  for (size_t i = 0; i < bars_.size(); ++i) {
    // The last bar sums the rest when there is one.
    const bool restBar = rest != 0 && i + 1 == bars_.size();
    const UnicodeString ext = restBar ? UnicodeString(u".\u03A3") : entries_[i].first;
    const int64_t amount = restBar ? rest : entries_[i].second;
    // The bar.
    TShape* bar = bars_[i];
    const int32_t height = top == 0 ? 0 : int32_t(double(amount) / double(top) * double(r->Height()));
    // The top is lowered by the missing height, so that bars of different heights stand on one
    // base line.
    bar->SetBounds(r->Left() - p + x, r->Top() + r->Height() - height, r->Width(), height);
    bar->SetBrushColor(NextColour());
    // The value's hint.
    UnicodeString hint;
    if (byVolume) hint = u"\r\n" + SizeToStr(amount, 2, u" ") + u"B";
    // The share is of all extensions, those without a bar included: 1 file of 8 gives "(12.50%)".
    // A zero total has no share to show.
    if (total_ != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.2f", double(amount) * 100.0 / double(total_));
      hint += u"\r\n(" + platform::FromUtf8(buf) + u"%)";
    }
    hint += u"\r\n";
    // The extension label: at most four characters after the dot.
    TLabel* el = extLabels_[i];
    el->SetLeft(e->Left() - p + x);
    el->Font()->SetColor(e->Font()->Color());
    const UnicodeString shown = ext.size() > 1 ? platform::OneLineText(ext.substr(1)) : UnicodeString();
    el->SetCaption(shown.substr(0, 4));
    // The hint appears only when the caption was cut: ".JPEG" has 5 characters and shows whole,
    // ".XHTML" has 6, shows "XHTM" and gets a hint.
    el->SetHint(ext.size() >= 6 ? u"\r\n" + shown + u"\r\n" : UnicodeString());
    // The value label.
    TLabel* vl = valueLabels_[i];
    vl->SetLeft(v->Left() - p + x);
    vl->Font()->SetColor(v->Font()->Color());
    vl->SetCaption(byVolume ? SizeToStr(amount, 0, u" ") + bytes : IntToStr(amount));
    vl->SetHint(hint);
    if (vl->Caption().size() >= 6) {
      vl->SetTop(v->Top() + 2);
      vl->Font()->SetSize(v->Font()->Size() - 1);
    } else {
      // Labels are reused, so a short value has to undo the offset and smaller font a longer one
      // may have left here.
      vl->SetTop(v->Top());
      vl->Font()->SetSize(v->Font()->Size());
    }
    // Each label keeps to its bar's column: a caption still wider takes a smaller font.
    FitColumn(el, e, step);
    FitColumn(vl, v, step);
    // The next column.
    x += step;
  }
}

void TExtHistogram::Recolour() {
  palette_ = ThemeValues.StatsHistoColors();
  // Starting from the first colour again gives each bar the same place in the palette as Draw did.
  paletteIndex_ = 0;
  TLabel* e = FindRef<TLabel>(search_, u"lHistoExtRef");
  for (size_t i = 0; i < bars_.size(); ++i) {
    bars_[i]->SetBrushColor(NextColour());
    if (e) extLabels_[i]->Font()->SetColor(e->Font()->Color());
  }
}

// Lists the sorted entries rather than the bars, so extensions folded into the rest appear singly.
// Files without an extension give a line that starts with the tab.
UnicodeString TExtHistogram::AsText() const {
  UnicodeString t;
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (k) t += u"\r\n";
    t += entries_[k].first + u"\t" + IntToStr(entries_[k].second);
  }
  return t;
}
