// The 48 x 48 icons of file types and of folders, from the desktop's icon theme, found by the
// file name's extension alone: the file is never opened.
// Threads: main thread only.
#pragma once
#include <memory>
#include "platform/text.h"
#include "ui/Graphics.h"

namespace ui {

constexpr int kShellIconSize = 48;

// Where an icon came from.
enum TShellIconSource {
  sisNone = 0,       // nothing could be drawn
  sisMimeType = 1,   // the theme's icon of the MIME type
  sisGeneric = 2,    // the theme's generic icon of the type's family
  sisProvider = 3,   // the platform's file icon provider
  sisOwn = 4,        // the program's own icon
};

// The icon of files named like `name` (only the extension after the last dot counts), or of a
// folder. Null only when nothing could be drawn.
std::unique_ptr<TIcon> ShellIconOf(const UnicodeString& name, bool folder, TShellIconSource* source = nullptr);

// Reads the icon search folders ($XDG_DATA_HOME/icons, then each $XDG_DATA_DIRS entry) and the
// theme again: the desktop's theme, else Adwaita when installed, else hicolor. Done on first
// use; call it again after changing those variables.
void ReloadIconTheme();
// The theme in use.
UnicodeString IconThemeName();

}  // namespace ui
