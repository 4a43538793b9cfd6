// Message digests from the system's library.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// MD5 (RFC 1321) of a byte range.
std::array<uint8_t, 16> Md5Digest(const void* data, size_t size);

}  // namespace platform
