/*
 * Turns failures of the wavelet functions into ExceptionEx and guards their sizes: AllocBlock and
 * CheckedLength test a size before it is used and report through Fail.
 */
#include "signatures/WaveletError.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/text.h"

namespace wavelet {

void Fail(const char* operation, int32_t code, const std::string& text, int32_t line, const std::string& details) {
  throw ExceptionEx(u"Wavelet", line, platform::FromUtf8(operation), platform::FromUtf8(text), LOG_ERROR,
                    platform::FromUtf8(details), code);
}

std::string Text(const char* fmt, ...) {
  // Longer messages are cut at 511 characters, since vsnprintf never writes past the buffer.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

void* AllocBlock(const char* operation, size_t header, int64_t count, size_t size, int32_t line) {
  // Dividing the remaining range by the element size tests the limit without computing a product
  // that could itself overflow.
  const uint64_t limit = (std::numeric_limits<size_t>::max() - header) / (size ? size : 1);
  if (count < 0 || static_cast<uint64_t>(count) > limit)
    Fail(operation, kErrTooLarge, "Not enough memory for the transform", line);
  void* block = std::calloc(1, header + static_cast<size_t>(count) * size);
  if (!block) Fail(operation, kErrTooLarge, "Not enough memory for the transform", line);
  return block;
}

int32_t CheckedLength(const char* operation, int64_t count, int32_t line) {
  // The count arrives in 64 bits so that it can be compared before narrowing.
  if (count < 0 || count > std::numeric_limits<int32_t>::max())
    Fail(operation, kErrTooLarge, "Not enough memory for the transform", line);
  return static_cast<int32_t>(count);
}

}  // namespace wavelet
