/*
 * Sends GET requests whose parameters are packed into the URL, and takes the tagged answer apart.
 * AddParam collects values, SendRequest encodes them and calls GetHTTP, which sends the URL,
 * checks the answer's tags and cuts out the data; SendRequest then decodes that data for the
 * GetAnswer and Answer methods to read. One lock covers the whole exchange, and the next request
 * replaces the results, so a caller must read them before sending again. Free functions beside the
 * class shuffle tagged text, check a version and download a file.
 */
#include "startup/Http.h"

#include <memory>
#include <utility>

#include "foundation/CharCrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/Logs.h"
#include "foundation/Md5.h"
#include "foundation/WebLinks.h"
#include "platform/exception.h"
#include "platform/random.h"
#include "settings/RegistrySettings.h"

THttp* Http = nullptr;

namespace {

const uint8_t kUserAgent[] = {0x8F, 0x9E, 0x46, 0x6E, 0x66, 0x11, 0x78, 0x11, 0x1F, 0xA4,
                              0x01, 0xA6, 0xB0, 0xD6, 0xC9, 0x18, 0x1C, 0xD7, 0xB8};
const uint8_t kPathPart[] = {0x35, 0x24, 0xB3, 0x2E, 0x86, 0x11, 0x93, 0xA2, 0x4B, 0x73,
                             0xEC, 0xA5, 0xD5, 0x10, 0x26, 0x60, 0x34, 0x31, 0xC7};
const uint8_t kStatusTag[] = {0x96, 0x9E, 0x53, 0xB2, 0x49, 0x28, 0x24, 0x45, 0x95, 0x5F};
const uint8_t kDataTag[] = {0xBD, 0xBB, 0xE9, 0xBD, 0xB6, 0x30, 0x49, 0x41};
const uint8_t kErrorMarker[] = {0x69, 0x6C, 0x27, 0x37, 0xE6, 0xB5, 0x3B};
const uint8_t kResultTag[] = {0x7B, 0x73, 0xA7, 0xC8, 0x4E, 0x47, 0xE9, 0x3B, 0xD4, 0xED};
const uint8_t kDescRequest[] = {0x7D, 0x71, 0xD0, 0xA1, 0x6A, 0x88, 0x5A, 0x1F, 0x19, 0x4C, 0xCE, 0x75, 0xF6, 0xFF};
const uint8_t kDescFailed[] = {0xF9, 0xED, 0xB8, 0xE9, 0x5B, 0x09, 0x8C, 0x1C, 0x75, 0x3D, 0x58,
                               0x81, 0x09, 0x4C, 0x04, 0x5A, 0x1F, 0x1F, 0x24, 0xF4, 0x56, 0x8C};
const uint8_t kDescAnswer[] = {0xCE, 0xC5, 0x06, 0xB0, 0x14, 0xCB, 0xB6, 0xE9, 0x0F, 0x84, 0x35, 0x7A, 0xBA};
const uint8_t kDescErrorAnswer[] = {0x13, 0x02, 0x24, 0x2C, 0x62, 0x71, 0x6D, 0xF4, 0x2E, 0x17,
                                    0x0F, 0xBA, 0xCA, 0xB8, 0x8D, 0x0B, 0x99, 0xBB, 0xFB};
const uint8_t kDescNoTag[] = {0xDB, 0xCC, 0xD3, 0x4F, 0x57, 0x3D, 0x5F, 0xBF, 0xF1, 0x31, 0xBE, 0xEF, 0x3A,
                              0xD3, 0xD4, 0x31, 0xF9, 0x8F, 0x70, 0x77, 0x1F, 0x10, 0x2D, 0xA9, 0x7F};
const uint8_t kDescDownload[] = {0xF8, 0xF5, 0x2A, 0xF0, 0xB2, 0x64, 0x96, 0x71,
                                 0x49, 0x38, 0x9E, 0x41, 0xAD, 0x14, 0xF6};
const uint8_t kDescDownloadFailed[] = {0x67, 0x73, 0xE0, 0x00, 0xAF, 0x79, 0xEC, 0xFB, 0x45, 0x59, 0x7E,
                                       0x02, 0xE1, 0xA9, 0x2B, 0x4E, 0xF5, 0x20, 0x7D, 0xB1, 0x1B, 0xE1};

// The decoder gets a bare pointer and no size, so an array has to be complete in itself; changing
// or cutting single bytes breaks the text.
UnicodeString Plain(const uint8_t* scrambled) { return platform::AnsiToUnicode(DecodeString(scrambled)); }
AnsiString Plain8(const uint8_t* scrambled) { return DecodeString(scrambled); }

const char16_t kFile[] = u"Http";

// Without a log nothing happens, so requests also work before Logs is made and after it is gone.
void HandOver(const UnicodeString& operation, int32_t line, const uint8_t* description, int32_t level,
              const UnicodeString& dump, uint32_t delayMs) {
  if (Logs) Logs->LogFromThread(kFile, line, operation, Plain(description), level, dump, -1, true, delayMs);
}

// rfind from position 0 can match only at the start, so this is a prefix test. An empty address
// fails it, which is how GetHTTP notices that no server is set.
bool IsHttpAddress(const UnicodeString& address) {
  const UnicodeString a = LowerCase(address);
  return a.rfind(u"http://", 0) == 0 || a.rfind(u"https://", 0) == 0;
}

AnsiString UrlBytes(const UnicodeString& url) { return platform::ToUtf8(url); }
// For log texts only: the request itself and LastUrl keep the URL with its credentials.
UnicodeString UrlForLog(const UnicodeString& url) {
  return platform::FromUtf8(platform::HttpUrlWithoutCredentials(UrlBytes(url)));
}

// Each tag once, the closing one after the opening one.
bool TaggedOnce(const AnsiString& text, const AnsiString& open) {
  // The closing tag is the opening one with a slash after its first character. With the opening
  // tag at 0 and the closing one at 4 the text passes; a second copy of either, or a closing tag
  // in front, fails it. This way a later extraction has just one value to find.
  const AnsiString close = open.empty() ? open : open.substr(0, 1) + "/" + open.substr(1);
  const size_t p = text.find(open);
  if (p == AnsiString::npos || text.find(open, p + 1) != AnsiString::npos) return false;
  const size_t q = text.find(close);
  return q != AnsiString::npos && q > p && text.find(close, q + 1) == AnsiString::npos;
}

}  // namespace

THttp::THttp(UnicodeString baseAddress) : baseAddress_(std::move(baseAddress)) {}

THttp::~THttp() = default;

void THttp::AddParam(const UnicodeString& value) {
  platform::TCriticalSectionLock guard(lock_);
  params_.push_back(value);
}

// The order is fixed: compress, apply the key, then Base64, whose URL-safe form can stand in a
// query. DecodeAnswer undoes the steps in reverse. An empty key leaves out the key step.
AnsiString THttp::EncodeParamValue(const UnicodeString& value, const AnsiString& key, bool compressed) {
  AnsiString bytes = platform::UnicodeToAnsi(value);
  if (compressed) bytes = CompressStr(bytes, 3);
  if (!key.empty()) XorStringKey(bytes, key, 0);
  return Base64ToUrlSafe(Base64Encode(bytes));
}

// Applying the same XOR key a second time restores the bytes. It must come before the inflating,
// which needs the compressed stream as it was made. Bad data can throw here; SendRequest catches
// that.
AnsiString THttp::DecodeAnswer(const AnsiString& data, const AnsiString& key, bool compressed) {
  AnsiString bytes = Base64DecodeStr(data);
  if (!key.empty()) XorStringKey(bytes, key, 0);
  if (compressed) bytes = DecompressStr(bytes);
  return bytes;
}

int32_t THttp::SendRequest(const UnicodeString& command, const AnsiString& key, bool compressed) {
  platform::TCriticalSectionLock guard(lock_);
  compressed_ = compressed ? 1 : 0;
  values_.clear();
  valuesCompressed_.clear();
  answerData_.clear();
  std::vector<UnicodeString> params;
  // The collected parameters are used up here even if the request then fails, so a retry has to
  // add them again.
  params.swap(params_);
  // Lives until GetHTTP has returned, because only a bare pointer is passed on. It stays null when
  // the proxy setting is off.
  std::unique_ptr<platform::HttpProxy> proxy;
  const TRegistrySettings& s = RegistrySettings;
  if (s.ProxyON != 0) {
    proxy = std::make_unique<platform::HttpProxy>();
    proxy->Host = s.ProxyHost;
    proxy->Port = s.ProxyPort;
    proxy->Username = s.ProxyUsername;
    proxy->Password = GetProxyPassword();
  }
  UnicodeString text;
  for (size_t i = 0; i < params.size(); ++i) {
    values_ += params[i];
    AnsiString bytes = platform::UnicodeToAnsi(params[i]);
    if (compressed) bytes = CompressStr(bytes, 3);
    // Kept before the key is applied, since XorStringKey changes `bytes` in place. That is why the
    // steps of EncodeParamValue are repeated here; both must stay the same.
    valuesCompressed_ += bytes;
    if (!key.empty()) XorStringKey(bytes, key, 0);
    const AnsiString code = Base64ToUrlSafe(Base64Encode(bytes));
    // Numbered from 0 in the order of the AddParam calls: two values give P0 and P1, or PZ0 and
    // PZ1 when compressed.
    text += (compressed ? u"&PZ" : u"&P") + IntToStr(int64_t(i)) + u"=" + platform::AnsiToUnicode(code);
  }
  int32_t result = GetHTTP(baseAddress_, command, text, proxy.get());
  // An empty answer is left alone: it counts as done, and there is nothing to inflate.
  if (result == HTTP_DONE && !answerData_.empty()) {
    try {
      answerData_ = DecodeAnswer(answerData_, key, compressed);
    } catch (const platform::Exception& e) {
      // Untrusted data that does not inflate: refused like a missing tag.
      answerData_.clear();
      HandOver(u"SendRequest", __LINE__, kDescNoTag, LOG_WARNING, e.Message, 2090);
      result = HTTP_ANSWER_REFUSED;
    }
  }
  return result;
}

int32_t THttp::GetHTTP(const UnicodeString& baseAddress, const UnicodeString& command, const UnicodeString& params,
                       const platform::HttpProxy* proxy) {
  const UnicodeString op = u"GetHTTP";
  // Nothing is sent, yet the result is HTTP_DONE with no answer data. A caller that needs a value
  // must therefore check the value too, not just the result.
  if (RegistrySettings.S2S == 0) {
    LogIfPresent(kFile, __LINE__, op, u"Http Send blocked for debugging!", LOG_WARNING);
    return HTTP_DONE;
  }
  if (!IsHttpAddress(baseAddress)) {
    LogIfPresent(kFile, __LINE__, op, u"Http Send skipped: no server address", LOG_INFO);
    return HTTP_TRANSFER_FAILED;
  }
  // Called from SendRequest, this takes a lock the thread already holds, so the lock must be one
  // that can be entered again. It is held during the transfer, and readers in other threads wait
  // that long.
  platform::TCriticalSectionLock guard(lock_);
  const UnicodeString url = baseAddress + Plain(kPathPart) + command + params;
  url_ = url;
  HandOver(op, __LINE__, kDescRequest, LOG_INFO, UrlForLog(url), 2030);
  platform::HttpRequest request;
  request.Url = UrlBytes(url);
  request.UserAgent = Plain8(kUserAgent);
  request.Proxy = proxy;
  request.Limits = Limits;
  UnicodeString error;
  AnsiString body;
  // On a failed transfer rawAnswer_ is not touched and still holds the answer of an earlier
  // request, while url_ is already the new one.
  if (!platform::HttpGet(request, body, error)) {
    HandOver(op, __LINE__, kDescFailed, LOG_WARNING, error, 2090);
    return HTTP_TRANSFER_FAILED;
  }
  rawAnswer_ = std::move(body);
  const UnicodeString dump = platform::AnsiToUnicode(rawAnswer_);
  HandOver(op, __LINE__, kDescAnswer, LOG_INFO, dump, 2060);
  const AnsiString statusTag = Plain8(kStatusTag), dataTag = Plain8(kDataTag);
  // Both tags are checked before anything is extracted, so an answer cut short or from some other
  // page is refused instead of being read in part.
  if (!TaggedOnce(rawAnswer_, statusTag) || !TaggedOnce(rawAnswer_, dataTag)) {
    HandOver(op, __LINE__, kDescNoTag, LOG_WARNING, dump, 2090);
    return HTTP_ANSWER_REFUSED;
  }
  if (ExtractValueStr(rawAnswer_, statusTag, {}) == Plain8(kErrorMarker)) {
    HandOver(op, __LINE__, kDescErrorAnswer, LOG_WARNING, dump, 2090);
    return HTTP_ANSWER_REFUSED;
  }
  answerData_ = ExtractValueStr(rawAnswer_, dataTag, {});
  return HTTP_DONE;
}

// An exception from the extraction reaches the caller here, unlike in GetAnswerInt64 and
// AnswerTagEquals, which turn an ExceptionEx into a plain result.
AnsiString THttp::GetAnswerValue(const AnsiString& openTag, const AnsiString& closeTag) {
  platform::TCriticalSectionLock guard(lock_);
  return ExtractValueStr(answerData_, openTag, closeTag);
}

void THttp::SetBaseAddress(const UnicodeString& baseAddress) {
  platform::TCriticalSectionLock guard(lock_);
  baseAddress_ = baseAddress;
}

UnicodeString THttp::BaseAddress() const {
  platform::TCriticalSectionLock guard(lock_);
  return baseAddress_;
}

// A failed extraction and text that is not a number both give `defaultValue`; pick one the server
// cannot send if the difference matters.
int64_t THttp::GetAnswerInt64(const AnsiString& openTag, int64_t defaultValue) {
  platform::TCriticalSectionLock guard(lock_);
  try {
    int64_t v = 0;
    return TryStrToInt64(platform::AnsiToUnicode(ExtractValueStr(answerData_, openTag, {})), v) ? v : defaultValue;
  } catch (const ExceptionEx&) {
    return defaultValue;
  }
}

bool THttp::AnswerTagEquals(const AnsiString& text) {
  platform::TCriticalSectionLock guard(lock_);
  try {
    return ExtractValueStr(answerData_, Plain8(kResultTag), {}) == text;
  } catch (const ExceptionEx&) {
    return false;
  }
}

// Searches the whole answer for the text built from tag and value, so when a tag occurs several
// times, a match in any of them counts.
bool THttp::AnswerHasValue(const AnsiString& openTag, const AnsiString& value) {
  platform::TCriticalSectionLock guard(lock_);
  return answerData_.find(MakeValueStr(value, openTag, {})) != AnsiString::npos;
}

UnicodeString THttp::LastUrl() const {
  platform::TCriticalSectionLock guard(lock_);
  return url_;
}

AnsiString THttp::RawAnswer() const {
  platform::TCriticalSectionLock guard(lock_);
  return rawAnswer_;
}

AnsiString THttp::AnswerData() const {
  platform::TCriticalSectionLock guard(lock_);
  return answerData_;
}

UnicodeString THttp::LastValues() const {
  platform::TCriticalSectionLock guard(lock_);
  return values_;
}

AnsiString THttp::LastValuesCompressed() const {
  platform::TCriticalSectionLock guard(lock_);
  return valuesCompressed_;
}

// The old object is freed first, so no thread may still be inside a request or keep the old
// pointer. The pointer itself has no lock.
void CreateHttp(const UnicodeString& baseAddress) {
  delete Http;
  Http = new THttp(baseAddress);
}

void DestroyHttp() {
  delete Http;
  Http = nullptr;
}

// Finds the first opening tag and returns the text up to the end of its nearest closing tag. The
// closing tag must repeat everything between the brackets, attributes included. An element nested
// in one of the same name ends the outer one early. An unclosed first tag gives an empty result,
// even if complete elements follow.
AnsiString FirstElement(const AnsiString& text) {
  const size_t open = text.find('<');
  if (open == AnsiString::npos) return {};
  const size_t end = text.find('>', open + 1);
  if (end == AnsiString::npos || end == open + 1) return {};
  const AnsiString close = "</" + text.substr(open + 1, end - open - 1) + ">";
  const size_t at = text.find(close, end + 1);
  if (at == AnsiString::npos) return {};
  return text.substr(open, at + close.size() - open);
}

AnsiString ShuffleElements(const AnsiString& text) {
  std::vector<AnsiString> elements;
  size_t from = 0;
  for (;;) {
    const AnsiString e = FirstElement(text.substr(from));
    if (e.empty()) break;
    elements.push_back(e);
    // Searching for the element again skips any text in front of it. With two 8-byte elements and
    // a space between them, the first ends at 8, the second is found at 9 and the next search
    // starts at 17. Text between elements is dropped from the result.
    from = text.find(e, from) + e.size();
  }
  const uint32_t n = uint32_t(elements.size());
  // Makes as many random swaps as there are elements; a swap may hit the same place twice and
  // change nothing. With no elements the loop does not run, so Random is not asked for a number
  // below 0.
  for (uint32_t i = 0; i < n; ++i) std::swap(elements[platform::Random(n)], elements[platform::Random(n)]);
  AnsiString out;
  for (const AnsiString& e : elements) out += e;
  return out;
}

UnicodeString RandomNumberText() { return IntToStr(int64_t(platform::Random(0x7FFFFFFF))); }

// Takes digits, one dot and digits, at most 16 characters: "3.10" goes on to ParseVersion, while
// ".5", "5." and "1.2.3" are refused, the last because its second dot is not a digit. `parsed` is
// 0 whenever the result is false.
bool AcceptServerVersion(const AnsiString& text, int64_t& parsed) {
  parsed = 0;
  if (text.empty() || text.size() > 16) return false;
  const size_t dot = text.find('.');
  if (dot == 0 || dot == AnsiString::npos || dot + 1 == text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  try {
    parsed = ParseVersion(text);
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

// Uses neither the Http object nor its lock, so it can run beside a request; proxy and limits come
// from the caller. A negative result means failure, and an empty path gives -1 without a log
// entry.
int64_t Download(const UnicodeString& url, const UnicodeString& path, const platform::HttpProxy* proxy,
                 const platform::HttpLimits& limits) {
  if (path.empty()) return -1;
  const UnicodeString op = u"Download";
  HandOver(op, __LINE__, kDescDownload, LOG_INFO, u"URL=" + UrlForLog(url) + u"\r\nDest=" + path, 2030);
  platform::HttpRequest request;
  request.Url = UrlBytes(url);
  request.UserAgent = Plain8(kUserAgent);
  request.Proxy = proxy;
  request.Limits = limits;
  UnicodeString error;
  const int64_t size = platform::HttpDownload(request, path, error);
  if (size < 0) HandOver(op, __LINE__, kDescDownloadFailed, LOG_WARNING, error, 2090);
  return size;
}
