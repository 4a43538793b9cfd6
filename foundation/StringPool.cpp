/*
 * Holds three separate tools: a pool that stores equal texts once, text comparison by normalising
 * and edit distance, and a growing pointer array. The pool keeps its texts in store_ and finds
 * them through the hash table slots_, whose entries point into store_. Its counters compare the
 * characters asked for with those really stored. The normalisers apply their steps in a fixed
 * order, and the fuzzy comparisons reject by length before they compute a distance.
 */
#include "foundation/StringPool.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/process_end.h"

// ---- StringPool ----

StringPool::StringPool(bool threadSafe) {
  // Without a lock object the methods run unlocked, so such a pool must not be used by several
  // threads at a time.
  if (threadSafe) lock_ = std::make_unique<platform::TCriticalSection>();
}

StringPool::~StringPool() { Clear(); }

// Equal texts get the same pointer, which stays valid until Clear or the pool's end. That needs a
// store_ that does not move its elements when it grows.
const UnicodeString* StringPool::Add(std::u16string_view text) {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  // Counts duplicates too; stored_ grows for new texts alone, and the gap between them is the
  // saving.
  requested_ += int64_t(text.size());
  const size_t hash = std::hash<std::u16string_view>{}(text);
  // Keeps at least half the slots free, so every probe reaches an empty slot and ends. The first
  // text makes 64 slots; with 32 texts stored, the next call sees 33 * 2 = 66 > 64 and doubles
  // them. This runs before the lookup, so a duplicate can trigger it too.
  if ((store_.size() + 1) * 2 > slots_.size()) {
    std::vector<sSlot> grown(std::max<size_t>(64, slots_.size() * 2));
    // Sizes are 64 doubled, thus powers of two, and the mask replaces a division.
    const size_t mask = grown.size() - 1;
    for (const sSlot& s : slots_) {
      if (!s.Text) continue;
      // The stored hash is enough to place an entry; texts in the table are distinct, so none are
      // compared.
      size_t at = s.Hash & mask;
      while (grown[at].Text) at = (at + 1) & mask;
      grown[at] = s;
    }
    slots_.swap(grown);
  }
  const size_t mask = slots_.size() - 1;
  // The loop leaves `at` on the free slot where a new text belongs. Hashes are compared first to
  // spare most text comparisons.
  size_t at = hash & mask;
  for (; slots_[at].Text; at = (at + 1) & mask)
    if (slots_[at].Hash == hash && *slots_[at].Text == text) return slots_[at].Text;
  // The text is stored before the slot is filled, so a failed allocation leaves no slot pointing
  // nowhere.
  const UnicodeString* made = &store_.emplace_back(text);
  slots_[at] = {hash, made};
  stored_ += int64_t(text.size());
  // Counts the characters and the terminator: "abc" adds 8. Slots and string objects are not
  // included.
  bytes_ += (text.size() + 1) * sizeof(char16_t);
  return made;
}

// Counts another use without a lookup and returns the pointer as given. It must not be null.
const UnicodeString* StringPool::AddPooled(const UnicodeString* pooled) {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  requested_ += int64_t(pooled->size());
  return pooled;
}

// Makes every pointer handed out before invalid. requested_ and stored_ run on, so SavingPercent
// covers the pool's whole life and not just its present contents.
void StringPool::Clear() {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  slots_.clear();
  slots_.shrink_to_fit();
  store_.clear();
  store_.shrink_to_fit();
  bytes_ = 0;
}

size_t StringPool::Bytes() const {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  return bytes_;
}

std::atomic<StringPool*> GlobalStringPool{nullptr};

StringPool& SharedStringPool() {
  if (StringPool* p = GlobalStringPool.load(std::memory_order_acquire)) return *p;
  auto* made = new StringPool(true);
  StringPool* expected = nullptr;
  // Two threads may both build a pool, but one exchange succeeds. The loser deletes its own and
  // uses the winner's, which the failed exchange has put into `expected`.
  if (GlobalStringPool.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *expected;
}

void FreeSharedStringPool() {
  // At the process's end its texts are left to it, not freed one by one.
  std::unique_ptr<StringPool> pool(GlobalStringPool.exchange(nullptr, std::memory_order_acq_rel));
  platform::FreeOrKeepUntilExit(std::move(pool));
}

int32_t StringPool::SavingPercent() const {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  // Avoids dividing by zero before the first request. With 200 characters requested and 50 stored
  // the answer is 100 - 25 = 75.
  if (requested_ == 0) return 0;
  // 64-bit: stored * 100 passes 2^31 from about 21 million stored characters.
  return int32_t(100 - stored_ * 100 / requested_);
}

int64_t StringPool::StoredChars() const {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  return stored_;
}

int64_t StringPool::RequestedChars() const {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  return requested_;
}

size_t StringPool::Count() const {
  std::unique_lock<platform::TCriticalSection> guard;
  if (lock_) guard = std::unique_lock<platform::TCriticalSection>(*lock_);
  return store_.size();
}

// ---- Normalisation ----

namespace {

// Folding of U+00C0..U+017E; 0 keeps the unit.
constexpr std::array<char16_t, 0x17F - 0xC0> MakeFoldTable() {
  // Index 0 stands for U+00C0. Units not set below, such as Æ, Ø and ß, keep the 0 that
  // FoldLatinLetter reads as unchanged.
  std::array<char16_t, 0x17F - 0xC0> t{};
  auto set = [&t](char16_t from, char16_t to, char16_t base) {
    for (char16_t c = from; c <= to; ++c) t[c - 0xC0] = base;
  };
  auto one = [&t](std::initializer_list<char16_t> units, char16_t base) {
    for (char16_t c : units) t[c - 0xC0] = base;
  };
  set(0xC0, 0xC5, u'A'); one({0x100, 0x102, 0x104}, u'A');
  set(0xE0, 0xE5, u'a'); one({0x101, 0x103, 0x105}, u'a');
  one({0xC7, 0x106, 0x108, 0x10A, 0x10C}, u'C');
  one({0xE7, 0x107, 0x109, 0x10B, 0x10D}, u'c');
  one({0xD0, 0x10E, 0x110}, u'D');
  one({0x10F, 0x111}, u'd');
  set(0xC8, 0xCB, u'E'); one({0x112, 0x114, 0x116, 0x118, 0x11A}, u'E');
  set(0xE8, 0xEB, u'e'); one({0x113, 0x115, 0x117, 0x119, 0x11B}, u'e');
  one({0x11C, 0x11E, 0x120, 0x122}, u'G');
  one({0x11D, 0x11F, 0x121, 0x123}, u'g');
  one({0x124, 0x126}, u'H');
  one({0x125, 0x127}, u'h');
  set(0xCC, 0xCF, u'I'); one({0x128, 0x12A, 0x12C, 0x12E, 0x130}, u'I');
  set(0xEC, 0xEF, u'i'); one({0x129, 0x12B, 0x12D, 0x12F, 0x131}, u'i');
  one({0x134}, u'J'); one({0x135}, u'j');
  one({0x136}, u'K'); one({0x137}, u'k');
  one({0x139, 0x13B, 0x13D, 0x13F, 0x141}, u'L');
  one({0x13A, 0x13C, 0x13E, 0x140, 0x142}, u'l');
  one({0xD1, 0x143, 0x145, 0x147, 0x14A}, u'N');
  one({0xF1, 0x144, 0x146, 0x148, 0x149, 0x14B}, u'n');
  set(0xD2, 0xD6, u'O'); one({0x14C, 0x14E, 0x150}, u'O');
  set(0xF2, 0xF6, u'o'); one({0x14D, 0x14F, 0x151}, u'o');
  one({0x154, 0x156, 0x158}, u'R');
  one({0x155, 0x157, 0x159}, u'r');
  one({0x15A, 0x15C, 0x15E, 0x160}, u'S');
  one({0x15B, 0x15D, 0x15F, 0x161}, u's');
  one({0x162, 0x164, 0x166}, u'T');
  one({0x163, 0x165, 0x167}, u't');
  set(0xD9, 0xDC, u'U'); one({0x168, 0x16A, 0x16C, 0x16E, 0x170, 0x172}, u'U');
  set(0xF9, 0xFC, u'u'); one({0x169, 0x16B, 0x16D, 0x16F, 0x171, 0x173}, u'u');
  one({0x174}, u'W'); one({0x175}, u'w');
  one({0xDD, 0x176, 0x178}, u'Y');
  one({0xFD, 0xFF, 0x177}, u'y');
  one({0x179, 0x17B, 0x17D}, u'Z');
  one({0x17A, 0x17C, 0x17E}, u'z');
  return t;
}
// Built at compile time, so an index outside the array would stop the build.
constexpr auto kFoldW = MakeFoldTable();

constexpr std::array<uint8_t, 256> MakeFoldTableA() {
  std::array<uint8_t, 256> t{};
  // Starts with each byte mapped to itself, so this table needs no marker for unchanged bytes.
  for (int i = 0; i < 256; ++i) t[size_t(i)] = uint8_t(i);
  auto set = [&t](int from, int to, char base) {
    for (int c = from; c <= to; ++c) t[size_t(c)] = uint8_t(base);
  };
  set(0x00, 0x1F, '.');
  for (int c : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0xA0}) t[size_t(c)] = '.';
  set(0xC0, 0xC5, 'A'); t[0xC7] = 'C'; t[0xD0] = 'D'; set(0xC8, 0xCB, 'E'); set(0xCC, 0xCF, 'I');
  t[0xD1] = 'N'; set(0xD2, 0xD6, 'O'); set(0xD9, 0xDC, 'U'); t[0x9F] = 'Y'; t[0xDD] = 'Y'; t[0x8E] = 'Z';
  set(0xE0, 0xE5, 'a'); t[0xE7] = 'c'; set(0xE8, 0xEB, 'e'); set(0xEC, 0xEF, 'i'); t[0xF1] = 'n';
  t[0xF0] = 'o'; set(0xF2, 0xF6, 'o'); t[0x9A] = 's'; set(0xF9, 0xFC, 'u'); t[0xFD] = 'y'; t[0xFF] = 'y';
  t[0x9E] = 'z';
  return t;
}
constexpr auto kFoldA = MakeFoldTableA();

// Lower case of one byte of a single-byte code page, cached per code page.
struct AnsiLowerTable {
  // Guards both the code page number and the table, which have to change together.
  std::mutex m;
  // -1 matches no code page, so the first call builds the table.
  int acp = -1;
  std::array<uint8_t, 256> t{};
};

std::array<uint8_t, 256> LowerTableFor(int acp) {
  static AnsiLowerTable cache;
  std::lock_guard<std::mutex> g(cache.m);
  if (cache.acp != acp) {
    for (int b = 0; b < 256; ++b) {
      uint8_t r = uint8_t(b);
      const char16_t w = platform::AnsiCharToWide(uint8_t(b));
      const UnicodeString l = AnsiLowerCase(std::u16string_view(&w, 1));
      // A lower case form of more than one unit cannot replace a single byte, so such a byte stays
      // as it is.
      if (l.size() == 1 && l[0] != w) {
        const AnsiString back = platform::UnicodeToAnsi(l);
        // The letter has to survive the way back: if the code page lacks it, the conversion may
        // give a substitute, which decodes to something else, and the byte is kept.
        if (back.size() == 1 && platform::AnsiCharToWide(uint8_t(back[0])) == l[0]) r = uint8_t(back[0]);
      }
      cache.t[size_t(b)] = r;
    }
    cache.acp = acp;
  }
  // Returns a copy made under the lock, so the caller can read it while another thread rebuilds
  // the cache.
  return cache.t;
}

void AnsiLowerInPlace(AnsiString& s) {
  const int acp = platform::GetACP();
  // 65001 is UTF-8, where a letter may take several bytes and a table by byte cannot work. The
  // text goes through UTF-16 instead and may change its length.
  if (acp == 65001) {
    s = platform::ToUtf8(AnsiLowerCase(platform::FromUtf8(s)));
    return;
  }
  const auto t = LowerTableFor(acp);
  for (auto& c : s) c = char(t[uint8_t(c)]);
}

}  // namespace

char16_t FoldLatinLetter(char16_t c) {
  // Keeps the index inside the table. é (0xE9) reads entry 0x29 and becomes e, while ß finds 0 and
  // stays.
  if (c < 0xC0 || c > 0x17E) return c;
  const char16_t f = kFoldW[c - 0xC0];
  return f ? f : c;
}

// The flags are independent bits. With all three set, "Ä b" becomes "Äb", then "Ab", then "ab".
void TextNormalizeW(UnicodeString& text, int32_t flags) {
  if (flags & NORMALIZE_REMOVE_SPACES) text.erase(std::remove(text.begin(), text.end(), u' '), text.end());
  if (flags & NORMALIZE_FOLD_LATIN)
    for (auto& c : text) c = FoldLatinLetter(c);
  if (flags & NORMALIZE_LOWER_CASE) text = AnsiLowerCase(text);
}

void TextNormalize(AnsiString& text, int32_t flags) {
  // Removes the byte 0x20 alone; a 0xA0 survives this step and becomes "." if folding is asked
  // for.
  if (flags & NORMALIZE_REMOVE_SPACES) text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  if (flags & NORMALIZE_FOLD_LATIN)
    for (auto& c : text) c = char(kFoldA[uint8_t(c)]);
  if (flags & NORMALIZE_LOWER_CASE) AnsiLowerInPlace(text);
}

// ---- Distance ----

namespace {

template <typename C>
uint32_t Levenshtein(const C* a, int32_t lenA, const C* b, int32_t lenB) {
  // A length of zero or less counts as empty, and the distance is then the other text's length;
  // neither pointer is read.
  if (lenA <= 0) return lenB > 0 ? uint32_t(lenB) : 0;
  if (lenB <= 0) return uint32_t(lenA);
  // One row of counters sized by the first text; small rows stay on the stack.
  uint32_t small[256];
  std::vector<uint32_t> big;
  uint32_t* row = small;
  // Up to 255 characters of the first text fit the stack row, which has one more counter for the
  // empty prefix.
  if (lenA + 1 > 256) {
    big.resize(size_t(lenA) + 1);
    row = big.data();
  }
  // Before any character of b, reaching the empty text from j characters of a takes j deletions.
  for (int32_t j = 0; j <= lenA; ++j) row[j] = uint32_t(j);
  for (int32_t i = 1; i <= lenB; ++i) {
    // Holds the previous row's value to the left of j, at first the old row[0]. "ab" against "b"
    // turns the row 0 1 2 into 1 1 1, so the distance is 1.
    uint32_t diag = uint32_t(i - 1);
    row[0] = uint32_t(i);
    const C bc = b[i - 1];
    for (int32_t j = 1; j <= lenA; ++j) {
      const uint32_t sub = diag + (a[j - 1] == bc ? 0 : 1);
      const uint32_t ins = row[j - 1] + 1;
      const uint32_t del = row[j] + 1;
      // The old value has to be saved before it is overwritten, as the next column needs it as its
      // diagonal.
      diag = row[j];
      row[j] = std::min(sub, std::min(ins, del));
    }
  }
  return row[lenA];
}

// Ignores case for A to Z alone and independently of the locale; other bytes must be equal.
bool SameTextA(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

uint32_t LevenshteinDistanceW(const char16_t* a, int32_t lenA, const char16_t* b, int32_t lenB) {
  return Levenshtein(a, lenA, b, lenB);
}

uint32_t LevenshteinDistance(const char* a, int32_t lenA, const char* b, int32_t lenB) {
  return Levenshtein(a, lenA, b, lenB);
}

bool FuzzyEqualW(std::u16string_view a, std::u16string_view b, int32_t limit) {
  const int64_t diff = std::llabs(int64_t(a.size()) - int64_t(b.size()));
  // The distance is at least the difference in length, so this rejects without computing it. A
  // negative limit is refused here too, which makes the later cast to unsigned harmless.
  if (limit < diff) return false;
  if (limit != 0)
    return LevenshteinDistanceW(a.data(), int32_t(a.size()), b.data(), int32_t(b.size())) <= uint32_t(limit);
  return SameText(a, b);
}

bool FuzzyEqual(std::string_view a, std::string_view b, int32_t limit) {
  const int64_t diff = std::llabs(int64_t(a.size()) - int64_t(b.size()));
  if (limit < diff) return false;
  // A limit above 0 counts "A" against "a" as one difference, while a limit of 0 goes to
  // SameTextA, which ignores case.
  if (limit != 0)
    return LevenshteinDistance(a.data(), int32_t(a.size()), b.data(), int32_t(b.size())) <= uint32_t(limit);
  return SameTextA(a, b);
}

// ---- TPtrArray ----

namespace {

// Has to stay in ascending order for the binary search in NextCapacity.
constexpr int32_t kCapacities[] = {
    1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2398, 3597,
    5395, 8092, 12138, 18207, 27310, 40965, 81912, 98296, 134105, 174337, 226639, 294631, 383021,
    497928, 647306, 841499, 1093949, 1422134, 1848775, 2403408, 3124431, 4061760, 5280289, 6864376,
    8923689, 11600796, 15081035, 19605346, 25486950, 33133036, 43072947, 55994832, 72793282,
    94631267, 123020647, 159926842, 207904895, 270276364, 351359274, 456767057, 593797174,
    771936327, 1003517225, 1304572394, 1695944112, 2147483647};

}  // namespace

TPtrArray* TPtrArray::Create() { return new TPtrArray(); }

void TPtrArray::Free(TPtrArray* a) { delete a; }

// Frees the block of pointers with std::free, matching the malloc in Push; what the pointers refer
// to is left alone.
TPtrArray::~TPtrArray() { std::free(items_); }

// Answers the new capacity, 0 to keep the block or -1 when the count has overflowed. The capacity
// is read from the count, so the array must grow one item at a time. With 4 items, needed is 5 and
// the answer 6; needed 6 gives 0, as 5 is no capacity.
int32_t TPtrArray::NextCapacity(int32_t needed) {
  if (needed >= 1 && needed <= 4) return needed;
  // Caught before the subtraction below, which would overflow.
  if (needed == INT32_MIN) return -1;
  // needed - 1 must be a capacity of the table: binary search.
  const int32_t full = needed - 1;
  const auto* end = std::end(kCapacities);
  const auto* it = std::lower_bound(std::begin(kCapacities), end, full);
  if (it != end && *it == full && it + 1 != end) return *(it + 1);
  return 0;
}

void TPtrArray::Push(void* p) {
  const int32_t needed = int32_t(uint32_t(count_) + 1u);  // wraps at the maximum count
  const int32_t cap = NextCapacity(needed);
  if (cap != 0) {
    if (cap < 0) throw std::bad_alloc();
    // The old block is freed after the new one is filled, so a failed allocation throws with the
    // array unchanged.
    void** block = static_cast<void**>(std::malloc(size_t(cap) * sizeof(void*)));
    if (!block) throw std::bad_alloc();
    // Skipped for the first item, when there is nothing to copy.
    if (count_ > 0) std::memcpy(block, items_, size_t(count_) * sizeof(void*));
    std::free(items_);
    items_ = block;
  }
  items_[count_] = p;
  ++count_;
}
