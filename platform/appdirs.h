// The per-user folders of the program. ZELKORA_HOME, when set, moves them below that folder.
#pragma once
#include "platform/text.h"

namespace platform {

// $ZELKORA_HOME/data, else $XDG_DATA_HOME/zelkora, else $HOME/.local/share/zelkora; no
// trailing separator. Touches no disk.
UnicodeString UserDataFolder();

// The per-user configuration folder (the registry store lives there): $ZELKORA_HOME/config,
// else $XDG_CONFIG_HOME/zelkora, else $HOME/.config/zelkora; no trailing separator. Touches no
// disk.
UnicodeString UserConfigFolder();

}  // namespace platform
