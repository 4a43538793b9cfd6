// The pictures of the check-box tree, drawn here: expand arrows (collapsed, collapsed under the
// pointer, expanded, expanded under the pointer), one icon per node kind of the tree of places
// (0-30) and the six check boxes (unchecked, checked, partial, and the same greyed).
#pragma once
#include "ui/ImgList.h"

// Fills the lists (emptied first); icons are `iconSize` pixels square (16 or 24).
void MakeTreeExArrowImages(ui::TImageList* list);
void MakeTreeExKindIcons(ui::TImageList* list, int iconSize);
void MakeTreeExCheckBoxImages(ui::TImageList* list);
