// Perl-compatible regular expressions over UTF-16 text (PCRE2, 16-bit code units).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text.h"

namespace platform {

enum RegExOption : uint32_t {
  REGEX_NONE = 0,
  REGEX_CASELESS = 1,      // Unicode case folding
  REGEX_DOTALL = 2,        // "." also matches line breaks
  REGEX_DOLLAR_ENDONLY = 4,  // "$" only at the very end, not before a final line break
  REGEX_MULTILINE = 8,     // "^" and "$" at every line
  REGEX_EXTENDED = 16,     // white space and # comments in the pattern are ignored
};

// One match: the offsets (code units) of the whole match (group 0) and of each capture group;
// -1 for a group that took no part.
struct RegExMatch {
  std::vector<std::pair<ptrdiff_t, ptrdiff_t>> Groups;  // (start, end)
  int Count() const { return int(Groups.size()); }
  bool Matched(int i) const { return i >= 0 && i < Count() && Groups[size_t(i)].first >= 0; }
  // The group's text in the subject that was matched; empty when it took no part.
  UnicodeString Group(std::u16string_view subject, int i) const;
};

// A compiled pattern. Matching is const and safe from several threads at once.
// Threads: construction on one thread, then Match from any number at once (see above).
class RegEx {
 public:
  RegEx();
  // Compiles at once; check IsCompiled / ErrorText.
  explicit RegEx(std::u16string_view pattern, uint32_t options = REGEX_NONE);
  ~RegEx();
  RegEx(RegEx&&) noexcept;
  RegEx& operator=(RegEx&&) noexcept;
  RegEx(const RegEx&) = delete;
  RegEx& operator=(const RegEx&) = delete;

  // False when the pattern does not compile (ErrorText and ErrorOffset tell why and where).
  bool Compile(std::u16string_view pattern, uint32_t options = REGEX_NONE);
  bool IsCompiled() const;
  const UnicodeString& Pattern() const { return pattern_; }
  const UnicodeString& ErrorText() const { return error_; }
  int ErrorOffset() const { return errorOffset_; }

  // True when the pattern matches somewhere in the subject (anchors in the pattern decide
  // whether the whole subject must match). A pattern that did not compile matches nothing.
  bool IsMatch(std::u16string_view subject) const;
  // The first match at or after `start`; false when there is none.
  bool Search(std::u16string_view subject, RegExMatch& m, size_t start = 0) const;
  // Every non-overlapping match, in order.
  std::vector<RegExMatch> SearchAll(std::u16string_view subject) const;
  // Number of capture groups; the index of a named group, -1 when absent.
  int GroupCount() const;
  int GroupIndex(std::u16string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  UnicodeString pattern_;
  UnicodeString error_;
  int errorOffset_ = -1;
};

}  // namespace platform
