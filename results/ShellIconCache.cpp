#include "results/ShellIconCache.h"

#include "foundation/Logs.h"
#include "scan/ScanItem.h"
#include "ui/ShellIcons.h"

namespace {
const char16_t* const kSrc = u"ShellIconCache.cpp";
constexpr uint16_t kFolderFormat = 0x8000;
}  // namespace

uint64_t IconKeyFromExtension(const UnicodeString& ext) {
  size_t len = std::min<size_t>(8, ext.size());
  size_t start = !ext.empty() && ext[0] == u'.' ? 1 : 0;
  uint64_t key = 0;
  for (size_t p = start; p < len; ++p) key = (key << 8) | uint64_t(ext[p] & 0xFF);
  return key;
}

UnicodeString FileNameExtension(const UnicodeString& name) {
  size_t dot = name.rfind(u'.');
  if (dot == UnicodeString::npos) return {};
  size_t slash = name.rfind(u'/');
  if (slash != UnicodeString::npos && slash > dot) return {};
  return name.substr(dot);
}

uint64_t IconKeyOfItem(const TScanItem& item) {
  if (item.Card && item.Card->FF == kFolderFormat) return kFolderIconKey;
  return IconKeyFromExtension(FileNameExtension(item.Name ? *item.Name : UnicodeString()));
}

TShellIconCache::TShellIconCache(int32_t sizeCode) : sizeCode_(sizeCode) {}
TShellIconCache::~TShellIconCache() { Free(); }

ui::TIcon* TShellIconCache::GetIcon(const TScanItem& item) {
  uint64_t key = IconKeyOfItem(item);
  auto it = icons_.find(key);
  if (it != icons_.end()) return it->second.get();
  return CreateNewHandleIcon(item, key);
}

ui::TIcon* TShellIconCache::CreateNewHandleIcon(const TScanItem& item, uint64_t key) {
  ++lookups_;
  std::unique_ptr<ui::TIcon> icon;
  bool folder = key == kFolderIconKey;
  if (sizeCode_ == 2) icon = ui::ShellIconOf(item.Name ? *item.Name : UnicodeString(), folder);
  if (!icon) LogIfPresent(kSrc, __LINE__, u"CreateNewHandleIcon", u"ICON ERROR", LOG_VERBOSE);
  auto& slot = icons_[key];
  slot = std::move(icon);
  return slot.get();
}

void TShellIconCache::Free() { icons_.clear(); }
