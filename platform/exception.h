// The platform's exception class: what library code throws for its own failures.
#pragma once
#include <exception>
#include <string>
#include "platform/text.h"

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(UnicodeString message) : Message(std::move(message)), utf8_(ToUtf8(Message)) {}
  const char* what() const noexcept override { return utf8_.c_str(); }
  UnicodeString Message;

 private:
  std::string utf8_;
};

}  // namespace platform
