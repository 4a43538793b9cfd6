/*
 * Wraps PCRE2's 16-bit library. Compile turns a pattern into a pcre2_code held by Impl, and the
 * matching calls only read that code, each using a match block of its own or of its thread, which
 * is what lets several threads share one RegEx. Search is the basis of SearchAll; IsMatch takes a
 * shorter way because it needs no offsets.
 */
#include "platform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace platform {

struct RegEx::Impl {
  pcre2_code* code = nullptr;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

namespace {

// An empty view may carry a null pointer, so PCRE2 is given the address of a static zero instead.
inline PCRE2_SPTR Sptr(std::u16string_view s) {
  static const char16_t kEmpty = 0;
  return reinterpret_cast<PCRE2_SPTR>(s.empty() ? &kEmpty : s.data());
}

// Sized from the pattern, so there is a pair for the whole match and for each group; md is null
// when memory runs out.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() {
    if (md) pcre2_match_data_free(md);
  }
};

// rc is one more than the highest group that matched, so later pairs are not read. For (a)|(b)|(c)
// on "b", rc is 3: group 1 is unset, group 2 is filled and group 3 keeps its -1.
void Fill(pcre2_match_data* md, int rc, RegExMatch& m) {
  const uint32_t n = pcre2_get_ovector_count(md);
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  m.Groups.assign(n, {-1, -1});
  for (uint32_t i = 0; i < n && int(i) < rc; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.Groups[i] = {ptrdiff_t(ov[2 * i]), ptrdiff_t(ov[2 * i + 1])};
  }
}

}  // namespace

UnicodeString RegExMatch::Group(std::u16string_view subject, int i) const {
  if (!Matched(i)) return {};
  const auto [b, e] = Groups[size_t(i)];
  // Guards against a subject other than the one matched, and against a start beyond the end, which
  // \K in a lookahead can give.
  if (size_t(e) > subject.size() || b > e) return {};
  return UnicodeString(subject.substr(size_t(b), size_t(e - b)));
}

RegEx::RegEx() = default;
RegEx::RegEx(std::u16string_view pattern, uint32_t options) { Compile(pattern, options); }
RegEx::~RegEx() = default;
RegEx::RegEx(RegEx&&) noexcept = default;
RegEx& RegEx::operator=(RegEx&&) noexcept = default;

bool RegEx::Compile(std::u16string_view pattern, uint32_t options) {
  // Clears the former result first, so a failed Compile leaves no old pattern in use.
  impl_.reset();
  pattern_ = UnicodeString(pattern);
  error_.clear();
  errorOffset_ = -1;
  uint32_t flags = PCRE2_UTF;
  if (options & REGEX_CASELESS) flags |= PCRE2_CASELESS;
  if (options & REGEX_DOTALL) flags |= PCRE2_DOTALL;
  if (options & REGEX_DOLLAR_ENDONLY) flags |= PCRE2_DOLLAR_ENDONLY;
  if (options & REGEX_MULTILINE) flags |= PCRE2_MULTILINE;
  if (options & REGEX_EXTENDED) flags |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(Sptr(pattern), pattern.size(), flags, &err, &off, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(err, buf, 256);
    error_ = n > 0 ? UnicodeString(reinterpret_cast<const char16_t*>(buf), size_t(n)) : u"regular expression error";
    errorOffset_ = int(off);
    return false;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  impl_ = std::make_unique<Impl>();
  impl_->code = code;
  return true;
}

bool RegEx::IsCompiled() const { return impl_ && impl_->code; }

bool RegEx::IsMatch(std::u16string_view subject) const {
  if (!IsCompiled()) return false;
  // Only success matters here: a one-pair match block per thread serves every pattern (a match
  // with more groups than pairs still answers 0, not an error).
  struct ThreadBlock {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~ThreadBlock() {
      if (md) pcre2_match_data_free(md);
    }
  };
  thread_local ThreadBlock block;
  if (!block.md) return false;
  return pcre2_match(impl_->code, Sptr(subject), subject.size(), 0, 0, block.md, nullptr) >= 0;
}

// m is emptied before any test, so after false it holds no groups. PCRE2 errors, such as a subject
// that is not valid UTF-16, also come back as false.
bool RegEx::Search(std::u16string_view subject, RegExMatch& m, size_t start) const {
  m.Groups.clear();
  if (!IsCompiled() || start > subject.size()) return false;
  MatchData d(impl_->code);
  if (!d.md) return false;
  // Passing the whole subject with an offset, not a cut-off tail, lets "^" and lookbehind see the
  // text before `start`.
  const int rc = pcre2_match(impl_->code, Sptr(subject), subject.size(), start, 0, d.md, nullptr);
  if (rc < 0) return false;
  Fill(d.md, rc == 0 ? int(pcre2_get_ovector_count(d.md)) : rc, m);
  return true;
}

std::vector<RegExMatch> RegEx::SearchAll(std::u16string_view subject) const {
  std::vector<RegExMatch> out;
  size_t start = 0;
  RegExMatch m;
  while (start <= subject.size() && Search(subject, m, start)) {
    const auto [b, e] = m.Groups[0];
    out.push_back(m);
    if (e > b) {
      start = size_t(e);
    } else {
      // Empty match: step over one character (a surrogate pair is one).
      start = size_t(e) + 1;
      // Landing between the halves of a pair would make the next search fail as invalid UTF-16 and
      // end the list early.
      if (size_t(e) + 1 < subject.size() && subject[size_t(e)] >= 0xD800 && subject[size_t(e)] <= 0xDBFF &&
          subject[size_t(e) + 1] >= 0xDC00 && subject[size_t(e) + 1] <= 0xDFFF)
        ++start;
    }
  }
  return out;
}

int RegEx::GroupCount() const {
  if (!IsCompiled()) return 0;
  uint32_t n = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &n);
  return int(n);
}

int RegEx::GroupIndex(std::u16string_view name) const {
  if (!IsCompiled()) return -1;
  // PCRE2 wants a name ended by NUL, which a view does not promise, so it is copied.
  const UnicodeString z(name);
  const int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  return rc < 0 ? -1 : rc;
}

}  // namespace platform
