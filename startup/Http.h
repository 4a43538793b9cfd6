// The HTTP client of the program's server messages: a GET whose query carries numbered, encoded
// values, answered by a text with a tagged status part and a tagged data part.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/http.h"
#include "platform/sync.h"
#include "platform/text.h"

// Result codes of a message.
enum : int32_t {
  HTTP_DONE = 0,
  HTTP_TRANSFER_FAILED = 1,
  // The error marker, or a status or data tag missing or not once each.
  HTTP_ANSWER_REFUSED = 2,
};

// Threads: one message at a time. A TMessage holds the client's lock from the message's first
// AddParam to its last GetAnswerValue; AddParam, SendRequest and GetAnswerValue also take it
// for their own call, so two threads never share a parameter list or an answer.
class THttp {
 public:
  explicit THttp(UnicodeString baseAddress);
  ~THttp();
  THttp(const THttp&) = delete;
  THttp& operator=(const THttp&) = delete;

  class TMessage {
   public:
    explicit TMessage(THttp& http) : http_(http) { http_.lock_.Enter(); }
    ~TMessage() { http_.lock_.Leave(); }
    TMessage(const TMessage&) = delete;
    TMessage& operator=(const TMessage&) = delete;

   private:
    THttp& http_;
  };

  void AddParam(const UnicodeString& value);
  // Builds, sends and decodes one message; the parameter list is empty afterwards whatever
  // the result. The proxy comes from the settings when ProxyON is set.
  int32_t SendRequest(const UnicodeString& command, const AnsiString& key, bool compressed);
  // One request of base + path part + command + parameter text; keeps the raw answer and its
  // data part. Sends nothing while S2S is 0 (0) or without an http(s) base address (1).
  int32_t GetHTTP(const UnicodeString& baseAddress, const UnicodeString& command, const UnicodeString& params,
                  const platform::HttpProxy* proxy);
  // The text between the tags in the decoded answer data; an empty closing tag is the opening
  // tag with "/" after its first character. Raises ExceptionEx "No Match" for a missing tag.
  AnsiString GetAnswerValue(const AnsiString& openTag, const AnsiString& closeTag = {});

  // Spare operations over the decoded answer data.
  void SetBaseAddress(const UnicodeString& baseAddress);
  // The tagged value as a number; `defaultValue` when it is missing or no number.
  int64_t GetAnswerInt64(const AnsiString& openTag, int64_t defaultValue);
  // Whether the value of the result tag pair equals `text` (false when the pair is missing).
  bool AnswerTagEquals(const AnsiString& text);
  // Whether the data holds `value` enclosed by the tag pair.
  bool AnswerHasValue(const AnsiString& openTag, const AnsiString& value);

  UnicodeString BaseAddress() const;
  // The last message, for diagnosis.
  UnicodeString LastUrl() const;
  AnsiString RawAnswer() const;
  AnsiString AnswerData() const;
  UnicodeString LastValues() const;
  AnsiString LastValuesCompressed() const;

  // Time-outs and body cap of every request.
  platform::HttpLimits Limits;

  // A value as it goes into the query: 8-bit text, zlib stream when compressed, XORed with a
  // non-empty key, URL-safe Base64 without "=".
  static AnsiString EncodeParamValue(const UnicodeString& value, const AnsiString& key, bool compressed);
  // The data part back: Base64, XOR with a non-empty key, inflated when compressed. Raises
  // platform::Exception for a compressed part that is no zlib stream.
  static AnsiString DecodeAnswer(const AnsiString& data, const AnsiString& key, bool compressed);

 private:
  // Guards every member below, the request and the whole message.
  mutable platform::TCriticalSection lock_;
  std::vector<UnicodeString> params_;
  UnicodeString baseAddress_;
  uint8_t compressed_ = 0;
  UnicodeString values_;
  AnsiString valuesCompressed_;
  UnicodeString url_;
  AnsiString rawAnswer_;
  AnsiString answerData_;
};

// The one client; null before the start-up makes it and after the close-down.
extern THttp* Http;
void CreateHttp(const UnicodeString& baseAddress);
void DestroyHttp();

// The first element of a tagged text: its opening tag "<name>" through "</name>"; "" when
// there is none.
AnsiString FirstElement(const AnsiString& text);
// The consecutive elements of a tagged text (what follows the last whole one is dropped) in a
// random order: as many exchanges of two random elements as there are elements.
AnsiString ShuffleElements(const AnsiString& text);
// A pseudo-random number as decimal text.
UnicodeString RandomNumberText();

// A version from a server answer, which is untrusted: accepted only as digits "." digits of at
// most 16 characters, then read by ParseVersion into `parsed`.
bool AcceptServerVersion(const AnsiString& text, int64_t& parsed);

// Fetches `url` into the file `path` (replaced only by a complete transfer); the bytes written,
// or -1 for an empty path or a failed transfer.
int64_t Download(const UnicodeString& url, const UnicodeString& path, const platform::HttpProxy* proxy,
                 const platform::HttpLimits& limits = {});
