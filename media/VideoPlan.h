// Sampling plan of a video: two sections of sample times, both decided by the duration alone so
// that two copies of a video sample the same times. Section 0 is measured from the start,
// section 1 from the end, so a copy trimmed at either end keeps one of them.
#pragma once
#include <cstdint>
#include <vector>

// The Scan\Video settings, in ms.
struct sVideoPlanSettings {
  int32_t S0ND = 95000;   // start of zone 0, from the start
  int32_t S1ND = 95000;   // start of zone 1, back from the end
  int32_t S0NE = 400000;  // end limit of zone 0
  int32_t S1NE = 800000;  // end limit of zone 1
  int32_t S0NME = 30000;  // zone length, and the margin kept before the end
  int32_t S1NME = 30000;
  int32_t SPKF = 950;     // a key frame this much before a sample time is taken for it
  int32_t SPRS = 1000;    // interval between two samples
};

// The frame strip made during a signature pass (Scan\CellHint).
struct sVideoStripeSettings {
  int32_t Height = 60;   // rows of a strip frame
  int32_t HamDist = 12;  // a frame joins when it differs by more bits from every kept one
};

// The settings in force; start-up copies the settings record here.
sVideoPlanSettings& VideoPlanSettings();
sVideoStripeSettings& VideoStripeSettings();

struct sVideoSection {
  uint32_t StartMs = 0;
  uint32_t EndMs = 0;  // exclusive
  uint32_t StepMs = 0;
  uint32_t KeyTolMs = 0;
};

struct sVideoSamplingPlan {
  uint32_t DurationMs = 0;
  int32_t WindowFrames = 0;  // matching window: max(S0ND, S1ND) / step x 2
  sVideoSection Section[2];
};

constexpr int32_t kMaxSamplesPerSection = 300;

sVideoSamplingPlan MakeVideoSamplingPlan(uint32_t durationMs, const sVideoPlanSettings& settings);
sVideoSamplingPlan MakeVideoSamplingPlan(uint32_t durationMs);

// Sample times of one section: start, start + step, ... below the end, at most 300.
std::vector<uint32_t> SampleTimes(const sVideoSection& section);
