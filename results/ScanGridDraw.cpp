/*
 * Paints the result grid cell by cell and builds the texts shown in it. DrawCellAt sends each cell
 * to the painter for column headers, group cells or item cells, or shows a message or the search
 * animation while there are no groups. The painters share the grid's canvas and take their
 * measures from tables indexed by the cell size, held to 0..4. Picture painters return 0 when
 * drawn, a positive number when there was nothing to draw, and a negative one for the missing
 * height; the caller then makes the row taller by that amount.
 */
#include "results/ScanGridDraw.h"

#include <algorithm>

#include "foundation/Format.h"
#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/ThemesKeys.h"
#include "foundation/WebLinks.h"
#include "platform/file.h"
#include "results/ScanGrid.h"
#include "results/ScanGridThreads.h"
#include "results/ShellIconCache.h"
#include "scan/GroupItems.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabView.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"
#include "foundation/TimerEx.h"

using ui::TRect;

namespace {

constexpr uint8_t FT_TEXT_PREVIEW = 4;
constexpr uint8_t FT_NEVER_PICTURE = 6;

// Group-cell layout by cell-size index.
struct sGroupLayout {
  // Offsets from the top of the cell. A caption position of -1 belongs to sizes 0, 1 and 4, for
  // which DrawGroupCell draws no captions.
  int32_t CountIconY, VolumeIconY, ItemCountY, VolumeY, ValueDelta, CaptionCountY, CaptionVolumeY, CaptionDelta;
};
constexpr int32_t kIconX = 6, kTextX = 28, kRowNumberY = 3;
const sGroupLayout kGroupLayout[5] = {
    {1, 24, 3, 26, 0, -1, -1, 0}, {2, 28, 4, 30, 0, -1, -1, 0}, {3, 30, 1, 28, 0, 13, 40, 0},
    {3, 30, 1, 28, 1, 13, 40, 1}, {3, 30, 5, 32, 2, -1, -1, 0},
};
// Width and height of the text preview for each cell size.
const int32_t kPreviewBox[5][2] = {{100, 45}, {111, 60}, {129, 90}, {249, 180}, {519, 360}};
// Width of the rim of highlight colour left around a cell that is both highlighted and selected.
const int32_t kSelectionInset[5] = {3, 5, 6, 8, 10};
const int32_t kAnomalyOffset[5][2] = {{8, 2}, {8, 5}, {1, 10}, {1, 10}, {1, 10}};
// Sub group numbers are taken modulo 12, so number 13 shares the colour of number 1.
const ui::TColor kSubGroupPalette[12] = {0xD88181, 0x34E2D0, 0xFBDD8C, 0xC2BEDD, 0xF29866, 0xF77BA1,
                                         0xA1FCB7, 0xF7BAFD, 0x9DDDFB, 0xC1FF18, 0xAFAFAF, 0x6C6C6C};
constexpr int32_t kPreviewMaxBytes = 1024;
constexpr size_t kPreviewMaxLines = 24;

// Items without a Card fall into family 0, which is neither of the two constants tested here.
uint8_t FamilyOf(const TScanItem& item) { return item.Card ? item.Card->FT : 0; }
bool SizeKnown(const TScanItem& item) { return item.Size != ~uint64_t(0); }

TRect Inset(const TRect& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  return ui::Rect(r.Left + l, r.Top + t, r.Right - rr, r.Bottom - b);
}

}  // namespace

// ---- texts

UnicodeString GroupNumberText(int32_t row) { return FormatIntegers(u"%.3d", {row}); }

UnicodeString CellSizeText(uint64_t size) { return SizeToStr(int64_t(size), 2, u" ") + LangText(11041); }

namespace {
// An item without a View counts as present, and hidden items do too, since only the status is
// looked at.
bool StillThere(const TScanItem* item) { return item && (!item->View || item->View->Status < 2); }
}  // namespace

int32_t GroupPresentCount(const TGroupItems& group) {
  return int32_t(std::count_if(group.Items.begin(), group.Items.end(), StillThere));
}

// With whole false the first item still there is left out: sizes 5, 5 and 5 give 10, and 15 with
// whole true. That item need not be the group's front one. Unknown sizes count as 0.
UnicodeString GroupVolumeText(const TGroupItems& group, bool whole) {
  // The -1 means no present item has been met yet; 0 would not do, as an item may really have size
  // 0.
  int64_t v = 0, first = -1;
  for (const TScanItem* item : group.Items) {
    if (!StillThere(item)) continue;
    const int64_t size = SizeKnown(*item) ? int64_t(item->Size) : 0;
    if (first < 0) first = size;
    v += size;
  }
  if (!whole && first > 0) v -= first;
  return SizeToStr(std::max<int64_t>(0, v), 2, u" ") + LangText(11041);
}

UnicodeString VideoDurationText(uint64_t ms) { return MsToHmsText(int64_t(ms), u"%.1d:%.2d:%.2d", false); }
UnicodeString AudioDurationText(uint64_t ms) {
  // Hours appear only from 3600000 ms on: 125000 ms reads 02:05, while one full hour reads
  // 1:00:00.
  return ms < 3600000 ? MsToMsText(int64_t(ms), u"%.2d:%.2d", false)
                      : MsToHmsText(int64_t(ms), u"%.1d:%.2d:%.2d", false);
}

void ItemExtraLine(const TScanItem& item, const TScanItem* first, const sExtraLineInput& in, UnicodeString& left,
                   UnicodeString& right) {
  // Both texts are emptied first, so a kind without a case, or a value that is missing, leaves its
  // side blank rather than holding the caller's old text.
  left.clear();
  right.clear();
  // A degree below 0 (no comparable signature) is not shown.
  auto degree = [&]() -> UnicodeString {
    if (!first) return {};
    const int32_t d = item.GetSimilarityDegree(*first);
    return d < 0 ? UnicodeString() : IntToStr(d) + u"%";
  };
  const uint32_t w = item.Row.MediaWidth, h = item.Row.MediaHeight;
  const uint64_t ms = item.Duration();
  switch (in.PoolKind) {
    case 1:
      if (w && h) left = UIntToStr(w) + u" x " + UIntToStr(h);
      // Column 1 holds the item the others are compared with, so it gets no degree.
      if (in.DegreeShown && in.Column > 1 && !in.UniqueView) right = degree();
      break;
    case 2:
      if (w && h) left = UIntToStr(w) + u" x " + UIntToStr(h);
      if (ms) right = VideoDurationText(ms);
      // The degree shares the right side with the duration, so it needs a column wider than 190
      // pixels.
      if (in.DegreeShown && in.Column > 1 && in.ColumnWidth > 190)
        if (UnicodeString d = degree(); !d.empty()) right += u"   " + d;
      break;
    case 3:
      // Whole division: a quality of 192000 reads 192 kbps.
      left = UIntToStr(item.GetQuality() / 1000) + u" kbps";
      right = AudioDurationText(ms);
      if (in.DegreeShown && in.Column > 1)
        if (UnicodeString d = degree(); !d.empty()) right += u"  " + d;
      break;
    default:
      break;
  }
}

// Returns at most 24 lines from the first 1024 bytes, and an empty list when the file can't be
// opened or is not a regular one.
std::vector<UnicodeString> ReadPreviewLines(const UnicodeString& path) {
  std::vector<UnicodeString> lines;
  platform::File f;
  if (!f.Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite, platform::FileDisposition::OpenExisting))
    return lines;
  if (!f.IsRegular()) return lines;
  std::vector<uint8_t> buf(kPreviewMaxBytes);
  uint32_t k = 0;
  // One read may bring fewer bytes than asked for, so reading goes on until the buffer is full,
  // the file ends or a read fails. What was read before a failure is still used.
  while (k < uint32_t(kPreviewMaxBytes)) {
    uint32_t done = 0;
    if (!f.ReadAt(k, buf.data() + k, uint32_t(kPreviewMaxBytes) - k, done) || done == 0) break;
    k += done;
  }
  // The last argument is true only if all 1024 bytes were filled, which is when the text may go on
  // beyond the buffer.
  UnicodeString text = DecodeTextStart(buf.data(), k, k == uint32_t(kPreviewMaxBytes));
  size_t start = 0;
  while (start <= text.size() && lines.size() < kPreviewMaxLines) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == UnicodeString::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // A carriage return followed by a line feed is one break: in "a\r\nb" the break is at 1 and
    // the next line starts at 3. Breaks in a row give empty lines, which are kept.
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
  for (auto& l : lines) l = OneLineText(l);
  return lines;
}

// ---- the grid's painters

void TScanDrawGrid::DrawCellAt(int32_t column, int32_t row, const TRect& rect, ui::TGridDrawState state) {
  // The header sizes are set once, ahead of the first cell painted.
  if (PaintCount++ == 0) SetHeaderSizes();
  ui::TCanvas* c = Canvas();
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  if (row == 0 && column == 0) {
    c->Brush()->SetColor(ThemeValues.ColorCellFixedBack);
    c->FillRect(rect);
  } else if (row == 0) {
    DrawColumnHeader(column, rect);
  } else if (column == 0) {
    // Item cells are drawn as long as either list has groups, so hiding all of them leaves empty
    // cells and not the message below.
    DrawGroupCell(row, rect);
  } else if (!ShownGroups->empty() || !HiddenGroups->empty()) {
    DrawItemCell(column, row, rect, state, true);
  } else {
    c->Brush()->SetColor(ThemeValues.ColorCellBack);
    c->FillRect(rect);
    int32_t status = ScanStatus();
    // At status 5 or 7 the message is shown; at others the animation is called, which makes its
    // own check of the status.
    if (status != 5 && status != 7) {
      if (column == 1 && row == 1) DrawSearchingAnimation();
    } else if (column == 1 && row == 1) {
      UseFont(&ThemeValues.MessageFont, kCellLayout[i].FontDelta, true);
      c->Brush()->SetStyle(ui::bsClear);
      DrawTextCentered(c, LangText(UniqueView() ? 11264 : 11261), rect, i < 2 ? 0 : 5);
    }
  }
}

void TScanDrawGrid::DrawColumnHeader(int32_t column, const TRect& rect) {
  ui::TCanvas* c = Canvas();
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  UseFont(&ThemeValues.CellsFixedRowFont, kCellLayout[i].FontDelta, false);
  c->Brush()->SetColor(ThemeValues.ColorCellFixedBack);
  c->FillRect(rect);
  c->Brush()->SetColor(ThemeValues.ColorFixedBorder);
  // The frame lies one pixel outside the cell on each side, so neighbouring cells draw their
  // borders over each other.
  c->FrameRect(ui::Rect(rect.Left - 1, rect.Top - 1, rect.Right + 1, rect.Bottom + 1));
  UnicodeString text = IntToStr(column);
  if (column == 1 && i >= 2 && Scan && Scan->Criteria.bCompareContent) text += u" (" + LangText(11270) + u")";
  c->Font()->SetColor(column == 1 ? ThemeValues.ColorColumnMasterFileFont : ThemeValues.ColorColumnFont);
  c->Brush()->SetStyle(ui::bsClear);
  // Measured only after the font is chosen and the text complete, since the centring below depends
  // on both.
  ui::TSize ext = c->TextExtent(text);
  c->TextOut(rect.Left + ((ColWidths(column) - ext.cx) >> 1), rect.Top + ((RowHeights(0) - ext.cy) >> 1), text);
}

void TScanDrawGrid::DrawGroupCell(int32_t row, const TRect& rect) {
  ui::TCanvas* c = Canvas();
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  const float s = float(ScreenScaleFactor > 0 ? ScreenScaleFactor : 1.0f);
  auto sc = [s](int32_t v) { return int32_t(float(v) * s); };
  c->Brush()->SetColor(ThemeValues.ColorCellFixedBack);
  c->FillRect(rect);
  c->Brush()->SetColor(ThemeValues.ColorFixedBorder);
  c->FrameRect(ui::Rect(rect.Left - 1, rect.Top - 1, rect.Right + 1, rect.Bottom + 1));
  // At a width of 10 the column is too narrow for content, so just the background and border are
  // drawn.
  if (ColWidths(0) == 10 || row <= 0) return;
  TGroupItems* g = GetRowGroup(row);
  if (!g) return;
  const sGroupLayout& L = kGroupLayout[i];
  ui::TImageList* col0 = ThemeValues.Column0Images.get();
  if (col0) {
    // The images are taken by fixed index, so the count is checked before each; a shorter list
    // just leaves an icon out.
    if (col0->Count() > 1) col0->Draw(c, rect.Left + sc(kIconX), rect.Top + sc(L.CountIconY), 1);
    if (col0->Count() > 2) col0->Draw(c, rect.Left + sc(kIconX), rect.Top + sc(L.VolumeIconY), 2);
  }
  c->Brush()->SetStyle(ui::bsClear);
  UseFont(&ThemeValues.CellsFixedColGroupIdFont, L.ValueDelta, true);
  UnicodeString num = GroupNumberText(row);
  c->TextOut(ColWidths(0) - c->TextWidth(num) - 3, rect.Top + kRowNumberY, num);
  UseFont(&ThemeValues.CellsFixedColValuesFont, L.ValueDelta, true);
  const int32_t tx = rect.Left + sc(kTextX + 1);
  // Searches that do not compare content caption the value "Volume": the whole group's.
  const bool content = Scan && Scan->Criteria.bCompareContent;
  // Both values come from the group's items at each paint, so they follow removals without stored
  // totals.
  c->TextOut(tx, rect.Top + sc(L.ItemCountY), IntToStr(GroupPresentCount(*g)));
  c->TextOut(tx, rect.Top + sc(L.VolumeY), GroupVolumeText(*g, !content));
  if (i == 2 || i == 3) {
    UseFont(&ThemeValues.CellsFixedColDescFont, L.CaptionDelta, true);
    c->TextOut(tx, rect.Top + sc(L.CaptionCountY), LangText(11172));
    c->TextOut(tx, rect.Top + sc(L.CaptionVolumeY),
               LangText(Scan && Scan->Criteria.bCompareContent ? 11174 : 11176));
  }
  const int32_t k = g->Pool ? std::clamp<int32_t>(g->Pool->Kind, 0, 3) : 0;
  // Some pairs of cell size and pool kind have no picture in this column; their cell ends with the
  // texts.
  if (!kTextLines[i][k].Picture) return;
  const int32_t q = rect.Top + L.VolumeIconY + (col0 ? col0->Height() : 0) + 3;
  const int32_t mode = Scan ? Scan->Criteria.FirstColumnLayout : 0;
  // Picks the first item that is still there and whose family may have a picture. It can be null,
  // in which case the picture space stays empty.
  auto firstShowable = [&]() -> TScanItem* {
    for (TScanItem* it : g->Items)
      if (it->View && it->View->Status < 2 && FamilyOf(*it) != FT_NEVER_PICTURE) return it;
    return nullptr;
  };
  const int32_t cx = (rect.Left + rect.Right) / 2, cy = (q + rect.Bottom) / 2;
  // The unique view gets the icon of the pool kind whatever the layout setting, as its groups hold
  // unrelated files and no single one stands for the row.
  if (UniqueView() || mode == 2) {
    ui::TImageList* icons = i < 2 ? ThemeValues.GroupIconsSmall.get() : ThemeValues.GroupIconsNormal.get();
    if (icons && icons->Count() > k) icons->Draw(c, cx - icons->Width() / 2, cy - icons->Height() / 2, k);
  } else if (mode == 1) {
    TScanItem* item = firstShowable();
    if (!item) return;
    const int32_t w = ColWidths(0), h = RowHeights(row);
    TRect box = ui::Rect(cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h);
    int32_t res = DrawItemIcon(*item, box);
    // The result is negative here, so subtracting it adds height: -12 turns a row of 100 into 112.
    // The picture is not drawn in this pass.
    if (res < 0) SetRowHeights(row, RowHeights(row) - res);
  } else if (mode == 0) {
    TScanItem* item = firstShowable();
    if (!item) return;
    TRect area = ui::Rect(rect.Left, q + 5, rect.Right, rect.Bottom - 5);
    int32_t res;
    if (FamilyOf(*item) == FT_TEXT_PREVIEW) {
      const int32_t pw = kPreviewBox[i][0];
      res = DrawTextPreview(*item, ui::Rect(cx - pw / 2, area.Top, cx - pw / 2 + pw, area.Bottom));
    } else {
      const int32_t bw = kCellLayout[i].ThumbnailBox;
      const int32_t acx = (area.Left + area.Right) / 2;
      res = DrawThumbnailImage(*item, true, ui::Rect(acx - bw / 2, area.Top, acx - bw / 2 + bw, area.Bottom), nullptr);
    }
    if (res < 0) SetRowHeights(row, RowHeights(row) - res);
  }
}

int32_t TScanDrawGrid::DrawItemIcon(TScanItem& item, const TRect& rect) {
  // The icon takes 48 by 48 pixels, centred by stepping back 24 each way. A height of 40 returns
  // -8, the amount the caller has to add.
  if (rect.Height() < 48) return rect.Height() - 48;
  ui::TIcon* icon = iconCache_ ? iconCache_->GetIcon(item) : nullptr;
  if (!icon) return 1;
  Canvas()->Draw((rect.Left + rect.Right) / 2 - 24, (rect.Top + rect.Bottom) / 2 - 24, icon);
  return 0;
}

// Draws two bars at each corner, eight in all, inside the rectangle, so the middle of each side
// stays open.
void TScanDrawGrid::DrawTargetSight(const TRect& rect, int32_t thickness, int32_t length, ui::TColor color) {
  ui::TCanvas* c = Canvas();
  c->Brush()->SetColor(color);
  const int32_t l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  c->FillRect(ui::Rect(l, t, l + length, t + thickness));
  c->FillRect(ui::Rect(l, t, l + thickness, t + length));
  c->FillRect(ui::Rect(r - length, t, r, t + thickness));
  c->FillRect(ui::Rect(r - thickness, t, r, t + length));
  c->FillRect(ui::Rect(l, b - thickness, l + length, b));
  c->FillRect(ui::Rect(l, b - length, l + thickness, b));
  c->FillRect(ui::Rect(r - length, b - thickness, r, b));
  c->FillRect(ui::Rect(r - thickness, b - length, r, b));
}

bool TScanDrawGrid::DrawItemCell(int32_t column, int32_t row, const TRect& rect, ui::TGridDrawState state,
                                 bool atFront) {
  ui::TCanvas* c = Canvas();
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  // After a scroll another item may lie under the pointer, so the hover state, its timer and the
  // hint are dropped before anything is drawn.
  if (LastTopLeft.X != LeftCol() || LastTopLeft.Y != TopRow()) {
    LastTopLeft = {LeftCol(), TopRow()};
    Hover.State = 0;
    Hover.Cell = kNoCell;
    Hover.Item = nullptr;
    if (Hover.Timer) Hover.Timer->SetEnabled(false);
    if (tabView_) tabView_->HideCellHint();
  }
  c->Brush()->SetColor(ThemeValues.ColorCellBack);
  c->FillRect(ui::Rect(rect.Left, rect.Top, rect.Right + 1, rect.Bottom + 1));
  TScanItem* item = GetCellItem(row, column);
  if (!item || !item->View) return false;
  // The row got another height since this rectangle was worked out, for instance because a cell
  // painted earlier needed more room. Positions taken from the old rectangle would be wrong, so
  // only the cleared background remains.
  if (RowHeights(row) != rect.Height()) return true;
  sItemView& view = *item->View;
  const sCellLayoutRow& L = kCellLayout[i];
  TGroupItems* g = view.Group;
  const int32_t k = g && g->Pool ? std::clamp<int32_t>(g->Pool->Kind, 0, 3) : 0;
  const int32_t n = kTextLines[i][k].Lines;
  const int32_t m = L.TextMargin, h = std::max(0, LineHeights[size_t(i)]), gap = L.LineSpacing, t = L.TextIndent,
                e = L.CellInset;
  // Height of the text block: with margin 2, line height 13, spacing 1 and 4 lines it is 4 + 52 +
  // 3 = 59. With no lines it is 0 and the picture gets the space.
  const int32_t A = n > 0 ? 2 * m + n * h + (n - 1) * gap : 0;
  const TRect picture = ui::Rect(rect.Left + e, rect.Top + e, rect.Right - e, rect.Bottom - A - e);
  c->Brush()->SetColor(ThemeValues.ColorTopBack);
  c->FillRect(picture);
  const bool highlighted = view.HighlightSubGroup != kNoSubGroup;
  if (highlighted) {
    c->Brush()->SetColor(kSubGroupPalette[view.HighlightSubGroup % 12]);
    // Painted over the whole cell, picture area included, so it must come before the selection and
    // the contents.
    c->FillRect(rect);
  }
  if (view.Selected) {
    c->Brush()->SetColor(ThemeValues.ColorCellSelectedBack);
    const int32_t si = kSelectionInset[i];
    // On a highlighted cell the selection colour is drawn smaller, so the sub group stays visible
    // as a rim, 6 pixels wide at size 2.
    c->FillRect(highlighted ? Inset(rect, si, si, si, si) : rect);
  }
  const bool plainFiles = Scan && Scan->Criteria.IdenticalContentLayout;
  if (view.Status >= 2) {
    // Status 2 has no text of its own, so such a cell shows only its background and border.
    UnicodeString text = view.Status == 3 ? LangText(11285) : view.Status == 4 ? LangText(11286) : UnicodeString();
    if (!text.empty()) {
      UseFont(&ThemeValues.MessageFont, L.FontDelta, true);
      c->Brush()->SetStyle(ui::bsClear);
      DrawTextCentered(c, text, picture, i < 2 ? 0 : 5);
    }
  } else {
    // From state 4 on the icon is used at once. This also ends the redraw below: the second call
    // finds state 4 and no longer tries the thumbnail.
    bool icon = plainFiles || view.ThumbnailState >= 4;
    if (!icon && view.ThumbnailState != 1) {
      TRect box = Inset(rect, e + t, e + t, e + t, e + t + A);
      int32_t res;
      if (FamilyOf(*item) == FT_TEXT_PREVIEW) res = DrawTextPreview(*item, Inset(box, 5, 5, 5, 5));
      else res = DrawThumbnailImage(*item, atFront, box, nullptr);
      if (res < 0) {
        // The row is made taller and the cell left unfinished, because the rectangle in hand no
        // longer fits the row.
        SetRowHeights(row, RowHeights(row) - res);
        return true;
      }
      // Nothing drawn: once the item has no thumbnail the cell is drawn again with its icon;
      // otherwise the icon stands in while the thumbnail file is on its way.
      if (res > 0 && view.ThumbnailState == 4) return DrawItemCell(column, row, rect, state, atFront);
      if (res > 0) icon = item->CanShowThumbnail();
    } else if (!icon) {
      icon = item->CanShowThumbnail();
    }
    if (icon) {
      const int32_t freeHeight = rect.Bottom - A - rect.Top - 2 * t - 2 * e;
      if (freeHeight < 48) {
        // The icon needs 48 pixels between the insets and above the text: 30 free pixels make the
        // row 18 taller.
        SetRowHeights(row, RowHeights(row) + 48 - freeHeight);
        return true;
      }
      if (ui::TIcon* ic = iconCache_ ? iconCache_->GetIcon(*item) : nullptr)
        c->Draw((rect.Left + rect.Right) / 2 - 24, (rect.Top + rect.Bottom - A) / 2 - 24, ic);
    }
    // The text area.
    const TRect area = ui::Rect(rect.Left + e, rect.Bottom - e - A, rect.Right - e, rect.Bottom - e);
    c->Brush()->SetColor(ThemeValues.ColorDataBack);
    c->FillRect(area);
    UseFont(&ThemeValues.CellsMobileFont, L.FontDelta, false);
    c->Brush()->SetStyle(ui::bsClear);
    const int32_t W = (rect.Right - rect.Left) - 2 * e - 2 * t;
    const int32_t x = rect.Left + e + t, xr = rect.Right - e - t;
    auto lineY = [&](int32_t j) { return (rect.Bottom - e - A) + m + (j - 1) * (h + gap); };
    c->Font()->SetColor(ThemeValues.ColorDataFilenameFont);
    CellTextOut(x, lineY(1), FitTextToWidth(c, W, OneLineText(item->Name ? *item->Name : UnicodeString()), true));
    // Larger cells show more: size 0 has the name only, size 1 adds the folder, and from size 2 on
    // come size, date and the extra line.
    if (i >= 1) {
      c->Font()->SetColor(ThemeValues.ColorDataPathFont);
      CellTextOut(x, lineY(2),
                  FitTextToWidth(c, W, OneLineText(item->Folder ? *item->Folder : UnicodeString()), true));
    }
    if (i >= 2) {
      if (SizeKnown(*item)) {
        c->Font()->SetColor(ThemeValues.ColorDataSizeFont);
        CellTextOut(x, lineY(3), CellSizeText(item->Size));
      }
      c->Font()->SetColor(ThemeValues.ColorDataDateFont);
      UnicodeString date = item->Day.ToText(Host() ? Host()->DateFormatIndex() : 0);
      CellTextOut(xr - c->TextWidth(date), lineY(3), date);
      if (InfoReadDone(*item)) {
        sExtraLineInput in;
        in.PoolKind = k;
        in.Column = column;
        in.ColumnWidth = ColWidths(column);
        in.DegreeShown = Marks.SimilarityDegree || (Host() && Host()->ShowSimilarityDegree());
        in.UniqueView = UniqueView();
        UnicodeString left, right;
        // The degree is measured against the group's first visible item, so it can change when
        // that item is hidden.
        ItemExtraLine(*item, g ? g->GetVisibleItem(0) : nullptr, in, left, right);
        c->Font()->SetColor(ThemeValues.ColorDataExtraFont);
        if (!left.empty()) CellTextOut(x, lineY(4), left);
        if (!right.empty()) CellTextOut(xr - c->TextWidth(right), lineY(4), right);
      } else if (k != 0 && !view.InfoRequested.load() && infoTh_) {
        infoTh_->Request(item, Handle());
      }
    }
  }
  // Drawn after the picture and texts so that they can't cover the corner marks.
  if (item == CurrentItem) DrawTargetSight(rect, 3, 25, ThemeValues.ColorCellTargetSight);
  if (view.Status == 1 && L.AnomalyMark) {
    ui::TImageList* marks = ThemeValues.CellIconImages.get();
    if (marks && marks->Count() > 0)
      marks->Draw(c, picture.Left + kAnomalyOffset[i][0], picture.Top + kAnomalyOffset[i][1], 0);
  }
  // Rectangle also fills its inside with the brush, so without the clear style it would wipe out
  // the contents just drawn.
  c->Brush()->SetStyle(ui::bsClear);
  c->Pen()->SetColor(ThemeValues.ColorCellBorder);
  c->Pen()->SetWidth(1);
  c->Pen()->SetStyle(item->Searched ? ui::psDash : ui::psSolid);
  c->Rectangle(Inset(rect, e, e, e, e));
  // Put back to solid so that a dashed border doesn't carry over to whatever is drawn next with
  // this pen.
  c->Pen()->SetStyle(ui::psSolid);
  return true;
}

int32_t TScanDrawGrid::DrawTextPreview(TScanItem& item, const TRect& rect) {
  sItemView* view = item.View.get();
  if (!view) return 1;
  // The file is read on the first paint and the lines stay with the view. An empty result is kept
  // too, so an unreadable file is not opened again at each repaint.
  if (!view->InfoTexts) {
    view->InfoTexts = std::make_unique<std::vector<UnicodeString>>(ReadPreviewLines(item.CacheFile4Analysis(false)));
  }
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  const int32_t needed = rect.Top + kPreviewBox[i][1];
  // At size 2 the box needs 90 pixels: from top 100 to bottom 160 there are 60, so the result is
  // -30.
  if (rect.Bottom < needed) return rect.Bottom - needed;
  TRect box = rect;
  box.Bottom = needed;
  ui::TCanvas* c = Canvas();
  c->Brush()->SetColor(0xEEEEEE);
  c->FillRect(box);
  c->Font()->SetName(u"Consolas");
  c->Font()->SetSize(8);
  c->Font()->SetStyle(0);
  c->Font()->SetColor(0x4D55C2);
  c->Brush()->SetStyle(ui::bsClear);
  const auto& lines = *view->InfoTexts;
  // Lines are 15 pixels apart, and a box 90 high takes up to seven starts, 0 to 90. TextRect cuts
  // off what passes the edge.
  for (size_t j = 0; j < lines.size() && box.Top + 15 * int32_t(j) <= box.Bottom; ++j)
    c->TextRect(box, box.Left + 2, box.Top + 15 * int32_t(j), lines[j]);
  c->DrawEdge(box, ui::BDR_SUNKENINNER, ui::BF_RECT);
  return 0;
}

void TScanDrawGrid::DrawSearchingAnimation() {
  ui::TCanvas* c = Canvas();
  // The cell's place is asked for anew, and with no width there is nothing to draw on.
  TRect cell = CellRect(1, 1);
  if (cell.Width() <= 0) return;
  c->Brush()->SetColor(ThemeValues.ColorCellBack);
  c->FillRect(cell);
  int32_t status = ScanStatus();
  // Other statuses leave the cell cleared, which also wipes the last frame.
  if (!(status < 5 || status == 6)) return;
  const int32_t i = std::clamp(CellSizeIndex, 0, 4);
  UnicodeString text = LangText(11260);
  UseFont(&ThemeValues.MessageFont, kCellLayout[i].FontDelta, true);
  ui::TImageList* frames = ThemeValues.ProgressCellFrames.get();
  const int32_t frameH = frames && frames->Count() > 0 ? frames->Height() : 0;
  ui::TSize ext = c->TextExtent(text);
  // The free height is split into three equal gaps. In a row of 200 with a frame of 60 and text of
  // 20 each is 40, so the frame starts at 40 and the text at 140. Without frames the frame height
  // is 0.
  const int32_t slack = (RowHeights(1) - ext.cy - frameH) / 3;
  if (frames && frames->Count() > 0) {
    // The tick is held at 0 or above when it comes from the timer, and the modulo makes the frames
    // repeat: with 8 frames, tick 19 shows frame 3.
    int32_t ticks = animTimer_ ? std::max(0, animTimer_->TickCounter()) : AnimationTicks;
    frames->Draw(c, cell.Left + ((ColWidths(1) - frames->Width()) >> 1), cell.Top + slack, ticks % frames->Count());
  }
  c->Brush()->SetStyle(ui::bsClear);
  c->TextOut(cell.Left + ((ColWidths(1) - ext.cx) >> 1), cell.Top + 2 * slack + frameH, text);
}
