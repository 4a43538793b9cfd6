// Shared store of distinct texts, text normalisation, fuzzy equality and a growable pointer array.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"

// Each distinct text is held once; Add answers a pointer to the pooled copy, valid until Clear or
// destruction. Thread-safe when created so.
class StringPool {
 public:
  explicit StringPool(bool threadSafe);
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  const UnicodeString* Add(std::u16string_view text);
  // Add of a text this pool already holds, by the pointer Add gave for it: counted as Add
  // counts it, without looking it up.
  const UnicodeString* AddPooled(const UnicodeString* pooled);
  // Frees every pooled text; the counters keep their values.
  void Clear();
  // 100 - stored * 100 / requested (integer division), 0 before the first request.
  int32_t SavingPercent() const;

  int64_t StoredChars() const;
  int64_t RequestedChars() const;
  size_t Count() const;
  // Bytes of the texts held now (their characters and terminators); 0 after Clear.
  size_t Bytes() const;

 private:
  struct sSlot {
    size_t Hash = 0;
    const UnicodeString* Text = nullptr;  // none: a free slot
  };
  std::unique_ptr<platform::TCriticalSection> lock_;
  // The texts, which never move (so pointers to them stay valid), and an open-addressed table
  // of them by their hash of code units, at most half full.
  std::deque<UnicodeString> store_;
  std::vector<sSlot> slots_;
  int64_t stored_ = 0;
  int64_t requested_ = 0;
  size_t bytes_ = 0;
};

// The program's one shared pool: the names and folders of every search's items. The start-up
// sequence makes it, the close-down frees it, the main window empties it when no search remains.
extern std::atomic<StringPool*> GlobalStringPool;
// The shared pool, made (thread-safe) when it does not exist yet.
StringPool& SharedStringPool();
// Frees the shared pool; its texts must no longer be used.
void FreeSharedStringPool();

// Normalisation flag bits, applied in this order.
enum : int32_t {
  NORMALIZE_REMOVE_SPACES = 1,  // removes U+0020 only
  NORMALIZE_FOLD_LATIN = 2,     // accented Latin letters to their ASCII base letter
  NORMALIZE_LOWER_CASE = 4,     // locale-aware lower case
};
void TextNormalizeW(UnicodeString& text, int32_t flags);
// 8-bit text in the process code page; its folding table also turns control characters into ".".
void TextNormalize(AnsiString& text, int32_t flags);
char16_t FoldLatinLetter(char16_t c);

// Equal within `limit` edits (Levenshtein, case-sensitive); with limit 0, equal ignoring the case
// of A-Z. Texts whose lengths differ by more than the limit are unequal at once.
bool FuzzyEqualW(std::u16string_view a, std::u16string_view b, int32_t limit);
bool FuzzyEqual(std::string_view a, std::string_view b, int32_t limit);
uint32_t LevenshteinDistanceW(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB);
uint32_t LevenshteinDistance(const char* a, int32_t lenA, const char* b, int32_t lenB);

// Growable array of pointers whose block grows along a fixed table of capacities.
// Threads: one at a time per array.
class TPtrArray {
 public:
  static TPtrArray* Create();
  static void Free(TPtrArray* a);  // accepts null

  // Raises std::bad_alloc when the array cannot grow (it already holds 2147483647 items).
  void Push(void* p);
  int32_t Count() const { return count_; }
  // The index is not checked.
  void* Item(int32_t i) const { return items_[i]; }
  // The capacity to grow to when `needed` items must fit, 0 when the block has room, -1 when the
  // count was at its maximum.
  static int32_t NextCapacity(int32_t needed);

 private:
  TPtrArray() = default;
  ~TPtrArray();
  int32_t count_ = 0;
  void** items_ = nullptr;
};
