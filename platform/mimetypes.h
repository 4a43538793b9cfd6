// The perceived type of a file extension ("image", "video", "audio", "text", "document"),
// answered from the shared MIME database's glob files.
#pragma once
#include <string_view>
#include <unordered_map>
#include <vector>
#include "platform/text.h"

namespace platform {

// The glob files of the shared MIME database, most important first: the user's data folder,
// then each system data folder ($XDG_DATA_HOME, $XDG_DATA_DIRS). Touches no disk.
std::vector<UnicodeString> DefaultMimeGlobFiles();

// The perceived-type word of a MIME type, or "" when it has none.
UnicodeString PerceivedTypeOfMime(std::string_view mime);

// Extension with its dot, lower case -> perceived-type word, from "weight:type:glob[:flags]"
// lines. Only plain "*.ext" globs count; within a file the highest weight wins (the first line
// of equal weight), and a file earlier in the list wins over later ones. Missing or unreadable
// files are skipped.
std::unordered_map<UnicodeString, UnicodeString> LoadPerceivedTypes(const std::vector<UnicodeString>& globFiles);

}  // namespace platform
