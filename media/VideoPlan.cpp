/*
 * Turns a duration and the settings into two time sections, which SampleTimes expands into single
 * times; a plan copies its numbers, so later changes to the shared settings reach new plans only.
 */
#include "media/VideoPlan.h"

#include <algorithm>

sVideoPlanSettings& VideoPlanSettings() {
  static sVideoPlanSettings settings;
  return settings;
}

sVideoStripeSettings& VideoStripeSettings() {
  static sVideoStripeSettings settings;
  return settings;
}

sVideoSamplingPlan MakeVideoSamplingPlan(uint32_t durationMs, const sVideoPlanSettings& s) {
  sVideoSamplingPlan plan;
  plan.DurationMs = durationMs;
  // A step of 0 would never advance; anything below 100 ms samples more than a decoder can use.
  const int64_t step = std::max<int64_t>(s.SPRS, 100);
  // With the defaults this is 95000 / 1000 * 2 = 190; the division drops its remainder before the
  // doubling.
  plan.WindowFrames = static_cast<int32_t>(std::max<int64_t>(s.S0ND, s.S1ND) / step * 2);
  const int64_t d = durationMs;  // signed: d - S1ND and limit - length can be negative
  const int64_t nd[2] = {s.S0ND, s.S1ND}, ne[2] = {s.S0NE, s.S1NE}, nme[2] = {s.S0NME, s.S1NME};
  for (int k = 0; k < 2; ++k) {
    const int64_t length = std::max<int64_t>(nme[k], 0), margin = length;
    int64_t start = 0, end = d;
    // Up to margin + step, 31000 ms by default, both sections cover the whole video.
    if (d > margin + step) {
      const int64_t limit = std::min(ne[k], d - margin);
      start = k == 0 ? nd[0] : d - nd[1];
      // Pulls the zone back until its full length fits before the limit, but not below 0: at
      // 100000 ms zone 0 has the limit 70000 and runs from 40000 to 70000.
      start = std::max<int64_t>(0, std::min(start, limit - length));
      end = std::max(start, std::min(start + length, limit));
    }
    sVideoSection& sec = plan.Section[k];
    sec.StartMs = static_cast<uint32_t>(start);
    sec.EndMs = static_cast<uint32_t>(end);
    sec.StepMs = static_cast<uint32_t>(step);
    sec.KeyTolMs = static_cast<uint32_t>(std::max(s.SPKF, 0));
  }
  return plan;
}

sVideoSamplingPlan MakeVideoSamplingPlan(uint32_t durationMs) {
  return MakeVideoSamplingPlan(durationMs, VideoPlanSettings());
}

std::vector<uint32_t> SampleTimes(const sVideoSection& section) {
  std::vector<uint32_t> times;
  if (section.StepMs == 0) return times;
  // A 64-bit t cannot wrap past a late end and start again at small times.
  for (uint64_t t = section.StartMs; t < section.EndMs && times.size() < kMaxSamplesPerSection; t += section.StepMs)
    times.push_back(static_cast<uint32_t>(t));
  return times;
}
