// The hidden template controls that every search tab copies, made in code on a parent of the
// main window (its results page).
// Threads: main thread only.
#pragma once

namespace ui {
class TPanel;
class TWinControl;
}  // namespace ui

// Creates a hidden holder panel "pScanRefs" on `parent` that owns every template, each under
// its own name, with the parents, alignments and roles the search tab expects. The tab finds
// them by name through the holder (FindComponent). Freed with the parent.
ui::TPanel* CreateScanRefs(ui::TWinControl* parent);
