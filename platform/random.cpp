#include "platform/random.h"
#include <atomic>
#include <chrono>

namespace platform {

namespace {
// One seed for the process; atomic so that concurrent callers never race, without a lock.
std::atomic<uint32_t> gSeed{0};
}  // namespace

void Randomize() {
  auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
  gSeed.store(static_cast<uint32_t>(ns) ^ static_cast<uint32_t>(static_cast<uint64_t>(ns) >> 32),
              std::memory_order_relaxed);
}

uint32_t Random(uint32_t range) {
  uint32_t old = gSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 0x08088405u + 1u;
  } while (!gSeed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return static_cast<uint32_t>((static_cast<uint64_t>(next) * range) >> 32);
}

uint32_t GetRandSeed() { return gSeed.load(std::memory_order_relaxed); }
void SetRandSeed(uint32_t seed) { gSeed.store(seed, std::memory_order_relaxed); }

}  // namespace platform
