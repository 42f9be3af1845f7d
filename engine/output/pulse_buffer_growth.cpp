#include "engine/output/pulse_buffer_growth.h"

#include <algorithm>

namespace mirelon::engine::output {

using std::chrono::microseconds;

void PulseBufferGrowth::request(Clock::time_point now) {
  if (last_request_) longest_gap_ = std::max(longest_gap_, now - *last_request_);
  last_request_ = now;
}

void PulseBufferGrowth::started(Clock::time_point now) {
  playing_ = true;
  started_at_ = now;
  // What came before, a corked stream's silence or the stall that just
  // ended, says nothing about the next stall.
  longest_gap_ = {};
  last_request_ = now;
}

std::optional<PulseBufferGrowth::Step> PulseBufferGrowth::underflow(Clock::time_point now) {
  if (!playing_) return std::nullopt;
  playing_ = false;
  if (now - started_at_ < target_) return std::nullopt;
  ++underruns_;
  // The underflow comes when the relay wakes again: the stall has just ended
  // with a request, or is still open since the last one.
  Clock::duration gap = longest_gap_;
  if (last_request_) gap = std::max(gap, now - *last_request_);
  const auto stall = std::chrono::duration_cast<microseconds>(gap);
  const microseconds needed = kPulseStallFactor * (stall + kPulseStallMargin);
  microseconds next = target_;
  do {
    const microseconds grown = next * kPulseGrowthNumerator / kPulseGrowthDenominator - initial_target_;
    next = initial_target_ + (grown + kPulseTargetGrain - microseconds{1}) / kPulseTargetGrain * kPulseTargetGrain;
  } while (next < needed && next < kPulseLatencyCap);
  next = std::min(next, kPulseLatencyCap);
  if (next <= target_) return std::nullopt;
  const Step step{target_, next, stall};
  target_ = next;
  ++growths_;
  return step;
}

}  // namespace mirelon::engine::output
