// Icons of the items that have no thumbnail, one per extension key, kept for a grid's life.
// Threads: main thread only (the map has no lock).
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "platform/text.h"
#include "ui/Graphics.h"

class TScanItem;

// The key of folders.
constexpr uint64_t kFolderIconKey = 0xFFFFFFFFu;

// Up to 8 characters of the text (7 after a leading dot), the low byte of each, packed from
// the most significant end; case is kept. "" and "." give 0.
uint64_t IconKeyFromExtension(const UnicodeString& ext);
// The extension of a file name from its last dot, dot included; "" when there is none.
UnicodeString FileNameExtension(const UnicodeString& name);
// The key of an item: the folder key for folders, else that of its name's extension.
uint64_t IconKeyOfItem(const TScanItem& item);

class TShellIconCache {
 public:
  // Only the size code 2 (48 x 48 pixels) is served.
  explicit TShellIconCache(int32_t sizeCode);
  ~TShellIconCache();
  TShellIconCache(const TShellIconCache&) = delete;
  TShellIconCache& operator=(const TShellIconCache&) = delete;

  // The icon of the item's key, asked for on a miss; null when there is none. The cache keeps
  // it; callers only draw it.
  ui::TIcon* GetIcon(const TScanItem& item);
  // Asks for the icon by the item's name only (never opening or copying the file) and stores it
  // under the key. A key that gets no icon is kept as none until Free and logged once.
  ui::TIcon* CreateNewHandleIcon(const TScanItem& item, uint64_t key);
  // Forgets every icon.
  void Free();

  int32_t SizeCode() const { return sizeCode_; }
  size_t Count() const { return icons_.size(); }
  // How many times the cache asked for an icon (tests).
  int32_t Lookups() const { return lookups_; }

 private:
  int32_t sizeCode_;
  std::map<uint64_t, std::unique_ptr<ui::TIcon>> icons_;
  int32_t lookups_ = 0;
};
