// The results grid's popup menu: its entries by name, the captions' text numbers, and the item
// actions the entries and keys start. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/text.h"

namespace ui {
class TMenuItem;
class TPopupMenu;
}  // namespace ui

// Actions on items that other parts of the grid carry out (file jobs, shell, navigation,
// display, dialogs). TScanDrawGrid::RunItemAction dispatches them.
enum class eItemAction : int32_t {
  OpenMouseItem,        // the double-click action on the mouse item, Shift passed
  Viewer,               // the item viewer on the mouse cell (media modes)
  InternalPlayer,       // plays the mouse item
  OpenFileLocation,
  Properties,
  RenameMouseItem,
  DeleteMouseItem,
  LocateDuplicate,
  DeleteEmptyFolders,
  DefineAsMaster,
  TogglePanel,          // reduce or enlarge the group column
  Refresh,
  FullScreen,
  OpenSelection,
  DeleteSelected,
  DeleteFoldersOfSelected,
  CopyToFolder,
  CopyToSeparateFolders,
  CopyToDesktop,
  MoveToFolder,
  MoveToSeparateFolders,
  MoveToDesktop,
  MoveToStorage,
  ReplaceBySymbolicLinks,
  ReplaceByHardLinks,
  ReplaceByShortcuts,
  PreviousSelectedItem,
  NextSelectedItem,
  PreviousSelectedGroup,
  NextSelectedGroup,
  ForceAsNotSimilar,
  CancelForceAsNotSimilar,
  DefineNewMasters,
  CopyPathsToClipboard,
  Blacklist,
  SelectionRules,
  PlaySelectedAudio,  // P: the internal player for the only selected item
  ViewSelected,       // Space, F10: the viewer on the one selected item
  Count
};
const char16_t* ItemActionName(eItemAction a);

// The entries the menu states and the captions reach.
struct sGridMenu {
  ui::TPopupMenu* Menu = nullptr;
  // Top level.
  ui::TMenuItem *Open, *Viewer, *Player, *Explorer, *Properties, *Sep1, *Rename, *DeleteOne, *Locate, *DeleteEmpty,
      *SetMaster, *Sep2, *Selection, *Select, *Highlight, *Order, *Sep3, *Panel, *Degree, *Unique, *ShowHidden,
      *Refresh, *FullScreen;
  // Selection sub-menu.
  ui::TMenuItem *SelOpen, *SelDelete, *SelDeleteFiles, *SelDeleteFolders, *CopyTo, *MoveTo, *Replace, *ReplaceSym,
      *ReplaceHard, *ReplaceShortcut, *GoTo, *Similarity, *ForceNotSimilar, *CancelForce, *NewMasters, *CopyPaths,
      *Export, *Hide, *Blacklist;
  // Select sub-menu.
  ui::TMenuItem *SelectRules, *AllExceptFirst, *EntireGroups, *Searched, *Faulty, *Highlighting, *SelectAll,
      *UnselectAll, *ReverseColumn, *ReverseLine, *ReverseAll;
  // Highlight sub-menu: the twelve modes by code (index 0 unused), the selection colours.
  std::array<ui::TMenuItem*, 13> HighlightMode{};
  ui::TMenuItem *HighlightSelection, *HighlightGroup, *HighlightCancel;
  // Order sub-menu: criteria by code (index 0 unused), directions, reverse.
  ui::TMenuItem *OrderItems, *OrderGroups, *ItemReverse, *ItemAscending, *ItemDescending, *GroupAscending,
      *GroupDescending;
  std::array<ui::TMenuItem*, 18> ItemCriterion{};
  std::array<ui::TMenuItem*, 14> GroupCriterion{};
  // Every entry with the text that makes its caption.
  std::vector<std::pair<ui::TMenuItem*, std::function<UnicodeString()>>> Captions;
};
