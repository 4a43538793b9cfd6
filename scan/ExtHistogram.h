// The bar chart of file extensions on a statistics page of a search tab: one bar per extension,
// by number of files or by total size, the largest first, and a last bar ".Σ" for the rest.
// Bars and labels are copies of the main window's templates sHistoRef, lHistoExtRef and
// lHistoValRef, owned by the page's scroll box and reused from one refresh to the next.
// Threads: main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "ui/Types.h"

class TScan;
class TScanItem;
class IScanResults;
namespace ui {
class TLabel;
class TScrollBox;
class TShape;
}  // namespace ui

class TExtHistogram {
 public:
  // Source 1: the workable items of the search; 2: the items of the groups the grid shows; any
  // other value counts nothing.
  TExtHistogram(TScan* search, IScanResults* grid, ui::TScrollBox* box, int32_t source);
  ~TExtHistogram();
  TExtHistogram(const TExtHistogram&) = delete;
  TExtHistogram& operator=(const TExtHistogram&) = delete;

  // Recounts and redraws: at most `maxBars` bars, plus one for the rest with `withRest`.
  void Refresh(int32_t maxBars, bool withRest, bool byVolume);
  // The theme's six colours again, walked from the first bar on.
  void Recolour();
  // Every extension with its amount ("\t" between), largest first, "\r\n" between lines.
  UnicodeString AsText() const;

  // The extension tally of an item: its name's extension, upper case ("" for none).
  static UnicodeString ExtensionOf(const TScanItem& item);

  const std::vector<std::pair<UnicodeString, int64_t>>& Entries() const { return entries_; }
  int32_t EntryCount() const { return entryCount_; }
  int64_t LargestAmount() const { return largest_; }
  int64_t Total() const { return total_; }
  size_t BarCount() const { return bars_.size(); }
  ui::TShape* Bar(size_t i) const { return bars_[i]; }
  ui::TLabel* ExtensionLabel(size_t i) const { return extLabels_[i]; }
  ui::TLabel* ValueLabel(size_t i) const { return valueLabels_[i]; }
  int32_t Source() const { return source_; }

 private:
  void Count(bool byVolume);
  void Add(const TScanItem& item, bool byVolume);
  void AddBar();
  void DeleteLastBar();
  void Draw(int64_t rest, bool byVolume);
  ui::TColor NextColour();

  TScan* search_;
  IScanResults* grid_;
  ui::TScrollBox* box_;
  int32_t source_;
  std::unique_ptr<std::vector<TScanItem*>> itemCache_;
  std::map<UnicodeString, int64_t> tally_;
  std::vector<std::pair<UnicodeString, int64_t>> entries_;
  int32_t entryCount_ = 0;
  int64_t largest_ = 0;
  int64_t total_ = 0;
  // Owned through the scroll box as well; this object frees them first.
  std::vector<ui::TShape*> bars_;
  std::vector<ui::TLabel*> extLabels_;
  std::vector<ui::TLabel*> valueLabels_;
  std::array<ui::TColor, 6> palette_{};
  bool ascending_ = true;
  int32_t paletteIndex_ = 0;
  // Stand-ins for the templates when the search has none.
  std::unique_ptr<ui::TShape> ownBarRef_;
  std::unique_ptr<ui::TLabel> ownExtRef_, ownValueRef_;
};
