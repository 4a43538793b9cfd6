// The grid's popup menu (built once; captions by text number with the shortcut written after
// them, set again on every language change) and its keyboard map.
#include <algorithm>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/Sound.h"
#include "results/ScanGrid.h"
#include "results/ScanGridMenu.h"
#include "results/Viewer.h"
#include "scan/GroupItems.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "startup/FormZezer.h"
#include "ui/Menus.h"

namespace {
// Gives the results grid one set of commands that can be started by mouse or by key.
// BuildPopupMenu creates the entries, files the radio entries under their criterion or mode code,
// and installs the key and context handlers. Item actions from both sides meet in RunItemAction,
// while ordering, highlighting and most selection commands call the grid's methods directly.
// SyncMenuMarks copies the state held in Marks onto the entries, and SetMenuCaptions runs the
// stored caption functions again. The shortcut in a caption is plain text, so changing a key means
// changing both the caption and GridKeyDown.
const char16_t* const kSrc = u"ScanGridMenu.cpp";

using CaptionFn = std::function<UnicodeString()>;
// Returns a function instead of a string, so the language text is looked up at each call and a
// later language change is picked up. The shortcut is copied into the closure and stays
// untranslated: MenuText(11213, u"  [F10]") yields the current text 11213 followed by "  [F10]".
CaptionFn MenuText(int32_t id, const char16_t* shortcut = u"") {
  const UnicodeString s = shortcut;
  return [id, s] { return LangText(id) + s; };
}
// Separators get a caption function too, so they go through the same add helper and caption list
// as real entries; the dash simply comes back unchanged at each refresh.
CaptionFn Line() {
  return [] { return UnicodeString(u"-"); };
}

// The item criteria of the "Duplicates" sub-menu, in menu order, and the group criteria.
struct sCriterion {
  // Code is both the argument of the order command and the slot in the menu's criterion array.
  // Text is a language text number, where 0 in the group table means that the caption is borrowed
  // from an item entry.
  int32_t Code, Text;
  const char16_t* Shortcut;
};
// Row order is menu order and independent of the codes. Codes 1 to 17 each appear once and must
// keep doing so: SyncMenuMarks walks the slots from 1 without a null test, so a code without a row
// would leave it an entry that was never created.
const sCriterion kItemCriteria[] = {
    {4, 11130, u"  [Ctrl+S]"}, {3, 11131, u"  [Ctrl+D]"}, {5, 11136, u"  [Ctrl+E]"}, {1, 11133, u"  [Ctrl+J]"},
    {2, 11134, u"  [Ctrl+K]"}, {7, 11135, u"  [Ctrl+R]"}, {10, 11129, u""},          {6, 11132, u"  [Ctrl+Q]"},
    {8, 11138, u""},           {9, 11139, u""},           {11, 11149, u""},          {17, 11148, u""},
    {12, 11145, u""},          {13, 11146, u""},          {14, 11147, u""},          {15, 11151, u""},
    {16, 11150, u""},
};
// Codes 1 to 13 each appear once, for the same reason as in the item table. The rows with text 0
// run 7, 13, 8 to 12, which maps to item codes 11, 17, 12 to 16, the order those captions have in
// the item sub-menu.
const sCriterion kGroupCriteria[] = {
    {1, 11140, u"  [Ctrl+Shift+Q]"}, {2, 11141, u"  [Ctrl+Shift+V]"}, {3, 11142, u"  [Ctrl+Shift+S]"},
    {5, 11128, u"  [Ctrl+Shift+K]"}, {4, 11144, u"  [Ctrl+Shift+E]"}, {6, 11135, u"  [Ctrl+Shift+R]"},
    {7, 0, u""},                     {13, 0, u""},                     {8, 0, u""},
    {9, 0, u""},                     {10, 0, u""},                     {11, 0, u""},
    {12, 0, u""},
};
// Group criteria 7 to 13 carry the captions of item criteria 11 to 17.
int32_t ItemCodeOfGroupCaption(int32_t groupCode) { return groupCode + 4; }

// One row of the highlight sub-menu. Code 0 marks a separator and carries a null Caption, so the
// code has to be tested before the caption is called.
struct sHighlightMode {
  int32_t Code;
  std::function<UnicodeString()> Caption;
};

}  // namespace

// Turns an action into the name used by the key trace and the log. The action's numeric value
// indexes the table, so the names must stand in the order of the enumeration, and Count itself is
// not a valid argument.
const char16_t* ItemActionName(eItemAction a) {
  static const char16_t* const kNames[] = {
      u"OpenItem",           u"Viewer",           u"InternalPlayer",      u"OpenFileLocation",   u"Properties",
      u"RenameItem",         u"DeleteItems",      u"LocateItem",          u"DeleteEmptyFolders", u"DefineAsMaster",
      u"TogglePanel",        u"RefreshDisplay",   u"FullScreen",          u"OpenSelection",      u"DeleteSelected",
      u"DeleteFoldersOfSelected", u"CopySelected", u"CopyToSubFolders",   u"CopyToDesktop",      u"MoveSelected",
      u"MoveToSubFolders",   u"MoveToDesktop",    u"MoveToStorage",       u"ReplaceBySymbolicLinks",
      u"ReplaceByHardLinks", u"ReplaceByShortcuts", u"PreviousSelectedItem", u"NextSelectedItem",
      u"PreviousSelectedGroup", u"NextSelectedGroup", u"ForceAsNotSimilar", u"CancelForceAsNotSimilar",
      u"DefineNewMasters",   u"CopyPathsToClipboard", u"Blacklist",       u"SelectionRules",     u"PlaySelectedAudio",
      u"ViewSelected"};
  // Stops the build when an action is added without a name. It compares the number of entries, not
  // their order, so a swapped pair would still compile and report the wrong name.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(eItemAction::Count));
  return kNames[size_t(a)];
}

// Dereferences menu_ without a test, so BuildPopupMenu must have run first.
sGridMenu& TScanDrawGrid::GridMenu() { return *menu_; }

// Builds the tree from the top down, since each sub-menu entry needs its parent to exist. The
// marks are set once all slots are filled, and the handlers are attached last.
void TScanDrawGrid::BuildPopupMenu() {
  menu_ = std::make_unique<sGridMenu>();
  sGridMenu& m = *menu_;
  m.Menu = new ui::TPopupMenu(this);
  // Automatic hotkeys in VCL-style menus insert accelerator marks into captions; switched off, the
  // captions stay exactly as the caption functions compose them.
  m.Menu->SetAutoHotkeys(false);
  if (fFormZezer && fFormZezer->ilPopupMenuGrid) m.Menu->SetImages(fFormZezer->ilPopupMenuGrid);
  // Creates one entry. A null parent puts it at the top level, image -1 leaves it without a
  // picture, and a null click is passed for separators and for entries that just open a sub-menu.
  auto add = [&](ui::TMenuItem* parent, CaptionFn caption, int image, std::function<void()> click) {
    auto* item = new ui::TMenuItem(m.Menu);
    item->SetImageIndex(image);
    if (click) item->OnClick = [click](ui::TObject*) { click(); };
    (parent ? parent : m.Menu->Items())->Add(item);
    item->SetCaption(caption());
    // The function is moved into the list only after it has supplied the first caption, because a
    // moved-from function can't be relied on. The list keeps creation order, which SetMenuCaptions
    // depends on.
    m.Captions.emplace_back(item, std::move(caption));
    return item;
  };
  // The returned closure holds copies of the grid pointer and the action, so it remains valid
  // after this helper goes out of scope at the end of BuildPopupMenu.
  auto act = [this](eItemAction a) { return [this, a] { RunItemAction(a); }; };
  // The group number keeps independent choices in one sub-menu apart: criteria are in group 1 and
  // the ascending/descending pair in group 2, so checking a direction leaves the criterion's mark
  // alone.
  auto radio = [](ui::TMenuItem* item, uint8_t group) {
    item->SetRadioItem(true);
    item->SetGroupIndex(group);
    return item;
  };

  // ---- top level
  m.Open = add(nullptr, MenuText(11200), 29, act(eItemAction::OpenMouseItem));
  m.Viewer = add(nullptr, MenuText(11213, u"  [F10]"), 42, act(eItemAction::Viewer));
  m.Player = add(nullptr, MenuText(11217, u"  [P]"), 55, act(eItemAction::InternalPlayer));
  m.Explorer = add(nullptr, MenuText(11201), 40, act(eItemAction::OpenFileLocation));
  m.Properties = add(nullptr, MenuText(11202), 39, act(eItemAction::Properties));
  m.Sep1 = add(nullptr, Line(), -1, nullptr);
  m.Rename = add(nullptr, MenuText(11205), 25, act(eItemAction::RenameMouseItem));
  m.DeleteOne = add(nullptr, MenuText(11206), 20, act(eItemAction::DeleteMouseItem));
  m.Locate = add(nullptr, MenuText(11219, u"  [Ctrl+F]"), 24, act(eItemAction::LocateDuplicate));
  m.DeleteEmpty = add(nullptr, MenuText(11510), 22, act(eItemAction::DeleteEmptyFolders));
  m.SetMaster = add(nullptr, MenuText(11203), 41, act(eItemAction::DefineAsMaster));
  m.Sep2 = add(nullptr, Line(), -1, nullptr);
  m.Selection = add(nullptr, MenuText(11220), 26, nullptr);
  m.Select = add(nullptr, MenuText(11400), 27, nullptr);
  m.Highlight = add(nullptr, MenuText(11540), 14, nullptr);
  m.Order = add(nullptr, MenuText(11120), 23, nullptr);
  m.Sep3 = add(nullptr, Line(), -1, nullptr);
  // The caption depends on the width of column 0: 10 gives text 11352, any other width 11350. It
  // is evaluated when captions are set, so a change of width shows up in the menu at the next
  // SetMenuCaptions.
  m.Panel = add(nullptr, [this] { return LangText(ColWidths(0) == 10 ? 11352 : 11350); }, 54,
                act(eItemAction::TogglePanel));
  // This entry and the next start without a picture; SyncMenuMarks gives each one of two images
  // according to its state.
  m.Degree = add(nullptr, MenuText(11521, u"  [F2]"), -1, [this] { ToggleSimilarityDegree(); });
  m.Unique = add(nullptr, MenuText(11446, u"  [F3]"), -1, [this] { ToggleUniqueFiles(); });
  m.ShowHidden = add(nullptr, MenuText(11440, u"  [F4]"), 34, [this] { ShowAllHidden(); });
  m.Refresh = add(nullptr, MenuText(11209, u"  [F5]"), 38, act(eItemAction::Refresh));
  m.FullScreen = add(nullptr, MenuText(11208, u"  [F11]"), 16, act(eItemAction::FullScreen));

  // ---- Selection
  ui::TMenuItem* s = m.Selection;
  m.SelOpen = add(s, MenuText(11015, u"  [Ctrl+O]"), 29, act(eItemAction::OpenSelection));
  m.SelDelete = add(s, MenuText(11250), 20, nullptr);
  m.SelDeleteFiles = add(m.SelDelete, MenuText(11251, u"  [DEL]"), 21, act(eItemAction::DeleteSelected));
  m.SelDeleteFolders = add(m.SelDelete, MenuText(11252), 22, act(eItemAction::DeleteFoldersOfSelected));
  m.CopyTo = add(s, MenuText(11231), 30, nullptr);
  add(m.CopyTo, MenuText(11232, u"  [Ctrl+C]"), 56, act(eItemAction::CopyToFolder));
  add(m.CopyTo, MenuText(11234), 58, act(eItemAction::CopyToSeparateFolders));
  add(m.CopyTo, MenuText(11235), 59, act(eItemAction::CopyToDesktop));
  m.MoveTo = add(s, MenuText(11230), 31, nullptr);
  add(m.MoveTo, MenuText(11232, u"  [Ctrl+M]"), 56, act(eItemAction::MoveToFolder));
  add(m.MoveTo, MenuText(11234), 58, act(eItemAction::MoveToSeparateFolders));
  add(m.MoveTo, MenuText(11235), 59, act(eItemAction::MoveToDesktop));
  add(m.MoveTo, MenuText(11233, u"  [Ctrl+Shift+M]"), 57, act(eItemAction::MoveToStorage));
  m.Replace = add(s, MenuText(11480), 19, nullptr);
  m.ReplaceSym = add(m.Replace, MenuText(11482), -1, act(eItemAction::ReplaceBySymbolicLinks));
  m.ReplaceHard = add(m.Replace, MenuText(11484), -1, act(eItemAction::ReplaceByHardLinks));
  m.ReplaceShortcut = add(m.Replace, MenuText(11486), -1, act(eItemAction::ReplaceByShortcuts));
  m.GoTo = add(s, MenuText(11410), 18, nullptr);
  add(m.GoTo, MenuText(11413, u"  [Ctrl+P]"), 62, act(eItemAction::PreviousSelectedItem));
  add(m.GoTo, MenuText(11412, u"  [Ctrl+N]"), 63, act(eItemAction::NextSelectedItem));
  add(m.GoTo, MenuText(11415, u"  [Ctrl+Shift+P]"), 64, act(eItemAction::PreviousSelectedGroup));
  add(m.GoTo, MenuText(11414, u"  [Ctrl+Shift+N]"), 65, act(eItemAction::NextSelectedGroup));
  m.Similarity = add(s, MenuText(11520), 17, nullptr);
  m.ForceNotSimilar = add(m.Similarity, MenuText(11522, u"  [Ctrl+T]"), -1, act(eItemAction::ForceAsNotSimilar));
  // Inserts the quoted caption of the entry above into text 11523. Both texts are fetched in the
  // same call, so they can't end up in different languages.
  m.CancelForce = add(m.Similarity, [] { return LangTextP(11523, u"\"" + LangText(11522) + u"\""); }, -1,
                      act(eItemAction::CancelForceAsNotSimilar));
  m.NewMasters = add(s, MenuText(11204), 41, act(eItemAction::DefineNewMasters));
  add(s, Line(), -1, nullptr);
  m.CopyPaths = add(s, MenuText(11207, u"  [Ctrl+Z]"), 53, act(eItemAction::CopyPathsToClipboard));
  m.Export = add(s, MenuText(11218), 28, nullptr);
  // Format names are not translated. Their position is the number handed to ExportMenu, for
  // example 2 for XML, so reordering them changes what each entry exports.
  const char16_t* formats[4] = {u"CSV\u2026", u"HTML\u2026", u"XML\u2026", u"JSON\u2026"};
  for (int f = 0; f < 4; ++f) {
    const UnicodeString caption = formats[f];
    add(m.Export, [caption] { return caption; }, -1, [this, f] { ExportMenu(f); });
  }
  m.Hide = add(s, MenuText(11420), 35, nullptr);
  add(m.Hide, MenuText(11251, u"  [Ctrl+H]"), -1, [this] { HideSelectedItems(); });
  add(m.Hide, MenuText(11421, u"  [Ctrl+Shift+H]"), -1, [this] { HideSelectedGroups(); });
  m.Blacklist = add(s, MenuText(11560), 66, act(eItemAction::Blacklist));

  // ---- Select
  ui::TMenuItem* sel = m.Select;
  m.SelectRules = add(sel, MenuText(11403, u"  [Shift+S]"), 49, act(eItemAction::SelectionRules));
  m.AllExceptFirst = add(sel, MenuText(11226, u"  [Ctrl+W]"), 48, [this] { SelectAllExceptFirst(); });
  m.EntireGroups = add(sel, MenuText(11227, u"  [Ctrl+Shift+A]"), 50, [this] { SelectEntireGroups(); });
  m.Searched = add(sel, MenuText(11405), 52, [this] { SelectSearchedFiles(); });
  m.Faulty = add(sel, MenuText(11404), 51, [this] { SelectFaultyItems(); });
  m.Highlighting = add(sel, MenuText(11546), 14, nullptr);
  // The number serves as caption parameter, picture index, tag and command argument at once. Only
  // 0 to 9 have a digit key: entry 3 ends in " [Ctrl+3]", while 10 and 11 show no shortcut.
  for (int n = 0; n < 12; ++n) {
    const UnicodeString key = n <= 9 ? u" [Ctrl+" + IntToStr(n) + u"]" : UnicodeString();
    ui::TMenuItem* c = add(m.Highlighting, [n, key] { return LangTextP(11544, IntToStr(n)) + key; }, n,
                           [this, n] { SelectHighlighted(n); });
    c->SetTag(n);
  }
  add(m.Highlighting, Line(), -1, nullptr);
  // Passes -1 in place of a highlight number from 0 to 11, as the Ctrl+* key does.
  add(m.Highlighting, MenuText(11548, u" [Ctrl+*]"), 12, [this] { SelectHighlighted(-1); });
  add(sel, Line(), -1, nullptr);
  m.SelectAll = add(sel, MenuText(11221, u"  [Ctrl+A]"), 43, [this] { SelectAllCommand(); });
  m.UnselectAll = add(sel, MenuText(11225, u"  [Ctrl+U]"), 44, [this] { ClearSelectionCommand(); });
  // MouseCell is read when the entry is clicked, not when the menu is built, so the command
  // applies to the cell current at that moment. The line entry below works the same way.
  m.ReverseColumn = add(sel, MenuText(11222), 45, [this] { ReverseColumn(MouseCell.X); });
  m.ReverseLine = add(sel, MenuText(11223), 46, [this] { ReverseLine(MouseCell.Y); });
  m.ReverseAll = add(sel, MenuText(11224, u"  [Ctrl+I]"), 47, [this] { InvertSelection(); });

  // ---- Highlight subgroups
  ui::TMenuItem* h = m.Highlight;
  // Listed in menu order, with codes 1 to 12 each present once. A code is the slot in
  // HighlightMode and also the bit number in Marks.HighlightModes. Code 6 has no text of its own
  // and joins the captions of codes 2 and 5.
  const std::vector<sHighlightMode> modes = {
      {1, MenuText(10570)},
      {2, MenuText(10562)},
      {5, MenuText(10564)},
      {6, [] { return LangText(10562) + u" + " + LangText(10564); }},
      {3, MenuText(10566)},
      {4, MenuText(10568)},
      {0, nullptr},
      {7, MenuText(10534)},
      {8, MenuText(10514)},
      {9, MenuText(10630)},
      {10, MenuText(10632)},
      {11, [] { return LangText(10628) + u" | " + LangText(10626); }},
      {12, MenuText(10634)},
  };
  for (const sHighlightMode& mode : modes) {
    // Has to come before any use of the caption: calling the null function of a separator row
    // would throw.
    if (mode.Code == 0) {
      add(h, Line(), -1, nullptr);
      continue;
    }
    // A copy for the closure to hold. The row belongs to a local vector that is gone when this
    // method returns, long before the entry is clicked.
    const int32_t code = mode.Code;
    m.HighlightMode[size_t(code)] = radio(add(h, mode.Caption, -1, [this, code] { SetHighlight(code, 0); }), 1);
  }
  add(h, Line(), -1, nullptr);
  // Both a radio entry of the mode group and the parent of twelve numbered entries. Those call
  // SetHighlight with 13, the code after the twelve modes, plus their number, just as the digit
  // keys do without Ctrl.
  m.HighlightSelection = radio(add(h, MenuText(11220), -1, nullptr), 1);
  for (int n = 0; n < 12; ++n) {
    const UnicodeString key = n <= 9 ? u" [" + IntToStr(n) + u"]" : UnicodeString();
    add(m.HighlightSelection, [n, key] { return LangTextP(11544, IntToStr(n)) + key; }, n,
        [this, n] { SetHighlight(13, n); });
  }
  add(h, Line(), -1, nullptr);
  m.HighlightGroup = add(h, MenuText(11542, u" [*]"), 13, [this] { HighlightGroups(); });
  m.HighlightCancel = add(h, MenuText(124, u" [/]"), 15, [this] { SetHighlight(0, 0); });

  // ---- Order
  m.OrderItems = add(m.Order, MenuText(11121), 60, nullptr);
  for (const sCriterion& c : kItemCriteria) {
    // Criterion 11 is the exception in the table: its caption adds text 15950 in brackets, so the
    // row's own text and shortcut are not used.
    CaptionFn caption = c.Code == 11 ? CaptionFn([] { return LangText(11149) + u" (" + LangText(15950) + u")"; })
                                   : MenuText(c.Text, c.Shortcut);
    const int32_t code = c.Code;
    // Filed by code, not by position, so the first row, code 4, lands in slot 4 and can be found
    // from Marks.ItemCriterion.
    m.ItemCriterion[size_t(code)] = radio(add(m.OrderItems, caption, -1, [this, code] { SelectItemOrder(code); }), 1);
  }
  add(m.OrderItems, Line(), -1, nullptr);
  m.ItemReverse = add(m.OrderItems, MenuText(11137, u"  [Ctrl+X]"), -1, [this] { ReverseItemOrder(); });
  add(m.OrderItems, Line(), -1, nullptr);
  m.ItemAscending = radio(add(m.OrderItems, MenuText(12210, u"  [Ctrl+ +]"), -1, [this] { SetItemOrderAscending(); }), 2);
  m.ItemDescending = radio(add(m.OrderItems, MenuText(12212, u"  [Ctrl+ -]"), -1, [this] { SetItemOrderDescending(); }), 2);
  m.OrderGroups = add(m.Order, MenuText(11122), 61, nullptr);
  for (const sCriterion& c : kGroupCriteria) {
    const int32_t code = c.Code;
    CaptionFn caption;
    // Rows with a text number build their caption as the item entries do; the others take it from
    // an entry that already exists.
    if (c.Text != 0) {
      caption = MenuText(c.Text, c.Shortcut);
    } else {
      // Copied from the item entry whenever the captions are set.
      sGridMenu* menu = menu_.get();
      const int32_t itemCode = ItemCodeOfGroupCaption(code);
      // Reads the item entry's caption at call time, so group criterion 7 shows whatever item
      // criterion 11 shows, including the bracketed addition. This works because the item entries
      // were created in the loop further up; building the group sub-menu first would dereference
      // an empty slot here.
      caption = [menu, itemCode] { return menu->ItemCriterion[size_t(itemCode)]->Caption(); };
    }
    m.GroupCriterion[size_t(code)] = radio(add(m.OrderGroups, caption, -1, [this, code] { SelectGroupOrder(code); }), 1);
  }
  add(m.OrderGroups, Line(), -1, nullptr);
  m.GroupAscending =
      radio(add(m.OrderGroups, MenuText(12210, u"  [Ctrl+Shift+ +]"), -1, [this] { SetGroupOrderAscending(); }), 2);
  m.GroupDescending =
      radio(add(m.OrderGroups, MenuText(12212, u"  [Ctrl+Shift+ -]"), -1, [this] { SetGroupOrderDescending(); }), 2);

  // Must follow the last radio entry, since it touches each criterion and mode slot as well as the
  // direction pairs.
  SyncMenuMarks();
  SetPopupMenu(m.Menu);
  OnContextPopup = [this](ui::TObject*, ui::TPoint pos, bool& handled) { ContextPopupAt(pos, handled); };
  // Setting the key to 0 is the VCL way of telling the control that the key has been used. Keys
  // that GridKeyDown declines pass through unchanged.
  OnKeyDown = [this](ui::TObject*, uint16_t& key, ui::TShiftState shift) {
    if (GridKeyDown(key, shift)) key = 0;
  };
}

// Applies the theme even when no menu exists yet, then writes the captions anew. Checks, pictures
// and click handlers of the entries are left as they are.
void TScanDrawGrid::SetMenuCaptions() {
  ApplyTheme();
  if (!menu_) return;
  // In creation order, so a copied caption follows its source.
  for (auto& [item, caption] : menu_->Captions) item->SetCaption(caption());
}

// Copies one way, from Marks to the menu, and does nothing before the menu is built. Code that
// changes Marks has to call this for the change to be visible.
void TScanDrawGrid::SyncMenuMarks() {
  if (!menu_) return;
  sGridMenu& m = *menu_;
  // Starts at 1 because criterion codes do; slot 0 is never given an entry. The same holds for the
  // group and highlight arrays.
  for (size_t k = 1; k < m.ItemCriterion.size(); ++k) m.ItemCriterion[k]->SetChecked(int32_t(k) == Marks.ItemCriterion);
  for (size_t k = 1; k < m.GroupCriterion.size(); ++k)
    m.GroupCriterion[k]->SetChecked(int32_t(k) == Marks.GroupCriterion);
  // One flag drives both entries of a pair, so exactly one of ascending and descending is marked.
  m.ItemAscending->SetChecked(Marks.ItemAscending);
  m.ItemDescending->SetChecked(!Marks.ItemAscending);
  m.GroupAscending->SetChecked(Marks.GroupAscending);
  m.GroupDescending->SetChecked(!Marks.GroupAscending);
  // Modes are kept as bits, one per code. With a value of 32, shifting right by 5 leaves 1, so the
  // entry of mode 5 is checked, while the shift by 4 leaves 2, whose lowest bit is 0.
  for (size_t k = 1; k < m.HighlightMode.size(); ++k)
    m.HighlightMode[k]->SetChecked((Marks.HighlightModes >> k) & 1);
  m.HighlightSelection->SetChecked(Marks.HighlightSelection);
  m.Unique->SetChecked(Marks.UniqueFiles);
  m.Unique->SetImageIndex(Marks.UniqueFiles ? 36 : 37);
  m.Degree->SetChecked(Marks.SimilarityDegree);
  m.Degree->SetImageIndex(Marks.SimilarityDegree ? 32 : 33);
}

// Shared by the menu entry and Ctrl+A so that both take the same steps. The follow-up calls come
// after SelectAll because they deal with the new selection, and the group update is skipped when
// there is no scan.
void TScanDrawGrid::SelectAllCommand() {
  SelectAll();
  AfterSelectionChange();
  if (Scan) Scan->ApplyGroupUpdates(nullptr);
}

// ---- item actions

void TScanDrawGrid::RunItemAction(eItemAction action) {
  // An installed hook replaces the action completely: nothing in the switch runs, including its
  // checks on the size of the selection.
  if (ItemActionHook) {
    ItemActionHook(action);
    return;
  }
  // Each handled action returns from its case, so reaching the code below the switch means that no
  // case matched.
  switch (action) {
    // The file operations of the grid's file jobs.
    case eItemAction::DeleteMouseItem: DeleteMouseItem(); return;
    case eItemAction::DeleteEmptyFolders: DeleteEmptyFolders(); return;
    case eItemAction::DeleteSelected: DeleteSelected(true, true); return;
    case eItemAction::DeleteFoldersOfSelected: DeleteFoldersOfSelected(); return;
    case eItemAction::CopyToFolder: CopyToFolder(); return;
    case eItemAction::CopyToSeparateFolders: CopyToSeparateFolders(); return;
    case eItemAction::MoveToSeparateFolders: MoveToSeparateFolders(); return;
    case eItemAction::CopyToDesktop: CopyToDesktop(); return;
    case eItemAction::MoveToFolder: MoveToFolder(); return;
    case eItemAction::MoveToDesktop: MoveToDesktop(); return;
    case eItemAction::MoveToStorage: MoveToStorageFolder(); return;
    // The argument picks the kind of link: 0 symbolic, 1 hard, 2 shortcut.
    case eItemAction::ReplaceBySymbolicLinks: ReplaceSelectedByLinks(0); return;
    case eItemAction::ReplaceByHardLinks: ReplaceSelectedByLinks(1); return;
    case eItemAction::ReplaceByShortcuts: ReplaceSelectedByLinks(2); return;
    case eItemAction::Blacklist: BlacklistSelected(); return;
    // The desktop, navigation and display.
    case eItemAction::OpenMouseItem:
      // Shift counts as held if either of the two key queries says so, and the result is passed on
      // with the item.
      OpenItem(MouseItem(), ui::IsVirtualKeyDown(ui::VK_SHIFT) || IsKeyDown(ui::VK_SHIFT));
      return;
    case eItemAction::OpenSelection: OpenSelection(); return;
    case eItemAction::OpenFileLocation: ShowItemLocation(MouseItem()); return;
    case eItemAction::Properties: ShowItemProperties(MouseItem()); return;
    case eItemAction::RenameMouseItem: RenameItem(MouseItem()); return;
    case eItemAction::DefineAsMaster: DefineAsMaster(MouseItem()); return;
    case eItemAction::DefineNewMasters: DefineNewMasters(); return;
    case eItemAction::CopyPathsToClipboard: CopyPathsToClipboard(); return;
    // The first argument is the direction, true for next; the second is true when stepping by
    // group instead of by item.
    case eItemAction::NextSelectedItem: GoToSelected(true, false); return;
    case eItemAction::PreviousSelectedItem: GoToSelected(false, false); return;
    case eItemAction::NextSelectedGroup: GoToSelected(true, true); return;
    case eItemAction::PreviousSelectedGroup: GoToSelected(false, true); return;
    case eItemAction::ForceAsNotSimilar: ForceAsNotSimilar(); return;
    case eItemAction::CancelForceAsNotSimilar: CancelForceAsNotSimilar(); return;
    case eItemAction::LocateDuplicate: LocateDuplicate(); return;
    case eItemAction::InternalPlayer: InternalPlayer(MouseItem()); return;
    case eItemAction::PlaySelectedAudio:
      // Needs exactly one selected item. With none or several it ends quietly, without the log
      // line for unavailable actions.
      if (Selection.size() == 1) InternalPlayer(Selection.front());
      return;
    case eItemAction::Refresh: RefreshDisplay(); return;
    case eItemAction::FullScreen: FullScreenStep(); return;
    case eItemAction::TogglePanel: TogglePanel(); return;
    case eItemAction::SelectionRules: OpenSelectionRules(); return;
    case eItemAction::Viewer: RunViewer(*this); return;
    case eItemAction::ViewSelected: {
      // The keys view the one selected item, wherever the mouse was last pressed.
      if (Selection.size() != 1) return;
      const uint64_t cell = FindItemCell(Selection.front());
      // An item without a cell in the grid can't be handed to the viewer, so MouseCell keeps its
      // old value and nothing opens.
      if (cell == kNoCell) return;
      // RunViewer receives just the grid, so the item is conveyed through MouseCell, which has to
      // be set before the call. The mouse item therefore changes as well.
      MouseCell = ui::TPoint{CellCol(cell), CellRow(cell)};
      RunViewer(*this);
      return;
    }
    // Leaves the switch for the log line below instead of returning.
    default: break;
  }
  // An action not bound above only says so in the log.
  LogIfPresent(kSrc, __LINE__, u"RunItemAction", u"Item action not available: " + UnicodeString(ItemActionName(action)),
               LOG_DEBUGREL);
}

// ---- keys

bool TScanDrawGrid::GridKeyDown(uint16_t key, ui::TShiftState shift) {
  // The result tells the caller whether the key is used up, not whether something happened: Space
  // with two items selected does nothing and still returns true. Keys are tried in stages: special
  // keys, digits, plain P and Shift+S, then Ctrl with a letter.
  const bool ctrl = (shift & ui::ssCtrl) != 0, sh = (shift & ui::ssShift) != 0;
  // Consulted just for Ctrl+Shift+E; without a scan it is 0, which matches neither mode accepted
  // there.
  const int32_t mode = Scan ? Scan->Criteria.Mode : 0;
  // Every operation a key starts, by name for the trace.
  auto run = [this](const UnicodeString& name, const std::function<void()>& f) {
    // The trace is optional and comes before the operation, so the name is reported even if the
    // operation fails. The pointer belongs to the name string and must not be kept after the call.
    if (KeyTrace) KeyTrace(name.c_str());
    f();
  };
  // Item actions take the same route as menu clicks, so ItemActionHook sees both.
  auto action = [&](eItemAction a) { run(ItemActionName(a), [this, a] { RunItemAction(a); }); };
  auto item = [&](int32_t code) { run(u"SelectItemOrder(" + IntToStr(code) + u")", [this, code] { SelectItemOrder(code); }); };
  auto group = [&](int32_t code) {
    run(u"SelectGroupOrder(" + IntToStr(code) + u")", [this, code] { SelectGroupOrder(code); });
  };
  // The scan is tested inside the traced operation, so the step is named in the trace even when
  // there is no scan to resize.
  auto cell = [&](int32_t step) {
    run(u"StepCellSize(" + IntToStr(step) + u")", [this, step] {
      if (Scan) Scan->StepCellSize(step);
    });
  };
  switch (key) {
    case ui::VK_ESCAPE:
      // Escape does one thing per press: while a sound plays it stops the sound and leaves the
      // selection, and a further press then clears the selection.
      if (IsSoundPlaying())
        run(u"StopSound", [] { StopSound(); });
      else if (!Selection.empty())
        run(u"ClearSelection", [this] { ClearSelectionCommand(); });
      return true;
    case ui::VK_SPACE:
    // Function keys have consecutive codes, so F1 plus 9 is F10. Unlike the menu entry labelled
    // F10, which views the mouse cell, the key views the selected item.
    case ui::VK_F1 + 9:
      if (Selection.size() == 1) action(eItemAction::ViewSelected);
      return true;
    case ui::VK_END:
      // Shift switches End and Home from rows to columns. The tests avoid setting a position when
      // nothing lies beyond the view.
      if (!sh && RowsBelowView() != 0) SetTopRow(RowCount());
      if (sh && ColumnsRightOfView() != 0) SetLeftCol(ColCount());
      return true;
    case ui::VK_HOME:
      // Scrolling starts at row 1 and column 1, not 0; the arrow keys below keep to the same lower
      // limit.
      if (!sh && TopRow() != 1) SetTopRow(1);
      if (sh && LeftCol() != 1) SetLeftCol(1);
      return true;
    case ui::VK_LEFT:
    case ui::VK_RIGHT:
    case ui::VK_UP:
    case ui::VK_DOWN:
      // Without Ctrl the arrows move the selection, whether or not Shift is held; with Ctrl they
      // scroll the view.
      if (!ctrl) {
        run(u"MoveSingleSelection", [this, key] { MoveSingleSelection(key); });
        return true;
      }
      // Ctrl moves one column, Ctrl+Shift a whole view, limited so that the left column never
      // drops below 1. With left column 4 and six columns in view, min(6, 3) is 3 and the result
      // is 1.
      if (key == ui::VK_LEFT && LeftCol() > 1)
        SetLeftCol(sh ? LeftCol() - std::min(ViewColumnCount(false), LeftCol() - 1) : LeftCol() - 1);
      // The mirror case is limited by the columns still hidden on the right: with two left and six
      // in view, the page step is 2.
      if (key == ui::VK_RIGHT)
        if (const int32_t c = ColumnsRightOfView())
          SetLeftCol(sh ? LeftCol() + std::min(ViewColumnCount(false), c) : LeftCol() + 1);
      // One row of the old view stays in view.
      if (key == ui::VK_UP && sh && TopRow() > 1) SetTopRow(TopRow() - std::min(ViewRowCount(false), TopRow() - 1) + 1);
      if (key == ui::VK_DOWN && sh)
        if (const int32_t b = RowsBelowView()) SetTopRow(TopRow() + std::min(ViewRowCount(false), b) - 1);
      return true;
    case ui::VK_DELETE: action(eItemAction::DeleteSelected); return true;
    case ui::VK_MULTIPLY:
      if (ctrl)
        run(u"SelectHighlighted(-1)", [this] { SelectHighlighted(-1); });
      else
        run(u"HighlightGroups", [this] { HighlightGroups(); });
      return true;
    case ui::VK_DIVIDE: run(u"SetHighlight(0,0)", [this] { SetHighlight(0, 0); }); return true;
    // Numpad plus has three levels: alone it changes the cell size, with Ctrl it sets the item
    // order, with Ctrl+Shift the group order. Numpad minus mirrors it.
    case ui::VK_ADD:
      if (!ctrl)
        cell(1);
      else if (!sh)
        run(u"SetItemOrderAscending", [this] { SetItemOrderAscending(); });
      else
        run(u"SetGroupOrderAscending", [this] { SetGroupOrderAscending(); });
      return true;
    case ui::VK_SUBTRACT:
      if (!ctrl)
        cell(-1);
      else if (!sh)
        run(u"SetItemOrderDescending", [this] { SetItemOrderDescending(); });
      else
        run(u"SetGroupOrderDescending", [this] { SetGroupOrderDescending(); });
      return true;
    // The plus key of the main keyboard passes step 0, not 1, and ignores Ctrl and Shift.
    case ui::VK_OEM_PLUS: cell(0); return true;
    case ui::VK_F1 + 1: run(u"ToggleSimilarityDegree", [this] { ToggleSimilarityDegree(); }); return true;
    case ui::VK_F1 + 2: run(u"ToggleUniqueFiles", [this] { ToggleUniqueFiles(); }); return true;
    case ui::VK_F1 + 3: run(u"ShowAllHidden", [this] { ShowAllHidden(); }); return true;
    case ui::VK_F1 + 4: action(eItemAction::Refresh); return true;
    case ui::VK_F1 + 10: action(eItemAction::FullScreen); return true;
    default: break;
  }
  // Accepts digits from both the main row and the numpad. Shift makes no difference to them.
  if ((key >= '0' && key <= '9') || (key >= ui::VK_NUMPAD0 && key <= ui::VK_NUMPAD0 + 9)) {
    // Numpad codes start at 96 and lie above the main row's 48 to 57, so one comparison tells them
    // apart: 99 - 96 and 51 - 48 both give 3.
    const int32_t n = key >= ui::VK_NUMPAD0 ? key - ui::VK_NUMPAD0 : key - '0';
    if (ctrl)
      run(u"SelectHighlighted(" + IntToStr(n) + u")", [this, n] { SelectHighlighted(n); });
    else
      run(u"SetHighlight(13," + IntToStr(n) + u")", [this, n] { SetHighlight(13, n); });
    return true;
  }
  // Ctrl+P is left for the letter switch below, where it goes to the previous selected item.
  if (key == 'P' && !ctrl) {
    // Card is tested before its type is read, as an item may have none. Anything but a single
    // audio item makes the key do nothing, yet it is still used up.
    if (Selection.size() == 1 && Selection.front()->Card && Selection.front()->Card->FT == FT_AUDIO)
      action(eItemAction::PlaySelectedAudio);
    return true;
  }
  // Has to stand before the Ctrl test that follows, which turns away letters pressed without Ctrl.
  if (key == 'S' && sh && !ctrl) {
    action(eItemAction::SelectionRules);
    return true;
  }
  // From here on just Ctrl with a letter counts; everything else is returned to the control as
  // unused.
  if (!ctrl || key < 'A' || key > 'Z') return false;
  switch (key) {
    case 'A':
      if (sh)
        run(u"SelectEntireGroups", [this] { SelectEntireGroups(); });
      else
        run(u"SelectAll", [this] { SelectAllCommand(); });
      break;
    case 'C': action(eItemAction::CopyToFolder); break;
    case 'D': item(3); break;
    case 'E':
      // The group criterion behind Ctrl+Shift+E is applied in scan modes 1 and 2. In other modes
      // the key is used up without effect.
      if (!sh)
        item(5);
      else if (mode == 1 || mode == 2)
        group(4);
      break;
    case 'F': action(eItemAction::LocateDuplicate); break;
    case 'H':
      if (sh)
        run(u"HideSelectedGroups", [this] { HideSelectedGroups(); });
      else
        run(u"HideSelectedItems", [this] { HideSelectedItems(); });
      break;
    case 'I': run(u"InvertSelection", [this] { InvertSelection(); }); break;
    case 'J': item(1); break;
    // In these pairs Shift selects the group criterion and its absence the item criterion. The
    // codes must agree with the shortcut texts in the two criterion tables.
    case 'K': sh ? group(5) : item(2); break;
    case 'M': action(sh ? eItemAction::MoveToStorage : eItemAction::MoveToFolder); break;
    case 'N': action(sh ? eItemAction::NextSelectedGroup : eItemAction::NextSelectedItem); break;
    case 'O': action(eItemAction::OpenSelection); break;
    case 'P': action(sh ? eItemAction::PreviousSelectedGroup : eItemAction::PreviousSelectedItem); break;
    case 'Q': sh ? group(1) : item(6); break;
    case 'R': sh ? group(6) : item(7); break;
    case 'S': sh ? group(3) : item(4); break;
    case 'T': action(eItemAction::ForceAsNotSimilar); break;
    case 'U': run(u"ClearSelection", [this] { ClearSelectionCommand(); }); break;
    case 'V':
      // Ctrl+V without Shift does nothing here but still counts as used.
      if (sh) group(2);
      break;
    case 'W': run(u"SelectAllExceptFirst", [this] { SelectAllExceptFirst(); }); break;
    case 'X':
      // The Shift variant reverses the group order and has no entry in the popup menu, so it is
      // reachable by key alone. The same is true of Ctrl+Shift+Y below.
      if (sh)
        run(u"ReverseGroupOrder", [this] { ReverseGroupOrder(); });
      else
        run(u"ReverseItemOrder", [this] { ReverseItemOrder(); });
      break;
    case 'Y':
      if (sh) run(u"OrderBySizeAndMasterSize", [this] { OrderBySizeAndMasterSize(); });
      break;
    case 'Z': action(eItemAction::CopyPathsToClipboard); break;
    // Letters without a command, such as Ctrl+B, are reported as unused, so the handler leaves
    // their key code intact.
    default: return false;
  }
  return true;
}
