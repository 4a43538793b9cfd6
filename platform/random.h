// The process-wide pseudo-random generator of the run-time library (Randomize / Random).
#pragma once
#include <cstdint>

namespace platform {

// Reseeds the generator from the high-resolution clock.
void Randomize();
// Next value in 0 .. range-1 (0 when range is 0).
uint32_t Random(uint32_t range);
// The current seed, and setting it (repeatable sequences).
uint32_t GetRandSeed();
void SetRandSeed(uint32_t seed);

}  // namespace platform
