// DOS wildcards ("*", "?") matched through anchored regular expressions on lower-cased text.
#pragma once
#include <memory>
#include <vector>

#include "platform/regex.h"
#include "platform/text.h"

// The anchored regular expression of one wildcard: "*" any run, "?" one character that is not a
// dot, everything else literal ("|" passes through).
UnicodeString WildcardToRegEx(std::u16string_view wildcard);
// True when the text holds "*" or "?".
bool HasWildcards(std::u16string_view text);

// One or more wildcards; a name matches when any of them matches it (case-insensitively).
class TDosWidecards {
 public:
  // Wildcards separated by `delimiter` (see SetPatterns).
  TDosWidecards(std::u16string_view patterns, std::u16string_view delimiter);
  // Matches every subject and holds no pattern.
  static TDosWidecards CreateMatchAll();

  // "*" and "*.*" match everything. With a delimiter, each delimited part (and each line) is one
  // wildcard, and an empty text holds none; without one, the whole text is one wildcard.
  void SetPatterns(std::u16string_view patterns, std::u16string_view delimiter);
  bool Match(std::u16string_view subject) const;

  bool IsMatchAll() const { return matchAll_; }
  // The converted regular expressions, in the order given.
  const std::vector<UnicodeString>& Patterns() const { return patterns_; }

 private:
  TDosWidecards() = default;
  bool matchAll_ = false;
  std::vector<UnicodeString> patterns_;
  std::vector<platform::RegEx> compiled_;
};

// Splits a path at every separator after dropping one trailing separator; empty parts stay.
void SplitPathComponents(std::vector<UnicodeString>& list, std::u16string_view path);

// A wildcard path matched component by component against folder paths.
class TPathWildcards {
 public:
  TPathWildcards() = default;
  ~TPathWildcards() { Release(); }
  TPathWildcards(const TPathWildcards&) = delete;
  TPathWildcards& operator=(const TPathWildcards&) = delete;

  void Init() { matchers_.clear(); }
  // One matcher per component when the path holds "*" or "?"; otherwise no pattern.
  void SetPattern(std::u16string_view wildcardPath);
  bool HasPattern() const { return !matchers_.empty(); }
  // Each component matches its matcher; a path with fewer components never matches, one with
  // more only when `allowLonger` is set (its extra components are not looked at).
  bool Match(std::u16string_view path, bool allowLonger) const;
  void Clear() { matchers_.clear(); }
  void Release() { matchers_.clear(); }

 private:
  std::vector<std::unique_ptr<TDosWidecards>> matchers_;
};
