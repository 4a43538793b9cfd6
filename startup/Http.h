// The HTTP client of the program's server messages.
#pragma once
#include "platform/text.h"

class THttp {
 public:
  explicit THttp(UnicodeString baseAddress) : baseAddress_(std::move(baseAddress)) {}
  const UnicodeString& BaseAddress() const { return baseAddress_; }

 private:
  UnicodeString baseAddress_;
};

// The one client; null before the start-up makes it and after the close-down.
extern THttp* Http;
void CreateHttp(const UnicodeString& baseAddress);
void DestroyHttp();
