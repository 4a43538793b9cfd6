/*
 * Matches names and paths against DOS-style wildcards by turning each pattern into an anchored
 * regular expression. Patterns and subjects both pass through FoldCase, which makes matching
 * ignore case. TDosWidecards holds a list of alternatives, of which one must match, while
 * TPathWildcards holds one matcher per path component, and these must match position by position.
 * Patterns are compiled when they are set, so Match only runs them.
 */
#include "foundation/Wildcard.h"

#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"

namespace {

// DOTALL lets ".*" run across line breaks; DOLLAR_ENDONLY stops "$" from also matching before a
// final line break.
constexpr uint32_t kRegExOptions = platform::REGEX_DOTALL | platform::REGEX_DOLLAR_ENDONLY;

// The one case rule of wildcard matching: both sides are lower-cased the same way.
UnicodeString FoldCase(std::u16string_view s) {
  // Plain ASCII lower-cases the same way without the full Unicode mapping.
  for (const char16_t c : s)
    if (c >= 0x80) return AnsiLowerCase(s);
  return LowerCase(s);
}

// Lines of a text: CR, LF and CR LF end a line; a final line break adds no empty line.
std::vector<UnicodeString> SplitLines(std::u16string_view s) {
  std::vector<UnicodeString> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t e = i;
    while (e < s.size() && s[e] != u'\r' && s[e] != u'\n') ++e;
    lines.emplace_back(s.substr(i, e - i));
    // CR LF is consumed as one break, so "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps its
    // empty middle line.
    if (e < s.size() && s[e] == u'\r') {
      ++e;
      if (e < s.size() && s[e] == u'\n') ++e;
    } else if (e < s.size()) {
      ++e;
    }
    i = e;
  }
  return lines;
}

}  // namespace

UnicodeString WildcardToRegEx(std::u16string_view wildcard) {
  // Folded before translation, so "*.JPG" becomes "^.*\.jpg$".
  const UnicodeString w = FoldCase(wildcard);
  UnicodeString r = u"^";
  r.reserve(w.size() * 2 + 2);
  for (const char16_t c : w) {
    switch (c) {
      case u'\\': r += u"\\\\"; break;
      case u'(': case u')': case u'[': case u']': case u'{': case u'}':
      case u'.': case u'#': case u'!': case u'^': case u'$': case u'+':
        r += u'\\';
        r += c;
        break;
      // Stands for exactly one character other than a dot: "a?c" matches "abc" but neither "ac"
      // nor "a.c".
      case u'?': r += u"[^\\.]"; break;
      case u'*': r += u".*"; break;
      default: r += c;
    }
  }
  r += u'$';
  return r;
}

bool HasWildcards(std::u16string_view text) {
  return text.find_first_of(u"*?") != std::u16string_view::npos;
}

TDosWidecards::TDosWidecards(std::u16string_view patterns, std::u16string_view delimiter) {
  SetPatterns(patterns, delimiter);
}

TDosWidecards TDosWidecards::CreateMatchAll() {
  TDosWidecards w;
  w.matchAll_ = true;
  return w;
}

void TDosWidecards::SetPatterns(std::u16string_view patterns, std::u16string_view delimiter) {
  // As an expression "*.*" would demand a dot and miss a name like "readme", hence the flag. It
  // looks at the whole text, not at single entries of a list.
  matchAll_ = patterns == u"*.*" || patterns == u"*";
  patterns_.clear();
  compiled_.clear();
  // Delimiters become line breaks, so real line breaks separate patterns too. An empty text yields
  // no pattern here and matches nothing; without a delimiter it becomes "^$", which matches an
  // empty subject.
  if (!delimiter.empty()) {
    for (const auto& line : SplitLines(StringReplaceAll(patterns, delimiter, u"\n")))
      patterns_.push_back(WildcardToRegEx(line));
  } else {
    patterns_ = SplitLines(WildcardToRegEx(patterns));
  }
  compiled_.reserve(patterns_.size());
  for (const auto& p : patterns_) {
    compiled_.emplace_back(p, kRegExOptions);
    // A failure is logged and the loop goes on, so the remaining patterns are still compiled.
    if (!compiled_.back().IsCompiled())
      LogIfPresent(ZSRC, u"TDosWidecards::SetPatterns", u"Wildcard pattern does not compile: " + p,
                   LOG_WARNING, compiled_.back().ErrorText());
  }
}

bool TDosWidecards::Match(std::u16string_view subject) const {
  if (matchAll_) return true;
  if (compiled_.empty()) return false;
  // Needed because the expressions hold lower-case text and are compiled without a caseless
  // option.
  const UnicodeString s = FoldCase(subject);
  for (const auto& r : compiled_)
    if (r.IsMatch(s)) return true;
  return false;
}

void SplitPathComponents(std::vector<UnicodeString>& list, std::u16string_view path) {
  list.clear();
  // One trailing delimiter is ignored. A leading one yields an empty first component, so with "/"
  // as delimiter "/a/b/" gives "", "a", "b".
  if (!path.empty() && path.back() == PathDelim) path.remove_suffix(1);
  if (path.empty()) return;
  size_t i = 0;
  while (true) {
    const size_t p = path.find(PathDelim, i);
    if (p == std::u16string_view::npos) {
      list.emplace_back(path.substr(i));
      break;
    }
    list.emplace_back(path.substr(i, p - i));
    i = p + 1;
  }
}

void TPathWildcards::SetPattern(std::u16string_view wildcardPath) {
  matchers_.clear();
  // Without wildcards no matchers are left; Match then accepts any path when `allowLonger` is set,
  // and otherwise only one without components.
  if (!HasWildcards(wildcardPath)) return;
  std::vector<UnicodeString> parts;
  SplitPathComponents(parts, wildcardPath);
  for (const auto& part : parts) {
    auto m = std::make_unique<TDosWidecards>(TDosWidecards::CreateMatchAll());
    // The path is split first, so a "*" stays within its own component.
    m->SetPatterns(part, u"");
    matchers_.push_back(std::move(m));
  }
}

bool TPathWildcards::Match(std::u16string_view path, bool allowLonger) const {
  std::vector<UnicodeString> parts;
  SplitPathComponents(parts, path);
  // With `allowLonger` the pattern need only cover the leading components: two matchers accept a
  // path of three parts if the first two match. A shorter path fails either way, which also keeps
  // the index below in range.
  if (parts.size() < matchers_.size()) return false;
  if (parts.size() > matchers_.size() && !allowLonger) return false;
  for (size_t i = 0; i < matchers_.size(); ++i)
    if (!matchers_[i]->Match(parts[i])) return false;
  return true;
}
