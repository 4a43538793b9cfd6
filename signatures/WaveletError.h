// Errors of the wavelet module: a rejected argument throws ExceptionEx from file "Wavelet" at
// level Error, with the operation's name, the message text and its number as Code. Nothing is
// written to the standard output on an error.
#pragma once
#include <cstdint>
#include <string>

namespace wavelet {

// Message numbers beyond the argument checks of the transforms.
enum : int32_t {
  kErrInvalidLength = 32,  // "Invalid signal length, step or number of scales"
  kErrFilterTable = 33,    // a known filter name whose coefficients are not tabulated
  kErrTooLarge = 34,       // an object or output whose size does not fit or cannot be allocated
};

[[noreturn]] void Fail(const char* operation, int32_t code, const std::string& text, int32_t line,
                       const std::string& details = {});
// printf-style message text.
std::string Text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Allocates `count` elements of `size` bytes after a header of `header` bytes, zeroed; throws
// kErrTooLarge when the size overflows or the allocation fails.
void* AllocBlock(const char* operation, size_t header, int64_t count, size_t size, int32_t line);
// Sum of sizes in 64 bits; throws kErrTooLarge when a count is negative or does not fit int32.
int32_t CheckedLength(const char* operation, int64_t count, int32_t line);

}  // namespace wavelet

#define WAVELET_FAIL(op, code, ...) ::wavelet::Fail(op, code, ::wavelet::Text(__VA_ARGS__), __LINE__)
