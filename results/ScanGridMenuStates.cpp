// What the popup menu shows and allows, decided each time it opens from the cell under the
// mouse, the search's criteria and the selection. Enabled states change only on an item cell;
// elsewhere they keep their last state. Every test reads the selection, never the whole grid,
// so opening stays fast on large results.
#include "foundation/Lang.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "ui/Menus.h"

namespace {
bool On(int32_t criterion) { return criterion != -1; }
bool IsFolderItem(const TScanItem* i) { return i && i->Card && i->Card->FF == 0x8000; }
}  // namespace

// The criteria's derived flag that allows sub-group highlighting: the one set in the mode of
// identical files (the duplicate-folders search's flag).
bool TScanDrawGrid::SubGroupHighlightAllowed() const { return Scan && Scan->Criteria.bFolderSearchAvailable; }

void TScanDrawGrid::ContextPopupAt(ui::TPoint pos, bool& handled) {
  (void)handled;
  int col = -1, row = -1;
  MouseToCell(pos.X, pos.Y, col, row);
  MouseCell = {col, row};
  UpdateMenuStates(col, row);
}

void TScanDrawGrid::UpdateMenuStates(int32_t col, int32_t row) {
  if (!menu_) return;
  sGridMenu& m = *menu_;
  SyncMenuMarks();
  const bool c = col != 0 && row != 0;
  TScanItem* item = c ? GetCellItem(row, col) : nullptr;
  static const sCriteria kNone{};
  const sCriteria& cr = Scan ? Scan->Criteria : kNone;
  const int32_t mode = cr.Mode;
  const bool searchFiles = Scan && Scan->Params.SearchFilesMode;
  const bool oneItemGroups = Scan && Scan->Params.DisplayGroupsWith1Item;
  const bool image = cr.Images, video = cr.Videos, audio = cr.Audios;
  const bool imageMeta = image && (On(cr.ImageSameDeviceName) || On(cr.ImageSameDay) || !cr.ImageSamePeriod.IsOff() ||
                                   !cr.ImageSamePositionGPS.IsOff());
  const bool audioTags = audio && (On(cr.AudioSameYear) || On(cr.AudioSameTitle) || On(cr.AudioSameAlbum) ||
                                   On(cr.AudioSameArtist) || On(cr.AudioSameGenre) || On(cr.AudioSameComment));
  const bool content = cr.bCompareContent;

  // ---- visibility
  m.Open->SetVisible(c);
  m.Viewer->SetVisible(c && mode != 0);
  m.Player->SetVisible(item && item->Card && item->Card->FT == FT_AUDIO);
  for (ui::TMenuItem* e : {m.Explorer, m.Properties, m.Locate, m.Rename, m.DeleteEmpty, m.Selection, m.SelDelete,
                           m.CopyTo, m.Select, m.ShowHidden, m.Order, m.Sep1, m.Sep2, m.Sep3})
    e->SetVisible(c);
  m.DeleteOne->SetVisible(false);
  m.Searched->SetVisible(c && searchFiles);
  m.Highlight->SetVisible(c && SubGroupHighlightAllowed());
  m.SetMaster->SetVisible(c && content);
  m.Unique->SetVisible(c && !(mode == 2 && oneItemGroups));
  m.Degree->SetVisible(c && cr.bSimilarityDegree);
  m.Similarity->SetVisible(c && mode != 0);
  m.ForceNotSimilar->SetVisible(c && mode == 1);
  m.CancelForce->SetVisible(c && mode != 0);
  m.HighlightMode[8]->SetVisible(c && (image || video));
  for (int k : {9, 10, 11, 12}) m.HighlightMode[size_t(k)]->SetVisible(c && (video || audio));
  m.ItemCriterion[6]->SetVisible(c && mode != 0);
  m.ItemCriterion[7]->SetVisible(c && (image || video));
  for (int k : {8, 9, 10}) m.ItemCriterion[size_t(k)]->SetVisible(c && (video || audio));
  for (int k : {11, 17}) m.ItemCriterion[size_t(k)]->SetVisible(c && imageMeta);
  for (int k : {12, 13, 14, 15, 16}) m.ItemCriterion[size_t(k)]->SetVisible(c && audioTags);
  m.GroupCriterion[1]->SetVisible(c);
  m.GroupCriterion[4]->SetVisible(c && mode != 0);
  m.GroupCriterion[2]->SetVisible(c && content);
  m.GroupCriterion[3]->SetVisible(c && content);
  m.GroupCriterion[6]->SetVisible(c && (image || video));
  m.GroupCriterion[7]->SetVisible(c && (On(cr.ImageSameDay) || !cr.ImageSamePeriod.IsOff()));
  m.GroupCriterion[13]->SetVisible(c && imageMeta);
  for (int k : {8, 9, 10, 11, 12}) m.GroupCriterion[size_t(k)]->SetVisible(c && audioTags);
  m.Panel->SetVisible(col == 0 && row != 0);
  m.Panel->SetCaption(LangText(ColWidths(0) == 10 ? 11352 : 11350));

  if (!c) return;
  // ---- enabled states, on an item cell only
  m.Open->SetEnabled(item && !IsFolderItem(item));
  for (ui::TMenuItem* e : {m.Viewer, m.Explorer, m.Properties, m.DeleteOne, m.Rename}) e->SetEnabled(item != nullptr);
  m.SetMaster->SetEnabled(item && item->View && item->View->Status <= 1 && col >= 2);
  m.Selection->SetEnabled(!Selection.empty());
  m.HighlightSelection->SetEnabled(!Selection.empty());
  m.HighlightMode[7]->SetEnabled(mode == 1 || (mode == 0 && !cr.SameContent) ||
                                 (mode == 2 && (cr.Images || cr.Videos || cr.Audios)));
  // One walk over the shown groups' items (the selection lies among them), which stops once
  // every answer is known: memory, not arithmetic, is what it costs on large results.
  bool single = false, masterSelected = false, remotePresent = false, folderPresent = false;
  // sItemView::IsHidden, with the option read once.
  const bool autoHide = AutoHideEmptyGroups.load(std::memory_order_relaxed);
  if (!Selection.empty())
    for (const TGroupItems* g : *ShownGroups) {
      int32_t n = 0;
      bool first = true;
      for (const TScanItem* i : g->Items) {
        const sItemView* v = i->View.get();
        const bool selected = v && v->Selected;
        if (first && selected) masterSelected = true;
        first = false;
        if (!selected) continue;
        if (!(v->Hidden || (autoHide && (v->Status == 3 || v->Status == 4)))) ++n;
        if (v->Status <= 1) {
          if (i->DeviceOrigin || i->ArchiveOrigin) remotePresent = true;
          if (IsFolderItem(i)) folderPresent = true;
        }
      }
      if (n == 1) single = true;
      if (single && masterSelected && remotePresent && folderPresent) break;
    }
  m.ForceNotSimilar->SetEnabled(!single);
  m.CancelForce->SetEnabled(Selection.size() == 2 && Scan && Scan->ForceSimilarity &&
                            Scan->ForceSimilarity->Contains(*Selection[0], *Selection[1]));
  m.Unique->SetEnabled(Scan && Scan->IsScanOver(true));
  m.Replace->SetEnabled(content && !masterSelected && !remotePresent);
  m.ReplaceHard->SetEnabled(!folderPresent);
}
