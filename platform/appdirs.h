// The per-user data folder of the program (the working folder). ZELKORA_HOME, when set, moves
// it below that folder.
#pragma once
#include "platform/text.h"

namespace platform {

// $ZELKORA_HOME/data, else $XDG_DATA_HOME/zelkora, else $HOME/.local/share/zelkora; no
// trailing separator. Touches no disk.
UnicodeString UserDataFolder();

}  // namespace platform
