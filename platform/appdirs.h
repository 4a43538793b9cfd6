// The per-user folders of the program. ZELKORA_HOME, when set, moves them below that folder.
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// $ZELKORA_HOME/data, else $XDG_DATA_HOME/zelkora, else $HOME/.local/share/zelkora; no
// trailing separator. Touches no disk.
UnicodeString UserDataFolder();

// The per-user configuration folder (the registry store lives there): $ZELKORA_HOME/config,
// else $XDG_CONFIG_HOME/zelkora, else $HOME/.config/zelkora; no trailing separator. Touches no
// disk.
UnicodeString UserConfigFolder();

// $ZELKORA_HOME/temp, else zelkora-<uid> in $XDG_RUNTIME_DIR (an absolute value), else in the
// system temp folder ($TMPDIR, else /tmp). Touches no disk.
UnicodeString UserTempFolder();

// Makes `path` (its parents as needed) a folder only the user can enter: created 0700, or, when
// present, accepted only as a real folder (not a link) owned by the user with no rights for
// group or others. 0, or ERROR_ACCESS_DENIED for a folder that fails the check, or the code of
// the failed creation.
uint32_t EnsurePrivateFolder(const UnicodeString& path);

// Full path of the running executable ("" when unknown).
UnicodeString ExecutablePath();

}  // namespace platform
