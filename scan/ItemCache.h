// Where an item's cached pictures live, and the item-independent parts of writing them.
#pragma once
#include <cstdint>

#include "platform/text.h"

// The family sub-folder below the cache folder: "THUMB/Image", "THUMB/Video", "THUMB/Audio";
// "" for another family.
UnicodeString CacheFamilyFolder(uint8_t family);
// The cache folder of a key text (32 hex digits): family folder, characters 1-2, then the 16
// characters from the second. "" when the family has no folder or the text is not 32 hex digits.
UnicodeString CacheFolderOf(uint8_t family, const UnicodeString& keyText);
// Empties a cache folder: only below the program's cache folder, links removed as links.
// False when the folder is not a cache folder or a deletion failed.
bool EmptyCacheFolder(const UnicodeString& folder);
// Copies the files of one cache folder into another (both below the cache folder), the
// "Stripe" folder with them; links are not followed. False on a failure.
bool CopyCacheFolder(const UnicodeString& from, const UnicodeString& to);
