// Pairs of items the user declared not similar, kept in the settings store.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/text.h"

class TScanItem;

class TForceSimilarityList {
 public:
  // Creates the key when missing; with `load` reads the pairs it holds.
  explicit TForceSimilarityList(bool load);
  TForceSimilarityList(const TForceSimilarityList&) = delete;
  TForceSimilarityList& operator=(const TForceSimilarityList&) = delete;

  bool Empty() const { return pairs_.empty(); }
  size_t Count() const { return pairs_.size(); }
  // The pair is in the list as loaded; the store is not read.
  bool Contains(const TScanItem& a, const TScanItem& b) const;
  bool ContainsKeys(const uint8_t a[16], const uint8_t b[16]) const;
  // Writes a value per pair (a DWORD 0) and appends a line per pair to the text; with lists of
  // different lengths nothing is written. The list in memory is not changed.
  UnicodeString AddPairs(const UnicodeString& text, const std::vector<TScanItem*>& first,
                         const std::vector<TScanItem*>& second);
  // Deletes the pair's value and drops it from the list; returns its value name.
  UnicodeString RemovePair(const TScanItem& a, const TScanItem& b);
  // Empties the key in the store; the list in memory is not changed.
  void Clear();
  // Every value name of the key, in the store's order.
  void GetValueNames(std::vector<UnicodeString>& names) const;

  const UnicodeString& KeyPath() const { return keyPath_; }

  // 32 upper-case hexadecimal digits: bytes 15 down to 0.
  static UnicodeString KeyText(const uint8_t key[16]);
  // The text of the greater key (low eight bytes first, as unsigned little-endian numbers), then
  // that of the other.
  static UnicodeString ValueName(const uint8_t a[16], const uint8_t b[16]);

 private:
  void EnsureKey();
  std::vector<UnicodeString> pairs_;  // sorted, upper case
  UnicodeString keyPath_;
};
