/*
 * Keeps pairs of 16-byte item keys as value names under one registry key, with a sorted copy in
 * memory for quick lookup. Both sides rely on one canonical name for a pair, whichever item comes
 * first. Lookups read only the copy made at loading, whereas adding and clearing touch only the
 * store; removing a pair changes both.
 */
#include "scan/ForceSimilarity.h"

#include <algorithm>

#include "foundation/ProgramFolders.h"
#include "platform/registry.h"
#include "scan/ScanItem.h"

namespace {

// Reads eight bytes with the first as the lowest: 00 01 followed by zeros gives 256.
uint64_t Half(const uint8_t* k) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | k[i];
  return v;
}

// A pair is two keys of 32 digits each, hence exactly 64.
bool IsPairName(const UnicodeString& n) {
  if (n.size() != 64) return false;
  for (char16_t c : n)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

}  // namespace

UnicodeString TForceSimilarityList::KeyText(const uint8_t key[16]) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  UnicodeString s(32, u'0');
  for (int i = 0; i < 16; ++i) {
    const uint8_t b = key[15 - i];
    s[2 * i] = kHex[b >> 4];
    s[2 * i + 1] = kHex[b & 15];
  }
  return s;
}

UnicodeString TForceSimilarityList::ValueName(const uint8_t a[16], const uint8_t b[16]) {
  const uint64_t a0 = Half(a), b0 = Half(b);
  // Makes the name the same for (a, b) and (b, a). The numeric order is not that of the texts: the
  // low half decides here but is printed last. Sorting the texts instead would miss names already
  // stored.
  const bool aGreater = a0 != b0 ? a0 > b0 : Half(a + 8) > Half(b + 8);
  return aGreater ? KeyText(a) + KeyText(b) : KeyText(b) + KeyText(a);
}

TForceSimilarityList::TForceSimilarityList(bool load) : keyPath_(GetRegistryKey() + u"\\ForceSimilarity") {
  EnsureKey();
  if (!load) return;
  platform::Registry reg(platform::RegAccess::Read);
  if (!reg.OpenKeyReadOnly(keyPath_)) return;
  for (UnicodeString& n : reg.GetValueNames()) {
    // Other names cannot be pairs; the store's names ignore case, so neither does a pair.
    if (!IsPairName(n)) continue;
    // ValueName builds upper-case text, and the search compares exactly.
    pairs_.push_back(UpperCase(n));
  }
  std::sort(pairs_.begin(), pairs_.end());
  // Names differing only in case would now be equal. RemovePair erases a single entry, so each
  // pair may stand here once.
  pairs_.erase(std::unique(pairs_.begin(), pairs_.end()), pairs_.end());
}

void TForceSimilarityList::EnsureKey() {
  platform::Registry reg(platform::RegAccess::All);
  if (!reg.KeyExists(keyPath_)) reg.CreateKey(keyPath_);
}

bool TForceSimilarityList::ContainsKeys(const uint8_t a[16], const uint8_t b[16]) const {
  if (pairs_.empty()) return false;
  return std::binary_search(pairs_.begin(), pairs_.end(), ValueName(a, b));
}

bool TForceSimilarityList::Contains(const TScanItem& a, const TScanItem& b) const {
  return ContainsKeys(a.Row.PathHash, b.Row.PathHash);
}

UnicodeString TForceSimilarityList::AddPairs(const UnicodeString& text, const std::vector<TScanItem*>& first,
                                             const std::vector<TScanItem*>& second) {
  if (first.size() != second.size()) return text;
  UnicodeString t = text;
  platform::Registry reg(platform::RegAccess::All);
  if (!reg.OpenKey(keyPath_, true)) return t;
  for (size_t i = 0; i < first.size(); ++i) {
    const UnicodeString name = ValueName(first[i]->Row.PathHash, second[i]->Row.PathHash);
    // The name alone carries the pair, so writing a known pair again adds nothing.
    reg.WriteInteger(name, 0);
    t += first[i]->ToLogText(2) + u" " + second[i]->ToLogText(2) + u" -> " + name + u"\r\n";
  }
  reg.CloseKey();
  return t;
}

UnicodeString TForceSimilarityList::RemovePair(const TScanItem& a, const TScanItem& b) {
  const UnicodeString name = ValueName(a.Row.PathHash, b.Row.PathHash);
  platform::Registry reg(platform::RegAccess::All);
  if (reg.OpenKey(keyPath_, true)) reg.DeleteValue(name);
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), name);
  // lower_bound also returns a position for an absent name, so equality is checked before erasing.
  if (it != pairs_.end() && *it == name) pairs_.erase(it);
  return name;
}

void TForceSimilarityList::Clear() {
  {
    // The inner block ends this Registry object before EnsureKey opens its own.
    platform::Registry reg(platform::RegAccess::All);
    reg.DeleteKey(keyPath_);
  }
  EnsureKey();
}

void TForceSimilarityList::GetValueNames(std::vector<UnicodeString>& names) const {
  platform::Registry reg(platform::RegAccess::Read);
  if (!reg.OpenKeyReadOnly(keyPath_)) return;
  // Appends to the caller's list and, unlike the constructor, also passes on names that are not
  // pairs.
  for (UnicodeString& n : reg.GetValueNames()) names.push_back(std::move(n));
}
