// COM start and end: no component model here, so both succeed and do nothing.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
constexpr uint32_t COINIT_DISABLE_OLE1DDE = 0x4;
constexpr uint32_t COINIT_SPEED_OVER_MEMORY = 0x8;

namespace detail {
inline std::atomic<HRESULT> g_coInitializeResult{S_OK};
}

// Answers S_OK, or the result set for tests with SetCoInitializeExResult.
inline HRESULT CoInitializeEx(void* /*reserved*/, uint32_t /*flags*/) { return detail::g_coInitializeResult.load(); }
inline void CoUninitialize() {}
// Test support: the answer of later CoInitializeEx calls (S_OK restores the normal answer).
inline void SetCoInitializeExResult(HRESULT hr) { detail::g_coInitializeResult.store(hr); }

}  // namespace platform
